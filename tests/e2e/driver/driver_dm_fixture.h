// The driver as an application meets it: loaded by the real unixODBC Driver Manager from a test
// installation, talking to a crvtestsrv process on loopback.
//
// The installation is one scratch directory per test process holding copies of crvdrv22.so and
// its message library crvdrv22m.so, a crvdrv22.ini that names the test security mechanism (the
// product ini with a [TGSS] entry for tests/vosec/testmech added), odbcinst.ini with the driver
// and odbc.ini with a data source.  The driver finds its ini and message library beside its own
// file, so the copy is a complete installation the build tree never has to be changed for.
// ODBCSYSINI and ODBCINI point at it before the first ODBC call of the process (unixODBC reads
// them on every look-up, and caches what it read), which is why it is made once and shared.
//
// The data source "crvtest" names the shared default server (started with the installation:
// database "sales", users alice/secret and bob/hunter2).  Tests that need a server of their own
// (another version, other options) connect with DRIVER= and the address in the connection
// string instead, so odbc.ini never changes while the process runs.
#ifndef TESTS_E2E_DRIVER_DRIVER_DM_FIXTURE_H
#define TESTS_E2E_DRIVER_DRIVER_DM_FIXTURE_H

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/scratch_dir.h"
#include "support/testserver_process.h"

namespace e2e {

static_assert(sizeof(SQLWCHAR) == 2, "unixODBC's SQLWCHAR is a UTF-16 unit");

// --- UTF-16 <-> UTF-8 for the tests' own texts (ASCII and BMP are all they use) --------------

inline std::u16string U16(const std::string& utf8) {
  std::u16string out;
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    char32_t cp = c;
    size_t n = 1;
    if (c >= 0xF0 && i + 3 < utf8.size()) {
      cp = ((c & 0x07u) << 18) | ((utf8[i + 1] & 0x3Fu) << 12) | ((utf8[i + 2] & 0x3Fu) << 6) | (utf8[i + 3] & 0x3Fu);
      n = 4;
    } else if (c >= 0xE0 && i + 2 < utf8.size()) {
      cp = ((c & 0x0Fu) << 12) | ((utf8[i + 1] & 0x3Fu) << 6) | (utf8[i + 2] & 0x3Fu);
      n = 3;
    } else if (c >= 0xC0 && i + 1 < utf8.size()) {
      cp = ((c & 0x1Fu) << 6) | (utf8[i + 1] & 0x3Fu);
      n = 2;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += n;
  }
  return out;
}

inline std::string U8(const SQLWCHAR* text, size_t units) {
  std::string out;
  for (size_t i = 0; i < units; ++i) {
    char32_t cp = text[i];
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < units && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

inline SQLWCHAR* W(std::u16string& text) { return reinterpret_cast<SQLWCHAR*>(text.data()); }

// --- Diagnostics -------------------------------------------------------------------------------

struct DiagRecord {
  std::string state;
  SQLINTEGER native = 0;
  std::string message;
};

// Every record of a handle through SQLGetDiagRecW (at most 50: a list that never ends is a fault
// of its own).
inline std::vector<DiagRecord> Diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
  std::vector<DiagRecord> records;
  for (SQLSMALLINT n = 1; n <= 50; ++n) {
    SQLWCHAR state[6] = {};
    SQLWCHAR message[2048] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    SQLRETURN rc = SQLGetDiagRecW(type, handle, n, state, &native, message, 2048, &length);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) break;
    size_t units = length < 0 ? 0 : std::min<size_t>(static_cast<size_t>(length), 2047);
    records.push_back({U8(state, 5), native, U8(message, units)});
  }
  return records;
}

inline std::string Describe(const std::vector<DiagRecord>& records) {
  std::string text;
  for (const DiagRecord& r : records) text += "[" + r.state + "] (" + std::to_string(r.native) + ") " + r.message + "\n";
  return text.empty() ? "(no diagnostics)" : text;
}

inline const DiagRecord* FindState(const std::vector<DiagRecord>& records, const std::string& state) {
  for (const DiagRecord& r : records) {
    if (r.state == state) return &r;
  }
  return nullptr;
}

inline bool Succeeded(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// --- The test installation --------------------------------------------------------------------

inline constexpr const char* kDriverName = "Corvantis crvdrv22 test";
inline constexpr const char* kDsn = "crvtest";

// The database and users every test server of these tests is started with.
inline std::vector<std::string> ServerArgs(const std::string& databasePath, std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"--database", "sales=" + databasePath, "--user", "alice=secret",
                                   "--user",     "bob=hunter2"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

class DriverInstall {
 public:
  // The installation of this process, made (and its default server started) on first use.
  static DriverInstall& get() {
    static DriverInstall install;  // gone at exit: the server stopped, the directory removed
    return install;
  }

  // False when the driver could not be installed; why() says what is missing.
  bool ready() const { return ready_; }
  const std::string& why() const { return why_; }

  const std::string& dir() const { return dir_.path(); }
  std::string driverPath() const { return dir_.file("crvdrv22.so"); }
  std::string odbcSysIni() const { return dir_.path(); }
  std::string odbcIni() const { return dir_.file("odbc.ini"); }
  uint16_t defaultPort() const { return server_.port(); }
  crvtest::TestServerProcess& defaultServer() { return server_; }
  std::string databasePath() const { return dir_.file("sales.db"); }

  // A connection string that reaches a server on `port` without a data source.
  static std::string DriverConnectString(uint16_t port, const std::string& user, const std::string& password) {
    return std::string("DRIVER={") + kDriverName + "};Host=127.0.0.1;Port=" + std::to_string(port) +
           ";ServerDataSource=sales;DatabaseName=sales;UID=" + user + ";PWD=" + password + ";";
  }

  // Copies the driver into a directory of its own without anything beside it (no ini file, no
  // message library): a library whose start-up fails.
  std::string bareDriverCopy() {
    std::string path = bare_.file("crvdrv22.so");
    std::error_code error;
    std::filesystem::copy_file(CRVDRV22_PATH, path, std::filesystem::copy_options::overwrite_existing, error);
    return error ? std::string() : path;
  }

 private:
  DriverInstall() {
    if (std::string(CRVDRV22_PATH).empty()) {
      why_ = "this tree builds no crvdrv22.so yet";
      return;
    }
    if (!std::filesystem::exists(CRVDRV22_PATH)) {
      why_ = std::string("the driver library is missing: ") + CRVDRV22_PATH;
      return;
    }
    if (dir_.path().empty() || bare_.path().empty()) {
      why_ = "no scratch directory";
      return;
    }
    std::error_code error;
    std::filesystem::copy_file(CRVDRV22_PATH, driverPath(), error);
    if (!error) std::filesystem::copy_file(CRV_MESSAGE_LIBRARY, dir_.file("crvdrv22m.so"), error);
    if (error) {
      why_ = "copying the driver: " + error.message();
      return;
    }
    dir_.write("crvdrv22.ini", DriverIni());
    dir_.write("odbcinst.ini", std::string("[") + kDriverName + "]\nDescription=crvdrv22 under test\nDriver=" +
                                   driverPath() + "\nThreading=0\n");
    if (!server_.start(ServerArgs(databasePath()))) {
      why_ = "the default crvtestsrv did not start: " + server_.error();
      return;
    }
    dir_.write("odbc.ini", std::string("[ODBC Data Sources]\n") + kDsn + "=" + kDriverName + "\n\n[" + kDsn +
                               "]\nDriver=" + kDriverName + "\nHost=127.0.0.1\nPort=" +
                               std::to_string(server_.port()) + "\nServerDataSource=sales\nDatabaseName=sales\n");
    // The driver reads data sources through libodbcinst, which it loads itself (libodbc carries
    // its own copy of the ini code) and unloads again at exit.  libodbcinst keeps a value cache
    // it never frees; unmapped at exit that cache would show as a leak of unixODBC's, with no
    // module left to name in a suppression.  Held here, it stays mapped, as in any application
    // that links libodbcinst (iusql does).
    ::dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
    // unixODBC takes the system files from ODBCSYSINI's directory and the user's from ODBCINI;
    // both point here so nothing outside the scratch directory is read.
    ::setenv("ODBCSYSINI", odbcSysIni().c_str(), 1);
    ::setenv("ODBCINI", odbcIni().c_str(), 1);
    ready_ = true;
  }

  // The ini shipped beside the built driver (or the source one), with the test mechanism added
  // to its [TGSS] section: the test server authenticates "UserPw" only.
  static std::string DriverIni() {
    std::string shipped = std::filesystem::path(CRVDRV22_PATH).parent_path() / "crvdrv22.ini";
    std::string text = crvtest::ScratchDir::read(std::filesystem::exists(shipped) ? shipped : CRV_DRIVER_INI_SOURCE);
    const std::string entry = "PwMech=1\n";
    const std::string section = "\n[PwMech]\nTGSSMechanismName=UserPw\nTGSSProvider=Test\n"
                                "providerMechanismName=userpw\nsharedObject=" CRVTEST_MECH_LIBRARY
                                "\nsharedObjectInitialization=TestMech_Init\n";
    size_t at = text.find("[TGSS]\n");
    if (at == std::string::npos) {
      text += "\n[TGSS]\n" + entry;
    } else {
      text.insert(at + 7, entry);
    }
    return text + section;
  }

  crvtest::ScratchDir dir_;
  crvtest::ScratchDir bare_;
  crvtest::TestServerProcess server_;
  bool ready_ = false;
  std::string why_;
};

// Skips the test when the installation cannot be made (no driver built on this branch yet).
#define CRV_REQUIRE_DRIVER()                                                             \
  do {                                                                                   \
    if (!::e2e::DriverInstall::get().ready()) {                                          \
      GTEST_SKIP() << "driver not installable: " << ::e2e::DriverInstall::get().why(); \
    }                                                                                    \
  } while (0)

// Whether the driver of this tree logs on to a server (its connect operations are more than the
// stand-ins that answer IM001).  Until they land, the tests that need a logon skip and say so.
inline constexpr bool kDriverLogsOn = true;

#define CRV_REQUIRE_LOGON()                                                                        \
  do {                                                                                             \
    CRV_REQUIRE_DRIVER();                                                                          \
    if (!::e2e::kDriverLogsOn) {                                                                   \
      GTEST_SKIP() << "the driver's server session and logon have not landed on this branch yet"; \
    }                                                                                              \
  } while (0)

// --- Handles through the Driver Manager ------------------------------------------------------

// An ODBC 3 environment and one connection handle, freed in order.
class DmConnection {
 public:
  DmConnection() {
    // The installation sets the Driver Manager's environment; that must precede its first call.
    DriverInstall::get();
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_))) return;
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_))) dbc_ = SQL_NULL_HDBC;
  }
  ~DmConnection() {
    if (connected_) SQLDisconnect(dbc_);
    if (dbc_ != SQL_NULL_HDBC) SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    if (env_ != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env_);
  }
  DmConnection(const DmConnection&) = delete;
  DmConnection& operator=(const DmConnection&) = delete;

  bool allocated() const { return dbc_ != SQL_NULL_HDBC; }
  SQLHENV env() const { return env_; }
  SQLHDBC dbc() const { return dbc_; }

  // SQLDriverConnectW; the output connection string is kept in out().
  SQLRETURN driverConnect(const std::string& text, SQLUSMALLINT completion = SQL_DRIVER_NOPROMPT,
                          SQLHWND window = nullptr) {
    std::u16string in = U16(text);
    SQLWCHAR out[1024] = {};
    SQLSMALLINT outLength = 0;
    SQLRETURN rc = SQLDriverConnectW(dbc_, window, W(in), static_cast<SQLSMALLINT>(in.size()), out, 1024,
                                     &outLength, completion);
    out_ = U8(out, outLength < 0 ? 0 : std::min<size_t>(static_cast<size_t>(outLength), 1023));
    if (Succeeded(rc)) connected_ = true;
    return rc;
  }
  SQLRETURN disconnect() {
    SQLRETURN rc = SQLDisconnect(dbc_);
    if (Succeeded(rc)) connected_ = false;
    return rc;
  }
  const std::string& out() const { return out_; }
  std::vector<DiagRecord> diagnostics() const { return Diagnostics(SQL_HANDLE_DBC, dbc_); }

 private:
  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  bool connected_ = false;
  std::string out_;
};

// Whether this crvtestsrv knows a command-line option (its --help lists every one).
inline bool ServerHasOption(const std::string& option) {
  crvtest::TestServerProcess probe;
  crvtest::TestServerProcess::Exit help = probe.runToExit({"--help"});
  return help.exited && probe.stdoutText().find(option + " ") != std::string::npos;
}

// A test server of its own for a test that needs other options than the default server's.
class OwnServer {
 public:
  bool start(std::vector<std::string> extra) {
    if (dir_.path().empty()) return false;
    started_ = server_.start(ServerArgs(dir_.file("sales.db"), std::move(extra)));
    return started_;
  }
  ~OwnServer() {
    if (started_) server_.stop();
  }
  uint16_t port() const { return server_.port(); }
  crvtest::TestServerProcess& process() { return server_; }

 private:
  crvtest::ScratchDir dir_;
  crvtest::TestServerProcess server_;
  bool started_ = false;
};

}  // namespace e2e

#endif
