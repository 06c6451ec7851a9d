/*
** stasync: the state object over a robust recursive mutex and a condition variable.
**
** The condition variable alone would let a spurious wake-up pass for a pulse and would let one
** pulse release several waiters; `wakeups` counts the pulses given to threads actually waiting,
** so exactly one waiter takes each pulse and a pulse with nobody waiting is lost.
*/
#include "vobb/stasync.h"

#include <cerrno>
#include <ctime>

#include "vobb/memmgr.h"

namespace {

// Pushes one record of this module and returns 1, so a caller can return or assign the result
// directly as its failure code.
int own(ERRLIB_ErrorStack* stack, int32_t id, const char* function) {
  ERRLIB_PUSH(stack, id, ERRLIB_ORIGIN_STATE, nullptr, nullptr, function, nullptr);
  return 1;
}

// Pushes the system record first and the module's own above it, so the stack reads from cause to
// consequence. The code comes from the pthread return value, because these calls do not set errno.
int systemFailure(ERRLIB_ErrorStack* stack, int code, const char* call, int32_t id, const char* function) {
  ERRLIB_PUSH(stack, code, ERRLIB_ORIGIN_OS, nullptr, call, function, nullptr);
  return own(stack, id, function);
}

/* An owner that died while holding the mutex leaves it to us: that counts as taken. */
int recoverAbandoned(pthread_mutex_t* mutex, int rc) {
  // Without this call, the next unlock would make a robust mutex permanently unusable. Zero from
  // it means the caller holds the mutex normally; the guarded state keeps whatever value the dead
  // owner left.
  if (rc == EOWNERDEAD) return pthread_mutex_consistent(mutex);
  return rc;
}

int take(STASYNC_Object* object, ERRLIB_ErrorStack* stack, const char* function) {
  int rc = recoverAbandoned(&object->mutex, pthread_mutex_lock(&object->mutex));
  return rc == 0 ? 0 : systemFailure(stack, rc, "pthread_mutex_lock", STASYNC_ERR_MUTEX_TAKE, function);
}

/* A failure to release is only reported when nothing else went wrong in the call. */
int release(STASYNC_Object* object, ERRLIB_ErrorStack* stack, const char* function, bool report) {
  int rc = pthread_mutex_unlock(&object->mutex);
  if (rc == 0) return 0;
  if (report) systemFailure(stack, rc, "pthread_mutex_unlock", STASYNC_ERR_MUTEX_RELEASE, function);
  return 1;
}

/* The common tail of the state operations: release unless asked to keep the mutex. */
int finish(STASYNC_Object* object, int result, uint8_t keepLocked, ERRLIB_ErrorStack* stack, const char* function) {
  // With keepLocked set the mutex stays held even after a failure, so the caller owes the matching
  // unlock.
  if (keepLocked) return result;
  // An earlier failure takes precedence: the unlock is still attempted, but its own failure then
  // adds no record and does not replace the result.
  int released = release(object, stack, function, result == 0);
  return result != 0 ? result : released;
}

// Gives an absolute time, as pthread_cond_timedwait expects. The clock must be the one
// STASYNC_Create sets on the condition variable, or the two times could not be compared.
timespec deadlineAfter(int32_t milliseconds) {
  timespec at;
  clock_gettime(CLOCK_MONOTONIC, &at);
  at.tv_sec += milliseconds / 1000;
  at.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
  // Carries into the seconds, since a nanosecond part of 1000000000 or more is refused with
  // EINVAL. Example: 10.7 s plus 2500 ms first gives 12 s and 1200000000 ns, then 13 s and
  // 200000000 ns.
  if (at.tv_nsec >= 1000000000L) {
    at.tv_sec += 1;
    at.tv_nsec -= 1000000000L;
  }
  return at;
}

}  // namespace

int STASYNC_Create(STASYNC_Object** object, ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "STASYNC_Create";
  if (object == nullptr) return own(stack, STASYNC_ERR_NULL_OBJECT, kFn);
  *object = nullptr;
  // Nothing below sets waiters or wakeups, so both counters rely on the block arriving zeroed.
  STASYNC_Object* made = static_cast<STASYNC_Object*>(MMFLAT_CALLOC(sizeof(STASYNC_Object), stack));
  if (made == nullptr) return 1;

  pthread_condattr_t eventAttributes;
  int rc = pthread_condattr_init(&eventAttributes);
  if (rc == 0) {
    // With the monotonic clock, setting the system's wall clock neither shortens nor stretches a
    // wait.
    rc = pthread_condattr_setclock(&eventAttributes, CLOCK_MONOTONIC);
    if (rc == 0) rc = pthread_cond_init(&made->event, &eventAttributes);
    pthread_condattr_destroy(&eventAttributes);
  }
  if (rc != 0) {
    MMFLAT_FREE(made, stack);
    return systemFailure(stack, rc, "pthread_cond_init", STASYNC_ERR_EVENT_CREATE, kFn);
  }

  pthread_mutexattr_t mutexAttributes;
  rc = pthread_mutexattr_init(&mutexAttributes);
  if (rc == 0) {
    rc = pthread_mutexattr_settype(&mutexAttributes, PTHREAD_MUTEX_RECURSIVE);
    // Robust makes a lock return EOWNERDEAD when the owner has died, instead of blocking forever;
    // recoverAbandoned handles that code.
    if (rc == 0) rc = pthread_mutexattr_setrobust(&mutexAttributes, PTHREAD_MUTEX_ROBUST);
    if (rc == 0) rc = pthread_mutex_init(&made->mutex, &mutexAttributes);
    pthread_mutexattr_destroy(&mutexAttributes);
  }
  if (rc != 0) {
    // The condition variable already exists at this point and must be undone before its memory
    // goes.
    pthread_cond_destroy(&made->event);
    MMFLAT_FREE(made, stack);
    return systemFailure(stack, rc, "pthread_mutex_init", STASYNC_ERR_MUTEX_CREATE, kFn);
  }
  *object = made;
  return 0;
}

// Each step runs even if the one before failed, and the memory is released in either case, so the
// pointer is dead whatever the result. No thread may still be waiting on the object or holding its
// mutex.
int STASYNC_Destroy(STASYNC_Object* object, ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "STASYNC_Destroy";
  if (object == nullptr) return own(stack, STASYNC_ERR_NULL_OBJECT, kFn);
  int result = 0;
  int rc = pthread_cond_destroy(&object->event);
  if (rc != 0) result = systemFailure(stack, rc, "pthread_cond_destroy", STASYNC_ERR_EVENT_CLOSE, kFn);
  rc = pthread_mutex_destroy(&object->mutex);
  if (rc != 0) result = systemFailure(stack, rc, "pthread_mutex_destroy", STASYNC_ERR_MUTEX_CLOSE, kFn);
  MMFLAT_FREE(object, stack);
  return result;
}

int STASYNC_StateLock(STASYNC_Object* object, ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "STASYNC_StateLock";
  if (object == nullptr) return own(stack, STASYNC_ERR_NULL_OBJECT, kFn);
  return take(object, stack, kFn);
}

int STASYNC_StateUnLock(STASYNC_Object* object, ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "STASYNC_StateUnLock";
  if (object == nullptr) return own(stack, STASYNC_ERR_NULL_OBJECT, kFn);
  return release(object, stack, kFn, true);
}

int STASYNC_StateCheck(STASYNC_Object* object, int32_t* state, int32_t value, uint8_t locked, uint8_t keepLocked,
                       ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "STASYNC_StateCheck";
  if (object == nullptr || state == nullptr) return own(stack, STASYNC_ERR_NULL_OBJECT, kFn);
  // A failed take returns directly, past finish, because there is no lock to release.
  if (!locked && take(object, stack, kFn) != 0) return 1;
  int result = *state == value ? 0 : own(stack, STASYNC_ERR_WRONG_STATE, kFn);
  return finish(object, result, keepLocked, stack, kFn);
}

int STASYNC_StateChange(STASYNC_Object* object, int32_t* state, int32_t expected, int32_t newValue, uint8_t pulse,
                        uint8_t locked, uint8_t keepLocked, ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "STASYNC_StateChange";
  if (object == nullptr || state == nullptr) return own(stack, STASYNC_ERR_NULL_OBJECT, kFn);
  if (!locked && take(object, stack, kFn) != 0) return 1;
  int result = 0;
  if (*state != expected) {
    result = own(stack, STASYNC_ERR_WRONG_STATE, kFn);
  } else {
    *state = newValue;
    // A pulse counts only while some waiter has none assigned yet. With two threads waiting, two
    // pulses raise wakeups to 2, and a third is dropped; otherwise it would be left over for a
    // later waiter.
    if (pulse && object->waiters > object->wakeups) {
      ++object->wakeups;
      int rc = pthread_cond_signal(&object->event);
      if (rc != 0) {
        // Takes the pulse back, as no thread was signalled for it. The state keeps its new value
        // although the call reports failure.
        --object->wakeups;
        result = systemFailure(stack, rc, "pthread_cond_signal", STASYNC_ERR_EVENT_PULSE, kFn);
      }
    }
  }
  return finish(object, result, keepLocked, stack, kFn);
}

int STASYNC_WaitForStateChange(STASYNC_Object* object, int32_t* state, int32_t wanted, int32_t timeoutMs,
                               uint8_t locked, uint8_t keepLocked, ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "STASYNC_WaitForStateChange";
  if (object == nullptr || state == nullptr) return own(stack, STASYNC_ERR_NULL_OBJECT, kFn);
  if (!locked && take(object, stack, kFn) != 0) return 1;
  /* Checked with the mutex held so that the keep-locked promise holds on this failure too. */
  if (timeoutMs < 0) return finish(object, own(stack, STASYNC_ERR_NEGATIVE_TIMEOUT, kFn), keepLocked, stack, kFn);
  if (*state == wanted) return finish(object, 0, keepLocked, stack, kFn);

  const bool unlimited = timeoutMs == STASYNC_INFINITE;
  // Computed once before the loop, so spurious wake-ups do not extend the total time. A time-out
  // of 0 gives a deadline of now.
  const timespec deadline = unlimited ? timespec{} : deadlineAfter(timeoutMs);
  bool woken = false;
  int rc = 0;
  // Counted while the mutex is held. The wait releases the mutex atomically, so a thread that then
  // changes the state already sees this waiter.
  ++object->waiters;
  for (;;) {
    rc = unlimited ? pthread_cond_wait(&object->event, &object->mutex)
                   : pthread_cond_timedwait(&object->event, &object->mutex, &deadline);
    rc = recoverAbandoned(&object->mutex, rc);
    // Tested before rc, so a pulse that arrives together with the time-out still counts as a
    // wake-up. Leaving on the time-out first would strand the pulse and let wakeups exceed
    // waiters.
    if (object->wakeups > 0) {
      --object->wakeups;
      woken = true;
      break;
    }
    if (rc != 0) break;  /* time-out or a failed wait; a bare return is spurious: wait on */
  }
  --object->waiters;
  /* The wait hands the mutex back in every case above. */
  int result = 0;
  // Without a pulse the loop ends only on a nonzero rc, so there is always a code to report here.
  if (!woken) {
    if (rc == ETIMEDOUT) {
      result = own(stack, STASYNC_ERR_TIMEOUT, kFn);
    } else {
      result = systemFailure(stack, rc, unlimited ? "pthread_cond_wait" : "pthread_cond_timedwait", STASYNC_ERR_WAIT, kFn);
    }
  } else if (*state != wanted) {
    // The pulse may have announced another value, or another thread may have changed the state
    // again before this one got the mutex back.
    result = own(stack, STASYNC_ERR_WRONG_STATE, kFn);
  }
  return finish(object, result, keepLocked, stack, kFn);
}
