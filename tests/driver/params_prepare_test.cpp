// The driver's prepare against crvtestsrv: what goes to the server with KTAssociate and what is
// kept for one KTExecDirect, and what an earlier prepare leaves behind.
#include <gtest/gtest.h>

#include "framework/basesql.h"
#include "params_support.h"

namespace {

using drvtest::Describe;
using drvtest::HasState;
using drvtest::ParamsTest;
using drvtest::RecordsOf;

// A text SQLite cannot prepare: only the server's Associate can refuse it, so a refusal shows the
// text reached the server and a success shows it did not.
const char16_t kBadSql[] = u"SELEKT nonsense FROM";

TEST_F(ParamsTest, PrepareAssociatesUnlessExecDirectWithoutParameters) {
  CorvantisConnection* c = Connect();
  ASSERT_NE(c, nullptr);
  struct Case {
    const char* name;
    uint16_t api;
    uint16_t markers;
    bool deferred;  // kept for KTExecDirect, nothing sent
  } cases[] = {
      {"SQLPrepare", SQL_API_SQLPREPARE, 0, false},
      {"SQLExecDirect without markers", BaseStatement::ApiExecDirect, 0, true},
      {"SQLExecDirect with a marker", BaseStatement::ApiExecDirect, 1, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    CorvantisStatement* s = Statement(c);
    ASSERT_NE(s, nullptr);
    drvtest::CurrentList list(c);
    s->apiId = k.api;
    s->paramMarkerCount = k.markers;
    s->stateFlags |= BaseStatement::StResultDescribed;
    const int rc = s->prepareSqlW(reinterpret_cast<const SQLWCHAR*>(kBadSql), SQL_NTS);
    if (k.deferred) {
      EXPECT_EQ(rc, 0) << Describe(list.records());
      EXPECT_EQ(s->executeDirectly, 1u);
      ASSERT_NE(s->savedText, nullptr);
      EXPECT_EQ(std::u16string(s->savedText), kBadSql);
      EXPECT_EQ(s->stateFlags & BaseStatement::StResultDescribed, 0u);
    } else {
      EXPECT_EQ(rc, 1);
      EXPECT_TRUE(HasState(list.records(), u"42000")) << Describe(list.records());
      EXPECT_EQ(s->executeDirectly, 0u);
    }
    EXPECT_EQ(s->paramsDescribable, 0u);
  }
}

TEST_F(ParamsTest, PreparedTextIsClassifiedAndNotKept) {
  CorvantisConnection* c = Connect();
  ASSERT_NE(c, nullptr);
  CorvantisStatement* s = Statement(c);
  ASSERT_NE(s, nullptr);
  // A view that is not terminated where the framework says it ends.
  const char16_t text[] = u"select 1 AND MORE";
  drvtest::CurrentList list(c);
  s->apiId = SQL_API_SQLPREPARE;
  s->stateFlags |= BaseStatement::StResultDescribed;
  ASSERT_EQ(s->prepareSqlW(reinterpret_cast<const SQLWCHAR*>(text), 8), 0) << Describe(list.records());
  EXPECT_EQ(s->statementKind, static_cast<uint32_t>(SqlKindSelect));
  EXPECT_EQ(s->executeDirectly, 0u);
  EXPECT_EQ(s->keysetEmulation, 0u);
  EXPECT_EQ(s->savedText, nullptr);
  EXPECT_EQ(s->stateFlags & BaseStatement::StResultDescribed, 0u);
}

TEST_F(ParamsTest, PrepareThroughTheFrameworkReachesTheServer) {
  CorvantisConnection* c = Connect();
  ASSERT_NE(c, nullptr);
  CorvantisStatement* s = Statement(c);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(Prepare(s, kBadSql), SQL_ERROR);
  EXPECT_TRUE(HasState(RecordsOf(s->diagnostics), u"42000")) << Describe(RecordsOf(s->diagnostics));
  const SQLRETURN rc = Prepare(s, u"SELECT 1");
  EXPECT_EQ(rc, SQL_SUCCESS) << Describe(RecordsOf(s->diagnostics));
}

}  // namespace
