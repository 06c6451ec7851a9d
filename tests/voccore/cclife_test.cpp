// The lifecycle verbs against the scripted peer: request bytes checked item by item, replies
// scripted (failing items, server diagnostics, broken bodies), the allocation-failure walk over
// Logon, and Cancel while another thread holds the connection.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "VOCV/voattrl.h"
#include "core_fixture.h"
#include "voccore/cclife.h"
#include "voccore/ccprop.h"

namespace {

using crvtest::Bytes;
using crvtest::ChainReply;
using crvtest::CoreTest;
using crvtest::FailNth;
using crvtest::ReplyItem;
using crvtest::ScriptedPeer;
using crvtest::SentItem;

Bytes Cu(uint32_t v) {
  Bytes b;
  crvtest::PutCompact(b, v);
  return b;
}
Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Bytes Text(const std::string& s) {
  Bytes b;
  crvtest::PutText(b, s);
  return b;
}
// A verb-11 body with one record.
Bytes ServerDiag(const std::string& text, int32_t number) {
  Bytes b;
  crvtest::PutCompactSigned(b, 1);
  crvtest::PutText(b, text);
  crvtest::PutCompactSigned(b, number);
  for (int i = 0; i < 5; ++i) b.push_back(0);
  return b;
}

class LifeTest : public crvtest::ConnectedCoreTest {
 protected:
  void SetUp() override {
    ConnectedCoreTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(STR_Set(&c_->clientCodePage, "UTF-8", nullptr), 0);
    ASSERT_EQ(VORN_AttrList_Create(&attrs_), 0);
    ASSERT_NE(VORN_AttrList_AddString(&attrs_, 3000, "alice"), nullptr);
    ASSERT_NE(VORN_AttrList_AddString(&attrs_, 3001, "s3cret-pw"), nullptr);
  }
  void TearDown() override {
    VORN_AttrList_Destroy(attrs_);
    CL_SetCancelFunction(nullptr);
    ConnectedCoreTest::TearDown();
  }
  std::vector<Bytes> Sent() { return ScriptedPeer::Get().Sent(c_->session); }
  void Script(const Bytes& reply) { ScriptedPeer::Get().Script(c_->session, reply); }
  std::vector<int32_t> Numbers(uint16_t handle, uint16_t type) {
    std::vector<int32_t> out;
    for (auto& r : Diagnostics(handle, type)) out.push_back(LocalNumber(r));
    return out;
  }
  // Logs on with a reply of {server id, code page}; the logon handle.
  uint16_t LogOn(uint16_t serverId = 7) {
    Script(ChainReply(9, 0, 0, {{12, Cat(Cu(serverId), Text("UTF-8"))}}));
    uint16_t logon = 0;
    EXPECT_EQ(KTLogon(connection_, attrs_, &logon), 0);
    return logon;
  }
  template <typename T>
  static T* ContextOf(uint16_t handle) {
    CTXT_Entry* e = nullptr;
    if (CTXT_Handle_Find(handle, &e) != 0) return nullptr;
    return static_cast<T*>(e->context);
  }

  VORN_AttrList* attrs_ = nullptr;
};

TEST_F(LifeTest, LogonSendsItsListScrambledAndTakesTheServersCodePage) {
  uint16_t logon = LogOn(300);
  ASSERT_NE(logon, 0);
  auto items = SentItems();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].verb, 12u);
  // The password never travels as it stands...
  std::string body(items[0].body.begin(), items[0].body.end());
  EXPECT_EQ(body.find("s3cret-pw"), std::string::npos);
  EXPECT_EQ(body.find("alice"), std::string::npos);
  // ...and the server reads the same list back.
  BUFMGR_Buf* buffer = nullptr;
  ASSERT_EQ(BUFMGR_Buf_Alloc(CCU_State().buffers, &buffer, uint32_t(items[0].body.size() + 1), nullptr), 0);
  std::memcpy(buffer->data, items[0].body.data(), items[0].body.size());
  buffer->payloadLength = uint32_t(items[0].body.size());
  STRM_Stream* stream = nullptr;
  ASSERT_EQ(STRM_Create(&stream), 0);
  STRM_AttachReadBuffer(stream, buffer);
  VORN_AttrList* read = nullptr;
  ASSERT_EQ(VORN_AttrList_Create(&read), 0);
  VOADM_AttrList_Read(stream, &read, 1);
  EXPECT_EQ(STRM_GetError(stream), 0);
  EXPECT_EQ(STRM_GetRemaining(stream), 0u);
  ASSERT_NE(VORN_AttrList_Find(read, 3001), nullptr);
  EXPECT_STREQ(VORN_Attr_GetString(VORN_AttrList_Find(read, 3001)), "s3cret-pw");
  EXPECT_STREQ(VORN_Attr_GetString(VORN_AttrList_Find(read, 3000)), "alice");
  VORN_AttrList_Destroy(read);
  STRM_Destroy(stream);

  auto* l = ContextOf<CCCNTXT_Logon>(logon);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->serverLogonId, 300);
  EXPECT_STREQ(STR_Get(&c_->serverCodePage), "UTF-8");
  EXPECT_NE(c_->translit, nullptr);
}

TEST_F(LifeTest, CodePageOfTheLogonReplyByLevel) {
  struct Case {
    const char* name;
    uint32_t level;
    Bytes body;
    const char* expected;  // server code page afterwards
  } cases[] = {
      {"level 8 reads no code page", 8, Cu(5), "before"},
      {"level 9, empty name keeps the setting", 9, Cat(Cu(5), Text("")), "before"},
      {"level 9 takes the name", 9, Cat(Cu(5), Text("UTF-8")), "UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c_->protocolLevel = c.level;
    ASSERT_EQ(STR_Set(&c_->serverCodePage, "before", nullptr), 0);
    ASSERT_EQ(STR_Set(&c_->logonCodePage, "", nullptr), 0);
    Script(ChainReply(c.level, 0, 0, {{12, c.body}}));
    uint16_t logon = 0;
    EXPECT_EQ(KTLogon(connection_, attrs_, &logon), 0);
    EXPECT_NE(logon, 0);
    EXPECT_STREQ(STR_Get(&c_->serverCodePage), c.expected);
  }
}

// A server's code-page name longer than the core keeps is cut to 1024 bytes, never copied
// beyond its buffer; no converter exists for such a name, which is reported, and the logon stays
// for the caller to log off.
TEST_F(LifeTest, OverlongCodePageNameIsCut) {
  Script(ChainReply(9, 0, 0, {{12, Cat(Cu(5), Text(std::string(3000, 'A')))}}));
  uint16_t logon = 0;
  EXPECT_EQ(KTLogon(connection_, attrs_, &logon), 2);
  EXPECT_NE(logon, 0);
  EXPECT_EQ(STR_GetLength(&c_->logonCodePage), size_t(CL_LOGON_CODE_PAGE_SIZE - 1));
  EXPECT_FALSE(Diagnostics(connection_, 1).empty());
}

TEST_F(LifeTest, RefusedLogonLeavesNoHandleAndCarriesTheServersWords) {
  Script(ChainReply(9, 2, 2, {{11, ServerDiag("[28000] user name or password wrong", 9009)}, {12, {}}}));
  uint16_t logon = 0xBEEF;
  EXPECT_EQ(KTLogon(connection_, attrs_, &logon), 2);
  EXPECT_EQ(logon, 0);
  EXPECT_EQ(CTXT_CountEntries(), 1);
  auto records = Diagnostics(connection_, 1);
  ASSERT_FALSE(records.empty());
  EXPECT_STREQ(records[0].text, "[28000] user name or password wrong");
}

TEST_F(LifeTest, LogonChecksComeBeforeAnyTraffic) {
  uint16_t logon = 0xBEEF;
  EXPECT_EQ(KTLogon(connection_, nullptr, &logon), 2);
  EXPECT_EQ(Numbers(connection_, 1), std::vector<int32_t>{108});
  EXPECT_EQ(logon, 0);
  c_->connected = 0;
  EXPECT_EQ(KTLogon(connection_, attrs_, &logon), 2);
  EXPECT_EQ(Numbers(connection_, 1), std::vector<int32_t>{110});
  EXPECT_EQ(ScriptedPeer::Get().SentCount(), 0u);
}

TEST_F(LifeTest, ShortLogonReplyIsAnErrorWithoutAHandle) {
  Script(ChainReply(9, 0, 0, {{12, Cu(5)}}));  // level 9 but no code page
  uint16_t logon = 0xBEEF;
  EXPECT_EQ(KTLogon(connection_, attrs_, &logon), 2);
  EXPECT_EQ(logon, 0);
  EXPECT_EQ(CTXT_CountEntries(), 1);
}

// The Logon's item reads well but the chain around it breaks afterwards: the exchange failed, so
// no logon and no handle are left.
TEST_F(LifeTest, LogonInABrokenChainLeavesNoHandle) {
  const Bytes answer = Cat(Cu(5), Text("UTF-8"));
  struct Case {
    const char* name;
    Bytes reply;
  } cases[] = {
      {"bad trailer behind the Logon", ChainReply(9, 0, 0, {{12, answer, 5}})},
      {"count announces an item that is not there", ChainReply(9, 0, 0, {{12, answer}}, 2)},
      // The name is read from the bytes behind the item, which then seems to have run long.
      {"Logon item shorter than its answer", ChainReply(9, 0, 0, {{12, Cu(5)}, {11, Bytes(300, 'A')}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script(c.reply);
    uint16_t logon = 0xBEEF;
    EXPECT_EQ(KTLogon(connection_, attrs_, &logon), 2);
    EXPECT_EQ(logon, 0);
    EXPECT_EQ(CTXT_CountEntries(), 1);
    EXPECT_FALSE(Diagnostics(connection_, 1).empty());
    ScriptedPeer::Get().Reset();
  }
}

// Every allocation of a Logon fails once in turn: each run ends with a usable logon and its
// handle, or with an error, no handle and nothing left behind.
TEST_F(LifeTest, LogonSurvivesEveryAllocationFailure) {
  bool reachedEnd = false;
  int failures = 0;
  for (int n = 1; n <= 400 && !reachedEnd; ++n) {
    Script(ChainReply(9, 0, 0, {{12, Cat(Cu(uint32_t(n)), Text("UTF-8"))}}));
    uint16_t logon = 0xBEEF;
    int32_t rc = 0;
    {
      FailNth fail(n);
      rc = KTLogon(connection_, attrs_, &logon);
      reachedEnd = !FailNth::Fired();
    }
    if (!reachedEnd) ++failures;
    if (rc == 0 || rc == 1) {
      EXPECT_NE(logon, 0) << "allocation " << n;
    }
    if (logon != 0) {
      // Logged on (a code page the core could not set up afterwards is reported, and the logon
      // stays for the caller to log off).
      auto* l = ContextOf<CCCNTXT_Logon>(logon);
      ASSERT_NE(l, nullptr) << "allocation " << n;
      EXPECT_EQ(l->serverLogonId, n);
      EXPECT_EQ(CTXT_CountEntries(), 2) << "allocation " << n;
    } else {
      EXPECT_NE(rc, 0) << "allocation " << n;
      EXPECT_EQ(CTXT_CountEntries(), 1) << "allocation " << n;
    }
    // A reply scripted but never read would answer the next request.
    ScriptedPeer::Get().Reset();
    c_->connected = 0;
    ASSERT_EQ(KTDisconnect(connection_), 0);
    ASSERT_EQ(KTAllocConnect(&connection_), 0);
    c_ = ConnectionOf(connection_);
    c_->protocolLevel = 9;
    c_->connected = 1;
    ASSERT_EQ(STR_Set(&c_->clientCodePage, "UTF-8", nullptr), 0);
  }
  EXPECT_TRUE(reachedEnd);
  EXPECT_GE(failures, 3);
}

TEST_F(LifeTest, OpenInChainModeTravelsWithTheCursorsNextRequestAndCloseOfItIsLocal) {
  uint16_t logon = LogOn(7);
  size_t before = ScriptedPeer::Get().SentCount();
  uint16_t cursor = 0;
  EXPECT_EQ(KTOpen(logon, "C1", &cursor), 0);
  ASSERT_NE(cursor, 0);
  EXPECT_EQ(ScriptedPeer::Get().SentCount(), before);
  EXPECT_EQ(KTCloseCursor(cursor), 0);  // nothing for the server either
  EXPECT_EQ(KTClose(cursor), 0);
  EXPECT_EQ(ScriptedPeer::Get().SentCount(), before);
  EXPECT_EQ(KTClose(cursor), 4);
  EXPECT_EQ(CTXT_CountEntries(), 2);

  // The next request of a deferred cursor carries the Open first; its answer names the cursor.
  ASSERT_EQ(KTOpen(logon, "C2", &cursor), 0);
  int32_t value = 0;
  CL_Property p{4711, 4, CL_PROPERTY_INT, &value};
  Bytes provideAnswer;
  crvtest::Put32(provideAnswer, 1);
  crvtest::Put32(provideAnswer, 99);
  Script(ChainReply(9, 0, 0, {{16, Cu(42)}, {19, provideAnswer}}));
  EXPECT_EQ(KTProvide(cursor, 3, 2, 1, &p, 0), 0);
  auto items = SentItems();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].verb, 16u);
  EXPECT_EQ(items[0].body, Cu(7));  // the logon's server id
  EXPECT_EQ(items[1].verb, 19u);
  EXPECT_EQ(value, 99);
  auto* k = ContextOf<CCCNTXT_Cursor>(cursor);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->serverCursorId, 42);
  EXPECT_EQ(k->header.pending & CCCNTXT_PENDING_OPEN, 0u);
  // Now known to the server: Close goes out with its id.
  EXPECT_EQ(KTClose(cursor), 0);
  items = SentItems();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].verb, 3u);
  EXPECT_EQ(items[0].body, Cu(42));
}

TEST_F(LifeTest, OpenOutsideChainModeAsksTheServer) {
  uint16_t logon = LogOn(300);
  c_->chainMode = 0;
  Bytes ok;
  crvtest::Put32(ok, 9);
  crvtest::Put32(ok, 0);
  ok = Cat(ok, Cu(12));
  Script(ok);
  uint16_t cursor = 0;
  EXPECT_EQ(KTOpen(logon, "C", &cursor), 0);
  ASSERT_NE(cursor, 0);
  auto sent = Sent();
  Bytes expected{0, 0, 0, 9, 0, 0, 0, 16, 0xFF, 0, 0, 1, 0x2C};
  EXPECT_EQ(sent.back(), expected);
  EXPECT_EQ(ContextOf<CCCNTXT_Cursor>(cursor)->serverCursorId, 12);

  // Refused with a text: no cursor.
  Bytes refused;
  crvtest::Put32(refused, 9);
  crvtest::Put32(refused, 3);
  refused = Cat(refused, Text("no more cursors"));
  Script(refused);
  uint16_t second = 0xBEEF;
  EXPECT_EQ(KTOpen(logon, "D", &second), 2);
  EXPECT_EQ(second, 0);
  EXPECT_EQ(CTXT_CountEntries(), 3);
}

TEST_F(LifeTest, TransactionsAndReleasesByServerAnswer) {
  struct Case {
    const char* name;
    uint32_t verb;
    int32_t status;          // reply status
    int32_t result;          // the call's result
    bool handleGone;         // the handle is invalid afterwards
  } cases[] = {
      {"commit ok", 5, 0, 0, false},      {"commit refused", 5, 2, 2, false},
      {"rollback ok", 20, 0, 0, false},   {"rollback refused", 20, 2, 2, false},
      {"logoff ok", 13, 0, 0, true},      {"logoff refused", 13, 2, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint16_t logon = LogOn(300);
    if (c.status == 0)
      Script(ChainReply(9, 0, 0, {{c.verb, {}}}));
    else
      Script(ChainReply(9, c.status, 2, {{11, ServerDiag("[HY000] no", 1)}, {c.verb, {}}}));
    int32_t rc = c.verb == 5 ? KTCommit(logon) : c.verb == 20 ? KTRollback(logon) : KTLogoff(logon);
    EXPECT_EQ(rc, c.result);
    auto items = SentItems();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].verb, c.verb);
    EXPECT_EQ(items[0].body, (Bytes{0xFF, 0, 0, 1, 0x2C}));
    EXPECT_EQ(KTCommit(logon) == 4, c.handleGone);
    if (!c.handleGone) {
      Script(ChainReply(9, 0, 0, {{13, {}}}));
      EXPECT_EQ(KTLogoff(logon), 0);
    }
  }
}

TEST_F(LifeTest, CloseCursorFreesRowStateAndAsksTheServer) {
  uint16_t logon = LogOn(7);
  uint16_t cursor = 0;
  ASSERT_EQ(KTOpen(logon, "C", &cursor), 0);
  auto* k = ContextOf<CCCNTXT_Cursor>(cursor);
  k->header.pending = 0;
  k->serverCursorId = 3;
  k->newResult = 1;
  k->columnDescriptions.received = 1;
  k->fetchState = 2;
  Script(ChainReply(9, 0, 0, {{4, {}}}));
  EXPECT_EQ(KTCloseCursor(cursor), 0);
  auto items = SentItems();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].verb, 4u);
  EXPECT_EQ(items[0].body, Cu(3));
  EXPECT_EQ(k->columnDescriptions.received, 0);
  EXPECT_EQ(k->fetchState, 0);
}

// ---- Cancel ----

struct CancelScript {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool release = false;
  int calls = 0;
  int result = 0;
  int32_t seconds = 0;
  SESMGR_Session* session = nullptr;
};
CancelScript* cancelScript = nullptr;

int ScriptedCancel(SESMGR_Session* session, int32_t seconds, ERRLIB_ErrorStack*, ERRLIB_ErrorStack* diagnostics) {
  std::unique_lock<std::mutex> lock(cancelScript->mutex);
  cancelScript->calls += 1;
  cancelScript->session = session;
  cancelScript->seconds = seconds;
  cancelScript->entered = true;
  cancelScript->changed.notify_all();
  // Bounded: a test that never releases does not hang.
  cancelScript->changed.wait_for(lock, std::chrono::seconds(20), [] { return cancelScript->release; });
  if (cancelScript->result != 0)
    ERRLIB_PUSH(diagnostics, 251, ERRLIB_ORIGIN_SESMGR, nullptr, nullptr, "Cancel", nullptr);
  return cancelScript->result;
}

class CancelTest : public LifeTest {
 protected:
  void SetUp() override {
    LifeTest::SetUp();
    script_.release = true;
    cancelScript = &script_;
    CL_SetCancelFunction(ScriptedCancel);
    // A session of its own: the scripted cancel is all that looks at it.
    realSession_ = c_->session;
    c_->session = reinterpret_cast<SESMGR_Session*>(&script_);
  }
  void TearDown() override {
    if (ConnectionOf(connection_) != nullptr) c_->session = realSession_;
    LifeTest::TearDown();
    cancelScript = nullptr;
  }
  CancelScript script_;
  SESMGR_Session* realSession_ = nullptr;
};

TEST_F(CancelTest, ByConnectionStateAndSessionAnswer) {
  EXPECT_EQ(KTCancel(connection_), 0);
  EXPECT_EQ(script_.calls, 1);
  EXPECT_EQ(script_.seconds, 0x7FFFFFFF);
  EXPECT_EQ(script_.session, c_->session);

  script_.result = 1;
  EXPECT_EQ(KTCancel(connection_), 2);  // a cancel that did not go out is never reported as done
  EXPECT_FALSE(Diagnostics(connection_, 1).empty());
  EXPECT_EQ(c_->connectionFailure, 0);

  c_->connected = 0;
  EXPECT_EQ(KTCancel(connection_), 0);  // nothing to cancel
  EXPECT_EQ(script_.calls, 2);
}

// While a cancel waits with the lock released, another thread's Disconnect answers "busy" and
// other connections go on; once it returns the Disconnect goes through.  Run under
// ThreadSanitizer too.
TEST_F(CancelTest, DisconnectDuringACancelIsBusyNeverAFreedSession) {
  script_.release = false;
  uint16_t other = 0;
  ASSERT_EQ(KTAllocConnect(&other), 0);
  std::atomic<int32_t> cancelResult{-1};
  std::thread canceller([&] { cancelResult = KTCancel(connection_); });
  {
    std::unique_lock<std::mutex> lock(script_.mutex);
    ASSERT_TRUE(script_.changed.wait_for(lock, std::chrono::seconds(20), [&] { return script_.entered; }));
  }
  EXPECT_EQ(KTDisconnect(connection_), 5);
  EXPECT_EQ(KTDisconnect(other), 0);  // the core lock is free meanwhile
  {
    std::lock_guard<std::mutex> lock(script_.mutex);
    script_.release = true;
  }
  script_.changed.notify_all();
  canceller.join();
  EXPECT_EQ(cancelResult.load(), 0);
  c_->connected = 0;
  c_->session = realSession_;
  EXPECT_EQ(KTDisconnect(connection_), 0);
}

}  // namespace
