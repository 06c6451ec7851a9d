// drvcatalog: the catalog requests.  The framework answers every catalog function from a local
// result it reads off an ordinary server result: each query hook here turns the framework's
// normalised arguments into the input variables of one server catalog request, defines the
// result columns of the framework's description on the statement's cursor, and sends the
// request with its catalog id.  The request is deferred: it rides ahead of the first fetch, so
// a catalog call costs the server one round trip before its rows.  The rows then come through
// fetchNextRow and readColumnValue like those of any execution, with the same checks on what
// the server sends.
//
// Argument forms: a text is wire type 4 holding its UTF-8 (through the translation library when
// the connection has one); a null text is wire type 4 with no value and indicator -1; an empty
// text is a zero-length value, never a NULL, because to a catalog "" and NULL mean different
// things; a small integer is wire type 2.
#include <sql.h>
#include <sqlext.h>

#include <cstring>

#include "driver/drvconn.h"
#include "driver/drvinfo.h"
#include "driver/drvstmt.h"
#include "driver/drvglue.h"
#include "hxutilw/basediag.h"
#include "ram/ramalloc.h"
#include "voccore/ccvalue.h"
#include "voccore/ktapi.h"

namespace {

// KTFreeVariables' selection.
constexpr uint16_t kFreeAll = 0;
constexpr uint16_t kFreeParams = 2;
// The framework's conversion kinds of the catalog columns.
constexpr uint32_t kKindCharacter = 1;
constexpr uint32_t kKindInt16 = 5;
constexpr uint32_t kKindUInt16 = 6;
constexpr uint32_t kKindInt32 = 7;
constexpr uint32_t kKindUInt32 = 8;
// SQLForeignKeys before 5.5 knows no DEFERRABILITY: its 14th column is left undefined and reads
// as NULL (readColumnValue).
constexpr uint16_t kOldForeignKeyColumns = 13;

// Units of a UTF-16 argument: its length, or up to its terminator for SQL_NTS.
uint32_t unitsOf(const SQLWCHAR* text, SQLSMALLINT length) {
  if (length >= 0) return static_cast<uint32_t>(length);
  uint32_t n = 0;
  while (text[n] != 0 && n < 0x7FFFu) ++n;
  return n;
}

// An argument being built: a text (null = NULL) or a small integer.
struct ArgSource {
  const SQLWCHAR* text;
  SQLSMALLINT length;
  bool isNumber;
  int16_t number;
};
ArgSource Text(const SQLWCHAR* text, SQLSMALLINT length) { return {text, length, false, 0}; }
ArgSource Number(SQLUSMALLINT value) { return {nullptr, 0, true, static_cast<int16_t>(value)}; }

// A catalog name given for the request: an empty one names the objects without a catalog, which
// on a server without catalogs is every object, so only a non-empty one asks for what is missing.
bool catalogGiven(const SQLWCHAR* text, SQLSMALLINT length) {
  return text != nullptr && length != 0 && unitsOf(text, length) > 0;
}

}  // namespace

void drvFreeCatalogArgs(CL_VarDef* args, uint32_t count) {
  if (args == nullptr) return;
  for (uint32_t i = 0; i < count; ++i) {
    ramFree(args[i].data);
    ramFree(args[i].lengths);
    ramFree(args[i].indicators);
  }
  ramFree(args);
}

void CorvantisStatement::releaseCatalogArgs() {
  drvFreeCatalogArgs(catalogArgs, catalogArgCount);
  catalogArgs = nullptr;
  catalogArgCount = 0;
}

int CorvantisStatement::checkCatalogSupport(const SQLWCHAR* catalog, SQLSMALLINT catalogLength,
                                            const SQLWCHAR* otherCatalog, SQLSMALLINT otherCatalogLength) {
  if (driverConnection()->catalogSupport11148 != 0) return 0;
  if (!catalogGiven(catalog, catalogLength) && !catalogGiven(otherCatalog, otherCatalogLength)) return 0;
  raiseState(RT_STATE_HYC00);
  return 1;
}

// One argument as the request carries it; 0, or 1 after posting (what it allocated stays in d
// for the caller to free).
int CorvantisStatement::fillCatalogArg(CorvantisConnection* c, const void* from, uint16_t number, CL_VarDef* d) {
  const ArgSource& s = *static_cast<const ArgSource*>(from);
  d->callerNumber = number;
  d->kind = 2;
  d->lengths = static_cast<int32_t*>(ramAllocZeroed(sizeof(int32_t)));
  d->indicators = static_cast<int32_t*>(ramAllocZeroed(sizeof(int32_t)));
  if (d->lengths == nullptr || d->indicators == nullptr) return 1;
  if (s.isNumber) {
    d->data = ramAlloc(sizeof(int16_t));
    if (d->data == nullptr) return 1;
    std::memcpy(d->data, &s.number, sizeof(int16_t));
    d->dataType = CL_WIRE_INT16;
    d->length = sizeof(int16_t);
    d->attribute = SQL_SMALLINT;
    d->value1 = 10;
    *d->lengths = sizeof(int16_t);
    return 0;
  }
  d->dataType = CL_WIRE_TEXT;
  d->attribute = SQL_VARCHAR;
  if (s.text == nullptr) {
    *d->indicators = -1;
    return 0;
  }
  const uint32_t units = unitsOf(s.text, s.length);
  // A UTF-16 unit is at most three bytes of UTF-8 (a pair is four for two).
  RamHolder<char> utf8(static_cast<char*>(ramAlloc(static_cast<size_t>(units) * 3 + 1)));
  if (!utf8) return 1;
  const uint32_t bytes = utf16ToUtf8(utf8.get(), units * 3, reinterpret_cast<const char16_t*>(s.text), units);
  utf8.get()[bytes] = '\0';
  uint32_t valueBytes = bytes;
  if (c->translationLibrary != nullptr && bytes > 0) {
    RamHolder<char> translated(c->toDataSourceText(utf8.get(), characterConverter));
    if (!translated) return 1;
    utf8.reset(translated.release());
    valueBytes = static_cast<uint32_t>(std::strlen(utf8.get()));
  }
  d->data = utf8.release();
  d->length = valueBytes;
  d->value1 = valueBytes;
  *d->lengths = static_cast<int32_t>(valueBytes);
  return 0;
}

int CorvantisStatement::sendCatalogRequest(uint16_t catalogId, const void* sources, uint32_t count) {
  const auto* source = static_cast<const ArgSource*>(sources);
  CorvantisConnection* c = driverConnection();
  if (c == nullptr || cursorOpen == 0) {
    // No logon, no cursor: nothing could carry the request.
    raiseState(RT_STATE_HY000);
    return 1;
  }
  auto* args = static_cast<CL_VarDef*>(ramAllocZeroed(sizeof(CL_VarDef) * (count == 0 ? 1 : count)));
  if (args == nullptr) return 1;
  // Filled one by one: a failure frees what the arguments up to the failing one own.
  for (uint32_t i = 0; i < count; ++i) {
    if (fillCatalogArg(c, &source[i], static_cast<uint16_t>(i + 1), &args[i]) != 0) {
      drvFreeCatalogArgs(args, i + 1);
      return 1;
    }
  }
  return executeServerCatalog(catalogId, args, count);
}

int CorvantisStatement::executeServerCatalog(uint16_t catalogId, CL_VarDef* args, uint32_t count) {
  CorvantisConnection* c = driverConnection();
  int32_t rc;
  {
    ConnectionLockGuard guard(c);
    rc = KTFreeVariables(serverCursor, kFreeParams);
  }
  if (rc != 0 && rc != 1) {
    drvFreeCatalogArgs(args, count);
    return failedRequest(rc);
  }
  // The core has let go of the earlier arguments: only now may they go.
  releaseCatalogArgs();
  catalogArgs = args;
  catalogArgCount = count;
  paramsDefined = 0;
  if (checkServerResult(rc, serverCursor, 3) != 0) return 1;
  if (count > 0) {
    // From here on the core may hold definitions, even of a refused request: the close frees
    // them before the arguments go.
    paramsDefined = 1;
    {
      ConnectionLockGuard guard(c);
      rc = KTExtendedDefine(serverCursor, static_cast<int32_t>(count), catalogArgs);
    }
    if (checkServerResult(rc, serverCursor, 3) != 0) return 1;
  }

  // The result columns, as the framework described them.
  fetchMode = FetchBlock;
  hasLongColumns = 0;
  const uint32_t bytesPerChar = static_cast<uint32_t>(c->maxBytesPerChar > 0 ? c->maxBytesPerChar : 1);
  const uint16_t columns = resultColumnCount;
  for (uint16_t n = 1; n <= columns; ++n) {
    CorvantisIRDRecord* record = resultColumn(n);
    if (record == nullptr) continue;
    const bool isUnsigned = (record->attrFlags & BaseDescRecord::FlagUnsigned) != 0;
    record->longColumn = 0;
    switch (record->type) {
      case SQL_CHAR:
      case SQL_VARCHAR:
      case SQL_WCHAR:
      case SQL_WVARCHAR: {
        const uint32_t size = static_cast<uint32_t>(record->precision > 0 ? record->precision : 0);
        record->length = size;
        record->octetLength = static_cast<SQLLEN>(size);
        record->wireType = CL_WIRE_TEXT;
        record->bufferSize = size;
        record->transferSize = size * bytesPerChar;
        record->conversionKind = kKindCharacter;
        break;
      }
      case SQL_INTEGER:
        record->wireType = CL_WIRE_INT32;
        record->bufferSize = record->transferSize = 4;
        record->conversionKind = isUnsigned ? kKindUInt32 : kKindInt32;
        break;
      case SQL_SMALLINT:
        record->wireType = CL_WIRE_INT16;
        record->bufferSize = record->transferSize = 2;
        record->conversionKind = isUnsigned ? kKindUInt16 : kKindInt16;
        break;
      default:
        // No catalog result has other column types; one that did could not be read.
        raiseState(RT_STATE_HY000);
        return 1;
    }
    ramFree(record->codePageName);
    record->codePageName = nullptr;  // the connection's own character set
  }
  if (layoutRowImage() != 0) return 1;
  uint16_t defined = columns;
  if (catalogId == CatalogForeignKeys && c->serverVersion < drvServerVersion(5, 5) && defined > kOldForeignKeyColumns)
    defined = kOldForeignKeyColumns;
  if (defined > 0) {
    RamHolder<CL_VarDef> defs(static_cast<CL_VarDef*>(ramAllocZeroed(sizeof(CL_VarDef) * defined)));
    if (!defs) return 1;
    uint32_t used = 0;
    for (uint16_t n = 1; n <= defined; ++n) {
      CorvantisIRDRecord* record = resultColumn(n);
      if (record == nullptr) continue;
      CL_VarDef& d = defs.get()[used++];
      d.callerNumber = n;
      d.kind = 1;
      d.dataType = record->wireType;
      d.length = record->bufferSize;
      d.data = record->dataSlot;
      d.lengths = record->lengthSlot;
      d.indicators = record->indicatorSlot;
    }
    if (used > 0) {
      columnsDefined = 1;
      {
        ConnectionLockGuard guard(c);
        rc = KTExtendedDefine(serverCursor, static_cast<int32_t>(used), defs.get());
      }
      if (checkServerResult(rc, serverCursor, 3) != 0) return 1;
    }
  }
  columnsDefined = 1;
  paramsDefined = 1;

  // The arguments must stay until the request has gone, which is at the first fetch or, unfetched,
  // ahead of the close (closeStatement keeps them until then).
  {
    ConnectionLockGuard guard(c);
    rc = KTExecRSN(serverCursor, catalogId, 1);
  }
  return checkServerResult(rc, serverCursor, 3);
}

int CorvantisStatement::queryColumnPrivileges(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema,
                                              SQLSMALLINT schemaLength, SQLWCHAR* table, SQLSMALLINT tableLength,
                                              SQLWCHAR* column, SQLSMALLINT columnLength) {
  if (checkCatalogSupport(catalog, catalogLength) != 0) return 1;
  const ArgSource args[] = {Text(catalog, catalogLength), Text(schema, schemaLength), Text(table, tableLength),
                            Text(column, columnLength)};
  return sendCatalogRequest(CatalogColumnPrivileges, args, 4);
}

int CorvantisStatement::queryColumns(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema,
                                     SQLSMALLINT schemaLength, SQLWCHAR* table, SQLSMALLINT tableLength,
                                     SQLWCHAR* column, SQLSMALLINT columnLength) {
  if (checkCatalogSupport(catalog, catalogLength) != 0) return 1;
  const ArgSource args[] = {Text(catalog, catalogLength), Text(schema, schemaLength), Text(table, tableLength),
                            Text(column, columnLength)};
  return sendCatalogRequest(CatalogColumns, args, 4);
}

int CorvantisStatement::queryForeignKeys(SQLWCHAR* pkCatalog, SQLSMALLINT pkCatalogLength, SQLWCHAR* pkSchema,
                                         SQLSMALLINT pkSchemaLength, SQLWCHAR* pkTable, SQLSMALLINT pkTableLength,
                                         SQLWCHAR* fkCatalog, SQLSMALLINT fkCatalogLength, SQLWCHAR* fkSchema,
                                         SQLSMALLINT fkSchemaLength, SQLWCHAR* fkTable, SQLSMALLINT fkTableLength) {
  if (checkCatalogSupport(pkCatalog, pkCatalogLength, fkCatalog, fkCatalogLength) != 0) return 1;
  const ArgSource args[] = {Text(pkCatalog, pkCatalogLength), Text(pkSchema, pkSchemaLength),
                            Text(pkTable, pkTableLength),     Text(fkCatalog, fkCatalogLength),
                            Text(fkSchema, fkSchemaLength),   Text(fkTable, fkTableLength)};
  return sendCatalogRequest(CatalogForeignKeys, args, 6);
}

int CorvantisStatement::queryPrimaryKeys(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema,
                                         SQLSMALLINT schemaLength, SQLWCHAR* table, SQLSMALLINT tableLength) {
  if (checkCatalogSupport(catalog, catalogLength) != 0) return 1;
  const ArgSource args[] = {Text(catalog, catalogLength), Text(schema, schemaLength), Text(table, tableLength)};
  return sendCatalogRequest(CatalogPrimaryKeys, args, 3);
}

int CorvantisStatement::queryProcedureColumns(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema,
                                              SQLSMALLINT schemaLength, SQLWCHAR* procedure,
                                              SQLSMALLINT procedureLength, SQLWCHAR* column,
                                              SQLSMALLINT columnLength) {
  if (checkCatalogSupport(catalog, catalogLength) != 0) return 1;
  const ArgSource args[] = {Text(catalog, catalogLength), Text(schema, schemaLength),
                            Text(procedure, procedureLength), Text(column, columnLength)};
  return sendCatalogRequest(CatalogProcedureColumns, args, 4);
}

int CorvantisStatement::queryProcedures(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema,
                                        SQLSMALLINT schemaLength, SQLWCHAR* procedure, SQLSMALLINT procedureLength) {
  if (checkCatalogSupport(catalog, catalogLength) != 0) return 1;
  const ArgSource args[] = {Text(catalog, catalogLength), Text(schema, schemaLength),
                            Text(procedure, procedureLength)};
  return sendCatalogRequest(CatalogProcedures, args, 3);
}

int CorvantisStatement::querySpecialColumns(SQLUSMALLINT identifierType, SQLWCHAR* catalog,
                                            SQLSMALLINT catalogLength, SQLWCHAR* schema, SQLSMALLINT schemaLength,
                                            SQLWCHAR* table, SQLSMALLINT tableLength, SQLUSMALLINT scope,
                                            SQLUSMALLINT nullable, int* computeLocally) {
  // The server answers special columns itself: the framework reads its rows.
  if (computeLocally != nullptr) *computeLocally = 0;
  if (checkCatalogSupport(catalog, catalogLength) != 0) return 1;
  const ArgSource args[] = {Number(identifierType),      Text(catalog, catalogLength), Text(schema, schemaLength),
                            Text(table, tableLength),    Number(scope),                Number(nullable)};
  return sendCatalogRequest(CatalogSpecialColumns, args, 6);
}

int CorvantisStatement::queryStatistics(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema,
                                        SQLSMALLINT schemaLength, SQLWCHAR* table, SQLSMALLINT tableLength,
                                        SQLUSMALLINT unique, SQLUSMALLINT, int) {
  if (checkCatalogSupport(catalog, catalogLength) != 0) return 1;
  // The server's request takes no accuracy: its fifth argument is always 0, whatever
  // SQL_ENSURE or SQL_QUICK the application asked for.
  const ArgSource args[] = {Text(catalog, catalogLength), Text(schema, schemaLength), Text(table, tableLength),
                            Number(unique), Number(0)};
  return sendCatalogRequest(CatalogStatistics, args, 5);
}

int CorvantisStatement::queryTablePrivileges(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema,
                                             SQLSMALLINT schemaLength, SQLWCHAR* table, SQLSMALLINT tableLength) {
  if (checkCatalogSupport(catalog, catalogLength) != 0) return 1;
  const ArgSource args[] = {Text(catalog, catalogLength), Text(schema, schemaLength), Text(table, tableLength)};
  return sendCatalogRequest(CatalogTablePrivileges, args, 3);
}

int CorvantisStatement::queryTablesW(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema,
                                     SQLSMALLINT schemaLength, SQLWCHAR* table, SQLSMALLINT tableLength,
                                     SQLWCHAR* tableType, SQLSMALLINT tableTypeLength) {
  if (checkCatalogSupport(catalog, catalogLength) != 0) return 1;
  const ArgSource args[] = {Text(catalog, catalogLength), Text(schema, schemaLength), Text(table, tableLength),
                            Text(tableType, tableTypeLength)};
  return sendCatalogRequest(CatalogTables, args, 4);
}

int CorvantisStatement::loadTypeInfo() {
  CorvantisConnection* c = driverConnection();
  if (c == nullptr) {
    raiseState(RT_STATE_HY000);
    return 1;
  }
  // Statements of one connection may ask on several threads: the test and the load are one step
  // under the connection's lock, so the table is loaded once and never replaced under a reader.
  ConnectionLockGuard guard(c);
  if (c->typeTable != nullptr) return 0;
  if (cursorOpen == 0) {
    raiseState(RT_STATE_HY000);
    return 1;
  }
  if (c->loadTypeTable(serverCursor) != 0) {
    // Whatever the load defined goes too, so the cursor is clean for the next statement; the
    // load's diagnostics are the ones that count.
    KTFreeVariables(serverCursor, kFreeAll);
    return 1;
  }
  return checkServerResult(KTFreeVariables(serverCursor, kFreeAll), serverCursor, 3);
}
