// Fuzz target for the reader of the server's connect answer.  The input is the answer itself,
// held in a buffer of exactly its size, so any read past it is an AddressSanitizer error.  The
// first input byte also picks the mask the client offered.  The reader must answer one of its
// four results, and an accepted answer must hold values inside every range it checks.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_stream.h"
#include "vobb/strmlib.h"
#include "voccore/ccnegot.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint32_t offered = size > 0 && (data[0] & 1) != 0 ? 0x0FFu : 0x7FFu;
  STRM_Stream* in = crvfuzz::ReaderOf(data, size);
  CL_NegotiationReply reply;
  std::memset(&reply, 0xA5, sizeof reply);
  reply.encryptionMode = 11;
  const uint32_t rc = CL_Negotiation_Read(in, offered, &reply);
  if (rc != 0 && rc != CL_DIAG_CONNECT_NO_REPLY && rc != CL_DIAG_CONNECT_MALFORMED && rc != CL_DIAG_CONNECT_RANGE)
    std::abort();
  // Whatever the outcome, the code page is a terminated name within its buffer.
  if (std::memchr(reply.codePage, '\0', CL_NEG_CODE_PAGE_MAX + 1) == nullptr) std::abort();
  if (rc == 0) {
    if (reply.level < CL_NEG_LOWEST_LEVEL || reply.level > CL_NEG_HIGHEST_LEVEL) std::abort();
    if (reply.valueC == 0 || reply.version <= 0 || reply.mask == 0 || (reply.mask & ~offered) != 0) std::abort();
    if (reply.encryptionMode > 3) std::abort();
  }
  STRM_Destroy(in);
  return 0;
}
