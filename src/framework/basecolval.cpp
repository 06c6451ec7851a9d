/*
** basecolval: a server value into an application buffer of a C type.  convertSqlToC takes one
** value (the driver layer's data, length, value kind and code page) and writes the C type the
** application asked for: numbers and dates through the value engine (convvalue.h), text in the
** buffer's code page, hexadecimal text of binary data, raw images for SQL_C_BINARY.
**
** Rules kept throughout:
**  - Nothing is written past the capacity the application gave, and a fixed-size C type (the
**    numbers, dates, GUID, numeric and interval structures) ignores the capacity as ODBC says;
**    the value is built in a scratch area first, so a failed conversion leaves the buffer alone.
**  - The full length goes out first; 01004 is posted whenever what was written is shorter than
**    the value, judged by the bytes written, not by comparing the length with the capacity (a
**    wide buffer of odd size holds one byte less text than its capacity says).
**  - Character values are read for their whole length: text longer than any GUID or interval
**    literal is no such value, it is not cut to a scratch size and read as if it ended there.
**  - Text in another code page is converted once per value into the column-text buffer and the
**    pieces of SQLGetData are cut from there; the buffer is either released or holds a valid
**    area with its capacity, and its converted length is set only after a conversion succeeded.
*/
#include "framework/basecolval.h"

#include <cstring>
#include <optional>

#include "framework/baseconn.h"
#include "framework/basedsc.h"
#include "framework/baseenv.h"
#include "framework/basedscr.h"
#include "framework/basestmt.h"
#include "framework/convprim.h"
#include "framework/convvalue.h"
#include "framework/fwmsg.h"
#include "framework/valuekind.h"
#include "framework/valueprim.h"
#include "hxutilw/basestr.h"
#include "hxutilw/hexify.h"
#include "ram/ramalloc.h"

ColumnTextBuffer::~ColumnTextBuffer() { ramFree(data); }

int ColumnTextBuffer::reserve(uint32_t size) {
  if (size <= capacity && data != nullptr) return 0;
  length = -1;
  void* block = data;
  data = nullptr;
  capacity = 0;
  if (ramResize(&block, size == 0 ? 1 : size) != 0) return 1;
  data = static_cast<unsigned char*>(block);
  capacity = size;
  return 0;
}

void BaseStatement::resetColumnValue() {
  columnText.length = -1;
  columnReadOffset = 0;
}

namespace {

using convprim::kState01S07;
using convprim::kState22003;
using convprim::kState22018;

constexpr int32_t kCpUtf16Be = 1013;
constexpr int32_t kCpUtf16Le = 1014;
constexpr uint16_t kState07006 = 17;
constexpr uint32_t kNumericMaxDigits = 39;
constexpr char kNumericMax[] = "340282366920938463463374607431768211455";
// Longest text a GUID or interval value may have once the blanks around it are gone.
constexpr uint32_t kGuidTextMax = 38;
constexpr uint32_t kIntervalTextMax = 2 * INTERVAL_LITERAL_MAX;
// Bytes of the packed decimal of the largest precision a column may have (255).
constexpr uint32_t kPackedImageMax = 255 / 2 + 1;

int overflow6071() {
  raiseStateMsg(kState22003, FW_MSG_NUMERIC_OVERFLOW);
  return 1;
}

int cannotConvert() {
  raiseState(kState07006);
  return 1;
}

bool isUtf16(int32_t codePage) { return codePage == kCpUtf16Le || codePage == kCpUtf16Be; }

bool isFloatSqlType(SQLSMALLINT t) { return t == SQL_FLOAT || t == SQL_REAL || t == SQL_DOUBLE; }

bool isIntegerGroupSqlType(SQLSMALLINT t) {
  return t == SQL_BIT || t == SQL_TINYINT || t == SQL_BIGINT || t == SQL_NUMERIC || t == SQL_DECIMAL ||
         t == SQL_INTEGER || t == SQL_SMALLINT;
}

bool isBinarySqlType(SQLSMALLINT t) { return t == SQL_BINARY || t == SQL_VARBINARY || t == SQL_LONGVARBINARY; }

bool isDateTimeKind(int kind) {
  return kind == KIND_DATE || kind == KIND_TIME || kind == KIND_TIMESTAMP || kind == KIND_TIME_FRACTION;
}

bool isFixedNumberCType(SQLSMALLINT c) {
  switch (c) {
    case SQL_C_BIT:
    case SQL_C_TINYINT:
    case SQL_C_STINYINT:
    case SQL_C_UTINYINT:
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
    case SQL_C_USHORT:
    case SQL_C_LONG:
    case SQL_C_SLONG:
    case SQL_C_ULONG:
    case SQL_C_SBIGINT:
    case SQL_C_UBIGINT:
    case SQL_C_FLOAT:
    case SQL_C_DOUBLE:
      return true;
    default:
      return false;
  }
}

// The value engines take a decimal as its packed image, not as the record: sizes for their
// target buffers leave it out.
uint32_t kindSize(int kind) { return kind == KIND_DECIMAL ? 0 : fixedKindSize(kind); }

uint32_t clampLength(SQLLEN length) {
  if (length <= 0) return 0;
  return length > static_cast<SQLLEN>(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(length);
}

void swapUnits(unsigned char* bytes, SQLLEN count) {
  for (SQLLEN i = 0; i + 1 < count; i += 2) {
    unsigned char b = bytes[i];
    bytes[i] = bytes[i + 1];
    bytes[i + 1] = b;
  }
}

bool isBlank(uint32_t c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

/* Character data without the blanks around it as ASCII (anything above 127 becomes '*') into
** out (max bytes); 1 when the trimmed text is longer than max. */
int narrowSourceText(int32_t codePage, const unsigned char* data, uint32_t length, char* out, uint32_t max,
                     uint32_t* outLength) {
  const bool wide = isUtf16(codePage);
  const bool big = codePage == kCpUtf16Be;
  const uint32_t count = wide ? length / 2 : length;
  auto at = [&](uint32_t i) -> uint32_t {
    if (!wide) return data[i];
    return big ? (static_cast<uint32_t>(data[2 * i]) << 8 | data[2 * i + 1])
               : (data[2 * i] | static_cast<uint32_t>(data[2 * i + 1]) << 8);
  };
  uint32_t begin = 0, end = count;
  while (begin < end && isBlank(at(begin))) ++begin;
  while (end > begin && isBlank(at(end - 1))) --end;
  if (end - begin > max) return 1;
  for (uint32_t i = begin; i < end; ++i) {
    uint32_t c = at(i);
    out[i - begin] = c > 127 ? '*' : static_cast<char>(c);
  }
  *outLength = end - begin;
  return 0;
}

/* Digits of an SQL_NUMERIC_STRUCT being built: d[0..n) with `scale` fraction digits. */
struct NumericDigits {
  char d[kNumericMaxDigits + 2];
  int32_t n;
  int32_t scale;
};

/* The first 39 digits (with implied zeros) above the largest 128-bit magnitude. */
bool aboveMaximum(const char* digits) { return std::memcmp(digits, kNumericMax, kNumericMaxDigits) > 0; }

/* A decimal record as the structure's digits, precision and scale (the rules of the SQL_C_NUMERIC
** target: negative scales, leading zeros, the 39-digit limit and the application's precision and
** scale).  0, or 1 after 22003 with 6071; 01S07 when digits were dropped. */
int buildNumeric(const DecimalRecord& r, bool positiveScale, const AppDescRecord* app, SQL_NUMERIC_STRUCT* out) {
  NumericDigits v{};
  bool dropped = false;
  const bool zero = r.digitCount == 0 || r.digits[0] == '0';
  const int32_t p = r.pointPosition;
  const int32_t count = zero ? 0 : r.digitCount;
  if (zero) {
    v.n = 0;
    v.scale = 0;
  } else if (positiveScale && count - p < 0) {
    // Trailing zeros spelt out: the structure's scale stays at 0.
    const int32_t zeros = p - count;
    if (count + zeros > static_cast<int32_t>(kNumericMaxDigits)) return overflow6071();
    std::memcpy(v.d, r.digits, static_cast<size_t>(count));
    std::memset(v.d + count, '0', static_cast<size_t>(zeros));
    v.n = count + zeros;
    v.scale = 0;
    if (v.n == static_cast<int32_t>(kNumericMaxDigits) && aboveMaximum(v.d)) return overflow6071();
  } else if (p < 0) {
    // More fraction digits than digits: the zeros after the point go in front.
    const int32_t zeros = -p;
    if (zeros > 38) {
      v.n = 0;
      v.scale = 0;
      dropped = true;
    } else {
      int32_t keep = count;
      if (zeros + keep > static_cast<int32_t>(kNumericMaxDigits)) {
        keep = static_cast<int32_t>(kNumericMaxDigits) - zeros;
        dropped = true;
      }
      std::memset(v.d, '0', static_cast<size_t>(zeros));
      std::memcpy(v.d + zeros, r.digits, static_cast<size_t>(keep));
      v.n = zeros + keep;
      v.scale = v.n;
    }
  } else {
    const int32_t integerDigits = p;
    int32_t keep = count;
    if (count >= static_cast<int32_t>(kNumericMaxDigits)) {
      if (integerDigits > static_cast<int32_t>(kNumericMaxDigits)) return overflow6071();
      keep = static_cast<int32_t>(kNumericMaxDigits);
      if (keep < count) dropped = true;
    }
    std::memcpy(v.d, r.digits, static_cast<size_t>(keep < count ? keep : count));
    v.n = keep < count ? keep : count;
    v.scale = count - p - (count - v.n);
    if (v.n == static_cast<int32_t>(kNumericMaxDigits) && aboveMaximum(v.d)) {
      if (integerDigits == static_cast<int32_t>(kNumericMaxDigits) || v.scale <= 0) return overflow6071();
      --v.n;  // one fraction digit less brings it under the maximum
      --v.scale;
      dropped = true;
    }
  }
  int32_t precision = v.n > 0 ? v.n : 1;
  if (v.scale < -128 || v.scale > 127) return overflow6071();
  if (app != nullptr && app->precision > 0) {
    const int32_t P = app->precision;
    const int32_t S = app->scale;
    const int32_t integerDigits = v.n - v.scale;
    if (v.n > 0 && integerDigits > P - S) return overflow6071();
    if (v.scale > S) {
      int32_t drop = v.scale - S;
      if (drop > v.n) drop = v.n;
      for (int32_t i = v.n - drop; i < v.n; ++i) {
        if (v.d[i] != '0') dropped = true;
      }
      v.n -= drop;
    } else if (v.scale < S && v.n > 0) {
      const int32_t pad = S - v.scale;
      if (v.n + pad > static_cast<int32_t>(kNumericMaxDigits)) return overflow6071();
      std::memset(v.d + v.n, '0', static_cast<size_t>(pad));
      v.n += pad;
    }
    if (P > 255 || S < -128 || S > 127) return overflow6071();
    precision = P;
    v.scale = S;
  }
  SQL_NUMERIC_STRUCT result{};
  result.precision = static_cast<SQLCHAR>(precision);
  result.scale = static_cast<SQLSCHAR>(v.scale);
  result.sign = r.negative && v.n > 0 ? 0 : 1;
  if (v.n > 0 && digitsToNumeric(v.d, static_cast<uint32_t>(v.n), result.val) != 0) return 1;
  if (app == nullptr || app->precision <= 0) {
    if (v.n == 0) result.scale = 0;
  }
  *out = result;
  if (dropped) raiseStateWarning(kState01S07);
  return 0;
}

/* Bit 65536 of WORKAROUNDS: trailing zeros after the point go, and the point when nothing is
** left after it.  Only plain decimal text (an optional leading minus, digits, one point) is
** touched, so exponent forms keep their digits.  The new length in characters. */
uint32_t trimTrailingZeros(unsigned char* text, uint32_t characters, uint32_t unit, bool bigEndian) {
  auto at = [&](uint32_t i) -> uint32_t {
    if (unit == 1) return text[i];
    return bigEndian ? (static_cast<uint32_t>(text[2 * i]) << 8 | text[2 * i + 1])
                     : (text[2 * i] | static_cast<uint32_t>(text[2 * i + 1]) << 8);
  };
  bool point = false;
  for (uint32_t i = 0; i < characters; ++i) {
    uint32_t c = at(i);
    if (c == '.') {
      if (point) return characters;
      point = true;
    } else if (!(c >= '0' && c <= '9') && !(c == '-' && i == 0)) {
      return characters;
    }
  }
  if (!point) return characters;
  uint32_t n = characters;
  while (n > 0 && at(n - 1) == '0') --n;
  if (n > 0 && at(n - 1) == '.') --n;
  if (n == 0 || (n == 1 && at(0) == '-')) return characters;  // "-.0" and kin keep a digit
  return n;
}

}  // namespace

int BaseStatement::convertSqlToC(SQLSMALLINT sqlType, SQLULEN columnSize, SQLSMALLINT scale, int isUnsigned,
                                 SQLSMALLINT cType, BaseOutputBuffer& out, const void* data, SQLLEN length,
                                 int32_t kind, int32_t codePage, const AppDescRecord* appRecord) {
  columnHandedOut = 0;
  columnValueBytes = 0;
  if (length < 0) length = 0;
  if (data == nullptr) length = 0;
  static const unsigned char kEmpty[1] = {0};
  const unsigned char* source = data != nullptr ? static_cast<const unsigned char*>(data) : kEmpty;
  const bool odbc2 = connection != nullptr && connection->diagOdbc2Behaviour() != 0;
  const uint32_t flags = CONV_FLAG_TO_APPLICATION | (odbc2 ? CONV_FLAG_ODBC2 : CONV_FLAG_ODBC3);
  const uint16_t maxSecond = largestSecond();
  const int negativeYears = negativeYearsAllowed();
  const uint32_t size = columnSize > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(columnSize);
  if (cType == SQL_C_DEFAULT) cType = defaultCTypeForSqlType(sqlType, 0);

  // UTF-16BE text read as a number, date or interval is read as UTF-16LE.
  unsigned char stackCopy[256];
  RamHolder<unsigned char> heapCopy;
  if (kind == KIND_CHAR && codePage == kCpUtf16Be && cType != SQL_C_CHAR && cType != SQL_C_WCHAR &&
      cType != SQL_C_BINARY && cType != SQL_C_GUID) {
    unsigned char* copy = stackCopy;
    if (length > static_cast<SQLLEN>(sizeof stackCopy)) {
      heapCopy.reset(static_cast<unsigned char*>(ramAlloc(static_cast<size_t>(length))));
      if (!heapCopy) return 1;
      copy = heapCopy.get();
    }
    if (length > 0) std::memcpy(copy, source, static_cast<size_t>(length));
    swapUnits(copy, length);
    source = copy;
    codePage = kCpUtf16Le;
  }
  const uint32_t sourceLength = clampLength(length);
  // A value of a fixed kind is read as a whole structure: fewer bytes than that (a broken
  // peer) are no value of the kind.
  const uint32_t fixedSize = fixedKindSize(kind);
  if (fixedSize > 0 && sourceLength < fixedSize) {
    raiseState(kState22018);
    return 1;
  }

  // ---- SQL_C_NUMERIC ----
  if (cType == SQL_C_NUMERIC) {
    DecimalRecord record{};
    // Floating-point values keep their digits; exact ones are cut at the column's scale.  A
    // character column has no scale of its own (its record says 0): its text keeps every digit,
    // and what is dropped is decided below, by the application's scale or the 39-digit limit,
    // with 01S07, never silently here.
    record.approximate = isFloatSqlType(sqlType) || isCharacterSqlType(sqlType) ? 1 : 0;
    uint32_t got = 0;
    if (convertValue(kind, static_cast<uint32_t>(codePage), source, sourceLength, KIND_DECIMAL, 0, &record, &got,
                     DECIMAL_RECORD_DIGITS, scale, CONV_MODE_NO_TRUNCATION, flags) != 0)
      return 1;
    SQL_NUMERIC_STRUCT numeric;
    const bool positiveScale = connection != nullptr && connection->usePositiveScale != 0;
    if (buildNumeric(record, positiveScale, appRecord, &numeric) != 0) return 1;
    if (out.data != nullptr) std::memcpy(out.data, &numeric, sizeof numeric);
    out.setLength(static_cast<SQLLEN>(sizeof numeric));
    columnHandedOut = columnValueBytes = length;
    return 0;
  }

  // ---- integer, bit, real and double ----
  if (isFixedNumberCType(cType)) {
    const int targetKind = cTypeToKind(cType, sqlType, isUnsigned);
    alignas(8) unsigned char scratch[16];
    uint32_t got = 0;
    if (convertValue(kind, static_cast<uint32_t>(codePage), source, sourceLength, targetKind, 0, scratch, &got, size,
                     scale, CONV_MODE_COLUMN, flags) != 0)
      return 1;
    const uint32_t bytes = kindSize(targetKind);
    if (out.data != nullptr) std::memcpy(out.data, scratch, bytes);
    out.setLength(static_cast<SQLLEN>(bytes));
    columnHandedOut = columnValueBytes = length;
    return 0;
  }

  // ---- dates and times ----
  if (cType == SQL_C_TYPE_DATE || cType == SQL_C_TYPE_TIME || cType == SQL_C_TYPE_TIMESTAMP) {
    const int targetKind = cType == SQL_C_TYPE_DATE ? KIND_DATE : cType == SQL_C_TYPE_TIME ? KIND_TIME : KIND_TIMESTAMP;
    const int sqlKind = sqlTypeToKind(sqlType, isUnsigned);
    alignas(8) unsigned char first[16];
    alignas(8) unsigned char scratch[16];
    const void* from = source;
    uint32_t fromLength = sourceLength;
    int fromKind = kind;
    uint32_t got = 0;
    if (kind == KIND_CHAR && isDateTimeKind(sqlKind) && sqlKind != targetKind) {
      // Text of a time column is a time, of a date column a date, whatever the buffer wants.
      if (convertDateTime(kind, static_cast<uint32_t>(codePage), source, sourceLength, sqlKind, 0, first, &got, 0,
                          scale, CONV_MODE_NO_TRUNCATION, maxSecond, negativeYears, flags) != 0)
        return 1;
      from = first;
      fromLength = got;
      fromKind = sqlKind;
    }
    if (convertDateTime(fromKind, static_cast<uint32_t>(codePage), from, fromLength, targetKind, 0, scratch, &got, size,
                        scale, CONV_MODE_COLUMN, maxSecond, negativeYears, flags) != 0)
      return 1;
    const uint32_t bytes = kindSize(targetKind);
    if (out.data != nullptr) std::memcpy(out.data, scratch, bytes);
    out.setLength(static_cast<SQLLEN>(bytes));
    columnHandedOut = columnValueBytes = length;
    return 0;
  }

  // ---- intervals ----
  if (isIntervalType(cType)) {
    const int32_t targetCode = intervalCodeOfCType(cType);
    SQL_INTERVAL_STRUCT value;
    std::memset(&value, 0, sizeof value);
    char text[kIntervalTextMax + 2];
    uint32_t textLength = 0;
    if (kind == KIND_CHAR) {
      if (narrowSourceText(codePage, source, sourceLength, text + 1, kIntervalTextMax, &textLength) != 0) {
        raiseState(kState22018);
        return 1;
      }
      // A bare value ("3 04:05:06") is read as the literal between quotes.
      if (std::memchr(text + 1, '\'', textLength) == nullptr) {
        text[0] = '\'';
        text[textLength + 1] = '\'';
        textLength += 2;
      } else {
        std::memmove(text, text + 1, textLength);
      }
      const int32_t ownCode = isIntervalType(sqlType) ? sqlType - 100 : targetCode;
      if (ownCode == targetCode) {
        if (parseIntervalText(targetCode, text, textLength, &value) != 0) return 1;
      } else {
        SQL_INTERVAL_STRUCT own;
        std::memset(&own, 0, sizeof own);
        if (parseIntervalText(ownCode, text, textLength, &own) != 0) return 1;
        // Intervals of different classes do not convert; convertInterval posts nothing for them.
        uint32_t ownClass = 0, targetClass = 0, ownMask = 0, targetMask = 0;
        intervalFields(ownCode, &ownClass, &ownMask);
        intervalFields(targetCode, &targetClass, &targetMask);
        if (ownClass != targetClass) return cannotConvert();
        if (convertInterval(ownCode, &own, targetCode, &value) != 0) return 1;
      }
    } else {
      // A number becomes the text of a single-field literal first.
      uint32_t cls = 0, mask = 0;
      if (intervalFields(targetCode, &cls, &mask) != 0 || (mask & (mask - 1)) != 0) return cannotConvert();
      uint32_t room = size + 2;  // a sign and a point beyond the digits of the precision
      if (room > kIntervalTextMax) room = kIntervalTextMax;
      uint32_t got = 0;
      text[0] = '\'';
      if (convertValue(kind, static_cast<uint32_t>(codePage), source, sourceLength, KIND_CHAR, RT_IANA_UTF8, text + 1,
                       &got, room, scale, CONV_MODE_COLUMN, flags) != 0)
        return 1;
      if (got > room) got = room;
      text[got + 1] = '\'';
      if (parseIntervalText(targetCode, text, got + 2, &value) != 0) return 1;
    }
    if (out.data != nullptr) std::memcpy(out.data, &value, sizeof value);
    out.setLength(static_cast<SQLLEN>(sizeof value));
    columnHandedOut = columnValueBytes = length;
    return 0;
  }

  // ---- GUID ----
  if (cType == SQL_C_GUID) {
    SQLGUID guid;
    if (kind == KIND_GUID || (kind == KIND_BINARY && sourceLength == sizeof guid)) {
      if (sourceLength < sizeof guid) {
        raiseState(kState22018);
        return 1;
      }
      std::memcpy(&guid, source, sizeof guid);
    } else if (kind == KIND_CHAR) {
      char text[kGuidTextMax];
      uint32_t textLength = 0;
      if (narrowSourceText(codePage, source, sourceLength, text, kGuidTextMax, &textLength) != 0 ||
          parseGuidText(text, textLength, &guid) != 0) {
        raiseState(kState22018);
        return 1;
      }
    } else {
      return cannotConvert();
    }
    if (out.data != nullptr) std::memcpy(out.data, &guid, sizeof guid);
    out.setLength(static_cast<SQLLEN>(sizeof guid));
    columnHandedOut = columnValueBytes = length;
    return 0;
  }

  // ---- text buffers ----
  if (cType == SQL_C_CHAR || cType == SQL_C_WCHAR) {
    const bool wide = cType == SQL_C_WCHAR;
    const int32_t targetCodePage =
        connection == nullptr ? (wide ? kCpUtf16Le : RT_IANA_UTF8)
                              : (wide ? connection->clientEncoding : connection->applicationCodePage);
    const bool utf16 = isUtf16(targetCodePage);
    const bool bigEndian = targetCodePage == kCpUtf16Be;
    const uint32_t unit = utf16 ? 2 : 1;
    const uint32_t terminator = static_cast<uint32_t>(terminatorBytes(cType));
    const SQLLEN usable = out.usableCapacity(cType, charUnitSize(cType));
    // Numbers and dates are written as ASCII, or UTF-16LE units swapped afterwards for UTF-16BE.
    const uint32_t engineCodePage = utf16 ? static_cast<uint32_t>(kCpUtf16Le) : static_cast<uint32_t>(RT_IANA_UTF8);
    const uint32_t room = usable > static_cast<SQLLEN>(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(usable);

    // Finishes text the engine wrote into the buffer: full length, terminator, 01004 when cut.
    auto finishText = [&](uint64_t fullBytes, uint32_t writtenBytes, bool trim) -> int {
      if (out.data != nullptr && writtenBytes > 0) {
        // A cut text keeps its zeros: they are not the value's last digits.
        if (trim && writtenBytes == fullBytes) {
          uint32_t characters = trimTrailingZeros(out.data, writtenBytes / unit, unit, false);
          fullBytes = characters * unit;
          writtenBytes = characters * unit;
        }
        if (bigEndian) swapUnits(out.data, writtenBytes);
      }
      out.setLength(static_cast<SQLLEN>(fullBytes));
      out.putTerminatorAt(static_cast<SQLLEN>(writtenBytes), terminator);
      if (fullBytes > writtenBytes && out.data != nullptr) raiseStateWarning(RT_STATE_01004);
      columnHandedOut = columnValueBytes = static_cast<SQLLEN>(fullBytes);
      return 0;
    };
    const bool dropZeros = connection != nullptr && (connection->workarounds & 65536u) != 0;

    if (isFloatSqlType(sqlType)) {
      const uint32_t limit = (sqlType == SQL_REAL ? 13u : 22u) * unit;
      // The whole text first, so that the application learns its length even when the buffer
      // takes only a shorter form of the number.
      unsigned char full[2 * 22 + 2];
      uint32_t fullBytes = 0;
      if (convertValue(kind, static_cast<uint32_t>(codePage), source, sourceLength, KIND_CHAR, engineCodePage, full,
                       &fullBytes, limit, scale, CONV_MODE_NO_TRUNCATION, flags) != 0)
        return 1;
      if (fullBytes > limit) fullBytes = limit;
      uint32_t written = 0;
      if (fullBytes <= room) {
        if (out.data != nullptr && fullBytes > 0) std::memcpy(out.data, full, fullBytes);
        written = fullBytes;
      } else if (out.data != nullptr && room >= unit) {
        uint32_t got = 0;
        if (convertValue(kind, static_cast<uint32_t>(codePage), source, sourceLength, KIND_CHAR, engineCodePage, out.data,
                         &got, room, scale, CONV_MODE_NO_TRUNCATION, flags) != 0)
          return 1;
        written = got < room ? got : room;
        written -= written % unit;
      } else if (out.data != nullptr) {
        return overflow6071();
      }
      return finishText(fullBytes, written, dropZeros);
    }
    if (isIntegerGroupSqlType(sqlType)) {
      if (out.data == nullptr) {
        // No buffer: only the length the text would have.
        unsigned char probe[2 * 96];
        uint32_t got = 0;
        if (convertValue(kind, static_cast<uint32_t>(codePage), source, sourceLength, KIND_CHAR, engineCodePage, probe,
                         &got, sizeof probe, scale, CONV_MODE_NO_TRUNCATION, flags) != 0)
          return 1;
        return finishText(got, 0, false);
      }
      uint32_t got = 0;
      if (convertValue(kind, static_cast<uint32_t>(codePage), source, sourceLength, KIND_CHAR, engineCodePage, out.data,
                       &got, room, scale, CONV_MODE_NO_TRUNCATION, flags) != 0)
        return 1;
      uint32_t written = got < room ? got : room;
      written -= written % unit;
      return finishText(got, written, dropZeros && (sqlType == SQL_NUMERIC || sqlType == SQL_DECIMAL));
    }
    if ((sqlType == SQL_TYPE_DATE || sqlType == SQL_TYPE_TIME || sqlType == SQL_TYPE_TIMESTAMP) && kind != KIND_CHAR) {
      const int sqlKind = sqlType == SQL_TYPE_DATE ? KIND_DATE : sqlType == SQL_TYPE_TIME ? KIND_TIME : KIND_TIMESTAMP;
      const SQLLEN needUnits = sqlType == SQL_TYPE_DATE ? 11 : sqlType == SQL_TYPE_TIME ? 9 : 20;
      if (out.data != nullptr && out.capacity < needUnits * static_cast<SQLLEN>(unit)) return overflow6071();
      // A time keeps its fraction for the text; a date or timestamp is made of what came.
      const int wantKind = (sqlKind == KIND_TIME && (kind == KIND_TIMESTAMP || kind == KIND_TIME_FRACTION))
                               ? KIND_TIME_FRACTION
                               : sqlKind;
      alignas(8) unsigned char value[16];
      const void* from = source;
      uint32_t fromLength = sourceLength;
      int fromKind = kind;
      if (kind != wantKind) {
        uint32_t got = 0;
        if (convertDateTime(kind, static_cast<uint32_t>(codePage), source, sourceLength, wantKind, 0, value, &got, 0,
                            scale, CONV_MODE_NO_TRUNCATION, maxSecond, negativeYears, flags) != 0)
          return 1;
        from = value;
        fromLength = got;
        fromKind = wantKind;
      }
      unsigned char probe[2 * 40];
      unsigned char* target = out.data != nullptr ? out.data : probe;
      const uint32_t targetRoom = out.data != nullptr ? room : static_cast<uint32_t>(sizeof probe);
      uint32_t got = 0;
      if (convertDateTime(fromKind, 0, from, fromLength, KIND_CHAR, engineCodePage, target, &got, targetRoom, scale,
                          CONV_MODE_NO_TRUNCATION, maxSecond, negativeYears, flags) != 0)
        return 1;
      uint32_t written = out.data == nullptr ? 0 : (got < room ? got : room);
      written -= written % unit;
      return finishText(got, written, false);
    }
    if (sqlType == SQL_GUID && kind == KIND_GUID) {
      if (sourceLength < sizeof(SQLGUID)) {
        raiseState(kState22018);
        return 1;
      }
      SQLGUID guid;
      std::memcpy(&guid, source, sizeof guid);
      char text[39];
      if (formatGuidText(&guid, text) != 0) return 1;
      const uint32_t bytes = 38 * unit;
      if (out.data != nullptr) {
        if (out.capacity < static_cast<SQLLEN>(bytes + terminator)) return overflow6071();
        for (uint32_t i = 0; i < 38; ++i) {
          if (unit == 1) {
            out.data[i] = static_cast<unsigned char>(text[i]);
          } else {
            out.data[2 * i] = bigEndian ? 0 : static_cast<unsigned char>(text[i]);
            out.data[2 * i + 1] = bigEndian ? static_cast<unsigned char>(text[i]) : 0;
          }
        }
        std::memset(out.data + bytes, 0, terminator);
      }
      out.setLength(bytes);
      columnHandedOut = columnValueBytes = bytes;
      return 0;
    }
    if (isBinarySqlType(sqlType)) {
      // Hexadecimal text of the bytes from the read offset on, whole bytes only.
      const uint32_t perByte = 2 * unit;
      const SQLLEN total = length * static_cast<SQLLEN>(perByte);
      SQLLEN offset = columnReadOffset < 0 ? 0 : columnReadOffset;
      if (offset > total) offset = total;
      const SQLLEN firstByte = offset / static_cast<SQLLEN>(perByte);
      const SQLLEN remainingBytes = length - firstByte;
      const SQLLEN remaining = remainingBytes * static_cast<SQLLEN>(perByte);
      SQLLEN fit = out.data != nullptr ? usable / static_cast<SQLLEN>(perByte) : 0;
      if (fit > remainingBytes) fit = remainingBytes;
      if (out.data != nullptr) {
        for (SQLLEN i = 0; i < fit; ++i) {
          char pair[2];
          bytesToHexA(pair, source + firstByte + i, 1);
          for (uint32_t k = 0; k < 2; ++k) {
            unsigned char* at = out.data + i * perByte + k * unit;
            if (unit == 1) {
              at[0] = static_cast<unsigned char>(pair[k]);
            } else {
              at[0] = bigEndian ? 0 : static_cast<unsigned char>(pair[k]);
              at[1] = bigEndian ? static_cast<unsigned char>(pair[k]) : 0;
            }
          }
        }
      }
      out.setLength(remaining);
      out.putTerminatorAt(fit * static_cast<SQLLEN>(perByte), terminator);
      if (fit < remainingBytes && (out.data != nullptr || remaining > 0)) raiseStateWarning(RT_STATE_01004);
      columnHandedOut = fit * static_cast<SQLLEN>(perByte);
      columnValueBytes = total;
      return 0;
    }
    if (kind != KIND_CHAR) return cannotConvert();
    // Text: converted once into the column-text buffer when the code pages differ.
    const unsigned char* text = source;
    SQLLEN total = length;
    if (codePage != targetCodePage) {
      if (columnText.length < 0) {
        const uint64_t characters = sourceLength / static_cast<uint32_t>(minCharBytes(codePage)) + 2;
        int32_t widest = maxCharBytes(targetCodePage);
        if (widest < 1) widest = 4;
        const uint64_t need = characters * static_cast<uint64_t>(widest);
        if (need > UINT32_MAX) {
          ramReportOutOfMemory();
          return 1;
        }
        if (columnText.reserve(static_cast<uint32_t>(need)) != 0) return 1;
        uint32_t fullLength = 0, written = 0;
        int truncated = 0;
        const int wantFull = connection != nullptr && (connection->flagsA & BaseConnection::GetDataActualLength) != 0;
        if (convertTextBounded(codePage, source, sourceLength, targetCodePage, columnText.data, columnText.capacity,
                               wantFull, &fullLength, &truncated, &written) != 0)
          return 1;
        columnText.length = written;
      }
      text = columnText.data;
      total = columnText.length;
    }
    SQLLEN offset = columnReadOffset < 0 ? 0 : columnReadOffset;
    if (offset > total) offset = total;
    const SQLLEN remaining = total - offset;
    int rc;
    if (utf16) {
      rc = out.putBytesSwapped(text + offset, remaining, 1, terminator, 0);
    } else {
      rc = out.putBytes(text + offset, remaining, 1, terminator);
    }
    if (rc != 0) return 1;
    SQLLEN copied = 0;
    if (out.data != nullptr && out.capacity > static_cast<SQLLEN>(terminator)) {
      copied = remaining;
      const SQLLEN roomBytes = out.capacity - static_cast<SQLLEN>(terminator);
      if (copied > roomBytes) {
        copied = roomBytes;
        if (utf16) {
          copied &= ~static_cast<SQLLEN>(1);
          // The buffer code never ends a piece on the lead unit of a pair.
          auto unitAt = [&](SQLLEN at) -> uint32_t {
            const unsigned char* u = text + offset + at;
            return u[0] | static_cast<uint32_t>(u[1]) << 8;  // as the buffer code reads them
          };
          if (copied >= 2 && unitAt(copied - 2) >= 0xD800 && unitAt(copied - 2) <= 0xDBFF && copied + 2 <= remaining &&
              unitAt(copied) >= 0xDC00 && unitAt(copied) <= 0xDFFF)
            copied -= 2;
        }
      }
    }
    columnCharTransfer = 0;
    columnHandedOut = copied;
    columnValueBytes = total;
    return 0;
  }

  // ---- SQL_C_BINARY ----
  if (cType == SQL_C_BINARY) {
    const bool rawType = connection != nullptr && connection->isRawBinaryType(sqlType) != 0;
    if (rawType || isCharOrBinarySqlType(sqlType) || isIntervalType(sqlType) ||
        (kind == KIND_CHAR && sqlTypeToKind(sqlType, isUnsigned) == KIND_NONE)) {
      SQLLEN offset = columnReadOffset < 0 ? 0 : columnReadOffset;
      if (offset > length) offset = length;
      const SQLLEN remaining = length - offset;
      if (!rawType || isCharOrBinarySqlType(sqlType) || isIntervalType(sqlType)) {
        // UTF-16BE text reaches the application in the byte order of its platform.
        const int swap = kind == KIND_CHAR && codePage == kCpUtf16Be;
        const int rc = swap ? out.putBytesSwapped(source + offset, remaining, 0, 0, 1)
                            : out.putBytes(source + offset, remaining, 0, 0);
        if (rc != 0) return 1;
        SQLLEN copied = 0;
        if (out.data != nullptr && out.capacity > 0) {
          copied = remaining < out.capacity ? remaining : out.capacity;
          if (swap && copied < remaining) copied &= ~static_cast<SQLLEN>(1);
        }
        columnHandedOut = copied;
        columnValueBytes = length;
        return 0;
      }
      if (out.data != nullptr && out.capacity < remaining) return overflow6071();
      if (out.putBytes(source + offset, remaining, 0, 0) != 0) return 1;
      columnHandedOut = remaining;
      columnValueBytes = length;
      return 0;
    }
    const int sqlKind = sqlTypeToKind(sqlType, isUnsigned);
    if (sqlKind == KIND_NONE) return cannotConvert();
    // The packed decimal of a precision up to 255 takes 128 bytes, more than a decimal record.
    alignas(8) unsigned char image[kPackedImageMax > DECIMAL_RECORD_SIZE ? kPackedImageMax : DECIMAL_RECORD_SIZE];
    uint32_t bytes = 0;
    uint32_t got = 0;
    if (sqlKind == KIND_DECIMAL) {
      // The packed decimal of the column's precision.
      if (size < 1 || size > 255) return overflow6071();
      bytes = size / 2 + 1;
      if (out.data != nullptr && out.capacity < static_cast<SQLLEN>(bytes)) return overflow6071();
      if (convertValue(kind, static_cast<uint32_t>(codePage), source, sourceLength, KIND_PACKED, 0, image, &got, size,
                       scale, CONV_MODE_COLUMN, flags) != 0)
        return 1;
    } else if (sqlKind == KIND_GUID) {
      bytes = sizeof(SQLGUID);
      if (out.data != nullptr && out.capacity < static_cast<SQLLEN>(bytes)) return overflow6071();
      SQLGUID guid;
      char text[kGuidTextMax];
      uint32_t textLength = 0;
      if (kind == KIND_GUID && sourceLength >= bytes) {
        std::memcpy(&guid, source, bytes);
      } else if (kind != KIND_CHAR ||
                 narrowSourceText(codePage, source, sourceLength, text, kGuidTextMax, &textLength) != 0 ||
                 parseGuidText(text, textLength, &guid) != 0) {
        raiseState(kState22018);
        return 1;
      }
      std::memcpy(image, &guid, bytes);
    } else {
      bytes = kindSize(sqlKind);
      if (out.data != nullptr && out.capacity < static_cast<SQLLEN>(bytes)) return overflow6071();
      const int rc = (isDateTimeKind(sqlKind) || isDateTimeKind(kind))
                         ? convertDateTime(kind, static_cast<uint32_t>(codePage), source, sourceLength, sqlKind, 0, image,
                                           &got, size, scale, CONV_MODE_COLUMN, maxSecond, negativeYears, flags)
                         : convertValue(kind, static_cast<uint32_t>(codePage), source, sourceLength, sqlKind, 0, image,
                                        &got, size, scale, CONV_MODE_COLUMN, flags);
      if (rc != 0) return 1;
    }
    if (out.data != nullptr) std::memcpy(out.data, image, bytes);
    out.setLength(static_cast<SQLLEN>(bytes));
    columnHandedOut = columnValueBytes = length;
    return 0;
  }

  // Other C types receive nothing.
  return 0;
}

// ---------------------------------------------------------------- columns and output parameters

int32_t BaseStatement::valueCodePage(const BaseDescRecord*) {
  return connection != nullptr ? connection->clientCodePage() : RT_IANA_UTF8;
}

namespace {

/* What a conversion needs of an implementation record, copied out under its descriptor's lock
** (the conversion itself takes other locks, the converter cache's among them). */
struct SqlSide {
  bool found = false;
  SQLSMALLINT sqlType = 0;
  SQLULEN size = 0;
  SQLSMALLINT scale = 0;
  int isUnsigned = 0;
  int32_t codePage = 0;
};

/* Holds the connection lock for a scope when there is a connection. */
class ConnectionLockScope {
 public:
  explicit ConnectionLockScope(BaseConnection* connection) : connection_(connection) {
    if (connection_ != nullptr) connection_->connectionLock.enter();
  }
  ~ConnectionLockScope() {
    if (connection_ != nullptr) connection_->connectionLock.leave();
  }
  ConnectionLockScope(const ConnectionLockScope&) = delete;
  ConnectionLockScope& operator=(const ConnectionLockScope&) = delete;

 private:
  BaseConnection* connection_;
};

/* " Error in column n." (or parameter) on every record from index first on. */
void appendNumberToRecords(uint32_t first, uint16_t messageId, uint32_t number) {
  RtErrorList* list = currentErrorList();
  if (list == nullptr) return;
  for (uint32_t i = first; i < list->recordCount(); ++i) {
    RtError* record = list->recordAtIndex(i);
    if (record == nullptr || (record->flags & (RtError::Frozen | RtError::OutOfMemory)) != 0) continue;
    appendMsgAt(messageId, i);
    record->message.argCount = 0;  // the appended text's own placeholder is %d1
    record->addArgUInt(number);
  }
}

}  // namespace

int BaseStatement::convertColumnToC(SQLUSMALLINT column, SQLSMALLINT cType, BaseOutputBuffer& out, const void* data,
                                    SQLLEN length, int32_t kind) {
  SqlSide side;
  if (ird != nullptr) {
    RtCritSecGuard guard(ird->recordLock);
    if (const BaseDescRecord* r = ird->recordAt(column)) {
      side.found = true;
      side.sqlType = r->type;
      side.size = static_cast<SQLULEN>(converterSizeOf(r->type, static_cast<SQLLEN>(r->length), r->precision));
      side.scale = r->scale;
      side.isUnsigned = (r->attrFlags & BaseDescRecord::FlagUnsigned) != 0 ? 1 : 0;
    }
  }
  if (!side.found) {
    raiseState(RT_STATE_07009);
    return 1;
  }
  if (kind == KIND_CHAR) {
    BaseDescRecord* r = nullptr;
    {
      RtCritSecGuard guard(ird->recordLock);
      r = ird->recordAt(column);
    }
    side.codePage = valueCodePage(r);
  }
  // The precision and scale an application set for SQL_C_NUMERIC, from a copy of its record.
  // Only that target reads them; every other value of a row array skips the record copy and
  // the two locks it takes.
  std::optional<AppDescRecord> app;
  if (cType == SQL_C_NUMERIC) {
    // A freed explicit ARD puts the implicit one back under the connection lock.
    ConnectionLockScope connectionGuard(connection);
    BaseDescriptor* ard = currentArd;
    if (ard != nullptr) {
      RtCritSecGuard guard(ard->recordLock);
      if (column < ard->recordCount()) {
        if (const BaseDescRecord* r = ard->recordAt(column)) {
          app.emplace(nullptr);
          app->precision = r->precision;
          app->scale = r->scale;
        }
      }
    }
  }
  RtErrorList* list = currentErrorList();
  const uint32_t first = list != nullptr ? list->recordCount() : 0;
  const int rc = convertSqlToC(side.sqlType, side.size, side.scale, side.isUnsigned, cType, out, data, length, kind,
                               side.codePage, app.has_value() ? &*app : nullptr);
  appendNumberToRecords(first, FW_MSG_ERROR_IN_COLUMN, column);
  return rc;
}

int BaseStatement::returnOutputParam(SQLUSMALLINT parameter, const void* data, SQLLEN length, int32_t kind) {
  // The application's pointers moved for the current parameter set, worked out on a copy: the
  // descriptor may serve other statements on other threads meanwhile.
  AppDescRecord app(nullptr);
  {
    ConnectionLockScope connectionGuard(connection);
    BaseDescriptor* apd = currentApd;
    if (apd == nullptr) return 0;
    app.owner = apd;
    RtCritSecGuard guard(apd->recordLock);
    const auto* r = dynamic_cast<const AppDescRecord*>(apd->recordAt(parameter));
    if (r == nullptr || r->dataPtr == nullptr) return 0;
    app.dataPtr = r->dataPtr;
    app.octetLength = r->octetLength;
    app.octetLengthPtr = r->octetLengthPtr;
    app.indicatorPtr = r->indicatorPtr;
    app.precision = r->precision;
    app.scale = r->scale;
    app.conciseType = r->conciseType;
    const auto* appDescriptor = dynamic_cast<const BaseAppDescriptor*>(apd);
    const SQLINTEGER bindType = appDescriptor != nullptr ? appDescriptor->bindType : SQL_BIND_BY_COLUMN;
    app.applyBindOffset(bindType, paramArrayRow > 0 ? static_cast<SQLULEN>(paramArrayRow) : 0);
  }
  SqlSide side;
  BaseDescRecord* ipdRecord = nullptr;
  if (ipd != nullptr) {
    RtCritSecGuard guard(ipd->recordLock);
    if (auto* r = dynamic_cast<BaseIPDRecord*>(ipd->recordAt(parameter))) {
      ipdRecord = r;
      side.found = true;
      side.sqlType = r->type;
      side.size = static_cast<SQLULEN>(converterSizeOf(r->type, static_cast<SQLLEN>(r->length), r->paramPrecision));
      side.scale = r->paramScale;
      side.isUnsigned = (r->attrFlags & BaseDescRecord::FlagUnsigned) != 0 ? 1 : 0;
    }
  }
  SQLSMALLINT cType = app.conciseType;
  if (cType == SQL_C_DEFAULT) cType = defaultCTypeForSqlType(side.sqlType, 0);
  BaseOutputBuffer out(app.dataPtr, app.octetLength, app.octetLengthPtr, app.indicatorPtr);
  if (length == SQL_NULL_DATA) {
    const uint32_t terminator =
        cType == SQL_C_CHAR || cType == SQL_C_WCHAR ? static_cast<uint32_t>(terminatorBytes(cType)) : 0;
    return out.setNull(terminator);
  }
  if (!side.found) {
    raiseState(RT_STATE_07009);
    return 1;
  }
  if (kind == KIND_CHAR) side.codePage = valueCodePage(ipdRecord);
  // An output parameter is one whole value: never the tail of a column read in pieces.
  resetColumnValue();
  RtErrorList* list = currentErrorList();
  const uint32_t first = list != nullptr ? list->recordCount() : 0;
  const int rc = convertSqlToC(side.sqlType, side.size, side.scale, side.isUnsigned, cType, out, data, length, kind,
                               side.codePage, &app);
  if (list != nullptr && list->recordCount() > first) {
    addParameterNumberToDiagnostics(static_cast<int32_t>(first), dynamic_cast<BaseErrorList*>(list), parameter);
  }
  resetColumnValue();
  return rc;
}
