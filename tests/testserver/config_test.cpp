// The test server's configuration: options over file over defaults, the strict value rules,
// the database and user entries, and the cross-checks.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "config.h"
#include "config_file.h"
#include "options.h"

namespace crvtestsrv {
namespace {

// Puts a program name in front, because the parser expects the arguments to start at argv[1]. The
// pointers refer to the strings in args, which outlive the call. Defaults, file, options and the
// cross-checks all run inside parseCommandLine, so a returned Run means a complete configuration.
CommandLine parse(const std::vector<std::string>& args, ServerConfig& config, std::string& error) {
  std::vector<const char*> argv{"crvtestsrv"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  return parseCommandLine(static_cast<int>(argv.size()), argv.data(), config, error);
}

TEST(TestServerConfig, DefaultsListenOnLoopbackOnAFreePort) {
  ServerConfig config;
  std::string error;
  ASSERT_EQ(parse({}, config, error), CommandLine::Run) << error;
  EXPECT_EQ(config.listenAddress, "127.0.0.1");
  // Port 0 asks the system for a free port when the socket is bound, so servers started side by
  // side do not compete for one number.
  EXPECT_EQ(config.port, 0);
  EXPECT_EQ(config.fault.fault, Fault::None);
}

TEST(TestServerConfig, OptionsSetEveryServerKeyInBothSpellings) {
  ServerConfig config;
  std::string error;
  // Mixes the two spellings, a value as the next argument and a value after an equals sign.
  // --verbose stands without a value right before --listen, which shows that it does not take the
  // following option for its value.
  ASSERT_EQ(parse({"--port", "4711", "--max-connections=3", "--first-unit-timeout-ms", "250", "--max-tdu", "1024",
                   "--fault", "slow-request", "--fault-at", "2", "--slow-request-ms", "1500", "--verbose",
                   "--listen", "127.0.0.2"},
                  config, error),
            CommandLine::Run)
      << error;
  EXPECT_EQ(config.port, 4711);
  EXPECT_EQ(config.maxConnections, 3u);
  EXPECT_EQ(config.firstUnitTimeoutMs, 250u);
  EXPECT_EQ(config.maxTdu, 1024u);
  EXPECT_EQ(config.fault.fault, Fault::SlowRequest);
  EXPECT_EQ(config.fault.at, 2u);
  EXPECT_EQ(config.fault.slowRequestMs, 1500u);
  EXPECT_TRUE(config.verbose);
  EXPECT_EQ(config.listenAddress, "127.0.0.2");
}

TEST(TestServerConfig, EveryFaultNameRoundTrips) {
  // The list is written out by hand, so a new Fault value has to be added here to be covered. The
  // question mark is ruled out first, as a value without a name of its own could not be turned
  // back. Names are matched by exact case, hence no result for Refuse.
  for (Fault fault : {Fault::None, Fault::Silent, Fault::WrongMagic, Fault::WrongKeyReply, Fault::WrongKeyFragment,
                      Fault::CloseMidMessage, Fault::ExceptionReport, Fault::ProviderAbort, Fault::SystemException,
                      Fault::MessageError, Fault::IdleCloseConnection, Fault::Refuse, Fault::Stall,
                      Fault::SlowRequest}) {
    std::string_view name = faultName(fault);
    ASSERT_NE(name, "?");
    EXPECT_EQ(faultFromName(name), fault) << name;
  }
  EXPECT_FALSE(faultFromName("Refuse").has_value());
}

TEST(TestServerConfig, ConnectOnlyFaultsFireAtTheConnect) {
  ServerConfig config;
  std::string error;
  // Without --fault-at, a fault of this kind ends up at position 0, the connect itself. Giving 0
  // explicitly is accepted and 1 is an error, so a fault that could not fire is refused at
  // startup.
  ASSERT_EQ(parse({"--fault", "refuse"}, config, error), CommandLine::Run) << error;
  EXPECT_EQ(config.fault.at, 0u);
  ServerConfig explicitZero;
  ASSERT_EQ(parse({"--fault", "silent", "--fault-at", "0"}, explicitZero, error), CommandLine::Run) << error;
  ServerConfig wrong;
  EXPECT_EQ(parse({"--fault", "silent", "--fault-at", "1"}, wrong, error), CommandLine::Error);
  EXPECT_NE(error.find("Connect only"), std::string::npos) << error;
}

// One command line that must be refused and a part of the message it must give. Matching a part
// leaves the rest of the wording free to change.
struct BadArgs {
  std::vector<std::string> args;
  const char* messagePart;
};

TEST(TestServerConfig, BadOptionsAreErrorsThatNameTheProblem) {
  // Numbers are tried just outside their range, such as 65536 for a port and 511 for max_tdu. An
  // unknown option is reported as unknown whether or not a value follows, not as lacking one. The
  // grant u=a,A counts as a repetition because database names ignore case. Several entries are
  // valid option by option and fail only in combination, such as ssl = certificate without its key
  // file.
  const BadArgs cases[] = {
      {{"--bogus", "1"}, "unknown option --bogus"},
      {{"--bogus"}, "unknown option --bogus"},
      {{"stray"}, "unexpected argument"},
      {{"--port"}, "needs a value"},
      {{"--port", "65536"}, "port must be a decimal number from 0 to 65535"},
      {{"--port", "-1"}, "port must be"},
      {{"--port", "12a"}, "port must be"},
      {{"--port", ""}, "port must be"},
      {{"--max-connections", "0"}, "max_connections"},
      {{"--max-tdu", "511"}, "max_tdu"},
      {{"--fault", "nope"}, "unknown fault \"nope\""},
      {{"--fault-reason", "62"}, "fault_reason"},
      {{"--fault-reason", "0"}, "fault_reason"},
      {{"--monitor-depth", "1001"}, "monitor_depth"},
      {{"--verbose=maybe"}, "yes or no"},
      {{"--listen", "localhost"}, "numeric"},
      {{"--listen", "127.0.0.1:80"}, "numeric"},
      {{"--listen", "::1"}, "numeric IPv4"},
      {{"--database", "noequals"}, "NAME=PATH"},
      {{"--database", "db=relative/path.db"}, "absolute"},
      {{"--database", "bad name=/x.db"}, "not a database name"},
      {{"--database", "../up=/x.db"}, "not a database name"},
      {{"--user", "=pw"}, "NAME=PASSWORD"},
      {{"--grant", "nobody=*"}, "not configured"},
      {{"--user", "u=p", "--grant", "u=a,"}, "ends with a comma"},
      {{"--user", "u=p", "--grant", "u=a,A"}, "listed twice"},
      {{"--user", "u=p", "--grant", "u=missing"}, "which is not configured"},
      {{"--config", "/nonexistent/crvtestsrv.conf"}, "cannot be read"},
      {{"--ssl", "tls"}, "ssl must be off, anonymous or certificate"},
      {{"--ssl", "certificate"}, "needs ssl_cert and ssl_key"},
      {{"--ssl", "certificate", "--ssl-cert", "/c.pem"}, "needs ssl_cert and ssl_key"},
      {{"--ssl-cert", "relative.pem"}, "absolute path"},
      {{"--ssl", "anonymous", "--ssl-client-ca", "/ca.pem"}, "needs ssl = certificate"},
  };
  for (const BadArgs& bad : cases) {
    // A new configuration for each case keeps a user or database entered by one command line from
    // changing the outcome of the next.
    ServerConfig config;
    std::string error;
    std::string shown;
    for (const std::string& arg : bad.args) shown += arg + " ";
    EXPECT_EQ(parse(bad.args, config, error), CommandLine::Error) << shown;
    EXPECT_NE(error.find(bad.messagePart), std::string::npos) << shown << "-> " << error;
  }
}

TEST(TestServerConfig, SslModesAndTheirFiles) {
  ServerConfig config;
  std::string error;
  // A client CA is accepted here because the mode is certificate; the same option with anonymous
  // is an error in the list above.
  ASSERT_EQ(parse({"--ssl", "certificate", "--ssl-cert", "/etc/crv/server.pem", "--ssl-key=/etc/crv/server.key",
                   "--ssl-client-ca", "/etc/crv/ca.pem"},
                  config, error),
            CommandLine::Run)
      << error;
  EXPECT_EQ(config.ssl, SslMode::Certificate);
  EXPECT_EQ(config.sslCert, "/etc/crv/server.pem");
  EXPECT_EQ(config.sslKey, "/etc/crv/server.key");
  EXPECT_EQ(config.sslClientCa, "/etc/crv/ca.pem");
  ServerConfig anonymous;
  ASSERT_EQ(parse({"--ssl", "anonymous"}, anonymous, error), CommandLine::Run) << error;
  EXPECT_EQ(anonymous.ssl, SslMode::Anonymous);
  ServerConfig plain;
  ASSERT_EQ(parse({}, plain, error), CommandLine::Run) << error;
  EXPECT_EQ(plain.ssl, SslMode::Off);
}

TEST(TestServerConfig, FileSectionsFillDatabasesAndUsers) {
  ServerConfig config;
  // The text carries several edge cases: a line ending in CR LF, whose CR must not become part of
  // the number, a password that itself contains an equals sign, an empty password, and :memory:
  // where a path is otherwise absolute.
  std::string error = loadConfigText(
      "# test server\n"
      "[server]\n"
      "port = 7000\r\n"
      "fault = exception-report\n"
      "fault_reason = 3\n"
      "\n"
      "[database Sales]\n"
      "path = /srv/sales.db\n"
      "readonly = yes\n"
      "[database scratch]\n"
      "path = :memory:\n"
      "[user alice]\n"
      "password = s3cret = really\n"
      "databases = sales\n"
      "[user bob]\n"
      "password =\n",
      "test.conf", config);
  ASSERT_EQ(error, "");
  ASSERT_EQ(finishConfig(config), "");
  EXPECT_EQ(config.port, 7000);
  EXPECT_EQ(config.fault.fault, Fault::ExceptionReport);
  // Database names are found in any case, so Sales, sales and SALES are the same entry, while user
  // names must match exactly. A path is not accepted in place of a name, so a client reaches a
  // database only by its configured name.
  const DatabaseEntry* sales = config.findDatabase("SALES");
  ASSERT_NE(sales, nullptr);
  EXPECT_EQ(sales->path, "/srv/sales.db");
  EXPECT_TRUE(sales->readOnly);
  const DatabaseEntry* scratch = config.findDatabase("scratch");
  ASSERT_NE(scratch, nullptr);
  EXPECT_EQ(config.findDatabase("/srv/sales.db"), nullptr);

  const UserEntry* alice = config.findUser("alice");
  ASSERT_NE(alice, nullptr);
  // The line is split at its first equals sign, so the second one stays in the value together with
  // the blanks around it.
  EXPECT_EQ(alice->password, "s3cret = really");
  EXPECT_TRUE(config.userMayOpen(*alice, *sales));
  EXPECT_FALSE(config.userMayOpen(*alice, *scratch));
  EXPECT_EQ(config.findUser("Alice"), nullptr);
  const UserEntry* bob = config.findUser("bob");
  ASSERT_NE(bob, nullptr);
  EXPECT_EQ(bob->password, "");
  // bob has no databases setting and may open scratch, while alice has a list and is held to it.
  // Leaving the setting out therefore widens access rather than denying it.
  EXPECT_TRUE(config.userMayOpen(*bob, *scratch));
}

struct BadFile {
  std::string text;
  const char* messagePart;
};

TEST(TestServerConfig, BadFilesNameTheLine) {
  const BadFile cases[] = {
      {"port = 1\n", "test.conf:1: setting outside a section"},
      {"[server]\nport = 1\nport = 2\n", "test.conf:3: \"port\" given twice"},
      {"[server]\n[server]\n", "test.conf:2: section [server] given twice"},
      {"[servers]\n", "test.conf:1: unknown section"},
      {"[server\n", "test.conf:1: a section header must end"},
      {"[server]\nport\n", "test.conf:2: expected \"key = value\""},
      {"[server]\n= 5\n", "test.conf:2: a setting needs a key"},
      {"[server]\nportt = 5\n", "test.conf:2: unknown setting \"portt\""},
      {"[database]\n", "test.conf:1: database section needs a name"},
      {"[database a b]\n", "test.conf:1: a b is not a valid database name"},
      {"[database a]\nfile = /x\n", "test.conf:2: unknown database setting"},
      {"[user u]\ndatabases = x y\n", "test.conf:2: databases: \"x y\" is not a database name"},
      {std::string("[server]\nport = 1\0\n", 19), "NUL byte"},
  };
  for (const BadFile& bad : cases) {
    ServerConfig config;
    std::string error = loadConfigText(bad.text, "test.conf", config);
    EXPECT_NE(error.find(bad.messagePart), std::string::npos) << bad.text << "-> " << error;
  }
}

TEST(TestServerConfig, CrossChecksRunAfterEverythingIsRead) {
  ServerConfig noPath;
  // Loading succeeds because the path could still come from an option or a later part of the
  // configuration. The gap is an error only once finishConfig looks at the whole, so that call
  // must come after the last source has been read.
  ASSERT_EQ(loadConfigText("[database a]\nreadonly = yes\n", "t", noPath), "");
  EXPECT_NE(finishConfig(noPath).find("has no path"), std::string::npos);

  // A user may name a database that a later section defines.
  ServerConfig forward;
  ASSERT_EQ(loadConfigText("[user u]\ndatabases = later\n[database later]\npath = /l.db\n", "t", forward), "");
  EXPECT_EQ(finishConfig(forward), "");
}

TEST(TestServerConfig, OptionsWinOverTheFile) {
  std::string path = ::testing::TempDir() + "crvtestsrv_options_win.conf";
  {
    // The inner block closes the file before the parser opens it, so the buffered text is on disk
    // by then.
    FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs("[server]\nport = 7000\nmax_connections = 5\n[database a]\npath = /file.db\n[user u]\npassword = f\n", file);
    std::fclose(file);
  }
  ServerConfig config;
  std::string error;
  // The file is read first wherever --config stands.
  ASSERT_EQ(parse({"--port", "0", "--config", path, "--database", "A=/option.db", "--user", "u=o"}, config, error),
            CommandLine::Run)
      << error;
  std::remove(path.c_str());
  EXPECT_EQ(config.port, 0);
  EXPECT_EQ(config.maxConnections, 5u);
  ASSERT_EQ(config.databases.size(), 1u);
  EXPECT_EQ(config.databases[0].path, "/option.db");
  ASSERT_NE(config.findUser("u"), nullptr);
  EXPECT_EQ(config.findUser("u")->password, "o");
}

}  // namespace
}  // namespace crvtestsrv
