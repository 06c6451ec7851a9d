/*
** translit: transliterators convert text between two code pages: side A is the client's local
** code page, side B the wire's.  The stream codec calls one for every string it writes or reads.
** Every kind shares one table of operations, which is the first part of the handle; the kind's
** own data follows it.  This module holds the kinds that need no converter library: a
** pass-through, an identity that copies bytes but reports a code page's character sizes, and a
** single-byte table.  The ICU pair and the factory that picks a kind from two code-page names are
** in icusuppt.
**
** Conversions never fail: characters a code page cannot represent become its substitution
** character.  Sizes are bytes per character.  A destination size of -1 means no limit.
*/
#ifndef VOBB_TRANSLIT_H
#define VOBB_TRANSLIT_H

#include <cstdint>

#include "vobb/errlib.h"

struct TRANSLIT_Handle;

/* Indexes into the array of TRANSLIT_Ops::getSizes. */
enum : int32_t {
  TRANSLIT_A_SMALLEST = 0,
  TRANSLIT_A_LARGEST = 1,
  TRANSLIT_B_SMALLEST = 2,
  TRANSLIT_B_LARGEST = 3
};

struct TRANSLIT_Ops {
  /* Frees the handle and everything it owns. */
  void (*close)(TRANSLIT_Handle* handle);
  /* {A smallest, A largest, B smallest, B largest}. */
  void (*getSizes)(TRANSLIT_Handle* handle, int32_t sizes[4]);
  /* Whole conversions: the bytes produced. */
  int32_t (*convertAToB)(TRANSLIT_Handle* handle, const uint8_t* source, int32_t sourceLength,
                         uint8_t* destination, int32_t destinationSize);
  int32_t (*convertBToA)(TRANSLIT_Handle* handle, const uint8_t* source, int32_t sourceLength,
                         uint8_t* destination, int32_t destinationSize);
  int32_t (*aSmallest)(TRANSLIT_Handle* handle);
  int32_t (*aLargest)(TRANSLIT_Handle* handle);
  int32_t (*bSmallest)(TRANSLIT_Handle* handle);
  int32_t (*bLargest)(TRANSLIT_Handle* handle);
  uint8_t flag;  /* 1 for every kind here */
  /* Streaming conversions advance both pointers; 1 when the destination filled before the source
  ** was used up (call again), else 0. */
  int (*streamAToB)(TRANSLIT_Handle* handle, const uint8_t** source, const uint8_t* sourceEnd,
                    uint8_t** destination, uint8_t* destinationEnd, ERRLIB_ErrorStack* stack);
  int (*streamBToA)(TRANSLIT_Handle* handle, const uint8_t** source, const uint8_t* sourceEnd,
                    uint8_t** destination, uint8_t* destinationEnd, ERRLIB_ErrorStack* stack);
  /* 1 while output is still pending, else 0. */
  int (*flushAToB)(TRANSLIT_Handle* handle, uint8_t** destination, uint8_t* destinationEnd);
  int (*flushBToA)(TRANSLIT_Handle* handle, uint8_t** destination, uint8_t* destinationEnd);
  /* Forget pending streaming state. */
  void (*resetAToB)(TRANSLIT_Handle* handle);
  void (*resetBToA)(TRANSLIT_Handle* handle);
};

struct TRANSLIT_Handle {
  TRANSLIT_Ops ops;
};

/* The two 256-byte maps of a table transliterator. */
struct TRANSLIT_Tables {
  const uint8_t* aToB;
  const uint8_t* bToA;
};

/* Each returns a new handle, or null with the memory record on the stack. */
TRANSLIT_Handle* TRANSLIT_CreateNoOp(ERRLIB_ErrorStack* stack);
/* sizes = {smallest, largest}, reported for both sides. */
TRANSLIT_Handle* TRANSLIT_CreateIdentity(const int32_t sizes[2], ERRLIB_ErrorStack* stack);
/* Copies both tables; null tables give null. */
TRANSLIT_Handle* TRANSLIT_CreateTable(const TRANSLIT_Tables* tables, ERRLIB_ErrorStack* stack);

/* Calls through the table of operations; a null handle is ignored by Close. */
void TRANSLIT_Close(TRANSLIT_Handle* handle);
void TRANSLIT_GetSizes(TRANSLIT_Handle* handle, int32_t sizes[4]);
int32_t TRANSLIT_ConvertAToB(TRANSLIT_Handle* handle, const uint8_t* source, int32_t sourceLength,
                             uint8_t* destination, int32_t destinationSize);
int32_t TRANSLIT_ConvertBToA(TRANSLIT_Handle* handle, const uint8_t* source, int32_t sourceLength,
                             uint8_t* destination, int32_t destinationSize);

#endif
