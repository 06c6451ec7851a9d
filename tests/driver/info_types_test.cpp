// The type table of servers before 5.5 and the type cache from 5.5 on, the unsigned-types mask,
// and allocation failures while a cache entry is made.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include "info_support.h"
#include "support/fail_nth.h"

using crvtest::InfoConnection;

namespace {

// A type table as loadTypeTable leaves it, made by the test.
void GiveTable(CorvantisConnection* c, std::initializer_list<std::pair<const char16_t*, std::pair<int16_t, bool>>> rows) {
  // The table and its names come from the ram allocator because the connection takes them over,
  // and InfoConnection's destructor has releaseServerInfo dispose of them.
  auto* table = static_cast<TypeRecord*>(ramAllocZeroed(rows.size() * sizeof(TypeRecord)));
  ASSERT_NE(table, nullptr);
  uint32_t n = 0;
  for (const auto& row : rows) {
    // Assigning a fresh TypeRecord gives the row the defaults of its members, which zeroed memory
    // alone need not match.
    table[n] = TypeRecord{};
    table[n].typeName = ramStrDupW(row.first);
    table[n].dataType = row.second.first;
    if (row.second.second) table[n].flags = TypeRecord::FlagUnsigned;
    ++n;
  }
  c->typeTable = table;
  c->typeTableRows = n;
}

TEST(TypeTable, OldServersLookNamesUpInTheTable) {
  InfoConnection c(5, 2);
  GiveTable(c.get(), {{u"INTEGER", {SQL_INTEGER, false}}, {u"TEXT", {SQL_VARCHAR, false}}});
  TypeRecord* r = c->findTypeInfo(u"TEXT", nullptr, nullptr, 0, 0);
  ASSERT_NE(r, nullptr);
  // The result points into the table itself and is not a copy, so it is valid only as long as the
  // table is.
  EXPECT_EQ(r, &c->typeTable[1]);
  EXPECT_EQ(c->findTypeInfo(u"text", nullptr, nullptr, 0, 0), nullptr) << "names compare exactly";
  EXPECT_EQ(c->findTypeInfo(u"BLOB", nullptr, nullptr, 0, 0), nullptr);
  // An old server's lookup leaves the cache alone, even for a name the table lacks.
  EXPECT_EQ(c->typeCache, nullptr);
}

TEST(TypeTable, TheUnsignedMaskOfAnOldServerIsComputedOnce) {
  InfoConnection c(5, 2);
  GiveTable(c.get(), {{u"TINYINT", {SQL_TINYINT, true}},
                      {u"SMALLINT", {SQL_SMALLINT, false}},
                      {u"UNSIGNED SMALLINT", {SQL_SMALLINT, true}},
                      {u"INTEGER", {SQL_INTEGER, false}},
                      {u"DECIMAL", {SQL_DECIMAL, true}},
                      {u"REAL", {SQL_REAL, true}}});
  EXPECT_TRUE(c->isUnsignedType(SQL_TINYINT));
  // SMALLINT has a signed and an unsigned row; one unsigned row is enough to set the type's bit.
  EXPECT_TRUE(c->isUnsignedType(SQL_SMALLINT));
  EXPECT_FALSE(c->isUnsignedType(SQL_INTEGER));
  EXPECT_FALSE(c->isUnsignedType(SQL_BIGINT));
  EXPECT_TRUE(c->isUnsignedType(SQL_DECIMAL));
  EXPECT_FALSE(c->isUnsignedType(SQL_REAL)) << "only the integer and exact numeric types have a bit";
  // TINYINT, SMALLINT and DECIMAL give 0x23 together. REAL is flagged in the table but adds
  // nothing.
  EXPECT_EQ(c->unsignedTypesMask, 0x1u | 0x2u | 0x20u);
  // The table's later changes do not move the answer until the next logon.
  c->typeTable[3].flags = TypeRecord::FlagUnsigned;
  EXPECT_FALSE(c->isUnsignedType(SQL_INTEGER));
  c->releaseServerInfo();
  // All bits set means that the mask is not known yet, so the next table is computed afresh.
  EXPECT_EQ(c->unsignedTypesMask, 0xFFFFFFFFu);
}

TEST(TypeTable, NewServersGiveTheMask) {
  InfoConnection c(5, 5);
  // From 5.5 on the mask is filled in directly, and no type table is needed to answer.
  c->unsignedTypesMask = 0x8 | 0x10;
  EXPECT_TRUE(c->isUnsignedType(SQL_BIGINT));
  EXPECT_TRUE(c->isUnsignedType(SQL_NUMERIC));
  EXPECT_FALSE(c->isUnsignedType(SQL_TINYINT));
  EXPECT_FALSE(c->isUnsignedType(SQL_VARCHAR));
}

TEST(TypeCache, NamesMetTheFirstTimeJoinAtTheFront) {
  InfoConnection c(5, 5);
  TypeRecord* a = c->findTypeInfo(u"VARCHAR", u"'", u"'", 0, 0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(std::u16string(a->typeName), u"VARCHAR");
  EXPECT_EQ(std::u16string(a->literalPrefix), u"'");
  TypeRecord* b = c->findTypeInfo(u"NUMERIC", nullptr, nullptr, 2, 10);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->literalPrefix, nullptr);
  EXPECT_EQ(b->minimumScale, 2);
  EXPECT_EQ(b->maximumScale, 10);
  // New entries go in at the head, so the list runs from the latest name to the earliest: NUMERIC,
  // then VARCHAR.
  EXPECT_EQ(c->typeCache, b);
  EXPECT_EQ(b->next, a);
  // The name alone decides. The null prefix and suffix differ from the first call, yet the same
  // entry comes back.
  EXPECT_EQ(c->findTypeInfo(u"VARCHAR", nullptr, nullptr, 0, 0), a);
  EXPECT_EQ(c->typeCache, b) << "a known name adds nothing";
  EXPECT_EQ(c->findTypeInfo(nullptr, nullptr, nullptr, 0, 0), nullptr);
}

TEST(TypeCache, AFailedAllocationAddsNoEntry) {
  int n = 1;
  for (; n < 20; ++n) {
    // Each round gets its own connection, with one entry made before the failure is armed.
    // Anything a failed attempt left in the list would show up in front of INTEGER or behind it.
    InfoConnection c(5, 5);
    ASSERT_NE(c->findTypeInfo(u"INTEGER", nullptr, nullptr, 0, 0), nullptr);
    TypeRecord* r = nullptr;
    {
      crvtest::FailNth fail(n);
      r = c->findTypeInfo(u"CHAR", u"'", u"'", 0, 0);
      if (!crvtest::FailNth::Fired()) {
        ASSERT_NE(r, nullptr);
        break;
      }
    }
    EXPECT_EQ(r, nullptr) << n;
    ASSERT_NE(c->typeCache, nullptr);
    EXPECT_EQ(std::u16string(c->typeCache->typeName), u"INTEGER") << n;
    EXPECT_EQ(c->typeCache->next, nullptr) << n;
  }
  // Failing allocation 1 hits the entry, and 2 to 4 its name, prefix and suffix. The fifth round
  // is the first in which nothing fails.
  EXPECT_EQ(n, 5) << "the entry and its three texts";
}

}  // namespace
