/*
** bench_support.h: what the benchmarks share.  Child processes started with posix_spawn and
** read line by line with a time-out; the plain TCP floor (an echo server in a process of its own:
** blocking send and recv, TCP_NODELAY, a thread per connection) that the session layer's figures
** and the driver's round trips are held against; medians.
**
** Every wait here is bounded: a child's line within its time-out, a child's end within a few
** seconds (then SIGTERM, then SIGKILL), every socket operation within its SO_RCVTIMEO/SNDTIMEO.
*/
#ifndef BENCH_BENCH_SUPPORT_H
#define BENCH_BENCH_SUPPORT_H

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace bench {

using Clock = std::chrono::steady_clock;

/* The program's name in its messages; each bench sets it first thing. */
inline const char*& programName() {
  static const char* name = "bench";
  return name;
}

[[noreturn]] inline void die(const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", programName(), what.c_str());
  std::exit(1);
}

inline double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

/* ---- child processes ---- */

struct Child {
  pid_t pid = -1;
  int in = -1;   /* the child's stdin (held open: crvtestsrv stops when it closes) */
  int out = -1;  /* the child's stdout */
};

inline Child spawnChild(const std::vector<std::string>& args) {
  int inPipe[2], outPipe[2];
  if (pipe2(inPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0) die("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  Child c;
  if (posix_spawnp(&c.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) die("cannot start " + args[0]);
  posix_spawn_file_actions_destroy(&actions);
  close(inPipe[0]);
  close(outPipe[1]);
  c.in = inPipe[1];
  c.out = outPipe[0];
  return c;
}

/* One line of the child's stdout within the time-out. */
inline std::string readLine(const Child& c, int timeoutMs) {
  std::string line;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Clock::now() < deadline) {
    pollfd p{c.out, POLLIN, 0};
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    if (poll(&p, 1, left < 0 ? 0 : left) <= 0) break;
    char ch = 0;
    if (read(c.out, &ch, 1) != 1) break;
    if (ch == '\n') return line;
    line.push_back(ch);
  }
  die("no line from a child within the time-out (got \"" + line + "\")");
}

/* Ends the child: its stdin closes, then SIGTERM after a while, SIGKILL as a last resort. */
inline void stopChild(Child& c) {
  if (c.pid <= 0) return;
  close(c.in);
  const int waits[] = {2000, 2000, 2000};
  const int signals[] = {SIGTERM, SIGKILL, 0};
  for (int i = 0; i < 3; ++i) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(waits[i]);
    while (Clock::now() < deadline) {
      if (waitpid(c.pid, nullptr, WNOHANG) == c.pid) {
        close(c.out);
        c.pid = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (signals[i] != 0) kill(c.pid, signals[i]);
  }
  close(c.out);
  c.pid = -1;
}

inline uint16_t portOf(const std::string& line) {
  if (line.rfind("PORT ", 0) != 0) die("unexpected line \"" + line + "\"");
  return static_cast<uint16_t>(std::atoi(line.c_str() + 5));
}

/* ---- the plain TCP floor ---- */

inline int tcpConnect(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) die("floor socket");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) die("floor connect");
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  return fd;
}

inline bool sendAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t k = send(fd, p, n, MSG_NOSIGNAL);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

inline bool recvAll(int fd, uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t k = recv(fd, p, n, 0);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

/* The floor's server: per connection a 4-byte message size, then messages of that size, each
** echoed once it is whole.  A thread per connection; the process ends when its stdin closes.
** A bench runs it as a child of its own program (its argument `--floor-server`). */
[[noreturn]] inline void floorServerMain() {
  signal(SIGPIPE, SIG_IGN);
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 128) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    _exit(1);
  std::printf("PORT %u\n", ntohs(a.sin_port));
  std::fflush(stdout);
  std::thread([] {
    char ch;
    while (read(0, &ch, 1) > 0) {
    }
    _exit(0);
  }).detach();
  for (;;) {
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::thread([fd] {
      int on = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      timeval tv{30, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
      uint32_t size = 0;
      if (recvAll(fd, reinterpret_cast<uint8_t*>(&size), sizeof size) && size <= (64u << 20)) {
        std::vector<uint8_t> m(size);
        while (recvAll(fd, m.data(), size) && sendAll(fd, m.data(), size)) {
        }
      }
      close(fd);
    }).detach();
  }
}

/* Starts the floor server from this program's own file; its port. */
inline Child startFloor(uint16_t* port) {
  char self[4096] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) die("own path");
  Child c = spawnChild({self, "--floor-server"});
  *port = portOf(readLine(c, 10000));
  return c;
}

/* A floor connection that echoes messages of `size` bytes. */
inline int floorSession(uint16_t port, uint32_t size) {
  int fd = tcpConnect(port);
  if (!sendAll(fd, reinterpret_cast<const uint8_t*>(&size), sizeof size)) die("floor size");
  return fd;
}

}  // namespace bench

#endif
