// Files, paths and temporary files: opening by flags (PATH search, temporary names), reading and
// writing at 64-bit offsets in pieces, deleting, renaming, absolute paths, splitting and
// building, attributes, the environment, errno messages and the LIKE match.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "hxutilw/ansicp.h"
#include "hxutilw/bosfile.h"
#include "hxutilw/statecapture.h"
#include "support/scratch_dir.h"

namespace {

using hxtest::StateCapture;

// Sets an environment variable for a scope and restores it.
class EnvVar {
 public:
  // The old value is copied into a string before setenv runs, because setenv may invalidate the
  // storage that getenv points to. A null value unsets the variable for the scope.
  EnvVar(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    // had_ keeps a variable that was unset apart from one that was set to the empty string, so the
    // destructor can bring back either state.
    if (old) had_ = true, old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  // Objects on the same variable may nest: they are destroyed in reverse order, so an inner one
  // puts back what the outer one set, and the outer one then restores the original.
  ~EnvVar() {
    if (had_)
      setenv(name_, old_.c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  // Only the pointer is kept and the destructor reads it again, so the name must outlive the
  // object; the tests pass literals.
  const char* name_;
  bool had_ = false;
  std::string old_;
};

TEST(BosFiles, DeleteAMissingFileSucceedsSilently) {
  StateCapture diags;
  crvtest::ScratchDir dir;
  EXPECT_EQ(bosDeleteFileA(dir.file("none").c_str()), 0);
  std::string path = dir.write("there", "x");
  EXPECT_EQ(bosDeleteFileA(path.c_str()), 0);
  EXPECT_EQ(bosFileExistsA(path.c_str()), 0);
  EXPECT_EQ(diags.size(), 0u);
  ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0700), 0);
  EXPECT_EQ(bosDeleteFileA(dir.file("sub").c_str()), 1);
  ASSERT_EQ(diags.size(), 1u);
  EXPECT_EQ(diags.records()[0].id, 1502);
  std::string sub = dir.file("sub");
  // The path is widened byte by byte, which gives the right UTF-16 only while the scratch path is
  // ASCII.
  EXPECT_EQ(diags.records()[0].text, u"Cannot delete file: '" + std::u16string(sub.begin(), sub.end()) + u"'.");
  EXPECT_EQ(bosDeleteFileW(u"/nonexistent/\xD800"), 1);  // an unpaired surrogate names no file
}

TEST(BosFiles, OpenSearchesBareNamesAlongPath) {
  StateCapture diags;
  crvtest::ScratchDir first, second;
  second.write("found.ini", "data");
  // The file lies in the last of three entries, so the search has to pass a relative entry and an
  // empty directory first. It must also put in the '/' that the entries lack.
  std::string pathList = std::string("relative/dir:") + first.path() + ":" + second.path();  // no trailing '/'
  EnvVar path("PATH", pathList.c_str());
  std::string name = "found.ini";
  BosFileHandle handle = 0;
  ASSERT_EQ(bosOpenFileA(&name, BOS_OPEN_SEARCH_PATH, &handle), 0);
  // The name is an in-out argument: a successful search replaces the bare name by the full path
  // that was opened.
  EXPECT_EQ(name, second.file("found.ini"));
  char buffer[8];
  uint32_t got = 0;
  // With both offset words 0xFFFFFFFF the transfer takes place at the current position, here the
  // start of a file just opened. Asking for 8 bytes of a 4-byte file succeeds, and got carries the
  // real count.
  EXPECT_EQ(bosReadAt(handle, 0xFFFFFFFFu, 0xFFFFFFFFu, buffer, sizeof buffer, &got), 0);
  EXPECT_EQ(std::string(buffer, got), "data");
  EXPECT_EQ(bosCloseFile(handle), 0);
  // Without the flag, or with a name that has a directory, nothing is searched.
  name = "found.ini";
  EXPECT_EQ(bosOpenFileA(&name, 0, &handle), 1);
  name = "sub/found.ini";
  EXPECT_EQ(bosOpenFileA(&name, BOS_OPEN_SEARCH_PATH, &handle), 1);
  // A failed open stores 0 in the handle, so no value from an earlier open is left there.
  EXPECT_EQ(handle, 0u);
  auto records = diags.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].id, 30040);
  EXPECT_EQ(records[1].text, u"Cannot open file 'sub/found.ini'.");
}

TEST(BosFiles, TemporaryFilesAreNewPrivateAndNamedRt) {
  StateCapture diags;
  crvtest::ScratchDir dir;
  EnvVar tmp("TMPDIR", dir.path().c_str());
  std::string a, b;
  BosFileHandle ha = 0, hb = 0;
  // The names start out empty, and the open fills in the path it made.
  ASSERT_EQ(bosOpenFileA(&a, BOS_OPEN_TEMP | BOS_OPEN_CREATE, &ha), 0);
  ASSERT_EQ(bosOpenFileA(&b, BOS_OPEN_TEMP_OTHER, &hb), 0);
  EXPECT_NE(a, b);
  // rfind with position 0 can match only at the very start, so this tests for a prefix without
  // searching the rest.
  EXPECT_EQ(a.rfind(dir.path() + "/rt", 0), 0u) << a;
  struct stat st;
  ASSERT_EQ(::stat(a.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(bosWriteAt(ha, 0, 0, "abc", 3), 0);
  EXPECT_EQ(bosCloseFile(ha), 0);
  EXPECT_EQ(bosCloseFile(hb), 0);
  EXPECT_EQ(crvtest::ScratchDir::read(a), "abc");
  // A TMPDIR that is not an absolute directory is not used.
  EnvVar relative("TMPDIR", "not/absolute");
  std::string c;
  BosFileHandle hc = 0;
  ASSERT_EQ(bosOpenFileA(&c, BOS_OPEN_TEMP, &hc), 0);
  // The fallback file is made in /tmp, outside the scratch directory, which is why it is deleted
  // by hand below.
  EXPECT_EQ(c.rfind("/tmp/rt", 0), 0u) << c;
  bosCloseFile(hc);
  bosDeleteFileA(c.c_str());
  EXPECT_EQ(diags.size(), 0u);
}

TEST(BosFiles, CreateExclusiveAndSixtyFourBitOffsets) {
  StateCapture diags;
  crvtest::ScratchDir dir;
  std::string path = dir.file("big");
  BosFileHandle handle = 0;
  ASSERT_EQ(bosOpenFileA(&path, BOS_OPEN_CREATE | BOS_OPEN_EXCLUSIVE, &handle), 0);
  // The two offset words form one 64-bit offset: 1 * 4294967296 + 1 = 4294967297. One byte written
  // there puts the end of the file at 4294967298, which the seek below confirms.
  EXPECT_EQ(bosWriteAt(handle, 1, 1, "x", 1), 0);  // at 4 GiB + 1
  EXPECT_EQ(bosSeek(handle, 0, 0, SEEK_END), 4294967298LL);
  char byte = 0;
  uint32_t got = 0;
  EXPECT_EQ(bosReadAt(handle, 1, 1, &byte, 1, &got), 0);
  EXPECT_EQ(got, 1u);
  EXPECT_EQ(byte, 'x');
  bosCloseFile(handle);
  // The open takes the name by pointer and may change it, so the second attempt works on a copy.
  std::string again = path;
  EXPECT_EQ(bosOpenFileA(&again, BOS_OPEN_CREATE | BOS_OPEN_EXCLUSIVE, &handle), 1);
  ASSERT_EQ(diags.size(), 1u);
  EXPECT_EQ(diags.records()[0].id, 1501);
  std::string date;
  uint32_t size = 0;
  EXPECT_EQ(bosFileDateSizeA(path.c_str(), &date, &size), 0);
  // The size 4294967298 is 0x100000002, and the 32-bit result keeps just the 2.
  EXPECT_EQ(size, 2u);  // the low 32 bits
  EXPECT_EQ(date.size(), 10u);
  EXPECT_EQ(date[2], '/');
  // Cutting the file to one byte brings its size below 4 GiB, so the reported size is now the
  // whole size.
  EXPECT_EQ(bosTruncateFileA(path.c_str(), 1), 0);
  EXPECT_EQ(bosFileDateSizeA(path.c_str(), &date, &size), 0);
  EXPECT_EQ(size, 1u);
}

// Creating never goes through a symbolic link at the name: a link planted where a file is to be
// made would have it truncate, or make, a file elsewhere.  Opening an existing file through a
// link still works.
TEST(BosFiles, CreateDoesNotFollowALinkAtTheName) {
  StateCapture diags;
  crvtest::ScratchDir dir;
  std::string victim = dir.write("victim", "keep");
  ASSERT_EQ(::symlink(victim.c_str(), dir.file("link").c_str()), 0);
  // This link points to a name that does not exist. Creating through it would make that file,
  // while creating through the other link would empty the victim; both outcomes are checked after
  // the loop.
  ASSERT_EQ(::symlink(dir.file("elsewhere").c_str(), dir.file("dangling").c_str()), 0);
  for (uint16_t flags : {uint16_t(BOS_OPEN_CREATE), uint16_t(BOS_OPEN_CREATE | BOS_OPEN_EXCLUSIVE)}) {
    for (const char* name : {"link", "dangling"}) {
      SCOPED_TRACE(std::string(name) + " " + std::to_string(flags));
      // Cleared on each round, so that the count below belongs to this one attempt.
      diags.clear();
      std::string path = dir.file(name);
      // The handle starts at a nonzero value, so the 0 expected below shows that the failed open
      // wrote it.
      BosFileHandle handle = 7;
      EXPECT_EQ(bosOpenFileA(&path, flags, &handle), 1);
      EXPECT_EQ(handle, 0u);
      ASSERT_EQ(diags.size(), 1u);
      EXPECT_EQ(diags.records()[0].id, 1501);
    }
  }
  EXPECT_EQ(crvtest::ScratchDir::read(victim), "keep");
  EXPECT_EQ(bosFileExistsA(dir.file("elsewhere").c_str()), 0);
  std::string link = dir.file("link");
  BosFileHandle handle = 0;
  ASSERT_EQ(bosOpenFileA(&link, 0, &handle), 0);
  char bytes[4];
  uint32_t got = 0;
  EXPECT_EQ(bosReadAt(handle, 0, 0, bytes, 4, &got), 0);
  EXPECT_EQ(std::string(bytes, got), "keep");
  bosCloseFile(handle);
  // A plain file is still created and truncated.
  std::string plain = dir.write("plain", "old");
  ASSERT_EQ(bosOpenFileA(&plain, BOS_OPEN_CREATE, &handle), 0);
  bosCloseFile(handle);
  // Creating without the exclusive flag empties an existing plain file: "old" is gone.
  EXPECT_EQ(crvtest::ScratchDir::read(plain), "");
}

// A path is never cut: one that holds a NUL names no file, rather than the file named by the
// text before the NUL.
TEST(BosFiles, APathHoldingANulNamesNoFile) {
  StateCapture diags;
  crvtest::ScratchDir dir;
  std::string existing = dir.write("plain", "data");
  for (uint16_t flags : {uint16_t(0), uint16_t(BOS_OPEN_READWRITE), uint16_t(BOS_OPEN_CREATE)}) {
    SCOPED_TRACE(flags);
    diags.clear();
    // The explicit length 7 covers the NUL and the six characters after it. Without it the literal
    // would end at the NUL, and the path would be the existing file itself.
    std::string path = existing + std::string("\0.other", 7);
    BosFileHandle handle = 7;
    EXPECT_EQ(bosOpenFileA(&path, flags, &handle), 1);
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(diags.size(), 1u);
    std::string fresh = dir.file("fresh") + std::string("\0x", 2);
    // This second failure adds its own record, so it has to come after the count above; the next
    // round clears it.
    EXPECT_EQ(bosOpenFileA(&fresh, flags, &handle), 1);
  }
  EXPECT_EQ(crvtest::ScratchDir::read(existing), "data");  // never truncated
  EXPECT_EQ(bosFileExistsA(dir.file("fresh").c_str()), 0);
}

// The write hook is a plain function with no object of its own, so the sizes it sees and the
// failures it plays are kept in globals that the test resets between steps.
std::vector<size_t> g_pieces;
// When nonzero, the hook claims to have written this many bytes fewer than asked, without writing.
// It must not exceed the count, since the subtraction is unsigned.
size_t g_shortBy = 0;
// Makes the hook report 0 bytes written; it is tested before g_shortBy and so wins over it.
bool g_nothing = false;

ssize_t recordingWrite(int fd, const void* data, size_t count) {
  g_pieces.push_back(count);
  if (g_nothing) return 0;
  if (g_shortBy) return static_cast<ssize_t>(count - g_shortBy);
  return ::write(fd, data, count);
}

TEST(BosFiles, WritesGoInPiecesOfAtMost65534Bytes) {
  StateCapture diags;
  crvtest::ScratchDir dir;
  std::string path = dir.file("pieces");
  BosFileHandle handle = 0;
  ASSERT_EQ(bosOpenFileA(&path, BOS_OPEN_CREATE, &handle), 0);
  std::vector<char> data(200000, 'p');
  g_pieces.clear();
  // The hook stays in force until it is reset with nullptr below. No ASSERT stands between the two
  // calls, so a failing check cannot leave it set for later tests.
  bosSetWriteFunction(&recordingWrite);
  EXPECT_EQ(bosWriteAt(handle, 0, 0, data.data(), 200000), 0);
  // Three full pieces make 196602 bytes, and 200000 - 196602 = 3398 are left for the last.
  EXPECT_EQ(g_pieces, (std::vector<size_t>{65534, 65534, 65534, 3398}));
  g_pieces.clear();
  EXPECT_EQ(bosWriteAt(handle, 0, 0, data.data(), 65535), 0);
  EXPECT_EQ(g_pieces, (std::vector<size_t>{65534, 1}));
  g_pieces.clear();
  EXPECT_EQ(bosWriteAt(handle, 0, 0, data.data(), 65534), 0);
  EXPECT_EQ(g_pieces, (std::vector<size_t>{65534}));  // a remainder below 65535 goes whole
  g_nothing = true;
  EXPECT_EQ(bosWriteAt(handle, 0, 0, data.data(), 10), 1);
  g_nothing = false;
  g_shortBy = 3;
  // The hook reports 7 of 10 bytes. A short count is an error and is not retried; it is reported
  // with number 28, ENOSPC on Linux, while a count of 0 above gives message 1506.
  EXPECT_EQ(bosWriteAt(handle, 0, 0, data.data(), 10), 1);
  g_shortBy = 0;
  bosSetWriteFunction(nullptr);
  bosCloseFile(handle);
  auto records = diags.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].id, 1506);
  EXPECT_EQ(records[1].id, 30041);
  EXPECT_EQ(records[1].text, u"Error (28) on input or output to a file.");
}

TEST(BosFiles, WritesTextInUtf8OrTheAnsiCodePage) {
  StateCapture diags;
  crvtest::ScratchDir dir;
  std::string path = dir.file("text");
  BosFileHandle handle = 0;
  ASSERT_EQ(bosOpenFileA(&path, BOS_OPEN_CREATE, &handle), 0);
  std::u16string text = u"caf\u00E9 \U0001F600";
  // The last argument chooses the encoding: 1 writes UTF-8, 0 the ANSI code page. The text is 7
  // UTF-16 units and 3 + 2 + 1 + 4 = 10 bytes of UTF-8.
  EXPECT_EQ(bosWriteTextAt(handle, 0xFFFFFFFFu, 0xFFFFFFFFu, text.data(), static_cast<uint32_t>(text.size()), 1), 0);
  // The code page is fixed so that the result does not depend on the environment; in 1252 the
  // letter is the single byte 0xE9. It is set back to 0 before the last write.
  ansiSetCodePageOverride(1252);
  std::u16string latin = u"\u00E9";
  EXPECT_EQ(bosWriteTextAt(handle, 0xFFFFFFFFu, 0xFFFFFFFFu, latin.data(), 1, 0), 0);
  std::u16string longText(3000, u'\u00E9');  // beyond the stack buffer in both forms
  EXPECT_EQ(bosWriteTextAt(handle, 0xFFFFFFFFu, 0xFFFFFFFFu, longText.data(), 3000, 0), 0);
  EXPECT_EQ(bosWriteTextAt(handle, 0xFFFFFFFFu, 0xFFFFFFFFu, longText.data(), 3000, 1), 0);
  ansiSetCodePageOverride(0);
  std::u16string lone = u"a\xD800";
  // An unpaired surrogate has no UTF-8 form, so the write fails with number 84, EILSEQ on Linux.
  // The size checked below shows that not even the leading 'a' reached the file.
  EXPECT_EQ(bosWriteTextAt(handle, 0xFFFFFFFFu, 0xFFFFFFFFu, lone.data(), 2, 1), 1);
  bosCloseFile(handle);
  std::string content = crvtest::ScratchDir::read(path);
  EXPECT_EQ(content.substr(0, 10), "caf\xC3\xA9 \xF0\x9F\x98\x80");
  EXPECT_EQ(content.substr(10, 1), "\xE9");
  // The 3000 letters take one byte each in code page 1252 and two each in UTF-8, hence 3000 and
  // then 6000.
  EXPECT_EQ(content.size(), 10u + 1 + 3000 + 6000);
  ASSERT_EQ(diags.size(), 1u);
  EXPECT_EQ(diags.records()[0].text, u"Error (84) on input or output to a file.");
}

TEST(BosFiles, RenameAndErrnoMessages) {
  StateCapture diags;
  crvtest::ScratchDir dir;
  EXPECT_EQ(bosRenameFile(dir.file("a").c_str(), dir.file("b").c_str()), 1);
  std::string from = dir.write("a", "1");
  EXPECT_EQ(bosRenameFile(from.c_str(), dir.file("b").c_str()), 0);
  EXPECT_EQ(bosFileExistsA(dir.file("b").c_str()), 1);
  bosMapErrno(ENOENT, "x.ini");
  bosMapErrno(EACCES, nullptr);
  bosMapErrno(EBADF, nullptr);
  bosMapErrno(ENOMEM, nullptr);
  bosMapErrno(EMFILE, nullptr);
  bosMapErrno(EDEADLK, nullptr);
  bosMapErrno(ENAMETOOLONG, nullptr);  // 36 on Linux: not the lock message
  auto records = diags.records();
  // One record comes from the failed rename and seven from the bosMapErrno calls.
  ASSERT_EQ(records.size(), 8u);
  EXPECT_EQ(records[0].id, 30042);
  std::vector<uint16_t> ids;
  for (size_t i = 1; i < records.size(); ++i) ids.push_back(records[i].id);
  EXPECT_EQ(ids, (std::vector<uint16_t>{1509, 1508, 1507, 1503, 30045, 1512, 30041}));
  EXPECT_EQ(records[1].text, u"File not found 'x.ini'.");
  // A null name is shown as an empty one between the quotes.
  EXPECT_EQ(records[2].text, u"Access to file denied ''.");
  EXPECT_EQ(records[7].text, u"Error (36) on input or output to a file.");
}

TEST(BosPaths, AbsolutePaths) {
  StateCapture diags;
  std::string cwd;
  ASSERT_EQ(bosGetCwdA(&cwd), 0);
  // The paths are resolved as text: none of these directories has to exist. Each ".." removes the
  // component before it, and at the root it has nothing to remove. A ".." at the end leaves the
  // slash, so "/a/b/.." gives "/a/". The test on cwd avoids a doubled slash when the tests run in
  // the root directory.
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"/a/b/c/../../d", "/a/d"},
      {"/a/b/../c/../d", "/a/d"},
      {"/../x", "/x"},
      {"/a/..", "/"},
      {"/a/b/..", "/a/"},
      {"x/../y", cwd + (cwd == "/" ? "" : "/") + "y"},
      {"plain", cwd + (cwd == "/" ? "" : "/") + "plain"},
  };
  for (const auto& c : cases) {
    std::string path = c.in;
    EXPECT_EQ(bosAbsolutePathA(&path), 0);
    EXPECT_EQ(path, c.out) << c.in;
  }
  // With the leading slash this is PATH_MAX + 1 characters, beyond the limit by itself.
  std::string longPath = "/" + std::string(PATH_MAX, 'a');
  std::string kept = longPath;
  EXPECT_EQ(bosAbsolutePathA(&kept), 1);
  EXPECT_EQ(kept, longPath);  // never cut
  ASSERT_EQ(diags.size(), 1u);
  EXPECT_EQ(diags.records()[0].id, 30046);
}

TEST(BosPaths, SplitAndBuild) {
  StateCapture diags;
  std::string path = "/dir/sub/name.text.more", base, ext;
  // The path is cut down to its directory, with the slash. The name ends at its first dot, not its
  // last, and the extension is the first three characters after it, so "text.more" gives "tex".
  EXPECT_EQ(bosSplitPathA(&path, &base, &ext, 1), 0);
  EXPECT_EQ(path, "/dir/sub/");
  EXPECT_EQ(base, "name");
  EXPECT_EQ(ext, "tex");
  // The extension is three characters, never three bytes that end inside one.
  const struct {
    // Three characters can be 5 bytes, as in the first case, or 9, as in the second. An incomplete
    // sequence at the end, as in "xy\xC3", is kept as it is.
    const char* path;
    const char* extension;
  } extensions[] = {{"/d/a.\xC3\xA9t\xC3\xA9x", "\xC3\xA9t\xC3\xA9"},
                    {"a.\xE4\xB8\x80\xE4\xB8\x80\xE4\xB8\x80\xE4\xB8\x80", "\xE4\xB8\x80\xE4\xB8\x80\xE4\xB8\x80"},
                    {"a.x\xF0\x9F\x98\x80", "x\xF0\x9F\x98\x80"},
                    {"a.xy\xC3", "xy\xC3"},
                    {"a.", ""}};
  for (const auto& e : extensions) {
    path = e.path;
    EXPECT_EQ(bosSplitPathA(&path, &base, &ext, 1), 0) << e.path;
    EXPECT_EQ(base, "a") << e.path;
    EXPECT_EQ(ext, e.extension) << e.path;
  }
  path = "noext";
  EXPECT_EQ(bosSplitPathA(&path, &base, &ext, 1), 0);
  EXPECT_EQ(path, "");
  EXPECT_EQ(base, "noext");
  EXPECT_EQ(ext, "");
  path = "/d/" + std::string(129, 'n') + ".x";
  EXPECT_EQ(bosSplitPathA(&path, &base, &ext, 1), 1);
  // The name part holds at most 128 characters; a longer one is cut there, but the call returns 1
  // so that the cut does not pass unnoticed.
  EXPECT_EQ(base, std::string(128, 'n'));
  ASSERT_EQ(diags.size(), 1u);
  EXPECT_EQ(diags.records()[0].id, 1524);
  path = "/d/" + std::string(129, 'n');
  // The last argument only decides whether a record is made: with 0 the result is still 1, and the
  // count stays at 1.
  EXPECT_EQ(bosSplitPathA(&path, &base, &ext, 0), 1);  // an error even unreported
  EXPECT_EQ(diags.size(), 1u);

  std::string out;
  // The dot and the slash between the parts are added only where they are missing, so "driver."
  // does not get a second dot.
  EXPECT_EQ(bosBuildPath(&out, "/etc/crv", "driver.", "ini"), 0);
  EXPECT_EQ(out, "/etc/crv/driver.ini");
  // A name that has an extension keeps it instead of the default, and trailing blanks are dropped.
  EXPECT_EQ(bosBuildPath(&out, "/etc/crv/", "driver.cfg  ", "ini"), 0);
  EXPECT_EQ(out, "/etc/crv/driver.cfg");
  // An absolute name replaces the directory.
  EXPECT_EQ(bosBuildPath(&out, "/etc/crv", "/abs/name", "ini"), 0);
  EXPECT_EQ(out, "/abs/name.ini");
  // Only a dot in the name counts as the start of an extension; the one in the directory does not.
  EXPECT_EQ(bosBuildPath(&out, "/a.b", "c", "ini"), 0);
  EXPECT_EQ(out, "/a.b/c.ini");
  EXPECT_EQ(bosBuildPath(&out, "/a/b", "..", nullptr), 0);
  EXPECT_EQ(out, "/a/");
}

TEST(BosPaths, AttributesAndEnvironment) {
  crvtest::ScratchDir dir;
  std::string file = dir.write("f", "x");
  EXPECT_EQ(bosFileAttributesA(dir.file("none").c_str()), 0u);
  // The result is made of bits: 1 for a file, 2 for a directory, and 4 added for a file that
  // cannot be written, so a read-only file gives 1 + 4 = 5. A missing path gives 0.
  EXPECT_EQ(bosFileAttributesA(dir.path().c_str()), 2u);
  EXPECT_EQ(bosFileAttributesA((dir.path() + "/..").c_str()), 2u);
  EXPECT_EQ(bosFileAttributesA(file.c_str()), 1u);
  // Root may write whatever the mode says, so the read-only case can be tested only as another
  // user.
  if (::geteuid() != 0) {
    ::chmod(file.c_str(), 0400);
    EXPECT_EQ(bosFileAttributesA(file.c_str()), 5u);
  }
  // A directory does not count as an existing file here, although it has attributes.
  EXPECT_EQ(bosFileExistsA(dir.path().c_str()), 0);
  EXPECT_EQ(bosFileExistsW(std::u16string(file.begin(), file.end()).c_str()), 1);
  std::string value;
  {
    EnvVar v("CRVTEST_BOS_VAR", "caf\xC3\xA9");
    EXPECT_TRUE(bosGetEnvA("CRVTEST_BOS_VAR", &value));
    std::u16string wide;
    EXPECT_TRUE(bosGetEnvW(u"CRVTEST_BOS_VAR", &wide));
    EXPECT_EQ(wide, u"caf\u00E9");
  }
  EXPECT_EQ(value, "caf\xC3\xA9");  // the caller's own copy outlives the variable
  EnvVar empty("CRVTEST_BOS_VAR", "");
  // A variable set to the empty string is treated as not set, and the value left from the earlier
  // call is cleared.
  EXPECT_FALSE(bosGetEnvA("CRVTEST_BOS_VAR", &value));
  EXPECT_TRUE(value.empty());
  uint16_t now[7];
  bosLocalTime(now);
  // Element 2 is the year, element 1 the month from 1 to 12 and element 6 the milliseconds.
  EXPECT_GE(now[2], 2024);
  EXPECT_GE(now[1], 1);
  EXPECT_LE(now[1], 12);
  EXPECT_LT(now[6], 1000);
  EXPECT_EQ(bosToUpperAscii('q'), 'Q');
  // Only ASCII letters change; 0xE9, a small letter in Latin-1, comes back as it is.
  EXPECT_EQ(bosToUpperAscii(0xE9), 0xE9);
  EXPECT_EQ(bosLoadLibraryA("libodbcinst.so.2", 0) != nullptr, true);
  EXPECT_EQ(bosLoadLibraryA("crvtest-no-such", 1), nullptr);
}

struct LikeCase {
  const char16_t* text;
  const char16_t* pattern;
  // With 1 the case of letters matters; with 0 it is ignored, also beyond ASCII, as the last case
  // shows.
  int exact;
  // With 1 trailing blanks count, so "ABC  " does not match "ABC"; with 0 it does.
  int counted;
  int match;
};

TEST(StrLike, Patterns) {
  // Some cases need the match to go back and let a '%' take more. For "abcabd" LIKE "%abd", the
  // "ab" at the start fits but 'c' is not 'd', so the '%' must grow until the rest starts at the
  // second "ab".
  const LikeCase cases[] = {
      {u"ABBC", u"A%C", 1, 0, 1},
      {u"AC", u"A%C", 1, 0, 1},
      {u"AC", u"A_C", 1, 0, 0},
      {u"ABC", u"A_C", 1, 0, 1},
      {u"100%", u"100\\%", 1, 0, 1},
      {u"1000", u"100\\%", 1, 0, 0},
      {u"a_b", u"a\\_b", 1, 0, 1},
      {u"axb", u"a\\_b", 1, 0, 0},
      {u"ABC  ", u"ABC", 1, 0, 1},
      {u"ABC  ", u"ABC", 1, 1, 0},
      {u"ABC", u"ABC ", 1, 1, 0},
      {u"abc", u"ABC", 0, 0, 1},
      {u"abc", u"ABC", 1, 0, 0},
      {u"TABLE_NAME", u"%\\_%", 1, 0, 1},
      {u"TABLENAME", u"%\\_%", 1, 0, 0},
      {u"ab", u"%%%", 1, 0, 1},
      {u"", u"%", 1, 0, 1},
      {u"", u"_", 1, 0, 0},
      {u"x\U0001F600y", u"x_y", 1, 0, 1},  // a pair is one character
      {u"x\U0001F600y", u"x__y", 1, 0, 0},
      {u"mississippi", u"%sip%", 1, 0, 1},
      {u"mississippi", u"m%ss%ss%pi", 1, 0, 1},
      {u"abcabd", u"%abd", 1, 0, 1},
      {u"\u00E9t\u00E9", u"\u00C9T\u00C9", 0, 0, 1},
  };
  for (const LikeCase& c : cases) {
    std::u16string text(c.text), pattern(c.pattern);
    EXPECT_EQ(strLikeW(text.data(), static_cast<uint32_t>(text.size()), pattern.data(),
                       static_cast<uint32_t>(pattern.size()), u'%', u'_', u'\\', c.exact, c.counted),
              c.match)
        << std::string(text.begin(), text.end()) << " LIKE " << std::string(pattern.begin(), pattern.end());
  }
  // The call is given no capacity, so the caller must leave room: "ab" and its terminator use
  // three units, and the fourth takes the terminator after 'c' is added.
  char16_t buffer[4] = u"ab";
  strAppendCharW(buffer, u'c');
  EXPECT_EQ(std::u16string(buffer), u"abc");
}

}  // namespace
