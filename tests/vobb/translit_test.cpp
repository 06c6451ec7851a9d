// Transliterators: the kinds the factory picks for pairs of code-page names, conversions both
// ways, cutting at character boundaries, the Japanese symbol fix-ups, streaming in pieces, and
// the "Cp" retry of bare code-page numbers.
#include <gtest/gtest.h>

#include <unicode/ucnv.h>

#include <string>
#include <vector>

#include "support/error_stack.h"
#include "vobb/icusuppt.h"
#include "vobb/translit.h"

using crvtest::Stack;
using Bytes = std::vector<uint8_t>;

namespace {

// Drives transliterators of four kinds (pass-through, identity, table, ICU pair) through the
// whole-buffer calls and through the stream, flush and reset operations in ops. Handle owns one
// transliterator and closes it at the end of the scope, so it cannot be copied: two owners would
// close it twice. Its helpers allocate the output, convert, and trim the result to the returned
// count. fromNames goes through the factory, and a Stack gathers the error records that the tests
// count.
struct Handle {
  TRANSLIT_Handle* h;
  explicit Handle(TRANSLIT_Handle* handle) : h(handle) {}
  ~Handle() { TRANSLIT_Close(h); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  // The order is smallest and largest character of side A, then of side B: Shift_JIS to UTF-8
  // gives 1, 2, 1, 4. The -1 start values expose an entry that was not written.
  std::vector<int32_t> sizes() const {
    int32_t s[4] = {-1, -1, -1, -1};
    TRANSLIT_GetSizes(h, s);
    return {s[0], s[1], s[2], s[3]};
  }
  Bytes aToB(const Bytes& in, int32_t size = 64) const {
    // A size of -1 is passed on as it is while the buffer gets 64 bytes, so such a call must not
    // produce more than 64.
    Bytes out(size > 0 ? static_cast<size_t>(size) : 64);
    int32_t n = TRANSLIT_ConvertAToB(h, in.data(), static_cast<int32_t>(in.size()), out.data(), size);
    out.resize(static_cast<size_t>(n));
    return out;
  }
  Bytes bToA(const Bytes& in, int32_t size = 64) const {
    Bytes out(size > 0 ? static_cast<size_t>(size) : 64);
    int32_t n = TRANSLIT_ConvertBToA(h, in.data(), static_cast<int32_t>(in.size()), out.data(), size);
    out.resize(static_cast<size_t>(n));
    return out;
  }
};

TRANSLIT_Handle* fromNames(const char* a, const char* b, Stack& stack) {
  const char* names[2] = {a, b};
  return ICUSUPPT_Translit_Create(names, stack);
}

const Bytes kNihonSjis = {0x93, 0xFA, 0x96, 0x7B};                // 日本 in Shift_JIS
const Bytes kNihonUtf8 = {0xE6, 0x97, 0xA5, 0xE6, 0x9C, 0xAC};    // 日本 in UTF-8

}  // namespace

TEST(Translit, PassThroughCopiesWhatFits) {
  Stack s;
  Handle t(TRANSLIT_CreateNoOp(s));
  ASSERT_NE(nullptr, t.h);
  EXPECT_EQ((std::vector<int32_t>{1, 1, 1, 1}), t.sizes());
  EXPECT_EQ(1, t.h->ops.flag);
  const Bytes five = {1, 2, 3, 4, 5};
  EXPECT_EQ((Bytes{1, 2, 3}), t.aToB(five, 3));
  EXPECT_EQ(five, t.bToA(five, -1));

  const Bytes ten = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  uint8_t out[10] = {};
  const uint8_t* src = ten.data();
  uint8_t* dst = out;
  // Ten bytes meet room for four: the call returns 1 for work left over and moves both pointers by
  // four. The next call goes on from those same pointers, copies the other six and returns 0.
  EXPECT_EQ(1, t.h->ops.streamAToB(t.h, &src, ten.data() + 10, &dst, out + 4, s));
  EXPECT_EQ(ten.data() + 4, src);
  EXPECT_EQ(out + 4, dst);
  EXPECT_EQ(0, t.h->ops.streamAToB(t.h, &src, ten.data() + 10, &dst, out + 10, s));
  EXPECT_EQ(ten, Bytes(out, out + 10));
  EXPECT_EQ(0, t.h->ops.flushAToB(t.h, &dst, out + 10));
}

TEST(Translit, EqualNamesGiveAnIdentityWithTheCodePagesSizes) {
  Stack s;
  Handle latin(fromNames("ISO-8859-1", "ISO-8859-1", s));
  ASSERT_NE(nullptr, latin.h);
  EXPECT_EQ((std::vector<int32_t>{1, 1, 1, 1}), latin.sizes());
  Handle utf8(fromNames("UTF-8", "UTF-8", s));
  ASSERT_NE(nullptr, utf8.h);
  EXPECT_EQ((std::vector<int32_t>{1, 4, 1, 4}), utf8.sizes());
  // The same limits can be read one by one through ops, and must agree with the array above.
  EXPECT_EQ(4, utf8.h->ops.bLargest(utf8.h));
  EXPECT_EQ(1, utf8.h->ops.aSmallest(utf8.h));
  const Bytes invalid = {0xFF, 0xFE, 'a'};  // copied, not converted
  EXPECT_EQ(invalid, utf8.aToB(invalid));
  EXPECT_EQ(0, s.count());
}

TEST(Translit, SingleByteCodePagesGiveATable) {
  Stack s;
  Handle t(fromNames("windows-1252", "ISO-8859-1", s));
  ASSERT_NE(nullptr, t.h);
  EXPECT_EQ((std::vector<int32_t>{1, 1, 1, 1}), t.sizes());
  // 0x80 is the euro sign in windows-1252, which ISO-8859-1 lacks.
  EXPECT_EQ((Bytes{'A', '?', 0xE9}), t.aToB({'A', 0x80, 0xE9}));
  EXPECT_EQ((Bytes{'A', 0xE9}), t.bToA({'A', 0xE9}));
  // With room for one byte the table stops after the 'A', before it reaches the byte that has no
  // counterpart.
  EXPECT_EQ((Bytes{'A'}), t.aToB({'A', 0x80, 0xE9}, 1));

  uint8_t out[3];
  const Bytes in = {0x80, 'b', 'c'};
  const uint8_t* src = in.data();
  uint8_t* dst = out;
  EXPECT_EQ(0, t.h->ops.streamAToB(t.h, &src, in.data() + 3, &dst, out + 3, s));
  EXPECT_EQ((Bytes{'?', 'b', 'c'}), Bytes(out, out + 3));
}

TEST(Translit, BareCodePageNumberIsRetriedWithCp) {
  Stack s;
  UConverter* converter = ICUSUPPT_OpenConverter("1252");
  ASSERT_NE(nullptr, converter);
  ucnv_close(converter);
  Handle t(fromNames("1252", "ISO-8859-1", s));
  ASSERT_NE(nullptr, t.h);
  // The question mark proves that the number was taken as windows-1252: its 0x80 is the euro sign,
  // which the other side lacks. Read as ISO-8859-1, the byte would have come through unchanged.
  EXPECT_EQ((Bytes{'?'}), t.aToB({0x80}));
  EXPECT_EQ(nullptr, ICUSUPPT_OpenConverter("no-such-code-page"));
  EXPECT_EQ(nullptr, ICUSUPPT_OpenConverter("0"));
  EXPECT_EQ(nullptr, ICUSUPPT_OpenConverter(nullptr));
  EXPECT_EQ(nullptr, fromNames("UTF-8", "no-such-code-page", s));
  EXPECT_EQ(nullptr, fromNames("no-such-code-page", "UTF-8", s));
  EXPECT_EQ(0, s.count());  // an unknown name is no error record
}

TEST(Translit, MultiByteCodePagesGiveAnIcuPair) {
  Stack s;
  Handle t(fromNames("Shift_JIS", "UTF-8", s));
  ASSERT_NE(nullptr, t.h);
  EXPECT_EQ((std::vector<int32_t>{1, 2, 1, 4}), t.sizes());
  EXPECT_EQ(kNihonUtf8, t.aToB(kNihonSjis));
  EXPECT_EQ(kNihonSjis, t.bToA(kNihonUtf8));
  EXPECT_EQ(kNihonSjis, t.bToA(kNihonUtf8, -1));
  // Text that does not fit is cut before the character that would not fit whole.
  EXPECT_EQ(Bytes(kNihonUtf8.begin(), kNihonUtf8.begin() + 3), t.aToB(kNihonSjis, 5));
  // Three bytes hold one two-byte Shift_JIS character; the spare byte stays unused because half of
  // the next one may not be written.
  EXPECT_EQ(Bytes(kNihonSjis.begin(), kNihonSjis.begin() + 2), t.bToA(kNihonUtf8, 3));
  // Both characters need three bytes in UTF-8, so room for two yields an empty result and not a
  // fragment.
  EXPECT_EQ(Bytes{}, t.aToB(kNihonSjis, 2));
  // A long text outgrows the initial pivot.
  Bytes longSjis, longUtf8;
  // 300 rounds make 1200 bytes of Shift_JIS and 1800 bytes of UTF-8, well inside the 4000 allowed,
  // so a short result could only come from the pivot handling.
  for (int i = 0; i < 300; ++i) {
    longSjis.insert(longSjis.end(), kNihonSjis.begin(), kNihonSjis.end());
    longUtf8.insert(longUtf8.end(), kNihonUtf8.begin(), kNihonUtf8.end());
  }
  EXPECT_EQ(longUtf8, t.aToB(longSjis, 4000));
}

TEST(Translit, JapaneseSymbolFixups) {
  Stack s;
  // With UTF-8 on both sides the encoding changes nothing, so any difference in the bytes comes
  // from the fix-ups. It also shows that equal names do not lead to a plain copy when fix-ups are
  // asked for.
  const char* names[2] = {"UTF-8", "UTF-8"};
  const Bytes fullwidthTilde = {0xEF, 0xBD, 0x9E};  // U+FF5E
  const Bytes waveDash = {0xE3, 0x80, 0x9C};        // U+301C
  Handle msToJis(ICUSUPPT_Translit_CreateWithFixups(names, ICUSUPPT_SIDE_MICROSOFT, ICUSUPPT_SIDE_JIS, s));
  ASSERT_NE(nullptr, msToJis.h);
  EXPECT_EQ(waveDash, msToJis.aToB(fullwidthTilde));
  EXPECT_EQ(fullwidthTilde, msToJis.bToA(waveDash));
  EXPECT_EQ((Bytes{'a'}), msToJis.aToB({'a'}));
  Handle jisToMs(ICUSUPPT_Translit_CreateWithFixups(names, ICUSUPPT_SIDE_JIS, ICUSUPPT_SIDE_MICROSOFT, s));
  ASSERT_NE(nullptr, jisToMs.h);
  EXPECT_EQ(fullwidthTilde, jisToMs.aToB(waveDash));
  EXPECT_EQ(waveDash, jisToMs.bToA(fullwidthTilde));
  // Equal sides need no fix-up, so the tilde must come through untouched.
  Handle none(ICUSUPPT_Translit_CreateWithFixups(names, 1, 1, s));
  ASSERT_NE(nullptr, none.h);
  EXPECT_EQ(fullwidthTilde, none.aToB(fullwidthTilde));
  // The two tables are not mirror images: one has four entries, the other seven.
  EXPECT_EQ(4, ICUSUPPT_FixupsMsToJis.count);
  EXPECT_EQ(7, ICUSUPPT_FixupsJisToMs.count);
}

TEST(Translit, IcuPairStreamsInPiecesAndKeepsStateAcrossCalls) {
  Stack s;
  Handle t(fromNames("Shift_JIS", "UTF-8", s));
  ASSERT_NE(nullptr, t.h);
  Bytes sjis;
  for (int i = 0; i < 700; ++i) sjis.insert(sjis.end(), kNihonSjis.begin(), kNihonSjis.end());
  // The whole-buffer conversion serves as the reference for the stream: 700 rounds of six bytes
  // are 4200, below the limit of 8000.
  Bytes expected = t.aToB(sjis, 8000);
  ASSERT_EQ(700u * 6, expected.size());

  // Source fed in odd pieces that split characters, destination drained five bytes at a time.
  Bytes produced;
  size_t fed = 0;
  while (fed < sjis.size()) {
    // Seven is odd and each character has two bytes, so the first piece holds three characters and
    // the lead byte of a fourth. The stream has to keep that byte until the next piece arrives.
    size_t piece = std::min<size_t>(7, sjis.size() - fed);
    const uint8_t* src = sjis.data() + fed;
    const uint8_t* end = src + piece;
    // A kept lead byte plus seven more gives at most four characters, or 12 bytes of output, which
    // takes three rounds of five. The bound only stops a stream that makes no progress from
    // hanging the test.
    for (int guard = 0; guard < 100; ++guard) {
      uint8_t out[5];
      uint8_t* dst = out;
      int more = t.h->ops.streamAToB(t.h, &src, end, &dst, out + sizeof out, s);
      produced.insert(produced.end(), out, dst);
      // Consumed input alone is not enough to stop: converted bytes may still be waiting for room,
      // and leaving then would carry them into the next piece.
      if (src == end && more == 0) break;
    }
    ASSERT_EQ(end, src);
    fed += piece;
    // A whole conversion in between does not disturb the stream's pending state.
    EXPECT_EQ(kNihonUtf8, t.aToB(kNihonSjis));
  }
  // Flushing ends the stream and hands out what is still held, again five bytes at a time, until 0
  // says that nothing is pending.
  for (int round = 0; round < 10; ++round) {
    uint8_t out[5];
    uint8_t* dst = out;
    int pending = t.h->ops.flushAToB(t.h, &dst, out + sizeof out);
    produced.insert(produced.end(), out, dst);
    if (pending == 0) break;
  }
  EXPECT_EQ(expected, produced);
  EXPECT_EQ(0, s.count());

  // After a reset a half character is forgotten.
  const uint8_t half = kNihonSjis[0];
  const uint8_t* src = &half;
  uint8_t out[16];
  uint8_t* dst = out;
  EXPECT_EQ(0, t.h->ops.streamAToB(t.h, &src, &half + 1, &dst, out + sizeof out, s));
  EXPECT_EQ(out, dst);  // held back: the character is not complete
  // Without the reset the kept 0x93 would pair with 0x96, the lead byte of the second character,
  // and the output would not be 本.
  t.h->ops.resetAToB(t.h);
  src = kNihonSjis.data() + 2;
  EXPECT_EQ(0, t.h->ops.streamAToB(t.h, &src, kNihonSjis.data() + 4, &dst, out + sizeof out, s));
  EXPECT_EQ(Bytes(kNihonUtf8.begin() + 3, kNihonUtf8.end()), Bytes(out, dst));
}

TEST(Translit, ExhaustedMemoryGivesNullAndTheMemoryRecord) {
  uint8_t table[256] = {};
  // The contents of the table do not matter, because the handles in this test are never used to
  // convert.
  const TRANSLIT_Tables tables{table, table};
  const int32_t sizes[2] = {1, 1};
  for (int kind = 0; kind < 4; ++kind) {
    SCOPED_TRACE(kind);
    Stack s;
    TRANSLIT_Handle* h = nullptr;
    {
      // The inner block limits the injected failure to the creation call, so the checks after it
      // run with normal allocation.
      crvtest::FailAllocation fail(1);
      switch (kind) {
        case 0: h = TRANSLIT_CreateNoOp(s); break;
        case 1: h = TRANSLIT_CreateIdentity(sizes, s); break;
        case 2: h = TRANSLIT_CreateTable(&tables, s); break;
        default: h = fromNames("Shift_JIS", "UTF-8", s); break;
      }
    }
    EXPECT_EQ(nullptr, h);
    // Exactly one record is expected: a second one would mean that the same failure was reported
    // twice on its way up.
    ASSERT_EQ(1, s.count());
    EXPECT_EQ(ERRLIB_ORIGIN_MEMORY, s.last()->Origin);
  }
  for (int nth = 2; nth <= 3; ++nth) {  // the pivot, then the fix-up copy
    Stack s;
    const char* names[2] = {"UTF-8", "UTF-8"};
    // The sides passed below have to differ, since equal ones replace nothing, as the fix-up test
    // shows.
    crvtest::FailAllocation fail(nth);
    EXPECT_EQ(nullptr, ICUSUPPT_Translit_CreateWithFixups(names, 1, 2, s));
  }
}
