// Saving a result set as XML through the Driver Manager: SQL_ATTR_PERSIST_XML on a static cursor
// over a table with a column of every common SQL type, NULLs, a 100 KB text and texts with markup
// and non-ASCII characters.  The files are read back by a checker of their own (xml_check.py:
// Python's xml.etree, and SQLite read straight from the server's database file), which compares
// every value with the row SQLite holds.  Also: the cursor stays where it was, column names with
// markup, targets that are refused and saves that fail half-way, each leaving the directory as it
// was.
//
// A long value reaches the save whole only when the driver's static cursor holds it: it keeps
// SSCLCBL kilobytes of each long value (default 4, with a 01000 warning at the execute).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "child_process.h"
#include "dm_sql_support.h"

namespace e2e {
namespace {

constexpr SQLINTEGER kAttrPersistXml = 1053;
constexpr SQLINTEGER kAttrPersistXmlFormat = 1054;
const std::string kNeedsStaticCursor =
    "Driver only supports XML persistence when using driver's static cursors.";
// The save's native errors (framework/xpst.h).
constexpr SQLINTEGER kErrMoveData = 1014;
constexpr SQLINTEGER kErrMoveSchema = 1015;
constexpr SQLINTEGER kErrValueText = 1030;
constexpr SQLINTEGER kErrNullNotNullable = 1032;
constexpr SQLINTEGER kErrNoTempName = 1036;
// The framework's error of a file operation the system refused (with the system's error number).
constexpr SQLINTEGER kFileIoError = 30041;

// The driver's static cursor keeps SSCLCBL kilobytes of each long value (4 unless set): enough
// for the 100 KB text.  The framework's SCLCBL stays at its default: the save's value buffer
// grows to the value, so a buffer of that size would show as a cut text.
const std::string kLongBuffers = ";SSCLCBL=256";

// One column of the test table: how SQLite declares it, how the server must describe it, and the
// kind the checker reads its values as.
struct Column {
  const char* name;
  const char* declared;
  SQLSMALLINT sqlType;
  SQLULEN size;  // SQLDescribeCol's column size
  SQLSMALLINT digits;
  SQLSMALLINT nullable;
  const char* kind;
};

const Column kColumns[] = {
    {"id", "INTEGER NOT NULL PRIMARY KEY", SQL_INTEGER, 10, 0, SQL_NO_NULLS, "integer"},
    {"c_char", "CHAR(10)", SQL_CHAR, 10, 0, SQL_NULLABLE, "char"},
    {"c_varchar", "VARCHAR(40)", SQL_VARCHAR, 40, 0, SQL_NULLABLE, "varchar"},
    {"c_text", "TEXT", SQL_LONGVARCHAR, 1073741823, 0, SQL_NULLABLE, "longvarchar"},
    {"c_numeric", "NUMERIC(10,3)", SQL_NUMERIC, 10, 3, SQL_NULLABLE, "numeric"},
    {"c_decimal", "DECIMAL(12,2)", SQL_DECIMAL, 12, 2, SQL_NULLABLE, "decimal"},
    {"c_bit", "BIT", SQL_BIT, 1, 0, SQL_NULLABLE, "bit"},
    {"c_tinyint", "TINYINT", SQL_TINYINT, 3, 0, SQL_NULLABLE, "tinyint"},
    {"c_smallint", "SMALLINT", SQL_SMALLINT, 5, 0, SQL_NULLABLE, "smallint"},
    {"c_bigint", "BIGINT", SQL_BIGINT, 19, 0, SQL_NULLABLE, "bigint"},
    {"c_real", "REAL", SQL_REAL, 7, 0, SQL_NULLABLE, "real"},
    {"c_float", "FLOAT", SQL_FLOAT, 15, 0, SQL_NULLABLE, "double"},
    {"c_double", "DOUBLE", SQL_DOUBLE, 15, 0, SQL_NULLABLE, "double"},
    {"c_binary", "BINARY(4)", SQL_BINARY, 4, 0, SQL_NULLABLE, "binary"},
    {"c_varbinary", "VARBINARY(16)", SQL_VARBINARY, 16, 0, SQL_NULLABLE, "varbinary"},
    {"c_blob", "BLOB", SQL_LONGVARBINARY, 1073741823, 0, SQL_NULLABLE, "longvarbinary"},
    {"c_date", "DATE", SQL_TYPE_DATE, 10, 0, SQL_NULLABLE, "date"},
    {"c_time", "TIME", SQL_TYPE_TIME, 8, 0, SQL_NULLABLE, "time"},
    {"c_timestamp", "TIMESTAMP", SQL_TYPE_TIMESTAMP, 26, 0, SQL_NULLABLE, "timestamp"},
};

// The rows, in column order.  Row 2 is NULL wherever a NULL may be; row 3 carries the 100 KB text
// and a 6000-byte blob, both longer than the static cursor keeps by default (a non-ASCII end
// shows a cut); row 4 a CR LF, an empty text and the float forms' edges.
const char* const kRows[] = {
    "1, 'a<b', '<a href=\"x\">Tom & ''J''</a> ÆØÅ €', 'plain & <simple>', 12.5, 1234.5, 1, -5, 300, "
    "9007199254740993, 3.14159274, 0.1, 1e20, X'0A0B', X'DEADBEEF00', X'000102030405060708090A0B0C0D0E0F10FF', '2024-02-29', '13:45:07', "
    "'2024-02-29 13:45:07.123456'",
    "2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL",
    "3, 'ÆØÅ', 'quote \" and apos ''', substr(replace(hex(zeroblob(51200)), '00', 'ab<&'), 1, 102400) || 'ÆØ€END', "
    "-0.5, 0, 0, 127, -32768, -9223372036854775808, 0.5, 100, -1.5e-10, X'FFFFFFFF', X'', "
    "randomblob(6000), '1999-12-31', '00:00:00', '2000-01-01 00:00:00'",
    "4, 'ab', '', 'line one' || char(13, 10) || 'line two' || char(13) || 'end', 999999.999, -0.01, 1, -128, "
    "32767, 42, 1e20, 123456.789, 1.0 / 3.0, X'01', X'7F', X'41', '2026-12-27', '23:59:59', "
    "'2026-12-27 23:59:59.999999'",
};

constexpr const char* kTable = "xml_types";
const std::string kQuery = "SELECT * FROM xml_types ORDER BY id";

// The table, made once in the shared server's database.
class TypesTable {
 public:
  static TypesTable& get() {
    static TypesTable table;
    return table;
  }
  const std::string& why() const { return why_; }

 private:
  TypesTable() {
    DmSession setup;
    if (!setup.connected()) {
      why_ = "connect: " + setup.why();
      return;
    }
    std::string ddl = std::string("CREATE TABLE ") + kTable + " (";
    for (const Column& c : kColumns) ddl += std::string(&c == kColumns ? "" : ", ") + c.name + " " + c.declared;
    std::string why;
    if (!Succeeded(setup.run(ddl + ")", &why))) {
      why_ = "create: " + why;
      return;
    }
    for (const char* row : kRows) {
      if (!Succeeded(setup.run(std::string("INSERT INTO ") + kTable + " VALUES (" + row + ")", &why))) {
        why_ = std::string("insert ") + row + ": " + why;
        return;
      }
    }
  }
  std::string why_;
};

#define CRV_REQUIRE_TYPES_TABLE()                                                        \
  do {                                                                                   \
    CRV_REQUIRE_STATEMENTS();                                                            \
    ASSERT_EQ(TypesTable::get().why(), "") << "the test table";                          \
  } while (0)

// ---- helpers --------------------------------------------------------------------------------

std::string JsonText(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

struct SpecColumn {
  std::string name;
  std::string kind;
  uint64_t size;
  int precision;
  int scale;
  bool nullable;
};

std::vector<SpecColumn> TypesSpec() {
  std::vector<SpecColumn> spec;
  for (const Column& c : kColumns) {
    const bool exact = c.sqlType == SQL_NUMERIC || c.sqlType == SQL_DECIMAL;
    // The writer takes no size for exact numerics; their precision and scale instead.
    spec.push_back({c.name, c.kind, exact ? 0 : c.size, exact ? static_cast<int>(c.size) : 0, exact ? c.digits : 0,
                    c.nullable != SQL_NO_NULLS});
  }
  return spec;
}

std::string WriteSpec(const crvtest::ScratchDir& dir, const std::vector<SpecColumn>& spec) {
  std::string json = "[";
  for (const SpecColumn& c : spec) {
    json += std::string(json.size() > 1 ? ",\n" : "") + "{\"name\": " + JsonText(c.name) + ", \"kind\": " +
            JsonText(c.kind) + ", \"size\": " + std::to_string(c.size) + ", \"precision\": " +
            std::to_string(c.precision) + ", \"scale\": " + std::to_string(c.scale) +
            ", \"nullable\": " + (c.nullable ? "true" : "false") + "}";
  }
  // Outside the directories the saves write to: those are compared file by file.
  return dir.write("spec.json", json + "]\n");
}

// Runs the checker: its output, and whether it ended with 0 (everything matched).
struct Checked {
  bool ok = false;
  std::string output;
};

Checked RunChecker(const std::string& spec, const std::string& query, int format, const std::string& xml,
                   const std::string& xsd = "") {
  std::vector<std::string> argv = {"/usr/bin/python3", CRV_XML_CHECKER, spec, DriverInstall::get().databasePath(),
                                   query, std::to_string(format), xml};
  if (!xsd.empty()) argv.push_back(xsd);
  const ChildResult run = RunChild(argv, {{"PYTHONDONTWRITEBYTECODE", "1"}}, "", std::chrono::seconds(60));
  Checked checked;
  checked.output = run.killed ? "the checker did not end: " + run.output : run.output;
  checked.ok = run.exited && run.code == 0;
  return checked;
}

std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) names.insert(entry.path().filename());
  return names;
}

std::string Joined(const std::set<std::string>& names) {
  std::string text;
  for (const std::string& n : names) text += (text.empty() ? "" : " ") + n;
  return "{" + text + "}";
}

// A statement on a static cursor over `sql`, executed.
class StaticQuery {
 public:
  StaticQuery(SQLHDBC dbc, const std::string& sql, SQLULEN cursorType = SQL_CURSOR_STATIC) : stmt_(dbc) {
    if (!Succeeded(SQLSetStmtAttr(stmt_, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(cursorType), 0))) {
      why_ = "cursor type: " + stmt_.why();
      return;
    }
    if (!Succeeded(stmt_.execDirect(sql))) {
      why_ = "execute: " + stmt_.why();
      return;
    }
    SQLULEN granted = 0;
    SQLGetStmtAttr(stmt_, SQL_ATTR_CURSOR_TYPE, &granted, 0, nullptr);
    if (granted != cursorType) why_ = "cursor type became " + std::to_string(granted);
  }
  const std::string& why() const { return why_; }
  DmStatement& stmt() { return stmt_; }
  operator SQLHSTMT() const { return stmt_; }

  SQLRETURN format(SQLULEN format) {
    return SQLSetStmtAttrW(stmt_, kAttrPersistXmlFormat, reinterpret_cast<SQLPOINTER>(format), 0);
  }
  // The save as a Unicode application calls it.
  SQLRETURN save(const std::string& path) {
    std::u16string name = U16(path);
    return SQLSetStmtAttrW(stmt_, kAttrPersistXml, W(name), SQL_NTS);
  }
  // The native error of the first HY000 record, -1 when there is none.
  SQLINTEGER hy000() const {
    const auto records = stmt_.diagnostics();
    const DiagRecord* record = FindState(records, "HY000");
    return record != nullptr ? record->native : -1;
  }
  // Whether a HY000 record carries the native error.
  bool hasHy000(SQLINTEGER native) const {
    for (const DiagRecord& r : stmt_.diagnostics())
      if (r.state == "HY000" && r.native == native) return true;
    return false;
  }
  // The text of the first HY000 record without the driver's prefixes, "" when there is none.
  std::string hy000Text() const {
    const auto records = stmt_.diagnostics();
    const DiagRecord* record = FindState(records, "HY000");
    if (record == nullptr) return "";
    const size_t end = record->message.rfind(']');
    return end == std::string::npos ? record->message : record->message.substr(end + 1);
  }

 private:
  DmStatement stmt_;
  std::string why_;
};

SQLINTEGER IdOfCurrentRow(SQLHSTMT stmt, std::string* why) {
  SQLINTEGER id = -1;
  SQLLEN indicator = 0;
  if (!Succeeded(SQLGetData(stmt, 1, SQL_C_SLONG, &id, 0, &indicator))) *why = Describe(Diagnostics(SQL_HANDLE_STMT, stmt));
  return id;
}

// ---- tests ----------------------------------------------------------------------------------

// The checker's own float forms, on which every REAL and DOUBLE comparison rests.
TEST(DmPersistXmlTest, TheCheckerWritesTheFloatFormsOfTheWriter) {
  const ChildResult run = RunChild({"/usr/bin/python3", CRV_XML_CHECKER, "--self-test"},
                                   {{"PYTHONDONTWRITEBYTECODE", "1"}}, "", std::chrono::seconds(60));
  EXPECT_TRUE(run.exited && run.code == 0) << run.output;
  EXPECT_EQ(run.output.rfind("OK forms=", 0), 0u) << run.output;
}

// What the save builds its schema from: every column described with its type, size and
// nullability as the writer's forms need them.
TEST(DmPersistXmlTest, TheServerDescribesEveryCommonTypeOfTheTable) {
  CRV_REQUIRE_TYPES_TABLE();
  DmSession session;
  ASSERT_TRUE(session.connected()) << session.why();
  StaticQuery query(session.dbc(), kQuery);
  ASSERT_EQ(query.why(), "");
  SQLSMALLINT count = 0;
  ASSERT_TRUE(Succeeded(SQLNumResultCols(query, &count)));
  ASSERT_EQ(count, static_cast<SQLSMALLINT>(std::size(kColumns)));
  for (SQLUSMALLINT n = 1; n <= std::size(kColumns); ++n) {
    const Column& c = kColumns[n - 1];
    SCOPED_TRACE(c.name);
    SQLWCHAR name[64] = {};
    SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    ASSERT_TRUE(Succeeded(SQLDescribeColW(query, n, name, 64, &nameLength, &type, &size, &digits, &nullable)));
    EXPECT_EQ(U8(name, static_cast<size_t>(nameLength)), c.name);
    EXPECT_EQ(type, c.sqlType);
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(digits, c.digits);
    EXPECT_EQ(nullable, c.nullable);
  }
}

// Both formats through the Unicode entry: only the final files afterwards, with the mode a new file
// of the directory gets (or the mode of the file it replaced), and every value as SQLite holds it.
// An empty result gives the schema and no records.
TEST(DmPersistXmlTest, BothFormatsAreReadBackAsSqliteHoldsTheRows) {
  CRV_REQUIRE_TYPES_TABLE();
  DmSession session(ConnectString() + kLongBuffers);
  ASSERT_TRUE(session.connected()) << session.why();
  crvtest::ScratchDir work;
  const std::string spec = WriteSpec(work, TypesSpec());
  const mode_t mask = ::umask(0);
  ::umask(mask);
  const std::string empty = "SELECT * FROM xml_types WHERE id < 0";
  struct Case {
    SQLULEN format;
    const char* file;
    std::set<std::string> files;
    const std::string& query;
    int rows;
    mode_t existing;  // the mode of files of the final names made before the save; 0: none
  };
  const Case cases[] = {
      {1, "out.xml", {"out.xml"}, kQuery, 4, 0},
      // The schema is named after the data file's base name, whatever its extension.
      {2, "rs.dat", {"rs.dat", "rs.xsd"}, kQuery, 4, 0},
      {1, "empty.xml", {"empty.xml"}, empty, 0, 0},
      {2, "empty.xml", {"empty.xml", "empty.xsd"}, empty, 0, 0},
      {2, "again.xml", {"again.xml", "again.xsd"}, kQuery, 4, 0640},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " format " + std::to_string(c.format));
    crvtest::ScratchDir dir;
    for (const std::string& f : c.files) {
      if (c.existing == 0) continue;
      dir.write(f, "old\n");
      ASSERT_EQ(::chmod(dir.file(f).c_str(), c.existing), 0);
    }
    StaticQuery query(session.dbc(), c.query);
    ASSERT_EQ(query.why(), "");
    ASSERT_TRUE(Succeeded(query.format(c.format))) << query.stmt().why();
    ASSERT_EQ(query.save(dir.file(c.file)), SQL_SUCCESS) << query.stmt().why();
    EXPECT_EQ(Names(dir.path()), c.files) << Joined(Names(dir.path()));
    for (const std::string& f : c.files) {
      struct stat st {};
      ASSERT_EQ(::stat(dir.file(f).c_str(), &st), 0) << f;
      EXPECT_EQ(st.st_mode & 0777, c.existing != 0 ? c.existing : 0666 & ~mask) << f;
    }
    const std::string schema = std::filesystem::path(dir.file(c.file)).replace_extension(".xsd");
    const Checked checked =
        RunChecker(spec, c.query, static_cast<int>(c.format), dir.file(c.file), c.format == 2 ? schema : "");
    EXPECT_TRUE(checked.ok) << checked.output;
    EXPECT_NE(checked.output.find("OK rows=" + std::to_string(c.rows) + " "), std::string::npos) << checked.output;
  }
}

// The save walks the whole result and puts the cursor back: on the row it was on, or before the
// first row when it had not fetched yet.
TEST(DmPersistXmlTest, TheCursorIsWhereItWasAfterTheSave) {
  CRV_REQUIRE_TYPES_TABLE();
  DmSession session(ConnectString() + kLongBuffers);
  ASSERT_TRUE(session.connected()) << session.why();
  for (int fetched : {0, 1, 3}) {
    SCOPED_TRACE(std::to_string(fetched) + " rows fetched before the save");
    crvtest::ScratchDir dir;
    StaticQuery query(session.dbc(), "SELECT id, c_varchar FROM xml_types ORDER BY id");
    ASSERT_EQ(query.why(), "");
    for (int i = 0; i < fetched; ++i) ASSERT_TRUE(Succeeded(SQLFetch(query))) << query.stmt().why();
    ASSERT_EQ(query.save(dir.file("pos.xml")), SQL_SUCCESS) << query.stmt().why();
    std::string why;
    if (fetched > 0) {
      SQLULEN row = 0;
      ASSERT_TRUE(Succeeded(SQLGetStmtAttr(query, SQL_ATTR_ROW_NUMBER, &row, 0, nullptr))) << query.stmt().why();
      EXPECT_EQ(row, static_cast<SQLULEN>(fetched));
      EXPECT_EQ(IdOfCurrentRow(query, &why), fetched) << why;
    }
    ASSERT_TRUE(Succeeded(SQLFetch(query))) << query.stmt().why();
    EXPECT_EQ(IdOfCurrentRow(query, &why), fetched + 1) << why;
  }
}

// Column names SQLite allows between quotes but XML does not allow as names: the file still
// parses, each name comes back by the one encoding, and the values are where they belong.
TEST(DmPersistXmlTest, ColumnNamesWithMarkupStillGiveWellFormedFiles) {
  CRV_REQUIRE_TYPES_TABLE();
  DmSession session;
  ASSERT_TRUE(session.connected()) << session.why();
  std::string why;
  ASSERT_TRUE(Succeeded(session.run("CREATE TABLE xml_names (\"a\"\"b\" INTEGER NOT NULL, \"<x>\" TEXT, "
                                    "\"1st\" VARCHAR(8), \"a b&c\" INTEGER, \"_x0041_\" TEXT, \"ü\" TEXT)",
                                    &why)))
      << why;
  ASSERT_TRUE(Succeeded(session.run("INSERT INTO xml_names VALUES (1, '</x>', 'one', 7, 'A?', 'ja'), "
                                    "(2, NULL, '\"q\"', NULL, '', NULL)",
                                    &why)))
      << why;
  crvtest::ScratchDir work;
  const std::string spec = WriteSpec(work, {{"a\"b", "integer", 10, 0, 0, false},
                                            {"<x>", "longvarchar", 1073741823, 0, 0, true},
                                            {"1st", "varchar", 8, 0, 0, true},
                                            {"a b&c", "integer", 10, 0, 0, true},
                                            {"_x0041_", "longvarchar", 1073741823, 0, 0, true},
                                            {"ü", "longvarchar", 1073741823, 0, 0, true}});
  const std::string sql = "SELECT * FROM xml_names ORDER BY 1";
  for (SQLULEN format : {SQLULEN(1), SQLULEN(2)}) {
    SCOPED_TRACE("format " + std::to_string(format));
    crvtest::ScratchDir dir;
    StaticQuery query(session.dbc(), sql);
    ASSERT_EQ(query.why(), "");
    ASSERT_TRUE(Succeeded(query.format(format))) << query.stmt().why();
    ASSERT_EQ(query.save(dir.file("names.xml")), SQL_SUCCESS) << query.stmt().why();
    const Checked checked =
        RunChecker(spec, sql, static_cast<int>(format), dir.file("names.xml"), format == 2 ? dir.file("names.xsd") : "");
    EXPECT_TRUE(checked.ok) << checked.output;
    EXPECT_NE(checked.output.find("OK rows=2 "), std::string::npos) << checked.output;
  }
}

// A save that fails after its files were begun (a value XML cannot carry; a NULL in a column
// described as not nullable, which an outer join gives; a write the file system refuses, here a
// file-size limit the driver meets in this process) leaves the existing files as they were and no
// temporary file beside them.
TEST(DmPersistXmlTest, ASaveThatFailsHalfWayLeavesTheOldFile) {
  CRV_REQUIRE_TYPES_TABLE();
  DmSession session(ConnectString() + kLongBuffers);
  ASSERT_TRUE(session.connected()) << session.why();
  struct Case {
    const char* what;
    const char* sql;
    SQLINTEGER native;     // a HY000 record of the save carries it
    rlim_t fileSizeLimit;  // 0: none
  };
  const Case cases[] = {
      {"a control character in the third row",
       "SELECT id, CASE id WHEN 3 THEN 'bell' || char(7) ELSE c_varchar END FROM xml_types ORDER BY id",
       kErrValueText, 0},
      {"a NULL in a NOT NULL column",
       "SELECT a.id, b.id FROM xml_types a LEFT JOIN xml_types b ON b.id = a.id AND a.id <> 3 ORDER BY a.id",
       kErrNullNotNullable, 0},
      // The 100 KB text alone needs more than twice this.
      {"a write refused past 64 KB", kQuery.c_str(), kFileIoError, 64 * 1024},
  };
  for (const Case& c : cases) {
    for (SQLULEN format : {SQLULEN(1), SQLULEN(2)}) {
      SCOPED_TRACE(std::string(c.what) + ", format " + std::to_string(format));
      crvtest::ScratchDir dir;
      dir.write("keep.xml", "old data\n");
      dir.write("keep.xsd", "old schema\n");
      StaticQuery query(session.dbc(), c.sql);
      ASSERT_EQ(query.why(), "");
      ASSERT_TRUE(Succeeded(query.format(format))) << query.stmt().why();
      SQLRETURN rc = SQL_SUCCESS;
      if (c.fileSizeLimit != 0) {
        // A write past the limit fails with EFBIG instead of raising SIGXFSZ.
        struct sigaction ignore {}, previous {};
        ignore.sa_handler = SIG_IGN;
        ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0);
        rlimit before{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
        rlimit limited = before;
        limited.rlim_cur = c.fileSizeLimit;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        rc = query.save(dir.file("keep.xml"));
        ::setrlimit(RLIMIT_FSIZE, &before);
        ::sigaction(SIGXFSZ, &previous, nullptr);
      } else {
        rc = query.save(dir.file("keep.xml"));
      }
      ASSERT_EQ(rc, SQL_ERROR);
      EXPECT_TRUE(query.hasHy000(c.native)) << query.stmt().why();
      EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"keep.xml", "keep.xsd"})) << Joined(Names(dir.path()));
      EXPECT_EQ(crvtest::ScratchDir::read(dir.file("keep.xml")), "old data\n");
      EXPECT_EQ(crvtest::ScratchDir::read(dir.file("keep.xsd")), "old schema\n");
    }
  }
}

// Targets the save may not write: nothing is made, nothing existing changes.
TEST(DmPersistXmlTest, RefusedTargetsLeaveTheDirectoryAsItWas) {
  CRV_REQUIRE_TYPES_TABLE();
  DmSession session;
  ASSERT_TRUE(session.connected()) << session.why();
  struct Case {
    const char* what;
    SQLULEN format;
    const char* target;  // relative to the scratch directory
    SQLINTEGER native;
  };
  const Case cases[] = {
      {"a directory that does not exist", 1, "missing/out.xml", kErrNoTempName},
      {"an existing directory of the target's name", 1, "taken.xml", kErrMoveData},
      {"an existing file that may not be written", 1, "readonly.xml", kErrMoveData},
      // The data file could be replaced, its schema's name cannot: neither changes.
      {"an existing directory of the schema's name", 2, "data.xml", kErrMoveSchema},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (std::string(c.target) == "readonly.xml" && ::geteuid() == 0) {
      // Root writes a file of mode 0444 all the same; the directory case above is refused for
      // root as well.
      std::printf("[ SKIPPED CASE ] %s: running as root\n", c.what);
      continue;
    }
    crvtest::ScratchDir dir;
    std::filesystem::create_directory(dir.file("taken.xml"));
    dir.write("taken.xml/inside", "x");
    std::filesystem::create_directory(dir.file("data.xsd"));
    dir.write("data.xml", "old data\n");
    dir.write("readonly.xml", "read only\n");
    ASSERT_EQ(::chmod(dir.file("readonly.xml").c_str(), 0444), 0);
    const std::set<std::string> before = Names(dir.path());
    StaticQuery query(session.dbc(), "SELECT id, c_char FROM xml_types ORDER BY id");
    ASSERT_EQ(query.why(), "");
    ASSERT_TRUE(Succeeded(query.format(c.format))) << query.stmt().why();
    ASSERT_EQ(query.save(dir.file(c.target)), SQL_ERROR);
    EXPECT_EQ(query.hy000(), c.native) << query.stmt().why();
    EXPECT_EQ(Names(dir.path()), before) << Joined(Names(dir.path()));
    EXPECT_EQ(Names(dir.file("taken.xml")), std::set<std::string>{"inside"});
    EXPECT_EQ(crvtest::ScratchDir::read(dir.file("readonly.xml")), "read only\n");
    EXPECT_EQ(crvtest::ScratchDir::read(dir.file("data.xml")), "old data\n");
    EXPECT_EQ(Names(dir.file("data.xsd")), std::set<std::string>{});
  }
}

// Only the driver's static cursor saves: a forward-only one is refused before any file is touched.
TEST(DmPersistXmlTest, AForwardOnlyCursorIsRefusedWithoutTouchingTheFile) {
  CRV_REQUIRE_TYPES_TABLE();
  DmSession session;
  ASSERT_TRUE(session.connected()) << session.why();
  crvtest::ScratchDir dir;
  dir.write("old.xml", "old\n");
  StaticQuery query(session.dbc(), kQuery, SQL_CURSOR_FORWARD_ONLY);
  ASSERT_EQ(query.why(), "");
  for (const char* target : {"old.xml", "new.xml"}) {
    SCOPED_TRACE(target);
    ASSERT_EQ(query.save(dir.file(target)), SQL_ERROR);
    // The message is one of the driver's own texts, posted without a native number.
    EXPECT_EQ(query.hy000Text(), kNeedsStaticCursor) << query.stmt().why();
    EXPECT_EQ(Names(dir.path()), std::set<std::string>{"old.xml"});
    EXPECT_EQ(crvtest::ScratchDir::read(dir.file("old.xml")), "old\n");
  }
  // The cursor itself is untouched: the first row is still to come.
  std::string why;
  ASSERT_TRUE(Succeeded(SQLFetch(query))) << query.stmt().why();
  EXPECT_EQ(IdOfCurrentRow(query, &why), 1) << why;
}

// Connections on several threads saving at once into one directory, two of them to the same
// name: each save makes temporary names of its own, the one file of that name is whole (one
// save's, replaced at once by the other's), and no temporary file is left.
TEST(DmPersistXmlTest, SavesOnSeveralThreadsIntoOneDirectory) {
  CRV_REQUIRE_TYPES_TABLE();
  constexpr int kThreads = 3;
  crvtest::ScratchDir work;
  const std::string spec = WriteSpec(work, TypesSpec());
  crvtest::ScratchDir dir;
  const char* const targets[kThreads] = {"same.xml", "same.xml", "other.xml"};
  std::mutex lock;
  std::vector<std::string> failures;
  std::atomic<int> ready{0};
  auto work1 = [&](int t) {
    std::string failure;
    DmSession session(ConnectString() + kLongBuffers);
    if (!session.connected()) {
      failure = "connect: " + session.why();
    } else {
      StaticQuery query(session.dbc(), kQuery);
      ready.fetch_add(1);
      for (int spin = 0; spin < 2000 && ready.load() < kThreads; ++spin) std::this_thread::yield();
      if (!query.why().empty()) {
        failure = query.why();
      } else if (query.save(dir.file(targets[t])) != SQL_SUCCESS) {
        failure = "save: " + query.stmt().why();
      }
    }
    if (!failure.empty()) {
      std::lock_guard<std::mutex> hold(lock);
      failures.push_back("thread " + std::to_string(t) + ": " + failure);
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(work1, t);
  for (std::thread& thread : threads) thread.join();
  for (const std::string& f : failures) ADD_FAILURE() << f;
  EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"other.xml", "same.xml"})) << Joined(Names(dir.path()));
  for (const char* file : {"same.xml", "other.xml"}) {
    const Checked checked = RunChecker(spec, kQuery, 1, dir.file(file));
    EXPECT_TRUE(checked.ok) << file << ": " << checked.output;
  }
}

// The name as applications pass it: through SQLSetStmtAttrW in UTF-16 (terminated, or with its
// length in bytes), and through SQLSetStmtAttr in the application's code page (terminated, or
// with its length).  unixODBC converts no statement attribute: it hands the pointer on unchanged,
// to the driver's ANSI entry when there is one, else to its Unicode entry, so the driver has an
// ANSI entry of its own that converts the name.  A length that cannot be whole UTF-16 units, or an empty name,
// is refused before any file is made.
TEST(DmPersistXmlTest, TheNameArrivesWholeThroughTheAnsiAndTheUnicodeEntry) {
  CRV_REQUIRE_TYPES_TABLE();
  DmSession session;
  ASSERT_TRUE(session.connected()) << session.why();
  enum Length { kNts, kBytes, kOddBytes, kEmpty };
  struct Case {
    const char* what;
    bool wide;
    Length length;
    const char* name;  // in the scratch directory; UTF-8 here
    const char* state;  // null: success
  };
  const Case cases[] = {
      {"W, terminated, non-ASCII", true, kNts, "wide ÆØÅ €.xml", nullptr},
      {"W, length in bytes, unterminated", true, kBytes, "wide-bytes.xml", nullptr},
      {"W, odd length in bytes", true, kOddBytes, "odd.xml", "HY090"},
      {"W, empty", true, kEmpty, "", "HY090"},
      {"ANSI, terminated", false, kNts, "ansi.xml", nullptr},
      {"ANSI, length in bytes, unterminated", false, kBytes, "ansi-bytes.xml", nullptr},
      {"ANSI, empty", false, kEmpty, "", "HY090"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    crvtest::ScratchDir dir;
    const std::string path = c.length == kEmpty ? std::string() : dir.file(c.name);
    StaticQuery query(session.dbc(), "SELECT id, c_varchar FROM xml_types ORDER BY id");
    ASSERT_EQ(query.why(), "");
    SQLRETURN rc = SQL_ERROR;
    if (c.wide) {
      // Characters after the name that a length in bytes leaves out.
      std::u16string text = U16(path) + (c.length == kNts ? u"" : u"junk");
      const SQLINTEGER bytes = static_cast<SQLINTEGER>(2 * U16(path).size());
      const SQLINTEGER length = c.length == kNts ? SQL_NTS : c.length == kOddBytes ? bytes - 1 : bytes;
      rc = SQLSetStmtAttrW(query, kAttrPersistXml, W(text), length);
    } else {
      std::vector<char> text(path.begin(), path.end());
      if (c.length != kNts) text.insert(text.end(), {'j', 'u', 'n', 'k'});
      text.push_back('\0');
      const SQLINTEGER length = c.length == kNts ? SQL_NTS : static_cast<SQLINTEGER>(path.size());
      rc = SQLSetStmtAttr(query, kAttrPersistXml, text.data(), length);
    }
    if (c.state == nullptr) {
      EXPECT_EQ(rc, SQL_SUCCESS) << query.stmt().why();
      EXPECT_EQ(Names(dir.path()), std::set<std::string>{c.name}) << Joined(Names(dir.path()));
    } else {
      EXPECT_EQ(rc, SQL_ERROR);
      EXPECT_NE(FindState(query.stmt().diagnostics(), c.state), nullptr) << query.stmt().why();
      EXPECT_EQ(Names(dir.path()), std::set<std::string>{}) << Joined(Names(dir.path()));
    }
  }
}

}  // namespace
}  // namespace e2e
