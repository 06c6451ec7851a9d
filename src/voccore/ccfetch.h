/*
** ccfetch: Fetch and PartialFetch.  Fetch (8) asks the server for rows and stores them into the
** cursor's column descriptors, in three kinds: 1 everything (one exchange of as many Fetch
** requests as the server needs, owned buffers growing ten rows at a time), 2 one row a call out
** of the last block received (the block is kept in the cursor; the next block is asked for only
** when this one and its output parameters are consumed), 3 exactly one row.  The cursor's row
** limit (property 4000) bounds the rows of all kinds together.
**
** Rows go only where their room is known.  A buffer the core owns grows as rows arrive; a buffer
** the driver bound (CL_VarDef data, lengths or indicators given) holds exactly one row: one value
** of the descriptor's value size, one length, one indicator.  That is all kinds 2 and 3 ever
** store per call; a kind 1 fetch into a bound buffer whose server sends a second row fails with
** CCFETCH_DIAG_ROOM, and nothing is written past the buffer.
**
** PartialFetch (18) reads one long column of the current row in pieces of at most message
** size - 100 bytes, converts character data to the client's code page and tells the caller how
** much remains, scaled from wire bytes to client bytes.
**
** Every row count, length and piece size of a reply is checked against what remains of the
** message and against the buffers before anything is copied.
*/
#ifndef VOCCORE_CCFETCH_H
#define VOCCORE_CCFETCH_H

#include <cstdint>

#include "voccore/cccntxt.h"
#include "voccore/ccreq.h"

struct STRM_Stream;
struct TRANSLIT_Handle;

/* Fetch kinds and the cursor's fetch states (0: none). */
enum : uint16_t { CL_FETCH_ALL = 1, CL_FETCH_STEP = 2, CL_FETCH_ONE = 3 };

/* Rows wanted when there is no limit. */
constexpr int32_t CL_FETCH_NO_LIMIT = 0x7fffffff;
/* The bytes of a message a PartialFetch piece leaves for the reply around it. */
constexpr int32_t CL_PARTIAL_HEADROOM = 100;

/* PartialFetch remaining lengths. */
enum : int32_t { CL_PARTIAL_NULL = -1, CL_PARTIAL_UNKNOWN = -2 };

/* Diagnostic numbers of this module (besides 105, 108, 200, 201 of ccutil). */
enum : uint32_t {
  CCFETCH_DIAG_KIND = 290,            /* fetch kind not allowed in this state */
  CCFETCH_DIAG_NO_ROWS = 291,         /* a reply without rows said more rows follow */
  CCFETCH_DIAG_ROOM = 292             /* the server sent more rows than the bound buffers hold */
};

/* The partial-fetch state of a cursor (made on first use, freed with the cursor). */
struct CCFETCH_Partial {
  uint16_t column;            /* the column being read, 0: none */
  uint8_t* piece;             /* piece buffer, message size - 100 bytes */
  uint32_t pieceCapacity;
  int32_t received;           /* wire bytes of the column received so far */
  int32_t remaining;          /* what the server said remains after the last piece */
  TRANSLIT_Handle* translit;  /* from translitCache below, or the connection's pass-through */
  void* translitCache;        /* owned: this cursor's own converters (CCLDXLIT cache) */
  uint32_t readPosition;      /* unconverted bytes are piece[readPosition, end) */
  uint32_t end;
  uint8_t pending;            /* the transliterator holds converted output not yet written */
};

/* Handlers.  Fetch (8): small kind; args out i32 rows.  PartialFetch (18): small column; args
** data type, buffer size, text argument, data buffer, out i32 returned, out i32 remaining,
** continue flag, client code-page name, server code-page name. */
int CL_Fetch(LAMBIC_VerbCall* call);
int CL_PartialFetch(LAMBIC_VerbCall* call);

/* Send and receive halves; the data word is the cursor. */
int CL_SendFetch(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream);
int CL_RcveFetch(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream, int status);
int CL_SendPartialFetch(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream);
int CL_RcvePartialFetch(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream, int status);

/* Reads one row into the cursor's column buffers and adds one to *rows.  0, or the client-core
** diagnostic number that the caller posts (the stream's mapped error, CCFETCH_DIAG_ROOM, or a
** buffer growth failure mapped through class 2). */
uint32_t CL_GetRow(STRM_Stream* stream, CCCNTXT_Cursor* cursor, int32_t* rows);

/* Reads a PartialFetch reply body (after its status) into the piece buffer: the remaining length
** and, unless the value is null, one value of the type, its length checked against the piece
** buffer first.  raw is the pass-through transliterator (text pieces are kept as the server's
** bytes).  0, or the diagnostic number the caller posts. */
uint32_t CCFETCH_ReadPiece(STRM_Stream* stream, int32_t type, TRANSLIT_Handle* raw, CCFETCH_Partial* partial);
/* Converts from the piece's read position into buffer (size bytes) through the column's
** transliterator, flushing it once the server has nothing more; *returned the bytes written,
** *remaining the caller's remaining length (CCFETCH_ScaleRemaining; -1 for a null value).  0, or
** 302 when the converter makes no progress with room to write into. */
uint32_t CCFETCH_Convert(CCFETCH_Partial* partial, uint8_t* buffer, uint32_t size, int32_t* returned, int32_t* remaining);

/* Forgets the cursor's fetch state and its kept block (Associate, the executions, NextResult and
** CloseCursor call this before a new result). */
void CCFETCH_ResetFetch(CCCNTXT_Cursor* cursor);
/* Ends the column being read by PartialFetch and frees its piece buffer. */
void CCFETCH_ResetPartial(CCCNTXT_Cursor* cursor);
/* Frees the partial-fetch state (the cursor's destructor). */
void CCFETCH_FreePartial(CCCNTXT_Cursor* cursor);

/* The caller's remaining length for `remaining` wire bytes plus `unconverted` bytes in the piece,
** scaled from the wire's character size to the client's (sizes from the transliterator: wire is
** side B, client side A).  -2 while the server's remaining is unknown. */
int32_t CCFETCH_ScaleRemaining(int32_t remaining, uint32_t unconverted, TRANSLIT_Handle* translit);

/* Installs the handlers of this module. */
void CCFETCH_Install();

#endif
