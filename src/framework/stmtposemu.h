/*
** stmtposemu: what the positioned-statement emulation (stmtposcond.cpp) and the SQLSetPos /
** SQLBulkOperations emulation (stmtsetpos.cpp) share: their message ids, the one way a column
** name goes into generated SQL, and the table a statement text names.
**
** Names and values never travel into generated text unquoted: a column name is enclosed in the
** identifier quote with every quote inside doubled, and row values are always parameters.  The
** table name is the one part copied as the application wrote it (owner.tab included), since the
** application's own text already named it that way to the source.
*/
#ifndef FRAMEWORK_STMTPOSEMU_H
#define FRAMEWORK_STMTPOSEMU_H

#include <cstdint>

#include "hxutilw/rtstrw.h"

/* ---- messages of the positioned emulations ---- */
enum : uint16_t {
  FW_MSG_COFC_NOT_MOVED = 6034,        // more than one row affected (warning)
  FW_MSG_COFC_READ_FAILED = 6035,      // " column %d1" could not be read for the search clause
  FW_MSG_COFC_NOT_POSITIONED = 6038,   // the named cursor is not on a row
  FW_MSG_COFC_NO_KEY_COLUMNS = 6039,   // no column can select the row
  FW_MSG_COFC_NO_ROWS = 6052,          // no row affected (warning)
  FW_MSG_COFC_ALIASING = 6081,         // appended to the first record of a failed execution
  FW_MSG_SETPOS_TABLE_ADD = 6140,      // " Table name too long for SqlAdd emulation"
  FW_MSG_SETPOS_TABLE_OP = 6141,       // " Table name too long for SqlOp emulation"
  FW_MSG_COFC_MANY_ROWS = 6142,        // the search condition selects %d1 rows: nothing changed
  FW_MSG_COFC_ROW_GONE = 6143,         // the search condition selects no row: nothing changed
};
/* ---- end of messages of the positioned emulations ---- */

/* SQLSTATE ids the emulations raise beyond the shared ones. */
enum : uint16_t {
  FW_POS_STATE_01001 = 117,
  FW_POS_STATE_01S03 = 10,
  FW_POS_STATE_01S04 = 11,
  FW_POS_STATE_21S02 = 31,
  FW_POS_STATE_34000 = 47,
};

/* The longest table name the emulations copy. */
constexpr uint32_t kPosMaxTableName = 256;

/* Appends a column name enclosed in quote, every quote inside doubled; a quote of 0 or a blank
** appends it as it is.  0, or 1 after out of memory was reported. */
int posAppendName(RtStringW& out, const char16_t* name, uint32_t length, char16_t quote);

/* The table a statement names: the tokens after the first word equal to `after` (ignoring case;
** null: after the first token) written together as they stand, up to a token equal to WHERE,
** ORDER, FOR, GROUP, INTERSECT, MINUS, HAVING or SET, a token followed by a blank, or the end.
** 0 with out set (empty when none was found), or 1 after out of memory was reported. */
int posTableName(const char16_t* text, uint32_t length, const char16_t* after, RtStringW& out);

/* The messages registered with the framework's table; safe from any thread. */
void posRegisterMessages();

#endif
