/*
** voevtree: the event tree, an in-memory tree of named nodes that each carry an attribute list,
** describing a server's monitored objects and their event settings.  The client core's Monitor
** reply fills one per request (voadmin's event-tree reader), finds nodes by dotted path
** ("root.server.sessions"), prunes subtrees and destroys the tree.  The module also holds the two
** event-trace writers, which write a list of events as an XML document or as comma-separated
** text.
**
** Names are compared without regard to ASCII case, both among siblings and in the name hash that
** the duplicate test uses.  Every operation answers a plain result code (EVENTTREE_*) and pushes
** nothing; the tree allocates without an error stack.
**
** A tree is bounded: at most EVENTTREE_MAX_NODES nodes (the root included) and no node deeper
** than EVENTTREE_MAX_DEPTH, so a peer's reply can neither make the duplicate test's work grow
** without limit nor nest without limit.  Every add allocates all it needs before it links
** anything, so an add that fails leaves the tree exactly as it was.
**
** One thread at a time per tree and per writer.
*/
#ifndef VOCV_VOEVTREE_H
#define VOCV_VOEVTREE_H

#include <cstdint>
#include <cstdio>

#include "VOCV/voattrl.h"

/* Result codes of the tree operations. */
enum : int {
  EVENTTREE_OK = 0,
  EVENTTREE_INCONSISTENT = 2,   /* the tree's links contradict each other */
  EVENTTREE_NO_MEMORY = 3,
  EVENTTREE_BAD_ARGUMENT = 4,   /* missing, or not a node of this tree */
  EVENTTREE_NOT_FOUND = 10,     /* a path component names no child */
  EVENTTREE_DUPLICATE = 11,     /* the parent already has a child of that name */
  EVENTTREE_HAS_CHILDREN = 12,  /* deletion of a node with children was not asked to recurse */
  EVENTTREE_LIMIT = 13          /* the tree is full, or the node would lie too deep */
};

constexpr int32_t EVENTTREE_NODE_TAG = 0xABCDEF;
constexpr uint32_t EVENTTREE_BUCKETS = 150;
constexpr int32_t EVENTTREE_MAX_NODES = 16384;
constexpr int32_t EVENTTREE_MAX_DEPTH = 32;  /* the root is depth 0 */

/* A node's data: its name and attribute list, both owned.  The list is null until a filler
** attaches one. */
struct EventTree_NodeData {
  char* name;
  VORN_AttrList* attrs;
};

struct EventTree_Node {
  int32_t tag;                     /* EVENTTREE_NODE_TAG */
  EventTree_Node* parent;          /* null for the root */
  EventTree_Node* firstChild;
  EventTree_Node* previousSibling; /* the parent's child list, in insertion order */
  EventTree_Node* nextSibling;
  EventTree_NodeData* data;
  int32_t depth;                   /* 0 for the root, the parent's + 1 otherwise */
  EventTree_Node* lastChild;       /* so appending a child costs no walk of its siblings */
};

/* One node's entry in the name hash.  A bucket is a chain of name groups (one head entry per
** distinct name, linked by nextGroup); inside a group the entries are chained by nextSame in
** ascending node depth. */
struct EventTree_HashEntry {
  char* name;
  EventTree_Node* node;
  EventTree_HashEntry* nextSame;
  EventTree_HashEntry* nextGroup;
};

struct EventTree {
  EventTree_Node* root;
  EventTree_HashEntry** buckets;   /* EVENTTREE_BUCKETS chain heads */
  int32_t nodeCount;               /* the root included */
};

/* The bucket of a name: h = h * 33 + lower-case(c) over the name's bytes taken as signed 8-bit
** values, 32-bit arithmetic with wrap-around, then h modulo 150. */
uint32_t EventTree_HashName(const char* name);

/* A tree holding only the root, named "root".  3 with *tree null when memory runs out. */
int EventTree_Create(EventTree** tree);
/* Frees every node with its data and attribute list, every hash entry, the buckets and the tree.
** A null tree is accepted. */
void EventTree_Destroy(EventTree* tree);

/* Adds a child named name under parent (null: the root).  afterSibling null puts it last, the
** parent itself puts it first, any other child of the parent puts it right after that child.
** *node is cleared first.  4: null tree, out-pointer or name, or a parent or sibling that is not
** where it should be; 11: the parent has a child of that name (any case); 13: the tree is full or
** the child would be deeper than EVENTTREE_MAX_DEPTH; 3: out of memory (tree unchanged). */
int EventTree_AddNode(EventTree* tree, EventTree_Node* parent, EventTree_Node* afterSibling, const char* name,
                      EventTree_Node** node);

/* The node's data record; 4 (output null) for a null node or out-pointer. */
int EventTree_Node_GetData(EventTree* tree, EventTree_Node* node, EventTree_NodeData** data);
/* The node's first child, or null; 4 (output null) for a null node or out-pointer. */
int EventTree_Node_GetFirstChild(EventTree* tree, EventTree_Node* node, EventTree_Node** child);
/* The node's next sibling, or null; 4 (output null) for a null node or out-pointer. */
int EventTree_Node_GetNextSibling(EventTree* tree, EventTree_Node* node, EventTree_Node** sibling);

/* The node of a dotted path whose first component is "root"; "root" alone is the root.  Each
** further component is the first child of that name (any case); a child without data counts as
** an empty name.  4: null tree, path or out-pointer, or a first component other than root;
** 10: a component names no child. */
int EventTree_FindNode(EventTree* tree, const char* path, EventTree_Node** node);

/* Removes a node other than the root, with its subtree when recursive is nonzero (12 when it has
** children and recursive is 0; nothing changes).  4: null tree or node, the root, or a node of
** another tree; 2: the node's hash entry is missing. */
int EventTree_DeleteNode(EventTree* tree, EventTree_Node* node, int recursive);

/* ---- event-trace writers ---- */

/* An event as the writers take it. */
struct EventTrace_Event {
  int32_t id;
  const char* source;              /* or null */
  uint32_t time;                   /* seconds since 1970-01-01 UTC */
  const VORN_AttrList* attrs;      /* or null */
};

/* Gives the display name of an id, or null to have the number written. */
typedef const char* (*EventTrace_NameFn)(int32_t id, void* context);
struct EventTrace_Namer {
  void* context;
  EventTrace_NameFn name;          /* null: ids are written as numbers */
};

enum : int32_t { EVENTTRACE_FORMAT_DOCTYPE = 2 };  /* the XML header writes its document-type line */

struct EventTrace_Writer {
  int32_t format;
  FILE* out;                       /* a text file the caller opened and closes */
  uint8_t closed;                  /* set by the footer: nothing more is written */
  EventTrace_Namer eventNamer;
  EventTrace_Namer attrNamer;
};

struct EventTrace_Creator {
  const char* user;
  const char* host;
};

/* Everything the writers copy from their input is escaped: in XML the five markup characters
** become entities, tab, line feed and carriage return character references (so an attribute
** value keeps them), and the other control characters, which XML 1.0 cannot carry at all, '?';
** in comma-separated text a quote inside a quoted value is doubled, and a name written outside
** quotes is quoted (quotes doubled) when it holds a comma, quote, blank, '=' or line end.
** Every operation answers 0. */
int EventTrace_XmlHeader(EventTrace_Writer* writer, const EventTrace_Creator* creator, int multiService,
                         uint32_t timeSaved);
/* count events from first on, stepping forwards, or backwards when backwards is nonzero. */
int EventTrace_XmlEvents(EventTrace_Writer* writer, const EventTrace_Event* first, int32_t count, int backwards);
/* "</eventtrace>\n" once; later calls write nothing. */
int EventTrace_XmlFooter(EventTrace_Writer* writer);
int EventTrace_CsvHeader(EventTrace_Writer* writer);
int EventTrace_CsvEvents(EventTrace_Writer* writer, const EventTrace_Event* first, int32_t count, int backwards);
/* Writes nothing and closes the writer. */
int EventTrace_CsvFooter(EventTrace_Writer* writer);

/* The operations table: comma-separated (index 0) and XML (index 1), each header, events,
** footer.  The comma-separated header ignores the creator, flag and time. */
struct EventTrace_Format {
  int (*header)(EventTrace_Writer*, const EventTrace_Creator*, int, uint32_t);
  int (*events)(EventTrace_Writer*, const EventTrace_Event*, int32_t, int);
  int (*footer)(EventTrace_Writer*);
};
enum : int { EVENTTRACE_CSV = 0, EVENTTRACE_XML = 1 };
extern const EventTrace_Format EventTrace_Formats[2];

#endif
