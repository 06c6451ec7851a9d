// Random session keys (see session_key.h).
#include "session_key.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace crvtestsrv {

// Fills a session key from the kernel, looping until every byte has arrived, and separately spells
// key bytes as lowercase hex.
std::vector<uint8_t> makeSessionKey(std::string& error) {
  std::vector<uint8_t> key(kSessionKeyBytes);
  size_t have = 0;
  while (have < key.size()) {
    ssize_t got = ::getrandom(key.data() + have, key.size() - have, 0);
    if (got < 0) {
      // A signal interrupted the call before it copied anything, so it is repeated with `have`
      // unchanged.
      if (errno == EINTR) continue;
      error = std::string("getrandom: ") + std::strerror(errno);
      return {};
    }
    have += static_cast<size_t>(got);
  }
  return key;
}

std::string keyText(const uint8_t* bytes, size_t length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < length; ++i) {
    // High nibble first, always two digits a byte: 0x5A gives "5a", 0x07 gives "07".
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0F];
  }
  return text;
}

}  // namespace crvtestsrv
