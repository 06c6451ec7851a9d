// SQLDescribeParam through the driver: the fixed answer of EnableDescribeParam, the server's
// description when the server offers one, IM001 when it does not; and the server character set
// a parameter's long values are sent with.
#include <gtest/gtest.h>

#include "params_support.h"

namespace {

using drvtest::Describe;
using drvtest::HasState;
using drvtest::HasText;
using drvtest::ParamsTest;
using drvtest::RecordsOf;

struct Described {
  SQLRETURN rc;
  SQLSMALLINT type = 0;
  SQLULEN size = 0;
  SQLSMALLINT digits = -1;
  SQLSMALLINT nullable = -1;
};

Described DescribeParam(BaseStatement* s, SQLUSMALLINT n) {
  Described d;
  d.rc = s->describeParam(n, &d.type, &d.size, &d.digits, &d.nullable);
  return d;
}

TEST_F(ParamsTest, EnableDescribeParamAnswersVarchar999WithoutAskingTheServer) {
  CorvantisConnection* c = Connect();
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->serverDescribesParams, 0u);
  // The option stays on only for an Oracle DBMS; the answer does not depend on the server.
  c->enableDescribeParam = 1;
  CorvantisStatement* s = Statement(c);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(Prepare(s, u"SELECT ?, ?"), SQL_SUCCESS) << Describe(RecordsOf(s->diagnostics));
  // A cursor the server no longer knows: any request would fail.
  const uint16_t cursor = s->serverCursor;
  s->serverCursor = 0x7FF0;
  for (SQLUSMALLINT n : {1, 2}) {
    const Described d = DescribeParam(s, n);
    EXPECT_EQ(d.rc, SQL_SUCCESS) << Describe(RecordsOf(s->diagnostics));
    EXPECT_EQ(d.type, SQL_VARCHAR);
    EXPECT_EQ(d.size, 999u);
    EXPECT_EQ(d.digits, 0);
    EXPECT_EQ(d.nullable, SQL_NULLABLE);
  }
  s->serverCursor = cursor;
}

TEST_F(ParamsTest, ServerThatDescribesParametersIsAsked) {
  CorvantisConnection* c = Connect("", {"--describe-parameters", "1"});
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->serverDescribesParams, 1u);
  CorvantisStatement* s = Statement(c);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(Prepare(s, u"SELECT ?"), SQL_SUCCESS) << Describe(RecordsOf(s->diagnostics));
  EXPECT_EQ(s->paramsDescribable, 1u);
  const Described d = DescribeParam(s, 1);
  ASSERT_EQ(d.rc, SQL_SUCCESS) << Describe(RecordsOf(s->diagnostics));
  // What this server says of every parameter: SQLite declares none.
  EXPECT_EQ(d.type, SQL_VARCHAR);
  EXPECT_EQ(d.size, 255u);
  EXPECT_EQ(d.digits, 0);
  EXPECT_EQ(d.nullable, SQL_NULLABLE);

  // A number the framework lets through but the server does not have.
  drvtest::CurrentList list(c);
  SQLSMALLINT type = 0;
  SQLULEN size = 0;
  EXPECT_EQ(s->describeParamCore(2, &type, &size, nullptr, nullptr), 1);
  EXPECT_TRUE(HasState(list.records(), u"07009")) << Describe(list.records());
}

TEST_F(ParamsTest, ServerThatDoesNotDescribeParametersGivesIM001) {
  CorvantisConnection* c = Connect();
  ASSERT_NE(c, nullptr);
  CorvantisStatement* s = Statement(c);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(Prepare(s, u"SELECT ?"), SQL_SUCCESS) << Describe(RecordsOf(s->diagnostics));
  EXPECT_EQ(s->paramsDescribable, 0u);
  const Described d = DescribeParam(s, 1);
  EXPECT_EQ(d.rc, SQL_ERROR);
  const auto records = RecordsOf(s->diagnostics);
  EXPECT_TRUE(HasState(records, u"IM001")) << Describe(records);
  EXPECT_TRUE(HasText(records, u"Driver does not support this function.")) << Describe(records);
}

TEST_F(ParamsTest, ParameterCodePageFallsBackToTheConnectionsDefault) {
  CorvantisConnection* c = Connect("", {"--describe-parameters", "1"});
  ASSERT_NE(c, nullptr);
  ASSERT_NE(c->serverText11277, nullptr);
  struct Case {
    const char* name;
    bool describable;
    bool reachable;        // the description request can succeed
    const char* expected;  // null: the connection's default
  } cases[] = {{"not describable", false, true, nullptr},
               {"described", true, true, "UTF-8"},  // this server's answer for every parameter
               {"description fails", true, false, nullptr}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    CorvantisStatement* s = Statement(c);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(Prepare(s, u"SELECT ?"), SQL_SUCCESS) << Describe(RecordsOf(s->diagnostics));
    char value[] = "v";
    SQLLEN length = 1;
    ASSERT_EQ(s->bindParameter(1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 5, 0, value, 2, &length), SQL_SUCCESS);
    s->paramsDescribable = k.describable ? 1 : 0;
    const uint16_t cursor = s->serverCursor;
    if (!k.reachable) s->serverCursor = 0x7FF0;
    drvtest::CurrentList list(c);
    const char* name = nullptr;
    EXPECT_EQ(s->getParamCodePage(1, &name), 0);
    s->serverCursor = cursor;
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, k.expected != nullptr ? k.expected : c->serverText11277);
    // What a failed description posted is not the caller's.
    EXPECT_FALSE(list.posted()) << Describe(list.records());
  }
}

}  // namespace
