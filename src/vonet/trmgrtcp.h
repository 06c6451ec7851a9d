/*
** trmgrtcp: the transport manager of protocol id 2 (TCP).  It holds the limits that endpoints
** are checked against (maximum transfer size, backlog maximum, endpoint counts), the TLS context
** that makes new endpoints speak SSL, and the list of its endpoints.  The session manager creates
** one on first use, counts its users and destroys it with the last one.
**
** Linux needs no socket-library start-up and has no product type or registry to ask: the
** backlog maximum is the constant 5 and the endpoint limits are 0 (no known limit).
** Conventions as in treptcp.h (origin 54, 0 or 1, the stack last).
*/
#ifndef VONET_TRMGRTCP_H
#define VONET_TRMGRTCP_H

#include <cstdint>

#include "vobb/collib.h"
#include "vobb/crsecmgr.h"
#include "vobb/errlib.h"

struct CNTXT_Context;
struct CVSSL_Context;

constexpr uint32_t TRMGR_PROTOCOL_TCP = 2;
constexpr uint32_t TRMGR_BACKLOG_MAX = 5;
constexpr uint32_t TRMGR_MAX_TRANSFER = 0x7FFFFFFF;
constexpr uint32_t TRMGR_ATTRIBUTE_MASK = 31;
constexpr int32_t TRMGR_LIST_INITIAL_SLOTS = 10;
constexpr int32_t TRMGR_LIST_GROWTH = 5;

/* Context-tree node types of the transport's objects. */
enum : int32_t { TRMGR_NODE_TYPE_MANAGER = 24, TRMGR_NODE_TYPE_ENDPOINT = 25 };

struct TRMGR_EndPointList {
  COLL_Collection* slots;        /* TrEndPoint pointers */
  CRSEC_CriticalSection lock;    /* also guards the endpoints' nodes under the manager's node */
  uint32_t count;
};

struct TRMGR_Handle {
  CNTXT_Context* node;           /* null when created without a parent node */
  int32_t nodeIndex;
  uint32_t protocolId;
  uint32_t currentEndpointLimit; /* 0: no limit known */
  uint32_t hardEndpointLimit;
  uint32_t pollSetSize;
  uint32_t backlogMax;
  uint32_t maxTransferSize;
  CVSSL_Context* tls;
  uint32_t attributeMask;
  TRMGR_EndPointList* endpoints;
};

int TRMGR_Create(CNTXT_Context* parent, uint32_t protocolId, TRMGR_Handle** manager, ERRLIB_ErrorStack* stack);
/* Releases and destroys every endpoint; 0 whenever a manager is given. */
int TRMGR_Destroy(TRMGR_Handle* manager, ERRLIB_ErrorStack* stack);
int TRMGR_SetTls(TRMGR_Handle* manager, CVSSL_Context* context, ERRLIB_ErrorStack* stack);
/* Raising the endpoint limit is not supported: always fails (74, 32, 33 or 34). */
int TRMGR_SetMaxTrEp(TRMGR_Handle* manager, uint32_t number, ERRLIB_ErrorStack* stack);
int TRMGR_EpLst_Get(TRMGR_Handle* manager, TRMGR_EndPointList** list, ERRLIB_ErrorStack* stack);
int TRMGR_EpLst_Create(TRMGR_EndPointList** list, ERRLIB_ErrorStack* stack);
int TRMGR_EpLst_Destroy(TRMGR_EndPointList* list, ERRLIB_ErrorStack* stack);
int TRMGR_WIN32_GetBacklogMax(uint32_t* value, ERRLIB_ErrorStack* stack);
/* The server-product type of the system; always 0 (not a server product) here. */
int TRMGR_WIN32_WhichNTProduct(uint32_t* product, ERRLIB_ErrorStack* stack);

#endif
