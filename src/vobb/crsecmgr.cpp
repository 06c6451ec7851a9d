/*
** crsecmgr: re-entrant critical sections over a recursive pthread mutex.
*/
#include "vobb/crsecmgr.h"

#include <cerrno>

namespace {

// Wraps a pthread mutex so that a failure becomes a record on the caller's error stack and a
// return of 1. CRSEC_Init must come first and makes the mutex recursive; the section's own memory
// stays with the caller. The pthread calls return their error code rather than set errno, so the
// return value is what gets recorded.
int systemFailure(ERRLIB_ErrorStack* stack, int code, const char* call, const char* function) {
  ERRLIB_PUSH(stack, code, ERRLIB_ORIGIN_OS, nullptr, call, function, nullptr);
  return 1;
}

}  // namespace

int CRSEC_Init(CRSEC_CriticalSection* section, ERRLIB_ErrorStack* stack) {
  if (section == nullptr) return systemFailure(stack, EINVAL, "pthread_mutex_init", "CRSEC_Init");
  pthread_mutexattr_t attributes;
  int rc = pthread_mutexattr_init(&attributes);
  if (rc != 0) return systemFailure(stack, rc, "pthread_mutexattr_init", "CRSEC_Init");
  // The type must be set before the mutex is made from these attributes; without it the owner's
  // second enter could deadlock.
  rc = pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  if (rc == 0) rc = pthread_mutex_init(&section->mutex, &attributes);
  // The attributes serve only the initialisation, so they are released on success and failure
  // alike.
  pthread_mutexattr_destroy(&attributes);
  return rc == 0 ? 0 : systemFailure(stack, rc, "pthread_mutex_init", "CRSEC_Init");
}

int CRSEC_Delete(CRSEC_CriticalSection* section, ERRLIB_ErrorStack* stack) {
  if (section == nullptr) return systemFailure(stack, EINVAL, "pthread_mutex_destroy", "CRSEC_Delete");
  int rc = pthread_mutex_destroy(&section->mutex);
  return rc == 0 ? 0 : systemFailure(stack, rc, "pthread_mutex_destroy", "CRSEC_Delete");
}

int CRSEC_Enter(CRSEC_CriticalSection* section, ERRLIB_ErrorStack* stack) {
  if (section == nullptr) return systemFailure(stack, EINVAL, "pthread_mutex_lock", "CRSEC_Enter");
  int rc = pthread_mutex_lock(&section->mutex);
  return rc == 0 ? 0 : systemFailure(stack, rc, "pthread_mutex_lock", "CRSEC_Enter");
}

int CRSEC_Leave(CRSEC_CriticalSection* section, ERRLIB_ErrorStack* stack) {
  if (section == nullptr) return systemFailure(stack, EINVAL, "pthread_mutex_unlock", "CRSEC_Leave");
  int rc = pthread_mutex_unlock(&section->mutex);
  return rc == 0 ? 0 : systemFailure(stack, rc, "pthread_mutex_unlock", "CRSEC_Leave");
}
