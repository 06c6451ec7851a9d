// The headless user interface and the slot that holds the installed one.
#include "platform/uiwindow.h"

#include <atomic>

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
