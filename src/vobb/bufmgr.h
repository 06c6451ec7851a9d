/*
** bufmgr: the buffer manager.  It hands out the byte buffers in which messages are built and
** received: the stream codec writes into and reads from them, the network layer frames, sends and
** reassembles them.  One manager exists per client core; it registers itself in the context tree
** as a node of type 27 and counts its outstanding buffers, so that it refuses to be destroyed while
** any remain.  A manager serves buffers only while started: created -> started -> stopped ->
** destroyed (a never-started manager may be destroyed too).
**
** Every operation returns 0, or 1 after pushing one record (severity 50, origin 17, the
** operation's name as InFunction, no description; a memory failure leaves the memory record
** first).
*/
#ifndef VOBB_BUFMGR_H
#define VOBB_BUFMGR_H

#include <cstdint>

#include "vobb/cntxtlib.h"
#include "vobb/collib.h"
#include "vobb/crsecmgr.h"
#include "vobb/errlib.h"

enum : int32_t {
  BUFMGR_STATE_CREATED = 1,
  BUFMGR_STATE_STARTED = 2,
  BUFMGR_STATE_STOPPED = 4
};

/* Error ids (origin ERRLIB_ORIGIN_BUFFER). */
enum : int32_t {
  BUFMGR_ERR_NULL = 1,          /* null manager, buffer or out-pointer */
  BUFMGR_ERR_MEMORY = 2,
  BUFMGR_ERR_COLLECTION = 3,
  BUFMGR_ERR_STATE = 4,         /* not allowed in the manager's state */
  BUFMGR_ERR_SIZE = 5,          /* size 0, or a resize below payload offset + length */
  BUFMGR_ERR_CONTEXT = 6,
  BUFMGR_ERR_LOCK = 7,
  BUFMGR_ERR_BUFFERS_LEFT = 8
};

struct BUFMGR_Manager {
  CNTXT_Context* node;          /* type 27, user data this manager */
  int32_t index;                /* the node's slot in its parent */
  int32_t state;                /* BUFMGR_STATE_* */
  COLL_Collection* buffers;     /* 5 slots, growth 5; freed with the manager */
  int32_t bufferCount;          /* handed out and not yet freed */
  CRSEC_CriticalSection section;
};

struct BUFMGR_Buf {
  BUFMGR_Manager* manager;
  uint8_t* data;
  uint32_t capacity;
  uint32_t payloadOffset;       /* 0 when allocated; messages are built back to front */
  uint32_t payloadLength;       /* the allocation size when allocated; then set by the user */
  uint32_t reserved;
};

int BUFMGR_Create(CNTXT_Context* parent, BUFMGR_Manager** manager, ERRLIB_ErrorStack* stack);
int BUFMGR_Start(BUFMGR_Manager* manager, ERRLIB_ErrorStack* stack);
int BUFMGR_Stop(BUFMGR_Manager* manager, ERRLIB_ErrorStack* stack);
int BUFMGR_Destroy(BUFMGR_Manager* manager, ERRLIB_ErrorStack* stack);
/* A buffer of size bytes: capacity and payload length size, offset 0. */
int BUFMGR_Buf_Alloc(BUFMGR_Manager* manager, BUFMGR_Buf** buffer, uint32_t size, ERRLIB_ErrorStack* stack);
/* Reallocates the block (its bytes kept); payload offset and length stay.  A size below payload
** offset + payload length is refused (5), so the payload never runs past the block. */
int BUFMGR_Buf_Resize(BUFMGR_Buf* buffer, uint32_t size, ERRLIB_ErrorStack* stack);
/* Not freed while the manager is not started (4). */
int BUFMGR_Buf_Free(BUFMGR_Buf* buffer, ERRLIB_ErrorStack* stack);

#endif
