// Runs crvtestsrv as a child process for tests: start it with options on a free loopback
// port, read its "PORT n" line with a time-out, stop it with SIGTERM and reap it.  Every wait
// has a limit; a server that does not stop in time is killed, so no test hangs on it.
//
// The server's stderr goes to a temporary file (read with stderrText()), never to the test's
// own stderr: a server left behind by a crashed test must not hold the test runner's pipes.
// Its stdin is a pipe this object holds, and the server is started with
// --stop-on-stdin-close, so it also stops when the test process goes away.
//
// The binary's path comes from the compile definition CRVTESTSRV_PATH.
#ifndef TESTS_SUPPORT_TESTSERVER_PROCESS_H
#define TESTS_SUPPORT_TESTSERVER_PROCESS_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace crvtest {

class TestServerProcess {
 public:
  using Ms = std::chrono::milliseconds;

  // How a finished server ended.
  struct Exit {
    bool exited = false;   // ended by exit() (else by a signal, or not reaped)
    int code = -1;         // exit code when exited
    int signal = 0;        // terminating signal otherwise
    bool killed = false;   // this object had to SIGKILL it
  };

  TestServerProcess() = default;
  ~TestServerProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      reap(Ms(5000));
    }
    closeFd(stdoutFd_);
    closeFd(stdinFd_);
    if (!stderrPath_.empty()) ::unlink(stderrPath_.c_str());
  }
  TestServerProcess(const TestServerProcess&) = delete;
  TestServerProcess& operator=(const TestServerProcess&) = delete;

  static std::string binary() { return CRVTESTSRV_PATH; }

  // Starts the server with `args` (plus --port 0 unless a port is given, and
  // --stop-on-stdin-close) and waits up to `wait` for its "PORT n" line.  False when the
  // process cannot start, ends first, or prints something else; error() says what happened.
  bool start(const std::vector<std::string>& args, Ms wait = Ms(10000)) {
    std::vector<std::string> all = args;
    bool hasPort = false;
    for (const std::string& arg : args) {
      if (arg == "--port" || arg.rfind("--port=", 0) == 0) hasPort = true;
    }
    if (!hasPort) {
      all.push_back("--port");
      all.push_back("0");
    }
    all.push_back("--stop-on-stdin-close");
    if (!spawn(all)) return false;
    std::optional<std::string> line = readLine(wait);
    if (!line) {
      error_ = "no PORT line within the time-out";
      if (!running()) error_ = "the server ended before it listened: " + stderrText();
      return false;
    }
    if (line->rfind("PORT ", 0) != 0) {
      error_ = "unexpected first line: " + *line;
      return false;
    }
    char* end = nullptr;
    unsigned long port = std::strtoul(line->c_str() + 5, &end, 10);
    if (end == line->c_str() + 5 || *end != '\0' || port == 0 || port > 65535) {
      error_ = "bad PORT line: " + *line;
      return false;
    }
    port_ = static_cast<uint16_t>(port);
    return true;
  }

  // Runs the server with `args` as given and waits up to `wait` for it to end on its own (for
  // configuration errors and --help); a server still running then is killed.
  Exit runToExit(const std::vector<std::string>& args, Ms wait = Ms(10000)) {
    if (!spawn(args)) return {};
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + wait;
    // Drain stdout while waiting, so a chatty server cannot block on a full pipe.
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
      if (std::optional<Exit> done = tryReap()) {
        // The child has gone, so its end of the pipe is closed: read up to end of file.
        auto drainUntil = std::chrono::steady_clock::now() + Ms(1000);
        while (drainStdout(out, Ms(100)) && std::chrono::steady_clock::now() < drainUntil) {
        }
        stdout_ = out;
        return *done;
      }
      drainStdout(out, Ms(10));
    }
    stdout_ = out;
    ::kill(pid_, SIGKILL);
    Exit killed = reap(Ms(5000));
    killed.killed = true;
    return killed;
  }

  // SIGTERM, then waits up to `wait` for the exit; a server still running is killed (and the
  // result says so).
  Exit stop(Ms wait = Ms(5000)) {
    if (pid_ <= 0) return {};
    ::kill(pid_, SIGTERM);
    Exit result = reap(wait);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      result = reap(Ms(5000));
      result.killed = true;
    }
    return result;
  }

  // Closes the server's standard input (the server then stops as on SIGTERM) and waits up to
  // `wait` for the exit.
  Exit closeStdinAndWait(Ms wait = Ms(5000)) {
    closeFd(stdinFd_);
    if (pid_ <= 0) return {};
    return reap(wait);
  }

  bool running() {
    if (pid_ <= 0) return false;
    return !tryReap().has_value();
  }

  uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }
  const std::string& error() const { return error_; }
  const std::string& stdoutText() const { return stdout_; }
  std::string stderrText() const {
    std::ifstream in(stderrPath_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  static void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

  bool spawn(const std::vector<std::string>& args) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/crvtestsrv-err-XXXXXX";
    int errFd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (errFd < 0) {
      error_ = std::string("mkostemp: ") + std::strerror(errno);
      return false;
    }
    stderrPath_ = pattern;
    int out[2];
    int in[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) {
      error_ = std::string("pipe2: ") + std::strerror(errno);
      ::close(errFd);
      return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errFd, STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::string path = binary();
    std::vector<char*> argv;
    argv.push_back(path.data());
    std::vector<std::string> copies = args;
    for (std::string& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(errFd);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) {
      ::close(in[1]);
      ::close(out[0]);
      error_ = std::string("posix_spawn: ") + std::strerror(rc);
      return false;
    }
    pid_ = pid;
    stdinFd_ = in[1];
    stdoutFd_ = out[0];
    return true;
  }

  // One line of stdout (without its '\n') within `wait`, or nothing.
  std::optional<std::string> readLine(Ms wait) {
    auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      size_t newline = pending_.find('\n');
      if (newline != std::string::npos) {
        std::string line = pending_.substr(0, newline);
        pending_.erase(0, newline + 1);
        return line;
      }
      if (pending_.size() > 4096) return std::nullopt;
      auto left = std::chrono::duration_cast<Ms>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return std::nullopt;
      pollfd entry{stdoutFd_, POLLIN, 0};
      int ready = ::poll(&entry, 1, static_cast<int>(left));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return std::nullopt;
      char chunk[512];
      ssize_t got = ::read(stdoutFd_, chunk, sizeof chunk);
      if (got <= 0) return std::nullopt;
      pending_.append(chunk, static_cast<size_t>(got));
    }
  }

  // Reads what stdout holds within `wait`; false at end of file, on an error or when nothing
  // came.
  bool drainStdout(std::string& out, Ms wait) {
    pollfd entry{stdoutFd_, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(wait.count())) <= 0) return false;
    char chunk[512];
    ssize_t got = ::read(stdoutFd_, chunk, sizeof chunk);
    if (got <= 0) return false;
    if (out.size() < (1u << 20)) out.append(chunk, static_cast<size_t>(got));
    return true;
  }

  std::optional<Exit> tryReap() {
    int status = 0;
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done != pid_) return std::nullopt;
    pid_ = -1;
    Exit result;
    if (WIFEXITED(status)) {
      result.exited = true;
      result.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      result.signal = WTERMSIG(status);
    }
    return result;
  }

  Exit reap(Ms wait) {
    auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      if (std::optional<Exit> done = tryReap()) return *done;
      if (std::chrono::steady_clock::now() >= deadline) return {};
      std::this_thread::sleep_for(Ms(5));
    }
  }

  pid_t pid_ = -1;
  int stdoutFd_ = -1;
  int stdinFd_ = -1;
  uint16_t port_ = 0;
  std::string pending_;
  std::string stdout_;
  std::string stderrPath_;
  std::string error_;
};

}  // namespace crvtest

#endif
