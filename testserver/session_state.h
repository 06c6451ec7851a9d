// What one main channel knows of its session beyond the protocol machine: what the connect
// negotiation agreed on, the session's whole-message encryption, and whether the session has
// logged on.  The main channel sets `loggedOn` once the verbs hold a logon; until then the
// session's logon deadline runs.  Only the main channel's
// thread touches it.
#ifndef TESTSERVER_SESSION_STATE_H
#define TESTSERVER_SESSION_STATE_H

#include <chrono>

#include "negotiation.h"
#include "wire_cipher.h"

namespace crvtestsrv {

struct ConnectState {
  Negotiated agreed;
  WireCipher cipher;
  // Set once a Logon has succeeded; the session then runs on to its idle limit.
  bool loggedOn = false;
  // When the session is closed unless it has logged on.
  std::chrono::steady_clock::time_point logonDeadline;
};

}  // namespace crvtestsrv

#endif
