/*
** cclife: Logon, Logoff, Open, Close, CloseCursor, Commit, Rollback and Cancel (see cclife.h).
*/
#include "voccore/cclife.h"

#include <cstring>

#include "VOCV/voattrl.h"
#include "vobb/memmgr.h"
#include "vobb/strmlib.h"
#include "vonet/sesmgr.h"
#include "voccore/cccntxt.h"
#include "voccore/ccldxlit.h"
#include "voccore/ccprovide.h"
#include "voccore/ccqueue.h"
#include "voccore/ccutil.h"
#include "voccore/lambic.h"

namespace {

CL_CancelFn cancelFunction = SESMGR_Session_Cancel;

/* Verb scratch 2 of a Logon: the reply named a server code page. */
constexpr int32_t LOGON_NAMED_CODE_PAGE = 1;

void postMapped(LAMBIC_VerbCall* call, int32_t code) {
  CCCNTXT_PostDiagCode(call, CCU_MapError(2, code), call->request->verb);
}

/* Request bodies travel in the server's code page. */
void useConnectionTranslit(LAMBIC_VerbCall* call, STRM_Stream* stream) {
  STRM_SetTranslit(stream, call->connection != nullptr ? call->connection->translit : nullptr);
}

uint32_t typeOf(const CCCNTXT_Header* context) {
  return context != nullptr && context->entry != nullptr ? context->entry->type : 0;
}

/* A cursor's logon context. */
CCCNTXT_Logon* logonOfCursor(CCCNTXT_Cursor* cursor) {
  CTXT_Entry* parent = cursor->header.entry != nullptr ? cursor->header.entry->parent : nullptr;
  return parent != nullptr ? static_cast<CCCNTXT_Logon*>(parent->context) : nullptr;
}

void clearPending(CCCNTXT_Header* context) {
  CCCNTXT_ClearPendingProperties(context);
  context->pending = 0;
}

/* Releases a context a failed exchange leaves behind; a failure is only traced (the handle is
** unusable either way and goes with its connection). */
void release(CCCNTXT_Header* context) {
  if (context != nullptr && CCCNTXT_ReleaseHandle(context) != CTXT_OK) CCU_ErrorStack_Dump(CCU_State().stack);
}

}  // namespace

void CL_SetCancelFunction(CL_CancelFn cancel) { cancelFunction = cancel != nullptr ? cancel : SESMGR_Session_Cancel; }

/* ---- Logon ---- */

int CL_Logon(LAMBIC_VerbCall* call) {
  auto* out = reinterpret_cast<uint16_t*>(call->request->args[1]);
  *out = 0;
  if (CCCNTXT_CheckConnection(call) != CL_QUEUED) return CL_FAILED;
  CCCNTXT_Connection* c = call->connection;
  if (!c->connected) {
    CCCNTXT_PostDiagCode(call, CCU_DIAG_NOT_CONNECTED, 12);
    return CL_FAILED;
  }
  if (call->request->args[0] == 0) {
    CCCNTXT_PostDiagCode(call, CCU_DIAG_ARGUMENT, 12);
    return CL_FAILED;
  }
  CCCNTXT_Logon* logon = nullptr;
  int rc = CCCNTXT_Logon_Create(c->header.entry, "", &logon);
  if (rc != CTXT_OK) {
    postMapped(call, rc);
    return CL_FAILED;
  }
  if (CCQUEUE_Append(call, &logon->header, CL_SendLogon, CL_RcveLogon) != 0) {
    release(&logon->header);
    return CL_FAILED;
  }
  return CL_QUEUED;
}

int CL_SendLogon(LAMBIC_VerbCall* call, void*, STRM_Stream* stream) {
  useConnectionTranslit(call, stream);
  /* The attribute list's texts (user names and passwords among them) go scrambled. */
  VOADM_AttrList_Write(stream, reinterpret_cast<const VORN_AttrList*>(call->request->args[0]), 1);
  return CL_QUEUED;
}

int CL_RcveLogon(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream, int status) {
  auto* logon = static_cast<CCCNTXT_Logon*>(data);
  if (status != 0) {
    /* Also after a read that succeeded, when the chain around it failed: the handle goes too. */
    *reinterpret_cast<uint16_t*>(call->request->args[1]) = 0;
    release(&logon->header);
    return CL_FAILED;
  }
  CCCNTXT_Connection* c = call->connection;
  uint16_t id = 0;
  STRM_GetCompactUInt16(stream, &id);
  char* name = nullptr;
  if (c->protocolLevel >= 9 && STRM_GetError(stream) == 0) {
    name = static_cast<char*>(MMFLAT_MALLOC(CL_LOGON_CODE_PAGE_SIZE, CCU_State().stack));
    if (name == nullptr) {
      CCU_ErrorStack_Dump(CCU_State().stack);
      CCCNTXT_PostDiagCode(call, CCU_DIAG_NO_MEMORY, 12);
      release(&logon->header);
      return CL_FAILED;
    }
    name[0] = '\0';
    /* The name is the server's own, read as its bytes stand. */
    TRANSLIT_Handle* translit = stream->translit;
    STRM_SetTranslit(stream, nullptr);
    STRM_GetString(stream, name, CL_LOGON_CODE_PAGE_SIZE);
    STRM_SetTranslit(stream, translit);
  }
  if (STRM_GetError(stream) != 0) {
    MMFLAT_FREE(name, nullptr);
    CCCNTXT_PostDiagCode(call, CCU_MapError(4, STRM_GetError(stream)), 12);
    release(&logon->header);
    return CL_FAILED;
  }
  if (name != nullptr && name[0] != '\0') {
    if (STR_Set(&c->logonCodePage, name, CCU_State().stack) != 0) {
      CCU_ErrorStack_Dump(CCU_State().stack);
      MMFLAT_FREE(name, nullptr);
      CCCNTXT_PostDiagCode(call, CCU_DIAG_NO_MEMORY, 12);
      release(&logon->header);
      return CL_FAILED;
    }
    call->scratch2 = LOGON_NAMED_CODE_PAGE;
  }
  MMFLAT_FREE(name, nullptr);
  logon->serverLogonId = id;
  *reinterpret_cast<uint16_t*>(call->request->args[1]) = logon->header.entry->handle;
  return CL_DONE;
}

void CL_AfterLogon(LAMBIC_VerbCall* call) {
  if (call->request->verb != 12 || call->scratch2 != LOGON_NAMED_CODE_PAGE) return;
  if (*call->request->result > LAMBIC_SUCCESS_WITH_INFO || call->connection == nullptr) return;
  CCCNTXT_Connection* c = call->connection;
  if (STR_Set(&c->serverCodePage, STR_Get(&c->logonCodePage), CCU_State().stack) != 0) {
    CCU_ErrorStack_Dump(CCU_State().stack);
    CCCNTXT_PostDiagCode(call, CCU_DIAG_NO_MEMORY, 12);
    return;
  }
  const char* client = STR_Get(&c->clientCodePage);
  const char* server = STR_Get(&c->serverCodePage);
  TRANSLIT_Handle* translit = nullptr;
  uint32_t code = CCLDXLIT_GetTranslit(client != nullptr ? client : "", server != nullptr ? server : "",
                                       c->japaneseKind, c->japaneseOption, &c->translitCache, &translit);
  if (code != 0) {
    CCLDXLIT_PostCodePages(call, code, client, server);
    return;
  }
  c->translit = translit;
  STRM_SetTranslit(c->stream, translit);
}

/* ---- Logoff, Close: the handle ends whatever the server answers ---- */

int CL_Logoff(LAMBIC_VerbCall* call) {
  if (CCCNTXT_CheckLogon(call) != CL_QUEUED) return CL_FAILED;
  CCCNTXT_Header* logon = call->handleContext;
  /* The logon will not survive the call: its diagnostics go to the connection. */
  call->handleContext = &call->connection->header;
  CCU_ClearDiagnostics(call->handleContext);
  if (CCQUEUE_Append(call, logon, CL_SendObjectId, CL_RcveRelease) != 0) return CL_FAILED;
  return CL_QUEUED;
}

int CL_Close(LAMBIC_VerbCall* call) {
  if (CCCNTXT_CheckCursor(call) != CL_QUEUED) return CL_FAILED;
  auto* cursor = reinterpret_cast<CCCNTXT_Cursor*>(call->handleContext);
  CCCNTXT_Logon* logon = logonOfCursor(cursor);
  call->handleContext = logon != nullptr ? &logon->header : nullptr;
  CCU_ClearDiagnostics(call->handleContext);
  if (call->connection->chainMode && (cursor->header.pending & CCCNTXT_PENDING_OPEN)) {
    /* The server never heard of this cursor. */
    if (CCCNTXT_ReleaseHandle(&cursor->header) != CTXT_OK) {
      CCCNTXT_PostDiagCode(call, CCU_DIAG_INTERNAL, 3);
      return CL_FAILED;
    }
    return CL_DONE;
  }
  clearPending(&cursor->header);
  if (CCQUEUE_Append(call, &cursor->header, CL_SendObjectId, CL_RcveRelease) != 0) return CL_FAILED;
  return CL_QUEUED;
}

int CL_RcveRelease(LAMBIC_VerbCall*, void* data, STRM_Stream*, int status) {
  release(static_cast<CCCNTXT_Header*>(data));
  return status == 0 ? CL_DONE : CL_FAILED;
}

/* ---- Open ---- */

int CL_Open(LAMBIC_VerbCall* call) {
  auto* out = reinterpret_cast<uint16_t*>(call->request->args[1]);
  *out = 0;
  if (CCCNTXT_CheckLogon(call) != CL_QUEUED) return CL_FAILED;
  const auto* name = reinterpret_cast<const char*>(call->request->args[0]);
  CCCNTXT_Cursor* cursor = nullptr;
  int rc = CCCNTXT_Cursor_Create(call->handleContext->entry, name != nullptr ? name : "", &cursor);
  if (rc != CTXT_OK) {
    postMapped(call, rc);
    return CL_FAILED;
  }
  if (call->connection->chainMode) {
    /* Rides ahead of the cursor's next request. */
    cursor->header.pending |= CCCNTXT_PENDING_OPEN;
    *out = cursor->header.entry->handle;
    return CL_DONE;
  }
  if (CCQUEUE_Append(call, &cursor->header, CL_SendOpen, CL_RcveOpen) != 0) {
    release(&cursor->header);
    return CL_FAILED;
  }
  return CL_QUEUED;
}

int CL_SendOpen(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream) {
  useConnectionTranslit(call, stream);
  CCCNTXT_Logon* logon = logonOfCursor(static_cast<CCCNTXT_Cursor*>(data));
  if (logon == nullptr) {
    CCCNTXT_PostDiagCode(call, CCU_DIAG_INTERNAL, 16);
    return CL_FAILED;
  }
  STRM_PutCompactUInt16(stream, logon->serverLogonId);
  return CL_QUEUED;
}

int CL_RcveOpen(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream, int status) {
  auto* cursor = static_cast<CCCNTXT_Cursor*>(data);
  /* A deferred Open answers inside another verb's chain: the caller's handle went out long ago. */
  bool deferred = (cursor->header.pending & CCCNTXT_PENDING_OPEN) != 0;
  if (status == 0) {
    uint16_t id = 0;
    STRM_GetCompactUInt16(stream, &id);
    if (STRM_GetError(stream) == 0) {
      cursor->serverCursorId = id;
      cursor->header.pending &= ~CCCNTXT_PENDING_OPEN;
      if (!deferred && call->request->verb == 16)
        *reinterpret_cast<uint16_t*>(call->request->args[1]) = cursor->header.entry->handle;
      return CL_DONE;
    }
    CCCNTXT_PostDiagCode(call, CCU_MapError(4, STRM_GetError(stream)), 16);
  }
  if (!deferred) release(&cursor->header);
  return CL_FAILED;
}

/* ---- CloseCursor, Commit, Rollback ---- */

int CL_CloseCursor(LAMBIC_VerbCall* call) {
  if (CCCNTXT_CheckCursor(call) != CL_QUEUED) return CL_FAILED;
  auto* cursor = reinterpret_cast<CCCNTXT_Cursor*>(call->handleContext);
  cursor->fetchState = 0;
  cursor->rowsLeft = 0;
  cursor->rowsFetched = 0;
  cursor->moreRows = 1;
  STRM_Destroy(cursor->fetchStream);
  cursor->fetchStream = nullptr;
  CCCNTXT_ResetRowBuffers(cursor);
  CCCNTXT_FreeRowBuffers(cursor);
  if (cursor->newResult) CCCNTXT_FreeDescriptions(&cursor->columnDescriptions);
  if (call->connection->chainMode && (cursor->header.pending & CCCNTXT_PENDING_OPEN)) {
    /* The server never heard of this cursor: a server request still deferred on it (a catalog
    ** request nobody fetched) goes with the result it would have made, instead of running ahead
    ** of the cursor's next request with whatever its parameters then are. */
    cursor->header.pending &= ~uint32_t(CCCNTXT_PENDING_EXECRSN);
    cursor->deferredRequestNumber = 0;
    return CL_DONE;
  }
  if (CCQUEUE_Append(call, &cursor->header, CL_SendObjectId, CL_RcveStatus) != 0) return CL_FAILED;
  return CL_QUEUED;
}

int CL_EndTransaction(LAMBIC_VerbCall* call) {
  if (CCCNTXT_CheckLogon(call) != CL_QUEUED) return CL_FAILED;
  if (CCQUEUE_Append(call, call->handleContext, CL_SendObjectId, CL_RcveStatus) != 0) return CL_FAILED;
  return CL_QUEUED;
}

int CL_SendObjectId(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream) {
  useConnectionTranslit(call, stream);
  auto* context = static_cast<CCCNTXT_Header*>(data);
  switch (typeOf(context)) {
    case CTXT_TYPE_LOGON:
      STRM_PutCompactUInt16(stream, reinterpret_cast<CCCNTXT_Logon*>(context)->serverLogonId);
      return CL_QUEUED;
    case CTXT_TYPE_CURSOR:
      STRM_PutCompactUInt16(stream, reinterpret_cast<CCCNTXT_Cursor*>(context)->serverCursorId);
      return CL_QUEUED;
    default:
      CCCNTXT_PostDiagCode(call, CCU_DIAG_INTERNAL, call->request->verb);
      return CL_FAILED;
  }
}

int CL_RcveStatus(LAMBIC_VerbCall*, void*, STRM_Stream*, int status) { return status == 0 ? CL_DONE : CL_FAILED; }

/* ---- Cancel ---- */

int CL_Cancel(LAMBIC_VerbCall* call) {
  /* No busy check and no clearing: the call being cancelled owns the connection's diagnostics. */
  if (CCCNTXT_CheckHandleType(call, CTXT_TYPE_CONNECTION, false, false) != CL_QUEUED) return CL_FAILED;
  CCCNTXT_Connection* c = call->connection;
  /* Nothing to cancel: not an error the caller sees. */
  if (!c->connected || c->session == nullptr) return CL_FAILED;
  ERRLIB_ErrorStack* internal = nullptr;
  ERRLIB_ErrorStack* user = nullptr;
  if (ERRLIB_ErrorStack_Create(&internal) != 0 || ERRLIB_ErrorStack_Create(&user) != 0) {
    if (internal != nullptr) ERRLIB_ErrorStack_Destroy(internal);
    CCCNTXT_PostDiagCode(call, CCU_DIAG_NO_MEMORY, 510);
    return CL_FAILED;
  }
  /* The session must outlive the wait: a Disconnect meanwhile answers "busy". */
  c->cancels += 1;
  bool released = CCU_CoreLock_Release();
  int rc = cancelFunction(c->session, 0x7FFFFFFF, internal, user);
  CCU_CoreLock_Retake(released);
  c->cancels -= 1;
  int result = CL_DONE;
  if (rc != 0) {
    /* A cancel that did not reach the server is reported; the main channel is no worse for it. */
    CCU_ErrorStack_Dump(internal);
    uint8_t failure = c->connectionFailure;
    CCCNTXT_PostErrorStack(call, user);
    c->connectionFailure = failure;
    result = CL_FAILED;
  }
  ERRLIB_ErrorStack_Destroy(internal);
  ERRLIB_ErrorStack_Destroy(user);
  return result;
}

/* ---- installation ---- */

void CCLIFE_Install() {
  LAMBIC_SetHandler(12, CL_Logon);
  LAMBIC_SetHandler(13, CL_Logoff);
  LAMBIC_SetHandler(16, CL_Open);
  LAMBIC_SetHandler(3, CL_Close);
  LAMBIC_SetHandler(4, CL_CloseCursor);
  LAMBIC_SetHandler(5, CL_EndTransaction);
  LAMBIC_SetHandler(20, CL_EndTransaction);
  LAMBIC_SetHandler(510, CL_Cancel);
  LAMBIC_SetHandler(19, CL_Provide);
  CCCHAIN_SetItemFunctions(16, CL_SendOpen, CL_RcveOpen);
  CCCHAIN_SetItemFunctions(19, CL_SendPendingProvide, nullptr);
}
