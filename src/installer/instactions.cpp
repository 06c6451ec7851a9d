/*
** instactions: see instactions.h.  The installer goes on whatever the actions find: the service
** check tells the user and the log, and answers the state it read for the package's conditions.
*/
#include "installer/instactions.h"

#include <vector>

#include "platform/svcmgr.h"
#include "platform/uiwindow.h"

namespace {

// The rights the check asks for, with the service manager's values.
constexpr uint32_t kScManagerEnumerateService = 0x0004;
constexpr uint32_t kServiceInterrogate = 0x0080;

const char kNotRunning[] =
    "The Corvantis Service %1 is not running.  To continue the installation, press OK and start up this Corvantis "
    "Service using the Corvantis Administration Tools after the installation.";
// %1 is the service and %2 the reason, filled in by instFormatMessageText in that argument order.
const char kStatusError[] = "Error getting status information of service %1.\nDetailed reason: %2";

int32_t showBox(PLAT_MSIHANDLE install, const std::string& text, uint32_t style) {
  // The converted text needs a name of its own so that the pointer stays valid while the box is
  // up.
  const std::u16string wide = instUtf16(text);
  return PLAT_MsiMessageBox(install, wide.c_str(), u"" INST_CAPTION, style);
}

// Logging is best effort: without a record the line is dropped and the action goes on. The record
// belongs to this function, which closes it after the message is processed.
void logInfo(PLAT_MSIHANDLE install, const std::string& text) {
  const PLAT_MSIHANDLE record = PLAT_MsiCreateRecord(1);
  if (record == 0) return;
  PLAT_MsiRecordSetString(record, 1, text.c_str());
  PLAT_MsiProcessMessage(install, PLAT_INSTALLMESSAGE_INFO, record);
  PLAT_MsiCloseHandle(record);
}

}  // namespace

uint32_t instPauseInstall(PLAT_MSIHANDLE /*install*/) { return 0; }

// On success chars is the length without the terminator; on "more data" it is the length needed,
// again without it, hence the + 1 on each pass. A value of 1500 characters fails with the first
// buffer of 1001 and fits the second of 1501. A failed read gives an empty string, which callers
// cannot tell from an empty property.
std::string instReadProperty(PLAT_MSIHANDLE install, const char* name) {
  // The whole value, however long: a cut service name would check some other service.
  std::string value(1000, '\0');
  for (int attempt = 0; attempt < 4; ++attempt) {
    uint32_t chars = static_cast<uint32_t>(value.size() + 1);
    std::vector<char> buffer(chars);
    const uint32_t rc = PLAT_MsiGetProperty(install, name, buffer.data(), &chars);
    if (rc == PLAT_MSI_SUCCESS) return std::string(buffer.data(), chars);
    if (rc != PLAT_MSI_MORE_DATA) return std::string();
    value.resize(chars);  // the value changed between the calls at worst: try again
  }
  return std::string();
}

// Works in a single pass and does not rescan what it inserts, so a service name that itself
// contains %2 comes out unchanged. %% gives one percent sign; a % before any other character, or
// at the very end, is copied as it is.
std::string instFormatMessageText(const std::string& text, const std::string& first, const std::string& second) {
  std::string out;
  out.reserve(text.size() + first.size() + second.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size()) {
      const char next = text[i + 1];
      if (next == '1' || next == '2') {
        out += next == '1' ? first : second;
        ++i;
        continue;
      }
      if (next == '%') {
        out += '%';
        ++i;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::string instSystemMessage(int32_t code) {
  switch (code) {
    case PLAT_SVC_ACCESS_DENIED:
      return "Access is denied.";
    case PLAT_SVC_INVALID_HANDLE:
      return "The handle is invalid.";
    case PLAT_MSI_NOT_ENOUGH_MEMORY:
      return "Not enough memory resources are available to process this command.";
    case PLAT_MSI_INVALID_PARAMETER:
      return "The parameter is incorrect.";
    case PLAT_SVC_INVALID_NAME:
      return "The filename, directory name, or volume label syntax is incorrect.";
    case PLAT_SVC_DOES_NOT_EXIST:
      return "The specified service does not exist as an installed service.";
    default:
      return "Unknown error " + std::to_string(code) + ".";
  }
}

// Malformed input never fails the conversion: each offending byte becomes one U+FFFD and decoding
// resumes at the next byte. E2 82 41 therefore gives U+FFFD, U+FFFD and 'A'. Leads C0 and C1 are
// refused outright because they could start only overlong forms, which is why the later check
// covers just the three- and four-byte ones.
std::u16string instUtf16(const std::string& text) {
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    uint32_t cp = 0;
    size_t extra = 0;
    if (lead < 0x80) {
      cp = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      cp = lead & 0x1F, extra = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      cp = lead & 0x0F, extra = 2;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      cp = lead & 0x07, extra = 3;
    } else {
      out += u'\uFFFD';
      ++i;
      continue;
    }
    // The last continuation byte must lie inside the string before any of them is read.
    bool ok = i + extra < text.size();
    for (size_t k = 1; ok && k <= extra; ++k) {
      const unsigned char c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) ok = false;
      else cp = (cp << 6) | (c & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not characters.
    if (ok && ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
               (cp >= 0xD800 && cp <= 0xDFFF)))
      ok = false;
    if (!ok) {
      out += u'\uFFFD';
      ++i;
      continue;
    }
    // Splits the code point into a surrogate pair. U+1F600 less 0x10000 is 0xF600; its upper bits
    // 0x3D give D83D and its low ten bits 0x200 give DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += extra + 1;
  }
  return out;
}

// Each step runs only if the one before it succeeded, so rc holds the first failure and a handle
// that was not obtained stays null. The result is the state that was read, or 0 when the query
// failed.
uint32_t instCheckService(PLAT_MSIHANDLE install, const std::string& service) {
  PLAT_SC_HANDLE manager = nullptr, handle = nullptr;
  uint32_t state = 0;
  int32_t rc = PLAT_OpenSCManager(kScManagerEnumerateService, &manager);
  if (rc == 0) rc = PLAT_OpenService(manager, service.c_str(), kServiceInterrogate | PLAT_SERVICE_QUERY_STATUS, &handle);
  // The stand-in keeps every state current, so there is nothing to interrogate first.
  if (rc == 0) rc = PLAT_QueryServiceStatus(handle, &state);
  // Both handles are released on every path, the service before its manager, and before any
  // message box, so they are not held while the user reads it.
  if (handle != nullptr) PLAT_CloseServiceHandle(handle);
  if (manager != nullptr) PLAT_CloseServiceHandle(manager);
  if (rc != 0) {
    const std::string reason = instSystemMessage(rc);
    showBox(install, instFormatMessageText(kStatusError, service, reason), UI_MB_ICONERROR);
    logInfo(install, reason);
    return 0;
  }
  // A service that is not running is no failure: the user is told and the real state is still
  // returned.
  if (state != PLAT_SERVICE_RUNNING)
    showBox(install, instFormatMessageText(kNotRunning, service, std::string()), INST_MB_ICONINFORMATION);
  return state;
}

uint32_t instCheckServiceStatus(PLAT_MSIHANDLE install) {
  return instCheckService(install, instReadProperty(install, INST_PROP_SERVICE));
}

// Chooses between two components that exclude each other: whichever one is set to local, the other
// is set to absent. If the system component is already installed, neither selection is touched.
// The results of the two set calls are not looked at, and the action answers 0 in every case.
uint32_t instWriteToSystem32(PLAT_MSIHANDLE install) {
  const std::string copy = instReadProperty(install, INST_PROP_COPYDRIVERS);
  // An unreadable component counts as not installed, never as whatever the stack held.
  int32_t installed = PLAT_INSTALLSTATE_UNKNOWN, action = PLAT_INSTALLSTATE_UNKNOWN;
  // The call fills both states, but only the installed one decides anything here.
  if (PLAT_MsiGetComponentState(install, INST_COMPONENT_SYSTEM32, &installed, &action) != PLAT_MSI_SUCCESS)
    installed = PLAT_INSTALLSTATE_UNKNOWN;
  if (installed == PLAT_INSTALLSTATE_LOCAL) return 0;
  // The comparison is exact: "true", an empty value or a property that could not be read all
  // select the registry component.
  const bool system32 = copy == "TRUE";
  PLAT_MsiSetComponentState(install, INST_COMPONENT_SYSTEM32,
                            system32 ? PLAT_INSTALLSTATE_LOCAL : PLAT_INSTALLSTATE_ABSENT);
  PLAT_MsiSetComponentState(install, INST_COMPONENT_REGISTRY,
                            system32 ? PLAT_INSTALLSTATE_ABSENT : PLAT_INSTALLSTATE_LOCAL);
  return 0;
}
