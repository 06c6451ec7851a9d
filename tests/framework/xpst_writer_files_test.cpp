// The XML writer's files: both formats byte for byte against golden files, every value of a table
// of every common type read back by a real XML parser, and every way a save can fail (values XML
// cannot carry, a NULL where none may be, a missing directory, a target that may not be written,
// a full disk, no memory) leaving the old file as it was and no temporary file behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/fwmsg.h"
#include "framework/xpstxml.h"
#include "hxutilw/bosfile.h"
#include "support/fail_nth.h"
#include "xpst_writer_support.h"

using namespace xpsttest;

namespace {

std::string fixture(const std::string& name) { return crvtest::ScratchDir::read(std::string(CRV_FIXTURES_DIR) + "/xml/" + name); }

const std::vector<Column> kTwoColumns = {{u"id", SQL_INTEGER, 10, SQL_NO_NULLS}, {u"name", SQL_VARCHAR, 20, SQL_NULLABLE}};
const std::vector<std::vector<Cell>> kTwoRows = {{raw<int32_t>(1), text("Ann & Bo")}, {raw<int32_t>(2), null()}};

mode_t modeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class XpstFilesTest : public ::testing::Test {
 protected:
  XpstFilesTest() : scope_(&list) { fwRegisterMessages(); }
  ~XpstFilesTest() override { bosSetWriteFunction(nullptr); }
  std::vector<uint16_t> ids() const {
    std::vector<uint16_t> out;
    for (uint32_t i = 0; i < list.recordCount(); ++i) out.push_back(list.recordAtIndex(i)->messageId);
    return out;
  }
  bool posted(uint16_t id) const {
    for (uint16_t got : ids())
      if (got == id) return true;
    return false;
  }
  BaseErrorList list{nullptr};
  RtErrorListScope scope_;
  crvtest::ScratchDir dir;
};

TEST_F(XpstFilesTest, BothFormatsMatchTheirGoldenFiles) {
  ASSERT_EQ(save(dir.file("two_columns_format1.xml"), 1, kTwoColumns, kTwoRows), kNone);
  EXPECT_EQ(filesIn(dir.path()), (std::set<std::string>{"two_columns_format1.xml"}));
  EXPECT_EQ(crvtest::ScratchDir::read(dir.file("two_columns_format1.xml")), fixture("two_columns_format1.xml"));

  ASSERT_EQ(save(dir.file("two_columns_format2.xml"), 2, kTwoColumns, kTwoRows), kNone);
  EXPECT_EQ(filesIn(dir.path()),
            (std::set<std::string>{"two_columns_format1.xml", "two_columns_format2.xml", "two_columns_format2.xsd"}));
  EXPECT_EQ(crvtest::ScratchDir::read(dir.file("two_columns_format2.xml")), fixture("two_columns_format2.xml"));
  EXPECT_EQ(crvtest::ScratchDir::read(dir.file("two_columns_format2.xsd")), fixture("two_columns_format2.xsd"));
  EXPECT_EQ(list.recordCount(), 0u);
}

TEST_F(XpstFilesTest, FinalNamesAndModes) {
  // Format 2 names its schema after the data file's base name, whatever its extension.
  ASSERT_EQ(save(dir.file("rs.dat"), 2, kTwoColumns, kTwoRows), kNone);
  EXPECT_EQ(filesIn(dir.path()), (std::set<std::string>{"rs.dat", "rs.xsd"}));
  EXPECT_NE(crvtest::ScratchDir::read(dir.file("rs.dat")).find(" rs.xsd\">\r\n"), std::string::npos);
  // A format-1 file names itself; an empty result set still has its schema.
  ASSERT_EQ(save(dir.file("out.xml"), 1, kTwoColumns, {}), kNone);
  const std::string out = crvtest::ScratchDir::read(dir.file("out.xml"));
  EXPECT_NE(out.find(" out.xml\">\r\n"), std::string::npos);
  EXPECT_NE(out.find("    <data>\r\n    </data>\r\n</table>\r\n"), std::string::npos);

  // A new file gets the mode of any new file; a replaced one keeps its own.
  const mode_t mask = ::umask(027);
  ASSERT_EQ(save(dir.file("new.xml"), 1, kTwoColumns, kTwoRows), kNone);
  EXPECT_EQ(modeOf(dir.file("new.xml")), 0640u);
  ::umask(mask);
  ASSERT_EQ(::chmod(dir.file("out.xml").c_str(), 0604), 0);
  ASSERT_EQ(save(dir.file("out.xml"), 1, kTwoColumns, kTwoRows), kNone);
  EXPECT_EQ(modeOf(dir.file("out.xml")), 0604u);
  EXPECT_EQ(filesIn(dir.path()), (std::set<std::string>{"rs.dat", "rs.xsd", "out.xml", "new.xml"}));
}

// A table of every common type with NULLs, a 100 KB text, markup and non-ASCII characters, and
// column names with markup characters: both files parse, and every value reads back as written.
TEST_F(XpstFilesTest, EveryValueReadsBackThroughAnXmlParser) {
  const std::vector<Column> columns = {
      {u"id", SQL_INTEGER, 10, SQL_NO_NULLS},
      {u"a\"b", SQL_VARCHAR, 200000},
      {u"<x>", SQL_CHAR, 6},
      {u"1st", SQL_DOUBLE},
      {u"a b", SQL_REAL},
      {u"x:y", SQL_BIGINT},
      {u"_x0041_", SQL_BIT},
      {u"Gr\u00F6\u00DFe", SQL_TYPE_TIMESTAMP},
      {u"", SQL_VARBINARY, 8},
      {u"d", SQL_TYPE_DATE},
      {u"n", SQL_NUMERIC, 0, SQL_NULLABLE_UNKNOWN, 0, 10, 2},
      {u"t", SQL_TINYINT, 0, SQL_NULLABLE, 1},
  };
  std::string big(100 * 1024, 'x');
  for (size_t i = 0; i < big.size(); ++i) big[i] = "ab<&\"'\r\n\t z"[i % 11];
  SQL_TIMESTAMP_STRUCT ts{2025, 12, 31, 23, 59, 58, 999000000};
  SQL_DATE_STRUCT date{1999, 1, 2};
  const std::vector<std::vector<Cell>> rows = {
      {raw<int32_t>(1), text("<&>\"' \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), text("ab"), raw<double>(0.5),
       raw<float>(3.14159265f), raw<int64_t>(-9000000000LL), raw(char(1)), raw(ts), text(std::string("\x0A\x0B", 2)),
       raw(date), text("-12.50"), raw<uint8_t>(255)},
      {raw<int32_t>(2), null(), null(), null(), null(), null(), null(), null(), null(), null(), null(), null()},
      {raw<int32_t>(3), text(big), text("x\r\n"), raw<double>(1e20), raw<float>(-0.0001234f), raw<int64_t>(0),
       raw(char(0)), null(), text(""), null(), null(), raw<uint8_t>(0)},
  };
  const std::vector<std::string> names = {"id", "a_x0022_b", "_x003C_x_x003E_", "_x0031_st", "a_x0020_b", "x_x003A_y",
                                          "_x005F_x0041_", "Gr\xC3\xB6\xC3\x9F" "e", "column9", "d", "n", "t"};
  const std::string expected =
      recordLine({{names[0], "1"}, {names[1], "<&>\"' \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"}, {names[2], "ab    "},
                  {names[3], ".5"}, {names[4], "3.141593"}, {names[5], "-9000000000"}, {names[6], "true"},
                  {names[7], "2025-12-31T23:59:58"}, {names[8], "0A0B"}, {names[9], "1999-01-02"},
                  {names[10], "-12.50"}, {names[11], "255"}}) +
      recordLine({{names[0], "2"}}) +
      // The parser keeps a CR written as a reference; its own line ends are CR LF, which it
      // reads as LF.
      recordLine({{names[0], "3"}, {names[1], big}, {names[2], "x\r\n   "}, {names[3], "1E20"}, {names[4], "-.0001234"},
                  {names[5], "0"}, {names[6], "false"}, {names[8], ""}, {names[11], "0"}});
  for (uint32_t format : {1u, 2u}) {
    const std::string file = dir.file(format == 1 ? "all.xml" : "all2.xml");
    ASSERT_EQ(save(file, format, columns, rows), kNone) << "format " << format << " " << ::testing::PrintToString(ids());
    EXPECT_EQ(parseRecords(dir, file), expected) << "format " << format;
  }
  // The schema of format 2 parses too, with one element per column in order, each with its type.
  const std::string script = dir.write(
      "schema.py",
      "import sys, xml.etree.ElementTree as ET\n"
      "S = '{http://www.w3.org/1999/XMLSchema}'\n"
      "root = ET.parse(sys.argv[1]).getroot()\n"
      "rec = [c for c in root.findall(S + 'complexType') if c.get('name') == 'recordType'][0]\n"
      "for e in rec.findall(S + 'element'):\n"
      "    st = e.find(S + 'simpleType')\n"
      "    print(e.get('name'), e.get('minOccurs'), e.get('type') or st.get('base'))\n");
  const std::string out = dir.file("schema.out");
  ASSERT_EQ(std::system(("timeout 60 python3 '" + script + "' '" + dir.file("all2.xsd") + "' > '" + out + "' 2>&1").c_str()), 0);
  EXPECT_EQ(crvtest::ScratchDir::read(out),
            "id 1 int\na_x0022_b 0 string\n_x003C_x_x003E_ 0 string\n_x0031_st 0 double\na_x0020_b 0 float\n"
            "x_x003A_y 0 long\n_x005F_x0041_ 0 boolean\nGr\xC3\xB6\xC3\x9F" "e 0 timeInstant\ncolumn9 0 binary\n"
            "d 0 date\nn 0 decimal\nt 0 unsignedByte\n");
}

// Each way a save fails: the named error, the old target untouched, no temporary file.
TEST_F(XpstFilesTest, FailedSavesLeaveTheOldFile) {
  struct Case {
    const char* what;
    std::vector<Column> columns;
    std::vector<std::vector<Cell>> rows;
    uint32_t format;
    Step step;
    uint16_t error;
  } cases[] = {
      {"a control character", kTwoColumns, {{raw<int32_t>(1), text("a\x02")}}, 1, kData, XPST_ERR_VALUE_TEXT},
      {"invalid UTF-8 in the second row", kTwoColumns, {{raw<int32_t>(1), text("ok")}, {raw<int32_t>(2), text("\xC3")}}, 2,
       kData, XPST_ERR_VALUE_TEXT},
      {"a NULL that may not be", kTwoColumns, {{null(), text("x")}}, 1, kData, XPST_ERR_NULL_NOT_NULLABLE},
      {"a value of the wrong size", kTwoColumns, {{raw<int16_t>(1), text("x")}}, 2, kData, XPST_ERR_VALUE_TEXT},
      {"a type without a form", {{u"g", SQL_GUID}}, {}, 1, kSchema, XPST_ERR_NO_XML_TYPE},
  };
  for (const Case& c : cases) {
    list.clear();
    const std::string target = dir.file(c.format == 1 ? "keep.xml" : "keep.dat");
    dir.write(c.format == 1 ? "keep.xml" : "keep.dat", "old data");
    dir.write("keep.xsd", "old schema");
    EXPECT_EQ(save(target, c.format, c.columns, c.rows), c.step) << c.what;
    EXPECT_TRUE(posted(c.error)) << c.what;
    EXPECT_EQ(crvtest::ScratchDir::read(target), "old data") << c.what;
    EXPECT_EQ(crvtest::ScratchDir::read(dir.file("keep.xsd")), "old schema") << c.what;
    EXPECT_EQ(filesIn(dir.path()).size(), 2u) << c.what;
    std::remove(target.c_str());
  }
}

TEST_F(XpstFilesTest, MissingDirectoryCreatesNothing) {
  for (uint32_t format : {1u, 2u}) {
    list.clear();
    EXPECT_EQ(save(dir.file("nowhere/out.xml"), format, kTwoColumns, kTwoRows), kCreate);
    ASSERT_EQ(ids(), (std::vector<uint16_t>{XPST_ERR_NO_TEMP_NAME}));
    EXPECT_EQ(std::u16string(list.recordAtIndex(0)->text()),
              u"No temporary file can be created in the directory '" + widen(dir.path()) +
                  u"/nowhere/' (system error " + widen(std::to_string(ENOENT)) + u").");
    EXPECT_TRUE(filesIn(dir.path()).empty());
  }
  // A base name the file layer cannot carry, and a name that is not UTF-16, make nothing either.
  list.clear();
  EXPECT_EQ(save(dir.file(std::string(130, 'n') + ".xml"), 1, kTwoColumns, kTwoRows), kCreate);
  EXPECT_EQ(ids(), (std::vector<uint16_t>{1524, XPST_ERR_CREATE_DATA}));
  list.clear();
  std::u16string broken = widen(dir.file("a")) + char16_t(0xDC00) + u".xml";
  XPstPersist* writer = nullptr;
  EXPECT_EQ(xpstCreateWriter(broken.c_str(), 1, &writer), 1);
  EXPECT_EQ(writer, nullptr);
  EXPECT_EQ(ids(), (std::vector<uint16_t>{2737}));
  EXPECT_TRUE(filesIn(dir.path()).empty());
}

// rename(2) would replace a file the user made read-only: the writer refuses.  Root may write
// any file, so there the target is a directory, which no save may replace either.
TEST_F(XpstFilesTest, TargetThatMayNotBeWrittenIsKept) {
  const bool root = ::geteuid() == 0;
  for (uint32_t format : {1u, 2u}) {
    for (bool schemaOnly : {false, true}) {
      if (format == 1 && schemaOnly) continue;
      list.clear();
      crvtest::ScratchDir here;
      const std::string data = here.file("rs.dat"), schema = here.file("rs.xsd");
      here.write("rs.dat", "old data");
      here.write("rs.xsd", "old schema");
      const std::string& locked = schemaOnly ? schema : data;
      if (root) {
        std::remove(locked.c_str());
        ASSERT_EQ(::mkdir(locked.c_str(), 0755), 0);
      } else {
        ASSERT_EQ(::chmod(locked.c_str(), 0444), 0);
      }
      EXPECT_EQ(save(data, format, kTwoColumns, kTwoRows), kCommit);
      EXPECT_EQ(ids(), (std::vector<uint16_t>{schemaOnly ? XPST_ERR_MOVE_SCHEMA : XPST_ERR_MOVE_DATA}));
      EXPECT_EQ(filesIn(here.path()), (std::set<std::string>{"rs.dat", "rs.xsd"}));
      if (!root || schemaOnly) {
        EXPECT_EQ(crvtest::ScratchDir::read(data), "old data");
      }
      if (!root || !schemaOnly) {
        EXPECT_EQ(crvtest::ScratchDir::read(schema), "old schema");
      }
      ::chmod(locked.c_str(), 0644);
    }
  }
}

// The same with a read-only file for a user who is not root: in a child process, which gives up
// root first when the tests run as root (as they do in CI), so the 0444 case runs everywhere.
TEST_F(XpstFilesTest, AReadOnlyFileIsKeptForAnOrdinaryUser) {
  char pattern[] = "/tmp/xpst-readonly-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string here = pattern;
  ASSERT_EQ(::chmod(here.c_str(), 0777), 0);
  const std::string data = here + "/rs.xml";
  std::ofstream(data, std::ios::binary) << "old data";
  ASSERT_EQ(::chmod(data.c_str(), 0444), 0);
  std::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // 65534 is "nobody" on Debian.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(10);
    if (::access(data.c_str(), W_OK) == 0) ::_exit(11);
    list.clear();
    if (save(data, 1, kTwoColumns, kTwoRows) != kCommit) ::_exit(12);
    if (ids() != std::vector<uint16_t>{XPST_ERR_MOVE_DATA}) ::_exit(13);
    if (crvtest::ScratchDir::read(data) != "old data") ::_exit(14);
    if (filesIn(here) != std::set<std::string>{"rs.xml"}) ::_exit(15);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10 no ordinary user, 11 the file is writable, 12 the save did not fail at "
                                       "commit, 13 other errors, 14 the old file changed, 15 a file left behind";
  ::unlink(data.c_str());
  for (const std::string& name : filesIn(here)) ::unlink((here + "/" + name).c_str());
  ::rmdir(here.c_str());
}

// A full disk in the middle of the records.
TEST_F(XpstFilesTest, WriteFailureInTheDataKeepsTheOldFile) {
  static std::atomic<int> writes{0};
  static std::atomic<int> allowed{0};
  struct Seam {
    static ssize_t write(int fd, const void* data, size_t count) {
      if (writes.fetch_add(1) >= allowed.load()) {
        errno = ENOSPC;
        return -1;
      }
      return ::write(fd, data, count);
    }
  };
  std::vector<std::vector<Cell>> rows;
  // More than the writer's buffer, less than the value buffer keeps in memory: the first file
  // write comes in the middle of the records.
  for (int i = 0; i < 60; ++i) rows.push_back({raw<int32_t>(i), text(std::string(500, 'v'))});
  for (uint32_t format : {1u, 2u}) {
    for (int allow : {0, 1, 2}) {
      list.clear();
      dir.write("big.xml", "old data");
      writes = 0;
      allowed = allow;
      bosSetWriteFunction(&Seam::write);
      Step step = save(dir.file("big.xml"), format, kTwoColumns, rows);
      bosSetWriteFunction(nullptr);
      EXPECT_NE(step, kNone) << "format " << format << " after " << allow << " writes";
      // The file's own error first, then the number of the step that could not be written.
      const std::vector<uint16_t> got = ids();
      ASSERT_GE(got.size(), 2u) << ::testing::PrintToString(got);
      EXPECT_TRUE(got.front() < 1000 || got.front() > 1036) << ::testing::PrintToString(got);
      const uint16_t last = got.back();
      EXPECT_TRUE(last == XPST_ERR_VALUE || last == XPST_ERR_RECORD_START || last == XPST_ERR_RECORD_END ||
                  last == XPST_ERR_SCHEMA_TRAILER || last == XPST_ERR_DATA_TRAILER)
          << "format " << format << " after " << allow << " writes: " << ::testing::PrintToString(got);
      if (last == XPST_ERR_VALUE) {
        const std::u16string text = list.recordAtIndex(list.recordCount() - 1)->text();
        EXPECT_TRUE(text == u"The value of column id could not be written to the XML file." ||
                    text == u"The value of column name could not be written to the XML file.")
            << "names the column";
      }
      EXPECT_EQ(crvtest::ScratchDir::read(dir.file("big.xml")), "old data");
      EXPECT_EQ(filesIn(dir.path()), (std::set<std::string>{"big.xml"}));
    }
  }
}

// Every allocation of a whole save, failed one at a time.
TEST_F(XpstFilesTest, AllocationFailureAtEveryStep) {
  for (uint32_t format : {1u, 2u}) {
    int failures = 0;
    for (int n = 1; n < 2000; ++n) {
      list.clear();
      dir.write("mem.xml", "old data");
      dir.write("mem.xsd", "old schema");
      Step step;
      {
        crvtest::FailNth failing(n);
        step = save(dir.file("mem.xml"), format, kTwoColumns, kTwoRows);
        if (!crvtest::FailNth::Fired()) {
          EXPECT_EQ(step, kNone) << "format " << format;
          break;
        }
      }
      ++failures;
      if (step == kNone) {
        // The failed allocation was one the save could do without (a diagnostic's copy).
        EXPECT_EQ(crvtest::ScratchDir::read(dir.file("mem.xml")).compare(0, 5, "<?xml"), 0) << "step " << n;
      } else {
        EXPECT_TRUE(list.recordCount() > 0 || list.allocationFailed()) << "step " << n << " failed call " << step;
        EXPECT_EQ(crvtest::ScratchDir::read(dir.file("mem.xml")), "old data") << "step " << n;
        EXPECT_EQ(crvtest::ScratchDir::read(dir.file("mem.xsd")), "old schema") << "step " << n;
      }
      EXPECT_EQ(filesIn(dir.path()), (std::set<std::string>{"mem.xml", "mem.xsd"})) << "format " << format << " step " << n;
    }
    EXPECT_GE(failures, 5) << "format " << format;
  }
}

TEST_F(XpstFilesTest, CallsInTheWrongStateAreRefused) {
  const std::vector<XmlColumnInfo> info = infos(kTwoColumns);
  XPstXmlPersist writer;
  EXPECT_EQ(writer.writeSchema(info.data(), 2), 2);
  EXPECT_EQ(writer.writeData(nullptr, nullptr, nullptr, 0, 0), 2);
  EXPECT_EQ(writer.commit(), 2);
  EXPECT_EQ(ids(), (std::vector<uint16_t>{XPST_ERR_SCHEMA_BEFORE_OPEN, XPST_ERR_NOT_READY, XPST_ERR_NOT_READY}));
  list.clear();
  const std::u16string path = widen(dir.file("s.xml"));
  EXPECT_EQ(writer.open(path.data(), static_cast<uint32_t>(path.size()), 3), 1);
  EXPECT_EQ(writer.open(path.data(), static_cast<uint32_t>(path.size()), 1), 0);
  EXPECT_EQ(writer.open(path.data(), static_cast<uint32_t>(path.size()), 1), 2);
  EXPECT_EQ(writer.commit(), 2);
  EXPECT_EQ(ids(), (std::vector<uint16_t>{XPST_ERR_UNKNOWN_FORMAT, XPST_ERR_OPEN_WHILE_OPEN, XPST_ERR_NOT_READY}));
  EXPECT_EQ(filesIn(dir.path()).size(), 1u) << "the temporary file of the open writer";
  // A value count that is not rows x columns.
  list.clear();
  ASSERT_EQ(writer.writeSchema(info.data(), 2), 0);
  XPstTempData* buffer = nullptr;
  ASSERT_EQ(xpstCreateTempData(&buffer), 0);
  ASSERT_EQ(xpstAppendValue(buffer, "\1\0\0\0", 4), 0);
  EXPECT_EQ(xpstWriteData(&writer, buffer, 1), 1);
  EXPECT_EQ(ids(), (std::vector<uint16_t>{XPST_ERR_VALUE_READ}));
  EXPECT_EQ(writer.state(), XPstPersist::Closed);
  EXPECT_TRUE(filesIn(dir.path()).empty());
  xpstDestroyTempData(buffer);
  // Missing arguments and formats, before anything is made.
  list.clear();
  XPstPersist* made = reinterpret_cast<XPstPersist*>(1);
  EXPECT_EQ(xpstCreateWriter(path.c_str(), 0, &made), 1);
  EXPECT_EQ(made, nullptr);
  EXPECT_EQ(xpstCreateWriter(nullptr, 1, &made), 1);
  EXPECT_EQ(xpstCreateWriter(u"", 1, &made), 1);
  EXPECT_EQ(xpstWriteSchema(nullptr, info.data(), 2), 1);
  EXPECT_EQ(xpstWriteData(nullptr, nullptr, 0), 1);
  EXPECT_EQ(xpstCommit(nullptr), 1);
  EXPECT_EQ(xpstAbort(nullptr), 1);
  xpstDestroyWriter(nullptr);
  // Each call that can fail cleared the one before; the abort runs after failures and keeps them.
  EXPECT_EQ(ids(), (std::vector<uint16_t>{XPST_ERR_MISSING_ARGUMENT, XPST_ERR_MISSING_ARGUMENT}));
  EXPECT_TRUE(filesIn(dir.path()).empty());
  // Format 2 would write its schema over a data file named like it.
  list.clear();
  EXPECT_EQ(save(dir.file("same.xsd"), 2, kTwoColumns, kTwoRows), kCreate);
  EXPECT_EQ(ids(), (std::vector<uint16_t>{XPST_ERR_MOVE_SCHEMA}));
  EXPECT_TRUE(filesIn(dir.path()).empty());
}

// Saves on several threads into one target: each is whole, the last rename wins, and no
// temporary file survives.
TEST_F(XpstFilesTest, ConcurrentSavesIntoOneTarget) {
  constexpr int kThreads = 4, kRounds = 5;
  std::vector<std::string> expected(kThreads);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      BaseErrorList own(nullptr);
      RtErrorListScope scope(&own);
      std::vector<std::vector<Cell>> rows;
      for (int i = 0; i < 200; ++i) rows.push_back({raw<int32_t>(t * 1000 + i), text("thread " + std::to_string(t))});
      for (int r = 0; r < kRounds; ++r)
        if (save(dir.file("shared.xml"), 1 + (t % 2), kTwoColumns, rows) != kNone) ++failures;
      ASSERT_EQ(save(dir.file("own" + std::to_string(t) + ".xml"), 1 + (t % 2), kTwoColumns, rows), kNone);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  const std::string shared = crvtest::ScratchDir::read(dir.file("shared.xml"));
  bool matched = false;
  for (int t = 0; t < kThreads; ++t) {
    std::string own = crvtest::ScratchDir::read(dir.file("own" + std::to_string(t) + ".xml"));
    // The file names its own base name: put the shared one in.
    const std::string from = "own" + std::to_string(t) + ".", to = "shared.";
    size_t at = own.find(from);
    if (at != std::string::npos) own.replace(at, from.size(), to);
    if (own == shared) matched = true;
  }
  EXPECT_TRUE(matched) << "the shared file is one thread's whole save";
  for (const std::string& name : filesIn(dir.path())) EXPECT_NE(name[0], '.') << name;
}

}  // namespace
