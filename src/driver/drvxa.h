/*
** drvxa: the driver's X/Open XA resource manager.  GetXaSwitch hands out one static switch whose
** ten entry points drive the server's XA verbs.  Each open resource manager (one rmid) is an
** XaObject in one process-wide list, guarded by the XA lock together with the parked connections.
**
** An xa_open either opens a server session of its own from the open string, or, right after
** CorvantisConnection::beforeXaOpen on the same thread, adopts that connection's session (the
** framework's MS DTC enlistment does this), which the XA layer then never closes.
**
** The open string (CorvantisConnection::getXaOpenInfo writes it) is 15 narrow fields joined by
** the byte 0x08: Host, Port, ServerDataSource, DistinguishedName, UseLDAP ("1"/"0"), Encrypted
** ("1"/"0"), LogonID, Password, HLogonID, HPassword, DBLogonID, DBPassword, DatabaseName,
** IIOPObjectKey, IIOPOperationTarget.  Three of them are passwords: an open resource manager keeps
** the string only with those fields emptied, and that form is the one traces and the server see.
**
** What lives where: drvxaopen.cpp the open string and the connection's two hooks; drvxa.cpp the
** switch, the list, XaObject and the entry points.
*/
#ifndef DRIVER_DRVXA_H
#define DRIVER_DRVXA_H

#include <cstddef>
#include <cstdint>

#include "driver/xa.h"

class CorvantisConnection;

/* ---- the open string (drvxaopen.cpp) ---- */
enum : uint32_t {
  DRV_XA_FIELD_COUNT = 15,
  DRV_XA_FIELD_HOST = 0,
  DRV_XA_FIELD_PORT = 1,
  DRV_XA_FIELD_SERVER_DATA_SOURCE = 2,
  DRV_XA_FIELD_DISTINGUISHED_NAME = 3,
  DRV_XA_FIELD_USE_LDAP = 4,
  DRV_XA_FIELD_ENCRYPTED = 5,
  DRV_XA_FIELD_LOGON_ID = 6,
  DRV_XA_FIELD_PASSWORD = 7,
  DRV_XA_FIELD_HOST_LOGON_ID = 8,
  DRV_XA_FIELD_HOST_PASSWORD = 9,
  DRV_XA_FIELD_DB_LOGON_ID = 10,
  DRV_XA_FIELD_DB_PASSWORD = 11,
  DRV_XA_FIELD_DATABASE = 12,
  DRV_XA_FIELD_OBJECT_KEY = 13,
  DRV_XA_FIELD_OPERATION_TARGET = 14,
};
constexpr char DRV_XA_SEPARATOR = '\x08';

/* Whether a field (0-based) holds a password. */
bool drvXaIsPasswordField(uint32_t field);
/* The open string of 15 UTF-8 values (null counts as empty), new and terminated (ramAlloc);
** *length gets its length.  Null when out of memory or when a value holds the separator (it
** would shift every field after it). */
char* drvXaJoinOpenString(const char* const values[DRV_XA_FIELD_COUNT], size_t* length);
/* Cuts work (terminated, changed in place) at the separators: fields[i] points at field i.
** False unless there are exactly 15 fields. */
bool drvXaSplitOpenString(char* work, char* fields[DRV_XA_FIELD_COUNT]);
/* A new copy (ramAlloc) of text with its three password fields emptied.  Text that is not a
** well-formed open string is not copied at all (it may hold anything): the copy is empty then.
** Null only when out of memory. */
char* drvXaRedactOpenString(const char* text);
/* Clears a terminated text's bytes and frees it (ramFree); null does nothing. */
void drvXaWipeFree(char* text);
/* ---- end of the open string ---- */

/* ---- the switch and the resource managers (drvxa.cpp) ---- */
/* The driver's switch, its entry points filled in. */
xa_switch_t* drvXaSwitch();
/* Parks the connection for the next xa_open on the calling thread (one slot per thread, under
** the XA lock).  0, or 1 when out of memory. */
int drvXaParkConnection(CorvantisConnection* connection);
/* The connection is going: every XaObject that adopted it leaves the list (without a session
** of its own there is nothing to close) and any slot it is parked in is emptied.  Called when
** the connection's session closes and when the connection is destroyed. */
void drvXaForgetConnection(CorvantisConnection* connection);
/* Open resource managers in the list (for tests and diagnostics). */
size_t drvXaOpenCount();
/* The kept open string of an open rmid as a new copy (ramAlloc), or null (for tests). */
char* drvXaKeptOpenString(int rmid);
/* Whether an open rmid uses a connection's session, and which (for tests). */
CorvantisConnection* drvXaAdoptedConnection(int rmid);
/* ---- end of the switch and the resource managers ---- */

#endif
