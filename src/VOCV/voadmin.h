/*
** voadmin: the stream forms in which administration data crosses the wire, all built from the
** codec's primitives and the attribute-list form of voattrl:
**   plain attribute list   the attribute-list form with texts as they stand (never scrambled)
**   entity list            int32 count; per entity a compact-signed type and a plain list
** None of these returns a result or takes an error stack: failures stay in the stream's error
** code, which the verb's send or receive function examines once.
*/
#ifndef VOCV_VOADMIN_H
#define VOCV_VOADMIN_H

#include "VOCV/voattrl.h"

struct STRM_Stream;

/* A null list is written as the count 0. */
void VOADM_AttrList_WritePlain(STRM_Stream* stream, const VORN_AttrList* list);
/* Appends the entries read to *list; with no list they are read and dropped. */
void VOADM_AttrList_ReadPlain(STRM_Stream* stream, VORN_AttrList** list);
/* Appends one record per entity read to the list; with no list the entities are read and
** dropped.  An entity without attributes gets no attribute list (null), the others a list no
** larger than its entries.  An entity whose list or record cannot be had is dropped and reading
** goes on. */
void VOADM_EntityList_Read(STRM_Stream* stream, VOADM_EntityList* list);

#endif
