// Growable strings: empty means no block, append, null objects, memory failures keep the text.
#include <gtest/gtest.h>

#include "support/error_stack.h"
#include "vobb/strlib.h"

using crvtest::FailAllocation;
using crvtest::Stack;

// Checks a string object's text, length and return codes after each call. The object either comes
// from STR_New and ends with STR_Destroy, or is embedded by the caller, prepared with STR_Init and
// emptied with STR_Free. Mutators return 0 or 1 and record failures on the stack passed in, while
// the getters take no stack and answer null or 0 when there is no text.
TEST(String, SetAndAppend) {
  Stack s;
  STR_String* str = STR_New("abc", s);
  ASSERT_NE(nullptr, str);
  ASSERT_EQ(0, STR_Append(str, "def", s));
  EXPECT_STREQ("abcdef", STR_Get(str));
  EXPECT_EQ(6u, STR_GetLength(str));
  ASSERT_EQ(0, STR_Append(str, "", s));
  ASSERT_EQ(0, STR_Append(str, nullptr, s));
  EXPECT_STREQ("abcdef", STR_Get(str));
  ASSERT_EQ(0, STR_Set(str, "xy", s));
  EXPECT_STREQ("xy", STR_Get(str));
  EXPECT_EQ(2u, STR_GetLength(str));
  ASSERT_EQ(0, STR_Set(str, nullptr, s));
  EXPECT_EQ(nullptr, STR_Get(str));
  EXPECT_EQ(0u, STR_GetLength(str));
  ASSERT_EQ(0, STR_Append(str, "q", s));  // appending to an empty string sets it
  EXPECT_STREQ("q", STR_Get(str));
  EXPECT_EQ(0, STR_Destroy(str, s));
  EXPECT_EQ(0, s.count());
}

TEST(String, EmbeddedStringAndEmptyTexts) {
  Stack s;
  STR_String str;
  STR_Init(&str);
  EXPECT_EQ(nullptr, STR_Get(&str));
  ASSERT_EQ(0, STR_Set(&str, "", s));
  EXPECT_EQ(nullptr, STR_Get(&str));  // empty holds no block
  ASSERT_EQ(0, STR_Set(&str, "text", s));
  ASSERT_EQ(0, STR_Free(&str, s));
  EXPECT_EQ(nullptr, STR_Get(&str));
  EXPECT_EQ(0u, STR_GetLength(&str));
  STR_String* empty = STR_New(nullptr, s);
  // A null text is not a failure: the object exists and merely holds nothing, so it still has to
  // be destroyed.
  ASSERT_NE(nullptr, empty);
  EXPECT_EQ(nullptr, STR_Get(empty));
  EXPECT_EQ(0, STR_Destroy(empty, s));
}

TEST(String, NullStringObjectGivesId1) {
  Stack s;
  EXPECT_EQ(1, STR_Set(nullptr, "a", s));
  EXPECT_EQ(1, STR_Append(nullptr, "a", s));
  EXPECT_EQ(1, STR_Free(nullptr, s));
  EXPECT_EQ(1, STR_Destroy(nullptr, s));
  // One record for each of the four refused calls; the getters below take no stack, so they add
  // none.
  ASSERT_EQ(4, s.count());
  EXPECT_EQ(STR_ERR_NULL_STRING, s.last()->Id);
  EXPECT_EQ(ERRLIB_ORIGIN_STRING, s.last()->Origin);
  EXPECT_STREQ("STR_Destroy", s.last()->FromFunction);
  EXPECT_EQ(nullptr, STR_Get(nullptr));
  EXPECT_EQ(0u, STR_GetLength(nullptr));
}

TEST(String, ExhaustedMemoryKeepsTheOldText) {
  Stack s;
  STR_String* str = STR_New("abc", s);
  ASSERT_NE(nullptr, str);
  {
    FailAllocation fail(1);
    EXPECT_EQ(1, STR_Set(str, "other", s));
  }
  {
    FailAllocation fail(1);
    EXPECT_EQ(1, STR_Append(str, "def", s));
  }
  EXPECT_STREQ("abc", STR_Get(str));
  EXPECT_EQ(3u, STR_GetLength(str));
  EXPECT_EQ(1, s.count());  // the emergency record, overwritten by the second failure
  EXPECT_EQ(ERRLIB_ORIGIN_MEMORY, s.last()->Origin);
  EXPECT_EQ(0, STR_Destroy(str, s));
  // STR_New returns null whether its first or its second allocation fails, so the caller gets no
  // object without its text.
  for (int nth = 1; nth <= 2; ++nth) {
    FailAllocation fail(nth);
    EXPECT_EQ(nullptr, STR_New("abc", s)) << nth;
  }
}
