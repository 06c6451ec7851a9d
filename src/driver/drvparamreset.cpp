// drvparamreset: the parameter definitions leave the server cursor, and every parameter's
// buffer starts again from its next value; and the one walk over the parameters' server buffers
// that this, a changed binding and the close of the statement share.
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
  clearParamServerBuffers(ClearDefinedMark | ClearArrays);
  paramsDefined = 0;
  hasOutputParams = 0;
  return checkServerResult(rc, serverCursor, 3);
}

void CorvantisStatement::clearParamServerBuffers(unsigned what) {
  const uint32_t total = getTotalParamCount();
  for (uint32_t n = 1; n <= total && n <= 0xFFFFu; ++n) {
    ParamServerBuffer* b = paramServerBufferOf(getParamRecord(static_cast<uint16_t>(n)));
    if (b == nullptr) continue;
    if ((what & ClearArrays) != 0) {
      b->releaseArrays();
      b->reserved = 0;
    }
    if ((what & ClearDefinedMark) != 0) b->defined = 0;
    if ((what & ClearAtExecutionMark) != 0) b->dataAtExecution = 0;
  }
}
