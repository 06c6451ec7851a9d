/*
** listlib: a doubly linked list with a cursor.  Most operations act at the cursor, so a caller
** walks the list with LIST_First / LIST_Next and edits it in place.  The list stores payload
** pointers and never frees what they lead to.  No locking: users lock around it.
*/
#ifndef VOBB_LISTLIB_H
#define VOBB_LISTLIB_H

#include <cstdint>

#include "vobb/errlib.h"

/* Error ids (origin ERRLIB_ORIGIN_CURSORLIST). */
enum : int32_t {
  LIST_ERR_NULL_LIST = 1,  /* the list pointer itself is null */
  LIST_ERR_END = 2,        /* empty list or end of list */
  LIST_ERR_NO_CURSOR = 3   /* the operation needs a cursor and there is none */
};

struct LIST_Node {
  LIST_Node* next;
  LIST_Node* previous;
  void* payload;
};

struct LIST_List {
  LIST_Node* first;
  LIST_Node* last;
  LIST_Node* cursor;
};

int LIST_Create(LIST_List** list, ERRLIB_ErrorStack* stack);
/* Frees every node and the list; payloads are left alone. */
int LIST_Destroy(LIST_List* list, ERRLIB_ErrorStack* stack);

/* Cursor moves.  `payload` may be null when the caller only moves the cursor. */
int LIST_First(LIST_List* list, void** payload, ERRLIB_ErrorStack* stack);
int LIST_Last(LIST_List* list, void** payload, ERRLIB_ErrorStack* stack);
/* Past the last node the cursor becomes null and LIST_ERR_END is pushed. */
int LIST_Next(LIST_List* list, void** payload, ERRLIB_ErrorStack* stack);
int LIST_Current(LIST_List* list, void** payload, ERRLIB_ErrorStack* stack);

/* Insert before the cursor (first node when there is none) / after it (last node when there is
** none); the new node becomes the cursor. */
int LIST_InsertBefore(LIST_List* list, void* payload, ERRLIB_ErrorStack* stack);
int LIST_InsertAfter(LIST_List* list, void* payload, ERRLIB_ErrorStack* stack);
/* Unlinks the cursor's node; the cursor moves to the node that followed it (null at the end). */
int LIST_Delete(LIST_List* list, ERRLIB_ErrorStack* stack);
int LIST_Count(LIST_List* list, int32_t* count, ERRLIB_ErrorStack* stack);

#endif
