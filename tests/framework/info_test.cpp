// SQLGetInfo: the default table, the driver's table before it, computed answers, the driver's
// own answers, output widths and truncation; and the capability cache read after connect.
#include <gtest/gtest.h>

#include <string>

#include "framework/baseconn.h"
#include "framework/baseinfo.h"
#include "fwtest.h"
#include "support/error_stack.h"

namespace {

using fwtest::DriverAnswer;
using fwtest::Handles;
using fwtest::stateOf;

// Reads a string answer. The buffer starts zeroed, so a call that fails without writing returns an
// empty string, which the SQL_ERROR checks compare with. On success the length must be in bytes
// without the terminator: u"03.52" gives 10.
std::u16string infoText(BaseConnection* c, SQLUSMALLINT type, SQLRETURN expect = SQL_SUCCESS) {
  char16_t buffer[300] = {};
  SQLSMALLINT length = -1;
  EXPECT_EQ(c->getInfo(type, buffer, sizeof buffer, &length), expect) << type;
  if (expect == SQL_SUCCESS) {
    EXPECT_EQ(length, static_cast<SQLSMALLINT>(std::char_traits<char16_t>::length(buffer) * 2));
  }
  return buffer;
}

// Reads a numeric answer and checks its width, 2 or 4 bytes, through the reported length. Only
// that many bytes are copied out, so a 2-byte answer is not mixed with what follows it in the
// buffer.
uint32_t infoNumber(BaseConnection* c, SQLUSMALLINT type, SQLSMALLINT width) {
  unsigned char buffer[8] = {};
  SQLSMALLINT length = -1;
  EXPECT_EQ(c->getInfo(type, buffer, sizeof buffer, &length), SQL_SUCCESS) << type;
  EXPECT_EQ(length, width) << type;
  if (width == 2) {
    SQLUSMALLINT v;
    std::memcpy(&v, buffer, 2);
    return v;
  }
  SQLUINTEGER v;
  std::memcpy(&v, buffer, 4);
  return v;
}

TEST(InfoTableTest, DefaultTableIsSortedAndComplete) {
  const InfoTable* table = fwDefaultInfoTable();
  ASSERT_EQ(table->count, 173u);
  // Strictly less rules out duplicate types as well as wrong order.
  for (uint32_t i = 1; i < table->count; ++i) EXPECT_LT(table->entries[i - 1].infoType, table->entries[i].infoType);
  uintptr_t value = 0;
  uint32_t kind = 0;
  // A null first argument means there is no driver table, so the default table alone is searched.
  lookupInfoTable(nullptr, SQL_DRIVER_ODBC_VER, &value, &kind);
  EXPECT_EQ(kind, FW_INFO_STRING);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(value)), u"03.52");
  // The user name belongs to a connection, so the table has no row for it;
  // NotFoundAnswersFromTheConnection covers where it comes from.
  lookupInfoTable(nullptr, SQL_USER_NAME, &value, &kind);
  EXPECT_EQ(kind, FW_INFO_NOT_FOUND);
  // A string value keeps the whole pointer.
  static_assert(sizeof(InfoEntry::value) == sizeof(void*), "pointer-sized values");
}

// No driver table is set here, so these values come from the default table, the connection, or the
// hooks of TestConnection.
TEST(InfoTableTest, DefaultAnswers) {
  Handles h;
  EXPECT_EQ(infoText(h.conn, SQL_DRIVER_ODBC_VER), u"03.52");
  EXPECT_EQ(infoText(h.conn, SQL_DBMS_NAME), u"Corvantis");
  EXPECT_EQ(infoText(h.conn, SQL_SEARCH_PATTERN_ESCAPE), u"\\");
  EXPECT_EQ(infoText(h.conn, SQL_XOPEN_CLI_YEAR), u"1995");
  EXPECT_EQ(infoText(h.conn, SQL_NEED_LONG_DATA_LEN), u"Y");
  EXPECT_EQ(infoNumber(h.conn, SQL_MAX_CURSOR_NAME_LEN, 2), 18u);
  EXPECT_EQ(infoNumber(h.conn, SQL_TXN_CAPABLE, 2), 1u);
  EXPECT_EQ(infoNumber(h.conn, SQL_CURSOR_COMMIT_BEHAVIOR, 2), static_cast<uint32_t>(SQL_CB_PRESERVE));
  EXPECT_EQ(infoNumber(h.conn, SQL_DATETIME_LITERALS, 4), 0u);
  // 2176 is 0x880, SQL_CA2_MAX_ROWS_SELECT with SQL_CA2_MAX_ROWS_CATALOG.
  EXPECT_EQ(infoNumber(h.conn, SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2, 4), 2176u);
  EXPECT_EQ(infoNumber(h.conn, SQL_MAX_ASYNC_CONCURRENT_STATEMENTS, 4), 0u);
  EXPECT_EQ(infoNumber(h.conn, 1021, 2), 65535u);
  EXPECT_EQ(infoText(h.conn, 1023), u"FOR UPDATE OF");
  // The same text that TestConnection::getDriverFileName writes.
  EXPECT_EQ(infoText(h.conn, SQL_DRIVER_NAME), u"libcrvdrv22.so");
  // Computed from the connection.
  EXPECT_EQ(infoNumber(h.conn, 1028, 2), BaseConnection::ThreadSafe);
  EXPECT_EQ(infoNumber(h.conn, 1029, 4), 7u);
  // No catalogs in the default table: no catalog name, term or separator.
  EXPECT_EQ(infoText(h.conn, SQL_CATALOG_NAME), u"N");
  EXPECT_EQ(infoText(h.conn, SQL_CATALOG_TERM), u"");
  // SQL_OUTER_JOINS "N" takes the outer-join capabilities away.
  EXPECT_EQ(infoNumber(h.conn, SQL_OJ_CAPABILITIES, 4), 0u);
  // 1011 is read as SQL_KEYWORDS.
  EXPECT_EQ(infoText(h.conn, 1011), u"");
}

// Walks one connection through growing overrides. The steps build on each other: flags and
// workarounds set early stay set for the later checks, so their order matters.
TEST(InfoTableTest, DriverTableComesFirstAndTheDriverAnswersItsRows) {
  Handles h;
  static const InfoEntry kDriver[] = {
      // Sorted by info type, as every table is.
      fwInfoNumber(SQL_DRIVER_VER, FW_INFO_DRIVER, 0),
      fwInfoString(SQL_DBMS_NAME, u"TestDB"),
      fwInfoNumber(SQL_MAX_SCHEMA_NAME_LEN, FW_INFO_U16, 40),
      fwInfoNumber(SQL_MAX_CATALOG_NAME_LEN, FW_INFO_U16, 30),
      fwInfoNumber(SQL_OUTER_JOINS, FW_INFO_DRIVER, 0),
      fwInfoNumber(SQL_SCROLL_OPTIONS, FW_INFO_MASK, SQL_SO_FORWARD_ONLY | SQL_SO_KEYSET_DRIVEN),
  };
  static const InfoTable table = {sizeof kDriver / sizeof kDriver[0], nullptr, kDriver};
  h.conn->driverInfoTable = &table;
  // The table marks this type and SQL_OUTER_JOINS as FW_INFO_DRIVER, which sends the question on
  // to getDriverInfo and so to this map.
  h.conn->driverAnswers[SQL_DRIVER_VER] = DriverAnswer{FW_INFO_STRING, 0, u"02.20.0000"};
  h.conn->driverAnswers[SQL_OUTER_JOINS] = DriverAnswer{FW_INFO_STRING, 0, u"Y"};
  EXPECT_EQ(infoText(h.conn, SQL_DBMS_NAME), u"TestDB");
  EXPECT_EQ(infoText(h.conn, SQL_DRIVER_ODBC_VER), u"03.52");  // not in the driver's table
  EXPECT_EQ(infoText(h.conn, SQL_DRIVER_VER), u"02.20.0000");
  // The driver's "Y" for outer joins brings the capabilities back: 41 is SQL_OJ_LEFT,
  // SQL_OJ_NESTED and SQL_OJ_INNER (1 + 8 + 32).
  EXPECT_EQ(infoNumber(h.conn, SQL_OJ_CAPABILITIES, 4), 41u);
  // The catalog length of 30 is the one catalog row in the driver's table, and it is enough to
  // turn the catalog name and term on.
  EXPECT_EQ(infoText(h.conn, SQL_CATALOG_NAME), u"Y");
  EXPECT_EQ(infoText(h.conn, SQL_CATALOG_TERM), u"catalog");
  // The driver's table has no row for user names; the 40 is that of its SQL_MAX_SCHEMA_NAME_LEN
  // row.
  EXPECT_EQ(infoNumber(h.conn, SQL_MAX_USER_NAME_LEN, 2), 40u);
  EXPECT_EQ(infoNumber(h.conn, SQL_SCROLL_OPTIONS, 4), static_cast<uint32_t>(SQL_SO_FORWARD_ONLY | SQL_SO_KEYSET_DRIVEN));
  h.conn->flagsB |= BaseConnection::EmulatedStaticCursors;
  // The table row lacks the static option, so the bit can only come from the flag set above. The
  // mask leaves the other options out of this check.
  EXPECT_EQ(infoNumber(h.conn, SQL_SCROLL_OPTIONS, 4) & SQL_SO_STATIC, static_cast<uint32_t>(SQL_SO_STATIC));

  // USELONGQUALIFIERS wins over the table; WORKAROUNDS 0x2 takes catalogs away altogether.
  h.conn->flagsA |= BaseConnection::UseLongQualifiers;
  EXPECT_EQ(infoNumber(h.conn, SQL_MAX_CATALOG_NAME_LEN, 2), 254u);
  h.conn->workarounds = 0x2;
  // UseLongQualifiers is still set here, so 0 instead of 254 shows that the workaround wins over
  // it.
  EXPECT_EQ(infoNumber(h.conn, SQL_MAX_CATALOG_NAME_LEN, 2), 0u);
  EXPECT_EQ(infoText(h.conn, SQL_CATALOG_NAME), u"N");
  EXPECT_EQ(infoText(h.conn, SQL_CATALOG_TERM), u"");

  // With every type marked for the driver, the driver alone answers.
  h.conn->flagsA |= BaseConnection::DriverAnswersAllInfo;
  h.conn->driverAnswers[SQL_DBMS_NAME] = DriverAnswer{FW_INFO_STRING, 0, u"Everything"};
  EXPECT_EQ(infoText(h.conn, SQL_DBMS_NAME), u"Everything");
  // The default table holds this type, but it is no longer consulted. The driver has no row for
  // it, and the not-found answer becomes HYC00.
  EXPECT_EQ(infoText(h.conn, SQL_DRIVER_ODBC_VER, SQL_ERROR), u"");
  EXPECT_EQ(stateOf(h.conn->diagnostics, 1), "HYC00");
}

// 9 is SQL_SCCO_READ_ONLY with SQL_SCCO_OPT_VALUES (1 + 8); 3 is SQL_SCCO_READ_ONLY with
// SQL_SCCO_LOCK (1 + 2). The flag thus replaces optimistic concurrency by locking and does not add
// to it.
TEST(InfoTableTest, ScrollConcurrencyFollowsLocking) {
  Handles h;
  EXPECT_EQ(infoNumber(h.conn, SQL_SCROLL_CONCURRENCY, 4), 9u);
  h.conn->flagsA |= BaseConnection::LockConcurrency2;
  EXPECT_EQ(infoNumber(h.conn, SQL_SCROLL_CONCURRENCY, 4), 3u);
}

TEST(InfoTableTest, NotFoundAnswersFromTheConnection) {
  Handles h;
  ASSERT_EQ(h.conn->userId.assignZ(u"scott"), 0);
  ASSERT_EQ(h.conn->databaseName.assignZ(u"sales"), 0);
  ASSERT_EQ(h.conn->dataSourceName.assignZ(u"dsn1"), 0);
  EXPECT_EQ(infoText(h.conn, SQL_USER_NAME), u"scott");
  EXPECT_EQ(infoText(h.conn, SQL_DATABASE_NAME), u"sales");
  EXPECT_EQ(infoText(h.conn, SQL_DATA_SOURCE_NAME), u"dsn1");
  // No table row and no connection value stands behind this type, so the lookup ends in an error.
  EXPECT_EQ(infoText(h.conn, 60000, SQL_ERROR), u"");
  EXPECT_EQ(stateOf(h.conn->diagnostics, 1), "HYC00");
}

TEST(InfoTableTest, ShortBuffersAndNullPointers) {
  Handles h;
  // The '#' marks show how far a call wrote: a unit that still holds one was not touched.
  char16_t buffer[4] = {u'#', u'#', u'#', u'#'};
  SQLSMALLINT length = 0;
  // The size is in bytes, so 4 is two units: one character and the terminator. The length still
  // tells the full need, 9 characters of 2 bytes.
  EXPECT_EQ(h.conn->getInfo(SQL_DBMS_NAME, buffer, 4, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(length, 18);  // "Corvantis" in bytes
  EXPECT_EQ(buffer[0], u'C');
  EXPECT_EQ(buffer[1], 0);
  EXPECT_EQ(buffer[2], u'#');
  EXPECT_EQ(stateOf(h.conn->diagnostics, 1), "01004");
  // A null value pointer writes nothing and still reports the length, for strings and numbers.
  length = 0;
  // Asking for the length alone is not truncation, so it gives plain success without 01004.
  EXPECT_EQ(h.conn->getInfo(SQL_DBMS_NAME, nullptr, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(length, 18);
  EXPECT_EQ(h.conn->getInfo(SQL_TXN_CAPABLE, nullptr, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(length, 2);
  EXPECT_EQ(h.conn->getInfo(SQL_SCROLL_OPTIONS, nullptr, 0, nullptr), SQL_SUCCESS);
  // An odd byte count never splits a unit; no room at all still reports the length.
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  // 5 bytes hold two whole units; the odd byte is left alone, and the result is the same as with
  // 4.
  EXPECT_EQ(h.conn->getInfo(SQL_DBMS_NAME, buffer, 5, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(buffer[0], u'C');
  EXPECT_EQ(buffer[1], 0);
  EXPECT_EQ(buffer[2], u'#');
  length = 0;
  EXPECT_EQ(h.conn->getInfo(SQL_DBMS_NAME, buffer, 0, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(length, 18);
  EXPECT_EQ(buffer[2], u'#');
  // A negative size is refused as an invalid length, unlike 0, which counts as truncation.
  EXPECT_EQ(h.conn->getInfo(SQL_DBMS_NAME, buffer, -2, &length), SQL_ERROR);
  EXPECT_EQ(stateOf(h.conn->diagnostics, 1), "HY090");
}

TEST(InfoTableTest, WorkaroundsForTheApplication) {
  Handles h;
  h.conn->workarounds2 = 0x1;
  EXPECT_EQ(infoText(h.conn, SQL_IDENTIFIER_QUOTE_CHAR), u"`");
  h.conn->workarounds2 = 0;
  // In ODBC a single space as the quote character means that quoted identifiers are not supported.
  EXPECT_EQ(infoText(h.conn, SQL_IDENTIFIER_QUOTE_CHAR), u" ");
  h.conn->workarounds = 0x100;
  EXPECT_EQ(infoNumber(h.conn, SQL_MAX_DRIVER_CONNECTIONS, 2), 0u);  // 0 -> 1, then 1 -> 0 for the application
  h.conn->enlistmentState = 1;
  // Without enlistment the default answer is SQL_CB_PRESERVE, as DefaultAnswers checks.
  EXPECT_EQ(infoNumber(h.conn, SQL_CURSOR_COMMIT_BEHAVIOR, 2), static_cast<uint32_t>(SQL_CB_DELETE));
  // The bit is added with |=, so 0x100 stays set; the change from delete to close comes from 0x1
  // alone.
  h.conn->workarounds |= 0x1;
  EXPECT_EQ(infoNumber(h.conn, SQL_CURSOR_COMMIT_BEHAVIOR, 2), static_cast<uint32_t>(SQL_CB_CLOSE));
}

TEST(InfoTableTest, AnsiApplicationsGetDriverTypesInTheirCodePage) {
  Handles h;
  h.conn->flagsA |= BaseConnection::AnsiApplication;
  h.conn->applicationCodePage = 106;
  char buffer[32] = {};
  SQLSMALLINT length = 0;
  EXPECT_EQ(h.conn->getInfo(1016, buffer, sizeof buffer, &length), SQL_SUCCESS);
  EXPECT_STREQ(buffer, "_0123456789");
  EXPECT_EQ(length, 11);
  // In narrow text a character takes one byte, so 4 bytes hold three characters and the
  // terminator, while the length stays at the full 11.
  EXPECT_EQ(h.conn->getInfo(1016, buffer, 4, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(buffer, "_01");
  EXPECT_EQ(length, 11);
  // Types below 1011 and the X/Open ones stay UTF-16.
  EXPECT_EQ(infoText(h.conn, SQL_XOPEN_CLI_YEAR), u"1995");
  EXPECT_EQ(infoText(h.conn, SQL_DRIVER_ODBC_VER), u"03.52");
}

TEST(InfoTableTest, DataSourceNameFollowsItsSetter) {
  Handles h;
  EXPECT_STREQ(h.conn->getDataSourceNameA(), "Default");
  ASSERT_EQ(h.conn->setDataSourceName(u"first"), 0);
  // Reading the narrow name between the two setters matters: a converted copy kept from "first"
  // would show up in the next check.
  EXPECT_STREQ(h.conn->getDataSourceNameA(), "first");
  ASSERT_EQ(h.conn->setDataSourceName(u"second"), 0);
  EXPECT_STREQ(h.conn->getDataSourceNameA(), "second");
  EXPECT_EQ(infoText(h.conn, SQL_DATA_SOURCE_NAME), u"second");
  // Null removes the name, and the getter falls back to "Default" as on a new connection.
  ASSERT_EQ(h.conn->setDataSourceName(nullptr), 0);
  EXPECT_STREQ(h.conn->getDataSourceNameA(), "Default");
}

// Every allocation of a string answer fails in turn: the call reports HY001 first or answers in
// full.
TEST(InfoTableTest, AllocationFailureAtEveryStep) {
  int failures = 0;
  // Once n is beyond the allocations the call makes, nothing fails and the full answer must come
  // back. A new Handles in each round keeps an earlier failure from affecting the next.
  for (int n = 1; n < 12; ++n) {
    SCOPED_TRACE(n);
    Handles h;
    char16_t buffer[64] = {};
    SQLSMALLINT length = 0;
    SQLRETURN rc;
    {
      // Lives in a block of its own so that the failure covers getInfo alone, not the building of
      // the handles or the reading of the diagnostics.
      crvtest::FailAllocation fail(n);
      rc = h.conn->getInfo(SQL_DBMS_NAME, buffer, sizeof buffer, &length);
    }
    if (rc == SQL_ERROR) {
      ++failures;
      EXPECT_EQ(stateOf(h.conn->diagnostics, 1), "HY001");
    } else {
      EXPECT_EQ(rc, SQL_SUCCESS);
      EXPECT_EQ(std::u16string(buffer), u"Corvantis");
      EXPECT_EQ(length, 18);
    }
  }
  // Without this the loop could pass with no allocation having failed at all.
  EXPECT_GT(failures, 0);
}

// The capability cache reads the answers it needs after a successful open.
class CapabilityTest : public ::testing::Test {
 protected:
  // Sends every info question to the driver, so the cache sees the rows below and not the default
  // table. A test changes single rows before it calls cacheDriverCapabilities. Static cursors are
  // the one scrollable kind with attributes; dynamic and keyset report none.
  void SetUp() override {
    h.conn->flagsA |= BaseConnection::DriverAnswersAllInfo;
    auto& a = h.conn->driverAnswers;
    a[SQL_DEFAULT_TXN_ISOLATION] = {FW_INFO_MASK, SQL_TXN_READ_COMMITTED, u""};
    a[SQL_DBMS_NAME] = {FW_INFO_STRING, 0, u"ServerDB"};
    a[SQL_DYNAMIC_CURSOR_ATTRIBUTES1] = {FW_INFO_MASK, 0, u""};
    a[SQL_DYNAMIC_CURSOR_ATTRIBUTES2] = {FW_INFO_MASK, 0, u""};
    a[SQL_STATIC_CURSOR_ATTRIBUTES1] = {FW_INFO_MASK, SQL_CA1_NEXT | SQL_CA1_POS_POSITION | SQL_CA1_LOCK_EXCLUSIVE, u""};
    a[SQL_STATIC_CURSOR_ATTRIBUTES2] = {FW_INFO_MASK, SQL_CA2_CRC_EXACT, u""};
    a[SQL_KEYSET_CURSOR_ATTRIBUTES1] = {FW_INFO_MASK, 0, u""};
    a[SQL_KEYSET_CURSOR_ATTRIBUTES2] = {FW_INFO_MASK, 0, u""};
    a[SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1] = {FW_INFO_MASK, SQL_CA1_NEXT, u""};
    a[SQL_DATA_SOURCE_READ_ONLY] = {FW_INFO_STRING, 0, u"N"};
    a[SQL_NEED_LONG_DATA_LEN] = {FW_INFO_STRING, 0, u"N"};
  }
  Handles h;
};

TEST_F(CapabilityTest, MasksAndFlags) {
  // The cache is called directly here, so the test opens and closes the API call around it itself.
  ASSERT_EQ(h.conn->enterApi(SQL_API_SQLCONNECT), 0);
  EXPECT_EQ(h.conn->cacheDriverCapabilities(), 0);
  h.conn->leaveApi(SQL_SUCCESS);
  EXPECT_TRUE(h.conn->flagsA & BaseConnection::Connected);
  EXPECT_EQ(h.conn->txnIsolation, static_cast<SQLUINTEGER>(SQL_TXN_READ_COMMITTED));
  EXPECT_EQ(std::u16string(h.conn->dbmsName.z()), u"ServerDB");
  // Position native, the rest of the seven emulated; lock exclusive copied; exact row count.
  EXPECT_EQ(h.conn->cursorMasks[BaseConnection::MaskStatic], 0x8u | 0x80u | 0x200u | (0x77u << 16));
  // The driver reports no attributes for dynamic cursors, so nothing is emulated on top of them
  // either.
  EXPECT_EQ(h.conn->cursorMasks[BaseConnection::MaskDynamic], 0u);
  // Forward-only: bulk add and lock no change emulated, bookmarks emulated (another mask is set).
  EXPECT_EQ(h.conn->cursorMasks[BaseConnection::MaskForwardOnly], 0x100000u | 0x200000u | 0x400000u);
  EXPECT_FALSE(h.conn->flagsB & BaseConnection::NeedLongDataLength);
  EXPECT_EQ(h.conn->statementDefaults.concurrency, static_cast<SQLULEN>(SQL_CONCUR_READ_ONLY));
  // The computed answers follow the masks.
  h.conn->flagsA &= ~BaseConnection::DriverAnswersAllInfo;
  // No-change is an emulated bit of the static mask and exclusive a native one, so both halves of
  // the mask count.
  EXPECT_EQ(infoNumber(h.conn, SQL_LOCK_TYPES, 4), static_cast<uint32_t>(SQL_LCK_NO_CHANGE | SQL_LCK_EXCLUSIVE));
  EXPECT_EQ(infoNumber(h.conn, SQL_POS_OPERATIONS, 4) & SQL_POS_POSITION, static_cast<uint32_t>(SQL_POS_POSITION));
  EXPECT_EQ(infoNumber(h.conn, SQL_BOOKMARK_PERSISTENCE, 4) & SQL_BP_SCROLL, static_cast<uint32_t>(SQL_BP_SCROLL));
}

TEST_F(CapabilityTest, ReadOnlySourceKeepsOnlyNativeAndEmulatedBookmarks) {
  h.conn->driverAnswers[SQL_DATA_SOURCE_READ_ONLY] = {FW_INFO_STRING, 0, u"Y"};
  ASSERT_EQ(h.conn->enterApi(SQL_API_SQLCONNECT), 0);
  EXPECT_EQ(h.conn->cacheDriverCapabilities(), 0);
  h.conn->leaveApi(SQL_SUCCESS);
  // 0x40FFFF keeps the 16 native bits and the emulated bookmark bit, 0x40 shifted by 16. Of the
  // static cursor's 0x770000 only 0x400000 is left.
  for (uint32_t m : h.conn->cursorMasks) EXPECT_EQ(m & ~0x40FFFFu, 0u);
  EXPECT_EQ(h.conn->cursorMasks[BaseConnection::MaskStatic] & 0x400000u, 0x400000u);
}

TEST_F(CapabilityTest, NeedLongDataLength) {
  struct Case {
    const char16_t* answer;
    int rc;
    bool flag;
  };
  // Y is taken in either case. Text that is neither yes nor no, the empty string included, must
  // make the caching fail and leave the flag off.
  const Case cases[] = {{u"Y", 0, true}, {u"y", 0, true}, {u"N", 0, false}, {u"maybe", 1, false}, {u"", 1, false}};
  for (const Case& c : cases) {
    h.conn->driverAnswers[SQL_NEED_LONG_DATA_LEN] = {FW_INFO_STRING, 0, c.answer};
    // The connection is shared by all cases, so a flag left by an earlier "Y" would spoil the next
    // one.
    h.conn->flagsB &= ~BaseConnection::NeedLongDataLength;
    ASSERT_EQ(h.conn->enterApi(SQL_API_SQLCONNECT), 0);
    EXPECT_EQ(h.conn->cacheDriverCapabilities(), c.rc);
    h.conn->leaveApi(SQL_SUCCESS);
    EXPECT_EQ((h.conn->flagsB & BaseConnection::NeedLongDataLength) != 0, c.flag);
    if (c.rc != 0) {
      EXPECT_EQ(stateOf(h.conn->diagnostics, 1), "HY000");
      // The message has to quote the driver's answer; for the empty answer the search ends right
      // after "returned ".
      EXPECT_NE(fwtest::textOf(h.conn->diagnostics, 1).find(std::u16string(u" SQL_NEED_LONG_DATA_LEN returned ") + c.answer),
                std::u16string::npos);
    }
  }
}

TEST_F(CapabilityTest, AllocationFailureAtEveryStep) {
  int failures = 0;
  for (int n = 1; n < 30; ++n) {
    SCOPED_TRACE(n);
    // The fixture's connection serves all rounds, so what an earlier success left is reset. An old
    // dbmsName would otherwise let the success check pass without a new read.
    h.conn->flagsA &= ~BaseConnection::Connected;
    h.conn->dbmsName.clear();
    ASSERT_EQ(h.conn->enterApi(SQL_API_SQLCONNECT), 0);
    int rc;
    {
      crvtest::FailAllocation fail(n);
      rc = h.conn->cacheDriverCapabilities();
    }
    if (rc != 0) {
      ++failures;
      // Checked before leaveApi, while the API call that failed is still open.
      EXPECT_TRUE(h.conn->diagnostics.allocationFailed());
    } else {
      EXPECT_EQ(std::u16string(h.conn->dbmsName.z()), u"ServerDB");
    }
    // Never a length without its text.
    EXPECT_TRUE(h.conn->dbmsName.length == 0 || h.conn->dbmsName.text != nullptr);
    h.conn->leaveApi(SQL_SUCCESS);
  }
  EXPECT_GT(failures, 0);
}

// The version is set after the connection exists, so the default concurrency has to follow the
// environment at the time of caching. An application that is not ODBC 2 gets read-only, as
// MasksAndFlags shows.
TEST_F(CapabilityTest, Odbc2ApplicationsGetValuesOrLockConcurrency) {
  ASSERT_EQ(h.env->setEnvAttr(SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC2), 0), SQL_SUCCESS);
  ASSERT_EQ(h.conn->enterApi(SQL_API_SQLCONNECT), 0);
  EXPECT_EQ(h.conn->cacheDriverCapabilities(), 0);
  EXPECT_EQ(h.conn->statementDefaults.concurrency, static_cast<SQLULEN>(SQL_CONCUR_VALUES));
  h.conn->flagsA |= BaseConnection::LockConcurrency1;
  // A second run in the same API call must compute the default again, now with the lock flag, and
  // replace SQL_CONCUR_VALUES.
  EXPECT_EQ(h.conn->cacheDriverCapabilities(), 0);
  EXPECT_EQ(h.conn->statementDefaults.concurrency, static_cast<SQLULEN>(SQL_CONCUR_LOCK));
  h.conn->leaveApi(SQL_SUCCESS);
}

}  // namespace
