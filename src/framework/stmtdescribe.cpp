// stmtdescribe: SQLNumResultCols, SQLDescribeCol and SQLColAttribute, answered from the IRD the
// driver fills when it describes a result; the describe-on-demand step behind them (which the
// descriptor functions use too) and the fix-up that brings the described columns to the type
// rules of coltyperules.
//
// The describe hook may wait on the server, so no record lock is held across it; the records
// are read under the IRD's record lock afterwards, and what is written into the application's
// buffers is written from there (the record lock is the innermost lock: nothing called under it
// takes another).  The driver's own fields (getDriverColAttribute) are asked without it.
#include <climits>

#include "framework/apiguard.h"
#include "framework/basedsc.h"
#include "framework/basedscr.h"
#include "framework/baseenv.h"
#include "framework/basesql.h"
#include "framework/basestmt.h"
#include "framework/coltyperules.h"
#include "framework/fwmsg.h"
#include "framework/valuekind.h"
#include "hxutilw/basestr.h"

namespace {

// SQLSTATE id of 07005 in the string table.
enum : uint16_t { kState07005 = 16 };

// The driver-defined boolean of a column; an ODBC 2 application reads it as field 1002.
constexpr SQLUSMALLINT kDriverBooleanField = 1902;
// WORKAROUNDS: a column without a name is called "C" and its number.
constexpr uint32_t kInventedColumnNames = 0x40;

bool isOdbc2(const BaseConnection* connection) {
  return connection != nullptr && connection->environment != nullptr && connection->environment->odbc2();
}

// ODBC 2 knows the date and time types by their old codes.
SQLSMALLINT typeForApplication(SQLSMALLINT type, bool odbc2) {
  if (!odbc2) return type;
  switch (type) {
    case SQL_TYPE_DATE: return SQL_DATE;
    case SQL_TYPE_TIME: return SQL_TIME;
    case SQL_TYPE_TIMESTAMP: return SQL_TIMESTAMP;
    default: return type;
  }
}

bool isUnsignedCapable(SQLSMALLINT type) {
  switch (type) {
    case SQL_TINYINT:
    case SQL_BIGINT:
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE: return true;
    default: return false;
  }
}

bool isUnsigned(const BaseDescRecord* r) { return (r->attrFlags & BaseDescRecord::FlagUnsigned) != 0; }

// A timestamp described with a negative scale has no fraction digits to tell of.
SQLSMALLINT reportedScale(const BaseDescRecord* r) {
  const bool timestamp = r->type == SQL_TYPE_TIMESTAMP || r->type == SQL_TIMESTAMP ||
                         (r->intervalCode == SQL_CODE_TIMESTAMP && !isIntervalType(r->type));
  return timestamp && r->scale < 0 ? 0 : r->scale;
}

bool isStringField(SQLUSMALLINT field) {
  switch (field) {
    case SQL_DESC_TYPE_NAME:
    case SQL_DESC_TABLE_NAME:
    case SQL_DESC_SCHEMA_NAME:
    case SQL_DESC_CATALOG_NAME:
    case SQL_DESC_LABEL:
    case SQL_DESC_BASE_COLUMN_NAME:
    case SQL_DESC_BASE_TABLE_NAME:
    case SQL_DESC_LITERAL_PREFIX:
    case SQL_DESC_LITERAL_SUFFIX:
    case SQL_DESC_LOCAL_TYPE_NAME:
    case SQL_DESC_NAME: return true;
    default: return false;
  }
}

bool isNumericField(SQLUSMALLINT field) {
  switch (field) {
    case SQL_DESC_CONCISE_TYPE:
    case SQL_COLUMN_LENGTH:
    case SQL_COLUMN_PRECISION:
    case SQL_COLUMN_SCALE:
    case SQL_DESC_DISPLAY_SIZE:
    case SQL_DESC_UNSIGNED:
    case SQL_DESC_FIXED_PREC_SCALE:
    case SQL_DESC_UPDATABLE:
    case SQL_DESC_AUTO_UNIQUE_VALUE:
    case SQL_DESC_CASE_SENSITIVE:
    case SQL_DESC_SEARCHABLE:
    case SQL_DESC_NUM_PREC_RADIX:
    case SQL_DESC_TYPE:
    case SQL_DESC_LENGTH:
    case SQL_DESC_PRECISION:
    case SQL_DESC_SCALE:
    case SQL_DESC_NULLABLE:
    case SQL_DESC_UNNAMED:
    case SQL_DESC_OCTET_LENGTH:
    case kDriverBooleanField: return true;
    default: return false;
  }
}

SQLSMALLINT clampToSmall(SQLLEN n) { return static_cast<SQLSMALLINT>(n > SHRT_MAX ? SHRT_MAX : n < 0 ? 0 : n); }

// What one field answers: a number, or UTF-16 text (units) that lives in the record or the
// scratch string until the answer is written.
struct FieldAnswer {
  bool isText = false;
  SQLLEN number = 0;
  const char16_t* text = nullptr;
  uint32_t units = 0;
};

FieldAnswer numberAnswer(SQLLEN n) {
  FieldAnswer a;
  a.number = n;
  return a;
}

FieldAnswer textAnswer(const char16_t* text, uint32_t units) {
  FieldAnswer a;
  a.isText = true;
  a.text = text;
  a.units = text != nullptr ? units : 0;
  return a;
}

FieldAnswer textAnswer(const RtStringViewW* s) { return s != nullptr ? textAnswer(s->text, s->length) : textAnswer(nullptr, 0); }

FieldAnswer textAnswerZ(const char16_t* z) {
  uint32_t n = 0;
  if (z != nullptr) {
    while (z[n] != 0) ++n;
  }
  return textAnswer(z, n);
}

// SQL_DESC_NAME of a result column: its name, else its base column name, else "C" and its
// number when the connection invents names, else empty.  SQLDescribeCol reports the same.
// 1 after HY001 (scratch holds nothing then).
int columnNameOf(const BaseDescRecord* r, SQLUSMALLINT column, const BaseConnection* connection, RtStringW& scratch,
                 RtStringViewW* out) {
  const auto* columnRecord = dynamic_cast<const BaseIRDRecord*>(r);
  if (r->name.length != 0) {
    out->set(r->name.text, r->name.length);
    return 0;
  }
  if (columnRecord != nullptr && columnRecord->baseColumnName.length != 0) {
    out->set(columnRecord->baseColumnName.text, columnRecord->baseColumnName.length);
    return 0;
  }
  out->set(nullptr, 0);
  if (connection == nullptr || (connection->workarounds & kInventedColumnNames) == 0) return 0;
  scratch.clear();
  if (scratch.appendChar(u'C') != 0 || scratch.appendInt(column) != 0) {
    scratch.clear();
    return 1;
  }
  out->set(scratch.text, scratch.length);
  return 0;
}

bool hasNoName(const BaseDescRecord* r) {
  const auto* column = dynamic_cast<const BaseIRDRecord*>(r);
  return column != nullptr ? column->getBaseColumnName() == nullptr : r->name.length == 0;
}

// One known field of a result column (the record lock held).  0, or 1 after posting.
int answerField(SQLUSMALLINT field, SQLUSMALLINT column, const BaseDescRecord* r, BaseConnection* connection,
                RtStringW& scratch, FieldAnswer* answer) {
  const auto* columnRecord = dynamic_cast<const BaseIRDRecord*>(r);
  const auto* impl = dynamic_cast<const BaseImplRecord*>(r);
  const TypeInfoBlock* info = impl != nullptr ? impl->typeInfo : nullptr;
  const SQLSMALLINT type = r->type;
  const bool stringType = isCharOrBinarySqlType(type);
  const SQLLEN length = static_cast<SQLLEN>(r->length);
  switch (field) {
    case SQL_DESC_CONCISE_TYPE: *answer = numberAnswer(typeForApplication(type, isOdbc2(connection))); break;
    case SQL_COLUMN_LENGTH:
      if (column == 0) {
        // The bookmark's buffer is its 8 bytes, not the text of a BIGINT.
        *answer = numberAnswer(r->octetLength);
      } else if (stringType) {
        *answer = numberAnswer(length);
      } else {
        SQLLEN n = octetLengthOfType(type, r->precision, r->scale, 0);
        if ((type == SQL_NUMERIC || type == SQL_DECIMAL) && isUnsigned(r)) --n;  // no sign
        *answer = numberAnswer(n);
      }
      break;
    case SQL_COLUMN_PRECISION: *answer = numberAnswer(stringType ? length : r->precision); break;
    case SQL_COLUMN_SCALE:
    case SQL_DESC_SCALE: *answer = numberAnswer(reportedScale(r)); break;
    case SQL_DESC_DISPLAY_SIZE: *answer = numberAnswer(r->getDisplaySize()); break;
    case SQL_DESC_UNSIGNED:
      *answer = numberAnswer(isUnsignedCapable(type) ? (isUnsigned(r) ? SQL_TRUE : SQL_FALSE) : SQL_TRUE);
      break;
    case SQL_DESC_FIXED_PREC_SCALE:
      *answer = numberAnswer((r->attrFlags & BaseDescRecord::FlagFixedPrecScale) != 0 ? SQL_TRUE : SQL_FALSE);
      break;
    case SQL_DESC_UPDATABLE:
      // A column without any name is an expression: nothing to write it back to.
      *answer = numberAnswer(hasNoName(r) || columnRecord == nullptr ? SQL_ATTR_READONLY : columnRecord->updatable);
      break;
    case SQL_DESC_AUTO_UNIQUE_VALUE:
      *answer = numberAnswer((r->attrFlags & BaseDescRecord::FlagAutoUnique) != 0 ? SQL_TRUE : SQL_FALSE);
      break;
    case SQL_DESC_CASE_SENSITIVE:
      *answer = numberAnswer((r->attrFlags & BaseDescRecord::FlagCaseSensitive) != 0 ? SQL_TRUE : SQL_FALSE);
      break;
    case SQL_DESC_SEARCHABLE:
      *answer = numberAnswer(columnRecord != nullptr ? columnRecord->searchable : SQL_PRED_NONE);
      break;
    case SQL_DESC_TYPE_NAME: *answer = textAnswerZ(info != nullptr ? info->typeName : nullptr); break;
    case SQL_DESC_TABLE_NAME:
    case SQL_DESC_BASE_TABLE_NAME: *answer = textAnswer(columnRecord != nullptr ? &columnRecord->tableName : nullptr); break;
    case SQL_DESC_SCHEMA_NAME: *answer = textAnswer(columnRecord != nullptr ? &columnRecord->schemaName : nullptr); break;
    case SQL_DESC_CATALOG_NAME:
      *answer = textAnswer(columnRecord != nullptr ? &columnRecord->catalogName : nullptr);
      break;
    case SQL_DESC_LABEL:
      *answer = textAnswer(columnRecord != nullptr && columnRecord->label.length != 0 ? &columnRecord->label : &r->name);
      break;
    case SQL_DESC_BASE_COLUMN_NAME:
      *answer = textAnswer(columnRecord != nullptr ? &columnRecord->baseColumnName : nullptr);
      break;
    case SQL_DESC_LITERAL_PREFIX: *answer = textAnswerZ(info != nullptr ? info->literalPrefix : nullptr); break;
    case SQL_DESC_LITERAL_SUFFIX: *answer = textAnswerZ(info != nullptr ? info->literalSuffix : nullptr); break;
    case SQL_DESC_LOCAL_TYPE_NAME:
      if (impl == nullptr) {
        *answer = textAnswer(nullptr, 0);
        break;
      }
      if (impl->getTypeName(connection, scratch) != 0) return 1;
      *answer = textAnswer(&scratch);
      break;
    case SQL_DESC_NUM_PREC_RADIX: *answer = numberAnswer(r->getNumPrecRadix()); break;
    case SQL_DESC_TYPE: *answer = numberAnswer(descVerboseType(type)); break;
    case SQL_DESC_LENGTH:
      if (stringType && !isCharacterSqlType(type)) *answer = numberAnswer(length);
      else if (isCharacterSqlType(type) || type == SQL_GUID || type == SQL_BIT ||
               (type >= SQL_TYPE_DATE && type <= SQL_TYPE_TIMESTAMP) || isIntervalType(type))
        *answer = numberAnswer(r->getDisplaySize());
      else *answer = numberAnswer(0);
      break;
    case SQL_DESC_PRECISION: *answer = numberAnswer(r->precision); break;
    case SQL_DESC_NULLABLE: *answer = numberAnswer(r->nullable); break;
    case SQL_DESC_NAME: {
      RtStringViewW name;
      if (columnNameOf(r, column, connection, scratch, &name) != 0) return 1;
      *answer = textAnswer(&name);
      break;
    }
    case SQL_DESC_UNNAMED: *answer = numberAnswer(hasNoName(r) ? SQL_UNNAMED : SQL_NAMED); break;
    case SQL_DESC_OCTET_LENGTH: *answer = numberAnswer(r->octetLength); break;
    case kDriverBooleanField: *answer = numberAnswer(impl != nullptr && impl->driverWord != 0 ? SQL_TRUE : SQL_FALSE); break;
    default:
      raiseState(FW_STATE_HY091);
      return 1;
  }
  return 0;
}

// Whether the 01004 of a cut answer could not be recorded: success would pass the cut text off
// as whole, so the call fails with the HY001 the list holds instead.
bool cutWarningLost(const BaseErrorList& list, bool failedBefore) { return !failedBefore && list.allocationFailed(); }

}  // namespace

/* ---- describe on demand ---- */

int BaseStatement::countResultColumns() {
  if ((stateFlags & StResultDescribed) != 0) return 0;
  if (describeResultSet() != 0) return 1;
  // A describe left running: the caller returns SQL_STILL_EXECUTING and comes back.
  if ((operationFlags & OpResume) != 0) return 0;
  return fixupResultDescription();
}

int BaseStatement::countResultColumns(SQLSMALLINT* count) {
  if (countResultColumns() != 0) return 1;
  uint32_t records = 0;
  if (ird != nullptr) {
    RtCritSecGuard guard(ird->recordLock);
    records = ird->recordCount();
  }
  // Record 0 is the bookmark; hidden columns are not the application's.
  uint32_t visible = records > 0 ? records - 1 : 0;
  visible = visible > hiddenColumnCount ? visible - hiddenColumnCount : 0;
  if (count != nullptr) *count = static_cast<SQLSMALLINT>(visible > 32767 ? 32767 : visible);
  return 0;
}

int BaseStatement::describeResultSet() {
  if (!isPositionedStatement()) return 0;
  clearResultColumns();
  stateFlags |= StResultDescribed;
  return 0;
}

int BaseStatement::fixupResultDescription() {
  if (ird == nullptr) return 0;
  RtCritSecGuard guard(ird->recordLock);
  // Record 0 is the bookmark, described apart.
  for (uint32_t i = 1; i < ird->recordCount(); ++i) fixupColumnDescription(ird->recordAt(static_cast<int32_t>(i)));
  return 0;
}

bool BaseStatement::isPositionedStatement() const {
  if ((operationFlags & OpPositionedEmulation) != 0) return true;
  if (parsedStatement == nullptr || parsedStatement->currentOfLength == 0) return false;
  return parsedStatement->statementKind == SqlKindUpdate || parsedStatement->statementKind == SqlKindDelete;
}

const BaseStatement::DescribeResume* BaseStatement::resumedDescribe(uint16_t id) const {
  // A describe left pending has not described the result yet.
  if ((operationFlags & OpResume) == 0 || (stateFlags & StResultDescribed) != 0 || describeResume_.apiId != id)
    return nullptr;
  return &describeResume_;
}

int BaseStatement::describeForCall(SQLSMALLINT* visible, bool* pending, const DescribeResume& arguments) {
  *pending = false;
  *visible = 0;
  // Only a describe this call started can be left pending by it.
  const bool describing = (stateFlags & StResultDescribed) == 0;
  if (countResultColumns(visible) != 0) {
    describeResume_ = DescribeResume();
    return 1;
  }
  if (describing && (operationFlags & OpResume) != 0) {
    describeResume_ = arguments;
    *pending = true;
    return 0;
  }
  describeResume_ = DescribeResume();
  return 0;
}

int BaseStatement::checkDescribedColumn(SQLUSMALLINT column, SQLSMALLINT visible) {
  if (column == 0 ? options.getOption(SQL_ATTR_USE_BOOKMARKS) != SQL_UB_OFF : column <= static_cast<SQLUSMALLINT>(visible))
    return 0;
  raiseState(RT_STATE_07009);
  return 1;
}

/* ---- SQLNumResultCols ---- */

SQLRETURN BaseStatement::numResultCols(SQLSMALLINT* count) {
  if (enterApi(SQL_API_SQLNUMRESULTCOLS) != 0) return leaveApi(SQL_ERROR);
  return leaveApi(fwGuarded([&] { return numResultColsBody(count); }));
}

SQLRETURN BaseStatement::numResultColsBody(SQLSMALLINT* count) {
  DescribeResume arguments;
  arguments.apiId = SQL_API_SQLNUMRESULTCOLS;
  arguments.count = count;
  if (const DescribeResume* saved = resumedDescribe(arguments.apiId)) arguments = *saved;
  if (arguments.count == nullptr) {
    describeResume_ = DescribeResume();
    return SQL_SUCCESS;
  }
  SQLSMALLINT visible = 0;
  bool pending = false;
  if (describeForCall(&visible, &pending, arguments) != 0) return SQL_ERROR;
  if (pending) return SQL_STILL_EXECUTING;
  *arguments.count = visible;
  return SQL_SUCCESS;
}

/* ---- SQLDescribeCol ---- */

SQLRETURN BaseStatement::describeCol(SQLUSMALLINT column, SQLWCHAR* name, SQLSMALLINT bufferLength,
                                     SQLSMALLINT* nameLength, SQLSMALLINT* dataType, SQLULEN* columnSize,
                                     SQLSMALLINT* decimalDigits, SQLSMALLINT* nullable) {
  if (enterApi(SQL_API_SQLDESCRIBECOL) != 0) return leaveApi(SQL_ERROR);
  return leaveApi(fwGuarded([&] {
    return describeColBody(column, name, bufferLength, nameLength, dataType, columnSize, decimalDigits, nullable);
  }));
}

SQLRETURN BaseStatement::describeColBody(SQLUSMALLINT column, SQLWCHAR* name, SQLSMALLINT bufferLength,
                                         SQLSMALLINT* nameLength, SQLSMALLINT* dataType, SQLULEN* columnSize,
                                         SQLSMALLINT* decimalDigits, SQLSMALLINT* nullable) {
  DescribeResume a;
  a.apiId = SQL_API_SQLDESCRIBECOL;
  a.column = column;
  a.text = name;
  a.bufferLength = bufferLength;
  a.textLength = nameLength;
  a.dataType = dataType;
  a.columnSize = columnSize;
  a.decimalDigits = decimalDigits;
  a.nullable = nullable;
  if (const DescribeResume* saved = resumedDescribe(a.apiId)) a = *saved;
  if (a.bufferLength < 0) {
    describeResume_ = DescribeResume();
    raiseState(RT_STATE_HY090);
    return SQL_ERROR;
  }
  SQLSMALLINT visible = 0;
  bool pending = false;
  if (describeForCall(&visible, &pending, a) != 0) return SQL_ERROR;
  if (pending) return SQL_STILL_EXECUTING;
  if (visible == 0) {
    raiseState(kState07005);
    return SQL_ERROR;
  }
  if (checkDescribedColumn(a.column, visible) != 0) return SQL_ERROR;

  RtStringW scratch;
  RtCritSecGuard guard(ird->recordLock);
  BaseDescRecord* r = ird->recordAt(a.column);
  if (r == nullptr) {
    raiseState(RT_STATE_07009);
    return SQL_ERROR;
  }
  if (a.column == 0) describeBookmarkColumn(r, options.getOption(SQL_ATTR_USE_BOOKMARKS));
  RtStringViewW columnName;
  if (columnNameOf(r, a.column, connection, scratch, &columnName) != 0) return SQL_ERROR;
  // The buffer length counts characters (UTF-16 units); the name is cut without splitting a
  // surrogate pair, and the full length is reported.
  SQLLEN written = 0;
  const bool failedBefore = diagnostics.allocationFailed();
  BaseOutputBuffer out(a.text, static_cast<SQLLEN>(a.bufferLength) * static_cast<SQLLEN>(sizeof(SQLWCHAR)), &written);
  out.putStringW(columnName.text, columnName.length);
  if (cutWarningLost(diagnostics, failedBefore)) return SQL_ERROR;
  if (a.textLength != nullptr) *a.textLength = clampToSmall(columnName.length);
  if (a.dataType != nullptr) *a.dataType = typeForApplication(r->type, isOdbc2(connection));
  if (a.columnSize != nullptr) {
    const bool sized = isCharOrBinarySqlType(r->type) && r->length != 0;
    *a.columnSize = sized ? r->length : static_cast<SQLULEN>(r->precision < 0 ? 0 : r->precision);
  }
  if (a.decimalDigits != nullptr) *a.decimalDigits = reportedScale(r);
  if (a.nullable != nullptr) *a.nullable = r->nullable;
  return SQL_SUCCESS;
}

/* ---- SQLColAttribute ---- */

SQLRETURN BaseStatement::colAttribute(SQLUSMALLINT column, SQLUSMALLINT field, SQLPOINTER charValue,
                                      SQLSMALLINT bufferLength, SQLSMALLINT* stringLength, SQLLEN* numericValue) {
  if (enterApi(SQL_API_SQLCOLATTRIBUTE) != 0) return leaveApi(SQL_ERROR);
  return leaveApi(
      fwGuarded([&] { return colAttributeBody(column, field, charValue, bufferLength, stringLength, numericValue); }));
}

SQLRETURN BaseStatement::colAttributeBody(SQLUSMALLINT column, SQLUSMALLINT field, SQLPOINTER charValue,
                                          SQLSMALLINT bufferLength, SQLSMALLINT* stringLength, SQLLEN* numericValue) {
  DescribeResume a;
  a.apiId = SQL_API_SQLCOLATTRIBUTE;
  a.column = column;
  a.field = field;
  a.text = charValue;
  a.bufferLength = bufferLength;
  a.textLength = stringLength;
  a.numericValue = numericValue;
  if (const DescribeResume* saved = resumedDescribe(a.apiId)) a = *saved;
  SQLUSMALLINT id = a.field;
  // Field 1002 of an ODBC 2 application is the driver's column attribute, not SQL_DESC_TYPE.
  if (id == SQL_DESC_TYPE && isOdbc2(connection)) id = kDriverBooleanField;
  if (isStringField(id) && a.bufferLength < 0) {
    describeResume_ = DescribeResume();
    raiseState(RT_STATE_HY090);
    return SQL_ERROR;
  }
  SQLSMALLINT visible = 0;
  bool pending = false;
  if (describeForCall(&visible, &pending, a) != 0) return SQL_ERROR;
  if (pending) return SQL_STILL_EXECUTING;
  // The count is an answer for a statement without a result too: 0.
  if (id == SQL_DESC_COUNT) {
    if (a.numericValue != nullptr) *a.numericValue = visible;
    return SQL_SUCCESS;
  }
  if (visible == 0) {
    raiseState(kState07005);
    return SQL_ERROR;
  }
  if (checkDescribedColumn(a.column, visible) != 0) return SQL_ERROR;

  if (!isStringField(id) && !isNumericField(id)) {
    // The driver's own fields, asked without the record lock (the driver may need the server).
    SQLINTEGER length = 0;
    const int failed = getDriverColAttribute(static_cast<SQLSMALLINT>(a.column), static_cast<SQLSMALLINT>(id), a.text,
                                             a.bufferLength, a.textLength != nullptr ? &length : nullptr,
                                             a.numericValue);
    if (failed != 0) return SQL_ERROR;
    if (a.textLength != nullptr) *a.textLength = clampToSmall(length);
    return SQL_SUCCESS;
  }

  RtStringW scratch;
  RtCritSecGuard guard(ird->recordLock);
  BaseDescRecord* r = ird->recordAt(a.column);
  if (r == nullptr) {
    raiseState(RT_STATE_07009);
    return SQL_ERROR;
  }
  if (a.column == 0) describeBookmarkColumn(r, options.getOption(SQL_ATTR_USE_BOOKMARKS));
  FieldAnswer answer;
  if (answerField(id, a.column, r, connection, scratch, &answer) != 0) return SQL_ERROR;
  if (!answer.isText) {
    if (a.numericValue != nullptr) *a.numericValue = answer.number;
    return SQL_SUCCESS;
  }
  // Lengths of text attributes count bytes.
  const bool failedBefore = diagnostics.allocationFailed();
  BaseOutputBuffer out(a.text, a.bufferLength, a.textLength);
  out.putBytesSwapped(answer.text, static_cast<SQLLEN>(answer.units) * static_cast<SQLLEN>(sizeof(SQLWCHAR)), 1,
                      sizeof(SQLWCHAR), 0);
  return cutWarningLost(diagnostics, failedBefore) ? SQL_ERROR : SQL_SUCCESS;
}
