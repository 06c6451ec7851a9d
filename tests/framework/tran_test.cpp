// Local transactions, the cursor behaviour of commit and rollback, and the translation library.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "framework/baseconn.h"
#include "fwtest.h"

namespace {

using fwtest::DriverAnswer;
using fwtest::Handles;
using fwtest::TestStatement;
using fwtest::stateOf;
using fwtest::textOf;

// Drives a test connection through its transaction, locking and translation paths and checks what
// reaches the driver. The connection and its statements record each driver call in a calls list,
// so an expected sequence is compared as a vector of names. Where a test starts a transaction
// through ensureTransactionStarted it does so between enterApi and leaveApi, while endTran is
// called outside that pair. Flags, enlistment state and failures are set directly on the
// connection to reach a state without a real driver. The translation tests load small shared
// libraries and read the outcome from the data buffer and the diagnostics.
TEST(TransactionTest, AutoCommitNeedsNoDriver) {
  Handles h;
  EXPECT_EQ(h.conn->endTran(SQL_COMMIT), SQL_SUCCESS);
  ASSERT_EQ(h.conn->enterApi(1001), 0);
  EXPECT_EQ(h.conn->ensureTransactionStarted(), 0);
  h.conn->leaveApi(SQL_SUCCESS);
  EXPECT_TRUE(h.conn->calls.empty());
  // 7 is neither SQL_COMMIT (0) nor SQL_ROLLBACK (1), so it is refused even in auto-commit mode,
  // where a valid completion has nothing to do.
  EXPECT_EQ(h.conn->endTran(7), SQL_ERROR);
  EXPECT_EQ(stateOf(h.conn->diagnostics, 1), "HY012");
}

// The calls list is cumulative: the second ensureTransactionStarted is proved idle by the list
// still holding a single beginTransaction, and the later comparison covers everything since the
// start of the test.
TEST(TransactionTest, ManualCommitBeginsOnceAndEnds) {
  Handles h;
  h.conn->autoCommit = SQL_AUTOCOMMIT_OFF;
  ASSERT_EQ(h.conn->enterApi(1001), 0);
  EXPECT_EQ(h.conn->ensureTransactionStarted(), 0);
  EXPECT_EQ(h.conn->ensureTransactionStarted(), 0);
  h.conn->leaveApi(SQL_SUCCESS);
  EXPECT_EQ(h.conn->calls, std::vector<std::string>{"beginTransaction"});
  EXPECT_TRUE(h.conn->flagsA & BaseConnection::LocalTransactionOpen);
  // A failing commit keeps the transaction open.
  h.conn->failCommit = 1;
  EXPECT_EQ(h.conn->endTran(SQL_COMMIT), SQL_ERROR);
  EXPECT_TRUE(h.conn->flagsA & BaseConnection::LocalTransactionOpen);
  h.conn->failCommit = 0;
  // Works only because the failed commit left LocalTransactionOpen set; had the flag been dropped,
  // the rollback would not reach the driver and the transaction could not be ended.
  EXPECT_EQ(h.conn->endTran(SQL_ROLLBACK), SQL_SUCCESS);
  EXPECT_FALSE(h.conn->flagsA & BaseConnection::LocalTransactionOpen);
  EXPECT_EQ(h.conn->calls, (std::vector<std::string>{"beginTransaction", "commit", "rollback"}));
  // Enlisted connections never begin a local transaction.
  h.conn->calls.clear();
  // Auto-commit is still off here and no transaction is open, so the enlistment state alone keeps
  // beginTransaction from being called.
  h.conn->enlistmentState = 2;
  ASSERT_EQ(h.conn->enterApi(1001), 0);
  EXPECT_EQ(h.conn->ensureTransactionStarted(), 0);
  h.conn->leaveApi(SQL_SUCCESS);
  EXPECT_TRUE(h.conn->calls.empty());
}

// One row sets the cursor behaviour the driver reports and the completion to run, then gives the
// call and state expected of an executed statement. An empty call means the statement must not be
// touched.
struct BehaviourCase {
  uint32_t behaviour;
  uint32_t workarounds;
  SQLSMALLINT completion;
  const char* call;         // what an executed statement sees
  uint32_t stateAfter;
};

class CursorBehaviourTest : public ::testing::TestWithParam<BehaviourCase> {};

TEST_P(CursorBehaviourTest, ExecutedStatementsFollowTheBehaviour) {
  const BehaviourCase c = GetParam();
  Handles h;
  // The connection keeps a pointer to the table, and the table one to the rows. Being static, both
  // outlive h, which is declared first and so destroyed after any ordinary local. The contents are
  // assigned on each run, since a static initialiser would run for the first case only.
  static InfoEntry rows[2];
  // Commit and rollback report the same behaviour, so one field serves a row whichever completion
  // it uses.
  rows[0] = fwInfoNumber(SQL_CURSOR_COMMIT_BEHAVIOR, FW_INFO_U16, c.behaviour);
  rows[1] = fwInfoNumber(SQL_CURSOR_ROLLBACK_BEHAVIOR, FW_INFO_U16, c.behaviour);
  static InfoTable table;
  table = InfoTable{2, nullptr, rows};
  h.conn->driverInfoTable = &table;
  h.conn->workarounds = c.workarounds;
  h.conn->autoCommit = SQL_AUTOCOMMIT_OFF;
  // Setting the flag by hand opens the transaction without a beginTransaction call, so endTran has
  // something to complete.
  h.conn->flagsA |= BaseConnection::LocalTransactionOpen;
  auto* executed = static_cast<TestStatement*>(h.conn->createStatement());
  auto* fresh = static_cast<TestStatement*>(h.conn->createStatement());
  executed->state = BaseStatement::StateExecutedWithResult;
  EXPECT_EQ(h.conn->endTran(c.completion), SQL_SUCCESS);
  // The empty case needs its own branch, as a vector built from an empty string would hold one
  // element and not equal an empty list.
  if (c.call[0] != 0) {
    EXPECT_EQ(executed->calls, std::vector<std::string>{c.call});
  } else {
    EXPECT_TRUE(executed->calls.empty());
  }
  EXPECT_EQ(executed->state, c.stateAfter);
  EXPECT_TRUE(fresh->calls.empty()) << "a statement still allocated is left alone";
}

// Rows one and two differ only in workaround bit 0x1: without it SQL_CB_DELETE closes the
// statement back to allocated, with it the statement is prepared again and ends as prepared.
INSTANTIATE_TEST_SUITE_P(
    Behaviours, CursorBehaviourTest,
    ::testing::Values(BehaviourCase{SQL_CB_DELETE, 0, SQL_COMMIT, "close(keep)", BaseStatement::StateAllocated},
                      BehaviourCase{SQL_CB_DELETE, 0x1, SQL_COMMIT, "reprepare", BaseStatement::StatePrepared},
                      BehaviourCase{SQL_CB_CLOSE, 0, SQL_ROLLBACK, "closeCursor", BaseStatement::StatePrepared},
                      BehaviourCase{SQL_CB_PRESERVE, 0, SQL_ROLLBACK, "", BaseStatement::StateExecutedWithResult}));

// An XA branch of the connection (state 2) holds the lock for each call; an MS DTC enlistment
// (state 1) passes its gate instead and holds nothing (dtc_resource_test.cpp).
TEST(TransactionTest, TransactionLockOnlyWhileEnlistedAndAsked) {
  Handles h;
  h.conn->enlistmentState = 2;
  h.conn->flagsA |= BaseConnection::TransactionLockWhileEnlisted;
  ASSERT_EQ(h.conn->enterApi(SQL_API_SQLGETINFO), 0);
  // Held by this thread: another thread cannot take it now.
  bool taken = true;
  // The probe needs a thread of its own: a recursive lock would be granted again to its owner, and
  // std::mutex leaves such a try_lock undefined. It also unlocks on the thread that locked.
  std::thread other([&] {
    taken = h.conn->transactionLock.section.try_lock();
    if (taken) h.conn->transactionLock.section.unlock();
  });
  // Joining first makes the probe's write to taken visible here and rules out a data race.
  other.join();
  EXPECT_FALSE(taken);
  h.conn->leaveApi(SQL_SUCCESS);
  std::thread again([&] {
    taken = h.conn->transactionLock.section.try_lock();
    if (taken) h.conn->transactionLock.section.unlock();
  });
  again.join();
  EXPECT_TRUE(taken);
}

// The enlistment may begin or end inside a call: the exit leaves the transaction lock exactly
// when the entry took it.
TEST(TransactionTest, TransactionLockLeftOnlyByTheEntryThatTookIt) {
  Handles h;
  h.conn->flagsA |= BaseConnection::TransactionLockWhileEnlisted;
  auto lockFree = [&] {
    bool taken = false;
    std::thread probe([&] {
      taken = h.conn->transactionLock.section.try_lock();
      if (taken) h.conn->transactionLock.section.unlock();
    });
    probe.join();
    return taken;
  };
  // Entered while not enlisted, so no lock is taken. The state is 2 by the time of the exit, which
  // must still not unlock what it never locked.
  ASSERT_EQ(h.conn->enterApi(SQL_API_SQLSETCONNECTATTR), 0);
  h.conn->enlistmentState = 2;  // enlisted during the call
  EXPECT_EQ(h.conn->leaveApi(SQL_SUCCESS), SQL_SUCCESS);
  EXPECT_TRUE(lockFree());
  // The state is still 2 from the step above, so this entry does take the lock, and the exit has
  // to release it although the state has gone back to 0.
  ASSERT_EQ(h.conn->enterApi(SQL_API_SQLSETCONNECTATTR), 0);
  EXPECT_FALSE(lockFree());
  h.conn->enlistmentState = 0;  // the enlistment ended during the call
  EXPECT_EQ(h.conn->leaveApi(SQL_SUCCESS), SQL_SUCCESS);
  EXPECT_TRUE(lockFree());
}

// Turns each byte into one UTF-16 unit, which is right for ASCII paths only. The cast stops sign
// extension: byte 0xC3 in a signed char is -61 and would otherwise become 0xFFC3.
std::u16string widen(const char* path) {
  std::u16string out;
  for (const char* p = path; *p; ++p) out.push_back(static_cast<unsigned char>(*p));
  return out;
}

// Keeps the connection inside one API call from SetUp to TearDown, so the tests can call the
// translation functions directly. Records pile up within that call, which is why tests clear the
// diagnostics before reading record 1 again.
class TranslationTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(h.conn->enterApi(SQL_API_SQLCONNECT), 0); }
  void TearDown() override { h.conn->leaveApi(SQL_SUCCESS); }
  Handles h;
};

TEST_F(TranslationTest, TranslatesInPlaceBothWays) {
  ASSERT_EQ(h.conn->loadTranslationLibrary(widen(FWTEST_TRANSLATE_LIB).c_str()), 0);
  char text[] = "hello World";
  // 11 is the length without the terminator, so the closing zero is not translated and
  // EXPECT_STREQ can still find the end.
  EXPECT_EQ(h.conn->translateDataSourceToDriver(SQL_CHAR, text, 11), 0);
  EXPECT_STREQ(text, "HELLO WORLD");
  EXPECT_EQ(h.conn->translateDriverToDataSource(SQL_CHAR, text, 11), 0);
  EXPECT_STREQ(text, "hello world");
  EXPECT_EQ(h.conn->unloadTranslationLibrary(), 0);
  // Without a library the data is left as it is.
  EXPECT_EQ(h.conn->translateDataSourceToDriver(SQL_CHAR, text, 11), 0);
  EXPECT_STREQ(text, "hello world");
}

TEST_F(TranslationTest, MessagesAndLengthChangesFail) {
  ASSERT_EQ(h.conn->loadTranslationLibrary(widen(FWTEST_TRANSLATE_LIB).c_str()), 0);
  char text[] = "abc";
  // For type 90 the library returns 1 and an unchanged length, so a nonempty message is enough to
  // make the translation fail.
  EXPECT_EQ(h.conn->translateDataSourceToDriver(90, text, 3), 1);
  EXPECT_EQ(stateOf(h.conn->diagnostics, 1), "HY000");
  EXPECT_NE(textOf(h.conn->diagnostics, 1).find(u"Error using translation DLL.  bad byte."), std::u16string::npos);
  h.conn->diagnostics.clear();
  // The library reports 2 bytes for an input of 3, which is an error because the data is
  // translated in place.
  EXPECT_EQ(h.conn->translateDataSourceToDriver(91, text, 3), 1);
  EXPECT_NE(textOf(h.conn->diagnostics, 1).find(u"Output buffer size not equal to input buffer size."),
            std::u16string::npos);
  h.conn->diagnostics.clear();
  // A message length beyond the buffer it was given is held to the buffer.
  EXPECT_EQ(h.conn->translateDataSourceToDriver(92, text, 3), 1);
  const std::u16string message = textOf(h.conn->diagnostics, 1);
  // Finding 511 but not 512 in a row fixes the longest run at exactly 511 characters, however much
  // length the library claimed.
  EXPECT_NE(message.find(std::u16string(511, u'x')), std::u16string::npos);
  EXPECT_EQ(message.find(std::u16string(512, u'x')), std::u16string::npos);
}

TEST_F(TranslationTest, MissingEntryPointOrRelativeNameGivesIm009) {
  EXPECT_EQ(h.conn->loadTranslationLibrary(widen(FWTEST_TRANSLATE_HALF_LIB).c_str()), 1);
  EXPECT_EQ(stateOf(h.conn->diagnostics, 1), "IM009");
  // A refused library must not stay behind half loaded, so the handle is still null after the
  // failure.
  EXPECT_EQ(h.conn->translationLibrary, nullptr);
  h.conn->diagnostics.clear();
  EXPECT_EQ(h.conn->loadTranslationLibrary(u"libfwtest_translate.so"), 1);
  EXPECT_EQ(stateOf(h.conn->diagnostics, 1), "IM009");
  h.conn->diagnostics.clear();
  EXPECT_EQ(h.conn->loadTranslationLibrary(u"/nonexistent/libnothing.so"), 1);
  EXPECT_EQ(stateOf(h.conn->diagnostics, 1), "IM009");
  // A loaded library goes with an empty name.
  ASSERT_EQ(h.conn->loadTranslationLibrary(widen(FWTEST_TRANSLATE_LIB).c_str()), 0);
  EXPECT_NE(h.conn->translationLibrary, nullptr);
  EXPECT_EQ(h.conn->loadTranslationLibrary(u""), 0);
  EXPECT_EQ(h.conn->translationLibrary, nullptr);
}

}  // namespace
