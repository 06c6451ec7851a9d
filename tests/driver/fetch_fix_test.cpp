// The driver's fetch into bound columns against crvtestsrv: packed decimals (BIGINT, NUMERIC)
// into their bound C types, and row arrays whose every value goes through the bound types.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "params_support.h"

namespace {

using drvtest::Describe;
using drvtest::ParamsTest;
using drvtest::RecordsOf;

class FetchFixTest : public ParamsTest {};

// A prepared SELECT of a constant (an undeclared integer: a BIGINT, carried as a packed
// decimal) gives its value into an SQL_C_SLONG binding and ends after its one row.
TEST_F(FetchFixTest, PreparedConstantFetchesIntoItsBinding) {
  CorvantisConnection* c = Connect();
  ASSERT_NE(c, nullptr);
  CorvantisStatement* s = Statement(c);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(Prepare(s, u"SELECT 1"), SQL_SUCCESS) << Describe(RecordsOf(s->diagnostics));
  SQLINTEGER value = -7;
  SQLLEN indicator = 0;
  ASSERT_EQ(s->bindCol(1, SQL_C_SLONG, &value, sizeof value, &indicator), SQL_SUCCESS);
  ASSERT_EQ(s->execute(), SQL_SUCCESS) << Describe(RecordsOf(s->diagnostics));
  ASSERT_EQ(s->fetch(), SQL_SUCCESS) << Describe(RecordsOf(s->diagnostics));
  EXPECT_EQ(value, 1);
  EXPECT_EQ(indicator, static_cast<SQLLEN>(sizeof value));
  EXPECT_EQ(s->fetch(), SQL_NO_DATA) << Describe(RecordsOf(s->diagnostics));
  EXPECT_EQ(s->freeStmt(SQL_CLOSE), SQL_SUCCESS) << Describe(RecordsOf(s->diagnostics));
}

// Integers wider than 32 bits and decimals travel as packed decimals: they reach the bound C
// types whole, sign, zero and scale included.
TEST_F(FetchFixTest, PackedDecimalColumnsReachTheirBoundTypes) {
  CorvantisConnection* c = Connect();
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(Run(c, u"CREATE TABLE k (i INTEGER, big BIGINT, dec NUMERIC(10,2))"));
  ASSERT_TRUE(Run(c, u"INSERT INTO k VALUES (1, 9007199254740993, -12.5), (2, 0, 0), (3, -9223372036854775807, 99999999.99)"));
  CorvantisStatement* s = Statement(c);
  ASSERT_NE(s, nullptr);
  SQLBIGINT big = 0;
  double dec = 0;
  char decText[32];
  SQLLEN bigLength = 0, decLength = 0, textLength = 0;
  ASSERT_EQ(s->bindCol(1, SQL_C_SBIGINT, &big, sizeof big, &bigLength), SQL_SUCCESS);
  ASSERT_EQ(s->bindCol(2, SQL_C_DOUBLE, &dec, sizeof dec, &decLength), SQL_SUCCESS);
  ASSERT_EQ(s->bindCol(3, SQL_C_CHAR, decText, sizeof decText, &textLength), SQL_SUCCESS);
  ASSERT_EQ(ExecDirect(s, u"SELECT big, dec, dec FROM k ORDER BY i"), SQL_SUCCESS) << Describe(RecordsOf(s->diagnostics));
  struct Want {
    SQLBIGINT big;
    double dec;
    double parsed;
  } wants[] = {{9007199254740993LL, -12.5, -12.5}, {0, 0, 0}, {-9223372036854775807LL, 99999999.99, 99999999.99}};
  for (const Want& w : wants) {
    SCOPED_TRACE(w.big);
    ASSERT_EQ(s->fetch(), SQL_SUCCESS) << Describe(RecordsOf(s->diagnostics));
    EXPECT_EQ(big, w.big);
    EXPECT_EQ(dec, w.dec);
    ASSERT_GT(textLength, 0);
    EXPECT_EQ(std::strtod(decText, nullptr), w.parsed) << decText;
  }
  EXPECT_EQ(s->fetch(), SQL_NO_DATA) << Describe(RecordsOf(s->diagnostics));
}

// Column-wise row arrays of (INTEGER, VARCHAR(20), DOUBLE) with a NULL in each column and a
// partial last rowset: every value lands in its own row, the NULLs as SQL_NULL_DATA.
TEST_F(FetchFixTest, RowArraysCarryEveryValueAndNull) {
  CorvantisConnection* c = Connect();
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(Run(c, u"CREATE TABLE r (a INTEGER, b VARCHAR(20), c DOUBLE)"));
  ASSERT_TRUE(Run(c, u"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10) "
                     u"INSERT INTO r SELECT CASE WHEN i = 4 THEN NULL ELSE i END, "
                     u"CASE WHEN i = 5 THEN NULL ELSE 'v' || i END, CASE WHEN i = 6 THEN NULL ELSE i * 0.5 END FROM n"));
  CorvantisStatement* s = Statement(c);
  ASSERT_NE(s, nullptr);
  constexpr int kRows = 4;
  ASSERT_EQ(s->setStmtAttr(SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(kRows)), 0),
            SQL_SUCCESS);
  SQLULEN fetched = 0;
  ASSERT_EQ(s->setStmtAttr(SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
  SQLINTEGER a[kRows];
  char b[kRows][21];
  double d[kRows];
  SQLLEN ai[kRows], bi[kRows], di[kRows];
  ASSERT_EQ(s->bindCol(1, SQL_C_SLONG, a, sizeof a[0], ai), SQL_SUCCESS);
  ASSERT_EQ(s->bindCol(2, SQL_C_CHAR, b, sizeof b[0], bi), SQL_SUCCESS);
  ASSERT_EQ(s->bindCol(3, SQL_C_DOUBLE, d, sizeof d[0], di), SQL_SUCCESS);
  ASSERT_EQ(ExecDirect(s, u"SELECT a, b, c FROM r ORDER BY rowid"), SQL_SUCCESS) << Describe(RecordsOf(s->diagnostics));
  int row = 0;
  SQLRETURN rc = SQL_SUCCESS;
  for (int block = 0; block < 5 && (rc = s->fetch()) == SQL_SUCCESS; ++block) {
    ASSERT_LE(fetched, static_cast<SQLULEN>(kRows));
    for (SQLULEN k = 0; k < fetched; ++k) {
      const int i = ++row;
      SCOPED_TRACE(i);
      if (i == 4) {
        EXPECT_EQ(ai[k], SQL_NULL_DATA);
      } else {
        EXPECT_EQ(ai[k], static_cast<SQLLEN>(sizeof(SQLINTEGER)));
        EXPECT_EQ(a[k], i);
      }
      if (i == 5) {
        EXPECT_EQ(bi[k], SQL_NULL_DATA);
      } else {
        const std::string want = "v" + std::to_string(i);
        EXPECT_EQ(bi[k], static_cast<SQLLEN>(want.size()));
        EXPECT_EQ(std::string(b[k]), want);
      }
      if (i == 6) {
        EXPECT_EQ(di[k], SQL_NULL_DATA);
      } else {
        EXPECT_EQ(di[k], static_cast<SQLLEN>(sizeof(double)));
        EXPECT_EQ(d[k], i * 0.5);
      }
    }
  }
  EXPECT_EQ(rc, SQL_NO_DATA) << Describe(RecordsOf(s->diagnostics));
  EXPECT_EQ(row, 10);
}

}  // namespace
