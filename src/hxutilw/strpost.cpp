// strpost: posting for the string, number, container and sort modules.  Their texts are part of
// this layer's own string table (statetab), so nothing needs registering first.
#include "hxutilw/strpost.h"

#include "hxutilw/basediag.h"
#include "hxutilw/rterror.h"
#include "hxutilw/rtstra.h"

void strPostMessage(uint16_t messageId) { raiseError(messageId); }

void strPostMessageArgW(uint16_t messageId, const char16_t* arg, uint32_t length) {
  raiseError(messageId)->addArgView(arg, length);
}

void strPostMessageArgA(uint16_t messageId, const char* arg, uint32_t length) {
  raiseError(messageId)->addArgViewA(RtStringView(arg, length));
}

void strPostConversionFailed() { raiseDiag(RT_STATE_01004, RT_MSG_CONVERSION_FAILED, 0)->setExplicitState(u"01004"); }
