// Ini back end: the syntax and look-up rules against a fixture written with CR LF line ends,
// long lines, syntax errors, missing files and allocation failures during the parse.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "support/error_stack.h"
#include "support/scratch_dir.h"
#include "vobb/rsciro.h"

using crvtest::FailAllocation;
using crvtest::ScratchDir;
using crvtest::Stack;

namespace {

// Reads ini files through the generic RSC_ calls and checks look-up, typed conversion, listing and
// the records left on the error stack. The Ini fixture follows the order the interface needs:
// allocate a handle for a path, open it, which loads and parses the file, then query, and free it
// at the end. Most rules are checked against this one fixture file; special cases write their own
// file into a scratch directory. The failure tests check that a failed open leaves the handle
// closed but still fit to be freed.
const std::string kEdgeIni = std::string(CRV_FIXTURES_DIR) + "/rsciro/edge.ini";

// The constructor only allocates; the file is not touched until open(), so a missing or malformed
// file still gives a usable object whose open() returns 1. The destructor frees the handle whether
// or not it was opened.
class Ini {
 public:
  explicit Ini(const std::string& path) {
    EXPECT_EQ(0, RSC_IRO_AllocHandle(&handle_, path.c_str(), stack_));
  }
  ~Ini() {
    if (handle_ != nullptr) {
      EXPECT_EQ(0, RSC_Handle_Free(handle_, stack_));
    }
  }
  int open() { return RSC_Handle_Open(handle_, RSC_MODE_READ, stack_); }
  // The text of a key, or "<error id>" / "<missing>".
  std::string text(const char* section, const char* key) {
    char buffer[8192];
    // Passes no default, so a missing key comes back as an error; with a default the same call
    // would succeed. The 8192 bytes leave room for the longest value in these tests, 4094
    // characters.
    int rc = RSC_Key_GetValue(handle_, section, key, RSC_TYPE_STRING, buffer, sizeof buffer, nullptr, stack_);
    if (rc == 0) return buffer;
    return "<error " + std::to_string(stack_.last()->Id) + ">";
  }
  // Listing takes two calls: the first gives the number of keys and the longest name, the second
  // fills a flat array of fixed-size entries, each longest + 1 bytes to make room for the
  // terminator. Name i therefore starts at i * (longest + 1).
  std::vector<std::string> keys(const char* section) {
    uint32_t count = 0;
    size_t longest = 0;
    if (RSC_Section_GetInfo(handle_, section, &count, &longest, stack_) != 0) return {"<error>"};
    // The extra byte keeps the buffer from being empty when the section has no keys.
    std::vector<char> buffer(count * (longest + 1) + 1);
    if (RSC_Section_ListKeys(handle_, section, buffer.data(), &count, longest + 1, stack_) != 0) return {"<error>"};
    std::vector<std::string> names;
    for (uint32_t i = 0; i < count; ++i) names.emplace_back(&buffer[i * (longest + 1)]);
    return names;
  }
  RSC_Handle* get() const { return handle_; }
  Stack& stack() { return stack_; }

 private:
  Stack stack_;
  RSC_Handle* handle_ = nullptr;
};

}  // namespace

TEST(IniFile, FixtureReadsBackTheRules) {
  Ini ini(kEdgeIni);
  ASSERT_EQ(0, ini.open());
  EXPECT_EQ(1, ini.get()->openFlag);
  EXPECT_EQ(0, ini.stack().count());

  // CR LF arrives as LF; text behind "]" is ignored; names match in any case.
  EXPECT_EQ("3", ini.text("Logging", "Level"));
  EXPECT_EQ("3", ini.text("LOGGING", "LEVEL"));  // the first of the two sections wins
  EXPECT_EQ("C:\\logs\\x ; not a comment", ini.text("logging", "path"));
  EXPECT_EQ("a blank first makes this a key", ini.text("Logging", ";semi"));
  // Only the first "=" separates key and value; later ones belong to the value.
  EXPECT_EQ("a=b", ini.text("Logging", "twice"));
  EXPECT_EQ("value with tab", ini.text("Logging", "tabbed"));
  EXPECT_EQ("\"kept\"", ini.text("Logging", "quoted"));
  EXPECT_EQ("", ini.text("Logging", "empty"));
  EXPECT_EQ("<error 4>", ini.text("Logging", "Extra"));  // only in the second [logging]
  EXPECT_EQ("<error 4>", ini.text("Logging", "a line without an equals sign"));
  // Names keep the spelling of the file although look-ups ignore case. The empty name is a key
  // too, while the line without an equals sign has produced none.
  EXPECT_EQ((std::vector<std::string>{"Level", "path", ";semi", "", "Twice", "tabbed", "quoted", "empty"}),
            ini.keys("Logging"));

  // Blanks inside the brackets belong to the name.
  EXPECT_EQ("spaced section", ini.text(" Spaced Name ", "key"));
  EXPECT_EQ("<error 4>", ini.text("Spaced Name", "key"));
  EXPECT_EQ("yes", ini.text("", "inEmptySection"));

  uint32_t sections = 0;
  size_t longest = 0;
  ASSERT_EQ(0, RSC_Handle_GetInfo(ini.get(), &sections, &longest, ini.stack()));
  // Sections of the same name are not merged: "Logging" and "logging" count as two, next to
  // "Numbers", " Spaced Name " and the one with the empty name.
  EXPECT_EQ(5u, sections);
  // " Spaced Name " with its three blanks has 13 characters, so the entries below are 14 bytes
  // wide.
  EXPECT_EQ(13u, longest);
  std::vector<char> buffer(sections * (longest + 1));
  uint32_t count = sections;
  ASSERT_EQ(0, RSC_Handle_ListSections(ini.get(), buffer.data(), &count, longest + 1, ini.stack()));
  ASSERT_EQ(5u, count);
  std::vector<std::string> names;
  for (uint32_t i = 0; i < count; ++i) names.emplace_back(&buffer[i * (longest + 1)]);
  // Bucket order, file order within a bucket: both spellings of logging share one bucket.
  auto logging = std::find(names.begin(), names.end(), "Logging");
  ASSERT_NE(names.end(), logging);
  // The next line reads the entry after "Logging", so it has to exist first.
  ASSERT_NE(names.end(), logging + 1);
  EXPECT_EQ("logging", *(logging + 1));
  // Entries are NUL-filled to their size.
  size_t at = static_cast<size_t>(logging - names.begin()) * (longest + 1);
  // "Logging" takes 7 of the 14 bytes, and the other 7 must all be NUL.
  EXPECT_EQ(std::string(longest + 1 - 7, '\0'), std::string(&buffer[at + 7], longest + 1 - 7));

  // A list stops at the count the buffer holds; names are cut to the entry.
  char two[2 * 4];
  // The count is the room in the buffer on the way in and the number of names written on the way
  // out. Four bytes per entry leave three characters and a terminator.
  count = 2;
  ASSERT_EQ(0, RSC_Section_ListKeys(ini.get(), "Logging", two, &count, 4, ini.stack()));
  EXPECT_EQ(2u, count);
  EXPECT_STREQ("Lev", two);
  EXPECT_STREQ("pat", two + 4);
}

TEST(IniFile, FixtureTypedValues) {
  Ini ini(kEdgeIni);
  ASSERT_EQ(0, ini.open());
  Stack& s = ini.stack();
  int8_t i8 = 0;
  EXPECT_EQ(1, RSC_Key_GetValue(ini.get(), "Numbers", "big", RSC_TYPE_INT8, &i8, 1, nullptr, s));
  EXPECT_EQ(RSC_ERR_RANGE, s.last()->Id);
  EXPECT_EQ(0, RSC_Key_GetValue(ini.get(), "Numbers", "low", RSC_TYPE_INT8, &i8, 1, nullptr, s));
  // The lower bound of the type is still in range.
  EXPECT_EQ(-128, i8);
  EXPECT_EQ(0, RSC_Key_GetValue(ini.get(), "Numbers", "mixed", RSC_TYPE_INT8, &i8, 1, nullptr, s));
  EXPECT_EQ(12, i8);
  EXPECT_EQ(0, RSC_Key_GetValue(ini.get(), "Numbers", "letters", RSC_TYPE_INT8, &i8, 1, nullptr, s));
  // Text without a number reads as 0 and counts as success. The variable held 12 before, so the 0
  // was really written.
  EXPECT_EQ(0, i8);
  uint32_t u32 = 0;
  EXPECT_EQ(0, RSC_Key_GetValue(ini.get(), "Numbers", "umax", RSC_TYPE_UINT32, &u32, 4, nullptr, s));
  EXPECT_EQ(4294967295u, u32);
  // A negative value is a range error for an unsigned type and does not wrap to a large number.
  EXPECT_EQ(1, RSC_Key_GetValue(ini.get(), "Numbers", "minus", RSC_TYPE_UINT32, &u32, 4, nullptr, s));
  EXPECT_EQ(RSC_ERR_RANGE, s.last()->Id);
  EXPECT_EQ(1, RSC_Key_GetValue(ini.get(), "Numbers", "over", RSC_TYPE_UINT32, &u32, 4, nullptr, s));
  EXPECT_EQ(RSC_ERR_RANGE, s.last()->Id);
  char four[4];
  EXPECT_EQ(1, RSC_Key_GetValue(ini.get(), "Numbers", "six", RSC_TYPE_STRING, four, sizeof four, nullptr, s));
  EXPECT_EQ(RSC_ERR_BUFFER, s.last()->Id);
  // The call fails, yet the buffer holds the part that fits, with its terminator.
  EXPECT_STREQ("abc", four);

  // A missing key (also in a missing section) gives the default and leaves no record.
  int32_t before = s.count();
  int32_t i32 = 0;
  int32_t fallback = 17;
  // For a number the default is passed as a pointer to a variable of the requested type; for a
  // string it is the text itself.
  EXPECT_EQ(0, RSC_Key_GetValue(ini.get(), "Numbers", "none", RSC_TYPE_INT32, &i32, 4, &fallback, s));
  EXPECT_EQ(17, i32);
  EXPECT_EQ(0, RSC_Key_GetValue(ini.get(), "No such section", "none", RSC_TYPE_INT32, &i32, 4, &fallback, s));
  EXPECT_EQ(before, s.count());
  char one[8];
  EXPECT_EQ(0, RSC_Key_GetValue(ini.get(), "Numbers", "none", RSC_TYPE_STRING, one, sizeof one, "x", s));
  EXPECT_STREQ("x", one);

  // Key information: always type 2, the value's length; missing section: 4 above 3.
  uint32_t type = 0;
  size_t length = 0;
  EXPECT_EQ(0, RSC_Key_GetInfo(ini.get(), "numbers", "SIX", &type, &length, s));
  EXPECT_EQ(RSC_TYPE_STRING, type);
  EXPECT_EQ(6u, length);
  int32_t mark = s.count();
  // The failed section look-up leaves its record first and the key look-up adds its own on top, so
  // the count rises by two.
  EXPECT_EQ(1, RSC_Key_GetInfo(ini.get(), "nowhere", "six", &type, &length, s));
  ASSERT_EQ(mark + 2, s.count());
  EXPECT_EQ(RSC_ERR_NO_KEY, s.last()->Id);
  EXPECT_STREQ("RSC_IRO_Handle_GetKey", s.last()->InFunction);
  ERRLIB_Error* below = nullptr;
  int32_t index = -1;
  ERRLIB_ErrorStack_Find(s, ERRLIB_SEVERITY_ERROR, RSC_ERR_NO_SECTION, ERRLIB_ORIGIN_CONFIG, nullptr,
                         "RSC_IRO_Handle_GetSection", &index, &below);
  // Indexes start at 0: with `mark` records present before the call, the first new one has index
  // `mark`, directly below the last.
  EXPECT_EQ(mark, index);
  uint32_t keys = 0;
  // Asked for the section itself, the missing section is the top record, with no key error above
  // it.
  EXPECT_EQ(1, RSC_Section_GetInfo(ini.get(), "nowhere", &keys, &length, s));
  EXPECT_EQ(RSC_ERR_NO_SECTION, s.last()->Id);

  // The ini back end writes nothing.
  EXPECT_EQ(1, RSC_Key_SetValue(ini.get(), "Numbers", "big", RSC_TYPE_STRING, "1", s));
  // The key exists and can be read, but writing still reports it as not found.
  EXPECT_EQ(RSC_ERR_NO_KEY, s.last()->Id);
}

TEST(IniFile, OnlyCommentsAndBlankLines) {
  ScratchDir dir;
  // A line of blanks before any section is skipped, whereas a key there would be a syntax error.
  Ini ini(dir.write("c.ini", ";one\r\n\r\n;two\n   \n"));
  ASSERT_EQ(0, ini.open());
  // Both outputs start at 9 so that the zeros below prove they were written.
  uint32_t sections = 9;
  size_t longest = 9;
  ASSERT_EQ(0, RSC_Handle_GetInfo(ini.get(), &sections, &longest, ini.stack()));
  EXPECT_EQ(0u, sections);
  EXPECT_EQ(0u, longest);
  EXPECT_EQ("<error 4>", ini.text("Logging", "Level"));
  char buffer[8];
  EXPECT_EQ(0, RSC_Key_GetValue(ini.get(), "Logging", "Level", RSC_TYPE_TEXT, buffer, sizeof buffer, "on", ini.stack()));
  EXPECT_STREQ("on", buffer);
}

TEST(IniFile, LongLinesAreCutAt4096) {
  ScratchDir dir;
  std::string first = "a=" + std::string(4094, 'v');  // 4096 characters
  std::string rest = "b=" + std::string(902, 'w');    // the remaining 904
  std::string bulk;
  for (int i = 0; i < 2000; ++i) {
    bulk += 'k';
    bulk += std::to_string(i);
    bulk += '=';
    bulk += std::to_string(i * 7);
    bulk += "\r\n";
  }
  // The first line is 5000 characters long. Its first 4096 become key "a", and the remaining 904
  // are parsed as a line of their own, which is why they start with "b=". A cut one character
  // earlier or later would change the value of "a". The last line has no line end and must still
  // be read.
  Ini ini(dir.write("long.ini", "[S]\r\n" + first + rest + "\r\n" + bulk + "last=end"));
  ASSERT_EQ(0, ini.open());
  EXPECT_EQ(std::string(4094, 'v'), ini.text("S", "a"));
  EXPECT_EQ(std::string(902, 'w'), ini.text("S", "b"));
  EXPECT_EQ(std::to_string(1999 * 7), ini.text("S", "k1999"));  // beyond several 8 KiB blocks
  EXPECT_EQ("end", ini.text("S", "last"));
}

TEST(IniFile, SyntaxErrorsFailTheOpen) {
  ScratchDir dir;
  // The first text has a key with no section to hold it, the second a bracket that is never
  // closed.
  for (const char* text : {"key=before any section\n[S]\n", "[S]\nk=v\n[unclosed\nx=y\n"}) {
    Ini ini(dir.write("bad.ini", text));
    EXPECT_EQ(1, ini.open()) << text;
    EXPECT_EQ(RSC_ERR_SYNTAX, ini.stack().last()->Id);
    EXPECT_STREQ("RSC_IRO_Handle_FileParse", ini.stack().last()->InFunction);
    EXPECT_EQ(0, ini.get()->openFlag);
    uint32_t sections = 9;
    size_t longest = 0;
    // The second text holds a complete section before its error, but nothing of it may be queried:
    // a failed parse leaves the whole file unopened.
    EXPECT_EQ(1, RSC_Handle_GetInfo(ini.get(), &sections, &longest, ini.stack()));
    EXPECT_EQ(RSC_ERR_NOT_OPEN, ini.stack().last()->Id);
  }
}

TEST(IniFile, MissingFile) {
  ScratchDir dir;
  Ini ini(dir.file("absent.ini"));
  EXPECT_EQ(1, ini.open());
  EXPECT_EQ(0, ini.get()->openFlag);
  // The runtime's own error is recorded first and the store error above it, so the cause can be
  // found below the summary.
  ASSERT_EQ(2, ini.stack().count());
  EXPECT_EQ(RSC_ERR_STORE, ini.stack().last()->Id);
  ERRLIB_Error* first = nullptr;
  ERRLIB_ErrorStack_PopFirst(ini.stack(), &first);
  EXPECT_EQ(ERRLIB_ORIGIN_CRT, first->Origin);
  EXPECT_EQ(ENOENT, first->Id);
  // A record taken off the stack belongs to the caller, who has to destroy it.
  ERRLIB_Error_Destroy(first, ini.stack());
}

TEST(IniFile, ReopenAfterCloseReadsAfresh) {
  ScratchDir dir;
  Ini ini(dir.write("r.ini", "[S]\nk=1\n"));
  ASSERT_EQ(0, ini.open());
  ASSERT_EQ(0, RSC_Handle_Close(ini.get(), ini.stack()));
  ASSERT_EQ(0, ini.open());
  // If closing had kept the old content, "k" would be listed twice after the second open.
  EXPECT_EQ((std::vector<std::string>{"k"}), ini.keys("S"));
}

TEST(IniFile, AllocationFailuresReleaseWhatWasBuilt) {
  // Every allocation of an open may fail; each failure must leave a clean, failed open.
  for (int nth = 1;; ++nth) {
    // A fresh stack and handle per round, so the first record found below stems from this round's
    // failure.
    Stack s;
    RSC_Handle* h = nullptr;
    ASSERT_EQ(0, RSC_IRO_AllocHandle(&h, kEdgeIni.c_str(), s));
    int rc;
    {
      // Covers the open alone; the handle was allocated before, and the checks afterwards can
      // allocate again.
      FailAllocation fail(nth);
      rc = RSC_Handle_Open(h, RSC_MODE_READ, s);
    }
    // Success means that nth lies beyond the last allocation of an open, so each one has had its
    // turn and the loop can end. More than 20 rounds are required, which shows that the failures
    // reached well into the parse.
    if (rc == 0) {
      EXPECT_GT(nth, 20);
      EXPECT_EQ(0, RSC_Handle_Free(h, s));
      break;
    }
    EXPECT_EQ(0, h->openFlag);
    ERRLIB_Error* first = nullptr;
    ASSERT_EQ(0, ERRLIB_ErrorStack_PopFirst(s, &first));
    // The oldest record must name memory as the cause, whatever the outer calls have added above
    // it.
    EXPECT_EQ(ERRLIB_ORIGIN_MEMORY, first->Origin) << nth;
    ERRLIB_Error_Destroy(first, s);
    EXPECT_EQ(0, RSC_Handle_Free(h, s));
  }
}

TEST(IniFile, UnreadableFile) {
  ScratchDir dir;
  Ini ini(dir.path());  // a directory: opened, then the read fails
  EXPECT_EQ(1, ini.open());
  EXPECT_EQ(0, ini.get()->openFlag);
  // As with a missing file there are two records, but the top one comes from the loading step.
  ASSERT_EQ(2, ini.stack().count());
  EXPECT_EQ(RSC_ERR_STORE, ini.stack().last()->Id);
  EXPECT_STREQ("RSC_IRO_Handle_FileLoad", ini.stack().last()->InFunction);
}
