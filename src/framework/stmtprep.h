/*
** stmtprep: what SQLPrepare, the prepare core and the WHERE CURRENT OF look-up share with their
** callers and tests.  The operations themselves are members of BaseStatement (basestmt.h, the
** block "prepare and positioned statements"): SQLPrepare and the prepare core in stmtprep.cpp,
** the look-up of the cursor a positioned UPDATE or DELETE names in stmtcurof.cpp.  Which text
** rewrites apply is the connection's prepareFlags (baseconn.h).
*/
#ifndef FRAMEWORK_STMTPREP_H
#define FRAMEWORK_STMTPREP_H

#include <cstdint>

/* Messages of the positioned statements (posted with 34000). */
enum : uint16_t {
  FW_MSG_COFC_NOT_FOUND = 6036,       // no statement has the cursor name WHERE CURRENT OF gives
  FW_MSG_COFC_NOT_FOR_UPDATE = 6037,  // the named cursor is not a SELECT ... FOR UPDATE
};

#endif
