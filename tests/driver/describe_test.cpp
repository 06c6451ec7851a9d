// The result-set description against a real crvtestsrv: a statement prepared on its own server
// cursor, described through the framework's SQLNumResultCols, SQLDescribeCol and
// SQLColAttribute, and the driver's carriage fields and row image read back from the records.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstdint>
#include <string>
#include <vector>

#include "driver/drvconn.h"
#include "driver/drvdescribe.h"
#include "driver/drvglue.h"
#include "driver/drvmsg.h"
#include "driver/drvstmt.h"
#include "logon_fixture.h"
#include "voccore/ktapi.h"

namespace {

using drvtest::Describe;
using drvtest::HasState;
using drvtest::RecordsOf;

class DescribeServerTest : public drvtest::LogonTest {
 protected:
  void SetUp() override {
    LogonTest::SetUp();
    ASSERT_TRUE(StartServer(ServerOptions()));
    conn_ = Make();
    ASSERT_NE(conn_, nullptr);
    ASSERT_TRUE(Succeeded(DriverConnect(conn_, Address() + ";UID=alice;PWD=secret", SQL_DRIVER_NOPROMPT)));
    ASSERT_EQ(conn_->enterApi(BaseStatement::ApiAllocStatement), 0);
    stmt_ = static_cast<CorvantisStatement*>(conn_->createStatement());
    conn_->leaveApi(SQL_SUCCESS);
    ASSERT_NE(stmt_, nullptr);
    // The statement's own server cursor when its init opened one, else one of the test's.
    if (stmt_->serverCursor == 0) {
      ASSERT_EQ(KTOpen(conn_->logonHandle, nullptr, &ownCursor_), 0);
      stmt_->serverCursor = ownCursor_;
    }
    cursor_ = stmt_->serverCursor;
  }
  void TearDown() override {
    // A statement whose init opened its cursor closes it when freed.
    const bool statementCloses = stmt_ != nullptr && stmt_->cursorOpen != 0;
    if (stmt_ != nullptr) stmt_->freeStmt(SQL_DROP);
    if (ownCursor_ != 0 && !statementCloses) KTClose(ownCursor_);
    LogonTest::TearDown();
  }
  virtual std::vector<std::string> ServerOptions() { return {}; }

  void Run(const std::u16string& sql) {
    int32_t rows = 0;
    int16_t s1 = 0, s2 = 0;
    ASSERT_EQ(execDirectW(cursor_, sql.c_str(), nullptr, &rows, &s1, &s2, 0), 0) << drvtest::Narrow(sql);
  }
  // Prepares the query on the statement's cursor, as a new result: the next describe asks anew.
  void Prepare(const std::u16string& sql) {
    ASSERT_EQ(associateW(cursor_, sql.c_str()), 0) << drvtest::Narrow(sql);
    stmt_->clearResultColumns();
  }
  SQLSMALLINT NumCols(SQLRETURN expected = SQL_SUCCESS) {
    SQLSMALLINT n = -1;
    EXPECT_EQ(stmt_->numResultCols(&n), expected) << Describe(RecordsOf(stmt_->diagnostics));
    return n;
  }
  std::u16string StringAttribute(SQLUSMALLINT column, SQLUSMALLINT field) {
    char16_t buffer[600] = {};
    SQLSMALLINT length = 0;
    EXPECT_EQ(stmt_->colAttribute(column, field, buffer, sizeof buffer, &length, nullptr), SQL_SUCCESS);
    return std::u16string(buffer, size_t(length) / 2);
  }
  SQLLEN NumberAttribute(SQLUSMALLINT column, SQLUSMALLINT field) {
    SQLLEN value = -12345;
    EXPECT_EQ(stmt_->colAttribute(column, field, nullptr, 0, nullptr, &value), SQL_SUCCESS);
    return value;
  }

  CorvantisConnection* conn_ = nullptr;
  CorvantisStatement* stmt_ = nullptr;
  uint16_t cursor_ = 0;
  uint16_t ownCursor_ = 0;
};

// Every declared SQLite type the server maps, as SQLDescribeCol and the carriage see it.
TEST_F(DescribeServerTest, EverySqliteTypeTheServerMapsIsDescribed) {
  Run(u"CREATE TABLE t (a INTEGER, b SMALLINT, c TINYINT, d BIGINT, e VARCHAR(20), f CHAR(5), g TEXT, "
      u"h BLOB, i VARBINARY(16), j BINARY(4), k REAL, l FLOAT, m DOUBLE, n DECIMAL(10,2), o NUMERIC(5), "
      u"p DATE, q TIME, r TIMESTAMP, s BOOLEAN NOT NULL)");
  Prepare(u"SELECT a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p, q, r, s AS flag FROM t");
  struct Expect {
    const char16_t* name;
    SQLSMALLINT type;
    SQLULEN size;
    SQLSMALLINT digits;
    uint16_t wire;
    uint32_t transfer;
    uint32_t kind;
    bool isLong;
  };
  const Expect expect[] = {
      {u"a", SQL_INTEGER, 10, 0, 3, 4, 7, false},
      {u"b", SQL_SMALLINT, 5, 0, 2, 2, 5, false},
      {u"c", SQL_TINYINT, 3, 0, 1, 1, 3, false},
      {u"d", SQL_BIGINT, 19, 0, 11, 13, 11, false},
      {u"e", SQL_VARCHAR, 20, 0, 4, 80, 1, false},
      {u"f", SQL_CHAR, 5, 0, 4, 20, 1, false},
      {u"g", SQL_LONGVARCHAR, 1073741823, 0, 4, 4u * 1073741823u, 1, true},
      {u"h", SQL_LONGVARBINARY, 1073741823, 0, 5, 1073741823, 0, true},
      {u"i", SQL_VARBINARY, 16, 0, 5, 16, 0, false},
      {u"j", SQL_BINARY, 4, 0, 5, 4, 0, false},
      {u"k", SQL_REAL, 7, 0, 6, 4, 13, false},
      {u"l", SQL_FLOAT, 15, 0, 7, 8, 14, false},
      {u"m", SQL_DOUBLE, 15, 0, 7, 8, 14, false},
      {u"n", SQL_DECIMAL, 10, 2, 11, 8, 11, false},
      {u"o", SQL_NUMERIC, 5, 0, 11, 5, 11, false},
      {u"p", SQL_TYPE_DATE, 10, 0, 9, 6, 15, false},
      {u"q", SQL_TYPE_TIME, 8, 0, 8, 6, 16, false},
      {u"r", SQL_TYPE_TIMESTAMP, 26, 0, 10, 16, 17, false},
      {u"flag", SQL_BIT, 1, 0, 1, 1, 3, false},
  };
  ASSERT_EQ(NumCols(), SQLSMALLINT(std::size(expect)));
  for (size_t i = 0; i < std::size(expect); ++i) {
    const Expect& e = expect[i];
    const SQLUSMALLINT column = SQLUSMALLINT(i + 1);
    SQLWCHAR name[64] = {};
    SQLSMALLINT nameLength = 0, type = 0, digits = -1, nullable = -1;
    SQLULEN size = 0;
    ASSERT_EQ(stmt_->describeCol(column, name, 64, &nameLength, &type, &size, &digits, &nullable), SQL_SUCCESS)
        << Describe(RecordsOf(stmt_->diagnostics));
    SCOPED_TRACE(drvtest::Narrow(e.name));
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(name), size_t(nameLength)), e.name);
    EXPECT_EQ(type, e.type);
    EXPECT_EQ(size, e.size);
    EXPECT_EQ(digits, e.digits);
    EXPECT_EQ(nullable, i + 1 == std::size(expect) ? SQL_NO_NULLS : SQL_NULLABLE);
    const CorvantisIRDRecord* r = stmt_->resultColumn(column);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->wireType, e.wire);
    EXPECT_EQ(r->transferSize, e.transfer);
    EXPECT_EQ(r->conversionKind, e.kind);
    EXPECT_EQ(r->longColumn != 0, e.isLong);
    EXPECT_EQ(StringAttribute(column, SQL_DESC_TABLE_NAME), u"t");
    EXPECT_EQ(StringAttribute(column, SQL_DESC_BASE_COLUMN_NAME), std::u16string(i + 1 == std::size(expect) ? u"s" : e.name));
  }
  EXPECT_EQ(stmt_->hasLongColumns, 1u);
  EXPECT_EQ(stmt_->fetchMode, uint32_t(CorvantisStatement::FetchSingle));
  // Type names and literal forms come through the connection's type cache.
  EXPECT_EQ(StringAttribute(5, SQL_DESC_TYPE_NAME), u"VARCHAR");
  EXPECT_EQ(StringAttribute(5, SQL_DESC_LITERAL_PREFIX), u"'");
  EXPECT_EQ(StringAttribute(8, SQL_DESC_LITERAL_PREFIX), u"X'");
  EXPECT_EQ(NumberAttribute(5, SQL_DESC_CASE_SENSITIVE), SQL_TRUE);
  EXPECT_EQ(NumberAttribute(1, SQL_DESC_CASE_SENSITIVE), SQL_FALSE);
  EXPECT_EQ(NumberAttribute(5, SQL_DESC_OCTET_LENGTH), 20);
  EXPECT_EQ(NumberAttribute(14, SQL_DESC_PRECISION), 10);
  EXPECT_EQ(NumberAttribute(14, SQL_COLUMN_LENGTH), 12);
  EXPECT_EQ(stmt_->resultColumn(5)->codePageName, std::string("UTF-8"));
}

// The row image: slots 8-aligned one after another, a long column 8 bytes without indicator.
TEST_F(DescribeServerTest, RowImageSlotsFollowTheColumns) {
  Run(u"CREATE TABLE t (a INTEGER, e VARCHAR(3), g TEXT, d DOUBLE)");
  Prepare(u"SELECT a, e, g, d FROM t");
  ASSERT_EQ(NumCols(), 4);
  const uint8_t* base = stmt_->rowImage;
  ASSERT_NE(base, nullptr);
  struct Slot {
    SQLUSMALLINT column;
    ptrdiff_t indicator, length, data;  // -1: none
  };
  // a: 16 + 8; e: 16 + 16 (12 rounded); g: long, 8; d: 16 + 8.
  const Slot slots[] = {{1, 0, 8, 16}, {2, 24, 32, 40}, {3, -1, 56, 60}, {4, 64, 72, 80}};
  for (const Slot& s : slots) {
    const CorvantisIRDRecord* r = stmt_->resultColumn(s.column);
    SCOPED_TRACE(s.column);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->indicatorSlot == nullptr ? -1 : reinterpret_cast<const uint8_t*>(r->indicatorSlot) - base, s.indicator);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(r->lengthSlot) - base, s.length);
    EXPECT_EQ(r->dataSlot - base, s.data);
  }
  EXPECT_EQ(stmt_->rowImageSize, 88u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(base) % 8, 0u);
}

// The edges of the description that depend on the connection and the statement.
TEST_F(DescribeServerTest, ColumnLimitEmptyLabelAndDecimal) {
  Run(u"CREATE TABLE t (v VARCHAR(2000), b VARBINARY(2000), n DECIMAL(10,2))");
  conn_->limitCursorColumnsize = 255;
  Prepare(u"SELECT v AS \"\", b, n FROM t");
  ASSERT_EQ(NumCols(), 3);
  const CorvantisIRDRecord* v = stmt_->resultColumn(1);
  EXPECT_EQ(v->length, 255u);
  EXPECT_EQ(v->transferSize, 1020u);
  EXPECT_EQ(stmt_->resultColumn(2)->length, 255u);
  EXPECT_EQ(stmt_->resultColumn(2)->transferSize, 255u);
  // An empty label: the column is named by its column name.
  EXPECT_EQ(std::u16string(v->name.text, v->name.length), u"v");
  EXPECT_EQ(v->label.length, 0u);
  const CorvantisIRDRecord* n = stmt_->resultColumn(3);
  EXPECT_EQ(n->precision, 10);
  EXPECT_EQ(n->scale, 2);
  EXPECT_EQ(n->length, 12u);
  EXPECT_EQ(n->wireType, 11);
  EXPECT_EQ(n->transferSize, 8u);
}

// Fetch mode: one row a request for long columns, or for FOR UPDATE when the connection says so.
TEST_F(DescribeServerTest, FetchModeFollowsLongColumnsAndForUpdate) {
  Run(u"CREATE TABLE t (a INTEGER, g TEXT)");
  struct Case {
    const char16_t* sql;
    bool forUpdate;
    uint32_t blockFetchForUpdate;
    uint32_t mode;
  };
  const Case cases[] = {
      {u"SELECT a FROM t", false, 0, CorvantisStatement::FetchBlock},
      {u"SELECT a FROM t", true, 1, CorvantisStatement::FetchBlock},
      {u"SELECT a FROM t", true, 0, CorvantisStatement::FetchSingle},
      {u"SELECT a, g FROM t", false, 1, CorvantisStatement::FetchSingle},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(drvtest::Narrow(c.sql) + (c.forUpdate ? " for update" : "") + " " +
                 std::to_string(c.blockFetchForUpdate));
    conn_->blockFetchForUpdate = c.blockFetchForUpdate;
    Prepare(c.sql);
    if (c.forUpdate)
      stmt_->stateFlags |= BaseStatement::StForUpdate;
    else
      stmt_->stateFlags &= ~uint32_t(BaseStatement::StForUpdate);
    ASSERT_GT(NumCols(), 0);
    EXPECT_EQ(stmt_->fetchMode, c.mode);
  }
}

class UnknownTypeServerTest : public DescribeServerTest {
 protected:
  std::vector<std::string> ServerOptions() override { return {"--describe-unknown-type", "oddtype"}; }
};

// A type no table knows: HY000 with its message, the columns before it kept, nothing after.
TEST_F(UnknownTypeServerTest, UnknownSqlTypeKeepsTheEarlierColumns) {
  Run(u"CREATE TABLE t (a INTEGER, b VARCHAR(5), c ODDTYPE, d INTEGER)");
  Prepare(u"SELECT a, b, c, d FROM t");
  NumCols(SQL_ERROR);
  const auto records = RecordsOf(stmt_->diagnostics);
  ASSERT_TRUE(HasState(records, u"HY000")) << Describe(records);
  EXPECT_TRUE(drvtest::HasText(records, u"The driver encountered an unknown SQL type.")) << Describe(records);
  ASSERT_NE(stmt_->resultColumn(1), nullptr);
  ASSERT_NE(stmt_->resultColumn(2), nullptr);
  EXPECT_EQ(std::u16string(stmt_->resultColumn(2)->name.text, stmt_->resultColumn(2)->name.length), u"b");
  EXPECT_EQ(stmt_->resultColumn(2)->type, SQL_VARCHAR);
  EXPECT_EQ(stmt_->resultColumn(3), nullptr);
  EXPECT_EQ(stmt_->resultColumn(4), nullptr);
  EXPECT_EQ(stmt_->resultColumnCount, 2);
  EXPECT_EQ(stmt_->rowImage, nullptr);
  // Still undescribed: asking again fails again rather than answering from the partial records.
  NumCols(SQL_ERROR);
  // A query without the odd column is described whole.
  Prepare(u"SELECT a, b, d FROM t");
  EXPECT_EQ(NumCols(), 3);
}

}  // namespace
