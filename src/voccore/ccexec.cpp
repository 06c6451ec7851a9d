/*
** ccexec: Associate, Exec, ExecDirect, ExecRSN, ExecArray, NextResult, nImmediate and the
** parameter values (see ccexec.h).
*/
#include "voccore/ccexec.h"

#include <cstring>

#include "vobb/memmgr.h"
#include "vobb/strmlib.h"
#include "vobb/translit.h"
#include "voccore/cccntxt.h"
#include "voccore/ccfetch.h"
#include "voccore/cclife.h"
#include "voccore/ccqueue.h"
#include "voccore/ccutil.h"
#include "voccore/ccvalue.h"
#include "voccore/lambic.h"

namespace {

// Runs statements on a cursor or logon and carries parameter values to and from the server. The
// cursor handlers preset their outputs, check the handle and clear the old fetch state, then queue
// a send and a receive half. In chain mode Exec, ExecDirect and ExecRSN can instead keep their
// inputs in the cursor under a pending flag and finish at once. Direct halves work on the
// request's argument slots; deferred halves use what the cursor kept and drop the outputs. Setting
// one of the three execution flags clears the other two, so one deferred execution replaces
// another.
ERRLIB_ErrorStack* coreStack() { return CCU_State().stack; }

/* Pending flag an Associate rides under when another module defers one. */
constexpr uint32_t PENDING_ASSOCIATE = 2;

// Takes an argument slot as a pointer to T without any check. The index and type must match the
// slot order of the verb in hand: the row count is slot 1 for Exec but slot 2 for ExecDirect.
template <typename T>
T* arg(LAMBIC_VerbCall* call, int index) {
  return reinterpret_cast<T*>(call->request->args[index]);
}

// The handlers queue the address of the cursor's header as the data word, so the cast needs the
// header to be the first member of the cursor.
CCCNTXT_Cursor* cursorOf(void* data) { return static_cast<CCCNTXT_Cursor*>(data); }

void postStream(LAMBIC_VerbCall* call, STRM_Stream* stream) {
  CCCNTXT_PostDiagCode(call, CCU_MapError(4, STRM_GetError(stream)), call->request->verb);
}

// Without a connection the stream gets no transliterator, instead of keeping one set earlier.
void useConnectionTranslit(LAMBIC_VerbCall* call, STRM_Stream* stream) {
  STRM_SetTranslit(stream, call->connection != nullptr ? call->connection->translit : nullptr);
}

/* A new execution starts its fetching afresh, with empty row buffers. */
void resetFetch(CCCNTXT_Cursor* cursor) {
  CCFETCH_ResetFetch(cursor);
  CCCNTXT_ResetRowBuffers(cursor);
}

/* Stores text (null: empty) in a string object; 0, or 1 after diagnostic 105. */
int keep(LAMBIC_VerbCall* call, STR_String* target, const char* text) {
  if (STR_Set(target, text != nullptr ? text : "", coreStack()) != 0) {
    CCU_ErrorStack_Dump(coreStack());
    CCCNTXT_PostDiagCode(call, CCU_DIAG_NO_MEMORY, call->request->verb);
    return 1;
  }
  return 0;
}

void forget(STR_String* target) { STR_Free(target, nullptr); }

// A string object that holds nothing reads as empty text, so the deferred senders always have a
// string to write.
const char* textOf(const STR_String* s) {
  const char* t = STR_Get(s);
  return t != nullptr ? t : "";
}

/* The transliterator a character parameter's value goes through. */
TRANSLIT_Handle* translitOf(CCCNTXT_Connection* connection, const CCCNTXT_VarDesc* d) {
  // The parameter's own transliterator wins, then the connection's, then the shared pass-through
  // one. Null is left for a missing connection or a pass-through that could not be created, and
  // both callers report it as out of memory.
  if (d->translit != nullptr) return d->translit;
  if (connection == nullptr) return nullptr;
  if (connection->translit != nullptr) return connection->translit;
  return CL_PassThrough(connection);
}

/* The head every execution reply starts with: CI32 row count, CI16 status words.  False after a
** diagnostic when the reply is short. */
bool readExecHead(LAMBIC_VerbCall* call, STRM_Stream* stream, int32_t* rows, int16_t* s1, int16_t* s2) {
  STRM_GetCompactInt32(stream, rows);
  STRM_GetCompactInt16(stream, s1);
  STRM_GetCompactInt16(stream, s2);
  if (STRM_GetError(stream) != 0) {
    postStream(call, stream);
    return false;
  }
  return true;
}

/* Exec, ExecDirect and their deferred items share one reply body.  The outputs go to the cells
** given (null: dropped). */
int readExecReply(LAMBIC_VerbCall* call, CCCNTXT_Cursor* cursor, STRM_Stream* stream, int status, int32_t* rowsOut,
                  int16_t* s1Out, int16_t* s2Out) {
  // With status 1 no body is read, and the caller's cells keep the values the handler preset. Any
  // other status still brings the head.
  if (status == 1) return CL_FAILED;
  int32_t rows = -1;
  int16_t s1 = 2, s2 = 2;
  if (!readExecHead(call, stream, &rows, &s1, &s2)) return CL_FAILED;
  // Written before the status is tested, so an execution that failed with a status other than 1
  // still hands back its row count and status words.
  if (rowsOut != nullptr) *rowsOut = rows;
  if (s1Out != nullptr) *s1Out = s1;
  if (s2Out != nullptr) *s2Out = s2;
  if (status != 0) return CL_FAILED;
  // Output parameters are read only after status 0; if reading them fails, the whole call fails
  // although the execution itself succeeded.
  return CL_GetOutParams(stream, call, cursor) == 0 ? CL_DONE : CL_FAILED;
}

/* Clears what a deferred execution of that flag kept in the cursor. */
void clearDeferred(CCCNTXT_Cursor* cursor, uint32_t flag) {
  // Takes one flag at a time. The tests below compare for equality, so a combined mask would clear
  // the bits but leave the kept texts and request number behind.
  cursor->header.pending &= ~flag;
  if (flag == CCCNTXT_PENDING_EXEC) forget(&cursor->deferredCursorName);
  if (flag == CCCNTXT_PENDING_EXECDIRECT) {
    forget(&cursor->deferredText);
    forget(&cursor->deferredCursorName);
  }
  if (flag == CCCNTXT_PENDING_EXECRSN) cursor->deferredRequestNumber = 0;
}

int queue(LAMBIC_VerbCall* call, void* data, CL_SendFn send, CL_RcveFn rcve) {
  return CCQUEUE_Append(call, data, send, rcve) == 0 ? CL_QUEUED : CL_FAILED;
}

/* The row count, ExecArray's per-set counts and nImmediate's counts are compact 32-bit values of
** at least one byte each: a count the rest of the reply cannot hold is refused before any loop. */
bool countFits(STRM_Stream* stream, int32_t count) {
  // Each count takes at least one byte, so with 10 bytes left a count of 11 cannot be true. The
  // sign is tested first because the cast would turn a negative count into a huge one.
  return count >= 0 && uint32_t(count) <= STRM_GetRemaining(stream);
}

}  // namespace

// Created on first use and then kept in the connection for later calls. After a failed creation
// the pointer is still null, so the next call tries again.
TRANSLIT_Handle* CL_PassThrough(CCCNTXT_Connection* connection) {
  if (connection == nullptr) return nullptr;
  if (connection->passThrough == nullptr) {
    connection->passThrough = TRANSLIT_CreateNoOp(coreStack());
    if (connection->passThrough == nullptr) CCU_ErrorStack_Dump(coreStack());
  }
  return connection->passThrough;
}

/* ---- parameter values ---- */

int CL_PutParams(STRM_Stream* stream, LAMBIC_VerbCall* call, CCCNTXT_Cursor* cursor, int32_t set) {
  uint32_t verb = call->request->verb;
  for (int32_t i = 0; i < cursor->parameterCount; ++i) {
    CCCNTXT_VarDesc* d = cursor->parameters[i];
    // Kinds 2 and 6 are sent here, while CL_ReadOutParams fills kinds 5 and 6; a parameter of kind
    // 6 therefore travels both ways.
    if (d->kind != 2 && d->kind != 6) continue;
    int32_t indicator = 0;
    // A parameter without an indicator array counts as 0, meaning a value follows. Otherwise the
    // set number picks the element.
    if (d->indicators.pointer != nullptr) indicator = static_cast<int32_t*>(d->indicators.pointer)[set];
    STRM_PutCompactInt32(stream, indicator);
    // A negative indicator stands alone on the wire: no value follows, and the data and length
    // arrays are not looked at.
    if (indicator < 0) continue;
    if (d->data.pointer == nullptr || d->lengths.pointer == nullptr) {
      CCCNTXT_PostDiagCode(call, CCU_DIAG_ARGUMENT, verb);
      return 2;
    }
    int32_t length = static_cast<int32_t*>(d->lengths.pointer)[set];
    // Sets lie valueSize bytes apart: with a size of 20, set 3 starts at byte 60. The product is
    // formed in 64 bits so that a large array does not wrap.
    const uint8_t* value = static_cast<const uint8_t*>(d->data.pointer) + uint64_t(set) * d->valueSize;
    if (d->dataType == CL_WIRE_TEXT || d->dataType == CL_WIRE_BINARY) {
      /* The length is the caller's: it must stay inside this set's element of the buffer. */
      if (length < 0 || uint32_t(length) > d->valueSize) {
        CCCNTXT_PostDiagCode(call, CCU_DIAG_ARGUMENT, verb);
        return 2;
      }
    } else {
      // Values of the other types go out at the full element size, whatever the caller's length
      // says.
      length = int32_t(d->valueSize);
    }
    TRANSLIT_Handle* saved = stream->translit;
    TRANSLIT_Handle* translit = d->dataType == CL_WIRE_TEXT ? translitOf(call->connection, d) : nullptr;
    // Null is normal for a type that is not text. For text it means no transliterator could be
    // had, and the value must not go out unconverted.
    if (d->dataType == CL_WIRE_TEXT && translit == nullptr) {
      CCCNTXT_PostDiagCode(call, CCU_DIAG_NO_MEMORY, verb);
      return 2;
    }
    CL_PutValue(stream, d->dataType, value, length, translit);
    // Put back so that one parameter's transliterator does not carry over to whatever is written
    // next.
    STRM_SetTranslit(stream, saved);
  }
  return 0;
}

// Returns the diagnostic number without posting it; CL_GetOutParams posts it for the handlers.
// Values read before a failure stay in the caller's buffers.
uint32_t CL_ReadOutParams(STRM_Stream* stream, CCCNTXT_Connection* connection, CCCNTXT_Cursor* cursor) {
  auto streamDiag = [stream] { return CCU_MapError(4, STRM_GetError(stream)); };
  int32_t presence = 0;
  STRM_GetInt32Checked(stream, &presence);
  if (STRM_GetError(stream) != 0) return streamDiag();
  // Values follow only after a presence word of 1; anything else ends the reading without an
  // error.
  if (presence != 1) return 0;
  for (int32_t i = 0; i < cursor->parameterCount; ++i) {
    CCCNTXT_VarDesc* d = cursor->parameters[i];
    if (d->kind != 5 && d->kind != 6) continue;
    // All three arrays are needed here, whereas CL_PutParams makes do without indicators: there is
    // no other place to report a missing value.
    if (d->indicators.pointer == nullptr || d->data.pointer == nullptr || d->lengths.pointer == nullptr)
      return CCU_DIAG_ARGUMENT;
    int32_t indicator = 0;
    STRM_GetCompactInt32(stream, &indicator);
    if (STRM_GetError(stream) != 0) return streamDiag();
    // Output goes to element 0, the first set. The indicator is stored before the value, and a
    // negative one leaves the data and length elements as they were.
    static_cast<int32_t*>(d->indicators.pointer)[0] = indicator;
    if (indicator < 0) continue;
    TRANSLIT_Handle* translit = d->dataType == CL_WIRE_TEXT ? translitOf(connection, d) : nullptr;
    if (d->dataType == CL_WIRE_TEXT && translit == nullptr) return CCU_DIAG_NO_MEMORY;
    /* Bounded by the element's size: a longer text or binary is cut, a fixed type that does not
    ** fit is refused. */
    TRANSLIT_Handle* saved = stream->translit;
    int32_t size = 0;
    CL_GetValue(stream, d->dataType, d->data.pointer, int32_t(d->valueSize), &size, translit);
    STRM_SetTranslit(stream, saved);
    if (STRM_GetError(stream) != 0) return streamDiag();
    // Stored only after the error test, so a value that failed to read does not change the
    // caller's length.
    static_cast<int32_t*>(d->lengths.pointer)[0] = size;
  }
  return 0;
}

int CL_GetOutParams(STRM_Stream* stream, LAMBIC_VerbCall* call, CCCNTXT_Cursor* cursor) {
  /* A reply that ends before the presence word carries no values. */
  if (STRM_GetError(stream) == 0 && STRM_GetRemaining(stream) == 0) return 0;
  uint32_t diagnostic = CL_ReadOutParams(stream, call->connection, cursor);
  if (diagnostic == 0) return 0;
  CCCNTXT_PostDiagCode(call, diagnostic, call->request->verb);
  return 2;
}

/* ---- Associate ---- */

int CL_Associate(LAMBIC_VerbCall* call) {
  if (CCCNTXT_CheckCursor(call) != CL_QUEUED) return CL_FAILED;
  auto* cursor = reinterpret_cast<CCCNTXT_Cursor*>(call->handleContext);
  const char* text = arg<const char>(call, 0);
  if (text == nullptr) {
    // A null text also drops the text kept for a deferred execution; the fetch state and
    // descriptions stay as they are.
    forget(&cursor->deferredText);
    CCCNTXT_PostDiagCode(call, CCU_DIAG_ARGUMENT, 1);
    return CL_FAILED;
  }
  resetFetch(cursor);
  // Both description sets belong to the statement being replaced, so the next GetDescribe has to
  // fetch them anew.
  CCCNTXT_FreeDescriptions(&cursor->columnDescriptions);
  CCCNTXT_FreeDescriptions(&cursor->parameterDescriptions);
  forget(&cursor->deferredText);
  // The text is not copied: CL_SendAssociate takes it from the request slot, so the caller's
  // string must live until the item is written.
  return queue(call, &cursor->header, CL_SendAssociate, CL_RcveAssociate);
}

int CL_SendAssociate(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream) {
  useConnectionTranslit(call, stream);
  CCCNTXT_Cursor* cursor = cursorOf(data);
  STRM_PutCompactUInt16(stream, cursor->serverCursorId);
  /* Written by the Associate itself, or riding for another verb with the text the cursor kept. */
  const char* text = call->request->verb == 1 && (cursor->header.pending & PENDING_ASSOCIATE) == 0
                         ? arg<const char>(call, 0)
                         : textOf(&cursor->deferredText);
  STRM_PutString(stream, text);
  return CL_QUEUED;
}

int CL_RcveAssociate(LAMBIC_VerbCall*, void* data, STRM_Stream*, int status) {
  CCCNTXT_Cursor* cursor = cursorOf(data);
  // The kept text and the pending flag go whatever the status, so a refused Associate is not sent
  // again.
  forget(&cursor->deferredText);
  cursor->header.pending &= ~PENDING_ASSOCIATE;
  return status == 0 ? CL_DONE : CL_FAILED;
}

/* ---- Exec, ExecDirect, ExecRSN ---- */

int CL_Exec(LAMBIC_VerbCall* call) {
  const char* name = arg<const char>(call, 0);
  *arg<int32_t>(call, 1) = -1;
  *arg<int16_t>(call, 2) = 2;
  *arg<int16_t>(call, 3) = 2;
  bool defer = call->request->args[4] != 0;
  // The output cells are preset above this check, so a call with a bad cursor leaves -1 rows and
  // status words of 2. They are written without a test, so the caller has to pass real cells.
  if (CCCNTXT_CheckCursor(call) != CL_QUEUED) return CL_FAILED;
  auto* cursor = reinterpret_cast<CCCNTXT_Cursor*>(call->handleContext);
  resetFetch(cursor);
  // Repeated executions normally keep the column descriptions. Once CL_NextResult has set
  // newResult, each Exec drops them.
  if (cursor->newResult) CCCNTXT_FreeDescriptions(&cursor->columnDescriptions);
  /* Deferral needs a chain to ride in: outside chain mode the execution goes now. */
  if (defer && call->connection->chainMode) {
    // The name is copied because the request and its pointers are finished when the item is
    // written. The flag is set only after the copy succeeded.
    if (keep(call, &cursor->deferredCursorName, name) != 0) return CL_FAILED;
    forget(&cursor->deferredText);
    cursor->header.pending |= CCCNTXT_PENDING_EXEC;
    cursor->header.pending &= ~uint32_t(CCCNTXT_PENDING_EXECDIRECT | CCCNTXT_PENDING_EXECRSN);
    // Done without traffic: the caller's cells keep their preset -1 and 2, since the deferred
    // reply has no access to them.
    return CL_DONE;
  }
  return queue(call, &cursor->header, CL_SendExec, CL_RcveExec);
}

int CL_SendExec(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream) {
  useConnectionTranslit(call, stream);
  CCCNTXT_Cursor* cursor = cursorOf(data);
  STRM_PutCompactUInt16(stream, cursor->serverCursorId);
  STRM_PutString(stream, arg<const char>(call, 0));
  // The parameters follow the name in the same body, and set 0 is the only one an Exec sends. A
  // refused parameter fails the send after its diagnostic was posted.
  return CL_PutParams(stream, call, cursor, 0) == 0 ? CL_QUEUED : CL_FAILED;
}

int CL_RcveExec(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream, int status) {
  CCCNTXT_Cursor* cursor = cursorOf(data);
  // Done for a direct Exec too, and before the reply is read, so no older deferred execution stays
  // pending after it, even when the reply fails.
  clearDeferred(cursor, CCCNTXT_PENDING_EXEC);
  return readExecReply(call, cursor, stream, status, arg<int32_t>(call, 1), arg<int16_t>(call, 2),
                       arg<int16_t>(call, 3));
}

int CL_SendDeferredExec(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream) {
  useConnectionTranslit(call, stream);
  CCCNTXT_Cursor* cursor = cursorOf(data);
  STRM_PutCompactUInt16(stream, cursor->serverCursorId);
  STRM_PutString(stream, textOf(&cursor->deferredCursorName));
  // Only the name was copied when the execution was deferred. The parameter values are read from
  // the caller's buffers now, so a buffer changed in between sends its new content.
  return CL_PutParams(stream, call, cursor, 0) == 0 ? CL_QUEUED : CL_FAILED;
}

int CL_RcveDeferredExec(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream, int status) {
  CCCNTXT_Cursor* cursor = cursorOf(data);
  clearDeferred(cursor, CCCNTXT_PENDING_EXEC);
  // The request at hand may be another verb's, whose slots mean something else, so the row count
  // and status words are read and dropped.
  return readExecReply(call, cursor, stream, status, nullptr, nullptr, nullptr);
}

int CL_ExecDirect(LAMBIC_VerbCall* call) {
  const char* text = arg<const char>(call, 0);
  const char* name = arg<const char>(call, 1);
  *arg<int32_t>(call, 2) = -1;
  *arg<int16_t>(call, 3) = 2;
  *arg<int16_t>(call, 4) = 2;
  bool defer = call->request->args[5] != 0;
  if (CCCNTXT_CheckCursor(call) != CL_QUEUED) return CL_FAILED;
  auto* cursor = reinterpret_cast<CCCNTXT_Cursor*>(call->handleContext);
  resetFetch(cursor);
  // The statement text itself is new here, so both description sets go unconditionally, unlike in
  // CL_Exec.
  CCCNTXT_FreeDescriptions(&cursor->columnDescriptions);
  CCCNTXT_FreeDescriptions(&cursor->parameterDescriptions);
  if (defer && call->connection->chainMode) {
    if (keep(call, &cursor->deferredText, text) != 0) return CL_FAILED;
    if (keep(call, &cursor->deferredCursorName, name) != 0) {
      // Text and name are kept as a pair: if the name cannot be stored, the text goes too and no
      // flag is set.
      forget(&cursor->deferredText);
      return CL_FAILED;
    }
    cursor->header.pending |= CCCNTXT_PENDING_EXECDIRECT;
    cursor->header.pending &= ~uint32_t(CCCNTXT_PENDING_EXEC | CCCNTXT_PENDING_EXECRSN);
    return CL_DONE;
  }
  return queue(call, &cursor->header, CL_SendExecDirect, CL_RcveExecDirect);
}

int CL_SendExecDirect(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream) {
  useConnectionTranslit(call, stream);
  CCCNTXT_Cursor* cursor = cursorOf(data);
  STRM_PutCompactUInt16(stream, cursor->serverCursorId);
  // The statement text comes before the cursor name, and CL_SendDeferredExecDirect has to keep the
  // same order because both produce the same body.
  STRM_PutString(stream, arg<const char>(call, 0));
  STRM_PutString(stream, arg<const char>(call, 1));
  return CL_PutParams(stream, call, cursor, 0) == 0 ? CL_QUEUED : CL_FAILED;
}

int CL_RcveExecDirect(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream, int status) {
  CCCNTXT_Cursor* cursor = cursorOf(data);
  clearDeferred(cursor, CCCNTXT_PENDING_EXECDIRECT);
  return readExecReply(call, cursor, stream, status, arg<int32_t>(call, 2), arg<int16_t>(call, 3),
                       arg<int16_t>(call, 4));
}

int CL_SendDeferredExecDirect(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream) {
  useConnectionTranslit(call, stream);
  CCCNTXT_Cursor* cursor = cursorOf(data);
  STRM_PutCompactUInt16(stream, cursor->serverCursorId);
  STRM_PutString(stream, textOf(&cursor->deferredText));
  STRM_PutString(stream, textOf(&cursor->deferredCursorName));
  return CL_PutParams(stream, call, cursor, 0) == 0 ? CL_QUEUED : CL_FAILED;
}

int CL_RcveDeferredExecDirect(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream, int status) {
  CCCNTXT_Cursor* cursor = cursorOf(data);
  clearDeferred(cursor, CCCNTXT_PENDING_EXECDIRECT);
  return readExecReply(call, cursor, stream, status, nullptr, nullptr, nullptr);
}

int CL_ExecRSN(LAMBIC_VerbCall* call) {
  bool defer = call->request->args[0] != 0;
  if (CCCNTXT_CheckCursor(call) != CL_QUEUED) return CL_FAILED;
  auto* cursor = reinterpret_cast<CCCNTXT_Cursor*>(call->handleContext);
  resetFetch(cursor);
  CCCNTXT_FreeDescriptions(&cursor->columnDescriptions);
  CCCNTXT_FreeDescriptions(&cursor->parameterDescriptions);
  if (defer && call->connection->chainMode) {
    // A deferred ExecRSN needs nothing but this number, so the texts of a deferred Exec or
    // ExecDirect it replaces are released here.
    cursor->deferredRequestNumber = call->request->small;
    forget(&cursor->deferredText);
    forget(&cursor->deferredCursorName);
    cursor->header.pending |= CCCNTXT_PENDING_EXECRSN;
    cursor->header.pending &= ~uint32_t(CCCNTXT_PENDING_EXEC | CCCNTXT_PENDING_EXECDIRECT);
    return CL_DONE;
  }
  return queue(call, &cursor->header, CL_SendExecRSN, CL_RcveExecRSN);
}

namespace {
int sendRSN(LAMBIC_VerbCall* call, CCCNTXT_Cursor* cursor, STRM_Stream* stream, uint16_t number) {
  useConnectionTranslit(call, stream);
  // The number stands before the cursor, unlike in the other sends. The cast keeps the 16 bits as
  // they are: 40000 is handed over as -25536.
  STRM_PutCompactInt16(stream, int16_t(number));
  STRM_PutCompactUInt16(stream, cursor->serverCursorId);
  return CL_PutParams(stream, call, cursor, 0) == 0 ? CL_QUEUED : CL_FAILED;
}
int rcveRSN(LAMBIC_VerbCall* call, CCCNTXT_Cursor* cursor, STRM_Stream* stream, int status) {
  clearDeferred(cursor, CCCNTXT_PENDING_EXECRSN);
  // This reply has no row count or status words: after status 0 the output parameters follow
  // directly.
  if (status != 0) return CL_FAILED;
  return CL_GetOutParams(stream, call, cursor) == 0 ? CL_DONE : CL_FAILED;
}
}  // namespace

int CL_SendExecRSN(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream) {
  return sendRSN(call, cursorOf(data), stream, call->request->small);
}
int CL_RcveExecRSN(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream, int status) {
  return rcveRSN(call, cursorOf(data), stream, status);
}
int CL_SendDeferredExecRSN(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream) {
  // Takes the number from the cursor, because the small word of the request may belong to the verb
  // that carries this item.
  return sendRSN(call, cursorOf(data), stream, cursorOf(data)->deferredRequestNumber);
}
int CL_RcveDeferredExecRSN(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream, int status) {
  return rcveRSN(call, cursorOf(data), stream, status);
}

/* ---- ExecArray ---- */

int CL_ExecArray(LAMBIC_VerbCall* call) {
  auto sets = int32_t(intptr_t(call->request->args[0]));
  *arg<int32_t>(call, 1) = -1;
  *arg<int32_t>(call, 3) = 0;
  if (CCCNTXT_CheckCursor(call) != CL_QUEUED) return CL_FAILED;
  auto* cursor = reinterpret_cast<CCCNTXT_Cursor*>(call->handleContext);
  // Tested before the deferred executions are cleared, so a refused call leaves them pending. Zero
  // sets is allowed and sends a count of 0 with no values.
  if (sets < 0) {
    CCCNTXT_PostDiagCode(call, CCU_DIAG_ARGUMENT, 47);
    return CL_FAILED;
  }
  // An array execution replaces whatever was deferred on this cursor. The calls are separate
  // because clearDeferred handles a single flag.
  clearDeferred(cursor, CCCNTXT_PENDING_EXEC);
  clearDeferred(cursor, CCCNTXT_PENDING_EXECDIRECT);
  clearDeferred(cursor, CCCNTXT_PENDING_EXECRSN);
  resetFetch(cursor);
  return queue(call, &cursor->header, CL_SendExecArray, CL_RcveExecArray);
}

int CL_SendExecArray(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream) {
  useConnectionTranslit(call, stream);
  CCCNTXT_Cursor* cursor = cursorOf(data);
  auto sets = int32_t(intptr_t(call->request->args[0]));
  STRM_PutCompactUInt16(stream, cursor->serverCursorId);
  // The parameter values of each set follow in turn, and the set number tells CL_PutParams which
  // array elements to take.
  STRM_PutCompactInt32(stream, sets);
  /* A full message stops the loop: the queue reports the stream's error. */
  for (int32_t s = 0; s < sets && STRM_GetError(stream) == 0; ++s)
    if (CL_PutParams(stream, call, cursor, s) != 0) return CL_FAILED;
  return CL_QUEUED;
}

int CL_RcveExecArray(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream, int status) {
  (void)data;
  if (status == 1) return CL_FAILED;
  auto sets = int32_t(intptr_t(call->request->args[0]));
  int32_t* perSet = arg<int32_t>(call, 2);
  int32_t rows = -1, k = 0;
  STRM_GetCompactInt32(stream, &rows);
  STRM_GetCompactInt32(stream, &k);
  // An impossible count is turned into a stream error, so the test below reports it the same way
  // as a short reply.
  if (STRM_GetError(stream) == 0 && !countFits(stream, k)) STRM_SetError(stream, STRM_ERR_LENGTH);
  if (STRM_GetError(stream) != 0) {
    postStream(call, stream);
    return CL_FAILED;
  }
  /* Only as many as the caller has sets; the rest is read and dropped. */
  int32_t kept = k < sets ? k : sets;
  // Runs over the server's count, not the caller's, so that the whole body is consumed: with 5
  // sets and 7 counts, the first 5 are stored and 2 are read and dropped.
  for (int32_t i = 0; i < k; ++i) {
    int32_t count = 0;
    STRM_GetCompactInt32(stream, &count);
    if (STRM_GetError(stream) != 0) {
      postStream(call, stream);
      return CL_FAILED;
    }
    // Stored as they arrive. If the reply breaks off, the counts so far stay in the array while
    // the number of valid ones still reads 0.
    if (i < kept && perSet != nullptr) perSet[i] = count;
  }
  *arg<int32_t>(call, 1) = rows;
  *arg<int32_t>(call, 3) = kept;
  // The outputs above are filled for a failed status other than 1 too, so the caller can see the
  // counts that were returned.
  return status == 0 ? CL_DONE : CL_FAILED;
}

/* ---- NextResult ---- */

int CL_NextResult(LAMBIC_VerbCall* call) {
  *arg<int32_t>(call, 0) = -1;
  *arg<int16_t>(call, 1) = CL_RESULT_NONE_RETURNED;
  if (CCCNTXT_CheckCursor(call) != CL_QUEUED) return CL_FAILED;
  auto* cursor = reinterpret_cast<CCCNTXT_Cursor*>(call->handleContext);
  resetFetch(cursor);
  // Only the columns change with the next result; the parameter descriptions belong to the
  // statement and are kept.
  CCCNTXT_FreeDescriptions(&cursor->columnDescriptions);
  /* From now on every Exec of this cursor asks for its columns again. */
  cursor->newResult = 1;
  return queue(call, &cursor->header, CL_SendObjectId, CL_RcveNextResult);
}

int CL_RcveNextResult(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream, int status) {
  if (status == 1) return CL_FAILED;
  int32_t rows = -1;
  int16_t kind = CL_RESULT_NONE_RETURNED;
  STRM_GetCompactInt32(stream, &rows);
  STRM_GetCompactInt16(stream, &kind);
  if (STRM_GetError(stream) != 0) {
    postStream(call, stream);
    return CL_FAILED;
  }
  *arg<int32_t>(call, 0) = rows;
  *arg<int16_t>(call, 1) = kind;
  // As with Exec, the row count and kind are handed over before a failing status ends the call,
  // and output parameters are read only after status 0.
  if (status != 0) return CL_FAILED;
  return CL_GetOutParams(stream, call, cursorOf(data)) == 0 ? CL_DONE : CL_FAILED;
}

/* ---- nImmediate ---- */

int CL_Immediate(LAMBIC_VerbCall* call) {
  auto count = int32_t(intptr_t(call->request->args[0]));
  auto* statements = reinterpret_cast<const char* const*>(call->request->args[1]);
  int32_t* counts = arg<int32_t>(call, 2);
  // Presets the array before the checks, so the counts read -1 after any early failure. A null
  // array or a negative count skips the loop.
  for (int32_t i = 0; counts != nullptr && i < count; ++i) counts[i] = -1;
  *arg<int32_t>(call, 3) = 0;
  *arg<int16_t>(call, 4) = 2;
  if (CCCNTXT_CheckLogon(call) != CL_QUEUED) return CL_FAILED;
  if (count < 0) {
    CCCNTXT_PostDiagCode(call, CCEXEC_DIAG_NEGATIVE_COUNT, 30);
    return CL_FAILED;
  }
  if (count > 0 && statements == nullptr) {
    CCCNTXT_PostDiagCode(call, CCU_DIAG_ARGUMENT, 30);
    return CL_FAILED;
  }
  // All statements are checked before anything is queued, so a null one means that none is sent.
  // Its position is reported from 1: a null in statements[2] gives 3.
  for (int32_t i = 0; i < count; ++i) {
    if (statements[i] == nullptr) {
      *arg<int32_t>(call, 3) = i + 1;
      CCCNTXT_PostDiagCode(call, CCU_DIAG_ARGUMENT, 30);
      return CL_FAILED;
    }
  }
  // The statement array is not copied; CL_SendImmediate reads it again from the request, so it
  // must stay in place until then.
  return queue(call, call->handleContext, CL_SendImmediate, CL_RcveImmediate);
}

int CL_SendImmediate(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream) {
  useConnectionTranslit(call, stream);
  auto* logon = static_cast<CCCNTXT_Logon*>(data);
  auto count = int32_t(intptr_t(call->request->args[0]));
  auto* statements = reinterpret_cast<const char* const*>(call->request->args[1]);
  STRM_PutCompactUInt16(stream, logon->serverLogonId);
  STRM_PutCompactInt32(stream, count);
  for (int32_t i = 0; i < count && STRM_GetError(stream) == 0; ++i) STRM_PutString(stream, statements[i]);
  return CL_QUEUED;
}

int CL_RcveImmediate(LAMBIC_VerbCall* call, void*, STRM_Stream* stream, int status) {
  if (status == 1) return CL_FAILED;
  auto count = int32_t(intptr_t(call->request->args[0]));
  int32_t* counts = arg<int32_t>(call, 2);
  int32_t failing = 0;
  // The body starts with the failing statement's position, followed by one row count per statement
  // and a status word. With 3 statements at least 4 bytes must remain after the position.
  STRM_GetCompactInt32(stream, &failing);
  /* One count per statement sent, and the status word behind them. */
  if (STRM_GetError(stream) == 0 && (count < 0 || uint64_t(count) + 1 > STRM_GetRemaining(stream)))
    STRM_SetError(stream, STRM_ERR_LENGTH);
  for (int32_t i = 0; i < count && STRM_GetError(stream) == 0; ++i) {
    int32_t value = -1;
    STRM_GetCompactInt32(stream, &value);
    // Stored only when the read succeeded, so counts that never arrived keep the -1 that
    // CL_Immediate put there.
    if (STRM_GetError(stream) == 0 && counts != nullptr) counts[i] = value;
  }
  int16_t word = 2;
  STRM_GetCompactInt16(stream, &word);
  // One test covers the position, the counts and the status word. After an error, slots 3 and 4
  // keep their preset values, though counts already read stay stored.
  if (STRM_GetError(stream) != 0) {
    postStream(call, stream);
    return CL_FAILED;
  }
  /* Only a statement the request holds can be the failing one. */
  *arg<int32_t>(call, 3) = failing >= 0 && failing <= count ? failing : 0;
  *arg<int16_t>(call, 4) = word;
  // A failed status other than 1 still delivers the outputs above, which is how the caller learns
  // which statement failed. With 3 statements, a position of 4 would be reported as 0.
  return status == 0 ? CL_DONE : CL_FAILED;
}

/* ---- installation ---- */

void CCEXEC_Install() {
  LAMBIC_SetHandler(1, CL_Associate);
  LAMBIC_SetHandler(14, CL_Exec);
  LAMBIC_SetHandler(34, CL_ExecDirect);
  LAMBIC_SetHandler(35, CL_ExecRSN);
  LAMBIC_SetHandler(47, CL_ExecArray);
  LAMBIC_SetHandler(15, CL_NextResult);
  LAMBIC_SetHandler(30, CL_Immediate);
  // CL_SendAssociate finds out by itself whether the text is in the request or in the cursor, so
  // Associate uses one pair for both ways.
  CCCHAIN_SetItemFunctions(1, CL_SendAssociate, CL_RcveAssociate);
  // The execution verbs register their deferred pairs here, since a chain item may ride on another
  // verb's request; the direct pairs are passed to the queue by the handlers.
  CCCHAIN_SetItemFunctions(14, CL_SendDeferredExec, CL_RcveDeferredExec);
  CCCHAIN_SetItemFunctions(34, CL_SendDeferredExecDirect, CL_RcveDeferredExecDirect);
  CCCHAIN_SetItemFunctions(35, CL_SendDeferredExecRSN, CL_RcveDeferredExecRSN);
}
