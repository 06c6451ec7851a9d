// dtcenl: enlistment of a connection in a distributed transaction through the driver's XA
// switch.  Until the XA layer exists there is nothing to enlist with: ending an enlistment that
// was never made succeeds without loading anything, and enlisting is refused with HYC00, so no
// lock is taken and the connection stays unenlisted.
#include "framework/baseconn.h"
#include "hxutilw/basediag.h"

int BaseConnection::enlistInDtc(void* transaction) {
  if (transaction == nullptr && enlistmentState == 0 && enlistedTransaction == nullptr) return 0;
  raiseState(RT_STATE_HYC00);
  return 1;
}
