// An in-process server peer for the session manager's exchange tests: it listens on 127.0.0.1,
// and for each connection runs the session machine in the responder role on its own thread.
// A connection whose first unit is a Connect is a main channel: it is accepted (or refused), and
// every data request is echoed as the reply's user data; one whose first unit is expedited data
// is a cancel channel for the main session with that key; one that closes without a unit is
// dropped.  Options select the behaviours the tests need (silence, refusal, slow requests,
// unanswered or ignored cancels, an ignored Finish, a unit left unfinished, exception reports,
// an abort while the client is idle).
//
// Reads never block past the peer's destruction: the destructor shuts every socket down.
#ifndef TESTS_SUPPORT_SESMGR_RESPONDER_H
#define TESTS_SUPPORT_SESMGR_RESPONDER_H

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_listener.h"
#include "vobb/bufmgr.h"
#include "vobb/cntxtlib.h"
#include "vobb/errlib.h"
#include "vonet/pktlib.h"
#include "vonet/session.h"
#include "vonet/sesresp.h"
#include "vonet/sestrans.h"
#include "vonet/spdu.h"
#include "vonet/treptcp.h"
#include "vonet/trmgrtcp.h"

namespace crvtest {

class SessionResponder {
 public:
  struct Options {
    bool silent = false;               // accept the TCP connection and never answer
    bool refuse = false;               // answer the Connect with a Refuse
    uint32_t maxTdu = 0xFFFFFFFFu;     // the largest unit each side may send, as offered
    uint32_t protocolOptions = SESSION_OPT_ALL;
    std::vector<uint8_t> acceptData;   // user data of the Accept
    bool answerCancel = true;          // false: close the cancel connection without an answer
    bool closeAfterReply = false;      // after the first data reply, close the session (GIOP CloseConnection)
    bool holdProbeAnswer = false;      // answer the probe only just before the next data reply
    bool changeKeyOnReply = false;     // data replies carry another session key
    bool silentOnFinish = false;       // take the Finish, never answer it, keep the connection
    bool silentOnCancel = false;       // take the cancel unit, neither act on it nor answer it, keep
                                       // the cancel connection
    bool stallAfterReply = false;      // after each data reply, the first bytes of another unit
    bool deafAfterAccept = false;      // after the Accept, read nothing more (the connection stays)
  };

  // User data prefixes with a meaning: a request starting with "SLOW" is answered after 10 s or
  // as soon as it is cancelled; one starting with "EXC" is answered with an exception report of
  // reason 3; one starting with "ABORT" with a provider abort; one starting with "STALL" with the
  // first bytes of a reply and nothing more; one starting with "TRICKLE" with its echo sent in
  // six pieces 450 ms apart.
  explicit SessionResponder(Options options) : options_(std::move(options)), listener_(true) {
    ERRLIB_ErrorStack_Create(&stack_);
    CNTXT_CreateRoot(&root_, 1, stack_);
    BUFMGR_Create(root_, &buffers_, stack_);
    BUFMGR_Start(buffers_, stack_);
    TRMGR_Create(nullptr, TRMGR_PROTOCOL_TCP, &transport_, stack_);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }

  ~SessionResponder() {
    stop_ = true;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      for (int fd : fds_) shutdown(fd, SHUT_RDWR);
      for (auto& entry : sessions_) entry.second->wake.notify_all();
    }
    acceptor_.join();
    for (std::thread& t : workers_) t.join();
    TRMGR_Destroy(transport_, stack_);
    BUFMGR_Stop(buffers_, stack_);
    BUFMGR_Destroy(buffers_, stack_);
    CNTXT_Exit(root_, 1, stack_);
    ERRLIB_ErrorStack_Destroy(stack_);
  }
  SessionResponder(const SessionResponder&) = delete;
  SessionResponder& operator=(const SessionResponder&) = delete;

  uint16_t port() const { return listener_.port(); }
  std::string url() const { return "127.0.0.1:" + std::to_string(port()); }

  int connections() const { return connections_; }
  int probes() const { return probes_; }
  int cancels() const { return cancels_; }          // cancels that interrupted a running request
  int emptyConnections() const { return empty_; }   // closed without a unit
  int finishes() const { return finishes_; }
  // Waits (at most 5 s) until a slow request is being worked on.
  bool waitSlowStarted() {
    std::unique_lock<std::mutex> guard(mutex_);
    return slowCondition_.wait_for(guard, std::chrono::seconds(5), [&] { return slowStarted_ > 0; });
  }
  std::vector<uint8_t> key() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return lastKey_;
  }

 private:
  struct Main {
    SESSION_Handle* session = nullptr;
    std::vector<uint8_t> key;
    std::mutex lock;                   // every use of the session
    std::condition_variable wake;
    uint32_t running = 0;              // request id of the request being worked on
    uint32_t heldProbe = 0;            // request id of a probe not yet answered
    bool cancelled = false;
  };

  void acceptLoop() {
    while (!stop_) {
      pollfd entry{listener_.fd(), POLLIN, 0};
      if (poll(&entry, 1, 100) != 1) continue;
      TrEndPoint* ep = nullptr;
      if (SESSION_Responder_Accept(transport_, listener_.fd(), 1, &ep, stack_) != 0) continue;
      std::lock_guard<std::mutex> guard(mutex_);
      fds_.push_back(ep->socket);
      ++connections_;
      workers_.emplace_back([this, ep] { serve(ep); });
    }
  }

  // Waits for a unit or for the end; false at the end.
  bool readable(int fd) {
    while (!stop_) {
      pollfd entry{fd, POLLIN, 0};
      int n = poll(&entry, 1, 100);
      if (n > 0) return true;
    }
    return false;
  }

  BUFMGR_Buf* sendBuffer(const uint8_t* data, size_t length, ERRLIB_ErrorStack* stack) {
    BUFMGR_Buf* b = nullptr;
    BUFMGR_Buf_Alloc(buffers_, &b, static_cast<uint32_t>(211 + length), stack);
    b->payloadOffset = 211;
    b->payloadLength = static_cast<uint32_t>(length);
    if (length != 0) std::memcpy(b->data + 211, data, length);
    return b;
  }

  // Sends a reply built by the session under its key.
  bool reply(TrEndPoint* ep, Main& m, uint32_t kind, uint32_t requestId, uint32_t status, const uint8_t* data,
             size_t length, ERRLIB_ErrorStack* stack) {
    PKTLIB_Cntxt* framing = nullptr;
    PKTLIB_Create(&framing, 1, stack);
    SPDU_Params params{};
    bool ok = SESSION_HandleUserReply(m.session, kind, requestId, status, framing, &params, stack) == 0;
    if (ok) {
      BUFMGR_Buf* b = sendBuffer(data, length, stack);
      SPDU_SessionKey key{m.key.data(), static_cast<uint32_t>(m.key.size())};
      uint32_t s = 0, r = 0;
      ok = SESSION_TrEndPoint_Send(ep, b, framing, &key, &params, m.session->maxTduResponder, nullptr, &s, &r, stack) == 0;
      BUFMGR_Buf_Free(b, stack);
    }
    SPDU_Param_FreeDataBlock(&params, stack);
    PKTLIB_Destroy(framing, stack);
    return ok;
  }

  // The echo of a request, its bytes sent in six pieces 450 ms apart: the message is built
  // through a socket pair and its bytes forwarded from there.
  bool trickle(TrEndPoint* ep, Main& m, uint32_t requestId, const uint8_t* data, size_t length,
               ERRLIB_ErrorStack* stack) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return false;
    const int real = ep->socket;
    ep->socket = pair[0];
    const bool ok = reply(ep, m, SESSION_REPLY_DATA, requestId, SESSION_STATUS_POSITIVE, data, length, stack);
    ep->socket = real;
    shutdown(pair[0], SHUT_WR);
    std::vector<uint8_t> bytes;
    uint8_t chunk[4096];
    for (ssize_t n; (n = ::recv(pair[1], chunk, sizeof chunk, 0)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
    close(pair[0]);
    close(pair[1]);
    if (!ok) return false;
    const size_t piece = (bytes.size() + 5) / 6;
    for (size_t at = 0; at < bytes.size() && !stop_; at += piece) {
      if (at != 0) std::this_thread::sleep_for(std::chrono::milliseconds(450));
      const size_t n = std::min(piece, bytes.size() - at);
      if (::send(real, bytes.data() + at, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) return false;
    }
    return true;
  }

  // A GIOP CloseConnection: the responder gives the session up.
  void closeConnection(TrEndPoint* ep, Main& m, ERRLIB_ErrorStack* stack) {
    PKTLIB_Cntxt* framing = nullptr;
    PKTLIB_Create(&framing, 1, stack);
    SESSION_PktCntxt_Fill(framing, m.session, SPDU_TYPE_USER_ABORT, 0, stack);
    SPDU_Params params{SPDU_TYPE_USER_ABORT, nullptr};
    BUFMGR_Buf* b = sendBuffer(nullptr, 0, stack);
    SPDU_SessionKey key{m.key.data(), static_cast<uint32_t>(m.key.size())};
    uint32_t s = 0, r = 0;
    SESSION_TrEndPoint_Send(ep, b, framing, &key, &params, m.session->maxTduResponder, nullptr, &s, &r, stack);
    BUFMGR_Buf_Free(b, stack);
    PKTLIB_Destroy(framing, stack);
  }

  void serve(TrEndPoint* ep) {
    const int fd = ep->socket;
    ERRLIB_ErrorStack* stack = nullptr;
    ERRLIB_ErrorStack_Create(&stack);
    BUFMGR_Buf* in = nullptr;
    BUFMGR_Buf_Alloc(buffers_, &in, 512, stack);
    std::shared_ptr<Main> main;
    bool first = true;
    while (!options_.silent && readable(fd)) {
      PKTLIB_Cntxt* framing = nullptr;
      PKTLIB_Create(&framing, 1, stack);
      SPDU_SessionKey key{};
      SPDU_Params params{};
      size_t ahead = 0;
      uint32_t s = 0, r = 0;
      in->payloadOffset = 0;
      in->payloadLength = 0;
      const uint32_t limit = main ? main->session->maxTduInitiator : 0;
      bool go = SESSION_TrEndPoint_Recv(ep, in, framing, &key, &params, nullptr, limit, SESTRANS_NO_TIMEOUT, nullptr,
                                        &ahead, &s, &r, stack) == 0;
      if (!go) {
        if (first) ++empty_;
      } else if (first && params.type == SPDU_TYPE_CONNECT) {
        main = std::make_shared<Main>();
        go = accept(ep, *main, framing, params, stack);
        while (go && options_.deafAfterAccept && !stop_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      } else if (first && params.type == SPDU_TYPE_EXPEDITED) {
        cancel(ep, framing, key, params, stack);
        go = options_.silentOnCancel;  // silent: wait for the client to let go
      } else if (main) {
        go = request(ep, *main, framing, params, in, stack);
      } else {
        go = false;
      }
      first = false;
      SPDU_SessionKey_Free(&key, stack);
      SPDU_Param_FreeDataBlock(&params, stack);
      PKTLIB_Destroy(framing, stack);
      if (!go) break;
    }
    while (options_.silent && !stop_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (main) {
      // By the entry, not the key: a session whose replies changed its key (changeKeyOnReply)
      // is still listed under the one it registered.
      std::lock_guard<std::mutex> guard(mutex_);
      std::erase_if(sessions_, [&](const auto& entry) { return entry.second == main.get(); });
    }
    if (main && main->session != nullptr) {
      main->session->firstChannel->open = 0;
      main->session->state = SESSION_STATE_CLOSED;
      SESSION_Destroy(main->session, stack);
    }
    if (in != nullptr) BUFMGR_Buf_Free(in, stack);
    {
      std::lock_guard<std::mutex> guard(mutex_);
      for (size_t i = 0; i < fds_.size(); ++i) {
        if (fds_[i] == fd) {
          fds_.erase(fds_.begin() + static_cast<std::ptrdiff_t>(i));
          break;
        }
      }
    }
    {
      if (ep->state == TREP_STATE_OPEN || ep->state == TREP_STATE_PEER_CLOSED) TrEndPoint_OrdRel_Default(ep, stack);
      TrEndPoint_Destroy(ep, stack);
    }
    ERRLIB_ErrorStack_Destroy(stack);
  }

  bool accept(TrEndPoint* ep, Main& m, PKTLIB_Cntxt* framing, const SPDU_Params& params, ERRLIB_ErrorStack* stack) {
    SESSION_Defaults d{211, 0, 0, SESSION_TRANSPORT_TCP, options_.protocolOptions, options_.maxTdu, options_.maxTdu};
    if (SESSION_Create(nullptr, nullptr, &d, &m.session, SESSION_ROLE_RESPONDER, stack) != 0) return false;
    uint32_t type = 0;
    if (SESSION_PassiveOpen(m.session, ep, stack) != 0 ||
        SESSION_HandleIncomingRequest(m.session, framing, &params, &type, stack) != 0) {
      return false;
    }
    std::random_device random;
    m.key.resize(8);
    for (uint8_t& byte : m.key) byte = static_cast<uint8_t>(random());
    SESSION_Key_Register(m.session, m.key.data(), 8, stack);
    {
      std::lock_guard<std::mutex> guard(mutex_);
      lastKey_ = m.key;
      sessions_[std::string(m.key.begin(), m.key.end())] = &m;
    }
    std::lock_guard<std::mutex> guard(m.lock);
    if (options_.refuse) {
      reply(ep, m, SESSION_REPLY_CONNECT, framing->requestId, 0, nullptr, 0, stack);
      return false;
    }
    return reply(ep, m, SESSION_REPLY_CONNECT, framing->requestId, SESSION_STATUS_POSITIVE, options_.acceptData.data(),
                 options_.acceptData.size(), stack);
  }

  bool request(TrEndPoint* ep, Main& m, PKTLIB_Cntxt* framing, const SPDU_Params& params, BUFMGR_Buf* in,
               ERRLIB_ErrorStack* stack) {
    std::unique_lock<std::mutex> guard(m.lock);
    uint32_t type = 0;
    if (SESSION_HandleIncomingRequest(m.session, framing, &params, &type, stack) != 0) return false;
    const uint8_t* data = in->data + in->payloadOffset;
    const size_t length = in->payloadLength;
    switch (type) {
      case SESSION_REQ_TYPED_DATA:
        ++probes_;
        if (options_.holdProbeAnswer) {
          m.heldProbe = framing->requestId;
          return true;
        }
        return reply(ep, m, SESSION_REPLY_TYPED_DATA, framing->requestId, SESSION_STATUS_POSITIVE, nullptr, 0, stack);
      case SESSION_REQ_FINISH:
        ++finishes_;
        if (options_.silentOnFinish) return true;
        reply(ep, m, SESSION_REPLY_DISCONNECT, framing->requestId, SESSION_STATUS_POSITIVE, nullptr, 0, stack);
        return false;
      case SESSION_REQ_DATA: {
        if (m.heldProbe != 0) {
          reply(ep, m, SESSION_REPLY_TYPED_DATA, m.heldProbe, SESSION_STATUS_POSITIVE, nullptr, 0, stack);
          m.heldProbe = 0;
        }
        if (options_.changeKeyOnReply) m.key[7] ^= 0xFF;
        if (length >= 3 && std::memcmp(data, "EXC", 3) == 0) {
          SESSION_ExcRptParam_Set(m.session, 3, stack);
          return reply(ep, m, SESSION_REPLY_EXCEPTION_REPORT, framing->requestId, SESSION_STATUS_POSITIVE, nullptr, 0,
                       stack);
        }
        if (length >= 5 && std::memcmp(data, "ABORT", 5) == 0) {
          reply(ep, m, SESSION_REPLY_DATA, framing->requestId, 0, nullptr, 0, stack);  // a provider abort
          return false;
        }
        if (length >= 5 && std::memcmp(data, "STALL", 5) == 0) {
          (void)!::send(ep->socket, "GIOP", 4, MSG_NOSIGNAL);
          return true;
        }
        if (length >= 7 && std::memcmp(data, "TRICKLE", 7) == 0) {
          return trickle(ep, m, framing->requestId, data, length, stack);
        }
        if (length >= 4 && std::memcmp(data, "SLOW", 4) == 0) {
          m.running = framing->requestId;
          m.cancelled = false;
          {
            std::lock_guard<std::mutex> g(mutex_);
            ++slowStarted_;
            slowCondition_.notify_all();
          }
          m.wake.wait_for(guard, std::chrono::seconds(10), [&] { return m.cancelled || stop_.load(); });
          m.running = 0;
          if (stop_) return false;  // going away: no reply
        }
        bool ok = reply(ep, m, SESSION_REPLY_DATA, framing->requestId, SESSION_STATUS_POSITIVE, data, length, stack);
        if (ok && options_.stallAfterReply) {
          (void)!::send(ep->socket, "GIOP", 4, MSG_NOSIGNAL);
          return true;
        }
        if (ok && options_.closeAfterReply) {
          closeConnection(ep, m, stack);
          return false;
        }
        return ok;
      }
      default:
        return false;
    }
  }

  void cancel(TrEndPoint* ep, PKTLIB_Cntxt* framing, const SPDU_SessionKey& key, const SPDU_Params& params,
              ERRLIB_ErrorStack* stack) {
    if (options_.silentOnCancel) return;
    Main* m = nullptr;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      auto found = sessions_.find(std::string(key.data, key.data + key.length));
      if (found != sessions_.end()) m = found->second;
    }
    if (m == nullptr) return;
    std::lock_guard<std::mutex> guard(m->lock);
    uint32_t type = 0;
    if (SESSION_HandleIncomingRequest(m->session, framing, &params, &type, stack) != 0) return;
    if (m->running != 0 && m->session->cancelCounter == m->running) {
      m->cancelled = true;
      ++cancels_;
      m->wake.notify_all();
    }
    if (!options_.answerCancel) return;
    reply(ep, *m, SESSION_REPLY_EXPEDITED, framing->requestId, SESSION_STATUS_POSITIVE, nullptr, 0, stack);
  }

  Options options_;
  LoopbackSocket listener_;
  ERRLIB_ErrorStack* stack_ = nullptr;
  CNTXT_Context* root_ = nullptr;
  BUFMGR_Manager* buffers_ = nullptr;
  TRMGR_Handle* transport_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<std::thread> workers_;
  std::vector<int> fds_;
  std::map<std::string, Main*> sessions_;
  std::vector<uint8_t> lastKey_;
  std::condition_variable slowCondition_;
  int slowStarted_ = 0;
  std::atomic<int> connections_{0};
  std::atomic<int> probes_{0};
  std::atomic<int> cancels_{0};
  std::atomic<int> empty_{0};
  std::atomic<int> finishes_{0};
};

}  // namespace crvtest

#endif
