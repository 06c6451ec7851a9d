/*
** lstlib: the plain doubly linked list.  It allocates through the MMFLAT wrappers without a
** stack, so a failure is only seen as a null result.
*/
#include "vobb/lstlib.h"

#include "vobb/memmgr.h"

namespace {

// Links and unlinks nodes of a doubly linked list, keeping head, tail and count in step. newNode
// relies on zero-filled memory, so a missing neighbour or owner reads as null without being set,
// and the list is touched only after the allocation has succeeded.
LST_Node* newNode(void* data) {
  LST_Node* node = static_cast<LST_Node*>(MMFLAT_CALLOC(sizeof(LST_Node), nullptr));
  if (node != nullptr) node->data = data;
  return node;
}

}  // namespace

LST_List* LST_Create() {
  return static_cast<LST_List*>(MMFLAT_CALLOC(sizeof(LST_List), nullptr));
}

void LST_Clear(LST_List* list) {
  if (list == nullptr) return;
  LST_Node* node = list->head;
  while (node != nullptr) {
    LST_Node* next = node->next;
    MMFLAT_FREE(node, nullptr);
    node = next;
  }
  // The list structure outlives a clear, so both ends must stop pointing at freed nodes before the
  // next append or prepend.
  list->head = list->tail = nullptr;
  list->count = 0;
}

void LST_Destroy(LST_List* list) {
  if (list == nullptr) return;
  LST_Clear(list);
  MMFLAT_FREE(list, nullptr);
}

LST_Node* LST_Append(LST_List* list, void* data) {
  if (list == nullptr) return nullptr;
  LST_Node* node = newNode(data);
  if (node == nullptr) return nullptr;
  // In an empty list tail is null, so the node gets no predecessor and becomes both head and tail.
  node->previous = list->tail;
  if (list->tail != nullptr) list->tail->next = node;
  else list->head = node;
  list->tail = node;
  ++list->count;
  return node;
}

LST_Node* LST_Prepend(LST_List* list, void* data) {
  if (list == nullptr) return nullptr;
  LST_Node* node = newNode(data);
  if (node == nullptr) return nullptr;
  node->next = list->head;
  if (list->head != nullptr) list->head->previous = node;
  else list->tail = node;
  list->head = node;
  ++list->count;
  return node;
}

LST_Node* LST_Remove(LST_List* list, LST_Node* node) {
  if (list == nullptr || node == nullptr) return nullptr;
  // Saved before the free because it is also the result, which lets a caller remove nodes while
  // walking. The node must belong to this list; membership is not checked.
  LST_Node* next = node->next;
  if (node->previous != nullptr) node->previous->next = next;
  else list->head = next;
  if (next != nullptr) next->previous = node->previous;
  else list->tail = node->previous;
  --list->count;
  MMFLAT_FREE(node, nullptr);
  return next;
}
