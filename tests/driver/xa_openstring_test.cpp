// The XA open string: joining the 15 fields, splitting them again, the copy without passwords that
// an open resource manager keeps, and the connection's getXaOpenInfo with every field, the
// library path and every allocation failing in turn.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/drvconn.h"
#include "driver/drvxa.h"
#include "framework/baseenv.h"
#include "ram/ramalloc.h"
#include "support/fail_nth.h"

namespace {

const char kSep = '\x08';

std::string Join(const std::vector<std::string>& fields) {
  std::string out;
  for (size_t i = 0; i < fields.size(); ++i) out += (i ? std::string(1, kSep) : std::string()) + fields[i];
  return out;
}

std::vector<std::string> Fifteen() {
  return {"host", "9001", "sales", "cn=x", "1", "0", "alice", "pw1", "hu", "pw2", "dbu", "pw3", "db", "key", "target"};
}

std::string Owned(char* text) {
  std::string s = text == nullptr ? std::string("<null>") : std::string(text);
  ramFree(text);
  return s;
}

TEST(XaOpenString, JoinAndSplitRoundTrip) {
  const std::vector<std::string> values = Fifteen();
  const char* pointers[DRV_XA_FIELD_COUNT];
  for (uint32_t i = 0; i < DRV_XA_FIELD_COUNT; ++i) pointers[i] = values[i].c_str();
  pointers[DRV_XA_FIELD_DISTINGUISHED_NAME] = nullptr;  // unset: an empty field
  size_t length = 0;
  char* joined = drvXaJoinOpenString(pointers, &length);
  ASSERT_NE(joined, nullptr);
  std::vector<std::string> expected = values;
  expected[DRV_XA_FIELD_DISTINGUISHED_NAME].clear();
  EXPECT_EQ(std::string(joined), Join(expected));
  EXPECT_EQ(length, Join(expected).size());
  char* fields[DRV_XA_FIELD_COUNT] = {};
  ASSERT_TRUE(drvXaSplitOpenString(joined, fields));
  for (uint32_t i = 0; i < DRV_XA_FIELD_COUNT; ++i) EXPECT_EQ(std::string(fields[i]), expected[i]) << i;
  ramFree(joined);
}

TEST(XaOpenString, AValueHoldingTheSeparatorIsRefused) {
  const std::string bad = std::string("ho") + kSep + "st";
  const char* pointers[DRV_XA_FIELD_COUNT] = {};
  pointers[DRV_XA_FIELD_PASSWORD] = bad.c_str();
  EXPECT_EQ(drvXaJoinOpenString(pointers, nullptr), nullptr);
}

TEST(XaOpenString, SplitWantsExactlyFifteenFields) {
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {"", false},
      {"just one", false},
      {std::string(13, kSep), false},  // 14 fields
      {std::string(14, kSep), true},   // 15 empty fields
      {std::string(15, kSep), false},  // 16 fields
      {Join(Fifteen()), true},
      {Join(Fifteen()) + kSep + "extra", false},
  };
  for (const Case& c : cases) {
    std::string work = c.text;
    char* fields[DRV_XA_FIELD_COUNT] = {};
    EXPECT_EQ(drvXaSplitOpenString(work.data(), fields), c.ok) << c.text.size();
    if (c.ok && c.text.size() == 14) {
      for (char* f : fields) EXPECT_STREQ(f, "");
    }
  }
}

TEST(XaOpenString, TheKeptCopyHasNoPasswords) {
  struct Case {
    std::string text;
    std::string kept;
  } cases[] = {
      // Fields 8, 10 and 12 are the passwords; everything else stays where it was.
      {Join(Fifteen()), Join({"host", "9001", "sales", "cn=x", "1", "0", "alice", "", "hu", "", "dbu", "", "db", "key",
                              "target"})},
      {std::string(14, kSep), std::string(14, kSep)},
      // Not an open string of ours: nothing of it is kept.
      {"alice/secret", ""},
      {Join(Fifteen()) + kSep + "x", ""},
  };
  for (const Case& c : cases) {
    const std::string kept = Owned(drvXaRedactOpenString(c.text.c_str()));
    EXPECT_EQ(kept, c.kept);
    for (const char* secret : {"pw1", "pw2", "pw3", "secret"}) EXPECT_EQ(kept.find(secret), std::string::npos);
  }
  EXPECT_EQ(Owned(drvXaRedactOpenString(nullptr)), "");
}

TEST(XaOpenString, IsPasswordFieldNamesTheThree) {
  std::vector<uint32_t> found;
  for (uint32_t i = 0; i < DRV_XA_FIELD_COUNT + 2; ++i)
    if (drvXaIsPasswordField(i)) found.push_back(i);
  EXPECT_EQ(found, (std::vector<uint32_t>{7, 9, 11}));
}

class XaOpenInfo : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(env_.init(), 0); }
  // A connection with every value of the open string set.
  CorvantisConnection* Filled() {
    auto* c = new CorvantisConnection(&env_);
    EXPECT_NE(c, nullptr);
    c->host.assignZ(u"db.example");
    c->port.assignZ(u"4100");
    c->serverDataSource.assignZ(u"sales");
    c->distinguishedName.assignZ(u"cn=sales,o=x");
    c->useLdap = 1;
    c->encrypted = 0;
    c->userId.assignZ(u"alice");
    c->password.assignZ(u"s\u00e9cret");  // UTF-8 on the way out
    c->hostLogonId.assignZ(u"hu");
    c->hostPassword.assignZ(u"hp");
    c->dbLogonId.assignZ(u"du");
    c->dbPassword.assignZ(u"dp");
    c->databaseName.assignZ(u"main");
    c->iiopObjectKey.assignZ(u"ok");
    c->iiopOperationTarget.assignZ(u"ot");
    return c;
  }
  BaseEnv env_{22};
};

TEST_F(XaOpenInfo, FifteenFieldsInOrderAndTheLibrarysFullPath) {
  CorvantisConnection* c = Filled();
  char* text = nullptr;
  char* path = nullptr;
  ASSERT_EQ(c->getXaOpenInfo(&text, &path), 0);
  EXPECT_EQ(Owned(text), Join({"db.example", "4100", "sales", "cn=sales,o=x", "1", "0", "alice", "s\xc3\xa9" "cret",
                               "hu", "hp", "du", "dp", "main", "ok", "ot"}));
  // The loader takes the path as it is: absolute, and the file that holds this code.
  const std::string library = Owned(path);
  EXPECT_TRUE(std::filesystem::path(library).is_absolute()) << library;
  EXPECT_TRUE(std::filesystem::equivalent(library, "/proc/self/exe")) << library;
  // Flags the other way round, and unset values as empty fields.
  c->useLdap = 0;
  c->encrypted = 1;
  c->distinguishedName.clear();
  c->iiopObjectKey.clear();
  ASSERT_EQ(c->getXaOpenInfo(&text, &path), 0);
  EXPECT_EQ(Owned(text), Join({"db.example", "4100", "sales", "", "0", "1", "alice", "s\xc3\xa9" "cret", "hu", "hp",
                               "du", "dp", "main", "", "ot"}));
  ramFree(path);
  BaseConnection::freeHandle(c);
}

TEST_F(XaOpenInfo, AValueWithTheSeparatorFailsAndLeavesNothing) {
  CorvantisConnection* c = Filled();
  c->databaseName.assignZ(u"ma\u0008in");
  char* text = reinterpret_cast<char*>(1);
  char* path = reinterpret_cast<char*>(1);
  EXPECT_EQ(c->getXaOpenInfo(&text, &path), 1);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(path, nullptr);
  EXPECT_EQ(c->getXaOpenInfo(nullptr, &path), 1);
  BaseConnection::freeHandle(c);
}

TEST_F(XaOpenInfo, EveryAllocationFailingInTurnFailsCleanly) {
  CorvantisConnection* c = Filled();
  int n = 1;
  for (; n < 200; ++n) {
    char* text = reinterpret_cast<char*>(1);
    char* path = reinterpret_cast<char*>(1);
    int rc = 0;
    bool fired = false;
    {
      crvtest::FailNth fail(n);
      rc = c->getXaOpenInfo(&text, &path);
      fired = crvtest::FailNth::Fired();
    }
    if (!fired) {
      ASSERT_EQ(rc, 0);
      ramFree(text);
      ramFree(path);
      break;
    }
    EXPECT_EQ(rc, 1) << n;
    EXPECT_EQ(text, nullptr) << n;
    EXPECT_EQ(path, nullptr) << n;
  }
  EXPECT_GT(n, 15);  // each value, the join and the path were stepped through
  BaseConnection::freeHandle(c);
}

TEST_F(XaOpenInfo, BeforeXaOpenParksAndAFreedConnectionLeavesNoSlot) {
  CorvantisConnection* c = Filled();
  EXPECT_EQ(c->beforeXaOpen(), 0);
  // Freed while parked: the slot goes with it, so a later open cannot adopt freed memory.
  BaseConnection::freeHandle(c);
  xa_switch_t* sw = drvXaSwitch();
  // An xa_open of a malformed string with nothing parked fails before any network.
  char bad[] = "not ours";
  EXPECT_EQ(sw->xa_open_entry(bad, 41, 0), XAER_RMERR);
  EXPECT_EQ(drvXaOpenCount(), 0u);
  EXPECT_EQ(drvXaAdoptedConnection(41), nullptr);
}

}  // namespace
