// Whole-message encryption of one session as the connect negotiated it: the server's incoming
// direction undoes what the client's outgoing one did, and the other way round.  Modes 1 and 2
// are DES and triple DES in CBC mode with the session value as IV, each direction carrying its
// chaining value from message to message; mode 3 is the byte substitution seeded by the first
// two session bytes.  The keys are the client's built-in defaults (obfuscation, not protection).
#ifndef TESTSERVER_WIRE_CIPHER_H
#define TESTSERVER_WIRE_CIPHER_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "negotiation.h"
#include "vobb/bufmgr.h"

struct DES_Context;
struct ByteSwap_Context;

namespace crvtestsrv {

class WireCipher {
 public:
  WireCipher() = default;
  ~WireCipher();
  WireCipher(const WireCipher&) = delete;
  WireCipher& operator=(const WireCipher&) = delete;

  // Sets up the contexts of the agreed mode (0: none); false when they cannot be built.
  bool start(const Negotiated& agreed, BUFMGR_Manager* buffers);
  uint32_t mode() const { return mode_; }
  // A request's user data in clear; false when it does not decrypt (bad length or padding).
  bool open(const uint8_t* data, size_t size, std::vector<uint8_t>& plain);
  // A reply's user data encrypted in place.
  bool seal(std::vector<uint8_t>& data);

 private:
  bool run(std::vector<uint8_t>& data, bool encrypt);
  uint32_t mode_ = 0;
  BUFMGR_Manager* buffers_ = nullptr;
  DES_Context* incoming_ = nullptr;
  DES_Context* outgoing_ = nullptr;
  ByteSwap_Context* substitution_ = nullptr;
};

}  // namespace crvtestsrv

#endif
