// Fuzz target for the value and date/time converters, which read values a server or an
// application hands over.  Byte 0 picks the source kind, byte 1 the target kind, byte 2 the mode,
// the behaviour flags, the code pages and whether convertDateTime is the entry, byte 3 the size
// or precision and byte 4 the scale (signed); the rest is the source value, in a buffer of
// exactly its size for text and packed decimals (the fixed kinds get at least their own size).
// The target area has exactly the size its kind needs, so any write past it is caught by the
// sanitizers.  A failure must have recorded a diagnostic, and a success must report a length
// inside the target (the full length of a cut text is only reported in mode 0).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "framework/convvalue.h"
#include "hxutilw/basediag.h"

namespace {

const int kKinds[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 25};

uint32_t fixedSize(int kind) {
  switch (kind) {
    case 2: case 3: case 4: return 1;
    case 5: case 6: return 2;
    case 7: case 8: case 13: return 4;
    case 9: case 10: case 14: return 8;
    case 12: return sizeof(DecimalRecord);
    case 15: case 16: return 6;
    case 17: return 16;
    case 25: return 12;
    default: return 0;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const int sourceKind = kKinds[data[0] % (sizeof kKinds / sizeof kKinds[0])];
  const int targetKind = kKinds[data[1] % (sizeof kKinds / sizeof kKinds[0])];
  const uint8_t how = data[2];
  const int mode = how % 3;
  static const uint32_t kFlags[4] = {6, 5, 10, 9};
  const uint32_t flags = kFlags[(how >> 2) & 3];
  const uint32_t sourceCodePage = (how & 0x10) ? 1014 : 106;
  const uint32_t targetCodePage = (how & 0x20) ? 1014 : 106;
  const bool dateTimeEntry = (how & 0x40) != 0;
  const uint32_t sizeArg = data[3];
  const int32_t scale = static_cast<int8_t>(data[4]);

  const size_t valueLength = size - 5;
  const size_t sourceRoom = valueLength > fixedSize(sourceKind) ? valueLength : fixedSize(sourceKind);
  std::unique_ptr<unsigned char[]> source(new unsigned char[sourceRoom == 0 ? 1 : sourceRoom]);
  std::memset(source.get(), 0, sourceRoom == 0 ? 1 : sourceRoom);
  if (valueLength != 0) std::memcpy(source.get(), data + 5, valueLength);

  uint32_t targetRoom = fixedSize(targetKind);
  if (targetKind == 1) targetRoom = sizeArg;
  if (targetKind == 11) targetRoom = (sizeArg + 2) / 2;
  std::unique_ptr<unsigned char[]> target(new unsigned char[targetRoom == 0 ? 1 : targetRoom]);
  std::memset(target.get(), 0, targetRoom == 0 ? 1 : targetRoom);

  BaseErrorList list(nullptr);
  pushErrorList(&list);
  uint32_t length = 0xFFFFFFFF;
  int rc;
  if (dateTimeEntry) {
    rc = convertDateTime(sourceKind, sourceCodePage, source.get(), static_cast<uint32_t>(valueLength), targetKind,
                         targetCodePage, target.get(), &length, sizeArg, scale, mode, (how & 0x80) ? 61 : 59,
                         (how & 0x80) ? 1 : 0, flags);
  } else {
    rc = convertValue(sourceKind, sourceCodePage, source.get(), static_cast<uint32_t>(valueLength), targetKind,
                      targetCodePage, target.get(), &length, sizeArg, scale, mode, flags);
  }
  const uint32_t records = list.recordCount();
  removeErrorList(&list);
  if (rc != 0 && rc != 1) std::abort();
  if (rc == 1 && records == 0) std::abort();
  if (rc == 0 && length > targetRoom && !(targetKind == 1 && mode == 0)) std::abort();
  return 0;
}
