// The test server's whole configuration: listener, limits, the fault to inject, and the
// databases and users it serves.  Defaults are set here, a configuration file overrides them
// (config_file.h), command-line options override both (options.h); every value goes through
// the setters below, so the file and the options accept exactly the same spellings and ranges.
// The session layer reads the result; nothing here changes once the server runs.
#ifndef TESTSERVER_CONFIG_H
#define TESTSERVER_CONFIG_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fault.h"
#include "negotiation.h"
#include "server_attrs.h"

namespace crvtestsrv {

// A database the server offers.  Clients name it; the server alone knows the path, and never
// opens a path a client sends.
struct DatabaseEntry {
  std::string name;      // the name clients use; matched without regard to ASCII case
  std::string path;      // absolute path of the database file, or ":memory:"
  bool readOnly = false;
};

// A user the server lets log on, and the databases that user may open.
struct UserEntry {
  std::string name;      // matched exactly
  std::string password;  // may be empty
  bool allDatabases = true;            // "*" or no list given
  std::vector<std::string> databases;  // configured database names when not all
};

// SSL of every connection: off (plain TCP only), anonymous (anonymous Diffie-Hellman suites,
// no certificate) or certificate (RSA suites with ssl_cert and ssl_key; with ssl_client_ca the
// client must show a certificate that CA signed).
enum class SslMode : uint8_t { Off, Anonymous, Certificate };

struct FaultSelection {
  Fault fault = Fault::None;
  // 0: the answer to the Connect; n >= 1: the answer to the session's n-th data request.
  uint32_t at = 1;
  bool atGiven = false;
  uint32_t reason = 3;            // abort or exception-report reason sent, 1..61
  uint32_t slowRequestMs = 2000;  // delay of the slow request
  uint32_t idleCloseMs = 100;     // idle time before the unasked CloseConnection
};

struct ServerConfig {
  std::string listenAddress = "127.0.0.1";  // numeric IPv4 address (the transport's endpoints are IPv4)
  uint16_t port = 0;                        // 0: the system picks a free port
  uint32_t maxConnections = 32;             // connections served at once
  uint32_t firstUnitTimeoutMs = 10000;      // wait for the first bytes of a new connection
  uint32_t firstUnitMaxBytes = 4096;        // largest first unit accepted (after the 12-byte front)
  uint32_t unitReadTimeoutMs = 30000;       // time to read the rest of a unit once it began
  // Largest unit the server sends or accepts in one piece.  Every piece costs each side a send or
  // a receive and a wake-up whatever its size, so small pieces make large units slow (at 8 KiB a
  // 1 MiB unit is 128 pieces each way); at 256 KiB that fixed cost is small beside moving the
  // bytes, while one piece still cannot take more than this (the whole unit has its own cap).
  uint32_t maxTdu = 262144;
  bool verbose = false;                     // one log line per connection on stderr
  bool stopOnStdinClose = false;            // end of standard input stops the server like SIGTERM
  // A Logon on a session that has not authenticated is refused; without it a Logon names its user
  // and password in its attribute list (3000, 3001).
  bool logonRequiresAuthentication = false;
  // The security mechanism the server offers (Admin sub-verb 106, attribute 76) and takes in
  // Authenticate; it checks the test mechanism's user/password token against `users`.  The
  // default is the name the tests' client configuration gives the test mechanism.
  std::string securityMechanism = "UserPw";
  // Every request's user data comes back as its reply, instead of going to the verbs: the
  // session layer's own tests use it to move payloads of any size and content.
  bool echoRequests = false;
  SslMode ssl = SslMode::Off;
  std::string sslCert;                      // PEM chain, the server's certificate first
  std::string sslKey;                       // PEM private key
  std::string sslClientCa;                  // PEM CA file; empty: no client certificate asked
  FaultSelection fault;
  // The connect negotiation's answer: server version, encryption mode, a broken answer.
  NegotiationSettings negotiation;
  // A session that has not logged on this long after its Connect is closed, so that clients
  // that never authenticate cannot hold the server's connections for its idle limit.
  uint32_t logonDeadlineMs = 30000;
  // Monitor's fixed tree gets a chain this many nodes deep under its top entry, so that a client's
  // depth limit can be tried over a real session (0: no chain).
  uint32_t monitorDepth = 0;
  // The catalog functions the server information offers (item 11025, one bit a function: 0x1
  // SQLColumnPrivileges ... 0x200 SQLTables); all ten by default, since a Driver Manager answers
  // a function the driver reports missing itself.
  uint32_t catalogFunctions = 0x3FF;
  /* ---- parameters and prepare: describe item ---- */
  // Server information item 11216: whether the server offers parameter descriptions (its
  // GetDescribe answers them either way), so that a client's SQLDescribeParam can be tried
  // against a server that describes parameters (0: it does not, as SQLite declares no types).
  uint32_t describeParameters = 0;
  /* ---- end of parameters and prepare ---- */
  // Rows with a null TYPE_NAME appended to the type table, as a broken server might send them,
  // so that a client's handling of such rows can be tried (0: the table as it is).
  uint32_t typeTableNamelessRows = 0;
  /* ---- statement object: query timeout item ---- */
  // What server item 11026 (query timeout supported) answers.  No by default: this server keeps
  // a cursor's timeout property (10001) but enforces none; yes lets a client's timeout path be
  // tried.
  bool queryTimeoutSupported = false;
  /* ---- end of statement object ---- */
  /* ---- describe faults ---- */
  // Columns whose declared type has this name (upper case, without arguments) are described with
  // SQL type 9999, which no client knows, so that a client's handling of it can be tried
  // (empty: every column as its type maps).
  std::string describeUnknownType;
  /* ---- end of describe faults ---- */
  std::vector<DatabaseEntry> databases;
  std::vector<UserEntry> users;
  /* ---- server data-source attributes (server_attrs.h) ---- */
  // Admin 106's attribute 77, the DBMS logon rule of every data source; empty: not answered.
  std::string dbmsLogonRule = "DBMSLogon(UID,PWD)";
  std::vector<ServerAttributeOverride> serverAttributes;
  /* ---- end of server data-source attributes ---- */

  // Lookups for the verb handlers of later issues.
  const DatabaseEntry* findDatabase(std::string_view clientName) const;
  const UserEntry* findUser(std::string_view name) const;
  bool userMayOpen(const UserEntry& user, const DatabaseEntry& database) const;
};

// Setters shared by the configuration file and the options.  Each returns an empty string on
// success or a message saying what is wrong with the value; the configuration is unchanged on
// failure.  Keys use underscores ("max_connections").
std::string setServerKey(ServerConfig& config, std::string_view key, std::string_view value);
// Creates the database or user entry of that name on first use.
std::string setDatabaseKey(ServerConfig& config, std::string_view name, std::string_view key,
                           std::string_view value);
std::string setUserKey(ServerConfig& config, std::string_view name, std::string_view key,
                       std::string_view value);

// Rules that involve more than one value, checked once everything is read: every database has
// a path, every user's databases exist, the fault point suits the fault (a fault that can only
// happen at the Connect gets point 0).  Empty string when the configuration is usable.
std::string finishConfig(ServerConfig& config);

// True for the keys setServerKey knows.
bool isServerKey(std::string_view key);

// Names the server accepts for databases and users.
bool validDatabaseName(std::string_view name);
bool validUserName(std::string_view name);

}  // namespace crvtestsrv

#endif
