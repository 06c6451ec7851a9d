// Test helper: unixODBC's installer library over fixture files.  The library reads ODBCSYSINI and
// ODBCINI once per process, so every test of the process shares one scratch directory that the
// variables point at, and a test copies its fixture's odbc.ini and odbcinst.ini into it.  The
// ANSI code page is fixed for the object's lifetime too.  The library also keeps the values it read
// for 20 seconds and forgets them only after a successful write, so each set-up writes a
// throw-away file of the scratch directory.
#ifndef TESTS_HXUTILW_ODBCENV_H
#define TESTS_HXUTILW_ODBCENV_H

#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "hxutilw/ansicp.h"
#include "support/scratch_dir.h"

namespace hxtest {

class OdbcEnv {
 public:
  // fixture: a folder of tests/fixtures/appcp, or empty for empty files.
  OdbcEnv(const std::string& fixture, uint32_t ansiCodePage) {
    const crvtest::ScratchDir& dir = directory();
    std::string odbc, odbcinst;
    if (!fixture.empty()) {
      odbc = crvtest::ScratchDir::read(std::string(CRV_FIXTURES_DIR) + "/appcp/" + fixture + "/odbc.ini");
      odbcinst = crvtest::ScratchDir::read(std::string(CRV_FIXTURES_DIR) + "/appcp/" + fixture + "/odbcinst.ini");
    }
    dir.write("odbc.ini", odbc);
    dir.write("odbcinst.ini", odbcinst);
    forgetCachedValues();
    ansiSetCodePageOverride(ansiCodePage);
  }
  ~OdbcEnv() { ansiSetCodePageOverride(0); }
  OdbcEnv(const OdbcEnv&) = delete;
  OdbcEnv& operator=(const OdbcEnv&) = delete;

  void write(const std::string& name, const std::string& content) const {
    directory().write(name, content);
    forgetCachedValues();
  }
  std::string read(const std::string& name) const { return crvtest::ScratchDir::read(directory().file(name)); }

 private:
  static void forgetCachedValues() {
    typedef int (*WriteFn)(const char*, const char*, const char*, const char*);
    static void* library = dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return;
    if (auto write = reinterpret_cast<WriteFn>(dlsym(library, "SQLWritePrivateProfileString")))
      write("flush", "key", "value", directory().file("flush.ini").c_str());
  }
  static const crvtest::ScratchDir& directory() {
    static const crvtest::ScratchDir dir;
    static const bool pointed = [] {
      setenv("ODBCSYSINI", dir.path().c_str(), 1);
      setenv("ODBCINI", dir.file("odbc.ini").c_str(), 1);
      return true;
    }();
    (void)pointed;
    return dir;
  }
};

}  // namespace hxtest

#endif
