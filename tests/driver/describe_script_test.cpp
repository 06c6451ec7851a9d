// The result-set description over scripted column descriptions (no server): what a hostile or
// odd server can describe (huge counts, rows that would not fit), the connection's type cache
// and its bound, every allocation of a describe failed in turn, and statements of one
// connection describing on several threads at once.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "driver/drvconn.h"
#include "driver/drvdescribe.h"
#include "driver/drvglue.h"
#include "driver/drvstmt.h"
#include "logon_fixture.h"
#include "support/fail_nth.h"

namespace {

using drvtest::Describe;
using drvtest::HasState;
using drvtest::HasText;
using drvtest::RecordsOf;

// prefix and the decimal number (appended, not operator+, which GCC 12 at -O3 warns about).
std::u16string Numbered(const char16_t* prefix, int number) {
  std::u16string out(prefix);
  out.append(drvtest::U16(std::to_string(number)));
  return out;
}

void Copy(char16_t* out, const std::u16string& text) {
  std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(char16_t));
}

DrvDescribeRecordW Column(const std::u16string& name, int32_t sqlType, int32_t length, const std::u16string& typeName,
                          const std::u16string& label = u"") {
  DrvDescribeRecordW d;
  std::memset(&d, 0, sizeof d);
  Copy(d.columnName, name);
  Copy(d.label, label);
  Copy(d.tableName, u"tab");
  Copy(d.schemaName, u"sch");
  Copy(d.catalogName, u"cat");
  Copy(d.typeName, typeName);
  Copy(d.literalPrefix, u"'");
  Copy(d.literalSuffix, u"'");
  std::strcpy(d.codePageName, "UTF-8");
  d.sqlType = sqlType;
  d.length = length;
  d.nullable = SQL_NULLABLE;
  d.searchable = SQL_SEARCHABLE;
  d.updatable = SQL_ATTR_READWRITE_UNKNOWN;
  return d;
}

// The script every reader call answers from.  A thread's own type-name prefix, when set,
// replaces the scripted type names (the threaded test's statements each name their own types).
struct Script {
  int32_t count = 0;
  std::vector<DrvDescribeRecordW> columns;  // column n is columns[(n - 1) % size]
};
Script g_script;
thread_local std::u16string t_typePrefix;

int32_t ScriptedReader(uint16_t, uint16_t kind, int32_t item, DrvDescribeRecordW* record, int32_t* count) {
  if (kind != 1) return 2;
  if (item == 0 || record == nullptr) {
    *count = g_script.count;
    return 0;
  }
  if (item < 1 || item > g_script.count || g_script.columns.empty()) return 2;
  *record = g_script.columns[size_t(item - 1) % g_script.columns.size()];
  if (!t_typePrefix.empty()) Copy(record->typeName, std::u16string(t_typePrefix).append(drvtest::U16(std::to_string(item))));
  return 0;
}

class DescribeScriptTest : public drvtest::LogonTest {
 protected:
  void SetUp() override {
    LogonTest::SetUp();
    g_script = Script{};
    drvSetDescribeReader(&ScriptedReader);
    conn_ = Make();
    ASSERT_NE(conn_, nullptr);
    conn_->serverVersion = drvServerVersion(5, 5);
    stmt_ = NewStatement();
    ASSERT_NE(stmt_, nullptr);
  }
  void TearDown() override {
    for (CorvantisStatement* s : statements_) s->freeStmt(SQL_DROP);
    statements_.clear();
    drvSetDescribeReader(nullptr);
    LogonTest::TearDown();
  }
  CorvantisStatement* NewStatement() {
    if (conn_->enterApi(BaseStatement::ApiAllocStatement) != 0) return nullptr;
    auto* s = static_cast<CorvantisStatement*>(conn_->createStatement());
    conn_->leaveApi(SQL_SUCCESS);
    if (s != nullptr) statements_.push_back(s);
    return s;
  }
  static SQLRETURN DescribeOnce(CorvantisStatement* s, SQLSMALLINT* count) {
    s->clearResultColumns();
    return s->numResultCols(count);
  }
  uint32_t CacheEntries() const {
    uint32_t n = 0;
    for (const TypeRecord* r = conn_->typeCache; r != nullptr; r = r->next) ++n;
    return n;
  }
  uint32_t IrdRecords(CorvantisStatement* s) const { return s->ird->recordCount(); }

  CorvantisConnection* conn_ = nullptr;
  CorvantisStatement* stmt_ = nullptr;
  std::vector<CorvantisStatement*> statements_;
};

// A column count from the server is checked before it costs a record.
TEST_F(DescribeScriptTest, HostileColumnCountsAreRefusedBeforeAnyRecord) {
  g_script.columns = {Column(u"a", SQL_INTEGER, 11, u"INTEGER")};
  for (int32_t count : {DRV_MAX_RESULT_COLUMNS + 1, 100000, INT32_MAX, -1, INT32_MIN}) {
    SCOPED_TRACE(count);
    g_script.count = count;
    SQLSMALLINT n = -1;
    EXPECT_EQ(DescribeOnce(stmt_, &n), SQL_ERROR);
    const auto records = RecordsOf(stmt_->diagnostics);
    EXPECT_TRUE(HasText(records, u"more result columns than the driver can hold")) << Describe(records);
    EXPECT_LE(IrdRecords(stmt_), 1u);
    EXPECT_EQ(stmt_->resultColumnCount, 0);
  }
  // The bound itself is a result like any other.
  g_script.count = DRV_MAX_RESULT_COLUMNS;
  SQLSMALLINT n = -1;
  ASSERT_EQ(DescribeOnce(stmt_, &n), SQL_SUCCESS) << Describe(RecordsOf(stmt_->diagnostics));
  EXPECT_EQ(n, DRV_MAX_RESULT_COLUMNS);
  EXPECT_EQ(stmt_->rowImageSize, uint32_t(DRV_MAX_RESULT_COLUMNS) * 24u);
}

// Sizes that would wrap 32 bits, or a row beyond the row image's bound, fail cleanly.
TEST_F(DescribeScriptTest, ColumnsAndRowsTooLargeAreRefused) {
  struct Case {
    const char* what;
    int32_t count;
    int32_t sqlType;
    int32_t length;
    int32_t scale;
    int16_t keptColumns;
  };
  const Case cases[] = {
      // 2^30 characters of 4 bytes: 4 GiB, 0 in 32 bits.
      {"one VARCHAR of 2^30", 1, SQL_VARCHAR, 1 << 30, 0, 0},
      // Each 16 MiB fits, five do not.
      {"five VARCHARs of 4 Mi characters", 5, SQL_VARCHAR, 4 << 20, 0, 5},
      {"a negative length", 2, SQL_VARBINARY, -8, 0, 0},
      {"a scale beyond 16 bits", 1, SQL_DECIMAL, 12, 40000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_script.count = c.count;
    g_script.columns = {Column(u"v", c.sqlType, c.length, u"VARCHAR")};
    g_script.columns[0].scale = c.scale;
    SQLSMALLINT n = -1;
    EXPECT_EQ(DescribeOnce(stmt_, &n), SQL_ERROR);
    const auto records = RecordsOf(stmt_->diagnostics);
    EXPECT_TRUE(HasState(records, u"HY000")) << Describe(records);
    EXPECT_TRUE(HasText(records, u"larger than the driver can hold")) << Describe(records);
    EXPECT_EQ(stmt_->rowImage, nullptr);
    EXPECT_EQ(stmt_->rowImageSize, 0u);
    EXPECT_EQ(stmt_->resultColumnCount, c.keptColumns);
    EXPECT_EQ(stmt_->stateFlags & BaseStatement::StResultDescribed, 0u);
  }
}

// A LONGVARCHAR of 4096 characters is carried in the row image; one of 4097 is read piecewise.
TEST_F(DescribeScriptTest, LongVarcharFrom4097IsLong) {
  g_script.count = 3;
  g_script.columns = {Column(u"short", SQL_LONGVARCHAR, 4096, u"TEXT"), Column(u"long", SQL_LONGVARCHAR, 4097, u"TEXT"),
                      Column(u"i", SQL_INTEGER, 11, u"INTEGER")};
  SQLSMALLINT n = -1;
  ASSERT_EQ(DescribeOnce(stmt_, &n), SQL_SUCCESS) << Describe(RecordsOf(stmt_->diagnostics));
  const CorvantisIRDRecord* inImage = stmt_->resultColumn(1);
  const CorvantisIRDRecord* piecewise = stmt_->resultColumn(2);
  const CorvantisIRDRecord* after = stmt_->resultColumn(3);
  EXPECT_EQ(inImage->longColumn, 0u);
  EXPECT_EQ(inImage->transferSize, 16384u);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(inImage->indicatorSlot), stmt_->rowImage);
  EXPECT_EQ(inImage->dataSlot, stmt_->rowImage + 16);
  EXPECT_EQ(piecewise->longColumn, 1u);
  EXPECT_EQ(piecewise->indicatorSlot, nullptr);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(piecewise->lengthSlot), stmt_->rowImage + 16 + 16384);
  EXPECT_EQ(piecewise->dataSlot, stmt_->rowImage + 16 + 16384 + 4);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(after->indicatorSlot), stmt_->rowImage + 16 + 16384 + 8);
  EXPECT_EQ(stmt_->rowImageSize, 16u + 16384u + 8u + 24u);
  EXPECT_EQ(stmt_->hasLongColumns, 1u);
  EXPECT_EQ(stmt_->fetchMode, uint32_t(CorvantisStatement::FetchSingle));
}

// With a translation library the server's names reach the records through it (the test library
// upper-cases what comes from the data source); the type name is the server's own.
TEST_F(DescribeScriptTest, NamesPassTheTranslationLibrary) {
  ASSERT_EQ(conn_->loadTranslationLibrary(drvtest::U16(CRV_TRANSLATE_LIBRARY).c_str()), 0);
  g_script.count = 2;
  g_script.columns = {Column(u"id", SQL_INTEGER, 11, u"integer"), Column(u"name", SQL_VARCHAR, 9, u"varchar", u"Label")};
  SQLSMALLINT n = -1;
  const SQLRETURN rc = DescribeOnce(stmt_, &n);
  conn_->unloadTranslationLibrary();
  ASSERT_EQ(rc, SQL_SUCCESS) << Describe(RecordsOf(stmt_->diagnostics));
  const CorvantisIRDRecord* id = stmt_->resultColumn(1);
  const CorvantisIRDRecord* name = stmt_->resultColumn(2);
  EXPECT_EQ(std::u16string(id->name.text, id->name.length), u"ID");
  EXPECT_EQ(std::u16string(id->baseColumnName.text, id->baseColumnName.length), u"ID");
  EXPECT_EQ(std::u16string(id->tableName.text, id->tableName.length), u"TAB");
  EXPECT_EQ(std::u16string(id->schemaName.text, id->schemaName.length), u"SCH");
  EXPECT_EQ(std::u16string(id->catalogName.text, id->catalogName.length), u"CAT");
  EXPECT_EQ(std::u16string(name->name.text, name->name.length), u"LABEL");
  EXPECT_EQ(std::u16string(name->baseColumnName.text, name->baseColumnName.length), u"NAME");
  EXPECT_EQ(std::u16string(name->typeInfo->typeName), u"varchar");
}

// The type cache shares its entries with the records and stops growing at its bound; the
// columns beyond keep their type names themselves, and every column still answers its name.
TEST_F(DescribeScriptTest, TypeCacheIsBoundedAndColumnsBeyondKeepTheirNames) {
  const int32_t columns = int32_t(DRV_TYPE_CACHE_MAX_ENTRIES) + 44;
  g_script.count = columns;
  for (int32_t k = 0; k < columns; ++k)
    g_script.columns.push_back(Column(u"c", SQL_INTEGER, 11, Numbered(u"T", k)));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    SQLSMALLINT n = -1;
    ASSERT_EQ(DescribeOnce(stmt_, &n), SQL_SUCCESS) << Describe(RecordsOf(stmt_->diagnostics));
    EXPECT_EQ(CacheEntries(), DRV_TYPE_CACHE_MAX_ENTRIES);
    for (int32_t k = 0; k < columns; ++k) {
      const CorvantisIRDRecord* r = stmt_->resultColumn(uint16_t(k + 1));
      ASSERT_NE(r, nullptr);
      ASSERT_NE(r->typeInfo, nullptr);
      const bool cached = uint32_t(k) < DRV_TYPE_CACHE_MAX_ENTRIES;
      EXPECT_EQ(r->typeInfoOwned == 0, cached) << k;
      EXPECT_EQ(r->ownTypeName == nullptr, cached) << k;
      EXPECT_EQ(std::u16string(r->typeInfo->typeName), Numbered(u"T", k));
    }
    char16_t name[32] = {};
    SQLSMALLINT length = 0;
    ASSERT_EQ(stmt_->colAttribute(SQLUSMALLINT(columns), SQL_DESC_TYPE_NAME, name, sizeof name, &length, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(std::u16string(name, size_t(length) / 2), Numbered(u"T", columns - 1));
  }
}

// Every allocation of a describe failed in turn: the statement is left undescribed with HY001,
// every record that stays is whole (never a name without text, never a half-filled record),
// and the row image either whole or absent.  The walk ends at the first allocation never
// reached, where the describe succeeds.
TEST_F(DescribeScriptTest, EveryAllocationFailureLeavesWholeRecords) {
  const std::vector<DrvDescribeRecordW> columns = {
      Column(u"id", SQL_INTEGER, 11, u"INTEGER", u"Id"), Column(u"name", SQL_VARCHAR, 20, u"VARCHAR"),
      Column(u"body", SQL_LONGVARCHAR, 100000, u"TEXT", u"Body text"), Column(u"n", SQL_DECIMAL, 12, u"DECIMAL")};
  const char16_t* names[] = {u"Id", u"name", u"Body text", u"n"};
  const int16_t types[] = {SQL_INTEGER, SQL_VARCHAR, SQL_LONGVARCHAR, SQL_DECIMAL};
  g_script.count = int32_t(columns.size());
  g_script.columns = columns;
  bool completed = false;
  int steps = 0;
  for (int n = 1; n <= 400 && !completed; ++n) {
    SCOPED_TRACE(n);
    // A fresh connection each time: the type cache's entries are allocations of the walk too.
    stmt_->clearResultColumns();
    conn_->releaseTypeTable();
    SQLRETURN rc;
    bool fired;
    {
      crvtest::FailNth fail(n);
      SQLSMALLINT count = -1;
      rc = DescribeOnce(stmt_, &count);
      fired = crvtest::FailNth::Fired();
    }
    ++steps;
    if (!fired) {
      ASSERT_EQ(rc, SQL_SUCCESS) << Describe(RecordsOf(stmt_->diagnostics));
      completed = true;
    } else {
      ASSERT_EQ(rc, SQL_ERROR);
      EXPECT_TRUE(stmt_->diagnostics.allocationFailed() || HasState(RecordsOf(stmt_->diagnostics), u"HY001"));
      EXPECT_EQ(stmt_->stateFlags & BaseStatement::StResultDescribed, 0u);
    }
    ASSERT_GE(IrdRecords(stmt_), 1u);
    const uint32_t kept = IrdRecords(stmt_) - 1;
    ASSERT_LE(kept, columns.size());
    EXPECT_EQ(stmt_->resultColumnCount, kept);
    for (uint32_t k = 1; k <= kept; ++k) {
      const CorvantisIRDRecord* r = stmt_->resultColumn(uint16_t(k));
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(r->type, types[k - 1]) << k;
      EXPECT_TRUE(r->name.text != nullptr || r->name.length == 0);
      EXPECT_EQ(std::u16string(r->name.text, r->name.length), names[k - 1]) << k;
      EXPECT_EQ(std::u16string(r->tableName.text, r->tableName.length), u"tab") << k;
      ASSERT_NE(r->typeInfo, nullptr);
      EXPECT_NE(r->typeInfo->typeName, nullptr);
      ASSERT_NE(r->codePageName, nullptr);
      if (stmt_->rowImage == nullptr) {
        EXPECT_EQ(r->dataSlot, nullptr);
      } else {
        EXPECT_GE(r->dataSlot, stmt_->rowImage);
        EXPECT_LE(r->dataSlot, stmt_->rowImage + stmt_->rowImageSize);
      }
    }
    if (completed) {
      EXPECT_EQ(kept, columns.size());
      EXPECT_NE(stmt_->rowImage, nullptr);
      EXPECT_EQ(stmt_->hasLongColumns, 1u);
    }
  }
  EXPECT_TRUE(completed);
  EXPECT_GT(steps, 8);  // the walk did fail something before it got through
}

// Statements of one connection describe on several threads at once: the type cache they share
// gains each name exactly once and every record points at the entry of its own name.
TEST_F(DescribeScriptTest, StatementsOfOneConnectionDescribeOnSeveralThreads) {
  constexpr int kThreads = 4, kRounds = 20, kColumns = 12;
  g_script.count = kColumns;
  g_script.columns = {Column(u"a", SQL_INTEGER, 11, u"unused"), Column(u"b", SQL_VARCHAR, 30, u"unused")};
  std::vector<CorvantisStatement*> mine;
  for (int t = 0; t < kThreads; ++t) {
    mine.push_back(NewStatement());
    ASSERT_NE(mine.back(), nullptr);
  }
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      t_typePrefix = Numbered(u"P", t).append(u"_");
      for (int round = 0; round < kRounds; ++round) {
        SQLSMALLINT n = -1;
        if (DescribeOnce(mine[size_t(t)], &n) != SQL_SUCCESS || n != kColumns) ++failures[size_t(t)];
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[size_t(t)], 0) << t;
  std::set<std::u16string> names;
  uint32_t entries = 0;
  for (const TypeRecord* r = conn_->typeCache; r != nullptr; r = r->next, ++entries) names.insert(r->typeName);
  EXPECT_EQ(entries, uint32_t(kThreads * kColumns));
  EXPECT_EQ(names.size(), size_t(kThreads * kColumns));
  for (int t = 0; t < kThreads; ++t) {
    for (int k = 1; k <= kColumns; ++k) {
      const CorvantisIRDRecord* r = mine[size_t(t)]->resultColumn(uint16_t(k));
      ASSERT_NE(r, nullptr);
      ASSERT_NE(r->typeInfo, nullptr);
      EXPECT_EQ(r->typeInfoOwned, 0);
      EXPECT_EQ(std::u16string(r->typeInfo->typeName),
                Numbered(u"P", t).append(u"_").append(drvtest::U16(std::to_string(k))));
    }
  }
}

}  // namespace
