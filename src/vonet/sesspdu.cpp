/*
** sesspdu: what the protocol machine does around each SPDU.  Before one is sent it steps the
** state table, builds the parameter record (Connect/Accept parameters, refusal and abort reasons,
** the 5-byte cancel) and fills the framing context with the request id; when one has been
** received it steps the table, takes over what the peer said (selectors, negotiated values,
** abort reasons, the cancelled request's counter) and tells the session manager what it was.
*/
#include <cstring>

#include "vobb/stasync.h"
#include "vonet/pktlib.h"
#include "vonet/session.h"
#include "vonet/spdu.h"
#include "vonet/wirebuf.h"

namespace {

// Copies all 16 bytes whatever the length says, so the padding behind a 6-byte address travels
// along. A length above the maximum becomes 0, which sends the selector as empty instead of
// failing the request.
SPDU_Selector toSpdu(const SESSION_Selector& s) {
  SPDU_Selector out{};
  out.length = s.length <= SPDU_SELECTOR_MAX ? s.length : 0;
  std::memcpy(out.bytes, s.bytes, sizeof out.bytes);
  return out;
}

// The peer supplies this selector, so its length is bounded before it sizes the copy. The bytes
// start as spaces and only the valid ones are overwritten: a length of 6 gives 6 address bytes and
// 10 spaces, and an oversized length gives length 0 and all spaces.
SESSION_Selector fromSpdu(const SPDU_Selector& s) {
  SESSION_Selector out{};
  std::memset(out.bytes, ' ', sizeof out.bytes);
  out.length = s.length <= SESSION_SELECTOR_MAX ? s.length : 0;
  std::memcpy(out.bytes, s.bytes, out.length);
  return out;
}

/* Resets a record to a type without a data block. */
void bareRecord(SPDU_Params* params, uint32_t type) {
  // A data block that the record still points to is not freed here, only forgotten. Whoever reuses
  // a record must have released its block first.
  params->type = type;
  params->data = nullptr;
}

/* Moves the machine by an outgoing event and gives the type of the SPDU that carries it, the record
** reset to that type. */
int outgoingRecord(SESSION_Handle* session, uint32_t event, SPDU_Params* params, uint32_t* type, const char* fn,
                   ERRLIB_ErrorStack* stack) {
  // The table is stepped first, so an event that the present state does not permit fails before
  // the record is touched. Once the step has succeeded nothing here undoes it: a failure further
  // on leaves the session in the new state.
  if (SESSION_Protocol(session, event, SESSION_DIR_OUT, stack) != 0) {
    return SESSION_Push(stack, SESSION_ERR_STATE, fn, __LINE__);
  }
  if (SESSION_IndicationToSpduType(event, type, stack) != 0) {
    // The error is pushed under the name passed in as fn, so it reads as the caller's own. The
    // callers therefore return this result at once without pushing another record.
    return SESSION_Push(stack, SESSION_ERR_OUT_EVENT, fn, __LINE__);
  }
  bareRecord(params, *type);
  return 0;
}

/* The 5-byte expedited record {kind, u32}. */
int expDataPut(SPDU_Params* params, uint8_t kind, uint32_t value, ERRLIB_ErrorStack* stack) {
  // The value goes out in network order behind the kind byte: a cancel of request 7 becomes 01 00
  // 00 00 07.
  uint8_t record[SESSION_EXPDATA_RECORD_LEN];
  record[0] = kind;
  wirebuf::storeU32(record + 1, value);
  return SPDU_Param_ExpData_Put(params, record, sizeof record, stack);
}

/* Reads a received expedited record; false when it is not a readable {kind, u32}. */
bool expDataGet(const SPDU_Params* params, uint8_t* kind, uint32_t* value, ERRLIB_ErrorStack* stack) {
  // The buffer has room for the largest expedited record, not just for 5 bytes, so a longer one
  // can still be read. Whatever follows the fifth byte is ignored.
  uint8_t record[SPDU_EXPDATA_MAX];
  size_t length = 0;
  if (SPDU_Param_ExpData_Get(params, record, sizeof record, &length, stack) != 0) return false;
  // With an empty record there is no kind byte to look at. This exit pushes nothing on the stack,
  // so the callers add SESSION_ERR_PARAM themselves.
  if (length < 1) return false;
  *kind = record[0];
  *value = 0;
  // A short record is judged by its kind. A cancel under 5 bytes names no request and is rejected,
  // while another kind is accepted with value 0, which SESSION_HandleIncomingReply treats as
  // nothing to report.
  if (length >= SESSION_EXPDATA_RECORD_LEN) {
    *value = wirebuf::loadU32(record + 1);
  } else if (record[0] == SESSION_EXPDATA_CANCEL) {
    return false;
  }
  return true;
}

/* Size of a dead-connection probe: a typed-data SPDU header and a Reply's framing. */
int deadProbeLength(const SESSION_Handle* s, size_t* length, ERRLIB_ErrorStack* stack) {
  size_t spdu = 0;
  size_t framing = 0;
  // The framing size depends on the conversation and on the lengths of the object key and
  // operation, so the result holds just for their present values. On failure *length is left
  // unwritten.
  if (SPDU_GetLen(SPDU_TYPE_TYPED_DATA, &spdu, stack) != 0 ||
      PKTLIB_GetOverhead(s->conversation.protocol, PKTLIB_MSG_REPLY, std::strlen(s->objectKey),
                         std::strlen(s->operation), &framing, stack) != 0) {
    return 1;
  }
  *length = spdu + framing;
  return 0;
}

}  // namespace

// Called as the last step of SESSION_HandleUserRequest and SESSION_HandleUserReply. The message
// type follows from the role and, for a responder, from the SPDU type; the request id is whatever
// the caller passes, as numbering is not done here.
int SESSION_PktCntxt_Fill(PKTLIB_Cntxt* framing, const SESSION_Handle* session, uint32_t spduType,
                          uint32_t requestId, ERRLIB_ErrorStack* stack) {
  if (framing == nullptr || session == nullptr) {
    return SESSION_Push(stack, SESSION_ERR_PARAM, "SESSION_PktCntxt_Fill", __LINE__);
  }
  framing->protocol = session->conversation.protocol;
  framing->major = session->conversation.major;
  framing->minor = session->conversation.minor;
  framing->fragmentState = PKTLIB_FRAG_WHOLE;
  framing->responseExpected = 1;
  if (session->role == SESSION_ROLE_INITIATOR) {
    // What an initiator sends is framed as a request, its aborts and cancels included. On the
    // responder's side a provider abort still travels as a reply; the user abort alone takes the
    // close message.
    framing->messageType = PKTLIB_MSG_REQUEST;
  } else if (spduType == SPDU_TYPE_USER_ABORT) {
    /* A responder that gives up closes the connection rather than answering. */
    framing->messageType = PKTLIB_MSG_CLOSECONNECTION;
    // No answer can follow a message that closes the connection.
    framing->responseExpected = 0;
  } else {
    framing->messageType = PKTLIB_MSG_REPLY;
  }
  framing->requestId = requestId;
  framing->objectKey = session->objectKey;
  framing->operation = session->operation;
  return 0;
}

// Both sides run this: the responder on the Connect, the initiator on the Accept. Values can only
// shrink: units and options become the common bits, each TDU size the smaller of the two. All
// checks come before the first assignment, so a failed negotiation leaves the session's values as
// they were.
int SESSION_Negotiate(SESSION_Handle* session, uint32_t peerMaxTduResponder, uint32_t peerMaxTduInitiator,
                      uint32_t peerUnits, uint32_t peerOptions, ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "SESSION_Negotiate";
  if (session == nullptr) return SESSION_Push(stack, SESSION_ERR_PARAM, kFn, __LINE__);
  // For example, own units 0x35 against a peer's 0x15 leave 0x15: typed data (0x20) is dropped,
  // and table rows that need that unit stop matching.
  const uint32_t units = session->functionalUnits & peerUnits;
  /* Without the kernel unit no row of the table could ever match again. */
  if ((units & SESSION_FU_KERNEL) == 0) return SESSION_Push(stack, SESSION_ERR_NEGOTIATION, kFn, __LINE__);
  /* The TDU this side sends within must carry the framing and the largest unit it sends whole
  ** (a cancel: expedited data with its 5-byte record); data is cut into pieces of what is left.
  ** A peer offering less (0 included) would make every later send fail. */
  size_t overhead = 0;
  size_t expedited = 0;
  if (PKTLIB_GetOverhead(session->conversation.protocol, PKTLIB_MSG_REQUEST, std::strlen(session->objectKey),
                         std::strlen(session->operation), &overhead, stack) != 0 ||
      SPDU_GetLen(SPDU_TYPE_EXPEDITED, &expedited, stack) != 0)
    return SESSION_Push(stack, SESSION_ERR_NEGOTIATION, kFn, __LINE__);
  const size_t floor = overhead + expedited + SESSION_EXPDATA_RECORD_LEN;
  // The initiator size limits what the initiator sends, the responder size what the responder
  // sends. The floor is applied to this side's sending direction.
  const uint32_t ownDirection = session->role == SESSION_ROLE_INITIATOR ? peerMaxTduInitiator : peerMaxTduResponder;
  if (ownDirection < floor) return SESSION_Push(stack, SESSION_ERR_NEGOTIATION, kFn, __LINE__);
  session->functionalUnits = units;
  session->protocolOptions &= peerOptions;
  // With 32768 here and 8192 from the peer the result is 8192; a larger offer from the peer
  // changes nothing. The responder's Accept carries the sizes it has already lowered, so the
  // initiator arrives at the same pair.
  if (peerMaxTduInitiator < session->maxTduInitiator) session->maxTduInitiator = peerMaxTduInitiator;
  if (peerMaxTduResponder < session->maxTduResponder) session->maxTduResponder = peerMaxTduResponder;
  return 0;
}

// Fills a caller's buffer without a session or a state step. Reason 258 gives 02 00 00 01 02. An
// initiator that receives such a record takes a nonzero reason as an exception report.
int SESSION_ExpDataAbort_Build(uint8_t* buffer, size_t length, uint32_t reason, ERRLIB_ErrorStack* stack) {
  if (buffer == nullptr || length != SESSION_EXPDATA_RECORD_LEN) {
    return SESSION_Push(stack, SESSION_ERR_PARAM, "SESSION_ExpDataAbort_Build", __LINE__);
  }
  buffer[0] = SESSION_EXPDATA_ENDPOINT_ABORT;
  wirebuf::storeU32(buffer + 1, reason);
  return 0;
}

// The request type is turned into an event, the event steps the table and yields the SPDU type,
// and that type decides which parameters are put into the record. The request is numbered and the
// framing filled last. There is no role check here; the role is part of the table's key, so the
// step decides.
int SESSION_HandleUserRequest(SESSION_Handle* session, uint32_t requestType, PKTLIB_Cntxt* framing,
                              SPDU_Params* params, ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "SESSION_HandleUserRequest";
  if (session == nullptr || framing == nullptr || params == nullptr) {
    return SESSION_Push(stack, SESSION_ERR_PARAM, kFn, __LINE__);
  }
  uint32_t event = 0;
  uint32_t type = 0;
  if (SESSION_ReqTypeToIndication(requestType, &event, stack) != 0) {
    return SESSION_Push(stack, SESSION_ERR_REQUEST_TYPE, kFn, __LINE__);
  }
  if (int failed = outgoingRecord(session, event, params, &type, kFn, stack); failed != 0) return failed;
  int rc = 0;
  switch (type) {
    case SPDU_TYPE_CONNECT: {
      const SPDU_Selector calling = toSpdu(session->calling);
      const SPDU_Selector called = toSpdu(session->called);
      // The full set of units is offered, not the session's current one; the Accept then brings
      // the set down through SESSION_Negotiate.
      rc = SPDU_Param_Connect_Put(params, SESSION_FU_OFFERED, &calling, &called, session->protocolOptions,
                                  session->maxTduInitiator, session->maxTduResponder, stack);
      break;
    }
    case SPDU_TYPE_PROVIDER_ABORT:
      // Source and reason must both have been recorded before a provider abort is requested, for
      // example with SESSION_AbortParam_Set. Zero in either means that none is set.
      if (session->abortSource == 0 || session->abortReason == 0) {
        return SESSION_Push(stack, SESSION_ERR_NO_ABORT, kFn, __LINE__);
      }
      rc = SPDU_Param_PAbort_Put(params, session->abortReason, stack);
      break;
    case SPDU_TYPE_USER_ABORT:
      // Recorded in the session as well as sent, so that this side can later report the abort as
      // its own.
      session->abortSource = SESSION_SRC_USER_ABORT;
      session->abortReason = 4;
      rc = SPDU_Param_UAbort_Put(params, session->abortReason, stack);
      break;
    case SPDU_TYPE_EXPEDITED:
      /* The cancel names the request it cancels: the last one built. */
      rc = expDataPut(params, SESSION_EXPDATA_CANCEL, session->requestCounter, stack);
      break;
    default:
      break;
  }
  if (rc != 0) return SESSION_Push(stack, SESSION_ERR_PARAM, kFn, __LINE__);
  // Numbering comes after the switch because the cancel needs the previous number. With the
  // counter at 7, a cancel carries 7 in its record and itself goes out as request 8. A record that
  // could not be built uses up no number.
  ++session->requestCounter;
  if (type == SPDU_TYPE_TYPED_DATA) session->lastTypedRequest = session->requestCounter;
  return SESSION_PktCntxt_Fill(framing, session, type, session->requestCounter, stack);
}

// The responder's counterpart of SESSION_HandleUserRequest. Reply kind and status together select
// the event. The request id comes from the caller, since a reply must carry the id of the request
// it answers and not a number of its own.
int SESSION_HandleUserReply(SESSION_Handle* session, uint32_t replyKind, uint32_t requestId, uint32_t status,
                            PKTLIB_Cntxt* framing, SPDU_Params* params, ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "SESSION_HandleUserReply";
  if (session == nullptr || framing == nullptr || params == nullptr) {
    return SESSION_Push(stack, SESSION_ERR_PARAM, kFn, __LINE__);
  }
  if (session->role != SESSION_ROLE_RESPONDER) return SESSION_Push(stack, SESSION_ERR_RESPONDER_ONLY, kFn, __LINE__);
  uint32_t event = 0;
  uint32_t type = 0;
  if (SESSION_ReplyStatusToIndication(status, session, replyKind, &event, stack) != 0) {
    return SESSION_Push(stack, SESSION_ERR_REPLY_KIND, kFn, __LINE__);
  }
  /* An exception report may interrupt whatever the turn is. */
  if (event == SESSION_EV_EXCEPTION_REPORT) session->turn = 1;
  if (int failed = outgoingRecord(session, event, params, &type, kFn, stack); failed != 0) return failed;
  int rc = 0;
  switch (type) {
    case SPDU_TYPE_ACCEPT: {
      const SPDU_Selector calling = toSpdu(session->calling);
      const SPDU_Selector called = toSpdu(session->called);
      // By now the units, options and sizes are those left by the negotiation on the Connect, so
      // the Accept tells the initiator the outcome and not this side's original offer.
      rc = SPDU_Param_Accept_Put(params, session->functionalUnits, &calling, &called, session->protocolOptions,
                                 session->maxTduInitiator, session->maxTduResponder, stack);
      size_t probe = 0;
      // The probe figure is a by-product: if its size cannot be found the Accept still goes out
      // and the old figure stays. The test for 0 protects the division, which rounds down: a
      // 100-byte probe gives 10 per kilobyte, one above 1024 bytes gives 0.
      if (rc == 0 && deadProbeLength(session, &probe, stack) == 0 && probe != 0) {
        session->probesPerKilobyte = static_cast<uint32_t>(1024 / probe);
      }
      break;
    }
    case SPDU_TYPE_REFUSE:
      session->abortSource = SESSION_SRC_REFUSED;
      // The initiator tells the two apart by this number: it reports a Refuse with 42 as
      // SESSION_RESULT_REFUSED and one with 6 as SESSION_RESULT_ABORTED.
      session->abortReason = replyKind == SESSION_REPLY_CONNECT ? 42 : 6;
      rc = SPDU_Param_Refuse_Put(params, session->abortReason, stack);
      break;
    case SPDU_TYPE_PROVIDER_ABORT:
      if (session->abortSource == 0 || session->abortReason == 0) {
        return SESSION_Push(stack, SESSION_ERR_NO_ABORT, kFn, __LINE__);
      }
      rc = SPDU_Param_PAbort_Put(params, session->abortReason, stack);
      break;
    case SPDU_TYPE_EXPEDITED:
      // Echoes the counter that the incoming cancel named, so it must be read before the next line
      // clears it.
      rc = expDataPut(params, SESSION_EXPDATA_CANCEL, session->cancelCounter, stack);
      session->cancelCounter = 0;
      /* The cancel is answered: wake whoever waits for it to end. */
      if (STASYNC_StateLock(session->lock, stack) == 0) {
        // Changed and signalled under the lock, so that a thread in SESSION_WaitForCancelOff
        // cannot miss the change between testing the flag and going to sleep.
        session->cancelPending = 0;
        SESSION_WakeAll(session->lock, &session->cancelPending, stack);
        STASYNC_StateUnLock(session->lock, stack);
      } else {
        // SESSION_WakeAll needs the lock, so nobody is woken here. The flag is cleared all the
        // same, because the cancel has been answered and a later look at it must not find one
        // pending.
        session->cancelPending = 0;
      }
      break;
    case SPDU_TYPE_EXCEPTION_REPORT:
      // The reason has to be set beforehand, as with SESSION_ExcRptParam_Set; 0 stands for none.
      if (session->exceptionReason == 0) return SESSION_Push(stack, SESSION_ERR_NO_EXCEPTION_REASON, kFn, __LINE__);
      rc = SPDU_Param_ExcRpt_Put(params, session->exceptionReason, stack);
      break;
    default:
      break;
  }
  if (rc != 0) return SESSION_Push(stack, SESSION_ERR_PARAM, kFn, __LINE__);
  // Counts the typed-data answers since the last Connect, Finish or Data request;
  // SESSION_HandleIncomingRequest sets it back to 0 on each of those.
  if (type == SPDU_TYPE_TYPED_DATA) ++session->typedDataReplies;
  ++session->replyCounter;
  return SESSION_PktCntxt_Fill(framing, session, type, requestId, stack);
}

// The table is stepped before the parameters are read, so an SPDU that does not fit the state is
// rejected without its contents being used. *replyResult is written on success alone; after an
// error the caller must not read it.
int SESSION_HandleIncomingReply(SESSION_Handle* session, const PKTLIB_Cntxt* framing, const SPDU_Params* params,
                                uint32_t* replyResult, ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "SESSION_HandleIncomingReply";
  if (session == nullptr || framing == nullptr || params == nullptr || replyResult == nullptr) {
    return SESSION_Push(stack, SESSION_ERR_PARAM, kFn, __LINE__);
  }
  if (session->role != SESSION_ROLE_INITIATOR) return SESSION_Push(stack, SESSION_ERR_INITIATOR_ONLY, kFn, __LINE__);
  uint32_t event = 0;
  if (SESSION_SpduTypeToIndication(params->type, &event, stack) != 0) {
    return SESSION_Push(stack, SESSION_ERR_IN_SPDU_TYPE, kFn, __LINE__);
  }
  if (SESSION_Protocol(session, event, SESSION_DIR_IN, stack) != 0) {
    return SESSION_Push(stack, SESSION_ERR_STATE, kFn, __LINE__);
  }
  // A responder's user abort arrives as a close message and is therefore not counted as a reply.
  if (framing->messageType == PKTLIB_MSG_REPLY) ++session->repliesReceived;
  uint32_t result = SESSION_RESULT_NORMAL;
  uint32_t reason = 0;
  switch (params->type) {
    case SPDU_TYPE_ACCEPT: {
      uint32_t units = 0;
      uint32_t options = 0;
      uint32_t tduInitiator = 0;
      uint32_t tduResponder = 0;
      SPDU_Selector called{};
      // An Accept has the same parameters as a Connect and is read by the same routine. The
      // calling selector is skipped, since it is this side's own address.
      if (SPDU_Param_Connect_Get(params, &units, nullptr, &called, &options, &tduInitiator, &tduResponder, stack) != 0) {
        return SESSION_Push(stack, SESSION_ERR_PARAM, kFn, __LINE__);
      }
      session->called = fromSpdu(called);
      // The responder's size is passed first, the reverse of the order in which the record yields
      // them. Both are plain 32-bit numbers, so the compiler would not notice a swap.
      if (SESSION_Negotiate(session, tduResponder, tduInitiator, units, options, stack) != 0) {
        return SESSION_Push(stack, SESSION_ERR_NEGOTIATION, kFn, __LINE__);
      }
      break;
    }
    case SPDU_TYPE_REFUSE:
    case SPDU_TYPE_USER_ABORT:
    case SPDU_TYPE_PROVIDER_ABORT:
    case SPDU_TYPE_EXCEPTION_REPORT:
      if (SPDU_Param_Reason_Get(params, &reason, stack) != 0) return SESSION_Push(stack, SESSION_ERR_PARAM, kFn, __LINE__);
      if (params->type == SPDU_TYPE_EXCEPTION_REPORT) {
        // An exception is kept apart from the abort fields: source and reason of an abort stay
        // untouched.
        session->exceptionReason = reason;
        result = SESSION_RESULT_EXCEPTION;
      } else {
        session->abortSource = params->type == SPDU_TYPE_REFUSE       ? SESSION_SRC_REFUSED
                               : params->type == SPDU_TYPE_USER_ABORT ? SESSION_SRC_USER_ABORT
                                                                      : SESSION_SRC_PROVIDER_ABORT;
        session->abortReason = reason;
        // The number 42 counts only in a Refuse: Refuse with 42 gives REFUSED, Refuse with 6 gives
        // ABORTED, and a user abort gives ABORTED whatever its reason.
        result = params->type == SPDU_TYPE_REFUSE && reason == 42 ? SESSION_RESULT_REFUSED : SESSION_RESULT_ABORTED;
      }
      break;
    case SPDU_TYPE_DISCONNECT:
      // The key was assigned by the responder for this session and ends with it. If it cannot be
      // released, the whole reply fails.
      if (SESSION_Key_Deregister(session, stack) != 0) return SESSION_Push(stack, SESSION_ERR_NO_KEY, kFn, __LINE__);
      break;
    case SPDU_TYPE_EXPEDITED: {
      uint8_t kind = 0;
      uint32_t value = 0;
      if (!expDataGet(params, &kind, &value, stack)) return SESSION_Push(stack, SESSION_ERR_PARAM, kFn, __LINE__);
      /* The echo of our cancel changes nothing; an endpoint abort reads as an exception report. */
      if (kind != SESSION_EXPDATA_CANCEL && value != 0) {
        session->exceptionReason = value;
        result = SESSION_RESULT_EXCEPTION;
      }
      break;
    }
    case SPDU_TYPE_DATA_WHOLE:
      session->cancelCounter = 0;
      break;
    default:
      break;
  }
  *replyResult = result;
  return 0;
}

// The responder's side of an arriving SPDU: step the table, take over the parameters, then name
// the request for the session manager. As in SESSION_HandleUserRequest the role is left to the
// table, and *requestType is written on success alone.
int SESSION_HandleIncomingRequest(SESSION_Handle* session, const PKTLIB_Cntxt* framing, const SPDU_Params* params,
                                  uint32_t* requestType, ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "SESSION_HandleIncomingRequest";
  if (session == nullptr || framing == nullptr || params == nullptr || requestType == nullptr) {
    return SESSION_Push(stack, SESSION_ERR_PARAM, kFn, __LINE__);
  }
  uint32_t event = 0;
  if (SESSION_SpduTypeToIndication(params->type, &event, stack) != 0) {
    return SESSION_Push(stack, SESSION_ERR_IN_SPDU_TYPE, kFn, __LINE__);
  }
  if (SESSION_Protocol(session, event, SESSION_DIR_IN, stack) != 0) {
    return SESSION_Push(stack, SESSION_ERR_STATE, kFn, __LINE__);
  }
  if (framing->messageType == PKTLIB_MSG_REQUEST) ++session->requestsReceived;
  uint32_t reason = 0;
  switch (params->type) {
    case SPDU_TYPE_CONNECT: {
      uint32_t units = 0;
      uint32_t options = 0;
      uint32_t tduInitiator = 0;
      uint32_t tduResponder = 0;
      SPDU_Selector calling{};
      if (SPDU_Param_Connect_Get(params, &units, &calling, nullptr, &options, &tduInitiator, &tduResponder, stack) !=
          0) {
        return SESSION_Push(stack, SESSION_ERR_PARAM, kFn, __LINE__);
      }
      // Just the caller's address is taken over. The called selector stays this side's own and
      // goes back to the initiator in the Accept.
      session->calling = fromSpdu(calling);
      if (SESSION_Negotiate(session, tduResponder, tduInitiator, units, options, stack) != 0) {
        return SESSION_Push(stack, SESSION_ERR_NEGOTIATION, kFn, __LINE__);
      }
      /* Answer in the framing the initiator chose. */
      session->conversation = SESSION_Conversation{framing->protocol, framing->major, framing->minor};
      break;
    }
    case SPDU_TYPE_PROVIDER_ABORT:
    case SPDU_TYPE_USER_ABORT:
      if (SPDU_Param_Reason_Get(params, &reason, stack) != 0) return SESSION_Push(stack, SESSION_ERR_PARAM, kFn, __LINE__);
      session->abortSource =
          params->type == SPDU_TYPE_PROVIDER_ABORT ? SESSION_SRC_PROVIDER_ABORT : SESSION_SRC_USER_ABORT;
      session->abortReason = reason;
      break;
    case SPDU_TYPE_EXPEDITED: {
      uint8_t kind = 0;
      uint32_t value = 0;
      if (!expDataGet(params, &kind, &value, stack)) return SESSION_Push(stack, SESSION_ERR_PARAM, kFn, __LINE__);
      // This is the number that SESSION_HandleUserReply echoes. A second cancel before the answer
      // replaces it, and since the pending mark is a flag and not a count, one answer settles
      // both.
      session->cancelCounter = value;
      /* A cancel is pending until it is answered (SESSION_WaitForCancelOff waits for that). */
      if (kind == SESSION_EXPDATA_CANCEL) {
        // The result is kept so that the lock is released only if it was taken; the flag is set
        // either way, or the cancel would go unnoticed.
        const bool locked = STASYNC_StateLock(session->lock, stack) == 0;
        session->cancelPending = 1;
        if (locked) STASYNC_StateUnLock(session->lock, stack);
      }
      break;
    }
    default:
      break;
  }
  uint32_t type = 0;
  // Translated last, so the state and the session fields have already changed when an event with
  // no request type fails here.
  if (SESSION_IndicationToReqType(event, &type, stack) != 0) {
    return SESSION_Push(stack, SESSION_ERR_IN_EVENT, kFn, __LINE__);
  }
  // These three begin a new exchange, so the per-exchange values start again from 0. Typed data,
  // cancels and aborts belong to the current exchange and leave them alone.
  if (type == SESSION_REQ_CONNECT || type == SESSION_REQ_FINISH || type == SESSION_REQ_DATA) {
    session->typedDataReplies = 0;
    session->value25 = 0;
  }
  // The responder takes the id from the framing, where the initiator put its own counter, so both
  // ends hold the same number for the last typed request.
  if (type == SESSION_REQ_TYPED_DATA) session->lastTypedRequest = framing->requestId;
  *requestType = type;
  return 0;
}
