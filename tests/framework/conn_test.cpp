// The connection handle: allocation, the API bracket and its thread models, SQLGetFunctions,
// SQLNativeSql, SQLDisconnect, the capability cache, data objects and driver strings.
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "framework/baseconn.h"
#include "framework/baseenv.h"
#include "framework/functab.h"
#include "fwtest.h"
#include "hxutilw/ansicp.h"
#include "support/error_stack.h"

namespace {

using fwtest::Handles;
using fwtest::TestConnection;
using fwtest::TestStatement;
using fwtest::stateOf;
using fwtest::textOf;

// The fields checked here are the starting values of a new connection; disconnect puts several of
// them back later, for example loginTimeout 15 and rowsetSize 1. The code page is read from
// applicationCodePage straight after construction, so each override has to be set before its
// TestConnection is built.
TEST(ConnectionTest, AllocatesZeroFilledAndLinksToItsEnvironment) {
  Handles h;
  EXPECT_EQ(h.env->connectionCount(), 1u);
  EXPECT_EQ(h.conn->environment, h.env);
  EXPECT_EQ(h.conn->loginTimeout, 15u);
  EXPECT_EQ(h.conn->autoCommit, static_cast<SQLUINTEGER>(SQL_AUTOCOMMIT_ON));
  EXPECT_EQ(h.conn->flagsA, static_cast<uint32_t>(BaseConnection::NoBrowseInProgress));
  EXPECT_EQ(h.conn->threadModel.load(), BaseConnection::ThreadSafe);
  EXPECT_EQ(h.conn->clientEncoding, 1014);
  EXPECT_EQ(h.conn->noDtcTransactionActive, 1u);
  EXPECT_EQ(h.conn->statementDefaults.rowsetSize, 1u);
  // The ANSI code page's IANA number: UTF-8 (106) or a Windows code page (windows-1252 is 2252).
  ansiSetCodePageOverride(1252);
  {
    TestConnection latin(h.env);
    EXPECT_EQ(latin.applicationCodePage, 2252);
  }
  ansiSetCodePageOverride(65001);
  {
    TestConnection utf8(h.env);
    EXPECT_EQ(utf8.applicationCodePage, 106);
  }
  // The override outlives the connections built under it, so it is set back to 0 to keep later
  // tests from inheriting the code page chosen here.
  ansiSetCodePageOverride(0);
  // Freeing the handle also takes it off the environment's count. The pointer is cleared at once
  // so that h does not keep a dangling connection when it goes out of scope.
  BaseConnection::freeHandle(h.conn);
  h.conn = nullptr;
  EXPECT_EQ(h.env->connectionCount(), 0u);
}

TEST(ConnectionTest, WarningsTurnSuccessIntoSuccessWithInfo) {
  Handles h;
  struct Case {
    int warning;
    int error;
    SQLRETURN in;
    SQLRETURN out;
  };
  // A warning upgrades only SQL_SUCCESS: with SQL_NO_DATA the return code stays as it is. If an
  // error was raised as well, a passed-in SQL_SUCCESS also stays unchanged, as the third row
  // shows.
  const Case cases[] = {
      {0, 0, SQL_SUCCESS, SQL_SUCCESS},          {1, 0, SQL_SUCCESS, SQL_SUCCESS_WITH_INFO},
      {1, 1, SQL_SUCCESS, SQL_SUCCESS},          {0, 1, SQL_ERROR, SQL_ERROR},
      {1, 0, SQL_NO_DATA, SQL_NO_DATA},
  };
  for (const Case& c : cases) {
    // enterApi returns 0 when the call may go ahead and makes this connection's diagnostics the
    // current error list. The raise functions take no handle, so they reach the right connection
    // only between enterApi and leaveApi.
    ASSERT_EQ(h.conn->enterApi(SQL_API_SQLGETINFO), 0);
    EXPECT_EQ(currentErrorList(), &h.conn->diagnostics);
    if (c.warning) raiseStateWarning(RT_STATE_01004);
    if (c.error) raiseState(RT_STATE_HY000);
    EXPECT_EQ(h.conn->leaveApi(c.in), c.out);
    EXPECT_NE(currentErrorList(), &h.conn->diagnostics);
  }
  // The next entry starts with an empty list.
  ASSERT_EQ(h.conn->enterApi(SQL_API_SQLGETINFO), 0);
  EXPECT_EQ(h.conn->diagnostics.diagCount(), 0);
  h.conn->leaveApi(SQL_SUCCESS);
}

// Calls on one connection run one at a time in every thread model; under THREADPERDRIVER calls
// on different connections of the driver do too.
class ThreadModelTest : public ::testing::TestWithParam<uint32_t> {};

// Four threads make 20 calls each, and maxInside must end at 1, meaning no two calls overlapped on
// that connection. Model and spin are set on both connections before the first thread starts, so
// no call runs under a half-changed setup.
TEST_P(ThreadModelTest, CallsRunOneAtATime) {
  Handles h;
  TestConnection other(h.env);
  const uint32_t model = GetParam();
  h.conn->threadModel = model;
  other.threadModel = model;
  h.conn->spin = 2000;
  other.spin = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value because the loop goes on changing t while the threads
    // run. The other captures are references, which stay valid because all threads are joined
    // before the locals go away.
    threads.emplace_back([&, t] {
      // Under ThreadPerDriver threads 1 and 3 call the second connection and threads 0 and 2 the
      // first. In the other two models all four share h.conn, since only calls on the same
      // connection are promised to be serial there.
      TestConnection* target = (model == BaseConnection::ThreadPerDriver && (t & 1)) ? &other : h.conn;
      for (int i = 0; i < 20; ++i) {
        SQLUSMALLINT supported = 0;
        EXPECT_EQ(target->getFunctions(SQL_API_SQLFETCH, &supported), SQL_SUCCESS);
        EXPECT_EQ(supported, SQL_TRUE);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(h.conn->maxInside.load(), 1);
  if (model == BaseConnection::ThreadPerDriver) {
    EXPECT_EQ(other.maxInside.load(), 1);
    // Without this check the maximum could look right although the second connection was never
    // really exercised.
    EXPECT_GT(other.asked.load(), 0);
  }
  EXPECT_EQ(h.conn->diagnostics.diagCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Models, ThreadModelTest,
                         ::testing::Values(BaseConnection::ThreadSafe, BaseConnection::ThreadPerConnection,
                                           BaseConnection::ThreadPerDriver));

// Different connections in THREADPERDRIVER share one lock: a hook counting across both sees one.
TEST(ConnectionTest, PerDriverModelSerialisesAcrossConnections) {
  Handles h;
  // The counters are static because a local class cannot use its enclosing function's automatic
  // variables, and because both connections have to count into the same pair.
  static std::atomic<int> acrossInside{0}, acrossMax{0};
  struct Counting : TestConnection {
    using TestConnection::TestConnection;
    // fetch_add returns the old value, so adding 1 gives the number of threads inside, this one
    // included: two overlapping calls would make the second see 2. The loop keeps the hook busy to
    // widen the window for an overlap, and the signal fence stops the compiler from removing it.
    int onEnterApi() override {
      int now = acrossInside.fetch_add(1) + 1;
      if (now > acrossMax.load()) acrossMax.store(now);
      for (int i = 0; i < 3000; ++i) std::atomic_signal_fence(std::memory_order_seq_cst);
      acrossInside.fetch_sub(1);
      return 0;
    }
  };
  auto* a = new Counting(h.env);
  auto* b = new Counting(h.env);
  a->threadModel = BaseConnection::ThreadPerDriver;
  b->threadModel = BaseConnection::ThreadPerDriver;
  // The answer does not matter here, only the passage through the hook, so the output pointer is
  // null.
  std::thread ta([&] {
    for (int i = 0; i < 200; ++i) a->getFunctions(SQL_API_SQLFETCH, nullptr);
  });
  std::thread tb([&] {
    for (int i = 0; i < 200; ++i) b->getFunctions(SQL_API_SQLFETCH, nullptr);
  });
  ta.join();
  tb.join();
  EXPECT_EQ(acrossMax.load(), 1);
  // Both threads have been joined by now, so no call can still be using a connection when it is
  // freed.
  BaseConnection::freeHandle(a);
  BaseConnection::freeHandle(b);
}

TEST(ConnectionTest, GetFunctionsAnswersFromTheExportTable) {
  Handles h;
  size_t count = 0;
  const FwExportedFunction* exports = fwExportedFunctions(&count);
  ASSERT_EQ(count, 59u);
  std::set<uint16_t> exported;
  for (size_t i = 0; i < count; ++i) exported.insert(exports[i].functionId);
  // A set drops duplicates, so a size of 59 proves that no function id occurs twice in the export
  // table. The hook count further down relies on that.
  EXPECT_EQ(exported.size(), 59u);

  // The array has one element more than the ODBC 2 form fills. The marker in the last one reveals
  // a write past entry 99.
  SQLUSMALLINT all[101];
  all[100] = 0xBEEF;
  ASSERT_EQ(h.conn->getFunctions(SQL_API_ALL_FUNCTIONS, all), SQL_SUCCESS);
  EXPECT_EQ(all[100], 0xBEEF) << "exactly 100 entries";
  for (uint16_t id = 0; id < 100; ++id) EXPECT_EQ(all[id], exported.count(id) ? SQL_TRUE : SQL_FALSE) << id;

  // The ODBC 3 form is a bitmap of 250 words of 16 bits, which covers ids 0 to 3999. Id 1001, for
  // example, is bit 9 of word 62, since 62 * 16 + 9 = 1001. Filling it with ones first shows that
  // getFunctions clears the bits of unsupported functions and does not just set the others.
  SQLUSMALLINT bits[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE + 1];
  std::fill(std::begin(bits), std::end(bits), 0xFFFF);
  ASSERT_EQ(h.conn->getFunctions(SQL_API_ODBC3_ALL_FUNCTIONS, bits), SQL_SUCCESS);
  EXPECT_EQ(bits[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE], 0xFFFF) << "exactly 250 entries";
  for (uint16_t id = 0; id < 4000; ++id)
    EXPECT_EQ(SQL_FUNC_EXISTS(bits, id), exported.count(id) ? SQL_TRUE : SQL_FALSE) << id;
  // The hook was asked only about exported functions.
  EXPECT_EQ(h.conn->asked.load(), static_cast<int>(59 * 1 + std::count_if(exported.begin(), exported.end(),
                                                                            [](uint16_t id) { return id < 100; })));

  // The start value 7 is neither SQL_TRUE nor SQL_FALSE, so an output left unwritten would show.
  // Two conditions must both hold for SQL_TRUE: the function is exported and the hook does not
  // decline it.
  SQLUSMALLINT one = 7;
  EXPECT_EQ(h.conn->getFunctions(SQL_API_SQLBROWSECONNECT, &one), SQL_SUCCESS);
  EXPECT_EQ(one, SQL_FALSE);
  EXPECT_EQ(h.conn->getFunctions(SQL_API_SQLGETINFO, &one), SQL_SUCCESS);
  EXPECT_EQ(one, SQL_TRUE);
  h.conn->unsupported[SQL_API_SQLGETINFO] = 1;
  EXPECT_EQ(h.conn->getFunctions(SQL_API_SQLGETINFO, &one), SQL_SUCCESS);
  EXPECT_EQ(one, SQL_FALSE);
  // A null output still asks.
  const int before = h.conn->asked.load();
  EXPECT_EQ(h.conn->getFunctions(SQL_API_ALL_FUNCTIONS, nullptr), SQL_SUCCESS);
  EXPECT_GT(h.conn->asked.load(), before);
}

TEST(ConnectionTest, ExtendedFetchWorkaroundInAllThreeForms) {
  Handles h;
  // Bit 0x400 makes SQLExtendedFetch count as unsupported in the array, the bitmap and the
  // single-function query. In the bitmap it is id 59, bit 11 of word 3; checking SQLFetch as well
  // shows that the other answers survive.
  h.conn->workarounds = 0x400;
  SQLUSMALLINT all[100];
  ASSERT_EQ(h.conn->getFunctions(SQL_API_ALL_FUNCTIONS, all), SQL_SUCCESS);
  EXPECT_EQ(all[SQL_API_SQLEXTENDEDFETCH], SQL_FALSE);
  SQLUSMALLINT bits[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE];
  ASSERT_EQ(h.conn->getFunctions(SQL_API_ODBC3_ALL_FUNCTIONS, bits), SQL_SUCCESS);
  EXPECT_EQ(SQL_FUNC_EXISTS(bits, SQL_API_SQLEXTENDEDFETCH), SQL_FALSE);
  EXPECT_EQ(SQL_FUNC_EXISTS(bits, SQL_API_SQLFETCH), SQL_TRUE);
  SQLUSMALLINT one = 1;
  ASSERT_EQ(h.conn->getFunctions(SQL_API_SQLEXTENDEDFETCH, &one), SQL_SUCCESS);
  EXPECT_EQ(one, SQL_FALSE);
}

TEST(ConnectionTest, HookFailureStopsWithEntriesAskedSoFar) {
  Handles h;
  // Ids are asked in ascending order, so a failure at 45 leaves 13 answered and 1001 untouched.
  // The bitmap is not initialised here, so the two SQL_FALSE checks hold only if getFunctions
  // clears it before the first question.
  h.conn->failAt = SQL_API_SQLGETINFO;
  SQLUSMALLINT bits[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE];
  EXPECT_EQ(h.conn->getFunctions(SQL_API_ODBC3_ALL_FUNCTIONS, bits), SQL_ERROR);
  EXPECT_EQ(stateOf(h.conn->diagnostics, 1), "HY000");
  EXPECT_EQ(SQL_FUNC_EXISTS(bits, SQL_API_SQLFETCH), SQL_TRUE);  // id 13, before 45
  EXPECT_EQ(SQL_FUNC_EXISTS(bits, SQL_API_SQLGETINFO), SQL_FALSE);
  EXPECT_EQ(SQL_FUNC_EXISTS(bits, SQL_API_SQLALLOCHANDLE), SQL_FALSE);  // not asked yet
}

TEST(ConnectionTest, ExceptionsNeverLeaveTheCall) {
  Handles h;
  // An allocation exception becomes HY001 and a runtime error becomes HY000 with its message text
  // kept. Each call starts with an empty list, which is why the second state is again record 1.
  h.conn->throwAt = SQL_API_SQLFETCH;
  h.conn->throwBadAlloc = 1;
  SQLUSMALLINT one = 0;
  EXPECT_EQ(h.conn->getFunctions(SQL_API_SQLFETCH, &one), SQL_ERROR);
  EXPECT_EQ(stateOf(h.conn->diagnostics, 1), "HY001");
  h.conn->throwBadAlloc = 0;
  h.conn->throwRuntime = 1;
  EXPECT_EQ(h.conn->getFunctions(SQL_API_SQLFETCH, &one), SQL_ERROR);
  EXPECT_EQ(stateOf(h.conn->diagnostics, 1), "HY000");
  EXPECT_NE(textOf(h.conn->diagnostics, 1).find(u"hook broke"), std::u16string::npos);
  // The API bracket is closed on the exception path too; otherwise later errors on this thread
  // would still land in this connection's list.
  EXPECT_EQ(currentErrorList(), nullptr);
}

TEST(ConnectionTest, NativeSqlCopiesWithTheTruncationRules) {
  Handles h;
  SQLWCHAR in[] = {'S', 'E', 'L', 'E', 'C', 'T', ' ', '1', 0};
  SQLWCHAR out[32];
  SQLINTEGER length = -1;
  // Lengths count characters and leave out the terminator: "SELECT 1" gives 8.
  EXPECT_EQ(h.conn->nativeSql(in, SQL_NTS, out, 32, &length), SQL_SUCCESS);
  EXPECT_EQ(length, 8);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(out)), u"SELECT 1");
  // Counted text that is not terminated in place.
  EXPECT_EQ(h.conn->nativeSql(in, 6, out, 32, &length), SQL_SUCCESS);
  EXPECT_EQ(length, 6);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(out)), u"SELECT");
  // A short buffer: cut with the terminator, full length, 01004.
  out[4] = 0x1234;
  // With room for 4 characters, 3 are copied and the fourth is the terminator, giving "SEL". The
  // marker in out[4] sits just past the stated size and must survive.
  EXPECT_EQ(h.conn->nativeSql(in, SQL_NTS, out, 4, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(length, 8);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(out)), u"SEL");
  EXPECT_EQ(out[4], 0x1234);
  EXPECT_EQ(stateOf(h.conn->diagnostics, 1), "01004");
  // SQL_NTS is the negative text length accepted here; -5 is refused, as is a negative buffer
  // size. A null statement has its own state, HY009.
  EXPECT_EQ(h.conn->nativeSql(in, -5, out, 4, &length), SQL_ERROR);
  EXPECT_EQ(stateOf(h.conn->diagnostics, 1), "HY090");
  EXPECT_EQ(h.conn->nativeSql(in, SQL_NTS, out, -1, &length), SQL_ERROR);
  EXPECT_EQ(stateOf(h.conn->diagnostics, 1), "HY090");
  EXPECT_EQ(h.conn->nativeSql(nullptr, SQL_NTS, out, 4, &length), SQL_ERROR);
  EXPECT_EQ(stateOf(h.conn->diagnostics, 1), "HY009");
  // Only the length asked for.
  length = 0;
  // A null buffer counts as a request for the length, so it brings no truncation warning although
  // nothing was copied.
  EXPECT_EQ(h.conn->nativeSql(in, SQL_NTS, nullptr, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(length, 8);
  // A huge character count never overflows into a small byte size.
  EXPECT_EQ(h.conn->nativeSql(in, SQL_NTS, out, INT32_MAX, &length), SQL_SUCCESS);
  EXPECT_EQ(length, 8);
}

TEST(ConnectionTest, DisconnectInAutoCommitNeverAsksWhetherDead) {
  Handles h;
  // The flag is set by hand because no real connect takes place. The calls vector records the
  // driver hooks in order; with autocommit on there is no transaction to protect, so
  // closeConnection is the only entry.
  h.conn->flagsA |= BaseConnection::Connected;
  EXPECT_EQ(h.conn->disconnect(), SQL_SUCCESS);
  EXPECT_EQ(h.conn->calls, std::vector<std::string>{"closeConnection"});
  EXPECT_FALSE(h.conn->flagsA & BaseConnection::Connected);
}

TEST(ConnectionTest, DisconnectWithAnOpenTransaction) {
  Handles h;
  h.conn->autoCommit = SQL_AUTOCOMMIT_OFF;
  h.conn->flagsA |= BaseConnection::Connected | BaseConnection::LocalTransactionOpen;
  // The refusal comes after the liveness question but before anything is torn down:
  // closeConnection is absent, and the flag and the autocommit setting are unchanged, so the
  // application can still end its transaction.
  EXPECT_EQ(h.conn->disconnect(), SQL_ERROR);
  EXPECT_EQ(stateOf(h.conn->diagnostics, 1), "25000");
  EXPECT_EQ(h.conn->calls, std::vector<std::string>{"askDead"});
  EXPECT_TRUE(h.conn->flagsA & BaseConnection::Connected);
  EXPECT_EQ(h.conn->autoCommit, static_cast<SQLUINTEGER>(SQL_AUTOCOMMIT_OFF));
  // On a dead connection it goes through.
  h.conn->dead = 1;
  h.conn->calls.clear();
  EXPECT_EQ(h.conn->disconnect(), SQL_SUCCESS);
  EXPECT_EQ(h.conn->calls, (std::vector<std::string>{"askDead", "closeConnection"}));
  EXPECT_FALSE(h.conn->flagsA & (BaseConnection::Connected | BaseConnection::LocalTransactionOpen));
}

TEST(ConnectionTest, DisconnectRestoresTheDefaultsAndDropsStatements) {
  Handles h;
  auto* s1 = static_cast<TestStatement*>(h.conn->createStatement());
  auto* s2 = static_cast<TestStatement*>(h.conn->createStatement());
  ASSERT_NE(s1, nullptr);
  ASSERT_NE(s2, nullptr);
  EXPECT_EQ(h.conn->statements.count, 2u);
  // Each setting is moved off its default first, so the checks after the disconnect can tell a
  // restored value from one that never changed.
  h.conn->loginTimeout = 99;
  h.conn->unicodeMode = 3;
  h.conn->setWorkarounds(0x1234);
  h.conn->statementDefaults.rowsetSize = 50;
  h.conn->flagsA |= BaseConnection::AnsiApplication | BaseConnection::Connected;
  ASSERT_EQ(h.conn->dataSourceName.assignZ(u"mydsn"), 0);
  ASSERT_EQ(h.conn->userId.assignZ(u"scott"), 0);
  // The narrow name is read once before the disconnect, so that a converted copy kept from this
  // call would show up as a stale "mydsn" afterwards.
  EXPECT_STREQ(h.conn->getDataSourceNameA(), "mydsn");
  // This drops both statements, so s1 and s2 must not be used from here on.
  EXPECT_EQ(h.conn->disconnect(), SQL_SUCCESS);
  EXPECT_EQ(h.conn->statements.count, 0u);
  EXPECT_EQ(h.conn->loginTimeout, 15u);
  EXPECT_EQ(h.conn->unicodeMode, 1u);
  EXPECT_EQ(h.conn->workarounds, 0u);
  EXPECT_EQ(h.conn->statementDefaults.rowsetSize, 1u);
  EXPECT_EQ(h.conn->applicationCodePage, 106);
  EXPECT_FALSE(h.conn->flagsA & BaseConnection::AnsiApplication);
  EXPECT_TRUE(h.conn->flagsA & BaseConnection::NoBrowseInProgress);
  EXPECT_EQ(h.conn->userId.length, 0u);
  EXPECT_STREQ(h.conn->getDataSourceNameA(), "Default");
}

TEST(ConnectionTest, FailingStatementCloseFailsTheDisconnect) {
  Handles h;
  auto* s = static_cast<TestStatement*>(h.conn->createStatement());
  s->failClose = 1;
  h.conn->flagsA |= BaseConnection::Connected;
  // A statement that refuses to close stops the disconnect before the connection itself is closed.
  // The statement stays in the list and the connection stays connected, so s is still valid and
  // the disconnect can be repeated once the cause is gone.
  EXPECT_EQ(h.conn->disconnect(), SQL_ERROR);
  EXPECT_EQ(s->calls, std::vector<std::string>{"close(drop)"});
  EXPECT_TRUE(h.conn->flagsA & BaseConnection::Connected);
  EXPECT_EQ(h.conn->statements.count, 1u);
  s->failClose = 0;
  EXPECT_EQ(h.conn->disconnect(), SQL_SUCCESS);
}

TEST(ConnectionTest, ShareCountIsItsOwnFieldNotWorkaroundBits) {
  Handles h;
  // WORKAROUNDS with the old share bits set changes nothing about disconnect.
  h.conn->setWorkarounds(0xF000 | 0x400);
  EXPECT_EQ(h.conn->workarounds, 0x400u);
  EXPECT_EQ(h.conn->disconnect(), SQL_SUCCESS);
  EXPECT_EQ(h.conn->calls, std::vector<std::string>{"closeConnection"});
  // A raised share count: disconnect does nothing, and freeing only counts down.
  h.conn->calls.clear();
  h.conn->shareCount = 1;
  EXPECT_EQ(h.conn->disconnect(), SQL_SUCCESS);
  EXPECT_TRUE(h.conn->calls.empty());
  // The first release uses up the one extra share and returns true; the second finds none left and
  // returns false.
  EXPECT_TRUE(h.conn->releaseShare());
  EXPECT_FALSE(h.conn->releaseShare());
}

TEST(ConnectionTest, DataObjectsComeBackFromThePool) {
  Handles h;
  RtDataSink* sink = h.conn->getDataSink(RT_DATA_KIND_CHUNKS);
  ASSERT_NE(sink, nullptr);
  // A sink goes back under the kind it was obtained with, and the next request for that kind gets
  // the same object. The second return below hands it back to the pool before the connection goes
  // away.
  h.conn->pool.returnSink(sink, RT_DATA_KIND_CHUNKS);
  EXPECT_EQ(h.conn->getDataSink(RT_DATA_KIND_CHUNKS), sink);
  h.conn->pool.returnSink(sink, RT_DATA_KIND_CHUNKS);
  // The driver's own kinds come from its hook; the default has none.
  ASSERT_EQ(h.conn->enterApi(1001), 0);
  EXPECT_EQ(h.conn->getDataSource(9), nullptr);
  EXPECT_EQ(h.conn->leaveApi(SQL_ERROR), SQL_ERROR);
  EXPECT_EQ(stateOf(h.conn->diagnostics, 1), "HY000");
}

TEST(ConnectionTest, DriverStringsStayInsideTheCallersBuffer) {
  Handles h;
  // The 8 extra units hold a filler character that shows any write past the limit. The
  // 900-character message is cut to leave room for the terminator, and the returned length does
  // not count that terminator.
  char16_t buffer[RT_RESOURCE_STRING_UNITS + 8];
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  h.conn->messages[4000] = std::u16string(900, u'w');
  EXPECT_EQ(h.conn->loadDriverString(4000, buffer), RT_RESOURCE_STRING_UNITS - 1);
  EXPECT_EQ(buffer[RT_RESOURCE_STRING_UNITS - 1], 0);
  EXPECT_EQ(buffer[RT_RESOURCE_STRING_UNITS], u'#');
  // The narrow hook, converted from UTF-8.
  h.conn->flagsB &= ~BaseConnection::WideHooks;
  h.conn->unicodeMode = 3;
  h.conn->narrowMessages[4001] = std::string(1000, 'n');
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  EXPECT_EQ(h.conn->loadDriverString(4001, buffer), RT_RESOURCE_STRING_UNITS - 1);
  EXPECT_EQ(buffer[RT_RESOURCE_STRING_UNITS], u'#');
  h.conn->narrowMessages[4002] = "caf\xc3\xa9";
  // The result counts UTF-16 units, not source bytes: the five bytes of this string become four
  // units because the last two encode one character.
  EXPECT_EQ(h.conn->loadDriverString(4002, buffer), 4u);
  EXPECT_EQ(std::u16string(buffer), u"caf\u00e9");
  // The default narrow hook says it was not overridden.
  EXPECT_GT(h.conn->loadDriverString(4003, buffer), 0u);
  EXPECT_EQ(std::u16string(buffer), u"4003 Driver failed to override getDriverResourceStr");
}

// Every allocation of a disconnect and a driver-string look-up fails in turn: each call ends
// with a result and the connection stays usable.
TEST(ConnectionTest, AllocationFailureAtEveryStep) {
  // n selects which allocation fails. Once n is larger than the number a call makes, nothing fails
  // and the success branch is taken, so both outcomes are accepted. Handles are rebuilt each round
  // so that no round inherits damage from the one before.
  for (int n = 1; n < 40; ++n) {
    SCOPED_TRACE(n);
    Handles h;
    h.conn->createStatement();
    ASSERT_EQ(h.conn->dataSourceName.assignZ(u"source"), 0);
    SQLRETURN rc;
    SQLWCHAR out[16];
    SQLINTEGER length = 0;
    SQLWCHAR in[] = {'a', 'b', 'c', 0};
    {
      // The inner block ends the failure injection before the checks run, because the test's own
      // strings and messages allocate too.
      crvtest::FailAllocation fail(n);
      rc = h.conn->nativeSql(in, 2, out, 16, &length);
    }
    if (rc == SQL_ERROR) {
      EXPECT_EQ(stateOf(h.conn->diagnostics, 1), "HY001");
    } else {
      EXPECT_EQ(length, 2);
    }
    {
      crvtest::FailAllocation fail(n);
      // The name look-up has no return code, so its promise under a failed allocation is only that
      // the pointer is never null.
      const char* name = h.conn->getDataSourceNameA();
      EXPECT_NE(name, nullptr);
    }
    // No failure is armed any more: the disconnect has to succeed and drop the statement whatever
    // the two calls above went through.
    EXPECT_EQ(h.conn->disconnect(), SQL_SUCCESS);
    EXPECT_EQ(h.conn->statements.count, 0u);
  }
}

}  // namespace
