// The driver's catalog requests against crvtestsrv: the argument forms each query hook gives the
// client core (NULL against a zero-length value, small integers, UTF-8, the translation library),
// HYC00 for a catalog name on a server without catalogs before anything is built, the result
// columns defined from the description, a request left unfetched and closed, a refused request
// posting the server's diagnostics, an allocation failure at every step of one hook, and the
// type table loaded once per connection (also from several threads at once) without disturbing
// the type entries that described columns share.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "hxutilw/basestr.h"
#include "hxutilw/rterror.h"
#include "params_support.h"
#include "ram/ramalloc.h"
#include "support/fail_nth.h"
#include "voccore/ccqueue.h"
#include "voccore/ccvalue.h"
#include "voccore/ccvardef.h"
#include "vonet/sesmgr.h"

namespace {

using drvtest::Describe;
using drvtest::HasState;
using drvtest::HasText;
using drvtest::ParamsTest;
using drvtest::RecordsOf;

// Counts the requests the client core sends, passing each on to the session manager.
std::atomic<int> g_sends{0};
// Passes the question on unchanged, as only sends are counted. The room starts at 0 so that it
// does not keep whatever the caller's variable held.
int countingHeaderRoom(SESMGR_Session* session, uint32_t* room, ERRLIB_ErrorStack* stack) {
  size_t length = 0;
  *room = 0;
  return SESMGR_Session_Attribute_Get(session, SESMGR_ATTR_HEADER_ROOM, room, sizeof *room, &length, stack);
}
// The count goes up before the send, so an attempt that fails is counted too; a count of 0
// therefore means that nothing was even tried.
int countingSend(SESMGR_Session* session, BUFMGR_Buf* buffer, uint32_t flag, ERRLIB_ErrorStack* stack,
                 ERRLIB_ErrorStack* diagnostics) {
  ++g_sends;
  return SESMGR_Session_Send(session, buffer, flag, stack, diagnostics);
}
const CCQUEUE_Transport kCounting = {countingHeaderRoom, countingSend, SESMGR_Session_Recv};

// Result columns as the statement layer describes a catalog result.
struct Column {
  SQLSMALLINT type;
  // Characters for text columns and 0 for numbers; DescribeColumns copies it to precision, length
  // and octet length alike.
  int16_t size;
};
// Fourteen columns, the last being DEFERRABILITY. The version tests describe all of them and then
// look at how many the client core was given.
const std::vector<Column> kForeignKeyColumns = {
    {SQL_WVARCHAR, 128}, {SQL_WVARCHAR, 128}, {SQL_WVARCHAR, 128}, {SQL_WVARCHAR, 128}, {SQL_WVARCHAR, 128},
    {SQL_WVARCHAR, 128}, {SQL_WVARCHAR, 128}, {SQL_WVARCHAR, 128}, {SQL_SMALLINT, 0},   {SQL_SMALLINT, 0},
    {SQL_SMALLINT, 0},   {SQL_WVARCHAR, 128}, {SQL_WVARCHAR, 128}, {SQL_SMALLINT, 0}};

// An argument as the hook must have built it: text (null = NULL) or a small integer.
struct Expected {
  // Read only when number is false. A null pointer and an empty text are different expectations:
  // NULL against a value of length zero.
  const char* text;
  bool number;
  int16_t value;
};
Expected Null() { return {nullptr, false, 0}; }
Expected Text(const char* t) { return {t, false, 0}; }
Expected Small(int16_t v) { return {nullptr, true, v}; }

class CatalogTest : public ParamsTest {
 protected:
  // The real transport comes back first, so the base class closes its connections without the
  // counter. It also covers a test that a fatal assertion ended before its own reset.
  void TearDown() override {
    CCQUEUE_SetTransport(nullptr);
    ParamsTest::TearDown();
  }
  // The description the statement layer gives a catalog result, in place of its own.
  static void DescribeColumns(CorvantisStatement* s, const std::vector<Column>& columns) {
    // A fatal assertion in this helper ends the helper alone; the calling test goes on.
    ASSERT_EQ(s->ensureDescRecords(static_cast<int32_t>(columns.size()), BaseStatement::RecIrd), 0);
    for (size_t i = 0; i < columns.size(); ++i) {
      // Column numbers start at 1 while the vector starts at 0.
      CorvantisIRDRecord* r = s->resultColumn(static_cast<uint16_t>(i + 1));
      ASSERT_NE(r, nullptr);
      r->type = columns[i].type;
      r->precision = columns[i].size;
      r->length = static_cast<SQLULEN>(columns[i].size);
      r->octetLength = columns[i].size;
    }
    s->resultColumnCount = static_cast<uint16_t>(columns.size());
  }
  // The arguments the statement holds for the client core, against what they must be.
  static void ExpectArgs(const CorvantisStatement* s, const std::vector<Expected>& expected) {
    // Fatal, because the loop below runs over the expected list and would read past the
    // statement's arguments if there were fewer.
    ASSERT_EQ(s->catalogArgCount, expected.size());
    ASSERT_NE(s->catalogArgs, nullptr);
    for (size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE("argument " + std::to_string(i + 1));
      const CL_VarDef& d = s->catalogArgs[i];
      const Expected& e = expected[i];
      // Arguments are of kind 2; the lookups of result columns further down use kind 1.
      EXPECT_EQ(d.kind, 2);
      EXPECT_EQ(d.callerNumber, i + 1);
      EXPECT_EQ(d.name, nullptr);
      EXPECT_EQ(d.codePageName, nullptr);
      ASSERT_NE(d.lengths, nullptr);
      ASSERT_NE(d.indicators, nullptr);
      if (e.number) {
        EXPECT_EQ(d.dataType, CL_WIRE_INT16);
        EXPECT_EQ(d.attribute, SQL_SMALLINT);
        EXPECT_EQ(d.length, 2u);
        EXPECT_EQ(d.value1, 10u);
        EXPECT_EQ(*d.lengths, 2);
        EXPECT_EQ(*d.indicators, 0);
        ASSERT_NE(d.data, nullptr);
        int16_t value = 0;
        // The value is copied out because data is an untyped pointer; this asks nothing of its
        // alignment.
        std::memcpy(&value, d.data, 2);
        EXPECT_EQ(value, e.value);
        continue;
      }
      EXPECT_EQ(d.dataType, CL_WIRE_TEXT);
      EXPECT_EQ(d.attribute, SQL_VARCHAR);
      EXPECT_EQ(d.value2, 0u);
      // A NULL is told apart by its indicator of -1. An empty text has the same zero lengths but
      // an indicator of 0, so a check of the lengths alone would miss a mix-up of the two.
      if (e.text == nullptr) {
        EXPECT_EQ(*d.indicators, -1);
        EXPECT_EQ(d.length, 0u);
        EXPECT_EQ(*d.lengths, 0);
        EXPECT_EQ(d.value1, 0u);
        continue;
      }
      // Lengths count UTF-8 bytes, not characters: the four UTF-16 units of the non-ASCII column
      // name travel as five bytes.
      const uint32_t bytes = static_cast<uint32_t>(std::strlen(e.text));
      EXPECT_EQ(*d.indicators, 0) << "a value, never NULL";
      EXPECT_EQ(d.length, bytes);
      EXPECT_EQ(d.value1, bytes);
      EXPECT_EQ(*d.lengths, static_cast<int32_t>(bytes));
      // For an empty text the data pointer is left open: it may be null or not.
      if (bytes > 0) {
        ASSERT_NE(d.data, nullptr);
        EXPECT_EQ(std::string(static_cast<const char*>(d.data), bytes), e.text);
      }
    }
  }
  // The cast relies on SQLWCHAR being as wide as char16_t. The string is taken by non-constant
  // reference because the hooks want a writable pointer.
  static SQLWCHAR* W(std::u16string& s) { return reinterpret_cast<SQLWCHAR*>(s.data()); }
};

// One hook call on a statement.
struct HookCase {
  const char* name;
  std::function<int(CorvantisStatement*)> call;
  std::vector<Expected> args;
};

TEST_F(CatalogTest, EveryHookBuildsItsArgumentsInTheirWireForms) {
  CorvantisConnection* c = Connect();
  ASSERT_NE(c, nullptr);
  // Null, empty, plain and non-ASCII names; SQL_NTS and explicit lengths.
  static std::u16string empty = u"", table = u"T_1", column = u"caf\u00e9", types = u"'TABLE','VIEW'",
                        proc = u"p%", schema = u"s";
  // The names above are static so that the lambdas can use them without capturing anything. In
  // each case args lists the arguments in the order in which the statement must hold them, which
  // is also the order of their caller numbers.
  const HookCase cases[] = {
      {"column privileges",
       [](CorvantisStatement* s) {
         // Covers the three forms of a name in one call: a null pointer becomes NULL, a pointer to
         // an empty text becomes a value of length zero, and SQL_NTS measures the text up to its
         // terminator.
         return s->queryColumnPrivileges(nullptr, 0, W(empty), SQL_NTS, W(table), SQL_NTS, W(column), SQL_NTS);
       },
       {Null(), Text(""), Text("T_1"), Text("caf\xC3\xA9")}},
      {"columns",
       [](CorvantisStatement* s) {
         // Explicit lengths count UTF-16 units and need no terminator: 3 takes just the first
         // three letters of the column name and leaves its last one out. Length 0 with a real
         // pointer is still a value, not NULL.
         return s->queryColumns(W(empty), 0, nullptr, 0, W(table), 3, W(column), 3);
       },
       {Text(""), Null(), Text("T_1"), Text("caf")}},
      {"foreign keys",
       [](CorvantisStatement* s) {
         // Six names, first the primary-key side and then the foreign-key side, each as catalog,
         // schema and table.
         return s->queryForeignKeys(nullptr, 0, W(schema), SQL_NTS, W(table), SQL_NTS, W(empty), SQL_NTS, nullptr, 0,
                                    W(column), SQL_NTS);
       },
       {Null(), Text("s"), Text("T_1"), Text(""), Null(), Text("caf\xC3\xA9")}},
      {"primary keys",
       [](CorvantisStatement* s) { return s->queryPrimaryKeys(nullptr, 0, nullptr, 0, W(table), SQL_NTS); },
       {Null(), Null(), Text("T_1")}},
      {"procedure columns",
       [](CorvantisStatement* s) {
         return s->queryProcedureColumns(nullptr, 0, W(schema), SQL_NTS, W(proc), SQL_NTS, W(empty), SQL_NTS);
       },
       {Null(), Text("s"), Text("p%"), Text("")}},
      {"procedures",
       [](CorvantisStatement* s) { return s->queryProcedures(W(empty), SQL_NTS, W(empty), SQL_NTS, W(proc), SQL_NTS); },
       {Text(""), Text(""), Text("p%")}},
      {"special columns",
       [](CorvantisStatement* s) {
         // Starts at 1 so that the 0 checked below must have been written by the hook.
         int local = 1;
         const int rc = s->querySpecialColumns(SQL_BEST_ROWID, nullptr, 0, nullptr, 0, W(table), SQL_NTS,
                                               SQL_SCOPE_SESSION, SQL_NULLABLE, &local);
         EXPECT_EQ(local, 0) << "the server's rows are read, nothing is computed locally";
         return rc;
       },
       {Small(SQL_BEST_ROWID), Null(), Null(), Text("T_1"), Small(SQL_SCOPE_SESSION), Small(SQL_NULLABLE)}},
      {"statistics, SQL_ENSURE",
       [](CorvantisStatement* s) {
         // SQL_ENSURE travels as 0 in the fifth argument. The next case asks for SQL_QUICK, but
         // with the last parameter set to 1, and is expected to send 0 as well.
         return s->queryStatistics(nullptr, 0, nullptr, 0, W(table), SQL_NTS, SQL_INDEX_UNIQUE, SQL_ENSURE, 0);
       },
       {Null(), Null(), Text("T_1"), Small(SQL_INDEX_UNIQUE), Small(0)}},
      {"statistics for special columns",
       [](CorvantisStatement* s) {
         return s->queryStatistics(nullptr, 0, nullptr, 0, W(table), SQL_NTS, SQL_INDEX_ALL, SQL_QUICK, 1);
       },
       {Null(), Null(), Text("T_1"), Small(SQL_INDEX_ALL), Small(0)}},
      {"table privileges",
       [](CorvantisStatement* s) { return s->queryTablePrivileges(nullptr, 0, W(schema), 1, W(table), SQL_NTS); },
       {Null(), Text("s"), Text("T_1")}},
      {"tables",
       [](CorvantisStatement* s) {
         return s->queryTablesW(nullptr, 0, nullptr, 0, W(table), SQL_NTS, W(types), SQL_NTS);
       },
       {Null(), Null(), Text("T_1"), Text("'TABLE','VIEW'")}},
      {"tables, all catalogs",
       [](CorvantisStatement* s) {
         // Static for the same reason as the names at the top: the lambda captures nothing.
         static std::u16string percent = u"%";
         return s->queryTablesW(W(percent), SQL_NTS, W(empty), SQL_NTS, W(empty), SQL_NTS, W(empty), SQL_NTS);
       },
       {Text("%"), Text(""), Text(""), Text("")}},
  };
  for (const HookCase& k : cases) {
    SCOPED_TRACE(k.name);
    CorvantisStatement* s = Statement(c);
    ASSERT_NE(s, nullptr);
    // Errors are to land in this statement's own list, which the failure messages below print.
    RtErrorListScope scope(&s->diagnostics);
    // "%" as a catalog needs a server with catalogs; this one has none, so say it has.
    c->catalogSupport11148 = std::string(k.name) == "tables, all catalogs" ? 128 : 0;
    // Two columns are described, yet columnsDefined is expected to be 1 after the call: it is a
    // flag, not a count.
    DescribeColumns(s, {{SQL_WVARCHAR, 128}, {SQL_INTEGER, 0}});
    ASSERT_EQ(k.call(s), 0) << Describe(RecordsOf(s->diagnostics));
    ExpectArgs(s, k.args);
    EXPECT_EQ(s->columnsDefined, 1u);
    // A close before any fetch: the deferred request still reads its arguments on its way out
    // ahead of the close, after which they go.
    EXPECT_EQ(s->closeStatement(0), 0) << Describe(RecordsOf(s->diagnostics));
    // The arguments belong to the statement and go with the close; the test frees nothing itself.
    EXPECT_EQ(s->catalogArgs, nullptr);
    EXPECT_EQ(s->catalogArgCount, 0u);
  }
  // Ends the pretence of the loop, so the connection is torn down with what this server really
  // reports.
  c->catalogSupport11148 = 0;
}

TEST_F(CatalogTest, ResultColumnsTravelAsTheirDescriptionSays) {
  CorvantisConnection* c = Connect();
  ASSERT_NE(c, nullptr);
  CorvantisStatement* s = Statement(c);
  ASSERT_NE(s, nullptr);
  RtErrorListScope scope(&s->diagnostics);
  DescribeColumns(s, {{SQL_WVARCHAR, 128}, {SQL_VARCHAR, 254}, {SQL_SMALLINT, 0}, {SQL_INTEGER, 0}, {SQL_WCHAR, 3}});
  // The flag must be set before the request, because the wire types and sizes checked below are
  // worked out from the description during that call.
  s->resultColumn(4)->attrFlags |= BaseDescRecord::FlagUnsigned;
  static std::u16string table = u"t";
  ASSERT_EQ(s->queryPrimaryKeys(nullptr, 0, nullptr, 0, reinterpret_cast<SQLWCHAR*>(table.data()), SQL_NTS), 0)
      << Describe(RecordsOf(s->diagnostics));
  // Text buffers are counted in characters and transfers in bytes. With 3 bytes per character, for
  // example, a column of 128 would have a buffer size of 128 and a transfer size of 384. Numbers
  // have the same size in both.
  const uint32_t perChar = static_cast<uint32_t>(c->maxBytesPerChar);
  struct Want {
    uint16_t wire;
    uint32_t buffer, transfer, kind;
  } want[] = {{CL_WIRE_TEXT, 128, 128 * perChar, 1},
              {CL_WIRE_TEXT, 254, 254 * perChar, 1},
              {CL_WIRE_INT16, 2, 2, 5},
              {CL_WIRE_INT32, 4, 4, 8},
              {CL_WIRE_TEXT, 3, 3 * perChar, 1}};
  uint64_t image = 0;
  for (uint16_t n = 1; n <= 5; ++n) {
    SCOPED_TRACE("column " + std::to_string(n));
    const CorvantisIRDRecord* r = s->resultColumn(n);
    EXPECT_EQ(r->wireType, want[n - 1].wire);
    EXPECT_EQ(r->bufferSize, want[n - 1].buffer);
    EXPECT_EQ(r->transferSize, want[n - 1].transfer);
    EXPECT_EQ(r->conversionKind, want[n - 1].kind);
    EXPECT_EQ(r->longColumn, 0u);
    ASSERT_NE(r->dataSlot, nullptr);
    ASSERT_NE(r->indicatorSlot, nullptr);
    // Each column takes 16 bytes plus its transfer size rounded up to a multiple of 8. The small
    // integer's 2 bytes become 8, so it takes 24; a transfer of 9 bytes would become 16 and take
    // 32. The sum over all five must match rowImageSize after the loop.
    image += 16 + ((want[n - 1].transfer + 7) & ~7u);
    // The core knows the column with exactly these sizes and slots.
    CL_VarDefOut out{};
    // Kind 1 asks for a result column, found by its number.
    out.kind = 1;
    ASSERT_EQ(KTGetVarDef(s->serverCursor, &out, n), 0);
    EXPECT_EQ(out.dataType, want[n - 1].wire);
    // The core is told the buffer size, not the transfer size, which differ for text when a
    // character can take more than one byte.
    EXPECT_EQ(out.length, want[n - 1].buffer);
  }
  EXPECT_EQ(s->rowImageSize, image);
  // All five columns have a bounded size, with longColumn 0, and the statement is expected to
  // fetch them in blocks.
  EXPECT_EQ(s->fetchMode, static_cast<uint32_t>(CorvantisStatement::FetchBlock));
}

TEST_F(CatalogTest, ACatalogNameOnAServerWithoutCatalogsIsRefusedBeforeAnythingIsBuilt) {
  CorvantisConnection* c = Connect();
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->catalogSupport11148, 0u) << "the test server has no catalogs";
  static std::u16string main = u"main", table = u"t";
  auto* M = reinterpret_cast<SQLWCHAR*>(main.data());
  auto* T = reinterpret_cast<SQLWCHAR*>(table.data());
  // Each case gives the catalog name M in one place. Foreign keys appear twice because either side
  // can carry a catalog, and a check of the first alone would let the second through.
  const std::pair<const char*, std::function<int(CorvantisStatement*)>> cases[] = {
      {"column privileges", [&](CorvantisStatement* s) { return s->queryColumnPrivileges(M, SQL_NTS, nullptr, 0, T, SQL_NTS, nullptr, 0); }},
      {"columns", [&](CorvantisStatement* s) { return s->queryColumns(M, 4, nullptr, 0, T, SQL_NTS, nullptr, 0); }},
      {"foreign keys, primary side",
       [&](CorvantisStatement* s) {
         return s->queryForeignKeys(M, SQL_NTS, nullptr, 0, T, SQL_NTS, nullptr, 0, nullptr, 0, nullptr, 0);
       }},
      {"foreign keys, foreign side",
       [&](CorvantisStatement* s) {
         return s->queryForeignKeys(nullptr, 0, nullptr, 0, nullptr, 0, M, SQL_NTS, nullptr, 0, T, SQL_NTS);
       }},
      {"primary keys", [&](CorvantisStatement* s) { return s->queryPrimaryKeys(M, SQL_NTS, nullptr, 0, T, SQL_NTS); }},
      {"procedure columns",
       [&](CorvantisStatement* s) { return s->queryProcedureColumns(M, SQL_NTS, nullptr, 0, T, SQL_NTS, nullptr, 0); }},
      {"procedures", [&](CorvantisStatement* s) { return s->queryProcedures(M, SQL_NTS, nullptr, 0, T, SQL_NTS); }},
      {"special columns",
       [&](CorvantisStatement* s) {
         int local = 1;
         return s->querySpecialColumns(SQL_BEST_ROWID, M, SQL_NTS, nullptr, 0, T, SQL_NTS, SQL_SCOPE_SESSION,
                                       SQL_NULLABLE, &local);
       }},
      {"statistics",
       [&](CorvantisStatement* s) {
         return s->queryStatistics(M, SQL_NTS, nullptr, 0, T, SQL_NTS, SQL_INDEX_ALL, SQL_QUICK, 0);
       }},
      {"table privileges",
       [&](CorvantisStatement* s) { return s->queryTablePrivileges(M, SQL_NTS, nullptr, 0, T, SQL_NTS); }},
      {"tables", [&](CorvantisStatement* s) { return s->queryTablesW(M, SQL_NTS, nullptr, 0, T, SQL_NTS, nullptr, 0); }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.first);
    CorvantisStatement* s = Statement(c);
    ASSERT_NE(s, nullptr);
    RtErrorListScope scope(&s->diagnostics);
    DescribeColumns(s, {{SQL_WVARCHAR, 128}});
    // Reset after the statement and its description are made, so only what the hook itself sends
    // is counted.
    g_sends = 0;
    CCQUEUE_SetTransport(&kCounting);
    EXPECT_EQ(k.second(s), 1);
    // The refused call left nothing waiting: a request of the statement's own goes out alone.
    EXPECT_EQ(s->catalogArgs, nullptr);
    EXPECT_EQ(s->columnsDefined, 0u);
    EXPECT_EQ(g_sends.load(), 0);
    // The normal transport returns before the next round makes its statement.
    CCQUEUE_SetTransport(nullptr);
    const auto records = RecordsOf(s->diagnostics);
    // HYC00 is ODBC's state for an optional feature that is not implemented.
    EXPECT_TRUE(HasState(records, u"HYC00")) << Describe(records);
  }
}

TEST_F(CatalogTest, AnEmptyCatalogNameIsNotACatalog) {
  CorvantisConnection* c = Connect();
  ASSERT_NE(c, nullptr);
  CorvantisStatement* s = Statement(c);
  ASSERT_NE(s, nullptr);
  RtErrorListScope scope(&s->diagnostics);
  DescribeColumns(s, {{SQL_WVARCHAR, 128}});
  static std::u16string empty = u"";
  auto* E = reinterpret_cast<SQLWCHAR*>(empty.data());
  // ODBC's "" names the objects without a catalog: on this server, every one.
  EXPECT_EQ(s->queryColumns(E, SQL_NTS, nullptr, 0, nullptr, 0, nullptr, 0), 0) << Describe(RecordsOf(s->diagnostics));
  // Both sides get the empty catalog, once with length 0 and once with SQL_NTS. The call follows
  // the previous hook with no close between them, so a hook must also cope with a request that was
  // left unfetched.
  EXPECT_EQ(s->queryForeignKeys(E, 0, nullptr, 0, nullptr, 0, E, SQL_NTS, nullptr, 0, nullptr, 0), 0)
      << Describe(RecordsOf(s->diagnostics));
  EXPECT_FALSE(HasState(RecordsOf(s->diagnostics), u"HYC00"));
}

TEST_F(CatalogTest, ArgumentsGoThroughTheTranslationLibrary) {
  CorvantisConnection* c = Connect();
  ASSERT_NE(c, nullptr);
  // The path is widened one char at a time, which is right for ASCII paths only.
  const std::string path = CRV_TRANSLATE_LIBRARY;
  ASSERT_EQ(c->loadTranslationLibrary(std::u16string(path.begin(), path.end()).c_str()), 0);
  CorvantisStatement* s = Statement(c);
  ASSERT_NE(s, nullptr);
  RtErrorListScope scope(&s->diagnostics);
  DescribeColumns(s, {{SQL_WVARCHAR, 128}});
  // The library lower-cases on the way to the data source.
  static std::u16string table = u"Orders", empty = u"";
  EXPECT_EQ(s->queryTablesW(reinterpret_cast<SQLWCHAR*>(empty.data()), SQL_NTS, nullptr, 0,
                            reinterpret_cast<SQLWCHAR*>(table.data()), SQL_NTS, nullptr, 0),
            0)
      << Describe(RecordsOf(s->diagnostics));
  // Translation changes Orders to orders but must keep the other forms apart: the empty catalog
  // stays a value and the missing schema and types stay NULL.
  ExpectArgs(s, {Text(""), Null(), Text("orders"), Null()});
  // The close comes before the unload, so no request of the statement is still open when the
  // library goes.
  EXPECT_EQ(s->closeStatement(0), 0);
  c->unloadTranslationLibrary();
}

TEST_F(CatalogTest, ARefusedRequestPostsTheServersDiagnosticsAtTheFirstFetch) {
  CorvantisConnection* c = Connect();
  ASSERT_NE(c, nullptr);
  CorvantisStatement* s = Statement(c);
  ASSERT_NE(s, nullptr);
  RtErrorListScope scope(&s->diagnostics);
  DescribeColumns(s, {{SQL_WVARCHAR, 128}});
  // No server answers a catalog request of this number.
  ASSERT_EQ(s->executeServerCatalog(99, nullptr, 0), 0) << Describe(RecordsOf(s->diagnostics));
  int atEnd = -1;
  // The call before returned 0 because the request is deferred; the server's refusal can show no
  // earlier than this first fetch.
  EXPECT_EQ(s->fetchNextRow(&atEnd), 1);
  const auto records = RecordsOf(s->diagnostics);
  // Fatal, because the next line reads the first record.
  ASSERT_FALSE(records.empty());
  EXPECT_FALSE(records[0].warning);
  // The server's own text names the request number, which shows that its message was passed on and
  // not replaced by a general one.
  EXPECT_TRUE(HasText(records, u"99")) << Describe(records);
  // The statement is usable afterwards.
  EXPECT_EQ(s->closeStatement(0), 0) << Describe(RecordsOf(s->diagnostics));
  // Clears the refusal, so that what the last check prints comes from the new execution.
  s->diagnostics.clear();
  EXPECT_EQ(ExecDirect(s, u"SELECT 1"), SQL_SUCCESS) << Describe(RecordsOf(s->diagnostics));
}

TEST_F(CatalogTest, AllocationFailureAtEveryStepOfAHookLeavesTheStatementConsistent) {
  CorvantisConnection* c = Connect();
  ASSERT_NE(c, nullptr);
  // The table name is not ASCII, so its two characters must arrive as three bytes; this takes the
  // conversion through the failing allocations too.
  static std::u16string table = u"t\u00e9", column = u"c";
  bool reachedEnd = false;
  // n is the number of the allocation that is made to fail. It rises by one each round until the
  // hook finishes before the failure is reached, which means that every allocation it makes has
  // had its turn. The limit of 500 stops a loop that would not end, and the check after the loop
  // tells the two apart.
  for (int n = 1; n < 500 && !reachedEnd; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    // A new statement for each round, made outside the failing block, so its own allocations are
    // not counted and nothing is carried over from the round before.
    CorvantisStatement* s = Statement(c);
    ASSERT_NE(s, nullptr);
    RtErrorListScope scope(&s->diagnostics);
    DescribeColumns(s, {{SQL_WVARCHAR, 128}, {SQL_SMALLINT, 0}, {SQL_INTEGER, 0}});
    bool fired = false;
    int rc = 0;
    {
      // The block confines the failure to the hook call; the checks after it allocate memory of
      // their own. Fired is read while the object still exists.
      crvtest::FailNth fail(n);
      rc = s->querySpecialColumns(SQL_BEST_ROWID, nullptr, 0, nullptr, 0, reinterpret_cast<SQLWCHAR*>(table.data()),
                                  SQL_NTS, SQL_SCOPE_SESSION, SQL_NULLABLE, nullptr);
      fired = crvtest::FailNth::Fired();
    }
    reachedEnd = !fired;
    // Three outcomes are allowed. A failed call must leave a record, or at least the allocation
    // flag, since the record itself may be what could not be allocated. A call that met no failure
    // must have built all its arguments. A call that succeeded in spite of the failure is held to
    // the wholeness checks alone.
    if (rc != 0) {
      EXPECT_TRUE(s->diagnostics.recordCount() > 0 || s->diagnostics.allocationFailed()) << "a failure says so";
    } else if (!fired) {
      ExpectArgs(s, {Small(SQL_BEST_ROWID), Null(), Null(), Text("t\xC3\xA9"), Small(SQL_SCOPE_SESSION),
                     Small(SQL_NULLABLE)});
    }
    // Whatever was built is whole: every argument the statement holds has its words.
    for (uint32_t i = 0; i < s->catalogArgCount; ++i) {
      EXPECT_NE(s->catalogArgs[i].lengths, nullptr);
      EXPECT_NE(s->catalogArgs[i].indicators, nullptr);
      // An argument without text may have a null data pointer; one with a length may not.
      if (s->catalogArgs[i].length > 0) {
        EXPECT_NE(s->catalogArgs[i].data, nullptr);
      }
    }
    // Drops the possibly half-built request, so that the next hook starts afresh on the same
    // statement.
    s->closeStatement(0);
    s->diagnostics.clear();
    // The same hook runs whole on the same statement afterwards.
    ASSERT_EQ(s->queryColumns(nullptr, 0, nullptr, 0, reinterpret_cast<SQLWCHAR*>(table.data()), SQL_NTS,
                              reinterpret_cast<SQLWCHAR*>(column.data()), SQL_NTS),
              0)
        << Describe(RecordsOf(s->diagnostics));
    ExpectArgs(s, {Null(), Null(), Text("t\xC3\xA9"), Text("c")});
    s->closeStatement(0);
  }
  EXPECT_TRUE(reachedEnd);
}

TEST_F(CatalogTest, TheTypeTableIsLoadedOnceAndASecondCallSendsNothing) {
  CorvantisConnection* c = Connect();
  ASSERT_NE(c, nullptr);
  // The test is about loading on demand, which applies from 5.5 on; an older server sends the
  // table with the logon.
  ASSERT_GE(c->serverVersion, drvServerVersion(5, 5));
  ASSERT_EQ(c->typeTable, nullptr) << "from 5.5 on nothing is loaded at logon";
  // A described column shares its type entry with the connection's type cache.
  CorvantisStatement* described = Statement(c);
  ASSERT_NE(described, nullptr);
  ASSERT_EQ(ExecDirect(described, u"SELECT CAST(1 AS INTEGER) AS n"), SQL_SUCCESS)
      << Describe(RecordsOf(described->diagnostics));
  ASSERT_NE(c->typeCache, nullptr);
  // Kept to show after the load that the cache is still the same object and was not rebuilt.
  const TypeRecord* cached = c->typeCache;

  CorvantisStatement* s = Statement(c);
  ASSERT_NE(s, nullptr);
  RtErrorListScope scope(&s->diagnostics);
  g_sends = 0;
  CCQUEUE_SetTransport(&kCounting);
  ASSERT_EQ(s->loadTypeInfo(), 0) << Describe(RecordsOf(s->diagnostics));
  // Shows that the counter is in place, so that the zero further down means something.
  EXPECT_GT(g_sends.load(), 0);
  uint32_t rows = 0;
  const TypeRecord* table = c->catalogTypeTable(&rows);
  ASSERT_NE(table, nullptr);
  EXPECT_GT(rows, 0u);
  // The cache and what shares it survive the load.
  EXPECT_EQ(c->typeCache, cached);
  SQLWCHAR name[64] = {};
  SQLSMALLINT length = 0;
  // Reads the type name through the entry shared with the cache, which would be gone if the load
  // had replaced the cached types. The size passed is in bytes, as ODBC counts this buffer.
  EXPECT_EQ(described->colAttribute(1, SQL_DESC_TYPE_NAME, name, sizeof name, &length, nullptr), SQL_SUCCESS)
      << Describe(RecordsOf(described->diagnostics));
  EXPECT_GT(length, 0);

  CorvantisStatement* again = Statement(c);
  ASSERT_NE(again, nullptr);
  RtErrorListScope againScope(&again->diagnostics);
  g_sends = 0;
  // Asked on another statement and then on the one that loaded it: the table belongs to the
  // connection, so neither has to send anything.
  EXPECT_EQ(again->loadTypeInfo(), 0);
  EXPECT_EQ(s->loadTypeInfo(), 0);
  EXPECT_EQ(g_sends.load(), 0);
  CCQUEUE_SetTransport(nullptr);
  uint32_t rowsAgain = 0;
  // The same address and row count: the table was neither loaded again nor copied.
  EXPECT_EQ(c->catalogTypeTable(&rowsAgain), table);
  EXPECT_EQ(rowsAgain, rows);
  // The load's definitions are gone from the cursor: it runs a statement of its own.
  EXPECT_EQ(ExecDirect(s, u"SELECT 'x', 2"), SQL_SUCCESS) << Describe(RecordsOf(s->diagnostics));
  // The definitions of the type request would not fit this row of a text and a number, so a fetch
  // that works shows that they were replaced.
  EXPECT_EQ(s->fetch(), SQL_SUCCESS) << Describe(RecordsOf(s->diagnostics));
}

TEST_F(CatalogTest, StatementsOnSeveralThreadsLoadTheTypeTableOnce) {
  CorvantisConnection* c = Connect();
  ASSERT_NE(c, nullptr);
  constexpr int kThreads = 4;
  std::vector<CorvantisStatement*> statements;
  for (int i = 0; i < kThreads; ++i) {
    // The statements are made here, one after the other, so that the load is the only thing the
    // threads do at the same time.
    statements.push_back(Statement(c));
    ASSERT_NE(statements.back(), nullptr);
  }
  std::atomic<int> failures{0};
  // Sized in advance: each thread writes its own element, so no lock is needed and the vector does
  // not move while they run.
  std::vector<const TypeRecord*> seen(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // i is captured by value because the loop goes on changing it. The rest is captured by
    // reference, which holds because all threads are joined before these variables go.
    threads.emplace_back([&, i] {
      RtErrorListScope scope(&statements[i]->diagnostics);
      if (statements[i]->loadTypeInfo() != 0) ++failures;
      uint32_t rows = 0;
      seen[i] = c->catalogTypeTable(&rows);
    });
  }
  // The join must come before the results are read: it makes the plain writes to seen visible
  // here.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_NE(seen[i], nullptr) << i;
    // All threads must get the same address. A thread that loaded a second table and put it in
    // place of the first would show up here as a difference.
    EXPECT_EQ(seen[i], seen[0]) << "one table, never replaced: " << i;
  }
}

TEST_F(CatalogTest, BeforeFiveFiveTheTableComesWithTheLogonAndForeignKeysDefineThirteenColumns) {
  CorvantisConnection* c = Connect("", {"--server-version", "5.4"});
  ASSERT_NE(c, nullptr);
  // Makes sure the server option took effect; otherwise the test would run against the newer
  // behaviour.
  ASSERT_LT(c->serverVersion, drvServerVersion(5, 5));
  uint32_t rows = 0;
  // Asked before any loadTypeInfo, so the table can only have come with the connection.
  const TypeRecord* table = c->catalogTypeTable(&rows);
  ASSERT_NE(table, nullptr);
  CorvantisStatement* s = Statement(c);
  ASSERT_NE(s, nullptr);
  RtErrorListScope scope(&s->diagnostics);
  g_sends = 0;
  CCQUEUE_SetTransport(&kCounting);
  EXPECT_EQ(s->loadTypeInfo(), 0);
  // The load succeeds without a request because the table is already there, and the address
  // checked next shows that it was not replaced.
  EXPECT_EQ(g_sends.load(), 0);
  CCQUEUE_SetTransport(nullptr);
  EXPECT_EQ(c->catalogTypeTable(&rows), table);

  // All fourteen columns are described on purpose: leaving out the last one must be the hook's
  // doing, not the description's.
  DescribeColumns(s, kForeignKeyColumns);
  static std::u16string pk = u"a";
  ASSERT_EQ(s->queryForeignKeys(nullptr, 0, nullptr, 0, reinterpret_cast<SQLWCHAR*>(pk.data()), SQL_NTS, nullptr, 0,
                                nullptr, 0, nullptr, 0),
            0)
      << Describe(RecordsOf(s->diagnostics));
  CL_VarDefOut out{};
  out.kind = 1;
  // Column 13 is still found, so exactly one column was left out.
  EXPECT_EQ(KTGetVarDef(s->serverCursor, &out, 13), 0);
  // DEFERRABILITY is not asked of a server that does not know it.
  CL_VarDefOut fourteenth{};
  fourteenth.kind = 1;
  EXPECT_NE(KTGetVarDef(s->serverCursor, &fourteenth, 14), 0);
}

TEST_F(CatalogTest, FromFiveFiveForeignKeysDefineAllFourteenColumns) {
  CorvantisConnection* c = Connect();
  ASSERT_NE(c, nullptr);
  CorvantisStatement* s = Statement(c);
  ASSERT_NE(s, nullptr);
  RtErrorListScope scope(&s->diagnostics);
  DescribeColumns(s, kForeignKeyColumns);
  static std::u16string pk = u"a";
  ASSERT_EQ(s->queryForeignKeys(nullptr, 0, nullptr, 0, reinterpret_cast<SQLWCHAR*>(pk.data()), SQL_NTS, nullptr, 0,
                                nullptr, 0, nullptr, 0),
            0)
      << Describe(RecordsOf(s->diagnostics));
  CL_VarDefOut out{};
  out.kind = 1;
  // The counterpart of the test above, with the same description and the same call: only the
  // server's version decides whether column 14 is defined.
  EXPECT_EQ(KTGetVarDef(s->serverCursor, &out, 14), 0);
  EXPECT_EQ(out.dataType, CL_WIRE_INT16);
}

}  // namespace

namespace {

using drvtest::Describe;
using drvtest::RecordsOf;

// Needs nothing beyond the base class, since these tests leave the transport alone.
class CatalogCloseTest : public drvtest::ParamsTest {};

// A catalog request reset before its first fetch is gone with the reset: the statement's next
// execution neither carries it nor reads its freed arguments, whether the cursor had reached
// the server before or not.
TEST_F(CatalogCloseTest, ARequestClosedBeforeItsFetchIsDropped) {
  CorvantisConnection* c = Connect();
  ASSERT_NE(c, nullptr);
  // First a statement that has not run yet, then one whose cursor the server already knows from an
  // earlier execution. They take different ways through the close: in the second the request still
  // travels ahead of it.
  for (bool cursorKnown : {false, true}) {
    SCOPED_TRACE(cursorKnown ? "cursor on the server" : "cursor still to be opened");
    CorvantisStatement* s = Statement(c);
    ASSERT_NE(s, nullptr);
    if (cursorKnown) {
      ASSERT_EQ(ExecDirect(s, u"SELECT 1"), SQL_SUCCESS) << Describe(RecordsOf(s->diagnostics));
      // Ends the result but keeps the statement, so its cursor stays known for the request that
      // follows.
      ASSERT_EQ(s->freeStmt(SQL_CLOSE), SQL_SUCCESS);
    }
    {
      RtErrorListScope scope(&s->diagnostics);
      ASSERT_EQ(s->ensureDescRecords(1, BaseStatement::RecIrd), 0);
      s->resultColumn(1)->type = SQL_WVARCHAR;
      s->resultColumn(1)->precision = 128;
      s->resultColumnCount = 1;
      // The type request, which every server answers, carrying one text argument of the
      // hooks' own form: it travels ahead of the close when the cursor is known.
      auto* args = static_cast<CL_VarDef*>(ramAllocZeroed(sizeof(CL_VarDef)));
      // The array and its parts come from the ram allocator because the statement takes them over
      // and frees them; memory from new or from the stack would not do.
      ASSERT_NE(args, nullptr);
      args[0].callerNumber = 1;
      args[0].kind = 2;
      args[0].dataType = CL_WIRE_TEXT;
      args[0].attribute = SQL_VARCHAR;
      args[0].data = ramStrDupA("nothing_here");
      // The text nothing_here has 12 characters; the length leaves out the terminator.
      args[0].length = args[0].value1 = 12;
      args[0].lengths = static_cast<int32_t*>(ramAllocZeroed(sizeof(int32_t)));
      // Zeroed memory gives an indicator of 0, which means a value; a NULL would need -1.
      args[0].indicators = static_cast<int32_t*>(ramAllocZeroed(sizeof(int32_t)));
      ASSERT_TRUE(args[0].data != nullptr && args[0].lengths != nullptr && args[0].indicators != nullptr);
      *args[0].lengths = 12;
      ASSERT_EQ(s->executeServerCatalog(CatalogTypeInfo, args, 1), 0) << Describe(RecordsOf(s->diagnostics));
      // No fetch comes first, which is the point of the test: the request is still waiting when
      // the statement is closed.
      ASSERT_EQ(s->closeStatement(0), 0) << Describe(RecordsOf(s->diagnostics));
      // Removes the column described by hand, so the next execution describes its own result.
      s->clearResultColumns();
    }
    ASSERT_EQ(ExecDirect(s, u"SELECT 'after'"), SQL_SUCCESS) << Describe(RecordsOf(s->diagnostics));
    // If the dropped request were still queued, it would go out with this statement and read
    // arguments that are already freed. The row that is read back must be the new statement's own.
    ASSERT_EQ(s->fetch(), SQL_SUCCESS) << Describe(RecordsOf(s->diagnostics));
    char text[16] = {};
    SQLLEN length = 0;
    ASSERT_EQ(s->getData(1, SQL_C_CHAR, text, sizeof text, &length), SQL_SUCCESS);
    EXPECT_STREQ(text, "after");
  }
}

}  // namespace

namespace {

using drvtest::Describe;
using drvtest::RecordsOf;

// Result columns of each request by kind: T text, S small integer, I integer.
constexpr const char* kTablesColumns = "TTTTT";
// The position in the string is the column number, starting at 1, so a reader of column n looks at
// kinds[n - 1]. Column 17 here is an I, the column's place in its table.
constexpr const char* kColumnsColumns = "TTTTSTIISSSTTSSIIT";
constexpr const char* kPrimaryKeyColumns = "TTTTST";
// The same fourteen kinds as in kForeignKeyColumns, written as letters.
constexpr const char* kForeignKeyColumnKinds = "TTTTTTTTSSSTTS";
constexpr const char* kStatisticsColumns = "TTTSTTSSTTIIT";
constexpr const char* kSpecialColumns = "STSTIISS";
constexpr const char* kTablePrivilegeColumns = "TTTTTTT";
constexpr const char* kColumnPrivilegeColumns = "TTTTTTTT";
constexpr const char* kProcedureColumns = "TTTIIITS";
constexpr const char* kProcedureColumnColumns = "TTTTSSTIISSSTTSSIIT";

// The requests against a schema of two tables with a foreign key and an index, a view, and two
// tables whose names tell a pattern's "_" from a literal one; the rows read back through the
// fetch and column-value paths every result uses.
class CatalogServerTest : public drvtest::ParamsTest {
 protected:
  void SetUp() override {
    ParamsTest::SetUp();
    // ServerArgs is asked here and not in a constructor, where a derived fixture's override would
    // not yet be in effect.
    c_ = Connect("", ServerArgs());
    ASSERT_NE(c_, nullptr);
    // Order matters: each statement comes after the tables it names. e_p and exp are there for the
    // patterns, since e_p, emp and exp all match when the underscore stands for any one character.
    for (const char16_t* sql :
         {u"CREATE TABLE dept (id INTEGER PRIMARY KEY, name VARCHAR(20) NOT NULL)",
          u"CREATE TABLE emp (id INTEGER PRIMARY KEY, dept_id INTEGER REFERENCES dept(id) ON DELETE CASCADE, "
          u"last_name VARCHAR(30))",
          u"CREATE INDEX emp_dept ON emp(dept_id)", u"CREATE VIEW staff AS SELECT last_name FROM emp",
          u"CREATE TABLE e_p (x INTEGER)", u"CREATE TABLE exp (x INTEGER)"}) {
      ASSERT_TRUE(Run(c_, sql));
    }
  }
  // A derived fixture overrides this to run the same schema on another server version.
  virtual std::vector<std::string> ServerArgs() const { return {}; }
  // Describes a result from its letters. Any letter other than T or S counts as an integer, so a
  // wrong one is not reported.
  static void DescribeKinds(CorvantisStatement* s, const char* kinds) {
    const auto n = static_cast<int32_t>(std::strlen(kinds));
    ASSERT_EQ(s->ensureDescRecords(n, BaseStatement::RecIrd), 0);
    for (int32_t i = 0; i < n; ++i) {
      CorvantisIRDRecord* r = s->resultColumn(static_cast<uint16_t>(i + 1));
      ASSERT_NE(r, nullptr);
      r->type = kinds[i] == 'T' ? SQL_WVARCHAR : kinds[i] == 'S' ? SQL_SMALLINT : SQL_INTEGER;
      r->precision = kinds[i] == 'T' ? 128 : 0;
      r->length = static_cast<SQLULEN>(r->precision);
    }
    s->resultColumnCount = static_cast<uint16_t>(n);
  }
  // One column of the current row as text ("NULL" for NULL).
  static std::string Value(CorvantisStatement* s, uint16_t column, char kind) {
    SQLLEN length = 0;
    // Each value whole, as the statement layer reads a catalog column.
    s->resetColumnValue();
    if (kind == 'T') {
      // 128 characters of up to four UTF-8 bytes make 512, which fits with its terminator.
      char text[600] = {};
      BaseOutputBuffer out(text, static_cast<SQLLEN>(sizeof text), &length);
      // A failure becomes text and not an assertion, so it shows up as a difference in the row
      // comparison.
      if (s->readColumnValue(column, SQL_C_CHAR, &out) != 0) return "(failed)";
      return length == SQL_NULL_DATA ? "NULL" : std::string(text);
    }
    int32_t number = 0;
    int16_t small = 0;
    // The buffer must match the C type asked for: two bytes for SQL_C_SSHORT, four for
    // SQL_C_SLONG.
    BaseOutputBuffer out(kind == 'S' ? static_cast<void*>(&small) : static_cast<void*>(&number),
                         static_cast<SQLLEN>(kind == 'S' ? 2 : 4), &length);
    if (s->readColumnValue(column, kind == 'S' ? SQL_C_SSHORT : SQL_C_SLONG, &out) != 0) return "(failed)";
    // A NULL is known by its length alone. Without this check it would read as 0, the variable's
    // initial value, and look like a real number.
    if (length == SQL_NULL_DATA) return "NULL";
    return std::to_string(kind == 'S' ? small : number);
  }
  // Every row, each the chosen columns joined by '|'; "(failed)" when the fetch fails.
  static std::vector<std::string> Rows(CorvantisStatement* s, const char* kinds, const std::vector<uint16_t>& columns) {
    std::vector<std::string> rows;
    // Stops a fetch that would not reach its end; the results expected here have five rows at
    // most.
    for (int guard = 0; guard < 200; ++guard) {
      int atEnd = 0;
      if (s->fetchNextRow(&atEnd) != 0) {
        // Puts the diagnostics into the rows, so the failed comparison prints the reason.
        rows.push_back("(failed) " + Describe(RecordsOf(s->diagnostics)));
        break;
      }
      // Tested before any value is read, because at the end there is no current row.
      if (atEnd != 0) break;
      std::string row;
      for (uint16_t n : columns) {
        if (!row.empty()) row += '|';
        row += Value(s, n, kinds[n - 1]);
      }
      rows.push_back(row);
    }
    return rows;
  }
  struct Request {
    const char* name;
    const char* kinds;
    std::function<int(CorvantisStatement*)> call;
    // The column numbers to read back, in the order in which they appear in each expected row.
    std::vector<uint16_t> columns;
    std::vector<std::string> rows;
  };
  // Runs each request on a statement of its own. The rows are read before the close, and their
  // order counts in the comparison. A fatal assertion ends the whole list, so later requests are
  // then not tried.
  void RunAll(const std::vector<Request>& requests) {
    for (const Request& r : requests) {
      SCOPED_TRACE(r.name);
      CorvantisStatement* s = Statement(c_);
      ASSERT_NE(s, nullptr);
      RtErrorListScope scope(&s->diagnostics);
      DescribeKinds(s, r.kinds);
      ASSERT_EQ(r.call(s), 0) << Describe(RecordsOf(s->diagnostics));
      EXPECT_EQ(Rows(s, r.kinds, r.columns), r.rows);
      EXPECT_EQ(s->closeStatement(0), 0) << Describe(RecordsOf(s->diagnostics));
    }
  }
  // The hooks want non-constant pointers while the tests pass literals; nothing may write through
  // the result.
  static SQLWCHAR* W(const char16_t* text) { return reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(text)); }
  CorvantisConnection* c_ = nullptr;
};

TEST_F(CatalogServerTest, TablesByPatternTypeAndEnumeration) {
  // The name pattern applies to tables and views alike, and the index does not appear. The
  // backslash is doubled for the compiler: the server gets one, which makes the underscore stand
  // for itself. For the table types the three names are empty but not null, and the percent sign
  // is in the type argument.
  RunAll({
      {"every table", kTablesColumns,
       [](CorvantisStatement* s) { return s->queryTablesW(nullptr, 0, nullptr, 0, W(u"%"), SQL_NTS, nullptr, 0); },
       {1, 2, 3, 4},
       {"NULL|NULL|dept|TABLE", "NULL|NULL|e_p|TABLE", "NULL|NULL|emp|TABLE", "NULL|NULL|exp|TABLE",
        "NULL|NULL|staff|VIEW"}},
      {"_ is any one character", kTablesColumns,
       [](CorvantisStatement* s) { return s->queryTablesW(nullptr, 0, nullptr, 0, W(u"e_p"), SQL_NTS, nullptr, 0); },
       {3},
       {"e_p", "emp", "exp"}},
      {"an escaped _ is itself", kTablesColumns,
       [](CorvantisStatement* s) { return s->queryTablesW(nullptr, 0, nullptr, 0, W(u"e\\_p"), SQL_NTS, nullptr, 0); },
       {3},
       {"e_p"}},
      {"% and a type list", kTablesColumns,
       [](CorvantisStatement* s) {
         // dept also contains a t, but it is a table; the type list leaves the view alone.
         return s->queryTablesW(nullptr, 0, nullptr, 0, W(u"%t%"), SQL_NTS, W(u"'VIEW'"), SQL_NTS);
       },
       {3, 4},
       {"staff|VIEW"}},
      {"the table types", kTablesColumns,
       [](CorvantisStatement* s) { return s->queryTablesW(W(u""), 0, W(u""), 0, W(u""), 0, W(u"%"), SQL_NTS); },
       {4},
       {"SYSTEM TABLE", "TABLE", "VIEW"}},
  });
}

TEST_F(CatalogServerTest, ColumnsKeysStatisticsAndSpecialColumns) {
  // Type 4 is SQL_INTEGER and 12 is SQL_VARCHAR. In the second request the pattern picks one of
  // emp's three columns, and 30 is its declared size.
  RunAll({
      {"columns", kColumnsColumns,
       [](CorvantisStatement* s) { return s->queryColumns(nullptr, 0, nullptr, 0, W(u"dept"), SQL_NTS, W(u"%"), SQL_NTS); },
       {3, 4, 5, 17},
       {"dept|id|4|1", "dept|name|12|2"}},
      {"one column by pattern", kColumnsColumns,
       [](CorvantisStatement* s) { return s->queryColumns(nullptr, 0, nullptr, 0, W(u"emp"), SQL_NTS, W(u"last%"), SQL_NTS); },
       {4, 7},
       {"last_name|30"}},
      {"primary keys", kPrimaryKeyColumns,
       [](CorvantisStatement* s) { return s->queryPrimaryKeys(nullptr, 0, nullptr, 0, W(u"dept"), SQL_NTS); },
       {3, 4, 5},
       {"dept|id|1"}},
      {"foreign keys of the primary-key table", kForeignKeyColumnKinds,
       [](CorvantisStatement* s) {
         // Only the primary-key table is given, so the result lists the keys that point at dept.
         // The 1 is the column's place in the key, and the delete rule 0 is SQL_CASCADE, from ON
         // DELETE CASCADE.
         return s->queryForeignKeys(nullptr, 0, nullptr, 0, W(u"dept"), SQL_NTS, nullptr, 0, nullptr, 0, nullptr, 0);
       },
       {3, 4, 7, 8, 9, 11},
       {"dept|id|emp|dept_id|1|0"}},
      {"foreign keys of the foreign-key table", kForeignKeyColumnKinds,
       [](CorvantisStatement* s) {
         // The same relation asked from the other end must give the same pair of columns.
         return s->queryForeignKeys(nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, W(u"emp"), SQL_NTS);
       },
       {3, 4, 7, 8},
       {"dept|id|emp|dept_id"}},
      {"statistics, every index", kStatisticsColumns,
       [](CorvantisStatement* s) {
         // The first row, of type 0, is about the table as a whole and has no index or column
         // name. Type 3 is SQL_INDEX_OTHER, used for the plain index.
         return s->queryStatistics(nullptr, 0, nullptr, 0, W(u"emp"), SQL_NTS, SQL_INDEX_ALL, SQL_ENSURE, 0);
       },
       {3, 6, 7, 9},
       {"emp|NULL|0|NULL", "emp|emp_dept|3|dept_id"}},
      {"statistics, unique indexes", kStatisticsColumns,
       [](CorvantisStatement* s) {
         // emp_dept is not unique and drops out, which leaves the row for the table.
         return s->queryStatistics(nullptr, 0, nullptr, 0, W(u"emp"), SQL_NTS, SQL_INDEX_UNIQUE, SQL_QUICK, 0);
       },
       {6, 7},
       {"NULL|0"}},
      {"special columns", kSpecialColumns,
       [](CorvantisStatement* s) {
         // Passed because the hook takes the address; what it holds afterwards is not checked
         // here. The row gives id, the primary key, with type 4.
         int local = 1;
         return s->querySpecialColumns(SQL_BEST_ROWID, nullptr, 0, nullptr, 0, W(u"emp"), SQL_NTS, SQL_SCOPE_CURROW,
                                       SQL_NULLABLE, &local);
       },
       {2, 3},
       {"id|4"}},
  });
}

TEST_F(CatalogServerTest, PrivilegesAndProceduresAreEmptyResults) {
  // Empty results are successes: a fetch that failed would add a row starting with (failed), which
  // does not equal the empty list.
  RunAll({
      {"table privileges", kTablePrivilegeColumns,
       [](CorvantisStatement* s) { return s->queryTablePrivileges(nullptr, 0, nullptr, 0, W(u"%"), SQL_NTS); },
       {3},
       {}},
      {"column privileges", kColumnPrivilegeColumns,
       [](CorvantisStatement* s) {
         return s->queryColumnPrivileges(nullptr, 0, nullptr, 0, W(u"dept"), SQL_NTS, W(u"%"), SQL_NTS);
       },
       {4},
       {}},
      {"procedures", kProcedureColumns,
       [](CorvantisStatement* s) { return s->queryProcedures(nullptr, 0, nullptr, 0, W(u"%"), SQL_NTS); },
       {3},
       {}},
      {"procedure columns", kProcedureColumnColumns,
       [](CorvantisStatement* s) {
         return s->queryProcedureColumns(nullptr, 0, nullptr, 0, W(u"%"), SQL_NTS, W(u"%"), SQL_NTS);
       },
       {4},
       {}},
  });
}

// A NULL name and an empty one ask different things: no table is named "", every table is
// matched when none is given.
TEST_F(CatalogServerTest, AnEmptyNameIsAValueAndNotANull) {
  // The two requests differ in the column name alone. A null pointer sets no limit and gives both
  // columns of dept; a real pointer with length 0 is a name that no column has, so no row comes
  // back.
  RunAll({
      {"null column", kColumnsColumns,
       [](CorvantisStatement* s) { return s->queryColumns(nullptr, 0, nullptr, 0, W(u"dept"), SQL_NTS, nullptr, 0); },
       {4},
       {"id", "name"}},
      {"empty column", kColumnsColumns,
       [](CorvantisStatement* s) { return s->queryColumns(nullptr, 0, nullptr, 0, W(u"dept"), SQL_NTS, W(u""), 0); },
       {4},
       {}},
  });
}

// Builds the same schema on a 5.4 server; only the start argument differs.
class CatalogOldServerTest : public CatalogServerTest {
 protected:
  std::vector<std::string> ServerArgs() const override { return {"--server-version", "5.4"}; }
};

// A server before 5.5 knows no DEFERRABILITY: SQLForeignKeys' 14th column reads as NULL.
TEST_F(CatalogOldServerTest, ForeignKeysBeforeFiveFiveReadDeferrabilityAsNull) {
  ASSERT_LT(c_->serverVersion, drvServerVersion(5, 5));
  CorvantisStatement* s = Statement(c_);
  ASSERT_NE(s, nullptr);
  RtErrorListScope scope(&s->diagnostics);
  DescribeKinds(s, kForeignKeyColumnKinds);
  // Set by hand, since the hook is called directly and not through the ODBC function.
  s->apiId = SQL_API_SQLFOREIGNKEYS;
  ASSERT_EQ(s->queryForeignKeys(nullptr, 0, nullptr, 0, W(u"dept"), SQL_NTS, nullptr, 0, nullptr, 0, nullptr, 0), 0)
      << Describe(RecordsOf(s->diagnostics));
  // Column 14 is described but not defined for this server, so reading it must give NULL and not
  // fail or return an old value. The other three columns show that the row itself is right.
  EXPECT_EQ(Rows(s, kForeignKeyColumnKinds, {3, 7, 9, 14}), std::vector<std::string>{"dept|emp|1|NULL"});
  EXPECT_EQ(s->closeStatement(0), 0) << Describe(RecordsOf(s->diagnostics));
}

}  // namespace
