/*
** value_bench: what the value primitives cost per call: doubles as text (ordinary, tiny and huge
** magnitudes, beside snprintf's %.15g, which rounds to even and reads the locale), 128-bit
** magnitudes to digits, timestamp text, and text between code pages (ASCII, which skips ICU, and
** text that goes through it).
**
** Every loop is bounded in count and in time: `--seconds S` (default 0.5) per figure, never
** more than a fixed number of calls.
**
**   value_bench [--seconds S]
*/
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/textconv.h"
#include "framework/valueprim.h"
#include "hxutilw/basediag.h"

namespace {

double seconds = 0.5;
std::atomic<uint32_t> sink{0};

template <typename F>
void measure(const char* what, F call) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto limit = start + std::chrono::duration<double>(seconds);
  uint64_t calls = 0;
  const uint64_t maxCalls = 200000000;
  while (calls < maxCalls) {
    for (int i = 0; i < 256; ++i) call();
    calls += 256;
    if (Clock::now() >= limit) break;
  }
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("%-44s %10.1f ns/call\n", what, elapsed * 1e9 / static_cast<double>(calls));
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[++i]);
  BaseErrorList list(nullptr);
  pushErrorList(&list);

  char out[64];
  uint32_t length = 0;
  int done = 0;
  DecimalRecord record;
  const double values[] = {123456.789, 0.1, 1.0 / 3.0};
  for (double v : values) {
    std::string label = "doubleToText " + std::to_string(v);
    measure(label.c_str(), [&] {
      doubleToText(v, 0, out, sizeof out, 106, &length, &record, &done);
      sink += length;
    });
    label = "snprintf %.15g " + std::to_string(v);
    measure(label.c_str(), [&] { sink += static_cast<uint32_t>(std::snprintf(out, sizeof out, "%.15g", v)); });
  }
  measure("doubleToText 5e-324 (longest expansion)", [&] {
    doubleToText(5e-324, 0, out, sizeof out, 106, &length, &record, &done);
    sink += length;
  });
  measure("doubleToText 1.7976931348623157e308", [&] {
    doubleToText(1.7976931348623157e308, 0, out, sizeof out, 106, &length, &record, &done);
    sink += length;
  });
  uint8_t magnitude[16];
  std::memset(magnitude, 0xFF, sizeof magnitude);
  measure("numericToDigits 2^128-1", [&] { sink += numericToDigits(magnitude, out); });
  measure("digitsToNumeric 39 digits", [&] {
    sink += static_cast<uint32_t>(digitsToNumeric("340282366920938463463374607431768211455", 39, magnitude));
  });
  SQL_TIMESTAMP_STRUCT ts;
  measure("parseTimestampText 29 characters", [&] {
    sink += static_cast<uint32_t>(parseTimestampText("2001-02-03 04:05:06.123456789", 29, &ts, 59, 0, CONV_FLAG_ODBC3));
  });

  IcuConverterCache cache;
  std::u16string ascii(200, u'x'), accented(200, u'\u00e9');
  char target[1024];
  uint32_t full = 0;
  int truncated = 0;
  measure("convertTextBounded 200 ASCII units to UTF-8", [&] {
    convertTextBounded(1014, ascii.data(), 400, 106, target, sizeof target, 1, &full, &truncated, &cache);
    sink += full;
  });
  measure("convertTextBounded 200 accented units to UTF-8", [&] {
    convertTextBounded(1014, accented.data(), 400, 106, target, sizeof target, 1, &full, &truncated, &cache);
    sink += full;
  });
  measure("convertTextBounded 200 accented units to 1252", [&] {
    convertTextBounded(1014, accented.data(), 400, 2252, target, sizeof target, 1, &full, &truncated, &cache);
    sink += full;
  });
  removeErrorList(&list);
  return 0;
}
