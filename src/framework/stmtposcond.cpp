// stmtposcond: the emulation of UPDATE and DELETE ... WHERE CURRENT OF for sources that cannot
// run positioned statements.  At prepare the CURRENT OF clause becomes a search condition on the
// cursor's usable columns, one slot per key; before each execution the slots follow the current
// row's nulls, the row's values are read into the keys and bound after the application's
// parameters.
//
// Two things keep the emulation from touching rows the application never pointed at:
//  - a key compares with "=" wherever the column can; a column that is searchable only with LIKE
//    has its value escaped ('%', '_' and the escape character itself), and the ESCAPE clause
//    lives inside the key's slot, so the null form of the slot replaces it too;
//  - before the statement runs, the rows the condition selects are counted with the same values
//    on an internal statement; the statement runs only when that is exactly one row, otherwise it
//    fails (HY000) and nothing is changed, in either commit mode.
//
// Slots have one length per kind of key, so switching a slot between its value form and its
// null form never moves any other position of the text.
#include <cstring>

#include "framework/basedsc.h"
#include "framework/basedscr.h"
#include "framework/basesql.h"
#include "framework/basestmt.h"
#include "framework/baseenv.h"
#include "framework/fwmsg.h"
#include "framework/stmtfetch.h"
#include "framework/stmtposemu.h"
#include "hxutilw/basediag.h"
#include "hxutilw/convert.h"
#include "hxutilw/drvstr.h"
#include "hxutilw/wingetst.h"
#include "ram/ramalloc.h"

namespace {

// The slots.  The '?' of a slot is at its marker offset.
constexpr char16_t kSlotEquals[] = u"=     ?";
constexpr uint32_t kSlotEqualsLength = 7;
constexpr uint32_t kSlotEqualsMarker = 6;
constexpr char16_t kSlotLike[] = u"LIKE ? ESCAPE '!'";
constexpr uint32_t kSlotLikeLength = 17;
constexpr uint32_t kSlotLikeMarker = 5;
constexpr char16_t kSlotNull[] = u"IS NULL";
constexpr uint32_t kSlotNullLength = 7;
constexpr char16_t kLikeEscape = u'!';

constexpr SQLULEN kMaxKeyBytes = 4096;

uint32_t slotLength(const BaseCofCRecord* key) { return key->keyFlag1 != 0 ? kSlotLikeLength : kSlotEqualsLength; }
uint32_t slotMarker(const BaseCofCRecord* key) { return key->keyFlag1 != 0 ? kSlotLikeMarker : kSlotEqualsMarker; }

// The C type and read size of a key column; false when the column cannot be a key.
bool keyReadShape(SQLSMALLINT sqlType, SQLULEN length, SQLSMALLINT precision, bool isUnsigned, SQLSMALLINT* cType,
                  SQLLEN* bytes) {
  auto sized = [&](SQLULEN units, SQLULEN unitBytes) {
    if (units == 0 || units > kMaxKeyBytes) return false;
    *bytes = static_cast<SQLLEN>((units + 1) * unitBytes);
    return true;
  };
  switch (sqlType) {
    case SQL_WLONGVARCHAR:
    case SQL_WVARCHAR:
    case SQL_WCHAR: *cType = SQL_C_WCHAR; return sized(length, 2);
    case SQL_LONGVARCHAR:
    case SQL_CHAR:
    case SQL_VARCHAR: *cType = SQL_C_CHAR; return sized(length, 1);
    case SQL_LONGVARBINARY:
    case SQL_VARBINARY:
    case SQL_BINARY: *cType = SQL_C_BINARY; return sized(length, 1);
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      *cType = SQL_C_CHAR;
      if (precision <= 0 || static_cast<SQLULEN>(precision) > kMaxKeyBytes) return false;
      *bytes = precision + 3;
      return true;
    case SQL_BIT:
    case SQL_TINYINT: *cType = SQL_C_TINYINT; *bytes = 1; return true;
    case SQL_BIGINT: *cType = isUnsigned ? SQL_C_UBIGINT : SQL_C_SBIGINT; *bytes = 8; return true;
    case SQL_INTEGER: *cType = SQL_C_LONG; *bytes = 4; return true;
    case SQL_SMALLINT: *cType = SQL_C_SHORT; *bytes = 2; return true;
    case SQL_FLOAT:
    case SQL_DOUBLE: *cType = SQL_C_DOUBLE; *bytes = 8; return true;
    case SQL_REAL: *cType = SQL_C_FLOAT; *bytes = 4; return true;
    case SQL_TYPE_DATE: *cType = SQL_C_TYPE_DATE; *bytes = 6; return true;
    case SQL_TYPE_TIME: *cType = SQL_C_TYPE_TIME; *bytes = 6; return true;
    case SQL_TYPE_TIMESTAMP: *cType = SQL_C_TYPE_TIMESTAMP; *bytes = 16; return true;
    default: return false;
  }
}

// Escapes LIKE's wildcards and the escape character in a character value of unit bytes a unit;
// the result is at most twice as long.  Returns the new length in bytes.
SQLLEN escapeLikeValue(const unsigned char* in, SQLLEN length, unsigned char* out, SQLSMALLINT cType) {
  SQLLEN n = 0;
  if (cType == SQL_C_WCHAR) {
    for (SQLLEN i = 0; i + 1 < length; i += 2) {
      char16_t unit;
      std::memcpy(&unit, in + i, 2);
      if (unit == u'%' || unit == u'_' || unit == kLikeEscape) {
        const char16_t escape = kLikeEscape;
        std::memcpy(out + n, &escape, 2);
        n += 2;
      }
      std::memcpy(out + n, &unit, 2);
      n += 2;
    }
    return n;
  }
  for (SQLLEN i = 0; i < length; ++i) {
    const unsigned char c = in[i];
    if (c == '%' || c == '_' || c == static_cast<unsigned char>(kLikeEscape)) out[n++] = static_cast<unsigned char>(kLikeEscape);
    out[n++] = c;
  }
  return n;
}

// Appends the text of message id to a record, %d1 replaced by number when asked.
void appendMessage(RtError* record, uint16_t id, int32_t number, bool withNumber) {
  if (record == nullptr) return;
  char16_t pattern[RT_RESOURCE_STRING_UNITS];
  const uint32_t n = winLoadDriverString(pattern, RT_RESOURCE_STRING_UNITS, id);
  char16_t text[RT_RESOURCE_STRING_UNITS + 16];
  uint32_t out = 0;
  for (uint32_t i = 0; i < n && out < RT_RESOURCE_STRING_UNITS; ++i) {
    if (withNumber && i + 2 < n && pattern[i] == u'%' && pattern[i + 1] == u'd' && pattern[i + 2] == u'1') {
      out += u32ToTextZW(text + out, static_cast<uint32_t>(number < 0 ? 0 : number));
      i += 2;
      continue;
    }
    text[out++] = pattern[i];
  }
  text[out] = 0;
  record->appendText(text);
}

bool odbc2(const BaseConnection* connection) {
  return connection != nullptr && connection->environment != nullptr && connection->environment->odbc2();
}

}  // namespace

/* ---- the condition, at prepare ---- */

int BaseStatement::buildCurrentOfCondition(RtStringW* condition) {
  fwRegisterMessages();
  posRegisterMessages();
  auto* parsed = dynamic_cast<BaseSqlW*>(condition);
  BaseStatement* cursor = cursorStatement;
  if (parsed == nullptr || cursor == nullptr || parsed->currentOfOffset == 0) {
    raiseState(RT_STATE_HY000);
    return 1;
  }
  SQLSMALLINT columns = 0;
  if (cursor->countResultColumns(&columns) != 0) return 1;
  if ((cursor->operationFlags & OpResume) != 0) {
    operationFlags |= OpResume;
    return 0;
  }
  if (columns <= 0) {
    raiseStateMsg(FW_POS_STATE_34000, FW_MSG_COFC_NO_KEY_COLUMNS);
    return 1;
  }
  uint16_t quote = 0;
  if (connection != nullptr && connection->getInfoU16(SQL_IDENTIFIER_QUOTE_CHAR, &quote) != 0) return 1;

  BaseDescriptor* made = nullptr;
  if (createCofCDescriptor(&made) != 0 || made == nullptr) return 1;
  std::unique_ptr<BaseDescriptor> keys(made);

  // The keys and the condition text; positions are relative to the start of the condition.
  RtStringW text;
  uint32_t count = 0;
  for (SQLSMALLINT c = 1; c <= columns; ++c) {
    RtStringW name;
    SQLSMALLINT sqlType = 0;
    SQLULEN length = 0;
    SQLSMALLINT precision = 0;
    SQLSMALLINT scale = 0;
    bool isUnsigned = false;
    bool like = false;
    {
      if (cursor->ird == nullptr) break;
      RtCritSecGuard guard(cursor->ird->recordLock);
      auto* column = dynamic_cast<BaseIRDRecord*>(cursor->ird->recordAt(c));
      if (column == nullptr || column->keyColumn == 0) continue;
      const RtStringW* columnName = column->getBaseColumnName();
      if (columnName == nullptr || columnName->length == 0) continue;
      if (name.assign(columnName->text, columnName->length) != 0) return 1;
      sqlType = column->type;
      length = column->length;
      precision = column->precision;
      scale = column->scale;
      isUnsigned = (column->attrFlags & BaseDescRecord::FlagUnsigned) != 0;
      like = column->searchable == SQL_PRED_CHAR;
    }
    SQLSMALLINT cType = 0;
    SQLLEN bytes = 0;
    if (static_cast<SQLULEN>(precision > 0 ? precision : 0) > kMaxKeyBytes) continue;
    if (!keyReadShape(sqlType, length, precision, isUnsigned, &cType, &bytes)) continue;
    // LIKE only compares text.
    if (like && cType != SQL_C_CHAR && cType != SQL_C_WCHAR) like = false;

    if (count > 0 && text.append(u" AND ", 5) != 0) return 1;
    if (text.appendChar(u'(') != 0 || posAppendName(text, name.text, name.length, static_cast<char16_t>(quote)) != 0 ||
        text.appendChar(u' ') != 0)
      return 1;
    const uint32_t slot = text.length;
    if ((like ? text.append(kSlotLike, kSlotLikeLength) : text.append(kSlotEquals, kSlotEqualsLength)) != 0 ||
        text.appendChar(u')') != 0)
      return 1;

    RtCritSecGuard guard(keys->recordLock);
    if (keys->setRecordCount(static_cast<int32_t>(count + 1)) != 0) return 1;
    auto* key = dynamic_cast<BaseCofCRecord*>(keys->recordAt(static_cast<int32_t>(count)));
    if (key == nullptr) {
      raiseState(RT_STATE_HY000);
      return 1;
    }
    key->type = sqlType;
    // An escaped value may be twice as long as the column's.
    key->length = like ? length * 2 : length;
    key->precision = precision;
    key->scale = scale;
    key->paramType = SQL_PARAM_INPUT;
    key->effectiveParamType = SQL_PARAM_INPUT;
    key->keyCType = cType;
    key->octetLength = bytes;
    key->productWord16 = c;
    key->productWord32 = static_cast<int32_t>(slot);
    key->keyFlag1 = like ? 1 : 0;
    key->keyFlag2 = 0;
    ++count;
  }
  if (count == 0) {
    raiseStateMsg(FW_POS_STATE_34000, FW_MSG_COFC_NO_KEY_COLUMNS);
    return 1;
  }

  // The clause "CURRENT OF name" gives way to the condition; what follows it stays.
  const uint32_t start = parsed->currentOfOffset;
  const RtStringViewW clause(parsed->text + start, parsed->currentOfLength);
  if (parsed->replaceRange(clause, text.text, text.length) != 0) return 1;
  {
    RtCritSecGuard guard(keys->recordLock);
    for (uint32_t k = 0; k < count; ++k) {
      auto* key = static_cast<BaseCofCRecord*>(keys->recordAt(static_cast<int32_t>(k)));
      key->productWord32 += static_cast<int32_t>(start);
      if (parsed->markers.appendValue(static_cast<uint32_t>(key->productWord32) + slotMarker(key)) != 0) return 1;
    }
  }
  cofcConditionOffset = start;
  cofcConditionLength = text.length;
  parsed->currentOfLength = text.length;

  if (cofcDescriptor != cofcKeyDescriptor) delete cofcDescriptor;
  delete cofcKeyDescriptor;
  cofcKeyDescriptor = keys.release();
  cofcDescriptor = cofcKeyDescriptor;
  stateFlags |= StEmulationPrepared;
  operationFlags |= OpPositionedEmulation;
  return 0;
}

/* ---- before each execution ---- */

int BaseStatement::checkCurrentOfPosition() {
  posRegisterMessages();
  BaseStatement* cursor = cursorStatement;
  if (cursor == nullptr || cursor->state != StateExecutedWithResult || cursor->rowsetStart == 0 ||
      cursor->rowsetStart == kFetchAfterEnd || !cursor->positionedOnRow) {
    raiseStateMsg(RT_STATE_24000, FW_MSG_COFC_NOT_POSITIONED);
    return 1;
  }
  if (!cursor->isCurrentRowValid()) {
    raiseState(99);  // HY109
    return 1;
  }
  return 0;
}

int BaseStatement::readCurrentOfKeys(bool* nullsChanged, bool* anyNull) {
  BaseStatement* cursor = cursorStatement;
  *nullsChanged = false;
  *anyNull = false;
  if (cursor == nullptr || cofcKeyDescriptor == nullptr) {
    raiseState(RT_STATE_HY000);
    return 1;
  }
  RtCritSecGuard guard(cofcKeyDescriptor->recordLock);
  const uint32_t count = cofcKeyDescriptor->recordCount();
  for (uint32_t k = 0; k < count; ++k) {
    auto* key = dynamic_cast<BaseCofCRecord*>(cofcKeyDescriptor->recordAt(static_cast<int32_t>(k)));
    if (key == nullptr) continue;
    const SQLLEN readBytes = key->octetLength;
    const bool like = key->keyFlag1 != 0;
    // A LIKE key keeps its escaped value, which is twice as long at most.
    const SQLLEN capacity = like ? readBytes * 2 : readBytes;
    if (key->keyValue == nullptr || key->keyValueSize < capacity) {
      void* grown = ramAlloc(static_cast<size_t>(capacity));
      if (grown == nullptr) return 1;
      ramFree(key->keyValue);
      key->keyValue = grown;
      key->keyValueSize = capacity;
      key->keyValueLength = 0;
    }
    void* raw = key->keyValue;
    void* scratch = nullptr;
    if (like) {
      scratch = ramAlloc(static_cast<size_t>(readBytes));
      if (scratch == nullptr) return 1;
      raw = scratch;
    }
    SQLLEN length = 0;
    BaseOutputBuffer out(raw, readBytes, &length);
    // The cursor's SQLGetData state is its application's: it is put back after the read.
    const SQLUSMALLINT savedColumn = cursor->getDataColumn;
    const SQLSMALLINT savedCType = cursor->getDataCType;
    const bool savedStarted = cursor->getDataStarted;
    const SQLLEN savedPiece = cursor->driverPieceLength;
    const SQLLEN savedOffset = cursor->columnReadOffset;
    const uint32_t savedExhausted = cursor->operationFlags & OpColumnExhausted;
    cursor->resetColumnValue();
    const SQLUSMALLINT column = static_cast<SQLUSMALLINT>(key->productWord16);
    const bool cached = (cursor->cursorTraits.load(std::memory_order_acquire) & CursorInRowCache) != 0;
    const int rc = cached ? cursor->getCachedColumnData(column, key->keyCType, &out)
                          : cursor->readColumnValue(column, key->keyCType, &out);
    cursor->resetColumnValue();
    cursor->getDataColumn = savedColumn;
    cursor->getDataCType = savedCType;
    cursor->getDataStarted = savedStarted;
    cursor->driverPieceLength = savedPiece;
    cursor->columnReadOffset = savedOffset;
    cursor->operationFlags = (cursor->operationFlags & ~static_cast<uint32_t>(OpColumnExhausted)) | savedExhausted;
    if (rc != 0) {
      ramFree(scratch);
      RtErrorList* list = currentErrorList();
      appendMessage(list != nullptr ? list->newest() : nullptr, FW_MSG_COFC_READ_FAILED, column, true);
      return 1;
    }
    const bool isNull = length == SQL_NULL_DATA;
    if (!isNull) {
      // A cut value is what was read; a text's terminator is no part of it.
      if (length < 0 || length > readBytes) length = readBytes;
      if (key->keyCType == SQL_C_CHAR && length == readBytes) length = readBytes - 1;
      if (key->keyCType == SQL_C_WCHAR && length > readBytes - 2) length = readBytes - 2;
      if (like) length = escapeLikeValue(static_cast<const unsigned char*>(raw), length,
                                         static_cast<unsigned char*>(key->keyValue), key->keyCType);
    }
    ramFree(scratch);
    key->keyValueLength = isNull ? SQL_NULL_DATA : length;
    if (isNull) *anyNull = true;
    if (isNull != (key->keyFlag2 != 0)) *nullsChanged = true;
  }
  return 0;
}

int BaseStatement::rewriteCurrentOfForRow() {
  BaseSqlW* copy = parsedStatement;
  if (copy == nullptr || cofcKeyDescriptor == nullptr) {
    raiseState(RT_STATE_HY000);
    return 1;
  }
  bool changed = false;
  bool anyNull = false;
  if (readCurrentOfKeys(&changed, &anyNull) != 0) return 1;
  const bool first = (stateFlags & StParamHandling) != 0;
  if (!changed && !first) return 0;

  // The keys that take a value this time: all of them, or a new set without the null ones.
  BaseDescriptor* effective = cofcKeyDescriptor;
  std::unique_ptr<BaseDescriptor> subset;
  if (anyNull) {
    BaseDescriptor* made = nullptr;
    if (createCofCDescriptor(&made) != 0 || made == nullptr) return 1;
    subset.reset(made);
    RtCritSecGuard guard(cofcKeyDescriptor->recordLock);
    RtCritSecGuard subsetGuard(subset->recordLock);
    uint32_t n = 0;
    for (uint32_t k = 0; k < cofcKeyDescriptor->recordCount(); ++k) {
      auto* key = static_cast<BaseCofCRecord*>(cofcKeyDescriptor->recordAt(static_cast<int32_t>(k)));
      if (key->keyValueLength == SQL_NULL_DATA) continue;
      if (subset->setRecordCount(static_cast<int32_t>(n + 1)) != 0) return 1;
      auto* target = dynamic_cast<BaseCofCRecord*>(subset->recordAt(static_cast<int32_t>(n)));
      if (target == nullptr || target->copyFrom(key) != 0 ||
          (key->keyValue != nullptr && target->keyValue == nullptr)) {
        if (target != nullptr && target->keyValue == nullptr && key->keyValue != nullptr) ramReportOutOfMemory();
        return 1;
      }
      ++n;
    }
    effective = subset.get();
  }
  if (changed && !first && discardResult() != 0) return 1;

  // The slots and the marker list of the copy: the application's markers, then the keys' in
  // key order.  Nothing of the copy changes before every allocation above has been made.
  if (copy->markers.count > paramMarkerCount) copy->markers.count = paramMarkerCount;
  {
    RtCritSecGuard guard(cofcKeyDescriptor->recordLock);
    for (uint32_t k = 0; k < cofcKeyDescriptor->recordCount(); ++k) {
      auto* key = static_cast<BaseCofCRecord*>(cofcKeyDescriptor->recordAt(static_cast<int32_t>(k)));
      const uint32_t position = static_cast<uint32_t>(key->productWord32);
      const uint32_t size = slotLength(key);
      if (position + size > copy->length) {
        raiseState(RT_STATE_HY000);
        return 1;
      }
      const bool isNull = key->keyValueLength == SQL_NULL_DATA;
      const char16_t* form = isNull ? kSlotNull : key->keyFlag1 != 0 ? kSlotLike : kSlotEquals;
      const uint32_t formLength = isNull ? kSlotNullLength : size;
      for (uint32_t i = 0; i < size; ++i) copy->text[position + i] = i < formLength ? form[i] : u' ';
      key->keyFlag2 = isNull ? 1 : 0;
      if (!isNull && copy->markers.appendValue(position + slotMarker(key)) != 0) return 1;
    }
  }
  if (cofcDescriptor != cofcKeyDescriptor) delete cofcDescriptor;
  cofcDescriptor = effective;
  subset.release();

  if (prepareSqlText(copy) != 0) return 1;
  if ((operationFlags & OpResume) != 0) return 0;
  state = StatePrepared;
  stateFlags |= StParamHandling;
  return 0;
}

int BaseStatement::sendCofCKeyValues() {
  if (cofcDescriptor == nullptr) return 0;
  const uint32_t own = paramMarkerCount - ((operationFlags & OpShiftedParamNumbers) != 0 ? 1u : 0u);
  uint32_t count = 0;
  {
    RtCritSecGuard guard(cofcDescriptor->recordLock);
    count = cofcDescriptor->recordCount();
  }
  for (uint32_t k = 0; k < count; ++k) {
    const void* value = nullptr;
    SQLLEN length = 0;
    {
      RtCritSecGuard guard(cofcDescriptor->recordLock);
      auto* key = dynamic_cast<BaseCofCRecord*>(cofcDescriptor->recordAt(static_cast<int32_t>(k)));
      if (key == nullptr) continue;
      value = key->keyValue;
      length = key->keyValueLength;
    }
    if (sendParamValue(static_cast<SQLUSMALLINT>(own + k + 1), value, length, 0) != 0) return 1;
  }
  return 0;
}

/* ---- the count before the change ---- */

int BaseStatement::countCurrentOfMatches(SQLLEN* matches) {
  *matches = -1;
  BaseSqlW* copy = parsedStatement;
  if (copy == nullptr || connection == nullptr || cofcConditionOffset + cofcConditionLength > copy->length) {
    raiseState(RT_STATE_HY000);
    return 1;
  }
  RtStringW table;
  const bool update = statementKind == SqlKindUpdate;
  if (posTableName(copy->text, copy->length, update ? nullptr : u"FROM", table) != 0) return 1;
  if (table.length == 0) {
    raiseState(RT_STATE_HY000);
    return 1;
  }
  RtStringW text;
  if (text.appendZ(u"SELECT COUNT(*) FROM ") != 0 || text.append(table.text, table.length) != 0 ||
      text.appendZ(u" WHERE ") != 0 || text.append(copy->text + cofcConditionOffset, cofcConditionLength) != 0)
    return 1;

  BaseStatement* counter = connection->createStatement();
  if (counter == nullptr) return 1;
  // Dropped as SQLFreeStmt(SQL_DROP) drops a statement, its server statement with it.
  std::unique_ptr<BaseStatement, void (*)(BaseStatement*)> owned(counter, [](BaseStatement* s) {
    s->resetStatement(1, 1);
    delete s;
  });
  // A factory that initialises its statements (the driver's) has made the descriptors already.
  if (counter->ird == nullptr && counter->init() != 0) return 1;

  // The keys with a value become the counter's parameters, read from the keys' own buffers.
  uint32_t keys = 0;
  {
    RtCritSecGuard guard(cofcDescriptor->recordLock);
    keys = cofcDescriptor->recordCount();
  }
  if (keys > 0 && counter->ensureDescRecords(static_cast<int32_t>(keys), RecParams) != 0) return 1;
  for (uint32_t k = 0; k < keys; ++k) {
    RtCritSecGuard guard(cofcDescriptor->recordLock);
    auto* key = dynamic_cast<BaseCofCRecord*>(cofcDescriptor->recordAt(static_cast<int32_t>(k)));
    if (key == nullptr) continue;
    {
      RtCritSecGuard apdGuard(counter->implicitApd->recordLock);
      auto* app = dynamic_cast<AppDescRecord*>(counter->implicitApd->recordAt(static_cast<int32_t>(k + 1)));
      if (app == nullptr) {
        raiseState(RT_STATE_HY000);
        return 1;
      }
      app->conciseType = key->keyCType;
      app->type = key->keyCType;
      app->dataPtr = key->keyValue;
      app->octetLength = key->keyValueSize;
      app->octetLengthPtr = &key->keyValueLength;
      app->indicatorPtr = nullptr;
    }
    RtCritSecGuard ipdGuard(counter->ipd->recordLock);
    auto* param = dynamic_cast<BaseIPDRecord*>(counter->ipd->recordAt(static_cast<int32_t>(k + 1)));
    if (param == nullptr) {
      raiseState(RT_STATE_HY000);
      return 1;
    }
    param->type = key->type;
    param->length = key->length;
    param->precision = key->precision;
    param->scale = key->scale;
    param->octetLength = key->keyValueSize;
    param->paramType = SQL_PARAM_INPUT;
    param->effectiveParamType = SQL_PARAM_INPUT;
    param->paramPrecision = key->precision;
    param->paramScale = key->scale;
  }

  BaseSqlW sql(text.text, static_cast<SQLINTEGER>(text.length));
  counter->resultOrigin = OriginPrepared;
  if (counter->doPrepare(&sql) != 0) return 1;
  SQLUSMALLINT needData = 0;
  if (counter->executeCore(0, &needData, 0) != 0) return 1;
  if (needData != 0 || counter->state != StateExecutedWithResult) {
    raiseState(RT_STATE_HY000);
    return 1;
  }
  int atEnd = 0;
  if (counter->fetchNextRowChecked(&atEnd) != 0) return 1;
  if (atEnd != 0) {
    raiseState(RT_STATE_HY000);
    return 1;
  }
  int64_t value = -1;
  SQLLEN valueLength = 0;
  BaseOutputBuffer out(&value, static_cast<SQLLEN>(sizeof value), &valueLength);
  if (counter->readColumnValue(1, SQL_C_SBIGINT, &out) != 0) return 1;
  if (valueLength == SQL_NULL_DATA || value < 0) {
    raiseState(RT_STATE_HY000);
    return 1;
  }
  *matches = static_cast<SQLLEN>(value);
  return 0;
}

int BaseStatement::checkCurrentOfMatches() {
  posRegisterMessages();
  SQLLEN matches = -1;
  if (countCurrentOfMatches(&matches) != 0) return 1;
  if (matches == 1) return 0;
  if (matches == 0) {
    raiseStateMsg(RT_STATE_HY000, FW_MSG_COFC_ROW_GONE);
  } else if (RtError* e = raiseStateMsg(RT_STATE_HY000, FW_MSG_COFC_MANY_ROWS)) {
    e->addArgInt(matches > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(matches));
  }
  return 1;
}

void BaseStatement::warnCurrentOfRowCount(SQLLEN affected) {
  posRegisterMessages();
  if (affected == 1 || affected < 0) return;
  const bool many = affected > 1;
  const uint16_t state = odbc2(connection) ? (many ? FW_POS_STATE_01S04 : FW_POS_STATE_01S03) : FW_POS_STATE_01001;
  raiseStateMsgWarning(state, many ? FW_MSG_COFC_NOT_MOVED : FW_MSG_COFC_NO_ROWS);
}

void BaseStatement::noteCurrentOfFailure() {
  posRegisterMessages();
  RtErrorList* list = currentErrorList();
  if (list == nullptr || list->recordCount() == 0) return;
  appendMessage(list->recordAtIndex(0), FW_MSG_COFC_ALIASING, 0, false);
}
