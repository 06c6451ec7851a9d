/*
** strlib: a growable NUL-terminated text.  An empty string holds no block (text is null).
** STR_Init / STR_Free serve a string embedded in another structure; STR_New / STR_Destroy a
** string of its own.
*/
#ifndef VOBB_STRLIB_H
#define VOBB_STRLIB_H

#include <cstddef>
#include <cstdint>

#include "vobb/errlib.h"

/* Error ids (origin ERRLIB_ORIGIN_STRING). */
enum : int32_t { STR_ERR_NULL_STRING = 1 };

struct STR_String {
  char* text;       /* owned copy, null when empty */
  size_t length;
};

/* A new string holding a copy of text (null text: empty), or null. */
STR_String* STR_New(const char* text, ERRLIB_ErrorStack* stack);
int STR_Destroy(STR_String* string, ERRLIB_ErrorStack* stack);
void STR_Init(STR_String* string);
int STR_Free(STR_String* string, ERRLIB_ErrorStack* stack);
/* Replaces the text by a copy; null text empties it.  Without memory the old text stays. */
int STR_Set(STR_String* string, const char* text, ERRLIB_ErrorStack* stack);
/* Appends a copy of text; null or empty text changes nothing.  Without memory nothing changes. */
int STR_Append(STR_String* string, const char* text, ERRLIB_ErrorStack* stack);
/* The text (null when empty) and its length.  The stack is accepted for callers that pass one;
** nothing is ever pushed. */
const char* STR_Get(const STR_String* string, ERRLIB_ErrorStack* stack = nullptr);
size_t STR_GetLength(const STR_String* string, ERRLIB_ErrorStack* stack = nullptr);

#endif
