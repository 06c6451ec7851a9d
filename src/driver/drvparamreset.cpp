// drvparamreset: the parameter definitions leave the server cursor, and every parameter's
// buffer starts again from its next value.
#include "driver/drvconn.h"
#include "driver/drvparam.h"
#include "driver/drvstmt.h"
#include "ram/ramalloc.h"
#include "voccore/ktapi.h"

namespace {

constexpr uint16_t kFreeParameterDefinitions = 2;

}  // namespace

int CorvantisStatement::resetParams(int) {
  if (paramsDefined == 0) return 0;
  int32_t rc;
  {
    ConnectionLockGuard guard(connection);
    rc = KTFreeVariables(serverCursor, kFreeParameterDefinitions);
  }
  // The client core has let go of the arrays whatever it answered: they go in any case.
  const uint32_t total = getTotalParamCount();
  for (uint32_t n = 1; n <= total && n <= 0xFFFF; ++n) {
    ParamServerBuffer* b = paramServerBufferOf(getParamRecord(static_cast<uint16_t>(n)));
    if (b == nullptr) continue;
    b->releaseArrays();
    b->defined = 0;
    b->reserved = 0;
  }
  paramsDefined = 0;
  hasOutputParams = 0;
  return checkServerResult(rc, serverCursor, 3);
}
