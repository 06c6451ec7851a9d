// The main channel of a session: the Connect's answer, then one unit after another until
// Finish and Disconnect, an abort, the client's close, the idle limit or the server's stop.
// Each step of the protocol machine runs under the shared session's mutex, because a cancel
// channel steps the same machine from its own thread; sends run outside it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core_dispatch.h"
#include "fault_wire.h"
#include "session_handler.h"
#include "session_key.h"
#include "session_state.h"
#include "unit_channel.h"
#include "vonet/pktlib.h"
#include "vonet/session.h"
#include "vonet/spdu.h"

namespace crvtestsrv {
namespace {

constexpr uint32_t kHeaderRoom = 211;

// Provider-abort reasons the server sends for a client's protocol errors.
constexpr uint32_t kReasonProtocol = 2;   // a unit the protocol does not allow now
constexpr uint32_t kReasonWrongKey = 44;  // a unit under another session key
constexpr uint32_t kReasonTooLarge = 3;   // a request larger than the server takes

class MainSession {
 public:
  MainSession(UnitChannel& channel, CancelRegistry& registry, BUFMGR_Manager* buffers)
      : channel_(channel), ctx_(channel.ctx()), config_(channel.ctx().config()), registry_(registry),
        shared_(std::make_shared<SharedSession>()), dispatcher_(serverVerbs(), buffers) {
    state_.config = &config_;
    shared_->onInterrupt = [interrupt = state_.interrupt] { interrupt->cancel(); };
  }
  ~MainSession() { end(false); }

  void run(Unit& connect);

 private:
  enum class Outcome { Continue, Ended };

  SESSION_Handle* h() const { return shared_->handle; }
  ERRLIB_ErrorStack* stack() const { return channel_.stack(); }
  std::string who() const {
    if (shared_->key.empty()) return "session on connection " + std::to_string(ctx_.id());
    return "session " + keyText(shared_->key.data(), shared_->key.size()) + " (connection " +
           std::to_string(ctx_.id()) + ")";
  }
  void info(const std::string& line) { ctx_.log().info(who() + ": " + line); }

  bool start(Unit& connect);
  // Bytes the Accept carrying the Connect's user data takes on the wire; 0 when unknown.
  size_t acceptMessageBytes(const Unit& connect, const SESSION_Handle* session);
  Outcome serveUnit(Unit& unit);
  Outcome serveData(Unit& unit);
  // Builds and sends one answer, with the user data of `echo` (the unit received last) or
  // none; the selected fault is applied when it is due here.
  Outcome answer(uint32_t kind, uint32_t requestId, const Unit* echo, uint32_t point,
                 const std::vector<uint8_t>* payload = nullptr);
  // The negotiation answer to the Connect's offer, and the session's cipher.  A Connect whose
  // user data is no negotiation record at all is a client of the session protocol alone (the
  // session layer's own tests): it keeps the echo of its user data and no encryption.
  enum class Offer { Answered, NotAnOffer, Refused };
  Offer negotiate(const Unit& connect);
  // Milliseconds the next wait may take before the logon deadline; 0 once it has passed.
  uint32_t untilLogonDeadline() const;
  Outcome providerAbort(uint32_t reason, uint32_t requestId);
  Outcome idleClose();
  // A burst of unasked units of the flood fault: empty typed-data replies, the form of the probe's
  // answer, sent faster than a client can read them.
  Outcome floodBurst();
  bool faultDue(uint32_t point, Fault fault, size_t payloadSize);
  void end(bool released);

  UnitChannel& channel_;
  ConnectionContext& ctx_;
  const ServerConfig& config_;
  CancelRegistry& registry_;
  std::shared_ptr<SharedSession> shared_;
  bool registered_ = false;
  bool faultSpent_ = false;
  bool idleArmed_ = false;
  bool floodArmed_ = false;
  uint32_t floodUnits_ = 0;
  uint32_t dataRequests_ = 0;
  size_t acceptBytes_ = 0;
  bool refuseConnect_ = false;  // the answer to the Connect is a Refuse (reason 42)
  SessionState state_;          // what the verbs keep: logons, cursors, properties
  ConnectState link_;           // what the connect agreed on, the cipher, the logon deadline
  std::vector<uint8_t> negotiationAnswer_;
  RequestDispatcher dispatcher_;
};

MainSession::Offer MainSession::negotiate(const Unit& connect) {
  link_.logonDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(config_.logonDeadlineMs);
  if (!looksLikeOffer(connect.data, connect.size)) return Offer::NotAnOffer;
  std::string error;
  std::optional<NegotiationOffer> offer = readOffer(connect.data, connect.size, error);
  if (!offer) {
    info("Connect refused: " + error);
    return Offer::Refused;
  }
  if (!buildAnswer(*offer, config_.negotiation, negotiationAnswer_, link_.agreed)) {
    ctx_.log().error("connection " + std::to_string(ctx_.id()) + ": no random session value, refusing");
    return Offer::Refused;
  }
  if (!link_.cipher.start(link_.agreed, channel_.buffers())) {
    ctx_.log().error("connection " + std::to_string(ctx_.id()) + ": no cipher for the session, refusing");
    return Offer::Refused;
  }
  state_.protocolLevel = link_.agreed.level;
  if (link_.cipher.mode() != 0) {
    state_.decryptRequest = [this](std::vector<uint8_t>& message) {
      std::vector<uint8_t> plain;
      if (!link_.cipher.open(message.data(), message.size(), plain)) return false;
      message.swap(plain);
      return true;
    };
    state_.encryptReply = [this](std::vector<uint8_t>& message) { return link_.cipher.seal(message); };
  }
  if (config_.negotiation.fault != NegotiationFault::None)
    info(std::string("negotiation fault ") + negotiationFaultName(config_.negotiation.fault));
  return Offer::Answered;
}

uint32_t MainSession::untilLogonDeadline() const {
  const auto now = std::chrono::steady_clock::now();
  if (now >= link_.logonDeadline) return 0;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(link_.logonDeadline - now).count();
  return left > 0 ? static_cast<uint32_t>(left) : 1;
}

bool MainSession::faultDue(uint32_t point, Fault fault, size_t payloadSize) {
  const FaultSelection& selected = config_.fault;
  if (faultSpent_ || selected.fault != fault || point < selected.at) return false;
  // A reply needs two bytes to go in two pieces; a shorter one leaves the fault for the next.
  if (fault == Fault::WrongKeyFragment && payloadSize < 2) return false;
  // Every other fault fires exactly at its point.
  if (fault != Fault::WrongKeyFragment && point != selected.at) return false;
  faultSpent_ = true;
  return true;
}

bool MainSession::start(Unit& connect) {
  // GIOP 1.0 has no fragments: a session framed in it could not carry a message above the
  // TDU at all, so it is offered no limit (the whole-unit cap still holds).
  const bool giop10 = connect.framing->protocol == PKTLIB_PROTOCOL_GIOP && connect.framing->minor == 0;
  const uint32_t tdu = giop10 ? 0x7FFFFFFFu : config_.maxTdu;
  SESSION_Defaults defaults{kHeaderRoom, 0, 0, SESSION_TRANSPORT_TCP, SESSION_OPT_ALL, tdu, tdu};
  SESSION_Handle* made = nullptr;
  if (SESSION_Create(nullptr, nullptr, &defaults, &made, SESSION_ROLE_RESPONDER, stack()) != 0) {
    ctx_.log().error("connection " + std::to_string(ctx_.id()) + ": no session: " + channel_.takeErrors());
    return false;
  }
  {
    std::lock_guard<std::mutex> guard(shared_->mutex);
    shared_->handle = made;
  }
  uint32_t type = 0;
  if (SESSION_PassiveOpen(made, channel_.endpoint(), stack()) != 0) {
    info("Connect not taken: " + channel_.takeErrors());
    return false;
  }
  // The Accept echoes the Connect's user data, so its size is the client's choice, and a
  // non-data SPDU cannot go in pieces.  What the server sends is offered large enough to carry
  // that Accept whole; what it receives stays within max_tdu, which is what bounds its memory.
  acceptBytes_ = acceptMessageBytes(connect, made);
  if (acceptBytes_ == 0) {
    info("Connect not taken: " + channel_.takeErrors());
    return false;
  }
  if (acceptBytes_ > tdu) {
    const uint32_t offer = static_cast<uint32_t>(acceptBytes_);
    if (SESSION_Attribute_Set(made, SESSION_ATTR_MAX_TDU_RESPONDER, &offer, sizeof offer, stack()) != 0) {
      info("Connect not taken: " + channel_.takeErrors());
      return false;
    }
  }
  if (SESSION_HandleIncomingRequest(made, connect.framing, &connect.params, &type, stack()) != 0 ||
      type != SESSION_REQ_CONNECT) {
    info("Connect not taken: " + channel_.takeErrors());
    return false;
  }
  char line[128];
  std::snprintf(line, sizeof line, "Connect: units 0x%02X, options 0x%02X, TDU in %u out %u",
                static_cast<unsigned>(made->functionalUnits), static_cast<unsigned>(made->protocolOptions),
                static_cast<unsigned>(made->maxTduInitiator), static_cast<unsigned>(made->maxTduResponder));
  info(line);
  return true;
}

size_t MainSession::acceptMessageBytes(const Unit& connect, const SESSION_Handle* session) {
  // Reckoned as the transport's send decision reckons it: the framing of a Reply, the largest
  // Accept header, the key bytes beyond the 8 that header allows for, the user data.
  size_t overhead = 0;
  size_t header = 0;
  if (PKTLIB_GetOverhead(connect.framing->protocol, PKTLIB_MSG_REPLY, std::strlen(session->objectKey),
                         std::strlen(session->operation), &overhead, stack()) != 0 ||
      SPDU_GetLen(SPDU_TYPE_ACCEPT, &header, stack()) != 0)
    return 0;
  const size_t keyExcess = kSessionKeyBytes > 8 ? kSessionKeyBytes - 8 : 0;
  const size_t total = overhead + header + keyExcess + std::max(connect.size, negotiationAnswer_.size());
  return total > 0x7FFFFFFFu ? 0 : total;
}

void MainSession::run(Unit& connect) {
  const Offer offer = negotiate(connect);
  if (!start(connect)) return;
  const uint32_t connectId = connect.framing->requestId;

  if (config_.fault.fault == Fault::Refuse) {
    answer(SESSION_REPLY_CONNECT, connectId, nullptr, 0);  // the fault turns it into a Refuse
    return;
  }
  if (ctx_.cancelOnly()) {
    // Accepted in the reserve kept for cancels: sessions already fill max_connections.
    info("Connect beyond " + std::to_string(config_.maxConnections) + " connections: refusing");
    refuseConnect_ = true;
    answer(SESSION_REPLY_CONNECT, connectId, nullptr, UINT32_MAX);
    return;
  }
  if (h()->maxTduResponder < acceptBytes_) {
    // The client's own offer for what it reads is too small for the Accept it asked for.
    info("the Accept takes " + std::to_string(acceptBytes_) + " bytes, above the client's TDU of " +
         std::to_string(h()->maxTduResponder) + ": refusing");
    refuseConnect_ = true;
    answer(SESSION_REPLY_CONNECT, connectId, nullptr, UINT32_MAX);
    return;
  }
  if (offer == Offer::Refused) {
    refuseConnect_ = true;
    answer(SESSION_REPLY_CONNECT, connectId, nullptr, UINT32_MAX);
    return;
  }
  std::string error;
  std::vector<uint8_t> key = makeSessionKey(error);
  if (key.empty() || SESSION_Key_Register(h(), key.data(), static_cast<uint32_t>(key.size()), stack()) != 0) {
    ctx_.log().error("connection " + std::to_string(ctx_.id()) + ": no session key, refusing: " + error +
                     channel_.takeErrors());
    answer(SESSION_REPLY_REFUSE, connectId, nullptr, UINT32_MAX);
    return;
  }
  shared_->key = key;
  // Findable before the Accept goes out: the client may cancel as soon as it has read it.
  registry_.add(key, shared_);
  registered_ = true;
  const bool echoed = offer == Offer::NotAnOffer;
  if (answer(SESSION_REPLY_CONNECT, connectId, echoed ? &connect : nullptr, 0, echoed ? nullptr : &negotiationAnswer_) ==
      Outcome::Ended)
    return;

  const SESTRANS_Conversation expected{h()->conversation.protocol, h()->conversation.major, h()->conversation.minor};
  for (;;) {
    // A flooding server looks for the client's units between its bursts without waiting.
    uint32_t waitMs = floodArmed_ ? 0 : idleArmed_ ? config_.fault.idleCloseMs : kSessionIdleLimitMs;
    // Until the session logs on, no wait runs past its logon deadline.
    bool deadlineWait = false;
    if (!link_.loggedOn) {
      const uint32_t left = untilLogonDeadline();
      if (left == 0) {
        info("not logged on within " + std::to_string(config_.logonDeadlineMs) + " ms, closing");
        return;
      }
      if (left <= waitMs) {
        waitMs = left;
        deadlineWait = true;
      }
    }
    switch (channel_.waitReadable(waitMs)) {
      case WaitResult::Readable:
        break;
      case WaitResult::TimedOut:
        if (floodArmed_) {
          if (floodBurst() == Outcome::Ended) return;
          continue;
        }
        if (idleArmed_) {
          idleClose();
          return;
        }
        if (deadlineWait) continue;  // the deadline is checked at the top
        info("idle for " + std::to_string(kSessionIdleLimitMs / 1000) + " s, closing");
        return;
      case WaitResult::Stopped:
        info("server stopping, session closed");
        return;
      case WaitResult::Failed:
        return;
    }
    Unit unit;
    if (!channel_.receive(unit, &expected, h()->maxTduInitiator, h()->objectKey, h()->operation)) {
      if (unit.source == SESSION_SRC_TRANSPORT && unit.reason != 49) {
        info("the connection ended without Finish (abort pair 3/" + std::to_string(unit.reason) + ")");
        ERRLIB_ErrorStack_Clear(stack());
        return;
      }
      info("unit unreadable (abort pair " + std::to_string(unit.source) + "/" + std::to_string(unit.reason) +
           "): " + channel_.takeErrors());
      // A protocol error of the client is answered with a provider abort while the connection
      // still carries one; a broken transport is only closed.
      if (unit.source == 2 && unit.reason != 22 && channel_.endpoint() != nullptr &&
          channel_.endpoint()->state == TREP_STATE_OPEN)
        providerAbort(unit.reason, 0);
      return;
    }
    if (serveUnit(unit) == Outcome::Ended) return;
  }
}

MainSession::Outcome MainSession::serveUnit(Unit& unit) {
  const uint32_t requestId = unit.framing->requestId;
  if (unit.params.type == SPDU_TYPE_USER_ABORT || unit.params.type == SPDU_TYPE_PROVIDER_ABORT) {
    info("the client aborted the session");
    return Outcome::Ended;
  }
  const std::vector<uint8_t>& key = shared_->key;
  if (unit.key.length != key.size() || std::memcmp(unit.key.data, key.data(), key.size()) != 0) {
    info("unit under another session key (" + keyText(unit.key.data, unit.key.length) + ")");
    return providerAbort(kReasonWrongKey, requestId);
  }
  if (unit.size > kMaxRequestBytes) {
    info("request of " + std::to_string(unit.size) + " bytes is larger than the server takes");
    return providerAbort(kReasonTooLarge, requestId);
  }
  uint32_t type = 0;
  int stepped = 0;
  {
    std::lock_guard<std::mutex> guard(shared_->mutex);
    stepped = SESSION_HandleIncomingRequest(h(), unit.framing, &unit.params, &type, stack());
  }
  if (stepped != 0) {
    info("unit not allowed now (SPDU type " + std::to_string(unit.params.type) + "): " + channel_.takeErrors());
    return providerAbort(kReasonProtocol, requestId);
  }
  switch (type) {
    case SESSION_REQ_DATA:
      return serveData(unit);
    case SESSION_REQ_TYPED_DATA:
      // The dead-connection probe: answered at once, with nothing in it.
      return answer(SESSION_REPLY_TYPED_DATA, requestId, nullptr, UINT32_MAX);
    case SESSION_REQ_EXPEDITED:
      return answer(SESSION_REPLY_EXPEDITED, requestId, nullptr, UINT32_MAX);
    case SESSION_REQ_FINISH:
      if (answer(SESSION_REPLY_DISCONNECT, requestId, nullptr, UINT32_MAX) == Outcome::Ended) return Outcome::Ended;
      info("Finish answered, session released");
      channel_.closeOrderly(kCloseWaitMs);
      end(true);
      return Outcome::Ended;
    default:
      info("request type " + std::to_string(type) + " is not served");
      return providerAbort(kReasonProtocol, requestId);
  }
}

MainSession::Outcome MainSession::serveData(Unit& unit) {
  const uint32_t requestId = unit.framing->requestId;
  const uint32_t point = ++dataRequests_;
  bool cancelledFirst = false;
  {
    std::lock_guard<std::mutex> guard(shared_->mutex);
    cancelledFirst = shared_->startLocked(requestId);
    state_.interrupt->arm(cancelledFirst);
  }
  if (faultDue(point, Fault::SlowRequest, unit.size)) {
    if (cancelledFirst) {
      info("request " + std::to_string(requestId) + " was cancelled before it started");
    } else {
      switch (channel_.waitInterrupt(shared_->interruptFd, config_.fault.slowRequestMs)) {
        case WaitResult::Readable:
          info("slow request " + std::to_string(requestId) + " interrupted by a cancel");
          break;
        case WaitResult::TimedOut:
          break;
        case WaitResult::Stopped:
        case WaitResult::Failed:
          return Outcome::Ended;
      }
    }
  }
  // Under whole-message encryption the request is opened with the session's incoming context
  // and the reply sealed with the outgoing one, so both directions keep their chaining values
  // in step with the client's.  With echo_requests the request's user data is the reply's.
  const bool ciphered = link_.cipher.mode() != 0;
  if (config_.echoRequests && !ciphered) {
    Outcome outcome = answer(SESSION_REPLY_DATA, requestId, &unit, point);
    std::lock_guard<std::mutex> guard(shared_->mutex);
    shared_->finishLocked();
    return outcome;
  }
  std::vector<uint8_t> request(unit.data, unit.data + unit.size);
  std::vector<uint8_t> reply;
  bool answered = !ciphered || state_.decryptRequest(request);
  if (answered && config_.echoRequests)
    reply.swap(request);
  else if (answered)
    answered = dispatcher_.dispatch(state_, request.data(), request.size(), reply);
  if (answered && ciphered) answered = state_.encryptReply(reply);
  if (!answered) {
    info("request " + std::to_string(requestId) + " could not be answered, closing");
    std::lock_guard<std::mutex> guard(shared_->mutex);
    shared_->finishLocked();
    return Outcome::Ended;
  }
  if (state_.loggedOn()) link_.loggedOn = true;
  Outcome outcome = answer(SESSION_REPLY_DATA, requestId, nullptr, point, &reply);
  std::lock_guard<std::mutex> guard(shared_->mutex);
  shared_->finishLocked();
  return outcome;
}

MainSession::Outcome MainSession::answer(uint32_t kind, uint32_t requestId, const Unit* echo, uint32_t point,
                                        const std::vector<uint8_t>* payload) {
  const size_t payloadSize = payload != nullptr ? payload->size() : echo == nullptr ? 0 : echo->size;
  Fault fault = Fault::None;
  static const Fault kAnswerFaults[] = {Fault::Refuse,          Fault::WrongMagic,     Fault::WrongKeyReply,
                                        Fault::WrongKeyFragment, Fault::CloseMidMessage, Fault::ExceptionReport,
                                        Fault::ProviderAbort,    Fault::SystemException, Fault::MessageError,
                                        Fault::Stall};
  if (point != UINT32_MAX) {
    for (Fault candidate : kAnswerFaults) {
      if ((candidate != Fault::Refuse || kind == SESSION_REPLY_CONNECT) && faultDue(point, candidate, payloadSize)) {
        fault = candidate;
        break;
      }
    }
  }
  if (fault != Fault::None) info("fault " + std::string(faultName(fault)) + " at the answer to request " +
                                 std::to_string(requestId));

  PKTLIB_Cntxt* framing = nullptr;
  SPDU_Params params{};
  if (PKTLIB_Create(&framing, 1, stack()) != 0) return Outcome::Ended;
  int built = 0;
  uint32_t status = SESSION_STATUS_POSITIVE;
  {
    std::lock_guard<std::mutex> guard(shared_->mutex);
    if (fault == Fault::Refuse || refuseConnect_) {
      status = 0;
    } else if (fault == Fault::ExceptionReport) {
      kind = SESSION_REPLY_EXCEPTION_REPORT;
      echo = nullptr;
      payload = nullptr;
      built = SESSION_ExcRptParam_Set(h(), config_.fault.reason, stack());
    } else if (fault == Fault::ProviderAbort) {
      status = SESSION_STATUS_ABORT;
      echo = nullptr;
      payload = nullptr;
      built = SESSION_AbortParam_Set(h(), SESSION_SRC_PROTOCOL, config_.fault.reason, stack());
    }
    if (built == 0) built = SESSION_HandleUserReply(h(), kind, requestId, status, framing, &params, stack());
  }
  if (built != 0) {
    info("answer not built: " + channel_.takeErrors());
    SPDU_Param_FreeDataBlock(&params, nullptr);
    PKTLIB_Destroy(framing, nullptr);
    return Outcome::Ended;
  }

  SPDU_SessionKey key{};
  SESSION_Key_Get(h(), &key, stack());
  std::vector<uint8_t> otherKey;
  if (fault == Fault::WrongKeyReply) {
    otherKey.assign(shared_->key.begin(), shared_->key.end());
    for (uint8_t& byte : otherKey) byte ^= 0x5A;
    key = SPDU_SessionKey{otherKey.data(), static_cast<uint32_t>(otherKey.size())};
  }
  uint32_t maxTdu = h()->maxTduResponder;
  // A Refuse is small and the session's last message, and no SPDU but data goes in pieces: it
  // goes whole even to a client whose offer could not carry it, so that the client learns why.
  if (params.type == SPDU_TYPE_REFUSE) maxTdu = 0x7FFFFFFF;
  const uint8_t minor = static_cast<uint8_t>(h()->conversation.minor);
  const auto sendAnswer = [&] {
    if (payload != nullptr) return channel_.send(framing, params, key, *payload, maxTdu);
    return echo != nullptr ? channel_.sendEcho(framing, params, key, maxTdu) : channel_.send(framing, params, key, {}, maxTdu);
  };
  bool sent = false;
  Outcome outcome = Outcome::Continue;
  switch (fault) {
    case Fault::WrongMagic: {
      WireFaultScope scope(channel_.endpoint(), WireFault::WrongMagic);
      sent = sendAnswer();
      break;
    }
    case Fault::WrongKeyFragment: {
      size_t overhead = 0;
      PKTLIB_GetOverhead(framing->protocol, PKTLIB_MSG_REPLY, std::strlen(h()->objectKey), std::strlen(h()->operation),
                         &overhead, stack());
      // Pieces of at most half the reply, so that there is a later piece to carry the other
      // key, and never above the client's TDU.
      const uint64_t halves = uint64_t{overhead} + SPDU_HEADER_EXTRA + (payloadSize + 1) / 2;
      if (halves < maxTdu) maxTdu = static_cast<uint32_t>(halves);
      WireFaultScope scope(channel_.endpoint(), WireFault::KeyInLaterPiece, overhead + 1);
      sent = sendAnswer();
      break;
    }
    case Fault::CloseMidMessage: {
      {
        WireFaultScope scope(channel_.endpoint(), WireFault::Partial);
        sendAnswer();
      }
      channel_.closeNow();
      outcome = Outcome::Ended;
      sent = true;
      break;
    }
    case Fault::Stall: {
      {
        WireFaultScope scope(channel_.endpoint(), WireFault::Partial);
        sendAnswer();
      }
      channel_.holdUntilClosed(kSessionIdleLimitMs);
      outcome = Outcome::Ended;
      sent = true;
      break;
    }
    case Fault::SystemException: {
      std::vector<uint8_t> bytes = giopSystemExceptionReply(minor, requestId);
      sent = channel_.sendRaw(bytes.data(), bytes.size());
      break;
    }
    case Fault::MessageError: {
      std::vector<uint8_t> bytes = giopMessageError(minor);
      sent = channel_.sendRaw(bytes.data(), bytes.size());
      break;
    }
    default:
      sent = sendAnswer();
      break;
  }
  SPDU_Param_FreeDataBlock(&params, nullptr);
  PKTLIB_Destroy(framing, nullptr);
  if (!sent) {
    info("answer not sent: " + channel_.takeErrors());
    return Outcome::Ended;
  }
  if (fault == Fault::Refuse || refuseConnect_ || fault == Fault::ProviderAbort || kind == SESSION_REPLY_REFUSE) {
    // Refused or aborted: the session is over once the client has read it.
    channel_.closeOrderly(kCloseWaitMs);
    end(true);
    return Outcome::Ended;
  }
  if (config_.fault.fault == Fault::IdleCloseConnection && point == config_.fault.at && !faultSpent_) {
    faultSpent_ = true;
    idleArmed_ = true;
  }
  if (config_.fault.fault == Fault::Flood && point == config_.fault.at && !faultSpent_) {
    faultSpent_ = true;
    floodArmed_ = true;
    info("fault flood: unasked units after the answer to request " + std::to_string(requestId));
  }
  return outcome;
}

MainSession::Outcome MainSession::floodBurst() {
  // Bounded all the same: a client that reads them all for an hour ends the session.
  constexpr uint32_t kFloodUnitsMax = 1000000;
  constexpr uint32_t kFloodBurst = 64;
  for (uint32_t i = 0; i < kFloodBurst; ++i) {
    if (++floodUnits_ > kFloodUnitsMax) {
      info("fault flood: " + std::to_string(kFloodUnitsMax) + " units sent, closing");
      return Outcome::Ended;
    }
    if (answer(SESSION_REPLY_TYPED_DATA, 0, {}, UINT32_MAX) == Outcome::Ended) {
      info("fault flood ended after " + std::to_string(floodUnits_) + " units");
      return Outcome::Ended;
    }
  }
  return Outcome::Continue;
}

MainSession::Outcome MainSession::providerAbort(uint32_t reason, uint32_t requestId) {
  PKTLIB_Cntxt* framing = nullptr;
  SPDU_Params params{};
  if (PKTLIB_Create(&framing, 1, stack()) != 0) return Outcome::Ended;
  int built = 0;
  {
    std::lock_guard<std::mutex> guard(shared_->mutex);
    built = SESSION_AbortParam_Set(h(), SESSION_SRC_PROTOCOL, reason, stack());
    if (built == 0)
      built = SESSION_HandleUserReply(h(), SESSION_REPLY_DATA, requestId, SESSION_STATUS_ABORT, framing, &params,
                                      stack());
  }
  if (built == 0) {
    SPDU_SessionKey key{};
    SESSION_Key_Get(h(), &key, stack());
    if (channel_.send(framing, params, key, {}, h()->maxTduResponder)) info("provider abort " + std::to_string(reason) + " sent");
  }
  SPDU_Param_FreeDataBlock(&params, nullptr);
  PKTLIB_Destroy(framing, nullptr);
  channel_.closeOrderly(kCloseWaitMs);
  end(true);
  return Outcome::Ended;
}

MainSession::Outcome MainSession::idleClose() {
  // The server gives up on an idle client: GIOP CloseConnection, which the session machine
  // builds as a responder's user abort.
  info("fault idle-close: CloseConnection after " + std::to_string(config_.fault.idleCloseMs) + " ms idle");
  PKTLIB_Cntxt* framing = nullptr;
  SPDU_Params params{};
  if (PKTLIB_Create(&framing, 1, stack()) != 0) return Outcome::Ended;
  int built = 0;
  {
    std::lock_guard<std::mutex> guard(shared_->mutex);
    built = SESSION_HandleUserRequest(h(), SESSION_REQ_USER_ABORT, framing, &params, stack());
  }
  if (built == 0) {
    SPDU_SessionKey key{};
    SESSION_Key_Get(h(), &key, stack());
    channel_.send(framing, params, key, {}, h()->maxTduResponder);
  }
  SPDU_Param_FreeDataBlock(&params, nullptr);
  PKTLIB_Destroy(framing, nullptr);
  channel_.closeOrderly(kCloseWaitMs);
  end(true);
  return Outcome::Ended;
}

void MainSession::end(bool released) {
  if (registered_) {
    registry_.remove(shared_->key);
    registered_ = false;
  }
  std::lock_guard<std::mutex> guard(shared_->mutex);
  SESSION_Handle* session = shared_->handle;
  if (session == nullptr) return;
  ERRLIB_ErrorStack* s = stack();
  // A released or refused session (state 12) closes in order; anything else is aborted, which
  // frees it whatever state it was left in.
  if (!(released && session->state == SESSION_STATE_RELEASED && SESSION_Close(session, s) == 0) &&
      session->state != SESSION_STATE_CLOSED) {
    if (session->abortSource == 0 || session->abortReason == 0) SESSION_AbortParam_Set(session, SESSION_SRC_TRANSPORT, 7, s);
    SESSION_Abort(session, s);
  }
  if (session->keyData != nullptr) SESSION_Key_Deregister(session, s);
  SESSION_Destroy(session, s);
  shared_->handle = nullptr;
  ERRLIB_ErrorStack_Clear(s);
}

}  // namespace

void SessionHandler::serveMain(UnitChannel& channel, Unit& connect) {
  MainSession session(channel, registry_, buffers_);
  session.run(connect);
}

}  // namespace crvtestsrv
