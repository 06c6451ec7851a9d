/*
** drvpasswd: the password the driver sends, and the decoding of passwords that the
** password-store utility keeps in a data source's settings.
**
** The stored form is OBFUSCATION, not encryption: the 7-letter key is the same in every copy of
** the driver and the utility, so anyone holding either can recover a stored password.  The
** form is kept exactly because existing data sources hold it: "@01#$", then lower-case letters
** that are, after mirrored pairs are swapped back, the check letter twice, two letters 'a'..'p'
** per masked byte, and as many filler letters as the check letter is past 'a'.
**
** Every length in a stored value is checked against the text before anything is copied, and a
** value that is not exactly of that form is refused with a diagnostic: sending the remains of a
** damaged value as a password would only lock the account.  A value without the marker is no
** stored value and is sent exactly as given.
*/
#include <atomic>
#include <cstring>
#include <mutex>

#include "driver/drvglue.h"
#include "driver/drvmsg.h"
#include "hxutilw/basediag.h"
#include "vobb/errlib.h"
#include "vobb/rscmgr.h"
#include "voccore/ccutil.h"

namespace {

constexpr char kMarker[] = "@01#$";
constexpr uint32_t kMarkerLength = 5;
constexpr uint32_t kKeyLength = 7;
constexpr uint32_t kMaxPassword = 254;  // characters sent, and decoded bytes (+ terminator = 255)
// The longest stored text after the marker that can hold kMaxPassword bytes.
constexpr uint32_t kMaxStoredLetters = 2 + 2 * kMaxPassword + 15;
constexpr uint16_t kState28000 = 46;

std::mutex keyLock;
char configuredKey[kKeyLength + 1] = DRV_STORED_PASSWORD_DEFAULT_KEY;

void wipe(void* block, size_t bytes) {
  volatile auto* p = static_cast<volatile unsigned char*>(block);
  for (size_t i = 0; i < bytes; ++i) p[i] = 0;
}

bool isHexLetter(char c) { return c >= 'a' && c <= 'p'; }

/* Mirrored pairs, as the utility swaps them: k and L-1-k for even k below (L-1)/2.  Its own
** inverse. */
void swapPairs(char* text, uint32_t length) {
  if (length < 2) return;
  for (uint32_t k = 0; k < (length - 1) / 2; k += 2) {
    char c = text[k];
    text[k] = text[length - 1 - k];
    text[length - 1 - k] = c;
  }
}

/* The check letter of the hex letters: their byte sum, made even, modulo 16, past 'a'. */
char checkLetter(const char* hex, uint32_t count) {
  uint32_t sum = 0;
  for (uint32_t i = 0; i < count; ++i) sum += uint8_t(hex[i]);
  if (sum % 2 != 0) ++sum;
  return char('a' + sum % 16);
}

}  // namespace

int setStoredPasswordKey(const char* key) {
  if (key == nullptr || std::strlen(key) != kKeyLength) return 1;
  for (uint32_t i = 0; i < kKeyLength; ++i)
    if (key[i] < 'A' || key[i] > 'Z') return 1;
  std::lock_guard<std::mutex> lock(keyLock);
  std::memcpy(configuredKey, key, kKeyLength + 1);
  return 0;
}

int readStoredPasswordKey(RSC_Handle* configuration) {
  if (configuration == nullptr) return 0;
  ERRLIB_ErrorStack* stack = nullptr;
  if (ERRLIB_ErrorStack_Create(&stack) != 0) return 1;
  char value[64] = {};
  int result = 0;
  if (RSC_Key_GetValue(configuration, "StoredPassword", "Key", RSC_TYPE_STRING, value, sizeof value, "", stack) !=
      0) {
    // Only an absent section or key means the default.
    ERRLIB_Error* last = nullptr;
    bool absent = ERRLIB_ErrorStack_PeekLast(stack, &last) == 0 && last != nullptr &&
                  last->Origin == ERRLIB_ORIGIN_CONFIG && (last->Id == RSC_ERR_NO_SECTION || last->Id == RSC_ERR_NO_KEY);
    result = absent ? 0 : 1;
  } else if (value[0] != '\0') {
    result = setStoredPasswordKey(value);
  }
  ERRLIB_ErrorStack_Destroy(stack);
  return result;
}

int readStoredPasswordKey() { return readStoredPasswordKey(CCU_State().configuration); }

int32_t decodeStoredPasswordKeyed(const char* text, uint32_t length, char* out, const char* key) {
  out[0] = '\0';
  if (text == nullptr) return 0;
  length = uint32_t(strnlen(text, length));
  if (length < kMarkerLength || std::memcmp(text, kMarker, kMarkerLength) != 0) {
    if (length > kMaxPassword) return -1;
    std::memcpy(out, text, length);
    out[length] = '\0';
    return int32_t(length);
  }
  const uint32_t letters = length - kMarkerLength;
  if (letters < 2 || letters > kMaxStoredLetters) return -1;
  char t[kMaxStoredLetters];
  std::memcpy(t, text + kMarkerLength, letters);
  swapPairs(t, letters);
  int32_t result = -1;
  do {
    bool allLetters = true;
    for (uint32_t i = 0; i < letters && allLetters; ++i) allLetters = isHexLetter(t[i]);
    if (!allLetters || t[0] != t[1]) break;
    const uint32_t filler = uint32_t(t[0] - 'a');
    if (filler > letters - 2 || (letters - 2 - filler) % 2 != 0) break;
    const uint32_t hexCount = letters - 2 - filler;
    const uint32_t n = hexCount / 2;
    if (n > kMaxPassword) break;
    const char* hex = t + 2;
    bool wellFormed = checkLetter(hex, hexCount) == t[0];
    // The filler repeats the check and hex letters, each reduced to 'a'..'p'.
    for (uint32_t k = 0; k < filler && wellFormed; ++k)
      wellFormed = t[2 + hexCount + k] == char('a' + uint8_t(t[k % (hexCount + 2)]) % 16);
    if (!wellFormed) break;
    uint8_t k[kKeyLength];
    std::memcpy(k, key, kKeyLength);
    uint32_t j = 0;
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t masked = uint8_t(((hex[2 * i] - 'a') * 16 + (hex[2 * i + 1] - 'a')) & 0xFF);
      const uint8_t mask = uint8_t(uint8_t(k[0] * j) ^ k[j]);
      out[i] = char(masked ^ mask);
      k[j] = uint8_t(k[j] + (j < kKeyLength - 1 ? k[j + 1] : k[0]));
      if (k[j] == 0) k[j] = 1;
      j = (j + 1) % kKeyLength;
    }
    wipe(k, sizeof k);
    // What the utility stores was typed and holds no NUL: one here means a damaged value or
    // another key, and the password would go out cut at it.
    if (std::memchr(out, '\0', n) != nullptr) {
      wipe(out, n);
      break;
    }
    out[n] = '\0';
    result = int32_t(n);
  } while (false);
  wipe(t, sizeof t);
  if (result < 0) out[0] = '\0';
  return result;
}

int32_t decodeStoredPassword(const char* text, uint32_t length, char* out) {
  char key[kKeyLength + 1];
  {
    std::lock_guard<std::mutex> lock(keyLock);
    std::memcpy(key, configuredKey, sizeof key);
  }
  return decodeStoredPasswordKeyed(text, length, out, key);
}

int preparePassword(const char16_t* password, uint32_t length, RtStringW* out) {
  out->clear();
  if (password == nullptr || length == 0) return 0;
  static const char16_t kWideMarker[] = u"@01#$";
  const bool stored =
      length >= kMarkerLength && std::memcmp(password, kWideMarker, kMarkerLength * sizeof(char16_t)) == 0;
  // The limit is the password's: a stored value is longer than the one it stands for (the
  // utility stores passwords whose stored form runs to 260 characters).
  if (length > (stored ? kMarkerLength + kMaxStoredLetters : kMaxPassword)) {
    raiseStateMsg(kState28000, DRV_MSG_PASSWORD_TOO_LONG);
    return 1;
  }
  if (!stored) return out->assign(password, length) != 0 ? 1 : 0;
  // A stored value is letters and the marker: anything else makes it malformed, so the
  // conversion's bound never cuts a well-formed one.
  char narrow[(kMarkerLength + kMaxStoredLetters) * 3 + 1];
  uint32_t bytes = utf16ToUtf8(narrow, sizeof narrow - 1, password, length);
  narrow[bytes] = '\0';
  char decoded[kMaxPassword + 1];
  int32_t n = decodeStoredPassword(narrow, bytes, decoded);
  wipe(narrow, sizeof narrow);
  if (n < 0) {
    raiseStateMsg(kState28000, DRV_MSG_STORED_PASSWORD_MALFORMED);
    return 1;
  }
  char16_t wide[kMaxPassword + 1];
  uint32_t units = utf8ToUtf16(wide, kMaxPassword, decoded, uint32_t(strnlen(decoded, size_t(n))));
  wipe(decoded, sizeof decoded);
  int failed = out->assign(wide, units) != 0 ? 1 : 0;
  wipe(wide, sizeof wide);
  return failed;
}
