// basedscr: descriptor records: defaults, copying between kinds, display sizes, the parameter
// value getters and the pointer arithmetic of bound arrays.
#include "framework/basedscr.h"

#include <cstring>

#include "framework/baseconn.h"
#include "framework/basedsc.h"
#include "framework/basestmt.h"
#include "framework/valuekind.h"
#include "ram/ramalloc.h"

namespace {

// A private copy of a counted text into s; s keeps its old value when the copy cannot be made.
int copyString(RtStringW& s, const RtStringViewW& source) {
  // An empty or null source clears s and counts as success, so a result of 1 can come only from
  // assign.
  if (source.text == nullptr || source.length == 0) {
    s.clear();
    return 0;
  }
  return s.assign(source.text, source.length);
}

// A null text gives null without touching failed, so callers can tell "there was no text" from
// "the copy could not be made"; failed is only ever set, never reset.
char16_t* dupOrNull(const char16_t* text, bool* failed) {
  if (text == nullptr) return nullptr;
  char16_t* copy = ramStrDupW(text);
  if (copy == nullptr) *failed = true;
  return copy;
}

// Pointer arithmetic on application addresses in integers: the addresses are the application's,
// may be null, and a bind offset may move them anywhere; nothing here dereferences them.
template <typename T>
T* movedBy(T* pointer, SQLLEN bytes) {
  // A negative step works through unsigned wraparound: -8 becomes 2^64 - 8, and adding that lands
  // 8 bytes lower, with no signed overflow on the way.
  return reinterpret_cast<T*>(reinterpret_cast<uintptr_t>(pointer) + static_cast<uintptr_t>(bytes));
}

// The way back, in unsigned arithmetic too: the step may be the most negative SQLLEN, which has
// no negation.
template <typename T>
T* movedBackBy(T* pointer, SQLLEN bytes) {
  return reinterpret_cast<T*>(reinterpret_cast<uintptr_t>(pointer) - static_cast<uintptr_t>(bytes));
}

bool isCharacterType(int16_t t) {
  return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_LONGVARCHAR || t == SQL_WCHAR || t == SQL_WVARCHAR ||
         t == SQL_WLONGVARCHAR;
}

bool isBinaryType(int16_t t) { return t == SQL_BINARY || t == SQL_VARBINARY || t == SQL_LONGVARBINARY; }

}  // namespace

// Relies on the ODBC codes of each family being contiguous, so two range tests are enough. Every
// other type, the ODBC 2 date and time codes included, is its own verbose type.
int16_t descVerboseType(int16_t conciseType) {
  if (conciseType >= SQL_TYPE_DATE && conciseType <= SQL_TYPE_TIMESTAMP) return SQL_DATETIME;
  if (conciseType >= SQL_INTERVAL_YEAR && conciseType <= SQL_INTERVAL_MINUTE_TO_SECOND) return SQL_INTERVAL;
  return conciseType;
}

/* ---- TypeInfoBlock ---- */

TypeInfoBlock* typeInfoCopy(const TypeInfoBlock* source) {
  // The zero fill matters for the failure path below: strings not yet copied are null when
  // typeInfoFree runs on a half-filled block.
  auto* block = static_cast<TypeInfoBlock*>(ramAllocZeroed(sizeof(TypeInfoBlock)));
  if (block == nullptr) return nullptr;
  // A null source is not an error: it gives an empty block, which setTypeName uses for a record
  // that has no type information yet.
  if (source == nullptr) return block;
  block->localTypeNameId = source->localTypeNameId;
  block->dataType = source->dataType;
  block->columnSize = source->columnSize;
  std::memcpy(block->values, source->values, sizeof(block->values));
  bool failed = false;
  block->typeName = dupOrNull(source->typeName, &failed);
  // Each further string is tried only while nothing has failed, so one failure ends in one cleanup
  // and a null result, never in a block with a string missing.
  if (!failed) block->literalPrefix = dupOrNull(source->literalPrefix, &failed);
  if (!failed) block->literalSuffix = dupOrNull(source->literalSuffix, &failed);
  if (failed) {
    typeInfoFree(block);
    return nullptr;
  }
  return block;
}

void typeInfoFree(TypeInfoBlock* block) {
  if (block == nullptr) return;
  ramFree(block->typeName);
  ramFree(block->literalPrefix);
  ramFree(block->literalSuffix);
  ramFree(block);
}

/* ---- BaseDescRecord ---- */

BaseDescRecord::~BaseDescRecord() = default;  // the name frees itself unless not owned

int BaseDescRecord::setName(const char16_t* text, uint32_t count) {
  if (text == nullptr || count == 0) {
    name.clear();
    return 0;
  }
  return name.assign(text, count);
}

// The common part of every copy; the overrides call it first and then correct or add what their
// kind needs. The kind of the source is found by dynamic_cast, and source must not be null because
// its fields are read unconditionally.
int BaseDescRecord::copyFrom(const BaseDescRecord* source) {
  const auto* app = dynamic_cast<const AppDescRecord*>(source);
  const auto* ird = dynamic_cast<const BaseIRDRecord*>(source);
  const auto* ipd = dynamic_cast<const BaseIPDRecord*>(source);
  // The data and indicator addresses belong to the application, so they pass only from one
  // application record to another; in any other pairing the target keeps its own.
  if (app != nullptr && dynamic_cast<const AppDescRecord*>(this) != nullptr) {
    dataPtr = source->dataPtr;
    indicatorPtr = source->indicatorPtr;
  }
  intervalCode = source->intervalCode;
  intervalPrecision = source->intervalPrecision;
  length = source->length;
  nullable = source->nullable;
  octetLength = source->octetLength;
  octetLengthPtr = source->octetLengthPtr;
  valueLength = source->valueLength;
  if (app != nullptr) {
    // An application record's concise type lands in type here, and AppDescRecord::copyFrom then
    // takes conciseType from type, so the two steps depend on each other.
    type = app->conciseType;
    precision = source->precision;
    scale = source->scale;
  } else if (ird != nullptr) {
    type = source->type;
    precision = source->precision;
    // A timestamp column described with a negative scale has no fraction digits.
    scale = source->type == SQL_TYPE_TIMESTAMP && source->scale < 0 ? 0 : source->scale;
  } else if (ipd != nullptr) {
    type = source->type;
    // An IPD source hands over its parameter precision and scale instead of its plain ones;
    // BaseIPDRecord::copyFrom later puts these values into paramPrecision and paramScale of the
    // target.
    precision = ipd->paramPrecision;
    scale = ipd->paramScale;
  } else {
    type = source->type;
    precision = source->precision;
    scale = source->scale;
  }
  // The name comes last because it is the one step here that can fail; on a result of 1 every
  // other field has already been taken over.
  return copyString(name, source->name);
}

SQLINTEGER BaseDescRecord::getNumPrecRadix() const {
  switch (type) {
    case SQL_BIT:
    case SQL_TINYINT:
    case SQL_BIGINT:
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_INTEGER:
    case SQL_SMALLINT: return 10;
    // Radix 2 says that the precision of an approximate type counts bits, where the exact types
    // above count decimal digits.
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE: return 2;
    default: return 0;
  }
}

// Counts the characters of the longest text form of a value. For intervals p is the leading
// field's precision and s the number of fraction digits; a fraction costs its digits plus one for
// the point.
SQLLEN BaseDescRecord::getDisplaySize() const {
  const bool isUnsigned = (attrFlags & FlagUnsigned) != 0;
  const SQLLEN p = intervalPrecision;
  const SQLLEN s = scale;
  const SQLLEN len = static_cast<SQLLEN>(length);
  switch (type) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
    case SQL_GUID: return len;
    case SQL_BIT: return 1;
    // The signed form needs one place more for the minus sign: "-128" takes 4, "255" takes 3.
    case SQL_TINYINT: return isUnsigned ? 3 : 4;
    case SQL_SMALLINT: return isUnsigned ? 5 : 6;
    case SQL_INTEGER: return isUnsigned ? 10 : 11;
    // Both forms need 20: a sign with 19 digits when signed, 20 digits when unsigned.
    case SQL_BIGINT: return 20;
    case SQL_BINARY:
    case SQL_VARBINARY:
    // Each byte shows as two hex digits. From 2^30 bytes on, the doubled value would pass
    // 2147483647, so the answer stays at that limit.
    case SQL_LONGVARBINARY: return length >= 1073741824u ? 2147483647 : 2 * len;
    case SQL_NUMERIC:
    case SQL_DECIMAL: {
      // Starts with the digits, then adds one for the sign, one for the decimal point, and the
      // trailing zeros of a negative scale. Signed with precision 10 and scale 2 gives 10 + 1 + 1
      // = 12; signed with precision 5 and scale -3 gives 5 + 1 + 3 = 9.
      SQLLEN size = precision;
      if ((attrFlags & (FlagUnsigned | FlagNoSignPosition)) == 0) size += 1;
      if (s > 0) size += 1;
      if (s < 0) size -= s;
      return size;
    }
    case SQL_REAL: return 13;
    case SQL_FLOAT:
    case SQL_DOUBLE: return 22;
    case SQL_TYPE_DATE:
    case SQL_DATE: return 10;
    case SQL_TYPE_TIME:
    case SQL_TIME: return s > 0 ? 9 + s : 8;
    case SQL_TYPE_TIMESTAMP:
    // "yyyy-mm-dd hh:mm:ss" is 19 characters; a scale of 3 adds the point and three digits, which
    // makes 23.
    case SQL_TIMESTAMP: return s > 0 ? 20 + s : 19;
    case SQL_INTERVAL_YEAR:
    case SQL_INTERVAL_MONTH:
    case SQL_INTERVAL_DAY:
    case SQL_INTERVAL_HOUR:
    case SQL_INTERVAL_MINUTE: return p;
    case SQL_INTERVAL_SECOND: return s >= 1 ? p + s + 1 : p;
    case SQL_INTERVAL_YEAR_TO_MONTH:
    case SQL_INTERVAL_DAY_TO_HOUR:
    case SQL_INTERVAL_HOUR_TO_MINUTE: return p + 3;
    case SQL_INTERVAL_DAY_TO_MINUTE: return p + 6;
    // The day field is followed by " hh:mm:ss", 9 characters, and by the fraction if there is one:
    // p = 2 and s = 6 give 2 + 6 + 10 = 18.
    case SQL_INTERVAL_DAY_TO_SECOND: return s >= 1 ? p + s + 10 : p + 9;
    case SQL_INTERVAL_HOUR_TO_SECOND: return s > 0 ? p + s + 7 : p + 6;
    case SQL_INTERVAL_MINUTE_TO_SECOND: return s >= 1 ? p + s + 4 : p + 3;
    default: return 0;
  }
}

// Types with a text form of their own answer their display size; binary types and records without
// a type answer the stored length; numeric types other than SQL_BIT answer 0.
SQLULEN BaseDescRecord::getReportedLength() const {
  if (isCharacterType(type) || type == SQL_GUID || type == SQL_BIT || (type >= SQL_TYPE_DATE && type <= SQL_TYPE_TIMESTAMP) ||
      (type >= SQL_INTERVAL_YEAR && type <= SQL_INTERVAL_MINUTE_TO_SECOND))
    return static_cast<SQLULEN>(getDisplaySize());
  if (isBinaryType(type) || type == 0) return length;
  return 0;
}

/* ---- AppDescRecord ---- */

AppDescRecord::AppDescRecord(BaseDescriptor* owner) : BaseDescRecord(owner) {
  // SQL_C_DEFAULT is not 0, so hasType() is already true for a new application record. The
  // interval precision of 2 is the ODBC default for the leading field.
  type = SQL_C_DEFAULT;
  intervalPrecision = 2;
}

int AppDescRecord::copyFrom(const BaseDescRecord* source) {
  const int rc = BaseDescRecord::copyFrom(source);
  conciseType = type;
  // Attributes that describe a column or parameter mean nothing in an application record. From
  // another application record only FlagApplicationOnly survives the mask: 0x41 becomes 0x40.
  attrFlags = dynamic_cast<const BaseImplRecord*>(source) != nullptr ? 0 : (source->attrFlags & FlagApplicationOnly);
  return rc;
}

// Pair each call with one removeBindOffset that gets the same bindType and row. Column-wise with
// octetLength 20, row 3 and offset 100, the data pointer moves 3 * 20 + 100 = 160 bytes and the
// other two 3 * 8 + 100 = 124. With a row size of 64 all three move 3 * 64 + 100 = 292.
void AppDescRecord::applyBindOffset(SQLINTEGER bindType, SQLULEN row) {
  const auto* app = dynamic_cast<const BaseAppDescriptor*>(owner);
  const SQLLEN offset = app != nullptr && app->bindOffsetPtr != nullptr ? *app->bindOffsetPtr : 0;
  // The offset is read from application memory once and remembered, because the application may
  // have changed it by the time removeBindOffset runs.
  bindOffsetInEffect = offset;
  if (row == 0 && offset == 0) {
    displacementInEffect = 0;
    return;
  }
  const SQLLEN r = static_cast<SQLLEN>(row);
  SQLLEN dataStep;
  SQLLEN elementStep;
  if (bindType != SQL_BIND_BY_COLUMN) {
    // Multiplied and added as unsigned values, so an extreme row or offset wraps instead of
    // overflowing a signed type; the wrapped step is undone exactly by the same arithmetic.
    dataStep = static_cast<SQLLEN>(static_cast<SQLULEN>(bindType) * row + static_cast<SQLULEN>(offset));
    elementStep = dataStep;
  } else {
    dataStep = static_cast<SQLLEN>(static_cast<SQLULEN>(octetLength) * row + static_cast<SQLULEN>(offset));
    elementStep = static_cast<SQLLEN>(sizeof(SQLLEN) * static_cast<SQLULEN>(r) + static_cast<SQLULEN>(offset));
  }
  // Kept so that removeBindOffset takes back this very step even if octetLength has changed in
  // between.
  displacementInEffect = dataStep;
  dataPtr = movedBy(static_cast<char*>(dataPtr), dataStep);
  if (indicatorPtr != nullptr) indicatorPtr = movedBy(indicatorPtr, elementStep);
  if (octetLengthPtr != nullptr) octetLengthPtr = movedBy(octetLengthPtr, elementStep);
}

// Reads neither the offset pointer nor octetLength again, only what applyBindOffset recorded. The
// recorded values are not cleared here, so a second call would move the pointers back twice.
void AppDescRecord::removeBindOffset(SQLINTEGER bindType, SQLULEN row) {
  const SQLLEN offset = bindOffsetInEffect;
  if (row == 0 && offset == 0) return;
  const SQLLEN dataStep = displacementInEffect;
  const SQLLEN elementStep =
      bindType != SQL_BIND_BY_COLUMN ? dataStep : static_cast<SQLLEN>(sizeof(SQLLEN) * row + static_cast<SQLULEN>(offset));
  dataPtr = movedBackBy(static_cast<char*>(dataPtr), dataStep);
  if (indicatorPtr != nullptr) indicatorPtr = movedBackBy(indicatorPtr, elementStep);
  if (octetLengthPtr != nullptr) octetLengthPtr = movedBackBy(octetLengthPtr, elementStep);
}

// There is one set of saved pointers, so a second save overwrites the first. A save made after
// applyBindOffset holds displaced pointers: call restorePointers before removeBindOffset, or the
// displacement comes back.
void AppDescRecord::saveAndShiftPointers(SQLLEN n) {
  savedDataPtr = dataPtr;
  savedIndicatorPtr = indicatorPtr;
  savedOctetLengthPtr = octetLengthPtr;
  dataPtr = movedBy(static_cast<char*>(dataPtr), n);
  if (indicatorPtr != nullptr) indicatorPtr = movedBy(indicatorPtr, n);
  if (octetLengthPtr != nullptr) octetLengthPtr = movedBy(octetLengthPtr, n);
}

// Later rows can be reached with plain advanceRow calls; a single restorePointers then returns to
// the row where the save was made.
void AppDescRecord::saveAndAdvanceRow(SQLLEN rowSize) {
  savedDataPtr = dataPtr;
  savedIndicatorPtr = indicatorPtr;
  savedOctetLengthPtr = octetLengthPtr;
  advanceRow(rowSize);
}

void AppDescRecord::advanceRow(SQLLEN rowSize) {
  // With rowSize 0 and octetLength 20 the data pointer moves 20 bytes and the length pointers 8,
  // one SQLLEN; with rowSize 64 all three move 64.
  const SQLLEN dataStep = rowSize != 0 ? rowSize : octetLength;
  const SQLLEN elementStep = rowSize != 0 ? rowSize : static_cast<SQLLEN>(sizeof(SQLLEN));
  dataPtr = movedBy(static_cast<char*>(dataPtr), dataStep);
  if (indicatorPtr != nullptr) indicatorPtr = movedBy(indicatorPtr, elementStep);
  if (octetLengthPtr != nullptr) octetLengthPtr = movedBy(octetLengthPtr, elementStep);
}

void AppDescRecord::restorePointers() {
  dataPtr = savedDataPtr;
  indicatorPtr = savedIndicatorPtr;
  octetLengthPtr = savedOctetLengthPtr;
}

/* ---- BaseImplRecord ---- */

BaseImplRecord::~BaseImplRecord() {
  freePutData();
  releaseTypeInfo();
}

// Resets the length and the cut mark along with the buffer, so a null put earlier (length -1) is
// forgotten too and the next value starts fresh.
void BaseImplRecord::freePutData() {
  ramFree(putDataBuffer);
  putDataBuffer = nullptr;
  putDataCapacity = 0;
  putDataLength = 0;
  putDataCut = 0;
}

void BaseImplRecord::releaseTypeInfo() {
  // Only a private copy is freed; a shared block belongs to the connection's type table and other
  // records may still point to it.
  if (typeInfoOwned) typeInfoFree(typeInfo);
  typeInfo = nullptr;
  typeInfoOwned = 0;
}

void BaseImplRecord::shareTypeInfo(TypeInfoBlock* block) {
  // Releasing first also clears typeInfoOwned, which marks the new block as shared. The block must
  // not be this record's own private copy, which is freed here.
  releaseTypeInfo();
  typeInfo = block;
}

int BaseImplRecord::copyFrom(const BaseDescRecord* source) {
  const int rc = BaseDescRecord::copyFrom(source);
  // Put data and type information go before the source is looked at, so source must be a different
  // record. A failed name copy does not stop the rest; its result is kept in rc and returned at
  // the end.
  freePutData();
  releaseTypeInfo();
  const auto* impl = dynamic_cast<const BaseImplRecord*>(source);
  if (impl == nullptr) {
    attrFlags = 0;
    return rc;
  }
  driverWord = impl->driverWord;
  attrFlags = impl->attrFlags;
  // A shared block lives in its connection's type table and goes with that connection: a
  // record of another connection's descriptor takes a copy of its own.
  const BaseConnection* sourceConnection = impl->owner != nullptr ? impl->owner->connection : nullptr;
  const BaseConnection* ownConnection = owner != nullptr ? owner->connection : nullptr;
  // An owned block is copied as well, since two records pointing to it would both free it.
  if (impl->typeInfo != nullptr && (impl->typeInfoOwned || sourceConnection != ownConnection)) {
    TypeInfoBlock* copy = typeInfoCopy(impl->typeInfo);
    // typeInfo is null and not owned at this point, so the record stays consistent, merely without
    // type information.
    if (copy == nullptr) return 1;
    typeInfo = copy;
    typeInfoOwned = 1;
  } else {
    typeInfo = impl->typeInfo;
  }
  return rc;
}

int BaseImplRecord::getTypeName(BaseConnection* connection, RtStringW& out) const {
  out.clear();
  if (typeInfo == nullptr) return 0;
  if (typeInfo->localTypeNameId != 0 && connection != nullptr) {
    char16_t buffer[513];
    const uint32_t n = connection->loadDriverString(typeInfo->localTypeNameId, buffer);
    // The count is held to 512 so that assign stays within the buffer whatever length was
    // returned.
    return out.assign(buffer, n > 512 ? 512 : n);
  }
  return out.assignZ(typeInfo->typeName);
}

int BaseImplRecord::setTypeName(const char16_t* text, uint32_t count) {
  // The new text is copied before anything is freed: a failure leaves the record as it was, and
  // text may even point into the old type name. A null text becomes an empty name.
  char16_t* copy = ramDupW(text != nullptr ? text : u"", text != nullptr ? count : 0);
  if (copy == nullptr) return 1;
  // The first change of a shared block replaces it with a private copy, so other records using the
  // table's block do not see the new name. The shared pointer is simply overwritten, not freed.
  if (!typeInfoOwned) {
    TypeInfoBlock* block = typeInfoCopy(typeInfo);
    if (block == nullptr) {
      ramFree(copy);
      return 1;
    }
    typeInfo = block;
    typeInfoOwned = 1;
  }
  ramFree(typeInfo->typeName);
  typeInfo->typeName = copy;
  return 0;
}

/* ---- BaseIRDRecord ---- */

int BaseIRDRecord::copyFrom(const BaseDescRecord* source) {
  int rc = BaseImplRecord::copyFrom(source);
  const auto* ird = dynamic_cast<const BaseIRDRecord*>(source);
  if (ird == nullptr) return rc;
  // The plain fields are taken over even if the base copy failed; the strings below stop at the
  // first failure and the remaining ones keep their old text. The column sink is not copied, as it
  // holds data of the source's current row.
  keyColumn = ird->keyColumn;
  attrFlags = ird->attrFlags;
  searchable = ird->searchable;
  updatable = ird->updatable;
  if (rc == 0) rc = copyString(baseColumnName, ird->baseColumnName);
  if (rc == 0) rc = copyString(catalogName, ird->catalogName);
  if (rc == 0) rc = copyString(label, ird->label);
  if (rc == 0) rc = copyString(schemaName, ird->schemaName);
  if (rc == 0) rc = copyString(tableName, ird->tableName);
  return rc;
}

// With no statement to return it to, a sink still held here is deleted; one released earlier left
// columnSink null, and then nothing happens.
BaseIRDRecord::~BaseIRDRecord() { releaseColumnSink(nullptr); }

void BaseIRDRecord::releaseColumnSink(BaseStatement* statement) {
  RtDataSink* sink = columnSink;
  if (sink == nullptr) return;
  // Cleared before the sink is passed on, so a repeated call, the destructor's included, finds
  // nothing to release.
  columnSink = nullptr;
  sink->inUse = 0;
  // The running transfer gives this sink back itself; releasing it here too would return it twice.
  if (statement != nullptr && statement->dataTransfer != nullptr && statement->dataTransfer->sink == sink) return;
  if (statement != nullptr) statement->releaseDataSinkOfKind(sink, sink->kind);
  else delete sink;
}

// The result points into this record, so it holds only as long as the record lives and its names
// are not changed.
const RtStringW* BaseIRDRecord::getBaseColumnName() const {
  if (baseColumnName.length != 0) return &baseColumnName;
  if (name.length != 0) return &name;
  return nullptr;
}

/* ---- BaseIPDRecord ---- */

BaseIPDRecord::BaseIPDRecord(BaseDescriptor* owner, int16_t number) : BaseImplRecord(owner), recordNumber(number) {}

int BaseIPDRecord::copyFrom(const BaseDescRecord* source) {
  const int rc = BaseImplRecord::copyFrom(source);
  // The base copy has already chosen the right values for the kind of source, so these two follow
  // precision and scale for every kind.
  paramPrecision = precision;
  paramScale = scale;
  const auto* ipd = dynamic_cast<const BaseIPDRecord*>(source);
  if (ipd != nullptr) {
    // The source's effective type becomes the saved one, while the effective type itself starts
    // again from the declared paramType.
    savedEffectiveType = ipd->effectiveParamType;
    savedType = ipd->savedType;
    savedPrecision = ipd->savedPrecision;
    savedScale = ipd->savedScale;
    // The number comes along, and applicationValue uses it as index: the getters then look at the
    // APD record with the source's number.
    recordNumber = ipd->recordNumber;
    bindingChecked = ipd->bindingChecked;
    takenAsInput = ipd->takenAsInput;
    effectiveParamType = ipd->paramType;
    paramType = ipd->paramType;
  } else {
    // Records of the other kinds carry no parameter direction, so the parameter becomes an input
    // one, as in a new record.
    effectiveParamType = SQL_PARAM_INPUT;
    paramType = SQL_PARAM_INPUT;
  }
  return rc;
}

BaseIPDRecord::ApplicationValue BaseIPDRecord::applicationValue() const {
  ApplicationValue v;
  const auto* impl = dynamic_cast<const BaseImplDescriptor*>(owner);
  // A negative number means there is no matching APD record; 0, the bookmark, is allowed. Each
  // early return gives the defaults of ApplicationValue.
  if (impl == nullptr || impl->statement == nullptr || recordNumber < 0) return v;
  BaseDescriptor* apd = impl->statement->currentApd;
  if (apd == nullptr) return v;
  // The APD may be an explicit descriptor that other statements change on other threads.
  RtCritSecGuard guard(apd->recordLock);
  const auto* app = dynamic_cast<const AppDescRecord*>(apd->recordAt(recordNumber));
  if (app == nullptr) return v;
  // The fields are copied out while the lock is held, so they belong together. Each getter below
  // takes its own snapshot, so two getters called in turn can see different bindings if another
  // thread changes the APD between them.
  v.cType = app->conciseType;
  v.data = app->dataPtr;
  v.indicator = app->indicatorPtr;
  v.octetLengthPtr = app->octetLengthPtr;
  v.octetLength = app->octetLength;
  return v;
}

int16_t BaseIPDRecord::getCType() const {
  int16_t cType = applicationValue().cType;
  // Reached both when the application bound SQL_C_DEFAULT and when no APD record was found. The
  // default then depends on this record's SQL type and on whether the application is an ANSI one.
  if (cType == SQL_C_DEFAULT) {
    const auto* impl = dynamic_cast<const BaseImplDescriptor*>(owner);
    const BaseConnection* connection = impl != nullptr ? impl->connection : nullptr;
    const bool narrow = connection != nullptr && (connection->flagsA & BaseConnection::AnsiApplication) != 0;
    cType = defaultCTypeForSqlType(type, narrow ? 1 : 0);
  }
  return cType;
}

SQLPOINTER BaseIPDRecord::getDataPtr() const { return applicationValue().data; }

SQLLEN* BaseIPDRecord::getIndicatorPtr() const { return applicationValue().indicator; }

SQLLEN* BaseIPDRecord::getOctetLengthPtr() const { return applicationValue().octetLengthPtr; }

SQLLEN BaseIPDRecord::getBufferLength() const { return applicationValue().octetLength; }

/* ---- BaseCofCRecord ---- */

BaseCofCRecord::~BaseCofCRecord() { ramFree(keyValue); }

int BaseCofCRecord::copyFrom(const BaseDescRecord* source) {
  int rc = BaseIPDRecord::copyFrom(source);
  const auto* cofc = dynamic_cast<const BaseCofCRecord*>(source);
  if (cofc == nullptr) return rc;
  // The base copy took precision and scale from the source's parameter fields and reset the
  // effective type to paramType; these lines put the source's own values back.
  precision = cofc->precision;
  scale = cofc->scale;
  effectiveParamType = cofc->effectiveParamType;
  keyCType = cofc->keyCType;
  productWord16 = cofc->productWord16;
  productWord32 = cofc->productWord32;
  keyFlag1 = cofc->keyFlag1;
  keyFlag2 = cofc->keyFlag2;
  // The buffer and its size and length change together: a failed allocation leaves no size
  // that promises bytes which are not there.
  ramFree(keyValue);
  keyValue = nullptr;
  keyValueSize = 0;
  keyValueLength = 0;
  if (cofc->keyValueSize > 0) {
    void* buffer = ramAllocZeroed(static_cast<size_t>(cofc->keyValueSize));
    if (buffer == nullptr) return 1;
    // Only the count of bytes to copy is brought into 0..keyValueSize. With size 8 and length -1
    // nothing is copied and the new buffer stays zero-filled, while keyValueLength still receives
    // -1 below.
    SQLLEN n = cofc->keyValueLength;
    if (n < 0) n = 0;
    if (n > cofc->keyValueSize) n = cofc->keyValueSize;
    if (n > 0 && cofc->keyValue != nullptr) std::memcpy(buffer, cofc->keyValue, static_cast<size_t>(n));
    keyValue = buffer;
    keyValueSize = cofc->keyValueSize;
  }
  keyValueLength = cofc->keyValueLength;
  return rc;
}
