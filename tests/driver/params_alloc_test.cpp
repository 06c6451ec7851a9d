// Allocation failure, stepped through every allocation of placing a parameter array (and of
// growing the arrays of a parameter the client core already holds): whatever fails, each
// parameter's arrays and capacity agree, and a retry without failures places every row.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "support/fail_nth.h"
#include "params_support.h"

namespace {

using drvtest::Describe;
using drvtest::ParamsTest;
using drvtest::RecordsOf;

// Capacity and pointers tell the same story: all three arrays with their sizes, or none.
::testing::AssertionResult Consistent(const ParamServerBuffer* b) {
  const bool any = b->data != nullptr || b->lengths != nullptr || b->indicators != nullptr;
  const bool all = b->data != nullptr && b->lengths != nullptr && b->indicators != nullptr;
  if (any != all) return ::testing::AssertionFailure() << "some arrays without the others";
  if (!all && (b->capacity != 0 || b->allocatedSize != 0))
    return ::testing::AssertionFailure() << "capacity " << b->capacity << " without arrays";
  if (all && (b->capacity == 0 || b->allocatedSize != static_cast<uint64_t>(b->capacity) * b->elementSize))
    return ::testing::AssertionFailure() << "capacity " << b->capacity << " and size " << b->allocatedSize
                                         << " for elements of " << b->elementSize;
  return ::testing::AssertionSuccess();
}

class ParamAllocTest : public ParamsTest {
 protected:
  static constexpr SQLULEN kRows = 3;
  void SetUp() override {
    ParamsTest::SetUp();
    c_ = Connect();
    ASSERT_NE(c_, nullptr);
    Fresh();
  }
  // A new statement with both parameters bound to arrays of kRows rows.
  void Fresh() {
    s_ = Statement(c_);
    ASSERT_NE(s_, nullptr);
    ASSERT_EQ(Prepare(s_, u"SELECT ?, ?"), SQL_SUCCESS) << Describe(RecordsOf(s_->diagnostics));
    for (SQLULEN r = 0; r < kRows; ++r) {
      numbers_[r] = static_cast<int32_t>(100 + r);
      std::snprintf(texts_[r], sizeof texts_[r], "row%u", static_cast<unsigned>(r));
      textLengths_[r] = SQL_NTS;
      numberLengths_[r] = 4;
    }
    ASSERT_EQ(s_->bindParameter(1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 12, 0, texts_, sizeof texts_[0],
                                textLengths_),
              SQL_SUCCESS);
    ASSERT_EQ(s_->bindParameter(2, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, numbers_, 4, numberLengths_),
              SQL_SUCCESS);
  }
  // Every row of both parameters as the framework passes a batched array; 0 or 1.
  int PlaceArray() {
    s_->batchParams = 1;
    for (SQLULEN r = 0; r < kRows; ++r) {
      s_->paramArrayRow = static_cast<SQLLEN>(r);
      if (s_->sendParamValue(1, texts_[r], static_cast<SQLLEN>(std::strlen(texts_[r])), 0) != 0) return 1;
      if (s_->sendParamValue(2, &numbers_[r], 4, 0) != 0) return 1;
    }
    return 0;
  }
  ParamServerBuffer* Buffer(SQLUSMALLINT n) { return paramServerBufferOf(s_->getParamRecord(n)); }
  void ExpectRowsPlaced() {
    ParamServerBuffer* text = Buffer(1);
    ParamServerBuffer* number = Buffer(2);
    ASSERT_EQ(text->capacity, kRows);
    ASSERT_EQ(number->capacity, kRows);
    for (SQLULEN r = 0; r < kRows; ++r) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(text->data + r * text->elementSize),
                            static_cast<size_t>(text->lengths[r])),
                texts_[r]);
      int32_t got = 0;
      std::memcpy(&got, number->data + r * number->elementSize, 4);
      EXPECT_EQ(got, numbers_[r]);
    }
  }

  CorvantisConnection* c_ = nullptr;
  CorvantisStatement* s_ = nullptr;
  char texts_[kRows][12] = {};
  SQLLEN textLengths_[kRows] = {};
  int32_t numbers_[kRows] = {};
  SQLLEN numberLengths_[kRows] = {};
};

TEST_F(ParamAllocTest, EveryFailedAllocationOfAnArrayLeavesTheBuffersWhole) {
  ASSERT_TRUE(Succeeded(s_->setStmtAttr(SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(kRows), 0)));
  int failures = 0;
  for (int n = 1; n < 200; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    drvtest::CurrentList list(c_);
    int rc;
    bool fired;
    {
      crvtest::FailNth failing(n);
      rc = PlaceArray();
      fired = crvtest::FailNth::Fired();
    }
    EXPECT_TRUE(Consistent(Buffer(1)));
    EXPECT_TRUE(Consistent(Buffer(2)));
    if (!fired) {
      EXPECT_EQ(rc, 0) << Describe(list.records());
      ExpectRowsPlaced();
      break;
    }
    ++failures;
    EXPECT_EQ(rc, 1);
    EXPECT_TRUE(list.posted());
  }
  EXPECT_GE(failures, 6);  // three arrays of each parameter at the least
}

TEST_F(ParamAllocTest, GrowingDefinedArraysRepointsTheClientCoreOrKeepsTheOldOnes) {
  int failures = 0;
  for (int n = 1; n < 200; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    if (n > 1) Fresh();
    ASSERT_NE(s_, nullptr);
    // One row placed and defined at the client core, as a first execution with one row does.
    s_->paramArrayRow = 0;
    ASSERT_EQ(s_->sendParamValue(1, texts_[0], 4, 0), 0);
    ASSERT_EQ(s_->sendParamValue(2, &numbers_[0], 4, 0), 0);
    const uint8_t* before[2] = {};
    for (SQLUSMALLINT p : {1, 2}) {
      ParamServerBuffer* b = Buffer(p);
      CL_VarDef def{};
      def.callerNumber = p;
      def.kind = 2;
      def.dataType = b->wireType;
      def.length = b->elementSize;
      def.data = b->data;
      def.lengths = b->lengths;
      def.indicators = b->indicators;
      def.attribute = p == 1 ? SQL_VARCHAR : SQL_INTEGER;
      def.value1 = p == 1 ? 12 : 4;
      ASSERT_EQ(KTExtendedDefine(s_->serverCursor, 1, &def), 0);
      b->defined = 1;
      before[p - 1] = b->data;
    }
    ASSERT_TRUE(Succeeded(s_->setStmtAttr(SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(kRows), 0)));
    drvtest::CurrentList list(c_);
    int rc;
    bool fired;
    {
      crvtest::FailNth failing(n);
      rc = PlaceArray();
      fired = crvtest::FailNth::Fired();
    }
    for (SQLUSMALLINT p : {1, 2}) {
      ParamServerBuffer* b = Buffer(p);
      EXPECT_TRUE(Consistent(b));
      // The old arrays, which the client core still holds, or the new ones it took.
      if (b->capacity == 1) {
        EXPECT_EQ(b->data, before[p - 1]);
      } else {
        EXPECT_EQ(b->capacity, kRows);
      }
    }
    for (SQLUSMALLINT p : {1, 2}) Buffer(p)->defined = 0;
    KTFreeVariables(s_->serverCursor, 2);
    if (!fired) {
      EXPECT_EQ(rc, 0) << Describe(list.records());
      ExpectRowsPlaced();
      break;
    }
    ++failures;
    EXPECT_EQ(rc, 1);
    EXPECT_TRUE(list.posted());
  }
  EXPECT_GE(failures, 6);  // three new arrays of each parameter at the least
}

}  // namespace
