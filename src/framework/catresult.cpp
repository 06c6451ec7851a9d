/*
** catresult: the local result set of a catalog call and its stack on the statement.
**
** A set owns its rows (an array that always appends, so the rows keep the order the family
** added them in) and the set below it on the stack.  A set pushed over another one keeps the
** IRD that described the lower result and gives it back when it goes, so the statement always
** describes the set on top.  Values reach the application through the same conversion as server
** values (convertSqlToC): text as UTF-16, numbers in their own kinds, NULL through setNull with
** the terminator of the C type.
*/
#include "framework/basedsc.h"
#include "framework/basestmt.h"
#include "framework/catalog.h"
#include "framework/valuekind.h"
#include "hxutilw/basediag.h"
#include "hxutilw/basestr.h"
#include "hxutilw/ucnvconv.h"
#include "ram/ramalloc.h"

namespace {

// Rows are added 512 slots at a time; a result never holds more rows than a 32-bit row number
// and the array's own slot limit allow.
constexpr uint32_t kRowGrowth = 512;
constexpr uint32_t kMaxRows = 0x0FFFFFFFu - kRowGrowth;

}  // namespace

CatalogResultSet::CatalogResultSet(BaseStatement* owner, uint32_t id, const CatalogColumnDef* columns,
                                   uint32_t count)
    : statement(owner), catalogId(id), columnTable(columns), columnCount(count) {
  rows.flags |= RtArray::OwnsElements;
  rows.growth = kRowGrowth;
  rows.orderFlags = RtSortedArray::NoOrder | RtSortedArray::AlwaysAppend;
}

CatalogResultSet::~CatalogResultSet() {
  rows.deleteAll();
  if (savedIrd != nullptr && statement != nullptr) {
    // The IRD of this set goes; the one describing the set below comes back.
    BaseDescriptor* own = statement->ird;
    statement->ird = savedIrd;
    savedIrd = nullptr;
    if (own != nullptr && own != statement->ird) delete own;
  }
  CatalogResultSet* below = next;
  next = nullptr;
  delete below;
}

int CatalogResultSet::fetchNext(int* atEnd) {
  if (rowCursor < rows.count) {
    ++rowCursor;
    *atEnd = 0;
  } else {
    // Past the last row no row is current; further fetches stay at the end.
    rowCursor = rows.count + 1;
    *atEnd = 1;
  }
  return 0;
}

int CatalogResultSet::setPosition(SQLULEN row, uint16_t* status) {
  if (row >= 1 && row <= rows.count) {
    rowCursor = static_cast<uint32_t>(row);
    *status = SQL_ROW_SUCCESS;
  } else {
    *status = SQL_ROW_NOROW;
  }
  return 0;
}

int CatalogResultSet::runQuery() {
  raiseState(FW_STATE_IM001);
  return 1;
}

int CatalogResultSet::readRow(RtObject** row) {
  *row = nullptr;
  raiseState(FW_STATE_IM001);
  return 1;
}

int CatalogResultSet::appendRow(RtObject* row) {
  if (row == nullptr) return 1;  // the failed new-expression has reported HY001
  if (rows.count >= kMaxRows) {
    delete row;
    ramReportOutOfMemory();
    return 1;
  }
  if (rows.insert(row) != 0) {
    delete row;
    return 1;
  }
  return 0;
}

RtObject* CatalogResultSet::currentRow() const {
  if (rowCursor == 0 || rowCursor > rows.count) return nullptr;
  return rows.objectAt(rowCursor - 1);
}

uint32_t CatalogResultSet::rowCount() const { return rows.count; }

int CatalogResultSet::returnText(const char16_t* text, SQLSMALLINT cType, BaseOutputBuffer* buffer) {
  if (text == nullptr) return returnNull(cType, buffer);
  uint32_t units = 0;
  while (text[units] != 0) ++units;
  return statement->convertSqlToC(SQL_WVARCHAR, units, 0, 0, cType, *buffer, text,
                                  static_cast<SQLLEN>(units) * 2, KIND_CHAR, RT_IANA_UTF16LE, nullptr);
}

int CatalogResultSet::returnInt16(int16_t value, SQLSMALLINT cType, BaseOutputBuffer* buffer) {
  return statement->convertSqlToC(SQL_SMALLINT, 5, 0, 0, cType, *buffer, &value, sizeof value, KIND_SSMALLINT, 0,
                                  nullptr);
}

int CatalogResultSet::returnInt32(int32_t value, SQLSMALLINT cType, BaseOutputBuffer* buffer) {
  return statement->convertSqlToC(SQL_INTEGER, 10, 0, 0, cType, *buffer, &value, sizeof value, KIND_SINTEGER, 0,
                                  nullptr);
}

int CatalogResultSet::returnUInt32(uint32_t value, SQLSMALLINT cType, BaseOutputBuffer* buffer) {
  return statement->convertSqlToC(SQL_INTEGER, 10, 0, 1, cType, *buffer, &value, sizeof value, KIND_UINTEGER, 0,
                                  nullptr);
}

int CatalogResultSet::returnNull(SQLSMALLINT cType, BaseOutputBuffer* buffer) {
  // Nothing of the value is handed out: a second SQLGetData of the column has no data.
  statement->columnHandedOut = 0;
  statement->columnValueBytes = 0;
  const int32_t terminator = cType == SQL_C_CHAR || cType == SQL_C_WCHAR ? statement->terminatorBytes(cType) : 0;
  return buffer->setNull(static_cast<uint32_t>(terminator));
}

/* ---- the stack on the statement ---- */

int BaseStatement::pushCatalogResult(CatalogResultSet* set) {
  if (set == nullptr) return 1;  // the failed new-expression has reported HY001
  set->savedColumnCount = resultColumnCount;
  CatalogResultSet* top = catalogTop();
  if (top != nullptr) {
    // The lower result keeps its description: this set describes itself in an IRD of its own.
    BaseDescriptor* fresh = nullptr;
    if (createIrdDescriptor(&fresh) != 0 || fresh == nullptr) {
      delete set;
      return 1;
    }
    set->savedIrd = ird;
    ird = fresh;
  }
  stateFlags &= ~static_cast<uint32_t>(StResultDescribed);
  resultColumnCount = 0;
  set->next = top;
  localResultSets[0] = set;
  return 0;
}

void BaseStatement::popCatalogResult() {
  CatalogResultSet* top = catalogTop();
  if (top == nullptr) return;
  localResultSets[0] = top->next;
  top->next = nullptr;
  resultColumnCount = top->savedColumnCount;
  // The destructor gives the saved IRD back (deleting this set's own).
  delete top;
  stateFlags |= StResultDescribed;
}
