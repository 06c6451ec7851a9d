// Fuzz target for the fetch row reader.  The first byte chooses the types of three columns and
// whether the third is bound by the caller (a heap block of exactly one row, so a second row
// written into it is an AddressSanitizer error); the rest is a block of rows.  Rows are read
// until the reader fails or the input ends; every other row the buffers start over, as a new
// Fetch call would.  Owned buffers must never be used past their capacity, and a bound one must
// refuse the second row of a call.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_stream.h"
#include "vobb/memmgr.h"
#include "vobb/strmlib.h"
#include "vobb/translit.h"
#include "voccore/cccntxt.h"
#include "voccore/ccfetch.h"
#include "voccore/ccutil.h"
#include "voccore/ccvalue.h"

namespace {

TRANSLIT_Handle* identity() {
  static TRANSLIT_Handle* t = [] {
    const int32_t sizes[2] = {1, 1};
    TRANSLIT_Handle* made = TRANSLIT_CreateIdentity(sizes, nullptr);
    if (made == nullptr) std::abort();
    return made;
  }();
  return t;
}

CCCNTXT_VarDesc* column(uint16_t type, uint32_t length) {
  auto* d = static_cast<CCCNTXT_VarDesc*>(MMFLAT_CALLOC(sizeof(CCCNTXT_VarDesc), nullptr));
  if (d == nullptr) std::abort();
  d->kind = 1;
  d->dataType = type;
  d->length = length;
  d->valueSize = CCU_DataType_GetSize(type, length, 1);
  d->data.owned = d->lengths.owned = d->indicators.owned = 1;
  d->translit = identity();
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const uint16_t types[] = {CL_WIRE_INT32, CL_WIRE_TEXT, CL_WIRE_BINARY, CL_WIRE_DECIMAL,
                                   CL_WIRE_TIMESTAMP, CL_WIRE_BYTE, CL_WIRE_DOUBLE, CL_WIRE_DATE};
  CCCNTXT_VarDesc* columns[3] = {column(types[data[0] & 7], 5), column(types[(data[0] >> 3) & 7], 9),
                                 column(CL_WIRE_TEXT, 7)};
  bool bound = (data[0] & 0x40) != 0;
  void* boundData = nullptr;
  int32_t* boundLength = nullptr;
  int32_t* boundIndicator = nullptr;
  if (bound) {
    boundData = std::malloc(7);
    boundLength = static_cast<int32_t*>(std::malloc(sizeof(int32_t)));
    boundIndicator = static_cast<int32_t*>(std::malloc(sizeof(int32_t)));
    CCCNTXT_Var_SetBuffers(columns[2], boundData, boundLength, boundIndicator);
    columns[2]->data.owned = columns[2]->lengths.owned = columns[2]->indicators.owned = 0;
  }
  CCCNTXT_Cursor cursor{};
  cursor.columnCount = 3;
  cursor.columns = columns;
  STRM_Stream* in = crvfuzz::ReaderOf(data + 1, size - 1);
  for (int row = 0; row < 64 && STRM_GetRemaining(in) > 0; ++row) {
    if ((row & 1) == 0) CCCNTXT_ResetRowBuffers(&cursor);
    int32_t rows = 0;
    uint32_t diagnostic = CL_GetRow(in, &cursor, &rows);
    for (CCCNTXT_VarDesc* d : columns)
      for (const CCCNTXT_VarBuffer* b : {&d->data, &d->lengths, &d->indicators})
        if (b->owned && b->used > b->capacity) std::abort();
    if (bound && (row & 1) == 1 && diagnostic == 0) std::abort();  // the second row of a call
    if (diagnostic != 0) break;
    if (rows != 1) std::abort();
  }
  STRM_Destroy(in);
  int32_t count = 3;
  CCCNTXT_VarDesc** array = static_cast<CCCNTXT_VarDesc**>(MMFLAT_MALLOC(sizeof columns, nullptr));
  std::memcpy(array, columns, sizeof columns);
  cursor.columns = array;
  cursor.columnCount = count;
  CCCNTXT_FreeVars(&cursor, 1);
  std::free(boundData);
  std::free(boundLength);
  std::free(boundIndicator);
  return 0;
}
