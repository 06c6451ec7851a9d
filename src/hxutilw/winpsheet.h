/*
** winpsheet: a property sheet from a page table.  The driver's setup dialog is a sheet of pages
** (General, Failover, About) described by a table; show creates the pages over the installed user
** interface, shows the sheet modally and fills each entry's page handle.
*/
#ifndef HXUTILW_WINPSHEET_H
#define HXUTILW_WINPSHEET_H

#include <cstdint>

#include "platform/uiwindow.h"

struct PropSheetPageEntry {
  const char16_t* title;
  uint16_t templateId;
  PlatformDialogProc procedure;
  intptr_t parameter;   // what the page's procedure gets (its WM_INITDIALOG lParam is the page)
  uint32_t flags;
  void* handle;         // filled in by PropSheet::show
};

struct PropSheetDescription {
  void* owner;
  void* instance;       // the module whose templates the pages use (one module here: unused)
  const char16_t* caption;
  uint32_t flags;
  uint32_t pageCount;
  PropSheetPageEntry* pages;
};

class PropSheet {
 public:
  /* 0 when the sheet was closed with its changes applied (OK); 1 when it was cancelled or could
  ** not be shown (a page that cannot be created included). */
  static int show(PropSheetDescription* sheet);
};

#endif
