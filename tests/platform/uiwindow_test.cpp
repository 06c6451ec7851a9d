// The headless user interface and replacing it.
#include <gtest/gtest.h>

#include "platform/uiwindow.h"

namespace {
// Checks that platformSetUi swaps the object behind platformUi. AnsweringUi gives fixed replies,
// the template id and Cancel, which differ from the headless -1 and 0.
class AnsweringUi final : public PlatformUi {
 public:
  intptr_t dialogBox(void*, uint32_t templateId, PlatformDialogProc, intptr_t) override { return templateId; }
  int32_t messageBox(void*, const char16_t*, const char16_t*, uint32_t) override { return UI_IDCANCEL; }
};
}  // namespace

TEST(PlatformUi, HeadlessCannotCreateAndAnInstalledUiAnswersUntilRemoved) {
  EXPECT_EQ(platformUi()->dialogBox(nullptr, 301, nullptr, 0), -1);
  EXPECT_EQ(platformUi()->messageBox(nullptr, u"t", u"c", UI_MB_OKCANCEL), 0);
  AnsweringUi ui;
  PlatformUi* headless = platformSetUi(&ui);
  EXPECT_EQ(platformUi()->dialogBox(nullptr, 301, nullptr, 0), 301);
  EXPECT_EQ(platformUi()->messageBox(nullptr, u"t", u"c", UI_MB_OKCANCEL), UI_IDCANCEL);
  // The call returns the interface it replaces, and null brings the headless one back before ui is
  // destroyed.
  EXPECT_EQ(platformSetUi(nullptr), &ui);
  EXPECT_EQ(platformUi(), headless);
  EXPECT_EQ(platformUi()->dialogBox(nullptr, 301, nullptr, 0), -1);
}
