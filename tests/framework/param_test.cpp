// Parameters: SQLBindParameter into the APD and IPD records, the binding check, SQLNumParams and
// SQLDescribeParam, and the SQLParamData / SQLPutData exchange as the driver sees it (the values
// and piece codes handed to sendParamValue), its limits in bytes by C type and code page, the
// ODBC 2 cut on character boundaries, the sequence errors, allocation failure at every step of a
// put-data sequence, and statements sharing one explicit APD on several threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "framework/basedsc.h"
#include "framework/basedscr.h"
#include "framework/basepara.h"
#include "framework/valuekind.h"
#include "fwtest.h"
#include "hxutilw/allocstep.h"
#include "stmt_double.h"

namespace {

using fwtest::Handles;
using fwtest::stateOf;
using fwtest::textOf;

using stmtdouble::SentValue;

// The scripted statement with an execution engine that names the next data-at-execution
// parameter from a queue, or finishes, and the framework's own describeParamCore.
class ParamStatement : public stmtdouble::ScriptedStatement {
 public:
  // The script plays the part of the execution core. An empty nextNumbers ends the execution with
  // *more = 0; otherwise the front number is taken, the state goes back to StateNeedData and *more
  // = 1 makes paramData name that value. With nextNumbers = {2}, the call after value 1 names
  // parameter 2 and the call after value 2 finishes, so one round counts two executions.
  explicit ParamStatement(BaseConnection* owner) : ScriptedStatement(owner) {
    executeCoreScript = [this](SQLUSMALLINT, SQLUSMALLINT* more, int) {
      ++executions;
      if (nextNumbers.empty()) {
        *more = 0;
        state = StateExecuted;
        return 0;
      }
      dataAtExecNumber = nextNumbers.front();
      nextNumbers.pop_front();
      state = StateNeedData;
      *more = 1;
      return 0;
    };
  }
  int describeParamCore(SQLUSMALLINT number, SQLSMALLINT* sqlType, SQLULEN* size, SQLSMALLINT* digits,
                        SQLSMALLINT* nullable) override {
    return BaseStatement::describeParamCore(number, sqlType, size, digits, nullable);
  }
  // The put is recorded before the scripted failure is looked at, so a refused column still shows
  // up in columnPuts. Bytes are copied only for a positive length: an indicator such as
  // SQL_NULL_DATA is negative and would turn into a huge size_t.
  int putRowColumnNative(SQLUSMALLINT column, const void* value, SQLLEN length) override {
    columnPuts.push_back({column, value != nullptr && length > 0 ? std::string(static_cast<const char*>(value),
                                                                               static_cast<size_t>(length))
                                                                 : std::string(),
                          length, 0, value == nullptr});
    if (fails("putRowColumnNative")) return fail();
    return 0;
  }
  // Kept apart from the sends of parameters, so that a test can tell by which of the two routes a
  // value reached the driver.
  std::vector<SentValue> columnPuts;
  // Counts recorded calls by prefix: rfind with position 0 can match only at the start of the
  // text, so whatever follows the name in the record does not matter.
  int resets() const {
    int n = 0;
    for (const std::string& c : calls) n += c.rfind("resetParams", 0) == 0 ? 1 : 0;
    return n;
  }
  // A second name for the base class's list, not a copy: clearing sent clears sends as well.
  std::vector<SentValue>& sent = sends;
  // The numbers that follow the first one. The first is set directly by startExecution and must
  // not be queued here, or it would be named twice.
  std::deque<uint16_t> nextNumbers;
  int executions = 0;
};

// A statement made and initialised as SQLAllocHandle does.
ParamStatement* newStatement(BaseConnection* conn) {
  // The caller owns the result. init is checked with EXPECT because an ASSERT returns without a
  // value and cannot be used in a function that returns one. The state is set by hand, as no SQL
  // text is prepared here.
  auto* s = new ParamStatement(conn);
  EXPECT_EQ(s->init(), 0);
  s->state = BaseStatement::StatePrepared;
  return s;
}

// Gives each test a connection and one prepared statement, plus helpers that drive bind,
// execution, paramData and putData in the order an application would. Tests may delete stmt and
// put a new one in its place; the destructor deletes whichever is current, and does so before the
// member h, which holds the connection, is destroyed.
struct ParamFixture : ::testing::Test {
  ParamFixture() {
    stmt = newStatement(h.conn);
    // Narrow text limits depend on this code page: in UTF-8 a column of n characters may take
    // several bytes for each. Tests that count one byte per character switch to 1252 first.
    h.conn->applicationCodePage = RT_IANA_UTF8;
  }
  ~ParamFixture() override { delete stmt; }

  // Gives an empty string when no diagnostic is present, so tables can write "" for success and
  // compare without a special case.
  std::string firstState() { return stmt->diagnostics.diagCount() > 0 ? stateOf(stmt->diagnostics, 1) : ""; }
  void setOdbc2(bool on) {
    if (on) h.env->flags |= BaseEnv::Odbc2Behaviour;
    else h.env->flags &= ~static_cast<uint32_t>(BaseEnv::Odbc2Behaviour);
  }
  // Binds input parameter n as data at execution.
  void bindAtExec(SQLUSMALLINT n, SQLSMALLINT cType, SQLSMALLINT sqlType, SQLULEN size, SQLLEN* ind) {
    // The address in ind is bound, not its value, so the variable must outlive the execution. The
    // value pointer is a mere token here, which paramData hands back to name the parameter. A
    // failing ASSERT leaves this helper only; the test itself goes on.
    ASSERT_EQ(stmt->bindParameter(n, SQL_PARAM_INPUT, cType, sqlType, size, 0, tokenFor(n), 0, ind), SQL_SUCCESS);
    // No SQL text was parsed, so the marker count is raised to cover the number just bound. It is
    // never lowered: binding 2 and then 1 leaves it at 2.
    if (stmt->paramMarkerCount < n) stmt->paramMarkerCount = n;
  }
  // What execution does when it meets the first data-at-execution value.
  void startExecution(uint16_t first) {
    // The execution core is not run for the first value, so executions counts only the calls that
    // paramData makes after a value is complete.
    stmt->dataAtExecNumber = first;
    stmt->state = BaseStatement::StateNeedData;
  }
  // One address per number, distinct for each, so a wrong token cannot pass by chance. The array
  // has eight entries, which limits n to 7.
  SQLPOINTER tokenFor(SQLUSMALLINT n) { return &tokens[n]; }
  // Null when the record is missing or has another type, since dynamic_cast passes a null pointer
  // through. The APD helper below works the same way on whichever APD is current.
  BaseIPDRecord* ipdRecord(int n) { return dynamic_cast<BaseIPDRecord*>(stmt->ipd->recordAt(n)); }
  AppDescRecord* apdRecord(int n) { return dynamic_cast<AppDescRecord*>(stmt->currentApd->recordAt(n)); }
  // The length is passed explicitly instead of SQL_NTS, so pieces with zero bytes inside, such as
  // binary or UTF-16 text, arrive whole.
  SQLRETURN put(const std::string& s) {
    return stmt->putData(const_cast<char*>(s.data()), static_cast<SQLLEN>(s.size()));
  }
  // The token is always given somewhere to go; callers that do not care for it get a local that is
  // thrown away.
  SQLRETURN paramData(SQLPOINTER* token = nullptr) {
    SQLPOINTER dummy = nullptr;
    return stmt->paramData(token != nullptr ? token : &dummy);
  }

  Handles h;
  ParamStatement* stmt;
  // A member rather than a local of the tests, because the bindings keep its address until the
  // value has been executed.
  SQLLEN indicator = SQL_DATA_AT_EXEC;
  char tokens[8] = {};
};

/* ---------------------------------------------------------------- the put-data machine */

struct SequenceCase {
  const char* what;
  SQLSMALLINT cType;
  SQLSMALLINT sqlType;
  SQLULEN size;
  // Bits added for this row alone; the streaming bit is cleared before each row, so the row before
  // it has no effect.
  uint32_t flagsA;
  std::vector<std::string> pieces;  // "<null>" puts SQL_NULL_DATA
  std::vector<SentValue> expected;  // piece code 0-3 as the driver sees them
};

// Each row runs one whole sequence: bind, paramData to get the token, the pieces, and a closing
// paramData. Collected pieces reach the driver joined with code 0. Streamed ones go singly: "ab"
// with 1 as the first, "cd" and "e" with 2, then an empty call with 3 as the end, which makes four
// calls for three pieces.
TEST_F(ParamFixture, SequencesGiveTheDriverTheValuesAndPieceCodes) {
  int32_t value = 0x01020304;
  // Copied from memory, so the bytes are in the order of the machine and match what an
  // application's integer would hold.
  const std::string four(reinterpret_cast<const char*>(&value), 4);
  const std::vector<SequenceCase> cases = {
      {"collected text", SQL_C_CHAR, SQL_VARCHAR, 10, 0, {"abc", "de"}, {{1, "abcde", 5, 0, false}}},
      {"collected binary", SQL_C_BINARY, SQL_VARBINARY, 4, 0, {std::string("\0\1", 2), "\2"},
       {{1, std::string("\0\1\2", 3), 3, 0, false}}},
      {"empty value", SQL_C_CHAR, SQL_VARCHAR, 10, 0, {""}, {{1, "", 0, 0, false}}},
      {"null value", SQL_C_CHAR, SQL_VARCHAR, 10, 0, {"<null>"}, {{1, "", SQL_NULL_DATA, 0, true}}},
      {"long value streamed", SQL_C_CHAR, SQL_LONGVARCHAR, 100, FW_CONN_STREAMED_LONG_DATA, {"ab", "cd", "e"},
       {{1, "ab", 2, 1, false}, {1, "cd", 2, 2, false}, {1, "e", 1, 2, false}, {1, "", 0, 3, true}}},
      {"long value collected without streaming", SQL_C_CHAR, SQL_LONGVARCHAR, 100, 0, {"ab", "cd"},
       {{1, "abcd", 4, 0, false}}},
      {"short value never streamed", SQL_C_CHAR, SQL_VARCHAR, 10, FW_CONN_STREAMED_LONG_DATA, {"ab", "cd"},
       {{1, "abcd", 4, 0, false}}},
      {"fixed-size value sent at once", SQL_C_SLONG, SQL_INTEGER, 0, 0, {four}, {{1, four, 4, 0, false}}},
  };
  for (const SequenceCase& c : cases) {
    SCOPED_TRACE(c.what);
    stmt->sent.clear();
    h.conn->flagsA = (h.conn->flagsA & ~FW_CONN_STREAMED_LONG_DATA) | c.flagsA;
    bindAtExec(1, c.cType, c.sqlType, c.size, &indicator);
    startExecution(1);
    SQLPOINTER token = nullptr;
    ASSERT_EQ(paramData(&token), SQL_NEED_DATA);
    EXPECT_EQ(token, tokenFor(1));
    EXPECT_EQ(stmt->state, BaseStatement::StateParamNamed);
    for (const std::string& p : c.pieces) {
      SQLRETURN rc = p == "<null>" ? stmt->putData(nullptr, SQL_NULL_DATA) : put(p);
      ASSERT_EQ(rc, SQL_SUCCESS) << firstState();
      EXPECT_EQ(stmt->state, BaseStatement::StateDataPut);
    }
    // The sequence ends here for the application: the queue is empty, so the scripted core
    // finishes and the state becomes StateExecuted rather than naming another value.
    ASSERT_EQ(paramData(), SQL_SUCCESS) << firstState();
    EXPECT_EQ(stmt->state, BaseStatement::StateExecuted);
    ASSERT_EQ(stmt->sent.size(), c.expected.size());
    for (size_t i = 0; i < c.expected.size(); ++i) {
      SCOPED_TRACE("call " + std::to_string(i));
      EXPECT_EQ(stmt->sent[i].number, c.expected[i].number);
      EXPECT_EQ(stmt->sent[i].bytes, c.expected[i].bytes);
      EXPECT_EQ(stmt->sent[i].lengthOrIndicator, c.expected[i].lengthOrIndicator);
      EXPECT_EQ(stmt->sent[i].piece, c.expected[i].piece);
      // The null flag is required only where the row asks for it; for other rows the bytes and the
      // length decide.
      if (c.expected[i].nullData) {
        EXPECT_TRUE(stmt->sent[i].nullData);
      }
    }
  }
}

// Execution that needs a second value names it: the token is that parameter's own pointer, and
// its put-data starts empty even after an earlier execution collected a value in it.
TEST_F(ParamFixture, ExecutionNamesTheNextValueWithItsToken) {
  bindAtExec(1, SQL_C_CHAR, SQL_VARCHAR, 10, &indicator);
  bindAtExec(2, SQL_C_CHAR, SQL_VARCHAR, 10, &indicator);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    stmt->sent.clear();
    // The queue is used up in each round and has to be filled again. startExecution names
    // parameter 1, and the paramData that completes it takes the 2 from here.
    stmt->nextNumbers = {2};
    startExecution(1);
    SQLPOINTER token = nullptr;
    ASSERT_EQ(paramData(&token), SQL_NEED_DATA);
    EXPECT_EQ(token, tokenFor(1));
    // The second round puts a shorter text. Had the buffer kept the first round's "one", the value
    // sent would be longer than "1" or carry old bytes.
    ASSERT_EQ(put(round == 0 ? "one" : "1"), SQL_SUCCESS);
    ASSERT_EQ(paramData(&token), SQL_NEED_DATA);
    EXPECT_EQ(token, tokenFor(2));
    ASSERT_EQ(put("two"), SQL_SUCCESS);
    ASSERT_EQ(paramData(&token), SQL_SUCCESS);
    ASSERT_EQ(stmt->sent.size(), 2u);
    EXPECT_EQ(stmt->sent[0].number, 1);
    EXPECT_EQ(stmt->sent[0].bytes, round == 0 ? "one" : "1");
    EXPECT_EQ(stmt->sent[1].number, 2);
    EXPECT_EQ(stmt->sent[1].bytes, "two");
  }
  // Two per round: one that names parameter 2 and one that finishes. The start of each round is
  // not counted.
  EXPECT_EQ(stmt->executions, 4);
}

// Under shifted numbering (a procedure's return value leads the IPD) the driver is given the
// IPD record number less one, while the token is the buffer the application bound under its
// own number.
TEST_F(ParamFixture, ShiftedNumberingSendsTheNumberTheDriverCounts) {
  bindAtExec(1, SQL_C_CHAR, SQL_VARCHAR, 10, &indicator);
  bindAtExec(2, SQL_C_CHAR, SQL_VARCHAR, 10, &indicator);
  // Set after the binding, so both parameters lie under their plain numbers in both descriptors.
  // Execution then names IPD record 2: the token is still the one bound as 2, while the driver
  // gets 2 - 1 = 1.
  stmt->operationFlags |= BaseStatement::OpShiftedParamNumbers;
  startExecution(2);
  SQLPOINTER token = nullptr;
  ASSERT_EQ(paramData(&token), SQL_NEED_DATA);
  EXPECT_EQ(token, tokenFor(2));
  ASSERT_EQ(put("x"), SQL_SUCCESS);
  ASSERT_EQ(paramData(), SQL_SUCCESS);
  ASSERT_EQ(stmt->sent.size(), 1u);
  EXPECT_EQ(stmt->sent[0].number, 1);
}

// Two pieces of 3000 bytes make 6000 against a limit of 5000. ODBC 3 refuses the second piece as a
// whole and keeps 3000. ODBC 2 takes 2000 bytes of it, warns, and goes on to send 5000.
TEST_F(ParamFixture, ValueOverItsLimitIs22001ForOdbc3And01004WithTheCutForOdbc2) {
  // VARCHAR(5000) in code page 1252: one byte a character, 5000 bytes.
  h.conn->applicationCodePage = RT_IANA_WINDOWS_1252;
  const std::string piece(3000, 'x');
  for (bool odbc2 : {false, true}) {
    SCOPED_TRACE(odbc2 ? "ODBC 2" : "ODBC 3");
    setOdbc2(odbc2);
    stmt->sent.clear();
    bindAtExec(1, SQL_C_CHAR, SQL_VARCHAR, 5000, &indicator);
    startExecution(1);
    ASSERT_EQ(paramData(), SQL_NEED_DATA);
    ASSERT_EQ(put(piece), SQL_SUCCESS);
    if (!odbc2) {
      EXPECT_EQ(put(piece), SQL_ERROR);
      EXPECT_EQ(firstState(), "22001");
      // The value collected so far stays whole.
      EXPECT_EQ(ipdRecord(1)->putDataLength, 3000);
      // The refused sequence is left open on purpose of the loop: the next round binds and starts
      // the execution again, which begins a new value.
      continue;
    }
    EXPECT_EQ(put(piece), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(firstState(), "01004");
    EXPECT_EQ(ipdRecord(1)->putDataLength, 5000);
    // A full value takes nothing more and stays at its limit.
    EXPECT_EQ(put("yy"), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(ipdRecord(1)->putDataLength, 5000);
    ASSERT_EQ(paramData(), SQL_SUCCESS);
    ASSERT_EQ(stmt->sent.size(), 1u);
    EXPECT_EQ(stmt->sent[0].lengthOrIndicator, 5000);
    EXPECT_EQ(stmt->sent[0].bytes, std::string(5000, 'x'));
  }
  setOdbc2(false);
}

// One row of the limit table. The byte limit comes from the column size and the form of the data:
// for size 4, UTF-16 text takes 4 * 2 = 8 bytes, binary written as narrow hex 4 * 2 digits = 8,
// and as wide hex 4 * 2 * 2 = 16.
struct LimitCase {
  const char* what;
  SQLSMALLINT cType;
  SQLSMALLINT sqlType;
  SQLULEN size;
  int32_t codePage;
  SQLLEN valueLength;  // what execution announced (SQL_LEN_DATA_AT_EXEC), 0 for SQL_DATA_AT_EXEC
  SQLLEN fits;         // bytes that are taken; one more is 22001
};

TEST_F(ParamFixture, LimitsAreBytesByCTypeAndCodePage) {
  // The server's longest literals bound a long value of unknown length.
  h.conn->flagsA |= BaseConnection::DriverAnswersAllInfo;
  // Two different numbers, so the rows for long values without a size show which of the two
  // answers was used: 300 for text, 200 for binary.
  h.conn->driverAnswers[SQL_MAX_CHAR_LITERAL_LEN] = {FW_INFO_U32, 300, u""};
  h.conn->driverAnswers[SQL_MAX_BINARY_LITERAL_LEN] = {FW_INFO_U32, 200, u""};
  // Asked of the statement instead of written down, so the expected limits follow the framework's
  // own figure. The check for at least 3 keeps the case meaningful, as the euro sign alone needs
  // three bytes.
  const int32_t utf8Max = stmt->maxCharBytes(RT_IANA_UTF8);
  ASSERT_GE(utf8Max, 3);
  const std::vector<LimitCase> cases = {
      {"narrow text in code page 1252", SQL_C_CHAR, SQL_VARCHAR, 4, RT_IANA_WINDOWS_1252, 0, 4},
      {"narrow text in UTF-8", SQL_C_CHAR, SQL_VARCHAR, 4, RT_IANA_UTF8, 0, 4 * utf8Max},
      {"wide text", SQL_C_WCHAR, SQL_WVARCHAR, 4, RT_IANA_UTF8, 0, 8},
      {"wide text into a narrow column", SQL_C_WCHAR, SQL_CHAR, 4, RT_IANA_WINDOWS_1252, 0, 8},
      {"binary bytes", SQL_C_BINARY, SQL_VARBINARY, 4, RT_IANA_UTF8, 0, 4},
      {"binary written as narrow hex", SQL_C_CHAR, SQL_BINARY, 4, RT_IANA_UTF8, 0, 8},
      {"binary written as wide hex", SQL_C_WCHAR, SQL_VARBINARY, 4, RT_IANA_UTF8, 0, 16},
      {"a number as text", SQL_C_CHAR, SQL_INTEGER, 0, RT_IANA_UTF8, 0, FW_PUTDATA_OTHER_LIMIT},
      {"long text of announced length", SQL_C_CHAR, SQL_LONGVARCHAR, 0, RT_IANA_UTF8, 10, 10},
      {"long text at execution, size bound", SQL_C_CHAR, SQL_LONGVARCHAR, 7, RT_IANA_WINDOWS_1252, 0, 7},
      {"long text at execution, no size", SQL_C_CHAR, SQL_LONGVARCHAR, 0, RT_IANA_WINDOWS_1252, 0, 300},
      {"long binary at execution, no size", SQL_C_BINARY, SQL_LONGVARBINARY, 0, RT_IANA_UTF8, 0, 200},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.what);
    h.conn->applicationCodePage = c.codePage;
    const std::string data(static_cast<size_t>(c.fits), 'a');
    // Each row runs twice: with exactly the bytes that fit, which must be taken and sent, and with
    // one more, which must be 22001. Together they pin the limit to the byte.
    for (SQLLEN extra : {0, 1}) {
      SCOPED_TRACE(extra);
      stmt->sent.clear();
      bindAtExec(1, c.cType, c.sqlType, c.size, &indicator);
      // Written on the record by hand, because startExecution skips the step that would take an
      // announced length from the indicator. Zero stands for a length that was not announced.
      ipdRecord(1)->valueLength = c.valueLength;
      startExecution(1);
      ASSERT_EQ(paramData(), SQL_NEED_DATA);
      // Two pieces: the limit holds for the collected value, not for one piece.
      ASSERT_EQ(put(data.substr(0, data.size() / 2)), SQL_SUCCESS) << firstState();
      // For a limit of 7 the pieces are 3 and 4 bytes, or 3 and 5 with the extra one. Neither
      // piece exceeds 7 alone, so only the sum of 8 can cause the error.
      SQLRETURN rc = put(data.substr(data.size() / 2) + std::string(static_cast<size_t>(extra), 'a'));
      if (extra == 0) {
        EXPECT_EQ(rc, SQL_SUCCESS) << firstState();
        ASSERT_EQ(paramData(), SQL_SUCCESS);
        ASSERT_EQ(stmt->sent.size(), 1u);
        EXPECT_EQ(stmt->sent[0].lengthOrIndicator, c.fits);
      } else {
        EXPECT_EQ(rc, SQL_ERROR);
        EXPECT_EQ(firstState(), "22001");
      }
    }
  }
}

// Streamed pieces are not collected and have no limit of their own.
TEST_F(ParamFixture, StreamedPiecesAreNotBoundByTheCollectedLimit) {
  // With streaming on, a piece of 100 bytes passes although both the column size and the announced
  // length are 4. It is sent during putData, before any closing paramData, and the record never
  // gets a buffer.
  h.conn->flagsA |= FW_CONN_STREAMED_LONG_DATA;
  bindAtExec(1, SQL_C_CHAR, SQL_LONGVARCHAR, 4, &indicator);
  ipdRecord(1)->valueLength = 4;
  startExecution(1);
  ASSERT_EQ(paramData(), SQL_NEED_DATA);
  ASSERT_EQ(put(std::string(100, 'z')), SQL_SUCCESS) << firstState();
  ASSERT_EQ(stmt->sent.size(), 1u);
  EXPECT_EQ(stmt->sent[0].lengthOrIndicator, 100);
  EXPECT_EQ(ipdRecord(1)->putDataBuffer, nullptr);
}

// A value put in two pieces: first fits completely, second runs over the limit, and kept is what
// the driver must receive after the cut.
struct CutCase {
  const char* what;
  SQLSMALLINT cType;
  SQLULEN size;
  std::string first;
  std::string second;
  std::string kept;
};

TEST_F(ParamFixture, Odbc2CutsFallOnCharacterBoundaries) {
  setOdbc2(true);
  // The wide pieces below are written as little-endian bytes, so the client encoding has to say
  // the same; read the other way round, the surrogates would not be recognised.
  h.conn->clientEncoding = RT_IANA_UTF16LE;
  h.conn->applicationCodePage = RT_IANA_UTF8;
  const int32_t utf8Max = stmt->maxCharBytes(RT_IANA_UTF8);
  // If a character takes at most 3 bytes, the limit is 6 and this fills 5. The euro sign needs
  // three bytes and is dropped completely, while "bc" loses only its "c".
  const std::string fill(static_cast<size_t>(2 * utf8Max - 1), 'a');  // one byte short of VARCHAR(2)
  const std::string euro = "\xE2\x82\xAC";
  // The pair takes four bytes. After "a" only two of the four allowed bytes are left, so a cut by
  // bytes alone would keep a lone high surrogate.
  const std::string highLow("\x3D\xD8\x00\xDE", 4);  // U+1F600 in UTF-16LE
  const std::vector<CutCase> cases = {
      {"UTF-8: a three-byte character does not fit in one byte", SQL_C_CHAR, 2, fill, euro, fill},
      {"UTF-8: ASCII fills the last byte", SQL_C_CHAR, 2, fill, "bc", fill + "b"},
      {"UTF-16: whole units fill the value", SQL_C_WCHAR, 2, std::string("a\0", 2), std::string("b\0c\0", 4),
       std::string("a\0b\0", 4)},
      {"UTF-16: a surrogate pair is not split", SQL_C_WCHAR, 2, std::string("a\0", 2), highLow + std::string("x\0", 2),
       std::string("a\0", 2)},
      {"binary is cut anywhere", SQL_C_BINARY, 3, "ab", "cd", "abc"},
  };
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.what);
    stmt->sent.clear();
    bindAtExec(1, c.cType, c.cType == SQL_C_BINARY ? SQL_VARBINARY : SQL_VARCHAR, c.size, &indicator);
    startExecution(1);
    ASSERT_EQ(paramData(), SQL_NEED_DATA);
    ASSERT_EQ(put(c.first), SQL_SUCCESS);
    // The cut is a warning and the sequence stays usable: the paramData that follows still
    // completes and sends the shortened value.
    EXPECT_EQ(put(c.second), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(firstState(), "01004");
    ASSERT_EQ(paramData(), SQL_SUCCESS);
    ASSERT_EQ(stmt->sent.size(), 1u);
    EXPECT_EQ(stmt->sent[0].bytes, c.kept);
    EXPECT_EQ(stmt->sent[0].lengthOrIndicator, static_cast<SQLLEN>(c.kept.size()));
  }
  setOdbc2(false);
}

// Once an ODBC 2 value was cut, later pieces are dropped: a piece that fits the room a cut on a
// character boundary left must not follow the characters that were dropped before it.
TEST_F(ParamFixture, Odbc2PiecesAfterACutAreDropped) {
  setOdbc2(true);
  h.conn->clientEncoding = RT_IANA_UTF16LE;
  h.conn->applicationCodePage = RT_IANA_UTF8;
  const int32_t utf8Max = stmt->maxCharBytes(RT_IANA_UTF8);
  const std::string fill(static_cast<size_t>(2 * utf8Max - 1), 'a');
  const std::string highLow("\x3D\xD8\x00\xDE", 4);
  const std::vector<CutCase> cases = {
      {"UTF-8: the character that did not fit", SQL_C_CHAR, 2, fill, "\xE2\x82\xAC", fill},
      {"UTF-16: the surrogate pair that did not fit", SQL_C_WCHAR, 2, std::string("a\0", 2), highLow,
       std::string("a\0", 2)},
      {"binary: the full value", SQL_C_BINARY, 3, "ab", "cd", "abc"},
  };
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.what);
    stmt->sent.clear();
    bindAtExec(1, c.cType, c.cType == SQL_C_BINARY ? SQL_VARBINARY : SQL_VARCHAR, c.size, &indicator);
    startExecution(1);
    ASSERT_EQ(paramData(), SQL_NEED_DATA);
    ASSERT_EQ(put(c.first), SQL_SUCCESS);
    ASSERT_EQ(put(c.second), SQL_SUCCESS_WITH_INFO);
    // One unit: it would fit where the cut left room.
    const std::string more = c.cType == SQL_C_WCHAR ? std::string("b\0", 2) : std::string("b");
    // In the UTF-16 row the limit is 4 bytes and 2 are held, so "b" would fit exactly. Taking it
    // would give "ab", a text in which the character between the two is missing without trace.
    EXPECT_EQ(put(more), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(firstState(), "01004");
    ASSERT_EQ(paramData(), SQL_SUCCESS);
    ASSERT_EQ(stmt->sent.size(), 1u);
    EXPECT_EQ(stmt->sent[0].bytes, c.kept);
  }
  // The next value starts whole again.
  stmt->sent.clear();
  // Binding and starting again must clear the memory of the earlier cut. Otherwise "x" and "y"
  // would be dropped although the value has room for both.
  bindAtExec(1, SQL_C_CHAR, SQL_VARCHAR, 2, &indicator);
  startExecution(1);
  ASSERT_EQ(paramData(), SQL_NEED_DATA);
  ASSERT_EQ(put("x"), SQL_SUCCESS);
  ASSERT_EQ(put("y"), SQL_SUCCESS);
  ASSERT_EQ(paramData(), SQL_SUCCESS);
  ASSERT_EQ(stmt->sent.size(), 1u);
  EXPECT_EQ(stmt->sent[0].bytes, "xy");
  setOdbc2(false);
}

// Checks the cut on its own, without a statement: the function gets only bytes, a length and a
// code page, and answers how many leading bytes end on a whole character.
TEST(ParamBoundary, CutAtCharacterBoundary) {
  struct Case {
    const char* what;
    std::string data;
    int32_t codePage;
    SQLLEN kept;
  };
  // For "a" plus two bytes of a three-byte character the answer is 1; three bytes of a four-byte
  // character give 0. UTF-16 text of 3 bytes falls back to 2. The byte E9 is a whole character in
  // 1252, so nothing is cut there, though in UTF-8 it would begin a longer one.
  const std::vector<Case> cases = {
      {"complete UTF-8", "a\xC3\xA9", RT_IANA_UTF8, 3},
      {"two of three bytes", "a\xE2\x82", RT_IANA_UTF8, 1},
      {"lead byte alone", "ab\xF0", RT_IANA_UTF8, 2},
      {"three of four bytes", "\xF0\x9F\x98", RT_IANA_UTF8, 0},
      {"complete four bytes", "\xF0\x9F\x98\x80", RT_IANA_UTF8, 4},
      {"odd UTF-16LE", std::string("a\0b", 3), RT_IANA_UTF16LE, 2},
      {"high surrogate UTF-16LE", std::string("a\0\x3D\xD8", 4), RT_IANA_UTF16LE, 2},
      {"high surrogate UTF-16BE", std::string("\0a\xD8\x3D", 4), RT_IANA_UTF16BE, 2},
      {"low surrogate completes", std::string("\x3D\xD8\x00\xDE", 4), RT_IANA_UTF16LE, 4},
      {"single-byte code page", "ab\xE9", RT_IANA_WINDOWS_1252, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(cutAtCharacterBoundary(reinterpret_cast<const unsigned char*>(c.data.data()),
                                     static_cast<SQLLEN>(c.data.size()), c.codePage),
              c.kept);
  }
}

// setup brings the statement to the point of interest and call makes the one call that must fail.
// Both get the fixture as an argument, because stmt is replaced for each row and a statement
// captured earlier would be gone.
struct SequenceErrorCase {
  const char* what;
  std::function<void(ParamFixture&)> setup;
  std::function<SQLRETURN(ParamFixture&)> call;
  const char* state;
};

TEST_F(ParamFixture, SequenceErrors) {
  // Static, so the lambdas can use it without a capture. With its terminating zero it has four
  // bytes, which is also the size of the integer used in the fixed-size rows.
  static char text[] = "abc";
  auto named = [](ParamFixture& f) {
    f.startExecution(1);
    f.paramData();
  };
  // Parameter 2 is bound in addition to the text parameter that the loop binds as 1, and it is the
  // one that gets named.
  auto fixedNamed = [](ParamFixture& f) {
    f.bindAtExec(2, SQL_C_SLONG, SQL_INTEGER, 0, &f.indicator);
    f.startExecution(2);
    f.paramData();
  };
  const std::vector<SequenceErrorCase> cases = {
      {"ParamData right after binding", [](ParamFixture&) {}, [](ParamFixture& f) { return f.paramData(); }, "HY010"},
      {"PutData before ParamData named a value", [](ParamFixture& f) { f.startExecution(1); },
       [](ParamFixture& f) { return f.put("a"); }, "HY010"},
      {"ParamData twice without a value", named, [](ParamFixture& f) { return f.paramData(); }, "HY010"},
      {"a piece after a null value",
       [&](ParamFixture& f) {
         named(f);
         f.stmt->putData(nullptr, SQL_NULL_DATA);
       },
       [](ParamFixture& f) { return f.put("a"); }, "HY020"},
      {"a null value after a piece",
       [&](ParamFixture& f) {
         named(f);
         f.put("a");
       },
       [](ParamFixture& f) { return f.stmt->putData(nullptr, SQL_NULL_DATA); }, "HY020"},
      {"a null pointer with a length", named, [](ParamFixture& f) { return f.stmt->putData(nullptr, 3); }, "HY009"},
      {"a null pointer with SQL_NTS", named, [](ParamFixture& f) { return f.stmt->putData(nullptr, SQL_NTS); },
       "HY009"},
      {"a negative length", named, [](ParamFixture& f) { return f.stmt->putData(text, -7); }, "HY090"},
      {"a second piece of a fixed-size value",
       [&](ParamFixture& f) {
         fixedNamed(f);
         f.stmt->putData(text, 4);
       },
       [](ParamFixture& f) { return f.stmt->putData(text, 4); }, "22003"},
      {"a fixed-size value without data", fixedNamed, [](ParamFixture& f) { return f.stmt->putData(nullptr, 0); },
       "HY009"},
  };
  for (const SequenceErrorCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A new statement for each row: the errors leave the sequence at different points, and that
    // state or a half-collected value would change the outcome of the next row.
    delete stmt;
    stmt = newStatement(h.conn);
    bindAtExec(1, SQL_C_CHAR, SQL_VARCHAR, 10, &indicator);
    c.setup(*this);
    EXPECT_EQ(c.call(*this), SQL_ERROR);
    EXPECT_EQ(firstState(), c.state);
    // A call out of order must not hand anything to the driver. The 22003 row is excepted because
    // its first piece was a complete value of fixed size, which may have been sent already.
    EXPECT_TRUE(stmt->sent.empty() || std::string(c.state) == "22003");
  }
}

// What may come without data: an empty value and a null one.
TEST_F(ParamFixture, NullPointerIsFineForEmptyAndNullValues) {
  bindAtExec(1, SQL_C_CHAR, SQL_VARCHAR, 10, &indicator);
  // A value of fixed size has no empty form: a null pointer with length 0 is HY009 for it, as the
  // table of sequence errors shows. SQL_NULL_DATA is accepted, since then no bytes are read.
  bindAtExec(2, SQL_C_SLONG, SQL_INTEGER, 0, &indicator);
  stmt->nextNumbers = {2};
  startExecution(1);
  ASSERT_EQ(paramData(), SQL_NEED_DATA);
  EXPECT_EQ(stmt->putData(nullptr, 0), SQL_SUCCESS);
  ASSERT_EQ(paramData(), SQL_NEED_DATA);
  EXPECT_EQ(stmt->putData(nullptr, SQL_NULL_DATA), SQL_SUCCESS);
  ASSERT_EQ(paramData(), SQL_SUCCESS);
  ASSERT_EQ(stmt->sent.size(), 2u);
  EXPECT_EQ(stmt->sent[0].lengthOrIndicator, 0);
  EXPECT_EQ(stmt->sent[1].lengthOrIndicator, SQL_NULL_DATA);
}

TEST_F(ParamFixture, NtsLengthsAreMeasured) {
  h.conn->clientEncoding = RT_IANA_UTF16LE;
  bindAtExec(1, SQL_C_CHAR, SQL_VARCHAR, 20, &indicator);
  bindAtExec(2, SQL_C_WCHAR, SQL_WVARCHAR, 20, &indicator);
  stmt->nextNumbers = {2};
  startExecution(1);
  ASSERT_EQ(paramData(), SQL_NEED_DATA);
  char narrow[] = "hello";
  ASSERT_EQ(stmt->putData(narrow, SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(paramData(), SQL_NEED_DATA);
  // Three units before the zero, so SQL_NTS has to come out as 6: lengths are passed to the driver
  // in bytes, not in characters, and the terminator is not counted.
  SQLWCHAR wide[] = {u'h', u'i', u'!', 0};
  ASSERT_EQ(stmt->putData(wide, SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(paramData(), SQL_SUCCESS);
  ASSERT_EQ(stmt->sent.size(), 2u);
  EXPECT_EQ(stmt->sent[0].lengthOrIndicator, 5);
  EXPECT_EQ(stmt->sent[0].bytes, "hello");
  EXPECT_EQ(stmt->sent[1].lengthOrIndicator, 6);
}

TEST_F(ParamFixture, DriverRefusalNamesTheParameter) {
  bindAtExec(1, SQL_C_CHAR, SQL_VARCHAR, 10, &indicator);
  bindAtExec(2, SQL_C_CHAR, SQL_VARCHAR, 10, &indicator);
  startExecution(2);
  ASSERT_EQ(paramData(), SQL_NEED_DATA);
  ASSERT_EQ(put("x"), SQL_SUCCESS);
  // Made to fail only after the piece was taken. A text value is collected first and sent by the
  // closing paramData, so that is the call that reports the refusal.
  stmt->failing.insert("sendParamValue");
  EXPECT_EQ(paramData(), SQL_ERROR);
  EXPECT_EQ(firstState(), "HY000");
  const std::u16string text = textOf(stmt->diagnostics, 1);
  EXPECT_NE(text.find(u"  Error in parameter 2."), std::u16string::npos);
  // The scripted core was not reached: a value the driver refuses stops paramData before execution
  // continues.
  EXPECT_EQ(stmt->executions, 0);
}

// A column of SQLSetPos taken at execution: collected in the IRD record, converted to the
// column's type and handed to the driver; the emulation then goes on.  A refused value aborts
// the driver's positioned operation and marks the row, inside the application's status array.
TEST_F(ParamFixture, SetPosColumnGoesToTheDriverConverted) {
  // Only an address to compute the token from. With the workaround below, the token is this
  // address plus the bind offset of 4.
  static char column[16];
  SQLLEN offset = 4;
  SQLUSMALLINT statuses[2] = {SQL_ROW_SUCCESS, SQL_ROW_SUCCESS};
  for (int refuse = 0; refuse < 2; ++refuse) {
    SCOPED_TRACE(refuse ? "refused" : "taken");
    delete stmt;
    stmt = newStatement(h.conn);
    {
      // The descriptor's records are changed under its lock. The braces end the guard before the
      // statement's own calls begin.
      RtCritSecGuard guard(stmt->ird->recordLock);
      ASSERT_EQ(stmt->ird->setHighestRecord(1), 0);
      BaseDescRecord* r = stmt->ird->recordAt(1);
      r->type = SQL_VARCHAR;
      r->length = 10;
      stmt->ird->arrayStatusPtr = statuses;
    }
    auto* ard = static_cast<BaseAppDescriptor*>(stmt->currentArd);
    ASSERT_EQ(ard->setHighestRecord(1), 0);
    auto* app = static_cast<AppDescRecord*>(ard->recordAt(1));
    app->conciseType = SQL_C_CHAR;
    app->dataPtr = column;
    ard->arraySize = 2;
    ard->bindOffsetPtr = &offset;
    h.conn->workarounds2 = FW_WA2_SETPOS_TOKEN_OFFSET;
    if (refuse) stmt->failing.insert("putRowColumnNative");
    // This flag makes startExecution's number mean a column of the row set instead of a parameter,
    // so the value leaves through putRowColumnNative.
    stmt->operationFlags |= BaseStatement::OpSetPosDataAtExec;
    // Counted from zero: 1 is the second of the two rows, which is why statuses[1] is the entry to
    // be marked and statuses[0] must stay as it was.
    stmt->paramArrayRow = 1;
    startExecution(1);
    SQLPOINTER token = nullptr;
    ASSERT_EQ(paramData(&token), SQL_NEED_DATA);
    EXPECT_EQ(token, column + 4);
    ASSERT_EQ(put("ab"), SQL_SUCCESS);
    ASSERT_EQ(put("c"), SQL_SUCCESS);
    EXPECT_TRUE(stmt->sends.empty());
    const SQLRETURN rc = paramData(&token);
    // True for both rounds, because the double records the call before it fails. The two pieces
    // "ab" and "c" arrive as one value.
    ASSERT_EQ(stmt->columnPuts.size(), 1u);
    EXPECT_EQ(stmt->columnPuts[0].number, 1);
    EXPECT_EQ(stmt->columnPuts[0].bytes, "abc");
    const bool aborted = std::find(stmt->calls.begin(), stmt->calls.end(), "abortSetPosNative") != stmt->calls.end();
    if (refuse) {
      EXPECT_EQ(rc, SQL_ERROR);
      EXPECT_TRUE(aborted);
      EXPECT_EQ(statuses[1], SQL_ROW_ERROR);
      EXPECT_EQ(statuses[0], SQL_ROW_SUCCESS);
    } else {
      EXPECT_EQ(rc, SQL_SUCCESS);
      EXPECT_FALSE(aborted);
      EXPECT_EQ(statuses[1], SQL_ROW_SUCCESS);
      EXPECT_NE(std::find(stmt->calls.begin(), stmt->calls.end(), "emulateSetPos(1)"), stmt->calls.end());
    }
    RtCritSecGuard guard(stmt->ird->recordLock);
    // The array is local to this test, while the last statement lives until the fixture is
    // destroyed. Taking the pointer away keeps the descriptor from pointing at memory that has
    // gone out of scope.
    stmt->ird->arrayStatusPtr = nullptr;
  }
  h.conn->workarounds2 = 0;
}

/* ---------------------------------------------------------------- allocation failure */

// Every allocation of a put-data sequence may fail: the call reports HY001, the record's buffer,
// capacity and length always agree, and the sequence still completes with the value that the
// successful pieces put.
TEST_F(ParamFixture, AllocationFailureNeverLeavesAHalfBuiltBuffer) {
  // Together 1100 bytes, well inside the limit of 2000 characters, so a refused piece can only
  // mean a failed allocation and never 22001.
  const std::string a(200, 'a'), b(300, 'b'), c(600, 'c');
  // The rule for the three fields: without a buffer the capacity is 0 and the length is not
  // positive; with one, the capacity is above 0 and covers the length. A capacity raised before
  // its allocation succeeded would break it.
  auto consistent = [](BaseImplRecord* r) {
    if (r->putDataBuffer == nullptr) {
      EXPECT_EQ(r->putDataCapacity, 0);
      EXPECT_LE(r->putDataLength, 0);
    } else {
      EXPECT_GT(r->putDataCapacity, 0);
      EXPECT_GE(r->putDataCapacity, r->putDataLength);
    }
  };
  std::string expected;
  // The first function builds a new statement up to the point where data is wanted, the second
  // puts the pieces while allocations may fail, and the third completes the sequence and compares
  // what was sent.
  const int steps = hxtest::AllocationStep::throughEvery(
      [&] {
        delete stmt;
        stmt = newStatement(h.conn);
        stmt->state = BaseStatement::StatePrepared;
        bindAtExec(1, SQL_C_CHAR, SQL_VARCHAR, 2000, &indicator);
        startExecution(1);
        ASSERT_EQ(paramData(), SQL_NEED_DATA);
        expected.clear();
      },
      [&] {
        for (const std::string* p : {&a, &b, &c}) {
          SQLRETURN rc = put(*p);
          consistent(ipdRecord(1));
          // A refused piece is left out and the loop goes on. If the second one fails, the value
          // must be the 200 bytes of a followed directly by the 600 of c.
          if (rc == SQL_SUCCESS) {
            expected += *p;
          } else {
            EXPECT_EQ(rc, SQL_ERROR);
            EXPECT_EQ(firstState(), "HY001");
          }
          EXPECT_EQ(ipdRecord(1)->putDataLength, static_cast<SQLLEN>(expected.size()));
        }
      },
      [&](bool) {
        ASSERT_EQ(paramData(), SQL_SUCCESS);
        ASSERT_EQ(stmt->sent.size(), 1u);
        EXPECT_EQ(stmt->sent[0].bytes, expected);
      });
  // Without at least one step, no allocation was put to the test and the checks above would prove
  // nothing.
  EXPECT_GT(steps, 0);
}

/* ---------------------------------------------------------------- SQLBindParameter */

TEST_F(ParamFixture, BindFillsTheApdAndIpdRecords) {
  SQLLEN length = 0;
  ASSERT_EQ(stmt->bindParameter(3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, tokenFor(3), 41, &length),
            SQL_SUCCESS);
  AppDescRecord* app = apdRecord(3);
  BaseIPDRecord* impl = ipdRecord(3);
  ASSERT_NE(app, nullptr);
  ASSERT_NE(impl, nullptr);
  EXPECT_EQ(app->conciseType, SQL_C_CHAR);
  EXPECT_EQ(app->dataPtr, tokenFor(3));
  EXPECT_EQ(app->octetLength, 41);
  // SQLBindParameter has one pointer for both purposes, so the length and the null indicator must
  // lead to the same variable.
  EXPECT_EQ(app->octetLengthPtr, &length);
  EXPECT_EQ(app->indicatorPtr, &length);
  EXPECT_EQ(impl->type, SQL_VARCHAR);
  EXPECT_EQ(impl->length, 40u);
  EXPECT_EQ(impl->precision, 40);
  EXPECT_EQ(impl->paramType, SQL_PARAM_INPUT);
  // Binding only stores what was asked. Whether types and sizes go together is decided later by
  // checkParamBinding, which sets this to 1.
  EXPECT_EQ(impl->bindingChecked, 0);
  // Binding number 3 makes records 0 to 3, and record 0 counts too.
  EXPECT_EQ(stmt->ipd->recordCount(), 4u);
  // Binding a lower number keeps the higher records.
  ASSERT_EQ(stmt->bindParameter(1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 4, 0, tokenFor(1), 5, &length),
            SQL_SUCCESS);
  // The very same object, not one with equal contents: records must keep their address when
  // another number is bound.
  EXPECT_EQ(ipdRecord(3), impl);
  EXPECT_EQ(apdRecord(3)->dataPtr, tokenFor(3));
}

// One SQLBindParameter call and what it must leave in the IPD record. The columns after state
// matter only for rows that succeed. A buffer length of SQL_SETPARAM_VALUE_MAX marks a call that
// came through SQLSetParam, which has no direction argument, so the given direction is replaced by
// input.
struct BindCase {
  const char* what;
  SQLUSMALLINT number;
  SQLSMALLINT ioType;
  SQLSMALLINT cType;
  SQLSMALLINT sqlType;
  SQLULEN size;
  SQLSMALLINT digits;
  SQLLEN bufferLength;
  bool nullValue;
  uint32_t flagsA;
  uint32_t workarounds;
  bool odbc2;
  const char* state;  // "" for success
  SQLSMALLINT ipdType;
  int16_t precision;
  int16_t scale;
  SQLINTEGER intervalPrecision;
  int16_t effectiveType;
  bool takenAsInput;
};

TEST_F(ParamFixture, BindCases) {
  const uint32_t out = FW_CONN_OUTPUT_PARAMS;
  const SQLSMALLINT in = SQL_PARAM_INPUT;
  const std::vector<BindCase> cases = {
      {"output text without a buffer", 1, SQL_PARAM_INPUT_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, 10, true, out, 0,
       false, "HY009", 0, 0, 0, 0, 0, false},
      {"output default C type resolving to text", 1, SQL_PARAM_OUTPUT, SQL_C_DEFAULT, SQL_VARCHAR, 10, 0, 10, true,
       out, 0, false, "HY009", 0, 0, 0, 0, 0, false},
      {"output number without a buffer", 1, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, 4, true, out, 0, false,
       "", SQL_INTEGER, 10, 0, 0, SQL_PARAM_OUTPUT, false},
      {"SQLSetParam makes an input parameter", 1, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0,
       SQL_SETPARAM_VALUE_MAX, false, 0, 0, false, "", SQL_VARCHAR, 10, 0, 0, in, false},
      {"output where the server takes none", 1, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, 4, false, 0, 0,
       false, "HY105", 0, 0, 0, 0, 0, false},
      {"return value as parameter 1", 1, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, 4, false,
       FW_CONN_RETURN_VALUE_PARAM, 0, false, "", SQL_INTEGER, 10, 0, 0, SQL_PARAM_OUTPUT, false},
      {"return value only as parameter 1", 2, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, 4, false,
       FW_CONN_RETURN_VALUE_PARAM, 0, false, "HY105", 0, 0, 0, 0, 0, false},
      {"input/output taken as input", 1, SQL_PARAM_INPUT_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, 4, false, 0, 0,
       false, "", SQL_INTEGER, 10, 0, 0, in, true},
      {"input/output where the server takes it", 1, SQL_PARAM_INPUT_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, 4, false,
       out, 0, false, "", SQL_INTEGER, 10, 0, 0, SQL_PARAM_INPUT_OUTPUT, false},
      {"ODBC 2 timestamp", 1, in, SQL_C_TIMESTAMP, SQL_TIMESTAMP, 19, 0, 16, false, 0, 0, true, "",
       SQL_TYPE_TIMESTAMP, 19, 0, 0, in, false},
      {"interval day to second", 1, in, SQL_C_CHAR, SQL_INTERVAL_DAY_TO_SECOND, 15, 3, 30, false, 0, 0, false, "",
       SQL_INTERVAL_DAY_TO_SECOND, 15, 3, 2, in, false},
      {"interval second", 1, in, SQL_C_CHAR, SQL_INTERVAL_SECOND, 9, 2, 30, false, 0, 0, false, "",
       SQL_INTERVAL_SECOND, 9, 2, 6, in, false},
      {"interval minute to second", 1, in, SQL_C_CHAR, SQL_INTERVAL_MINUTE_TO_SECOND, 8, 0, 30, false, 0, 0, false, "",
       SQL_INTERVAL_MINUTE_TO_SECOND, 8, 0, 5, in, false},
      {"interval smaller than its fields", 1, in, SQL_C_CHAR, SQL_INTERVAL_HOUR_TO_MINUTE, 2, 0, 30, false, 0, 0,
       false, "", SQL_INTERVAL_HOUR_TO_MINUTE, 2, 0, 0, in, false},
      {"numeric as 40,20", 1, in, SQL_C_CHAR, SQL_NUMERIC, 10, 2, 30, false, 0, FW_WA_NUMERIC_40_20, false, "",
       SQL_NUMERIC, 40, 20, 0, in, false},
      {"numeric of size 0 as 15", 1, in, SQL_C_CHAR, SQL_DECIMAL, 0, 2, 30, false, 0, FW_WA_SIZE0_DEFAULTS, false, "",
       SQL_DECIMAL, 15, 0, 0, in, false},
      {"numeric as bound", 1, in, SQL_C_CHAR, SQL_DECIMAL, 12, 4, 30, false, 0, 0, false, "", SQL_DECIMAL, 12, 4, 0,
       in, false},
      {"text of size 0 as 256", 1, in, SQL_C_CHAR, SQL_VARCHAR, 0, 0, 30, false, 0, FW_WA_SIZE0_DEFAULTS, false, "",
       SQL_VARCHAR, 256, 0, 0, in, false},
      {"text of size -1 as 2000", 1, in, SQL_C_CHAR, SQL_WCHAR, static_cast<SQLULEN>(-1), 0, 30, false, 0,
       FW_WA_SIZE_MINUS1_2000, false, "", SQL_WCHAR, 2000, 0, 0, in, false},
      {"parameter 0", 0, in, SQL_C_CHAR, SQL_VARCHAR, 10, 0, 10, false, 0, 0, false, "07009", 0, 0, 0, 0, 0, false},
  };
  for (const BindCase& c : cases) {
    SCOPED_TRACE(c.what);
    delete stmt;
    stmt = newStatement(h.conn);
    // Both output bits are cleared before the row's own are set, so permission for output
    // parameters in one row does not carry over to a row that expects HY105.
    h.conn->flagsA = (h.conn->flagsA & ~(out | FW_CONN_RETURN_VALUE_PARAM)) | c.flagsA;
    h.conn->workarounds = c.workarounds;
    setOdbc2(c.odbc2);
    SQLLEN length = 0;
    SQLRETURN rc = stmt->bindParameter(c.number, c.ioType, c.cType, c.sqlType, c.size, c.digits,
                                       c.nullValue ? nullptr : tokenFor(1), c.bufferLength, &length);
    if (*c.state != 0) {
      EXPECT_EQ(rc, SQL_ERROR);
      EXPECT_EQ(firstState(), c.state);
      continue;
    }
    ASSERT_EQ(rc, SQL_SUCCESS) << firstState();
    BaseIPDRecord* r = ipdRecord(c.number);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->type, c.ipdType);
    EXPECT_EQ(r->precision, c.precision);
    EXPECT_EQ(r->scale, c.scale);
    // The leading digits are what is left of the size after the fixed part. Day to second with
    // size 15 and 3 digits: 15 - 3 - 1 for the point - 9 for " hh:mm:ss" = 2. Second: 9 - 2 - 1 =
    // 6. Minute to second: 8 - 3 = 5. Hour to minute of size 2 would be -1 and becomes 0.
    EXPECT_EQ(r->intervalPrecision, c.intervalPrecision);
    EXPECT_EQ(r->effectiveParamType, c.effectiveType);
    EXPECT_EQ(r->takenAsInput != 0, c.takenAsInput);
    // The substitution is noted twice: on the record for the parameter concerned, and on the
    // statement. Both must agree with the row.
    EXPECT_EQ((stmt->operationFlags & BaseStatement::OpInOutSentAsInput) != 0, c.takenAsInput);
  }
  setOdbc2(false);
  h.conn->workarounds = 0;
}

// The flag has to be cleared as well as set: the second binding reuses the record of the first,
// and a flag left over would make a signed value count as unsigned.
TEST_F(ParamFixture, BigintUnsignedFollowsTheLastBinding) {
  SQLLEN length = 0;
  ASSERT_EQ(stmt->bindParameter(1, SQL_PARAM_INPUT, SQL_C_UBIGINT, SQL_BIGINT, 0, 0, tokenFor(1), 8, &length),
            SQL_SUCCESS);
  EXPECT_NE(ipdRecord(1)->attrFlags & BaseDescRecord::FlagUnsigned, 0);
  ASSERT_EQ(stmt->bindParameter(1, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, tokenFor(1), 8, &length),
            SQL_SUCCESS);
  EXPECT_EQ(ipdRecord(1)->attrFlags & BaseDescRecord::FlagUnsigned, 0);
}

TEST_F(ParamFixture, BindingResetsParametersUnderTheWorkaround) {
  h.conn->workarounds = FW_WA_RESET_PARAMS_ON_BIND;
  SQLLEN length = 0;
  ASSERT_EQ(stmt->bindParameter(1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, tokenFor(1), 10, &length),
            SQL_SUCCESS);
  EXPECT_EQ(stmt->resets(), 1);
  // While this flag is set, binding does not reset the parameters, so the count stays at the 1 of
  // the first binding.
  stmt->stateFlags |= BaseStatement::StParamHandling;
  ASSERT_EQ(stmt->bindParameter(1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, tokenFor(1), 10, &length),
            SQL_SUCCESS);
  EXPECT_EQ(stmt->resets(), 1);
  h.conn->workarounds = 0;
}

/* ---------------------------------------------------------------- the binding check */

struct CheckCase {
  const char* what;
  SQLSMALLINT cType;
  SQLSMALLINT sqlType;
  SQLULEN size;
  SQLSMALLINT digits;
  uint32_t flagsA;
  const char* state;   // "" for success, "01000" for success with that warning
  uint16_t messageId;  // the message the first record carries, 0 to skip
  // From here on the row holds what a successful check leaves behind; rows that end in an error do
  // not compare these fields.
  int16_t precision;
  int16_t scale;
  SQLULEN length;
  SQLLEN octetLength;  // the APD's after the check
};

TEST_F(ParamFixture, CheckCases) {
  h.conn->flagsA |= BaseConnection::DriverAnswersAllInfo;
  // Small enough for the long text rows: a size of 5000 is cut to a length of 1000 with a warning,
  // while the precision stays 5000, and a size of 500 passes unchanged.
  h.conn->driverAnswers[SQL_MAX_CHAR_LITERAL_LEN] = {FW_INFO_U32, 1000, u""};
  const SQLSMALLINT ts = SQL_TYPE_TIMESTAMP, cts = SQL_C_TYPE_TIMESTAMP;
  const std::vector<CheckCase> cases = {
      {"timestamp to the minute", cts, ts, 16, 0, 0, "", 0, 16, -2, 0, 16},
      {"timestamp to the hour", cts, ts, 13, 0, 0, "", 0, 13, -4, 0, 16},
      {"timestamp in seconds", cts, ts, 19, 0, 0, "", 0, 19, 0, 0, 16},
      {"timestamp with milliseconds", cts, ts, 23, 3, 0, "", 0, 23, 3, 0, 16},
      {"timestamp 22 with 3 digits", cts, ts, 22, 3, 0, "HY021", FW_MSG_TIMESTAMP_SCALE, 0, 0, 0, 0},
      {"timestamp 25 with 0 digits", cts, ts, 25, 0, 0, "", 0, 25, 5, 0, 16},
      {"timestamp 20", cts, ts, 20, 0, 0, "HY104", FW_MSG_TIMESTAMP_PRECISION, 0, 0, 0, 0},
      {"timestamp scale 10", cts, ts, 30, 10, 0, "HY021", FW_MSG_TIMESTAMP_SCALE, 0, 0, 0, 0},
      {"timestamp negative scale", cts, ts, 19, -1, 0, "HY021", 0, 0, 0, 0, 0},
      {"text of size 0", SQL_C_CHAR, SQL_VARCHAR, 0, 0, 0, "HY104", FW_MSG_PRECISION_ZERO, 0, 0, 0, 0},
      {"numeric of precision 0", SQL_C_CHAR, SQL_NUMERIC, 0, 0, 0, "HY104", FW_MSG_PRECISION_ZERO, 0, 0, 0, 0},
      {"negative numeric scale", SQL_C_CHAR, SQL_NUMERIC, 10, -2, 0, "HY021", FW_MSG_NEGATIVE_SCALE, 0, 0, 0, 0},
      {"negative numeric scale allowed", SQL_C_CHAR, SQL_NUMERIC, 10, -2, FW_CONN_NEGATIVE_SCALE, "", 0, 10, -2, 0,
       30},
      {"guid of 16", SQL_C_BINARY, SQL_GUID, 16, 0, 0, "", 0, 16, 0, 16, 30},
      {"guid of 36", SQL_C_BINARY, SQL_GUID, 36, 0, 0, "HY021", 0, 0, 0, 0, 0},
      {"integer sizes", SQL_C_SLONG, SQL_INTEGER, 99, 5, 0, "", 0, 10, 0, 4, 4},
      {"tinyint sizes", SQL_C_STINYINT, SQL_TINYINT, 0, 0, 0, "", 0, 3, 0, 1, 1},
      {"double sizes", SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, 0, "", 0, 15, 0, 8, 8},
      {"bigint sizes", SQL_C_SBIGINT, SQL_BIGINT, 0, 0, 0, "", 0, 20, 0, 8, 8},
      {"not convertible", SQL_C_TYPE_DATE, SQL_INTEGER, 0, 0, 0, "07006", 6011, 0, 0, 0, 0},
      {"long text over the literal limit", SQL_C_CHAR, SQL_LONGVARCHAR, 5000, 0, 0, "01000", FW_MSG_LITERAL_CUT,
       5000, 0, 1000, 30},
      {"long text under the literal limit", SQL_C_CHAR, SQL_LONGVARCHAR, 500, 0, 0, "", 0, 500, 0, 500, 30},
      {"long text with no literal limit", SQL_C_CHAR, SQL_LONGVARCHAR, 5000, 0, FW_CONN_LONG_LITERALS_ANY_LENGTH, "",
       0, 5000, 0, 5000, 30},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.what);
    delete stmt;
    stmt = newStatement(h.conn);
    h.conn->flagsA = (h.conn->flagsA & ~(FW_CONN_NEGATIVE_SCALE | FW_CONN_LONG_LITERALS_ANY_LENGTH)) | c.flagsA;
    SQLLEN length = 0;
    ASSERT_EQ(stmt->bindParameter(1, SQL_PARAM_INPUT, c.cType, c.sqlType, c.size, c.digits, tokenFor(1), 30, &length),
              SQL_SUCCESS);
    // checkParamBinding is called directly instead of through an API entry point, so the test
    // opens and closes the diagnostics call itself, around the check.
    ASSERT_EQ(stmt->diagnostics.enterCall(FW_API_BINDPARAMETER), 0);
    const int rc = stmt->checkParamBinding(1, apdRecord(1), ipdRecord(1), 0);
    stmt->diagnostics.leaveCall(SQL_SUCCESS);
    // Set even when the check fails, so it says that the check has run, not that the binding is
    // good.
    EXPECT_EQ(ipdRecord(1)->bindingChecked, 1);
    const bool warning = std::string(c.state) == "01000";
    EXPECT_EQ(firstState(), c.state);
    if (*c.state != 0 && !warning) {
      EXPECT_EQ(rc, 1);
    } else {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(ipdRecord(1)->precision, c.precision);
      // For timestamps the scale follows from the size: 19 characters reach to the second, and
      // after a point there is one digit per character. Size 25 gives 25 - 20 = 5; size 22 gives
      // 2, which contradicts 3 digits and is refused; size 20 would end in a bare point. Size 16
      // stops at the minute and yields -2, size 13 at the hour and yields -4.
      EXPECT_EQ(ipdRecord(1)->scale, c.scale);
      EXPECT_EQ(ipdRecord(1)->length, c.length);
      // Every row binds a buffer length of 30. For C types of fixed size the check replaces it
      // with the true size, 4 for a long or 16 for a timestamp; text and binary keep the 30.
      EXPECT_EQ(apdRecord(1)->octetLength, c.octetLength);
    }
    if (c.messageId != 0) {
      ASSERT_GT(stmt->diagnostics.diagCount(), 0);
      EXPECT_EQ(stmt->diagnostics.recordAt(1)->messageId, c.messageId);
      EXPECT_NE(textOf(stmt->diagnostics, 1).find(u"parameter 1"), std::u16string::npos);
    }
  }
}

TEST_F(ParamFixture, CheckResolvesTheDefaultCType) {
  SQLLEN length = 0;
  ASSERT_EQ(stmt->bindParameter(1, SQL_PARAM_INPUT, SQL_C_DEFAULT, SQL_INTEGER, 0, 0, tokenFor(1), 30, &length),
            SQL_SUCCESS);
  ASSERT_EQ(stmt->checkParamBinding(1, apdRecord(1), ipdRecord(1), 0), 0);
  // The resolved type is written back to the APD, so code that reads the record after the check
  // finds a real C type. The buffer length changes with it, from the bound 30 to 4.
  EXPECT_EQ(apdRecord(1)->conciseType, defaultCTypeForSqlType(SQL_INTEGER, 0));
  EXPECT_EQ(apdRecord(1)->octetLength, 4);
}

TEST_F(ParamFixture, ArrayRowWithNullIndicatorPassesASizeZeroText) {
  // A size of 0 is normally an error for text. The last argument of 1 stands for a row of a
  // parameter array: there a null value needs no size and passes. The same binding fails with 0,
  // and also once the indicator announces 3 bytes. The indicator is read through its pointer at
  // each check, so changing it needs no new binding.
  SQLLEN length = SQL_NULL_DATA;
  ASSERT_EQ(stmt->bindParameter(1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 0, 0, tokenFor(1), 30, &length),
            SQL_SUCCESS);
  EXPECT_EQ(stmt->checkParamBinding(1, apdRecord(1), ipdRecord(1), 1), 0);
  EXPECT_EQ(stmt->checkParamBinding(1, apdRecord(1), ipdRecord(1), 0), 1);
  length = 3;
  EXPECT_EQ(stmt->checkParamBinding(1, apdRecord(1), ipdRecord(1), 1), 1);
}

/* ---------------------------------------------------------------- SQLNumParams, SQLDescribeParam */

TEST_F(ParamFixture, NumParamsBeforePrepareIsZero) {
  stmt->state = BaseStatement::StateAllocated;
  // Starts at -1 so that the 0 expected below must have been written by the call.
  SQLSMALLINT count = -1;
  EXPECT_EQ(stmt->numParams(&count), SQL_SUCCESS);
  EXPECT_EQ(count, 0);
  stmt->paramMarkerCount = 3;
  EXPECT_EQ(stmt->numParams(&count), SQL_SUCCESS);
  EXPECT_EQ(count, 3);
}

TEST_F(ParamFixture, DescribeParamReadsTheDescriptions) {
  stmt->paramMarkerCount = 2;
  ASSERT_EQ(stmt->describedParamIpd->setHighestRecord(2), 0);
  BaseDescRecord* d = stmt->describedParamIpd->recordAt(2);
  d->type = SQL_DECIMAL;
  d->precision = 12;
  d->scale = 3;
  d->nullable = SQL_NULLABLE;
  SQLSMALLINT type = 0, digits = 0, nullable = 0;
  SQLULEN size = 0;
  ASSERT_EQ(stmt->describeParam(2, &type, &size, &digits, &nullable), SQL_SUCCESS);
  EXPECT_EQ(type, SQL_DECIMAL);
  // For a decimal the column size is the precision; the record's length was never set here.
  EXPECT_EQ(size, 12u);
  EXPECT_EQ(digits, 3);
  EXPECT_EQ(nullable, SQL_NULLABLE);
  EXPECT_NE(stmt->operationFlags & BaseStatement::OpParamsDescribed, 0u);
  // Null outputs are skipped.
  EXPECT_EQ(stmt->describeParam(2, nullptr, nullptr, nullptr, nullptr), SQL_SUCCESS);
  // Parameter 1 has no description: a failure without a diagnostic of its own.
  EXPECT_EQ(stmt->describeParam(1, &type, &size, &digits, &nullable), SQL_ERROR);
  EXPECT_EQ(stmt->describeParam(3, &type, &size, &digits, &nullable), SQL_ERROR);
  EXPECT_EQ(firstState(), "07009");
  EXPECT_EQ(stmt->describeParam(0, &type, &size, &digits, &nullable), SQL_ERROR);
  EXPECT_EQ(firstState(), "07009");
  // Shifted numbering reads the description one record up and allows one more number.
  stmt->operationFlags |= BaseStatement::OpShiftedParamNumbers;
  // Number 1 now reads record 2, the only one that was described.
  ASSERT_EQ(stmt->describeParam(1, &type, &size, &digits, &nullable), SQL_SUCCESS);
  EXPECT_EQ(type, SQL_DECIMAL);
  EXPECT_EQ(stmt->describeParam(3, &type, &size, &digits, &nullable), SQL_ERROR);
  // Number 3 is inside the widened range, so there is no 07009. It would need record 4, which does
  // not exist, and the call fails without a diagnostic.
  EXPECT_EQ(firstState(), "");
  stmt->operationFlags &= ~BaseStatement::OpShiftedParamNumbers;
  stmt->state = BaseStatement::StateAllocated;
  EXPECT_EQ(stmt->describeParam(2, &type, &size, &digits, &nullable), SQL_ERROR);
  EXPECT_EQ(firstState(), "HY010");
}

/* ---------------------------------------------------------------- parameter records */

TEST_F(ParamFixture, ParamRecordsComeFromTheIpdThenTheKeys) {
  SQLLEN length = 0;
  for (SQLUSMALLINT n = 1; n <= 3; ++n)
    ASSERT_EQ(stmt->bindParameter(n, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, tokenFor(n), 10, &length),
              SQL_SUCCESS);
  // Three parameters are bound but the statement has two markers. The total goes by the markers,
  // so the third record is passed over and number 3 leads to the keys.
  stmt->paramMarkerCount = 2;
  EXPECT_EQ(stmt->getTotalParamCount(), 2u);
  BaseCofCDescriptor keys(h.conn);
  // Makes key records 0 and 1, and both count: 2 markers + 2 keys = 4 parameters.
  ASSERT_EQ(keys.setHighestRecord(1), 0);
  stmt->cofcDescriptor = &keys;
  EXPECT_EQ(stmt->getTotalParamCount(), 4u);
  EXPECT_EQ(stmt->getParamRecord(1), ipdRecord(1));
  EXPECT_EQ(stmt->getParamRecord(2), ipdRecord(2));
  // Key records are counted from 0, so number 3 after two markers is 3 - 2 - 1 = 0, and number 4
  // is record 1.
  EXPECT_EQ(stmt->getParamRecord(3), keys.recordAt(0));
  EXPECT_EQ(stmt->getParamRecord(4), keys.recordAt(1));
  EXPECT_EQ(stmt->getParamRecord(5), nullptr);
  EXPECT_EQ(stmt->getParamRecord(0), nullptr);
  EXPECT_EQ(stmt->getParamRecordDirect(2), ipdRecord(2));
  EXPECT_EQ(stmt->getParamRecordDirect(3), keys.recordAt(0));
  stmt->operationFlags |= BaseStatement::OpShiftedParamNumbers;
  // Shifting moves each number one record up, so 0 becomes valid and means IPD record 1. The keys
  // start one number earlier too, at 2.
  EXPECT_EQ(stmt->getParamRecord(0), ipdRecord(1));
  EXPECT_EQ(stmt->getParamRecord(1), ipdRecord(2));
  EXPECT_EQ(stmt->getParamRecord(2), keys.recordAt(0));
  // keys is a local and is destroyed before the fixture's statement, which must not be left
  // pointing at it.
  stmt->cofcDescriptor = nullptr;
}

/* ---------------------------------------------------------------- threads */

// Statements of one connection share an explicit APD while they bind, check and run put-data
// sequences on their own threads.
TEST_F(ParamFixture, StatementsSharingAnApdOnSeveralThreads) {
  // Owned by the test, not by a statement. It is deleted at the end, after the statements that
  // point at it.
  auto* shared = new AppDescriptor(h.conn, false);
  constexpr int kThreads = 4;
  constexpr int kRounds = 40;
  std::vector<ParamStatement*> statements;
  for (int i = 0; i < kThreads; ++i) {
    auto* s = newStatement(h.conn);
    // Thread i uses the number i + 1, so each statement must accept numbers up to the count of
    // threads although it binds just one.
    s->paramMarkerCount = kThreads;
    {
      RtCritSecGuard guard(h.conn->connectionLock);
      s->currentApd = shared;
    }
    statements.push_back(s);
  }
  static char values[kThreads][8];
  std::vector<std::thread> threads;
  // The threads count failures here and the main thread checks the sum after the joins.
  std::atomic<int> failures{0};
  for (int i = 0; i < kThreads; ++i) {
    // i is captured by value, because the loop changes it while the thread is starting; the rest
    // is shared by reference and outlives the threads, which are joined below.
    threads.emplace_back([&, i] {
      ParamStatement* s = statements[static_cast<size_t>(i)];
      const SQLUSMALLINT n = static_cast<SQLUSMALLINT>(i + 1);
      SQLLEN ind = SQL_DATA_AT_EXEC;
      char piece[] = "abc";
      for (int r = 0; r < kRounds; ++r) {
        if (s->bindParameter(n, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 16, 0, values[i], 0, &ind) != SQL_SUCCESS) {
          ++failures;
          continue;
        }
        if (s->diagnostics.enterCall(FW_API_PARAMDATA) == 0) {
          AppDescRecord* app = nullptr;
          {
            // Another thread may be adding records at this moment, so the lookup needs the lock.
            // The pointer is used after the guard has ended, which relies on a record staying
            // where it is when the table grows.
            RtCritSecGuard guard(shared->recordLock);
            app = dynamic_cast<AppDescRecord*>(shared->recordAt(n));
          }
          if (app == nullptr || s->checkParamBinding(n, app, s->getParamRecord(n), 0) != 0) ++failures;
        }
        // Called whether or not enterCall succeeded: each entry, refused or not, has its leave.
        s->diagnostics.leaveCall(SQL_SUCCESS);
        s->dataAtExecNumber = n;
        s->state = BaseStatement::StateNeedData;
        SQLPOINTER token = nullptr;
        if (s->paramData(&token) != SQL_NEED_DATA || token != values[i]) ++failures;
        if (s->putData(piece, 3) != SQL_SUCCESS) ++failures;
        if (s->paramData(&token) != SQL_SUCCESS) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  for (ParamStatement* s : statements) {
    // One value per round: the pieces of a sequence are collected and sent once, and nothing of
    // another thread's value may end up in this statement's list.
    EXPECT_EQ(s->sent.size(), static_cast<size_t>(kRounds));
    delete s;
  }
  delete shared;
}

// SQLBindParameter asks the driver's type table between finding the current APD and writing its
// record; an explicit APD the application frees on another thread meanwhile must not be written.
class FreeApdWhileBinding : public ParamStatement {
 public:
  using ParamStatement::ParamStatement;
  // Frees the APD exactly in the gap under test. doomed is cleared first, so a second call does
  // not free it again. Joining makes the order certain: the descriptor is gone before binding
  // continues. If the binding thread still held a lock that freeHandle needs, the join would never
  // return.
  int findTimestampTypeInfo(SQLSMALLINT* precision, SQLSMALLINT* scale) override {
    if (doomed != nullptr) {
      AppDescriptor* d = doomed;
      doomed = nullptr;
      std::thread freer([d] {
        d->freeHandle();
        delete d;
      });
      freer.join();
    }
    return ParamStatement::findTimestampTypeInfo(precision, scale);
  }
  AppDescriptor* doomed = nullptr;
};

TEST_F(ParamFixture, AnExplicitApdFreedWhileBindingIsNotWritten) {
  h.conn->flagsA |= BaseConnection::ApplicationUsingThreads;
  // With this workaround, binding a timestamp calls findTimestampTypeInfo. Without that call the
  // descriptor would not be freed and the test would miss its case.
  h.conn->workarounds2 |= FW_WA2_TIMESTAMP_FROM_TYPES;
  auto* s = new FreeApdWhileBinding(h.conn);
  ASSERT_EQ(s->init(), 0);
  s->state = BaseStatement::StatePrepared;
  // Deleted by the hook during bindParameter, so the test neither deletes it nor touches it after
  // that call.
  auto* explicitApd = new AppDescriptor(h.conn, false);
  {
    RtCritSecGuard guard(h.conn->connectionLock);
    s->currentApd = explicitApd;
  }
  s->doomed = explicitApd;
  SQL_TIMESTAMP_STRUCT value{};
  SQLLEN length = 0;
  EXPECT_EQ(s->bindParameter(1, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 19, 0, &value, 0, &length),
            SQL_SUCCESS);
  // The binding went to the implicit APD the statement was handed back.
  ASSERT_EQ(s->currentApd, s->implicitApd);
  auto* record = dynamic_cast<AppDescRecord*>(s->implicitApd->recordAt(1));
  ASSERT_NE(record, nullptr);
  // Shows that the binding was written to the descriptor that replaced the freed one and was not
  // lost along with it.
  EXPECT_EQ(record->dataPtr, static_cast<SQLPOINTER>(&value));
  h.conn->workarounds2 &= ~static_cast<uint32_t>(FW_WA2_TIMESTAMP_FROM_TYPES);
  delete s;
}

}  // namespace
