// Sort engine: key limit, thresholds of direct ordering and wide sampling, descending and locale
// keys, pages of 64 KB, and the pending-range limit under an adversarial comparison.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "hxutilw/diagcapture.h"
#include "hxutilw/rtarray.h"
#include "hxutilw/sortengn.h"

namespace {

struct Row {
  uint32_t key;  // big-endian so that the byte compare orders numerically
  uint32_t serial;
};

uint32_t bigEndian(uint32_t v) { return __builtin_bswap32(v); }

void sortRows(std::vector<Row>& rows) {
  SortEngine engine(sizeof(Row));
  ASSERT_EQ(engine.addKey(0, 0, 4), 0);
  engine.setData(static_cast<uint32_t>(rows.size()), rows.data());
  ASSERT_EQ(engine.sort(), 0);
}

TEST(SortEngine, KeyLimit) {
  hxtest::DiagCapture diags;
  SortEngine engine(8);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(engine.addKey(0, 0, 1), 0);
  EXPECT_EQ(engine.addKey(0, 0, 1), 1);
  EXPECT_EQ(engine.keyCount, 64u);
  EXPECT_EQ(diags.ids(), std::vector<uint16_t>{RT_MSG_TOO_MANY_SORT_KEYS});
}

TEST(SortEngine, EverySizeAroundTheThresholds) {
  std::mt19937 random(7);
  for (uint32_t n : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 150u, 151u, 152u, 153u, 1000u}) {
    for (int round = 0; round < 20; ++round) {
      std::vector<Row> rows(n);
      for (uint32_t i = 0; i < n; ++i) rows[i] = Row{bigEndian(random() % (round % 2 ? 5 : 100000)), i};
      std::vector<uint32_t> expected;
      for (const Row& r : rows) expected.push_back(bigEndian(r.key));
      std::sort(expected.begin(), expected.end());
      sortRows(rows);
      std::vector<uint32_t> got;
      std::multiset<uint32_t> serials;
      for (const Row& r : rows) {
        got.push_back(bigEndian(r.key));
        serials.insert(r.serial);
      }
      ASSERT_EQ(got, expected) << "n=" << n;
      ASSERT_EQ(serials.size(), n);
      ASSERT_EQ(std::set<uint32_t>(serials.begin(), serials.end()).size(), n);  // a permutation
    }
  }
}

TEST(SortEngine, DescendingKeyReversesOnlyThatKey) {
  unsigned char rows[6][2] = {{1, 1}, {0, 2}, {1, 3}, {0, 1}, {1, 2}, {0, 3}};
  SortEngine engine(2);
  engine.addKey(0, 0, 1);
  engine.addKey(SortEngine::Descending, 1, 1);
  engine.setData(6, rows);
  ASSERT_EQ(engine.sort(), 0);
  const unsigned char expected[6][2] = {{0, 3}, {0, 2}, {0, 1}, {1, 3}, {1, 2}, {1, 1}};
  EXPECT_EQ(std::memcmp(rows, expected, sizeof rows), 0);
}

TEST(SortEngine, SortsOnceAndByLocaleText) {
  char rows[3][4] = {{'p', 'e', 'a', 'r'}, {'A', 'p', 'p', 'l'}, {'f', 'i', 'g', 0}};
  SortEngine engine(4);
  engine.addKey(SortEngine::LocaleText, 0, 4);
  engine.setData(3, rows);
  ASSERT_EQ(engine.sort(), 0);
  EXPECT_EQ(rows[0][0], 'A');
  EXPECT_EQ(rows[1][0], 'f');
  EXPECT_EQ(rows[2][0], 'p');
  // The sorted flag makes a second request a no-op, even over changed data.
  std::swap(rows[0], rows[2]);
  ASSERT_EQ(engine.sort(), 0);
  EXPECT_EQ(rows[0][0], 'p');
}

TEST(SortEngine, ElementsSpreadOverPages) {
  // 12-byte elements: 5461 per 64 KB page, so 12000 elements span three pages.
  struct Wide {
    uint32_t key;
    uint32_t pad[2];
  };
  const uint32_t perPage = 65536 / sizeof(Wide);
  const uint32_t n = 12000;
  std::vector<std::vector<Wide>> storage(3, std::vector<Wide>(perPage));
  void* pages[3] = {storage[0].data(), storage[1].data(), storage[2].data()};
  std::mt19937 random(11);
  std::vector<uint32_t> expected;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t v = random();
    storage[i / perPage][i % perPage] = Wide{bigEndian(v), {i, ~i}};
    expected.push_back(v);
  }
  std::sort(expected.begin(), expected.end());
  SortEngine engine(sizeof(Wide));
  engine.addKey(0, 0, 4);
  EXPECT_EQ(engine.setPages(3 * perPage + 1, pages, 3), 1);  // more than the pages hold
  ASSERT_EQ(engine.setPages(n, pages, 3), 0);
  EXPECT_EQ(engine.perPage, perPage);
  ASSERT_EQ(engine.sort(), 0);
  for (uint32_t i = 0; i < n; ++i) {
    const Wide& w = storage[i / perPage][i % perPage];
    ASSERT_EQ(bigEndian(w.key), expected[i]) << i;
    ASSERT_EQ(w.pad[1], ~w.pad[0]);  // whole elements moved
  }
}

// Values are decided while the sort runs ("gas" until compared): each partition is steered so
// that two elements end up before the pivot, which keeps pushing ranges onto the pending stack.
class Adversary {
 public:
  explicit Adversary(uint32_t n) : value_(n, kGas) {}
  int16_t compare(uint32_t x, uint32_t y) {
    bool gx = value_[x] == kGas, gy = value_[y] == kGas;
    if (gx && gy) {
      freeze(x);
      gx = false;
      ++samplesFrozen_;
    } else if (gx != gy && samplesFrozen_ >= 2) {
      // A gas element compared with the freshly chosen pivot: freeze one so that it is the small
      // element of the next range.
      freeze(gx ? x : y);
      samplesFrozen_ = 0;
      gx = gy = false;
      return value_[x] < value_[y] ? -1 : 1;
    }
    if (gx) return 1;
    if (gy) return -1;
    return value_[x] < value_[y] ? -1 : (value_[x] > value_[y] ? 1 : 0);
  }

 private:
  static constexpr uint32_t kGas = ~0u;
  void freeze(uint32_t z) { value_[z] = next_++; }
  std::vector<uint32_t> value_;
  uint32_t next_ = 0;
  uint32_t samplesFrozen_ = 0;
};

class Lazy : public RtObject {
 public:
  Lazy(uint32_t id, Adversary* adversary) : id(id), adversary(adversary) {}
  int16_t compare(const RtObject* other) const override {
    return adversary->compare(id, static_cast<const Lazy*>(other)->id);
  }
  uint32_t id;
  Adversary* adversary;
};

TEST(SortEngine, PendingRangeLimit) {
  const uint32_t n = 2000;
  Adversary adversary(n);
  std::vector<Lazy*> objects;
  RtSortedArray array;
  array.flags |= RtArray::OwnsElements;
  array.orderFlags |= RtSortedArray::NoOrder;
  for (uint32_t i = 0; i < n; ++i) {
    objects.push_back(new Lazy(i, &adversary));
    ASSERT_EQ(array.insert(objects.back()), 0);
  }
  hxtest::DiagCapture diags;
  EXPECT_EQ(array.sort(), 1);
  EXPECT_EQ(diags.ids(), std::vector<uint16_t>{RT_MSG_SORT_STACK_OVERFLOW});
  // Permuted but complete.
  std::set<uint32_t> ids;
  for (uint32_t i = 0; i < array.count; ++i) ids.insert(static_cast<Lazy*>(array.at(i))->id);
  EXPECT_EQ(ids.size(), n);
}

}  // namespace
