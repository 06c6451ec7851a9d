// The dispatcher and the stubs: calls before start-up, trace lines, refused verbs and call
// modes, "not built" verbs that never succeed, null outputs, and several connections used from
// several threads at once (the core lock released around each network wait).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core_fixture.h"

namespace {

using crvtest::CoreTest;

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

TEST(Dispatcher, StubsBeforeStartUpAnswerTwoAndWriteNothing) {
  uint16_t handle = 0xBEEF;
  EXPECT_EQ(KTAllocConnect(&handle), 2);
  EXPECT_EQ(handle, 0xBEEF);
  int32_t rows = 77;
  EXPECT_EQ(KTFetch(1, 1, &rows), 2);
  EXPECT_EQ(rows, 77);
  int32_t count = 5;
  EXPECT_EQ(KTGetDiagnostic(1, 1, 1, nullptr, &count), 2);
  EXPECT_EQ(count, 5);
  EXPECT_EQ(KTDisconnect(1), 2);
  EXPECT_EQ(KTLogMessage("A", "B"), 0);
  EXPECT_EQ(KTExit(), 0);
}

class DispatchTest : public CoreTest {};

TEST_F(DispatchTest, AfterExitStubsAnswerTwoAgain) {
  ASSERT_EQ(Start(), 0);
  uint16_t h = 0;
  ASSERT_EQ(KTAllocConnect(&h), 0);
  KTExit();
  uint16_t again = 0xBEEF;
  EXPECT_EQ(KTAllocConnect(&again), 2);
  EXPECT_EQ(again, 0xBEEF);
  EXPECT_EQ(KTDisconnect(h), 2);
}

TEST_F(DispatchTest, EveryCallWritesOneEnterAndOneLeaveLine) {
  ASSERT_EQ(Start("[Logging]\nLogging=4\n[LDAP]\nSharedObject=libldap-2.5.so.0\n"), 0);
  uint16_t h = 0;
  ASSERT_EQ(KTAllocConnect(&h), 0);
  EXPECT_EQ(KTDisconnect(999), 4);
  std::string log = LogText();
  EXPECT_EQ(Count(log, "CORE: >> Enter:504 AllocConnect\n"), 1u) << log;
  EXPECT_EQ(Count(log, "CORE: << Leave:504 AllocConnect\n"), 1u);
  EXPECT_EQ(Count(log, "CORE: >> Enter:509 Disconnect\n"), 1u);
  EXPECT_EQ(Count(log, "CORE: << Leave:509 Disconnect\n"), 1u);
  EXPECT_EQ(Count(log, "\n"), 4u);
  uintptr_t none[1] = {0};
  KTDispatchRaw(700, 1, h, 0, none, 0);
  EXPECT_NE(LogText().find("CORE: >> Enter:700 ?\n"), std::string::npos);
}

TEST_F(DispatchTest, RefusedVerbsAndCallModes) {
  ASSERT_EQ(Start(), 0);
  uint16_t h = 0;
  ASSERT_EQ(KTAllocConnect(&h), 0);
  struct {
    uint32_t verb, mode;
    int32_t result, diagnostic;
  } cases[] = {{38, 1, 2, 103}, {2, 1, 2, 103}, {502, 1, 2, 103}, {49, 1, 2, 103}, {12345, 1, 2, 103},
               {504, 2, 2, 101}, {5, 0, 2, 101}};
  for (auto& k : cases) {
    SCOPED_TRACE(k.verb);
    EXPECT_EQ(KTDispatchRaw(k.verb, k.mode, h, 0, nullptr, 0), k.result);
    auto records = Diagnostics(h, 1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(LocalNumber(records[0]), k.diagnostic);
    EXPECT_EQ(records[0].verb, k.verb);
  }
  // On an unknown handle the validation answers first, without a diagnostic.
  EXPECT_EQ(KTDispatchRaw(38, 1, 999, 0, nullptr, 0), 4);
}

// Verbs whose bodies are built later answer an error on a valid handle, never success.
TEST_F(DispatchTest, VerbsNotBuiltYetNeverSucceed) {
  ASSERT_EQ(Start(), 0);
  uint16_t c = 0;
  ASSERT_EQ(KTAllocConnect(&c), 0);
  CTXT_Entry* entry = nullptr;
  ASSERT_EQ(CTXT_Handle_Find(c, &entry), 0);
  CCCNTXT_Logon* logon = nullptr;
  CCCNTXT_Cursor* cursor = nullptr;
  ASSERT_EQ(CCCNTXT_Logon_Create(entry, "", &logon), 0);
  ASSERT_EQ(CCCNTXT_Cursor_Create(logon->header.entry, "", &cursor), 0);
  uint16_t l = logon->header.entry->handle, k = cursor->header.entry->handle;
  struct {
    const char* name;
    int32_t result;
  } calls[] = {
      {"DoConnect", KTDoConnect(c)},
      {"Fetch", KTFetch(k, 1, nullptr)},
      {"PartialFetch", KTPartialFetch(k, 1, 4, 0, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr)},
      {"DefineDescribe", KTDefineDescribe(l, 1, 0, nullptr, 0)},
      {"GetDescribe", KTGetDescribe(k, 2, 0, nullptr, nullptr)},
      {"XAOpen", KTXAOpen(l, "", 0, 0, nullptr)},
      {"XAClose", KTXAClose(l, "", 0, 0, nullptr)},
      {"XAStart", KTXAStart(l, nullptr, 0, 0, nullptr)},
      {"XAPrepare", KTXAPrepare(l, nullptr, 0, 0, nullptr)},
      {"XACommit", KTXACommit(l, nullptr, 0, 0, nullptr)},
      {"XARollback", KTXARollback(l, nullptr, 0, 0, nullptr)},
      {"XAEnd", KTXAEnd(l, nullptr, 0, 0, nullptr)},
      {"XAForget", KTXAForget(l, nullptr, 0, 0, nullptr)},
      {"XARecover", KTXARecover(l, nullptr, 0, 0, 0, nullptr)},
      {"Admin", KTAdmin(c, 0, nullptr, nullptr)},
      {"Authenticate", KTAuthenticate(c, 0, nullptr)},
  };
  for (auto& call : calls) EXPECT_EQ(call.result, 2) << call.name;
  // Each one left its own diagnostic on the handle it names: the last on the cursor is
  // GetDescribe's, which is built and finds no parameter layout on the logon.
  EXPECT_EQ(LocalNumber(Diagnostics(k, 3).back()), 331);
  // Their handle checks are the verbs' own: a cursor is not a logon.
  EXPECT_EQ(KTCommit(k), 4);
  EXPECT_EQ(KTFetch(l, 1, nullptr), 4);
  EXPECT_EQ(KTLogon(l, nullptr, nullptr), 4);
}

TEST_F(DispatchTest, NullOutputsAreAccepted) {
  ASSERT_EQ(Start(), 0);
  EXPECT_EQ(KTAllocConnect(nullptr), 0);
  EXPECT_EQ(CTXT_CountEntries(), 1);
  EXPECT_EQ(KTGetDiagnostic(1, 1, 1, nullptr, nullptr), 0);
}

// One exchange per call: Commit on a logon through the scripted peer.
int sendNothing(LAMBIC_VerbCall*, void*, STRM_Stream*) { return CL_QUEUED; }
int rcveOk(LAMBIC_VerbCall*, void*, STRM_Stream*, int status) { return status == 0 ? CL_DONE : CL_FAILED; }
int threadCommit(LAMBIC_VerbCall* call) {
  if (CCCNTXT_CheckLogon(call) != CL_QUEUED) return CL_FAILED;
  return CCQUEUE_Append(call, call->handleContext, sendNothing, rcveOk) == 0 ? CL_QUEUED : CL_FAILED;
}

// Several connections on several threads: each allocates, exchanges, reads diagnostics and
// disconnects, while the others do the same.  Run under ThreadSanitizer too.
TEST_F(DispatchTest, SeveralConnectionsOnSeveralThreads) {
  ASSERT_EQ(Start("[Logging]\nLogging=5\n[LDAP]\nSharedObject=libldap-2.5.so.0\n"), 0);
  LAMBIC_SetHandler(5, threadCommit);
  constexpr int kThreads = 6;
  constexpr int kRounds = 25;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&failures, t] {
      for (int round = 0; round < kRounds; ++round) {
        uint16_t c = 0;
        if (KTAllocConnect(&c) != 0) {
          ++failures;
          continue;
        }
        uint16_t logonHandle = 0;
        {
          // Made the way Logon will make it, under the core lock.
          CCU_CoreLock_Enter();
          CTXT_Entry* entry = nullptr;
          CCCNTXT_Logon* logon = nullptr;
          if (CTXT_Handle_Find(c, &entry) == 0 && CCCNTXT_Logon_Create(entry, "", &logon) == 0) {
            logonHandle = logon->header.entry->handle;
            static_cast<CCCNTXT_Connection*>(entry->context)->protocolLevel = 9;
          }
          CCU_CoreLock_Leave();
        }
        if (logonHandle == 0 || KTCommit(logonHandle) != 0) ++failures;
        KTLogMessage("T", std::to_string(t).c_str());
        int32_t count = -1;
        if (KTGetDiagnostic(logonHandle, 2, 0, nullptr, &count) != 0 || count != 0) ++failures;
        if (KTDisconnect(c) != 0) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  LAMBIC_SetHandler(5, CL_NotBuilt);
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(CTXT_CountEntries(), 0);
  EXPECT_EQ(crvtest::ScriptedPeer::Get().SentCount(), size_t(kThreads * kRounds));
  std::string log = LogText();
  EXPECT_EQ(Count(log, ">> Enter:5 Commit\n"), size_t(kThreads * kRounds));
}

// A Disconnect that releases the core lock around its session disconnect leaves the closing
// mark behind: a call on the same tree meanwhile answers "busy", and afterwards "invalid".
TEST_F(DispatchTest, CallsDuringADisconnectSeeBusyNeverFreedMemory) {
  ASSERT_EQ(Start(), 0);
  for (int round = 0; round < 20; ++round) {
    uint16_t c = 0;
    ASSERT_EQ(KTAllocConnect(&c), 0);
    uint16_t logonHandle = 0;
    CCU_CoreLock_Enter();
    CTXT_Entry* entry = nullptr;
    CCCNTXT_Logon* logon = nullptr;
    ASSERT_EQ(CTXT_Handle_Find(c, &entry), 0);
    ASSERT_EQ(CCCNTXT_Logon_Create(entry, "", &logon), 0);
    logonHandle = logon->header.entry->handle;
    // As if connected: the destructor then takes the session down with the lock released.
    static_cast<CCCNTXT_Connection*>(entry->context)->connected = 1;
    CCU_CoreLock_Leave();
    std::atomic<bool> done{false};
    std::atomic<int> unexpected{0};
    std::thread other([&] {
      for (int i = 0; i < 100000 && !done.load(); ++i) {
        // A Commit that gets in first is a real exchange (the scripted peer answers it): 0.
        int32_t rc = i % 2 == 0 ? KTCommit(logonHandle) : KTDoConnect(c);
        if (rc == 4 && KTDoConnect(c) == 4) break;
        if (rc != 0 && rc != 2 && rc != 4 && rc != 5) ++unexpected;
      }
    });
    // While the other thread's Commit is on the wire the connection is busy; the Disconnect
    // goes through once it is not (bounded).
    int32_t disconnected = 5;
    for (int tries = 0; tries < 100000 && disconnected == 5; ++tries) {
      disconnected = KTDisconnect(c);
      if (disconnected == 5) std::this_thread::yield();
    }
    EXPECT_EQ(disconnected, 0);
    done.store(true);
    other.join();
    EXPECT_EQ(unexpected.load(), 0);
    EXPECT_EQ(KTCommit(logonHandle), 4);
    EXPECT_EQ(KTDoConnect(c), 4);
  }
  EXPECT_EQ(CTXT_CountEntries(), 0);
}

// A peer that holds its reply back until the core is on its way down, so KTExit runs while a
// call waits on the network with the core lock released.
std::atomic<bool> replyWaiting{false};
int heldHeaderRoom(SESMGR_Session*, uint32_t* room, ERRLIB_ErrorStack*) {
  *room = 211;
  return 0;
}
int heldSend(SESMGR_Session*, BUFMGR_Buf* buffer, uint32_t, ERRLIB_ErrorStack*, ERRLIB_ErrorStack*) {
  BUFMGR_Buf_Free(buffer, nullptr);
  return 0;
}
int heldRecv(SESMGR_Session*, BUFMGR_Buf** buffer, ERRLIB_ErrorStack*, ERRLIB_ErrorStack*) {
  replyWaiting.store(true);
  for (int i = 0; i < 10000 && LAMBIC_GetState() == LAMBIC_STATE_UP; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  crvtest::Bytes reply = crvtest::ChainReply(9, 0, 0, {{5, {}}});
  if (BUFMGR_Buf_Alloc(CCU_State().buffers, buffer, uint32_t(reply.size()), nullptr) != 0) return 1;
  (*buffer)->payloadOffset = 0;
  (*buffer)->payloadLength = uint32_t(reply.size());
  std::memcpy((*buffer)->data, reply.data(), reply.size());
  return 0;
}

// KTExit while a call on another thread waits for its reply: the shut-down waits for the call
// to finish instead of freeing the connection, queue and buffers under it.
TEST_F(DispatchTest, ExitWaitsForACallThatIsWaitingOnTheNetwork) {
  ASSERT_EQ(Start(), 0);
  static const CCQUEUE_Transport held = {heldHeaderRoom, heldSend, heldRecv};
  CCQUEUE_SetTransport(&held);
  LAMBIC_SetHandler(5, threadCommit);
  uint16_t c = 0;
  ASSERT_EQ(KTAllocConnect(&c), 0);
  uint16_t logonHandle = 0;
  {
    CCU_CoreLock_Enter();
    CTXT_Entry* entry = nullptr;
    CCCNTXT_Logon* logon = nullptr;
    if (CTXT_Handle_Find(c, &entry) == 0 && CCCNTXT_Logon_Create(entry, "", &logon) == 0) {
      logonHandle = logon->header.entry->handle;
      static_cast<CCCNTXT_Connection*>(entry->context)->protocolLevel = 9;
    }
    CCU_CoreLock_Leave();
  }
  ASSERT_NE(logonHandle, 0);
  replyWaiting.store(false);
  std::atomic<int32_t> committed{-1};
  std::thread call([&] { committed.store(KTCommit(logonHandle)); });
  for (int i = 0; i < 10000 && !replyWaiting.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(replyWaiting.load());
  EXPECT_EQ(KTExit(), 0);
  call.join();
  LAMBIC_SetHandler(5, CL_NotBuilt);
  EXPECT_EQ(committed.load(), 0);
  EXPECT_EQ(LAMBIC_GetState(), 0u);
  EXPECT_EQ(CTXT_IsReady(), 0);
  uint16_t again = 0;
  EXPECT_EQ(KTAllocConnect(&again), 2);
}

// Start-up from several threads at once brings the core up once; shut-down from several
// threads at once takes it down once.
TEST_F(DispatchTest, ConcurrentStartUpsAndExitsRunOneAtATime) {
  std::string ini = dir_.write("crvdrv22.ini", crvtest::kTestIni);
  std::string install = dir_.path();
  LAMBIC_InitBlock block{CRV_MESSAGE_LIBRARY, install.c_str(), ini.c_str()};
  for (int round = 0; round < 5; ++round) {
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&] {
        if (KTInit(&block) != 0) ++failures;
      });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    uint16_t h = 0;
    EXPECT_EQ(KTAllocConnect(&h), 0);
    threads.clear();
    for (int t = 0; t < 4; ++t) threads.emplace_back([] { KTExit(); });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(LAMBIC_GetState(), 0u);
    EXPECT_EQ(CTXT_IsReady(), 0);
  }
}

}  // namespace
