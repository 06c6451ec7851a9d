// The client core's whole path through its own API against a real crvtestsrv: AllocConnect,
// DoConnect (with its negotiation) in every encryption mode and over anonymous SSL, the server's
// values read back through Provide, Authenticate with the test mechanism over the offer the
// server sends, Logon, Open/Close, Commit/Rollback, Logoff and Disconnect; a wrong password; a
// Monitor reply over the real session; two connections on two threads; a Disconnect racing a
// call on the same connection.  The threaded tests run in the ThreadSanitizer tree too.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "VOCV/voattrl.h"
#include "VOCV/voevtree.h"
#include "core_fixture.h"
#include "support/testserver_process.h"
#include "testmech/testmech.h"
#include "voccore/ccauth.h"
#include "voccore/ccdescr.h"
#include "voccore/ccprop.h"
#include "voccore/voadmclt.h"

namespace {

// The test mechanism as a configured mechanism of the client, loaded by its absolute path.
std::string ClientIni() {
  return std::string(crvtest::kTestIni) + "[TGSS]\nPwMech=1\n[PwMech]\nTGSSMechanismName=UserPw\n" +
         "TGSSProvider=Test\nproviderMechanismName=userpw\nsharedObject=" + CRVTEST_MECH_LIBRARY +
         "\nsharedObjectInitialization=TestMech_Init\n";
}

class CoreConnectTest : public crvtest::CoreTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(Start(ClientIni()), 0);
    // The core's own session layer, not the scripted peer the fixture puts in place.
    CCQUEUE_SetTransport(nullptr);
  }
  void TearDown() override {
    CoreTest::TearDown();
    if (started_) server_.stop();
  }
  bool StartServer(std::vector<std::string> extra) {
    std::vector<std::string> args = {"--database", "sales=" + dir_.file("sales.db"), "--user", "alice=secret",
                                     "--user", "bob=hunter2", "--verbose"};
    args.insert(args.end(), extra.begin(), extra.end());
    started_ = server_.start(args);
    EXPECT_TRUE(started_) << server_.error();
    return started_;
  }
  void StopServer() {
    if (started_) server_.stop();
    started_ = false;
  }

  static std::string First(uint16_t handle, uint16_t type) {
    std::vector<CCCNTXT_DiagRecord> d = Diagnostics(handle, type);
    return d.empty() ? std::string() : std::to_string(LocalNumber(d[0])) + " " + d[0].text;
  }

  // AllocConnect and the connection's address and application name (which servers from 5.3 want
  // after authentication) through Provide, as an application sets them.
  // 0 on failure, the reason in *why.
  static uint16_t Allocate(uint16_t port, bool ssl, std::string* why) {
    uint16_t h = 0;
    if (KTAllocConnect(&h) != 0) {
      *why = "AllocConnect";
      return 0;
    }
    char host[] = "127.0.0.1";
    char application[] = "crvdrv22 e2e";
    std::string portText = std::to_string(port);
    int32_t timeout = 10, useSsl = 1;
    std::vector<CL_Property> props = {{2017, sizeof host, CL_PROPERTY_TEXT, host},
                                      {2018, uint32_t(portText.size() + 1), CL_PROPERTY_TEXT, portText.data()},
                                      {2026, 4, CL_PROPERTY_INT, &timeout},
                                      {2034, sizeof application, CL_PROPERTY_TEXT, application}};
    if (ssl) props.push_back({2043, 4, CL_PROPERTY_INT, &useSsl});
    int32_t rc = KTProvide(h, CTXT_TYPE_CONNECTION, 1, int32_t(props.size()), props.data(), 0);
    if (rc != 0) {
      *why = "Provide set " + std::to_string(rc) + ": " + First(h, CTXT_TYPE_CONNECTION);
      KTDisconnect(h);
      return 0;
    }
    return h;
  }

  // The server's offer (Admin sub-verb 106 for attribute 76) and Authenticate over it with the
  // test mechanism's user and password.  The verb's result, the reason in *why.
  static int32_t Authenticate(uint16_t h, const char* user, const char* password, std::string* why) {
    VOADMCLT_Admin* admin = nullptr;
    VORN_AttrList* request = nullptr;
    VORN_AttrList* offer = nullptr;
    int32_t rc = -1;
    if (VOADMCLT_Admin_Create(&admin) != 0 || VORN_AttrList_Create(&request) != 0) {
      *why = "no memory";
    } else {
      admin->open = 1;
      admin->connection = h;
      VORN_AttrList_AddInt(&request, 1, CL_ATTR_OFFERED_MECHANISM);
      if (VOADMCLT_Admin_GetServerAttrs(admin, nullptr, request, &offer) != 0 || offer == nullptr) {
        *why = "server attributes: " + First(h, CTXT_TYPE_CONNECTION);
      } else {
        VORN_AttrList_AddString(&offer, testmech::kUserAttribute, user);
        VORN_AttrList_AddString(&offer, testmech::kPasswordAttribute, password);
        rc = KTAuthenticate(h, 0, &offer);
        if (rc != 0) *why = "authenticate " + std::to_string(rc) + ": " + First(h, CTXT_TYPE_CONNECTION);
      }
    }
    VORN_AttrList_Destroy(offer);
    VORN_AttrList_Destroy(request);
    if (admin != nullptr) VOADMCLT_Admin_Destroy(admin);
    return rc;
  }

  static int32_t Logon(uint16_t h, const char* user, const char* password, uint16_t* logon) {
    VORN_AttrList* list = nullptr;
    if (VORN_AttrList_Create(&list) != 0) return -1;
    VORN_AttrList_AddString(&list, 3000, user);
    VORN_AttrList_AddString(&list, 3001, password);
    VORN_AttrList_AddString(&list, 36, "sales");
    int32_t rc = KTLogon(h, list, logon);
    VORN_AttrList_Destroy(list);
    return rc;
  }

  // Logon, a cursor opened (deferred) and used, Commit, Rollback, CloseCursor, Close, Logoff.  Failures as
  // text, empty when the whole round went through.  Alone (no other thread allocating handles),
  // the logon's handle is also tried after its Logoff: with another thread at work the number may
  // already name that thread's new logon.
  static std::string Round(uint16_t h, const char* user, const char* password, bool alone = true) {
    uint16_t logon = 0;
    int32_t rc = Logon(h, user, password, &logon);
    if (rc != 0 || logon == 0) return "logon " + std::to_string(rc) + ": " + First(h, CTXT_TYPE_CONNECTION);
    uint16_t cursor = 0;
    if ((rc = KTOpen(logon, "C", &cursor)) != 0) return "open " + std::to_string(rc);
    int32_t set = 4711, got = 0;
    CL_Property deferred{6001, 4, CL_PROPERTY_INT, &set};
    if ((rc = KTProvide(cursor, CTXT_TYPE_CURSOR, 1, 1, &deferred, 1)) != 0)
      return "deferred provide " + std::to_string(rc);
    CL_Property read{6001, 4, CL_PROPERTY_INT, &got};
    if ((rc = KTProvide(cursor, CTXT_TYPE_CURSOR, 2, 1, &read, 0)) != 0)
      return "provide " + std::to_string(rc) + ": " + First(cursor, CTXT_TYPE_CURSOR);
    if (got != 4711) return "the cursor's property came back as " + std::to_string(got);
    // A cursor closed again before its deferred Open went out leaves the chain in step.
    uint16_t unused = 0;
    if ((rc = KTOpen(logon, "D", &unused)) != 0) return "second open " + std::to_string(rc);
    if ((rc = KTClose(unused)) != 0) return "close unused " + std::to_string(rc) + ": " + First(logon, CTXT_TYPE_LOGON);
    if ((rc = KTCommit(logon)) != 0) return "commit " + std::to_string(rc) + ": " + First(logon, CTXT_TYPE_LOGON);
    if ((rc = KTRollback(logon)) != 0) return "rollback " + std::to_string(rc) + ": " + First(logon, CTXT_TYPE_LOGON);
    if ((rc = KTCloseCursor(cursor)) != 0)
      return "close cursor " + std::to_string(rc) + ": " + First(cursor, CTXT_TYPE_CURSOR);
    if ((rc = KTClose(cursor)) != 0) return "close " + std::to_string(rc) + ": " + First(logon, CTXT_TYPE_LOGON);
    if ((rc = KTLogoff(logon)) != 0) return "logoff " + std::to_string(rc) + ": " + First(h, CTXT_TYPE_CONNECTION);
    if (alone && KTCommit(logon) != 4) return "the logon outlived its Logoff";
    return {};
  }

  crvtest::TestServerProcess server_;
  bool started_ = false;
};

TEST_F(CoreConnectTest, ConnectAuthenticateLogonAndTransactionsInEveryConnectVariant) {
  const struct {
    const char* what;
    std::vector<std::string> server;
    bool ssl;
    uint32_t mode;
  } cases[] = {
      {"clear", {"--encryption", "0"}, false, 0},
      {"DES", {"--encryption", "1"}, false, 1},
      {"triple DES", {"--encryption", "2"}, false, 2},
      {"substitution", {"--encryption", "3"}, false, 3},
      {"anonymous SSL", {"--ssl", "anonymous"}, true, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    std::vector<std::string> args = k.server;
    args.insert(args.end(), {"--logon-requires-authentication", "yes", "--server-version", "5.4"});
    ASSERT_TRUE(StartServer(args));
    std::string why;
    uint16_t h = Allocate(server_.port(), k.ssl, &why);
    ASSERT_NE(0, h) << why;
    ASSERT_EQ(0, KTDoConnect(h)) << First(h, CTXT_TYPE_CONNECTION) << server_.stderrText();
    CCU_CoreLock_Enter();
    const CCCNTXT_Connection* c = ConnectionOf(h);
    const uint32_t mode = c->encryptionMode;
    const bool sslOn = c->sslContext != nullptr;
    CCU_CoreLock_Leave();
    EXPECT_EQ(k.mode, mode);
    EXPECT_EQ(k.ssl, sslOn);

    // The server's version, capabilities and admin version, read back through Provide.
    int32_t version = 0, capabilities = 0, adminVersion = 0;
    CL_Property values[] = {{2001, 4, CL_PROPERTY_INT, &version},
                            {2002, 4, CL_PROPERTY_INT, &capabilities},
                            {2041, 4, CL_PROPERTY_INT, &adminVersion}};
    ASSERT_EQ(0, KTProvide(h, CTXT_TYPE_CONNECTION, 2, 3, values, 0)) << First(h, CTXT_TYPE_CONNECTION);
    EXPECT_EQ(0x05040000, version);
    EXPECT_EQ(1, capabilities & 1);  // a data-access server
    EXPECT_EQ(1536, adminVersion);

    // This server refuses a Logon before authentication.
    uint16_t early = 0xBEEF;
    EXPECT_EQ(2, Logon(h, "alice", "secret", &early));
    EXPECT_EQ(0, early);
    ASSERT_EQ(0, Authenticate(h, "alice", "secret", &why)) << why << server_.stderrText();
    EXPECT_EQ("", Round(h, "alice", "secret")) << server_.stderrText();
    // The session goes on after a whole round: a second one on the same connection.
    EXPECT_EQ("", Round(h, "alice", "secret")) << server_.stderrText();
    EXPECT_EQ(0, KTDisconnect(h));
    EXPECT_EQ(4, KTDisconnect(h));
    StopServer();
  }
}

// The sequence the driver runs to connect: Admin 106 and authentication, the data-source and
// application names as deferred properties, Logon, one Provide get of every server information
// item, the describe layouts; then a statement described through them.  The server is 5.5 by
// default, so the driver takes its types from the column descriptions.
TEST_F(CoreConnectTest, TheDriversWholeConnectSequence) {
  ASSERT_TRUE(StartServer({"--logon-requires-authentication", "yes"}));
  std::string why;
  uint16_t h = Allocate(server_.port(), false, &why);
  ASSERT_NE(0, h) << why;
  char dataSource[] = "sales";
  CL_Property source{2016, sizeof dataSource, CL_PROPERTY_TEXT, dataSource};
  ASSERT_EQ(0, KTProvide(h, CTXT_TYPE_CONNECTION, 1, 1, &source, 0)) << First(h, CTXT_TYPE_CONNECTION);
  ASSERT_EQ(0, KTDoConnect(h)) << First(h, CTXT_TYPE_CONNECTION) << server_.stderrText();
  int32_t version = 0;
  CL_Property versionProperty{2001, 4, CL_PROPERTY_INT, &version};
  ASSERT_EQ(0, KTProvide(h, CTXT_TYPE_CONNECTION, 2, 1, &versionProperty, 0));
  EXPECT_GE(version, 0x05050000);
  ASSERT_EQ(0, Authenticate(h, "alice", "secret", &why)) << why << server_.stderrText();
  uint16_t logon = 0;
  ASSERT_EQ(0, Logon(h, "alice", "secret", &logon)) << First(h, CTXT_TYPE_CONNECTION);

  // The driver's server information table of a 5.5 server: 139 records (11167 twice), the texts
  // among them as text.
  const std::vector<uint32_t> texts = {11027, 11128, 11129, 11130, 11133, 11156, 11158, 11159, 11160, 11161,
                                       11164, 11169, 11228, 11245, 11252, 11277};
  const std::vector<uint32_t> ids = {
      11100, 11101, 11102, 11201, 11207, 11104, 11105, 11106, 11107, 11108, 11109, 11110, 11111, 11112, 11113,
      11114, 11115, 11116, 11117, 11118, 11119, 11120, 11121, 11122, 11123, 11124, 11125, 11126, 11127, 11014,
      11129, 11130, 11167, 11131, 11226, 11132, 11133, 11228, 11229, 11144, 11230, 11231, 11232, 11233, 11234,
      11236, 11146, 11147, 11148, 11149, 11237, 11150, 11151, 11238, 11152, 11153, 11154, 11240, 11239, 11155,
      11156, 11244, 11158, 11157, 11205, 11159, 11160, 11206, 11241, 11243, 11161, 11245, 11162, 11246, 11163,
      11164, 11247, 11248, 11165, 11166, 11167, 11168, 11249, 11169, 11251, 11200, 11203, 11204, 11252, 11208,
      11209, 11210, 11211, 11212, 11213, 11214, 11215, 11253, 11254, 11217, 11218, 11219, 11220, 11221, 11222,
      11223, 11224, 11255, 11227, 11256, 11257, 11258, 11259, 11260, 11261, 11262, 11263, 11264, 11265, 11266,
      11267, 11268, 11235, 11103, 11128, 11025, 11270, 11026, 11027, 11028, 11029, 11216, 11277, 11279, 11278,
      11280, 11275, 11276, 11281};
  ASSERT_EQ(ids.size(), 139u);
  std::vector<int32_t> numbers(ids.size(), -1);
  std::vector<std::vector<char>> buffers(ids.size(), std::vector<char>(513, 'x'));
  std::vector<CL_Property> items;
  for (size_t i = 0; i < ids.size(); ++i) {
    const bool text = std::find(texts.begin(), texts.end(), ids[i]) != texts.end();
    items.push_back(text ? CL_Property{ids[i], 513, CL_PROPERTY_TEXT, buffers[i].data()}
                         : CL_Property{ids[i], 4, CL_PROPERTY_INT, &numbers[i]});
  }
  ASSERT_EQ(0, KTProvide(logon, CTXT_TYPE_LOGON, 2, int32_t(items.size()), items.data(), 0))
      << First(logon, CTXT_TYPE_LOGON);
  const auto number = [&](uint32_t id) { return numbers[size_t(std::find(ids.begin(), ids.end(), id) - ids.begin())]; };
  const auto text = [&](uint32_t id) {
    return std::string(buffers[size_t(std::find(ids.begin(), ids.end(), id) - ids.begin())].data());
  };
  EXPECT_EQ(number(11167), 8);   // serializable
  EXPECT_EQ(number(11103), 0);   // transactions end by Commit and Rollback
  EXPECT_EQ(number(11216), 0);   // parameters are not described by the server
  EXPECT_EQ(number(11281), 0);   // no unsigned types
  EXPECT_EQ(text(11133), "\"");
  EXPECT_EQ(text(11128), "main");

  // The describe layouts: columns with 22 items from 5.5 on, parameters with 6; every slot as
  // wide as a pointer, text items as pointers to the driver's buffers.
  const uint32_t columnItems[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 18, 19, 21, 22, 23, 24};
  const uint32_t textItems[] = {3, 5, 7, 10, 12, 14, 19, 21, 22};
  std::vector<CL_DescribeAttr> layout;
  for (uint32_t item : columnItems) {
    const bool isText = std::find(std::begin(textItems), std::end(textItems), item) != std::end(textItems);
    layout.push_back({item, isText ? 512u : 4u, uint16_t(isText ? 4 : 3), uint32_t(layout.size() * sizeof(void*))});
  }
  ASSERT_EQ(0, KTDefineDescribe(logon, CL_DESCRIBE_COLUMNS, int32_t(layout.size()), layout.data(),
                                uint32_t(layout.size() * sizeof(void*))))
      << First(logon, CTXT_TYPE_LOGON);
  const CL_DescribeAttr params[] = {{13, 4, 3, 0}, {15, 4, 3, 8}, {8, 4, 3, 16}, {6, 4, 3, 24}, {9, 4, 3, 32}, {19, 512, 4, 40}};
  ASSERT_EQ(0, KTDefineDescribe(logon, CL_DESCRIBE_PARAMETERS, 6, params, 48)) << First(logon, CTXT_TYPE_LOGON);

  // A statement described through the column layout.
  uint16_t cursor = 0;
  ASSERT_EQ(0, KTOpen(logon, "C", &cursor));
  int32_t rows = 0;
  int16_t s1 = 0, s2 = 0;
  ASSERT_EQ(0, KTExecDirect(cursor, "CREATE TABLE d(id INTEGER NOT NULL, name VARCHAR(20))", "", &rows, &s1, &s2, 0))
      << First(cursor, CTXT_TYPE_CURSOR);
  ASSERT_EQ(0, KTAssociate(cursor, "SELECT id, name FROM d"));
  int32_t count = 0;
  std::vector<void*> record(layout.size(), nullptr);
  std::vector<std::vector<char>> fields(layout.size(), std::vector<char>(513, 0));
  for (size_t i = 0; i < layout.size(); ++i)
    if (layout[i].wireType == 4) record[i] = fields[i].data();
  ASSERT_EQ(0, KTGetDescribe(cursor, CL_DESCRIBE_COLUMNS, 2, record.data(), &count)) << First(cursor, CTXT_TYPE_CURSOR);
  EXPECT_EQ(count, 2);
  const auto integer = [&](size_t slot) {
    int32_t v = 0;
    std::memcpy(&v, &record[slot], sizeof v);
    return v;
  };
  EXPECT_EQ(integer(12), 12);                       // item 13: VARCHAR
  EXPECT_EQ(integer(5), 20);                        // item 6: its length
  EXPECT_EQ(std::string(fields[6].data()), "name");  // item 7
  EXPECT_EQ(std::string(fields[11].data()), "d");    // item 12: its table
  EXPECT_EQ(std::string(fields[13].data()), "VARCHAR");
  EXPECT_EQ(0, KTClose(cursor));
  EXPECT_EQ(0, KTLogoff(logon));
  EXPECT_EQ(0, KTDisconnect(h));
}

TEST_F(CoreConnectTest, AWrongPasswordGetsTheServersDiagnostic) {
  ASSERT_TRUE(StartServer({"--encryption", "1", "--logon-requires-authentication", "yes"}));
  std::string why;
  uint16_t h = Allocate(server_.port(), false, &why);
  ASSERT_NE(0, h) << why;
  ASSERT_EQ(0, KTDoConnect(h)) << First(h, CTXT_TYPE_CONNECTION);
  EXPECT_EQ(2, Authenticate(h, "alice", "guess", &why));
  EXPECT_NE(std::string::npos, why.find("[28000] authentication failed")) << why;
  // Still not authenticated: the Logon is refused, with the server's words.
  uint16_t logon = 0xBEEF;
  EXPECT_EQ(2, Logon(h, "alice", "secret", &logon));
  EXPECT_EQ(0, logon);
  EXPECT_NE(std::string::npos, First(h, CTXT_TYPE_CONNECTION).find("[28000]")) << First(h, CTXT_TYPE_CONNECTION);
  // The right one then goes through on the same session.
  ASSERT_EQ(0, Authenticate(h, "alice", "secret", &why)) << why;
  EXPECT_EQ("", Round(h, "alice", "secret"));
  EXPECT_EQ(0, KTDisconnect(h));
}

// Monitor, QueryEventLog and the version check over the real session, under triple DES.
TEST_F(CoreConnectTest, AMonitorReplyBuildsTheServersTree) {
  ASSERT_TRUE(StartServer({"--encryption", "2", "--database", "stock=" + dir_.file("stock.db")}));
  std::string why;
  uint16_t h = Allocate(server_.port(), false, &why);
  ASSERT_NE(0, h) << why;
  ASSERT_EQ(0, KTDoConnect(h)) << First(h, CTXT_TYPE_CONNECTION);
  EventTree* tree = nullptr;
  CL_MonitorEntry monitor{1, "", -1, nullptr, &tree};
  uintptr_t args[] = {1, reinterpret_cast<uintptr_t>(&monitor), 0};
  ASSERT_EQ(0, KTDispatchRaw(33, 1, h, 0, args, 3)) << First(h, CTXT_TYPE_CONNECTION);
  EXPECT_EQ(0, monitor.result);
  ASSERT_NE(nullptr, tree);
  // The server's tree: its name on the root, "sessions" with the connection limit, one node per
  // configured database, in the server's order.
  EXPECT_EQ(5, tree->nodeCount);
  ASSERT_NE(nullptr, tree->root->data);
  VORN_Attr* name = VORN_AttrList_Find(tree->root->data->attrs, 1);
  ASSERT_NE(nullptr, name);
  EventTree_Node* sessions = nullptr;
  ASSERT_EQ(EVENTTREE_OK, EventTree_FindNode(tree, "root.sessions", &sessions));
  VORN_Attr* limit = VORN_AttrList_Find(sessions->data->attrs, 2);
  ASSERT_NE(nullptr, limit);
  EXPECT_EQ(32, VORN_Attr_GetInt(limit));
  EventTree_Node* databases = nullptr;
  ASSERT_EQ(EVENTTREE_OK, EventTree_FindNode(tree, "root.databases", &databases));
  std::vector<std::string> names;
  for (EventTree_Node* n = databases->firstChild; n != nullptr && names.size() < 8; n = n->nextSibling)
    names.push_back(n->data->name);
  EXPECT_EQ((std::vector<std::string>{"sales", "stock"}), names);
  EventTree_Destroy(tree);

  // The server's log over the same session: its three fixed events, in its order.
  VOADM_Event* events = nullptr;
  uint32_t eventCount = 0;
  CL_EvlogEntry evlog{1, nullptr, "", -1, &events, &eventCount, nullptr, nullptr};
  uintptr_t eargs[] = {1, reinterpret_cast<uintptr_t>(&evlog), 0, 0, 0};
  EXPECT_EQ(0, KTDispatchRaw(36, 1, h, 0, eargs, 5)) << First(h, CTXT_TYPE_CONNECTION);
  std::vector<std::string> sources;
  for (uint32_t i = 0; i < eventCount && events != nullptr; ++i)
    sources.push_back(events[i].source != nullptr ? events[i].source : "");
  EXPECT_EQ((std::vector<std::string>{"listener", "session", "sqlite"}), sources);
  CL_FreeEvents(events, eventCount);

  // The administration client's version check over the server's 2041.
  VOADMCLT_Admin* admin = nullptr;
  ASSERT_EQ(0, VOADMCLT_Admin_Create(&admin));
  EXPECT_EQ(0, VOADMCLT_Admin_Open(admin, h, 1)) << First(h, CTXT_TYPE_CONNECTION);
  VOADMCLT_Admin_Destroy(admin);
  EXPECT_EQ(0, KTDisconnect(h));
}

// A Monitor reply nested to the tree's depth limit is built; one a level deeper is refused with its
// diagnostic, never built past the limit, and the session (its cipher's chaining included) goes on.
TEST_F(CoreConnectTest, AMonitorReplyDeeperThanTheLimitIsRefusedCleanly) {
  const struct {
    int32_t depth;
    int32_t result;
  } cases[] = {{EVENTTREE_MAX_DEPTH, 0}, {EVENTTREE_MAX_DEPTH + 1, 2}, {1000, 2}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.depth);
    ASSERT_TRUE(StartServer({"--encryption", "1", "--monitor-depth", std::to_string(k.depth)}));
    std::string why;
    uint16_t h = Allocate(server_.port(), false, &why);
    ASSERT_NE(0, h) << why;
    ASSERT_EQ(0, KTDoConnect(h)) << First(h, CTXT_TYPE_CONNECTION);
    EventTree* tree = nullptr;
    CL_MonitorEntry monitor{1, "", -1, nullptr, &tree};
    uintptr_t args[] = {1, reinterpret_cast<uintptr_t>(&monitor), 0};
    EXPECT_EQ(k.result, KTDispatchRaw(33, 1, h, 0, args, 3));
    if (k.result == 0) {
      EXPECT_NE(nullptr, tree);
      std::string path = "root";
      for (int32_t level = 1; level <= k.depth; ++level) path += ".level" + std::to_string(level);
      EventTree_Node* n = nullptr;
      if (tree != nullptr) {
        EXPECT_EQ(4 + k.depth, tree->nodeCount);
        EXPECT_EQ(EVENTTREE_OK, EventTree_FindNode(tree, path.c_str(), &n));
      }
      if (n != nullptr) {
        EXPECT_EQ(k.depth, n->depth);
      }
    } else {
      // The call fails with its diagnostic; the caller's tree keeps only what lies within the
      // limit, every node of it whole.
      EXPECT_FALSE(Diagnostics(h, CTXT_TYPE_CONNECTION).empty());
      if (tree != nullptr) {
        EXPECT_LE(tree->nodeCount, 4 + EVENTTREE_MAX_DEPTH);
        int32_t deepest = 0, seen = 0;
        std::vector<EventTree_Node*> pending = {tree->root};
        while (!pending.empty() && seen <= tree->nodeCount) {
          EventTree_Node* n = pending.back();
          pending.pop_back();
          ++seen;
          EXPECT_TRUE(n->data != nullptr && n->data->name != nullptr);
          deepest = std::max(deepest, n->depth);
          for (EventTree_Node* child = n->firstChild; child != nullptr; child = child->nextSibling)
            pending.push_back(child);
        }
        EXPECT_EQ(tree->nodeCount, seen);
        EXPECT_LE(deepest, EVENTTREE_MAX_DEPTH);
      }
    }
    EventTree_Destroy(tree);
    EXPECT_EQ("", Round(h, "alice", "secret"));
    EXPECT_EQ(0, KTDisconnect(h));
    StopServer();
  }
}

// The connection's client code page carries across: the Logon's texts reach the server in its
// code page (the server keeps its users' passwords in UTF-8), the code page the server names at
// Logon reads back, and texts after the Logon go through the transliterator rebuilt from it.
TEST_F(CoreConnectTest, TextsCrossInTheServersCodePage) {
  ASSERT_TRUE(StartServer({"--encryption", "3", "--user", "juergen=p\xC3\xA4sse"}));
  const struct {
    const char* clientCodePage;
    const char* user;
    const char* password;
    int32_t logon;
  } cases[] = {
      {"ISO-8859-1", "juergen", "p\xE4sse", 0},
      {"UTF-8", "juergen", "p\xC3\xA4sse", 0},
      {"UTF-8", "juergen", "p\xE4sse", 2},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.clientCodePage) + " " + k.password);
    std::string why;
    uint16_t h = Allocate(server_.port(), false, &why);
    ASSERT_NE(0, h) << why;
    std::string page = k.clientCodePage;
    CL_Property client{2036, uint32_t(page.size() + 1), CL_PROPERTY_TEXT, page.data()};
    ASSERT_EQ(0, KTProvide(h, CTXT_TYPE_CONNECTION, 1, 1, &client, 0)) << First(h, CTXT_TYPE_CONNECTION);
    ASSERT_EQ(0, KTDoConnect(h)) << First(h, CTXT_TYPE_CONNECTION);
    uint16_t logon = 0;
    EXPECT_EQ(k.logon, Logon(h, k.user, k.password, &logon)) << First(h, CTXT_TYPE_CONNECTION);
    if (k.logon == 0 && logon != 0) {
      char named[32] = "unset";
      CL_Property serverPage{2037, sizeof named, CL_PROPERTY_TEXT, named};
      ASSERT_EQ(0, KTProvide(h, CTXT_TYPE_CONNECTION, 2, 1, &serverPage, 0));
      EXPECT_STREQ("UTF-8", named);
      // A text in the client's code page there and back.
      std::string sent = k.password;
      char back[32] = {};
      CL_Property set{6002, uint32_t(sent.size() + 1), CL_PROPERTY_TEXT, sent.data()};
      CL_Property get{6002, sizeof back, CL_PROPERTY_TEXT, back};
      ASSERT_EQ(0, KTProvide(logon, CTXT_TYPE_LOGON, 1, 1, &set, 0)) << First(logon, CTXT_TYPE_LOGON);
      ASSERT_EQ(0, KTProvide(logon, CTXT_TYPE_LOGON, 2, 1, &get, 0)) << First(logon, CTXT_TYPE_LOGON);
      EXPECT_EQ(sent, std::string(back));
      EXPECT_EQ(0, KTLogoff(logon));
    }
    EXPECT_EQ(0, KTDisconnect(h));
  }
}

// Two connections on two threads, each connecting, authenticating, logging on and disconnecting
// while the other is mid-call: the core lock is released around every network wait.
TEST_F(CoreConnectTest, TwoConnectionsOnTwoThreads) {
  const struct {
    const char* what;
    std::vector<std::string> server;
    bool ssl;
  } cases[] = {{"triple DES", {"--encryption", "2"}, false}, {"anonymous SSL", {"--ssl", "anonymous"}, true}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    std::vector<std::string> args = k.server;
    args.insert(args.end(), {"--logon-requires-authentication", "yes"});
    ASSERT_TRUE(StartServer(args));
    const uint16_t port = server_.port();
    const char* users[2][2] = {{"alice", "secret"}, {"bob", "hunter2"}};
    std::string failures[2];
    std::thread threads[2];
    for (int t = 0; t < 2; ++t) {
      threads[t] = std::thread([&, t] {
        for (int i = 0; i < 3 && failures[t].empty(); ++i) {
          uint16_t h = Allocate(port, k.ssl, &failures[t]);
          if (h == 0) return;
          if (KTDoConnect(h) != 0) {
            failures[t] = "connect: " + First(h, CTXT_TYPE_CONNECTION);
          } else if (Authenticate(h, users[t][0], users[t][1], &failures[t]) == 0) {
            for (int r = 0; r < 2 && failures[t].empty(); ++r) failures[t] = Round(h, users[t][0], users[t][1], false);
          }
          if (KTDisconnect(h) != 0 && failures[t].empty()) failures[t] = "disconnect";
        }
      });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ("", failures[0]) << server_.stderrText();
    EXPECT_EQ("", failures[1]) << server_.stderrText();
    StopServer();
  }
}

// A Disconnect while a call on the same connection waits for the server answers "busy" and
// leaves the connection whole; the call, once a cancel ends its wait, completes, and only then
// the Disconnect frees the connection.
TEST_F(CoreConnectTest, ADisconnectRacingACallIsBusyNeverFreed) {
  // The second data request (the Commit after the Logon) waits up to 20 s unless cancelled.
  ASSERT_TRUE(StartServer({"--encryption", "1", "--fault", "slow-request", "--fault-at", "2", "--slow-request-ms",
                           "20000"}));
  std::string why;
  uint16_t h = Allocate(server_.port(), false, &why);
  ASSERT_NE(0, h) << why;
  ASSERT_EQ(0, KTDoConnect(h)) << First(h, CTXT_TYPE_CONNECTION);
  uint16_t logon = 0;
  ASSERT_EQ(0, Logon(h, "alice", "secret", &logon)) << First(h, CTXT_TYPE_CONNECTION);

  std::atomic<int32_t> committed{-1};
  std::thread caller([&] { committed = KTCommit(logon); });
  // Wait (bounded) until the Commit is on its way: the connection is busy under the core lock.
  bool busy = false;
  for (int i = 0; i < 1000 && !busy; ++i) {
    CCU_CoreLock_Enter();
    CCCNTXT_Connection* c = ConnectionOf(h);
    busy = c != nullptr && c->busy != 0;
    CCU_CoreLock_Leave();
    if (!busy) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(busy);
  std::vector<int32_t> answers;
  for (int i = 0; i < 3; ++i) answers.push_back(KTDisconnect(h));
  EXPECT_EQ((std::vector<int32_t>{5, 5, 5}), answers);
  // The logon and cursor calls of the same tree meanwhile are busy too, never reach freed memory.
  EXPECT_EQ(5, KTRollback(logon));
  // The cancel ends the wait; it may need a second try if it overtook the request.
  int32_t cancelled = -1;
  for (int attempt = 0; attempt < 5 && committed.load() == -1; ++attempt) {
    cancelled = KTCancel(h);
    for (int i = 0; i < 100 && committed.load() == -1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  caller.join();
  EXPECT_EQ(0, cancelled);
  EXPECT_EQ(0, committed.load()) << First(logon, CTXT_TYPE_LOGON);
  // The cancel reached the server: mid-wait, or ahead of the request it names (it travels on its
  // own connection).
  const std::string log = server_.stderrText();
  EXPECT_TRUE(log.find("interrupted by a cancel") != std::string::npos ||
              log.find("was cancelled before it started") != std::string::npos)
      << log;
  EXPECT_EQ(0, KTLogoff(logon));
  EXPECT_EQ(0, KTDisconnect(h));
  EXPECT_EQ(4, KTDisconnect(h));
}

}  // namespace
