/*
** fetch_bench: what fetching a result through the client core costs beside SQLite's own scan of
** the same query.  It fills a temporary SQLite database with rows of (INTEGER, VARCHAR(20),
** DOUBLE), starts crvtestsrv on a free loopback port over it, and for each row count given:
**   - fetches `SELECT a, b, c FROM t LIMIT n` through the client core (Logon, Open,
**     ExtendedDefine with one-row bound buffers, Associate, Exec, then Fetch kind 2 until no row
**     comes), in a child process of its own, so that its peak resident memory is the client's
**     alone;
**   - scans the same query in-process with SQLite alone (prepare, step, read the three columns);
** and prints both times, their ratio and the client's peak resident memory, and beside the
** wall-clock times the CPU seconds each side spent (the client process, the server process over
** the same fetch, SQLite's scan), which stay meaningful on a machine busy with other work: the
** core's fetch alternates between client and server, so every wait for a CPU shows in its
** wall-clock time.
**
** Every loop is bounded: by the row count asked for (plus one), and every wait for a child has a
** limit.  Row counts come from the arguments (default 100000 1000000, at most 5000000).
**
** and, through the same core, `SELECT 1` (KTExec deferred into the chain of the KTFetch behind it,
** then KTCloseCursor) beside a 16-byte TCP ping-pong, with the requests each costs.
**
**   fetch_bench [rows ...]
*/
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "VOCV/voattrl.h"
#include "bench_support.h"
#include "bench_table.h"
#include "tcp_segments.h"
#include "support/testserver_process.h"
#include "vobb/bufmgr.h"
#include "vonet/sesmgr.h"
#include "voccore/cccntxt.h"
#include "voccore/ccfetch.h"
#include "voccore/ccutil.h"
#include "voccore/ccvalue.h"
#include "voccore/ktapi.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr long kMaxRows = 5000000;
constexpr int kChildSeconds = 120;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

using bench::cpuSeconds;
using bench::processCpuSeconds;

std::string query(long rows) { return bench::tableQuery(rows); }

struct ClientResult {
  int ok = 0;
  long rows = 0;
  double seconds = 0;
  double cpu = 0;  // the client process's CPU seconds over the fetch
  double sum = 0;
  /* SELECT 1 through the core (rows 0): medians of its and the floor's rates, and requests each */
  double selectRate = 0, floorRate = 0, ratio = 0, requests = -1;
  char error[200] = {};
};

std::string firstDiagnostic(uint16_t handle, uint16_t type) {
  CCCNTXT_DiagRecord record{};
  if (KTGetDiagnostic(handle, type, 1, &record, nullptr) != 0) return {};
  return record.text;
}

/* The client core's fetch, in the calling (child) process. */
uint16_t g_floorPort = 0;

/* `SELECT 1` on the cursor: associated once, then KTExec (deferred into the Fetch's chain),
** KTFetch and KTCloseCursor a step, in turns with the 16-byte TCP ping-pong of the floor. */
void selectOneThroughCore(uint16_t cursor, uint16_t serverPort, ClientResult& out) {
  int32_t value = 0, length = 0, indicator = 0;
  CL_VarDef def{};
  def.callerNumber = 1;
  def.kind = 1;
  def.dataType = CL_WIRE_INT32;
  def.length = 4;
  def.data = &value;
  def.lengths = &length;
  def.indicators = &indicator;
  if (KTExtendedDefine(cursor, 1, &def) != 0 || KTAssociate(cursor, "SELECT 1") != 0) {
    std::snprintf(out.error, sizeof out.error, "SELECT 1: %s", firstDiagnostic(cursor, 3).c_str());
    return;
  }
  const int fd = bench::floorSession(g_floorPort, 16);
  uint8_t m[16] = {};
  long steps = 0;
  bool failed = false;
  auto step = [&] {
    ++steps;
    int32_t rowCount = 0, got = 0;
    int16_t s1 = 0, s2 = 0;
    value = 0;
    if (KTExec(cursor, nullptr, &rowCount, &s1, &s2, 1) != 0 || KTFetch(cursor, CL_FETCH_STEP, &got) != 0 || got != 1 ||
        value != 1 || KTCloseCursor(cursor) != 0) {
      if (!failed) std::snprintf(out.error, sizeof out.error, "SELECT 1: %s", firstDiagnostic(cursor, 3).c_str());
      failed = true;
    }
  };
  auto timed = [&](auto&& body) {
    const Clock::time_point start = Clock::now();
    long n = 0;
    while (n < 1000000 && !failed && secondsSince(start) < 0.4) {
      body();
      ++n;
    }
    return double(n) / secondsSince(start);
  };
  std::vector<double> rates, floors, ratios;
  const long before = bench::segmentsSentTo(serverPort);
  for (int turn = 0; turn < 5 && !failed; ++turn) {
    const double f = timed([&] {
      if (!bench::sendAll(fd, m, sizeof m) || !bench::recvAll(fd, m, sizeof m)) failed = true;
    });
    const double r = timed(step);
    floors.push_back(f);
    rates.push_back(r);
    ratios.push_back(f > 0 ? r / f : 0);
  }
  const long after = bench::segmentsSentTo(serverPort);
  ::close(fd);
  if (failed) return;
  out.selectRate = bench::median(rates);
  out.floorRate = bench::median(floors);
  out.ratio = bench::median(ratios);
  if (before >= 0 && after >= before && steps > 0) out.requests = double(after - before) / double(steps);
}

ClientResult fetchThroughCore(uint16_t port, const std::string& dir, long rows) {
  ClientResult out;
  auto fail = [&](const std::string& what) {
    std::snprintf(out.error, sizeof out.error, "%s", what.c_str());
    return out;
  };
  const std::string ini = dir + "/crvdrv22.ini";
  if (FILE* f = std::fopen(ini.c_str(), "w")) {
    std::fputs("[Logging]\nLogging=0\n[LDAP]\nSharedObject=libldap-2.5.so.0\n", f);
    std::fclose(f);
  }
  LAMBIC_InitBlock block{CRV_MESSAGE_LIBRARY, dir.c_str(), ini.c_str()};
  if (KTInit(&block) != 0) return fail("KTInit");
  uint16_t connection = 0;
  if (KTAllocConnect(&connection) != 0) return fail("KTAllocConnect");
  CCU_CoreLock_Enter();
  CTXT_Entry* entry = nullptr;
  CTXT_Handle_Find(connection, &entry);
  auto* c = entry != nullptr ? static_cast<CCCNTXT_Connection*>(entry->context) : nullptr;
  CCU_CoreLock_Leave();
  if (c == nullptr) return fail("connection context");
  /* The session is opened with the session manager, as the core's connect would. */
  const std::string url = "127.0.0.1:" + std::to_string(port);
  uint32_t interrupt = 1;
  SESMGR_Session_Attribute_Set(c->session, SESMGR_ATTR_SERVICE_ADDRESS, url.c_str(), url.size(), c->internalStack);
  SESMGR_Session_Attribute_Set(c->session, SESMGR_ATTR_INTERRUPT_MODE, &interrupt, sizeof interrupt,
                               c->internalStack);
  BUFMGR_Buf* accept = nullptr;
  if (SESMGR_Session_Connect(c->session, &accept, 10, c->internalStack, c->userStack) != 0)
    return fail("session connect");
  if (accept != nullptr) BUFMGR_Buf_Free(accept, nullptr);
  CCU_CoreLock_Enter();
  c->connected = 1;
  c->protocolLevel = 9;
  STR_Set(&c->clientCodePage, "UTF-8", nullptr);
  CCU_CoreLock_Leave();

  VORN_AttrList* list = nullptr;
  VORN_AttrList_Create(&list);
  VORN_AttrList_AddString(&list, 3000, "bench");
  VORN_AttrList_AddString(&list, 3001, "bench-pw");
  VORN_AttrList_AddString(&list, 36, "bench");
  uint16_t logon = 0;
  const int32_t logged = KTLogon(connection, list, &logon);
  VORN_AttrList_Destroy(list);
  if (logged != 0) return fail("logon: " + firstDiagnostic(connection, 1));
  uint16_t cursor = 0;
  if (KTOpen(logon, "BENCH", &cursor) != 0) return fail("open: " + firstDiagnostic(logon, 2));
  if (rows == 0) {
    selectOneThroughCore(cursor, port, out);
    KTClose(cursor);
    KTLogoff(logon);
    KTDisconnect(connection);
    KTExit();
    out.ok = out.error[0] == '\0';
    return out;
  }

  const Clock::time_point start = Clock::now();
  const double cpuStart = cpuSeconds();
  /* One row of bound buffers: kind 2 hands over one row a call. */
  int32_t a = 0;
  char b[21] = {};
  double cval = 0;
  int32_t lengths[3] = {}, indicators[3] = {};
  CL_VarDef defs[3] = {};
  const uint16_t types[3] = {CL_WIRE_INT32, CL_WIRE_TEXT, CL_WIRE_DOUBLE};
  const uint32_t sizes[3] = {4, 20, 8};
  void* buffers[3] = {&a, b, &cval};
  for (int i = 0; i < 3; ++i) {
    defs[i].callerNumber = uint16_t(i + 1);
    defs[i].kind = 1;
    defs[i].dataType = types[i];
    defs[i].length = sizes[i];
    defs[i].data = buffers[i];
    defs[i].lengths = &lengths[i];
    defs[i].indicators = &indicators[i];
  }
  if (KTExtendedDefine(cursor, 3, defs) != 0) return fail("define: " + firstDiagnostic(cursor, 3));
  const std::string sql = query(rows);
  if (KTAssociate(cursor, sql.c_str()) != 0) return fail("associate: " + firstDiagnostic(cursor, 3));
  int32_t rowCount = 0;
  int16_t s1 = 0, s2 = 0;
  if (KTExec(cursor, nullptr, &rowCount, &s1, &s2, 0) != 0) return fail("exec: " + firstDiagnostic(cursor, 3));
  for (long calls = 0; calls <= rows; ++calls) {
    int32_t got = 0;
    if (KTFetch(cursor, CL_FETCH_STEP, &got) != 0) return fail("fetch: " + firstDiagnostic(cursor, 3));
    if (got == 0) break;
    out.sum += bench::rowSum(a, b, lengths[1], cval);
    out.rows += got;
  }
  out.seconds = secondsSince(start);
  out.cpu = cpuSeconds() - cpuStart;
  KTClose(cursor);
  KTLogoff(logon);
  KTDisconnect(connection);
  KTExit();
  out.ok = 1;
  return out;
}

/* Runs the client's fetch in a child; its result and peak resident kilobytes. */
bool clientInChild(uint16_t port, const std::string& dir, long rows, ClientResult* result, long* peakKb) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    ::close(fds[0]);
    ClientResult r = fetchThroughCore(port, dir, rows);
    ssize_t written = ::write(fds[1], &r, sizeof r);
    _exit(written == ssize_t(sizeof r) ? 0 : 1);
  }
  ::close(fds[1]);
  ssize_t got = 0;
  const Clock::time_point start = Clock::now();
  /* The child writes once, at its end; a child that hangs is killed after the limit. */
  while (got < ssize_t(sizeof *result) && secondsSince(start) < kChildSeconds) {
    struct timeval wait {1, 0};
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fds[0], &set);
    if (select(fds[0] + 1, &set, nullptr, nullptr, &wait) <= 0) continue;
    const ssize_t n = ::read(fds[0], reinterpret_cast<char*>(result) + got, sizeof *result - size_t(got));
    if (n <= 0) break;
    got += n;
  }
  ::close(fds[0]);
  if (got != ssize_t(sizeof *result)) ::kill(pid, SIGKILL);
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid) return false;
  *peakKb = usage.ru_maxrss;
  return got == ssize_t(sizeof *result);
}

}  // namespace

int main(int argc, char** argv) {
  bench::programName() = "fetch_bench";
  if (argc == 2 && std::strcmp(argv[1], "--floor-server") == 0) bench::floorServerMain();
  std::vector<long> counts;
  for (int i = 1; i < argc; ++i) {
    char* end = nullptr;
    const long n = std::strtol(argv[i], &end, 10);
    if (end == argv[i] || *end != '\0' || n < 1 || n > kMaxRows) {
      std::fprintf(stderr, "usage: %s [rows ...]  (1 to %ld rows each)\n", argv[0], kMaxRows);
      return 2;
    }
    counts.push_back(n);
  }
  if (counts.empty()) counts = {100000, 1000000};
  const long most = *std::max_element(counts.begin(), counts.end());

  char pattern[] = "/tmp/fetch_bench.XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string dir = pattern;
  const std::string db = dir + "/bench.db";
  std::printf("filling %ld rows of (INTEGER, VARCHAR(20), DOUBLE) ...\n", most);
  std::fflush(stdout);
  if (!bench::fillTable(db, most)) {
    std::fprintf(stderr, "cannot fill %s\n", db.c_str());
    return 1;
  }
  int rc = 0;
  {
    crvtest::TestServerProcess server;
    if (!server.start({"--database", "bench=" + db, "--user", "bench=bench-pw", "--logon-requires-authentication",
                       "no"})) {
      std::fprintf(stderr, "crvtestsrv: %s\n", server.error().c_str());
      return 1;
    }
    std::printf("%9s %9s %9s %7s | %10s %10s %10s %7s | %9s\n", "rows", "core s", "sqlite s", "ratio",
                "client cpu", "server cpu", "sqlite cpu", "ratio", "peak KiB");
    for (long n : counts) {
      ClientResult client;
      long peak = 0;
      const double serverBefore = processCpuSeconds(server.pid());
      const bool fetched = clientInChild(server.port(), dir, n, &client, &peak) && client.ok;
      const double serverCpu = processCpuSeconds(server.pid()) - serverBefore;
      if (!fetched) {
        std::fprintf(stderr, "client fetch of %ld rows failed: %s\n%s\n", n, client.error,
                     server.stderrText().c_str());
        rc = 1;
        continue;
      }
      const bench::ScanResult scan = bench::scanTable(db, n);
      const double sqliteSeconds = scan.seconds, sqliteCpu = scan.cpu, sqliteSum = scan.sum;
      const long sqliteRows = scan.rows;
      if (!scan.ok) {
        std::fprintf(stderr, "sqlite scan of %ld rows failed\n", n);
        rc = 1;
        continue;
      }
      if (client.rows != sqliteRows || client.sum != sqliteSum)
        std::fprintf(stderr, "rows differ: core %ld (sum %.1f), sqlite %ld (sum %.1f)\n", client.rows, client.sum,
                     sqliteRows, sqliteSum);
      std::printf("%9ld %9.3f %9.3f %7.2f | %10.3f %10.3f %10.3f %7.2f | %9ld\n", n, client.seconds, sqliteSeconds,
                  sqliteSeconds > 0 ? client.seconds / sqliteSeconds : 0.0, client.cpu, serverCpu, sqliteCpu,
                  sqliteCpu > 0 ? (client.cpu + serverCpu) / sqliteCpu : 0.0, peak);
      std::fflush(stdout);
    }
    /* SELECT 1 through the core beside the 16-byte TCP ping-pong. */
    bench::Child floor = bench::startFloor(&g_floorPort);
    ClientResult one;
    long peak = 0;
    if (clientInChild(server.port(), dir, 0, &one, &peak) && one.ok) {
      std::printf("SELECT 1 through the core: %.1f /s, floor %.1f /s (16-byte TCP ping-pong), ratio %.2f", one.selectRate,
                  one.floorRate, one.ratio);
      if (one.requests >= 0) std::printf(", %.2f requests each", one.requests);
      std::printf("\n");
    } else {
      std::fprintf(stderr, "SELECT 1 through the core failed: %s\n", one.error);
      rc = 1;
    }
    bench::stopChild(floor);
    server.stop();
  }
  std::remove(db.c_str());
  std::remove((dir + "/crvdrv22.ini").c_str());
  ::rmdir(dir.c_str());
  return rc;
}
