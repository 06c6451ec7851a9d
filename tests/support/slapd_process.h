// Runs Debian's OpenLDAP server (slapd) for a test: a temporary configuration and directory
// under a scratch folder, entries loaded with slapadd, the server started in the foreground on
// a free 127.0.0.1 port and waited for (bounded), stopped with SIGTERM and reaped (killed if it
// does not stop).  The schema file adds the attributes the connect look-up reads.
#ifndef TESTS_SUPPORT_SLAPD_PROCESS_H
#define TESTS_SUPPORT_SLAPD_PROCESS_H

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/scratch_dir.h"

// start() runs in a fixed order: it writes the files, lets slapadd fill the database while no
// server has it open, picks a port, then launches slapd and polls until a TCP connect succeeds.
// Both programs go through spawn(); run() waits for slapadd to end, while the server's process id
// stays in pid_ for stop(). A positive pid_ means a child that has not been reaped yet, and the
// destructor relies on this to clean up after success and failure alike.
extern char** environ;

namespace crvtest {

class SlapdProcess {
 public:
  static constexpr const char* kSlapd = "/usr/sbin/slapd";
  static constexpr const char* kSlapadd = "/usr/sbin/slapadd";
  static constexpr const char* kSuffix = "dc=example";

  // Both programs are needed, because start() runs slapadd before slapd.
  static bool Installed() { return ::access(kSlapd, X_OK) == 0 && ::access(kSlapadd, X_OK) == 0; }

  // The destructor body runs before the members are destroyed, so the server has ended by the time
  // dir_ goes.
  ~SlapdProcess() { stop(); }

  // Writes the configuration, loads `ldif` (entries below dc=example, which exists) and starts
  // the server; false with error() set when any step fails.
  bool start(const std::string& ldif) {
    // The db folder has to exist before slapadd runs, because the mdb backend does not create its
    // directory.
    const std::string dir = dir_.path();
    ::mkdir((dir + "/db").c_str(), 0700);
    dir_.write("corvantis.schema",
               "attributetype ( 1.3.6.1.4.1.55555.1.1 NAME 'CorvantisHost' EQUALITY caseIgnoreMatch "
               "SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 )\n"
               "attributetype ( 1.3.6.1.4.1.55555.1.2 NAME 'CorvantisPort' EQUALITY caseIgnoreMatch "
               "SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 )\n"
               "attributetype ( 1.3.6.1.4.1.55555.1.3 NAME 'ServerDataSource' EQUALITY caseIgnoreMatch "
               "SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 )\n"
               "attributetype ( 1.3.6.1.4.1.55555.1.4 NAME 'CorvantisEncrypted' EQUALITY caseIgnoreMatch "
               "SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 )\n"
               "objectclass ( 1.3.6.1.4.1.55555.2.1 NAME 'corvantisServer' SUP top STRUCTURAL MUST cn "
               "MAY ( CorvantisHost $ CorvantisPort $ ServerDataSource $ CorvantisEncrypted ) )\n");
    // core.schema supplies dcObject and organization, which the base entry uses. The maxsize of
    // 10485760 bytes caps the database at 10 MiB.
    const std::string conf = dir_.write(
        "slapd.conf", "include /etc/ldap/schema/core.schema\n"
                      "include " + dir + "/corvantis.schema\n"
                      "pidfile " + dir + "/slapd.pid\n"
                      "modulepath /usr/lib/ldap\n"
                      "moduleload back_mdb\n"
                      "database mdb\n"
                      "suffix \"dc=example\"\n"
                      "rootdn \"cn=admin,dc=example\"\n"
                      "directory " + dir + "/db\n"
                      "maxsize 10485760\n");
    // The blank line after the base entry ends that LDIF record, so the caller's text starts a new
    // one.
    const std::string data = dir_.write(
        "data.ldif", "dn: dc=example\nobjectClass: dcObject\nobjectClass: organization\no: example\ndc: example\n\n" + ldif);
    if (run({kSlapadd, "-q", "-f", conf, "-l", data}) != 0) {
      error_ = "slapadd failed";
      return false;
    }
    port_ = freePort();
    if (port_ == 0) {
      error_ = "no free port";
      return false;
    }
    const std::string url = "ldap://127.0.0.1:" + std::to_string(port_) + "/";
    // The -d option keeps slapd from detaching, even at level 0, so pid_ is the server itself and
    // can be signalled and waited for.
    if (!spawn({kSlapd, "-f", conf, "-h", url, "-d", "0"}, &pid_)) {
      error_ = "slapd did not start";
      return false;
    }
    // Listening within about five seconds, or given up.
    for (int i = 0; i < 250; ++i) {
      if (accepts()) return true;
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        // The child is already reaped here, so its id is cleared to keep stop() from signalling a
        // process that reuses it.
        pid_ = -1;
        error_ = "slapd ended before it listened";
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // pid_ stays set on this path, so stop() still ends the running server.
    error_ = "slapd does not listen";
    return false;
  }

  void stop() {
    // The guard also makes repeated calls harmless: kill() with -1 would signal every process the
    // user may signal, and with 0 the whole process group.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    // 250 polls 20 ms apart give the server about 5 s to shut down before SIGKILL.
    for (int i = 0; i < 250; ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  uint16_t port() const { return port_; }
  const std::string& error() const { return error_; }

 private:
  // Binding to port 0 makes the kernel choose a port, which getsockname() reads back; the socket
  // is closed so that slapd can bind it. 0 means failure.
  static uint16_t freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0)
      port = ntohs(a.sin_port);
    ::close(fd);
    return port;
  }
  bool accepts() const {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port_);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
  }
  static bool spawn(const std::vector<std::string>& args, pid_t* pid) {
    std::vector<char*> argv;
    // The pointers borrow from args, which must stay unchanged until posix_spawn() returns.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // posix_spawn() does not search PATH, so argv[0] must be a path to the program.
    const int rc = posix_spawn(pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0;
  }
  // Runs a program to its end (at most about ten seconds); its exit code, -1 otherwise.
  static int run(const std::vector<std::string>& args) {
    pid_t pid = -1;
    if (!spawn(args, &pid)) return -1;
    for (int i = 0; i < 500; ++i) {
      int status = 0;
      // An exit code of 1 comes back as 1, but death by a signal gives -1, so start() treats both
      // as failure.
      if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return -1;
  }

  ScratchDir dir_;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
  std::string error_;
};

}  // namespace crvtest

#endif
