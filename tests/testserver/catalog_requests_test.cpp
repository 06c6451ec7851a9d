// The test server's catalog requests (ExecRSN 1-10) through the dispatcher, in-process, on a
// fixture schema of tables, a view, a foreign key and indexes: each request's rows and columns,
// name patterns with `%`, `_` and an escaped `_`, the table-type filter and the enumeration
// forms, names that would be SQL if pasted, and argument lists no client should send.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "VOCV/voattrl.h"
#include "catalog_args.h"
#include "catalog_queries.h"
#include "catalog_types.h"
#include "config.h"
#include "core_dispatch.h"
#include "server_info.h"
#include "sql_types.h"
#include "sql_values.h"
#include "sql_verbs.h"
#include "support/scratch_dir.h"
#include "testserver/logon_body.h"
#include "testserver/wire_bytes.h"
#include "vobb/bufmgr.h"
#include "vobb/cntxtlib.h"

namespace crvtestsrv {
namespace {

using wire::Bytes;
using Items = std::vector<std::pair<uint32_t, std::vector<uint8_t>>>;
using Rows = std::vector<std::vector<std::string>>;

// Several tests lean on details here. The names a_b and axb differ in one character, so an
// unescaped _ matches both. REFERENCES dept names no column, so the parent column id has to be
// worked out. emp_no is an INTEGER key through a table constraint and gets no automatic index,
// while the TEXT key of tag gets one. axb has an ordinary column called rowid. The expected rows
// below spell this schema out, so a new table, column or index changes several of them.
const char kSchema[] =
    "CREATE TABLE dept(id INTEGER PRIMARY KEY, name VARCHAR(40) NOT NULL, budget DECIMAL(10,2) DEFAULT 0);"
    "CREATE TABLE emp(emp_no INTEGER NOT NULL, dept_id INTEGER REFERENCES dept ON DELETE CASCADE ON UPDATE SET NULL,"
    " first_name VARCHAR(20), hired DATE, PRIMARY KEY(emp_no));"
    "CREATE INDEX emp_dept ON emp(dept_id, hired DESC);"
    "CREATE UNIQUE INDEX emp_name ON emp(first_name);"
    "CREATE VIEW emp_view AS SELECT emp_no, first_name FROM emp;"
    "CREATE TABLE tag(label TEXT PRIMARY KEY, n INT) WITHOUT ROWID;"
    "CREATE TABLE a_b(x);"
    "CREATE TABLE axb(\"rowid\" TEXT, y);";

// Result layouts by request: T a name column (text of 128), S a SMALLINT, I an INTEGER.
const char* layoutOf(int request) {
  // The string's length is the request's column count, so request 10 has 5 columns and request 8
  // has 13. defineBody sends these types and rowsOf decodes by the same string, so a wrong letter
  // here also throws off the reading of the values after it. Other numbers give an empty layout,
  // for which defineBody falls back to text columns.
  switch (request) {
    case 1: return "TTTTTTTT";
    case 2: return "TTTTSTIISSSTTSSIIT";
    case 3: return "TTTTTTTTSSSTTS";
    case 4: return "TTTTST";
    case 5: return "TTTTSSTIISSSTTSSIIT";
    case 6: return "TTTIIITS";
    case 7: return "STSTIISS";
    case 8: return "TTTSTTSSTTIIT";
    case 9: return "TTTTTTT";
    case 10: return "TTTTT";
    default: return "";
  }
}

// One argument as the client sends it.
struct Arg {
  // The type decides whether text or number goes out; the other field is ignored. A null argument
  // sends neither, but its type still appears in the definition, so kNull is a null name rather
  // than a null number.
  int16_t type = kWireText;
  bool null = false;
  std::string text;
  int16_t number = 0;
};
Arg name(const std::string& text) { return Arg{kWireText, false, text, 0}; }
const Arg kNull{kWireText, true, "", 0};
Arg small(int16_t number) { return Arg{kWireInt16, false, "", number}; }

// Runs each test in its own logon and on one cursor, against a fresh database file. A request goes
// through requestItems, which builds its three chain items, and run, which dispatches them
// in-process and parses the reply; ok and failure add the expected status, and rowsOf goes on to
// fetch and decode the rows. Between calls the state lives in session_, since run makes a new
// dispatcher each time. dir_ is declared first and so destroyed last, after the session using its
// file is gone.
class CatalogRequestsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CNTXT_CreateRoot(&root_, 1, nullptr), 0);
    ASSERT_EQ(BUFMGR_Create(root_, &buffers_, nullptr), 0);
    ASSERT_EQ(BUFMGR_Start(buffers_, nullptr), 0);
    registerCoreVerbs(registry_);
    registerSqlVerbs(registry_);
    // The schema is written over a separate connection that is closed before the logon, so the
    // session finds the finished tables when it opens the file.
    sqlite3* setup = nullptr;
    ASSERT_EQ(sqlite3_open(dir_.file("main.db").c_str(), &setup), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(setup, kSchema, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(setup);
    sqlite3_close(setup);
    // The entries have to pass finishConfig before the session is pointed at them, because the
    // logon below looks up the database main in this configuration.
    ASSERT_EQ(setDatabaseKey(config_, "main", "path", dir_.file("main.db")), "");
    ASSERT_EQ(setUserKey(config_, "alice", "password", "secret"), "");
    ASSERT_EQ(finishConfig(config_), "");
    session_ = std::make_unique<SessionState>();
    session_->config = &config_;
    // The two replies feed each other: the logon reply begins with the logon's number, item 16
    // sends that number back, and its reply begins with the number of the cursor that the later
    // requests of the test use.
    const std::vector<uint8_t> logon = ok({{12, logonBody()}});
    const uint16_t logonId = uint16_t(wire::Reader(logon).cu());
    const std::vector<uint8_t> cursor = ok({{16, Bytes().cu(logonId).b}});
    cursor_ = uint16_t(wire::Reader(cursor).cu());
  }
  void TearDown() override {
    // Teardown runs in the reverse order of SetUp. The session goes first, while the buffer
    // manager and the root context it worked with still exist, and the root context goes last.
    session_.reset();
    BUFMGR_Stop(buffers_, nullptr);
    BUFMGR_Destroy(buffers_, nullptr);
    CNTXT_Exit(root_, 1, nullptr);
  }

  std::vector<uint8_t> logonBody() { return srvtest::logonBody(buffers_, "main"); }

  // EXPECT_TRUE lets the test go on after a refused dispatch, so the reply is parsed in that case
  // too. The request's status is not judged here; ok wants 0 and failure wants 2.
  wire::ChainReply run(const Items& items) {
    RequestDispatcher dispatcher(registry_, buffers_);
    std::vector<uint8_t> request = wire::chain(9, items);
    std::vector<uint8_t> reply;
    EXPECT_TRUE(dispatcher.dispatch(*session_, request.data(), request.size(), reply));
    return wire::parseChainReply(reply);
  }
  // Gives the first text of the first diagnostics item, or an empty string when the reply has no
  // such item. The streamed messages in ok and the state checks in the tests both read this text.
  static std::string firstDiagnostic(const wire::ChainReply& reply) {
    for (const auto& item : reply.items)
      if (item.verb == kVerbServerDiagnostics) return wire::parseDiagnostics(item.body).at(0).text;
    return "";
  }
  // Returns the body of the last item alone. For the three items of a catalog request that is the
  // execution's reply, and for a single fetch it is the block of rows. An empty reply gives an
  // empty body.
  std::vector<uint8_t> ok(const Items& items) {
    wire::ChainReply reply = run(items);
    EXPECT_EQ(reply.status, 0u) << firstDiagnostic(reply);
    return reply.items.empty() ? std::vector<uint8_t>() : reply.items.back().body;
  }

  // The definitions of the request's arguments (kind 2, numbered from 1) and of `columns`
  // result columns of the request's layout.
  std::vector<uint8_t> defineBody(int request, const std::vector<Arg>& args, size_t columns) {
    // The leading count covers arguments and columns together, as both travel in one list. The
    // fourth field tells them apart, 2 for an argument and 1 for a result column, and each kind is
    // numbered from 1 on its own.
    const std::string layout = layoutOf(request);
    Bytes b;
    b.cu(cursor_).be32(uint32_t(args.size() + columns));
    for (size_t i = 0; i < args.size(); ++i) b.ci(int32_t(i + 1)).ci(args[i].type).ci(0).ci(2).ci(0).str("").ci(0).ci(0);
    for (size_t i = 0; i < columns; ++i) {
      // Columns past the end of the layout are defined as text. That lets a test ask for one
      // column too many, or define columns for a request number that has no layout.
      const char kind = i < layout.size() ? layout[i] : 'T';
      const int16_t type = kind == 'T' ? kWireText : kind == 'S' ? kWireInt16 : kWireInt32;
      b.ci(int32_t(i + 1)).ci(type).ci(0).ci(1).ci(kind == 'T' ? 128 : 0).str("").ci(0).ci(0);
    }
    return b.b;
  }
  // Writes each value as an indicator, -1 for null and 0 for a value, followed by the value
  // itself. A null has no bytes after its indicator, so the next indicator follows at once.
  static std::vector<uint8_t> values(const std::vector<Arg>& args) {
    Bytes b;
    for (const Arg& a : args) {
      if (a.null) {
        b.ci(-1);
        continue;
      }
      b.ci(0);
      if (a.type == kWireText)
        b.str(a.text);
      else
        b.b.insert(b.b.end(), {uint8_t(uint16_t(a.number) >> 8), uint8_t(a.number & 0xFF)});
    }
    return b.b;
  }
  Items requestItems(int request, const std::vector<Arg>& args, size_t columns) {
    // The order matters: the definitions in item 7 have to reach the cursor before item 35
    // executes the request, because the values in item 35 carry no types of their own and are read
    // by those definitions.
    return {{9, Bytes().cu(cursor_).ci(0).b},
            {7, defineBody(request, args, columns)},
            {35, Bytes().ci(request).cu(cursor_).raw(values(args)).b}};
  }

  // Every row of the request's result, values as text ("NULL" for null).
  Rows rowsOf(int request, const std::vector<Arg>& args) {
    const std::string layout = layoutOf(request);
    ok(requestItems(request, args, layout.size()));
    Rows rows;
    // Each fetch asks for the largest count, and the server decides how many rows a block holds
    // and whether more follow. The bound of 100 blocks ends the loop even if the flag for more
    // rows stays set.
    for (int block = 0; block < 100; ++block) {
      std::vector<uint8_t> body = ok({{8, Bytes().cu(cursor_).ci(0x7FFFFFFF).b}});
      wire::Reader r(body);
      const uint32_t n = r.be32();
      const uint32_t more = r.be32();
      for (uint32_t i = 0; i < n; ++i) {
        std::vector<std::string> row;
        for (char kind : layout) {
          // The indicator comes before every value. A negative one means null and nothing follows
          // it, so reading on by the column's type would take bytes that belong to the next
          // column.
          if (r.ci() < 0) {
            row.push_back("NULL");
          } else if (kind == 'T') {
            row.push_back(r.str());
          } else if (kind == 'S') {
            // The high byte is read in a statement of its own because C++ does not fix the order
            // in which the two operands of | are evaluated. The cast to int16_t restores the sign:
            // the bytes FF FB make 65531, which becomes -5.
            const uint8_t high = r.byte();
            row.push_back(std::to_string(int16_t(uint16_t(high << 8 | r.byte()))));
          } else {
            row.push_back(std::to_string(int32_t(r.be32())));
          }
        }
        rows.push_back(row);
      }
      // A block ends with a zero word and nothing after it. Checking both shows that the layout
      // consumed exactly the bytes the server wrote, so a value of the wrong width is noticed even
      // if the decoded text looks plausible.
      EXPECT_EQ(r.be32(), 0u);
      EXPECT_TRUE(r.done());
      if (more == 0) break;
    }
    return rows;
  }
  // One column of every row.
  std::vector<std::string> column(const Rows& rows, size_t index) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row.at(index));
    return out;
  }
  // Request 10 takes catalog, schema, table and types in that order, while the helper puts the two
  // that vary most first. Column 2 of its result is the table name.
  std::vector<std::string> tableNames(const Arg& table, const Arg& types, const Arg& catalog = kNull,
                                      const Arg& schema = kNull) {
    return column(rowsOf(10, {catalog, schema, table, types}), 2);
  }
  // The diagnostic of a catalog request that must fail.
  std::string failure(const Items& items) {
    // Returns the diagnostic's text so that the caller can look for the bracketed SQLSTATE in it,
    // such as [07009]. The wording around the state is left open.
    wire::ChainReply reply = run(items);
    EXPECT_EQ(reply.status, 2u);
    return firstDiagnostic(reply);
  }

  crvtest::ScratchDir dir_;
  CNTXT_Context* root_ = nullptr;
  BUFMGR_Manager* buffers_ = nullptr;
  VerbRegistry registry_;
  ServerConfig config_;
  std::unique_ptr<SessionState> session_;
  uint16_t cursor_ = 0;
};

using Names = std::vector<std::string>;

TEST_F(CatalogRequestsTest, TablesListsTablesAndViewsWithTheirTypes) {
  // Null arguments put no restriction on the result. The comparison includes the order: tables
  // before views, and names ascending within each type, which is why emp_view comes after tag. a_b
  // precedes axb because _ sorts before x in ASCII.
  const Rows rows = rowsOf(10, {kNull, kNull, kNull, kNull});
  const Rows expected = {
      {"NULL", "NULL", "a_b", "TABLE", "NULL"},  {"NULL", "NULL", "axb", "TABLE", "NULL"},
      {"NULL", "NULL", "dept", "TABLE", "NULL"}, {"NULL", "NULL", "emp", "TABLE", "NULL"},
      {"NULL", "NULL", "tag", "TABLE", "NULL"},  {"NULL", "NULL", "emp_view", "VIEW", "NULL"},
  };
  EXPECT_EQ(rows, expected);
}

TEST_F(CatalogRequestsTest, TableNamePatternsAndTypeFilters) {
  struct Case {
    const char* what;
    Arg table, types, catalog, schema;
    Names expected;
  } cases[] = {
      {"% takes all", name("%"), kNull, kNull, kNull, {"a_b", "axb", "dept", "emp", "tag", "emp_view"}},
      {"_ is any one character", name("a_b"), kNull, kNull, kNull, {"a_b", "axb"}},
      {"an escaped _ is itself", name("a\\_b"), kNull, kNull, kNull, {"a_b"}},
      {"an escaped % is itself", name("a\\%"), kNull, kNull, kNull, {}},
      {"case does not matter", name("E%"), kNull, kNull, kNull, {"emp", "emp_view"}},
      {"an exact name", name("dept"), kNull, kNull, kNull, {"dept"}},
      {"an empty name names nothing", name(""), kNull, kNull, kNull, {}},
      {"quoted type list", name("emp%"), name("'TABLE','VIEW'"), kNull, kNull, {"emp", "emp_view"}},
      {"one type", name("emp%"), name("VIEW"), kNull, kNull, {"emp_view"}},
      {"blanks and lower case", name("%"), name(" view , 'table' "), kNull, kNull,
       {"a_b", "axb", "dept", "emp", "tag", "emp_view"}},
      {"a type nothing has", name("%"), name("SYSTEM TABLE"), kNull, kNull, {}},
      {"an unknown type", name("%"), name("SYNONYM"), kNull, kNull, {}},
      {"types %", name("d%"), name("%"), kNull, kNull, {"dept"}},
      {"empty type list", name("d%"), name(""), kNull, kNull, {"dept"}},
      {"no catalog is named by an empty one", name("d%"), kNull, name(""), name(""), {"dept"}},
      {"schema %", name("d%"), kNull, kNull, name("%"), {"dept"}},
      {"there is no catalog main", name("d%"), kNull, name("main"), kNull, {}},
      {"there are no schemas", name("d%"), kNull, kNull, name("s%"), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(tableNames(c.table, c.types, c.catalog, c.schema), c.expected);
  }
}

TEST_F(CatalogRequestsTest, TablesEnumerationForms) {
  // The table types; no catalogs and no schemas to list.
  EXPECT_EQ(rowsOf(10, {name(""), name(""), name(""), name("%")}),
            (Rows{{"NULL", "NULL", "NULL", "SYSTEM TABLE", "NULL"},
                  {"NULL", "NULL", "NULL", "TABLE", "NULL"},
                  {"NULL", "NULL", "NULL", "VIEW", "NULL"}}));
  // With the other arguments empty, a catalog of % asks for the list of catalogs and a schema of %
  // for the list of schemas. Both lists are empty here, and no table rows may appear in their
  // place.
  EXPECT_TRUE(rowsOf(10, {name("%"), name(""), name(""), name("")}).empty());
  EXPECT_TRUE(rowsOf(10, {name(""), name("%"), name(""), name("")}).empty());
}

TEST_F(CatalogRequestsTest, SystemTablesAreListedAsSuch) {
  // The table is created on the session's own connection. AUTOINCREMENT makes SQLite create
  // sqlite_sequence, which gives the otherwise empty SYSTEM TABLE type its one entry.
  sqlite3* db = session_->logons.begin()->second.db;
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE counter(id INTEGER PRIMARY KEY AUTOINCREMENT)", nullptr, nullptr, nullptr),
            SQLITE_OK);
  EXPECT_EQ(tableNames(name("%"), name("SYSTEM TABLE")), Names{"sqlite_sequence"});
}

TEST_F(CatalogRequestsTest, ColumnsDescribeEachColumnAsTheDescribeDoes) {
  const Rows rows = rowsOf(2, {kNull, kNull, name("dept"), kNull});
  // The DECIMAL(10,2) row shows how the sizes are derived: column size 10 is the precision, buffer
  // length 12 adds room for a sign and a decimal point, and 2 is the scale. Only the VARCHAR
  // column fills the length in bytes, 40, next to its position. The primary key id counts as not
  // nullable although its declaration does not say NOT NULL.
  const Rows expected = {
      {"NULL", "NULL", "dept", "id", "4", "INTEGER", "10", "4", "0", "10", "0", "NULL", "NULL", "4", "NULL", "NULL",
       "1", "NO"},
      {"NULL", "NULL", "dept", "name", "12", "VARCHAR", "40", "40", "NULL", "NULL", "0", "NULL", "NULL", "12", "NULL",
       "40", "2", "NO"},
      {"NULL", "NULL", "dept", "budget", "3", "DECIMAL", "10", "12", "2", "10", "1", "NULL", "0", "3", "NULL", "NULL",
       "3", "YES"},
  };
  EXPECT_EQ(rows, expected);
  // A date, a column without a declared type, and a view's columns.
  const Rows emp = rowsOf(2, {kNull, kNull, name("emp"), name("hired")});
  ASSERT_EQ(emp.size(), 1u);
  EXPECT_EQ(emp[0][4], "91");
  EXPECT_EQ(emp[0][13], "9");
  EXPECT_EQ(emp[0][14], "1");
  // The underscore is escaped because this request reads the table name as a pattern; a plain a_b
  // would add the two columns of axb and break the count of one.
  const Rows untyped = rowsOf(2, {kNull, kNull, name("a\\_b"), kNull});
  ASSERT_EQ(untyped.size(), 1u);
  EXPECT_EQ(untyped[0][4], "12");
  EXPECT_EQ(untyped[0][6], std::to_string(kUndeclaredLength));
  EXPECT_EQ(column(rowsOf(2, {kNull, kNull, name("emp\\_view"), kNull}), 3), (Names{"emp_no", "first_name"}));
}

TEST_F(CatalogRequestsTest, ColumnPatternsSelectTablesAndColumns) {
  struct Case {
    const char* what;
    Arg table, column;
    Names expected;  // TABLE_NAME.COLUMN_NAME
  } cases[] = {
      {"column pattern over every table", kNull, name("%name"),
       {"dept.name", "emp.first_name", "emp_view.first_name"}},
      {"_ in the table pattern", name("a_b"), kNull, {"a_b.x", "axb.rowid", "axb.y"}},
      {"escaped _", name("a\\_b"), kNull, {"a_b.x"}},
      {"column case", name("DEPT"), name("ID"), {"dept.id"}},
      {"no such column", name("dept"), name("nope"), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Names got;
    // Joining table and column name makes the expected lists show which table a column came from,
    // and the names come back as the schema spells them: DEPT and ID give dept.id.
    for (const auto& row : rowsOf(2, {kNull, kNull, c.table, c.column})) got.push_back(row[2] + "." + row[3]);
    EXPECT_EQ(got, c.expected);
  }
  EXPECT_TRUE(rowsOf(2, {name("main"), kNull, name("dept"), kNull}).empty());
}

TEST_F(CatalogRequestsTest, PrimaryKeys) {
  // An INTEGER PRIMARY KEY is the rowid itself and has no index, so the key has no name to report.
  // The TEXT key of tag is backed by an automatic index, whose name serves as the key's name.
  EXPECT_EQ(rowsOf(4, {kNull, kNull, name("dept")}), (Rows{{"NULL", "NULL", "dept", "id", "1", "NULL"}}));
  EXPECT_EQ(rowsOf(4, {kNull, kNull, name("TAG")}),
            (Rows{{"NULL", "NULL", "tag", "label", "1", "sqlite_autoindex_tag_1"}}));
  // A plain name: its _ is no pattern.
  EXPECT_TRUE(rowsOf(4, {kNull, kNull, name("de_t")}).empty());
  EXPECT_TRUE(rowsOf(4, {kNull, kNull, name("a_b")}).empty());
}

TEST_F(CatalogRequestsTest, ForeignKeysInBothDirections) {
  // The 1 is the column's place in the key, followed by the update rule, 2 for SET NULL, and the
  // delete rule, 0 for CASCADE. The schema declares the two in the opposite order, so swapped
  // rules would show. The key name is null because dept has no index behind its key.
  const std::vector<std::string> key = {"NULL", "NULL", "dept", "id", "NULL", "NULL", "emp", "dept_id",
                                        "1",    "2",    "0",    "NULL", "NULL", "NULL"};
  // The primary-key table's keys referenced, the foreign-key table's keys, and both named.
  EXPECT_EQ(rowsOf(3, {kNull, kNull, name("dept"), kNull, kNull, kNull}), Rows{key});
  EXPECT_EQ(rowsOf(3, {kNull, kNull, kNull, kNull, kNull, name("emp")}), Rows{key});
  EXPECT_EQ(rowsOf(3, {kNull, kNull, name("Dept"), kNull, kNull, name("EMP")}), Rows{key});
  // emp holds a foreign key but nothing refers to it, so asking for it as the primary-key table
  // finds nothing. With both tables named, a row needs a key that joins the two, and tag has none.
  EXPECT_TRUE(rowsOf(3, {kNull, kNull, name("emp"), kNull, kNull, kNull}).empty());
  EXPECT_TRUE(rowsOf(3, {kNull, kNull, name("dept"), kNull, kNull, name("tag")}).empty());
}

TEST_F(CatalogRequestsTest, ForeignKeyRulesAndColumnsOfAKeyOfTwo) {
  sqlite3* db = session_->logons.begin()->second.db;
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE pair(a, b, PRIMARY KEY(a, b));"
                         "CREATE TABLE ref(x, y, FOREIGN KEY(y, x) REFERENCES pair(b, a) ON UPDATE RESTRICT"
                         " ON DELETE SET DEFAULT);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  const Rows rows = rowsOf(3, {kNull, kNull, name("pair"), kNull, kNull, kNull});
  ASSERT_EQ(rows.size(), 2u);
  // Each string joins parent column, child column and place in the key. The foreign key lists (y,
  // x) against (b, a), so the first pair is b with y and the second a with x. The order follows
  // the foreign key, not the primary key (a, b) of pair.
  EXPECT_EQ(rows[0][3] + rows[0][7] + rows[0][8], "by1");
  EXPECT_EQ(rows[1][3] + rows[1][7] + rows[1][8], "ax2");
  EXPECT_EQ(rows[0][9], "1");   // RESTRICT
  EXPECT_EQ(rows[0][10], "4");  // SET DEFAULT
  EXPECT_EQ(rows[0][12], "sqlite_autoindex_pair_1");
}

TEST_F(CatalogRequestsTest, StatisticsFromIndexes) {
  // The first row describes the table rather than an index, marked by 0 in the type column, and
  // has no index name, position or column.
  const std::vector<std::string> stat = {"NULL", "NULL", "emp",  "NULL", "NULL", "NULL", "0",
                                         "NULL", "NULL", "NULL", "NULL", "NULL", "NULL"};
  const std::vector<std::string> unique = {"NULL", "NULL", "emp", "0", "NULL", "emp_name", "3",
                                           "1",    "first_name", "A", "NULL", "NULL", "NULL"};
  const std::vector<std::string> first = {"NULL", "NULL", "emp", "1", "NULL", "emp_dept", "3",
                                          "1",    "dept_id", "A", "NULL", "NULL", "NULL"};
  const std::vector<std::string> second = {"NULL", "NULL", "emp", "1", "NULL", "emp_dept", "3",
                                           "2",    "hired", "D", "NULL", "NULL", "NULL"};
  // The fourth argument selects the indexes: 1 takes all of them and 0 just the unique ones.
  // Unique indexes come first, so emp_name precedes emp_dept although the schema creates it later.
  // An index over two columns gives two rows, numbered 1 and 2, with D for the column declared
  // DESC.
  EXPECT_EQ(rowsOf(8, {kNull, kNull, name("emp"), small(1), small(0)}), (Rows{stat, unique, first, second}));
  EXPECT_EQ(rowsOf(8, {kNull, kNull, name("emp"), small(0), small(0)}), (Rows{stat, unique}));
  EXPECT_EQ(column(rowsOf(8, {kNull, kNull, name("tag"), small(0), small(0)}), 5),
            (Names{"NULL", "sqlite_autoindex_tag_1"}));
  EXPECT_TRUE(rowsOf(8, {kNull, kNull, name("emp_view"), small(1), small(0)}).empty());
}

TEST_F(CatalogRequestsTest, SpecialColumnsNameTheBestRowId) {
  sqlite3* db = session_->logons.begin()->second.db;
  // SQLite lets a column take over any of the three names of the rowid. With all three taken, no
  // name is left by which a query could reach it, so the request has nothing to offer for this
  // table.
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE hidden(rowid, _rowid_, oid)", nullptr, nullptr, nullptr), SQLITE_OK);
  struct Case {
    const char* what;
    const char* table;
    int16_t identifier, scope;
    Rows expected;
  } cases[] = {
      {"an INTEGER PRIMARY KEY", "dept", 1, 0, {{"2", "id", "4", "INTEGER", "10", "4", "0", "1"}}},
      {"a table constraint's INTEGER key", "emp", 1, 2, {{"2", "emp_no", "4", "INTEGER", "10", "4", "0", "1"}}},
      {"the key WITHOUT ROWID", "tag", 1, 0, {{"2", "label", "-1", "TEXT", "1073741823", "1073741823", "NULL", "1"}}},
      {"the rowid", "a_b", 1, 0, {{"1", "rowid", "-5", "BIGINT", "19", "8", "0", "2"}}},
      {"the rowid is for a transaction", "a_b", 1, 2, {}},
      {"a column hides the rowid's name", "axb", 1, 1, {{"1", "_rowid_", "-5", "BIGINT", "19", "8", "0", "2"}}},
      {"columns hide all its names", "hidden", 1, 0, {}},
      {"a view has none", "emp_view", 1, 0, {}},
      {"no row versions", "dept", 2, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(rowsOf(7, {small(c.identifier), kNull, kNull, name(c.table), small(c.scope), small(1)}), c.expected);
  }
}

TEST_F(CatalogRequestsTest, EveryRequestHasExactlyItsColumns) {
  struct Case {
    int request;
    std::vector<Arg> args;
  } cases[] = {
      {1, {kNull, kNull, name("dept"), kNull}},
      {2, {kNull, kNull, name("dept"), kNull}},
      {3, {kNull, kNull, name("dept"), kNull, kNull, kNull}},
      {4, {kNull, kNull, name("dept")}},
      {5, {kNull, kNull, kNull, kNull}},
      {6, {kNull, kNull, kNull}},
      {7, {small(1), kNull, kNull, name("dept"), small(0), small(1)}},
      {8, {kNull, kNull, name("dept"), small(1), small(0)}},
      {9, {kNull, kNull, kNull}},
      {10, {kNull, kNull, kNull, kNull}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("request " + std::to_string(c.request));
    const size_t columns = std::string(layoutOf(c.request)).size();
    ok(requestItems(c.request, c.args, columns));
    ok({{8, Bytes().cu(cursor_).ci(100).b}});
    // One column too many passes the definition and the execution and is refused at the fetch. The
    // check does not depend on there being rows, since the privilege and procedure requests have
    // empty results and must fail in the same way.
    ok(requestItems(c.request, c.args, columns + 1));
    EXPECT_NE(failure({{8, Bytes().cu(cursor_).ci(100).b}}).find("[07009]"), std::string::npos);
  }
  // SQLite has no privileges and no procedures: empty results.
  EXPECT_TRUE(rowsOf(1, {kNull, kNull, name("dept"), kNull}).empty());
  EXPECT_TRUE(rowsOf(9, {kNull, kNull, name("%")}).empty());
  EXPECT_TRUE(rowsOf(5, {kNull, kNull, name("%"), name("%")}).empty());
  EXPECT_TRUE(rowsOf(6, {kNull, kNull, name("%")}).empty());
}

TEST_F(CatalogRequestsTest, NamesAreBoundNeverPastedIntoTheQuery) {
  // Pasted into a query, these texts would match every row, cut off a condition, drop a table or
  // add a row with the five columns of request 10. Bound as values they are names that nothing
  // has, so each result is empty and the request still succeeds.
  const char* hostile[] = {"x' OR '1'='1", "dept' --", "dept\"; DROP TABLE dept; --", "') UNION SELECT 1,2,3,4,5 --"};
  for (const char* text : hostile) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(tableNames(name(text), kNull).empty());
    EXPECT_TRUE(tableNames(name("%"), name(text)).empty());
    EXPECT_TRUE(rowsOf(2, {kNull, kNull, name("%"), name(text)}).empty());
    EXPECT_TRUE(rowsOf(4, {kNull, kNull, name(text)}).empty());
    EXPECT_TRUE(rowsOf(3, {kNull, kNull, name(text), kNull, kNull, name(text)}).empty());
  }
  // Shows that dept is still there after the text containing DROP TABLE has been through every
  // request above.
  EXPECT_EQ(tableNames(name("dept"), kNull), Names{"dept"});
}

TEST_F(CatalogRequestsTest, ArgumentListsThatDoNotFitAreRefused) {
  const std::vector<Arg> four = {kNull, kNull, name("dept"), kNull};
  struct Case {
    const char* what;
    Items items;
    const char* state;
  } cases[] = {
      {"too few arguments", requestItems(10, {kNull, kNull, kNull}, 5), "[07002]"},
      {"too many arguments", requestItems(4, four, 6), "[07002]"},
      {"a number where a name goes", requestItems(10, {kNull, small(1), kNull, kNull}, 5), "[HY004]"},
      {"a name where a number goes", requestItems(8, {kNull, kNull, name("dept"), name("1"), small(0)}, 13),
       "[HY004]"},
      {"a name longer than any", requestItems(10, {kNull, kNull, name(std::string(kMaxCatalogArgBytes + 1, 'a')), kNull}, 5),
       "[HY090]"},
      {"values missing",
       {{9, Bytes().cu(cursor_).ci(0).b}, {7, defineBody(10, four, 5)}, {35, Bytes().ci(10).cu(cursor_).ci(-1).b}},
       "[08S01]"},
      {"a name running past the request",
       {{9, Bytes().cu(cursor_).ci(0).b},
        {7, defineBody(4, {name("x"), kNull, kNull}, 6)},
        {35, Bytes().ci(4).cu(cursor_).ci(0).cu(200).raw({'a', 'b'}).b}},
       "[08S01]"},
      {"an unknown request", requestItems(12, four, 5), "[HYC00]"},
      {"request 0", requestItems(0, four, 5), "[HYC00]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The streamed part is evaluated only when the check fails, so the request is normally sent
    // once.
    EXPECT_NE(failure(c.items).find(c.state), std::string::npos) << failure(c.items);
    // The session goes on.
    EXPECT_EQ(tableNames(name("dept"), kNull), Names{"dept"});
  }
  // Argument numbers out of range or twice.
  for (int16_t number : {0, 5, 3}) {
    SCOPED_TRACE(number);
    Bytes define;
    define.cu(cursor_).be32(4);
    for (int16_t n : {int16_t(1), int16_t(2), int16_t(3), number})
      define.ci(n).ci(kWireText).ci(0).ci(2).ci(0).str("").ci(0).ci(0);
    if (number == 0) {
      // The definition itself is refused.
      EXPECT_NE(failure({{9, Bytes().cu(cursor_).ci(0).b}, {7, define.b}}).find("[07009]"), std::string::npos);
      continue;
    }
    EXPECT_NE(failure({{9, Bytes().cu(cursor_).ci(0).b}, {7, define.b},
                       {35, Bytes().ci(10).cu(cursor_).raw(values({kNull, kNull, kNull, kNull})).b}})
                  .find("[07009]"),
              std::string::npos);
  }
}

TEST(CatalogTypes, DeclaredTypesInCatalogColumns) {
  struct Case {
    const char* declared;
    int32_t dataType;
    const char* typeName;
    const char* sizes;  // COLUMN_SIZE BUFFER_LENGTH DECIMAL_DIGITS NUM_PREC_RADIX SQL_DATA_TYPE SUB OCTETS
  } cases[] = {
      {"INTEGER", 4, "INTEGER", "10 4 0 10 4 - -"},
      {"bigint", -5, "BIGINT", "19 8 0 10 -5 - -"},
      {"VARCHAR(20)", 12, "VARCHAR", "20 20 - - 12 - 20"},
      {"CHAR(3)", 1, "CHAR", "3 3 - - 1 - 3"},
      {"TEXT", -1, "TEXT", "1073741823 1073741823 - - -1 - 1073741823"},
      {"decimal(10, 2)", 3, "DECIMAL", "10 12 2 10 3 - -"},
      {"NUMERIC", 2, "NUMERIC", "18 20 0 10 2 - -"},
      {"DOUBLE", 8, "DOUBLE", "15 8 - 10 8 - -"},
      {"REAL", 7, "REAL", "7 4 - 10 7 - -"},
      {"DATE", 91, "DATE", "10 6 - - 9 1 -"},
      {"TIME", 92, "TIME", "8 6 0 - 9 2 -"},
      {"DATETIME", 93, "DATETIME", "19 16 0 - 9 3 -"},
      {"BLOB", -4, "BLOB", "1073741823 1073741823 - - -4 - 1073741823"},
      {"VARBINARY(8)", -3, "VARBINARY", "8 8 - - -3 - 8"},
      {"BOOLEAN", -7, "BOOLEAN", "1 1 0 10 -7 - -"},
      {nullptr, 12, "VARCHAR", "255 255 - - 12 - 255"},
  };
  // Shows a null number as a dash, so that a null and a 0 stay distinct in the compared string:
  // DOUBLE has no decimal digits to report, while INTEGER has 0.
  const auto text = [](const CatalogNumber& n) { return n.null ? std::string("-") : std::to_string(n.value); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.declared != nullptr ? c.declared : "(none)");
    const CatalogType t = catalogTypeOf(c.declared);
    EXPECT_EQ(t.dataType, c.dataType);
    EXPECT_EQ(t.typeName, c.typeName);
    EXPECT_EQ(text(t.columnSize) + " " + text(t.bufferLength) + " " + text(t.decimalDigits) + " " + text(t.radix) +
                  " " + std::to_string(t.sqlDataType) + " " + text(t.datetimeSub) + " " + text(t.charOctetLength),
              c.sizes);
  }
}

TEST(CatalogTypes, TableTypeListsAsTheirFilter) {
  struct Case {
    const char* list;
    const char* filter;
  } cases[] = {
      {"'TABLE','VIEW'", ",TABLE,VIEW,"}, {"TABLE,VIEW", ",TABLE,VIEW,"}, {" table , 'view' ", ",TABLE,VIEW,"},
      {"VIEW", ",VIEW,"},                 {"'SYSTEM TABLE'", ",SYSTEM TABLE,"}, {"", ""},
      {",,", ""},                         {"%", ""},                           {"TABLE,%", ""},
      {"'", ",',"},
  };
  for (const Case& c : cases) EXPECT_EQ(tableTypeFilter(c.list), c.filter) << c.list;
}

TEST(CatalogTypes, TheServerReportsItsPatternEscapeAndNoCatalogsOrSchemas) {
  ServerConfig config;
  int32_t number = -1;
  std::string text;
  ASSERT_TRUE(serverInformation(11161, config, number, text));
  EXPECT_EQ(text, "\\");
  for (uint32_t item : {11146u, 11148u}) {
    // Resetting to -1 keeps a 0 left by the previous item from passing for an answer to this one.
    number = -1;
    ASSERT_TRUE(serverInformation(item, config, number, text));
    EXPECT_EQ(number, 0) << item;
  }
}

}  // namespace
}  // namespace crvtestsrv
