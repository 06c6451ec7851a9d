/*
** sesmgrfail: what the session manager does when a step of an exchange fails, and the closing
** of connections.  A failure on the first connection aborts the session, except for diagnostics
** 202 and 203 (the session stays usable) and those without abort parameters (206, 209, 309,
** 468); a failure on the cancel connection only closes that connection.
**
** The abort takes the session lock, so every step releases the client-session lock before it
** comes here; a cancel running on another thread would otherwise wait for it forever.
*/
#include <chrono>

#include "vobb/memmgr.h"
#include "vonet/sesabort.h"
#include "vonet/sesmgrrpc.h"
#include "vonet/sestrans.h"
#include "vonet/treptcp.h"

uint32_t SESMGR_Diag_FromAbort(uint32_t source, uint32_t reason, const char* inFunction, ERRLIB_ErrorStack* stack) {
  uint32_t diagnostic = 0;
  if (source == 0 || SESMGR_AbortToDiag(source, reason, &diagnostic, stack) != 0) {
    SESMGR_Push(stack, SESMGR_ERR_NO_DIAG_FOR_ABORT, inFunction, __LINE__);
    return SESMGR_DIAG_GENERAL;
  }
  return diagnostic;
}

int SESMGR_ClientSession_Lock(SESMGR_Session* session, uint8_t* locked, uint32_t* diagnostic,
                              ERRLIB_ErrorStack* stack) {
  *locked = 0;
  if ((session->session->protocolOptions & SESSION_OPT_INTERRUPT) == 0) return 0;
  if (SESSION_Lock(session->session, stack) != 0) {
    *diagnostic = SESMGR_DIAG_GENERAL;
    return SESMGR_Push(stack, SESMGR_ERR_LOCK, "SESMGR_ClientSession_Lock", __LINE__);
  }
  *locked = 1;
  return 0;
}

uint64_t SESMGR_NowMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

int SESMGR_ClientSession_LockUntil(SESMGR_Session* session, uint64_t deadlineMs, uint8_t* locked, uint32_t* diagnostic,
                                   ERRLIB_ErrorStack* stack) {
  if (deadlineMs == 0) return SESMGR_ClientSession_Lock(session, locked, diagnostic, stack);
  *locked = 0;
  if ((session->session->protocolOptions & SESSION_OPT_INTERRUPT) == 0) return 0;
  const uint64_t now = SESMGR_NowMs();
  const uint64_t left = deadlineMs > now ? deadlineMs - now : 0;
  uint8_t timedOut = 0;
  if (SESSION_LockWithin(session->session, static_cast<uint32_t>(left > 0xFFFFFFFFu ? 0xFFFFFFFFu : left), &timedOut,
                         stack) != 0) {
    *diagnostic = timedOut != 0 ? SESMGR_DIAG_TIMEOUT : SESMGR_DIAG_GENERAL;
    return SESMGR_Push(stack, SESMGR_ERR_LOCK, "SESMGR_ClientSession_Lock", __LINE__);
  }
  *locked = 1;
  return 0;
}

int SESMGR_ClientSession_Unlock(SESMGR_Session* session, uint8_t* locked, uint32_t* diagnostic,
                                ERRLIB_ErrorStack* stack) {
  if (*locked == 0) return 0;
  *locked = 0;
  if (SESSION_Unlock(session->session, stack) != 0) {
    *diagnostic = SESMGR_DIAG_GENERAL;
    return SESMGR_Push(stack, SESMGR_ERR_UNLOCK, "SESMGR_ClientSession_Unlock", __LINE__);
  }
  return 0;
}

int SESMGR_EndPoint_Discard(TrEndPoint* endpoint, uint32_t* diagnostic, ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "SESMGR_EndPoint_Discard";
  if (endpoint == nullptr) return 0;
  switch (endpoint->state) {
    case TREP_STATE_CONNECTING:
    case TREP_STATE_LISTENING:
    case TREP_STATE_OPEN:
    case TREP_STATE_PEER_CLOSED: {
      uint32_t source = 0;
      uint32_t reason = 0;
      /* The endpoint is freed whatever the release did: only its failure is left to report. */
      if (SESSION_TrEndPoint_Disconnect(endpoint, 0, 0, &source, &reason, stack) != 0) {
        *diagnostic = SESMGR_Diag_FromAbort(source, reason, kFn, stack);
        return SESMGR_Push(stack, SESMGR_ERR_SESSION_CALL, kFn, __LINE__);
      }
      return 0;
    }
    default:
      if (TrEndPoint_Destroy(endpoint, stack) != 0) {
        *diagnostic = SESMGR_DIAG_GENERAL;
        return SESMGR_Push(stack, SESMGR_ERR_ENDPOINT, kFn, __LINE__);
      }
      return 0;
  }
}

int SESMGR_Session_Close(SESMGR_Session* session, uint32_t* diagnostic, ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "SESMGR_Session_Close";
  int failed = 0;
  if (SESSION_Close(session->session, stack) != 0) {
    *diagnostic = SESMGR_DIAG_PROTOCOL_STEP;
    failed = SESMGR_Push(stack, SESMGR_ERR_SESSION_CALL, kFn, __LINE__);
  }
  TrEndPoint* endpoint = session->endpoint;
  session->endpoint = nullptr;
  if (SESMGR_EndPoint_Discard(endpoint, diagnostic, stack) != 0) failed = 1;
  if (session->transport != nullptr) {
    session->transport = nullptr;
    if (SESMGR_TrMgrLoadList_Unload(session->manager, SESSION_TRANSPORT_TCP, stack) != 0) {
      *diagnostic = SESMGR_DIAG_GENERAL;
      failed = SESMGR_Push(stack, SESMGR_ERR_LOAD_LIST, kFn, __LINE__);
    }
  }
  return failed != 0 ? SESMGR_Push(stack, SESMGR_ERR_SESSION_CLOSE, kFn, __LINE__) : 0;
}

/* Marks the second channel closed.  Only the cancel that owns it (SESMGR_Session::cancelling)
** uses it, and on the client no thread waits for its close, so there is no waiter to wake under
** the session lock: taking that lock here would make the cancel wait behind a receiving thread
** that holds it for a long read. */
static int closeSecondChannel(SESMGR_Session* session, ERRLIB_ErrorStack* stack) {
  return SESSION_SecondChannel_Close(session->session, stack);
}

/* The cancel connection's endpoint and the transport user it counted. */
static int discardSecond(SESMGR_Session* session, ERRLIB_ErrorStack* stack) {
  int failed = 0;
  uint32_t ignored = 0;
  TrEndPoint* endpoint = session->secondEndpoint;
  session->secondEndpoint = nullptr;
  if (endpoint != nullptr) {
    if (SESMGR_EndPoint_Discard(endpoint, &ignored, stack) != 0) failed = 1;
    if (SESMGR_TrMgrLoadList_Unload(session->manager, SESSION_TRANSPORT_TCP, stack) != 0) failed = 1;
  }
  return failed;
}

int SESMGR_Session_SecondChannel_Close(SESMGR_Session* session, uint32_t* diagnostic, ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "SESMGR_Session_SecondChannel_Close";
  int failed = 0;
  uint8_t open = 0;
  if (SESSION_SecondChannel_IsOpen(session->session, &open, stack) == 0 && open == 1 &&
      closeSecondChannel(session, stack) != 0) {
    failed = SESMGR_Push(stack, SESMGR_ERR_SESSION_CALL, kFn, __LINE__);
  }
  if (discardSecond(session, stack) != 0) failed = SESMGR_Push(stack, SESMGR_ERR_ENDPOINT, kFn, __LINE__);
  if (failed != 0) *diagnostic = SESMGR_DIAG_GENERAL;
  return failed;
}

int SESMGR_Session_AbortClose(SESMGR_Session* session, ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "SESMGR_Session_AbortClose";
  int failed = 0;
  uint32_t ignored = 0;
  TrEndPoint* endpoint = session->endpoint;
  session->endpoint = nullptr;
  if (SESMGR_EndPoint_Discard(endpoint, &ignored, stack) != 0) failed = 1;
  if (session->transport != nullptr) {
    session->transport = nullptr;
    if (SESMGR_TrMgrLoadList_Unload(session->manager, SESSION_TRANSPORT_TCP, stack) != 0) {
      failed = SESMGR_Push(stack, SESMGR_ERR_LOAD_LIST, kFn, __LINE__);
    }
  }
  return failed;
}

/* closeFirst 0: the first connection is only shut down, because another thread may be waiting
** on it; that thread's own failure, or the session's destruction, then gives it back. */
static int abortSession(SESMGR_Session* session, uint32_t diagnostic, uint8_t finished, bool closeFirst,
                        ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "SESMGR_Session_Abort";
  SESSION_Handle* ss = session->session;
  if (closeFirst) {
    if (SESSION_Lock(ss, stack) != 0) return SESMGR_Push(stack, SESMGR_ERR_LOCK, kFn, __LINE__);
  } else {
    /* From the cancel's thread: the receiving thread may hold the lock for a long read. */
    uint8_t timedOut = 0;
    if (SESSION_LockWithin(ss, SESMGR_CANCEL_LOCK_GRACE_MS, &timedOut, stack) != 0)
      return SESMGR_Push(stack, SESMGR_ERR_LOCK, kFn, __LINE__);
  }
  int rc = 0;
  uint8_t aborted = 0;
  SESSION_IsAborted(ss, &aborted, stack);
  if (aborted == 0) {
    uint8_t closed = 0;
    if (finished != 0) SESSION_IsClosed(ss, &closed, stack);
    uint32_t source = 0;
    uint32_t reason = 0;
    if (SESMGR_DiagToAbort(diagnostic, &source, &reason, stack) != 0) {
      /* No abort parameters: the session is left as it is. */
      SESMGR_Push(stack, SESMGR_ERR_NO_ABORT_FOR_DIAG, kFn, __LINE__);
    } else {
      /* Sources 2, 3 and 5 are this side's findings; the others came with the peer's unit, but a
      ** session that holds none still needs a pair to be aborted at all. */
      const bool own = source == SESSION_SRC_PROTOCOL || source == SESSION_SRC_TRANSPORT ||
                       source == SESSION_SRC_SERVICE_URL;
      if ((own || ss->abortSource == 0 || ss->abortReason == 0) &&
          SESSION_AbortParam_Set(ss, source, reason, stack) != 0) {
        rc = SESMGR_Push(stack, SESMGR_ERR_SESSION_CALL, kFn, __LINE__);
      }
      /* Whatever the source, an aborted session keeps no connection and no transport user. */
      if (closeFirst) {
        if (SESMGR_Session_AbortClose(session, stack) != 0) rc = SESMGR_Push(stack, SESMGR_ERR_ABORT_CLOSE, kFn, __LINE__);
      } else if (session->endpoint != nullptr && session->endpoint->state == TREP_STATE_OPEN) {
        TrEndPoint_Shutdown(session->endpoint, 3, stack);
      }
      if (SESSION_Abort(ss, stack) != 0) rc = SESMGR_Push(stack, SESMGR_ERR_SESSION_CALL, kFn, __LINE__);
    }
  }
  if (SESSION_Unlock(ss, stack) != 0) rc = SESMGR_Push(stack, SESMGR_ERR_UNLOCK, kFn, __LINE__);
  return rc;
}

int SESMGR_Session_Abort(SESMGR_Session* session, uint32_t diagnostic, uint8_t finished, ERRLIB_ErrorStack* stack) {
  return abortSession(session, diagnostic, finished, true, stack);
}

int SESMGR_Session_Error_FromSecondChannel(SESMGR_Session* session, uint32_t diagnostic, ERRLIB_ErrorStack* stack) {
  if (diagnostic == SESMGR_DIAG_BUFFER || diagnostic == SESMGR_DIAG_EXCEPTION) return 0;
  uint8_t finished = 0;
  SESSION_IsFinished(session->session, &finished, stack);
  if (abortSession(session, diagnostic, finished, false, stack) != 0) {
    return SESMGR_Push(stack, SESMGR_ERR_ABORT, "SESMGR_Session_Error", __LINE__);
  }
  return 0;
}

int SESMGR_Session_Error(SESMGR_Session* session, uint32_t diagnostic, ERRLIB_ErrorStack* stack) {
  if (diagnostic == SESMGR_DIAG_BUFFER || diagnostic == SESMGR_DIAG_EXCEPTION) return 0;
  uint8_t finished = 0;
  SESSION_IsFinished(session->session, &finished, stack);
  if (SESMGR_Session_Abort(session, diagnostic, finished, stack) != 0) {
    return SESMGR_Push(stack, SESMGR_ERR_ABORT, "SESMGR_Session_Error", __LINE__);
  }
  return 0;
}

int SESMGR_Session_SecondChannel_Error(SESMGR_Session* session, uint32_t diagnostic, ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "SESMGR_Session_SecondChannel_Error";
  int failed = 0;
  uint8_t open = 0;
  SESSION_SecondChannel_IsOpen(session->session, &open, stack);
  if (open == 1) {
    uint32_t source = 0;
    uint32_t reason = 0;
    if (SESMGR_DiagToAbort(diagnostic, &source, &reason, stack) != 0) {
      SESMGR_Push(stack, SESMGR_ERR_NO_ABORT_FOR_DIAG, kFn, __LINE__);
    }
    /* After a transport failure there is nothing left to release in order. */
    TrEndPoint* endpoint = session->secondEndpoint;
    if (source != SESSION_SRC_TRANSPORT && endpoint != nullptr &&
        (endpoint->state == TREP_STATE_OPEN || endpoint->state == TREP_STATE_PEER_CLOSED) &&
        TrEndPoint_OrdRel_Default(endpoint, stack) != 0) {
      failed = SESMGR_Push(stack, SESMGR_ERR_ENDPOINT, kFn, __LINE__);
    }
    if (closeSecondChannel(session, stack) != 0) {
      failed = SESMGR_Push(stack, SESMGR_ERR_SESSION_CALL, kFn, __LINE__);
    }
  }
  if (discardSecond(session, stack) != 0) failed = 1;
  return failed;
}

void SESMGR_Rpc_ClientSession_Error(uint32_t kind, SESMGR_Session* session, uint32_t diagnostic,
                                    ERRLIB_ErrorStack* stack) {
  if (SESMGR_Kind_IsSecondChannel(kind)) {
    if (SESMGR_Session_SecondChannel_Error(session, diagnostic, stack) != 0) {
      SESMGR_Push(stack, SESMGR_ERR_SECOND_ERROR, "SESMGR_Rpc_ClientSession_Error", __LINE__);
    }
  } else if (SESMGR_Session_Error(session, diagnostic, stack) != 0) {
    SESMGR_Push(stack, SESMGR_ERR_ERROR_HANDLING, "SESMGR_Rpc_ClientSession_Error", __LINE__);
  }
}
