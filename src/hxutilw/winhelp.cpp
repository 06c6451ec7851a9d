// The help root of the driver's help and the About page's animation (see winhelp.h).
#include "hxutilw/winhelp.h"

#include <chrono>
#include <thread>

#include "hxutilw/drvstr.h"
#include "hxutilw/profile.h"
#include "hxutilw/rtwchar.h"
#include "hxutilw/utilmsg.h"
#include "platform/uiwindow.h"

namespace {

constexpr uint32_t kHelpDirectoryUnits = 261;  // a path as the ini keeps it, and its terminator
constexpr char16_t kFilePrefix[] = u"File:///";

}  // namespace

int getHelpRootUrl(const char16_t* driverName, char16_t* out, uint32_t size) {
  if (out != nullptr && size > 0) out[0] = 0;
  char16_t directory[kHelpDirectoryUnits] = {0};
  if (driverName != nullptr && driverName[0] != 0)
    profileGetStringW(driverName, u"HelpRootDirectory", u"", directory, kHelpDirectoryUnits, u"ODBCINST.INI", 0);
  if (directory[0] == 0) {
    rtEnsureUtilityMessages();
    const RtResourceString text(RT_MSG_HELP_MISSING);
    const RtResourceString caption(RT_MSG_HELP_CAPTION);
    platformUi()->messageBox(nullptr, text.text, caption.text, UI_MB_OK);
    return 1;
  }
  if (out == nullptr || size == 0) return 0;
  uint32_t n = 0;
  for (const char16_t* p = kFilePrefix; *p != 0 && n + 1 < size; ++p) out[n++] = *p;
  for (const char16_t* p = directory; *p != 0 && n + 1 < size; ++p) {
    if (rtIsLead(*p) && n + 2 >= size) break;  // never half a pair at the cut
    out[n++] = *p;
  }
  out[n] = 0;
  return 0;
}

void animateAboutIcons(AboutAnimation* animation) {
  if (animation == nullptr) return;
  PlatformUi* ui = platformUi();
  void* icons[4];
  for (int i = 0; i < 4; ++i) icons[i] = ui->loadIcon(animation->iconIds[i]);
  void* context = ui->getDrawContext(animation->window);
  void* region = context != nullptr ? ui->clipToRect(context, UiRect{10, 15, 50, 143}) : nullptr;
  // The stop flag is looked at in short slices, so that leaving the page never waits a frame.
  constexpr uint32_t kSliceMillis = 10;
  int frame = 0;
  while (animation->stop.load(std::memory_order_acquire) == 0) {
    if (context != nullptr) {
      // Frame f shows the column moved up by 4 f pixels; the icon that leaves at the top comes
      // again below the last, so the column repeats every 4 icons (32 frames).
      const int32_t shift = frame * RT_ABOUT_FRAME_STEP;
      const int first = shift / RT_ABOUT_ICON_STEP;
      const int32_t offset = shift % RT_ABOUT_ICON_STEP;
      for (int k = 0; k <= 4; ++k) {
        void* icon = icons[(first + k) % 4];
        if (icon != nullptr) ui->drawIcon(context, 10, 15 + k * RT_ABOUT_ICON_STEP - offset, icon);
      }
    }
    frame = (frame + 1) % RT_ABOUT_FRAMES;
    for (uint32_t waited = 0; waited < animation->frameMillis && animation->stop.load(std::memory_order_acquire) == 0;
         waited += kSliceMillis)
      std::this_thread::sleep_for(std::chrono::milliseconds(kSliceMillis));
  }
  if (region != nullptr) ui->deleteRegion(region);
  for (int i = 0; i < 4; ++i)
    if (icons[i] != nullptr) ui->destroyIcon(icons[i]);
  if (context != nullptr) ui->releaseDrawContext(animation->window, context);
}
