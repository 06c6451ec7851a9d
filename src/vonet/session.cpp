/*
** session: life cycle of a session, its two transport channels, the session key, the abort and
** exception-report parameters, and the lock with its wake-ups.  The protocol table is in
** sesstab.cpp, the attributes in sessattr.cpp, the building and reading of SPDUs in sesspdu.cpp.
*/
#include "vonet/session.h"

#include <pthread.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "vobb/cntxtlib.h"
#include "vobb/memmgr.h"
#include "vobb/stasync.h"
#include "vonet/spdu.h"
#include "vonet/treptcp.h"
#include "vonet/wirebuf.h"

// Pushes one error record with the session origin and returns 1, so a caller can report and fail
// in one statement. When a helper has already pushed its own record, the caller adds another on
// top, and the stack then reads from the detailed cause up to the public routine.
int SESSION_Push(ERRLIB_ErrorStack* stack, int32_t id, const char* routine, int line) {
  ERRLIB_ErrorStack_Push(stack, ERRLIB_SEVERITY_ERROR, id, ERRLIB_ORIGIN_SESSION, nullptr, nullptr, routine, line,
                         nullptr);
  return 1;
}

// The waiter count is read once, before the first pulse, so waiters that leave during the loop do
// not cut it short. The variable's present value is passed for both value arguments. The callers
// here store the new value first and hold the lock over both steps.
void SESSION_WakeAll(STASYNC_Object* lock, int32_t* variable, ERRLIB_ErrorStack* stack) {
  /* A pulse wakes one waiter; every waiter must look again, so give one pulse per waiter. */
  int32_t waiters = lock->waiters;
  for (int32_t i = 0; i < waiters; ++i) {
    STASYNC_StateChange(lock, variable, *variable, *variable, 1, 1, 1, stack);
  }
}

// Waits until the variable equals the wanted value, the time runs out or the lock fails. It
// returns 0 only when the value was seen while the lock was held. A timeout and a lock failure
// both end with SESSION_ERR_LOCK on the stack.
int SESSION_WaitFor(STASYNC_Object* lock, int32_t* variable, int32_t wanted, int32_t seconds, const char* routine,
                    ERRLIB_ErrorStack* stack) {
  using Clock = std::chrono::steady_clock;
  const bool unlimited = seconds == SESSION_NO_TIMEOUT;
  // For an unlimited wait the deadline is simply the present time; it is never looked at, because
  // the check in the loop is skipped.
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(unlimited ? 0 : seconds);
  if (STASYNC_StateLock(lock, stack) != 0) return SESSION_Push(stack, SESSION_ERR_LOCK, routine, __LINE__);
  int result = 0;
  for (;;) {
    // Testing before waiting means that a value already in place returns at once, even if the
    // deadline has passed.
    if (*variable == wanted) break;
    /* Other kinds of wake-up share the lock's event and may take a pulse meant for this waiter,
    ** so wait in short slices and look again each time. */
    int32_t sliceMs = 200;
    if (!unlimited) {
      // The cast drops fractions of a millisecond, so less than 1 ms left counts as 0 and ends the
      // wait.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        result = SESSION_Push(stack, SESSION_ERR_LOCK, routine, __LINE__);
        break;
      }
      // The last slice is cut to the time that remains: with 150 ms left the wait is 150 ms and
      // not 200, so the slicing does not stretch the caller's limit.
      if (left < sliceMs) sliceMs = static_cast<int32_t>(left);
    }
    // Remembers how many records the caller already had, so that the cleanup below can drop
    // exactly those added by this slice.
    const int32_t before = stack == nullptr ? 0 : stack->count;
    int rc = STASYNC_WaitForStateChange(lock, variable, wanted, sliceMs, 1, 1, stack);
    if (rc != 0 && stack == nullptr) continue;  /* no records to tell a failure from a slice's end */
    if (rc != 0) {
      /* A slice that ends without the value is expected; drop only the records it pushed.  The
      ** list is read directly: the stack's peek and pop give an out-of-memory record first, and
      ** that may be the caller's own from long before this wait. */
      const ERRLIB_Error* last = stack->count > before ? stack->list[stack->count - 1] : nullptr;
      // The origin is compared along with the id, so a record of another component with the same
      // number is not taken for a slice's end. A failed wait that added no record leaves last null
      // and counts as a real failure.
      bool expected = last != nullptr && last->Origin == ERRLIB_ORIGIN_STATE &&
                      (last->Id == STASYNC_ERR_TIMEOUT || last->Id == STASYNC_ERR_WRONG_STATE);
      if (!expected) {
        result = SESSION_Push(stack, SESSION_ERR_LOCK, routine, __LINE__);
        break;
      }
      // Example: with 3 records before the slice and 5 after it, the loop removes two and stops at
      // 3. The slot is cleared and the count lowered before the record is destroyed, so the stack
      // does not point at a freed record while the destroy call, which is given the stack, runs.
      while (stack->count > before) {
        ERRLIB_Error* dropped = stack->list[stack->count - 1];
        stack->list[--stack->count] = nullptr;
        ERRLIB_Error_Destroy(dropped, stack);
      }
    }
  }
  STASYNC_StateUnLock(lock, stack);
  return result;
}

/* ---- life cycle ---- */

int SESSION_Create(void* owner, CNTXT_Context* ownerNode, const SESSION_Defaults* defaults, SESSION_Handle** session,
                   uint8_t role, ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "SESSION_Create";
  // The output pointer is left alone when these checks fail. Once they pass it is set to null, and
  // it receives the session only at the very end, so a later failure leaves null there.
  if (session == nullptr || defaults == nullptr || role > SESSION_ROLE_RESPONDER) {
    return SESSION_Push(stack, SESSION_ERR_PARAM, kFn, __LINE__);
  }
  *session = nullptr;
  // The zeroed memory matters: the cleanup below tests pointers for null to learn what was made,
  // and abort source and reason start at 0, which means that none was set.
  auto* made = static_cast<SESSION_Handle*>(MMFLAT_CALLOC(sizeof(SESSION_Handle), stack));
  if (made == nullptr) return SESSION_Push(stack, SESSION_ERR_MEMORY, kFn, __LINE__);
  made->owner = owner;
  made->role = role;
  made->nodeIndex = -1;
  // The context node is optional. If registering it fails, nothing but the bare record exists yet,
  // so only that is freed.
  if (ownerNode != nullptr &&
      CNTXT_New(ownerNode, CNTXT_TYPE_SESSION, made, 0, &made->node, &made->nodeIndex, stack) != 0) {
    MMFLAT_FREE(made, stack);
    return SESSION_Push(stack, SESSION_ERR_CONTEXT, kFn, __LINE__);
  }
  // The chain stops at the first step that fails and keeps one code for the final record. The
  // defaults are applied last, to a session that already has its lock and both channels.
  int failure = 0;
  if (STASYNC_Create(&made->lock, stack) != 0) {
    failure = SESSION_ERR_LOCK;
  } else if (SESSION_TransportChannel_Create(&made->firstChannel, stack) != 0 ||
             SESSION_TransportChannel_Create(&made->secondChannel, stack) != 0) {
    failure = SESSION_ERR_MEMORY;
  } else if (SESSION_Attribute_Defaults(made, defaults, stack) != 0) {
    failure = SESSION_ERR_DEFAULTS;
  }
  // Undoes the steps in reverse order. The null tests are needed because the chain may have
  // stopped at any step: if the second channel could not be made, the first one and the lock still
  // have to go.
  if (failure != 0) {
    if (made->secondChannel != nullptr) SESSION_TransportChannel_Destroy(made->secondChannel, stack);
    if (made->firstChannel != nullptr) SESSION_TransportChannel_Destroy(made->firstChannel, stack);
    if (made->lock != nullptr) STASYNC_Destroy(made->lock, stack);
    if (made->node != nullptr) CNTXT_Free(made->node, CNTXT_FREE_REFUSE_CHILDREN, stack);
    MMFLAT_FREE(made->serviceUrl, stack);
    MMFLAT_FREE(made, stack);
    return SESSION_Push(stack, failure, kFn, __LINE__);
  }
  // The two roles start with opposite turns, 1 for the initiator and 0 for the responder.
  // SESSION_IsCancelAllowed reads the turn differently for each role.
  if (role == SESSION_ROLE_INITIATOR) {
    made->state = SESSION_STATE_I_IDLE;
    made->turn = 1;
    made->runState = SESSION_RUN_NONE;
  } else {
    made->state = SESSION_STATE_R_IDLE;
    made->turn = 0;
    made->runState = SESSION_RUN_RESPONDER;
  }
  *session = made;
  return 0;
}

int SESSION_Destroy(SESSION_Handle* session, ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "SESSION_Destroy";
  if (session == nullptr) return SESSION_Push(stack, SESSION_ERR_PARAM, kFn, __LINE__);
  // Only a session that is idle, closed or aborted may be destroyed. In another state, such as
  // SESSION_STATE_DATA, the call is refused before anything is freed, and the caller has to close
  // or abort first.
  switch (session->state) {
    case SESSION_STATE_R_IDLE:
    case SESSION_STATE_I_IDLE:
    case SESSION_STATE_CLOSED:
    case SESSION_STATE_ABORTED:
      break;
    default:
      return SESSION_Push(stack, SESSION_ERR_STATE, kFn, __LINE__);
  }
  // From here a problem is noted while the teardown goes on, except that a context node that
  // cannot be freed ends the call with the session still allocated. A later problem replaces an
  // earlier one: live children followed by an open channel end with SESSION_ERR_CHANNEL.
  int failure = 0;
  if (session->node != nullptr) {
    // The children are counted before the recursive free. They do not stop the teardown, but the
    // call then reports a failure.
    int32_t children = 0;
    if (CNTXT_CountAllInstances(session->node, &children, stack) == 0 && children > 0) {
      failure = SESSION_ERR_LIVE_CHILDREN;
    }
    if (CNTXT_Free(session->node, CNTXT_FREE_RECURSIVE, stack) != 0) {
      return SESSION_Push(stack, SESSION_ERR_CONTEXT, kFn, __LINE__);
    }
    session->node = nullptr;
  }
  if (STASYNC_Destroy(session->lock, stack) != 0) failure = SESSION_ERR_LOCK;
  session->lock = nullptr;
  /* A channel still open is reported; its record goes with the session all the same (nothing
  ** could reach it afterwards), while its endpoint stays with whoever owns it. */
  SESSION_TransportChannel* channels[] = {session->firstChannel, session->secondChannel};
  // The records are freed directly because SESSION_TransportChannel_Destroy refuses an open
  // channel and would leave its record behind.
  for (SESSION_TransportChannel* channel : channels) {
    if (channel == nullptr) continue;
    if (channel->open == 1) {
      SESSION_Push(stack, SESSION_ERR_CHANNEL_OPEN, kFn, __LINE__);
      failure = SESSION_ERR_CHANNEL;
    }
    MMFLAT_FREE(channel, stack);
  }
  MMFLAT_FREE(session->keyData, stack);
  MMFLAT_FREE(session->serviceUrl, stack);
  MMFLAT_FREE(session, stack);
  return failure != 0 ? SESSION_Push(stack, failure, kFn, __LINE__) : 0;
}

// Shared body of the active and the passive open. It checks role and endpoint, lets the protocol
// table accept the event, ties the endpoint to the first channel, and then takes the session's own
// selector from the endpoint's local address.
static int openOnEndpoint(SESSION_Handle* session, TrEndPoint* endpoint, uint32_t kind, uint8_t expectedRole,
                          const char* routine, ERRLIB_ErrorStack* stack) {
  if (session == nullptr) return SESSION_Push(stack, SESSION_ERR_PARAM, routine, __LINE__);
  if (session->role != expectedRole) {
    return SESSION_Push(stack, expectedRole == SESSION_ROLE_INITIATOR ? SESSION_ERR_INITIATOR_ONLY
                                                                      : SESSION_ERR_RESPONDER_ONLY,
                        routine, __LINE__);
  }
  // This is stricter than SESSION_TransportChannel_Open, which takes either kind: here an
  // initiator needs an active endpoint and a responder an accepted one, and the endpoint must be
  // open.
  if (endpoint == nullptr || endpoint->state != TREP_STATE_OPEN || endpoint->kind != kind) {
    return SESSION_Push(stack, SESSION_ERR_UNUSABLE, routine, __LINE__);
  }
  // Saved before the table runs, because the event may change state and turn, and both must go
  // back if the channel then cannot be opened, for instance because it is already open.
  const uint32_t savedState = session->state;
  const uint8_t savedTurn = session->turn;
  if (SESSION_Protocol(session, SESSION_EV_TRANSPORT_CONNECTED, SESSION_DIR_IN, stack) != 0) {
    session->turn = savedTurn;
    return SESSION_Push(stack, SESSION_ERR_STATE, routine, __LINE__);
  }
  if (SESSION_TransportChannel_Open(session->firstChannel, endpoint, stack) != 0) {
    session->state = savedState;
    session->turn = savedTurn;
    return SESSION_Push(stack, SESSION_ERR_CHANNEL, routine, __LINE__);
  }
  // A session fills in only its own side: the initiator is the calling party and the responder the
  // called one.
  SESSION_Selector& own = expectedRole == SESSION_ROLE_INITIATOR ? session->calling : session->called;
  size_t length = 0;
  uint8_t address[SESSION_SELECTOR_MAX];
  // The length is checked against the size of the selector before it is narrowed to one byte and
  // used as the size of the copy.
  if (TrEndPoint_LocalAddrBin_Get(endpoint, address, sizeof address, &length, stack) != 0 ||
      length > SESSION_SELECTOR_MAX) {
    return SESSION_Push(stack, SESSION_ERR_UNUSABLE, routine, __LINE__);
  }
  own.length = static_cast<uint8_t>(length);
  std::memcpy(own.bytes, address, length);
  return 0;
}

int SESSION_ActiveOpen(SESSION_Handle* session, TrEndPoint* endpoint, ERRLIB_ErrorStack* stack) {
  return openOnEndpoint(session, endpoint, TREP_KIND_ACTIVE, SESSION_ROLE_INITIATOR, "SESSION_ActiveOpen", stack);
}

int SESSION_PassiveOpen(SESSION_Handle* session, TrEndPoint* endpoint, ERRLIB_ErrorStack* stack) {
  return openOnEndpoint(session, endpoint, TREP_KIND_ACCEPTED, SESSION_ROLE_RESPONDER, "SESSION_PassiveOpen", stack);
}

// Runs the table first, so a close that the present state does not allow leaves the channel open.
// The same event goes in as outbound for an initiator and as inbound for a responder.
int SESSION_Close(SESSION_Handle* session, ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "SESSION_Close";
  if (session == nullptr) return SESSION_Push(stack, SESSION_ERR_PARAM, kFn, __LINE__);
  const uint8_t direction = session->role == SESSION_ROLE_INITIATOR ? SESSION_DIR_OUT : SESSION_DIR_IN;
  if (SESSION_Protocol(session, SESSION_EV_TRANSPORT_CLOSED, direction, stack) != 0) {
    return SESSION_Push(stack, SESSION_ERR_STATE, kFn, __LINE__);
  }
  if (SESSION_TransportChannel_Close(session->firstChannel, stack) != 0) {
    return SESSION_Push(stack, SESSION_ERR_CHANNEL, kFn, __LINE__);
  }
  return 0;
}

int SESSION_Abort(SESSION_Handle* session, ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "SESSION_Abort";
  if (session == nullptr) return SESSION_Push(stack, SESSION_ERR_PARAM, kFn, __LINE__);
  // SESSION_AbortParam_Set has to come first. It accepts only values from 1 up, so a 0 in either
  // field means that no abort was prepared, and the session is left as it was.
  if (session->abortSource == 0 || session->abortReason == 0) {
    return SESSION_Push(stack, SESSION_ERR_NO_ABORT, kFn, __LINE__);
  }
  // Must be stored before the event below, which may change the state.
  session->stateBeforeAbort = session->state;
  // The result is not examined, so the channel and the key are dealt with whatever the table
  // answers.
  SESSION_Protocol(session, SESSION_EV_LOCAL_ABORT, SESSION_DIR_IN, stack);
  // The channel may be closed already, since setting a transport source closes it; without this
  // test the close would push a record for a channel that is not open.
  if (session->firstChannel != nullptr && session->firstChannel->open == 1) {
    SESSION_TransportChannel_Close(session->firstChannel, stack);
  }
  // Only an initiator gives up its key here. A responder keeps its copy until it is deregistered
  // or the session is destroyed.
  if (session->role == SESSION_ROLE_INITIATOR && session->keyData != nullptr) {
    SESSION_Key_Deregister(session, stack);
  }
  return 0;
}

// Only feeds the timeout event to the protocol table; no channel is closed and no key dropped in
// this routine.
int SESSION_TimeOut(SESSION_Handle* session, ERRLIB_ErrorStack* stack) {
  if (SESSION_Protocol(session, SESSION_EV_TIMEOUT, SESSION_DIR_IN, stack) != 0) {
    return SESSION_Push(stack, SESSION_ERR_STATE, "SESSION_TimeOut", __LINE__);
  }
  return 0;
}

// Checks the arguments for the four state queries and pushes the record under the name of the
// query. The queries therefore return 1 without a second record, and the result is not written on
// failure.
static int stateQuery(SESSION_Handle* session, uint8_t* result, const char* routine, ERRLIB_ErrorStack* stack) {
  if (session == nullptr || result == nullptr) return SESSION_Push(stack, SESSION_ERR_PARAM, routine, __LINE__);
  return 0;
}

int SESSION_IsAborted(SESSION_Handle* session, uint8_t* result, ERRLIB_ErrorStack* stack) {
  if (stateQuery(session, result, "SESSION_IsAborted", stack) != 0) return 1;
  *result = session->state == SESSION_STATE_ABORTED ? 1 : 0;
  return 0;
}

int SESSION_IsClosed(SESSION_Handle* session, uint8_t* result, ERRLIB_ErrorStack* stack) {
  if (stateQuery(session, result, "SESSION_IsClosed", stack) != 0) return 1;
  *result = session->state == SESSION_STATE_CLOSED ? 1 : 0;
  return 0;
}

// A closed session counts as finished whatever its abort fields hold. A released one counts only
// while both are 0: released with source 1 and reason 1 gives 0.
int SESSION_IsFinished(SESSION_Handle* session, uint8_t* result, ERRLIB_ErrorStack* stack) {
  if (stateQuery(session, result, "SESSION_IsFinished", stack) != 0) return 1;
  *result = session->state == SESSION_STATE_CLOSED ||
                    (session->state == SESSION_STATE_RELEASED && session->abortSource == 0 &&
                     session->abortReason == 0)
                ? 1
                : 0;
  return 0;
}

int SESSION_IsCancelAllowed(SESSION_Handle* session, uint8_t* result, ERRLIB_ErrorStack* stack) {
  if (stateQuery(session, result, "SESSION_IsCancelAllowed", stack) != 0) return 1;
  // In the data state the turn is read in opposite ways: an initiator may cancel while it does not
  // hold the turn, a responder while it does. The responder may also cancel with a connect or
  // finish received but not yet dealt with, whatever the turn.
  if (session->role == SESSION_ROLE_INITIATOR) {
    *result = session->state == SESSION_STATE_DATA && session->turn == 0 ? 1 : 0;
  } else {
    *result = (session->state == SESSION_STATE_DATA && session->turn == 1) ||
                      session->state == SESSION_STATE_R_CONNECT_RCVD || session->state == SESSION_STATE_R_FINISH_RCVD
                  ? 1
                  : 0;
  }
  return 0;
}

// The mutex is recursive, so a thread may take it again while holding it, and each successful call
// needs its own SESSION_Unlock.
int SESSION_Lock(SESSION_Handle* session, ERRLIB_ErrorStack* stack) {
  if (session == nullptr || STASYNC_StateLock(session->lock, stack) != 0) {
    return SESSION_Push(stack, SESSION_ERR_LOCK, "SESSION_Lock", __LINE__);
  }
  return 0;
}

// On 0 the caller owns the mutex. The timedOut pointer must not be null. It is 1 only when the
// deadline passed, which is how a caller tells a busy lock from a broken one, as both push
// SESSION_ERR_LOCK.
int SESSION_LockWithin(SESSION_Handle* session, uint32_t milliseconds, uint8_t* timedOut, ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "SESSION_LockWithin";
  *timedOut = 0;
  if (session == nullptr || session->lock == nullptr) return SESSION_Push(stack, SESSION_ERR_LOCK, kFn, __LINE__);
  /* Tries in short steps up to a monotonic deadline: the state object offers no timed take, and
  ** its mutex is robust and recursive, which a try keeps (an owner that died leaves it to us). */
  pthread_mutex_t* mutex = &session->lock->mutex;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    int rc = pthread_mutex_trylock(mutex);
    // EOWNERDEAD means that this thread now owns the mutex after its holder died. It must be
    // marked consistent before it is unlocked, or POSIX makes it unusable for everyone; if that
    // works, rc becomes 0 and the lock counts as taken.
    if (rc == EOWNERDEAD) rc = pthread_mutex_consistent(mutex);
    if (rc == 0) return 0;
    if (rc != EBUSY) return SESSION_Push(stack, SESSION_ERR_LOCK, kFn, __LINE__);
    // The deadline is tested after the try, so a limit of 0 milliseconds still makes one attempt.
    if (std::chrono::steady_clock::now() >= deadline) {
      *timedOut = 1;
      return SESSION_Push(stack, SESSION_ERR_LOCK, kFn, __LINE__);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

int SESSION_Unlock(SESSION_Handle* session, ERRLIB_ErrorStack* stack) {
  if (session == nullptr || STASYNC_StateUnLock(session->lock, stack) != 0) {
    return SESSION_Push(stack, SESSION_ERR_LOCK, "SESSION_Unlock", __LINE__);
  }
  return 0;
}

int SESSION_NotifyStop(SESSION_Handle* session, ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "SESSION_NotifyStop";
  if (session == nullptr || STASYNC_StateLock(session->lock, stack) != 0) {
    return SESSION_Push(stack, SESSION_ERR_LOCK, kFn, __LINE__);
  }
  // The new state is stored and the waiters are pulsed under one hold of the lock. SESSION_WaitFor
  // tests its variable under the same lock, so a waiter cannot read the old value in between.
  session->runState = SESSION_RUN_STOPPED;
  SESSION_WakeAll(session->lock, &session->runState, stack);
  STASYNC_StateUnLock(session->lock, stack);
  return 0;
}

// Returns 0 at once if no cancel is pending. Limits under one second are refused before the lock
// is touched.
int SESSION_WaitForCancelOff(SESSION_Handle* session, int32_t seconds, ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "SESSION_WaitForCancelOff";
  if (session == nullptr) return SESSION_Push(stack, SESSION_ERR_PARAM, kFn, __LINE__);
  if (seconds < 1) return SESSION_Push(stack, SESSION_ERR_WAIT_TOO_SHORT, kFn, __LINE__);
  return SESSION_WaitFor(session->lock, &session->cancelPending, 0, seconds, kFn, stack);
}

/* ---- channels ---- */

int SESSION_TransportChannel_Create(SESSION_TransportChannel** channel, ERRLIB_ErrorStack* stack) {
  // The zeroed record starts closed and without an endpoint. The caller owns it.
  static const char kFn[] = "SESSION_TransportChannel_Create";
  if (channel == nullptr) return SESSION_Push(stack, SESSION_ERR_PARAM, kFn, __LINE__);
  *channel = static_cast<SESSION_TransportChannel*>(MMFLAT_CALLOC(sizeof(SESSION_TransportChannel), stack));
  if (*channel == nullptr) return SESSION_Push(stack, SESSION_ERR_MEMORY, kFn, __LINE__);
  return 0;
}

int SESSION_TransportChannel_Destroy(SESSION_TransportChannel* channel, ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "SESSION_TransportChannel_Destroy";
  if (channel == nullptr) return SESSION_Push(stack, SESSION_ERR_PARAM, kFn, __LINE__);
  // An open channel must be closed first; the refusal leaves it unchanged.
  if (channel->open == 1) return SESSION_Push(stack, SESSION_ERR_CHANNEL_OPEN, kFn, __LINE__);
  MMFLAT_FREE(channel, stack);
  return 0;
}

int SESSION_TransportChannel_Open(SESSION_TransportChannel* channel, TrEndPoint* endpoint, ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "SESSION_TransportChannel_Open";
  if (channel == nullptr || endpoint == nullptr || channel->open == 1 ||
      (endpoint->kind != TREP_KIND_ACCEPTED && endpoint->kind != TREP_KIND_ACTIVE)) {
    return SESSION_Push(stack, SESSION_ERR_UNUSABLE, kFn, __LINE__);
  }
  // The endpoint is borrowed: the channel keeps the pointer, and neither closing nor destroying
  // the channel frees it.
  channel->endpoint = endpoint;
  channel->open = 1;
  return 0;
}

// Clears the flag only. The endpoint pointer stays in the record and the endpoint itself is not
// closed, so readers must go by the flag and not by the pointer.
int SESSION_TransportChannel_Close(SESSION_TransportChannel* channel, ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "SESSION_TransportChannel_Close";
  if (channel == nullptr || channel->open != 1) return SESSION_Push(stack, SESSION_ERR_CHANNEL_NOT_OPEN, kFn, __LINE__);
  channel->open = 0;
  return 0;
}

// The lock is passed in because a channel has none of its own. The wait is on the open flag
// becoming 0, so a closed channel returns at once.
int SESSION_TransportChannel_WaitForClose(int32_t seconds, SESSION_TransportChannel* channel, STASYNC_Object* lock,
                                          ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "SESSION_TransportChannel_WaitForClose";
  if (seconds < 1) return SESSION_Push(stack, SESSION_ERR_WAIT_TOO_SHORT, kFn, __LINE__);
  if (channel == nullptr || lock == nullptr) return SESSION_Push(stack, SESSION_ERR_PARAM, kFn, __LINE__);
  return SESSION_WaitFor(lock, &channel->open, 0, seconds, kFn, stack);
}

int SESSION_FirstChannel_Get(SESSION_Handle* session, TrEndPoint** endpoint, ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "SESSION_FirstChannel_Get";
  if (session == nullptr || endpoint == nullptr) return SESSION_Push(stack, SESSION_ERR_PARAM, kFn, __LINE__);
  // Access depends on the session state and not on the channel's flag. Before a transport is
  // connected, and after a close or abort, the caller gets an error and its pointer is not
  // written.
  switch (session->state) {
    case SESSION_STATE_R_IDLE:
    case SESSION_STATE_I_IDLE:
    case SESSION_STATE_CLOSED:
    case SESSION_STATE_ABORTED:
      return SESSION_Push(stack, SESSION_ERR_STATE, kFn, __LINE__);
    default:
      break;
  }
  *endpoint = session->firstChannel->endpoint;
  return 0;
}

// The second channel may be used only when the protocol options include it. The helper pushes the
// record itself under the caller's name, so callers just return 1.
static int needSecondChannel(SESSION_Handle* session, const char* routine, ERRLIB_ErrorStack* stack) {
  if (session == nullptr) return SESSION_Push(stack, SESSION_ERR_PARAM, routine, __LINE__);
  if ((session->protocolOptions & SESSION_OPT_SECOND_CHANNEL) == 0) {
    return SESSION_Push(stack, SESSION_ERR_NO_SECOND_CHANNEL, routine, __LINE__);
  }
  return 0;
}

int SESSION_SecondChannel_Open(SESSION_Handle* session, TrEndPoint* endpoint, ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "SESSION_SecondChannel_Open";
  if (needSecondChannel(session, kFn, stack) != 0) return 1;
  if (SESSION_TransportChannel_Open(session->secondChannel, endpoint, stack) != 0) {
    return SESSION_Push(stack, SESSION_ERR_CHANNEL, kFn, __LINE__);
  }
  return 0;
}

int SESSION_SecondChannel_Get(SESSION_Handle* session, TrEndPoint** endpoint, ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "SESSION_SecondChannel_Get";
  if (needSecondChannel(session, kFn, stack) != 0) return 1;
  if (endpoint == nullptr) return SESSION_Push(stack, SESSION_ERR_PARAM, kFn, __LINE__);
  // Needed because a closed channel still holds its old endpoint pointer.
  if (session->secondChannel->open != 1) return SESSION_Push(stack, SESSION_ERR_CHANNEL_NOT_OPEN, kFn, __LINE__);
  *endpoint = session->secondChannel->endpoint;
  return 0;
}

int SESSION_SecondChannel_Close(SESSION_Handle* session, ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "SESSION_SecondChannel_Close";
  if (needSecondChannel(session, kFn, stack) != 0) return 1;
  if (SESSION_TransportChannel_Close(session->secondChannel, stack) != 0) {
    return SESSION_Push(stack, SESSION_ERR_CHANNEL, kFn, __LINE__);
  }
  return 0;
}

// A session without the second-channel option gets the answer 0 and no error, unlike the open, get
// and close calls.
int SESSION_SecondChannel_IsOpen(SESSION_Handle* session, uint8_t* result, ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "SESSION_SecondChannel_IsOpen";
  if (session == nullptr || result == nullptr) return SESSION_Push(stack, SESSION_ERR_PARAM, kFn, __LINE__);
  *result = (session->protocolOptions & SESSION_OPT_SECOND_CHANNEL) != 0 && session->secondChannel->open == 1 ? 1 : 0;
  return 0;
}

// Unlike SESSION_SecondChannel_Close, this takes the lock and pulses the waiters, so that those in
// SESSION_SecondChannel_WaitForClose look again. It also succeeds when the channel is closed
// already.
int SESSION_SecondChannel_NotifyClose(SESSION_Handle* session, ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "SESSION_SecondChannel_NotifyClose";
  if (session == nullptr || STASYNC_StateLock(session->lock, stack) != 0) {
    return SESSION_Push(stack, SESSION_ERR_CHANNEL, kFn, __LINE__);
  }
  session->secondChannel->open = 0;
  SESSION_WakeAll(session->lock, &session->secondChannel->open, stack);
  STASYNC_StateUnLock(session->lock, stack);
  return 0;
}

int SESSION_SecondChannel_WaitForClose(SESSION_Handle* session, int32_t seconds, ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "SESSION_SecondChannel_WaitForClose";
  // The null test must come first, since the call after it reads the channel and lock out of the
  // session.
  if (session == nullptr ||
      SESSION_TransportChannel_WaitForClose(seconds, session->secondChannel, session->lock, stack) != 0) {
    return SESSION_Push(stack, SESSION_ERR_CHANNEL, kFn, __LINE__);
  }
  return 0;
}

/* ---- key ---- */

int SESSION_Key_Register(SESSION_Handle* session, const uint8_t* bytes, uint32_t length, ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "SESSION_Key_Register";
  if (session == nullptr) return SESSION_Push(stack, SESSION_ERR_PARAM, kFn, __LINE__);
  if (length == 0 || bytes == nullptr) return SESSION_Push(stack, SESSION_ERR_KEY_EMPTY, kFn, __LINE__);
  // A held key is never replaced silently; it has to be deregistered first.
  if (session->keyData != nullptr) return SESSION_Push(stack, SESSION_ERR_KEY_HELD, kFn, __LINE__);
  // The session keeps its own copy, so the caller may reuse or free its buffer after the call.
  auto* copy = static_cast<uint8_t*>(MMFLAT_MALLOC(length, stack));
  if (copy == nullptr) return SESSION_Push(stack, SESSION_ERR_MEMORY, kFn, __LINE__);
  std::memcpy(copy, bytes, length);
  session->keyData = copy;
  session->keyLength = length;
  return 0;
}

int SESSION_Key_Deregister(SESSION_Handle* session, ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "SESSION_Key_Deregister";
  if (session == nullptr) return SESSION_Push(stack, SESSION_ERR_PARAM, kFn, __LINE__);
  if (session->keyData == nullptr) return SESSION_Push(stack, SESSION_ERR_NO_KEY, kFn, __LINE__);
  // Pointer and length are cleared together, so SESSION_Key_Register accepts a new key and
  // SESSION_Key_Get reports null with length 0.
  MMFLAT_FREE(session->keyData, stack);
  session->keyData = nullptr;
  session->keyLength = 0;
  return 0;
}

// Lends the session's own buffer, not a copy. The pointer goes stale when the key is deregistered,
// an initiator aborts or the session is destroyed. Having no key is not an error here.
int SESSION_Key_Get(SESSION_Handle* session, SPDU_SessionKey* key, ERRLIB_ErrorStack* stack) {
  if (session == nullptr || key == nullptr) return SESSION_Push(stack, SESSION_ERR_PARAM, "SESSION_Key_Get", __LINE__);
  key->data = session->keyData;
  key->length = session->keyLength;
  return 0;
}

// Four bytes from offset 4 need at least 8 in all: a key of 8 bytes is just long enough, one of 7
// gives SESSION_ERR_NO_KEY.
int SESSION_Key_SessionId_Get(SESSION_Handle* session, uint32_t* id, ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "SESSION_Key_SessionId_Get";
  if (session == nullptr || id == nullptr) return SESSION_Push(stack, SESSION_ERR_PARAM, kFn, __LINE__);
  /* The id is bytes 4..7 of the key; a shorter key has none rather than a value read past it. */
  if (session->keyData == nullptr || session->keyLength < 8) {
    return SESSION_Push(stack, SESSION_ERR_NO_KEY, kFn, __LINE__);
  }
  *id = wirebuf::loadU32(session->keyData + 4);
  return 0;
}

/* ---- abort and exception-report parameters ---- */

int SESSION_AbortParam_Set(SESSION_Handle* session, uint32_t source, uint32_t reason, ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "SESSION_AbortParam_Set";
  if (session == nullptr) return SESSION_Push(stack, SESSION_ERR_PARAM, kFn, __LINE__);
  // Both ranges are checked before either value is stored, so source 3 with reason 62 changes
  // nothing. Refusing 0 keeps it free to mean that no abort is set, which SESSION_Abort and
  // SESSION_IsFinished rely on.
  if (source < 1 || source > 6) return SESSION_Push(stack, SESSION_ERR_SOURCE_RANGE, kFn, __LINE__);
  if (reason < 1 || reason > 61) return SESSION_Push(stack, SESSION_ERR_REASON_RANGE, kFn, __LINE__);
  session->abortSource = source;
  session->abortReason = reason;
  /* A transport failure leaves nothing to talk over. */
  if (source == SESSION_SRC_TRANSPORT && session->firstChannel->open == 1) {
    SESSION_TransportChannel_Close(session->firstChannel, stack);
  }
  return 0;
}

int SESSION_AbortParam_Get(SESSION_Handle* session, uint32_t* source, uint32_t* reason, ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "SESSION_AbortParam_Get";
  if (session == nullptr || source == nullptr || reason == nullptr) {
    return SESSION_Push(stack, SESSION_ERR_PARAM, kFn, __LINE__);
  }
  // The values can be read only once the session is released or aborted. After a plain release
  // both may be 0.
  if (session->state != SESSION_STATE_RELEASED && session->state != SESSION_STATE_ABORTED) {
    return SESSION_Push(stack, SESSION_ERR_STATE, kFn, __LINE__);
  }
  *source = session->abortSource;
  *reason = session->abortReason;
  return 0;
}

int SESSION_ExcRptParam_Set(SESSION_Handle* session, uint32_t reason, ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "SESSION_ExcRptParam_Set";
  if (session == nullptr) return SESSION_Push(stack, SESSION_ERR_PARAM, kFn, __LINE__);
  // The exception reason can be set and read only in the data state, so it must be fetched before
  // the session moves on.
  if (session->state != SESSION_STATE_DATA) return SESSION_Push(stack, SESSION_ERR_STATE, kFn, __LINE__);
  session->exceptionReason = reason;
  return 0;
}

int SESSION_ExcRptParam_Get(SESSION_Handle* session, uint32_t* reason, ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "SESSION_ExcRptParam_Get";
  if (session == nullptr || reason == nullptr) return SESSION_Push(stack, SESSION_ERR_PARAM, kFn, __LINE__);
  if (session->state != SESSION_STATE_DATA) return SESSION_Push(stack, SESSION_ERR_STATE, kFn, __LINE__);
  *reason = session->exceptionReason;
  return 0;
}
