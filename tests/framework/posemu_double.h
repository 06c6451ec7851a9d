// A small SQL source for the positioned emulations: every statement of PosConnection (the
// application's and the framework's internal ones) is a PosStatement that keeps the text it was
// prepared with, logs each execution with the values sent for it on the connection, answers
// "SELECT COUNT(*) ..." with the connection's count, a SELECT with its scripted table and
// described columns, and anything else with the connection's affected-row count.  Rows are
// positioned absolutely; rows listed in deletedRows read as deleted.
#ifndef TESTS_FRAMEWORK_POSEMU_DOUBLE_H
#define TESTS_FRAMEWORK_POSEMU_DOUBLE_H

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "framework/basedsc.h"
#include "framework/basedscr.h"
#include "framework/basestmt.h"
#include "fwtest.h"
#include "stmt_double.h"

namespace posdouble {

struct ColumnSpec {
  std::u16string name;
  SQLSMALLINT sqlType = SQL_VARCHAR;
  SQLULEN length = 20;
  SQLSMALLINT searchable = SQL_SEARCHABLE;
  SQLSMALLINT updatable = SQL_ATTR_WRITE;
  bool key = true;
};

struct Execution {
  std::u16string text;
  std::vector<stmtdouble::SentValue> sends;
};

class PosConnection : public fwtest::TestConnection {
 public:
  explicit PosConnection(BaseEnv* env) : TestConnection(env) {}
  BaseStatement* createStatement() override;
  std::vector<Execution> log;
  std::vector<std::u16string> prepared;
  int64_t count = 1;
  SQLLEN affected = 1;
  int failExecutions = 0;  // the n-th logged execution (from 1) fails
};

class PosStatement : public stmtdouble::ScriptedStatement {
 public:
  explicit PosStatement(BaseConnection* owner) : ScriptedStatement(owner) {}
  PosConnection* pos() { return static_cast<PosConnection*>(connection); }

  int prepareSqlW(const SQLWCHAR* text, SQLINTEGER length) override {
    preparedText.assign(reinterpret_cast<const char16_t*>(text), static_cast<size_t>(length));
    pos()->prepared.push_back(preparedText);
    return fails("prepareSqlW") ? fail() : 0;
  }
  int executeCore(SQLUSMALLINT number, SQLUSMALLINT* moreData, int reserved) override {
    return BaseStatement::executeCore(number, moreData, reserved);
  }
  int emulateSetPos(SQLUSMALLINT current, SQLUSMALLINT* moreData) override {
    return BaseStatement::emulateSetPos(current, moreData);
  }
  int executeSql() override {
    pos()->log.push_back(Execution{preparedText, sends});
    sends.clear();
    if (pos()->failExecutions != 0 && static_cast<int>(pos()->log.size()) == pos()->failExecutions) return fail();
    currentRow = -1;
    if (preparedText.rfind(u"SELECT COUNT(*)", 0) == 0) {
      std::string bytes(8, '\0');
      std::memcpy(&bytes[0], &pos()->count, 8);
      result.rows = {{stmtdouble::Cell::text(bytes)}};
      resultColumns = 1;
      columns.clear();
    } else if (preparedText.rfind(u"SELECT", 0) == 0) {
      result = table;
      resultColumns = static_cast<uint32_t>(columns.size());
    } else {
      resultColumns = 0;
      affectedRows = pos()->affected;
    }
    // The product describes its result as it executes.
    clearResultColumns();
    return resultColumns > 0 ? describeResultSet() : 0;
  }
  int describeResultSet() override {
    if (ird == nullptr) return 0;
    RtCritSecGuard guard(ird->recordLock);
    if (ird->setHighestRecord(static_cast<int32_t>(resultColumns)) != 0) return 1;
    for (size_t c = 0; c < columns.size() && c < resultColumns; ++c) {
      auto* r = dynamic_cast<BaseIRDRecord*>(ird->recordAt(static_cast<int32_t>(c + 1)));
      const ColumnSpec& s = columns[c];
      r->type = s.sqlType;
      r->length = s.length;
      r->octetLength = static_cast<SQLLEN>(s.length);
      r->searchable = s.searchable;
      r->updatable = s.updatable;
      r->keyColumn = s.key ? 1 : 0;
      r->baseColumnName.assign(s.name.data(), static_cast<uint32_t>(s.name.size()));
    }
    if (resultColumns == 1 && columns.empty()) {
      auto* r = dynamic_cast<BaseIRDRecord*>(ird->recordAt(1));
      r->type = SQL_BIGINT;
    }
    stateFlags |= StResultDescribed;
    return 0;
  }
  int fetchAbsoluteRow(SQLLEN row, SQLUSMALLINT* status, int) override {
    if (fails("fetchAbsoluteRow")) return fail();
    if (row < 1 || row > static_cast<SQLLEN>(result.rows.size())) {
      *status = SQL_ROW_NOROW;
      return 0;
    }
    currentRow = row - 1;
    *status = deletedRows.count(row) ? SQL_ROW_DELETED : SQL_ROW_SUCCESS;
    return 0;
  }
  // Raw cell bytes; a 4-byte integer cell for SQL_C_LONG is what the test wrote.
  std::u16string preparedText;
  std::vector<ColumnSpec> columns;
  stmtdouble::Table table;
  std::set<SQLLEN> deletedRows;
};

inline BaseStatement* PosConnection::createStatement() {
  record("createStatement");
  return new PosStatement(this);
}

inline std::string narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out.push_back(c < 128 ? static_cast<char>(c) : '?');
  return out;
}

}  // namespace posdouble

#endif
