// drvrowimage: the statement's row image, the buffer the client core writes the current row
// into.  Columns lie one after another: a long column is a length word and an offset word (its
// value is read piecewise, never into the image); any other column an indicator word and a
// length word, each padded to 8 bytes, then its data area rounded up to 8, so every slot is
// 8-aligned.  The sum is taken in 64 bits and held to DRV_ROW_IMAGE_MAX_BYTES.
#include "driver/drvdescribe.h"
#include "driver/drvmsg.h"
#include "driver/drvstmt.h"
#include "hxutilw/basediag.h"
#include "ram/ramalloc.h"

int CorvantisStatement::layoutRowImage() {
  ramFree(rowImage);
  rowImage = nullptr;
  rowImageSize = 0;
  const uint16_t columns = resultColumnCount;
  uint64_t total = 0;
  for (uint16_t n = 1; n <= columns; ++n) {
    const CorvantisIRDRecord* record = resultColumn(n);
    if (record == nullptr) continue;
    total += drvRowImagePart(record->longColumn != 0, record->transferSize);
    if (total > DRV_ROW_IMAGE_MAX_BYTES) {
      raiseStateMsg(RT_STATE_HY000, DRV_MSG_COLUMN_TOO_LARGE);
      return 1;
    }
  }
  // An empty result still gets a buffer, so the image is never null after a layout.
  auto* image = static_cast<uint8_t*>(ramAllocZeroed(total == 0 ? 1 : static_cast<size_t>(total)));
  if (image == nullptr) return 1;
  uint64_t position = 0;
  for (uint16_t n = 1; n <= columns; ++n) {
    CorvantisIRDRecord* record = resultColumn(n);
    if (record == nullptr) continue;
    uint8_t* at = image + position;
    if (record->longColumn != 0) {
      record->lengthSlot = reinterpret_cast<int32_t*>(at);
      record->dataSlot = at + 4;
      record->indicatorSlot = nullptr;
    } else {
      record->indicatorSlot = reinterpret_cast<int32_t*>(at);
      record->lengthSlot = reinterpret_cast<int32_t*>(at + 8);
      record->dataSlot = at + 16;
    }
    position += drvRowImagePart(record->longColumn != 0, record->transferSize);
  }
  rowImage = image;
  rowImageSize = static_cast<uint32_t>(total);
  return 0;
}
