// The modal-dialog helpers over the user-interface stand-in: the headless default and a scripted
// interface that answers with a chosen result.
#include "hxutilw/windlg.h"

#include <gtest/gtest.h>

#include "hxutilw/diagcapture.h"

namespace {

// Runs winDialogBox and winDialogBoxChecked once without a user interface and once through a fake
// one. The fake stores the arguments of its latest dialogBox call, counts the calls and returns a
// fixed answer, so a test can prove that the arguments arrive unchanged and the answer comes back.
// UiScope swaps the fake in for one block and puts the earlier interface back when the block ends.
class ScriptedUi : public PlatformUi {
 public:
  explicit ScriptedUi(intptr_t answer) : answer_(answer) {}
  intptr_t dialogBox(void* owner, uint32_t templateId, PlatformDialogProc procedure, intptr_t parameter) override {
    ++calls;
    lastOwner = owner;
    lastTemplate = templateId;
    lastProcedure = procedure;
    lastParameter = parameter;
    return answer_;
  }
  int32_t messageBox(void*, const char16_t*, const char16_t*, uint32_t) override { return 0; }

  int calls = 0;
  void* lastOwner = nullptr;
  uint32_t lastTemplate = 0;
  PlatformDialogProc lastProcedure = nullptr;
  intptr_t lastParameter = 0;

 private:
  intptr_t answer_;
};

intptr_t noProcedure(void*, uint32_t, uintptr_t, intptr_t) { return 0; }

// Installs a UI for a test's scope and puts the previous one back.
struct UiScope {
  explicit UiScope(PlatformUi* ui) : previous(platformSetUi(ui)) {}
  ~UiScope() { platformSetUi(previous); }
  PlatformUi* previous;
};

TEST(WinDialog, HeadlessCannotCreateAndPosts9999) {
  hxtest::DiagCapture capture;
  EXPECT_EQ(winDialogBox(nullptr, 101, noProcedure, 0), -1);
  // The plain call reports failure by its result alone. Checking for an empty capture here also
  // ties the single message found later to the checked call.
  EXPECT_EQ(capture.size(), 0u);
  EXPECT_EQ(winDialogBoxChecked(nullptr, 101, noProcedure, 0), 1);
  ASSERT_EQ(capture.ids(), std::vector<uint16_t>{RT_MSG_DIALOG_NOT_CREATED});
  EXPECT_NE(capture.newestText().find(u"The dialog box could not be created."), std::u16string::npos);
}

TEST(WinDialog, RunsThroughTheInstalledInterface) {
  struct Case {
    intptr_t answer;
    // The checked call turns -1 into 1 and other answers into 0, so a dialog that ended with 0
    // still counts as shown.
    int checked;
  } cases[] = {{1, 0}, {2, 0}, {0, 0}, {-1, 1}};
  int dummy = 0;
  for (const Case& c : cases) {
    ScriptedUi ui(c.answer);
    // Declared after ui, so it is destroyed first and no pointer to a dead interface stays
    // installed.
    UiScope scope(&ui);
    hxtest::DiagCapture capture;
    EXPECT_EQ(winDialogBox(&dummy, 7, noProcedure, 42), c.answer);
    EXPECT_EQ(ui.lastOwner, &dummy);
    EXPECT_EQ(ui.lastTemplate, 7u);
    EXPECT_EQ(ui.lastProcedure, &noProcedure);
    EXPECT_EQ(ui.lastParameter, 42);
    EXPECT_EQ(winDialogBoxChecked(&dummy, 8, noProcedure, 43), c.checked) << c.answer;
    EXPECT_EQ(ui.calls, 2);
    EXPECT_EQ(capture.size(), c.checked ? 1u : 0u) << c.answer;
  }
}

}  // namespace
