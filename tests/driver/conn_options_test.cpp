// The driver's own connection options: read only with a session open, from the connection
// string by short or long keyword, the server's attribute list, or the default; booleans by
// their first character, numbers falling back to their default with a warning.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "driver/drvconn.h"
#include "framework/baseenv.h"
#include "hxutilw/allocstep.h"
#include "hxutilw/rtpairs.h"
#include "ram/ramalloc.h"

namespace {

// A connection string parsed the way the connect-option readers parse it.  It names a DRIVER, so
// no data source section of odbc.ini takes part.
struct ConnString {
  // Passing the options through here keeps the DRIVER keyword in front, so read(u"FCT=1") parses
  // the text "DRIVER={crvdrv22};FCT=1".
  explicit ConnString(const std::u16string& options)
      : text(u"DRIVER={crvdrv22};" + options),
        pairs(RtStringViewW(text.data(), static_cast<uint32_t>(text.size())), u';', nullptr, 0) {
    // The quote characters have to be settled before the parse that uses them; the attribute list
    // test further down keeps the same order.
    pairs.setQuoteChars(0, 0, 0);
    parsed = pairs.parse();
  }
  // Declared before pairs, because members are built in declaration order and pairs takes this
  // string's pointer and length in its constructor.
  std::u16string text;
  RtValuePairsW pairs;
  // Starts nonzero, so it reads as a failure until parse() has returned its own result; callers
  // expect 0.
  int parsed = 1;
};

struct Conn {
  // Checks here use EXPECT, since a fatal gtest assertion returns from its function and does not
  // compile in a constructor.
  Conn() : env(22) {
    EXPECT_EQ(env.init(), 0);
    c = new CorvantisConnection(&env);
    c->sessionHandle = 7;  // only gates the reading
    // The call stays entered for the whole life of the object, so that reads and their diagnostics
    // happen inside one API call. The destructor leaves it.
    EXPECT_EQ(c->enterApi(SQL_API_SQLDRIVERCONNECT), 0);
  }
  // Runs before the members are destroyed, so the connection is given back while env still exists.
  ~Conn() {
    c->leaveApi(SQL_SUCCESS);
    BaseConnection::freeHandle(c);
  }
  // Each call parses a new string that lives until the read has returned. The result is the
  // driver's own code: 0 when the read went through, 1 when it failed.
  int read(const std::u16string& options) {
    ConnString cs(options);
    EXPECT_EQ(cs.parsed, 0);
    return c->readDriverOptionsW(&cs.pairs);
  }
  std::u16string firstMessage() {
    BaseError* record = c->diagnostics.recordAt(1);
    return record != nullptr ? std::u16string(record->text()) : std::u16string(u"<none>");
  }
  BaseEnv env;
  CorvantisConnection* c = nullptr;
};

std::u16string textOf(const RtStringW& s) { return std::u16string(s.z(), s.length); }

}  // namespace

TEST(DriverOptions, NothingIsReadWithoutASession) {
  Conn k;
  k.c->sessionHandle = 0;
  // 5 is neither the default 0 nor the 1 in the string, so finding it again shows that the field
  // was not written at all.
  k.c->fixCharTrim = 5;
  EXPECT_EQ(k.read(u"FCT=1;SSCLCBL=abc"), 0);
  EXPECT_EQ(k.c->fixCharTrim, 5u);
  // "abc" for SSCLCBL gives a warning when a session is open, so an empty list means the number
  // was not even looked at.
  EXPECT_EQ(k.c->diagnostics.diagCount(), 0);
  EXPECT_EQ(k.c->characterConverter, nullptr);
}

TEST(DriverOptions, DefaultsWhenNothingIsGiven) {
  Conn k;
  // Fields start away from their defaults, so the checks below prove that the read stores a
  // default and does not merely leave the field alone.
  k.c->fixCharTrim = k.c->enableDescribeParam = k.c->fetchNextOnly = 9;
  k.c->getOutputParams = 0;
  k.c->blockFetchForUpdate = 0;
  k.c->limitCursorColumnsize = 3;
  ASSERT_EQ(k.c->databaseName.assignZ(u"old"), 0);
  EXPECT_EQ(k.read(u""), 0);
  EXPECT_EQ(k.c->diagnostics.diagCount(), 0);
  EXPECT_NE(k.c->characterConverter, nullptr);
  EXPECT_EQ(k.c->fixCharTrim, 0u);
  EXPECT_EQ(k.c->enableDescribeParam, 0u);
  EXPECT_EQ(k.c->fetchNextOnly, 0u);
  EXPECT_EQ(k.c->blockFetchForUpdate, 1u);
  EXPECT_EQ(k.c->getOutputParams, 7u);
  EXPECT_EQ(k.c->staticCursorLongColBufferBytes, 4096u);
  EXPECT_EQ(k.c->transliterationWorkaroundServer, 0);
  EXPECT_EQ(k.c->limitParameterBindSize, 0);
  EXPECT_EQ(k.c->limitCursorColumnsize, 0);
  EXPECT_EQ(k.c->waBadParamDescribe54, 0u);
  EXPECT_EQ(k.c->msAccessWorkaroundCreateParams, 0u);
  EXPECT_EQ(k.c->databaseName.length, 0u);
}

TEST(DriverOptions, ValuesByShortAndLongKeyword) {
  struct Case {
    const char16_t* options;
    // A member pointer lets one loop check a different field for each case.
    uint32_t CorvantisConnection::*field;
    uint32_t expected;
  };
  // "1x" is true and "01" false because the first character decides, and "yes" is false because it
  // is not 1. SSCLCBL counts units of 1024 bytes: 8 becomes 8192, and an explicit 0 stays 0 rather
  // than turning into the default 4096.
  const Case cases[] = {
      {u"EDP=1x", &CorvantisConnection::enableDescribeParam, 1},
      {u"EDP=01", &CorvantisConnection::enableDescribeParam, 0},
      {u"EnableDescribeParam=1", &CorvantisConnection::enableDescribeParam, 1},
      {u"EDP=yes", &CorvantisConnection::enableDescribeParam, 0},
      {u"FCT=1", &CorvantisConnection::fixCharTrim, 1},
      {u"FNO=1", &CorvantisConnection::fetchNextOnly, 1},
      {u"BFFU=0", &CorvantisConnection::blockFetchForUpdate, 0},
      {u"WABadParamDescribe54=1", &CorvantisConnection::waBadParamDescribe54, 1},
      {u"MAWCP=1", &CorvantisConnection::msAccessWorkaroundCreateParams, 1},
      {u"SSCLCBL=8", &CorvantisConnection::staticCursorLongColBufferBytes, 8192},
      {u"CrvStaticCursorLongColBuffLen=0", &CorvantisConnection::staticCursorLongColBufferBytes, 0},
      {u"GOP=3", &CorvantisConnection::getOutputParams, 3},
  };
  for (const Case& t : cases) {
    // A new connection for each case, so that no value or diagnostic of an earlier case can
    // satisfy the checks.
    Conn k;
    EXPECT_EQ(k.read(t.options), 0);
    EXPECT_EQ(k.c->*t.field, t.expected) << std::string(t.options, t.options + std::u16string(t.options).size());
    EXPECT_EQ(k.c->diagnostics.diagCount(), 0);
  }
}

TEST(DriverOptions, UnparsableNumbersTakeTheirDefaultWithAWarning) {
  {
    Conn k;
    EXPECT_EQ(k.read(u"SSCLCBL=abc"), 0);
    EXPECT_EQ(k.c->staticCursorLongColBufferBytes, 4096u);
    ASSERT_EQ(k.c->diagnostics.diagCount(), 1);
    EXPECT_EQ(k.firstMessage(), u"Number contains an invalid character: abc");
    EXPECT_TRUE(k.c->diagnostics.recordAt(1)->isWarning());
    // The connect goes on, and says so.
    EXPECT_EQ(k.c->leaveApi(SQL_SUCCESS), SQL_SUCCESS_WITH_INFO);
    // Enters again because the check above has already left the call, and the destructor will
    // leave once more.
    ASSERT_EQ(k.c->enterApi(SQL_API_SQLDRIVERCONNECT), 0);
  }
  {
    Conn k;
    // 12 and -3 are taken as they are, zz falls back to 0 and the eleven-digit number to 7, which
    // makes two warnings.
    EXPECT_EQ(k.read(u"LPBS=12;LCCS=zz;GOP=99999999999;TWAS=-3"), 0);
    EXPECT_EQ(k.c->limitParameterBindSize, 12);
    EXPECT_EQ(k.c->limitCursorColumnsize, 0);
    EXPECT_EQ(k.c->getOutputParams, 7u);
    EXPECT_EQ(k.c->transliterationWorkaroundServer, -3);
    ASSERT_EQ(k.c->diagnostics.diagCount(), 2);
    // GOP's warning comes first although LCCS stands earlier in the string, so the order of the
    // records does not follow the order of the text.
    EXPECT_EQ(k.firstMessage(), u"Number too large: 99999999999");
  }
}

TEST(DriverOptions, Texts) {
  Conn k;
  EXPECT_EQ(k.read(u"DB=sales;DBUID=clerk;DBPWD=db-s3cret"), 0);
  EXPECT_EQ(textOf(k.c->databaseName), u"sales");
  EXPECT_EQ(textOf(k.c->dbLogonId), u"clerk");
  EXPECT_EQ(textOf(k.c->dbPassword), u"db-s3cret");
  // A second read starts over: DBUID is absent this time, so the logon id of the first read is
  // emptied, not kept.
  EXPECT_EQ(k.read(u"DatabaseName=other"), 0);
  EXPECT_EQ(textOf(k.c->databaseName), u"other");
  EXPECT_EQ(k.c->dbLogonId.length, 0u);
}

TEST(DriverOptions, BothKeywordsOfOneOptionFailTheRead) {
  Conn k;
  // The two values agree, yet the read still fails; giving both keywords is the error, not a
  // conflict between their values.
  EXPECT_EQ(k.read(u"FCT=1;FixCharTrim=1"), 1);
  EXPECT_GT(k.c->diagnostics.diagCount(), 0);
}

TEST(DriverOptions, PendingValuesFromAuthenticationReplaceUserAndPassword) {
  Conn k;
  ASSERT_EQ(k.c->userId.assignZ(u"old"), 0);
  ASSERT_EQ(k.c->password.assignZ(u"oldpw"), 0);
  // Allocated copies, because the read takes the pending values over and leaves both pointers
  // null.
  k.c->pendingLogonId = ramStrDupW(u"renamed");
  k.c->pendingPassword = ramStrDupW(u"changed");
  EXPECT_EQ(k.read(u""), 0);
  EXPECT_EQ(textOf(k.c->userId), u"renamed");
  EXPECT_EQ(textOf(k.c->password), u"changed");
  EXPECT_EQ(k.c->pendingLogonId, nullptr);
  EXPECT_EQ(k.c->pendingPassword, nullptr);
  // Without pending values both stay.
  EXPECT_EQ(k.read(u""), 0);
  EXPECT_EQ(textOf(k.c->userId), u"renamed");
}

TEST(DriverOptions, TheServersAttributeListComesAfterTheConnectionString) {
  Conn k;
  ASSERT_EQ(k.c->driverAttributesText.assignZ(u"FCT=1;GOP=2;"), 0);
  // Built over the text stored in the connection just above, so that text must be set first and
  // stay unchanged while the list is in use.
  k.c->driverAttributes =
      new RtValuePairsW(RtStringViewW(k.c->driverAttributesText.z(), k.c->driverAttributesText.length), u';',
                        nullptr, 1);
  k.c->driverAttributes->setQuoteChars(0, 0, 0);
  ASSERT_EQ(k.c->driverAttributes->parse(), 0);
  void* list = nullptr;
  EXPECT_EQ(k.c->getDriverAttributesW(&list), 0);
  EXPECT_EQ(list, k.c->driverAttributes);
  // GOP is in both places and the connection string's 5 beats the list's 2. FCT is in the list
  // alone, so its 1 replaces the default 0.
  EXPECT_EQ(k.read(u"GOP=5"), 0);
  EXPECT_EQ(k.c->fixCharTrim, 1u);
  EXPECT_EQ(k.c->getOutputParams, 5u);
}

TEST(DriverOptions, AllocationFailureAtEveryStep) {
  Conn k;
  int rc = 0;
  // Kept outside the lambdas because one of them builds the string and another reads from it.
  std::unique_ptr<ConnString> cs;
  const int steps = hxtest::AllocationStep::throughEvery(
      [&] {
        cs = std::make_unique<ConnString>(u"DB=sales;EDP=1;SSCLCBL=abc;DBUID=clerk");
        ASSERT_EQ(cs->parsed, 0);
        k.c->diagnostics.clear();
        k.c->databaseName.clear();
        k.c->userId.clear();
        // Removed so that the read has to create the converter again, which brings its allocations
        // into the walk.
        delete k.c->characterConverter;
        k.c->characterConverter = nullptr;
        ramFree(k.c->pendingLogonId);
        k.c->pendingLogonId = ramStrDupW(u"renamed");
      },
      [&] { rc = k.c->readDriverOptionsW(&cs->pairs); },
      [&](bool failed) {
        if (failed) {
          // A failure may show in the return code or just in the diagnostics, for instance when
          // the warning about "abc" is what could not be stored.
          EXPECT_TRUE(rc == 1 || k.c->diagnostics.allocationFailed());
        } else {
          EXPECT_EQ(rc, 0);
          EXPECT_EQ(textOf(k.c->databaseName), u"sales");
          EXPECT_EQ(k.c->pendingLogonId, nullptr);
        }
        // Never a text null with a length, never a pending value both taken and kept.
        EXPECT_TRUE(k.c->databaseName.length == 0 || k.c->databaseName.text != nullptr);
        EXPECT_TRUE(k.c->dbLogonId.length == 0 || k.c->dbLogonId.text != nullptr);
        EXPECT_TRUE(k.c->userId.length == 0 || k.c->userId.text != nullptr);
        // userId was cleared before the read, so "renamed" could come from nowhere but this
        // pending value.
        if (k.c->pendingLogonId != nullptr) {
          EXPECT_NE(textOf(k.c->userId), u"renamed");
        }
      });
  // Guards against a walk that met no allocation and so tested nothing.
  EXPECT_GT(steps, 0);
}

TEST(DriverOptions, AConnectAttemptAfterAResetKeepsTheClientTextUtf8) {
  Conn k;
  ASSERT_EQ(k.c->resetConnection(), 0);
  ASSERT_EQ(k.c->unicodeMode, 1u);
  // With no session the options are skipped, yet the mode still moves from 1 to 3, so that step
  // does not depend on the session.
  k.c->sessionHandle = 0;
  EXPECT_EQ(k.read(u""), 0);
  EXPECT_EQ(k.c->unicodeMode, 3u);
  EXPECT_EQ(k.c->clientCodePage(), 106);
  // A mode the application chose stays.
  k.c->unicodeMode = 2;
  EXPECT_EQ(k.read(u""), 0);
  EXPECT_EQ(k.c->unicodeMode, 2u);
}
