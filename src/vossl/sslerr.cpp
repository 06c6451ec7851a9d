/*
** sslerr: library errors onto the error stack, and seeding (see sslerr.h).
*/
#include "vossl/sslerr.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstring>

namespace {

/* The library keeps at most this many errors per thread (ERR_NUM_ERRORS). */
constexpr int kQueueMax = 16;

// Holds copies of the texts, because the pointers ERR_get_error_all hands out belong to the
// library's queue, whose slots later errors may overwrite.
struct QueuedError {
  unsigned long code;
  int line;
  char function[64];
  char data[160];
  bool hasData;
};

void copyText(char* into, size_t size, const char* text) {
  if (text == nullptr) text = "";
  std::snprintf(into, size, "%s", text);
}

}  // namespace

int SSL_ConvertOpenSSLErrorStack(ERRLIB_ErrorStack* stack) {
  /* The queue hands out its oldest error first; the records go newest first, so the whole
  ** queue is taken before anything is pushed. */
  QueuedError queued[kQueueMax];
  int count = 0;
  for (;;) {
    const char* function = nullptr;
    const char* data = nullptr;
    int line = 0;
    int flags = 0;
    unsigned long code = ERR_get_error_all(nullptr, &line, &function, &data, &flags);
    if (code == 0) break;
    // The array is used as a ring, so a longer queue overwrites its oldest entries: the 17th error
    // (count 16) lands in slot 0.
    QueuedError& entry = queued[count % kQueueMax];
    entry.code = code;
    entry.line = line;
    copyText(entry.function, sizeof entry.function, function);
    // The library marks data as printable text with ERR_TXT_STRING; without that flag the bytes
    // must not be read as a string.
    entry.hasData = data != nullptr && (flags & ERR_TXT_STRING) != 0 && data[0] != '\0';
    copyText(entry.data, sizeof entry.data, entry.hasData ? data : "");
    ++count;
  }
  // With 18 errors taken, first is 2: the loop runs from 17 down to 2, reading slots 1, 0, 15 and
  // so on to 2, and errors 0 and 1 are lost.
  const int first = count > kQueueMax ? count - kQueueMax : 0;
  for (int i = count - 1; i >= first; --i) {
    const QueuedError& entry = queued[i % kQueueMax];
    char params[320];
    const char* reason = ERR_reason_error_string(entry.code);
    int used = reason != nullptr ? std::snprintf(params, sizeof params, "%s", reason)
                                 : std::snprintf(params, sizeof params, "[Error code: %i]", static_cast<int>(entry.code));
    // snprintf returns the length it wanted, which can exceed the buffer. Testing it first keeps
    // the subtraction below from wrapping around and the write inside params.
    if (entry.hasData && used >= 0 && static_cast<size_t>(used) < sizeof params)
      std::snprintf(params + used, sizeof params - static_cast<size_t>(used), " [Data: '%s']", entry.data);
    if (ERRLIB_ErrorStack_Push(stack, ERRLIB_SEVERITY_ERROR, 2, ERRLIB_ORIGIN_OPENSSL, nullptr, entry.function,
                               entry.function, entry.line, params) != 0) {
      // The library's queue is already empty here, so the errors not yet pushed are gone; this
      // record marks the gap.
      ERRLIB_ErrorStack_Push(stack, ERRLIB_SEVERITY_ERROR, 1, ERRLIB_ORIGIN_OPENSSL, nullptr, nullptr,
                             "SSL_ConvertOpenSSLErrorStack", __LINE__, nullptr);
      return 1;
    }
  }
  return 0;
}

int EGADS_GetEntropy(uint8_t*, size_t) { return -1; }

int RSEED_SeedRNG(ERRLIB_ErrorStack* stack) {
  uint8_t entropy[32];
  if (EGADS_GetEntropy(entropy, sizeof entropy) == 0) RAND_add(entropy, sizeof entropy, sizeof entropy);
  // RAND_status answers 1 when the generator is seeded, and this check alone decides the result.
  if (RAND_status() != 1) {
    ERRLIB_ErrorStack_Push(stack, ERRLIB_SEVERITY_ERROR, 32, ERRLIB_ORIGIN_SSL, nullptr, "RAND_status",
                           "RSEED_SeedRNG", __LINE__, nullptr);
    return 1;
  }
  return 0;
}
