/*
** drvdescribe: how a described result column is carried.  The server gives an SQL type, a
** length (a display length or a size) and a scale; from them come the ODBC fields the framework
** answers SQLDescribeCol and SQLColAttribute with (precision, length, octet length), and how the
** column travels from the server: its wire type, the size of its buffer, its room in the
** statement's row image, its conversion kind, and whether it is read piecewise (a long column).
**
** The tables are pure functions (drvdescribetypes.cpp) so they can be checked without a server;
** describeResultSet (drvdescribe.cpp) applies them, layoutRowImage (drvrowimage.cpp) places the
** columns in the row image.
**
** Every size is computed in 64 bits and checked: a server that describes a VARCHAR of 2^30
** characters would need 4 GiB a row at 4 bytes a character, which wraps in 32 bits.
*/
#ifndef DRIVER_DRVDESCRIBE_H
#define DRIVER_DRVDESCRIBE_H

#include <cstdint>

/* A column at least this long (characters or bytes) of a long type is read piecewise. */
constexpr int64_t DRV_LONG_COLUMN_MIN_LENGTH = 4097;
/* The row image of one row may not exceed this (64 MiB): the client core fetches whole blocks
** of rows, so a larger row is a broken or hostile description, not data. */
constexpr uint64_t DRV_ROW_IMAGE_MAX_BYTES = 64u * 1024u * 1024u;
/* More result columns than this are refused before any record is made (ODBC's
** SQL_MAX_COLUMNS_IN_SELECT of every server we know is far below it). */
constexpr int32_t DRV_MAX_RESULT_COLUMNS = 4096;
/* A long column's transfer size when the whole value would not fit a 32-bit size: "no bound". */
constexpr uint32_t DRV_LONG_TRANSFER_UNBOUNDED = 0xFFFFFFFFu;

/* What the tables make of one column description. */
struct DrvColumnCarriage {
  int16_t type = 0;          // the record's SQL type (ODBC 2 date codes become the ODBC 3 ones)
  int64_t precision = 0;
  int64_t length = 0;        // the record's length field
  int64_t octetLength = 0;   // meaningful only when octetLengthSet
  bool octetLengthSet = false;
  uint16_t wireType = 0;
  uint32_t bufferSize = 0;
  uint64_t transferSize = 0; // octets of the value as the server sends it
  uint32_t conversionKind = 0;
  bool longColumn = false;
  bool characterData = false;  // travels in the connection's character set
  int16_t intervalCode = 0;    // 1 DATE, 2 TIME, 3 TIMESTAMP
  bool keyColumn = false;      // may serve in the CURRENT OF match condition
};

enum DrvCarriageResult : int {
  DrvCarriageOk = 0,
  DrvCarriageUnknownType = 1,  // the SQL type has no row in the tables
  DrvCarriageBadSize = 2,      // a negative length, or a size no record or row image can hold
};

/* The fields of a column of SQL type sqlType, description length `length` (already cut to the
** connection's column-size limit), scale `scale`, the unsigned flag as the record carries it and
** bytesPerChar the connection's maximum bytes per character. */
DrvCarriageResult drvColumnCarriage(int32_t sqlType, int32_t length, int32_t scale, bool isUnsigned,
                                    uint32_t bytesPerChar, DrvColumnCarriage* out);

/* Bytes a column takes in the row image: 8 for a long column; else an 8-byte indicator word, an
** 8-byte length word and the transfer size rounded up to 8. */
uint64_t drvRowImagePart(bool longColumn, uint64_t transferSize);

/* Where describeResultSet reads the descriptions: getDescribeW (drvglue.h), unless a test put
** a scripted reader in its place (set it while no statement describes; null restores it). */
struct DrvDescribeRecordW;
typedef int32_t (*DrvDescribeReader)(uint16_t cursor, uint16_t kind, int32_t item, DrvDescribeRecordW* record,
                                     int32_t* count);
void drvSetDescribeReader(DrvDescribeReader reader);

#endif
