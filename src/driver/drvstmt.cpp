// drvstmt: construction and destruction of the driver's statement, its descriptor factories
// and the check that follows every server request.
#include "driver/drvstmt.h"

#include "driver/drvconn.h"
#include "driver/drvdiag.h"
#include "ram/ramalloc.h"

CorvantisStatement::CorvantisStatement(CorvantisConnection* owner) : BaseStatement(owner) {}

CorvantisStatement::~CorvantisStatement() {
  ramFree(savedText);
  ramFree(rowImage);
  ramFree(rowIdValue);
  ramFree(transferBuffer);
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
