/*
** svcmgr: see svcmgr.h.  Everything the manager knows is in the registry stand-in, so a second
** process sees the services the first one made.
*/
#include "platform/svcmgr.h"

#include <cstring>
#include <new>
#include <string>

#include "platform/registry.h"

// Implements the service calls as reads and writes of registry keys. A handle carries just a kind,
// the access asked for and, for a service, its name; no registry key stays open between calls.
// Callers first open the manager, pass that handle to create or open a service, then query or
// delete through the service handle, and close each handle themselves. Each operation finds the
// key again by name, so a handle kept after its service is deleted gets 1060, and it works again
// if a service of that name is created later.
struct PLAT_ScHandleRec {
  uint32_t magic;
  bool manager;
  uint32_t access;
  std::string name;
};

namespace {

constexpr uint32_t kMagic = 0x53434D48;  // "SCMH"
constexpr int kMaxDepth = 16;            // how deep a service's key tree is deleted

// The kind must match too: a service handle passed where the manager is expected counts as invalid
// (6).
bool valid(PLAT_SC_HANDLE h, bool manager) { return h != nullptr && h->magic == kMagic && h->manager == manager; }

/* Names Windows refuses: empty, too long for a key, or with a path separator. */
bool validName(const char* name) {
  // A separator has to be refused because keyOf appends the name to a path: "a\b" would address
  // key b below a instead of one service.
  if (name == nullptr || name[0] == '\0' || std::strlen(name) > 256) return false;
  return std::strpbrk(name, "\\/") == nullptr;
}

std::string keyOf(const char* name) { return std::string(PLAT_SVC_SERVICES_KEY "\\") + name; }

/* A service is a key with the manager's "Type" value; the EventLog key below Services is not. */
bool exists(const char* name) {
  PLAT_HKEY key = nullptr;
  if (PLAT_RegOpenKeyEx(PLAT_HKEY_LOCAL_MACHINE, keyOf(name).c_str(), 0, PLAT_KEY_READ, &key) != 0) return false;
  // With null data the query reports just the size, so the value's presence is tested without
  // reading it.
  uint32_t type = 0, size = 0;
  bool found = PLAT_RegQueryValueEx(key, "Type", &type, nullptr, &size) == 0;
  PLAT_RegCloseKey(key);
  return found;
}

int32_t setDword(PLAT_HKEY key, const char* name, uint32_t value) {
  return PLAT_RegSetValueEx(key, name, PLAT_REG_DWORD, reinterpret_cast<const uint8_t*>(&value), sizeof value);
}

int32_t setText(PLAT_HKEY key, const char* name, const char* text) {
  // The terminating NUL is stored as well, so "abc" takes 4 bytes. The text must not be null.
  return PLAT_RegSetValueEx(key, name, PLAT_REG_SZ, reinterpret_cast<const uint8_t*>(text),
                            static_cast<uint32_t>(std::strlen(text) + 1));
}

/* Deletes parent\name with every key below it. */
int32_t deleteTree(PLAT_HKEY parent, const std::string& name, int depth) {
  // The service's own key is depth 0, so keys down to depth 16 are deleted and one at 17 makes the
  // whole call fail with 5.
  if (depth > kMaxDepth) return PLAT_ERROR_ACCESS_DENIED;
  PLAT_HKEY key = nullptr;
  int32_t rc = PLAT_RegOpenKeyEx(parent, name.c_str(), 0, PLAT_KEY_ALL_ACCESS, &key);
  if (rc != 0) return rc;
  // Children are taken from index 0 each time, since each deletion shifts the rest.
  for (int guard = 0; guard < 100000; ++guard) {
    char child[PLAT_REG_MAX_KEY_NAME + 1];
    // Set again on every pass, because the enumeration overwrites it with the length of the name
    // it returned.
    uint32_t size = sizeof child;
    rc = PLAT_RegEnumKeyEx(key, 0, child, &size);
    if (rc == PLAT_ERROR_NO_MORE_ITEMS) break;
    if (rc == 0) rc = deleteTree(key, child, depth + 1);
    // Subkeys deleted so far stay deleted, but this key keeps its values. A service therefore
    // still has its "Type" and the deletion can be tried again.
    if (rc != 0) {
      PLAT_RegCloseKey(key);
      return rc;
    }
  }
  PLAT_RegCloseKey(key);
  // Comes last because a key with subkeys is refused (5). The parent handle must carry DELETE,
  // which PLAT_KEY_ALL_ACCESS includes.
  return PLAT_RegDeleteKey(parent, name.c_str());
}

// Leaves *out untouched on failure; the callers have already set it to null.
int32_t newHandle(bool manager, uint32_t access, const char* name, PLAT_SC_HANDLE* out) {
  auto* h = new (std::nothrow) PLAT_ScHandleRec{kMagic, manager, access, std::string()};
  if (h == nullptr) return PLAT_ERROR_NOT_ENOUGH_MEMORY;
  // Copying the name can throw even though the record came from a nothrow new; the exception
  // becomes result code 8.
  try {
    if (name != nullptr) h->name = name;
  } catch (...) {
    delete h;
    return PLAT_ERROR_NOT_ENOUGH_MEMORY;
  }
  *out = h;
  return 0;
}

}  // namespace

int32_t PLAT_OpenSCManager(uint32_t access, PLAT_SC_HANDLE* manager) {
  if (manager == nullptr) return PLAT_ERROR_INVALID_PARAMETER;
  *manager = nullptr;
  PLAT_HKEY key = nullptr;
  // Creating the key, or opening it if present, shows that the registry can be used and gives
  // later calls their parent key. The key handle itself isn't kept.
  int32_t rc = PLAT_RegCreateKeyEx(PLAT_HKEY_LOCAL_MACHINE, PLAT_SVC_SERVICES_KEY, nullptr, 0, PLAT_KEY_ALL_ACCESS,
                                   &key, nullptr);
  if (rc != 0) return rc == PLAT_ERROR_NOT_ENOUGH_MEMORY ? rc : PLAT_SVC_ACCESS_DENIED;
  PLAT_RegCloseKey(key);
  return newHandle(true, access, nullptr, manager);
}

int32_t PLAT_CreateService(PLAT_SC_HANDLE manager, const char* name, const char* displayName, uint32_t access,
                           uint32_t serviceType, uint32_t startType, uint32_t errorControl, const char* binaryPath,
                           PLAT_SC_HANDLE* service) {
  if (!valid(manager, true)) return PLAT_SVC_INVALID_HANDLE;
  if (service == nullptr || binaryPath == nullptr) return PLAT_ERROR_INVALID_PARAMETER;
  *service = nullptr;
  if (!validName(name)) return PLAT_SVC_INVALID_NAME;
  if ((manager->access & PLAT_SC_MANAGER_CREATE_SERVICE) == 0) return PLAT_SVC_ACCESS_DENIED;
  // A key without "Type" passes this test, so the create call below opens it and the values are
  // written into it.
  if (exists(name)) return PLAT_SVC_EXISTS;
  PLAT_HKEY key = nullptr;
  int32_t rc = PLAT_RegCreateKeyEx(PLAT_HKEY_LOCAL_MACHINE, keyOf(name).c_str(), nullptr, 0, PLAT_KEY_ALL_ACCESS, &key,
                                   nullptr);
  if (rc != 0) return rc;
  // "Type" goes last: it is what makes the key a service.
  if (rc == 0) rc = setText(key, "DisplayName", displayName != nullptr ? displayName : name);
  // After the first failure the remaining writes are skipped and that code is returned. "Type" is
  // then missing, so the key doesn't count as a service and the name can be used for another
  // attempt.
  if (rc == 0) rc = setText(key, "ImagePath", binaryPath);
  if (rc == 0) rc = setDword(key, "Start", startType);
  if (rc == 0) rc = setDword(key, "ErrorControl", errorControl);
  if (rc == 0) rc = setDword(key, "CurrentState", PLAT_SERVICE_STOPPED);
  if (rc == 0) rc = setDword(key, "Type", serviceType);
  PLAT_RegCloseKey(key);
  if (rc != 0) return rc;
  return newHandle(false, access, name, service);
}

int32_t PLAT_OpenService(PLAT_SC_HANDLE manager, const char* name, uint32_t access, PLAT_SC_HANDLE* service) {
  if (!valid(manager, true)) return PLAT_SVC_INVALID_HANDLE;
  if (service == nullptr) return PLAT_ERROR_INVALID_PARAMETER;
  *service = nullptr;
  if (!validName(name)) return PLAT_SVC_INVALID_NAME;
  if (!exists(name)) return PLAT_SVC_DOES_NOT_EXIST;
  return newHandle(false, access, name, service);
}

int32_t PLAT_QueryServiceStatus(PLAT_SC_HANDLE service, uint32_t* currentState) {
  if (!valid(service, false)) return PLAT_SVC_INVALID_HANDLE;
  if (currentState == nullptr) return PLAT_ERROR_INVALID_PARAMETER;
  if ((service->access & PLAT_SERVICE_QUERY_STATUS) == 0) return PLAT_SVC_ACCESS_DENIED;
  PLAT_HKEY key = nullptr;
  if (PLAT_RegOpenKeyEx(PLAT_HKEY_LOCAL_MACHINE, keyOf(service->name.c_str()).c_str(), 0, PLAT_KEY_READ, &key) != 0)
    return PLAT_SVC_DOES_NOT_EXIST;
  uint32_t type = 0, value = 0, size = sizeof value;
  int32_t rc = PLAT_RegQueryValueEx(key, "CurrentState", &type, reinterpret_cast<uint8_t*>(&value), &size);
  // A state that is missing, unreadable or not a DWORD is reported as stopped, with result 0.
  PLAT_RegCloseKey(key);
  *currentState = rc == 0 && type == PLAT_REG_DWORD ? value : PLAT_SERVICE_STOPPED;
  return 0;
}

// The handle stays allocated after a successful deletion and still has to be closed.
int32_t PLAT_DeleteService(PLAT_SC_HANDLE service) {
  if (!valid(service, false)) return PLAT_SVC_INVALID_HANDLE;
  if ((service->access & PLAT_SERVICE_DELETE) == 0) return PLAT_SVC_ACCESS_DENIED;
  if (!exists(service->name.c_str())) return PLAT_SVC_DOES_NOT_EXIST;
  PLAT_HKEY services = nullptr;
  int32_t rc = PLAT_RegOpenKeyEx(PLAT_HKEY_LOCAL_MACHINE, PLAT_SVC_SERVICES_KEY, 0, PLAT_KEY_ALL_ACCESS, &services);
  if (rc != 0) return rc;
  rc = deleteTree(services, service->name, 0);
  PLAT_RegCloseKey(services);
  return rc;
}

int32_t PLAT_CloseServiceHandle(PLAT_SC_HANDLE handle) {
  // Tests the magic directly instead of calling valid(), since both kinds of handle are closed
  // here.
  if (handle == nullptr || handle->magic != kMagic) return PLAT_SVC_INVALID_HANDLE;
  handle->magic = 0;
  delete handle;
  return 0;
}

int32_t PLAT_Svc_SetState(const char* name, uint32_t currentState) {
  if (!validName(name)) return PLAT_SVC_INVALID_NAME;
  // Keeps a state from being written into a key below Services that isn't a service. No handle is
  // involved, so no access right is checked.
  if (!exists(name)) return PLAT_SVC_DOES_NOT_EXIST;
  PLAT_HKEY key = nullptr;
  int32_t rc = PLAT_RegOpenKeyEx(PLAT_HKEY_LOCAL_MACHINE, keyOf(name).c_str(), 0, PLAT_KEY_ALL_ACCESS, &key);
  if (rc != 0) return rc;
  rc = setDword(key, "CurrentState", currentState);
  PLAT_RegCloseKey(key);
  return rc;
}
