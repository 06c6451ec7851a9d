/*
** ccreq: the two records every call into the client core travels in.  A KT* stub fills a
** LAMBIC_Request on its own stack (the verb, one handle, a 16-bit argument and the rest of its
** parameters as values or pointers) and hands it to LAMBIC_Dispatch; the dispatcher builds a
** LAMBIC_VerbCall around it, which the verb's handler and, through the request queue, its send
** and receive halves share.  Neither record ever leaves the process, so the argument slots are
** simply pointer-sized.
*/
#ifndef VOCCORE_CCREQ_H
#define VOCCORE_CCREQ_H

#include <cstdint>

struct STRM_Stream;
struct CCCNTXT_Connection;
struct CCCNTXT_Header;

constexpr uint32_t LAMBIC_VERSION1 = 0x03050000u;
constexpr uint32_t LAMBIC_VERSION2 = 0x03000000u;
constexpr uint32_t LAMBIC_MODE_SYNC = 1;
constexpr int LAMBIC_MAX_ARGS = 12;

/* The results of every stub. */
enum LAMBIC_Result : uint32_t {
  LAMBIC_SUCCESS = 0,
  LAMBIC_SUCCESS_WITH_INFO = 1,
  LAMBIC_ERROR = 2,
  LAMBIC_INVALID_HANDLE = 4,
  LAMBIC_BUSY = 5
};

/* What handlers, send and receive functions return. */
enum : int {
  CL_DONE = 1,        /* receive: done; handler: done */
  CL_QUEUED = 2,      /* handler: queued; send: written; receive: another request was queued */
  CL_FAILED = 3
};

struct LAMBIC_Request {
  uint32_t version1;
  uint32_t version2;
  uint32_t verb;
  uint32_t mode;
  uint32_t* result;
  uint16_t handle;
  uint16_t small;
  uintptr_t args[LAMBIC_MAX_ARGS];
};

struct LAMBIC_VerbCall;

/* Writes a request body: CL_QUEUED written, CL_FAILED error (diagnostics posted). */
typedef int (*CL_SendFn)(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream);
/* Reads a reply body with status 0 success, 2 server error, 1 no usable reply (read nothing and
** release what the handler made). */
typedef int (*CL_RcveFn)(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream, int status);

struct LAMBIC_VerbCall {
  LAMBIC_Request* request;
  CCCNTXT_Connection* connection;
  CCCNTXT_Header* handleContext;     /* receives this call's diagnostics; null: none kept */
  uint32_t continuation;
  CL_SendFn savedSend;
  CL_RcveFn savedRcve;
  int32_t chainPosition;
  int32_t scratch1;
  int32_t scratch2;
  int32_t authenticationMode;
  int32_t securityStatus;
  int32_t describePosition;        /* chain position of an automatic GetDescribe, 0: none */
  int32_t paramDescribePosition;   /* chain position of an automatic GetDescribeParam, 0: none */
};

#endif
