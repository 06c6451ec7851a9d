// Connect with failover: the ALTERNATESERVERS grammar and its errors, the attempts over the
// primary and the alternate servers in rounds, which failures lead to another attempt, the
// load-balancing order and its process-wide seed, and the output connection string.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "connect_double.h"
#include "framework/altsrv.h"
#include "framework/fwmsg.h"
#include "hxutilw/allocstep.h"
#include "hxutilw/odbcenv.h"
#include "hxutilw/perthread.h"
#include "hxutilw/profile.h"

namespace {

using fwtest::narrowOf;
using fwtest::recordsOf;
using fwtest::ScriptedConnection;
using fwtest::ScriptedHandles;
using fwtest::stateOf;
using fwtest::textOf;

const char16_t* const kLong[] = {u"Host", u"Port", u"*ServerDataSource", u""};
const char16_t* const kShort[] = {u"HST", u"PRT", u"*SDSN", u""};
const char16_t* const kDefaults[] = {u"", u"", u"Default"};

std::string u8(const char16_t* text, uint32_t length) {
  std::string out;
  for (uint32_t i = 0; i < length; ++i) out.push_back(static_cast<char>(text[i]));
  return out;
}

std::u16string u16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The parsed servers as "Host=a;Port=1;ServerDataSource=Default|...", or "<id>:<argument>".
std::string parse(const std::string& text) {
  const FailoverKeywords keywords(kLong, kShort, kDefaults);
  FailoverTable table;
  AltServerError error;
  const std::u16string wide = u16(text);
  const int rc = fwParseAlternateServers(wide.data(), static_cast<uint32_t>(wide.size()), keywords, table, error);
  if (rc != 0) return std::to_string(rc) + ":" + u8(error.text, error.length);
  std::string out;
  for (uint32_t s = 0; s < table.count; ++s) {
    if (s > 0) out += "|";
    for (uint32_t i = 0; i < table.servers[s].count; ++i) {
      const FailoverItem& item = table.servers[s].items[i];
      if (i > 0) out += ";";
      out += u8(item.keyword, item.keywordLength) + "=" + u8(item.value, item.valueLength);
    }
  }
  return out;
}

TEST(AlternateServers, GrammarAndErrors) {
  struct Case {
    const char* text;
    const char* result;
  };
  const Case cases[] = {
      {"(HST=a:PRT=1)", "Host=a;Port=1;ServerDataSource=Default"},
      {"(HST=a:PRT=1,Host=\"  b c  \":Port=2:SDSN=x)",
       "Host=a;Port=1;ServerDataSource=Default|Host=b c;Port=2;ServerDataSource=x"},
      {"( host = a : port = 1 )ignored", "Host=a;Port=1;ServerDataSource=Default"},
      {"(HST=:PRT=1)", "Host=;Port=1;ServerDataSource=Default"},
      {"(PRT=1:HST=\"x,y:z)\")", "Port=1;Host=x,y:z);ServerDataSource=Default"},
      {"Host=a", "6099:Host=a"},
      {" (HST=a:PRT=1)", "6099: (HST=a:PRT=1)"},
      {"", "6099:"},
      {"()", "6099:)"},
      {"(HST=a:PRT=1", "6099:"},
      {"(HST=a:PRT=1,", "6099:"},
      {"(HST=\"a:PRT=1)", "6099:a:PRT=1)"},
      {"(HST=a PRT=1)", "6099:PRT=1)"},
      {"(HST a:PRT=1)", "6099:a:PRT=1)"},
      {"(HST=\"a\"b:PRT=1)", "6099:b:PRT=1)"},
      {"(HST=a)", "6102:Port"},
      {"(HST=a:HST=b:PRT=1)", "6101:Host"},
      {"(HST=a:Host=b:PRT=1)", "6101:Host"},
      {"(XYZ=1)", "6100:XYZ"},
      {"(HST=a:PRT=1,XYZ=1)", "6100:XYZ"},
      {"(*SDSN=1)", "6100:*SDSN"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse(c.text), c.result) << c.text;
}

TEST(AlternateServers, HostileTextCostsNoMoreThanItsLength) {
  // Many tiny servers, long values and unbalanced quotes: each parse ends, and the table holds at
  // most one server per two characters.
  std::string many = "(";
  for (int i = 0; i < 5000; ++i) {
    if (i > 0) many.push_back(',');
    many.append("HST=h:PRT=1");
  }
  many.push_back(')');
  const FailoverKeywords keywords(kLong, kShort, kDefaults);
  std::string longKeyword(1, '('), openQuote("(HST=\""), colons(1, '(');
  longKeyword.append(100000, 'H');
  openQuote.append(100000, ' ');
  colons.append(50000, ':');
  colons.push_back(')');
  const std::string texts[] = {many, longKeyword, openQuote, std::string(100000, '('), colons};
  for (const std::string& text : texts) {
    FailoverTable table;
    AltServerError error;
    const std::u16string wide = u16(text);
    fwParseAlternateServers(wide.data(), static_cast<uint32_t>(wide.size()), keywords, table, error);
    EXPECT_LE(table.count, wide.size() / 2 + 1);
  }
  EXPECT_EQ(parse(many).size(), 5000u * std::string("Host=h;Port=1;ServerDataSource=Default|").size() - 1);
}

// A text that ends in the lead unit of a pair: the parse looks at nothing after the text.  Each
// text sits in a heap block of exactly its units, without a terminator, so that one unit read
// past it is caught by the address sanitizer.
TEST(AlternateServers, LeadUnitAtTheEndIsNotReadPast) {
  const std::u16string texts[] = {u"(\xD800", u"( \xD800", u"(HST=\xD800", u"(HST= \xD800", u"(HST=\"\xD800",
                                  u"(HST=\" a \xD800", u"(HST=a:PRT=1 \xD800", u"(HST \xD800"};
  const FailoverKeywords keywords(kLong, kShort, kDefaults);
  for (const std::u16string& text : texts) {
    SCOPED_TRACE(u8(text.data(), static_cast<uint32_t>(text.size())));
    std::vector<char16_t> exact(text.begin(), text.end());
    FailoverTable table;
    AltServerError error;
    const int rc = fwParseAlternateServers(exact.data(), static_cast<uint32_t>(exact.size()), keywords, table, error);
    EXPECT_TRUE(rc == FW_MSG_ALTSRV_SYNTAX || rc == FW_MSG_ALTSRV_INVALID) << rc;
  }
}

TEST(AlternateServers, KeywordListsFromTheDriver) {
  // Stars mark optional keywords on either list; the short list may end early.
  const char16_t* const longs[] = {u"A", u"*B", u"C", u""};
  const char16_t* const shorts[] = {u"a1", u""};
  const char16_t* const defaults[] = {u"", u"dB", u"dC"};
  const FailoverKeywords k(longs, shorts, defaults);
  ASSERT_EQ(k.count, 3u);
  EXPECT_FALSE(k.optional[0]);
  EXPECT_TRUE(k.optional[1]);
  EXPECT_EQ(k.shortKeyword[1], nullptr);
  EXPECT_EQ(k.find(u"B", 1), 1);
  EXPECT_EQ(k.find(u"A1", 2), 0);
  EXPECT_EQ(k.find(u"*B", 2), -1);
  const FailoverKeywords none(nullptr, nullptr, nullptr);
  EXPECT_EQ(none.count, 0u);
}

}  // namespace

namespace {

struct ConnectFixture {
  ConnectFixture() : env("", 1252) {
    env.write("odbc.ini",
              "[dsn1]\nDriver = /x/libcrvdrv22.so\nHost = primary\nPort = 1\n"
              "ALTERNATESERVERS = (HST=alt:PRT=2)\n"
              "[plain]\nDriver = /x/libcrvdrv22.so\nHost = primary\nPort = 1\n");
    EXPECT_EQ(profileLoadInstallerApi(), 0);
    fwResetLoadBalancingSeed();
  }
  hxtest::OdbcEnv env;
};

struct Outcome {
  SQLRETURN rc;
  std::u16string output;
};

Outcome driverConnect(ScriptedConnection* conn, const std::u16string& in, SQLUSMALLINT completion = SQL_DRIVER_NOPROMPT,
                      SQLSMALLINT room = 1024) {
  std::vector<SQLWCHAR> out(static_cast<size_t>(room < 0 ? 0 : room) + 1, 0);
  SQLSMALLINT length = -1;
  const SQLRETURN rc = conn->driverConnect(nullptr, const_cast<SQLWCHAR*>(reinterpret_cast<const SQLWCHAR*>(in.c_str())),
                                           SQL_NTS, out.data(), room, &length, completion);
  return Outcome{rc, std::u16string(reinterpret_cast<const char16_t*>(out.data()))};
}

struct FailoverCase {
  std::string connect;
  std::vector<std::pair<std::string, uint16_t>> failures;  // host, SQLSTATE id
  SQLRETURN rc;
  std::vector<std::string> attempts;
  std::vector<uint32_t> waits;
  const char* firstState;
  const char* firstText;  // a part of the first record's text, or ""
};

constexpr uint16_t k08001 = RT_STATE_08001, k08S01 = RT_STATE_08S01, kHYT00 = RT_STATE_HYT00, k28000 = 46,
                   kHY000 = RT_STATE_HY000;

TEST(ConnectWithFailover, AttemptsRoundsAndWhatEndsThem) {
  ConnectFixture f;
  const std::string three = "DRIVER={d};HST=p;PRT=1;ASRV=(HST=a:PRT=2,HST=b:PRT=3:SDSN=s)";
  const FailoverCase cases[] = {
      // The primary answers: one attempt, no warning.
      {three, {}, SQL_SUCCESS, {"p:1/Default"}, {}, "", ""},
      // A substitute answers: 6097 comes first.
      {three,
       {{"p", k08001}, {"a", k08S01}},
       SQL_SUCCESS_WITH_INFO,
       {"p:1/Default", "a:2/Default", "b:3/s"},
       {},
       "01000",
       "substitute connection succeeded"},
      // Every server down, one retry round after 2 seconds: servers x (retries + 1) attempts.
      {three + ";CRC=1;CRD=2",
       {{"p", k08001}, {"a", kHYT00}, {"b", k08001}},
       SQL_ERROR,
       {"p:1/Default", "a:2/Default", "b:3/s", "p:1/Default", "a:2/Default", "b:3/s"},
       {2000},
       "08001",
       ""},
      // A refused login is final, alternate servers or not.
      {three, {{"p", k28000}}, SQL_ERROR, {"p:1/Default"}, {}, "28000", ""},
      {three, {{"p", k08001}, {"a", kHY000}}, SQL_ERROR, {"p:1/Default", "a:2/Default"}, {}, "HY000", ""},
      // Without alternate servers the retries go to the primary; no delay, no wait.
      {"DRIVER={d};HST=p;PRT=1;CRC=2;CRD=0",
       {{"p", kHYT00}},
       SQL_ERROR,
       {"p:1/Default", "p:1/Default", "p:1/Default"},
       {},
       "HYT00",
       ""},
      {"DRIVER={d};HST=p;PRT=1;CRC=2;CRD=0",
       {{"p", kHYT00}, {"x", kHYT00}},
       SQL_ERROR,
       {"p:1/Default", "p:1/Default", "p:1/Default"},
       {},
       "HYT00",
       ""},
      // Long delays are capped at 65.535 seconds.
      {"DRIVER={d};HST=p;PRT=1;CRC=1;CRD=100", {{"p", k08001}}, SQL_ERROR, {"p:1/Default", "p:1/Default"}, {65535},
       "08001", ""},
      {"DRIVER={d};HST=p;PRT=1;CRC=1;CRD=65", {{"p", k08001}}, SQL_ERROR, {"p:1/Default", "p:1/Default"}, {65000},
       "08001", ""},
      // A count that does not parse counts as none.
      {"DRIVER={d};HST=p;PRT=1;CRC=abc", {{"p", k08001}}, SQL_ERROR, {"p:1/Default"}, {}, "08001", ""},
      // The grammar errors end the connect before any attempt.
      {"DRIVER={d};HST=p;PRT=1;ASRV=Host=a", {}, SQL_ERROR, {}, {}, "HY000", "Error in AlternateServers near Host=a."},
      {"DRIVER={d};HST=p;PRT=1;ASRV=(HST=a)", {}, SQL_ERROR, {}, {}, "HY000", "Required attribute (Port) was omitted"},
      {"DRIVER={d};HST=p;PRT=1;ASRV=(HST=a:HST=b:PRT=1)", {}, SQL_ERROR, {}, {}, "HY000",
       "Attribute (Host) appears more than once"},
      {"DRIVER={d};HST=p;PRT=1;ASRV=(XYZ=1)", {}, SQL_ERROR, {}, {}, "HY000", "Invalid attribute (XYZ) in AlternateServers."},
      // The default text and an empty list mean no alternate servers.
      {"DRIVER={d};HST=p;PRT=1;ASRV=abcdefghijklmnopqrstuvwxyz", {}, SQL_SUCCESS, {"p:1/Default"}, {}, "", ""},
      {"DRIVER={d};HST=p;PRT=1;ASRV=", {}, SQL_SUCCESS, {"p:1/Default"}, {}, "", ""},
  };
  for (const FailoverCase& c : cases) {
    SCOPED_TRACE(c.connect);
    ScriptedHandles h;
    for (const auto& failure : c.failures) h.conn->failHost[failure.first] = failure.second;
    const Outcome o = driverConnect(h.conn, u16(c.connect));
    EXPECT_EQ(o.rc, c.rc);
    EXPECT_EQ(h.conn->attempts, c.attempts);
    if (c.connect.find("CRC=abc") != std::string::npos) {
      // The count that does not parse is told as a warning, after the error.
      EXPECT_EQ(stateOf(h.conn->diagnostics, 2), "01S02");
      EXPECT_NE(textOf(h.conn->diagnostics, 2).find(u"invalid character"), std::u16string::npos);
    }
    EXPECT_EQ(h.conn->waits, c.waits);
    EXPECT_EQ(stateOf(h.conn->diagnostics, 1), c.firstState);
    const std::u16string first = textOf(h.conn->diagnostics, 1);
    EXPECT_NE(first.find(u16(c.firstText)), std::u16string::npos) << narrowOf(first.c_str());
    EXPECT_EQ((h.conn->flagsA & BaseConnection::Connected) != 0, SQL_SUCCEEDED(c.rc));
  }
}

TEST(ConnectWithFailover, PromptingCompletionsAndDriversWithoutFailover) {
  ConnectFixture f;
  struct Case {
    const char* connect;
    SQLUSMALLINT completion;
    int noFailover;
    SQLRETURN rc;
    const char* text;
  };
  const Case cases[] = {
      {"DRIVER={d};HST=p;PRT=1;ASRV=(HST=a:PRT=2)", SQL_DRIVER_COMPLETE, 0, SQL_ERROR,
       "SQL_DRIVER_NOPROMPT must be specified"},
      {"DRIVER={d};HST=p;PRT=1;CRC=1", SQL_DRIVER_PROMPT, 0, SQL_ERROR, "SQL_DRIVER_NOPROMPT must be specified"},
      // DRIVERCOMPATIBILITY 1 turns every completion into no prompt.
      {"DRIVER={d};HST=p;PRT=1;ASRV=(HST=a:PRT=2);DCOMP=1", SQL_DRIVER_COMPLETE, 0, SQL_SUCCESS, ""},
      {"DRIVER={d};HST=p;PRT=1", SQL_DRIVER_COMPLETE, 0, SQL_SUCCESS, ""},
      {"DRIVER={d};HST=p;PRT=1;ASRV=(HST=a:PRT=2)", SQL_DRIVER_NOPROMPT, 1, SQL_ERROR,
       "Connection failover and load balancing is not supported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.connect);
    ScriptedHandles h;
    h.conn->noFailover = c.noFailover;
    const Outcome o = driverConnect(h.conn, u16(c.connect), c.completion);
    EXPECT_EQ(o.rc, c.rc);
    EXPECT_NE(textOf(h.conn->diagnostics, 1).find(u16(c.text)), std::u16string::npos);
    if (c.rc == SQL_SUCCESS) {
      // The hooks see the effective completion.
      ASSERT_FALSE(h.conn->completions.empty());
      const SQLUSMALLINT expected = std::string(c.connect).find("DCOMP=1") != std::string::npos
                                        ? static_cast<SQLUSMALLINT>(SQL_DRIVER_NOPROMPT)
                                        : c.completion;
      for (uint16_t seen : h.conn->completions) EXPECT_EQ(seen, expected);
    }
  }
  // A cancelled prompt: SQL_NO_DATA, not connected, nothing opened.
  ScriptedHandles h;
  h.conn->cancelPrompt = 1;
  EXPECT_EQ(driverConnect(h.conn, u"DRIVER={d};HST=p;PRT=1").rc, SQL_NO_DATA);
  EXPECT_TRUE(h.conn->attempts.empty());
  EXPECT_FALSE(h.conn->flagsA & BaseConnection::Connected);
  // Cancelled inside the open: the open succeeded but nothing is connected.
  ScriptedHandles g;
  g.conn->cancelInOpen = 1;
  EXPECT_EQ(driverConnect(g.conn, u"DRIVER={d};HST=p;PRT=1").rc, SQL_NO_DATA);
  EXPECT_FALSE(g.conn->flagsA & BaseConnection::Connected);
}

TEST(ConnectWithFailover, OutputConnectionString) {
  ConnectFixture f;
  struct Case {
    const char* connect;
    std::vector<std::pair<std::string, uint16_t>> failures;
    const char* output;
  };
  const Case cases[] = {
      {"DRIVER={d};HST=p;PRT=1;UID=me;PWD={a;b}", {}, "DRIVER={d};HST=p;PRT=1;UID=me;PWD={a;b}"},
      {"DSN=plain;UID=me", {}, "DSN=plain;UID=me"},
      // The data source's alternate servers count too: its primary's items join the output.
      {"DSN=dsn1;UID=me", {}, "DSN=dsn1;UID=me;Host=primary;Port=1;ServerDataSource=Default"},
      // With alternate servers the failover keywords give way to the primary's items, whichever
      // server took the connection.
      {"DRIVER={d};hst=p;PRT=1;ASRV=(HST=a:PRT=2)",
       {{"p", k08001}},
       "DRIVER={d};ASRV=(HST=a:PRT=2);Host=p;Port=1;ServerDataSource=Default"},
      // LOGONID and PASSWORD keep their spelling.
      {"DRIVER={d};HST=p;PRT=1;LOGONID=me;PASSWORD=pw", {}, "DRIVER={d};HST=p;PRT=1;LOGONID=me;PASSWORD=pw"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.connect);
    ScriptedHandles h;
    for (const auto& failure : c.failures) h.conn->failHost[failure.first] = failure.second;
    const Outcome o = driverConnect(h.conn, u16(c.connect));
    EXPECT_TRUE(SQL_SUCCEEDED(o.rc));
    EXPECT_EQ(narrowOf(o.output.c_str()), c.output);
  }
  // The output is cut to the room given, with 01004, and the length is the whole length.
  ScriptedHandles h;
  std::vector<SQLWCHAR> out(8, 0);
  SQLSMALLINT length = 0;
  const std::u16string in = u"DRIVER={d};HST=p;PRT=1";
  EXPECT_EQ(h.conn->driverConnect(nullptr, const_cast<SQLWCHAR*>(reinterpret_cast<const SQLWCHAR*>(in.c_str())),
                                  SQL_NTS, out.data(), 8, &length, SQL_DRIVER_NOPROMPT),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(length, static_cast<SQLSMALLINT>(in.size()));
  EXPECT_EQ(stateOf(h.conn->diagnostics, 1), "01004");
  EXPECT_EQ(narrowOf(reinterpret_cast<const char16_t*>(out.data())), "DRIVER=");
  // Keywords nobody read are reported, and the connect goes on.
  ScriptedHandles u;
  EXPECT_EQ(driverConnect(u.conn, u"DRIVER={d};HST=p;PRT=1;NOSUCH=1").rc, SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(stateOf(u.conn->diagnostics, 1), "01S00");
  EXPECT_NE(textOf(u.conn->diagnostics, 1).find(u"NOSUCH"), std::u16string::npos);
  // A negative room is refused.
  ScriptedHandles n;
  EXPECT_EQ(driverConnect(n.conn, u"DRIVER={d};HST=p;PRT=1", SQL_DRIVER_NOPROMPT, -1).rc, SQL_ERROR);
  EXPECT_EQ(stateOf(n.conn->diagnostics, 1), "HY090");
}

// A value of ALTERNATESERVERS that holds separators stays one value: it cannot add a keyword of
// its own to the options the driver reads for that server.
TEST(ConnectWithFailover, AlternateServerValuesCannotAddKeywords) {
  ConnectFixture f;
  ScriptedHandles h;
  h.conn->failHost["p"] = k08001;
  const Outcome o =
      driverConnect(h.conn, u"DRIVER={d};HST=p;PRT=1;UID=me;ASRV={(HST=\"x;UID=evil;PRT=9\":PRT=2)}");
  EXPECT_EQ(o.rc, SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(h.conn->attempts, (std::vector<std::string>{"p:1/Default", "x;UID=evil;PRT=9:2/Default"}));
  EXPECT_EQ(std::u16string(h.conn->userId.z()), u"me");
}

TEST(ConnectWithFailover, SqlConnectTakesTheAlternateServersOfTheDataSource) {
  ConnectFixture f;
  ScriptedHandles h;
  h.conn->failHost["primary"] = k08001;
  const std::u16string dsn = u"dsn1";
  EXPECT_EQ(h.conn->connect(const_cast<SQLWCHAR*>(reinterpret_cast<const SQLWCHAR*>(dsn.c_str())), SQL_NTS, nullptr, 0,
                            nullptr, 0),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(h.conn->attempts, (std::vector<std::string>{"primary:1/Default", "alt:2/Default"}));
  EXPECT_EQ(std::u16string(h.conn->dataSourceName.z()), u"dsn1");
  EXPECT_EQ(stateOf(h.conn->diagnostics, 1), "01000");
  // A name without a data source section connects as "Default"; its failure resets the connection.
  ScriptedHandles g;
  g.conn->failHost[""] = k08001;
  const std::u16string unknown = u"nosuchdsn";
  EXPECT_EQ(g.conn->connect(const_cast<SQLWCHAR*>(reinterpret_cast<const SQLWCHAR*>(unknown.c_str())), SQL_NTS, nullptr,
                            0, nullptr, 0),
            SQL_ERROR);
  EXPECT_EQ(g.conn->attempts, (std::vector<std::string>{":/Default"}));
  EXPECT_EQ(g.conn->dataSourceName.length, 0u);
  // A negative length is refused.
  ScriptedHandles n;
  EXPECT_EQ(n.conn->connect(const_cast<SQLWCHAR*>(reinterpret_cast<const SQLWCHAR*>(dsn.c_str())), -7, nullptr, 0,
                            nullptr, 0),
            SQL_ERROR);
  EXPECT_EQ(stateOf(n.conn->diagnostics, 1), "HY090");
}

// The seed rule applied n times from start.
uint32_t advanced(uint32_t seed, int n) {
  for (int i = 0; i < n; ++i) seed = seed <= 1000000000u ? seed + 9901u : seed % 9973u;
  return seed;
}

TEST(LoadBalancing, OrderFollowsTheProcessWideSeed) {
  ConnectFixture f;
  const char* servers[] = {"p", "a", "b"};
  std::vector<std::string> expectedFirst;
  for (int connect = 0; connect < 2; ++connect) {
    SCOPED_TRACE(connect);
    ScriptedHandles h;
    for (const char* s : servers) h.conn->failHost[s] = k08001;
    const Outcome o = driverConnect(h.conn, u"DRIVER={d};HST=p;PRT=1;LB=1;ASRV=(HST=a:PRT=2,HST=b:PRT=3)");
    EXPECT_EQ(o.rc, SQL_ERROR);
    // The first connect of the process starts at the thread id, the next at it plus 9,901; each
    // attempt moves on by 9,973.
    const uint32_t start = advanced(rtCurrentThreadId() & 0x7FFFFFFFu, connect);
    std::vector<std::string> expected;
    for (uint32_t a = 0; a < 3; ++a) expected.push_back(servers[(start + a * 9973u) % 3]);
    std::vector<std::string> hosts;
    for (const std::string& attempt : h.conn->attempts) hosts.push_back(attempt.substr(0, attempt.find(':')));
    EXPECT_EQ(hosts, expected);
  }
  // Without alternate servers there is nothing to balance: the seed is left alone.
  ScriptedHandles h;
  const uint32_t before = fwAdvanceLoadBalancingSeed();
  EXPECT_EQ(driverConnect(h.conn, u"DRIVER={d};HST=p;PRT=1;LB=1").rc, SQL_SUCCESS);
  EXPECT_EQ(fwAdvanceLoadBalancingSeed(), advanced(before, 1));
}

TEST(LoadBalancing, SeedWrapsBelowItsCeiling) {
  fwResetLoadBalancingSeed();
  uint32_t seed = fwAdvanceLoadBalancingSeed();
  EXPECT_EQ(seed, rtCurrentThreadId() & 0x7FFFFFFFu);
  // Bounded: from any thread id the ceiling is reached within 101,100 steps.
  int steps = 0;
  while (seed <= 1000000000u && steps < 200000) {
    const uint32_t next = fwAdvanceLoadBalancingSeed();
    EXPECT_EQ(next, seed + 9901u);
    seed = next;
    ++steps;
  }
  ASSERT_GT(seed, 1000000000u);
  EXPECT_EQ(fwAdvanceLoadBalancingSeed(), seed % 9973u);
}

// Connects on many threads share the seed: every advance is one atomic step, so after k advances
// the seed is the rule applied k times, whatever the interleaving.
TEST(LoadBalancing, ConcurrentAdvancesAreEachApplied) {
  fwResetLoadBalancingSeed();
  const uint32_t start = fwAdvanceLoadBalancingSeed();
  constexpr int kThreads = 8, kEach = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < kEach; ++i) fwAdvanceLoadBalancingSeed();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(fwAdvanceLoadBalancingSeed(), advanced(start, kThreads * kEach + 1));
}

TEST(LoadBalancing, ConcurrentConnectsOnTheirOwnConnections) {
  ConnectFixture f;
  constexpr int kThreads = 4, kConnects = 10;
  std::atomic<int> succeeded{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kConnects; ++i) {
        ScriptedHandles h;
        h.conn->failHost["p"] = k08001;
        const Outcome o = driverConnect(h.conn, u"DRIVER={d};HST=p;PRT=1;LB=1;ASRV=(HST=a:PRT=2)");
        if (SQL_SUCCEEDED(o.rc) && h.conn->attempts.back() == "a:2/Default") succeeded.fetch_add(1);
        EXPECT_EQ(h.conn->disconnect(), SQL_SUCCESS);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(succeeded.load(), kThreads * kConnects);
}

// Every allocation of a connect that fails over fails once: the connect then fails with HY001
// first and leaves the connection unconnected, or it succeeds whole.
TEST(ConnectWithFailover, AllocationFailureLeavesTheConnectionUnconnected) {
  ConnectFixture f;
  ScriptedHandles* h = nullptr;
  Outcome o{SQL_SUCCESS, u""};
  const int allocations = hxtest::AllocationStep::throughEvery(
      [&] {
        // The thread's record exists already, as for any thread that made a call before.
        ASSERT_NE(perThreadCurrent(), nullptr);
        h = new ScriptedHandles();
        h->conn->failHost["p"] = k08001;
      },
      [&] { o = driverConnect(h->conn, u"DRIVER={d};HST=p;PRT=1;UID=me;ASRV=(HST=a:PRT=2,HST=b:PRT=3);CRC=1"); },
      [&](bool failed) {
        if (o.rc == SQL_ERROR) {
          EXPECT_TRUE(failed);
          EXPECT_EQ(stateOf(h->conn->diagnostics, 1), "HY001");
          EXPECT_FALSE(h->conn->flagsA & BaseConnection::Connected);
          EXPECT_EQ(h->conn->userId.length, 0u);
        } else {
          EXPECT_TRUE(SQL_SUCCEEDED(o.rc));
          EXPECT_TRUE(h->conn->flagsA & BaseConnection::Connected);
          const std::string whole =
              "DRIVER={d};UID=me;ASRV=(HST=a:PRT=2,HST=b:PRT=3);CRC=1;Host=p;Port=1;ServerDataSource=Default";
          const std::string output = narrowOf(o.output.c_str());
          // The substitute server's 6097 in any case.
          EXPECT_EQ(o.rc, SQL_SUCCESS_WITH_INFO);
          if (failed) {
            // A primary item that could not join the output string is left out, never half written.
            EXPECT_EQ(whole.compare(0, output.size(), output), 0) << output;
          } else {
            EXPECT_EQ(output, whole);
          }
        }
        delete h;
      });
  EXPECT_GT(allocations, 20);
}

}  // namespace

namespace {

// SQLConnect over the data source's alternate servers with recorded attributes to apply: every
// allocation fails once, and the connect either fails with HY001 first and nothing connected, or
// connects with every attribute applied.
TEST(ConnectWithFailover, AllocationFailureInSqlConnectWithRecordedAttributes) {
  ConnectFixture f;
  ScriptedHandles* h = nullptr;
  SQLRETURN rc = SQL_SUCCESS;
  const std::u16string dsn = u"dsn1";
  const int allocations = hxtest::AllocationStep::throughEvery(
      [&] {
        ASSERT_NE(perThreadCurrent(), nullptr);
        h = new ScriptedHandles();
        h->conn->failHost["primary"] = k08001;
        ASSERT_EQ(h->conn->setConnectAttr(SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(44), 0), SQL_SUCCESS);
        ASSERT_EQ(h->conn->setConnectAttr(SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
                  SQL_SUCCESS);
      },
      [&] {
        rc = h->conn->connect(const_cast<SQLWCHAR*>(reinterpret_cast<const SQLWCHAR*>(dsn.c_str())), SQL_NTS, nullptr,
                              0, nullptr, 0);
      },
      [&](bool failed) {
        EXPECT_EQ(h->conn->deferredAttrs.count, 2u);
        if (rc == SQL_ERROR) {
          EXPECT_TRUE(failed);
          EXPECT_EQ(stateOf(h->conn->diagnostics, 1), "HY001");
          EXPECT_FALSE(h->conn->flagsA & BaseConnection::Connected);
          EXPECT_EQ(h->conn->dataSourceName.length, 0u);
        } else {
          EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO);
          EXPECT_TRUE(h->conn->flagsA & BaseConnection::Connected);
          EXPECT_EQ(h->conn->attempts.back(), "alt:2/Default");
          EXPECT_EQ(h->conn->loginTimeout, 44u);
          EXPECT_EQ(h->conn->autoCommit, static_cast<SQLUINTEGER>(SQL_AUTOCOMMIT_OFF));
        }
        delete h;
      });
  EXPECT_GT(allocations, 20);
}

}  // namespace

namespace {

// A connection shared by another holder is connected already: SQLConnect succeeds at once and
// SQLDriverConnect hands the input back, cut to the room with a terminator.
TEST(ConnectWithFailover, SharedConnectionAnswersAtOnce) {
  ConnectFixture f;
  ScriptedHandles h;
  h.conn->shareCount = 1;
  const std::u16string dsn = u"dsn1";
  EXPECT_EQ(h.conn->connect(const_cast<SQLWCHAR*>(reinterpret_cast<const SQLWCHAR*>(dsn.c_str())), SQL_NTS, nullptr, 0,
                            nullptr, 0),
            SQL_SUCCESS);
  const std::u16string in = u"DRIVER={d};HST=p";
  struct Case {
    SQLSMALLINT room;
    const char* out;
    SQLSMALLINT length;
  };
  const Case cases[] = {{64, "DRIVER={d};HST=p", 16}, {5, "DRIV", 4}, {1, "", 0}};
  for (const Case& c : cases) {
    SQLWCHAR out[64];
    std::fill(std::begin(out), std::end(out), static_cast<SQLWCHAR>('#'));
    SQLSMALLINT length = -1;
    EXPECT_EQ(h.conn->driverConnect(nullptr, const_cast<SQLWCHAR*>(reinterpret_cast<const SQLWCHAR*>(in.c_str())),
                                    SQL_NTS, out, c.room, &length, SQL_DRIVER_NOPROMPT),
              SQL_SUCCESS);
    EXPECT_EQ(narrowOf(reinterpret_cast<const char16_t*>(out)), c.out);
    EXPECT_EQ(length, c.length);
    // Nothing written past the room.
    if (c.room < 64) {
      EXPECT_EQ(out[c.room], static_cast<SQLWCHAR>('#'));
    }
  }
  EXPECT_TRUE(h.conn->attempts.empty());
}

}  // namespace
