/*
** strlib: growable text.  Failures of the module push one record of origin 8; exhausted memory
** is recorded by the allocator and leaves the string as it was.
*/
#include "vobb/strlib.h"

#include <cstring>

#include "vobb/memmgr.h"

namespace {

int fail(ERRLIB_ErrorStack* stack, const char* function) {
  ERRLIB_PUSH(stack, STR_ERR_NULL_STRING, ERRLIB_ORIGIN_STRING, nullptr, function, nullptr, nullptr);
  return 1;
}

}  // namespace

// Null or empty text yields a valid string with a null text pointer and length 0; a null result
// means memory ran out.
STR_String* STR_New(const char* text, ERRLIB_ErrorStack* stack) {
  STR_String* string = static_cast<STR_String*>(MMFLAT_MALLOC(sizeof(STR_String), stack));
  if (string == nullptr) return nullptr;
  // Must come before STR_Set, which frees the old text pointer and would otherwise free an
  // uninitialised one.
  STR_Init(string);
  if (STR_Set(string, text, stack) != 0) {
    MMFLAT_FREE(string, stack);
    return nullptr;
  }
  return string;
}

// Frees the structure too, so it suits strings from STR_New; one embedded in another structure
// needs STR_Free.
int STR_Destroy(STR_String* string, ERRLIB_ErrorStack* stack) {
  if (string == nullptr) return fail(stack, "STR_Destroy");
  MMFLAT_FREE(string->text, stack);
  MMFLAT_FREE(string, stack);
  return 0;
}

void STR_Init(STR_String* string) {
  if (string == nullptr) return;
  string->text = nullptr;
  string->length = 0;
}

int STR_Free(STR_String* string, ERRLIB_ErrorStack* stack) {
  if (string == nullptr) return fail(stack, "STR_Free");
  MMFLAT_FREE(string->text, stack);
  STR_Init(string);
  return 0;
}

int STR_Set(STR_String* string, const char* text, ERRLIB_ErrorStack* stack) {
  if (string == nullptr) return fail(stack, "STR_Set");
  char* copy = nullptr;
  size_t length = text != nullptr ? std::strlen(text) : 0;
  if (length != 0) {
    // Copied before the old text is freed, so a failure changes nothing and text may point into
    // the string itself.
    copy = MMFLAT_STRDUP(text, stack);
    if (copy == nullptr) return 1;
  }
  MMFLAT_FREE(string->text, stack);
  string->text = copy;
  string->length = length;
  return 0;
}

int STR_Append(STR_String* string, const char* text, ERRLIB_ErrorStack* stack) {
  if (string == nullptr) return fail(stack, "STR_Append");
  if (text == nullptr || *text == '\0') return 0;
  if (string->text == nullptr) return STR_Set(string, text, stack);
  size_t added = std::strlen(text);
  // Subtracting avoids a wrapped sum, and the first test keeps the subtraction from wrapping. If
  // the limit were 100, a length of 60 would admit 39 more bytes plus the terminator.
  if (string->length > MMFLAT_MAX_BLOCK - 1 || added > MMFLAT_MAX_BLOCK - 1 - string->length) {
    /* Too long to ever be allocated: report it as the allocator would. */
    ERRLIB_PUSH(stack, 1, ERRLIB_ORIGIN_MEMORY, nullptr, "malloc", __FILE__, nullptr);
    return 1;
  }
  char* joined = static_cast<char*>(MMFLAT_MALLOC(string->length + added + 1, stack));
  if (joined == nullptr) return 1;
  std::memcpy(joined, string->text, string->length);
  // The extra byte copies the terminator. The old buffer is freed only afterwards, so a string can
  // be appended to itself.
  std::memcpy(joined + string->length, text, added + 1);
  MMFLAT_FREE(string->text, stack);
  string->text = joined;
  string->length += added;
  return 0;
}

// An empty string gives null, not "". The pointer belongs to the string and dies with the next
// change of its text.
const char* STR_Get(const STR_String* string, ERRLIB_ErrorStack*) {
  return string != nullptr ? string->text : nullptr;
}

size_t STR_GetLength(const STR_String* string, ERRLIB_ErrorStack*) {
  return string != nullptr && string->text != nullptr ? string->length : 0;
}
