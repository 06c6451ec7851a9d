// convert: decimal text and integers.  Overflow is detected before each step, so no value ever
// wraps; only the ASCII digits 0-9 count as digits (another script's digit would otherwise
// be taken at the wrong value).
#include "hxutilw/convert.h"

#include <unicode/uchar.h>

#include "hxutilw/rtdbcs.h"
#include "hxutilw/rtstrw.h"
#include "hxutilw/strpost.h"

namespace {

constexpr int kOk = 0;

inline bool isDigitW(char16_t unit) { return unit >= u'0' && unit <= u'9'; }
inline bool isDigitA(char byte) { return byte >= '0' && byte <= '9'; }
// A surrogate half is no character of its own, so it is ruled out before ICU is asked. NUL is not
// white space either, which is what stops the blank loops at the terminator.
inline bool isSpaceW(char16_t unit) { return !rtIsLead(unit) && !rtIsTrail(unit) && u_isWhitespace(unit); }

// Step of the 32- or 64-bit accumulation; false on overflow.
template <typename T>
bool addDigit(T* value, unsigned digit) {
  // Both largest values end in 5, so one bound and one digit test serve both widths: after
  // 429496729 a 5 still fits and gives 4294967295, while a 6 does not.
  constexpr T bound = static_cast<T>(~static_cast<T>(0)) / 10;  // 429496729 or 1844674407370955161
  if (*value > bound || (*value == bound && digit > 5)) return false;
  *value = *value * 10 + digit;
  return true;
}

// The grammar of textToU32W: an optional '+' as the very first unit, blanks, digits, blanks.
int parseU32W(const char16_t* text, uint32_t* value) {
  uint32_t i = 0;
  // The sign counts only at index 0, and blanks may follow it: "+ 5" gives 5, but " +5" stops at
  // the '+' and is invalid. textToI32W skips blanks before it calls, so there " +5" passes.
  if (text[0] == u'+') ++i;
  while (isSpaceW(text[i])) ++i;
  if (!isDigitW(text[i])) return RT_MSG_NUMBER_INVALID_CHAR;
  uint32_t v = 0;
  for (; isDigitW(text[i]); ++i) {
    if (!addDigit(&v, static_cast<unsigned>(text[i] - u'0'))) return RT_MSG_NUMBER_TOO_LARGE;
  }
  while (isSpaceW(text[i])) ++i;
  if (text[i] != 0) return RT_MSG_NUMBER_INVALID_CHAR;
  *value = v;
  return kOk;
}

int failW(int id, const char16_t* text) {
  strPostMessageArgW(static_cast<uint16_t>(id), text, strLenW(text));
  return 1;
}

int failA(int id, const char* text, uint32_t length) {
  strPostMessageArgA(static_cast<uint16_t>(id), text, length);
  return 1;
}

uint32_t lengthA(const char* text) {
  uint32_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

// White space of counted narrow text at text[i], with its size (the full-width space is two bytes).
uint32_t spaceAt(const char* text, uint32_t count, uint32_t i) {
  auto b = static_cast<unsigned char>(text[i]);
  if (b == ' ' || (b >= '\t' && b <= '\r')) return 1;
  // The second byte is read only if it lies inside the count. A result of 2 thus never carries
  // parseCountedA past the end, which keeps count - argStart from wrapping in its callers.
  if (b == 0x81 && i + 1 < count && dbcsIsSpace(text + i)) return 2;
  return 0;
}

// Counted narrow grammar: blanks and '+', digits, blanks; the count may end it anywhere.
template <typename T>
int parseCountedA(const char* text, uint32_t count, T* value, uint32_t* argStart) {
  // argStart is set before the first return, so the callers can use it for the message after a
  // failure: for "  12x" it is 2 and the message shows "12x".
  uint32_t i = 0, size;
  while (i < count && (size = spaceAt(text, count, i)) != 0) i += size;
  *argStart = i;
  while (i < count && (text[i] == '+' || spaceAt(text, count, i) != 0)) i += text[i] == '+' ? 1 : spaceAt(text, count, i);
  T v = 0;
  // Running out of text here is no error: a count of 0, or one covering only blanks and '+', gives
  // the value 0, while parseU64A demands a digit.
  if (i < count && !isDigitA(text[i])) return RT_MSG_NUMBER_INVALID_CHAR;
  for (; i < count && isDigitA(text[i]); ++i) {
    if (!addDigit(&v, static_cast<unsigned>(text[i] - '0'))) return RT_MSG_NUMBER_TOO_LARGE;
  }
  while (i < count && (size = spaceAt(text, count, i)) != 0) i += size;
  if (i < count) return RT_MSG_NUMBER_INVALID_CHAR;
  *value = v;
  return kOk;
}

// NUL-terminated narrow grammar of textToU64A; digits are required.
int parseU64A(const char* text, uint64_t* value) {
  // Signs and blanks may mix in any order before the digits, so "+ +7" gives 7. A blank that
  // begins with 0x81 is two bytes long and must be passed whole.
  uint32_t i = 0;
  while (text[i] == '+' || dbcsIsSpace(text + i)) i += text[i] == static_cast<char>(0x81) ? 2 : 1;
  if (!isDigitA(text[i])) return RT_MSG_NUMBER_INVALID_CHAR;
  uint64_t v = 0;
  for (; isDigitA(text[i]); ++i) {
    if (!addDigit(&v, static_cast<unsigned>(text[i] - '0'))) return RT_MSG_NUMBER_TOO_LARGE;
  }
  while (dbcsIsSpace(text + i)) i += text[i] == static_cast<char>(0x81) ? 2 : 1;
  if (text[i] != 0) return RT_MSG_NUMBER_INVALID_CHAR;
  *value = v;
  return kOk;
}

const char* skipBlanksA(const char* text) {
  while (dbcsIsSpace(text)) text += *text == static_cast<char>(0x81) ? 2 : 1;
  return text;
}

template <typename Unit, typename T>
uint32_t writeUnsigned(Unit* buffer, uint32_t size, T value) {
  // Twenty digits hold the largest 64-bit value, 18446744073709551615. They are made from last to
  // first and copied in reverse, and the do loop gives 0 its one digit. A buffer that is too small
  // is left untouched.
  Unit digits[20];
  uint32_t n = 0;
  do {
    digits[n++] = static_cast<Unit>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  if (size < n) return 0;
  for (uint32_t i = 0; i < n; ++i) buffer[i] = digits[n - 1 - i];
  return n;
}

template <typename Unit, typename S, typename U>
uint32_t writeSigned(Unit* buffer, uint32_t size, S value) {
  if (value >= 0) return writeUnsigned(buffer, size, static_cast<U>(value));
  // Without this test a size of 0 would wrap to a huge size - 1 below.
  if (size < 2) return 0;
  // Negating as unsigned works for the smallest value too, whose magnitude the signed type cannot
  // hold: -2147483648 gives 2147483648.
  U magnitude = static_cast<U>(0) - static_cast<U>(value);
  uint32_t n = writeUnsigned(buffer + 1, size - 1, magnitude);
  if (n == 0) return 0;
  buffer[0] = '-';
  return n + 1;
}

template <typename Unit>
uint32_t terminate(Unit* buffer, uint32_t n) {
  buffer[n] = 0;
  return n;
}

}  // namespace

int textToU32W(const char16_t* text, uint32_t* out) {
  uint32_t value;
  int id = parseU32W(text, &value);
  if (id != kOk) return failW(id, text);
  *out = value;
  return 0;
}

int textToI32W(const char16_t* text, int32_t* out) {
  uint32_t i = 0;
  while (isSpaceW(text[i])) ++i;
  bool negative = text[i] == u'-';
  if (negative) ++i;
  uint32_t magnitude;
  int id = parseU32W(text + i, &magnitude);
  // Negative numbers reach one further: 2147483648 is accepted after a '-' and refused without it.
  // The magnitude is then negated as unsigned, so no signed overflow arises.
  if (id == kOk && magnitude > (negative ? 2147483648u : 2147483647u)) id = RT_MSG_NUMBER_TOO_LARGE;
  if (id != kOk) return failW(id, text);
  *out = negative ? static_cast<int32_t>(0u - magnitude) : static_cast<int32_t>(magnitude);
  return 0;
}

int textToU16W(const char16_t* text, uint16_t* out) {
  uint32_t value;
  int id = parseU32W(text, &value);
  if (id == kOk && value > 65535) id = RT_MSG_NUMBER_TOO_LARGE;
  if (id != kOk) return failW(id, text);
  *out = static_cast<uint16_t>(value);
  return 0;
}

int textToU64A(const char* text, uint64_t* out) {
  uint64_t value;
  int id = parseU64A(text, &value);
  if (id != kOk) {
    // The message argument starts after the blanks but keeps any '+', since skipBlanksA does not
    // pass signs.
    const char* arg = skipBlanksA(text);
    return failA(id, arg, lengthA(arg));
  }
  *out = value;
  return 0;
}

int textToU32A(const char* text, uint32_t* out) {
  const char* rest = skipBlanksA(text);
  if (*rest == '-') return failA(RT_MSG_NUMBER_INVALID_CHAR, rest + 1, lengthA(rest + 1));
  uint64_t value;
  int id = parseU64A(rest, &value);
  if (id == kOk && value > 4294967295u) id = RT_MSG_NUMBER_TOO_LARGE;
  if (id != kOk) return failA(id, rest, lengthA(rest));
  // out may be null here, so the call can serve as a mere check of the text.
  if (out) *out = static_cast<uint32_t>(value);
  return 0;
}

int textToU32NA(const char* text, uint16_t count, uint32_t* out) {
  uint32_t value, argStart;
  int id = parseCountedA(text, count, &value, &argStart);
  if (id != kOk) return failA(id, text + argStart, count - argStart);
  *out = value;
  return 0;
}

int textToU64NA(const char* text, uint16_t count, uint64_t* out) {
  uint64_t value;
  uint32_t argStart;
  int id = parseCountedA(text, count, &value, &argStart);
  if (id != kOk) return failA(id, text + argStart, count - argStart);
  *out = value;
  return 0;
}

int textToU16NA(const char* text, uint16_t count, uint16_t* out) {
  uint32_t value, argStart;
  int id = parseCountedA(text, count, &value, &argStart);
  if (id == kOk && value > 65535) id = RT_MSG_NUMBER_TOO_LARGE;
  if (id != kOk) return failA(id, text + argStart, count - argStart);
  *out = static_cast<uint16_t>(value);
  return 0;
}

// The forms that take a size write no terminator and return the number of units. 0 means that the
// buffer was too small, as even the value 0 takes one unit.
uint32_t u32ToTextA(char* buffer, uint32_t size, uint32_t value) { return writeUnsigned(buffer, size, value); }
uint32_t u32ToTextW(char16_t* buffer, uint32_t size, uint32_t value) { return writeUnsigned(buffer, size, value); }
uint32_t i32ToTextA(char* buffer, uint32_t size, int32_t value) { return writeSigned<char, int32_t, uint32_t>(buffer, size, value); }
uint32_t i32ToTextW(char16_t* buffer, uint32_t size, int32_t value) {
  return writeSigned<char16_t, int32_t, uint32_t>(buffer, size, value);
}
uint32_t u64ToTextA(char* buffer, uint32_t size, uint64_t value) { return writeUnsigned(buffer, size, value); }
uint32_t u64ToTextW(char16_t* buffer, uint32_t size, uint64_t value) { return writeUnsigned(buffer, size, value); }
uint32_t i64ToTextA(char* buffer, uint32_t size, int64_t value) { return writeSigned<char, int64_t, uint64_t>(buffer, size, value); }
uint32_t i64ToTextW(char16_t* buffer, uint32_t size, int64_t value) {
  return writeSigned<char16_t, int64_t, uint64_t>(buffer, size, value);
}
// In the forms without a size the buffer must hold the longest result and the NUL: 11 units for
// unsigned 32 bits, 12 for signed, 21 for either 64-bit form.
uint32_t u32ToTextZA(char* buffer, uint32_t value) { return terminate(buffer, u32ToTextA(buffer, 31, value)); }
uint32_t u64ToTextZA(char* buffer, uint64_t value) { return terminate(buffer, u64ToTextA(buffer, 31, value)); }
uint32_t i64ToTextZA(char* buffer, int64_t value) { return terminate(buffer, i64ToTextA(buffer, 31, value)); }
uint32_t u32ToTextZW(char16_t* buffer, uint32_t value) { return terminate(buffer, u32ToTextW(buffer, 31, value)); }
// Five digits are enough for 65535, so six bytes with the NUL will do.
uint32_t u16ToTextZA(char* buffer, uint16_t value) { return terminate(buffer, u32ToTextA(buffer, 5, value)); }
uint32_t i32ToTextZW(char16_t* buffer, int32_t value) { return terminate(buffer, i32ToTextW(buffer, 31, value)); }
