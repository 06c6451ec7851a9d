// The result description: the four type rules, the fix-up of described columns by type,
// SQLNumResultCols, SQLDescribeCol and SQLColAttribute over a described result of several column
// kinds (character, wide, numeric, timestamp, binary, interval, an expression, the bookmark),
// text answers cut to short buffers, describe on demand, hidden columns, the errors, the
// positioned statement's empty description, resumption of a pending describe, the driver's own
// fields, allocation failure through the describe path, and two statements sharing the
// connection's type information on several threads.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "framework/basedsc.h"
#include "framework/basedscr.h"
#include "framework/basesql.h"
#include "framework/basestmt.h"
#include "framework/coltyperules.h"
#include "fwtest.h"
#include "hxutilw/allocstep.h"
#include "stmt_double.h"

namespace {

using fwtest::stateOf;
using stmtdouble::ScriptedStatement;

// What the driver's describe puts into one IRD record.
struct ColumnSpec {
  // The defaults make a nullable, searchable, writable VARCHAR without any text, so a test sets
  // just the fields it looks at. Leaving both this and baseName empty is what makes a column count
  // as an expression, which is then answered as unnamed and read-only.
  std::u16string name;
  std::u16string baseName;
  SQLSMALLINT type = SQL_VARCHAR;
  SQLULEN length = 0;
  int16_t precision = 0;
  int16_t scale = 0;
  SQLLEN octetLength = 0;
  uint8_t flags = 0;
  int16_t intervalCode = 0;
  SQLINTEGER intervalPrecision = 0;
  int16_t nullable = SQL_NULLABLE;
  int16_t searchable = SQL_SEARCHABLE;
  int16_t updatable = SQL_ATTR_WRITE;
  // When this stays empty the label field is answered with the column's name, as the WIDE column
  // shows.
  std::u16string label;
  std::u16string table;
  std::u16string schema;
  std::u16string catalog;
  // A null pointer leaves the column without type information, and its type texts are then
  // answered empty. Several columns, even of different statements, may point to one block.
  TypeInfoBlock* info = nullptr;
  // Read back as a boolean: field 1902 answers it, and so does field 1002 when the application
  // behaves as ODBC 2.
  uint32_t driverWord = 0;
};

// A statement whose describe hook fills the IRD from a list of column specs, as the product's
// does from the server's description.  pendingDescribes makes that many describes stay
// running (OpResume) before one completes.
class DescribingStatement : public ScriptedStatement {
 public:
  explicit DescribingStatement(BaseConnection* owner) : ScriptedStatement(owner) {}
  // There are three ways out. A failure returns non-zero and leaves StResultDescribed clear, a
  // pending describe returns 0 with OpResume set, and a finished one returns 0 with OpResume clear
  // and StResultDescribed set. The callers under test tell the last two apart by the flags, not by
  // the return value.
  int describeResultSet() override {
    // Logged before the outcome is known, so describes() counts failed and pending runs as well as
    // finished ones.
    record("describeResultSet");
    if (fails("describeResultSet")) return fail();
    if (pendingDescribes > 0) {
      --pendingDescribes;
      operationFlags |= OpResume;
      return 0;
    }
    // Cleared before the records are filled; if it stayed set, a finished describe would still
    // look like a pending one.
    operationFlags &= ~OpResume;
    // Held to the end of the method, so the record count, the fields and the described flag change
    // under one hold of the descriptor's lock while another thread may be reading the descriptor.
    RtCritSecGuard guard(ird->recordLock);
    // The count covers the result columns alone. Record 0, the bookmark's, comes on top of them,
    // so ten columns give an IRD of eleven records.
    if (ird->setHighestRecord(static_cast<int32_t>(columns.size())) != 0) return 1;
    for (size_t i = 0; i < columns.size(); ++i) {
      const ColumnSpec& c = columns[i];
      // Shifted by one because record 0 belongs to the bookmark, which this hook leaves alone:
      // columns[0] fills record 1.
      auto* r = static_cast<BaseIRDRecord*>(ird->recordAt(static_cast<int32_t>(i + 1)));
      // The chain stops at the first text that cannot be stored. Records may then be half filled,
      // which is harmless to later calls because StResultDescribed is still clear and the next
      // call describes from the start.
      if (assign(r->name, c.name) || assign(r->baseColumnName, c.baseName) || assign(r->label, c.label) ||
          assign(r->tableName, c.table) || assign(r->schemaName, c.schema) || assign(r->catalogName, c.catalog))
        return 1;
      r->type = c.type;
      r->length = c.length;
      r->precision = c.precision;
      r->scale = c.scale;
      r->octetLength = c.octetLength;
      r->attrFlags = c.flags;
      r->intervalCode = c.intervalCode;
      r->intervalPrecision = c.intervalPrecision;
      r->nullable = c.nullable;
      r->searchable = c.searchable;
      r->updatable = c.updatable;
      r->driverWord = c.driverWord;
      r->shareTypeInfo(c.info);
    }
    // Set last, after the final record is complete. Setting it earlier would let a describe that
    // failed half way pass for a finished one, and the next call would answer from incomplete
    // records.
    stateFlags |= StResultDescribed;
    return 0;
  }
  // Stands in for a driver with two fields of its own: 2001 answers a number that carries the
  // column (column 4 gives 77004), 2002 answers the text "dr". Other fields, and these two when
  // the output they need is missing or too small, go on to the base class.
  int getDriverColAttribute(SQLSMALLINT column, SQLSMALLINT field, SQLPOINTER value, SQLINTEGER bufferLength,
                            SQLINTEGER* stringLength, SQLLEN* numericValue) override {
    record("driverField(" + std::to_string(column) + "," + std::to_string(field) + ")");
    if (field == 2001 && numericValue != nullptr) {
      *numericValue = 77000 + column;
      return 0;
    }
    // Two UTF-16 units make the 4 bytes. No terminator is written, so a caller that reads the
    // buffer as a string has to zero it first.
    if (field == 2002 && value != nullptr && bufferLength >= 4) {
      std::memcpy(value, u"dr", 4);
      if (stringLength != nullptr) *stringLength = 4;
      return 0;
    }
    return BaseStatement::getDriverColAttribute(column, field, value, bufferLength, stringLength, numericValue);
  }
  // Counted from the call log, so a test that clears the log also sets this back to zero.
  int describes() const { return static_cast<int>(std::count(calls.begin(), calls.end(), "describeResultSet")); }

  // Read when the describe runs, not when the statement is made; a change after a finished
  // describe shows up only once the result columns have been cleared.
  std::vector<ColumnSpec> columns;
  // Counted down by the hook itself: with 2, two describes stay pending and the third completes.
  int pendingDescribes = 0;

 private:
  // Returns 0 on success, like the assign it wraps. An empty text takes the clear path, so
  // whatever the string held before is dropped and there is nothing to store that could fail.
  static int assign(RtStringW& s, const std::u16string& text) {
    if (text.empty()) {
      s.clear();
      return 0;
    }
    return s.assign(text.data(), static_cast<uint32_t>(text.size()));
  }
};

char16_t kVarcharName[] = u"VARCHAR";
char16_t kQuote[] = u"'";
// Supplies the type name and both quotes that the text tests expect of column 1, the one column of
// kindColumns with a block.
TypeInfoBlock gVarcharInfo = {kVarcharName, 0, SQL_VARCHAR, 255, kQuote, kQuote, {}};

// The result every field test reads: one column of each kind.
std::vector<ColumnSpec> kindColumns() {
  // The index is one less than the column number the tests use: c[0] is column 1 and c[9] is
  // column 10. Several tests rely on these positions and values, so a new kind belongs at the end,
  // and the counts of 10 have to follow.
  std::vector<ColumnSpec> c(10);
  // Label, table, schema and catalog all differ from the name here, so an answer taken from the
  // wrong one of these fields shows.
  c[0].name = u"NAME";
  c[0].baseName = u"NAME";
  c[0].label = u"Name label";
  c[0].table = u"T";
  c[0].schema = u"S";
  c[0].catalog = u"C";
  c[0].type = SQL_VARCHAR;
  c[0].length = 40;
  c[0].precision = 40;
  c[0].octetLength = 40;
  c[0].flags = BaseDescRecord::FlagCaseSensitive;
  c[0].info = &gVarcharInfo;
  c[1].name = u"WIDE";
  c[1].type = SQL_WVARCHAR;
  c[1].length = 20;
  c[1].precision = 20;
  // Bytes, against 20 characters: two bytes for each UTF-16 unit. The differing numbers show
  // whether a field answers in characters or in bytes.
  c[1].octetLength = 40;
  c[1].searchable = SQL_PRED_CHAR;
  c[2].name = u"AMOUNT";
  c[2].type = SQL_DECIMAL;
  // Ten digits, a sign and a decimal point. The unsigned column after it has no sign and so is
  // described with 11.
  c[2].length = 12;
  c[2].precision = 10;
  c[2].scale = 2;
  c[2].flags = BaseDescRecord::FlagFixedPrecScale;
  c[3].name = u"UAMOUNT";
  c[3].type = SQL_DECIMAL;
  c[3].length = 11;
  c[3].precision = 10;
  c[3].scale = 2;
  c[3].flags = BaseDescRecord::FlagUnsigned;
  c[4].name = u"TS";
  c[4].type = SQL_TYPE_TIMESTAMP;
  c[4].length = 16;
  // The text "yyyy-mm-dd hh:mm:ss" takes 19 characters; the point and three fraction digits bring
  // it to 23.
  c[4].precision = 23;
  c[4].scale = 3;
  c[4].octetLength = 16;
  c[4].intervalCode = SQL_CODE_TIMESTAMP;
  c[5].name = u"TS0";
  c[5].type = SQL_TYPE_TIMESTAMP;
  c[5].length = 16;
  c[5].precision = 19;
  // Negative on purpose: the scale fields and SQLDescribeCol must answer 0 for it, not -1.
  c[5].scale = -1;
  c[5].intervalCode = SQL_CODE_TIMESTAMP;
  c[6].name = u"BIN";
  c[6].type = SQL_VARBINARY;
  c[6].length = 16;
  c[6].precision = 16;
  c[6].octetLength = 16;
  c[6].nullable = SQL_NO_NULLS;
  c[7].name = u"ID";
  c[7].type = SQL_BIGINT;
  // Precision is left at 0, so the 20 the tests read can only come from the fix-up, which gives an
  // unsigned BIGINT 20 digits.
  c[7].length = 20;
  c[7].flags = BaseDescRecord::FlagUnsigned | BaseDescRecord::FlagAutoUnique;
  c[7].driverWord = 1;
  c[8].name = u"SPAN";
  // Length and octet length stay 0, so the answers have to be worked out from the type.
  // SQL_DESC_LENGTH is the text form: 2 day digits, a space, 8 for hh:mm:ss, a point and 6
  // fraction digits, 18 together.
  c[8].type = SQL_INTERVAL_DAY_TO_SECOND;
  c[8].intervalCode = SQL_CODE_DAY_TO_SECOND;
  c[8].intervalPrecision = 2;
  c[8].precision = 2;
  c[8].scale = 6;
  c[9].type = SQL_INTEGER;  // an expression: neither name nor base column name
  c[9].length = 4;
  // Described as 11 and 3 so that the fix-up has something to correct: the tests read precision 10
  // and scale 0.
  c[9].precision = 11;
  c[9].scale = 3;
  return c;
}

struct DescribeFixture : ::testing::Test {
  void SetUp() override { stmt = make(kindColumns()); }
  // Runs while the handles are still alive; the statement was made on h.conn and has to go before
  // it. Tests that need other columns delete stmt and put a new one in its place, so this frees
  // whichever is current.
  void TearDown() override { delete stmt; }
  // The statement comes back as executed but not yet described, so the first call that needs the
  // columns runs the describe hook. The caller owns it.
  DescribingStatement* make(std::vector<ColumnSpec> columns) {
    auto* made = new DescribingStatement(h.conn);
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot stand in a function
    // that returns a pointer.
    EXPECT_EQ(made->init(), 0);
    made->columns = std::move(columns);
    made->state = BaseStatement::StateExecutedWithResult;
    return made;
  }
  void odbc2(bool on) {
    if (on) h.env->flags |= BaseEnv::Odbc2Behaviour;
    else h.env->flags &= ~static_cast<uint32_t>(BaseEnv::Odbc2Behaviour);
  }
  // Empty when the last call left no diagnostic, so a comparison with "" checks that there was no
  // warning.
  std::string firstState() { return stmt->diagnostics.diagCount() > 0 ? stateOf(stmt->diagnostics, 1) : ""; }
  // A numeric field, or -99999 when the call did not succeed.
  SQLLEN number(SQLUSMALLINT column, SQLUSMALLINT field) {
    // Differs from the failure value, so a call that reports success without writing its answer
    // can be told from one that failed.
    SQLLEN value = -12345;
    const SQLRETURN rc = stmt->colAttribute(column, field, nullptr, 0, nullptr, &value);
    return SQL_SUCCEEDED(rc) ? value : -99999;
  }
  // A text field read into a roomy buffer; its length in bytes into *bytes.
  std::u16string text(SQLUSMALLINT column, SQLUSMALLINT field, SQLSMALLINT* bytes = nullptr) {
    char16_t buffer[128];
    // With the buffer filled beforehand, a missing terminator shows up as stray characters after
    // the text and is not hidden by zeros.
    std::memset(buffer, 0xA5, sizeof buffer);
    SQLSMALLINT length = -1;
    const SQLRETURN rc = stmt->colAttribute(column, field, buffer, sizeof buffer, &length, nullptr);
    if (bytes != nullptr) *bytes = length;
    // Success with a warning counts as failed here, so a text cut by mistake cannot pass for a
    // whole one.
    return rc == SQL_SUCCESS ? std::u16string(buffer) : u"<failed>";
  }
  fwtest::Handles h;
  DescribingStatement* stmt = nullptr;
};

/* ---- the type rules ---- */

TEST(TypeRules, ByType) {
  struct Case {
    SQLSMALLINT type;
    SQLLEN size;         // columnSizeOfType(type, 99, signed)
    SQLLEN octets;       // octetLengthOfType(type, 12, 3, 0)
    SQLSMALLINT digits;  // decimalDigitsOfType(type, 4)
    SQLSMALLINT radix;   // numPrecRadixOfType(type, 2)
  };
  // The mark for "does not apply", kept apart from a real 0: SQL_GUID has 0 decimal digits but no
  // radix.
  const SQLSMALLINT none = kTypeRuleNoValue;
  // Where an input (99, 12, 4 or 2) comes back, the type has no fixed value and the description's
  // stands; other numbers are the rule's own. SQL_BIT turns the size 99 into 1, while SQL_DECIMAL
  // keeps 99 but makes 14 octets of precision 12 and scale 3: twelve digits, a sign and a point.
  const Case cases[] = {
      {SQL_GUID, 16, 38, 0, none},
      {SQL_BIT, 1, 1, 0, 10},
      {SQL_TINYINT, 3, 1, 0, 10},
      {SQL_BIGINT, 19, 20, 0, 10},
      {SQL_INTEGER, 10, 4, 0, 10},
      {SQL_SMALLINT, 5, 2, 0, 10},
      {SQL_FLOAT, 15, 8, none, 10},
      {SQL_DOUBLE, 15, 8, none, 10},
      {SQL_REAL, 7, 4, none, 10},
      {SQL_NUMERIC, 99, 14, 4, 10},
      {SQL_DECIMAL, 99, 14, 4, 10},
      {SQL_TYPE_DATE, 10, 6, none, none},
      {SQL_TYPE_TIME, 99, 6, 4, none},
      {SQL_TYPE_TIMESTAMP, 99, 16, 4, none},
      {SQL_CHAR, 99, 12, none, none},
      {SQL_VARCHAR, 99, 12, none, none},
      {SQL_LONGVARCHAR, 99, 12, none, none},
      {SQL_WCHAR, 99, 12, none, none},
      {SQL_WVARCHAR, 99, 12, none, none},
      {SQL_WLONGVARCHAR, 99, 12, none, none},
      {SQL_BINARY, 99, 12, none, none},
      {SQL_VARBINARY, 99, 12, none, none},
      {SQL_LONGVARBINARY, 99, 12, none, none},
      {SQL_INTERVAL_YEAR, 99, 28, 4, 2},
      {SQL_INTERVAL_DAY_TO_SECOND, 99, 28, 4, 2},
      {SQL_INTERVAL_MINUTE_TO_SECOND, 99, 28, 4, 2},
      {SQL_TIMESTAMP, 99, 0, 4, 2},  // the ODBC 2 code is none of the typed ones
      {0, 99, 0, 4, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(columnSizeOfType(c.type, 99, TypeSizeSigned), c.size);
    EXPECT_EQ(octetLengthOfType(c.type, 12, 3, 0), c.octets);
    EXPECT_EQ(decimalDigitsOfType(c.type, 4), c.digits);
    EXPECT_EQ(numPrecRadixOfType(c.type, 2), c.radix);
  }
}

TEST(TypeRules, SignModesAndDecimalLengths) {
  // The largest signed 64-bit value has 19 digits and the largest unsigned one 20, hence the two
  // modes. With TypeSizeAsGiven the caller's 7 stands for BIGINT, but SQL_INTEGER keeps its 10 in
  // that mode too.
  EXPECT_EQ(columnSizeOfType(SQL_BIGINT, 7, TypeSizeSigned), 19);
  EXPECT_EQ(columnSizeOfType(SQL_BIGINT, 7, TypeSizeUnsigned), 20);
  EXPECT_EQ(columnSizeOfType(SQL_BIGINT, 7, TypeSizeAsGiven), 7);
  EXPECT_EQ(columnSizeOfType(SQL_INTEGER, 7, TypeSizeAsGiven), 10);
  struct Case {
    SQLLEN precision;
    SQLSMALLINT scale;
    SQLLEN given;
    SQLLEN octets;
  };
  // The length is the precision, plus one for the sign, plus one for the point if the scale is
  // above zero; a negative scale adds its zeros instead. Precision 10 with scale -2 gives 10 + 1 +
  // 2 = 13. The sum is used only when the given length is 0.
  const Case cases[] = {
      {10, 2, 0, 12},  // digits, sign, point
      {10, 1, 0, 12},
      {10, 0, 0, 11},  // no point
      {10, -2, 0, 13},  // two zeros before the point
      {10, 2, 30, 30},  // a given length stands
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.precision) + "," + std::to_string(c.scale));
    EXPECT_EQ(octetLengthOfType(SQL_NUMERIC, c.precision, c.scale, c.given), c.octets);
    EXPECT_EQ(octetLengthOfType(SQL_DECIMAL, c.precision, c.scale, c.given), c.octets);
  }
}

/* ---- the fix-up by type ---- */

TEST_F(DescribeFixture, FixupByType) {
  struct Case {
    SQLSMALLINT type;
    bool isUnsigned;
    int16_t precision;  // as described
    int16_t scale;
    int16_t wantPrecision;
    int16_t wantScale;
  };
  // The first rows are described with values that do not fit their type, and the fix-up must
  // replace the precision and set the scale to 0. The unsigned flag matters for BIGINT, 20 digits
  // instead of 19, but an unsigned SMALLINT still gets 5.
  const Case cases[] = {
      {SQL_GUID, false, 36, 2, 16, 0},
      {SQL_BIT, false, 0, 1, 1, 0},
      {SQL_TINYINT, false, 4, 0, 3, 0},
      {SQL_BIGINT, false, 0, 3, 19, 0},
      {SQL_BIGINT, true, 0, 3, 20, 0},
      {SQL_INTEGER, false, 11, 2, 10, 0},
      {SQL_TYPE_DATE, false, 0, 5, 10, 0},
      {SQL_SMALLINT, true, 6, 0, 5, 0},
      {SQL_FLOAT, false, 53, 4, 15, 0},
      {SQL_DOUBLE, false, 0, 4, 15, 0},
      {SQL_REAL, false, 24, 4, 7, 0},
      // Left as described.
      {SQL_VARCHAR, false, 40, 2, 40, 2},
      {SQL_WCHAR, false, 9, 1, 9, 1},
      {SQL_LONGVARBINARY, false, 300, 0, 300, 0},
      {0, false, 5, 5, 5, 5},
      {SQL_NUMERIC, false, 10, 2, 10, 2},
      {SQL_DECIMAL, true, 7, -1, 7, -1},
      {SQL_TYPE_TIME, false, 8, 0, 8, 0},
      {SQL_TYPE_TIMESTAMP, false, 23, 3, 23, 3},
      {SQL_TIMESTAMP, false, 23, 3, 23, 3},
      {SQL_INTERVAL_HOUR_TO_SECOND, false, 2, 6, 2, 6},
  };
  std::vector<ColumnSpec> columns;
  // One column for each case, so a single describe puts them all through the fix-up; case i ends
  // up in record i + 1.
  for (const Case& c : cases) {
    ColumnSpec spec;
    spec.name = u"X";
    spec.type = c.type;
    spec.precision = c.precision;
    spec.scale = c.scale;
    spec.flags = c.isUnsigned ? BaseDescRecord::FlagUnsigned : 0;
    columns.push_back(spec);
  }
  delete stmt;
  stmt = make(columns);
  SQLSMALLINT count = 0;
  // Asking for the count runs the describe and with it the fix-up. It is asserted because the loop
  // below reads records that exist only if this worked.
  ASSERT_EQ(stmt->numResultCols(&count), SQL_SUCCESS);
  ASSERT_EQ(count, static_cast<SQLSMALLINT>(std::size(cases)));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE("type " + std::to_string(c.type) + (c.isUnsigned ? " unsigned" : ""));
    const BaseDescRecord* r = stmt->ird->recordAt(static_cast<int32_t>(i + 1));
    EXPECT_EQ(r->precision, c.wantPrecision);
    EXPECT_EQ(r->scale, c.wantScale);
  }
  // The bookmark record is not a result column: the fix-up leaves it alone.
  EXPECT_EQ(stmt->ird->recordAt(0)->precision, 0);
}

/* ---- every field for the column kinds ---- */

TEST_F(DescribeFixture, NumericFieldsForEachColumnKind) {
  // Without this the rows for column 0 would fail with 07009.
  stmt->options.setOption(SQL_ATTR_USE_BOOKMARKS, SQL_UB_ON);
  struct Case {
    SQLUSMALLINT column;
    SQLUSMALLINT field;
    SQLLEN want;
  };
  // Fields with similar names answer differently. SQL_COLUMN_LENGTH follows the described length,
  // 16 for the timestamp and 12 for the decimal, while SQL_DESC_LENGTH counts characters, 23 for
  // the timestamp, and is 0 for the numeric types. The interval's SQL_COLUMN_LENGTH of 28 is the
  // octet length of its type, as nothing was described. A binary column displays two hex digits
  // for each byte, so 16 bytes take 32.
  const Case cases[] = {
      // Character: VARCHAR(40), case sensitive, updatable.
      {1, SQL_DESC_CONCISE_TYPE, SQL_VARCHAR},
      {1, SQL_COLUMN_LENGTH, 40},
      {1, SQL_COLUMN_PRECISION, 40},
      {1, SQL_COLUMN_SCALE, 0},
      {1, SQL_DESC_DISPLAY_SIZE, 40},
      {1, SQL_DESC_UNSIGNED, SQL_TRUE},
      {1, SQL_DESC_FIXED_PREC_SCALE, SQL_FALSE},
      {1, SQL_DESC_UPDATABLE, SQL_ATTR_WRITE},
      {1, SQL_DESC_AUTO_UNIQUE_VALUE, SQL_FALSE},
      {1, SQL_DESC_CASE_SENSITIVE, SQL_TRUE},
      {1, SQL_DESC_SEARCHABLE, SQL_SEARCHABLE},
      {1, SQL_DESC_NUM_PREC_RADIX, 0},
      {1, SQL_DESC_TYPE, SQL_VARCHAR},
      {1, SQL_DESC_LENGTH, 40},
      {1, SQL_DESC_PRECISION, 40},
      {1, SQL_DESC_SCALE, 0},
      {1, SQL_DESC_NULLABLE, SQL_NULLABLE},
      {1, SQL_DESC_UNNAMED, SQL_NAMED},
      {1, SQL_DESC_OCTET_LENGTH, 40},
      {1, 1902, SQL_FALSE},
      // Wide: WVARCHAR(20) of 40 bytes.
      {2, SQL_DESC_CONCISE_TYPE, SQL_WVARCHAR},
      {2, SQL_COLUMN_LENGTH, 20},
      {2, SQL_DESC_LENGTH, 20},
      {2, SQL_DESC_DISPLAY_SIZE, 20},
      {2, SQL_DESC_OCTET_LENGTH, 40},
      {2, SQL_DESC_CASE_SENSITIVE, SQL_FALSE},
      {2, SQL_DESC_SEARCHABLE, SQL_PRED_CHAR},
      {2, SQL_COLUMN_PRECISION, 20},
      {2, SQL_DESC_PRECISION, 20},
      {2, SQL_DESC_UNSIGNED, SQL_TRUE},
      {2, SQL_DESC_TYPE, SQL_WVARCHAR},
      // Numeric: DECIMAL(10,2) signed and unsigned.
      {3, SQL_DESC_CONCISE_TYPE, SQL_DECIMAL},
      {3, SQL_COLUMN_LENGTH, 12},
      {3, SQL_COLUMN_PRECISION, 10},
      {3, SQL_COLUMN_SCALE, 2},
      {3, SQL_DESC_DISPLAY_SIZE, 12},
      {3, SQL_DESC_UNSIGNED, SQL_FALSE},
      {3, SQL_DESC_FIXED_PREC_SCALE, SQL_TRUE},
      {3, SQL_DESC_NUM_PREC_RADIX, 10},
      {3, SQL_DESC_LENGTH, 0},
      {3, SQL_DESC_PRECISION, 10},
      {4, SQL_COLUMN_LENGTH, 11},
      {4, SQL_DESC_UNSIGNED, SQL_TRUE},
      {4, SQL_DESC_DISPLAY_SIZE, 11},
      // Timestamp with three fraction digits, and one described with a negative scale.
      {5, SQL_DESC_CONCISE_TYPE, SQL_TYPE_TIMESTAMP},
      {5, SQL_DESC_TYPE, SQL_DATETIME},
      {5, SQL_COLUMN_LENGTH, 16},
      {5, SQL_COLUMN_PRECISION, 23},
      {5, SQL_COLUMN_SCALE, 3},
      {5, SQL_DESC_DISPLAY_SIZE, 23},
      {5, SQL_DESC_LENGTH, 23},
      {5, SQL_DESC_OCTET_LENGTH, 16},
      {5, SQL_DESC_UNSIGNED, SQL_TRUE},
      {6, SQL_COLUMN_SCALE, 0},
      {6, SQL_DESC_SCALE, 0},
      // Binary: VARBINARY(16), not nullable.
      {7, SQL_DESC_CONCISE_TYPE, SQL_VARBINARY},
      {7, SQL_COLUMN_LENGTH, 16},
      {7, SQL_COLUMN_PRECISION, 16},
      {7, SQL_DESC_DISPLAY_SIZE, 32},
      {7, SQL_DESC_LENGTH, 16},
      {7, SQL_DESC_OCTET_LENGTH, 16},
      {7, SQL_DESC_NULLABLE, SQL_NO_NULLS},
      // An unsigned auto-increment BIGINT: precision 20 after the fix-up.
      {8, SQL_DESC_PRECISION, 20},
      {8, SQL_COLUMN_PRECISION, 20},
      {8, SQL_DESC_UNSIGNED, SQL_TRUE},
      {8, SQL_DESC_AUTO_UNIQUE_VALUE, SQL_TRUE},
      {8, SQL_COLUMN_LENGTH, 20},
      {8, SQL_DESC_LENGTH, 0},
      {8, 1902, SQL_TRUE},
      // INTERVAL DAY(2) TO SECOND(6).
      {9, SQL_DESC_CONCISE_TYPE, SQL_INTERVAL_DAY_TO_SECOND},
      {9, SQL_DESC_TYPE, SQL_INTERVAL},
      {9, SQL_COLUMN_LENGTH, 28},
      {9, SQL_DESC_LENGTH, 18},
      // An expression: unnamed, so read-only whatever the driver said.
      {10, SQL_DESC_UNNAMED, SQL_UNNAMED},
      {10, SQL_DESC_UPDATABLE, SQL_ATTR_READONLY},
      {10, SQL_DESC_PRECISION, 10},
      {10, SQL_DESC_SCALE, 0},
      // The bookmark: an unsigned 8-byte integer.
      {0, SQL_DESC_CONCISE_TYPE, SQL_BIGINT},
      {0, SQL_DESC_OCTET_LENGTH, 8},
      {0, SQL_COLUMN_LENGTH, 8},
      {0, SQL_DESC_PRECISION, 20},
      {0, SQL_DESC_UNSIGNED, SQL_TRUE},
      {0, SQL_DESC_NULLABLE, SQL_NO_NULLS},
      {0, SQL_DESC_SEARCHABLE, SQL_PRED_NONE},
      {0, SQL_DESC_UPDATABLE, SQL_ATTR_READONLY},
      {0, SQL_DESC_TYPE, SQL_BIGINT},
      {0, SQL_DESC_LENGTH, 0},
      {0, SQL_DESC_DISPLAY_SIZE, 20},
      {0, SQL_COLUMN_SCALE, 0},
      {0, SQL_DESC_NUM_PREC_RADIX, 10},
      {0, SQL_DESC_FIXED_PREC_SCALE, SQL_TRUE},
      {0, SQL_DESC_AUTO_UNIQUE_VALUE, SQL_FALSE},
      {0, SQL_DESC_CASE_SENSITIVE, SQL_FALSE},
      {0, SQL_DESC_UNNAMED, SQL_UNNAMED},
      // The count, asked of any column.
      {1, SQL_DESC_COUNT, 10},
      {7, SQL_DESC_COUNT, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("column " + std::to_string(c.column) + " field " + std::to_string(c.field));
    EXPECT_EQ(number(c.column, c.field), c.want);
  }
  // The whole table is answered from one description; a second describe here would mean that some
  // field drops or ignores the described state.
  EXPECT_EQ(stmt->describes(), 1);
}

TEST_F(DescribeFixture, TextFieldsForEachColumnKind) {
  stmt->options.setOption(SQL_ATTR_USE_BOOKMARKS, SQL_UB_ON);
  struct Case {
    SQLUSMALLINT column;
    SQLUSMALLINT field;
    std::u16string want;
  };
  // Both type name fields read the same text of the type information block, and both table name
  // fields read the one table name of the record. That is why these pairs agree for column 1.
  const Case cases[] = {
      {1, SQL_DESC_TYPE_NAME, u"VARCHAR"},
      {1, SQL_DESC_LOCAL_TYPE_NAME, u"VARCHAR"},
      {1, SQL_DESC_LITERAL_PREFIX, u"'"},
      {1, SQL_DESC_LITERAL_SUFFIX, u"'"},
      {1, SQL_DESC_TABLE_NAME, u"T"},
      {1, SQL_DESC_BASE_TABLE_NAME, u"T"},
      {1, SQL_DESC_SCHEMA_NAME, u"S"},
      {1, SQL_DESC_CATALOG_NAME, u"C"},
      {1, SQL_DESC_LABEL, u"Name label"},
      {1, SQL_DESC_BASE_COLUMN_NAME, u"NAME"},
      {1, SQL_DESC_NAME, u"NAME"},
      // Without type information the type texts are empty; the label falls back to the name.
      {2, SQL_DESC_TYPE_NAME, u""},
      {2, SQL_DESC_LOCAL_TYPE_NAME, u""},
      {2, SQL_DESC_LITERAL_PREFIX, u""},
      {2, SQL_DESC_LABEL, u"WIDE"},
      {2, SQL_DESC_BASE_COLUMN_NAME, u""},
      {2, SQL_DESC_TABLE_NAME, u""},
      {3, SQL_DESC_NAME, u"AMOUNT"},
      {5, SQL_DESC_NAME, u"TS"},
      {7, SQL_DESC_NAME, u"BIN"},
      {10, SQL_DESC_NAME, u""},
      {10, SQL_DESC_LABEL, u""},
      {0, SQL_DESC_NAME, u""},
      {0, SQL_DESC_TYPE_NAME, u""},
      {0, SQL_DESC_BASE_COLUMN_NAME, u""},
      {7, SQL_DESC_LITERAL_SUFFIX, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("column " + std::to_string(c.column) + " field " + std::to_string(c.field));
    SQLSMALLINT bytes = -1;
    EXPECT_EQ(text(c.column, c.field, &bytes), c.want);
    // The length is in bytes and leaves out the terminator: "VARCHAR" reports 14.
    EXPECT_EQ(bytes, static_cast<SQLSMALLINT>(c.want.size() * 2));
  }
}

TEST_F(DescribeFixture, TextFieldsCutToShortBuffers) {
  // An odd capacity loses its last byte, then one unit goes to the terminator. So 9 bytes are four
  // units and hold "NAM", 5 bytes are two units and hold "N", and 3 bytes have room for the
  // terminator alone.
  struct Case {
    SQLSMALLINT capacity;   // bytes
    std::u16string expect;  // what the buffer holds
    bool warned;
  };
  // "NAME" is 8 bytes; the terminator takes 2.
  const Case cases[] = {
      {10, u"NAME", false}, {9, u"NAM", true}, {8, u"NAM", true}, {5, u"N", true}, {3, u"", true}, {2, u"", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capacity);
    // Four extra bytes follow the capacity passed to the call; they must still hold the fill value
    // afterwards, which shows a write past the end.
    std::vector<unsigned char> buffer(static_cast<size_t>(c.capacity) + 4, 0xA5);
    SQLSMALLINT length = -1;
    const SQLRETURN rc = stmt->colAttribute(1, SQL_DESC_NAME, buffer.data(), c.capacity, &length, nullptr);
    EXPECT_EQ(rc, c.warned ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS);
    EXPECT_EQ(firstState(), c.warned ? "01004" : "");
    // The length of the whole name, however much was cut, so the application can tell how large a
    // buffer it needs.
    EXPECT_EQ(length, 8);
    std::u16string got;
    // Reads whole units that lie inside the capacity, so the spare byte of an odd buffer is not
    // looked at. The copy through memcpy avoids reading char16_t through a byte buffer.
    for (size_t i = 0; i + 1 < static_cast<size_t>(c.capacity); i += 2) {
      char16_t unit;
      std::memcpy(&unit, buffer.data() + i, 2);
      if (unit == 0) break;
      got.push_back(unit);
    }
    EXPECT_EQ(got, c.expect);
    // Nothing past the buffer the application gave.
    for (size_t i = static_cast<size_t>(c.capacity); i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xA5) << i;
  }
  // A one-byte buffer has no room for the terminator: it is zeroed and the cut reported.
  unsigned char one[2] = {0xA5, 0xA5};
  SQLSMALLINT length = -1;
  EXPECT_EQ(stmt->colAttribute(1, SQL_DESC_NAME, one, 1, &length, nullptr), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(one[0], 0);
  EXPECT_EQ(one[1], 0xA5);
  // Without a buffer only the length is answered, and nothing was cut.
  EXPECT_EQ(stmt->colAttribute(1, SQL_DESC_LABEL, nullptr, 0, &length, nullptr), SQL_SUCCESS);
  // "Name label" has 10 characters, so 20 bytes.
  EXPECT_EQ(length, 20);
  // An empty text fits a zero-length buffer.
  EXPECT_EQ(stmt->colAttribute(2, SQL_DESC_TABLE_NAME, one, 0, &length, nullptr), SQL_SUCCESS);
  EXPECT_EQ(length, 0);
}

TEST_F(DescribeFixture, TextCutNeverSplitsASurrogatePair) {
  std::vector<ColumnSpec> columns(1);
  columns[0].name = u"A\U0001F600B";  // A, a pair, B: 4 units
  columns[0].type = SQL_INTEGER;
  delete stmt;
  stmt = make(columns);
  char16_t buffer[8];
  std::memset(buffer, 0xA5, sizeof buffer);
  SQLSMALLINT length = -1;
  // Room for A and the lead unit before the terminator: the lead is not written alone.
  EXPECT_EQ(stmt->colAttribute(1, SQL_DESC_NAME, buffer, 6, &length, nullptr), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(length, 8);
  EXPECT_EQ(std::u16string(buffer), u"A");
  // Filled again so that the "A" left by the call before cannot pass for the new answer.
  std::memset(buffer, 0xA5, sizeof buffer);
  // SQLDescribeCol counts in UTF-16 units where SQLColAttribute counts bytes, so 3 here is the
  // same room as the 6 above. With 4 units the whole pair fits before the terminator and only B is
  // lost; 5 units hold everything.
  SQLSMALLINT chars = -1;
  EXPECT_EQ(stmt->describeCol(1, reinterpret_cast<SQLWCHAR*>(buffer), 3, &chars, nullptr, nullptr, nullptr, nullptr), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(firstState(), "01004");
  EXPECT_EQ(chars, 4);
  EXPECT_EQ(std::u16string(buffer), u"A");
  EXPECT_EQ(stmt->describeCol(1, reinterpret_cast<SQLWCHAR*>(buffer), 4, &chars, nullptr, nullptr, nullptr, nullptr), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(std::u16string(buffer), u"A\U0001F600");
  EXPECT_EQ(stmt->describeCol(1, reinterpret_cast<SQLWCHAR*>(buffer), 5, &chars, nullptr, nullptr, nullptr, nullptr), SQL_SUCCESS);
  EXPECT_EQ(std::u16string(buffer), u"A\U0001F600B");
}

/* ---- SQLDescribeCol ---- */

TEST_F(DescribeFixture, DescribeColByColumnKind) {
  // Needed for the last row, which describes column 0.
  stmt->options.setOption(SQL_ATTR_USE_BOOKMARKS, SQL_UB_ON);
  struct Case {
    SQLUSMALLINT column;
    std::u16string name;
    SQLSMALLINT type;
    SQLULEN size;
    SQLSMALLINT digits;
    SQLSMALLINT nullable;
  };
  // The size comes from the precision after the fix-up and not from the described length: the
  // decimal answers 10 although its length is 12, and the expression answers 10 although it was
  // described with 11. For the interval it is the leading precision, 2. The scale of -1 on TS0
  // comes out as 0 digits.
  const Case cases[] = {
      {1, u"NAME", SQL_VARCHAR, 40, 0, SQL_NULLABLE},
      {2, u"WIDE", SQL_WVARCHAR, 20, 0, SQL_NULLABLE},
      {3, u"AMOUNT", SQL_DECIMAL, 10, 2, SQL_NULLABLE},
      {5, u"TS", SQL_TYPE_TIMESTAMP, 23, 3, SQL_NULLABLE},
      {6, u"TS0", SQL_TYPE_TIMESTAMP, 19, 0, SQL_NULLABLE},
      {7, u"BIN", SQL_VARBINARY, 16, 0, SQL_NO_NULLS},
      {8, u"ID", SQL_BIGINT, 20, 0, SQL_NULLABLE},
      {9, u"SPAN", SQL_INTERVAL_DAY_TO_SECOND, 2, 6, SQL_NULLABLE},
      {10, u"", SQL_INTEGER, 10, 0, SQL_NULLABLE},
      {0, u"", SQL_BIGINT, 20, 0, SQL_NO_NULLS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    SQLWCHAR name[32];
    // None of these starting values is a right answer, so an output that the call forgets to write
    // is noticed.
    SQLSMALLINT nameLength = -1, type = -1, digits = -1, nullable = -1;
    SQLULEN size = 12345;
    ASSERT_EQ(stmt->describeCol(c.column, name, 32, &nameLength, &type, &size, &digits, &nullable), SQL_SUCCESS);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(name)), c.name);
    EXPECT_EQ(nameLength, static_cast<SQLSMALLINT>(c.name.size()));
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(digits, c.digits);
    EXPECT_EQ(nullable, c.nullable);
  }
  // Null outputs are skipped.
  EXPECT_EQ(stmt->describeCol(1, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr), SQL_SUCCESS);
  // Ten columns and a call without outputs, all served by the first describe.
  EXPECT_EQ(stmt->describes(), 1);
}

TEST_F(DescribeFixture, DescribeColCutsTheNameAndReportsItsLength) {
  SQLWCHAR name[8];
  std::memset(name, 0xA5, sizeof name);
  SQLSMALLINT length = -1;
  EXPECT_EQ(stmt->describeCol(3, name, 4, &length, nullptr, nullptr, nullptr, nullptr), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(firstState(), "01004");
  EXPECT_EQ(length, 6);  // "AMOUNT", in characters
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(name)), u"AMO");
  EXPECT_EQ(name[4], 0xA5A5);  // nothing past the 4 characters
  // With a capacity of 0 not even the terminator fits. The buffer pointer is not null, so this
  // counts as a cut name and is reported, unlike the call without a buffer in the test before.
  EXPECT_EQ(stmt->describeCol(3, name, 0, &length, nullptr, nullptr, nullptr, nullptr), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(length, 6);
  // Six characters and the terminator fill the capacity exactly, so nothing is cut.
  EXPECT_EQ(stmt->describeCol(3, name, 7, &length, nullptr, nullptr, nullptr, nullptr), SQL_SUCCESS);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(name)), u"AMOUNT");
}

TEST_F(DescribeFixture, InventedNamesAndNameFallbacks) {
  std::vector<ColumnSpec> columns(3);
  columns[0].name = u"A";
  columns[1].baseName = u"BASE";  // a base column name only
  columns[2].type = SQL_INTEGER;  // an expression, the third column
  delete stmt;
  stmt = make(columns);
  auto nameOf = [&](SQLUSMALLINT column) {
    SQLWCHAR name[16] = {};
    SQLSMALLINT length = -1;
    EXPECT_EQ(stmt->describeCol(column, name, 16, &length, nullptr, nullptr, nullptr, nullptr), SQL_SUCCESS);
    return std::u16string(reinterpret_cast<char16_t*>(name));
  };
  EXPECT_EQ(nameOf(1), u"A");
  EXPECT_EQ(nameOf(2), u"BASE");
  EXPECT_EQ(nameOf(3), u"");
  EXPECT_EQ(text(3, SQL_DESC_NAME), u"");
  // A base column name alone is enough for the column to count as named.
  EXPECT_EQ(number(2, SQL_DESC_UNNAMED), SQL_NAMED);
  // Switched on after the result has been described, and the statement is not cleared. The
  // invented name must therefore be made when a call answers, from the column number, and not be
  // stored by the describe. Column 2 keeps "BASE" because only a column without both names gets
  // one.
  h.conn->workarounds |= 0x40;
  EXPECT_EQ(nameOf(3), u"C3");
  EXPECT_EQ(text(3, SQL_DESC_NAME), u"C3");
  EXPECT_EQ(nameOf(2), u"BASE");
  // The invented name is no name of the column's own.
  EXPECT_EQ(number(3, SQL_DESC_UNNAMED), SQL_UNNAMED);
  EXPECT_EQ(number(3, SQL_DESC_UPDATABLE), SQL_ATTR_READONLY);
}

TEST_F(DescribeFixture, Odbc2ApplicationsSeeTheOldTypeCodesAndTheDriverBoolean) {
  std::vector<ColumnSpec> columns(4);
  columns[0].type = SQL_TYPE_DATE;
  columns[1].type = SQL_TYPE_TIME;
  columns[2].type = SQL_TYPE_TIMESTAMP;
  columns[3].type = SQL_INTEGER;
  // The other columns keep 0, so in the ODBC 2 round field 1002 must answer false for column 1 and
  // true for column 4.
  columns[3].driverWord = 1;
  delete stmt;
  stmt = make(columns);
  const SQLSMALLINT odbc3[] = {SQL_TYPE_DATE, SQL_TYPE_TIME, SQL_TYPE_TIMESTAMP};
  const SQLSMALLINT odbc2Types[] = {SQL_DATE, SQL_TIME, SQL_TIMESTAMP};
  // Round 0 is ODBC 3 and round 1 is ODBC 2. The result is not cleared in between, so the same
  // description has to answer with both sets of type codes.
  for (int round = 0; round < 2; ++round) {
    odbc2(round == 1);
    for (SQLUSMALLINT i = 0; i < 3; ++i) {
      SCOPED_TRACE(std::to_string(round) + "/" + std::to_string(i));
      SQLSMALLINT type = -1;
      ASSERT_EQ(stmt->describeCol(i + 1, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr), SQL_SUCCESS);
      const SQLSMALLINT want = round == 1 ? odbc2Types[i] : odbc3[i];
      EXPECT_EQ(type, want);
      EXPECT_EQ(number(i + 1, SQL_DESC_CONCISE_TYPE), want);
    }
    // Field 1002: SQL_DESC_TYPE for ODBC 3, the driver's boolean for ODBC 2.
    EXPECT_EQ(number(1, SQL_DESC_TYPE), round == 1 ? SQL_FALSE : SQL_DATETIME);
    EXPECT_EQ(number(4, SQL_DESC_TYPE), round == 1 ? SQL_TRUE : SQL_INTEGER);
  }
  odbc2(false);
}

/* ---- describe on demand, hidden columns, errors ---- */

TEST_F(DescribeFixture, DescribesOnceOnDemandAndAgainAfterAFailure) {
  // Makes the hook fail while it is named here; clearing the list lets the next call succeed.
  stmt->failing = {"describeResultSet"};
  SQLSMALLINT count = -1;
  EXPECT_EQ(stmt->numResultCols(&count), SQL_ERROR);
  EXPECT_EQ(firstState(), "HY000");  // the driver's diagnostics
  // A failed call leaves the output as the caller set it.
  EXPECT_EQ(count, -1);
  stmt->failing.clear();
  EXPECT_EQ(stmt->numResultCols(&count), SQL_SUCCESS);
  EXPECT_EQ(count, 10);
  EXPECT_EQ(stmt->describeCol(1, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr), SQL_SUCCESS);
  EXPECT_EQ(number(2, SQL_DESC_OCTET_LENGTH), 40);
  // One failed run and one good one. The failure left the result undescribed, so the second call
  // tried again, and the calls after it used what that run stored.
  EXPECT_EQ(stmt->describes(), 2);
  // A new result is described anew.
  stmt->clearResultColumns();
  // Without the clear before it this change would go unseen, because the earlier description of
  // ten columns would still be answered.
  stmt->columns.resize(2);
  EXPECT_EQ(stmt->numResultCols(&count), SQL_SUCCESS);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(stmt->describes(), 3);
  // A null count pointer asks nothing.
  stmt->clearResultColumns();
  EXPECT_EQ(stmt->numResultCols(nullptr), SQL_SUCCESS);
  // Still 3 although the result was cleared: a call that has nowhere to put the count does not
  // start a describe.
  EXPECT_EQ(stmt->describes(), 3);
}

TEST_F(DescribeFixture, HiddenColumnsAreNotCounted) {
  // Hidden columns are the last ones of the result. With ten described and one hidden, 1 to 9 can
  // be asked for and 10 is refused like a column that does not exist.
  stmt->hiddenColumnCount = 1;
  SQLSMALLINT count = -1;
  ASSERT_EQ(stmt->numResultCols(&count), SQL_SUCCESS);
  EXPECT_EQ(count, 9);
  // The bookmark record and all ten columns: hiding a column changes what the application can see,
  // not what the IRD holds.
  EXPECT_EQ(stmt->ird->recordCount(), 11u);
  EXPECT_EQ(number(1, SQL_DESC_COUNT), 9);
  EXPECT_EQ(stmt->describeCol(9, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr), SQL_SUCCESS);
  EXPECT_EQ(stmt->describeCol(10, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr), SQL_ERROR);
  EXPECT_EQ(firstState(), "07009");
  EXPECT_EQ(number(10, SQL_DESC_OCTET_LENGTH), -99999);
  EXPECT_EQ(firstState(), "07009");
}

TEST_F(DescribeFixture, Errors) {
  char16_t buffer[16];
  SQLSMALLINT length = 0;
  SQLLEN value = 0;
  struct Case {
    const char* what;
    // Held as a function so that each call runs inside the loop, right before its own diagnostic
    // is read. Building the table makes no call.
    std::function<SQLRETURN()> call;
    const char* state;
  };
  // Column 11 is the first past the ten described, and column 0 is refused because bookmarks are
  // off by default here. The third HY090 row shows that a negative length is refused for a text
  // field even when there is no buffer. The HY091 rows are fields that have no meaning for a
  // column attribute.
  const std::vector<Case> cases = {
      {"column past the count", [&] { return stmt->describeCol(11, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr); }, "07009"},
      {"attribute past the count", [&] { return stmt->colAttribute(11, SQL_DESC_NAME, buffer, 32, &length, nullptr); }, "07009"},
      {"bookmark column while bookmarks are off", [&] { return stmt->describeCol(0, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr); }, "07009"},
      {"bookmark attribute while bookmarks are off", [&] { return stmt->colAttribute(0, SQL_DESC_OCTET_LENGTH, nullptr, 0, nullptr, &value); }, "07009"},
      {"negative name buffer", [&] { return stmt->describeCol(1, reinterpret_cast<SQLWCHAR*>(buffer), -1, &length, nullptr, nullptr, nullptr, nullptr); }, "HY090"},
      {"negative text buffer", [&] { return stmt->colAttribute(1, SQL_DESC_LABEL, buffer, -2, &length, nullptr); }, "HY090"},
      {"negative text buffer, no buffer", [&] { return stmt->colAttribute(1, SQL_DESC_NAME, nullptr, -1, &length, nullptr); }, "HY090"},
      {"field 0", [&] { return stmt->colAttribute(1, 0, buffer, 32, &length, &value); }, "HY091"},
      {"field 1", [&] { return stmt->colAttribute(1, 1, buffer, 32, &length, &value); }, "HY091"},
      {"field 7", [&] { return stmt->colAttribute(1, 7, buffer, 32, &length, &value); }, "HY091"},
      {"SQL_DESC_OCTET_LENGTH_PTR", [&] { return stmt->colAttribute(1, SQL_DESC_OCTET_LENGTH_PTR, buffer, 32, &length, &value); }, "HY091"},
      {"SQL_DESC_DATA_PTR", [&] { return stmt->colAttribute(1, SQL_DESC_DATA_PTR, buffer, 32, &length, &value); }, "HY091"},
      {"a field past 1902", [&] { return stmt->colAttribute(1, 1903, buffer, 32, &length, &value); }, "HY091"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(), SQL_ERROR);
    EXPECT_EQ(firstState(), c.state);
  }
  // A negative length means nothing to a numeric field.
  EXPECT_EQ(stmt->colAttribute(1, SQL_DESC_OCTET_LENGTH, nullptr, -1, nullptr, &value), SQL_SUCCESS);
  EXPECT_EQ(value, 40);
}

TEST_F(DescribeFixture, AResultWithoutColumns) {
  stmt->columns.clear();  // an UPDATE
  SQLSMALLINT count = -1;
  ASSERT_EQ(stmt->numResultCols(&count), SQL_SUCCESS);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(stmt->describeCol(1, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr), SQL_ERROR);
  // Column 1 is also past a count of 0, but a statement without a result set answers 07005, so
  // that check has to come before the one on the column number.
  EXPECT_EQ(firstState(), "07005");
  SQLLEN value = -1;
  EXPECT_EQ(stmt->colAttribute(1, SQL_DESC_TYPE, nullptr, 0, nullptr, &value), SQL_ERROR);
  EXPECT_EQ(firstState(), "07005");
  // The count is still an answer: there are none.
  EXPECT_EQ(stmt->colAttribute(1, SQL_DESC_COUNT, nullptr, 0, nullptr, &value), SQL_SUCCESS);
  EXPECT_EQ(value, 0);
  // Bookmarks on do not make a result.
  stmt->options.setOption(SQL_ATTR_USE_BOOKMARKS, SQL_UB_ON);
  EXPECT_EQ(stmt->describeCol(0, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr), SQL_ERROR);
  EXPECT_EQ(firstState(), "07005");
}

TEST_F(DescribeFixture, VariableBookmarksAreEightBinaryBytes) {
  // The same option with SQL_UB_ON gives a BIGINT bookmark; this value turns it into binary.
  stmt->options.setOption(SQL_ATTR_USE_BOOKMARKS, SQL_UB_VARIABLE);
  SQLSMALLINT type = 0;
  SQLULEN size = 0;
  ASSERT_EQ(stmt->describeCol(0, nullptr, 0, nullptr, &type, &size, nullptr, nullptr), SQL_SUCCESS);
  EXPECT_EQ(type, SQL_BINARY);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(number(0, SQL_DESC_OCTET_LENGTH), 8);
  EXPECT_EQ(number(0, SQL_COLUMN_LENGTH), 8);
  // The BIGINT bookmark answers 0 here, as numeric types do; a binary one answers its length in
  // bytes.
  EXPECT_EQ(number(0, SQL_DESC_LENGTH), 8);
  // The descriptor reads the same record.
  SQLSMALLINT concise = 0;
  // Read after the calls above, so the bookmark record has already been set up for the variable
  // kind.
  ASSERT_EQ(stmt->ird->getDescField(0, SQL_DESC_CONCISE_TYPE, &concise, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(concise, SQL_BINARY);
}

/* ---- the framework's own describe ---- */

TEST(DefaultDescribe, APositionedStatementHasNoColumns) {
  fwtest::Handles h;
  struct Case {
    const char16_t* text;
    SQLSMALLINT want;  // the count
  };
  // The two positioned statements must lose the columns an earlier result left and count 0. The
  // SELECT keeps its two, because the framework's own describe does nothing for a statement that
  // is not positioned.
  const Case cases[] = {
      {u"UPDATE t SET a = 1 WHERE CURRENT OF c1", 0},
      {u"DELETE FROM t WHERE CURRENT OF c1", 0},
      {u"SELECT a FROM t", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
    // Not the scripted class used elsewhere: here the framework's own describe is under test, so
    // the hook that fills the IRD must not be in the way.
    fwtest::TestStatement stmt(h.conn);
    ASSERT_EQ(stmt.init(), 0);
    stmt.state = BaseStatement::StatePrepared;
    // What an earlier result left: two columns.
    ASSERT_EQ(stmt.ird->setHighestRecord(2), 0);
    stmt.parsedStatement = new BaseSqlW(c.text, SQL_NTS);
    stmt.parsedStatement->classify();
    int32_t hidden = 0;
    // SqlParseCurrentOf asks the parse to look for the WHERE CURRENT OF clause, the part that sets
    // the first two texts apart from the SELECT.
    ASSERT_EQ(stmt.parsedStatement->parseSelect(SqlParseCurrentOf, &hidden), 0);
    SQLSMALLINT count = -1;
    ASSERT_EQ(stmt.numResultCols(&count), SQL_SUCCESS);
    EXPECT_EQ(count, c.want);
    // The described flag is set exactly when the framework emptied the description itself; for the
    // SELECT it stays clear.
    EXPECT_EQ((stmt.stateFlags & BaseStatement::StResultDescribed) != 0, c.want == 0);
  }
}

/* ---- resumption of a pending describe ---- */

TEST_F(DescribeFixture, APendingDescribeIsResumedWithTheFirstCallsArguments) {
  // The first call returns before anything is written and its arguments are kept. The second call
  // finishes it, and the answer goes to the first call's count while the second call's own pointer
  // is left alone. The outputs of a pending call must therefore stay alive until it completes.
  stmt->pendingDescribes = 1;
  SQLSMALLINT count = -1;
  EXPECT_EQ(stmt->numResultCols(&count), SQL_STILL_EXECUTING);
  EXPECT_EQ(count, -1);
  SQLSMALLINT other = -1;
  EXPECT_EQ(stmt->numResultCols(&other), SQL_SUCCESS);
  EXPECT_EQ(count, 10);
  EXPECT_EQ(other, -1);

  stmt->clearResultColumns();
  // Two pending runs mean two calls that report still executing and a third that finishes. The
  // later calls ask for column 1 without outputs, yet the answer is column 3's, written to the
  // first call's variables.
  stmt->pendingDescribes = 2;
  SQLWCHAR name[8] = {};
  SQLSMALLINT length = -1, type = -1;
  SQLULEN size = 0;
  EXPECT_EQ(stmt->describeCol(3, name, 8, &length, &type, &size, nullptr, nullptr), SQL_STILL_EXECUTING);
  EXPECT_EQ(stmt->describeCol(1, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr), SQL_STILL_EXECUTING);
  EXPECT_EQ(stmt->describeCol(1, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr), SQL_SUCCESS);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(name)), u"AMOUNT");
  EXPECT_EQ(length, 6);
  EXPECT_EQ(type, SQL_DECIMAL);
  EXPECT_EQ(size, 10u);

  stmt->clearResultColumns();
  stmt->pendingDescribes = 1;
  SQLLEN value = -1;
  EXPECT_EQ(stmt->colAttribute(2, SQL_DESC_OCTET_LENGTH, nullptr, 0, nullptr, &value), SQL_STILL_EXECUTING);
  EXPECT_EQ(stmt->colAttribute(1, SQL_DESC_TYPE, nullptr, 0, nullptr, nullptr), SQL_SUCCESS);
  // Column 1 has the same octet length, but the finishing call passed no pointer for a number, so
  // this value can only have been written through the saved arguments.
  EXPECT_EQ(value, 40);
  // Finished: the next call is a call of its own.
  EXPECT_EQ(stmt->colAttribute(1, SQL_DESC_OCTET_LENGTH, nullptr, 0, nullptr, &value), SQL_SUCCESS);
  EXPECT_EQ(value, 40);
  // Column 7 has a length of its own, 16, so an answer still taken from the saved column 2 would
  // show here as 40.
  EXPECT_EQ(number(7, SQL_DESC_OCTET_LENGTH), 16);

  // A result closed while its describe was pending takes the saved arguments with it: a later
  // call writes only into its own.
  stmt->clearResultColumns();
  stmt->pendingDescribes = 1;
  SQLLEN abandoned = -1;
  EXPECT_EQ(stmt->colAttribute(7, SQL_DESC_OCTET_LENGTH, nullptr, 0, nullptr, &abandoned), SQL_STILL_EXECUTING);
  // The abandoned call used up the one pending run, so the next describe completes at once. If the
  // saved arguments survived this clear, that call would write to the abandoned variable.
  stmt->clearResultColumns();
  SQLLEN fresh = -1;
  EXPECT_EQ(stmt->colAttribute(1, SQL_DESC_OCTET_LENGTH, nullptr, 0, nullptr, &fresh), SQL_SUCCESS);
  EXPECT_EQ(fresh, 40);
  EXPECT_EQ(abandoned, -1);
}

/* ---- the driver's own fields ---- */

TEST_F(DescribeFixture, UnknownFieldsGoToTheDriver) {
  SQLLEN value = -1;
  EXPECT_EQ(stmt->colAttribute(4, 2001, nullptr, 0, nullptr, &value), SQL_SUCCESS);
  // 77000 plus the column, which shows that the column number reaches the driver unchanged.
  EXPECT_EQ(value, 77004);
  char16_t buffer[8] = {};
  SQLSMALLINT length = -1;
  EXPECT_EQ(stmt->colAttribute(4, 2002, buffer, sizeof buffer, &length, nullptr), SQL_SUCCESS);
  EXPECT_EQ(std::u16string(buffer), u"dr");
  EXPECT_EQ(length, 4);
  EXPECT_NE(std::find(stmt->calls.begin(), stmt->calls.end(), "driverField(4,2002)"), stmt->calls.end());
  // Fields the framework answers never reach the driver.
  stmt->calls.clear();
  EXPECT_EQ(number(4, SQL_DESC_OCTET_LENGTH), 0);
  EXPECT_EQ(text(4, SQL_DESC_NAME), u"UAMOUNT");
  // The search with position 0 matches only at the start of the entry, so this checks that no
  // logged call begins with "driverField".
  for (const std::string& call : stmt->calls) EXPECT_EQ(call.rfind("driverField", 0), std::string::npos) << call;
}

/* ---- allocation failure ---- */

// Every allocation of describing and answering fails once: the call fails with HY001 and writes
// nothing, the IRD holds no text without storage, and the next call answers in full.
TEST(DescribeAllocation, EveryAllocationOfTheDescribePath) {
  fwtest::Handles h;
  h.conn->workarounds |= 0x40;  // invented names: "C2" is made on each call
  char16_t localName[] = u"LOCAL";
  // Declared before the statements and alive until the last one is deleted, since the records are
  // given a pointer to it.
  TypeInfoBlock info = {localName, 0, SQL_VARCHAR, 0, nullptr, nullptr, {}};
  std::vector<ColumnSpec> columns(2);
  columns[0].name = u"FIRSTNAME";
  columns[0].baseName = u"FIRST";
  columns[0].label = u"First";
  columns[0].table = u"PEOPLE";
  columns[0].type = SQL_VARCHAR;
  columns[0].length = 30;
  columns[0].info = &info;
  // Without any name, so the answer for column 2 has to make up "C2", which adds an allocation
  // outside the describe itself.
  columns[1].type = SQL_INTEGER;
  DescribingStatement* stmt = nullptr;
  int describeFailures = 0;
  int attributeFailures = 0;
  int describeHookFailures = 0;
  SQLWCHAR name[16];
  SQLSMALLINT nameLength = 0, type = 0;
  char16_t local[16];
  SQLSMALLINT localLength = 0;
  SQLRETURN rc1 = 0, rc2 = 0;
  std::string state1, state2;
  auto stateOfFirst = [&] { return stmt->diagnostics.diagCount() > 0 ? stateOf(stmt->diagnostics, 1) : ""; };
  // The first function prepares a round, the second holds the calls whose allocations are made to
  // fail, and the third checks the outcome. Its argument tells whether an allocation failed in
  // that round.
  const int steps = hxtest::AllocationStep::throughEvery(
      [&] {
        // Frees the statement of the round before; on the first round the pointer is null and
        // nothing happens. A fresh statement each time makes the describe allocate everything
        // again.
        delete stmt;
        stmt = new DescribingStatement(h.conn);
        ASSERT_EQ(stmt->init(), 0);
        stmt->columns = columns;
        stmt->state = BaseStatement::StateExecutedWithResult;
        std::memset(name, 0xA5, sizeof name);
        std::memset(local, 0xA5, sizeof local);
        // No real answer is -7, so the checks can tell that a failed call wrote nothing.
        nameLength = type = localLength = -7;
        // The thread's record exists before the stepping starts (asked of the ARD: reading the
        // IRD would describe the result already).
        SQLSMALLINT ignored = 0;
        ASSERT_EQ(stmt->currentArd->getDescField(0, SQL_DESC_COUNT, &ignored, 0, nullptr), SQL_SUCCESS);
        ASSERT_EQ(stmt->describes(), 0);
      },
      [&] {
        // Both calls lie in one stepped round, so a failure may hit either of them. If it hits the
        // describe inside this call, the second call has to describe again by itself.
        rc1 = stmt->describeCol(2, name, 16, &nameLength, &type, nullptr, nullptr, nullptr);
        state1 = stateOfFirst();
        // Separates a failure inside the describe, which leaves the flag clear, from one that came
        // later while the answer was being made.
        if (rc1 == SQL_ERROR && (stmt->stateFlags & BaseStatement::StResultDescribed) == 0) ++describeHookFailures;
        rc2 = stmt->colAttribute(1, SQL_DESC_LOCAL_TYPE_NAME, local, sizeof local, &localLength, nullptr);
        state2 = stateOfFirst();
      },
      [&](bool failed) {
        // Starts at record 0, so the bookmark's record is checked too. A length without storage
        // would send the next reader of that text through a null pointer.
        for (uint32_t i = 0; i < stmt->ird->recordCount(); ++i) {
          auto* r = static_cast<BaseIRDRecord*>(stmt->ird->recordAt(static_cast<int32_t>(i)));
          for (const RtStringW* s : {&r->name, &r->baseColumnName, &r->label, &r->tableName})
            EXPECT_TRUE(s->length == 0 || s->text != nullptr) << "record " << i;
        }
        if (rc1 == SQL_ERROR) {
          ++describeFailures;
          EXPECT_TRUE(failed);
          EXPECT_EQ(state1, "HY001");
          EXPECT_EQ(nameLength, -7);
          EXPECT_EQ(type, -7);
          EXPECT_EQ(name[0], 0xA5A5);
        } else {
          EXPECT_EQ(rc1, SQL_SUCCESS);
          EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(name)), u"C2");
          EXPECT_EQ(nameLength, 2);
          EXPECT_EQ(type, SQL_INTEGER);
        }
        if (rc2 == SQL_ERROR) {
          ++attributeFailures;
          EXPECT_TRUE(failed);
          EXPECT_EQ(state2, "HY001");
          EXPECT_EQ(localLength, -7);
          EXPECT_EQ(local[0], 0xA5A5);
        } else {
          // After a failed describe the next call describes again and answers.
          EXPECT_EQ(rc2, SQL_SUCCESS);
          EXPECT_EQ(std::u16string(local), u"LOCAL");
          // Five characters, 10 bytes.
          EXPECT_EQ(localLength, 10);
        }
        if (!failed) {
          EXPECT_EQ(rc1, SQL_SUCCESS);
          EXPECT_EQ(rc2, SQL_SUCCESS);
        }
      });
  // These counts guard the checks above: if no failure had reached a call, the branches for a
  // failed call would never have run and the test would pass without showing anything.
  EXPECT_GT(steps, 0);
  EXPECT_GT(describeFailures, 0);
  EXPECT_GT(attributeFailures, 0);
  // The describe itself allocated: its records and their texts failed too.
  EXPECT_GT(describeHookFailures, 0);
  delete stmt;
}

// A cut answer whose 01004 cannot be recorded must not come back as plain success: the
// application would take the cut name for the whole one.
TEST(DescribeAllocation, ACutAnswerIsNeverReportedAsWhole) {
  fwtest::Handles h;
  std::vector<ColumnSpec> columns(1);
  columns[0].name = u"AMOUNT";  // 6 characters, 12 bytes
  columns[0].type = SQL_INTEGER;
  struct Case {
    const char* what;
    bool describeCol;  // else SQLColAttribute(SQL_DESC_NAME)
    SQLSMALLINT capacity;  // characters for SQLDescribeCol, bytes for SQLColAttribute
  };
  // Four characters and 8 bytes are the same room and leave "AMO"; the other two rows cut with no
  // room at all and with an odd number of bytes.
  const Case cases[] = {{"DescribeCol", true, 4}, {"DescribeCol empty", true, 0}, {"ColAttribute", false, 8},
                        {"ColAttribute odd", false, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DescribingStatement* stmt = nullptr;
    SQLWCHAR buffer[16];
    SQLRETURN rc = 0;
    std::string state;
    int cutAndLost = 0;
    const int steps = hxtest::AllocationStep::throughEvery(
        [&] {
          delete stmt;
          stmt = new DescribingStatement(h.conn);
          ASSERT_EQ(stmt->init(), 0);
          stmt->columns = columns;
          stmt->state = BaseStatement::StateExecutedWithResult;
          SQLSMALLINT ignored = 0;
          // Described before the stepping: only the answer's own allocations are stepped.
          ASSERT_EQ(stmt->numResultCols(&ignored), SQL_SUCCESS);
        },
        [&] {
          SQLSMALLINT length = 0;
          rc = c.describeCol ? stmt->describeCol(1, buffer, c.capacity, &length, nullptr, nullptr, nullptr, nullptr)
                             : stmt->colAttribute(1, SQL_DESC_NAME, buffer, c.capacity, &length, nullptr);
          // Read inside the stepped function, right after the call, so the state belongs to this
          // answer.
          state = stmt->diagnostics.diagCount() > 0 ? stateOf(stmt->diagnostics, 1) : "";
        },
        [&](bool failed) {
          if (failed) {
            // The warning is lost: the call fails with HY001, it does not succeed with a cut value.
            EXPECT_EQ(rc, SQL_ERROR);
            EXPECT_EQ(state, "HY001");
            // Counts the one outcome the test is named for, a cut answer that comes back as plain
            // success.
            if (rc == SQL_SUCCESS) ++cutAndLost;
          } else {
            EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO);
            EXPECT_EQ(state, "01004");
          }
        });
    EXPECT_GT(steps, 0);
    EXPECT_EQ(cutAndLost, 0);
    delete stmt;
  }
}

/* ---- threads ---- */

// Two statements of one connection share a block of the connection's type information; on
// three threads they describe and answer while the descriptor of one is read: nothing shared
// is written, and each call answers what its own statement holds.
TEST(DescribeThreads, StatementsSharingTypeInformation) {
  fwtest::Handles h;
  h.conn->flagsA |= BaseConnection::ApplicationUsingThreads;
  char16_t typeName[] = u"NVARCHAR";
  char16_t prefix[] = u"N'";
  // One block on this thread's stack for both statements. The threads are joined and the
  // statements deleted before it goes out of scope.
  TypeInfoBlock shared = {typeName, 0, SQL_WVARCHAR, 0, prefix, nullptr, {}};
  auto makeStatement = [&](const std::u16string& columnName, SQLULEN length) {
    auto* s = new DescribingStatement(h.conn);
    EXPECT_EQ(s->init(), 0);
    ColumnSpec c;
    c.name = columnName;
    c.type = SQL_WVARCHAR;
    c.length = length;
    // Two bytes for each unit: lengths of 10 and 20 give the 20 and 40 octets that the two workers
    // are told to expect.
    c.octetLength = static_cast<SQLLEN>(2 * length);
    c.info = &shared;
    s->columns = {c, c};
    s->state = BaseStatement::StateExecutedWithResult;
    s->options.setOption(SQL_ATTR_USE_BOOKMARKS, SQL_UB_ON);
    return s;
  };
  DescribingStatement* a = makeStatement(u"ALPHA", 10);
  DescribingStatement* b = makeStatement(u"BETA", 20);
  constexpr int kRounds = 200;
  auto worker = [&](DescribingStatement* s, const std::u16string& want, SQLLEN octets, bool redescribe,
                    std::atomic<int>* good) {
    // A round counts only if each answer in it is right; the totals are compared on the main
    // thread once the workers are joined. A worker that redescribes clears its result after rounds
    // 49, 99, 149 and 199, so with 200 rounds its describe runs four times.
    for (int i = 0; i < kRounds; ++i) {
      char16_t buffer[16] = {};
      SQLSMALLINT length = 0;
      SQLLEN value = 0, bookmark = 0;
      SQLWCHAR name[16] = {};
      bool ok = s->colAttribute(1, SQL_DESC_TYPE_NAME, buffer, sizeof buffer, &length, nullptr) == SQL_SUCCESS &&
                std::u16string(buffer) == u"NVARCHAR";
      ok = ok && s->colAttribute(2, SQL_DESC_LITERAL_PREFIX, buffer, sizeof buffer, &length, nullptr) == SQL_SUCCESS &&
           std::u16string(buffer) == u"N'";
      ok = ok && s->colAttribute(2, SQL_DESC_OCTET_LENGTH, nullptr, 0, nullptr, &value) == SQL_SUCCESS && value == octets;
      ok = ok && s->colAttribute(0, SQL_DESC_OCTET_LENGTH, nullptr, 0, nullptr, &bookmark) == SQL_SUCCESS && bookmark == 8;
      ok = ok && s->describeCol(1, name, 16, &length, nullptr, nullptr, nullptr, nullptr) == SQL_SUCCESS &&
           std::u16string(reinterpret_cast<char16_t*>(name)) == want;
      if (ok) good->fetch_add(1);
      // A new result now and then: the describe runs again on this thread.
      if (redescribe && i % 50 == 49) s->clearResultColumns();
    }
  };
  std::atomic<int> goodA{0}, goodB{0}, goodReads{0};
  // The first describe of the statement whose descriptor is read happens before the reader
  // starts (reading an IRD describes it too: the descriptor functions' own step); its bookmark
  // record is then rewritten on every call while the reader reads it.
  SQLLEN bookmark = 0;
  ASSERT_EQ(a->colAttribute(0, SQL_DESC_OCTET_LENGTH, nullptr, 0, nullptr, &bookmark), SQL_SUCCESS);
  // This worker does not clear its result, because the reader goes through the same statement's
  // descriptor at the same time. Clearing and describing again is left to the other worker, whose
  // statement no other thread uses.
  std::thread ta(worker, a, u"ALPHA", 20, false, &goodA);
  std::thread tb(worker, b, u"BETA", 40, true, &goodB);
  std::thread reader([&] {
    for (int i = 0; i < kRounds; ++i) {
      SQLLEN octets = 0;
      SQLSMALLINT concise = 0;
      // Checks the bookmark record as SQL_UB_ON defines it, 8 bytes and a BIGINT. A read that
      // caught the record half rewritten would miss one of the two and leave the count short.
      if (a->ird->getDescField(0, SQL_DESC_OCTET_LENGTH, &octets, 0, nullptr) == SQL_SUCCESS && octets == 8 &&
          a->ird->getDescField(0, SQL_DESC_CONCISE_TYPE, &concise, 0, nullptr) == SQL_SUCCESS && concise == SQL_BIGINT)
        goodReads.fetch_add(1);
    }
  });
  // The joins come before the totals are read and the statements deleted, since the threads use
  // both.
  ta.join();
  tb.join();
  reader.join();
  EXPECT_EQ(goodA.load(), kRounds);
  EXPECT_EQ(goodB.load(), kRounds);
  EXPECT_EQ(goodReads.load(), kRounds);
  // The shared text must be as it was at the start, since the describes of both statements only
  // read it.
  EXPECT_EQ(std::u16string(shared.typeName), u"NVARCHAR");
  delete a;
  delete b;
}

}  // namespace
