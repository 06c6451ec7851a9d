// Accept loop, connection threads and the stop of the test server (see server.h).
#include "server.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <system_error>

#include "connection.h"
#include "listener.h"

namespace crvtestsrv {
namespace {

constexpr int kListenBacklog = 64;
// Pause after an accept failure such as running out of descriptors, so a listener that stays
// readable does not spin the loop.
constexpr uint32_t kAcceptFailurePauseMs = 50;
// Accepts per wake of the loop, so a flood of connections cannot keep it from seeing a stop.
constexpr int kAcceptsPerWake = 64;
// Shortest time between two lines about failing accepts: out of descriptors, the loop fails
// after every pause, and a line each time would flood the log and bury everything else.
constexpr auto kAcceptErrorLineInterval = std::chrono::seconds(10);

// Ends the process if the connection threads have not finished within the grace time: a stop
// that hangs would hang the tests that wait for it.
class StopWatchdog {
 public:
  StopWatchdog(Log& log, uint32_t graceMs) : thread_([this, &log, graceMs] {
      std::unique_lock<std::mutex> hold(mutex_);
      if (!done_.wait_for(hold, std::chrono::milliseconds(graceMs), [this] { return finished_; })) {
        log.error("connection threads did not finish within " + std::to_string(graceMs) + " ms of the stop");
        ::_exit(1);
      }
    }) {}
  ~StopWatchdog() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      finished_ = true;
    }
    done_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
  std::thread thread_;
};

}  // namespace

Server::Server(const ServerConfig& config, ConnectionHandler& handler, Log& log)
    : config_(config), handler_(handler), log_(log) {}

Server::~Server() {
  stop_.request();
  stopConnections();
  if (listenFd_ >= 0) ::close(listenFd_);
}

bool Server::open(std::string& error) {
  Listener listener = openListener(config_.listenAddress, config_.port, kListenBacklog, error);
  if (listener.fd < 0) return false;
  listenFd_ = listener.fd;
  port_ = listener.port;
  return true;
}

void Server::countActive(size_t& served, size_t& reserve) {
  std::lock_guard<std::mutex> hold(mutex_);
  served = 0;
  reserve = 0;
  for (const auto& slot : slots_) {
    if (slot->done.load()) continue;
    if (slot->cancelOnly) {
      ++reserve;
    } else {
      ++served;
    }
  }
}

size_t Server::activeConnections() {
  std::lock_guard<std::mutex> hold(mutex_);
  size_t active = 0;
  for (const auto& slot : slots_) {
    if (!slot->done.load()) ++active;
  }
  return active;
}

void Server::run(int signalFd) {
  const bool watchStdin = config_.stopOnStdinClose;
  while (!stop_.requested()) {
    pollfd entries[4] = {{listenFd_, POLLIN, 0}, {stop_.fd(), POLLIN, 0}, {signalFd, POLLIN, 0},
                         {watchStdin ? STDIN_FILENO : -1, POLLIN, 0}};
    int ready = ::poll(entries, 4, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      log_.error(std::string("poll: ") + std::strerror(errno));
      break;
    }
    if (entries[2].revents != 0) {
      signalfd_siginfo info{};
      if (::read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
        log_.info(std::string("stopping on ") + ::strsignal(static_cast<int>(info.ssi_signo)));
      break;
    }
    if (entries[3].revents != 0) {
      char discard[256];
      ssize_t got = ::read(STDIN_FILENO, discard, sizeof discard);
      if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
        log_.info("stopping: standard input closed");
        break;
      }
    }
    if (entries[0].revents != 0) acceptPending();
    reapFinished();
  }
  stop_.request();
  if (listenFd_ >= 0) {
    ::close(listenFd_);
    listenFd_ = -1;
  }
  StopWatchdog watchdog(log_, kShutdownGraceMs);
  stopConnections();
}

void Server::acceptPending() {
  for (int accepted = 0; accepted < kAcceptsPerWake; ++accepted) {
    std::string peer;
    int fd = acceptConnection(listenFd_, peer);
    if (fd < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      if (errno == EINTR || errno == ECONNABORTED) continue;  // counts against the bound too
      noteAcceptFailure(errno);
      stop_.waitFor(kAcceptFailurePauseMs);
      return;
    }
    if (acceptFailuresUnlogged_ > 0) {
      log_.error("accept failed " + std::to_string(acceptFailuresUnlogged_) + " more times until accepting again");
      acceptFailuresUnlogged_ = 0;
    }
    reapFinished();
    size_t served = 0;
    size_t reserve = 0;
    countActive(served, reserve);
    // When sessions fill the limit, a cancel is what their clients need most, and which kind a
    // connection is shows only in its first unit: connections beyond the limit go to a reserve
    // of the same size, where only a cancel is served (a client has at most one cancel of a
    // session in flight).
    const bool cancelOnly = served >= config_.maxConnections;
    if (cancelOnly && reserve >= config_.maxConnections) {
      // Closing at once tells the client now; leaving it in the backlog would let it wait for
      // an answer that may never come.
      log_.info("refusing connection from " + peer + ": " + std::to_string(config_.maxConnections) +
                " connections and as many cancel connections already served");
      ::close(fd);
      continue;
    }
    startConnection(fd, std::move(peer), cancelOnly);
  }
}

void Server::noteAcceptFailure(int error) {
  const auto now = std::chrono::steady_clock::now();
  if (acceptErrorLogged_ && now - lastAcceptErrorLine_ < kAcceptErrorLineInterval) {
    ++acceptFailuresUnlogged_;
    return;
  }
  std::string line = std::string("accept: ") + std::strerror(error);
  if (acceptFailuresUnlogged_ > 0)
    line += " (and " + std::to_string(acceptFailuresUnlogged_) + " failures since the last line)";
  log_.error(line);
  acceptErrorLogged_ = true;
  lastAcceptErrorLine_ = now;
  acceptFailuresUnlogged_ = 0;
}

void Server::startConnection(int fd, std::string peer, bool cancelOnly) {
  auto slot = std::make_unique<Slot>();
  slot->id = nextId_++;
  slot->cancelOnly = cancelOnly;
  slot->fd = fd;
  Slot& ref = *slot;
  std::lock_guard<std::mutex> hold(mutex_);
  try {
    ref.thread = std::thread([this, &ref, peer = std::move(peer)]() mutable { serveSlot(ref, std::move(peer)); });
  } catch (const std::system_error& failure) {
    log_.error(std::string("cannot start a connection thread: ") + failure.what());
    ::close(fd);
    return;
  }
  slots_.push_back(std::move(slot));
}

void Server::serveSlot(Slot& slot, std::string peer) {
  int fd;
  {
    // startConnection holds the lock until the slot is in the list.
    std::lock_guard<std::mutex> hold(mutex_);
    fd = slot.fd;
  }
  ConnectionContext ctx(slot.id, fd, std::move(peer), config_, stop_, log_);
  ctx.setCancelOnly(slot.cancelOnly);
  try {
    runConnection(ctx, handler_);
  } catch (const std::exception& failure) {
    log_.error("connection " + std::to_string(slot.id) + ": " + failure.what());
  }
  {
    std::lock_guard<std::mutex> hold(mutex_);
    ::close(slot.fd);
    slot.fd = -1;
    slot.done.store(true);
  }
  // Its place (within the limit or in the reserve) is free from here on.
  log_.info("connection " + std::to_string(slot.id) + " ended");
}

void Server::reapFinished() {
  std::list<std::unique_ptr<Slot>> finished;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    for (auto it = slots_.begin(); it != slots_.end();) {
      if ((*it)->done.load()) {
        finished.push_back(std::move(*it));
        it = slots_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& slot : finished) slot->thread.join();
}

void Server::stopConnections() {
  std::list<std::unique_ptr<Slot>> all;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // The descriptor is still open while fd >= 0 (the thread closes it under this lock), so
    // the shutdown cannot reach a reused descriptor number.
    for (auto& slot : slots_) {
      if (slot->fd >= 0) ::shutdown(slot->fd, SHUT_RDWR);
    }
    all.swap(slots_);
  }
  for (auto& slot : all) slot->thread.join();
}

}  // namespace crvtestsrv
