// drvkeyset: keyset-driven cursors over the server's row ids.  The execution selects only the
// row id of every row (the statement's own WHERE and ORDER BY decide which rows and in what
// order) and keeps them in the row cache; each row is then read afresh by its row id with a
// second text, "SELECT <select list> FROM ... WHERE <row id> = ?", so a row changed or deleted
// on the server after the execution shows as it is now.  A text that cannot be rewritten so runs
// as a static cursor instead, with 01S02.
#include <cstring>

#include "driver/drvconn.h"
#include "driver/drvglue.h"
#include "driver/drvmsg.h"
#include "driver/drvstmt.h"
#include "hxutilw/rtscan.h"
#include "hxutilw/rtstrw.h"
#include "ram/ramalloc.h"
#include "voccore/ccexec.h"
#include "voccore/ccvalue.h"
#include "voccore/ktapi.h"

namespace {

// The SQL type the client core and the server give a row id (8 bytes of binary).
constexpr uint16_t kRowIdSqlType = static_cast<uint16_t>(-10005);
// A row id longer than this is not a row id: the server's announced size is refused before a
// buffer or a cache offset is sized by it.
constexpr uint32_t kMaxRowIdSize = 1024;

bool isWord(const RtTokenW& t, const char16_t* word) {
  return t.type == RtTokenIdentifier && t.equalsNoCaseZ(word);
}

void prepareScan(RtScannerW& s) {
  s.flags |= RtScanSkipComments | RtScanParenGroups;
}

int append(RtStringW& out, const char16_t* text, uint32_t length) {
  return out.append(text, length);
}

int appendZ(RtStringW& out, const char16_t* z) { return out.appendZ(z); }

}  // namespace

int CorvantisStatement::fallBackToStatic() {
  CorvantisConnection* c = driverConnection();
  keysetEmulation = 0;
  if (savedCursorType == 0) savedCursorType = static_cast<uint32_t>(options.cursorType);
  options.cursorType = SQL_CURSOR_STATIC;
  raiseStateMsgWarning(RT_STATE_01S02, DRV_MSG_CURSOR_TYPE_STATIC);
  int32_t rc;
  {
    ConnectionLockGuard guard(c);
    rc = KTFreeVariables(serverCursor, 1);
  }
  columnsDefined = 0;
  executeDirectly = 0;
  if (checkServerResult(rc, serverCursor, 3) != 0) return 1;
  {
    ConnectionLockGuard guard(c);
    rc = associateW(serverCursor, savedText != nullptr ? savedText : u"");
  }
  if (checkServerResult(rc, serverCursor, 3) != 0) return 1;
  paramsDescribable = c->serverDescribesParams != 0 ? 1 : 0;
  return 0;
}

int CorvantisStatement::fillKeyset() {
  CorvantisConnection* c = driverConnection();
  const char16_t* text = savedText != nullptr ? savedText : u"";
  uint32_t length = 0;
  while (text[length] != 0) ++length;
  RtScannerW scan(text, length);
  prepareScan(scan);
  RtTokenW token;
  scan.nextToken(token);
  if (token.type == RtTokenEnd) return fallBackToStatic();
  // A common table expression names its own rows: the row id of the outer query is not one of
  // a table's, so such a query is served from a static cache.
  if (isWord(token, u"WITH")) return fallBackToStatic();
  if (!isWord(token, u"SELECT")) {
    raiseStateMsg(RT_STATE_HY000, DRV_MSG_KEYSET_NOT_SELECT);
    return 1;
  }
  scan.nextToken(token);
  if (isWord(token, u"DISTINCT") || isWord(token, u"UNIQUE")) return fallBackToStatic();
  if (isWord(token, u"ALL")) scan.nextToken(token);
  if (token.type == RtTokenEnd) return fallBackToStatic();

  {
    // Rows that are made of several table rows (groups, the rows of set operators) have no one
    // row id that reads them again: re-selected by one, a group would come back as that row.
    RtScannerW whole(text, length);
    prepareScan(whole);
    RtTokenW t;
    while (whole.nextToken(t) != RtTokenEnd) {
      if (whole.matchWords(t, u"GROUP BY") != 0 || isWord(t, u"HAVING") || isWord(t, u"UNION") ||
          isWord(t, u"INTERSECT") || isWord(t, u"EXCEPT") || isWord(t, u"MINUS"))
        return fallBackToStatic();
    }
  }

  const uint32_t size = c->rowIdItem11028;
  const char16_t* expression = c->rowIdExpression;
  if (size == 0 || size > kMaxRowIdSize || expression == nullptr || expression[0] == 0) return fallBackToStatic();
  rowIdSize = size;

  RtStringW rewritten;
  int failed = appendZ(rewritten, u"SELECT ") | appendZ(rewritten, expression);
  const bool star = token.length == 1 && token.text[0] == u'*' && token.type != RtTokenQuoted;
  if (star) {
    failed |= appendZ(rewritten, (c->rowIdItem11029 & 1u) != 0 ? u" " : u", * ");
  } else {
    failed |= appendZ(rewritten, u", ") | append(rewritten, token.text, token.length) | appendZ(rewritten, u" ");
  }
  const uint32_t rest = token.start + token.length;
  if (rest < length) failed |= append(rewritten, text + rest, length - rest);
  // The client core takes terminated texts.
  failed |= rewritten.appendChar(0);
  if (failed != 0 || rewritten.text == nullptr) {
    raiseState(RT_STATE_HY001);
    return 1;
  }

  if (rowIdValue == nullptr) {
    rowIdValue = static_cast<uint8_t*>(ramAllocZeroed(size));
    if (rowIdValue == nullptr) return 1;
  }
  RamHolder<uint8_t> record(static_cast<uint8_t*>(ramAllocZeroed(static_cast<size_t>(keysetRecordSize()))));
  if (!record) return 1;

  int32_t rc;
  {
    ConnectionLockGuard guard(c);
    rc = KTFreeVariables(serverCursor, 1);
  }
  columnsDefined = 0;
  if (checkServerResult(rc, serverCursor, 3) != 0) return 1;
  CL_VarDef def{};
  def.callerNumber = 1;
  def.kind = 1;
  def.dataType = CL_WIRE_BINARY;
  def.length = size;
  def.data = rowIdValue;
  def.lengths = &rowIdLength;
  def.indicators = &rowIdIndicator;
  def.attribute = kRowIdSqlType;
  {
    ConnectionLockGuard guard(c);
    rc = KTExtendedDefine(serverCursor, 1, &def);
  }
  if (checkServerResult(rc, serverCursor, 3) != 0) return 1;
  // From here the definition points at the statement's own words; it goes with the re-select.
  int32_t count = -1;
  int16_t kind = CL_RESULT_ROW_COUNT;
  {
    ConnectionLockGuard guard(c);
    rc = execDirectW(serverCursor, rewritten.text, nullptr, &count, &kind, nullptr, 0);
  }
  if (rc == 1) {
    if (checkServerResult(rc, serverCursor, 3) != 0) return 1;
  } else if (rc != 0) {
    // The server cannot run the text with its row id (a view, a join, an aggregate ...).
    return fallBackToStatic();
  }

  discardCaches();
  uint64_t records = 0;
  for (;;) {
    int32_t rows = 0;
    rowIdIndicator = 0;
    rowIdLength = 0;
    {
      ConnectionLockGuard guard(c);
      rc = KTFetch(serverCursor, FetchBlock, &rows);
    }
    if (checkServerResult(rc, serverCursor, 3) != 0) return 1;
    if (rows <= 0) break;
    if (records >= UINT32_MAX) {
      raiseStateMsg(RT_STATE_HY000, DRV_MSG_CACHE_FULL);
      return 1;
    }
    int32_t word = rowIdIndicator < 0 ? -1 : rowIdLength;
    if (word > static_cast<int32_t>(size) || word < -1) {
      raiseStateMsg(RT_STATE_HY000, DRV_MSG_BAD_ROW_ID);
      return 1;
    }
    std::memcpy(record.get(), &word, 4);
    std::memset(record.get() + 4, 0, size);
    if (word > 0) std::memcpy(record.get() + 4, rowIdValue, static_cast<size_t>(word));
    if (rowCache.writeAt(records * keysetRecordSize(), record.get(), static_cast<uint32_t>(keysetRecordSize())) != 0)
      return 1;
    ++records;
    cachedRows = static_cast<uint32_t>(records);
  }
  {
    // The row ids are all read: the server lets go of the result (and of what it locks).
    ConnectionLockGuard guard(c);
    rc = KTCloseCursor(serverCursor);
  }
  if (checkServerResult(rc, serverCursor, 3) != 0) return 1;
  rowCount = static_cast<SQLLEN>(records);
  resultRowCount = static_cast<SQLLEN>(records);
  diagnostics.cursorRowCount = static_cast<SQLLEN>(records);
  return 0;
}

int CorvantisStatement::prepareRowIdReselect() {
  CorvantisConnection* c = driverConnection();
  const char16_t* text = savedText != nullptr ? savedText : u"";
  uint32_t length = 0;
  while (text[length] != 0) ++length;
  RtScannerW scan(text, length);
  prepareScan(scan);
  RtStringW reselect;
  int failed = 0;
  bool forUpdate = false;
  bool copying = true;
  RtTokenW token;
  while (scan.nextToken(token) != RtTokenEnd) {
    if (scan.matchWords(token, u"FOR UPDATE") != 0) {
      forUpdate = true;
      continue;
    }
    if (!copying) continue;
    if (isWord(token, u"WHERE") || isWord(token, u"HAVING") || scan.matchWords(token, u"ORDER BY") != 0 ||
        scan.matchWords(token, u"GROUP BY") != 0) {
      copying = false;
      continue;
    }
    failed |= append(reselect, token.text, token.length) | appendZ(reselect, u" ");
  }
  failed |= appendZ(reselect, u" WHERE ") | appendZ(reselect, c->rowIdExpression) | appendZ(reselect, u" = ?");
  if (forUpdate) failed |= appendZ(reselect, u" FOR UPDATE");
  failed |= reselect.appendChar(0);
  if (failed != 0 || reselect.text == nullptr) {
    raiseState(RT_STATE_HY001);
    return 1;
  }
  int32_t rc;
  {
    ConnectionLockGuard guard(c);
    rc = KTFreeVariables(serverCursor, 0);
  }
  columnsDefined = 0;
  paramsDefined = 0;
  rowIdParamDefined = 0;
  clearParamServerBuffers(ClearDefinedMark);
  if (checkServerResult(rc, serverCursor, 3) != 0) return 1;
  {
    ConnectionLockGuard guard(c);
    rc = associateW(serverCursor, reselect.text);
  }
  if (checkServerResult(rc, serverCursor, 3) != 0) return 1;
  paramsDescribable = c->serverDescribesParams != 0 ? 1 : 0;
  CL_VarDef def{};
  def.callerNumber = 1;
  def.kind = 2;
  def.dataType = CL_WIRE_BINARY;
  def.length = rowIdSize;
  def.data = rowIdValue;
  def.lengths = &rowIdLength;
  def.indicators = nullptr;
  def.attribute = kRowIdSqlType;
  {
    ConnectionLockGuard guard(c);
    rc = KTExtendedDefine(serverCursor, 1, &def);
  }
  if (checkServerResult(rc, serverCursor, 3) != 0) return 1;
  rowIdParamDefined = 1;
  return 0;
}
