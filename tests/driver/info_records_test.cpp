// The server information records: how many a server of each version is asked for, their value
// buffers, the look-up of an item, the driver's SQLGetInfo table, and allocation failures while
// the records are made.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include "framework/baseinfo.h"
#include "info_support.h"
#include "support/fail_nth.h"

#include <atomic>
#include <thread>
#include <vector>

using crvtest::InfoConnection;

namespace {

// Pins down how a connection's server information records are made, searched, replaced and
// dropped, and what the driver's fixed type table holds. allocateServerInfo builds an array whose
// length follows the server version, with a value buffer for each record; findServerInfo searches
// it and releaseServerInfo empties it. The failure tests break one allocation at a time to show
// that a call either completes or leaves the earlier state. The last test runs connections of
// different versions side by side.
TEST(ServerInfoRecords, CountsFollowTheServerVersion) {
  struct Case {
    uint32_t minor;
    uint32_t count;
  } cases[] = {{0, 131}, {2, 131}, {3, 132}, {4, 138}, {5, 139}, {9, 139}};
  for (const Case& k : cases) {
    InfoConnection c(5, k.minor);
    EXPECT_EQ(drvServerInfoItemCount(c->serverVersion), k.count) << k.minor;
    ASSERT_EQ(c->allocateServerInfo(), 0);
    EXPECT_EQ(c->serverInfoCount, k.count) << k.minor;
    EXPECT_EQ(c.record(11216) != nullptr, k.minor >= 3);
    EXPECT_EQ(c.record(11277) != nullptr, k.minor >= 4);
    EXPECT_EQ(c.record(11281) != nullptr, k.minor >= 5);
  }
}

TEST(ServerInfoRecords, EveryValueBufferIsEmptyAndRoomyEnough) {
  InfoConnection c;
  ASSERT_EQ(c->allocateServerInfo(), 0);
  for (uint32_t i = 0; i < c->serverInfoCount; ++i) {
    const CL_Property& r = c->serverInfo[i];
    ASSERT_NE(r.value, nullptr) << r.id;
    if (r.type == CL_PROPERTY_INT) {
      EXPECT_EQ(r.length, 4u);
      // Starts at -1 so that the zero seen afterwards must come from the buffer.
      int32_t v = -1;
      std::memcpy(&v, r.value, sizeof v);
      EXPECT_EQ(v, 0) << r.id;
    } else if (r.type == DRV_PROPERTY_WTEXT) {
      EXPECT_EQ(static_cast<const char16_t*>(r.value)[0], 0) << r.id;
      // length leaves out the terminator, so a buffer holds length + 1 units: char16_t here, bytes
      // for the narrow kind below.
      EXPECT_EQ(static_cast<const char16_t*>(r.value)[r.length], 0) << r.id;
    } else {
      ASSERT_EQ(r.type, CL_PROPERTY_TEXT) << r.id;
      EXPECT_EQ(static_cast<const char*>(r.value)[r.length], 0) << r.id;
    }
  }
  EXPECT_EQ(c.record(11228)->length, 4096u);
  EXPECT_EQ(c.record(11129)->length, 512u);
  EXPECT_EQ(c.record(11277)->type, CL_PROPERTY_TEXT);
  EXPECT_EQ(c.record(11128)->type, DRV_PROPERTY_WTEXT);
}

TEST(ServerInfoRecords, LookupFindsTheFirstOfARepeatedItem) {
  InfoConnection c;
  ASSERT_EQ(c->allocateServerInfo(), 0);
  CL_Property* first = nullptr;
  int seen = 0;
  for (uint32_t i = 0; i < c->serverInfoCount; ++i)
    if (c->serverInfo[i].id == 11167) {
      if (first == nullptr) first = &c->serverInfo[i];
      ++seen;
    }
  ASSERT_EQ(seen, 2);
  // With two records of the same id, a value written only to the second would not be seen through
  // the look-up.
  EXPECT_EQ(c->findServerInfo(11167), first);
  EXPECT_EQ(c->findServerInfo(4711), nullptr);
  // From here on first points into a released array and must not be followed.
  c->releaseServerInfo();
  EXPECT_EQ(c->findServerInfo(11167), nullptr);
  EXPECT_EQ(c->serverInfoCount, 0u);
}

TEST(ServerInfoRecords, AFailedAllocationLeavesNoRecords) {
  int n = 1;
  // A 5.4 server has 138 records, so 1 + 138 = 139 rounds fail and round 140 completes and leaves
  // the loop. The limit of 400 only keeps the loop finite. Each round takes a new connection, so
  // no earlier records can hide a leftover.
  for (; n < 400; ++n) {
    InfoConnection c(5, 4);
    int rc = 0;
    {
      crvtest::FailNth fail(n);
      rc = c->allocateServerInfo();
      if (!crvtest::FailNth::Fired()) {
        EXPECT_EQ(rc, 0);
        break;
      }
    }
    EXPECT_EQ(rc, 1) << n;
    EXPECT_EQ(c->serverInfo, nullptr) << n;
    EXPECT_EQ(c->serverInfoCount, 0u) << n;
  }
  EXPECT_EQ(n, 140) << "one array and 138 value buffers, then no more";
}

TEST(ServerInfoRecords, AFailedReallocationKeepsTheOldRecords) {
  InfoConnection c(5, 2);
  ASSERT_EQ(c->allocateServerInfo(), 0);
  c.setInt(11025, 7);
  CL_Property* old = c->serverInfo;
  {
    // The fifth allocation fails when part of the new set already exists. The old array must still
    // be in place, so it may be given up only after the new set is complete.
    crvtest::FailNth fail(5);
    EXPECT_EQ(c->allocateServerInfo(), 1);
  }
  EXPECT_EQ(c->serverInfo, old);
  EXPECT_EQ(c->serverInfoCount, 131u);
  int32_t v = 0;
  std::memcpy(&v, c.record(11025)->value, sizeof v);
  EXPECT_EQ(v, 7);
}

TEST(DriverInfoTable, HoldsEveryTypeSortedWithFourConstants) {
  const InfoTable* t = drvInfoTable();
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->count, 141u);
  EXPECT_EQ(t->next, nullptr);
  uint32_t driverKinds = 0;
  for (uint32_t i = 0; i < t->count; ++i) {
    if (i > 0) {
      // Strictly rising types also rule out duplicates.
      EXPECT_LT(t->entries[i - 1].infoType, t->entries[i].infoType);
    }
    if (t->entries[i].kind == FW_INFO_DRIVER) ++driverKinds;
  }
  // The other 141 - 137 = 4 entries carry their value in the table. An FW_INFO_DRIVER entry such
  // as SQL_DBMS_NAME holds 0, and its answer comes from getDriverInfo.
  EXPECT_EQ(driverKinds, 137u);
  struct Case {
    uint16_t type;
    uint32_t kind;
    uintptr_t value;
  } cases[] = {{SQL_MAX_CURSOR_NAME_LEN, FW_INFO_U16, 18},
               {SQL_LOCK_TYPES, FW_INFO_U32, 0},
               {SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1, FW_INFO_U32, 0xe001},
               {SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2, FW_INFO_U32, 0x4881},
               {SQL_DBMS_NAME, FW_INFO_DRIVER, 0}};
  for (const Case& k : cases) {
    // 99 is not an expected value, so a look-up that leaves it unwritten is noticed.
    uintptr_t value = 99;
    uint32_t kind = FW_INFO_NOT_FOUND;
    lookupInfoTable(t, k.type, &value, &kind);
    EXPECT_EQ(kind, k.kind) << k.type;
    EXPECT_EQ(value, k.value) << k.type;
  }
}

TEST(ServerInfoThreads, ConnectionsOnSeveralThreadsKeepTheirOwnAnswers) {
  // The table is shared by every connection; the records, the answers and the type caches are
  // each connection's own.
  constexpr int kThreads = 4;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &wrong] {
      const InfoTable* table = drvInfoTable();
      // Minor versions 2 to 5 give the four threads record sets of different lengths: 131, 132,
      // 138 and 139.
      InfoConnection c(5, uint32_t(2 + t));
      if (table == nullptr || table->count != 141 || c->allocateServerInfo() != 0) {
        ++wrong;
        return;
      }
      // Each thread stores its own number as the item's value, so an answer taken from another
      // connection would differ from t.
      std::memcpy(c.record(11102)->value, &t, sizeof t);
      for (int i = 0; i < 200; ++i) {
        uintptr_t value = 0;
        uint32_t kind = 0;
        if (c->getDriverInfo(SQL_MAX_CONCURRENT_ACTIVITIES, &value, &kind) != 0 || value != uintptr_t(t)) ++wrong;
        if (c->getDriverInfo(SQL_DRIVER_VER, &value, &kind) != 0) {
          ++wrong;
        } else {
          ramFree(reinterpret_cast<void*>(value));
        }
        // Only the 5.5 connection looks up types, alternating two names so that both are asked for
        // repeatedly.
        if (t >= 3 && c->findTypeInfo(i % 2 ? u"INTEGER" : u"TEXT", nullptr, nullptr, 0, 0) == nullptr) ++wrong;
      }
    });
  }
  // Every thread must be joined before the count is final, and before the vector goes away, since
  // destroying a joinable std::thread ends the program.
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
