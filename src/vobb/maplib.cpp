/*
** maplib: chained hash map over the plain list.  The entries list gives insertion order; each
** bucket chain is kept in ascending compare order so lookups stop early.
*/
#include "vobb/maplib.h"

#include <cstring>

#include "vobb/memmgr.h"

namespace {

// Files each entry twice: in a hashed bucket chain for lookup and, through its node, in one
// insertion-order list. The value sits in node->data, and node->owner leads back to the entry, so
// removal can start from a node and undo both links. Find and insert pick a bucket by hash and
// walk its chain by compare; functions passed per call must agree with those that built the chain,
// or the bucket and the early stop will be wrong.
int32_t readInt(const void* key, size_t length) {
  int32_t value = 0;
  if (key != nullptr) std::memcpy(&value, key, length < sizeof value ? length : sizeof value);
  return value;
}

MAP_Entry* entryOf(LST_Node* node) {
  return static_cast<MAP_Entry*>(node->owner);
}

void unlinkFromBucket(MAP_Map* map, MAP_Entry* entry) {
  // Following the address of each link rather than the entry lets the first entry of a bucket be
  // unlinked like the others.
  MAP_Entry** link = &map->buckets[entry->bucket];
  while (*link != nullptr && *link != entry) link = &(*link)->next;
  if (*link == entry) *link = entry->next;
}

}  // namespace

uint32_t MAP_HashBytes(const void* key, size_t keyLength) {
  const unsigned char* bytes = static_cast<const unsigned char*>(key);
  uint32_t h = 0;
  if (bytes == nullptr) return 0;
  // The sum wraps modulo 2^32. Key bytes 1, 2 give 1 * 33 + 2 = 35.
  for (size_t i = 0; i < keyLength; ++i) h = h * 33u + bytes[i];
  return h;
}

int MAP_CompareBytes(const void* keyA, const void* keyB, size_t lengthA, size_t lengthB) {
  // Length decides first, so "b" sorts before "aa". The chains need a consistent order, not an
  // alphabetical one.
  if (lengthA != lengthB) return lengthA < lengthB ? -1 : 1;
  if (lengthA == 0) return 0;
  return std::memcmp(keyA, keyB, lengthA);
}

uint32_t MAP_HashInt(const void* key, size_t keyLength) {
  // The cast keeps the later modulo in range for negative keys: -1 becomes 4294967295, which lands
  // in bucket 7 of 8.
  return static_cast<uint32_t>(readInt(key, keyLength));
}

int MAP_CompareInt(const void* keyA, const void* keyB, size_t lengthA, size_t lengthB) {
  int32_t a = readInt(keyA, lengthA);
  int32_t b = readInt(keyB, lengthB);
  // Comparing instead of subtracting avoids overflow when the keys are far apart.
  return a < b ? -1 : (a > b ? 1 : 0);
}

MAP_Map* MAP_Create(uint32_t bucketCount, MAP_HashFn hash, MAP_CompareFn compare) {
  MAP_Map* map = static_cast<MAP_Map*>(MMFLAT_CALLOC(sizeof(MAP_Map), nullptr));
  if (map == nullptr) return nullptr;
  map->bucketCount = bucketCount != 0 ? bucketCount : MAP_DEFAULT_BUCKETS;
  map->hash = hash != nullptr ? hash : MAP_HashBytes;
  map->compare = compare != nullptr ? compare : MAP_CompareBytes;
  map->buckets = static_cast<MAP_Entry**>(MMFLAT_CALLOC(sizeof(MAP_Entry*) * map->bucketCount, nullptr));
  map->entries = LST_Create();
  // Both allocations are tried before either is checked, so this one branch also releases
  // whichever succeeded.
  if (map->buckets == nullptr || map->entries == nullptr) {
    MMFLAT_FREE(map->buckets, nullptr);
    LST_Destroy(map->entries);
    MMFLAT_FREE(map, nullptr);
    return nullptr;
  }
  return map;
}

LST_Node* MAP_Find(MAP_Map* map, MAP_HashFn hash, MAP_CompareFn compare, const void* key, size_t keyLength) {
  if (map == nullptr) return nullptr;
  if (hash == nullptr) hash = map->hash;
  if (compare == nullptr) compare = map->compare;
  // A null key counts as the empty key, whatever length was passed.
  if (key == nullptr) keyLength = 0;
  uint32_t bucket = hash(key, keyLength) % map->bucketCount;
  for (MAP_Entry* entry = map->buckets[bucket]; entry != nullptr; entry = entry->next) {
    int order = compare(entry->key, key, entry->keyLength, keyLength);
    if (order == 0) return entry->node;
    // With integer keys 8, 24, 40 in one chain of an 8-bucket map, a search for 16 ends at 24.
    if (order > 0) break;
  }
  return nullptr;
}

LST_Node* MAP_Insert(MAP_Map* map, MAP_HashFn hash, MAP_CompareFn compare, const void* key, size_t keyLength,
                     void* value) {
  if (map == nullptr) return nullptr;
  if (hash == nullptr) hash = map->hash;
  if (compare == nullptr) compare = map->compare;
  if (key == nullptr) keyLength = 0;
  uint32_t bucket = hash(key, keyLength) % map->bucketCount;

  MAP_Entry** link = &map->buckets[bucket];
  while (*link != nullptr) {
    int order = compare(key, (*link)->key, keyLength, (*link)->keyLength);
    // A duplicate key leaves the stored value unchanged. Null is also the result when memory runs
    // out.
    if (order == 0) return nullptr;
    if (order < 0) break;
    // When the loop ends, link addresses the field that must point to the new entry: for 16
    // between 8 and 24, the next field of 8.
    link = &(*link)->next;
  }

  LST_Node* node = LST_Append(map->entries, value);
  if (node == nullptr) return nullptr;
  MAP_Entry* entry = static_cast<MAP_Entry*>(MMFLAT_CALLOC(sizeof(MAP_Entry), nullptr));
  void* copy = nullptr;
  if (entry != nullptr && keyLength != 0) {
    copy = MMFLAT_MALLOC(keyLength, nullptr);
    if (copy != nullptr) std::memcpy(copy, key, keyLength);
  }
  if (entry == nullptr || (keyLength != 0 && copy == nullptr)) {
    MMFLAT_FREE(entry, nullptr);
    // The bucket chain is changed only after all allocations have succeeded, so taking back the
    // list node restores the map.
    LST_Remove(map->entries, node);
    return nullptr;
  }
  entry->key = copy;
  entry->keyLength = keyLength;
  entry->node = node;
  entry->bucket = bucket;
  entry->next = *link;
  *link = entry;
  node->owner = entry;
  return node;
}

LST_Node* MapInt32_Insert(MAP_Map* map, int32_t key, void* value) {
  // Checked here because the map's functions are read before MAP_Insert can test the pointer.
  if (map == nullptr) return nullptr;
  return MAP_Insert(map, map->hash, map->compare, &key, sizeof key, value);
}

LST_Node* MAP_RemoveEntry(MAP_Map* map, LST_Node* node, MAP_ReleaseFn release) {
  if (map == nullptr || node == nullptr) return nullptr;
  MAP_Entry* entry = entryOf(node);
  if (entry != nullptr) {
    unlinkFromBucket(map, entry);
    // The callback gets the map's own key copy, which is freed right afterwards, so it must
    // neither free nor keep that pointer.
    if (release != nullptr) release(entry->key, entry->keyLength, node->data);
    MMFLAT_FREE(entry->key, nullptr);
    MMFLAT_FREE(entry, nullptr);
  }
  return LST_Remove(map->entries, node);
}

void MAP_Destroy(MAP_Map* map, MAP_ReleaseFn release) {
  if (map == nullptr) return;
  // Each removal returns the following node, so release sees the entries in insertion order.
  LST_Node* node = map->entries->head;
  while (node != nullptr) node = MAP_RemoveEntry(map, node, release);
  LST_Destroy(map->entries);
  MMFLAT_FREE(map->buckets, nullptr);
  MMFLAT_FREE(map, nullptr);
}
