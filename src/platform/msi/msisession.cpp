/*
** msisession: see msisession.h.  One table of handles for the process, sessions and records side
** by side; the session's own operations run outside the table's lock, so an installer may call
** back into the stand-in from them.
*/
#include "platform/msisession.h"

#include <cstring>
#include <map>
#include <mutex>
#include <new>

#include "platform/uiwindow.h"

namespace {

// Gives C callers numeric handles for two things: an installer's session object, which stays the
// installer's, and a record of strings, which the table owns. A call that takes a handle looks it
// up first, then checks its other arguments and passes the work to the session. Message text
// travels through a record: create it, set its fields by number, hand it to PLAT_MsiProcessMessage
// with a session, then close it. In the property, component and message calls an exception from
// the session becomes a failure result, so it does not cross the C boundary.
struct Entry {
  PlatformMsiSession* session = nullptr;  // null: a record
  std::vector<std::string> fields;
};

// Guards both the table and lastHandle; a session's methods must not be called while it is held,
// since they may come back here and lock it again.
std::mutex tableLock;
std::map<PLAT_MSIHANDLE, Entry>& table() {
  static std::map<PLAT_MSIHANDLE, Entry> entries;
  return entries;
}
PLAT_MSIHANDLE lastHandle = 0;

// Numbers go upward, so a closed handle's number is not given out again until the counter has
// wrapped. The search is bounded, so a crowded table ends in 0 instead of looping with the lock
// held.
PLAT_MSIHANDLE add(Entry entry) {
  std::lock_guard<std::mutex> hold(tableLock);
  auto& entries = table();
  // Handles are never 0; a wrapped counter skips the ones still open.
  for (uint32_t tries = 0; tries < 1000000; ++tries) {
    if (++lastHandle == 0) continue;
    if (entries.count(lastHandle) != 0) continue;
    entries.emplace(lastHandle, std::move(entry));
    return lastHandle;
  }
  return 0;
}

PlatformMsiSession* sessionOf(PLAT_MSIHANDLE handle) {
  std::lock_guard<std::mutex> hold(tableLock);
  auto it = table().find(handle);
  // A record's entry also yields null here, so callers answer a record handle exactly like an
  // unknown one.
  return it != table().end() ? it->second.session : nullptr;
}

}  // namespace

extern "C" {

PLAT_MSIHANDLE PLAT_MsiOpenSession(PlatformMsiSession* session) {
  if (session == nullptr) return 0;
  try {
    Entry e;
    e.session = session;
    return add(std::move(e));
  } catch (...) {
    return 0;
  }
}

uint32_t PLAT_MsiGetProperty(PLAT_MSIHANDLE install, const char* name, char* value, uint32_t* chars) {
  PlatformMsiSession* s = sessionOf(install);
  if (s == nullptr) return PLAT_MSI_INVALID_HANDLE;
  if (name == nullptr || chars == nullptr || (value != nullptr && *chars == 0)) return PLAT_MSI_INVALID_PARAMETER;
  try {
    std::string text;
    if (!s->getProperty(name, &text)) return PLAT_MSI_FUNCTION_FAILED;
    // The caller's room must be saved before *chars is overwritten with the length. For the text
    // "abcd" and room 4, "abc" and a terminator are copied, *chars becomes 4 and the answer is
    // PLAT_MSI_MORE_DATA; room 5 would have been enough.
    const uint32_t room = *chars;
    *chars = static_cast<uint32_t>(text.size());
    if (value == nullptr) return PLAT_MSI_SUCCESS;
    const size_t copied = text.size() < room ? text.size() : room - 1;
    std::memcpy(value, text.data(), copied);
    value[copied] = '\0';
    return text.size() < room ? PLAT_MSI_SUCCESS : PLAT_MSI_MORE_DATA;
  } catch (const std::bad_alloc&) {
    return PLAT_MSI_NOT_ENOUGH_MEMORY;
  } catch (...) {
    return PLAT_MSI_FUNCTION_FAILED;
  }
}

uint32_t PLAT_MsiSetProperty(PLAT_MSIHANDLE install, const char* name, const char* value) {
  PlatformMsiSession* s = sessionOf(install);
  if (s == nullptr) return PLAT_MSI_INVALID_HANDLE;
  if (name == nullptr || name[0] == '\0') return PLAT_MSI_INVALID_PARAMETER;
  try {
    return s->setProperty(name, value != nullptr ? value : "") ? PLAT_MSI_SUCCESS : PLAT_MSI_FUNCTION_FAILED;
  } catch (...) {
    return PLAT_MSI_FUNCTION_FAILED;
  }
}

uint32_t PLAT_MsiGetComponentState(PLAT_MSIHANDLE install, const char* component, int32_t* installed,
                                   int32_t* action) {
  PlatformMsiSession* s = sessionOf(install);
  if (s == nullptr) return PLAT_MSI_INVALID_HANDLE;
  if (component == nullptr || installed == nullptr || action == nullptr) return PLAT_MSI_INVALID_PARAMETER;
  try {
    return s->getComponentState(component, installed, action);
  } catch (...) {
    return PLAT_MSI_FUNCTION_FAILED;
  }
}

uint32_t PLAT_MsiSetComponentState(PLAT_MSIHANDLE install, const char* component, int32_t state) {
  PlatformMsiSession* s = sessionOf(install);
  if (s == nullptr) return PLAT_MSI_INVALID_HANDLE;
  if (component == nullptr) return PLAT_MSI_INVALID_PARAMETER;
  try {
    return s->setComponentState(component, state);
  } catch (...) {
    return PLAT_MSI_FUNCTION_FAILED;
  }
}

PLAT_MSIHANDLE PLAT_MsiCreateRecord(uint32_t fields) {
  if (fields > PLAT_MSI_MAX_RECORD_FIELDS) return 0;
  try {
    Entry e;
    // One slot more than asked for, as field 0 exists too: a record of 2 fields accepts the
    // indexes 0, 1 and 2, and PLAT_MsiRecordSetString refuses 3.
    e.fields.resize(static_cast<size_t>(fields) + 1);
    return add(std::move(e));
  } catch (...) {
    return 0;
  }
}

uint32_t PLAT_MsiRecordSetString(PLAT_MSIHANDLE record, uint32_t field, const char* value) {
  // The lock is held to the end because the entry is changed in place; a close on another thread
  // could otherwise free it in the middle.
  std::lock_guard<std::mutex> hold(tableLock);
  auto it = table().find(record);
  if (it == table().end() || it->second.session != nullptr) return PLAT_MSI_INVALID_HANDLE;
  if (field >= it->second.fields.size()) return PLAT_MSI_INVALID_PARAMETER;
  try {
    it->second.fields[field] = value != nullptr ? value : "";
  } catch (...) {
    return PLAT_MSI_NOT_ENOUGH_MEMORY;
  }
  return PLAT_MSI_SUCCESS;
}

int32_t PLAT_MsiProcessMessage(PLAT_MSIHANDLE install, int32_t type, PLAT_MSIHANDLE record) {
  PlatformMsiSession* s = nullptr;
  std::vector<std::string> fields;
  try {
    std::lock_guard<std::mutex> hold(tableLock);
    auto session = table().find(install);
    auto rec = table().find(record);
    if (session == table().end() || session->second.session == nullptr) return -1;
    if (rec == table().end() || rec->second.session != nullptr) return -1;
    s = session->second.session;
    // The fields are copied so that the session can be called after the lock is released, even if
    // the record is closed or changed meanwhile.
    fields = rec->second.fields;
  } catch (...) {
    return -1;
  }
  try {
    return s->processMessage(type, fields);
  } catch (...) {
    return -1;
  }
}

int32_t PLAT_MsiMessageBox(PLAT_MSIHANDLE install, const char16_t* text, const char16_t* caption, uint32_t style) {
  PlatformMsiSession* s = sessionOf(install);
  if (s == nullptr) return 0;
  PlatformUi* ui = s->ui();
  return ui != nullptr ? ui->messageBox(nullptr, text, caption, style) : 0;
}

uint32_t PLAT_MsiCloseHandle(PLAT_MSIHANDLE handle) {
  std::lock_guard<std::mutex> hold(tableLock);
  // Closing 0 is allowed and does nothing, as the installer's own function.
  if (handle == 0) return PLAT_MSI_SUCCESS;
  return table().erase(handle) != 0 ? PLAT_MSI_SUCCESS : PLAT_MSI_INVALID_HANDLE;
}

}  // extern "C"
