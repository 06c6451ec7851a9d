// catstandin: the catalog machinery before its bodies land.  Every operation posts IM001 and
// fails, so no catalog call reports a success it did not earn.  Each body goes once its own file
// defines it.
#include "framework/basestmt.h"
#include "framework/catalog.h"

namespace {

// Gives the catalog operations bodies that fail in one uniform way. Operations that return int go
// through this helper, which posts the state and returns 1, so a caller testing for nonzero stops
// at once. Output parameters get a defined value before the failure, and objects handed over are
// still deleted. Operations without a status answer null, zero or false, or do nothing, and post
// nothing.
int notBuiltYet() {
  raiseState(FW_STATE_IM001);
  return 1;
}

}  // namespace

/* ---- stand-ins of the catalog core (result set, entry, describe, read, patterns) ---- */
CatalogResultSet::CatalogResultSet(BaseStatement* owner, uint32_t id, const CatalogColumnDef* columns,
                                   uint32_t count)
    : statement(owner), catalogId(id), columnTable(columns), columnCount(count) {}
// Deleting a set deletes the one behind it through next, so freeing the head of a chain frees the
// whole chain.
CatalogResultSet::~CatalogResultSet() { delete next; }
int CatalogResultSet::fetchNext(int* atEnd) {
  *atEnd = 1;
  return notBuiltYet();
}
int CatalogResultSet::setPosition(SQLULEN, uint16_t* status) {
  *status = 3;
  return notBuiltYet();
}
int CatalogResultSet::runQuery() { return notBuiltYet(); }
int CatalogResultSet::readRow(RtObject** row) {
  *row = nullptr;
  return notBuiltYet();
}
// Takes ownership of the row even when it fails, so a caller must not delete or use the row after
// the call.
int CatalogResultSet::appendRow(RtObject* row) {
  delete row;
  return notBuiltYet();
}
// A null row is what makes the getData overrides post 24000 instead of reading a column.
RtObject* CatalogResultSet::currentRow() const { return nullptr; }
uint32_t CatalogResultSet::rowCount() const { return 0; }
int CatalogResultSet::returnText(const char16_t*, SQLSMALLINT, BaseOutputBuffer*) { return notBuiltYet(); }
int CatalogResultSet::returnInt16(int16_t, SQLSMALLINT, BaseOutputBuffer*) { return notBuiltYet(); }
int CatalogResultSet::returnInt32(int32_t, SQLSMALLINT, BaseOutputBuffer*) { return notBuiltYet(); }
int CatalogResultSet::returnUInt32(uint32_t, SQLSMALLINT, BaseOutputBuffer*) { return notBuiltYet(); }
int CatalogResultSet::returnNull(SQLSMALLINT, BaseOutputBuffer*) { return notBuiltYet(); }

bool likeMatchW(const char16_t*, const char16_t*, char16_t, int) { return false; }

// The family function is not called here, so tablesImpl is not reached through this entry.
SQLRETURN BaseStatement::runCatalogEntry(uint16_t apiId, CatalogCallArgs*, int, CatalogFamilyFn) {
  return notBuiltApi(apiId);
}
int BaseStatement::beginCatalogCall() { return notBuiltYet(); }
int BaseStatement::describeCatalogColumns(uint32_t, const CatalogColumnDef*, int) { return notBuiltYet(); }
// plain must be a valid pointer, while pattern may be null when the caller wants no pattern. Both
// outputs are nulled first, so freeing them after a failure is harmless.
int BaseStatement::normalizeCatalogArg(const SQLWCHAR*, SQLSMALLINT, uint16_t, char16_t** plain,
                                       char16_t** pattern) {
  *plain = nullptr;
  if (pattern != nullptr) *pattern = nullptr;
  return notBuiltYet();
}
bool BaseStatement::matchCatalogPattern(const char16_t*, const char16_t*, int) { return false; }
int BaseStatement::readCatalogColumn(SQLUSMALLINT, char16_t** text) {
  *text = nullptr;
  return notBuiltYet();
}
int BaseStatement::readCatalogColumn(SQLUSMALLINT, int32_t*) { return notBuiltYet(); }
int BaseStatement::readCatalogColumn(SQLUSMALLINT, int16_t*) { return notBuiltYet(); }
int BaseStatement::readCatalogText(SQLUSMALLINT, char16_t*, uint32_t, uint32_t* lengthChars) {
  *lengthChars = 65535;
  return notBuiltYet();
}
int BaseStatement::afterCatalogQuery() { return notBuiltYet(); }
int BaseStatement::closeCatalogQuery() { return notBuiltYet(); }
void BaseStatement::markCatalogTextColumns() {}
// The set belongs to this call from the start: it is deleted on failure, which is why callers
// return without deleting it.
int BaseStatement::pushCatalogResult(CatalogResultSet* set) {
  delete set;
  return notBuiltYet();
}
void BaseStatement::popCatalogResult() {}
int BaseStatement::runCatalogQuery(CatalogResultSet*) { return notBuiltYet(); }
/* ---- end of the catalog core's stand-ins ---- */
