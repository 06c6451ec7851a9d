// Stored passwords and the password the driver sends: values written by an encoder that
// follows the password-store utility's steps decode back; damaged stored values of every kind are
// refused with nothing written; a value without the marker is sent exactly as given.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "driver/drvglue.h"
#include "glue_diag.h"
#include "support/fail_nth.h"
#include "voccore/core_fixture.h"

namespace {

// The utility's scrambling, step by step.
std::string Scramble(const std::string& password, const char* key = DRV_STORED_PASSWORD_DEFAULT_KEY) {
  uint8_t k[7];
  // The key changes with each password byte, so the work is done on a copy. The key must have at
  // least 7 characters.
  std::memcpy(k, key, 7);
  uint32_t j = 0;
  std::string hex;
  for (unsigned char b : password) {
    // The product is cut to 8 bits. At j = 0 it is 0 and the mask is k[0] alone. From the eighth
    // byte on, the key bytes are those the round before has changed.
    uint8_t mask = uint8_t(uint8_t(k[0] * j) ^ k[j]);
    uint8_t c = b ^ mask;
    // The key byte changes after its use, by adding its right neighbour, or k[0] for the last one,
    // and a result of 0 becomes 1. The password byte takes no part in this, so a decoder can run
    // the same key sequence without knowing the password.
    k[j] = uint8_t(k[j] + (j < 6 ? k[j + 1] : k[0]));
    if (k[j] == 0) k[j] = 1;
    j = (j + 1) % 7;
    // A byte becomes two letters from a to p, high half first: 0x3F gives dp.
    hex += char('a' + (c >> 4));
    hex += char('a' + (c & 15));
  }
  uint32_t sum = 0;
  for (char c : hex) sum += uint8_t(c);
  // Rounding the sum up to an even number makes m even, from 0 to 14, which keeps the length of
  // the whole text even. For the letters dp the sum is 100 + 112 = 212, so m is 4 and the check
  // letter is e.
  if (sum % 2 != 0) sum += 1;
  uint32_t m = sum % 16;
  char check = char('a' + m);
  std::string t = std::string(2, check) + hex;
  std::string appended;
  // The filler is drawn from t as it stands before the appending, check letters first, wrapping
  // round where t is shorter than m: eedp gives the filler ffea.
  for (uint32_t i = 0; i < m; ++i) appended += char('a' + uint8_t(t[i % t.size()]) % 16);
  t += appended;
  size_t length = t.size();
  // Every second letter of the first half changes places with its mirror image: eedpffea becomes
  // aefpfdee. A text of two letters has nothing to swap.
  for (size_t i = 0; i < (length - 1) / 2; i += 2) std::swap(t[i], t[length - 1 - i]);
  return "@01#$" + t;
}

// Undoes the swap, so a test can damage the letters as they stand before it.
std::string Unswapped(const std::string& stored) {
  // The swapped pairs do not overlap, so the same loop undoes the swap. The value must hold at
  // least the 5 characters of the marker, or substr throws.
  std::string t = stored.substr(5);
  size_t length = t.size();
  // The length is unsigned: without the test for more than one letter, an empty text would make
  // length - 1 wrap round to a huge bound.
  for (size_t i = 0; length > 1 && i < (length - 1) / 2; i += 2) std::swap(t[i], t[length - 1 - i]);
  return t;
}
std::string Reswapped(std::string t) {
  size_t length = t.size();
  for (size_t i = 0; length > 1 && i < (length - 1) / 2; i += 2) std::swap(t[i], t[length - 1 - i]);
  return "@01#$" + t;
}

// Decodes and checks the contract on the way: a refusal leaves an empty string, a success ends in
// a terminator right behind the returned count. The result is built from that count, so a NUL
// inside it would not be hidden.
int32_t Decode(const std::string& text, std::string* out) {
  char buffer[260];
  std::memset(buffer, 'X', sizeof buffer);
  int32_t n = decodeStoredPassword(text.data(), uint32_t(text.size()), buffer);
  for (size_t i = 256; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], 'X') << "written beyond the 255 bytes";
  if (n < 0) {
    EXPECT_EQ(buffer[0], '\0');
  } else {
    EXPECT_EQ(buffer[n], '\0');
  }
  *out = n >= 0 ? std::string(buffer, size_t(n)) : std::string();
  return n;
}

TEST(GluePassword, TheEmptyPasswordIsTheMarkerAndTwoLettersA) {
  EXPECT_EQ(Scramble(""), "@01#$aa");
  std::string out = "unchanged";
  EXPECT_EQ(Decode("@01#$aa", &out), 0);
  EXPECT_EQ(out, "");
}

TEST(GluePassword, StoredValuesDecodeBack) {
  std::string allBytes;
  for (int b = 1; b < 256; ++b) allBytes += char(b);
  // Seven and eight bytes lie on both sides of the point where the key starts its second round.
  // 254 bytes is the most that fits the buffer with its terminator, and allBytes starts at 1
  // because a decoded NUL is refused.
  const std::string passwords[] = {
      "a", "secret", "Tr0ub4dor&3", "p\xC3\xA4ss w\xC3\xB6rd", std::string(7, 'x'), std::string(8, 'x'),
      std::string(119, 'q'), allBytes.substr(0, 254), allBytes.substr(100),
  };
  for (const std::string& p : passwords) {
    std::string out;
    ASSERT_EQ(Decode(Scramble(p), &out), int32_t(p.size())) << p;
    EXPECT_EQ(out, p);
  }
}

TEST(GluePassword, TextWithoutTheMarkerIsCopiedAsItIs) {
  const std::string texts[] = {"", "plain", "@01#", "@01#x", "@01$#aa", "a@01#$aa", std::string(254, 'z')};
  for (const std::string& t : texts) {
    std::string out;
    EXPECT_EQ(Decode(t, &out), int32_t(t.size())) << t;
    EXPECT_EQ(out, t);
  }
  // The length bounds what is read.
  char buffer[255];
  // With a length of 4 the fifth character, which would complete the marker, is not looked at, so
  // the text counts as plain.
  EXPECT_EQ(decodeStoredPassword("@01#$aa", 4, buffer), 4);
  EXPECT_STREQ(buffer, "@01#");
}

TEST(GluePassword, PlainTextLongerThanTheBufferIsRefused) {
  std::string out;
  EXPECT_EQ(Decode(std::string(255, 'z'), &out), -1);
}

TEST(GluePassword, DamagedStoredValuesAreRefused) {
  const std::string good = Scramble("secret");  // check letter and filler present
  std::string t = Unswapped(good);
  ASSERT_GT(t[0] - 'a', 0) << "the case needs filler letters";
  // Reswapped puts the damaged letters where the decoder finds them after undoing the swap: aab is
  // stored as baa and leaves a single hex letter. The value pp claims 15 filler letters where none
  // follow.
  std::vector<std::pair<const char*, std::string>> cases = {
      {"marker only", "@01#$"},
      {"one letter", "@01#$a"},
      {"check letters differ", "@01#$ab"},
      {"filler beyond the text", "@01#$pp"},
      {"odd remainder", Reswapped("aab")},
      {"capital letter", Reswapped("AA")},
      {"letter past p", Reswapped("qq")},
      {"a digit", Reswapped("aa0a")},
      {"cut short", good.substr(0, good.size() - 1)},
      {"one letter more", good + "a"},
  };
  std::string wrongCheck = t;
  // The letter moves by two because a step of one can vanish when the sum is rounded up to even:
  // 195 and 196 both count as 196.
  wrongCheck[2] = char(wrongCheck[2] == 'a' ? 'c' : wrongCheck[2] - 2);
  cases.push_back({"hex letter changed", Reswapped(wrongCheck)});
  std::string wrongFiller = t;
  wrongFiller.back() = char(wrongFiller.back() == 'a' ? 'b' : 'a');
  cases.push_back({"filler letter changed", Reswapped(wrongFiller)});
  // Check letters and filler are right here; what is refused is the length, one byte more than
  // fits beside the terminator.
  cases.push_back({"more bytes than the buffer holds", Scramble(std::string(255, 'x'))});
  cases.push_back({"far too long", "@01#$" + std::string(5000, 'a')});
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(Decode(c.second, &out), -1) << c.first;
  }
}

// The utility stores what was typed, which holds no NUL: a value decoding to one is damaged
// (or was written with another key), and must not go out cut at that byte.
TEST(GluePassword, AStoredValueThatDecodesToANulIsRefused) {
  // The length is given because the constructor would otherwise stop at the NUL.
  const std::string withNul("ab\0cd", 5);
  std::string out;
  EXPECT_EQ(Decode(Scramble(withNul), &out), -1);
  EXPECT_EQ(Decode(Scramble(std::string(1, '\0')), &out), -1);
  // The NUL is the last of 254 bytes, a length that is accepted otherwise, so the refusal comes
  // from the NUL alone.
  EXPECT_EQ(Decode(Scramble(std::string(253, 'x') + '\0'), &out), -1);

  gluetest::DiagScope diag;
  const std::string stored = Scramble(withNul);
  const std::u16string wide(stored.begin(), stored.end());
  RtStringW sent;
  EXPECT_EQ(preparePassword(wide.data(), uint32_t(wide.size()), &sent), 1);
  EXPECT_EQ(sent.length, 0u);
  ASSERT_EQ(diag.count(), 1);
  EXPECT_EQ(diag.record(1).state, u"28000");
}

TEST(GluePassword, TheKeyIsASetting) {
  const std::string stored = Scramble("secret", "QWERTYU");
  std::string out;
  // The check letters are computed from the scrambled letters, not from the password, so a wrong
  // key goes unnoticed and gives 6 other bytes.
  ASSERT_EQ(Decode(stored, &out), 6);
  EXPECT_NE(out, "secret");
  char buffer[255];
  EXPECT_EQ(decodeStoredPasswordKeyed(stored.data(), uint32_t(stored.size()), buffer, "QWERTYU"), 6);
  EXPECT_STREQ(buffer, "secret");
  EXPECT_EQ(setStoredPasswordKey("QWERTY"), 1);
  EXPECT_EQ(setStoredPasswordKey("qwertyu"), 1);
  EXPECT_EQ(setStoredPasswordKey(nullptr), 1);
  ASSERT_EQ(setStoredPasswordKey("QWERTYU"), 0);
  EXPECT_EQ(Decode(stored, &out), 6);
  EXPECT_EQ(out, "secret");
  // The key outlasts the test, so the default has to be put back for the tests that follow.
  ASSERT_EQ(setStoredPasswordKey(DRV_STORED_PASSWORD_DEFAULT_KEY), 0);
  EXPECT_EQ(Decode(Scramble("secret"), &out), 6);
  EXPECT_EQ(out, "secret");
}

// Widening byte by byte is right just for ASCII, which the stored form is: the marker and letters
// from a to p.
std::u16string Widen(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

TEST(GluePassword, APasswordWithoutTheMarkerIsSentExactlyAsGiven) {
  gluetest::DiagScope diag;
  // The lone 0xD800 has no UTF-8 form, so it comes through just when the text is not converted on
  // the way. The 254 euro signs show that the limit counts characters: they would be 762 bytes in
  // UTF-8.
  const std::u16string passwords[] = {
      u"secret", u"p\u00e4ss\U0001F600", std::u16string{u'a', 0xD800, u'b'}, u"@01#", std::u16string(254, u'\u20ac'),
  };
  for (const std::u16string& p : passwords) {
    RtStringW out;
    ASSERT_EQ(preparePassword(p.data(), uint32_t(p.size()), &out), 0);
    EXPECT_EQ(std::u16string(out.z(), out.length), p);
  }
  EXPECT_EQ(diag.count(), 0);
}

TEST(GluePassword, AStoredPasswordIsDecoded) {
  gluetest::DiagScope diag;
  const std::string plain[] = {"", "secret", "p\xC3\xA4ss"};
  const std::u16string wide[] = {u"", u"secret", u"p\u00e4ss"};
  for (size_t i = 0; i < 3; ++i) {
    std::u16string stored = Widen(Scramble(plain[i]));
    RtStringW out;
    // The old content must be replaced even when the decoded password is empty.
    out.assignZ(u"left over");
    ASSERT_EQ(preparePassword(stored.data(), uint32_t(stored.size()), &out), 0);
    EXPECT_EQ(std::u16string(out.z(), out.length), wide[i]);
  }
  EXPECT_EQ(diag.count(), 0);
}

// The utility stores passwords of up to 119 characters; their stored form may pass 254.
TEST(GluePassword, AStoredFormLongerThan254CharactersIsDecoded) {
  gluetest::DiagScope diag;
  std::string password;
  std::string stored;
  // For 119 bytes the marker, check letters and hex letters make 5 + 2 + 238 = 245 characters, so
  // 10 or more filler letters are needed to pass 254. The last character is varied until the sum
  // gives that many.
  for (char c = 'a'; c <= 'z' && stored.size() <= 254; ++c) {
    password = std::string(118, 'x') + c;
    stored = Scramble(password);
  }
  ASSERT_GT(stored.size(), 254u);
  std::u16string wide = Widen(stored);
  RtStringW out;
  ASSERT_EQ(preparePassword(wide.data(), uint32_t(wide.size()), &out), 0);
  EXPECT_EQ(std::u16string(out.z(), out.length), Widen(password));
  EXPECT_EQ(diag.count(), 0);
  // Beyond what any password of 254 bytes needs, a stored value is too long.
  std::u16string huge = u"@01#$" + std::u16string(600, u'a');
  // 254 bytes need at most 5 + 2 + 508 + 14 = 529 characters; this value has 605.
  EXPECT_EQ(preparePassword(huge.data(), uint32_t(huge.size()), &out), 1);
  ASSERT_EQ(diag.count(), 1);
  EXPECT_NE(diag.record(1).text.find(u"Password too long"), std::u16string::npos);
}

TEST(GluePassword, APasswordAbove254CharactersFailsWithADiagnostic) {
  gluetest::DiagScope diag;
  std::u16string p(255, u'x');
  RtStringW out;
  EXPECT_EQ(preparePassword(p.data(), uint32_t(p.size()), &out), 1);
  EXPECT_EQ(out.length, 0u);
  ASSERT_EQ(diag.count(), 1);
  gluetest::Record r = diag.record(1);
  EXPECT_EQ(r.state, u"28000");
  EXPECT_NE(r.text.find(u"Password too long"), std::u16string::npos);
}

TEST(GluePassword, ADamagedStoredPasswordFailsWithADiagnostic) {
  gluetest::DiagScope diag;
  std::u16string stored = u"@01#$pp";
  RtStringW out;
  EXPECT_EQ(preparePassword(stored.data(), uint32_t(stored.size()), &out), 1);
  EXPECT_EQ(out.length, 0u);
  ASSERT_EQ(diag.count(), 1);
  gluetest::Record r = diag.record(1);
  EXPECT_EQ(r.state, u"28000");
  EXPECT_NE(r.text.find(u"stored password"), std::u16string::npos);
  // A stored value with characters the form never holds is damaged too.
  std::u16string odd = u"@01#$\u00e9\u00e9";
  EXPECT_EQ(preparePassword(odd.data(), uint32_t(odd.size()), &out), 1);
}

// The key as the driver's ini file gives it.
class GluePasswordKey : public crvtest::CoreTest {
 protected:
  // The key in force outlives the core that a test has started, so without this a key from one
  // test would decode the next one's values.
  void TearDown() override {
    EXPECT_EQ(setStoredPasswordKey(DRV_STORED_PASSWORD_DEFAULT_KEY), 0);
    CoreTest::TearDown();
  }
  std::string DecodedWithTheKeyInForce(const std::string& stored) {
    std::string out;
    Decode(stored, &out);
    return out;
  }
};

TEST_F(GluePasswordKey, TheIniFileNamesTheKey) {
  ASSERT_EQ(Start(std::string(crvtest::kTestIni) + "[StoredPassword]\nKey=QWERTYU\n"), 0);
  ASSERT_EQ(readStoredPasswordKey(), 0);
  EXPECT_EQ(DecodedWithTheKeyInForce(Scramble("secret", "QWERTYU")), "secret");
}

TEST_F(GluePasswordKey, WithoutTheSettingTheDefaultStays) {
  ASSERT_EQ(setStoredPasswordKey("QWERTYU"), 0);
  ASSERT_EQ(setStoredPasswordKey(DRV_STORED_PASSWORD_DEFAULT_KEY), 0);
  // No section, a section without the key, and an empty key all count as no setting and give 0,
  // not an error.
  for (const std::string& ini : {std::string(crvtest::kTestIni), std::string(crvtest::kTestIni) + "[StoredPassword]\n",
                                std::string(crvtest::kTestIni) + "[StoredPassword]\nKey=\n"}) {
    ASSERT_EQ(Start(ini), 0);
    EXPECT_EQ(readStoredPasswordKey(), 0);
    EXPECT_EQ(DecodedWithTheKeyInForce(Scramble("secret")), "secret");
    // The core is ended here so that the next round can start it with another ini text.
    KTExit();
  }
}

TEST_F(GluePasswordKey, AMalformedSettingIsReportedAndChangesNothing) {
  // In turn: lower-case letters, one character too few, one too many, and a space within the right
  // length.
  for (const char* key : {"abcdefg", "QWERTY", "QWERTYUI", "QWE RTY"}) {
    ASSERT_EQ(Start(std::string(crvtest::kTestIni) + "[StoredPassword]\nKey=" + key + "\n"), 0);
    EXPECT_EQ(readStoredPasswordKey(), 1) << key;
    EXPECT_EQ(DecodedWithTheKeyInForce(Scramble("secret")), "secret") << key;
    KTExit();
  }
  EXPECT_EQ(readStoredPasswordKey(nullptr), 0);
}

// Threads decode while another sets the key (to the value in force, so every decode has one
// right answer): the key is read whole, never half-written.
TEST(GluePasswordThreads, DecodingWhileTheKeyIsSet) {
  const std::string stored = Scramble("secret");
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        char out[255];
        // The text is compared just when the count is 6. Mismatches are counted atomically and
        // checked once, after the threads have ended.
        if (decodeStoredPassword(stored.data(), uint32_t(stored.size()), out) != 6 || std::strcmp(out, "secret") != 0)
          wrong.fetch_add(1);
      }
    });
  }
  threads.emplace_back([] {
    for (int i = 0; i < 2000; ++i) setStoredPasswordKey(DRV_STORED_PASSWORD_DEFAULT_KEY);
  });
  // The threads use stored and wrong by reference, so they have to end before the count is read
  // and the locals go.
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Every allocation of the password's path failed in turn: each step fails with a diagnostic and
// leaves the output empty.
TEST(GluePasswordMemory, EveryAllocationFailsCleanly) {
  // The two inputs take the two paths through preparePassword, decoding and plain copying, and
  // each must meet at least one allocation.
  const std::u16string inputs[] = {Widen(Scramble("secret")), u"plain"};
  for (const std::u16string& p : inputs) {
    int failed = 0;
    for (int n = 1; n <= 20; ++n) {
      // A new list for each step makes record 1 the diagnostic of this step and not of an earlier
      // one.
      gluetest::DiagScope diag;
      RtStringW out;
      int rc;
      {
        crvtest::FailNth fail(n);
        rc = preparePassword(p.data(), uint32_t(p.size()), &out);
        if (!crvtest::FailNth::Fired()) {
          EXPECT_EQ(rc, 0);
          break;
        }
      }
      ++failed;
      EXPECT_EQ(rc, 1) << n;
      EXPECT_EQ(out.length, 0u) << n;
      ASSERT_GE(diag.count(), 1) << n;
      EXPECT_EQ(diag.record(1).state, u"HY001") << n;
    }
    EXPECT_GE(failed, 1);
  }
}

}  // namespace
