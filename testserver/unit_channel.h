// One connection of the session layer seen as a channel of units: the accepted socket as a
// transport endpoint of the session layer, and the reads, sends and waits the main and cancel
// channels are made of.  Every wait also watches the server's stop descriptor and has a limit,
// and every read of a unit has the configured time-out, so no client can hold the thread.
#ifndef TESTSERVER_UNIT_CHANNEL_H
#define TESTSERVER_UNIT_CHANNEL_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "connection_handler.h"
#include "vobb/bufmgr.h"
#include "vobb/errlib.h"
#include "vonet/pktlib.h"
#include "vonet/sestrans.h"
#include "vonet/spdu.h"

struct CVSSL_Context;
struct TRMGR_Handle;
struct TrEndPoint;

namespace crvtestsrv {

// One received unit with everything the transport handed over.  It owns all of it but its
// user data, which stays where the transport put it, in the channel's input buffer: valid until
// the channel's next receive or send (an echo sends it from there, so the request is never
// copied).
struct Unit {
  Unit() = default;
  ~Unit();
  Unit(const Unit&) = delete;
  Unit& operator=(const Unit&) = delete;

  PKTLIB_Cntxt* framing = nullptr;
  SPDU_Params params{};
  SPDU_SessionKey key{};
  const uint8_t* data = nullptr;  // the user data (see above)
  size_t size = 0;
  uint32_t source = 0;         // abort pair of a failed receive
  uint32_t reason = 0;
};

enum class WaitResult { Readable, TimedOut, Stopped, Failed };

// What the session buffers of all channels hold between them, and the most they held at once
// (for tests, and for whoever wonders where a server's memory went).
struct BufferGauge {
  std::atomic<size_t> held{0};
  std::atomic<size_t> peak{0};

  void change(size_t before, size_t after) {
    if (after < before) {
      held.fetch_sub(before - after);
      return;
    }
    const size_t now = held.fetch_add(after - before) + (after - before);
    size_t seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
  }
};

class UnitChannel {
 public:
  // With an SSL context the endpoint speaks SSL (its handshake runs in the first receive).
  UnitChannel(ConnectionContext& ctx, BUFMGR_Manager* buffers, BufferGauge* gauge = nullptr,
              CVSSL_Context* ssl = nullptr);
  ~UnitChannel();
  UnitChannel(const UnitChannel&) = delete;
  UnitChannel& operator=(const UnitChannel&) = delete;

  // Makes the endpoint from a descriptor of the connection's socket; false on failure.
  bool open();
  TrEndPoint* endpoint() const { return endpoint_; }
  ERRLIB_ErrorStack* stack() const { return stack_; }
  ConnectionContext& ctx() const { return ctx_; }
  int fd() const;

  // Waits up to ms for the next unit to start (or the peer to close, which reads as readable).
  WaitResult waitReadable(uint32_t ms);
  // Waits up to ms for a cancel (interruptFd readable); Readable means interrupted, Failed that
  // the client went away.
  WaitResult waitInterrupt(int interruptFd, uint32_t ms);

  // Holds the connection without reading or sending until the client closes it, the server
  // stops or ms pass (the stall fault).
  void holdUntilClosed(uint32_t ms);

  // Receives one unit: expected conversation or null, largest message the client may send,
  // object key and operation its request header must carry.  Every message of the unit (each
  // piece of a fragmented one) must fit maxTduIn exactly: the transport alone would allow a
  // longer session key's worth more.  A piece that does not fails the receive with the pair
  // (2, 49), so that the caller answers with a provider abort.  The whole unit, all pieces
  // together, is held to maxUnitBytes on the wire: the read ends as soon as it would take more.
  bool receive(Unit& unit, const SESTRANS_Conversation* expected, uint32_t maxTduIn, const char* objectKey,
               const char* operation, size_t maxUnitBytes = kMaxUnitBytes);

  // Sends the SPDU of `params` with `payload` as user data under `key`, in pieces of at most
  // maxTdu bytes.
  bool send(PKTLIB_Cntxt* framing, const SPDU_Params& params, const SPDU_SessionKey& key,
            const std::vector<uint8_t>& payload, uint32_t maxTdu);
  // The same with the user data of the unit received last as the payload, sent from where it
  // was received.
  bool sendEcho(PKTLIB_Cntxt* framing, const SPDU_Params& params, const SPDU_SessionKey& key, uint32_t maxTdu);
  // The buffer manager the channel's buffers come from.
  BUFMGR_Manager* buffers() const { return buffers_; }
  // Writes bytes as they are (crafted messages of the fault injections).
  bool sendRaw(const uint8_t* bytes, size_t length);

  // Ends the connection in order: our side shut for sending, the client's close awaited up to
  // ms (its bytes dropped), then the endpoint released.
  void closeOrderly(uint32_t ms);
  // Ends it at once (both directions shut).
  void closeNow();

  // The newest records of the stack as text for the log, and the stack emptied.
  std::string takeErrors();

  // Largest number of bytes one unit may take on the wire, all pieces together.
  static constexpr size_t kMaxUnitBytes = size_t{64} << 20;

 private:
  // Watches the bytes the transport reads for the fronts of messages (see receive()).
  struct Watch {
    uint8_t front[12];
    size_t frontHave = 0;
    uint64_t bodyLeft = 0;
    uint64_t limit = 0;       // largest message allowed
    uint64_t largest = 0;     // largest message seen beyond the limit
    size_t total = 0;         // bytes of this unit so far
    size_t cap = 0;           // most bytes the unit may take
    bool active = false;
  };
  static int watchedRecv(TrEndPoint* endpoint, void* buffer, size_t length, uint32_t* status, size_t* count,
                         int32_t* platformError, uint32_t* errorCode, ERRLIB_ErrorStack* stack);
  void watch(const uint8_t* bytes, size_t count);
  // Brings the gauge up to what the buffers hold now.
  void account();
  // Once the session is idle (waitReadable found nothing for a while): a buffer that a unit far
  // above the usual size grew is brought back to the first size, so an idle session does not
  // keep its peak, while big units back to back reuse the grown buffer.
  bool holdsBigBuffer() const;
  void trim();
  bool sendBuffer(BUFMGR_Buf* buffer, PKTLIB_Cntxt* framing, const SPDU_Params& params, const SPDU_SessionKey& key,
                  uint32_t maxTdu);

  Watch watch_;
  TrEndPoint_RecvFn plainRecv_ = nullptr;

  ConnectionContext& ctx_;
  BUFMGR_Manager* buffers_;
  CVSSL_Context* ssl_ = nullptr;
  ERRLIB_ErrorStack* stack_ = nullptr;
  TRMGR_Handle* manager_ = nullptr;
  TrEndPoint* endpoint_ = nullptr;
  BUFMGR_Buf* in_ = nullptr;
  BUFMGR_Buf* out_ = nullptr;
  BufferGauge* gauge_;
  size_t accounted_ = 0;  // bytes of in_ and out_ the gauge counts
};

// Read time-out of one unit in the whole seconds the transport takes.
int32_t unitReadSeconds(const ServerConfig& config);

}  // namespace crvtestsrv

#endif
