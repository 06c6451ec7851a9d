// The rest of the connection options and the enlistment hook: a driver that answers the narrow
// hooks (its keyword list converted and its used marks carried back), the code page's bytes per
// character, what REPORTCODEPAGECONVERSIONERRORS and EnableFallbackMapping do to the converters,
// and enlistment in a distributed transaction before the XA layer exists.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "connect_double.h"
#include "hxutilw/odbcenv.h"
#include "hxutilw/profile.h"
#include "hxutilw/rtpairs.h"

namespace {

using fwtest::narrowOf;
using fwtest::stateOf;
using fwtest::textOf;

// A driver of narrow hooks: it reads Host from the narrow list and offers a narrow list of its
// own defaults.
class NarrowConnection : public fwtest::ScriptedConnection {
 public:
  explicit NarrowConnection(BaseEnv* env) : ScriptedConnection(env) {
    flagsB &= ~static_cast<uint32_t>(WideHooks);
    defaultsText = "WORKAROUNDS=5;TCA=threadperconnection";
    defaults = new RtValuePairs(RtStringView(defaultsText.c_str(), static_cast<uint32_t>(defaultsText.size())),
                                RtEncodingUtf8, ';', nullptr, 0);
    defaults->setQuoteChars(0, 0, 0);
    EXPECT_EQ(defaults->parse(), 0);
  }
  ~NarrowConnection() override { delete defaults; }

  int readDriverOptions(RtValuePairs* list) override {
    narrowReads.push_back(list != nullptr);
    if (list == nullptr) return 0;
    RtStringView* value = list->getValueZ("Host");
    host = value != nullptr ? std::string(value->text, value->length) : "";
    record("readDriverOptions(" + host + ")");
    return 0;
  }
  int readDriverOptionsW(RtValuePairsW*) override {
    ADD_FAILURE() << "the wide member of a narrow driver";
    return 1;
  }
  int openConnectionWithOutput(void*, uint16_t, RtValuePairs* list) override {
    // The open may add to the list; the framework takes it back.
    if (list != nullptr && list->pairCount() > 0) narrowOpenSawList = 1;
    if (open("openWithOutput") != 0) return 1;
    return cacheDriverCapabilities();
  }
  int promptForConnectInfo(void*, uint16_t, int* cancelled, RtValuePairs*) override {
    if (cancelled != nullptr) *cancelled = 0;
    return 0;
  }
  int getDriverAttributes(void** list) override {
    *list = defaults;
    return 0;
  }

  std::string defaultsText;
  RtValuePairs* defaults = nullptr;
  std::vector<bool> narrowReads;
  int narrowOpenSawList = 0;
};

struct Fixture {
  Fixture() : env("", 1252) {
    env.write("odbc.ini", "[dsn1]\nDriver = /x/libcrvdrv22.so\n");
    EXPECT_EQ(profileLoadInstallerApi(), 0);
  }
  hxtest::OdbcEnv env;
};

TEST(NarrowHooks, DriverConnectGoesThroughTheNarrowMembers) {
  Fixture f;
  BaseEnv* env = nullptr;
  ASSERT_EQ(BaseEnv::allocate(&env), SQL_SUCCESS);
  auto* conn = new NarrowConnection(env);
  const std::u16string in = u"DRIVER={d};Host=h\u00E9;UNREAD=1";
  SQLWCHAR out[256];
  SQLSMALLINT length = 0;
  EXPECT_EQ(conn->driverConnect(nullptr, const_cast<SQLWCHAR*>(reinterpret_cast<const SQLWCHAR*>(in.c_str())), SQL_NTS,
                                out, 256, &length, SQL_DRIVER_NOPROMPT),
            SQL_SUCCESS_WITH_INFO);
  // The value reached the narrow hook in the client encoding (the ANSI code page, 1252 here).
  EXPECT_EQ(conn->host, "h\xE9");
  EXPECT_EQ(conn->narrowOpenSawList, 1);
  // Host was read through the narrow list: only UNREAD is reported as unused.
  ASSERT_EQ(conn->diagnostics.diagCount(), 1);
  EXPECT_EQ(stateOf(conn->diagnostics, 1), "01S00");
  EXPECT_NE(textOf(conn->diagnostics, 1).find(u"UNREAD"), std::u16string::npos);
  // The driver's own narrow list answers what neither the string nor a data source gives.
  EXPECT_EQ(conn->workarounds, 5u);
  EXPECT_EQ(conn->threadModel.load(), BaseConnection::ThreadPerConnection);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(out)), in);
  delete conn;
  delete env;
}

TEST(NarrowHooks, SqlConnectAndReadOptionsAndOpen) {
  Fixture f;
  BaseEnv* env = nullptr;
  ASSERT_EQ(BaseEnv::allocate(&env), SQL_SUCCESS);
  auto* conn = new NarrowConnection(env);
  const std::u16string dsn = u"dsn1";
  EXPECT_EQ(conn->connect(const_cast<SQLWCHAR*>(reinterpret_cast<const SQLWCHAR*>(dsn.c_str())), SQL_NTS, nullptr, 0,
                          nullptr, 0),
            SQL_SUCCESS);
  EXPECT_EQ(conn->narrowReads, std::vector<bool>{false});
  EXPECT_TRUE(conn->flagsA & BaseConnection::Connected);
  ASSERT_EQ(conn->disconnect(), SQL_SUCCESS);
  // readOptionsAndOpen: the narrow read, then the open whose own result is not passed on.
  conn->failHost[""] = RT_STATE_08001;
  ASSERT_EQ(conn->enterApi(SQL_API_SQLDRIVERCONNECT), 0);
  EXPECT_EQ(conn->readOptionsAndOpen(nullptr), 0);
  EXPECT_EQ(stateOf(conn->diagnostics, 1), "08001");
  conn->leaveApi(SQL_SUCCESS);
  delete conn;
  delete env;
}

TEST(NarrowHooks, NarrowPairsRoundTrip) {
  fwtest::ScriptedHandles h;
  ASSERT_EQ(h.conn->enterApi(SQL_API_SQLDRIVERCONNECT), 0);
  h.conn->applicationCodePage = 106;
  const std::u16string text = u"A=1;B={x;y};C=\u20AC";
  RtValuePairsW wide(RtStringViewW(text.data(), static_cast<uint32_t>(text.size())), u';', nullptr, 1);
  wide.setQuoteChars(0, 0, 0);
  ASSERT_EQ(wide.parse(), 0);
  char* narrowText = nullptr;
  RtValuePairs* narrow = h.conn->toNarrowPairs(&wide, &narrowText);
  ASSERT_NE(narrow, nullptr);
  EXPECT_EQ(std::string(narrowText), "A=1;B={x;y};C=\xE2\x82\xAC");
  ASSERT_EQ(narrow->pairCount(), 3u);
  // The hook reads B: the wide list learns it, and every value stays as written.
  narrow->getValueZ("B");
  ASSERT_EQ(h.conn->copyNarrowPairsBack(narrow, &wide), 0);
  EXPECT_EQ(wide.countUnused(), 2u);
  RtStringViewW* c = wide.getValueZ(u"C");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(std::u16string(c->text, c->length), u"\u20AC");
  RtStringViewW* b = wide.getValueZ(u"B");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(std::u16string(b->text, b->length), u"{x;y}");
  delete narrow;
  ramFree(narrowText);
  h.conn->leaveApi(SQL_SUCCESS);
}

TEST(CodePageOptions, BytesPerCharacterErrorModeAndFallback) {
  Fixture f;
  struct Case {
    const char16_t* connect;
    int32_t maxBytes;  // 0: more than one
    int32_t minBytes;
    int32_t mode;
    uint32_t fallback;
  };
  const Case cases[] = {
      {u"DRIVER={d};ACP=1252", 1, 1, 0, 0},
      {u"DRIVER={d};IACP=106", 0, 1, 0, 0},
      {u"DRIVER={d};IACP=1014;RCCE=1", 2, 2, 1, 0},
      {u"DRIVER={d};ACP=1252;RCCE=2;EFM=1", 1, 1, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(narrowOf(c.connect));
    fwtest::ScriptedHandles h;
    ASSERT_EQ(h.conn->enterApi(SQL_API_SQLDRIVERCONNECT), 0);
    // A converter pooled before the load, opened while conversion errors were substituted.
    int32_t mx = 0, mn = 0;
    h.conn->converterCache.getCharSizes(RT_IANA_WINDOWS_1252, &mx, &mn);
    const uint32_t pooledBefore = h.conn->converterCache.count;
    const std::u16string text = c.connect;
    RtValuePairsW list(RtStringViewW(text.data(), static_cast<uint32_t>(text.size())), u';', nullptr, 1);
    list.setQuoteChars(0, 0, 0);
    ASSERT_EQ(list.parse(), 0);
    EXPECT_EQ(h.conn->loadConnectOptions(c.connect, SQL_NTS, &list, 0), 0);
    if (c.maxBytes == 0) EXPECT_GT(h.conn->maxBytesPerChar, 1);
    else EXPECT_EQ(h.conn->maxBytesPerChar, c.maxBytes);
    EXPECT_EQ(h.conn->minBytesPerChar, c.minBytes);
    EXPECT_EQ(h.conn->converterCache.mode, c.mode);
    if (c.mode != 0) {
      // The converters pooled under the old mode are gone.
      EXPECT_LE(h.conn->converterCache.entries[0].pooled, pooledBefore == 0 ? 0u : 1u);
      for (uint32_t i = 0; i < h.conn->converterCache.count; ++i) {
        if (h.conn->converterCache.entries[i].iana == RT_IANA_WINDOWS_1252) {
          EXPECT_EQ(h.conn->converterCache.entries[i].pooled, 0u);
        }
      }
    }
    ASSERT_NE(h.conn->characterConverter, nullptr);
    EXPECT_EQ(h.conn->characterConverter->callbackContext.mode, c.mode);
    EXPECT_EQ(h.conn->characterConverter->fallback, c.fallback);
    h.conn->leaveApi(SQL_SUCCESS);
    // Disconnect drops the converter; the next load makes one again.
    ASSERT_EQ(h.conn->disconnect(), SQL_SUCCESS);
    EXPECT_EQ(h.conn->characterConverter, nullptr);
  }
}

// A driver that enlists through its own hook.
class EnlistingConnection : public fwtest::ScriptedConnection {
 public:
  using ScriptedConnection::ScriptedConnection;
  int driverEnlistInDtc(void* transaction) override {
    record(transaction == nullptr ? "enlist(null)" : "enlist(tx)");
    if (failEnlist) return BaseConnection::driverEnlistInDtc(transaction);
    enlistmentState = transaction != nullptr ? 1 : 0;
    return 0;
  }
  int failEnlist = 0;
};

TEST(Enlistment, ThroughTheDriverThroughXaAndNeither) {
  BaseEnv* env = nullptr;
  ASSERT_EQ(BaseEnv::allocate(&env), SQL_SUCCESS);
  {
    EnlistingConnection conn(env);
    conn.flagsA |= BaseConnection::DriverEnlistsInDtc;
    ASSERT_EQ(conn.enterApi(SQL_API_SQLCONNECT), 0);
    ASSERT_EQ(conn.cacheDriverCapabilities(), 0);
    conn.leaveApi(SQL_SUCCESS);
    int tx = 0;
    conn.calls.clear();
    EXPECT_EQ(conn.setConnectAttr(SQL_ATTR_ENLIST_IN_DTC, &tx, 0), SQL_SUCCESS);
    // Enlisted already: the old enlistment ends first.
    EXPECT_EQ(conn.setConnectAttr(SQL_ATTR_ENLIST_IN_DTC, &tx, 0), SQL_SUCCESS);
    EXPECT_EQ(conn.setConnectAttr(SQL_ATTR_ENLIST_IN_DTC, nullptr, 0), SQL_SUCCESS);
    EXPECT_EQ(conn.calls, (std::vector<std::string>{"enlist(tx)", "enlist(null)", "enlist(tx)", "enlist(null)"}));
    SQLPOINTER read = &tx;
    EXPECT_EQ(conn.getConnectAttr(SQL_ATTR_ENLIST_IN_DTC, &read, sizeof read, nullptr), SQL_SUCCESS);
    EXPECT_EQ(read, nullptr);
    // The framework's default hook refuses.
    conn.failEnlist = 1;
    EXPECT_EQ(conn.setConnectAttr(SQL_ATTR_ENLIST_IN_DTC, &tx, 0), SQL_ERROR);
    EXPECT_EQ(stateOf(conn.diagnostics, 1), "HYC00");
  }
  {
    fwtest::ScriptedConnection conn(env);
    conn.flagsA |= BaseConnection::EnlistsThroughXa;
    ASSERT_EQ(conn.enterApi(SQL_API_SQLCONNECT), 0);
    ASSERT_EQ(conn.cacheDriverCapabilities(), 0);
    // Ending an enlistment that was never made does nothing and succeeds.
    EXPECT_EQ(conn.enlistInDtc(nullptr), 0);
    conn.leaveApi(SQL_SUCCESS);
    EXPECT_EQ(conn.setConnectAttr(SQL_ATTR_ENLIST_IN_DTC, nullptr, 0), SQL_SUCCESS);
    // Enlisting waits for the XA layer: HYC00, no lock held, still not enlisted.
    int tx = 0;
    EXPECT_EQ(conn.setConnectAttr(SQL_ATTR_ENLIST_IN_DTC, &tx, 0), SQL_ERROR);
    EXPECT_EQ(stateOf(conn.diagnostics, 1), "HYC00");
    EXPECT_EQ(conn.enlistmentState, 0u);
    EXPECT_TRUE(conn.transactionLock.section.try_lock());
    conn.transactionLock.section.unlock();
    // SQL_ATTR_ENLIST_IN_XA: the default XA hooks refuse, the state stays.
    EXPECT_EQ(conn.setConnectAttr(SQL_ATTR_ENLIST_IN_XA, reinterpret_cast<SQLPOINTER>(1), 0), SQL_ERROR);
    EXPECT_EQ(conn.enlistmentState, 0u);
    SQLUINTEGER inXa = 9;
    EXPECT_EQ(conn.getConnectAttr(SQL_ATTR_ENLIST_IN_XA, &inXa, sizeof inXa, nullptr), SQL_SUCCESS);
    EXPECT_EQ(inXa, 0u);
    // Disconnect of a connection that never enlisted.
    EXPECT_EQ(conn.disconnect(), SQL_SUCCESS);
  }
  delete env;
}

}  // namespace

namespace {

// A driver whose XA branch begins and ends.  While the branch is open every API call holds the
// transaction lock for its own duration; between calls it is free, so that no call ever waits for
// the API lock while holding it (the order is always the API lock, then the transaction lock).
class XaConnection : public fwtest::ScriptedConnection {
 public:
  using ScriptedConnection::ScriptedConnection;
  int beginXaTransaction() override {
    record("begin");
    return 0;
  }
  int endXaTransaction() override {
    record("end");
    return 0;
  }
  int isFunctionSupported(uint16_t functionId, SQLUSMALLINT* answer) override;
  int heldDuringCall = -1;
};

bool lockFreeForAnotherThread(RtCritSec& lock) {
  bool free = false;
  std::thread([&] {
    free = lock.section.try_lock();
    if (free) lock.section.unlock();
  }).join();
  return free;
}

int XaConnection::isFunctionSupported(uint16_t, SQLUSMALLINT* answer) {
  heldDuringCall = lockFreeForAnotherThread(transactionLock) ? 0 : 1;
  *answer = SQL_TRUE;
  return 0;
}

TEST(Enlistment, XaBranchTakesTheTransactionLockPerCall) {
  BaseEnv* env = nullptr;
  ASSERT_EQ(BaseEnv::allocate(&env), SQL_SUCCESS);
  {
    XaConnection conn(env);
    conn.flagsA |= BaseConnection::EnlistsThroughXa | BaseConnection::TransactionLockWhileEnlisted;
    ASSERT_EQ(conn.enterApi(SQL_API_SQLCONNECT), 0);
    ASSERT_EQ(conn.cacheDriverCapabilities(), 0);
    conn.leaveApi(SQL_SUCCESS);
    conn.calls.clear();
    SQLUSMALLINT supported = 0;
    ASSERT_EQ(conn.getFunctions(SQL_API_SQLFETCH, &supported), SQL_SUCCESS);
    EXPECT_EQ(conn.heldDuringCall, 0);
    EXPECT_EQ(conn.setConnectAttr(SQL_ATTR_ENLIST_IN_XA, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
    EXPECT_EQ(conn.enlistmentState, 2u);
    EXPECT_TRUE(lockFreeForAnotherThread(conn.transactionLock));
    ASSERT_EQ(conn.getFunctions(SQL_API_SQLFETCH, &supported), SQL_SUCCESS);
    EXPECT_EQ(conn.heldDuringCall, 1);
    EXPECT_TRUE(lockFreeForAnotherThread(conn.transactionLock));
    // Begun again while open: the old branch ends first.
    EXPECT_EQ(conn.setConnectAttr(SQL_ATTR_ENLIST_IN_XA, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
    SQLUINTEGER inXa = 0;
    EXPECT_EQ(conn.getConnectAttr(SQL_ATTR_ENLIST_IN_XA, &inXa, sizeof inXa, nullptr), SQL_SUCCESS);
    EXPECT_EQ(inXa, 1u);
    EXPECT_EQ(conn.setConnectAttr(SQL_ATTR_ENLIST_IN_XA, nullptr, 0), SQL_SUCCESS);
    EXPECT_EQ(conn.enlistmentState, 0u);
    EXPECT_TRUE(lockFreeForAnotherThread(conn.transactionLock));
    ASSERT_EQ(conn.getFunctions(SQL_API_SQLFETCH, &supported), SQL_SUCCESS);
    EXPECT_EQ(conn.heldDuringCall, 0);
    std::vector<std::string> xa;
    for (const std::string& call : conn.calls)
      if (call == "begin" || call == "end") xa.push_back(call);
    EXPECT_EQ(xa, (std::vector<std::string>{"begin", "end", "begin", "end"}));
  }
  delete env;
}

// Calls nested deeper than the connection keeps records for, inside an open XA branch: once they
// have all returned, the transaction lock is free again.
TEST(Enlistment, DeeplyNestedCallsLeaveNoTransactionLockBehind) {
  BaseEnv* env = nullptr;
  ASSERT_EQ(BaseEnv::allocate(&env), SQL_SUCCESS);
  {
    XaConnection conn(env);
    conn.flagsA |= BaseConnection::EnlistsThroughXa | BaseConnection::TransactionLockWhileEnlisted;
    ASSERT_EQ(conn.enterApi(SQL_API_SQLCONNECT), 0);
    ASSERT_EQ(conn.cacheDriverCapabilities(), 0);
    conn.leaveApi(SQL_SUCCESS);
    ASSERT_EQ(conn.setConnectAttr(SQL_ATTR_ENLIST_IN_XA, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
    constexpr int kDepth = 20;  // beyond the records of the API bracket
    int entered = 0;
    for (; entered < kDepth; ++entered)
      if (conn.enterApi(SQL_API_SQLGETINFO) != 0) break;
    EXPECT_EQ(entered, kDepth);
    // A refused entry is left like any other.
    const int toLeave = entered < kDepth ? entered + 1 : kDepth;
    for (int i = 0; i < toLeave; ++i) conn.leaveApi(SQL_SUCCESS);
    EXPECT_TRUE(lockFreeForAnotherThread(conn.transactionLock));
    EXPECT_EQ(conn.setConnectAttr(SQL_ATTR_ENLIST_IN_XA, nullptr, 0), SQL_SUCCESS);
    EXPECT_TRUE(lockFreeForAnotherThread(conn.transactionLock));
  }
  delete env;
}

// Two threads use one connection with an open XA branch: neither waits for the other while
// holding a lock the other needs.
TEST(Enlistment, XaBranchWithTwoThreadsOnTheConnection) {
  BaseEnv* env = nullptr;
  ASSERT_EQ(BaseEnv::allocate(&env), SQL_SUCCESS);
  {
    XaConnection conn(env);
    conn.flagsA |= BaseConnection::EnlistsThroughXa | BaseConnection::TransactionLockWhileEnlisted;
    ASSERT_EQ(conn.enterApi(SQL_API_SQLCONNECT), 0);
    ASSERT_EQ(conn.cacheDriverCapabilities(), 0);
    conn.leaveApi(SQL_SUCCESS);
    ASSERT_EQ(conn.setConnectAttr(SQL_ATTR_ENLIST_IN_XA, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
    std::atomic<int> done{0};
    std::thread other([&] {
      for (int i = 0; i < 50; ++i) {
        SQLUINTEGER inXa = 0;
        conn.getConnectAttr(SQL_ATTR_ENLIST_IN_XA, &inXa, sizeof inXa, nullptr);
      }
      done.fetch_add(1);
    });
    for (int i = 0; i < 50; ++i) {
      SQLUSMALLINT supported = 0;
      conn.getFunctions(SQL_API_SQLFETCH, &supported);
    }
    other.join();
    EXPECT_EQ(done.load(), 1);
    EXPECT_EQ(conn.setConnectAttr(SQL_ATTR_ENLIST_IN_XA, nullptr, 0), SQL_SUCCESS);
  }
  delete env;
}

}  // namespace
