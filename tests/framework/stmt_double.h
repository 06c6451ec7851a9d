// ScriptedStatement: a statement of the framework's test connection that plays the product's
// part from scripts.  It answers fetchNextRow / readColumnValue / getAffectedRowCount from an
// in-memory result table, records every sendParamValue call (number, bytes, length or
// indicator, piece code), answers describeParamCore from a table, and lets a test replace
// executeCore and the statement-layer operations other layers call (cancelDataAtExecution,
// downgradeConcurrency, emulateSetPos).  Each hook can be made to fail (HY000 posted) and every
// call is recorded by name.
//
// Typical use:
//   fwtest::Handles h;
//   auto* stmt = new stmtdouble::ScriptedStatement(h.conn);
//   ASSERT_EQ(stmt->init(), 0);
//   stmt->result.rows = {{stmtdouble::Cell::text("a")}, {stmtdouble::Cell::null()}};
//   ... stmt->sends[0].piece ...
//   delete stmt;
#ifndef TESTS_FRAMEWORK_STMT_DOUBLE_H
#define TESTS_FRAMEWORK_STMT_DOUBLE_H

#include <sql.h>
#include <sqlext.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "framework/basestmt.h"
#include "fwtest.h"
#include "hxutilw/basestr.h"

namespace stmtdouble {

// One value of the result table: bytes as the product would deliver them, or NULL.
struct Cell {
  bool isNull = false;
  std::string bytes;
  static Cell text(const std::string& value) { return Cell{false, value}; }
  static Cell null() { return Cell{true, std::string()}; }
};

struct Table {
  std::vector<std::vector<Cell>> rows;
};

// One recorded sendParamValue call.  bytes holds what data pointed at: lengthOrIndicator bytes
// when that is a length (>= 0), nothing for an indicator or a null pointer.
struct SentValue {
  SQLUSMALLINT number;
  std::string bytes;
  SQLLEN lengthOrIndicator;
  int piece;
  bool nullData;
};

// What describeParamCore answers for a parameter number.
struct ParamDescription {
  SQLSMALLINT sqlType = SQL_VARCHAR;
  SQLULEN size = 0;
  SQLSMALLINT decimalDigits = 0;
  SQLSMALLINT nullable = SQL_NULLABLE_UNKNOWN;
};

class ScriptedStatement : public BaseStatement {
 public:
  explicit ScriptedStatement(BaseConnection* owner) : BaseStatement(owner) {}

  /* ---- the product's operations ---- */
  int executeSql() override {
    record("executeSql");
    if (fails("executeSql")) return fail();
    executed = true;
    currentRow = -1;
    return 0;
  }
  int fetchNextRow(int* atEnd) override {
    record("fetchNextRow");
    if (fails("fetchNextRow")) return fail();
    if (currentRow + 1 < static_cast<long>(result.rows.size())) {
      ++currentRow;
      *atEnd = 0;
    } else {
      currentRow = static_cast<long>(result.rows.size());
      *atEnd = 1;
    }
    return 0;
  }
  // Copies the cell's bytes (cut to the capacity) and stores the full length, or SQL_NULL_DATA.
  int readColumnValue(SQLUSMALLINT column, SQLSMALLINT cType, BaseOutputBuffer* buffer) override {
    record("readColumnValue(" + std::to_string(column) + "," + std::to_string(cType) + ")");
    if (fails("readColumnValue")) return fail();
    if (currentRow < 0 || currentRow >= static_cast<long>(result.rows.size()) || column == 0 ||
        column > result.rows[static_cast<size_t>(currentRow)].size()) {
      raiseState(RT_STATE_07009);
      return 1;
    }
    const Cell& cell = result.rows[static_cast<size_t>(currentRow)][column - 1];
    if (cell.isNull) {
      buffer->setLength(SQL_NULL_DATA);
      return 0;
    }
    const SQLLEN room = buffer->capacity > 0 ? buffer->capacity : 0;
    const SQLLEN size = static_cast<SQLLEN>(cell.bytes.size());
    if (buffer->data != nullptr && room > 0) std::memcpy(buffer->data, cell.bytes.data(), static_cast<size_t>(size < room ? size : room));
    buffer->setLength(size);
    return 0;
  }
  int getAffectedRowCount(SQLLEN* count) override {
    record("getAffectedRowCount");
    if (fails("getAffectedRowCount")) return fail();
    *count = affectedRows;
    return 0;
  }
  int sendParamValue(SQLUSMALLINT number, const void* data, SQLLEN lengthOrIndicator, int piece) override {
    record("sendParamValue(" + std::to_string(number) + "," + std::to_string(piece) + ")");
    SentValue sent{number, std::string(), lengthOrIndicator, piece, data == nullptr};
    if (data != nullptr && lengthOrIndicator > 0)
      sent.bytes.assign(static_cast<const char*>(data), static_cast<size_t>(lengthOrIndicator));
    sends.push_back(sent);
    if (failSendAt != 0 && static_cast<int>(sends.size()) == failSendAt) return fail();
    return fails("sendParamValue") ? fail() : 0;
  }
  int describeParamCore(SQLUSMALLINT number, SQLSMALLINT* sqlType, SQLULEN* size, SQLSMALLINT* decimalDigits,
                        SQLSMALLINT* nullable) override {
    record("describeParamCore(" + std::to_string(number) + ")");
    if (fails("describeParamCore")) return fail();
    auto it = paramDescriptions.find(number);
    if (it == paramDescriptions.end()) return 1;
    if (sqlType != nullptr) *sqlType = it->second.sqlType;
    if (size != nullptr) *size = it->second.size;
    if (decimalDigits != nullptr) *decimalDigits = it->second.decimalDigits;
    if (nullable != nullptr) *nullable = it->second.nullable;
    return 0;
  }

  /* ---- the execution engine and the statement-layer operations ---- */
  // executeCoreScript, when set, decides; otherwise executeSql runs and no more data is needed.
  int executeCore(SQLUSMALLINT number, SQLUSMALLINT* moreData, int reserved) override {
    record("executeCore(" + std::to_string(number) + ")");
    if (executeCoreScript) return executeCoreScript(number, moreData, reserved);
    if (moreData != nullptr) *moreData = 0;
    return executeSql();
  }
  int cancelDataAtExecution() override {
    record("cancelDataAtExecution");
    if (cancelDataAtExecutionResult >= 0) return cancelDataAtExecutionResult;
    return BaseStatement::cancelDataAtExecution();
  }
  void downgradeConcurrency() override {
    record("downgradeConcurrency");
    BaseStatement::downgradeConcurrency();
  }
  int emulateSetPos(SQLUSMALLINT current, SQLUSMALLINT* moreData) override {
    record("emulateSetPos(" + std::to_string(current) + ")");
    if (emulateSetPosScript) return emulateSetPosScript(current, moreData);
    if (moreData != nullptr) *moreData = 0;
    return fails("emulateSetPos") ? fail() : 0;
  }

  /* ---- hooks the framework calls, recorded ---- */
  int closeStatement(int drop) override {
    record(drop ? "closeStatement(drop)" : "closeStatement(keep)");
    return fails("closeStatement") ? fail() : 0;
  }
  int closeCursorCore() override {
    record("closeCursorCore");
    return fails("closeCursorCore") ? fail() : 0;
  }
  int resetParams(int flag) override {
    record("resetParams(" + std::to_string(flag) + ")");
    return fails("resetParams") ? fail() : 0;
  }
  int abortSetPosNative() override {
    record("abortSetPosNative");
    return 0;
  }
  int finishPendingRowAction() override {
    record("finishPendingRowAction");
    return fails("finishPendingRowAction") ? fail() : 0;
  }
  int findRowCount(SQLLEN* count) override {
    record("findRowCount");
    if (fails("findRowCount")) return fail();
    *count = static_cast<SQLLEN>(result.rows.size());
    return 0;
  }
  int describeResultSet() override {
    record("describeResultSet");
    if (fails("describeResultSet")) return fail();
    if (ird == nullptr) return 0;
    RtCritSecGuard guard(ird->recordLock);
    if (ird->setHighestRecord(static_cast<int32_t>(resultColumns)) != 0) return 1;
    stateFlags |= StResultDescribed;
    return 0;
  }
  void cancelRunningFunction() override {
    cancelsSeen.fetch_add(1);
    if (onCancelRunning) onCancelRunning();
  }
  int onEnterApi() override {
    entries.fetch_add(1);
    if (insideApi) insideApi(currentApiId.load());
    return failEnter ? fail() : 0;
  }
  int onLeaveApi() override { return failLeave ? fail() : 0; }

  /* ---- helpers ---- */
  // Runs body between enterApi(id) and leaveApi, as a statement function does.
  SQLRETURN call(uint16_t id, const std::function<SQLRETURN()>& body) {
    if (enterApi(id) != 0) return leaveApi(SQL_ERROR);
    return leaveApi(body());
  }
  int fail() {
    raiseState(RT_STATE_HY000);
    return 1;
  }
  bool fails(const std::string& hook) const { return failing.count(hook) != 0; }
  void record(const std::string& what) { calls.push_back(what); }

  Table result;
  uint32_t resultColumns = 0;  // IRD records describeResultSet makes
  long currentRow = -1;
  bool executed = false;
  SQLLEN affectedRows = 0;
  std::vector<SentValue> sends;
  int failSendAt = 0;  // the n-th send (from 1) fails
  std::map<SQLUSMALLINT, ParamDescription> paramDescriptions;
  std::function<int(SQLUSMALLINT, SQLUSMALLINT*, int)> executeCoreScript;
  std::function<int(SQLUSMALLINT, SQLUSMALLINT*)> emulateSetPosScript;
  int cancelDataAtExecutionResult = -1;  // >= 0: answered without the framework's body
  std::set<std::string> failing;         // hook names that post HY000 and fail
  std::vector<std::string> calls;        // touched by the thread inside the API only
  std::atomic<int> cancelsSeen{0};
  std::atomic<int> entries{0};
  std::function<void()> onCancelRunning;          // runs on the cancelling thread
  std::function<void(uint16_t)> insideApi;        // runs inside every entry
  int failEnter = 0;
  int failLeave = 0;
};

}  // namespace stmtdouble

#endif
