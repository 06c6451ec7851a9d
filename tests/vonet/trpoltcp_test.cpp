// Poll-set registration and the wake-up of a polling thread.
#include "vonet/trpoltcp.h"

#include <sys/socket.h>
#include <unistd.h>

#include "transport_fixture.h"

namespace {

using crvtest::records;
using Records = std::vector<std::pair<int32_t, int32_t>>;

// Builds a poll set by hand from zeroed memory, two locks and a socket pair. The interrupt sends
// on wake_[0], and the test plays the polling thread by reading wake_[1].
class PollSetTest : public crvtest::TransportTest {
 protected:
  void SetUp() override {
    crvtest::TransportTest::SetUp();
    ASSERT_EQ(STASYNC_Create(&set_.lock, stack_), 0);
    ASSERT_EQ(CRSEC_Init(&set_.interrupt.lock, stack_), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, wake_), 0);
    set_.interrupt.kind = TRPOLL_INTERRUPT_SEND;
    set_.interrupt.sendSocket = wake_[0];
    set_.interrupt.closeSocket = GNSKT_NO_SOCKET;
  }
  void TearDown() override {
    // Entries that TRPOLL_Add linked in are freed here, with next read before its entry goes. The
    // endpoints they point to are not touched; each test discards its own.
    for (TRPOLL_Entry* entry = set_.head; entry != nullptr;) {
      TRPOLL_Entry* next = entry->next;
      MMFLAT_FREE(entry, stack_);
      entry = next;
    }
    STASYNC_Destroy(set_.lock, stack_);
    CRSEC_Delete(&set_.interrupt.lock, stack_);
    close(wake_[0]);
    close(wake_[1]);
    crvtest::TransportTest::TearDown();
  }
  // Bytes waiting on the poller's side of the wake-up pair.
  std::string wakeBytes() {
    // MSG_DONTWAIT turns "nothing there" into an empty string instead of a hang. Reading also
    // consumes, so a later call sees only newer bytes, and the buffer has room to show a surplus
    // one.
    char buffer[8];
    ssize_t n = recv(wake_[1], buffer, sizeof buffer, MSG_DONTWAIT);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
  }

  TRPOLL_PollSet set_{};
  int wake_[2] = {-1, -1};
};

TEST_F(PollSetTest, RegistersOpenEndpointsOnceAndCountsInterests) {
  crvtest::LoopbackSocket listener(true);
  TrEndPoint* endpoint = newEndpoint();
  uint32_t status = 0;
  ASSERT_EQ(TrEndPoint_ActiveOpen(endpoint, connectBlock(listener.portNetwork()), &status, stack_), 0);
  TrEndPoint* fresh = newEndpoint();

  // The refusals in order: an endpoint that was never opened gives 19, an interest of 0 or
  // TREP_EVENT_NONE gives 7, and a missing set gives 1.
  EXPECT_EQ(TRPOLL_Add(&set_, fresh, TREP_EVENT_READ, stack_), 1);
  EXPECT_EQ(TRPOLL_Add(&set_, endpoint, 0, stack_), 1);
  EXPECT_EQ(TRPOLL_Add(&set_, endpoint, TREP_EVENT_NONE, stack_), 1);
  EXPECT_EQ(TRPOLL_Add(nullptr, endpoint, TREP_EVENT_READ, stack_), 1);
  EXPECT_EQ(records(stack_), (Records{{54, 19}, {54, 7}, {54, 7}, {54, 1}}));
  ERRLIB_ErrorStack_Clear(stack_);

  ASSERT_EQ(TRPOLL_Add(&set_, endpoint, TREP_EVENT_READ | TREP_EVENT_EXCEPTION | 0x10, stack_), 0);
  // Registration goes by endpoint and not by event: a second add is refused with 24 even for an
  // interest not yet held. Head equal to tail and a writeCount of 0 show that it left no trace.
  EXPECT_EQ(TRPOLL_Add(&set_, endpoint, TREP_EVENT_WRITE, stack_), 1);
  EXPECT_EQ(records(stack_), (Records{{54, 24}}));
  ASSERT_NE(set_.head, nullptr);
  EXPECT_EQ(set_.head, set_.tail);
  EXPECT_EQ(set_.head->endpoint, endpoint);
  EXPECT_EQ(set_.head->marker, -1);
  EXPECT_EQ(set_.readCount, 1u);
  EXPECT_EQ(set_.exceptionCount, 1u);
  EXPECT_EQ(set_.writeCount, 0u);
  EXPECT_EQ(wakeBytes(), "");  // not polling: nobody to wake

  // A listening endpoint only for accept; a closing set refuses.
  endpoint->kind = TREP_KIND_LISTEN;
  // The endpoint is already in the set, yet the answer is 31 and not the duplicate's 24, so the
  // rule for listening endpoints is checked first.
  EXPECT_EQ(TRPOLL_Add(&set_, endpoint, TREP_EVENT_READ, stack_), 1);
  endpoint->kind = TREP_KIND_ACTIVE;
  set_.state = TRPOLL_STATE_CLOSING;
  EXPECT_EQ(TRPOLL_Add(&set_, fresh, TREP_EVENT_READ, stack_), 1);
  EXPECT_EQ(records(stack_), (Records{{54, 24}, {54, 31}, {54, 19}}));
  discard(fresh);
  discard(endpoint);
  EXPECT_EQ(TRPOLL_GetMaxEntries(), 32768u);
}

TEST_F(PollSetTest, AddingWakesAPollingSetOnce) {
  crvtest::LoopbackSocket listener(true);
  TrEndPoint* first = newEndpoint();
  TrEndPoint* second = newEndpoint();
  uint32_t status = 0;
  // Neither connection is accepted; being connected is enough for TRPOLL_Add to take the
  // endpoints.
  ASSERT_EQ(TrEndPoint_ActiveOpen(first, connectBlock(listener.portNetwork()), &status, stack_), 0);
  ASSERT_EQ(TrEndPoint_ActiveOpen(second, connectBlock(listener.portNetwork()), &status, stack_), 0);
  // The test above had neither this option nor the polling state, and its add sent no byte.
  set_.options = TRPOLL_OPTION_WAKE_ON_ADD;
  set_.state = TRPOLL_STATE_POLLING;
  ASSERT_EQ(TRPOLL_Add(&set_, first, TREP_EVENT_WRITE, stack_), 0);
  // The flag marks a wake-up as under way. Reading the byte in the test does not clear it, so the
  // second add finds it still set and sends nothing.
  EXPECT_EQ(set_.interrupt.flag, TRPOLL_INTERRUPT_SET);
  EXPECT_EQ(wakeBytes(), "#");
  // The wake-up is still pending: no second byte.
  ASSERT_EQ(TRPOLL_Add(&set_, second, TREP_EVENT_ACCEPT, stack_), 0);
  EXPECT_EQ(wakeBytes(), "");
  EXPECT_EQ(set_.acceptCount, 1u);
  EXPECT_EQ(set_.head->next, set_.tail);
  EXPECT_EQ(set_.tail->previous, set_.head);

  // The closing kind closes its socket instead.
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  // Separate from the set's own interrupt: zeroed, so its flag starts clear, and given just a
  // lock, a kind and the socket to close.
  TRPOLL_Interrupt closing{};
  ASSERT_EQ(CRSEC_Init(&closing.lock, stack_), 0);
  closing.kind = TRPOLL_INTERRUPT_CLOSE;
  closing.closeSocket = pair[0];
  ASSERT_EQ(TRPOLL_PollInt_Set(&closing, stack_), 0);
  char byte;
  // End of stream proves that setting the interrupt closed pair[0], which is why only pair[1] is
  // closed below.
  EXPECT_EQ(recv(pair[1], &byte, 1, 0), 0);
  close(pair[1]);
  CRSEC_Delete(&closing.lock, stack_);
  EXPECT_EQ(stack_.count(), 0);
  discard(first);
  discard(second);
}

}  // namespace
