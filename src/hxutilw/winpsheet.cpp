// A property sheet from a page table over the installed user interface (see winpsheet.h).
#include "hxutilw/winpsheet.h"

#include "ram/ramalloc.h"

int PropSheet::show(PropSheetDescription* sheet) {
  if (sheet == nullptr || sheet->pageCount == 0 || sheet->pages == nullptr) return 1;
  PlatformUi* ui = platformUi();
  auto** handles = static_cast<void**>(ramAlloc(sheet->pageCount * sizeof(void*)));
  if (handles == nullptr) return 1;
  uint32_t created = 0;
  for (; created < sheet->pageCount; ++created) {
    PropSheetPageEntry& entry = sheet->pages[created];
    // The description only lives for the call: the interface keeps its own copy.
    const UiSheetPage page{entry.title, entry.templateId, entry.procedure, entry.parameter, entry.flags};
    entry.handle = ui->createSheetPage(page);
    if (entry.handle == nullptr) break;
    handles[created] = entry.handle;
  }
  if (created < sheet->pageCount) {
    // A sheet short of a page is not shown; the pages made so far are freed.
    for (uint32_t i = 0; i < created; ++i) {
      ui->destroySheetPage(handles[i]);
      sheet->pages[i].handle = nullptr;
    }
    ramFree(handles);
    return 1;
  }
  const UiSheet header{sheet->owner, sheet->caption, sheet->flags, 0};
  const intptr_t result = ui->propertySheet(header, handles, sheet->pageCount);
  ramFree(handles);
  return result > 0 ? 0 : 1;
}
