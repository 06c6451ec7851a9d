/*
** maplib: a chained hash map that also keeps its entries in insertion order.  Each bucket chain
** is sorted by the compare callback, so a lookup can stop at the first greater key.  The map
** copies keys but stores values as pointers it never frees (a release callback may).
** No error stack: exhausted memory shows as a null result.
**
** Iteration in insertion order: for (LST_Node* n = map->entries->head; n; n = n->next) n->data.
*/
#ifndef VOBB_MAPLIB_H
#define VOBB_MAPLIB_H

#include <cstddef>
#include <cstdint>

#include "vobb/lstlib.h"

typedef uint32_t (*MAP_HashFn)(const void* key, size_t keyLength);
/* Negative, 0 or positive as key A sorts before, with or after key B. */
typedef int (*MAP_CompareFn)(const void* keyA, const void* keyB, size_t lengthA, size_t lengthB);
/* Called with an entry's key copy, its length and value before the key and entry are freed. */
typedef void (*MAP_ReleaseFn)(void* key, size_t keyLength, void* value);

enum : uint32_t { MAP_DEFAULT_BUCKETS = 256 };

struct MAP_Entry {
  void* key;            /* owned copy; null when the key was null or of length 0 */
  size_t keyLength;
  MAP_Entry* next;      /* next entry of the bucket chain */
  LST_Node* node;       /* its node in `entries`; node->owner points back here */
  uint32_t bucket;
};

struct MAP_Map {
  uint32_t bucketCount;
  MAP_HashFn hash;
  MAP_CompareFn compare;
  MAP_Entry** buckets;  /* bucketCount chain heads */
  LST_List* entries;    /* node data is the value, in insertion order */
};

/* Built-in callbacks.  Bytes: h = h * 33 + byte; the shorter key sorts first, keys of equal
** length compare as unsigned bytes.  Int: the key's first 4 bytes as a native int32 (a shorter
** key is read zero-padded, never past its end). */
uint32_t MAP_HashBytes(const void* key, size_t keyLength);
int MAP_CompareBytes(const void* keyA, const void* keyB, size_t lengthA, size_t lengthB);
uint32_t MAP_HashInt(const void* key, size_t keyLength);
int MAP_CompareInt(const void* keyA, const void* keyB, size_t lengthA, size_t lengthB);

/* bucketCount 0 selects 256; a null hash or compare selects the byte callbacks. */
MAP_Map* MAP_Create(uint32_t bucketCount, MAP_HashFn hash, MAP_CompareFn compare);
/* Callers pass the map's own callbacks; null ones fall back to the map's.  The result is the
** entry's node (its data is the value) or null. */
LST_Node* MAP_Find(MAP_Map* map, MAP_HashFn hash, MAP_CompareFn compare, const void* key, size_t keyLength);
/* The new entry's node, or null when an equal key is present or memory is exhausted (the map is
** then unchanged). */
LST_Node* MAP_Insert(MAP_Map* map, MAP_HashFn hash, MAP_CompareFn compare, const void* key, size_t keyLength,
                     void* value);
/* Inserts value under a 32-bit integer key (its 4 native bytes) with the map's own hash and
** compare callbacks, so a map made with the integer callbacks keys on the number.  The new
** entry's node, or null for a null map, a key already present or exhausted memory (the map is
** then unchanged).  Pushes no record: callers that keep an error stack record the failure. */
LST_Node* MapInt32_Insert(MAP_Map* map, int32_t key, void* value);
/* Removes the entry of `node`; returns the next node in insertion order. */
LST_Node* MAP_RemoveEntry(MAP_Map* map, LST_Node* node, MAP_ReleaseFn release);
/* Removes every entry (release called for each, in insertion order) and frees the map. */
void MAP_Destroy(MAP_Map* map, MAP_ReleaseFn release);

#endif
