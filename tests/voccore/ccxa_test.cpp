// The XA verbs against the scripted peer: the request bytes of every verb (the transaction id
// field by field), the return code as the reply gives it, missing arguments, ids that cannot
// travel, XaRecover's clamping to the caller's array and hostile recover replies, a server
// diagnostic, the allocation-failure walk, and two connections on two threads.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "VOCV/voattrl.h"
#include "core_fixture.h"
#include "vobb/strmlib.h"
#include "voccore/ccxa.h"

namespace {

using crvtest::Bytes;
using crvtest::ChainReply;
using crvtest::FailNth;
using crvtest::ScriptedPeer;

// The helpers from here to ServerDiag each return a fresh piece of a message, so that Cat can put
// expected bodies together in the order the fields travel.
Bytes Cu(uint32_t v) {
  Bytes b;
  crvtest::PutCompact(b, v);
  return b;
}
Bytes Ci(int32_t v) {
  Bytes b;
  crvtest::PutCompactSigned(b, v);
  return b;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes Text(const std::string& s) {
  Bytes b;
  crvtest::PutText(b, s);
  return b;
}
// The body of a diagnostic item, which a scripted reply carries under verb 11: a 1, the text, the
// number and five zero bytes.
Bytes ServerDiag(const std::string& text, int32_t number) {
  Bytes b;
  crvtest::PutCompactSigned(b, 1);
  crvtest::PutText(b, text);
  crvtest::PutCompactSigned(b, number);
  for (int i = 0; i < 5; ++i) b.push_back(0);
  return b;
}

// Both parts sit back to back in data, the second starting where the first ends: "abc" and "de"
// give "abcde" with lengths 3 and 2. Nothing is checked here, so the two strings together must fit
// into data.
STRM_Xid MakeXid(long format, const std::string& gtrid, const std::string& bqual) {
  STRM_Xid x{};
  x.formatID = format;
  x.gtrid_length = long(gtrid.size());
  x.bqual_length = long(bqual.size());
  std::memcpy(x.data, gtrid.data(), gtrid.size());
  std::memcpy(x.data + gtrid.size(), bqual.data(), bqual.size());
  return x;
}
// The wire form: 4-byte format id, one byte per length, the data.
Bytes XidWire(int32_t format, const std::string& gtrid, const std::string& bqual) {
  Bytes b;
  crvtest::Put32(b, format);
  b.push_back(uint8_t(gtrid.size()));
  b.push_back(uint8_t(bqual.size()));
  b.insert(b.end(), gtrid.begin(), gtrid.end());
  b.insert(b.end(), bqual.begin(), bqual.end());
  return b;
}
// The lengths are compared first, so the size used for the bytes holds for both ids. Bytes of data
// beyond the two parts do not count.
bool SameXid(const STRM_Xid& a, const STRM_Xid& b) {
  return a.formatID == b.formatID && a.gtrid_length == b.gtrid_length && a.bqual_length == b.bqual_length &&
         std::memcmp(a.data, b.data, size_t(a.gtrid_length + a.bqual_length)) == 0;
}

// Every test starts with a logon that the scripted server numbers 7, so the expected request
// bodies begin with Cu(7). logon_ is the local handle, a different thing.
class XaTest : public crvtest::ConnectedCoreTest {
 protected:
  void SetUp() override {
    ConnectedCoreTest::SetUp();
    // A fatal assertion in the base class only leaves the base's own SetUp. Without this check the
    // lines below would go on with a connection that may not be there.
    if (HasFatalFailure()) return;
    ASSERT_EQ(STR_Set(&c_->clientCodePage, "UTF-8", nullptr), 0);
    ASSERT_EQ(VORN_AttrList_Create(&attrs_), 0);
    ASSERT_NE(VORN_AttrList_AddString(&attrs_, 3000, "alice"), nullptr);
    logon_ = LogOn(c_, connection_, attrs_, 7);
    ASSERT_NE(logon_, 0);
  }
  void TearDown() override {
    VORN_AttrList_Destroy(attrs_);
    ConnectedCoreTest::TearDown();
  }
  // Static and given its connection, so that the two-thread test can log on a second one. The
  // reply must be queued before KTLogon reads it; it holds the server's logon id and a code page.
  static uint16_t LogOn(CCCNTXT_Connection* c, uint16_t connection, VORN_AttrList* attrs, uint16_t serverId) {
    ScriptedPeer::Get().Script(c->session, ChainReply(9, 0, 0, {{12, Cat({Cu(serverId), Text("UTF-8")})}}));
    uint16_t logon = 0;
    EXPECT_EQ(KTLogon(connection, attrs, &logon), 0);
    return logon;
  }
  void Script(const Bytes& reply) { ScriptedPeer::Get().Script(c_->session, reply); }
  size_t SentCount() { return ScriptedPeer::Get().Sent(c_->session).size(); }
  std::vector<int32_t> Numbers() {
    std::vector<int32_t> out;
    for (auto& r : Diagnostics(logon_, 2)) out.push_back(LocalNumber(r));
    return out;
  }

  VORN_AttrList* attrs_ = nullptr;
  uint16_t logon_ = 0;
};

using BranchFn = int32_t (*)(uint16_t, const STRM_Xid*, int32_t, int32_t, int32_t*);
// The six branch verbs share one signature, so one table can drive them. answer is the XA code the
// server returns and flags what the caller passes.
struct BranchCase {
  BranchFn fn;
  uint32_t verb;
  int32_t flags;
  int32_t answer;
};

TEST_F(XaTest, BranchVerbsSendTheIdFieldByFieldAndReturnTheServersCode) {
  const BranchCase cases[] = {
      {KTXAStart, 23, 0, 0},
      {KTXAEnd, 27, int32_t(CL_TMSUCCESS), 0},
      {KTXAPrepare, 24, 0, CL_XA_RDONLY},
      {KTXACommit, 25, int32_t(CL_TMONEPHASE), CL_XA_RBROLLBACK},
      {KTXARollback, 26, 0, CL_XAER_NOTA},
      {KTXAForget, 29, 0, CL_XAER_PROTO},
  };
  const STRM_Xid xid = MakeXid(1, "abc", "de");
  for (const BranchCase& c : cases) {
    SCOPED_TRACE(c.verb);
    Script(ChainReply(9, 0, 0, {{c.verb, Ci(c.answer)}}));
    // A starting value no case answers with, so that even an expected 0 must really have been
    // stored.
    int32_t rc = 12345;
    // The call's own result is 0 even when the server answers with an XA error. The return value
    // says whether the exchange worked; the XA outcome comes only through rc.
    EXPECT_EQ(c.fn(logon_, &xid, 99, c.flags, &rc), 0);
    EXPECT_EQ(rc, c.answer);
    auto items = SentItems();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].verb, c.verb);
    // Logon 7; format id 1 in four bytes, lengths 3 and 2, five data bytes; the resource-manager
    // id (99) stays home and a 0 travels in its place; then the flags.
    EXPECT_EQ(items[0].body, Cat({Cu(7), XidWire(1, "abc", "de"), Ci(0), Ci(c.flags)}));
  }
}

TEST_F(XaTest, LongFieldsTravelAsTheirWireWidths) {
  // Negative format ids and the longest parts keep their values through the 4-byte field.
  const STRM_Xid xid = MakeXid(-2, std::string(64, 'g'), std::string(64, 'b'));
  Script(ChainReply(9, 0, 0, {{23, Ci(0)}}));
  int32_t rc = -1;
  // 64 is the longest either part may be, as the refusal of 65 further down shows, so this id has
  // the full 128 data bytes. Its format id -2 must travel as FF FF FF FE.
  EXPECT_EQ(KTXAStart(logon_, &xid, 0, int32_t(CL_TMJOIN), &rc), 0);
  auto items = SentItems();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].body,
            Cat({Cu(7), XidWire(-2, std::string(64, 'g'), std::string(64, 'b')), Ci(0), Ci(int32_t(CL_TMJOIN))}));
}

TEST_F(XaTest, OpenAndCloseSendAnEmptyStringNeverTheCallersText) {
  for (uint32_t verb : {21u, 22u}) {
    SCOPED_TRACE(verb);
    Script(ChainReply(9, 0, 0, {{verb, Ci(0)}}));
    int32_t rc = 5;
    const char* secret = "user=sa;password=hunter2";
    EXPECT_EQ(verb == 21 ? KTXAOpen(logon_, secret, 3, 0, &rc) : KTXAClose(logon_, secret, 3, 0, &rc), 0);
    EXPECT_EQ(rc, 0);
    auto items = SentItems();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].verb, verb);
    // After the logon id comes a text of length 0, whatever the caller passed, so that the
    // credentials in it stay on this side. The resource-manager id 3 is replaced by 0 as well.
    EXPECT_EQ(items[0].body, Cat({Cu(7), Cu(0), Ci(0), Ci(0)}));
  }
  // An empty text is an open string all the same.
  Script(ChainReply(9, 0, 0, {{21, Ci(0)}}));
  int32_t rc = 5;
  EXPECT_EQ(KTXAOpen(logon_, "", 0, 0, &rc), 0);
  EXPECT_EQ(rc, 0);
}

TEST_F(XaTest, MissingArgumentsAreRefusedBeforeAnythingTravels) {
  // Taken here so that the logon's own request is not counted.
  const size_t before = SentCount();
  int32_t rc = 77;
  EXPECT_EQ(KTXAOpen(logon_, nullptr, 0, 0, &rc), 2);
  EXPECT_EQ(Numbers(), std::vector<int32_t>{108});
  EXPECT_EQ(KTXAClose(logon_, nullptr, 0, 0, &rc), 2);
  EXPECT_EQ(KTXAStart(logon_, nullptr, 0, 0, &rc), 2);
  EXPECT_EQ(Numbers(), std::vector<int32_t>{108});
  EXPECT_EQ(KTXARecover(logon_, nullptr, 4, 0, 0, &rc), 2);
  EXPECT_EQ(Numbers(), std::vector<int32_t>{108});
  // None of the refused calls may touch the caller's code; a 0 here would read as success in XA
  // terms.
  EXPECT_EQ(rc, 77);
  EXPECT_EQ(SentCount(), before);
  // A recover with no room needs no array.
  Script(ChainReply(9, 0, 0, {{28, Ci(0)}}));
  EXPECT_EQ(KTXARecover(logon_, nullptr, 0, 0, int32_t(CL_TMSTARTRSCAN), &rc), 0);
  EXPECT_EQ(rc, 0);
  // Not a logon handle.
  EXPECT_EQ(KTXAStart(connection_, nullptr, 0, 0, &rc), 4);
}

TEST_F(XaTest, IdsThatCannotTravelFailTheSend) {
  // Each length is tried just outside 1 to 64, and once as -3 with a positive second one. The
  // format ids lie just outside four signed bytes; cut down without a check, 0x100000000 would
  // travel as 0.
  struct Bad {
    long format;
    long gtrid;
    long bqual;
  } bad[] = {{1, 0, 1}, {1, 1, 0}, {1, 65, 1}, {1, 1, 65}, {1, -3, 2}, {0x100000000L, 1, 1}, {-0x80000001L, 1, 1}};
  const size_t before = SentCount();
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.format + b.gtrid * 1000 + b.bqual);
    // The id is built from valid one-letter parts and its lengths are overwritten afterwards, so
    // MakeXid itself never copies a wrong number of bytes.
    STRM_Xid xid = MakeXid(b.format, "a", "b");
    xid.gtrid_length = b.gtrid;
    xid.bqual_length = b.bqual;
    int32_t rc = 77;
    EXPECT_EQ(KTXAStart(logon_, &xid, 0, 0, &rc), 2);
    EXPECT_EQ(rc, 77);
    EXPECT_FALSE(Numbers().empty());
  }
  EXPECT_EQ(SentCount(), before);
  // The connection is no worse for it.
  const STRM_Xid good = MakeXid(0x7FFFFFFF, "a", "b");
  Script(ChainReply(9, 0, 0, {{23, Ci(0)}}));
  int32_t rc = 77;
  EXPECT_EQ(KTXAStart(logon_, &good, 0, 0, &rc), 0);
  EXPECT_EQ(rc, 0);
}

TEST_F(XaTest, ServerDiagnosticFailsTheCallAndLeavesTheCodeAlone) {
  // The start item behind the diagnostic is empty, as a failed verb has no code to give.
  Script(ChainReply(9, 2, 2, {{11, ServerDiag("[08003] logon 7 is not held", 9006)}, {23, {}}}));
  const STRM_Xid xid = MakeXid(1, "g", "b");
  int32_t rc = 77;
  EXPECT_EQ(KTXAStart(logon_, &xid, 0, 0, &rc), 2);
  EXPECT_EQ(rc, 77);
  auto diags = Diagnostics(logon_, 2);
  // Exactly one: the empty result must not be reported as a second, misleading stream error.
  // Compare the next test, where the same empty result comes without a diagnostic and is the
  // error.
  ASSERT_EQ(diags.size(), 1u);
  EXPECT_NE(std::string(diags[0].text).find("[08003]"), std::string::npos);
}

TEST_F(XaTest, ResultWithoutItsCodeIsAStreamError) {
  // The reply claims success but has no code. Reading it as 0 would tell the caller that the
  // branch is prepared.
  Script(ChainReply(9, 0, 0, {{24, {}}}));
  const STRM_Xid xid = MakeXid(1, "g", "b");
  int32_t rc = 77;
  EXPECT_EQ(KTXAPrepare(logon_, &xid, 0, 0, &rc), 2);
  EXPECT_EQ(rc, 77);
}

// One scripted recover: room is what the caller offers, sent what the reply holds, and rc what
// must come back, which is the smaller of n and room, or n itself when it is an error code.
struct RecoverCase {
  const char* name;
  int32_t room;
  std::vector<STRM_Xid> sent;
  int32_t n;  // the count the reply states (= sent.size() unless negative)
  int32_t rc;
};

TEST_F(XaTest, RecoverStoresNoMoreThanTheArrayHolds) {
  const std::vector<STRM_Xid> five = {MakeXid(1, "a", "1"), MakeXid(2, "bb", "2"), MakeXid(3, "ccc", "33"),
                                      MakeXid(4, std::string(64, 'd'), "4"), MakeXid(5, "e", std::string(64, 'e'))};
  const RecoverCase cases[] = {
      {"none", 4, {}, 0, 0},
      {"fewer than room", 4, {five[0], five[1]}, 2, 2},
      {"exactly room", 2, {five[0], five[1]}, 2, 2},
      {"more than room", 2, five, 5, 2},
      {"no room", 0, five, 5, 0},
      {"error code", 4, {}, CL_XAER_PROTO, CL_XAER_PROTO},
  };
  for (const RecoverCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes body = Ci(c.n);
    for (const STRM_Xid& x : c.sent) {
      // The wire form is rebuilt from the packed id: the second part begins gtrid_length bytes
      // into data.
      Bytes w = XidWire(int32_t(x.formatID), std::string(x.data, size_t(x.gtrid_length)),
                        std::string(x.data + x.gtrid_length, size_t(x.bqual_length)));
      body.insert(body.end(), w.begin(), w.end());
    }
    // A second item behind the recover shows the reply stayed in step.
    Script(ChainReply(9, 0, 0, {{28, body}}));
    // Six slots although the largest room is 4: an id stored beyond the room lands in memory the
    // test owns and shows up as a changed sentinel.
    std::vector<STRM_Xid> array(6, MakeXid(42, "sentinel", "s"));
    int32_t rc = 77;
    EXPECT_EQ(KTXARecover(logon_, array.data(), c.room, 5, int32_t(CL_TMSTARTRSCAN | CL_TMENDRSCAN), &rc), 0);
    EXPECT_EQ(rc, c.rc);
    auto items = SentItems();
    ASSERT_EQ(items.size(), 1u);
    // The caller's room travels with the request, but the reply may still hold more, so the limit
    // has to be kept on this side too.
    EXPECT_EQ(items[0].body, Cat({Cu(7), Ci(c.room), Ci(0), Ci(int32_t(CL_TMSTARTRSCAN | CL_TMENDRSCAN))}));
    // A negative code stores nothing, so all six slots must still be sentinels.
    const int32_t stored = c.rc > 0 ? c.rc : 0;
    for (int32_t i = 0; i < 6; ++i) {
      if (i < stored)
        EXPECT_TRUE(SameXid(array[size_t(i)], c.sent[size_t(i)])) << i;
      else
        EXPECT_TRUE(SameXid(array[size_t(i)], MakeXid(42, "sentinel", "s"))) << i;
    }
  }
}

TEST_F(XaTest, HostileRecoverRepliesAreRefusedBeforeTheyAreRead) {
  // A recover body that contradicts itself. In "data cut short" the lengths announce 9 + 9 = 18
  // bytes and 8 follow; in "count one more than sent" two sound ids come before the gap, so the
  // fault shows only after they have been read.
  struct Hostile {
    const char* name;
    Bytes body;
  } hostile[] = {
      {"count past the message", Cat({Ci(0x7FFFFFFF), XidWire(1, "a", "b")})},
      {"count one more than sent", Cat({Ci(3), XidWire(1, "a", "b"), XidWire(1, "a", "b")})},
      {"length 0", Cat({Ci(1), Bytes{0, 0, 0, 1, 0, 1, 'x', 'y'}})},
      {"length 65", Cat({Ci(1), Bytes{0, 0, 0, 1, 65, 1}, Bytes(66, 'z')})},
      {"data cut short", Cat({Ci(1), Bytes{0, 0, 0, 1, 9, 9, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}})},
      {"no count", {}},
  };
  for (const Hostile& h : hostile) {
    SCOPED_TRACE(h.name);
    Script(ChainReply(9, 0, 0, {{28, h.body}}));
    std::vector<STRM_Xid> array(4, MakeXid(42, "sentinel", "s"));
    int32_t rc = 77;
    // The array has room for 4, so the refusal comes from the reply itself and not from lack of
    // space.
    EXPECT_EQ(KTXARecover(logon_, array.data(), 4, 0, int32_t(CL_TMSTARTRSCAN), &rc), 2);
    EXPECT_EQ(rc, 77);
    // Nothing the server half-sent is left looking like a recovered id.
    for (const STRM_Xid& x : array) EXPECT_FALSE(x.formatID == 1 && x.gtrid_length == 1 && x.data[0] == 'a');
    EXPECT_FALSE(Numbers().empty());
  }
}

TEST_F(XaTest, EveryAllocationFailureLeavesTheLogonUsable) {
  const STRM_Xid xid = MakeXid(1, "walk", "b");
  int n = 1;
  for (; n < 200; ++n) {
    // Queued before the failure is armed, so the test's own allocations are not the ones that
    // fail.
    Script(ChainReply(9, 0, 0, {{23, Ci(0)}}));
    int32_t rc = 77;
    int32_t result;
    {
      FailNth fail(n);
      result = KTXAStart(logon_, &xid, 0, 0, &rc);
      // Asked while the injector is still alive. If it never fired, the call got by with fewer
      // than n allocations, must have succeeded, and the walk is complete.
      if (!FailNth::Fired()) {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(rc, 0);
        break;
      }
    }
    // An allocation failure may be survived, so both results are allowed, but rc must be either
    // the server's 0 or the untouched 77.
    EXPECT_TRUE(result == 0 || result == 2) << n;
    EXPECT_TRUE(rc == 0 || rc == 77) << n;
    // The connection must be released on every failing path, or the next round would find it still
    // in use.
    EXPECT_EQ(c_->busy, 0) << n;
    // Replies the failed call never read must not answer the next one.
    ScriptedPeer::Get().Reset();
  }
  // The loop has to end through its break; reaching 200 would mean that the end of the walk was
  // never seen.
  EXPECT_LT(n, 200);
  Script(ChainReply(9, 0, 0, {{24, Ci(CL_XA_OK)}}));
  int32_t rc = 77;
  EXPECT_EQ(KTXAPrepare(logon_, &xid, 0, 0, &rc), 0);
  EXPECT_EQ(rc, 0);
}

TEST_F(XaTest, TwoConnectionsOnTwoThreads) {
  uint16_t other = 0;
  ASSERT_EQ(KTAllocConnect(&other), 0);
  CCCNTXT_Connection* c2 = ConnectionOf(other);
  ASSERT_NE(c2, nullptr);
  // These fields are set by hand because no connect call is made for the second connection; only
  // its handle was allocated.
  c2->protocolLevel = 9;
  c2->connected = 1;
  ASSERT_EQ(STR_Set(&c2->clientCodePage, "UTF-8", nullptr), 0);
  const uint16_t logon2 = LogOn(c2, other, attrs_, 8);
  ASSERT_NE(logon2, 0);
  constexpr int kRounds = 50;
  // All replies are queued before the threads start. One connection answers i and the other -i, so
  // a reply that crosses over, or comes out of turn, gives the wrong code from round 1 on.
  for (int i = 0; i < kRounds; ++i) {
    Script(ChainReply(9, 0, 0, {{23, Ci(i)}}));
    ScriptedPeer::Get().Script(c2->session, ChainReply(9, 0, 0, {{23, Ci(-i)}}));
  }
  // Mismatches are counted rather than asserted in the thread. Each thread writes only its own
  // counter, and these are read after the joins, so they need no lock.
  auto worker = [](uint16_t logon, int sign, int* mismatches) {
    for (int i = 0; i < kRounds; ++i) {
      STRM_Xid xid = MakeXid(sign, "t", std::to_string(i));
      int32_t rc = 0;
      if (KTXAStart(logon, &xid, 0, 0, &rc) != 0 || rc != sign * i) ++*mismatches;
    }
  };
  int bad1 = 0, bad2 = 0;
  std::thread t1(worker, logon_, 1, &bad1);
  std::thread t2(worker, logon2, -1, &bad2);
  t1.join();
  t2.join();
  EXPECT_EQ(bad1, 0);
  EXPECT_EQ(bad2, 0);
  // Takes back the flag set by hand above, before the fixture's TearDown runs.
  c2->connected = 0;
}

}  // namespace
