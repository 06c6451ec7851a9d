// connattr: SQLSetConnectAttr and SQLGetConnectAttr.  Every attribute the application sets is
// recorded (one record per id, in the order set) and applied again at each connect, because a
// disconnect puts the fields back to their construction defaults; statement attributes set on
// the connection become the defaults of new statements and reach the existing ones.
#include <climits>
#include <cstring>

#include "framework/apiguard.h"
#include "framework/baseconn.h"
#include "framework/basestmt.h"
#include "framework/fwmsg.h"
#include "hxutilw/basestr.h"
#include "ram/ramalloc.h"

// Only the string attributes own their value. For the others it is an integer or a pointer of the
// application's, which must not be freed.
DeferredConnectAttr::~DeferredConnectAttr() {
  if (ownsValue) ramFree(value);
}

namespace {

constexpr SQLINTEGER kAttrModifySql = 1043;
constexpr SQLINTEGER kAttrUnicodeEncoding = 1061;
constexpr SQLINTEGER kAttrUnicodeMode = 1062;

// Returns 1 so that a caller can raise the state and fail in one statement.
int post(uint16_t state) {
  raiseState(state);
  return 1;
}

// The attributes whose text must be copied: a record is applied again at later connects, when the
// application's buffer may be long gone.
bool isStringAttribute(SQLINTEGER attribute) {
  return attribute == SQL_ATTR_TRANSLATE_LIB || attribute == SQL_ATTR_CURRENT_CATALOG;
}

// ODBC passes integer attributes inside the pointer argument. The upper half is dropped on 64-bit,
// so 0x100000003 reads as 3.
SQLUINTEGER asUInt(SQLPOINTER value) { return static_cast<SQLUINTEGER>(reinterpret_cast<uintptr_t>(value)); }
SQLULEN asULen(SQLPOINTER value) { return static_cast<SQLULEN>(reinterpret_cast<uintptr_t>(value)); }
SQLPOINTER asPointer(SQLULEN value) { return reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(value)); }

// Copied bytewise, so the application's buffer need not be aligned; it must have room for 4 bytes,
// or for a whole pointer in putPointer.
void putUInt(SQLPOINTER out, SQLUINTEGER value) { std::memcpy(out, &value, sizeof value); }
void putPointer(SQLPOINTER out, SQLPOINTER value) { std::memcpy(out, &value, sizeof value); }

}  // namespace

/* ---- SQLSetConnectAttr ---- */

SQLRETURN BaseConnection::setConnectAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER stringLength) {
  if (enterApi(SQL_API_SQLSETCONNECTATTR) != 0) return leaveApi(SQL_ERROR);
  SQLRETURN rc = fwGuarded([&]() -> SQLRETURN {
    const bool connected = (flagsA & Connected) != 0;
    // These two only matter while the connection is being made. A refused set leaves no record, so
    // it does not take effect at the next connect either.
    if (connected && (attribute == SQL_ATTR_PACKET_SIZE || attribute == SQL_ATTR_LOGIN_TIMEOUT)) {
      post(FW_STATE_HY011);
      return SQL_ERROR;
    }
    // Translation needs an open connection, so unlike most attributes these cannot be set ahead of
    // the connect.
    if (!connected && (attribute == SQL_ATTR_TRANSLATE_LIB || attribute == SQL_ATTR_TRANSLATE_OPTION)) {
      post(FW_STATE_HY011);
      return SQL_ERROR;
    }
    if (attribute == SQL_ATTR_ANSI_APP) {
      // Noted, and refused: the Driver Manager then treats the driver as a Unicode driver.
      if (asUInt(value) == SQL_AA_TRUE) flagsA |= AnsiApplication;
      else flagsA &= ~static_cast<uint32_t>(AnsiApplication);
      post(RT_STATE_HYC00);
      return SQL_ERROR;
    }
    // The record is made (and room for it) before anything is applied, so that a set that took
    // effect is never left unrecorded for want of memory.
    auto* record = new DeferredConnectAttr();
    if (record == nullptr) return SQL_ERROR;
    record->attribute = attribute;
    record->length = stringLength;
    if (isStringAttribute(attribute)) {
      SQLINTEGER units = 0;
      const auto* text = static_cast<const char16_t*>(value);
      // stringLength counts bytes while units counts 16-bit characters: a length of 7 gives 3
      // units and the odd byte is ignored.
      if (stringLength == SQL_NTS) {
        units = text != nullptr ? static_cast<SQLINTEGER>(strLenW(text)) : 0;
      } else {
        units = stringLength / 2;
        if (units < 0) {
          delete record;
          post(RT_STATE_HY090);
          return SQL_ERROR;
        }
      }
      // A null pointer is recorded as an empty string whatever length came with it.
      if (text == nullptr) units = 0;
      // One unit more than the text, for the terminator. The sum is done in size_t, so the largest
      // SQLINTEGER cannot overflow it.
      auto* copy = static_cast<char16_t*>(ramAlloc((static_cast<size_t>(units) + 1) * sizeof(char16_t)));
      if (copy == nullptr) {
        delete record;
        return SQL_ERROR;
      }
      if (units > 0) std::memcpy(copy, text, static_cast<size_t>(units) * sizeof(char16_t));
      copy[units] = 0;
      record->value = copy;
      record->ownsValue = 1;
      // The copy is terminated, so the caller's byte length is no longer needed and each later use
      // can rely on SQL_NTS.
      record->length = SQL_NTS;
    } else {
      record->value = value;
    }
    // Growing here, while a failure can still be reported with nothing changed, is what lets
    // storeDeferredAttr append without needing memory.
    if (deferredAttrs.count == deferredAttrs.capacity && deferredAttrs.grow(deferredAttrs.growth, true) != 0) {
      delete record;
      return SQL_ERROR;
    }
    // Before a connect the value is only recorded, not checked; a bad one shows up as a warning
    // from applyDeferredConnectAttrs. On an open connection it is applied first, and a failure
    // drops the new record, so the earlier one for this attribute stays in force.
    if (connected && setConnectAttrChecked(attribute, record->value, record->length) != 0) {
      delete record;
      return SQL_ERROR;
    }
    storeDeferredAttr(record);
    return SQL_SUCCESS;
  });
  return leaveApi(rc);
}

// Keeps one record per attribute, ordered by the latest set. Setting A, then B, then A again
// leaves B, A, and the next connect applies them in that order. The list owns the record from here
// on.
int BaseConnection::storeDeferredAttr(DeferredConnectAttr* record) {
  // Room was made by the caller: the append cannot fail, and the old record goes only after it.
  for (uint32_t i = 0; i < deferredAttrs.count; ++i) {
    if (static_cast<DeferredConnectAttr*>(deferredAttrs.at(i))->attribute == record->attribute) {
      deferredAttrs.deleteAt(i);
      break;
    }
  }
  return deferredAttrs.append(record);
}

// The record still belongs to the list and is gone once the attribute is set again or fails at a
// connect. Null means the attribute has no record.
DeferredConnectAttr* BaseConnection::findDeferredAttr(SQLINTEGER attribute) const {
  for (uint32_t i = 0; i < deferredAttrs.count; ++i) {
    auto* record = static_cast<DeferredConnectAttr*>(deferredAttrs.at(i));
    if (record->attribute == attribute) return record;
  }
  return nullptr;
}

// The checks that need a live connection, shared by SQLSetConnectAttr and the replay at connect;
// the value itself is stored by setConnectAttrCore.
int BaseConnection::setConnectAttrChecked(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER stringLength) {
  if (attribute == SQL_ATTR_AUTOCOMMIT) {
    // Setting the mode already in force does nothing, so it neither commits open work nor fails on
    // a driver without transactions.
    if ((asUInt(value) & 0xFFFF) == autoCommit) return 0;
    uint16_t capable = SQL_TC_NONE;
    if (getInfoU16(SQL_TXN_CAPABLE, &capable) != 0) return 1;
    if (capable == SQL_TC_NONE) return post(RT_STATE_HYC00);
    if (flagsA & LocalTransactionOpen) {
      // Changing the commit mode commits the open transaction first. If that fails the mode stays
      // as it was; if it succeeds the application learns of the commit through a 01000 warning.
      if (commitOrRollback(0) != 0) return 1;
      flagsA &= ~static_cast<uint32_t>(LocalTransactionOpen);
      raiseStateMsgWarning(RT_STATE_01000, FW_MSG_AUTOCOMMIT_COMMITTED);
    }
  } else if (attribute == SQL_ATTR_TXN_ISOLATION) {
    uint32_t offered = 0;
    if (getInfoU32(SQL_TXN_ISOLATION_OPTION, &offered) != 0) return 1;
    const uint32_t level = asUInt(value);
    // Every requested bit must be among those offered. With 0x5 offered, level 2 gives 5 & 2 = 0
    // and is refused, while level 4 passes. Level 0 would pass the mask test, so it is refused by
    // name.
    if (level == 0 || (offered & level) != level) return post(RT_STATE_HYC00);
    // The isolation level cannot change under a transaction that is already running.
    if ((flagsA & LocalTransactionOpen) || (enlistmentState == 1 && noDtcTransactionActive == 0))
      return post(FW_STATE_HY011);
  }
  return setConnectAttrCore(attribute, value, stringLength);
}

/* ---- the framework's attribute store ---- */

bool BaseConnection::getStatementAttrLimit(SQLINTEGER attribute, SQLULEN* maximum) {
  // A maximum of 0 is reported both for an unsupported attribute and for one without a limit here,
  // so callers need the return value to tell them apart.
  SQLULEN limit = 0;
  bool supported = true;
  // Read from the masks made by cacheDriverCapabilities, which is why the deferred attributes are
  // applied only after those are filled.
  const bool scrollable =
      (cursorMasks[MaskKeyset] | cursorMasks[MaskDynamic] | cursorMasks[MaskStatic]) != 0;
  switch (attribute) {
    case SQL_ATTR_QUERY_TIMEOUT:
      supported = (flagsB & SupportsQueryTimeout) != 0;
      limit = attrLimits[1];
      break;
    case SQL_ATTR_MAX_ROWS: limit = attrLimits[2]; break;
    case SQL_ATTR_MAX_LENGTH: limit = attrLimits[0]; break;
    case SQL_ATTR_ASYNC_ENABLE: supported = (flagsB & (SupportsAsync | AsyncEnableUnsupported)) != 0; break;
    case SQL_ROWSET_SIZE:
    case SQL_ATTR_ROW_ARRAY_SIZE: limit = maxRowsetSize; break;
    case SQL_ATTR_SIMULATE_CURSOR:
      supported = (flagsA & (LockConcurrency1 | LockConcurrency2)) != (LockConcurrency1 | LockConcurrency2);
      break;
    case SQL_ATTR_PARAMSET_SIZE: limit = 65535; break;
    case SQL_ATTR_CURSOR_SCROLLABLE:
    case SQL_ATTR_USE_BOOKMARKS:
    case SQL_GET_BOOKMARK:
    case SQL_ATTR_FETCH_BOOKMARK_PTR: supported = scrollable; break;
    case SQL_ATTR_NOSCAN:
    case SQL_ATTR_ROW_BIND_TYPE:
    case SQL_ATTR_CURSOR_TYPE:
    case SQL_ATTR_CONCURRENCY:
    case SQL_ATTR_KEYSET_SIZE:
    case SQL_ATTR_RETRIEVE_DATA:
    case SQL_ATTR_METADATA_ID: break;
    default:
      // The parameter and row array attributes and the descriptor handles are supported without a
      // limit. Ids 22 and 27, the two array sizes, are missing from the ranges because they have
      // their own cases above.
      if ((attribute >= 17 && attribute <= 21) || (attribute >= 23 && attribute <= 26) ||
          (attribute >= SQL_ATTR_APP_ROW_DESC && attribute <= SQL_ATTR_IMP_PARAM_DESC))
        break;
      supported = false;
      break;
  }
  if (maximum != nullptr) *maximum = supported ? limit : 0;
  return supported;
}

// The masks have the layout built by maskFromAttributes. An unknown cursor type gets 0, the same
// answer as a type that is not available.
uint32_t BaseConnection::getCursorAttributes(SQLULEN cursorType) const {
  switch (cursorType) {
    case SQL_CURSOR_FORWARD_ONLY: return cursorMasks[MaskForwardOnly];
    case SQL_CURSOR_KEYSET_DRIVEN: return cursorMasks[MaskKeyset];
    case SQL_CURSOR_DYNAMIC: return cursorMasks[MaskDynamic];
    case SQL_CURSOR_STATIC: return cursorMasks[MaskStatic];
    default: return 0;
  }
}


int BaseConnection::setConnectAttrCore(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER stringLength) {
  // These belong to a single statement: its bound arrays, its status pointers, its descriptors. As
  // a connection default they would be handed to every statement alike.
  if (attribute == SQL_ATTR_ROW_BIND_TYPE || (attribute >= 17 && attribute <= 27) ||
      attribute == SQL_ATTR_APP_ROW_DESC || attribute == SQL_ATTR_APP_PARAM_DESC)
    return post(RT_STATE_HY092);

  // ODBC numbers its statement attributes below 100 and its connection attributes from 101 up.
  // SQL_ATTR_CURSOR_SCROLLABLE is negative and so falls in here too; SQL_ATTR_METADATA_ID lies far
  // above and needs its own test.
  if (attribute < 100 || attribute == SQL_ATTR_METADATA_ID) {
    SQLULEN v = asULen(value);
    // The value goes in by address, and what v holds after the call is what gets stored, not the
    // raw argument.
    if (StatementOptions::negotiate(*this, statementDefaults, attribute, &v) != 0) return 1;
    if (attribute == SQL_ATTR_CURSOR_SCROLLABLE) {
      // Nothing is stored for scrollability: it moves the default cursor type.
      const bool scrollable = statementDefaults.cursorType != SQL_CURSOR_FORWARD_ONLY;
      // The default type moves only when it contradicts the request. A default that can already
      // scroll is kept, so an earlier choice of, say, a static cursor survives.
      if (v != SQL_NONSCROLLABLE && !scrollable) {
        SQLULEN type = SQL_CURSOR_FORWARD_ONLY;
        if (StatementOptions::scrollableCursorType(*this, &type) != 0) return 1;
        statementDefaults.cursorType = type;
      } else if (v == SQL_NONSCROLLABLE && scrollable) {
        statementDefaults.cursorType = SQL_CURSOR_FORWARD_ONLY;
      }
    }
    statementDefaults.setOption(attribute, v);
    // Read back from the defaults so that existing statements receive exactly what new ones will
    // start with.
    const SQLPOINTER stored = asPointer(statementDefaults.getOption(attribute));
    RtListNode* tail = statements.tail;
    if (tail == nullptr) return 0;
    // The list is circular, so the walk starts at tail->next and stops after the tail has been
    // handled; a null test would never end it.
    for (RtListNode* node = tail->next;; node = node->next) {
      if (static_cast<BaseStatement*>(node)->setStmtAttrCore(attribute, stored, stringLength) != 0) return 1;
      if (node == tail) break;
    }
    return 0;
  }

  const SQLUINTEGER u = asUInt(value);
  switch (attribute) {
    // Only the low 16 bits are kept, the same part that setConnectAttrChecked compares for the
    // commit mode.
    case SQL_ATTR_ACCESS_MODE: accessMode = u & 0xFFFF; return 0;
    case SQL_ATTR_AUTOCOMMIT: autoCommit = u & 0xFFFF; return 0;
    case SQL_ATTR_LOGIN_TIMEOUT:
      if (!(flagsB & SupportsLoginTimeout)) return post(RT_STATE_HYC00);
      loginTimeout = u;
      return 0;
    case SQL_ATTR_TRANSLATE_LIB: return loadTranslationLibrary(static_cast<const char16_t*>(value));
    case SQL_ATTR_TRANSLATE_OPTION: translationOption = u; return 0;
    case SQL_ATTR_TXN_ISOLATION: txnIsolation = u & 0xFFFF; return 0;
    case SQL_ATTR_QUIET_MODE:
      // Stored from the full pointer, not from u, which would cut a 64-bit window handle.
      // NoQuietWindow tells a null the application set from one that was never set, since a
      // disconnect clears both.
      quietModeWindow = value;
      if (value == nullptr) flagsA |= NoQuietWindow;
      else flagsA &= ~static_cast<uint32_t>(NoQuietWindow);
      return 0;
    case SQL_ATTR_PACKET_SIZE: packetSize = u; return 0;
    case SQL_ATTR_CONNECTION_TIMEOUT:
      if (!(flagsB & SupportsConnectionTimeout)) return post(RT_STATE_HYC00);
      connectionTimeout = u;
      return 0;
    case kAttrModifySql:
      if (u != 0) flagsA |= ModifySql;
      else flagsA &= ~static_cast<uint32_t>(ModifySql);
      return 0;
    case kAttrUnicodeEncoding:
      if (!(flagsB & UnicodeAttributes)) return post(RT_STATE_HYC00);
      // The encoding, its unit size and the reported mode change together: 1 gives UTF-16LE in
      // 2-byte units and 2 gives UTF-8 in single bytes. Any other value selects the application's
      // code page and reads back as 0.
      if (u == 1) {
        clientEncoding = RT_IANA_UTF16LE;
        clientUnitSize = 2;
        unicodeModeAttr = 1;
      } else if (u == 2) {
        clientEncoding = RT_IANA_UTF8;
        clientUnitSize = 1;
        unicodeModeAttr = 2;
      } else {
        clientEncoding = applicationCodePage;
        clientUnitSize = 1;
        unicodeModeAttr = 0;
      }
      return 0;
    case kAttrUnicodeMode:
      if (!(flagsB & UnicodeAttributes)) return post(RT_STATE_HYC00);
      // Values up to 4 are taken as given; 5 and above fall back to 1, the value a disconnect also
      // restores.
      unicodeMode = u > 4 ? 1 : u;
      return 0;
    case SQL_ATTR_ENLIST_IN_DTC:
      // The driver's own enlistment wins when both flags are set. On either path a connection
      // already enlisted leaves its old transaction before joining a new one, whereas a null value
      // is itself the request to leave.
      if (flagsA & DriverEnlistsInDtc) {
        if (enlistmentState == 1 && value != nullptr && driverEnlistInDtc(nullptr) != 0) return 1;
        return driverEnlistInDtc(value);
      }
      if (flagsA & EnlistsThroughXa) {
        if (enlistmentState == 1 && value != nullptr && enlistInDtc(nullptr) != 0) return 1;
        return enlistInDtc(value);
      }
      return post(RT_STATE_HYC00);
    case SQL_ATTR_ENLIST_IN_XA:
      if (!(flagsA & EnlistsThroughXa)) return post(RT_STATE_HYC00);
      // The transaction lock is not held from here to the end of the branch: held across calls it
      // would be taken before the API lock by the next call, the reverse of every call's order,
      // and two threads on the connection could each wait for the other.  While the branch is
      // open every API call takes it for its own duration instead (enterApi, state 2).
      if (value == nullptr) {
        // The state returns to 0 only once the branch has really ended; after a failure it still
        // counts as open.
        if (endXaTransaction() != 0) return 1;
        enlistmentState = 0;
        return 0;
      }
      // A connection has at most one branch, so an open one is ended before the next begins.
      if (enlistmentState == 2 && endXaTransaction() != 0) return 1;
      if (beginXaTransaction() != 0) return 1;
      enlistmentState = 2;
      return 0;
    default: return post(RT_STATE_HYC00);
  }
}

// Mirrors the HY011 rules of setConnectAttr for the replay. The login timeout and packet size
// apply only before the connect, the two Unicode attributes at any time, and everything else only
// once connected.
bool BaseConnection::canApplyConnectAttr(bool connected, SQLINTEGER attribute) {
  if (attribute == SQL_ATTR_LOGIN_TIMEOUT || attribute == SQL_ATTR_PACKET_SIZE) return !connected;
  if (attribute == kAttrUnicodeEncoding || attribute == kAttrUnicodeMode) return true;
  return connected;
}

/* ---- SQLGetConnectAttr ---- */

SQLRETURN BaseConnection::getConnectAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                                         SQLINTEGER* stringLength) {
  if (enterApi(SQL_API_SQLGETCONNECTATTR) != 0) return leaveApi(SQL_ERROR);
  SQLRETURN rc = fwGuarded([&]() -> SQLRETURN {
    if (!(flagsA & Connected)) return SQL_NO_DATA;
    // The answer of a null value pointer is dropped: it goes to a scratch buffer large enough
    // for any answer of the given length.
    RamHolder<void> scratch;
    if (value == nullptr) {
      const SQLINTEGER capped = bufferLength > 0x100000 ? 0x100000 : bufferLength;
      // A length of 100 gets 216 zeroed bytes, and one below 1 gets 1024. The cap of 0x100000
      // keeps a huge length from becoming a huge allocation, and bufferLength is lowered to match
      // so that writes stay inside the scratch buffer.
      const size_t bytes = capped < 1 ? 1024 : static_cast<size_t>(capped) * 2 + 16;
      scratch.reset(ramAllocZeroed(bytes));
      if (!scratch) return SQL_ERROR;
      value = scratch.get();
      if (bufferLength < 1) bufferLength = 1024;
      else if (bufferLength > capped) bufferLength = capped;
    }
    // With this workaround bit set, a maximum catalog name length of 0 is answered with an empty
    // name without asking for the current catalog. The terminator is written only if 2 bytes fit.
    if (attribute == SQL_ATTR_CURRENT_CATALOG && (workarounds & 0x800000)) {
      uint32_t maxCatalog = 0;
      if (getInfoU32(SQL_MAX_CATALOG_NAME_LEN, &maxCatalog) != 0) return SQL_ERROR;
      if (maxCatalog == 0) {
        if (bufferLength >= static_cast<SQLINTEGER>(sizeof(char16_t))) *static_cast<char16_t*>(value) = 0;
        if (stringLength != nullptr) *stringLength = 0;
        return SQL_SUCCESS;
      }
    }
    // Only a positive result counts as failure.
    return getConnectAttrCore(attribute, value, bufferLength, stringLength) > 0 ? SQL_ERROR : SQL_SUCCESS;
  });
  return leaveApi(rc);
}

// Takes no lock and does not check that the connection is open, so disconnectBody can call it from
// within another API call. The value pointer must not be null here; getConnectAttr puts its
// scratch buffer in place of one.
int BaseConnection::getConnectAttrCore(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                                       SQLINTEGER* stringLength) {
  switch (attribute) {
    case SQL_ATTR_ACCESS_MODE: putUInt(value, accessMode); return 0;
    case SQL_ATTR_AUTOCOMMIT: putUInt(value, autoCommit); return 0;
    case SQL_ATTR_TRANSLATE_OPTION: putUInt(value, translationOption); return 0;
    case SQL_ATTR_TXN_ISOLATION: putUInt(value, txnIsolation); return 0;
    case SQL_ATTR_QUIET_MODE: putPointer(value, quietModeWindow); return 0;
    case SQL_ATTR_PACKET_SIZE: putUInt(value, packetSize); return 0;
    case SQL_ATTR_LOGIN_TIMEOUT:
      if (!(flagsB & SupportsLoginTimeout)) return post(RT_STATE_HYC00);
      putUInt(value, loginTimeout);
      return 0;
    case SQL_ATTR_CONNECTION_TIMEOUT:
      if (!(flagsB & SupportsConnectionTimeout)) return post(RT_STATE_HYC00);
      putUInt(value, connectionTimeout);
      return 0;
    case SQL_ATTR_TRANSLATE_LIB: {
      // Bytes, cut at whole units, 01004 when cut.
      BaseOutputBuffer out(value, bufferLength, stringLength);
      // A path is reported only while its library is loaded; otherwise the answer is an empty
      // string of length 0.
      const bool loaded = translationLibrary != nullptr && translationLibraryPath.length > 0;
      return out.putBytesSwapped(loaded ? translationLibraryPath.text : u"",
                                 loaded ? static_cast<SQLLEN>(translationLibraryPath.length) * 2 : 0, 1, 2, 0);
    }
    case kAttrModifySql: putUInt(value, (flagsA & ModifySql) ? 1 : 0); return 0;
    case kAttrUnicodeEncoding:
      if (!(flagsB & UnicodeAttributes)) return post(RT_STATE_HYC00);
      putUInt(value, unicodeModeAttr);
      return 0;
    case kAttrUnicodeMode:
      if (!(flagsB & UnicodeAttributes)) return post(RT_STATE_HYC00);
      putUInt(value, unicodeMode);
      return 0;
    case SQL_ATTR_ENLIST_IN_DTC:
      if (!(flagsA & (DriverEnlistsInDtc | EnlistsThroughXa))) return post(RT_STATE_HYC00);
      // The transaction is shown only while it is active and the connection carries the lock flag;
      // in other cases the application reads null.
      putPointer(value, ((flagsA & TransactionLockWhileEnlisted) && noDtcTransactionActive == 0) ? enlistedTransaction
                                                                                                   : nullptr);
      return 0;
    case SQL_ATTR_ENLIST_IN_XA:
      if (!(flagsA & EnlistsThroughXa)) return post(RT_STATE_HYC00);
      putUInt(value, enlistmentState == 2 ? 1 : 0);
      return 0;
    case SQL_ATTR_CONNECTION_DEAD: putUInt(value, SQL_CD_FALSE); return 0;
    default: return post(RT_STATE_HYC00);
  }
}

/* ---- the records applied again at connect ---- */

int BaseConnection::applyDeferredConnectAttrs() {
  const bool connected = (flagsA & Connected) != 0;
  RtErrorList* list = currentErrorList();
  // Remembers whether memory had already run out, so that an earlier failure is not blamed on an
  // attribute below.
  const bool failedBefore = list != nullptr && list->allocationFailed();
  // There is no increment in the header: deleting a record moves the next one into slot i.
  for (uint32_t i = 0; i < deferredAttrs.count;) {
    auto* record = static_cast<DeferredConnectAttr*>(deferredAttrs.at(i));
    // The record is kept for a call made in the other connection state. The login timeout, for
    // instance, is passed over here once Connected is set.
    if (!canApplyConnectAttr(connected, record->attribute)) {
      ++i;
      continue;
    }
    // IM006 is posted before the attribute is tried so that it stands ahead of whatever the
    // attribute posts. The mark is taken after it: with two records already listed, IM006 makes
    // three, and the attribute's own records start at index 3.
    RtError* im006 = raiseStateWarning(FW_STATE_IM006);
    const uint32_t mark = list != nullptr ? list->recordCount() : 0;
    const int failed = setConnectAttrChecked(record->attribute, record->value, record->length);
    // Running out of memory is the one failure that stops the replay and is passed on; a refused
    // attribute is not.
    if (list != nullptr && !failedBefore && list->allocationFailed()) return 1;
    if (failed) {
      // What the attribute posted stays, as warnings after IM006; the attribute is forgotten.
      if (list != nullptr) {
        // Turned into warnings so that one refused attribute does not fail the whole connect.
        for (uint32_t j = mark; j < list->recordCount(); ++j) list->recordAtIndex(j)->flags |= RtError::Warning;
      }
      // The index stays put, since the next record now occupies it. With the record gone, later
      // connects do not try this attribute again.
      deferredAttrs.deleteAt(i);
      continue;
    }
    // IM006 is withdrawn only when the attribute succeeded and posted nothing. If it left a
    // warning of its own, IM006 stays in front of it. A static record is not a heap object and
    // must not be deleted.
    if (list != nullptr && im006 != nullptr && !im006->isStatic() && list->recordCount() == mark &&
        list->newest() == im006) {
      // Taken off the list before the delete, so the list is never left pointing at a freed
      // record.
      list->takeNewest();
      delete im006;
    }
    ++i;
  }
  return 0;
}
