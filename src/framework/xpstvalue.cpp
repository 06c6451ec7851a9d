// xpstvalue: names, escaping and value texts of the XML record-set writer.
#include "framework/xpstvalue.h"

#include <sql.h>
#include <sqlext.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "framework/xpst.h"
#include "hxutilw/convert.h"
#include "hxutilw/hexify.h"
#include "hxutilw/rtstra.h"
#include "hxutilw/utilmsg.h"

namespace {

// Both ends are inclusive and 16 bits wide, so a table can list no character above U+FFFF;
// xmlEncodeName therefore escapes all of those.
struct XmlNameRange {
  uint16_t first;
  uint16_t last;
};

#include "framework/xpstnamechars.inc"

// Binary search over the half-open span from low to high. The table must be sorted ascending and
// its ranges must not overlap, or a listed character can be missed and then gets escaped for no
// reason.
template <size_t N>
bool inRanges(const XmlNameRange (&ranges)[N], uint32_t cp) {
  size_t low = 0, high = N;
  while (low < high) {
    size_t mid = (low + high) / 2;
    if (cp < ranges[mid].first)
      high = mid;
    else if (cp > ranges[mid].last)
      low = mid + 1;
    else
      return true;
  }
  return false;
}

bool asciiNameStart(uint32_t cp) { return (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z') || cp == '_'; }

// ':' is left out on purpose: a name must not look like a namespace prefix.
bool isNameStart(uint32_t cp) {
  // The ASCII half is decided by hand, so the ranges matter only from U+0080 on.
  if (cp < 0x80) return asciiNameStart(cp);
  return cp <= 0xFFFF && inRanges(kNameStartRanges, cp);
}

bool isNameChar(uint32_t cp) {
  // Digits, '-' and '.' are allowed only after the first character: "1a2" becomes "_x0031_a2",
  // where the leading digit is escaped and the later one stays.
  if (cp < 0x80) return asciiNameStart(cp) || (cp >= '0' && cp <= '9') || cp == '-' || cp == '.';
  return cp <= 0xFFFF && inRanges(kNameRanges, cp);
}

bool isHexUnit(char16_t u) { return (u >= '0' && u <= '9') || (u >= 'A' && u <= 'F') || (u >= 'a' && u <= 'f'); }

// Whether the units from at on are "x" and four hexadecimal digits: a '_' before them would
// read back as the start of an encoded character.
bool startsEscape(const char16_t* text, uint32_t length, uint32_t at) {
  // The subtraction is unsigned, so at must not exceed length. xmlEncodeName passes the position
  // just after the '_', which is at most length, and a '_' at the very end gives 0 and so false.
  if (length - at < 5 || text[at] != 'x') return false;
  for (uint32_t i = 1; i <= 4; ++i)
    if (!isHexUnit(text[at + i])) return false;
  return true;
}

// Expects a code point that is no surrogate; xpstNextCodePoint has already refused unpaired ones.
// U+20AC, for example, takes the three-byte branch and becomes E2 82 AC.
int appendUtf8(RtString* out, uint32_t cp) {
  char bytes[4];
  uint32_t n;
  if (cp < 0x80) {
    bytes[0] = static_cast<char>(cp);
    n = 1;
  } else if (cp < 0x800) {
    bytes[0] = static_cast<char>(0xC0 | (cp >> 6));
    bytes[1] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 2;
  } else if (cp < 0x10000) {
    bytes[0] = static_cast<char>(0xE0 | (cp >> 12));
    bytes[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 3;
  } else {
    bytes[0] = static_cast<char>(0xF0 | (cp >> 18));
    bytes[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    bytes[3] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 4;
  }
  return out->append(bytes, n);
}

// Starts out empty, with room for the usual case, so that the appends rarely grow it.
int startOver(RtString* out, uint32_t expected) {
  out->clear();
  return out->reserve(expected, RtEncodingUtf8);
}

// The code point of the UTF-8 sequence at bytes (at most left bytes) and its length, or 0 for
// bytes that are no well-formed sequence (overlong forms, surrogates and values past U+10FFFF
// included).
size_t decodeUtf8(const unsigned char* bytes, size_t left, uint32_t* cp) {
  unsigned char b = bytes[0];
  size_t n;
  uint32_t value;
  // The lead byte narrows this range where needed: after E0 a byte below A0 would be overlong,
  // after ED one above 9F would be a surrogate, after F0 one below 90 would be overlong, and after
  // F4 one above 8F would pass U+10FFFF. C0 and C1 are refused as lead bytes because they can only
  // start overlong forms.
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
    value = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    value = b & 0x0F;
    if (b == 0xE0) low = 0xA0;
    if (b == 0xED) high = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    value = b & 0x07;
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the value is refused here, before the loop could read past
  // it.
  if (left < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    unsigned char c = bytes[i];
    if (i == 1 ? (c < low || c > high) : (c & 0xC0) != 0x80) return 0;
    value = (value << 6) | (c & 0x3F);
  }
  *cp = value;
  return n;
}

// The caller passes the same bits read both ways and the column's flag picks one: a TINYINT byte
// of 0xFF is written as 255 when unsigned and as -1 when signed.
int putDecimal(XPstOutput* out, bool isUnsigned, uint64_t unsignedValue, int64_t signedValue) {
  char text[32];
  uint32_t n = isUnsigned ? u64ToTextZA(text, unsignedValue) : i64ToTextZA(text, signedValue);
  return out->put(text, n);
}

int putHex(XPstOutput* out, const unsigned char* bytes, size_t length) {
  char hex[1024];
  while (length > 0) {
    // Each byte becomes two digits, so a round takes at most 512 bytes. A long value is thus
    // converted through this one block and needs no copy of its own size.
    uint32_t piece = length < sizeof hex / 2 ? static_cast<uint32_t>(length) : static_cast<uint32_t>(sizeof hex / 2);
    uint32_t n = bytesToHexA(hex, bytes, piece);
    if (out->put(hex, n) != 0) return 1;
    bytes += piece;
    length -= piece;
  }
  return 0;
}

// Copies instead of casting the pointer because the value's bytes need not be aligned for T. Too
// few bytes give false, which the callers turn into result 2; surplus bytes are ignored.
template <typename T>
bool readAs(const unsigned char* bytes, size_t length, T* value) {
  if (length < sizeof(T)) return false;
  std::memcpy(value, bytes, sizeof(T));
  return true;
}

// n is the return value of snprintf; a negative one means the formatting failed and is reported as
// 2, like a value that cannot be carried.
int putFormatted(XPstOutput* out, const char* text, int n) {
  return n > 0 ? out->put(text, static_cast<size_t>(n)) : 2;
}

}  // namespace

/* ---- XPstOutput ---- */

void XPstOutput::attachFile(BosFileHandle file) {
  // Bytes still buffered for an earlier target are dropped, not written, so flush before attaching
  // another.
  file_ = file;
  memory_ = nullptr;
  used_ = 0;
}

void XPstOutput::attachMemory(RtString* target) {
  file_ = 0;
  memory_ = target;
  used_ = 0;
}

void XPstOutput::detach() {
  file_ = 0;
  memory_ = nullptr;
  used_ = 0;
}

// Flushes only when the buffer is full and more bytes are waiting, so up to 16384 bytes stay
// behind until an explicit flush. Putting 40000 bytes into an empty buffer flushes twice and
// leaves 7232 in it.
int XPstOutput::put(const char* bytes, size_t count) {
  while (count > 0) {
    if (used_ == kBufferSize && flush() != 0) return 1;
    size_t n = kBufferSize - used_;
    if (n > count) n = count;
    std::memcpy(buffer_ + used_, bytes, n);
    used_ += static_cast<uint32_t>(n);
    bytes += n;
    count -= n;
  }
  return 0;
}

int XPstOutput::putZ(const char* z) { return put(z, std::strlen(z)); }

// Works like put but fills the buffer in place, so padding of any size needs no source text. The
// count is 64-bit because it comes from a column size.
int XPstOutput::putRepeated(char c, uint64_t count) {
  while (count > 0) {
    if (used_ == kBufferSize && flush() != 0) return 1;
    uint64_t n = kBufferSize - used_;
    if (n > count) n = count;
    std::memset(buffer_ + used_, c, static_cast<size_t>(n));
    used_ += static_cast<uint32_t>(n);
    count -= n;
  }
  return 0;
}

int XPstOutput::flush() {
  if (used_ == 0) return 0;
  uint32_t n = used_;
  // Reset before the write, so bytes whose write fails are gone and a later flush does not send
  // them again. After a failure the output can no longer be complete.
  used_ = 0;
  if (memory_ != nullptr) return memory_->append(buffer_, n) != 0 ? 1 : 0;
  // Neither target is attached. This shows up only when bytes are handed over, since put merely
  // collects them until the buffer is full.
  if (file_ == 0) {
    utilRaiseError(RT_MSG_FILE_BAD_HANDLE);
    return 1;
  }
  return bosWriteAt(file_, 0xFFFFFFFFu, 0xFFFFFFFFu, buffer_, n) != 0 ? 1 : 0;
}

/* ---- names ---- */

const char* xpstTerminate(RtString* s) {
  if (s->text == nullptr) return "";
  s->text[s->length] = 0;  // every append leaves room for it
  return s->text;
}

// Reads the first unit without a check, so the caller must make sure that *at is below length. For
// an unpaired surrogate just that one unit is consumed.
int32_t xpstNextCodePoint(const char16_t* text, uint32_t length, uint32_t* at) {
  char16_t u = text[(*at)++];
  if (u < 0xD800 || u > 0xDFFF) return u;
  if (u <= 0xDBFF && *at < length && text[*at] >= 0xDC00 && text[*at] <= 0xDFFF) {
    char16_t trail = text[(*at)++];
    // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    return 0x10000 + ((static_cast<int32_t>(u) - 0xD800) << 10) + (trail - 0xDC00);
  }
  return -1;
}

int xpstToUtf8(const char16_t* text, uint32_t length, RtString* out) {
  // Three bytes per unit is the most UTF-8 can need, as a surrogate pair takes four bytes for two
  // units. The limit keeps the product within 32 bits; longer texts reserve nothing and grow as
  // they are appended.
  if (startOver(out, length < 0x10000000u ? length * 3 : 0) != 0) return 1;
  uint32_t at = 0;
  while (at < length) {
    int32_t cp = xpstNextCodePoint(text, length, &at);
    if (cp < 0) {
      utilRaiseHY000(RT_MSG_CP_FAILED);
      return 1;
    }
    if (appendUtf8(out, static_cast<uint32_t>(cp)) != 0) return 1;
  }
  xpstTerminate(out);
  return 0;
}

int xmlEncodeName(const char16_t* name, uint32_t length, uint32_t columnNumber, RtString* out) {
  // Enough for a name without escapes; each escaped character takes seven or eleven characters and
  // may make the text grow. The extra 16 hold "column" and a number of up to ten digits.
  if (startOver(out, length < 0x1000000u ? length * 3 + 16 : 0) != 0) return 1;
  if (name == nullptr || length == 0) {
    if (out->appendZ("column") != 0 || out->appendUInt(columnNumber) != 0) return 1;
    xpstTerminate(out);
    return 0;
  }
  uint32_t at = 0;
  bool first = true;
  while (at < length) {
    int32_t cp = xpstNextCodePoint(name, length, &at);
    if (cp < 0) {
      utilRaiseHY000(RT_MSG_CP_FAILED);
      return 1;
    }
    uint32_t c = static_cast<uint32_t>(cp);
    // The position in the source name decides, not the one in the output: after an escaped first
    // character the rest are judged as later characters.
    bool keep = first ? isNameStart(c) : isNameChar(c);
    // at already stands behind the '_' here. A column really named "_x0041_" becomes
    // "_x005F_x0041_", so a reader that decodes the sequences gets the name back instead of "A".
    if (c == '_' && startsEscape(name, length, at)) keep = false;
    first = false;
    int rc;
    if (keep) {
      rc = appendUtf8(out, c);
    } else {
      char escape[16];
      // The longer form has 11 characters and its terminator, which fits. "Unit Price" becomes
      // "Unit_x0020_Price".
      std::snprintf(escape, sizeof escape, c > 0xFFFF ? "_x%08X_" : "_x%04X_", static_cast<unsigned>(c));
      rc = out->appendZ(escape);
    }
    if (rc != 0) return 1;
  }
  xpstTerminate(out);
  return 0;
}

/* ---- text ---- */

int xmlEscapeAndPad(XPstOutput* out, const unsigned char* bytes, size_t length, uint64_t padTo) {
  // Counts characters of the value, neither its bytes nor the escaped text. With padTo 5, "a&b"
  // gets two blanks although its entity is longer, and a single two-byte letter gets four.
  uint64_t characters = 0;
  size_t run = 0;  // start of the bytes not yet written
  size_t i = 0;
  while (i < length) {
    unsigned char b = bytes[i];
    const char* entity = nullptr;
    size_t step = 1;
    if (b < 0x80) {
      switch (b) {
        case '&': entity = "&amp;"; break;
        case '<': entity = "&lt;"; break;
        case '>': entity = "&gt;"; break;
        case '"': entity = "&quot;"; break;
        case '\'': entity = "&apos;"; break;
        // A parser turns a bare CR (and CR LF) into LF; the reference keeps it.
        case '\r': entity = "&#13;"; break;
        case '\t':
        case '\n': break;
        default:
          if (b < 0x20) return 2;  // no form of XML 1.0 carries these
          break;
      }
    } else {
      uint32_t cp = 0;
      step = decodeUtf8(bytes + i, length - i, &cp);
      // U+FFFE and U+FFFF are well-formed UTF-8 and need their own test. Text up to the last
      // entity may already be in the output when this returns, so the caller has to give up the
      // whole file and not just the value.
      if (step == 0 || cp == 0xFFFE || cp == 0xFFFF) return 2;
    }
    ++characters;
    if (entity != nullptr) {
      // Writes the untouched bytes before this character and then its entity; run then skips the
      // character itself. Text without special characters goes out in the single put after the
      // loop.
      if (out->put(reinterpret_cast<const char*>(bytes) + run, i - run) != 0 || out->putZ(entity) != 0) return 1;
      run = i + 1;
    }
    i += step;
  }
  if (out->put(reinterpret_cast<const char*>(bytes) + run, length - run) != 0) return 1;
  // A text already longer than padTo is written whole; nothing is cut.
  return characters < padTo ? out->putRepeated(' ', padTo - characters) : 0;
}

/* ---- floats ---- */

uint32_t formatXmlFloat(double value, uint32_t digits, uint32_t maxChars, char* out) {
  // NaN and the infinities are handled before the digits are taken, because the words printf uses
  // for them are not the ones XML Schema defines.
  if (std::isnan(value)) {
    std::memcpy(out, "NaN", 4);
    return 3;
  }
  if (std::isinf(value)) {
    const char* text = value < 0 ? "-INF" : "INF";
    std::strcpy(out, text);
    return static_cast<uint32_t>(std::strlen(text));
  }
  if (digits < 1) digits = 1;
  // The cap also keeps the text within scientific and the digits within d.
  if (digits > 17) digits = 17;
  // The digits and the exponent of the rounded value; only digits are taken from the text, so
  // the decimal point of whatever locale the application set does not matter.
  char scientific[48];
  // Example with 15 digits: 1234.5 prints as 1.23450000000000e+03, so exponent is 3 and point is
  // 4. Stripping the trailing zeros leaves the digits 12345 with n = 5, and the plain form is
  // "1234.5".
  std::snprintf(scientific, sizeof scientific, "%.*e", static_cast<int>(digits - 1), value);
  bool negative = scientific[0] == '-';
  char d[24];
  uint32_t n = 0;
  const char* p = scientific;
  for (; *p != 0 && *p != 'e' && *p != 'E'; ++p)
    if (*p >= '0' && *p <= '9' && n < sizeof d) d[n++] = *p;
  int exponent = (*p != 0) ? std::atoi(p + 1) : 0;
  int point = exponent + 1;  // digits before the decimal point
  uint32_t lead = 0;
  while (lead < n && d[lead] == '0') {
    ++lead;
    --point;
  }
  std::memmove(d, d + lead, n - lead);
  n -= lead;
  while (n > 0 && d[n - 1] == '0') --n;
  // Zero has lost all its digits by now. The sign is not looked at, so negative zero is written as
  // "0" too.
  if (n == 0) {
    std::memcpy(out, "0", 2);
    return 1;
  }
  // Length of the plain form without its sign: 1200 has digits 12 and point 4, so 4 characters;
  // 0.05 has digit 5 and point -1, so 1 + 1 + 1 = 3 for ".05"; anything else is its digits and the
  // decimal point.
  int64_t plain = point >= static_cast<int>(n) ? point : point <= 0 ? static_cast<int64_t>(n) - point + 1 : n + 1;
  if (negative) ++plain;
  uint32_t length = 0;
  if (negative) out[length++] = '-';
  // The same value can take either form: -1.5E-7 needs 10 plain characters, so a REAL (limit 9) is
  // written as "-1.5E-7" and a DOUBLE (limit 17) as "-.00000015".
  if (plain > static_cast<int64_t>(maxChars)) {
    char exponentText[16];
    int e = std::snprintf(exponentText, sizeof exponentText, "E%d", point - 1);
    out[length++] = d[0];
    // Further digits while the whole text stays below 23 characters.
    if (n > 1 && length + 2 + static_cast<uint32_t>(e) < 23) {
      out[length++] = '.';
      // With 15 digits none is lost here: sign, first digit, point, 14 digits and "E-308" make 22
      // characters.
      for (uint32_t i = 1; i < n && length + 1 + static_cast<uint32_t>(e) < 23; ++i) out[length++] = d[i];
    }
    std::memcpy(out + length, exponentText, static_cast<size_t>(e) + 1);
    return length + static_cast<uint32_t>(e);
  }
  uint32_t used = 0;  // digits written
  if (point > 0) {
    // Once the digits run out, zeros fill up to the decimal point: 12 with point 4 becomes "1200".
    for (int i = 0; i < point; ++i) out[length++] = used < n ? d[used++] : '0';
  }
  if (used < n) {
    out[length++] = '.';
    // A negative point means zeros between the decimal point and the first digit. No zero is
    // written before the decimal point, so one half is ".5".
    for (int i = point; i < 0; ++i) out[length++] = '0';
    while (used < n && length < maxChars) out[length++] = d[used++];
  }
  out[length] = 0;
  return length;
}

/* ---- value texts ---- */

int xmlValueText(XPstOutput* out, const XmlColumnInfo& column, const unsigned char* bytes, size_t length) {
  char text[64];
  switch (column.sqlType) {
    // The wide types are read as UTF-8 here as well, and NUMERIC and DECIMAL arrive as text.
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      return xmlEscapeAndPad(out, bytes, length, 0);
    case SQL_CHAR:
    case SQL_WCHAR:
      // Padded with blanks to the declared size, counted in characters, to agree with the fixed
      // length the schema gives these types.
      return xmlEscapeAndPad(out, bytes, length, column.size);
    case SQL_BIT:
      if (length < 1) return 2;
      return out->putZ(bytes[0] != 0 ? "true" : "false");
    case SQL_TINYINT: {
      uint8_t v;
      if (!readAs(bytes, length, &v)) return 2;
      return putDecimal(out, column.isUnsigned != 0, v, static_cast<int8_t>(v));
    }
    case SQL_SMALLINT: {
      uint16_t v;
      if (!readAs(bytes, length, &v)) return 2;
      return putDecimal(out, column.isUnsigned != 0, v, static_cast<int16_t>(v));
    }
    case SQL_INTEGER: {
      uint32_t v;
      if (!readAs(bytes, length, &v)) return 2;
      return putDecimal(out, column.isUnsigned != 0, v, static_cast<int32_t>(v));
    }
    case SQL_BIGINT: {
      uint64_t v;
      if (!readAs(bytes, length, &v)) return 2;
      return putDecimal(out, column.isUnsigned != 0, v, static_cast<int64_t>(v));
    }
    case SQL_REAL: {
      float v;
      if (!readAs(bytes, length, &v)) return 2;
      // Seven digits hide the widening to double: the float nearest 0.1 would show as
      // .100000001490116 with 15 digits, but comes out as ".1".
      uint32_t n = formatXmlFloat(v, 7, 9, text);
      return out->put(text, n);
    }
    case SQL_FLOAT:
    case SQL_DOUBLE: {
      double v;
      if (!readAs(bytes, length, &v)) return 2;
      uint32_t n = formatXmlFloat(v, 15, 17, text);
      return out->put(text, n);
    }
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      return putHex(out, bytes, length);
    case SQL_BINARY: {
      if (putHex(out, bytes, length) != 0) return 1;
      // Two digits per byte, held at the 64-bit maximum where doubling would overflow. BINARY(4)
      // holding 12 34 wants 8 digits and has 4, so it is written as "12340000".
      uint64_t want = column.size <= UINT64_MAX / 2 ? column.size * 2 : UINT64_MAX;
      uint64_t have = static_cast<uint64_t>(length) * 2;
      return have < want ? out->putRepeated('0', want - have) : 0;
    }
    // Both the ODBC 3 and the ODBC 2 type codes are accepted for dates, times and timestamps.
    case SQL_TYPE_DATE:
    case SQL_DATE: {
      SQL_DATE_STRUCT v;
      if (!readAs(bytes, length, &v)) return 2;
      return putFormatted(out, text, std::snprintf(text, sizeof text, "%04d-%02d-%02d", v.year, v.month, v.day));
    }
    case SQL_TYPE_TIME:
    case SQL_TIME: {
      SQL_TIME_STRUCT v;
      if (!readAs(bytes, length, &v)) return 2;
      return putFormatted(out, text, std::snprintf(text, sizeof text, "%02d:%02d:%02d", v.hour, v.minute, v.second));
    }
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP: {
      SQL_TIMESTAMP_STRUCT v;
      if (!readAs(bytes, length, &v)) return 2;
      // Written to the whole second; the structure's fraction is not part of the text.
      return putFormatted(out, text,
                          std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", v.year, v.month, v.day,
                                        v.hour, v.minute, v.second));
    }
    default:
      // The types handled above are the same ones formOf in xpstxml.cpp knows. Add a new type in
      // both places, or its schema is written and its values then fail.
      return 2;
  }
}
