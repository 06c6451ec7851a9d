// Execution: SQLExecute and SQLExecDirect over the framework's execution engine on a scripted
// statement (the driver's side recorded: every value handed to sendParamValue, every
// executeSql), parameter arrays row by row and whole, the statuses and rows processed, the
// checks of every binding and their messages, data at execution inside an array, the autocommit
// wrap, the type-change check, the return-value marker, SQLRowCount and SQLMoreResults, the
// ODBC 3 SQL_NO_DATA of a searched UPDATE, allocation failure stepped through an array, and
// statements of one connection executing arrays on several threads.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/basedsc.h"
#include "framework/basedscr.h"
#include "framework/basepara.h"
#include "framework/baseinfo.h"
#include "framework/basesql.h"
#include "framework/stmtexec.h"
#include "fwtest.h"
#include "hxutilw/allocstep.h"
#include "stmt_double.h"

namespace {

using fwtest::Handles;
using fwtest::stateOf;
using fwtest::textOf;

std::u16string u16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The scripted statement with the framework's own execution engine, a prepare that only keeps
// what the prepare core would (text, classification, marker count) and scripted driver answers.
class ExecStatement : public stmtdouble::ScriptedStatement {
 public:
  // Each execution touches one row unless a test says otherwise.
  explicit ExecStatement(BaseConnection* owner) : ScriptedStatement(owner) { affectedRows = 1; }

  int executeCore(SQLUSMALLINT number, SQLUSMALLINT* moreData, int reserved) override {
    record("executeCore(" + std::to_string(number) + ")");
    return BaseStatement::executeCore(number, moreData, reserved);
  }
  int doPrepare(BaseSqlW* parsed) override {
    record("doPrepare");
    ++prepares;
    if (fails("doPrepare")) return fail();
    SQLINTEGER length = static_cast<SQLINTEGER>(parsed->length);
    if (saveStatementText(reinterpret_cast<const SQLWCHAR*>(parsed->text), &length) != 0) return 1;
    auto* copy = new BaseSqlW();
    if (copy == nullptr) return 1;
    if (copy->assign(*parsed) != 0) {
      delete copy;
      return 1;
    }
    copy->classify();
    int32_t hidden = 0;
    if (copy->statementKind == SqlKindSelect && copy->parseSelect(0, &hidden) != 0) {
      delete copy;
      return 1;
    }
    delete parsedStatement;
    parsedStatement = copy;
    statementKind = static_cast<uint32_t>(copy->statementKind);
    paramMarkerCount = markers;
    stateFlags |= StParamHandling;
    state = StatePrepared;
    return 0;
  }
  int executeSql() override {
    ++executions;
    record("executeSql");
    if (failExecuteAt != 0 && executions == failExecuteAt) return fail();
    if (warnExecuteAt != 0 && executions == warnExecuteAt) raiseStateWarning(RT_STATE_01000);
    if (fails("executeSql")) return fail();
    if (resultColumns > 0 && describeResultSet() != 0) return 1;
    return 0;
  }
  int sendParamValue(SQLUSMALLINT number, const void* data, SQLLEN lengthOrIndicator, int piece) override {
    const int rc = ScriptedStatement::sendParamValue(number, data, lengthOrIndicator, piece);
    if (rc == 0 && warnSends) raiseStateWarning(RT_STATE_01000);
    return rc;
  }
  int getAffectedRowCount(SQLLEN* count) override {
    record("getAffectedRowCount");
    if (fails("getAffectedRowCount")) return fail();
    const size_t i = static_cast<size_t>(executions > 0 ? executions - 1 : 0);
    *count = i < rowsPerExecution.size() ? rowsPerExecution[i] : affectedRows;
    return 0;
  }
  int canBatchParamArray() override { return arrayMode; }
  int moreResultsCore(int* noMore) override {
    record("moreResultsCore");
    if (fails("moreResultsCore")) return fail();
    *noMore = moreResultsLeft > 0 ? 0 : 1;
    if (moreResultsLeft > 0) --moreResultsLeft;
    return 0;
  }
  int generateDefaultCursorName() override {
    record("generateDefaultCursorName");
    hasCursorName = true;
    return 0;
  }

  // As SQLPrepare leaves a statement: its text kept, classified and counted.
  void prepared(const std::string& text, uint16_t markerCount) {
    markers = markerCount;
    std::u16string t = u16(text);
    BaseSqlW parsed(t.c_str(), static_cast<SQLINTEGER>(t.size()));
    ASSERT_EQ(doPrepare(&parsed), 0);
    resultOrigin = OriginPrepared;
  }
  BaseAppDescriptor* apd() { return dynamic_cast<BaseAppDescriptor*>(currentApd); }
  BaseImplDescriptor* ipdHeader() { return dynamic_cast<BaseImplDescriptor*>(ipd); }
  int count(const std::string& call) const {
    int n = 0;
    for (const auto& c : calls) n += c == call ? 1 : 0;
    return n;
  }

  uint16_t markers = 0;
  int prepares = 0;
  int executions = 0;
  int failExecuteAt = 0;
  int warnExecuteAt = 0;
  bool warnSends = false;
  int arrayMode = 0;
  int moreResultsLeft = 0;
  std::vector<SQLLEN> rowsPerExecution;
};

class ExecFixture : public ::testing::Test {
 public:
  void SetUp() override {
    // The driver answers SQLGetInfo (the framework's own table would answer the commit
    // behaviour otherwise).
    h.conn->flagsA |= BaseConnection::DriverAnswersAllInfo;
    h.conn->driverAnswers[SQL_TXN_CAPABLE] = {FW_INFO_U16, SQL_TC_ALL, u""};
    h.conn->driverAnswers[SQL_CURSOR_COMMIT_BEHAVIOR] = {FW_INFO_U16, SQL_CB_PRESERVE, u""};
    stmt = fresh();
  }
  void TearDown() override { delete stmt; }
  ExecStatement* fresh() {
    auto* s = new ExecStatement(h.conn);
    EXPECT_EQ(s->init(), 0);
    return s;
  }
  void odbc2(bool on) {
    if (on) h.env->flags |= BaseEnv::Odbc2Behaviour;
    else h.env->flags &= ~static_cast<uint32_t>(BaseEnv::Odbc2Behaviour);
  }
  // A parameter array of `rows` rows with a status array and a rows-processed counter.
  void arrayOf(SQLULEN rows) {
    stmt->apd()->arraySize = rows;
    statuses.assign(rows, 0xEEEE);
    stmt->ipd->arrayStatusPtr = statuses.data();
    stmt->ipdHeader()->rowsProcessedPtr = &processed;
  }
  SQLRETURN bindInt(SQLUSMALLINT n, SQLINTEGER* values, SQLLEN* lengths, SQLSMALLINT io = SQL_PARAM_INPUT) {
    return stmt->bindParameter(n, io, SQL_C_LONG, SQL_INTEGER, 10, 0, values, 0, lengths);
  }
  SQLRETURN bindText(SQLUSMALLINT n, char* values, SQLLEN width, SQLLEN* lengths, SQLULEN size = 20) {
    return stmt->bindParameter(n, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, size, 0, values, width, lengths);
  }
  std::string state(int n = 1) { return stateOf(stmt->diagnostics, n); }
  std::u16string text(int n = 1) { return textOf(stmt->diagnostics, n); }
  std::vector<SQLUSMALLINT> statusList() { return std::vector<SQLUSMALLINT>(statuses.begin(), statuses.end()); }

  Handles h;
  ExecStatement* stmt = nullptr;
  std::vector<SQLUSMALLINT> statuses;
  SQLULEN processed = 0;
};

bool contains(const std::u16string& haystack, const std::string& needle) {
  return haystack.find(u16(needle)) != std::u16string::npos;
}

/* ---------------------------------------------------------------- parameter arrays row by row */

// The second row fails in the driver: it is marked 5, the third is never executed and stays 7.
TEST_F(ExecFixture, ArrayRowFailingInTheDriverStopsTheArray) {
  stmt->prepared("INSERT INTO t VALUES (?)", 1);
  SQLINTEGER values[3] = {10, 20, 30};
  SQLLEN lengths[3] = {4, 4, 4};
  ASSERT_EQ(bindInt(1, values, lengths), SQL_SUCCESS);
  arrayOf(3);
  stmt->failExecuteAt = 2;
  stmt->rowsPerExecution = {1, 1, 1};
  EXPECT_EQ(stmt->execute(), SQL_ERROR);
  EXPECT_EQ(statusList(), (std::vector<SQLUSMALLINT>{SQL_PARAM_SUCCESS, SQL_PARAM_ERROR, SQL_PARAM_UNUSED}));
  EXPECT_EQ(stmt->executions, 2);
  EXPECT_EQ(processed, 2u);
  ASSERT_EQ(stmt->sends.size(), 2u);
  EXPECT_EQ(stmt->sends[1].bytes, std::string(reinterpret_cast<const char*>(&values[1]), 4));
  EXPECT_EQ(state(), "HY000");
  // The statement stays prepared and executes again from the first row.
  stmt->failExecuteAt = 0;
  EXPECT_EQ(stmt->execute(), SQL_SUCCESS);
  EXPECT_EQ(statusList(), (std::vector<SQLUSMALLINT>{0, 0, 0}));
}

// A row failing in the checks before its execution keeps status 7, and the diagnostic carries
// the parameter's number and the row.
TEST_F(ExecFixture, ArrayRowFailingInTheChecksKeepsUnused) {
  stmt->prepared("INSERT INTO t VALUES (?, ?)", 2);
  SQLINTEGER numbers[3] = {1, 2, 3};
  SQLLEN numberLengths[3] = {0, 0, 0};
  char texts[3][8] = {"a", "b", "c"};
  SQLLEN textLengths[3] = {1, -4, 1};
  ASSERT_EQ(bindInt(1, numbers, numberLengths), SQL_SUCCESS);
  ASSERT_EQ(bindText(2, &texts[0][0], 8, textLengths), SQL_SUCCESS);
  arrayOf(3);
  stmt->warnExecuteAt = 1;
  EXPECT_EQ(stmt->execute(), SQL_ERROR);
  EXPECT_EQ(statusList(), (std::vector<SQLUSMALLINT>{SQL_PARAM_SUCCESS_WITH_INFO, SQL_PARAM_UNUSED, SQL_PARAM_UNUSED}));
  EXPECT_EQ(stmt->executions, 1);
  // The warning of row 1 and the error of row 2.
  ASSERT_EQ(stmt->diagnostics.recordCount(), 2u);
  int errorAt = state(1) == "HY090" ? 1 : 2;
  EXPECT_EQ(state(errorAt), "HY090");
  EXPECT_EQ(text(errorAt), u"[Halvorsund][ODBC Corvantis driver]Negative length given for parameter 2.");
  SQLLEN row = 0;
  ASSERT_EQ(stmt->diagnostics.getDiagField(static_cast<SQLSMALLINT>(errorAt), SQL_DIAG_ROW_NUMBER, &row, 0, nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(row, 2);
}

// A data-at-execution value in row 2 of an array the driver would take whole: the array goes
// row by row, stops at row 2 with SQL_NEED_DATA, and SQLParamData / SQLPutData finish it with
// every row executed.
TEST_F(ExecFixture, DataAtExecutionInRowTwoSwitchesToRowByRow) {
  stmt->prepared("INSERT INTO t VALUES (?)", 1);
  char texts[3][8] = {"one", "", "three"};
  SQLLEN lengths[3] = {3, SQL_DATA_AT_EXEC, 5};
  ASSERT_EQ(bindText(1, &texts[0][0], 8, lengths), SQL_SUCCESS);
  arrayOf(3);
  stmt->arrayMode = FW_ARRAY_WHOLE;
  EXPECT_EQ(stmt->execute(), SQL_NEED_DATA);
  EXPECT_EQ(stmt->count("resetParams(0)"), 1);
  EXPECT_EQ(stmt->executions, 1);
  EXPECT_EQ(processed, 2u);
  EXPECT_EQ(stmt->paramArrayRow, 1);
  EXPECT_EQ(stmt->state, BaseStatement::StateNeedData);
  EXPECT_EQ(statuses[0], SQL_PARAM_SUCCESS);
  EXPECT_EQ(statuses[1], SQL_PARAM_UNUSED);
  for (const auto& sent : stmt->sends) EXPECT_NE(sent.piece, 5) << "nothing was handed over whole";

  SQLPOINTER token = nullptr;
  ASSERT_EQ(stmt->paramData(&token), SQL_NEED_DATA);
  EXPECT_EQ(token, static_cast<SQLPOINTER>(&texts[0][0]));
  ASSERT_EQ(stmt->putData(const_cast<char*>("two"), 3), SQL_SUCCESS);
  ASSERT_EQ(stmt->paramData(&token), SQL_SUCCESS);
  EXPECT_EQ(stmt->executions, 3);
  EXPECT_EQ(processed, 3u);
  EXPECT_EQ(statusList(), (std::vector<SQLUSMALLINT>{0, 0, 0}));
  std::vector<std::string> values;
  for (const auto& sent : stmt->sends) values.push_back(sent.bytes);
  EXPECT_EQ(values, (std::vector<std::string>{"one", "two", "three"}));
}

// A row that SQLParamData finishes and that then fails ends the data-at-execution sequence: the
// Driver Manager takes the statement back to prepared (SQLExecute) or allocated
// (SQLExecDirect) after the error, so the statement must execute again, not answer HY010.
struct DataAtExecFailure {
  const char* name;
  bool direct;
  bool driverFails;  // else the next parameter of the row fails its checks
  const char* sqlstate;
};

class ExecDataAtExecFailure : public ExecFixture, public ::testing::WithParamInterface<DataAtExecFailure> {};

TEST_P(ExecDataAtExecFailure, StatementExecutesAgain) {
  const DataAtExecFailure& c = GetParam();
  std::u16string sql = u"INSERT INTO t VALUES (?, ?)";
  if (c.direct) stmt->markers = 2;
  else stmt->prepared("INSERT INTO t VALUES (?, ?)", 2);
  char first[8] = "";
  SQLLEN firstLength = SQL_DATA_AT_EXEC;
  char second[8] = "xy";
  SQLLEN secondLength = c.driverFails ? 2 : -4;
  ASSERT_EQ(bindText(1, first, 8, &firstLength), SQL_SUCCESS);
  ASSERT_EQ(bindText(2, second, 8, &secondLength), SQL_SUCCESS);
  if (c.driverFails) stmt->failExecuteAt = 1;
  auto run = [&] {
    return c.direct ? stmt->execDirect(reinterpret_cast<SQLWCHAR*>(sql.data()), SQL_NTS) : stmt->execute();
  };
  ASSERT_EQ(run(), SQL_NEED_DATA);
  SQLPOINTER token = nullptr;
  ASSERT_EQ(stmt->paramData(&token), SQL_NEED_DATA);
  ASSERT_EQ(stmt->putData(const_cast<char*>("one"), 3), SQL_SUCCESS);
  EXPECT_EQ(stmt->paramData(&token), SQL_ERROR);
  EXPECT_EQ(state(), c.sqlstate);
  EXPECT_EQ(stmt->state, c.direct ? BaseStatement::StateAllocated : BaseStatement::StatePrepared);

  stmt->failExecuteAt = 0;
  secondLength = 2;
  stmt->sends.clear();
  ASSERT_EQ(run(), SQL_NEED_DATA);
  ASSERT_EQ(stmt->paramData(&token), SQL_NEED_DATA);
  ASSERT_EQ(stmt->putData(const_cast<char*>("two"), 3), SQL_SUCCESS);
  EXPECT_EQ(stmt->paramData(&token), SQL_SUCCESS);
  std::vector<std::string> values;
  for (const auto& sent : stmt->sends) values.push_back(sent.bytes);
  EXPECT_EQ(values, (std::vector<std::string>{"two", "xy"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, ExecDataAtExecFailure,
                         ::testing::Values(DataAtExecFailure{"PreparedDriverFails", false, true, "HY000"},
                                           DataAtExecFailure{"PreparedCheckFails", false, false, "HY090"},
                                           DataAtExecFailure{"DirectDriverFails", true, true, "HY000"},
                                           DataAtExecFailure{"DirectCheckFails", true, false, "HY090"}),
                         [](const ::testing::TestParamInfo<DataAtExecFailure>& i) { return std::string(i.param.name); });

/* ---------------------------------------------------------------- the whole array */

// Mode 2: each parameter is checked over every row and handed over once with piece 5, the
// statement executes once.  The indicator arrays are exact-size heap blocks: a read past the
// last row is an AddressSanitizer report; a bad length in the last row proves the last row is
// read.
TEST_F(ExecFixture, WholeArrayColumnWise) {
  stmt->prepared("INSERT INTO t VALUES (?, ?)", 2);
  constexpr SQLULEN rows = 5;
  std::unique_ptr<SQLINTEGER[]> numbers(new SQLINTEGER[rows]);
  std::unique_ptr<SQLLEN[]> numberLengths(new SQLLEN[rows]);
  std::unique_ptr<char[]> texts(new char[rows * 4]);
  std::unique_ptr<SQLLEN[]> textLengths(new SQLLEN[rows]);
  for (SQLULEN i = 0; i < rows; ++i) {
    numbers[i] = static_cast<SQLINTEGER>(i);
    numberLengths[i] = 0;
    std::memcpy(&texts[i * 4], "abc", 4);
    textLengths[i] = i == 2 ? SQL_NULL_DATA : 3;
  }
  ASSERT_EQ(bindInt(1, numbers.get(), numberLengths.get()), SQL_SUCCESS);
  ASSERT_EQ(bindText(2, texts.get(), 4, textLengths.get()), SQL_SUCCESS);
  arrayOf(rows);
  stmt->arrayMode = FW_ARRAY_WHOLE;
  stmt->affectedRows = 5;
  EXPECT_EQ(stmt->execute(), SQL_SUCCESS);
  ASSERT_EQ(stmt->sends.size(), 2u);
  for (SQLUSMALLINT n = 1; n <= 2; ++n) {
    EXPECT_EQ(stmt->sends[n - 1].number, n);
    EXPECT_EQ(stmt->sends[n - 1].piece, 5);
    EXPECT_TRUE(stmt->sends[n - 1].nullData);
    EXPECT_EQ(stmt->sends[n - 1].lengthOrIndicator, 0);
  }
  EXPECT_EQ(stmt->executions, 1);
  EXPECT_EQ(stmt->affectedRowCount, 5);

  textLengths[rows - 1] = -4;
  stmt->sends.clear();
  EXPECT_EQ(stmt->execute(), SQL_ERROR);
  EXPECT_EQ(state(), "HY090");
  EXPECT_TRUE(contains(text(), "parameter 2."));
  EXPECT_EQ(stmt->executions, 1);
}

TEST_F(ExecFixture, WholeArrayRowWiseWithBindOffset) {
  struct Row {
    SQLINTEGER number;
    SQLLEN numberLength;
    char text[6];
    SQLLEN textLength;
  };
  stmt->prepared("INSERT INTO t VALUES (?, ?)", 2);
  constexpr SQLULEN rows = 3;
  // Bound to the first row of the block, the bind offset moves every row one on: the first row
  // is a decoy whose bad length fails the execution if it is read.
  std::unique_ptr<Row[]> block(new Row[rows + 1]);
  block[0] = Row{99, -4, "no", -4};
  for (SQLULEN i = 1; i <= rows; ++i) block[i] = Row{static_cast<SQLINTEGER>(i), 4, "xy", 2};
  Row* bound = block.get();
  SQLLEN offset = static_cast<SQLLEN>(sizeof(Row));
  ASSERT_EQ(bindInt(1, &bound->number, &bound->numberLength), SQL_SUCCESS);
  ASSERT_EQ(bindText(2, bound->text, 6, &bound->textLength), SQL_SUCCESS);
  arrayOf(rows);
  stmt->apd()->bindType = static_cast<SQLINTEGER>(sizeof(Row));
  stmt->apd()->bindOffsetPtr = &offset;
  stmt->arrayMode = FW_ARRAY_WHOLE;
  EXPECT_EQ(stmt->execute(), SQL_SUCCESS);
  EXPECT_EQ(stmt->sends.size(), 2u);
  EXPECT_EQ(stmt->executions, 1);
  // Row by row over the same binding: each row's own values reach the driver.
  stmt->arrayMode = FW_ARRAY_ROW_BY_ROW;
  stmt->sends.clear();
  EXPECT_EQ(stmt->execute(), SQL_SUCCESS);
  ASSERT_EQ(stmt->sends.size(), 6u);
  for (SQLULEN i = 0; i < rows; ++i) {
    EXPECT_EQ(stmt->sends[i * 2].bytes, std::string(reinterpret_cast<const char*>(&block[i + 1].number), 4));
    EXPECT_EQ(stmt->sends[i * 2 + 1].bytes, "xy");
  }
  EXPECT_EQ(statusList(), (std::vector<SQLUSMALLINT>{0, 0, 0}));
}

TEST_F(ExecFixture, WholeArrayRefusesAParameterBoundWithoutBufferLength) {
  stmt->prepared("INSERT INTO t VALUES (?)", 1);
  char texts[2][4] = {"a", "b"};
  SQLLEN lengths[2] = {1, 1};
  ASSERT_EQ(stmt->bindParameter(1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 4, 0, &texts[0][0], SQL_SETPARAM_VALUE_MAX,
                                lengths),
            SQL_SUCCESS);
  // SQLSetParam's binding: no buffer length, so no column-wise stride.
  stmt->apd()->arraySize = 2;
  stmt->arrayMode = FW_ARRAY_WHOLE;
  EXPECT_EQ(stmt->execute(), SQL_ERROR);
  EXPECT_EQ(state(), "07001");
  EXPECT_TRUE(contains(text(), "specify a valid cbValueMax for parameter 1."));
  EXPECT_EQ(stmt->executions, 0);
}

// Without a buffer length a column-wise array has no stride in the row-by-row modes either:
// the second row must not be read from before the application's buffer.  The buffer is an
// exact-size heap block, so such a read is an AddressSanitizer report.
class ExecArrayWithoutBufferLength : public ExecFixture, public ::testing::WithParamInterface<int> {};

TEST_P(ExecArrayWithoutBufferLength, IsRefusedBeforeAnyRowIsRead) {
  stmt->prepared("INSERT INTO t VALUES (?)", 1);
  std::unique_ptr<char[]> texts(new char[8]);
  std::memcpy(texts.get(), "abcdefgh", 8);
  SQLLEN lengths[2] = {1, 1};
  ASSERT_EQ(stmt->bindParameter(1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 4, 0, texts.get(), SQL_SETPARAM_VALUE_MAX,
                                lengths),
            SQL_SUCCESS);
  arrayOf(2);
  stmt->arrayMode = GetParam();
  EXPECT_EQ(stmt->execute(), SQL_ERROR);
  EXPECT_EQ(state(), "07001");
  EXPECT_TRUE(contains(text(), "specify a valid cbValueMax for parameter 1."));
  EXPECT_EQ(stmt->executions, 0);
  EXPECT_TRUE(stmt->sends.empty());
  // A single row needs no stride.
  stmt->apd()->arraySize = 1;
  EXPECT_EQ(stmt->execute(), SQL_SUCCESS);
  ASSERT_EQ(stmt->sends.size(), 1u);
  EXPECT_EQ(stmt->sends[0].bytes, "a");
}

INSTANTIATE_TEST_SUITE_P(Modes, ExecArrayWithoutBufferLength,
                         ::testing::Values(FW_ARRAY_ROW_BY_ROW, FW_ARRAY_EXECUTE_ONCE, FW_ARRAY_WHOLE,
                                           FW_ARRAY_EXECUTE_ONCE_ALT));

/* ---------------------------------------------------------------- the checks of a binding */

struct CheckCase {
  const char* name;
  std::function<void(ExecFixture*, ExecStatement*)> setup;
  const char* state;
  const char* message;  // part of the first record's text
};

class ExecCheck : public ExecFixture, public ::testing::WithParamInterface<int> {};

// Values live for the whole test: the statement keeps pointers to them.
SQLINTEGER gValue = 7;
SQLLEN gLength = 0;
SQLLEN gDefault = SQL_DEFAULT_PARAM;

std::vector<CheckCase> checkCases() {
  return {
      {"UnboundParameterOfTwo",
       [](ExecFixture*, ExecStatement* s) {
         s->prepared("SELECT ?, ?", 2);
         s->bindParameter(1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 10, 0, &gValue, 0, &gLength);
       },
       "07001", "Value has not been specified for parameter 2."},
      {"NoParameterBoundAtAll",
       [](ExecFixture*, ExecStatement* s) { s->prepared("SELECT ?", 1); }, "07001",
       "Value has not been specified for parameter 1."},
      {"FirstParameterOutputWithoutMarker",
       [](ExecFixture* f, ExecStatement* s) {
         f->h.conn->flagsA |= FW_CONN_OUTPUT_PARAMS;
         s->prepared("SELECT ?", 1);
         s->bindParameter(1, SQL_PARAM_OUTPUT, SQL_C_LONG, SQL_INTEGER, 10, 0, &gValue, 0, &gLength);
       },
       "HY105", "Invalid parameter type"},
      {"DefaultParameterNotSupported",
       [](ExecFixture*, ExecStatement* s) {
         s->prepared("SELECT ?", 1);
         s->bindParameter(1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 10, 0, &gValue, 0, &gDefault);
       },
       "07S01", "Default parameters values are not suppported by this database."},
      {"NullDataPointer",
       [](ExecFixture*, ExecStatement* s) {
         s->prepared("SELECT ?", 1);
         s->bindParameter(1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 10, 0, nullptr, 0, &gLength);
       },
       "07001", "Value has not been specified for parameter 1."},
      {"IpdRecordWithoutType",
       [](ExecFixture*, ExecStatement* s) {
         s->prepared("SELECT ?", 1);
         s->bindParameter(1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 10, 0, &gValue, 0, &gLength);
         dynamic_cast<BaseIPDRecord*>(s->ipd->recordAt(1))->type = 0;
       },
       "HY021", "Inconsistent descriptor information"},
      {"ExecuteWithoutPrepare", [](ExecFixture*, ExecStatement*) {}, "HY010", "Function sequence error"},
      {"ExecuteOverAnOpenCursor",
       [](ExecFixture*, ExecStatement* s) {
         s->prepared("SELECT 1", 0);
         s->state = BaseStatement::StateExecutedWithResult;
       },
       "24000", "Invalid cursor state"},
      {"ExecuteInsideADataAtExecutionSequence",
       [](ExecFixture*, ExecStatement* s) {
         s->prepared("SELECT 1", 0);
         s->state = BaseStatement::StateNeedData;
       },
       "HY010", "Function sequence error"},
  };
}

TEST_P(ExecCheck, FailsWithItsState) {
  const CheckCase c = checkCases()[static_cast<size_t>(GetParam())];
  SCOPED_TRACE(c.name);
  c.setup(this, stmt);
  EXPECT_EQ(stmt->execute(), SQL_ERROR);
  EXPECT_EQ(state(), c.state);
  EXPECT_TRUE(contains(text(), c.message)) << std::string(text().begin(), text().end());
  EXPECT_EQ(stmt->executions, 0);
  EXPECT_TRUE(stmt->sends.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, ExecCheck, ::testing::Range(0, static_cast<int>(checkCases().size())));

// Every unbound parameter is named, not just the first.
TEST_F(ExecFixture, EveryMissingParameterIsReported) {
  stmt->prepared("SELECT ?, ?, ?", 3);
  ASSERT_EQ(bindInt(2, &gValue, &gLength), SQL_SUCCESS);
  EXPECT_EQ(stmt->execute(), SQL_ERROR);
  ASSERT_EQ(stmt->diagnostics.recordCount(), 2u);
  EXPECT_TRUE(contains(text(1), "parameter 1.") || contains(text(2), "parameter 1."));
  EXPECT_TRUE(contains(text(1), "parameter 3.") || contains(text(2), "parameter 3."));
}

TEST_F(ExecFixture, ChecksTheConnectionWaivesOrAllows) {
  // A return-value marker makes an output parameter 1 right.
  h.conn->flagsA |= FW_CONN_OUTPUT_PARAMS;
  stmt->prepared("{?=call p}", 1);
  stmt->operationFlags |= BaseStatement::OpShiftedParamNumbers;
  SQLINTEGER result = 0;
  SQLLEN length = 0;
  ASSERT_EQ(bindInt(1, &result, &length, SQL_PARAM_OUTPUT), SQL_SUCCESS);
  EXPECT_EQ(stmt->execute(), SQL_SUCCESS);
  // The return value is not sent.
  EXPECT_TRUE(stmt->sends.empty());
  // SQL_DEFAULT_PARAM goes to a server that takes it.
  delete stmt;
  stmt = fresh();
  h.conn->supportsDefaultParams = 1;
  stmt->prepared("SELECT ?", 1);
  ASSERT_EQ(bindInt(1, &gValue, &gDefault), SQL_SUCCESS);
  EXPECT_EQ(stmt->execute(), SQL_SUCCESS);
  ASSERT_EQ(stmt->sends.size(), 1u);
  EXPECT_EQ(stmt->sends[0].lengthOrIndicator, SQL_DEFAULT_PARAM);
  // Executing over an open cursor closes it first where the connection allows it.
  h.conn->executeOverOpenCursor = 1;
  stmt->state = BaseStatement::StateExecutedWithResult;
  EXPECT_EQ(stmt->execute(), SQL_SUCCESS);
  EXPECT_EQ(stmt->count("closeCursorCore"), 1);
}

/* ---------------------------------------------------------------- what the driver is handed */

// The length handed to sendParamValue: SQL_NTS measured (UTF-16 units twice for wide text),
// NULL as -1; and a driver's diagnostic on a value names the application's parameter.
TEST_F(ExecFixture, LengthsHandedToTheDriver) {
  stmt->prepared("INSERT INTO t VALUES (?, ?, ?)", 3);
  char narrow[8] = "abcd";
  SQLLEN narrowLength = SQL_NTS;
  SQLWCHAR wide[8] = {u'x', u'y', u'z', 0};
  SQLLEN wideLength = SQL_NTS;
  SQLINTEGER number = 5;
  SQLLEN numberIndicator = SQL_NULL_DATA;
  ASSERT_EQ(bindText(1, narrow, 8, &narrowLength), SQL_SUCCESS);
  ASSERT_EQ(stmt->bindParameter(2, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 8, 0, wide, sizeof wide, &wideLength),
            SQL_SUCCESS);
  ASSERT_EQ(bindInt(3, &number, &numberIndicator), SQL_SUCCESS);
  EXPECT_EQ(stmt->execute(), SQL_SUCCESS);
  ASSERT_EQ(stmt->sends.size(), 3u);
  EXPECT_EQ(stmt->sends[0].lengthOrIndicator, 4);
  EXPECT_EQ(stmt->sends[0].bytes, "abcd");
  EXPECT_EQ(stmt->sends[1].lengthOrIndicator, 6);
  EXPECT_EQ(stmt->sends[2].lengthOrIndicator, SQL_NULL_DATA);
  // The application's lengths are read, never written.
  EXPECT_EQ(narrowLength, SQL_NTS);
  EXPECT_EQ(numberIndicator, SQL_NULL_DATA);

  stmt->sends.clear();
  stmt->failSendAt = 2;
  EXPECT_EQ(stmt->execute(), SQL_ERROR);
  EXPECT_EQ(state(), "HY000");
  EXPECT_TRUE(contains(text(), " Error in parameter 2.")) << std::string(text().begin(), text().end());
  EXPECT_EQ(stmt->executions, 1);
}

// A row-wise array of packed rows puts a wide value at an odd address: SQL_NTS (no length
// pointer) is measured without loading a misaligned SQLWCHAR, which UndefinedBehaviorSanitizer
// stops on.
TEST_F(ExecFixture, WideTextAtAnOddAddressIsMeasured) {
  stmt->prepared("INSERT INTO t VALUES (?)", 1);
  // Two packed rows of one pad byte and 8 bytes of text.
  constexpr size_t kRow = 9;
  alignas(8) unsigned char rows[2 * kRow] = {};
  const char16_t text[2][4] = {{u'a', u'b', u'c', 0}, {u'd', u'e', 0, 0}};
  for (size_t r = 0; r < 2; ++r) std::memcpy(rows + r * kRow + 1, text[r], 8);
  ASSERT_EQ(stmt->bindParameter(1, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 4, 0, rows + 1, 8, nullptr),
            SQL_SUCCESS);
  stmt->apd()->arraySize = 2;
  stmt->apd()->bindType = kRow;
  EXPECT_EQ(stmt->execute(), SQL_SUCCESS);
  ASSERT_EQ(stmt->sends.size(), 2u);
  EXPECT_EQ(stmt->sends[0].lengthOrIndicator, 6);
  EXPECT_EQ(stmt->sends[1].lengthOrIndicator, 4);
}

// A long value announced with SQL_LEN_DATA_AT_EXEC(n): the driver is told n, or the
// connection's limit when that is smaller, unless the connection wants the whole length; a
// connection that does not take announced lengths treats it as SQL_DATA_AT_EXEC.
TEST_F(ExecFixture, AnnouncedLengthOfALongValue) {
  struct {
    const char* name;
    bool accepts;
    SQLLEN limit;
    bool wantsWhole;
    SQLLEN announced;  // the IPD record's value length afterwards
  } cases[] = {
      {"NotAccepted", false, 0, false, 0},
      {"Accepted", true, 0, false, 5000},
      {"Limited", true, 1000, false, 1000},
      {"LimitAboveTheValue", true, 9000, false, 5000},
      {"WholeLengthWanted", true, 1000, true, 5000},
  };
  h.conn->driverAnswers[SQL_MAX_CHAR_LITERAL_LEN] = {FW_INFO_U32, 0, u""};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    delete stmt;
    stmt = fresh();
    h.conn->acceptsDeclaredLengths = c.accepts ? 1 : 0;
    h.conn->longParamLimit = c.limit;
    if (c.wantsWhole) h.conn->flagsB |= BaseConnection::NeedLongDataLength;
    else h.conn->flagsB &= ~static_cast<uint32_t>(BaseConnection::NeedLongDataLength);
    stmt->prepared("INSERT INTO t VALUES (?)", 1);
    char token[4] = "tok";
    SQLLEN length = SQL_LEN_DATA_AT_EXEC(5000);
    ASSERT_EQ(stmt->bindParameter(1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 0, 0, token, 0, &length),
              SQL_SUCCESS);
    EXPECT_EQ(stmt->execute(), SQL_NEED_DATA) << state();
    EXPECT_EQ(stmt->dataAtExecNumber, 1);
    EXPECT_EQ(dynamic_cast<BaseIPDRecord*>(stmt->ipd->recordAt(1))->valueLength, c.announced);
    EXPECT_TRUE(stmt->sends.empty());
  }
}

/* ---------------------------------------------------------------- the type of a parameter */

struct TypeChange {
  const char* name;
  SQLSMALLINT firstType;
  SQLULEN firstSize;
  SQLSMALLINT secondType;
  SQLULEN secondSize;
  bool fails;
};

class ExecTypeChange : public ExecFixture, public ::testing::WithParamInterface<TypeChange> {};

TEST_P(ExecTypeChange, SecondExecutionComparesWithTheFirst) {
  const TypeChange& c = GetParam();
  stmt->prepared("UPDATE t SET a = ?", 1);
  char value[16] = "12";
  SQLLEN length = 2;
  ASSERT_EQ(stmt->bindParameter(1, SQL_PARAM_INPUT, SQL_C_CHAR, c.firstType, c.firstSize, 0, value, 16, &length),
            SQL_SUCCESS);
  stmt->affectedRows = 1;
  EXPECT_EQ(stmt->execute(), SQL_SUCCESS);
  ASSERT_EQ(stmt->bindParameter(1, SQL_PARAM_INPUT, SQL_C_CHAR, c.secondType, c.secondSize, 0, value, 16, &length),
            SQL_SUCCESS);
  if (c.fails) {
    EXPECT_EQ(stmt->execute(), SQL_ERROR);
    EXPECT_EQ(state(), "HY000");
    EXPECT_EQ(text(), u"[Halvorsund][ODBC Corvantis driver]Data type for parameter 1 has changed since first SQLExecute call.");
  } else {
    EXPECT_EQ(stmt->execute(), SQL_SUCCESS);
  }
  // The check can be switched off.
  h.conn->paramTypeCheckOff = 1;
  EXPECT_EQ(stmt->execute(), SQL_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Cases, ExecTypeChange,
                         ::testing::Values(TypeChange{"IntegerToVarchar", SQL_INTEGER, 10, SQL_VARCHAR, 10, true},
                                           TypeChange{"VarcharSize", SQL_VARCHAR, 10, SQL_VARCHAR, 20, true},
                                           TypeChange{"IntegerSize", SQL_INTEGER, 10, SQL_INTEGER, 5, false},
                                           TypeChange{"DecimalScale", SQL_DECIMAL, 10, SQL_DECIMAL, 12, true},
                                           TypeChange{"Unchanged", SQL_VARCHAR, 10, SQL_VARCHAR, 10, false}),
                         [](const ::testing::TestParamInfo<TypeChange>& info) { return info.param.name; });

/* ---------------------------------------------------------------- output values */

// As SQLBindParameter binds them, the indicator and the length of the return value are one
// variable: written 1 first and -1 after, it reads -1.
TEST_F(ExecFixture, ReturnValueIndicatorSharedWithItsLength) {
  h.conn->flagsA |= FW_CONN_OUTPUT_PARAMS;
  stmt->prepared("{?=call p(?)}", 2);
  stmt->operationFlags |= BaseStatement::OpShiftedParamNumbers;
  SQLINTEGER result = 0;
  SQLLEN shared = 99;
  ASSERT_EQ(bindInt(1, &result, &shared, SQL_PARAM_OUTPUT), SQL_SUCCESS);
  ASSERT_EQ(bindInt(2, &gValue, &gLength), SQL_SUCCESS);
  EXPECT_EQ(stmt->execute(), SQL_SUCCESS);
  EXPECT_EQ(shared, SQL_NULL_DATA);
  // The argument goes to the driver as its parameter 1.
  ASSERT_EQ(stmt->sends.size(), 1u);
  EXPECT_EQ(stmt->sends[0].number, 1);
  // Without an indicator or a length the return value has nowhere to go.
  auto* record = dynamic_cast<AppDescRecord*>(stmt->currentApd->recordAt(1));
  record->indicatorPtr = nullptr;
  record->octetLengthPtr = nullptr;
  EXPECT_EQ(stmt->execute(), SQL_ERROR);
  EXPECT_EQ(state(), "22002");
}

// With a return value the application's parameter 2 is the driver's 1: a data-at-execution
// argument is named by its own buffer and its value goes to the driver's parameter 1.
TEST_F(ExecFixture, DataAtExecutionArgumentAfterAReturnValue) {
  h.conn->flagsA |= FW_CONN_OUTPUT_PARAMS;
  stmt->prepared("{?=call p(?)}", 2);
  stmt->operationFlags |= BaseStatement::OpShiftedParamNumbers;
  SQLINTEGER result = 0;
  SQLLEN resultLength = 0;
  char argument[8] = "";
  SQLLEN argumentLength = SQL_DATA_AT_EXEC;
  ASSERT_EQ(bindInt(1, &result, &resultLength, SQL_PARAM_OUTPUT), SQL_SUCCESS);
  ASSERT_EQ(bindText(2, argument, 8, &argumentLength), SQL_SUCCESS);
  ASSERT_EQ(stmt->execute(), SQL_NEED_DATA);
  SQLPOINTER token = nullptr;
  ASSERT_EQ(stmt->paramData(&token), SQL_NEED_DATA);
  EXPECT_EQ(token, static_cast<SQLPOINTER>(argument));
  ASSERT_EQ(stmt->putData(const_cast<char*>("abc"), 3), SQL_SUCCESS);
  ASSERT_EQ(stmt->paramData(&token), SQL_SUCCESS);
  ASSERT_EQ(stmt->sends.size(), 1u);
  EXPECT_EQ(stmt->sends[0].number, 1);
  EXPECT_EQ(stmt->sends[0].bytes, "abc");
}

// A server that takes input/output parameters as input returns nothing for them: their output
// reads NULL, while an input parameter's length stays as the application set it.
TEST_F(ExecFixture, OutputTakenAsInputReadsNull) {
  stmt->prepared("{call p(?, ?)}", 2);
  SQLINTEGER inOut = 5;
  SQLLEN inOutLength = 0;
  char in[8] = "abc";
  SQLLEN inLength = 3;
  ASSERT_EQ(bindInt(1, &inOut, &inOutLength, SQL_PARAM_INPUT_OUTPUT), SQL_SUCCESS);
  ASSERT_EQ(bindText(2, in, 8, &inLength), SQL_SUCCESS);
  ASSERT_NE(stmt->operationFlags & BaseStatement::OpInOutSentAsInput, 0u);
  EXPECT_EQ(stmt->execute(), SQL_SUCCESS);
  EXPECT_EQ(inOutLength, SQL_NULL_DATA);
  EXPECT_EQ(inLength, 3);
  // The next execution sends the same input value again.
  stmt->sends.clear();
  EXPECT_EQ(stmt->execute(), SQL_SUCCESS);
  ASSERT_EQ(stmt->sends.size(), 2u);
  EXPECT_EQ(stmt->sends[1].bytes, "abc");
}

/* ---------------------------------------------------------------- affected rows */

struct NoDataCase {
  const char* name;
  const char* text;
  bool odbc2;
  SQLLEN rows;
  SQLRETURN expected;
};

class ExecNoData : public ExecFixture, public ::testing::WithParamInterface<NoDataCase> {};

TEST_P(ExecNoData, SearchedStatementThatTouchedNothing) {
  const NoDataCase& c = GetParam();
  odbc2(c.odbc2);
  stmt->affectedRows = c.rows;
  stmt->prepared(c.text, 0);
  EXPECT_EQ(stmt->execute(), c.expected);
  // The second execution of the prepared statement answers the same.
  EXPECT_EQ(stmt->execute(), c.expected);
  SQLLEN count = 7;
  EXPECT_EQ(stmt->rowCount(&count), SQL_SUCCESS);
  EXPECT_EQ(count, c.rows);
  // And so does SQLExecDirect.
  std::u16string t = u16(c.text);
  EXPECT_EQ(stmt->execDirect(reinterpret_cast<SQLWCHAR*>(t.data()), SQL_NTS), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ExecNoData,
                         ::testing::Values(NoDataCase{"Odbc3UpdateNoRow", "UPDATE t SET a = 1", false, 0, SQL_NO_DATA},
                                           NoDataCase{"Odbc2UpdateNoRow", "UPDATE t SET a = 1", true, 0, SQL_SUCCESS},
                                           NoDataCase{"Odbc3DeleteNoRow", "DELETE FROM t", false, 0, SQL_NO_DATA},
                                           NoDataCase{"Odbc3UpdateOneRow", "UPDATE t SET a = 1", false, 1, SQL_SUCCESS},
                                           NoDataCase{"Odbc3UnknownRows", "UPDATE t SET a = 1", false, -1, SQL_SUCCESS},
                                           NoDataCase{"Odbc3CreateNoRow", "CREATE TABLE t (a int)", false, 0,
                                                      SQL_SUCCESS}),
                         [](const ::testing::TestParamInfo<NoDataCase>& info) { return info.param.name; });

TEST_F(ExecFixture, AffectedRowsSumAndItsClamp) {
  stmt->prepared("UPDATE t SET a = ?", 1);
  SQLINTEGER values[3] = {1, 2, 3};
  SQLLEN lengths[3] = {0, 0, 0};
  ASSERT_EQ(bindInt(1, values, lengths), SQL_SUCCESS);
  arrayOf(3);
  struct {
    std::vector<SQLLEN> rows;
    SQLLEN sum;
  } cases[] = {
      {{2, 0, 5}, 7},
      {{1, -1, 1}, -1},
      {{FW_AFFECTED_ROWS_MAX - 1, 1, 0}, FW_AFFECTED_ROWS_MAX},
      {{FW_AFFECTED_ROWS_MAX, 1, 0}, -1},
      {{-7, 1, 1}, -1},
  };
  for (const auto& c : cases) {
    stmt->executions = 0;
    stmt->rowsPerExecution = c.rows;
    EXPECT_EQ(stmt->execute(), SQL_SUCCESS);
    EXPECT_EQ(stmt->affectedRowCount, c.sum);
    SQLLEN count = 0;
    EXPECT_EQ(stmt->rowCount(&count), SQL_SUCCESS);
    EXPECT_EQ(count, c.sum);
  }
}

// Array mode 1: every row's values go to the driver, which executes once after the last row;
// the rows it has not executed yet count no affected rows and carry no status of the framework.
TEST_F(ExecFixture, ArrayExecutedOnceAfterTheLastRow) {
  stmt->prepared("INSERT INTO t VALUES (?)", 1);
  SQLINTEGER values[3] = {1, 2, 3};
  SQLLEN lengths[3] = {4, 4, 4};
  ASSERT_EQ(bindInt(1, values, lengths), SQL_SUCCESS);
  arrayOf(3);
  stmt->arrayMode = FW_ARRAY_EXECUTE_ONCE;
  stmt->affectedRows = 3;
  EXPECT_EQ(stmt->execute(), SQL_SUCCESS);
  EXPECT_EQ(stmt->sends.size(), 3u);
  EXPECT_EQ(stmt->executions, 1);
  EXPECT_EQ(stmt->count("getAffectedRowCount"), 1);
  EXPECT_EQ(stmt->affectedRowCount, 3);
  EXPECT_EQ(processed, 3u);
  // The driver reports the rows of a collected array itself.
  EXPECT_EQ(statusList(), (std::vector<SQLUSMALLINT>{SQL_PARAM_UNUSED, SQL_PARAM_UNUSED, SQL_PARAM_UNUSED}));
}

// A driver that cannot say how many rows it touched fails the execution, and SQLRowCount of a
// result whose count the driver cannot give reads -1, never an unwritten buffer.
TEST_F(ExecFixture, AffectedRowCountTheDriverCannotGive) {
  stmt->prepared("UPDATE t SET a = 1", 0);
  stmt->failing.insert("getAffectedRowCount");
  EXPECT_EQ(stmt->execute(), SQL_ERROR);
  EXPECT_EQ(state(), "HY000");
  delete stmt;
  stmt = fresh();
  stmt->resultColumns = 1;
  stmt->prepared("SELECT a FROM t", 0);
  ASSERT_EQ(stmt->execute(), SQL_SUCCESS);
  h.conn->reportsResultSetRowCount = 1;
  stmt->failing.insert("getAffectedRowCount");
  SQLLEN count = 12345;
  stmt->rowCount(&count);
  EXPECT_EQ(count, -1);
}

/* ---------------------------------------------------------------- SQLRowCount and SQLMoreResults */

TEST_F(ExecFixture, RowCountCases) {
  SQLLEN count = 0;
  // Nothing is written through a null pointer.
  EXPECT_EQ(stmt->rowCount(nullptr), SQL_SUCCESS);
  // A SELECT: -1 unless the connection reports result-set row counts.
  stmt->resultColumns = 2;
  stmt->affectedRows = 42;
  stmt->prepared("SELECT a, b FROM t", 0);
  ASSERT_EQ(stmt->execute(), SQL_SUCCESS);
  EXPECT_EQ(stmt->state, BaseStatement::StateExecutedWithResult);
  EXPECT_TRUE(stmt->hasCursorName);
  EXPECT_EQ(stmt->rowCount(&count), SQL_SUCCESS);
  EXPECT_EQ(count, -1);
  h.conn->reportsResultSetRowCount = 1;
  EXPECT_EQ(stmt->rowCount(&count), SQL_SUCCESS);
  EXPECT_EQ(count, 42);
  // A catalog result never asks the driver.
  stmt->resultOrigin = BaseStatement::OriginCatalog;
  EXPECT_EQ(stmt->rowCount(&count), SQL_SUCCESS);
  EXPECT_EQ(count, -1);
  // Without result columns: the affected count, -1 read as 1 where the connection says so.
  delete stmt;
  stmt = fresh();
  stmt->affectedRows = -1;
  stmt->prepared("UPDATE t SET a = 1", 0);
  ASSERT_EQ(stmt->execute(), SQL_SUCCESS);
  EXPECT_EQ(stmt->rowCount(&count), SQL_SUCCESS);
  EXPECT_EQ(count, -1);
  h.conn->unknownRowCountAsOne = 1;
  EXPECT_EQ(stmt->rowCount(&count), SQL_SUCCESS);
  EXPECT_EQ(count, 1);
}

TEST_F(ExecFixture, MoreResultsCases) {
  // No result at all.
  EXPECT_EQ(stmt->moreResults(), SQL_NO_DATA);
  EXPECT_EQ(stmt->count("moreResultsCore"), 0);
  // A prepared statement with a second result: the count of the new result, then no more, and
  // the statement stays prepared.
  stmt->affectedRows = 3;
  stmt->prepared("UPDATE t SET a = 1", 0);
  ASSERT_EQ(stmt->execute(), SQL_SUCCESS);
  stmt->moreResultsLeft = 1;
  stmt->affectedRows = 8;
  EXPECT_EQ(stmt->moreResults(), SQL_SUCCESS);
  EXPECT_EQ(stmt->state, BaseStatement::StateExecuted);
  SQLLEN count = 0;
  EXPECT_EQ(stmt->rowCount(&count), SQL_SUCCESS);
  EXPECT_EQ(count, 8);
  EXPECT_EQ(stmt->moreResults(), SQL_NO_DATA);
  EXPECT_EQ(stmt->state, BaseStatement::StatePrepared);
  EXPECT_EQ(stmt->resultOrigin, BaseStatement::OriginPrepared);
  EXPECT_EQ(stmt->rowCount(&count), SQL_SUCCESS);
  EXPECT_EQ(count, 0);
  // A catalog result has no further result: it is closed without asking the driver.
  stmt->state = BaseStatement::StateExecutedWithResult;
  stmt->resultOrigin = BaseStatement::OriginCatalog;
  const int asked = stmt->count("moreResultsCore");
  EXPECT_EQ(stmt->moreResults(), SQL_NO_DATA);
  EXPECT_EQ(stmt->count("moreResultsCore"), asked);
  EXPECT_EQ(stmt->state, BaseStatement::StateAllocated);
  // The driver's failure.
  stmt->prepared("UPDATE t SET a = 1", 0);
  ASSERT_EQ(stmt->execute(), SQL_SUCCESS);
  stmt->failing.insert("moreResultsCore");
  EXPECT_EQ(stmt->moreResults(), SQL_ERROR);
  EXPECT_EQ(state(), "HY000");
}

/* ---------------------------------------------------------------- the concurrency of a result */

struct DowngradeCase {
  const char* name;
  const char* text;
  int16_t updatable;  // of every result column
  bool described;
  bool odbc2;
  bool severalTablesUpdatable;
  bool downgraded;
};

class ExecDowngrade : public ExecFixture, public ::testing::WithParamInterface<DowngradeCase> {};

TEST_P(ExecDowngrade, ReadOnlyWithWarningOnlyWhenTheResultCannotBeUpdated) {
  const DowngradeCase& c = GetParam();
  odbc2(c.odbc2);
  h.conn->severalTablesUpdatable = c.severalTablesUpdatable ? 1 : 0;
  stmt->prepared(c.text, 0);
  stmt->options.concurrency = SQL_CONCUR_LOCK;
  ASSERT_EQ(stmt->ird->setHighestRecord(2), 0);
  for (int i = 1; i <= 2; ++i) static_cast<BaseIRDRecord*>(stmt->ird->recordAt(i))->updatable = c.updatable;
  if (c.described) stmt->stateFlags |= BaseStatement::StResultDescribed;
  const SQLRETURN rc = stmt->call(SQL_API_SQLEXECUTE, [&] {
    stmt->downgradeConcurrency();
    return SQL_SUCCESS;
  });
  EXPECT_EQ(stmt->options.concurrency, static_cast<SQLULEN>(c.downgraded ? SQL_CONCUR_READ_ONLY : SQL_CONCUR_LOCK));
  EXPECT_EQ(rc, c.downgraded ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS);
  if (c.downgraded) {
    EXPECT_EQ(state(), "01S02");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExecDowngrade,
    ::testing::Values(
        DowngradeCase{"UpdatableColumn", "SELECT a, b FROM t", SQL_ATTR_WRITE, true, false, false, false},
        DowngradeCase{"UnknownColumn", "SELECT a, b FROM t", SQL_ATTR_READWRITE_UNKNOWN, true, false, false, false},
        DowngradeCase{"NoUpdatableColumn", "SELECT a, b FROM t", SQL_ATTR_READONLY, true, false, false, true},
        DowngradeCase{"GroupBy", "SELECT a, b FROM t GROUP BY a, b", SQL_ATTR_WRITE, true, false, false, true},
        DowngradeCase{"Union", "SELECT a, b FROM t UNION SELECT a, b FROM u", SQL_ATTR_WRITE, true, false, false,
                      true},
        DowngradeCase{"TwoTables", "SELECT t.a, u.b FROM t, u", SQL_ATTR_WRITE, true, false, false, true},
        DowngradeCase{"TwoTablesAllowed", "SELECT t.a, u.b FROM t, u", SQL_ATTR_WRITE, true, false, true, false},
        DowngradeCase{"NotDescribed", "SELECT a, b FROM t", SQL_ATTR_READONLY, false, false, false, false},
        DowngradeCase{"Odbc2", "SELECT a, b FROM t", SQL_ATTR_READONLY, true, true, false, false}),
    [](const ::testing::TestParamInfo<DowngradeCase>& info) { return info.param.name; });

/* ---------------------------------------------------------------- SQLExecDirect */

TEST_F(ExecFixture, ExecDirectPreparesEachTimeAndResetsOnFailure) {
  std::u16string t = u"SELECT a FROM t";
  stmt->resultColumns = 1;
  EXPECT_EQ(stmt->execDirect(reinterpret_cast<SQLWCHAR*>(t.data()), SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(stmt->resultOrigin, BaseStatement::OriginExecDirect);
  EXPECT_EQ(stmt->state, BaseStatement::StateExecutedWithResult);
  // Over the open cursor: the statement is reset and the text prepared again.
  h.conn->executeOverOpenCursor = 1;
  EXPECT_EQ(stmt->execDirect(reinterpret_cast<SQLWCHAR*>(t.data()), static_cast<SQLINTEGER>(t.size())), SQL_SUCCESS);
  EXPECT_EQ(stmt->prepares, 2);
  // SQLExecute after SQLExecDirect has nothing prepared.
  EXPECT_EQ(stmt->execute(), SQL_ERROR);
  EXPECT_EQ(state(), "HY010");
  // A failed execution leaves the statement reset.
  stmt->failing.insert("executeSql");
  EXPECT_EQ(stmt->execDirect(reinterpret_cast<SQLWCHAR*>(t.data()), SQL_NTS), SQL_ERROR);
  EXPECT_EQ(stmt->state, BaseStatement::StateAllocated);
  EXPECT_EQ(stmt->resultOrigin, BaseStatement::OriginNone);
  // Arguments.
  EXPECT_EQ(stmt->execDirect(nullptr, SQL_NTS), SQL_ERROR);
  EXPECT_EQ(state(), "HY009");
  EXPECT_EQ(stmt->execDirect(reinterpret_cast<SQLWCHAR*>(t.data()), -7), SQL_ERROR);
  EXPECT_EQ(state(), "HY090");
}

// A driver that asks for a new prepare while it executes (flag 0x80) gets one, and the
// statement runs again; one that never stops asking is given up on.
class RepreparingStatement : public ExecStatement {
 public:
  using ExecStatement::ExecStatement;
  int executeSql() override {
    const int rc = ExecStatement::executeSql();
    if (asks > 0) {
      --asks;
      operationFlags |= OpDriverReprepare;
    }
    return rc;
  }
  int asks = 0;
};

TEST_F(ExecFixture, DriverReprepareIsFollowedAndBounded) {
  delete stmt;
  auto* r = new RepreparingStatement(h.conn);
  stmt = r;
  ASSERT_EQ(r->init(), 0);
  r->prepared("UPDATE t SET a = 1", 0);
  r->affectedRows = 1;
  r->asks = 2;
  EXPECT_EQ(r->execute(), SQL_SUCCESS);
  EXPECT_EQ(r->prepares, 3);
  EXPECT_EQ(r->executions, 3);
  r->asks = 1000;
  EXPECT_EQ(r->execute(), SQL_ERROR);
  EXPECT_EQ(state(), "HY000");
  EXPECT_EQ(r->executions, 3 + 1 + static_cast<int>(FW_MAX_DRIVER_REPREPARES));
}

// A commit lost the server's prepared statement and preparing it again fails (the server, or
// memory): the application's statement is still prepared, so the next SQLExecute prepares
// the kept text again instead of answering HY010 for ever.
TEST_F(ExecFixture, FailedPrepareAfterALostStatementIsTriedAgain) {
  h.conn->workarounds |= 0x1;
  stmt->prepared("UPDATE t SET a = 1", 0);
  ASSERT_EQ(stmt->execute(), SQL_SUCCESS);
  stmt->markPreparedStatementLost();
  stmt->failing.insert("doPrepare");
  EXPECT_EQ(stmt->execute(), SQL_ERROR);
  EXPECT_EQ(state(), "HY000");
  EXPECT_EQ(stmt->executions, 1);
  stmt->failing.clear();
  EXPECT_EQ(stmt->execute(), SQL_SUCCESS);
  EXPECT_EQ(stmt->prepares, 3);
  EXPECT_EQ(stmt->executions, 2);
  // Prepared again, the statement executes without another prepare.
  EXPECT_EQ(stmt->execute(), SQL_SUCCESS);
  EXPECT_EQ(stmt->prepares, 3);
}

/* ---------------------------------------------------------------- the autocommit wrap */

TEST_F(ExecFixture, AutocommitWrapAroundAnArray) {
  h.conn->driverAnswers[SQL_CURSOR_COMMIT_BEHAVIOR] = {FW_INFO_U16, SQL_CB_DELETE, u""};
  stmt->prepared("INSERT INTO t VALUES (?)", 1);
  SQLINTEGER values[3] = {1, 2, 3};
  SQLLEN lengths[3] = {0, 0, 0};
  ASSERT_EQ(bindInt(1, values, lengths), SQL_SUCCESS);
  arrayOf(3);
  h.conn->calls.clear();
  EXPECT_EQ(stmt->execute(), SQL_SUCCESS);
  auto seen = [&](const std::string& call) {
    int n = 0;
    for (const auto& c : h.conn->calls) n += c == call ? 1 : 0;
    return n;
  };
  EXPECT_EQ(seen("beginTransaction"), 1);
  EXPECT_EQ(seen("commit"), 1);
  EXPECT_EQ(h.conn->autoCommit, static_cast<SQLUINTEGER>(SQL_AUTOCOMMIT_ON));
  EXPECT_EQ(h.conn->flagsA & BaseConnection::LocalTransactionOpen, 0u);
  EXPECT_EQ(stmt->diagnostics.recordCount(), 0u);
  // A failing row: autocommit is back on, the rows before it committed.
  h.conn->calls.clear();
  stmt->executions = 0;
  stmt->failExecuteAt = 2;
  EXPECT_EQ(stmt->execute(), SQL_ERROR);
  EXPECT_EQ(seen("commit"), 1);
  EXPECT_EQ(h.conn->autoCommit, static_cast<SQLUINTEGER>(SQL_AUTOCOMMIT_ON));
  EXPECT_EQ(h.conn->flagsA & BaseConnection::LocalTransactionOpen, 0u);
  // A single row is never wrapped.
  h.conn->calls.clear();
  stmt->failExecuteAt = 0;
  stmt->apd()->arraySize = 1;
  EXPECT_EQ(stmt->execute(), SQL_SUCCESS);
  EXPECT_EQ(seen("beginTransaction"), 0);
}

// Where the connection keeps statements over a commit that drops them, an autocommitted
// execution marks every statement of the connection for a new prepare before its next
// execution.
TEST_F(ExecFixture, AutocommitLosingPreparedStatementsMarksThemAll) {
  h.conn->driverAnswers[SQL_CURSOR_COMMIT_BEHAVIOR] = {FW_INFO_U16, SQL_CB_DELETE, u""};
  h.conn->workarounds |= 0x1;
  ExecStatement* other = fresh();
  other->prepared("DELETE FROM u", 0);
  stmt->prepared("UPDATE t SET a = 1", 0);
  EXPECT_EQ(stmt->execute(), SQL_SUCCESS);
  EXPECT_EQ(other->preparedStatementLost.load(), 1u);
  EXPECT_EQ(other->execute(), SQL_SUCCESS);
  EXPECT_EQ(other->prepares, 2);
  EXPECT_EQ(other->savedText != nullptr, true);
  delete other;
}

/* ---------------------------------------------------------------- allocation failure */

// Every allocation of a wrapped three-row SQLExecDirect of an array may fail (the text kept,
// the driver's warnings on each value and row, the parameter numbers added to them): the call
// fails with HY001 or succeeds, the connection is never left in manual commit, the diagnostics
// point at no row, and the same statement then executes the whole array.
TEST_F(ExecFixture, AllocationFailureThroughAnArrayExecution) {
  h.conn->driverAnswers[SQL_CURSOR_COMMIT_BEHAVIOR] = {FW_INFO_U16, SQL_CB_DELETE, u""};
  SQLINTEGER values[3] = {1, 2, 3};
  SQLLEN lengths[3] = {4, 4, 4};
  char texts[3][4] = {"a", "bb", "ccc"};
  SQLLEN textLengths[3] = {SQL_NTS, SQL_NTS, SQL_NTS};
  std::u16string sql = u"INSERT INTO t VALUES (?, ?)";
  const int steps = hxtest::AllocationStep::throughEvery(
      [&] {
        delete stmt;
        stmt = fresh();
        stmt->markers = 2;
        ASSERT_EQ(bindInt(1, values, lengths), SQL_SUCCESS);
        ASSERT_EQ(bindText(2, &texts[0][0], 4, textLengths), SQL_SUCCESS);
        arrayOf(3);
        stmt->warnExecuteAt = 2;
        stmt->warnSends = true;
      },
      [&] {
        const SQLRETURN rc = stmt->execDirect(reinterpret_cast<SQLWCHAR*>(sql.data()), SQL_NTS);
        if (rc == SQL_ERROR) EXPECT_EQ(state(), "HY001");
        else EXPECT_TRUE(SQL_SUCCEEDED(rc)) << rc;
      },
      [&](bool) {
        EXPECT_EQ(h.conn->autoCommit, static_cast<SQLUINTEGER>(SQL_AUTOCOMMIT_ON));
        EXPECT_EQ(h.conn->flagsA & BaseConnection::LocalTransactionOpen, 0u);
        EXPECT_EQ(stmt->diagnostics.rowSource, nullptr);
        EXPECT_TRUE(stmt->state == BaseStatement::StateAllocated || stmt->state == BaseStatement::StateExecuted);
        // Untouched when the failure came before the array started, else statuses only.
        if (statuses[0] != 0xEEEE) {
          for (SQLUSMALLINT s : statuses) EXPECT_LE(s, SQL_PARAM_UNUSED);
        }
        stmt->warnExecuteAt = 0;
        stmt->warnSends = false;
        stmt->executions = 0;
        stmt->sends.clear();
        EXPECT_EQ(stmt->execDirect(reinterpret_cast<SQLWCHAR*>(sql.data()), SQL_NTS), SQL_SUCCESS);
        EXPECT_EQ(statusList(), (std::vector<SQLUSMALLINT>{0, 0, 0}));
        ASSERT_EQ(stmt->sends.size(), 6u);
        EXPECT_EQ(stmt->sends[5].bytes, "ccc");
      });
  RecordProperty("allocations", steps);
  EXPECT_GT(steps, 8);
}

// Every allocation of a wrapped two-row array whose second row is a data-at-execution value
// (SQLExecute, SQLParamData, SQLPutData, SQLParamData) may fail: the connection is never left
// in manual commit, a statement left waiting for data is cancelled by the application, and the
// same statement then runs the whole sequence with both rows.
TEST_F(ExecFixture, AllocationFailureThroughDataAtExecutionInAnArray) {
  h.conn->driverAnswers[SQL_CURSOR_COMMIT_BEHAVIOR] = {FW_INFO_U16, SQL_CB_DELETE, u""};
  char texts[2][8] = {"one", ""};
  SQLLEN lengths[2] = {3, SQL_DATA_AT_EXEC};
  auto sequence = [&](bool mustSucceed) {
    SQLPOINTER token = nullptr;
    SQLRETURN rc = stmt->execute();
    if (rc == SQL_NEED_DATA) rc = stmt->paramData(&token);
    if (rc == SQL_NEED_DATA) rc = stmt->putData(const_cast<char*>("two"), 3);
    if (SQL_SUCCEEDED(rc) && stmt->state == BaseStatement::StateDataPut) rc = stmt->paramData(&token);
    if (mustSucceed) {
      EXPECT_EQ(rc, SQL_SUCCESS);
    } else if (rc == SQL_ERROR) {
      EXPECT_EQ(state(), "HY001");
    } else {
      EXPECT_TRUE(SQL_SUCCEEDED(rc) || rc == SQL_NEED_DATA) << rc;
    }
  };
  const int steps = hxtest::AllocationStep::throughEvery(
      [&] {
        delete stmt;
        stmt = fresh();
        stmt->prepared("INSERT INTO t VALUES (?)", 1);
        ASSERT_EQ(bindText(1, &texts[0][0], 8, lengths), SQL_SUCCESS);
        arrayOf(2);
        stmt->warnSends = true;
      },
      [&] { sequence(false); },
      [&](bool) {
        EXPECT_EQ(h.conn->autoCommit, static_cast<SQLUINTEGER>(SQL_AUTOCOMMIT_ON));
        EXPECT_EQ(h.conn->flagsA & BaseConnection::LocalTransactionOpen, 0u);
        const bool waiting = stmt->state == BaseStatement::StateNeedData ||
                             stmt->state == BaseStatement::StateParamNamed || stmt->state == BaseStatement::StateDataPut;
        if (waiting) {
          EXPECT_TRUE(SQL_SUCCEEDED(stmt->cancel()));
        }
        EXPECT_TRUE(stmt->state == BaseStatement::StatePrepared || stmt->state == BaseStatement::StateExecuted)
            << stmt->state;
        stmt->warnSends = false;
        stmt->sends.clear();
        sequence(true);
        EXPECT_EQ(statusList(), (std::vector<SQLUSMALLINT>{0, 0}));
        std::vector<std::string> values;
        for (const auto& sent : stmt->sends) values.push_back(sent.bytes);
        EXPECT_EQ(values, (std::vector<std::string>{"one", "two"}));
        EXPECT_EQ(h.conn->autoCommit, static_cast<SQLUINTEGER>(SQL_AUTOCOMMIT_ON));
      });
  RecordProperty("allocations", steps);
  EXPECT_GT(steps, 4);
}

/* ---------------------------------------------------------------- threads */

// Statements of one connection execute wrapped arrays on several threads: the autocommit
// switch, the transaction flags and the marks on the statement list are the connection's, and
// every row of every statement is executed once.
TEST_F(ExecFixture, ArraysOnSeveralThreads) {
  h.conn->flagsA |= BaseConnection::ApplicationUsingThreads;
  h.conn->driverAnswers[SQL_CURSOR_COMMIT_BEHAVIOR] = {FW_INFO_U16, SQL_CB_DELETE, u""};
  h.conn->workarounds |= 0x1;
  constexpr int kThreads = 4;
  constexpr int kRounds = 20;
  struct Work {
    ExecStatement* s;
    SQLINTEGER values[3] = {1, 2, 3};
    SQLLEN lengths[3] = {0, 0, 0};
    SQLUSMALLINT statuses[3] = {};
    int failures = 0;
  };
  std::vector<std::unique_ptr<Work>> work;
  for (int i = 0; i < kThreads; ++i) {
    auto w = std::make_unique<Work>();
    w->s = fresh();
    w->s->prepared("INSERT INTO t VALUES (?)", 1);
    EXPECT_EQ(w->s->bindParameter(1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 10, 0, w->values, 0, w->lengths),
              SQL_SUCCESS);
    w->s->apd()->arraySize = 3;
    w->s->ipd->arrayStatusPtr = w->statuses;
    work.push_back(std::move(w));
  }
  std::vector<std::thread> threads;
  for (auto& w : work) {
    Work* mine = w.get();
    threads.emplace_back([mine] {
      for (int round = 0; round < kRounds; ++round) {
        const SQLRETURN rc = mine->s->execute();
        if (!SQL_SUCCEEDED(rc)) ++mine->failures;
        for (SQLUSMALLINT st : mine->statuses)
          if (st != SQL_PARAM_SUCCESS) ++mine->failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  for (auto& w : work) {
    EXPECT_EQ(w->failures, 0);
    EXPECT_EQ(w->s->executions, 3 * kRounds);
    EXPECT_EQ(w->s->sends.size(), static_cast<size_t>(3 * kRounds));
    delete w->s;
  }
  EXPECT_EQ(h.conn->autoCommit, static_cast<SQLUINTEGER>(SQL_AUTOCOMMIT_ON));
}

/* ---------------------------------------------------------------- row-wise rows of an odd size */

// Packed rows of 13 bytes (4 bytes of text, the SQLLEN length, one pad byte): every row's length
// is off its boundary, and a row of one is too through a bind offset of 1.  The lengths, the
// NULL indicator and SQL_NTS are read as the rows hold them (UndefinedBehaviorSanitizer stops on
// a misaligned SQLLEN load), and a return value's indicator is written into its odd place.
TEST_F(ExecFixture, RowWiseRowsOfAnOddSizeReadTheirLengths) {
  constexpr size_t kRow = 13;
  struct Case {
    SQLLEN length;
    SQLLEN expected;
    const char* bytes;
  };
  const Case cases[] = {{3, 3, "abc"}, {SQL_NULL_DATA, SQL_NULL_DATA, ""}, {SQL_NTS, 2, "xy"}, {0, 0, ""}};
  constexpr size_t rows = sizeof cases / sizeof cases[0];
  stmt->prepared("INSERT INTO t VALUES (?)", 1);
  alignas(8) unsigned char block[rows * kRow + 1] = {};
  for (size_t r = 0; r < rows; ++r) {
    std::memcpy(block + r * kRow, r == 2 ? "xy\0" : "abcd", r == 2 ? 3 : 4);
    std::memcpy(block + r * kRow + 4, &cases[r].length, sizeof(SQLLEN));
  }
  ASSERT_EQ(bindText(1, reinterpret_cast<char*>(block), 4, reinterpret_cast<SQLLEN*>(block + 4)), SQL_SUCCESS);
  arrayOf(rows);
  stmt->apd()->bindType = kRow;
  EXPECT_EQ(stmt->execute(), SQL_SUCCESS);
  ASSERT_EQ(stmt->sends.size(), rows);
  for (size_t r = 0; r < rows; ++r) {
    EXPECT_EQ(stmt->sends[r].lengthOrIndicator, cases[r].expected) << "row " << r;
    EXPECT_EQ(stmt->sends[r].bytes, cases[r].bytes) << "row " << r;
  }
  EXPECT_EQ(statusList(), std::vector<SQLUSMALLINT>(rows, SQL_PARAM_SUCCESS));
}

TEST_F(ExecFixture, ReturnValueIndicatorAtAnOddPlace) {
  h.conn->flagsA |= FW_CONN_OUTPUT_PARAMS;
  stmt->prepared("{?=call p(?)}", 2);
  stmt->operationFlags |= BaseStatement::OpShiftedParamNumbers;
  alignas(8) unsigned char block[32] = {};
  const SQLLEN inLength = 3;
  std::memcpy(block + 1 + 4, "abc", 3);
  std::memcpy(block + 1 + 8, &inLength, sizeof inLength);
  // Bound at offset 0 and moved one byte on by the bind offset: every SQLLEN is misaligned.
  SQLLEN offset = 1;
  ASSERT_EQ(bindInt(1, reinterpret_cast<SQLINTEGER*>(block), reinterpret_cast<SQLLEN*>(block + 16), SQL_PARAM_OUTPUT),
            SQL_SUCCESS);
  ASSERT_EQ(bindText(2, reinterpret_cast<char*>(block + 4), 4, reinterpret_cast<SQLLEN*>(block + 8)), SQL_SUCCESS);
  stmt->apd()->bindOffsetPtr = &offset;
  EXPECT_EQ(stmt->execute(), SQL_SUCCESS) << state();
  ASSERT_EQ(stmt->sends.size(), 1u);
  EXPECT_EQ(stmt->sends[0].lengthOrIndicator, 3);
  EXPECT_EQ(stmt->sends[0].bytes, "abc");
  SQLLEN written = 0;
  std::memcpy(&written, block + 17, sizeof written);
  EXPECT_EQ(written, SQL_NULL_DATA);
}

}  // namespace
