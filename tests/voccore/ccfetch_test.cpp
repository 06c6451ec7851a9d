// Fetch kinds 1, 2 and 3 and PartialFetch against the scripted peer: request bytes, the row
// limit, owned buffers growing and bound buffers holding one row, hostile replies (counts,
// lengths and pieces larger than what remains or what the buffers hold), the allocation-failure
// walk over a kind 1 fetch, and fetches on two connections at once.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cursor_fixture.h"
#include "vobb/translit.h"
#include "voccore/ccfetch.h"
#include "voccore/ccvalue.h"

namespace {

using crvtest::Be32;
using crvtest::Bytes;
using crvtest::ChainReply;
using crvtest::Ci32;
using crvtest::FailNth;
using crvtest::Join;
using crvtest::ScriptedPeer;
using crvtest::Str;

// A Fetch reply body: count, more-rows flag, the rows, no output parameters.
Bytes FetchBody(int32_t count, int32_t more, const Bytes& rows) { return Join({Be32(count), Be32(more), rows, Be32(0)}); }
// Rows of one integer column, values first .. first + n - 1.
Bytes IntRows(int32_t first, int32_t n) {
  // Each row is a compact indicator of 0 followed by the value as four big-endian bytes, so
  // IntRows(10, 2) yields two rows holding 10 and 11. A null row would carry a negative indicator
  // and no value bytes, which is why this helper cannot produce one.
  Bytes b;
  for (int32_t i = 0; i < n; ++i) b = Join({b, Ci32(0), Be32(first + i)});
  return b;
}
// A binary value: 4-byte length, then the bytes.
Bytes Bin(const std::string& s) { return Join({Be32(int32_t(s.size())), Bytes(s.begin(), s.end())}); }
// The body a Fetch request of cursor 9 must carry.
Bytes FetchRequest(int32_t wanted) {
  Bytes b{9};
  crvtest::PutCompactSigned(b, wanted);
  return b;
}

class FetchTest : public crvtest::CursorTest {
 protected:
  // The Fetch item bodies of every request sent so far.
  std::vector<Bytes> FetchRequests() {
    // Items are gathered in the order they were sent, so entry i of the result is the i-th fetch
    // round trip. Items with another verb are skipped, and a message holding several items
    // contributes each of its fetches.
    std::vector<Bytes> out;
    for (size_t i = 0; i < SentCount(); ++i)
      for (auto& item : SentItems(i))
        if (item.verb == 8) out.push_back(item.body);
    return out;
  }
  // The column buffer is untyped memory, so the value is copied out instead of being read through
  // an int pointer. Row 3 sits at byte offset 12. The row is not checked against the used size, so
  // callers must ask only for rows a fetch has stored.
  int32_t IntAt(CCCNTXT_VarDesc* d, int32_t row) {
    int32_t v = 0;
    std::memcpy(&v, static_cast<uint8_t*>(d->data.pointer) + size_t(row) * 4, 4);
    return v;
  }
};

TEST_F(FetchTest, KindOneReadsEveryBlockIntoGrowingBuffers) {
  CCCNTXT_VarDesc* d = Column(CL_WIRE_INT32, 4);
  ScriptItem(8, FetchBody(10, 1, IntRows(0, 10)));
  ScriptItem(8, FetchBody(10, 1, IntRows(10, 10)));
  ScriptItem(8, FetchBody(5, 0, IntRows(20, 5)));
  // Starting at -1 shows that the call itself wrote the row count.
  int32_t rows = -1;
  ASSERT_EQ(KTFetch(Cursor(), CL_FETCH_ALL, &rows), 0) << ::testing::PrintToString(CursorNumbers());
  EXPECT_EQ(rows, 25);
  EXPECT_EQ(cursor_->rowsFetched, 25);
  // Ten rows at a time: room for 30.
  EXPECT_EQ(d->data.capacity, 30u * 4);
  EXPECT_EQ(d->indicators.capacity, 30u);
  // The used size counts only stored rows: 25 rows of 4 bytes make 100 of the 120 allocated. The
  // last block holds five rows but still grew the buffer by ten.
  EXPECT_EQ(d->data.used, 25u * 4);
  for (int32_t i = 0; i < 25; ++i) EXPECT_EQ(IntAt(d, i), i);
  auto requests = FetchRequests();
  ASSERT_EQ(requests.size(), 3u);
  // With no row limit set, follow-up requests repeat the no-limit value and do not subtract the
  // rows already read.
  for (auto& r : requests) EXPECT_EQ(r, FetchRequest(CL_FETCH_NO_LIMIT));
}

TEST_F(FetchTest, KindOneFollowUpAsksForWhatTheLimitLeaves) {
  Column(CL_WIRE_INT32, 4);
  // The first request asks for all 12 rows. The server answers with 10, so the second asks for 12
  // - 10 = 2.
  cursor_->rowLimit = 12;
  ScriptItem(8, FetchBody(10, 1, IntRows(0, 10)));
  ScriptItem(8, FetchBody(2, 1, IntRows(10, 2)));
  int32_t rows = 0;
  ASSERT_EQ(KTFetch(Cursor(), CL_FETCH_ALL, &rows), 0);
  EXPECT_EQ(rows, 12);
  // The server still says "more", yet the limit is reached: no third request.
  auto requests = FetchRequests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0], FetchRequest(12));
  EXPECT_EQ(requests[1], FetchRequest(2));
}

TEST_F(FetchTest, KindTwoServesTheBlockOneRowACall) {
  CCCNTXT_VarDesc* d = Column(CL_WIRE_INT32, 4);
  ScriptItem(8, FetchBody(3, 1, IntRows(100, 3)));
  ScriptItem(8, FetchBody(1, 0, IntRows(200, 1)));
  // The first call fetches a block of three rows and the next two calls are served from it, so the
  // sent count stays at 1. The fourth call finds the block used up with more to come and sends the
  // second request. That reply clears the flag, so calls five and six report the end without any
  // traffic.
  struct Step {
    int32_t rows;
    int32_t value;
    size_t sent;  // requests sent after the call
  } steps[] = {{1, 100, 1}, {1, 101, 1}, {1, 102, 1}, {1, 200, 2}, {0, 0, 2}, {0, 0, 2}};
  for (const Step& s : steps) {
    int32_t rows = -1;
    ASSERT_EQ(KTFetch(Cursor(), CL_FETCH_STEP, &rows), 0);
    EXPECT_EQ(rows, s.rows);
    EXPECT_EQ(SentCount(), s.sent);
    // At the end of the result no row is delivered, so the buffer content is checked only when a
    // row was returned.
    if (s.rows == 1) {
      EXPECT_EQ(IntAt(d, 0), s.value);
      EXPECT_EQ(d->data.used, 4u);  // every call fills the buffers from their start
    }
  }
  EXPECT_EQ(cursor_->rowsFetched, 4);
}

TEST_F(FetchTest, KindThreeAsksForOneRow) {
  CCCNTXT_VarDesc* d = Column(CL_WIRE_INT32, 4);
  // The flag says more rows follow, yet this kind does not read on by itself: the next row costs
  // another call and another request.
  ScriptItem(8, FetchBody(1, 1, IntRows(42, 1)));
  // Zero rows with a cleared flag is a normal end of the result, so the second call succeeds with
  // a row count of 0.
  ScriptItem(8, FetchBody(0, 0, {}));
  int32_t rows = 0;
  ASSERT_EQ(KTFetch(Cursor(), CL_FETCH_ONE, &rows), 0);
  EXPECT_EQ(rows, 1);
  EXPECT_EQ(IntAt(d, 0), 42);
  ASSERT_EQ(KTFetch(Cursor(), CL_FETCH_ONE, &rows), 0);
  EXPECT_EQ(rows, 0);
  auto requests = FetchRequests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0], FetchRequest(1));
}

TEST_F(FetchTest, KindsThatDoNotMixWithTheCurrentState) {
  // A first kind of 0 means no fetch came before, so the unknown kind is tried on a freshly reset
  // cursor. The pair of two kind 1 fetches shows that a result read to its end cannot be read
  // again without a reset.
  struct Case {
    const char* name;
    uint16_t first;
    uint16_t second;
  } cases[] = {{"kind 1 after kind 2", 2, 1}, {"kind 3 after kind 2", 2, 3}, {"kind 2 after kind 3", 3, 2},
               {"kind 1 after kind 1", 1, 1}, {"unknown kind", 0, 9}};
  Column(CL_WIRE_INT32, 4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The kind used by one case would otherwise block the next: the third case starts with kind 3,
    // which is refused while the cursor still remembers kind 2.
    CCFETCH_ResetFetch(cursor_);
    int32_t rows = 0;
    if (c.first != 0) {
      // One row with no more to follow ends the result at once, so the refusal that comes next
      // depends on the remembered kind and not on unread rows.
      ScriptItem(8, FetchBody(1, 0, IntRows(1, 1)));
      ASSERT_EQ(KTFetch(Cursor(), c.first, &rows), 0);
    }
    // The count is taken before the refused call, so an equal count afterwards proves the kind is
    // checked before anything is sent.
    size_t sent = SentCount();
    rows = 5;
    EXPECT_EQ(KTFetch(Cursor(), c.second, &rows), 2);
    EXPECT_EQ(rows, 0);
    EXPECT_EQ(SentCount(), sent);
    EXPECT_EQ(CursorNumbers(), std::vector<int32_t>{CCFETCH_DIAG_KIND});
  }
}

TEST_F(FetchTest, OutputParametersEndTheBlock) {
  Column(CL_WIRE_INT32, 4);
  // The indicator starts at a value the reply does not contain, so reading 0 later proves that it
  // was written.
  int32_t out = 0, outLength = 0, outIndicator = 5;
  CL_VarDef p{};
  // Number 1 and kind 5 are also the pair by which the variable is looked up again further down.
  p.callerNumber = 1;
  p.kind = 5;
  p.dataType = CL_WIRE_INT32;
  p.length = 4;
  p.data = &out;
  p.lengths = &outLength;
  p.indicators = &outIndicator;
  ASSERT_EQ(CCCNTXT_DefineVar(cursor_, &p, nullptr), CTXT_OK);
  // After the single row comes a presence value of 1, then the parameter's indicator 0 and its
  // value 77. Ordinary fetch bodies in these tests end with a presence value of 0 instead.
  ScriptItem(8, Join({Be32(1), Be32(0), IntRows(3, 1), Be32(1), Ci32(0), Be32(77)}));
  int32_t rows = 0;
  ASSERT_EQ(KTFetch(Cursor(), CL_FETCH_ONE, &rows), 0) << ::testing::PrintToString(CursorNumbers());
  EXPECT_EQ(rows, 1);
  EXPECT_EQ(out, 77);
  EXPECT_EQ(outLength, 4);
  EXPECT_EQ(outIndicator, 0);
  // An output parameter without its buffers cannot take its value.
  CCCNTXT_VarDesc* d = nullptr;
  ASSERT_EQ(CCCNTXT_GetVar(cursor_, 1, 5, &d), CTXT_OK);
  // Only the lengths pointer is removed. One missing buffer out of three is enough to refuse the
  // value, and the caller's variable must then still hold 77 and not the new 78.
  d->lengths.pointer = nullptr;
  CCFETCH_ResetFetch(cursor_);
  ScriptItem(8, Join({Be32(0), Be32(0), Be32(1), Ci32(0), Be32(78)}));
  EXPECT_EQ(KTFetch(Cursor(), CL_FETCH_ONE, &rows), 2);
  EXPECT_EQ(CursorNumbers(), std::vector<int32_t>{108});
  EXPECT_EQ(out, 77);
}

TEST_F(FetchTest, NullValuesLeaveTheDataSlotAndSetTheIndicator) {
  CCCNTXT_VarDesc* d = Column(CL_WIRE_TEXT, 8);
  // The first row is null and consists of its indicator alone. The second row's indicator follows
  // directly, so a reader that expected a value after -1 would lose its place in the stream.
  ScriptItem(8, FetchBody(2, 0, Join({Ci32(-1), Ci32(0), Str("abc")})));
  int32_t rows = 0;
  ASSERT_EQ(KTFetch(Cursor(), CL_FETCH_ALL, &rows), 0);
  ASSERT_EQ(rows, 2);
  auto* indicators = static_cast<int32_t*>(d->indicators.pointer);
  auto* lengths = static_cast<int32_t*>(d->lengths.pointer);
  EXPECT_EQ(indicators[0], -1);
  EXPECT_EQ(indicators[1], 0);
  EXPECT_EQ(lengths[1], 3);
  // Slots have a fixed width of 8 bytes, so the second row's text starts at offset 8 even though
  // the null row before it stored nothing.
  EXPECT_EQ(std::memcmp(static_cast<char*>(d->data.pointer) + 8, "abc", 3), 0);
}

TEST_F(FetchTest, BoundBuffersTakeOneRowAndNeverMore) {
  int32_t data[2] = {-7, -7};  // the second element is the guard
  int32_t lengths[2] = {-7, -7};
  int32_t indicators[2] = {-7, -7};
  // Passing the three arrays makes the column use the caller's memory, which cannot grow and has
  // room for one row.
  Column(CL_WIRE_INT32, 4, data, lengths, indicators);
  // Kind 1 and a server that sends two rows: refused before a byte is stored.
  ScriptItem(8, FetchBody(2, 0, IntRows(1, 2)));
  int32_t rows = 0;
  EXPECT_EQ(KTFetch(Cursor(), CL_FETCH_ALL, &rows), 2);
  EXPECT_EQ(rows, 0);
  EXPECT_EQ(CursorNumbers(), std::vector<int32_t>{CCFETCH_DIAG_ROOM});
  EXPECT_EQ(data[0], -7);
  EXPECT_EQ(data[1], -7);
  EXPECT_EQ(indicators[1], -7);
  // Kind 2 steps through many rows one at a time in the same room.
  CCFETCH_ResetFetch(cursor_);
  // The reply holds three rows, but each step stores just the next one in element 0, which is why
  // the guard element survives the whole loop.
  ScriptItem(8, FetchBody(3, 0, IntRows(5, 3)));
  for (int32_t i = 0; i < 3; ++i) {
    ASSERT_EQ(KTFetch(Cursor(), CL_FETCH_STEP, &rows), 0);
    EXPECT_EQ(rows, 1);
    EXPECT_EQ(data[0], 5 + i);
    EXPECT_EQ(data[1], -7);
  }
  // A single row through kind 1 fits.
  CCFETCH_ResetFetch(cursor_);
  ScriptItem(8, FetchBody(1, 0, IntRows(9, 1)));
  ASSERT_EQ(KTFetch(Cursor(), CL_FETCH_ALL, &rows), 0);
  EXPECT_EQ(rows, 1);
  EXPECT_EQ(data[0], 9);
  EXPECT_EQ(lengths[0], 4);
  EXPECT_EQ(lengths[1], -7);
}

TEST_F(FetchTest, TextLongerThanItsColumnIsCutAtTheColumnsRoom) {
  char data[8];
  std::memset(data, '#', sizeof data);
  int32_t length = 0, indicator = 0;
  Column(CL_WIRE_TEXT, 4, data, &length, &indicator);
  // The wire announces ten characters for a column of four. The reported length is the 4 bytes
  // stored, not the 10 sent, and the '#' bytes from offset 4 onwards show that nothing was written
  // past the column. The surplus must still be consumed, because the rest of the reply follows it.
  ScriptItem(8, FetchBody(1, 0, Join({Ci32(0), Str("abcdefghij")})));
  int32_t rows = 0;
  ASSERT_EQ(KTFetch(Cursor(), CL_FETCH_ONE, &rows), 0);
  EXPECT_EQ(rows, 1);
  EXPECT_EQ(length, 4);
  EXPECT_EQ(std::string(data, 8), "abcd####");
}

TEST_F(FetchTest, HostileRepliesFailWithoutStoringOrLooping) {
  // Each body breaks one rule of the reply format. A count of 1000000 comes with data for two
  // rows, and the single-row kind is given two. A reply with no rows and the flag still set would
  // make a reader ask forever if it were accepted, so it has a diagnostic of its own. Where the
  // diagnostic is 0, the test asks only that some diagnostic is recorded.
  struct Case {
    const char* name;
    uint16_t kind;
    Bytes body;
    int32_t diagnostic;  // 0: any
  } cases[] = {
      {"negative count", CL_FETCH_ALL, FetchBody(-1, 0, {}), 0},
      {"more rows than asked for", CL_FETCH_ONE, FetchBody(2, 0, IntRows(1, 2)), 0},
      {"count beyond what remains", CL_FETCH_ALL, FetchBody(1000000, 0, IntRows(1, 2)), 0},
      {"no rows yet more follow", CL_FETCH_ALL, FetchBody(0, 1, {}), CCFETCH_DIAG_NO_ROWS},
      {"no rows yet more follow, stepping", CL_FETCH_STEP, FetchBody(0, 1, {}), CCFETCH_DIAG_NO_ROWS},
      {"truncated row", CL_FETCH_ALL, Join({Be32(2), Be32(0), IntRows(1, 1), Ci32(0), Bytes{0, 0}}), 0},
      {"truncated head", CL_FETCH_ALL, Bytes{0, 0, 0}, 0},
      {"missing output presence", CL_FETCH_ALL, Join({Be32(1), Be32(0), IntRows(1, 1)}), 0},
      {"value past the end, stepping", CL_FETCH_STEP, Join({Be32(1), Be32(0), Ci32(0), Bytes{0, 0}}), 0},
  };
  Column(CL_WIRE_INT32, 4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CCFETCH_ResetFetch(cursor_);
    // Dropping the buffers as well as the fetch state makes each case start from the same point,
    // without room left over from an earlier one.
    CCCNTXT_FreeRowBuffers(cursor_);
    ScriptItem(8, c.body);
    int32_t rows = 5;
    EXPECT_EQ(KTFetch(Cursor(), c.kind, &rows), 2);
    EXPECT_EQ(rows, 0);
    // Comparing fetch items with messages sent shows that a failure causes no message of another
    // sort.
    EXPECT_EQ(FetchRequests().size(), ScriptedPeer::Get().Sent(c_->session).size());
    auto numbers = CursorNumbers();
    EXPECT_FALSE(numbers.empty());
    if (c.diagnostic != 0) {
      EXPECT_EQ(numbers, std::vector<int32_t>{c.diagnostic});
    }
    // A broken block is gone: the next step reads the end, not the remains.
    if (c.kind == CL_FETCH_STEP) {
      EXPECT_EQ(cursor_->fetchStream, nullptr);
      // No reply is scripted for this call, so it has to be answered from the cursor's own state.
      EXPECT_EQ(KTFetch(Cursor(), CL_FETCH_STEP, &rows), 0);
      EXPECT_EQ(rows, 0);
    }
  }
}

TEST_F(FetchTest, AllocationFailuresDuringKindOneLeaveConsistentBuffers) {
  CCCNTXT_VarDesc* ints = Column(CL_WIRE_INT32, 4);
  CCCNTXT_VarDesc* texts = Column(CL_WIRE_TEXT, 6);
  Bytes rows1, rows2;
  // Each row has two columns, a number and a text. The first block holds 11 rows and the second 3,
  // so the walk covers both the first allocation of the buffers and their growth while they
  // already hold data.
  for (int i = 0; i < 11; ++i) rows1 = Join({rows1, Ci32(0), Be32(i), Ci32(0), Str("row" + std::to_string(i))});
  for (int i = 11; i < 14; ++i) rows2 = Join({rows2, Ci32(0), Be32(i), Ci32(0), Str("row" + std::to_string(i))});
  bool succeeded = false;
  // Round n makes the n-th allocation fail. The walk ends with the first round in which no failure
  // was triggered, since by then each allocation of the fetch has had its turn. The bound of 200
  // keeps a fetch that never gets that far from looping without end.
  for (int n = 1; n <= 200 && !succeeded; ++n) {
    SCOPED_TRACE(n);
    // A round that failed early may leave its second reply unused, and the next round would
    // otherwise receive it first.
    ScriptedPeer::Get().Reset();
    CCFETCH_ResetFetch(cursor_);
    CCCNTXT_FreeRowBuffers(cursor_);
    ScriptItem(8, FetchBody(11, 1, rows1));
    ScriptItem(8, FetchBody(3, 0, rows2));
    int32_t rows = -1;
    int32_t rc;
    {
      // The failure is armed only within this block, so the checks below can allocate normally.
      // Whether it fired is read before the guard object goes out of scope.
      FailNth fail(n);
      rc = KTFetch(Cursor(), CL_FETCH_ALL, &rows);
      succeeded = !FailNth::Fired();
    }
    for (CCCNTXT_VarDesc* d : {ints, texts}) {
      for (const CCCNTXT_VarBuffer* b : {&d->data, &d->lengths, &d->indicators}) {
        // Growing several buffers can stop halfway. Each buffer must then still describe itself
        // correctly: no more used than allocated, and a real pointer wherever a capacity is
        // claimed.
        EXPECT_LE(b->used, b->capacity);
        if (b->capacity > 0) {
          EXPECT_NE(b->pointer, nullptr);
        }
      }
    }
    if (succeeded) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(rows, 14);
      // Row 13 starts at 13 * 6 = 78. Its text arrived in the second block, so finding it there
      // shows that growth kept the slot layout.
      EXPECT_EQ(std::memcmp(static_cast<char*>(texts->data.pointer) + 13 * 6, "row13", 5), 0);
    } else if (rc != 0) {
      EXPECT_EQ(rows, 0);
    }
  }
  EXPECT_TRUE(succeeded);
}

TEST_F(FetchTest, TwoConnectionsFetchAtOnce) {
  // A second connection with its own logon and cursor, fetched on another thread.
  uint16_t other = 0;
  ASSERT_EQ(KTAllocConnect(&other), 0);
  CCCNTXT_Connection* c2 = ConnectionOf(other);
  // The connection is marked as established by hand, with no connect exchange, so its fetches go
  // straight to the replies scripted for its session.
  c2->protocolLevel = 9;
  c2->connected = 1;
  CCCNTXT_Logon* l2 = nullptr;
  CCCNTXT_Cursor* k2 = nullptr;
  ASSERT_EQ(CCCNTXT_Logon_Create(c2->header.entry, "", &l2), CTXT_OK);
  ASSERT_EQ(CCCNTXT_Cursor_Create(l2->header.entry, "", &k2), CTXT_OK);
  // Both cursors carry the same server number. Only the session tells their requests apart, so a
  // mix-up between connections would show as a wrong row count, 3 against 2.
  k2->serverCursorId = 9;
  CL_VarDef def{};
  def.kind = 1;
  def.dataType = CL_WIRE_INT32;
  def.length = 4;
  ASSERT_EQ(CCCNTXT_DefineVar(k2, &def, nullptr), CTXT_OK);
  Column(CL_WIRE_INT32, 4);
  constexpr int kRounds = 20;
  // All replies are queued before the threads start, which leaves only the resets and fetches to
  // run at the same time.
  for (int i = 0; i < kRounds; ++i) {
    ScriptedPeer::Get().Script(c_->session, ChainReply(9, 0, 0, {{8, FetchBody(3, 0, IntRows(i, 3))}}));
    ScriptedPeer::Get().Script(c2->session, ChainReply(9, 0, 0, {{8, FetchBody(2, 0, IntRows(i, 2))}}));
  }
  uint16_t cursors[2] = {Cursor(), k2->header.entry->handle};
  CCCNTXT_Cursor* contexts[2] = {cursor_, k2};
  int32_t expected[2] = {3, 2};
  // Each thread writes only its own element, and the totals are read after both joins, so the
  // counters need no lock.
  int failures[2] = {0, 0};
  auto run = [&](int which) {
    for (int i = 0; i < kRounds; ++i) {
      int32_t rows = 0;
      // The state is reset under the core lock, as an execution would.
      CCU_CoreLock_Enter();
      // Without the reset the second round would be refused, as a second kind 1 fetch on the same
      // cursor state.
      CCFETCH_ResetFetch(contexts[which]);
      CCU_CoreLock_Leave();
      if (KTFetch(cursors[which], CL_FETCH_ALL, &rows) != 0 || rows != expected[which]) failures[which] += 1;
    }
  };
  std::thread t1(run, 0), t2(run, 1);
  t1.join();
  t2.join();
  EXPECT_EQ(failures[0], 0);
  EXPECT_EQ(failures[1], 0);
  c2->connected = 0;
}

// ---- PartialFetch ----

// A transliterator whose sizes a test chooses, copying bytes as they stand.
struct SizedTranslit {
  // The handle must stay the first member, because the size callback receives a pointer to it and
  // casts that back to the whole struct.
  TRANSLIT_Handle handle;
  int32_t sizes[4];
};
void sizedSizes(TRANSLIT_Handle* h, int32_t sizes[4]) {
  std::memcpy(sizes, reinterpret_cast<SizedTranslit*>(h)->sizes, sizeof(int32_t) * 4);
}
SizedTranslit MakeSized(int32_t aSmall, int32_t aLarge, int32_t bSmall, int32_t bLarge) {
  TRANSLIT_Handle* noop = TRANSLIT_CreateNoOp(nullptr);
  // The no-op handle is copied by value to obtain a full set of operations, then the original is
  // closed and two operations are replaced. The close operation does nothing because the copy is
  // returned by value and is not a heap object.
  SizedTranslit t{*noop, {aSmall, aLarge, bSmall, bLarge}};
  TRANSLIT_Close(noop);
  t.handle.ops.getSizes = sizedSizes;
  t.handle.ops.close = [](TRANSLIT_Handle*) {};
  return t;
}

TEST(PartialFetchScale, RemainingFollowsTheCharacterSizes) {
  // Wire bytes still at the server and bytes received but not yet converted are added, then scaled
  // by the local to wire character size. With 100 + 20 = 120 wire bytes, one-byte wire and
  // two-byte local give 240, and the reverse gives 60. If a side has no single character size the
  // result is unknown, unless nothing remains, which is 0. A result too large for 32 bits is held
  // at the largest signed value.
  struct Case {
    const char* name;
    int32_t sizes[4];  // local smallest, largest, wire smallest, largest
    int32_t remaining;
    uint32_t unconverted;
    int32_t expected;
  } cases[] = {
      {"one byte both", {1, 1, 1, 1}, 100, 20, 120},
      {"two bytes both", {2, 2, 2, 2}, 100, 20, 120},
      {"one-byte wire, two-byte local", {2, 2, 1, 1}, 100, 20, 240},
      {"two-byte wire, one-byte local", {1, 1, 2, 2}, 100, 20, 60},
      {"mixed sizes while data remain", {1, 3, 2, 2}, 100, 0, CL_PARTIAL_UNKNOWN},
      {"mixed sizes at the end", {1, 3, 2, 2}, 0, 0, 0},
      {"unknown at the server", {1, 1, 1, 1}, CL_PARTIAL_UNKNOWN, 5, CL_PARTIAL_UNKNOWN},
      {"no overflow", {2, 2, 1, 1}, 0x7ffffff0, 100, 0x7fffffff},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SizedTranslit t = MakeSized(c.sizes[0], c.sizes[1], c.sizes[2], c.sizes[3]);
    EXPECT_EQ(CCFETCH_ScaleRemaining(c.remaining, c.unconverted, &t.handle), c.expected);
  }
}

class PartialFetchTest : public FetchTest {
 protected:
  int32_t Partial(uint16_t column, uint16_t type, uint32_t size, void* buffer, int32_t* returned, int32_t* remaining,
                  uint32_t continueFlag, const char* client = nullptr, const char* server = nullptr) {
    return KTPartialFetch(Cursor(), column, type, size, "", buffer, returned, remaining, continueFlag, client, server);
  }
  // The PartialFetch item bodies sent so far.
  std::vector<Bytes> PartialRequests() {
    std::vector<Bytes> out;
    for (size_t i = 0; i < SentCount(); ++i)
      for (auto& item : SentItems(i))
        if (item.verb == 18) out.push_back(item.body);
    return out;
  }
  // The last field is the number of bytes already received for this column. It is how the server
  // knows where the next piece starts, so it must be 0 for a column read from its beginning.
  static Bytes PartialRequest(int32_t column, int16_t type, int32_t wanted, int32_t received) {
    return Join({Bytes{9}, Ci32(column), Ci32(type), Ci32(wanted), Str(""), Ci32(received)});
  }
};

TEST_F(PartialFetchTest, NullValue) {
  // A null column is answered by the marker alone, with no piece behind it. The caller sees the
  // same marker in the remaining count and 0 bytes returned.
  ScriptItem(18, Ci32(CL_PARTIAL_NULL));
  char buffer[16];
  int32_t returned = 5, remaining = 5;
  ASSERT_EQ(Partial(2, CL_WIRE_BINARY, sizeof buffer, buffer, &returned, &remaining, 0), 0);
  EXPECT_EQ(returned, 0);
  EXPECT_EQ(remaining, CL_PARTIAL_NULL);
}

TEST_F(PartialFetchTest, PiecesUntilTheServerHasNoMore) {
  // Each piece fits the ten-byte buffer, so each call needs its own request. The received count in
  // those requests grows by the size of the previous piece: 0, 10, 20.
  ScriptItem(18, Join({Ci32(15), Bin("abcdefghij")}));
  ScriptItem(18, Join({Ci32(5), Bin("klmnopqrst")}));
  ScriptItem(18, Join({Ci32(0), Bin("uvwxy")}));
  struct Step {
    int32_t returned;
    int32_t remaining;
    const char* text;
  } steps[] = {{10, 15, "abcdefghij"}, {10, 5, "klmnopqrst"}, {5, 0, "uvwxy"}};
  uint32_t flag = 0;
  for (const Step& s : steps) {
    char buffer[10];
    int32_t returned = 0, remaining = 0;
    ASSERT_EQ(Partial(3, CL_WIRE_BINARY, sizeof buffer, buffer, &returned, &remaining, flag), 0);
    EXPECT_EQ(returned, s.returned);
    EXPECT_EQ(remaining, s.remaining);
    EXPECT_EQ(std::string(buffer, size_t(returned)), s.text);
    // The first call runs with the flag clear and starts the column; later calls continue it.
    flag = 1;
  }
  auto requests = PartialRequests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0], PartialRequest(3, CL_WIRE_BINARY, 10, 0));
  EXPECT_EQ(requests[1], PartialRequest(3, CL_WIRE_BINARY, 10, 10));
  EXPECT_EQ(requests[2], PartialRequest(3, CL_WIRE_BINARY, 10, 20));
  // The column ended: its state is gone.
  ASSERT_NE(cursor_->partialFetch, nullptr);
  EXPECT_EQ(cursor_->partialFetch->column, 0);
  EXPECT_EQ(cursor_->partialFetch->piece, nullptr);
}

TEST_F(PartialFetchTest, APieceLargerThanTheBufferIsServedWithoutTraffic) {
  // The server has nothing left after this piece, so the remaining count is what the held piece
  // still contains: 20 - 8 = 12, then 4, then 0. All three calls together cost one request.
  ScriptItem(18, Join({Ci32(0), Bin("0123456789abcdefghij")}));
  struct Step {
    int32_t returned;
    int32_t remaining;
  } steps[] = {{8, 12}, {8, 4}, {4, 0}};
  std::string all;
  uint32_t flag = 0;
  for (const Step& s : steps) {
    char buffer[8];
    int32_t returned = 0, remaining = 0;
    ASSERT_EQ(Partial(1, CL_WIRE_BINARY, sizeof buffer, buffer, &returned, &remaining, flag), 0);
    EXPECT_EQ(returned, s.returned);
    EXPECT_EQ(remaining, s.remaining);
    all.append(buffer, size_t(returned));
    flag = 1;
  }
  EXPECT_EQ(all, "0123456789abcdefghij");
  EXPECT_EQ(SentCount(), 1u);
}

TEST_F(PartialFetchTest, AnotherColumnOrAClearFlagStartsAgain) {
  ScriptItem(18, Join({Ci32(0), Bin("0123456789")}));
  ScriptItem(18, Join({Ci32(0), Bin("ab")}));
  char buffer[4];
  int32_t returned = 0, remaining = 0;
  ASSERT_EQ(Partial(1, CL_WIRE_BINARY, sizeof buffer, buffer, &returned, &remaining, 0), 0);
  EXPECT_EQ(remaining, 6);
  // The continue flag names column 2: column 1's rest is dropped and column 2 read from its start.
  ASSERT_EQ(Partial(2, CL_WIRE_BINARY, sizeof buffer, buffer, &returned, &remaining, 1), 0);
  EXPECT_EQ(returned, 2);
  EXPECT_EQ(remaining, 0);
  auto requests = PartialRequests();
  ASSERT_EQ(requests.size(), 2u);
  // The received count is back at 0, although four bytes of column 1 had been delivered just
  // before.
  EXPECT_EQ(requests[1], PartialRequest(2, CL_WIRE_BINARY, 4, 0));
}

TEST_F(PartialFetchTest, BytesWantedFollowTheTransliterator) {
  // A one-byte client side and a two-byte wire side: a 100-byte buffer asks for 200 bytes; a
  // buffer larger than a piece asks for what a piece holds (message size - 100).
  struct Case {
    const char* name;
    uint16_t type;
    uint32_t size;
    int32_t wanted;
  } cases[] = {{"text, ISO-8859-1 client, UTF-16BE wire", CL_WIRE_TEXT, 100, 200},
               {"binary passes through", CL_WIRE_BINARY, 100, 100},
               {"capped at the piece buffer", CL_WIRE_BINARY, 50000, 31900}};
  std::vector<char> buffer(50000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The reply uses the form that belongs to the requested type. Its remaining count of 0 ends
    // the column, so no case continues the one before.
    ScriptItem(18, Join({Ci32(0), c.type == CL_WIRE_TEXT ? Str("") : Bin("")}));
    int32_t returned = 0, remaining = 0;
    ASSERT_EQ(KTPartialFetch(Cursor(), 1, c.type, c.size, "", buffer.data(), &returned, &remaining, 0, "ISO-8859-1",
                             "UTF-16BE"),
              0)
        << ::testing::PrintToString(CursorNumbers());
    // Requests accumulate over the cases, so the last one belongs to the current case. For text
    // the wanted size is 100 * 2 / 1 = 200, counted in wire bytes and not in the caller's.
    EXPECT_EQ(PartialRequests().back(), PartialRequest(1, int16_t(c.type), c.wanted, 0));
  }
}

TEST_F(PartialFetchTest, CharacterDataIsConvertedToTheClientsCodePage) {
  // ISO-8859-1 on the wire, UTF-8 for the client: "\xe9t\xe9" becomes six bytes.
  ScriptItem(18, Join({Ci32(0), Str("\xe9t\xe9")}));
  char buffer[32];
  int32_t returned = 0, remaining = 0;
  ASSERT_EQ(KTPartialFetch(Cursor(), 1, CL_WIRE_TEXT, sizeof buffer, "", buffer, &returned, &remaining, 0, "UTF-8",
                           "ISO-8859-1"),
            0)
      << ::testing::PrintToString(CursorNumbers());
  // Each \xe9 turns into the two bytes \xc3\xa9 while the letter t stays one byte, so the returned
  // count is measured after conversion.
  EXPECT_EQ(std::string(buffer, size_t(returned)), "\xc3\xa9t\xc3\xa9");
  EXPECT_EQ(remaining, 0);
}

TEST_F(PartialFetchTest, ArgumentsAndHostilePieces) {
  char buffer[16];
  int32_t returned = 0, remaining = 0;
  // The type is refused before a piece is read, as no reply is scripted for this call or for the
  // one with a null buffer.
  EXPECT_EQ(KTPartialFetch(Cursor(), 1, 12, sizeof buffer, "", buffer, &returned, &remaining, 0, nullptr, nullptr), 2);
  EXPECT_EQ(CursorNumbers(), std::vector<int32_t>{200});
  EXPECT_EQ(KTPartialFetch(Cursor(), 1, CL_WIRE_BINARY, sizeof buffer, "", nullptr, &returned, &remaining, 0, nullptr,
                           nullptr),
            2);
  EXPECT_EQ(CursorNumbers(), std::vector<int32_t>{108});
  // The 40000-byte piece is complete in the reply and breaks only the limit of the piece buffer.
  // The next one announces 64 bytes but brings 10, so it fits the buffer and breaks only the end
  // of the message.
  struct Case {
    const char* name;
    Bytes body;
  } cases[] = {
      {"remaining below -2", Join({Ci32(-3), Bin("ab")})},
      {"piece larger than the piece buffer", Join({Ci32(0), Be32(40000), Bytes(40000, 'x')})},
      {"piece past the end", Join({Ci32(0), Be32(64), Bytes(10, 'x')})},
      {"negative piece length", Join({Ci32(0), Be32(-5)})},
      {"nothing at all", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptItem(18, c.body);
    returned = remaining = 7;
    EXPECT_EQ(KTPartialFetch(Cursor(), 1, CL_WIRE_BINARY, sizeof buffer, "", buffer, &returned, &remaining, 0, nullptr,
                             nullptr),
              2);
    EXPECT_EQ(returned, 0);
    EXPECT_FALSE(CursorNumbers().empty());
    ASSERT_NE(cursor_->partialFetch, nullptr);
    // The piece must be released after a failure, so that a later continuing call cannot serve
    // bytes from a rejected reply.
    EXPECT_EQ(cursor_->partialFetch->piece, nullptr);
  }
}

}  // namespace

TEST_F(FetchTest, AllocationFailuresWhileSteppingLeaveNoHalfReadBlock) {
  CCCNTXT_VarDesc* d = Column(CL_WIRE_INT32, 4);
  // These are the rows of both blocks in order. The index into them carries on after a failure, so
  // a row that is skipped or delivered twice is noticed.
  const int32_t values[] = {100, 101, 102, 200};
  bool succeeded = false;
  for (int n = 1; n <= 100 && !succeeded; ++n) {
    SCOPED_TRACE(n);
    ScriptedPeer::Get().Reset();
    CCFETCH_ResetFetch(cursor_);
    CCCNTXT_FreeRowBuffers(cursor_);
    ScriptItem(8, FetchBody(3, 1, IntRows(100, 3)));
    ScriptItem(8, FetchBody(1, 0, IntRows(200, 1)));
    bool failed = false;
    int got = 0;
    {
      FailNth fail(n);
      // Six calls cover the four rows and two calls past the end. The loop stops at the first
      // error, so the failed call is followed only by the checks outside the armed block.
      for (int call = 0; call < 6 && !failed; ++call) {
        int32_t rows = -1;
        int32_t rc = KTFetch(Cursor(), CL_FETCH_STEP, &rows);
        if (rc != 0) {
          EXPECT_EQ(rows, 0);
          failed = true;
        } else if (rows == 1) {
          ASSERT_LT(got, 4);
          EXPECT_EQ(IntAt(d, 0), values[got]);
          ++got;
        }
      }
      succeeded = !FailNth::Fired();
    }
    if (succeeded) {
      EXPECT_EQ(got, 4);
    }
    // Whatever failed, later calls read only whole rows of the result or see its end.
    for (int call = 0; call < 4 && failed; ++call) {
      int32_t rows = -1;
      if (KTFetch(Cursor(), CL_FETCH_STEP, &rows) != 0) break;
      if (rows == 0) break;
      ASSERT_LT(got, 4);
      EXPECT_EQ(IntAt(d, 0), values[got]);
      ++got;
    }
  }
  EXPECT_TRUE(succeeded);
}

TEST_F(PartialFetchTest, ACharacterSplitAcrossPiecesArrivesWhole) {
  // UTF-8 on the wire, ISO-8859-1 for the client; the middle piece is nothing but the first
  // byte of a two-byte character.
  ScriptItem(18, Join({Ci32(3), Str("a")}));
  ScriptItem(18, Join({Ci32(2), Str("\xc3")}));
  // The literal is written in two parts because b is a hexadecimal digit and would otherwise
  // become part of the escape before it.
  ScriptItem(18, Join({Ci32(0), Str("\xa9" "b")}));
  std::string text;
  uint32_t flag = 0;
  int32_t remaining = -9;
  // The loop runs until the remaining count is 0 and does not expect a fixed number of calls,
  // since a piece holding half a character has nothing to deliver by itself. Six is only an upper
  // bound.
  for (int call = 0; call < 6; ++call) {
    char buffer[8];
    int32_t returned = 0;
    ASSERT_EQ(KTPartialFetch(Cursor(), 1, CL_WIRE_TEXT, sizeof buffer, "", buffer, &returned, &remaining, flag,
                             "ISO-8859-1", "UTF-8"),
              0)
        << ::testing::PrintToString(CursorNumbers());
    text.append(buffer, size_t(returned));
    flag = 1;
    if (remaining == 0) break;
  }
  EXPECT_EQ(remaining, 0);
  EXPECT_EQ(text, "a\xe9" "b");
  EXPECT_EQ(PartialRequests().size(), 3u);
}

TEST_F(PartialFetchTest, AllocationFailuresLeaveNoHalfReadColumn) {
  bool succeeded = false;
  for (int n = 1; n <= 100 && !succeeded; ++n) {
    SCOPED_TRACE(n);
    ScriptedPeer::Get().Reset();
    // A column left half read by the previous round is dropped, so each round starts with the same
    // state.
    CCFETCH_ResetPartial(cursor_);
    ScriptItem(18, Join({Ci32(3), Str("\xe9t\xe9")}));
    ScriptItem(18, Join({Ci32(0), Str("abc")}));
    std::string text;
    bool failed = false;
    int32_t remaining = -9;
    {
      FailNth fail(n);
      uint32_t flag = 0;
      for (int call = 0; call < 4 && !failed; ++call) {
        char buffer[16];
        int32_t returned = -1;
        if (KTPartialFetch(Cursor(), 1, CL_WIRE_TEXT, sizeof buffer, "", buffer, &returned, &remaining, flag, "UTF-8",
                           "ISO-8859-1") != 0) {
          failed = true;
          break;
        }
        ASSERT_GE(returned, 0);
        text.append(buffer, size_t(returned));
        flag = 1;
        if (remaining == 0) break;
      }
      succeeded = !FailNth::Fired();
    }
    // Both pieces must arrive in full: the first grows from three wire bytes to five, and the
    // second adds abc unchanged.
    if (succeeded) {
      ASSERT_NE(cursor_->partialFetch, nullptr);
      EXPECT_EQ(text, "\xc3\xa9t\xc3\xa9" "abc");
      EXPECT_EQ(remaining, 0);
    }
    if (failed && cursor_->partialFetch != nullptr) {
      // A failed piece leaves nothing half-read behind.
      const CCFETCH_Partial* p = cursor_->partialFetch;
      // With no piece held, both positions must be 0, or a later call could take them for unread
      // data. With a piece held, the read position may not pass its end, nor the end its capacity.
      if (p->piece == nullptr) {
        EXPECT_EQ(p->end, 0u);
        EXPECT_EQ(p->readPosition, 0u);
      }
      EXPECT_LE(p->readPosition, p->end);
      EXPECT_LE(p->end, p->pieceCapacity);
    }
  }
  EXPECT_TRUE(succeeded);
}

TEST_F(PartialFetchTest, TwoCursorsOfOneConnectionReadTheirColumnsInTurn) {
  // Both cursors convert through the same code-page pair; a character the first has half read
  // must neither leak into the second's value nor be lost when the second's column ends.
  CCCNTXT_Cursor* other = nullptr;
  ASSERT_EQ(CCCNTXT_Cursor_Create(logon_->header.entry, "", &other), CTXT_OK);
  // A different server number lets the two cursors of this one session be told apart in their
  // requests.
  other->serverCursorId = 10;
  uint16_t otherHandle = other->header.entry->handle;
  // Replies are used in the order scripted: the first cursor's opening piece, the second cursor's
  // whole value, then the first cursor's last byte. The lone \xc3 at the end of the first piece is
  // therefore pending while the other cursor converts its text.
  ScriptItem(18, Join({Ci32(1), Str("a\xc3")}));
  ScriptItem(18, Join({Ci32(0), Str("xyz")}));
  ScriptItem(18, Join({Ci32(0), Str("\xa9")}));
  char buffer[8];
  int32_t returned = 0, remaining = 0;
  ASSERT_EQ(KTPartialFetch(Cursor(), 1, CL_WIRE_TEXT, sizeof buffer, "", buffer, &returned, &remaining, 0,
                           "ISO-8859-1", "UTF-8"),
            0);
  // What the first call delivers is kept but not checked by itself. Only the joined text counts,
  // where \xc3 and \xa9 from separate pieces must give the single byte \xe9.
  std::string first(buffer, size_t(returned));
  ASSERT_EQ(KTPartialFetch(otherHandle, 1, CL_WIRE_TEXT, sizeof buffer, "", buffer, &returned, &remaining, 0,
                           "ISO-8859-1", "UTF-8"),
            0);
  EXPECT_EQ(std::string(buffer, size_t(returned)), "xyz");
  EXPECT_EQ(remaining, 0);
  ASSERT_EQ(KTPartialFetch(Cursor(), 1, CL_WIRE_TEXT, sizeof buffer, "", buffer, &returned, &remaining, 1,
                           "ISO-8859-1", "UTF-8"),
            0);
  first.append(buffer, size_t(returned));
  EXPECT_EQ(first, "a\xe9");
  EXPECT_EQ(remaining, 0);
}
