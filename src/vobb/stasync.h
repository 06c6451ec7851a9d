/*
** stasync: a state object.  It guards a 32-bit state variable that lives in the caller's own
** structure: a mutex serialises every look at and change of it, and a wake-up signal lets one
** thread wait until another moves the variable to a wanted value.  The session layer keeps its
** session and channel states this way.
**
** A pulse wakes at most one waiting thread; a pulse with no waiter is lost, so a waiter always
** tests the variable under the mutex before it waits (WaitForStateChange does).
**
** Flags (0 or 1): `locked` - the caller already holds the mutex, the call does not take it;
** `keepLocked` - the call returns with the mutex held, whether it succeeds or not.
**
** The mutex is re-entrant, but a wait gives up only one level of it: a thread must hold it at
** most once when it waits, or no other thread can change the state meanwhile.
*/
#ifndef VOBB_STASYNC_H
#define VOBB_STASYNC_H

#include <pthread.h>

#include <cstdint>

#include "vobb/errlib.h"

/* Error ids (origin ERRLIB_ORIGIN_STATE). */
enum : int32_t {
  STASYNC_ERR_EVENT_CREATE = 2,
  STASYNC_ERR_EVENT_PULSE = 3,
  STASYNC_ERR_WAIT = 4,
  STASYNC_ERR_EVENT_CLOSE = 5,
  STASYNC_ERR_MUTEX_CREATE = 6,
  STASYNC_ERR_MUTEX_TAKE = 7,
  STASYNC_ERR_MUTEX_CLOSE = 8,
  STASYNC_ERR_MUTEX_RELEASE = 9,
  STASYNC_ERR_NULL_OBJECT = 10,
  STASYNC_ERR_WRONG_STATE = 11,   /* the variable does not hold the expected or wanted value */
  STASYNC_ERR_NEGATIVE_TIMEOUT = 12,
  STASYNC_ERR_TIMEOUT = 13
};

/* Time-out of WaitForStateChange meaning no limit. */
constexpr int32_t STASYNC_INFINITE = 0x7FFFFFFF;

struct STASYNC_Object {
  pthread_mutex_t mutex;    /* recursive and robust: a mutex whose owner died counts as taken */
  pthread_cond_t event;     /* on CLOCK_MONOTONIC */
  int32_t waiters;          /* threads inside a wait; under the mutex */
  int32_t wakeups;          /* pulses not yet taken by a waiter (never more than waiters) */
};

int STASYNC_Create(STASYNC_Object** object, ERRLIB_ErrorStack* stack);
int STASYNC_Destroy(STASYNC_Object* object, ERRLIB_ErrorStack* stack);
int STASYNC_StateLock(STASYNC_Object* object, ERRLIB_ErrorStack* stack);
int STASYNC_StateUnLock(STASYNC_Object* object, ERRLIB_ErrorStack* stack);
/* Success when *state equals value, else STASYNC_ERR_WRONG_STATE. */
int STASYNC_StateCheck(STASYNC_Object* object, int32_t* state, int32_t value, uint8_t locked, uint8_t keepLocked,
                       ERRLIB_ErrorStack* stack);
/* When *state equals expected it becomes newValue and, with pulse 1, one waiter is woken;
** otherwise STASYNC_ERR_WRONG_STATE and nothing changes. */
int STASYNC_StateChange(STASYNC_Object* object, int32_t* state, int32_t expected, int32_t newValue, uint8_t pulse,
                        uint8_t locked, uint8_t keepLocked, ERRLIB_ErrorStack* stack);
/* Returns at once when *state already holds wanted; otherwise waits once (up to timeoutMs, or
** without limit for STASYNC_INFINITE) for a pulse and then reports whether *state holds wanted
** (STASYNC_ERR_WRONG_STATE when not; there is no second wait).  STASYNC_ERR_TIMEOUT when no pulse
** came in time. */
int STASYNC_WaitForStateChange(STASYNC_Object* object, int32_t* state, int32_t wanted, int32_t timeoutMs,
                               uint8_t locked, uint8_t keepLocked, ERRLIB_ErrorStack* stack);

#endif
