/*
** scripted_msi: an installer session for tests that plays the installer.  The test fills in the
** properties and the components' states, opens a handle (Open) and hands it to a custom action;
** afterwards it reads every state the action set and every message it sent to the log.  Message
** boxes go to the user interface given (a ScriptedUi records them), none when null.
*/
#ifndef TESTS_SUPPORT_SCRIPTED_MSI_H
#define TESTS_SUPPORT_SCRIPTED_MSI_H

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/msisession.h"

namespace msitest {

struct ComponentState {
  int32_t installed = PLAT_INSTALLSTATE_UNKNOWN;
  int32_t action = PLAT_INSTALLSTATE_UNKNOWN;
};

struct LoggedMessage {
  int32_t type;
  std::vector<std::string> fields;
};

class ScriptedMsiSession : public PlatformMsiSession {
 public:
  std::map<std::string, std::string> properties;
  std::map<std::string, ComponentState> components;
  PlatformUi* userInterface = nullptr;

  // ---- what the test reads ----
  std::vector<std::pair<std::string, int32_t>> stateChanges;
  std::vector<LoggedMessage> messages;

  bool getProperty(const std::string& name, std::string* value) override {
    auto it = properties.find(name);
    *value = it != properties.end() ? it->second : std::string();
    return true;
  }
  bool setProperty(const std::string& name, const std::string& value) override {
    properties[name] = value;
    return true;
  }
  uint32_t getComponentState(const std::string& component, int32_t* installed, int32_t* action) override {
    auto it = components.find(component);
    if (it == components.end()) return PLAT_MSI_UNKNOWN_COMPONENT;
    *installed = it->second.installed;
    *action = it->second.action;
    return PLAT_MSI_SUCCESS;
  }
  uint32_t setComponentState(const std::string& component, int32_t state) override {
    auto it = components.find(component);
    if (it == components.end()) return PLAT_MSI_UNKNOWN_COMPONENT;
    it->second.action = state;
    stateChanges.emplace_back(component, state);
    return PLAT_MSI_SUCCESS;
  }
  int32_t processMessage(int32_t type, const std::vector<std::string>& fields) override {
    messages.push_back({type, fields});
    return 0;
  }
  PlatformUi* ui() override { return userInterface; }

  /* A handle on the session for as long as the object lives. */
  struct Open {
    explicit Open(ScriptedMsiSession* session) : handle(PLAT_MsiOpenSession(session)) {}
    ~Open() { PLAT_MsiCloseHandle(handle); }
    Open(const Open&) = delete;
    Open& operator=(const Open&) = delete;
    PLAT_MSIHANDLE handle;
  };
};

}  // namespace msitest

#endif
