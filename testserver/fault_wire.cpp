// Send filters and crafted GIOP messages of the fault injections (see fault_wire.h).
#include "fault_wire.h"

#include <algorithm>
#include <cstring>

namespace crvtestsrv {
namespace {

thread_local WireFaultScope* t_active = nullptr;

void appendU32(std::vector<uint8_t>& out, uint32_t value) {
  out.push_back(static_cast<uint8_t>(value >> 24));
  out.push_back(static_cast<uint8_t>(value >> 16));
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}

// The 12-byte front of a big-endian GIOP 1.x message of `type` with `size` bytes behind it.
std::vector<uint8_t> giopFront(uint8_t minor, uint8_t type, uint32_t size) {
  std::vector<uint8_t> out = {'G', 'I', 'O', 'P', 1, minor, 0, type};
  appendU32(out, size);
  return out;
}

}  // namespace

WireFaultScope::WireFaultScope(TrEndPoint* endpoint, WireFault fault, size_t keyOffset)
    : endpoint_(endpoint), fault_(fault), keyOffset_(keyOffset), original_(endpoint->send), previous_(t_active) {
  t_active = this;
  endpoint_->send = &WireFaultScope::filter;
}

WireFaultScope::~WireFaultScope() {
  endpoint_->send = original_;
  t_active = previous_;
}

int WireFaultScope::filter(TrEndPoint* endpoint, const void* bytes, size_t length, uint32_t* status, size_t* count,
                           int32_t* platformError, uint32_t* errorCode, ERRLIB_ErrorStack* stack) {
  WireFaultScope* self = t_active;
  if (self == nullptr || self->endpoint_ != endpoint) {
    return TrEp_PlainSend(endpoint, bytes, length, status, count, platformError, errorCode, stack);
  }
  ++self->sends_;
  if (self->cut_) {  // nothing more after the cut
    *status = TREP_STATUS_SENT;
    *count = length;
    return 0;
  }
  const auto* in = static_cast<const uint8_t*>(bytes);
  std::vector<uint8_t> copy(in, in + length);
  switch (self->fault_) {
    case WireFault::WrongMagic:
      if (self->sends_ == 1 && copy.size() >= 4) std::memcpy(copy.data(), "JUNK", 4);
      break;
    case WireFault::KeyInLaterPiece:
      if (self->sends_ >= 2 && copy.size() > self->keyOffset_) copy[self->keyOffset_] ^= 0xFF;
      break;
    case WireFault::Partial: {
      // More than the 12-byte front, so that the client has begun the message, and never all.
      size_t part = std::max<size_t>(copy.size() / 2, std::min<size_t>(copy.size() - 1, 13));
      if (copy.size() <= 1) part = 0;
      int rc = self->original_(endpoint, copy.data(), part, status, count, platformError, errorCode, stack);
      self->cut_ = true;
      if (rc != 0) return rc;
      // The session layer is told that everything went: the rest is what the fault withholds.
      *status = TREP_STATUS_SENT;
      *count = length;
      return 0;
    }
  }
  return self->original_(endpoint, copy.data(), copy.size(), status, count, platformError, errorCode, stack);
}

std::vector<uint8_t> giopSystemExceptionReply(uint8_t minor, uint32_t requestId) {
  std::vector<uint8_t> body;
  appendU32(body, 0);  // no service contexts
  appendU32(body, requestId);
  appendU32(body, 2);  // system exception
  const size_t idLength = std::strlen(kSystemExceptionId);
  appendU32(body, static_cast<uint32_t>(idLength + 1));
  body.insert(body.end(), kSystemExceptionId, kSystemExceptionId + idLength);
  body.push_back(0);
  appendU32(body, kSystemExceptionMinor);
  appendU32(body, kSystemExceptionCompletion);
  std::vector<uint8_t> out = giopFront(minor, 1, static_cast<uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::vector<uint8_t> giopMessageError(uint8_t minor) { return giopFront(minor, 6, 0); }

}  // namespace crvtestsrv
