// Catalog requests from the client core to a real crvtestsrv: the arguments defined as input
// parameters (names as wire type 4 with NULL and empty values among them, small numbers as wire
// type 2), the result columns defined as the catalog functions' columns, KTExecRSN deferred
// ahead of the first fetch, and the rows fetched one at a time into bound buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "VOCV/voattrl.h"
#include "core_session_fixture.h"
#include "voccore/cccntxt.h"
#include "voccore/ktapi.h"

namespace {

constexpr uint16_t kInt16 = 2, kText = 4;
constexpr uint32_t kNameLength = 128;
// 128 characters give 512 bytes. The definitions declare the length in characters, while the
// buffers are sized in bytes.
constexpr size_t kNameRoom = kNameLength * 4;  // the core's four bytes a character

// One argument or result column with its own buffers.
struct Slot {
  std::vector<char> bytes = std::vector<char>(kNameRoom);
  int16_t number = 0;
  int32_t length = 0;
  int32_t indicator = 0;

  // Goes by the reported length, not by a terminator. A name whose text really is NULL would look
  // the same as a null value.
  std::string text() const { return indicator < 0 ? "NULL" : std::string(bytes.data(), size_t(length)); }
};

class CoreCatalogTest : public crvtest::CoreSessionTest {
 protected:
  CoreCatalogTest() : CoreSessionTest("main") {}

  void SetUp() override {
    CoreSessionTest::SetUp();
    // A fatal assertion in the base SetUp only leaves that function, so without this test the code
    // would go on with no server session.
    if (HasFatalFailure()) return;
    connection_ = connect();
    ASSERT_NE(connection_, 0);
    VORN_AttrList* list = nullptr;
    ASSERT_EQ(VORN_AttrList_Create(&list), 0);
    VORN_AttrList_AddString(&list, 3000, "alice");
    VORN_AttrList_AddString(&list, 3001, "secret");
    // The same database name the constructor gives the fixture; change both together.
    VORN_AttrList_AddString(&list, 36, "main");
    // The result is kept so that the list is freed before the assertion can return.
    const int32_t rc = KTLogon(connection_, list, &logon_);
    VORN_AttrList_Destroy(list);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(KTOpen(logon_, "C", &cursor_), 0);
    // The expected rows below come from these statements: the NOT NULL, the foreign key without a
    // named column, the non-unique index and the view are each looked at by a test. The index and
    // the view need emp to exist first.
    const char* schema[] = {
        "CREATE TABLE dept(id INTEGER PRIMARY KEY, name VARCHAR(40) NOT NULL)",
        "CREATE TABLE emp(emp_no INTEGER PRIMARY KEY, dept_id INTEGER REFERENCES dept, first_name VARCHAR(20))",
        "CREATE INDEX emp_dept ON emp(dept_id)",
        "CREATE VIEW emp_view AS SELECT emp_no, first_name FROM emp",
    };
    for (const char* sql : schema) {
      int32_t rows = -5;
      int16_t s1 = 0, s2 = 0;
      ASSERT_EQ(KTExecDirect(cursor_, sql, "", &rows, &s1, &s2, 0), 0) << diagnostic();
    }
    ASSERT_EQ(KTCommit(logon_), 0);
  }
  void TearDown() override {
    // Handles are released from the innermost outwards, and 0 means never opened, so this also
    // works after a SetUp that stopped halfway.
    if (cursor_ != 0) {
      EXPECT_EQ(KTClose(cursor_), 0);
    }
    if (logon_ != 0) {
      EXPECT_EQ(KTLogoff(logon_), 0);
    }
    if (connection_ != 0) {
      EXPECT_EQ(KTDisconnect(connection_), 0);
    }
    CoreSessionTest::TearDown();
  }

  // Text of the cursor's first diagnostic record, blank if there is none to read. It is streamed
  // into assertions, which evaluate it only on failure.
  std::string diagnostic() const {
    CCCNTXT_DiagRecord record{};
    if (KTGetDiagnostic(cursor_, 3, 1, &record, nullptr) != 0) return {};
    return record.text;
  }

  // Runs catalog request `request` with `args` ("\x01" stands for NULL; "#n" for the small
  // number n) and returns its rows, the columns laid out by `layout` (T a name, S a SMALLINT).
  std::vector<std::vector<std::string>> request(uint16_t request, const std::vector<std::string>& args,
                                                const std::string& layout) {
    // Both vectors get their final size here because the definitions store addresses inside the
    // slots; growing either one later would leave those addresses dangling.
    std::vector<Slot> in(args.size()), out(layout.size());
    std::vector<CL_VarDef> defs;
    for (size_t i = 0; i < args.size(); ++i) {
      Slot& s = in[i];
      // True only when the mark is the first character: "#1" is the number 1, sent as two bytes.
      const bool number = args[i].rfind("#", 0) == 0;
      // A null argument is still defined as text and differs from an empty one only by its
      // indicator, -1 against 0.
      if (args[i] == "\x01") {
        s.indicator = -1;
      } else if (number) {
        s.number = int16_t(std::stoi(args[i].substr(1)));
        s.length = 2;
      } else {
        // Arguments have to fit the slot's 512 bytes; the length isn't tested here.
        std::memcpy(s.bytes.data(), args[i].data(), args[i].size());
        s.length = int32_t(args[i].size());
      }
      // Position counts from 1 within each direction, and the third field separates them: 2 for an
      // argument, 1 for a result column.
      defs.push_back({0, uint16_t(i + 1), 2, number ? kInt16 : kText, number ? 2u : kNameLength, nullptr,
                      number ? static_cast<void*>(&s.number) : s.bytes.data(), &s.length, &s.indicator, 0, 0, 0,
                      nullptr});
    }
    for (size_t i = 0; i < layout.size(); ++i) {
      Slot& s = out[i];
      const bool number = layout[i] == 'S';
      defs.push_back({0, uint16_t(i + 1), 1, number ? kInt16 : kText, number ? 2u : kNameLength, nullptr,
                      number ? static_cast<void*>(&s.number) : s.bytes.data(), &s.length, &s.indicator, 0, 0, 0,
                      nullptr});
    }
    std::vector<std::vector<std::string>> rows;
    // Must come before the new definitions: those of the previous request point into slots that
    // were destroyed when that call returned.
    EXPECT_EQ(KTFreeVariables(cursor_, 0), 0);
    EXPECT_EQ(KTExtendedDefine(cursor_, int32_t(defs.size()), defs.data()), 0) << diagnostic();
    // The final 1 defers the request until the first fetch, so a 0 here does not yet mean the
    // server accepted it.
    EXPECT_EQ(KTExecRSN(cursor_, request, 1), 0) << diagnostic();
    // The bound keeps a server that never signals the end from hanging the test; it also caps the
    // result at 100 rows.
    for (int i = 0; i < 100; ++i) {
      // Preset so that a fetch which fails without writing the count ends the loop.
      int32_t got = -1;
      EXPECT_EQ(KTFetch(cursor_, 2, &got), 0) << diagnostic();
      if (got != 1) break;
      std::vector<std::string> row;
      // Each fetch reuses the same slots, so the values are turned into strings before the next
      // one. The indicator is tested first because the number means nothing for a null.
      for (size_t c = 0; c < layout.size(); ++c)
        row.push_back(layout[c] == 'S' ? (out[c].indicator < 0 ? "NULL" : std::to_string(out[c].number))
                                       : out[c].text());
      rows.push_back(row);
    }
    return rows;
  }

  uint16_t connection_ = 0, logon_ = 0, cursor_ = 0;
};

const std::string kNull = "\x01";

TEST_F(CoreCatalogTest, TablesWithPatternsAndTypes) {
  using Rows = std::vector<std::vector<std::string>>;
  EXPECT_EQ(request(10, {kNull, "", "%", "'TABLE','VIEW'"}, "TTTTT"),
            (Rows{{"NULL", "NULL", "dept", "TABLE", "NULL"},
                  {"NULL", "NULL", "emp", "TABLE", "NULL"},
                  {"NULL", "NULL", "emp_view", "VIEW", "NULL"}}));
  // The backslash makes the underscore literal: emp has none after its name and drops out, leaving
  // emp_view.
  EXPECT_EQ(request(10, {kNull, kNull, "emp\\_%", kNull}, "TTTTT"),
            (Rows{{"NULL", "NULL", "emp_view", "VIEW", "NULL"}}));
  // Two tables and one view; the index is not listed as a row.
  EXPECT_EQ(request(10, {"", "", "", "%"}, "TTTTT").size(), 3u);
}

TEST_F(CoreCatalogTest, ColumnsKeysAndStatistics) {
  using Rows = std::vector<std::vector<std::string>>;
  const Rows columns = request(2, {kNull, kNull, "dept", "%"}, "TTTTSTIISSSTTSSIIT");
  ASSERT_EQ(columns.size(), 2u);
  EXPECT_EQ(columns[1][3], "name");
  // 12 is ODBC's type number for VARCHAR.
  EXPECT_EQ(columns[1][4], "12");
  EXPECT_EQ(columns[1][10], "0");  // NOT NULL
  // The key was declared without a constraint name, so the last column is null; the 1 before it is
  // the column's place in the key.
  EXPECT_EQ(request(4, {kNull, kNull, "dept"}, "TTTTST"), (Rows{{"NULL", "NULL", "dept", "id", "1", "NULL"}}));
  // Only the referencing table is given, as the last argument. The schema says just REFERENCES
  // dept, so the server has to work out that the key column is id.
  const Rows keys = request(3, {kNull, kNull, kNull, kNull, kNull, "emp"}, "TTTTTTTTSSSTTS");
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0][2] + "." + keys[0][3] + " <- " + keys[0][6] + "." + keys[0][7], "dept.id <- emp.dept_id");
  // With #1 all indexes are asked for, which gives the table's own statistics row plus emp_dept.
  // The INTEGER PRIMARY KEY adds none, as SQLite keeps it as the row id.
  const Rows statistics = request(8, {kNull, kNull, "emp", "#1", "#0"}, "TTTSTTSSTTIIT");
  ASSERT_EQ(statistics.size(), 2u);
  EXPECT_EQ(statistics[0][6], "0");  // SQL_TABLE_STAT
  EXPECT_EQ(statistics[1][5], "emp_dept");
  // With #0 only unique indexes count, so emp_dept disappears and the table row is all that
  // remains.
  EXPECT_EQ(request(8, {kNull, kNull, "emp", "#0", "#0"}, "TTTSTTSSTTIIT").size(), 1u);
  // Asks for the columns that best identify a row. By ODBC's numbering the leading 2 is session
  // scope, 4 is INTEGER and the closing 1 says emp_no is an ordinary column, not a pseudo-column.
  EXPECT_EQ(request(7, {"#1", kNull, kNull, "emp", "#0", "#1"}, "STSTIISS"),
            (Rows{{"2", "emp_no", "4", "INTEGER", "10", "4", "0", "1"}}));
}

}  // namespace
