// String scrambler: round trips, the size limits of both directions, hostile length bytes and
// a pinned field that keeps the key table and key stream from drifting away from the server's.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/error_stack.h"
#include "support/hex_fixture.h"
#include "vobb/scrypt.h"

using crvtest::Stack;

namespace {

// Checks the string scrambler by encrypting into fields of fixed size and reading them back. The
// decrypt helper covers the successful path, including that nothing is written past the text, and
// expectRecord covers the single record of a refusal. Two bytes of a field are overhead, so 100
// bytes hold at most 98 characters. The stored hex field catches a change that alters both
// directions alike and would therefore pass the round trips.
const uint8_t* bytesOf(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// The buffer is one byte larger than the capacity passed on, so out[length] can be inspected even
// when the text fills it. No terminator is written; only the length marks the end.
std::string decrypt(const std::vector<uint8_t>& field, int32_t capacity = 255) {
  Stack s;
  std::vector<uint8_t> out(static_cast<size_t>(capacity) + 1, 0xEE);
  int32_t length = -1;
  EXPECT_EQ(0, SCRYPT_sCode_Decrypt(field.data(), static_cast<int32_t>(field.size()), out.data(), capacity,
                                    &length, s));
  EXPECT_EQ(0, s.count());
  EXPECT_EQ(0xEE, out[static_cast<size_t>(length)]) << "wrote past the text";
  return std::string(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(length));
}

void expectRecord(const Stack& s, int32_t id, const char* function) {
  ASSERT_EQ(1, s.count());
  const ERRLIB_Error* r = s.last();
  EXPECT_EQ(50, r->Severity);
  EXPECT_EQ(id, r->Id);
  EXPECT_EQ(ERRLIB_ORIGIN_SCRAMBLER, r->Origin);
  EXPECT_STREQ(function, r->FromFunction);
}

}  // namespace

TEST(Scrambler, RoundTripHidesTheTextAndVariesPerCall) {
  const std::string text = "Password-42";
  std::vector<uint8_t> a(100), b(100);
  Stack s;
  ASSERT_EQ(0, SCRYPT_sCode_Encrypt(bytesOf(text), 11, a.data(), 100, s));
  ASSERT_EQ(0, SCRYPT_sCode_Encrypt(bytesOf(text), 11, b.data(), 100, s));
  // Equal texts give different fields, so comparing two fields says nothing about their texts.
  EXPECT_NE(a, b);
  for (const auto& field : {a, b}) {
    EXPECT_EQ(text, decrypt(field));
    std::string raw(field.begin(), field.end());
    EXPECT_EQ(std::string::npos, raw.find("Password")) << "text shows in the field";
  }
}

TEST(Scrambler, EveryLeadByteAndLengthRoundTrips) {
  // Exercises all 32 keys and every rotation several times over.
  std::string text;
  // 37 and 90 share no factor, so the characters run through 90 different ones, '!' to 'z', before
  // repeating.
  for (int i = 0; i < 98; ++i) text.push_back(static_cast<char>('!' + (i * 37) % 90));
  for (int n = 0; n < 2000; ++n) {
    // Cycles through 0 to 98, the longest text a 100-byte field holds.
    int32_t length = n % 99;
    std::vector<uint8_t> field(100);
    ASSERT_EQ(0, SCRYPT_sCode_Encrypt(bytesOf(text), length, field.data(), 100, nullptr));
    ASSERT_EQ(text.substr(0, static_cast<size_t>(length)), decrypt(field)) << n;
  }
}

TEST(Scrambler, EmptyTextAndTheExactFit) {
  std::vector<uint8_t> field(100);
  // A null text is accepted when the length is 0.
  ASSERT_EQ(0, SCRYPT_sCode_Encrypt(nullptr, 0, field.data(), 100, nullptr));
  EXPECT_EQ("", decrypt(field, 0));

  std::string text(98, 'x');
  Stack s;
  EXPECT_EQ(0, SCRYPT_sCode_Encrypt(bytesOf(text), 98, field.data(), 100, s));
  EXPECT_EQ(text, decrypt(field, 98));
  text.push_back('y');
  EXPECT_EQ(1, SCRYPT_sCode_Encrypt(bytesOf(text), 99, field.data(), 100, s));
  expectRecord(s, SCRYPT_ERR_FIELD_SMALL, "SCRYPT_sCode_Encrypt");
}

TEST(Scrambler, TextAbove255IsRefusedWhateverTheField) {
  std::string text(256, 'a');
  std::vector<uint8_t> field(1000);
  // Size 2 is also too small and 1000 would hold the text. The same id for each shows that the
  // text limit is checked before the field size.
  for (int32_t size : {2, 100, 1000}) {
    Stack s;
    EXPECT_EQ(1, SCRYPT_sCode_Encrypt(bytesOf(text), 256, field.data(), size, s)) << size;
    expectRecord(s, SCRYPT_ERR_TEXT_TOO_LONG, "SCRYPT_sCode_Encrypt");
  }
}

TEST(Scrambler, DecryptRefusesAShortOutputAndALengthPastTheField) {
  std::string text = "0123456789";
  std::vector<uint8_t> field(12);
  ASSERT_EQ(0, SCRYPT_sCode_Encrypt(bytesOf(text), 10, field.data(), 12, nullptr));

  uint8_t out[16];
  int32_t length = -1;
  Stack s;
  EXPECT_EQ(1, SCRYPT_sCode_Decrypt(field.data(), 12, out, 9, &length, s));
  EXPECT_EQ(10, length);  // the length is reported so a caller can size its buffer
  expectRecord(s, SCRYPT_ERR_OUTPUT_SMALL, "SCRYPT_sCode_Decrypt");

  // A field cut short, or a length byte that claims more than the field holds: nothing is read
  // beyond the bytes given.
  Stack t;
  // The field claims 10 characters but only 9 bytes follow the overhead. Here the reported length
  // is 0, unlike the short output above.
  EXPECT_EQ(1, SCRYPT_sCode_Decrypt(field.data(), 11, out, 16, &length, t));
  EXPECT_EQ(0, length);
  expectRecord(t, SCRYPT_ERR_FIELD_SMALL, "SCRYPT_sCode_Decrypt");
  Stack u;
  EXPECT_EQ(1, SCRYPT_sCode_Decrypt(field.data(), 1, out, 16, &length, u));
  expectRecord(u, SCRYPT_ERR_FIELD_SMALL, "SCRYPT_sCode_Decrypt");
}

TEST(Scrambler, PinnedFieldStillReads) {
  std::vector<uint8_t> field = crvtest::LoadHexFixture("scrypt/field_scott_a7.hex");
  ASSERT_EQ(100u, field.size());
  EXPECT_EQ("scott", decrypt(field));
}
