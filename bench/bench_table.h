/*
** bench_table.h: the table the fetch benchmarks read, and the clocks they read it with.  A SQLite
** file of n rows of (INTEGER, VARCHAR(20), DOUBLE) built with SQLite directly; SQLite's own scan
** of `SELECT a, b, c FROM t LIMIT n` over it (the floor every client's fetch is held against);
** the checksum every reader computes the same way (a + c + the last character of b), so that a
** client that skips or mangles rows shows; CPU seconds of this process and of another one.
*/
#ifndef BENCH_BENCH_TABLE_H
#define BENCH_BENCH_TABLE_H

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace bench {

inline double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

/* User and system seconds a process has used so far (from /proc), -1 when unreadable. */
inline double processCpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos || close + 2 > text.size()) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

/* Creates table t in a new file at `path` with `rows` rows: a = i, b = "row-" and i in 15
** digits (19 characters), c = i / 2. */
inline bool fillTable(const std::string& path, long rows) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
    sqlite3_close(db);
    return false;
  }
  bool ok = sqlite3_exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
                             "CREATE TABLE t(a INTEGER, b VARCHAR(20), c DOUBLE); BEGIN",
                         nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_stmt* insert = nullptr;
  ok = ok && sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?, ?)", -1, &insert, nullptr) == SQLITE_OK;
  char text[32];
  for (long i = 0; ok && i < rows; ++i) {
    std::snprintf(text, sizeof text, "row-%015ld", i);
    sqlite3_bind_int64(insert, 1, i);
    sqlite3_bind_text(insert, 2, text, -1, SQLITE_STATIC);
    sqlite3_bind_double(insert, 3, double(i) * 0.5);
    ok = sqlite3_step(insert) == SQLITE_DONE && sqlite3_reset(insert) == SQLITE_OK;
  }
  sqlite3_finalize(insert);
  ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

inline std::string tableQuery(long rows) { return "SELECT a, b, c FROM t LIMIT " + std::to_string(rows); }

/* One row's share of the checksum; `b` holds `n` characters of the text column. */
inline double rowSum(long a, const char* b, long n, double c) {
  n = std::min<long>(n, 20);
  return double(a) + c + (n > 0 ? b[n - 1] : 0);
}

/* SQLite alone: prepare, step, read the three columns.  Rows read, the checksum, the seconds and
** CPU seconds it took. */
struct ScanResult {
  bool ok = false;
  long rows = 0;
  double sum = 0;
  double seconds = 0;
  double cpu = 0;
};

inline ScanResult scanTable(const std::string& path, long rows) {
  ScanResult out;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return out;
  }
  const auto start = std::chrono::steady_clock::now();
  const double cpuStart = cpuSeconds();
  sqlite3_stmt* stmt = nullptr;
  const std::string sql = tableQuery(rows);
  bool ok = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK;
  char text[21];
  while (ok && out.rows <= rows) {
    const int rc = sqlite3_step(stmt);
    if (rc != SQLITE_ROW) {
      ok = rc == SQLITE_DONE;
      break;
    }
    const unsigned char* b = sqlite3_column_text(stmt, 1);
    const int n = std::min(sqlite3_column_bytes(stmt, 1), 20);
    if (b != nullptr && n > 0) std::memcpy(text, b, size_t(n));
    out.sum += rowSum(sqlite3_column_int(stmt, 0), text, b != nullptr ? n : 0, sqlite3_column_double(stmt, 2));
    ++out.rows;
  }
  sqlite3_finalize(stmt);
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  out.cpu = cpuSeconds() - cpuStart;
  sqlite3_close(db);
  out.ok = ok;
  return out;
}

}  // namespace bench

#endif
