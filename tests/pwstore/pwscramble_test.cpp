// The stored form: what the utility writes decodes back through the driver's own decoder (which
// checks the check letter, the filler and the hex letters), for the empty password, the longest
// one and every byte value; another key gives another text that the driver's key does not
// decode to the password.
#include <gtest/gtest.h>

#include <string>

#include "driver/drvglue.h"
#include "pwstore/pwscramble.h"

namespace {

std::string Decode(const std::string& stored, const char* key = DRV_STORED_PASSWORD_DEFAULT_KEY) {
  char out[255] = {};
  int32_t n = decodeStoredPasswordKeyed(stored.c_str(), uint32_t(stored.size()), out, key);
  return n < 0 ? std::string("<malformed>") : std::string(out, size_t(n));
}

TEST(PwScramble, EmptyPasswordIsTheMarkerAndTwoLettersA) {
  EXPECT_EQ(scramblePassword("", 0), "@01#$aa");
}

TEST(PwScramble, RoundTripsThroughTheDriversDecoder) {
  std::string everyByte;
  for (int b = 1; b < 256 && everyByte.size() < PWSTORE_MAX_PASSWORD_BYTES; ++b) everyByte.push_back(char(b));
  std::string longest(PWSTORE_MAX_PASSWORD_BYTES, 'z');
  const std::string cases[] = {"s", "secret", "hunter2", "p\xC3\xA4sswort", "1234567", "12345678", everyByte, longest};
  for (const std::string& password : cases) {
    std::string stored = scramblePassword(password.data(), password.size());
    SCOPED_TRACE(stored);
    ASSERT_EQ(stored.compare(0, 5, "@01#$"), 0);
    EXPECT_LE(stored.size() - 5, 255u);
    for (size_t i = 5; i < stored.size(); ++i) ASSERT_TRUE(stored[i] >= 'a' && stored[i] <= 'p');
    EXPECT_EQ(stored.find(password.size() > 2 ? password : std::string("\x01\x02\x03")), std::string::npos);
    EXPECT_EQ(Decode(stored), password);
  }
}

TEST(PwScramble, TheKeyChangesTheText) {
  const std::string password = "secret";
  std::string withDefault = scramblePassword(password.data(), password.size());
  std::string withOther = scramblePassword(password.data(), password.size(), "QWERTYU");
  EXPECT_NE(withDefault, withOther);
  EXPECT_EQ(Decode(withOther, "QWERTYU"), password);
  EXPECT_NE(Decode(withOther), password);
}

TEST(PwScramble, WipeLeavesNothing) {
  std::string text = "secret";
  wipeString(text);
  EXPECT_TRUE(text.empty());
}

}  // namespace
