// The test server's SSL context and the first look at an SSL connection (see ssl_server.h).
#include "ssl_server.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "vobb/errlib.h"
#include "vossl/cvssl.h"

namespace crvtestsrv {
namespace {

// Most bytes of a plain client's first unit read and dropped before the close.
constexpr size_t kDropAtCloseBytes = 1 << 20;

const char* const kAnonymousSuites[] = {"TLS_DH_anon_WITH_AES_128_CBC_SHA", "TLS_DH_anon_WITH_AES_256_CBC_SHA"};
const char* const kRsaSuites[] = {"TLS_RSA_WITH_AES_128_CBC_SHA", "TLS_RSA_WITH_AES_256_CBC_SHA"};

std::string describe(ERRLIB_ErrorStack* stack) {
  std::string text;
  for (int32_t i = stack->count - 1; i >= 0 && i >= stack->count - 4; --i) {
    const ERRLIB_Error* record = stack->list[i];
    if (!text.empty()) text += " < ";
    text += std::to_string(record->Origin) + "/" + std::to_string(record->Id);
    if (record->InFunction != nullptr) text += std::string(" ") + record->InFunction;
    if (record->Params != nullptr) text += std::string(" (") + record->Params + ")";
  }
  return text;
}

enum class FirstTls { Tls, Plain, Closed, Silent, Stopped, Failed };

// TLS records start with a content type of 20..23 and major version 3.
FirstTls awaitTls(int fd, int stopFd, uint32_t timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return FirstTls::Silent;
    pollfd entries[2] = {{fd, POLLIN | POLLRDHUP, 0}, {stopFd, POLLIN, 0}};
    int ready = ::poll(entries, 2, static_cast<int>(left));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return FirstTls::Failed;
    }
    if ((entries[1].revents & POLLIN) != 0) return FirstTls::Stopped;
    if (entries[0].revents == 0) continue;
    uint8_t bytes[2];
    ssize_t got = ::recv(fd, bytes, sizeof bytes, MSG_PEEK | MSG_DONTWAIT);
    if (got < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return errno == ECONNRESET ? FirstTls::Closed : FirstTls::Failed;
    }
    if (got == 0) return FirstTls::Closed;
    if (bytes[0] < 20 || bytes[0] > 23) return FirstTls::Plain;
    if (got < 2) {
      // One byte so far: the version byte follows at once from any real client.
      ::poll(nullptr, 0, 5);
      continue;
    }
    return bytes[1] == 3 ? FirstTls::Tls : FirstTls::Plain;
  }
}

std::string describe(const ConnectionContext& ctx) {
  return "connection " + std::to_string(ctx.id()) + " from " + ctx.peer();
}

}  // namespace

std::unique_ptr<ServerSsl> ServerSsl::make(const ServerConfig& config, std::string& error) {
  error.clear();
  if (config.ssl == SslMode::Off) return nullptr;
  std::unique_ptr<ServerSsl> made(new ServerSsl());
  ERRLIB_ErrorStack* stack = nullptr;
  ERRLIB_ErrorStack_Create(&stack);
  const bool certificate = config.ssl == SslMode::Certificate;
  bool ok = CVSSL_Init(stack) == 0 && CVSSL_Context_Create(&made->context_, stack) == 0;
  if (ok && certificate)
    ok = KEYMGR_CreateFromPem(config.sslCert.c_str(), config.sslKey.c_str(), &made->keys_, stack) == 0;
  if (ok && certificate && !config.sslClientCa.empty())
    ok = TRUSTMGR_CreateFromPem(config.sslClientCa.c_str(), nullptr, &made->trust_, stack) == 0;
  if (ok) {
    const int32_t mode = made->trust_ != nullptr ? CVSSL_MODE_SERVER_REQUIRE : CVSSL_MODE_SERVER;
    ok = CVSSL_Context_SetMode(made->context_, mode, stack) == 0 &&
         CVSSL_Context_SetCipherSuitesByDesc(made->context_, certificate ? kRsaSuites : kAnonymousSuites, 2, stack) == 0 &&
         CVSSL_Context_SetKeyManager(made->context_, made->keys_, stack) == 0 &&
         CVSSL_Context_SetTrustManager(made->context_, made->trust_, stack) == 0 &&
         CVSSL_Context_Init(made->context_, stack) == 0;
  }
  if (!ok) {
    error = "the SSL context cannot be made: " + describe(stack);
    made.reset();
  }
  ERRLIB_ErrorStack_Destroy(stack);
  return made;
}

ServerSsl::~ServerSsl() {
  CVSSL_Context_Destroy(context_, nullptr);
  KEYMGR_Destroy(keys_);
  TRUSTMGR_Destroy(trust_, nullptr);
}

void runSslConnection(ConnectionContext& ctx, ConnectionHandler& handler) {
  const ServerConfig& config = ctx.config();
  switch (awaitTls(ctx.fd(), ctx.stopFd(), config.firstUnitTimeoutMs)) {
    case FirstTls::Tls:
      // The front is known only after the handshake; the session layer checks the first unit
      // when it reads it.
      ctx.setFront(UnitFront{});
      handler.serveUnit(ctx);
      return;
    case FirstTls::Plain: {
      // A server that speaks only SSL says so in the only way a plain client can read: a TLS
      // handshake record, then the close.  The record (two empty HelloRequests and an empty
      // ServerHelloDone) is longer than a unit's 12-byte front, which the client reads whole
      // before it looks at the magic.
      static const uint8_t kHandshakeRecord[] = {0x16, 0x03, 0x01, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x00,
                                                 0x00, 0x00, 0x00, 0x00, 0x0E, 0x00, 0x00, 0x00};
      ctx.log().info(describe(ctx) + ": plaintext on an SSL server, answered with a TLS record and closed");
      (void)::send(ctx.fd(), kHandshakeRecord, sizeof kHandshakeRecord, MSG_NOSIGNAL);
      // What the client sent is read and dropped first: a close with unread bytes would be a
      // reset, which may discard the record before the client reads it.
      char chunk[4096];
      for (size_t dropped = 0; dropped < kDropAtCloseBytes;) {
        ssize_t got = ::recv(ctx.fd(), chunk, sizeof chunk, MSG_DONTWAIT);
        if (got <= 0) break;
        dropped += static_cast<size_t>(got);
      }
      ::shutdown(ctx.fd(), SHUT_WR);
      return;
    }
    case FirstTls::Closed:
      handler.closedWithoutUnit(ctx);
      return;
    case FirstTls::Stopped:
      return;
    case FirstTls::Silent:
    case FirstTls::Failed:
      ctx.log().info(describe(ctx) + ": no TLS record, closing");
      return;
  }
}

}  // namespace crvtestsrv
