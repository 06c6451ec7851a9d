/*
** collib: a slot collection that hands out small integer indexes for payload pointers and
** reuses freed slots, most recently freed first.  The client core's handle tables stand on it.
** Free slots form a list threaded through the slot markers.  Payloads are never freed here.
*/
#ifndef VOBB_COLLIB_H
#define VOBB_COLLIB_H

#include <cstdint>

#include "vobb/errlib.h"

enum : int16_t { COLL_KIND_ARRAY = 1 };  /* the only kind there is */

enum : int32_t {
  COLL_SLOT_USED = -1,          /* marker of a used slot */
  COLL_NO_FREE = 0x7FFFFFFF     /* end of the free list / no free slot */
};

/* Error ids (origin ERRLIB_ORIGIN_COLLECTION). */
enum : int32_t {
  COLL_ERR_BAD_KIND = 1,        /* unsupported kind at creation */
  COLL_ERR_WRONG_KIND = 2,      /* operation on a collection of another kind (or a null one) */
  COLL_ERR_BAD_SIZE = 3,        /* negative or too large size */
  COLL_ERR_NO_ENTRY = 4,        /* no used slot at the index */
  COLL_ERR_ZERO_GROWTH = 5      /* growth step 0 */
};

struct COLL_Slot {
  int32_t marker;               /* COLL_SLOT_USED, or the index of the next free slot */
  void* payload;
};

struct COLL_Collection {
  int16_t kind;
  int32_t growthStep;
  int32_t slotCount;
  int32_t firstFree;            /* COLL_NO_FREE when none */
  COLL_Slot* slots;
};

/* Creation parameters of a COLL_KIND_ARRAY collection. */
struct COLL_ArrayParams {
  int32_t initialSlots;
  int32_t growthStep;
};

/* Returns true (in its low byte) for a slot to be freed. */
typedef int (*COLL_Predicate)(int32_t index, void* payload, void* argument, ERRLIB_ErrorStack* stack);

/* On any failure *collection is null. */
int COLL_Alloc(COLL_Collection** collection, int16_t kind, const COLL_ArrayParams* params, ERRLIB_ErrorStack* stack);
int COLL_Free(COLL_Collection* collection, ERRLIB_ErrorStack* stack);
/* Grows by the growth step when full. */
int COLL_AddEntry(COLL_Collection* collection, int32_t* index, void* payload, ERRLIB_ErrorStack* stack);
/* `payload` may be null. */
int COLL_DeleteEntry(COLL_Collection* collection, int32_t index, void** payload, ERRLIB_ErrorStack* stack);
int COLL_FindEntry(COLL_Collection* collection, int32_t index, void** payload, ERRLIB_ErrorStack* stack);
/* Iteration over used slots: *found is 1 with cursor and payload set, 0 when no used slot
** follows.  GetFirst starts before slot 0; GetNext continues after *cursor. */
int COLL_GetFirst(COLL_Collection* collection, int* found, int32_t* cursor, void** payload, ERRLIB_ErrorStack* stack);
int COLL_GetNext(COLL_Collection* collection, int* found, int32_t* cursor, void** payload, ERRLIB_ErrorStack* stack);
int COLL_RemoveIf(COLL_Collection* collection, void* argument, COLL_Predicate predicate, ERRLIB_ErrorStack* stack);
int COLL_Grow(COLL_Collection* collection, int32_t step, ERRLIB_ErrorStack* stack);

#endif
