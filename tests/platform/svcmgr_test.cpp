// The service control manager stand-in: services live as registry keys, with the manager's codes
// for a name taken, a service unknown, a handle without the right, and a deletion that takes the
// whole key with it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/registry.h"
#include "platform/svcmgr.h"
#include "support/scratch_dir.h"

namespace {

class ServiceManager : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv(PLAT_REGISTRY_DIR_ENV, dir.path().c_str(), 1);
    ASSERT_EQ(0, PLAT_OpenSCManager(PLAT_SC_MANAGER_CREATE_SERVICE, &manager));
  }
  void TearDown() override {
    PLAT_CloseServiceHandle(manager);
    ::unsetenv(PLAT_REGISTRY_DIR_ENV);
  }
  crvtest::ScratchDir dir;
  PLAT_SC_HANDLE manager = nullptr;
};

TEST_F(ServiceManager, CreateOpenQueryDelete) {
  PLAT_SC_HANDLE s = nullptr;
  ASSERT_EQ(0, PLAT_CreateService(manager, "Sales", "Sales", PLAT_SERVICE_ALL_ACCESS, 16, 2, 1, "\"/p\" \"Sales\"", &s));
  PLAT_CloseServiceHandle(s);
  // Service names ignore case, so "sales" is already taken. The failed call also replaces the
  // closed handle in s with null.
  EXPECT_EQ(PLAT_SVC_EXISTS, PLAT_CreateService(manager, "sales", "x", PLAT_SERVICE_ALL_ACCESS, 16, 2, 1, "p", &s));
  EXPECT_EQ(nullptr, s);
  // A subkey of the service's own goes with it.
  PLAT_HKEY params = nullptr;
  ASSERT_EQ(0, PLAT_RegCreateKeyEx(PLAT_HKEY_LOCAL_MACHINE, PLAT_SVC_SERVICES_KEY "\\Sales\\Parameters", nullptr, 0,
                                   PLAT_KEY_ALL_ACCESS, &params, nullptr));
  PLAT_RegCloseKey(params);
  ASSERT_EQ(0, PLAT_OpenService(manager, "Sales", PLAT_SERVICE_QUERY_STATUS, &s));
  uint32_t state = 0;
  ASSERT_EQ(0, PLAT_QueryServiceStatus(s, &state));
  EXPECT_EQ(PLAT_SERVICE_STOPPED, state);
  // The state is set by name, not through s, yet the open handle reports it on the next query.
  ASSERT_EQ(0, PLAT_Svc_SetState("Sales", PLAT_SERVICE_RUNNING));
  ASSERT_EQ(0, PLAT_QueryServiceStatus(s, &state));
  EXPECT_EQ(PLAT_SERVICE_RUNNING, state);
  EXPECT_EQ(PLAT_SVC_ACCESS_DENIED, PLAT_DeleteService(s));  // opened without the delete right
  PLAT_CloseServiceHandle(s);
  ASSERT_EQ(0, PLAT_OpenService(manager, "Sales", PLAT_SERVICE_DELETE, &s));
  // Rights do not imply one another: a handle opened only for deletion cannot query.
  EXPECT_EQ(PLAT_SVC_ACCESS_DENIED, PLAT_QueryServiceStatus(s, &state));
  ASSERT_EQ(0, PLAT_DeleteService(s));
  PLAT_CloseServiceHandle(s);
  EXPECT_EQ(PLAT_SVC_DOES_NOT_EXIST, PLAT_OpenService(manager, "Sales", PLAT_SERVICE_QUERY_STATUS, &s));
  // The registry confirms that the whole key is gone, although it still had the Parameters subkey.
  EXPECT_EQ(PLAT_ERROR_FILE_NOT_FOUND,
            PLAT_RegOpenKeyEx(PLAT_HKEY_LOCAL_MACHINE, PLAT_SVC_SERVICES_KEY "\\Sales", 0, PLAT_KEY_READ, &params));
  EXPECT_EQ(PLAT_SVC_DOES_NOT_EXIST, PLAT_Svc_SetState("Sales", PLAT_SERVICE_RUNNING));
}

TEST_F(ServiceManager, NamesAndHandles) {
  PLAT_SC_HANDLE s = nullptr;
  // The backslash would split the name into two registry keys. The slash is refused here although
  // the registry accepts it within a key name.
  for (const char* name : {"", "a\\b", "a/b"})
    EXPECT_EQ(PLAT_SVC_INVALID_NAME, PLAT_CreateService(manager, name, name, PLAT_SERVICE_ALL_ACCESS, 16, 2, 1, "p", &s));
  // A key below Services without the manager's values is not a service.
  PLAT_HKEY k = nullptr;
  ASSERT_EQ(0, PLAT_RegCreateKeyEx(PLAT_HKEY_LOCAL_MACHINE, PLAT_SVC_SERVICES_KEY "\\EventLog", nullptr, 0,
                                   PLAT_KEY_ALL_ACCESS, &k, nullptr));
  PLAT_RegCloseKey(k);
  EXPECT_EQ(PLAT_SVC_DOES_NOT_EXIST, PLAT_OpenService(manager, "EventLog", PLAT_SERVICE_QUERY_STATUS, &s));
  PLAT_SC_HANDLE reader = nullptr;
  // Asking for no rights still yields a manager handle, but not one that can create a service.
  ASSERT_EQ(0, PLAT_OpenSCManager(0, &reader));
  EXPECT_EQ(PLAT_SVC_ACCESS_DENIED, PLAT_CreateService(reader, "X", "X", PLAT_SERVICE_ALL_ACCESS, 16, 2, 1, "p", &s));
  PLAT_CloseServiceHandle(reader);
  // A manager handle is not a service handle, and that is the error reported even when the output
  // pointer is null.
  EXPECT_EQ(PLAT_SVC_INVALID_HANDLE, PLAT_QueryServiceStatus(manager, nullptr));
  uint32_t state = 0;
  EXPECT_EQ(PLAT_SVC_INVALID_HANDLE, PLAT_QueryServiceStatus(manager, &state));
}

}  // namespace
