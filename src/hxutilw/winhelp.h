/*
** winhelp: the help root of the driver's help pages and the About page's icon animation.
*/
#ifndef HXUTILW_WINHELP_H
#define HXUTILW_WINHELP_H

#include <atomic>
#include <cstdint>

enum : uint16_t {
  RT_MSG_HELP_CAPTION = 1525,   // "Help System"
  RT_MSG_HELP_MISSING = 1526,   // "Unable to find Help System.  Please set HelpRootDirectory ..."
};

/* "File:///" and the HelpRootDirectory of driverName's section of ODBCINST.INI into out (size
** units, cut to it, always terminated): 0.  None configured: a message box says so, 1. */
int getHelpRootUrl(const char16_t* driverName, char16_t* out, uint32_t size);

/* What the About page's animation thread draws: set stop to end it (the thread then frees what it
** loaded and returns).  frameMillis is the time between frames. */
struct AboutAnimation {
  void* instance;
  void* window;
  std::atomic<int> stop{0};
  uint32_t iconIds[4];
  uint32_t frameMillis = 500;
};
enum : int32_t { RT_ABOUT_FRAMES = 32, RT_ABOUT_ICON_STEP = 32, RT_ABOUT_FRAME_STEP = 4 };
/* The thread procedure: draws frame after frame until stop is set. */
void animateAboutIcons(AboutAnimation* animation);

#endif
