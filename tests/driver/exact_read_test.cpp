// NUMERIC and DECIMAL columns read back as text against crvtestsrv: the packed values the server
// sends reach SQL_C_CHAR with the zero before the point of a value below 1, their sign and the
// zeros of their scale.
#include <gtest/gtest.h>

#include <cstring>

#include "params_support.h"

namespace {

using drvtest::Describe;
using drvtest::ParamsTest;
using drvtest::RecordsOf;

class ExactReadTest : public ParamsTest {};

// NUMERIC and DECIMAL values below 1 keep their zero when read as text, and every other value
// reads as it was written.
TEST_F(ExactReadTest, ExactNumbersReadAsTextKeepTheZeroBeforeThePoint) {
  CorvantisConnection* c = Connect();
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(Run(c, u"CREATE TABLE n (id INTEGER, a NUMERIC(6,1), b DECIMAL(6,2), d NUMERIC(9,3), e NUMERIC(5))"));
  ASSERT_TRUE(Run(c, u"INSERT INTO n VALUES (1, -0.5, -0.05, 123.45, -1), (2, 0.5, 0.25, 0, 0), (3, -0, 0, -0.001, 12)"));
  const char* expected[3][4] = {
      {"-0.5", "-0.05", "123.450", "-1"}, {"0.5", "0.25", "0.000", "0"}, {"0.0", "0.00", "-0.001", "12"}};
  CorvantisStatement* s = Statement(c);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(ExecDirect(s, u"SELECT a, b, d, e FROM n ORDER BY id"), SQL_SUCCESS) << Describe(RecordsOf(s->diagnostics));
  for (const auto& row : expected) {
    ASSERT_EQ(s->fetch(), SQL_SUCCESS) << Describe(RecordsOf(s->diagnostics));
    for (SQLUSMALLINT column = 1; column <= 4; ++column) {
      SCOPED_TRACE(row[column - 1]);
      char text[32] = {};
      SQLLEN indicator = 0;
      ASSERT_EQ(s->getData(column, SQL_C_CHAR, text, sizeof text, &indicator), SQL_SUCCESS)
          << Describe(RecordsOf(s->diagnostics));
      EXPECT_STREQ(text, row[column - 1]);
      EXPECT_EQ(indicator, static_cast<SQLLEN>(std::strlen(row[column - 1])));
    }
  }
  EXPECT_EQ(s->fetch(), SQL_NO_DATA);
}

}  // namespace
