// The positioned-statement emulation through the driver against crvtestsrv: an UPDATE or DELETE
// ... WHERE CURRENT OF a forward-only cursor changes the cursor's row only, keys holding LIKE's
// wildcards and a quote included, executed directly or prepared; a condition that selects two
// rows is counted on an internal statement of the driver and changes nothing.
#include <gtest/gtest.h>

#include <string>

#include "params_support.h"

namespace {

using drvtest::Describe;
using drvtest::ParamsTest;
using drvtest::RecordsOf;

class PosEmuDriverTest : public ParamsTest {
 protected:
  // The cursor C1 over the table, on its n-th row.
  CorvantisStatement* CursorOn(CorvantisConnection* c, int n) {
    CorvantisStatement* s = Statement(c);
    if (s == nullptr) return nullptr;
    EXPECT_EQ(s->setCursorName(reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(u"C1")), 2), SQL_SUCCESS);
    EXPECT_EQ(ExecDirect(s, u"SELECT k, n FROM sp ORDER BY n FOR UPDATE"), SQL_SUCCESS)
        << Describe(RecordsOf(s->diagnostics));
    for (int i = 0; i < n; ++i) EXPECT_EQ(s->fetch(), SQL_SUCCESS) << Describe(RecordsOf(s->diagnostics));
    return s;
  }
  SQLLEN Count(CorvantisConnection* c, const std::u16string& where) {
    CorvantisStatement* s = Statement(c);
    if (s == nullptr || ExecDirect(s, u"SELECT COUNT(*) FROM sp WHERE " + where) != SQL_SUCCESS) return -1;
    if (s->fetch() != SQL_SUCCESS) return -1;
    SQLBIGINT value = -1;
    SQLLEN length = 0;
    if (!SQL_SUCCEEDED(s->getData(1, SQL_C_SBIGINT, &value, sizeof value, &length))) return -1;
    return static_cast<SQLLEN>(value);
  }
};

TEST_F(PosEmuDriverTest, UpdateWhereCurrentOfChangesTheCursorsRowOnly) {
  CorvantisConnection* c = Connect();
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(Run(c, u"CREATE TABLE sp (k VARCHAR(10), n INTEGER)"));
  ASSERT_TRUE(Run(c, u"INSERT INTO sp VALUES ('a%', 1), ('ab', 2), ('a_''', 3), ('a''', 4)"));
  CorvantisStatement* cursor = CursorOn(c, 1);
  ASSERT_NE(cursor, nullptr);
  CorvantisStatement* update = Statement(c);
  ASSERT_NE(update, nullptr);
  EXPECT_EQ(ExecDirect(update, u"UPDATE sp SET n = 10 WHERE CURRENT OF c1"), SQL_SUCCESS)
      << Describe(RecordsOf(update->diagnostics));
  EXPECT_EQ(Count(c, u"n = 10"), 1);
  EXPECT_EQ(Count(c, u"k = 'a%' AND n = 10"), 1);
  // The third row, whose key holds '_' and a quote, through a prepared statement.
  ASSERT_EQ(cursor->fetch(), SQL_SUCCESS);
  ASSERT_EQ(cursor->fetch(), SQL_SUCCESS);
  CorvantisStatement* prepared = Statement(c);
  ASSERT_NE(prepared, nullptr);
  ASSERT_EQ(Prepare(prepared, u"UPDATE sp SET n = 30 WHERE CURRENT OF c1"), SQL_SUCCESS);
  EXPECT_EQ(prepared->execute(), SQL_SUCCESS) << Describe(RecordsOf(prepared->diagnostics));
  EXPECT_EQ(Count(c, u"n = 30"), 1);
  EXPECT_EQ(Count(c, u"k = 'a_''' AND n = 30"), 1);
  // The fourth row goes.
  ASSERT_EQ(cursor->fetch(), SQL_SUCCESS);
  CorvantisStatement* del = Statement(c);
  ASSERT_NE(del, nullptr);
  EXPECT_EQ(ExecDirect(del, u"DELETE FROM sp WHERE CURRENT OF c1"), SQL_SUCCESS) << Describe(RecordsOf(del->diagnostics));
  EXPECT_EQ(Count(c, u"1 = 1"), 3);
  EXPECT_EQ(Count(c, u"k = 'a'''"), 0);
}

TEST_F(PosEmuDriverTest, AConditionThatSelectsTwoRowsChangesNothing) {
  CorvantisConnection* c = Connect();
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(Run(c, u"CREATE TABLE sp (k VARCHAR(10), n INTEGER)"));
  ASSERT_TRUE(Run(c, u"INSERT INTO sp VALUES ('same', 1), ('same', 1)"));
  CorvantisStatement* cursor = CursorOn(c, 1);
  ASSERT_NE(cursor, nullptr);
  CorvantisStatement* del = Statement(c);
  ASSERT_NE(del, nullptr);
  EXPECT_EQ(ExecDirect(del, u"DELETE FROM sp WHERE CURRENT OF c1"), SQL_ERROR);
  EXPECT_TRUE(drvtest::HasText(RecordsOf(del->diagnostics), u"selects 2 rows")) << Describe(RecordsOf(del->diagnostics));
  EXPECT_EQ(Count(c, u"1 = 1"), 2);
}

}  // namespace
