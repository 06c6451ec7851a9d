// The lifecycle verbs and Provide on the server side: Logon opens the SQLite database the
// configuration maps the requested name to (never a path from the client), Logoff, Open, Close,
// CloseCursor, Commit and Rollback over the logons and cursors of the session, and Provide over
// the properties kept per object.
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "VOCV/voattrl.h"
#include "config.h"
#include "core_dispatch.h"
#include "admin_verbs.h"
#include "server_info.h"
#include "sql_verbs.h"
#include "xa_verbs.h"

namespace crvtestsrv {
namespace {

// Logon attribute ids.
constexpr int32_t kAttrLogonId = 3000;
constexpr int32_t kAttrPassword = 3001;
constexpr int32_t kAttrDatabase = 36;

// The code page the server's strings travel in.
constexpr char kServerCodePage[] = "UTF-8";

// What one session may hold at once: each logon holds a database connection.
constexpr size_t kMaxLogonsPerSession = 64;
constexpr size_t kMaxCursorsPerSession = 4096;

// Provide.
constexpr int16_t kPropertyInt = 3;
constexpr int16_t kPropertyText = 4;
// Most properties one Provide may carry, and the longest text value the server keeps.
constexpr int32_t kMaxProvideProperties = 1024;
constexpr int32_t kMaxPropertyText = 65536;
// What one object keeps at most: values a client sets stay until the object ends, so without a
// cap a client could grow the server without bound one request at a time.
constexpr size_t kMaxPropertiesPerObject = 4096;
constexpr size_t kMaxPropertyTextPerObject = size_t{4} << 20;
// The server's describe-parameters answer (property 11216): this server does not describe
// parameters on its own.
constexpr uint32_t kPropertyDescribeParameters = 11216;

std::string textOf(const VORN_AttrList* list, int32_t id, bool& present) {
  present = false;
  const VORN_Attr* entry = VORN_AttrList_Find(list, id);
  if (entry == nullptr || entry->type != VORN_ATTR_STRING) return {};
  present = true;
  const char* text = VORN_Attr_GetString(entry);
  return text != nullptr ? std::string(text) : std::string();
}

struct AttrListHolder {
  VORN_AttrList* list = nullptr;
  ~AttrListHolder() { VORN_AttrList_Destroy(list); }
};

LogonState* findLogon(VerbCall& call, uint16_t id) {
  auto found = call.session.logons.find(id);
  return found == call.session.logons.end() ? nullptr : &found->second;
}

ReplyStatus unknownObject(VerbCall& call, const char* what, uint16_t id) {
  return call.fail(std::string("[HY000] ") + what + " " + std::to_string(id) + " is not open on this session",
                   kDiagUnknownObject);
}

ReplyStatus logon(VerbCall& call) {
  SessionState& s = call.session;
  const ServerConfig& config = *s.config;
  if (config.logonRequiresAuthentication && !s.authenticated)
    return call.fail("[28000] logon refused: the session has not authenticated", kDiagNotAuthenticated);
  AttrListHolder attrs;
  if (VORN_AttrList_Create(&attrs.list) != 0) return call.fail("[HY001] out of memory", kDiagDatabase);
  VOADM_AttrList_Read(call.body, &attrs.list, 1);
  // The reader stops quietly at a type it does not know: a list not read to its end is refused,
  // never half taken.
  if (STRM_GetError(call.body) != 0 || STRM_GetRemaining(call.body) != 0)
    return call.fail("[08S01] logon attribute list unreadable", kDiagMalformed);

  // Who logs on: the authenticated user, else the user the list names.
  const UserEntry* user = nullptr;
  bool hasId = false, hasPassword = false;
  const std::string logonId = textOf(attrs.list, kAttrLogonId, hasId);
  const std::string password = textOf(attrs.list, kAttrPassword, hasPassword);
  if (s.authenticated) {
    user = config.findUser(s.user);
  } else if (hasId) {
    user = config.findUser(logonId);
    // The same answer for an unknown user and a wrong password: a client learns nothing of which.
    if (user == nullptr || user->password != password)
      return call.fail("[28000] logon refused: user name or password wrong", kDiagLogonRefused);
  } else if (!config.users.empty()) {
    return call.fail("[28000] logon refused: no user named", kDiagLogonRefused);
  }

  // Which database: the one the list names, else the only one this user may open.
  bool named = false;
  const std::string wanted = textOf(attrs.list, kAttrDatabase, named);
  const DatabaseEntry* database = nullptr;
  if (named) {
    database = config.findDatabase(wanted);
  } else {
    for (const DatabaseEntry& entry : config.databases) {
      if (user != nullptr && !config.userMayOpen(*user, entry)) continue;
      if (database != nullptr) {
        database = nullptr;
        named = true;  // ambiguous: reported as "no such data source" below
        break;
      }
      database = &entry;
    }
  }
  if (database == nullptr || (user != nullptr && !config.userMayOpen(*user, *database)))
    return call.fail("[08004] logon refused: data source \"" + (named ? wanted : std::string()) +
                         "\" is not offered to this user",
                     kDiagLogonRefused);
  const uint16_t id = s.logons.size() < kMaxLogonsPerSession ? s.newLogonId() : 0;
  if (id == 0) return call.fail("[HY000] too many logons on this session", kDiagTooMany);

  sqlite3* db = nullptr;
  const int flags = (database->readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
                    SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(database->path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    std::string message = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close_v2(db);
    return call.fail("[08001] data source \"" + database->name + "\" cannot be opened: " + message, kDiagDatabase);
  }
  guardDatabase(db);
  LogonState& state = s.logons[id];
  state.id = id;
  state.database = database->name;
  state.db = db;
  STRM_PutCompactUInt16(call.reply, id);
  if (call.level >= 9) STRM_PutString(call.reply, kServerCodePage);
  return ReplyStatus::Ok;
}

ReplyStatus logoff(VerbCall& call) {
  uint16_t id = 0;
  STRM_GetCompactUInt16(call.body, &id);
  if (STRM_GetError(call.body) != 0) return call.fail("[08S01] Logoff without a logon id", kDiagMalformed);
  if (findLogon(call, id) == nullptr) return unknownObject(call, "logon", id);
  call.session.endLogon(id);
  return ReplyStatus::Ok;
}

ReplyStatus open(VerbCall& call) {
  uint16_t logonId = 0;
  STRM_GetCompactUInt16(call.body, &logonId);
  if (STRM_GetError(call.body) != 0) return call.fail("[08S01] Open without a logon id", kDiagMalformed);
  if (findLogon(call, logonId) == nullptr) return unknownObject(call, "logon", logonId);
  const uint16_t id = call.session.cursors.size() < kMaxCursorsPerSession ? call.session.newCursorId() : 0;
  if (id == 0) return call.fail("[HY000] too many cursors on this session", kDiagTooMany);
  CursorState& cursor = call.session.cursors[id];
  cursor.id = id;
  cursor.logon = logonId;
  call.session.requestCursor = id;
  STRM_PutCompactUInt16(call.reply, id);
  return ReplyStatus::Ok;
}

// Close (3) ends the cursor with its statement; CloseCursor (4) only ends its result.
ReplyStatus closeCursor(VerbCall& call) {
  uint16_t id = 0;
  STRM_GetCompactUInt16(call.body, &id);
  if (STRM_GetError(call.body) != 0) return call.fail("[08S01] cursor id missing", kDiagMalformed);
  auto found = call.session.cursors.find(id);
  if (found == call.session.cursors.end()) return unknownObject(call, "cursor", id);
  if (call.verb == 3)
    call.session.cursors.erase(found);
  else
    endCursorResult(found->second);
  return ReplyStatus::Ok;
}

// Commit (5) and Rollback (20): a logon without an open transaction has nothing to end.
ReplyStatus endTransaction(VerbCall& call) {
  uint16_t id = 0;
  STRM_GetCompactUInt16(call.body, &id);
  if (STRM_GetError(call.body) != 0) return call.fail("[08S01] logon id missing", kDiagMalformed);
  LogonState* logon = findLogon(call, id);
  if (logon == nullptr) return unknownObject(call, "logon", id);
  if (!logon->inTransaction) return ReplyStatus::Ok;
  const bool commit = call.verb == 5;
  char* message = nullptr;
  const int rc = sqlite3_exec(logon->db, commit ? "COMMIT" : "ROLLBACK", nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    std::string text = message != nullptr ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    // A COMMIT SQLite refused leaves the transaction open (a busy database); anything else ended it.
    logon->inTransaction = sqlite3_get_autocommit(logon->db) == 0;
    return call.fail(std::string(commit ? "[40001] commit failed: " : "[HY000] rollback failed: ") + text,
                     kDiagDatabase);
  }
  logon->inTransaction = false;
  return ReplyStatus::Ok;
}

PropertyBag* propertiesOf(VerbCall& call, int16_t handleType, uint16_t id) {
  SessionState& s = call.session;
  switch (handleType) {
    case 1:
      return &s.properties;
    case 2: {
      LogonState* logon = findLogon(call, id);
      return logon != nullptr ? &logon->properties : nullptr;
    }
    case 3: {
      if (id == 0) id = s.requestCursor;
      auto found = s.cursors.find(id);
      return found != s.cursors.end() ? &found->second.properties : nullptr;
    }
    default:
      return nullptr;
  }
}

ReplyStatus provide(VerbCall& call) {
  uint16_t id = 0;
  int16_t handleType = 0, operation = 0;
  int32_t count = 0;
  STRM_GetCompactUInt16(call.body, &id);
  STRM_GetCompactInt16(call.body, &handleType);
  STRM_GetCompactInt16(call.body, &operation);
  STRM_GetCompactInt32(call.body, &count);
  if (STRM_GetError(call.body) != 0) return call.fail("[08S01] Provide header unreadable", kDiagMalformed);
  if (operation < 1 || operation > 3)
    return call.fail("[HY092] Provide operation " + std::to_string(operation) + " unknown", kDiagBadArgument);
  // A property takes at least five bytes (id and type); a count beyond that or the cap is hostile.
  if (count < 0 || count > kMaxProvideProperties || uint64_t(count) * 5 > STRM_GetRemaining(call.body))
    return call.fail("[08S01] Provide count " + std::to_string(count) + " is not possible here", kDiagMalformed);
  PropertyBag* bag = propertiesOf(call, handleType, id);
  if (bag == nullptr)
    return call.fail("[HY000] Provide names object " + std::to_string(id) + " of type " + std::to_string(handleType) +
                         ", which this session does not hold",
                     kDiagUnknownObject);

  // Everything is read and checked before anything is stored: a refused Provide changes nothing.
  struct Item {
    uint32_t id;
    int16_t type;
    int32_t number;
    std::string text;
  };
  std::vector<Item> items;
  items.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    Item item{};
    STRM_GetInt32(call.body, reinterpret_cast<int32_t*>(&item.id));
    STRM_GetCompactInt16(call.body, &item.type);
    if (STRM_GetError(call.body) != 0) return call.fail("[08S01] Provide property unreadable", kDiagMalformed);
    if (item.type != kPropertyInt && item.type != kPropertyText)
      return call.fail("[HY092] Provide property type " + std::to_string(item.type) + " unknown", kDiagBadArgument);
    if (operation != 2) {
      if (item.type == kPropertyInt) {
        STRM_GetInt32(call.body, &item.number);
      } else {
        const int32_t size = STRM_PeekStringSize(call.body);
        if (STRM_GetError(call.body) != 0 || size < 0 || size > kMaxPropertyText)
          return call.fail("[08S01] Provide text value unreadable or too long", kDiagMalformed);
        item.text.resize(static_cast<size_t>(size));
        int32_t got = size;
        STRM_GetStringData(call.body, item.text.empty() ? nullptr : &item.text[0], &got);
        item.text.resize(static_cast<size_t>(got < 0 ? 0 : got));
      }
      if (STRM_GetError(call.body) != 0) return call.fail("[08S01] Provide value unreadable", kDiagMalformed);
    }
    items.push_back(std::move(item));
  }
  if (operation != 1) {
    // An answer repeats a value as often as it is asked for: it is bounded like what the object
    // keeps, and checked before a set-with-answer stores anything.
    std::map<uint32_t, size_t> setTexts;
    if (operation == 3)
      for (const Item& item : items)
        if (item.type == kPropertyText) setTexts[item.id] = item.text.size();
    size_t answerBytes = 0;
    for (const Item& item : items) {
      if (item.type != kPropertyText) continue;
      auto set = setTexts.find(item.id);
      auto kept = bag->texts.find(item.id);
      answerBytes += set != setTexts.end() ? set->second : kept != bag->texts.end() ? kept->second.size() : 0;
    }
    if (answerBytes > kMaxPropertyTextPerObject)
      return call.fail("[HY000] Provide answer would be larger than this server sends for one object", kDiagTooMany);
  }
  if ((operation == 1 || operation == 3) && handleType == 2) {
    // Server information the data source cannot take is refused before anything is stored.
    for (const Item& item : items) {
      std::string refusal = serverInformationRefusal(item.id, item.type, item.number, item.text);
      if (!refusal.empty()) return call.fail(refusal, kDiagBadArgument);
    }
    // --- autocommit ---
    // Autocommit goes on only between transactions: the client ends an open one first (an XA
    // branch standing in for the logon counts as open), so nothing it did is committed unasked.
    const LogonState* logon = findLogon(call, id);
    for (const Item& item : items)
      if (item.id == kItemAutoCommit && item.type == kPropertyInt && item.number != 0 && logon != nullptr &&
          logon->inTransaction && !autoCommitOn(*logon))
        return call.fail("[25000] autocommit cannot go on while a transaction is open", kDiagBadArgument);
    // --- end of autocommit ---
  }
  if (operation == 1 || operation == 3) {
    // What the object would hold afterwards: an id repeated in the request keeps the value it
    // ends with, and an integer and a text of one id are two values (they live in two maps).
    std::set<uint32_t> newInts;
    std::map<uint32_t, size_t> finalTexts;
    for (const Item& item : items) {
      if (item.type == kPropertyInt) {
        if (bag->ints.count(item.id) == 0) newInts.insert(item.id);
      } else {
        finalTexts[item.id] = item.text.size();
      }
    }
    size_t entries = bag->ints.size() + bag->texts.size() + newInts.size();
    size_t textBytes = 0;
    for (const auto& t : bag->texts) textBytes += finalTexts.count(t.first) != 0 ? 0 : t.second.size();
    for (const auto& t : finalTexts) {
      textBytes += t.second;
      if (bag->texts.count(t.first) == 0) ++entries;
    }
    if (entries > kMaxPropertiesPerObject || textBytes > kMaxPropertyTextPerObject)
      return call.fail("[HY000] Provide would keep more than this server keeps for one object", kDiagTooMany);
    for (const Item& item : items) {
      if (item.type == kPropertyInt)
        bag->ints[item.id] = item.number;
      else
        bag->texts[item.id] = item.text;
    }
  }
  if (operation == 1) return ReplyStatus::Ok;
  STRM_PutInt32(call.reply, count);
  for (const Item& item : items) {
    if (item.type == kPropertyInt) {
      auto found = bag->ints.find(item.id);
      int32_t value = 0;
      std::string unused;
      if (found != bag->ints.end())
        value = found->second;
      else if (!(handleType == 2 && serverInformation(item.id, *call.session.config, value, unused)) &&
               item.id != kPropertyDescribeParameters)
        return call.fail("[HY092] property " + std::to_string(item.id) + " has no value", kDiagBadArgument);
      STRM_PutInt32(call.reply, value);
    } else {
      auto found = bag->texts.find(item.id);
      int32_t unused = 0;
      std::string info;
      if (found != bag->texts.end())
        STRM_PutStringN(call.reply, found->second.data(), static_cast<int32_t>(found->second.size()));
      else if (handleType == 2 && serverInformation(item.id, *call.session.config, unused, info))
        STRM_PutStringN(call.reply, info.data(), static_cast<int32_t>(info.size()));
      else
        return call.fail("[HY092] property " + std::to_string(item.id) + " has no value", kDiagBadArgument);
    }
  }
  return ReplyStatus::Ok;
}

}  // namespace

bool beginTransaction(LogonState& logon, std::string& error) { return beginTransaction(logon, error, nullptr); }

bool beginTransaction(LogonState& logon, std::string& error, bool* opened) {
  if (opened != nullptr) *opened = false;
  if (logon.inTransaction) return true;
  char* message = nullptr;
  if (sqlite3_exec(logon.db, "BEGIN", nullptr, nullptr, &message) != SQLITE_OK) {
    error = message != nullptr ? message : "BEGIN failed";
    sqlite3_free(message);
    return false;
  }
  logon.inTransaction = true;
  if (opened != nullptr) *opened = true;
  return true;
}

// --- autocommit ---
bool autoCommitOn(const LogonState& logon) {
  auto found = logon.properties.ints.find(kItemAutoCommit);
  return found != logon.properties.ints.end() && found->second != 0;
}

bool endStatementTransaction(LogonState& logon, bool opened, bool succeeded, std::string& error) {
  if (!opened || !logon.inTransaction || !autoCommitOn(logon)) return true;
  char* message = nullptr;
  bool committed = true;
  if (succeeded && sqlite3_exec(logon.db, "COMMIT", nullptr, nullptr, &message) != SQLITE_OK) {
    error = message != nullptr ? message : "COMMIT failed";
    committed = false;
  }
  sqlite3_free(message);
  if (!succeeded || !committed) sqlite3_exec(logon.db, "ROLLBACK", nullptr, nullptr, nullptr);
  logon.inTransaction = sqlite3_get_autocommit(logon.db) == 0;
  return committed;
}
// --- end of autocommit ---

void registerCoreVerbs(VerbRegistry& registry) {
  registry.add(12, logon);
  registry.add(13, logoff);
  registry.add(16, open);
  registry.add(3, closeCursor);
  registry.add(4, closeCursor);
  registry.add(5, endTransaction);
  registry.add(20, endTransaction);
  registry.add(19, provide);
}

VerbRegistry& serverVerbs() {
  // Every module's handlers are registered here, once, before the first session runs.
  static VerbRegistry* registry = [] {
    auto* made = new VerbRegistry;
    registerCoreVerbs(*made);
    registerAdminVerbs(*made);
    registerSqlVerbs(*made);
    registerXaVerbs(*made, processXaBranches());
    return made;
  }();
  return *registry;
}

}  // namespace crvtestsrv
