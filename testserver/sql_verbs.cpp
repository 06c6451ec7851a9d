// The statement verbs on SQLite (sql_verbs.h).
#include "sql_verbs.h"

#include <cstring>
#include <utility>

#include "catalog_args.h"
#include "catalog_queries.h"
#include "catalog_types.h"
#include "sql_types.h"
#include "sql_values.h"
#include "type_table.h"

namespace crvtestsrv {
namespace {

constexpr int kProgressSteps = 1000;  // virtual-machine steps between two looks at a cancel
constexpr char kArraySavepoint[] = "crv_exec_array";
// Highest parameter marker number SQLite is built for (its default SQLITE_MAX_VARIABLE_NUMBER).
constexpr int32_t kMaxParameterNumber = 32766;

uint32_t replyOffset(STRM_Stream* s) {
  return static_cast<uint32_t>(s->position - (s->buffer->data + s->buffer->payloadOffset));
}

ReplyStatus malformed(VerbCall& call, const std::string& what) {
  return call.fail("[08S01] " + what, kDiagMalformed);
}

ReplyStatus databaseError(VerbCall& call, sqlite3* db, int code) {
  const std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  const std::string state = sqlStateOf(code, message);
  if (state == "HY008") return call.fail("[HY008] operation cancelled", kDiagDatabase);
  return call.fail("[" + state + "] " + message, kDiagDatabase);
}

bool readText(STRM_Stream* in, std::string& text) {
  const int32_t size = STRM_PeekStringSize(in);
  if (STRM_GetError(in) != 0 || size < 0 || uint32_t(size) > STRM_GetRemaining(in)) return false;
  text.resize(size_t(size));
  int32_t got = size;
  STRM_GetStringData(in, size > 0 ? &text[0] : nullptr, &got);
  text.resize(size_t(got < 0 ? 0 : got));
  return STRM_GetError(in) == 0;
}

struct Target {
  CursorState* cursor = nullptr;
  LogonState* logon = nullptr;
  SqlCursor* sql = nullptr;
};

// The cursor a request names (0: the one this request's Open made) with its logon.
bool findCursor(VerbCall& call, uint16_t id, Target& target) {
  SessionState& s = call.session;
  if (id == 0) id = s.requestCursor;
  auto found = s.cursors.find(id);
  if (found == s.cursors.end()) {
    call.fail("[HY000] cursor " + std::to_string(id) + " is not open on this session", kDiagUnknownObject);
    return false;
  }
  auto logon = s.logons.find(found->second.logon);
  if (logon == s.logons.end() || logon->second.db == nullptr) {
    call.fail("[08003] the logon of cursor " + std::to_string(id) + " has ended", kDiagNotLoggedOn);
    return false;
  }
  target.cursor = &found->second;
  target.logon = &logon->second;
  target.sql = &sqlOf(found->second);
  return true;
}

bool readCursor(VerbCall& call, Target& target) {
  uint16_t id = 0;
  STRM_GetCompactUInt16(call.body, &id);
  if (STRM_GetError(call.body) != 0) {
    malformed(call, "cursor id missing");
    return false;
  }
  return findCursor(call, id, target);
}

int progress(void* interrupt) { return static_cast<RequestInterrupt*>(interrupt)->cancelled() ? 1 : 0; }

// One step under the session's cancel: a cancel from the other channel stops SQLite through
// the progress handler.  The handler goes on the connection the statement runs on, which is not
// the logon's when an XA branch came or went since the statement was prepared.
int step(VerbCall& call, sqlite3_stmt* stmt) {
  sqlite3* db = sqlite3_db_handle(stmt);
  RequestInterrupt& interrupt = *call.session.interrupt;
  if (!interrupt.enter()) return SQLITE_INTERRUPT;
  sqlite3_progress_handler(db, kProgressSteps, progress, &interrupt);
  const int rc = sqlite3_step(stmt);
  sqlite3_progress_handler(db, 0, nullptr, nullptr);
  return rc;
}

// SQLite ends a transaction by itself on some errors (an interrupt inside one, a full disk).
void syncTransaction(LogonState& logon) { logon.inTransaction = sqlite3_get_autocommit(logon.db) == 0; }

bool isBlank(const std::string& text) {
  // Only blanks and comments left: sqlite3_complete would call "" complete as well, so a
  // prepare that yields no statement is the test.
  return text.find_first_not_of(" \t\r\n;") == std::string::npos;
}

void finalize(SqlCursor& sql) {
  if (sql.stmt != nullptr) sqlite3_finalize(sql.stmt);
  sql.stmt = nullptr;
  sql.hasResult = sql.rowPending = sql.onRow = false;
}

// Prepares the first statement of `text` into the cursor; the rest is kept for NextResult.
ReplyStatus prepare(VerbCall& call, Target& t, const std::string& text) {
  finalize(*t.sql);
  t.sql->tail.clear();
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v3(t.logon->db, text.c_str(), int(text.size()) + 1, 0, &stmt, &tail);
  if (rc != SQLITE_OK) return databaseError(call, t.logon->db, rc);
  if (stmt == nullptr) return call.fail("[42000] the statement text holds no statement", kDiagDatabase);
  t.sql->stmt = stmt;
  if (tail != nullptr && *tail != '\0') {
    std::string rest(tail);
    if (!isBlank(rest)) t.sql->tail = std::move(rest);
  }
  return ReplyStatus::Ok;
}

// A statement prepared on another connection than the one standing in for the logon now (an
// XA branch began or ended since) is prepared again on this one: run on the old connection its
// work would land outside the logon's transaction, or on a branch's closed connection.
ReplyStatus followConnection(VerbCall& call, Target& t) {
  sqlite3_stmt* old = t.sql->stmt;
  if (old == nullptr || sqlite3_db_handle(old) == t.logon->db) return ReplyStatus::Ok;
  const std::string text = sqlite3_sql(old) != nullptr ? sqlite3_sql(old) : "";
  sqlite3_stmt* fresh = nullptr;
  const int rc = sqlite3_prepare_v3(t.logon->db, text.c_str(), int(text.size()) + 1, 0, &fresh, nullptr);
  if (rc != SQLITE_OK) return databaseError(call, t.logon->db, rc);
  if (fresh == nullptr) return call.fail("[42000] the statement text holds no statement", kDiagDatabase);
  sqlite3_finalize(old);
  t.sql->stmt = fresh;
  t.sql->hasResult = t.sql->rowPending = t.sql->onRow = false;
  return ReplyStatus::Ok;
}

// Reads the input values of one parameter set (the definitions of kind 2 and 6, in order) and
// binds them by the client's parameter number.
ReplyStatus bindParameters(VerbCall& call, Target& t) {
  sqlite3_stmt* stmt = t.sql->stmt;
  const int count = sqlite3_bind_parameter_count(stmt);
  for (const VarDefinition& p : t.sql->params) {
    if (p.kind != 2 && p.kind != 6) continue;
    int32_t indicator = 0;
    STRM_GetCompactInt32(call.body, &indicator);
    if (STRM_GetError(call.body) != 0) return malformed(call, "parameter indicator missing");
    SqlValue value;
    if (indicator >= 0) {
      std::string error;
      if (!readWireValue(call.body, p.type, value, error)) return call.fail(error, kDiagBadArgument);
      if (p.attribute == kRowIdSqlType && !rowIdFromWire(value, error)) return call.fail(error, kDiagBadArgument);
    }
    if (p.number < 1 || p.number > count)
      return call.fail("[07009] parameter " + std::to_string(p.number) + " is not a marker of the statement",
                       kDiagBadArgument);
    const int rc = bindValue(stmt, p.number, value);
    if (rc != SQLITE_OK) return databaseError(call, t.logon->db, rc);
  }
  return ReplyStatus::Ok;
}

// Values sent in pieces replace what the execution carried for their parameters.
ReplyStatus bindLongValues(VerbCall& call, Target& t) {
  sqlite3_stmt* stmt = t.sql->stmt;
  const int count = sqlite3_bind_parameter_count(stmt);
  for (const auto& entry : t.sql->longValues) {
    const LongValue& v = entry.second;
    if (!v.complete())
      return call.fail("[22026] parameter " + std::to_string(entry.first) + " has " + std::to_string(v.bytes.size()) +
                           " of its " + std::to_string(v.total) + " bytes",
                       kDiagBadArgument);
    if (entry.first < 1 || entry.first > count)
      return call.fail("[07009] parameter " + std::to_string(entry.first) + " is not a marker of the statement",
                       kDiagBadArgument);
    int rc = SQLITE_OK;
    if (v.null)
      rc = sqlite3_bind_null(stmt, entry.first);
    else if (v.type == kWireBinary)
      rc = sqlite3_bind_blob64(stmt, entry.first, v.bytes.data(), v.bytes.size(), SQLITE_TRANSIENT);
    else
      rc = sqlite3_bind_text64(stmt, entry.first, v.bytes.data(), v.bytes.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK) return databaseError(call, t.logon->db, rc);
  }
  return ReplyStatus::Ok;
}

void dropLongValues(SqlCursor& sql) {
  sql.longValues.clear();
  sql.longBytes = 0;
}

// Runs the prepared statement to its first row (a query) or to its end (anything else).
ReplyStatus run(VerbCall& call, Target& t, int64_t& rowCount) {
  SqlCursor& sql = *t.sql;
  sqlite3* db = t.logon->db;
  sql.hasResult = sql.rowPending = sql.onRow = false;
  rowCount = -1;
  bool opened = false;  // autocommit: this statement's own transaction
  std::string error;
  if (!sqlite3_stmt_readonly(sql.stmt)) {
    if (!beginTransaction(*t.logon, error, &opened)) return call.fail("[HY000] " + error, kDiagDatabase);
  }
  const int64_t before = sqlite3_total_changes64(db);
  const int rc = step(call, sql.stmt);
  syncTransaction(*t.logon);
  if (rc == SQLITE_ROW) {
    sql.hasResult = sql.rowPending = true;
    return ReplyStatus::Ok;
  }
  if (rc != SQLITE_DONE) {
    ReplyStatus status = databaseError(call, db, rc);
    sqlite3_reset(sql.stmt);
    endStatementTransaction(*t.logon, opened, false, error);
    return status;
  }
  if (sqlite3_column_count(sql.stmt) > 0) {
    sql.hasResult = true;  // an empty result: the first Fetch says so
  } else {
    rowCount = sqlite3_total_changes64(db) != before ? sqlite3_changes64(db) : 0;
    sqlite3_reset(sql.stmt);
  }
  if (!endStatementTransaction(*t.logon, opened, true, error)) {
    rowCount = -1;
    return call.fail("[40001] commit failed: " + error, kDiagDatabase);
  }
  return ReplyStatus::Ok;
}

// The reply of Exec and ExecDirect, also after a failure (the client reads the counts then too).
// Status word 1 of a success is the result's kind, as NextResult's: 1 a result set, 0 a row count
// (the driver reads it to know whether there are columns to describe).
void putExecReply(VerbCall& call, int64_t rowCount, bool ok, bool resultSet = false) {
  STRM_PutCompactInt32(call.reply, rowCount > INT32_MAX ? INT32_MAX : int32_t(rowCount));
  STRM_PutCompactInt16(call.reply, ok ? (resultSet ? 1 : 0) : 2);
  STRM_PutCompactInt16(call.reply, ok ? 0 : 2);
  if (ok) STRM_PutInt32(call.reply, 0);  // no output parameters: SQLite has none
}

ReplyStatus failedExec(VerbCall& call, ReplyStatus status) {
  putExecReply(call, -1, false);
  call.keepBodyOnError = true;
  return status;
}

ReplyStatus bindAndRun(VerbCall& call, Target& t) {
  SqlCursor& sql = *t.sql;
  ReplyStatus moved = followConnection(call, t);
  if (moved != ReplyStatus::Ok) {
    dropLongValues(sql);
    return failedExec(call, moved);
  }
  sqlite3_reset(sql.stmt);
  sqlite3_clear_bindings(sql.stmt);
  ReplyStatus status = bindParameters(call, t);
  if (status == ReplyStatus::Ok) status = bindLongValues(call, t);
  dropLongValues(sql);
  if (status != ReplyStatus::Ok) return failedExec(call, status);
  int64_t rowCount = -1;
  status = run(call, t, rowCount);
  if (status != ReplyStatus::Ok) return failedExec(call, status);
  putExecReply(call, rowCount, true, sqlite3_column_count(sql.stmt) > 0);
  return ReplyStatus::Ok;
}

// 1 Associate: CU16 cursor; STR text.
ReplyStatus associate(VerbCall& call) {
  Target t;
  if (!readCursor(call, t)) return ReplyStatus::Error;
  std::string text;
  if (!readText(call.body, text)) return malformed(call, "Associate text unreadable");
  return prepare(call, t, text);
}

// 14 Exec: CU16 cursor; STR cursor name; parameter values.
ReplyStatus exec(VerbCall& call) {
  Target t;
  if (!readCursor(call, t)) return failedExec(call, ReplyStatus::Error);
  std::string name;
  if (!readText(call.body, name)) return failedExec(call, malformed(call, "Exec cursor name unreadable"));
  if (t.sql->stmt == nullptr)
    return failedExec(call, call.fail("[HY010] the cursor has no statement to execute", kDiagBadArgument));
  return bindAndRun(call, t);
}

// 34 ExecDirect: CU16 cursor; STR text; STR cursor name; parameter values.
ReplyStatus execDirect(VerbCall& call) {
  Target t;
  if (!readCursor(call, t)) return failedExec(call, ReplyStatus::Error);
  std::string text, name;
  if (!readText(call.body, text) || !readText(call.body, name))
    return failedExec(call, malformed(call, "ExecDirect text unreadable"));
  ReplyStatus status = prepare(call, t, text);
  if (status != ReplyStatus::Ok) {
    dropLongValues(*t.sql);
    return failedExec(call, status);
  }
  return bindAndRun(call, t);
}

// 47 ExecArray: CU16 cursor; CI32 set count; the sets.  All sets or none: a failing set rolls
// the savepoint back.
ReplyStatus execArray(VerbCall& call) {
  Target t;
  const auto failed = [&](ReplyStatus status, const std::vector<int32_t>& counts) {
    STRM_PutCompactInt32(call.reply, -1);
    STRM_PutCompactInt32(call.reply, int32_t(counts.size()));
    for (int32_t c : counts) STRM_PutCompactInt32(call.reply, c);
    call.keepBodyOnError = true;
    return status;
  };
  if (!readCursor(call, t)) return failed(ReplyStatus::Error, {});
  int32_t sets = 0;
  STRM_GetCompactInt32(call.body, &sets);
  if (STRM_GetError(call.body) != 0) return failed(malformed(call, "ExecArray set count missing"), {});
  // Each set takes at least one indicator byte per input parameter.
  size_t inputs = 0;
  for (const VarDefinition& p : t.sql->params) inputs += (p.kind == 2 || p.kind == 6) ? 1 : 0;
  if (sets < 1 || sets > kMaxArraySets || uint64_t(sets) * inputs > STRM_GetRemaining(call.body))
    return failed(malformed(call, "ExecArray set count " + std::to_string(sets) + " is not possible here"), {});
  if (t.sql->stmt == nullptr)
    return failed(call.fail("[HY010] the cursor has no statement to execute", kDiagBadArgument), {});
  ReplyStatus moved = followConnection(call, t);
  if (moved != ReplyStatus::Ok) return failed(moved, {});
  SqlCursor& sql = *t.sql;
  sqlite3* db = t.logon->db;
  dropLongValues(sql);
  std::string error;
  bool opened = false;  // autocommit: the array's own transaction
  if (!beginTransaction(*t.logon, error, &opened)) return failed(call.fail("[HY000] " + error, kDiagDatabase), {});
  const std::string savepoint = std::string("SAVEPOINT ") + kArraySavepoint;
  int rc = sqlite3_exec(db, savepoint.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return failed(databaseError(call, db, rc), {});
  std::vector<int32_t> counts;
  counts.reserve(size_t(sets));
  int64_t total = 0;
  ReplyStatus status = ReplyStatus::Ok;
  for (int32_t set = 0; set < sets && status == ReplyStatus::Ok; ++set) {
    sqlite3_reset(sql.stmt);
    sqlite3_clear_bindings(sql.stmt);
    status = bindParameters(call, t);
    if (status != ReplyStatus::Ok) break;
    const int64_t before = sqlite3_total_changes64(db);
    rc = step(call, sql.stmt);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
      status = databaseError(call, db, rc);
      break;
    }
    const int64_t changed = sqlite3_total_changes64(db) != before ? sqlite3_changes64(db) : 0;
    counts.push_back(changed > INT32_MAX ? INT32_MAX : int32_t(changed));
    total += changed;
  }
  sqlite3_reset(sql.stmt);
  sql.hasResult = sql.rowPending = sql.onRow = false;
  if (status != ReplyStatus::Ok) {
    const std::string undo = std::string("ROLLBACK TO ") + kArraySavepoint + "; RELEASE " + kArraySavepoint;
    sqlite3_exec(db, undo.c_str(), nullptr, nullptr, nullptr);
    syncTransaction(*t.logon);
    endStatementTransaction(*t.logon, opened, false, error);
    return failed(status, counts);
  }
  const std::string release = std::string("RELEASE ") + kArraySavepoint;
  rc = sqlite3_exec(db, release.c_str(), nullptr, nullptr, nullptr);
  syncTransaction(*t.logon);
  if (rc != SQLITE_OK) {
    ReplyStatus status = databaseError(call, db, rc);
    endStatementTransaction(*t.logon, opened, false, error);
    return failed(status, {});
  }
  if (!endStatementTransaction(*t.logon, opened, true, error))
    return failed(call.fail("[40001] commit failed: " + error, kDiagDatabase), {});
  STRM_PutCompactInt32(call.reply, total > INT32_MAX ? INT32_MAX : int32_t(total));
  STRM_PutCompactInt32(call.reply, int32_t(counts.size()));
  for (int32_t c : counts) STRM_PutCompactInt32(call.reply, c);
  return ReplyStatus::Ok;
}

// 15 NextResult: CU16 cursor.  The next statement of the cursor's text runs; kind 1 a result
// set, 0 a row count, 3 none left.
ReplyStatus nextResult(VerbCall& call) {
  Target t;
  const auto reply = [&](int64_t rowCount, int16_t kind) {
    STRM_PutCompactInt32(call.reply, rowCount > INT32_MAX ? INT32_MAX : int32_t(rowCount));
    STRM_PutCompactInt16(call.reply, kind);
  };
  if (!readCursor(call, t)) {
    reply(-1, 2);
    call.keepBodyOnError = true;
    return ReplyStatus::Error;
  }
  if (t.sql->tail.empty()) {
    finalize(*t.sql);
    reply(-1, 3);
    STRM_PutInt32(call.reply, 0);
    return ReplyStatus::Ok;
  }
  const std::string text = std::move(t.sql->tail);
  ReplyStatus status = prepare(call, t, text);
  int64_t rowCount = -1;
  if (status == ReplyStatus::Ok) status = run(call, t, rowCount);
  if (status != ReplyStatus::Ok) {
    reply(-1, 2);
    call.keepBodyOnError = true;
    return status;
  }
  reply(rowCount, sqlite3_column_count(t.sql->stmt) > 0 ? 1 : 0);
  STRM_PutInt32(call.reply, 0);
  return ReplyStatus::Ok;
}

// One statement text of nImmediate, every statement in it to its end.
// Autocommit: a failing statement's own transaction is left for the caller to end (*endPending)
// once it has read SQLite's message; a refused commit says why in commitError.
int runText(VerbCall& call, LogonState& logon, const std::string& text, int64_t& rowCount, bool& endPending,
            std::string& commitError) {
  rowCount = 0;
  endPending = false;
  const char* at = text.c_str();
  const char* end = at + text.size();
  bool any = false;
  while (at < end) {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v3(logon.db, at, int(end - at), 0, &stmt, &tail);
    if (rc != SQLITE_OK) return rc;
    if (stmt == nullptr) break;
    any = true;
    bool opened = false;  // autocommit: this statement's own transaction
    std::string error;
    if (!sqlite3_stmt_readonly(stmt)) {
      if (!beginTransaction(logon, error, &opened)) {
        sqlite3_finalize(stmt);
        return SQLITE_ERROR;
      }
    }
    const int64_t before = sqlite3_total_changes64(logon.db);
    do rc = step(call, stmt);
    while (rc == SQLITE_ROW);
    syncTransaction(logon);
    if (rc == SQLITE_DONE && sqlite3_total_changes64(logon.db) != before) rowCount += sqlite3_changes64(logon.db);
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) {
      endPending = opened;
      return rc;
    }
    if (!endStatementTransaction(logon, opened, true, commitError)) return SQLITE_BUSY;
    at = tail;
  }
  return any ? SQLITE_OK : SQLITE_EMPTY;
}

// 30 nImmediate: CU16 logon; CI32 n; n STR.
ReplyStatus immediate(VerbCall& call) {
  uint16_t id = 0;
  int32_t count = 0;
  STRM_GetCompactUInt16(call.body, &id);
  STRM_GetCompactInt32(call.body, &count);
  if (STRM_GetError(call.body) != 0) return malformed(call, "nImmediate header unreadable");
  // A statement takes at least its one length byte.
  if (count < 0 || count > kMaxImmediateStatements || uint32_t(count) > STRM_GetRemaining(call.body))
    return malformed(call, "nImmediate count " + std::to_string(count) + " is not possible here");
  auto logon = call.session.logons.find(id);
  if (logon == call.session.logons.end() || logon->second.db == nullptr)
    return call.fail("[HY000] logon " + std::to_string(id) + " is not open on this session", kDiagUnknownObject);
  std::vector<std::string> texts(static_cast<size_t>(count));
  for (std::string& text : texts)
    if (!readText(call.body, text)) return malformed(call, "nImmediate statement unreadable");
  std::vector<int32_t> counts(texts.size(), -1);
  int32_t failing = 0;
  ReplyStatus status = ReplyStatus::Ok;
  for (size_t i = 0; i < texts.size(); ++i) {
    int64_t rows = 0;
    bool endPending = false;
    std::string commitError;
    const int rc = runText(call, logon->second, texts[i], rows, endPending, commitError);
    if (rc != SQLITE_OK) {
      failing = int32_t(i + 1);
      status = !commitError.empty() ? call.fail("[40001] commit failed: " + commitError, kDiagDatabase)
               : rc == SQLITE_EMPTY ? call.fail("[42000] statement " + std::to_string(i + 1) + " is empty", kDiagDatabase)
                                    : databaseError(call, logon->second.db, rc);
      endStatementTransaction(logon->second, endPending, false, commitError);
      break;
    }
    counts[i] = rows > INT32_MAX ? INT32_MAX : int32_t(rows);
  }
  STRM_PutCompactInt32(call.reply, failing);
  for (int32_t c : counts) STRM_PutCompactInt32(call.reply, c);
  STRM_PutCompactInt16(call.reply, status == ReplyStatus::Ok ? 0 : 2);
  call.keepBodyOnError = true;
  return status;
}

// 6 DefineDescribe, 41 DefineDescribeParam: CU16 logon; CI32 n; n {CI32 item; CI16 type; CI32 size}.
ReplyStatus defineDescribe(VerbCall& call) {
  uint16_t id = 0;
  int32_t count = 0;
  STRM_GetCompactUInt16(call.body, &id);
  STRM_GetCompactInt32(call.body, &count);
  if (STRM_GetError(call.body) != 0) return malformed(call, "DefineDescribe header unreadable");
  // An entry takes at least three bytes.
  if (count < 1 || count > kMaxDescribeItems || uint64_t(count) * 3 > STRM_GetRemaining(call.body))
    return malformed(call, "DefineDescribe count " + std::to_string(count) + " is not possible here");
  auto logon = call.session.logons.find(id);
  if (logon == call.session.logons.end())
    return call.fail("[HY000] logon " + std::to_string(id) + " is not open on this session", kDiagUnknownObject);
  const int kind = call.verb == 6 ? 0 : 1;
  SqlLogon& sql = sqlOf(logon->second);
  if (sql.defined[kind]) return call.fail("[HY010] the describe layout is defined already", kDiagBadArgument);
  std::vector<DescribeEntry> entries(static_cast<size_t>(count));
  for (DescribeEntry& e : entries) {
    STRM_GetCompactInt32(call.body, &e.item);
    STRM_GetCompactInt16(call.body, &e.type);
    STRM_GetCompactInt32(call.body, &e.size);
    if (STRM_GetError(call.body) != 0) return malformed(call, "DefineDescribe entry unreadable");
    // Describe items are numbers and names: they travel as integers or text.
    if (e.type < kWireByte || e.type > kWireDouble)
      return call.fail("[HY004] describe item " + std::to_string(e.item) + " cannot travel as type " +
                           std::to_string(e.type),
                       kDiagBadArgument);
    if (e.size < 0 || e.size > kMaxDescribeItemSize)
      return call.fail("[HY090] describe item size " + std::to_string(e.size) + " refused", kDiagBadArgument);
  }
  sql.layouts[kind] = std::move(entries);
  sql.defined[kind] = true;
  return ReplyStatus::Ok;
}

void putItem(STRM_Stream* out, const DescribeEntry& e, const ItemValue& v) {
  std::string text = v.isText ? v.text : std::to_string(v.number);
  switch (e.type) {
    case kWireByte: STRM_PutByte(out, uint8_t(v.isText ? 0 : v.number)); break;
    case kWireInt16: STRM_PutInt16(out, uint16_t(v.isText ? 0 : v.number)); break;
    case kWireInt32: STRM_PutInt32(out, v.isText ? 0 : v.number); break;
    case kWireFloat: {
      float f = float(v.isText ? 0 : v.number);
      uint32_t bits = 0;
      std::memcpy(&bits, &f, sizeof bits);
      STRM_PutUInt32(out, bits);
      break;
    }
    case kWireDouble: STRM_PutDouble(out, double(v.isText ? 0 : v.number)); break;
    default: {
      // Text (and binary) is cut to the room the layout gives it, never inside a character.
      size_t n = text.size();
      if (e.size > 0 && n > size_t(e.size)) {
        n = size_t(e.size);
        while (n > 0 && (uint8_t(text[n]) & 0xC0) == 0x80) --n;
      }
      if (e.type == kWireBinary)
        STRM_PutBytes(out, text.data(), int32_t(n));
      else
        STRM_PutStringN(out, text.data(), int32_t(n));
      break;
    }
  }
}

// 10 GetDescribe: CU16 cursor; CI16 1.  42 GetDescribeParam: CU16 cursor.
ReplyStatus getDescribe(VerbCall& call) {
  Target t;
  if (!readCursor(call, t)) return ReplyStatus::Error;
  const int kind = call.verb == 10 ? 0 : 1;
  const SqlLogon& layouts = sqlOf(*t.logon);
  if (!layouts.defined[kind])
    return call.fail("[HY010] no describe layout is defined on this logon", kDiagBadArgument);
  sqlite3_stmt* stmt = t.sql->stmt;
  if (stmt == nullptr) return call.fail("[HY010] the cursor has no statement to describe", kDiagBadArgument);
  const int count = kind == 0 ? sqlite3_column_count(stmt) : sqlite3_bind_parameter_count(stmt);
  STRM_PutCompactInt32(call.reply, count);
  /* ---- describe faults ---- */
  const std::string& unknownType = call.session.config->describeUnknownType;
  const auto describedAsUnknown = [&](int column) {
    return !unknownType.empty() && mapDeclaredType(sqlite3_column_decltype(stmt, column), 0).typeName == unknownType;
  };
  /* ---- end of describe faults ---- */
  for (int i = 0; i < count; ++i)
    for (const DescribeEntry& e : layouts.layouts[kind]) {
      ItemValue v = kind == 0 ? columnItem(stmt, i, e.item) : parameterItem(stmt, i + 1, e.item);
      if (kind == 0 && e.item == kItemSqlType && describedAsUnknown(i)) v.number = kUnknownSqlType;
      putItem(call.reply, e, v);
    }
  return ReplyStatus::Ok;
}

// 7 ExtendedDefine: CU16 cursor; 4-byte count; the definitions.  All or nothing.
ReplyStatus extendedDefine(VerbCall& call) {
  Target t;
  if (!readCursor(call, t)) return ReplyStatus::Error;
  int32_t count = 0;
  STRM_GetInt32(call.body, &count);
  if (STRM_GetError(call.body) != 0) return malformed(call, "ExtendedDefine count missing");
  // A definition takes at least eight bytes.
  const size_t held = t.sql->columns.size() + t.sql->params.size();
  if (count < 0 || size_t(count) > kMaxDefinitionsPerCursor - held ||
      uint64_t(count) * 8 > STRM_GetRemaining(call.body))
    return malformed(call, "ExtendedDefine count " + std::to_string(count) + " is not possible here");
  std::vector<VarDefinition> columns, params;
  for (int32_t i = 0; i < count; ++i) {
    VarDefinition d;
    int16_t number = 0;
    STRM_GetCompactInt16(call.body, &number);
    STRM_GetCompactInt16(call.body, &d.type);
    STRM_GetCompactInt16(call.body, &d.attribute);
    STRM_GetCompactInt16(call.body, &d.kind);
    STRM_GetCompactInt32(call.body, &d.length);
    if (STRM_GetError(call.body) != 0) return malformed(call, "ExtendedDefine definition unreadable");
    const int32_t nameSize = STRM_PeekStringSize(call.body);
    if (STRM_GetError(call.body) != 0 || nameSize > kMaxDefinitionName)
      return malformed(call, "ExtendedDefine name unreadable or too long");
    if (!readText(call.body, d.name)) return malformed(call, "ExtendedDefine name unreadable");
    STRM_GetCompactInt32(call.body, &d.value1);
    STRM_GetCompactInt32(call.body, &d.value2);
    if (STRM_GetError(call.body) != 0) return malformed(call, "ExtendedDefine definition unreadable");
    if (number < 1) return call.fail("[07009] definition number " + std::to_string(number) + " refused", kDiagBadArgument);
    d.number = uint16_t(number);
    if (!validWireType(d.type))
      return call.fail("[HY004] definition type " + std::to_string(d.type) + " is not a wire type", kDiagBadArgument);
    if (d.length < 0) return call.fail("[HY090] definition length " + std::to_string(d.length) + " refused", kDiagBadArgument);
    if (d.kind == 1)
      columns.push_back(std::move(d));
    else if (d.kind == 2 || d.kind == 5 || d.kind == 6)
      params.push_back(std::move(d));
    else
      return call.fail("[HY092] definition kind " + std::to_string(d.kind) + " unknown", kDiagBadArgument);
  }
  for (VarDefinition& d : columns) t.sql->columns.push_back(std::move(d));
  for (VarDefinition& d : params) t.sql->params.push_back(std::move(d));
  return ReplyStatus::Ok;
}

// 9 FreeVariabels: CU16 cursor; CI16 which (0 both, 1 columns, 2 parameters).
ReplyStatus freeVariables(VerbCall& call) {
  Target t;
  if (!readCursor(call, t)) return ReplyStatus::Error;
  int16_t which = -1;
  STRM_GetCompactInt16(call.body, &which);
  if (STRM_GetError(call.body) != 0) return malformed(call, "FreeVariabels selector missing");
  if (which < 0 || which > 2) return call.fail("[HY092] FreeVariabels selector " + std::to_string(which), kDiagBadArgument);
  if (which != 2) t.sql->columns.clear();
  if (which != 1) t.sql->params.clear();
  return ReplyStatus::Ok;
}

// 8 Fetch: CU16 cursor; CI32 rows wanted.  Steps while it writes, up to the rows wanted or the
// block's bytes; the statement stays on the last row sent (PartialFetch reads it).
ReplyStatus fetch(VerbCall& call) {
  Target t;
  if (!readCursor(call, t)) return ReplyStatus::Error;
  int32_t wanted = 0;
  STRM_GetCompactInt32(call.body, &wanted);
  if (STRM_GetError(call.body) != 0) return malformed(call, "Fetch row count missing");
  if (wanted < 1) return call.fail("[HY024] rows wanted " + std::to_string(wanted) + " refused", kDiagBadArgument);
  SqlCursor& sql = *t.sql;
  if (sql.stmt == nullptr || !sql.hasResult) return call.fail("[24000] the cursor has no result to fetch", kDiagBadArgument);
  const int columnCount = sqlite3_column_count(sql.stmt);
  for (const VarDefinition& c : sql.columns)
    if (c.number > columnCount)
      return call.fail("[07009] column " + std::to_string(c.number) + " is not in the result", kDiagBadArgument);

  STRM_Stream* out = call.reply;
  const uint32_t countAt = replyOffset(out);
  STRM_PutInt32(out, 0);
  STRM_PutInt32(out, 0);
  const uint32_t rowsStart = replyOffset(out);
  int32_t rows = 0;
  bool finished = false;
  while (rows < wanted && replyOffset(out) - rowsStart < kFetchBlockBytes) {
    if (!sql.rowPending) {
      const int rc = step(call, sql.stmt);
      syncTransaction(*t.logon);
      if (rc == SQLITE_DONE) {
        finished = true;
        break;
      }
      if (rc != SQLITE_ROW) {
        sql.hasResult = sql.onRow = false;
        ReplyStatus status = databaseError(call, sqlite3_db_handle(sql.stmt), rc);
        sqlite3_reset(sql.stmt);
        return status;
      }
    }
    sql.rowPending = false;
    sql.onRow = true;
    for (const VarDefinition& c : sql.columns) {
      const int column = c.number - 1;
      if (sqlite3_column_type(sql.stmt, column) == SQLITE_NULL) {
        STRM_PutCompactInt32(out, -1);
        continue;
      }
      STRM_PutCompactInt32(out, 0);
      std::string error;
      // A row id read as binary goes in the form its parameter comes back in.
      const bool rowId = c.attribute == kRowIdSqlType && c.type == kWireBinary;
      if (rowId ? !putRowIdValue(out, sql.stmt, column, c.length, error)
                : !putColumnValue(out, sql.stmt, column, c.type, c.length, error)) {
        call.fail(error + " (row " + std::to_string(rows + 1) + " of the block, column " + std::to_string(c.number) + ")",
                  kDiagBadArgument);
        return ReplyStatus::Error;
      }
    }
    if (STRM_GetError(out) != 0) return call.fail("[HY001] the block could not be built", kDiagTooMany);
    ++rows;
  }
  if (finished) {
    // The result is over: its locks go now, not when the client closes the cursor.
    sqlite3_reset(sql.stmt);
    sql.hasResult = sql.onRow = false;
  }
  STRM_PutInt32At(out, int32_t(countAt), rows);
  STRM_PutInt32At(out, int32_t(countAt + 4), finished ? 0 : 1);
  STRM_PutInt32(out, 0);  // no output parameters
  return ReplyStatus::Ok;
}

// 18 PartialFetch: CU16 cursor; CI32 column; CI16 type; CI32 bytes wanted; STR argument; CI32
// bytes received so far.  A piece of the current row's value, with what remains behind it.
ReplyStatus partialFetch(VerbCall& call) {
  Target t;
  if (!readCursor(call, t)) return ReplyStatus::Error;
  int32_t column = 0, wanted = 0, offset = 0;
  int16_t type = 0;
  std::string argument;
  STRM_GetCompactInt32(call.body, &column);
  STRM_GetCompactInt16(call.body, &type);
  STRM_GetCompactInt32(call.body, &wanted);
  if (STRM_GetError(call.body) != 0 || !readText(call.body, argument)) return malformed(call, "PartialFetch unreadable");
  STRM_GetCompactInt32(call.body, &offset);
  if (STRM_GetError(call.body) != 0) return malformed(call, "PartialFetch offset missing");
  SqlCursor& sql = *t.sql;
  if (sql.stmt == nullptr || !sql.onRow) return call.fail("[24000] the cursor is not on a row", kDiagBadArgument);
  if (column < 1 || column > sqlite3_column_count(sql.stmt))
    return call.fail("[07009] column " + std::to_string(column) + " is not in the result", kDiagBadArgument);
  if (!validWireType(type)) return call.fail("[HY004] type " + std::to_string(type) + " is not a wire type", kDiagBadArgument);
  if (wanted < 0 || offset < 0) return call.fail("[HY090] PartialFetch length or offset negative", kDiagBadArgument);
  const int index = column - 1;
  STRM_Stream* out = call.reply;
  if (sqlite3_column_type(sql.stmt, index) == SQLITE_NULL) {
    STRM_PutCompactInt32(out, -1);
    return ReplyStatus::Ok;
  }
  if (type != kWireText && type != kWireBinary) {
    // A fixed-size value is never split: it travels whole.
    STRM_PutCompactInt32(out, 0);
    std::string error;
    if (!putColumnValue(out, sql.stmt, index, type, 0, error)) return call.fail(error, kDiagBadArgument);
    return ReplyStatus::Ok;
  }
  // Binary read as text is its hexadecimal form, as a Fetch sends it: two characters a byte.
  const bool blob = sqlite3_column_type(sql.stmt, index) == SQLITE_BLOB;
  const bool hex = blob && type == kWireText;
  const uint8_t* bytes = blob ? static_cast<const uint8_t*>(sqlite3_column_blob(sql.stmt, index))
                              : sqlite3_column_text(sql.stmt, index);
  const int64_t size = int64_t(sqlite3_column_bytes(sql.stmt, index)) * (hex ? 2 : 1);
  if (size > INT32_MAX) return call.fail("[HY000] the value is too long to travel", kDiagTooMany);
  const int32_t total = int32_t(size);
  if (offset > total)
    return call.fail("[HY019] offset " + std::to_string(offset) + " is past the value's " + std::to_string(total) +
                         " bytes",
                     kDiagBadArgument);
  int32_t piece = total - offset;
  if (piece > wanted) piece = wanted;
  if (piece > kMaxPieceBytes) piece = kMaxPieceBytes;
  STRM_PutCompactInt32(out, total - offset - piece);
  if (hex) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text(size_t(piece), '0');
    for (int32_t i = 0; i < piece; ++i) {
      const int32_t at = offset + i;
      const uint8_t byte = bytes[at / 2];
      text[size_t(i)] = kDigits[(at % 2) == 0 ? byte >> 4 : byte & 15];
    }
    STRM_PutStringN(out, text.data(), piece);
    return ReplyStatus::Ok;
  }
  const char* at = bytes != nullptr ? reinterpret_cast<const char*>(bytes) + offset : "";
  if (type == kWireText)
    STRM_PutStringN(out, at, piece);
  else
    STRM_PutBytes(out, at, piece);
  return ReplyStatus::Ok;
}

// 17 PartialBind: CU16 cursor; CI32 parameter; CI16 type; CI16 attribute; CI32 total; STR
// name; CI32 indicator; unless -1 the piece.  Pieces collect until the total is there.
ReplyStatus partialBind(VerbCall& call) {
  Target t;
  if (!readCursor(call, t)) return ReplyStatus::Error;
  int32_t number = 0, total = 0, indicator = 0;
  int16_t type = 0, attribute = 0;
  std::string name;
  STRM_GetCompactInt32(call.body, &number);
  STRM_GetCompactInt16(call.body, &type);
  STRM_GetCompactInt16(call.body, &attribute);
  STRM_GetCompactInt32(call.body, &total);
  if (STRM_GetError(call.body) != 0) return malformed(call, "PartialBind header unreadable");
  const int32_t nameSize = STRM_PeekStringSize(call.body);
  if (STRM_GetError(call.body) != 0 || nameSize > kMaxDefinitionName || !readText(call.body, name))
    return malformed(call, "PartialBind name unreadable or too long");
  STRM_GetCompactInt32(call.body, &indicator);
  if (STRM_GetError(call.body) != 0) return malformed(call, "PartialBind indicator missing");
  SqlCursor& sql = *t.sql;
  const auto drop = [&](int32_t which) {
    auto found = sql.longValues.find(which);
    if (found == sql.longValues.end()) return;
    sql.longBytes -= found->second.bytes.size();
    sql.longValues.erase(found);
  };
  if (number < 1 || number > kMaxParameterNumber)
    return call.fail("[07009] parameter " + std::to_string(number) + " refused", kDiagBadArgument);
  if (type != kWireText && type != kWireBinary) {
    drop(number);
    return call.fail("[HY004] only character and binary values travel in pieces", kDiagBadArgument);
  }
  if (indicator < 0) {
    drop(number);
    LongValue& v = sql.longValues[number];
    v.type = type;
    v.null = true;
    return ReplyStatus::Ok;
  }
  if (total < 0 || uint32_t(total) > kMaxLongValue) {
    drop(number);
    return call.fail("[HY090] a value of " + std::to_string(total) + " bytes is larger than this server takes",
                     kDiagTooMany);
  }
  auto found = sql.longValues.find(number);
  if (found != sql.longValues.end() && !found->second.complete() &&
      (found->second.total != uint32_t(total) || found->second.type != type)) {
    drop(number);
    return call.fail("[HY000] a piece of parameter " + std::to_string(number) + " does not continue its value",
                     kDiagBadArgument);
  }
  if (found == sql.longValues.end() || found->second.complete()) {
    drop(number);
    // The whole value is bounded per cursor before any of it is kept.
    if (sql.longBytes + uint64_t(uint32_t(total)) > kMaxLongBytesPerCursor)
      return call.fail("[HY000] the cursor holds as many long values as this server keeps", kDiagTooMany);
    LongValue& v = sql.longValues[number];
    v.type = type;
    v.total = uint32_t(total);
  }
  LongValue& v = sql.longValues[number];
  // The piece's length is checked against the request and what the value still lacks before it
  // is taken.
  const int32_t size = type == kWireText ? STRM_PeekStringSize(call.body) : STRM_PeekInt32(call.body);
  const uint32_t header = type == kWireText ? 0 : 4;
  if (STRM_GetError(call.body) != 0 || size < 0 || uint64_t(uint32_t(size)) + header > STRM_GetRemaining(call.body)) {
    drop(number);
    return malformed(call, "PartialBind piece runs past the request");
  }
  if (uint64_t(uint32_t(size)) > v.total - v.bytes.size()) {
    drop(number);
    return call.fail("[22001] the pieces of parameter " + std::to_string(number) + " are longer than their total",
                     kDiagBadArgument);
  }
  const size_t have = v.bytes.size();
  v.bytes.resize(have + size_t(size));
  int32_t got = size;
  if (type == kWireText)
    STRM_GetStringData(call.body, size > 0 ? &v.bytes[have] : nullptr, &got);
  else
    STRM_GetBytes(call.body, size > 0 ? &v.bytes[have] : nullptr, &got);
  if (STRM_GetError(call.body) != 0 || got != size) {
    drop(number);
    return malformed(call, "PartialBind piece unreadable");
  }
  sql.longBytes += size_t(size);
  return ReplyStatus::Ok;
}

int authorize(void*, int action, const char* a, const char*, const char*, const char*) {
  switch (action) {
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
      return SQLITE_DENY;
    case SQLITE_FUNCTION:
      return a != nullptr && sqlite3_stricmp(a, "load_extension") == 0 ? SQLITE_DENY : SQLITE_OK;
    case SQLITE_PRAGMA:
      return a != nullptr && (sqlite3_stricmp(a, "temp_store_directory") == 0 ||
                              sqlite3_stricmp(a, "data_store_directory") == 0)
                 ? SQLITE_DENY
                 : SQLITE_OK;
    default:
      return SQLITE_OK;
  }
}

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// 35 ExecRSN: CI16 request number; CU16 cursor; the values of the cursor's input parameter
// definitions.  Request 11, the type table, runs its fixed query on the cursor and takes no
// arguments; requests 1-10, the catalog functions, take theirs from the values (catalog_args.h)
// and run their query on SQLite's schema (catalog_queries.h).  The rows are fetched as after an
// execution.  The reply carries no output parameters.
ReplyStatus execRsn(VerbCall& call) {
  int16_t number = 0;
  STRM_GetCompactInt16(call.body, &number);
  if (STRM_GetError(call.body) != 0) return malformed(call, "ExecRSN request number unreadable");
  Target t;
  if (!readCursor(call, t)) return ReplyStatus::Error;
  dropLongValues(*t.sql);
  ReplyStatus status = ReplyStatus::Ok;
  if (number == kTypeTableRequest) {
    status = prepare(call, t, typeTableQuery(*call.session.config));
  } else {
    const std::vector<CatalogArgKind> kinds = catalogArgKinds(number);
    if (kinds.empty())
      return call.fail("[HYC00] server request " + std::to_string(number) + " is not served", kDiagBadArgument);
    std::vector<CatalogArg> args;
    CatalogQuery query;
    std::string error;
    if (!readCatalogArgs(call.body, t.sql->params, kinds, args, error) || !catalogQuery(number, args, query, error))
      return call.fail(error, error.rfind("[08S01]", 0) == 0 ? kDiagMalformed : kDiagBadArgument);
    status = prepare(call, t, query.sql);
    const int count = status == ReplyStatus::Ok ? sqlite3_bind_parameter_count(t.sql->stmt) : 0;
    for (size_t i = 0; i < query.binds.size() && int(i) < count && status == ReplyStatus::Ok; ++i) {
      const int rc = bindValue(t.sql->stmt, int(i) + 1, query.binds[i]);
      if (rc != SQLITE_OK) status = databaseError(call, t.logon->db, rc);
    }
  }
  if (status != ReplyStatus::Ok) return status;
  int64_t rowCount = -1;
  status = run(call, t, rowCount);
  if (status != ReplyStatus::Ok) return status;
  STRM_PutInt32(call.reply, 0);
  return ReplyStatus::Ok;
}

}  // namespace

SqlCursor::~SqlCursor() {
  if (stmt != nullptr) sqlite3_finalize(stmt);
}

SqlCursor& sqlOf(CursorState& cursor) {
  if (!cursor.sql) cursor.sql = std::make_shared<SqlCursor>();
  return *cursor.sql;
}

SqlLogon& sqlOf(LogonState& logon) {
  if (!logon.sql) logon.sql = std::make_shared<SqlLogon>();
  return *logon.sql;
}

void endCursorResult(CursorState& cursor) {
  if (!cursor.sql) return;
  SqlCursor& sql = *cursor.sql;
  if (sql.stmt != nullptr) sqlite3_reset(sql.stmt);
  sql.hasResult = sql.rowPending = sql.onRow = false;
}

void guardDatabase(sqlite3* db) {
  // No database but its own: ATTACH (and VACUUM INTO, which attaches) cannot name a file.
  sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
  sqlite3_limit(db, SQLITE_LIMIT_LENGTH, kMaxValueBytes);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_set_authorizer(db, authorize, nullptr);
  // The catalog requests' type columns (catalog_types.h).
  registerCatalogFunctions(db);
}

std::string sqlStateOf(int code, const std::string& message) {
  switch (code & 0xFF) {
    case SQLITE_CONSTRAINT: return "23000";
    case SQLITE_INTERRUPT: return "HY008";
    case SQLITE_NOMEM: return "HY001";
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return "40001";
    case SQLITE_READONLY: return "25006";
    case SQLITE_TOOBIG: return "22001";
    case SQLITE_MISMATCH: return "22018";
    case SQLITE_RANGE: return "07009";
    case SQLITE_AUTH: return "42000";
    case SQLITE_ERROR:
      if (startsWith(message, "no such table") || startsWith(message, "no such view")) return "42S02";
      if (startsWith(message, "no such column")) return "42S22";
      if (startsWith(message, "no such index")) return "42S12";
      if (startsWith(message, "index ") && message.find("already exists") != std::string::npos) return "42S11";
      if (message.find("already exists") != std::string::npos) return "42S01";
      return "42000";
    default: return "HY000";
  }
}

void registerSqlVerbs(VerbRegistry& registry) {
  registry.add(1, associate);
  registry.add(6, defineDescribe);
  registry.add(7, extendedDefine);
  registry.add(8, fetch);
  registry.add(9, freeVariables);
  registry.add(10, getDescribe);
  registry.add(14, exec);
  registry.add(15, nextResult);
  registry.add(17, partialBind);
  registry.add(18, partialFetch);
  registry.add(30, immediate);
  registry.add(34, execDirect);
  registry.add(41, defineDescribe);
  registry.add(42, getDescribe);
  registry.add(47, execArray);
  registry.add(35, execRsn);
}

}  // namespace crvtestsrv
