// strpost: posting for the string, number, container and sort modules, with their message texts.
#include "hxutilw/strpost.h"

#include <mutex>

#include "hxutilw/basediag.h"
#include "hxutilw/drvstr.h"
#include "hxutilw/rterror.h"
#include "hxutilw/rtstra.h"

namespace {

const RtStringTableEntry kTexts[] = {
    {2701, "Number too large: %s1"},
    {2702, "Number contains an invalid character: %s1"},
    {2708, "Invalid hexadecimal character found during conversion."},
    {2709, "Quicksort stack overflow"},
    {2710, "Too many sort keys."},
    {2716, "Cannot handle strings larger than 65500 bytes."},
    {2737, "String data code page conversion failed."},
};

// The texts are registered before the first message of these modules is raised.
void registerTexts() {
  static std::once_flag once;
  std::call_once(once, [] { rtRegisterStringTable(kTexts, sizeof kTexts / sizeof kTexts[0]); });
}

}  // namespace

void strPostMessage(uint16_t messageId) {
  registerTexts();
  raiseError(messageId);
}

void strPostMessageArgW(uint16_t messageId, const char16_t* arg, uint32_t length) {
  registerTexts();
  if (RtError* record = raiseError(messageId)) record->addArgView(arg, length);
}

void strPostMessageArgA(uint16_t messageId, const char* arg, uint32_t length) {
  registerTexts();
  if (RtError* record = raiseError(messageId)) record->addArgViewA(RtStringView(arg, length));
}

void strPostConversionFailed() {
  registerTexts();
  if (RtError* record = raiseDiag(RT_STATE_01004, 2737, 0)) record->setExplicitState(u"01004");
}
