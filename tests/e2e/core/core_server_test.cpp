// The client core's Authenticate and administration verbs answered by the test server's own
// handlers: the request queue's transport hands each message to the server's dispatcher
// in-process, so client and server layouts meet without the session connect.  Two connections on
// two threads run the whole set at once (the ThreadSanitizer tree runs this too).
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "admin_verbs.h"
#include "config.h"
#include "core_dispatch.h"
#include "core_fixture.h"
#include "support/strm_buffers.h"
#include "testmech/testmech.h"
#include "voccore/ccauth.h"
#include "voccore/voadmclt.h"

namespace {

using crvtest::Bytes;

// The server side: one SessionState per client session, the running server's verb registry.
class InProcessServer {
 public:
  // Transport entries are plain static functions with no context argument, so they reach the
  // server through this one instance. C++ initialises it once even if two threads get here
  // together.
  static InProcessServer& Get() {
    static InProcessServer server;
    return server;
  }
  // Dropping the sessions keeps an authenticated state from leaking into the next test. Call it
  // only while no request is running: Send and Recv go on using a Peer pointer after they release
  // the lock, and clear() would destroy that Peer.
  void Reset(const crvtestsrv::ServerConfig& config) {
    std::lock_guard<std::mutex> lock(mutex_);
    config_ = config;
    sessions_.clear();
  }
  void Install() {
    // Static because only the table's address is handed over; it has to stay valid after Install
    // returns.
    static const CCQUEUE_Transport transport = {HeaderRoom, Send, Recv};
    CCQUEUE_SetTransport(&transport);
  }
  bool Authenticated(SESMGR_Session* key) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The count comes first because operator[] on its own would insert an entry for a session that
    // never sent anything.
    return sessions_.count(key) != 0 && sessions_[key]->state.authenticated;
  }

 private:
  // Holds one reply at a time: Send fills it and sets pending, Recv takes it and clears pending. A
  // second Send before the Recv would overwrite the first reply.
  struct Peer {
    crvtestsrv::SessionState state;
    Bytes reply;
    bool pending = false;
  };
  static int HeaderRoom(SESMGR_Session*, uint32_t* room, ERRLIB_ErrorStack*) {
    *room = 211;
    return 0;
  }
  // Runs the whole request synchronously: the server's answer is already stored in the Peer when
  // this returns, and the following Recv only collects it.
  static int Send(SESMGR_Session* session, BUFMGR_Buf* buffer, uint32_t, ERRLIB_ErrorStack*, ERRLIB_ErrorStack*) {
    InProcessServer& s = Get();
    // The payload is copied out because the buffer is released on the next line, ahead of every
    // return, so no path leaks it. Starting at payloadOffset leaves out whatever room was kept in
    // front.
    Bytes message(buffer->data + buffer->payloadOffset, buffer->data + buffer->payloadOffset + buffer->payloadLength);
    BUFMGR_Buf_Free(buffer, nullptr);
    Peer* peer;
    {
      // The lock covers only the map lookup. Dispatching outside it lets the two connections'
      // requests overlap, which the threaded test depends on.
      std::lock_guard<std::mutex> lock(s.mutex_);
      // The first message of a session creates its entry here, unauthenticated and pointing at the
      // shared config_.
      auto& slot = s.sessions_[session];
      if (!slot) {
        slot = std::make_unique<Peer>();
        slot->state.config = &s.config_;
      }
      peer = slot.get();
    }
    // Each session is served by its own thread's calls only, as the real server's are.
    crvtestsrv::RequestDispatcher dispatcher(crvtestsrv::serverVerbs(), s.buffers_.get());
    std::vector<uint8_t> reply;
    // A message the dispatcher rejects becomes a transport error, and no new reply is marked
    // pending for Recv to find.
    if (!dispatcher.dispatch(peer->state, message.data(), message.size(), reply)) return 1;
    peer->reply = std::move(reply);
    peer->pending = true;
    return 0;
  }
  static int Recv(SESMGR_Session* session, BUFMGR_Buf** buffer, ERRLIB_ErrorStack*, ERRLIB_ErrorStack*) {
    InProcessServer& s = Get();
    Peer* peer;
    {
      std::lock_guard<std::mutex> lock(s.mutex_);
      peer = s.sessions_[session].get();
    }
    // Nothing else could produce a reply later, so a receive without a preceding successful Send
    // fails at once instead of waiting.
    if (peer == nullptr || !peer->pending) return 1;
    // Cleared before the allocation, so a reply is handed out at most once even when the
    // allocation fails.
    peer->pending = false;
    // The payload is placed 16 bytes into the buffer, hence the extra size: a 100-byte reply asks
    // for 116 bytes and gets offset 16 and length 100. The buffer comes from the core's own
    // manager because the core is the receiver.
    if (BUFMGR_Buf_Alloc(CCU_State().buffers, buffer, uint32_t(peer->reply.size() + 16), nullptr) != 0) return 1;
    (*buffer)->payloadOffset = 16;
    (*buffer)->payloadLength = uint32_t(peer->reply.size());
    std::memcpy((*buffer)->data + 16, peer->reply.data(), peer->reply.size());
    return 0;
  }

  // Guards the map and the assignment of config_, not the contents of a Peer, which belong to the
  // thread using that session.
  std::mutex mutex_;
  // Every SessionState points at this member, so its address must not change while sessions exist.
  crvtestsrv::ServerConfig config_;
  std::map<SESMGR_Session*, std::unique_ptr<Peer>> sessions_;
  // Serves the dispatcher only; replies to the client are allocated from the core's manager in
  // Recv.
  crvtest::BufferManager buffers_;
};

std::string ClientIni() {
  std::string lib = CRVTEST_MECH_LIBRARY;
  return std::string(crvtest::kTestIni) + "[TGSS]\nPwMech=1\n[PwMech]\nTGSSMechanismName=UserPw\nTGSSProvider=Test\n" +
         "providerMechanismName=userpw\nsharedObject=" + lib + "\nsharedObjectInitialization=TestMech_Init\n";
}

class CoreServer : public crvtest::CoreTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(Start(ClientIni()), 0);
    crvtestsrv::ServerConfig config;
    ASSERT_EQ(crvtestsrv::setUserKey(config, "alice", "password", "s3cret"), "");
    ASSERT_EQ(crvtestsrv::setUserKey(config, "bob", "password", "hunter2"), "");
    ASSERT_EQ(crvtestsrv::setDatabaseKey(config, "sales", "path", ":memory:"), "");
    InProcessServer::Get().Reset(config);
    // Comes after Start so that this transport takes the place of the scripted peer the fixture
    // sets up.
    InProcessServer::Get().Install();
  }

  // AllocConnect, marked connected; its (never opened) session is the transport's key.
  uint16_t Connect() {
    uint16_t handle = 0;
    EXPECT_EQ(KTAllocConnect(&handle), 0);
    // The connection is looked up and changed under the core lock; the pointer is not used after
    // the lock is released.
    CCU_CoreLock_Enter();
    CCCNTXT_Connection* c = ConnectionOf(handle);
    c->protocolLevel = 9;
    c->connected = 1;
    CCU_CoreLock_Leave();
    return handle;
  }
  void Disconnect(uint16_t handle) {
    CCU_CoreLock_Enter();
    // Takes back the flag Connect set by hand, since there is no real session for KTDisconnect to
    // shut down.
    ConnectionOf(handle)->connected = 0;
    CCU_CoreLock_Leave();
    EXPECT_EQ(KTDisconnect(handle), 0);
  }

  // Authenticate, server attributes, entity list, Monitor and QueryEventLog on one connection;
  // failures are counted, so the threads' test can report them from the main thread.
  static SESMGR_Session* SessionOf(uint16_t handle) {
    CCU_CoreLock_Enter();
    SESMGR_Session* s = ConnectionOf(handle)->session;
    CCU_CoreLock_Leave();
    return s;
  }
  // Returns how many of its seven checks failed, 0 when all passed. A failed step doesn't end the
  // run, so one call can report several failures and still reaches the cleanup.
  static int Session(uint16_t handle, const char* user, const char* password) {
    int failures = 0;
    VORN_AttrList* offer = nullptr;
    VORN_AttrList_Create(&offer);
    VOADMCLT_Admin* admin = nullptr;
    VOADMCLT_Admin_Create(&admin);
    // Filled in by hand instead of through VOADMCLT_Admin_Open, whose version check the first test
    // covers separately.
    admin->open = 1;
    admin->connection = handle;
    // The offer comes from the server: sub-verb 106 for attribute 76.
    VORN_AttrList* request = nullptr;
    VORN_AttrList_Create(&request);
    VORN_AttrList_AddInt(&request, 1, CL_ATTR_OFFERED_MECHANISM);
    if (VOADMCLT_Admin_GetServerAttrs(admin, nullptr, request, &offer) != 0) ++failures;
    // The credentials join the list the server sent, because KTAuthenticate takes the mechanism
    // offer and the user's data as one list.
    VORN_AttrList_AddString(&offer, testmech::kUserAttribute, user);
    VORN_AttrList_AddString(&offer, testmech::kPasswordAttribute, password);
    if (KTAuthenticate(handle, 0, &offer) != 0) ++failures;
    VOADM_EntityList* entities = nullptr;
    if (VOADMCLT_Admin_FindEntities(admin, nullptr, 0, crvtestsrv::kEntityDatabase, &entities, 0) != 0) ++failures;
    int32_t cursor = 0;
    if (VOADM_EntityList_GetFirst(entities, &cursor) == nullptr) ++failures;
    EventTree* tree = nullptr;
    CL_MonitorEntry monitor{1, "", -1, nullptr, &tree};
    // The raw dispatch takes pointer-sized words, so the entry travels as a cast address. The last
    // argument of the call is the number of words: 3 here, 5 for the event log.
    uintptr_t margs[] = {1, reinterpret_cast<uintptr_t>(&monitor), 0};
    if (KTDispatchRaw(33, 1, handle, 0, margs, 3) != 0) ++failures;
    EventTree_Node* node = nullptr;
    // The null test must stay first, since a failed Monitor call can leave no tree to search. The
    // path ends in the database that SetUp configures.
    if (tree == nullptr || EventTree_FindNode(tree, "root.databases.sales", &node) != EVENTTREE_OK) ++failures;
    VOADM_Event* events = nullptr;
    uint32_t eventCount = 0;
    CL_EvlogEntry evlog{1, nullptr, "", -1, &events, &eventCount, nullptr, nullptr};
    uintptr_t eargs[] = {1, reinterpret_cast<uintptr_t>(&evlog), 0, 0, 0};
    if (KTDispatchRaw(36, 1, handle, 0, eargs, 5) != 0 || eventCount != crvtestsrv::kFixedLogEvents) ++failures;
    CL_FreeEvents(events, eventCount);
    EventTree_Destroy(tree);
    VOADM_EntityList_Destroy(entities);
    VORN_AttrList_Destroy(request);
    VORN_AttrList_Destroy(offer);
    VOADMCLT_Admin_Destroy(admin);
    return failures;
  }
};

TEST_F(CoreServer, AuthenticateAndAdministrationAgainstTheServersHandlers) {
  uint16_t handle = Connect();
  EXPECT_EQ(Session(handle, "alice", "s3cret"), 0);
  // Asks the server's own state, so a client that merely reported success would not pass.
  EXPECT_TRUE(InProcessServer::Get().Authenticated(SessionOf(handle)));
  // The version check: property 2041, else sub-verb 2, answers 1536.
  VOADMCLT_Admin* admin = nullptr;
  ASSERT_EQ(VOADMCLT_Admin_Create(&admin), 0);
  EXPECT_EQ(VOADMCLT_Admin_Open(admin, handle, 1), 0);
  VOADMCLT_Admin_Destroy(admin);
  Disconnect(handle);
}

TEST_F(CoreServer, AWrongPasswordGetsTheServersDiagnostic) {
  uint16_t handle = Connect();
  VORN_AttrList* offer = nullptr;
  ASSERT_EQ(VORN_AttrList_Create(&offer), 0);
  // The mechanism is named here directly, without asking the server for its offer, so the password
  // is the only thing wrong.
  VORN_AttrList_AddString(&offer, CL_ATTR_OFFERED_MECHANISM, "UserPw");
  VORN_AttrList_AddString(&offer, testmech::kUserAttribute, "alice");
  VORN_AttrList_AddString(&offer, testmech::kPasswordAttribute, "guess");
  EXPECT_EQ(KTAuthenticate(handle, 0, &offer), 2);
  auto diags = Diagnostics(handle, CTXT_TYPE_CONNECTION);
  ASSERT_FALSE(diags.empty());
  EXPECT_NE(std::string(diags[0].text).find("[28000] authentication failed"), std::string::npos) << diags[0].text;
  // The refusal must also leave the server's session unauthenticated, not just return an error to
  // the client.
  EXPECT_FALSE(InProcessServer::Get().Authenticated(SessionOf(handle)));
  VORN_AttrList_Destroy(offer);
  Disconnect(handle);
}

TEST_F(CoreServer, TwoConnectionsOnTwoThreads) {
  uint16_t a = Connect(), b = Connect();
  // Starting at -1 makes the test fail if a thread's body never ran. Each thread writes only its
  // own counter and the main thread reads both after the joins, so no lock is needed.
  int failuresA = -1, failuresB = -1;
  std::thread ta([&] {
    failuresA = 0;
    // All five rounds use the same connection, so authenticating again on an authenticated session
    // has to work too.
    for (int i = 0; i < 5; ++i) failuresA += Session(a, "alice", "s3cret");
  });
  std::thread tb([&] {
    failuresB = 0;
    for (int i = 0; i < 5; ++i) failuresB += Session(b, "bob", "hunter2");
  });
  ta.join();
  tb.join();
  EXPECT_EQ(failuresA, 0);
  EXPECT_EQ(failuresB, 0);
  Disconnect(a);
  Disconnect(b);
}

}  // namespace
