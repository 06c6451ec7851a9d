// The statement verbs on the server side, run for real on the logon's SQLite database:
// Associate (1) prepares; Exec (14) and ExecDirect (34) bind the parameters and step (a row
// count of changes for data changes); ExecArray (47) runs one execution per parameter set
// inside a savepoint; NextResult (15) runs the next statement of the text; nImmediate (30) runs
// a list of statements; DefineDescribe (6, 41) keeps the logon's describe layouts; GetDescribe
// (10, 42) answers from the prepared statement; ExtendedDefine (7) and FreeVariabels (9) keep
// the wire types the client wants; Fetch (8) steps in blocks while the client fetches (rows are
// never collected whole); PartialFetch (18) and PartialBind (17) move long values in pieces.
//
// A cancel interrupts a running statement (its progress handler) and the verb fails with
// "[HY008]".  SQLite's errors come back as diagnostics with the SQLSTATE a user expects.
//
// Hostile clients: every count, length and piece size of a request is checked against what
// remains of it and against the caps below before it costs memory, and a client runs nothing
// but SQL on its own database: no ATTACH (so no other file), no extensions, no pragmas that
// name directories (guardDatabase).
#ifndef TESTSERVER_SQL_VERBS_H
#define TESTSERVER_SQL_VERBS_H

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core_dispatch.h"

namespace crvtestsrv {

// Caps on what one request or object may make the server hold.
constexpr int32_t kMaxDescribeItems = 64;             // entries of one describe layout
constexpr int32_t kMaxDescribeItemSize = 65536;       // room of one layout entry
constexpr size_t kMaxDefinitionsPerCursor = 4096;     // column and parameter definitions together
constexpr int32_t kMaxDefinitionName = 1024;          // bytes of a definition's name
constexpr int32_t kMaxArraySets = 100000;             // parameter sets of one ExecArray
constexpr int32_t kMaxImmediateStatements = 1024;     // statements of one nImmediate
constexpr uint32_t kMaxLongValue = 16u << 20;         // total length of one PartialBind value
constexpr size_t kMaxLongBytesPerCursor = 64u << 20;  // PartialBind bytes one cursor holds
constexpr int32_t kMaxPieceBytes = 1 << 20;           // one PartialFetch piece
constexpr int32_t kMaxValueBytes = 64 << 20;          // longest value SQLite may build
// Bytes of rows one Fetch reply carries at most (at least one row always travels): about the
// client's default message size, so a block fits its buffer.
constexpr size_t kFetchBlockBytes = 30000;

// One variable definition as ExtendedDefine carried it.
struct VarDefinition {
  uint16_t number = 0;  // the client's column or parameter number (1-based)
  int16_t type = 0;     // wire type 1..11
  int16_t attribute = 0;
  int16_t kind = 0;     // 1 column; 2 input, 5 output, 6 input/output parameter
  int32_t length = 0;
  std::string name;
  int32_t value1 = 0, value2 = 0;
};

// A parameter value arriving in pieces (PartialBind).
struct LongValue {
  int16_t type = 0;
  bool null = false;
  uint32_t total = 0;  // announced length
  std::string bytes;   // what arrived
  bool complete() const { return null || bytes.size() == total; }
};

struct SqlCursor {
  SqlCursor() = default;
  ~SqlCursor();
  SqlCursor(const SqlCursor&) = delete;
  SqlCursor& operator=(const SqlCursor&) = delete;

  sqlite3_stmt* stmt = nullptr;  // owned
  std::string tail;              // statements of the text behind the prepared one (NextResult)
  bool hasResult = false;        // executed, and rows may remain to fetch
  bool rowPending = false;       // the execution stepped onto a row the client has not had
  bool onRow = false;            // the statement sits on the row the client fetched last
  std::vector<VarDefinition> columns;
  std::vector<VarDefinition> params;
  std::map<int32_t, LongValue> longValues;  // by parameter number
  size_t longBytes = 0;
};

struct DescribeEntry {
  int32_t item = 0;
  int16_t type = 0;
  int32_t size = 0;
};

struct SqlLogon {
  // [0] columns (verb 6), [1] parameters (verb 41).
  std::vector<DescribeEntry> layouts[2];
  bool defined[2] = {false, false};
};

// Restricts a database a client's logon opened: no ATTACH or DETACH, no extension loading, no
// pragmas that set directories, values bounded, the schema not writable by SQL.
void guardDatabase(sqlite3* db);

// CloseCursor: the cursor's result ends (the statement stays prepared for the next Exec).
void endCursorResult(CursorState& cursor);

// The cursor's SQL state, made on first use.
SqlCursor& sqlOf(CursorState& cursor);
SqlLogon& sqlOf(LogonState& logon);

// The SQLSTATE of a SQLite result code and message ("42S02" for "no such table: x", ...).
std::string sqlStateOf(int code, const std::string& message);

void registerSqlVerbs(VerbRegistry& registry);

}  // namespace crvtestsrv

#endif
