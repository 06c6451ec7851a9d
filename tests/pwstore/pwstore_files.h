// A scratch pair of odbc.ini files for crvpwstore: a system one (ODBCSYSINI's odbc.ini, source
// "sysdsn") and a user one (ODBCINI, source "userdsn"), both mode 0644, and the program run
// over them with standard input given.  A run that must meet file permissions as an ordinary
// user would drops to the nobody account when the tests run as root (root writes anyway).
#ifndef TESTS_PWSTORE_PWSTORE_FILES_H
#define TESTS_PWSTORE_PWSTORE_FILES_H

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <sstream>
#include <string>

#include "driver/drvglue.h"
#include "e2e/driver/child_process.h"
#include "support/scratch_dir.h"

namespace pwtest {

inline std::string Decode(const std::string& stored, const char* key = DRV_STORED_PASSWORD_DEFAULT_KEY) {
  char out[255] = {};
  int32_t n = decodeStoredPasswordKeyed(stored.c_str(), uint32_t(stored.size()), out, key);
  return n < 0 ? std::string("<malformed>") : std::string(out, size_t(n));
}

class PwFiles {
 public:
  PwFiles() {
    ::chmod(dir_.path().c_str(), 0755);  // an unprivileged run must reach the files
    dir_.write("odbc.ini", "[ODBC Data Sources]\nsysdsn=crvtest\n\n[sysdsn]\nDriver=crvtest\nHost=127.0.0.1\n");
    dir_.write("user.ini", "[ODBC Data Sources]\nuserdsn=crvtest\n\n[userdsn]\nDriver=crvtest\nHost=127.0.0.1\n");
    ::chmod(systemIni().c_str(), 0644);
    ::chmod(userIni().c_str(), 0644);
  }

  // Writes a file into the scratch directory; returns its path.
  std::string write(const std::string& name, const std::string& text) const { return dir_.write(name, text); }

  std::string systemIni() const { return dir_.file("odbc.ini"); }
  std::string userIni() const { return dir_.file("user.ini"); }
  const std::string& dir() const { return dir_.path(); }

  std::map<std::string, std::string> environment() const {
    std::map<std::string, std::string> env = {{"ODBCSYSINI", dir_.path()}, {"ODBCINI", userIni()}, {"HOME", dir_.path()}};
    return env;
  }

  e2e::ChildResult run(const std::string& input, bool unprivileged = false) const {
    std::vector<std::string> argv = {CRVPWSTORE_PATH};
    if (unprivileged && ::geteuid() == 0)
      argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    return e2e::RunChild(argv, environment(), input, std::chrono::seconds(30));
  }

  // The value of key in [section], as the file holds it ("" when absent).
  static std::string value(const std::string& file, const std::string& section, const std::string& key) {
    std::istringstream in(crvtest::ScratchDir::read(file));
    std::string line;
    bool inSection = false;
    while (std::getline(in, line)) {
      if (!line.empty() && line[0] == '[') {
        inSection = line == "[" + section + "]";
        continue;
      }
      if (!inSection) continue;
      size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      std::string k = line.substr(0, eq);
      while (!k.empty() && k.back() == ' ') k.pop_back();
      if (k != key) continue;
      std::string v = line.substr(eq + 1);
      size_t start = v.find_first_not_of(' ');
      return start == std::string::npos ? std::string() : v.substr(start);
    }
    return "";
  }

 private:
  crvtest::ScratchDir dir_;
};

}  // namespace pwtest

#endif
