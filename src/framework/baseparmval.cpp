/*
** baseparmval: an application's parameter value (C type, data, octet length) as the value the
** driver layer sends: BaseStatement::convertCToSql.
**
** Two stages.  The C value is first read into a value kind and checked there (a date, time or
** timestamp structure must name a real moment, a SQL_C_NUMERIC magnitude becomes digits, a
** SQL_C_BINARY image must have its type's size).  It is then converted by the parameter's SQL
** type into the transfer kind the driver asks for, passing through the SQL type's own kind when
** neither end is that kind, so that a SQL_SMALLINT parameter rejects 70,000 even when the
** transfer kind is text.
**
** Every write into the output area is bounded by its capacity as well as by the column size:
** the converters are handed the smaller of the two, hexadecimal text is decoded only after its
** byte count was checked against both, and a terminator is written only into room that exists.
** The only allocations are those of converters (code-page work) and of diagnostic records.
*/
#include <cstring>

#include "framework/baseconn.h"
#include "framework/baseenv.h"
#include "framework/basedsc.h"
#include "framework/basedscr.h"
#include "framework/basestmt.h"
#include "framework/convprim.h"
#include "framework/convvalue.h"
#include "framework/fwmsg.h"
#include "framework/valuekind.h"
#include "framework/valueprim.h"
#include "hxutilw/basediag.h"
#include "hxutilw/hexify.h"
#include "hxutilw/ucnvconv.h"

using namespace convprim;

namespace {

/* The stage-1 kind of an interval structure bound to an interval SQL type: it is converted by
** the interval routines, never by the value engine. */
constexpr int kIntervalStructure = -2;
/* Text of a number written for a character transfer kind: bytes in a narrow code page. */
constexpr uint32_t kNumberTextSize = 256;
constexpr uint32_t kRealTextSize = 13;
constexpr uint32_t kDoubleTextSize = 22;
/* A GUID as text: "{" 8-4-4-4-12 "}". */
constexpr uint32_t kGuidTextLength = 38;
/* Fraction digits of a SECOND interval read as a number (the ODBC default seconds precision). */
constexpr uint32_t kIntervalSecondDigits = 6;

bool isUtf16(int32_t cp) { return cp == RT_IANA_UTF16BE || cp == RT_IANA_UTF16LE || cp == RT_IANA_UTF16; }
bool isNumberKind(int kind) { return kind >= KIND_BIT && kind <= KIND_DOUBLE; }
bool isDateKind(int kind) {
  return kind == KIND_DATE || kind == KIND_TIME || kind == KIND_TIMESTAMP || kind == KIND_TIME_FRACTION;
}
bool isBinarySqlType(SQLSMALLINT t) { return t == SQL_BINARY || t == SQL_VARBINARY || t == SQL_LONGVARBINARY; }
bool isNarrowCharSqlType(SQLSMALLINT t) { return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_LONGVARCHAR; }
bool isNumericSqlType(SQLSMALLINT t) {
  switch (t) {
    case SQL_BIT:
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT:
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      return true;
    default:
      return false;
  }
}
bool isExactNumericSqlType(SQLSMALLINT t) {
  return t == SQL_TINYINT || t == SQL_SMALLINT || t == SQL_INTEGER || t == SQL_BIGINT || t == SQL_NUMERIC ||
         t == SQL_DECIMAL;
}

/* Bytes of the application buffer of a fixed C type (what a binary SQL type receives raw). */
uint32_t cTypeSize(SQLSMALLINT cType) {
  switch (cType) {
    case SQL_C_BIT:
    case SQL_C_TINYINT:
    case SQL_C_STINYINT:
    case SQL_C_UTINYINT:
      return 1;
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
    case SQL_C_USHORT:
      return 2;
    case SQL_C_LONG:
    case SQL_C_SLONG:
    case SQL_C_ULONG:
    case SQL_C_FLOAT:
      return 4;
    case SQL_C_SBIGINT:
    case SQL_C_UBIGINT:
    case SQL_C_DOUBLE:
      return 8;
    case SQL_C_NUMERIC:
      return sizeof(SQL_NUMERIC_STRUCT);
    case SQL_C_TYPE_DATE:
    case SQL_C_TYPE_TIME:
      return 6;
    case SQL_C_TYPE_TIMESTAMP:
    case SQL_C_GUID:
      return 16;
    default:
      return isIntervalType(cType) ? sizeof(SQL_INTERVAL_STRUCT) : 0;
  }
}

/* The value after stage 1. */
struct Source {
  int kind = KIND_NONE;
  int32_t codePage = RT_IANA_UTF8;
  const unsigned char* data = nullptr;
  uint32_t length = 0;
  bool fromBinary = false;  // a SQL_C_BINARY image
  // Storage of values stage 1 builds itself.
  union {
    DecimalRecord record;
    char text[INTERVAL_LITERAL_MAX];
    SQL_INTERVAL_STRUCT interval;
  } scratch{};
};

/* What one conversion knows of its statement and environment. */
struct Job {
  BaseStatement* statement;
  bool odbc2;
  uint32_t flags;
  uint16_t maxSecond;
  int negativeYears;
  uint32_t capacity;
  SQLSMALLINT cType;
  SQLSMALLINT sqlType;
  SQLULEN columnSize;
  SQLSMALLINT scale;
};

/* A value longer than its room, where the cut value may be sent: 01004 under ODBC 2, 22001
** (failure) under ODBC 3. */
int cutSent(const Job& job) {
  if (job.odbc2) return convWarn(RT_STATE_01004);
  return convFail(kState22001);
}
/* A value longer than its room, where nothing may be sent: 01004 and failure under ODBC 2,
** 22001 under ODBC 3. */
int cutFails(const Job& job) {
  if (job.odbc2) {
    raiseStateWarning(RT_STATE_01004);
    return 1;
  }
  return convFail(kState22001);
}
int wrongImageSize(uint32_t expected, uint64_t given) {
  fwRegisterMessages();
  raiseStateMsg(kState22003, FW_MSG_BINARY_PARAMETER_SIZE)
      ->addArgInt(static_cast<int32_t>(expected))
      ->addArgInt(given > INT32_MAX ? INT32_MAX : static_cast<int32_t>(given));
  return 1;
}

uint32_t clampSize(SQLULEN size) { return size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size); }
uint32_t minOf(uint32_t a, uint32_t b) { return a < b ? a : b; }

/* One value-engine run into a non-character kind, the output checked for room first.  A decimal
** record target gets its approximate flag set beforehand: the engine reads it to decide whether
** the scale is checked. */
int toFixed(const Job& job, int sourceKind, int32_t sourceCp, const void* source, uint32_t sourceLength,
            int targetKind, void* target, uint32_t room, uint32_t* length, uint32_t size, int32_t scale,
            int16_t approximate) {
  uint32_t need = fixedKindSize(targetKind);
  if (targetKind == KIND_PACKED) {
    if (size < 1 || size > 255) return convFail(kStateHY000);
    need = (size + 2) / 2;
  }
  if (need == 0 || room < need) return convFail(kStateHY000);
  if (targetKind == KIND_DECIMAL) {
    std::memset(target, 0, DECIMAL_RECORD_SIZE);
    std::memcpy(static_cast<unsigned char*>(target) + offsetof(DecimalRecord, approximate), &approximate,
                sizeof approximate);
  }
  if (isDateKind(sourceKind) || isDateKind(targetKind)) {
    return convertDateTime(sourceKind, static_cast<uint32_t>(sourceCp), source, sourceLength, targetKind, 0, target,
                           length, size, scale, CONV_MODE_PARAMETER, job.maxSecond, job.negativeYears, job.flags);
  }
  return convertValue(sourceKind, static_cast<uint32_t>(sourceCp), source, sourceLength, targetKind, 0, target, length,
                      size, scale, CONV_MODE_PARAMETER, job.flags);
}

/* The engines write text as ASCII or as UTF-16LE; UTF-16BE is the same units swapped. */
void swapUnits(unsigned char* data, uint32_t length) {
  for (uint32_t i = 0; i + 1 < length; i += 2) {
    unsigned char b = data[i];
    data[i] = data[i + 1];
    data[i + 1] = b;
  }
}

/* One value-engine run into text of the code page; size counts bytes of that page and is cut to
** the room. */
int toText(const Job& job, int sourceKind, int32_t sourceCp, const void* source, uint32_t sourceLength,
           int32_t targetCp, void* target, uint32_t room, uint32_t* length, uint32_t size, int32_t scale) {
  auto run = [&](int32_t cp, void* out, uint32_t bytes) {
    if (isDateKind(sourceKind)) {
      return convertDateTime(sourceKind, static_cast<uint32_t>(sourceCp), source, sourceLength, KIND_CHAR,
                             static_cast<uint32_t>(cp), out, length, bytes, scale, CONV_MODE_PARAMETER, job.maxSecond,
                             job.negativeYears, job.flags);
    }
    return convertValue(sourceKind, static_cast<uint32_t>(sourceCp), source, sourceLength, KIND_CHAR,
                        static_cast<uint32_t>(cp), out, length, bytes, scale, CONV_MODE_PARAMETER, job.flags);
  };
  const uint32_t bytes = minOf(size, room);
  if (targetCp == RT_IANA_UTF16LE) return run(RT_IANA_UTF16LE, target, bytes);
  if (targetCp == RT_IANA_UTF16BE) {
    if (run(RT_IANA_UTF16LE, target, bytes) != 0) return 1;
    swapUnits(static_cast<unsigned char*>(target), *length);
    return 0;
  }
  if (targetCp == RT_IANA_UTF16) {  // written in UTF-8, then converted
    char narrow[kNumberTextSize];
    if (run(RT_IANA_UTF8, narrow, minOf(bytes / 2, sizeof narrow)) != 0) return 1;
    const uint32_t narrowLength = *length;
    int truncated = 0;
    if (job.statement->convertText(RT_IANA_UTF8, narrow, narrowLength, targetCp, target, room, length, &truncated) != 0)
      return 1;
    return truncated ? cutFails(job) : 0;
  }
  return run(targetCp, target, bytes);  // the digits of every narrow page are ASCII
}

/* ASCII text (a GUID, an interval literal) in the code page; it must fit whole. */
int emitAscii(const Job& job, const char* text, uint32_t count, int32_t targetCp, void* target, uint32_t* length) {
  auto* out = static_cast<unsigned char*>(target);
  if (targetCp == RT_IANA_UTF16) {
    int truncated = 0;
    if (job.statement->convertText(RT_IANA_UTF8, text, count, targetCp, target, job.capacity, length, &truncated) != 0)
      return 1;
    return truncated ? cutFails(job) : 0;
  }
  const bool wide = targetCp == RT_IANA_UTF16LE || targetCp == RT_IANA_UTF16BE;
  const uint64_t need = wide ? 2ull * count : count;
  if (need > job.capacity) return cutFails(job);
  for (uint32_t i = 0; i < count; ++i) {
    if (!wide) {
      out[i] = static_cast<unsigned char>(text[i]);
    } else if (targetCp == RT_IANA_UTF16LE) {
      out[2 * i] = static_cast<unsigned char>(text[i]);
      out[2 * i + 1] = 0;
    } else {
      out[2 * i] = 0;
      out[2 * i + 1] = static_cast<unsigned char>(text[i]);
    }
  }
  *length = static_cast<uint32_t>(need);
  return 0;
}

/* Reads text unit by unit whatever its code page: bytes, or UTF-16 units in either order.  Never
** reads through a char16_t pointer, since an application's buffer need not be aligned. */
struct Units {
  const unsigned char* data;
  uint32_t count;
  int width;  // 1, or 2 for UTF-16
  bool bigEndian;

  Units(int32_t cp, const unsigned char* bytes, uint32_t length)
      : data(bytes), count(isUtf16(cp) ? length / 2 : length), width(isUtf16(cp) ? 2 : 1),
        bigEndian(cp == RT_IANA_UTF16BE) {}
  uint32_t at(uint32_t i) const {
    if (width == 1) return data[i];
    return bigEndian ? (static_cast<uint32_t>(data[2 * i]) << 8 | data[2 * i + 1])
                     : (data[2 * i] | static_cast<uint32_t>(data[2 * i + 1]) << 8);
  }
};

/* Text of a date or time parameter: what lies between its first two single quotes, when it has
** two ({d '2001-02-03'}, '2001-02-03 10:11:12'), of which a date keeps at most 10 characters and
** a time the 8 from position 11 when 19 or more remain. */
int quotedDateTimePart(Source& source, int targetKind) {
  if (source.codePage == RT_IANA_UTF16BE || source.codePage == RT_IANA_UTF16) return convFail(kStateHY000);
  Units in(source.codePage, source.data, source.length);
  uint32_t first = in.count, second = in.count;
  for (uint32_t i = 0; i < in.count; ++i) {
    if (in.at(i) != '\'') continue;
    if (first == in.count) {
      first = i;
    } else {
      second = i;
      break;
    }
  }
  if (second == in.count) return 0;
  uint32_t begin = first + 1, count = second - begin;
  if (targetKind == KIND_DATE && count > 10) count = 10;
  if ((targetKind == KIND_TIME || targetKind == KIND_TIME_FRACTION) && count >= 19) {
    begin += 11;
    count = 8;
  }
  source.data += static_cast<size_t>(begin) * static_cast<uint32_t>(in.width);
  source.length = count * static_cast<uint32_t>(in.width);
  return 0;
}

/* The interval text between the first two single quotes, or all of it. */
void quotedIntervalPart(Source& source) {
  Units in(source.codePage, source.data, source.length);
  uint32_t first = in.count;
  for (uint32_t i = 0; i < in.count; ++i) {
    if (in.at(i) != '\'') continue;
    if (first == in.count) {
      first = i;
      continue;
    }
    source.data += static_cast<size_t>(first + 1) * static_cast<uint32_t>(in.width);
    source.length = (i - first - 1) * static_cast<uint32_t>(in.width);
    return;
  }
}

/* ---- stage 1 ---- */

/* An invalid date, time or timestamp structure. */
int badDateTime(const Job& job) {
  return convFail(isCharacterSqlType(job.sqlType) || job.odbc2 ? kState22008 : kState22007);
}

int checkTimeFields(const Job& job, uint32_t hour, uint32_t minute, uint32_t second) {
  return hour > 23 || minute > 59 || second > job.maxSecond ? badDateTime(job) : 0;
}

/* The size and kind of the raw image a SQL_C_BINARY value carries for the SQL type; 1 when the
** SQL type has none. */
int binaryImage(const Job& job, int isUnsigned, uint32_t* size, int* kind) {
  switch (job.sqlType) {
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      if (job.columnSize < 1 || job.columnSize > 255) return 1;
      *size = static_cast<uint32_t>(job.columnSize) / 2 + 1;
      *kind = KIND_PACKED;
      return 0;
    case SQL_INTEGER:
      *size = 4;
      *kind = isUnsigned ? KIND_UINTEGER : KIND_SINTEGER;
      return 0;
    case SQL_SMALLINT:
      *size = 2;
      *kind = isUnsigned ? KIND_USMALLINT : KIND_SSMALLINT;
      return 0;
    case SQL_FLOAT:
    case SQL_DOUBLE:
      *size = 8;
      *kind = KIND_DOUBLE;
      return 0;
    case SQL_REAL:
      *size = 4;
      *kind = KIND_REAL;
      return 0;
    case SQL_TYPE_DATE:
      *size = 6;
      *kind = KIND_DATE;
      return 0;
    case SQL_TYPE_TIME:
      *size = 6;
      *kind = KIND_TIME;
      return 0;
    case SQL_TYPE_TIMESTAMP:
      *size = 16;
      *kind = KIND_TIMESTAMP;
      return 0;
    case SQL_GUID:
      *size = 16;
      *kind = KIND_GUID;
      return 0;
    case SQL_BIT:
    case SQL_TINYINT:
      *size = 1;
      *kind = isUnsigned ? KIND_UTINYINT : KIND_STINYINT;
      return 0;
    case SQL_BIGINT:
      *size = 8;
      *kind = isUnsigned ? KIND_UBIGINT : KIND_SBIGINT;
      return 0;
    default:
      break;
  }
  if (isCharacterSqlType(job.sqlType) || isBinarySqlType(job.sqlType)) {
    *kind = isBinarySqlType(job.sqlType) ? KIND_BINARY : KIND_CHAR;
    return 0;  // the caller sets the size
  }
  return 1;
}

/* A single-field interval bound to a numeric SQL type is the number its field holds. */
bool intervalAsNumber(const SQL_INTERVAL_STRUCT& v, int32_t code, DecimalRecord* out) {
  uint64_t whole;
  switch (code) {
    case SQL_CODE_YEAR: whole = v.intval.year_month.year; break;
    case SQL_CODE_MONTH: whole = v.intval.year_month.month; break;
    case SQL_CODE_DAY: whole = v.intval.day_second.day; break;
    case SQL_CODE_HOUR: whole = v.intval.day_second.hour; break;
    case SQL_CODE_MINUTE: whole = v.intval.day_second.minute; break;
    case SQL_CODE_SECOND: whole = v.intval.day_second.second; break;
    default: return false;
  }
  std::memset(out, 0, sizeof *out);
  char digits[24];
  uint32_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + whole % 10);
    whole /= 10;
  } while (whole != 0);
  for (uint32_t i = 0; i < n; ++i) out->digits[i] = digits[n - 1 - i];
  out->pointPosition = static_cast<int16_t>(n);
  out->digitCount = static_cast<uint16_t>(n);
  if (code == SQL_CODE_SECOND && v.intval.day_second.fraction != 0) {
    uint32_t fraction = v.intval.day_second.fraction;
    for (uint32_t i = kIntervalSecondDigits; i-- > 0;) {
      out->digits[n + i] = static_cast<char>('0' + fraction % 10);
      fraction /= 10;
    }
    out->digitCount = static_cast<uint16_t>(n + kIntervalSecondDigits);
  }
  out->negative = v.interval_sign == SQL_TRUE ? 1 : 0;
  return true;
}

/* The scale SQL_C_NUMERIC takes from the parameter's application record, when it has one. */
bool applicationScale(BaseStatement* statement, uint32_t paramNumber, int16_t* scale) {
  BaseDescriptor* apd = statement->currentApd;
  if (apd == nullptr || paramNumber > INT16_MAX) return false;
  RtCritSecGuard guard(apd->recordLock);
  const auto* record = dynamic_cast<const AppDescRecord*>(apd->recordAt(static_cast<int32_t>(paramNumber)));
  if (record == nullptr) return false;
  *scale = record->scale;
  return true;
}

int readSource(Job& job, int isUnsigned, const void* data, uint32_t length, int32_t transferCp,
               uint32_t paramNumber, int transferKind, Source& s) {
  BaseConnection* connection = job.statement->connection;
  const auto* bytes = static_cast<const unsigned char*>(data);
  s.data = bytes;
  s.length = length;
  const SQLSMALLINT c = job.cType;
  if (c == SQL_C_CHAR || c == SQL_C_WCHAR) {
    s.kind = KIND_CHAR;
    if (connection == nullptr) {
      s.codePage = c == SQL_C_CHAR ? RT_IANA_UTF8 : RT_IANA_UTF16LE;
    } else {
      s.codePage = c == SQL_C_CHAR ? connection->applicationCodePage : connection->clientEncoding;
    }
    return 0;
  }
  if (bytes == nullptr) return convFail(kStateHY000);
  if (c == SQL_C_NUMERIC) {
    SQL_NUMERIC_STRUCT n;
    std::memcpy(&n, bytes, sizeof n);
    int16_t scale = n.scale;
    if (paramNumber != 0) applicationScale(job.statement, paramNumber, &scale);
    DecimalRecord& r = s.scratch.record;
    std::memset(&r, 0, sizeof r);
    char digits[NUMERIC_DIGITS_MAX + 1];
    uint32_t count = numericToDigits(n.val, digits);
    std::memcpy(r.digits, digits, count);
    r.digitCount = static_cast<uint16_t>(count);
    r.pointPosition = static_cast<int16_t>(static_cast<int32_t>(count) - scale);
    r.negative = n.sign == 0 ? 1 : 0;
    s.kind = KIND_DECIMAL;
    s.data = reinterpret_cast<const unsigned char*>(&r);
    s.length = DECIMAL_RECORD_SIZE;
    return 0;
  }
  if (c == SQL_C_TYPE_DATE) {
    SQL_DATE_STRUCT d;
    std::memcpy(&d, bytes, sizeof d);
    if (!isExistingDate(d.year, d.month, d.day, job.negativeYears)) return badDateTime(job);
    s.kind = KIND_DATE;
    s.length = sizeof d;
    return 0;
  }
  if (c == SQL_C_TYPE_TIME) {
    SQL_TIME_STRUCT t;
    std::memcpy(&t, bytes, sizeof t);
    if (checkTimeFields(job, t.hour, t.minute, t.second) != 0) return 1;
    s.kind = KIND_TIME;
    s.length = sizeof t;
    return 0;
  }
  if (c == SQL_C_TYPE_TIMESTAMP) {
    SQL_TIMESTAMP_STRUCT t;
    std::memcpy(&t, bytes, sizeof t);
    if (!isExistingDate(t.year, t.month, t.day, job.negativeYears)) return badDateTime(job);
    if (checkTimeFields(job, t.hour, t.minute, t.second) != 0) return 1;
    if (t.fraction > 999999999u) return badDateTime(job);
    s.kind = KIND_TIMESTAMP;
    s.length = sizeof t;
    return 0;
  }
  if (c == SQL_C_GUID) {
    s.kind = KIND_GUID;
    s.length = sizeof(SQLGUID);
    return 0;
  }
  if (isIntervalType(c)) {
    const int32_t code = intervalCodeOfCType(c);
    std::memcpy(&s.scratch.interval, bytes, sizeof s.scratch.interval);
    if (isIntervalType(job.sqlType)) {
      s.kind = kIntervalStructure;
      s.data = reinterpret_cast<const unsigned char*>(&s.scratch.interval);
      s.length = sizeof s.scratch.interval;
      return 0;
    }
    SQL_INTERVAL_STRUCT v = s.scratch.interval;
    if (isExactNumericSqlType(job.sqlType) && intervalAsNumber(v, code, &s.scratch.record)) {
      if (code == SQL_CODE_SECOND && v.intval.day_second.fraction >= 1000000u) return convFail(kState22015);
      s.kind = KIND_DECIMAL;
      s.data = reinterpret_cast<const unsigned char*>(&s.scratch.record);
      s.length = DECIMAL_RECORD_SIZE;
      return 0;
    }
    uint32_t n = 0;
    const int32_t size = job.columnSize > INT32_MAX ? INT32_MAX : static_cast<int32_t>(job.columnSize);
    if (formatIntervalLiteral(code, &v, s.scratch.text, &n, size, job.scale) != 0) return 1;
    s.kind = KIND_CHAR;
    s.codePage = RT_IANA_UTF8;
    s.data = reinterpret_cast<const unsigned char*>(s.scratch.text);
    s.length = n;
    return 0;
  }
  if (c == SQL_C_BINARY) {
    s.fromBinary = true;
    s.codePage = transferCp;
    uint32_t size = 0;
    const bool raw = connection != nullptr && connection->isRawBinaryType(job.sqlType) != 0;
    if (raw) {
      s.kind = KIND_BINARY;
      size = job.capacity;
    } else if (binaryImage(job, isUnsigned, &size, &s.kind) != 0) {
      return convFail(kStateHY000);
    }
    const bool charOrBinary = isCharOrBinarySqlType(job.sqlType);
    if (!raw && charOrBinary) {
      // The raw bytes must fit the column and, written as hexadecimal where asked, the area.
      uint32_t perByte = 1;
      if (isBinarySqlType(job.sqlType) && transferKind == KIND_CHAR) perByte = isUtf16(transferCp) ? 4 : 2;
      // A wide column's size counts characters: two bytes each in a UTF-16 transfer page.
      const uint64_t column = static_cast<uint64_t>(clampSize(job.columnSize)) *
                              (isWideSqlType(job.sqlType) && isUtf16(transferCp) ? 2 : 1);
      size = minOf(job.capacity / perByte, column > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(column));
    }
    if (length > size) {
      if (raw || charOrBinary) {
        if (cutSent(job) != 0) return 1;
        s.length = size;
      } else {
        return wrongImageSize(size, length);
      }
    } else if (length < size && !raw && !charOrBinary && transferKind != KIND_DECIMAL) {
      return wrongImageSize(size, length);
    }
    if (raw) s.kind = KIND_NONE;  // copied unchanged, whatever the SQL type
    return 0;
  }
  s.kind = cTypeToKind(c, job.sqlType, isUnsigned);
  if (s.kind == KIND_NONE || fixedKindSize(s.kind) == 0) return convFail(kStateHY000);
  s.length = fixedKindSize(s.kind);
  return 0;
}

/* ---- stage 2 ---- */

/* The text conversion of a character parameter into the transfer code page. */
int convertCharacters(const Job& job, const Source& s, int32_t targetCp, void* out, uint32_t* length, bool columnCheck) {
  uint32_t n = 0;
  int truncated = 0;
  if (s.length > 0 && job.statement->convertText(s.codePage, s.data, s.length, targetCp, out, job.capacity, &n, &truncated) != 0)
    return 1;
  if (truncated && cutSent(job) != 0) return 1;
  if (columnCheck && job.cType == SQL_C_WCHAR) {
    uint64_t measure = n;
    const BaseConnection* connection = job.statement->connection;
    if (connection != nullptr && connection->columnSizeAsCharacter != 0) {
      uint32_t count = 0;
      if (n > 0 && job.statement->countCharacters(out, n, targetCp, &count) != 0) return 1;
      measure = count;
    }
    if (measure > job.columnSize) return cutFails(job);
  }
  *length = n;
  return 0;
}

/* Bytes copied as they are; a longer value is cut to the room. */
int copyBytes(const Job& job, const Source& s, void* out, uint32_t room, uint32_t* length) {
  uint32_t n = s.length;
  if (n > room) {
    if (cutSent(job) != 0) return 1;
    n = room;
  }
  if (n > 0) std::memcpy(out, s.data, n);
  *length = n;
  return 0;
}

/* Integer, bit, real, float and double parameters. */
int toNumberType(const Job& job, const Source& s, int sqlKind, int targetKind, int32_t targetCp, void* out,
                 uint32_t* length) {
  const int16_t approximate = sqlKind == KIND_REAL || sqlKind == KIND_DOUBLE ? 1 : 0;
  int kind = s.kind;
  const void* data = s.data;
  uint32_t dataLength = s.length;
  int32_t cp = s.codePage;
  alignas(8) unsigned char middle[16];
  uint32_t middleLength = 0;
  if (kind != sqlKind && targetKind != sqlKind) {
    if (toFixed(job, kind, cp, data, dataLength, sqlKind, middle, sizeof middle, &middleLength, 0, 0, 0) != 0) return 1;
    kind = sqlKind;
    data = middle;
    dataLength = middleLength;
  }
  if (targetKind == KIND_CHAR) {
    uint32_t size = kind == KIND_REAL ? kRealTextSize : kind == KIND_DOUBLE ? kDoubleTextSize : kNumberTextSize;
    if (isUtf16(targetCp)) size *= 2;
    return toText(job, kind, cp, data, dataLength, targetCp, out, job.capacity, length, size, 0);
  }
  return toFixed(job, kind, cp, data, dataLength, targetKind, out, job.capacity, length,
                 targetKind == KIND_DECIMAL ? DECIMAL_RECORD_DIGITS : 0, 0, approximate);
}

/* SQL_NUMERIC and SQL_DECIMAL: through a decimal record of the column's precision and scale. */
int toDecimalType(const Job& job, const Source& s, int targetKind, int32_t targetCp, void* out, uint32_t* length) {
  const uint32_t precision = clampSize(job.columnSize);
  if (targetKind == KIND_DECIMAL || targetKind == KIND_PACKED) {
    if (toFixed(job, s.kind, s.codePage, s.data, s.length, targetKind, out, job.capacity, length, precision, job.scale,
                0) != 0)
      return 1;
    // Fitted to the column's precision and scale the value is exact, whatever it came from.
    if (targetKind == KIND_DECIMAL) {
      const int16_t exact = 0;
      std::memcpy(static_cast<unsigned char*>(out) + offsetof(DecimalRecord, approximate), &exact, sizeof exact);
    }
    return 0;
  }
  DecimalRecord record;
  uint32_t recordLength = 0;
  if (toFixed(job, s.kind, s.codePage, s.data, s.length, KIND_DECIMAL, &record, sizeof record, &recordLength, precision,
              job.scale, 0) != 0)
    return 1;
  if (targetKind == KIND_CHAR) {
    const uint32_t size = isUtf16(targetCp) ? 2 * kNumberTextSize : kNumberTextSize;
    return toText(job, KIND_DECIMAL, 0, &record, recordLength, targetCp, out, job.capacity, length, size, job.scale);
  }
  return toFixed(job, KIND_DECIMAL, 0, &record, recordLength, targetKind, out, job.capacity, length,
                 targetKind == KIND_PACKED ? precision : 0, job.scale, 0);
}

int toDateType(const Job& job, Source s, int sqlKind, int targetKind, int32_t targetCp, void* out, uint32_t* length) {
  if (sqlKind == KIND_TIME && targetKind == KIND_TIME_FRACTION) sqlKind = KIND_TIME_FRACTION;
  if (s.kind == KIND_CHAR && !s.fromBinary && quotedDateTimePart(s, sqlKind) != 0) return 1;
  const uint32_t textSize = isUtf16(targetCp) ? 2 * kNumberTextSize : kNumberTextSize;
  auto finalStep = [&](int kind, int32_t cp, const void* data, uint32_t dataLength) {
    if (targetKind == KIND_CHAR)
      return toText(job, kind, cp, data, dataLength, targetCp, out, job.capacity, length, textSize, job.scale);
    return toFixed(job, kind, cp, data, dataLength, targetKind, out, job.capacity, length,
                   targetKind == KIND_PACKED ? clampSize(job.columnSize) : 0, job.scale, 0);
  };
  if (s.kind == sqlKind || targetKind == sqlKind) return finalStep(s.kind, s.codePage, s.data, s.length);
  alignas(8) unsigned char middle[sizeof(SQL_TIMESTAMP_STRUCT)];
  uint32_t middleLength = 0;
  if (toFixed(job, s.kind, s.codePage, s.data, s.length, sqlKind, middle, sizeof middle, &middleLength, 0, job.scale,
              0) != 0)
    return 1;
  return finalStep(sqlKind, 0, middle, middleLength);
}

/* SQL_CHAR, SQL_VARCHAR, SQL_LONGVARCHAR and the wide character types. */
int toCharacterType(const Job& job, const Source& s, int targetKind, int32_t targetCp, void* out, uint32_t* length) {
  const bool wide = isWideSqlType(job.sqlType);
  if (s.kind == KIND_CHAR) {
    if (targetKind != KIND_CHAR || s.fromBinary) return copyBytes(job, s, out, job.capacity, length);
    return convertCharacters(job, s, targetCp, out, length, true);
  }
  if (targetKind != KIND_CHAR) {
    if (s.kind == KIND_GUID || s.kind == KIND_NONE) return convFail(kStateHY000);
    return toFixed(job, s.kind, s.codePage, s.data, s.length, targetKind, out, job.capacity, length,
                   targetKind == KIND_PACKED || targetKind == KIND_DECIMAL ? clampSize(job.columnSize) : 0, job.scale,
                   0);
  }
  if (s.kind == KIND_GUID) {
    char text[kGuidTextLength + 1];
    SQLGUID guid;
    std::memcpy(&guid, s.data, sizeof guid);
    if (formatGuidText(&guid, text) != 0) return 1;
    return emitAscii(job, text, kGuidTextLength, targetCp, out, length);
  }
  if (isDateKind(s.kind)) {
    // Nine fraction digits; the column size bounds the text (in characters of the code page).
    uint64_t size = static_cast<uint64_t>(clampSize(job.columnSize)) * (isUtf16(targetCp) ? 2 : 1);
    if (wide) size = isUtf16(targetCp) ? 2 * kNumberTextSize : kNumberTextSize;
    return toText(job, s.kind, s.codePage, s.data, s.length, targetCp, out, job.capacity, length,
                  size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size), 9);
  }
  if (isNumberKind(s.kind)) {
    uint64_t size = static_cast<uint64_t>(clampSize(job.columnSize)) * (isUtf16(targetCp) ? 2 : 1);
    if (wide) size = isUtf16(targetCp) ? 2 * kNumberTextSize : kNumberTextSize;
    return toText(job, s.kind, s.codePage, s.data, s.length, targetCp, out, job.capacity, length,
                  size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size), job.scale);
  }
  return convFail(kStateHY000);
}

/* SQL_BINARY, SQL_VARBINARY, SQL_LONGVARBINARY. */
int toBinaryType(const Job& job, const Source& s, const void* original, int targetKind, int32_t targetCp, void* out,
                 uint32_t* length) {
  if (targetKind != KIND_BINARY && targetKind != KIND_CHAR) return convFail(kStateHY000);
  const uint32_t perByte = targetKind == KIND_CHAR ? (isUtf16(targetCp) ? 4 : 2) : 1;
  const uint32_t room = minOf(job.capacity / perByte, clampSize(job.columnSize));
  auto* bytes = static_cast<unsigned char*>(out);
  uint32_t n = 0;
  if (s.kind == KIND_CHAR && !s.fromBinary) {
    Units in(s.codePage, s.data, s.length);
    for (uint32_t i = 0; i < in.count; ++i) {
      uint32_t u = in.at(i);
      bool hex = (u >= '0' && u <= '9') || (u >= 'A' && u <= 'F') || (u >= 'a' && u <= 'f');
      if (!hex) {
        raiseStateMsg(kState22018, RT_MSG_INVALID_HEX);
        return 1;
      }
    }
    const uint64_t count = (static_cast<uint64_t>(in.count) + 1) / 2;
    if (count > room) return convFail(kState22001);
    char pair[2];
    for (uint32_t i = 0; i < in.count; i += 2) {
      pair[0] = static_cast<char>(in.at(i));
      pair[1] = i + 1 < in.count ? static_cast<char>(in.at(i + 1)) : '0';
      hexToBytesA(bytes + n, pair, 2);
      ++n;
    }
  } else {
    Source raw = s;
    if (!s.fromBinary) {  // the application's own bytes of its C type
      raw.data = static_cast<const unsigned char*>(original);
      raw.length = cTypeSize(job.cType);
      if (raw.length == 0) return convFail(kStateHY000);
    }
    if (copyBytes(job, raw, out, room, &n) != 0) return 1;
  }
  if (targetKind == KIND_CHAR) {
    bytesToHexA(reinterpret_cast<char*>(bytes), bytes, n);  // in place, from the last byte back
    n *= 2;
    if (isUtf16(targetCp)) {
      const bool bigEndian = targetCp == RT_IANA_UTF16BE;
      for (uint32_t i = n; i-- > 0;) {
        unsigned char digit = bytes[i];
        bytes[2 * i] = bigEndian ? 0 : digit;
        bytes[2 * i + 1] = bigEndian ? digit : 0;
      }
      n *= 2;
    }
  }
  *length = n;
  return 0;
}

/* The first 38 characters of GUID text, narrowed. */
int readGuidText(const Source& s, SQLGUID* guid) {
  Units in(s.codePage, s.data, s.length);
  if (in.count < kGuidTextLength) return convFail(kState22018);
  char text[kGuidTextLength];
  for (uint32_t i = 0; i < kGuidTextLength; ++i) {
    uint32_t u = in.at(i);
    text[i] = u > 127 ? '*' : static_cast<char>(u);
  }
  if (parseGuidText(text, kGuidTextLength, guid) != 0) return convFail(kState22018);
  return 0;
}

int toGuidType(const Job& job, const Source& s, int targetKind, int32_t targetCp, void* out, uint32_t* length) {
  if (s.kind == KIND_CHAR) {
    if (targetKind == KIND_CHAR) return convertCharacters(job, s, targetCp, out, length, false);
    if (targetKind != KIND_GUID) return convFail(kStateHY000);
    if (job.capacity < sizeof(SQLGUID)) return convFail(kStateHY000);
    SQLGUID guid;
    if (readGuidText(s, &guid) != 0) return 1;
    std::memcpy(out, &guid, sizeof guid);
    *length = sizeof guid;
    return 0;
  }
  if (s.kind != KIND_GUID) return convFail(kStateHY000);
  if (targetKind == KIND_GUID) {
    if (job.capacity < sizeof(SQLGUID)) return convFail(kStateHY000);
    std::memcpy(out, s.data, sizeof(SQLGUID));
    *length = sizeof(SQLGUID);
    return 0;
  }
  if (targetKind != KIND_CHAR) return convFail(kStateHY000);
  SQLGUID guid;
  std::memcpy(&guid, s.data, sizeof guid);
  char text[kGuidTextLength + 1];
  if (formatGuidText(&guid, text) != 0) return 1;
  return emitAscii(job, text, kGuidTextLength, targetCp, out, length);
}

int toIntervalType(const Job& job, Source s, int targetKind, int32_t targetCp, void* out, uint32_t* length) {
  const int32_t code = job.sqlType - 100;
  const bool singleField = code >= SQL_CODE_YEAR && code <= SQL_CODE_SECOND;
  if (s.kind == KIND_PACKED || s.kind == KIND_DECIMAL || isNumberKind(s.kind)) {
    if (s.kind == KIND_PACKED || s.kind == KIND_DECIMAL) {
      if (!singleField) return convFail(kStateHY000);
    }
    if (targetKind == KIND_CHAR) {
      const uint32_t size = isUtf16(targetCp) ? 2 * kNumberTextSize : kNumberTextSize;
      return toText(job, s.kind, s.codePage, s.data, s.length, targetCp, out, job.capacity, length, size, 0);
    }
    return toFixed(job, s.kind, s.codePage, s.data, s.length, targetKind, out, job.capacity, length,
                   targetKind == KIND_DECIMAL || targetKind == KIND_PACKED ? clampSize(job.columnSize) : 0, job.scale,
                   0);
  }
  if (targetKind != KIND_CHAR) return convFail(kStateHY000);
  if (s.kind == KIND_CHAR) {
    if (s.codePage == RT_IANA_UTF16BE || s.codePage == RT_IANA_UTF16 || targetCp == RT_IANA_UTF16BE ||
        targetCp == RT_IANA_UTF16)
      return convFail(kStateHY000);
    if (!s.fromBinary) quotedIntervalPart(s);
    return convertCharacters(job, s, targetCp, out, length, false);
  }
  if (s.kind != kIntervalStructure) return convFail(kStateHY000);
  SQL_INTERVAL_STRUCT value = s.scratch.interval;
  const int32_t from = intervalCodeOfCType(job.cType);
  if (from != code) {
    uint32_t fromClass = 0, toClass = 0, mask = 0;
    if (intervalFields(from, &fromClass, &mask) != 0 || intervalFields(code, &toClass, &mask) != 0 ||
        fromClass != toClass)
      return convFail(kStateHY000);
    SQL_INTERVAL_STRUCT converted;
    if (convertInterval(from, &value, code, &converted) != 0) return 1;
    value = converted;
  }
  char text[INTERVAL_LITERAL_MAX];
  uint32_t n = 0;
  const int32_t size = job.columnSize > INT32_MAX ? INT32_MAX : static_cast<int32_t>(job.columnSize);
  if (formatIntervalLiteral(code, &value, text, &n, size, job.scale) != 0) return 1;
  return emitAscii(job, text, n, targetCp, out, length);
}

}  // namespace

int BaseStatement::convertCToSql(SQLSMALLINT cType, SQLULEN columnSize, SQLSMALLINT scale, int isUnsigned,
                                 const void* data, SQLLEN dataLength, SQLSMALLINT sqlType, ValueKind transferKind,
                                 int32_t transferCodePage, void* out, uint32_t* outLength, uint32_t capacity,
                                 uint32_t paramNumber) {
  if (out == nullptr || dataLength < 0 || dataLength > static_cast<SQLLEN>(UINT32_MAX) ||
      (data == nullptr && dataLength > 0))
    return convFail(kStateHY000);
  const BaseEnv* env = connection != nullptr ? connection->environment : nullptr;
  Job job{};
  job.statement = this;
  job.odbc2 = env != nullptr && env->odbc2();
  job.flags = (job.odbc2 ? CONV_FLAG_ODBC2 : CONV_FLAG_ODBC3) | CONV_FLAG_TO_SERVER;
  job.maxSecond = largestSecond();
  job.negativeYears = negativeYearsAllowed();
  job.capacity = capacity;
  job.cType = cType;
  job.sqlType = sqlType;
  job.columnSize = columnSize;
  job.scale = scale;

  Source source;
  if (readSource(job, isUnsigned, data, static_cast<uint32_t>(dataLength), transferCodePage, paramNumber, transferKind,
                 source) != 0)
    return 1;

  uint32_t length = 0;
  int rc;
  if (source.kind == KIND_NONE) {  // a raw image the connection sends unchanged
    rc = copyBytes(job, source, out, capacity, &length);
  } else if (isNumericSqlType(sqlType) && sqlType != SQL_NUMERIC && sqlType != SQL_DECIMAL) {
    rc = toNumberType(job, source, sqlTypeToKind(sqlType, isUnsigned), transferKind, transferCodePage, out, &length);
  } else if (sqlType == SQL_NUMERIC || sqlType == SQL_DECIMAL) {
    rc = toDecimalType(job, source, transferKind, transferCodePage, out, &length);
  } else if (sqlType == SQL_TYPE_DATE || sqlType == SQL_TYPE_TIME || sqlType == SQL_TYPE_TIMESTAMP) {
    rc = toDateType(job, source, sqlTypeToKind(sqlType, isUnsigned), transferKind, transferCodePage, out, &length);
  } else if (isNarrowCharSqlType(sqlType) || isWideSqlType(sqlType)) {
    rc = toCharacterType(job, source, transferKind, transferCodePage, out, &length);
  } else if (isBinarySqlType(sqlType)) {
    rc = toBinaryType(job, source, data, transferKind, transferCodePage, out, &length);
  } else if (sqlType == SQL_GUID) {
    rc = toGuidType(job, source, transferKind, transferCodePage, out, &length);
  } else if (isIntervalType(sqlType)) {
    rc = toIntervalType(job, source, transferKind, transferCodePage, out, &length);
  } else {
    rc = convFail(kStateHY000);
  }
  if (rc != 0) return 1;

  if (outLength != nullptr) {
    *outLength = length;
  } else if (transferKind == KIND_CHAR) {
    const uint32_t terminator = isUtf16(transferCodePage) ? 2 : 1;
    if (length > capacity || capacity - length < terminator) return convFail(kState22001);
    std::memset(static_cast<unsigned char*>(out) + length, 0, terminator);
  }
  return 0;
}

int BaseStatement::convertParamToSql(uint16_t number, const void* data, SQLLEN length, ValueKind transferKind,
                                     void* out, uint32_t* outLength, uint32_t capacity) {
  BaseIPDRecord* record = getParamRecord(number);
  if (record == nullptr) {
    raiseState(RT_STATE_07009);
    return 1;
  }
  // The C type comes from the APD under that descriptor's lock: asked before the IPD's is taken.
  const SQLSMALLINT cType = record->getCType();
  SQLSMALLINT sqlType, scale;
  SQLULEN size;
  int isUnsigned;
  uint32_t applicationNumber = 0;
  {
    RtCritSecGuard guard(record->owner->recordLock);
    sqlType = record->type;
    scale = record->scale;
    isUnsigned = (record->attrFlags & BaseDescRecord::FlagUnsigned) != 0 ? 1 : 0;
    const SQLLEN converted = converterSizeOf(record->type, static_cast<SQLLEN>(record->length), record->precision);
    size = converted < 0 ? 0 : static_cast<SQLULEN>(converted);
    // A key value of a positioned statement has no application record to take a scale from.
    if (dynamic_cast<BaseCofCRecord*>(record) == nullptr && record->recordNumber > 0)
      applicationNumber = static_cast<uint32_t>(record->recordNumber);
  }
  return convertCToSql(cType, size, scale, isUnsigned, data, length, sqlType, transferKind, transferCodePageOf(sqlType),
                       out, outLength, capacity, applicationNumber);
}

int BaseStatement::convertToColumnType(uint32_t columnNumber, SQLSMALLINT cType, const void* data, SQLLEN length,
                                       ValueKind* outKind, void* out, uint32_t* outLength, uint32_t capacity) {
  SQLSMALLINT sqlType = 0, scale = 0;
  SQLULEN size = 0;
  int isUnsigned = 0;
  bool found = false;
  if (ird != nullptr && columnNumber >= 1 && columnNumber <= INT16_MAX) {
    RtCritSecGuard guard(ird->recordLock);
    const BaseDescRecord* record = ird->recordAt(static_cast<int32_t>(columnNumber));
    if (record != nullptr) {
      found = true;
      sqlType = record->type;
      scale = record->scale;
      isUnsigned = (record->attrFlags & BaseDescRecord::FlagUnsigned) != 0 ? 1 : 0;
      const SQLLEN converted =
          converterSizeOf(record->type, static_cast<SQLLEN>(record->length), record->precision);
      size = converted < 0 ? 0 : static_cast<SQLULEN>(converted);
    }
  }
  if (!found) {
    raiseState(RT_STATE_07009);
    return 1;
  }
  const ValueKind kind = sqlTypeToKind(sqlType, isUnsigned);
  if (outKind != nullptr) *outKind = kind;
  return convertCToSql(cType, size, scale, isUnsigned, data, length, sqlType, kind, transferCodePageOf(sqlType), out,
                       outLength, capacity, 0);
}

int32_t BaseStatement::transferCodePageOf(SQLSMALLINT sqlType) {
  return isWideSqlType(sqlType) ? RT_IANA_UTF16LE : RT_IANA_UTF8;
}

uint16_t BaseStatement::largestSecond() { return 59; }

int BaseStatement::negativeYearsAllowed() { return 0; }
