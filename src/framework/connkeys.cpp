// connkeys: the warnings about connect-string keywords that neither the framework nor the driver
// read.  SQLDriverConnect calls it once the framework's options, the driver's own keywords and
// the failover options have been read, before the first server is tried, so a keyword the
// application misspelt is reported whatever the connect's outcome.
#include "framework/connkeys.h"

#include "framework/fwmsg.h"
#include "hxutilw/basediag.h"
#include "hxutilw/rtpairs.h"

void warnInvalidConnectAttributes(RtValuePairsW* list) {
  if (list == nullptr) return;
  list->unusedCursor = 0;
  // Each pass moves the cursor one pair on at least: no more passes than pairs.
  for (uint32_t left = list->pairCount(); left > 0; --left) {
    RtStringViewW* unused = list->nextUnusedKey();
    if (unused == nullptr) break;
    RtError* record = raiseStateMsgWarning(RT_STATE_01S00, FW_MSG_INVALID_CONNECT_ATTRIBUTE);
    if (record != nullptr) record->addArgView(*unused);
  }
}
