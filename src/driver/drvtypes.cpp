/*
** drvtypes: the server's data types.  Servers before 5.5 send their whole type table once after
** logon (catalog request 11, the columns of an ODBC 2 SQLGetTypeInfo result); from 5.5 on the
** driver instead remembers each type name it meets in a column description, in a list with the
** newest first.  The unsigned integer types are kept as a mask: the server's item from 5.5 on,
** before that computed once from the type table.
*/
#include <sql.h>
#include <sqlext.h>

#include <cstring>

#include "driver/drvconn.h"
#include "driver/drvdiag.h"
#include "driver/drvglue.h"
#include "hxutilw/basediag.h"
#include "hxutilw/rtstrw.h"
#include "ram/ramalloc.h"
#include "vobb/ianacs.h"
#include "voccore/ccvalue.h"
#include "voccore/ccvardef.h"
#include "voccore/ktapi.h"

namespace {

constexpr uint16_t kTypeRequest = 11;
constexpr uint32_t kTypeColumns = 15;
constexpr uint32_t kTypeNameCharacters = 128;

void freeTypeRecord(TypeRecord* r) {
  ramFree(r->typeName);
  ramFree(r->literalPrefix);
  ramFree(r->literalSuffix);
  r->typeName = r->literalPrefix = r->literalSuffix = nullptr;
}

// An owned copy, or null for null; *failed set when memory ran out.
char16_t* dupOrNull(const char16_t* text, bool* failed) {
  if (text == nullptr) return nullptr;
  char16_t* copy = ramStrDupW(text);
  if (copy == nullptr) *failed = true;
  return copy;
}

uint32_t maskBit(SQLSMALLINT sqlType) {
  switch (sqlType) {
    case SQL_TINYINT: return 0x1;
    case SQL_SMALLINT: return 0x2;
    case SQL_INTEGER: return 0x4;
    case SQL_BIGINT: return 0x8;
    case SQL_NUMERIC: return 0x10;
    case SQL_DECIMAL: return 0x20;
    default: return 0;
  }
}

// One fetched column of the current row.
struct Cell {
  bool null = true;
  int32_t number = 0;
  const char* text = nullptr;
  uint32_t bytes = 0;
};

}  // namespace

// A UTF-16 copy of a fetched text (null stays null); 0, or 1 when out of memory.
static int wideCopy(const Cell& cell, char16_t** out) {
  *out = nullptr;
  if (cell.null) return 0;
  auto* text = static_cast<char16_t*>(ramAlloc((static_cast<size_t>(cell.bytes) + 1) * sizeof(char16_t)));
  if (text == nullptr) return 1;
  const uint32_t units = utf8ToUtf16(text, cell.bytes, cell.text, cell.bytes);
  text[units] = 0;
  *out = text;
  return 0;
}

// A message for a fetched text (0 = none); 0, or 1 when out of memory.
static int messageOf(CorvantisConnection* c, const Cell& cell, uint16_t* id) {
  *id = 0;
  if (cell.null) return 0;
  return c->addDriverMessage(cell.text, cell.bytes, id);
}

// One type record from the 15 columns of a row, in the order of an ODBC 2 SQLGetTypeInfo
// result.  0, or 1 when out of memory (nothing of the record is kept); a row without a type name
// gives an empty record.
static int buildTypeRecord(CorvantisConnection* c, const Cell* cells, TypeRecord* r) {
  *r = TypeRecord{};
  if (cells[0].null) return 0;
  if (c->translationLibrary != nullptr) {
    // The name as the application's translation library would give it.
    RamHolder<char> raw(ramDupA(cells[0].text, cells[0].bytes));
    if (!raw) return 1;
    RamHolder<char> translated(c->fromDataSourceText(raw.get(), nullptr));
    if (!translated) return 1;
    r->typeName = utf8ToUtf16Dup(translated.get());
    if (r->typeName == nullptr) return 1;
  } else if (wideCopy(cells[0], &r->typeName) != 0) {
    return 1;
  }
  r->dataType = static_cast<int16_t>(cells[1].number);
  r->columnSize = cells[2].null ? 0 : static_cast<uint32_t>(cells[2].number);
  if (r->dataType == SQL_REAL) r->columnSize = 7;
  else if (r->dataType == SQL_FLOAT || r->dataType == SQL_DOUBLE) r->columnSize = 15;
  if (wideCopy(cells[3], &r->literalPrefix) != 0 || wideCopy(cells[4], &r->literalSuffix) != 0) {
    freeTypeRecord(r);
    return 1;
  }
  const bool noCreateParams = c->msAccessWorkaroundCreateParams != 0 && r->dataType == SQL_TIMESTAMP;
  if ((!noCreateParams && messageOf(c, cells[5], &r->createParamsId) != 0) ||
      messageOf(c, cells[12], &r->localTypeNameId) != 0) {
    freeTypeRecord(r);
    return 1;
  }
  r->nullable = static_cast<uint16_t>(cells[6].number);
  r->searchable = static_cast<uint16_t>(cells[8].number);
  if (!cells[7].null && cells[7].number == 1) r->flags |= TypeRecord::FlagCaseSensitive;
  if (!cells[9].null && cells[9].number == 1) r->flags |= TypeRecord::FlagUnsigned;
  if (!cells[10].null && cells[10].number == 1) r->flags |= TypeRecord::FlagFixedPrecScale;
  if (!cells[11].null && cells[11].number == 1) r->flags |= TypeRecord::FlagAutoIncrement;
  r->minimumScale = cells[13].null ? 0 : static_cast<uint16_t>(cells[13].number);
  r->maximumScale = cells[14].null ? 0 : static_cast<uint16_t>(cells[14].number);
  return 0;
}

// The table alone: the cache's entries are shared by the column records that met them.
static void releaseTypeRows(TypeRecord** table, uint32_t* rows) {
  for (uint32_t i = 0; i < *rows && *table != nullptr; ++i) freeTypeRecord(&(*table)[i]);
  ramFree(*table);
  *table = nullptr;
  *rows = 0;
}

void CorvantisConnection::releaseTypeTable() {
  releaseTypeRows(&typeTable, &typeTableRows);
  while (typeCache != nullptr) {
    TypeRecord* next = typeCache->next;
    freeTypeRecord(typeCache);
    ramFree(typeCache);
    typeCache = next;
  }
}

int CorvantisConnection::readTypeTable() {
  if (serverVersion >= drvServerVersion(5, 5)) return 0;
  uint16_t cursor = 0;
  if (KTOpen(logonHandle, "", &cursor) != 0) {
    postServerDiagnostics(this, logonHandle, DRV_LEVEL_LOGON, 1);
    return 1;
  }
  int rc = loadTypeTable(cursor);
  if (KTClose(cursor) != 0 && postServerDiagnostics(this, cursor, DRV_LEVEL_CURSOR, 1) != 0) rc = 1;
  if (rc != 0) releaseTypeTable();
  return rc;
}

int CorvantisConnection::loadTypeTable(uint16_t cursor) {
  // Integers for the numeric columns; the texts as wide as a type name may be in the client's
  // widest characters.
  static const bool kText[kTypeColumns] = {true,  false, false, true,  true,  true,  false, false,
                                           false, false, false, false, true,  false, false};
  const uint32_t textBytes = kTypeNameCharacters * static_cast<uint32_t>(maxBytesPerChar > 0 ? maxBytesPerChar : 1);
  CL_VarDef defs[kTypeColumns];
  for (uint32_t i = 0; i < kTypeColumns; ++i) {
    defs[i] = CL_VarDef{};
    defs[i].callerNumber = static_cast<uint16_t>(i + 1);
    defs[i].kind = 1;
    defs[i].dataType = kText[i] ? CL_WIRE_TEXT : CL_WIRE_INT32;
    defs[i].length = kText[i] ? textBytes : 4;
  }
  auto failed = [&](int32_t result) {
    return result != 0 && postServerDiagnostics(this, cursor, DRV_LEVEL_CURSOR, 1) != 0;
  };
  if (failed(KTExtendedDefine(cursor, static_cast<int32_t>(kTypeColumns), defs))) return 1;
  if (failed(KTExecRSN(cursor, kTypeRequest, 0))) return 1;

  // One row a fetch: each lands at the start of the column buffers, so the reading never depends
  // on how wide the core made a row.  The rows go into a growing array that becomes the table
  // only when it is complete.
  TypeRecord* rows = nullptr;
  uint32_t count = 0;
  uint32_t capacity = 0;
  auto drop = [&] {
    for (uint32_t i = 0; i < count; ++i) freeTypeRecord(&rows[i]);
    ramFree(rows);
  };
  for (uint32_t guard = 0;; ++guard) {
    int32_t fetched = 0;
    if (failed(KTFetch(cursor, 2, &fetched))) {
      drop();
      return 1;
    }
    if (fetched <= 0) break;
    if (guard >= DRV_TYPE_TABLE_MAX_ROWS) {
      drop();
      raiseState(RT_STATE_HY000);
      return 1;
    }
    Cell cells[kTypeColumns];
    for (uint32_t i = 0; i < kTypeColumns; ++i) {
      CL_VarDefOut out{};
      out.kind = 1;
      if (failed(KTGetVarDef(cursor, &out, static_cast<uint16_t>(i + 1)))) {
        drop();
        return 1;
      }
      if (out.indicators == nullptr || out.data == nullptr || out.indicators[0] < 0) continue;
      cells[i].null = false;
      if (kText[i]) {
        cells[i].text = static_cast<const char*>(out.data);
        const int32_t n = out.lengths != nullptr ? out.lengths[0] : 0;
        // Never past what the column holds, whatever the length says.
        cells[i].bytes = n < 0 ? 0 : static_cast<uint32_t>(n) > out.length ? out.length : static_cast<uint32_t>(n);
      } else {
        std::memcpy(&cells[i].number, out.data, sizeof(int32_t));
      }
    }
    if (count == capacity) {
      const uint32_t grown = capacity == 0 ? 16 : capacity * 2;
      auto* block = static_cast<TypeRecord*>(ramAlloc(grown * sizeof(TypeRecord)));
      if (block == nullptr) {
        drop();
        return 1;
      }
      for (uint32_t i = 0; i < count; ++i) block[i] = rows[i];
      ramFree(rows);
      rows = block;
      capacity = grown;
    }
    TypeRecord r{};
    if (buildTypeRecord(this, cells, &r) != 0) {
      drop();
      return 1;
    }
    // A row without a type name describes nothing a column could name: it is not kept.
    if (r.typeName == nullptr) continue;
    rows[count++] = r;
  }
  // From 5.5 on the table is loaded beside the type cache, whose entries column records share:
  // only the table is replaced.
  releaseTypeRows(&typeTable, &typeTableRows);
  typeTable = rows;
  typeTableRows = count;
  return 0;
}

TypeRecord* CorvantisConnection::findTypeInfo(const char16_t* typeName, const char16_t* literalPrefix,
                                              const char16_t* literalSuffix, uint16_t minimumScale,
                                              uint16_t maximumScale) {
  if (typeName == nullptr) return nullptr;
  if (serverVersion < drvServerVersion(5, 5)) {
    for (uint32_t i = 0; i < typeTableRows; ++i)
      if (typeTable[i].typeName != nullptr && strCompareW(typeTable[i].typeName, typeName) == 0) return &typeTable[i];
    return nullptr;
  }
  // The cache is the connection's, shared by statements that describe on their own threads.
  RtCritSecGuard guard(connectionLock);
  uint32_t entries = 0;
  for (TypeRecord* r = typeCache; r != nullptr; r = r->next, ++entries)
    if (strCompareW(r->typeName, typeName) == 0) return r;
  // Records share entries by pointer, so none is ever evicted; a server naming ever new types
  // stops growing the cache here and its further columns keep their type names themselves.
  if (entries >= DRV_TYPE_CACHE_MAX_ENTRIES) return nullptr;
  // A name met the first time: an entry from the description, made whole before it is linked.
  auto* entry = static_cast<TypeRecord*>(ramAlloc(sizeof(TypeRecord)));
  if (entry == nullptr) return nullptr;
  *entry = TypeRecord{};
  bool failed = false;
  entry->typeName = dupOrNull(typeName, &failed);
  entry->literalPrefix = dupOrNull(literalPrefix, &failed);
  entry->literalSuffix = dupOrNull(literalSuffix, &failed);
  if (failed) {
    freeTypeRecord(entry);
    ramFree(entry);
    return nullptr;
  }
  entry->minimumScale = minimumScale;
  entry->maximumScale = maximumScale;
  entry->next = typeCache;
  typeCache = entry;
  return entry;
}

bool CorvantisConnection::isUnsignedType(SQLSMALLINT sqlType) {
  const uint32_t bit = maskBit(sqlType);
  if (bit == 0) return false;
  if (serverVersion < drvServerVersion(5, 5) && unsignedTypesMask.load() == 0xFFFFFFFFu) {
    // Once per connection: the table does not change until the next logon.
    uint32_t mask = 0;
    for (uint32_t i = 0; i < typeTableRows; ++i)
      if (typeTable[i].flags & TypeRecord::FlagUnsigned) mask |= maskBit(typeTable[i].dataType);
    unsignedTypesMask = mask;
  }
  return (unsignedTypesMask.load() & bit) != 0;
}

const char* CorvantisConnection::clientCodePageName() {
  char* cached = clientCodePageNameCache.load(std::memory_order_acquire);
  if (cached != nullptr) return cached;
  IANACS_CharsetInfo info{};
  const char* name = IANACS_GetCharsetInfo(applicationCodePage, &info) == 0 && info.name != nullptr ? info.name
                                                                                                   : "ISO_8859-1";
  char* copy = ramStrDupA(name);
  if (copy == nullptr) return nullptr;
  if (!clientCodePageNameCache.compare_exchange_strong(cached, copy, std::memory_order_acq_rel)) {
    ramFree(copy);  // another statement stored the same name first
    return cached;
  }
  return copy;
}

const TypeRecord* CorvantisConnection::catalogTypeTable(uint32_t* rowCount) {
  *rowCount = typeTable != nullptr ? typeTableRows : 0;
  return typeTable;
}
