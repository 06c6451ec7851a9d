/*
** ccfetch: Fetch, the row reader and PartialFetch (see ccfetch.h).
*/
#include "voccore/ccfetch.h"

#include <cstring>
#include <type_traits>

#include "vobb/memmgr.h"
#include "vobb/strmlib.h"
#include "vobb/translit.h"
#include "voccore/ccexec.h"
#include "voccore/ccldxlit.h"
#include "voccore/ccqueue.h"
#include "voccore/ccutil.h"
#include "voccore/ccvalue.h"
#include "voccore/lambic.h"

namespace {

constexpr uint32_t DIAG_TYPE = 200;
constexpr uint32_t DIAG_SIZE = 201;
constexpr uint32_t DIAG_CONVERSION = 302;

ERRLIB_ErrorStack* coreStack() { return CCU_State().stack; }

// A value can be out of range while the stream itself reports no error. The fallback then gives
// the caller a real diagnostic instead of mapping error 0.
uint32_t streamDiag(STRM_Stream* stream, uint16_t fallback = STRM_ERR_LENGTH) {
  return CCU_MapError(4, STRM_GetError(stream) != 0 ? STRM_GetError(stream) : fallback);
}

// A row limit of zero or less means no limit.
bool limitReached(const CCCNTXT_Cursor* cursor) {
  return cursor->rowLimit > 0 && cursor->rowsFetched >= cursor->rowLimit;
}

/* Rows to ask for: what the limit leaves, or no limit. */
int32_t rowsWanted(const CCCNTXT_Cursor* cursor) {
  // With a limit of 100 and 40 rows fetched this gives 60. The subtraction assumes the limit is
  // not yet reached, as a spent limit would yield zero or less.
  return cursor->rowLimit > 0 ? cursor->rowLimit - cursor->rowsFetched : CL_FETCH_NO_LIMIT;
}

/* The transliterator a character column's values come through: its own, else the connection's,
** else the pass-through (created on first use).  Null only when memory is exhausted. */
TRANSLIT_Handle* columnTranslit(CCCNTXT_Cursor* cursor, CCCNTXT_VarDesc* d) {
  if (d->translit != nullptr) return d->translit;
  CCCNTXT_Connection* c = CCCNTXT_ConnectionOf(&cursor->header);
  if (c == nullptr) return nullptr;
  if (c->translit != nullptr) return c->translit;
  if (c->passThrough == nullptr) c->passThrough = TRANSLIT_CreateNoOp(coreStack());
  return c->passThrough;
}

/* A buffer the driver bound holds one row (see ccfetch.h): `units` more must fit in it. */
bool boundRoom(const CCCNTXT_VarBuffer& b, uint64_t units, uint64_t capacity) {
  // The sum is made in 64 bits so that a large row count cannot wrap and pass. Owned buffers skip
  // the test because CCCNTXT_Var_Grow is called for them before each value is stored.
  return b.owned || uint64_t(b.used) + units <= capacity;
}

// The row count goes back to zero because CL_GetRow may already have counted rows of the same
// call. A diagnostic of 0 posts nothing.
void failRows(LAMBIC_VerbCall* call, uint32_t diagnostic) {
  *reinterpret_cast<int32_t*>(call->request->args[0]) = 0;
  if (diagnostic != 0) CCCNTXT_PostDiagCode(call, diagnostic, 8);
}

/* Ends a kind 2 result whose kept block turned out broken: later calls see the end. */
void dropBlock(CCCNTXT_Cursor* cursor) {
  // The fetch state stays as it is. The -1 in rowsLeft is the end mark CL_Fetch tests before it
  // touches the stream, so later calls answer zero rows without a message.
  STRM_Destroy(cursor->fetchStream);
  cursor->fetchStream = nullptr;
  cursor->rowsLeft = -1;
  cursor->moreRows = 0;
}

// The wanted count travels in scratch1: CL_SendFetch puts it in the request and CL_RcveFetch
// refuses a reply with more rows than that. It must be set before the request is queued.
int queueFetch(LAMBIC_VerbCall* call, CCCNTXT_Cursor* cursor, int32_t wanted) {
  call->scratch1 = wanted;
  if (CCQUEUE_Append(call, &cursor->header, CL_SendFetch, CL_RcveFetch) != 0) return CL_FAILED;
  return CL_QUEUED;
}

/* The first request of a result: nothing went out when it cannot be queued, so the result is
** still where it was. */
int startFetch(LAMBIC_VerbCall* call, CCCNTXT_Cursor* cursor, int32_t state, int32_t wanted) {
  // The state is set first so that the result is already tied to this kind of fetch when the
  // request goes out.
  cursor->fetchState = state;
  int rc = queueFetch(call, cursor, wanted);
  if (rc != CL_QUEUED) cursor->fetchState = 0;
  return rc;
}

}  // namespace

/* ---- Fetch ---- */

int CL_Fetch(LAMBIC_VerbCall* call) {
  // The first fetch ties the result to one kind through fetchState. A call of another kind, or a
  // second fetch-all, falls out of the switch to the kind diagnostic until CCFETCH_ResetFetch sets
  // the state back to 0. CL_DONE with zero rows is how the caller learns of the end.
  if (CCCNTXT_CheckCursor(call) != CL_QUEUED) return CL_FAILED;
  auto* rows = reinterpret_cast<int32_t*>(call->request->args[0]);
  if (rows == nullptr) {
    CCCNTXT_PostDiagCode(call, CCU_DIAG_ARGUMENT, 8);
    return CL_FAILED;
  }
  *rows = 0;
  auto* cursor = reinterpret_cast<CCCNTXT_Cursor*>(call->handleContext);
  // This runs once per call and not per reply, so the blocks of one fetch-all line up behind each
  // other in the buffers.
  CCCNTXT_ResetRowBuffers(cursor);
  switch (call->request->small) {
    case CL_FETCH_ALL:
      if (cursor->fetchState != 0) break;
      return startFetch(call, cursor, CL_FETCH_ALL, rowsWanted(cursor));
    case CL_FETCH_STEP:
      if (cursor->fetchState == 0) {
        // With the limit spent nothing is asked of the server. The state and the -1 make the
        // following calls end the same way.
        if (limitReached(cursor)) {
          cursor->fetchState = CL_FETCH_STEP;
          cursor->rowsLeft = -1;
          return CL_DONE;
        }
        return startFetch(call, cursor, CL_FETCH_STEP, rowsWanted(cursor));
      }
      if (cursor->fetchState != CL_FETCH_STEP) break;
      if (cursor->rowsLeft < 0 || cursor->fetchStream == nullptr) return CL_DONE;
      // Rows of the kept block are served one per call without a message. For a block of 3,
      // CL_RcveFetch delivers the first and leaves 2; the next two calls read those here, and the
      // call after them takes the branch below.
      if (cursor->rowsLeft > 0) {
        uint32_t diagnostic = CL_GetRow(cursor->fetchStream, cursor, rows);
        if (diagnostic != 0) {
          dropBlock(cursor);
          failRows(call, diagnostic);
          return CL_FAILED;
        }
        cursor->rowsLeft -= 1;
        cursor->rowsFetched += 1;
        return CL_DONE;
      } else {
        // The output parameters stand behind the last row of a block, so they are read once the
        // rows are used up and before the block is replaced or dropped.
        uint32_t diagnostic = CL_ReadOutParams(cursor->fetchStream, CCCNTXT_ConnectionOf(&cursor->header), cursor);
        if (diagnostic != 0) {
          dropBlock(cursor);
          failRows(call, diagnostic);
          return CL_FAILED;
        }
        // The row count is still 0 here; CL_RcveFetch sets it from the first row of the next
        // block.
        if (cursor->moreRows && !limitReached(cursor)) return queueFetch(call, cursor, rowsWanted(cursor));
        dropBlock(cursor);
        return CL_DONE;
      }
    case CL_FETCH_ONE:
      if (cursor->fetchState != 0 && cursor->fetchState != CL_FETCH_ONE) break;
      // This kind keeps no rows between calls: each call below the limit is one request for one
      // row.
      if (limitReached(cursor)) {
        cursor->fetchState = CL_FETCH_ONE;
        return CL_DONE;
      }
      if (cursor->fetchState == 0) return startFetch(call, cursor, CL_FETCH_ONE, 1);
      return queueFetch(call, cursor, 1);
    default:
      break;
  }
  CCCNTXT_PostDiagCode(call, CCFETCH_DIAG_KIND, 8);
  return CL_FAILED;
}

// The row count comes from scratch1, where queueFetch left it. The field order is fixed by the
// request: cursor number, then rows wanted.
int CL_SendFetch(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream) {
  STRM_SetTranslit(stream, call->connection != nullptr ? call->connection->translit : nullptr);
  auto* cursor = static_cast<CCCNTXT_Cursor*>(data);
  STRM_PutCompactUInt16(stream, cursor->serverCursorId);
  STRM_PutCompactInt32(stream, call->scratch1);
  return CL_QUEUED;
}

// A reply holds the row count, the more flag, the rows and then the output parameters. The counts
// are checked before any row is stored; after that a fetch-all reads everything and may queue the
// next block, a step fetch keeps a copy of the block, and a single fetch reads at most one row.
int CL_RcveFetch(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream, int status) {
  auto* rows = reinterpret_cast<int32_t*>(call->request->args[0]);
  auto* cursor = static_cast<CCCNTXT_Cursor*>(data);
  if (status != 0) {
    /* A kept block is read no further once its successor failed to come. */
    if (call->request->small == CL_FETCH_STEP) dropBlock(cursor);
    *rows = 0;
    return CL_FAILED;
  }
  int32_t count = 0, more = 0;
  STRM_GetInt32(stream, &count);
  STRM_GetInt32(stream, &more);
  uint32_t diagnostic = 0;
  int32_t wanted = call->scratch1;
  /* Every row takes at least one byte a column (its indicator). */
  uint64_t minimumRow = cursor->columnCount > 0 ? uint64_t(cursor->columnCount) : 1;
  if (STRM_GetError(stream) != 0) {
    diagnostic = streamDiag(stream);
  } else if (count < 0 || count > wanted || uint64_t(count) * minimumRow > STRM_GetRemaining(stream)) {
    // The header could be read but its count is negative, above what was asked, or too large for
    // the message. With 4 columns, 10 rows need at least 40 bytes, so a count of 10 with 39 bytes
    // left is refused.
    diagnostic = streamDiag(stream);
  } else if (count == 0 && more == 1) {
    /* Asking again would loop for as long as the server keeps saying so. */
    diagnostic = CCFETCH_DIAG_NO_ROWS;
  }
  uint16_t kind = call->request->small;
  if (diagnostic == 0 && kind == CL_FETCH_ALL) {
    /* Bound buffers hold one row: check the whole block before a byte of it is stored. */
    for (int32_t i = 0; i < cursor->columnCount && diagnostic == 0; ++i) {
      const CCCNTXT_VarDesc* d = cursor->columns[i];
      // For a bound buffer a count of 2 already fails, as 2 * valueSize exceeds valueSize. A
      // second block with rows fails too, since the first one left the used counts at one row.
      uint64_t units = uint64_t(count);
      if (!boundRoom(d->data, units * d->valueSize, d->valueSize) || !boundRoom(d->lengths, units, 1) ||
          !boundRoom(d->indicators, units, 1))
        diagnostic = CCFETCH_DIAG_ROOM;
    }
  }
  if (diagnostic != 0) {
    if (kind == CL_FETCH_STEP) dropBlock(cursor);
    failRows(call, diagnostic);
    return CL_FAILED;
  }
  switch (kind) {
    case CL_FETCH_ALL:
      for (int32_t i = 0; i < count && diagnostic == 0; ++i) {
        diagnostic = CL_GetRow(stream, cursor, rows);
        if (diagnostic == 0) cursor->rowsFetched += 1;
      }
      if (diagnostic == 0) diagnostic = CL_ReadOutParams(stream, CCCNTXT_ConnectionOf(&cursor->header), cursor);
      if (diagnostic != 0) break;
      // The verb is not finished while blocks remain: the next request is queued from inside the
      // receive half, and its rows add to the same count. With a limit of 100 and 60 rows read,
      // the next request asks for 40. The earlier check on an empty block with the more flag keeps
      // this from going round without progress.
      if (more == 1 && !limitReached(cursor)) {
        if (queueFetch(call, cursor, rowsWanted(cursor)) != CL_QUEUED) {
          *rows = 0;
          return CL_FAILED;
        }
        return CL_QUEUED;
      }
      return CL_DONE;
    case CL_FETCH_STEP: {
      STRM_Stream* copy = nullptr;
      // Later calls read the remaining rows from this copy, after the reply has been dealt with.
      // The header is already consumed, so the copy has to stand at the first row.
      if (STRM_Clone(stream, &copy) != 0) {
        diagnostic = CCU_DIAG_NO_MEMORY;
        dropBlock(cursor);
        break;
      }
      // The previous block is let go once its successor has been copied.
      STRM_Destroy(cursor->fetchStream);
      cursor->fetchStream = copy;
      cursor->moreRows = more == 1 ? 1 : 0;
      cursor->rowsLeft = count;
      // The call that asked for the block gets its first row at once, so rowsLeft counts the rows
      // for later calls.
      if (count > 0) {
        diagnostic = CL_GetRow(copy, cursor, rows);
        if (diagnostic == 0) {
          cursor->rowsLeft -= 1;
          cursor->rowsFetched += 1;
        }
      } else {
        // A block without rows that passed the checks is the last one, but its output parameters
        // still have to be read.
        diagnostic = CL_ReadOutParams(copy, CCCNTXT_ConnectionOf(&cursor->header), cursor);
        /* The end of the result: nothing of the block is needed any more. */
        dropBlock(cursor);
      }
      if (diagnostic != 0) dropBlock(cursor);
      break;
    }
    case CL_FETCH_ONE:
      // The wanted count was 1, so the count is 0 or 1 here. With 0 the caller's row count stays
      // 0.
      if (count == 1) {
        diagnostic = CL_GetRow(stream, cursor, rows);
        if (diagnostic == 0) cursor->rowsFetched += 1;
      }
      if (diagnostic == 0) diagnostic = CL_ReadOutParams(stream, CCCNTXT_ConnectionOf(&cursor->header), cursor);
      break;
    default:
      diagnostic = CCFETCH_DIAG_KIND;
      break;
  }
  // Rows of a fetch-all that were stored before the failure are reported as zero rows.
  if (diagnostic != 0) {
    failRows(call, diagnostic);
    return CL_FAILED;
  }
  return CL_DONE;
}

// Reads one row, appending each column's value, length and indicator to that column's buffers, and
// returns 0 or a diagnostic number. After a failure the columns already read keep their raised
// used counts, so a broken row must not be read on from.
uint32_t CL_GetRow(STRM_Stream* stream, CCCNTXT_Cursor* cursor, int32_t* rows) {
  for (int32_t i = 0; i < cursor->columnCount; ++i) {
    CCCNTXT_VarDesc* d = cursor->columns[i];
    // Room is tested before the buffers are touched, because a bound buffer belongs to the driver
    // and cannot be enlarged here.
    if (!boundRoom(d->data, d->valueSize, d->valueSize) || !boundRoom(d->lengths, 1, 1) ||
        !boundRoom(d->indicators, 1, 1))
      return CCFETCH_DIAG_ROOM;
    void* data = nullptr;
    int32_t* length = nullptr;
    int32_t* indicator = nullptr;
    int rc = CCCNTXT_Var_Grow(d, &data, &length, &indicator);
    if (rc != CTXT_OK) return CCU_MapError(2, rc);
    int32_t value = 0;
    STRM_GetCompactInt32(stream, &value);
    if (STRM_GetError(stream) != 0) return streamDiag(stream);
    if (indicator != nullptr) *indicator = value;
    // A negative indicator means null: no value follows on the wire, and the data and length cells
    // are left as they were.
    if (value >= 0) {
      TRANSLIT_Handle* translit = nullptr;
      if (d->dataType == CL_WIRE_TEXT) {
        translit = columnTranslit(cursor, d);
        if (translit == nullptr) return CCU_DIAG_NO_MEMORY;
      }
      // A column may have a transliterator of its own, so the stream's is put back afterwards,
      // also when the value could not be read.
      TRANSLIT_Handle* saved = stream->translit;
      int32_t size = 0;
      CL_GetValue(stream, d->dataType, data, int32_t(d->valueSize), &size, translit);
      STRM_SetTranslit(stream, saved);
      if (STRM_GetError(stream) != 0) return streamDiag(stream);
      if (length != nullptr) *length = size;
    }
    // The counts move for a null as well, which keeps row n at the same index in all three
    // buffers. The data count is in bytes and the other two in elements: after the third row of a
    // 10-byte column they stand at 30, 3 and 3.
    d->data.used += d->valueSize;
    d->lengths.used += 1;
    d->indicators.used += 1;
  }
  // A row is counted once all its columns are in.
  if (rows != nullptr) *rows += 1;
  return 0;
}

// Makes the result fetchable from its start by any kind of fetch. The row limit and the
// PartialFetch state are left alone.
void CCFETCH_ResetFetch(CCCNTXT_Cursor* cursor) {
  cursor->fetchState = 0;
  cursor->rowsLeft = 0;
  cursor->rowsFetched = 0;
  cursor->moreRows = 1;
  STRM_Destroy(cursor->fetchStream);
  cursor->fetchStream = nullptr;
}

/* ---- PartialFetch ---- */

namespace {

// The positions of PartialFetch's arguments in the request; their order must match the order in
// which the request is filled.
enum : int {
  ARG_TYPE = 0, ARG_SIZE, ARG_TEXT, ARG_BUFFER, ARG_RETURNED, ARG_REMAINING, ARG_CONTINUE, ARG_CLIENT, ARG_SERVER
};

// Argument words are integers, so a pointer needs reinterpret_cast while a number needs a
// narrowing static_cast. The branch is chosen at compile time because neither cast compiles for
// both.
template <typename T>
T arg(LAMBIC_VerbCall* call, int index) {
  if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<T>(call->request->args[index]);
  } else {
    return static_cast<T>(call->request->args[index]);
  }
}

bool nonEmpty(const char* text) { return text != nullptr && text[0] != '\0'; }

/* The bytes of a message a piece may take. */
int64_t pieceRoom(const CCCNTXT_Connection* c) { return int64_t(c->messageSize) - CL_PARTIAL_HEADROOM; }

/* Converts from the piece into the caller's buffer and sets the two outputs; the column ends
** when nothing remains. */
int produceAnswer(LAMBIC_VerbCall* call, CCCNTXT_Cursor* cursor) {
  // Used both when the held piece still has something to give and when a new piece has just
  // arrived.
  int32_t* returned = arg<int32_t*>(call, ARG_RETURNED);
  int32_t* remaining = arg<int32_t*>(call, ARG_REMAINING);
  uint32_t diagnostic = CCFETCH_Convert(cursor->partialFetch, arg<uint8_t*>(call, ARG_BUFFER),
                                        arg<uint32_t>(call, ARG_SIZE), returned, remaining);
  if (diagnostic != 0) {
    CCFETCH_ResetPartial(cursor);
    MSGMGR_Arg argument = MSGMGR_TextArg("PartialFetch");
    MSGMGR_Args arguments{&argument, 1};
    CCCNTXT_PostDiagCode(call, diagnostic, 18, &arguments);
    return CL_FAILED;
  }
  // Zero remaining ends the column. The reset also clears the column number, so a further call
  // that asks to continue starts the column from its beginning.
  if (*remaining == 0) CCFETCH_ResetPartial(cursor);
  return CL_DONE;
}

}  // namespace

// Turns the server's count of wire bytes into bytes of the caller's code page, where side A is
// local and side B the wire. With 100 bytes at the server and 20 unconverted, the answer is 120
// for equal widths, 240 for one-byte wire to two-byte local, and 60 the other way round. Variable
// widths give unknown unless nothing is left.
int32_t CCFETCH_ScaleRemaining(int32_t remaining, uint32_t unconverted, TRANSLIT_Handle* translit) {
  if (remaining == CL_PARTIAL_UNKNOWN || remaining < 0) return CL_PARTIAL_UNKNOWN;
  // Both parts together can exceed 31 bits, so the sum is made in 64 and capped at the end.
  int64_t total = int64_t(remaining) + int64_t(unconverted);
  int32_t sizes[4] = {1, 1, 1, 1};
  if (translit != nullptr) TRANSLIT_GetSizes(translit, sizes);
  auto fixedAt = [&](int smallest, int largest, int32_t width) {
    return sizes[smallest] == width && sizes[largest] == width;
  };
  bool local1 = fixedAt(TRANSLIT_A_SMALLEST, TRANSLIT_A_LARGEST, 1);
  bool local2 = fixedAt(TRANSLIT_A_SMALLEST, TRANSLIT_A_LARGEST, 2);
  bool wire1 = fixedAt(TRANSLIT_B_SMALLEST, TRANSLIT_B_LARGEST, 1);
  bool wire2 = fixedAt(TRANSLIT_B_SMALLEST, TRANSLIT_B_LARGEST, 2);
  int64_t scaled;
  if ((local1 && wire1) || (local2 && wire2)) {
    scaled = total;
  } else if (wire1 && local2) {
    scaled = total * 2;
  } else if (wire2 && local1) {
    scaled = total / 2;
  } else {
    return total > 0 ? CL_PARTIAL_UNKNOWN : 0;
  }
  return scaled > 0x7fffffff ? 0x7fffffff : int32_t(scaled);
}

// Works in a fixed order: output held over from the last call, then bytes of the piece, then the
// closing flush. Each step is skipped while earlier output is still waiting, which keeps the bytes
// of the value in order.
uint32_t CCFETCH_Convert(CCFETCH_Partial* p, uint8_t* buffer, uint32_t size, int32_t* returned, int32_t* remaining) {
  *returned = 0;
  if (p->remaining == CL_PARTIAL_NULL) {
    *remaining = CL_PARTIAL_NULL;
    return 0;
  }
  uint8_t* out = buffer;
  uint8_t* outEnd = buffer + size;
  TRANSLIT_Handle* t = p->translit;
  // An unknown count is not zero, so it counts as more to come.
  bool serverHasMore = p->remaining != 0;
  if (p->pending) {
    /* Output the transliterator could not place last time goes first. */
    p->pending = uint8_t(t->ops.flushBToA(t, &out, outEnd) != 0);
  }
  if (!p->pending && p->readPosition < p->end) {
    const uint8_t* in = p->piece + p->readPosition;
    t->ops.streamBToA(t, &in, p->piece + p->end, &out, outEnd, nullptr);
    /* A converter that takes nothing and gives nothing into room it has would be asked again
    ** for ever. */
    if (in == p->piece + p->readPosition && out == buffer && size > 0) return DIAG_CONVERSION;
    p->readPosition = uint32_t(in - p->piece);
  }
  // Flushing before the last piece is used up would end the conversion in the middle of the value.
  // Output that does not fit sets pending and goes out first in the next call.
  if (!p->pending && p->readPosition >= p->end && !serverHasMore) {
    /* The last piece is in: what the transliterator still holds ends the value. */
    p->pending = uint8_t(t->ops.flushBToA(t, &out, outEnd) != 0);
  }
  *returned = int32_t(out - buffer);
  int32_t left = CCFETCH_ScaleRemaining(p->remaining, p->end - p->readPosition, t);
  /* Converted output still waiting is not the end, whatever the counts say. */
  if (p->pending && left == 0) left = CL_PARTIAL_UNKNOWN;
  *remaining = left;
  return 0;
}

// Takes in the remaining count and then the piece, and updates the partial state once the piece
// has been read without error. A null has no piece behind it.
uint32_t CCFETCH_ReadPiece(STRM_Stream* stream, int32_t type, TRANSLIT_Handle* raw, CCFETCH_Partial* p) {
  int32_t left = 0;
  STRM_GetCompactInt32(stream, &left);
  if (STRM_GetError(stream) != 0 || left < CL_PARTIAL_UNKNOWN) return streamDiag(stream);
  if (left == CL_PARTIAL_NULL) {
    p->remaining = CL_PARTIAL_NULL;
    p->readPosition = p->end = 0;
    return 0;
  }
  /* The piece's own length, checked against the piece buffer before a byte is copied. */
  int64_t announced = -1;
  // The size is peeked with transliteration off, so the announced length is in the server's own
  // bytes, the unit of the piece buffer. Types other than text and binary keep -1 and pass the
  // length test.
  TRANSLIT_Handle* saved = stream->translit;
  if (type == CL_WIRE_TEXT) {
    STRM_SetTranslit(stream, nullptr);
    announced = STRM_PeekStringSize(stream);
    STRM_SetTranslit(stream, saved);
  } else if (type == CL_WIRE_BINARY) {
    announced = STRM_PeekInt32(stream);
  }
  if (STRM_GetError(stream) != 0 || announced < -1 || announced > int64_t(p->pieceCapacity))
    return streamDiag(stream);
  if (type == CL_WIRE_TEXT && raw == nullptr) return CCU_DIAG_NO_MEMORY;
  int32_t size = 0;
  /* The piece is the server's bytes as they stand: the conversion runs into the caller's buffer. */
  CL_GetValue(stream, type, p->piece, int32_t(p->pieceCapacity), &size, type == CL_WIRE_TEXT ? raw : nullptr);
  STRM_SetTranslit(stream, saved);
  if (STRM_GetError(stream) != 0) return streamDiag(stream);
  // The running total is sent back as a 32-bit position in the next request, so a piece that would
  // overflow it is refused.
  if (int64_t(p->received) + size > 0x7fffffff) return CCU_MapError(4, STRM_ERR_LENGTH);
  p->received += size;
  p->remaining = left;
  p->readPosition = 0;
  p->end = uint32_t(size);
  return 0;
}

// Forgets the current column: the piece is freed and the column number, the byte position and the
// chosen transliterator are cleared, so the next request starts at byte 0.
void CCFETCH_ResetPartial(CCCNTXT_Cursor* cursor) {
  CCFETCH_Partial* p = cursor->partialFetch;
  if (p == nullptr) return;
  /* The transliterator stays in its cache for the next column, so only its streaming state
  ** goes. */
  if (p->translit != nullptr && p->translit->ops.resetBToA != nullptr) p->translit->ops.resetBToA(p->translit);
  MMFLAT_FREE(p->piece, nullptr);
  // The cache pointer must outlive the memset, or its converters could be neither reused nor freed
  // by CCFETCH_FreePartial.
  void* cache = p->translitCache;
  std::memset(p, 0, sizeof *p);
  p->translitCache = cache;
}

void CCFETCH_FreePartial(CCCNTXT_Cursor* cursor) {
  if (cursor->partialFetch == nullptr) return;
  // The reset comes first because it still calls into a converter that may live in the cache freed
  // next.
  CCFETCH_ResetPartial(cursor);
  CCLDXLIT_FreeCache(&cursor->partialFetch->translitCache);
  MMFLAT_FREE(cursor->partialFetch, nullptr);
  cursor->partialFetch = nullptr;
}

// Answers from the held piece when it can and otherwise queues a request, whose reply
// CL_RcvePartialFetch turns into the answer. A call that does not continue the current column
// drops what was held.
int CL_PartialFetch(LAMBIC_VerbCall* call) {
  if (CCCNTXT_CheckCursor(call) != CL_QUEUED) return CL_FAILED;
  auto* cursor = reinterpret_cast<CCCNTXT_Cursor*>(call->handleContext);
  uint16_t column = call->request->small;
  auto type = arg<int32_t>(call, ARG_TYPE);
  if (!CCU_DataType_IsValid(type)) {
    CCCNTXT_PostDiagCode(call, DIAG_TYPE, 18);
    return CL_FAILED;
  }
  uint32_t requested = arg<uint32_t>(call, ARG_SIZE);
  auto size = int32_t(requested);
  // Sizes above 0x7fffffff would turn negative in the signed copy, so the unsigned value is tested
  // first.
  if (requested > 0x7fffffffu || !CCU_DataType_CheckSize(type, &size)) {
    CCCNTXT_PostDiagCode(call, DIAG_SIZE, 18);
    return CL_FAILED;
  }
  /* A fixed type's size is its own, whatever the caller said. */
  call->request->args[ARG_SIZE] = uintptr_t(uint32_t(size));
  auto* returned = arg<int32_t*>(call, ARG_RETURNED);
  auto* remaining = arg<int32_t*>(call, ARG_REMAINING);
  if (remaining == nullptr || arg<void*>(call, ARG_BUFFER) == nullptr || returned == nullptr) {
    CCCNTXT_PostDiagCode(call, CCU_DIAG_ARGUMENT, 18);
    return CL_FAILED;
  }
  *returned = 0;
  // Created on the cursor's first PartialFetch and reused for its later columns until
  // CCFETCH_FreePartial.
  if (cursor->partialFetch == nullptr) {
    cursor->partialFetch = static_cast<CCFETCH_Partial*>(MMFLAT_CALLOC(sizeof(CCFETCH_Partial), coreStack()));
    if (cursor->partialFetch == nullptr) {
      CCU_ErrorStack_Dump(coreStack());
      CCCNTXT_PostDiagCode(call, CCU_DIAG_NO_MEMORY, 18);
      return CL_FAILED;
    }
  }
  CCFETCH_Partial* p = cursor->partialFetch;
  // Column 0 is excluded because it is also the cleared state, so it would seem to match after a
  // reset.
  if (arg<uint32_t>(call, ARG_CONTINUE) != 0 && p->column == column && column != 0 && p->piece != nullptr) {
    bool serverHasMore = p->remaining > 0 || p->remaining == CL_PARTIAL_UNKNOWN;
    // No message is needed while unread bytes or held output remain, or when the server has
    // nothing more. Otherwise control goes on to ask for the next piece, with the byte position
    // and converter kept.
    if (p->readPosition < p->end || p->pending || !serverHasMore) {
      return produceAnswer(call, cursor);
    }
  } else {
    CCFETCH_ResetPartial(cursor);
    p->column = column;
  }
  // The buffer is reused for later pieces of the same column. Its size comes from the message
  // size, so a message size within the headroom leaves no room and is refused.
  if (p->piece == nullptr) {
    int64_t room = pieceRoom(call->connection);
    if (room <= 0) {
      CCCNTXT_PostDiagCode(call, CCU_DIAG_INTERNAL, 18);
      return CL_FAILED;
    }
    p->piece = static_cast<uint8_t*>(MMFLAT_MALLOC(size_t(room), coreStack()));
    if (p->piece == nullptr) {
      CCU_ErrorStack_Dump(coreStack());
      CCCNTXT_PostDiagCode(call, CCU_DIAG_NO_MEMORY, 18);
      return CL_FAILED;
    }
    p->pieceCapacity = uint32_t(room);
  }
  if (CCQUEUE_Append(call, &cursor->header, CL_SendPartialFetch, CL_RcvePartialFetch) != 0) return CL_FAILED;
  return CL_QUEUED;
}

int CL_SendPartialFetch(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream) {
  CCCNTXT_Connection* c = call->connection;
  auto* cursor = static_cast<CCCNTXT_Cursor*>(data);
  CCFETCH_Partial* p = cursor->partialFetch;
  if (p == nullptr || p->piece == nullptr) {
    CCCNTXT_PostDiagCode(call, CCU_DIAG_INTERNAL, 18);
    return CL_FAILED;
  }
  auto type = arg<int32_t>(call, ARG_TYPE);
  // The converter is chosen at the first piece and kept to the end of the column, since its
  // streaming state carries over between pieces. Code page names given with later pieces have no
  // effect.
  if (p->translit == nullptr) {
    if (type == CL_WIRE_TEXT) {
      const char* client = arg<const char*>(call, ARG_CLIENT);
      const char* server = arg<const char*>(call, ARG_SERVER);
      // A missing or empty name falls back to the connection's code page, and a null there becomes
      // an empty string so that strcmp has something to read.
      if (!nonEmpty(client)) client = STR_Get(&c->clientCodePage);
      if (!nonEmpty(server)) server = STR_Get(&c->serverCodePage);
      if (client == nullptr) client = "";
      if (server == nullptr) server = "";
      if (std::strcmp(server, "EBCDIC") == 0) client = "ASCII";
      /* A streaming converter holds the half of a character a piece ended in, so it cannot be
      ** shared with the other cursors of the connection, which may read their columns in turn
      ** with this one: the cursor keeps converters of its own. */
      TRANSLIT_Handle* t = nullptr;
      uint32_t code = CCLDXLIT_GetTranslit(client, server, c->japaneseKind, c->japaneseOption, &p->translitCache, &t);
      if (code != 0 || t == nullptr) {
        CCLDXLIT_PostCodePages(call, code != 0 ? code : uint32_t(CCLDXLIT_DIAG_CONVERTER), client, server);
        return CL_FAILED;
      }
      p->translit = t;
    } else {
      // Other types go through the connection's pass-through, so CCFETCH_Convert has a
      // transliterator to call for every type.
      if (c->passThrough == nullptr) c->passThrough = TRANSLIT_CreateNoOp(coreStack());
      if (c->passThrough == nullptr) {
        CCU_ErrorStack_Dump(coreStack());
        CCCNTXT_PostDiagCode(call, CCU_DIAG_NO_MEMORY, 18);
        return CL_FAILED;
      }
      p->translit = c->passThrough;
    }
  }
  int32_t sizes[4] = {1, 1, 1, 1};
  TRANSLIT_GetSizes(p->translit, sizes);
  // Sizes of zero or less count as 1, which also keeps the division below from dividing by zero.
  int64_t localSmallest = sizes[TRANSLIT_A_SMALLEST] > 0 ? sizes[TRANSLIT_A_SMALLEST] : 1;
  int64_t wireLargest = sizes[TRANSLIT_B_LARGEST] > 0 ? sizes[TRANSLIT_B_LARGEST] : 1;
  // The caller's size becomes the most characters it can hold, times the widest wire character. A
  // 100-byte buffer asks for 200 bytes with one-byte local and two-byte wire characters, and for
  // 50 with the widths reversed.
  int64_t wanted = int64_t(arg<uint32_t>(call, ARG_SIZE)) / localSmallest * wireLargest;
  if (wanted > int64_t(p->pieceCapacity)) wanted = p->pieceCapacity;
  // The item text goes out in the connection's code page; the column's own converter plays no part
  // in the request.
  STRM_SetTranslit(stream, c->translit);
  STRM_PutCompactUInt16(stream, cursor->serverCursorId);
  STRM_PutCompactInt32(stream, int32_t(p->column));
  STRM_PutCompactInt16(stream, int16_t(type));
  STRM_PutCompactInt32(stream, int32_t(wanted));
  STRM_PutString(stream, arg<const char*>(call, ARG_TEXT));
  // The wire bytes already received tell the server where to go on: 0 for the first piece, 800
  // after pieces of 500 and 300.
  STRM_PutCompactInt32(stream, p->received);
  return CL_QUEUED;
}

int CL_RcvePartialFetch(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream, int status) {
  auto* cursor = static_cast<CCCNTXT_Cursor*>(data);
  CCFETCH_Partial* p = cursor->partialFetch;
  if (status != 0 || p == nullptr || p->piece == nullptr) {
    /* A piece that did not come leaves nothing half-read behind. */
    CCFETCH_ResetPartial(cursor);
    return CL_FAILED;
  }
  auto type = arg<int32_t>(call, ARG_TYPE);
  CCCNTXT_Connection* c = call->connection;
  // If this creation fails the null is passed on, and CCFETCH_ReadPiece answers with the no-memory
  // diagnostic.
  if (type == CL_WIRE_TEXT && c->passThrough == nullptr) c->passThrough = TRANSLIT_CreateNoOp(coreStack());
  uint32_t diagnostic = CCFETCH_ReadPiece(stream, type, c->passThrough, p);
  if (diagnostic != 0) {
    CCFETCH_ResetPartial(cursor);
    CCCNTXT_PostDiagCode(call, diagnostic, 18);
    return CL_FAILED;
  }
  return produceAnswer(call, cursor);
}

// The slot numbers 8 and 18 are the same numbers the two verbs pass when they post diagnostics, so
// they must change together.
void CCFETCH_Install() {
  LAMBIC_SetHandler(8, CL_Fetch);
  LAMBIC_SetHandler(18, CL_PartialFetch);
}
