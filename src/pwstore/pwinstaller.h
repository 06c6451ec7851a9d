/*
** pwinstaller: the ODBC installer calls the utility makes, through unixODBC's libodbcinst loaded
** at run time (as the driver's ini layer loads it): the configuration mode (user or system data
** sources), reading and writing a value of "ODBC.INI", the installer's last error, and where
** the chosen odbc.ini lives.  Unlike the driver's read-only layer, every write here reports
** whether it took, with the installer's own error when it did not.
*/
#ifndef PWSTORE_PWINSTALLER_H
#define PWSTORE_PWINSTALLER_H

#include <string>

class PwInstaller {
 public:
  enum Mode { UserSources = 1, SystemSources = 2 };

  PwInstaller() = default;
  ~PwInstaller();
  PwInstaller(const PwInstaller&) = delete;
  PwInstaller& operator=(const PwInstaller&) = delete;

  /* Loads the library and its entry points; false with why() set when it cannot. */
  bool load();
  const std::string& why() const { return why_; }

  bool setMode(Mode mode);
  /* The value of key in section of "ODBC.INI", or defaultValue. */
  std::string get(const std::string& section, const std::string& key, const std::string& defaultValue);
  /* The value of key in section of "ODBCINST.INI" (the installed drivers), or defaultValue. */
  std::string getDriverSetting(const std::string& section, const std::string& key, const std::string& defaultValue);
  /* False when the installer refused the write; lastError() then says why. */
  bool write(const std::string& section, const std::string& key, const std::string& value);
  /* "installer error <code>: <text>", or a note that the installer gave none. */
  std::string lastError();
  /* The odbc.ini file of the current mode (empty when it cannot be told). */
  std::string iniPath(Mode mode);

 private:
  std::string read(const std::string& section, const std::string& key, const std::string& defaultValue,
                   const char* file);
  void* library_ = nullptr;
  int (*setConfigMode_)(unsigned short) = nullptr;
  int (*getString_)(const char*, const char*, const char*, char*, int, const char*) = nullptr;
  int (*writeString_)(const char*, const char*, const char*, const char*) = nullptr;
  short (*installerError_)(unsigned short, unsigned int*, char*, unsigned short, unsigned short*) = nullptr;
  int (*userIni_)(char*, int) = nullptr;
  int (*systemIni_)(char*, int) = nullptr;
  std::string why_;
};

#endif
