// Registry stand-in over a temporary tree: keys and values, the registry's result codes,
// names that try to leave the tree, access rights, deleted keys, locking and corrupt files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "support/scratch_dir.h"

using crvtest::ScratchDir;
namespace fs = std::filesystem;

namespace {

// Runs the PLAT_Reg functions against a scratch directory and checks both the codes they return
// and the files they leave. SetUp points PLAT_REGISTRY_DIR_ENV at that directory, so a root key
// becomes a directory there, a subkey a directory below it, and a key's values one .values file.
// Tests make keys with create, fill them with setText, then look from two sides: through the API
// again, and through everything or std::filesystem. The fixture does not track handles, so the
// tests close their own.
class Registry : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv(PLAT_REGISTRY_DIR_ENV, dir_.path().c_str(), 1); }
  // The variable belongs to the whole process, so it is cleared to keep a later test from
  // inheriting this path.
  void TearDown() override { ::unsetenv(PLAT_REGISTRY_DIR_ENV); }

  // A failure is recorded but does not stop the test, since ASSERT cannot be used in a function
  // that returns a value. The caller must close the returned handle.
  PLAT_HKEY create(PLAT_HKEY root, const char* path, uint32_t access = PLAT_KEY_ALL_ACCESS) {
    PLAT_HKEY key = nullptr;
    EXPECT_EQ(0, PLAT_RegCreateKeyEx(root, path, nullptr, 0, access, &key, nullptr)) << path;
    return key;
  }
  // The stored size counts the NUL, so "WINNT" is written as 6 bytes.
  static void setText(PLAT_HKEY key, const char* name, const char* text) {
    ASSERT_EQ(0, PLAT_RegSetValueEx(key, name, PLAT_REG_SZ, reinterpret_cast<const uint8_t*>(text),
                                    static_cast<uint32_t>(std::strlen(text) + 1)));
  }
  static std::vector<std::string> subkeys(PLAT_HKEY key) {
    std::vector<std::string> names;
    for (uint32_t i = 0;; ++i) {
      char name[256];
      // The size goes in as the buffer's capacity and comes back as the name's length without the
      // NUL, so it must be reset on each pass. Left at 5 after "Alpha", it would be too small for
      // "gamma".
      uint32_t size = sizeof name;
      int32_t rc = PLAT_RegEnumKeyEx(key, i, name, &size);
      if (rc == PLAT_ERROR_NO_MORE_ITEMS) break;
      EXPECT_EQ(0, rc);
      // EXPECT_EQ does not leave the loop, so without this break a lasting error would repeat
      // forever.
      if (rc != 0) break;
      EXPECT_EQ(std::strlen(name), size);
      names.emplace_back(name);
    }
    return names;
  }
  // Every file and directory below the scratch directory, as paths relative to it.
  std::set<std::string> everything() const {
    std::set<std::string> all;
    for (const auto& e : fs::recursive_directory_iterator(dir_.path()))
      all.insert(fs::relative(e.path(), dir_.path()).string());
    return all;
  }

  ScratchDir dir_;
};

}  // namespace

TEST_F(Registry, KeysAndValues) {
  uint32_t disposition = 0;
  PLAT_HKEY key = nullptr;
  ASSERT_EQ(0, PLAT_RegCreateKeyEx(PLAT_HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control", nullptr, 0,
                                   PLAT_KEY_ALL_ACCESS, &key, &disposition));
  EXPECT_EQ(PLAT_REG_CREATED_NEW_KEY, disposition);
  // The directories carry the spelling used when the key was created.
  EXPECT_TRUE(fs::is_directory(dir_.file("HKEY_LOCAL_MACHINE/SYSTEM/CurrentControlSet/Control")));
  setText(key, "ProductType", "WINNT");
  uint32_t dword = 7;
  ASSERT_EQ(0, PLAT_RegSetValueEx(key, "Count", PLAT_REG_DWORD, reinterpret_cast<uint8_t*>(&dword), 4));
  setText(key, "productTYPE", "SERVERNT");  // the same value in another case: replaced
  ASSERT_EQ(0, PLAT_RegCloseKey(key));

  PLAT_HKEY again = nullptr;
  ASSERT_EQ(0, PLAT_RegCreateKeyEx(PLAT_HKEY_LOCAL_MACHINE, "system\\currentcontrolset\\CONTROL", nullptr, 0,
                                   PLAT_KEY_READ, &again, &disposition));
  // The path differs from the first one only in case, so it finds the existing key instead of
  // making a second.
  EXPECT_EQ(PLAT_REG_OPENED_EXISTING_KEY, disposition);
  ASSERT_EQ(0, PLAT_RegCloseKey(again));

  ASSERT_EQ(0, PLAT_RegOpenKeyEx(PLAT_HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control", 0, PLAT_KEY_READ, &key));
  uint32_t type = 0;
  uint32_t size = 0;
  // A null data pointer asks only for the type and size. The 9 is the eight letters of "SERVERNT"
  // plus the NUL, which also shows that the second write replaced "WINNT".
  ASSERT_EQ(0, PLAT_RegQueryValueEx(key, "PRODUCTTYPE", &type, nullptr, &size));
  EXPECT_EQ(PLAT_REG_SZ, type);
  EXPECT_EQ(9u, size);
  uint8_t small[4];
  // The previous call left 9 here, which would claim more room than the 4 bytes of small. When the
  // buffer is too short, the call still reports the size needed.
  size = sizeof small;
  EXPECT_EQ(PLAT_ERROR_MORE_DATA, PLAT_RegQueryValueEx(key, "ProductType", &type, small, &size));
  EXPECT_EQ(9u, size);
  char text[16];
  size = sizeof text;
  ASSERT_EQ(0, PLAT_RegQueryValueEx(key, "ProductType", &type, reinterpret_cast<uint8_t*>(text), &size));
  EXPECT_STREQ("SERVERNT", text);
  EXPECT_EQ(PLAT_ERROR_FILE_NOT_FOUND, PLAT_RegQueryValueEx(key, "Missing", &type, nullptr, &size));

  // Values enumerate in the order they were first set, with their original spelling.
  char name[32];
  uint32_t nameSize = sizeof name;
  uint32_t data = 0;
  size = sizeof data;
  // Index 1 is Count: ProductType was set first and kept index 0 when it was rewritten as
  // productTYPE.
  ASSERT_EQ(0, PLAT_RegEnumValue(key, 1, name, &nameSize, &type, reinterpret_cast<uint8_t*>(&data), &size));
  EXPECT_STREQ("Count", name);
  EXPECT_EQ(5u, nameSize);
  EXPECT_EQ(PLAT_REG_DWORD, type);
  EXPECT_EQ(7u, data);
  nameSize = 5;  // no room for the NUL
  EXPECT_EQ(PLAT_ERROR_MORE_DATA, PLAT_RegEnumValue(key, 1, name, &nameSize, nullptr, nullptr, nullptr));
  // Restores the full capacity, so the next result comes from the index being past the end and not
  // from a short buffer.
  nameSize = sizeof name;
  EXPECT_EQ(PLAT_ERROR_NO_MORE_ITEMS, PLAT_RegEnumValue(key, 2, name, &nameSize, nullptr, nullptr, nullptr));

  // The 9s differ from the expected zeros, so a count the call failed to write would show up.
  uint32_t subKeys = 9, maxSub = 9, values = 0, maxName = 0, maxData = 0;
  ASSERT_EQ(0, PLAT_RegQueryInfoKey(key, &subKeys, &maxSub, &values, &maxName, &maxData));
  EXPECT_EQ(0u, subKeys);
  EXPECT_EQ(0u, maxSub);
  EXPECT_EQ(2u, values);
  // Name lengths leave out the NUL and data sizes include it: "ProductType" gives 11, and
  // "SERVERNT" gives 9, more than the 4 bytes of Count.
  EXPECT_EQ(11u, maxName);
  EXPECT_EQ(9u, maxData);

  // A read-only handle reads but does not write.
  EXPECT_EQ(PLAT_ERROR_ACCESS_DENIED, PLAT_RegSetValueEx(key, "x", PLAT_REG_SZ, nullptr, 0));
  EXPECT_EQ(PLAT_ERROR_ACCESS_DENIED, PLAT_RegDeleteValue(key, "Count"));
  PLAT_HKEY child = nullptr;
  // Only read access is asked for the child, so the refusal comes from the parent handle's missing
  // right.
  EXPECT_EQ(PLAT_ERROR_ACCESS_DENIED, PLAT_RegCreateKeyEx(key, "child", nullptr, 0, PLAT_KEY_READ, &child, nullptr));
  ASSERT_EQ(0, PLAT_RegCloseKey(key));

  // The user tree is a tree of its own.
  EXPECT_EQ(PLAT_ERROR_FILE_NOT_FOUND,
            PLAT_RegOpenKeyEx(PLAT_HKEY_CURRENT_USER, "SYSTEM", 0, PLAT_KEY_READ, &key));
  // The variable still held the handle closed above, so this shows that a failed open overwrites
  // it with null.
  EXPECT_EQ(nullptr, key);
}

TEST_F(Registry, SubkeysEnumerateSortedAndDeleteOnlyWhenEmpty) {
  PLAT_HKEY top = create(PLAT_HKEY_CURRENT_USER, "Software\\Top");
  // The last path creates gamma and deep in one call. The handles are closed at once, but the keys
  // stay.
  for (const char* name : {"beta", "Alpha", "gamma\\deep"}) PLAT_RegCloseKey(create(top, name));
  EXPECT_EQ((std::vector<std::string>{"Alpha", "beta", "gamma"}), subkeys(top));
  char name[5];
  uint32_t size = sizeof name;
  EXPECT_EQ(PLAT_ERROR_MORE_DATA, PLAT_RegEnumKeyEx(top, 2, name, &size));  // "gamma" needs 6
  uint32_t subKeys = 0, maxSub = 0;
  ASSERT_EQ(0, PLAT_RegQueryInfoKey(top, &subKeys, &maxSub, nullptr, nullptr, nullptr));
  // Only direct subkeys count, so deep, which lies below gamma, is left out.
  EXPECT_EQ(3u, subKeys);
  EXPECT_EQ(5u, maxSub);

  EXPECT_EQ(PLAT_ERROR_ACCESS_DENIED, PLAT_RegDeleteKey(top, "gamma"));  // has a subkey
  // The child has to go first. A path of several names works here too, whatever its case.
  EXPECT_EQ(0, PLAT_RegDeleteKey(top, "GAMMA\\Deep"));
  EXPECT_EQ(0, PLAT_RegDeleteKey(top, "gamma"));
  EXPECT_EQ(PLAT_ERROR_FILE_NOT_FOUND, PLAT_RegDeleteKey(top, "gamma"));
  // Neither path names a subkey, and the call refuses them instead of taking them to mean top
  // itself.
  EXPECT_EQ(PLAT_ERROR_INVALID_PARAMETER, PLAT_RegDeleteKey(top, ""));
  EXPECT_EQ(PLAT_ERROR_INVALID_PARAMETER, PLAT_RegDeleteKey(top, "\\"));
  EXPECT_EQ((std::vector<std::string>{"Alpha", "beta"}), subkeys(top));

  // A handle whose key is deleted under it says so.
  PLAT_HKEY beta = nullptr;
  ASSERT_EQ(0, PLAT_RegOpenKeyEx(top, "beta", 0, PLAT_KEY_ALL_ACCESS, &beta));
  // A value does not block deletion as a subkey does, so the delete below succeeds with v still in
  // the key.
  setText(beta, "v", "1");
  ASSERT_EQ(0, PLAT_RegDeleteKey(top, "beta"));
  uint32_t dataSize = 0;
  EXPECT_EQ(PLAT_ERROR_KEY_DELETED, PLAT_RegQueryValueEx(beta, "v", nullptr, nullptr, &dataSize));
  EXPECT_EQ(PLAT_ERROR_KEY_DELETED, PLAT_RegSetValueEx(beta, "v", PLAT_REG_SZ, nullptr, 0));
  // The handle outlives its key and must still be closed.
  EXPECT_EQ(0, PLAT_RegCloseKey(beta));
  EXPECT_EQ(0, PLAT_RegCloseKey(top));
}

TEST_F(Registry, NamesNeverLeaveTheTree) {
  // Only the backslash separates keys, so "a/../../../etc" is one name. ".values" would clash with
  // the values file if it were used as a directory name unchanged, and "%41" must come back as
  // typed, not decoded to "A".
  const std::vector<std::string> hostile = {"..", ".", "a/../../../etc", "/abs", ".values", "%41", "tab\there",
                                            "\xC3\xA9t\xC3\xA9"};
  PLAT_HKEY top = create(PLAT_HKEY_LOCAL_MACHINE, "T");
  for (const std::string& name : hostile) {
    PLAT_HKEY key = create(top, name.c_str());
    // The same string serves as key name, value name and data, so value names face the same hard
    // cases.
    setText(key, name.c_str(), name.c_str());
    PLAT_RegCloseKey(key);
  }
  // "..\\..\\x" is three keys: "..", "..", "x", all inside the tree.
  PLAT_RegCloseKey(create(top, "..\\..\\x"));
  std::vector<std::string> listed = subkeys(top);
  // The ".." made by the three-part path is the same key as the one in hostile, so the listing
  // gains no extra entry.
  std::set<std::string> expected(hostile.begin(), hostile.end());
  EXPECT_EQ(expected, std::set<std::string>(listed.begin(), listed.end()));
  for (const std::string& entry : everything())
    EXPECT_TRUE(entry == "HKEY_LOCAL_MACHINE" || entry.rfind("HKEY_LOCAL_MACHINE/T", 0) == 0) << entry;
  EXPECT_FALSE(fs::exists(dir_.file("etc")));
  PLAT_HKEY deep = nullptr;
  // The capital X shows that case is ignored below the odd names as well.
  EXPECT_EQ(0, PLAT_RegOpenKeyEx(top, "..\\..\\X", 0, PLAT_KEY_READ, &deep));
  PLAT_RegCloseKey(deep);
  // Each name reads back its own value.
  for (const std::string& name : hostile) {
    PLAT_HKEY key = nullptr;
    ASSERT_EQ(0, PLAT_RegOpenKeyEx(top, name.c_str(), 0, PLAT_KEY_READ, &key)) << name;
    char text[64];
    uint32_t size = sizeof text;
    ASSERT_EQ(0, PLAT_RegQueryValueEx(key, name.c_str(), nullptr, reinterpret_cast<uint8_t*>(text), &size));
    EXPECT_EQ(name, text);
    PLAT_RegCloseKey(key);
  }
  // A link planted in the tree is not a key, wherever it points.
  fs::create_directory(dir_.file("outside"));
  // The link is made through the file system, because the registry calls offer the test no way to
  // plant one.
  fs::create_directory_symlink(dir_.file("outside"), dir_.file("HKEY_LOCAL_MACHINE/T/Link"));
  PLAT_HKEY link = nullptr;
  EXPECT_EQ(PLAT_ERROR_FILE_NOT_FOUND, PLAT_RegOpenKeyEx(top, "Link", 0, PLAT_KEY_READ, &link));
  EXPECT_EQ(PLAT_ERROR_ACCESS_DENIED, PLAT_RegCreateKeyEx(top, "Link\\x", nullptr, 0, PLAT_KEY_READ, &link, nullptr));
  // Had the create followed the link, a directory for x would now be in here.
  EXPECT_TRUE(fs::is_empty(dir_.file("outside")));
  // Over-long names are refused.
  EXPECT_EQ(PLAT_ERROR_INVALID_PARAMETER,
            PLAT_RegCreateKeyEx(top, std::string(256, 'n').c_str(), nullptr, 0, PLAT_KEY_READ, &link, nullptr));
  PLAT_RegCloseKey(top);
}

TEST_F(Registry, WritesReplaceTheValuesFileWhole) {
  PLAT_HKEY key = create(PLAT_HKEY_CURRENT_USER, "W");
  setText(key, "a", "1");
  setText(key, "b", "2");
  ASSERT_EQ(0, PLAT_RegDeleteValue(key, "A"));
  EXPECT_EQ(PLAT_ERROR_FILE_NOT_FOUND, PLAT_RegDeleteValue(key, "a"));
  std::set<std::string> files = everything();
  // Exactly these three entries may exist, so the finished writes have left no temporary file
  // behind.
  EXPECT_EQ((std::set<std::string>{"HKEY_CURRENT_USER", "HKEY_CURRENT_USER/W", "HKEY_CURRENT_USER/W/.values"}), files);
  EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write,
            fs::status(dir_.file("HKEY_CURRENT_USER/W/.values")).permissions());

  // A file that is not ours is reported, not guessed at.
  for (const char* bad : {"garbage", "CRVREG 1\n1 a\n", "CRVREG 1\n1 a %4\n", "CRVREG 1\n1 a 1\n1 A 2\n"}) {
    dir_.write("HKEY_CURRENT_USER/W/.values", bad);
    uint32_t size = 0;
    EXPECT_EQ(PLAT_ERROR_BADDB, PLAT_RegQueryValueEx(key, "a", nullptr, nullptr, &size)) << bad;
  }
  // A leftover of a crashed write is not read and does not stop the next write.
  dir_.write("HKEY_CURRENT_USER/W/.values", "CRVREG 1\n1 b 2%00\n");
  dir_.write("HKEY_CURRENT_USER/W/.values.new", "CRVREG 1\n1 b ha");
  // Adding c rewrites the whole file, so b must be carried over from .values. The check below
  // expects its "2" and not the "ha" of the leftover.
  setText(key, "c", "3");
  EXPECT_FALSE(fs::exists(dir_.file("HKEY_CURRENT_USER/W/.values.new")));
  char text[4];
  uint32_t size = sizeof text;
  ASSERT_EQ(0, PLAT_RegQueryValueEx(key, "b", nullptr, reinterpret_cast<uint8_t*>(text), &size));
  EXPECT_STREQ("2", text);
  PLAT_RegCloseKey(key);
}

TEST_F(Registry, AWriterWaitingForTheLockGivesUp) {
  PLAT_HKEY key = create(PLAT_HKEY_CURRENT_USER, "Locked");
  int fd = ::open(dir_.file("HKEY_CURRENT_USER/Locked").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  // A flock lock belongs to the open file description, so this one conflicts with a lock taken
  // through another open of the same directory, even within one process.
  ASSERT_EQ(0, ::flock(fd, LOCK_EX));
  EXPECT_EQ(PLAT_ERROR_SHARING_VIOLATION, PLAT_RegSetValueEx(key, "v", PLAT_REG_SZ, nullptr, 0));
  uint32_t size = 0;
  EXPECT_EQ(PLAT_ERROR_FILE_NOT_FOUND, PLAT_RegQueryValueEx(key, "v", nullptr, nullptr, &size));  // readers never wait
  ::close(fd);
  // Closing the descriptor released the lock, so the same write now succeeds. Null data with size
  // 0 is accepted as an empty value.
  EXPECT_EQ(0, PLAT_RegSetValueEx(key, "v", PLAT_REG_SZ, nullptr, 0));
  PLAT_RegCloseKey(key);
}

TEST_F(Registry, HandlesAndDefaults) {
  EXPECT_EQ(PLAT_ERROR_INVALID_HANDLE, PLAT_RegCloseKey(nullptr));
  // Closing a predefined root succeeds, although the test never opened it.
  EXPECT_EQ(0, PLAT_RegCloseKey(PLAT_HKEY_LOCAL_MACHINE));
  // Zeroed memory that no open or create call returned must be refused as a handle.
  PLAT_RegKey* bogus = reinterpret_cast<PLAT_RegKey*>(std::calloc(1, 64));
  PLAT_HKEY out = nullptr;
  EXPECT_EQ(PLAT_ERROR_INVALID_HANDLE, PLAT_RegOpenKeyEx(bogus, "x", 0, PLAT_KEY_READ, &out));
  std::free(bogus);
  EXPECT_EQ(dir_.file("HKEY_LOCAL_MACHINE"), PLAT_RegRootDirectory(PLAT_HKEY_LOCAL_MACHINE));
  ::unsetenv(PLAT_REGISTRY_DIR_ENV);
  // The new answer within the same test shows that the variable is read at the time of the call
  // and not kept from earlier.
  EXPECT_EQ("/etc/crvdrv22/registry", PLAT_RegRootDirectory(PLAT_HKEY_LOCAL_MACHINE));
  ::setenv("XDG_CONFIG_HOME", "/xdg", 1);
  EXPECT_EQ("/xdg/crvdrv22/registry", PLAT_RegRootDirectory(PLAT_HKEY_CURRENT_USER));
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(ENOENT, PLAT_RegErrorToErrno(PLAT_ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(EOVERFLOW, PLAT_RegErrorToErrno(PLAT_ERROR_MORE_DATA));
}

TEST_F(Registry, DeletingNeedsADeleteRight) {
  PLAT_RegCloseKey(create(PLAT_HKEY_CURRENT_USER, "D\\child"));
  PLAT_HKEY reader = nullptr;
  ASSERT_EQ(0, PLAT_RegOpenKeyEx(PLAT_HKEY_CURRENT_USER, "D", 0, PLAT_KEY_READ, &reader));
  // The right is checked on the handle passed in, and the listing below confirms that child
  // survived the refusal.
  EXPECT_EQ(PLAT_ERROR_ACCESS_DENIED, PLAT_RegDeleteKey(reader, "child"));
  EXPECT_EQ((std::vector<std::string>{"child"}), subkeys(reader));
  PLAT_RegCloseKey(reader);
}

// The user's tree may hold stored passwords, so no one else may read its keys or values.
TEST_F(Registry, UserKeysAndValuesAreTheUsersAlone) {
  PLAT_HKEY key = create(PLAT_HKEY_CURRENT_USER, "Software\\Private");
  setText(key, "Password", "obfuscated");
  setText(key, "Password", "rewritten");  // a rewrite goes through a new file: it must keep the mode
  ASSERT_EQ(0, PLAT_RegCloseKey(key));
  // Software was made only on the way to Private, so directories created in passing are checked
  // too. The mask keeps just the group and other bits.
  for (const char* path : {"HKEY_CURRENT_USER/Software", "HKEY_CURRENT_USER/Software/Private"})
    EXPECT_EQ(fs::perms::none, fs::status(dir_.file(path)).permissions() & (fs::perms::group_all | fs::perms::others_all))
        << path;
  EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write,
            fs::status(dir_.file("HKEY_CURRENT_USER/Software/Private/.values")).permissions());
}
