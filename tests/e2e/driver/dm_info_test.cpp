// What a connected application learns through the Driver Manager: SQLGetInfo answers from the
// server's information items (texts, 16-bit and 32-bit values, fixed answers of the driver),
// SQLGetFunctions following the catalog bits the server announces (unixODBC asks the driver once
// after connect and answers later calls itself), and a catalog call naming a catalog the server
// does not have refused with HYC00 instead of a crash or a made-up result.
#include <gtest/gtest.h>

#include "driver_dm_fixture.h"

namespace e2e {
namespace {

class DmInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CRV_REQUIRE_LOGON();
    ASSERT_TRUE(connection_.allocated());
    ASSERT_TRUE(Succeeded(connection_.driverConnect(std::string("DSN=") + kDsn + ";UID=alice;PWD=secret")))
        << Describe(connection_.diagnostics());
  }

  std::string InfoText(SQLUSMALLINT type) {
    SQLWCHAR value[600] = {};
    SQLSMALLINT length = -1;
    SQLRETURN rc = SQLGetInfoW(connection_.dbc(), type, value, sizeof value, &length);
    EXPECT_TRUE(Succeeded(rc)) << "info type " << type << "\n" << Describe(connection_.diagnostics());
    if (!Succeeded(rc)) return "<failed>";
    // The length is in bytes and matches the text, which is terminated.
    EXPECT_EQ(0, length % 2);
    size_t units = std::min<size_t>(static_cast<size_t>(length < 0 ? 0 : length / 2), 599);
    EXPECT_EQ(0, value[units]) << "info type " << type;
    return U8(value, units);
  }
  SQLUSMALLINT Info16(SQLUSMALLINT type) {
    SQLUSMALLINT value = 0xBEEF;
    SQLRETURN rc = SQLGetInfoW(connection_.dbc(), type, &value, sizeof value, nullptr);
    EXPECT_TRUE(Succeeded(rc)) << "info type " << type << "\n" << Describe(connection_.diagnostics());
    return value;
  }
  SQLUINTEGER Info32(SQLUSMALLINT type) {
    SQLUINTEGER value = 0xDEADBEEF;
    SQLRETURN rc = SQLGetInfoW(connection_.dbc(), type, &value, sizeof value, nullptr);
    EXPECT_TRUE(Succeeded(rc)) << "info type " << type << "\n" << Describe(connection_.diagnostics());
    return value;
  }
  SQLUSMALLINT Supported(SQLUSMALLINT function) {
    SQLUSMALLINT flag = 0xBEEF;
    SQLRETURN rc = SQLGetFunctions(connection_.dbc(), function, &flag);
    EXPECT_TRUE(Succeeded(rc)) << "function " << function << "\n" << Describe(connection_.diagnostics());
    return flag;
  }

  DmConnection connection_;
};

TEST_F(DmInfoTest, TextAnswersAreTheServersValues) {
  const struct {
    SQLUSMALLINT type;
    const char* name;
    const char* expected;
  } cases[] = {
      {SQL_DBMS_NAME, "SQL_DBMS_NAME", "SQLite"},
      {SQL_IDENTIFIER_QUOTE_CHAR, "SQL_IDENTIFIER_QUOTE_CHAR", "\""},
      {SQL_DATABASE_NAME, "SQL_DATABASE_NAME", "main"},
      // Answered by the driver itself, whatever the server says.
      {SQL_DRIVER_NAME, "SQL_DRIVER_NAME", "crvdrv22.so"},
      {SQL_DATA_SOURCE_NAME, "SQL_DATA_SOURCE_NAME", "crvtest"},
      {SQL_DRIVER_ODBC_VER, "SQL_DRIVER_ODBC_VER", "03.52"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(k.expected, InfoText(k.type));
  }
}

TEST_F(DmInfoTest, DbmsVersionIsTheServersSqliteVersion) {
  // The server reports the SQLite library it runs on: digits and dots, never empty.
  std::string version = InfoText(SQL_DBMS_VER);
  ASSERT_FALSE(version.empty());
  EXPECT_EQ(std::string::npos, version.find_first_not_of("0123456789.")) << version;
}

TEST_F(DmInfoTest, NumericAnswersAreTheServersValues) {
  const struct {
    SQLUSMALLINT type;
    const char* name;
    bool wide;
    SQLUINTEGER expected;
  } cases[] = {
      {SQL_DEFAULT_TXN_ISOLATION, "SQL_DEFAULT_TXN_ISOLATION", true, SQL_TXN_SERIALIZABLE},
      {SQL_TXN_ISOLATION_OPTION, "SQL_TXN_ISOLATION_OPTION", true, SQL_TXN_SERIALIZABLE},
      {SQL_TXN_CAPABLE, "SQL_TXN_CAPABLE", false, SQL_TC_ALL},
      {SQL_IDENTIFIER_CASE, "SQL_IDENTIFIER_CASE", false, SQL_IC_MIXED},
      {SQL_QUOTED_IDENTIFIER_CASE, "SQL_QUOTED_IDENTIFIER_CASE", false, SQL_IC_MIXED},
      {SQL_OJ_CAPABILITIES, "SQL_OJ_CAPABILITIES", true,
       SQL_OJ_LEFT | SQL_OJ_NESTED | SQL_OJ_NOT_ORDERED | SQL_OJ_INNER | SQL_OJ_ALL_COMPARISON_OPS},
      // SQLite has no fixed maximum name length: 0, as ODBC spells "no limit".
      {SQL_MAX_COLUMN_NAME_LEN, "SQL_MAX_COLUMN_NAME_LEN", false, 0},
      {SQL_MAX_TABLE_NAME_LEN, "SQL_MAX_TABLE_NAME_LEN", false, 0},
      // The driver's own answer for a server with row ids.
      {SQL_SCROLL_OPTIONS, "SQL_SCROLL_OPTIONS", true, SQL_SO_FORWARD_ONLY | SQL_SO_KEYSET_DRIVEN | SQL_SO_STATIC},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    SQLUINTEGER got = k.wide ? Info32(k.type) : Info16(k.type);
    EXPECT_EQ(k.expected, got);
  }
}

TEST_F(DmInfoTest, YesNoAnswersComeFromTheServersIntegers) {
  const struct {
    SQLUSMALLINT type;
    const char* name;
    const char* expected;
  } cases[] = {
      {SQL_ACCESSIBLE_TABLES, "SQL_ACCESSIBLE_TABLES", "Y"},
      {SQL_EXPRESSIONS_IN_ORDERBY, "SQL_EXPRESSIONS_IN_ORDERBY", "Y"},
      {SQL_OUTER_JOINS, "SQL_OUTER_JOINS", "Y"},
      {SQL_TABLE_TERM, "SQL_TABLE_TERM", "table"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(k.expected, InfoText(k.type));
  }
}

TEST_F(DmInfoTest, UnknownInfoTypeIsRefused) {
  SQLUINTEGER value = 0;
  EXPECT_EQ(SQL_ERROR, SQLGetInfoW(connection_.dbc(), 9999, &value, sizeof value, nullptr));
  std::vector<DiagRecord> d = connection_.diagnostics();
  // Refused with a record, not an empty success (the framework names it an optional feature).
  EXPECT_TRUE(FindState(d, "HY096") != nullptr || FindState(d, "HYC00") != nullptr) << Describe(d);
}

TEST_F(DmInfoTest, FunctionsFollowTheServersCatalogBits) {
  // The default server announces every catalog function.
  for (SQLUSMALLINT f : {SQL_API_SQLCOLUMNS, SQL_API_SQLTABLES, SQL_API_SQLSTATISTICS, SQL_API_SQLSPECIALCOLUMNS,
                         SQL_API_SQLPRIMARYKEYS, SQL_API_SQLFOREIGNKEYS, SQL_API_SQLPROCEDURES,
                         SQL_API_SQLPROCEDURECOLUMNS, SQL_API_SQLTABLEPRIVILEGES, SQL_API_SQLCOLUMNPRIVILEGES}) {
    EXPECT_EQ(SQL_TRUE, Supported(f)) << "function " << f;
  }
  // Functions the driver always has, and one it never has (SQLBrowseConnect).
  EXPECT_EQ(SQL_TRUE, Supported(SQL_API_SQLGETINFO));
  EXPECT_EQ(SQL_TRUE, Supported(SQL_API_SQLEXECDIRECT));
  EXPECT_EQ(SQL_FALSE, Supported(SQL_API_SQLBROWSECONNECT));
}

TEST_F(DmInfoTest, AllFunctionsBitmapAgreesWithSingleAnswers) {
  SQLUSMALLINT bits[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE] = {};
  ASSERT_TRUE(Succeeded(SQLGetFunctions(connection_.dbc(), SQL_API_ODBC3_ALL_FUNCTIONS, bits)))
      << Describe(connection_.diagnostics());
  for (SQLUSMALLINT f : {SQL_API_SQLTABLES, SQL_API_SQLCOLUMNS, SQL_API_SQLGETINFO, SQL_API_SQLBROWSECONNECT}) {
    EXPECT_EQ(Supported(f), SQL_FUNC_EXISTS(bits, f) ? SQL_TRUE : SQL_FALSE) << "function " << f;
  }
}

// The test server has no catalogs: a catalog call naming one is refused with HYC00 (IM001 while
// the statement layer's side of that function is not built).
TEST_F(DmInfoTest, CatalogCallNamingACatalogIsRefusedWithHYC00) {
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  ASSERT_TRUE(Succeeded(SQLAllocHandle(SQL_HANDLE_STMT, connection_.dbc(), &stmt)))
      << Describe(connection_.diagnostics());
  SQLWCHAR catalog[] = {u'x', 0};
  auto refused = [](const std::vector<DiagRecord>& d) {
    return FindState(d, "HYC00") != nullptr || FindState(d, "IM001") != nullptr;
  };
  EXPECT_EQ(SQL_ERROR, SQLTablesW(stmt, catalog, SQL_NTS, nullptr, 0, nullptr, 0, nullptr, 0));
  std::vector<DiagRecord> d = Diagnostics(SQL_HANDLE_STMT, stmt);
  EXPECT_TRUE(refused(d)) << Describe(d);
  // The statement is still usable afterwards.
  EXPECT_EQ(SQL_ERROR, SQLColumnsW(stmt, catalog, SQL_NTS, nullptr, 0, nullptr, 0, nullptr, 0));
  d = Diagnostics(SQL_HANDLE_STMT, stmt);
  EXPECT_TRUE(refused(d)) << Describe(d);
  EXPECT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_STMT, stmt));
}

TEST(DmInfoSmallMask, ACatalogFunctionTheServerDoesNotOfferFailsCleanly) {
  CRV_REQUIRE_LOGON();
  if (!ServerHasOption("--catalog-functions")) {
    GTEST_SKIP() << "this crvtestsrv has no option for its catalog-function mask";
  }
  OwnServer server;
  // Only SQLTables (0x200) and SQLColumns (0x2).
  ASSERT_TRUE(server.start({"--catalog-functions", "514"})) << server.process().error();
  DmConnection connection;
  ASSERT_TRUE(Succeeded(connection.driverConnect(DriverInstall::DriverConnectString(server.port(), "alice", "secret"))))
      << Describe(connection.diagnostics());
  // unixODBC 2.3 answers SQLGetFunctions from the entry points the library exports and passes the
  // call on; the driver's own answer (which follows the server's mask) is checked through the
  // exports directly.  Whatever reaches the driver fails with a diagnostic, never a fake success.
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  ASSERT_TRUE(Succeeded(SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc(), &stmt)));
  SQLWCHAR table[] = {u't', 0};
  SQLRETURN rc = SQLStatisticsW(stmt, nullptr, 0, nullptr, 0, table, SQL_NTS, SQL_INDEX_ALL, SQL_QUICK);
  EXPECT_EQ(SQL_ERROR, rc);
  std::vector<DiagRecord> d = Diagnostics(SQL_HANDLE_STMT, stmt);
  EXPECT_TRUE(FindState(d, "IM001") != nullptr || FindState(d, "HYC00") != nullptr) << Describe(d);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

}  // namespace
TEST(DmDescriptors, AnImplicitDescriptorCannotBeFreedAndStaysUsable) {
  CRV_REQUIRE_LOGON();
  DmConnection connection;
  ASSERT_TRUE(Succeeded(connection.driverConnect(
      DriverInstall::DriverConnectString(DriverInstall::get().defaultPort(), "alice", "secret"))))
      << Describe(connection.diagnostics());
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  ASSERT_TRUE(Succeeded(SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc(), &stmt)));
  SQLHDESC ard = SQL_NULL_HDESC;
  ASSERT_EQ(SQL_SUCCESS, SQLGetStmtAttrW(stmt, SQL_ATTR_APP_ROW_DESC, &ard, sizeof ard, nullptr));
  EXPECT_EQ(SQL_ERROR, SQLFreeHandle(SQL_HANDLE_DESC, ard));
  std::vector<DiagRecord> d = Diagnostics(SQL_HANDLE_DESC, ard);
  EXPECT_NE(nullptr, FindState(d, "HY017")) << Describe(d);
  SQLSMALLINT count = -1;
  EXPECT_EQ(SQL_SUCCESS, SQLGetDescFieldW(ard, 0, SQL_DESC_COUNT, &count, sizeof count, nullptr));
  EXPECT_EQ(0, count);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

}  // namespace e2e
