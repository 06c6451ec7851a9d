/*
** rtlist: a ring of nodes that embed their link.  The list keeps its tail (whose next is the head),
** a count and a cursor; it owns no node.
*/
#ifndef HXUTILW_RTLIST_H
#define HXUTILW_RTLIST_H

#include <cstdint>

#include "hxutilw/rtobject.h"

class RtListNode : public RtObject {
 public:
  RtListNode* next = nullptr;
};

class RtList : public RtObject {
 public:
  void append(RtListNode* node);
  void remove(RtListNode* node);
  RtListNode* first();
  RtListNode* next();
  RtListNode* at(uint32_t index);

  RtListNode* tail = nullptr;
  uint32_t count = 0;
  RtListNode* cursor = nullptr;
};

#endif
