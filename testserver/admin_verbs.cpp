// Authenticate, Admin, Monitor and QueryEventLog of the test server (see admin_verbs.h).
#include "admin_verbs.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "VOCV/voadmin.h"
#include "config.h"
#include "server_attrs.h"

namespace crvtestsrv {
namespace {

// Owns an attribute list for the length of a handler.  Every add is checked: a reply that lost an
// attribute for want of memory must fail, never pass for a whole one.
struct List {
  VORN_AttrList* p = nullptr;
  bool ok = true;
  List() { ok = VORN_AttrList_Create(&p) == 0 && p != nullptr; }
  void add(VORN_Attr* added) { ok = ok && added != nullptr; }
  ~List() { VORN_AttrList_Destroy(p); }
  List(const List&) = delete;
  List& operator=(const List&) = delete;
};

bool sameText(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// Compares without stopping at the first difference, so the time taken says nothing of where.
bool samePassword(const std::string& a, const std::string& b) {
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (size_t i = 0; i < a.size(); ++i) diff |= uint8_t(a[i] ^ (i < b.size() ? b[i] : 0));
  return diff == 0;
}

// A string field of a request, at most `limit` bytes; false when the body cannot hold it.
bool readString(STRM_Stream* s, std::string& out, int32_t limit = 4096) {
  int32_t n = STRM_PeekStringSize(s);
  if (STRM_GetError(s) != 0 || n < 0 || n > limit) return false;
  std::vector<char> buffer(size_t(n) + 1, '\0');
  STRM_GetString(s, buffer.data(), n + 1);
  if (STRM_GetError(s) != 0) return false;
  out.assign(buffer.data());
  return true;
}

// A count of entries each at least `least` bytes long that the rest of the body can hold.
bool plausibleCount(STRM_Stream* s, uint32_t count, uint32_t least) {
  return count <= kMaxAdminEntries && uint64_t(count) * least <= STRM_GetRemaining(s);
}

ReplyStatus malformed(VerbCall& call, const char* what) {
  return call.fail(std::string("[08P01] malformed ") + what + " request", kDiagMalformed);
}

// ---- Authenticate ----

ReplyStatus authenticate(VerbCall& call) {
  const ServerConfig& config = *call.session.config;
  // A new exchange replaces whatever identity the session had: one that fails leaves none, so a
  // later Logon never goes on as the user of an earlier Authenticate.
  call.session.authenticated = false;
  call.session.user.clear();
  std::string mechanism;
  int32_t status = 0;
  if (!readString(call.body, mechanism)) return malformed(call, "Authenticate");
  STRM_GetCompactInt32(call.body, &status);
  int32_t length = STRM_PeekInt32(call.body);
  if (STRM_GetError(call.body) != 0 || length < 0 || uint32_t(length) > kMaxTokenBytes ||
      uint32_t(length) > STRM_GetRemaining(call.body) - 4)
    return malformed(call, "Authenticate");
  std::vector<uint8_t> token(size_t(length) + 1, 0);
  int32_t size = length;
  STRM_GetBytes(call.body, token.data(), &size);
  if (STRM_GetError(call.body) != 0) return malformed(call, "Authenticate");
  token.resize(size_t(size));
  if (!sameText(mechanism, config.securityMechanism))
    return call.fail("[28000] security mechanism " + mechanism + " is not offered", kDiagBadMechanism);
  // The test mechanism's first token is "user\0password" and asks for an answer (status 1).
  auto zero = std::find(token.begin(), token.end(), uint8_t(0));
  if (status != 1 || zero == token.end()) return call.fail("[28000] unexpected security token", kDiagBadToken);
  std::string user(token.begin(), zero);
  std::string password(zero + 1, token.end());
  const UserEntry* entry = config.findUser(user);
  // One answer for an unknown user and a wrong password: the reply tells nothing of which.
  if (entry == nullptr || !samePassword(password, entry->password))
    return call.fail("[28000] authentication failed: invalid user name or password", kDiagAuthFailed);
  call.session.authenticated = true;
  call.session.user = user;
  STRM_PutCompactInt32(call.reply, 0);
  STRM_PutBytes(call.reply, "OK", 2);
  return ReplyStatus::Ok;
}

// ---- Admin ----

void writeEntities(STRM_Stream* out, const ServerConfig& config, uint32_t type) {
  if (type != kEntityDatabase) {
    STRM_PutInt32(out, 0);
    return;
  }
  STRM_PutInt32(out, int32_t(config.databases.size()));
  for (const DatabaseEntry& d : config.databases) {
    List attrs;
    attrs.add(VORN_AttrList_AddString(&attrs.p, kAttrEntityName, d.name.c_str()));
    attrs.add(VORN_AttrList_AddString(&attrs.p, kAttrDataSourceName, d.name.c_str()));
    if (!attrs.ok) STRM_SetError(out, STRM_ERR_MEMORY);
    STRM_PutCompactInt32(out, int32_t(type));
    VOADM_AttrList_WritePlain(out, attrs.p);
  }
}

ReplyStatus admin(VerbCall& call) {
  const ServerConfig& config = *call.session.config;
  uint32_t count = 0;
  STRM_GetCompactUInt32(call.body, &count);
  // id, argument and two empty lists: at least 1 + 1 + 4 + 4 bytes each.
  if (STRM_GetError(call.body) != 0 || !plausibleCount(call.body, count, 10)) return malformed(call, "Admin");
  STRM_PutCompactUInt32(call.reply, 0);
  STRM_PutCompactUInt32(call.reply, count);
  for (uint32_t i = 0; i < count; ++i) {
    int32_t id = 0;
    uint32_t argument = 0;
    List first, second;
    if (!first.ok || !second.ok) return call.fail("[HY001] out of memory", kDiagMalformed);
    STRM_GetCompactInt32(call.body, &id);
    STRM_GetCompactUInt32(call.body, &argument);
    VOADM_AttrList_ReadPlain(call.body, &first.p);
    VOADM_AttrList_ReadPlain(call.body, &second.p);
    if (STRM_GetError(call.body) != 0) return malformed(call, "Admin");
    List answer;
    int32_t result = 0;
    uint32_t entityType = 0;
    switch (id) {
      case 2:
        answer.add(VORN_AttrList_AddInt(&answer.p, kAttrAdminVersion, int32_t(kAdminVersion)));
        break;
      case 9: {
        const VORN_Attr* v = VORN_AttrList_Find(second.p, kAttrAdminVersion);
        result = v != nullptr && VORN_Attr_GetInt(v) == int32_t(kAdminVersion) ? 0 : 22;
        break;
      }
      case 106:
        /* ---- server data-source attributes ---- */
        if (answer.ok && !answerServerAttributes(config, call.session, second.p, &answer.p)) answer.ok = false;
        /* ---- end of server data-source attributes ---- */
        break;
      case 100:
      case 101:
        entityType = argument;
        break;
      default:
        result = 4;  // not supported
        break;
    }
    if (!answer.ok) return call.fail("[HY001] out of memory", kDiagMalformed);
    STRM_PutCompactInt32(call.reply, result);
    writeEntities(call.reply, config, entityType);
    VOADM_AttrList_WritePlain(call.reply, answer.p);
  }
  return STRM_GetError(call.reply) == 0 ? ReplyStatus::Ok : call.fail("[HY001] out of memory", kDiagMalformed);
}

// ---- Monitor ----

void writeNode(STRM_Stream* out, const char* name, const VORN_AttrList* attrs, int32_t children) {
  STRM_PutString(out, name);
  VOADM_AttrList_WritePlain(out, attrs);
  STRM_PutInt32(out, children);
}

// root (server name) with "sessions" and "databases", one child per configured database, and
// with monitor_depth a chain "level1" > "level2" > ... of that many nodes.
void writeFixedTree(STRM_Stream* out, const ServerConfig& config) {
  STRM_PutInt32(out, 1);
  List top, sessions;
  top.add(VORN_AttrList_AddString(&top.p, 1, "crvtestsrv"));
  sessions.add(VORN_AttrList_AddInt(&sessions.p, 2, int32_t(config.maxConnections)));
  if (!top.ok || !sessions.ok) STRM_SetError(out, STRM_ERR_MEMORY);
  writeNode(out, "server", top.p, config.monitorDepth > 0 ? 3 : 2);
  writeNode(out, "sessions", sessions.p, 0);
  writeNode(out, "databases", nullptr, int32_t(config.databases.size()));
  for (const DatabaseEntry& d : config.databases) {
    List attrs;
    attrs.add(VORN_AttrList_AddBool(&attrs.p, 3, d.readOnly ? 1 : 0));
    if (!attrs.ok) STRM_SetError(out, STRM_ERR_MEMORY);
    writeNode(out, d.name.c_str(), attrs.p, 0);
  }
  for (uint32_t level = 1; level <= config.monitorDepth; ++level)
    writeNode(out, ("level" + std::to_string(level)).c_str(), nullptr, level < config.monitorDepth ? 1 : 0);
}

ReplyStatus monitor(VerbCall& call) {
  uint32_t count = 0;
  STRM_GetCompactUInt32(call.body, &count);
  if (STRM_GetError(call.body) != 0 || !plausibleCount(call.body, count, 2)) return malformed(call, "Monitor");
  STRM_PutCompactUInt32(call.reply, 0);
  STRM_PutCompactUInt32(call.reply, count);
  for (uint32_t i = 0; i < count; ++i) {
    int32_t id = 0;
    std::string text;
    STRM_GetCompactInt32(call.body, &id);
    if (!readString(call.body, text)) return malformed(call, "Monitor");
    STRM_PutCompactInt32(call.reply, 0);
    if (id == 102 || id == 103) {
      List attrs;
      attrs.add(VORN_AttrList_AddString(&attrs.p, 1, "crvtestsrv"));
      if (!attrs.ok) STRM_SetError(call.reply, STRM_ERR_MEMORY);
      VOADM_AttrList_WritePlain(call.reply, attrs.p);
    } else {
      writeFixedTree(call.reply, *call.session.config);
    }
  }
  return STRM_GetError(call.reply) == 0 ? ReplyStatus::Ok : call.fail("[HY001] out of memory", kDiagMalformed);
}

// ---- QueryEventLog ----

ReplyStatus queryEventLog(VerbCall& call) {
  uint8_t flag = 0;
  int32_t size = 1;
  if (STRM_PeekInt32(call.body) != 1) return malformed(call, "QueryEventLog");
  STRM_GetBytes(call.body, &flag, &size);
  std::string source;
  uint32_t count = 0;
  if (!readString(call.body, source)) return malformed(call, "QueryEventLog");
  STRM_GetCompactUInt32(call.body, &count);
  if (STRM_GetError(call.body) != 0 || !plausibleCount(call.body, count, 3)) return malformed(call, "QueryEventLog");
  STRM_PutCompactUInt32(call.reply, 0);
  STRM_PutBytes(call.reply, "crvtestsrv", 10);
  STRM_PutBytes(call.reply, "fixed test log", 14);
  STRM_PutCompactUInt32(call.reply, count);
  static const struct {
    int32_t id;
    const char* source;
    int32_t time;
  } kLog[kFixedLogEvents] = {{1, "listener", 1000}, {2, "session", 1001}, {3, "sqlite", 1002}};
  for (uint32_t i = 0; i < count; ++i) {
    int32_t id = 0;
    uint32_t value = 0;
    std::string text;
    STRM_GetCompactInt32(call.body, &id);
    STRM_GetCompactUInt32(call.body, &value);
    if (!readString(call.body, text)) return malformed(call, "QueryEventLog");
    STRM_PutCompactInt32(call.reply, 0);
    bool records = id >= 1 && id <= 4;
    STRM_PutCompactUInt32(call.reply, records ? kFixedLogEvents : 0);
    if (!records) continue;
    for (const auto& e : kLog) {
      List attrs;
      attrs.add(VORN_AttrList_AddString(&attrs.p, 1, source.empty() ? "all" : source.c_str()));
      if (!attrs.ok) STRM_SetError(call.reply, STRM_ERR_MEMORY);
      VOADM_Event event{e.id, const_cast<char*>(e.source), e.time, attrs.p};
      VOADM_Event_Write(call.reply, &event, 1);
    }
  }
  return STRM_GetError(call.reply) == 0 ? ReplyStatus::Ok : call.fail("[HY001] out of memory", kDiagMalformed);
}

}  // namespace

void registerAdminVerbs(VerbRegistry& registry) {
  registry.add(37, authenticate);
  registry.add(31, admin);
  registry.add(33, monitor);
  registry.add(36, queryEventLog);
}

}  // namespace crvtestsrv
