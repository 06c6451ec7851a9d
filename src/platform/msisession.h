/*
** msisession: the stand-in for the Windows Installer's session functions (msi.dll) that custom
** actions call: read and set a property, read and set a component's install state, build a record
** and send it to the installer (its log), close handles.  A message box goes through the session
** too, to the user interface the installer shows (uiwindow.h), since on Linux the installer, not
** the action, owns whatever display there is.
**
** It is its own shared library, crvmsi.so, as msi.dll is: the installer (or a test playing one)
** and the custom-action library load the same copy, so a session handle the installer opens is the
** one the action receives.  The installer implements PlatformMsiSession (the property table, the
** components, the log, its UI) and opens a handle on it; the object must outlive the handle.
** Results are the installer's own codes, which callers test by number.  Handles may be used from
** any thread; a session object is called on the thread of the function that reaches it.
*/
#ifndef PLATFORM_MSISESSION_H
#define PLATFORM_MSISESSION_H

#include <cstdint>
#include <string>
#include <vector>

class PlatformUi;

typedef uint32_t PLAT_MSIHANDLE;

#define PLAT_MSI_API __attribute__((visibility("default")))

enum : uint32_t {
  PLAT_MSI_SUCCESS = 0,
  PLAT_MSI_INVALID_HANDLE = 6,
  PLAT_MSI_NOT_ENOUGH_MEMORY = 8,
  PLAT_MSI_INVALID_PARAMETER = 87,
  PLAT_MSI_BAD_ARGUMENTS = 160,
  PLAT_MSI_MORE_DATA = 234,
  PLAT_MSI_UNKNOWN_COMPONENT = 1607,
  PLAT_MSI_FUNCTION_FAILED = 1627
};

/* Install states (INSTALLSTATE_*). */
enum : int32_t {
  PLAT_INSTALLSTATE_UNKNOWN = -1,
  PLAT_INSTALLSTATE_ABSENT = 2,
  PLAT_INSTALLSTATE_LOCAL = 3
};

/* Message types of PLAT_MsiProcessMessage (INSTALLMESSAGE_*). */
enum : int32_t {
  PLAT_INSTALLMESSAGE_ERROR = 0x01000000,
  PLAT_INSTALLMESSAGE_WARNING = 0x02000000,
  PLAT_INSTALLMESSAGE_USER = 0x03000000,
  PLAT_INSTALLMESSAGE_INFO = 0x04000000
};

/* The most fields a record holds (field 0, the template, comes on top). */
constexpr uint32_t PLAT_MSI_MAX_RECORD_FIELDS = 65535;

/* What the installer provides for one session. */
class PlatformMsiSession {
 public:
  virtual ~PlatformMsiSession() = default;
  /* A property's value; an unset property is empty.  false: it could not be read. */
  virtual bool getProperty(const std::string& name, std::string* value) = 0;
  virtual bool setProperty(const std::string& name, const std::string& value) = 0;
  /* PLAT_MSI_SUCCESS or PLAT_MSI_UNKNOWN_COMPONENT. */
  virtual uint32_t getComponentState(const std::string& component, int32_t* installed, int32_t* action) = 0;
  virtual uint32_t setComponentState(const std::string& component, int32_t state) = 0;
  /* A message with its record's fields (fields[0] the template); the installer's answer (0 none,
  ** -1 failed, else the button). */
  virtual int32_t processMessage(int32_t type, const std::vector<std::string>& fields) = 0;
  /* The installer's user interface, or null when it runs without one. */
  virtual PlatformUi* ui() { return nullptr; }
};

extern "C" {

/* Installer side: a handle on session (0 when none can be made). */
PLAT_MSI_API PLAT_MSIHANDLE PLAT_MsiOpenSession(PlatformMsiSession* session);

/* MsiGetProperty: the value into value (*chars units, terminator included); *chars becomes the
** value's length.  value null: only the length.  PLAT_MSI_MORE_DATA when it does not fit (the
** buffer then holds as much as fits, terminated). */
PLAT_MSI_API uint32_t PLAT_MsiGetProperty(PLAT_MSIHANDLE install, const char* name, char* value, uint32_t* chars);
PLAT_MSI_API uint32_t PLAT_MsiSetProperty(PLAT_MSIHANDLE install, const char* name, const char* value);
PLAT_MSI_API uint32_t PLAT_MsiGetComponentState(PLAT_MSIHANDLE install, const char* component, int32_t* installed,
                                                int32_t* action);
PLAT_MSI_API uint32_t PLAT_MsiSetComponentState(PLAT_MSIHANDLE install, const char* component, int32_t state);
/* A record of fields fields (1..fields, plus 0); 0 when more than PLAT_MSI_MAX_RECORD_FIELDS. */
PLAT_MSI_API PLAT_MSIHANDLE PLAT_MsiCreateRecord(uint32_t fields);
PLAT_MSI_API uint32_t PLAT_MsiRecordSetString(PLAT_MSIHANDLE record, uint32_t field, const char* value);
/* -1 when install or record is not a handle of its kind. */
PLAT_MSI_API int32_t PLAT_MsiProcessMessage(PLAT_MSIHANDLE install, int32_t type, PLAT_MSIHANDLE record);
/* A message box on the installer's UI (no owner window); the button pressed, 0 when no box can be
** shown (no UI, or not a session handle). */
PLAT_MSI_API int32_t PLAT_MsiMessageBox(PLAT_MSIHANDLE install, const char16_t* text, const char16_t* caption,
                                        uint32_t style);
PLAT_MSI_API uint32_t PLAT_MsiCloseHandle(PLAT_MSIHANDLE handle);

}  // extern "C"

#endif
