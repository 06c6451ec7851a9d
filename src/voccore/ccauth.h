/*
** ccauth: the Authenticate verb (37).  The handler picks the first configured mechanism the
** server offers, makes the connection's mechanism switch on first use, acquires a security
** context and runs its first step; while the mechanism has a token for the server, the verb's
** send and receive halves carry one token each way and step the context again, until the context
** is complete.  Completion queues the deferred properties the server expects after
** authentication (the server data source, and the application name for servers from 5.3) and
** hands the mechanism's result attributes back to the caller.
**
** The request: connection handle, mode 0..2 (the request flags of the exchange) as the small
** argument, and args[0] a VORN_AttrList** whose list holds the server's offer (id 76, or 146 when
** client value A is 8) and the mechanism's options.  When the mechanism returns result attributes,
** that list is destroyed and replaced by a new list the caller owns.
*/
#ifndef VOCCORE_CCAUTH_H
#define VOCCORE_CCAUTH_H

#include <cstdint>

#include "voccore/cccntxt.h"
#include "voccore/ccreq.h"

struct VORN_AttrList;

/* Attribute ids of the offer and of the Kerberos target, by client value A. */
enum : int32_t {
  CL_ATTR_OFFERED_MECHANISM = 76,
  CL_ATTR_OFFERED_MECHANISM_A8 = 146,
  CL_ATTR_TARGET = 276,
  CL_ATTR_TARGET_A8 = 275
};

constexpr uint32_t CL_VERB_AUTHENTICATE = 37;

enum : uint32_t {
  CCU_DIAG_APPLICATION_NAME = 168,
  CCU_DIAG_MODE = 206,
  CCU_DIAG_NO_MECHANISM = 350
};

int CL_Authenticate(LAMBIC_VerbCall* call);
/* True when an entry of the offer with the connection's offer id equals name, without case. */
bool CL_Mechanism_IsOffered(const CCCNTXT_Connection* connection, const VORN_AttrList* offered, const char* name);
/* The first configured mechanism, in configuration order, that the server offers, as a private
** copy (MMFLAT) in *name; null when none is offered or memory runs out (then *noMemory is set). */
void CL_SelectMechanism(const CCCNTXT_Connection* connection, const VORN_AttrList* offered, char** name,
                        bool* noMemory);
/* 0 done, 2 failed with diagnostics posted. */
int CL_Authenticate_Complete(LAMBIC_VerbCall* call);
int CL_SendAuthenticate(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream);
int CL_RcveAuthenticate(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream, int status);

#endif
