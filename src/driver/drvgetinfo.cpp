/*
** drvgetinfo: the driver's SQLGetInfo table and its answers.  Four info types are constants of the
** driver; every other one the table marks for getDriverInfo, which answers from the server
** information record that belongs to it (or a fixed answer that depends on the connection).
*/
#include <sql.h>
#include <sqlext.h>

#include <cstring>

#include "driver/drvconn.h"
#include "driver/drvglue.h"
#include "framework/baseenv.h"
#include "framework/baseinfo.h"
#include "hxutilw/basediag.h"
#include "ram/ramalloc.h"

namespace {

// Each info type should appear once, since itemFor returns the first match.
struct InfoItem {
  uint16_t infoType;
  uint32_t itemId;
};

// Info type -> the server item that answers it.
const InfoItem kInfoItems[] = {
    {1, 11102}, {11, 11243}, {14, 11161}, {15, 11153}, {16, 11128}, {17, 11129}, {18, 11130}, {19, 11101},
    {20, 11100}, {21, 11157}, {22, 11104}, {23, 11126}, {24, 11127}, {25, 11014}, {26, 11167}, {27, 11131},
    {28, 11132}, {29, 11133}, {30, 11144}, {32, 11146}, {33, 11147}, {34, 11148}, {35, 11149}, {36, 11150},
    {37, 11280}, {38, 11155}, {39, 11156}, {40, 11158}, {41, 11159}, {42, 11160}, {45, 11164}, {46, 11166},
    {47, 11169}, {48, 11113}, {49, 11152}, {50, 11162}, {51, 11163}, {52, 11165}, {53, 11105}, {54, 11106},
    {55, 11107}, {56, 11108}, {57, 11109}, {58, 11110}, {59, 11111}, {60, 11112}, {61, 11114}, {62, 11116},
    {63, 11117}, {64, 11118}, {65, 11119}, {66, 11120}, {67, 11121}, {68, 11122}, {69, 11123}, {70, 11124},
    {71, 11115}, {72, 11168}, {73, 11154}, {74, 11125}, {75, 11151}, {81, 11270}, {85, 11238}, {86, 11201},
    {87, 11207}, {88, 11226}, {89, 11228}, {90, 11240}, {91, 11244}, {92, 11206}, {93, 11241}, {94, 11245},
    {95, 11246}, {96, 11249}, {97, 11230}, {98, 11231}, {99, 11232}, {100, 11233}, {101, 11234}, {102, 11236},
    {103, 11276}, {104, 11275}, {106, 11237}, {108, 11279}, {109, 11247}, {110, 11248}, {112, 11278}, {113, 11229},
    {114, 11205}, {115, 11239}, {117, 11200}, {118, 11257}, {119, 11253}, {120, 11203}, {121, 11204}, {127, 11208},
    {128, 11209}, {129, 11210}, {130, 11211}, {131, 11212}, {132, 11213}, {133, 11214}, {134, 11215}, {136, 11217},
    {137, 11218}, {138, 11219}, {139, 11220}, {140, 11221}, {141, 11222}, {142, 11223}, {143, 11224}, {148, 11255},
    {149, 11227}, {155, 11258}, {156, 11259}, {157, 11260}, {158, 11261}, {159, 11262}, {160, 11263}, {161, 11264},
    {162, 11265}, {163, 11266}, {164, 11267}, {165, 11268}, {169, 11251}, {170, 11254}, {172, 11256}, {10004, 11252},
    {10005, 11235},
};
constexpr uint32_t kInfoItemCount = sizeof kInfoItems / sizeof kInfoItems[0];
// Adding or removing a row means changing this number and kEntryCount together.
static_assert(kInfoItemCount == 129, "129 info types are answered by a server item");

// Info types answered by the connection itself rather than one item.
const uint16_t kFixedDriverTypes[] = {7, 8, 44, 150, 151, 167, 168, 10002};

// Answers "Y" when the item is 1.
const uint16_t kYesNoTypes[] = {11, 19, 20, 21, 25, 27, 36, 37, 38, 73, 87, 90, 103, 113};
// 16-bit answers.
const uint16_t kShortTypes[] = {1,  15, 22, 23, 24, 28, 30, 32, 33, 34,  35,  46,  74,
                                75, 85, 88, 93, 97, 98, 99, 100, 101, 106, 114, 10005};
// Bit masks.
const uint16_t kMaskTypes[] = {102, 104, 108, 112};

// The array length is deduced from the argument, so the lists can grow without a separate count.
template <size_t N>
bool among(const uint16_t (&list)[N], uint16_t type) {
  for (uint16_t t : list)
    if (t == type) return true;
  return false;
}

// 129 server items, 8 fixed driver types and the 4 constants added in the Table constructor. The
// constructor fills its arrays without checking bounds, so this must grow with any of the three.
constexpr uint32_t kEntryCount = 141;

// table points into entries of the same object, so a Table must not be copied or moved.
// drvInfoTable keeps the single instance.
struct Table {
  InfoEntry entries[kEntryCount];
  InfoTable table;
  Table() : entries{}, table{kEntryCount, nullptr, entries} {
    uint16_t types[kEntryCount];
    uint32_t n = 0;
    for (const InfoItem& item : kInfoItems) types[n++] = item.infoType;
    for (uint16_t t : kFixedDriverTypes) types[n++] = t;
    // These are the four types with a case of their own in the switch below; a type listed here
    // without a case would be sent to getDriverInfo instead.
    for (uint16_t t : {uint16_t(31), uint16_t(78), uint16_t(146), uint16_t(147)}) types[n++] = t;
    // Sorted by info type for the framework's binary search.
    for (uint32_t i = 1; i < n; ++i)
      for (uint32_t j = i; j > 0 && types[j - 1] > types[j]; --j) std::swap(types[j - 1], types[j]);
    for (uint32_t i = 0; i < n; ++i) {
      switch (types[i]) {
        case SQL_MAX_CURSOR_NAME_LEN: entries[i] = fwInfoNumber(types[i], FW_INFO_U16, 18); break;
        case SQL_LOCK_TYPES: entries[i] = fwInfoNumber(types[i], FW_INFO_U32, 0); break;
        case SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1:
          entries[i] = fwInfoNumber(types[i], FW_INFO_U32,
                                    SQL_CA1_NEXT | SQL_CA1_POSITIONED_UPDATE | SQL_CA1_POSITIONED_DELETE |
                                        SQL_CA1_SELECT_FOR_UPDATE);
          break;
        case SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2:
          entries[i] = fwInfoNumber(types[i], FW_INFO_U32,
                                    SQL_CA2_READ_ONLY_CONCURRENCY | SQL_CA2_MAX_ROWS_SELECT |
                                        SQL_CA2_MAX_ROWS_CATALOG | SQL_CA2_SIMULATE_NON_UNIQUE);
          break;
        default: entries[i] = fwInfoNumber(types[i], FW_INFO_DRIVER, 0); break;
      }
    }
  }
};

// Returns 0 for a type without a server item; getDriverInfo then skips the lookup and fails the
// call.
uint32_t itemFor(uint16_t infoType) {
  for (const InfoItem& item : kInfoItems)
    if (item.infoType == infoType) return item.itemId;
  return 0;
}

// A record of another type or with a null value reads as 0. The bytes are copied, so value needs
// no particular alignment.
int32_t integerOf(const CL_Property* record) {
  int32_t v = 0;
  if (record->type == CL_PROPERTY_INT && record->value != nullptr) std::memcpy(&v, record->value, sizeof v);
  return v;
}

// A new UTF-16 copy of a record's text (the caller's, ramFree); null when out of memory.
char16_t* textOf(const CL_Property* record) {
  // The two text types need different copiers: this one holds UTF-16 units, the next narrow
  // characters. Other types give a zero-length text, because null is reserved for running out of
  // memory.
  if (record->type == DRV_PROPERTY_WTEXT) return ramDupW(static_cast<const char16_t*>(record->value), record->length);
  if (record->type == CL_PROPERTY_TEXT) return ramDupWiden(static_cast<const char*>(record->value), record->length);
  return ramDupW(u"", 0);
}

// Copies even literals, so a string answer is an allocated text whether it comes from here or from
// a server record. On failure value and kind stay untouched.
int answerText(const char16_t* text, uintptr_t* value, uint32_t* kind) {
  char16_t* copy = ramStrDupW(text);
  if (copy == nullptr) return 1;
  *value = reinterpret_cast<uintptr_t>(copy);
  *kind = FW_INFO_STRING;
  return 0;
}

// A 16-bit answer keeps only the low half: 70000 would become 4464. kind tells the caller which
// width applies.
void answerNumber(uint32_t number, uint32_t numberKind, uintptr_t* value, uint32_t* kind) {
  *value = numberKind == FW_INFO_U16 ? (number & 0xFFFF) : number;
  *kind = numberKind;
}

constexpr uint16_t kState08003 = 23;  // connection not open

}  // namespace

// Built on the first call, which C++ makes safe between threads, and kept until the process ends,
// so the pointer stays valid.
const InfoTable* drvInfoTable() {
  static const Table table;
  return &table.table;
}

// Tries the answers that depend on the connection, then those for older servers, then the server
// item, whose integer is shaped by the type lists. Returns 0 with value and kind set, or 1 on
// failure.
int CorvantisConnection::getDriverInfo(uint16_t infoType, uintptr_t* value, uint32_t* kind) {
  // Applies to every type that reaches this method, even the driver version, which needs no server
  // item.
  if (serverInfo == nullptr || serverInfoCount == 0) {
    raiseState(kState08003);
    return 1;
  }
  const bool rowIds = rowIdSupported != 0;
  const bool describesParams = serverDescribesParams != 0 || enableDescribeParam != 0;
  switch (infoType) {
    case SQL_DRIVER_VER: return answerText(u"00.12.0000", value, kind);
    case SQL_FETCH_DIRECTION: answerNumber(fetchNextOnly ? SQL_FD_FETCH_NEXT : 63, FW_INFO_U32, value, kind); return 0;
    // 19 is forward-only (1), keyset (2) and static (16); without row ids the keyset bit goes,
    // leaving 17. The two keyset attribute masks below drop to 0 on the same condition, so the
    // answers agree.
    case SQL_SCROLL_OPTIONS: answerNumber(rowIds ? 19 : 17, FW_INFO_U32, value, kind); return 0;
    case SQL_KEYSET_CURSOR_ATTRIBUTES1: answerNumber(rowIds ? 57351 : 0, FW_INFO_U32, value, kind); return 0;
    case SQL_KEYSET_CURSOR_ATTRIBUTES2: answerNumber(rowIds ? 20617 : 0, FW_INFO_U32, value, kind); return 0;
    case SQL_STATIC_CURSOR_ATTRIBUTES1: answerNumber(57351, FW_INFO_U32, value, kind); return 0;
    case SQL_STATIC_CURSOR_ATTRIBUTES2: answerNumber(20617, FW_INFO_U32, value, kind); return 0;
    case SQL_DESCRIBE_PARAMETER: return answerText(describesParams ? u"Y" : u"N", value, kind);
    default: break;
  }
  // Must precede the item lookup, which fails the call when it finds no record.
  if (serverVersion < drvServerVersion(5, 4)) {
    // Servers before 5.4 have no items for these.
    switch (infoType) {
      case SQL_MULTIPLE_ACTIVE_TXN: return answerText(u"Y", value, kind);
      case SQL_MAX_ROW_SIZE_INCLUDES_LONG: return answerText(u"N", value, kind);
      default: break;
    }
    // Type 102 is also in kMaskTypes but not here, so it is still looked up on these servers.
    if (infoType == 104 || infoType == 108 || infoType == 112) {
      answerNumber(0, FW_INFO_MASK, value, kind);
      return 0;
    }
  }
  const uint32_t itemId = itemFor(infoType);
  const CL_Property* record = itemId != 0 ? findServerInfo(itemId) : nullptr;
  // Item 11128 answers info type 16; for it only what findServerInfo posted is reported. Other
  // missing items, and types with no item, add HYC00.
  if (record == nullptr) {
    // findServerInfo posts what a failed re-read left; an unknown type is not the server's.
    if (itemId != 11128) raiseState(RT_STATE_HYC00);
    return 1;
  }
  // The record's own type comes first: a non-integer record is answered as a string, whichever
  // list its info type is in.
  if (record->type != CL_PROPERTY_INT) {
    char16_t* copy = textOf(record);
    if (copy == nullptr) return 1;
    *value = reinterpret_cast<uintptr_t>(copy);
    *kind = FW_INFO_STRING;
    return 0;
  }
  uint32_t number = static_cast<uint32_t>(integerOf(record));
  // Only exactly 1 gives "Y"; 0, 2 or a null value gives "N".
  if (among(kYesNoTypes, infoType)) return answerText(number == 1 ? u"Y" : u"N", value, kind);
  // The list decides the width. ODBC applications pass a 2-byte buffer for these types, so a new
  // 16-bit type must be added to kShortTypes or it falls through to the 32-bit answer at the end.
  if (among(kShortTypes, infoType)) {
    // In ODBC 0 means no limit or an unknown one; with enableDescribeParam set, 128 is reported in
    // its place.
    if (infoType == SQL_MAX_CATALOG_NAME_LEN && number == 0 && enableDescribeParam != 0) number = 128;
    answerNumber(number, FW_INFO_U16, value, kind);
    return 0;
  }
  // Differs from the final answer only in the kind reported; the number is passed on whole.
  if (among(kMaskTypes, infoType)) {
    answerNumber(number, FW_INFO_MASK, value, kind);
    return 0;
  }
  // Clears the SQL_GD_BLOCK bit (4) and keeps any column (1), any order (2) and bound (8): 15
  // becomes 11.
  if (infoType == SQL_GETDATA_EXTENSIONS) number &= 11;
  // An ODBC 2 application knows only the add-column (1) and drop-column (2) bits, so later ones
  // are masked off.
  if (infoType == SQL_ALTER_TABLE && environment != nullptr && environment->odbc2()) number &= 3;
  answerNumber(number, FW_INFO_U32, value, kind);
  return 0;
}
