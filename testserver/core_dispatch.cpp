// The request dispatcher (core_dispatch.h): reads one request message through bounded streams,
// runs its items through the registered handlers and writes the reply the client core reads.
#include "core_dispatch.h"

#include <sqlite3.h>

#include <cstring>

namespace crvtestsrv {
namespace {

constexpr uint32_t kReplyGrowth = 4096;
// Smallest chain item on the wire: a one-byte verb, the 4-byte length and the trailer.
constexpr uint32_t kMinItemBytes = 6;

// A read stream over bytes someone else owns: the stream reads them through a buffer record
// that lives here, and is detached before that record goes (so it never frees the bytes).
class ReadView {
 public:
  ReadView(const uint8_t* data, size_t length) {
    buffer_.data = const_cast<uint8_t*>(data);
    buffer_.capacity = static_cast<uint32_t>(length);
    buffer_.payloadOffset = 0;
    buffer_.payloadLength = static_cast<uint32_t>(length);
    if (STRM_Create(&stream_) == 0 && stream_ != nullptr) STRM_AttachReadBuffer(stream_, &buffer_);
  }
  ~ReadView() {
    if (stream_ == nullptr) return;
    BUFMGR_Buf* detached = nullptr;
    STRM_DetachBuffer(stream_, &detached);
    STRM_Destroy(stream_);
  }
  ReadView(const ReadView&) = delete;
  ReadView& operator=(const ReadView&) = delete;

  STRM_Stream* get() const { return stream_; }

 private:
  BUFMGR_Buf buffer_{};
  STRM_Stream* stream_ = nullptr;
};

// The reply's write stream over a growing buffer of the manager.
class ReplyWriter {
 public:
  explicit ReplyWriter(BUFMGR_Manager* buffers) {
    BUFMGR_Buf* buffer = nullptr;
    if (BUFMGR_Buf_Alloc(buffers, &buffer, kReplyGrowth, nullptr) != 0 || buffer == nullptr) return;
    if (STRM_Create(&stream_) != 0 || stream_ == nullptr) {
      stream_ = nullptr;
      BUFMGR_Buf_Free(buffer, nullptr);
      return;
    }
    buffer->payloadOffset = 0;
    buffer->payloadLength = 0;
    STRM_AttachWriteBuffer(stream_, buffer);
    STRM_SetGrowth(stream_, kReplyGrowth);
  }
  ~ReplyWriter() { STRM_Destroy(stream_); }
  ReplyWriter(const ReplyWriter&) = delete;
  ReplyWriter& operator=(const ReplyWriter&) = delete;

  STRM_Stream* get() const { return stream_; }
  // Bytes written so far.
  uint32_t offset() const {
    return static_cast<uint32_t>(stream_->position - (stream_->buffer->data + stream_->buffer->payloadOffset));
  }
  bool take(std::vector<uint8_t>& out) {
    if (STRM_GetError(stream_) != 0) return false;
    const uint8_t* start = stream_->buffer->data + stream_->buffer->payloadOffset;
    out.assign(start, start + offset());
    return true;
  }

 private:
  STRM_Stream* stream_ = nullptr;
};

struct ItemRef {
  uint32_t verb;
  const uint8_t* body;
  uint32_t length;
};

void putDiagnostics(STRM_Stream* out, const std::vector<ServerDiagnostic>& diagnostics) {
  STRM_PutCompactInt32(out, static_cast<int32_t>(diagnostics.size()));
  for (const ServerDiagnostic& d : diagnostics) {
    const size_t length = d.text.size() < kMaxDiagnosticText ? d.text.size() : kMaxDiagnosticText;
    STRM_PutStringN(out, d.text.data(), static_cast<int32_t>(length));
    STRM_PutCompactInt32(out, d.number);
    STRM_PutCompactInt16(out, d.severity);
    STRM_PutCompactInt16(out, d.source);
    STRM_PutCompactUInt32(out, d.verb);
    STRM_PutCompactInt32(out, d.valueB);
    STRM_PutCompactInt32(out, d.valueA);
  }
}

// Writes one reply item {verb, length, body, trailer}; the body is what `body` writes.
template <class Body>
void putItem(ReplyWriter& writer, uint32_t verb, Body&& body) {
  STRM_Stream* out = writer.get();
  STRM_PutCompactUInt32(out, verb);
  const uint32_t lengthAt = writer.offset();
  STRM_PutInt32(out, 0);
  const uint32_t bodyStart = writer.offset();
  body();
  if (STRM_GetError(out) != 0) return;
  STRM_PutInt32At(out, static_cast<int32_t>(lengthAt), static_cast<int32_t>(writer.offset() - bodyStart));
  STRM_PutCompactInt16(out, -52);
}

// Runs one verb.  Its reply body goes into out; on failure the caller drops whatever the handler
// wrote (it set the stream's mark before).
ReplyStatus runVerb(const VerbRegistry& registry, SessionState& session, uint32_t verb, uint32_t level,
                    const uint8_t* body, uint32_t length, STRM_Stream* out,
                    std::vector<ServerDiagnostic>& diagnostics, bool* keepBody = nullptr) {
  const VerbHandler* handler = registry.find(verb);
  VerbCall call{session, verb, level, nullptr, out, diagnostics};
  if (keepBody != nullptr) *keepBody = false;
  if (handler == nullptr) {
    call.fail("[IM001] verb " + std::to_string(verb) + " is not served by this server", kDiagNoHandler);
    return ReplyStatus::Error;
  }
  ReadView view(body, length);
  if (view.get() == nullptr) {
    call.fail("[HY001] out of memory", kDiagMalformed);
    return ReplyStatus::Error;
  }
  call.body = view.get();
  ReplyStatus status = (*handler)(call);
  if (status == ReplyStatus::Ok || status == ReplyStatus::Info) {
    if (STRM_GetError(view.get()) != 0) {
      // A handler that read past its body saw a short request: the client's fault, not success.
      call.fail("[08S01] request body of verb " + std::to_string(verb) + " is too short", kDiagMalformed);
      return ReplyStatus::Error;
    }
    return status;
  }
  if (diagnostics.empty()) call.fail("[HY000] verb " + std::to_string(verb) + " failed", 0);
  if (keepBody != nullptr) *keepBody = call.keepBodyOnError && STRM_GetError(out) == 0;
  return ReplyStatus::Error;
}

// An item whose answer would take the reply past its cap fails instead (what it wrote is dropped).
ReplyStatus tooLarge(uint32_t verb, std::vector<ServerDiagnostic>& diagnostics) {
  diagnostics.clear();
  ServerDiagnostic d;
  d.text = "[HY000] the answer of verb " + std::to_string(verb) + " would make the reply larger than this server sends";
  d.number = kDiagTooMany;
  d.verb = verb;
  diagnostics.push_back(std::move(d));
  return ReplyStatus::Error;
}

}  // namespace

void RequestInterrupt::cancel() {
  std::lock_guard<std::mutex> guard(mutex_);
  cancelled_.store(true, std::memory_order_relaxed);
}

void RequestInterrupt::arm(bool cancelledAlready) {
  std::lock_guard<std::mutex> guard(mutex_);
  cancelled_.store(cancelledAlready, std::memory_order_relaxed);
}

bool RequestInterrupt::enter() {
  std::lock_guard<std::mutex> guard(mutex_);
  return !cancelled_.load(std::memory_order_relaxed);
}

SessionState::~SessionState() {
  while (!logons.empty()) endLogon(logons.begin()->first);
}

uint16_t SessionState::newLogonId() {
  for (uint32_t tries = 0; tries < 65535; ++tries) {
    lastLogonId_ = static_cast<uint16_t>(lastLogonId_ == 65535 ? 1 : lastLogonId_ + 1);
    if (logons.count(lastLogonId_) == 0) return lastLogonId_;
  }
  return 0;
}

uint16_t SessionState::newCursorId() {
  for (uint32_t tries = 0; tries < 65535; ++tries) {
    lastCursorId_ = static_cast<uint16_t>(lastCursorId_ == 65535 ? 1 : lastCursorId_ + 1);
    if (cursors.count(lastCursorId_) == 0) return lastCursorId_;
  }
  return 0;
}

void SessionState::endLogon(uint16_t id) {
  auto found = logons.find(id);
  if (found == logons.end()) return;
  for (auto it = cursors.begin(); it != cursors.end();) {
    if (it->second.logon == id)
      it = cursors.erase(it);
    else
      ++it;
  }
  if (found->second.db != nullptr) {
    // A logon that ends with its work open has it rolled back, as a server does for a client
    // that went away.
    if (found->second.inTransaction) sqlite3_exec(found->second.db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close_v2(found->second.db);
  }
  logons.erase(found);
}

ReplyStatus VerbCall::fail(std::string text, int32_t number) {
  ServerDiagnostic d;
  if (text.size() > kMaxDiagnosticText) text.resize(kMaxDiagnosticText);
  d.text = std::move(text);
  d.number = number;
  d.verb = verb;
  diagnostics.push_back(std::move(d));
  return ReplyStatus::Error;
}

bool VerbRegistry::add(uint32_t verb, VerbHandler handler) {
  if (!handler) return false;
  return handlers_.emplace(verb, std::move(handler)).second;
}

const VerbHandler* VerbRegistry::find(uint32_t verb) const {
  auto found = handlers_.find(verb);
  return found == handlers_.end() ? nullptr : &found->second;
}

bool RequestDispatcher::dispatch(SessionState& session, const uint8_t* request, size_t length,
                                 std::vector<uint8_t>& reply) {
  ReplyWriter writer(buffers_);
  STRM_Stream* out = writer.get();
  if (out == nullptr) return false;

  // A header-level failure: status 3 with the text, which the client shows as the server's.
  const auto answerText = [&](uint32_t level, const std::string& text) {
    STRM_PutInt32(out, static_cast<int32_t>(level));
    STRM_PutInt32(out, static_cast<int32_t>(ReplyStatus::ErrorText));
    const size_t n = text.size() < kMaxDiagnosticText ? text.size() : kMaxDiagnosticText;
    STRM_PutStringN(out, text.data(), static_cast<int32_t>(n));
    return writer.take(reply);
  };

  if (length < 8 || length > 0x7FFFFFFFu) return answerText(0, "[08S01] request shorter than its header");
  ReadView in(request, length);
  if (in.get() == nullptr) return false;
  int32_t level = 0;
  uint32_t verb = 0;
  STRM_GetInt32(in.get(), &level);
  STRM_GetInt32(in.get(), reinterpret_cast<int32_t*>(&verb));
  const uint32_t replyLevel = static_cast<uint32_t>(level);
  if (session.protocolLevel != 0 && replyLevel != session.protocolLevel)
    return answerText(replyLevel, "[08S01] protocol level " + std::to_string(replyLevel) + " is not the session's " +
                                      std::to_string(session.protocolLevel));

  std::vector<ServerDiagnostic> diagnostics;
  session.requestCursor = 0;
  if (verb != kVerbChain) {
    // A single verb: its body is the rest of the message, its reply body the rest of the reply.
    uint8_t* at = nullptr;
    STRM_GetReadPosition(in.get(), &at);
    STRM_PutInt32(out, level);
    const uint32_t statusAt = writer.offset();
    STRM_PutInt32(out, 0);
    STRM_SetMark(out);
    ReplyStatus status = runVerb(registry_, session, verb, replyLevel, at, STRM_GetRemaining(in.get()), out, diagnostics);
    if (STRM_GetError(out) == 0 && writer.offset() > maxReplyBytes_) status = tooLarge(verb, diagnostics);
    if (status == ReplyStatus::Error) {
      // Only a status-3 text carries words outside a chain: the first diagnostic's.
      STRM_ResetToMark(out);
      STRM_PutInt32At(out, static_cast<int32_t>(statusAt), static_cast<int32_t>(ReplyStatus::ErrorText));
      const std::string& text = diagnostics.front().text;
      STRM_PutStringN(out, text.data(), static_cast<int32_t>(text.size()));
    } else {
      STRM_PutInt32At(out, static_cast<int32_t>(statusAt), static_cast<int32_t>(status));
    }
    return writer.take(reply);
  }

  // The chain's framing is checked whole before any item runs: a malformed chain runs nothing.
  int32_t count = 0;
  STRM_GetInt32(in.get(), &count);
  if (STRM_GetError(in.get()) != 0 || count < 1 || static_cast<uint32_t>(count) > kMaxChainItems ||
      uint64_t(count) * kMinItemBytes > STRM_GetRemaining(in.get()))
    return answerText(replyLevel, "[08S01] chain item count " + std::to_string(count) + " is not possible here");
  std::vector<ItemRef> items;
  items.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    uint32_t itemVerb = 0;
    int32_t itemLength = 0;
    STRM_GetCompactUInt32(in.get(), &itemVerb);
    STRM_GetInt32(in.get(), &itemLength);
    // The body and its one-byte trailer must both be there.
    if (STRM_GetError(in.get()) != 0 || itemLength < 0 ||
        uint64_t(uint32_t(itemLength)) + 1 > STRM_GetRemaining(in.get()))
      return answerText(replyLevel, "[08S01] chain item " + std::to_string(i + 1) + " runs past the request");
    uint8_t* body = nullptr;
    STRM_GetReadPosition(in.get(), &body);
    STRM_Skip(in.get(), itemLength);
    int16_t trailer = 0;
    STRM_GetCompactInt16(in.get(), &trailer);
    if (STRM_GetError(in.get()) != 0 || trailer != -52)
      return answerText(replyLevel, "[08S01] chain item " + std::to_string(i + 1) + " has no trailer");
    items.push_back(ItemRef{itemVerb, body, static_cast<uint32_t>(itemLength)});
  }

  STRM_PutInt32(out, level);
  const uint32_t statusAt = writer.offset();
  STRM_PutInt32(out, 0);
  const uint32_t countAt = writer.offset();
  STRM_PutInt32(out, 0);
  const uint32_t failingAt = writer.offset();
  STRM_PutInt32(out, 0);
  int32_t written = 0;
  int32_t failing = 0;
  ReplyStatus overall = ReplyStatus::Ok;
  for (const ItemRef& item : items) {
    diagnostics.clear();
    // The item's reply goes behind a mark, so that it can be taken back and written again behind
    // its diagnostics.
    STRM_SetMark(out);
    STRM_PutCompactUInt32(out, item.verb);
    const uint32_t lengthAt = writer.offset();
    STRM_PutInt32(out, 0);
    const uint32_t bodyStart = writer.offset();
    bool keepBody = false;
    ReplyStatus status =
        runVerb(registry_, session, item.verb, replyLevel, item.body, item.length, out, diagnostics, &keepBody);
    if (STRM_GetError(out) != 0) return false;
    if (writer.offset() > maxReplyBytes_) {
      status = tooLarge(item.verb, diagnostics);
      keepBody = false;
    }
    if (status != ReplyStatus::Error && diagnostics.empty()) {
      STRM_PutInt32At(out, static_cast<int32_t>(lengthAt), static_cast<int32_t>(writer.offset() - bodyStart));
      STRM_PutCompactInt16(out, -52);
      ++written;
      if (status == ReplyStatus::Info) overall = ReplyStatus::Info;
      continue;
    }
    // The diagnostics go ahead of the item they belong to, where the client reads them whatever
    // the item's status.  A failed item's body is dropped, unless its handler said the client
    // reads it even then (an execution's counts).
    std::vector<uint8_t> body;
    if (status != ReplyStatus::Error || keepBody) {
      const uint8_t* start = out->buffer->data + out->buffer->payloadOffset + bodyStart;
      body.assign(start, start + (writer.offset() - bodyStart));
    }
    STRM_ResetToMark(out);
    putItem(writer, kVerbServerDiagnostics, [&] { putDiagnostics(out, diagnostics); });
    ++written;
    putItem(writer, item.verb, [&] {
      // Raw bytes: the codec's byte-string writer would put a length in front.
      for (uint8_t byte : body) STRM_PutByte(out, byte);
    });
    ++written;
    if (STRM_GetError(out) != 0) return false;
    if (status == ReplyStatus::Error) {
      failing = written;
      overall = ReplyStatus::Error;
      break;
    }
    if (status == ReplyStatus::Info) overall = ReplyStatus::Info;
  }
  STRM_PutInt32At(out, static_cast<int32_t>(statusAt), static_cast<int32_t>(overall));
  STRM_PutInt32At(out, static_cast<int32_t>(countAt), written);
  STRM_PutInt32At(out, static_cast<int32_t>(failingAt), failing);
  return writer.take(reply);
}

}  // namespace crvtestsrv
