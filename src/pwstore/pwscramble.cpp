/*
** pwscramble: the stored password form.  Each byte is masked with a key stream that advances
** the 7-letter key as it goes, written as two letters 'a'..'p'; a check letter (twice) in front
** and as many filler letters behind as the check letter is past 'a'; then mirrored pairs at even
** distances from the ends are swapped.  The driver's decoder undoes exactly this.
*/
#include "pwstore/pwscramble.h"

#include <cstdint>
#include <cstring>

#include "driver/drvglue.h"

namespace {

constexpr size_t kKeyLength = 7;

}  // namespace

void wipeString(std::string& text) {
  volatile char* p = text.data();
  for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
  text.clear();
}

std::string scramblePassword(const char* password, size_t n, const char* key) {
  uint8_t k[kKeyLength];
  std::memcpy(k, key != nullptr ? key : DRV_STORED_PASSWORD_DEFAULT_KEY, kKeyLength);
  std::string t;
  t.reserve(2 + 2 * n + 15 + 5);
  t.append(2, 'a');  // the check letter's places
  size_t j = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t mask = uint8_t(uint8_t(k[0] * j) ^ k[j]);
    const uint8_t c = uint8_t(uint8_t(password[i]) ^ mask);
    k[j] = uint8_t(k[j] + (j < kKeyLength - 1 ? k[j + 1] : k[0]));
    if (k[j] == 0) k[j] = 1;
    j = (j + 1) % kKeyLength;
    t.push_back(char('a' + (c >> 4)));
    t.push_back(char('a' + (c & 15)));
  }
  volatile uint8_t* wipeKey = k;
  for (size_t i = 0; i < kKeyLength; ++i) wipeKey[i] = 0;
  uint32_t sum = 0;
  for (size_t i = 2; i < t.size(); ++i) sum += uint8_t(t[i]);
  if (sum % 2 != 0) ++sum;
  const uint32_t m = sum % 16;
  t[0] = t[1] = char('a' + m);
  const size_t base = t.size();  // 2n + 2
  for (uint32_t i = 0; i < m; ++i) t.push_back(char('a' + uint8_t(t[i % base]) % 16));
  const size_t length = t.size();
  for (size_t i = 0; i < (length - 1) / 2; i += 2) std::swap(t[i], t[length - 1 - i]);
  t.insert(0, "@01#$");
  return t;
}
