/*
** ccvardef: ExtendedDefine, GetVarDef, PutVarDef and FreeVariabels (see ccvardef.h).
*/
#include "voccore/ccvardef.h"

#include "vobb/strmlib.h"
#include "voccore/cccntxt.h"
#include "voccore/ccqueue.h"
#include "voccore/ccutil.h"
#include "voccore/lambic.h"

namespace {

// Turns a result code of the cursor functions into a diagnostic number and posts it under the verb
// of the current request, so the handlers here can share it.
void postMapped(LAMBIC_VerbCall* call, int32_t code) {
  CCCNTXT_PostDiagCode(call, CCU_MapError(2, code), call->request->verb);
}

// The write position as a distance from the start of the payload, the form CL_PutExtendedDefine
// keeps for filling in its count later. With a payload that begins 16 bytes into the data and a
// position at byte 40, the result is 24.
uint32_t writeOffset(STRM_Stream* stream) {
  const BUFMGR_Buf* b = stream->buffer;
  return uint32_t(stream->position - (b->data + b->payloadOffset));
}

// The order of these puts is the wire layout of one definition, so it can't be rearranged on this
// side alone. The caller's buffer pointers are not part of it, and a missing name travels as an
// empty string.
void putDefinition(STRM_Stream* stream, const CCCNTXT_VarDesc* d) {
  STRM_PutCompactInt16(stream, int16_t(d->callerNumber));
  STRM_PutCompactInt16(stream, int16_t(d->dataType));
  STRM_PutCompactInt16(stream, int16_t(d->attribute));
  STRM_PutCompactInt16(stream, int16_t(d->kind));
  STRM_PutCompactInt32(stream, int32_t(d->length));
  STRM_PutString(stream, STR_Get(&d->name) != nullptr ? STR_Get(&d->name) : "");
  STRM_PutCompactInt32(stream, int32_t(d->value1));
  STRM_PutCompactInt32(stream, int32_t(d->value2));
}

/* The descriptor a GetVarDef or PutVarDef names: by number, or by name when the number is 0. */
int findVar(CCCNTXT_Cursor* cursor, uint16_t number, uint16_t kind, const char* name, CCCNTXT_VarDesc** d) {
  // The number wins whenever it isn't 0; the name is then ignored. The kind is passed on in both
  // cases.
  if (number == 0) return CCCNTXT_FindVarByName(cursor, name, kind, d);
  return CCCNTXT_GetVar(cursor, number, kind, d);
}

}  // namespace

/* ---- ExtendedDefine ---- */

int CL_ExtendedDefine(LAMBIC_VerbCall* call) {
  if (CCCNTXT_CheckCursor(call) != CL_QUEUED) return CL_FAILED;
  auto* cursor = reinterpret_cast<CCCNTXT_Cursor*>(call->handleContext);
  auto count = int32_t(intptr_t(call->request->args[0]));
  auto* definitions = reinterpret_cast<CL_VarDef*>(call->request->args[1]);
  // The arguments are checked before any descriptor is touched, so these refusals leave the cursor
  // unchanged. A count of 0 still needs a non-null array; it then defines nothing and returns
  // CL_DONE.
  if (count < 0) {
    CCCNTXT_PostDiagCode(call, CCVARDEF_DIAG_NEGATIVE_COUNT, 7);
    return CL_FAILED;
  }
  if (definitions == nullptr) {
    CCCNTXT_PostDiagCode(call, CCU_DIAG_ARGUMENT, 7);
    return CL_FAILED;
  }
  if (!call->connection->chainMode) {
    CCCNTXT_PostDiagCode(call, CCVARDEF_DIAG_NOT_CHAINED, 7);
    return CL_FAILED;
  }
  bool column = false, parameter = false;
  int result = CL_DONE;
  for (int32_t i = 0; i < count; ++i) {
    CL_VarDef& definition = definitions[i];
    // A rebind only swaps local buffer pointers, which putDefinition never sends, so it sets no
    // pending flag. It searches the parameters by the caller's number and stops at the first
    // match; an entry that matches none changes nothing and posts no diagnostic.
    if (definition.kind == CL_VARDEF_REBIND) {
      for (int32_t p = 0; p < cursor->parameterCount; ++p) {
        CCCNTXT_VarDesc* d = cursor->parameters[p];
        if (d->callerNumber != definition.callerNumber) continue;
        CCCNTXT_Var_SetBuffers(d, definition.data, definition.lengths, definition.indicators);
        break;
      }
      continue;
    }
    CCCNTXT_VarDesc* d = nullptr;
    int rc = CCCNTXT_DefineVar(cursor, &definition, &d);
    if (rc != CTXT_OK) {
      postMapped(call, rc);
      result = CL_FAILED;
      break;
    }
    // The descriptor's number is written back into the caller's array, which is therefore both
    // input and output.
    definition.number = d->number;
    if (d->kind == 1) column = true;
    else parameter = true;
  }
  /* What was defined before a failure stays defined, and so must travel. */
  if (column) cursor->header.pending |= CCCNTXT_PENDING_DEFINE_COLUMNS;
  // The flags are merged in, so definitions still waiting from an earlier call stay scheduled.
  // They are set after the loop, including when it ended early.
  if (parameter) cursor->header.pending |= CCCNTXT_PENDING_DEFINE_PARAMS;
  return result;
}

// Writes the cursor id, a count and then every definition still marked unsent. The count isn't
// known until both lists have been walked, so a 0 holds its place and is overwritten at the end:
// two unsent parameters and one unsent column make it 3. The unsent marks stay set here, because
// only CL_RcveExtendedDefine knows whether the server accepted them.
int CL_PutExtendedDefine(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream) {
  STRM_SetTranslit(stream, call->connection != nullptr ? call->connection->translit : nullptr);
  auto* cursor = static_cast<CCCNTXT_Cursor*>(data);
  STRM_PutCompactUInt16(stream, cursor->serverCursorId);
  if (STRM_GetError(stream) != 0) return CL_QUEUED;
  // Must be taken before the placeholder is written, as it has to point at the placeholder itself.
  uint32_t countAt = writeOffset(stream);
  STRM_PutInt32(stream, 0);
  int32_t written = 0;
  for (int32_t i = 0; i < cursor->parameterCount; ++i)
    if (cursor->parameters[i]->unsent) {
      putDefinition(stream, cursor->parameters[i]);
      ++written;
    }
  for (int32_t i = 0; i < cursor->columnCount; ++i)
    if (cursor->columns[i]->unsent) {
      putDefinition(stream, cursor->columns[i]);
      ++written;
    }
  // Skipped once the stream has an error. The function still returns CL_QUEUED, and the failure
  // stays in the stream.
  if (STRM_GetError(stream) == 0) STRM_PutInt32At(stream, int32_t(countAt), written);
  return CL_QUEUED;
}

// On a non-zero status the unsent marks and the pending flags are kept, so the definitions remain
// due. On success only the lists whose flag was pending are marked as sent, and then both flags
// are cleared.
int CL_RcveExtendedDefine(LAMBIC_VerbCall*, void* data, STRM_Stream*, int status) {
  if (status != 0) return CL_FAILED;
  auto* cursor = static_cast<CCCNTXT_Cursor*>(data);
  uint32_t pending = cursor->header.pending;
  if (pending & CCCNTXT_PENDING_DEFINE_PARAMS)
    for (int32_t i = 0; i < cursor->parameterCount; ++i) cursor->parameters[i]->unsent = 0;
  if (pending & CCCNTXT_PENDING_DEFINE_COLUMNS)
    for (int32_t i = 0; i < cursor->columnCount; ++i) cursor->columns[i]->unsent = 0;
  cursor->header.pending &= ~uint32_t(CCCNTXT_PENDING_DEFINE_PARAMS | CCCNTXT_PENDING_DEFINE_COLUMNS);
  return CL_DONE;
}

/* ---- GetVarDef, PutVarDef ---- */

int CL_GetVarDef(LAMBIC_VerbCall* call) {
  if (CCCNTXT_CheckCursor(call) != CL_QUEUED) return CL_FAILED;
  auto* cursor = reinterpret_cast<CCCNTXT_Cursor*>(call->handleContext);
  auto* record = reinterpret_cast<CL_VarDefOut*>(call->request->args[0]);
  if (record == nullptr) {
    CCCNTXT_PostDiagCode(call, CCU_DIAG_ARGUMENT, 501);
    return CL_FAILED;
  }
  CCCNTXT_VarDesc* d = nullptr;
  // The record's kind and name are search input here and are overwritten below, so the lookup has
  // to come before the first assignment. If it fails, the record keeps what the caller put in it.
  int rc = findVar(cursor, call->request->small, record->kind, record->name, &d);
  if (rc != CTXT_OK) {
    postMapped(call, rc);
    return CL_FAILED;
  }
  record->kind = d->kind;
  record->dataType = d->dataType;
  record->length = d->length;
  record->name = STR_Get(&d->name);
  record->data = d->data.pointer;
  record->lengths = static_cast<int32_t*>(d->lengths.pointer);
  record->indicators = static_cast<int32_t*>(d->indicators.pointer);
  record->reserved1 = 0;
  record->reserved2 = 0;
  return CL_DONE;
}

int CL_PutVarDef(LAMBIC_VerbCall* call) {
  if (CCCNTXT_CheckCursor(call) != CL_QUEUED) return CL_FAILED;
  auto* cursor = reinterpret_cast<CCCNTXT_Cursor*>(call->handleContext);
  LAMBIC_Request* r = call->request;
  CCCNTXT_VarDesc* d = nullptr;
  // The slots hold kind, name, data, lengths and indicators in that order. Only the local
  // descriptor changes, so nothing is queued and the handler finishes with CL_DONE.
  int rc = findVar(cursor, r->small, uint16_t(r->args[0]), reinterpret_cast<const char*>(r->args[1]), &d);
  if (rc != CTXT_OK) {
    postMapped(call, rc);
    return CL_FAILED;
  }
  CCCNTXT_Var_SetBuffers(d, reinterpret_cast<void*>(r->args[2]), reinterpret_cast<int32_t*>(r->args[3]),
                         reinterpret_cast<int32_t*>(r->args[4]));
  return CL_DONE;
}

/* ---- FreeVariabels ---- */

int CL_FreeVariables(LAMBIC_VerbCall* call) {
  if (CCCNTXT_CheckCursor(call) != CL_QUEUED) return CL_FAILED;
  auto* cursor = reinterpret_cast<CCCNTXT_Cursor*>(call->handleContext);
  uint16_t which = call->request->small;
  // The local descriptors go first. If that fails, neither a request nor a pending flag is left to
  // tell the server about it.
  int rc = CCCNTXT_FreeVars(cursor, which);
  if (rc != CTXT_OK) {
    postMapped(call, rc);
    return CL_FAILED;
  }
  if (!call->connection->chainMode)
    return CCQUEUE_Append(call, &cursor->header, CL_SendFreeVariables, CL_RcveFreeVariables) == 0 ? CL_QUEUED
                                                                                                 : CL_FAILED;
  uint32_t& pending = cursor->header.pending;
  /* A cursor whose Open still waits never told the server of any definition. */
  if ((pending & CCCNTXT_PENDING_OPEN) == 0) {
    // The tests are written as exclusions so that 0 passes both. With which at 1, only the column
    // flag is set here and only the column definitions are cancelled below; the parameter flags
    // keep their state.
    if (which != 2) pending |= CCCNTXT_PENDING_FREE_COLUMNS;
    if (which != 1) pending |= CCCNTXT_PENDING_FREE_PARAMS;
  }
  // Definitions that were waiting to be sent have just been dropped, so their item is no longer
  // due. This also applies while the Open is waiting.
  if (which != 2) pending &= ~uint32_t(CCCNTXT_PENDING_DEFINE_COLUMNS);
  if (which != 1) pending &= ~uint32_t(CCCNTXT_PENDING_DEFINE_PARAMS);
  return CL_DONE;
}

// The second field comes from the request's small number, so one writer serves both the separate
// request and the chain item.
int CL_SendFreeVariables(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream) {
  auto* cursor = static_cast<CCCNTXT_Cursor*>(data);
  STRM_PutCompactUInt16(stream, cursor->serverCursorId);
  STRM_PutCompactInt16(stream, int16_t(call->request->small));
  return CL_QUEUED;
}

// Both flags are cleared together after a success, whichever kind was freed. A non-zero status
// keeps them.
int CL_RcveFreeVariables(LAMBIC_VerbCall*, void* data, STRM_Stream*, int status) {
  if (status != 0) return CL_FAILED;
  static_cast<CCCNTXT_Cursor*>(data)->header.pending &=
      ~uint32_t(CCCNTXT_PENDING_FREE_PARAMS | CCCNTXT_PENDING_FREE_COLUMNS);
  return CL_DONE;
}

void CCVARDEF_Install() {
  // Verbs 7 and 9 have work for the server and so also register chain item functions. 501 and 500
  // are answered from local descriptors and need only a handler.
  LAMBIC_SetHandler(7, CL_ExtendedDefine);
  LAMBIC_SetHandler(501, CL_GetVarDef);
  LAMBIC_SetHandler(500, CL_PutVarDef);
  LAMBIC_SetHandler(9, CL_FreeVariables);
  CCCHAIN_SetItemFunctions(7, CL_PutExtendedDefine, CL_RcveExtendedDefine);
  CCCHAIN_SetItemFunctions(9, CL_SendFreeVariables, CL_RcveFreeVariables);
}
