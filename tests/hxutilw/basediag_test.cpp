// Driver diagnostics: prefix and text, the SQLGetDiagRec and SQLGetDiagField cores, ODBC record
// order, the out-of-memory record as the readers see it, ODBC 2 states, the API exit rule.
#include "hxutilw/basediag.h"

#include <gtest/gtest.h>

#include <cstring>
#include <syslog.h>

#include <string>
#include <utility>
#include <vector>

#include "hxutilw/ansicp.h"
#include "hxutilw/diagowner.h"
#include "support/error_stack.h"

namespace {

// These 35 units stand in front of a formatted message. Tests that cut a message derive their
// buffer sizes from kPrefix.size(), so a change of the text moves the cuts with it.
const std::u16string kPrefix = u"[Halvorsund][ODBC Corvantis driver]";

// The cast relies on SQLWCHAR being a 16-bit unit, and the length comes from the terminator, so
// the buffer must hold one.
std::u16string str(const SQLWCHAR* s) { return std::u16string(reinterpret_cast<const char16_t*>(s)); }

// Runs each test inside an open API call on list, which makes list the current error list; that is
// how the free raise functions, which take no list, reach it.
class DiagTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hxtest::registerTestMessages();
    list.enterCall(SQL_API_SQLEXECDIRECT);
  }
  void TearDown() override {
    // A test that leaves the call itself has to enter again before it ends, so that this leave has
    // a call to close.
    list.leaveCall(SQL_SUCCESS);
    EXPECT_EQ(currentErrorList(), nullptr);
  }
  // SQLGetDiagRec of record n into a buffer of the given length.
  SQLRETURN rec(SQLSMALLINT n, std::u16string* state, SQLINTEGER* native, std::u16string* text,
                SQLSMALLINT bufferLength = 512, SQLSMALLINT* length = nullptr) {
    // Five characters of SQLSTATE and the terminator.
    SQLWCHAR stateBuffer[6] = {};
    // A bufferLength passed to rec() must not exceed these 512 units. The zeroes let str() return
    // an empty string when the core writes no text, as for SQL_NO_DATA.
    SQLWCHAR message[512] = {};
    SQLSMALLINT textLength = -1;
    SQLRETURN rc = list.getDiagRec(n, stateBuffer, native, message, bufferLength, &textLength);
    if (state) *state = str(stateBuffer);
    if (text) *text = str(message);
    if (length) *length = textLength;
    return rc;
  }

  // Declared before list, which keeps a pointer to it: members are destroyed in reverse order, so
  // the list goes first.
  hxtest::FakeConnection connection;
  BaseErrorList list{&connection};
};

TEST_F(DiagTest, RaisedDiagnosticReadsBackWithPrefixAndArguments) {
  // State id 53 reads back as 42S02. The arguments fill the message in the order they are added:
  // T1, then 12.
  raiseStateMsg(53, hxtest::kMsgTextThenNumber)->addArg(u"T1")->addArgInt(12);
  std::u16string state, text;
  SQLINTEGER native = -1;
  SQLSMALLINT length = 0;
  ASSERT_EQ(rec(1, &state, &native, &text, 512, &length), SQL_SUCCESS);
  EXPECT_EQ(state, u"42S02");
  EXPECT_EQ(native, 0);
  EXPECT_EQ(text, kPrefix + u"Table T1 has 12 rows");
  EXPECT_EQ(length, static_cast<SQLSMALLINT>(text.size()));
  // Records count from 1. A number past the last one is the normal end of a reading loop,
  // SQL_NO_DATA, while 0 and negative numbers are errors.
  EXPECT_EQ(rec(2, nullptr, nullptr, nullptr), SQL_NO_DATA);
  EXPECT_EQ(rec(0, nullptr, nullptr, nullptr), SQL_ERROR);
  EXPECT_EQ(rec(-1, nullptr, nullptr, nullptr), SQL_ERROR);
}

TEST_F(DiagTest, DefaultTextsStatesAndNativeErrors) {
  raiseState(RT_STATE_HYC00);
  raiseError(hxtest::kMsgPlain);                     // no SQLSTATE id: HY000, message id as native
  // A nonzero native error puts the DBMS name between prefix and text. NoServerPart on the next
  // record suppresses that part although its native error is 18.
  raiseStateText(RT_STATE_08S01, 17, u"lost it");   // native error on a connection: DBMS part
  raiseStateText(RT_STATE_08S01, 18, u"server said")->setFlag(RtError::NoServerPart);
  connection.dbms = u"SQLite";
  std::u16string state, text;
  SQLINTEGER native = -1;
  ASSERT_EQ(rec(1, &state, &native, &text), SQL_SUCCESS);
  EXPECT_EQ(state, u"HYC00");
  EXPECT_EQ(text, kPrefix + u"Optional feature not implemented.");
  EXPECT_EQ(native, 0);  // has a SQLSTATE id: the message id is not used
  ASSERT_EQ(rec(2, &state, &native, &text), SQL_SUCCESS);
  EXPECT_EQ(state, u"HY000");
  EXPECT_EQ(native, hxtest::kMsgPlain);
  EXPECT_EQ(text, kPrefix + u"Plain message.");
  ASSERT_EQ(rec(3, &state, &native, &text), SQL_SUCCESS);
  EXPECT_EQ(native, 17);
  EXPECT_EQ(text, kPrefix + u"[SQLite]lost it");
  // The DBMS part is put together at reading time: the same third record read as [SQLite] above
  // and now falls back to the product name.
  connection.dbms.clear();
  ASSERT_EQ(rec(3, nullptr, nullptr, &text), SQL_SUCCESS);
  EXPECT_EQ(text, kPrefix + u"[Corvantis]lost it");
  ASSERT_EQ(rec(4, nullptr, nullptr, &text), SQL_SUCCESS);
  EXPECT_EQ(text, kPrefix + u"server said");
}

TEST_F(DiagTest, ConnectionMessagesComeFromTheOwner) {
  connection.messages[1221] = u"An error occurred, but no diagnostics are available.";
  connection.messages[3800] = u"Conn %s1";
  raiseStateMsg(RT_STATE_HY000, 1221);
  raiseStateMsgWarning(RT_STATE_01000, 3800)->addArg(u"x");
  raiseStateMsg(RT_STATE_HY000, 1300);  // the connection has no such text: empty, no prefix
  std::u16string text;
  rec(1, nullptr, nullptr, &text);
  EXPECT_EQ(text, kPrefix + u"An error occurred, but no diagnostics are available.");
  rec(2, nullptr, nullptr, &text);
  EXPECT_EQ(text, kPrefix + u"Conn x");
  SQLSMALLINT length = -1;
  rec(3, nullptr, nullptr, &text, 512, &length);
  EXPECT_EQ(text, u"");
  // With no text to show, the prefix is dropped too, so the length is 0 and not the 35 units of
  // the prefix.
  EXPECT_EQ(length, 0);

  BaseErrorList env(nullptr);
  // While env is pushed it receives the raised records in place of list. It must be popped before
  // it goes out of scope, and list is then current again for TearDown.
  pushErrorList(&env);
  raiseStateMsg(RT_STATE_HY000, 1221);  // no connection: empty
  popErrorList();
  // recordAtIndex counts from 0, unlike the record numbers of getDiagRec.
  EXPECT_EQ(std::u16string(env.recordAtIndex(0)->text()), u"");
}

TEST_F(DiagTest, PrefixNamesTheConnectionsDriverOrTheComponent) {
  // The owner's text replaces only the product name, so the word driver stays: [ODBC Other
  // driver].
  connection.messages[RT_MSG_DRIVER_NAME] = u"Other";
  raiseState(RT_STATE_HY000);
  std::u16string text;
  rec(1, nullptr, nullptr, &text);
  EXPECT_EQ(text, u"[Halvorsund][ODBC Other driver]General error.");

  BaseErrorList env(nullptr);
  // A component name replaces the product name and the word driver together, which gives [ODBC
  // Setup].
  env.componentName = u"Setup";
  pushErrorList(&env);
  raiseState(RT_STATE_HY000);
  popErrorList();
  SQLWCHAR buffer[128];
  ASSERT_EQ(env.getDiagRec(1, nullptr, nullptr, buffer, 128, nullptr), SQL_SUCCESS);
  EXPECT_EQ(str(buffer), u"[Halvorsund][ODBC Setup]General error.");
}

TEST_F(DiagTest, PrefixAndConnectionNameAgreeWhenTheConnectionNamesNoProduct) {
  connection.messages.clear();
  raiseState(RT_STATE_HY000);
  std::u16string text;
  rec(1, nullptr, nullptr, &text);
  EXPECT_EQ(text, kPrefix + u"General error.");
  SQLWCHAR name[64];
  // getDiagField takes and returns lengths in bytes, hence sizeof; getDiagRec counts characters.
  ASSERT_EQ(list.getDiagField(1, SQL_DIAG_CONNECTION_NAME, name, sizeof name, nullptr), SQL_SUCCESS);
  EXPECT_EQ(str(name), u"Halvorsund ODBC Corvantis driver");
}

TEST_F(DiagTest, TruncationStoresTheFullLengthAndReportsWithInfo) {
  raiseState(RT_STATE_HY000);
  const std::u16string full = kPrefix + u"General error.";
  // bufferLength includes the terminator. With a prefix of 35 and a text of 14 units the full
  // message has 49: a buffer of 10 keeps 9 units, one of 38 keeps the prefix and "Ge", one of 49
  // still loses the last unit, and 50 is the first that fits.
  struct Case {
    SQLSMALLINT bufferLength;
    std::u16string expect;
    SQLRETURN rc;
  } cases[] = {
      {1, u"", SQL_SUCCESS_WITH_INFO},
      {10, full.substr(0, 9), SQL_SUCCESS_WITH_INFO},
      {static_cast<SQLSMALLINT>(kPrefix.size() + 3), kPrefix + u"Ge", SQL_SUCCESS_WITH_INFO},
      {static_cast<SQLSMALLINT>(full.size()), full.substr(0, full.size() - 1), SQL_SUCCESS_WITH_INFO},
      {static_cast<SQLSMALLINT>(full.size() + 1), full, SQL_SUCCESS},
  };
  for (const Case& c : cases) {
    std::u16string text;
    SQLSMALLINT length = 0;
    EXPECT_EQ(rec(1, nullptr, nullptr, &text, c.bufferLength, &length), c.rc) << c.bufferLength;
    EXPECT_EQ(text, c.expect) << c.bufferLength;
    // The length is that of the whole message even when it was cut, so a caller can size a second
    // attempt from it.
    EXPECT_EQ(length, static_cast<SQLSMALLINT>(full.size())) << c.bufferLength;
  }
  // No message buffer: only the length.
  SQLSMALLINT length = 0;
  // Asking for the length alone is not a truncation, so the result is plain SQL_SUCCESS.
  EXPECT_EQ(list.getDiagRec(1, nullptr, nullptr, nullptr, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(length, static_cast<SQLSMALLINT>(full.size()));
}

TEST_F(DiagTest, CutNeverSplitsASurrogatePair) {
  raiseStateText(RT_STATE_HY000, 0, u"a\U0001F600b");
  // A buffer of 38 leaves 37 units before the terminator: the prefix, "a" and the lead surrogate.
  // Half a pair would be invalid UTF-16, so the lead is dropped as well.
  const SQLSMALLINT cut = static_cast<SQLSMALLINT>(kPrefix.size() + 3);  // room ends inside the pair
  std::u16string text;
  EXPECT_EQ(rec(1, nullptr, nullptr, &text, cut), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(text, kPrefix + u"a");
  // The same inside the prefix: a DBMS name beyond the BMP, the room ending inside its pair.
  connection.dbms = u"DB\U0001F600";
  raiseStateText(RT_STATE_08S01, 5, u"gone");
  // A buffer of 40 leaves 39 units, which end right after the lead surrogate. One unit more, as
  // tried below, takes the whole pair.
  const SQLSMALLINT inName = static_cast<SQLSMALLINT>(kPrefix.size() + 5);  // "[DB" and the lead fit
  EXPECT_EQ(rec(2, nullptr, nullptr, &text, inName), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(text, kPrefix + u"[DB");
  EXPECT_EQ(rec(2, nullptr, nullptr, &text, static_cast<SQLSMALLINT>(inName + 1)), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(text, kPrefix + u"[DB\U0001F600");
  SQLWCHAR field[8];
  SQLSMALLINT bytes = 0;
  raiseStateText(RT_STATE_HY000, 0, u"x");
  list.dynamicFunction = u"ab\U0001F600";
  // Eight bytes are four units, three of them for text, so the cut falls inside the pair and only
  // "ab" remains. The reported 8 bytes are the full length, two letters and two surrogates,
  // without the terminator.
  EXPECT_EQ(list.getDiagField(0, SQL_DIAG_DYNAMIC_FUNCTION, field, 8, &bytes), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(str(field), u"ab");
  EXPECT_EQ(bytes, 8);
}

TEST_F(DiagTest, AllocationFailureReadsBackAsHY001First) {
  raiseState(RT_STATE_01S02);
  {
    // The failure is confined to this block, so that the reads below can allocate. Raising still
    // returns a usable record, which reports itself as frozen.
    crvtest::FailAllocation fail(1);
    EXPECT_TRUE(raiseState(RT_STATE_HY000)->isFrozen());
  }
  std::u16string state, text;
  SQLINTEGER native = 0;
  // The out-of-memory record reads as number 1 although it was raised second; the earlier 01S02
  // moves to number 2, and both count in SQL_DIAG_NUMBER.
  ASSERT_EQ(rec(1, &state, &native, &text), SQL_SUCCESS);
  EXPECT_EQ(state, u"HY001");
  EXPECT_EQ(native, 30190);
  EXPECT_EQ(text, kPrefix + u"Out Of Memory");
  ASSERT_EQ(rec(2, &state, nullptr, nullptr), SQL_SUCCESS);
  EXPECT_EQ(state, u"01S02");
  EXPECT_EQ(rec(3, nullptr, nullptr, nullptr), SQL_NO_DATA);
  SQLINTEGER number = 0;
  SQLSMALLINT bytes = 0;
  ASSERT_EQ(list.getDiagField(0, SQL_DIAG_NUMBER, &number, 0, &bytes), SQL_SUCCESS);
  EXPECT_EQ(number, 2);
  EXPECT_EQ(bytes, 4);
  EXPECT_EQ(currentNewestError(), list.outOfMemoryRecord());
  // The exit rule does not take a failed allocation for a warning-only call.
  EXPECT_FALSE(list.hasOnlyWarnings());
}

TEST_F(DiagTest, RecordFields) {
  uint32_t row = 4;
  int16_t column = 2;
  // A record takes its row and column through these pointers when it is raised. Resetting them
  // before the second raise gives that record no position, while the first keeps its own.
  list.rowSource = &row;
  list.columnSource = &column;
  raiseStateText(RT_STATE_08S01, 99, u"gone");
  list.rowSource = nullptr;
  list.columnSource = nullptr;
  raiseState(104);
  connection.dsn = "mydsn";

  SQLWCHAR text[128];
  SQLSMALLINT bytes = 0;
  ASSERT_EQ(list.getDiagField(1, SQL_DIAG_SQLSTATE, text, sizeof text, &bytes), SQL_SUCCESS);
  EXPECT_EQ(str(text), u"08S01");
  // Five characters of two bytes each; the terminator is not counted.
  EXPECT_EQ(bytes, 10);
  SQLINTEGER native = 0;
  ASSERT_EQ(list.getDiagField(1, SQL_DIAG_NATIVE, &native, 0, &bytes), SQL_SUCCESS);
  EXPECT_EQ(native, 99);
  SQLLEN rowNumber = 0;
  ASSERT_EQ(list.getDiagField(1, SQL_DIAG_ROW_NUMBER, &rowNumber, 0, &bytes), SQL_SUCCESS);
  // The row source counts from 0 and the field from 1, so 4 reads as 5. The column is handed out
  // as stored.
  EXPECT_EQ(rowNumber, 5);
  // The row number is a SQLLEN, eight bytes on 64-bit platforms, but the column number is a
  // SQLINTEGER. A caller's variable of the wrong type would be overrun or half filled.
  EXPECT_EQ(bytes, static_cast<SQLSMALLINT>(sizeof(SQLLEN)));
  SQLINTEGER columnNumber = 0;
  ASSERT_EQ(list.getDiagField(1, SQL_DIAG_COLUMN_NUMBER, &columnNumber, 0, &bytes), SQL_SUCCESS);
  EXPECT_EQ(columnNumber, 2);
  ASSERT_EQ(list.getDiagField(2, SQL_DIAG_ROW_NUMBER, &rowNumber, 0, &bytes), SQL_SUCCESS);
  // A record raised without a row source answers -1, which is SQL_NO_ROW_NUMBER.
  EXPECT_EQ(rowNumber, -1);

  ASSERT_EQ(list.getDiagField(1, SQL_DIAG_MESSAGE_TEXT, text, sizeof text, &bytes), SQL_SUCCESS);
  EXPECT_EQ(str(text), kPrefix + u"[Corvantis]gone");
  EXPECT_EQ(bytes, static_cast<SQLSMALLINT>(2 * str(text).size()));
  // Eight bytes hold three characters and the terminator.
  ASSERT_EQ(list.getDiagField(1, SQL_DIAG_MESSAGE_TEXT, text, 8, &bytes), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(str(text), u"[Ha");

  ASSERT_EQ(list.getDiagField(1, SQL_DIAG_CLASS_ORIGIN, text, sizeof text, &bytes), SQL_SUCCESS);
  EXPECT_EQ(str(text), u"ISO 9075");
  ASSERT_EQ(list.getDiagField(2, SQL_DIAG_CLASS_ORIGIN, text, sizeof text, &bytes), SQL_SUCCESS);
  EXPECT_EQ(str(text), u"ODBC 3.0");
  // The ODBC version is taken from the connection when the field is read, so the class origin of a
  // record that already exists changes with it.
  connection.odbc2 = 1;
  ASSERT_EQ(list.getDiagField(2, SQL_DIAG_CLASS_ORIGIN, text, sizeof text, &bytes), SQL_SUCCESS);
  EXPECT_EQ(str(text), u"ODBC 2.0");
  ASSERT_EQ(list.getDiagField(2, SQL_DIAG_SUBCLASS_ORIGIN, text, sizeof text, &bytes), SQL_SUCCESS);
  EXPECT_EQ(str(text), u"ISO 9075");
  ASSERT_EQ(list.getDiagField(1, SQL_DIAG_CONNECTION_NAME, text, sizeof text, &bytes), SQL_SUCCESS);
  EXPECT_EQ(str(text), u"Halvorsund ODBC Corvantis driver");
  ASSERT_EQ(list.getDiagField(1, SQL_DIAG_SERVER_NAME, text, sizeof text, &bytes), SQL_SUCCESS);
  EXPECT_EQ(str(text), u"mydsn");
  connection.dsn.clear();
  ASSERT_EQ(list.getDiagField(1, SQL_DIAG_SERVER_NAME, text, sizeof text, &bytes), SQL_SUCCESS);
  EXPECT_EQ(str(text), u"Default");

  EXPECT_EQ(list.getDiagField(3, SQL_DIAG_SQLSTATE, text, sizeof text, &bytes), SQL_NO_DATA);
  // A negative record number is SQL_NO_DATA here but SQL_ERROR in getDiagRec. The two lines below
  // ask a record for a header field and the header for a record field; both are errors.
  EXPECT_EQ(list.getDiagField(-1, SQL_DIAG_NUMBER, text, sizeof text, &bytes), SQL_NO_DATA);
  EXPECT_EQ(list.getDiagField(1, SQL_DIAG_RETURNCODE, text, sizeof text, &bytes), SQL_ERROR);
  EXPECT_EQ(list.getDiagField(0, SQL_DIAG_SQLSTATE, text, sizeof text, &bytes), SQL_ERROR);
}

TEST_F(DiagTest, HeaderFields) {
  list.rowCount = 7;
  list.cursorRowCount = -1;
  // Kind 9 with the positioned flag is an update through a cursor, code 81; without the flag it
  // would be UPDATE WHERE, code 82. Header fields are read as record 0 and need no records on the
  // list.
  list.setDynamicFunction(9, 0, 1, 0);
  SQLLEN value = 0;
  SQLSMALLINT bytes = 0;
  ASSERT_EQ(list.getDiagField(0, SQL_DIAG_ROW_COUNT, &value, 0, &bytes), SQL_SUCCESS);
  EXPECT_EQ(value, 7);
  ASSERT_EQ(list.getDiagField(0, SQL_DIAG_CURSOR_ROW_COUNT, &value, 0, &bytes), SQL_SUCCESS);
  EXPECT_EQ(value, -1);
  SQLWCHAR text[64];
  ASSERT_EQ(list.getDiagField(0, SQL_DIAG_DYNAMIC_FUNCTION, text, sizeof text, &bytes), SQL_SUCCESS);
  EXPECT_EQ(str(text), u"DYNAMIC UPDATE CURSOR");
  SQLINTEGER code = 0;
  ASSERT_EQ(list.getDiagField(0, SQL_DIAG_DYNAMIC_FUNCTION_CODE, &code, 0, &bytes), SQL_SUCCESS);
  EXPECT_EQ(code, 81);
  ASSERT_EQ(list.getDiagField(0, SQL_DIAG_NUMBER, &code, 0, &bytes), SQL_SUCCESS);
  EXPECT_EQ(code, 0);
}

TEST_F(DiagTest, NestedEntryOnTheSameHandleKeepsTheOuterRecords) {
  raiseState(RT_STATE_HY000);
  // An entry on a handle whose call is still running only nests: it neither clears the records nor
  // replaces the function id, and the matching leave does not pop the list.
  list.enterCall(SQL_API_SQLGETINFO);
  EXPECT_EQ(list.recordCount(), 1u);
  EXPECT_EQ(list.functionId, SQL_API_SQLEXECDIRECT);
  raiseStateWarning(RT_STATE_01S02);
  EXPECT_EQ(list.leaveCall(SQL_SUCCESS), SQL_SUCCESS);  // an error is on the list
  EXPECT_EQ(currentErrorList(), &list);                 // the outer call still runs
  EXPECT_EQ(list.recordCount(), 2u);
}

// The log writer is a plain function pointer that carries no context, so the captured lines need a
// global. The test clears it first, in case of repeated runs.
std::vector<std::pair<int, std::string>> g_logged;
void captureLog(int priority, const char* line) { g_logged.emplace_back(priority, line); }

TEST_F(DiagTest, NarrowRecordsOfALoggingConnectionGoToTheSystemLog) {
  g_logged.clear();
  rtSetEventLogWriter(&captureLog);
  // A record made with createRecordA belongs to the caller, so the test deletes it. This one is
  // made before eventLog is set and must leave no line, which is why only three are expected.
  RtError* quiet = list.createRecordA(0, "not logged", RtEncodingUtf8, 0, RT_STATE_HY000, 0);
  connection.eventLog = 1;
  // The line is written while the record is being created, before an argument could be added, so
  // %s1 appears in the log unfilled.
  RtError* error = list.createRecordA(0, "disk %s1 full", RtEncodingUtf8, 0, RT_STATE_HY000, 5);
  RtError* warning = list.createRecordA(0, "careful", RtEncodingUtf8, 1, RT_STATE_01S02, 0);
  // Fixes the ANSI code page so that the byte E9 means the same on every machine; in windows-1252
  // it is U+00E9, logged as the UTF-8 bytes C3 A9.
  ansiSetCodePageOverride(1252);
  RtError* ansi = list.createRecordA(0, "caf\xE9", RtEncodingAnsi, 0, RT_STATE_HY000, 0);
  ansiSetCodePageOverride(0);
  // Takes the capture out before the assertions, since a failed ASSERT leaves the test at once and
  // would keep it installed for later tests.
  rtSetEventLogWriter(nullptr);
  delete quiet;
  delete error;
  delete warning;
  delete ansi;
  ASSERT_EQ(g_logged.size(), 3u);
  EXPECT_EQ(g_logged[0].first, LOG_ERR);
  EXPECT_EQ(g_logged[0].second, "[Halvorsund][ODBC Corvantis driver]disk %s1 full HY000");
  EXPECT_EQ(g_logged[1].first, LOG_WARNING);
  EXPECT_EQ(g_logged[1].second, "[Halvorsund][ODBC Corvantis driver]careful 01S02");
  // The log is UTF-8 whatever the record's narrow kind.
  EXPECT_EQ(g_logged[2].second, "[Halvorsund][ODBC Corvantis driver]caf\xC3\xA9 HY000");
}

TEST(DynamicFunction, Table) {
  struct Case {
    int kind, object, positioned, call;
    const char16_t* text;
    int32_t code;
  } cases[] = {
      {2, 1, 0, 1, u"CALL", 7},           {1, 1, 0, 0, u"ALTER TABLE", 4},
      {1, 2, 0, 0, u"", 0},               {2, 1, 0, 0, u"CREATE TABLE", 77},
      {2, 2, 0, 0, u"CREATE INDEX", -1},  {2, 3, 0, 0, u"CREATE VIEW", 84},
      {3, 0, 0, 0, u"DELETE WHERE", 19},  {3, 0, 1, 0, u"DYNAMIC DELETE CURSOR", 38},
      {4, 1, 0, 0, u"DROP TABLE", 32},    {4, 2, 0, 0, u"DROP INDEX", -2},
      {4, 3, 0, 0, u"DROP VIEW", 36},     {5, 0, 0, 0, u"GRANT", 48},
      {6, 0, 0, 0, u"INSERT", 50},        {7, 0, 0, 0, u"REVOKE", 59},
      {8, 0, 0, 0, u"SELECT CURSOR", 85}, {9, 0, 0, 0, u"UPDATE WHERE", 82},
      {0, 0, 0, 0, u"", 0},
  };
  // One list serves all cases, so a case with no function must also clear what the case before it
  // left.
  BaseErrorList list(nullptr);
  for (const Case& c : cases) {
    list.setDynamicFunction(c.kind, c.object, c.positioned, c.call);
    EXPECT_EQ(std::u16string(list.dynamicFunction), c.text) << c.kind << "/" << c.object;
    EXPECT_EQ(list.dynamicFunctionCode, c.code);
  }
}

TEST_F(DiagTest, LeavingSortsIntoOdbcOrder) {
  // Row sources count from 0. The variable is set to 0 further down for row 1, and the first
  // record must still sort as row 3, so the value has to be copied when the record is raised.
  uint32_t row = 2;  // row 3
  list.rowSource = &row;
  raiseState(RT_STATE_HY000);
  list.rowSource = nullptr;
  raiseState(104);   // no row
  raiseStateWarning(RT_STATE_01000);     // no row, class 01
  raiseState(RT_STATE_24000);            // no row, class 24
  raiseState(RT_STATE_01S01);
  raiseState(RT_STATE_08S01);
  row = 0;                               // row 1
  list.rowSource = &row;
  raiseState(RT_STATE_22002);
  list.rowSource = nullptr;
  // Leaving sorts the records but keeps them, since an application reads them after the failed
  // call has returned.
  EXPECT_EQ(list.leaveCall(SQL_ERROR), SQL_ERROR);
  // The five records without a row come first, then row 1, then row 3. Among the five, 08S01
  // leads, 01S01 follows, then 24000; IM001 and 01000 come last, in the order they were raised.
  const char16_t* expected[] = {u"08S01", u"01S01", u"24000", u"IM001", u"01000", u"22002", u"HY000"};
  for (int i = 0; i < 7; ++i) {
    std::u16string state;
    ASSERT_EQ(rec(static_cast<SQLSMALLINT>(i + 1), &state, nullptr, nullptr), SQL_SUCCESS);
    EXPECT_EQ(state, expected[i]) << i;
  }
  list.enterCall(SQL_API_SQLEXECDIRECT);  // for TearDown
  // Entering a new outermost call discards the records of the previous one.
  EXPECT_EQ(list.recordCount(), 0u);
}

// Records of equal rank keep the order in which they were raised, whatever lies between them.
TEST_F(DiagTest, SortKeepsTheRaisingOrderOfEqualRecords) {
  struct Raise {
    int32_t row;  // 0: none
    uint16_t state;
  } raises[] = {
      {2, RT_STATE_HY000}, {0, RT_STATE_01000}, {2, RT_STATE_24000}, {1, RT_STATE_HY000},
      {0, RT_STATE_08S01}, {2, RT_STATE_HY000}, {0, RT_STATE_01000}, {1, RT_STATE_08S01},
      {0, RT_STATE_24000}, {1, RT_STATE_HY000}, {2, RT_STATE_08S01}, {0, RT_STATE_01000},
  };
  uint32_t row = 0;
  // The native error numbers the records 1 to 12 in raising order, which tells apart records with
  // the same state and row.
  int32_t native = 1;
  for (const Raise& r : raises) {
    // For a record without a row this wraps to the largest uint32_t, which is never read because
    // rowSource is null then.
    row = static_cast<uint32_t>(r.row - 1);
    list.rowSource = r.row != 0 ? &row : nullptr;
    raiseStateText(r.state, native++, u"x");
  }
  list.rowSource = nullptr;
  list.leaveCall(SQL_ERROR);
  // By row (none first), then 08S01, classes 03-HZ, the rest; equal ones by their native order.
  const SQLINTEGER expected[] = {5, 9, 2, 7, 12, 8, 4, 10, 11, 1, 3, 6};
  for (int i = 0; i < 12; ++i) {
    SQLINTEGER got = 0;
    ASSERT_EQ(rec(static_cast<SQLSMALLINT>(i + 1), nullptr, &got, nullptr), SQL_SUCCESS);
    EXPECT_EQ(got, expected[i]) << i;
  }
  list.enterCall(SQL_API_SQLEXECDIRECT);  // for TearDown
}

TEST_F(DiagTest, WarningsOnlyTurnSuccessIntoSuccessWithInfo) {
  EXPECT_EQ(list.leaveCall(SQL_SUCCESS), SQL_SUCCESS);
  list.enterCall(SQL_API_SQLEXECDIRECT);
  raiseStateWarning(RT_STATE_01S02);
  EXPECT_EQ(list.leaveCall(SQL_SUCCESS), SQL_SUCCESS_WITH_INFO);
  list.enterCall(SQL_API_SQLEXECDIRECT);
  raiseStateWarning(RT_STATE_01S02);
  raiseState(RT_STATE_HY000);
  // One error next to the warning is enough to keep the return code as it was given.
  EXPECT_EQ(list.leaveCall(SQL_SUCCESS), SQL_SUCCESS);
  EXPECT_EQ(list.leaveCall(SQL_ERROR), SQL_ERROR);
  list.enterCall(SQL_API_SQLEXECDIRECT);
}

TEST(Odbc2States, Mapping) {
  struct Case {
    const char16_t* from;
    uint16_t function;
    const char16_t* to;
  } cases[] = {
      {u"01S07", 0, u"01004"}, {u"42000", 0, u"37000"}, {u"07002", 0, u"S1002"},
      {u"07005", 0, u"24000"}, {u"07008", 0, u"S1000"}, {u"07009", SQL_API_SQLBINDPARAMETER, u"S1093"},
      {u"07009", SQL_API_SQLDESCRIBEPARAM, u"S1093"},    {u"07009", SQL_API_SQLGETDATA, u"S1002"},
      {u"07009", SQL_API_SQLFETCHSCROLL, u"S1002"},      {u"07009", SQL_API_SQLEXECUTE, u"07009"},
      {u"07001", 0, u"07001"}, {u"22007", 0, u"22008"}, {u"22018", 0, u"22005"},
      {u"22003", 0, u"22003"}, {u"HY007", 0, u"S1010"}, {u"HY020", 0, u"S1011"},
      {u"HY018", 0, u"70100"}, {u"HY024", 0, u"S1009"}, {u"HY010", 0, u"S1010"},
      {u"HYC00", 0, u"S1C00"}, {u"42S02", 0, u"S0002"}, {u"42S22", 0, u"S0022"},
      {u"08S01", 0, u"08S01"}, {u"IM001", 0, u"IM001"},
  };
  BaseErrorList list(nullptr);
  for (const Case& c : cases) {
    list.functionId = c.function;
    SQLWCHAR state[6];
    // The state is rewritten in place, so it is copied to a writable buffer, terminator included.
    for (int i = 0; i < 6; ++i) state[i] = c.from[i];
    list.toOdbc2State(state);
    EXPECT_EQ(str(state), c.to) << std::string(c.from, c.from + 5);
  }
}

TEST(Diagnostics, StateTableIdsAndTexts) {
  struct Case {
    uint16_t id;
    const char* code;
    const char* text;
  } cases[] = {
      {1, "00000", "Success"},
      {27, "08S01", "Communication link failure."},
      {60, "HY000", "General error."},
      {61, "HY001", "Memory allocation error."},
      {102, "HYC00", "Optional feature not implemented."},
      {104, "IM001", "Driver does not support this function."},
      {116, "IM013", "Trace file error."},
      {117, "01001", "Cursor operation conflict."},
      {118, "FUDGE", "This is the fudge message."},
      {119, "S1094", nullptr},
  };
  for (const Case& c : cases) {
    ASSERT_NE(rtStringTableText(c.id), nullptr) << c.id;
    EXPECT_STREQ(rtStringTableText(c.id), c.code);
    // The code of a state is stored under its id and the default text under the id plus a fixed
    // offset. Id 119 has a code but no text, so a caller must expect null here.
    const char* text = rtStringTableText(static_cast<uint16_t>(c.id + RT_STATE_TEXT_OFFSET));
    if (c.text == nullptr)
      EXPECT_EQ(text, nullptr);
    else
      EXPECT_STREQ(text, c.text);
  }
  // State buffers have six units, so a code of another length would overrun them or read back
  // short.
  for (uint16_t id = 1; id <= 119; ++id) EXPECT_EQ(std::strlen(rtStringTableText(id)), 5u) << id;
  char16_t buffer[RT_RESOURCE_STRING_UNITS];
  // An unknown id returns 0 and still writes a terminator. The buffer is deliberately not
  // initialized by the test, so the zero checked below has to come from the call.
  EXPECT_EQ(winLoadDriverString(buffer, RT_RESOURCE_STRING_UNITS, 4321), 0u);
  EXPECT_EQ(buffer[0], 0);
}

}  // namespace
