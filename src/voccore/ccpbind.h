/*
** ccpbind: PartialBind sends one long parameter value in pieces, converted to the server's code
** page, each piece a request of its own of at most message size - 100 bytes of data.  The calls
** of one value (first, middle, last part) collect pieces in the cursor; the last (or a whole
** value) sends them one after another, every piece carrying the total length of the converted
** value.  A server error on any piece drops the whole value.
*/
#ifndef VOCCORE_CCPBIND_H
#define VOCCORE_CCPBIND_H

#include <cstdint>

#include "voccore/cccntxt.h"
#include "voccore/ccreq.h"

struct STRM_Stream;

/* Piece kinds of a PartialBind call. */
enum : uint32_t {
  CL_PIECE_WHOLE = 0,
  CL_PIECE_FIRST = 1,
  CL_PIECE_MIDDLE = 2,
  CL_PIECE_LAST = 3,
  CL_PIECE_CANCEL = 4
};

/* The bytes a piece leaves of the message for the request around it. */
constexpr int32_t CL_PIECE_HEADROOM = 100;

/* One piece: its own copy of the caller's request and verb call (the result cell is the
** caller's), its buffer and length.  Kept in the cursor's pending list until acknowledged. */
struct CL_Piece {
  CL_Piece* next;
  LAMBIC_Request request;
  LAMBIC_VerbCall call;
  CCCNTXT_Cursor* cursor;
  char* name;                 /* copy of the request's name text, or null */
  uint8_t* buffer;
  uint32_t capacity;          /* message size - 100 */
  uint32_t length;
  uint32_t total;             /* set in the first piece before sending */
};

/* Handler (17): small parameter number; args data type, attribute, piece kind, name, data,
** length, indicator, client code page, server code page. */
int CL_PartialBind(LAMBIC_VerbCall* call);
int CL_SendPartialBind(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream);
int CL_RcvePartialBind(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream, int status);

/* Frees the pending and the sent pieces of a cursor (also from the cursor's destructor). */
void CCPBIND_FreePieces(CCCNTXT_Cursor* cursor);
/* The number of pieces waiting in the cursor's pending list. */
int32_t CCPBIND_PendingCount(const CCCNTXT_Cursor* cursor);

void CCPBIND_Install();

#endif
