// stmtpending: the statement functions and the statement layer's operations that are not built
// yet.  A function runs the API bracket and answers IM001 (the driver does not support it); an
// operation posts IM001 and fails.  None reports a success it did not earn.  Each body goes once
// the statement layer defines the operation in a file of its own.
#include "framework/basestmt.h"

namespace {

int notBuilt() {
  raiseState(FW_STATE_IM001);
  return 1;
}

}  // namespace

SQLRETURN BaseStatement::notBuiltApi(uint16_t id) {
  if (enterApi(id) != 0) return leaveApi(SQL_ERROR);
  notBuilt();
  return leaveApi(SQL_ERROR);
}

