// stmtattr: SQLSetStmtAttr, SQLGetStmtAttr and SQLSetScrollOptions with the framework's cores (a
// driver overrides a core to forward some attributes to its server and then calls these), and
// the statement's view of its current row.
#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <cstring>

#include "framework/apiguard.h"
#include "framework/baseconn.h"
#include "framework/basedsc.h"
#include "framework/basestmt.h"
#include "framework/fwmsg.h"
#include "hxutilw/rtcritsec.h"
#include "hxutilw/ucnvconv.h"
#include "ram/ramalloc.h"

namespace {

// Driver attributes this layer answers itself.
constexpr SQLINTEGER kAttrResultRowCount = 1047;
constexpr SQLINTEGER kAttrPersistXml = 1053;
constexpr SQLINTEGER kAttrPersistXmlFormat = 1054;

// Capability bit of a cursor type: the framework emulates bookmarks as absolute row numbers.
constexpr uint32_t kEmulatedBookmarks = 0x400000;

constexpr uint16_t kStateHY017 = 74;
constexpr uint16_t kStateHY109 = 99;

constexpr SQLULEN kAllOnes = ~static_cast<SQLULEN>(0);

int post(uint16_t state) {
  raiseState(state);
  return 1;
}

SQLULEN asWord(SQLPOINTER value) { return static_cast<SQLULEN>(reinterpret_cast<uintptr_t>(value)); }
SQLPOINTER asPointer(SQLULEN value) { return reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(value)); }

// Every attribute value goes out pointer-sized: the application's buffer is an SQLULEN, SQLLEN
// or pointer.  memcpy: the buffer need not be aligned.
void putWord(SQLPOINTER out, SQLULEN value) {
  if (out != nullptr) std::memcpy(out, &value, sizeof value);
}

// The connection's explicit descriptor whose handle this is, or null; the handle is compared,
// never read (the caller holds the connection lock).
BaseDescriptor* findExplicitDescriptor(const RtList& descriptors, const void* handle) {
  RtListNode* n = descriptors.tail != nullptr ? descriptors.tail->next : nullptr;
  for (uint32_t i = 0; n != nullptr && i < descriptors.count; ++i, n = n->next) {
    auto* descriptor = static_cast<BaseDescriptor*>(n);
    if (static_cast<const void*>(descriptor) == handle) return descriptor;
  }
  return nullptr;
}

// Whether handle is an implicit or implementation descriptor of one of the connection's
// statements (the caller holds the connection lock).
bool isStatementOwnedDescriptor(const RtList& statements, const void* handle) {
  RtListNode* n = statements.tail != nullptr ? statements.tail->next : nullptr;
  for (uint32_t i = 0; n != nullptr && i < statements.count; ++i, n = n->next) {
    const auto* s = static_cast<const BaseStatement*>(n);
    if (handle == s->implicitArd || handle == s->implicitApd || handle == s->ird || handle == s->ipd) return true;
  }
  return false;
}

}  // namespace

/* ---- SQLSetStmtAttr ---- */

SQLRETURN BaseStatement::setStmtAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER stringLength) {
  if (enterApi(SQL_API_SQLSETSTMTATTR) != 0) return leaveApi(SQL_ERROR);
  const SQLRETURN rc = fwGuarded([&]() -> SQLRETURN {
    return setStmtAttrBody(attribute, value, stringLength) == 0 ? SQL_SUCCESS : SQL_ERROR;
  });
  return leaveApi(rc);
}

SQLRETURN BaseStatement::setStmtAttrA(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER stringLength) {
  if (attribute != kAttrPersistXml || value == nullptr) return setStmtAttr(attribute, value, stringLength);
  if (enterApi(SQL_API_SQLSETSTMTATTR) != 0) return leaveApi(SQL_ERROR);
  const SQLRETURN rc = fwGuarded([&]() -> SQLRETURN {
    // The Driver Manager hands a driver's own attribute on as it got it: the file name of an ANSI
    // application arrives in its code page and becomes UTF-16 here.
    if (stringLength < 0 && stringLength != SQL_NTS) return post(RT_STATE_HY090);
    const auto* narrow = static_cast<const char*>(value);
    const size_t bytes = stringLength == SQL_NTS ? std::strlen(narrow) : static_cast<size_t>(stringLength);
    if (bytes > UINT32_MAX / 4 - 2) return post(RT_STATE_HY090);
    const int32_t page = connection != nullptr ? connection->applicationCodePage : RT_IANA_UTF8;
    const size_t capacity = bytes * 2 + 4;
    RamHolder<char16_t> wide(static_cast<char16_t*>(ramAlloc(capacity * sizeof(char16_t))));
    if (!wide) return SQL_ERROR;
    uint32_t written = 0;
    int truncated = 0;
    if (bytes > 0 && convertText(page, narrow, static_cast<uint32_t>(bytes), RT_IANA_UTF16LE, wide.get(),
                                 static_cast<uint32_t>(capacity * sizeof(char16_t)), &written, &truncated) != 0)
      return SQL_ERROR;
    wide.get()[written / sizeof(char16_t)] = 0;
    const auto length = static_cast<SQLINTEGER>(written & ~static_cast<uint32_t>(1));
    return setStmtAttrBody(attribute, wide.get(), length) == 0 ? SQL_SUCCESS : SQL_ERROR;
  });
  return leaveApi(rc);
}

int BaseStatement::setStmtAttrBody(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER stringLength) {
  switch (attribute) {
    case kAttrResultRowCount: {
      // A "set" that reads: the count goes where the value points.
      if (value == nullptr) return post(RT_STATE_HY009);
      SQLLEN count = 0;
      if (getResultRowCount(&count) != 0) return 1;
      std::memcpy(value, &count, sizeof count);
      return 0;
    }
    case kAttrPersistXml:
    case kAttrPersistXmlFormat:
      if (options.cursorType != SQL_CURSOR_STATIC) {
        raiseStateMsg(RT_STATE_HY000, FW_MSG_XML_NEEDS_STATIC);
        return 1;
      }
      if (state != StateExecuted && state != StateExecutedWithResult) return post(RT_STATE_24000);
      if (attribute == kAttrPersistXml) {
        // The name is handed on as a text of the given length: a null one or a negative length
        // other than SQL_NTS would be read as one.
        if (value == nullptr) return post(RT_STATE_HY009);
        if (stringLength < 0 && stringLength != SQL_NTS) return post(RT_STATE_HY090);
        return saveResultSetAsXml(static_cast<const SQLWCHAR*>(value), stringLength);
      }
      // Only the two formats the writer knows: any other would reach it unchecked.
      if (asWord(value) != 1 && asWord(value) != 2) return post(FW_STATE_HY024);
      xmlFormat = static_cast<uint32_t>(asWord(value));
      return 0;
    case SQL_ATTR_ASYNC_ENABLE:
      if (connection != nullptr && (connection->flagsB & BaseConnection::AsyncEnableUnsupported) != 0)
        return post(RT_STATE_HYC00);
      break;
    default: break;
  }
  return setStmtAttrCore(attribute, value, stringLength);
}

int BaseStatement::setStmtAttrCore(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER stringLength) {
  if (connection == nullptr) return post(RT_STATE_HYC00);
  SQLULEN v = asWord(value);
  if (StatementOptions::negotiate(*connection, options, attribute, &v) != 0) return 1;
  switch (attribute) {
    case SQL_ATTR_CURSOR_SCROLLABLE: {
      // Nothing is stored: scrollability moves the cursor type, through this core again so that
      // a driver's override sees the cursor type change.
      const bool scrollable = options.cursorType != SQL_CURSOR_FORWARD_ONLY;
      if (v != SQL_NONSCROLLABLE && !scrollable) {
        SQLULEN type = SQL_CURSOR_FORWARD_ONLY;
        if (StatementOptions::scrollableCursorType(*connection, &type) != 0) return 1;
        if (type == SQL_CURSOR_FORWARD_ONLY) return 0;
        return setStmtAttrCore(SQL_ATTR_CURSOR_TYPE, asPointer(type), 0);
      }
      if (v == SQL_NONSCROLLABLE && scrollable)
        return setStmtAttrCore(SQL_ATTR_CURSOR_TYPE, asPointer(SQL_CURSOR_FORWARD_ONLY), 0);
      return 0;
    }
    case SQL_ATTR_APP_ROW_DESC:
    case SQL_ATTR_APP_PARAM_DESC: return setApplicationDescriptor(attribute == SQL_ATTR_APP_ROW_DESC, value);
    case SQL_ATTR_IMP_ROW_DESC:
    case SQL_ATTR_IMP_PARAM_DESC:
      // The implementation descriptors are the statement's own: they cannot be replaced.
      return post(kStateHY017);
    case SQL_ATTR_KEYSET_SIZE:
    case SQL_ATTR_SIMULATE_CURSOR:
      // Not stored (the negotiation said so with 01S02 when it mattered).
      return 0;
    case SQL_ATTR_ROW_BIND_TYPE:
    case SQL_ATTR_PARAM_BIND_TYPE:
      // The descriptor keeps a bind type in 32 signed bits: a larger structure size would be
      // stored cut, and rows strided by the wrong size.
      if (v > static_cast<SQLULEN>(INT32_MAX)) return post(FW_STATE_HY024);
      break;
    default: break;
  }
  // A descriptor field that cannot be stored means the statement has no such descriptor.  Any
  // other attribute the block does not hold is accepted and has no effect.
  if (options.setOption(attribute, v, stringLength, this) != 0 && StatementOptions::isDescriptorField(attribute))
    return post(RT_STATE_HY000);
  return 0;
}

int BaseStatement::setApplicationDescriptor(bool row, SQLPOINTER handle) {
  BaseDescriptor* BaseStatement::*slot = row ? &BaseStatement::currentArd : &BaseStatement::currentApd;
  BaseDescriptor* implicit = row ? implicitArd : implicitApd;
  RtCritSecGuard guard(connection->connectionLock);
  BaseDescriptor* chosen = nullptr;
  if (handle == nullptr || handle == implicit) {
    // A null handle asks for the implicit descriptor back.
    chosen = implicit;
  } else if ((chosen = findExplicitDescriptor(connection->descriptors, handle)) != nullptr) {
    // An explicit descriptor of this connection: it stays on the list until it is freed, and
    // freeing it puts the implicit one back in place under this same lock.
  } else if (isStatementOwnedDescriptor(connection->statements, handle)) {
    return post(kStateHY017);
  } else {
    // Another connection's descriptor (freeing it would leave this statement pointing at freed
    // memory) or no descriptor at all: never dereferenced.
    return post(FW_STATE_HY024);
  }
  if (chosen == nullptr) return post(RT_STATE_HY000);
  if (this->*slot != chosen) {
    this->*slot = chosen;
    if (row) {
      // The next fetch reads the bindings of the new ARD.
      operationFlags |= OpCheckArdBindings;
      bindingsChanged = 1;
    }
  }
  return 0;
}

/* ---- SQLGetStmtAttr ---- */

SQLRETURN BaseStatement::getStmtAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                                     SQLINTEGER* stringLength) {
  if (enterApi(SQL_API_SQLGETSTMTATTR) != 0) return leaveApi(SQL_ERROR);
  const SQLRETURN rc = fwGuarded([&]() -> SQLRETURN {
    return getStmtAttrBody(attribute, value, bufferLength, stringLength) == 0 ? SQL_SUCCESS : SQL_ERROR;
  });
  return leaveApi(rc);
}

int BaseStatement::getStmtAttrBody(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                                   SQLINTEGER* stringLength) {
  if (attribute == SQL_ATTR_ROW_NUMBER || attribute == SQL_GET_BOOKMARK) {
    if (state != StateExecutedWithResult || rowsetStart == 0 || rowsetStart == kAllOnes)
      return post(RT_STATE_24000);
    if (!isCurrentRowValid()) return post(kStateHY109);
    if (attribute == SQL_ATTR_ROW_NUMBER) {
      putWord(value, getRowNumber());
      return 0;
    }
    if (options.useBookmarks == SQL_UB_OFF) return post(FW_STATE_HY011);
    // Emulated bookmarks are absolute row numbers, as wide as the bookmark column (8 bytes).
    if (connection != nullptr && (connection->getCursorAttributes(options.cursorType) & kEmulatedBookmarks) != 0) {
      putWord(value, rowsetStart + rowIndex);
      return 0;
    }
  }
  return getStmtAttrCore(attribute, value, bufferLength, stringLength);
}

int BaseStatement::getStmtAttrCore(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER, SQLINTEGER*) {
  if (connection == nullptr || !connection->getStatementAttrLimit(attribute, nullptr)) return post(RT_STATE_HYC00);
  if (attribute == SQL_ATTR_ASYNC_ENABLE && (connection->flagsB & BaseConnection::AsyncEnableUnsupported) != 0)
    return post(RT_STATE_HYC00);
  if (value != nullptr) putWord(value, options.getOption(attribute, this));
  return 0;
}

/* ---- SQLSetScrollOptions ---- */

SQLRETURN BaseStatement::setScrollOptions(SQLUSMALLINT concurrency, SQLLEN keysetSize, SQLUSMALLINT rowsetSize) {
  if (enterApi(SQL_API_SQLSETSCROLLOPTIONS) != 0) return leaveApi(SQL_ERROR);
  const SQLRETURN rc = fwGuarded([&]() -> SQLRETURN {
    return setScrollOptionsCore(concurrency, keysetSize, rowsetSize) == 0 ? SQL_SUCCESS : SQL_ERROR;
  });
  return leaveApi(rc);
}

int BaseStatement::setScrollOptionsCore(SQLUSMALLINT concurrency, SQLLEN keysetSize, SQLUSMALLINT rowsetSize) {
  if (connection == nullptr) return post(RT_STATE_HYC00);
  uint32_t concurrencies = 0;
  uint32_t scrollOptions = 0;
  if (connection->getInfoU32(SQL_SCROLL_CONCURRENCY, &concurrencies) != 0) return 1;
  if (connection->getInfoU32(SQL_SCROLL_OPTIONS, &scrollOptions) != 0) return 1;
  // SQL_CONCUR_READ_ONLY..SQL_CONCUR_VALUES are the bits SQL_SCCO_READ_ONLY..SQL_SCCO_OPT_VALUES.
  if (concurrency < SQL_CONCUR_READ_ONLY || concurrency > SQL_CONCUR_VALUES ||
      (concurrencies & (1u << (concurrency - 1))) == 0)
    return post(RT_STATE_HYC00);
  SQLULEN cursorType = SQL_CURSOR_FORWARD_ONLY;
  SQLULEN keyset = 0;
  uint32_t needed = 0;
  switch (keysetSize) {
    case SQL_SCROLL_FORWARD_ONLY: needed = SQL_SO_FORWARD_ONLY; break;
    case SQL_SCROLL_KEYSET_DRIVEN:
      needed = SQL_SO_KEYSET_DRIVEN;
      cursorType = SQL_CURSOR_KEYSET_DRIVEN;
      break;
    case SQL_SCROLL_DYNAMIC:
      needed = SQL_SO_DYNAMIC;
      cursorType = SQL_CURSOR_DYNAMIC;
      break;
    case SQL_SCROLL_STATIC:
      needed = SQL_SO_STATIC;
      cursorType = SQL_CURSOR_STATIC;
      break;
    default:
      // A keyset of n rows within a larger result: the mixed cursor, kept as keyset-driven.
      if (keysetSize < 2) return post(RT_STATE_HYC00);
      needed = SQL_SO_MIXED;
      cursorType = SQL_CURSOR_KEYSET_DRIVEN;
      keyset = static_cast<SQLULEN>(keysetSize);
      break;
  }
  if ((scrollOptions & needed) == 0) return post(RT_STATE_HYC00);
  // Checked whole before anything is stored: a refusal leaves the block as it was.
  if (options.setOption(SQL_ATTR_ROW_ARRAY_SIZE, rowsetSize, 0, this) != 0) return post(RT_STATE_HY000);
  options.concurrency = concurrency;
  options.cursorType = cursorType;
  options.keysetSize = keyset;
  options.rowsetSize = rowsetSize;
  return 0;
}

/* ---- the current row ---- */

SQLULEN BaseStatement::getRowNumber() { return positionedOnRow ? rowsetStart + rowIndex : 0; }

bool BaseStatement::isCurrentRowValid() {
  if (fetchRowStatus == nullptr || rowIndex >= fetchRowStatusCapacity) return true;
  const SQLUSMALLINT status = fetchRowStatus[rowIndex];
  return status != SQL_ROW_DELETED && status != SQL_ROW_NOROW && status != SQL_ROW_ERROR;
}
