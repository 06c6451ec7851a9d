/*
** ccssl: CL_SSL_Setup and the shared client session cache (see ccssl.h).
*/
#include "voccore/ccssl.h"

#include <string>
#include <vector>

#include "vossl/cvssl.h"
#include "vossl/keymgr.h"
#include "voccore/cccntxt.h"
#include "voccore/ccprop.h"
#include "voccore/ccutil.h"

namespace {

// Prepares the SSL context a connection uses for its next connect, and keeps one session cache
// shared by the whole process. CL_SSL_Setup releases what the connection held, builds a new
// context step by step from its settings, and stores it in the connection only after the last step
// has succeeded. Library errors collect on the connection's internal stack, which is dumped and
// emptied; the few records meant for the application are copied to its user stack first. The cache
// lives in the core's globals until CL_SSL_FreeSessionCache destroys it.
CVSSL_Context* contextOf(CCCNTXT_Connection* c) { return static_cast<CVSSL_Context*>(c->sslContext); }
TRUSTMGR_Handle* trustOf(CCCNTXT_Connection* c) { return static_cast<TRUSTMGR_Handle*>(c->trustManager); }

/* The newest record's id becomes 1 (no memory): what the application sees of a failed
** creation. */
void markNoMemory(ERRLIB_ErrorStack* stack) {
  ERRLIB_Error* last = nullptr;
  if (ERRLIB_ErrorStack_PeekLast(stack, &last) == 0 && last != nullptr) last->Id = 1;
}

/* A copy of the newest record of `from` onto `to`. */
void copyNewest(ERRLIB_ErrorStack* from, ERRLIB_ErrorStack* to) {
  ERRLIB_Error* last = nullptr;
  if (ERRLIB_ErrorStack_PeekLast(from, &last) != 0 || last == nullptr) return;
  ERRLIB_ErrorStack_Push(to, last->Severity, last->Id, last->Origin, last->Description, last->FromFunction,
                         last->InFunction, last->Line, last->Params);
}

bool newestIs(ERRLIB_ErrorStack* stack, int32_t origin, int32_t id) {
  ERRLIB_Error* last = nullptr;
  return ERRLIB_ErrorStack_PeekLast(stack, &last) == 0 && last != nullptr && last->Origin == origin && last->Id == id;
}

// The pointers lead into the strings of `items`, which must stay alive and unchanged while the
// result is in use.
std::vector<const char*> pointers(const std::vector<std::string>& items) {
  std::vector<const char*> out;
  out.reserve(items.size());
  for (const std::string& s : items) out.push_back(s.c_str());
  return out;
}

}  // namespace

void CL_SSL_Release(CCCNTXT_Connection* c) {
  if (c == nullptr) return;
  // The context goes before the trust manager, since CL_SSL_Setup gave it a pointer to that
  // object. A failed destroy does not stop the rest, and both fields end as null.
  if (c->sslContext != nullptr && CVSSL_Context_Destroy(contextOf(c), c->internalStack) != 0)
    CCU_ErrorStack_Dump(c->internalStack);
  c->sslContext = nullptr;
  if (c->trustManager != nullptr && TRUSTMGR_Destroy(trustOf(c), c->internalStack) != 0)
    CCU_ErrorStack_Dump(c->internalStack);
  c->trustManager = nullptr;
}

void CL_SSL_FreeSessionCache() {
  CCU_Globals& g = CCU_State();
  // With the field nulled, the next CL_SSL_Setup builds a fresh cache.
  if (g.sslSessionCache != nullptr) CVSSL_Cache_Destroy(static_cast<CVSSL_Cache*>(g.sslSessionCache), nullptr);
  g.sslSessionCache = nullptr;
}

int CL_SSL_Setup(LAMBIC_VerbCall* call) {
  CCCNTXT_Connection* c = call->connection;
  ERRLIB_ErrorStack* stack = c->internalStack;
  CCU_Globals& g = CCU_State();
  const uint32_t verb = call->request->verb;
  // Dropping the old context first means that a failed set-up leaves the connection with none, not
  // with one built from earlier settings.
  CL_SSL_Release(c);

  uint32_t diagnostic = CCU_DIAG_NOT_SENT;
  CVSSL_Context* context = nullptr;
  TRUSTMGR_Handle* trust = nullptr;
  // The user stack is posted when it holds something, otherwise the code in `diagnostic`, so a
  // step with a code of its own must set it before calling. The dump empties the internal stack,
  // so records for the application must be copied beforehand.
  auto fail = [&]() {
    CCU_ErrorStack_Dump(stack);
    int32_t held = 0;
    ERRLIB_ErrorStack_GetCount(c->userStack, &held);
    if (held > 0 || c->userStack->emergencySet)
      CCCNTXT_PostErrorStack(call, c->userStack);
    else
      CCCNTXT_PostDiagCode(call, diagnostic, verb);
    if (context != nullptr) CVSSL_Context_Destroy(context, nullptr);
    if (trust != nullptr) TRUSTMGR_Destroy(trust, nullptr);
    c->trustManager = nullptr;
    return 2;
  };

  // A failure leaves the field null, so the next connect tries again.
  if (g.sslSessionCache == nullptr) {
    CVSSL_Cache* cache = nullptr;
    if (CVSSL_Init(stack) != 0 || CVSSL_Cache_Create(&cache, stack) != 0) {
      markNoMemory(stack);
      diagnostic = CCU_DIAG_NO_MEMORY;
      return fail();
    }
    g.sslSessionCache = cache;
  }
  if (CVSSL_Context_Create(&context, stack) != 0) {
    markNoMemory(stack);
    context = nullptr;
    diagnostic = CCU_DIAG_NO_MEMORY;
    return fail();
  }
  if (CVSSL_Context_SetMode(context, CVSSL_MODE_CLIENT, stack) != 0) return fail();

  const char* suiteText = STR_Get(&c->cipherSuites);
  // No text leaves the context's suite list as it is; text that splits into no names is refused,
  // not taken as "no restriction".
  if (suiteText != nullptr && suiteText[0] != '\0') {
    std::vector<std::string> suites = CL_SplitList(suiteText);
    if (suites.empty()) {
      diagnostic = CL_DIAG_NO_SUITES;
      return fail();
    }
    std::vector<const char*> names = pointers(suites);
    if (CVSSL_Context_SetCipherSuitesByDesc(context, names.data(), uint32_t(names.size()), stack) != 0) {
      /* An unknown or unavailable suite is the application's mistake: let it see which. */
      if (newestIs(stack, ERRLIB_ORIGIN_SSL, CVSSL_ERR_SUITE_DESC) ||
          newestIs(stack, ERRLIB_ORIGIN_SSL, CVSSL_ERR_NOT_IMPLEMENTED))
        copyNewest(stack, c->userStack);
      return fail();
    }
  }
  std::vector<std::string> versions = CL_SplitList(STR_Get(&c->sslVersions));
  if (!versions.empty()) {
    std::vector<const char*> names = pointers(versions);
    if (CVSSL_Context_SetProtocolVersionsByDesc(context, names.data(), uint32_t(names.size()), stack) != 0)
      return fail();
  }

  /* Suites that carry a certificate (an empty list means every usable suite) are only safe with
  ** the certificate checked: build the trust manager from the CA setting. */
  uint8_t rsa = 0, dss = 0;
  bool needsCertificate = context->suiteCount == 0;
  if (!needsCertificate) {
    // When neither flag is set, no listed suite carries a certificate and the connection gets no
    // trust manager.
    if (CVSSL_CipherSuites_GetCertType(context->suites, context->suiteCount, &rsa, &dss, stack) != 0) return fail();
    needsCertificate = rsa != 0 || dss != 0;
  }
  if (needsCertificate) {
    if (TRUSTMGR_CreateFromCaSetting(g.caFile.c_str(), &trust, stack) != 0) {
      trust = nullptr;
      /* Which CA source could not be read is what the application needs to mend it. */
      copyNewest(stack, c->userStack);
      return fail();
    }
    if (CVSSL_Context_SetTrustManager(context, trust, stack) != 0) return fail();
  }
  // The connection's field is the on/off setting; the one in the globals is the cache itself.
  if (c->sslSessionCache == 1 &&
      (CVSSL_Context_SetSessionCache(context, static_cast<CVSSL_Cache*>(g.sslSessionCache), stack) != 0 ||
       CVSSL_Context_SetSessionCaching(context, 1, stack) != 0))
    return fail();
  // Comes last, with every setting in place; after it the connection owns both objects.
  if (CVSSL_Context_Init(context, stack) != 0) return fail();
  c->sslContext = context;
  c->trustManager = trust;
  return 0;
}
