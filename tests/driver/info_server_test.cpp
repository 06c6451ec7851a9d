// Server information against a real crvtestsrv: a session and logon made by the test through the
// client core (as the logon does it), then the whole load after logon, SQLGetInfo and
// SQLGetFunctions from what the server answered, the connection attributes the server keeps,
// the type table of a server before 5.5, an over-long text item, and allocation failures stepped
// through the load.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <string>
#include <vector>

#include "VOCV/voattrl.h"
#include "driver/drvconn.h"
#include "driver/drvglue.h"
#include "framework/baseenv.h"
#include "framework/baseinfo.h"
#include "ram/ramalloc.h"
#include "support/fail_nth.h"
#include "support/testserver_process.h"
#include "testmech/testmech.h"
#include "voccore/ccauth.h"
#include "voccore/ccprop.h"
#include "voccore/core_fixture.h"
#include "voccore/voadmclt.h"

namespace {

// These tests drive a CorvantisConnection against a live server process, without the framework's
// connect flow. Connect starts the server and lets OpenSession and Logon place their handles and
// the server version in the connection, after which a test calls loadServerInfo and reads the
// result through Text, Number, Supported or the fields themselves. The version has to be known
// before the load, because the number of items and the need for a type table depend on it. The ini
// text built here adds a mechanism section naming the test library, so that the client core can
// log on with a user name and password.
std::string ClientIni() {
  return std::string(crvtest::kTestIni) + "[TGSS]\nPwMech=1\n[PwMech]\nTGSSMechanismName=UserPw\n" +
         "TGSSProvider=Test\nproviderMechanismName=userpw\nsharedObject=" + CRVTEST_MECH_LIBRARY +
         "\nsharedObjectInitialization=TestMech_Init\n";
}

class InfoServerTest : public crvtest::CoreTest {
 protected:
  // A failed ASSERT returns from SetUp at once, so c_ stays null when the client core or the
  // environment does not start. TearDown relies on that.
  void SetUp() override {
    ASSERT_EQ(Start(ClientIni()), 0);
    CCQUEUE_SetTransport(nullptr);
    ASSERT_EQ(env_.init(), 0);
    c_ = new CorvantisConnection(&env_);
  }
  // The order runs from the inside out: server information, logon, session, connection, client
  // core, and the server process last, so that the logoff and disconnect still have a server to
  // talk to. The handles are zeroed before freeHandle so that the connection does not hold on to
  // closed ones.
  void TearDown() override {
    if (c_ != nullptr) {
      c_->releaseServerInfo();
      if (c_->logonHandle != 0) KTLogoff(c_->logonHandle);
      if (c_->sessionHandle != 0) KTDisconnect(c_->sessionHandle);
      c_->logonHandle = c_->sessionHandle = 0;
      BaseConnection::freeHandle(c_);
    }
    CoreTest::TearDown();
    server_.stop();
  }

  // A server of that version, a session and a logon on it.
  void Connect(std::vector<std::string> extra = {}) {
    // The database name, user and password given here are the ones Logon sends, so they must be
    // changed together. The extra arguments follow them.
    std::vector<std::string> args = {"--database", "sales=" + dir_.file("sales.db"), "--user", "alice=secret"};
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_TRUE(server_.start(args)) << server_.error();
    ASSERT_TRUE(OpenSession());
    ASSERT_TRUE(Logon());
  }
  // A new session (the old one closed); false when it cannot be made.
  bool OpenSession() {
    // The logon goes before the session it was made on. Both handles are then cleared, so a
    // failure further down leaves no closed handle for TearDown to close a second time.
    if (c_->logonHandle != 0) KTLogoff(c_->logonHandle);
    if (c_->sessionHandle != 0) KTDisconnect(c_->sessionHandle);
    c_->logonHandle = c_->sessionHandle = 0;
    uint16_t h = 0;
    if (KTAllocConnect(&h) != 0) return false;
    // The handle is stored before the connect is tried, so a session that fails to connect is
    // still closed by the next OpenSession or by TearDown.
    c_->sessionHandle = h;
    char host[] = "127.0.0.1";
    std::string port = std::to_string(server_.port());
    int32_t timeout = 10;
    CL_Property props[] = {{2017, sizeof host, CL_PROPERTY_TEXT, host},
                           {2018, uint32_t(port.size() + 1), CL_PROPERTY_TEXT, port.data()},
                           {2026, 4, CL_PROPERTY_INT, &timeout}};
    if (KTProvide(h, CTXT_TYPE_CONNECTION, 1, 3, props, 0) != 0 || KTDoConnect(h) != 0) return false;
    int32_t version = 0;
    CL_Property versionRecord{2001, 4, CL_PROPERTY_INT, &version};
    // The same call with 2 in place of 1 reads a value instead of setting it: the server's version
    // arrives in the variable the record points to, once the session is connected.
    if (KTProvide(h, CTXT_TYPE_CONNECTION, 2, 1, &versionRecord, 0) != 0) return false;
    c_->serverVersion = uint32_t(version);
    return true;
  }
  // A logon of its own (the describe layouts are defined once per logon); false when refused.
  bool Logon() {
    // The old logon is closed and its handle cleared first, so after a refusal the connection has
    // no logon at all instead of a stale one.
    if (c_->logonHandle != 0) KTLogoff(c_->logonHandle);
    c_->logonHandle = 0;
    VORN_AttrList* list = nullptr;
    if (VORN_AttrList_Create(&list) != 0) return false;
    VORN_AttrList_AddString(&list, 3000, "alice");
    VORN_AttrList_AddString(&list, 3001, "secret");
    VORN_AttrList_AddString(&list, 36, "sales");
    uint16_t logon = 0;
    const int32_t rc = KTLogon(c_->sessionHandle, list, &logon);
    // The list belongs to this method and is destroyed whether the logon succeeded or not, so rc
    // is kept for the lines below.
    VORN_AttrList_Destroy(list);
    c_->logonHandle = rc == 0 ? logon : 0;
    return rc == 0;
  }

  // For a text, getDriverInfo hands back a pointer inside the integer value, and the caller owns
  // that memory: it is copied into a string and then freed with ramFree. Any other kind returns
  // before the cast, because the value is then a number and not an address.
  std::u16string Text(uint16_t infoType) {
    uintptr_t value = 0;
    uint32_t kind = 0;
    EXPECT_EQ(c_->getDriverInfo(infoType, &value, &kind), 0) << infoType;
    if (kind != FW_INFO_STRING) return u"(not a text)";
    std::u16string text = reinterpret_cast<const char16_t*>(value);
    ramFree(reinterpret_cast<void*>(value));
    return text;
  }
  // The kind is checked too, since a text would otherwise come back as its address and pass for a
  // number.
  uintptr_t Number(uint16_t infoType) {
    uintptr_t value = 0;
    uint32_t kind = 0;
    EXPECT_EQ(c_->getDriverInfo(infoType, &value, &kind), 0) << infoType;
    EXPECT_NE(kind, FW_INFO_STRING) << infoType;
    return value;
  }
  SQLUSMALLINT Supported(uint16_t id) {
    // 9 is neither SQL_TRUE (1) nor SQL_FALSE (0), so an answer that was never written fails the
    // comparison in the test.
    SQLUSMALLINT answer = 9;
    EXPECT_EQ(c_->isFunctionSupported(id, &answer), 0);
    return answer;
  }

  BaseEnv env_{22};
  // Null until SetUp has come through. It is a plain pointer that TearDown frees while env_, which
  // it was made over, still exists.
  CorvantisConnection* c_ = nullptr;
  crvtest::TestServerProcess server_;
};

TEST_F(InfoServerTest, AFiveFiveServerGivesItsItemsAndNeedsNoTypeTable) {
  Connect();
  ASSERT_EQ(c_->serverVersion, drvServerVersion(5, 5));
  ASSERT_EQ(c_->loadServerInfo(), 0);
  // A 5.5 server has 139 records, while the 5.2 server further down has 131.
  EXPECT_EQ(c_->serverInfoCount, 139u);
  EXPECT_EQ(Text(SQL_DBMS_NAME), u"SQLite");
  // ODBC gives versions in the form ##.##.####, which is 10 characters.
  EXPECT_EQ(Text(SQL_DBMS_VER).size(), 10u);
  EXPECT_EQ(Text(SQL_IDENTIFIER_QUOTE_CHAR), u"\"");
  EXPECT_EQ(Text(SQL_DATABASE_NAME), u"main");
  EXPECT_EQ(Number(SQL_IDENTIFIER_CASE), uintptr_t(SQL_IC_MIXED));
  EXPECT_EQ(Number(SQL_TXN_CAPABLE), uintptr_t(SQL_TC_ALL));
  EXPECT_EQ(Number(SQL_DEFAULT_TXN_ISOLATION), uintptr_t(SQL_TXN_SERIALIZABLE));
  // In ODBC's bits 19 is forward-only (1), keyset-driven (2) and static (16).
  EXPECT_EQ(Number(SQL_SCROLL_OPTIONS), 19u) << "the server offers row ids";
  EXPECT_EQ(Text(SQL_DESCRIBE_PARAMETER), u"N");
  EXPECT_EQ(c_->rowIdSupported, 1u);
  EXPECT_EQ(c_->rowIdItem11028, 8u);
  ASSERT_NE(c_->rowIdExpression, nullptr);
  EXPECT_EQ(std::u16string(c_->rowIdExpression), u"rowid");
  ASSERT_NE(c_->serverText11277, nullptr);
  EXPECT_EQ(std::string(c_->serverText11277), "crvtestsrv over SQLite");
  // Zero is a real answer, no unsigned types. A mask that is not yet known is 0xFFFFFFFF, as
  // releaseServerInfo leaves it.
  EXPECT_EQ(c_->unsignedTypesMask, 0u);
  EXPECT_EQ(c_->typeTable, nullptr);
  EXPECT_EQ(c_->identifierQuote[0], u'"');
  for (uint16_t id : {SQL_API_SQLTABLES, SQL_API_SQLCOLUMNS, SQL_API_SQLSTATISTICS, SQL_API_SQLPRIMARYKEYS})
    EXPECT_EQ(Supported(id), SQL_TRUE) << id;
}

TEST_F(InfoServerTest, SQLGetInfoAndSQLGetFunctionsOfTheFrameworkAnswerFromTheServer) {
  // 0x3FF & ~0x80 is 0x37F: the lowest ten bits without the one that stands for SQLStatistics.
  Connect({"--catalog-functions", std::to_string(0x3FF & ~0x80)});
  ASSERT_EQ(c_->loadServerInfo(), 0);
  // The logon was made through the client core, so nothing has marked the connection as connected.
  // The test sets the flag itself before it calls the framework's own functions.
  c_->flagsA |= BaseConnection::Connected;
  SQLWCHAR text[64] = {};
  SQLSMALLINT length = -1;
  ASSERT_EQ(c_->getInfo(SQL_DBMS_NAME, text, sizeof text, &length), SQL_SUCCESS);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(text)), u"SQLite");
  // The length is in bytes without the terminator: 6 characters of 2 bytes each.
  EXPECT_EQ(length, 12);
  ASSERT_EQ(c_->getInfo(SQL_DRIVER_VER, text, sizeof text, &length), SQL_SUCCESS);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(text)), u"00.12.0000");
  SQLUSMALLINT number = 0;
  ASSERT_EQ(c_->getInfo(SQL_MAX_CURSOR_NAME_LEN, &number, sizeof number, nullptr), SQL_SUCCESS);
  EXPECT_EQ(number, 18);
  SQLUINTEGER mask = 0;
  ASSERT_EQ(c_->getInfo(SQL_TXN_ISOLATION_OPTION, &mask, sizeof mask, nullptr), SQL_SUCCESS);
  EXPECT_EQ(mask, SQLUINTEGER(SQL_TXN_SERIALIZABLE));
  SQLUSMALLINT functions[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE] = {};
  ASSERT_EQ(c_->getFunctions(SQL_API_ODBC3_ALL_FUNCTIONS, functions), SQL_SUCCESS);
  // The ODBC 3 answer is a bitmap of 16-bit words, in which id >> 4 picks the word and id & 0xF
  // the bit. SQL_API_SQLTABLES is 54, so it sits in word 3, bit 6.
  auto has = [&](int id) { return (functions[id >> 4] >> (id & 0xF)) & 1; };
  EXPECT_EQ(has(SQL_API_SQLSTATISTICS), 0);
  EXPECT_EQ(has(SQL_API_SQLTABLES), 1);
  EXPECT_EQ(has(SQL_API_SQLGETINFO), 1);
  EXPECT_EQ(has(SQL_API_SQLBROWSECONNECT), 0);
  // The flag was set by hand and is taken back by hand, since TearDown closes the logon and
  // session itself.
  c_->flagsA &= ~uint32_t(BaseConnection::Connected);
}

TEST_F(InfoServerTest, GetFunctionsFollowsTheServersCatalogMask) {
  // The same mask as in the test above, here asked of isFunctionSupported directly and not through
  // the framework's bitmap.
  Connect({"--catalog-functions", std::to_string(0x3FF & ~0x80)});
  ASSERT_EQ(c_->loadServerInfo(), 0);
  EXPECT_EQ(Supported(SQL_API_SQLSTATISTICS), SQL_FALSE);
  EXPECT_EQ(Supported(SQL_API_SQLTABLES), SQL_TRUE);
}

TEST_F(InfoServerTest, TheCurrentCatalogIsReadAgainEachTime) {
  Connect();
  ASSERT_EQ(c_->loadServerInfo(), 0);
  // A wrong name is planted in the loaded record. If the answer came from that record it would be
  // "stale", so "main" shows that the server was asked again.
  CL_Property* record = c_->serverInfo;
  while (record->id != 11128) ++record;
  const std::u16string stale = u"stale";
  // Five letters and the terminator, 12 bytes, are written over the value in place.
  std::memcpy(record->value, stale.c_str(), (stale.size() + 1) * sizeof(char16_t));
  EXPECT_EQ(Text(SQL_DATABASE_NAME), u"main");
}

TEST_F(InfoServerTest, TheServersAttributesAreReadAndSetThroughIt) {
  Connect();
  ASSERT_EQ(c_->loadServerInfo(), 0);
  // 77 is none of the values expected below, so a call that returns 0 without writing is noticed.
  SQLUINTEGER value = 77;
  ASSERT_EQ(c_->getConnectAttrCore(SQL_ATTR_CONNECTION_DEAD, &value, sizeof value, nullptr), 0);
  EXPECT_EQ(value, SQLUINTEGER(SQL_CD_FALSE));
  ASSERT_EQ(c_->getConnectAttrCore(1050, &value, sizeof value, nullptr), 0);
  // Attribute 1050 gives the server version packed the same way as drvServerVersion packs it.
  EXPECT_EQ(value, drvServerVersion(5, 5));
  ASSERT_EQ(c_->getConnectAttrCore(SQL_ATTR_TXN_ISOLATION, &value, sizeof value, nullptr), 0);
  EXPECT_EQ(value, SQLUINTEGER(SQL_TXN_SERIALIZABLE));
  // SQLite has no other isolation: the server refuses it and the old value stays.
  EXPECT_EQ(c_->setConnectAttrCore(SQL_ATTR_TXN_ISOLATION, reinterpret_cast<SQLPOINTER>(SQL_TXN_READ_COMMITTED), 0), 1);
  ASSERT_EQ(c_->getConnectAttrCore(SQL_ATTR_TXN_ISOLATION, &value, sizeof value, nullptr), 0);
  EXPECT_EQ(value, SQLUINTEGER(SQL_TXN_SERIALIZABLE));
  // Autocommit goes to the server and back, and into the framework's field.
  ASSERT_EQ(c_->getConnectAttrCore(SQL_ATTR_AUTOCOMMIT, &value, sizeof value, nullptr), 0);
  // ODBC's default is autocommit on, but this logon, made without the framework's connect flow,
  // starts with it off. Setting it on below is therefore a real change.
  EXPECT_EQ(value, SQLUINTEGER(SQL_AUTOCOMMIT_OFF));
  ASSERT_EQ(c_->setConnectAttrCore(SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0), 0);
  ASSERT_EQ(c_->getConnectAttrCore(SQL_ATTR_AUTOCOMMIT, &value, sizeof value, nullptr), 0);
  EXPECT_EQ(value, SQLUINTEGER(SQL_AUTOCOMMIT_ON));
  EXPECT_EQ(c_->autoCommit, SQLUINTEGER(SQL_AUTOCOMMIT_ON));
  // No catalogs here: the current catalog is not offered.
  char16_t name[64] = {};
  SQLINTEGER length = -1;
  EXPECT_EQ(c_->getConnectAttrCore(SQL_ATTR_CURRENT_CATALOG, name, sizeof name, &length), 1);
  // Where catalogs are supported, the name comes as UTF-16 with its length in bytes; a catalog
  // the server refuses leaves the old one.
  c_->catalogSupport11148 = 1;
  ASSERT_EQ(c_->getConnectAttrCore(SQL_ATTR_CURRENT_CATALOG, name, sizeof name, &length), 0);
  EXPECT_EQ(std::u16string(name), u"main");
  // Four characters of 2 bytes each; the terminator is not counted.
  EXPECT_EQ(length, 8);
  const char16_t other[] = u"other";
  EXPECT_EQ(c_->setConnectAttrCore(SQL_ATTR_CURRENT_CATALOG, const_cast<char16_t*>(other), SQL_NTS), 1);
  ASSERT_EQ(c_->getConnectAttrCore(SQL_ATTR_CURRENT_CATALOG, name, sizeof name, &length), 0);
  EXPECT_EQ(std::u16string(name), u"main");
  const char16_t main[] = u"main";
  // Here the length is given in bytes, 8 for "main", where the call above passed SQL_NTS. Naming
  // the catalog that is already current is accepted.
  EXPECT_EQ(c_->setConnectAttrCore(SQL_ATTR_CURRENT_CATALOG, const_cast<char16_t*>(main), 8), 0);
}

TEST_F(InfoServerTest, AnOverlongTextItemIsCutToItsBuffer) {
  Connect();
  // What the server answers for the DBMS name, longer than the driver's 512 characters.
  std::string longName(700, 'n');
  CL_Property set{11129, uint32_t(longName.size() + 1), CL_PROPERTY_TEXT, longName.data()};
  // The name must be set on the logon before the load, because the load is what copies it into the
  // driver's record.
  ASSERT_EQ(KTProvide(c_->logonHandle, CTXT_TYPE_LOGON, 1, 1, &set, 0), 0);
  ASSERT_EQ(c_->loadServerInfo(), 0);
  const std::u16string name = Text(SQL_DBMS_NAME);
  EXPECT_GT(name.size(), 0u);
  EXPECT_LE(name.size(), 512u);
  // Comparing with a run of the same letter shows that the cut text ends cleanly, with nothing
  // foreign before its terminator.
  EXPECT_EQ(name, std::u16string(name.size(), u'n'));
}

TEST_F(InfoServerTest, AServerBeforeFiveFiveSendsItsTypeTable) {
  Connect({"--server-version", "5.2"});
  ASSERT_EQ(c_->serverVersion, drvServerVersion(5, 2));
  ASSERT_EQ(c_->loadServerInfo(), 0);
  EXPECT_EQ(c_->serverInfoCount, 131u);
  ASSERT_EQ(c_->typeTableRows, 18u);
  TypeRecord* varchar = c_->findTypeInfo(u"VARCHAR", nullptr, nullptr, 0, 0);
  ASSERT_NE(varchar, nullptr);
  EXPECT_EQ(varchar->dataType, SQL_VARCHAR);
  ASSERT_NE(varchar->literalPrefix, nullptr);
  EXPECT_EQ(std::u16string(varchar->literalPrefix), u"'");
  EXPECT_TRUE(varchar->flags & TypeRecord::FlagCaseSensitive);
  EXPECT_NE(varchar->createParamsId, 0);
  TypeRecord* real = c_->findTypeInfo(u"REAL", nullptr, nullptr, 0, 0);
  ASSERT_NE(real, nullptr);
  // REAL carries 7 digits of precision, and as a number it has no literal prefix, unlike VARCHAR
  // above.
  EXPECT_EQ(real->columnSize, 7u);
  EXPECT_EQ(real->literalPrefix, nullptr);
  EXPECT_EQ(c_->findTypeInfo(u"GEOMETRY", nullptr, nullptr, 0, 0), nullptr);
  // On an old server the mask is worked out from the type table when isUnsignedType is first
  // asked, so this call comes before the mask is compared.
  EXPECT_FALSE(c_->isUnsignedType(SQL_TINYINT));
  EXPECT_EQ(c_->unsignedTypesMask, 0u);
  // Before 5.4 the missing items have their fixed answers.
  EXPECT_EQ(Text(SQL_MULTIPLE_ACTIVE_TXN), u"Y");
}

TEST_F(InfoServerTest, TypeTableRowsWithoutANameAreNotKept) {
  // A broken server sends rows whose type name is null among its types: no record can be found
  // by such a row, and none is kept without a name.
  Connect({"--server-version", "5.2", "--type-table-nameless-rows", "3"});
  ASSERT_EQ(c_->loadServerInfo(), 0);
  // The server sends 21 rows, of which the 3 without a name are dropped. The count covers the kept
  // rows only, so the loop below can walk the table by it.
  EXPECT_EQ(c_->typeTableRows, 18u);
  for (uint32_t i = 0; i < c_->typeTableRows; ++i) EXPECT_NE(c_->typeTable[i].typeName, nullptr) << i;
  ASSERT_NE(c_->findTypeInfo(u"TIMESTAMP", nullptr, nullptr, 0, 0), nullptr);
}

TEST_F(InfoServerTest, ATypeTableBeyondTheCapIsRefused) {
  // The nameless rows alone reach the cap and the real types go past it. Rows that would be
  // dropped still count, or the 18 named ones would have fitted easily.
  Connect({"--server-version", "5.2", "--type-table-nameless-rows", std::to_string(DRV_TYPE_TABLE_MAX_ROWS)});
  EXPECT_NE(c_->loadServerInfo(), 0);
  EXPECT_EQ(c_->typeTable, nullptr);
  EXPECT_EQ(c_->typeTableRows, 0u);
  // A refused type table takes the whole load with it, including the item records that were
  // already in place.
  EXPECT_EQ(c_->serverInfo, nullptr);
}

TEST_F(InfoServerTest, AllocationFailuresDuringTheLoadLeaveNothingHalfBuilt) {
  Connect({"--server-version", "5.2"});
  // n says which allocation fails. It grows by one each round until a load finishes without
  // reaching the failing one; 4000 only keeps the loop from running forever.
  int n = 1;
  bool completed = false;
  for (; n < 4000 && !completed; ++n) {
    // A failure inside the client core may end the session it struck: a new one then.
    if (!Logon()) {
      ASSERT_TRUE(OpenSession()) << n;
      ASSERT_TRUE(Logon()) << n;
    }
    int rc = 0;
    {
      // The failure is armed for the load alone. Its scope ends before the checks and before the
      // next round's logon, and Fired is read while it is still in force.
      crvtest::FailNth fail(n);
      rc = c_->loadServerInfo();
      completed = !crvtest::FailNth::Fired();
    }
    // The state is judged by the load's own result and not by whether a failure fired: success
    // must mean a full set of records, and an error must mean none.
    if (rc == 0) {
      ASSERT_NE(c_->serverInfo, nullptr) << n;
      ASSERT_EQ(c_->serverInfoCount, 131u) << n;
      for (uint32_t i = 0; i < c_->typeTableRows; ++i) ASSERT_NE(c_->typeTable[i].typeName, nullptr) << n;
    } else {
      // Pointers and counts have to be cleared together, because a count left behind would send a
      // later loop through a null table.
      ASSERT_EQ(c_->serverInfo, nullptr) << n;
      ASSERT_EQ(c_->serverInfoCount, 0u) << n;
      ASSERT_EQ(c_->typeTable, nullptr) << n;
      ASSERT_EQ(c_->typeTableRows, 0u) << n;
    }
  }
  EXPECT_TRUE(completed);
  // The records, their buffers and the type table's texts at least were stepped through.
  EXPECT_GT(n, 131 + 18 * 2) << "allocations stepped through";
  if (!Logon()) {
    ASSERT_TRUE(OpenSession());
    ASSERT_TRUE(Logon());
  }
  // After all the failed rounds the same connection must still load completely, with all 18 types.
  ASSERT_EQ(c_->loadServerInfo(), 0);
  EXPECT_EQ(c_->typeTableRows, 18u);
}

}  // namespace
