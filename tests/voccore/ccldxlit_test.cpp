// The per-connection transliterator cache: table files named by [translit], the ICU pair when
// there is no file, names from the server that must never reach the file system, and a cache
// that stays consistent when allocations fail.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core_fixture.h"
#include "vobb/memmgr.h"
#include "vobb/translit.h"
#include "voccore/ccldxlit.h"
#include "voccore/ccreq.h"

namespace {

using crvtest::CoreTest;

// A table whose forward map adds 1 and whose backward map subtracts 1 (both modulo 256), so a
// conversion shows which half was used.
std::string ShiftTable() {
  std::string t(512, '\0');
  for (int i = 0; i < 256; ++i) {
    t[size_t(i)] = char(uint8_t(i + 1));
    t[size_t(256 + i)] = char(uint8_t(i - 1));
  }
  return t;
}

std::vector<uint8_t> AToB(TRANSLIT_Handle* h, const std::string& in) {
  std::vector<uint8_t> out(in.size() * 4 + 8);
  int32_t n = TRANSLIT_ConvertAToB(h, reinterpret_cast<const uint8_t*>(in.data()), int32_t(in.size()), out.data(),
                                   int32_t(out.size()));
  out.resize(size_t(n < 0 ? 0 : n));
  return out;
}
std::vector<uint8_t> BToA(TRANSLIT_Handle* h, const std::string& in) {
  std::vector<uint8_t> out(in.size() * 4 + 8);
  int32_t n = TRANSLIT_ConvertBToA(h, reinterpret_cast<const uint8_t*>(in.data()), int32_t(in.size()), out.data(),
                                   int32_t(out.size()));
  out.resize(size_t(n < 0 ? 0 : n));
  return out;
}

class TranslitTest : public CoreTest {
 protected:
  void TearDown() override {
    MMFLAT_SetFailureInjector(nullptr);
    CCLDXLIT_FreeCache(&cache_);
    CoreTest::TearDown();
  }
  void StartWith(const std::string& translitSection) {
    ASSERT_EQ(Start(std::string(crvtest::kTestIni) + "[translit]\n" + translitSection), 0);
  }
  uint32_t Get(const char* client, const char* server, TRANSLIT_Handle** out, int32_t kind = 0, int32_t option = 0) {
    return CCLDXLIT_GetTranslit(client, server, kind, option, &cache_, out);
  }
  void* cache_ = nullptr;
};

TEST(CcldxlitNames, OnlyLettersDigitsAndDotUnderscoreColonHyphenMayNameAFile) {
  for (const char* good : {"UTF-8", "ISO_8859-1:1987", "ibm-037", "Cp1252", "x.y", "EBCDIC"})
    EXPECT_TRUE(CCLDXLIT_IsSafeName(good)) << good;
  for (const char* bad : {"", "..", "../x", "a..b", "a/b", "/etc/passwd", "a\\b", "a b", "a%b", "a\nb", "caf\xc3\xa9",
                          "a*", "~x"})
    EXPECT_FALSE(CCLDXLIT_IsSafeName(bad)) << bad;
  EXPECT_FALSE(CCLDXLIT_IsSafeName(nullptr));
}

TEST_F(TranslitTest, ConfiguredBaseNameReadsItsTableFromTheInstallDirectory) {
  StartWith("ASCII%EBCDIC=ebc037\n");
  dir_.write("ebc037.t", ShiftTable());
  TRANSLIT_Handle* t = nullptr;
  ASSERT_EQ(Get("ASCII", "EBCDIC", &t), 0u);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(AToB(t, "AB"), (std::vector<uint8_t>{'B', 'C'}));
  EXPECT_EQ(BToA(t, "AB"), (std::vector<uint8_t>{'@', 'A'}));
  EXPECT_EQ(CCLDXLIT_CacheCount(cache_), 1);
}

TEST_F(TranslitTest, MissingKeyUsesTheKeyAsTheBaseName) {
  StartWith("Other%Pair=none\n");
  dir_.write("Local1%Wire1.t", ShiftTable());
  TRANSLIT_Handle* t = nullptr;
  ASSERT_EQ(Get("Local1", "Wire1", &t), 0u);
  EXPECT_EQ(AToB(t, "a"), (std::vector<uint8_t>{'b'}));
}

TEST_F(TranslitTest, TableOfAnyOtherSizeGives301AndLeavesTheCacheToTryAgain) {
  StartWith("");
  for (size_t size : {size_t(0), size_t(1), size_t(511), size_t(513), size_t(1024)}) {
    dir_.write("Local1%Wire1.t", std::string(size, 'x'));
    TRANSLIT_Handle* t = reinterpret_cast<TRANSLIT_Handle*>(&cache_);
    EXPECT_EQ(Get("Local1", "Wire1", &t), 301u) << size;
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(cache_, nullptr);
  }
  dir_.write("Local1%Wire1.t", ShiftTable());
  TRANSLIT_Handle* t = nullptr;
  EXPECT_EQ(Get("Local1", "Wire1", &t), 0u);
  EXPECT_NE(t, nullptr);
}

TEST_F(TranslitTest, UnreadableTableGives300) {
  StartWith("");
  ASSERT_EQ(::mkdir(dir_.file("Local1%Wire1.t").c_str(), 0700), 0);  // opens, but read fails
  TRANSLIT_Handle* t = nullptr;
  EXPECT_EQ(Get("Local1", "Wire1", &t), 300u);
  EXPECT_EQ(cache_, nullptr);
}

TEST_F(TranslitTest, WithoutATableTheIcuPairConverts) {
  StartWith("");
  TRANSLIT_Handle* t = nullptr;
  ASSERT_EQ(Get("ISO-8859-1", "UTF-8", &t), 0u);
  EXPECT_EQ(AToB(t, "\xe9"), (std::vector<uint8_t>{0xC3, 0xA9}));
  EXPECT_EQ(BToA(t, "\xc3\xa9"), (std::vector<uint8_t>{0xE9}));
}

TEST_F(TranslitTest, EqualNamesInOtherCaseNeverLookForAFile) {
  StartWith("UTF-8%utf-8=bad\n");
  dir_.write("bad.t", "short");
  dir_.write("UTF-8%utf-8.t", "short");
  TRANSLIT_Handle* t = nullptr;
  ASSERT_EQ(Get("UTF-8", "utf-8", &t), 0u);
  EXPECT_EQ(AToB(t, "\xc3\xa9z"), (std::vector<uint8_t>{0xC3, 0xA9, 'z'}));
}

TEST_F(TranslitTest, NoTableAndNoConverterGives306AndAnEmptyCache) {
  StartWith("");
  for (auto names : std::vector<std::pair<const char*, const char*>>{
           {"Local1", "Wire1"}, {"", "UTF-8"}, {"UTF-8", ""}, {nullptr, "UTF-8"}, {"UTF-8", nullptr}}) {
    TRANSLIT_Handle* t = nullptr;
    EXPECT_EQ(Get(names.first, names.second, &t), 306u);
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(cache_, nullptr);
  }
}

// Each hostile name would reach a file of the wrong size if it were put into the path, which
// would give 301; refused, it goes to ICU, which knows none of them (306).
TEST_F(TranslitTest, HostileNamesNeverReachTheFileSystem) {
  StartWith("");
  ASSERT_EQ(::mkdir(dir_.file("ASCII%").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(dir_.file("ASCII%a").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(dir_.file("sub").c_str(), 0700), 0);
  dir_.write("tbl.t", "short");
  dir_.write("ASCII%a/b.t", "short");
  dir_.write("ASCII%a\\b.t", "short");
  dir_.write("ASCII%a b.t", "short");
  dir_.write("sub/x%EBCDIC.t", "short");
  std::vector<std::pair<std::string, std::string>> cases = {
      {"ASCII", "../tbl"}, {"ASCII", "a/b"}, {"ASCII", "a\\b"}, {"ASCII", "a b"}, {"sub/x", "EBCDIC"}};
  for (const auto& c : cases) {
    TRANSLIT_Handle* t = nullptr;
    EXPECT_EQ(Get(c.first.c_str(), c.second.c_str(), &t), 306u) << c.first << "%" << c.second;
    EXPECT_EQ(cache_, nullptr);
  }
  // A refused server name is still converted when ICU knows it under that spelling.
  TRANSLIT_Handle* t = nullptr;
  EXPECT_EQ(Get("ISO-8859-1", "ISO 8859-1", &t), 0u);
}

TEST_F(TranslitTest, TheCacheKeyIsBothNamesWithoutCaseAndTheOptionButNotTheKind) {
  StartWith("");
  dir_.write("Local1%Wire1.t", ShiftTable());
  TRANSLIT_Handle* first = nullptr;
  ASSERT_EQ(Get("Local1", "Wire1", &first), 0u);
  ASSERT_EQ(::unlink(dir_.file("Local1%Wire1.t").c_str()), 0);  // a hit never reads the file again
  TRANSLIT_Handle* again = nullptr;
  EXPECT_EQ(Get("LOCAL1", "wire1", &again, /*kind*/ 1), 0u);
  EXPECT_EQ(again, first);
  EXPECT_EQ(CCLDXLIT_CacheCount(cache_), 1);
  TRANSLIT_Handle* other = nullptr;
  EXPECT_EQ(Get("Local1", "Wire1", &other, 0, /*option*/ 1), 306u);  // another key: the file is gone
  TRANSLIT_Handle* pair = nullptr;
  ASSERT_EQ(Get("Shift_JIS", "UTF-8", &pair, 1, 2), 0u);
  TRANSLIT_Handle* plain = nullptr;
  ASSERT_EQ(Get("Shift_JIS", "UTF-8", &plain, 1, 0), 0u);
  EXPECT_NE(pair, plain);
  EXPECT_EQ(CCLDXLIT_CacheCount(cache_), 3);
  EXPECT_TRUE(CCLDXLIT_CacheOwns(cache_, first));
  EXPECT_TRUE(CCLDXLIT_CacheOwns(cache_, plain));
}

// A Shift_JIS client with option 2 maps the Microsoft forms of the Japanese symbols to the JIS
// forms on the way to the wire; an EUC-JP client with option 1 the other way; any other pairing
// converts as ICU does.  (U+FF5E fullwidth tilde and U+301C wave dash are one such pair.)
TEST_F(TranslitTest, TheJapaneseKindAndOptionChooseTheSymbolFixups) {
  StartWith("");
  const std::string tilde("\xff\x5e", 2), wave("\x30\x1c", 2);
  const std::vector<uint8_t> tildeUtf8{0xEF, 0xBD, 0x9E}, waveUtf8{0xE3, 0x80, 0x9C};
  struct Case {
    int32_t kind, option;
    std::string in;
    std::vector<uint8_t> out;
  } cases[] = {{1, 2, tilde, waveUtf8}, {1, 0, tilde, tildeUtf8}, {1, 1, tilde, tildeUtf8},
               {2, 1, wave, tildeUtf8}, {2, 2, wave, waveUtf8},   {0, 1, wave, waveUtf8}};
  for (const Case& c : cases) {
    CCLDXLIT_FreeCache(&cache_);
    TRANSLIT_Handle* t = nullptr;
    ASSERT_EQ(Get("UTF-16BE", "UTF-8", &t, c.kind, c.option), 0u);
    EXPECT_EQ(AToB(t, c.in), c.out) << c.kind << "/" << c.option;
  }
}

// Every allocation on each path is failed in turn: the call either fails with an empty cache
// or succeeds with one entry; no half-built entry is kept, and nothing leaks.
int gFailAt = 0;
int gCount = 0;
bool FailNth(size_t) { return ++gCount == gFailAt; }

TEST_F(TranslitTest, EveryFailedAllocationLeavesTheCacheAsItWas) {
  StartWith("ASCII%EBCDIC=ebc037\n");
  dir_.write("ebc037.t", ShiftTable());
  for (auto names : std::vector<std::pair<const char*, const char*>>{
           {"ASCII", "EBCDIC"}, {"ISO-8859-1", "UTF-8"}, {"Shift_JIS", "UTF-8"}}) {
    bool succeeded = false;
    for (gFailAt = 1; gFailAt < 200 && !succeeded; ++gFailAt) {
      gCount = 0;
      MMFLAT_SetFailureInjector(&FailNth);
      TRANSLIT_Handle* t = nullptr;
      uint32_t code = Get(names.first, names.second, &t, 1, 2);
      MMFLAT_SetFailureInjector(nullptr);
      if (code == 0) {
        succeeded = true;
        EXPECT_EQ(CCLDXLIT_CacheCount(cache_), 1);
        EXPECT_TRUE(CCLDXLIT_CacheOwns(cache_, t));
        EXPECT_GT(gFailAt, 1) << "the first allocation was never failed";
      } else {
        EXPECT_TRUE(code == 105 || code == 305 || code == 306) << code;
        EXPECT_EQ(t, nullptr);
        EXPECT_EQ(cache_, nullptr);
      }
    }
    EXPECT_TRUE(succeeded) << names.first;
    CCLDXLIT_FreeCache(&cache_);
    EXPECT_EQ(cache_, nullptr);
  }
}

TEST_F(TranslitTest, ColumnsOfAnotherCodePageGetTheirOwnPairAndDestroyFreesIt) {
  StartWith("");
  uint16_t handle = 0;
  ASSERT_EQ(KTAllocConnect(&handle), 0);
  CCCNTXT_Connection* c = ConnectionOf(handle);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(CCU_GetColumnTranslit(c, "UTF-8"), c->translit);  // no client code page yet
  ASSERT_EQ(STR_Set(&c->clientCodePage, "ISO-8859-1", nullptr), 0);
  TRANSLIT_Handle* own = nullptr;
  ASSERT_EQ(CCLDXLIT_GetTranslit("ISO-8859-1", "UTF-16BE", 0, 0, &c->translitCache, &own), 0u);
  c->translit = own;  // the connection's own comes from the cache and is closed once
  TRANSLIT_Handle* column = CCU_GetColumnTranslit(c, "UTF-8");
  ASSERT_NE(column, nullptr);
  EXPECT_NE(column, own);
  EXPECT_EQ(AToB(column, "\xe9"), (std::vector<uint8_t>{0xC3, 0xA9}));
  EXPECT_EQ(CCU_GetColumnTranslit(c, "utf-8"), column);
  EXPECT_EQ(CCU_GetColumnTranslit(c, ""), own);
  EXPECT_EQ(CCU_GetColumnTranslit(c, "no-such-page"), own);
  EXPECT_EQ(CCLDXLIT_CacheCount(c->translitCache), 2);
  EXPECT_EQ(KTDisconnect(handle), 0);  // leak and double-close checks are the sanitizer's
}

TEST_F(TranslitTest, PostedFailuresNameBothCodePages) {
  StartWith("");
  uint16_t handle = 0;
  ASSERT_EQ(KTAllocConnect(&handle), 0);
  CCCNTXT_Connection* c = ConnectionOf(handle);
  ASSERT_NE(c, nullptr);
  uint32_t result = 0;
  LAMBIC_Request request{};
  request.result = &result;
  LAMBIC_VerbCall call{};
  call.request = &request;
  call.connection = c;
  call.handleContext = &c->header;
  CCLDXLIT_PostCodePages(&call, 301, "ASCII", "EBCDIC");
  CCLDXLIT_PostCodePages(&call, 105, "ASCII", "EBCDIC");
  auto records = Diagnostics(handle, CTXT_TYPE_CONNECTION);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(LocalNumber(records[0]), 301);
  EXPECT_NE(std::strstr(records[0].text, "client codepage=ASCII, server codepage=EBCDIC"), nullptr)
      << records[0].text;
  EXPECT_EQ(LocalNumber(records[1]), 105);
  EXPECT_EQ(std::strstr(records[1].text, "codepage="), nullptr) << records[1].text;
  EXPECT_NE(result, 0u);
}

// Each connection has its own cache, but the ini file, the core error stack and ICU are shared:
// two connections building pairs on two threads, each under the core lock as every dispatch
// holds it, must not race (this test runs in the ThreadSanitizer tree).
TEST_F(TranslitTest, TwoConnectionsBuildTheirPairsOnTwoThreads) {
  StartWith("ASCII%EBCDIC=ebc037\n");
  dir_.write("ebc037.t", ShiftTable());
  void* caches[2] = {nullptr, nullptr};
  bool ok[2] = {true, true};
  auto work = [&](int i) {
    const char* servers[] = {"EBCDIC", "UTF-8", "UTF-16BE", "no-such-page"};
    const char* clients[] = {"ASCII", "ISO-8859-1"};
    for (int round = 0; round < 20; ++round) {
      for (const char* server : servers) {
        CCU_CoreLock_Enter();
        TRANSLIT_Handle* t = nullptr;
        uint32_t code = CCLDXLIT_GetTranslit(clients[i], server, 0, round % 2, &caches[i], &t);
        bool expected = std::strcmp(server, "no-such-page") == 0 || (i == 1 && std::strcmp(server, "EBCDIC") == 0)
                            ? code == 306 && t == nullptr
                            : code == 0 && t != nullptr;
        CCU_CoreLock_Leave();
        if (!expected) ok[i] = false;
      }
    }
  };
  std::thread a(work, 0), b(work, 1);
  a.join();
  b.join();
  EXPECT_TRUE(ok[0]);
  EXPECT_TRUE(ok[1]);
  EXPECT_EQ(CCLDXLIT_CacheCount(caches[0]), 6);  // three pairs that convert, for each of two options
  EXPECT_EQ(CCLDXLIT_CacheCount(caches[1]), 4);
  CCLDXLIT_FreeCache(&caches[0]);
  CCLDXLIT_FreeCache(&caches[1]);
}

}  // namespace
