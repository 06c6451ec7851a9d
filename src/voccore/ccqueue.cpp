/*
** ccqueue: the request queue, message framing, encryption hand-off and the chain writer and
** splitter (see ccqueue.h).
*/
#include "voccore/ccqueue.h"

#include <cstring>
#include <vector>

#include "vobb/listlib.h"
#include "vobb/memmgr.h"
#include "vobb/strmlib.h"
#include "vonet/sesmgr.h"
#include "voccore/ccdes.h"
#include "voccore/ccutil.h"

namespace {

// One list serves all connections. An entry is found by its call's connection, so one connection's
// requests keep their order while those of others may lie between them.
LIST_List* queue = nullptr;

// Asks the session layer how many bytes it needs ahead of the payload; CCQUEUE_Send starts the
// message behind them.
int defaultHeaderRoom(SESMGR_Session* session, uint32_t* room, ERRLIB_ErrorStack* stack) {
  size_t length = 0;
  *room = 0;
  return SESMGR_Session_Attribute_Get(session, SESMGR_ATTR_HEADER_ROOM, room, sizeof *room, &length, stack);
}

const CCQUEUE_Transport kSessionManager = {defaultHeaderRoom, SESMGR_Session_Send, SESMGR_Session_Recv};
const CCQUEUE_Transport* transport = &kSessionManager;

struct ItemFunctions {
  CL_SendFn send;
  CL_RcveFn rcve;
};
// Indexed by verb. An empty slot holds null functions, which the chain code reports as an internal
// error when such an item has to be written or read.
ItemFunctions itemFunctions[64] = {};

// The verb may come straight from a reply, so 64 and above give the empty pair instead of indexing
// past the table.
ItemFunctions itemFor(uint32_t verb) { return verb < 64 ? itemFunctions[verb] : ItemFunctions{}; }

ERRLIB_ErrorStack* coreStack() { return CCU_State().stack; }

/* The first entry of the connection, with the list's cursor on it; null when none. */
CCQUEUE_Entry* findEntry(CCCNTXT_Connection* connection) {
  if (queue == nullptr) return nullptr;
  void* payload = nullptr;
  // A failed first or next step is taken as the end of the list, and its error is cleared so that
  // it does not turn up in a later dump.
  if (LIST_First(queue, &payload, coreStack()) != 0) {
    ERRLIB_ErrorStack_Clear(coreStack());
    return nullptr;
  }
  while (payload != nullptr) {
    auto* e = static_cast<CCQUEUE_Entry*>(payload);
    if (e->call != nullptr && e->call->connection == connection) return e;
    if (LIST_Next(queue, &payload, coreStack()) != 0) {
      ERRLIB_ErrorStack_Clear(coreStack());
      return nullptr;
    }
  }
  return nullptr;
}

// LIST_Delete takes out the entry findEntry left the list's cursor on, so no other list call may
// come between the two. The entry then belongs to the caller, who frees it.
CCQUEUE_Entry* takeEntry(CCCNTXT_Connection* connection) {
  CCQUEUE_Entry* e = findEntry(connection);
  if (e != nullptr && LIST_Delete(queue, coreStack()) != 0) {
    CCU_ErrorStack_Dump(coreStack());
    return nullptr;
  }
  return e;
}

// The cursor is moved to the first entry and the new one goes in before it; on an empty list the
// failed LIST_First is ignored. On failure the entry still belongs to the caller.
int putFront(CCQUEUE_Entry* entry) {
  void* ignored = nullptr;
  if (LIST_First(queue, &ignored, coreStack()) != 0) ERRLIB_ErrorStack_Clear(coreStack());
  if (LIST_InsertBefore(queue, entry, coreStack()) != 0) {
    CCU_ErrorStack_Dump(coreStack());
    return 1;
  }
  return 0;
}

// Counted from the start of the payload, without the session header's room, as STRM_PutInt32At is
// given it. With 16 bytes of room and the two leading integers written, the position is data + 24
// and the offset 8.
uint32_t writeOffset(STRM_Stream* stream) {
  const BUFMGR_Buf* b = stream->buffer;
  return uint32_t(stream->position - (b->data + b->payloadOffset));
}

void postStreamError(LAMBIC_VerbCall* call, STRM_Stream* stream) {
  CCCNTXT_PostDiagCode(call, CCU_MapError(4, STRM_GetError(stream)), call->request->verb);
}

CCCNTXT_Header* asContext(void* data) { return static_cast<CCCNTXT_Header*>(data); }

uint32_t typeOf(CCCNTXT_Header* context) {
  return context != nullptr && context->entry != nullptr ? context->entry->type : 0;
}

// A cursor's logon is the parent of its handle entry. A connection gives null, so its own requests
// carry no logon items.
CCCNTXT_Header* logonOf(CCCNTXT_Header* context) {
  uint32_t type = typeOf(context);
  if (type == CTXT_TYPE_LOGON) return context;
  if (type == CTXT_TYPE_CURSOR && context->entry->parent != nullptr)
    return static_cast<CCCNTXT_Header*>(context->entry->parent->context);
  return nullptr;
}

CCCNTXT_Cursor* cursorOf(CCCNTXT_Header* context) {
  return typeOf(context) == CTXT_TYPE_CURSOR ? reinterpret_cast<CCCNTXT_Cursor*>(context) : nullptr;
}

void clearAllPending(CCCNTXT_Header* context) {
  if (context == nullptr) return;
  CCCNTXT_ClearPendingProperties(context);
  context->pending = 0;
}

/* The pending bits an item of that verb answers. */
uint32_t pendingBitsOf(uint32_t verb) {
  // Verbs 9 and 7 answer two marks with one item, so testing the bits finds either mark and
  // clearing them removes both. Verbs that are never deferred, such as the describes 10 and 42,
  // give 0.
  switch (verb) {
    case 16: return CCCNTXT_PENDING_OPEN;
    case 9: return CCCNTXT_PENDING_FREE_PARAMS | CCCNTXT_PENDING_FREE_COLUMNS;
    case 7: return CCCNTXT_PENDING_DEFINE_PARAMS | CCCNTXT_PENDING_DEFINE_COLUMNS;
    case 14: return CCCNTXT_PENDING_EXEC;
    case 34: return CCCNTXT_PENDING_EXECDIRECT;
    case 35: return CCCNTXT_PENDING_EXECRSN;
    default: return 0;
  }
}

// ITEM_DROPPED is no error by itself: the item did not fit, and the caller decides whether the
// message goes without it.
enum { ITEM_WRITTEN = 2, ITEM_FAILED = 3, ITEM_DROPPED = 4 };

/* One chain item: verb id, a length placeholder, the body through `send`, the length, the
** trailer.  A buffer that fills returns the stream to the mark: the item is dropped whole. */
int putChainItem(LAMBIC_VerbCall* call, STRM_Stream* stream, uint32_t verb, uint16_t small, CL_SendFn send,
                 void* data) {
  if (send == nullptr) {
    CCCNTXT_PostDiagCode(call, CCU_DIAG_INTERNAL, call->request->verb);
    return ITEM_FAILED;
  }
  // The item works on copies, so its verb and small number can differ from the caller's. The
  // result pointer still names the caller's cell, but what send changes in the call's own fields
  // stays in the copy.
  LAMBIC_Request request = *call->request;
  request.verb = verb;
  request.small = small;
  LAMBIC_VerbCall item = *call;
  item.request = &request;
  STRM_PutCompactUInt32(stream, verb);
  // The 0 taken on a stream error is never used, since the length is only filled in when no error
  // is set.
  uint32_t lengthAt = STRM_GetError(stream) == 0 ? writeOffset(stream) : 0;
  STRM_PutInt32(stream, 0);
  uint32_t bodyAt = STRM_GetError(stream) == 0 ? writeOffset(stream) : 0;
  int rc = send(&item, data, stream);
  if (rc != CL_QUEUED) {
    CCU_Result_Set(call->request->result, LAMBIC_ERROR);
    // CL_FAILED is taken as already reported by the send function; any other unexpected value gets
    // its diagnostic here.
    if (rc != CL_FAILED) CCCNTXT_PostDiagCode(call, CCU_DIAG_INTERNAL, call->request->verb);
    return ITEM_FAILED;
  }
  if (STRM_GetError(stream) == 0) {
    // The length covers the body alone: a body from offset 17 up to 57 is stored as 40, and the
    // trailer behind it is not counted.
    STRM_PutInt32At(stream, int32_t(lengthAt), int32_t(writeOffset(stream) - bodyAt));
    STRM_PutCompactInt16(stream, CL_CHAIN_TRAILER);
  }
  uint16_t error = STRM_GetError(stream);
  if (error == STRM_ERR_FULL) {
    STRM_ResetToMark(stream);
    return ITEM_DROPPED;
  }
  if (error != 0) {
    postStreamError(call, stream);
    return ITEM_FAILED;
  }
  // All up to here is now kept, and an item that does not fit later is rolled back to this point.
  STRM_SetMark(stream);
  return ITEM_WRITTEN;
}

// data is the context whose deferred state the item sends, not always the one the request was made
// on.
struct ChainItem {
  uint32_t verb;
  uint16_t small;
  CCCNTXT_Header* data;
};

/* The deferred items of a request, in the order they must travel. */
std::vector<ChainItem> deferredItems(LAMBIC_VerbCall* call, CCCNTXT_Header* data) {
  // The receiving side counts on the outer levels coming first: Provide items name no level in
  // CL_RcveChain, which gives each to the first level still marked. A change of order here needs
  // the same change there.
  std::vector<ChainItem> items;
  CCCNTXT_Header* connection = call->connection != nullptr ? &call->connection->header : nullptr;
  CCCNTXT_Header* logon = logonOf(data);
  CCCNTXT_Cursor* cursor = cursorOf(data);
  if (connection != nullptr && (connection->pending & CCCNTXT_PENDING_PROVIDE)) items.push_back({19, 1, connection});
  if (logon != nullptr && (logon->pending & CCCNTXT_PENDING_PROVIDE)) items.push_back({19, 1, logon});
  if (cursor != nullptr) {
    uint32_t p = cursor->header.pending;
    CCCNTXT_Header* k = &cursor->header;
    if (p & CCCNTXT_PENDING_OPEN) items.push_back({16, 0, k});
    if (p & CCCNTXT_PENDING_PROVIDE) items.push_back({19, 1, k});
    if (p & (CCCNTXT_PENDING_FREE_PARAMS | CCCNTXT_PENDING_FREE_COLUMNS)) {
      bool params = p & CCCNTXT_PENDING_FREE_PARAMS, columns = p & CCCNTXT_PENDING_FREE_COLUMNS;
      // The small number is 0 when both sets are freed, 1 for the columns alone and 2 for the
      // parameters alone.
      items.push_back({9, uint16_t(params && columns ? 0 : columns ? 1 : 2), k});
    }
    if (p & (CCCNTXT_PENDING_DEFINE_PARAMS | CCCNTXT_PENDING_DEFINE_COLUMNS)) items.push_back({7, 0, k});
    if (p & CCCNTXT_PENDING_EXEC) items.push_back({14, 0, k});
    if (p & CCCNTXT_PENDING_EXECDIRECT) items.push_back({34, 0, k});
    if (p & CCCNTXT_PENDING_EXECRSN) items.push_back({35, 0, k});
  }
  return items;
}

}  // namespace

// The pointer is kept, not a copy, so the table must outlive its use. Null goes back to the
// session manager.
void CCQUEUE_SetTransport(const CCQUEUE_Transport* t) { transport = t != nullptr ? t : &kSessionManager; }

// A verb of 64 or more is ignored, in step with itemFor.
void CCCHAIN_SetItemFunctions(uint32_t verb, CL_SendFn send, CL_RcveFn rcve) {
  if (verb < 64) itemFunctions[verb] = {send, rcve};
}

int CCQUEUE_Create() {
  // A second call keeps the existing queue and its entries.
  if (queue != nullptr) return 0;
  if (LIST_Create(&queue, coreStack()) != 0) {
    CCU_ErrorStack_Dump(coreStack());
    return 1;
  }
  return 0;
}

// Frees the entries but not the calls and data they point at, which the queue does not own.
void CCQUEUE_Destroy() {
  if (queue == nullptr) return;
  void* payload = nullptr;
  while (LIST_First(queue, &payload, coreStack()) == 0 && payload != nullptr) {
    MMFLAT_FREE(payload, nullptr);
    // The payload is already freed, so if its node cannot be removed the loop must stop;
    // LIST_First would hand out the same pointer again.
    if (LIST_Delete(queue, coreStack()) != 0) break;
  }
  ERRLIB_ErrorStack_Clear(coreStack());
  LIST_Destroy(queue, coreStack());
  queue = nullptr;
}

// Returns 0 or CL_FAILED with a diagnostic posted. The entry stores only pointers to call and
// data, so both must live until the exchange has been received or given up.
int CCQUEUE_Add(int32_t position, LAMBIC_VerbCall* call, void* data, CL_SendFn send, CL_RcveFn rcve) {
  uint32_t verb = call->request->verb;
  if (queue == nullptr || (position != CCQUEUE_HEAD && position != CCQUEUE_TAIL)) {
    CCCNTXT_PostDiagCode(call, CCU_MapError(3, 1), verb);
    return CL_FAILED;
  }
  auto* e = static_cast<CCQUEUE_Entry*>(MMFLAT_CALLOC(sizeof(CCQUEUE_Entry), coreStack()));
  if (e == nullptr) {
    CCU_ErrorStack_Dump(coreStack());
    CCCNTXT_PostDiagCode(call, CCU_MapError(3, 2), verb);
    return CL_FAILED;
  }
  e->call = call;
  e->data = data;
  // In chain mode the queue runs the chain's pair, and the verb's own pair waits in the call:
  // CL_SendChain writes the real item with savedSend, and CL_RcveChain hands its answer to
  // savedRcve.
  if (call->connection != nullptr && call->connection->chainMode) {
    e->send = CL_SendChain;
    e->rcve = CL_RcveChain;
    call->savedSend = send;
    call->savedRcve = rcve;
  } else {
    e->send = send;
    e->rcve = rcve;
    call->savedSend = nullptr;
    call->savedRcve = nullptr;
  }
  int rc;
  if (position == CCQUEUE_HEAD) {
    rc = putFront(e);
  } else {
    void* ignored = nullptr;
    if (LIST_Last(queue, &ignored, coreStack()) != 0) ERRLIB_ErrorStack_Clear(coreStack());
    rc = LIST_InsertAfter(queue, e, coreStack());
  }
  if (rc != 0) {
    CCU_ErrorStack_Dump(coreStack());
    MMFLAT_FREE(e, nullptr);
    CCCNTXT_PostDiagCode(call, CCU_MapError(3, 1), verb);
    return CL_FAILED;
  }
  return 0;
}

int CCQUEUE_Append(LAMBIC_VerbCall* call, void* data, CL_SendFn send, CL_RcveFn rcve) {
  return CCQUEUE_Add(CCQUEUE_TAIL, call, data, send, rcve);
}

// Sends the connection's first entry and leaves it at the head for CCQUEUE_Receive. CL_QUEUED does
// not prove that a message went out: after a softer failure, such as a send half answering
// CL_FAILED, the entry stays queued with transmitted unset and the receive step cleans up.
int CCQUEUE_Send(CCCNTXT_Connection* c) {
  CCQUEUE_Entry* e = findEntry(c);
  if (e == nullptr) {
    CCU_ErrorStack_Dump(coreStack());
    return CL_FAILED;
  }
  // The entry is waiting for its reply, so a repeated call must not send it twice.
  if (e->sent) return CL_QUEUED;
  LAMBIC_VerbCall* call = e->call;
  uint32_t verb = call->request->verb;
  if (LIST_Delete(queue, coreStack()) != 0) {
    CCU_ErrorStack_Dump(coreStack());
    CCCNTXT_PostDiagCode(call, CCU_MapError(3, 1), verb);
    return CL_FAILED;
  }
  bool hardFailure = false;   /* steps whose failure ends the exchange with 3 */
  bool prepared = true;       /* false: the message must not be sent */
  uint32_t room = 0;
  if (transport->headerRoom(c->session, &room, c->internalStack) != 0) {
    CCU_ErrorStack_Dump(c->internalStack);
    CCCNTXT_PostDiagCode(call, CCU_DIAG_HEADER_ROOM, verb);
    prepared = false;
  }
  BUFMGR_Buf* buffer = c->messageBuffer;
  if (prepared) {
    // Added in 64 bits, so that a sum past 0xFFFFFFFF is refused instead of wrapping to a small
    // buffer. A negative message size counts as 0.
    uint64_t wanted = uint64_t(room) + uint64_t(c->messageSize > 0 ? c->messageSize : 0);
    if (wanted > 0xFFFFFFFFu) {
      CCCNTXT_PostDiagCode(call, CCU_DIAG_NO_MEMORY, verb);
      prepared = false;
    } else if (buffer == nullptr) {
      if (BUFMGR_Buf_Alloc(CCU_State().buffers, &buffer, uint32_t(wanted), coreStack()) != 0) {
        CCU_ErrorStack_Dump(coreStack());
        CCCNTXT_PostDiagCode(call, CCU_DIAG_NO_MEMORY, verb);
        buffer = nullptr;
        prepared = false;
      }
    } else {
      /* The previous reply's buffer serves again, with the same room as a new one. */
      buffer->payloadOffset = 0;
      buffer->payloadLength = 0;
      if (buffer->capacity != wanted && BUFMGR_Buf_Resize(buffer, uint32_t(wanted), coreStack()) != 0) {
        CCU_ErrorStack_Dump(coreStack());
        CCCNTXT_PostDiagCode(call, CCU_DIAG_NO_MEMORY, verb);
        prepared = false;
      }
    }
  }
  // The connection gives up the buffer here. The local pointer owns it until the session layer
  // takes it or it is put back below.
  c->messageBuffer = nullptr;
  if (prepared) {
    buffer->payloadOffset = room;
    buffer->payloadLength = buffer->capacity - room;
    STRM_AttachWriteBuffer(c->stream, buffer);
    // Without growth a message cannot exceed messageSize. putChainItem depends on the resulting
    // STRM_ERR_FULL to notice an item that does not fit.
    STRM_SetGrowth(c->stream, 0);
    STRM_PutInt32(c->stream, int32_t(c->protocolLevel));
    // A chained message names the chain verb in its head; the real verb stands in its own item.
    STRM_PutInt32(c->stream, int32_t(c->chainMode ? CL_VERB_CHAIN : verb));
    if (STRM_GetError(c->stream) != 0) {
      postStreamError(call, c->stream);
      hardFailure = true;
      prepared = false;
    }
  }
  if (prepared) {
    int rc = e->send(call, e->data, c->stream);
    e->sent = 1;
    // Not a hard failure: the entry goes back to the queue, and CCQUEUE_Receive runs the receive
    // half for cleanup only.
    if (rc == CL_FAILED) {
      prepared = false;
    } else if (rc != CL_QUEUED) {
      CCCNTXT_PostDiagCode(call, CCU_DIAG_INTERNAL, verb);
      hardFailure = true;
      prepared = false;
    } else if (STRM_GetError(c->stream) != 0) {
      postStreamError(call, c->stream);
      hardFailure = true;
      prepared = false;
    }
  }
  // Set even when the send half never ran, so that no second attempt is made and CCQUEUE_Receive
  // calls the receive half instead of just dropping the entry.
  e->sent = 1;
  // Done after failures too, so that the stream does not hold on to a buffer that is about to be
  // sent or kept.
  if (buffer != nullptr && c->stream->buffer == buffer) STRM_DetachBuffer(c->stream, &buffer);
  /* Back at the head before anything goes out: putting it back takes memory, and once the
  ** message is on the wire nothing may keep its reply from being read. */
  bool queued = putFront(e) == 0;
  if (!queued) {
    CCCNTXT_PostDiagCode(call, CCU_MapError(3, 1), verb);
    prepared = false;
  }
  if (prepared) {
    // The finished message is encrypted in place, which is why this comes after the last write.
    // Modes 1 and 2 have a DES object for each direction, while mode 3 uses the same substitution
    // both ways; other modes send the bytes as they are.
    int rc = 0;
    if (c->encryptionMode == 1 || c->encryptionMode == 2)
      rc = DES_EncryptData(c->outgoingDes, buffer, buffer, c->internalStack);
    else if (c->encryptionMode == 3)
      rc = ByteSwap_EncryptData(c->substitution, buffer, buffer, c->internalStack);
    if (rc != 0) {
      CCU_ErrorStack_Dump(c->internalStack);
      CCCNTXT_PostDiagCode(call, CCU_DIAG_ENCRYPT, verb);
      prepared = false;
    }
  }
  if (prepared) {
    // The core lock is let go while the send may block, so that other threads can enter the core.
    // The entry is already back in the list by then, and Retake is told whether there was a lock
    // to take again.
    bool released = CCU_CoreLock_Release();
    int rc = transport->send(c->session, buffer, 1, c->internalStack, c->userStack);
    CCU_CoreLock_Retake(released);
    buffer = nullptr;  /* the session layer's now, sent or not */
    // From here on a reply is due; CCQUEUE_Receive decides by this flag whether to wait for one.
    if (rc == 0) e->transmitted = 1;
    if (rc != 0) {
      CCU_ErrorStack_Dump(c->internalStack);
      CCCNTXT_PostErrorStack(call, c->userStack);
      hardFailure = true;
    }
  } else if (buffer != nullptr) {
    /* Nothing went out: keep the buffer for the next request. */
    c->messageBuffer = buffer;
  }
  if (!queued) {
    /* Nothing went out and the receive step cannot find the entry: its half cleans up now. */
    e->rcve(call, e->data, c->stream, 1);
    // Never got back into the list, so no other code would free it.
    MMFLAT_FREE(e, nullptr);
    return CL_FAILED;
  }
  return hardFailure ? CL_FAILED : CL_QUEUED;
}

// Takes the entry off the queue, reads the reply if a message went out, and runs the receive half.
// The entry is freed on every path. CL_QUEUED from the half means another exchange is waiting, as
// when CL_RcveChain continues a split chain.
int CCQUEUE_Receive(CCCNTXT_Connection* c) {
  CCQUEUE_Entry* e = takeEntry(c);
  if (e == nullptr) return CL_FAILED;
  LAMBIC_VerbCall* call = e->call;
  uint32_t verb = call->request->verb;
  int status = CCQUEUE_STATUS_INFO;
  // The result before this reply. Statuses read below can raise the result cell, but only a
  // failure older than the reply may force the cleanup status at the end; an error reply must
  // still reach the receive half as 2.
  uint32_t current = *call->request->result;
  // CCQUEUE_Send never handled this entry, so no send half has run and there is nothing for the
  // receive half to undo.
  if (!e->transmitted && current < LAMBIC_ERROR && !e->sent) {
    CCCNTXT_PostDiagCode(call, CCU_DIAG_NOT_SENT, verb);
    MMFLAT_FREE(e, nullptr);
    return CL_FAILED;
  }
  if (!e->transmitted) {
    /* Nothing went out, so no reply comes: the receive half only cleans up. */
    if (current < LAMBIC_ERROR) CCCNTXT_PostDiagCode(call, CCU_DIAG_NOT_SENT, verb);
    status = 1;
  } else {
    /* A message that went out always has its reply read, even when the call already failed:
    ** an unread reply would answer the connection's next request. */
    BUFMGR_Buf* reply = nullptr;
    bool released = CCU_CoreLock_Release();
    int rc = transport->recv(c->session, &reply, c->internalStack, c->userStack);
    CCU_CoreLock_Retake(released);
    if (rc != 0 || reply == nullptr) {
      CCU_ErrorStack_Dump(c->internalStack);
      CCCNTXT_PostErrorStack(call, c->userStack);
      if (reply != nullptr) BUFMGR_Buf_Free(reply, coreStack());
      status = 1;
    } else {
      int decrypted = 0;
      if (c->encryptionMode == 1 || c->encryptionMode == 2)
        decrypted = DES_DecryptData(c->incomingDes, reply, reply, c->internalStack);
      else if (c->encryptionMode == 3)
        decrypted = ByteSwap_DecryptData(c->substitution, reply, reply, c->internalStack);
      // Attached even when decryption failed, so that the code at the end finds the buffer in the
      // stream and keeps it for reuse.
      STRM_AttachReadBuffer(c->stream, reply);
      if (decrypted != 0) {
        CCU_ErrorStack_Dump(c->internalStack);
        CCCNTXT_PostDiagCode(call, CCU_DIAG_DECRYPT, verb);
        status = 1;
      } else {
        // The reply's head is its protocol level and a status. The receive half gets 0 for success
        // with or without information, 2 for an error whose body can still be read, and 1 when
        // there is nothing for it to read.
        int32_t level = 0, replyStatus = 0;
        STRM_GetInt32Checked(c->stream, &level);
        STRM_GetInt32Checked(c->stream, &replyStatus);
        if (STRM_GetError(c->stream) != 0) {
          postStreamError(call, c->stream);
          status = 1;
        } else if (uint32_t(level) != c->protocolLevel) {
          CCCNTXT_PostDiagCode(call, CCU_DIAG_LEVEL, verb);
          status = 1;
        } else if (replyStatus == CCQUEUE_STATUS_OK) {
          status = 0;
        } else if (replyStatus == CCQUEUE_STATUS_INFO) {
          CCU_Result_Set(call->request->result, LAMBIC_SUCCESS_WITH_INFO);
          status = 0;
        } else if (replyStatus == CCQUEUE_STATUS_ERROR) {
          CCU_Result_Set(call->request->result, LAMBIC_ERROR);
          status = 2;
        } else if (replyStatus == CCQUEUE_STATUS_TEXT) {
          char text[CCQUEUE_SERVER_TEXT_SIZE];
          text[0] = '\0';
          STRM_GetString(c->stream, text, CCQUEUE_SERVER_TEXT_SIZE);
          MSGMGR_Arg argument = MSGMGR_TextArg("");
          MSGMGR_Args arguments{&argument, 1};
          CCCNTXT_PostDiagCode(call, CCU_DIAG_SERVER_TEXT, verb, &arguments);
          CCCNTXT_PostDiag(call, CCU_DIAG_SERVER_TEXT, verb, text);
          // The deferred state is dropped as well, so the next request does not bring the same
          // items again.
          clearAllPending(asContext(e->data));
          status = 1;
        } else {
          CCCNTXT_PostDiagCode(call, CCU_DIAG_UNKNOWN_STATUS, verb);
          status = 1;
        }
      }
    }
  }
  /* A call that had already failed before its reply came only cleans up. */
  if (current >= LAMBIC_ERROR) status = 1;
  int rc = e->rcve(call, e->data, c->stream, status);
  MMFLAT_FREE(e, nullptr);
  /* The reply's buffer carries the next request. */
  if (c->stream->buffer != nullptr) {
    BUFMGR_Buf* buffer = nullptr;
    STRM_DetachBuffer(c->stream, &buffer);
    // Only one spare buffer is kept. If the receive half took the buffer out of the stream, this
    // block is passed over and the next send works with whatever spare there is, or allocates one.
    if (c->messageBuffer != nullptr) BUFMGR_Buf_Free(c->messageBuffer, coreStack());
    c->messageBuffer = buffer;
  }
  if (rc == CL_DONE || rc == CL_QUEUED || rc == CL_FAILED) return rc;
  CCCNTXT_PostDiagCode(call, CCU_DIAG_INTERNAL, verb);
  return CL_FAILED;
}

/* ---- chain ---- */

int CL_SendChain(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream) {
  CCCNTXT_Header* context = asContext(data);
  // The count goes out as 0 and is filled in once it is known. The mark behind it is where a first
  // item that does not fit rolls back to.
  uint32_t countAt = writeOffset(stream);
  STRM_PutInt32(stream, 0);
  STRM_SetMark(stream);
  if (STRM_GetError(stream) != 0) {
    postStreamError(call, stream);
    return CL_FAILED;
  }
  // Positions count from 1, and 0 means the item is not in this message. They are reset each time
  // because a split chain runs this function again for the same call.
  call->chainPosition = 0;
  call->describePosition = 0;
  call->paramDescribePosition = 0;
  int32_t written = 0;
  bool dropped = false;
  for (const ChainItem& item : deferredItems(call, context)) {
    int rc = putChainItem(call, stream, item.verb, item.small, itemFor(item.verb).send, item.data);
    if (rc == ITEM_FAILED) return CL_FAILED;
    if (rc == ITEM_DROPPED) {
      // No later item is tried, even a smaller one that would fit, since it would overtake this
      // one.
      dropped = true;
      break;
    }
    ++written;
  }
  if (!dropped) {
    int rc = putChainItem(call, stream, call->request->verb, call->request->small, call->savedSend, data);
    if (rc == ITEM_FAILED) return CL_FAILED;
    if (rc == ITEM_WRITTEN) {
      // With two deferred items ahead, the real verb is item 3 and an automatic describe behind it
      // item 4; the count then becomes 4.
      call->chainPosition = written + 1;
      int32_t total = written + 1;
      CCCNTXT_Cursor* cursor = cursorOf(context);
      uint32_t verb = call->request->verb;
      // The column describe rides along unless the cursor already has its descriptions. If it does
      // not fit, it is simply left out: describePosition stays 0 and the message goes without it.
      if (cursor != nullptr && (verb == 14 || verb == 34) && !cursor->columnDescriptions.received) {
        int d = putChainItem(call, stream, 10, 1, itemFor(10).send, context);
        if (d == ITEM_FAILED) return CL_FAILED;
        if (d == ITEM_WRITTEN) call->describePosition = ++total;
      }
      // The same for the parameters behind verb 1, when the connection's describe-parameters flag
      // is 1.
      if (cursor != nullptr && verb == 1 && call->connection->describeParameters == 1 &&
          !cursor->parameterDescriptions.received) {
        int d = putChainItem(call, stream, 42, 2, itemFor(42).send, context);
        if (d == ITEM_FAILED) return CL_FAILED;
        if (d == ITEM_WRITTEN) call->paramDescribePosition = ++total;
      }
      STRM_PutInt32At(stream, int32_t(countAt), total);
      STRM_SetMark(stream);
      return CL_QUEUED;
    }
  }
  /* Something did not fit.  The real verb never overtakes a deferred item that stayed behind:
  ** the deferred items written so far go now, the rest and the real verb in the next message. */
  if (written >= 1) {
    // Tells CL_RcveChain to queue the call again once these items are answered. chainPosition is
    // still 0, so no reply item can pass for the real verb. Answered items lose their marks, so
    // the next message has fewer of them to carry.
    call->continuation = 1;
    STRM_PutInt32At(stream, int32_t(countAt), written);
    STRM_SetMark(stream);
    return CL_QUEUED;
  }
  // The first item did not fit an otherwise empty message. Another message would offer no more
  // room, so this is an error and not a split.
  CCCNTXT_PostDiagCode(call, CCU_MapError(4, STRM_ERR_FULL), call->request->verb);
  return CL_FAILED;
}

// Looks for a bracketed five-character SQLSTATE of class 08, the connection exceptions, at the
// very start: "[08S01] link lost" matches, with ']' at index 6. The length is tested first because
// index 6 is read.
bool CL_IsConnectionFailureText(const char* text, size_t length) {
  return length >= 7 && text[0] == '[' && text[6] == ']' && text[1] == '0' && text[2] == '8';
}

// Adds the server's records to the context's diagnostics. A null context still has them read, so
// the stream moves on and connection failures are noticed. Returns 1 with a diagnostic posted when
// the stream breaks.
int CL_RcveServerDiags(LAMBIC_VerbCall* call, CCCNTXT_Header* context, STRM_Stream* stream) {
  uint32_t verb = call->request->verb;
  int32_t count = 0;
  STRM_GetCompactInt32(stream, &count);
  /* A record takes at least 7 bytes: an empty text and six one-byte numbers. */
  if (STRM_GetError(stream) != 0 || count < 0 || uint64_t(count) * 7 > STRM_GetRemaining(stream)) {
    // A count that merely claims too much, such as 100 records in 500 bytes, leaves no error in
    // the stream, so STRM_ERR_LENGTH stands for it.
    uint16_t error = STRM_GetError(stream) != 0 ? STRM_GetError(stream) : uint16_t(STRM_ERR_LENGTH);
    CCCNTXT_PostDiagCode(call, CCU_MapError(4, error), verb);
    return 1;
  }
  call->connection->connectionFailureSeen = 0;
  for (int32_t i = 0; i < count; ++i) {
    int32_t size = STRM_PeekStringSize(stream);
    if (STRM_GetError(stream) != 0) break;
    if (size < 0) size = 0;
    // The text gets its size plus a terminator, capped so that an overlong one is cut to
    // CCCNTXT_DIAG_TEXT_MAX characters.
    size_t room = size_t(size) + 1 > CCCNTXT_DIAG_TEXT_MAX + 1 ? CCCNTXT_DIAG_TEXT_MAX + 1 : size_t(size) + 1;
    std::vector<char> text(room, '\0');
    STRM_GetString(stream, text.data(), int32_t(room));
    int32_t number = 0, valueA = 0, valueB = 0;
    int16_t severity = 0, source = 0;
    uint32_t itemVerb = 0;
    STRM_GetCompactInt32(stream, &number);
    STRM_GetCompactInt16(stream, &severity);
    STRM_GetCompactInt16(stream, &source);
    STRM_GetCompactUInt32(stream, &itemVerb);
    // The second value travels ahead of the first; swapping these two reads would exchange them in
    // every record.
    STRM_GetCompactInt32(stream, &valueB);
    STRM_GetCompactInt32(stream, &valueA);
    // A record broken off in the middle is not stored. Those before it stay, and the error is
    // posted after the loop.
    if (STRM_GetError(stream) != 0) break;
    size_t length = strnlen(text.data(), room);
    if (CL_IsConnectionFailureText(text.data(), length)) call->connection->connectionFailureSeen = 1;
    // Comes after all fields are read, so that the stream stands at the next record whether or not
    // this one is kept.
    if (context == nullptr || context->diagnostics == nullptr) continue;
    DIAGL_Record* record = nullptr;
    if (DIAGL_AddRecord(context->diagnostics, length + 1, &record, coreStack()) != 0 || record == nullptr) {
      CCU_ErrorStack_Dump(coreStack());
      continue;
    }
    std::memcpy(record->text, text.data(), length + 1);
    record->messageNumber = uint32_t(number);
    record->firstCode = uint16_t(source);
    record->secondCode = uint16_t(severity);
    record->verb = itemVerb;
    record->valueA = uint32_t(valueA);
    record->valueB = uint32_t(valueB);
    context->diagnosticCount += 1;
  }
  // connectionFailureSeen speaks of this reply alone, while connectionFailure is not cleared here
  // and is what property 2011 reports.
  if (call->connection->connectionFailureSeen) call->connection->connectionFailure = 1;
  if (STRM_GetError(stream) != 0) {
    postStreamError(call, stream);
    return 1;
  }
  return 0;
}

// Walks a chained reply and hands each item to its receive half. Status 0 reads everything, 2
// reads a chain in which one item failed, and 1 reads nothing and only cleans up. The result is
// the real verb's own code, CL_QUEUED when a split chain goes on, or CL_FAILED.
int CL_RcveChain(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream, int status) {
  CCCNTXT_Header* context = asContext(data);
  uint32_t verb = call->request->verb;
  bool seenReal = false;
  bool realMade = false;  /* the real verb's receive succeeded (a Logon then holds its new logon) */
  bool failed = false;
  int outcome = status != 0 ? CL_FAILED : CL_DONE;
  int32_t count = 0, failing = 0;

  if (status != 1) {
    STRM_GetInt32Checked(stream, &count);
    STRM_GetInt32Checked(stream, &failing);
    /* An item takes at least 6 bytes: verb, length and trailer. */
    if (STRM_GetError(stream) != 0 || count < 0 || uint64_t(count) * 6 > STRM_GetRemaining(stream)) {
      if (status == 0)
        CCCNTXT_PostDiagCode(call, CCU_MapError(4, STRM_GetError(stream) != 0 ? STRM_GetError(stream)
                                                                               : uint16_t(STRM_ERR_PAST_END)),
                             verb);
      failed = true;
    } else if (count == 0) {
      if (status == 0) CCCNTXT_PostDiagCode(call, CCU_DIAG_EMPTY_CHAIN, verb);
      failed = true;
    }
  } else {
    failed = true;
  }

  // Diagnostic items were not in the request, so they are left out to stay in step with the
  // positions CL_SendChain gave. In a reply of verbs 19, 11, 14 the last is the third item but has
  // position 2.
  int32_t position = 0;  /* items seen, not counting verb-11 items */
  int32_t describeItem = 0;  /* 1-based reply index of an answered automatic describe */
  for (int32_t index = 0; !failed && index < count; ++index) {
    uint32_t itemVerb = 0;
    int32_t length = 0;
    STRM_GetCompactUInt32(stream, &itemVerb);
    STRM_GetInt32Checked(stream, &length);
    if (STRM_GetError(stream) != 0 || length < 0 || uint32_t(length) > STRM_GetRemaining(stream)) {
      CCCNTXT_PostDiagCode(call, CCU_MapError(4, STRM_GetError(stream) != 0 ? STRM_GetError(stream)
                                                                             : uint16_t(STRM_ERR_PAST_END)),
                           verb);
      failed = true;
      break;
    }
    uint32_t remainingAtBody = STRM_GetRemaining(stream);
    // failing counts all reply items from 1, diagnostics included; only that item is passed the
    // failed status.
    int itemStatus = index + 1 == failing ? status : 0;
    /* The item's receive sees its own body and nothing more: a body shorter than its reader
    ** needs ends in a stream error instead of reading the trailer and the next item. */
    const uint32_t messageLength = stream->length;
    BUFMGR_Buf* const messageBuffer = stream->buffer;
    // A message length of 200 with 150 bytes remaining puts the body at 50; an item length of 30
    // then ends the stream at 80.
    stream->length = messageLength - remainingAtBody + uint32_t(length);
    bool readsOwnCopy = false;  /* a Fetch keeps its block in a copy of the stream */
    if (itemVerb != 11) ++position;
    if (itemVerb != 11 && position == call->chainPosition && itemVerb == verb && !seenReal) {
      seenReal = true;
      call->chainPosition = 0;
      readsOwnCopy = verb == 8;
      int rc = call->savedRcve != nullptr ? call->savedRcve(call, data, stream, itemStatus) : CL_FAILED;
      realMade = itemStatus == 0 && rc != CL_FAILED;
      // When this item is the failed one, outcome is already CL_FAILED and the walk goes on, so
      // that diagnostic items behind it are still read.
      if (itemStatus == 0) {
        if (rc == CL_FAILED) {
          outcome = CL_FAILED;
          failed = true;
        } else {
          outcome = rc;
        }
      }
    } else if (itemVerb == 11) {
      // Diagnostics go to the handle the call was made on, or to the request's own context when
      // there is none or when the request itself is verb 11.
      CCCNTXT_Header* target = verb == 11 || call->handleContext == nullptr ? context : call->handleContext;
      if (itemStatus == 0 && CL_RcveServerDiags(call, target, stream) != 0) failed = true;
    } else if (itemVerb == 19) {
      /* Provide items clear the levels in the order they were written. */
      CCCNTXT_Header* levels[3] = {call->connection != nullptr ? &call->connection->header : nullptr,
                                   logonOf(context), cursorOf(context) ? context : nullptr};
      CCCNTXT_Header* level = nullptr;
      for (CCCNTXT_Header* l : levels)
        if (level == nullptr && l != nullptr && (l->pending & CCCNTXT_PENDING_PROVIDE)) level = l;
      if (level == nullptr) {
        MSGMGR_Arg argument = MSGMGR_IntArg(itemVerb);
        MSGMGR_Args arguments{&argument, 1};
        CCCNTXT_PostDiagCode(call, CCU_DIAG_UNEXPECTED_ITEM, verb, &arguments);
        failed = true;
      } else {
        // The mark has to go with the list, because the next Provide item picks its level by the
        // first mark still set.
        CCCNTXT_ClearPendingProperties(level);
      }
    } else {
      bool automatic = (itemVerb == 10 && call->describePosition == position) ||
                       (itemVerb == 42 && call->paramDescribePosition == position);
      uint32_t bits = pendingBitsOf(itemVerb);
      // Apart from verb 1, an item is accepted only if it was added as an automatic describe or
      // one of its pending marks is still set; anything else was not asked for and ends the chain.
      bool expected = automatic || itemVerb == 1 || (bits != 0 && context != nullptr && (context->pending & bits));
      CL_RcveFn rcve = itemFor(itemVerb).rcve;
      if (!expected || rcve == nullptr) {
        MSGMGR_Arg argument = MSGMGR_IntArg(itemVerb);
        MSGMGR_Args arguments{&argument, 1};
        // An expected item without a receive function is an internal error of the client, while an
        // item nobody asked for is reported as unexpected.
        uint32_t number = rcve == nullptr && expected ? uint32_t(CCU_DIAG_INTERNAL) : uint32_t(CCU_DIAG_UNEXPECTED_ITEM);
        CCCNTXT_PostDiagCode(call, number, verb,
                             &arguments);
        failed = true;
      } else {
        LAMBIC_Request request = *call->request;
        request.verb = itemVerb;
        LAMBIC_VerbCall item = *call;
        item.request = &request;
        // Kept as a reply index and not as a position, because it is compared with failing, which
        // counts diagnostic items too.
        if (automatic) describeItem = index + 1;
        int rc = rcve(&item, data, stream, itemStatus);
        if (itemStatus == 0 && rc == CL_FAILED) {
          CCU_Result_Set(call->request->result, LAMBIC_ERROR);
          failed = true;
        } else if (itemStatus == 0 && context != nullptr) {
          /* Answered: the item must not travel again. */
          context->pending &= ~bits;
        }
      }
    }
    // The full length is put back only if the stream still holds the same buffer; a receive half
    // may have taken it away, and the old length would not belong to what is there now.
    if (stream->buffer == messageBuffer) stream->length = messageLength;
    if (failed) break;
    uint32_t consumed = remainingAtBody - STRM_GetRemaining(stream);
    /* A receive that ran stops exactly at the end of its body; one that stops short read
    ** something other than what the server meant (Provide reads nothing, a Fetch skips). */
    bool ranReader = itemStatus == 0 && itemVerb != 19 && !readsOwnCopy;
    if (STRM_GetError(stream) != 0 || consumed > uint32_t(length) || (ranReader && consumed != uint32_t(length))) {
      CCCNTXT_PostDiagCode(call, CCU_DIAG_BAD_TRAILER, verb);
      failed = true;
      break;
    }
    // Steps over what no reader took, such as the body of a Provide item or the rest of a failed
    // one, so that the trailer is next.
    STRM_Skip(stream, int32_t(uint32_t(length) - consumed));
    int16_t trailer = 0;
    STRM_GetCompactInt16(stream, &trailer);
    if (STRM_GetError(stream) != 0) {
      postStreamError(call, stream);
      failed = true;
      break;
    }
    if (trailer != CL_CHAIN_TRAILER) {
      CCCNTXT_PostDiagCode(call, CCU_DIAG_BAD_TRAILER, verb);
      failed = true;
      break;
    }
  }

  if (!failed) {
    if (call->continuation && outcome != CL_FAILED) {
      call->continuation = 0;
      // The saved pair is passed, not the chain's: CCQUEUE_Add stores what it is given as the
      // verb's own pair, and the chain functions would otherwise end up calling themselves.
      if (CCQUEUE_Append(call, data, call->savedSend, call->savedRcve) != 0) {
        failed = true;
        seenReal = false;
      } else {
        return CL_QUEUED;
      }
    } else if (!seenReal) {
      // The chain was read to its end without an answer to the real verb. With an error reply the
      // failure is already in the result, so no further diagnostic is posted.
      if (outcome != CL_FAILED) CCCNTXT_PostDiagCode(call, CCU_DIAG_UNEXPECTED_ITEM, verb);
      failed = true;
    } else {
      /* Only the automatic describe failed: the real verb succeeded. */
      if (describeItem != 0 && failing == describeItem) *call->request->result = LAMBIC_SUCCESS;
      return outcome;
    }
  }

  /* Ending with an error.  The pending marks go first: a receive half called with status 1 may
  ** release the very context they live in (a Logon's).  Close, Logoff and Logon release their
  ** context in their receive half whatever the status, so once it ran the context is gone (a
  ** logon being made has nothing pending anyway). */
  if (verb != 3 && verb != 13 && verb != 12) clearAllPending(context);
  // If the real verb's item never came, its receive half still runs once, with status 1, to
  // release what the call had prepared.
  if (!seenReal && call->savedRcve != nullptr) call->savedRcve(call, data, stream, 1);
  /* A Logon whose item was read before the chain broke gives its logon back: a failed exchange
  ** leaves no handle (its receive half with status 1 releases the logon and clears the handle). */
  if (seenReal && realMade && verb == 12 && call->savedRcve != nullptr) call->savedRcve(call, data, stream, 1);
  CCU_Result_Set(call->request->result, LAMBIC_ERROR);
  return CL_FAILED;
}
