// The session key the server assigns in its Accept and expects in front of every later unit.
// It names the session to the cancel channel, so it must not be guessable: 8 bytes from the
// kernel's random source, never from a seeded generator.
#ifndef TESTSERVER_SESSION_KEY_H
#define TESTSERVER_SESSION_KEY_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace crvtestsrv {

constexpr size_t kSessionKeyBytes = 8;

// A new random key; empty when the random source fails (the caller refuses the session).
std::vector<uint8_t> makeSessionKey(std::string& error);

// The key as hex for the log.
std::string keyText(const uint8_t* bytes, size_t length);

}  // namespace crvtestsrv

#endif
