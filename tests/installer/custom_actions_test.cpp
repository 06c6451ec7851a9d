// The custom-action library as an installer uses it: loaded with dlopen, each action called with a
// session handle of the scripted installer, against services of the service-manager stand-in.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <set>
#include <string>

#include "installer/instactions.h"
#include "platform/registry.h"
#include "platform/svcmgr.h"
#include "support/command_output.h"
#include "support/scratch_dir.h"
#include "support/scripted_msi.h"
#include "support/scripted_ui.h"

namespace {

typedef uint32_t (*Action)(PLAT_MSIHANDLE);

const std::u16string kCaption = u"Corvantis Server Installer";

// Spells out the full expected text around the name, so a changed word in the library's message
// makes the test fail.
std::u16string notRunningText(const std::u16string& name) {
  return u"The Corvantis Service " + name +
         u" is not running.  To continue the installation, press OK and start up this Corvantis Service using the "
         u"Corvantis Administration Tools after the installation.";
}

class CustomActions : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv(PLAT_REGISTRY_DIR_ENV, dir.path().c_str(), 1);
    library = ::dlopen(CRVINSTCA_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    checkService = reinterpret_cast<Action>(::dlsym(library, "CheckServiceStatus"));
    checkAgent = reinterpret_cast<Action>(::dlsym(library, "CheckAgentStatus"));
    writeToSystem32 = reinterpret_cast<Action>(::dlsym(library, "WriteToSystem32"));
    pauseInstall = reinterpret_cast<Action>(::dlsym(library, "PauseInstall"));
    // All four lookups must succeed before a test body runs, since calling a null pointer would
    // end the whole test program.
    ASSERT_TRUE(checkService && checkAgent && writeToSystem32 && pauseInstall);
    // Boxes raised through the session land in ui.messages. Without this link the session has no
    // interface, a case one test below sets up on purpose.
    session.userInterface = &ui;
  }
  void TearDown() override {
    // TearDown runs even after SetUp has failed, so the library may never have been loaded.
    if (library != nullptr) ::dlclose(library);
    ::unsetenv(PLAT_REGISTRY_DIR_ENV);
  }
  // Installs a service and then puts it in the wanted state. The state is set by name, which is
  // why both handles can be closed before that step.
  void addService(const char* name, uint32_t state) {
    PLAT_SC_HANDLE manager = nullptr, service = nullptr;
    ASSERT_EQ(0, PLAT_OpenSCManager(PLAT_SC_MANAGER_CREATE_SERVICE, &manager));
    ASSERT_EQ(0, PLAT_CreateService(manager, name, name, PLAT_SERVICE_ALL_ACCESS, 16, 2, 1, "/opt/crv/srv", &service));
    PLAT_CloseServiceHandle(service);
    PLAT_CloseServiceHandle(manager);
    ASSERT_EQ(0, PLAT_Svc_SetState(name, state));
  }

  crvtest::ScratchDir dir;
  void* library = nullptr;
  Action checkService = nullptr, checkAgent = nullptr, writeToSystem32 = nullptr, pauseInstall = nullptr;
  uitest::ScriptedUi ui;
  msitest::ScriptedMsiSession session;
};

TEST_F(CustomActions, ARunningServicePassesWithoutAWord) {
  addService("CrvServer", PLAT_SERVICE_RUNNING);
  session.properties["CustomActionData"] = "CrvServer";
  msitest::ScriptedMsiSession::Open open(&session);
  // The check answers with the service's state, not with a success code: 4 stands for running, and
  // 0 is kept for a state that could not be read.
  EXPECT_EQ(4u, checkService(open.handle));
  EXPECT_TRUE(ui.messages.empty());
  EXPECT_TRUE(session.messages.empty());
}

TEST_F(CustomActions, AServiceNotRunningIsNamedInOneInformationBox) {
  // The name is shown as it stands: what looks like an insert in it is not expanded again.
  const struct {
    const char* name;
    uint32_t state;
    std::u16string shown;
  } cases[] = {
      {"CrvServer", PLAT_SERVICE_STOPPED, u"CrvServer"},
      {"CrvAgent", PLAT_SERVICE_START_PENDING, u"CrvAgent"},
      {"Svc %2 %1 %%", PLAT_SERVICE_STOPPED, u"Svc %2 %1 %%"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    addService(c.name, c.state);
    // The interface lives through all the cases, so old boxes are dropped before the count of one
    // is checked.
    ui.messages.clear();
    session.properties["CustomActionData"] = c.name;
    msitest::ScriptedMsiSession::Open open(&session);
    // The box is only information; the caller still receives the actual state, such as stopped or
    // start pending.
    EXPECT_EQ(c.state, checkService(open.handle));
    ASSERT_EQ(1u, ui.messages.size());
    EXPECT_EQ(notRunningText(c.shown), ui.messages[0].text);
    EXPECT_EQ(kCaption, ui.messages[0].caption);
    EXPECT_EQ(INST_MB_ICONINFORMATION, ui.messages[0].style);
    EXPECT_EQ(nullptr, ui.messages[0].owner);
    EXPECT_TRUE(session.messages.empty());
  }
}

TEST_F(CustomActions, TheAgentsNameIsTheSameCheck) {
  // Both exported names lead to one function, so the service to check is chosen by
  // CustomActionData and not by the name that was called.
  EXPECT_EQ(reinterpret_cast<void*>(checkService), reinterpret_cast<void*>(checkAgent));
  addService("CrvAgent", PLAT_SERVICE_STOPPED);
  session.properties["CustomActionData"] = "CrvAgent";
  msitest::ScriptedMsiSession::Open open(&session);
  EXPECT_EQ(1u, checkAgent(open.handle));
  EXPECT_EQ(1u, ui.messages.size());
}

TEST_F(CustomActions, AServiceThatCannotBeReadGivesTheReasonInABoxAndTheLog) {
  // The complete name is expected again in the box text, so a property read that cut it short
  // would be noticed.
  const std::string longName(1500, 'n');  // longer than any property buffer of a fixed size
  const struct {
    std::string name;
    const char* reason;
  } cases[] = {
      {"NoSuchService", "The specified service does not exist as an installed service."},
      {"", "The filename, directory name, or volume label syntax is incorrect."},
      {longName, "The filename, directory name, or volume label syntax is incorrect."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 20));
    ui.messages.clear();
    session.messages.clear();
    session.properties["CustomActionData"] = c.name;
    msitest::ScriptedMsiSession::Open open(&session);
    // No state could be read, so the answer is 0, which differs from the stopped state, 1.
    EXPECT_EQ(0u, checkService(open.handle));
    ASSERT_EQ(1u, ui.messages.size());
    // The box names the service and gives the reason, while the log record below carries the
    // reason alone.
    EXPECT_EQ(instUtf16("Error getting status information of service " + c.name + ".\nDetailed reason: " + c.reason),
              ui.messages[0].text);
    EXPECT_EQ(kCaption, ui.messages[0].caption);
    EXPECT_EQ(static_cast<uint32_t>(UI_MB_ICONERROR), ui.messages[0].style);
    ASSERT_EQ(1u, session.messages.size());
    EXPECT_EQ(PLAT_INSTALLMESSAGE_INFO, session.messages[0].type);
    // Record fields count from 1, so a record with one text has two entries here and the text is
    // at index 1.
    ASSERT_EQ(2u, session.messages[0].fields.size());
    EXPECT_EQ(c.reason, session.messages[0].fields[1]);
  }
}

TEST_F(CustomActions, WithoutAUserInterfaceTheCheckStillAnswersTheState) {
  addService("CrvServer", PLAT_SERVICE_STOPPED);
  // The state is still answered, but the box has nowhere to go, so ui stays empty although it
  // exists.
  session.userInterface = nullptr;
  session.properties["CustomActionData"] = "CrvServer";
  msitest::ScriptedMsiSession::Open open(&session);
  EXPECT_EQ(1u, checkService(open.handle));
  EXPECT_TRUE(ui.messages.empty());
}

// Only the exact text TRUE picks the system directory; lower case, a trailing blank or an unset
// property picks the registry component. The two components always get opposite states, so one of
// them is installed and the other is not. A component already installed locally in the system
// directory turns the whole choice off.
TEST_F(CustomActions, TheComponentChoiceFollowsCopyDrivers) {
  // Preset as the requested action of both components. It is none of the states the action sets,
  // so finding it again proves the component was left alone.
  const int32_t unchanged = 99;
  const struct {
    const char* copyDrivers;  // null: the property is not set
    int32_t installed;
    int32_t system32;
    int32_t registry;
  } cases[] = {
      {"TRUE", PLAT_INSTALLSTATE_ABSENT, PLAT_INSTALLSTATE_LOCAL, PLAT_INSTALLSTATE_ABSENT},
      {"TRUE", PLAT_INSTALLSTATE_UNKNOWN, PLAT_INSTALLSTATE_LOCAL, PLAT_INSTALLSTATE_ABSENT},
      {"true", PLAT_INSTALLSTATE_ABSENT, PLAT_INSTALLSTATE_ABSENT, PLAT_INSTALLSTATE_LOCAL},
      {"TRUE ", PLAT_INSTALLSTATE_ABSENT, PLAT_INSTALLSTATE_ABSENT, PLAT_INSTALLSTATE_LOCAL},
      {"FALSE", PLAT_INSTALLSTATE_ABSENT, PLAT_INSTALLSTATE_ABSENT, PLAT_INSTALLSTATE_LOCAL},
      {nullptr, PLAT_INSTALLSTATE_ABSENT, PLAT_INSTALLSTATE_ABSENT, PLAT_INSTALLSTATE_LOCAL},
      // Already in the system directory: nothing changes, whatever the property says.
      {"FALSE", PLAT_INSTALLSTATE_LOCAL, unchanged, unchanged},
      {"TRUE", PLAT_INSTALLSTATE_LOCAL, unchanged, unchanged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.copyDrivers != nullptr ? c.copyDrivers : "(unset)") + " installed " +
                 std::to_string(c.installed));
    // A fresh session for each case keeps the property truly unset where it should be and starts
    // the list of state changes empty.
    msitest::ScriptedMsiSession s;
    if (c.copyDrivers != nullptr) s.properties["COPYDRIVERS"] = c.copyDrivers;
    s.components["WriteToSystem32"] = {c.installed, unchanged};
    s.components["RegistryForINSTALLDIR"] = {PLAT_INSTALLSTATE_UNKNOWN, unchanged};
    msitest::ScriptedMsiSession::Open open(&s);
    EXPECT_EQ(0u, writeToSystem32(open.handle));
    EXPECT_EQ(c.system32, s.components["WriteToSystem32"].action);
    EXPECT_EQ(c.registry, s.components["RegistryForINSTALLDIR"].action);
    // A choice makes two changes, one per component; an untouched case must make none, not even
    // one that sets the same value again.
    EXPECT_EQ(c.system32 == unchanged ? 0u : 2u, s.stateChanges.size());
  }
}

TEST_F(CustomActions, APackageWithoutTheComponentsStillSucceeds) {
  // The installer refuses both state changes; the action answers as always and the installation
  // goes on.
  msitest::ScriptedMsiSession s;
  s.properties["COPYDRIVERS"] = "TRUE";
  msitest::ScriptedMsiSession::Open open(&s);
  EXPECT_EQ(0u, writeToSystem32(open.handle));
  EXPECT_TRUE(s.stateChanges.empty());
  // Handle 0 belongs to no session, so the property cannot be read, yet the answer stays 0.
  EXPECT_EQ(0u, writeToSystem32(0));
  EXPECT_EQ(0u, checkService(0));  // no session: nothing can be read or shown
}

TEST_F(CustomActions, PauseDoesNothingAndSucceeds) {
  // Sets a property the other actions would react to, so the empty lists below show that this one
  // ignores it.
  session.properties["CustomActionData"] = "x";
  msitest::ScriptedMsiSession::Open open(&session);
  EXPECT_EQ(0u, pauseInstall(open.handle));
  EXPECT_EQ(0u, pauseInstall(0));
  EXPECT_TRUE(ui.messages.empty());
  EXPECT_TRUE(session.messages.empty());
  EXPECT_TRUE(session.stateChanges.empty());
}

TEST(CustomActionLibrary, ExportsExactlyTheActions) {
  int status = 0;
  std::string table;
  const std::set<std::string> exported = crvtest::definedDynamicSymbols(CRVINSTCA_PATH, &status, &table);
  ASSERT_EQ(status, 0) << table;
  // Compares the complete set, so an extra symbol that leaks out of the library fails just as a
  // missing action does.
  EXPECT_EQ(exported, (std::set<std::string>{"CheckAgentStatus", "CheckServiceStatus", "PauseInstall", "WriteToSystem32"}));
}

}  // namespace
