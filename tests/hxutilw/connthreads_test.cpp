// Several connections on several threads at once, as the driver runs them: each thread has its
// own diagnostic list, converter and converter pool, and all of them share the process-wide
// state underneath (the ANSI code page, the message tables, the installer library loaded on first
// use, ICU).  Run under ThreadSanitizer this shows the shared state is reached safely; in every
// build each connection must get exactly the answers it gets alone.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "hxutilw/appcp.h"
#include "hxutilw/odbcenv.h"
#include "hxutilw/profile.h"
#include "hxutilw/statecapture.h"
#include "hxutilw/ucnvconv.h"
#include "hxutilw/utilmsg.h"
#include "hxutilw/wingetst.h"

namespace {

using hxtest::StateCapture;

// One connection's work; returns the number of answers that differ from the expected ones.
int connectionWork(int id) {
  int wrong = 0;
  StateCapture diags;
  CharConverter converter;
  if (converter.init(31) != 0) return 1000;
  converter.setMode(RT_UNMAPPABLE_WARN);
  IcuConverterCache pool;
  pool.setMode(RT_UNMAPPABLE_FAIL);
  for (int i = 0; i < 30; ++i) {
    char out[32];
    uint32_t written = 0, consumed = 0;
    // The ANSI code page's converter (IANA 0) and an unknown number: windows-1251 here.
    diags.clear();
    if (converter.convertFromUtf8(out, sizeof out, "\xD0\x96", 2, &written, &consumed, i % 2 ? 0 : 12345) != 0 ||
        written != 1 || static_cast<unsigned char>(out[0]) != 0xC6)
      ++wrong;
    // A character windows-1252 lacks: substituted with warning 2736.
    diags.clear();
    char16_t text[] = u"a\u4E00";
    if (converter.convertFromUtf16(out, sizeof out, text, 2, &written, &consumed, 2252, 0) != 0 || written != 2 ||
        diags.size() != 1 || diags.records()[0].id != RT_MSG_CP_LOSSY)
      ++wrong;
    // Truncation: warning 2735.
    diags.clear();
    if (converter.convertToUtf8(out, 4, "abcdefgh", 8, &written, &consumed, 17) != 0 || written != 4 ||
        diags.size() != 1 || diags.records()[0].id != RT_MSG_CP_TRUNCATED)
      ++wrong;
    // The pool, with the failing callback: an unmappable character stops the conversion.
    RtConvCallbackContext* context = nullptr;
    UConverter* pooled = pool.acquire(i % 3 ? 2252 : 17, &context);
    if (pooled == nullptr || context == nullptr) {
      ++wrong;
    } else {
      UErrorCode status = U_ZERO_ERROR;
      char16_t thai[] = u"\u0E01";  // in neither windows-1252 nor Shift_JIS
      ucnv_fromUChars(pooled, out, sizeof out, thai, 1, &status);
      if (!U_FAILURE(status)) ++wrong;
    }
    pool.release(i % 3 ? 2252 : 17, pooled, context);
    // The application code page from the data source's section, through the installer library.
    std::u16string connect = id % 2 ? u"DSN=x" : u"DSN=y;UID=u";
    char* dsn = nullptr;
    if (resolveConnectAppCodePage(connect.data(), static_cast<uint32_t>(connect.size()), &dsn) !=
        (id % 2 ? 2252 : 2251))
      ++wrong;
    releaseDsnName(dsn);
    char16_t value[16];
    if (profileGetStringW(u"x", u"AppCodePage", u"d", value, 16, u"ODBC.INI", 0) != 4 ||
        std::u16string(value) != u"1252")
      ++wrong;
    char16_t message[64];
    if (winLoadDriverString(message, 64, RT_MSG_CP_UNKNOWN) == 0) ++wrong;
  }
  return wrong;
}

TEST(ConnectionThreads, ConvertersPoolsAndTheInstallerLibraryAtOnce) {
  hxtest::OdbcEnv env("plain", 1251);
  // The installer library is loaded by whichever connection needs it first.
  profileUnloadInstallerApi();
  unloadInstallerProfileReader();
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  std::vector<int> wrong(kThreads, -1);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &ready, &wrong] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      wrong[t] = connectionWork(t);
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "connection " << t;
}

}  // namespace
