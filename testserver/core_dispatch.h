// The test server's request dispatcher: one request message of the client core in, one reply
// message out.  A request is {protocol level, verb, body}; verb 2 (Chain) carries a counted list
// of items {verb, body length, body, trailer 0xCC}.  Each item goes to the handler registered for
// its verb, with the session's state; the dispatcher builds the reply the client core reads:
// {level, status, body} and, for a chain, {item count, failing item, items}, with the server's
// diagnostics as a verb-11 item ahead of the item they belong to.
//
// Nothing from the wire is trusted: every count and length is checked against what remains of
// the request before anything is allocated for it, and the number of items has a fixed cap.
// Items after the first failing one are not run (a chain stops where the server said no).  A verb
// with no handler answers a server diagnostic, never a success.
//
// Other modules add their verbs by registering handlers in a VerbRegistry, and keep their own
// per-session fields in SessionState::extension<T>() without touching this header.
#ifndef TESTSERVER_CORE_DISPATCH_H
#define TESTSERVER_CORE_DISPATCH_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <vector>

#include "vobb/bufmgr.h"
#include "vobb/strmlib.h"

struct sqlite3;

namespace crvtestsrv {

struct ServerConfig;
struct SqlCursor;
struct SqlLogon;

// Verb numbers the dispatcher itself knows.
constexpr uint32_t kVerbChain = 2;
constexpr uint32_t kVerbServerDiagnostics = 11;

// Reply statuses of the message header.
enum class ReplyStatus : int32_t { Ok = 0, Info = 1, Error = 2, ErrorText = 3 };

// The trailer behind every chain item: compact signed 16-bit -52, the single byte 0xCC.
constexpr uint8_t kChainTrailer = 0xCC;
// Most items one chain may carry.  A client chains a handful of deferred operations ahead of one
// verb; anything near this is a hostile count.
constexpr uint32_t kMaxChainItems = 256;
// Largest reply the dispatcher builds, the same bound the session puts on a request.
constexpr size_t kMaxReplyBytes = size_t{64} << 20;
// Longest text of one server diagnostic (the client keeps 2047 characters of a status-3 text).
constexpr size_t kMaxDiagnosticText = 2047;

// One server diagnostic record as the client core reads it from a verb-11 item.
struct ServerDiagnostic {
  std::string text;       // by convention "[SSSSS] message": an SQLSTATE in brackets first
  int32_t number = 0;     // message number
  int16_t severity = 2;
  // Source kind: 3, a record of the server itself (1 and 2 are the client's own), so that the
  // client marks it as the server's.
  int16_t source = 3;
  uint32_t verb = 0;      // the verb the record belongs to
  int32_t valueB = 0;
  int32_t valueA = 0;
};

// Properties a client set through Provide on one object (connection, logon or cursor).
struct PropertyBag {
  std::map<uint32_t, int32_t> ints;
  std::map<uint32_t, std::string> texts;
};

// A logon the session holds: its server id, the database behind it, the lazily opened transaction.
struct LogonState {
  uint16_t id = 0;
  std::string database;     // the configured name it opened
  sqlite3* db = nullptr;    // owned; closed when the logon ends or the session ends
  bool inTransaction = false;
  PropertyBag properties;
  // What the SQL verbs keep for this logon (sql_verbs.h); released with the logon.
  std::shared_ptr<SqlLogon> sql;
};

// A cursor the session holds.
struct CursorState {
  uint16_t id = 0;
  uint16_t logon = 0;       // server id of its logon
  PropertyBag properties;
  // The cursor's statement and definitions (sql_verbs.h); released with the cursor, before its
  // logon's database closes.
  std::shared_ptr<SqlCursor> sql;
};

// Opens the logon's transaction unless one is open: statements call it before they change
// anything, so Commit and Rollback of a logon that did nothing cost SQLite nothing.  False with
// SQLite's message when it cannot.
bool beginTransaction(LogonState& logon, std::string& error);
// --- autocommit (a logon's server information item 11103, set through Provide) ---
constexpr uint32_t kItemAutoCommit = 11103;
// The same, telling whether this call opened the transaction (*opened), so that a statement
// running in autocommit mode can end what it began and nothing else (an XA branch standing in
// for the logon keeps its transaction open, and so does a logon in manual-commit mode).
bool beginTransaction(LogonState& logon, std::string& error, bool* opened);
// Whether the logon commits each statement by itself: off unless the client set item 11103.
bool autoCommitOn(const LogonState& logon);
// After a statement: in autocommit mode the transaction it opened ends, committed when it
// succeeded, rolled back when it failed.  False, with SQLite's message, when the commit was
// refused (the statement's work is then rolled back, as its failure says).
bool endStatementTransaction(LogonState& logon, bool opened, bool succeeded, std::string& error);
// --- end of autocommit ---

// A cancel reaches the running request from the thread of its cancel channel through this.  A
// handler that may run long looks at it before SQLite starts (enter) and from SQLite's progress
// handler while it works; a cancel that came before the handler entered is seen on entry.
// Not sqlite3_interrupt: its mark stays on the connection for as long as any statement of it is
// inside a result (a cursor on a row), and would stop the requests after the cancelled one too.
// Lock order: the session's shared mutex, then this one.
class RequestInterrupt {
 public:
  // Any thread.
  void cancel();
  // The main channel, when a request starts: a cancel that overtook the request counts.
  void arm(bool cancelledAlready);
  // False when the request is cancelled already.
  bool enter();
  bool cancelled() const { return cancelled_.load(std::memory_order_relaxed); }

 private:
  std::mutex mutex_;
  std::atomic<bool> cancelled_{false};
};

// Everything the server keeps per session.  The handlers of this module use the fields below;
// another module keeps its own fields in a struct of its own through extension<T>(), which makes
// one on first use and keeps it until the session ends.
struct SessionState {
  SessionState() = default;
  ~SessionState();
  SessionState(const SessionState&) = delete;
  SessionState& operator=(const SessionState&) = delete;

  const ServerConfig* config = nullptr;  // set before the first request; never null then
  // Protocol level agreed at connect; 0 until a negotiation sets it, and then every request is
  // answered at the level it arrived with.
  uint32_t protocolLevel = 0;
  bool authenticated = false;
  std::string user;                      // the authenticated user, when there is one
  std::map<uint16_t, LogonState> logons;
  std::map<uint16_t, CursorState> cursors;
  // The cursor the current request's Open made: a chained request that opens a cursor names it
  // as cursor 0 in the items behind the Open, since the client learns its id only from the reply.
  // Reset at every request.
  uint16_t requestCursor = 0;
  // The connection-level properties a client set through Provide (handle type 1).
  PropertyBag properties;
  // Shared with the session's cancel channels.
  std::shared_ptr<RequestInterrupt> interrupt = std::make_shared<RequestInterrupt>();

  bool loggedOn() const { return !logons.empty(); }

  // Whole-message encryption: when set (by the negotiation), a request is decrypted in place
  // before it is read and a reply encrypted in place before it goes out.  False: the message
  // cannot be used (the session is then ended).
  std::function<bool(std::vector<uint8_t>&)> decryptRequest;
  std::function<bool(std::vector<uint8_t>&)> encryptReply;

  // The next free server id for a logon or cursor: ids are 1..65535 and never reused while held.
  // 0 when all are in use.
  uint16_t newLogonId();
  uint16_t newCursorId();
  // Ends a logon: its cursors, its open transaction (rolled back) and its database.
  void endLogon(uint16_t id);

  template <class T>
  T& extension() {
    std::shared_ptr<void>& slot = extensions_[std::type_index(typeid(T))];
    if (!slot) slot = std::make_shared<T>();
    return *static_cast<T*>(slot.get());
  }

 private:
  std::map<std::type_index, std::shared_ptr<void>> extensions_;
  uint16_t lastLogonId_ = 0;
  uint16_t lastCursorId_ = 0;
};

// What a handler sees of one item.  The body stream reads exactly the item's body (it cannot
// read into the next item); the reply stream writes the item's reply body; diagnostics go into
// `diagnostics` and are sent with the reply.
struct VerbCall {
  SessionState& session;
  uint32_t verb;
  uint32_t level;          // protocol level of the request
  STRM_Stream* body;
  STRM_Stream* reply;
  std::vector<ServerDiagnostic>& diagnostics;
  // A handler that fails but whose reply body the client still reads (an execution's row count
  // and status words) sets this: the body then travels behind the diagnostics.
  bool keepBodyOnError = false;

  // Adds one diagnostic for this verb; returns ReplyStatus::Error so a handler can end with
  // `return call.fail("[42000] ...", n);`.
  ReplyStatus fail(std::string text, int32_t number = 0);
};

// A handler writes at the reply stream's position and never sets or resets its mark (the
// dispatcher keeps one there).
// A verb handler: Ok or Info with its reply body written, or Error (its diagnostics added; what it
// wrote into the reply is dropped).  A body the handler did not read to its end is no error.
using VerbHandler = std::function<ReplyStatus(VerbCall&)>;

// Handlers by verb number.
class VerbRegistry {
 public:
  // False when the verb has a handler already (the first one stays) or the handler is empty.
  bool add(uint32_t verb, VerbHandler handler);
  const VerbHandler* find(uint32_t verb) const;

 private:
  std::map<uint32_t, VerbHandler> handlers_;
};

// Message numbers of the dispatcher's own diagnostics.
enum : int32_t {
  kDiagNoHandler = 9001,      // verb not served
  kDiagMalformed = 9002,      // request unreadable: counts, lengths, trailer
  kDiagLevel = 9003,          // protocol level other than the session's
  kDiagNotLoggedOn = 9004,
  kDiagNotAuthenticated = 9005,
  kDiagUnknownObject = 9006,  // a logon or cursor id the session does not hold
  kDiagDatabase = 9007,       // SQLite said no
  kDiagTooMany = 9008,        // ids exhausted
  kDiagLogonRefused = 9009,   // data source unknown, or the user may not open it
  kDiagBadArgument = 9010
};

class RequestDispatcher {
 public:
  // The buffers the dispatcher's streams use come from `buffers`, which must stay started while
  // the dispatcher runs.
  // A reply is capped at `maxReplyBytes`: an item whose answer would pass it fails (a few small
  // requests must not make the server build gigabytes of answers).
  RequestDispatcher(const VerbRegistry& registry, BUFMGR_Manager* buffers, size_t maxReplyBytes = kMaxReplyBytes)
      : registry_(registry), buffers_(buffers), maxReplyBytes_(maxReplyBytes) {}

  // Serves one request message (decrypted already).  Returns the reply message; false only when
  // the server could not build any reply (out of memory), in which case the session should end.
  // A request too short for its header is answered at level 0 with status 3.
  bool dispatch(SessionState& session, const uint8_t* request, size_t length, std::vector<uint8_t>& reply);

 private:
  const VerbRegistry& registry_;
  BUFMGR_Manager* buffers_;
  size_t maxReplyBytes_;
};

// Registers the handlers of the lifecycle verbs and Provide (core_verbs.cpp): 3 Close, 4
// CloseCursor, 5 Commit, 12 Logon, 13 Logoff, 16 Open, 19 Provide, 20 Rollback.
void registerCoreVerbs(VerbRegistry& registry);

// The registry the sessions of the running server use: the core verbs and whatever else has
// been registered into it at start-up.
VerbRegistry& serverVerbs();

}  // namespace crvtestsrv

#endif
