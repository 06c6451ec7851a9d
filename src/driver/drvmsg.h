/*
** drvmsg: the driver's message ids and its string table (UTF-8 source texts), registered with
** the framework's string tables at library start-up and by every connection's constructor.
*/
#ifndef DRIVER_DRVMSG_H
#define DRIVER_DRVMSG_H

#include <cstdint>

enum : uint16_t {
  /* ---- server diagnostics ---- */
  /* ---- end of server diagnostics ---- */
  /* ---- server session and logon ---- */
  DRV_MSG_ADMIN_FAILED = 1201,          // "A Corvantis admin verb failed, probably due to ..."
  DRV_MSG_SERVER_TOO_OLD = 1204,        // "This driver requires Corvantis Server 5.0 or higher."
  DRV_MSG_NOT_DATA_ACCESS = 1205,       // "The Corvantis Server connecting to is not a data access service."
  DRV_MSG_ATTR_UNEXPECTED_TYPE = 1240,  // 01000 "A server attribute had a unexpected type: %n1"
  DRV_MSG_ATTR_IGNORED = 1241,          // 01000 "Invalid server attribute has been ignored: %n1"
  /* ---- end of server session and logon ---- */
  /* ---- server information ---- */
  /* ---- end of server information ---- */
  /* ---- client-API glue ---- */
  /* ---- end of client-API glue ---- */
  /* ---- entry points ---- */
  /* ---- end of entry points ---- */
  DRV_MSG_FIRST_SERVER_STRING = 20314,  // ids from here on are the connection's message table
};

/* Registers the table once; cheap to call again. */
void drvRegisterMessages();

#endif
