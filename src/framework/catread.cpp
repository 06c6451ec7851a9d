/*
** catread: one column of the current server row of a catalog query into a local row.
**
** Every read starts a new value: the GetData state of an earlier column (its read offset, its
** converted text) would otherwise make the driver hand out the tail of this one.  Text is read
** as SQL_C_WCHAR into a fixed 510-byte buffer, so a name keeps at most 254 characters; a longer
** one is cut there without a warning (the local result holds what it could keep, and the call
** itself has not failed).  Each overload reads in the kind of the field it fills: text as UTF-16,
** the numbers as SQL_C_SLONG and SQL_C_SSHORT, NULL leaving a number at the family's sentinel.  The read takes the wide code page as UTF-16 only when the connection's
** differs, so the usual connection, already UTF-16, is never written to.
*/
#include <cstring>

#include "framework/basestmt.h"
#include "framework/catalog.h"
#include "hxutilw/basediag.h"
#include "hxutilw/basestr.h"
#include "hxutilw/rterror.h"
#include "hxutilw/ucnvconv.h"
#include "ram/ramalloc.h"

namespace {

constexpr uint32_t kTextBufferBytes = 510;
constexpr uint32_t kNullLength = 65535;

bool isNewest01004(RtErrorList* list, uint32_t first) {
  if (list == nullptr || list->recordCount() <= first) return false;
  auto* record = dynamic_cast<BaseError*>(list->recordAtIndex(list->recordCount() - 1));
  if (record == nullptr) return false;
  char16_t state[6];
  record->sqlState(state);
  return state[0] == u'0' && state[1] == u'1' && state[2] == u'0' && state[3] == u'0' && state[4] == u'4';
}

}  // namespace

int BaseStatement::readCatalogText(SQLUSMALLINT column, char16_t* buffer, uint32_t capacityBytes,
                                   uint32_t* lengthChars) {
  *lengthChars = kNullLength;
  if (buffer == nullptr || capacityBytes < sizeof(char16_t)) {
    raiseState(RT_STATE_HY000);
    return 1;
  }
  buffer[0] = 0;
  getDataColumn = 0;
  getDataStarted = false;
  getDataCType = 0;
  driverPieceLength = 0;
  operationFlags &= ~static_cast<uint32_t>(OpColumnExhausted);
  resetColumnValue();
  SQLLEN length = 0;
  BaseOutputBuffer out(buffer, static_cast<SQLLEN>(capacityBytes), &length);
  RtErrorList* list = currentErrorList();
  const uint32_t first = list != nullptr ? list->recordCount() : 0;
  int rc;
  if (connection != nullptr && connection->clientEncoding != RT_IANA_UTF16LE) {
    const int32_t encoding = connection->clientEncoding;
    const int32_t unit = connection->clientUnitSize;
    connection->clientEncoding = RT_IANA_UTF16LE;
    connection->clientUnitSize = 2;
    rc = readColumnValue(column, SQL_C_WCHAR, &out);
    connection->clientEncoding = encoding;
    connection->clientUnitSize = unit;
  } else {
    rc = readColumnValue(column, SQL_C_WCHAR, &out);
  }
  // The next read, and SQLGetData later, start from a clean state.
  resetColumnValue();
  if (rc != 0) {
    buffer[0] = 0;
    return 1;
  }
  while (isNewest01004(list, first)) {
    RtError* cut = list->takeNewest();
    if (cut != nullptr && !cut->isStatic()) delete cut;
  }
  const uint32_t capacityUnits = capacityBytes / sizeof(char16_t);
  if (length == SQL_NULL_DATA) {
    buffer[0] = 0;
    *lengthChars = kNullLength;
    return 0;
  }
  // A driver reports the whole value's length; what the buffer holds ends at its last unit.
  SQLLEN units = length < 0 ? 0 : length / static_cast<SQLLEN>(sizeof(char16_t));
  if (units > static_cast<SQLLEN>(capacityUnits - 1)) units = static_cast<SQLLEN>(capacityUnits - 1);
  // Never end inside a surrogate pair.
  if (units > 0 && buffer[units - 1] >= 0xD800 && buffer[units - 1] <= 0xDBFF) --units;
  buffer[units] = 0;
  *lengthChars = static_cast<uint32_t>(units);
  return 0;
}

int BaseStatement::readCatalogColumn(SQLUSMALLINT column, char16_t** text) {
  char16_t buffer[kTextBufferBytes / sizeof(char16_t)];
  uint32_t units = 0;
  if (readCatalogText(column, buffer, kTextBufferBytes, &units) != 0) return 1;
  if (units == kNullLength) return 0;
  char16_t* copy = ramDupW(buffer, units);
  if (copy == nullptr) return 1;
  ramFree(*text);
  *text = copy;
  return 0;
}

namespace {

// A fixed-size number of the current server row; NULL leaves *value as it was.
template <typename T>
int readNumber(BaseStatement* statement, SQLUSMALLINT column, SQLSMALLINT cType, T* value) {
  statement->getDataColumn = 0;
  statement->getDataStarted = false;
  statement->getDataCType = 0;
  statement->driverPieceLength = 0;
  statement->operationFlags &= ~static_cast<uint32_t>(BaseStatement::OpColumnExhausted);
  statement->resetColumnValue();
  T read = 0;
  SQLLEN length = 0;
  BaseOutputBuffer out(&read, static_cast<SQLLEN>(sizeof read), &length);
  const int rc = statement->readColumnValue(column, cType, &out);
  statement->resetColumnValue();
  if (rc != 0) return 1;
  if (length != SQL_NULL_DATA) *value = read;
  return 0;
}

}  // namespace

int BaseStatement::readCatalogColumn(SQLUSMALLINT column, int32_t* value) {
  return readNumber(this, column, SQL_C_SLONG, value);
}

int BaseStatement::readCatalogColumn(SQLUSMALLINT column, int16_t* value) {
  return readNumber(this, column, SQL_C_SSHORT, value);
}
