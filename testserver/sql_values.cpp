// Values between SQLite and the wire (sql_values.h).
#include "sql_values.h"

#include <sqlite3.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace crvtestsrv {
namespace {

// Converts values both ways between SQLite and the typed wire stream. Going out, putColumnValue
// picks a branch by wire type, converts the current row's column with the helpers here, and calls
// a STRM_Put function once the conversion and range checks have passed, so a refused value leaves
// nothing in the stream. Coming in, readWireValue fills an SqlValue, rowIdFromWire turns an 8-byte
// row id into its integer, and bindValue hands the result to SQLite. Packed decimals go through
// text in both directions. The code holds no state between calls; functions that take `error`
// return false with an SQLSTATE text in it.
const char kBadNumber[] = "[22018] invalid character value for a numeric cast";
// Used when the source does read as a number but the target cannot hold it; kBadNumber is for a
// source that is no number at all.
const char kOutOfRange[] = "[22003] numeric value out of range";
const char kBadDatetime[] = "[22007] invalid datetime format";

// The bytes of the first `characters` characters of a UTF-8 text: a column's declared length
// counts characters, however many bytes each one takes (the client sizes its buffers by the
// declared length times its largest character).
size_t utf8Cut(const unsigned char* text, size_t length, size_t characters) {
  size_t seen = 0;
  for (size_t at = 0; at < length; ++at) {
    // Bytes of the form 10xxxxxx continue a character and are not counted. The cut therefore falls
    // on the first byte of the next character: for C3 A9 61 and one character it returns 2, not 1.
    if ((text[at] & 0xC0) == 0x80) continue;
    if (seen == characters) return at;
    ++seen;
  }
  return length;
}

// Strips blanks, tabs and line ends from both ends. strchr also finds the terminator of its set
// when asked for a zero byte, so both loops test for '\0' separately; without that, zero bytes
// would be trimmed as if they were blanks.
std::string trimmed(const char* text, size_t length) {
  size_t begin = 0, end = length;
  while (begin < end && std::strchr(" \t\r\n", text[begin]) != nullptr && text[begin] != '\0') ++begin;
  while (end > begin && std::strchr(" \t\r\n", text[end - 1]) != nullptr && text[end - 1] != '\0') --end;
  return std::string(text + begin, end - begin);
}

// Accepts a text only if strtoll consumes all of it, and leaves `value` alone on failure. The
// empty text is refused first because its end pointer would equal its start and pass as 0.
bool parseInteger(const std::string& text, int64_t& value) {
  if (text.empty()) return false;
  // strtoll sets errno on overflow but does not clear it on success, so a leftover code would make
  // a good number fail.
  errno = 0;
  char* end = nullptr;
  long long parsed = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || end != text.c_str() + text.size()) return false;
  value = parsed;
  return true;
}

bool parseReal(const std::string& text, double& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  double parsed = std::strtod(text.c_str(), &end);
  // The finite test refuses "inf" and "nan", which strtod accepts, and also texts such as "1e999"
  // that overflow to infinity. Callers then use numericText to tell the overflow from plain
  // nonsense.
  if (end != text.c_str() + text.size() || !std::isfinite(parsed)) return false;
  value = parsed;
  return true;
}

// A text that reads as a number, though perhaps one too large for any type: such a text is out
// of range, not an invalid character value.
bool numericText(const std::string& text) {
  // The character set keeps out "inf", "nan" and hexadecimal forms, which strtod would otherwise
  // read. So "1e999" gives true here and is reported as out of range, while "abc" gives false.
  if (text.empty() || text.find_first_not_of("+-.0123456789eE") != std::string::npos) return false;
  char* end = nullptr;
  std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size();
}

// The column as a 64-bit integer; a real is truncated toward zero.
bool columnInteger(sqlite3_stmt* stmt, int column, int64_t& value, std::string& error) {
  switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER:
      value = sqlite3_column_int64(stmt, column);
      return true;
    case SQLITE_FLOAT: {
      double d = std::trunc(sqlite3_column_double(stmt, column));
      // The bound is 2 to the 63rd: its negative fits an int64_t, its positive does not, hence >=
      // on one side and < on the other. The cast below is undefined outside this range, so the
      // test must come first.
      if (!(d >= -9.2233720368547758e18 && d < 9.2233720368547758e18)) {
        error = kOutOfRange;
        return false;
      }
      value = static_cast<int64_t>(d);
      return true;
    }
    case SQLITE_TEXT: {
      const char* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
      // The byte count is asked for after sqlite3_column_text, since fetching the text may convert
      // the value and change its length.
      std::string t = trimmed(text != nullptr ? text : "", size_t(sqlite3_column_bytes(stmt, column)));
      // The integer parse goes first because a double holds only 53 bits of precision:
      // 9007199254740993 would come back as 9007199254740992. The real parse then picks up forms
      // like "12.9", which gives 12, and "1e3".
      if (parseInteger(t, value)) return true;
      double d = 0;
      if (parseReal(t, d) && d >= -9.2233720368547758e18 && d < 9.2233720368547758e18) {
        value = static_cast<int64_t>(std::trunc(d));
        return true;
      }
      error = numericText(t) ? kOutOfRange : kBadNumber;
      return false;
    }
    default:
      error = kBadNumber;
      return false;
  }
}

// Reads the column as a double; SQLite widens an integer itself. Text must be a number from end to
// end after trimming, and blobs and nulls are refused.
bool columnReal(sqlite3_stmt* stmt, int column, double& value, std::string& error) {
  switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER:
    case SQLITE_FLOAT:
      value = sqlite3_column_double(stmt, column);
      return true;
    case SQLITE_TEXT: {
      const char* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
      const std::string t = trimmed(text != nullptr ? text : "", size_t(sqlite3_column_bytes(stmt, column)));
      if (parseReal(t, value)) return true;
      error = numericText(t) ? kOutOfRange : kBadNumber;
      return false;
    }
    default:
      error = kBadNumber;
      return false;
  }
}

// Fixed-width decimal fields of a date or time text.
bool digits(const std::string& t, size_t at, size_t count, int& value) {
  // The length test lets callers probe any position of a short text without reading past its end.
  if (at + count > t.size()) return false;
  value = 0;
  for (size_t i = 0; i < count; ++i) {
    char c = t[at + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

// Checks only the first ten characters, "YYYY-MM-DD"; what follows is left to the caller, which
// must either require a length of 10 or parse the rest as a time. `date` is written only on
// success.
bool parseDate(const std::string& t, STRM_Date& date) {
  int y = 0, m = 0, d = 0;
  if (!digits(t, 0, 4, y) || t.size() < 10 || t[4] != '-' || !digits(t, 5, 2, m) || t[7] != '-' ||
      !digits(t, 8, 2, d))
    return false;
  if (m < 1 || m > 12 || d < 1 || d > 31) return false;
  date = STRM_Date{int16_t(y), uint16_t(m), uint16_t(d)};
  return true;
}

// "HH:MM:SS" at `at`, with an optional fraction behind it (nanoseconds).
bool parseTime(const std::string& t, size_t at, STRM_Time& time, uint32_t* fraction) {
  int h = 0, m = 0, s = 0;
  if (!digits(t, at, 2, h) || t.size() < at + 8 || t[at + 2] != ':' || !digits(t, at + 3, 2, m) ||
      t[at + 5] != ':' || !digits(t, at + 6, 2, s))
    return false;
  // Seconds up to 61 are let through, the range ODBC allows for leap seconds.
  if (h > 23 || m > 59 || s > 61) return false;
  size_t end = at + 8;
  uint32_t ns = 0;
  if (end < t.size() && t[end] == '.') {
    size_t i = end + 1;
    // The weight of the first fraction digit in nanoseconds; it falls tenfold per digit. ".25"
    // gives 2 * 100000000 + 5 * 10000000 = 250000000. After nine digits the weight is 0, so
    // further digits are accepted but add nothing.
    uint32_t scale = 100000000;
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
      ns += uint32_t(t[i] - '0') * scale;
      scale /= 10;
    }
    // A point with no digit behind it is refused.
    if (i == end + 1) return false;
    end = i;
  }
  // Anything left over, such as a zone suffix, makes the whole text invalid.
  if (end != t.size()) return false;
  time = STRM_Time{uint16_t(h), uint16_t(m), uint16_t(s)};
  if (fraction != nullptr) *fraction = ns;
  return true;
}

std::string columnText(sqlite3_stmt* stmt, int column) {
  const char* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  return trimmed(text != nullptr ? text : "", size_t(sqlite3_column_bytes(stmt, column)));
}

// Sends a text column as a date, time or timestamp; other storage classes are refused, so a number
// is not read as a day count or an epoch time. The whole text must parse even when only part of it
// is sent.
bool putDatetime(STRM_Stream* out, sqlite3_stmt* stmt, int column, int32_t type, std::string& error) {
  if (sqlite3_column_type(stmt, column) != SQLITE_TEXT) {
    error = kBadDatetime;
    return false;
  }
  const std::string t = columnText(stmt, column);
  STRM_Date date{};
  STRM_Time time{};
  uint32_t fraction = 0;
  bool ok = false;
  switch (type) {
    case kWireDate:
      // A date may carry a time behind a blank or 'T'. That time is validated and then dropped.
      // Since parseDate guarantees ten characters, a length other than 10 means t[10] exists.
      ok = parseDate(t, date) && (t.size() == 10 || ((t[10] == ' ' || t[10] == 'T') && parseTime(t, 11, time, nullptr)));
      if (ok) STRM_PutDate(out, &date);
      break;
    case kWireTime:
      // Takes a bare time, or the time part of a full timestamp. A date alone is refused here, as
      // it has no time to send. The null fraction pointer means a fraction is checked but not
      // sent.
      ok = parseTime(t, 0, time, nullptr) ||
           (parseDate(t, date) && t.size() > 10 && (t[10] == ' ' || t[10] == 'T') && parseTime(t, 11, time, nullptr));
      if (ok) STRM_PutTime(out, &time);
      break;
    default:
      // A date alone becomes midnight, because `time` and `fraction` start out as zero.
      ok = parseDate(t, date) &&
           (t.size() == 10 || ((t[10] == ' ' || t[10] == 'T') && parseTime(t, 11, time, &fraction)));
      if (ok) {
        STRM_Timestamp stamp{date.year, date.month, date.day, time.hour, time.minute, time.second, fraction};
        STRM_PutTimestamp(out, &stamp);
      }
      break;
  }
  if (!ok) error = kBadDatetime;
  return ok;
}

// Shortest text that reads back as the same double.
std::string realText(double d) {
  char buffer[40];
  // 17 significant digits are enough to restore any double, so the last round needs no fallback.
  // 0.1 already succeeds at 15 digits, while 0.1 + 0.2 needs all 17 and becomes
  // 0.30000000000000004.
  for (int precision = 15; precision <= 17; ++precision) {
    std::snprintf(buffer, sizeof buffer, "%.*g", precision, d);
    if (std::strtod(buffer, nullptr) == d) break;
  }
  return buffer;
}

const char kHex[] = "0123456789ABCDEF";

}  // namespace

// Collects digits and a scale, normalises them, then packs. "-12.340" gives digits 12340 with
// scale 3, then 1234 with scale 2, and finally the bytes 04 02 01 23 4D. `packed` is touched only
// once the value is known to fit.
bool decimalTextToPacked(const std::string& input, std::string& packed) {
  std::string t = trimmed(input.data(), input.size());
  size_t at = 0;
  bool negative = false;
  if (at < t.size() && (t[at] == '+' || t[at] == '-')) negative = t[at++] == '-';
  std::string digitsText;
  int scale = 0;
  bool point = false, any = false;
  for (; at < t.size(); ++at) {
    char c = t[at];
    if (c >= '0' && c <= '9') {
      any = true;
      // Bounds the work on a long text before normalising. The cap is twice the final limit
      // because leading zeros and trailing fraction zeros still count here and may go later.
      if (digitsText.size() > size_t(kMaxDecimalDigits) * 2) return false;
      digitsText.push_back(c);
      if (point) ++scale;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (!any) return false;
  if (at < t.size()) {
    if (t[at] != 'e' && t[at] != 'E') return false;
    int64_t exponent = 0;
    // The exponent is bounded before it is narrowed to int, which also limits how many zeros can
    // be appended below. A bare "1e" fails because parseInteger refuses an empty text.
    if (!parseInteger(t.substr(at + 1), exponent) || exponent < -kMaxDecimalDigits * 2 ||
        exponent > kMaxDecimalDigits * 2)
      return false;
    // A positive exponent lowers the scale: "1e3" has digit 1 and scale -3, which the later step
    // turns into 1000 with scale 0.
    scale -= int(exponent);
  }
  // Leading zeros go; trailing zeros of the fraction go; a negative scale becomes zeros.
  size_t first = digitsText.find_first_not_of('0');
  digitsText = first == std::string::npos ? std::string() : digitsText.substr(first);
  // Only zeros behind the point may go, so the loop stops at scale 0 and 100 keeps its digits.
  while (scale > 0 && !digitsText.empty() && digitsText.back() == '0') {
    digitsText.pop_back();
    --scale;
  }
  // Zero in any spelling ("-0.00", "0e5") becomes the single digit 0 with scale 0 and a plus sign.
  // This must come before the negative scale is expanded, or "0e5" would grow into a row of zeros.
  if (digitsText.empty()) {
    digitsText.assign(1, '0');
    scale = 0;
    negative = false;
  }
  if (scale < 0) {
    digitsText.append(size_t(-scale), '0');
    scale = 0;
  }
  // A fraction longer than its digits keeps leading zeros (0.05 is digits "5", scale 2).
  if (digitsText.size() > size_t(kMaxDecimalDigits) || scale > kMaxDecimalDigits) return false;
  const size_t count = digitsText.size();
  std::string nibbles;
  // Digits plus the sign must fill whole bytes, so an even digit count gets a zero nibble in
  // front. The size is then count / 2 + 3 with the two header bytes, the formula both readers of
  // packed data use.
  if (count % 2 == 0) nibbles.push_back(0);
  for (char c : digitsText) nibbles.push_back(char(c - '0'));
  nibbles.push_back(negative ? 0x0D : 0x0C);
  packed.clear();
  packed.push_back(char(uint8_t(count)));
  packed.push_back(char(int8_t(scale)));
  for (size_t i = 0; i < nibbles.size(); i += 2) packed.push_back(char((nibbles[i] << 4) | nibbles[i + 1]));
  return true;
}

// Reverses decimalTextToPacked but keeps the scale as sent, so 1200 with scale 2 reads "12.00".
// `text` is set only on success.
bool packedToDecimalText(const uint8_t* packed, int32_t size, std::string& text) {
  if (size < 3) return false;
  const int count = packed[0];
  const int scale = int8_t(packed[1]);
  // The size must match the digit count exactly, which keeps the nibble reads below inside the
  // buffer. Four digits need 5 bytes.
  if (count < 1 || size != (count >> 1) + 3) return false;
  const int nibbleCount = 2 * (size - 2);
  auto nibble = [&](int i) { return (packed[2 + i / 2] >> ((i % 2) == 0 ? 4 : 0)) & 0x0F; };
  const int sign = nibble(nibbleCount - 1);
  // The last nibble must be a sign, A to F; B and D mean minus and the others plus.
  if (sign < 0x0A) return false;
  std::string digitsText;
  // Counting back from the sign skips the padding nibble of an even count: with 4 digits there are
  // 6 nibbles and the digits sit at 1 to 4.
  for (int i = nibbleCount - 1 - count; i < nibbleCount - 1; ++i) {
    int d = nibble(i);
    if (d > 9) return false;
    digitsText.push_back(char('0' + d));
  }
  if (scale < 0) digitsText.append(size_t(-scale), '0');
  if (scale > 0) {
    // Pads so that at least one digit stands before the point: digit 5 with scale 2 becomes "005"
    // and then "0.05".
    if (digitsText.size() <= size_t(scale)) digitsText.insert(0, size_t(scale) - digitsText.size() + 1, '0');
    const size_t whole = digitsText.size() - size_t(scale);
    digitsText = digitsText.substr(0, whole) + '.' + digitsText.substr(whole);
  }
  text = (sign == 0x0B || sign == 0x0D) ? "-" + digitsText : digitsText;
  return true;
}

bool putColumnValue(STRM_Stream* out, sqlite3_stmt* stmt, int column, int32_t type, int32_t maxLength,
                    std::string& error) {
  const int storage = sqlite3_column_type(stmt, column);
  switch (type) {
    case kWireByte:
    case kWireInt16:
    case kWireInt32: {
      int64_t v = 0;
      if (!columnInteger(stmt, column, v, error)) return false;
      // The ranges span both the signed and the unsigned reading of the width, since this type
      // code does not say which one the client wants. 200 fits a byte and travels as C8; 256 is
      // refused.
      const int64_t low = type == kWireByte ? -128 : type == kWireInt16 ? -32768 : INT32_MIN;
      const int64_t high = type == kWireByte ? 255 : type == kWireInt16 ? 65535 : INT32_MAX;
      if (v < low || v > high) {
        error = kOutOfRange;
        return false;
      }
      if (type == kWireByte)
        STRM_PutByte(out, uint8_t(v));
      else if (type == kWireInt16)
        STRM_PutInt16(out, uint16_t(v));
      else
        STRM_PutInt32(out, int32_t(v));
      return true;
    }
    case kWireText: {
      if (storage == SQLITE_BLOB) {
        // Binary as character data is its hexadecimal form, as ODBC converts it.
        const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(stmt, column));
        size_t n = size_t(sqlite3_column_bytes(stmt, column));
        // The limit counts hexadecimal characters, two to a byte, and an odd limit is rounded down
        // so that no byte is split: 5 characters hold 2 bytes.
        if (maxLength > 0 && n * 2 > size_t(maxLength)) n = size_t(maxLength) / 2;
        std::string hex(n * 2, '0');
        for (size_t i = 0; i < n; ++i) {
          hex[2 * i] = kHex[bytes[i] >> 4];
          hex[2 * i + 1] = kHex[bytes[i] & 15];
        }
        STRM_PutStringN(out, hex.data(), int32_t(hex.size()));
        return true;
      }
      if (storage == SQLITE_FLOAT) {
        const std::string t = realText(sqlite3_column_double(stmt, column));
        STRM_PutStringN(out, t.data(), int32_t(t.size()));
        return true;
      }
      const unsigned char* text = sqlite3_column_text(stmt, column);
      size_t n = size_t(sqlite3_column_bytes(stmt, column));
      // With no limit the full byte count is sent; a limit is in characters, so the bytes sent may
      // exceed maxLength.
      if (maxLength > 0) n = utf8Cut(text, n, size_t(maxLength));  // maxLength characters
      STRM_PutStringN(out, reinterpret_cast<const char*>(text), int32_t(n));
      return true;
    }
    case kWireBinary: {
      const void* bytes = storage == SQLITE_BLOB ? sqlite3_column_blob(stmt, column)
                                                 : static_cast<const void*>(sqlite3_column_text(stmt, column));
      int32_t n = sqlite3_column_bytes(stmt, column);
      // Unlike the text branch, this limit counts bytes, also when the column holds text.
      if (maxLength > 0 && n > maxLength) n = maxLength;
      // SQLite returns a null pointer for an empty blob, so an empty value is sent from a valid
      // pointer with length 0.
      STRM_PutBytes(out, n > 0 ? bytes : "", n);
      return true;
    }
    case kWireFloat:
    case kWireDouble: {
      double d = 0;
      if (!columnReal(stmt, column, d, error)) return false;
      if (type == kWireDouble) {
        STRM_PutDouble(out, d);
        return true;
      }
      // Tested before narrowing, as converting a double beyond the float range is undefined.
      // Infinity is refused here too.
      if (std::fabs(d) > double(std::numeric_limits<float>::max())) {
        error = kOutOfRange;
        return false;
      }
      float f = float(d);
      uint32_t bits = 0;
      // Copies the bit pattern, not the numeric value, into the 32-bit integer that is sent;
      // readWireValue does the reverse.
      std::memcpy(&bits, &f, sizeof bits);
      STRM_PutUInt32(out, bits);
      return true;
    }
    case kWireTime:
    case kWireDate:
    case kWireTimestamp:
      return putDatetime(out, stmt, column, type, error);
    case kWireDecimal: {
      std::string text;
      if (storage == SQLITE_INTEGER)
        text = std::to_string(sqlite3_column_int64(stmt, column));
      else if (storage == SQLITE_FLOAT)
        text = realText(sqlite3_column_double(stmt, column));
      else if (storage == SQLITE_TEXT)
        text = columnText(stmt, column);
      std::string packed;
      // Goes by way of text so that decimal digits are kept as written. Blobs and nulls leave
      // `text` empty and end as kBadNumber.
      if (storage == SQLITE_BLOB || !decimalTextToPacked(text, packed)) {
        // A real that does not pack is too large or small (SQLite's infinity among them).
        error = storage == SQLITE_FLOAT || (storage == SQLITE_TEXT && numericText(text)) ? kOutOfRange : kBadNumber;
        return false;
      }
      STRM_PutDecimal(out, reinterpret_cast<const uint8_t*>(packed.data()));
      return true;
    }
    default:
      error = "[HY004] wire data type " + std::to_string(type) + " is not known";
      return false;
  }
}

// Fills `value` according to the wire type. The fixed-size cases read without checking each call
// and rely on the stream error test at the end; the variable-size cases check the length first
// because they allocate or copy by it.
bool readWireValue(STRM_Stream* in, int32_t type, SqlValue& value, std::string& error) {
  value = SqlValue{};
  const auto shortBody = [&] {
    error = "[08S01] parameter value runs past the request";
    return false;
  };
  switch (type) {
    case kWireByte: {
      uint8_t v = 0;
      STRM_GetByte(in, &v);
      value.kind = SqlValue::Kind::Integer;
      // A one-byte integer is signed: an unsigned TINYINT travels as a two-byte one.
      value.integer = int8_t(v);
      break;
    }
    case kWireInt16: {
      uint16_t v = 0;
      STRM_GetInt16(in, &v);
      value.kind = SqlValue::Kind::Integer;
      // The 16 bits are taken as signed, so FFFF is bound as -1.
      value.integer = int16_t(v);
      break;
    }
    case kWireInt32: {
      int32_t v = 0;
      STRM_GetInt32(in, &v);
      value.kind = SqlValue::Kind::Integer;
      value.integer = v;
      break;
    }
    case kWireText: {
      // The peek fails unless the whole string is there, so the size is bounded by the request.
      const int32_t size = STRM_PeekStringSize(in);
      if (STRM_GetError(in) != 0 || size < 0 || uint32_t(size) > STRM_GetRemaining(in)) return shortBody();
      value.kind = SqlValue::Kind::Text;
      value.bytes.resize(size_t(size));
      // Passes the room available in and takes the length actually read out, so the string is
      // trimmed to what was delivered.
      int32_t got = size;
      STRM_GetStringData(in, size > 0 ? &value.bytes[0] : nullptr, &got);
      value.bytes.resize(size_t(got < 0 ? 0 : got));
      break;
    }
    case kWireBinary: {
      const int32_t size = STRM_PeekInt32(in);
      // The length prefix is only peeked at, so its 4 bytes are still in the stream and count
      // toward what must remain. The sum is done in 64 bits so that it cannot wrap.
      if (STRM_GetError(in) != 0 || size < 0 || uint64_t(uint32_t(size)) + 4 > STRM_GetRemaining(in))
        return shortBody();
      value.kind = SqlValue::Kind::Blob;
      value.bytes.resize(size_t(size));
      int32_t got = size;
      STRM_GetBytes(in, size > 0 ? &value.bytes[0] : nullptr, &got);
      break;
    }
    case kWireFloat: {
      int32_t bits = 0;
      STRM_GetInt32(in, &bits);
      float f = 0;
      std::memcpy(&f, &bits, sizeof f);
      value.kind = SqlValue::Kind::Real;
      value.real = f;
      break;
    }
    case kWireDouble:
      STRM_GetDouble(in, &value.real);
      value.kind = SqlValue::Kind::Real;
      break;
    case kWireTime:
    case kWireDate:
    case kWireTimestamp: {
      char text[48];
      // SQLite has no date type, so these values are bound as text, zero-padded in the layout that
      // putDatetime reads back.
      if (type == kWireTime) {
        STRM_Time t{};
        STRM_GetTime(in, &t);
        std::snprintf(text, sizeof text, "%02u:%02u:%02u", t.hour, t.minute, t.second);
      } else if (type == kWireDate) {
        STRM_Date d{};
        STRM_GetDate(in, &d);
        std::snprintf(text, sizeof text, "%04d-%02u-%02u", d.year, d.month, d.day);
      } else {
        STRM_Timestamp s{};
        STRM_GetTimestamp(in, &s);
        int n = std::snprintf(text, sizeof text, "%04d-%02u-%02u %02u:%02u:%02u", s.year, s.month, s.day, s.hour,
                              s.minute, s.second);
        if (s.fraction != 0 && s.fraction < 1000000000u) {
          char fraction[12];
          std::snprintf(fraction, sizeof fraction, "%09u", s.fraction);
          // Drops trailing zeros but keeps at least one digit: 500000000 nanoseconds become ".5"
          // and 50000000 become ".05".
          size_t keep = 9;
          while (keep > 1 && fraction[keep - 1] == '0') --keep;
          std::snprintf(text + n, sizeof text - size_t(n), ".%.*s", int(keep), fraction);
        }
      }
      value.kind = SqlValue::Kind::Text;
      value.bytes.assign(text, std::strlen(text));
      break;
    }
    case kWireDecimal: {
      uint8_t* at = nullptr;
      STRM_GetReadPosition(in, &at);
      if (at == nullptr || STRM_GetRemaining(in) < 1) return shortBody();
      // The first byte is the digit count, from which the full size follows. It is checked against
      // the remaining request before STRM_GetDecimal copies anything.
      const int32_t size = (at[0] >> 1) + 3;
      if (uint32_t(size) > STRM_GetRemaining(in)) return shortBody();
      // Sized for the largest count one byte can hold, 255 digits in 130 bytes, so no count on the
      // wire can overrun it.
      uint8_t packed[(255 >> 1) + 3];
      // If the call leaves this at -1, packedToDecimalText refuses the value by its size.
      int32_t got = -1;
      STRM_GetDecimal(in, packed, &got);
      std::string text;
      if (STRM_GetError(in) != 0 || !packedToDecimalText(packed, got, text)) {
        error = "[22018] packed decimal parameter is malformed";
        return false;
      }
      int64_t whole = 0;
      // A whole number that fits 64 bits is bound as an integer, so it compares as one in SQLite.
      // Others stay text, which keeps digits that a double would lose.
      if (text.find('.') == std::string::npos && parseInteger(text, whole)) {
        value.kind = SqlValue::Kind::Integer;
        value.integer = whole;
      } else {
        value.kind = SqlValue::Kind::Text;
        value.bytes = text;
      }
      break;
    }
    default:
      error = "[HY004] wire data type " + std::to_string(type) + " is not known";
      return false;
  }
  if (STRM_GetError(in) != 0) return shortBody();
  return true;
}

// ---- row ids ----
bool putRowIdValue(STRM_Stream* out, sqlite3_stmt* stmt, int column, int32_t maxLength, std::string& error) {
  // The storage class is checked because sqlite3_column_int64 would quietly convert text or a real
  // into some integer.
  if (sqlite3_column_type(stmt, column) != SQLITE_INTEGER) {
    error = "[HY000] a row id must be an integer";
    return false;
  }
  // A cut row id would find another row, or none.
  if (maxLength > 0 && maxLength < kRowIdBytes) {
    error = "[HY090] a row id takes " + std::to_string(kRowIdBytes) + " bytes, the definition has " +
            std::to_string(maxLength);
    return false;
  }
  const uint64_t v = uint64_t(sqlite3_column_int64(stmt, column));
  uint8_t bytes[kRowIdBytes];
  // Highest byte first: the first shift is 56 and the last 0, so 258 is sent as six zero bytes,
  // then 01 02. Working on the unsigned value gives negative ids their two's complement bytes.
  for (int i = 0; i < kRowIdBytes; ++i) bytes[i] = uint8_t(v >> (8 * (kRowIdBytes - 1 - i)));
  STRM_PutBytes(out, bytes, kRowIdBytes);
  return true;
}

// Undoes putRowIdValue in place; call it after readWireValue and before bindValue. A value that is
// refused is left unchanged.
bool rowIdFromWire(SqlValue& value, std::string& error) {
  if (value.kind == SqlValue::Kind::Null) return true;
  if (value.kind != SqlValue::Kind::Blob || value.bytes.size() != size_t(kRowIdBytes)) {
    error = "[22018] a row id is " + std::to_string(kRowIdBytes) + " bytes of binary data";
    return false;
  }
  uint64_t v = 0;
  // The cast to uint8_t matters where char is signed: a byte such as FF would otherwise widen to
  // all ones and overwrite the bytes already gathered.
  for (char c : value.bytes) v = (v << 8) | uint8_t(c);
  value.kind = SqlValue::Kind::Integer;
  value.integer = int64_t(v);
  value.bytes.clear();
  return true;
}
// ---- end of row ids ----

int bindValue(sqlite3_stmt* stmt, int index, const SqlValue& value) {
  switch (value.kind) {
    case SqlValue::Kind::Null:
      return sqlite3_bind_null(stmt, index);
    case SqlValue::Kind::Integer:
      return sqlite3_bind_int64(stmt, index, value.integer);
    case SqlValue::Kind::Real:
      return sqlite3_bind_double(stmt, index, value.real);
    case SqlValue::Kind::Text:
      return sqlite3_bind_text64(stmt, index, value.bytes.data(), value.bytes.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    case SqlValue::Kind::Blob:
      return sqlite3_bind_blob64(stmt, index, value.bytes.data(), value.bytes.size(), SQLITE_TRANSIENT);
  }
  // Reached only if `kind` holds something outside its enumeration.
  return SQLITE_MISUSE;
}

}  // namespace crvtestsrv
