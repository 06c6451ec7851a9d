/*
** memmgr: the allocation calls of every C module.  They are the C runtime's allocator with one
** addition: when it fails and a stack is given, the failure lands in the stack's emergency
** record (origin 2), which needs no allocation.
*/
#ifndef VOBB_MEMMGR_H
#define VOBB_MEMMGR_H

#include <cstddef>

#include "vobb/errlib.h"

/* The largest block a computed size may ask for. */
constexpr size_t MMFLAT_MAX_BLOCK = 0xFFFFFFE0u;

void* MMFLAT_Malloc(size_t size, ERRLIB_ErrorStack* stack, const char* file, int line);
void* MMFLAT_Calloc(size_t size, ERRLIB_ErrorStack* stack, const char* file, int line);
void* MMFLAT_Realloc(void* block, size_t size, ERRLIB_ErrorStack* stack, const char* file, int line);
void MMFLAT_Free(void* block, ERRLIB_ErrorStack* stack, const char* file, int line);
char* MMFLAT_StrDup(const char* text, ERRLIB_ErrorStack* stack, const char* file, int line);
/* 1 when a block of that size may be requested, else 0; records nothing. */
int MMFLAT_CheckSize(size_t size, ERRLIB_ErrorStack* stack, const char* file, int line);

#define MMFLAT_MALLOC(size, stack) MMFLAT_Malloc((size), (stack), __FILE__, __LINE__)
#define MMFLAT_CALLOC(size, stack) MMFLAT_Calloc((size), (stack), __FILE__, __LINE__)
#define MMFLAT_REALLOC(block, size, stack) MMFLAT_Realloc((block), (size), (stack), __FILE__, __LINE__)
#define MMFLAT_FREE(block, stack) MMFLAT_Free((block), (stack), __FILE__, __LINE__)
#define MMFLAT_STRDUP(text, stack) MMFLAT_StrDup((text), (stack), __FILE__, __LINE__)

/* Test seam: while an injector is installed, each allocation asks it first and fails (as if
** the runtime had returned null) when it answers true.  Null removes it.  Not for product use. */
typedef bool (*MMFLAT_FailureInjector)(size_t size);
void MMFLAT_SetFailureInjector(MMFLAT_FailureInjector injector);

#endif
