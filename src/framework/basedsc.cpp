// basedsc: descriptors: the record array, the descriptor functions with their field matrix per
// descriptor kind, copying, and the API bracket of a descriptor call.
#include "framework/basedsc.h"

#include <cstring>
#include <functional>
#include <utility>

#include "framework/apiguard.h"
#include "framework/baseconn.h"
#include "framework/basestmt.h"
#include "framework/fwmsg.h"
#include "ram/ramalloc.h"

namespace {

// The descriptor the statement layer uses on this thread inside its own API call.
thread_local BaseDescriptor* tlInternalDescriptor = nullptr;

// Descriptor kinds as bits of the field matrix.
enum : uint8_t { KApp = 1, KIrd = 2, KIpd = 4, KImpl = KIrd | KIpd, KAll = KApp | KIrd | KIpd, KNone = 0 };

// One row of the field matrix. The set and get paths look a field up here first, so a new
// descriptor field needs a row as well as a case in the switches.
struct FieldRule {
  SQLSMALLINT id;
  // A header field belongs to the descriptor as a whole, so it is accepted with record number 0
  // and refused with 07009 for any other number.
  bool header;
  // Masks of descriptor kinds, tested with a bitwise and against kindOf. KNone in setKinds makes a
  // field read-only, which is how SQL_DESC_ALLOC_TYPE and SQL_DESC_TYPE_NAME are refused on
  // writing.
  uint8_t getKinds;
  uint8_t setKinds;
};

// Which descriptor kinds read (getKinds) and write (setKinds) each field.  An IRD writes only the
// array status and rows processed pointers; everything else set on an IRD is HY016, checked
// before this table.
const FieldRule kFieldRules[] = {
    {SQL_DESC_ARRAY_SIZE, true, KApp, KApp},
    {SQL_DESC_ARRAY_STATUS_PTR, true, KAll, KAll},
    {SQL_DESC_BIND_OFFSET_PTR, true, KApp, KApp},
    {SQL_DESC_BIND_TYPE, true, KApp, KApp},
    {SQL_DESC_ROWS_PROCESSED_PTR, true, KImpl, KImpl},
    {SQL_DESC_COUNT, true, KAll, KAll},
    {SQL_DESC_ALLOC_TYPE, true, KAll, KNone},
    {SQL_DESC_CONCISE_TYPE, false, KAll, KAll},
    {SQL_DESC_TYPE, false, KAll, KAll},
    {SQL_DESC_LENGTH, false, KAll, KAll},
    {SQL_DESC_OCTET_LENGTH_PTR, false, KApp, KApp},
    {SQL_DESC_PRECISION, false, KAll, KAll},
    {SQL_DESC_SCALE, false, KAll, KAll},
    {SQL_DESC_DATETIME_INTERVAL_CODE, false, KAll, KAll},
    {SQL_DESC_NULLABLE, false, KAll, KAll},
    {SQL_DESC_INDICATOR_PTR, false, KApp, KApp},
    {SQL_DESC_DATA_PTR, false, KApp, KApp | KIpd},
    {SQL_DESC_NAME, false, KAll, KIpd},
    {SQL_DESC_UNNAMED, false, KImpl, KIpd},
    {SQL_DESC_OCTET_LENGTH, false, KAll, KAll},
    {SQL_DESC_DATETIME_INTERVAL_PRECISION, false, KAll, KAll},
    {SQL_DESC_NUM_PREC_RADIX, false, KAll, KNone},
    {SQL_DESC_DISPLAY_SIZE, false, KIrd, KNone},
    {SQL_DESC_UNSIGNED, false, KImpl, KNone},
    {SQL_DESC_FIXED_PREC_SCALE, false, KImpl, KNone},
    {SQL_DESC_CASE_SENSITIVE, false, KImpl, KNone},
    {SQL_DESC_ROWVER, false, KImpl, KNone},
    {SQL_DESC_TYPE_NAME, false, KImpl, KNone},
    {SQL_DESC_LOCAL_TYPE_NAME, false, KImpl, KNone},
    {SQL_DESC_PARAMETER_TYPE, false, KIpd, KIpd},
    {SQL_DESC_AUTO_UNIQUE_VALUE, false, KIrd, KNone},
    {SQL_DESC_UPDATABLE, false, KIrd, KNone},
    {SQL_DESC_SEARCHABLE, false, KIrd, KNone},
    {SQL_DESC_TABLE_NAME, false, KIrd, KNone},
    {SQL_DESC_BASE_TABLE_NAME, false, KIrd, KNone},
    {SQL_DESC_SCHEMA_NAME, false, KIrd, KNone},
    {SQL_DESC_CATALOG_NAME, false, KIrd, KNone},
    {SQL_DESC_LABEL, false, KIrd, KNone},
    {SQL_DESC_BASE_COLUMN_NAME, false, KIrd, KNone},
    {SQL_DESC_LITERAL_PREFIX, false, KIrd, KNone},
    {SQL_DESC_LITERAL_SUFFIX, false, KIrd, KNone},
    {SQL_DESC_MAXIMUM_SCALE, false, KIrd, KNone},
    {SQL_DESC_MINIMUM_SCALE, false, KIrd, KNone},
    {FW_DESC_KEY_COLUMN, false, KIrd, KNone},
};

// Returns null for an id that is not in the table. Reading such a field on an IRD passes it on to
// the statement as a driver field; elsewhere it ends in HY091.
const FieldRule* findRule(SQLSMALLINT id) {
  for (const FieldRule& rule : kFieldRules) {
    if (rule.id == id) return &rule;
  }
  return nullptr;
}

// A descriptor of neither family (the current-of-cursor one, or a bare BaseDescriptor) has the
// kind of its flags only where it has the header fields to match.
uint8_t kindOf(const BaseDescriptor* d) {
  // KNone matches no mask in the table, so the later casts to the application or implementation
  // class are not reached for such a descriptor.
  if (d->isApplication()) return dynamic_cast<const BaseAppDescriptor*>(d) != nullptr ? KApp : KNone;
  if (dynamic_cast<const BaseImplDescriptor*>(d) == nullptr) return KNone;
  return d->isIrd() ? KIrd : KIpd;
}

// Posts the state and hands back SQL_ERROR, so that a check can post its diagnostic and leave in
// one return statement.
SQLRETURN post(uint16_t stateId) {
  raiseState(stateId);
  return SQL_ERROR;
}

bool isCharacterType(int16_t t) {
  return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_LONGVARCHAR || t == SQL_WCHAR || t == SQL_WVARCHAR ||
         t == SQL_WLONGVARCHAR;
}

// The types for which SQL_DESC_UNSIGNED reads the record's own flag; the other types report
// SQL_TRUE.
bool isUnsignedCapable(int16_t t) {
  return t == SQL_TINYINT || t == SQL_BIGINT || t == SQL_NUMERIC || t == SQL_DECIMAL || t == SQL_INTEGER ||
         t == SQL_SMALLINT || t == SQL_FLOAT || t == SQL_REAL || t == SQL_DOUBLE;
}

// The concise type as the descriptor reports it.
int16_t conciseOf(const BaseDescRecord* r) {
  // An application record keeps its concise type in a member of its own, while the other records
  // have it in type. Readers go through here so that they need not know which record they hold.
  const auto* app = dynamic_cast<const AppDescRecord*>(r);
  return app != nullptr ? app->conciseType : r->type;
}

// The interval code follows the concise type wherever the type fixes it, so that type, concise
// type and code never disagree.
void syncIntervalCode(BaseDescRecord* r) {
  // The codes are the distance from a fixed base. SQL_TYPE_TIME is 92 and gives 92 - 90 = 2;
  // SQL_INTERVAL_MINUTE_TO_SECOND is 113 and gives 113 - 100 = 13. Outside the two ranges the
  // stored code stays as it was.
  if (r->type >= SQL_TYPE_DATE && r->type <= SQL_TYPE_TIMESTAMP) r->intervalCode = static_cast<int16_t>(r->type - 90);
  else if (r->type >= SQL_INTERVAL_YEAR && r->type <= SQL_INTERVAL_MINUTE_TO_SECOND)
    r->intervalCode = static_cast<int16_t>(r->type - 100);
}

// The concise type a verbose type and an interval code name.
int16_t conciseFor(int16_t type, int16_t code) {
  // A datetime code that is neither date nor time, 0 included, names a timestamp.
  if (type == SQL_DATETIME) return code == SQL_CODE_DATE ? SQL_TYPE_DATE : code == SQL_CODE_TIME ? SQL_TYPE_TIME : SQL_TYPE_TIMESTAMP;
  // Code 5 gives 105. Code 1, and also a code outside 1 to 13, gives SQL_INTERVAL_YEAR, so the
  // result is a valid interval type whatever the caller stored.
  if (type == SQL_INTERVAL) return code >= 2 && code <= 13 ? static_cast<int16_t>(100 + code) : SQL_INTERVAL_YEAR;
  // A type that is already concise comes back unchanged, which lets SQL_DESC_TYPE and
  // SQL_DESC_CONCISE_TYPE share one path in setDescFieldBody.
  return type;
}

// An IPD record holds the precision twice, and the read paths report paramPrecision. Writing
// r->precision alone would leave an IPD reporting the old value.
void setPrecisionOf(BaseDescRecord* r, int16_t value) {
  r->precision = value;
  if (auto* ipd = dynamic_cast<BaseIPDRecord*>(r)) ipd->paramPrecision = value;
}

// The same pairing as for the precision: an IPD record reports paramScale, so both members are
// written together.
void setScaleOf(BaseDescRecord* r, int16_t value) {
  r->scale = value;
  if (auto* ipd = dynamic_cast<BaseIPDRecord*>(r)) ipd->paramScale = value;
}

// To be called after each change of r->type. It brings the interval code into line and copies the
// type to conciseType, which is what conciseOf reads from an application record.
void settleConcise(BaseDescRecord* r) {
  syncIntervalCode(r);
  if (auto* app = dynamic_cast<AppDescRecord*>(r)) app->conciseType = r->type;
}

// What a field reads as.
struct FieldValue {
  // The kind fixes how many bytes writeField stores at the caller's address. A wrong kind would
  // overrun a smaller variable or leave part of a larger one unset.
  enum Kind { Small, Integer, Length, ULength, Pointer, Text } kind = Small;
  int64_t number = 0;
  void* pointer = nullptr;
  // Borrowed, not owned: it points into a record, a type info block or the caller's scratch
  // string, so the value must be written out while those still stand.
  const char16_t* text = nullptr;
  uint32_t units = 0;
};

FieldValue small(int64_t v) { return FieldValue{FieldValue::Small, v, nullptr, nullptr, 0}; }
FieldValue integer(int64_t v) { return FieldValue{FieldValue::Integer, v, nullptr, nullptr, 0}; }
FieldValue lengthValue(SQLLEN v) { return FieldValue{FieldValue::Length, v, nullptr, nullptr, 0}; }
// The trip through int64_t loses no bits: writeField casts back to SQLULEN, so a length above the
// signed range comes out as it went in.
FieldValue ulengthValue(SQLULEN v) { return FieldValue{FieldValue::ULength, static_cast<int64_t>(v), nullptr, nullptr, 0}; }
FieldValue pointerValue(const void* p) { return FieldValue{FieldValue::Pointer, 0, const_cast<void*>(p), nullptr, 0}; }
FieldValue textValue(const char16_t* t, uint32_t n) { return FieldValue{FieldValue::Text, 0, nullptr, t, n}; }
// A null view, or a view without text, becomes an empty text of length 0, so callers can pass on a
// name that may be missing.
FieldValue textValue(const RtStringViewW* s) {
  return s != nullptr ? textValue(s->text, s->text != nullptr ? s->length : 0) : textValue(nullptr, 0);
}

// Writes exactly sizeof(T) bytes. The copy goes through memcpy because the application's address
// need not be aligned for T, and a null address means that the value is not wanted.
template <typename T>
void store(SQLPOINTER value, T v) {
  if (value != nullptr) std::memcpy(value, &v, sizeof v);
}

// Copies what fits of a UTF-16 text with its terminator into room units, never splitting a
// surrogate pair; 1 when the text was cut.
int copyTextUnits(const char16_t* text, uint32_t units, void* buffer, uint32_t room) {
  // Without room for even the terminator nothing is written, and the text counts as cut.
  if (buffer == nullptr || room == 0) return 1;
  uint32_t n = units;
  int cut = 0;
  if (n + 1 > room) {
    n = room - 1;
    // If the last unit kept is a high surrogate, its other half fell outside the buffer, so it is
    // dropped too. With room 3 and the units A, high, low, n starts at 2 and ends at 1, leaving A
    // and the terminator.
    if (n > 0 && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
    cut = 1;
  }
  // Copied as bytes for the same reason as in store: the buffer may lie at an odd address.
  auto* out = static_cast<unsigned char*>(buffer);
  if (n != 0) std::memcpy(out, text, n * sizeof(char16_t));
  const char16_t zero = 0;
  std::memcpy(out + n * sizeof(char16_t), &zero, sizeof zero);
  return cut;
}

// Stores a field value in the form its kind asks for. Lengths here count bytes, unlike in
// getDescRecBody, and a text that was cut is still a success, with warning 01004 posted.
SQLRETURN writeField(const FieldValue& v, SQLPOINTER value, SQLINTEGER bufferLength, SQLINTEGER* stringLength) {
  switch (v.kind) {
    case FieldValue::Small: store(value, static_cast<SQLSMALLINT>(v.number)); break;
    case FieldValue::Integer: store(value, static_cast<SQLINTEGER>(v.number)); break;
    case FieldValue::Length: store(value, static_cast<SQLLEN>(v.number)); break;
    case FieldValue::ULength: store(value, static_cast<SQLULEN>(v.number)); break;
    case FieldValue::Pointer: store(value, v.pointer); break;
    case FieldValue::Text: {
      if (value != nullptr && bufferLength < 0) return post(RT_STATE_HY090);
      const uint64_t bytes = static_cast<uint64_t>(v.units) * sizeof(char16_t);
      // The full length is reported before any cutting, so the caller can size a second try. Four
      // units in a 6-byte buffer report 8, copy two units and the terminator, and post 01004.
      if (stringLength != nullptr) *stringLength = bytes > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<SQLINTEGER>(bytes);
      if (value != nullptr && bufferLength > 0) {
        // An odd last byte cannot hold a unit and is ignored: 7 bytes give room 3, and 1 byte
        // gives room 0.
        const uint32_t room = static_cast<uint32_t>(bufferLength) / sizeof(char16_t);
        int cut;
        if (room == 0) cut = 1;  // not even the terminator fits
        else cut = copyTextUnits(v.text, v.units, value, room);
        if (cut) raiseStateWarning(RT_STATE_01004);
      }
      break;
    }
  }
  return SQL_SUCCESS;
}

// Integers of the ODBC calls arrive in the pointer argument.
SQLLEN asInteger(SQLPOINTER value) { return static_cast<SQLLEN>(reinterpret_cast<intptr_t>(value)); }

}  // namespace

/* ---- the API bracket ---- */

class DescApiScope {
 public:
  // also: a second connection whose API lock the call needs as well (SQLCopyDesc from the IRD of
  // another connection's statement runs that statement's describe step).  Two connection locks
  // are taken in address order, so that copies in opposite directions cannot wait for each other.
  DescApiScope(BaseDescriptor* d, uint16_t id, BaseConnection* also = nullptr)
      : d_(d), internal_(tlInternalDescriptor == d) {
    // A call made by the statement layer inside its own API call takes no locks and leaves the
    // diagnostics alone, since the outer call has its bracket open already.
    if (internal_) return;
    first_ = d_->connection;
    second_ = also != first_ ? also : nullptr;
    // With no connection of its own the descriptor leaves first_ empty, so the swap moves the
    // other one forward. With two connections the lower address goes first; std::less gives a
    // total order even for pointers to unrelated objects.
    if (first_ == nullptr || (second_ != nullptr && std::less<BaseConnection*>()(second_, first_))) std::swap(first_, second_);
    if (first_ != nullptr) first_->enterApiLock();
    if (second_ != nullptr) second_->enterApiLock();
    // A refused call has the locks by now, so the callers still go through leave with SQL_ERROR
    // instead of returning directly.
    refused_ = d_->diagnostics.enterCall(id) != 0;
    d_->apiInProgress = 1;
    d_->apiId = id;
  }
  DescApiScope(const DescApiScope&) = delete;
  DescApiScope& operator=(const DescApiScope&) = delete;

  bool refused() const { return refused_; }

  // Closes the bracket and must run exactly once per scope: there is no destructor to release the
  // locks. The locks go in the reverse of the order they were taken, after the diagnostics have
  // settled the return code.
  SQLRETURN leave(SQLRETURN rc) {
    // SQL_SUCCESS_WITH_INFO turns into SQL_SUCCESS for an internal caller, while errors and
    // SQL_NO_DATA pass through.
    if (internal_) return rc == SQL_ERROR ? SQL_ERROR : rc == SQL_NO_DATA ? SQL_NO_DATA : SQL_SUCCESS;
    d_->apiInProgress = 0;
    rc = d_->diagnostics.leaveCall(rc);
    if (second_ != nullptr) second_->leaveApiLock();
    if (first_ != nullptr) first_->leaveApiLock();
    return rc;
  }

 private:
  BaseDescriptor* d_;
  BaseConnection* first_ = nullptr;
  BaseConnection* second_ = nullptr;
  bool internal_;
  bool refused_ = false;
};

// Marks the descriptor as used internally on this thread for the life of the object. The previous
// mark is kept, so that these objects can nest and each destructor restores what it found. Other
// threads have their own mark and still go through the full bracket.
DescInternalCall::DescInternalCall(BaseDescriptor* descriptor) : previous_(tlInternalDescriptor) {
  tlInternalDescriptor = descriptor;
}

DescInternalCall::~DescInternalCall() { tlInternalDescriptor = previous_; }

/* ---- BaseDescriptor ---- */

BaseDescriptor::BaseDescriptor(BaseConnection* owner, bool isImplicit, bool isImplementation)
    : connection(owner), diagnostics(owner), implicit(isImplicit ? 1 : 0), implementation(isImplementation ? 1 : 0) {
  // The first records live inside the descriptor: a fresh descriptor needs no allocation.
  records.items = inlineSlots_;
  // The four inline slots hold record 0 and records 1 to 3; setting record 4 is the first to make
  // the array grow.
  records.capacity = 4;
  records.count = 0;
  records.growth = 64;
  records.flags = 0;
  // Only explicit descriptors go on the connection's list. The list is guarded by connectionLock,
  // since another thread may be walking it.
  if (!implicit && connection != nullptr) {
    RtCritSecGuard guard(connection->connectionLock);
    connection->descriptors.append(this);
  }
}

BaseDescriptor::~BaseDescriptor() {
  detach();
  deleteRecordsFrom(0);
  // The inline slots are part of this object and not heap memory, so the array must not still own
  // them when its own destruction runs.
  if (records.items == inlineSlots_) records.items = nullptr;
}

// Takes an explicit descriptor out of use: statements that had it as their current APD or ARD go
// back to their implicit one. The flag makes later calls do nothing, which matters because
// destructors at several levels of the class get here.
void BaseDescriptor::detach() {
  if (detached_) return;
  detached_ = true;
  if (!implicit && connection != nullptr) {
    RtCritSecGuard guard(connection->connectionLock);
    RtList& list = connection->statements;
    // The list is circular, so the head is the node after the tail. The walk is bounded by the
    // count, because the next pointers do not end in null.
    RtListNode* node = list.tail != nullptr ? list.tail->next : nullptr;
    for (uint32_t i = 0; node != nullptr && i < list.count; ++i, node = node->next) {
      auto* statement = static_cast<BaseStatement*>(node);
      if (statement->currentApd == this) statement->currentApd = statement->implicitApd;
      if (statement->currentArd == this) {
        statement->currentArd = statement->implicitArd;
        // The columns were bound through the descriptor that is going away, so the statement has
        // to look at its bindings again before it uses the implicit ARD.
        statement->bindingsChanged = 1;
      }
    }
    connection->descriptors.remove(this);
  }
  // A statement-layer call that found this descriptor before the walk is let finish.
  RtCritSecGuard wait(recordLock);
}

// For destructors of classes that hold the inline record as a member. It must run while that
// member is alive: by the time ~BaseDescriptor runs, the member has been destroyed and the array
// would still point at it. A second call finds nothing left to do.
void BaseDescriptor::releaseInlineRecord() {
  detach();
  deleteRecordsFrom(0);
  if (auto* column = dynamic_cast<BaseIRDRecord*>(inlineRecord_)) column->releaseColumnSink(recordStatement_);
  if (inlineRecord_ != nullptr && records.count > 0 && records.items[0] == inlineRecord_) {
    records.items[0] = nullptr;
    records.count = 0;
  }
  inlineRecord_ = nullptr;
}

// Puts a record owned by the derived object in slot 0, so that record 0 exists without an
// allocation. Meant for a fresh descriptor: what slot 0 held before is overwritten, not deleted.
void BaseDescriptor::setInlineRecord(BaseDescRecord* record) {
  inlineRecord_ = record;
  records.items[0] = record;
  records.count = 1;
}

void BaseDescriptor::deleteRecordsFrom(uint32_t first) {
  // The inline record stays in slot 0 even when everything is to go, so a descriptor that has one
  // keeps a count of at least 1 here.
  if (inlineRecord_ != nullptr && first == 0) first = 1;
  // Goes from the end, and clears the slot and lowers the count before the record is deleted, so
  // the array does not show a record that is being destroyed.
  while (records.count > first) {
    const uint32_t i = records.count - 1;
    auto* record = static_cast<BaseDescRecord*>(records.items[i]);
    records.items[i] = nullptr;
    records.count = i;
    if (record != inlineRecord_) deleteRecord(record);
  }
}

void BaseDescriptor::deleteRecord(BaseDescRecord* record) {
  // An IRD record's sink is released against the statement first, while the record is still whole.
  if (auto* column = dynamic_cast<BaseIRDRecord*>(record)) column->releaseColumnSink(recordStatement_);
  delete record;
}

// Makes n the highest record number. Record 0 counts as well, so n = 3 means four records. Surplus
// records are deleted from the end, missing ones are made through the virtual createRecord, and a
// negative n empties the array as far as setRecordCount does.
int BaseDescriptor::setHighestRecord(int32_t n) {
  if (n < 0) return setRecordCount(0);
  const uint32_t wanted = static_cast<uint32_t>(n) + 1;
  if (wanted == records.count) return 0;
  if (wanted < records.count) {
    deleteRecordsFrom(wanted);
    return 0;
  }
  if (wanted > records.capacity) {
    // Asks for at least 64 more slots, so that binding columns one after another does not
    // reallocate each time. With 4 slots, wanted = 6 asks for 64 and wanted = 100 asks for 96.
    const uint32_t more = wanted - records.capacity;
    if (records.grow(more > records.growth ? more : records.growth, true) != 0) return 1;
  }
  while (records.count < wanted) {
    BaseDescRecord* record = nullptr;
    // The current count is the number of the record being made. The count rises only once the slot
    // is filled, so a failure halfway leaves a shorter but consistent array.
    if (createRecord(this, static_cast<int16_t>(records.count), &record) != 0 || record == nullptr) return 1;
    records.items[records.count] = record;
    ++records.count;
  }
  return 0;
}

// Takes a number of records, where setHighestRecord takes the highest number: 4 here is the same
// as 3 there.
int BaseDescriptor::setRecordCount(int32_t n) {
  if (n > 0) return setHighestRecord(n - 1);
  deleteRecordsFrom(0);
  return 0;
}

SQLUSMALLINT* BaseDescriptor::getArrayStatusPtr(BaseStatement* statement) const {
  // A statement that has a row status array of its own for the moment uses that one, and the
  // application's array is left untouched.
  if (statement != nullptr && statement->internalRowStatus != nullptr) return statement->internalRowStatus;
  return arrayStatusPtr;
}

int BaseDescriptor::createRecord(BaseDescriptor* owner, int16_t, BaseDescRecord** out) {
  *out = new BaseDescRecord(owner);
  return *out == nullptr ? 1 : 0;
}

// Copies the status pointer and the records. The target makes records of its own kind through
// createRecord and each takes over the source's values through copyFrom. A failure partway leaves
// the records copied so far in place. copyDesc calls this with both record locks held.
int BaseDescriptor::copyRecordsFrom(BaseDescriptor* source) {
  arrayStatusPtr = source->arrayStatusPtr;
  const uint32_t n = source->records.count;
  if (setRecordCount(static_cast<int32_t>(n)) != 0) return 1;
  for (uint32_t i = 0; i < n && i < records.count; ++i) {
    if (recordAt(static_cast<int32_t>(i))->copyFrom(source->recordAt(static_cast<int32_t>(i))) != 0) return 1;
  }
  return 0;
}

// Makes sure that an IRD describes its statement's result before it is read. The cast holds for
// implementation descriptors only, so callers test isIrd first. They also call this before taking
// recordLock, so that the statement's work does not run under it.
int BaseDescriptor::prepareIrd() {
  auto* self = static_cast<BaseImplDescriptor*>(this);
  BaseStatement* statement = self->statement;
  // A statement that has only been allocated has no result to describe yet, so the call fails with
  // HY007.
  if (statement == nullptr || statement->state == BaseStatement::StateAllocated) {
    raiseState(FW_STATE_HY007);
    return 1;
  }
  return fwGuardedInt([&] { return statement->countResultColumns(); });
}

// Implicit descriptors belong to their statement, so the application cannot free them.
SQLRETURN BaseDescriptor::freeHandle() { return implicit ? SQL_ERROR : SQL_SUCCESS; }

/* ---- SQLGetDescField ---- */

SQLRETURN BaseDescriptor::getDescField(SQLSMALLINT recNumber, SQLSMALLINT fieldId, SQLPOINTER value,
                                       SQLINTEGER bufferLength, SQLINTEGER* stringLength) {
  DescApiScope scope(this, FW_API_GETDESCFIELD);
  if (scope.refused()) return scope.leave(SQL_ERROR);
  return scope.leave(
      fwGuarded([&] { return getDescFieldBody(recNumber, fieldId, value, bufferLength, stringLength); }));
}

// Reads one field in three steps: the field matrix decides whether this kind of descriptor has it,
// the switch turns it into a FieldValue, and writeField stores that. A field not in the matrix is
// passed to the statement when this is an IRD.
SQLRETURN BaseDescriptor::getDescFieldBody(SQLSMALLINT recNumber, SQLSMALLINT fieldId, SQLPOINTER value,
                                           SQLINTEGER bufferLength, SQLINTEGER* stringLength) {
  if (isIrd() && prepareIrd() != 0) return SQL_ERROR;
  const uint8_t kind = kindOf(this);
  const FieldRule* rule = findRule(fieldId);
  bool askStatement = false;
  {
    RtCritSecGuard guard(recordLock);
    // Answered before the record number is looked at, so this field reads the same for any record
    // number and for a descriptor without records.
    if (fieldId == SQL_DESC_ALLOC_TYPE) {
      store(value, static_cast<SQLSMALLINT>(implicit ? SQL_DESC_ALLOC_AUTO : SQL_DESC_ALLOC_USER));
      return SQL_SUCCESS;
    }
    if (recNumber < 0) return post(RT_STATE_07009);
    // The count includes record 0. With three columns it is 4, so record 3 is found and record 4
    // gives SQL_NO_DATA.
    if (static_cast<uint32_t>(recNumber) + 1 > records.count) return SQL_NO_DATA;
    if (rule != nullptr && rule->header && recNumber != 0) return post(RT_STATE_07009);
    if (rule == nullptr) {
      if (!isIrd()) return post(FW_STATE_HY091);
      askStatement = true;
    } else if ((rule->getKinds & kind) == 0) {
      return post(FW_STATE_HY091);
    }
    // The IRD's fields of its own need IRD records; an IRD that made other records has none.
    if (!askStatement && rule->getKinds == KIrd &&
        dynamic_cast<const BaseIRDRecord*>(recordAt(recNumber)) == nullptr)
      return post(FW_STATE_HY091);
    if (!askStatement) {
      // Backs the texts that are put together here. It has to outlive the writeField call below,
      // since the field value merely points into it.
      RtStringW scratch;
      FieldValue v;
      const BaseDescRecord* r = recordAt(recNumber);
      const auto* impl = dynamic_cast<const BaseImplRecord*>(r);
      const auto* irdRecord = dynamic_cast<const BaseIRDRecord*>(r);
      const auto* ipdRecord = dynamic_cast<const BaseIPDRecord*>(r);
      const auto* appDesc = dynamic_cast<const BaseAppDescriptor*>(this);
      const auto* implDesc = dynamic_cast<const BaseImplDescriptor*>(this);
      const TypeInfoBlock* info = impl != nullptr ? impl->typeInfo : nullptr;
      // The casts above may have given null, but the matrix check has settled that a field reaches
      // its case only with the matching descriptor, and the IRD-only fields only with an IRD
      // record. A new case that uses irdRecord or appDesc needs a rule that guarantees the same.
      switch (fieldId) {
        case SQL_DESC_ARRAY_SIZE: v = ulengthValue(appDesc->arraySize); break;
        case SQL_DESC_ARRAY_STATUS_PTR: v = pointerValue(arrayStatusPtr); break;
        case SQL_DESC_BIND_OFFSET_PTR: v = pointerValue(appDesc->bindOffsetPtr); break;
        case SQL_DESC_BIND_TYPE: v = integer(appDesc->bindType); break;
        case SQL_DESC_ROWS_PROCESSED_PTR: v = pointerValue(implDesc->rowsProcessedPtr); break;
        // Record 0 is not counted: four records read as 3.
        case SQL_DESC_COUNT: v = small(records.count > 0 ? records.count - 1 : 0); break;
        case SQL_DESC_CONCISE_TYPE: v = small(conciseOf(r)); break;
        case SQL_DESC_TYPE: v = small(descVerboseType(conciseOf(r))); break;
        case SQL_DESC_LENGTH: v = ulengthValue(r->getReportedLength()); break;
        case SQL_DESC_OCTET_LENGTH_PTR: v = pointerValue(r->octetLengthPtr); break;
        case SQL_DESC_PRECISION: v = small(ipdRecord != nullptr ? ipdRecord->paramPrecision : r->precision); break;
        case SQL_DESC_SCALE: v = small(ipdRecord != nullptr ? ipdRecord->paramScale : r->scale); break;
        case SQL_DESC_DATETIME_INTERVAL_CODE: v = small(r->intervalCode); break;
        case SQL_DESC_NULLABLE: v = small(r->nullable); break;
        case SQL_DESC_INDICATOR_PTR: v = pointerValue(r->indicatorPtr); break;
        case SQL_DESC_DATA_PTR: v = pointerValue(r->dataPtr); break;
        case SQL_DESC_NAME:
          // An IRD column without a name of its own falls back on its base column name. If that is
          // empty too, workaround bit 0x40 makes up a name from the number, C3 for column 3;
          // without the bit the name reads as empty.
          if (irdRecord != nullptr && r->name.length == 0) {
            if (irdRecord->baseColumnName.length != 0) {
              v = textValue(&irdRecord->baseColumnName);
            } else if (connection != nullptr && (connection->workarounds & 0x40) != 0) {
              if (scratch.appendChar(u'C') != 0 || scratch.appendInt(recNumber) != 0) return SQL_ERROR;
              v = textValue(&scratch);
            } else {
              v = textValue(nullptr, 0);
            }
          } else {
            v = textValue(&r->name);
          }
          break;
        case SQL_DESC_UNNAMED:
          // A column counts as named when it has a base column name, whereas other records carry
          // the answer in a flag, which setting SQL_DESC_NAME or SQL_DESC_UNNAMED changes.
          if (irdRecord != nullptr) v = small(irdRecord->getBaseColumnName() == nullptr ? SQL_UNNAMED : SQL_NAMED);
          else v = small((r->attrFlags & BaseDescRecord::FlagNamed) != 0 ? SQL_NAMED : SQL_UNNAMED);
          break;
        case SQL_DESC_OCTET_LENGTH: v = lengthValue(r->octetLength); break;
        case SQL_DESC_DATETIME_INTERVAL_PRECISION: v = integer(r->intervalPrecision); break;
        case SQL_DESC_NUM_PREC_RADIX: v = integer(r->getNumPrecRadix()); break;
        case SQL_DESC_DISPLAY_SIZE: v = lengthValue(r->getDisplaySize()); break;
        case SQL_DESC_UNSIGNED:
          v = small(isUnsignedCapable(r->type) ? ((r->attrFlags & BaseDescRecord::FlagUnsigned) != 0 ? SQL_TRUE : SQL_FALSE)
                                               : SQL_TRUE);
          break;
        case SQL_DESC_FIXED_PREC_SCALE: v = small((r->attrFlags & BaseDescRecord::FlagFixedPrecScale) != 0); break;
        case SQL_DESC_CASE_SENSITIVE: v = integer((r->attrFlags & BaseDescRecord::FlagCaseSensitive) != 0); break;
        case SQL_DESC_ROWVER: v = small((r->attrFlags & BaseDescRecord::FlagRowVer) != 0); break;
        case SQL_DESC_TYPE_NAME:
          v = info != nullptr ? textValue(info->typeName, info->typeName != nullptr ? strLenW(info->typeName) : 0)
                              : textValue(nullptr, 0);
          break;
        case SQL_DESC_LOCAL_TYPE_NAME:
          if (impl != nullptr && impl->getTypeName(connection, scratch) != 0) return SQL_ERROR;
          v = textValue(&scratch);
          break;
        case SQL_DESC_PARAMETER_TYPE: v = small(ipdRecord != nullptr ? ipdRecord->paramType : SQL_PARAM_INPUT); break;
        case SQL_DESC_AUTO_UNIQUE_VALUE: v = integer((r->attrFlags & BaseDescRecord::FlagAutoUnique) != 0); break;
        case SQL_DESC_UPDATABLE: v = small(irdRecord->updatable); break;
        case SQL_DESC_SEARCHABLE: v = small(irdRecord->searchable); break;
        case SQL_DESC_TABLE_NAME:
        case SQL_DESC_BASE_TABLE_NAME: v = textValue(&irdRecord->tableName); break;
        case SQL_DESC_SCHEMA_NAME: v = textValue(&irdRecord->schemaName); break;
        case SQL_DESC_CATALOG_NAME: v = textValue(&irdRecord->catalogName); break;
        // A column without a label shows its name instead.
        case SQL_DESC_LABEL: v = textValue(irdRecord->label.length != 0 ? &irdRecord->label : &r->name); break;
        case SQL_DESC_BASE_COLUMN_NAME: v = textValue(&irdRecord->baseColumnName); break;
        case SQL_DESC_LITERAL_PREFIX:
        case SQL_DESC_LITERAL_SUFFIX: {
          const char16_t* t = info == nullptr ? nullptr
                              : fieldId == SQL_DESC_LITERAL_PREFIX ? info->literalPrefix
                                                                   : info->literalSuffix;
          v = textValue(t, t != nullptr ? strLenW(t) : 0);
          break;
        }
        case SQL_DESC_MAXIMUM_SCALE: v = small(info != nullptr ? info->values[5] : 0); break;
        case SQL_DESC_MINIMUM_SCALE: v = small(info != nullptr ? info->values[4] : 0); break;
        case FW_DESC_KEY_COLUMN: v = small(irdRecord->keyColumn != 0 ? 1 : 0); break;
        default: return post(FW_STATE_HY091);
      }
      // Written while recordLock is held, because the text may point straight into a record that
      // another thread could otherwise change or delete.
      return writeField(v, value, bufferLength, stringLength);
    }
  }
  // Fields of the driver's own: the statement answers them, without the record lock.
  BaseStatement* statement = static_cast<BaseImplDescriptor*>(this)->statement;
  // askStatement is set for an IRD alone, and prepareIrd has already refused an IRD without a
  // statement, so the pointer is not null here.
  const int failed =
      fwGuardedInt([&] { return statement->getDriverColAttribute(recNumber, fieldId, value, bufferLength, stringLength, nullptr); });
  return failed != 0 ? SQL_ERROR : SQL_SUCCESS;
}

/* ---- SQLSetDescField ---- */

SQLRETURN BaseDescriptor::setDescField(SQLSMALLINT recNumber, SQLSMALLINT fieldId, SQLPOINTER value,
                                       SQLINTEGER stringLength) {
  DescApiScope scope(this, FW_API_SETDESCFIELD);
  if (scope.refused()) return scope.leave(SQL_ERROR);
  return scope.leave(fwGuarded([&] { return setDescFieldBody(recNumber, fieldId, value, stringLength); }));
}

// Writes one field under recordLock. Requests that can be refused without a record are refused
// first; after that the array grows to reach the record, the field is set, and a change on an
// application descriptor marks the bindings as changed.
SQLRETURN BaseDescriptor::setDescFieldBody(SQLSMALLINT recNumber, SQLSMALLINT fieldId, SQLPOINTER value,
                                           SQLINTEGER stringLength) {
  RtCritSecGuard guard(recordLock);
  if (recNumber < 0) return post(RT_STATE_07009);
  // Refused before anything changes: an IRD never grows records for a request it refuses.
  if (isIrd() && fieldId != SQL_DESC_ARRAY_STATUS_PTR && fieldId != SQL_DESC_ROWS_PROCESSED_PTR)
    return post(FW_STATE_HY016);
  const uint8_t kind = kindOf(this);
  const FieldRule* rule = findRule(fieldId);
  if (rule != nullptr && rule->header) {
    if (recNumber != 0) return post(RT_STATE_07009);
    if ((rule->setKinds & kind) == 0) return post(FW_STATE_HY091);
    auto* appDesc = dynamic_cast<BaseAppDescriptor*>(this);
    auto* implDesc = dynamic_cast<BaseImplDescriptor*>(this);
    switch (fieldId) {
      case SQL_DESC_ARRAY_SIZE: appDesc->arraySize = static_cast<SQLULEN>(asInteger(value)); break;
      case SQL_DESC_ARRAY_STATUS_PTR: arrayStatusPtr = static_cast<SQLUSMALLINT*>(value); break;
      case SQL_DESC_BIND_OFFSET_PTR: appDesc->bindOffsetPtr = static_cast<SQLLEN*>(value); break;
      case SQL_DESC_BIND_TYPE: appDesc->bindType = static_cast<SQLINTEGER>(asInteger(value)); break;
      case SQL_DESC_ROWS_PROCESSED_PTR: implDesc->rowsProcessedPtr = static_cast<SQLULEN*>(value); break;
      case SQL_DESC_COUNT: {
        // The count is an SQLSMALLINT: larger values would only make records nobody can address.
        const SQLLEN n = asInteger(value);
        // The number given is the highest record, not the array's size: 5 leaves records 0 to 5,
        // and 0 leaves record 0 alone.
        if (n < 0 || n > 0x7FFF) return post(FW_STATE_HY024);
        // The records made before a failure stay: the bindings changed either way.
        const int failed = setHighestRecord(static_cast<int32_t>(n));
        bindingsChanged();
        if (failed != 0) return SQL_ERROR;
        break;
      }
      default: return post(FW_STATE_HY091);
    }
    return SQL_SUCCESS;
  }
  if (rule == nullptr || (rule->setKinds & kind) == 0) return post(FW_STATE_HY091);

  // Checks that need no record come before the array grows.
  uint32_t nameUnits = 0;
  if (fieldId == SQL_DESC_NAME) {
    if (value == nullptr) return post(RT_STATE_07009);
    // A given length counts bytes, so 10 bytes are 5 units. With SQL_NTS the name is measured up
    // to its terminator.
    if (stringLength == SQL_NTS) nameUnits = strLenW(static_cast<const char16_t*>(value));
    else if (stringLength < 0) return post(RT_STATE_HY090);
    else nameUnits = static_cast<uint32_t>(stringLength) / sizeof(char16_t);
  }
  if (fieldId == SQL_DESC_DATA_PTR && isIpd()) {
    // Only a consistency check: the pointer is not kept.  A record not yet made has no type.
    const BaseDescRecord* r = recordAt(recNumber);
    if (r == nullptr || !r->hasType()) return post(FW_STATE_HY021);
    return SQL_SUCCESS;
  }
  // Setting a field of a record that does not exist yet creates it and the ones before it. With
  // record 0 alone, a field of record 3 also makes records 1 and 2.
  if (static_cast<uint32_t>(recNumber) + 1 > records.count && setHighestRecord(recNumber) != 0) {
    // The records made before the failure stay.
    if (isApplication() && fieldId != SQL_DESC_NULLABLE) bindingsChanged();
    return SQL_ERROR;
  }
  BaseDescRecord* r = recordAt(recNumber);
  const SQLLEN n = asInteger(value);
  switch (fieldId) {
    case SQL_DESC_TYPE:
    case SQL_DESC_CONCISE_TYPE: {
      const auto t = static_cast<int16_t>(n);
      // The stored interval code completes a verbose type: SQL_DATETIME with code 2 becomes
      // SQL_TYPE_TIME. Setting the code first and the type after it therefore works as well as the
      // other way round.
      r->type = conciseFor(t, r->intervalCode);
      // A new character type starts again from length 1 and precision 0, so that values left by
      // the previous type do not carry over. A length must therefore be set after the type.
      if (t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_WCHAR || t == SQL_WVARCHAR) {
        r->length = 1;
        setPrecisionOf(r, 0);
      }
      settleConcise(r);
      break;
    }
    case SQL_DESC_DATETIME_INTERVAL_CODE:
      r->intervalCode = static_cast<int16_t>(n);
      // Within the datetime or interval family a new code picks another type: on a timestamp, code
      // 1 turns 93 into 91. With any other type the code is just kept, ready for a later
      // SQL_DESC_TYPE.
      if (r->type >= SQL_TYPE_DATE && r->type <= SQL_TYPE_TIMESTAMP) r->type = conciseFor(SQL_DATETIME, r->intervalCode);
      else if (r->type >= SQL_INTERVAL_YEAR && r->type <= SQL_INTERVAL_MINUTE_TO_SECOND)
        r->type = conciseFor(SQL_INTERVAL, r->intervalCode);
      settleConcise(r);
      break;
    case SQL_DESC_DATETIME_INTERVAL_PRECISION: r->intervalPrecision = static_cast<SQLINTEGER>(n); break;
    case SQL_DESC_LENGTH: r->length = static_cast<SQLULEN>(n); break;
    case SQL_DESC_OCTET_LENGTH: r->octetLength = n; break;
    case SQL_DESC_NULLABLE: r->nullable = static_cast<int16_t>(n); break;
    case SQL_DESC_PRECISION: setPrecisionOf(r, static_cast<int16_t>(n)); break;
    case SQL_DESC_SCALE: setScaleOf(r, static_cast<int16_t>(n)); break;
    case SQL_DESC_DATA_PTR: r->dataPtr = value; break;
    case SQL_DESC_INDICATOR_PTR: r->indicatorPtr = static_cast<SQLLEN*>(value); break;
    case SQL_DESC_OCTET_LENGTH_PTR: r->octetLengthPtr = static_cast<SQLLEN*>(value); break;
    case SQL_DESC_PARAMETER_TYPE: {
      auto* ipd = dynamic_cast<BaseIPDRecord*>(r);
      if (ipd == nullptr) return post(FW_STATE_HY091);
      ipd->paramType = static_cast<int16_t>(n);
      // The effective type starts again from what the application asked for, so a value worked out
      // for the previous setting does not survive.
      ipd->effectiveParamType = ipd->paramType;
      break;
    }
    case SQL_DESC_NAME:
      if (r->setName(static_cast<const char16_t*>(value), nameUnits) != 0) return SQL_ERROR;
      // A parameter given a name is a named parameter.
      if (nameUnits != 0) r->attrFlags |= BaseDescRecord::FlagNamed;
      break;
    case SQL_DESC_UNNAMED:
      if (n == SQL_NAMED) r->attrFlags |= BaseDescRecord::FlagNamed;
      else r->attrFlags &= static_cast<uint8_t>(~BaseDescRecord::FlagNamed);
      break;
    default: return post(FW_STATE_HY091);
  }
  // Nullability does not affect how data is bound, so it alone causes no new check of the
  // bindings.
  if (isApplication() && fieldId != SQL_DESC_NULLABLE) bindingsChanged();
  return SQL_SUCCESS;
}

/* ---- SQLGetDescRec ---- */

SQLRETURN BaseDescriptor::getDescRec(SQLSMALLINT recNumber, SQLWCHAR* name, SQLSMALLINT bufferLength,
                                     SQLSMALLINT* stringLength, SQLSMALLINT* type, SQLSMALLINT* subType,
                                     SQLLEN* length, SQLSMALLINT* precision, SQLSMALLINT* scale,
                                     SQLSMALLINT* nullable) {
  DescApiScope scope(this, FW_API_GETDESCREC);
  if (scope.refused()) return scope.leave(SQL_ERROR);
  return scope.leave(fwGuarded([&] {
    return getDescRecBody(recNumber, name, bufferLength, stringLength, type, subType, length, precision, scale,
                          nullable);
  }));
}

// Returns the main fields of one record in one call. Each output pointer may be null, and the
// record lock is held throughout, so the values belong together.
SQLRETURN BaseDescriptor::getDescRecBody(SQLSMALLINT recNumber, SQLWCHAR* name, SQLSMALLINT bufferLength,
                                         SQLSMALLINT* stringLength, SQLSMALLINT* type, SQLSMALLINT* subType,
                                         SQLLEN* length, SQLSMALLINT* precision, SQLSMALLINT* scale,
                                         SQLSMALLINT* nullable) {
  if (isIrd() && prepareIrd() != 0) return SQL_ERROR;
  RtCritSecGuard guard(recordLock);
  if (recNumber < 0 || static_cast<uint32_t>(recNumber) + 1 > records.count) return post(RT_STATE_07009);
  if (name != nullptr && bufferLength < 0) return post(RT_STATE_HY090);
  const BaseDescRecord* r = recordAt(recNumber);
  const RtStringViewW* text = &r->name;
  if (const auto* ird = dynamic_cast<const BaseIRDRecord*>(r)) text = ird->getBaseColumnName();
  const uint32_t units = text != nullptr && text->text != nullptr ? text->length : 0;
  // Counted in characters, not bytes, as is bufferLength here. The output is an SQLSMALLINT, so a
  // longer name is reported as 32767.
  if (stringLength != nullptr) *stringLength = static_cast<SQLSMALLINT>(units > 0x7FFF ? 0x7FFF : units);
  if (name != nullptr && bufferLength > 0) {
    // A missing name has no text pointer, so the empty literal stands in for it and the caller
    // still gets a terminated buffer.
    if (copyTextUnits(units != 0 ? text->text : u"", units, name, static_cast<uint32_t>(bufferLength)) != 0)
      raiseStateWarning(RT_STATE_01004);
  }
  const int16_t concise = conciseOf(r);
  if (type != nullptr) *type = descVerboseType(concise);
  if (subType != nullptr) *subType = r->intervalCode;
  if (length != nullptr) {
    const bool sized = isCharacterType(concise) || concise == SQL_BINARY || concise == SQL_VARBINARY ||
                       concise == SQL_LONGVARBINARY;
    *length = sized ? r->octetLength : 0;
  }
  const auto* ipd = dynamic_cast<const BaseIPDRecord*>(r);
  if (precision != nullptr) *precision = ipd != nullptr ? ipd->paramPrecision : r->precision;
  if (scale != nullptr) *scale = ipd != nullptr ? ipd->paramScale : r->scale;
  if (nullable != nullptr) *nullable = r->nullable;
  return SQL_SUCCESS;
}

/* ---- SQLSetDescRec ---- */

SQLRETURN BaseDescriptor::setDescRec(SQLSMALLINT recNumber, SQLSMALLINT type, SQLSMALLINT subType, SQLLEN length,
                                     SQLSMALLINT precision, SQLSMALLINT scale, SQLPOINTER data, SQLLEN* stringLength,
                                     SQLLEN* indicator) {
  DescApiScope scope(this, FW_API_SETDESCREC);
  if (scope.refused()) return scope.leave(SQL_ERROR);
  return scope.leave(fwGuarded([&] {
    return setDescRecBody(recNumber, type, subType, length, precision, scale, data, stringLength, indicator);
  }));
}

// Sets the type, sizes and pointers of one record together, making the record if needed. The
// pointers are kept as given, so the application's variables must stay valid as long as the record
// is in use.
SQLRETURN BaseDescriptor::setDescRecBody(SQLSMALLINT recNumber, SQLSMALLINT type, SQLSMALLINT subType,
                                         SQLLEN length, SQLSMALLINT precision, SQLSMALLINT scale, SQLPOINTER data,
                                         SQLLEN* stringLength, SQLLEN* indicator) {
  RtCritSecGuard guard(recordLock);
  if (recNumber < 0) return post(RT_STATE_07009);
  if (isIrd()) return post(FW_STATE_HY016);
  if (recNumber == 0 && implicitApd) return post(RT_STATE_07009);
  if (static_cast<uint32_t>(recNumber) + 1 > records.count && setHighestRecord(recNumber) != 0) {
    // The records made before the failure stay.
    if (isApplication()) bindingsChanged();
    return SQL_ERROR;
  }
  BaseDescRecord* r = recordAt(recNumber);
  // Stored first, then corrected by settleConcise where the type fixes the code: SQL_DATETIME with
  // subType 2 gives 92 and keeps 2, while SQL_TYPE_DATE with subType 0 ends with code 1.
  r->intervalCode = subType;
  r->type = conciseFor(type, subType);
  settleConcise(r);
  r->octetLength = length;
  setPrecisionOf(r, precision);
  setScaleOf(r, scale);
  r->dataPtr = data;
  r->octetLengthPtr = stringLength;
  r->indicatorPtr = indicator;
  if (isApplication()) bindingsChanged();
  return SQL_SUCCESS;
}

/* ---- SQLCopyDesc ---- */

SQLRETURN BaseDescriptor::copyDesc(BaseDescriptor* source) {
  // The describe step of a source IRD works on its statement's connection, under that
  // connection's lock.
  DescApiScope scope(this, FW_API_COPYDESC, source != nullptr && source->isIrd() ? source->connection : nullptr);
  if (scope.refused()) return scope.leave(SQL_ERROR);
  return scope.leave(fwGuarded([&]() -> SQLRETURN {
    if (source == nullptr) return SQL_INVALID_HANDLE;
    if (isIrd()) return post(FW_STATE_HY016);
    // Done before either record lock is taken, since the describe step fills the source's records
    // and their count is what gets copied.
    if (source->isIrd() && source->prepareIrd() != 0) return SQL_ERROR;
    // Copying onto itself changes nothing, and leaving here keeps the same lock from being taken
    // as both first and second.
    if (source == this) return SQL_SUCCESS;
    // Both record locks, in address order, so that two copies in opposite directions on two
    // threads cannot wait for each other.
    RtCritSec& first = this < source ? recordLock : source->recordLock;
    RtCritSec& second = this < source ? source->recordLock : recordLock;
    RtCritSecGuard firstGuard(first);
    RtCritSecGuard secondGuard(second);
    return copyRecordsFrom(source) != 0 ? SQL_ERROR : SQL_SUCCESS;
  }));
}

/* ---- application descriptors ---- */

BaseAppDescriptor::BaseAppDescriptor(BaseConnection* owner, bool isImplicit) : BaseDescriptor(owner, isImplicit, false) {
  // The base constructor has already put an explicit descriptor on the connection's list, where
  // another thread can find it before the members of this class exist. The release store comes
  // last, so a thread that sees 1 with an acquire load also sees those members built.
  appMembersReady.store(1, std::memory_order_release);
}

BaseAppDescriptor::~BaseAppDescriptor() {
  releaseInlineRecord();
  freeBoundStatements();
}

int BaseAppDescriptor::createRecord(BaseDescriptor* owner, int16_t, BaseDescRecord** out) {
  *out = new AppDescRecord(owner);
  return *out == nullptr ? 1 : 0;
}

int BaseAppDescriptor::copyRecordsFrom(BaseDescriptor* source) {
  // copyDesc holds recordLock here, and freeBoundStatements takes it once more, so the lock has to
  // allow its owner to enter again.
  const int rc = BaseDescriptor::copyRecordsFrom(source);
  // Whatever was copied, the bindings changed: every statement checks them again.
  freeBoundStatements();
  if (rc != 0) return rc;
  // These header fields exist in application descriptors alone; a copy from an implementation
  // descriptor keeps the target's own values.
  if (const auto* app = dynamic_cast<const BaseAppDescriptor*>(source)) {
    arraySize = app->arraySize;
    bindOffsetPtr = app->bindOffsetPtr;
    bindType = app->bindType;
  }
  return 0;
}

bool BaseAppDescriptor::isBoundToStatement(const BaseStatement* statement) const {
  RtCritSecGuard guard(recordLock);
  for (uint32_t i = 0; i < boundCount; ++i) {
    if (boundStatements[i] == statement) return true;
  }
  return false;
}

// Appends without looking for a duplicate, so a caller that wants one entry per statement asks
// isBoundToStatement first. Returns 1 when memory runs out, with the old list intact.
int BaseAppDescriptor::addBoundStatement(BaseStatement* statement) {
  RtCritSecGuard guard(recordLock);
  // One slot is always kept for the closing null, so 8 slots hold 7 entries. At 7 entries the list
  // moves to 7 + 1 + 8 = 16 slots, at 15 to 24.
  if (boundStatements == nullptr || boundCount % 8 == 7) {
    // Room for 8 more entries; the old list stays until the new one holds its entries.
    const size_t total = boundStatements == nullptr ? 8 : boundCount + 1 + 8;
    auto* grown = static_cast<BaseStatement**>(ramAllocZeroed(total * sizeof(BaseStatement*)));
    if (grown == nullptr) return 1;
    if (boundStatements != nullptr) std::memcpy(grown, boundStatements, boundCount * sizeof(BaseStatement*));
    ramFree(boundStatements);
    boundStatements = grown;
  }
  boundStatements[boundCount++] = statement;
  boundStatements[boundCount] = nullptr;
  return 0;
}

// Closes the gaps in place and keeps the order of the rest. All entries of the statement go,
// should it be listed more than once; the memory is kept for later additions.
void BaseAppDescriptor::removeBoundStatement(const BaseStatement* statement) {
  RtCritSecGuard guard(recordLock);
  uint32_t kept = 0;
  for (uint32_t i = 0; i < boundCount; ++i) {
    if (boundStatements[i] != statement) boundStatements[kept++] = boundStatements[i];
  }
  if (kept == boundCount) return;
  boundCount = kept;
  boundStatements[boundCount] = nullptr;
}

// Forgets the bound statements altogether, which makes isBoundToStatement answer false for each of
// them until they are added again.
void BaseAppDescriptor::freeBoundStatements() {
  RtCritSecGuard guard(recordLock);
  ramFree(boundStatements);
  boundStatements = nullptr;
  boundCount = 0;
}

// bookmark_ is a member, so record 0 is there from the start and its memory belongs to the
// descriptor.
AppDescriptor::AppDescriptor(BaseConnection* owner, bool isImplicit) : BaseAppDescriptor(owner, isImplicit), bookmark_(this) {
  setInlineRecord(&bookmark_);
}

// Has to happen here and not in the base class, because bookmark_ is destroyed as soon as this
// body ends. The call in ~BaseAppDescriptor then finds no inline record.
AppDescriptor::~AppDescriptor() { releaseInlineRecord(); }

/* ---- implementation descriptors ---- */

BaseImplDescriptor::BaseImplDescriptor(BaseStatement* owner, bool irdFlag)
    : BaseDescriptor(owner != nullptr ? owner->connection : nullptr, true, true), statement(owner) {
  ird = irdFlag ? 1 : 0;
  // Kept in the base as well, because deleteRecord and releaseInlineRecord need the statement when
  // they release a column's sink.
  recordStatement_ = owner;
}

int BaseImplDescriptor::copyRecordsFrom(BaseDescriptor* source) {
  if (BaseDescriptor::copyRecordsFrom(source) != 0) return 1;
  // Taken over from another implementation descriptor only; an application descriptor has no such
  // pointer, and the target keeps its own.
  if (const auto* impl = dynamic_cast<const BaseImplDescriptor*>(source)) rowsProcessedPtr = impl->rowsProcessedPtr;
  return 0;
}

BaseIRDDescriptor::~BaseIRDDescriptor() {
  releaseInlineRecord();
  ramFree(productData);
}

int BaseIRDDescriptor::createRecord(BaseDescriptor* owner, int16_t, BaseDescRecord** out) {
  *out = new BaseIRDRecord(owner);
  return *out == nullptr ? 1 : 0;
}

DefaultIRDDescriptor::DefaultIRDDescriptor(BaseStatement* owner) : BaseIRDDescriptor(owner), bookmark_(this) {
  setInlineRecord(&bookmark_);
}

// As with AppDescriptor, the bookmark record must be let go while this class's members still
// exist.
DefaultIRDDescriptor::~DefaultIRDDescriptor() { releaseInlineRecord(); }

DefaultIPDDescriptor::DefaultIPDDescriptor(BaseStatement* owner) : BaseImplDescriptor(owner, false), bookmark_(this, 0) {
  setInlineRecord(&bookmark_);
}

DefaultIPDDescriptor::~DefaultIPDDescriptor() { releaseInlineRecord(); }

// Unlike the other kinds, an IPD record is told its number; setHighestRecord passes the index the
// record will have.
int DefaultIPDDescriptor::createRecord(BaseDescriptor* owner, int16_t number, BaseDescRecord** out) {
  *out = new BaseIPDRecord(owner, number);
  return *out == nullptr ? 1 : 0;
}

/* ---- current-of-cursor descriptor ---- */

int BaseCofCDescriptor::createRecord(BaseDescriptor* owner, int16_t, BaseDescRecord** out) {
  *out = new BaseCofCRecord(owner);
  return *out == nullptr ? 1 : 0;
}

// Does not go through the base version, so just the records are copied and the source's array
// status pointer is not taken over.
int BaseCofCDescriptor::copyRecordsFrom(BaseDescriptor* source) {
  const uint32_t n = source->recordCount();
  if (setRecordCount(static_cast<int32_t>(n)) != 0) return 1;
  for (uint32_t i = 0; i < n && i < recordCount(); ++i) {
    if (recordAt(static_cast<int32_t>(i))->copyFrom(source->recordAt(static_cast<int32_t>(i))) != 0) return 1;
  }
  return 0;
}
