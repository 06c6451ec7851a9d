/*
** odbc_bench: the driver as an application meets it, through the unixODBC Driver Manager, beside
** what the same work costs elsewhere on this machine, in one run:
**   - bulk fetch of `SELECT a, b, c FROM t LIMIT n` over a table of (INTEGER, VARCHAR(20),
**     DOUBLE): through crvdrv22 and crvtestsrv; through Debian's SQLite ODBC driver in process
**     (its default, and with StepAPI=1); and SQLite's own scan (sqlite3_step and
**     sqlite3_column_*) of the same file.  Both ODBC drivers fetch with SQLBindCol into
**     column-wise row arrays (`--array`, default 1000 rows) and SQLFetch until SQL_NO_DATA;
**   - the client's memory while fetching: peak resident memory and heap in use at the last fetch,
**     at the small and at the large row count (it must not grow with the row count);
**   - round trips per second of `SELECT 1` (prepared once; SQLExecute, SQLFetch, SQLFreeStmt
**     SQL_CLOSE in a loop) beside a plain TCP ping-pong of 16 bytes over loopback;
**   - connects per second (SQLDriverConnect and SQLDisconnect) beside a plain TCP connect with one
**     16-byte echo;
** and prints each figure, the targets and whether each is met.
**
** Set-up, all in a temporary directory removed at the end: the table is built once with SQLite
** directly; crvtestsrv is started on a free loopback port over it; a private unixODBC
** configuration (ODBCSYSINI and ODBCINI point there, nothing under /etc is read) registers a copy
** of crvdrv22.so with its message library and ini (the test security mechanism added to its
** [TGSS] section) and the SQLite ODBC driver, each with a data source.
**
** Every ODBC measurement runs in a child process of its own (fork before the process's first ODBC
** call), so that its peak resident memory is that client's alone and no driver's state carries
** from one figure to the next.  The machine may be busy: the fetch figures are the best of
** `--rounds` turns (default 3) taken in alternation, and beside the wall-clock times the CPU
** seconds of the client (and of the server for crvdrv22) are printed; the rate figures are
** medians of five alternating turns of the floor and the driver, as the session bench measures.
**
** Every loop is bounded: fetch loops by the row count (plus one call), rate loops by `--seconds`
** (default 2 per figure) and an iteration cap, every wait for a child by a time limit.
**
** Run (release tree; the bench is built with the tree, never by the tests):
**   build/release/bench/odbc_bench [--rows N] [--small N] [--array N] [--rounds R] [--seconds S]
** The exit status is 0 when every measurement ran (targets met or not), 1 when one failed.
*/
#include <malloc.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "bench_support.h"
#include "bench_table.h"
#include "tcp_segments.h"
#include "support/testserver_process.h"

namespace {

using bench::Clock;
using bench::die;
using bench::secondsSince;

constexpr long kMaxRows = 5000000;
constexpr long kMaxIterations = 2000000;
constexpr int kFetchChildSeconds = 600;
constexpr int kRateChildSeconds = 300;
constexpr int kTurns = 5;
constexpr const char* kSqliteOdbcLibrary = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";
constexpr const char* kCrvDriver = "crvdrv22 bench";
constexpr const char* kSqliteDriver = "SQLite3 bench";
constexpr const char* kCrvDsn = "crvbench";
/* The same driver kept loaded by the Driver Manager between connections (unixODBC unloads a
** driver when its last connection ends unless its odbcinst.ini entry says DontDLClose). */
constexpr const char* kCrvKeptDriver = "crvdrv22 bench kept loaded";
constexpr const char* kCrvKeptDsn = "crvbenchkept";
constexpr const char* kSqliteDsn = "sqlitebench";
constexpr const char* kUser = "bench";
constexpr const char* kPassword = "bench-pw";

long g_rows = 1000000;
long g_small = 100000;
long g_array = 1000;
int g_rounds = 3;
double g_seconds = 2.0;

/* ---- ODBC ---- */

bool ok(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

std::string diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
  std::string text;
  for (SQLSMALLINT n = 1; n <= 5; ++n) {
    SQLCHAR state[6] = {};
    SQLCHAR message[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (!ok(SQLGetDiagRec(type, handle, n, state, &native, message, sizeof message, &length))) break;
    text += std::string("[") + reinterpret_cast<char*>(state) + "] " + reinterpret_cast<char*>(message) + " ";
  }
  return text.empty() ? "(no diagnostics)" : text;
}

/* An ODBC 3 environment and one connection handle, freed in order. */
class Connection {
 public:
  Connection() {
    if (!ok(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_))) return;
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (!ok(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_))) dbc_ = SQL_NULL_HDBC;
  }
  ~Connection() {
    if (connected_) SQLDisconnect(dbc_);
    if (dbc_ != SQL_NULL_HDBC) SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    if (env_ != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool connect(const std::string& text, std::string* error) {
    if (dbc_ == SQL_NULL_HDBC) {
      *error = "no connection handle";
      return false;
    }
    SQLCHAR out[1024] = {};
    SQLSMALLINT outLength = 0;
    const SQLRETURN rc = SQLDriverConnect(dbc_, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())),
                                          SQL_NTS, out, sizeof out, &outLength, SQL_DRIVER_NOPROMPT);
    if (!ok(rc)) {
      *error = "connect: " + diagnostics(SQL_HANDLE_DBC, dbc_);
      return false;
    }
    connected_ = true;
    return true;
  }
  bool disconnect(std::string* error) {
    if (!ok(SQLDisconnect(dbc_))) {
      *error = "disconnect: " + diagnostics(SQL_HANDLE_DBC, dbc_);
      return false;
    }
    connected_ = false;
    return true;
  }
  SQLHDBC dbc() const { return dbc_; }

 private:
  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  bool connected_ = false;
};

class Statement {
 public:
  explicit Statement(SQLHDBC dbc) {
    if (!ok(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt_))) stmt_ = SQL_NULL_HSTMT;
  }
  ~Statement() {
    if (stmt_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  SQLHSTMT get() const { return stmt_; }
  std::string why(const char* step) const { return std::string(step) + ": " + diagnostics(SQL_HANDLE_STMT, stmt_); }

 private:
  SQLHSTMT stmt_ = SQL_NULL_HSTMT;
};

std::string crvConnectString(const char* dsn = kCrvDsn) {
  return std::string("DSN=") + dsn + ";UID=" + kUser + ";PWD=" + kPassword + ";";
}
std::string sqliteConnectString(bool stepApi) {
  return std::string("DSN=") + kSqliteDsn + (stepApi ? ";StepAPI=1;" : ";");
}

/* ---- what a child hands back ---- */

struct FetchResult {
  int ok = 0;
  long rows = 0;
  double sum = 0;
  double seconds = 0;
  double cpu = 0;     /* the client process's CPU seconds over the fetch */
  long heapKb = 0;    /* heap in use at the last fetch, the result still open */
  char error[400] = {};
};

struct RateResult {
  int ok = 0;
  double rate = 0;       /* the driver's median per second */
  double floor = 0;      /* the floor's median per second */
  double ratio = 0;      /* median of the turns' ratios */
  double lowest = 0, highest = 0;
  double messagesPerStep = -1;  /* data segments the client sent to the server per step, -1: not counted */
  char error[400] = {};
};

template <class R>
void setError(R* r, const std::string& what) {
  std::snprintf(r->error, sizeof r->error, "%s", what.c_str());
}

/* Runs `body` in a child process; its result, and the child's peak resident kilobytes. */
template <class R>
bool inChild(const std::function<R()>& body, int limitSeconds, R* result, long* peakKb) {
  static_assert(std::is_trivially_copyable_v<R>, "a child's result crosses a pipe as bytes");
  int fds[2];
  if (pipe(fds) != 0) return false;
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    ::close(fds[0]);
    const R r = body();
    const ssize_t written = ::write(fds[1], &r, sizeof r);
    _exit(written == ssize_t(sizeof r) ? 0 : 1);
  }
  ::close(fds[1]);
  ssize_t got = 0;
  const Clock::time_point start = Clock::now();
  /* The child writes once, at its end; a child that hangs is killed after the limit. */
  while (got < ssize_t(sizeof *result) && secondsSince(start) < limitSeconds) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) continue;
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

/* ---- the measurements, each in a child ---- */

FetchResult bulkFetch(const std::string& connectString, long rows) {
  FetchResult out;
  Connection c;
  std::string error;
  if (!c.connect(connectString, &error)) {
    setError(&out, error);
    return out;
  }
  Statement s(c.dbc());
  const size_t n = size_t(g_array);
  constexpr size_t kText = 21;
  std::vector<SQLINTEGER> a(n);
  std::vector<SQLCHAR> b(n * kText);
  std::vector<SQLDOUBLE> cv(n);
  std::vector<SQLLEN> ia(n), ib(n), ic(n);
  SQLULEN fetched = 0;
  SQLHSTMT h = s.get();
  if (!ok(SQLSetStmtAttr(h, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_BIND_BY_COLUMN), 0)) ||
      !ok(SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(n), 0)) ||
      !ok(SQLSetStmtAttr(h, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0))) {
    setError(&out, s.why("row array attributes"));
    return out;
  }
  if (!ok(SQLBindCol(h, 1, SQL_C_SLONG, a.data(), sizeof(SQLINTEGER), ia.data())) ||
      !ok(SQLBindCol(h, 2, SQL_C_CHAR, b.data(), kText, ib.data())) ||
      !ok(SQLBindCol(h, 3, SQL_C_DOUBLE, cv.data(), sizeof(SQLDOUBLE), ic.data()))) {
    setError(&out, s.why("SQLBindCol"));
    return out;
  }
  const std::string sql = bench::tableQuery(rows);
  const Clock::time_point start = Clock::now();
  const double cpuStart = bench::cpuSeconds();
  if (!ok(SQLExecDirect(h, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS))) {
    setError(&out, s.why("SQLExecDirect"));
    return out;
  }
  const long calls = rows / g_array + 2;
  bool done = false;
  for (long call = 0; call < calls; ++call) {
    const SQLRETURN rc = SQLFetch(h);
    if (rc == SQL_NO_DATA) {
      done = true;
      break;
    }
    if (!ok(rc)) {
      setError(&out, s.why("SQLFetch"));
      return out;
    }
    if (fetched > n) {
      setError(&out, "SQLFetch reported more rows than the array holds");
      return out;
    }
    for (size_t i = 0; i < fetched; ++i) {
      const long textLength = ib[i] == SQL_NULL_DATA ? 0 : long(std::min<SQLLEN>(ib[i], kText - 1));
      out.sum += bench::rowSum(a[i], reinterpret_cast<const char*>(&b[i * kText]), textLength, cv[i]);
    }
    out.rows += long(fetched);
    out.heapKb = long(mallinfo2().uordblks / 1024);
  }
  out.seconds = secondsSince(start);
  out.cpu = bench::cpuSeconds() - cpuStart;
  if (!done) {
    setError(&out, "the fetch did not end after " + std::to_string(out.rows) + " rows");
    return out;
  }
  if (!ok(SQLFreeStmt(h, SQL_CLOSE))) {
    setError(&out, s.why("SQLFreeStmt(SQL_CLOSE)"));
    return out;
  }
  out.ok = 1;
  return out;
}

/* Alternates the floor and the driver kTurns times, each a slice of the figure's time. */
template <class FloorStep, class DriverStep>
bool pairedRate(FloorStep floorStep, DriverStep driverStep, RateResult* out) {
  std::vector<double> floors, rates, ratios;
  const double slice = g_seconds / kTurns;
  auto run = [&](auto& step, double* perSecond) {
    for (int i = 0; i < 3; ++i) {
      if (!step()) return false; /* warm */
    }
    const Clock::time_point start = Clock::now();
    long n = 0;
    while (n < kMaxIterations && secondsSince(start) < slice) {
      if (!step()) return false;
      ++n;
    }
    *perSecond = double(n) / secondsSince(start);
    return true;
  };
  for (int t = 0; t < kTurns; ++t) {
    double f = 0, r = 0;
    if (!run(floorStep, &f) || !run(driverStep, &r)) return false;
    floors.push_back(f);
    rates.push_back(r);
    ratios.push_back(f > 0 ? r / f : 0);
  }
  out->floor = bench::median(floors);
  out->rate = bench::median(rates);
  out->ratio = bench::median(ratios);
  out->lowest = *std::min_element(ratios.begin(), ratios.end());
  out->highest = *std::max_element(ratios.begin(), ratios.end());
  out->ok = 1;
  return true;
}

RateResult selectOneRate(uint16_t floorPort, uint16_t serverPort) {
  RateResult out;
  Connection c;
  std::string error;
  if (!c.connect(crvConnectString(), &error)) {
    setError(&out, error);
    return out;
  }
  Statement s(c.dbc());
  SQLHSTMT h = s.get();
  SQLINTEGER value = 0;
  SQLLEN indicator = 0;
  if (!ok(SQLPrepare(h, reinterpret_cast<SQLCHAR*>(const_cast<char*>("SELECT 1")), SQL_NTS)) ||
      !ok(SQLBindCol(h, 1, SQL_C_SLONG, &value, sizeof value, &indicator))) {
    setError(&out, s.why("SQLPrepare/SQLBindCol"));
    return out;
  }
  const int fd = bench::floorSession(floorPort, 16);
  uint8_t m[16] = {};
  auto floorStep = [&] { return bench::sendAll(fd, m, sizeof m) && bench::recvAll(fd, m, sizeof m); };
  std::string why;
  long steps = 0;
  auto driverStep = [&] {
    ++steps;
    value = 0;
    if (!ok(SQLExecute(h))) {
      why = s.why("SQLExecute");
      return false;
    }
    if (!ok(SQLFetch(h)) || value != 1) {
      why = s.why("SQLFetch");
      return false;
    }
    if (!ok(SQLFreeStmt(h, SQL_CLOSE))) {
      why = s.why("SQLFreeStmt(SQL_CLOSE)");
      return false;
    }
    return true;
  };
  const long segmentsBefore = bench::segmentsSentTo(serverPort);
  if (!pairedRate(floorStep, driverStep, &out)) setError(&out, why.empty() ? "floor echo" : why);
  const long segmentsAfter = bench::segmentsSentTo(serverPort);
  if (segmentsBefore >= 0 && segmentsAfter >= segmentsBefore && steps > 0)
    out.messagesPerStep = double(segmentsAfter - segmentsBefore) / double(steps);
  ::close(fd);
  return out;
}

RateResult connectRate(uint16_t floorPort, const char* dsn) {
  RateResult out;
  Connection c;
  const std::string text = crvConnectString(dsn);
  std::string why;
  auto floorStep = [&] {
    const int fd = bench::floorSession(floorPort, 16);
    uint8_t m[16] = {};
    const bool echoed = bench::sendAll(fd, m, sizeof m) && bench::recvAll(fd, m, sizeof m);
    ::close(fd);
    return echoed;
  };
  auto driverStep = [&] { return c.connect(text, &why) && c.disconnect(&why); };
  if (!pairedRate(floorStep, driverStep, &out)) setError(&out, why.empty() ? "floor echo" : why);
  return out;
}

/* ---- the private installation ---- */

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
  if (!out) die("cannot write " + path);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

/* The driver's ini as shipped beside the built driver (or the source one), with logging off and
** the test mechanism added: the test server authenticates "UserPw" only. */
std::string driverIni() {
  const std::filesystem::path shipped = std::filesystem::path(CRVDRV22_PATH).parent_path() / "crvdrv22.ini";
  std::string text = readFile(std::filesystem::exists(shipped) ? shipped.string() : CRV_DRIVER_INI_SOURCE);
  const std::string entry = "PwMech=1\n";
  const size_t at = text.find("[TGSS]\n");
  if (at == std::string::npos) {
    text += "\n[TGSS]\n" + entry;
  } else {
    text.insert(at + 7, entry);
  }
  return text + "\n[PwMech]\nTGSSMechanismName=UserPw\nTGSSProvider=Test\nproviderMechanismName=userpw\n"
                "sharedObject=" CRVTEST_MECH_LIBRARY "\nsharedObjectInitialization=TestMech_Init\n";
}

void install(const std::string& dir, const std::string& db, uint16_t port) {
  std::error_code error;
  std::filesystem::copy_file(CRVDRV22_PATH, dir + "/crvdrv22.so", error);
  if (!error) std::filesystem::copy_file(CRV_MESSAGE_LIBRARY, dir + "/crvdrv22m.so", error);
  if (error) die("copying the driver: " + error.message());
  writeFile(dir + "/crvdrv22.ini", driverIni());
  const std::string driver = dir + "/crvdrv22.so";
  writeFile(dir + "/odbcinst.ini", std::string("[") + kCrvDriver + "]\nDriver=" + driver + "\nThreading=0\n\n[" +
                                       kCrvKeptDriver + "]\nDriver=" + driver + "\nThreading=0\nDontDLClose=1\n\n[" +
                                       kSqliteDriver + "]\nDriver=" + kSqliteOdbcLibrary + "\n");
  auto crvSource = [&](const char* dsn, const char* name) {
    return std::string("[") + dsn + "]\nDriver=" + name + "\nHost=127.0.0.1\nPort=" + std::to_string(port) +
           "\nServerDataSource=bench\nDatabaseName=bench\n\n";
  };
  writeFile(dir + "/odbc.ini", std::string("[ODBC Data Sources]\n") + kCrvDsn + "=" + kCrvDriver + "\n" + kCrvKeptDsn +
                                   "=" + kCrvKeptDriver + "\n" + kSqliteDsn + "=" + kSqliteDriver + "\n\n" +
                                   crvSource(kCrvDsn, kCrvDriver) + crvSource(kCrvKeptDsn, kCrvKeptDriver) + "[" +
                                   kSqliteDsn + "]\nDriver=" + kSqliteDriver + "\nDatabase=" + db + "\n");
  /* unixODBC takes the system files from ODBCSYSINI's directory and the user's from ODBCINI. */
  ::setenv("ODBCSYSINI", dir.c_str(), 1);
  ::setenv("ODBCINI", (dir + "/odbc.ini").c_str(), 1);
}

/* ---- the report ---- */

struct Best {
  bool any = false;
  FetchResult best;  /* the turn with the shortest wall-clock time */
  double bestCpu = 0, bestServerCpu = 0;
  long peakKb = 0;   /* the largest peak of the turns */
  long heapKb = 0;
  void add(const FetchResult& r, double serverCpu, long peak) {
    if (!any || r.seconds < best.seconds) best = r;
    if (!any || r.cpu < bestCpu) bestCpu = r.cpu;
    if (serverCpu >= 0 && (!any || serverCpu < bestServerCpu)) bestServerCpu = serverCpu;
    peakKb = std::max(peakKb, peak);
    heapKb = std::max(heapKb, r.heapKb);
    any = true;
  }
};

const char* verdict(bool met) { return met ? "met" : "MISSED"; }

long parseLong(const char* text, long low, long high, const char* option) {
  char* end = nullptr;
  const long n = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || n < low || n > high)
    die(std::string(option) + " takes " + std::to_string(low) + ".." + std::to_string(high));
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  bench::programName() = "odbc_bench";
  signal(SIGPIPE, SIG_IGN);
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--floor-server") bench::floorServerMain();
    if (i + 1 >= argc) die("usage: odbc_bench [--rows N] [--small N] [--array N] [--rounds R] [--seconds S]");
    if (a == "--rows") {
      g_rows = parseLong(argv[++i], 1, kMaxRows, "--rows");
    } else if (a == "--small") {
      g_small = parseLong(argv[++i], 1, kMaxRows, "--small");
    } else if (a == "--array") {
      g_array = parseLong(argv[++i], 1, 100000, "--array");
    } else if (a == "--rounds") {
      g_rounds = int(parseLong(argv[++i], 1, 20, "--rounds"));
    } else if (a == "--seconds") {
      g_seconds = std::atof(argv[++i]);
      if (!(g_seconds > 0 && g_seconds <= 60)) die("--seconds takes 0..60");
    } else {
      die("usage: odbc_bench [--rows N] [--small N] [--array N] [--rounds R] [--seconds S]");
    }
  }
  if (g_small > g_rows) std::swap(g_small, g_rows);
  if (!std::filesystem::exists(CRVDRV22_PATH)) die(std::string("no driver at ") + CRVDRV22_PATH);
  const bool haveSqliteOdbc = std::filesystem::exists(kSqliteOdbcLibrary);

  char pattern[] = "/tmp/odbc_bench.XXXXXX";
  if (mkdtemp(pattern) == nullptr) die("mkdtemp");
  const std::string dir = pattern;
  const std::string db = dir + "/bench.db";
  std::printf("filling %ld rows of (INTEGER, VARCHAR(20), DOUBLE) ...\n", g_rows);
  std::fflush(stdout);
  if (!bench::fillTable(db, g_rows)) die("cannot fill " + db);

  int rc = 0;
  uint16_t floorPort = 0;
  bench::Child floor = bench::startFloor(&floorPort);
  {
    crvtest::TestServerProcess server;
    if (!server.start({"--database", "bench=" + db, "--user", std::string(kUser) + "=" + kPassword}))
      die("crvtestsrv: " + server.error());
    install(dir, db, server.port());

    /* ---- bulk fetch ---- */
    struct Reader {
      std::string name;
      std::string connect;  /* empty: SQLite's own scan */
      long rows;
      bool server;
      Best best;
    };
    std::vector<Reader> readers = {{"crvdrv22 + crvtestsrv", crvConnectString(), g_small, true, {}},
                                   {"crvdrv22 + crvtestsrv", crvConnectString(), g_rows, true, {}}};
    if (haveSqliteOdbc) {
      readers.push_back({"SQLite ODBC driver", sqliteConnectString(false), g_rows, false, {}});
      readers.push_back({"SQLite ODBC driver, StepAPI=1", sqliteConnectString(true), g_rows, false, {}});
    }
    readers.push_back({"SQLite's own scan", "", g_rows, false, {}});
    double expectedSum = -1;
    long expectedRows = -1;
    for (int round = 0; round < g_rounds; ++round) {
      for (Reader& r : readers) {
        FetchResult result;
        long peak = 0;
        const double serverBefore = r.server ? bench::processCpuSeconds(server.pid()) : 0;
        std::function<FetchResult()> body;
        if (r.connect.empty()) {
          const std::string path = db;
          const long rows = r.rows;
          body = [path, rows] {
            FetchResult f;
            const bench::ScanResult scan = bench::scanTable(path, rows);
            f.ok = scan.ok;
            f.rows = scan.rows;
            f.sum = scan.sum;
            f.seconds = scan.seconds;
            f.cpu = scan.cpu;
            f.heapKb = long(mallinfo2().uordblks / 1024);
            if (!scan.ok) setError(&f, "sqlite scan failed");
            return f;
          };
        } else {
          const std::string text = r.connect;
          const long rows = r.rows;
          body = [text, rows] { return bulkFetch(text, rows); };
        }
        const bool ran = inChild(body, kFetchChildSeconds, &result, &peak);
        const double serverCpu = r.server ? bench::processCpuSeconds(server.pid()) - serverBefore : -1;
        if (!ran || !result.ok) {
          std::fprintf(stderr, "%s, %ld rows: %s\n", r.name.c_str(), r.rows, ran ? result.error : "the child failed");
          rc = 1;
          continue;
        }
        if (r.rows == g_rows) {
          if (expectedRows < 0) {
            expectedRows = result.rows;
            expectedSum = result.sum;
          } else if (result.rows != expectedRows || result.sum != expectedSum) {
            std::fprintf(stderr, "%s read %ld rows (sum %.1f), another reader %ld (sum %.1f)\n", r.name.c_str(),
                         result.rows, result.sum, expectedRows, expectedSum);
            rc = 1;
          }
        }
        r.best.add(result, serverCpu, peak);
      }
    }
    std::printf("\nbulk fetch, SELECT a, b, c FROM t LIMIT n, row arrays of %ld, best of %d\n", g_array, g_rounds);
    std::printf("%-32s %9s %9s %10s %10s %10s %10s\n", "reader", "rows", "seconds", "client cpu", "server cpu",
                "peak KiB", "heap KiB");
    for (const Reader& r : readers) {
      if (!r.best.any) continue;
      char serverCpu[32] = "-";
      if (r.server) std::snprintf(serverCpu, sizeof serverCpu, "%.3f", r.best.bestServerCpu);
      std::printf("%-32s %9ld %9.3f %10.3f %10s %10ld %10ld\n", r.name.c_str(), r.rows, r.best.best.seconds,
                  r.best.bestCpu, serverCpu, r.best.peakKb, r.best.heapKb);
    }
    std::fflush(stdout);

    /* ---- rates ---- */
    RateResult selectOne, connects, keptConnects;
    long peak = 0;
    const bool selectRan =
        inChild<RateResult>([floorPort, serverPort = server.port()] { return selectOneRate(floorPort, serverPort); },
                            kRateChildSeconds, &selectOne, &peak);
    if (!selectRan || !selectOne.ok) {
      std::fprintf(stderr, "SELECT 1 round trips: %s\n", selectRan ? selectOne.error : "the child failed");
      rc = 1;
    }
    for (RateResult* r : {&connects, &keptConnects}) {
      const char* dsn = r == &connects ? kCrvDsn : kCrvKeptDsn;
      const bool ran =
          inChild<RateResult>([floorPort, dsn] { return connectRate(floorPort, dsn); }, kRateChildSeconds, r, &peak);
      if (!ran || !r->ok) {
        std::fprintf(stderr, "connects (%s): %s\n", dsn, ran ? r->error : "the child failed");
        rc = 1;
      }
    }
    std::printf("\nrates, medians of %d alternating turns of %.2f s\n", kTurns, g_seconds / kTurns);
    if (selectOne.ok)
      std::printf("%-36s %10.1f /s   floor %10.1f /s (16-byte TCP ping-pong)   ratio %.2f (turns %.2f..%.2f)\n",
                  "SELECT 1 round trips", selectOne.rate, selectOne.floor, selectOne.ratio, selectOne.lowest,
                  selectOne.highest);
    if (selectOne.ok && selectOne.messagesPerStep >= 0)
      std::printf("%-36s %10.2f requests to the server per SELECT 1 (TCP data segments sent)\n", "",
                  selectOne.messagesPerStep);
    for (const RateResult* r : {&connects, &keptConnects}) {
      if (r->ok)
        std::printf("%-36s %10.1f /s   floor %10.1f /s (TCP connect, echo, close)   ratio %.2f (turns %.2f..%.2f)\n",
                    r == &connects ? "SQLDriverConnect + SQLDisconnect" : "  the same, DontDLClose=1", r->rate,
                    r->floor, r->ratio, r->lowest, r->highest);
    }

    /* ---- targets ---- */
    const Reader& small = readers[0];
    const Reader& large = readers[1];
    const Reader& scan = readers.back();
    std::printf("\ntargets\n");
    if (large.best.any && scan.best.any) {
      const double r = large.best.best.seconds / scan.best.best.seconds;
      std::printf("  %-48s %8.2f  at most 1.50    %s\n", "bulk fetch: crvdrv22 / SQLite's own scan", r,
                  verdict(r <= 1.5));
      const double cpu = (large.best.bestCpu + large.best.bestServerCpu) / scan.best.bestCpu;
      std::printf("  %-48s %8.2f  (CPU seconds, client and server, for reference)\n",
                  "                   crvdrv22 / SQLite's own scan", cpu);
    }
    if (large.best.any && haveSqliteOdbc) {
      double fastest = 0;
      for (const Reader& r : readers) {
        if (r.name.rfind("SQLite ODBC", 0) == 0 && r.best.any &&
            (fastest == 0 || r.best.best.seconds < fastest))
          fastest = r.best.best.seconds;
      }
      if (fastest > 0) {
        const double r = large.best.best.seconds / fastest;
        std::printf("  %-48s %8.2f  below 1.00      %s\n", "bulk fetch: crvdrv22 / SQLite ODBC (its faster)", r,
                    verdict(r < 1.0));
      }
    }
    if (selectOne.ok)
      std::printf("  %-48s %8.2f  at least 0.80   %s\n", "SELECT 1 round trips / TCP ping-pong", selectOne.ratio,
                  verdict(selectOne.ratio >= 0.8));
    if (small.best.any && large.best.any) {
      /* 1M rows of these three columns are about 40 MB: a client that kept even a few bytes per
      ** row would grow by megabytes; allocator noise stays well under that. */
      constexpr long kFlatKb = 4096;
      const long grown = large.best.peakKb - small.best.peakKb;
      const long heapGrown = large.best.heapKb - small.best.heapKb;
      std::printf("  %-48s %+7ld KiB  at most %+ld KiB  %s\n",
                  ("peak RSS, " + std::to_string(g_rows) + " rows - " + std::to_string(g_small) + " rows").c_str(),
                  grown, kFlatKb, verdict(grown <= kFlatKb));
      std::printf("  %-48s %+7ld KiB  at most %+ld KiB  %s\n", "heap in use at the last fetch, the same",
                  heapGrown, kFlatKb, verdict(heapGrown <= kFlatKb));
    }
    server.stop();
  }
  bench::stopChild(floor);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return rc;
}
