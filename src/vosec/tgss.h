/*
** tgss: the security-mechanism switch.  Authentication runs a GSS-API style token exchange
** through a mechanism library that is delivered apart from the driver and named in the ini
** file's [TGSS] section.  The switch keeps a private copy of the configured mechanism table, loads
** a provider's library on first use (one load per provider, whatever number of mechanisms share
** it), calls its initialisation entry point, which fills the 21-slot operation table, and
** forwards every step to those slots.  Everything answers a GSS-API major status.
**
** A library is loaded only by an absolute path: the client core resolves a bare file name to the
** driver's install directory before it gets here, so the dynamic loader never searches for one.
**
** One connection owns one switch; everything runs under the client core's lock.
*/
#ifndef VOSEC_TGSS_H
#define VOSEC_TGSS_H

#include <cstddef>
#include <cstdint>

#include "vobb/errlib.h"

struct STRM_Stream;
struct VORN_AttrList;
struct MSGMGR_Handle;

/* Major statuses: calling error in bits 24-31, routine error in 16-23, supplementary 0-15. */
enum : uint32_t {
  TGSS_S_COMPLETE = 0,
  TGSS_S_CONTINUE_NEEDED = 1,
  TGSS_S_BAD_MECH = 0x10000,
  TGSS_S_BAD_NAME = 0x20000,
  TGSS_S_BAD_STATUS = 0x50000,
  TGSS_S_NO_CONTEXT = 0x80000,
  TGSS_S_DEFECTIVE_TOKEN = 0x90000,
  TGSS_S_FAILURE = 0xD0000,
  TGSS_S_UNAUTHORIZED = 0xF0000,
  TGSS_S_LOAD_FAILED = 0x650000,
  TGSS_S_NO_MEMORY = 0x660000,
  TGSS_S_CONTEXT_TREE = 0x670000
};

inline bool TGSS_IsError(uint32_t major) { return (major & 0xFFFF0000u) != 0; }

/* One security mechanism of [TGSS]; every text is an MMFLAT block. */
struct TGSS_Mechanism {
  char* mechanismName;          /* what the server offers, compared without case */
  char* providerName;           /* mechanisms of one provider share one loaded library */
  char* providerMechanismName;  /* handed to the library as the mechanism type */
  uint32_t kind;                /* 1: load from a shared object; 2: the function below */
  void* initialize;             /* kind 2 only: a TGSS_InitFn */
  char* sharedObjectPath;       /* kind 1: an absolute path */
  char* initializationEntry;
};

constexpr size_t TGSS_PROVIDER_MAX = 31;
constexpr size_t TGSS_MECHTYPE_MAX = 31;
constexpr uint32_t TGSS_SLOT_COUNT = 21;
/* A token longer than this is refused before anything is allocated for it. */
constexpr uint32_t TGSS_TOKEN_MAX = 1u << 20;

struct TGSS_MechObject;

/* The slot table a mechanism library fills.  The object comes first in every call; "minor" is an
** out status of the mechanism's own.  Slots 7, 8, 12, 13, 20 and 21 are never called; 14, 15,
** 16, 17 and 19 may stay empty. */
extern "C" {
typedef uint32_t (*TGSS_InitFn)(TGSS_MechObject* object, ERRLIB_ErrorStack* stack);
typedef uint32_t (*TGSS_ReleaseFn)(TGSS_MechObject* object, uint32_t* minor);
typedef uint32_t (*TGSS_ImportNameFn)(TGSS_MechObject* object, void** name, const char* nameText,
                                      const char* mechanismType, uint32_t nameKind, uint32_t* minor);
typedef uint32_t (*TGSS_ReleaseNameFn)(TGSS_MechObject* object, void** name, uint32_t* minor);
typedef uint32_t (*TGSS_CreateContextFn)(TGSS_MechObject* object, const char* mechanismType, void** context,
                                         uint32_t* minor);
typedef uint32_t (*TGSS_InitContextFn)(TGSS_MechObject* object, void** context, void* name, uint32_t flags,
                                       const char* target, const char* mechanismType, uint32_t inputLength,
                                       const uint8_t* input, uint32_t* outputLength, uint8_t** output,
                                       uint32_t* minor);
typedef uint32_t (*TGSS_ProcessTokenFn)(TGSS_MechObject* object, void** context, uint32_t inputLength,
                                        const uint8_t* input, uint32_t* minor);
typedef uint32_t (*TGSS_ContextFn)(TGSS_MechObject* object, void** context, uint32_t* minor);
typedef uint32_t (*TGSS_GetAttributesFn)(TGSS_MechObject* object, void* context, VORN_AttrList** attributes,
                                         uint32_t* minor);
typedef uint32_t (*TGSS_SetOptionsFn)(TGSS_MechObject* object, void* context, const VORN_AttrList* attributes,
                                      uint32_t* minor);
typedef uint32_t (*TGSS_WrapFn)(TGSS_MechObject* object, void* context, STRM_Stream* stream, const uint8_t* data,
                                uint32_t length, uint32_t* minor);
typedef uint32_t (*TGSS_UnwrapFn)(TGSS_MechObject* object, void* context, STRM_Stream* stream, uint8_t** data,
                                  uint32_t* length, uint32_t* minor);
typedef uint32_t (*TGSS_ReleaseDataFn)(TGSS_MechObject* object, void* context, uint8_t* data, uint32_t* minor);
typedef uint32_t (*TGSS_DisplayFn)(TGSS_MechObject* object, void* context, uint32_t major, uint32_t minor,
                                   char* buffer, uint32_t size);
}

struct TGSS_Slots {
  TGSS_InitFn initialize;                /* 1 */
  TGSS_ReleaseFn release;                /* 2 */
  TGSS_ImportNameFn importName;          /* 3 */
  TGSS_ReleaseNameFn releaseName;        /* 4 */
  TGSS_CreateContextFn createContext;    /* 5 */
  TGSS_InitContextFn initContext;        /* 6 */
  void* unused7;
  void* unused8;
  TGSS_ProcessTokenFn processToken;      /* 9 */
  TGSS_ContextFn deleteContext;          /* 10 */
  TGSS_ContextFn releaseOutput;          /* 11 */
  void* unused12;
  void* unused13;
  TGSS_GetAttributesFn getAttributes;    /* 14 */
  TGSS_SetOptionsFn setOptions;          /* 15 */
  TGSS_WrapFn wrap;                      /* 16 */
  TGSS_UnwrapFn unwrap;                  /* 17 */
  TGSS_ReleaseDataFn releaseData;        /* 18 */
  TGSS_DisplayFn displayStatus;          /* 19 */
  void* unused20;
  void* unused21;
};
static_assert(sizeof(TGSS_Slots) == TGSS_SLOT_COUNT * sizeof(void*), "21 pointer-sized slots");

/* One per provider and switch. */
struct TGSS_MechObject {
  char provider[TGSS_PROVIDER_MAX + 1];
  uint32_t reserved;
  void* library;
  TGSS_Slots slots;
  TGSS_MechObject* next;                 /* the switch's list of loaded objects */
  /* The provider's whole name in the switch's table copy: provider[] keeps only its head, and two
  ** providers may share a head, so an object is matched on this. */
  const char* providerKey;
};

/* The switch: one per connection. */
struct TGSS_Context {
  uint32_t count;
  TGSS_Mechanism* mechanisms;            /* private copy */
  TGSS_MechObject* loaded;
};

/* One security context per Authenticate. */
struct TGSS_SecContext {
  TGSS_MechObject* object;
  ERRLIB_ErrorStack* stack;              /* the mechanism's own errors */
  void* mechanismContext;
  void* name;
  uint32_t state;                        /* 1 initiating, 2 established, 3 failed */
  char mechanismType[TGSS_MECHTYPE_MAX + 1];
};

enum : uint32_t { TGSS_STATE_INITIATING = 1, TGSS_STATE_ESTABLISHED = 2, TGSS_STATE_FAILED = 3 };

/* 0 with a new switch holding a copy of the table, or 1 (nothing made) on any failure.  A kind-1
** entry whose path is not absolute is copied but never loaded: its acquire answers
** TGSS_S_LOAD_FAILED. */
uint32_t TGSS_Context_Create(const TGSS_Mechanism* table, uint32_t count, TGSS_Context** out, ERRLIB_ErrorStack* stack);
/* Releases and unloads every loaded mechanism, frees the table copy and the switch. */
void TGSS_Context_Destroy(TGSS_Context* context, ERRLIB_ErrorStack* stack);
/* 0 found, 1 not found. */
uint32_t TGSS_Mechanism_Find(TGSS_Context* context, const char* name, const TGSS_Mechanism** descriptor);
uint32_t TGSS_Mechanism_Acquire(TGSS_Context* context, const char* name, TGSS_SecContext** out, uint32_t* minor);
uint32_t TGSS_InitSecContext(TGSS_SecContext* context, const char* name, const char* target, uint32_t flags,
                             uint32_t inputLength, const uint8_t* input, uint32_t* outputLength, uint8_t** output,
                             uint32_t* minor);
uint32_t TGSS_ReleaseOutput(TGSS_SecContext* context, uint32_t* minor);
uint32_t TGSS_SetOptions(TGSS_SecContext* context, const VORN_AttrList* attributes, uint32_t* minor);
uint32_t TGSS_GetAttributes(TGSS_SecContext* context, VORN_AttrList** attributes, uint32_t* minor);
/* Without slot 16 the token goes as a u32 length and its bytes. */
uint32_t TGSS_Wrap(TGSS_SecContext* context, STRM_Stream* stream, const uint8_t* data, uint32_t length,
                   uint32_t* minor);
/* The data come back in a new MMFLAT block owned by the caller (null for an empty token).  Without
** slot 17 the length is read as u32 and checked against what remains of the stream and against
** TGSS_TOKEN_MAX before anything is allocated: a length the stream cannot hold is
** TGSS_S_DEFECTIVE_TOKEN. */
uint32_t TGSS_Unwrap(TGSS_SecContext* context, STRM_Stream* stream, uint8_t** data, uint32_t* length,
                     uint32_t* minor);
/* Deletes the name and mechanism context and frees the security context; the last slot's result. */
uint32_t TGSS_DeleteSecContext(TGSS_SecContext* context, uint32_t* minor);

/* The message number (origin 69) of a major status. */
uint32_t TGSS_MajorToMsgNo(uint32_t major);
/* The message manager's global number of that message; TGSS_S_FAILURE and 0 when it fails. */
uint32_t TGSS_MajorToGlobalMsgNo(uint32_t major, uint32_t* number);
/* The text of a status into buffer[0, size): empty for 0; for TGSS_S_FAILURE the mechanism's own
** text of the minor status when it has one, else message 16 with the minor status (also without a
** context); otherwise the
** message of the major status.  Returns 0, or 1 when no text could be had. */
uint32_t TGSS_DisplayStatus(TGSS_SecContext* context, MSGMGR_Handle* messages, int32_t language, uint32_t major,
                            uint32_t minor, char* buffer, size_t size);

#endif
