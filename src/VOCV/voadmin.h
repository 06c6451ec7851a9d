/*
** voadmin: the stream forms in which administration data crosses the wire, all built from the
** codec's primitives and the attribute-list form of voattrl:
**   plain attribute list   the attribute-list form with texts as they stand (never scrambled)
**   entity list            int32 count; per entity a compact-signed type and a plain list
**   event                  compact-signed id, string source, compact-signed time, plain list
**   empty event            compact 0, empty string, compact 0, int32 0
**   event tree             int32 count; per node: string name, plain list, then the node's
**                          children as an event tree of their own
** None of these returns a result or takes an error stack: failures stay in the stream's error
** code, which the verb's send or receive function examines once.
*/
#ifndef VOCV_VOADMIN_H
#define VOCV_VOADMIN_H

#include "VOCV/voattrl.h"
#include "VOCV/voevtree.h"

struct STRM_Stream;

/* An event as administration verbs carry it (Management requests, QueryEventLog replies). */
struct VOADM_Event {
  int32_t id;
  char* source;           /* owned; null for none */
  int32_t time;
  VORN_AttrList* attrs;   /* owned; null for none */
};

/* The fewest bytes an event and an event-tree entry take on the wire.  A reader that is told of
** n of them checks n times this against what remains before it allocates anything for them. */
constexpr uint32_t VOADM_EVENT_MIN_WIRE = 7;       /* 1 + 1 + 1 + 4 */
constexpr uint32_t VOADM_TREE_ENTRY_MIN_WIRE = 9;  /* 1 + 4 + 4 */

/* A null list is written as the count 0. */
void VOADM_AttrList_WritePlain(STRM_Stream* stream, const VORN_AttrList* list);
/* Appends the entries read to *list; with no list they are read and dropped. */
void VOADM_AttrList_ReadPlain(STRM_Stream* stream, VORN_AttrList** list);
/* Appends one record per entity read to the list; with no list the entities are read and
** dropped.  An entity without attributes gets no attribute list (null), the others a list no
** larger than its entries.  An entity whose list or record cannot be had is dropped and reading
** goes on. */
void VOADM_EntityList_Read(STRM_Stream* stream, VOADM_EntityList* list);

/* Writes an event; with no event the empty event.  With withText 0 the source goes as an empty
** string. */
void VOADM_Event_Write(STRM_Stream* stream, const VOADM_Event* event, int withText);
/* Reads an event into the record; with no record it is read and dropped.  The record's old source
** text is freed and replaced by the one read (none when no room could be had for it: the text is
** then skipped).  The attributes are appended to the record's own list when it has one, and
** dropped otherwise.  The record's fields hold whatever was read before a failure. */
void VOADM_Event_Read(STRM_Stream* stream, VOADM_Event* event);
/* Frees the record's text and list and zeroes it (the record itself is the caller's). */
void VOADM_Event_Clear(VOADM_Event* event);

/* Reads an event tree below node (null: the root).  With named 1 every entry becomes a new last
** child of node; with named 0 (the top level of a Monitor reply) each entry's name is dropped and
** node itself takes its attributes, its old list emptied first, so of several top-level entries
** the last one's attributes stay.  The children of every entry follow it at once.
**
** A new node whose entry carries no attributes gets no list.  An entry that the tree refuses
** because its parent has a child of that name is read and dropped with its whole subtree; with no
** tree the whole reply is read and dropped.
**
** A reply the tree cannot honestly hold fails the read through the stream's error, with the tree
** consistent and holding what was read so far (the caller then destroys it): a count that the
** remaining data cannot hold (STRM_ERR_PAST_END), nesting deeper than EVENTTREE_MAX_DEPTH levels
** below the top, or more nodes or depth than the tree takes (STRM_ERR_LIMIT), memory that runs
** out (STRM_ERR_MEMORY).  A negative count reads nothing more. */
void VOADM_EventTree_Read(STRM_Stream* stream, EventTree* tree, EventTree_Node* node, int named);

#endif
