// Connection attributes: the state checks, the framework's store, statement attributes set on the
// connection with their limits and downgrades, the records applied again at each connect, and
// what an allocation failure leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "connect_double.h"
#include "framework/fwmsg.h"
#include "hxutilw/allocstep.h"
#include "hxutilw/odbcenv.h"
#include "hxutilw/profile.h"

namespace {

using fwtest::recordsOf;
using fwtest::ScriptedConnection;
using fwtest::ScriptedHandles;
using fwtest::stateOf;
using fwtest::TestStatement;
using fwtest::textOf;

// Drives a scripted connection through its attribute calls and compares return codes, diagnostics,
// stored values and the records kept for later connects. Tests that only need the connected state
// get it from connectDirectly, while those about records applied during a connect write a data
// source with DsnFixture and go through sqlConnect or driverConnect. Driver capabilities are
// arranged by changing flags, masks, limits and scripted answers on the connection before the call
// under test. Integer attribute values travel in the pointer argument, as ODBC wants, which is
// what the cast here is for.
SQLPOINTER v(uintptr_t value) { return reinterpret_cast<SQLPOINTER>(value); }

// Reaches the connected state without a data source, by running the capability step inside an
// enterApi and leaveApi pair. The flag is checked only after leaveApi has been given SQL_SUCCESS.
// A failed ASSERT leaves this helper alone, so the calling test still goes on.
void connectDirectly(ScriptedConnection* conn) {
  ASSERT_EQ(conn->enterApi(SQL_API_SQLCONNECT), 0);
  ASSERT_EQ(conn->cacheDriverCapabilities(), 0);
  conn->leaveApi(SQL_SUCCESS);
  ASSERT_TRUE(conn->flagsA & BaseConnection::Connected);
}

struct StateCase {
  bool connected;
  SQLINTEGER attribute;
  // Passed as an integer, except in the catalog and translation library rows, where the loop puts
  // a string pointer in its place.
  uintptr_t value;
  SQLINTEGER length;
  SQLRETURN rc;
  const char* state;  // of the first record, "" for none
};

// Takes a fresh connection for each row and checks the return code, the first state and whether a
// record was added. Packet size and login time-out show the state rule from both sides: HY011 once
// connected, accepted and recorded before.
TEST(ConnectAttr, StateChecksAndUnknownAttributesLeaveTheRecordsAlone) {
  // SQL_NTS is -3, so the lengths -4 and -2 lie on either side of it and are both refused, while
  // -1 is accepted.
  const StateCase cases[] = {
      {true, SQL_ATTR_PACKET_SIZE, 4096, 0, SQL_ERROR, "HY011"},
      {true, SQL_ATTR_LOGIN_TIMEOUT, 5, 0, SQL_ERROR, "HY011"},
      {false, SQL_ATTR_TRANSLATE_LIB, 0, SQL_NTS, SQL_ERROR, "HY011"},
      {false, SQL_ATTR_TRANSLATE_OPTION, 1, 0, SQL_ERROR, "HY011"},
      {false, SQL_ATTR_PACKET_SIZE, 4096, 0, SQL_SUCCESS, ""},
      {false, SQL_ATTR_LOGIN_TIMEOUT, 5, 0, SQL_SUCCESS, ""},
      // Attributes that belong to statements only, and the application descriptors.
      {true, SQL_ATTR_ROW_BIND_TYPE, 0, 0, SQL_ERROR, "HY092"},
      {true, SQL_ATTR_PARAM_BIND_OFFSET_PTR, 0, 0, SQL_ERROR, "HY092"},
      {true, SQL_ATTR_PARAMSET_SIZE, 70000, 0, SQL_ERROR, "HY092"},
      {true, SQL_ATTR_ROW_ARRAY_SIZE, 10, 0, SQL_ERROR, "HY092"},
      {true, SQL_ATTR_APP_ROW_DESC, 0, 0, SQL_ERROR, "HY092"},
      {true, SQL_ATTR_APP_PARAM_DESC, 0, 0, SQL_ERROR, "HY092"},
      {true, 9999, 1, 0, SQL_ERROR, "HYC00"},
      {true, SQL_ATTR_CURSOR_SENSITIVITY, 1, 0, SQL_ERROR, "HYC00"},
      {true, SQL_ATTR_QUERY_TIMEOUT, 5, 0, SQL_ERROR, "HYC00"},  // the driver has no query time-out
      {true, SQL_ATTR_ENLIST_IN_DTC, 0, 0, SQL_ERROR, "HYC00"},
      {true, SQL_ATTR_ENLIST_IN_XA, 1, 0, SQL_ERROR, "HYC00"},
      {false, SQL_ATTR_ANSI_APP, SQL_AA_TRUE, 0, SQL_ERROR, "HYC00"},
      // String attributes: the length counts bytes; a negative one that is not SQL_NTS is refused.
      {false, SQL_ATTR_CURRENT_CATALOG, 0, -4, SQL_ERROR, "HY090"},
      {false, SQL_ATTR_CURRENT_CATALOG, 0, -2, SQL_ERROR, "HY090"},
      {false, SQL_ATTR_CURRENT_CATALOG, 0, -1, SQL_SUCCESS, ""},  // half a unit: empty
      {false, SQL_ATTR_CURRENT_CATALOG, 0, SQL_NTS, SQL_SUCCESS, ""},
  };
  for (const StateCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.attribute) + (c.connected ? " connected" : " not connected"));
    // New handles for each row, so that no record or diagnostic of an earlier row can satisfy a
    // later check.
    ScriptedHandles h;
    if (c.connected) connectDirectly(h.conn);
    // Taken after the connect, so that only what the set itself adds is counted.
    const uint32_t before = h.conn->deferredAttrs.count;
    const char16_t* catalog = u"cat";
    // These two attributes take a string, so the row's number must not reach the connection as an
    // address.
    SQLPOINTER value = c.attribute == SQL_ATTR_CURRENT_CATALOG || c.attribute == SQL_ATTR_TRANSLATE_LIB
                           ? const_cast<char16_t*>(catalog)
                           : v(c.value);
    EXPECT_EQ(h.conn->setConnectAttr(c.attribute, value, c.length), c.rc);
    EXPECT_EQ(stateOf(h.conn->diagnostics, 1), c.state);
    // A refused set must leave the count alone and an accepted one adds exactly one record. The
    // accepted rows are all on unconnected handles, where the attribute has not been set before.
    EXPECT_EQ(h.conn->deferredAttrs.count, before + (c.rc == SQL_SUCCESS ? 1u : 0u));
  }
  // SQL_ATTR_ANSI_APP is noted though refused.
  ScriptedHandles h;
  EXPECT_EQ(h.conn->setConnectAttr(SQL_ATTR_ANSI_APP, v(SQL_AA_TRUE), 0), SQL_ERROR);
  // Both directions are tried, since a flag that could only be switched on would pass the first
  // check.
  EXPECT_TRUE(h.conn->flagsA & BaseConnection::AnsiApplication);
  EXPECT_EQ(h.conn->setConnectAttr(SQL_ATTR_ANSI_APP, v(SQL_AA_FALSE), 0), SQL_ERROR);
  EXPECT_FALSE(h.conn->flagsA & BaseConnection::AnsiApplication);
}

TEST(ConnectAttr, GetBeforeConnectIsNoDataAndAfterReadsTheStore) {
  ScriptedHandles h;
  SQLUINTEGER value = 7;
  // The 7 put into value beforehand shows that SQL_NO_DATA leaves the caller's buffer untouched.
  EXPECT_EQ(h.conn->getConnectAttr(SQL_ATTR_AUTOCOMMIT, &value, 0, nullptr), SQL_NO_DATA);
  EXPECT_EQ(value, 7u);
  connectDirectly(h.conn);
  struct Case {
    SQLINTEGER attribute;
    uintptr_t set;  // set first unless ~0
    SQLRETURN rc;
    // The value expected in the buffer afterwards; in the rows that fail it is the 99 the loop put
    // there.
    SQLUINTEGER read;
  };
  // The rows run in order on one connection. Rows without a set read what the connect left, such
  // as 15 for the login time-out, and the 1062 row shows that the value read can differ from the
  // value set: 9 goes in and 1 comes back.
  const Case cases[] = {
      {SQL_ATTR_AUTOCOMMIT, ~uintptr_t{0}, SQL_SUCCESS, SQL_AUTOCOMMIT_ON},
      {SQL_ATTR_ACCESS_MODE, SQL_MODE_READ_ONLY, SQL_SUCCESS, SQL_MODE_READ_ONLY},
      {SQL_ATTR_TXN_ISOLATION, SQL_TXN_SERIALIZABLE, SQL_SUCCESS, SQL_TXN_SERIALIZABLE},
      {SQL_ATTR_LOGIN_TIMEOUT, ~uintptr_t{0}, SQL_SUCCESS, 15},
      // 32 bits: 65536 stays 65536 instead of turning into "no time-out".
      {SQL_ATTR_CONNECTION_TIMEOUT, 65536, SQL_SUCCESS, 65536},
      {SQL_ATTR_TRANSLATE_OPTION, 0x12345678, SQL_SUCCESS, 0x12345678},
      {SQL_ATTR_PACKET_SIZE, ~uintptr_t{0}, SQL_SUCCESS, 0},
      {1043, 0, SQL_SUCCESS, 0},
      {1061, 2, SQL_SUCCESS, 2},
      {1062, 9, SQL_SUCCESS, 1},
      {SQL_ATTR_CONNECTION_DEAD, ~uintptr_t{0}, SQL_SUCCESS, SQL_CD_FALSE},
      {SQL_ATTR_ENLIST_IN_DTC, ~uintptr_t{0}, SQL_ERROR, 99},
      {4242, ~uintptr_t{0}, SQL_ERROR, 99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attribute);
    if (c.set != ~uintptr_t{0}) {
      ASSERT_EQ(h.conn->setConnectAttr(c.attribute, v(c.set), 0), SQL_SUCCESS);
    }
    // No row expects 99 from a successful read, so a get that answers SQL_SUCCESS without writing
    // is caught.
    SQLUINTEGER read = 99;
    EXPECT_EQ(h.conn->getConnectAttr(c.attribute, &read, sizeof read, nullptr), c.rc);
    EXPECT_EQ(read, c.read);
  }
  // Checked after the loop, so these show what the sets above left on the connection.
  EXPECT_EQ(h.conn->clientEncoding, 106);
  EXPECT_EQ(h.conn->clientUnitSize, 1);
  // The quiet-mode window is a pointer and comes back whole.
  int window = 0;
  ASSERT_EQ(h.conn->setConnectAttr(SQL_ATTR_QUIET_MODE, &window, 0), SQL_SUCCESS);
  // The flag is the inverse of the pointer: clear while a window is set, and set again once it is
  // null.
  EXPECT_FALSE(h.conn->flagsA & BaseConnection::NoQuietWindow);
  SQLPOINTER back = nullptr;
  EXPECT_EQ(h.conn->getConnectAttr(SQL_ATTR_QUIET_MODE, &back, sizeof back, nullptr), SQL_SUCCESS);
  // A pointer cut to 32 bits on the way in or out would no longer compare equal on a 64-bit
  // platform.
  EXPECT_EQ(back, &window);
  ASSERT_EQ(h.conn->setConnectAttr(SQL_ATTR_QUIET_MODE, nullptr, 0), SQL_SUCCESS);
  EXPECT_TRUE(h.conn->flagsA & BaseConnection::NoQuietWindow);
  // A null value pointer: the answer is dropped, nothing is written anywhere.
  EXPECT_EQ(h.conn->getConnectAttr(SQL_ATTR_AUTOCOMMIT, nullptr, 0, nullptr), SQL_SUCCESS);
  // The huge buffer length goes with a null pointer, so a get that trusted the length and wrote
  // would crash here.
  EXPECT_EQ(h.conn->getConnectAttr(SQL_ATTR_TRANSLATE_LIB, nullptr, 1 << 30, nullptr), SQL_SUCCESS);
  // Without a translation library its name is empty, in bytes.
  char16_t name[8] = {u'x'};
  SQLINTEGER length = 99;
  // Both length and name start with other contents, so the zero and the empty string must come
  // from the call.
  EXPECT_EQ(h.conn->getConnectAttr(SQL_ATTR_TRANSLATE_LIB, name, sizeof name, &length), SQL_SUCCESS);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(name[0], 0);
  // Without the driver's support the time-outs are not there at all.
  h.conn->flagsB &= ~static_cast<uint32_t>(BaseConnection::SupportsLoginTimeout);
  SQLUINTEGER timeout = 0;
  // This comes last because clearing the support flag changes the connection for good; the login
  // time-out row above needs it set.
  EXPECT_EQ(h.conn->getConnectAttr(SQL_ATTR_LOGIN_TIMEOUT, &timeout, sizeof timeout, nullptr), SQL_ERROR);
  EXPECT_EQ(stateOf(h.conn->diagnostics, 1), "HYC00");
}

TEST(ConnectAttr, TranslationLibraryNameComesBackInBytesAndIsCut) {
  ScriptedHandles h;
  connectDirectly(h.conn);
  // Widens the narrow path character by character, which is right for ASCII. The cut below needs a
  // path of more than three characters.
  const std::u16string path(FWTEST_TRANSLATE_LIB, FWTEST_TRANSLATE_LIB + std::char_traits<char>::length(FWTEST_TRANSLATE_LIB));
  ASSERT_EQ(h.conn->setConnectAttr(SQL_ATTR_TRANSLATE_LIB, const_cast<char16_t*>(path.c_str()), SQL_NTS), SQL_SUCCESS);
  // One unit more than the path, for the terminator. The buffer size is passed in bytes and the
  // returned length is in bytes too, but without the terminator.
  std::vector<char16_t> buffer(path.size() + 1, u'x');
  SQLINTEGER length = 0;
  EXPECT_EQ(h.conn->getConnectAttr(SQL_ATTR_TRANSLATE_LIB, buffer.data(),
                                   static_cast<SQLINTEGER>(buffer.size() * 2), &length),
            SQL_SUCCESS);
  EXPECT_EQ(length, static_cast<SQLINTEGER>(path.size() * 2));
  EXPECT_EQ(std::u16string(buffer.data()), path);
  // Four units are 8 bytes: three characters of the path and the terminator. The length still
  // reports the whole name, so that a caller can size a second buffer.
  char16_t small[4];
  EXPECT_EQ(h.conn->getConnectAttr(SQL_ATTR_TRANSLATE_LIB, small, sizeof small, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(stateOf(h.conn->diagnostics, 1), "01004");
  EXPECT_EQ(length, static_cast<SQLINTEGER>(path.size() * 2));
  EXPECT_EQ(std::u16string(small), path.substr(0, 3));
}

TEST(ConnectAttr, AutoCommitSwitching) {
  ScriptedHandles h;
  connectDirectly(h.conn);
  // Its current value: nothing done, nothing posted, not even SQL_TXN_CAPABLE read.
  h.conn->calls.clear();
  // The calls made by connecting were cleared just above, so an empty list proves that this set
  // did not ask the driver anything.
  EXPECT_EQ(h.conn->setConnectAttr(SQL_ATTR_AUTOCOMMIT, v(SQL_AUTOCOMMIT_ON), 0), SQL_SUCCESS);
  EXPECT_EQ(h.conn->diagnostics.diagCount(), 0);
  EXPECT_TRUE(h.conn->calls.empty());
  // A real change with no transaction open: there is nothing to commit, so no warning is expected.
  EXPECT_EQ(h.conn->setConnectAttr(SQL_ATTR_AUTOCOMMIT, v(SQL_AUTOCOMMIT_OFF), 0), SQL_SUCCESS);
  EXPECT_EQ(h.conn->autoCommit, static_cast<SQLUINTEGER>(SQL_AUTOCOMMIT_OFF));
  // Back on with a transaction open: it is committed first, and the application is told.
  h.conn->flagsA |= BaseConnection::LocalTransactionOpen;
  h.conn->calls.clear();
  // The open transaction is only a flag raised by hand. The set must call commit once, clear that
  // flag and report the commit as 01000.
  EXPECT_EQ(h.conn->setConnectAttr(SQL_ATTR_AUTOCOMMIT, v(SQL_AUTOCOMMIT_ON), 0), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(std::count(h.conn->calls.begin(), h.conn->calls.end(), "commit"), 1);
  EXPECT_FALSE(h.conn->flagsA & BaseConnection::LocalTransactionOpen);
  EXPECT_EQ(stateOf(h.conn->diagnostics, 1), "01000");
  EXPECT_NE(textOf(h.conn->diagnostics, 1).find(u"was committed before changing the AutoCommit"), std::u16string::npos);
  // A data source without transactions cannot switch at all.
  h.conn->driverAnswers[SQL_TXN_CAPABLE] = {FW_INFO_U16, SQL_TC_NONE, u""};
  // Autocommit is on at this point, so switching it off is a real change. Asking for the current
  // value would return early, as shown above, and never reach the capability check.
  EXPECT_EQ(h.conn->setConnectAttr(SQL_ATTR_AUTOCOMMIT, v(SQL_AUTOCOMMIT_OFF), 0), SQL_ERROR);
  EXPECT_EQ(stateOf(h.conn->diagnostics, 1), "HYC00");
  EXPECT_EQ(h.conn->autoCommit, static_cast<SQLUINTEGER>(SQL_AUTOCOMMIT_ON));
}

// Tries each level on a new connection. The fourth row passes two levels at once, 2 | 8 = 10, and
// expects 10 to be stored unchanged. The last row repeats the first with a transaction open, so
// only the transaction can explain its HY011.
TEST(ConnectAttr, IsolationLevelsAreChecked) {
  struct Case {
    uintptr_t level;
    bool transactionOpen;
    SQLRETURN rc;
    const char* state;
  };
  const Case cases[] = {
      {SQL_TXN_SERIALIZABLE, false, SQL_SUCCESS, ""},
      {SQL_TXN_REPEATABLE_READ, false, SQL_ERROR, "HYC00"},
      {0, false, SQL_ERROR, "HYC00"},
      {SQL_TXN_READ_COMMITTED | SQL_TXN_SERIALIZABLE, false, SQL_SUCCESS, ""},
      {SQL_TXN_SERIALIZABLE, true, SQL_ERROR, "HY011"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    ScriptedHandles h;
    connectDirectly(h.conn);
    if (c.transactionOpen) h.conn->flagsA |= BaseConnection::LocalTransactionOpen;
    EXPECT_EQ(h.conn->setConnectAttr(SQL_ATTR_TXN_ISOLATION, v(c.level), 0), c.rc);
    EXPECT_EQ(stateOf(h.conn->diagnostics, 1), c.state);
    // A refused level must leave the default, read committed, in place.
    EXPECT_EQ(h.conn->txnIsolation, c.rc == SQL_SUCCESS ? c.level : SQL_TXN_READ_COMMITTED);
  }
}

// One downgrade: what is asked for, what the data source offers, and what must end up stored. The
// stored value is also the one an existing statement has to receive.
struct DowngradeCase {
  SQLINTEGER attribute;
  uintptr_t value;
  uint32_t offered;    // SQL_SCROLL_OPTIONS or SQL_SCROLL_CONCURRENCY
  // Raises the StaticToKeyset flag, which decides whether a static cursor that is not offered may
  // become a keyset one.
  bool staticToKeyset;
  SQLULEN stored;
  // True when the stored value differs from the requested one; the set then returns
  // SQL_SUCCESS_WITH_INFO with 01S02.
  bool warned;
};

// Dynamic falls to keyset, then static, then forward-only, taking the first one offered: with
// forward-only and static on offer it becomes static. Rowver and values stand in for each other
// before read-only, but nothing moves up to lock: rowver with only read-only and lock on offer
// becomes read-only. Static goes straight to forward-only unless the flag allows keyset.
TEST(ConnectAttr, CursorTypeAndConcurrencyAreDowngradedWithAWarning) {
  const uint32_t FO = SQL_SO_FORWARD_ONLY, KS = SQL_SO_KEYSET_DRIVEN, ST = SQL_SO_STATIC, DY = SQL_SO_DYNAMIC;
  const uint32_t RO = SQL_SCCO_READ_ONLY, LK = SQL_SCCO_LOCK, RV = SQL_SCCO_OPT_ROWVER, VA = SQL_SCCO_OPT_VALUES;
  // Rows that change nothing are included too, so a warning posted without a downgrade fails the
  // test. One of them offers mixed cursors in place of dynamic, and the dynamic request is still
  // kept.
  const DowngradeCase cases[] = {
      {SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC, FO | KS, true, SQL_CURSOR_KEYSET_DRIVEN, true},
      {SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC, FO | KS, false, SQL_CURSOR_FORWARD_ONLY, true},
      {SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC, FO | ST, false, SQL_CURSOR_STATIC, false},
      {SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_DYNAMIC, FO | KS | ST, false, SQL_CURSOR_KEYSET_DRIVEN, true},
      {SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_DYNAMIC, FO | ST, false, SQL_CURSOR_STATIC, true},
      {SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_DYNAMIC, FO, false, SQL_CURSOR_FORWARD_ONLY, true},
      {SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_DYNAMIC, FO | SQL_SO_MIXED, false, SQL_CURSOR_DYNAMIC, false},
      {SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_DYNAMIC, FO | DY, false, SQL_CURSOR_DYNAMIC, false},
      {SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN, FO | ST, false, SQL_CURSOR_STATIC, true},
      {SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN, FO, false, SQL_CURSOR_FORWARD_ONLY, true},
      {SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_FORWARD_ONLY, FO, false, SQL_CURSOR_FORWARD_ONLY, false},
      {SQL_ATTR_CONCURRENCY, SQL_CONCUR_LOCK, RO | VA, false, SQL_CONCUR_VALUES, true},
      {SQL_ATTR_CONCURRENCY, SQL_CONCUR_LOCK, RO | RV | VA, false, SQL_CONCUR_ROWVER, true},
      {SQL_ATTR_CONCURRENCY, SQL_CONCUR_LOCK, RO, false, SQL_CONCUR_READ_ONLY, true},
      {SQL_ATTR_CONCURRENCY, SQL_CONCUR_LOCK, RO | LK, false, SQL_CONCUR_LOCK, false},
      {SQL_ATTR_CONCURRENCY, SQL_CONCUR_ROWVER, RO | VA, false, SQL_CONCUR_VALUES, true},
      {SQL_ATTR_CONCURRENCY, SQL_CONCUR_ROWVER, RO | LK, false, SQL_CONCUR_READ_ONLY, true},
      {SQL_ATTR_CONCURRENCY, SQL_CONCUR_VALUES, RO | RV, false, SQL_CONCUR_ROWVER, true},
      {SQL_ATTR_CONCURRENCY, SQL_CONCUR_VALUES, RO, false, SQL_CONCUR_READ_ONLY, true},
      {SQL_ATTR_CONCURRENCY, SQL_CONCUR_READ_ONLY, RO, false, SQL_CONCUR_READ_ONLY, false},
  };
  for (const DowngradeCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.attribute) + "=" + std::to_string(c.value) + " offered " + std::to_string(c.offered));
    ScriptedHandles h;
    connectDirectly(h.conn);
    // Cursor types and concurrencies are described by different information items, so the row's
    // mask goes to the one that matches its attribute.
    h.conn->driverAnswers[c.attribute == SQL_ATTR_CURSOR_TYPE ? SQL_SCROLL_OPTIONS : SQL_SCROLL_CONCURRENCY] = {
        FW_INFO_MASK, c.offered, u""};
    if (c.staticToKeyset) h.conn->flagsB |= BaseConnection::StaticToKeyset;
    // Created before the set, so that there is an existing statement for the new value to reach.
    auto* statement = new TestStatement(h.conn);
    EXPECT_EQ(h.conn->setConnectAttr(c.attribute, v(c.value), 0), c.warned ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS);
    EXPECT_EQ(stateOf(h.conn->diagnostics, 1), c.warned ? "01S02" : "");
    EXPECT_EQ(h.conn->statementDefaults.getOption(c.attribute), c.stored);
    // The existing statement gets the value as stored.
    EXPECT_EQ(statement->calls, std::vector<std::string>{"setStmtAttr(" + std::to_string(c.attribute) + "=" +
                                                         std::to_string(c.stored) + ")"});
  }
}

TEST(ConnectAttr, StatementAttributeLimitsAndBookmarks) {
  ScriptedHandles h;
  connectDirectly(h.conn);
  h.conn->attrLimits[0] = 1000;  // SQL_ATTR_MAX_LENGTH
  // With this limit the requested rowset size of 70000 is stored as 50.
  h.conn->maxRowsetSize = 50;
  struct Case {
    SQLINTEGER attribute;
    uintptr_t value;
    SQLRETURN rc;
    SQLULEN stored;
  };
  // The first three rows sit around the limit of 1000: 999 and 1000 are stored as they are, and
  // 1001 is lowered to 1000 with a warning. All rows share one connection, so each starts from the
  // values left by the one before.
  const Case cases[] = {
      {SQL_ATTR_MAX_LENGTH, 999, SQL_SUCCESS, 999},
      {SQL_ATTR_MAX_LENGTH, 1000, SQL_SUCCESS, 1000},
      {SQL_ATTR_MAX_LENGTH, 1001, SQL_SUCCESS_WITH_INFO, 1000},
      {SQL_ROWSET_SIZE, 70000, SQL_SUCCESS_WITH_INFO, 50},
      {SQL_ATTR_MAX_ROWS, 0xFFFFFFFFFull, SQL_SUCCESS, 0xFFFFFFFFFull},  // no limit, 64 bits kept
      {SQL_ATTR_METADATA_ID, SQL_TRUE, SQL_SUCCESS, SQL_TRUE},
      // The forward-only default offers no bookmarks here.
      {SQL_ATTR_USE_BOOKMARKS, SQL_UB_ON, SQL_SUCCESS_WITH_INFO, SQL_UB_OFF},
      {SQL_ATTR_USE_BOOKMARKS, 7, SQL_SUCCESS_WITH_INFO, SQL_UB_OFF},
  };
  // An empty mask for forward-only cursors, the default type here, is what makes both bookmark
  // rows end as SQL_UB_OFF.
  h.conn->cursorMasks[BaseConnection::MaskForwardOnly] = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attribute);
    EXPECT_EQ(h.conn->setConnectAttr(c.attribute, v(c.value), 0), c.rc);
    EXPECT_EQ(h.conn->statementDefaults.getOption(c.attribute), c.stored);
    if (c.rc == SQL_SUCCESS_WITH_INFO) {
      EXPECT_EQ(stateOf(h.conn->diagnostics, 1), "01S02");
      // Bookmarks are lowered for lack of support, not for exceeding a limit, so their message is
      // not searched for the maximum.
      if (c.attribute != SQL_ATTR_USE_BOOKMARKS) {
        EXPECT_NE(textOf(h.conn->diagnostics, 1).find(u"maximum size"), std::u16string::npos);
      }
    }
  }
  // With a static cursor as the default, bookmarks are kept.
  h.conn->statementDefaults.cursorType = SQL_CURSOR_STATIC;
  // The default cursor type was written directly into the store, so this set is judged by the
  // static cursor's mask instead of the emptied forward-only one.
  EXPECT_EQ(h.conn->setConnectAttr(SQL_ATTR_USE_BOOKMARKS, v(SQL_UB_VARIABLE), 0), SQL_SUCCESS);
  EXPECT_EQ(h.conn->statementDefaults.getOption(SQL_ATTR_USE_BOOKMARKS), static_cast<SQLULEN>(SQL_UB_VARIABLE));
  // A statement that refuses the value fails the set, and the walk stops there.
  auto* first = new TestStatement(h.conn);
  auto* second = new TestStatement(h.conn);
  // Makes the first statement refuse the value. The second one's empty call list then shows both
  // the order of the walk and that it ended at the refusal.
  first->failSetAttr = 1;
  EXPECT_EQ(h.conn->setConnectAttr(SQL_ATTR_NOSCAN, v(SQL_NOSCAN_ON), 0), SQL_ERROR);
  EXPECT_EQ(first->calls.size(), 1u);
  EXPECT_TRUE(second->calls.empty());
  // The failed set must not be recorded either, or a later connect would apply it again.
  EXPECT_EQ(h.conn->findDeferredAttr(SQL_ATTR_NOSCAN), nullptr);
}


// Statement attributes whose identifiers are negative are kept like any other: the default for
// new statements holds the value, and the statements that exist receive it, not a zero.
TEST(ConnectAttr, NegativeStatementAttributesReachTheStatements) {
  ScriptedHandles h;
  connectDirectly(h.conn);
  // Prepares the static cursor mask, so that the scrollable row is accepted without a warning.
  h.conn->cursorMasks[BaseConnection::MaskStatic] = 0x40;
  auto* statement = new TestStatement(h.conn);
  struct Case {
    uintptr_t value;
    const char* call;
  };
  // The expected text starts with -1, the attribute's own identifier. The scrollable row is the
  // one that would expose a value lost on the way, since the other value is 0 anyway.
  const Case cases[] = {{SQL_SCROLLABLE, "setStmtAttr(-1=1)"}, {SQL_NONSCROLLABLE, "setStmtAttr(-1=0)"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    // Leaves only this round's call in the list, which is compared as a whole.
    statement->calls.clear();
    EXPECT_EQ(h.conn->setConnectAttr(SQL_ATTR_CURSOR_SCROLLABLE, v(c.value), 0), SQL_SUCCESS);
    EXPECT_EQ(h.conn->statementDefaults.getOption(SQL_ATTR_CURSOR_SCROLLABLE), static_cast<SQLULEN>(c.value));
    EXPECT_EQ(statement->calls, std::vector<std::string>{c.call});
  }
}
}  // namespace

namespace {

// A data source section the connects below can read.
struct DsnFixture {
  // Writes the ini file before loading the installer interface that reads profiles. EXPECT is used
  // because the ASSERT macros contain a return and cannot be used in a constructor. Tests declare
  // the fixture ahead of the handles, so the environment is still there when the connection is
  // destroyed.
  DsnFixture() : env("", 1252) {
    env.write("odbc.ini", "[dsn1]\nDriver = /x/libcrvdrv22.so\nHost = primary\nPort = 1\n");
    EXPECT_EQ(profileLoadInstallerApi(), 0);
  }
  hxtest::OdbcEnv env;
};

// Connects by data source name alone, with no user or password. The casts are needed because the
// ODBC argument is a non-const SQLWCHAR pointer.
SQLRETURN sqlConnect(ScriptedConnection* conn) {
  return conn->connect(const_cast<SQLWCHAR*>(reinterpret_cast<const SQLWCHAR*>(u"dsn1")), SQL_NTS, nullptr, 0, nullptr,
                       0);
}

TEST(ConnectAttr, RecordsAreAppliedAgainAtEachConnect) {
  DsnFixture f;
  ScriptedHandles h;
  // The missing support is arranged before anything is recorded. The set of the connection
  // time-out below still succeeds, because unconnected it is only recorded, and the refusal comes
  // at the connect.
  h.conn->flagsB &= ~static_cast<uint32_t>(BaseConnection::SupportsConnectionTimeout);
  ASSERT_EQ(h.conn->setConnectAttr(SQL_ATTR_LOGIN_TIMEOUT, v(30), 0), SQL_SUCCESS);
  ASSERT_EQ(h.conn->setConnectAttr(SQL_ATTR_AUTOCOMMIT, v(SQL_AUTOCOMMIT_OFF), 0), SQL_SUCCESS);
  ASSERT_EQ(h.conn->setConnectAttr(SQL_ATTR_CONNECTION_TIMEOUT, v(99), 0), SQL_SUCCESS);
  // Set twice: one record, the later value.
  ASSERT_EQ(h.conn->setConnectAttr(SQL_ATTR_LOGIN_TIMEOUT, v(40), 0), SQL_SUCCESS);
  // Four sets but three records: login time-out, autocommit and connection time-out.
  EXPECT_EQ(h.conn->deferredAttrs.count, 3u);
  // Nothing applied before the connect.
  EXPECT_EQ(h.conn->loginTimeout, 15u);
  EXPECT_EQ(h.conn->autoCommit, static_cast<SQLUINTEGER>(SQL_AUTOCOMMIT_ON));

  // With info, not an error: a record that cannot be applied does not make the connect fail.
  ASSERT_EQ(sqlConnect(h.conn), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(h.conn->loginTimeout, 40u);
  EXPECT_EQ(h.conn->autoCommit, static_cast<SQLUINTEGER>(SQL_AUTOCOMMIT_OFF));
  // The time-out the driver cannot take: IM006, its HYC00 as a warning, and it is forgotten.
  std::vector<std::string> states;
  // The first five characters of a record are its state. Sorting keeps the check independent of
  // the order in which the two records were posted.
  for (const std::string& record : recordsOf(h.conn->diagnostics)) states.push_back(record.substr(0, 5));
  std::sort(states.begin(), states.end());
  EXPECT_EQ(states, (std::vector<std::string>{"HYC00", "IM006"}));
  EXPECT_EQ(h.conn->diagnostics.classify(), 3);  // warnings only
  EXPECT_EQ(h.conn->findDeferredAttr(SQL_ATTR_CONNECTION_TIMEOUT), nullptr);
  // The two records that could be applied stay for the next connect.
  EXPECT_EQ(h.conn->deferredAttrs.count, 2u);

  // Disconnect restores the defaults and keeps the records; the next connect applies them again,
  // now without any warning.
  ASSERT_EQ(h.conn->disconnect(), SQL_SUCCESS);
  EXPECT_EQ(h.conn->loginTimeout, 15u);
  EXPECT_EQ(h.conn->autoCommit, static_cast<SQLUINTEGER>(SQL_AUTOCOMMIT_ON));
  // Plain success, because the record that caused the warnings was dropped at the first connect.
  ASSERT_EQ(sqlConnect(h.conn), SQL_SUCCESS);
  EXPECT_EQ(h.conn->diagnostics.diagCount(), 0);
  EXPECT_EQ(h.conn->loginTimeout, 40u);
  EXPECT_EQ(h.conn->autoCommit, static_cast<SQLUINTEGER>(SQL_AUTOCOMMIT_OFF));
  ASSERT_EQ(h.conn->disconnect(), SQL_SUCCESS);

  // SQLDriverConnect applies nothing before its open: the login time-out stays recorded only.
  const std::u16string in = u"DSN=dsn1";
  SQLWCHAR out[256];
  SQLSMALLINT outLength = 0;
  ASSERT_EQ(h.conn->driverConnect(nullptr, const_cast<SQLWCHAR*>(reinterpret_cast<const SQLWCHAR*>(in.c_str())),
                                  SQL_NTS, out, 256, &outLength, SQL_DRIVER_NOPROMPT),
            SQL_SUCCESS);
  // The default of 15 here, against 40 after sqlConnect with the same record, is the difference
  // between the two ways to connect. Autocommit is off all the same, so that record was applied
  // after the open.
  EXPECT_EQ(h.conn->loginTimeout, 15u);
  EXPECT_EQ(h.conn->autoCommit, static_cast<SQLUINTEGER>(SQL_AUTOCOMMIT_OFF));
  EXPECT_NE(h.conn->findDeferredAttr(SQL_ATTR_LOGIN_TIMEOUT), nullptr);
}

TEST(ConnectAttr, UnicodeAttributesApplyBeforeAndAfterTheOpen) {
  DsnFixture f;
  ScriptedHandles h;
  // Recorded while unconnected; the value must show up in unicodeMode once the connect is done.
  ASSERT_EQ(h.conn->setConnectAttr(1062, v(3), 0), SQL_SUCCESS);
  h.conn->calls.clear();
  ASSERT_EQ(sqlConnect(h.conn), SQL_SUCCESS);
  EXPECT_EQ(h.conn->unicodeMode, 3u);
  // Without the driver's Unicode attributes the record fails, as a warning, and is forgotten.
  ASSERT_EQ(h.conn->disconnect(), SQL_SUCCESS);
  // The support is taken away between two connects, so the same record that worked the first time
  // fails the second time.
  h.conn->flagsB &= ~static_cast<uint32_t>(BaseConnection::UnicodeAttributes);
  ASSERT_EQ(sqlConnect(h.conn), SQL_SUCCESS_WITH_INFO);
  // Back at 1: the 3 of the first connect did not survive the disconnect, and the record could not
  // bring it back.
  EXPECT_EQ(h.conn->unicodeMode, 1u);
  EXPECT_EQ(h.conn->findDeferredAttr(1062), nullptr);
}

// Every allocation of setting an attribute, on a connected connection with a statement, fails
// once: the set either takes effect and is recorded, or fails with HY001 and leaves the record
// and the value as they were.
TEST(ConnectAttr, AllocationFailureLeavesValueAndRecordConsistent) {
  // A plain pointer, because each step builds new handles in the first lambda and deletes them in
  // the last. rc is outside as well, to carry the result from the second lambda to the third.
  ScriptedHandles* h = nullptr;
  SQLRETURN rc = SQL_SUCCESS;
  const std::u16string catalog = u"catalog";
  // Three kinds of attribute: one of the connection's own, one passed on to statements, and one
  // the framework refuses to keep.
  for (int which = 0; which < 3; ++which) {
    SCOPED_TRACE(which);
    // The first lambda prepares, the second makes the call under test and the third checks the
    // outcome. Only the middle one is meant to meet the failing allocation, so a step's result
    // says something about the set alone.
    const int allocations = hxtest::AllocationStep::throughEvery(
        [&] {
          h = new ScriptedHandles();
          connectDirectly(h->conn);
          new TestStatement(h->conn);
        },
        [&] {
          if (which == 0) rc = h->conn->setConnectAttr(SQL_ATTR_AUTOCOMMIT, v(SQL_AUTOCOMMIT_OFF), 0);
          else if (which == 1) rc = h->conn->setConnectAttr(SQL_ATTR_MAX_LENGTH, v(77), 0);
          else rc = h->conn->setConnectAttr(SQL_ATTR_CURRENT_CATALOG, const_cast<char16_t*>(catalog.c_str()), SQL_NTS);
        },
        [&](bool failed) {
          DeferredConnectAttr* record =
              h->conn->findDeferredAttr(which == 0 ? SQL_ATTR_AUTOCOMMIT
                                                   : which == 1 ? SQL_ATTR_MAX_LENGTH : SQL_ATTR_CURRENT_CATALOG);
          if (which == 2) {
            // The framework does not keep a catalog: always HYC00, never recorded.
            EXPECT_EQ(rc, SQL_ERROR);
            EXPECT_EQ(record, nullptr);
          } else if (rc == SQL_SUCCESS) {
            // Success is accepted only when no allocation failed, so a failure that was swallowed
            // shows up here.
            EXPECT_FALSE(failed);
            ASSERT_NE(record, nullptr);
          } else {
            EXPECT_TRUE(failed);
            EXPECT_EQ(stateOf(h->conn->diagnostics, 1), "HY001");
            EXPECT_EQ(record, nullptr);
            // Both defaults are checked whichever attribute was set, so a change to the wrong one
            // is caught too.
            EXPECT_EQ(h->conn->autoCommit, static_cast<SQLUINTEGER>(SQL_AUTOCOMMIT_ON));
            EXPECT_EQ(h->conn->statementDefaults.getOption(SQL_ATTR_MAX_LENGTH), 0u);
          }
          delete h;
        });
    // Guards against a loop that never ran a step and would pass without checking anything.
    EXPECT_GE(allocations, 1);
  }
}

}  // namespace

namespace {

// A statement attribute recorded before the connect is checked against the capabilities of the
// connection it is applied to: the cursor masks are known by then.
TEST(ConnectAttr, RecordedStatementAttributesSeeTheConnectedCapabilities) {
  DsnFixture f;
  ScriptedHandles h;
  // These three are only recorded, since there is no connection yet whose capabilities could lower
  // them.
  ASSERT_EQ(h.conn->setConnectAttr(SQL_ATTR_CURSOR_SCROLLABLE, v(SQL_SCROLLABLE), 0), SQL_SUCCESS);
  ASSERT_EQ(h.conn->setConnectAttr(SQL_ATTR_CURSOR_TYPE, v(SQL_CURSOR_STATIC), 0), SQL_SUCCESS);
  ASSERT_EQ(h.conn->setConnectAttr(SQL_ATTR_USE_BOOKMARKS, v(SQL_UB_VARIABLE), 0), SQL_SUCCESS);
  // The data source offers static cursors with bookmarks.
  h.conn->driverAnswers[SQL_SCROLL_OPTIONS] = {FW_INFO_MASK, SQL_SO_FORWARD_ONLY | SQL_SO_STATIC, u""};
  // Must be plain success, because a cursor type or bookmark setting that was lowered would return
  // SQL_SUCCESS_WITH_INFO. The driver's answer is put in place beforehand, as the connect is what
  // reads the capabilities.
  ASSERT_EQ(sqlConnect(h.conn), SQL_SUCCESS) << recordsOf(h.conn->diagnostics).size();
  EXPECT_NE(h.conn->findDeferredAttr(SQL_ATTR_CURSOR_SCROLLABLE), nullptr);
  // A check made against the unconnected state could have lowered the type to forward-only, and
  // the bookmarks with it.
  EXPECT_EQ(h.conn->statementDefaults.cursorType, static_cast<SQLULEN>(SQL_CURSOR_STATIC));
  EXPECT_EQ(h.conn->statementDefaults.getOption(SQL_ATTR_USE_BOOKMARKS), static_cast<SQLULEN>(SQL_UB_VARIABLE));
}

}  // namespace

namespace {

// With WORKAROUNDS 0x800000 a data source without catalogs answers the current catalog itself.
TEST(ConnectAttr, CurrentCatalogOfADataSourceWithoutCatalogs) {
  struct Case {
    uint32_t workarounds;
    uint32_t maxCatalog;
    SQLRETURN rc;
  };
  // Both conditions are needed. The first row has the workaround bit and a maximum length of 0 and
  // gets an empty name; changing either the length to 128 or the bits to 0 ends in HYC00.
  const Case cases[] = {
      {0x800000, 0, SQL_SUCCESS},
      {0x800000, 128, SQL_ERROR},  // the driver is asked; the framework keeps no catalog
      {0, 0, SQL_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maxCatalog);
    ScriptedHandles h;
    connectDirectly(h.conn);
    h.conn->workarounds = c.workarounds;
    h.conn->driverAnswers[SQL_MAX_CATALOG_NAME_LEN] = {FW_INFO_U16, c.maxCatalog, u""};
    // Filled with x, so that a leading zero after the call proves the empty name was written.
    char16_t name[4] = {u'x', u'x', u'x', u'x'};
    SQLINTEGER length = 99;
    EXPECT_EQ(h.conn->getConnectAttr(SQL_ATTR_CURRENT_CATALOG, name, sizeof name, &length), c.rc);
    if (c.rc == SQL_SUCCESS) {
      EXPECT_EQ(length, 0);
      EXPECT_EQ(name[0], 0);
    } else {
      EXPECT_EQ(stateOf(h.conn->diagnostics, 1), "HYC00");
    }
  }
}

}  // namespace

namespace {

// Several threads set and read attributes on one connection at once: the records and the store
// are the connection's, and its API bracket serialises the calls in every thread model.
class SharedConnectionAttrTest : public ::testing::TestWithParam<uint32_t> {};

// Four threads make 200 rounds each, with one set and one get per round. Afterwards the test looks
// for lost or doubled records and for a record that disagrees with the live value.
TEST_P(SharedConnectionAttrTest, ConcurrentSetsKeepOneRecordPerAttribute) {
  ScriptedHandles h;
  connectDirectly(h.conn);
  // Set after the connect, while there is still just one thread.
  h.conn->threadModel = GetParam();
  constexpr int kThreads = 4, kRounds = 200;
  std::vector<std::thread> threads;
  // The threads only count their failures; the comparison is made once, after all of them have
  // ended.
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // Neighbouring threads start on different attributes and each switches every round, so
        // both records are created and rewritten under contention.
        const SQLINTEGER which = (i + t) % 2 == 0 ? SQL_ATTR_CONNECTION_TIMEOUT : SQL_ATTR_MAX_LENGTH;
        // Thread t writes t * 1000 + i, so no two sets in the run carry the same value, and a mix
        // of two threads' work can be told apart.
        if (!SQL_SUCCEEDED(h.conn->setConnectAttr(which, v(static_cast<uintptr_t>(t * 1000 + i)), 0)))
          failures.fetch_add(1);
        SQLUINTEGER read = 0;
        if (!SQL_SUCCEEDED(h.conn->getConnectAttr(SQL_ATTR_CONNECTION_TIMEOUT, &read, sizeof read, nullptr)))
          failures.fetch_add(1);
      }
    });
  }
  // Everything below reads the connection without its API bracket, so no thread may still be
  // running.
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  // 800 sets of two attributes have to leave two records; two threads both finding no record and
  // both adding one would make it more.
  EXPECT_EQ(h.conn->deferredAttrs.count, 2u);
  ASSERT_NE(h.conn->findDeferredAttr(SQL_ATTR_CONNECTION_TIMEOUT), nullptr);
  // Which thread comes last is open, but the record and the live value must come from the same
  // set. The final value is some thread's last one for this attribute: 198, 1199, 2198 or 3199.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(h.conn->findDeferredAttr(SQL_ATTR_CONNECTION_TIMEOUT)->value),
            static_cast<uintptr_t>(h.conn->connectionTimeout));
}

INSTANTIATE_TEST_SUITE_P(Models, SharedConnectionAttrTest,
                         ::testing::Values(BaseConnection::ThreadSafe, BaseConnection::ThreadPerConnection,
                                           BaseConnection::ThreadPerDriver));

}  // namespace
