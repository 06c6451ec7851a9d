// Sessions shared with their cancel channels (see cancel_registry.h).
#include "cancel_registry.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace crvtestsrv {

SharedSession::SharedSession() {
  interruptFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (interruptFd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

SharedSession::~SharedSession() { ::close(interruptFd); }

bool SharedSession::cancelLocked(uint32_t counter) {
  if (counter != 0 && counter == running) {
    uint64_t one = 1;
    ssize_t written = ::write(interruptFd, &one, sizeof one);
    (void)written;  // a full counter is readable already
    interruptPending = true;
    if (onInterrupt) onInterrupt();
    return true;
  }
  // The cancel overtook its request: the client sends it on another connection right after
  // the request, so it may be read first.  Remember it for the request it names.
  if (counter > lastStarted) cancelAhead = counter;
  return false;
}

bool SharedSession::startLocked(uint32_t id) {
  running = id;
  if (id > lastStarted) lastStarted = id;
  const bool early = cancelAhead != 0 && cancelAhead == id;
  if (early) cancelAhead = 0;
  return early;
}

void SharedSession::finishLocked() {
  running = 0;
  // Only a cancel that interrupted the request left a count behind: every other request would
  // pay a read that fails for nothing.
  if (!interruptPending) return;
  interruptPending = false;
  uint64_t drained = 0;
  ssize_t got = ::read(interruptFd, &drained, sizeof drained);
  (void)got;
}

void CancelRegistry::add(const std::vector<uint8_t>& key, std::shared_ptr<SharedSession> session) {
  std::lock_guard<std::mutex> guard(mutex_);
  sessions_[std::string(key.begin(), key.end())] = std::move(session);
}

void CancelRegistry::remove(const std::vector<uint8_t>& key) {
  std::lock_guard<std::mutex> guard(mutex_);
  sessions_.erase(std::string(key.begin(), key.end()));
}

std::shared_ptr<SharedSession> CancelRegistry::find(const uint8_t* key, size_t length) {
  if (key == nullptr || length == 0) return nullptr;
  std::lock_guard<std::mutex> guard(mutex_);
  auto found = sessions_.find(std::string(reinterpret_cast<const char*>(key), length));
  return found == sessions_.end() ? nullptr : found->second;
}

size_t CancelRegistry::size() {
  std::lock_guard<std::mutex> guard(mutex_);
  return sessions_.size();
}

}  // namespace crvtestsrv
