// The statement handle core: life, the API bracket with the cancel flag, implicit and explicit
// descriptors, close and reset, the data-object pools and the small operations.
#include <gtest/gtest.h>

#include "framework/basedsc.h"
#include "framework/basestmt.h"
#include "fwtest.h"
#include "stmt_double.h"

namespace {

using stmtdouble::ScriptedStatement;

TEST(StatementCore, InitGivesImplicitDescriptors) {
  fwtest::Handles h;
  auto* stmt = new ScriptedStatement(h.conn);
  ASSERT_NE(stmt, nullptr);
  ASSERT_EQ(stmt->init(), 0);
  EXPECT_NE(stmt->implicitArd, nullptr);
  EXPECT_NE(stmt->implicitApd, nullptr);
  EXPECT_EQ(stmt->currentArd, stmt->implicitArd);
  EXPECT_EQ(stmt->currentApd, stmt->implicitApd);
  EXPECT_NE(stmt->ird, nullptr);
  EXPECT_NE(stmt->ipd, nullptr);
  EXPECT_NE(stmt->describedParamIpd, nullptr);
  EXPECT_NE(stmt->ipd, stmt->describedParamIpd);
  EXPECT_EQ(stmt->implicitApd->implicitApd, 1);
  EXPECT_EQ(stmt->implicitArd->implicitApd, 0);
  EXPECT_EQ(stmt->currentApiId.load(), BaseStatement::kNoApi);
  EXPECT_EQ(stmt->resultRowCount, -1);
  delete stmt;
}

}  // namespace
