// File manager: the mode grammar, text-mode reading of CR LF files, end of file, create.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "support/error_stack.h"
#include "support/scratch_dir.h"
#include "vobb/fmgr.h"

using crvtest::ScratchDir;
using crvtest::Stack;

namespace {

// Reads a whole file in blocks of the given size. Failures come back as marker texts, so they show
// up in the caller's string comparison instead of looking like an empty file.
std::string readAll(const std::string& path, const char* mode, size_t block) {
  Stack s;
  FMGR_File* f = nullptr;
  if (FMOpen(&f, path.c_str(), mode, s) != 0) return "<open failed>";
  std::string out;
  std::string chunk(block, '\0');
  for (;;) {
    // The count goes in as the room and comes back as the bytes delivered, so it must be set
    // afresh for each read.
    size_t count = block;
    int eof = 0;
    if (FMRead(f, chunk.data(), &count, &eof, s) != 0) return "<read failed>";
    // The data is taken before eof is looked at, because the last bytes and the end of file can
    // arrive in the same call.
    out.append(chunk.data(), count);
    if (eof) break;
  }
  FMClose(f, s);
  return out;
}

}  // namespace

TEST(FileManager, ModeGrammar) {
  ScratchDir dir;
  std::string path = dir.write("f.txt", "x");
  struct Case {
    const char* mode;
    int id;  // 0: opens
  } cases[] = {{"rb", 0},  {"r+", 0},  {"a", 0},   {"w b", 0}, {"r,xyz", 0}, {" r ", 0},
               {"rr", 6},  {"rbb", 6}, {"r++", 6}, {"ra", 6},  {"rt", 9},    {"R", 9}};
  // The accepted cases allow blanks and ignore what follows a comma. A second access letter, b or
  // plus gives id 6, and a character outside the grammar, such as t or a capital R, gives id 9.
  for (const Case& c : cases) {
    Stack s;
    FMGR_File* f = reinterpret_cast<FMGR_File*>(1);
    int rc = FMOpen(&f, path.c_str(), c.mode, s);
    if (c.id == 0) {
      ASSERT_EQ(0, rc) << c.mode;
      ASSERT_NE(nullptr, f);
      // Text mode is the default; only a b turns it off.
      EXPECT_EQ(std::string(c.mode).find('b') == std::string::npos ? 1 : 0, f->textMode) << c.mode;
      EXPECT_EQ(0, FMClose(f, s));
    } else {
      ASSERT_EQ(1, rc) << c.mode;
      EXPECT_EQ(nullptr, f);
      // A bad mode leaves exactly one record, and no handle that would need closing.
      ASSERT_EQ(1, s.count());
      EXPECT_EQ(c.id, s.last()->Id);
      EXPECT_EQ(ERRLIB_ORIGIN_FILE, s.last()->Origin);
      EXPECT_STREQ("FMGR_ParseMode", s.last()->InFunction);
      EXPECT_STREQ(c.mode, s.last()->Params);
    }
  }
}

TEST(FileManager, ModeWithoutAccessLetterIsRefusedByTheRuntime) {
  ScratchDir dir;
  std::string path = dir.write("f.txt", "x");
  Stack s;
  FMGR_File* f = nullptr;
  // The mode passes the grammar, since b and plus are both known and given once. It is fopen that
  // rejects it, so the record carries errno and the path instead of a file manager id.
  EXPECT_EQ(1, FMOpen(&f, path.c_str(), "b+", s));
  EXPECT_EQ(nullptr, f);
  ASSERT_EQ(1, s.count());
  EXPECT_EQ(ERRLIB_ORIGIN_CRT, s.last()->Origin);
  EXPECT_EQ(EINVAL, s.last()->Id);
  EXPECT_STREQ("fopen", s.last()->FromFunction);
  EXPECT_STREQ("FMGR_File_Open", s.last()->InFunction);
  EXPECT_EQ(path, s.last()->Params);
}

TEST(FileManager, MissingFileReportsErrno) {
  ScratchDir dir;
  Stack s;
  FMGR_File* f = nullptr;
  EXPECT_EQ(1, FMOpen(&f, dir.file("none").c_str(), "r", s));
  ASSERT_EQ(1, s.count());
  EXPECT_EQ(ENOENT, s.last()->Id);
  EXPECT_EQ(ERRLIB_ORIGIN_CRT, s.last()->Origin);
}

TEST(FileManager, TextModeDropsCarriageReturnsBeforeLineFeeds) {
  ScratchDir dir;
  // Holds each case for a carriage return: before a line feed it is dropped, alone after b it
  // stays, of two before a line feed only the second goes, and at the very end of the file it is
  // kept.
  std::string bytes = "a\r\nb\rc\r\n\r\r\nend\r";
  std::string path = dir.write("crlf.txt", bytes);
  EXPECT_EQ(bytes, readAll(path, "rb", 8192));
  EXPECT_EQ("a\nb\rc\n\r\nend\r", readAll(path, "r", 8192));
  // A CR LF split between two blocks is still one line end, whatever the block size.
  for (size_t block = 1; block <= 5; ++block) EXPECT_EQ("a\nb\rc\n\r\nend\r", readAll(path, "r", block)) << block;
}

TEST(FileManager, ReadCountsAndEndOfFile) {
  ScratchDir dir;
  Stack s;
  FMGR_File* f = nullptr;
  ASSERT_EQ(0, FMOpen(&f, dir.write("empty", "").c_str(), "r", s));
  char buffer[8192];
  size_t count = sizeof buffer;
  int eof = 0;
  // An empty file is a successful read of 0 bytes that reports the end at once.
  EXPECT_EQ(0, FMRead(f, buffer, &count, &eof, s));
  EXPECT_EQ(0u, count);
  EXPECT_EQ(1, eof);
  EXPECT_EQ(0, FMClose(f, s));

  ASSERT_EQ(0, FMOpen(&f, dir.write("hundred", std::string(100, 'x')).c_str(), "rb", s));
  count = sizeof buffer;
  eof = 0;
  // A short read is no error either: 8192 bytes are asked for, 100 arrive, and the same call
  // reports the end.
  EXPECT_EQ(0, FMRead(f, buffer, &count, &eof, s));
  EXPECT_EQ(100u, count);
  EXPECT_EQ(1, eof);
  EXPECT_EQ(0, FMClose(f, s));
  EXPECT_EQ(0, s.count());
}

TEST(FileManager, WriteAndPutString) {
  ScratchDir dir;
  Stack s;
  FMGR_File* f = nullptr;
  std::string path = dir.file("out.txt");
  ASSERT_EQ(0, FMOpen(&f, path.c_str(), "w", s));
  // Only the first 4 of the 5 characters are to be written, so d must not reach the file.
  size_t count = 4;
  EXPECT_EQ(0, FMWrite(f, "ab\ncd", &count, s));
  EXPECT_EQ(4u, count);
  EXPECT_EQ(0, FMPutString(f, "", s));
  EXPECT_EQ(0, FMPutString(f, "xyz\n", s));
  EXPECT_EQ(0, FMClose(f, s));
  EXPECT_EQ("ab\ncxyz\n", ScratchDir::read(path));  // line ends are written as they are
  ASSERT_EQ(0, FMOpen(&f, path.c_str(), "a", s));
  EXPECT_EQ(0, FMPutString(f, "tail", s));
  EXPECT_EQ(0, FMClose(f, s));
  EXPECT_EQ("ab\ncxyz\ntail", ScratchDir::read(path));
  EXPECT_EQ(0, s.count());

  // Writing to a stream opened for reading fails with the runtime's error.
  ASSERT_EQ(0, FMOpen(&f, path.c_str(), "r", s));
  count = 3;
  EXPECT_EQ(1, FMWrite(f, "abc", &count, s));
  // The count is an output here too: nothing was written, so the 3 becomes 0.
  EXPECT_EQ(0u, count);
  ASSERT_EQ(1, s.count());
  EXPECT_EQ(ERRLIB_ORIGIN_CRT, s.last()->Origin);
  EXPECT_STREQ("fwrite", s.last()->FromFunction);
  EXPECT_STREQ("FMGR_Ansi_Write", s.last()->InFunction);
  EXPECT_EQ(0, FMClose(f, s));
}

TEST(FileManager, NullHandles) {
  Stack s;
  EXPECT_EQ(1, FMClose(nullptr, s));
  ASSERT_EQ(1, s.count());
  EXPECT_EQ(FMGR_ERR_NOT_OPEN, s.last()->Id);
  EXPECT_EQ(ERRLIB_ORIGIN_FILE, s.last()->Origin);
  EXPECT_STREQ("FMClose", s.last()->InFunction);
  // No runtime function was called, so the field stays null; a listed record keeps a null text as
  // null and not as an empty one.
  EXPECT_EQ(nullptr, s.last()->FromFunction);

  // A handle that exists but has no stream behind it must be refused just like a null handle.
  FMGR_File closed{1, nullptr};
  char buffer[4];
  size_t count = 4;
  int eof = 0;
  EXPECT_EQ(1, FMRead(&closed, buffer, &count, &eof, s));
  // A refused read sets the count to 0, so a caller that ignores the result does not take the
  // buffer for filled.
  EXPECT_EQ(0u, count);
  EXPECT_STREQ("FMRead", s.last()->InFunction);
  count = 4;
  EXPECT_EQ(1, FMWrite(nullptr, buffer, &count, s));
  EXPECT_EQ(0u, count);
  EXPECT_STREQ("FMWrite", s.last()->InFunction);
  EXPECT_EQ(1, FMPutString(nullptr, "text", s));
  EXPECT_STREQ("FMPutString", s.last()->InFunction);
  EXPECT_STREQ("text", s.last()->Params);
}

TEST(FileManager, ExistsAndCreate) {
  ScratchDir dir;
  Stack s;
  int exists = -1;
  std::string path = dir.write("present", "keep me");
  EXPECT_EQ(0, FMExists(path.c_str(), &exists, s));
  EXPECT_EQ(1, exists);
  // A missing file is an answer and not a failure: the call returns 0 and records nothing.
  EXPECT_EQ(0, FMExists(dir.file("absent").c_str(), &exists, s));
  EXPECT_EQ(0, exists);
  EXPECT_EQ(0, s.count());

  // Creating over an existing file is refused, and the content check below shows that the file was
  // not truncated.
  EXPECT_EQ(1, FMCreate(path.c_str(), 0, s));
  ASSERT_EQ(1, s.count());
  EXPECT_EQ(FMGR_ERR_EXISTS, s.last()->Id);
  EXPECT_STREQ("FMCreate", s.last()->InFunction);
  EXPECT_EQ(path, s.last()->Params);
  EXPECT_EQ("keep me", ScratchDir::read(path));

  std::string fresh = dir.file("fresh");
  EXPECT_EQ(0, FMCreate(fresh.c_str(), 0, s));
  EXPECT_EQ(0, FMExists(fresh.c_str(), &exists, s));
  EXPECT_EQ(1, exists);
  EXPECT_EQ("", ScratchDir::read(fresh));

  // The parent directory is missing, so the runtime fails and its errno is recorded rather than a
  // file manager id.
  EXPECT_EQ(1, FMCreate(dir.file("no/such/dir").c_str(), 0, s));
  EXPECT_EQ(ERRLIB_ORIGIN_CRT, s.last()->Origin);
  EXPECT_EQ(ENOENT, s.last()->Id);
  EXPECT_STREQ("FMCreate", s.last()->InFunction);
}

TEST(FileManager, ReadFailureIsTheRuntimesError) {
  ScratchDir dir;
  Stack s;
  FMGR_File* f = nullptr;
  ASSERT_EQ(0, FMOpen(&f, dir.path().c_str(), "r", s));  // a directory opens, but cannot be read
  char buffer[16];
  size_t count = sizeof buffer;
  int eof = 0;
  EXPECT_EQ(1, FMRead(f, buffer, &count, &eof, s));
  EXPECT_EQ(0u, count);
  ASSERT_EQ(1, s.count());
  EXPECT_EQ(ERRLIB_ORIGIN_CRT, s.last()->Origin);
  EXPECT_EQ(EISDIR, s.last()->Id);
  EXPECT_STREQ("fread", s.last()->FromFunction);
  EXPECT_STREQ("FMGR_Ansi_Read", s.last()->InFunction);
  // A failed read does not close the file; the handle stays valid and the caller still has to
  // close it.
  EXPECT_EQ(0, FMClose(f, s));
}
