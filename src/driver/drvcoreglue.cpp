/*
** drvcoreglue: the client-core calls that carry text, in the driver's UTF-16.  The client core
** takes and returns UTF-8; these wrappers convert on the way in and out, and size every buffer
** they hand the core for the most the core can write there (3 bytes per character, a
** terminator), so the conversion back into the caller's buffer is the only place a text is
** bounded, and it is bounded by the caller's own room.
*/
#include <cstddef>
#include <cstring>

#include "driver/drvglue.h"
#include "ram/ramalloc.h"
#include "voccore/cccntxt.h"
#include "voccore/ktapi.h"

namespace {

constexpr int32_t kOutOfMemory = 2;
// Room for the terminator of a text read back: once connected, replies pass the connection's
// code-page converter, which ends a text with as many zero bytes as the client side's widest
// character (4 for UTF-8) and takes them from the buffer's room.
constexpr uint64_t kTerminatorRoom = 4;

uint32_t narrowLength(const char* text, uint32_t room) {
  return text != nullptr ? uint32_t(strnlen(text, room)) : 0;
}

/* UTF-8 bytes (up to a terminator within room) into units + 1 of UTF-16, terminated. */
void narrowToWide(char16_t* out, uint32_t units, const char* text, uint32_t room) {
  uint32_t n = utf8ToUtf16(out, units, text, narrowLength(text, room));
  out[n] = 0;
}

/* The units of a caller's UTF-16 record: up to its terminator, never beyond its length. */
uint32_t wideLength(const char16_t* text, uint32_t length) {
  uint32_t n = 0;
  while (n < length && text[n] != 0) ++n;
  return n;
}

/* A new UTF-8 copy of a text that may be null; false when memory ran out for a text. */
bool narrowCopy(const char16_t* text, char** out) {
  *out = nullptr;
  if (text == nullptr) return true;
  *out = utf16ToUtf8Dup(text);
  return *out != nullptr;
}

}  // namespace

int32_t provideRecordsW(uint16_t handle, uint16_t level, uint16_t operation, int32_t count, CL_Property* records,
                        uint8_t flag) {
  bool wide = false;
  if (records != nullptr)
    for (int32_t i = 0; i < count; ++i)
      if (records[i].type == DRV_PROPERTY_WTEXT) wide = true;
  if (!wide) return KTProvide(handle, level, operation, count, records, flag);

  const bool sets = operation != CL_PROPERTY_GET;
  const bool gets = operation != CL_PROPERTY_SET;
  RamHolder<CL_Property> copy(static_cast<CL_Property*>(ramAllocZeroed(sizeof(CL_Property) * size_t(count))));
  if (!copy) return kOutOfMemory;
  std::memcpy(copy.get(), records, sizeof(CL_Property) * size_t(count));
  int32_t result = 0;
  int32_t converted = 0;  // records [0, converted) whose wide copies hold a buffer of ours
  for (; converted < count; ++converted) {
    const CL_Property& record = records[converted];
    CL_Property& narrow = copy.get()[converted];
    if (record.type != DRV_PROPERTY_WTEXT) continue;
    narrow.type = CL_PROPERTY_TEXT;
    narrow.value = nullptr;
    // No buffer: the client core refuses the record itself.
    if (record.value == nullptr) continue;
    const auto* text = static_cast<const char16_t*>(record.value);
    const uint32_t units = sets ? wideLength(text, record.length) : 0;
    // A get must take back what fits the caller's length+1 units; a set only its text.
    const uint64_t room = uint64_t(gets ? record.length : units) * 3 + (gets ? kTerminatorRoom : 1);
    if (room > 0xFFFFFFFFu) {
      ramReportOutOfMemory();
      result = kOutOfMemory;
      break;
    }
    auto* buffer = static_cast<char*>(ramAlloc(size_t(room)));
    if (buffer == nullptr) {
      result = kOutOfMemory;
      break;
    }
    uint32_t bytes = sets ? utf16ToUtf8(buffer, uint32_t(room - 1), text, units) : 0;
    buffer[bytes] = '\0';
    narrow.value = buffer;
    narrow.length = gets ? uint32_t(room) : bytes;
  }
  if (result == 0) {
    result = KTProvide(handle, level, operation, count, copy.get(), flag);
    if (gets && (result == 0 || result == 1)) {
      for (int32_t i = 0; i < count; ++i) {
        const CL_Property& narrow = copy.get()[i];
        if (records[i].type != DRV_PROPERTY_WTEXT || narrow.value == nullptr) continue;
        narrowToWide(static_cast<char16_t*>(records[i].value), records[i].length,
                     static_cast<const char*>(narrow.value), narrow.length);
      }
    }
  }
  for (int32_t i = 0; i < converted; ++i)
    if (records[i].type == DRV_PROPERTY_WTEXT) ramFree(copy.get()[i].value);
  return result;
}

int32_t getDiagnosticW(uint16_t handle, uint16_t level, int32_t number, DrvDiagRecordW* record, int32_t* count) {
  if (record == nullptr || number < 1) return KTGetDiagnostic(handle, level, number, nullptr, count);
  CCCNTXT_DiagRecord narrow{};
  int32_t result = KTGetDiagnostic(handle, level, number, &narrow, count);
  if (result != 0 && result != 1) return result;
  static_assert(sizeof(record->text) / sizeof(record->text[0]) == sizeof(narrow.text), "one unit per byte at most");
  narrowToWide(record->text, uint32_t(sizeof(narrow.text) - 1), narrow.text, uint32_t(sizeof(narrow.text)));
  record->errorCode = narrow.messageNumber;
  record->component = narrow.sourceKind;
  record->type = narrow.severity;
  record->function = narrow.verb;
  record->valueA = narrow.valueA;
  record->valueB = narrow.valueB;
  return result;
}

int32_t associateW(uint16_t cursor, const char16_t* statement) {
  char* text = nullptr;
  if (!narrowCopy(statement, &text)) return kOutOfMemory;
  int32_t result = KTAssociate(cursor, text);
  ramFree(text);
  return result;
}

int32_t execW(uint16_t cursor, const char16_t* cursorName, int32_t* rowCount, int16_t* status1, int16_t* status2,
              uint8_t defer) {
  char* name = nullptr;
  if (!narrowCopy(cursorName, &name)) return kOutOfMemory;
  int32_t result = KTExec(cursor, name, rowCount, status1, status2, defer);
  ramFree(name);
  return result;
}

int32_t execDirectW(uint16_t cursor, const char16_t* statement, const char16_t* cursorName, int32_t* rowCount,
                    int16_t* status1, int16_t* status2, uint8_t defer) {
  char* text = nullptr;
  char* name = nullptr;
  if (!narrowCopy(statement, &text)) return kOutOfMemory;
  if (!narrowCopy(cursorName, &name)) {
    ramFree(text);
    return kOutOfMemory;
  }
  int32_t result = KTExecDirect(cursor, text, name, rowCount, status1, status2, defer);
  ramFree(name);
  ramFree(text);
  return result;
}

namespace {

/* Where each slot of a description lands in the driver's record. */
enum class SlotKind : uint8_t { Integer, Text, Narrow };
struct SlotTarget {
  SlotKind kind;
  size_t offset;  // of the int32_t, the char16_t array or the char array
};

#define DRV_INT(field) {SlotKind::Integer, offsetof(DrvDescribeRecordW, field)}
#define DRV_TEXT(field) {SlotKind::Text, offsetof(DrvDescribeRecordW, field)}
#define DRV_NARROW(field) {SlotKind::Narrow, offsetof(DrvDescribeRecordW, field)}

const SlotTarget kColumnSlots[DRV_DESCRIBE_SLOTS] = {
    DRV_INT(autoUnique),     DRV_INT(caseSensitive), DRV_TEXT(catalogName),      DRV_INT(fixedPrecScale),
    DRV_TEXT(label),         DRV_INT(length),        DRV_TEXT(columnName),       DRV_INT(nullable),
    DRV_INT(scale),          DRV_TEXT(schemaName),   DRV_INT(searchable),        DRV_TEXT(tableName),
    DRV_INT(sqlType),        DRV_TEXT(typeName),     DRV_INT(unsignedFlag),      DRV_INT(updatable),
    DRV_INT(flags),          DRV_NARROW(codePageName), DRV_TEXT(literalPrefix),  DRV_TEXT(literalSuffix),
    DRV_INT(minimumScale),   DRV_INT(maximumScale),
};
const SlotTarget kParameterSlots[] = {
    DRV_INT(sqlType), DRV_INT(unsignedFlag), DRV_INT(nullable), DRV_INT(length), DRV_INT(scale),
    DRV_NARROW(codePageName),
};

#undef DRV_INT
#undef DRV_TEXT
#undef DRV_NARROW

}  // namespace

int32_t getDescribeW(uint16_t cursor, uint16_t kind, int32_t item, DrvDescribeRecordW* record, int32_t* count) {
  if (item == 0 || record == nullptr) return KTGetDescribe(cursor, kind, item, nullptr, count);
  const SlotTarget* targets = kind == 2 ? kParameterSlots : kColumnSlots;
  const size_t slots = kind == 2 ? sizeof kParameterSlots / sizeof kParameterSlots[0] : DRV_DESCRIBE_SLOTS;
  // Every text slot of the kind gets a buffer, whatever the logon's layout holds: an item the
  // layout lacks stays empty, and the core never meets a slot without one.
  size_t bytes = 0;
  for (size_t i = 0; i < slots; ++i) {
    if (targets[i].kind == SlotKind::Text) bytes += DRV_DESCRIBE_TEXT_BYTES;
    if (targets[i].kind == SlotKind::Narrow) bytes += DRV_DESCRIBE_NARROW_BYTES;
  }
  RamHolder<char> buffers(static_cast<char*>(ramAllocZeroed(bytes)));
  if (!buffers) return kOutOfMemory;
  DrvDescribeSlot narrow[DRV_DESCRIBE_SLOTS];
  std::memset(narrow, 0, sizeof narrow);
  uint32_t rooms[DRV_DESCRIBE_SLOTS] = {};
  // The texts are read back through these, never through the slots, which the core may have
  // written an integer over when a layout disagrees with the kind.
  char* texts[DRV_DESCRIBE_SLOTS] = {};
  char* next = buffers.get();
  for (size_t i = 0; i < slots; ++i) {
    if (targets[i].kind == SlotKind::Integer) continue;
    narrow[i].text = next;
    texts[i] = next;
    rooms[i] = targets[i].kind == SlotKind::Text ? DRV_DESCRIBE_TEXT_BYTES : DRV_DESCRIBE_NARROW_BYTES;
    next += rooms[i];
  }
  std::memset(record, 0, sizeof *record);
  int32_t result = KTGetDescribe(cursor, kind, item, narrow, count);
  if (result != 0 && result != 1) return result;
  auto* base = reinterpret_cast<char*>(record);
  for (size_t i = 0; i < slots; ++i) {
    switch (targets[i].kind) {
      case SlotKind::Integer:
        std::memcpy(base + targets[i].offset, &narrow[i].integer, sizeof(int32_t));
        break;
      case SlotKind::Text:
        narrowToWide(reinterpret_cast<char16_t*>(base + targets[i].offset), DRV_DESCRIBE_TEXT_UNITS - 1,
                     texts[i], rooms[i]);
        break;
      case SlotKind::Narrow: {
        char* out = base + targets[i].offset;
        uint32_t n = narrowLength(texts[i], DRV_DESCRIBE_NARROW_BYTES - 1);
        std::memcpy(out, texts[i], n);
        out[n] = '\0';
        break;
      }
    }
  }
  return result;
}
