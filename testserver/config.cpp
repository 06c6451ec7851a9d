// Defaults, setters and cross-checks of the test server's configuration (see config.h).
#include "config.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <optional>

#include "text_values.h"

namespace crvtestsrv {
namespace {

// Applies settings one by one to a ServerConfig and finally checks that they fit together.
// setServerKey, setDatabaseKey and setUserKey check a value's form before storing it, and they
// report through the returned string, where empty means success. A database or user entry comes
// into being with its first accepted setting, so the keys of an entry may arrive in any order.
// finishConfig has to run after the last setting, because it makes the checks that need several
// values, such as a user's databases against those configured.
constexpr size_t kMaxNameLength = 64;
constexpr size_t kMaxPathLength = 4096;
constexpr size_t kMaxPasswordLength = 256;

std::string quoted(std::string_view text) {
  std::string out(1, '"');
  out += text;
  out += '"';
  return out;
}

std::string numberError(std::string_view key, uint32_t min, uint32_t max) {
  return std::string(key) + " must be a decimal number from " + std::to_string(min) + " to " +
         std::to_string(max);
}

// Reads a bounded number into a field of the configuration.
std::string setNumber(uint32_t& field, std::string_view key, std::string_view value, uint32_t min,
                      uint32_t max) {
  // The field is written only after the value has parsed within its bounds, so a refused setting
  // leaves the former number in place.
  std::optional<uint32_t> number = parseUnsigned(value, min, max);
  if (!number) return numberError(key, min, max);
  field = *number;
  return {};
}

std::string setFlag(bool& field, std::string_view key, std::string_view value) {
  std::optional<bool> flag = parseBool(value);
  if (!flag) return std::string(key) + " must be yes or no, not " + quoted(value);
  field = *flag;
  return {};
}

bool validListenAddress(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  std::string copy(text);
  unsigned char scratch[4];
  return ::inet_pton(AF_INET, copy.c_str(), scratch) == 1;
}

bool nameCharacter(char c, bool user) {
  // Comparing with ASCII ranges keeps the result independent of the locale and refuses the bytes
  // of UTF-8 letters.
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  if (c == '_' || c == '-' || c == '.') return true;
  return user && c == '@';
}

bool validName(std::string_view name, bool user) {
  if (name.empty() || name.size() > kMaxNameLength) return false;
  // Dots and hyphens are allowed inside a name but not in front: a.b passes and .b does not. The
  // empty name is refused above, before front() is used.
  if (name.front() == '-' || name.front() == '.') return false;
  return std::all_of(name.begin(), name.end(), [user](char c) { return nameCharacter(c, user); });
}

DatabaseEntry* findDatabaseEntry(ServerConfig& config, std::string_view name) {
  // The pointer returned leads into the vector, so it is valid only until an entry is added.
  for (DatabaseEntry& entry : config.databases) {
    if (equalsIgnoreAsciiCase(entry.name, name)) return &entry;
  }
  return nullptr;
}

UserEntry* findUserEntry(ServerConfig& config, std::string_view name) {
  for (UserEntry& entry : config.users) {
    // User names are compared exactly, unlike database names: Anna and anna are two users.
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

// "a, b, c" or "*".  An empty list is allowed: a user who may open no database.
std::string parseDatabaseList(std::string_view value, UserEntry& user) {
  value = trimBlanks(value);
  // The star stands for all databases only when it is the whole value. Inside a list, as in "a,
  // *", it fails the name check.
  if (value == "*") {
    user.allDatabases = true;
    user.databases.clear();
    return {};
  }
  // Names are gathered apart from the user and moved over at the end, so an error in the middle of
  // the list leaves the user's former rights as they were.
  std::vector<std::string> names;
  while (!value.empty()) {
    size_t comma = value.find(',');
    // Without a comma, find returns npos and substr takes the whole rest. For "a, b" the first
    // pass takes a, the second takes b and breaks.
    std::string_view item = trimBlanks(value.substr(0, comma));
    // This also catches an empty item: in "a,,b" the second pass gets an empty text, which is no
    // valid name.
    if (!validDatabaseName(item)) return "databases: " + quoted(item) + " is not a database name";
    for (const std::string& seen : names) {
      if (equalsIgnoreAsciiCase(seen, item)) return "databases: " + quoted(item) + " is listed twice";
    }
    names.emplace_back(item);
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
    // Needed because the loop ends on an empty rest, so "a," would otherwise be accepted as the
    // list a.
    if (trimBlanks(value).empty()) return "databases: the list ends with a comma";
  }
  // A list given after a star replaces it; with the flag left set, the names would have no effect
  // in userMayOpen.
  user.allDatabases = false;
  user.databases = std::move(names);
  return {};
}

}  // namespace

bool isServerKey(std::string_view key) {
  // These are the keys setServerKey handles, so a new setting has to be added in both places. The
  // comparison is exact, including case.
  static constexpr std::string_view kKeys[] = {
      "describe_parameters",  // parameters and prepare
      "listen", "port", "max_connections", "first_unit_timeout_ms", "first_unit_max_bytes",
      "unit_read_timeout_ms", "max_tdu", "verbose", "stop_on_stdin_close", "fault", "fault_at",
      "fault_reason", "slow_request_ms", "idle_close_ms", "ssl", "ssl_cert", "ssl_key", "ssl_client_ca", "logon_requires_authentication", "echo_requests",
      "security_mechanism", "server_version", "encryption", "negotiation_fault", "logon_deadline_ms",
      "monitor_depth", "catalog_functions", "dbms_logon_rule", "server_attribute", "type_table_nameless_rows",
      "query_timeout_supported", "describe_unknown_type"};
  for (std::string_view known : kKeys) {
    if (known == key) return true;
  }
  return false;
}

bool validDatabaseName(std::string_view name) { return validName(name, false); }
bool validUserName(std::string_view name) { return validName(name, true); }

const DatabaseEntry* ServerConfig::findDatabase(std::string_view clientName) const {
  for (const DatabaseEntry& entry : databases) {
    // The same rule as in findDatabaseEntry, so a client reaches the entry in whatever case it
    // writes the name. The pointer is valid as long as the vector is not changed.
    if (equalsIgnoreAsciiCase(entry.name, clientName)) return &entry;
  }
  return nullptr;
}

const UserEntry* ServerConfig::findUser(std::string_view name) const {
  for (const UserEntry& entry : users) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

bool ServerConfig::userMayOpen(const UserEntry& user, const DatabaseEntry& database) const {
  // The flag has to be asked first, since a user with all databases has an empty list. An empty
  // list without the flag opens none.
  if (user.allDatabases) return true;
  return std::any_of(user.databases.begin(), user.databases.end(),
                     [&](const std::string& name) { return equalsIgnoreAsciiCase(name, database.name); });
}

std::string setServerKey(ServerConfig& config, std::string_view key, std::string_view value) {
  if (key == "listen") {
    if (!validListenAddress(value)) return "listen must be a numeric IPv4 address, not " + quoted(value);
    config.listenAddress = std::string(value);
    return {};
  }
  if (key == "port") {
    // setNumber writes 32 bits, so the port goes through a local variable. The upper bound of
    // 65535 makes the narrowing cast lossless.
    uint32_t port = 0;
    std::string error = setNumber(port, key, value, 0, 65535);
    if (error.empty()) config.port = static_cast<uint16_t>(port);
    return error;
  }
  if (key == "max_connections") return setNumber(config.maxConnections, key, value, 1, 1024);
  if (key == "first_unit_timeout_ms") return setNumber(config.firstUnitTimeoutMs, key, value, 1, 600000);
  if (key == "first_unit_max_bytes") return setNumber(config.firstUnitMaxBytes, key, value, 64, 1048576);
  if (key == "unit_read_timeout_ms") return setNumber(config.unitReadTimeoutMs, key, value, 1, 600000);
  if (key == "max_tdu") return setNumber(config.maxTdu, key, value, 512, 16777216);
  if (key == "verbose") return setFlag(config.verbose, key, value);
  if (key == "stop_on_stdin_close") return setFlag(config.stopOnStdinClose, key, value);
  if (key == "echo_requests") return setFlag(config.echoRequests, key, value);
  if (key == "logon_requires_authentication") return setFlag(config.logonRequiresAuthentication, key, value);
  if (key == "security_mechanism") {
    if (value.empty() || value.size() > 31) return "security_mechanism must be 1 to 31 characters";
    config.securityMechanism = std::string(value);
    return {};
  }
  if (key == "fault") {
    std::optional<Fault> fault = faultFromName(value);
    if (!fault) return "unknown fault " + quoted(value) + "; known faults: " + faultNameList();
    config.fault.fault = *fault;
    return {};
  }
  if (key == "fault_at") {
    std::string error = setNumber(config.fault.at, key, value, 0, 1000000);
    // Records that a position was given at all, which finishConfig needs to tell an explicit value
    // from the default.
    if (error.empty()) config.fault.atGiven = true;
    return error;
  }
  if (key == "fault_reason") return setNumber(config.fault.reason, key, value, 1, 61);
  if (key == "slow_request_ms") return setNumber(config.fault.slowRequestMs, key, value, 0, 600000);
  if (key == "idle_close_ms") return setNumber(config.fault.idleCloseMs, key, value, 0, 600000);
  if (key == "ssl") {
    if (value == "off") config.ssl = SslMode::Off;
    else if (value == "anonymous") config.ssl = SslMode::Anonymous;
    else if (value == "certificate") config.ssl = SslMode::Certificate;
    else return "ssl must be off, anonymous or certificate, not " + quoted(value);
    return {};
  }
  if (key == "ssl_cert" || key == "ssl_key" || key == "ssl_client_ca") {
    // The empty test must stand before front(), which is undefined on an empty view. Only the form
    // of the path is checked here; the file itself is not opened.
    if (value.empty() || value.front() != '/' || value.size() > kMaxPathLength)
      return std::string(key) + " must be an absolute path, not " + quoted(value);
    // The three path settings share one check, and the key decides which field receives the value.
    std::string& target = key == "ssl_cert" ? config.sslCert : key == "ssl_key" ? config.sslKey : config.sslClientCa;
    target = std::string(value);
    return {};
  }
  if (key == "server_version") {
    std::optional<uint32_t> version = parseServerVersion(value);
    if (!version) return "server_version must be MAJOR.MINOR (1..255, 0..255), not " + quoted(value);
    config.negotiation.serverVersion = *version;
    return {};
  }
  if (key == "encryption") return setNumber(config.negotiation.encryptionMode, key, value, 0, 3);
  if (key == "negotiation_fault") {
    std::optional<NegotiationFault> fault = negotiationFaultFromName(value);
    if (!fault) return "unknown negotiation fault " + quoted(value) + "; known: " + negotiationFaultNameList();
    config.negotiation.fault = *fault;
    return {};
  }
  if (key == "logon_deadline_ms") return setNumber(config.logonDeadlineMs, key, value, 1, 3600000);
  if (key == "monitor_depth") return setNumber(config.monitorDepth, key, value, 0, 1000);
  if (key == "catalog_functions") return setNumber(config.catalogFunctions, key, value, 0, 1023);
  /* ---- parameters and prepare: describe item ---- */
  if (key == "describe_parameters") return setNumber(config.describeParameters, key, value, 0, 1);
  /* ---- end of parameters and prepare ---- */
  /* ---- server data-source attributes ---- */
  if (key == "dbms_logon_rule") {
    if (value.size() > kMaxServerAttributeText) return "dbms_logon_rule is too long";
    config.dbmsLogonRule = std::string(value);
    return {};
  }
  if (key == "server_attribute") return addServerAttributeOverride(config, value);
  /* ---- end of server data-source attributes ---- */
  if (key == "type_table_nameless_rows") return setNumber(config.typeTableNamelessRows, key, value, 0, 100000);
  /* ---- statement object: query timeout item ---- */
  if (key == "query_timeout_supported") return setFlag(config.queryTimeoutSupported, key, value);
  /* ---- end of statement object ---- */
  /* ---- describe faults ---- */
  if (key == "describe_unknown_type") {
    if (value.size() > 64) return "describe_unknown_type is too long";
    // Clearing first makes a repeated setting replace the earlier text, and an empty value leaves
    // the field empty. The text is stored in upper case, whatever case was given.
    config.describeUnknownType.clear();
    for (char c : value) config.describeUnknownType.push_back(char(std::toupper(static_cast<unsigned char>(c))));
    return {};
  }
  /* ---- end of describe faults ---- */
  return "unknown setting " + quoted(key);
}

std::string setDatabaseKey(ServerConfig& config, std::string_view name, std::string_view key,
                           std::string_view value) {
  if (!validDatabaseName(name)) return quoted(name) + " is not a database name (letters, digits, _ - ., at most 64)";
  DatabaseEntry* entry = findDatabaseEntry(config, name);
  DatabaseEntry scratch;
  // Settings go straight into an existing entry, or into scratch when the name is new. Because
  // scratch joins the list only after the value is accepted, a refused first setting leaves no
  // half-made entry behind.
  DatabaseEntry& target = entry != nullptr ? *entry : scratch;
  if (key == "path") {
    if (value.size() > kMaxPathLength) return "path is longer than " + std::to_string(kMaxPathLength) + " bytes";
    // ":memory:" is SQLite's name for a database held in memory, so it is exempt from the rule
    // that a path starts with a slash.
    if (value != ":memory:" && (value.empty() || value.front() != '/'))
      return "path must be absolute or \":memory:\", not " + quoted(value);
    target.path = std::string(value);
  } else if (key == "readonly") {
    std::string error = setFlag(target.readOnly, key, value);
    if (!error.empty()) return error;
  } else {
    return "unknown database setting " + quoted(key);
  }
  // A null entry means that target is scratch. The name keeps the spelling of the first setting,
  // and later ones find it in any case. An entry created by readonly alone has no path yet, which
  // finishConfig reports if none follows.
  if (entry == nullptr) {
    target.name = std::string(name);
    config.databases.push_back(std::move(target));
  }
  return {};
}

std::string setUserKey(ServerConfig& config, std::string_view name, std::string_view key,
                       std::string_view value) {
  if (!validUserName(name)) return quoted(name) + " is not a user name (letters, digits, _ - . @, at most 64)";
  UserEntry* entry = findUserEntry(config, name);
  UserEntry scratch;
  UserEntry& target = entry != nullptr ? *entry : scratch;
  if (key == "password") {
    if (value.size() > kMaxPasswordLength) return "password is longer than " + std::to_string(kMaxPasswordLength) + " bytes";
    target.password = std::string(value);
  } else if (key == "databases") {
    // Parsing works on a copy that already holds the user's password and name, so moving it back
    // changes the database rights and keeps the rest.
    UserEntry parsed = target;
    std::string error = parseDatabaseList(value, parsed);
    if (!error.empty()) return error;
    target = std::move(parsed);
  } else {
    return "unknown user setting " + quoted(key);
  }
  if (entry == nullptr) {
    // The name is set before the move, since target is scratch here and must not be used after its
    // contents have gone into the list.
    target.name = std::string(name);
    config.users.push_back(std::move(target));
  }
  return {};
}

// Returns the message of the first check that fails, or an empty string. The one thing it changes
// is the fault position.
std::string finishConfig(ServerConfig& config) {
  for (const DatabaseEntry& database : config.databases) {
    if (database.path.empty()) return "database " + quoted(database.name) + " has no path";
  }
  for (const UserEntry& user : config.users) {
    // Databases may be configured after the users that name them, so this check has to wait until
    // now. A user with all databases has an empty list and passes.
    for (const std::string& name : user.databases) {
      if (config.findDatabase(name) == nullptr)
        return "user " + quoted(user.name) + " names database " + quoted(name) + ", which is not configured";
    }
  }
  if (config.ssl == SslMode::Certificate && (config.sslCert.empty() || config.sslKey.empty()))
    return "ssl = certificate needs ssl_cert and ssl_key";
  // A client CA without certificate mode is refused instead of being ignored, so that nobody
  // believes client certificates are being checked.
  if (config.ssl != SslMode::Certificate && !config.sslClientCa.empty())
    return "ssl_client_ca needs ssl = certificate (a client certificate is checked only then)";
  FaultSelection& fault = config.fault;
  if (faultOnlyAtConnect(fault.fault)) {
    // For such a fault an explicit fault_at of 0 passes and 5 is refused. When none was given, the
    // position is set to 0 below, whatever the default was.
    if (fault.atGiven && fault.at != 0)
      return "fault " + std::string(faultName(fault.fault)) + " happens at the Connect only (fault_at 0)";
    fault.at = 0;
  }
  return {};
}

}  // namespace crvtestsrv
