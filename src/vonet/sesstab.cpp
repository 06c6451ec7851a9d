/*
** sesstab: the session protocol machine as data.  The state table says, for a role, state, turn,
** event and direction, which state and turn follow; the mapping tables translate between events
** and SPDU types and between events and the session manager's request types.  SESSION_Protocol
** is the one place where a session's state changes by the table.
*/
#include "vonet/session.h"

#include "vonet/spdu.h"

/* Rows are searched in order and the first match wins.  There is no row for events 5 (local
** abort) and 16 (not finished): a not-finished SPDU is always a protocol error. */
const SESSION_StateRow SESSION_StateTable[SESSION_STATE_ROWS] = {
    /* role, state, turn, event, direction, new state, new turn, units */
    {1, 11, 1, 17, 1, 11, 0, 0x01},  /* 0 */
    {1, 11, 0, 17, 0, 11, 1, 0x01},  /* 1 */
    {0, 11, 1, 17, 1, 11, 0, 0x01},  /* 2 */
    {0, 11, 0, 17, 0, 11, 1, 0x01},  /* 3 */
    {0, 2, 1, 1, 0, 3, 1, 0x01},  /* 4 */
    {0, 3, 1, 6, 1, 5, 0, 0x01},  /* 5 */
    {0, 5, 0, 7, 0, 11, 1, 0x01},  /* 6 */
    {0, 5, 0, 8, 0, 12, 1, 0x01},  /* 7 */
    {0, 5, 0, 20, 0, 12, 1, 0x01},  /* 8 */
    {0, 11, 1, 14, 1, 6, 0, 0x01},  /* 9 */
    {0, 6, 0, 15, 0, 12, 1, 0x01},  /* 10 */
    {0, 12, 1, 2, 1, 13, 0, 0x01},  /* 11 */
    {1, 1, 0, 1, 0, 4, 0, 0x01},  /* 12 */
    {1, 4, 0, 6, 0, 7, 1, 0x01},  /* 13 */
    {1, 7, 1, 7, 1, 11, 0, 0x01},  /* 14 */
    {1, 7, 1, 8, 1, 12, 0, 0x01},  /* 15 */
    {1, 7, 1, 2, 0, 13, 0, 0x01},  /* 16 */
    {1, 11, 0, 14, 0, 8, 1, 0x01},  /* 17 */
    {1, 8, 1, 15, 1, 12, 0, 0x01},  /* 18 */
    {1, 4, 0, 2, 0, 13, 0, 0x01},  /* 19 */
    {1, 12, 0, 2, 0, 13, 0, 0x01},  /* 20 */
    {0, 11, 1, 3, 0, 12, 1, 0x01},  /* 21 */
    {0, 11, 0, 3, 0, 12, 1, 0x01},  /* 22 */
    {0, 6, 0, 3, 0, 12, 1, 0x01},  /* 23 */
    {1, 11, 1, 3, 1, 12, 0, 0x01},  /* 24 */
    {1, 11, 0, 3, 1, 12, 0, 0x01},  /* 25 */
    {1, 8, 1, 3, 1, 12, 0, 0x01},  /* 26 */
    {0, 11, 0, 10, 1, 11, 0, 0x20},  /* 27 */
    {0, 11, 1, 10, 1, 11, 1, 0x20},  /* 28 */
    {0, 11, 0, 10, 0, 11, 0, 0x20},  /* 29 */
    {0, 11, 1, 10, 0, 11, 1, 0x20},  /* 30 */
    {0, 6, 0, 10, 0, 6, 0, 0x20},  /* 31 */
    {1, 11, 0, 10, 1, 11, 0, 0x20},  /* 32 */
    {1, 11, 1, 10, 1, 11, 1, 0x20},  /* 33 */
    {1, 11, 0, 10, 0, 11, 0, 0x20},  /* 34 */
    {1, 11, 1, 10, 0, 11, 1, 0x20},  /* 35 */
    {1, 8, 1, 10, 1, 8, 1, 0x20},  /* 36 */
    {0, 11, 0, 11, 1, 11, 0, 0x04},  /* 37 */
    {0, 11, 1, 11, 1, 11, 1, 0x04},  /* 38 */
    {0, 11, 0, 11, 0, 11, 0, 0x04},  /* 39 */
    {0, 11, 1, 11, 0, 11, 1, 0x04},  /* 40 */
    {1, 11, 0, 11, 1, 11, 0, 0x04},  /* 41 */
    {1, 11, 1, 11, 1, 11, 1, 0x04},  /* 42 */
    {1, 11, 0, 11, 0, 11, 0, 0x04},  /* 43 */
    {1, 11, 1, 11, 0, 11, 1, 0x04},  /* 44 */
    {0, 11, 0, 19, 0, 11, 1, 0x10},  /* 45 */
    {1, 11, 1, 19, 1, 11, 0, 0x10},  /* 46 */
    {0, 11, 0, 18, 1, 9, 0, 0x10},  /* 47 */
    {0, 9, 0, 17, 0, 11, 1, 0x10},  /* 48 */
    {0, 9, 0, 9, 0, 9, 0, 0x10},  /* 49 */
    {0, 9, 0, 13, 0, 9, 0, 0x10},  /* 50 */
    {1, 11, 1, 18, 0, 10, 1, 0x10},  /* 51 */
    {1, 11, 0, 18, 0, 11, 0, 0x10},  /* 52 */
    {1, 10, 1, 17, 1, 11, 0, 0x10},  /* 53 */
    {1, 10, 1, 9, 1, 10, 1, 0x10},  /* 54 */
    {1, 10, 1, 12, 1, 11, 0, 0x10},  /* 55 */
    {0, 11, 1, 12, 1, 11, 0, 0x10},  /* 56 */
    {0, 11, 0, 12, 0, 11, 1, 0x10},  /* 57 */
    {1, 11, 1, 12, 1, 11, 0, 0x10},  /* 58 */
    {1, 11, 0, 12, 0, 11, 1, 0x10},  /* 59 */
    {0, 11, 0, 13, 1, 11, 0, 0x10},  /* 60 */
    {1, 11, 0, 13, 1, 11, 0, 0x10},  /* 61 */
};

namespace {

// One pairing serves lookups in both directions, and both take the first hit, so an event or an
// SPDU type listed twice would make the later pair unreachable.
struct EventSpdu {
  uint32_t event;
  uint32_t spduType;
};

// The local abort has no pair here, so asking for its SPDU type fails. Of the data types only the
// whole one is listed: the receive path in sestrans joins pieces and relabels the result as
// SPDU_TYPE_DATA_WHOLE, which this table can then translate.
constexpr EventSpdu kEventSpdu[] = {
    {SESSION_EV_USER_ABORT, SPDU_TYPE_USER_ABORT},
    {SESSION_EV_PROVIDER_ABORT, SPDU_TYPE_PROVIDER_ABORT},
    {SESSION_EV_CONNECT, SPDU_TYPE_CONNECT},
    {SESSION_EV_ACCEPT, SPDU_TYPE_ACCEPT},
    {SESSION_EV_REFUSE, SPDU_TYPE_REFUSE},
    {SESSION_EV_DATA_TRANSFER, SPDU_TYPE_DATA_TRANSFER},
    {SESSION_EV_TYPED_DATA, SPDU_TYPE_TYPED_DATA},
    {SESSION_EV_EXPEDITED, SPDU_TYPE_EXPEDITED},
    {SESSION_EV_TURN_GIVE, SPDU_TYPE_TURN_GIVE},
    {SESSION_EV_TURN_REQUEST, SPDU_TYPE_TURN_REQUEST},
    {SESSION_EV_FINISH, SPDU_TYPE_FINISH},
    {SESSION_EV_DISCONNECT, SPDU_TYPE_DISCONNECT},
    {SESSION_EV_NOT_FINISHED, SPDU_TYPE_NOT_FINISHED},
    {SESSION_EV_DATA, SPDU_TYPE_DATA_WHOLE},
    {SESSION_EV_EXCEPTION_DATA, SPDU_TYPE_EXCEPTION_DATA},
    {SESSION_EV_EXCEPTION_REPORT, SPDU_TYPE_EXCEPTION_REPORT},
};
// Stops the build when a pair is added or dropped without updating the count. It does not check
// that the pairs themselves are right.
static_assert(sizeof(kEventSpdu) / sizeof(kEventSpdu[0]) == 16);

// Pairs a session manager request type with the event it raises. As above, both columns must stay
// free of duplicates.
struct RequestEvent {
  uint32_t requestType;
  uint32_t event;
};

// Accept, refuse and disconnect have no request type here. Those events come out of
// SESSION_ReplyStatusToIndication instead, since they answer a request.
constexpr RequestEvent kRequestEvent[] = {
    {SESSION_REQ_CONNECT, SESSION_EV_CONNECT},
    {SESSION_REQ_FINISH, SESSION_EV_FINISH},
    {SESSION_REQ_DATA, SESSION_EV_DATA},
    {SESSION_REQ_USER_ABORT, SESSION_EV_USER_ABORT},
    {SESSION_REQ_PROVIDER_ABORT, SESSION_EV_PROVIDER_ABORT},
    {SESSION_REQ_EXCEPTION_REPORT, SESSION_EV_EXCEPTION_REPORT},
    {SESSION_REQ_EXPEDITED, SESSION_EV_EXPEDITED},
    {SESSION_REQ_TYPED_DATA, SESSION_EV_TYPED_DATA},
};
static_assert(sizeof(kRequestEvent) / sizeof(kRequestEvent[0]) == 8);

}  // namespace

// Finds the row that fits the session's role, state and turn plus the event and direction, then
// stores that row's new state and turn. For example, role 0 in state 11 with turn 1, event 14 and
// direction 1 matches row 9 and moves to state 6, turn 0. With turn 0 the same call matches no row
// and is a state error.
int SESSION_Protocol(SESSION_Handle* session, uint32_t event, uint8_t direction, ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "SESSION_Protocol";
  if (session == nullptr) return SESSION_Push(stack, SESSION_ERR_STATE, kFn, __LINE__);
  /* Aborts end the session from any state without consulting the table. */
  if (event == SESSION_EV_PROVIDER_ABORT) {
    // Neither the direction nor the functional units matter for this event. A user abort gets no
    // such shortcut: it goes through the table and needs a matching row.
    session->state = SESSION_STATE_RELEASED;
    session->turn = 0;
    return 0;
  }
  // Must be caught before the search, because the table has no row for it and the event would end
  // as a state error.
  if (event == SESSION_EV_LOCAL_ABORT) {
    session->state = SESSION_STATE_ABORTED;
    session->turn = 0;
    return 0;
  }
  for (const SESSION_StateRow& row : SESSION_StateTable) {
    // One shared bit in the units is enough. With functionalUnits 0x21, rows marked 0x01 or 0x20
    // can match while rows marked 0x10 or 0x04 are passed over. A session with no units set
    // matches nothing.
    if (row.role == session->role && row.state == session->state && row.turn == session->turn &&
        row.event == event && row.direction == direction && (row.units & session->functionalUnits) != 0) {
      session->state = row.newState;
      session->turn = row.newTurn;
      return 0;
    }
  }
  /* Whatever arrived out of order, this side may speak next (to abort, typically). */
  if (direction == SESSION_DIR_IN) session->turn = 1;
  // The state is left as it was on this path. After an outgoing event the turn is unchanged too,
  // so a refused send alters nothing in the session.
  return SESSION_Push(stack, SESSION_ERR_STATE, kFn, __LINE__);
}

// Scans the pairs by SPDU type. A null event pointer is allowed and turns the call into a plain
// test of whether the type is mapped.
int SESSION_SpduTypeToIndication(uint32_t spduType, uint32_t* event, ERRLIB_ErrorStack* stack) {
  for (const EventSpdu& pair : kEventSpdu) {
    if (pair.spduType == spduType) {
      if (event != nullptr) *event = pair.event;
      return 0;
    }
  }
  // The output is not written when no pair fits, so the caller must check the result before using
  // it.
  return SESSION_Push(stack, SESSION_ERR_PARAM, "SESSION_SpduTypeToIndication", __LINE__);
}

// The reverse lookup over the same pairs, so a type found here translates back to the same event.
int SESSION_IndicationToSpduType(uint32_t event, uint32_t* spduType, ERRLIB_ErrorStack* stack) {
  for (const EventSpdu& pair : kEventSpdu) {
    if (pair.event == event) {
      if (spduType != nullptr) *spduType = pair.spduType;
      return 0;
    }
  }
  return SESSION_Push(stack, SESSION_ERR_MAP_EVENT, "SESSION_IndicationToSpduType", __LINE__);
}

int SESSION_ReqTypeToIndication(uint32_t requestType, uint32_t* event, ERRLIB_ErrorStack* stack) {
  for (const RequestEvent& pair : kRequestEvent) {
    if (pair.requestType == requestType) {
      if (event != nullptr) *event = pair.event;
      return 0;
    }
  }
  return SESSION_Push(stack, SESSION_ERR_MAP_TYPE, "SESSION_ReqTypeToIndication", __LINE__);
}

// Works only for the eight events that have a request type. SESSION_EV_ACCEPT, for example, ends
// in SESSION_ERR_MAP_EVENT.
int SESSION_IndicationToReqType(uint32_t event, uint32_t* requestType, ERRLIB_ErrorStack* stack) {
  for (const RequestEvent& pair : kRequestEvent) {
    if (pair.event == event) {
      if (requestType != nullptr) *requestType = pair.requestType;
      return 0;
    }
  }
  return SESSION_Push(stack, SESSION_ERR_MAP_EVENT, "SESSION_IndicationToReqType", __LINE__);
}

// Picks the event that a reply stands for from its status and kind. It does not move the session's
// state; that happens only when the event is given to SESSION_Protocol.
int SESSION_ReplyStatusToIndication(uint32_t status, SESSION_Handle* session, uint32_t replyKind, uint32_t* event,
                                    ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "SESSION_ReplyStatusToIndication";
  uint32_t result = 0;
  // The abort status is tested before the kind, so it yields a provider abort even for a kind the
  // switch would reject.
  if (status == SESSION_STATUS_ABORT) {
    result = SESSION_EV_PROVIDER_ABORT;
  } else {
    switch (replyKind) {
      case SESSION_REPLY_CONNECT:
        // Any status other than positive counts as a refusal here, not just one particular
        // negative value.
        result = status == SESSION_STATUS_POSITIVE ? SESSION_EV_ACCEPT : SESSION_EV_REFUSE;
        break;
      case SESSION_REPLY_DISCONNECT:
        // From here on, kinds other than data ignore the status, as an abort has already been
        // dealt with.
        result = SESSION_EV_DISCONNECT;
        break;
      case SESSION_REPLY_DATA:
        if (status == SESSION_STATUS_POSITIVE) {
          result = SESSION_EV_DATA;
        } else {
          /* A negative data reply goes out as a provider abort naming a protocol error. */
          if (session != nullptr) {
            // The abort pair is stored in the session because the event alone cannot carry it.
            // With a null session the event is still a provider abort, but no source or reason is
            // recorded.
            session->abortSource = SESSION_SRC_PROTOCOL;
            session->abortReason = 58;
          }
          result = SESSION_EV_PROVIDER_ABORT;
        }
        break;
      case SESSION_REPLY_EXCEPTION_REPORT:
        result = SESSION_EV_EXCEPTION_REPORT;
        break;
      case SESSION_REPLY_EXPEDITED:
        result = SESSION_EV_EXPEDITED;
        break;
      case SESSION_REPLY_TYPED_DATA:
        result = SESSION_EV_TYPED_DATA;
        break;
      case SESSION_REPLY_REFUSE:
        result = SESSION_EV_REFUSE;
        break;
      default:
        // Leaves before the assignment below, so an unknown kind never hands the initial 0 to the
        // caller as an event.
        return SESSION_Push(stack, SESSION_ERR_MAP_TYPE, kFn, __LINE__);
    }
  }
  if (event != nullptr) *event = result;
  return 0;
}
