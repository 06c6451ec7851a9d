// Values between SQLite and the wire: a result column of the current row written as one value
// of the wire type the client defined for it (1 byte, 2 16-bit, 3 32-bit, 4 text, 5 binary,
// 6 float, 7 double, 8 time, 9 date, 10 timestamp, 11 packed decimal), and a parameter value of
// a wire type read from a request and bound to a statement.
//
// Reading trusts nothing: every length is checked against what remains of the request before
// anything is allocated for it.  A value that does not convert is refused with the SQLSTATE an
// ODBC application expects ("[22018]", "[22003]", "[22007]").
#ifndef TESTSERVER_SQL_VALUES_H
#define TESTSERVER_SQL_VALUES_H

#include <cstdint>
#include <string>

#include "vobb/strmlib.h"

struct sqlite3_stmt;

namespace crvtestsrv {

enum WireType : int32_t {
  kWireByte = 1,
  kWireInt16 = 2,
  kWireInt32 = 3,
  kWireText = 4,
  kWireBinary = 5,
  kWireFloat = 6,
  kWireDouble = 7,
  kWireTime = 8,
  kWireDate = 9,
  kWireTimestamp = 10,
  kWireDecimal = 11
};

inline bool validWireType(int32_t type) { return type >= kWireByte && type <= kWireDecimal; }

// Most digits a packed decimal carries here (its digit count is one byte on the wire; the
// driver's NUMERIC reaches 80).
constexpr int kMaxDecimalDigits = 80;

// A parameter value as read from the wire, ready to bind.
struct SqlValue {
  enum class Kind { Null, Integer, Real, Text, Blob } kind = Kind::Null;
  int64_t integer = 0;
  double real = 0;
  std::string bytes;  // Text (UTF-8) or Blob
};

// Writes column `column` of the statement's current row as a value of `type`.  Values longer
// than `maxLength` (when above 0) are cut to it: binary values at that many bytes, text at that
// many characters.  A null column is the caller's (it sends only the indicator).  False with an
// SQLSTATE text in `error` when the value does not convert; nothing is written then.
bool putColumnValue(STRM_Stream* out, sqlite3_stmt* stmt, int column, int32_t type, int32_t maxLength,
                    std::string& error);

// Reads one value of `type` from the request.  False with an SQLSTATE text when the value is
// malformed or does not fit what remains.
bool readWireValue(STRM_Stream* in, int32_t type, SqlValue& value, std::string& error);

// Binds a value to parameter `index` (1-based).  Returns SQLite's code.
int bindValue(sqlite3_stmt* stmt, int index, const SqlValue& value);

// ---- row ids ----
// The SQL type a client gives the definition of a row id (a column that reads SQLite's rowid,
// or the parameter that finds a row by it).  A row id travels as 8 bytes, the integer in
// big-endian order: SQLite never matches an INTEGER against a BLOB, so such a parameter is
// turned back into its integer before it is bound.
constexpr int16_t kRowIdSqlType = -10005;
constexpr int32_t kRowIdBytes = 8;

// Writes an INTEGER column as a row id.  False with an SQLSTATE text when the column's value is
// not an integer, or when the client's buffer (`maxLength` above 0) cannot hold 8 bytes.
bool putRowIdValue(STRM_Stream* out, sqlite3_stmt* stmt, int column, int32_t maxLength, std::string& error);
// Turns a binary row-id parameter value into the integer it stands for (a null stays null).
// False with an SQLSTATE text when it is not 8 bytes.
bool rowIdFromWire(SqlValue& value, std::string& error);
// ---- end of row ids ----

// Decimal text ("-12.340", "7", "1e3") as packed decimal bytes: digit count, scale, the digits
// two to a byte with the sign nibble last.  False when it is not a number or has too many digits.
bool decimalTextToPacked(const std::string& text, std::string& packed);
// Packed decimal bytes (as STRM_GetDecimal returns them) as decimal text.  False when malformed.
bool packedToDecimalText(const uint8_t* packed, int32_t size, std::string& text);

}  // namespace crvtestsrv

#endif
