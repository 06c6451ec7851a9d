/*
** session_bench: what a message costs through the session layer, beside what it costs over plain
** TCP on the same loopback.  It starts crvtestsrv (once at its default TDU, once at the largest)
** and a plain echo server of its own (a child process: blocking send and recv, TCP_NODELAY), and
** measures in one run:
**   - 16-byte round trips per second, one session, and four sessions on four threads;
**   - 1 MiB echo throughput at the server's default TDU and at the largest;
**   - connects per second (connect, Connect/Accept, Finish/Disconnect, close);
** each with the plain TCP figure of the same work (the floor) and its ratio to it, the two
** measured in alternating turns (see paired).  With strace
** on the path it also counts the system calls of a small round trip on each side: a client child
** and a server, each under `strace -f -c`, run a fixed number of round trips and then none, and
** the difference per round trip is printed.
**
** Every loop is bounded in count and in time: `--seconds S` (default 1) per figure, never more
** than a fixed number of iterations, and every wait for a child has a limit.
**
**   session_bench [--seconds S] [--tdu N] [--no-count]   (--tdu: the second TDU, default the largest)
*/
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
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "vobb/bufmgr.h"
#include "vobb/cntxtlib.h"
#include "vobb/errlib.h"
#include "vonet/sesmgr.h"

#include "bench_support.h"

namespace {

using bench::Child;
using bench::Clock;
using bench::die;
using bench::floorSession;
using bench::median;
using bench::readLine;
using bench::recvAll;
using bench::sendAll;
using bench::spawnChild;
using bench::stopChild;

double g_seconds = 1.0;
constexpr long kMaxIterations = 2000000;
constexpr size_t kSmall = 16;
constexpr size_t kLarge = size_t{1} << 20;
int g_bigTdu = 16777216; /* the largest the server takes, unless --tdu says otherwise */

Child startServer(const std::string& binary, int maxTdu, uint16_t* port, const std::string& straceOut = "") {
  std::vector<std::string> args;
  if (!straceOut.empty()) args = {"strace", "-f", "-c", "-o", straceOut};
  /* The session layer alone: the server answers every request with its own user data. */
  args.insert(args.end(),
              {binary, "--port", "0", "--stop-on-stdin-close", "--echo-requests", "--max-connections", "64"});
  if (maxTdu > 0) args.insert(args.end(), {"--max-tdu", std::to_string(maxTdu)});
  Child c = spawnChild(args);
  *port = bench::portOf(readLine(c, 20000));
  return c;
}

/* ---- the session layer ---- */

struct Env {
  ERRLIB_ErrorStack* stack = nullptr;
  CNTXT_Context* root = nullptr;
  BUFMGR_Manager* buffers = nullptr;
  SESMGR_Handle* manager = nullptr;
  Env() {
    ERRLIB_ErrorStack_Create(&stack);
    if (CNTXT_CreateRoot(&root, 1, stack) != 0 || BUFMGR_Create(root, &buffers, stack) != 0 ||
        BUFMGR_Start(buffers, stack) != 0 || SESMGR_Create(root, &manager, stack) != 0)
      die("session manager set-up");
  }
  ~Env() {
    SESMGR_Destroy(manager, stack);
    BUFMGR_Stop(buffers, stack);
    BUFMGR_Destroy(buffers, stack);
    CNTXT_Exit(root, 1, stack);
    ERRLIB_ErrorStack_Destroy(stack);
  }
};

/* One client session on its own thread's stacks. */
struct Client {
  Env& env;
  SESMGR_Session* session = nullptr;
  ERRLIB_ErrorStack* stack = nullptr;
  ERRLIB_ErrorStack* diagnostics = nullptr;
  std::vector<uint8_t> data;

  Client(Env& e, uint16_t port) : env(e) {
    ERRLIB_ErrorStack_Create(&stack);
    ERRLIB_ErrorStack_Create(&diagnostics);
    const std::string url = "127.0.0.1:" + std::to_string(port);
    uint32_t mode = 1;
    if (SESMGR_Session_Create(env.manager, &session, stack) != 0 ||
        SESMGR_Session_Attribute_Set(session, SESMGR_ATTR_SERVICE_ADDRESS, url.c_str(), url.size(), stack) != 0 ||
        SESMGR_Session_Attribute_Set(session, SESMGR_ATTR_INTERRUPT_MODE, &mode, sizeof mode, stack) != 0)
      die("session create");
  }
  ~Client() {
    SESMGR_Session_Destroy(session, stack);
    ERRLIB_ErrorStack_Destroy(stack);
    ERRLIB_ErrorStack_Destroy(diagnostics);
  }
  void connect() {
    BUFMGR_Buf* b = nullptr;
    if (SESMGR_Session_Connect(session, &b, 10, stack, diagnostics) != 0) die("session connect");
    if (b != nullptr) BUFMGR_Buf_Free(b, stack);
  }
  void disconnect() {
    if (SESMGR_Session_Disconnect(session, stack, diagnostics) != 0) die("session disconnect");
  }
  void roundTrip(size_t size) {
    const uint32_t room = env.manager->sessionDefaults.headerRoom;
    BUFMGR_Buf* b = nullptr;
    if (BUFMGR_Buf_Alloc(env.buffers, &b, room + static_cast<uint32_t>(size), stack) != 0) die("buffer");
    b->payloadOffset = room;
    b->payloadLength = static_cast<uint32_t>(size);
    std::memset(b->data + room, 0x5A, size);
    if (SESMGR_Session_Send(session, b, 1, stack, diagnostics) != 0) die("session send");
    BUFMGR_Buf* reply = nullptr;
    if (SESMGR_Session_Recv(session, &reply, stack, diagnostics) != 0) die("session recv");
    if (reply->payloadLength != size) die("short echo");
    BUFMGR_Buf_Free(reply, stack);
  }
};

/* Runs `step` until the time per figure is up (or the iteration cap); steps per second. */
double rate(const std::function<void()>& step) {
  for (int i = 0; i < 3; ++i) step(); /* warm */
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration<double>(g_seconds);
  long n = 0;
  while (n < kMaxIterations && Clock::now() < end) {
    step();
    ++n;
  }
  return static_cast<double>(n) / std::chrono::duration<double>(Clock::now() - start).count();
}

/* The same on `threads` threads at once, each with its own state made by `make`. */
template <class Make>
double parallelRate(int threads, Make make) {
  std::atomic<long> total{0};
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      auto step = make();
      for (int i = 0; i < 3; ++i) step();
      ready.fetch_add(1);
      while (!go.load()) std::this_thread::yield();
      const auto end = Clock::now() + std::chrono::duration<double>(g_seconds);
      long n = 0;
      while (n < kMaxIterations && Clock::now() < end) {
        step();
        ++n;
      }
      total.fetch_add(n);
    });
  }
  const auto giveUp = Clock::now() + std::chrono::seconds(30);
  while (ready.load() < threads && Clock::now() < giveUp) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto start = Clock::now();
  go.store(true);
  for (std::thread& t : pool) t.join();
  return static_cast<double>(total.load()) / std::chrono::duration<double>(Clock::now() - start).count();
}

/* The machine may be shared: the floor and the session layer are measured in turns, kRounds
** times each, every turn a slice of the figure's time, so that both see the same load.  Printed:
** the medians of both and the median of the turns' ratios (each turn's pair is one ratio). */
constexpr int kRounds = 5;


void paired(const char* what, double scale, const char* unit, const std::function<double()>& floorRate,
            const std::function<double()>& sessionRate) {
  const double whole = g_seconds;
  g_seconds = whole / kRounds;
  std::vector<double> floors, sessions, ratios;
  for (int r = 0; r < kRounds; ++r) {
    const double f = floorRate() * scale;
    const double s = sessionRate() * scale;
    floors.push_back(f);
    sessions.push_back(s);
    ratios.push_back(s / f);
  }
  g_seconds = whole;
  std::printf("%-34s %12.1f %-6s floor %12.1f   ratio %.2f (turns %.2f..%.2f)\n", what, median(sessions), unit,
              median(floors), median(ratios), *std::min_element(ratios.begin(), ratios.end()),
              *std::max_element(ratios.begin(), ratios.end()));
  std::fflush(stdout);
}

/* ---- system calls per round trip ---- */

/* The "total" calls of an strace -c summary. */
long straceTotal(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  long total = -1;
  while (std::getline(in, line)) {
    if (line.find(" total") == std::string::npos) continue;
    std::istringstream fields(line);
    std::vector<std::string> words;
    for (std::string w; fields >> w;) words.push_back(w);
    /* % time, seconds, usecs/call, calls, [errors], "total" */
    if (words.size() >= 5) total = std::atol(words[3].c_str());
  }
  return total;
}

/* The client child of the count: connects, runs `trips` round trips, disconnects. */
int countClientMain(uint16_t port, long trips) {
  Env env;
  Client c(env, port);
  c.connect();
  for (long i = 0; i < trips; ++i) c.roundTrip(kSmall);
  c.disconnect();
  return 0;
}

/* System calls of one whole client run (and of the server meanwhile) under strace. */
void countRun(const char* self, const std::string& server, long trips, long* client, long* serverCalls) {
  const std::string serverOut = "/tmp/session_bench_srv." + std::to_string(getpid()) + ".txt";
  const std::string clientOut = "/tmp/session_bench_cli." + std::to_string(getpid()) + ".txt";
  uint16_t port = 0;
  Child srv = startServer(server, 0, &port, serverOut);
  Child cli = spawnChild({"strace", "-f", "-c", "-o", clientOut, self, "--count-client", std::to_string(port),
                          std::to_string(trips)});
  int status = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (waitpid(cli.pid, &status, WNOHANG) != cli.pid) {
    if (Clock::now() > deadline) {
      kill(cli.pid, SIGKILL);
      waitpid(cli.pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  close(cli.in);
  close(cli.out);
  stopChild(srv);
  *client = straceTotal(clientOut);
  *serverCalls = straceTotal(serverOut);
  unlink(serverOut.c_str());
  unlink(clientOut.c_str());
}

void countSystemCalls(const char* self, const std::string& server) {
  if (system("strace -V >/dev/null 2>&1") != 0) {
    std::printf("system calls per round trip: strace not found, not counted\n");
    return;
  }
  constexpr long kTrips = 2000;
  long c0 = 0, s0 = 0, c1 = 0, s1 = 0;
  countRun(self, server, 0, &c0, &s0);
  countRun(self, server, kTrips, &c1, &s1);
  if (c0 < 0 || c1 < 0 || s0 < 0 || s1 < 0) {
    std::printf("system calls per round trip: strace gave no summary\n");
    return;
  }
  std::printf("%-34s client %.2f   server %.2f   (plain TCP: 2 and 2)\n", "system calls per 16-byte round trip",
              static_cast<double>(c1 - c0) / kTrips, static_cast<double>(s1 - s0) / kTrips);
}

}  // namespace

int main(int argc, char** argv) {
  bench::programName() = "session_bench";
  signal(SIGPIPE, SIG_IGN);
  bool count = true;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--floor-server") bench::floorServerMain();
    if (a == "--count-client" && i + 2 < argc) return countClientMain(static_cast<uint16_t>(std::atoi(argv[i + 1])),
                                                                      std::atol(argv[i + 2]));
    if (a == "--seconds" && i + 1 < argc) {
      g_seconds = std::atof(argv[++i]);
      if (g_seconds <= 0 || g_seconds > 60) die("--seconds takes 0..60");
    } else if (a == "--tdu" && i + 1 < argc) {
      g_bigTdu = std::atoi(argv[++i]);
    } else if (a == "--no-count") {
      count = false;
    } else {
      die("usage: session_bench [--seconds S] [--tdu N] [--no-count]");
    }
  }
  const std::string server = CRVTESTSRV_PATH;
  char self[4096] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) die("own path");

  uint16_t floorPort = 0;
  Child floor = bench::startFloor(&floorPort);
  uint16_t port = 0, bigPort = 0;
  Child srv = startServer(server, 0, &port);
  Child big = startServer(server, g_bigTdu, &bigPort);
  Env env;

  /* 16-byte round trips, one session. */
  {
    int fd = floorSession(floorPort, kSmall);
    uint8_t m[kSmall] = {};
    Client c(env, port);
    c.connect();
    paired("16-byte round trips, 1 session", 1, "/s",
           [&] {
             return rate([&] {
               if (!sendAll(fd, m, kSmall) || !recvAll(fd, m, kSmall)) die("floor echo");
             });
           },
           [&] { return rate([&] { c.roundTrip(kSmall); }); });
    c.disconnect();
    close(fd);
  }
  /* 16-byte round trips, four sessions on four threads. */
  {
    auto floorRate = [&] {
      std::vector<int> fds;
      std::mutex lock;
      const double r = parallelRate(4, [&] {
        int fd = floorSession(floorPort, kSmall);
        {
          std::lock_guard<std::mutex> hold(lock);
          fds.push_back(fd);
        }
        return [fd] {
          uint8_t m[kSmall] = {};
          if (!sendAll(fd, m, kSmall) || !recvAll(fd, m, kSmall)) die("floor echo");
        };
      });
      for (int fd : fds) close(fd);
      return r;
    };
    auto sessionRate = [&] {
      std::vector<std::shared_ptr<Client>> clients;
      std::mutex lock;
      const double r = parallelRate(4, [&] {
        auto c = std::make_shared<Client>(env, port);
        c->connect();
        {
          std::lock_guard<std::mutex> hold(lock);
          clients.push_back(c);
        }
        return [c] { c->roundTrip(kSmall); };
      });
      for (auto& c : clients) c->disconnect();
      return r;
    };
    paired("16-byte round trips, 4 sessions", 1, "/s", floorRate, sessionRate);
  }
  /* 1 MiB echo at the default TDU and at the largest. */
  {
    int fd = floorSession(floorPort, kLarge);
    std::vector<uint8_t> m(kLarge);
    for (int pass = 0; pass < 2; ++pass) {
      Client c(env, pass == 0 ? port : bigPort);
      c.connect();
      const std::string name = pass == 0 ? "1 MiB echo, default TDU" : "1 MiB echo, TDU " + std::to_string(g_bigTdu);
      paired(name.c_str(), 2, "MiB/s",
             [&] {
               return rate([&] {
                 if (!sendAll(fd, m.data(), kLarge) || !recvAll(fd, m.data(), kLarge)) die("floor echo");
               });
             },
             [&] { return rate([&] { c.roundTrip(kLarge); }); });
      c.disconnect();
    }
    close(fd);
  }
  /* Connects. */
  paired("connect and disconnect", 1, "/s",
         [&] {
           return rate([&] {
             int fd = floorSession(floorPort, kSmall);
             uint8_t m[kSmall] = {};
             if (!sendAll(fd, m, kSmall) || !recvAll(fd, m, kSmall)) die("floor echo");
             close(fd);
           });
         },
         [&] {
           return rate([&] {
             Client c(env, port);
             c.connect();
             c.disconnect();
           });
         });
  stopChild(big);
  stopChild(srv);
  stopChild(floor);
  if (count) countSystemCalls(self, server);
  return 0;
}
