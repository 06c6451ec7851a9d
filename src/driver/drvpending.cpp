// Stand-ins of the driver layer's operations that are not built yet: each fails cleanly (a
// diagnostic where the caller expects one), never a fake success.  Every part deletes its own
// block when its real bodies land.
#include "driver/drvconn.h"
#include "driver/drvdiag.h"
#include "driver/drvglue.h"
#include "driver/drvstmt.h"
#include "hxutilw/basediag.h"

namespace {
// Kept for the stand-ins of parts still to come; none is left at the moment.
[[maybe_unused]] int notBuilt() {
  raiseState(FW_STATE_IM001);
  return 1;
}
}  // namespace

