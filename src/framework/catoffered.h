/*
** catoffered: the check the privileges, procedures and keys families make before they ask the
** server.  A catalog function the connection reports as not supported (its SQLGetFunctions
** answer, which for this driver follows the server's catalog-function mask) is refused with
** IM001, as a Driver Manager that checks the answer would refuse it, instead of sending a
** request the server said it does not serve.
*/
#ifndef FRAMEWORK_CATOFFERED_H
#define FRAMEWORK_CATOFFERED_H

#include "framework/baseconn.h"
#include "framework/basestmt.h"

/* 0 when the connection offers apiId; 1 after IM001 (or the lookup's own diagnostic). */
inline int refuseUnofferedCatalogCall(BaseStatement* statement, uint16_t apiId) {
  if (statement->connection == nullptr) return 0;
  SQLUSMALLINT answer = SQL_TRUE;
  if (statement->connection->isFunctionSupported(apiId, &answer) != 0) return 1;
  if (answer != SQL_FALSE) return 0;
  raiseState(FW_STATE_IM001);
  return 1;
}

#endif
