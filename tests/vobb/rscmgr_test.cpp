// Configuration manager: typed conversions with their range checks, handle checks and the
// default rules of a typed read, over a scripted back end where the ini file cannot reach.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/error_stack.h"
#include "vobb/rscmgr.h"

using crvtest::Stack;

namespace {

// Drives the configuration manager's conversion helpers and its handle layer, checking return
// codes together with the records left on the error stack. The conversion tests call the helpers
// directly, and readBack turns the written bytes into a number that can be compared. The handle
// tests pass fakeOperations and a FakeBackEnd to RSC_Handle_AllocCustom, so that manager calls end
// in fake functions which get the FakeBackEnd as their first argument. A handle is allocated, then
// opened, before a key can be read, and RSC_Handle_Free ends its life.
struct Conversion {
  const char* text;
  uint32_t type;
  int64_t expected;  // when id is 0
  // Expected error id. Zero means the call must return 0; another value means it must return 1 and
  // push one record with this id.
  int32_t id;
};

// Widens to int64_t so that 4294967295 and -2147483648 both compare correctly in one field. The
// bytes are copied with memcpy because a plain byte array promises no alignment. RSC_TYPE_UINT32
// is served by the default branch.
int64_t readBack(uint32_t type, const unsigned char* buffer) {
  switch (type) {
    case RSC_TYPE_INT8: return static_cast<int8_t>(buffer[0]);
    case RSC_TYPE_UINT8: return buffer[0];
    case RSC_TYPE_INT16: { int16_t v; std::memcpy(&v, buffer, 2); return v; }
    case RSC_TYPE_UINT16: { uint16_t v; std::memcpy(&v, buffer, 2); return v; }
    case RSC_TYPE_INT32: { int32_t v; std::memcpy(&v, buffer, 4); return v; }
    default: { uint32_t v; std::memcpy(&v, buffer, 4); return v; }
  }
}

}  // namespace

TEST(ConfigConversion, TextToIntegers) {
  // Limits are paired with their neighbours outside: 127 fits INT8, while 200 must be refused and
  // not wrap to -56. Text that is not fully numeric is no error: "12abc" stops at the letter and
  // gives 12, "abc" and "" give 0. The long run of nines exceeds even 64 bits, so overflow while
  // reading digits has to end in RSC_ERR_RANGE too.
  const Conversion cases[] = {
      {"200", RSC_TYPE_INT8, 0, RSC_ERR_RANGE},
      {"-128", RSC_TYPE_INT8, -128, 0},
      {"127", RSC_TYPE_INT8, 127, 0},
      {"12abc", RSC_TYPE_INT8, 12, 0},
      {"abc", RSC_TYPE_INT8, 0, 0},
      {"", RSC_TYPE_INT32, 0, 0},
      {"  \t+42x", RSC_TYPE_INT16, 42, 0},
      {"-32769", RSC_TYPE_INT16, 0, RSC_ERR_RANGE},
      {"2147483647", RSC_TYPE_INT32, 2147483647, 0},
      {"-2147483648", RSC_TYPE_INT32, INT32_MIN, 0},
      {"2147483648", RSC_TYPE_INT32, 0, RSC_ERR_RANGE},
      {"99999999999999999999999", RSC_TYPE_INT32, 0, RSC_ERR_RANGE},
      {"255", RSC_TYPE_UINT8, 255, 0},
      {"256", RSC_TYPE_UINT8, 0, RSC_ERR_RANGE},
      {"65535", RSC_TYPE_UINT16, 65535, 0},
      {"65536", RSC_TYPE_UINT16, 0, RSC_ERR_RANGE},
      {"4294967295", RSC_TYPE_UINT32, 4294967295, 0},
      {"-1", RSC_TYPE_UINT32, 0, RSC_ERR_RANGE},
      {"-0", RSC_TYPE_UINT32, 0, 0},
      {"4294967296", RSC_TYPE_UINT32, 0, RSC_ERR_RANGE},
      {"-99999999999999", RSC_TYPE_UINT32, 0, RSC_ERR_RANGE},
  };
  for (const Conversion& c : cases) {
    Stack s;
    // 0xEE marks untouched bytes. "255" as UINT8 may change buffer[0] only, so the other three
    // must still hold the mark.
    unsigned char buffer[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    int rc = RSC_Util_Str2Value(c.text, c.type, buffer, sizeof buffer, s);
    if (c.id == 0) {
      ASSERT_EQ(0, rc) << c.text << " as " << c.type;
      EXPECT_EQ(c.expected, readBack(c.type, buffer)) << c.text << " as " << c.type;
      // Only the type's own width is written.
      size_t width = RSC_Util_TypeWidth(c.type);
      for (size_t i = width; i < 4; ++i) EXPECT_EQ(0xEE, buffer[i]) << c.text;
    } else {
      ASSERT_EQ(1, rc) << c.text << " as " << c.type;
      // The stack is new in each pass, so a count of 1 proves that a refused conversion pushes
      // exactly one record.
      ASSERT_EQ(1, s.count());
      EXPECT_EQ(c.id, s.last()->Id);
      EXPECT_EQ(ERRLIB_ORIGIN_CONFIG, s.last()->Origin);
      EXPECT_STREQ("RSC_Util_Str2Value", s.last()->InFunction);
      EXPECT_EQ(nullptr, s.last()->FromFunction);
    }
  }
}

TEST(ConfigConversion, TextsAndArguments) {
  Stack s;
  char buffer[8];
  // Four bytes are the exact fit for three characters and the terminator.
  EXPECT_EQ(0, RSC_Util_Str2Value("abc", RSC_TYPE_TEXT, buffer, 4, s));
  EXPECT_STREQ("abc", buffer);
  // Six characters need seven bytes. The first three are kept and terminated, yet the call returns
  // 1, so a caller must test the code and not the text.
  EXPECT_EQ(1, RSC_Util_Str2Value("abcdef", RSC_TYPE_STRING, buffer, 4, s));
  EXPECT_STREQ("abc", buffer);  // the cut text stays
  EXPECT_EQ(RSC_ERR_BUFFER, s.last()->Id);
  // With size 0 there is no room even for the terminator, so the error is the only result.
  EXPECT_EQ(1, RSC_Util_Str2Value("a", RSC_TYPE_TEXT, buffer, 0, s));
  EXPECT_EQ(RSC_ERR_BUFFER, s.last()->Id);
  EXPECT_EQ(1, RSC_Util_Str2Value("1", 9, buffer, 4, s));
  EXPECT_EQ(RSC_ERR_BAD_TYPE, s.last()->Id);
  EXPECT_EQ(1, RSC_Util_Str2Value(nullptr, RSC_TYPE_TEXT, buffer, 4, s));
  EXPECT_EQ(RSC_ERR_NULL_ARGUMENT, s.last()->Id);
  // An integer never overruns a buffer smaller than its width.
  EXPECT_EQ(1, RSC_Util_Str2Value("7", RSC_TYPE_INT32, buffer, 2, s));
  EXPECT_EQ(RSC_ERR_BUFFER, s.last()->Id);
}

// The helper gets an untyped pointer and relies on the type code to know how many bytes to read,
// so each value here lives in a variable of exactly that width.
TEST(ConfigConversion, ValuesToText) {
  Stack s;
  char buffer[16];
  int32_t i32 = 100000;
  EXPECT_EQ(0, RSC_Util_Value2Str(&i32, RSC_TYPE_INT32, buffer, sizeof buffer, s));
  EXPECT_STREQ("100000", buffer);
  int16_t i16 = -5;
  EXPECT_EQ(0, RSC_Util_Value2Str(&i16, RSC_TYPE_INT16, buffer, sizeof buffer, s));
  EXPECT_STREQ("-5", buffer);
  uint32_t u32 = 4294967295u;
  EXPECT_EQ(0, RSC_Util_Value2Str(&u32, RSC_TYPE_UINT32, buffer, sizeof buffer, s));
  EXPECT_STREQ("4294967295", buffer);
  int8_t i8 = -128;
  EXPECT_EQ(0, RSC_Util_Value2Str(&i8, RSC_TYPE_INT8, buffer, sizeof buffer, s));
  EXPECT_STREQ("-128", buffer);
  uint8_t u8 = 255;
  EXPECT_EQ(0, RSC_Util_Value2Str(&u8, RSC_TYPE_UINT8, buffer, sizeof buffer, s));
  EXPECT_STREQ("255", buffer);
  uint16_t u16 = 65535;
  EXPECT_EQ(0, RSC_Util_Value2Str(&u16, RSC_TYPE_UINT16, buffer, sizeof buffer, s));
  EXPECT_STREQ("65535", buffer);
  // INT32_MIN has no positive counterpart in 32 bits, so a formatter that negated the value first
  // would overflow here.
  int32_t lowest = INT32_MIN;
  EXPECT_EQ(0, RSC_Util_Value2Str(&lowest, RSC_TYPE_INT32, buffer, sizeof buffer, s));
  EXPECT_STREQ("-2147483648", buffer);
  EXPECT_EQ(0, RSC_Util_Value2Str("text", RSC_TYPE_TEXT, buffer, sizeof buffer, s));
  EXPECT_STREQ("text", buffer);
  // Has to stand before the refusals below, which push onto the same stack.
  EXPECT_EQ(0, s.count());
  // "100000" needs seven bytes. In four, the leading "100" remains, a believable but wrong number
  // that only the return code gives away.
  EXPECT_EQ(1, RSC_Util_Value2Str(&i32, RSC_TYPE_INT32, buffer, 4, s));
  EXPECT_STREQ("100", buffer);
  EXPECT_EQ(RSC_ERR_BUFFER, s.last()->Id);
  EXPECT_STREQ("RSC_Util_Value2Str", s.last()->InFunction);
  EXPECT_EQ(1, RSC_Util_Value2Str(&i32, 0, buffer, 4, s));
  EXPECT_EQ(RSC_ERR_BAD_TYPE, s.last()->Id);
  EXPECT_EQ(1, RSC_Util_Value2Str(&i32, RSC_TYPE_INT32, buffer, 0, s));
  EXPECT_EQ(RSC_ERR_BUFFER, s.last()->Id);
}

namespace {

// A scripted back end: one key "k" in section "s" holding the text in `stored`; counts calls.
struct FakeBackEnd {
  // Converted anew on each read, so a test can change it while the handle is open.
  const char* stored = "42";
  int frees = 0;
  int closes = 0;
  // Makes fakeClose push a record and return 1 without clearing the flag, so the handle still
  // counts as open.
  bool failClose = false;
};

int fakeFree(void* b, ERRLIB_ErrorStack*) {
  static_cast<FakeBackEnd*>(b)->frees++;
  return 0;
}
// Ignores its numeric argument, so this back end refuses no mode by itself.
int fakeOpen(void*, uint8_t* flag, uint32_t, ERRLIB_ErrorStack*) {
  *flag = 1;
  return 0;
}
int fakeClose(void* b, uint8_t* flag, uint32_t, ERRLIB_ErrorStack* stack) {
  FakeBackEnd* fake = static_cast<FakeBackEnd*>(b);
  // Counted before the failure check, so refused attempts are included in the number.
  fake->closes++;
  if (fake->failClose) {
    ERRLIB_PUSH(stack, RSC_ERR_STORE, ERRLIB_ORIGIN_CONFIG, nullptr, nullptr, "fakeClose", nullptr);
    return 1;
  }
  *flag = 0;
  return 0;
}
// An absent key is not an error at this level: returning 0 with *found at 0 leaves the choice
// between the default and RSC_ERR_NO_KEY to RSC_Key_GetValue. A failed conversion returns 1
// instead. Names are compared case-sensitively.
int fakeGet(void* b, const char* section, const char* key, uint32_t type, void* buffer, size_t size, uint8_t* found,
            ERRLIB_ErrorStack* stack) {
  *found = 0;
  if (std::strcmp(section, "s") != 0 || std::strcmp(key, "k") != 0) return 0;
  if (RSC_Util_Str2Value(static_cast<FakeBackEnd*>(b)->stored, type, buffer, size, stack) != 0) return 1;
  *found = 1;
  return 0;
}

// Value initialisation leaves the unassigned entries null. The checks on operations that the back
// end lacks depend on this.
RSC_Operations fakeOperations() {
  RSC_Operations ops{};
  ops.free = fakeFree;
  ops.open = fakeOpen;
  ops.close = fakeClose;
  ops.getValue = fakeGet;
  return ops;
}

}  // namespace

TEST(ConfigManager, AllocationChecks) {
  Stack s;
  RSC_Operations ops = fakeOperations();
  FakeBackEnd fake;
  RSC_Handle* h = nullptr;
  EXPECT_EQ(1, RSC_Handle_AllocCustom(nullptr, &ops, &fake, s));
  EXPECT_EQ(RSC_ERR_NULL_ARGUMENT, s.last()->Id);
  EXPECT_EQ(1, RSC_Handle_AllocCustom(&h, nullptr, &fake, s));
  EXPECT_EQ(RSC_ERR_NULL_ARGUMENT, s.last()->Id);
  // Only free is taken away. Other entries may be null, as the tests below allocate with a table
  // that has no listing or writing operations.
  RSC_Operations noFree = ops;
  noFree.free = nullptr;
  EXPECT_EQ(1, RSC_Handle_AllocCustom(&h, &noFree, &fake, s));
  EXPECT_EQ(RSC_ERR_NO_FREE, s.last()->Id);
  EXPECT_STREQ("RSC_Handle_AllocCustom", s.last()->InFunction);
  // Refused allocations leave the caller's pointer null, so there is nothing to free.
  EXPECT_EQ(nullptr, h);
}

TEST(ConfigManager, HandleValidationAndOpenState) {
  Stack s;
  RSC_Operations ops = fakeOperations();
  FakeBackEnd fake;
  RSC_Handle* h = nullptr;
  // The handle works on fake through its address, so fake has to outlive it.
  ASSERT_EQ(0, RSC_Handle_AllocCustom(&h, &ops, &fake, s));
  char buffer[8];
  // Not open yet.
  EXPECT_EQ(1, RSC_Key_GetValue(h, "s", "k", RSC_TYPE_TEXT, buffer, sizeof buffer, nullptr, s));
  EXPECT_EQ(RSC_ERR_NOT_OPEN, s.last()->Id);
  EXPECT_STREQ("RSC_Key_GetValue", s.last()->InFunction);
  // A copy of a handle is not the handle.
  RSC_Handle copy = *h;
  // The copy has equal fields at another address, so the refusal cannot rest on the contents
  // alone.
  EXPECT_EQ(1, RSC_Handle_Open(&copy, RSC_MODE_READ, s));
  EXPECT_EQ(RSC_ERR_BAD_HANDLE, s.last()->Id);
  EXPECT_STREQ("RSC_Handle_Translate", s.last()->InFunction);
  EXPECT_EQ(1, RSC_Handle_Open(nullptr, RSC_MODE_READ, s));
  EXPECT_EQ(RSC_ERR_NULL_ARGUMENT, s.last()->Id);

  ASSERT_EQ(0, RSC_Handle_Open(h, RSC_MODE_READ, s));
  EXPECT_EQ(0, RSC_Handle_Open(h, 7, s));  // already open: nothing happens
  EXPECT_EQ(RSC_MODE_READ, h->openMode);
  // Operations the back end lacks.
  uint32_t n = 9;
  size_t longest = 9;
  // Both outputs start at 9, so the zeros prove that they are written. A missing information
  // operation reads as an empty section, not as a failure.
  EXPECT_EQ(0, RSC_Section_GetInfo(h, "s", &n, &longest, s));
  EXPECT_EQ(0u, n);
  EXPECT_EQ(0u, longest);
  buffer[0] = 'x';
  // The count goes in as room for two entries of 4 bytes, which is the whole buffer, and comes out
  // as the number listed.
  n = 2;
  EXPECT_EQ(0, RSC_Section_ListKeys(h, "s", buffer, &n, 4, s));
  EXPECT_EQ(0u, n);
  EXPECT_EQ('\0', buffer[0]);
  uint32_t type = 0;
  // For calls that name a single key, a missing operation counts as a missing key, unlike the
  // listings above.
  EXPECT_EQ(1, RSC_Key_GetInfo(h, "s", "k", &type, &longest, s));
  EXPECT_EQ(RSC_ERR_NO_KEY, s.last()->Id);
  // The same missing operation now gives RSC_ERR_EMPTY_NAME, so the name is checked first.
  EXPECT_EQ(1, RSC_Key_GetInfo(h, "s", "", &type, &longest, s));
  EXPECT_EQ(RSC_ERR_EMPTY_NAME, s.last()->Id);
  EXPECT_EQ(1, RSC_Key_SetValue(h, "s", "k", RSC_TYPE_TEXT, "v", s));
  EXPECT_EQ(RSC_ERR_NO_KEY, s.last()->Id);

  // Free closes first; a failing close keeps the handle.
  fake.failClose = true;
  EXPECT_EQ(1, RSC_Handle_Free(h, s));
  EXPECT_EQ(0, fake.frees);
  fake.failClose = false;
  EXPECT_EQ(0, RSC_Handle_Free(h, s));
  // One refused and one successful close make 2, while free ran once, after the close that worked.
  EXPECT_EQ(2, fake.closes);
  EXPECT_EQ(1, fake.frees);
}

TEST(ConfigManager, TypedReadsAndDefaults) {
  Stack s;
  RSC_Operations ops = fakeOperations();
  FakeBackEnd fake;
  RSC_Handle* h = nullptr;
  ASSERT_EQ(0, RSC_Handle_AllocCustom(&h, &ops, &fake, s));
  ASSERT_EQ(0, RSC_Handle_Open(h, RSC_MODE_READ, s));

  int32_t value = 0;
  int32_t fallback = -7;
  EXPECT_EQ(0, RSC_Key_GetValue(h, "s", "k", RSC_TYPE_INT32, &value, sizeof value, &fallback, s));
  EXPECT_EQ(42, value);
  // The default arrives with return code 0 and no record, so a caller cannot tell it from a stored
  // -7.
  EXPECT_EQ(0, RSC_Key_GetValue(h, "s", "missing", RSC_TYPE_INT32, &value, sizeof value, &fallback, s));
  EXPECT_EQ(-7, value);
  EXPECT_EQ(0, s.count());
  // With a null default, the same missing key becomes an error.
  EXPECT_EQ(1, RSC_Key_GetValue(h, "s", "missing", RSC_TYPE_INT32, &value, sizeof value, nullptr, s));
  EXPECT_EQ(RSC_ERR_NO_KEY, s.last()->Id);
  EXPECT_STREQ("RSC_Key_GetValue", s.last()->InFunction);

  char text[4];
  EXPECT_EQ(0, RSC_Key_GetValue(h, "s", "missing", RSC_TYPE_STRING, text, sizeof text, "d", s));
  EXPECT_STREQ("d", text);
  EXPECT_EQ(0, RSC_Key_GetValue(h, "s", "missing", RSC_TYPE_STRING, text, sizeof text, "default", s));
  EXPECT_STREQ("def", text);  // a long default is cut silently

  // Records pile up on the shared stack, so the four refusals below are measured against this
  // count.
  int32_t before = s.count();
  EXPECT_EQ(1, RSC_Key_GetValue(h, "s", "k", RSC_TYPE_INT32, &value, 0, &fallback, s));
  EXPECT_EQ(RSC_ERR_BUFFER, s.last()->Id);
  EXPECT_EQ(1, RSC_Key_GetValue(h, "s", "", RSC_TYPE_INT32, &value, sizeof value, &fallback, s));
  EXPECT_EQ(RSC_ERR_EMPTY_NAME, s.last()->Id);
  EXPECT_EQ(1, RSC_Key_GetValue(h, nullptr, "k", RSC_TYPE_INT32, &value, sizeof value, &fallback, s));
  EXPECT_EQ(RSC_ERR_NULL_ARGUMENT, s.last()->Id);
  int16_t small = 0;
  EXPECT_EQ(1, RSC_Key_GetValue(h, "s", "k", RSC_TYPE_INT32, &small, sizeof small, &fallback, s));
  EXPECT_EQ(RSC_ERR_BUFFER, s.last()->Id);  // a default wider than the buffer is never copied
  EXPECT_EQ(before + 4, s.count());

  // A conversion failure is the back end's result, not the default.
  fake.stored = "300";
  uint8_t byte = 1;
  uint8_t byteDefault = 5;
  EXPECT_EQ(1, RSC_Key_GetValue(h, "s", "k", RSC_TYPE_UINT8, &byte, 1, &byteDefault, s));
  EXPECT_EQ(RSC_ERR_RANGE, s.last()->Id);
  EXPECT_EQ(0, RSC_Handle_Free(h, s));
}
