/*
** trpoltcp: registration of endpoints in a poll set and the poll set's wake-up.
**
** The poll set itself (its construction, the poll loop and removal of entries) belongs to a
** server; the client never has one.  Registration and interruption are here so that a server
** built on this layer polls the same endpoints.  A second thread wakes a polling thread through
** the interrupt record, which has its own lock.
*/
#ifndef VONET_TRPOLTCP_H
#define VONET_TRPOLTCP_H

#include <cstdint>

#include "vobb/crsecmgr.h"
#include "vobb/errlib.h"
#include "vobb/stasync.h"
#include "vonet/treptcp.h"

constexpr uint32_t TRPOLL_MAX_ENTRIES = 32768;

/* Poll-set states. */
enum : int32_t { TRPOLL_STATE_POLLING = 2, TRPOLL_STATE_CLOSING = 3, TRPOLL_STATE_CLOSED = 4 };
/* Option bits. */
enum : uint32_t { TRPOLL_OPTION_WAKE_ON_ADD = 0x1 };
/* Interrupt kinds: a wake-up socket that is closed, or one on which one byte is sent. */
enum : uint32_t { TRPOLL_INTERRUPT_CLOSE = 1, TRPOLL_INTERRUPT_SEND = 3, TRPOLL_INTERRUPT_SEND_ALT = 5 };
constexpr uint16_t TRPOLL_INTERRUPT_SET = 2;

struct TRPOLL_Interrupt {
  uint32_t kind;
  CRSEC_CriticalSection lock;
  uint16_t flag;                   /* TRPOLL_INTERRUPT_SET while a wake-up is pending */
  GNSKT_Socket closeSocket;
  GNSKT_Socket sendSocket;
};

struct TRPOLL_Entry {
  TRPOLL_Entry* next;
  TRPOLL_Entry* previous;
  TrEndPoint* endpoint;
  uint32_t events;
  uint8_t flag;
  uint32_t reserved;
  uint32_t registeredTick;         /* milliseconds of a monotonic clock */
  int32_t marker;                  /* -1 */
};

struct TRPOLL_PollSet {
  uint32_t options;
  int32_t state;
  TRPOLL_Interrupt interrupt;
  STASYNC_Object* lock;
  uint32_t readCount;
  uint32_t writeCount;
  uint32_t exceptionCount;
  uint32_t acceptCount;
  TRPOLL_Entry* head;
  TRPOLL_Entry* tail;
};

/* events: bits of 0x37 only. */
int TRPOLL_Add(TRPOLL_PollSet* pollSet, TrEndPoint* endpoint, uint32_t events, ERRLIB_ErrorStack* stack);
int TRPOLL_PollInt_Set(TRPOLL_Interrupt* interrupt, ERRLIB_ErrorStack* stack);
uint32_t TRPOLL_GetMaxEntries();

#endif
