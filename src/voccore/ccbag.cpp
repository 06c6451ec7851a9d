/*
** ccbag: the string bag (see ccbag.h).
*/
#include "voccore/ccbag.h"

#include "vobb/memmgr.h"

namespace {

/* Appends a chunk of `size` bytes and makes it current; 0, or 1 with the bag unchanged. */
int addChunk(STRBAG_Bag* bag, uint32_t size) {
  auto* chunk = static_cast<char*>(MMFLAT_MALLOC(size, nullptr));
  if (chunk == nullptr) return 1;
  auto** chunks =
      static_cast<char**>(MMFLAT_REALLOC(bag->chunks, sizeof(char*) * (size_t(bag->chunkCount) + 1), nullptr));
  if (chunks == nullptr) {
    MMFLAT_FREE(chunk, nullptr);
    return 1;
  }
  chunks[bag->chunkCount] = chunk;
  bag->chunks = chunks;
  bag->chunkCount += 1;
  bag->used = 0;
  bag->lastSize = size;
  return 0;
}

}  // namespace

int STRBAG_Create(STRBAG_Bag** bag) {
  *bag = nullptr;
  auto* b = static_cast<STRBAG_Bag*>(MMFLAT_CALLOC(sizeof(STRBAG_Bag), nullptr));
  if (b == nullptr) return 1;
  if (addChunk(b, STRBAG_CHUNK_SIZE) != 0) {
    MMFLAT_FREE(b, nullptr);
    return 1;
  }
  *bag = b;
  return 0;
}

int STRBAG_Reserve(STRBAG_Bag* bag, uint32_t n, char** pointer) {
  *pointer = nullptr;
  if (bag == nullptr || bag->chunkCount == 0) return 1;
  if (uint64_t(bag->used) + n + 1 > bag->lastSize) {
    /* A text that would not fit a chunk of the usual size gets one of exactly its own. */
    uint64_t size = uint64_t(n) + 1 > STRBAG_CHUNK_SIZE ? uint64_t(n) + 1 : STRBAG_CHUNK_SIZE;
    if (size > MMFLAT_MAX_BLOCK || addChunk(bag, uint32_t(size)) != 0) return 1;
  }
  *pointer = bag->chunks[bag->chunkCount - 1] + bag->used;
  bag->used += n;
  return 0;
}

void STRBAG_Destroy(STRBAG_Bag* bag) {
  if (bag == nullptr) return;
  for (int32_t i = 0; i < bag->chunkCount; ++i) MMFLAT_FREE(bag->chunks[i], nullptr);
  MMFLAT_FREE(bag->chunks, nullptr);
  MMFLAT_FREE(bag, nullptr);
}
