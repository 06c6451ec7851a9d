// SQLBrowseConnect on the framework's scripted connection: the rounds of a browse and the
// requests each answers with, missing and refused values, a failed open, the end of a browse by
// disconnect or error, and allocation failure in the round that connects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "connect_double.h"
#include "framework/browse.h"
#include "hxutilw/allocstep.h"
#include "hxutilw/odbcenv.h"
#include "hxutilw/perthread.h"
#include "hxutilw/profile.h"

namespace {

using fwtest::narrowOf;
using fwtest::recordsOf;
using fwtest::ScriptedConnection;
using fwtest::stateOf;

constexpr uint16_t k08001 = RT_STATE_08001;

// Host and Port at the first step (with an optional Description), the server data source from a
// list and an optional Encrypted at the second, where a password is also asked for.
const BrowseKeyword kKeywords[] = {
    {u"Host", u"HST", 0, nullptr, 1, 0},
    {u"Port", u"PRT", 0, nullptr, 1, 0},
    {u"Description", nullptr, 0, nullptr, 1, 1},
    {u"ServerDataSource", u"SDSN", BrowseKeyword::KindListed, u"Default,Other", 2, 0},
    {u"Encrypted", u"ENC", 0, nullptr, 2, 1},
};

class BrowseConnection : public ScriptedConnection {
 public:
  explicit BrowseConnection(BaseEnv* env) : ScriptedConnection(env) {
    browseKeywords = kKeywords;
    browseKeywordCount = 5;
    browsePasswordRequested = 1;
    browsePasswordStep = 2;
    browsePasswordRequired = 1;
  }
  int getBrowseChoices(const char16_t* keyword, RtStringW& choices) override {
    choices.clear();
    if (serverChoices && RtStringViewW(keyword).equalsZ(u"SDSN")) return choices.assignZ(u"{db1,db2}");
    return 0;
  }
  int serverChoices = 0;
};

struct BrowseFixture {
  BrowseFixture() : env("", 1252) {
    env.write("odbc.ini", "[dsn1]\nDriver = /x/libcrvdrv22.so\n");
    EXPECT_EQ(profileLoadInstallerApi(), 0);
    EXPECT_EQ(BaseEnv::allocate(&environment), SQL_SUCCESS);
    conn = new BrowseConnection(environment);
  }
  ~BrowseFixture() {
    delete conn;
    delete environment;
  }
  hxtest::OdbcEnv env;
  BaseEnv* environment = nullptr;
  BrowseConnection* conn = nullptr;
};

struct Round {
  SQLRETURN rc;
  std::string output;
  SQLSMALLINT length;
};

Round browse(BaseConnection* conn, const std::string& in, SQLSMALLINT room = 512) {
  std::u16string text(in.begin(), in.end());
  std::vector<SQLWCHAR> out(static_cast<size_t>(room) + 1, 0);
  SQLSMALLINT length = -1;
  const SQLRETURN rc = conn->browseConnect(reinterpret_cast<SQLWCHAR*>(text.data()), SQL_NTS, out.data(), room, &length);
  return Round{rc, narrowOf(reinterpret_cast<const char16_t*>(out.data())), length};
}

const char kStep1[] = "HST:Host=?;PRT:Port=?;*Description=?;";
const char kStep2[] = "SDSN:ServerDataSource={Default,Other};*ENC:Encrypted=?;PWD:Password=?;";

TEST(BrowseConnect, RoundsUpToTheConnection) {
  BrowseFixture f;
  Round r = browse(f.conn, "DSN=dsn1");
  EXPECT_EQ(r.rc, SQL_NEED_DATA);
  EXPECT_EQ(r.output, kStep1);
  EXPECT_EQ(r.length, static_cast<SQLSMALLINT>(r.output.size()));
  EXPECT_TRUE(f.conn->attempts.empty());

  r = browse(f.conn, "HST=h;PRT=1;APP=x");
  EXPECT_EQ(r.rc, SQL_NEED_DATA);
  EXPECT_EQ(r.output, kStep2);
  EXPECT_EQ(f.conn->attempts, (std::vector<std::string>{"h:1/Default"}));
  EXPECT_FALSE(f.conn->flagsA & BaseConnection::Connected);

  r = browse(f.conn, "SDSN=Other;PWD=secret");
  EXPECT_EQ(r.rc, SQL_SUCCESS);
  EXPECT_EQ(r.output, "HST=h;PRT=1;APP=x;SDSN=Other;PWD=secret;DSN=dsn1;");
  EXPECT_EQ(f.conn->attempts, (std::vector<std::string>{"h:1/Default", "h:1/Other"}));
  EXPECT_TRUE(f.conn->flagsA & BaseConnection::Connected);
  EXPECT_TRUE(f.conn->flagsA & BaseConnection::NoBrowseInProgress);
  EXPECT_EQ(narrowOf(f.conn->password.z()), "secret");
  EXPECT_EQ(f.conn->browseState, nullptr);
}

TEST(BrowseConnect, EverythingAtOnceStillGoesStepByStep) {
  BrowseFixture f;
  // The second step's keywords are taken on the first call; the password is not asked for yet.
  Round r = browse(f.conn, "DSN=dsn1;HST=h;PRT=1;Description=d;SDSN=Default;ENC=1;PWD=early");
  EXPECT_EQ(r.rc, SQL_NEED_DATA);
  EXPECT_EQ(r.output, "PWD:Password=?;");
  r = browse(f.conn, "PASSWORD=late");
  EXPECT_EQ(r.rc, SQL_SUCCESS);
  EXPECT_EQ(r.output, "HST=h;PRT=1;Description=d;SDSN=Default;ENC=1;PWD=late;DSN=dsn1;");
}

TEST(BrowseConnect, MissingValuesAreAskedForAgain) {
  BrowseFixture f;
  Round r = browse(f.conn, "HST=h");
  EXPECT_EQ(r.rc, SQL_NEED_DATA);
  EXPECT_EQ(r.output, "PRT:Port=?;*Description=?;");
  EXPECT_TRUE(f.conn->attempts.empty());
  r = browse(f.conn, "Port=7");
  EXPECT_EQ(r.rc, SQL_NEED_DATA);
  EXPECT_EQ(r.output, kStep2);
  EXPECT_EQ(f.conn->attempts, (std::vector<std::string>{"h:7/Default"}));
  // The server lists its own data sources when it can.
  f.conn->serverChoices = 1;
  r = browse(f.conn, "ENC=0");
  EXPECT_EQ(r.rc, SQL_NEED_DATA);
  EXPECT_EQ(r.output, "SDSN:ServerDataSource={db1,db2};PWD:Password=?;");
}

TEST(BrowseConnect, AnOptionalPasswordIsMarked) {
  BrowseFixture f;
  f.conn->browsePasswordRequired = 0;
  Round r = browse(f.conn, "HST=h;PRT=1;SDSN=Default");
  EXPECT_EQ(r.rc, SQL_NEED_DATA);
  EXPECT_EQ(r.output, "*ENC:Encrypted=?;*PWD:Password=?;");
}

// A changed answer to a settled step is refused whole, with 01S00, and the step's requests stand.
TEST(BrowseConnect, ChangingASettledValueIsRefused) {
  BrowseFixture f;
  ASSERT_EQ(browse(f.conn, "HST=h;PRT=1").rc, SQL_NEED_DATA);
  Round r = browse(f.conn, "HST=other;SDSN=Other;PWD=p");
  EXPECT_EQ(r.rc, SQL_NEED_DATA);
  EXPECT_EQ(r.output, kStep2);
  EXPECT_EQ(stateOf(f.conn->diagnostics, 1), "01S00");
  EXPECT_EQ(f.conn->attempts.size(), 1u);
  // The same value again is no change.
  r = browse(f.conn, "hst=h;SDSN=Other;PWD=p");
  EXPECT_EQ(r.rc, SQL_SUCCESS);
  EXPECT_EQ(f.conn->attempts.size(), 2u);
  EXPECT_EQ(f.conn->diagnostics.diagCount(), 0);
}

// An open that fails takes the step back: its answers are dropped and asked for again, and the
// failure's diagnostics come back as warnings.
TEST(BrowseConnect, AFailedOpenAsksForTheStepAgain) {
  BrowseFixture f;
  f.conn->failHost["bad"] = k08001;
  Round r = browse(f.conn, "HST=bad;PRT=1");
  EXPECT_EQ(r.rc, SQL_NEED_DATA);
  EXPECT_EQ(r.output, kStep1);
  ASSERT_EQ(f.conn->diagnostics.diagCount(), 1);
  EXPECT_EQ(stateOf(f.conn->diagnostics, 1), "08001");
  r = browse(f.conn, "HST=good;PRT=1");
  EXPECT_EQ(r.rc, SQL_NEED_DATA);
  EXPECT_EQ(r.output, kStep2);
  EXPECT_EQ(f.conn->attempts, (std::vector<std::string>{"bad:1/Default", "good:1/Default"}));
}

TEST(BrowseConnect, DisconnectAndErrorsEndTheBrowse) {
  BrowseFixture f;
  ASSERT_EQ(browse(f.conn, "HST=h;PRT=1").rc, SQL_NEED_DATA);
  EXPECT_FALSE(f.conn->flagsA & BaseConnection::NoBrowseInProgress);
  EXPECT_EQ(f.conn->disconnect(), SQL_SUCCESS);
  EXPECT_TRUE(f.conn->flagsA & BaseConnection::NoBrowseInProgress);
  EXPECT_EQ(f.conn->browseState, nullptr);
  // A new browse starts from the first step.
  Round r = browse(f.conn, "DSN=dsn1");
  EXPECT_EQ(r.rc, SQL_NEED_DATA);
  EXPECT_EQ(r.output, kStep1);
  ASSERT_EQ(browse(f.conn, "HST=h;PRT=1").rc, SQL_NEED_DATA);
  // A keyword given twice fails the call and ends the browse.
  r = browse(f.conn, "SDSN=a;SDSN=b");
  EXPECT_EQ(r.rc, SQL_ERROR);
  EXPECT_TRUE(f.conn->flagsA & BaseConnection::NoBrowseInProgress);
  EXPECT_FALSE(f.conn->flagsA & BaseConnection::Connected);
  r = browse(f.conn, "SDSN=a;PWD=p");
  EXPECT_EQ(r.rc, SQL_NEED_DATA);
  EXPECT_EQ(r.output, "HST:Host=?;PRT:Port=?;*Description=?;");
}

TEST(BrowseConnect, ArgumentsAndAShortBuffer) {
  BrowseFixture f;
  SQLWCHAR out[8] = {};
  SQLSMALLINT length = 0;
  EXPECT_EQ(f.conn->browseConnect(nullptr, SQL_NTS, out, -1, &length), SQL_ERROR);
  EXPECT_EQ(stateOf(f.conn->diagnostics, 1), "HY090");
  // A null input is an empty one; the requests are cut to the buffer with 01004.
  EXPECT_EQ(f.conn->browseConnect(nullptr, SQL_NTS, out, 8, &length), SQL_NEED_DATA);
  EXPECT_EQ(length, static_cast<SQLSMALLINT>(std::string(kStep1).size()));
  EXPECT_EQ(narrowOf(reinterpret_cast<const char16_t*>(out)), "HST:Hos");
  EXPECT_EQ(stateOf(f.conn->diagnostics, 1), "01004");
}

// A data source only: with a step to ask for, nothing is opened.
TEST(BrowseConnect, OnlyTheDataSource) {
  BrowseFixture f;
  static const BrowseKeyword kOptional[] = {{u"Description", nullptr, 0, nullptr, 1, 1}};
  f.conn->browseKeywords = kOptional;
  f.conn->browseKeywordCount = 1;
  f.conn->browsePasswordRequested = 0;
  Round r = browse(f.conn, "DSN=dsn1");
  EXPECT_EQ(r.rc, SQL_NEED_DATA);
  EXPECT_EQ(r.output, "*Description=?;");
  EXPECT_TRUE(f.conn->attempts.empty());
  r = browse(f.conn, "Description=x");
  EXPECT_EQ(r.rc, SQL_SUCCESS);
  EXPECT_EQ(r.output, "Description=x;DSN=dsn1;");
  EXPECT_EQ(f.conn->attempts.size(), 1u);
}

// With nothing to ask for, the browse opens then and there rather than report a connection it
// never made.
TEST(BrowseConnect, NothingToAskForOpensAtOnce) {
  BrowseFixture g;
  g.conn->browseKeywords = nullptr;
  g.conn->browseKeywordCount = 0;
  g.conn->browsePasswordRequested = 0;
  Round r = browse(g.conn, "DSN=dsn1");
  EXPECT_EQ(r.rc, SQL_SUCCESS);
  EXPECT_EQ(r.output, ";DSN=dsn1;");
  EXPECT_EQ(g.conn->attempts.size(), 1u);
  EXPECT_TRUE(g.conn->flagsA & BaseConnection::Connected);
}

// Every allocation of the round that connects fails once: the call then fails with HY001 first
// and leaves no browse and no connection behind, or it connects whole.
TEST(BrowseConnect, AllocationFailureInTheLastRound) {
  BrowseFixture* f = nullptr;
  Round r{};
  const int allocations = hxtest::AllocationStep::throughEvery(
      [&] {
        ASSERT_NE(perThreadCurrent(), nullptr);
        f = new BrowseFixture();
        ASSERT_EQ(browse(f->conn, "DSN=dsn1;HST=h;PRT=1").rc, SQL_NEED_DATA);
      },
      [&] { r = browse(f->conn, "SDSN=Other;PWD=secret"); },
      [&](bool failed) {
        if (r.rc == SQL_ERROR) {
          EXPECT_TRUE(failed);
          EXPECT_EQ(stateOf(f->conn->diagnostics, 1), "HY001");
          EXPECT_FALSE(f->conn->flagsA & BaseConnection::Connected);
          EXPECT_TRUE(f->conn->flagsA & BaseConnection::NoBrowseInProgress);
          EXPECT_EQ(f->conn->browseState, nullptr);
        } else {
          EXPECT_EQ(r.rc, SQL_SUCCESS);
          EXPECT_EQ(r.output, "HST=h;PRT=1;SDSN=Other;PWD=secret;DSN=dsn1;");
          EXPECT_TRUE(f->conn->flagsA & BaseConnection::Connected);
        }
        delete f;
      });
  EXPECT_GT(allocations, 10);
}

}  // namespace

namespace {

// A driver of the narrow hooks reads its options from the browse's keywords in the client
// encoding.
class NarrowBrowseConnection : public BrowseConnection {
 public:
  explicit NarrowBrowseConnection(BaseEnv* env) : BrowseConnection(env) {
    flagsB &= ~static_cast<uint32_t>(WideHooks);
  }
  int readDriverOptions(RtValuePairs* list) override {
    auto read = [&](const char* key, std::string* out) {
      RtStringView* value = list != nullptr ? list->getValueZ(key) : nullptr;
      *out = value != nullptr ? std::string(value->text, value->length) : "";
    };
    read("HST", &host);
    read("PRT", &port);
    read("SDSN", &serverDataSource);
    if (serverDataSource.empty()) serverDataSource = "Default";
    return 0;
  }
};

TEST(BrowseConnect, TheNarrowHooksSeeTheGatheredKeywords) {
  BrowseFixture f;
  NarrowBrowseConnection* conn = new NarrowBrowseConnection(f.environment);
  Round r = browse(conn, "DSN=dsn1;HST=h;PRT=9");
  EXPECT_EQ(r.rc, SQL_NEED_DATA);
  EXPECT_EQ(r.output, kStep2);
  r = browse(conn, "SDSN=Other;PWD=p");
  EXPECT_EQ(r.rc, SQL_SUCCESS);
  EXPECT_EQ(conn->attempts, (std::vector<std::string>{"h:9/Default", "h:9/Other"}));
  delete conn;
}

}  // namespace
