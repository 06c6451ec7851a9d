// The test server's XA verbs: XaOpen/XaClose (21, 22), XaStart, XaPrepare, XaCommit, XaRollback,
// XaEnd, XaForget (23-27, 29) and XaRecover (28), an X/Open state machine over SQLite
// transactions.
//
// Each branch runs on an SQLite connection of its own to the logon's database, opened and begun
// at XaStart.  While the branch is associated with a logon (between XaStart and XaEnd) that
// connection stands in the logon's place, so the logon's statements do the branch's work; XaEnd
// gives the logon its own connection back.  A prepared branch keeps its connection with the
// transaction still open and no longer belongs to any session: it survives the preparing session
// and any session of the same server process with a logon on the same database can find it by
// XaRecover and end it by XaCommit or XaRollback.  Branches that never got prepared are rolled
// back when their session ends.
//
// Replies carry the X/Open return code with status 0, whatever it says; status 2 (a server
// diagnostic) is kept for requests that cannot be read or name a logon the session does not hold.
#ifndef TESTSERVER_XA_VERBS_H
#define TESTSERVER_XA_VERBS_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vobb/strmlib.h"

struct sqlite3;

namespace crvtestsrv {

class VerbRegistry;

// Branches one session may hold unprepared, and prepared branches one store keeps: each holds an
// open SQLite connection, so a client cannot make the server open them without end.
constexpr size_t kMaxXaBranchesPerSession = 32;
constexpr size_t kMaxPreparedXaBranches = 256;

enum class XaBranchState { Active, Idle, Suspended, RollbackOnly, Prepared };

struct XaBranch {
  std::string database;          // the configured name of the logon's database
  STRM_Xid xid{};
  XaBranchState state = XaBranchState::Active;
  sqlite3* db = nullptr;         // owned by the branch unless associated (then the logon uses it)
  const void* owner = nullptr;   // the session holding an unprepared branch; null once prepared
};

// The branches of one server process, shared by its sessions (each on its own thread).
class XaBranchStore {
 public:
  XaBranchStore() = default;
  ~XaBranchStore();  // rolls back and closes whatever is left
  XaBranchStore(const XaBranchStore&) = delete;
  XaBranchStore& operator=(const XaBranchStore&) = delete;

  // The key of a branch: its database and the id's wire fields.
  static std::string keyOf(const std::string& database, const STRM_Xid& xid);

  // Everything below is called with mutex() held.
  std::mutex& mutex() { return mutex_; }
  XaBranch* find(const std::string& key);
  XaBranch* add(const std::string& key, std::unique_ptr<XaBranch> branch);
  // Removes a branch; closes its connection when `close` (after rolling back what is open).
  void remove(const std::string& key, bool close);
  size_t preparedCount() const;
  // Prepared branches of one database, in key order.
  std::vector<const XaBranch*> prepared(const std::string& database) const;
  size_t size() const { return branches_.size(); }

 private:
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<XaBranch>> branches_;
};

// The store the running server's sessions share.
XaBranchStore& processXaBranches();

// Registers the XA verbs over `store`, which must outlive every session served by `registry`.
void registerXaVerbs(VerbRegistry& registry, XaBranchStore& store);

}  // namespace crvtestsrv

#endif
