// The driver's own connection options, read after the framework has read its own and the server
// session is open.
#include <cstring>
#include <new>
#include <string>

#include "driver/drvconn.h"
#include "hxutilw/basediag.h"
#include "hxutilw/convert.h"
#include "hxutilw/ucnvconv.h"
#include "ram/ramalloc.h"

namespace {

enum class Kind { Discard, Text, Boolean, Unsigned, Signed };

struct DriverOption {
  const char16_t* shortKey;
  const char16_t* longKey;
  const char16_t* defaultText;  // null: none
  Kind kind;
  int unscramble;
  // Where the value goes: a text, or a number of the connection.
  RtStringW CorvantisConnection::*text;
  uint32_t CorvantisConnection::*number;
  int32_t CorvantisConnection::*signedNumber;
  uint32_t fallback;  // an unparsable number's value
};

// The database name is a framework field: reached by a base-class member pointer.
RtStringW CorvantisConnection::*const kDatabaseName = static_cast<RtStringW CorvantisConnection::*>(
    &BaseConnection::databaseName);

const DriverOption kOptions[] = {
    {u"DESC", u"Description", u"0", Kind::Discard, 0, nullptr, nullptr, nullptr, 0},
    {u"DB", u"DatabaseName", nullptr, Kind::Text, 0, kDatabaseName, nullptr, nullptr, 0},
    {u"DBUID", u"DBLogonID", nullptr, Kind::Text, 0, &CorvantisConnection::dbLogonId, nullptr, nullptr, 0},
    {u"DBPWD", u"DBPassword", nullptr, Kind::Text, 1, &CorvantisConnection::dbPassword, nullptr, nullptr, 0},
    {u"EDP", u"EnableDescribeParam", u"0", Kind::Boolean, 0, nullptr, &CorvantisConnection::enableDescribeParam,
     nullptr, 0},
    {u"FCT", u"FixCharTrim", u"0", Kind::Boolean, 0, nullptr, &CorvantisConnection::fixCharTrim, nullptr, 0},
    {u"SSCLCBL", u"CrvStaticCursorLongColBuffLen", u"4", Kind::Unsigned, 0, nullptr,
     &CorvantisConnection::staticCursorLongColBufferBytes, nullptr, 4},
    {u"FNO", u"FetchNextOnly", u"0", Kind::Boolean, 0, nullptr, &CorvantisConnection::fetchNextOnly, nullptr, 0},
    {u"BFFU", u"BlockFetchForUpdate", u"1", Kind::Boolean, 0, nullptr, &CorvantisConnection::blockFetchForUpdate,
     nullptr, 0},
    {u"GOP", u"GetOutputParams", u"7", Kind::Unsigned, 0, nullptr, &CorvantisConnection::getOutputParams, nullptr,
     7},
    {u"TWAS", u"TransliterationWorkaroundServer", u"0", Kind::Signed, 0, nullptr, nullptr,
     &CorvantisConnection::transliterationWorkaroundServer, 0},
    {u"LPBS", u"LimitParameterBindSize", u"0", Kind::Signed, 0, nullptr, nullptr,
     &CorvantisConnection::limitParameterBindSize, 0},
    {u"WABPD54", u"WABadParamDescribe54", u"0", Kind::Boolean, 0, nullptr, &CorvantisConnection::waBadParamDescribe54,
     nullptr, 0},
    {u"LCCS", u"LimitCursorColumnsize", u"0", Kind::Signed, 0, nullptr, nullptr,
     &CorvantisConnection::limitCursorColumnsize, 0},
    {u"MAWCP", u"MSAccessWorkaroundCreateParams", u"0", Kind::Boolean, 0, nullptr,
     &CorvantisConnection::msAccessWorkaroundCreateParams, nullptr, 0},
};

// The parser's diagnostic for a value that does not parse: the option falls back to its default
// and the connect goes on, so the record is a warning (an error record under a successful
// connect would be one the application is never told about).
void demoteParseDiagnostic() {
  RtError* record = currentNewestError();
  if (record == nullptr || record->isStatic()) return;
  record->flags |= RtError::Warning;
  record->stateId = RT_STATE_01000;
}

// Takes a value that authentication left for the framework's field.
int takePending(char16_t** pending, RtStringW& target) {
  if (*pending == nullptr) return 0;
  if (target.assignZ(*pending) != 0) return 1;
  // The pending value may be a password the server handed back: cleared before it is freed.
  std::memset(*pending, 0, std::char_traits<char16_t>::length(*pending) * sizeof(char16_t));
  ramFree(*pending);
  *pending = nullptr;
  return 0;
}

}  // namespace

int CorvantisConnection::readDriverOptionsW(RtValuePairsW* list) {
  // The framework starts every connect attempt (each failover round, a connect after a failed
  // one) from its own default mode; text between the driver and the client core stays UTF-8.
  if (unicodeMode == 1) unicodeMode = 3;
  if (sessionHandle == 0) return 0;
  if (characterConverter == nullptr) {
    auto* made = new (std::nothrow) CharConverter();
    if (made == nullptr) {
      ramReportOutOfMemory();
      return 1;
    }
    if (made->init(31) != 0) {
      delete made;
      return 1;
    }
    made->setMode(static_cast<int32_t>(codePageErrorMode));
    characterConverter = made;
  }
  if (takePending(&pendingLogonId, userId) != 0) return 1;
  if (takePending(&pendingPassword, password) != 0) return 1;

  for (const DriverOption& option : kOptions) {
    char16_t* value = nullptr;
    const int rc = getConnectOption(list, option.shortKey, option.longKey, option.defaultText, &value, nullptr,
                                    option.unscramble);
    if (rc != 0) return rc;
    RamHolder<char16_t> held(value);
    switch (option.kind) {
      case Kind::Discard:
        break;
      case Kind::Text: {
        RtStringW& target = this->*option.text;
        if (value == nullptr) {
          target.clear();
        } else if (target.assignZ(value) != 0) {
          return 1;
        }
        break;
      }
      case Kind::Boolean:
        this->*option.number = value != nullptr && value[0] == u'1' ? 1u : 0u;
        break;
      case Kind::Unsigned: {
        uint32_t n = option.fallback;
        if (value != nullptr && textToU32W(value, &n) != 0) {
          demoteParseDiagnostic();
          n = option.fallback;
        }
        // The static-cursor buffer is given in kilobytes.
        if (option.number == &CorvantisConnection::staticCursorLongColBufferBytes)
          n = n > UINT32_MAX / 1024u ? UINT32_MAX : n * 1024u;
        this->*option.number = n;
        break;
      }
      case Kind::Signed: {
        int32_t n = static_cast<int32_t>(option.fallback);
        if (value != nullptr && textToI32W(value, &n) != 0) {
          demoteParseDiagnostic();
          n = static_cast<int32_t>(option.fallback);
        }
        this->*option.signedNumber = n;
        break;
      }
    }
  }
  return 0;
}
