// rtlist: the ring of embedded nodes.
#include "hxutilw/rtlist.h"

// Keeps the ring through its tail, so append takes constant time while remove and at walk from
// node to node; first, next and at share one cursor, so two walks of a list cannot overlap.
void RtList::append(RtListNode* node) {
  if (tail == nullptr) {
    node->next = node;
  } else {
    node->next = tail->next;
    tail->next = node;
  }
  tail = node;
  ++count;
}

void RtList::remove(RtListNode* node) {
  if (tail == nullptr || node == nullptr) return;
  RtListNode* previous = tail;
  while (previous->next != node) {
    previous = previous->next;
    if (previous == tail) return;  // not in this list
  }
  if (previous == node) {
    tail = nullptr;  // it was the only node
  } else {
    previous->next = node->next;
    if (tail == node) tail = previous;
  }
  node->next = nullptr;
  --count;
  // Removing the node under the cursor ends the walk, as next then returns null.
  if (cursor == node) cursor = nullptr;
}

RtListNode* RtList::first() {
  cursor = tail ? tail->next : nullptr;
  return cursor;
}

RtListNode* RtList::next() {
  if (cursor == nullptr || cursor == tail) {
    cursor = nullptr;
    return nullptr;
  }
  cursor = cursor->next;
  return cursor;
}

RtListNode* RtList::at(uint32_t index) {
  if (index >= count || tail == nullptr) return nullptr;
  RtListNode* node = tail->next;
  while (index-- > 0) node = node->next;
  // A following next continues from this node; an index out of range leaves the cursor alone.
  cursor = node;
  return node;
}
