// drvstmtdesc: the driver's implementation descriptors.  Only the record factories differ from
// the framework's: they make the driver's records, which carry the server-side transfer fields,
// with the framework's initial values for each record kind.
#include "driver/drvstmtdesc.h"

#include "ram/ramalloc.h"

// Pointers and both sizes are reset along with the frees, so nobody later finds a capacity for
// arrays that are gone.
void ParamServerBuffer::releaseArrays() {
  ramFree(data);
  data = nullptr;
  ramFree(lengths);
  lengths = nullptr;
  ramFree(indicators);
  indicators = nullptr;
  ramFree(codePage);
  codePage = nullptr;
  allocatedSize = 0;
  capacity = 0;
}

CorvantisIRDRecord::CorvantisIRDRecord(BaseDescriptor* owner) : BaseIRDRecord(owner) {}

// The record owns both names, so each must be a separate ramFree-compatible block that no other
// record shares.
CorvantisIRDRecord::~CorvantisIRDRecord() {
  ramFree(ownTypeName);
  ramFree(codePageName);
}

// Set in the body, after the base constructor has run, so this value replaces whatever the base
// stored.
CorvantisIPDRecord::CorvantisIPDRecord(BaseDescriptor* owner, int16_t number) : BaseIPDRecord(owner, number) {
  nullable = SQL_NULLABLE;
}

CorvantisIPDRecord::~CorvantisIPDRecord() { serverBuffer.releaseArrays(); }

CorvantisCofCRecord::CorvantisCofCRecord(BaseDescriptor* owner) : BaseCofCRecord(owner) { nullable = SQL_NULLABLE; }

CorvantisCofCRecord::~CorvantisCofCRecord() { serverBuffer.releaseArrays(); }

// Tests the record's real class: an IRD record, or a null pointer, gives null, so callers must
// check the result.
ParamServerBuffer* paramServerBufferOf(BaseDescRecord* record) {
  if (auto* ipd = dynamic_cast<CorvantisIPDRecord*>(record)) return ipd->getServerBuffer();
  if (auto* cofc = dynamic_cast<CorvantisCofCRecord*>(record)) return cofc->getServerBuffer();
  return nullptr;
}

CorvantisIRDDescriptor::CorvantisIRDDescriptor(BaseStatement* statement)
    : BaseIRDDescriptor(statement), bookmark_(this) {
  // bookmark_ is a member, built only after the base class; it can be handed over here, not
  // earlier.
  setInlineRecord(&bookmark_);
}

// The base destructor runs after bookmark_ is destroyed, so the base must let go of it first.
CorvantisIRDDescriptor::~CorvantisIRDDescriptor() { releaseInlineRecord(); }

int CorvantisIRDDescriptor::createRecord(BaseDescriptor* owner, int16_t, BaseDescRecord** out) {
  *out = new CorvantisIRDRecord(owner);
  return *out == nullptr ? 1 : 0;
}

CorvantisIPDDescriptor::CorvantisIPDDescriptor(BaseStatement* statement)
    : BaseImplDescriptor(statement, false), bookmark_(this, 0) {
  // The inline record carries number 0, ODBC's bookmark record; createRecord passes on the number
  // it is given.
  setInlineRecord(&bookmark_);
}

CorvantisIPDDescriptor::~CorvantisIPDDescriptor() { releaseInlineRecord(); }

int CorvantisIPDDescriptor::createRecord(BaseDescriptor* owner, int16_t number, BaseDescRecord** out) {
  *out = new CorvantisIPDRecord(owner, number);
  return *out == nullptr ? 1 : 0;
}

// The record number is ignored, since this kind of record is built from its owner alone.
int CorvantisCofCDescriptor::createRecord(BaseDescriptor* owner, int16_t, BaseDescRecord** out) {
  *out = new CorvantisCofCRecord(owner);
  return *out == nullptr ? 1 : 0;
}
