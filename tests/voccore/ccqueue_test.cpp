// The request queue and chaining: framing against hand-written golden bytes, the automatic
// describe, the reply splitter against broken and hostile replies, continuation when a deferred
// item does not fit, encryption on the way out and in, and nothing sent after a failed step.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "core_fixture.h"
#include "support/error_stack.h"
#include "support/hex_fixture.h"
#include "voccore/ccdes.h"

namespace {

using crvtest::Bytes;
using crvtest::ChainReply;
using crvtest::CoreTest;
using crvtest::FailNth;
using crvtest::ReplyItem;
using crvtest::ScriptedPeer;

// One entry per call of record below, in call order. The tests read three status values: 0 when
// the item succeeded, 2 when the reply marked that item as failed, and 1 when the exchange gave no
// usable answer, as after a failed send or a failed encryption.
struct Seen {
  uint32_t verb;
  int status;
};
std::vector<Seen> seen;
// Body sizes in bytes for the deferred items 16 and 14. Tests raise them to push a chain over
// messageSize; SetUp puts both back to 0 because they outlive a single test.
uint32_t fillerOpen = 0;
uint32_t fillerExec = 0;

// The data pointer is the handle context that was given to CCQUEUE_Append. The entry's type
// decides which structure it really is, so one send half serves both logon and cursor verbs. With
// SetUp's ids it writes 7 for a logon and 3 for a cursor; 7 takes a single byte, 07.
int sendServerId(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream) {
  auto* header = static_cast<CCCNTXT_Header*>(data);
  uint16_t id = header->entry->type == CTXT_TYPE_LOGON ? reinterpret_cast<CCCNTXT_Logon*>(header)->serverLogonId
                                                        : reinterpret_cast<CCCNTXT_Cursor*>(header)->serverCursorId;
  (void)call;
  STRM_PutCompactUInt16(stream, id);
  return CL_QUEUED;
}
int sendFiller(uint32_t bytes, STRM_Stream* stream) {
  for (uint32_t i = 0; i < bytes; ++i) STRM_PutByte(stream, 0xEE);
  return CL_QUEUED;
}
int sendOpenItem(LAMBIC_VerbCall*, void*, STRM_Stream* stream) { return sendFiller(fillerOpen, stream); }
int sendExecItem(LAMBIC_VerbCall*, void*, STRM_Stream* stream) { return sendFiller(fillerExec, stream); }
// Writes the small field of the request as the whole body. For the automatic describe that is 1,
// which the Exec test checks as a one-byte body.
int sendKind(LAMBIC_VerbCall* call, void*, STRM_Stream* stream) {
  STRM_PutCompactUInt16(stream, call->request->small);
  return CL_QUEUED;
}
// Notes the verb and status before it answers, so a failed item is still counted. Any status but 0
// is turned into CL_FAILED.
int record(LAMBIC_VerbCall* call, void*, STRM_Stream*, int status) {
  seen.push_back({call->request->verb, status});
  return status == 0 ? CL_DONE : CL_FAILED;
}
// Sets the received flag on success only. The flag decides whether the next Exec carries a
// describe, so a failed describe must leave it at 0 for the descriptions to be asked for again.
int rcveDescribe(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream, int status) {
  if (status == 0) reinterpret_cast<CCCNTXT_Cursor*>(data)->columnDescriptions.received = 1;
  return record(call, data, stream, status);
}

// CL_QUEUED from the check means the handle may be used; with any other result nothing is
// appended. The item then travels with the server id as its body and reports back through record.
int handler(LAMBIC_VerbCall* call, int (*check)(LAMBIC_VerbCall*)) {
  if (check(call) != CL_QUEUED) return CL_FAILED;
  return CCQUEUE_Append(call, call->handleContext, sendServerId, record) == 0 ? CL_QUEUED : CL_FAILED;
}
int testCommit(LAMBIC_VerbCall* call) { return handler(call, CCCNTXT_CheckLogon); }
int testCursorVerb(LAMBIC_VerbCall* call) { return handler(call, CCCNTXT_CheckCursor); }

// Verbs are wired in two ways. A handler set with LAMBIC_SetHandler runs when the application
// calls that verb (5 Commit, 14 Exec, 8 Fetch), while CCCHAIN_SetItemFunctions supplies the halves
// for items the chain adds by itself (10 describe, 16 and 14 for a deferred Open and Exec). Verb
// 14 needs both.
class QueueTest : public CoreTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(Start(), 0);
    seen.clear();
    fillerOpen = fillerExec = 0;
    LAMBIC_SetHandler(5, testCommit);
    LAMBIC_SetHandler(14, testCursorVerb);
    LAMBIC_SetHandler(8, testCursorVerb);
    CCCHAIN_SetItemFunctions(10, sendKind, rcveDescribe);
    CCCHAIN_SetItemFunctions(16, sendOpenItem, record);
    CCCHAIN_SetItemFunctions(14, sendExecItem, record);
    ASSERT_EQ(KTAllocConnect(&connection_), 0);
    c_ = ConnectionOf(connection_);
    // Scripted replies must open with this same level; a reply at level 8 is refused with
    // diagnostic 107.
    c_->protocolLevel = 9;
    // Logon and cursor are built directly in the handle table, parent before child, so no logon or
    // open exchange is sent and the first message a test sees is its own.
    CTXT_Entry* entry = nullptr;
    ASSERT_EQ(CTXT_Handle_Find(connection_, &entry), 0);
    ASSERT_EQ(CCCNTXT_Logon_Create(entry, "", &logon_), 0);
    logon_->serverLogonId = 7;
    ASSERT_EQ(CCCNTXT_Cursor_Create(logon_->header.entry, "", &cursor_), 0);
    cursor_->serverCursorId = 3;
    logonHandle_ = logon_->header.entry->handle;
    cursorHandle_ = cursor_->header.entry->handle;
  }
  void TearDown() override {
    // The setters take no connection, so what SetUp installed would stay in force for later tests.
    // A verb a test installs beyond these must be removed by that test.
    for (uint32_t verb : {5u, 14u, 8u}) LAMBIC_SetHandler(verb, CL_NotBuilt);
    for (uint32_t verb : {10u, 16u, 14u}) CCCHAIN_SetItemFunctions(verb, nullptr, nullptr);
    CoreTest::TearDown();
  }
  std::vector<Bytes> Sent() { return ScriptedPeer::Get().Sent(c_->session); }
  void Script(const Bytes& reply) { ScriptedPeer::Get().Script(c_->session, reply); }
  int32_t Exec() { return KTExec(cursorHandle_, nullptr, nullptr, nullptr, nullptr, 0); }
  std::vector<int32_t> Numbers(uint16_t handle, uint16_t type) {
    std::vector<int32_t> out;
    for (auto& r : Diagnostics(handle, type)) out.push_back(LocalNumber(r));
    return out;
  }
  // Builds the body of an item 11: a compact count, then for each text the text itself and six
  // one-byte values 1 to 6. The reader takes them in the order message number, severity, source
  // kind, verb, valueB, valueA, so distinct values reveal a swapped pair: valueB must be 5 and
  // valueA 6.
  static Bytes ServerDiags(const std::vector<std::string>& texts) {
    Bytes b;
    crvtest::PutCompactSigned(b, int32_t(texts.size()));
    for (auto& t : texts) {
      crvtest::PutText(b, t);
      for (int i = 0; i < 6; ++i) b.push_back(uint8_t(i + 1));
    }
    return b;
  }

  uint16_t connection_ = 0, logonHandle_ = 0, cursorHandle_ = 0;
  CCCNTXT_Connection* c_ = nullptr;
  CCCNTXT_Logon* logon_ = nullptr;
  CCCNTXT_Cursor* cursor_ = nullptr;
};

// No reply is scripted here, and the peer still answers with success. Comparing whole messages
// catches a change in the framing that a parser written to the same rules would accept.
TEST_F(QueueTest, OneItemChainMatchesTheGoldenBytes) {
  EXPECT_EQ(KTCommit(logonHandle_), 0);
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], crvtest::LoadHexFixture("voccore/chain_commit.hex"));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].verb, 5u);
  EXPECT_EQ(seen[0].status, 0);
  EXPECT_EQ(c_->busy, 0);
  // The reply's buffer carries the next request.
  EXPECT_NE(c_->messageBuffer, nullptr);
  EXPECT_EQ(KTCommit(logonHandle_), 0);
  // A second request written into the reused buffer must not carry leftovers or a shifted start,
  // hence the byte-for-byte comparison with the first.
  EXPECT_EQ(Sent()[1], Sent()[0]);
}

// Without chaining, the message is level 9, verb 5 and the body 07, nine bytes with no item count,
// length or trailer. The reply shrinks in the same way to level and status.
TEST_F(QueueTest, WithoutChainModeTheVerbTravelsAlone) {
  c_->chainMode = 0;
  Bytes reply;
  crvtest::Put32(reply, 9);
  crvtest::Put32(reply, 0);
  Script(reply);
  EXPECT_EQ(KTCommit(logonHandle_), 0);
  EXPECT_EQ(Sent()[0], crvtest::ParseHex("00000009 00000005 07"));
}

// The second argument of ChainReply is the status of the whole reply. A 1 reaches the caller as
// return value 1 and is not treated as a failure.
TEST_F(QueueTest, StatusOneIsSuccessWithInformation) {
  Script(ChainReply(9, 1, 0, {{5, {}}}));
  EXPECT_EQ(KTCommit(logonHandle_), 1);
}

TEST_F(QueueTest, ExecGetsAnAutomaticDescribeWhoseFailureLeavesTheExecSucceeded) {
  // The third argument is the one-based position of the item that failed. Status 2 with position 2
  // therefore blames the describe: the Exec's receive half sees 0, the describe's sees 2, and the
  // call returns 0 because the caller never asked for the describe.
  Script(ChainReply(9, 2, 2, {{14, {}}, {10, {}}}));
  EXPECT_EQ(Exec(), 0);
  std::vector<crvtest::SentItem> items;
  uint32_t level = 0;
  ASSERT_TRUE(crvtest::ParseChain(Sent()[0], &level, &items));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].verb, 14u);
  EXPECT_EQ(items[1].verb, 10u);
  EXPECT_EQ(items[1].body, Bytes{1});
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].status, 0);
  EXPECT_EQ(seen[1].verb, 10u);
  EXPECT_EQ(seen[1].status, 2);
  EXPECT_EQ(cursor_->columnDescriptions.received, 0);
  // Once the descriptions are in, no describe rides along.
  cursor_->columnDescriptions.received = 1;
  EXPECT_EQ(Exec(), 0);
  items.clear();
  ASSERT_TRUE(crvtest::ParseChain(Sent()[1], &level, &items));
  EXPECT_EQ(items.size(), 1u);
}

TEST_F(QueueTest, TheRealVerbFailingIsAnError) {
  // Same reply as in the previous test except that position 1 is blamed, which is the verb the
  // application called, so the call itself returns 2.
  Script(ChainReply(9, 2, 1, {{14, {}}, {10, {}}}));
  EXPECT_EQ(Exec(), 2);
  ASSERT_GE(seen.size(), 1u);
  EXPECT_EQ(seen[0].status, 2);
}

// Items of verb 11 belong to no queued request, so they must be consumed without advancing the
// match between reply items and queue entries. They stand here before the Exec and between the
// Exec and the describe.
TEST_F(QueueTest, ServerDiagnosticsAnywhereDoNotShiftTheMatching) {
  struct {
    const char* first;
    const char* second;
    uint8_t failure;
  } cases[] = {{"[42000] syntax", "[01000] only a warning", 0},
               {"[08S01] link failure", "[01000] warning", 1},
               {"[0100] short", "[1080x] not a state", 0}};
  for (auto& k : cases) {
    SCOPED_TRACE(k.first);
    seen.clear();
    c_->connectionFailure = 0;
    // The describe of the previous round set this flag. Left at 1, the next Exec would send no
    // describe and the scripted item 10 would have no request to match.
    cursor_->columnDescriptions.received = 0;
    Script(ChainReply(9, 0, 0, {{11, ServerDiags({k.first})}, {14, {}}, {11, ServerDiags({k.second})}, {10, {}}}));
    EXPECT_EQ(Exec(), 0);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].verb, 14u);
    EXPECT_EQ(seen[1].verb, 10u);
    EXPECT_EQ(cursor_->columnDescriptions.received, 1);
    auto records = Diagnostics(cursorHandle_, 3);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_STREQ(records[0].text, k.first);
    EXPECT_EQ(records[0].messageNumber, 1);
    EXPECT_EQ(records[0].severity, 2);
    EXPECT_EQ(records[0].sourceKind, 3);
    EXPECT_EQ(records[0].verb, 4u);
    EXPECT_EQ(records[0].valueB, 5);
    EXPECT_EQ(records[0].valueA, 6);
    EXPECT_EQ(c_->connectionFailure, k.failure);
  }
}

// Reply status 3 is followed by a text instead of items. The call leaves two records numbered 53,
// the second holding the server's text shortened from 3000 to 2047 characters, and the queued
// receive half gets status 1 since no item answered it.
TEST_F(QueueTest, ErrorTextReplyGivesTwoDiagnosticsCutTo2047Characters) {
  Bytes reply;
  crvtest::Put32(reply, 9);
  crvtest::Put32(reply, 3);
  crvtest::PutText(reply, std::string(3000, 'e'));
  Script(reply);
  // A deferred Exec is marked beforehand to show that the mark is cleared even when the exchange
  // ends in an error.
  cursor_->header.pending = CCCNTXT_PENDING_EXEC;
  fillerExec = 1;
  EXPECT_EQ(Exec(), 2);
  auto records = Diagnostics(cursorHandle_, 3);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(LocalNumber(records[0]), 53);
  EXPECT_EQ(LocalNumber(records[1]), 53);
  EXPECT_EQ(std::strlen(records[1].text), 2047u);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].status, 1);
  EXPECT_EQ(cursor_->header.pending, 0u);
}

// Broken and hostile replies: each ends in an error with its diagnostic, the receive half runs
// exactly once, and nothing is read past the message.
TEST_F(QueueTest, BrokenRepliesAreRefused) {
  // The last argument replaces the item count in the header, so the reply claims 1000 items while
  // holding one.
  Bytes tooManyItems = ChainReply(9, 0, 0, {{14, {}}}, 1000);
  Bytes longItem = ChainReply(9, 0, 0, {{14, {}}});
  // Index 19 skips the 16 header bytes, the one-byte verb and the two high bytes of the length, so
  // this sets the third length byte and the item claims 9984 bytes.
  longItem[16 + 1 + 2] = 0x27;  // item length 0x00002700, far past the message
  Bytes cut = ChainReply(9, 0, 0, {{14, Bytes{1, 2, 3}}});
  // The count and the item length still promise the bytes removed here, so the splitter has to
  // notice the end of the message by itself.
  cut.resize(cut.size() - 3);
  // The largest positive 32-bit count. It must meet the same refusal as 1000, which needs a
  // comparison that does not overflow.
  Bytes negative = ChainReply(9, 0, 0, {{14, {}}}, 0x7FFFFFFF);
  // The item's frame is correct; the fault lies in the count inside its body, so the diagnostics
  // reader needs its own bounds check.
  Bytes hugeDiags = ChainReply(9, 0, 0, {{11, Bytes{0x80, 0x7F, 0xFF, 0xFF, 0xFF}}, {14, {}}});
  // Six bytes: a complete level and only half of the status that follows it.
  Bytes shortHeader = crvtest::ParseHex("00000009 0000");
  // Reads that would pass the end of the message give 31 wherever they happen. The other numbers
  // tell apart a wrong level (107), a wrong trailer (45), an empty chain (47), an item that does
  // not match the queue (46) and an unknown status (44).
  struct {
    const char* name;
    Bytes reply;
    int32_t diagnostic;
  } cases[] = {
      {"level mismatch", ChainReply(8, 0, 0, {{14, {}}, {10, {}}}), 107},
      {"bad trailer", ChainReply(9, 0, 0, {{14, {}, -51}, {10, {}}}), 45},
      {"count larger than the message", tooManyItems, 31},
      {"count far larger", negative, 31},
      {"item longer than the message", longItem, 31},
      {"cut in an item", cut, 31},
      {"empty chain", ChainReply(9, 0, 0, {}), 47},
      {"unexpected item", ChainReply(9, 0, 0, {{16, {}}, {14, {}}}), 46},
      {"unknown status", ChainReply(9, 7, 0, {{14, {}}}), 44},
      {"real verb missing", ChainReply(9, 0, 0, {{10, {}}}), 46},
      {"diagnostics count past the message", hugeDiags, 31},
      {"short header", shortHeader, 31},
  };
  for (auto& k : cases) {
    SCOPED_TRACE(k.name);
    seen.clear();
    // Keeps the request at two items, Exec and describe, in each round, so the replies are judged
    // against the same queue.
    cursor_->columnDescriptions.received = 0;
    Script(k.reply);
    EXPECT_EQ(Exec(), 2);
    auto numbers = Numbers(cursorHandle_, 3);
    ASSERT_FALSE(numbers.empty());
    // A call may leave more than one record, so the specific cause is looked for in the last.
    EXPECT_EQ(numbers.back(), k.diagnostic);
    // Counts verb 14 alone, because the describe's receive half may run as well and is not what
    // this rule is about.
    size_t execCalls = 0;
    for (auto& s : seen) execCalls += s.verb == 14 ? 1 : 0;
    EXPECT_EQ(execCalls, 1u);
  }
}

// One property waits on the connection and one on the cursor, and the cursor's Open is deferred
// too. The expected verbs 19, 16, 19, 8 place the Open between the two property items and the
// Fetch behind everything it depends on.
TEST_F(QueueTest, DeferredItemsTravelInOrderAheadOfTheRealVerb) {
  int32_t value = 1;
  ASSERT_EQ(CCCNTXT_AddPendingProperty(&c_->header, 1, 3, &value), 0);
  ASSERT_EQ(CCCNTXT_AddPendingProperty(&cursor_->header, 2, 3, &value), 0);
  CCCHAIN_SetItemFunctions(19, sendKind, nullptr);
  cursor_->header.pending |= CCCNTXT_PENDING_OPEN;
  // Stops a describe from joining the chain, which would change the item count.
  cursor_->columnDescriptions.received = 1;
  EXPECT_EQ(KTFetch(cursorHandle_, 1, nullptr), 0);
  // TearDown does not cover verb 19, so it is removed here, before the first assertion that could
  // leave the test.
  CCCHAIN_SetItemFunctions(19, nullptr, nullptr);
  std::vector<crvtest::SentItem> items;
  uint32_t level = 0;
  ASSERT_TRUE(crvtest::ParseChain(Sent()[0], &level, &items));
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].verb, 19u);
  EXPECT_EQ(items[1].verb, 16u);
  EXPECT_EQ(items[2].verb, 19u);
  EXPECT_EQ(items[3].verb, 8u);
  // Items that have travelled must leave their pending lists, or the next call would send them
  // again.
  EXPECT_EQ(c_->header.pendingPropertyCount, 0);
  EXPECT_EQ(cursor_->header.pendingPropertyCount, 0);
  EXPECT_EQ(cursor_->header.pending, 0u);
}

// A deferred Exec that does not fit must not let the Fetch behind it overtake it: the items
// written so far go, and the Exec and the Fetch follow in a second message.
TEST_F(QueueTest, ADroppedDeferredItemStartsAContinuation) {
  // Of the 60 bytes, the Open's 20-byte body fits with its framing, but the Exec's further 20
  // bytes do not. In the second message the Exec has room together with the Fetch's small body.
  c_->messageSize = 60;
  fillerOpen = 20;
  fillerExec = 20;
  cursor_->header.pending = CCCNTXT_PENDING_OPEN | CCCNTXT_PENDING_EXEC;
  cursor_->columnDescriptions.received = 1;
  EXPECT_EQ(KTFetch(cursorHandle_, 1, nullptr), 0);
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  std::vector<crvtest::SentItem> first, second;
  uint32_t level = 0;
  ASSERT_TRUE(crvtest::ParseChain(sent[0], &level, &first));
  ASSERT_TRUE(crvtest::ParseChain(sent[1], &level, &second));
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].verb, 16u);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[0].verb, 14u);
  EXPECT_EQ(second[1].verb, 8u);
  EXPECT_EQ(cursor_->header.pending, 0u);
  // Three receive halves over two replies: the Open answers from the first, the Exec and the Fetch
  // from the second, with the Fetch last as in the sending order.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2].verb, 8u);
}

// The 40-byte body exceeds the whole 30-byte message, and nothing was written ahead of it, so a
// continuation would not help. The call ends with diagnostic 109, and the receive half still runs
// once, with status 1.
TEST_F(QueueTest, AFirstItemThatCannotFitIsBufferFullAndNothingIsSent) {
  c_->messageSize = 30;
  fillerOpen = 40;
  cursor_->header.pending = CCCNTXT_PENDING_OPEN;
  EXPECT_EQ(KTFetch(cursorHandle_, 1, nullptr), 2);
  EXPECT_EQ(ScriptedPeer::Get().SentCount(), 0u);
  EXPECT_EQ(Numbers(cursorHandle_, 3).back(), 109);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].status, 1);
}

TEST_F(QueueTest, AMessageThatCannotBeEncryptedIsNotSent) {
  c_->encryptionMode = 1;  // no DES context: encryption fails
  EXPECT_EQ(KTCommit(logonHandle_), 2);
  EXPECT_EQ(ScriptedPeer::Get().SentCount(), 0u);
  EXPECT_EQ(Numbers(logonHandle_, 2).back(), 112);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].status, 1);
  // The next request still works once the cause is gone.
  c_->encryptionMode = 11;
  EXPECT_EQ(KTCommit(logonHandle_), 0);
}

// Differs from the encryption failure above in that the connection itself is marked as failed. The
// last record carries source kind 2, where records sent by the server in these tests carry 3.
TEST_F(QueueTest, ASendFailurePostsTheSessionErrorsAndMarksTheConnection) {
  ScriptedPeer::Get().FailSends(true);
  EXPECT_EQ(KTCommit(logonHandle_), 2);
  EXPECT_EQ(c_->connectionFailure, 1);
  EXPECT_FALSE(Diagnostics(logonHandle_, 2).empty());
  EXPECT_EQ(Diagnostics(logonHandle_, 2).back().sourceKind, 2);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].status, 1);
}

// The peer's side of an encrypted connection: its own pair of contexts, chained per direction.
class CipherPeer {
 public:
  // Type, key, starting vector and seed must equal those the test gives the connection, or the two
  // sides cannot read each other. Mode 2 takes triple DES, mode 3 the byte substitution with one
  // context for both directions, and mode 1 single DES. DES gets two contexts because chaining
  // makes each message depend on the one before it in the same direction.
  CipherPeer(uint32_t mode) : mode_(mode) {
    Bytes iv = crvtest::ParseHex("0011223344556677");
    const uint8_t* key = mode == 2 ? CCENC_DefaultKeys.tripleDesKey : CCENC_DefaultKeys.desKey;
    uint32_t type = mode == 2 ? DES_TYPE_TRIPLE3 : DES_TYPE_SINGLE;
    const uint8_t seed[2] = {0x12, 0x34};
    if (mode == 3) {
      ByteSwap_CreateContext(seed, nullptr, &swap_, nullptr);
    } else {
      DES_CreateContext(type, 1, 1, key, iv.data(), &in_, nullptr);
      DES_CreateContext(type, 1, 1, key, iv.data(), &out_, nullptr);
    }
  }
  ~CipherPeer() {
    DES_DestroyContext(in_);
    DES_DestroyContext(out_);
    ByteSwap_DestroyContext(swap_);
  }
  // Incoming means from the client to the peer, so it decrypts; the other direction encrypts. The
  // work is done in place in a buffer with 16 spare bytes, since padding can lengthen the data,
  // and the result is cut to the payload length the cipher call left behind.
  void Transform(Bytes& bytes, bool incoming) {
    BUFMGR_Buf* b = nullptr;
    BUFMGR_Buf_Alloc(CCU_State().buffers, &b, uint32_t(bytes.size() + 16), nullptr);
    b->payloadOffset = 0;
    b->payloadLength = uint32_t(bytes.size());
    std::memcpy(b->data, bytes.data(), bytes.size());
    // Taken before decryption, so lengths holds the sizes as they travelled, padding included.
    if (incoming) lengths.push_back(bytes.size());
    int rc = mode_ == 3 ? (incoming ? ByteSwap_DecryptData(swap_, b, b, nullptr) : ByteSwap_EncryptData(swap_, b, b, nullptr))
                        : (incoming ? DES_DecryptData(in_, b, b, nullptr) : DES_EncryptData(out_, b, b, nullptr));
    EXPECT_EQ(rc, 0);
    bytes.assign(b->data, b->data + b->payloadLength);
    BUFMGR_Buf_Free(b, nullptr);
  }
  std::vector<size_t> lengths;

 private:
  uint32_t mode_;
  DES_Context* in_ = nullptr;
  DES_Context* out_ = nullptr;
  ByteSwap_Context* swap_ = nullptr;
};

TEST_F(QueueTest, EncryptedExchangesChainAcrossMessagesInBothDirections) {
  for (uint32_t mode : {1u, 2u, 3u}) {
    SCOPED_TRACE(mode);
    CipherPeer peer(mode);
    Bytes iv = crvtest::ParseHex("0011223344556677");
    const uint8_t seed[2] = {0x12, 0x34};
    // Contexts left by the previous round are released first, and the pointers are cleared because
    // each mode creates only one kind and the other must not point at freed memory.
    DES_DestroyContext(c_->outgoingDes);
    DES_DestroyContext(c_->incomingDes);
    ByteSwap_DestroyContext(c_->substitution);
    c_->outgoingDes = c_->incomingDes = nullptr;
    c_->substitution = nullptr;
    if (mode == 3) {
      ASSERT_EQ(ByteSwap_CreateContext(seed, nullptr, &c_->substitution, nullptr), 0);
    } else {
      const uint8_t* key = mode == 2 ? CCENC_DefaultKeys.tripleDesKey : CCENC_DefaultKeys.desKey;
      uint32_t type = mode == 2 ? DES_TYPE_TRIPLE3 : DES_TYPE_SINGLE;
      // This context pairs with the peer's in_, the next one with its out_; both ends start from
      // the same vector.
      ASSERT_EQ(DES_CreateContext(type, 1, 1, key, iv.data(), &c_->outgoingDes, nullptr), 0);
      ASSERT_EQ(DES_CreateContext(type, 1, 1, key, iv.data(), &c_->incomingDes, nullptr), 0);
    }
    c_->encryptionMode = mode;
    ScriptedPeer::Get().SetTransform([&](Bytes& b, bool incoming) { peer.Transform(b, incoming); });
    seen.clear();
    EXPECT_EQ(KTCommit(logonHandle_), 0);
    // The second commit is the one that tests chaining. If one side went back to the starting
    // vector while the other carried on from the last block, this message or its reply would not
    // decrypt.
    EXPECT_EQ(KTCommit(logonHandle_), 0);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].status, 0);
    ASSERT_EQ(peer.lengths.size(), 2u);
    // The 19-byte commit leaves padded to 24 under DES, unchanged under substitution.
    EXPECT_EQ(peer.lengths[0], mode == 3 ? 19u : 24u);
    // The function holds a reference to peer, which is destroyed at the end of this round, so it
    // has to be removed first.
    ScriptedPeer::Get().SetTransform(nullptr);
    ScriptedPeer::Get().Reset();
    ScriptedPeer::Get().Install();
  }
  c_->encryptionMode = 11;
}

TEST_F(QueueTest, ACorruptEncryptedReplyIsDecryptionFailure) {
  Bytes iv(8, 0);
  ASSERT_EQ(DES_CreateContext(DES_TYPE_SINGLE, 1, 1, CCENC_DefaultKeys.desKey, iv.data(), &c_->outgoingDes, nullptr), 0);
  ASSERT_EQ(DES_CreateContext(DES_TYPE_SINGLE, 1, 1, CCENC_DefaultKeys.desKey, iv.data(), &c_->incomingDes, nullptr), 0);
  c_->encryptionMode = 1;
  // An empty reply and 13 bytes cannot be whole 8-byte DES blocks. Sixteen zero bytes are two
  // whole blocks, so the length passes and the refusal must come from what they decrypt to. All
  // three end in diagnostic 113.
  for (Bytes reply : {Bytes{}, Bytes(13, 1), Bytes(16, 0)}) {
    seen.clear();
    Script(reply);
    EXPECT_EQ(KTCommit(logonHandle_), 2);
    EXPECT_EQ(Numbers(logonHandle_, 2).back(), 113);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].status, 1);
  }
  c_->encryptionMode = 11;
}

// Every allocation of an exchange failing in turn (the queue entry, the message buffer, the
// reply's buffer, the diagnostics): the call ends as success or error, the receive half runs
// once, the connection is left idle and the next exchange works.
TEST_F(QueueTest, AnExchangeSurvivesEveryAllocationFailing) {
  bool succeeded = false;
  bool reachedEnd = false;
  // Round n lets allocation n fail. The loop stops at the first n beyond the number of allocations
  // the call makes, when nothing fired; the limit of 300 is backed by the reachedEnd check, so
  // running into it fails the test.
  for (int n = 1; n < 300 && !reachedEnd; ++n) {
    SCOPED_TRACE(n);
    seen.clear();
    cursor_->columnDescriptions.received = 0;
    int32_t rc;
    {
      // The inner scope ends the failure injection before the checks, which allocate memory
      // themselves.
      FailNth fail(n);
      rc = Exec();
      reachedEnd = !FailNth::Fired();
    }
    EXPECT_TRUE(rc == 0 || rc == 2) << rc;
    succeeded = succeeded || rc == 0;
    size_t execCalls = 0;
    for (auto& s : seen) execCalls += s.verb == 14 ? 1 : 0;
    // Zero is allowed too: when the failure comes before the request is queued, there is no
    // receive half to run.
    EXPECT_LE(execCalls, 1u);
    EXPECT_EQ(c_->busy, 0);
    EXPECT_EQ(cursor_->header.pending, 0u);
    // A diagnostic reported under memory shortage must still carry a text.
    for (auto& r : Diagnostics(cursorHandle_, 3)) EXPECT_NE(r.text[0], '\0');
  }
  EXPECT_TRUE(reachedEnd);
  EXPECT_TRUE(succeeded);
  seen.clear();
  EXPECT_EQ(Exec(), 0);
}

// Posts a diagnostic from inside the send half and then writes the item normally. The call thus
// counts as failed while its message is complete and leaves for the server.
int sendWithWarning(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream) {
  CCCNTXT_PostDiagCode(call, CCU_DIAG_ARGUMENT, call->request->verb);
  return sendServerId(call, data, stream);
}
int commitPostingOnTheWay(LAMBIC_VerbCall* call) {
  if (CCCNTXT_CheckLogon(call) != CL_QUEUED) return CL_FAILED;
  return CCQUEUE_Append(call, call->handleContext, sendWithWarning, record) == 0 ? CL_QUEUED : CL_FAILED;
}

// A call that failed while its message still went out reads that message's reply, so the next
// request of the connection gets its own answer and not the stale one.
TEST_F(QueueTest, AReplyToAMessageThatWentOutIsAlwaysRead) {
  LAMBIC_SetHandler(5, commitPostingOnTheWay);
  // The two replies differ only in status, 0 and 1, so the return value of a later call shows
  // which of them it consumed.
  Script(ChainReply(9, 0, 0, {{5, {}}}));
  Script(ChainReply(9, 1, 0, {{5, {}}}));
  EXPECT_EQ(KTCommit(logonHandle_), 2);
  EXPECT_EQ(ScriptedPeer::Get().SentCount(), 1u);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].status, 1);
  LAMBIC_SetHandler(5, testCommit);
  // The second scripted reply (status 1) answers the second request.
  EXPECT_EQ(KTCommit(logonHandle_), 1);
}

// Every allocation of a Commit failing in turn: whenever the message reached the peer, its
// receive half ran once and its reply was read, so the next request gets its own answer.
TEST_F(QueueTest, AMessageThatWentOutHasItsReplyReadWhateverAllocationFails) {
  bool reachedEnd = false;
  int wentOutCount = 0;
  for (int n = 1; n < 300 && !reachedEnd; ++n) {
    SCOPED_TRACE(n);
    // Sets the sent count back to 0, so that the test for 1 below speaks of this round alone.
    ScriptedPeer::Get().Reset();
    Script(ChainReply(9, 0, 0, {{5, {}}}));
    seen.clear();
    int32_t rc;
    {
      FailNth fail(n);
      rc = KTCommit(logonHandle_);
      reachedEnd = !FailNth::Fired();
    }
    EXPECT_TRUE(rc == 0 || rc == 2) << rc;
    bool wentOut = ScriptedPeer::Get().SentCount() == 1;
    if (wentOut) {
      ++wentOutCount;
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0].verb, 5u);
    } else {
      ScriptedPeer::Get().Reset();  // the scripted reply was never asked for
    }
    EXPECT_EQ(c_->busy, 0);
    seen.clear();
    Script(ChainReply(9, 1, 0, {{5, {}}}));
    // The follow-up reply has status 1, so a result of 0 here would mean that the earlier reply
    // was still waiting and was taken for the answer.
    EXPECT_EQ(KTCommit(logonHandle_), 1) << (wentOut ? "a stale reply answered" : "");
  }
  EXPECT_TRUE(reachedEnd);
  // The final round, in which nothing failed, sends its message anyway. More than one means that
  // at least one message went out although an allocation failed, which is the case this test
  // exists for.
  EXPECT_GT(wentOutCount, 1);
}

}  // namespace
