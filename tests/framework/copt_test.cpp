// Connection options over a connection string and a temporary odbc.ini read through the real
// libodbcinst: the order of sources, short and long keywords, braces, obfuscated stored values,
// and what the framework's own options do to the connection.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "fwtest.h"
#include "hxutilw/allocstep.h"
#include "hxutilw/dsnscram.h"
#include "hxutilw/odbcenv.h"
#include "hxutilw/profile.h"
#include "hxutilw/rtpairs.h"

namespace {

using fwtest::Handles;
using fwtest::textOf;
using hxtest::OdbcEnv;

// Builds the stored form with the library's own routine, so the expected text follows it if the
// form changes. Each 16-bit unit is narrowed to one char, which needs the form to be plain ASCII.
std::string storedForm(const std::u16string& plain) {
  RtStringW stored;
  EXPECT_EQ(dsnValueToStored(plain.data(), static_cast<uint32_t>(plain.size()), stored), 0);
  return std::string(stored.z(), stored.z() + stored.length);
}

// Each key serves a case: LOOKSSTORED carries the marker without a valid body and must come back
// as it is, and EMPTYVAL has no value and must fall through to the default.
std::string odbcIni() {
  return "[dsn1]\n"
         "Driver = /x/libcrvdrv22.so\n"
         "WORKAROUNDS = 7\n"
         "PASSWORD = " + storedForm(u"s3cr\u00E9t") + "\n"
         "LOGONID = dsnuser\n"
         "LOOKSSTORED = ~obfuscated~zz\n"
         "EMPTYVAL =\n";
}

// A connection string parsed the way the connect-option readers parse it (quoting off).
struct ConnString {
  explicit ConnString(const char16_t* z)
      : text(z), pairs(RtStringViewW(text.data(), static_cast<uint32_t>(text.size())), u';', nullptr, 0) {
    // Has to come before parse. With quoting off, a quote is an ordinary character, so PWD='q'
    // keeps its quotes and only braces group a value.
    pairs.setQuoteChars(0, 0, 0);
    parsed = pairs.parse();
  }
  // Must stay declared before pairs: members are built in this order, and the initializer of pairs
  // takes the address and size of this string.
  std::u16string text;
  RtValuePairsW pairs;
  int parsed = 1;
};

// The ini file is written before the installer library is loaded. env is declared before the
// handles, so it is set up first and torn down last.
struct Fixture {
  Fixture() : env("", 1252) {
    env.write("odbc.ini", odbcIni());
    EXPECT_EQ(profileLoadInstallerApi(), 0) << "libodbcinst.so.2 must be installed";
  }
  OdbcEnv env;
  Handles h;
};

struct LookupCase {
  const char16_t* connect;  // null: no list at all
  const char16_t* dsn;
  const char16_t* shortKeyword;
  const char16_t* longKeyword;
  // Null means there is no default. When nothing is found, the call then succeeds with a null
  // value and FromNowhere.
  const char16_t* defaultText;
  int unscramble;
  int rc;
  const char16_t* value;  // null: none
  uint16_t source;
};

// Each row differs in which source answers. Giving both the short and the long keyword is an error
// even though either alone would do, and a DRIVER entry shuts out the data source although dsn1 is
// set on the connection.
TEST(ConnectOption, LooksInTheStringThenTheDataSourceThenTheDefault) {
  Fixture f;
  const LookupCase cases[] = {
      {u"", u"dsn1", u"WA", u"WORKAROUNDS", u"0", 0, 0, u"7", BaseConnection::FromDataSource},
      {nullptr, u"dsn1", u"WA", u"WORKAROUNDS", u"0", 0, 0, u"7", BaseConnection::FromDataSource},
      {u"WA=5", u"dsn1", u"WA", u"WORKAROUNDS", u"0", 0, 0, u"5", BaseConnection::FromConnectionString},
      {u"workarounds=6", u"dsn1", u"WA", u"WORKAROUNDS", u"0", 0, 0, u"6", BaseConnection::FromConnectionString},
      {u"WA=5;WORKAROUNDS=6", u"dsn1", u"WA", u"WORKAROUNDS", u"0", 0, 1, nullptr, BaseConnection::FromNowhere},
      // An empty value in the string is a value: it does not fall through to the data source.
      {u"WA=", u"dsn1", u"WA", u"WORKAROUNDS", u"0", 0, 0, u"", BaseConnection::FromConnectionString},
      // A connection by driver name has no data-source section.
      {u"DRIVER={My Driver}", u"dsn1", u"WA", u"WORKAROUNDS", u"0", 0, 0, u"0", BaseConnection::FromDefault},
      {u"DRIVER={My Driver};WA={1;2}", u"dsn1", u"WA", u"WORKAROUNDS", u"0", 0, 0, u"1;2",
       BaseConnection::FromConnectionString},
      // Braces go; quotes inside stay as written.
      {u"PWD={'q\"x'}", u"dsn1", u"PWD", u"PASSWORD", nullptr, 1, 0, u"'q\"x'", BaseConnection::FromConnectionString},
      {u"PWD='q'", u"dsn1", u"PWD", u"PASSWORD", nullptr, 1, 0, u"'q'", BaseConnection::FromConnectionString},
      {u"PWD={a}}b}", u"dsn1", u"PWD", u"PASSWORD", nullptr, 1, 0, u"a}b", BaseConnection::FromConnectionString},
      // Only the long keyword names the stored key.
      {u"", u"dsn1", nullptr, u"NOTHERE", nullptr, 0, 0, nullptr, BaseConnection::FromNowhere},
      {u"", u"dsn1", nullptr, u"EMPTYVAL", u"d", 0, 0, u"d", BaseConnection::FromDefault},
      {u"", u"", u"WA", u"WORKAROUNDS", u"0", 0, 0, u"0", BaseConnection::FromDefault},
      {u"", u"nodsn", u"WA", u"WORKAROUNDS", u"0", 0, 0, u"0", BaseConnection::FromDefault},
      // Obfuscated stored values come back plain only when asked; other values as they are.
      {u"", u"dsn1", u"PWD", u"PASSWORD", nullptr, 1, 0, u"s3cr\u00E9t", BaseConnection::FromDataSource},
      {u"", u"dsn1", nullptr, u"LOOKSSTORED", nullptr, 1, 0, u"~obfuscated~zz", BaseConnection::FromDataSource},
      {u"", u"dsn1", u"UID", u"LOGONID", nullptr, 1, 0, u"dsnuser", BaseConnection::FromDataSource},
  };
  const std::string stored = storedForm(u"s3cr\u00E9t");
  // Widens the stored form unit by unit, so it can be compared with what the last lookup returns
  // without unscrambling.
  const std::u16string storedW(stored.begin(), stored.end());
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(std::string(c.connect ? "string" : "no list") + " " +
                 std::string(c.longKeyword, c.longKeyword + std::char_traits<char16_t>::length(c.longKeyword)));
    // One connection serves all rows, so the data source name is set anew for each, and the entry
    // into the API is paired with leaveApi at the end of the row.
    ASSERT_EQ(f.h.conn->setDataSourceName(c.dsn), 0);
    ASSERT_EQ(f.h.conn->enterApi(SQL_API_SQLDRIVERCONNECT), 0);
    ConnString cs(c.connect ? c.connect : u"");
    ASSERT_EQ(cs.parsed, 0);
    // Both outputs start with values no lookup gives. A call that finds nothing has to write null
    // and FromNowhere itself; leaving them untouched fails the row.
    char16_t* value = reinterpret_cast<char16_t*>(1);
    uint16_t source = 99;
    EXPECT_EQ(f.h.conn->getConnectOption(c.connect ? &cs.pairs : nullptr, c.shortKeyword, c.longKeyword, c.defaultText,
                                         &value, &source, c.unscramble),
              c.rc);
    EXPECT_EQ(source, c.source);
    if (c.value == nullptr) {
      EXPECT_EQ(value, nullptr);
    } else if (value == nullptr) {
      ADD_FAILURE() << "no value";
    } else {
      EXPECT_EQ(std::u16string(value), std::u16string(c.value));
    }
    if (c.rc != 0) {
      EXPECT_NE(textOf(f.h.conn->diagnostics, 1).find(u"Attribute specified twice"), std::u16string::npos);
    }
    // The caller owns the returned text and frees it with ramFree. In rows without a value the
    // pointer is null here.
    ramFree(value);
    f.h.conn->leaveApi(SQL_SUCCESS);
  }
  // Without unscrambling the stored form is returned as stored.
  ASSERT_EQ(f.h.conn->setDataSourceName(u"dsn1"), 0);
  ASSERT_EQ(f.h.conn->enterApi(SQL_API_SQLDRIVERCONNECT), 0);
  char16_t* value = nullptr;
  // The source is optional, so null is passed for it. With the last argument 0 the password comes
  // back in its stored form.
  EXPECT_EQ(f.h.conn->getConnectOption(nullptr, u"PWD", u"PASSWORD", nullptr, &value, nullptr, 0), 0);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(std::u16string(value), storedW);
  ramFree(value);
  f.h.conn->leaveApi(SQL_SUCCESS);
}

struct LoadCase {
  const char16_t* connect;
  int readUser;
  int rc;
  const char16_t* diagnostic;  // a text the first record holds, or null for none
  uint32_t workarounds;
  // Given in the string in units of 1024 bytes: DLDBL=2 becomes 2048. 4194304 units would be 2^32
  // bytes, which does not fit the field, hence "Number too large".
  uint32_t longDataBuffer;
  // Given in seconds and kept in milliseconds: ERT=2 becomes 2000, and the default is 30000.
  uint32_t enlistRetry;
  // A value of 0 stands for the default of 10000, not for an empty rowset.
  uint32_t maxRowset;
  // Values below 80 are raised to it, so 10 becomes 80 while 81 stays.
  uint32_t longColBuffer;
  uint32_t model;
  const char16_t* driverName;
};

TEST(ConnectOption, LoadSetsTheConnectionFromTheFrameworkOptions) {
  Fixture f;
  const uint32_t TS = BaseConnection::ThreadSafe, TPC = BaseConnection::ThreadPerConnection;
  // The failing rows also fix the order of loading, because the load stops at the first error.
  // After a bad WA the buffer and time-out are still 0; after a bad FH those are set, but the
  // column buffer is still at its initial 80; after a doubled code page that is set too, and just
  // the driver name is empty.
  const LoadCase cases[] = {
      // Defaults (and the data source's WORKAROUNDS and Driver key).
      {u"DSN=dsn1", 0, 0, nullptr, 7, 1024 * 1024, 30000, 10000, 4096, TS, u"/x/libcrvdrv22.so"},
      {u"DSN=dsn1;SCLCBL=10;MRS=0;DLDBL=2", 0, 0, nullptr, 7, 2048, 30000, 10000, 80, TS, u"/x/libcrvdrv22.so"},
      {u"DSN=dsn1;MRS=25;SCLCBL=81;ERT=2", 0, 0, nullptr, 7, 1024 * 1024, 2000, 25, 81, TS, u"/x/libcrvdrv22.so"},
      {u"DSN=dsn1;WA=", 0, 1, u"Number contains an invalid character", 0, 0, 0, 10000, 80, TS, u""},
      {u"DSN=dsn1;WA=1;WORKAROUNDS=2", 0, 1, u"Attribute specified twice", 0, 0, 0, 10000, 80, TS, u""},
      {u"DSN=dsn1;DLDBL=4194304", 0, 1, u"Number too large", 7, 0, 0, 10000, 80, TS, u""},
      // A bad retry time-out: 30 s, the load goes on, the parse error stays on the list.
      {u"DSN=dsn1;ERT=abc", 0, 0, u"Number contains an invalid character", 7, 1024 * 1024, 30000, 10000, 4096, TS,
       u"/x/libcrvdrv22.so"},
      {u"DSN=dsn1;TCA=threadperconnection", 0, 0, nullptr, 7, 1024 * 1024, 30000, 10000, 4096, TPC,
       u"/x/libcrvdrv22.so"},
      {u"DSN=dsn1;TCA=threadsforall", 0, 0, nullptr, 7, 1024 * 1024, 30000, 10000, 4096, TS, u"/x/libcrvdrv22.so"},
      // DRIVER in braces: no data source value, the name between the braces.
      {u"DRIVER={My Driver};DSN=dsn1", 0, 0, nullptr, 0, 1024 * 1024, 30000, 10000, 4096, TS, u"My Driver"},
      {u"DRIVER=plain", 0, 0, nullptr, 0, 1024 * 1024, 30000, 10000, 4096, TS, u""},
      {u"DRIVER={}", 0, 0, nullptr, 0, 1024 * 1024, 30000, 10000, 4096, TS, u""},
      {u"DRIVER={x};WA=3", 0, 0, nullptr, 3, 1024 * 1024, 30000, 10000, 4096, TS, u"x"},
      // Of DSN and DRIVER the first one given counts, as the Driver Manager has it.
      {u"DSN=dsn1;DRIVER={My Driver}", 0, 0, nullptr, 7, 1024 * 1024, 30000, 10000, 4096, TS, u"/x/libcrvdrv22.so"},
      {u"DSN=dsn1;ACP=1252;APPCODEPAGE=1250", 0, 1, u"Attribute specified twice", 7, 1024 * 1024, 30000, 10000, 4096,
       TS, u""},
      {u"DSN=dsn1;FH=70000", 0, 1, u"Number too large", 7, 1024 * 1024, 30000, 10000, 80, TS, u""},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(std::string(c.connect, c.connect + std::char_traits<char16_t>::length(c.connect)));
    // New handles for each row, because the rows that fail compare fields with the values a fresh
    // connection has.
    Handles h;
    // Set even for the DRIVER rows. Their workarounds of 0 instead of 7 show that the string, not
    // this name, decides whether the data source is read.
    ASSERT_EQ(h.conn->setDataSourceName(u"dsn1"), 0);
    ASSERT_EQ(h.conn->enterApi(SQL_API_SQLDRIVERCONNECT), 0);
    ConnString cs(c.connect);
    ASSERT_EQ(cs.parsed, 0);
    EXPECT_EQ(h.conn->loadConnectOptions(c.connect, SQL_NTS, &cs.pairs, c.readUser), c.rc);
    const std::u16string first = textOf(h.conn->diagnostics, 1);
    if (c.diagnostic == nullptr) {
      EXPECT_EQ(h.conn->diagnostics.diagCount(), 0) << std::string(first.begin(), first.end());
    } else {
      // The result code and the record are checked apart, since a bad ERT leaves a record behind
      // while the load succeeds.
      EXPECT_NE(first.find(c.diagnostic), std::u16string::npos) << std::string(first.begin(), first.end());
    }
    EXPECT_EQ(h.conn->workarounds, c.workarounds);
    EXPECT_EQ(h.conn->defaultLongDataBuffer, c.longDataBuffer);
    EXPECT_EQ(h.conn->enlistRetryTimeout, c.enlistRetry);
    EXPECT_EQ(h.conn->maxRowsetSize, c.maxRowset);
    EXPECT_EQ(h.conn->staticCursorLongColBuffer, c.longColBuffer);
    EXPECT_EQ(h.conn->threadModel.load(), c.model);
    EXPECT_EQ(std::u16string(h.conn->driverName.z()), std::u16string(c.driverName));
    if (c.rc == 0) {
      EXPECT_NE(h.conn->flagsA & BaseConnection::ModifySql, 0u);
      EXPECT_NE(h.conn->flagsA & BaseConnection::ApplicationUsingThreads, 0u);
      EXPECT_EQ(h.conn->usePositiveScale, 1u);
    }
    h.conn->leaveApi(SQL_SUCCESS);
  }
}

TEST(ConnectOption, LoadTakesUserAndPlainPasswordOnlyWhenAsked) {
  Fixture f;
  struct Case {
    const char16_t* connect;
    int readUser;
    const char16_t* user;
    const char16_t* password;
    // The flags say which of the two came from the data source. A value from the string leaves its
    // flag clear, so with PWD=p the user's flag alone is set.
    uint32_t fromDsn;
  };
  const Case cases[] = {
      {u"DSN=dsn1", 0, u"", u"", 0},
      {u"DSN=dsn1", 1, u"dsnuser", u"s3cr\u00E9t", BaseConnection::UserFromDsn | BaseConnection::PasswordFromDsn},
      {u"DSN=dsn1;UID=me;PWD={x;y}", 1, u"me", u"x;y", 0},
      {u"DSN=dsn1;PWD=p", 1, u"dsnuser", u"p", BaseConnection::UserFromDsn},
  };
  for (const Case& c : cases) {
    Handles h;
    ASSERT_EQ(h.conn->setDataSourceName(u"dsn1"), 0);
    ASSERT_EQ(h.conn->enterApi(SQL_API_SQLDRIVERCONNECT), 0);
    ConnString cs(c.connect);
    EXPECT_EQ(h.conn->loadConnectOptions(c.connect, SQL_NTS, &cs.pairs, c.readUser), 0);
    EXPECT_EQ(std::u16string(h.conn->userId.z()), std::u16string(c.user));
    EXPECT_EQ(std::u16string(h.conn->password.z()), std::u16string(c.password));
    EXPECT_EQ(h.conn->flagsA & (BaseConnection::UserFromDsn | BaseConnection::PasswordFromDsn), c.fromDsn);
    h.conn->leaveApi(SQL_SUCCESS);
  }
}

// Locking is switched off by AUT=0 together with the thread model: the per-connection model frees
// the connection's lock, and the per-driver model sets a flag on the connection, since the driver
// lock is shared with others.
TEST(ConnectOption, ApplicationNotUsingThreadsSwitchesOffOnlyThisConnectionsLock) {
  Fixture f;
  {
    Handles h;
    ASSERT_EQ(h.conn->enterApi(SQL_API_SQLDRIVERCONNECT), 0);
    ConnString cs(u"DRIVER={d};TCA=THREADPERCONNECTION;AUT=0");
    EXPECT_EQ(h.conn->loadConnectOptions(cs.text.c_str(), SQL_NTS, &cs.pairs, 0), 0);
    EXPECT_EQ(h.conn->flagsA & BaseConnection::ApplicationUsingThreads, 0u);
    EXPECT_TRUE(h.conn->connectionLock.lockingOff());
    // The lock was taken by enterApi before the option switched locking off. leaveApi must still
    // release it, or the mutex would stay taken for good.
    EXPECT_EQ(h.conn->leaveApi(SQL_SUCCESS), SQL_SUCCESS);
    // Released exactly once: the mutex is free for another thread now.
    bool free = false;
    // The probe runs on another thread, because an attempt by the thread that may own the mutex
    // would not tell whether it is held. A successful try_lock is undone at once so that the probe
    // leaves no trace.
    std::thread([&] {
      free = h.conn->connectionLock.section.try_lock();
      if (free) h.conn->connectionLock.section.unlock();
    }).join();
    EXPECT_TRUE(free);
    // Later calls take no lock: two nested entries from two threads do not wait for each other.
    ASSERT_EQ(h.conn->enterApi(SQL_API_SQLGETINFO), 0);
    // Starts as true, so the test passes only if the probe really got the mutex while this thread
    // is inside a call.
    bool held = true;
    std::thread([&] {
      held = !h.conn->connectionLock.section.try_lock();
      if (!held) h.conn->connectionLock.section.unlock();
    }).join();
    EXPECT_FALSE(held);
    h.conn->leaveApi(SQL_SUCCESS);
  }
  {
    Handles h;
    // A second connection, there to show that the first one's choice does not reach it.
    Handles other;
    ASSERT_EQ(h.conn->enterApi(SQL_API_SQLDRIVERCONNECT), 0);
    ConnString cs(u"DRIVER={d};TCA=THREADPERDRIVER;AUT=0");
    EXPECT_EQ(h.conn->loadConnectOptions(cs.text.c_str(), SQL_NTS, &cs.pairs, 0), 0);
    EXPECT_TRUE(h.conn->driverLockOff.load());
    EXPECT_EQ(h.conn->leaveApi(SQL_SUCCESS), SQL_SUCCESS);
    RtCritSec* shared = fwDriverLock(h.env->driverId);
    ASSERT_NE(shared, nullptr);
    // The shared lock keeps locking for the other connections; the first one skips it through its
    // own driverLockOff.
    EXPECT_FALSE(shared->lockingOff());
    EXPECT_FALSE(other.conn->driverLockOff.load());
    EXPECT_FALSE(h.conn->connectionLock.lockingOff());
  }
  {
    // With threads in use nothing is switched off.
    Handles h;
    ASSERT_EQ(h.conn->enterApi(SQL_API_SQLDRIVERCONNECT), 0);
    // The same thread model as in the first block with AUT=1, so the lock that stays on is due to
    // AUT alone.
    ConnString cs(u"DRIVER={d};TCA=THREADPERCONNECTION;AUT=1");
    EXPECT_EQ(h.conn->loadConnectOptions(cs.text.c_str(), SQL_NTS, &cs.pairs, 0), 0);
    EXPECT_FALSE(h.conn->connectionLock.lockingOff());
    h.conn->leaveApi(SQL_SUCCESS);
  }
}

}  // namespace

namespace {

TEST(ConnectOption, EveryAllocationFailureOfTheLoadIsReported) {
  Fixture f;
  // Plain pointers, because the first step creates both objects anew for each run and the last one
  // deletes them. Nothing carries over from a run that failed halfway.
  Handles* h = nullptr;
  ConnString* cs = nullptr;
  int rc = 0;
  const char16_t* text = u"DSN=dsn1;UID=me;DLDBL=2;TCA=threadperconnection;DRVR={n}";
  const int allocations = hxtest::AllocationStep::throughEvery(
      [&] {
        h = new Handles();
        EXPECT_EQ(h->conn->setDataSourceName(u"dsn1"), 0);
        EXPECT_EQ(h->conn->enterApi(SQL_API_SQLDRIVERCONNECT), 0);
        cs = new ConnString(text);
        EXPECT_EQ(cs->parsed, 0);
      },
      [&] { rc = h->conn->loadConnectOptions(text, SQL_NTS, &cs->pairs, 1); },
      [&](bool failed) {
        // A failed allocation anywhere in the load must end in rc 1 and be marked in the
        // diagnostics. An option that fell back to its default instead would be caught here.
        EXPECT_EQ(rc, failed ? 1 : 0);
        EXPECT_EQ(h->conn->diagnostics.allocationFailed(), failed);
        if (!failed) {
          EXPECT_EQ(std::u16string(h->conn->userId.z()), u"me");
          EXPECT_EQ(std::u16string(h->conn->password.z()), u"s3cr\u00E9t");
          EXPECT_EQ(h->conn->defaultLongDataBuffer, 2048u);
          EXPECT_EQ(h->conn->threadModel.load(), BaseConnection::ThreadPerConnection);
        }
        h->conn->leaveApi(SQL_SUCCESS);
        delete cs;
        delete h;
      });
  // Guards the test itself: the load makes more than ten allocations, so many different points of
  // failure were tried.
  EXPECT_GT(allocations, 10);
}

}  // namespace

namespace {

// Connection strings and stored values an application or an edited odbc.ini may hand us: each
// either loads or fails with a posted error, and nothing is read or written out of bounds.
TEST(ConnectOption, HostileStringsAndStoredValuesLoadOrFailCleanly) {
  Fixture f;
  const std::string longValue(5000, '9');
  // Replaces the whole file, so the usual sections are written again in front of the new one and
  // dsn1 stays usable.
  f.env.write("odbc.ini", odbcIni() +
                              "[hostile]\n"
                              "WORKAROUNDS = " + longValue + "\n"
                              "PASSWORD = " + storedForm(std::u16string(600, u'p')) + "\n"
                              "DEFAULTLONGDATABUFFLEN = -1\n"
                              "Driver = " + std::string(400, 'd') + "\n");
  struct Case {
    const char16_t* dsn;
    const char16_t* connect;
    int rc;
  };
  // The pairs mark the limits: UPS=65535 loads and 65536 does not. In WA={1}} the two closing
  // braces stand for one brace in the value, so the group is left open. The stored -1 does no harm
  // once DLDBL is in the string, because the data source is then not asked.
  const Case cases[] = {
      {u"hostile", u"DSN=hostile", 1},  // WORKAROUNDS: too large
      {u"hostile", u"DSN=hostile;WA=1;DLDBL=1", 0},  // the string's values win
      {u"dsn1", u"DSN=dsn1;WA={", 1},
      {u"dsn1", u"DSN=dsn1;WA={1}}", 1},
      {u"dsn1", u"DSN=dsn1;WA=99999999999999999999", 1},
      {u"dsn1", u"DSN=dsn1;WA=-1", 1},
      {u"dsn1", u"DSN=dsn1;MRS=4294967295;SCLCBL=0;UPS=65535", 0},
      {u"dsn1", u"DSN=dsn1;UPS=65536", 1},
      {u"dsn1", u"DSN=dsn1;TCA={THREADPERDRIVER}", 0},
      {u"dsn1", u"DSN=dsn1;EFM=;GDAL=;CSAC=;EPL=", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.connect, c.connect + std::char_traits<char16_t>::length(c.connect)));
    Handles h;
    ASSERT_EQ(h.conn->setDataSourceName(c.dsn), 0);
    ASSERT_EQ(h.conn->enterApi(SQL_API_SQLDRIVERCONNECT), 0);
    ConnString cs(c.connect);
    // A string that cannot be parsed counts as a failure and is not loaded. It was parsed after
    // enterApi, and the check below wants a record on the connection for it too.
    const int rc = cs.parsed == 0 ? h.conn->loadConnectOptions(c.connect, SQL_NTS, &cs.pairs, 1) : 1;
    EXPECT_EQ(rc, c.rc);
    if (rc != 0) {
      EXPECT_GT(h.conn->diagnostics.diagCount(), 0);
    }
    h.conn->leaveApi(SQL_SUCCESS);
  }
  // A stored form cut by the reader is no stored form any more: it comes back as read, never
  // unscrambled into garbage.
  Handles h;
  ASSERT_EQ(h.conn->setDataSourceName(u"hostile"), 0);
  ASSERT_EQ(h.conn->enterApi(SQL_API_SQLDRIVERCONNECT), 0);
  char16_t* value = nullptr;
  ASSERT_EQ(h.conn->getConnectOption(nullptr, u"PWD", u"PASSWORD", nullptr, &value, nullptr, 1), 0);
  ASSERT_NE(value, nullptr);
  const std::u16string read(value);
  // The bound is 12 + 2400 + 1 = 2413, and a shorter text shows that the reader cut the value. The
  // marker at its start is 12 characters long and must still be there, although unscrambling was
  // asked for.
  EXPECT_LT(read.size(), 12u + 4 * 600 + 1);
  EXPECT_EQ(read.substr(0, 12), u"~obfuscated~");
  ramFree(value);
  h.conn->leaveApi(SQL_SUCCESS);
}

// Reading the options decides the result; a failed open is left to the diagnostics it posted.
class OptionsConnection : public fwtest::TestConnection {
 public:
  using TestConnection::TestConnection;
  // Passes no connection text, so the options are taken from the list alone, and asks for the user
  // and password as well.
  int readDriverOptionsW(RtValuePairsW* list) override { return loadConnectOptions(nullptr, SQL_NTS, list, 1); }
  // Counts its calls and, when told to fail, posts a record first, because the return value of a
  // failed open is not passed on by readOptionsAndOpenW.
  int openConnection() override {
    ++opens;
    if (failOpen) raiseState(RT_STATE_HY000);
    return failOpen;
  }
  int opens = 0;
  int failOpen = 0;
};

TEST(ConnectOption, ReadOptionsAndOpenReportsOnlyTheReadingResult) {
  Fixture f;
  struct Case {
    const char16_t* connect;
    int failOpen;
    int rc;
    int opens;
  };
  // The second row is the point of the test: the open fails, yet the result stays 0 and only the
  // record tells. In the third row reading fails, so the connection is not opened at all.
  const Case cases[] = {
      {u"DRIVER={d}", 0, 0, 1},
      {u"DRIVER={d}", 1, 0, 1},
      {u"DRIVER={d};WA=x", 0, 1, 0},
  };
  for (const Case& c : cases) {
    BaseEnv* env = nullptr;
    ASSERT_EQ(BaseEnv::allocate(&env), SQL_SUCCESS);
    auto* conn = new OptionsConnection(env);
    conn->failOpen = c.failOpen;
    ASSERT_EQ(conn->enterApi(SQL_API_SQLDRIVERCONNECT), 0);
    ConnString cs(c.connect);
    EXPECT_EQ(conn->readOptionsAndOpenW(&cs.pairs), c.rc);
    EXPECT_EQ(conn->opens, c.opens);
    EXPECT_EQ(conn->diagnostics.diagCount() > 0, c.failOpen != 0 || c.rc != 0);
    conn->leaveApi(SQL_SUCCESS);
    // The connection goes before the environment it was built on.
    delete conn;
    delete env;
  }
}

}  // namespace

namespace {

TEST(ConnectOption, LoadResolvesTheApplicationCodePage) {
  Fixture f;
  struct Case {
    const char16_t* connect;
    int32_t length;
    int32_t page;
  };
  // IACP is taken as it stands and wins over ACP, whose Windows number comes out 1000 higher: 1250
  // gives 2250. The last row's count of 10 covers exactly "DRIVER={d}". Its parsed list still
  // holds IACP, so the result shows that the code page is looked up in the counted text.
  const Case cases[] = {
      {u"DRIVER={d};IACP=106", SQL_NTS, 106},
      {u"DRIVER={d};ACP=1250", SQL_NTS, 2250},
      {u"DRIVER={d};IACP=4;ACP=1250", SQL_NTS, 4},
      {u"DRIVER={d}", SQL_NTS, 2252},  // the ANSI code page of the fixture
      {u"DRIVER={d};IACP=106", 10, 2252},  // the counted text ends before IACP
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.connect, c.connect + std::char_traits<char16_t>::length(c.connect)));
    Handles h;
    ASSERT_EQ(h.conn->enterApi(SQL_API_SQLDRIVERCONNECT), 0);
    ConnString cs(c.connect);
    EXPECT_EQ(h.conn->loadConnectOptions(c.connect, c.length, &cs.pairs, 0), 0);
    EXPECT_EQ(h.conn->applicationCodePage, c.page);
    h.conn->leaveApi(SQL_SUCCESS);
  }
}

}  // namespace
