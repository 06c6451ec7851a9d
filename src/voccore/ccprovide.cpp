/*
** ccprovide: Provide set/get/set-with-answer, deferral and the chain's Provide items (see
** ccprovide.h).
*/
#include "voccore/ccprovide.h"

#include <cstring>
#include <string>
#include <vector>

#include "vobb/memmgr.h"
#include "vobb/strmlib.h"
#include "voccore/cccntxt.h"
#include "voccore/ccqueue.h"
#include "voccore/ccutil.h"

namespace {

uint32_t typeOf(const CCCNTXT_Header* context) {
  return context != nullptr && context->entry != nullptr ? context->entry->type : 0;
}

// A connection, or a context without an entry, gives 0.
uint16_t serverIdOf(CCCNTXT_Header* context) {
  switch (typeOf(context)) {
    case CTXT_TYPE_LOGON: return reinterpret_cast<CCCNTXT_Logon*>(context)->serverLogonId;
    case CTXT_TYPE_CURSOR: return reinterpret_cast<CCCNTXT_Cursor*>(context)->serverCursorId;
    default: return 0;
  }
}

bool knownType(uint16_t type) { return type == CL_PROPERTY_INT || type == CL_PROPERTY_TEXT; }

// The arguments are the operation, the count, the records and the defer flag. The send and receive
// halves read them again from the request, so the caller's records must stay in place until the
// reply has been handled.
int32_t operationOf(LAMBIC_VerbCall* call) { return int32_t(call->request->args[0]); }
int32_t countOf(LAMBIC_VerbCall* call) { return int32_t(call->request->args[1]); }
CL_Property* propertiesOf(LAMBIC_VerbCall* call) { return reinterpret_cast<CL_Property*>(call->request->args[2]); }

/* Takes back the deferred properties a failed call added beyond `keep`. */
void dropPendingBeyond(CCCNTXT_Header* context, int32_t keep, bool hadPending) {
  // With nothing to keep, the whole list is cleared at once, and the pending mark is set again if
  // it was there before the call.
  if (keep == 0) {
    CCCNTXT_ClearPendingProperties(context);
    if (hadPending) context->pending |= CCCNTXT_PENDING_PROVIDE;
    return;
  }
  // Works from the end, so that entries of earlier calls stay untouched: with 3 to keep and 5
  // held, entries 4 and 3 lose their value copies.
  while (context->pendingPropertyCount > keep) {
    context->pendingPropertyCount -= 1;
    MMFLAT_FREE(context->pendingProperties[context->pendingPropertyCount].value, nullptr);
    context->pendingProperties[context->pendingPropertyCount].value = nullptr;
  }
}

}  // namespace

// Goes over the records in separate passes: check the server's, serve the local ones, then send or
// defer the server's. CL_QUEUED means CL_RcveProvide will finish the call; CL_DONE means no reply
// is awaited.
int CL_Provide(LAMBIC_VerbCall* call) {
  LAMBIC_Request* r = call->request;
  const uint32_t handleType = r->small;
  if (CCCNTXT_CheckHandleType(call, handleType, true, true) != CL_QUEUED) return CL_FAILED;
  if (handleType < CTXT_TYPE_CONNECTION || handleType > CTXT_TYPE_CURSOR) {
    CCCNTXT_PostDiagCode(call, CL_DIAG_PROPERTY_HANDLE, 19);
    return CL_FAILED;
  }
  int32_t operation = operationOf(call);
  int32_t count = countOf(call);
  CL_Property* properties = propertiesOf(call);
  bool defer = uint8_t(r->args[3]) != 0;
  if (properties == nullptr || count < 0) {
    CCCNTXT_PostDiagCode(call, CCU_DIAG_ARGUMENT, 19);
    return CL_FAILED;
  }
  // Only a plain set can wait. Operations 2 and 3 need an answer for the caller's records, and
  // deferred properties are always written as operation 1.
  if ((operation != CL_PROPERTY_SET && defer) || operation < 1 || operation > 3) {
    CCCNTXT_PostDiagCode(call, CL_DIAG_PROPERTY_MODE, 19);
    return CL_FAILED;
  }
  /* Every server property is checked before anything is served or sent. */
  for (int32_t i = 0; i < count; ++i) {
    // Local records are left to CL_ConnectionProperty, which makes its own checks of type and
    // value.
    if (CL_IsLocalProperty(properties[i].id)) continue;
    if (!knownType(properties[i].type)) {
      CCCNTXT_PostDiagCode(call, CL_DIAG_PROPERTY_TYPE, 19);
      return CL_FAILED;
    }
    if (properties[i].value == nullptr) {
      CCCNTXT_PostDiagCode(call, CCU_DIAG_ARGUMENT, 19);
      return CL_FAILED;
    }
  }
  int32_t serverCount = 0;
  for (int32_t i = 0; i < count; ++i) {
    CL_Property* p = &properties[i];
    if (!CL_IsLocalProperty(p->id)) {
      ++serverCount;
      continue;
    }
    uint32_t answer = CL_ConnectionProperty(p, call->handleContext, handleType, call,
                                            operation == CL_PROPERTY_GET ? CL_PROPERTY_GET : CL_PROPERTY_SET);
    /* Set with an answer: the value as the core now holds it (a property with no reader keeps
    ** the value the caller gave). */
    if (answer == 0 && operation == 3) {
      answer = CL_ConnectionProperty(p, call->handleContext, handleType, call, CL_PROPERTY_GET);
      if (answer == CL_DIAG_PROPERTY_MODE) answer = 0;
    }
    if (answer != 0) {
      CCCNTXT_PostDiagCode(call, answer, 19);
      return CL_FAILED;
    }
  }
  // CL_RcveProvide compares this with the count in the reply: five records, two of them local,
  // leave 3 here.
  call->scratch1 = serverCount;
  if (serverCount == 0) return CL_DONE;
  CCCNTXT_Header* context = call->handleContext;
  if (!defer) {
    // Only the immediate path needs an open connection; deferred properties just wait in the
    // context until a chained request takes them along.
    if (!call->connection->connected) {
      CCCNTXT_PostDiagCode(call, CCU_DIAG_NOT_CONNECTED, 19);
      return CL_FAILED;
    }
    // The context goes along as the entry's data, from which CL_SendProvide takes the server id
    // and handle type.
    return CCQUEUE_Append(call, context, CL_SendProvide, CL_RcveProvide) == 0 ? CL_QUEUED : CL_FAILED;
  }
  // Count and mark are taken before the first add, as the state dropPendingBeyond goes back to.
  const int32_t before = context->pendingPropertyCount;
  const bool hadPending = (context->pending & CCCNTXT_PENDING_PROVIDE) != 0;
  for (int32_t i = 0; i < count; ++i) {
    const CL_Property* p = &properties[i];
    if (CL_IsLocalProperty(p->id)) continue;
    int rc = CCCNTXT_AddPendingProperty(context, p->id, p->type, p->value);
    if (rc != CTXT_OK) {
      dropPendingBeyond(context, before, hadPending);
      CCCNTXT_PostDiagCode(call, rc == CTXT_ERR_MEMORY ? uint32_t(CCU_DIAG_NO_MEMORY) : uint32_t(CL_DIAG_PROPERTY_TYPE), 19);
      return CL_FAILED;
    }
  }
  return CL_DONE;
}

int CL_PutProperties(LAMBIC_VerbCall* call, STRM_Stream* stream, CCCNTXT_Header* context, int32_t operation,
                     int32_t count, const CL_Property* properties, bool includeLocal) {
  if (operation < 1 || operation > 3) {
    CCCNTXT_PostDiagCode(call, CL_DIAG_PROPERTY_MODE, 19);
    return CL_FAILED;
  }
  // Counted and checked in a pass of its own, because the count stands ahead of the records in the
  // body and a bad type must be refused before anything is written.
  int32_t written = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (!includeLocal && CL_IsLocalProperty(properties[i].id)) continue;
    if (!knownType(properties[i].type)) {
      CCCNTXT_PostDiagCode(call, CL_DIAG_PROPERTY_TYPE, 19);
      return CL_FAILED;
    }
    ++written;
  }
  // Set before the first string is written, so that texts go out in the connection's conversion.
  STRM_SetTranslit(stream, call->connection != nullptr ? call->connection->translit : nullptr);
  STRM_PutCompactUInt16(stream, serverIdOf(context));
  STRM_PutCompactInt16(stream, int16_t(typeOf(context)));
  STRM_PutCompactInt16(stream, int16_t(operation));
  STRM_PutCompactInt32(stream, written);
  for (int32_t i = 0; i < count; ++i) {
    const CL_Property* p = &properties[i];
    // Must leave out the same records as the counting loop, or the count already written would be
    // wrong.
    if (!includeLocal && CL_IsLocalProperty(p->id)) continue;
    STRM_PutUInt32(stream, p->id);
    STRM_PutCompactInt16(stream, int16_t(p->type));
    if (operation == CL_PROPERTY_GET) continue;
    if (p->type == CL_PROPERTY_INT) {
      int32_t value = 0;
      std::memcpy(&value, p->value, sizeof value);
      STRM_PutInt32(stream, value);
    } else {
      STRM_PutString(stream, static_cast<const char*>(p->value));
    }
  }
  return CL_QUEUED;
}

int CL_SendProvide(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream) {
  return CL_PutProperties(call, stream, static_cast<CCCNTXT_Header*>(data), operationOf(call), countOf(call),
                          propertiesOf(call), false);
}

int CL_RcveProvide(LAMBIC_VerbCall* call, void*, STRM_Stream* stream, int status) {
  // Nothing is read on a failed status, and the caller's records keep their values.
  if (status != 0) return CL_FAILED;
  int32_t operation = operationOf(call);
  if (operation == CL_PROPERTY_SET) return CL_DONE;
  int32_t answered = 0;
  STRM_GetInt32(stream, &answered);
  if (STRM_GetError(stream) != 0) {
    CCCNTXT_PostDiagCode(call, CCU_MapError(4, STRM_GetError(stream)), 19);
    return CL_FAILED;
  }
  // Checked before any value is read: the values carry no ids, so a different count would pair
  // them with the wrong records.
  if (answered != call->scratch1) {
    CCCNTXT_PostDiagCode(call, CL_DIAG_ANSWER_COUNT, 19);
    return CL_FAILED;
  }
  /* The whole answer is read before any record changes: a short or broken reply leaves the
  ** caller's values as they were. */
  struct Answer {
    CL_Property* record;
    int32_t number;
    // Sized by the record's length, terminator included. It stays empty for a record of length 0,
    // which the copy loop below then skips.
    std::vector<char> text;
  };
  std::vector<Answer> answers;
  int32_t count = countOf(call);
  CL_Property* properties = propertiesOf(call);
  for (int32_t i = 0; i < count; ++i) {
    CL_Property* p = &properties[i];
    if (CL_IsLocalProperty(p->id)) continue;
    Answer a{p, 0, {}};
    if (p->type == CL_PROPERTY_INT) {
      STRM_GetInt32(stream, &a.number);
    } else if (p->type == CL_PROPERTY_TEXT) {
      if (p->length == 0) {
        STRM_SkipString(stream);  // no room even for the terminator
      } else {
        a.text.assign(p->length, '\0');
        // The room is passed as an int32_t, so a larger length is capped at 0x7FFFFFFF instead of
        // turning negative.
        STRM_GetString(stream, a.text.data(), int32_t(p->length > 0x7FFFFFFFu ? 0x7FFFFFFFu : p->length));
      }
    } else {
      CCCNTXT_PostDiagCode(call, CL_DIAG_PROPERTY_TYPE, 19);
      return CL_FAILED;
    }
    if (STRM_GetError(stream) != 0) {
      CCCNTXT_PostDiagCode(call, CCU_MapError(4, STRM_GetError(stream)), 19);
      return CL_FAILED;
    }
    answers.push_back(std::move(a));
  }
  for (Answer& a : answers) {
    if (a.record->type == CL_PROPERTY_INT) {
      std::memcpy(a.record->value, &a.number, sizeof a.number);
      // With the value 1, CL_SendChain adds a parameter describe behind a later verb 1. A plain
      // set never gets here, since operation 1 has returned above.
      if (a.record->id == CL_PROPERTY_DESCRIBE_PARAMETERS) call->connection->describeParameters = a.number;
    } else if (!a.text.empty()) {
      // The whole buffer is written, not just the text: a record of length 16 has all 16 bytes
      // replaced even by a short answer.
      std::memcpy(a.record->value, a.text.data(), a.text.size());
    }
  }
  return CL_DONE;
}

// The records built here only borrow the value pointers. The context keeps the values until its
// list is cleared, so an item that did not fit one message can be written again in the next.
int CL_PutPendingProperties(LAMBIC_VerbCall* call, CCCNTXT_Header* context, STRM_Stream* stream) {
  std::vector<CL_Property> records;
  records.reserve(size_t(context->pendingPropertyCount));
  for (int32_t i = 0; i < context->pendingPropertyCount; ++i) {
    const CCCNTXT_PendingProperty& stored = context->pendingProperties[i];
    if (!knownType(stored.type)) {
      CCCNTXT_PostDiagCode(call, CL_DIAG_PROPERTY_TYPE, 19);
      return CL_FAILED;
    }
    uint32_t length = stored.type == CL_PROPERTY_INT ? 4u : uint32_t(std::strlen(static_cast<const char*>(stored.value)));
    records.push_back(CL_Property{stored.id, length, stored.type, stored.value});
  }
  // Local ids are included, so every stored record is written whatever its id.
  return CL_PutProperties(call, stream, context, CL_PROPERTY_SET, int32_t(records.size()), records.data(), true);
}

// data is the context whose list is sent, which can be the connection or logon above the cursor
// the request runs on.
int CL_SendPendingProvide(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream) {
  return CL_PutPendingProperties(call, static_cast<CCCNTXT_Header*>(data), stream);
}
