/*
** stmtfetch: what the three files of fetching share (stmtfetch.cpp: SQLFetch, SQLFetchScroll,
** SQLExtendedFetch and the fetch core; stmtbindcol.cpp: SQLBindCol and the moving of bound
** columns; stmtgetdata.cpp: SQLGetData), and the catalog reads (catread.cpp), which fetch server
** rows of their own.  Not for other layers.
*/
#ifndef FRAMEWORK_STMTFETCH_H
#define FRAMEWORK_STMTFETCH_H

#include <sql.h>
#include <sqlext.h>

#include <cstdint>

namespace fetchdiag {

/* Messages of fetching (their texts are in the framework's table, fwmsg.cpp). */
enum : uint16_t {
  kMsgDataTruncated = 6008,       // "Data truncated, column %d1."
  kMsgTooManyBoundColumns = 6033,  // more bound columns than result columns
  kMsgForwardOnlyFetch = 6064,     // a scroll orientation on a forward-only cursor
};

/* SQLSTATE ids of the string table. */
enum : uint16_t {
  kState01S06 = 13,
  kState07006 = 17,
  kStateHY003 = 62,
  kStateHY106 = 96,
  kStateHY107 = 97,
  kStateHY109 = 99,
  kStateHY111 = 101,
};

}  // namespace fetchdiag

class BaseDescriptor;
class BaseStatement;
class RtErrorList;

/* Whether the newest record of list, past its first records, is 01004 (a value cut to fit). */
bool newestIs01004(RtErrorList* list, uint32_t first);

/* The statement's current ARD with its record lock held (the caller leaves it), found under the
** connection lock so that a freed explicit ARD cannot go between the two; null when none. */
BaseDescriptor* fetchLockArd(BaseStatement* statement);

/* The rowset start after the last row of the result. */
constexpr SQLULEN kFetchAfterEnd = ~static_cast<SQLULEN>(0);

#endif
