/*
** voadmin (events): event records and event trees on the wire (see voadmin.h).
**
** The event-tree reader is the one reader of a reply whose shape the peer chooses freely: it
** nests.  So it never trusts a count or a nesting: each count is held against what remains
** (every entry takes at least 9 bytes) before any entry is read, nesting stops at the tree's
** depth limit even where entries are only being dropped, and the tree itself refuses a node past
** its node cap.  The nesting is recursion with a fixed bound (EVENTTREE_MAX_DEPTH + 2 frames).
** Attributes are read into one scratch list per read and kept in lists fitted to them, so what a
** reply costs stays in proportion to its size.
*/
#include <climits>

#include "VOCV/voadmin.h"
#include "vobb/memmgr.h"
#include "vobb/strmlib.h"

namespace {

/* A text of the announced size into a new buffer.  Null when the stream failed, or when no room
** could be had: the text is then skipped and *noRoom set. */
char* readNewText(STRM_Stream* stream, bool* noRoom) {
  *noRoom = false;
  int32_t room = STRM_PeekStringSize(stream);
  if (STRM_GetError(stream) != STRM_OK) return nullptr;
  int64_t size = static_cast<int64_t>(room) + STRM_GetTerminatorSize(stream);
  char* text = size <= INT32_MAX ? static_cast<char*>(MMFLAT_MALLOC(static_cast<size_t>(size), nullptr)) : nullptr;
  if (text == nullptr) {
    *noRoom = true;
    STRM_SkipString(stream);
    return nullptr;
  }
  STRM_GetString(stream, text, static_cast<int32_t>(size));
  return text;
}

/* Appends every entry of source to *list; false when one cannot be added (what was added stays). */
bool appendAll(VORN_AttrList** list, const VORN_AttrList* source) {
  for (const VORN_Attr* e = VORN_AttrList_GetFirst(source); e != nullptr; e = VORN_AttrList_GetNext(source, e))
    if (VORN_AttrList_AppendEntry(list, e) == nullptr) return false;
  return true;
}

/* One read of an event tree: the stream, the tree and the scratch list for attributes. */
struct TreeRead {
  STRM_Stream* stream;
  EventTree* tree;
  VORN_AttrList* scratch = nullptr;

  /* Reads one entry's attributes; into node (null: dropped).  With replace the node's old list
  ** is emptied first. */
  void attributes(EventTree_Node* node, bool replace) {
    EventTree_NodeData* data = nullptr;
    if (node == nullptr || EventTree_Node_GetData(tree, node, &data) != EVENTTREE_OK || data == nullptr) {
      VOADM_AttrList_ReadPlain(stream, nullptr);
      return;
    }
    if (scratch == nullptr && VORN_AttrList_Create(&scratch) != 0) {
      scratch = nullptr;
      STRM_SetError(stream, STRM_ERR_MEMORY);
      return;
    }
    VORN_AttrList_Reset(scratch);
    VOADM_AttrList_ReadPlain(stream, &scratch);
    if (STRM_GetError(stream) != STRM_OK) return;
    if (data->attrs != nullptr) {
      if (replace) VORN_AttrList_Reset(data->attrs);  // emptied even when the copy fails
      bool kept = replace ? VORN_AttrList_Copy(&data->attrs, scratch) == 0 : appendAll(&data->attrs, scratch);
      if (!kept) STRM_SetError(stream, STRM_ERR_MEMORY);
    } else if (scratch->count > 0 && VORN_AttrList_CreateFitted(&data->attrs, scratch) != 0) {
      data->attrs = nullptr;
      STRM_SetError(stream, STRM_ERR_MEMORY);
    }
  }

  /* Reads one level: a count and its entries with their subtrees.  node null drops them all. */
  void level(EventTree_Node* node, bool named, int32_t depth) {
    int32_t count = 0;
    STRM_GetInt32(stream, &count);
    if (STRM_GetError(stream) != STRM_OK || count <= 0) return;
    if (depth > EVENTTREE_MAX_DEPTH) {
      STRM_SetError(stream, STRM_ERR_LIMIT);
      return;
    }
    if (static_cast<uint64_t>(count) * VOADM_TREE_ENTRY_MIN_WIRE > STRM_GetRemaining(stream)) {
      STRM_SetError(stream, STRM_ERR_PAST_END);
      return;
    }
    for (int32_t i = 0; i < count && STRM_GetError(stream) == STRM_OK; ++i) {
      EventTree_Node* target = nullptr;  // where this entry's attributes and children go
      if (node == nullptr) {
        STRM_SkipString(stream);
      } else if (!named) {
        STRM_SkipString(stream);
        target = node;
      } else {
        bool noRoom = false;
        char* name = readNewText(stream, &noRoom);
        if (name == nullptr) {
          if (noRoom) STRM_SetError(stream, STRM_ERR_MEMORY);
          return;
        }
        int rc = EventTree_AddNode(tree, node, nullptr, name, &target);
        MMFLAT_FREE(name, nullptr);
        if (rc == EVENTTREE_NO_MEMORY) {
          STRM_SetError(stream, STRM_ERR_MEMORY);
          return;
        }
        if (rc == EVENTTREE_LIMIT) {
          STRM_SetError(stream, STRM_ERR_LIMIT);
          return;
        }
        // Any other refusal (a name the parent has already): the entry and its subtree are
        // read and dropped, never hung elsewhere.
      }
      if (STRM_GetError(stream) != STRM_OK) return;
      attributes(target, !named);
      level(target, true, depth + 1);
    }
  }
};

}  // namespace

void VOADM_Event_Write(STRM_Stream* stream, const VOADM_Event* event, int withText) {
  if (stream == nullptr) return;
  STRM_PutCompactInt32(stream, event != nullptr ? event->id : 0);
  STRM_PutString(stream, event != nullptr && withText ? event->source : nullptr);
  STRM_PutCompactInt32(stream, event != nullptr ? event->time : 0);
  VOADM_AttrList_WritePlain(stream, event != nullptr ? event->attrs : nullptr);
}

void VOADM_Event_Read(STRM_Stream* stream, VOADM_Event* event) {
  if (stream == nullptr) return;
  int32_t id = 0;
  STRM_GetCompactInt32(stream, &id);
  if (event != nullptr) {
    event->id = id;
    MMFLAT_FREE(event->source, nullptr);
    event->source = nullptr;
  }
  if (event == nullptr) {
    STRM_SkipString(stream);
  } else {
    bool noRoom = false;  // without room the text is skipped and the event read on without it
    event->source = readNewText(stream, &noRoom);
  }
  int32_t time = 0;
  STRM_GetCompactInt32(stream, &time);
  if (event != nullptr) event->time = time;
  VOADM_AttrList_ReadPlain(stream, event != nullptr && event->attrs != nullptr ? &event->attrs : nullptr);
}

void VOADM_Event_Clear(VOADM_Event* event) {
  if (event == nullptr) return;
  MMFLAT_FREE(event->source, nullptr);
  VORN_AttrList_Destroy(event->attrs);
  *event = VOADM_Event{};
}

void VOADM_EventTree_Read(STRM_Stream* stream, EventTree* tree, EventTree_Node* node, int named) {
  if (stream == nullptr) return;
  if (tree == nullptr)
    node = nullptr;
  else if (node == nullptr)
    node = tree->root;
  TreeRead read{stream, tree};
  read.level(node, named != 0, 0);
  VORN_AttrList_Destroy(read.scratch);
}
