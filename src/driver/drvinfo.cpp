/*
** drvinfo: the server information records of a connection.  After logon the driver reads a fixed
** list of numbered items in one Provide; which items a server is asked for depends on its
** version (the lists below grow by group with each server release).  Each record owns a value
** buffer: an int32_t, or a text buffer one unit longer than the record's length, so a value is
** always terminated whatever the server sends.
*/
#include <cstring>

#include "driver/drvconn.h"
#include "driver/drvdiag.h"
#include "driver/drvglue.h"
#include "hxutilw/basediag.h"
#include "ram/ramalloc.h"
#include "voccore/ccdescr.h"
#include "voccore/ktapi.h"

namespace {

// Turns the fixed item tables into an array of records, has the server fill it, and copies the few
// items the driver acts on into connection fields. loadServerInfo drives this: it drops the old
// state, defines the column describe layout, fetches, looks items up by id and reads the type
// table last. serverVersion must be set beforehand, because it selects both the item groups and
// the length of the describe layouts. serverInfo and serverInfoCount change together, and a load
// that fails after the layout step frees what it had built.
struct ItemSpec {
  uint32_t id;
  uint16_t type;
  uint32_t length;  // characters of a text item (UTF-16: units, UTF-8: bytes); 4 for integers
};

constexpr ItemSpec I(uint32_t id) { return {id, CL_PROPERTY_INT, 4}; }
constexpr ItemSpec W(uint32_t id, uint32_t n) { return {id, DRV_PROPERTY_WTEXT, n}; }
constexpr ItemSpec N(uint32_t id, uint32_t n) { return {id, CL_PROPERTY_TEXT, n}; }

// Every server.  (11167 is asked twice; look-ups find the first.)
const ItemSpec kGroup1[] = {
    I(11100), I(11101), I(11102), I(11201), I(11207), I(11104), I(11105), I(11106),
    I(11107), I(11108), I(11109), I(11110), I(11111), I(11112), I(11113), I(11114),
    I(11115), I(11116), I(11117), I(11118), I(11119), I(11120), I(11121), I(11122),
    I(11123), I(11124), I(11125), I(11126), I(11127), I(11014), W(11129, 512), W(11130, 512),
    I(11167), I(11131), I(11226), I(11132), W(11133, 512), W(11228, 4096), I(11229), I(11144),
    I(11230), I(11231), I(11232), I(11233), I(11234), I(11236), I(11146), I(11147),
    I(11148), I(11149), I(11237), I(11150), I(11151), I(11238), I(11152), I(11153),
    I(11154), I(11240), I(11239), I(11155), W(11156, 512), I(11244), W(11158, 512), I(11157),
    I(11205), W(11159, 512), W(11160, 512), I(11206), I(11241), I(11243), W(11161, 512), W(11245, 512),
    I(11162), I(11246), I(11163), W(11164, 512), I(11247), I(11248), I(11165), I(11166),
    I(11167), I(11168), I(11249), W(11169, 512), I(11251), I(11200), I(11203), I(11204),
    W(11252, 512), I(11208), I(11209), I(11210), I(11211), I(11212), I(11213), I(11214),
    I(11215), I(11253), I(11254), I(11217), I(11218), I(11219), I(11220), I(11221),
    I(11222), I(11223), I(11224), I(11255), I(11227), I(11256), I(11257), I(11258),
    I(11259), I(11260), I(11261), I(11262), I(11263), I(11264), I(11265), I(11266),
    I(11267), I(11268), I(11235), I(11103), W(11128, 512), I(11025), I(11270), I(11026),
    W(11027, 512), I(11028), I(11029),
};
// Servers from 5.3 on.
const ItemSpec kGroup2[] = {I(11216)};
// Servers from 5.4 on.
const ItemSpec kGroup3[] = {N(11277, 512), I(11279), I(11278), I(11280), I(11275), I(11276)};
// Servers from 5.5 on.
const ItemSpec kGroup4[] = {I(11281)};

struct Group {
  const ItemSpec* items;
  uint32_t count;
  // The lowest version word that gets the group; 0 admits every server. drvServerVersion(5, 4) is
  // 0x05040000, so a 5.4 server with lower bits set still compares as at least 5.4.
  uint32_t fromVersion;
};

const Group kGroups[] = {
    {kGroup1, sizeof kGroup1 / sizeof kGroup1[0], 0},
    {kGroup2, sizeof kGroup2 / sizeof kGroup2[0], drvServerVersion(5, 3)},
    {kGroup3, sizeof kGroup3 / sizeof kGroup3[0], drvServerVersion(5, 4)},
    {kGroup4, sizeof kGroup4 / sizeof kGroup4[0], drvServerVersion(5, 5)},
};

static_assert(sizeof kGroup1 / sizeof kGroup1[0] == 131, "every server is asked 131 items");

// W(11129, 512) needs (512 + 1) * 2 = 1026 bytes, N(11277, 512) needs 513 and an integer 4. The
// extra unit is the one terminate() writes to.
size_t valueBytes(const ItemSpec& item) {
  if (item.type == CL_PROPERTY_INT) return sizeof(int32_t);
  const size_t unit = item.type == DRV_PROPERTY_WTEXT ? sizeof(char16_t) : 1;
  return (static_cast<size_t>(item.length) + 1) * unit;
}

// The values go first, as their addresses are kept in the array. count may be smaller than the
// array's capacity: a half-built array is freed with the number of records finished so far.
void freeRecords(CL_Property* records, uint32_t count) {
  if (records == nullptr) return;
  for (uint32_t i = 0; i < count; ++i) ramFree(records[i].value);
  ramFree(records);
}

// The record's text terminated at its length, whatever the server left in it.
void terminate(CL_Property* record) {
  if (record->value == nullptr) return;
  // length counts units, not bytes: a 512-unit text gets its zero at index 512, the last of 513.
  if (record->type == DRV_PROPERTY_WTEXT) static_cast<char16_t*>(record->value)[record->length] = 0;
  else if (record->type == CL_PROPERTY_TEXT) static_cast<char*>(record->value)[record->length] = 0;
}

// Answers 0 for a null record, a text record or a missing buffer, so findServerInfo's result can
// be passed straight in. An item an older server was not asked for therefore reads as 0.
int32_t integerOf(const CL_Property* record) {
  int32_t v = 0;
  if (record != nullptr && record->type == CL_PROPERTY_INT && record->value != nullptr)
    std::memcpy(&v, record->value, sizeof v);
  return v;
}

}  // namespace

// The sums are 131 items before 5.3, 132 for 5.3, 138 for 5.4 and 139 from 5.5 on.
// allocateServerInfo sizes its array by this count and must pick groups by the same version test.
uint32_t drvServerInfoItemCount(uint32_t serverVersion) {
  uint32_t count = 0;
  for (const Group& g : kGroups)
    if (serverVersion >= g.fromVersion) count += g.count;
  return count;
}

// Builds the whole new array before touching serverInfo, so running out of memory returns 1 with
// the previous records still in place.
int CorvantisConnection::allocateServerInfo() {
  const uint32_t count = drvServerInfoItemCount(serverVersion);
  auto* records = static_cast<CL_Property*>(ramAllocZeroed(count * sizeof(CL_Property)));
  if (records == nullptr) return 1;
  uint32_t n = 0;
  for (const Group& g : kGroups) {
    if (serverVersion < g.fromVersion) continue;
    // i restarts with each group while n runs on across them, so n is both the next free index and
    // the number of finished records.
    for (uint32_t i = 0; i < g.count; ++i, ++n) {
      const ItemSpec& item = g.items[i];
      void* value = ramAllocZeroed(valueBytes(item));
      if (value == nullptr) {
        // Nothing half-built stays: the records made so far go with the array.
        freeRecords(records, n);
        return 1;
      }
      // The order here is id, length, type, whereas ItemSpec has type before length. The length
      // excludes the spare terminator unit.
      records[n] = CL_Property{item.id, item.length, item.type, value};
    }
  }
  freeRecords(serverInfo, serverInfoCount);
  serverInfo = records;
  serverInfoCount = count;
  return 0;
}

// A non-zero result of the Provide does not fail the fetch by itself; it fails only if
// postServerDiagnostics also returns non-zero.
int CorvantisConnection::fetchServerInfo() {
  if (allocateServerInfo() != 0) return 1;
  const int32_t rc = provideRecordsW(logonHandle, DRV_LEVEL_LOGON, CL_PROPERTY_GET, static_cast<int32_t>(serverInfoCount),
                                     serverInfo, 0);
  // Done before the result is looked at, so the texts are terminated even when the call reported
  // an error.
  for (uint32_t i = 0; i < serverInfoCount; ++i) terminate(&serverInfo[i]);
  if (rc != 0 && postServerDiagnostics(this, logonHandle, DRV_LEVEL_LOGON, 1) != 0) return 1;
  return 0;
}

// Null means the item was not asked for or, for 11128, that asking again failed. The record stays
// the connection's and is gone after the next allocateServerInfo or releaseServerInfo.
CL_Property* CorvantisConnection::findServerInfo(uint32_t itemId) {
  CL_Property* record = nullptr;
  for (uint32_t i = 0; i < serverInfoCount && serverInfo != nullptr; ++i) {
    if (serverInfo[i].id == itemId) {
      record = &serverInfo[i];
      break;
    }
  }
  if (record == nullptr || itemId != 11128 || logonHandle == 0) return record;
  // The current catalog moves with what the application runs on the server: asked again.
  std::memset(record->value, 0, valueBytes(ItemSpec{record->id, record->type, record->length}));
  // A count of 1 with this record's address refreshes it in place; the other records keep their
  // values from logon.
  const int32_t rc = provideRecordsW(logonHandle, DRV_LEVEL_LOGON, CL_PROPERTY_GET, 1, record, 0);
  terminate(record);
  if (rc != 0 && postServerDiagnostics(this, logonHandle, DRV_LEVEL_LOGON, 1) != 0) return nullptr;
  return record;
}

int CorvantisConnection::loadServerInfo() {
  releaseServerInfo();
  if (defineColumnDescribeLayout() != 0) return 1;
  if (fetchServerInfo() != 0) {
    releaseServerInfo();
    return 1;
  }
  // The items the driver itself acts on.
  const CL_Property* rowId = findServerInfo(11027);
  // An empty text leaves rowIdExpression null, and fillKeyset then falls back to a static cursor.
  if (rowId != nullptr && static_cast<const char16_t*>(rowId->value)[0] != 0) {
    rowIdExpression = ramDupW(static_cast<const char16_t*>(rowId->value), rowId->length);
    if (rowIdExpression == nullptr) {
      releaseServerInfo();
      return 1;
    }
  }
  // fillKeyset takes this as the row id's size in bytes and goes static when it is 0 or above
  // 1024.
  rowIdItem11028 = static_cast<uint32_t>(integerOf(findServerInfo(11028)));
  rowIdSupported = rowIdItem11028 != 0 ? 1 : 0;
  rowIdItem11029 = static_cast<uint32_t>(integerOf(findServerInfo(11029)));
  serverDescribesParams = static_cast<uint32_t>(integerOf(findServerInfo(11216)));
  catalogSupport11148 = static_cast<uint32_t>(integerOf(findServerInfo(11148)));
  const CL_Property* text = findServerInfo(11277);
  // Servers before 5.4 have no such record, but a text is copied for them too, so null here means
  // the copy failed.
  serverText11277 = ramStrDupA(text != nullptr ? static_cast<const char*>(text->value) : "");
  if (serverText11277 == nullptr) {
    releaseServerInfo();
    return 1;
  }
  // Without this test an older server's missing item would read as 0 and overwrite the all-ones
  // mask that releaseServerInfo set.
  if (serverVersion >= drvServerVersion(5, 5))
    unsignedTypesMask = static_cast<uint32_t>(integerOf(findServerInfo(11281)));
  const CL_Property* quote = findServerInfo(11133);
  if (quote != nullptr) {
    const char16_t q = static_cast<const char16_t*>(quote->value)[0];
    // A blank is ODBC's way of saying that identifiers cannot be quoted.
    identifierQuote[0] = q != 0 ? q : u' ';
  }
  if (readTypeTable() != 0) {
    releaseServerInfo();
    return 1;
  }
  return 0;
}

// Pointers are nulled once freed, so it can run again on an empty connection, as it does at the
// start of each load.
void CorvantisConnection::releaseServerInfo() {
  freeRecords(serverInfo, serverInfoCount);
  serverInfo = nullptr;
  serverInfoCount = 0;
  releaseTypeTable();
  ramFree(rowIdExpression);
  rowIdExpression = nullptr;
  ramFree(serverText11277);
  serverText11277 = nullptr;
  // exchange takes the pointer out and leaves null in one step, so the same text cannot be freed
  // twice.
  ramFree(clientCodePageNameCache.exchange(nullptr));
  rowIdItem11028 = rowIdItem11029 = 0;
  rowIdSupported = 0;
  serverDescribesParams = 0;
  catalogSupport11148 = 0;
  unsignedTypesMask = 0xFFFFFFFFu;
}

/* ---- describe layouts ---- */

namespace {

// Each slot of the driver's description record is as wide as a pointer: a text item's slot
// holds the address of its buffer, an integer item's slot its 4 bytes.
constexpr uint32_t kSlot = sizeof(void*);

struct LayoutItem {
  uint32_t id;
  bool text;
};

// The position of an entry fixes its slot, and a server gets a prefix of the table: 17, 18 or 22
// entries. Inserting or reordering entries moves the slots and must be matched in
// drvColumnLayoutCount.
const LayoutItem kColumnLayout[] = {
    {1, false},  {2, false},  {3, true},   {4, false},  {5, true},   {6, false},  {7, true},  {8, false},
    {9, false},  {10, true},  {11, false}, {12, true},  {13, false}, {14, true},  {15, false}, {16, false},
    {18, false},
    // from 5.4
    {19, true},
    // from 5.5
    {21, true},  {22, true},  {23, false}, {24, false},
};
const LayoutItem kParamLayout[] = {{13, false}, {15, false}, {8, false}, {6, false}, {9, false},
                                   // from 5.4
                                   {19, true}};

// With 8-byte pointers, column item 3 at index 2 gets offset 16, and a 17-item record is 136 bytes
// long.
int defineLayout(CorvantisConnection* c, uint16_t kind, const LayoutItem* items, uint32_t count) {
  // Sized by the column table, the longer of the two, so count must not exceed 22.
  CL_DescribeAttr layout[sizeof kColumnLayout / sizeof kColumnLayout[0]];
  for (uint32_t i = 0; i < count; ++i)
    layout[i] = CL_DescribeAttr{items[i].id, items[i].text ? 512u : 4u, static_cast<uint16_t>(items[i].text ? 4 : 3),
                                i * kSlot};
  if (KTDefineDescribe(c->logonHandle, kind, static_cast<int32_t>(count), layout, count * kSlot) != 0 &&
      postServerDiagnostics(c, c->logonHandle, DRV_LEVEL_LOGON, 1) != 0)
    return 1;
  return 0;
}

}  // namespace

uint32_t drvColumnLayoutCount(uint32_t serverVersion) {
  return serverVersion >= drvServerVersion(5, 5) ? 22 : serverVersion >= drvServerVersion(5, 4) ? 18 : 17;
}

// The sixth entry of kParamLayout, item 19, is used from 5.4 on.
uint32_t drvParamLayoutCount(uint32_t serverVersion) { return serverVersion >= drvServerVersion(5, 4) ? 6 : 5; }

int CorvantisConnection::defineColumnDescribeLayout() {
  return defineLayout(this, CL_DESCRIBE_COLUMNS, kColumnLayout, drvColumnLayoutCount(serverVersion));
}

// loadServerInfo defines only the column layout, so this one needs its own call.
int CorvantisConnection::defineParamDescribeLayout() {
  return defineLayout(this, CL_DESCRIBE_PARAMETERS, kParamLayout, drvParamLayoutCount(serverVersion));
}
