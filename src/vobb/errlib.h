/*
** errlib: the error stack that every function of the C building blocks and the protocol stack
** takes as its last argument.  A failing function pushes one record of its own (after a record
** of origin 1 or 22 when a system or runtime call failed) and returns nonzero, so a stack holds
** the chain of failures of one call, oldest first.
**
** Out-of-memory cannot be recorded by allocating: every stack owns one preallocated emergency
** record that takes each record of origin 2 in place and is always popped first.
*/
#ifndef VOBB_ERRLIB_H
#define VOBB_ERRLIB_H

#include <cstdint>

/* Origins: the module or error family of a record.  The numbers are fixed because the message
** manager maps every origin onto its own range of message numbers. */
enum ERRLIB_Origin : int32_t {
  ERRLIB_ORIGIN_OS = 1,          /* Id is the system error code (errno of a system call) */
  ERRLIB_ORIGIN_MEMORY = 2,      /* memmgr; always the emergency record */
  ERRLIB_ORIGIN_CONTEXT = 4,     /* cntxtlib */
  ERRLIB_ORIGIN_COLLECTION = 6,  /* collib */
  ERRLIB_ORIGIN_CURSORLIST = 7,  /* listlib */
  ERRLIB_ORIGIN_STRING = 8,      /* strlib */
  ERRLIB_ORIGIN_STATE = 9,       /* stasync */
  ERRLIB_ORIGIN_SHLIB = 12,      /* shlbmgr */
  ERRLIB_ORIGIN_FILE = 14,       /* fmgr */
  ERRLIB_ORIGIN_SCRAMBLER = 15,  /* scrypt */
  ERRLIB_ORIGIN_CONFIG = 16,     /* rscmgr, rsciro, rscreg */
  ERRLIB_ORIGIN_BUFFER = 17,     /* bufmgr */
  ERRLIB_ORIGIN_MESSAGE = 19,    /* msgmgr */
  ERRLIB_ORIGIN_DATAMODEL = 21,  /* vodm */
  ERRLIB_ORIGIN_CRT = 22,        /* Id is a C runtime errno */
  ERRLIB_ORIGIN_SOCKET = 50,     /* gnsktlib */
  ERRLIB_ORIGIN_SESSION = 51,    /* session */
  ERRLIB_ORIGIN_SESMGR = 52,     /* sesmgr */
  ERRLIB_ORIGIN_WINSOCK = 53,    /* Id is the socket error code */
  ERRLIB_ORIGIN_TRANSPORT = 54,  /* treptcp, trpoltcp */
  ERRLIB_ORIGIN_ADMIN = 56,      /* voadmin, voadmclt */
  ERRLIB_ORIGIN_KTCLIENT = 64,   /* ktclient */
  ERRLIB_ORIGIN_PACKET = 66,     /* pktlib */
  ERRLIB_ORIGIN_SPDU = 67,       /* spdu */
  ERRLIB_ORIGIN_DES = 71,        /* des */
  ERRLIB_ORIGIN_USERACCT = 74,   /* winuam */
  ERRLIB_ORIGIN_NETAPI = 75,     /* Id is a network-management status (2100-2999) */
  ERRLIB_ORIGIN_BSWAP = 83,      /* bswap */
  ERRLIB_ORIGIN_SSL = 85,        /* cvssl */
  ERRLIB_ORIGIN_CERT = 86,       /* cert */
  ERRLIB_ORIGIN_KEY = 87,        /* key */
  ERRLIB_ORIGIN_KEYMGR = 90,     /* keymgr */
  ERRLIB_ORIGIN_TRUSTMGR = 91,   /* trustmgr */
  ERRLIB_ORIGIN_OPENSSL = 92     /* OpenSSL error queue converted to records */
};

enum : int32_t {
  ERRLIB_SEVERITY_ERROR = 50,
  ERRLIB_SEVERITY_NOTICE = 10
};

/* Sizes of the emergency record's fixed buffers, terminator included. */
enum : int32_t {
  ERRLIB_EMERGENCY_TEXT_SIZE = 51,
  ERRLIB_EMERGENCY_PARAMS_SIZE = 101
};

struct ERRLIB_Error {
  int32_t Severity;
  uint32_t Time;          /* seconds since 1970-01-01 00:00 UTC at the push */
  int32_t Id;
  int32_t Origin;
  char* Description;      /* null: the text comes from the message manager by origin and id */
  char* FromFunction;
  char* InFunction;
  int32_t Line;
  char* Params;
};

struct ERRLIB_ErrorStack {
  int32_t count;          /* records in the list; the emergency record not included */
  int32_t capacity;
  uint8_t emergencySet;
  ERRLIB_Error emergency;
  ERRLIB_Error** list;
};

int ERRLIB_ErrorStack_Create(ERRLIB_ErrorStack** stack);
int ERRLIB_ErrorStack_Push(ERRLIB_ErrorStack* stack, int32_t severity, int32_t id, int32_t origin,
                           const char* description, const char* fromFunction, const char* inFunction,
                           int32_t line, const char* params);
int ERRLIB_ErrorStack_GetCount(const ERRLIB_ErrorStack* stack, int32_t* count);
int ERRLIB_ErrorStack_PopFirst(ERRLIB_ErrorStack* stack, ERRLIB_Error** record);
int ERRLIB_ErrorStack_PopLast(ERRLIB_ErrorStack* stack, ERRLIB_Error** record);
int ERRLIB_ErrorStack_PeekLast(ERRLIB_ErrorStack* stack, ERRLIB_Error** record);
int ERRLIB_Error_Destroy(ERRLIB_Error* record, ERRLIB_ErrorStack* stack);
/* Finds the first record with that severity, id and origin whose FromFunction and InFunction
** equal (ignoring case) the ones given; a null name is not compared.  Index is -1 when none
** matches; the emergency record matches as index 0 with a null record.  Returns 0 either way. */
int ERRLIB_ErrorStack_Find(ERRLIB_ErrorStack* stack, int32_t severity, int32_t id, int32_t origin,
                           const char* fromFunction, const char* inFunction, int32_t* index,
                           ERRLIB_Error** record);
int ERRLIB_ErrorStack_Clear(ERRLIB_ErrorStack* stack);
int ERRLIB_ErrorStack_Destroy(ERRLIB_ErrorStack* stack);

/* Pushes an error record of the given origin at the caller's line; the usual form in modules. */
#define ERRLIB_PUSH(stack, id, origin, description, fromFunction, inFunction, params)          \
  ERRLIB_ErrorStack_Push((stack), ERRLIB_SEVERITY_ERROR, (id), (origin), (description),       \
                         (fromFunction), (inFunction), __LINE__, (params))

#endif
