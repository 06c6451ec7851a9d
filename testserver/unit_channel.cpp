// A connection as a channel of session units (see unit_channel.h).
#include "unit_channel.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>

#include "vonet/session.h"
#include "vonet/treptcp.h"
#include "vonet/treptls.h"
#include "vonet/trmgrtcp.h"

namespace crvtestsrv {
namespace {

constexpr uint32_t kHeaderRoom = 211;          // SESSION_Spdu_GetLen: room kept in front of user data
constexpr uint32_t kFirstBufferBytes = 4096;   // grows with the units that actually arrive
constexpr uint32_t kKeptBufferBytes = 64 << 10; // more is given back once the session is idle
// A client that sends big units back to back would make the buffer regrow for every unit if it
// were given back as soon as its answer left; a session that sends nothing for this long is
// idle, and only then does it give the memory back.
constexpr uint32_t kIdleTrimMs = 50;
constexpr size_t kDrainBytesAtClose = 1 << 16; // what a closing client may still send

thread_local UnitChannel* t_channel = nullptr;

// Polls the entries for up to ms; EINTR restarts with the time left.
int pollFor(pollfd* entries, nfds_t count, uint32_t ms) {
  for (;;) {
    int ready = ::poll(entries, count, ms > 0x7FFFFFFFu ? -1 : static_cast<int>(ms));
    if (ready >= 0 || errno != EINTR) return ready;
  }
}

// A client that stops reading must not hold a send (and its thread) for good: a send that
// makes no progress for as long as a unit may take to arrive fails.  The endpoint counts its
// send bound in whole seconds.
int32_t sendStallSeconds(uint32_t ms) {
  uint32_t seconds = ms / 1000 + (ms % 1000 != 0 ? 1 : 0);
  if (seconds == 0) seconds = 1;
  return seconds > 0x7FFFFFFEu ? TREP_SEND_STALL_SECONDS : static_cast<int32_t>(seconds);
}

}  // namespace

Unit::~Unit() {
  SPDU_Param_FreeDataBlock(&params, nullptr);
  SPDU_SessionKey_Free(&key, nullptr);
  if (framing != nullptr) PKTLIB_Destroy(framing, nullptr);
}

int32_t unitReadSeconds(const ServerConfig& config) {
  const uint32_t seconds = (config.unitReadTimeoutMs + 999) / 1000;
  return static_cast<int32_t>(std::clamp<uint32_t>(seconds, 1, 86400));
}

UnitChannel::UnitChannel(ConnectionContext& ctx, BUFMGR_Manager* buffers, BufferGauge* gauge, CVSSL_Context* ssl)
    : ctx_(ctx), buffers_(buffers), ssl_(ssl), gauge_(gauge) {
  ERRLIB_ErrorStack_Create(&stack_);
}

UnitChannel::~UnitChannel() {
  closeNow();
  if (in_ != nullptr) BUFMGR_Buf_Free(in_, nullptr);
  if (out_ != nullptr) BUFMGR_Buf_Free(out_, nullptr);
  in_ = nullptr;
  out_ = nullptr;
  account();
  if (manager_ != nullptr) TRMGR_Destroy(manager_, nullptr);
  if (stack_ != nullptr) ERRLIB_ErrorStack_Destroy(stack_);
}

bool UnitChannel::open() {
  if (stack_ == nullptr) return false;
  if (TRMGR_Create(nullptr, TRMGR_PROTOCOL_TCP, &manager_, stack_) != 0) return false;
  if (BUFMGR_Buf_Alloc(buffers_, &in_, kFirstBufferBytes, stack_) != 0 ||
      BUFMGR_Buf_Alloc(buffers_, &out_, kFirstBufferBytes, stack_) != 0) {
    account();
    return false;
  }
  account();
  int fd = ctx_.takeSocket();
  if (fd < 0) return false;
  sockaddr_in peer{};
  sockaddr_in local{};
  socklen_t peerLength = sizeof peer;
  socklen_t localLength = sizeof local;
  int one = 1;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 || peer.sin_family != AF_INET ||
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0 ||
      TrEndPoint_Create(manager_, &endpoint_, stack_) != 0) {
    ::close(fd);
    return false;
  }
  TrEndPoint_Accepted_Adopt(endpoint_, fd, peer, local);
  if (TrEndPoint_SetSendTimeout(endpoint_, sendStallSeconds(ctx_.config().unitReadTimeoutMs), stack_) != 0) return false;
  if (ssl_ != nullptr && (TrEndPoint_SetTls(endpoint_, ssl_, stack_) != 0 ||
                          TrEndPoint_SetTlsPeer(endpoint_, nullptr, 0, sendStallSeconds(ctx_.config().unitReadTimeoutMs),
                                                stack_) != 0))
    return false;
  plainRecv_ = endpoint_->recv;
  endpoint_->recv = &UnitChannel::watchedRecv;
  t_channel = this;
  return true;
}

int UnitChannel::watchedRecv(TrEndPoint* endpoint, void* buffer, size_t length, uint32_t* status, size_t* count,
                             int32_t* platformError, uint32_t* errorCode, ERRLIB_ErrorStack* stack) {
  UnitChannel* self = t_channel;
  if (self == nullptr || self->endpoint_ != endpoint) {
    return TrEp_PlainRecv(endpoint, buffer, length, status, count, platformError, errorCode, stack);
  }
  int rc = self->plainRecv_(endpoint, buffer, length, status, count, platformError, errorCode, stack);
  if (rc != 0 || !self->watch_.active || *count == 0) return rc;
  self->watch(static_cast<const uint8_t*>(buffer), *count);
  if (self->watch_.total > self->watch_.cap) {
    // Ends the read here: nothing more of this unit is taken.
    *platformError = 0;
    *errorCode = TREP_ERR_RESET;
    return 1;
  }
  return 0;
}

void UnitChannel::watch(const uint8_t* bytes, size_t count) {
  Watch& w = watch_;
  w.total += count;
  while (count > 0) {
    if (w.bodyLeft > 0) {
      const size_t step = static_cast<size_t>(std::min<uint64_t>(w.bodyLeft, count));
      w.bodyLeft -= step;
      bytes += step;
      count -= step;
      continue;
    }
    const size_t step = std::min(count, sizeof w.front - w.frontHave);
    std::memcpy(w.front + w.frontHave, bytes, step);
    w.frontHave += step;
    bytes += step;
    count -= step;
    if (w.frontHave < sizeof w.front) continue;
    // Magic, version, flags, type, size: GIOP gives the byte order in its flags, VORN is
    // big-endian.  A front that is neither is the transport's to refuse.
    const bool little = std::memcmp(w.front, "GIOP", 4) == 0 && (w.front[6] & 0x01) != 0;
    const uint8_t* p = w.front + 8;
    const uint32_t size = little ? (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0]
                                 : (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
    const uint64_t message = sizeof w.front + uint64_t{size};
    if (message > w.limit && message > w.largest) w.largest = message;
    w.bodyLeft = size;
    w.frontHave = 0;
  }
}

void UnitChannel::account() {
  const size_t now = (in_ == nullptr ? 0 : size_t{in_->capacity}) + (out_ == nullptr ? 0 : size_t{out_->capacity});
  if (gauge_ != nullptr) gauge_->change(accounted_, now);
  accounted_ = now;
}

int UnitChannel::fd() const { return endpoint_ == nullptr ? -1 : endpoint_->socket; }

WaitResult UnitChannel::waitReadable(uint32_t ms) {
  if (fd() < 0) return WaitResult::Failed;
  // Bytes the endpoint read ahead, or the SSL layer already decrypted, are there, whatever the
  // socket says.
  if (TrEndPoint_ReadAhead_Length(endpoint_) != 0 || TrEpSslPending(endpoint_)) return WaitResult::Readable;
  pollfd entries[2] = {{fd(), POLLIN | POLLRDHUP, 0}, {ctx_.stopFd(), POLLIN, 0}};
  int ready = 0;
  if (holdsBigBuffer() && ms > kIdleTrimMs) {
    // The same wait in two legs: a unit that comes soon finds the big buffer still there.
    ready = pollFor(entries, 2, kIdleTrimMs);
    if (ready == 0) {
      trim();
      ready = pollFor(entries, 2, ms - kIdleTrimMs);
    }
  } else {
    ready = pollFor(entries, 2, ms);
    if (ready == 0) trim();
  }
  if (ready < 0) return WaitResult::Failed;
  if (entries[1].revents != 0 || ctx_.stopRequested()) return WaitResult::Stopped;
  if (ready == 0) return WaitResult::TimedOut;
  return WaitResult::Readable;  // a close or reset is read as such by the transport
}

WaitResult UnitChannel::waitInterrupt(int interruptFd, uint32_t ms) {
  if (fd() < 0) return WaitResult::Failed;
  // POLLRDHUP only: a client that went away ends the request, bytes it sends do not.
  pollfd entries[3] = {{interruptFd, POLLIN, 0}, {ctx_.stopFd(), POLLIN, 0}, {fd(), POLLRDHUP, 0}};
  int ready = pollFor(entries, 3, ms);
  if (ready < 0) return WaitResult::Failed;
  if (entries[1].revents != 0 || ctx_.stopRequested()) return WaitResult::Stopped;
  if (entries[0].revents != 0) return WaitResult::Readable;
  if (entries[2].revents != 0) return WaitResult::Failed;
  return WaitResult::TimedOut;
}

void UnitChannel::holdUntilClosed(uint32_t ms) {
  if (fd() < 0) return;
  pollfd entries[2] = {{fd(), POLLRDHUP, 0}, {ctx_.stopFd(), POLLIN, 0}};
  pollFor(entries, 2, ms);
}

bool UnitChannel::receive(Unit& unit, const SESTRANS_Conversation* expected, uint32_t maxTduIn, const char* objectKey,
                          const char* operation, size_t maxUnitBytes) {
  if (endpoint_ == nullptr) return false;
  if (PKTLIB_Create(&unit.framing, 1, stack_) != 0) return false;
  unit.framing->objectKey = objectKey;
  unit.framing->operation = operation;
  size_t readAhead = 0;
  watch_ = Watch{};
  watch_.limit = maxTduIn;
  watch_.cap = std::min(maxUnitBytes, kMaxUnitBytes);
  watch_.active = true;
  const int rc = SESSION_TrEndPoint_Recv(endpoint_, in_, unit.framing, &unit.key, &unit.params, expected, maxTduIn,
                                         unitReadSeconds(ctx_.config()), nullptr, &readAhead, &unit.source,
                                         &unit.reason, stack_);
  watch_.active = false;
  account();
  if (watch_.largest != 0) {
    // Reported whether or not the transport took the message: the client broke the TDU the
    // server offered.
    const std::string text = std::to_string(watch_.largest) + " > " + std::to_string(maxTduIn);
    ERRLIB_PUSH(stack_, 1, ERRLIB_ORIGIN_SESSION, "a piece exceeds the TDU the server offered", nullptr,
                "UnitChannel::receive", text.c_str());
    if (rc == 0) {
      unit.source = SESSION_SRC_PROTOCOL;
      unit.reason = 49;
    }
    return false;
  }
  if (watch_.total > watch_.cap) {
    const std::string text = "more than " + std::to_string(watch_.cap) + " bytes";
    ERRLIB_PUSH(stack_, 1, ERRLIB_ORIGIN_SESSION, "a unit exceeds what the server takes", nullptr,
                "UnitChannel::receive", text.c_str());
    return false;
  }
  if (rc != 0) return false;
  unit.data = in_->data + in_->payloadOffset;
  unit.size = in_->payloadLength;
  return true;
}

bool UnitChannel::send(PKTLIB_Cntxt* framing, const SPDU_Params& params, const SPDU_SessionKey& key,
                       const std::vector<uint8_t>& payload, uint32_t maxTdu) {
  if (endpoint_ == nullptr) return false;
  if (payload.size() > 0xFFFFFFFFu - kHeaderRoom) return false;
  const uint32_t needed = kHeaderRoom + static_cast<uint32_t>(payload.size());
  out_->payloadOffset = 0;
  out_->payloadLength = 0;
  const bool fits = out_->capacity >= needed || BUFMGR_Buf_Resize(out_, needed, stack_) == 0;
  account();
  if (!fits) return false;
  out_->payloadOffset = kHeaderRoom;
  out_->payloadLength = static_cast<uint32_t>(payload.size());
  if (!payload.empty()) std::memcpy(out_->data + kHeaderRoom, payload.data(), payload.size());
  return sendBuffer(out_, framing, params, key, maxTdu);
}

bool UnitChannel::sendEcho(PKTLIB_Cntxt* framing, const SPDU_Params& params, const SPDU_SessionKey& key,
                           uint32_t maxTdu) {
  if (endpoint_ == nullptr) return false;
  // The layers of the answer are prepended in front of the user data: make room where the
  // request's own headers were, growing the block only when its end has no slack for it.
  const uint32_t length = in_->payloadLength;
  if (in_->payloadOffset < kHeaderRoom) {
    if (length > 0xFFFFFFFFu - kHeaderRoom) return false;
    const uint32_t needed = kHeaderRoom + length;
    const bool fits = in_->capacity >= needed || BUFMGR_Buf_Resize(in_, needed, stack_) == 0;
    account();
    if (!fits) return false;
    std::memmove(in_->data + kHeaderRoom, in_->data + in_->payloadOffset, length);
    in_->payloadOffset = kHeaderRoom;
  }
  return sendBuffer(in_, framing, params, key, maxTdu);
}

bool UnitChannel::sendBuffer(BUFMGR_Buf* buffer, PKTLIB_Cntxt* framing, const SPDU_Params& params,
                             const SPDU_SessionKey& key, uint32_t maxTdu) {
  uint32_t source = 0;
  uint32_t reason = 0;
  const bool sent = SESSION_TrEndPoint_Send(endpoint_, buffer, framing, &key, &params, maxTdu, nullptr, &source,
                                            &reason, stack_) == 0;
  return sent;
}

bool UnitChannel::holdsBigBuffer() const {
  for (const BUFMGR_Buf* buffer : {in_, out_}) {
    if (buffer != nullptr && buffer->capacity > kKeptBufferBytes) return true;
  }
  return false;
}

void UnitChannel::trim() {
  if (!holdsBigBuffer()) return;
  for (BUFMGR_Buf* buffer : {in_, out_}) {
    if (buffer == nullptr || buffer->capacity <= kKeptBufferBytes) continue;
    buffer->payloadOffset = 0;
    buffer->payloadLength = 0;
    // A failed shrink keeps the larger block, which is still a working buffer.
    BUFMGR_Buf_Resize(buffer, kFirstBufferBytes, nullptr);
  }
  account();
}

bool UnitChannel::sendRaw(const uint8_t* bytes, size_t length) {
  while (length > 0 && endpoint_ != nullptr) {
    uint32_t status = 0;
    size_t count = 0;
    if (TrEndPoint_Send(endpoint_, bytes, length, &status, &count, stack_) != 0 || count == 0) return false;
    bytes += count;
    length -= count;
  }
  return length == 0;
}

void UnitChannel::closeOrderly(uint32_t ms) {
  if (endpoint_ == nullptr) return;
  // Over SSL the close notification goes first, so the client reads an orderly end.
  uint32_t code = 0;
  if (endpoint_->tlsConnection != nullptr) TrEpSslClose(endpoint_, &code, stack_);
  if (fd() >= 0 && ::shutdown(fd(), SHUT_WR) == 0) {
    // The client closes once it has the last answer; what it still sends is dropped.  The
    // whole wait has one deadline, so a client that trickles bytes cannot stretch it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    size_t dropped = 0;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || dropped >= kDrainBytesAtClose) break;
      if (waitReadable(static_cast<uint32_t>(left.count())) != WaitResult::Readable) break;
      char chunk[4096];
      ssize_t got = ::recv(fd(), chunk, sizeof chunk, MSG_DONTWAIT);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) break;
      dropped += static_cast<size_t>(got);
    }
  }
  closeNow();
}

void UnitChannel::closeNow() {
  if (endpoint_ == nullptr) return;
  // The skeleton keeps a descriptor of the same socket: only a shutdown ends the connection
  // before it closes that one.
  if (fd() >= 0) ::shutdown(fd(), SHUT_RDWR);
  uint32_t source = 0;
  uint32_t reason = 0;
  if (endpoint_->state == TREP_STATE_OPEN || endpoint_->state == TREP_STATE_PEER_CLOSED) {
    SESSION_TrEndPoint_Disconnect(endpoint_, 0, 1, &source, &reason, stack_);
  } else {
    TrEndPoint_Destroy(endpoint_, stack_);
  }
  endpoint_ = nullptr;
}

std::string UnitChannel::takeErrors() {
  std::string text;
  if (stack_ == nullptr) return text;
  const int32_t first = stack_->count > 4 ? stack_->count - 4 : 0;
  for (int32_t i = stack_->count - 1; i >= first; --i) {
    const ERRLIB_Error* record = stack_->list[i];
    if (!text.empty()) text += " < ";
    text += std::to_string(record->Origin) + "/" + std::to_string(record->Id);
    if (record->InFunction != nullptr) text += std::string(" ") + record->InFunction;
    if (record->Params != nullptr) text += std::string(" (") + record->Params + ")";
  }
  ERRLIB_ErrorStack_Clear(stack_);
  return text;
}

}  // namespace crvtestsrv
