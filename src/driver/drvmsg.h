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
  /* ---- end of server session and logon ---- */
  /* ---- server information ---- */
  /* ---- end of server information ---- */
  /* ---- client-API glue ---- */
  DRV_MSG_PASSWORD_TOO_LONG = 1290,
  DRV_MSG_STORED_PASSWORD_MALFORMED = 1291,
  /* ---- end of client-API glue ---- */
  /* ---- entry points ---- */
  /* ---- end of entry points ---- */
  DRV_MSG_FIRST_SERVER_STRING = 20314,  // ids from here on are the connection's message table
};

/* Registers the table once; cheap to call again. */
void drvRegisterMessages();

#endif
