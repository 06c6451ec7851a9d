/*
** ccxa: XaOpen, XaClose, the branch verbs and XaRecover (see ccxa.h).
*/
#include "voccore/ccxa.h"

#include <climits>

#include "vobb/strmlib.h"
#include "voccore/cccntxt.h"
#include "voccore/ccqueue.h"
#include "voccore/ccutil.h"
#include "voccore/lambic.h"

namespace {

/* Argument slots, in the order the KTXA* stubs pack them. */
enum : int {
  ARG_TEXT_OR_XID = 0,
  ARG_COUNT = 1,  /* XaRecover only; the others have the resource-manager id here */
};

template <typename T>
T argAt(LAMBIC_VerbCall* call, int index) {
  return reinterpret_cast<T>(call->request->args[index]);
}
int32_t intAt(LAMBIC_VerbCall* call, int index) { return int32_t(intptr_t(call->request->args[index])); }

/* Flags and the return-code cell sit behind the resource-manager id (one slot further for
** XaRecover, which has its count first). */
int flagsSlot(LAMBIC_VerbCall* call) { return call->request->verb == 28 ? 3 : 2; }
int32_t* returnCode(LAMBIC_VerbCall* call) { return argAt<int32_t*>(call, flagsSlot(call) + 1); }

uint16_t serverLogonId(void* data) { return static_cast<CCCNTXT_Logon*>(data)->serverLogonId; }

void useConnectionTranslit(LAMBIC_VerbCall* call, STRM_Stream* stream) {
  STRM_SetTranslit(stream, call->connection != nullptr ? call->connection->translit : nullptr);
}

/* The common tail of every request: the resource-manager id never travels (a fixed 0 does). */
void putTail(LAMBIC_VerbCall* call, STRM_Stream* stream) {
  STRM_PutCompactInt32(stream, 0);
  STRM_PutCompactInt32(stream, intAt(call, flagsSlot(call)));
}

int queue(LAMBIC_VerbCall* call, CL_SendFn send, CL_RcveFn rcve) {
  if (CCQUEUE_Append(call, call->handleContext, send, rcve) != 0) return CL_FAILED;
  return CL_QUEUED;
}

void postStream(LAMBIC_VerbCall* call, STRM_Stream* stream) {
  CCCNTXT_PostDiagCode(call, CCU_MapError(4, STRM_GetError(stream)), call->request->verb);
}

}  // namespace

/* ---- the transaction id ---- */

void CL_PutXid(STRM_Stream* stream, const STRM_Xid* xid) {
  if (stream == nullptr || STRM_GetError(stream) != 0) return;
  if (xid == nullptr || xid->formatID < INT32_MIN || xid->formatID > INT32_MAX) {
    STRM_SetError(stream, STRM_ERR_VALUE);
    return;
  }
  /* The codec checks the lengths and writes format id, lengths and data one field at a time. */
  STRM_PutXid(stream, xid);
}

void CL_GetXid(STRM_Stream* stream, STRM_Xid* xid) { STRM_GetXid(stream, xid); }

/* ---- handlers ---- */

int CL_XaOpen(LAMBIC_VerbCall* call) {
  if (CCCNTXT_CheckLogon(call) != CL_QUEUED) return CL_FAILED;
  if (argAt<const char*>(call, ARG_TEXT_OR_XID) == nullptr) {
    CCCNTXT_PostDiagCode(call, CCU_DIAG_ARGUMENT, call->request->verb);
    return CL_FAILED;
  }
  return queue(call, CL_SendXaOpen, CL_RcveXaResult);
}

int CL_XaTransaction(LAMBIC_VerbCall* call) {
  if (CCCNTXT_CheckLogon(call) != CL_QUEUED) return CL_FAILED;
  if (argAt<const STRM_Xid*>(call, ARG_TEXT_OR_XID) == nullptr) {
    CCCNTXT_PostDiagCode(call, CCU_DIAG_ARGUMENT, call->request->verb);
    return CL_FAILED;
  }
  return queue(call, CL_SendXaTransaction, CL_RcveXaResult);
}

int CL_XaRecover(LAMBIC_VerbCall* call) {
  if (CCCNTXT_CheckLogon(call) != CL_QUEUED) return CL_FAILED;
  /* Room in an array that is not there would be written into. */
  if (intAt(call, ARG_COUNT) > 0 && argAt<STRM_Xid*>(call, ARG_TEXT_OR_XID) == nullptr) {
    CCCNTXT_PostDiagCode(call, CCU_DIAG_ARGUMENT, 28);
    return CL_FAILED;
  }
  return queue(call, CL_SendXaRecover, CL_RcveXaRecover);
}

/* ---- send halves ---- */

int CL_SendXaOpen(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream) {
  useConnectionTranslit(call, stream);
  STRM_PutCompactUInt16(stream, serverLogonId(data));
  /* The open string stays with the caller: the server's own settings say what to open. */
  STRM_PutString(stream, "");
  putTail(call, stream);
  return CL_QUEUED;
}

int CL_SendXaTransaction(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream) {
  useConnectionTranslit(call, stream);
  STRM_PutCompactUInt16(stream, serverLogonId(data));
  CL_PutXid(stream, argAt<const STRM_Xid*>(call, ARG_TEXT_OR_XID));
  putTail(call, stream);
  return CL_QUEUED;
}

int CL_SendXaRecover(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream) {
  useConnectionTranslit(call, stream);
  STRM_PutCompactUInt16(stream, serverLogonId(data));
  STRM_PutCompactInt32(stream, intAt(call, ARG_COUNT));
  putTail(call, stream);
  return CL_QUEUED;
}

/* ---- receive halves ----
** A chain item's body is only known to be whole once the chain reader has found its trailer,
** after the receive half returned.  So the halves stage what they read (the code in scratch 1,
** what to do with it in scratch 2) and CL_AfterXa hands it to the caller once the exchange is
** over: a reply that turned out broken leaves the caller's code as it was and no ids behind. */

namespace {

enum : int32_t {
  STAGED_NONE = 0,
  STAGED_ON_SUCCESS = 1,  /* the code goes to the caller when the call succeeded */
  STAGED_ALWAYS = 2,      /* a server error that carried its code: it goes to the caller anyway */
  STAGED_RECOVER = 3      /* scratch 1 ids were stored in the caller's array */
};

bool isXaVerb(uint32_t verb) { return verb >= 21 && verb <= 29; }

}  // namespace

int CL_RcveXaResult(LAMBIC_VerbCall* call, void*, STRM_Stream* stream, int status) {
  if (status == 1) return CL_FAILED;
  if (status == 2) {
    /* A failed item of a chain comes without its body; a single reply may carry the code. */
    if (call->connection != nullptr && !call->connection->chainMode && STRM_GetRemaining(stream) > 0) {
      int32_t code = 0;
      STRM_GetCompactInt32(stream, &code);
      if (STRM_GetError(stream) == 0) {
        call->scratch1 = code;
        call->scratch2 = STAGED_ALWAYS;
      }
    }
    return CL_FAILED;
  }
  int32_t code = 0;
  STRM_GetCompactInt32(stream, &code);
  if (STRM_GetError(stream) != 0) {
    postStream(call, stream);
    return CL_FAILED;
  }
  call->scratch1 = code;
  call->scratch2 = STAGED_ON_SUCCESS;
  return CL_DONE;
}

int CL_RcveXaRecover(LAMBIC_VerbCall* call, void*, STRM_Stream* stream, int status) {
  if (status != 0) return CL_FAILED;
  int32_t n = 0;
  STRM_GetCompactInt32(stream, &n);
  /* Every id takes at least its smallest wire form: a count the message cannot hold is refused
  ** before any id is read. */
  if (STRM_GetError(stream) == 0 && n > 0 && uint64_t(n) * CL_XID_MIN_WIRE > STRM_GetRemaining(stream))
    STRM_SetError(stream, STRM_ERR_PAST_END);
  if (STRM_GetError(stream) != 0) {
    postStream(call, stream);
    return CL_FAILED;
  }
  if (n <= 0) {
    call->scratch1 = n;
    call->scratch2 = STAGED_ON_SUCCESS;
    return CL_DONE;
  }
  int32_t room = intAt(call, ARG_COUNT);
  if (room < 0) room = 0;
  auto* xids = argAt<STRM_Xid*>(call, ARG_TEXT_OR_XID);
  /* The ids beyond the caller's room are read and dropped, so the reply stays in step. */
  call->scratch2 = STAGED_RECOVER;
  call->scratch1 = 0;
  for (int32_t i = 0; i < n; ++i) {
    STRM_Xid dropped;
    CL_GetXid(stream, i < room ? &xids[i] : &dropped);
    if (STRM_GetError(stream) != 0) {
      postStream(call, stream);
      return CL_FAILED;
    }
    if (i < room) call->scratch1 = i + 1;
  }
  return CL_DONE;
}

void CL_AfterXa(LAMBIC_VerbCall* call) {
  if (!isXaVerb(call->request->verb) || call->scratch2 == STAGED_NONE) return;
  const bool succeeded = *call->request->result <= LAMBIC_SUCCESS_WITH_INFO;
  switch (call->scratch2) {
    case STAGED_ON_SUCCESS:
      if (succeeded) *returnCode(call) = call->scratch1;
      break;
    case STAGED_ALWAYS:
      *returnCode(call) = call->scratch1;
      break;
    case STAGED_RECOVER:
      if (succeeded) {
        /* The caller learns how many ids it got, never more than its array holds. */
        *returnCode(call) = call->scratch1;
      } else {
        /* Nothing half-read stays behind as if the server had named it. */
        auto* xids = argAt<STRM_Xid*>(call, ARG_TEXT_OR_XID);
        for (int32_t j = 0; j < call->scratch1; ++j) xids[j] = STRM_Xid{};
      }
      break;
    default:
      break;
  }
  call->scratch2 = STAGED_NONE;
}

/* ---- installation ---- */

void CCXA_Install() {
  LAMBIC_SetHandler(21, CL_XaOpen);
  LAMBIC_SetHandler(22, CL_XaOpen);
  for (uint32_t verb : {23u, 24u, 25u, 26u, 27u, 29u}) LAMBIC_SetHandler(verb, CL_XaTransaction);
  LAMBIC_SetHandler(28, CL_XaRecover);
}
