// The string bag, DefineDescribe and GetDescribe against the scripted peer: layouts checked
// entry by entry (a bad one leaves no layout), descriptions fetched once and served locally,
// record copies bounded by the layout, hostile describe replies, and the allocation-failure walk
// over GetDescribe.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "cursor_fixture.h"
#include "voccore/ccbag.h"
#include "voccore/ccdescr.h"
#include "voccore/ccldxlit.h"
#include "voccore/ccqueue.h"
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

// Reserve adds a terminator byte to the length asked for, which is why lastSize is 1501 after
// asking for 1500. Only the newest chunk is tried: the last request needs 5 + 1 bytes and chunk 2
// has used just 992 of 1000, yet a fourth chunk is made because the full 1501-byte one is now
// last.
TEST(StringBag, ChunksAndTextsOfTheirOwnSize) {
  STRBAG_Bag* bag = nullptr;
  ASSERT_EQ(STRBAG_Create(&bag), 0);
  ASSERT_EQ(bag->chunkCount, 1);
  char* first = nullptr;
  char* second = nullptr;
  char* third = nullptr;
  char* fourth = nullptr;
  ASSERT_EQ(STRBAG_Reserve(bag, 21, &first), 0);
  // 21 + 991 + 1 > 1000: a new chunk.
  ASSERT_EQ(STRBAG_Reserve(bag, 991, &second), 0);
  EXPECT_EQ(bag->chunkCount, 2);
  EXPECT_EQ(second, bag->chunks[1]);
  // Longer than a chunk: one of its own, and every byte of it is usable.
  ASSERT_EQ(STRBAG_Reserve(bag, 1500, &third), 0);
  EXPECT_EQ(bag->chunkCount, 3);
  EXPECT_EQ(bag->lastSize, 1501u);
  std::memset(third, 'x', 1500);
  ASSERT_EQ(STRBAG_Reserve(bag, 5, &fourth), 0);
  EXPECT_EQ(bag->chunkCount, 4);
  // These fills come before the reads below, so a later piece overlapping an earlier one would
  // change first[20] or third[0].
  std::memset(first, 'a', 21);
  std::memset(second, 'b', 991);
  std::memset(fourth, 'd', 5);
  EXPECT_EQ(first[20], 'a');
  EXPECT_EQ(third[0], 'x');
  STRBAG_Destroy(bag);
  // Destroying a null bag must simply return, so a caller can clean up without testing the pointer
  // first.
  STRBAG_Destroy(nullptr);
}

TEST(StringBag, AllocationFailuresLeaveTheBagUsable) {
  STRBAG_Bag* bag = nullptr;
  {
    FailNth fail(1);
    EXPECT_EQ(STRBAG_Create(&bag), 1);
    EXPECT_EQ(bag, nullptr);
  }
  ASSERT_EQ(STRBAG_Create(&bag), 0);
  char* p = nullptr;
  // Growing the bag takes two allocations, and either one can be the one that fails. In both cases
  // the chunk count has to stay at 1, and the same request succeeds once the failures are over.
  for (int n = 1; n <= 2; ++n) {
    FailNth fail(n);
    EXPECT_EQ(STRBAG_Reserve(bag, 2000, &p), 1);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(bag->chunkCount, 1);
  }
  ASSERT_EQ(STRBAG_Reserve(bag, 2000, &p), 0);
  EXPECT_EQ(bag->chunkCount, 2);
  STRBAG_Destroy(bag);
}

// The driver's description record of these tests.
struct Record {
  char* name;
  int32_t type;
  int32_t unused;
  char* raw;
};
// Each entry holds the attribute number, the size limit, the wire type and the offset of the slot
// in Record. Text slots are pointers to caller buffers of the given size, while the int32 is
// stored in the record itself. No entry names the unused member.
const CL_DescribeAttr kLayout[] = {
    {1, 32, CL_WIRE_TEXT, offsetof(Record, name)},
    {2, 4, CL_WIRE_INT32, offsetof(Record, type)},
    {CL_DESCRIBE_RAW_ATTRIBUTE, 16, CL_WIRE_TEXT, offsetof(Record, raw)},
};
// The reply carries neither attribute numbers nor types, so the values must follow the order of
// the entries in kLayout: text, four big-endian bytes, text.
Bytes RecordBytes(const std::string& name, int32_t type, const std::string& raw) {
  return Join({Str(name), Be32(type), Str(raw)});
}

class DescribeTest : public crvtest::CursorTest {
 protected:
  // The three defaults belong together: a caller passing another layout must pass its count and
  // record size too. The reply is scripted before the call because the definition is sent at once.
  // A failed ASSERT here leaves only this helper, not the test that called it.
  void Define(const CL_DescribeAttr* layout = kLayout, int32_t count = 3, uint32_t size = sizeof(Record)) {
    ScriptItem(6, {});
    ASSERT_EQ(KTDefineDescribe(Logon(), CL_DESCRIBE_COLUMNS, count, layout, size), 0);
  }
  // A reply of records named col1 .. coln.
  Bytes Records(int32_t n) {
    // The record count comes first in compact form, then the records. Record i has the name "col"
    // plus i and the type i * 10, so record 2 reads back as "col2" and 20.
    Bytes b = Ci32(n);
    for (int32_t i = 1; i <= n; ++i) b = Join({b, RecordBytes("col" + std::to_string(i), i * 10, "r")});
    return b;
  }
  // Layouts belong to the logon, so diagnostics from defining one are looked up there; those from
  // KTGetDescribe are looked up on the cursor.
  std::vector<int32_t> LogonNumbers() { return Numbers(Logon(), CTXT_TYPE_LOGON); }
  // A record with its own text buffers and guards behind them.
  struct Target {
    // Both buffers are larger than their layout entries allow, 40 bytes against 32 and 20 against
    // 16. The surplus keeps its '#' fill unless a copy runs over its limit.
    char name[40];
    char raw[20];
    Record record;
    Target() {
      std::memset(name, '#', sizeof name);
      std::memset(raw, '#', sizeof raw);
      // The record points into this very object, so a copied Target would still have its record
      // aimed at the buffers of the source.
      record = {name, -1, -1, raw};
    }
  };
};

TEST_F(DescribeTest, DefineDescribeSendsTheLayoutOnce) {
  Define();
  auto items = SentItems();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].verb, 6u);
  // After the leading 7 comes the entry count, then attribute number, wire type and size for each
  // entry, which is not the member order of CL_DescribeAttr. The first entry {1, 32, text} thus
  // travels as 1, 4, 32. Offsets and the record size are not sent; they matter only on this side.
  Bytes expected = Join({Bytes{7}, Ci32(3), Ci32(1), Ci32(4), Ci32(32), Ci32(2), Ci32(3), Ci32(4), Ci32(19),
                         Ci32(4), Ci32(16)});
  EXPECT_EQ(items[0].body, expected);
  EXPECT_EQ(logon_->columnLayout.count, 3);
  // Once per logon and kind.
  EXPECT_EQ(KTDefineDescribe(Logon(), CL_DESCRIBE_COLUMNS, 3, kLayout, sizeof(Record)), 2);
  EXPECT_EQ(LogonNumbers(), std::vector<int32_t>{CCDESCR_DIAG_DEFINED});
  EXPECT_EQ(SentCount(), 1u);
  // The parameter kind travels as verb 41.
  ScriptItem(41, {});
  ASSERT_EQ(KTDefineDescribe(Logon(), CL_DESCRIBE_PARAMETERS, 1, kLayout, sizeof(Record)), 0);
  // Index 0 is verb 41 although verb 6 went out earlier, because SentItems looks at the latest
  // message. The columns layout already in place does not block one for parameters.
  EXPECT_EQ(SentItems()[0].verb, 41u);
}

TEST_F(DescribeTest, ABadLayoutLeavesNoLayoutBehind) {
  struct Case {
    const char* name;
    uint16_t kind;
    int32_t count;
    CL_DescribeAttr entry;
    // The slot cases turn on this size. An integer at offset 6 ends at 10, past 8; an 8-byte
    // pointer at 8 ends at 16, past 12. A pointer at 4 ends at 12, inside 24, so only its
    // alignment is wrong. Offset 0xFFFFFFFE plus 4 wraps to 2 in 32 bits and would look as if it
    // fitted.
    uint32_t recordSize;
    int32_t diagnostic;
  } cases[] = {
      {"kind 3", 3, 1, {1, 4, CL_WIRE_INT32, 0}, 8, 204},
      {"no entries", 1, 0, {1, 4, CL_WIRE_INT32, 0}, 8, CCDESCR_DIAG_NO_ENTRIES},
      {"type 12", 1, 1, {1, 4, 12, 0}, 8, 200},
      {"text of no room", 1, 1, {1, 0, CL_WIRE_TEXT, 0}, 8, 201},
      {"integer past the record", 1, 1, {1, 4, CL_WIRE_INT32, 6}, 8, CCDESCR_DIAG_SLOT},
      {"pointer past the record", 1, 1, {1, 10, CL_WIRE_TEXT, 8}, 12, CCDESCR_DIAG_SLOT},
      {"pointer not aligned", 1, 1, {1, 10, CL_WIRE_TEXT, 4}, 24, CCDESCR_DIAG_SLOT},
      {"offset near the top of the range", 1, 1, {1, 4, CL_WIRE_INT32, 0xFFFFFFFEu}, 8, CCDESCR_DIAG_SLOT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The good entry first: the bad one comes after an entry that was already copied.
    CL_DescribeAttr entries[2] = {{9, 4, CL_WIRE_INT32, 0}, c.entry};
    // Only a count of zero is taken from the case; the others pass 2, so that both the good entry
    // and the bad one are read.
    int32_t count = c.count == 0 ? 0 : 2;
    EXPECT_EQ(KTDefineDescribe(Logon(), c.kind, count, entries, c.recordSize), 2);
    EXPECT_EQ(LogonNumbers(), std::vector<int32_t>{c.diagnostic});
    // A logon that already holds a columns layout refuses another one, so anything left here would
    // spoil the next case and the Define at the end.
    EXPECT_EQ(logon_->columnLayout.attributes, nullptr);
    EXPECT_EQ(logon_->columnLayout.count, 0);
  }
  EXPECT_EQ(SentCount(), 0u);
  EXPECT_EQ(KTDefineDescribe(Logon(), CL_DESCRIBE_COLUMNS, 3, nullptr, sizeof(Record)), 2);
  EXPECT_EQ(LogonNumbers(), std::vector<int32_t>{108});
  // After all that the layout can still be defined.
  Define();
  EXPECT_EQ(logon_->columnLayout.count, 3);
}

TEST_F(DescribeTest, TheKindMustAgreeWithTheVerb) {
  // KTDispatchRaw takes the verb and the kind separately, which allows a mismatch that
  // KTDefineDescribe cannot produce. The arguments are the count, the layout and the record size,
  // in that order.
  uintptr_t args[3] = {3, reinterpret_cast<uintptr_t>(kLayout), sizeof(Record)};
  EXPECT_EQ(KTDispatchRaw(41, LAMBIC_MODE_SYNC, Logon(), CL_DESCRIBE_COLUMNS, args, 3), 2);
  EXPECT_EQ(LogonNumbers(), std::vector<int32_t>{204});
  EXPECT_EQ(logon_->columnLayout.attributes, nullptr);
  Define();
  int32_t count = -1;
  // For a get, the arguments are the record number, the record and the address of the count.
  uintptr_t get[3] = {0, 0, reinterpret_cast<uintptr_t>(&count)};
  EXPECT_EQ(KTDispatchRaw(42, LAMBIC_MODE_SYNC, Cursor(), CL_DESCRIBE_COLUMNS, get, 3), 2);
  EXPECT_EQ(CursorNumbers(), std::vector<int32_t>{204});
  // The one message is the one from Define; both mismatches were refused before sending.
  EXPECT_EQ(SentCount(), 1u);
}

// An execution that only queues itself: the chain writer adds the automatic describe behind it.
int sendNothing(LAMBIC_VerbCall*, void*, STRM_Stream*) { return CL_QUEUED; }
int rcveOk(LAMBIC_VerbCall*, void*, STRM_Stream*, int status) { return status == 0 ? CL_DONE : CL_FAILED; }
// Stands in for the Exec handler. It checks the cursor as a handler must, then queues an item with
// an empty body, so any describe found in the message was added by the chain writer and not here.
int fakeExec(LAMBIC_VerbCall* call) {
  if (CCCNTXT_CheckCursor(call) != CL_QUEUED) return CL_FAILED;
  return CCQUEUE_Append(call, call->handleContext, sendNothing, rcveOk) == 0 ? CL_QUEUED : CL_FAILED;
}

TEST_F(DescribeTest, AnAutomaticDescribeFillsTheSetAndLeavesTheCallersSlotsAlone) {
  Define();
  ASSERT_EQ(LAMBIC_SetHandler(14, fakeExec), 0);
  Script(ChainReply(9, 0, 0, {{14, {}}, {10, Records(2)}}));
  // The fake handler never writes to these, so a change from -7 could only come from the describe
  // item taking the Exec's arguments for its own.
  int32_t rows = -7;
  int16_t status1 = -7, status2 = -7;
  EXPECT_EQ(KTExec(Cursor(), nullptr, &rows, &status1, &status2, 0), 0) << ::testing::PrintToString(CursorNumbers());
  auto items = SentItems();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1].verb, 10u);
  EXPECT_EQ(items[1].body, (Bytes{9, 1}));
  // The Exec's own slots (rows, status words) are not a describe's record number, record and count.
  EXPECT_EQ(rows, -7);
  EXPECT_EQ(status1, -7);
  EXPECT_EQ(status2, -7);
  EXPECT_EQ(cursor_->columnDescriptions.received, 1);
  EXPECT_EQ(cursor_->columnDescriptions.count, 2);
  // Served locally now.
  Target t;
  int32_t count = 0;
  size_t sent = SentCount();
  ASSERT_EQ(KTGetDescribe(Cursor(), CL_DESCRIBE_COLUMNS, 2, &t.record, &count), 0);
  EXPECT_STREQ(t.name, "col2");
  EXPECT_EQ(SentCount(), sent);
  LAMBIC_SetHandler(14, CL_NotBuilt);
}

TEST_F(DescribeTest, ALayoutTheServerRefusedCanBeDefinedAgain) {
  // The reply has status 2 and names item 1 as the failing one. Unlike the bad layouts above, this
  // one passes the local checks and is sent, so the refusal must also undo what was stored.
  Script(ChainReply(9, 2, 1, {{6, {}}}));
  EXPECT_EQ(KTDefineDescribe(Logon(), CL_DESCRIBE_COLUMNS, 3, kLayout, sizeof(Record)), 2);
  EXPECT_EQ(logon_->columnLayout.attributes, nullptr);
  Define();
  EXPECT_EQ(logon_->columnLayout.count, 3);
}

TEST_F(DescribeTest, DescriptionsComeOnceAndAreServedLocally) {
  Define();
  ScriptItem(10, Records(4));
  Target t;
  int32_t count = -1;
  ASSERT_EQ(KTGetDescribe(Cursor(), CL_DESCRIBE_COLUMNS, 2, &t.record, &count), 0)
      << ::testing::PrintToString(CursorNumbers());
  // The count is the number of records in the set, here 4, whichever record was asked for.
  EXPECT_EQ(count, 4);
  EXPECT_STREQ(t.name, "col2");
  EXPECT_EQ(t.record.type, 20);
  EXPECT_STREQ(t.raw, "r");
  auto items = SentItems();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].verb, 10u);
  EXPECT_EQ(items[0].body, (Bytes{9, 1}));
  size_t sent = SentCount();
  // Record 3 without traffic.
  ASSERT_EQ(KTGetDescribe(Cursor(), CL_DESCRIBE_COLUMNS, 3, &t.record, &count), 0);
  EXPECT_STREQ(t.name, "col3");
  EXPECT_EQ(t.record.type, 30);
  // Record 0 with a record: the count only.
  Target untouched;
  count = -1;
  ASSERT_EQ(KTGetDescribe(Cursor(), CL_DESCRIBE_COLUMNS, 0, &untouched.record, &count), 0);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(untouched.name[0], '#');
  EXPECT_EQ(untouched.record.type, -1);
  // Out of range either way.
  EXPECT_EQ(KTGetDescribe(Cursor(), CL_DESCRIBE_COLUMNS, 5, &t.record, &count), 2);
  EXPECT_EQ(CursorNumbers(), std::vector<int32_t>{CCDESCR_DIAG_RECORD});
  EXPECT_EQ(KTGetDescribe(Cursor(), CL_DESCRIBE_COLUMNS, -1, &t.record, &count), 2);
  EXPECT_EQ(CursorNumbers(), std::vector<int32_t>{CCDESCR_DIAG_RECORD});
  EXPECT_EQ(SentCount(), sent);
  // No parameter layout.
  EXPECT_EQ(KTGetDescribe(Cursor(), CL_DESCRIBE_PARAMETERS, 1, &t.record, &count), 2);
  EXPECT_EQ(CursorNumbers(), std::vector<int32_t>{CCDESCR_DIAG_NO_LAYOUT});
  EXPECT_EQ(count, 0);
}

TEST_F(DescribeTest, RecordCopyNeverWritesMoreThanTheEntrysSize) {
  Define();
  std::string longName(40, 'n');
  ScriptItem(10, Join({Ci32(1), RecordBytes(longName, 1, std::string(30, 'r'))}));
  Target t;
  int32_t count = 0;
  ASSERT_EQ(KTGetDescribe(Cursor(), CL_DESCRIBE_COLUMNS, 1, &t.record, &count), 0);
  // The limit includes the terminator: a size of 32 leaves 31 characters of the 40 sent, and a
  // size of 16 leaves 15 of the 30. The byte just behind each limit must still be '#'.
  EXPECT_EQ(std::string(t.name), std::string(31, 'n'));
  EXPECT_EQ(t.name[32], '#');
  EXPECT_EQ(std::string(t.raw), std::string(15, 'r'));
  EXPECT_EQ(t.raw[16], '#');
}

TEST_F(DescribeTest, LongNamesGetChunksOfTheBag) {
  Define();
  // The first record uses 21 + 1 bytes of the first chunk, for its name and its empty raw text.
  // The second name needs 991, and 22 + 991 = 1013 exceeds 1000.
  ScriptItem(10, Join({Ci32(2), RecordBytes(std::string(20, 'a'), 1, ""), RecordBytes(std::string(990, 'b'), 2, ""),
                       }));
  int32_t count = 0;
  ASSERT_EQ(KTGetDescribe(Cursor(), CL_DESCRIBE_COLUMNS, 0, nullptr, &count), 0);
  ASSERT_EQ(count, 2);
  auto* bag = static_cast<STRBAG_Bag*>(cursor_->columnDescriptions.bag);
  ASSERT_NE(bag, nullptr);
  // The 990-byte name does not fit behind the first record's texts: a chunk of its own kind.
  EXPECT_EQ(bag->chunkCount, 2);
  auto* stored = static_cast<Record*>(cursor_->columnDescriptions.records);
  // The stored name is whole although the layout says 32; the limit applies when a record is
  // copied to the caller.
  EXPECT_EQ(std::string(stored[1].name), std::string(990, 'b'));
  EXPECT_EQ(stored[1].name, bag->chunks[1]);
}

TEST_F(DescribeTest, AttributeNineteenKeepsTheServersBytes) {
  TRANSLIT_Handle* t = nullptr;
  ASSERT_EQ(CCLDXLIT_GetTranslit("UTF-8", "ISO-8859-1", 0, 0, &c_->translitCache, &t), 0u);
  c_->translit = t;
  STRM_SetTranslit(c_->stream, t);
  Define();
  // Both texts are the single byte E9 from the server. As the name it is converted to UTF-8 and
  // grows to C3 A9; as the raw attribute it must come back unchanged.
  ScriptItem(10, Join({Ci32(1), RecordBytes("\xe9", 1, "\xe9")}));
  Target target;
  int32_t count = 0;
  ASSERT_EQ(KTGetDescribe(Cursor(), CL_DESCRIBE_COLUMNS, 1, &target.record, &count), 0);
  EXPECT_STREQ(target.name, "\xc3\xa9");
  EXPECT_STREQ(target.raw, "\xe9");
}

TEST_F(DescribeTest, HostileRepliesLeaveTheSetNotReceived) {
  Define();
  // The prefix 80 announces a four-byte number, so the third case claims 2147483647 records, and
  // that times the record size overflows 32 bits. The truncated record has only two of the four
  // bytes of its type. The text past the end announces 0x2000 bytes and brings 8.
  struct Case {
    const char* name;
    Bytes body;
  } cases[] = {
      {"negative count", Ci32(-2)},
      {"count beyond what remains", Join({Ci32(100000), RecordBytes("a", 1, "b")})},
      {"count near the top of the range", Join({Bytes{0x80, 0x7f, 0xff, 0xff, 0xff}, RecordBytes("a", 1, "b")})},
      {"truncated record", Join({Ci32(2), RecordBytes("a", 1, "b"), Str("c"), Bytes{0, 0}})},
      {"text past the end", Join({Ci32(1), Bytes{0xFF, 0, 0, 0x20, 0}, Bytes(8, 'x')})},
      {"nothing at all", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptItem(10, c.body);
    size_t sent = SentCount();
    int32_t count = -1;
    EXPECT_EQ(KTGetDescribe(Cursor(), CL_DESCRIBE_COLUMNS, 0, nullptr, &count), 2);
    EXPECT_EQ(count, 0);
    // One more message per case shows that the failed set before it was not taken as received.
    EXPECT_EQ(SentCount(), sent + 1);
    EXPECT_FALSE(CursorNumbers().empty());
    EXPECT_EQ(cursor_->columnDescriptions.received, 0);
    EXPECT_EQ(cursor_->columnDescriptions.records, nullptr);
    EXPECT_EQ(cursor_->columnDescriptions.bag, nullptr);
  }
  // A server error frees the set the same way, and the next call asks again.
  Script(ChainReply(9, 2, 1, {{10, {}}}));
  int32_t count = -1;
  EXPECT_EQ(KTGetDescribe(Cursor(), CL_DESCRIBE_COLUMNS, 0, nullptr, &count), 2);
  ScriptItem(10, Records(1));
  EXPECT_EQ(KTGetDescribe(Cursor(), CL_DESCRIBE_COLUMNS, 0, nullptr, &count), 0);
  EXPECT_EQ(count, 1);
}

TEST_F(DescribeTest, AnEmptyDescriptionIsReceived) {
  Define();
  ScriptItem(10, Ci32(0));
  int32_t count = -1;
  ASSERT_EQ(KTGetDescribe(Cursor(), CL_DESCRIBE_COLUMNS, 0, nullptr, &count), 0);
  EXPECT_EQ(count, 0);
  // The received flag, not the count or the records, tells that the server has answered. Otherwise
  // a statement without columns would be described again on every call.
  EXPECT_EQ(cursor_->columnDescriptions.received, 1);
  size_t sent = SentCount();
  Target t;
  EXPECT_EQ(KTGetDescribe(Cursor(), CL_DESCRIBE_COLUMNS, 1, &t.record, &count), 2);
  EXPECT_EQ(SentCount(), sent);
}

TEST_F(DescribeTest, AllocationFailuresDuringGetDescribeLeaveNoHalfSet) {
  Define();
  // The texts are sized so that the walk also reaches the bag's growth: the first record uses 6 +
  // 2 bytes, the second name needs 996, which makes 1004, and the third needs 1201, more than a
  // whole chunk.
  Bytes body = Ci32(3);
  body = Join({body, RecordBytes("first", 1, "a"), RecordBytes(std::string(995, 'l'), 2, "b"),
               RecordBytes(std::string(1200, 'm'), 3, "c")});
  bool succeeded = false;
  for (int n = 1; n <= 100 && !succeeded; ++n) {
    SCOPED_TRACE(n);
    ScriptedPeer::Get().Reset();
    // Without this, a set received by an earlier pass would be served locally and the pass would
    // test nothing. The Reset before it drops a reply that a failed pass may have left unread.
    CCCNTXT_FreeDescriptions(&cursor_->columnDescriptions);
    ScriptItem(10, body);
    Target t;
    int32_t count = -1;
    int32_t rc;
    {
      FailNth fail(n);
      rc = KTGetDescribe(Cursor(), CL_DESCRIBE_COLUMNS, 3, &t.record, &count);
      // The walk ends with the first n that no allocation reaches. The checks come after the
      // braces, so that allocations made by the test itself are not the ones to fail.
      succeeded = !FailNth::Fired();
    }
    const CCCNTXT_DescriptionSet& set = cursor_->columnDescriptions;
    // The branch follows the result and not the injected failure: either the call succeeds with a
    // complete set, or it fails and leaves nothing of one.
    if (rc == 0) {
      EXPECT_EQ(count, 3);
      EXPECT_EQ(set.received, 1);
      EXPECT_EQ(t.record.type, 3);
      EXPECT_EQ(std::string(t.name), std::string(31, 'm'));
    } else {
      EXPECT_EQ(count, 0);
      EXPECT_EQ(set.received, 0);
      EXPECT_EQ(set.count, 0);
      EXPECT_EQ(set.records, nullptr);
      EXPECT_EQ(set.bag, nullptr);
    }
  }
  // Fails if 100 passes were too few to get beyond the last allocation, in which case the walk
  // would have been incomplete.
  EXPECT_TRUE(succeeded);
}

}  // namespace

namespace {

// A record whose slots point at buffers for values that are neither integers nor text.
struct ValueRecord {
  char* small;   // wire type 2: two bytes
  char* real;    // wire type 7: eight bytes
  char* bytes;   // wire type 5: at most eight bytes
};
// For these wire types the slot is a pointer, as for text, and the size bounds the buffer behind
// it.
const CL_DescribeAttr kValueLayout[] = {
    {5, 2, CL_WIRE_INT16, offsetof(ValueRecord, small)},
    {6, 8, CL_WIRE_DOUBLE, offsetof(ValueRecord, real)},
    {7, 8, CL_WIRE_BINARY, offsetof(ValueRecord, bytes)},
};

}  // namespace

TEST_F(DescribeTest, ValuesOtherThanIntegersAndTextReachTheCallersBuffers) {
  Define(kValueLayout, 3, sizeof(ValueRecord));
  const double real = 2.5;
  uint64_t bits = 0;
  std::memcpy(&bits, &real, sizeof bits);
  Bytes realWire;
  // Doubles travel with the high byte first, so the shift runs from 56 down to 0 whatever the byte
  // order of the host.
  for (int shift = 56; shift >= 0; shift -= 8) realWire.push_back(uint8_t(bits >> shift));
  // Two records: the second's binary value is shorter than the first's.
  ScriptItem(10, Join({Ci32(2), Bytes{0x01, 0x02}, realWire, Be32(5), Bytes{'a', 'b', 'c', 'd', 'e'},
                       Bytes{0x03, 0x04}, realWire, Be32(2), Bytes{'x', 'y'}}));
  char small[2 + 4];
  char realBuffer[8 + 4];
  char bytes[8 + 4];
  std::memset(small, '#', sizeof small);
  std::memset(realBuffer, '#', sizeof realBuffer);
  std::memset(bytes, '#', sizeof bytes);
  ValueRecord record{small, realBuffer, bytes};
  int32_t count = 0;
  ASSERT_EQ(KTGetDescribe(Cursor(), CL_DESCRIBE_COLUMNS, 1, &record, &count), 0);
  EXPECT_EQ(count, 2);
  uint16_t smallValue = 0;
  // The value arrives in host order: wire bytes 01 02 read back as 0x0102. It is copied out with
  // memcpy because a char buffer need not be aligned for the type.
  std::memcpy(&smallValue, small, sizeof smallValue);
  EXPECT_EQ(smallValue, 0x0102);
  double realValue = 0;
  std::memcpy(&realValue, realBuffer, sizeof realValue);
  EXPECT_EQ(realValue, 2.5);
  EXPECT_EQ(std::string(bytes, 5), "abcde");
  // Nothing past each entry's size.
  EXPECT_EQ(std::string(small + 2, 4), "####");
  EXPECT_EQ(std::string(realBuffer + 8, 4), "####");
  EXPECT_EQ(std::string(bytes + 8, 4), "####");
  // Served locally: the shorter value leaves no bytes of another record behind it.
  ASSERT_EQ(KTGetDescribe(Cursor(), CL_DESCRIBE_COLUMNS, 2, &record, &count), 0);
  std::memcpy(&smallValue, small, sizeof smallValue);
  EXPECT_EQ(smallValue, 0x0304);
  EXPECT_EQ(std::string(bytes, 2), "xy");
  // The buffer still held "abcde" from record 1. The copy fills all eight bytes of the entry, so
  // "xy" is followed by six zeros instead of the old "cde".
  EXPECT_EQ(std::string(bytes + 2, 6), std::string(6, '\0'));
  EXPECT_EQ(SentCount(), 2u);
}
