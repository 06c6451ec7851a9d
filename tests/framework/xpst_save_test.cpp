// Saving a static cursor's result as XML on the framework's test connection: every row is
// written, a value longer than the value buffer comes out whole, the application's bound buffers
// and its position are as they were afterwards (on a row, before the first, after the last), and
// a failed save (a NULL where the column takes none, a failing fetch, any failed allocation)
// leaves an existing file untouched and no temporary file behind.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/basedsc.h"
#include "framework/basestmt.h"
#include "framework/stmtfetch.h"
#include "fwtest.h"
#include "hxutilw/allocstep.h"
#include "posemu_double.h"

namespace {

using fwtest::stateOf;
using posdouble::ColumnSpec;
using posdouble::PosStatement;
using stmtdouble::Cell;

// Setting this attribute runs the save at once: the value points to the UTF-16 file name, and the
// return code is the save's own.
constexpr SQLINTEGER kPersistXml = 1053;
// The format travels as an integer inside the pointer argument. It is set before the name, because
// setting the name starts the save.
constexpr SQLINTEGER kPersistXmlFormat = 1054;

// Copies the integer's four bytes in the machine's own order, the form in which the double's
// SQL_INTEGER cells hold their value.
std::string int32Bytes(int32_t v) {
  std::string s(4, '\0');
  std::memcpy(&s[0], &v, 4);
  return s;
}

// The test double's statement, describing names and nullability as a product does.
class SaveStatement : public PosStatement {
 public:
  explicit SaveStatement(BaseConnection* owner) : PosStatement(owner) {}
  int describeResultSet() override {
    // The base class describes the columns first; names and nullability are then added to those
    // records under the descriptor's lock.
    if (PosStatement::describeResultSet() != 0) return 1;
    RtCritSecGuard guard(ird->recordLock);
    for (size_t c = 0; c < columns.size() && c < resultColumns; ++c) {
      // Descriptor records count from 1 and the vectors from 0, so column c is record c + 1.
      BaseDescRecord* r = ird->recordAt(static_cast<int32_t>(c + 1));
      if (r->setName(columns[c].name.data(), static_cast<uint32_t>(columns[c].name.size())) != 0) return 1;
      // A column without an entry in nullable counts as one that takes NULLs.
      r->nullable = c < nullable.size() ? nullable[c] : SQL_NULLABLE;
    }
    return 0;
  }
  // Fails when the row asked for is failRow, so a save can get through earlier rows before it
  // breaks. With failRow = 3, rows 1 and 2 are still read normally.
  int fetchAbsoluteRow(SQLLEN row, SQLUSMALLINT* status, int forUpdate) override {
    if (row == failRow) return fail();
    return PosStatement::fetchAbsoluteRow(row, status, forUpdate);
  }
  std::vector<SQLSMALLINT> nullable;
  SQLLEN failRow = 0;
};

// Each test gets its own environment, connection and scratch directory; the statement exists only
// after open(). The members are public so that the table-driven cases can alter the statement
// through a fixture reference.
struct SaveFixture : ::testing::Test {
  void SetUp() override {
    ASSERT_EQ(BaseEnv::allocate(&env), SQL_SUCCESS);
    conn = new posdouble::PosConnection(env);
    conn->flagsA |= BaseConnection::DriverAnswersAllInfo;
    // mkdtemp writes the chosen name over the X's, so the template has to be a writable array.
    char tmpl[] = "/tmp/xpst_save_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    // Objects go in the reverse order of their creation, since the statement refers to the
    // connection and the connection to the environment. A null stmt is harmless here.
    delete stmt;
    delete conn;
    delete env;
    // rmdir removes only an empty directory, so whatever the test left is unlinked first.
    for (const std::string& name : filesInDir()) unlink((dir + "/" + name).c_str());
    rmdir(dir.c_str());
  }
  // id INTEGER NOT NULL, note VARCHAR nullable; the third row's note is longer than the value
  // buffer the save starts with.
  void open(std::vector<std::vector<Cell>> rows = {}) {
    // The old pointer is overwritten, not deleted: a test that opens twice must delete the first
    // statement or keep its pointer.
    stmt = new SaveStatement(conn);
    ASSERT_EQ(stmt->init(), 0);
    stmt->options.cursorType = SQL_CURSOR_STATIC;
    stmt->columns = {{u"id", SQL_INTEGER, 10}, {u"note", SQL_VARCHAR, 20000}};
    stmt->nullable = {SQL_NO_NULLS, SQL_NULLABLE};
    // An empty list selects the sample rows, so a result without rows cannot be asked for through
    // this argument.
    if (rows.empty()) {
      // The three rows cover text that needs escaping, a NULL, and the long value, in that order.
      rows = {{Cell::text(int32Bytes(1)), Cell::text("a<&\"b")},
              {Cell::text(int32Bytes(2)), Cell::null()},
              {Cell::text(int32Bytes(3)), Cell::text(longNote())}};
    }
    stmt->table.rows = rows;
    const std::u16string text = u"SELECT id, note FROM t";
    ASSERT_EQ(stmt->prepare(reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(text.data())),
                            static_cast<SQLINTEGER>(text.size())),
              SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(stmt->execute()));
  }
  static std::string longNote() {
    std::string s(10000, 'z');
    // The last character differs from the rest, so a value cut short or put together wrongly at
    // its end does not match.
    s.back() = 'E';
    return s;
  }
  SQLRETURN save(const std::string& name, SQLINTEGER format = 1) {
    EXPECT_EQ(stmt->setStmtAttr(kPersistXmlFormat, reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(format)), 0),
              SQL_SUCCESS);
    std::u16string path;
    // Each byte becomes one UTF-16 unit, which is right only for ASCII paths such as the ones used
    // here.
    for (char c : dir + "/" + name) path.push_back(static_cast<char16_t>(c));
    return stmt->setStmtAttr(kPersistXml, reinterpret_cast<SQLPOINTER>(const_cast<char16_t*>(path.c_str())), SQL_NTS);
  }
  std::vector<std::string> filesInDir() const {
    std::vector<std::string> out;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return out;
    // The bound keeps a directory that never reports its end from hanging the test. Names
    // beginning with a dot are kept, so a hidden temporary file shows up too.
    for (int guard = 0; guard < 1000; ++guard) {
      dirent* e = readdir(d);
      if (e == nullptr) break;
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) out.push_back(e->d_name);
    }
    closedir(d);
    return out;
  }
  std::string contents(const std::string& name) const {
    // Binary mode keeps the CR LF line ends as written. A file that cannot be opened reads as an
    // empty string.
    std::ifstream in(dir + "/" + name, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  // Builds the failure message from the first diagnostic record: state, native number and text,
  // with '?' for each unit outside ASCII.
  std::string why() {
    std::string out = stateOf(stmt->diagnostics, 1) + " " + std::to_string(nativeOfFirst()) + " ";
    for (char16_t c : fwtest::textOf(stmt->diagnostics, 1)) out.push_back(c < 128 ? static_cast<char>(c) : '?');
    return out;
  }
  int nativeOfFirst() {
    SQLINTEGER native = 0;
    // Five characters of SQLSTATE and the terminator.
    SQLWCHAR state[6];
    stmt->diagnostics.getDiagRec(1, state, &native, nullptr, 0, nullptr);
    return native;
  }
  SQLRETURN fetch(SQLSMALLINT orientation, SQLLEN offset = 0) { return stmt->fetchScroll(orientation, offset); }

  BaseEnv* env = nullptr;
  posdouble::PosConnection* conn = nullptr;
  SaveStatement* stmt = nullptr;
  std::string dir;
};

TEST_F(SaveFixture, EveryRowIsSavedAndTheApplicationFindsItsRowAndBuffersAsTheyWere) {
  open();
  SQLINTEGER bound = -1;
  SQLLEN indicator = 0;
  ASSERT_EQ(stmt->bindCol(1, SQL_C_SLONG, &bound, sizeof bound, &indicator), SQL_SUCCESS);
  // Row 2 is neither the first nor the last, so a cursor left at either end would be noticed, and
  // its NULL note tells it apart from its neighbours.
  ASSERT_TRUE(SQL_SUCCEEDED(fetch(SQL_FETCH_ABSOLUTE, 2)));
  ASSERT_EQ(bound, 2);
  ASSERT_EQ(save("out.xml"), SQL_SUCCESS) << why();
  // Comparing the whole listing also proves that no temporary file remains.
  EXPECT_EQ(filesInDir(), std::vector<std::string>{"out.xml"});
  const std::string xml = contents("out.xml");
  EXPECT_NE(xml.find("<id>1</id>"), std::string::npos);
  EXPECT_NE(xml.find("<id>3</id>"), std::string::npos);
  EXPECT_NE(xml.find("<note>a&lt;&amp;&quot;b</note>"), std::string::npos);
  EXPECT_NE(xml.find("<note>" + longNote() + "</note>"), std::string::npos) << "the long value is whole";
  EXPECT_EQ(xml.find("<note></note>"), std::string::npos) << "a NULL writes no element";
  EXPECT_EQ(bound, 2) << "the bound buffer holds the application's row again";
  EXPECT_EQ(stmt->getRowNumber(), 2u);
  char note[8];
  SQLLEN noteLength = 0;
  ASSERT_TRUE(SQL_SUCCEEDED(stmt->getData(2, SQL_C_CHAR, note, sizeof note, &noteLength)));
  EXPECT_EQ(noteLength, SQL_NULL_DATA) << "SQLGetData reads the application's row (the second, whose note is NULL)";
  // Row 3 can only come next if the cursor itself stands on row 2; the row number alone would not
  // show that.
  ASSERT_TRUE(SQL_SUCCEEDED(fetch(SQL_FETCH_NEXT)));
  EXPECT_EQ(bound, 3);
}

TEST_F(SaveFixture, ACursorOffTheRowsStaysOffThem) {
  open();
  // The value 77 is a marker: it survives only if the save does not write row statuses through the
  // application's pointer.
  SQLUSMALLINT statuses[1] = {77};
  ASSERT_EQ(stmt->setStmtAttr(SQL_ATTR_ROW_STATUS_PTR, statuses, 0), SQL_SUCCESS);
  ASSERT_EQ(save("before.xml"), SQL_SUCCESS) << why();
  EXPECT_EQ(statuses[0], 77) << "the save's rows are not the application's";
  SQLINTEGER bound = 0;
  SQLLEN indicator = 0;
  ASSERT_EQ(stmt->bindCol(1, SQL_C_SLONG, &bound, sizeof bound, &indicator), SQL_SUCCESS);
  ASSERT_TRUE(SQL_SUCCEEDED(fetch(SQL_FETCH_NEXT)));
  EXPECT_EQ(bound, 1) << "before the first row stays before the first row";
  ASSERT_TRUE(SQL_SUCCEEDED(fetch(SQL_FETCH_LAST)));
  // Moving on from the last row puts the cursor after the end, the position the second save must
  // keep.
  ASSERT_EQ(fetch(SQL_FETCH_NEXT), SQL_NO_DATA);
  // The fetch of the last row left 3 in the buffer; -7 makes any later write to it visible.
  bound = -7;
  ASSERT_EQ(save("after.xml", 2), SQL_SUCCESS) << why();
  EXPECT_EQ(bound, -7) << "no row of the save reached the application's buffer";
  EXPECT_EQ(fetch(SQL_FETCH_NEXT), SQL_NO_DATA) << "after the last row stays after the last row";
  EXPECT_EQ(contents("after.xml").find("<id>2</id>") != std::string::npos, true);
}

TEST_F(SaveFixture, AnEmptyResultWritesTheSchemaAndNoRecord) {
  // One row is passed because an empty list would bring in the samples. The statement has then
  // already executed, so the rows are cleared from its result as well as from the table.
  open({{Cell::text(int32Bytes(1)), Cell::null()}});
  stmt->table.rows.clear();
  stmt->result.rows.clear();
  ASSERT_EQ(save("empty.xml"), SQL_SUCCESS) << why();
  const std::string xml = contents("empty.xml");
  EXPECT_NE(xml.find("name=\"note\""), std::string::npos);
  EXPECT_EQ(xml.find("<record>"), std::string::npos);
}

TEST_F(SaveFixture, AFailedSaveLeavesTheOldFileAndNoTemporaryFile) {
  struct Case {
    const char* what;
    std::function<void(SaveFixture&)> arrange;
    int native;  // 0: any
  };
  const Case cases[] = {
      {"a NULL in a column that takes none",
       [](SaveFixture& f) { f.stmt->result.rows[1][0] = Cell::null(); },
       1032},
      {"the fetch fails on a later row", [](SaveFixture& f) { f.stmt->failRow = 3; }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // open() would overwrite the pointer, so the previous case's statement is deleted here, and
    // nulled so that TearDown cannot delete it twice.
    delete stmt;
    stmt = nullptr;
    {
      // The inner block closes the stream, so the old contents are on disk before the save starts.
      std::ofstream old(dir + "/keep.xml", std::ios::binary);
      old << "old contents";
    }
    open();
    // This comes after open() because the cases alter the executed result or the fetch. The NULL
    // goes into rows[1][0], the id of the second row, so one good row precedes it.
    c.arrange(*this);
    EXPECT_EQ(save("keep.xml"), SQL_ERROR);
    EXPECT_EQ(stateOf(stmt->diagnostics, 1), "HY000");
    if (c.native != 0) {
      EXPECT_EQ(nativeOfFirst(), c.native);
    }
    EXPECT_EQ(contents("keep.xml"), "old contents");
    EXPECT_EQ(filesInDir(), std::vector<std::string>{"keep.xml"});
  }
}

TEST_F(SaveFixture, ANameMustHaveAWholeNumberOfUnits) {
  open();
  const char16_t name[] = u"x.xml";
  const struct {
    SQLINTEGER length;
    // The length counts bytes: 3 bytes are one and a half UTF-16 units, and 0 leaves no name at
    // all. Both are refused before a file is made.
    const char* state;
  } cases[] = {{0, "HY090"}, {3, "HY090"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    EXPECT_EQ(stmt->setStmtAttr(kPersistXml, const_cast<char16_t*>(name), c.length), SQL_ERROR);
    EXPECT_EQ(stateOf(stmt->diagnostics, 1), c.state);
  }
  EXPECT_TRUE(filesInDir().empty());
}

// Two statements of one connection save on two threads at once, each into its own file of one
// directory: each file is whole and no temporary file is left.
TEST_F(SaveFixture, StatementsOfOneConnectionSaveOnTwoThreads) {
  open();
  SaveStatement* first = stmt;
  // Clearing stmt hands the first statement to this test, which deletes it at the end; TearDown
  // deletes the second.
  stmt = nullptr;
  open();
  SaveStatement* second = stmt;
  // Each thread counts into its own integer, read only after join, so the counters need no lock.
  auto saveMany = [this](SaveStatement* s, const std::string& name, int* failures) {
    std::u16string path;
    for (char c : dir + "/" + name) path.push_back(static_cast<char16_t>(c));
    for (int i = 0; i < 20; ++i) {
      if (s->setStmtAttr(kPersistXml, const_cast<char16_t*>(path.c_str()), SQL_NTS) != SQL_SUCCESS) ++*failures;
    }
  };
  int failuresA = 0;
  int failuresB = 0;
  std::thread a(saveMany, first, "a.xml", &failuresA);
  std::thread b(saveMany, second, "b.xml", &failuresB);
  a.join();
  b.join();
  EXPECT_EQ(failuresA + failuresB, 0);
  std::vector<std::string> files = filesInDir();
  // readdir promises no order, so the names are sorted before they are compared.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"a.xml", "b.xml"}));
  for (const char* name : {"a.xml", "b.xml"}) {
    const std::string xml = contents(name);
    EXPECT_NE(xml.find("<note>" + longNote() + "</note>"), std::string::npos) << name;
    EXPECT_EQ(xml.compare(xml.size() - 10, 10, "</table>\r\n"), 0) << name << " ends whole";
  }
  // This has to happen before TearDown deletes the connection that the statement belongs to.
  delete first;
}

// Every allocation of a save fails once in turn: each failure is reported, leaves the old file
// as it was and no temporary file, and the statement saves and fetches normally afterwards.
TEST_F(SaveFixture, AFailedAllocationAnywhereInASaveLosesNothing) {
  open();
  // Standing on row 1 gives every round a position to check, whether its save succeeded or failed.
  ASSERT_TRUE(SQL_SUCCEEDED(fetch(SQL_FETCH_FIRST)));
  // name points into this string, so it must outlive all the rounds.
  std::u16string path;
  for (char c : dir + "/target.xml") path.push_back(static_cast<char16_t>(c));
  auto* name = reinterpret_cast<SQLPOINTER>(const_cast<char16_t*>(path.c_str()));
  SQLRETURN rc = SQL_SUCCESS;
  const int allocations = hxtest::AllocationStep::throughEvery(
      [&] {
        // An earlier round may have replaced the file, so the old contents are written afresh.
        std::ofstream old(dir + "/target.xml", std::ios::binary | std::ios::trunc);
        old << "old contents";
      },
      [&] { rc = stmt->setStmtAttr(kPersistXml, name, SQL_NTS); },
      [&](bool failed) {
        if (failed && rc == SQL_SUCCESS) {
          // A failure the save absorbed: the file must then be the whole new one.
          EXPECT_NE(contents("target.xml").find("<id>3</id>"), std::string::npos);
        } else if (failed) {
          EXPECT_EQ(contents("target.xml"), "old contents");
        }
        EXPECT_EQ(filesInDir(), std::vector<std::string>{"target.xml"});
        EXPECT_EQ(stmt->getRowNumber(), 1u);
      });
  // Guards against a run that met hardly any allocations and so proved nothing.
  EXPECT_GT(allocations, 5);
  ASSERT_EQ(stmt->setStmtAttr(kPersistXml, name, SQL_NTS), SQL_SUCCESS);
  ASSERT_TRUE(SQL_SUCCEEDED(fetch(SQL_FETCH_NEXT)));
  EXPECT_EQ(stmt->getRowNumber(), 2u);
}

}  // namespace
