/*
** diagllib: the diagnostic list of a client-core handle.  The client core turns error stacks and
** server replies into these records and hands them out by record number.  The list is a cursor
** list (vobb/listlib.h) of record pointers in the order of adding and owns its records; each
** record is one block, its header followed by the room for its text.
**
** No lock: the client core uses its lists under its global lock.
*/
#ifndef VOBB_DIAGLLIB_H
#define VOBB_DIAGLLIB_H

#include <cstddef>
#include <cstdint>

#include "vobb/errlib.h"
#include "vobb/listlib.h"

struct DIAGL_Record {
  char* text;               /* the room behind the header, or null when made without room */
  uint32_t messageNumber;   /* global message number; 0 when none could be formed */
  uint16_t firstCode;       /* client core: 1 its own messages, 2 records from an error stack */
  uint16_t secondCode;      /* client core: 2 */
  uint32_t verb;            /* client core: the protocol verb during which it arose */
  uint32_t valueA;          /* client core: 0 */
  uint32_t valueB;          /* client core: 0 */
  size_t textCapacity;      /* bytes of room for the text, as asked for */
  uint32_t recordNumber;    /* 1 for the first record, then one more than the records before */
  uint32_t mark;            /* 0 when added */
  uint8_t flags[2];         /* 0 when added */
};

typedef LIST_List DIAGL_List;

/* An empty list. */
int DIAGL_Create(DIAGL_List** list, ERRLIB_ErrorStack* stack);

/* Appends a record with room for that many bytes of text (an empty text; capacity 0 gives a null
** text pointer) and hands it out; the creator fills message number, codes, verb and values.  The
** out-pointer is cleared first.  Allocation or list failure: 1. */
int DIAGL_AddRecord(DIAGL_List* list, size_t textCapacity, DIAGL_Record** record, ERRLIB_ErrorStack* stack);

/* The first record with that number, found 1; a number not in the list gives found 0 and
** success.  Both outputs are cleared first. */
int DIAGL_FindByNumber(DIAGL_List* list, uint32_t recordNumber, uint8_t* found, DIAGL_Record** record,
                       ERRLIB_ErrorStack* stack);

/* Removes and frees every record; 0, or the code of a list operation that failed. */
int DIAGL_Clear(DIAGL_List* list, ERRLIB_ErrorStack* stack);

/* Clears, then destroys the list (also when clearing failed, which gives 1). */
int DIAGL_Destroy(DIAGL_List* list, ERRLIB_ErrorStack* stack);

#endif
