// drvstmt: construction and destruction of the driver's statement, its descriptor factories
// and the check that follows every server request.
#include "driver/drvstmt.h"

#include "driver/drvconn.h"
#include "driver/drvdiag.h"
#include "ram/ramalloc.h"
#include "voccore/ktapi.h"

CorvantisStatement::CorvantisStatement(CorvantisConnection* owner) : BaseStatement(owner) {}

CorvantisStatement::~CorvantisStatement() {
  // Normally SQL_DROP or the disconnect closed the cursor already; a statement whose init failed
  // after the cursor was made is deleted without either, and must not leave it on the server.
  // Only the framework's part of the connection is used: a connection that is being destroyed
  // deletes what statements are left from its base destructor.
  if (cursorOpen != 0) {
    if (connection != nullptr) {
      RtCritSecGuard guard(connection->connectionLock);
      KTClose(serverCursor);
    }
    cursorOpen = 0;
  }
  releaseWorkBuffers();
  ramFree(rowIdValue);
  rowIdValue = nullptr;
}

CorvantisConnection* CorvantisStatement::driverConnection() const {
  return static_cast<CorvantisConnection*>(connection);
}

int CorvantisStatement::createIrdDescriptor(BaseDescriptor** out) {
  auto* made = new CorvantisIRDDescriptor(this);
  *out = made;
  return made == nullptr ? 1 : 0;
}

int CorvantisStatement::createIpdDescriptor(BaseDescriptor** out) {
  auto* made = new CorvantisIPDDescriptor(this);
  *out = made;
  return made == nullptr ? 1 : 0;
}

int CorvantisStatement::createCofCDescriptor(BaseDescriptor** out) {
  auto* made = new CorvantisCofCDescriptor(connection);
  *out = made;
  return made == nullptr ? 1 : 0;
}

int CorvantisStatement::checkServerResult(int32_t rc, uint16_t handle, uint16_t level) {
  if (rc == 0) return 0;
  return postServerDiagnostics(driverConnection(), handle, level, rc == 1 ? 0 : 1) != 0 ? 1 : 0;
}

CorvantisIRDRecord* CorvantisStatement::resultColumn(uint16_t n) {
  if (ird == nullptr || n == 0) return nullptr;
  return dynamic_cast<CorvantisIRDRecord*>(ird->recordAt(n));
}
