// A diagnostic list made current for the length of a test, so the glue's diagnostics (and the
// allocator's HY001) can be read back as an application would.
#ifndef TESTS_DRIVER_GLUE_DIAG_H
#define TESTS_DRIVER_GLUE_DIAG_H

#include <gtest/gtest.h>

#include <string>

#include "driver/drvmsg.h"
#include "hxutilw/basediag.h"
#include "hxutilw/drvstr.h"

namespace gluetest {

class Owner : public RtDiagOwner {
 public:
  uint32_t loadDriverString(uint16_t id, char16_t* buffer) override {
    return winLoadDriverString(buffer, RT_RESOURCE_STRING_UNITS, id);
  }
  const char16_t* diagDbmsName() override { return nullptr; }
  const char* diagDataSourceNameA() override { return nullptr; }
  int diagEventLogEnabled() override { return 0; }
  int diagOdbc2Behaviour() override { return 0; }
};

struct Record {
  std::u16string state;
  std::u16string text;
};

class DiagScope {
 public:
  DiagScope() {
    drvRegisterMessages();
    list_.enterCall(SQL_API_SQLDRIVERCONNECT);
  }
  ~DiagScope() { list_.leaveCall(SQL_SUCCESS); }
  int32_t count() const { return list_.diagCount(); }
  Record record(SQLSMALLINT n) {
    SQLWCHAR state[6] = {};
    SQLWCHAR text[1024] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    list_.getDiagRec(n, state, &native, text, 1024, &length);
    return {reinterpret_cast<const char16_t*>(state), reinterpret_cast<const char16_t*>(text)};
  }
  BaseErrorList& list() { return list_; }

 private:
  Owner owner_;
  BaseErrorList list_{&owner_};
};

}  // namespace gluetest

#endif
