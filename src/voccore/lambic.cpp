/*
** lambic: the verb table, the dispatcher and start-up/shut-down of the core (see lambic.h).
*/
#include "voccore/lambic.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "vobb/glib.h"
#include "vobb/vspasstr.h"
#include "voccore/ccauth.h"
#include "voccore/cccntxt.h"
#include "voccore/ccconnect.h"
#include "voccore/ccdescr.h"
#include "voccore/ccexec.h"
#include "voccore/ccfetch.h"
#include "voccore/cclife.h"
#include "voccore/ccpbind.h"
#include "voccore/ccprovide.h"
#include "voccore/ccqueue.h"
#include "voccore/ccvardef.h"
#include "voccore/ccxa.h"
#include "voccore/voadmclt.h"

namespace {

std::atomic<uint32_t> state{0};
/* While shut-down waits for the calls still inside the core: new calls are refused. */
constexpr uint32_t LAMBIC_STATE_EXITING = 9998;

/* Start-up and shut-down run one at a time, whatever threads call them. */
std::mutex lifecycle;

/* Calls inside LAMBIC_Dispatch, under the core lock.  A call waiting on the network has the
** lock released, so shut-down must wait for the count to drop before it frees what they use. */
int activeCalls = 0;
std::condition_variable noActiveCalls;

struct VerbRow {
  uint32_t verb;
  LAMBIC_HandleKind kind;
  LAMBIC_Handler handler;
};

/* Every verb that has a handler.  Verbs whose bodies come later answer "not built". */
VerbRow verbs[] = {
    {1, LAMBIC_HANDLE_K, CL_NotBuilt},   {3, LAMBIC_HANDLE_K, CL_Close},      {4, LAMBIC_HANDLE_K, CL_CloseCursor},
    {5, LAMBIC_HANDLE_L, CL_EndTransaction}, {6, LAMBIC_HANDLE_L, CL_NotBuilt}, {7, LAMBIC_HANDLE_K, CL_NotBuilt},
    {8, LAMBIC_HANDLE_K, CL_NotBuilt},   {9, LAMBIC_HANDLE_K, CL_NotBuilt},   {10, LAMBIC_HANDLE_K, CL_NotBuilt},
    {11, LAMBIC_HANDLE_ANY, CL_GetDiagnostic},
    {12, LAMBIC_HANDLE_C, CL_Logon},     {13, LAMBIC_HANDLE_L, CL_Logoff},    {14, LAMBIC_HANDLE_K, CL_NotBuilt},
    {15, LAMBIC_HANDLE_K, CL_NotBuilt},  {16, LAMBIC_HANDLE_L, CL_Open},      {17, LAMBIC_HANDLE_K, CL_NotBuilt},
    {18, LAMBIC_HANDLE_K, CL_NotBuilt},  {19, LAMBIC_HANDLE_ANY, CL_Provide}, {20, LAMBIC_HANDLE_L, CL_EndTransaction},
    {21, LAMBIC_HANDLE_L, CL_NotBuilt},  {22, LAMBIC_HANDLE_L, CL_NotBuilt},  {23, LAMBIC_HANDLE_L, CL_NotBuilt},
    {24, LAMBIC_HANDLE_L, CL_NotBuilt},  {25, LAMBIC_HANDLE_L, CL_NotBuilt},  {26, LAMBIC_HANDLE_L, CL_NotBuilt},
    {27, LAMBIC_HANDLE_L, CL_NotBuilt},  {28, LAMBIC_HANDLE_L, CL_NotBuilt},  {29, LAMBIC_HANDLE_L, CL_NotBuilt},
    {30, LAMBIC_HANDLE_L, CL_NotBuilt},  {31, LAMBIC_HANDLE_C, CL_Admin},  {32, LAMBIC_HANDLE_C, CL_Management},
    {33, LAMBIC_HANDLE_C, CL_Monitor},  {34, LAMBIC_HANDLE_K, CL_NotBuilt},  {35, LAMBIC_HANDLE_K, CL_NotBuilt},
    {36, LAMBIC_HANDLE_C, CL_QueryEventLog},  {37, LAMBIC_HANDLE_C, CL_Authenticate},  {41, LAMBIC_HANDLE_L, CL_NotBuilt},
    {42, LAMBIC_HANDLE_K, CL_NotBuilt},  {47, LAMBIC_HANDLE_K, CL_NotBuilt},  {500, LAMBIC_HANDLE_K, CL_NotBuilt},
    {501, LAMBIC_HANDLE_K, CL_NotBuilt}, {504, LAMBIC_HANDLE_NONE, CL_AllocConnect},
    {505, LAMBIC_HANDLE_C, CL_DoConnect}, {509, LAMBIC_HANDLE_C, CL_Disconnect},
    {510, LAMBIC_HANDLE_C, CL_Cancel},   {511, LAMBIC_HANDLE_NONE, CL_LogMessage},
};

VerbRow* findVerb(uint32_t verb) {
  for (VerbRow& row : verbs)
    if (row.verb == verb) return &row;
  return nullptr;
}

void traceVerb(const char* format, uint32_t verb) {
  if ((CCU_State().traceWord & CCU_TRACE_VERBS) == 0) return;
  char line[100];
  GLIB_SNPrintf(line, sizeof line, format, long(verb), VSP_VerbAsString(VSP_Verb(verb), "?"));
  CCU_Trace(CCU_TRACE_VERBS, "CORE", line);
}

}  // namespace

uint32_t LAMBIC_GetState() { return state.load(); }

LAMBIC_HandleKind LAMBIC_VerbHandleKind(uint32_t verb) {
  VerbRow* row = findVerb(verb);
  return row != nullptr ? row->kind : LAMBIC_HANDLE_NONE;
}

int LAMBIC_SetHandler(uint32_t verb, LAMBIC_Handler handler) {
  VerbRow* row = findVerb(verb);
  if (row == nullptr || handler == nullptr) return 1;
  row->handler = handler;
  return 0;
}

int CL_NotBuilt(LAMBIC_VerbCall* call) {
  LAMBIC_Request* r = call->request;
  int rc = CL_QUEUED;
  switch (LAMBIC_VerbHandleKind(r->verb)) {
    case LAMBIC_HANDLE_C:
      /* Cancel skips the busy check, yet a connection being torn down is refused even so. */
      rc = r->verb == 510 ? CCCNTXT_CheckHandleType(call, CTXT_TYPE_CONNECTION, false, false)
                          : CCCNTXT_CheckConnection(call);
      break;
    case LAMBIC_HANDLE_L: rc = CCCNTXT_CheckLogon(call); break;
    case LAMBIC_HANDLE_K: rc = CCCNTXT_CheckCursor(call); break;
    case LAMBIC_HANDLE_ANY: rc = CCCNTXT_CheckHandleType(call, r->small, true, true); break;
    default: break;
  }
  if (rc != CL_QUEUED) return CL_FAILED;
  CCCNTXT_PostDiagCode(call, CCU_DIAG_UNSUPPORTED, r->verb);
  return CL_FAILED;
}

void LAMBIC_Dispatch(LAMBIC_Request* request) {
  CCU_CoreLock_Enter();
  uint32_t verb = request->verb;
  if (state.load() != LAMBIC_STATE_UP) {
    *request->result = LAMBIC_ERROR;
    CCU_CoreLock_Leave();
    return;
  }
  ++activeCalls;
  traceVerb(">> Enter:%ld %s", verb);
  *request->result = LAMBIC_SUCCESS;
  LAMBIC_VerbCall call;
  std::memset(&call, 0, sizeof call);
  call.request = request;
  if (request->mode != LAMBIC_MODE_SYNC) {
    if (CCCNTXT_CheckAnyHandle(&call, true, true) == CL_QUEUED) CCCNTXT_PostDiagCode(&call, CCU_DIAG_CALL_MODE, verb);
  } else {
    VerbRow* row = findVerb(verb);
    int rc;
    if (row == nullptr) {
      if (CCCNTXT_CheckAnyHandle(&call, true, true) == CL_QUEUED) CCCNTXT_PostDiagCode(&call, CCU_DIAG_UNSUPPORTED, verb);
      rc = CL_FAILED;
    } else {
      rc = row->handler(&call);
    }
    if (rc == CL_QUEUED) {
      CCCNTXT_Connection* connection = call.connection;
      if (connection == nullptr) {
        CCCNTXT_PostDiagCode(&call, CCU_DIAG_INTERNAL, verb);
      } else {
        connection->busy = 1;
        int received;
        do {
          CCQUEUE_Send(connection);
          received = CCQUEUE_Receive(connection);
        } while (received == CL_QUEUED);
        connection->busy = 0;
        CL_AfterLogon(&call);
        CL_AfterXa(&call);
      }
    } else if (rc != CL_DONE && rc != CL_FAILED) {
      CCCNTXT_PostDiagCode(&call, CCU_DIAG_INTERNAL, verb);
    }
  }
  traceVerb("<< Leave:%ld %s", verb);
  if (--activeCalls == 0) noActiveCalls.notify_all();
  CCU_CoreLock_Leave();
}

int LAMBIC_Init(const LAMBIC_InitBlock* block) {
  std::lock_guard<std::mutex> serial(lifecycle);
  if (state.load() == LAMBIC_STATE_UP) return 0;
  if (CCU_Init(block) != 0) return 2;
  if (CCCNTXT_RegisterDestructors() != 0) {
    CCU_Exit();
    return 2;
  }
  if (CCQUEUE_Create() != 0) {
    CCU_DestroyAllHandles();
    CCU_Exit();
    return 2;
  }
  /* The verbs' handlers and chain items, as a start-up brings them (a test may have put its own
  ** in their place). */
  CCLIFE_Install();
  CCEXEC_Install();
  CCVARDEF_Install();
  CCPBIND_Install();
  CCXA_Install();
  CCDESCR_Install();
  CCFETCH_Install();
  state.store(LAMBIC_STATE_UP);
  return 0;
}

void LAMBIC_Exit() {
  std::lock_guard<std::mutex> serial(lifecycle);
  if (state.load() != LAMBIC_STATE_UP) return;
  CCU_CoreLock_Enter();
  /* Calls waiting on the network still use their connection, the queue and the buffers: refuse
  ** new calls and let those finish first. */
  state.store(LAMBIC_STATE_EXITING);
  {
    std::unique_lock<std::mutex> held(CCU_State().coreLock, std::adopt_lock);
    noActiveCalls.wait(held, [] { return activeCalls == 0; });
    held.release();
  }
  CCQUEUE_Destroy();
  CCU_DestroyAllHandles();
  /* From here every stub answers 2 again, as before start-up: nothing it could reach is left. */
  state.store(0);
  CCU_CoreLock_Leave();
  CCU_Exit();
}

/* ---- local lifecycle verbs ---- */

int CL_AllocConnect(LAMBIC_VerbCall* call) {
  auto* handle = reinterpret_cast<uint16_t*>(call->request->args[0]);
  *handle = 0;
  CCCNTXT_Connection* connection = nullptr;
  int rc = CCCNTXT_Connection_Create("", &connection);
  if (rc != CTXT_OK) {
    /* No handle exists to carry a diagnostic: the number itself is the result. */
    *call->request->result = CCU_MapError(2, rc);
    return CL_FAILED;
  }
  *handle = connection->header.entry->handle;
  return CL_DONE;
}

int CL_Disconnect(LAMBIC_VerbCall* call) {
  if (CCCNTXT_CheckConnection(call) != CL_QUEUED) return CL_FAILED;
  CCCNTXT_Connection* connection = call->connection;
  /* A Cancel waiting with the lock released still uses the session. */
  if (connection->cancels > 0) {
    CCU_Result_Set(call->request->result, LAMBIC_BUSY);
    return CL_FAILED;
  }
  /* Marked before the lock is released around the session disconnect: until the slot is free a
  ** second call on this tree answers "busy" instead of reaching freed memory. */
  connection->closing = 1;
  call->handleContext = nullptr;
  int rc = CCCNTXT_ReleaseHandle(&connection->header);
  call->connection = nullptr;
  if (rc != CTXT_OK) {
    *call->request->result = CCU_MapError(2, rc);
    return CL_FAILED;
  }
  return CL_DONE;
}

int CL_LogMessage(LAMBIC_VerbCall* call) {
  const auto* origin = reinterpret_cast<const char*>(call->request->args[0]);
  const auto* text = reinterpret_cast<const char*>(call->request->args[1]);
  CCU_Trace(CCU_TRACE_LOGMESSAGE, origin, text);
  return CL_DONE;
}
