// Fuzz target for the describe reply reader.  The first byte chooses a layout of 1-4 entries
// from a fixed set (text, integer, binary and raw-text attributes at offsets inside a record);
// the rest is a GetDescribe reply body.  The reader must either fill the set (every text pointer
// inside the bag, terminated) or leave it empty and not received; every record is then copied
// into a record whose text buffers are heap blocks of exactly the entries' sizes, so a copy
// past them is an AddressSanitizer error.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_stream.h"
#include "vobb/strmlib.h"
#include "vobb/translit.h"
#include "voccore/ccdescr.h"
#include "voccore/ccvalue.h"

namespace {

struct Record {
  char* a;
  char* b;
  char* c;
  int32_t i;
  int32_t j;
};

const CL_DescribeAttr kEntries[] = {
    {1, 12, CL_WIRE_TEXT, 0},
    {2, 4, CL_WIRE_INT32, 24},
    {3, 6, CL_WIRE_BINARY, 8},
    {CL_DESCRIBE_RAW_ATTRIBUTE, 3, CL_WIRE_TEXT, 16},
    {5, 4, CL_WIRE_INT32, 28},
    {6, 4, CL_WIRE_TEXT, 8},
};

TRANSLIT_Handle* identity() {
  static TRANSLIT_Handle* t = [] {
    const int32_t sizes[2] = {1, 1};
    TRANSLIT_Handle* made = TRANSLIT_CreateIdentity(sizes, nullptr);
    if (made == nullptr) std::abort();
    return made;
  }();
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  CL_DescribeAttr entries[4];
  int32_t count = 1 + (data[0] & 3);
  for (int32_t i = 0; i < count; ++i) entries[i] = kEntries[(data[0] >> (2 + i)) % 6];
  CCCNTXT_DescribeLayout layout{count, entries, sizeof(Record)};
  STRM_Stream* in = crvfuzz::ReaderOf(data + 1, size - 1);
  CCCNTXT_DescriptionSet set{};
  uint32_t diagnostic = CCDESCR_ReadSet(in, &layout, identity(), &set);
  if (diagnostic != 0) {
    if (set.received || set.records != nullptr || set.bag != nullptr || set.count != 0) std::abort();
  } else {
    if (!set.received || set.count < 0) std::abort();
    for (int32_t n = 1; n <= set.count; ++n) {
      Record target{};
      char* buffers[3] = {static_cast<char*>(std::malloc(12)), static_cast<char*>(std::malloc(6)),
                          static_cast<char*>(std::malloc(3))};
      target.a = buffers[0];
      target.b = buffers[1];
      target.c = buffers[2];
      CCDESCR_CopyRecord(&layout, &set, n, &target);
      for (char* b : buffers) std::free(b);
    }
  }
  CCCNTXT_FreeDescriptions(&set);
  STRM_Destroy(in);
  return 0;
}
