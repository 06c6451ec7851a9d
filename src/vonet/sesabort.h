/*
** sesabort: the session manager's fixed table between abort source and reason (how the session
** layer describes the end of an aborted or refused session) and diagnostic codes (how the
** session manager describes a failed exchange to its caller), and the two small tables between
** the session manager's request kinds and the session layer's request types.
** Pure look-ups; failures are records of severity 50 and origin 52.
*/
#ifndef VONET_SESABORT_H
#define VONET_SESABORT_H

#include <cstddef>
#include <cstdint>

#include "vobb/errlib.h"
#include "vonet/session.h"

/* Abort sources. */
enum : uint32_t {
  SES_ABORT_PROVIDER = SESSION_SRC_PROVIDER_ABORT,  /* provider abort received */
  SES_ABORT_PROTOCOL = SESSION_SRC_PROTOCOL,        /* protocol error */
  SES_ABORT_TRANSPORT = SESSION_SRC_TRANSPORT,      /* transport failure */
  SES_ABORT_USER = SESSION_SRC_USER_ABORT,          /* user abort or exception reply */
  SES_ABORT_ADDRESS = SESSION_SRC_SERVICE_URL,      /* unusable service address */
  SES_ABORT_REFUSED = SESSION_SRC_REFUSED           /* refused */
};

/* Record ids of the look-ups (origin 52). */
enum : int32_t { SESMGR_ERR_NO_DIAGNOSTIC = 9, SESMGR_ERR_NO_ABORT = 10 };

/* Diagnostics given to sources 1 and 4, and to source 6, whose reason has no row. */
constexpr uint32_t SESMGR_DIAG_ABORT_OTHER = 250;
constexpr uint32_t SESMGR_DIAG_REFUSED_OTHER = 449;

struct SESMGR_AbortRow {
  uint32_t diagnostic;
  uint32_t source;
  uint32_t reason;
};

/* The table in its fixed order (both look-ups take the first matching row). */
extern const SESMGR_AbortRow SESMGR_AbortTable[];
extern const size_t SESMGR_AbortTableRows;

int SESMGR_AbortToDiag(uint32_t source, uint32_t reason, uint32_t* diagnostic, ERRLIB_ErrorStack* stack);
int SESMGR_DiagToAbort(uint32_t diagnostic, uint32_t* source, uint32_t* reason, ERRLIB_ErrorStack* stack);
/* A kind or type outside the tables leaves the out value unchanged; both always return 0. */
int SESMGR_ReqKindToSessionReqType(uint32_t* type, uint32_t kind);
int SESMGR_SessionEventToEvent(uint32_t type, uint32_t* kind);

#endif
