// The escape pass-through: the server takes ODBC escape clauses itself, so SQL text and the
// output of SQLNativeSql go out exactly as the application wrote them.  The prepare core parses
// every text for its markers anyway and, with no escape translation here, finds no return-value
// marker of a procedure call in front of it.
#include "driver/drvconn.h"

int CorvantisConnection::processEscapes(const char16_t*, uint32_t, int, int* unchanged, RtStringW** result) {
  if (unchanged != nullptr) *unchanged = 1;
  if (result != nullptr) *result = nullptr;
  return 0;
}
