// What a main channel shares with the cancel channels of its session, and the server-wide
// table in which a cancel channel finds the session by the key its first unit carries.
//
// A session is served by the thread of its main channel; a cancel arrives on a connection of
// its own, so on another thread.  Everything both touch (the protocol machine, the request
// being worked on) sits in one SharedSession behind its mutex.  The main thread owns the
// protocol machine's lifetime: it sets `handle` to null under the mutex when the session ends,
// and a cancel thread that still holds the SharedSession then finds nothing to cancel.
#ifndef TESTSERVER_CANCEL_REGISTRY_H
#define TESTSERVER_CANCEL_REGISTRY_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct SESSION_Handle;

namespace crvtestsrv {

struct SharedSession {
  SharedSession();   // throws std::system_error when no eventfd can be made
  ~SharedSession();
  SharedSession(const SharedSession&) = delete;
  SharedSession& operator=(const SharedSession&) = delete;

  std::mutex mutex;
  SESSION_Handle* handle = nullptr;  // guarded; null before the Accept and after the end
  std::vector<uint8_t> key;          // set once before the session is registered
  uint32_t running = 0;              // request id being worked on; 0 when none (guarded)
  uint32_t lastStarted = 0;          // highest request id the main channel has taken (guarded)
  uint32_t cancelAhead = 0;          // a cancel for a request not yet taken (guarded)
  // Readable once a cancel interrupts the running request; the main channel polls it.
  int interruptFd = -1;
  bool interruptPending = false;     // interruptFd holds a count to drain (guarded)
  // Called under the mutex when a cancel interrupts the running request: stops the work the
  // request is doing (SQLite).  Set by the main channel before the session is registered.
  std::function<void()> onInterrupt;

  // Under the mutex: a cancel naming request `counter`.  True when it interrupted the
  // running request.
  bool cancelLocked(uint32_t counter);
  // Under the mutex: the main channel takes request `id`; true when a cancel for it came first.
  bool startLocked(uint32_t id);
  // Under the mutex: the request is answered.
  void finishLocked();
};

class CancelRegistry {
 public:
  void add(const std::vector<uint8_t>& key, std::shared_ptr<SharedSession> session);
  void remove(const std::vector<uint8_t>& key);
  std::shared_ptr<SharedSession> find(const uint8_t* key, size_t length);
  size_t size();

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<SharedSession>> sessions_;
};

}  // namespace crvtestsrv

#endif
