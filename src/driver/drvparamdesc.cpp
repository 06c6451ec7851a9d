// drvparamdesc: SQLDescribeParam's answer (the fixed VARCHAR(999) of EnableDescribeParam, the
// server's description, or none) and the server character set of a parameter.
#include "driver/drvconn.h"
#include "driver/drvglue.h"
#include "driver/drvinfo.h"
#include "driver/drvmsg.h"
#include "driver/drvparam.h"
#include "driver/drvstmt.h"
#include "hxutilw/basediag.h"
#include "hxutilw/rterror.h"
#include "ram/ramalloc.h"

namespace {

constexpr uint16_t kDescribeParameters = 2;
constexpr SQLULEN kEnabledDescribeSize = 999;

}  // namespace

// Asks the server twice: once for the parameter count, which bounds number, then for the one
// record the answers are read from. Any out pointer may be null. A name returned through codePage
// is a heap copy the caller must free; it is null whenever this fails.
int CorvantisStatement::describeParamOnServer(SQLUSMALLINT number, SQLSMALLINT* sqlType, SQLULEN* size,
                                              SQLSMALLINT* decimalDigits, SQLSMALLINT* nullable, char** codePage) {
  CorvantisConnection* c = driverConnection();
  if (codePage != nullptr) *codePage = nullptr;
  RamHolder<DrvDescribeRecordW> record(static_cast<DrvDescribeRecordW*>(ramAllocZeroed(sizeof(DrvDescribeRecordW))));
  if (!record) return 1;
  int32_t count = 0;
  int32_t rc;
  {
    ConnectionLockGuard guard(connection);
    // Index 0 with no record fetches only the count.
    rc = getDescribeW(serverCursor, kDescribeParameters, 0, nullptr, &count);
  }
  if (checkServerResult(rc, serverCursor, 3) != 0) return 1;
  if (number == 0 || count < 0 || number > count) {
    raiseState(RT_STATE_07009);
    return 1;
  }
  {
    ConnectionLockGuard guard(connection);
    rc = getDescribeW(serverCursor, kDescribeParameters, number, record.get(), &count);
  }
  if (checkServerResult(rc, serverCursor, 3) != 0) return 1;
  const DrvDescribeRecordW& d = *record.get();
  const auto type = static_cast<SQLSMALLINT>(d.sqlType);
  const bool isUnsigned = d.unsignedFlag != 0;
  // A zero or negative length is reported as 0, since a negative one would become huge in the
  // unsigned SQLULEN.
  SQLULEN reported = d.length > 0 ? static_cast<SQLULEN>(d.length) : 0;
  if ((type == SQL_NUMERIC || type == SQL_DECIMAL) && c->waBadParamDescribe54 == 0) {
    // The server counts the sign and the point in the length; the precision has neither.
    SQLULEN less = 1;
    // Signed with scale 2, a length of 12 gives 12 - 2 = 10; signed with scale 0, 11 gives 11 - 1
    // = 10; unsigned with scale 0, 10 stays 10.
    if (d.scale > 0) less = isUnsigned ? 1 : 2;
    else if (d.scale == 0 && isUnsigned) less = 0;
    // Held at 0, because the unsigned subtraction would wrap for a length no larger than what is
    // taken off.
    reported = reported > less ? reported - less : 0;
  } else if (type == SQL_REAL) {
    // The size of an approximate type is given in decimal digits, so the server's length is
    // replaced.
    reported = 7;
  } else if (type == SQL_FLOAT || type == SQL_DOUBLE) {
    reported = 15;
  }
  if (sqlType != nullptr) *sqlType = type;
  if (size != nullptr) *size = reported;
  if (decimalDigits != nullptr) *decimalDigits = static_cast<SQLSMALLINT>(d.scale);
  if (nullable != nullptr) *nullable = static_cast<SQLSMALLINT>(d.nullable);
  if (codePage != nullptr) {
    // The record's name is read only from server version 5.4 on; before that, or when it is empty,
    // the connection's own name stands in, and the result may still be empty.
    const char* name = c->serverVersion >= drvServerVersion(5, 4) ? d.codePageName : "";
    if (*name == '\0' && c->serverText11277 != nullptr) name = c->serverText11277;
    *codePage = ramStrDupA(name);
    if (*codePage == nullptr) return 1;
  }
  // Set only after a full success; until then getParamCodePage answers with its default and makes
  // no server call.
  paramsDescribable = 1;
  return 0;
}

int CorvantisStatement::describeParamCore(SQLUSMALLINT number, SQLSMALLINT* sqlType, SQLULEN* size,
                                          SQLSMALLINT* decimalDigits, SQLSMALLINT* nullable) {
  CorvantisConnection* c = driverConnection();
  // This setting wins over the server: the answer is fixed, and number is not checked.
  if (c->enableDescribeParam != 0) {
    if (sqlType != nullptr) *sqlType = SQL_VARCHAR;
    if (size != nullptr) *size = kEnabledDescribeSize;
    if (decimalDigits != nullptr) *decimalDigits = 0;
    if (nullable != nullptr) *nullable = SQL_NULLABLE;
    return 0;
  }
  if (c->serverDescribesParams != 0)
    return describeParamOnServer(number, sqlType, size, decimalDigits, nullable, nullptr);
  raiseStateMsg(FW_STATE_IM001, DRV_MSG_NOT_SUPPORTED);
  return 1;
}

// Returns 0 on every path, since a failed description just leaves the default in name. The caller
// must not free name: it belongs to the connection or to the parameter's buffer.
int CorvantisStatement::getParamCodePage(SQLUSMALLINT number, const char** name) {
  CorvantisConnection* c = driverConnection();
  const char* fallback = c->serverText11277 != nullptr ? c->serverText11277 : "";
  *name = fallback;
  if (paramsDescribable == 0) return 0;
  BaseIPDRecord* record = getParamRecord(number);
  ParamServerBuffer* b = record != nullptr ? paramServerBufferOf(record) : nullptr;
  char* described = nullptr;
  // On either failure described is still null, so nothing has to be freed here.
  if (b == nullptr || describeParamOnServer(number, nullptr, nullptr, nullptr, nullptr, &described) != 0) {
    // Without a description the default serves; what the attempt posted is not the caller's.
    if (RtErrorList* list = currentErrorList()) list->clear();
    return 0;
  }
  // The parameter's buffer keeps the name, so it lives as long as the caller needs it.
  ramFree(b->codePage);
  // Ownership passes to the buffer, and a name handed out earlier for this parameter is no longer
  // valid.
  b->codePage = described;
  *name = described;
  return 0;
}
