// The connect negotiation record: the offer's exact bytes, and the reader of the server's
// answer with its form checks (151), value checks (152) and the literal (150).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core_fixture.h"
#include "support/strm_buffers.h"
#include "vobb/strmlib.h"
#include "voccore/ccnegot.h"

namespace {

using crvtest::Bytes;
using crvtest::Put32;

// The value holds only the item's own bytes. Record writes the length in front of it, so a counted
// text carries two lengths, the item's and its own inner one.
struct Item {
  uint32_t id;
  Bytes value;
};

Bytes Int(int32_t v) {
  Bytes b;
  Put32(b, v);
  return b;
}
// A 4-byte length (the text's own unless `declared` says otherwise), then the text.  Built as a
// string: GCC 12 warns falsely about a vector insert behind a few push_backs.
Bytes Counted(const std::string& text, int32_t declared = -1) {
  // A negative `declared` means the real size. Any other value is written as given, so
  // Counted("UTF-8", 6) announces six bytes and carries five.
  const uint32_t n = declared >= 0 ? uint32_t(declared) : uint32_t(text.size());
  std::string raw;
  // The length goes out high byte first, so 5 becomes 00 00 00 05.
  for (int shift = 24; shift >= 0; shift -= 8) raw += char(uint8_t(n >> shift));
  raw += text;
  return Bytes(raw.begin(), raw.end());
}

// Lays out the literal, a 4-byte count, then for each item its id, its length and its value. With
// the nine-letter literal the count sits at bytes 9 to 12, the first id at 13 and the first length
// at 17; the tests that patch bytes rely on these offsets. A `count` of zero or more replaces the
// true number of items.
Bytes Record(const std::vector<Item>& items, int32_t count = -1, const char* literal = "Corvantis") {
  Bytes b(literal, literal + std::strlen(literal));
  Put32(b, count >= 0 ? count : int32_t(items.size()));
  for (const Item& i : items) {
    Put32(b, int32_t(i.id));
    Put32(b, int32_t(i.value.size()));
    b.insert(b.end(), i.value.begin(), i.value.end());
  }
  return b;
}

// A valid answer: level 8, C 1, version 5.5, mask 0x0FF, "UTF-8", mode 2, 8 session bytes, D 1536.
std::vector<Item> Valid() {
  // The order matters to the tests, which replace items by position: index 4 is the code page and
  // index 6 the session value.
  return {{3, Int(8)},
          {6, Int(1)},
          {7, Int(0x05050000)},
          {9, Int(0x0FF)},
          {10, Counted("UTF-8")},
          {11, Int(2)},
          {12, Counted("ABCDEFGH")},
          {13, Int(1536)}};
}

class NegotiationTest : public ::testing::Test {
 protected:
  // Each call reads from its own stream, which is destroyed before the reply is looked at.
  // `offered` is the mask the client is taken to have sent, and the answer's mask is checked
  // against it.
  uint32_t Read(const Bytes& record, CL_NegotiationReply* reply, uint32_t offered = 0x7FF) {
    STRM_Stream* s = buffers_.reader(record);
    uint32_t rc = CL_Negotiation_Read(s, offered, reply);
    STRM_Destroy(s);
    return rc;
  }
  // The reader also takes input from the reply, because the mode already in it counts when the
  // answer brings none. The 0x77 fill shows which session bytes the reader left alone, while the
  // other values start at zero.
  static CL_NegotiationReply Fresh(uint32_t mode = 11) {
    CL_NegotiationReply r{};
    r.encryptionMode = mode;
    std::memset(r.sessionValue, 0x77, sizeof r.sessionValue);
    return r;
  }
  crvtest::BufferManager buffers_;
};

TEST_F(NegotiationTest, OfferIsTheSixItemsInOrder) {
  STRM_Stream* s = buffers_.writer(128, 0);
  // Only items 4, 5 and 8 come from the offer. The values of items 1, 2 and 13 are the writer's
  // own.
  CL_NegotiationOffer offer{5, -3, 0x0F0};
  CL_Negotiation_Write(s, &offer);
  ASSERT_EQ(STRM_OK, STRM_GetError(s));
  Bytes got = crvtest::BufferManager::written(s);
  // Nine literal bytes, four of count and six items of 12 bytes each make 85 bytes, which
  // CL_NEG_OFFER_SIZE has to match.
  Bytes want = Record({{1, Int(7)}, {2, Int(9)}, {4, Int(5)}, {5, Int(-3)}, {8, Int(0x0F0)}, {13, Int(-1)}});
  EXPECT_EQ(CL_NEG_OFFER_SIZE, got.size());
  EXPECT_EQ(want, got);
  STRM_Destroy(s);
}

TEST_F(NegotiationTest, ValidAnswerSetsEveryValue) {
  CL_NegotiationReply r = Fresh();
  ASSERT_EQ(0u, Read(Record(Valid()), &r));
  EXPECT_EQ(8u, r.level);
  EXPECT_EQ(1, r.valueC);
  EXPECT_EQ(0x05050000, r.version);
  EXPECT_EQ(0x0FFu, r.mask);
  EXPECT_STREQ("UTF-8", r.codePage);
  EXPECT_EQ(2u, r.encryptionMode);
  EXPECT_EQ(0, std::memcmp(r.sessionValue, "ABCDEFGH", 8));
  EXPECT_EQ(1536, r.valueD);
}

TEST_F(NegotiationTest, RepeatedItemsLastWinsAndUnknownItemsAreSkipped) {
  std::vector<Item> items = Valid();
  // The answer now carries level 7, then 8, then 9. All three are in range, so only the order
  // decides that 9 stays.
  items.insert(items.begin(), {3, Int(7)});
  items.push_back({3, Int(9)});
  // Three bytes would be a malformed integer in an item the reader knows, so this also shows that
  // skipped items get no check of their form.
  items.push_back({4, Bytes(3, 0xAA)});      // a client item in the answer: skipped
  items.push_back({99, Bytes(300, 0x55)});   // unknown, any length
  items.push_back({0, Bytes()});
  CL_NegotiationReply r = Fresh();
  ASSERT_EQ(0u, Read(Record(items), &r));
  EXPECT_EQ(9u, r.level);
}

TEST_F(NegotiationTest, MissingItemsKeepTheirDefaults) {
  std::vector<Item> items;
  for (const Item& i : Valid())
    if (i.id != 10 && i.id != 13 && i.id != 12) items.push_back(i);
  CL_NegotiationReply r = Fresh();
  ASSERT_EQ(0u, Read(Record(items), &r));
  // Fresh leaves this value at 0 and the code page empty, so -1 and "ASCII" must have been written
  // by the reader. The session value has no such default and keeps its old bytes.
  EXPECT_EQ(-1, r.valueD);
  EXPECT_STREQ("ASCII", r.codePage);
  for (uint8_t b : r.sessionValue) EXPECT_EQ(0x77, b);
}

TEST_F(NegotiationTest, TwoByteSessionValueSetsOnlyTheFirstTwo) {
  std::vector<Item> items = Valid();
  // An inner length of 2 is accepted as well as 8, whereas the four-byte value among the broken
  // answers is refused.
  items[6] = {12, Counted("xy")};
  CL_NegotiationReply r = Fresh();
  ASSERT_EQ(0u, Read(Record(items), &r));
  EXPECT_EQ('x', r.sessionValue[0]);
  EXPECT_EQ('y', r.sessionValue[1]);
  for (int i = 2; i < 8; ++i) EXPECT_EQ(0x77, r.sessionValue[i]);
}

TEST_F(NegotiationTest, WithoutModeTheEarlierModeStands) {
  std::vector<Item> items;
  for (const Item& i : Valid())
    if (i.id != 11) items.push_back(i);
  // The range check covers the mode that stands at the end, wherever it came from. A leftover 11
  // is therefore refused although the answer itself is well formed, and a leftover 3 passes. A
  // caller has to set the mode before reading.
  CL_NegotiationReply first = Fresh(11);
  EXPECT_EQ(uint32_t(CL_DIAG_CONNECT_RANGE), Read(Record(items), &first));
  CL_NegotiationReply again = Fresh(3);
  EXPECT_EQ(0u, Read(Record(items), &again));
  EXPECT_EQ(3u, again.encryptionMode);
}

TEST_F(NegotiationTest, ALongestCodePageIsTaken) {
  std::vector<Item> items = Valid();
  // 1023 characters is the upper limit; the broken answers below include one of 1024.
  items[4] = {10, Counted(std::string(1023, 'a'))};
  CL_NegotiationReply r = Fresh();
  ASSERT_EQ(0u, Read(Record(items), &r));
  EXPECT_EQ(1023u, std::strlen(r.codePage));
}

struct Broken {
  const char* what;
  size_t index;     // item of Valid() replaced (or SIZE_MAX: appended)
  Item item;
  // Most rows offer all eleven bits, 0x7FF. The row with mask 0x100 offers only 0x0FF, so that the
  // answer names a bit the client never offered.
  uint32_t offered;
  uint32_t diagnostic;
};

TEST_F(NegotiationTest, BrokenAnswersAreRefused) {
  const Broken cases[] = {
      {"level 6", 0, {3, Int(6)}, 0x7FF, CL_DIAG_CONNECT_RANGE},
      {"level 10", 0, {3, Int(10)}, 0x7FF, CL_DIAG_CONNECT_RANGE},
      {"value C 0", 1, {6, Int(0)}, 0x7FF, CL_DIAG_CONNECT_RANGE},
      {"version 0", 2, {7, Int(0)}, 0x7FF, CL_DIAG_CONNECT_RANGE},
      {"version negative", 2, {7, Int(-5)}, 0x7FF, CL_DIAG_CONNECT_RANGE},
      {"mask 0", 3, {9, Int(0)}, 0x7FF, CL_DIAG_CONNECT_RANGE},
      {"mask beyond the offer", 3, {9, Int(0x100)}, 0x0FF, CL_DIAG_CONNECT_RANGE},
      {"mode 4", 5, {11, Int(4)}, 0x7FF, CL_DIAG_CONNECT_RANGE},
      {"level of 2 bytes", 0, {3, Bytes{0, 8}}, 0x7FF, CL_DIAG_CONNECT_MALFORMED},
      {"D of 8 bytes", 7, {13, Bytes(8, 0)}, 0x7FF, CL_DIAG_CONNECT_MALFORMED},
      {"code page inner length too long", 4, {10, Counted("UTF-8", 6)}, 0x7FF, CL_DIAG_CONNECT_MALFORMED},
      {"code page inner length too short", 4, {10, Counted("UTF-8", 4)}, 0x7FF, CL_DIAG_CONNECT_MALFORMED},
      {"code page with a NUL", 4, {10, Counted(std::string("UT\0F8", 5))}, 0x7FF, CL_DIAG_CONNECT_MALFORMED},
      {"code page of 1024", 4, {10, Counted(std::string(1024, 'a'))}, 0x7FF, CL_DIAG_CONNECT_MALFORMED},
      {"code page item of 3 bytes", 4, {10, Bytes{0, 0, 0}}, 0x7FF, CL_DIAG_CONNECT_MALFORMED},
      {"session value of 4", 6, {12, Counted("abcd")}, 0x7FF, CL_DIAG_CONNECT_MALFORMED},
      {"session value inner 8 in 6", 6, {12, Counted("ab", 8)}, 0x7FF, CL_DIAG_CONNECT_MALFORMED},
  };
  for (const Broken& c : cases) {
    std::vector<Item> items = Valid();
    // One item is swapped in an otherwise valid answer, so the diagnostic can only come from that
    // item.
    items[c.index] = c.item;
    CL_NegotiationReply r = Fresh();
    EXPECT_EQ(c.diagnostic, Read(Record(items), &r, c.offered)) << c.what;
  }
}

TEST_F(NegotiationTest, RecordsCutOrMiscountedAreMalformed) {
  const Bytes valid = Record(Valid());
  CL_NegotiationReply r = Fresh();
  // Every cut after the literal is malformed, never read past the end (the reader's buffer is
  // exactly the record's size).
  for (size_t n = 9; n < valid.size(); ++n) {
    r = Fresh();
    EXPECT_EQ(uint32_t(CL_DIAG_CONNECT_MALFORMED), Read(Bytes(valid.begin(), valid.begin() + long(n)), &r)) << n;
  }
  // Nine items are announced and eight follow, so the reader runs out of bytes at the ninth. The
  // huge count after it has to end in the same way.
  EXPECT_EQ(uint32_t(CL_DIAG_CONNECT_MALFORMED), Read(Record(Valid(), 9), &r));
  EXPECT_EQ(uint32_t(CL_DIAG_CONNECT_MALFORMED), Read(Record(Valid(), 0x7FFFFFFF), &r));
  Bytes allOnes = Record(Valid());
  // Bytes 9 to 12 are the count, which reads as -1 when taken as signed.
  for (int i = 9; i < 13; ++i) allOnes[i] = 0xFF;
  EXPECT_EQ(uint32_t(CL_DIAG_CONNECT_MALFORMED), Read(allOnes, &r));
  // An item claiming a negative length.
  Bytes negative = Record({{3, Int(8)}});
  // Literal, count and id take 17 bytes, so this is the high byte of the length. 00 00 00 04
  // becomes FF 00 00 04, negative as a signed number.
  negative[9 + 4 + 4] = 0xFF;
  EXPECT_EQ(uint32_t(CL_DIAG_CONNECT_MALFORMED), Read(negative, &r));
  // An unknown item is passed over by its length, so that length needs the same check before the
  // reader moves on.
  Bytes skippedNegative = Record({{99, Int(0)}});
  skippedNegative[9 + 4 + 4] = 0x80;
  EXPECT_EQ(uint32_t(CL_DIAG_CONNECT_MALFORMED), Read(skippedNegative, &r));
}

TEST_F(NegotiationTest, WithoutTheLiteralThereIsNoReply) {
  CL_NegotiationReply r = Fresh();
  // Same length as the real literal and different only in the last letter, so all nine characters
  // have to be compared.
  EXPECT_EQ(uint32_t(CL_DIAG_CONNECT_NO_REPLY), Read(Record(Valid(), -1, "Corvantix"), &r));
  // A record too short to hold the literal, even an empty one, counts as no reply and not as
  // malformed.
  EXPECT_EQ(uint32_t(CL_DIAG_CONNECT_NO_REPLY), Read(Bytes{'C', 'o', 'r'}, &r));
  EXPECT_EQ(uint32_t(CL_DIAG_CONNECT_NO_REPLY), Read(Bytes{}, &r));
}

}  // namespace
