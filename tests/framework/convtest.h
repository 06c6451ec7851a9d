// Helpers of the conversion tests: one conversion run with the diagnostics it recorded, and the
// target read back as text so that tables can state expectations plainly.
#ifndef TESTS_FRAMEWORK_CONVTEST_H
#define TESTS_FRAMEWORK_CONVTEST_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "framework/convvalue.h"
#include "hxutilw/statecapture.h"

namespace convtest {

// Gives conversion tests a plain text view of both ends of a conversion. encode builds the source
// bytes, decode and show turn target bytes back into text, and statesOf joins the SQLSTATEs that a
// StateCapture recorded. encode and decode use two bytes per unit for 1014 and treat any other
// code page as single bytes. The kind given to show has to match the target's content, because it
// picks the type that the bytes are copied into.
constexpr uint32_t kUtf8 = 106;
constexpr uint32_t kUtf16Le = 1014;

// What one conversion did: return code, the SQLSTATEs it recorded (joined by ","), the length.
struct Outcome {
  // Start values that no finished conversion is expected to report, so an outcome left unfilled
  // stands out.
  int rc = -1;
  std::string states;
  uint32_t length = 0xFFFFFFFF;
};

inline std::string statesOf(const hxtest::StateCapture& capture) {
  std::string out;
  for (const auto& record : capture.records()) {
    if (!out.empty()) out += ",";
    // SQLSTATEs are ASCII, so narrowing each unit loses nothing. Two records read like
    // "01S07,22003", and none gives an empty string.
    for (char16_t c : record.state) out += static_cast<char>(c);
  }
  return out;
}

// Text as the engine reads it: narrow bytes, or UTF-16LE units for 1014.
inline std::vector<unsigned char> encode(const std::string& text, uint32_t codePage) {
  std::vector<unsigned char> out;
  for (char c : text) {
    out.push_back(static_cast<unsigned char>(c));
    // A zero high byte is right for ASCII alone: each char becomes its own unit, so a multi-byte
    // UTF-8 character would turn into several.
    if (codePage == kUtf16Le) out.push_back(0);
  }
  return out;
}

inline std::string decode(const unsigned char* data, uint32_t length, uint32_t codePage) {
  std::string out;
  if (codePage == kUtf16Le) {
    // The test on i + 1 leaves out an odd last byte, and the cast keeps the low byte of each unit.
    for (uint32_t i = 0; i + 1 < length; i += 2) out += static_cast<char>(data[i] | (data[i + 1] << 8));
  } else {
    out.assign(reinterpret_cast<const char*>(data), length);
  }
  return out;
}

// The target of a numeric, date or time kind as text.
inline std::string show(int kind, const unsigned char* data) {
  char buffer[96];
  switch (kind) {
    case 2:
    case 4: return std::to_string(data[0]);
    // The sign matters here: byte 0xFF reads -1 as kind 3 but 255 as kinds 2 and 4.
    case 3: return std::to_string(static_cast<int8_t>(data[0]));
    case 5: { int16_t v; std::memcpy(&v, data, 2); return std::to_string(v); }
    case 6: { uint16_t v; std::memcpy(&v, data, 2); return std::to_string(v); }
    case 7: { int32_t v; std::memcpy(&v, data, 4); return std::to_string(v); }
    case 8: { uint32_t v; std::memcpy(&v, data, 4); return std::to_string(v); }
    case 9: { int64_t v; std::memcpy(&v, data, 8); return std::to_string(v); }
    case 10: { uint64_t v; std::memcpy(&v, data, 8); return std::to_string(v); }
    case 12: {
      DecimalRecord r;
      std::memcpy(&r, data, sizeof r);
      // The point stands before the first digit: digits 125 with pointPosition 2 print as 0.125E2,
      // which is 12.5. The precision limits the read to digitCount characters, and a trailing ~
      // marks an approximate value.
      std::snprintf(buffer, sizeof buffer, "%s0.%.*sE%d%s", r.negative ? "-" : "", static_cast<int>(r.digitCount), r.digits,
                    r.pointPosition, r.approximate ? "~" : "");
      return buffer;
    }
    // Nine significant digits tell any two floats apart, as 17 do for doubles, so 0.1f prints as
    // 0.100000001.
    case 13: { float v; std::memcpy(&v, data, 4); std::snprintf(buffer, sizeof buffer, "%.9g", v); return buffer; }
    case 14: { double v; std::memcpy(&v, data, 8); std::snprintf(buffer, sizeof buffer, "%.17g", v); return buffer; }
    case 15: {
      DATE_STRUCT d; std::memcpy(&d, data, sizeof d);
      std::snprintf(buffer, sizeof buffer, "%d-%02u-%02u", d.year, d.month, d.day);
      return buffer;
    }
    case 16: {
      TIME_STRUCT t; std::memcpy(&t, data, sizeof t);
      std::snprintf(buffer, sizeof buffer, "%02u:%02u:%02u", t.hour, t.minute, t.second);
      return buffer;
    }
    case 17: {
      TIMESTAMP_STRUCT s; std::memcpy(&s, data, sizeof s);
      // The fraction counts billionths and is padded to nine digits, so 500000000 prints as
      // .500000000 and 7 as .000000007.
      std::snprintf(buffer, sizeof buffer, "%d-%02u-%02u %02u:%02u:%02u.%09u", s.year, s.month, s.day, s.hour,
                    s.minute, s.second, static_cast<unsigned>(s.fraction));
      return buffer;
    }
    case 25: {
      TimeWithFraction t; std::memcpy(&t, data, sizeof t);
      std::snprintf(buffer, sizeof buffer, "%02u:%02u:%02u.%09u", t.hour, t.minute, t.second,
                    static_cast<unsigned>(t.fraction));
      return buffer;
    }
    default: return "?";
  }
}

}  // namespace convtest

#endif
