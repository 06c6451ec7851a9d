/*
** drvconnattr: the connection attributes the server data source keeps.  Autocommit, isolation and
** the current catalog live in server information items: reading answers from the item (the
** catalog read again from the server), setting sends the new value with Provide and keeps it
** only when the server takes it.  The server version and whether the session is dead come from
** the client core's session.
*/
#include <sql.h>
#include <sqlext.h>

#include <cstring>

#include "driver/drvconn.h"
#include "driver/drvdiag.h"
#include "driver/drvglue.h"
#include "driver/drvstmt.h"
#include "hxutilw/basediag.h"
#include "hxutilw/basestr.h"
#include "ram/ramalloc.h"
#include "voccore/ktapi.h"

namespace {

constexpr SQLINTEGER kAttrServerVersion = 1050;
constexpr uint16_t kState08003 = 23;  // connection not open

// Gives back the failure code, so a refusal can be posted and returned in one statement.
int post(uint16_t state) {
  raiseState(state);
  return 1;
}

// Copies bytes, so the caller's pointer needs no particular alignment.
void putUInt(SQLPOINTER out, SQLUINTEGER value) { std::memcpy(out, &value, sizeof value); }

// A record of another type, or one without a value, reads as 0, which the autocommit branch
// reports as off.
int32_t integerOf(const CL_Property* record) {
  int32_t v = 0;
  if (record->type == CL_PROPERTY_INT && record->value != nullptr) std::memcpy(&v, record->value, sizeof v);
  return v;
}

// Stops at the terminator or at the limit, whichever comes first, so a text filling its whole
// length needs no terminator.
uint32_t unitsOf(const char16_t* text, uint32_t limit) {
  uint32_t n = 0;
  while (n < limit && text[n] != 0) ++n;
  return n;
}

}  // namespace

// One integer of the client core's session (the connection level), posted on failure.
static int readSessionInt(CorvantisConnection* c, uint32_t id, int32_t* out) {
  *out = 0;
  CL_Property record{id, 4, CL_PROPERTY_INT, out};
  // A nonzero return code alone is not a failure: the call fails only if posting the diagnostics
  // also returns nonzero. Otherwise the caller uses what is in out, which was zeroed beforehand.
  if (KTProvide(c->sessionHandle, DRV_LEVEL_CONNECTION, CL_PROPERTY_GET, 1, &record, 0) != 0 &&
      postServerDiagnostics(c, c->sessionHandle, DRV_LEVEL_CONNECTION, 1) != 0)
    return 1;
  return 0;
}

int CorvantisConnection::getConnectAttrCore(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                                            SQLINTEGER* stringLength) {
  // This first switch runs before the connection check, so unsupported attributes get HYC00 and
  // the framework's own are answered even without a logon. Only the five that break out reach the
  // second switch.
  switch (attribute) {
    case kAttrServerVersion:
    case SQL_ATTR_CONNECTION_DEAD:
    case SQL_ATTR_AUTOCOMMIT:
    case SQL_ATTR_TXN_ISOLATION:
    case SQL_ATTR_CURRENT_CATALOG:
      break;
    case SQL_ATTR_PACKET_SIZE:
    case 1053:
    case 1054:
      return post(RT_STATE_HYC00);
    default:
      return BaseConnection::getConnectAttrCore(attribute, value, bufferLength, stringLength);
  }
  if (logonHandle == 0 || serverInfo == nullptr) return post(kState08003);
  int32_t number = 0;
  switch (attribute) {
    case kAttrServerVersion:
      if (readSessionInt(this, 2001, &number) != 0) return 1;
      putUInt(value, static_cast<SQLUINTEGER>(number));
      return 0;
    case SQL_ATTR_CONNECTION_DEAD:
      if (readSessionInt(this, 2011, &number) != 0) return 1;
      // Only exactly 1 counts as dead; any other number reports a live connection.
      putUInt(value, number == 1 ? SQL_CD_TRUE : SQL_CD_FALSE);
      return 0;
    case SQL_ATTR_AUTOCOMMIT:
    case SQL_ATTR_TXN_ISOLATION: {
      const CL_Property* record = findServerInfo(attribute == SQL_ATTR_AUTOCOMMIT ? 11103 : 11167);
      if (record == nullptr) return post(RT_STATE_HY000);
      number = integerOf(record);
      // Autocommit is reduced to the two ODBC values, while the isolation level goes out as the
      // item holds it.
      if (attribute == SQL_ATTR_AUTOCOMMIT) number = number != 0 ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF;
      putUInt(value, static_cast<SQLUINTEGER>(number));
      return 0;
    }
    // Only the current catalog can arrive here, since the first switch let through nothing else.
    default: {
      if (catalogSupport11148 == 0) return post(RT_STATE_HYC00);
      const CL_Property* record = findServerInfo(11128);
      if (record == nullptr) return 1;
      BaseOutputBuffer out(value, bufferLength, stringLength);
      if (record->type == DRV_PROPERTY_WTEXT) {
        const auto* text = static_cast<const char16_t*>(record->value);
        // The length is handed over in bytes: a name of 5 units gives 10.
        return out.putBytesSwapped(text, static_cast<SQLLEN>(unitsOf(text, record->length)) * 2, 1, 2, 0);
      }
      const auto* text = static_cast<const char*>(record->value);
      return out.putBytes(text, static_cast<SQLLEN>(strnlen(text, record->length)), 1, 1);
    }
  }
}

// Returns 0 only once the item holds the new value; every failure after logon leaves the record
// and its old value untouched.
int CorvantisConnection::setConnectAttrCore(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER stringLength) {
  uint32_t itemId = 0;
  switch (attribute) {
    case SQL_ATTR_AUTOCOMMIT: itemId = 11103; break;
    case SQL_ATTR_TXN_ISOLATION: itemId = 11167; break;
    case SQL_ATTR_CURRENT_CATALOG: itemId = 11128; break;
    case SQL_ATTR_PACKET_SIZE:
    case 1047:
    case 1048:
    case 1049:
      return post(RT_STATE_HYC00);
    default:
      return BaseConnection::setConnectAttrCore(attribute, value, stringLength);
  }
  // Before logon the framework keeps the value and applies it again once connected.
  if (logonHandle == 0 || serverInfo == nullptr)
    return BaseConnection::setConnectAttrCore(attribute, value, stringLength);
  CL_Property* record = nullptr;
  for (uint32_t i = 0; i < serverInfoCount; ++i)
    if (serverInfo[i].id == itemId) {
      record = &serverInfo[i];
      break;
    }
  if (record == nullptr) return post(RT_STATE_HY000);

  // The new value in a buffer of its own: the record keeps the old one until the server agrees.
  CL_Property sent{itemId, 4, record->type, nullptr};
  uint32_t keptLength = record->length;
  if (record->type == CL_PROPERTY_INT) {
    // ODBC passes integer attributes in the pointer argument itself, so the pointer is converted,
    // never dereferenced. Any nonzero autocommit value is sent as 1.
    const auto u = static_cast<SQLUINTEGER>(reinterpret_cast<uintptr_t>(value));
    const int32_t number = attribute == SQL_ATTR_AUTOCOMMIT ? (u != 0 ? 1 : 0) : static_cast<int32_t>(u);
    sent.value = ramAlloc(sizeof number);
    if (sent.value == nullptr) return 1;
    std::memcpy(sent.value, &number, sizeof number);
  } else {
    const bool wide = record->type == DRV_PROPERTY_WTEXT;
    const size_t unit = wide ? sizeof(char16_t) : 1;
    uint32_t count = 0;
    // A null value means an empty text, whatever the length says. SQL_NTS is itself negative, so
    // it is tested before the negative lengths are refused. Lengths are in bytes: 7 bytes of wide
    // text give 3 units, the odd byte being dropped.
    if (value != nullptr) {
      if (stringLength == SQL_NTS)
        count = wide ? static_cast<uint32_t>(strLenW(static_cast<const char16_t*>(value)))
                     : static_cast<uint32_t>(std::strlen(static_cast<const char*>(value)));
      else if (stringLength < 0)
        return post(RT_STATE_HY090);
      else
        count = static_cast<uint32_t>(stringLength) / static_cast<uint32_t>(unit);
    }
    // The buffer never shrinks below the record's old length, because a later read may fill that
    // many units plus a terminator. With an old length of 128 and a 3-unit name, 129 zeroed units
    // are allocated, 3 are sent and the record keeps 128; a 200-unit name raises it to 200.
    if (count > keptLength) keptLength = count;
    sent.value = ramAllocZeroed((static_cast<size_t>(keptLength) + 1) * unit);
    if (sent.value == nullptr) return 1;
    if (count > 0) std::memcpy(sent.value, value, count * unit);
    sent.length = count;
  }
  // The wrapper converts a wide text to UTF-8 on the way and passes other types straight through.
  const int32_t rc = provideRecordsW(logonHandle, DRV_LEVEL_LOGON, CL_PROPERTY_SET, 1, &sent, 0);
  if (rc != 0) {
    const int posted = postServerDiagnostics(this, logonHandle, DRV_LEVEL_LOGON, 1);
    // A code of 1 passes when posting the diagnostics returns 0. From 2 up it always fails, which
    // also covers the wrapper's own out-of-memory code, returned without reaching the server.
    if (posted != 0 || rc >= 2) {
      ramFree(sent.value);
      return 1;
    }
  }
  // From here the record owns the new buffer, so the old one is freed only after the last point of
  // failure.
  ramFree(record->value);
  record->value = sent.value;
  record->length = record->type == CL_PROPERTY_INT ? 4 : keptLength;
  // The connection's own fields follow the stored item, so they change only together with it.
  if (attribute == SQL_ATTR_AUTOCOMMIT) autoCommit = integerOf(record) != 0 ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF;
  else if (attribute == SQL_ATTR_TXN_ISOLATION) txnIsolation = static_cast<SQLUINTEGER>(integerOf(record));
  return 0;
}
