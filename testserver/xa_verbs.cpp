// The XA verbs of the test server (see xa_verbs.h).
#include "xa_verbs.h"

#include <sqlite3.h>

#include <set>

#include "core_dispatch.h"
#include "sql_verbs.h"
#include "voccore/ccxa.h"

namespace crvtestsrv {
namespace {

// Flag bits a request may carry beyond the ones each verb names.
constexpr uint32_t kTmNoWait = 0x10000000u;
constexpr uint32_t kTmMigrate = 0x00100000u;
constexpr int32_t kXaRbProto = 105;

void closeBranchDb(sqlite3* db) {
  if (db == nullptr) return;
  if (sqlite3_get_autocommit(db) == 0) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close_v2(db);
}

// A branch's connection standing in a logon's place, and what the logon had before.
struct Association {
  std::string key;
  sqlite3* ownDb = nullptr;
  bool ownInTransaction = false;
  sqlite3* branchDb = nullptr;
};

// What one session keeps of XA.
struct XaSession {
  XaBranchStore* store = nullptr;
  SessionState* session = nullptr;
  std::set<uint16_t> open;                      // logons after XaOpen
  std::map<uint16_t, Association> associated;   // logon -> its active branch
  std::set<std::string> owned;                  // keys of this session's unprepared branches
  std::map<uint16_t, size_t> scans;             // logon -> position of its recovery scan

  XaSession() = default;
  XaSession(const XaSession&) = delete;
  XaSession& operator=(const XaSession&) = delete;

  ~XaSession() {
    if (store == nullptr) return;
    reconcile();
    std::lock_guard<std::mutex> lock(store->mutex());
    // Still associated only if the session goes while its logons stand: the logon gets its own
    // connection back and the branch's work goes.
    for (auto& [id, a] : associated) {
      auto logon = session->logons.find(id);
      if (logon != session->logons.end()) {
        logon->second.db = a.ownDb;
        logon->second.inTransaction = a.ownInTransaction;
      }
      store->remove(a.key, true);
      owned.erase(a.key);
    }
    for (const std::string& key : owned) store->remove(key, true);
  }

  // A logon that ended while its branch was associated took the branch's connection with it
  // (ending a logon rolls back and closes its connection): the branch is gone, and the logon's
  // own connection, parked here, is closed.
  void reconcile() {
    for (auto it = associated.begin(); it != associated.end();) {
      auto logon = session->logons.find(it->first);
      if (logon != session->logons.end() && logon->second.db == it->second.branchDb) {
        ++it;
        continue;
      }
      {
        std::lock_guard<std::mutex> lock(store->mutex());
        store->remove(it->second.key, false);
      }
      owned.erase(it->second.key);
      closeBranchDb(it->second.ownDb);
      it = associated.erase(it);
    }
    for (auto it = open.begin(); it != open.end();) it = session->logons.count(*it) ? std::next(it) : open.erase(it);
    for (auto it = scans.begin(); it != scans.end();)
      it = session->logons.count(it->first) ? std::next(it) : scans.erase(it);
  }

  void associate(LogonState& logon, XaBranch& branch, const std::string& key) {
    associated[logon.id] = Association{key, logon.db, logon.inTransaction, branch.db};
    logon.db = branch.db;
    // The branch's transaction is open: the logon's statements must not begin another.
    logon.inTransaction = true;
    branch.state = XaBranchState::Active;
  }
};

bool asyncAsked(uint32_t flags) { return (flags & CL_TMASYNC) != 0; }

int32_t xaOpenClose(XaSession& xs, LogonState& logon, uint32_t verb, uint32_t flags) {
  if (asyncAsked(flags)) return CL_XAER_ASYNC;
  if (flags != 0) return CL_XAER_INVAL;
  if (verb == 21) {
    xs.open.insert(logon.id);
    return CL_XA_OK;
  }
  if (xs.associated.count(logon.id) != 0) return CL_XAER_PROTO;
  xs.open.erase(logon.id);
  xs.scans.erase(logon.id);
  return CL_XA_OK;
}

// A new branch: its own connection to the logon's database, begun.
int32_t startNew(XaSession& xs, LogonState& logon, const STRM_Xid& xid, const std::string& key) {
  if (xs.store->find(key) != nullptr) return CL_XAER_DUPID;
  if (logon.inTransaction) return CL_XAER_OUTSIDE;
  if (xs.owned.size() >= kMaxXaBranchesPerSession) return CL_XAER_RMERR;
  const char* path = sqlite3_db_filename(logon.db, "main");
  if (path == nullptr || path[0] == '\0') return CL_XAER_RMERR;  // a private database has no second connection
  const int flags = (sqlite3_db_readonly(logon.db, "main") == 1 ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) |
                    SQLITE_OPEN_FULLMUTEX;  // a prepared branch may be ended on another session's thread
  sqlite3* db = nullptr;
  // The client's statements run on this connection while the branch is associated: it gets the
  // same guard as the logon's own.
  bool opened = sqlite3_open_v2(path, &db, flags, nullptr) == SQLITE_OK;
  if (opened) guardDatabase(db);
  if (!opened || sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
    sqlite3_close_v2(db);
    return CL_XAER_RMERR;
  }
  auto branch = std::make_unique<XaBranch>();
  branch->database = logon.database;
  branch->xid = xid;
  branch->db = db;
  branch->owner = &xs;
  XaBranch* made = xs.store->add(key, std::move(branch));
  if (made == nullptr) {
    closeBranchDb(db);
    return CL_XAER_RMERR;
  }
  xs.owned.insert(key);
  xs.associate(logon, *made, key);
  return CL_XA_OK;
}

int32_t xaStart(XaSession& xs, LogonState& logon, const STRM_Xid& xid, uint32_t flags, const std::string& key) {
  if (asyncAsked(flags)) return CL_XAER_ASYNC;
  if ((flags & ~(CL_TMJOIN | CL_TMRESUME | kTmNoWait)) != 0) return CL_XAER_INVAL;
  const bool join = (flags & CL_TMJOIN) != 0, resume = (flags & CL_TMRESUME) != 0;
  if (join && resume) return CL_XAER_INVAL;
  if (xs.associated.count(logon.id) != 0) return CL_XAER_PROTO;
  std::lock_guard<std::mutex> lock(xs.store->mutex());
  if (!join && !resume) return startNew(xs, logon, xid, key);
  XaBranch* branch = xs.store->find(key);
  if (branch == nullptr) return CL_XAER_NOTA;
  if (branch->owner != &xs) return CL_XAER_PROTO;
  if (branch->state == XaBranchState::RollbackOnly) return CL_XA_RBROLLBACK;
  if (branch->state != (join ? XaBranchState::Idle : XaBranchState::Suspended)) return CL_XAER_PROTO;
  if (logon.inTransaction) return CL_XAER_OUTSIDE;
  xs.associate(logon, *branch, key);
  return CL_XA_OK;
}

int32_t xaEnd(XaSession& xs, LogonState& logon, uint32_t flags, const std::string& key) {
  if (asyncAsked(flags)) return CL_XAER_ASYNC;
  const uint32_t how = flags & (CL_TMSUCCESS | CL_TMFAIL | CL_TMSUSPEND);
  if (how != CL_TMSUCCESS && how != CL_TMFAIL && how != CL_TMSUSPEND) return CL_XAER_INVAL;
  if ((flags & ~(how | (how == CL_TMSUSPEND ? kTmMigrate : 0))) != 0) return CL_XAER_INVAL;
  std::lock_guard<std::mutex> lock(xs.store->mutex());
  auto a = xs.associated.find(logon.id);
  XaBranch* branch = xs.store->find(key);
  if (branch == nullptr) return CL_XAER_NOTA;
  if (a == xs.associated.end() || a->second.key != key) return CL_XAER_PROTO;
  logon.db = a->second.ownDb;
  logon.inTransaction = a->second.ownInTransaction;
  xs.associated.erase(a);
  if (how == CL_TMFAIL) {
    if (sqlite3_get_autocommit(branch->db) == 0) sqlite3_exec(branch->db, "ROLLBACK", nullptr, nullptr, nullptr);
    branch->state = XaBranchState::RollbackOnly;
    return CL_XA_RBROLLBACK;
  }
  if (sqlite3_get_autocommit(branch->db) != 0) {
    // The logon ended the branch's transaction with a local Commit or Rollback: there is no
    // branch left to prepare or commit.
    branch->state = XaBranchState::RollbackOnly;
    return kXaRbProto;
  }
  branch->state = how == CL_TMSUSPEND ? XaBranchState::Suspended : XaBranchState::Idle;
  return CL_XA_OK;
}

// Drops a branch this session owns (rolled back and closed).
void drop(XaSession& xs, const std::string& key) {
  xs.store->remove(key, true);
  xs.owned.erase(key);
}

int32_t xaPrepare(XaSession& xs, uint32_t flags, const std::string& key) {
  if (asyncAsked(flags)) return CL_XAER_ASYNC;
  if (flags != 0) return CL_XAER_INVAL;
  std::lock_guard<std::mutex> lock(xs.store->mutex());
  XaBranch* branch = xs.store->find(key);
  if (branch == nullptr) return CL_XAER_NOTA;
  if (branch->owner != &xs) return CL_XAER_PROTO;
  if (branch->state == XaBranchState::RollbackOnly) {
    drop(xs, key);
    return CL_XA_RBROLLBACK;
  }
  if (branch->state != XaBranchState::Idle) return CL_XAER_PROTO;
  if (xs.store->preparedCount() >= kMaxPreparedXaBranches) return CL_XAER_RMERR;
  // The transaction stays open on the branch's connection; from here on no session owns it.
  branch->state = XaBranchState::Prepared;
  branch->owner = nullptr;
  xs.owned.erase(key);
  return CL_XA_OK;
}

int32_t xaCommit(XaSession& xs, uint32_t flags, const std::string& key) {
  if (asyncAsked(flags)) return CL_XAER_ASYNC;
  if ((flags & ~(CL_TMONEPHASE | kTmNoWait)) != 0) return CL_XAER_INVAL;
  const bool onePhase = (flags & CL_TMONEPHASE) != 0;
  std::lock_guard<std::mutex> lock(xs.store->mutex());
  XaBranch* branch = xs.store->find(key);
  if (branch == nullptr) return CL_XAER_NOTA;
  if (onePhase) {
    if (branch->owner != &xs) return CL_XAER_PROTO;
    if (branch->state == XaBranchState::RollbackOnly) {
      drop(xs, key);
      return CL_XA_RBROLLBACK;
    }
    if (branch->state != XaBranchState::Idle) return CL_XAER_PROTO;
    const bool committed = sqlite3_exec(branch->db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    drop(xs, key);
    return committed ? CL_XA_OK : CL_XA_RBROLLBACK;
  }
  if (branch->state != XaBranchState::Prepared) return CL_XAER_PROTO;
  const int rc = sqlite3_exec(branch->db, "COMMIT", nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) {
    xs.store->remove(key, true);
    return CL_XA_OK;
  }
  if (sqlite3_get_autocommit(branch->db) != 0) {
    xs.store->remove(key, true);
    return CL_XAER_RMERR;
  }
  // Still prepared: the caller may try again.
  return (rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED ? CL_XA_RETRY : CL_XAER_RMERR;
}

int32_t xaRollback(XaSession& xs, uint32_t flags, const std::string& key) {
  if (asyncAsked(flags)) return CL_XAER_ASYNC;
  if (flags != 0) return CL_XAER_INVAL;
  std::lock_guard<std::mutex> lock(xs.store->mutex());
  XaBranch* branch = xs.store->find(key);
  if (branch == nullptr) return CL_XAER_NOTA;
  if (branch->owner != nullptr && branch->owner != &xs) return CL_XAER_PROTO;
  if (branch->state == XaBranchState::Active) return CL_XAER_PROTO;
  drop(xs, key);
  return CL_XA_OK;
}

int32_t xaForget(XaSession& xs, uint32_t flags, const std::string& key) {
  if (asyncAsked(flags)) return CL_XAER_ASYNC;
  std::lock_guard<std::mutex> lock(xs.store->mutex());
  // This server never completes a branch on its own, so there is never anything to forget.
  return xs.store->find(key) == nullptr ? CL_XAER_NOTA : CL_XAER_PROTO;
}

ReplyStatus malformed(VerbCall& call) {
  return call.fail("[08S01] XA request " + std::to_string(call.verb) + " cannot be read", kDiagMalformed);
}

ReplyStatus serve(VerbCall& call, XaBranchStore& store) {
  uint16_t logonId = 0;
  STRM_GetCompactUInt16(call.body, &logonId);
  STRM_Xid xid{};
  int32_t count = 0;
  if (call.verb == 21 || call.verb == 22)
    STRM_SkipString(call.body);  // the open string: this server's settings say what it opens
  else if (call.verb == 28)
    STRM_GetCompactInt32(call.body, &count);
  else
    STRM_GetXid(call.body, &xid);
  int32_t rmid = 0, flagWord = 0;
  STRM_GetCompactInt32(call.body, &rmid);
  STRM_GetCompactInt32(call.body, &flagWord);
  if (STRM_GetError(call.body) != 0) return malformed(call);
  const uint32_t flags = static_cast<uint32_t>(flagWord);

  auto found = call.session.logons.find(logonId);
  if (found == call.session.logons.end())
    return call.fail("[08003] logon " + std::to_string(logonId) + " is not held by this session", kDiagUnknownObject);
  XaSession& xs = call.session.extension<XaSession>();
  if (xs.store == nullptr) {
    xs.store = &store;
    xs.session = &call.session;
  }
  xs.reconcile();
  LogonState& logon = found->second;

  if (call.verb == 21 || call.verb == 22) {
    STRM_PutCompactInt32(call.reply, xaOpenClose(xs, logon, call.verb, flags));
    return ReplyStatus::Ok;
  }
  if (xs.open.count(logon.id) == 0) {
    STRM_PutCompactInt32(call.reply, asyncAsked(flags) ? CL_XAER_ASYNC : CL_XAER_PROTO);
    return ReplyStatus::Ok;
  }
  if (call.verb == 28) {
    if (asyncAsked(flags)) return STRM_PutCompactInt32(call.reply, CL_XAER_ASYNC), ReplyStatus::Ok;
    if ((flags & ~(CL_TMSTARTRSCAN | CL_TMENDRSCAN)) != 0 || count < 0)
      return STRM_PutCompactInt32(call.reply, CL_XAER_INVAL), ReplyStatus::Ok;
    auto scan = xs.scans.find(logon.id);
    if ((flags & CL_TMSTARTRSCAN) != 0)
      scan = xs.scans.insert_or_assign(logon.id, size_t{0}).first;
    else if (scan == xs.scans.end())
      return STRM_PutCompactInt32(call.reply, CL_XAER_PROTO), ReplyStatus::Ok;
    std::vector<STRM_Xid> ids;
    {
      std::lock_guard<std::mutex> lock(store.mutex());
      const std::vector<const XaBranch*> prepared = store.prepared(logon.database);
      for (size_t i = scan->second; i < prepared.size() && ids.size() < static_cast<size_t>(count); ++i)
        ids.push_back(prepared[i]->xid);
    }
    scan->second += ids.size();
    if ((flags & CL_TMENDRSCAN) != 0) xs.scans.erase(scan);
    STRM_PutCompactInt32(call.reply, static_cast<int32_t>(ids.size()));
    for (const STRM_Xid& id : ids) STRM_PutXid(call.reply, &id);
    return ReplyStatus::Ok;
  }

  const std::string key = XaBranchStore::keyOf(logon.database, xid);
  int32_t rc = CL_XAER_PROTO;
  switch (call.verb) {
    case 23: rc = xaStart(xs, logon, xid, flags, key); break;
    case 24: rc = xaPrepare(xs, flags, key); break;
    case 25: rc = xaCommit(xs, flags, key); break;
    case 26: rc = xaRollback(xs, flags, key); break;
    case 27: rc = xaEnd(xs, logon, flags, key); break;
    case 29: rc = xaForget(xs, flags, key); break;
    default: break;
  }
  STRM_PutCompactInt32(call.reply, rc);
  return ReplyStatus::Ok;
}

}  // namespace

XaBranchStore::~XaBranchStore() {
  for (auto& [key, branch] : branches_) closeBranchDb(branch->db);
}

std::string XaBranchStore::keyOf(const std::string& database, const STRM_Xid& xid) {
  std::string key = database;
  key.push_back('\0');
  const uint32_t format = static_cast<uint32_t>(static_cast<int32_t>(xid.formatID));
  for (int shift = 24; shift >= 0; shift -= 8) key.push_back(static_cast<char>(format >> shift));
  key.push_back(static_cast<char>(xid.gtrid_length));
  key.push_back(static_cast<char>(xid.bqual_length));
  const long data = xid.gtrid_length + xid.bqual_length;
  if (data > 0 && data <= STRM_XID_DATA_SIZE) key.append(xid.data, static_cast<size_t>(data));
  return key;
}

XaBranch* XaBranchStore::find(const std::string& key) {
  auto found = branches_.find(key);
  return found == branches_.end() ? nullptr : found->second.get();
}

XaBranch* XaBranchStore::add(const std::string& key, std::unique_ptr<XaBranch> branch) {
  auto [at, made] = branches_.emplace(key, std::move(branch));
  return made ? at->second.get() : nullptr;
}

void XaBranchStore::remove(const std::string& key, bool close) {
  auto found = branches_.find(key);
  if (found == branches_.end()) return;
  if (close) closeBranchDb(found->second->db);
  branches_.erase(found);
}

size_t XaBranchStore::preparedCount() const {
  size_t n = 0;
  for (const auto& entry : branches_)
    if (entry.second->state == XaBranchState::Prepared) ++n;
  return n;
}

std::vector<const XaBranch*> XaBranchStore::prepared(const std::string& database) const {
  std::vector<const XaBranch*> out;
  for (const auto& entry : branches_)
    if (entry.second->state == XaBranchState::Prepared && entry.second->database == database)
      out.push_back(entry.second.get());
  return out;
}

XaBranchStore& processXaBranches() {
  // Never destroyed: a session thread may still be ending while the process exits, and the
  // system closes the connections of prepared branches with the process.
  static XaBranchStore* store = new XaBranchStore;
  return *store;
}

void registerXaVerbs(VerbRegistry& registry, XaBranchStore& store) {
  for (uint32_t verb : {21u, 22u, 23u, 24u, 25u, 26u, 27u, 28u, 29u})
    registry.add(verb, [&store](VerbCall& call) { return serve(call, store); });
}

}  // namespace crvtestsrv
