/*
** basestmt: the statement handle as the connection layer sees it.  The statement core fills the
** operations declared here (close with the server statement kept or dropped, close cursor, the
** mark for a new prepare); the descriptors use the members below (the state, the current and
** implicit application descriptors, the bindings-changed flag, the internal status array, the
** release of the data transfer in use).
**
** A statement is a node of its connection's statement list: it links itself at construction
** and unlinks itself at destruction, both under its connection's API bracket.
*/
#ifndef FRAMEWORK_BASESTMT_H
#define FRAMEWORK_BASESTMT_H

#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "framework/dataobjpool.h"
#include "framework/valuekind.h"
#include "hxutilw/basediag.h"
#include "hxutilw/rtlist.h"
#include "hxutilw/ucnvconv.h"

class BaseConnection;
class BaseDescriptor;

class BaseStatement : public RtListNode {
 public:
  enum : uint32_t {
    StateAllocated = 0,
    StatePrepared = 1,
    StateNeedData = 2,
    StateParamNamed = 3,
    StateDataPut = 4,
    StateExecuted = 5,
    StateExecutedWithResult = 6,
  };

  explicit BaseStatement(BaseConnection* owner);
  ~BaseStatement() override;
  BaseStatement(const BaseStatement&) = delete;
  BaseStatement& operator=(const BaseStatement&) = delete;

  /* Closes the statement: the cursor, and the server statement too when dropServerStatement is
  ** set, else it stays prepared on the server.  0, or 1 after posting. */
  virtual int closeStatement(int dropServerStatement);
  /* Closes the cursor; the statement stays prepared.  0 or 1. */
  virtual int closeCursor();
  /* Marks the statement for a new prepare before its next execute and puts it back into the
  ** prepared state (commit behaviour SQL_CB_DELETE with the workaround that keeps statements). */
  virtual void markForReprepare();
  /* Gives the data transfer in use back to its pool. */
  virtual void releaseDataTransfer();
  /* Gives a sink that cached a column's long data back to the pool this statement's transfers
  ** use (its own under THREADSAFE, else the connection's). */
  void releaseDataSinkOfKind(RtDataSink* sink, uint32_t kind);
  /* Describes the result columns into the IRD unless that was done already.  0, or 1 after
  ** posting.  The default has nothing to describe. */
  virtual int countResultColumns();
  /* Answers an IRD field the descriptor does not know itself (SQLColAttribute's driver fields).
  ** The default posts HY091 and returns 1. */
  virtual int getDriverColAttribute(SQLSMALLINT recNumber, SQLSMALLINT fieldId, SQLPOINTER value,
                                    SQLINTEGER bufferLength, SQLINTEGER* stringLength);

  /* ---- text of values (textconv, valuekind) ---- */
  /* The cache conversions of this statement use: its own under THREADSAFE, else the
  ** connection's; either with the connection's unmappable-character mode. */
  IcuConverterCache* activeConverterCache();
  /* Bytes of one code unit of a text buffer of the C type: the application code page's for
  ** SQL_C_CHAR, the wide code page's for SQL_C_WCHAR; 0 for other types. */
  int32_t charUnitSize(SQLSMALLINT cType);
  /* Terminator bytes: 1 for SQL_C_CHAR; for SQL_C_WCHAR 2 when the wide code page is UTF-16LE,
  ** else 1; 0 otherwise. */
  int32_t terminatorBytes(SQLSMALLINT cType);
  /* Bytes of the largest character of a code page. */
  int32_t maxCharBytes(int32_t iana);
  /* convertCodePage and convertTextBounded through activeConverterCache. */
  int convertText(int32_t sourceCodePage, const void* source, uint32_t sourceLength, int32_t targetCodePage,
                  void* target, uint32_t targetSize, uint32_t* length, int* truncated);
  int convertTextBounded(int32_t sourceCodePage, const void* source, uint32_t sourceLength, int32_t targetCodePage,
                         void* target, uint32_t targetSize, int wantFullLength, uint32_t* fullLength, int* truncated,
                         uint32_t* written = nullptr);
  /* Characters (code points) of length bytes in the code page. */
  int countCharacters(const void* data, uint32_t length, int32_t iana, uint32_t* count);
  /* Applies one statement attribute set at connection level (the value as the connection stored
  ** it).  0, or 1 after posting; the statement core fills it. */
  virtual int setStmtAttrCore(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER stringLength);

  DataObjectPool pool;
  // Used instead of the connection's when the connection is THREADSAFE.
  IcuConverterCache converterCache;
  BaseConnection* connection;
  BaseErrorList diagnostics;
  uint32_t state = StateAllocated;
  uint32_t needsReprepare = 0;
  // A freed explicit descriptor sets these back to the implicit ones under the connection lock,
  // so whoever changes them holds that lock too (a statement is on its connection's list from
  // the base constructor on).
  BaseDescriptor* implicitApd = nullptr;
  BaseDescriptor* implicitArd = nullptr;
  BaseDescriptor* currentApd = nullptr;
  BaseDescriptor* currentArd = nullptr;
  uint32_t bindingsChanged = 0;
  SQLUSMALLINT* internalRowStatus = nullptr;
  RtDataTransfer* dataTransfer = nullptr;
  uint32_t dataTransferKind = 0;

  /* ---- parameter values ---- */
  /* One application value (C type, data, octet length with SQL_NTS, SQL_NULL_DATA and
  ** data-at-execution already resolved) as the value the server receives: read and checked in
  ** its own kind, taken through the SQL type's kind so that the type's range applies, then
  ** written in the transfer kind and code page into out, never past capacity.  columnSize is the
  ** record's length for character and binary SQL types and its precision otherwise.  outLength
  ** (may be null) receives the value's length in bytes; without it a character value is
  ** terminated, which needs room.  paramNumber, when nonzero, makes SQL_C_NUMERIC take its scale
  ** from the application record of that number.  0 (warnings may be recorded), or 1 after
  ** posting on the current list. */
  int convertCToSql(SQLSMALLINT cType, SQLULEN columnSize, SQLSMALLINT scale, int isUnsigned, const void* data,
                    SQLLEN dataLength, SQLSMALLINT sqlType, ValueKind transferKind, int32_t transferCodePage,
                    void* out, uint32_t* outLength, uint32_t capacity, uint32_t paramNumber);
  /* The code page a value of the SQL type travels in to the server: UTF-16LE for the wide
  ** types, UTF-8 otherwise.  Drivers whose server speaks other pages override it. */
  virtual int32_t transferCodePageOf(SQLSMALLINT sqlType);
  /* The largest second a time value may carry (61 with leap seconds); 59 here. */
  virtual uint16_t largestSecond();
  /* Whether dates before the year 1 are accepted; not here. */
  virtual int negativeYearsAllowed();
};

#endif
