// The driver's exports called directly, through dlopen/dlsym of the installed crvdrv22.so, for the
// handle cases the Driver Manager would answer itself before the driver saw them: handle types
// out of range, SQLEndTran on a statement, a diagnostic read without a SQLSTATE buffer, ODBC 2
// SQLSTATEs, an implicit descriptor that cannot be freed, and a library whose start-up failed.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "driver_dm_fixture.h"

namespace e2e {
namespace {

// The entry points of one loaded copy of the driver.
struct DriverExports {
  void* library = nullptr;
  decltype(&SQLAllocHandle) allocHandle = nullptr;
  decltype(&SQLFreeHandle) freeHandle = nullptr;
  decltype(&SQLSetEnvAttr) setEnvAttr = nullptr;
  decltype(&SQLEndTran) endTran = nullptr;
  decltype(&SQLGetDiagRecW) getDiagRecW = nullptr;
  decltype(&SQLGetDiagFieldW) getDiagFieldW = nullptr;
  decltype(&SQLDriverConnectW) driverConnectW = nullptr;
  decltype(&SQLDisconnect) disconnect = nullptr;
  decltype(&SQLGetStmtAttrW) getStmtAttrW = nullptr;
  decltype(&SQLGetDescFieldW) getDescFieldW = nullptr;
  decltype(&SQLGetInfoW) getInfoW = nullptr;
  decltype(&SQLGetFunctions) getFunctions = nullptr;
  std::string error;

  explicit DriverExports(const std::string& path) {
    library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      const char* why = ::dlerror();
      error = why != nullptr ? why : "dlopen failed";
      return;
    }
    bind(allocHandle, "SQLAllocHandle");
    bind(freeHandle, "SQLFreeHandle");
    bind(setEnvAttr, "SQLSetEnvAttr");
    bind(endTran, "SQLEndTran");
    bind(getDiagRecW, "SQLGetDiagRecW");
    bind(getDiagFieldW, "SQLGetDiagFieldW");
    bind(driverConnectW, "SQLDriverConnectW");
    bind(disconnect, "SQLDisconnect");
    bind(getStmtAttrW, "SQLGetStmtAttrW");
    bind(getDescFieldW, "SQLGetDescFieldW");
    bind(getInfoW, "SQLGetInfoW");
    bind(getFunctions, "SQLGetFunctions");
  }
  ~DriverExports() {
    if (library != nullptr) ::dlclose(library);
  }
  template <typename F>
  void bind(F& slot, const char* name) {
    slot = reinterpret_cast<F>(::dlsym(library, name));
    if (slot == nullptr) error += std::string("no export ") + name + "; ";
  }
  bool ok() const { return error.empty(); }

  // One record of a handle through the driver's own SQLGetDiagRecW.
  DiagRecord record(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT n, SQLRETURN* rc = nullptr) const {
    SQLWCHAR state[6] = {};
    SQLWCHAR message[1024] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    SQLRETURN r = getDiagRecW(type, handle, n, state, &native, message, 1024, &length);
    if (rc != nullptr) *rc = r;
    if (!Succeeded(r)) return {};
    return {U8(state, 5), native, U8(message, std::min<size_t>(size_t(length < 0 ? 0 : length), 1023))};
  }
};

class DriverExportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CRV_REQUIRE_DRIVER();
    driver_ = std::make_unique<DriverExports>(DriverInstall::get().driverPath());
    ASSERT_TRUE(driver_->ok()) << driver_->error;
    ASSERT_EQ(SQL_SUCCESS, driver_->allocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_));
    ASSERT_NE(nullptr, env_);
  }
  void TearDown() override {
    if (driver_ != nullptr && driver_->ok()) {
      if (connected_) driver_->disconnect(dbc_);
      if (dbc_ != SQL_NULL_HANDLE) driver_->freeHandle(SQL_HANDLE_DBC, dbc_);
      if (env_ != SQL_NULL_HANDLE) {
        EXPECT_EQ(SQL_SUCCESS, driver_->freeHandle(SQL_HANDLE_ENV, env_));
      }
    }
  }
  void Version(SQLINTEGER version) {
    ASSERT_EQ(SQL_SUCCESS, driver_->setEnvAttr(env_, SQL_ATTR_ODBC_VERSION,
                                               reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(version)), 0));
  }
  void Connect(const std::string& extra = "") {
    if (!kDriverLogsOn) {
      GTEST_SKIP() << "the driver's server session and logon have not landed on this branch yet";
    }
    ASSERT_EQ(SQL_SUCCESS, driver_->allocHandle(SQL_HANDLE_DBC, env_, &dbc_));
    std::u16string in = U16(DriverInstall::DriverConnectString(DriverInstall::get().defaultPort(), "alice", "secret") +
                            extra);
    SQLRETURN rc = driver_->driverConnectW(dbc_, nullptr, W(in), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    ASSERT_TRUE(Succeeded(rc)) << driver_->record(SQL_HANDLE_DBC, dbc_, 1).message;
    connected_ = true;
  }

  std::unique_ptr<DriverExports> driver_;
  SQLHANDLE env_ = SQL_NULL_HANDLE;
  SQLHANDLE dbc_ = SQL_NULL_HANDLE;
  bool connected_ = false;
};

TEST_F(DriverExportsTest, HandleTypesOutOfRangeAreRefusedAndWriteNothing) {
  Version(SQL_OV_ODBC3);
  for (SQLSMALLINT type : {SQLSMALLINT(0), SQLSMALLINT(5), SQLSMALLINT(-1), SQLSMALLINT(99)}) {
    SCOPED_TRACE(type);
    SQLHANDLE out = reinterpret_cast<SQLHANDLE>(0x5a5a);
    EXPECT_EQ(SQL_ERROR, driver_->allocHandle(type, env_, &out));
    EXPECT_EQ(reinterpret_cast<SQLHANDLE>(0x5a5a), out);
    EXPECT_EQ(SQL_ERROR, driver_->freeHandle(type, env_));
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    EXPECT_EQ(SQL_ERROR, driver_->getDiagRecW(type, env_, 1, state, &native, nullptr, 0, &length));
    EXPECT_EQ(SQL_ERROR, driver_->getDiagFieldW(type, env_, 0, SQL_DIAG_NUMBER, &native, 0, nullptr));
  }
}

TEST_F(DriverExportsTest, EndTranOnStatementOrDescriptorTypeSucceedsAndDoesNothing) {
  Version(SQL_OV_ODBC3);
  // Given the environment as handle: nothing may read it as a statement or descriptor.
  EXPECT_EQ(SQL_SUCCESS, driver_->endTran(SQL_HANDLE_STMT, env_, SQL_COMMIT));
  EXPECT_EQ(SQL_SUCCESS, driver_->endTran(SQL_HANDLE_DESC, env_, SQL_ROLLBACK));
  SQLRETURN rc = SQL_SUCCESS;
  driver_->record(SQL_HANDLE_ENV, env_, 1, &rc);
  EXPECT_EQ(SQL_NO_DATA, rc) << "no diagnostic was posted";
}

TEST_F(DriverExportsTest, DiagRecWithoutStateBufferStillGivesNativeAndMessage) {
  Version(SQL_OV_ODBC3);
  // An unknown completion type fails on the environment (HY012) and leaves one record.
  EXPECT_EQ(SQL_ERROR, driver_->endTran(SQL_HANDLE_ENV, env_, 99));
  SQLINTEGER native = -7;
  SQLWCHAR message[512] = {};
  SQLSMALLINT length = 0;
  EXPECT_EQ(SQL_SUCCESS, driver_->getDiagRecW(SQL_HANDLE_ENV, env_, 1, nullptr, &native, message, 512, &length));
  EXPECT_GT(length, 0);
  EXPECT_NE(-7, native);
  EXPECT_FALSE(U8(message, size_t(std::min<SQLSMALLINT>(length, 511))).empty());
  EXPECT_EQ("HY012", driver_->record(SQL_HANDLE_ENV, env_, 1).state);
  SQLRETURN rc = SQL_SUCCESS;
  driver_->record(SQL_HANDLE_ENV, env_, 2, &rc);
  EXPECT_EQ(SQL_NO_DATA, rc);
}

TEST_F(DriverExportsTest, Odbc2EnvironmentGetsOdbc2StatesOnlyInTheStateField) {
  Version(SQL_OV_ODBC2);
  EXPECT_EQ(SQL_ERROR, driver_->endTran(SQL_HANDLE_ENV, env_, 99));
  EXPECT_EQ("S1012", driver_->record(SQL_HANDLE_ENV, env_, 1).state);
  SQLWCHAR state[6] = {};
  SQLSMALLINT length = 0;
  ASSERT_EQ(SQL_SUCCESS, driver_->getDiagFieldW(SQL_HANDLE_ENV, env_, 1, SQL_DIAG_SQLSTATE, state, sizeof state, &length));
  EXPECT_EQ("S1012", U8(state, 5));
  // Other fields keep their ODBC 3 form.
  SQLWCHAR origin[32] = {};
  ASSERT_EQ(SQL_SUCCESS,
            driver_->getDiagFieldW(SQL_HANDLE_ENV, env_, 1, SQL_DIAG_CLASS_ORIGIN, origin, sizeof origin, &length));
  EXPECT_EQ("ISO 9075", U8(origin, size_t(length) / 2));
}

TEST_F(DriverExportsTest, ImplicitDescriptorCannotBeFreedAndStaysUsable) {
  Version(SQL_OV_ODBC3);
  Connect();
  if (IsSkipped() || HasFatalFailure()) return;
  SQLHANDLE stmt = SQL_NULL_HANDLE;
  ASSERT_EQ(SQL_SUCCESS, driver_->allocHandle(SQL_HANDLE_STMT, dbc_, &stmt));
  SQLHANDLE ard = SQL_NULL_HANDLE;
  ASSERT_EQ(SQL_SUCCESS, driver_->getStmtAttrW(stmt, SQL_ATTR_APP_ROW_DESC, &ard, sizeof ard, nullptr));
  ASSERT_NE(nullptr, ard);
  // The refusal carries no record of the driver's: the Driver Manager answers HY017 itself before
  // the driver is ever asked (see the Driver Manager test of this case).
  EXPECT_EQ(SQL_ERROR, driver_->freeHandle(SQL_HANDLE_DESC, ard));
  SQLSMALLINT count = -1;
  EXPECT_EQ(SQL_SUCCESS, driver_->getDescFieldW(ard, 0, SQL_DESC_COUNT, &count, sizeof count, nullptr));
  EXPECT_EQ(0, count);
  // An explicit descriptor of the connection is freed.
  SQLHANDLE explicitDesc = SQL_NULL_HANDLE;
  ASSERT_EQ(SQL_SUCCESS, driver_->allocHandle(SQL_HANDLE_DESC, dbc_, &explicitDesc));
  EXPECT_EQ(SQL_SUCCESS, driver_->freeHandle(SQL_HANDLE_DESC, explicitDesc));
  EXPECT_EQ(SQL_SUCCESS, driver_->freeHandle(SQL_HANDLE_STMT, stmt));
}

TEST_F(DriverExportsTest, ShareBitsInWorkaroundsDoNotKeepAConnectionAlive) {
  // Bits 12-15 of WORKAROUNDS are not a share count: one SQLFreeHandle frees the connection.
  // A connection kept alive would outlive its environment here and show as a leak in the
  // sanitizer tree; freeing it twice would be a use after free there.
  Version(SQL_OV_ODBC3);
  Connect(";WA=61440");
  if (IsSkipped() || HasFatalFailure()) return;
  ASSERT_EQ(SQL_SUCCESS, driver_->disconnect(dbc_));
  connected_ = false;
  EXPECT_EQ(SQL_SUCCESS, driver_->freeHandle(SQL_HANDLE_DBC, dbc_));
  dbc_ = SQL_NULL_HANDLE;
}

TEST(DriverStartupTest, FailedStartupIsReportedByTheFirstEnvironmentAllocation) {
  CRV_REQUIRE_DRIVER();
  // A copy with no ini file beside it: the client core cannot start.
  std::string path = DriverInstall::get().bareDriverCopy();
  ASSERT_FALSE(path.empty());
  DriverExports bare(path);
  ASSERT_TRUE(bare.ok()) << bare.error;
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    SQLHANDLE env = reinterpret_cast<SQLHANDLE>(0x5a5a);
    EXPECT_EQ(SQL_ERROR, bare.allocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env));
    EXPECT_TRUE(env == SQL_NULL_HANDLE || env == reinterpret_cast<SQLHANDLE>(0x5a5a));
  }
}

}  // namespace
TEST_F(DriverExportsTest, SQLGetFunctionsFollowsTheServersCatalogMask) {
  CRV_REQUIRE_LOGON();
  if (!ServerHasOption("--catalog-functions")) {
    GTEST_SKIP() << "this crvtestsrv has no option for its catalog-function mask";
  }
  OwnServer server;
  // Only SQLTables (0x200) and SQLColumns (0x2).
  ASSERT_TRUE(server.start({"--catalog-functions", "514"})) << server.process().error();
  Version(SQL_OV_ODBC3);
  ASSERT_EQ(SQL_SUCCESS, driver_->allocHandle(SQL_HANDLE_DBC, env_, &dbc_));
  std::u16string in = U16(DriverInstall::DriverConnectString(server.port(), "alice", "secret"));
  SQLRETURN rc = driver_->driverConnectW(dbc_, nullptr, W(in), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
  ASSERT_TRUE(Succeeded(rc)) << driver_->record(SQL_HANDLE_DBC, dbc_, 1).message;
  connected_ = true;
  struct Case {
    SQLUSMALLINT function;
    SQLUSMALLINT expected;
  } cases[] = {{SQL_API_SQLTABLES, SQL_TRUE},       {SQL_API_SQLCOLUMNS, SQL_TRUE},
               {SQL_API_SQLSTATISTICS, SQL_FALSE},  {SQL_API_SQLPRIMARYKEYS, SQL_FALSE},
               {SQL_API_SQLFOREIGNKEYS, SQL_FALSE}, {SQL_API_SQLEXECDIRECT, SQL_TRUE}};
  for (const Case& c : cases) {
    SQLUSMALLINT flag = 0xBEEF;
    ASSERT_EQ(SQL_SUCCESS, driver_->getFunctions(dbc_, c.function, &flag));
    EXPECT_EQ(c.expected, flag) << "function " << c.function;
  }
  SQLUSMALLINT all[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE] = {};
  ASSERT_EQ(SQL_SUCCESS, driver_->getFunctions(dbc_, SQL_API_ODBC3_ALL_FUNCTIONS, all));
  for (const Case& c : cases) EXPECT_EQ(c.expected, SQL_FUNC_EXISTS(all, c.function)) << "function " << c.function;
}

}  // namespace e2e
