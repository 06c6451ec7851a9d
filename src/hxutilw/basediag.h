/*
** basediag: the diagnostics an ODBC application sees.  BaseError adds row and column numbers to
** a record; BaseErrorList is the list every handle holds (always keep-all).  Records are raised
** by SQLSTATE id (ids 1-119 of the string table, default texts at id + 149), read back through
** the cores of SQLGetDiagRec and SQLGetDiagField in ODBC record order, and, for ODBC 2
** applications, their SQLSTATEs are rewritten into the ODBC 2 forms.
**
** Every message text the application reads starts with "[Halvorsund][ODBC Corvantis driver]"
** (the product name comes from the owning connection), followed for records with a native error
** by the DBMS name in brackets unless the record carries the no-server-part flag.
*/
#ifndef HXUTILW_BASEDIAG_H
#define HXUTILW_BASEDIAG_H

#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "hxutilw/rterror.h"

/* SQLSTATE ids of the string table that the framework names. */
enum : uint16_t {
  RT_STATE_01000 = 2,
  RT_STATE_01004 = 4,
  RT_STATE_01S00 = 7,
  RT_STATE_01S01 = 8,
  RT_STATE_01S02 = 9,
  RT_STATE_07009 = 19,
  RT_STATE_08001 = 21,
  RT_STATE_08S01 = 27,
  RT_STATE_22002 = 33,
  RT_STATE_24000 = 44,
  RT_STATE_HY000 = 60,
  RT_STATE_HY001 = 61,
  RT_STATE_HY009 = 66,
  RT_STATE_HY010 = 67,
  RT_STATE_HY090 = 82,
  RT_STATE_HY092 = 84,
  RT_STATE_HYC00 = 102,
  RT_STATE_HYT00 = 103,
  RT_STATE_FIRST = 1,
  RT_STATE_LAST = 119,
  RT_STATE_TEXT_OFFSET = 149,
};

/* Messages the diagnostics read from the connection. */
enum : uint16_t {
  RT_MSG_PRODUCT_NAME = 20101,   // "Corvantis"
  RT_MSG_DRIVER_NAME = 20112,    // the driver's own name, when set
};

class BaseError : public RtError {
 public:
  BaseError(uint16_t messageId, uint16_t stateId, int32_t nativeError, int warning, RtEncodingKind argKind)
      : RtError(messageId, stateId, nativeError, warning, argKind) {}

  /* ODBC record order: negative when this record comes first. */
  int16_t compare(const RtObject* other) const override;
  /* The record's SQLSTATE as 5 units and a terminator. */
  void sqlState(char16_t out[6]) const;

  /* The message as the application reads it: the prefix, then the text, cut to the room of
  ** bufferLength units (terminator included).  total receives the full length, truncated 1
  ** when the text did not fit. */
  void formatText(const RtErrorList* list, char16_t* buffer, int32_t bufferLength, int32_t* total, int* truncated);

  int32_t rowNumber = -1;
  int32_t columnNumber = -1;
};

class BaseErrorList : public RtErrorList {
 public:
  explicit BaseErrorList(RtDiagOwner* owner);
  ~BaseErrorList() override;

  RtError* outOfMemoryRecord() override;
  RtError* discardRecord() override;
  RtError* createRecord(uint16_t messageId, const char16_t* text, int warning, uint16_t stateId,
                        int32_t nativeError) override;
  RtError* createRecordA(uint16_t messageId, const char* text, RtEncodingKind kind, int warning,
                         uint16_t stateId, int32_t nativeError) override;

  /* Record n counted from 1 as the readers see it (the out-of-memory record first when an
  ** allocation failed); null outside the range. */
  BaseError* recordAt(int32_t n);
  /* Number of records as the readers see it. */
  int32_t diagCount() const { return static_cast<int32_t>(count) + (allocationFailed() ? 1 : 0); }
  void sort();
  bool hasOnlyWarnings() const;
  void setDynamicFunction(int statementKind, int objectKind, int positioned, int call);
  void clearDynamicFunction();

  SQLRETURN getDiagRec(SQLSMALLINT recNumber, SQLWCHAR* sqlState, SQLINTEGER* nativeError, SQLWCHAR* messageText,
                       SQLSMALLINT bufferLength, SQLSMALLINT* textLength);
  SQLRETURN getDiagField(SQLSMALLINT recNumber, SQLSMALLINT diagIdentifier, SQLPOINTER value,
                         SQLSMALLINT bufferLength, SQLSMALLINT* stringLength);
  /* Rewrites a five-character SQLSTATE in place into its ODBC 2 form (uses functionId). */
  void toOdbc2State(SQLWCHAR* state) const;

  /* API entry over this list: clears it, records the function id and makes it current.  An
  ** entry while the list is already current on this thread (a nested call on the same handle)
  ** only nests.  0, or 1 when the list is current on another thread: the entry is refused, the
  ** list untouched, and the caller must not go on with the handle (its leaveCall is harmless). */
  int enterCall(uint16_t apiFunctionId);
  /* API exit: SQL_SUCCESS with only warnings becomes SQL_SUCCESS_WITH_INFO; the previous list
  ** becomes current again; two or more records are sorted into ODBC order.  After a refused
  ** entry it returns rc and touches nothing. */
  SQLRETURN leaveCall(SQLRETURN rc);

  const char16_t* dynamicFunction = u"";
  int32_t dynamicFunctionCode = 0;
  SQLLEN cursorRowCount = 0;
  SQLLEN rowCount = 0;
  const uint32_t* rowSource = nullptr;
  const int16_t* columnSource = nullptr;
  const char16_t* componentName = nullptr;
  uint16_t functionId = 0;

 private:
  /* A new record's row and column, from the statement's current ones when it has set them. */
  void stampPosition(BaseError* record) const;
};

/* ---- raising by SQLSTATE id on the calling thread's current list ---- */
RtError* raiseState(uint16_t stateId);
RtError* raiseStateWarning(uint16_t stateId);
RtError* raiseStateMsg(uint16_t stateId, uint16_t messageId);
RtError* raiseStateMsgWarning(uint16_t stateId, uint16_t messageId);
RtError* raiseDiag(uint16_t stateId, uint16_t messageId, int warning);
RtError* raiseStateText(uint16_t stateId, int32_t nativeError, const char16_t* text);
RtError* raiseStateTextWarning(uint16_t stateId, int32_t nativeError, const char16_t* text);

/* Test seam: while set, the system-log copy of a record goes to this writer (priority as for
** syslog) instead of syslog.  Null restores syslog.  Not for product use. */
typedef void (*RtEventLogWriter)(int priority, const char* line);
void rtSetEventLogWriter(RtEventLogWriter writer);

/* The product name of the message prefix and of SQL_DIAG_CONNECTION_NAME, into a buffer of 512
** units, terminated: the connection's driver name (message 20112), else its product name (20101);
** without a connection the string table's product name; "Corvantis" when none is known.  Returns
** the length. */
uint32_t diagProductName(RtDiagOwner* owner, char16_t* buffer);
/* Writes "[Halvorsund][ODBC " into buffer (room for 19 units) and returns the end. */
char16_t* diagPrefixW(char16_t* buffer);

#endif
