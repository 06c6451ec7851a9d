/*
** crsecmgr: critical sections of the C modules.  They are re-entrant: the owning thread may
** enter again and must leave as often as it entered.  Leaving is only allowed on the owning
** thread.
*/
#ifndef VOBB_CRSECMGR_H
#define VOBB_CRSECMGR_H

#include <pthread.h>

#include "vobb/errlib.h"

struct CRSEC_CriticalSection {
  pthread_mutex_t mutex;   /* recursive */
};

/* Return 0.  A system call that fails (it cannot on a sound program: out of resources, leaving
** a section the thread does not own) pushes an origin-1 record and gives 1. */
int CRSEC_Init(CRSEC_CriticalSection* section, ERRLIB_ErrorStack* stack);
int CRSEC_Delete(CRSEC_CriticalSection* section, ERRLIB_ErrorStack* stack);
int CRSEC_Enter(CRSEC_CriticalSection* section, ERRLIB_ErrorStack* stack);
int CRSEC_Leave(CRSEC_CriticalSection* section, ERRLIB_ErrorStack* stack);

#endif
