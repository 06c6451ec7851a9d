// Fuzz target for the text readers of values that come from the server or the application:
// date, time, timestamp, interval and GUID text, small numbers, digits to a 128-bit magnitude,
// and text between code pages.  The first byte picks the reader and its options, the second the
// code pages and the target size; the rest is the text, in a buffer of exactly its size, so any
// read past the length is caught.  Results must stay inside the ranges the readers promise.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "framework/textconv.h"
#include "framework/valueprim.h"
#include "hxutilw/basediag.h"

namespace {

const int32_t kPages[8] = {106, 1014, 1013, 2252, 17, 2028, 2250, 3};

void checkTimestamp(const SQL_TIMESTAMP_STRUCT& ts) {
  if (ts.month < 1 || ts.month > 12 || ts.day < 1 || ts.day > 31 || ts.hour > 23 || ts.minute > 59 || ts.second > 61 ||
      ts.fraction > 999999999u)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static BaseErrorList* list = [] {
    auto* made = new BaseErrorList(nullptr);
    pushErrorList(made);
    return made;
  }();
  list->clear();
  const uint8_t how = data[0], pages = data[1];
  const uint32_t length = static_cast<uint32_t>(size - 2 > 4096 ? 4096 : size - 2);
  std::unique_ptr<char[]> text(new char[length ? length : 1]);
  std::memcpy(text.get(), data + 2, length);
  const uint32_t flags = (how & 0x10) ? CONV_FLAG_ODBC3 | CONV_FLAG_TO_SERVER : CONV_FLAG_ODBC2 | CONV_FLAG_TO_APPLICATION;
  switch (how % 9) {
    case 0: {
      SQL_DATE_STRUCT d{};
      if (parseDateText(text.get(), length, &d, how & 0x20, flags) == 0 &&
          (d.month < 1 || d.month > 12 || d.day < 1 || d.day > 31 || d.year == 0))
        std::abort();
      break;
    }
    case 1: {
      TimeWithFraction t{};
      if (parseTimeText(text.get(), length, &t, (how & 0x20) ? KIND_TIME_FRACTION : KIND_TIME, (how & 0x40) ? 61 : 59,
                        flags) == 0 &&
          (t.hour > 23 || t.minute > 59 || t.second > 61 || t.fraction > 999999999u))
        std::abort();
      break;
    }
    case 2: {
      SQL_TIMESTAMP_STRUCT ts{};
      if (parseTimestampText(text.get(), length, &ts, 61, how & 0x20, flags) == 0) checkTimestamp(ts);
      classifyDateTimeText(text.get(), length);
      break;
    }
    case 3: {
      SQL_INTERVAL_STRUCT v{};
      int32_t code = 1 + pages % 13;
      if (parseIntervalText(code, text.get(), length, &v) == 0) {
        char out[INTERVAL_LITERAL_MAX];
        uint32_t n = 0;
        if (formatIntervalLiteral(code, &v, out, &n, pages, how % 12) == 0 && n >= INTERVAL_LITERAL_MAX) std::abort();
        SQL_INTERVAL_STRUCT converted{};
        convertInterval(code, &v, 1 + how % 13, &converted);
      }
      break;
    }
    case 4: {
      SQLGUID g{};
      if (parseGuidText(text.get(), length, &g) == 0) {
        char out[39];
        formatGuidText(&g, out);
        if (std::strlen(out) != 38) std::abort();
      }
      break;
    }
    case 5: {
      int16_t v = 0;
      if (parseSmallIntA(text.get(), length, &v) > length) std::abort();
      uint32_t u = 0;
      const char* end = parseUnsignedBoundedA(text.get(), text.get() + length, &u, nullptr);
      if (end != nullptr && (end < text.get() || end > text.get() + length)) std::abort();
      break;
    }
    case 6: {
      uint8_t magnitude[16];
      if (digitsToNumeric(text.get(), length, magnitude) == 0) {
        char digits[NUMERIC_DIGITS_MAX + 1];
        if (numericToDigits(magnitude, digits) > NUMERIC_DIGITS_MAX) std::abort();
      }
      break;
    }
    default: {
      static IcuConverterCache* cache = new IcuConverterCache();
      cache->setMode(how % 3);
      int32_t from = kPages[pages & 7], to = kPages[(pages >> 3) & 7];
      uint32_t targetSize = static_cast<uint32_t>(how >> 4) * 3;
      std::unique_ptr<unsigned char[]> out(new unsigned char[targetSize ? targetSize : 1]);
      uint32_t full = 0, written = 0, n = 0;
      int truncated = 0;
      if (how % 9 == 7) {
        if (convertTextBounded(from, text.get(), length, to, out.get(), targetSize, 1, &full, &truncated, cache,
                               &written) == 0 &&
            targetSize >= 2 && (written + ((to == 1014 || to == 1013) ? 2 : 1) > targetSize || full < written))
          std::abort();
      } else if (convertCodePage(from, text.get(), length, to, out.get(), targetSize, &n, &truncated, cache) == 0 &&
                 n > targetSize) {
        std::abort();
      }
      uint32_t count = 0;
      countTextCharacters(text.get(), length, from, &count, cache);
      break;
    }
  }
  return 0;
}
