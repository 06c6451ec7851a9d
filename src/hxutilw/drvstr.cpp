// drvstr: look-up of the compiled-in string tables by message id.
#include "hxutilw/drvstr.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "hxutilw/rtwchar.h"

// This layer's own table (statetab), always present.
const RtStringTableEntry* rtStateTable(size_t* count);

namespace {

struct Table {
  const RtStringTableEntry* entries;
  size_t count;
};

constexpr size_t kMaxTables = 32;
Table g_tables[kMaxTables];
std::atomic<size_t> g_tableCount{0};
std::mutex g_registerLock;

const char* findIn(const RtStringTableEntry* entries, size_t count, uint16_t id) {
  for (size_t i = 0; i < count; ++i) {
    if (entries[i].id == id) return entries[i].text;
  }
  return nullptr;
}

// One code point from UTF-8; malformed input gives U+FFFD and consumes one byte.
uint32_t decodeUtf8(const unsigned char*& p) {
  unsigned char b = *p++;
  if (b < 0x80) return b;
  int extra;
  uint32_t cp;
  if ((b & 0xE0) == 0xC0) {
    extra = 1;
    cp = b & 0x1F;
  } else if ((b & 0xF0) == 0xE0) {
    extra = 2;
    cp = b & 0x0F;
  } else if ((b & 0xF8) == 0xF0) {
    extra = 3;
    cp = b & 0x07;
  } else {
    return 0xFFFD;
  }
  const unsigned char* q = p;
  for (int i = 0; i < extra; ++i, ++q) {
    if ((*q & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (*q & 0x3F);
  }
  static const uint32_t minimum[] = {0, 0x80, 0x800, 0x10000};
  if (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
  p = q;
  return cp;
}

}  // namespace

int rtRegisterStringTable(const RtStringTableEntry* entries, size_t count) {
  std::lock_guard<std::mutex> guard(g_registerLock);
  size_t n = g_tableCount.load(std::memory_order_acquire);
  for (size_t i = 0; i < n; ++i) {
    if (g_tables[i].entries == entries) return 0;
  }
  if (n == kMaxTables) return 1;
  g_tables[n] = Table{entries, count};
  g_tableCount.store(n + 1, std::memory_order_release);
  return 0;
}

const char* rtStringTableText(uint16_t id) {
  size_t stateCount = 0;
  const RtStringTableEntry* states = rtStateTable(&stateCount);
  // The SQLSTATE ids open the table in order, and record ordering asks for them all the time.
  if (id >= 1 && id <= stateCount && states[id - 1].id == id) return states[id - 1].text;
  if (const char* text = findIn(states, stateCount, id)) return text;
  size_t n = g_tableCount.load(std::memory_order_acquire);
  for (size_t i = 0; i < n; ++i) {
    if (const char* text = findIn(g_tables[i].entries, g_tables[i].count, id)) return text;
  }
  return nullptr;
}

uint32_t winLoadDriverString(char16_t* buffer, uint16_t id) {
  uint32_t length = 0;
  const char* text = rtStringTableText(id);
  if (text != nullptr) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p != 0) {
      uint32_t cp = decodeUtf8(p);
      uint32_t units = cp >= 0x10000 ? 2 : 1;
      if (length + units > RT_RESOURCE_STRING_UNITS - 1) break;
      if (units == 2) {
        buffer[length++] = rtLeadOf(cp);
        buffer[length++] = rtTrailOf(cp);
      } else {
        buffer[length++] = static_cast<char16_t>(cp);
      }
    }
  }
  buffer[length] = 0;
  return length;
}

uint32_t winLoadDriverStringA(char* buffer, uint16_t id) {
  uint32_t length = 0;
  const char* text = rtStringTableText(id);
  if (text != nullptr) {
    length = static_cast<uint32_t>(std::strlen(text));
    if (length > RT_RESOURCE_STRING_UNITS - 1) {
      length = RT_RESOURCE_STRING_UNITS - 1;
      // Back off to the start of a character.
      while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
    }
    std::memcpy(buffer, text, length);
  }
  buffer[length] = 0;
  return length;
}
