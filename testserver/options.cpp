// Command-line parsing of crvtestsrv (see options.h).
#include "options.h"

#include <string_view>
#include <vector>

#include "config_file.h"

namespace crvtestsrv {
namespace {

// [server] keys that are switches: given without a value they mean "yes".
bool isSwitch(std::string_view key) {
  // Keys are compared in their underscore form, so the option name must have gone through toKey
  // first.
  return key == "verbose" || key == "stop_on_stdin_close" || key == "echo_requests";
}

struct Option {
  std::string key;  // with '_' for '-'
  std::string value;
  // Tells "--name=", an empty value given on purpose, from an option with no value at all.
  bool hasValue = false;
};

// "max-connections" becomes "max_connections", the spelling of the file's keys; a name typed with
// underscores passes unchanged.
std::string toKey(std::string_view option) {
  std::string key(option);
  for (char& c : key) {
    if (c == '-') c = '_';
  }
  return key;
}

// Splits "NAME=REST"; false when there is no '=' or no name.
bool splitNameValue(std::string_view text, std::string_view& name, std::string_view& value) {
  // Splits at the first '=', so the value may contain more of them: "a=b=c" gives "a" and "b=c",
  // and "a=" gives an empty value. Both results are views into text, which must outlive them.
  size_t equals = text.find('=');
  if (equals == std::string_view::npos || equals == 0) return false;
  name = text.substr(0, equals);
  value = text.substr(equals + 1);
  return true;
}

// Applies one collected option and returns an empty string on success, otherwise the message,
// which parseCommandLine prefixes with the option's name. --config does not get here, because the
// scan sets it aside.
std::string applyOption(const Option& option, ServerConfig& config) {
  std::string_view name;
  std::string_view value;
  if (option.key == "database") {
    if (!splitNameValue(option.value, name, value)) return "--database wants NAME=PATH";
    return setDatabaseKey(config, name, "path", value);
  }
  if (option.key == "user") {
    if (!splitNameValue(option.value, name, value)) return "--user wants NAME=PASSWORD";
    return setUserKey(config, name, "password", value);
  }
  if (option.key == "grant") {
    if (!splitNameValue(option.value, name, value)) return "--grant wants NAME=DB[,DB...] or NAME=*";
    // The user must already be known when the grant is applied, either from the configuration file
    // or from a --user earlier on the command line; a --grant placed before its --user is refused.
    if (config.findUser(name) == nullptr) return "--grant names user \"" + std::string(name) + "\", which is not configured";
    return setUserKey(config, name, "databases", value);
  }
  // The scan let through only the names handled above and those isServerKey accepts, so what
  // remains is a server key.
  return setServerKey(config, option.key, option.value);
}

}  // namespace

// The two fault lists come from the functions that know the names, so they follow a change there.
// The defaults and ranges are plain text and have to be edited by hand when the configuration
// changes.
std::string usageText() {
  return "usage: crvtestsrv [--config FILE] [options]\n"
         "  --listen ADDR              numeric address to listen on (default 127.0.0.1)\n"
         "  --port N                   port; 0 picks a free one (default 0); printed as \"PORT n\"\n"
         "  --max-connections N        connections served at once (default 32)\n"
         "  --first-unit-timeout-ms N  wait for a new connection's first bytes (default 10000)\n"
         "  --first-unit-max-bytes N   largest first unit accepted (default 4096)\n"
         "  --unit-read-timeout-ms N   time to read a unit once it began (default 30000)\n"
         "  --max-tdu N                largest unit sent or accepted in one piece (default 262144)\n"
         "  --fault NAME               fault to inject: " + faultNameList() + "\n"
         "  --fault-at N               0: at the Connect; n: at the n-th data request (default 1)\n"
         "  --fault-reason N           reason of an injected abort or exception report, 1..61 (default 3)\n"
         "  --slow-request-ms N        delay of the slow request (default 2000)\n"
         "  --idle-close-ms N          idle time before the unasked CloseConnection (default 100)\n"
         "  --ssl off|anonymous|certificate  SSL on every connection (default off)\n"
         "  --ssl-cert FILE            PEM certificate chain of ssl = certificate\n"
         "  --ssl-key FILE             PEM private key of ssl = certificate\n"
         "  --ssl-client-ca FILE       PEM CA a client certificate must be signed by (optional)\n"
         "  --logon-requires-authentication yes|no  refuse a Logon before Authenticate (default no)\n"
         "  --server-version M.N       server version the connect answer names (default 5.5)\n"
         "  --encryption 0..3         whole-message encryption: none, DES, triple DES, substitution (default 0)\n"
         "  --negotiation-fault NAME   a broken connect answer: " + negotiationFaultNameList() + "\n"
         "  --logon-deadline-ms N      close a session not logged on by then (default 30000)\n"
         "  --monitor-depth N          hang a chain N nodes deep under Monitor's tree, 0..1000 (default 0)\n"
         "  --catalog-functions MASK   catalog functions offered (server item 11025), 0..1023 (default 1023)\n"
         "  --query-timeout-supported yes|no  what server item 11026 answers (default no; never enforced)\n"
         "  --dbms-logon-rule TEXT     Admin 106's attribute 77 (default DBMSLogon(UID,PWD); empty: none)\n"
         "  --server-attribute ID:int:N|ID:text:S  answer this in Admin 106 (repeatable, at most 16)\n"
         "  --type-table-nameless-rows N  rows with a null type name after the type table, 0..100000 (default 0)\n"
         "  --describe-unknown-type NAME  describe columns declared NAME with SQL type 9999 (default: none)\n"
         "  --database NAME=PATH       offer a database under NAME\n"
         "  --user NAME=PASSWORD       let a user log on\n"
         "  --grant NAME=DB,DB|*       databases the user may open (default *)\n"
         "  --echo-requests            answer every request with its own user data (session-layer tests)\n"
         "  --verbose                  log every connection on stderr\n"
         "  --stop-on-stdin-close      stop, as on SIGTERM, when standard input closes\n"
         "  --help                     this text\n"
         "Exit status: 0 after a clean stop, 1 when the server cannot run, 2 for a usage or configuration error.\n";
}

// Works in two passes: the first only checks and collects the arguments, the second applies them
// after the configuration file is loaded. This is why --config may stand anywhere on the line, and
// why a malformed argument is reported before the file is opened or config is changed.
CommandLine parseCommandLine(int argc, const char* const* argv, ServerConfig& config, std::string& error) {
  std::vector<Option> options;
  std::string configPath;
  bool haveConfig = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // Ends the scan at once, so faulty arguments further on go unreported, while one before it has
    // already returned an error.
    if (arg == "--help" || arg == "-h") return CommandLine::Help;
    // The length test also refuses a bare "--", which has no name.
    if (arg.size() < 3 || arg.substr(0, 2) != "--") {
      error = "unexpected argument \"" + std::string(arg) + "\" (options start with --)";
      return CommandLine::Error;
    }
    arg.remove_prefix(2);
    Option option;
    size_t equals = arg.find('=');
    // Without an '=' the position is npos, and substr then takes the whole argument as the name.
    option.key = toKey(arg.substr(0, equals));
    // Checked before a value is taken, so the message names the mistyped option and not the
    // argument after it.
    bool known = isServerKey(option.key) || option.key == "config" || option.key == "database" ||
                 option.key == "user" || option.key == "grant";
    if (!known) {
      error = "unknown option --" + std::string(arg.substr(0, equals));
      return CommandLine::Error;
    }
    if (equals != std::string_view::npos) {
      option.value = std::string(arg.substr(equals + 1));
      option.hasValue = true;
    } else if (isSwitch(option.key)) {
      // A switch does not take the next argument: "--verbose=no" passes "no" on, but in "--verbose
      // no" the "no" is read as an argument of its own and refused as unexpected.
      option.value = "yes";
      option.hasValue = true;
    } else if (i + 1 < argc) {
      // The next argument is taken as it is, even if it starts with dashes, and the increment
      // keeps the loop from reading it again as an option.
      option.value = argv[++i];
      option.hasValue = true;
    }
    // Reached only when an option that is no switch comes last without an '=', so arg here is just
    // the name.
    if (!option.hasValue) {
      error = "option --" + std::string(arg) + " needs a value";
      return CommandLine::Error;
    }
    if (option.key == "config") {
      // A repeated --config replaces the earlier path; one file at most is loaded.
      configPath = option.value;
      haveConfig = true;
      continue;
    }
    options.push_back(std::move(option));
  }

  // Tests the flag, not the path, so "--config=" still goes to loadConfigFile with an empty path
  // instead of being ignored.
  if (haveConfig) {
    error = loadConfigFile(configPath, config);
    if (!error.empty()) return CommandLine::Error;
  }
  // Stops at the first option that fails, leaving config with the file's values and the options
  // before it already applied.
  for (const Option& option : options) {
    error = applyOption(option, config);
    if (!error.empty()) {
      // Turns the key back into the dashed spelling of the usage text, so "max_connections" is
      // reported as "--max-connections".
      std::string dashed = option.key;
      for (char& c : dashed) {
        if (c == '_') c = '-';
      }
      error = "--" + dashed + ": " + error;
      return CommandLine::Error;
    }
  }
  // Runs last, when file and options are both in place, so that it works on the final values; a
  // message from it makes the whole parse fail.
  error = finishConfig(config);
  return error.empty() ? CommandLine::Run : CommandLine::Error;
}

}  // namespace crvtestsrv
