// stmtopts: the statement options block, the map from ODBC statement attribute numbers to its
// words and to the fields of the statement's current descriptors.
#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "framework/baseconn.h"
#include "framework/basedsc.h"
#include "framework/basestmt.h"
#include "hxutilw/rtcritsec.h"

namespace {

// Turns the masked bit into exactly 0 or 1, whatever its position in the word.
SQLULEN flagValue(SQLULEN flags, SQLULEN bit) { return (flags & bit) != 0 ? 1 : 0; }

// Only 1 sets the bit; any other number clears it, so a stored 2 reads back through flagValue as
// 0.
void setFlag(SQLULEN& flags, SQLULEN bit, SQLULEN value) {
  if (value == 1) flags |= bit;
  else flags &= ~bit;
}

template <typename T>
SQLULEN asWord(T* pointer) {
  // Goes through uintptr_t, which can hold a pointer, so that asPointer gets the same address
  // back.
  return static_cast<SQLULEN>(reinterpret_cast<uintptr_t>(pointer));
}

// The inverse of asWord; a value of 0 gives a null pointer, which is how an application takes a
// registered pointer away.
template <typename T>
T* asPointer(SQLULEN value) {
  return reinterpret_cast<T*>(static_cast<uintptr_t>(value));
}

// The statement's current ARD or APD with its record lock held, or null.  An explicit one may
// be freed on another thread: it is found under the connection lock and locked before that is
// left; the freeing thread puts the implicit one back under the connection lock and then waits
// for the record lock.
BaseAppDescriptor* lockApplicationDescriptor(BaseStatement* statement, BaseDescriptor* BaseStatement::*slot) {
  BaseDescriptor* descriptor = nullptr;
  if (statement->connection != nullptr) {
    // Covers both reading the slot and entering the record lock. The order is connection lock
    // first, record lock second; code that already holds a record lock must not ask for the
    // connection lock, or two threads can block each other.
    RtCritSecGuard guard(statement->connection->connectionLock);
    descriptor = statement->*slot;
    if (descriptor != nullptr) descriptor->recordLock.enter();
  } else {
    // Without a connection there is no outer lock to take, so only the record lock is entered.
    descriptor = statement->*slot;
    if (descriptor != nullptr) descriptor->recordLock.enter();
  }
  auto* app = dynamic_cast<BaseAppDescriptor*>(descriptor);
  // The caller gets null here and will not leave the lock, so it has to be released before
  // returning.
  if (app == nullptr && descriptor != nullptr) descriptor->recordLock.leave();
  return app;
}

// Casts before locking, so a null or a descriptor of another kind returns null with nothing
// locked. On success the caller holds the record lock and must leave it.
BaseImplDescriptor* lockImplementationDescriptor(BaseDescriptor* descriptor) {
  auto* impl = dynamic_cast<BaseImplDescriptor*>(descriptor);
  if (impl != nullptr) impl->recordLock.enter();
  return impl;
}

// Leaves a record lock on each way out of a scope. It does not enter the lock itself, so it must
// be given a descriptor that is already locked, and a copy of it would leave the lock twice.
struct LockLeaver {
  BaseDescriptor* descriptor;
  ~LockLeaver() {
    if (descriptor != nullptr) descriptor->recordLock.leave();
  }
};

// The four field tests share no attribute, so each attribute leads to exactly one descriptor. The
// row status and rows fetched pointers belong to the IRD instead.
bool isArdField(SQLINTEGER attribute) {
  return attribute == SQL_ATTR_ROW_BIND_TYPE || attribute == SQL_ATTR_ROW_BIND_OFFSET_PTR ||
         attribute == SQL_ATTR_ROW_OPERATION_PTR || attribute == SQL_ATTR_ROW_ARRAY_SIZE;
}

bool isApdField(SQLINTEGER attribute) {
  return attribute == SQL_ATTR_PARAM_BIND_OFFSET_PTR || attribute == SQL_ATTR_PARAM_BIND_TYPE ||
         attribute == SQL_ATTR_PARAM_OPERATION_PTR || attribute == SQL_ATTR_PARAMSET_SIZE;
}

bool isIrdField(SQLINTEGER attribute) {
  return attribute == SQL_ATTR_ROW_STATUS_PTR || attribute == SQL_ATTR_ROWS_FETCHED_PTR;
}

// descriptorField does not call this: it takes whatever the other three tests turn down to the
// IPD, so callers screen attributes with isDescriptorField first.
bool isIpdField(SQLINTEGER attribute) {
  return attribute == SQL_ATTR_PARAM_STATUS_PTR || attribute == SQL_ATTR_PARAMS_PROCESSED_PTR;
}

// One application descriptor field; read when out is given, else written from value.
void appField(BaseAppDescriptor* d, SQLINTEGER attribute, SQLULEN* out, SQLULEN value) {
  // Row and parameter attributes share a case because both descriptors are of one class;
  // descriptorField has already picked which of them d is.
  switch (attribute) {
    case SQL_ATTR_ROW_BIND_TYPE:
    case SQL_ATTR_PARAM_BIND_TYPE:
      // The step through the unsigned 32-bit type prevents sign extension: a stored 0x80000000
      // reads back as that number, not as 0xFFFFFFFF80000000 where SQLULEN is 64 bits wide.
      if (out != nullptr) *out = static_cast<SQLULEN>(static_cast<SQLUINTEGER>(d->bindType));
      else d->bindType = static_cast<SQLINTEGER>(value);
      break;
    case SQL_ATTR_ROW_BIND_OFFSET_PTR:
    case SQL_ATTR_PARAM_BIND_OFFSET_PTR:
      if (out != nullptr) *out = asWord(d->bindOffsetPtr);
      else d->bindOffsetPtr = asPointer<SQLLEN>(value);
      break;
    case SQL_ATTR_ROW_OPERATION_PTR:
    case SQL_ATTR_PARAM_OPERATION_PTR:
      // The operation array is the application's input: never the internal status array.
      if (out != nullptr) *out = asWord(d->getArrayStatusPtr(nullptr));
      else d->arrayStatusPtr = asPointer<SQLUSMALLINT>(value);
      break;
    case SQL_ATTR_ROW_ARRAY_SIZE:
    case SQL_ATTR_PARAMSET_SIZE:
      // Stored as given, 0 included; no range check happens at this level.
      if (out != nullptr) *out = d->arraySize;
      else d->arraySize = value;
      break;
    default: break;
  }
}

// The counterpart of appField for the IRD and IPD, with the same rule that a given out means read.
// The record lock must be held.
void implField(BaseImplDescriptor* d, SQLINTEGER attribute, SQLULEN* out, SQLULEN value, BaseStatement* statement) {
  switch (attribute) {
    case SQL_ATTR_ROW_STATUS_PTR:
    case SQL_ATTR_PARAM_STATUS_PTR:
      // Reading asks getArrayStatusPtr with the statement, while appField passes null; writing
      // sets the field directly.
      if (out != nullptr) *out = asWord(d->getArrayStatusPtr(statement));
      else d->arrayStatusPtr = asPointer<SQLUSMALLINT>(value);
      break;
    case SQL_ATTR_ROWS_FETCHED_PTR:
    case SQL_ATTR_PARAMS_PROCESSED_PTR:
      if (out != nullptr) *out = asWord(d->rowsProcessedPtr);
      else d->rowsProcessedPtr = asPointer<SQLULEN>(value);
      break;
    default: break;
  }
}

// Reads (out given) or writes one descriptor field of the statement; false when the statement
// has no such descriptor.
bool descriptorField(BaseStatement* statement, SQLINTEGER attribute, SQLULEN* out, SQLULEN value) {
  if (isArdField(attribute) || isApdField(attribute)) {
    BaseAppDescriptor* d = lockApplicationDescriptor(
        statement, isArdField(attribute) ? &BaseStatement::currentArd : &BaseStatement::currentApd);
    // Null means no lock is held, so returning before LockLeaver exists is correct.
    if (d == nullptr) return false;
    // Declared before the field access so that the lock lasts through the read or write and, for
    // the ARD, through setting the operation flag.
    LockLeaver leave{d};
    appField(d, attribute, out, value);
    // A changed row binding is checked again by the next fetch.
    if (out == nullptr && isArdField(attribute)) statement->operationFlags |= BaseStatement::OpCheckArdBindings;
    return true;
  }
  // Both implementation descriptors are read straight from the statement, without the connection
  // lock that the application descriptors need.
  BaseImplDescriptor* d = lockImplementationDescriptor(isIrdField(attribute) ? statement->ird : statement->ipd);
  if (d == nullptr) return false;
  LockLeaver leave{d};
  implField(d, attribute, out, value, statement);
  return true;
}

}  // namespace

// True means that getOption can answer without a statement. It does not promise that setOption
// takes the attribute: cursor scrollable, keyset size and simulate cursor are listed here, but
// setOption answers 1 for them.
bool StatementOptions::holds(SQLINTEGER attribute) {
  switch (attribute) {
    case SQL_ATTR_CURSOR_SCROLLABLE:
    case SQL_ATTR_QUERY_TIMEOUT:
    case SQL_ATTR_MAX_ROWS:
    case SQL_ATTR_NOSCAN:
    case SQL_ATTR_MAX_LENGTH:
    case SQL_ATTR_ASYNC_ENABLE:
    case SQL_ATTR_CURSOR_TYPE:
    case SQL_ATTR_CONCURRENCY:
    case SQL_ATTR_KEYSET_SIZE:
    case SQL_ROWSET_SIZE:
    case SQL_ATTR_SIMULATE_CURSOR:
    case SQL_ATTR_RETRIEVE_DATA:
    case SQL_ATTR_USE_BOOKMARKS:
    case SQL_ATTR_FETCH_BOOKMARK_PTR:
    case SQL_ATTR_METADATA_ID: return true;
    default: return false;
  }
}

// The last test relies on the four descriptor handle attributes being consecutive, 10010 to 10013.
// They count as descriptor fields although descriptorField has no case for them.
bool StatementOptions::isDescriptorField(SQLINTEGER attribute) {
  return isArdField(attribute) || isApdField(attribute) || isIrdField(attribute) || isIpdField(attribute) ||
         (attribute >= SQL_ATTR_APP_ROW_DESC && attribute <= SQL_ATTR_IMP_PARAM_DESC);
}

// Answers from the block's own words first and turns to the statement only for the rest. An
// unknown attribute gives 0, the same as a real 0, so a caller that needs the difference asks
// holds or isDescriptorField.
SQLULEN StatementOptions::getOption(SQLINTEGER attribute, BaseStatement* statement) const {
  switch (attribute) {
    // Derived from the cursor type on each call and not stored, so the two cannot disagree.
    case SQL_ATTR_CURSOR_SCROLLABLE: return cursorType != SQL_CURSOR_FORWARD_ONLY ? SQL_SCROLLABLE : SQL_NONSCROLLABLE;
    case SQL_ATTR_QUERY_TIMEOUT: return queryTimeout;
    case SQL_ATTR_MAX_ROWS: return maxRows;
    case SQL_ATTR_NOSCAN: return flagValue(flags, FlagNoScan);
    case SQL_ATTR_MAX_LENGTH: return maxLength;
    case SQL_ATTR_ASYNC_ENABLE: return flagValue(flags, FlagAsyncEnable);
    case SQL_ATTR_CURSOR_TYPE: return cursorType;
    case SQL_ATTR_CONCURRENCY: return concurrency;
    case SQL_ATTR_KEYSET_SIZE: return keysetSize;
    case SQL_ROWSET_SIZE: return rowsetSize;
    // Constant, matching negotiate, which replaces any other request with 0.
    case SQL_ATTR_SIMULATE_CURSOR: return 0;
    case SQL_ATTR_RETRIEVE_DATA: return flagValue(flags, FlagRetrieveData);
    case SQL_ATTR_USE_BOOKMARKS: return useBookmarks;
    case SQL_ATTR_FETCH_BOOKMARK_PTR: return fetchBookmarkPtr;
    case SQL_ATTR_METADATA_ID: return flagValue(flags, FlagMetadataId);
    default: break;
  }
  // A block without a statement, such as a connection's defaults, has no descriptors to ask.
  if (statement == nullptr) return 0;
  switch (attribute) {
    // The handles are answered here, before descriptorField, which would send them to the IPD and
    // find no matching case.
    case SQL_ATTR_APP_ROW_DESC: return asWord(statement->applicationRowDescriptor());
    case SQL_ATTR_APP_PARAM_DESC: return asWord(statement->applicationParamDescriptor());
    case SQL_ATTR_IMP_ROW_DESC: return asWord(statement->ird);
    case SQL_ATTR_IMP_PARAM_DESC: return asWord(statement->ipd);
    default: break;
  }
  // Stays 0 when the statement lacks the descriptor, since the false from descriptorField is not
  // passed on.
  SQLULEN value = 0;
  if (isDescriptorField(attribute)) descriptorField(statement, attribute, &value, 0);
  return value;
}

// Stores the value without checking or adjusting it, so any negotiation has to come first. Returns
// 0 when stored and 1 when the attribute is not taken here; no diagnostic is posted for the 1, and
// the length argument is unused.
int StatementOptions::setOption(SQLINTEGER attribute, SQLULEN value, SQLINTEGER, BaseStatement* statement) {
  switch (attribute) {
    case SQL_ATTR_QUERY_TIMEOUT: queryTimeout = value; return 0;
    case SQL_ATTR_MAX_ROWS: maxRows = value; return 0;
    case SQL_ATTR_NOSCAN: setFlag(flags, FlagNoScan, value); return 0;
    case SQL_ATTR_MAX_LENGTH: maxLength = value; return 0;
    case SQL_ATTR_ASYNC_ENABLE: setFlag(flags, FlagAsyncEnable, value); return 0;
    case SQL_ATTR_CURSOR_TYPE: cursorType = value; return 0;
    case SQL_ATTR_CONCURRENCY: concurrency = value; return 0;
    // Separate from SQL_ATTR_ROW_ARRAY_SIZE, which goes to the ARD's arraySize: setting one leaves
    // the other as it was.
    case SQL_ROWSET_SIZE: rowsetSize = value; return 0;
    case SQL_ATTR_RETRIEVE_DATA: setFlag(flags, FlagRetrieveData, value); return 0;
    case SQL_ATTR_USE_BOOKMARKS: useBookmarks = value; return 0;
    case SQL_ATTR_FETCH_BOOKMARK_PTR: fetchBookmarkPtr = value; return 0;
    case SQL_ATTR_METADATA_ID: setFlag(flags, FlagMetadataId, value); return 0;
    default: break;
  }
  // The descriptor handles are put in place by the statement (they need checks and the
  // connection lock); the other descriptor fields go to the current descriptors.
  if (statement == nullptr || attribute < SQL_ATTR_ROW_BIND_TYPE || attribute > SQL_ATTR_ROW_ARRAY_SIZE ||
      !isDescriptorField(attribute))
    return 1;
  // The null out selects writing. The range test above has already turned away the handles, since
  // 10010 lies beyond SQL_ATTR_ROW_ARRAY_SIZE, which is 27.
  return descriptorField(statement, attribute, nullptr, value) ? 0 : 1;
}
