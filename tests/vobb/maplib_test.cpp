// Hash map: callbacks, sorted bucket chains, duplicates, insertion order, removal, memory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/error_stack.h"
#include "vobb/maplib.h"

using crvtest::FailAllocation;

namespace {

// Stores a value under a text key, using the callbacks the map was created with. The length leaves
// out the terminator, so "ab" is a key of 2 bytes. The tests below build on this helper and find,
// and check a map from two sides: its bucket chains, which are sorted, and its entries list, which
// keeps insertion order.
LST_Node* insert(MAP_Map* map, const char* key, void* value) {
  return MAP_Insert(map, map->hash, map->compare, key, std::strlen(key), value);
}

// Must use the same callbacks and length rule as insert; a different hash or length would search
// the wrong bucket or miss the key.
LST_Node* find(MAP_Map* map, const char* key) {
  return MAP_Find(map, map->hash, map->compare, key, std::strlen(key));
}

// Follows the entries' own next links, not the insertion list, so the result shows the sort order.
// Keys are copied by length because insert does not count a terminator.
std::vector<std::string> chain(const MAP_Map* map, uint32_t bucket) {
  std::vector<std::string> keys;
  for (MAP_Entry* e = map->buckets[bucket]; e != nullptr; e = e->next)
    keys.emplace_back(static_cast<const char*>(e->key), e->keyLength);
  return keys;
}

// Every key in one bucket, so the chain order is visible.
uint32_t oneBucket(const void*, size_t) { return 7; }

// The release callback gets no context argument, so it has to log here. The log outlives a single
// test and must be cleared before each stretch that is checked.
std::vector<std::string> released;
// Logs "key=value" in call order. The value is read as terminated text, so use this only with maps
// whose values are C strings.
void recordRelease(void* key, size_t length, void* value) {
  std::string entry(static_cast<const char*>(key), length);
  entry.push_back('=');
  entry.append(static_cast<const char*>(value));
  released.push_back(entry);
}

}  // namespace

TEST(MapCallbacks, BuiltInHashesAndOrders) {
  EXPECT_EQ(0u, MAP_HashBytes("", 0));
  // Each step multiplies the sum so far by 33 and adds the next byte: "a" gives 97, then 97 * 33 +
  // 98 = 3299.
  EXPECT_EQ(97u * 33u + 98u, MAP_HashBytes("ab", 2));
  const unsigned char high[] = {0xFF};
  // Read as a signed char, 0xFF would be -1 and give a huge unsigned hash instead of 255.
  EXPECT_EQ(255u, MAP_HashBytes(high, 1));  // bytes are unsigned
  EXPECT_LT(MAP_CompareBytes("zz", "abc", 2, 3), 0);  // shorter first, whatever the bytes
  EXPECT_GT(MAP_CompareBytes("\x80", "a", 1, 1), 0);   // unsigned byte order
  EXPECT_EQ(0, MAP_CompareBytes(nullptr, nullptr, 0, 0));
  int32_t a = -5, b = 3;
  EXPECT_EQ(-1, MAP_CompareInt(&a, &b, 4, 4));
  EXPECT_EQ(1, MAP_CompareInt(&b, &a, 4, 4));
  EXPECT_EQ(0, MAP_CompareInt(&a, &a, 4, 4));
  int32_t k = 405;
  EXPECT_EQ(405u, MAP_HashInt(&k, 4));
  const unsigned char two[] = {0x01, 0x02};  // short key: read zero-padded, never past the end
  // The bytes 01 02 become 0x0201 with the low byte first, so this value assumes a little-endian
  // machine.
  EXPECT_EQ(0x0201u, MAP_HashInt(two, 2));
}

// Zero buckets and null callbacks select the defaults: 256 buckets and the byte functions.
TEST(Map, CreateDefaults) {
  MAP_Map* map = MAP_Create(0, nullptr, nullptr);
  ASSERT_NE(nullptr, map);
  EXPECT_EQ(256u, map->bucketCount);
  EXPECT_EQ(&MAP_HashBytes, map->hash);
  EXPECT_EQ(&MAP_CompareBytes, map->compare);
  MAP_Destroy(map, nullptr);
  // Fails the first, second and third allocation in turn; creation must return null wherever it
  // stops.
  for (int nth = 1; nth <= 3; ++nth) {
    FailAllocation fail(nth);
    EXPECT_EQ(nullptr, MAP_Create(0, nullptr, nullptr)) << nth;
  }
}

TEST(Map, ChainsAreSortedAndDuplicatesRefused) {
  MAP_Map* map = MAP_Create(16, oneBucket, MAP_CompareBytes);
  ASSERT_NE(nullptr, map);
  char v1[] = "1", v2[] = "2", v3[] = "3";
  // The keys go in out of order. "ab" sorts first because it is shorter, and "abc" comes before
  // "abd" by its last byte.
  ASSERT_NE(nullptr, insert(map, "abd", v1));
  ASSERT_NE(nullptr, insert(map, "ab", v2));
  ASSERT_NE(nullptr, insert(map, "abc", v3));
  EXPECT_EQ((std::vector<std::string>{"ab", "abc", "abd"}), chain(map, 7));
  // The refused duplicate leaves the count at 3 and the first value, v3, in place.
  EXPECT_EQ(nullptr, insert(map, "abc", v1));
  EXPECT_EQ(3, map->entries->count);
  LST_Node* node = find(map, "abc");
  ASSERT_NE(nullptr, node);
  EXPECT_EQ(v3, node->data);
  EXPECT_EQ(nullptr, find(map, "abb"));  // stops at "abc", which sorts after it
  // "abe" sorts after the whole chain, so this search runs to its end, unlike the one above.
  EXPECT_EQ(nullptr, find(map, "abe"));
  // Insertion order survives the sorted chains.
  std::vector<void*> order;
  for (LST_Node* n = map->entries->head; n != nullptr; n = n->next) order.push_back(n->data);
  EXPECT_EQ((std::vector<void*>{v1, v2, v3}), order);
  MAP_Destroy(map, nullptr);
}

TEST(Map, IntegerKeysLandInHashModuloBuckets) {
  MAP_Map* map = MAP_Create(200, MAP_HashInt, MAP_CompareInt);
  ASSERT_NE(nullptr, map);
  int32_t key = 405;
  int value = 0;
  LST_Node* node = MAP_Insert(map, MAP_HashInt, MAP_CompareInt, &key, sizeof key, &value);
  ASSERT_NE(nullptr, node);
  // 405 % 200 = 5. The node's owner is its map entry, which records the bucket it was put in.
  EXPECT_EQ(5u, static_cast<MAP_Entry*>(node->owner)->bucket);
  EXPECT_EQ(map->buckets[5], node->owner);
  // A separate variable shows that keys are matched by content, not by address.
  int32_t probe = 405;
  EXPECT_EQ(node, MAP_Find(map, MAP_HashInt, MAP_CompareInt, &probe, sizeof probe));
  // 5 also falls in bucket 5, so only the comparison can tell it from 405.
  probe = 5;
  EXPECT_EQ(nullptr, MAP_Find(map, MAP_HashInt, MAP_CompareInt, &probe, sizeof probe));
  MAP_Destroy(map, nullptr);
}

TEST(Map, EmptyAndNullKeysAreOneKey) {
  MAP_Map* map = MAP_Create(0, nullptr, nullptr);
  ASSERT_NE(nullptr, map);
  int value = 0;
  LST_Node* node = MAP_Insert(map, nullptr, nullptr, nullptr, 0, &value);
  ASSERT_NE(nullptr, node);
  // An empty key is stored as a null pointer, so code reading entry->key must check the length
  // first.
  EXPECT_EQ(nullptr, static_cast<MAP_Entry*>(node->owner)->key);
  EXPECT_EQ(nullptr, MAP_Insert(map, nullptr, nullptr, "", 0, &value));
  EXPECT_EQ(node, MAP_Find(map, nullptr, nullptr, "", 0));
  MAP_Destroy(map, nullptr);
}

TEST(Map, RemoveEntryUnlinksAndReleases) {
  MAP_Map* map = MAP_Create(16, oneBucket, MAP_CompareBytes);
  ASSERT_NE(nullptr, map);
  char a[] = "A", b[] = "B", c[] = "C";
  LST_Node* na = insert(map, "k1", a);
  LST_Node* nb = insert(map, "k2", b);
  LST_Node* nc = insert(map, "k3", c);
  ASSERT_TRUE(na && nb && nc);
  released.clear();
  // Returns the next node in insertion order, so a caller can remove entries while walking the
  // list.
  EXPECT_EQ(nc, MAP_RemoveEntry(map, nb, recordRelease));
  EXPECT_EQ((std::vector<std::string>{"k2=B"}), released);
  EXPECT_EQ(nullptr, find(map, "k2"));
  EXPECT_EQ((std::vector<std::string>{"k1", "k3"}), chain(map, 7));
  EXPECT_EQ(2, map->entries->count);
  ASSERT_NE(nullptr, insert(map, "k2", b));  // the key is free again
  released.clear();
  // Destroy releases in insertion order. The reinserted "k2" now comes last, although the sorted
  // chain holds it between "k1" and "k3".
  MAP_Destroy(map, recordRelease);
  EXPECT_EQ((std::vector<std::string>{"k1=A", "k3=C", "k2=B"}), released);
}

TEST(Map, FailedInsertLeavesTheMapUnchanged) {
  MAP_Map* map = MAP_Create(16, oneBucket, MAP_CompareBytes);
  ASSERT_NE(nullptr, map);
  char v[] = "v";
  ASSERT_NE(nullptr, insert(map, "b", v));
  // "a" sorts before "b", so an entry left behind by a failed insert would show at the head of the
  // chain.
  for (int nth = 1; nth <= 3; ++nth) {  // node, entry, key copy
    FailAllocation fail(nth);
    EXPECT_EQ(nullptr, insert(map, "a", v)) << nth;
  }
  EXPECT_EQ(1, map->entries->count);
  EXPECT_EQ((std::vector<std::string>{"b"}), chain(map, 7));
  EXPECT_EQ(nullptr, find(map, "a"));
  // The same insert works once memory is available, so the failures left nothing that blocks the
  // key.
  ASSERT_NE(nullptr, insert(map, "a", v));
  MAP_Destroy(map, nullptr);
}

TEST(MapInt32, InsertsUnderTheNumberWithTheMapsOwnCallbacks) {
  // 200 buckets and the integer callbacks: 405 lands in bucket 5, -1 in 0xFFFFFFFF % 200 = 95.
  MAP_Map* map = MAP_Create(200, MAP_HashInt, MAP_CompareInt);
  ASSERT_NE(nullptr, map);
  char a[] = "a", b[] = "b", c[] = "c";
  struct Case {
    int32_t key;
    char* value;
    uint32_t bucket;
  } cases[] = {{405, a, 5}, {5, b, 5}, {-1, c, 95}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.key);
    LST_Node* node = MapInt32_Insert(map, k.key, k.value);
    ASSERT_NE(nullptr, node);
    auto* entry = static_cast<MAP_Entry*>(node->owner);
    EXPECT_EQ(k.bucket, entry->bucket);
    ASSERT_EQ(sizeof(int32_t), entry->keyLength);
    int32_t stored = 0;
    // The stored key is copied out rather than read through a cast, which makes no assumption
    // about its alignment.
    std::memcpy(&stored, entry->key, sizeof stored);
    EXPECT_EQ(k.key, stored);
    EXPECT_EQ(k.value, node->data);
    int32_t probe = k.key;
    // Null callbacks stand for the map's own, here the integer ones; the byte hash would not
    // reliably lead to the same bucket.
    EXPECT_EQ(node, MAP_Find(map, nullptr, nullptr, &probe, sizeof probe));
  }
  // Bucket 5 holds 5 before 405: the chain follows the integer order, not insertion.
  ASSERT_NE(nullptr, map->buckets[5]);
  int32_t first = 0;
  std::memcpy(&first, map->buckets[5]->key, sizeof first);
  EXPECT_EQ(5, first);
  // A key already present is refused and leaves its value in place.
  EXPECT_EQ(nullptr, MapInt32_Insert(map, 405, c));
  int32_t probe = 405;
  EXPECT_EQ(a, MAP_Find(map, nullptr, nullptr, &probe, sizeof probe)->data);
  EXPECT_EQ(3, map->entries->count);
  // A null map is refused with a null result.
  EXPECT_EQ(nullptr, MapInt32_Insert(nullptr, 1, a));
  MAP_Destroy(map, nullptr);
}

TEST(MapInt32, ByteCallbacksKeyOnTheFourBytes) {
  // A map with the default callbacks hashes the key's 4 bytes; the same number is still one key.
  MAP_Map* map = MAP_Create(0, nullptr, nullptr);
  ASSERT_NE(nullptr, map);
  int v = 0;
  int32_t key = 0x01020304;
  LST_Node* node = MapInt32_Insert(map, key, &v);
  ASSERT_NE(nullptr, node);
  // The bucket is computed from the key's bytes in memory, so the check holds in either byte
  // order.
  EXPECT_EQ(MAP_HashBytes(&key, sizeof key) % MAP_DEFAULT_BUCKETS, static_cast<MAP_Entry*>(node->owner)->bucket);
  EXPECT_EQ(nullptr, MapInt32_Insert(map, key, &v));
  // A neighbouring number differs in its bytes and is accepted as a second key.
  EXPECT_NE(nullptr, MapInt32_Insert(map, key + 1, &v));
  MAP_Destroy(map, nullptr);
}

TEST(MapInt32, EveryFailedAllocationLeavesTheMapUnchanged) {
  MAP_Map* map = MAP_Create(16, MAP_HashInt, MAP_CompareInt);
  ASSERT_NE(nullptr, map);
  char v[] = "v";
  ASSERT_NE(nullptr, MapInt32_Insert(map, 1, v));
  for (int nth = 1; nth <= 3; ++nth) {  // node, entry, key copy
    FailAllocation fail(nth);
    // 17 % 16 = 1, the bucket that already holds key 1. A half-made entry would hang behind it,
    // which is why the checks below look at that entry's next link.
    EXPECT_EQ(nullptr, MapInt32_Insert(map, 17, v)) << nth;
  }
  EXPECT_EQ(1, map->entries->count);
  EXPECT_EQ(map->buckets[1], static_cast<MAP_Entry*>(map->entries->head->owner));
  EXPECT_EQ(nullptr, map->buckets[1]->next);
  int32_t probe = 17;
  EXPECT_EQ(nullptr, MAP_Find(map, nullptr, nullptr, &probe, sizeof probe));
  EXPECT_NE(nullptr, MapInt32_Insert(map, 17, v));
  MAP_Destroy(map, nullptr);
}
