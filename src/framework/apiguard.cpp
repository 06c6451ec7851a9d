// apiguard: what an exception that reached the API boundary leaves on the diagnostic list.
#include "framework/apiguard.h"

#include <cstring>
#include <typeinfo>

#include "hxutilw/basediag.h"
#include "hxutilw/rterror.h"

void fwReportException(const std::exception* error) {
  if (error == nullptr || dynamic_cast<const std::bad_alloc*>(error) != nullptr) {
    // Out of memory needs no allocation to be reported.
    if (error == nullptr) {
      try {
        throw;
      } catch (const std::bad_alloc&) {
        recordOutOfMemory();
        return;
      } catch (...) {
      }
    } else {
      recordOutOfMemory();
      return;
    }
    raiseState(RT_STATE_HY000);
    return;
  }
  // The exception's text, widened byte by byte (what() is narrow and of unknown encoding) and
  // bounded, so that the report itself needs no more than a record.
  char16_t text[256];
  const char* what = error->what();
  size_t n = 0;
  if (what != nullptr) {
    for (; n < 255 && what[n] != 0; ++n) text[n] = static_cast<unsigned char>(what[n]);
  }
  text[n] = 0;
  raiseStateText(RT_STATE_HY000, 0, text);
}
