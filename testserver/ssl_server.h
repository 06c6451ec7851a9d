// The test server's SSL: the server context of the configured mode, made once at start-up
// through the driver's own SSL layer, and the first look at a connection of an SSL server.
//
// Modes: anonymous offers the two anonymous Diffie-Hellman AES suites (what the driver's
// default suite list narrows to on this library); certificate offers the RSA AES suites with
// ssl_cert and ssl_key, and with ssl_client_ca requires a client certificate that CA signed.
// Every connection of an SSL server must start with a TLS handshake record.  A client that
// speaks plain GIOP or VORN to it gets one TLS handshake record back and the close, which its
// session layer reports as an SSL server (abort reason 61); a TLS client of a plain server is
// closed unanswered by the first-unit check, and its handshake fails.
#ifndef TESTSERVER_SSL_SERVER_H
#define TESTSERVER_SSL_SERVER_H

#include <memory>
#include <string>

#include "config.h"
#include "connection_handler.h"

struct CVSSL_Context;
struct KEYMGR_Handle;
struct TRUSTMGR_Handle;

namespace crvtestsrv {

class ServerSsl {
 public:
  // Null with `error` set when the mode is off (error empty) or the context cannot be made.
  static std::unique_ptr<ServerSsl> make(const ServerConfig& config, std::string& error);
  ~ServerSsl();
  ServerSsl(const ServerSsl&) = delete;
  ServerSsl& operator=(const ServerSsl&) = delete;

  CVSSL_Context* context() const { return context_; }

 private:
  ServerSsl() = default;
  CVSSL_Context* context_ = nullptr;
  KEYMGR_Handle* keys_ = nullptr;
  TRUSTMGR_Handle* trust_ = nullptr;
};

// The first look at a connection of an SSL server, in place of the first-unit check: waits up
// to first_unit_timeout_ms for the first bytes, peeked, and hands a TLS record to the handler
// (the session layer runs the handshake on its first read).
void runSslConnection(ConnectionContext& ctx, ConnectionHandler& handler);

}  // namespace crvtestsrv

#endif
