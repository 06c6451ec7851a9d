// The precision/length and transfer tables of result columns, without a server: one row per
// SQL type and the edges that matter (long from 4097, packed decimals up to 80 digits, sizes
// that would wrap 32 bits or exceed the row image, types no table knows).
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstdint>

#include "driver/drvdescribe.h"

namespace {

// One row of the table: the first five fields are a label and the arguments for drvColumnCarriage,
// and the rest are what it must give back. Rows are filled by position, so adding or moving a
// field means changing every row.
struct Case {
  const char* what;
  int32_t sqlType;
  // For numeric types this is the display length, not the digit count. DECIMAL(10,2) passes 12,
  // and taking off one for the sign and one for the point gives precision 10; the unsigned row
  // passes 11 because it has no sign.
  int32_t length;
  int32_t scale;
  bool isUnsigned;
  // expected
  int16_t type;
  // Stays 0 for the integer and floating point rows. Character lengths are not always repeated
  // here: VARCHAR 40000 expects 65535 while its recordLength stays 40000.
  int64_t precision;
  // Can exceed the length passed in when the scale needs more room. NUMERIC with length 6 and
  // scale -2 gives 8, two more for the zeros; length 5 with scale 7 gives 9, the scale plus sign
  // and point.
  int64_t recordLength;
  // The wide types count two bytes a character, so WVARCHAR 10 gives 20, but the unbounded
  // WLONGVARCHAR row keeps 0x40000000 undoubled.
  int64_t octetLength;  // -1: not set
  uint16_t wire;
  uint32_t buffer;
  // Packed decimals follow half the digits, rounded down, plus 3: 10 digits take 8 bytes, 5 take 5
  // and 80 take 43. Decimals carried as text take four times the buffer instead, as 83 gives 332.
  uint64_t transfer;
  uint32_t kind;
  // Depends on the type as well as the length: VARCHAR 40000 is not long, while LONGVARCHAR 4097
  // is.
  bool isLong;
  int16_t interval;
  // False for the LONG types even when they are short enough not to be long columns, and for REAL,
  // FLOAT and DOUBLE.
  bool key;
};

// Kept apart from 0 so that a row can demand that the octet length is left unset, which the loop
// checks through octetLengthSet.
constexpr int64_t kNoOctets = -1;

// Neighbouring rows often differ in one input to pin down a switch: 4096 against 4097, signed
// against unsigned, 80 digits packed against 81 as text. A changed limit should move both rows of
// its pair.
const Case kCases[] = {
    // character and binary types; C = 4 bytes a character
    {"VARCHAR 255", SQL_VARCHAR, 255, 0, false, SQL_VARCHAR, 255, 255, 255, 4, 255, 1020, 1, false, 0, true},
    {"CHAR 1", SQL_CHAR, 1, 0, false, SQL_CHAR, 1, 1, 1, 4, 1, 4, 1, false, 0, true},
    {"VARCHAR 40000", SQL_VARCHAR, 40000, 0, false, SQL_VARCHAR, 65535, 40000, 40000, 4, 40000, 160000, 1, false, 0,
     true},
    {"LONGVARCHAR 4096", SQL_LONGVARCHAR, 4096, 0, false, SQL_LONGVARCHAR, 4096, 4096, 4096, 4, 4096, 16384, 1, false,
     0, false},
    {"LONGVARCHAR 4097", SQL_LONGVARCHAR, 4097, 0, false, SQL_LONGVARCHAR, 4097, 4097, 4097, 4, 4097, 16388, 1, true, 0,
     false},
    {"WVARCHAR 10", SQL_WVARCHAR, 10, 0, false, SQL_WVARCHAR, 10, 10, 20, 4, 10, 40, 1, false, 0, true},
    {"WCHAR 3", SQL_WCHAR, 3, 0, false, SQL_WCHAR, 3, 3, 6, 4, 3, 12, 1, false, 0, true},
    {"WLONGVARCHAR unbounded", SQL_WLONGVARCHAR, 0x40000000, 0, false, SQL_WLONGVARCHAR, 65535, 0x40000000,
     0x40000000, 4, 0x40000000, DRV_LONG_TRANSFER_UNBOUNDED, 1, true, 0, false},
    {"LONGVARCHAR 2^30-1", SQL_LONGVARCHAR, 1073741823, 0, false, SQL_LONGVARCHAR, 65535, 1073741823, 1073741823, 4,
     1073741823, 4294967292u, 1, true, 0, false},
    {"VARBINARY 16", SQL_VARBINARY, 16, 0, false, SQL_VARBINARY, 16, 16, 16, 5, 16, 16, 0, false, 0, true},
    {"BINARY 4", SQL_BINARY, 4, 0, false, SQL_BINARY, 4, 4, 4, 5, 4, 4, 0, false, 0, true},
    {"LONGVARBINARY 4096", SQL_LONGVARBINARY, 4096, 0, false, SQL_LONGVARBINARY, 4096, 4096, 4096, 5, 4096, 4096, 0,
     false, 0, false},
    {"LONGVARBINARY 4097", SQL_LONGVARBINARY, 4097, 0, false, SQL_LONGVARBINARY, 4097, 4097, 4097, 5, 4097, 4097, 0,
     true, 0, false},
    // integers
    {"BIT", SQL_BIT, 1, 0, false, SQL_BIT, 0, 1, kNoOctets, 1, 1, 1, 3, false, 0, true},
    {"TINYINT", SQL_TINYINT, 4, 0, false, SQL_TINYINT, 0, 1, kNoOctets, 1, 1, 1, 3, false, 0, true},
    {"TINYINT unsigned", SQL_TINYINT, 3, 0, true, SQL_TINYINT, 0, 1, kNoOctets, 2, 2, 2, 5, false, 0, true},
    {"SMALLINT", SQL_SMALLINT, 6, 0, false, SQL_SMALLINT, 0, 2, kNoOctets, 2, 2, 2, 5, false, 0, true},
    {"SMALLINT unsigned", SQL_SMALLINT, 5, 0, true, SQL_SMALLINT, 0, 2, kNoOctets, 3, 4, 4, 7, false, 0, true},
    {"INTEGER", SQL_INTEGER, 11, 0, false, SQL_INTEGER, 0, 4, kNoOctets, 3, 4, 4, 7, false, 0, true},
    {"BIGINT", SQL_BIGINT, 20, 0, false, SQL_BIGINT, 0, 20, kNoOctets, 11, 20, 13, 11, false, 0, true},
    // decimals: the display length holds the sign and the point
    {"DECIMAL(10,2)", SQL_DECIMAL, 12, 2, false, SQL_DECIMAL, 10, 12, kNoOctets, 11, 10, 8, 11, false, 0, true},
    {"DECIMAL(10,2) unsigned", SQL_DECIMAL, 11, 2, true, SQL_DECIMAL, 10, 11, kNoOctets, 11, 10, 8, 11, false, 0,
     true},
    {"NUMERIC(5)", SQL_NUMERIC, 6, 0, false, SQL_NUMERIC, 5, 6, kNoOctets, 11, 5, 5, 11, false, 0, true},
    // a decimal carried as text takes a text's room: C bytes for each of its characters
    {"NUMERIC(5,-2)", SQL_NUMERIC, 6, -2, false, SQL_NUMERIC, 5, 8, kNoOctets, 4, 8, 32, 1, false, 0, true},
    {"NUMERIC scale above precision", SQL_NUMERIC, 5, 7, false, SQL_NUMERIC, 3, 9, kNoOctets, 11, 3, 4, 11, false, 0,
     true},
    {"NUMERIC(80)", SQL_NUMERIC, 81, 0, false, SQL_NUMERIC, 80, 81, kNoOctets, 11, 80, 43, 11, false, 0, true},
    {"NUMERIC(81) as text", SQL_NUMERIC, 82, 0, false, SQL_NUMERIC, 81, 82, kNoOctets, 4, 83, 332, 1, false, 0, true},
    {"NUMERIC(90,85) as text", SQL_NUMERIC, 92, 85, false, SQL_NUMERIC, 90, 92, kNoOctets, 4, 92, 368, 1, false, 0,
     true},
    // floating point
    {"REAL", SQL_REAL, 14, 0, false, SQL_REAL, 0, 4, kNoOctets, 6, 4, 4, 13, false, 0, false},
    {"FLOAT", SQL_FLOAT, 24, 0, false, SQL_FLOAT, 0, 8, kNoOctets, 7, 8, 8, 14, false, 0, false},
    {"DOUBLE", SQL_DOUBLE, 24, 0, false, SQL_DOUBLE, 0, 8, kNoOctets, 7, 8, 8, 14, false, 0, false},
    // date and time, ODBC 3 codes and the ODBC 2 ones
    {"TYPE_DATE", SQL_TYPE_DATE, 10, 0, false, SQL_TYPE_DATE, 0, 6, kNoOctets, 9, 6, 6, 15, false, 1, true},
    {"DATE (ODBC 2)", SQL_DATE, 10, 0, false, SQL_TYPE_DATE, 0, 6, kNoOctets, 9, 6, 6, 15, false, 1, true},
    {"TYPE_TIME", SQL_TYPE_TIME, 8, 0, false, SQL_TYPE_TIME, 8, 6, kNoOctets, 8, 6, 6, 16, false, 2, true},
    {"TYPE_TIMESTAMP", SQL_TYPE_TIMESTAMP, 26, 6, false, SQL_TYPE_TIMESTAMP, 26, 16, kNoOctets, 10, 16, 16, 17, false,
     3, true},
    {"TIMESTAMP (ODBC 2)", SQL_TIMESTAMP, 19, 0, false, SQL_TYPE_TIMESTAMP, 19, 16, kNoOctets, 10, 16, 16, 17, false,
     3, true},
};

TEST(DescribeTypes, EveryTypeOfTheTables) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // A fresh result for each row, so a value left from the row before cannot satisfy a check.
    DrvColumnCarriage out;
    // A refusal here ends the whole test, since the fields below mean nothing without a result;
    // later rows then go unchecked.
    ASSERT_EQ(drvColumnCarriage(c.sqlType, c.length, c.scale, c.isUnsigned, 4, &out), DrvCarriageOk);
    // Differs from the input for the ODBC 2 codes: SQL_DATE must come back as SQL_TYPE_DATE.
    EXPECT_EQ(out.type, c.type);
    EXPECT_EQ(out.precision, c.precision);
    EXPECT_EQ(out.length, c.recordLength);
    EXPECT_EQ(out.octetLengthSet, c.octetLength != kNoOctets);
    if (c.octetLength != kNoOctets) {
      EXPECT_EQ(out.octetLength, c.octetLength);
    }
    EXPECT_EQ(out.wireType, c.wire);
    EXPECT_EQ(out.bufferSize, c.buffer);
    EXPECT_EQ(out.transferSize, c.transfer);
    EXPECT_EQ(out.conversionKind, c.kind);
    EXPECT_EQ(out.longColumn, c.isLong);
    EXPECT_EQ(out.intervalCode, c.interval);
    EXPECT_EQ(out.keyColumn, c.key);
    // Tied to the wire type, not the SQL type, so a NUMERIC carried as text counts as character
    // data too.
    EXPECT_EQ(out.characterData, c.wire == 4);
  }
}

// What no record or row image can hold, and what no table knows, is refused rather than wrapped.
TEST(DescribeTypes, SizesThatWouldWrapAndUnknownTypesAreRefused) {
  struct Refused {
    const char* what;
    int32_t sqlType;
    int32_t length;
    int32_t scale;
    DrvCarriageResult result;
  };
  // Rows sit on either side of the 32-bit range as well as the image limit. At four bytes a
  // character, 2^30 characters make 2^32 bytes, which 32 bits would turn into 0 and so let
  // through.
  const Refused refused[] = {
      {"VARCHAR 2^30: 4 GiB a value", SQL_VARCHAR, 1 << 30, 0, DrvCarriageBadSize},
      {"VARCHAR just above the row image", SQL_VARCHAR, int32_t(DRV_ROW_IMAGE_MAX_BYTES / 4 + 1), 0,
       DrvCarriageBadSize},
      {"WCHAR of INT32_MAX", SQL_WCHAR, INT32_MAX, 0, DrvCarriageBadSize},
      {"BINARY above the row image", SQL_BINARY, int32_t(DRV_ROW_IMAGE_MAX_BYTES + 1), 0, DrvCarriageBadSize},
      {"negative VARCHAR", SQL_VARCHAR, -1, 0, DrvCarriageBadSize},
      {"negative LONGVARBINARY", SQL_LONGVARBINARY, -5, 0, DrvCarriageBadSize},
      {"DECIMAL without room for its sign", SQL_DECIMAL, 0, 0, DrvCarriageBadSize},
      {"NUMERIC of INT32_MAX digits", SQL_NUMERIC, INT32_MAX, 0, DrvCarriageBadSize},
      {"TIMESTAMP of a negative length", SQL_TYPE_TIMESTAMP, -1, 0, DrvCarriageBadSize},
      {"type 9999", 9999, 10, 0, DrvCarriageUnknownType},
      {"GUID", SQL_GUID, 36, 0, DrvCarriageUnknownType},
      {"INTERVAL DAY", SQL_INTERVAL_DAY, 2, 0, DrvCarriageUnknownType},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.what);
    DrvColumnCarriage out;
    // Only the result code is compared; the contents of out after a refusal are not part of what
    // is tested.
    EXPECT_EQ(drvColumnCarriage(r.sqlType, r.length, r.scale, false, 4, &out), r.result);
  }
  // The largest that fits is taken: exactly the row image's limit in one column.
  DrvColumnCarriage out;
  EXPECT_EQ(drvColumnCarriage(SQL_VARCHAR, int32_t(DRV_ROW_IMAGE_MAX_BYTES / 4), 0, false, 4, &out), DrvCarriageOk);
  // Equality also relies on the limit being a multiple of 4, as the division above would otherwise
  // drop the remainder.
  EXPECT_EQ(out.transferSize, DRV_ROW_IMAGE_MAX_BYTES);
  // A long column keeps its whole size out of the row image, so any length is fine for it.
  EXPECT_EQ(drvColumnCarriage(SQL_WLONGVARCHAR, INT32_MAX, 0, false, 4, &out), DrvCarriageOk);
  EXPECT_TRUE(out.longColumn);
  // The exact size is still given for 2^30-1 characters, 4294967292 bytes; from 2^30 on the rows
  // expect this marker instead.
  EXPECT_EQ(out.transferSize, DRV_LONG_TRANSFER_UNBOUNDED);
}

// A part that is not long is 16 bytes for the indicator and length slots plus the data rounded up
// to 8: 1020 becomes 1024, so 1040 in all. A long part is 8 bytes whatever its transfer size.
TEST(DescribeTypes, RowImagePartsAre8Aligned) {
  struct Part {
    bool isLong;
    uint64_t transfer;
    uint64_t bytes;
  };
  const Part parts[] = {{true, 0, 8},     {true, 1u << 30, 8}, {false, 0, 16},   {false, 1, 24},
                        {false, 8, 24},   {false, 9, 32},      {false, 1020, 1040}, {false, 13, 32}};
  // The message shows just the transfer size, and 0 occurs in two rows; the expected 8 or 16 tells
  // them apart.
  for (const Part& p : parts) EXPECT_EQ(drvRowImagePart(p.isLong, p.transfer), p.bytes) << p.transfer;
}

}  // namespace
