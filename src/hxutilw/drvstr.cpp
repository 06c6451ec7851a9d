// drvstr: look-up of the compiled-in string tables by message id.
#include "hxutilw/drvstr.h"

#include <atomic>
#include <cstring>
#include <mutex>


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
