// connapi: SQLGetFunctions, SQLNativeSql, SQLDisconnect and the disconnect work, and the cache of
// the driver's capabilities filled after each connect.
#include <climits>
#include <cstring>
#include <string>

#include "framework/apiguard.h"
#include "framework/baseconn.h"
#include "framework/baseenv.h"
#include "framework/basestmt.h"
#include "framework/fwmsg.h"
#include "framework/functab.h"
#include "hxutilw/basestr.h"
#include "ram/ramalloc.h"

/* ---- SQLGetFunctions ---- */

SQLRETURN BaseConnection::getFunctions(SQLUSMALLINT functionId, SQLUSMALLINT* supported) {
  // The work runs between enterApi and leaveApi, with fwGuarded catching what the body throws, and
  // a failed enterApi still goes out through leaveApi.
  if (enterApi(SQL_API_SQLGETFUNCTIONS) != 0) return leaveApi(SQL_ERROR);
  SQLRETURN rc = fwGuarded([&]() -> SQLRETURN {
    // A function is supported when the library exports it and the driver says yes; one that is
    // not exported is never asked about.
    auto ask = [&](uint16_t id, SQLUSMALLINT* answer) -> int {
      *answer = SQL_FALSE;
      if (!fwIsExportedFunction(id)) return 0;
      // Bit 0x400 of workarounds hides SQLExtendedFetch from the application even when it is
      // exported and the driver would say yes.
      if (id == SQL_API_SQLEXTENDEDFETCH && (workarounds & 0x400)) return 0;
      return isFunctionSupported(id, answer);
    };
    SQLUSMALLINT answer = SQL_FALSE;
    if (functionId == SQL_API_ALL_FUNCTIONS) {
      // The ODBC 2 form fills an array of 100 entries, one per id, so the bound must stay 100. A
      // null array still asks the driver, so its errors are reported all the same.
      for (uint16_t id = 0; id < 100; ++id) {
        if (ask(id, &answer) != 0) return SQL_ERROR;
        if (supported != nullptr) supported[id] = answer ? SQL_TRUE : SQL_FALSE;
      }
    } else if (functionId == SQL_API_ODBC3_ALL_FUNCTIONS) {
      // The bits are only ever ORed in below, so the application's array has to be zeroed first.
      if (supported != nullptr) std::memset(supported, 0, SQL_API_ODBC3_ALL_FUNCTIONS_SIZE * sizeof(SQLUSMALLINT));
      for (uint16_t id = 0; id < SQL_API_ODBC3_ALL_FUNCTIONS_SIZE * 16; ++id) {
        if (ask(id, &answer) != 0) return SQL_ERROR;
        // One bit per id, 16 ids to a word. Id 1012 lands in word 1012 >> 4 = 63 at bit 1012 & 0xF
        // = 4, so supported[63] gets 0x10, which is what the SQL_FUNC_EXISTS macro tests.
        if (answer && supported != nullptr) supported[id >> 4] |= static_cast<SQLUSMALLINT>(1u << (id & 0xF));
      }
    } else {
      if (ask(functionId, &answer) != 0) return SQL_ERROR;
      if (supported != nullptr) *supported = answer ? SQL_TRUE : SQL_FALSE;
    }
    return SQL_SUCCESS;
  });
  return leaveApi(rc);
}

/* ---- SQLNativeSql ---- */

SQLRETURN BaseConnection::nativeSql(SQLWCHAR* inText, SQLINTEGER inLength, SQLWCHAR* outText, SQLINTEGER bufferLength,
                                    SQLINTEGER* outLength) {
  if (enterApi(SQL_API_SQLNATIVESQL) != 0) return leaveApi(SQL_ERROR);
  SQLRETURN rc = fwGuarded([&]() -> SQLRETURN {
    if (inText == nullptr) {
      raiseState(RT_STATE_HY009);
      return SQL_ERROR;
    }
    BaseInputStringW input(inText, inLength);
    if (input.checkLength() != 0) return SQL_ERROR;
    if (bufferLength < 0) {
      raiseState(RT_STATE_HY090);
      return SQL_ERROR;
    }
    // The buffer holds bufferLength characters; its size in bytes never overflows.
    const SQLINTEGER bytes = bufferLength > INT32_MAX / 2 ? (INT32_MAX & ~1) : bufferLength * 2;
    // The buffer is measured in bytes. A bufferLength of 100 gives 200; anything above 1073741823
    // is held at 2147483646, which is even, so no half character fits at the end.
    BaseOutputBuffer output(outText, bytes, outLength);
    const char16_t* text = input.terminatedAt(0);
    if (text == nullptr) return SQL_ERROR;
    int unchanged = 1;
    RtStringW* result = nullptr;
    // The result may be set even when the call fails, so both exits delete it; deleting null does
    // nothing.
    if (processEscapes(text, input.length, 1, &unchanged, &result) != 0) {
      delete result;
      return SQL_ERROR;
    }
    int failed;
    // The rewritten text is used only when processEscapes cleared unchanged and also delivered a
    // result. Otherwise the input goes back as it came.
    if (!unchanged && result != nullptr) failed = output.putStringW(result->text, result->length);
    else failed = output.putStringW(text, input.length);
    delete result;
    return failed ? SQL_ERROR : SQL_SUCCESS;
  });
  return leaveApi(rc);
}

/* ---- SQLDisconnect ---- */

SQLRETURN BaseConnection::disconnect() {
  // A connection shared by another holder stays connected for it.
  if (shareCount != 0) return SQL_SUCCESS;
  if (enterApi(SQL_API_SQLDISCONNECT) != 0) return leaveApi(SQL_ERROR);
  SQLRETURN rc = fwGuarded([&]() -> SQLRETURN { return disconnectBody() == 0 ? SQL_SUCCESS : SQL_ERROR; });
  return leaveApi(rc);
}

int BaseConnection::disconnectBody() {
  // Three ways to have work pending: a local transaction, a DTC enlistment (state 1) whose
  // transaction is still active, or an open XA branch (state 2).
  const bool mayHaveTransaction = (flagsA & LocalTransactionOpen) ||
                                  (enlistmentState == 1 && noDtcTransactionActive == 0) || enlistmentState == 2;
  if (mayHaveTransaction) {
    SQLUINTEGER dead = SQL_CD_FALSE;
    // The core getter is called directly because this runs inside SQLDisconnect, which has already
    // passed enterApi.
    if (getConnectAttrCore(SQL_ATTR_CONNECTION_DEAD, &dead, sizeof dead, nullptr) != 0) return 1;
    if (dead == SQL_CD_FALSE) {
      // Refused before anything is touched: the statements and the connection stay usable, and the
      // application can end the transaction and disconnect again.
      raiseState(FW_STATE_25000);
      return 1;
    }
    // A dead connection is disconnected anyway: its transaction is gone with it.
  }
  return resetConnection();
}

// Every step that can fail comes before Connected is cleared, so a failure leaves the connection
// marked as connected. After that the fields go back to their defaults. The deferred attribute
// records are not touched, which lets the next connect apply them again.
int BaseConnection::resetConnection() {
  // The statement list is circular and tail->next is its head. The successor is read before
  // closeStatement runs, and the walk ends after the tail instead of wrapping round.
  for (RtListNode* node = statements.tail != nullptr ? statements.tail->next : nullptr; node != nullptr;) {
    auto* statement = static_cast<BaseStatement*>(node);
    RtListNode* next = node == statements.tail ? nullptr : node->next;
    if (statement->closeStatement(1) != 0) return 1;
    node = next;
  }
  // A null transaction takes the connection out of the DTC transaction. This has to happen while
  // the connection is still open, hence before closeConnection.
  if (enlistmentState == 1 || enlistedTransaction != nullptr) {
    dtcOperation = SQL_API_SQLDISCONNECT;
    if ((flagsA & EnlistsThroughXa) ? enlistInDtc(nullptr) != 0 : driverEnlistInDtc(nullptr) != 0) return 1;
    enlistedTransaction = nullptr;
  }
  if ((enlistmentState == 2 || enlistedTransaction != nullptr) && (flagsA & EnlistsThroughXa)) {
    dtcOperation = SQL_API_SQLDISCONNECT;
    if (endXaTransaction() != 0) return 1;
  }
  if (closeConnection() != 0) return 1;
  flagsA &= ~static_cast<uint32_t>(Connected);
  flagsA &= ~static_cast<uint32_t>(LocalTransactionOpen);
  while (statements.tail != nullptr) delete static_cast<BaseStatement*>(statements.tail->next);
  // Each descriptor is unlinked before it is deleted, so the next pass reads tail from a list that
  // no longer refers to it.
  while (descriptors.tail != nullptr) {
    RtListNode* descriptor = descriptors.tail->next;
    descriptors.remove(descriptor);
    delete descriptor;
  }
  unloadTranslationLibrary();
  dataSourceName.clear();
  ramFree(dataSourceNameA);
  // Set to null so that a later disconnect does not free the same block again.
  dataSourceNameA = nullptr;
  userId.clear();
  password.clear();
  dbmsName.clear();
  driverName.clear();
  flagsA |= NoBrowseInProgress;
  // ---- browse connect ----
  discardBrowseState();
  // ---- end of browse connect ----
  statementDefaults = StatementOptions();
  // From here on, values set by the application are overwritten by defaults. Those that were
  // recorded come back through applyDeferredConnectAttrs at the next connect.
  loginTimeout = 15;
  connectionTimeout = 0;
  accessMode = SQL_MODE_READ_WRITE;
  autoCommit = SQL_AUTOCOMMIT_ON;
  quietModeWindow = nullptr;
  workarounds = 0;
  unicodeMode = 1;
  clientEncoding = 1014;
  clientUnitSize = 2;
  maxBytesPerChar = 4;
  minBytesPerChar = 1;
  dtcOperation = 0;
  flagsA &= ~static_cast<uint32_t>(AnsiApplication | NoQuietWindow);
  flagsB &= ~static_cast<uint32_t>(StaticToKeyset);
  applicationCodePage = 106;
  delete characterConverter;
  characterConverter = nullptr;
  return 0;
}

/* ---- the capability cache ---- */

namespace {

// Native and emulated halves of a cursor type's mask from its attributes-1 and -2 answers.
uint32_t maskFromAttributes(uint32_t attributes1, uint32_t attributes2) {
  struct Bit {
    uint32_t ca1;
    uint32_t native;
  };
  // The low half of a mask holds what the driver does itself, the high half the same bits shifted
  // left by 16. With only POS_UPDATE and BOOKMARK offered, the native bits are 0x41 and the other
  // five, 0x3E, move up, giving 0x3E0041.
  static const Bit kBits[] = {
      {SQL_CA1_POS_UPDATE, 0x1}, {SQL_CA1_POS_DELETE, 0x2}, {SQL_CA1_POS_REFRESH, 0x4}, {SQL_CA1_POS_POSITION, 0x8},
      {SQL_CA1_BULK_ADD, 0x10},  {SQL_CA1_LOCK_NO_CHANGE, 0x20}, {SQL_CA1_BOOKMARK, 0x40},
  };
  uint32_t mask = 0;
  // Zero means the driver lacks this cursor type. No emulated bits are set then, so the mask can
  // serve as a test for whether the type exists.
  if (attributes1 != 0) {
    for (const Bit& bit : kBits) mask |= (attributes1 & bit.ca1) ? bit.native : bit.native << 16;
    // The two lock bits have no emulated counterpart: without the driver's support they are simply
    // absent.
    if (attributes1 & SQL_CA1_LOCK_EXCLUSIVE) mask |= 0x80;
    if (attributes1 & SQL_CA1_LOCK_UNLOCK) mask |= 0x100;
  }
  if (attributes2 & (SQL_CA2_CRC_EXACT | SQL_CA2_CRC_APPROXIMATE)) mask |= 0x200;
  return mask;
}

}  // namespace

// The value is a string answer of getInfoValue, which stays the caller's to free. Only ASCII
// letters are folded, so upper must be given in upper case; null never matches.
bool fwInfoStartsWith(uintptr_t value, char16_t upper) {
  const auto* text = reinterpret_cast<const char16_t*>(value);
  if (text == nullptr) return false;
  char16_t c = text[0];
  if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return c == upper;
}

int BaseConnection::cacheDriverCapabilities() {
  uintptr_t value = 0;
  uint32_t kind = 0;
  int mustFree = 0;
  // Both lambdas reuse value, kind and mustFree, so each answer must be consumed before the next
  // question. A string answer to a numeric question is freed and counts as 0; a 16-bit answer
  // keeps only its low 16 bits.
  auto number = [&](uint16_t type, uint32_t* out) -> int {
    if (getInfoValue(type, &value, &kind, &mustFree) != 0) return 1;
    if (kind == FW_INFO_STRING) {
      if (mustFree) ramFree(reinterpret_cast<void*>(value));
      *out = 0;
      return 0;
    }
    *out = kind == FW_INFO_U16 ? static_cast<uint32_t>(value & 0xFFFF) : static_cast<uint32_t>(value);
    return 0;
  };
  // A string answer, owned by the caller when mustFree is set.
  struct Text {
    const char16_t* text = nullptr;
    int owned = 0;
    ~Text() {
      if (owned) ramFree(const_cast<char16_t*>(text));
    }
  };
  auto string = [&](uint16_t type, Text* out) -> int {
    if (getInfoValue(type, &value, &kind, &mustFree) != 0) return 1;
    if (kind != FW_INFO_STRING) {
      // Owned stays 0 here, so the destructor does not try to free the literal.
      out->text = u"";
      return 0;
    }
    out->text = reinterpret_cast<const char16_t*>(value);
    out->owned = mustFree;
    if (out->text == nullptr) out->text = u"";
    return 0;
  };

  uint32_t isolation = 0;
  if (number(SQL_DEFAULT_TXN_ISOLATION, &isolation) != 0) return 1;
  txnIsolation = isolation;
  // Must be set before the deferred attributes are applied: canApplyConnectAttr admits most of
  // them only on a connected connection.
  flagsA |= Connected;

  const bool odbc2App = environment != nullptr && environment->odbc2();
  if (!odbc2App) {
    statementDefaults.concurrency = SQL_CONCUR_READ_ONLY;
    if ((flagsB & UnicodeAttributes) && unicodeModeAttr == 1) unicodeModeAttr = 2;
  } else {
    statementDefaults.concurrency = (flagsA & (LockConcurrency1 | LockConcurrency2)) ? SQL_CONCUR_LOCK : SQL_CONCUR_VALUES;
  }

  {
    Text dbms;
    if (string(SQL_DBMS_NAME, &dbms) != 0) return 1;
    if (dbmsName.assignZ(dbms.text) != 0) return 1;
  }


  uint32_t a1 = 0, a2 = 0;
  for (uint32_t& m : cursorMasks) m = 0;
  if (number(SQL_DYNAMIC_CURSOR_ATTRIBUTES1, &a1) != 0 || number(SQL_DYNAMIC_CURSOR_ATTRIBUTES2, &a2) != 0) return 1;
  cursorMasks[MaskDynamic] = maskFromAttributes(a1, a2);
  if (number(SQL_STATIC_CURSOR_ATTRIBUTES1, &a1) != 0 || number(SQL_STATIC_CURSOR_ATTRIBUTES2, &a2) != 0) return 1;
  cursorMasks[MaskStatic] = maskFromAttributes(a1, a2);
  // The driver has no static cursor of its own, so the emulated half is switched on. This must
  // precede the forward-only mask, which looks at the other three.
  if (a1 == 0 && (flagsB & EmulatedStaticCursors)) cursorMasks[MaskStatic] |= 0xFF0000;
  if (number(SQL_KEYSET_CURSOR_ATTRIBUTES1, &a1) != 0 || number(SQL_KEYSET_CURSOR_ATTRIBUTES2, &a2) != 0) return 1;
  cursorMasks[MaskKeyset] = maskFromAttributes(a1, a2);

  if (number(SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1, &a1) != 0) return 1;
  // Forward-only cursors get no positioning bits at all, only bulk add, bookmark and lock bits.
  // Bookmarks count as emulated only if some other cursor type exists.
  if (a1 != 0) {
    uint32_t& fo = cursorMasks[MaskForwardOnly];
    fo |= (a1 & SQL_CA1_BULK_ADD) ? 0x10 : 0x100000;
    if (a1 & SQL_CA1_BOOKMARK) fo |= 0x40;
    else if (cursorMasks[MaskStatic] | cursorMasks[MaskDynamic] | cursorMasks[MaskKeyset]) fo |= 0x400000;
    fo |= (a1 & SQL_CA1_LOCK_NO_CHANGE) ? 0x20 : 0x200000;
    if (a1 & SQL_CA1_LOCK_EXCLUSIVE) fo |= 0x80;
    if (a1 & SQL_CA1_LOCK_UNLOCK) fo |= 0x100;
  }

  {
    Text readOnly;
    if (string(SQL_DATA_SOURCE_READ_ONLY, &readOnly) != 0) return 1;
    if (readOnly.text[0] == u'Y') {
      // A read-only source keeps the native half and, of the emulated half, only the bookmark bit
      // 0x400000. For example 0x3E0041 becomes 0x41, while 0x7F0000 becomes 0x400000.
      for (uint32_t& m : cursorMasks) m &= 0x40FFFF;
    }
  }

  Text needLength;
  if (string(SQL_NEED_LONG_DATA_LEN, &needLength) != 0) return 1;
  const char16_t c = needLength.text[0];
  // The answer must be a single letter: "Yes" fails the connect with HY000, and so does an answer
  // that was not a string, since it arrives here as empty text.
  if ((c == u'Y' || c == u'y') && needLength.text[1] == 0) {
    flagsB |= NeedLongDataLength;
  } else if (c == u'N' && needLength.text[1] == 0) {
    flagsB &= ~static_cast<uint32_t>(NeedLongDataLength);
  } else {
    // std::u16string may throw bad_alloc: the API boundary reports it as HY001.
    const std::u16string text = std::u16string(u" SQL_NEED_LONG_DATA_LEN returned ") + needLength.text;
    raiseStateText(RT_STATE_HY000, 0, text.c_str());
    return 1;
  }
  // The attributes the application set that wait for a connected connection, applied last: the
  // checks of statement attributes (bookmarks, scrollable cursors) read the masks made above.
  return applyDeferredConnectAttrs();
}
