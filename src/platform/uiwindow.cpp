// The headless user interface and the slot that holds the installed one.
#include "platform/uiwindow.h"

#include <atomic>
#include <mutex>

namespace {

class HeadlessUi final : public PlatformUi {
 public:
  intptr_t dialogBox(void*, uint32_t, PlatformDialogProc, intptr_t) override { return -1; }
  int32_t messageBox(void*, const char16_t*, const char16_t*, uint32_t) override { return 0; }
};

HeadlessUi headless;
std::atomic<PlatformUi*> installed{nullptr};

}  // namespace

PlatformUi* platformUi() {
  PlatformUi* ui = installed.load(std::memory_order_acquire);
  return ui != nullptr ? ui : &headless;
}

PlatformUi* platformSetUi(PlatformUi* ui) {
  PlatformUi* old = installed.exchange(ui, std::memory_order_acq_rel);
  return old != nullptr ? old : &headless;
}

// ---- compiled-in dialog templates ----
namespace {

struct TemplateTable {
  const UiDialogTemplate* templates;
  size_t count;
};

// Modules add their tables at start-up, lookups come from any thread later; a handful of tables
// at most, so a fixed array keeps the registry free of allocation.
constexpr size_t kMaxTables = 16;
std::mutex& tableLock() {
  static std::mutex lock;
  return lock;
}
TemplateTable tables[kMaxTables];
size_t tableCount = 0;

}  // namespace

void platformAddDialogTemplates(const UiDialogTemplate* templates, size_t count) {
  if (templates == nullptr || count == 0) return;
  std::lock_guard<std::mutex> guard(tableLock());
  for (size_t i = 0; i < tableCount; ++i)
    if (tables[i].templates == templates) return;
  if (tableCount < kMaxTables) tables[tableCount++] = TemplateTable{templates, count};
}

const UiDialogTemplate* platformFindDialogTemplate(uint32_t id) {
  std::lock_guard<std::mutex> guard(tableLock());
  for (size_t i = 0; i < tableCount; ++i)
    for (size_t k = 0; k < tables[i].count; ++k)
      if (tables[i].templates[k].id == id) return &tables[i].templates[k];
  return nullptr;
}
// ---- end of compiled-in dialog templates ----
