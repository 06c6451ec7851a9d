// Shared-library manager: load, resolve, unload, and the ids of each kind of failure.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "support/error_stack.h"
#include "vobb/shlbmgr.h"

using crvtest::Stack;

namespace {

// The stack holds the origin-1 record of the failed call, then the manager's own record.
void expectFailure(const Stack& s, int32_t id, int osCode, const char* call, const char* function) {
  // Asserted because the next lines index the list directly. Callers therefore have to pass a
  // stack without earlier records.
  ASSERT_EQ(2, s.count());
  const ERRLIB_Error* os = s.get()->list[0];
  const ERRLIB_Error* own = s.get()->list[1];
  EXPECT_EQ(ERRLIB_ORIGIN_OS, os->Origin);
  EXPECT_EQ(osCode, os->Id);
  EXPECT_STREQ(call, os->FromFunction);
  EXPECT_STREQ(function, os->InFunction);
  ASSERT_NE(nullptr, os->Description);  // the loader's own message
  EXPECT_NE('\0', os->Description[0]);
  EXPECT_EQ(ERRLIB_ORIGIN_SHLIB, own->Origin);
  EXPECT_EQ(id, own->Id);
  EXPECT_EQ(50, own->Severity);
  // The manager's function stands in FromFunction here, but in InFunction of the system record
  // beneath.
  EXPECT_STREQ(function, own->FromFunction);
}

// mkstemp replaces the X characters inside path itself, so the returned string is the real file
// name. The caller has to unlink the file.
std::string tempFile(const char* content) {
  const char* dir = std::getenv("TMPDIR");
  std::string path = std::string(dir != nullptr ? dir : "/tmp") + "/crvshlbXXXXXX";
  int fd = mkstemp(path.data());
  EXPECT_GE(fd, 0);
  EXPECT_EQ(static_cast<ssize_t>(std::char_traits<char>::length(content)),
            write(fd, content, std::char_traits<char>::length(content)));
  close(fd);
  return path;
}

}  // namespace

TEST(SharedLibrary, LoadResolveAndUnload) {
  Stack s;
  SHLB_Handle handle = nullptr;
  ASSERT_EQ(0, SHLBLoad(CRVTEST_SHLB_PLUGIN, &handle, s));
  ASSERT_NE(nullptr, handle);
  void* entry = nullptr;
  ASSERT_EQ(0, SHLBGetEntryPoint(&handle, "crvtest_plugin_add", &entry, s));
  ASSERT_NE(nullptr, entry);
  // The cast must match the plugin's signature, and the call must come before the unload, after
  // which the address is no longer valid.
  EXPECT_EQ(5, reinterpret_cast<int (*)(int, int)>(entry)(2, 3));
  ASSERT_EQ(0, SHLBUnload(&handle, s));
  EXPECT_EQ(nullptr, handle);
  EXPECT_EQ(0, s.count());
}

TEST(SharedLibrary, MissingLibraryGivesId2) {
  // One name has a directory and is opened as given; the bare one goes through the loader's
  // search. Both must end in the same id.
  for (const char* path : {"/nonexistent-crv-dir/libcrvnone.so", "libcrv-does-not-exist.so.9"}) {
    Stack s;
    // Starts non-null, so the null afterwards proves that a failed load writes the handle.
    SHLB_Handle handle = &s;
    EXPECT_EQ(1, SHLBLoad(path, &handle, s)) << path;
    EXPECT_EQ(nullptr, handle);
    expectFailure(s, SHLB_ERR_NOT_FOUND, ENOENT, "dlopen", "SHLBLoad");
  }
  Stack s;
  SHLB_Handle handle = nullptr;
  EXPECT_EQ(1, SHLBLoad("", &handle, s));  // would otherwise be the main program
  expectFailure(s, SHLB_ERR_NOT_FOUND, ENOENT, "dlopen", "SHLBLoad");
}

TEST(SharedLibrary, AFileThatIsNoLibraryGivesId3) {
  std::string path = tempFile("this is not an ELF object\n");
  const char* dir = std::getenv("TMPDIR");
  // The second candidate is a directory: it exists but cannot be loaded, so it must give the same
  // id as the text file and not the one for a missing library.
  for (const std::string& candidate : {path, std::string(dir != nullptr ? dir : "/tmp") + "/"}) {
    Stack s;
    SHLB_Handle handle = nullptr;
    EXPECT_EQ(1, SHLBLoad(candidate.c_str(), &handle, s)) << candidate;
    expectFailure(s, SHLB_ERR_NOT_LOADABLE, ENOEXEC, "dlopen", "SHLBLoad");
  }
  unlink(path.c_str());
}

TEST(SharedLibrary, AnUnreadableLibraryGivesId4) {
  // Mode 0 does not stop root, who would get as far as the content and a different error.
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  std::string path = tempFile("x");
  chmod(path.c_str(), 0);
  Stack s;
  SHLB_Handle handle = nullptr;
  EXPECT_EQ(1, SHLBLoad(path.c_str(), &handle, s));
  expectFailure(s, SHLB_ERR_NO_ACCESS, EACCES, "dlopen", "SHLBLoad");
  unlink(path.c_str());
}

TEST(SharedLibrary, MissingEntryPointGivesId1AndNullAddress) {
  Stack s;
  SHLB_Handle handle = nullptr;
  ASSERT_EQ(0, SHLBLoad(CRVTEST_SHLB_PLUGIN, &handle, s));
  // The first name is defined in the plugin but not exported, and must look the same to a caller
  // as one that does not exist.
  for (const char* name : {"crvtest_plugin_hidden", "no_such_entry_point"}) {
    // A new stack for each name, since expectFailure demands exactly two records.
    Stack failures;
    void* entry = &handle;
    EXPECT_EQ(1, SHLBGetEntryPoint(&handle, name, &entry, failures)) << name;
    EXPECT_EQ(nullptr, entry);
    expectFailure(failures, SHLB_ERR_FAILED, ENOENT, "dlsym", "SHLBGetEntryPoint");
  }
  ASSERT_EQ(0, SHLBUnload(&handle, s));
}

TEST(SharedLibrary, NullHandlesAreRefused) {
  Stack s;
  SHLB_Handle handle = nullptr;
  void* entry = &handle;
  // A null handle must not turn into a search of the whole process (this name exists there).
  EXPECT_EQ(1, SHLBGetEntryPoint(&handle, "SHLBLoad", &entry, s));
  EXPECT_EQ(nullptr, entry);
  // EINVAL tells a refused handle from a missing entry point, which gives ENOENT under the same
  // manager id.
  expectFailure(s, SHLB_ERR_FAILED, EINVAL, "dlsym", "SHLBGetEntryPoint");
  Stack t;
  EXPECT_EQ(1, SHLBUnload(&handle, t));
  expectFailure(t, SHLB_ERR_FAILED, EINVAL, "dlclose", "SHLBUnload");
}
