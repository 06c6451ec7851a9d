/*
** catread: one column of the current server row of a catalog query into a local row.
**
** Every read starts a new value: the GetData state of an earlier column (its read offset, its
** converted text) would otherwise make the driver hand out the tail of this one.  Text is read
** as SQL_C_WCHAR into a fixed 510-byte buffer, so a name keeps at most 254 characters; a longer
** one is cut there without a warning (the local result holds what it could keep, and the call
** itself has not failed).  Each overload reads in the kind of the field it fills: text as UTF-16,
** the numbers as SQL_C_SLONG and SQL_C_SSHORT, NULL leaving a number at the family's sentinel.
** A connection whose wide code page is not UTF-16 has its text converted here rather than the
** page switched, since the page is shared by every statement of the connection.
*/
#include <cstring>

#include "framework/basestmt.h"
#include "framework/catalog.h"
#include "framework/stmtfetch.h"
#include "hxutilw/basediag.h"
#include "hxutilw/basestr.h"
#include "hxutilw/rterror.h"
#include "hxutilw/ucnvconv.h"
#include "ram/ramalloc.h"

namespace {

constexpr uint32_t kTextBufferBytes = 510;
constexpr uint32_t kNullLength = 65535;

// A cut name is what the local row keeps: the read's 01004 is no warning of the call.
void dropNewest01004(RtErrorList* list, uint32_t first) {
  while (newestIs01004(list, first)) {
    RtError* cut = list->takeNewest();
    if (cut != nullptr && !cut->isStatic()) delete cut;
  }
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
  // The wide code page is the connection's, which other statements read meanwhile: it is never
  // switched.  Text that arrives in another page is read whole (254 characters at most bytes
  // each) and brought to UTF-16 here.
  const int32_t wide = connection != nullptr ? connection->clientEncoding : RT_IANA_UTF16LE;
  if (wide != RT_IANA_UTF16LE) {
    unsigned char narrow[kTextBufferBytes / sizeof(char16_t) * 4 + 4];
    SQLLEN narrowLength = 0;
    BaseOutputBuffer narrowOut(narrow, static_cast<SQLLEN>(sizeof narrow), &narrowLength);
    const int rc = readColumnValue(column, SQL_C_WCHAR, &narrowOut);
    resetColumnValue();
    if (rc != 0) return 1;
    dropNewest01004(list, first);
    if (narrowLength == SQL_NULL_DATA) return 0;
    uint32_t bytes = narrowLength < 0 ? 0 : static_cast<uint32_t>(narrowLength);
    const uint32_t room = static_cast<uint32_t>(sizeof narrow) - static_cast<uint32_t>(terminatorBytes(SQL_C_WCHAR));
    if (bytes > room) bytes = room;
    uint32_t full = 0;
    uint32_t written = 0;
    int truncated = 0;
    if (convertTextBounded(wide, narrow, bytes, RT_IANA_UTF16LE, buffer, capacityBytes, 0, &full, &truncated,
                           &written) != 0) {
      buffer[0] = 0;
      return 1;
    }
    length = static_cast<SQLLEN>(written);
  } else {
    const int rc = readColumnValue(column, SQL_C_WCHAR, &out);
    // The next read, and SQLGetData later, start from a clean state.
    resetColumnValue();
    if (rc != 0) {
      buffer[0] = 0;
      return 1;
    }
    dropNewest01004(list, first);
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
