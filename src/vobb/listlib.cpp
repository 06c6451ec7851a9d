/*
** listlib: the cursor list.  Every failure pushes one record of origin 7 naming the operation.
*/
#include "vobb/listlib.h"

#include "vobb/memmgr.h"

namespace {

// Walks and edits a doubly linked list through one stored position, so that callers don't handle
// nodes. The moving functions set list->cursor and hand out the payload through give; the insert
// and delete functions relink the neighbours, first and last around the cursor and then set it
// anew. Results are 0 for success and 1 for failure. A new list has no cursor, so LIST_Next,
// LIST_Current and LIST_Delete are refused until a move to either end or an insert has set one.
int fail(ERRLIB_ErrorStack* stack, int32_t id, const char* function) {
  ERRLIB_PUSH(stack, id, ERRLIB_ORIGIN_CURSORLIST, nullptr, function, nullptr, nullptr);
  return 1;
}

int give(LIST_Node* node, void** payload) {
  if (payload != nullptr) *payload = node->payload;
  return 0;
}

}  // namespace

int LIST_Create(LIST_List** list, ERRLIB_ErrorStack* stack) {
  if (list == nullptr) return fail(stack, LIST_ERR_NULL_LIST, "LIST_Create");
  *list = static_cast<LIST_List*>(MMFLAT_CALLOC(sizeof(LIST_List), stack));
  // No record is pushed here on failure, because the stack was handed to the allocator. The zero
  // fill is what makes the new list empty.
  return *list == nullptr ? 1 : 0;
}

int LIST_Destroy(LIST_List* list, ERRLIB_ErrorStack* stack) {
  if (list == nullptr) return fail(stack, LIST_ERR_NULL_LIST, "LIST_Destroy");
  LIST_Node* node = list->first;
  while (node != nullptr) {
    // The link has to be read before the node that holds it is freed.
    LIST_Node* next = node->next;
    MMFLAT_FREE(node, stack);
    node = next;
  }
  MMFLAT_FREE(list, stack);
  return 0;
}

int LIST_First(LIST_List* list, void** payload, ERRLIB_ErrorStack* stack) {
  if (list == nullptr) return fail(stack, LIST_ERR_NULL_LIST, "LIST_First");
  if (list->first == nullptr) return fail(stack, LIST_ERR_END, "LIST_First");
  list->cursor = list->first;
  return give(list->cursor, payload);
}

int LIST_Last(LIST_List* list, void** payload, ERRLIB_ErrorStack* stack) {
  if (list == nullptr) return fail(stack, LIST_ERR_NULL_LIST, "LIST_Last");
  if (list->last == nullptr) return fail(stack, LIST_ERR_END, "LIST_Last");
  list->cursor = list->last;
  return give(list->cursor, payload);
}

int LIST_Next(LIST_List* list, void** payload, ERRLIB_ErrorStack* stack) {
  if (list == nullptr) return fail(stack, LIST_ERR_NULL_LIST, "LIST_Next");
  // Running off the end clears the cursor, so in a one-node list the first LIST_Next after
  // LIST_First reports the end and a second one reports the missing cursor.
  if (list->cursor == nullptr) return fail(stack, LIST_ERR_NO_CURSOR, "LIST_Next");
  list->cursor = list->cursor->next;
  if (list->cursor == nullptr) return fail(stack, LIST_ERR_END, "LIST_Next");
  return give(list->cursor, payload);
}

int LIST_Current(LIST_List* list, void** payload, ERRLIB_ErrorStack* stack) {
  if (list == nullptr) return fail(stack, LIST_ERR_NULL_LIST, "LIST_Current");
  if (list->cursor == nullptr) return fail(stack, LIST_ERR_NO_CURSOR, "LIST_Current");
  return give(list->cursor, payload);
}

int LIST_InsertBefore(LIST_List* list, void* payload, ERRLIB_ErrorStack* stack) {
  if (list == nullptr) return fail(stack, LIST_ERR_NULL_LIST, "LIST_InsertBefore");
  LIST_Node* node = static_cast<LIST_Node*>(MMFLAT_CALLOC(sizeof(LIST_Node), stack));
  if (node == nullptr) return 1;
  node->payload = payload;
  // After a walk has run off the end, the new node goes to the front: X inserted into A, B gives
  // X, A, B. The result is null only for an empty list.
  LIST_Node* at = list->cursor != nullptr ? list->cursor : list->first;
  if (at == nullptr) {
    list->first = list->last = node;
  } else {
    node->next = at;
    node->previous = at->previous;
    // This needs the old at->previous, so it must come before that field is overwritten below.
    if (at->previous != nullptr) at->previous->next = node;
    else list->first = node;
    at->previous = node;
  }
  // As the new node becomes the cursor, repeated calls reverse their input: A, B, C inserted into
  // an empty list end up as C, B, A.
  list->cursor = node;
  return 0;
}

int LIST_InsertAfter(LIST_List* list, void* payload, ERRLIB_ErrorStack* stack) {
  if (list == nullptr) return fail(stack, LIST_ERR_NULL_LIST, "LIST_InsertAfter");
  LIST_Node* node = static_cast<LIST_Node*>(MMFLAT_CALLOC(sizeof(LIST_Node), stack));
  if (node == nullptr) return 1;
  node->payload = payload;
  LIST_Node* at = list->cursor != nullptr ? list->cursor : list->last;
  if (at == nullptr) {
    list->first = list->last = node;
  } else {
    node->previous = at;
    node->next = at->next;
    if (at->next != nullptr) at->next->previous = node;
    else list->last = node;
    at->next = node;
  }
  // Repeated calls keep their input order, since each insert lands behind the previous one.
  list->cursor = node;
  return 0;
}

int LIST_Delete(LIST_List* list, ERRLIB_ErrorStack* stack) {
  if (list == nullptr) return fail(stack, LIST_ERR_NULL_LIST, "LIST_Delete");
  LIST_Node* node = list->cursor;
  if (node == nullptr) return fail(stack, LIST_ERR_NO_CURSOR, "LIST_Delete");
  if (node->previous != nullptr) node->previous->next = node->next;
  else list->first = node->next;
  if (node->next != nullptr) node->next->previous = node->previous;
  else list->last = node->previous;
  // A loop that deletes while walking continues with LIST_Current: after B is deleted from A, B, C
  // the cursor is already on C, and LIST_Next would skip it.
  list->cursor = node->next;
  MMFLAT_FREE(node, stack);
  return 0;
}

int LIST_Count(LIST_List* list, int32_t* count, ERRLIB_ErrorStack* stack) {
  // A null count pointer is reported under the same id as a null list.
  if (list == nullptr || count == nullptr) return fail(stack, LIST_ERR_NULL_LIST, "LIST_Count");
  int32_t n = 0;
  // The list stores no count, so this takes time in proportion to its length; the cursor is not
  // moved.
  for (LIST_Node* node = list->first; node != nullptr; node = node->next) ++n;
  *count = n;
  return 0;
}
