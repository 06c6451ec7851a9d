/*
** utilmsg: the message texts of the code-page, file and ini modules, registered with the string
** table on the first post of any of them, and the helpers those modules post with.
*/
#ifndef HXUTILW_UTILMSG_H
#define HXUTILW_UTILMSG_H

#include <cstdint>

#include "hxutilw/rterror.h"

enum : uint16_t {
  RT_MSG_CP_TRUNCATED = 2735,      // "String data translation caused data truncation."
  RT_MSG_CP_LOSSY = 2736,          // "String data code page conversion failed." (warning)
  RT_MSG_CP_FAILED = 2737,         // the same text as an error
  RT_MSG_CP_TABLES = 2738,         // "Could not load translations tables ..."
  RT_MSG_CP_UNKNOWN = 2739,        // "Unknown codepage. "
  RT_MSG_CP_CALLBACK = 4,          // the text of id 4, then " Unable to set callback"
  RT_MSG_FILE_CREATE = 1501,
  RT_MSG_FILE_DELETE = 1502,
  RT_MSG_FILE_NO_MEMORY = 1503,
  RT_MSG_FILE_DISK_FULL = 1506,
  RT_MSG_FILE_BAD_HANDLE = 1507,
  RT_MSG_FILE_ACCESS = 1508,
  RT_MSG_FILE_NOT_FOUND = 1509,
  RT_MSG_FILE_LOCKED = 1512,
  RT_MSG_FILE_NAME_TOO_LONG = 1524,
  RT_MSG_FILE_OPEN = 30040,
  RT_MSG_FILE_IO = 30041,
  RT_MSG_FILE_RENAME = 30042,
  RT_MSG_FILE_TOO_MANY = 30045,
  RT_MSG_PATH_TOO_LONG = 30046,    // "Path is too long: '%s1'."
};

/* Registers the texts (once per process; cheap afterwards). */
void rtEnsureUtilityMessages();

/* An error record on the current list with SQLSTATE HY000 (state id 60 and explicit state). */
RtError* utilRaiseHY000(uint16_t messageId);
/* A warning record with the given state id and its five-character SQLSTATE. */
RtError* utilRaiseWarning(uint16_t stateId, const char16_t* state, uint16_t messageId);
/* A plain error record by message id. */
RtError* utilRaiseError(uint16_t messageId);

#endif
