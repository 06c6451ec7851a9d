/*
** ccauth: the Authenticate verb and its token exchange (see ccauth.h).
*/
#include "voccore/ccauth.h"

#include <strings.h>

#include <cstring>

#include "VOCV/voattrl.h"
#include "vobb/memmgr.h"
#include "vobb/strmlib.h"
#include "voccore/ccqueue.h"
#include "voccore/ccutil.h"
#include "vosec/tgss.h"

namespace {

TGSS_SecContext* secOf(CCCNTXT_Connection* c) { return static_cast<TGSS_SecContext*>(c->securityContext); }

// The bytes of an output token belong to the context, so afterStep copies them before calling
// this. The minor status is discarded.
void releaseOutput(CCCNTXT_Connection* c) {
  uint32_t minor = 0;
  TGSS_ReleaseOutput(secOf(c), &minor);
}

/* A token may carry a credential (the test mechanism's holds a password): wiped before it goes. */
void freeToken(CCCNTXT_Connection* c) {
  // Only explicit_bzero will do: a plain memset just before a free may be optimised away.
  if (c->token != nullptr) explicit_bzero(c->token, c->tokenLength);
  MMFLAT_FREE(c->token, nullptr);
  c->token = nullptr;
  c->tokenLength = 0;
}

/* Keeps a copy of the mechanism's output token as the next one to send; false when memory ran
** out (diagnostic posted). */
bool keepToken(LAMBIC_VerbCall* call, const uint8_t* output, uint32_t length) {
  CCCNTXT_Connection* c = call->connection;
  freeToken(c);
  // An empty output is no failure: the connection then simply holds no token, and
  // CL_SendAuthenticate decides whether it may go out empty.
  if (length == 0 || output == nullptr) return true;
  c->token = static_cast<uint8_t*>(MMFLAT_MALLOC(length, nullptr));
  if (c->token == nullptr) {
    CCCNTXT_PostDiagCode(call, CCU_DIAG_NO_MEMORY, CL_VERB_AUTHENTICATE);
    return false;
  }
  std::memcpy(c->token, output, length);
  c->tokenLength = length;
  return true;
}

VORN_AttrList** requestList(LAMBIC_VerbCall* call) {
  return reinterpret_cast<VORN_AttrList**>(call->request->args[0]);
}

const VORN_AttrList* offeredList(LAMBIC_VerbCall* call) {
  VORN_AttrList** list = requestList(call);
  return list != nullptr ? *list : nullptr;
}

/* After a step: an error is posted; a complete step without a token completes the verb; anything
** else keeps the token and queues the token pair.  CL_DONE, CL_QUEUED or CL_FAILED. */
int afterStep(LAMBIC_VerbCall* call, uint32_t major, uint32_t minor, uint32_t length, const uint8_t* output) {
  CCCNTXT_Connection* c = call->connection;
  // Kept on the call because both later halves need it: the send half transmits it and the receive
  // half decides from it whether another step is due.
  call->securityStatus = int32_t(major);
  if (TGSS_IsError(major)) {
    CCCNTXT_PostTgssStatus(call, c->securityContext, major, minor);
    releaseOutput(c);
    return CL_FAILED;
  }
  // A complete step that still yields a token is not the end: that token is sent first and
  // CL_RcveAuthenticate finishes the verb.
  if (major == TGSS_S_COMPLETE && length == 0) return CL_Authenticate_Complete(call) == 0 ? CL_DONE : CL_FAILED;
  bool kept = keepToken(call, output, length);
  releaseOutput(c);
  if (!kept) return CL_FAILED;
  if (CCQUEUE_Append(call, &c->header, CL_SendAuthenticate, CL_RcveAuthenticate) != 0) {
    // Nothing was queued, so no send half will come to wipe the token.
    freeToken(c);
    CCCNTXT_PostDiagCode(call, CCU_DIAG_NO_MEMORY, CL_VERB_AUTHENTICATE);
    return CL_FAILED;
  }
  return CL_QUEUED;
}

}  // namespace

bool CL_Mechanism_IsOffered(const CCCNTXT_Connection* connection, const VORN_AttrList* offered, const char* name) {
  if (offered == nullptr || name == nullptr) return false;
  int32_t id = connection->clientValueA == 8 ? CL_ATTR_OFFERED_MECHANISM_A8 : CL_ATTR_OFFERED_MECHANISM;
  for (const VORN_Attr* a = VORN_AttrList_Find(offered, id); a != nullptr; a = VORN_AttrList_FindNext(offered, id, a)) {
    // An entry with the right id but another type is passed over, not treated as the end of the
    // offer.
    if (VORN_Attr_GetType(a) != VORN_ATTR_STRING) continue;
    const char* text = VORN_Attr_GetString(a);
    if (text != nullptr && strcasecmp(text, name) == 0) return true;
  }
  return false;
}

void CL_SelectMechanism(const CCCNTXT_Connection* connection, const VORN_AttrList* offered, char** name,
                        bool* noMemory) {
  *name = nullptr;
  *noMemory = false;
  const CCU_Globals& g = CCU_State();
  // The outer loop runs over the configuration, so its order beats the server's: with A, B
  // configured and B, A offered, A is chosen.
  for (uint32_t i = 0; i < g.mechanismCount; ++i) {
    const char* candidate = g.mechanisms[i].mechanismName;
    if (candidate == nullptr || !CL_Mechanism_IsOffered(connection, offered, candidate)) continue;
    *name = MMFLAT_STRDUP(candidate, nullptr);
    *noMemory = *name == nullptr;
    // Stops even when the copy failed; going on would quietly choose a later mechanism for want of
    // memory.
    return;
  }
}

int CL_Authenticate(LAMBIC_VerbCall* call) {
  // Has to come first: it sets the connection and the handle context that the diagnostics below
  // are posted to.
  if (CCCNTXT_CheckConnection(call) != CL_QUEUED) return CL_FAILED;
  CCCNTXT_Connection* c = call->connection;
  uint16_t mode = call->request->small;
  if (mode > 2) {
    CCCNTXT_PostDiagCode(call, CCU_DIAG_MODE, CL_VERB_AUTHENTICATE);
    return CL_FAILED;
  }
  call->authenticationMode = mode;
  /* What an earlier Authenticate left goes first; the switch and its libraries stay. */
  freeToken(c);
  if (c->securityContext != nullptr) {
    uint32_t minor = 0;
    releaseOutput(c);
    TGSS_DeleteSecContext(secOf(c), &minor);
    c->securityContext = nullptr;
  }
  MMFLAT_FREE(c->securityMechanism, nullptr);
  c->securityMechanism = nullptr;

  bool noMemory = false;
  CL_SelectMechanism(c, offeredList(call), &c->securityMechanism, &noMemory);
  if (c->securityMechanism == nullptr) {
    // A null name has two causes, and the flag tells running out of memory from an offer with no
    // common mechanism.
    CCCNTXT_PostDiagCode(call, noMemory ? uint32_t(CCU_DIAG_NO_MEMORY) : uint32_t(CCU_DIAG_NO_MECHANISM),
                         CL_VERB_AUTHENTICATE);
    return CL_FAILED;
  }
  // Made once per connection and reused by later Authenticate calls until CCCNTXT_FreeSecurity
  // destroys it.
  if (c->securitySwitch == nullptr) {
    TGSS_Context* made = nullptr;
    if (TGSS_Context_Create(CCU_State().mechanisms, CCU_State().mechanismCount, &made, CCU_State().stack) != 0) {
      CCU_ErrorStack_Dump(CCU_State().stack);
      CCCNTXT_PostDiagCode(call, CCU_DIAG_NO_MEMORY, CL_VERB_AUTHENTICATE);
      return CL_FAILED;
    }
    c->securitySwitch = made;
  }
  uint32_t minor = 0;
  TGSS_SecContext* sec = nullptr;
  uint32_t major = TGSS_Mechanism_Acquire(static_cast<TGSS_Context*>(c->securitySwitch), c->securityMechanism, &sec,
                                          &minor);
  // Stored before the status is looked at, so that after a failure in the options or the first
  // step the connection still owns the context and the next Authenticate or the teardown deletes
  // it.
  c->securityContext = sec;
  if (!TGSS_IsError(major)) major = TGSS_SetOptions(sec, offeredList(call), &minor);
  if (TGSS_IsError(major)) {
    CCCNTXT_PostTgssStatus(call, sec, major, minor);
    return CL_FAILED;
  }
  const char* target = nullptr;
  // For other mechanisms the target stays null, even when the list carries one.
  if (strcasecmp(c->securityMechanism, "Kerberos") == 0) {
    const VORN_Attr* a =
        VORN_AttrList_Find(offeredList(call), c->clientValueA == 8 ? CL_ATTR_TARGET_A8 : CL_ATTR_TARGET);
    if (a != nullptr && VORN_Attr_GetType(a) == VORN_ATTR_STRING) target = VORN_Attr_GetString(a);
  }
  uint32_t length = 0;
  uint8_t* output = nullptr;
  // First step: no input token yet, hence length 0 and null. Later steps run in
  // CL_RcveAuthenticate with the same mode.
  major = TGSS_InitSecContext(sec, "", target, mode, 0, nullptr, &length, &output, &minor);
  return afterStep(call, major, minor, length, output);
}

// Reached from afterStep when no token is left to send, or from CL_RcveAuthenticate after the last
// exchange. The properties are only queued here; CCCNTXT_AddPendingProperty copies the texts.
int CL_Authenticate_Complete(LAMBIC_VerbCall* call) {
  CCCNTXT_Connection* c = call->connection;
  releaseOutput(c);
  freeToken(c);
  if (c->serverDataSource.text != nullptr && c->serverDataSource.length > 0) {
    int rc = CCCNTXT_AddPendingProperty(&c->header, 2016, 4, c->serverDataSource.text);
    if (rc != CTXT_OK) {
      CCCNTXT_PostDiagCode(call, CCU_MapError(2, rc), CL_VERB_AUTHENTICATE);
      return 2;
    }
  }
  // Compared as unsigned: 0x5030000 enters the block, 0x5020000 skips it. For the servers it
  // covers, a missing application name is an error, not an omission.
  if (uint32_t(c->serverVersion) >= 0x5030000u && c->clientValueA != 8) {
    if (c->applicationName.text == nullptr || c->applicationName.length == 0) {
      CCCNTXT_PostDiagCode(call, CCU_DIAG_APPLICATION_NAME, CL_VERB_AUTHENTICATE);
      return 2;
    }
    int rc = CCCNTXT_AddPendingProperty(&c->header, 2034, 4, c->applicationName.text);
    if (rc != CTXT_OK) {
      CCCNTXT_PostDiagCode(call, CCU_MapError(2, rc), CL_VERB_AUTHENTICATE);
      return 2;
    }
  }
  uint32_t minor = 0;
  VORN_AttrList* result = nullptr;
  uint32_t major = TGSS_GetAttributes(secOf(c), &result, &minor);
  if (TGSS_IsError(major)) {
    releaseOutput(c);
    CCCNTXT_PostTgssStatus(call, c->securityContext, major, minor);
    return 2;
  }
  VORN_AttrList** place = requestList(call);
  if (result != nullptr && place != nullptr) {
    /* The mechanism's list is ours; the caller's list is replaced by it. */
    VORN_AttrList_Destroy(*place);
    *place = result;
  } else {
    // Either nobody can take the result, or there is none; in the second case the caller's list
    // stays as it was.
    VORN_AttrList_Destroy(result);
  }
  return 0;
}

int CL_SendAuthenticate(LAMBIC_VerbCall* call, void*, STRM_Stream* stream) {
  CCCNTXT_Connection* c = call->connection;
  // Status 0 with nothing to send is refused; with another status an empty token may go out.
  if ((c->token == nullptr || c->tokenLength == 0) && call->securityStatus == 0) {
    CCCNTXT_PostDiagCode(call, CCU_DIAG_TOKEN, CL_VERB_AUTHENTICATE);
    return CL_FAILED;
  }
  STRM_SetTranslit(stream, c->translit);
  STRM_PutString(stream, c->securityMechanism != nullptr ? c->securityMechanism : "");
  STRM_PutCompactInt32(stream, call->securityStatus);
  uint32_t minor = 0;
  uint32_t major = TGSS_Wrap(secOf(c), stream, c->token, c->tokenLength, &minor);
  // Before the error test, so the token is wiped whether or not wrapping worked.
  freeToken(c);
  if (TGSS_IsError(major)) {
    CCCNTXT_PostTgssStatus(call, c->securityContext, major, minor);
    return CL_FAILED;
  }
  return CL_QUEUED;
}

int CL_RcveAuthenticate(LAMBIC_VerbCall* call, void*, STRM_Stream* stream, int status) {
  CCCNTXT_Connection* c = call->connection;
  if (status != 0) {
    freeToken(c);
    return CL_FAILED;
  }
  // This value must come off the stream first because TGSS_Unwrap reads on from there.
  int32_t flag = 0;
  STRM_GetCompactInt32(stream, &flag);
  if (STRM_GetError(stream) != 0) {
    CCCNTXT_PostDiagCode(call, CCU_DIAG_TOKEN, CL_VERB_AUTHENTICATE);
    return CL_FAILED;
  }
  uint8_t* input = nullptr;
  uint32_t inputLength = 0, minor = 0;
  uint32_t major = TGSS_Unwrap(secOf(c), stream, &input, &inputLength, &minor);
  if (TGSS_IsError(major)) {
    CCCNTXT_PostTgssStatus(call, c->securityContext, major, minor);
    return CL_FAILED;
  }
  // Our side finished with the previous token, so the server has nothing more to say: its reply
  // must carry an empty token, and anything longer fails the verb.
  if (call->securityStatus == int32_t(TGSS_S_COMPLETE)) {
    MMFLAT_FREE(input, nullptr);
    if (inputLength != 0) {
      CCCNTXT_PostDiagCode(call, CCU_DIAG_TOKEN, CL_VERB_AUTHENTICATE);
      return CL_FAILED;
    }
    return CL_Authenticate_Complete(call) == 0 ? CL_DONE : CL_FAILED;
  }
  // From here on another step is needed, which takes both a continue status and a token to feed
  // it.
  if (call->securityStatus != int32_t(TGSS_S_CONTINUE_NEEDED) || inputLength == 0) {
    MMFLAT_FREE(input, nullptr);
    CCCNTXT_PostDiagCode(call, CCU_DIAG_TOKEN, CL_VERB_AUTHENTICATE);
    return CL_FAILED;
  }
  uint32_t length = 0;
  uint8_t* output = nullptr;
  major = TGSS_InitSecContext(secOf(c), "", nullptr, uint32_t(call->authenticationMode), inputLength, input, &length,
                              &output, &minor);
  // The step is over, so the server's token is wiped before it is freed, as freeToken does for
  // ours.
  explicit_bzero(input, inputLength);
  MMFLAT_FREE(input, nullptr);
  return afterStep(call, major, minor, length, output);
}
