/*
** pwdialogue: the dialogue of crvpwstore.
*/
#include "pwstore/pwdialogue.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

#include "pwstore/pwconsole.h"
#include "pwstore/pwinstaller.h"
#include "pwstore/pwkey.h"
#include "pwstore/pwscramble.h"

namespace {

// Runs the question-and-answer session that puts one scrambled password into a data source, then
// optionally the logon id that belongs to it. Answers come through PwConsole and settings are read
// and written through PwInstaller, so this code holds only the order of steps and the messages.
// The installer's mode is set first, and the scrambling key is obtained before the password is
// asked for, so a driver without a usable key ends the run with no secret typed. Each row of the
// table below ties a menu digit to the keys written.
struct PasswordKind {
  char choice;
  const char* key;
  const char* label;
  const char* logonKey;    // null: no logon id goes with it
  const char* logonLabel;
};

// Rows must stay in digit order without gaps, because the answer is turned into an index: '3' -
// '1' = 2 picks HPassword. A new row also needs its digit in the allowed letters of the readChoice
// call.
const PasswordKind kKinds[] = {
    {'1', "Password", "Password (PWD)", "LogonID", "LogonID (UID)"},
    {'2', "DBPassword", "DBPassword (DBPWD)", "DBLogonID", "DBLogonID (DBUID)"},
    {'3', "HPassword", "HPassword (HPWD)", "HLogonID", "HLogonID (HUID)"},
    {'4', "NewPassword", "NewPassword (NPWD)", nullptr, nullptr},
};

// Passed as the default of a lookup, so getting it back means there is no Driver entry. The
// comparison is with a std::string and so goes by content, not by pointer.
constexpr const char* kNotFound = "***";

// Also reached after the password has been written, hence "nothing more" in the text. The 1
// becomes the exit status.
int endOfInput(PwConsole& console) {
  console.print("\nThe input ended before the answer; nothing more was stored.\n");
  return 1;
}

std::string choiceLine(char c) { return std::string(" ==> ") + char(std::toupper(static_cast<unsigned char>(c))) + "\n"; }

/* A terminal shows the line end of a typed answer; read from a script, the next output would
** run on. */
void endAnswer(PwConsole& console) {
  if (!console.isTerminal()) console.print("\n");
}

/* Before and after the password goes in: a user's file is the user's own to protect. */
bool protectUserFile(PwConsole& console, const std::string& path, bool report) {
  if (path.empty()) {
    if (report) console.print("Warning: the user odbc.ini could not be located to make it private.\n");
    // An unknown path is tolerated before the write and counts as a failure after it.
    return !report;
  }
  // Mode 0600: read and write for the owner, nothing for group or others.
  if (chmod(path.c_str(), S_IRUSR | S_IWUSR) != 0) {
    if (report)
      console.print("Could not make " + path + " readable by its owner only: " + std::strerror(errno) + "\n");
    return false;
  }
  return true;
}

void noteSystemFile(PwConsole& console, const std::string& path) {
  struct stat info;
  if (path.empty() || stat(path.c_str(), &info) != 0) return;
  // Only the read bit for others counts: 0644 brings the note, 0640 does not. The exit status is
  // unaffected.
  if ((info.st_mode & S_IROTH) != 0)
    console.print("Note: " + path +
                  " is readable by every user of this machine, and the stored password is only obfuscated; "
                  "who may read it is the administrator's decision.\n");
}

}  // namespace

// Returns the process's exit status. A 1 does not prove that nothing was stored: the steps after
// the password's write can still fail.
int runPasswordStore(PwConsole& console, PwInstaller& installer) {
  console.print("Corvantis Client for ODBC (tm) Utility to store a scrambled password in a Data Source\n");
  console.print("Choose System DSN [S] or User DSN [U].\n");
  char where = console.readChoice("Choice: [U]", "sSuU", 'U');
  if (where == 0) return endOfInput(console);
  console.print(choiceLine(where));
  const PwInstaller::Mode mode =
      (where == 's' || where == 'S') ? PwInstaller::SystemSources : PwInstaller::UserSources;
  if (!installer.setMode(mode)) {
    console.print("Could not select the " + std::string(mode == PwInstaller::SystemSources ? "system" : "user") +
                  " data sources: " + installer.lastError() + "\n");
    return 1;
  }

  std::string dsn;
  std::string driver;
  for (;;) {
    console.print("Enter Data Source Name: ");
    if (!console.readLine(dsn)) return endOfInput(console);
    endAnswer(console);
    // An empty name just asks again; only a found Driver entry or the end of input leaves the
    // loop.
    if (dsn.empty()) continue;
    driver = installer.get(dsn, "Driver", kNotFound);
    if (driver != kNotFound) break;
    console.print("Data Source not found, or invalid driver\n");
  }
  // The data source names its driver by path or by its name among the installed drivers.
  const std::string library =
      driver.find('/') != std::string::npos ? driver : installer.getDriverSetting(driver, "Driver", "");
  std::string key;
  std::string why;
  if (!pwStoredPasswordKey(pwDriverIniFor(library), key, why)) {
    console.print("Cannot store a password for DSN=" + dsn + ": " + why + ".\n");
    return 1;
  }

  console.print("Choose which password to scramble and store.\n");
  for (const PasswordKind& kind : kKinds) console.print(std::string("[") + kind.choice + "]=" + kind.label + "\n");
  char which = console.readChoice("Choice: [1]", "1234", '1');
  if (which == 0) return endOfInput(console);
  console.print(choiceLine(which));
  const PasswordKind& kind = kKinds[which - '1'];

  std::string password;
  bool read = console.readPassword(std::string("Enter ") + kind.label + " (keystrokes are not shown):", password);
  // Enter was not echoed, so the line has to be ended here.
  console.print("\n");
  if (!read) {
    // A read that fails midway can leave the characters typed so far in the string.
    wipeString(password);
    return endOfInput(console);
  }
  if (password.size() > PWSTORE_MAX_PASSWORD_BYTES) {
    // The length is taken before the wipe so that the message can still report it.
    const size_t length = password.size();
    wipeString(password);
    console.print("The password is " + std::to_string(length) + " bytes long; a stored password holds at most " +
                  std::to_string(PWSTORE_MAX_PASSWORD_BYTES) + ". Nothing was stored.\n");
    return 1;
  }
  if (password.find('\0') != std::string::npos) {
    wipeString(password);
    console.print("The password holds a NUL byte, which a stored password cannot carry. Nothing was stored.\n");
    return 1;
  }
  std::string stored = scramblePassword(password.data(), password.size(), key.c_str());
  wipeString(password);

  const std::string path = installer.iniPath(mode);
  // Narrowed before the write so that the password does not land in a file others can read. The
  // result is ignored because the file may not exist yet; the call after the write is the one that
  // counts.
  if (mode == PwInstaller::UserSources) protectUserFile(console, path, false);
  bool written = installer.write(dsn, kind.key, stored);
  // Wiped before the result is tested, so both outcomes are covered.
  wipeString(stored);
  if (!written) {
    console.print("Could not store " + std::string(kind.label) + " for DSN=" + dsn + ": " + installer.lastError() +
                  "\n");
    return 1;
  }
  console.print("DSN=" + dsn + " : " + kind.label + " stored scrambled (obfuscated, not encrypted).\n");
  if (mode == PwInstaller::UserSources) {
    if (!protectUserFile(console, path, true)) return 1;
  } else {
    noteSystemFile(console, path);
  }

  if (kind.logonKey == nullptr) return 0;
  console.print(std::string("Would you like to store a ") + kind.logonLabel + " as well? [Y] [N]\n");
  // With no default, Enter alone is passed over and the question waits for Y or N.
  char answer = console.readChoice("Choice:", "yYnN", 0);
  if (answer == 0) return endOfInput(console);
  console.print(choiceLine(answer));
  if (answer == 'n' || answer == 'N') return 0;
  console.print(std::string("Enter ") + kind.logonLabel + ":");
  std::string logonId;
  if (!console.readLine(logonId)) return endOfInput(console);
  endAnswer(console);
  // Unlike the data source name, an empty answer is not asked again but written as it is.
  if (!installer.write(dsn, kind.logonKey, logonId)) {
    console.print("Could not store " + std::string(kind.logonLabel) + " for DSN=" + dsn + ": " +
                  installer.lastError() + "\n");
    return 1;
  }
  console.print("DSN=" + dsn + " : " + kind.logonLabel + " stored.\n");
  return 0;
}
