// Fuzz target for the PartialFetch piece reader and the conversion into the caller's buffer.  The
// first byte chooses the data type (text or binary), the piece buffer's capacity and the caller's
// buffer size; the rest is a sequence of PartialFetch reply bodies.  Each piece must fit the piece
// buffer (a heap block of exactly its capacity), and the caller's buffer (likewise exact) is
// drained before the next piece is read, as the continue flag does.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_stream.h"
#include "vobb/strmlib.h"
#include "vobb/translit.h"
#include "voccore/ccfetch.h"
#include "voccore/ccvalue.h"

namespace {

TRANSLIT_Handle* passThrough() {
  static TRANSLIT_Handle* t = [] {
    TRANSLIT_Handle* made = TRANSLIT_CreateNoOp(nullptr);
    if (made == nullptr) std::abort();
    return made;
  }();
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  int32_t type = (data[0] & 1) != 0 ? CL_WIRE_TEXT : CL_WIRE_BINARY;
  uint32_t capacity = 1 + ((data[0] >> 1) & 15) * 4;
  uint32_t bufferSize = 1 + ((data[0] >> 5) & 7) * 3;
  CCFETCH_Partial p{};
  p.column = 1;
  p.piece = static_cast<uint8_t*>(std::malloc(capacity));
  p.pieceCapacity = capacity;
  p.translit = passThrough();
  uint8_t* buffer = static_cast<uint8_t*>(std::malloc(bufferSize));
  STRM_Stream* in = crvfuzz::ReaderOf(data + 1, size - 1);
  for (int piece = 0; piece < 64 && STRM_GetRemaining(in) > 0; ++piece) {
    if (CCFETCH_ReadPiece(in, type, passThrough(), &p) != 0) break;
    if (p.end > p.pieceCapacity || p.received < 0) std::abort();
    // Drain the piece: every call either writes or ends.
    for (int call = 0; call < 200; ++call) {
      int32_t returned = -5, remaining = -5;
      if (CCFETCH_Convert(&p, buffer, bufferSize, &returned, &remaining) != 0) std::abort();
      if (returned < 0 || uint32_t(returned) > bufferSize) std::abort();
      if (remaining < CL_PARTIAL_UNKNOWN) std::abort();
      if (p.readPosition >= p.end && !p.pending) break;
      if (returned == 0) std::abort();
    }
    if (p.remaining == 0 || p.remaining == CL_PARTIAL_NULL) break;
  }
  STRM_Destroy(in);
  std::free(p.piece);
  std::free(buffer);
  return 0;
}
