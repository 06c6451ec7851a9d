// The framework's enlistment tests: a test connection that enlists through XA in single-pipe
// mode, gives an open string with a password in it and the test program's own path as the XA
// library, and a fixture that registers the scripted coordinator and clears the fake switch.
#ifndef TESTS_FRAMEWORK_DTC_FIXTURE_H
#define TESTS_FRAMEWORK_DTC_FIXTURE_H

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dtc_fakexa.h"
#include "framework/baseenv.h"
#include "framework/dtcresource.h"
#include "fwtest.h"
#include "ram/ramalloc.h"
#include "support/scripted_dtc.h"

namespace dtctest {

// Lets the test process act as its own XA library: DtcConnection hands out the path found by
// selfPath, so an enlistment made through enlist ends up in the fake switch. DtcTest clears the
// shared switch state, then makes an environment and one connection for the test. The connection's
// callbacks record their names and answer from fields that a test sets beforehand. Afterwards
// countOf counts the switch's recorded calls by prefix.
inline std::string selfPath() {
  char path[PATH_MAX];
  // readlink writes no terminator, so one byte of the buffer is kept free for it.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  path[n] = 0;
  return path;
}

class DtcConnection : public fwtest::TestConnection {
 public:
  explicit DtcConnection(BaseEnv* env) : TestConnection(env) {
    flagsA |= Connected | EnlistsThroughXa | TransactionLockWhileEnlisted;
    enlistRetryTimeout = 20000;
  }
  int getXaOpenInfo(char** openString, char** libraryPath) override {
    record("getXaOpenInfo");
    *openString = nullptr;
    *libraryPath = nullptr;
    if (noXaInfo) return 1;
    *openString = ramStrDupA(openText.c_str());
    *libraryPath = ramStrDupA(library.c_str());
    // If only one copy succeeded it is freed here, so a return of 1 leaves the caller nothing to
    // release.
    if (*openString == nullptr || *libraryPath == nullptr) {
      ramFree(*openString);
      ramFree(*libraryPath);
      *openString = nullptr;
      *libraryPath = nullptr;
      return 1;
    }
    return 0;
  }
  int beforeXaOpen() override {
    record("beforeXaOpen");
    return failBeforeXaOpen;
  }
  int onDtcUnenlist() override {
    record("onDtcUnenlist");
    if (failUnenlist) raiseState(RT_STATE_HY000);
    return failUnenlist;
  }
  int closeConnection() override {
    record("closeConnection");
    return 0;
  }
  // The literal is split because a hex escape takes in every hex digit after it: joined, \x085000
  // would read as one escape.
  std::string openText = "host\x08" "5000\x08pw=secret";
  std::string library = selfPath();
  int noXaInfo = 0;
  int failBeforeXaOpen = 0;
  int failUnenlist = 0;
};

inline SQLRETURN enlist(BaseConnection* c, void* transaction) {
  return c->setConnectAttr(SQL_ATTR_ENLIST_IN_DTC, transaction, SQL_IS_POINTER);
}

inline int countOf(const std::vector<std::string>& calls, const std::string& prefix) {
  return static_cast<int>(std::count_if(calls.begin(), calls.end(),
                                        [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
}

class DtcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fakexa::state().reset();
    ASSERT_EQ(BaseEnv::allocate(&env), SQL_SUCCESS);
    conn = new DtcConnection(env);
  }
  void TearDown() override {
    // Null when a test has already freed the connection itself.
    if (conn != nullptr) BaseConnection::freeHandle(conn);
    delete env;
  }
  DtcConnection* fresh() { return new DtcConnection(env); }

  crvtest::ScriptedDtc dtc;
  // Declared after dtc, so it is destroyed first and does not outlive the object it points to.
  crvtest::ScopedDtc registered{&dtc};
  BaseEnv* env = nullptr;
  DtcConnection* conn = nullptr;
};

}  // namespace dtctest

#endif
