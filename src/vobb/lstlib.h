/*
** lstlib: a plain doubly linked list without error stack, the insertion-order spine of the hash
** map.  Exhausted memory shows as a null result.  Nodes hold data pointers that the list never
** frees; `owner` is set by the map to the entry the node belongs to (null otherwise).
*/
#ifndef VOBB_LSTLIB_H
#define VOBB_LSTLIB_H

#include <cstdint>

struct LST_Node {
  LST_Node* previous;
  LST_Node* next;
  void* data;
  void* owner;
};

struct LST_List {
  int32_t count;
  LST_Node* head;
  LST_Node* tail;
};

/* An empty list, or null without memory. */
LST_List* LST_Create();
/* Frees the nodes and the list (null is ignored). */
void LST_Destroy(LST_List* list);
/* Frees the nodes and leaves the list empty. */
void LST_Clear(LST_List* list);
/* Add a node at the tail / head; the new node, or null without memory. */
LST_Node* LST_Append(LST_List* list, void* data);
LST_Node* LST_Prepend(LST_List* list, void* data);
/* Unlinks and frees the node; returns the node that followed it (null at the end). */
LST_Node* LST_Remove(LST_List* list, LST_Node* node);

#endif
