// Registry back end over a temporary registry tree: the product-type read, modes, the failure
// pair, typed reads and writes, sections and keys added, listed and deleted.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "support/error_stack.h"
#include "support/scratch_dir.h"
#include "vobb/rscreg.h"

using crvtest::ScratchDir;
using crvtest::Stack;

namespace {

// Runs the manager's calls against the registry back end, with the registry kept in a scratch
// directory named by an environment variable. Sections are subkeys of kPath, and configuration
// keys are text values inside them. Test bodies act through the RSC_ functions, while makeKey,
// setRaw and raw go straight to the PLAT_ layer, so stored bytes can be prepared and inspected
// without the code under test. A handle has to be opened before use. Failures are read from one
// shared stack, which expectPair also clears so that the next check starts from zero.
constexpr const char* kPath = "SYSTEM\\CurrentControlSet\\Control";

// GoogleTest builds a new fixture object for each test, so directory, stack and handle start
// fresh. A test that uses a local handle instead of handle_ has to free it itself.
class RegistryBackEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv(PLAT_REGISTRY_DIR_ENV, dir_.path().c_str(), 1);
    // The directory variable has to be set before this first registry call, or the keys would not
    // land in the scratch tree.
    PLAT_HKEY control = makeKey(kPath);
    PLAT_HKEY options = makeKey(std::string(kPath) + "\\ProductOptions");
    // Registry text is stored with its terminator, so the eight characters are written as nine
    // bytes.
    setRaw(options, "ProductType", PLAT_REG_SZ, std::string("ServerNT") + '\0');
    PLAT_RegCloseKey(options);
    PLAT_RegCloseKey(control);
  }
  void TearDown() override {
    // Runs while the variable still points at the scratch tree and before dir_ is destroyed. The
    // pointer is null in tests that never filled it.
    if (handle_ != nullptr) {
      EXPECT_EQ(0, RSC_Handle_Free(handle_, s_));
    }
    ::unsetenv(PLAT_REGISTRY_DIR_ENV);
  }

  // Creates missing levels on the way and returns an open key that the caller must close. It uses
  // EXPECT because ASSERT needs a function returning void; after a failure the result may be null.
  static PLAT_HKEY makeKey(const std::string& path) {
    PLAT_HKEY key = nullptr;
    EXPECT_EQ(0, PLAT_RegCreateKeyEx(PLAT_HKEY_LOCAL_MACHINE, path.c_str(), nullptr, 0, PLAT_KEY_ALL_ACCESS, &key,
                                     nullptr));
    return key;
  }
  // Stores exactly the given bytes and adds no terminator, so callers append '\0' for text and can
  // also write binary data.
  static void setRaw(PLAT_HKEY key, const char* name, uint32_t type, const std::string& bytes) {
    ASSERT_EQ(0, PLAT_RegSetValueEx(key, name, type, reinterpret_cast<const uint8_t*>(bytes.data()),
                                    static_cast<uint32_t>(bytes.size())));
  }
  // Keeps the stored terminator in the result, so expected texts need a '\0' of their own. Any
  // failing query, not just an absent value, comes back as "<missing>".
  static std::string raw(const std::string& path, const char* name) {
    PLAT_HKEY key = nullptr;
    if (PLAT_RegOpenKeyEx(PLAT_HKEY_LOCAL_MACHINE, path.c_str(), 0, PLAT_KEY_READ, &key) != 0) return "<no key>";
    char data[512];
    uint32_t size = sizeof data;
    int32_t rc = PLAT_RegQueryValueEx(key, name, nullptr, reinterpret_cast<uint8_t*>(data), &size);
    PLAT_RegCloseKey(key);
    return rc == 0 ? std::string(data, size) : "<missing>";
  }
  // Fills handle_, so TearDown frees it. A failed ASSERT leaves only this helper, not the test
  // that called it.
  void openHandle(uint32_t mode) {
    ASSERT_EQ(0, RSC_REG_AllocHandle(&handle_, PLAT_HKEY_LOCAL_MACHINE, kPath, s_));
    ASSERT_EQ(0, RSC_Handle_Open(handle_, mode, s_));
  }
  // Checks that the newest records are the failure pair of `call` with that errno.
  void expectPair(const char* call, int error, const char* operation) {
    // Two records are needed: the manager's RSC_ERR_STORE on top and the record of the failed
    // system call beneath it.
    ASSERT_GE(s_.count(), 2);
    EXPECT_EQ(RSC_ERR_STORE, s_.last()->Id);
    EXPECT_EQ(ERRLIB_ORIGIN_CONFIG, s_.last()->Origin);
    EXPECT_STREQ(operation, s_.last()->InFunction);
    ERRLIB_Error* top = nullptr;
    // Taking off the top record makes the one beneath it the last. The popped record no longer
    // belongs to the stack, so it is destroyed separately below.
    ERRLIB_ErrorStack_PopLast(s_, &top);
    const ERRLIB_Error* os = s_.last();
    EXPECT_EQ(ERRLIB_ORIGIN_OS, os->Origin);
    EXPECT_EQ(error, os->Id);
    EXPECT_STREQ(call, os->FromFunction);
    EXPECT_STREQ(operation, os->InFunction);
    ERRLIB_Error_Destroy(top, s_);
    ERRLIB_ErrorStack_Clear(s_);
  }

  // Declared first and therefore destroyed last of the members, after TearDown has freed the
  // handle.
  ScratchDir dir_;
  Stack s_;
  // Owned by the fixture and freed in TearDown, whether or not the test closed it.
  RSC_Handle* handle_ = nullptr;
};

}  // namespace

TEST_F(RegistryBackEnd, ReadsTheProductType) {
  RSC_Handle* h = nullptr;
  ASSERT_EQ(0, RSC_REG_AllocHandle(&h, PLAT_HKEY_LOCAL_MACHINE, kPath, s_));
  ASSERT_EQ(0, RSC_Handle_Open(h, RSC_MODE_READ, s_));
  char text[256];
  // The null default makes a missing value fail instead of being replaced quietly.
  ASSERT_EQ(0, RSC_Key_GetValue(h, "ProductOptions", "ProductType", RSC_TYPE_STRING, text, sizeof text, nullptr, s_));
  EXPECT_STREQ("ServerNT", text);
  ASSERT_EQ(0, RSC_Handle_Close(h, s_));
  ASSERT_EQ(0, RSC_Handle_Free(h, s_));
  EXPECT_EQ(0, s_.count());
}

TEST_F(RegistryBackEnd, CreationAndModes) {
  RSC_Handle* h = nullptr;
  // The key must exist when the handle is allocated; the check does not wait for the open.
  EXPECT_EQ(1, RSC_REG_AllocHandle(&h, PLAT_HKEY_LOCAL_MACHINE, "SYSTEM\\Nowhere", s_));
  ASSERT_EQ(1, s_.count());  // error 20 and nothing beneath it
  EXPECT_EQ(RSC_ERR_NO_STORE_KEY, s_.last()->Id);
  EXPECT_STREQ("RSC_REG_AllocHandle", s_.last()->InFunction);
  EXPECT_EQ(1, RSC_REG_AllocHandle(&h, PLAT_HKEY_LOCAL_MACHINE, "", s_));
  EXPECT_EQ(RSC_ERR_EMPTY_NAME, s_.last()->Id);
  EXPECT_EQ(1, RSC_REG_AllocHandle(&h, PLAT_HKEY_LOCAL_MACHINE, nullptr, s_));
  EXPECT_EQ(RSC_ERR_NULL_ARGUMENT, s_.last()->Id);
  EXPECT_EQ(nullptr, h);
  ERRLIB_ErrorStack_Clear(s_);

  ASSERT_EQ(0, RSC_REG_AllocHandle(&handle_, PLAT_HKEY_LOCAL_MACHINE, kPath, s_));
  // Mode 7 lies outside the accepted 1 to 6. The record names REGISTRY_Open, so the back end
  // judges the mode, and the flag stays 0.
  EXPECT_EQ(1, RSC_Handle_Open(handle_, 7, s_));
  EXPECT_EQ(RSC_ERR_BAD_MODE, s_.last()->Id);
  EXPECT_STREQ("REGISTRY_Open", s_.last()->InFunction);
  EXPECT_EQ(0, handle_->openFlag);
  // One handle goes through six rounds of open and close, so closing must leave it reusable and
  // each open must set the mask anew.
  for (uint32_t mode = 1; mode <= 6; ++mode) {
    ASSERT_EQ(0, RSC_Handle_Open(handle_, mode, s_)) << mode;
    EXPECT_EQ(1, handle_->openFlag);
    EXPECT_EQ(RSC_REG_AccessMask(mode), static_cast<RSC_REG_Handle*>(handle_->backEnd)->accessMask);
    ASSERT_EQ(0, RSC_Handle_Close(handle_, s_));
    EXPECT_EQ(0, handle_->openFlag);
  }
  // The loop compares the handle with the same function that supplies the mask, so a changed mask
  // could pass there. These fixed values would catch it.
  EXPECT_EQ(0x20019u, RSC_REG_AccessMask(1));
  EXPECT_EQ(0x3021Fu, RSC_REG_AccessMask(6));
}

TEST_F(RegistryBackEnd, TypedReadsAndTheFailurePair) {
  PLAT_HKEY options = makeKey(std::string(kPath) + "\\ProductOptions");
  uint32_t dword = 5;
  setRaw(options, "Dword", PLAT_REG_DWORD, std::string(reinterpret_cast<char*>(&dword), 4));
  setRaw(options, "Long", PLAT_REG_SZ, std::string(299, 'x') + '\0');
  setRaw(options, "Number", PLAT_REG_SZ, std::string("-17") + '\0');
  PLAT_RegCloseKey(options);
  openHandle(RSC_MODE_READ);

  int32_t value = 0;
  int32_t fallback = 99;
  EXPECT_EQ(0, RSC_Key_GetValue(handle_, "ProductOptions", "Number", RSC_TYPE_INT32, &value, 4, nullptr, s_));
  EXPECT_EQ(-17, value);
  // The lower-case section name still matches. A missing key in an existing section takes the
  // default, 99, and leaves no record.
  EXPECT_EQ(0, RSC_Key_GetValue(handle_, "productoptions", "MISSING", RSC_TYPE_INT32, &value, 4, &fallback, s_));
  EXPECT_EQ(99, value);
  EXPECT_EQ(0, s_.count());
  // The same read in a missing section fails.
  EXPECT_EQ(1, RSC_Key_GetValue(handle_, "NoSection", "Missing", RSC_TYPE_INT32, &value, 4, &fallback, s_));
  expectPair("RegOpenKeyEx", ENOENT, "REGISTRY_OpenSection");
  // Registry data that is not text.
  EXPECT_EQ(1, RSC_Key_GetValue(handle_, "ProductOptions", "Dword", RSC_TYPE_INT32, &value, 4, nullptr, s_));
  // A single record, because the query itself worked and only the kind of data was refused.
  ASSERT_EQ(1, s_.count());
  EXPECT_EQ(RSC_ERR_BAD_MODE, s_.last()->Id);
  EXPECT_STREQ("REGISTRY_Key_GetValue", s_.last()->InFunction);
  ERRLIB_ErrorStack_Clear(s_);
  // 300 bytes do not fit the 256-byte area: more data than room.
  char text[512];
  // The caller's 512 bytes do not help: the limit is the back end's own area, so the query fails
  // before any conversion.
  EXPECT_EQ(1, RSC_Key_GetValue(handle_, "ProductOptions", "Long", RSC_TYPE_STRING, text, sizeof text, nullptr, s_));
  expectPair("RegQueryValueEx", EOVERFLOW, "REGISTRY_Key_GetValue");
  uint8_t byte = 0;
  // The registry read succeeds here and the conversion refuses -17 for an unsigned type, hence the
  // range id instead of the failure pair.
  EXPECT_EQ(1, RSC_Key_GetValue(handle_, "ProductOptions", "Number", RSC_TYPE_UINT8, &byte, 1, nullptr, s_));
  EXPECT_EQ(RSC_ERR_RANGE, s_.last()->Id);
  ERRLIB_ErrorStack_Clear(s_);

  uint32_t type = 0;
  size_t length = 0;
  ASSERT_EQ(0, RSC_Key_GetInfo(handle_, "ProductOptions", "ProductType", &type, &length, s_));
  EXPECT_EQ(RSC_TYPE_STRING, type);
  // "ServerNT" counts as 8; the stored ninth byte, the terminator, is left out.
  EXPECT_EQ(8u, length);
  EXPECT_EQ(1, RSC_Key_GetInfo(handle_, "ProductOptions", "Missing", &type, &length, s_));
  expectPair("RegQueryValueEx", ENOENT, "REGISTRY_Key_GetInfo");

  // A read-only handle writes nothing.
  EXPECT_EQ(1, RSC_Key_Add(handle_, "ProductOptions", "New", s_));
  expectPair("RegSetValueEx", EACCES, "REGISTRY_Section_AddKey");
  // Looks into the tree directly to show that the refused add left no empty value behind.
  EXPECT_EQ("<missing>", raw(std::string(kPath) + "\\ProductOptions", "New"));
}

TEST_F(RegistryBackEnd, AddSetAndDeleteKeys) {
  openHandle(RSC_MODE_READWRITE);
  const std::string section = std::string(kPath) + "\\S";
  ASSERT_EQ(0, RSC_Section_Add(handle_, "S", s_));
  // "s" and "S" are the same section, so this is a duplicate.
  EXPECT_EQ(1, RSC_Section_Add(handle_, "s", s_));
  ASSERT_EQ(1, s_.count());
  EXPECT_EQ(RSC_ERR_SECTION_EXISTS, s_.last()->Id);
  ERRLIB_ErrorStack_Clear(s_);

  uint16_t max16 = 65535;
  // Setting never creates a key: the query for the existing value fails with ENOENT before
  // anything is written, so RSC_Key_Add has to come first.
  EXPECT_EQ(1, RSC_Key_SetValue(handle_, "S", "Port", RSC_TYPE_UINT16, &max16, s_));
  expectPair("RegQueryValueEx", ENOENT, "REGISTRY_Key_SetValue");
  EXPECT_EQ("<missing>", raw(section, "Port"));

  ASSERT_EQ(0, RSC_Key_Add(handle_, "S", "Port", s_));
  // A new key holds empty text, stored as one terminator byte.
  EXPECT_EQ(std::string(1, '\0'), raw(section, "Port"));
  char text[16] = "junk";
  ASSERT_EQ(0, RSC_Key_GetValue(handle_, "S", "Port", RSC_TYPE_STRING, text, sizeof text, nullptr, s_));
  EXPECT_STREQ("", text);
  EXPECT_EQ(1, RSC_Key_Add(handle_, "S", "PORT", s_));
  ASSERT_EQ(1, s_.count());  // asking whether it exists left nothing behind
  EXPECT_EQ(RSC_ERR_KEY_EXISTS, s_.last()->Id);
  ERRLIB_ErrorStack_Clear(s_);

  // Numbers are stored as decimal text, so 65535 becomes five digits and a terminator, six bytes
  // in the tree.
  ASSERT_EQ(0, RSC_Key_SetValue(handle_, "S", "Port", RSC_TYPE_UINT16, &max16, s_));
  EXPECT_EQ(std::string("65535") + '\0', raw(section, "Port"));
  int32_t big = -100000;
  ASSERT_EQ(0, RSC_Key_Add(handle_, "S", "Big", s_));
  ASSERT_EQ(0, RSC_Key_SetValue(handle_, "S", "Big", RSC_TYPE_INT32, &big, s_));
  int32_t back = 0;
  ASSERT_EQ(0, RSC_Key_GetValue(handle_, "S", "big", RSC_TYPE_INT32, &back, 4, nullptr, s_));
  EXPECT_EQ(-100000, back);
  size_t length = 0;
  uint32_t type = 0;
  ASSERT_EQ(0, RSC_Key_GetInfo(handle_, "S", "Big", &type, &length, s_));
  // "-100000" has seven characters, sign included.
  EXPECT_EQ(7u, length);

  ASSERT_EQ(0, RSC_Key_Delete(handle_, "S", "Big", s_));
  // Deleting twice is an error, not a silent success.
  EXPECT_EQ(1, RSC_Key_Delete(handle_, "S", "Big", s_));
  expectPair("RegDeleteValue", ENOENT, "REGISTRY_Section_DeleteKey");
}

TEST_F(RegistryBackEnd, ListingsAndInformation) {
  openHandle(RSC_MODE_READWRITE);
  // ProductOptions already exists from SetUp, yet One is expected at entry 0 below, so the listing
  // does not follow the order of creation.
  for (const char* name : {"One", "Three", "Two"}) ASSERT_EQ(0, RSC_Section_Add(handle_, name, s_));
  for (const char* key : {"a", "bb", "ccc"}) ASSERT_EQ(0, RSC_Key_Add(handle_, "Two", key, s_));

  uint32_t sections = 0;
  size_t longest = 0;
  ASSERT_EQ(0, RSC_Handle_GetInfo(handle_, &sections, &longest, s_));
  EXPECT_EQ(4u, sections);  // with ProductOptions
  // The 14 characters of "ProductOptions", without a terminator, which is why the entries below
  // are longest + 1 wide.
  EXPECT_EQ(14u, longest);
  // Entries have a fixed width of 15 bytes, so four need 60 and entry i starts at i * 15. Filling
  // with 'x' shows which bytes the listing writes.
  std::vector<char> all(sections * (longest + 1), 'x');
  uint32_t count = sections;
  ASSERT_EQ(0, RSC_Handle_ListSections(handle_, all.data(), &count, longest + 1, s_));
  EXPECT_EQ(4u, count);
  EXPECT_STREQ("One", &all[0]);
  EXPECT_EQ(std::string(12, '\0'), std::string(&all[3], 12));  // the entry is NUL-filled
  EXPECT_STREQ("ProductOptions", &all[15]);

  char two[2 * 15];
  count = 2;
  // Room for two of four sections is refused outright. No registry call failed, so no system
  // record lies beneath.
  EXPECT_EQ(1, RSC_Handle_ListSections(handle_, two, &count, 15, s_));
  ASSERT_EQ(1, s_.count());  // error 8 alone
  EXPECT_EQ(RSC_ERR_STORE, s_.last()->Id);
  EXPECT_STREQ("REGISTRY_MyListSections", s_.last()->InFunction);
  ERRLIB_ErrorStack_Clear(s_);
  // The count is both input and output, so it is set again. It is large enough now, and the
  // failure comes from the entry width.
  count = 4;
  EXPECT_EQ(1, RSC_Handle_ListSections(handle_, all.data(), &count, 6, s_));  // "ProductOptions" needs 15
  expectPair("RegEnumKeyEx", EOVERFLOW, "REGISTRY_EnumKey");

  uint32_t keys = 0;
  ASSERT_EQ(0, RSC_Section_GetInfo(handle_, "two", &keys, &longest, s_));
  EXPECT_EQ(3u, keys);
  EXPECT_EQ(3u, longest);
  char names[2 * 4];
  count = 2;
  // Keys behave differently from sections: room for two of three is no error, the first two are
  // returned and the count says 2. A caller that needs the full list has to size its buffer from
  // RSC_Section_GetInfo.
  ASSERT_EQ(0, RSC_Section_ListKeys(handle_, "Two", names, &count, 4, s_));
  EXPECT_EQ(2u, count);
  EXPECT_STREQ("a", names);
  EXPECT_STREQ("bb", names + 4);
  EXPECT_EQ(1, RSC_Section_GetInfo(handle_, "Four", &keys, &longest, s_));
  expectPair("RegOpenKeyEx", ENOENT, "REGISTRY_OpenSection");
}

TEST_F(RegistryBackEnd, DeletingASectionRemovesEveryLevel) {
  // The tree is three levels deep below Tree and has two branches, so the deletion must handle
  // both depth and several children.
  PLAT_HKEY deep = makeKey(std::string(kPath) + "\\Tree\\a\\b\\c");
  setRaw(deep, "v", PLAT_REG_SZ, std::string("1") + '\0');
  PLAT_RegCloseKey(deep);
  PLAT_RegCloseKey(makeKey(std::string(kPath) + "\\Tree\\a\\sibling"));
  PLAT_RegCloseKey(makeKey(std::string(kPath) + "\\Tree\\z"));
  openHandle(RSC_MODE_READWRITE);
  ASSERT_EQ(0, RSC_Section_Delete(handle_, "TREE", s_));
  EXPECT_EQ(0, s_.count());
  PLAT_HKEY gone = nullptr;
  EXPECT_EQ(PLAT_ERROR_FILE_NOT_FOUND,
            PLAT_RegOpenKeyEx(PLAT_HKEY_LOCAL_MACHINE, (std::string(kPath) + "\\Tree").c_str(), 0, PLAT_KEY_READ, &gone));
  // The record names RegDeleteKey, so a missing section is noticed by the delete call and not by
  // REGISTRY_OpenSection as in the reads.
  EXPECT_EQ(1, RSC_Section_Delete(handle_, "Tree", s_));
  expectPair("RegDeleteKey", ENOENT, "REGISTRY_DeleteSection");
  EXPECT_EQ(1, RSC_Section_Delete(handle_, "", s_));  // never the configuration key itself
  EXPECT_EQ(RSC_ERR_EMPTY_NAME, s_.last()->Id);
  // Compares without the stored terminator and shows that the neighbouring section survived both
  // the deletion and the refused empty name.
  EXPECT_EQ("ServerNT", raw(std::string(kPath) + "\\ProductOptions", "ProductType").substr(0, 8));
}
