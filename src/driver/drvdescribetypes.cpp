// drvdescribetypes: the precision and length table and the transfer table of result columns
// (drvdescribe.h).  Sizes are 64-bit throughout; the checks at the end keep what reaches a
// record's 16-bit precision or the row image's 32-bit sizes within them.
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include "driver/drvdescribe.h"

namespace {

// The wire types of the client core (CL_WireDataType) and the framework's conversion kinds.
enum : uint16_t {
  WireInt8 = 1,
  WireInt16 = 2,
  WireInt32 = 3,
  WireCharacter = 4,
  WireBinary = 5,
  WireFloat4 = 6,
  WireFloat8 = 7,
  WireTime = 8,
  WireDate = 9,
  WireTimestamp = 10,
  WirePacked = 11,
};
enum : uint32_t {
  KindBinary = 0,
  KindCharacter = 1,
  KindInt8 = 3,
  KindInt16 = 5,
  KindInt32 = 7,
  KindPacked = 11,
  KindFloat4 = 13,
  KindFloat8 = 14,
  KindDate = 15,
  KindTime = 16,
  KindTimestamp = 17,
};

// Numbers this large (a packed decimal's digits, its scale) still travel packed.
constexpr int64_t kPackedMaxDigits = 80;
// A string type's precision: its length, or 65535 for anything above 32767.
int64_t stringPrecision(int64_t length) { return length > 32767 ? 65535 : length; }

void set(DrvColumnCarriage* out, uint16_t wire, uint32_t buffer, uint64_t transfer, uint32_t kind) {
  out->wireType = wire;
  out->bufferSize = buffer;
  out->transferSize = transfer;
  out->conversionKind = kind;
}

}  // namespace

uint64_t drvRowImagePart(bool longColumn, uint64_t transferSize) {
  if (longColumn) return 8;
  return 16 + ((transferSize + 7) & ~static_cast<uint64_t>(7));
}

DrvCarriageResult drvColumnCarriage(int32_t sqlType, int32_t length, int32_t scale, bool isUnsigned,
                                    uint32_t bytesPerChar, DrvColumnCarriage* out) {
  *out = DrvColumnCarriage{};
  const int64_t L = length;
  const int64_t C = bytesPerChar > 0 ? bytesPerChar : 1;
  const int64_t S = scale;
  out->keyColumn = true;
  switch (sqlType) {
    case SQL_WLONGVARCHAR:
    case SQL_WVARCHAR:
    case SQL_WCHAR:
    case SQL_LONGVARCHAR:
    case SQL_VARCHAR:
    case SQL_CHAR: {
      if (L < 0) return DrvCarriageBadSize;
      const bool wide = sqlType == SQL_WLONGVARCHAR || sqlType == SQL_WVARCHAR || sqlType == SQL_WCHAR;
      out->precision = stringPrecision(L);
      out->length = L;
      // A length with bit 30 set is the server's "unbounded": its octets stay the length.
      out->octetLength = wide && (L & 0x40000000) == 0 ? 2 * L : L;
      out->octetLengthSet = true;
      set(out, WireCharacter, static_cast<uint32_t>(L), static_cast<uint64_t>(C * L), KindCharacter);
      out->characterData = true;
      if (sqlType == SQL_WLONGVARCHAR || sqlType == SQL_LONGVARCHAR) {
        out->longColumn = L >= DRV_LONG_COLUMN_MIN_LENGTH;
        out->keyColumn = false;
      }
      break;
    }
    case SQL_LONGVARBINARY:
    case SQL_VARBINARY:
    case SQL_BINARY:
      if (L < 0) return DrvCarriageBadSize;
      out->precision = stringPrecision(L);
      out->length = L;
      out->octetLength = L;
      out->octetLengthSet = true;
      set(out, WireBinary, static_cast<uint32_t>(L), static_cast<uint64_t>(L), KindBinary);
      if (sqlType == SQL_LONGVARBINARY) {
        out->longColumn = L >= DRV_LONG_COLUMN_MIN_LENGTH;
        out->keyColumn = false;
      }
      break;
    case SQL_BIT:
      out->length = 1;
      set(out, WireInt8, 1, 1, KindInt8);
      break;
    case SQL_TINYINT:
      out->length = 1;
      if (isUnsigned)
        set(out, WireInt16, 2, 2, KindInt16);
      else
        set(out, WireInt8, 1, 1, KindInt8);
      break;
    case SQL_BIGINT:
      out->length = 20;
      set(out, WirePacked, 20, 13, KindPacked);
      break;
    case SQL_NUMERIC:
    case SQL_DECIMAL: {
      // The display length holds a point when there is a fraction and a sign unless unsigned.
      const int64_t P = L - (S >= 1 ? 1 : 0) - (isUnsigned ? 0 : 1);
      if (P < 0) return DrvCarriageBadSize;
      int64_t digits;
      if (S > 0 && S <= P)
        digits = P + 1;
      else if (S == 0)
        digits = P;
      else if (S < 0)
        digits = P - S;
      else
        digits = S + 1;
      out->precision = P;
      out->length = digits + (isUnsigned ? 0 : 1);
      if (P <= kPackedMaxDigits && S >= 0 && S <= kPackedMaxDigits) {
        set(out, WirePacked, static_cast<uint32_t>(P), static_cast<uint64_t>(P / 2 + 3), KindPacked);
      } else {
        const int64_t text = S < 0 ? P - S + 1 : S > P ? P + 7 : P + 2;
        if (text < 0 || text > static_cast<int64_t>(DRV_ROW_IMAGE_MAX_BYTES)) return DrvCarriageBadSize;
        // Character data in the row image: the core keeps room for the largest character of
        // each one, as it does for any text column.
        set(out, WireCharacter, static_cast<uint32_t>(text), static_cast<uint64_t>(C * text), KindCharacter);
        out->characterData = true;
      }
      break;
    }
    case SQL_INTEGER:
      out->length = 4;
      set(out, WireInt32, 4, 4, KindInt32);
      break;
    case SQL_SMALLINT:
      out->length = 2;
      if (isUnsigned)
        set(out, WireInt32, 4, 4, KindInt32);
      else
        set(out, WireInt16, 2, 2, KindInt16);
      break;
    case SQL_FLOAT:
    case SQL_DOUBLE:
      out->length = 8;
      set(out, WireFloat8, 8, 8, KindFloat8);
      out->keyColumn = false;
      break;
    case SQL_REAL:
      out->length = 4;
      set(out, WireFloat4, 4, 4, KindFloat4);
      out->keyColumn = false;
      break;
    case SQL_DATE:
    case SQL_TYPE_DATE:
      out->length = 6;
      set(out, WireDate, 6, 6, KindDate);
      out->intervalCode = SQL_CODE_DATE;
      sqlType = SQL_TYPE_DATE;
      break;
    case SQL_TIME:
    case SQL_TYPE_TIME:
      out->precision = 8;
      out->length = 6;
      set(out, WireTime, 6, 6, KindTime);
      out->intervalCode = SQL_CODE_TIME;
      sqlType = SQL_TYPE_TIME;
      break;
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP:
      if (L < 0) return DrvCarriageBadSize;
      out->precision = L;
      out->length = 16;
      set(out, WireTimestamp, 16, 16, KindTimestamp);
      out->intervalCode = SQL_CODE_TIMESTAMP;
      sqlType = SQL_TYPE_TIMESTAMP;
      break;
    default:
      return DrvCarriageUnknownType;
  }
  out->type = static_cast<int16_t>(sqlType);
  // The record's precision is 16 bits; nothing above it is a real column.
  if (out->precision > 65535) return DrvCarriageBadSize;
  if (out->longColumn) {
    if (out->transferSize > DRV_LONG_TRANSFER_UNBOUNDED) out->transferSize = DRV_LONG_TRANSFER_UNBOUNDED;
  } else if (out->transferSize > DRV_ROW_IMAGE_MAX_BYTES) {
    return DrvCarriageBadSize;
  }
  return DrvCarriageOk;
}
