// crvtestsrv: the server peer the driver's tests run against, on loopback.  Reads the
// configuration, opens the listener, prints "PORT n" on standard output once it accepts
// connections, and serves until SIGTERM or SIGINT.
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "config.h"
#include "connection_handler.h"
#include "log.h"
#include "options.h"
#include "server.h"
#include "session_handler.h"
#include "ssl_server.h"
#include "stop_signal.h"

namespace {

constexpr int kExitRuntime = 1;
constexpr int kExitUsage = 2;

}  // namespace

int main(int argc, char** argv) {
  using namespace crvtestsrv;
  ServerConfig config;
  std::string error;
  switch (parseCommandLine(argc, argv, config, error)) {
    case CommandLine::Help:
      std::fputs(usageText().c_str(), stdout);
      return 0;
    case CommandLine::Error:
      std::fprintf(stderr, "crvtestsrv: %s\n(crvtestsrv --help lists the options)\n", error.c_str());
      return kExitUsage;
    case CommandLine::Run:
      break;
  }
  error = checkSessionFault(config.fault);
  if (!error.empty()) {
    std::fprintf(stderr, "crvtestsrv: %s\n", error.c_str());
    return kExitUsage;
  }

  // Before any thread exists, so that every thread inherits the blocked signals.
  int signalFd = openTerminationSignalFd();
  if (signalFd < 0) {
    std::perror("crvtestsrv: signalfd");
    return kExitRuntime;
  }
  Log log(config.verbose);
  try {
    std::unique_ptr<ServerSsl> ssl = ServerSsl::make(config, error);
    if (config.ssl != SslMode::Off && ssl == nullptr) {
      log.error(error);
      return kExitRuntime;
    }
    SessionHandler handler;
    if (ssl != nullptr) handler.setSslContext(ssl->context());
    Server server(config, handler, log);
    if (!server.open(error)) {
      log.error(error);
      return kExitRuntime;
    }
    std::printf("PORT %u\n", static_cast<unsigned>(server.port()));
    std::fflush(stdout);
    server.run(signalFd);
  } catch (const std::exception& failure) {
    log.error(failure.what());
    return kExitRuntime;
  }
  return 0;
}
