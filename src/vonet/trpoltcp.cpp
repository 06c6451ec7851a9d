/*
** trpoltcp: poll-set registration and wake-up (see trpoltcp.h).
*/
#include "vonet/trpoltcp.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "vobb/memmgr.h"

namespace {

// Appends endpoints to a poll set's linked list and wakes the thread that polls it. An add checks
// its arguments and the endpoint first, then does all work on the set under the set's lock and
// leaves through exitHandler, which releases it. The wake-up has its own lock, taken inside the
// set's lock when an add triggers it, so code that needs both must take them in that order.
constexpr uint32_t kRegistrableEvents = 0x37;

/* Leaves the poll set's lock on every path out of TRPOLL_Add. */
int exitHandler(TRPOLL_PollSet* pollSet, int result, ERRLIB_ErrorStack* stack) {
  // The result argument is evaluated before the call, so an error is pushed while the lock is
  // still held. A failed unlock replaces the result, even a 0.
  if (STASYNC_StateUnLock(pollSet->lock, stack) != 0)
    return TrEp_Push(stack, TREP_ERR_POLLSET_LOCK, "TRPOLL_ExitHandler", __LINE__);
  return result;
}

// Walks the list from its head, so the caller must hold the set's lock.
bool isRegistered(const TRPOLL_PollSet* pollSet, const TrEndPoint* endpoint) {
  for (const TRPOLL_Entry* entry = pollSet->head; entry != nullptr; entry = entry->next)
    if (entry->endpoint == endpoint) return true;
  return false;
}

}  // namespace

uint32_t TRPOLL_GetMaxEntries() { return TRPOLL_MAX_ENTRIES; }

int TRPOLL_Add(TRPOLL_PollSet* pollSet, TrEndPoint* endpoint, uint32_t events, ERRLIB_ErrorStack* stack) {
  static const char* const kOp = "TRPOLL_Add";
  if (pollSet == nullptr || endpoint == nullptr) return TrEp_Push(stack, TREP_ERR_ARGUMENT, kOp, __LINE__);
  // Refuses an empty mask and one with a stray bit: 0x41 passes the first test (0x41 & 0x37 is 1)
  // but leaves 0x40 in the second.
  if ((events & kRegistrableEvents) == 0 || (events & ~kRegistrableEvents) != 0)
    return TrEp_Push(stack, TREP_ERR_EVENT_MASK, kOp, __LINE__);
  if (endpoint->state == TREP_STATE_NEW || endpoint->state == TREP_STATE_RELEASED ||
      endpoint->state == TREP_STATE_FAILED)
    return TrEp_Push(stack, TREP_ERR_STATE, kOp, __LINE__);
  // Compared as a whole, so accept combined with another event is refused too.
  if (endpoint->kind == TREP_KIND_LISTEN && events != TREP_EVENT_ACCEPT)
    return TrEp_Push(stack, TREP_ERR_LISTEN_ACCEPT, kOp, __LINE__);

  if (STASYNC_StateLock(pollSet->lock, stack) != 0) return TrEp_Push(stack, TREP_ERR_POLLSET_LOCK, kOp, __LINE__);
  if (pollSet->state == TRPOLL_STATE_CLOSING || pollSet->state == TRPOLL_STATE_CLOSED)
    return exitHandler(pollSet, TrEp_Push(stack, TREP_ERR_POLLSET_CLOSING, kOp, __LINE__), stack);
  if (isRegistered(pollSet, endpoint))
    return exitHandler(pollSet, TrEp_Push(stack, TREP_ERR_ALREADY_POLLED, kOp, __LINE__), stack);
  auto* entry = static_cast<TRPOLL_Entry*>(MMFLAT_CALLOC(sizeof(TRPOLL_Entry), stack));
  if (entry == nullptr) return exitHandler(pollSet, TrEp_Push(stack, TREP_ERR_NO_MEMORY, kOp, __LINE__), stack);
  entry->endpoint = endpoint;
  entry->events = events;
  // Only the low 32 bits are kept, so the tick wraps after about 49.7 days.
  entry->registeredTick = static_cast<uint32_t>(TrEp_NowMs());
  entry->marker = -1;
  // An entry counts once for each of its events, so the counters can add up to more than the
  // number of entries.
  if ((events & TREP_EVENT_READ) != 0) ++pollSet->readCount;
  if ((events & TREP_EVENT_WRITE) != 0) ++pollSet->writeCount;
  if ((events & TREP_EVENT_EXCEPTION) != 0) ++pollSet->exceptionCount;
  if ((events & TREP_EVENT_ACCEPT) != 0) ++pollSet->acceptCount;
  entry->previous = pollSet->tail;
  if (pollSet->tail != nullptr) pollSet->tail->next = entry;
  else pollSet->head = entry;
  pollSet->tail = entry;

  if ((pollSet->options & TRPOLL_OPTION_WAKE_ON_ADD) != 0 && pollSet->state == TRPOLL_STATE_POLLING &&
      TRPOLL_PollInt_Set(&pollSet->interrupt, stack) != 0)
    return exitHandler(pollSet, TrEp_Push(stack, TREP_ERR_POLL_INTERRUPT, kOp, __LINE__), stack);
  return exitHandler(pollSet, 0, stack);
}

int TRPOLL_PollInt_Set(TRPOLL_Interrupt* interrupt, ERRLIB_ErrorStack* stack) {
  static const char* const kOp = "TRPOLL_PollInt_Set";
  if (interrupt == nullptr) return TrEp_Push(stack, TREP_ERR_ARGUMENT, kOp, __LINE__);
  if (CRSEC_Enter(&interrupt->lock, stack) != 0) return TrEp_Push(stack, TREP_ERR_LOCK, kOp, __LINE__);
  int result = 0;
  // While the flag is set, further calls return 0 without another close or byte.
  if (interrupt->flag != TRPOLL_INTERRUPT_SET) {
    interrupt->flag = TRPOLL_INTERRUPT_SET;
    if (interrupt->kind == TRPOLL_INTERRUPT_CLOSE) {
      GNSKT_Socket socket = interrupt->closeSocket;
      // Cleared before the close, so a later wake-up cannot close a descriptor number the system
      // has since reused.
      interrupt->closeSocket = GNSKT_NO_SOCKET;
      if (socket != GNSKT_NO_SOCKET && close(socket) != 0) {
        TrEp_PushSystem(stack, errno, "close", kOp, __LINE__);
        result = TrEp_Push(stack, TREP_ERR_SOCKET_CALL, kOp, __LINE__);
      }
    } else if (interrupt->kind == TRPOLL_INTERRUPT_SEND || interrupt->kind == TRPOLL_INTERRUPT_SEND_ALT) {
      ssize_t sent;
      // MSG_NOSIGNAL turns a broken connection into an error return instead of a SIGPIPE; an
      // interrupted send is repeated.
      do sent = send(interrupt->sendSocket, "#", 1, MSG_NOSIGNAL);
      while (sent < 0 && errno == EINTR);
      if (sent != 1) {
        TrEp_PushSystem(stack, errno, "send", kOp, __LINE__);
        result = TrEp_Push(stack, TREP_ERR_SOCKET_CALL, kOp, __LINE__);
      }
    }
  }
  if (CRSEC_Leave(&interrupt->lock, stack) != 0) return TrEp_Push(stack, TREP_ERR_LOCK, kOp, __LINE__);
  return result;
}
