/*
** ccbag: the string bag, a chunked arena that holds the texts of a cursor's stored descriptions.
** Texts are only ever added and the whole bag goes at once, so a reservation is a bump of the
** last chunk's use; a new chunk of STRBAG_CHUNK_SIZE bytes starts when the text and its
** terminator would not fit.  A text longer than a chunk gets a chunk of its own size, so no
** reservation ever reaches past the chunk it was given.
*/
#ifndef VOCCORE_CCBAG_H
#define VOCCORE_CCBAG_H

#include <cstdint>

constexpr uint32_t STRBAG_CHUNK_SIZE = 1000;

struct STRBAG_Bag {
  int32_t chunkCount;
  char** chunks;
  uint32_t used;              /* bytes used in the last chunk */
  uint32_t lastSize;          /* bytes the last chunk holds (STRBAG_CHUNK_SIZE unless a long text's) */
};

/* A bag with one empty chunk.  0, or 1 when memory is exhausted (*bag null). */
int STRBAG_Create(STRBAG_Bag** bag);
/* Room for n bytes (the caller counts the terminator in n).  0 with *pointer set, or 1 when
** memory is exhausted (*pointer null, the bag unchanged and still usable). */
int STRBAG_Reserve(STRBAG_Bag* bag, uint32_t n, char** pointer);
/* Frees every chunk and the bag; null is ignored. */
void STRBAG_Destroy(STRBAG_Bag* bag);

#endif
