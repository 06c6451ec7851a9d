/*
** ccprovide: Provide (verb 19), typed properties of a connection, logon or cursor.  The
** properties the client keeps itself (ccprop) are served at once; the others go to the server in
** a Provide request, or, when set with the defer flag, wait in the handle's context and ride as
** a Provide item ahead of that handle's next chained request.
**
** Request body: CU16 server object id (0 for a connection), CI16 handle type, CI16 operation
** (1 set, 2 get, 3 set with the value answered), CI32 count, then per property a 4-byte id, CI16
** type (3 integer, 4 text) and, unless getting, the value (4-byte integer or string).  Reply of
** operations 2 and 3: a 4-byte count equal to the properties sent, then each value in the
** caller's order.
**
** A refused call changes nothing: a deferred Provide that fails half-way takes back what it
** had added, and a reply is checked (count, every value readable) before any value reaches the
** caller's records.
*/
#ifndef VOCCORE_CCPROVIDE_H
#define VOCCORE_CCPROVIDE_H

#include <cstdint>

#include "voccore/ccprop.h"
#include "voccore/ccreq.h"

struct CCCNTXT_Header;

/* The property whose value read from the server is also the connection's describe-parameters
** flag. */
constexpr uint32_t CL_PROPERTY_DESCRIBE_PARAMETERS = 11216;
/* Diagnostic of an answer whose count is not the number of properties asked. */
constexpr uint32_t CL_DIAG_ANSWER_COUNT = 52;

int CL_Provide(LAMBIC_VerbCall* call);
int CL_SendProvide(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream);
int CL_RcveProvide(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream, int status);

/* Writes a Provide body for the context (its server id and type) with the given records;
** local ones are left out unless includeLocal.  CL_QUEUED, or CL_FAILED after diagnostic 200
** (a type other than 3 or 4) or 223 (operation outside 1..3). */
int CL_PutProperties(LAMBIC_VerbCall* call, STRM_Stream* stream, CCCNTXT_Header* context, int32_t operation,
                     int32_t count, const CL_Property* properties, bool includeLocal);
/* The chain item of a context's deferred properties (operation 1). */
int CL_PutPendingProperties(LAMBIC_VerbCall* call, CCCNTXT_Header* context, STRM_Stream* stream);
/* Its send function in the chain writer's form. */
int CL_SendPendingProvide(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream);

#endif
