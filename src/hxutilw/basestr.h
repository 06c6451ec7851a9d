/*
** basestr: the application's memory as the entry points receive it.  Input text arrives as a
** pointer and a length or SQL_NTS; output arrives as a buffer, its length in bytes and a pointer
** to a length or indicator.  Every entry point measures, copies, terminates and truncates through
** these few objects, so the ODBC rules live in one place:
**
**  - SQL_NTS input is measured; a null text is empty whatever its length; any other negative
**    length is invalid (HY090 when checked) and never taken as a size.
**  - Output stores the full length first, then copies what fits; the copy is cut so that the
**    terminator fits, and 01004 is posted.  Nothing is ever written past the capacity, and wide
**    text is cut at whole units without splitting a surrogate pair.
**  - NULL data stores SQL_NULL_DATA in the length and in the indicator; 22002 only when there is
**    neither.
**
** Length and indicator pointers keep the width the ODBC function gives them on 64-bit unixODBC:
** SQLSMALLINT, SQLINTEGER or SQLLEN (indicators are always SQLLEN).
*/
#ifndef HXUTILW_BASESTR_H
#define HXUTILW_BASESTR_H

#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "hxutilw/rtobject.h"
#include "hxutilw/rtstra.h"
#include "hxutilw/rtstrw.h"

/* Application UTF-16 text.  The view starts on the application's memory (never owned, never
** written); a terminated copy is made only when one is asked for. */
class BaseInputStringW : public RtStringW {
 public:
  BaseInputStringW(const SQLWCHAR* text, SQLINTEGER length) : BaseInputStringW(rtW(text), length) {}
  BaseInputStringW(const char16_t* text, SQLINTEGER length);
  ~BaseInputStringW() override = default;

  /* 1 after posting HY090 when the application's length was negative and not SQL_NTS. */
  int checkLength() const;
  /* The terminated text from unit offset on (an offset past the end gives the terminator): the
  ** application's own text for SQL_NTS, else a terminated copy made on the first call; null on
  ** allocation failure. */
  const char16_t* terminatedAt(uint32_t offset);

  const char16_t* appText;
  SQLINTEGER appLength;
  uint32_t invalidLength = 0;
};

/* Application narrow text in the ANSI code page. */
class BaseInputString : public RtString {
 public:
  BaseInputString(const SQLCHAR* text, SQLINTEGER length)
      : BaseInputString(reinterpret_cast<const char*>(text), length) {}
  BaseInputString(const char* text, SQLINTEGER length);
  ~BaseInputString() override;

  int checkLength() const;
  const char* terminatedAt(uint32_t offset);

  const char* appText;
  SQLINTEGER appLength;
  uint32_t invalidLength = 0;
};

/* An application output buffer with its length or indicator pointers.  Results: 0 (perhaps with
** 01004 posted), or 1 after posting an error. */
class BaseOutputBuffer : public RtObject {
 public:
  /* A buffer whose length is an SQLSMALLINT (SQLGetInfo, SQLGetDiagField, SQLColAttribute). */
  BaseOutputBuffer(void* data, SQLSMALLINT capacity, SQLSMALLINT* length, int32_t flag = 1);
  /* A buffer whose length is an SQLINTEGER (SQLGetConnectAttr, SQLGetStmtAttr, SQLGetDescField). */
  BaseOutputBuffer(void* data, SQLINTEGER capacity, SQLINTEGER* length, int32_t flag = 1);
  /* A bound or fetched buffer: SQLLEN length and indicator (dropped when it is the length). */
  BaseOutputBuffer(void* data, SQLLEN capacity, SQLLEN* length, SQLLEN* indicator = nullptr, int32_t flag = 1);

  /* Stores value through the length pointer, 32 bits first, then 16, then 64; a value beyond a
  ** narrow pointer's range stores that range's maximum. */
  void setLength(SQLLEN value);
  /* The length or indicator of a row of the array the length pointer points at (16 bits first,
  ** then 32, then 64); -1 when none is set. */
  SQLLEN lengthAt(SQLULEN row) const;
  /* NULL data: SQL_NULL_DATA through the length and the indicator; terminatorSize zero bytes at
  ** the start of the buffer (never more than its capacity).  1 after 22002 when there is neither
  ** a length nor an indicator. */
  int setNull(uint32_t terminatorSize);
  /* Text of units UTF-16 units: the length in units, then the copy with a 2-byte terminator. */
  int putStringW(const char16_t* text, SQLLEN units);
  /* Bytes with an optional terminator of terminatorSize bytes. */
  int putBytes(const void* bytes, SQLLEN count, int terminate, uint32_t terminatorSize);
  /* UTF-16 data given as bytes: as putBytes, cut at whole units without splitting a pair, and
  ** with swap set the two bytes of each unit exchanged; an odd last byte is copied unchanged. */
  int putBytesSwapped(const void* bytes, SQLLEN count, int terminate, uint32_t terminatorSize, int swap);
  /* 1 after posting HY090 when the capacity is negative. */
  int checkCapacity() const;
  /* The capacity less room for the terminator of a text of the C type: 0 below 1; SQL_C_CHAR
  ** capacity - 1; SQL_C_WCHAR capacity - 2 when charSize is 2 (0 at 2 or less), else
  ** capacity - 1; other types the capacity. */
  SQLLEN usableCapacity(SQLSMALLINT cType, int32_t charSize) const;
  /* A terminator of size bytes (1 to 3) at position, or at capacity - size (0 at least) when it
  ** would pass the end; nothing when the capacity is 0 or there is no buffer. */
  void putTerminatorAt(SQLLEN position, uint32_t size);

  unsigned char* data;
  SQLLEN capacity;
  SQLSMALLINT* length16 = nullptr;
  SQLINTEGER* length32 = nullptr;
  SQLLEN* length64 = nullptr;
  SQLLEN* indicator = nullptr;
  SQLLEN* secondIndicator = nullptr;  // used when indicator is null
  int32_t flag;

 private:
  bool hasLength() const { return length16 != nullptr || length32 != nullptr || length64 != nullptr; }
  void setIndicator(SQLLEN value);
  int put(const unsigned char* bytes, SQLLEN count, uint32_t terminator, bool wide, int swap, bool warnWhenEmpty);
};

#endif
