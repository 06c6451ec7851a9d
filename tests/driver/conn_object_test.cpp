// The driver's connection object: what its constructor gives the framework, the module's file
// name, the message table of server texts (growth, allocation failure, concurrent readers), the
// setup keyword table, the failover lists and the escape pass-through.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <string>
#include <thread>
#include <vector>

#include "driver/drvconn.h"
#include "driver/drvkeywords.h"
#include "driver/drvmsg.h"
#include "driver/drvstmt.h"
#include "framework/baseenv.h"
#include "hxutilw/allocstep.h"
#include "hxutilw/wingetst.h"

namespace {

// Each test builds its own connection, so ids and message counts start afresh. The connection is
// held by a raw pointer and freed in the destructor body, which runs before env is destroyed, so
// the connection never outlives its environment.
struct Conn {
  Conn() : env(22) {
    // gtest's ASSERT macros cannot be used in a constructor, so a failed init is only recorded
    // here and the connection is still built.
    EXPECT_EQ(env.init(), 0);
    c = new CorvantisConnection(&env);
  }
  ~Conn() { BaseConnection::freeHandle(c); }
  BaseEnv env;
  CorvantisConnection* c = nullptr;
};

// Reads a message back through the driver's lookup. The string is taken up to the first NUL, so a
// call that left the '#' filling unterminated would show up as stray characters. The units
// argument includes the terminator: 3 units of "first" give "fi".
std::u16string resource(CorvantisConnection* c, uint16_t id, uint32_t units = 512) {
  std::vector<char16_t> buffer(units + 1, u'#');
  EXPECT_EQ(c->getDriverResourceStrW(id, buffer.data(), units), 0);
  return std::u16string(buffer.data());
}

std::string label(const char* head, int i) {
  std::string s(head);
  s += std::to_string(i);
  return s;
}

// Copies by count instead of stopping at an empty string, so callers can check the closing empty
// entry too. The list must hold at least that many non-null pointers.
std::vector<std::u16string> listOf(const char16_t* const* list, size_t entries) {
  std::vector<std::u16string> out;
  for (size_t i = 0; i < entries; ++i) out.emplace_back(list[i]);
  return out;
}

}  // namespace

TEST(CorvantisConnectionObject, ConstructorSetsTheFrameworkUp) {
  Conn k;
  CorvantisConnection* c = k.c;
  EXPECT_EQ(c->driverInfoTable, drvInfoTable());
  // Masking before comparing demands all of these bits but lets others be set as well.
  EXPECT_EQ(c->flagsA & 0xD803A400u, 0xD803A400u);
  EXPECT_EQ(c->flagsB & 0x80880u, 0x80880u);
  EXPECT_NE(c->flagsB & BaseConnection::WideHooks, 0u);
  // Never the DTC worker mode.
  EXPECT_EQ(c->flagsB & 0x1u, 0u);
  EXPECT_EQ(c->unicodeMode, 3u);
  EXPECT_EQ(c->unicodeModeAttr, 2u);
  EXPECT_EQ(c->clientCodePage(), 106);
  EXPECT_EQ(c->maxBytesPerChar, 4);
  EXPECT_EQ(c->minBytesPerChar, 1);
  EXPECT_EQ(c->identifierQuote[0], u'"');
  EXPECT_EQ(c->blockFetchForUpdate, 1u);
  EXPECT_EQ(c->unsignedTypesMask, 0xFFFFFFFFu);
  EXPECT_EQ(c->sessionHandle, 0);
  EXPECT_EQ(c->driverMessageCount, 0);
  // The server takes neither positioned statements nor FOR UPDATE: the framework emulates them.
  EXPECT_EQ(c->prepareFlags & (BaseConnection::PrepPositionedUpdate | BaseConnection::PrepPositionedDelete |
                               BaseConnection::PrepNativeForUpdate | BaseConnection::PrepAddForUpdate),
            0u);
  // Starts as a non-null dummy, so the null seen below proves that the call wrote its output.
  void* attributes = reinterpret_cast<void*>(1);
  EXPECT_EQ(c->getDriverAttributesW(&attributes), 0);
  EXPECT_EQ(attributes, nullptr);
}

TEST(CorvantisConnectionObject, FailoverListsNameTheServerKeywords) {
  Conn k;
  EXPECT_EQ(listOf(k.c->getFailoverKeywords(), 4),
            (std::vector<std::u16string>{u"Host", u"Port", u"*ServerDataSource", u""}));
  EXPECT_EQ(listOf(k.c->getFailoverShortKeywords(), 4),
            (std::vector<std::u16string>{u"HST", u"PRT", u"*SDSN", u""}));
  // One (empty) default per keyword: the framework reads that many entries.
  EXPECT_EQ(listOf(k.c->getFailoverDefaults(), 3), (std::vector<std::u16string>{u"", u"", u""}));
}

TEST(CorvantisConnectionObject, DriverFileNameIsTheModulesOwnWithoutItsDirectory) {
  Conn k;
  // readlink does not add a terminator. The zeroed array, one longer than the limit passed,
  // supplies it.
  char path[PATH_MAX + 1] = {};
  ASSERT_GT(readlink("/proc/self/exe", path, PATH_MAX), 0);
  std::string self(path);
  // If there were no slash, rfind would give npos, and adding one wraps to 0, keeping the whole
  // string.
  self = self.substr(self.rfind('/') + 1);
  // Widens byte by byte, which gives the right text only while the executable has an ASCII name.
  const std::u16string expected(self.begin(), self.end());

  char16_t name[522];
  ASSERT_EQ(k.c->getDriverFileName(name, 522), 0);
  EXPECT_EQ(std::u16string(name), expected);
  // A short buffer holds what fits, terminated.
  char16_t small[5] = {u'#', u'#', u'#', u'#', u'#'};
  ASSERT_EQ(k.c->getDriverFileName(small, 4), 0);
  // With room for 4 units, three characters and the terminator are written. The fifth element lies
  // outside the stated size and must keep its '#'.
  EXPECT_EQ(std::u16string(small), expected.substr(0, 3));
  EXPECT_EQ(small[4], u'#');
  // A size of zero leaves no room even for the terminator, so the call reports failure.
  EXPECT_EQ(k.c->getDriverFileName(small, 0), 1);
}

TEST(CorvantisConnectionObject, ResourceIdsBelowTheTableComeFromTheStringTable) {
  Conn k;
  uint16_t id = 0;
  ASSERT_EQ(k.c->addDriverMessage("first", 5, &id), 0);
  EXPECT_EQ(id, 20314);
  char16_t expected[512];
  // 20313 is one below the first table id. Its text is loaded directly here, to compare with what
  // the connection's lookup returns.
  winLoadDriverString(expected, 512, 20313);
  EXPECT_EQ(resource(k.c, 20313), std::u16string(expected));
  // Catches an off-by-one that would map the id just below the table to entry 0.
  EXPECT_NE(resource(k.c, 20313), u"first");
  EXPECT_EQ(resource(k.c, 20314), u"first");
  // An id past the last entry is not an error: the lookup still returns 0 and gives an empty
  // string.
  EXPECT_EQ(resource(k.c, 20315), u"");
  EXPECT_EQ(resource(k.c, DRV_MSG_NO_DIAGNOSTICS), u"An error occurred, but no diagnostics are available.");
  // Cut to the caller's buffer.
  EXPECT_EQ(resource(k.c, 20314, 3), u"fi");
}

TEST(CorvantisConnectionObject, MessageTableGrowsPastTwentyEntries) {
  Conn k;
  for (int i = 0; i < 45; ++i) {
    const std::string text = label("type", i);
    uint16_t id = 0;
    ASSERT_EQ(k.c->addDriverMessage(text.data(), static_cast<uint32_t>(text.size()), &id), 0);
    EXPECT_EQ(id, 20314 + i);
  }
  EXPECT_EQ(k.c->driverMessageCount, 45);
  // 45 entries fill two blocks of 20 and start a third, hence 60. A table that doubled from 20
  // would stand at 80.
  EXPECT_EQ(k.c->driverMessageCapacity, 60);
  // Runs only after all the adds, so it also shows that early texts survive the later growth.
  for (int i = 0; i < 45; ++i) {
    const std::string text = label("type", i);
    EXPECT_EQ(resource(k.c, static_cast<uint16_t>(20314 + i)), std::u16string(text.begin(), text.end()));
  }
  k.c->clearDriverMessages();
  EXPECT_EQ(k.c->driverMessageCount, 0);
  EXPECT_EQ(resource(k.c, 20314), u"");
}

TEST(CorvantisConnectionObject, MessageTextsConvertFromUtf8) {
  Conn k;
  struct Case {
    const char* bytes;
    uint32_t length;
    std::u16string text;
  };
  // Lengths count UTF-8 bytes, not characters: the second row has 5 bytes but 3 UTF-16 units. The
  // literal after \xFF is split because a hex escape would otherwise take the following b as
  // another digit.
  const Case cases[] = {
      {"abcdef", 3, u"abc"},                                  // the length counts, not a NUL
      {"\xC3\xA9t\xC3\xA9", 5, u"\u00E9t\u00E9"},
      {"\xF0\x9F\x98\x80!", 5, u"\U0001F600!"},               // one surrogate pair
      {"a\xFF" "b", 3, u"a\uFFFD" "b"},                       // a bad byte is replaced, not fatal
      {"\xE2\x82", 2, u"\uFFFD"},                             // cut sequence
      {"", 0, u""},
  };
  for (const Case& t : cases) {
    uint16_t id = 0;
    ASSERT_EQ(k.c->addDriverMessage(t.bytes, t.length, &id), 0);
    EXPECT_EQ(resource(k.c, id), t.text) << t.bytes;
  }
  // A length no text has is refused before it costs memory.
  ASSERT_EQ(k.c->enterApi(SQL_API_SQLGETINFO), 0);
  // Starts at 1 so that the 0 checked below shows the refused call resets the id.
  uint16_t id = 1;
  const uint16_t before = k.c->driverMessageCount;
  EXPECT_EQ(k.c->addDriverMessage("abc", 0xFFFFFFFFu, &id), 1);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(k.c->driverMessageCount, before);
  EXPECT_EQ(k.c->diagnostics.diagCount(), 1);
  k.c->leaveApi(SQL_ERROR);
}

TEST(CorvantisConnectionObject, MessageTableStaysWholeUnderAllocationFailure) {
  Conn k;
  ASSERT_EQ(k.c->enterApi(SQL_API_SQLGETINFO), 0);
  uint16_t id = 0;
  int rc = 0;
  // Before each step the first lambda refills the table to exactly 20 entries, so the single add
  // in the second has to grow it. The third checks the outcome, whether or not an allocation
  // failed.
  const int steps = hxtest::AllocationStep::throughEvery(
      [&] {
        k.c->clearDriverMessages();
        k.c->diagnostics.clear();
        // ASSERT inside a lambda returns from the lambda only, not from the test.
        for (int i = 0; i < 20; ++i) ASSERT_EQ(k.c->addDriverMessage("x", 1, &id), 0);
      },
      [&] { rc = k.c->addDriverMessage("grown", 5, &id); },
      [&](bool failed) {
        if (failed) {
          EXPECT_EQ(rc, 1);
          EXPECT_EQ(id, 0);
          EXPECT_EQ(k.c->driverMessageCount, 20);
          EXPECT_TRUE(k.c->diagnostics.allocationFailed());
        } else {
          EXPECT_EQ(rc, 0);
          // The 21st entry has index 20, and 20314 + 20 = 20334.
          EXPECT_EQ(id, 20334);
          EXPECT_EQ(k.c->driverMessageCount, 21);
          EXPECT_EQ(resource(k.c, 20334), u"grown");
        }
        ASSERT_LE(k.c->driverMessageCount, k.c->driverMessageCapacity);
        // Checked after success and failure alike: the first 20 texts must still be there and
        // readable, even when the growth was abandoned.
        for (uint16_t i = 0; i < 20; ++i) {
          ASSERT_NE(k.c->driverMessages[i], nullptr);
          EXPECT_EQ(resource(k.c, static_cast<uint16_t>(20314 + i)), u"x");
        }
      });
  EXPECT_GT(steps, 0);
  k.c->leaveApi(SQL_SUCCESS);
}

TEST(CorvantisConnectionObject, MessageTableReadWhileItGrows) {
  Conn k;
  constexpr int kEntries = 300;
  std::atomic<bool> done{false};
  std::atomic<int> mismatches{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    // r is captured by value because the loop variable changes and then goes out of scope. The
    // rest is captured by reference and stays alive until the joins below.
    readers.emplace_back([&, r] {
      for (int round = 0; round < 3000 && !done.load(); ++round) {
        // 7 shares no factor with 300, so each reader would reach every index within 300 rounds,
        // in an order unlike the writer's. Round 50 of reader 1 gives 351 % 300 = 51.
        const int i = (round * 7 + r) % kEntries;
        char16_t buffer[32];
        k.c->getDriverResourceStrW(static_cast<uint16_t>(20314 + i), buffer, 32);
        const std::string expected = label("m", i);
        const std::u16string got(buffer);
        // An empty result is allowed, since the entry may not have been added yet. Only a
        // non-empty wrong text counts as a mismatch.
        if (!got.empty() && got != std::u16string(expected.begin(), expected.end())) ++mismatches;
      }
    });
  }
  for (int i = 0; i < kEntries; ++i) {
    const std::string text = label("m", i);
    uint16_t id = 0;
    // EXPECT, not ASSERT: returning early would destroy threads that are still joinable, which
    // ends the process through std::terminate.
    EXPECT_EQ(k.c->addDriverMessage(text.data(), static_cast<uint32_t>(text.size()), &id), 0);
  }
  done = true;
  // The joins must come before the final checks and before k is destroyed, because the readers use
  // both the counter and the connection.
  for (auto& t : readers) t.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(k.c->driverMessageCount, kEntries);
}

TEST(CorvantisConnectionObject, CreateStatementMakesAnInitialisedStatement) {
  Conn k;
  ASSERT_EQ(k.c->enterApi(1001), 0);
  BaseStatement* s = k.c->createStatement();
  ASSERT_NE(s, nullptr);
  EXPECT_NE(dynamic_cast<CorvantisStatement*>(s), nullptr);
  EXPECT_NE(s->characterConverter, nullptr);  // init ran
  // The caller owns the statement and deletes it while its connection still exists.
  delete s;
  BaseStatement* made = nullptr;
  const int steps = hxtest::AllocationStep::throughEvery([&] { k.c->diagnostics.clear(); }, [&] { made = k.c->createStatement(); },
                                       [&](bool failed) {
                                         // A failure the statement can do without leaves a
                                         // whole statement; any other leaves none, and says so.
                                         if (!failed) {
                                           EXPECT_NE(made, nullptr);
                                         }
                                         if (made == nullptr) {
                                           EXPECT_GT(k.c->diagnostics.diagCount(), 0);
                                         }
                                         // Deleting null does nothing, so this covers both
                                         // outcomes. The reset keeps a stale pointer from reaching
                                         // the next step.
                                         delete made;
                                         made = nullptr;
                                       });
  EXPECT_GT(steps, 0);
  k.c->leaveApi(SQL_SUCCESS);
}

TEST(CorvantisConnectionObject, NativeSqlHandsTheTextBackUnchanged) {
  Conn k;
  const std::u16string text = u"SELECT {fn UCASE(name)}, {d '2024-01-31'} FROM t WHERE {oj a LEFT OUTER JOIN b ON 1=1}";
  // The vector holds no terminator, so nativeSql has to go by the length passed.
  std::vector<SQLWCHAR> in(text.begin(), text.end());
  SQLWCHAR out[256] = {};
  SQLINTEGER outLength = 0;
  EXPECT_EQ(k.c->nativeSql(in.data(), static_cast<SQLINTEGER>(in.size()), out, 256, &outLength), SQL_SUCCESS);
  EXPECT_EQ(outLength, static_cast<SQLINTEGER>(text.size()));
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(out)), text);
  int unchanged = 0;
  // A non-null dummy again: the null below shows that no new string is handed out when unchanged
  // is 1, and the caller's own text stays in use.
  RtStringW* result = reinterpret_cast<RtStringW*>(1);
  EXPECT_EQ(k.c->processEscapes(text.data(), static_cast<uint32_t>(text.size()), 0, &unchanged, &result), 0);
  EXPECT_EQ(unchanged, 1);
  EXPECT_EQ(result, nullptr);
}

TEST(DsnKeywords, TableRowsAndLookups) {
  ASSERT_EQ(kDsnKeywordCount, 12u);
  // Rows are found by short or long key, whatever the case: PRT, prt and Port all give the Port
  // row. A mere prefix, a longer word or an empty key finds nothing.
  struct Case {
    const char16_t* key;
    const char16_t* longKey;  // null: no row
  };
  const Case cases[] = {
      {u"SDSN", u"ServerDataSource"}, {u"PRT", u"Port"},     {u"prt", u"Port"},
      {u"HST", u"Host"},              {u"Port", u"Port"},    {u"ASRV", u"AlternateServers"},
      {u"P", nullptr},                {u"PORTX", nullptr},   {u"", nullptr},
      {u"DCOMP", u"DriverCompatibility"},
  };
  for (const Case& t : cases) {
    const SetupAttribute* row = dsnKeywordFind(t.key, static_cast<uint32_t>(std::u16string(t.key).size()));
    if (t.longKey == nullptr) {
      EXPECT_EQ(row, nullptr);
    } else {
      ASSERT_NE(row, nullptr);
      EXPECT_EQ(std::u16string(row->longKey), t.longKey);
    }
  }
  const SetupAttribute* retry = dsnKeywordFind(u"CRD", 3);
  ASSERT_NE(retry, nullptr);
  EXPECT_EQ(std::u16string(retry->defaultValue), u"3");
  EXPECT_EQ(retry->controlId, 362);
  EXPECT_EQ(retry->failover, 1);
  int failover = 0;
  // Summing works as a count because a row taking part in failover holds 1, as the CRD row does
  // above.
  for (const SetupAttribute& row : DsnKeywordTable) failover += row.failover;
  EXPECT_EQ(failover, 4);
  EXPECT_EQ(dsnKeywordFind(u"ASRV", 4)->textLimit, 1000);
  EXPECT_EQ(dsnKeywordFind(u"ENC", 3)->kind, SetupAttribute::KindCheckBox);
}

TEST(DsnKeywords, AttributeStringSetsOnlyTheRowsItNames) {
  // Each pair ends with a NUL and an extra NUL closes the list. The unknown key is skipped without
  // making the call fail.
  const char16_t attributes[] = u"SDSN=sales\0PRT=5001\0Unknown=1\0\0";
  // Runs parallel to DsnKeywordTable, one value per row, so the same index serves both below.
  RtStringW values[kDsnKeywordCount];
  ASSERT_EQ(dsnApplyAttributes(attributes, values), 0);
  for (uint32_t i = 0; i < kDsnKeywordCount; ++i) {
    const std::u16string key(DsnKeywordTable[i].longKey);
    const std::u16string value(values[i].z(), values[i].length);
    // The string uses the short keys SDSN and PRT, yet the values must land in the rows whose long
    // keys are ServerDataSource and Port. The other ten stay empty.
    const std::u16string expected = key == u"ServerDataSource" ? u"sales" : key == u"Port" ? u"5001" : u"";
    EXPECT_EQ(value, expected) << std::string(key.begin(), key.end());
  }
}
