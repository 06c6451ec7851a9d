// Containers: array growth and ownership, the sorted array's stable insertion, the ring list and
// the ordered dictionaries.
#include <gtest/gtest.h>

#include <vector>

#include "hxutilw/rtarray.h"
#include "hxutilw/rtdict.h"
#include "hxutilw/rtlist.h"
#include "support/error_stack.h"

namespace {

// An element that counts its destructions and orders by key.
class Probe : public RtObject {
 public:
  // Leaving deaths null gives an uncounted probe, which is what the search keys on the stack use.
  Probe(int key, int tag = 0, int* deaths = nullptr) : key(key), tag(tag), deaths(deaths) {}
  ~Probe() override {
    if (deaths) ++*deaths;
  }
  // Only key takes part, so probes with equal keys and different tags compare equal. Comparing
  // instead of subtracting keeps the result right in 16 bits: a difference of 65536 would narrow
  // to 0.
  int16_t compare(const RtObject* other) const override {
    int o = static_cast<const Probe*>(other)->key;
    return static_cast<int16_t>(key < o ? -1 : (key > o ? 1 : 0));
  }
  int key, tag;
  int* deaths;
};

// Eighteen probes are created in all, keys 0 to 16 and 99, and each step below accounts for its
// share of the destructions.
TEST(Arrays, GrowthAndOwnership) {
  int deaths = 0;
  {
    RtObjectArray array;
    array.flags |= RtArray::OwnsElements;
    ASSERT_EQ(array.init(16), 0);
    for (int i = 0; i < 16; ++i) ASSERT_EQ(array.append(new Probe(i, 0, &deaths)), 0);
    EXPECT_EQ(array.capacity, 16u);
    // The seventeenth element no longer fits into 16 slots, so the append doubles the capacity
    // first.
    ASSERT_EQ(array.append(new Probe(16, 0, &deaths)), 0);
    EXPECT_EQ(array.capacity, 32u);
    EXPECT_EQ(static_cast<Probe*>(array.at(16))->key, 16);
    // A step of 0 lets the array choose its own growth, here 32 to 64, and true keeps the elements
    // in place.
    ASSERT_EQ(array.grow(0, true), 0);
    EXPECT_EQ(array.capacity, 64u);
    EXPECT_EQ(static_cast<Probe*>(array.at(3))->key, 3);
    ASSERT_EQ(array.insertAt(new Probe(99, 0, &deaths), 0), 0);
    EXPECT_EQ(static_cast<Probe*>(array.at(0))->key, 99);
    EXPECT_EQ(static_cast<Probe*>(array.at(1))->key, 0);
    // deleteAt destroys the element, while removeAt further down only takes it out and leaves it
    // to the caller even though the array owns its elements.
    array.deleteAt(0);
    EXPECT_EQ(deaths, 1);
    RtObject* kept = array.objectAt(0);
    array.removeAt(0);  // not deleted
    EXPECT_EQ(deaths, 1);
    delete kept;
    EXPECT_EQ(array.count, 16u);
    // Sixteen elements remain, so cutting to 10 destroys six: the two deaths so far become 8.
    ASSERT_EQ(array.setSize(10), 0);  // the cut-off elements are released, not lost
    EXPECT_EQ(deaths, 8);
    EXPECT_EQ(array.count, 10u);
    // With false the ten remaining elements are destroyed, 8 + 10 = 18, and the new capacity is
    // those ten plus the step of 4.
    ASSERT_EQ(array.grow(4, false), 0);  // a fresh start releases what it leaves behind
    EXPECT_EQ(deaths, 18);
    EXPECT_EQ(array.count, 0u);
    EXPECT_EQ(array.capacity, 14u);
    EXPECT_EQ(array.at(0), nullptr);
  }
  // The array was already empty, so its destructor must not add to the count.
  EXPECT_EQ(deaths, 18);
}

// Both directions are tried, growing to 8 and shrinking to 2. A shrink has to obtain its new
// storage before it releases the cut-off element, or a failure would already have destroyed it.
TEST(Arrays, FailedSetSizeKeepsTheArrayAndItsElements) {
  int deaths = 0;
  {
    RtObjectArray array;
    array.flags |= RtArray::OwnsElements;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(array.append(new Probe(i, 0, &deaths)), 0);
    for (uint32_t n : {8u, 2u}) {
      crvtest::FailAllocation fail(1);
      EXPECT_EQ(array.setSize(n), 1) << n;
    }
    EXPECT_EQ(deaths, 0);
    ASSERT_EQ(array.count, 3u);
    EXPECT_EQ(static_cast<Probe*>(array.at(2))->key, 2);
    // The failure ended with the loop body, so this resize succeeds. The new slots 3 and 4 are
    // null, and the destructor passes over them.
    ASSERT_EQ(array.setSize(5), 0);
    EXPECT_EQ(array.at(3), nullptr);
    EXPECT_EQ(static_cast<Probe*>(array.at(2))->key, 2);
  }
  EXPECT_EQ(deaths, 3);  // every element released once, none lost with a failed resize
}

TEST(Arrays, ValueAndAllocVariants) {
  RtValueArray values;
  // The stored numbers sit where pointers would, so honouring this flag would delete address 7.
  values.flags |= RtArray::OwnsElements;  // values are never released
  ASSERT_EQ(values.appendValue(7), 0);
  ASSERT_EQ(values.appendValue(0xFFFFFFFFu), 0);
  EXPECT_EQ(values.valueAt(1), 0xFFFFFFFFu);
  values.deleteAll();
  EXPECT_EQ(values.count, 0u);

  RtArray grown;
  ASSERT_EQ(grown.setSize(4), 0);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(grown.at(i), nullptr);
}

TEST(SortedArrays, InsertKeepsArrivalOrderAmongEquals) {
  int deaths = 0;
  RtSortedArray array;
  array.flags |= RtArray::OwnsElements;
  const int keys[] = {5, 1, 5, 3, 5, 0};
  // The tag is the arrival number, which makes the order among the three probes with key 5
  // visible: tags 0, 2, 4.
  for (int i = 0; i < 6; ++i) ASSERT_EQ(array.insert(new Probe(keys[i], i, &deaths)), 0);
  std::vector<std::pair<int, int>> got;
  for (uint32_t i = 0; i < array.count; ++i) {
    auto* p = static_cast<Probe*>(array.at(i));
    got.emplace_back(p->key, p->tag);
  }
  EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{0, 5}, {1, 1}, {3, 3}, {5, 0}, {5, 2}, {5, 4}}));
  Probe two(2), nine(9), minus(-1);
  uint32_t index = 77;
  // A failed find returns 0 but still sets the index to the insertion point: 2 belongs after 0 and
  // 1, so at 2; 9 goes to the end at 6; -1 goes to the front at 0.
  EXPECT_EQ(array.find(&two, &index), 0);
  EXPECT_EQ(index, 2u);
  EXPECT_EQ(array.find(&nine, &index), 0);
  EXPECT_EQ(index, 6u);
  EXPECT_EQ(array.find(&minus, &index), 0);
  EXPECT_EQ(index, 0u);
  Probe five(5);
  // The equal run fills slots 3 to 5. Whichever of them find reports, lastEqual walks on to 5, the
  // slot after which a further 5 belongs.
  ASSERT_EQ(array.find(&five, &index), 1);
  EXPECT_EQ(array.lastEqual(&five, index), 5u);

  RtSortedArray unordered;
  unordered.flags |= RtArray::OwnsElements;
  // With NoOrder set, insert keeps arrival order until sort is called.
  unordered.orderFlags |= RtSortedArray::NoOrder;
  for (int k : {3, 1, 2}) ASSERT_EQ(unordered.insert(new Probe(k)), 0);
  EXPECT_EQ(static_cast<Probe*>(unordered.at(0))->key, 3);
  ASSERT_EQ(unordered.sort(), 0);
  EXPECT_EQ(static_cast<Probe*>(unordered.at(0))->key, 1);
  EXPECT_EQ(static_cast<Probe*>(unordered.at(2))->key, 3);
}

TEST(Lists, RingOperations) {
  // The nodes live on the stack and are linked in directly; the list does not own them. Declared
  // first, they outlive it.
  RtListNode a, b, c;
  RtList list;
  EXPECT_EQ(list.first(), nullptr);
  list.append(&a);
  // In a ring the tail points to the head, so a single node points to itself.
  EXPECT_EQ(a.next, &a);
  list.append(&b);
  list.append(&c);
  EXPECT_EQ(list.count, 3u);
  // first sets the cursor and next moves it. The walk ends with null after the tail instead of
  // going round again.
  EXPECT_EQ(list.first(), &a);
  EXPECT_EQ(list.next(), &b);
  EXPECT_EQ(list.next(), &c);
  EXPECT_EQ(list.next(), nullptr);  // after the tail
  EXPECT_EQ(list.at(1), &b);
  EXPECT_EQ(list.at(3), nullptr);
  // This puts the cursor on c, so the removal has a cursor to clear.
  list.at(2);
  list.remove(&c);  // the tail: it moves to the predecessor, the cursor is cleared
  EXPECT_EQ(list.tail, &b);
  EXPECT_EQ(list.cursor, nullptr);
  EXPECT_EQ(c.next, nullptr);
  EXPECT_EQ(b.next, &a);
  RtListNode stranger;
  list.remove(&stranger);  // not a member: nothing happens
  EXPECT_EQ(list.count, 2u);
  list.remove(&a);
  list.remove(&b);
  EXPECT_EQ(list.count, 0u);
  EXPECT_EQ(list.tail, nullptr);
  EXPECT_EQ(list.first(), nullptr);
}

class Text : public RtStringW {
 public:
  explicit Text(const char16_t* z, int* deaths = nullptr) : deaths_(deaths) { assignZ(z); }
  ~Text() override {
    if (deaths_) ++*deaths_;
  }

 private:
  int* deaths_;
};

// Five texts are created, and the dictionary owns the keys and values it holds. Removing an entry
// destroys both halves; replacing a value destroys nothing.
TEST(Dictionaries, LookupExactAndIgnoringCase) {
  int deaths = 0;
  RtSeqDictionaryW dict;
  ASSERT_EQ(dict.add(new Text(u"DSN", &deaths), new Text(u"sales", &deaths)), 0);
  ASSERT_EQ(dict.add(new Text(u"UID", &deaths), new Text(u"ann", &deaths)), 0);
  RtStringViewW lower(u"dsn"), exact(u"DSN"), uid(u"UID");
  EXPECT_EQ(dict.contains(lower), 0);
  EXPECT_EQ(dict.indexOf(exact), 0u);
  dict.noCase = 1;
  EXPECT_EQ(dict.indexOf(lower), 0u);
  EXPECT_EQ(static_cast<RtStringW*>(dict.valueAt(0))->equalsZ(u"sales"), 1);
  Text* replacement = new Text(u"bob", &deaths);
  // The old value must be fetched before setValue, because afterwards the dictionary no longer
  // refers to it and it would leak.
  RtObject* old = dict.valueAt(1);
  ASSERT_EQ(dict.setValue(uid, replacement), 0);
  delete old;  // the dictionary does not delete a replaced value
  EXPECT_EQ(dict.valueAt(1), replacement);
  // An unknown key is refused, not added. Otherwise the same object would be held under two keys
  // and destroyed twice.
  EXPECT_EQ(dict.setValue(RtStringViewW(u"PWD"), replacement), 1);
  // DSN and sales go here, which with the deleted ann makes 3; destroyAll then takes UID and bob,
  // making 5.
  dict.removeAt(0);
  EXPECT_EQ(deaths, 3);
  EXPECT_EQ(dict.keyAt(0)->equalsZ(u"UID"), 1);
  dict.destroyAll();
  EXPECT_EQ(deaths, 5);
  EXPECT_EQ(dict.count, 0u);

  RtSeqDictionary narrow;
  RtString* key = new RtString();
  key->assign("Driver", 6);
  ASSERT_EQ(narrow.add(key, nullptr), 0);
  EXPECT_EQ(narrow.contains(RtStringView("DRIVER", 6)), 0);
  narrow.noCase = 1;
  EXPECT_EQ(narrow.contains(RtStringView("DRIVER", 6)), 1);
  // The hash must ignore case, since keys that match without regard to case need the same hash.
  EXPECT_EQ(narrow.itemAt(0)->hash(), RtStringView("driver", 6).hash());
  narrow.destroyAll();
}

}  // namespace
