// The wire side of the fault injections: a send filter put on a channel's endpoint for the
// length of one answer, which changes the bytes the session layer built (the magic, the key of
// a later piece) or sends only part of them; and the GIOP messages the session layer never
// builds on its own (a Reply with a system exception, a MessageError).
#ifndef TESTSERVER_FAULT_WIRE_H
#define TESTSERVER_FAULT_WIRE_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vonet/treptcp.h"

namespace crvtestsrv {

enum class WireFault {
  WrongMagic,     // the first message's magic is replaced
  KeyInLaterPiece,// every piece after the first carries another session key
  Partial,        // about half of the first message goes out, the rest never
};

// Puts the filter on the endpoint; the destructor takes it off again.  One at a time per
// thread (the filter finds its state through a thread-local pointer).
class WireFaultScope {
 public:
  // keyOffset: where the session key's first byte lies in each message (KeyInLaterPiece).
  WireFaultScope(TrEndPoint* endpoint, WireFault fault, size_t keyOffset = 0);
  ~WireFaultScope();
  WireFaultScope(const WireFaultScope&) = delete;
  WireFaultScope& operator=(const WireFaultScope&) = delete;

  // True once the filter cut a message short.
  bool cut() const { return cut_; }
  int sends() const { return sends_; }

 private:
  static int filter(TrEndPoint* endpoint, const void* bytes, size_t length, uint32_t* status, size_t* count,
                    int32_t* platformError, uint32_t* errorCode, ERRLIB_ErrorStack* stack);

  TrEndPoint* endpoint_;
  WireFault fault_;
  size_t keyOffset_;
  TrEndPoint_SendFn original_;
  WireFaultScope* previous_;
  int sends_ = 0;
  bool cut_ = false;
};

// A GIOP Reply with status system exception, for request `requestId`.
std::vector<uint8_t> giopSystemExceptionReply(uint8_t minor, uint32_t requestId);
// A GIOP MessageError.
std::vector<uint8_t> giopMessageError(uint8_t minor);

// The exception the system-exception reply carries.
constexpr char kSystemExceptionId[] = "IDL:omg.org/CORBA/INTERNAL:1.0";
constexpr uint32_t kSystemExceptionMinor = 0x43560005;  // vendor minor codeset id "CV", code 5
constexpr uint32_t kSystemExceptionCompletion = 1;      // COMPLETED_NO

}  // namespace crvtestsrv

#endif
