// A statement of the driver's connection logged on to a real crvtestsrv, for the parameter and
// prepare hooks: made through the connection's factory, with a server cursor of its own.
#ifndef TESTS_DRIVER_PARAMS_SUPPORT_H
#define TESTS_DRIVER_PARAMS_SUPPORT_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/drvstmt.h"
#include "logon_fixture.h"
#include "voccore/ktapi.h"

namespace drvtest {

class ParamsTest : public LogonTest {
 protected:
  void TearDown() override {
    for (CorvantisStatement* s : statements_) Drop(s);
    statements_.clear();
    LogonTest::TearDown();
  }
  // Logs on (extra connection-string items after the address) and returns the connection.
  CorvantisConnection* Connect(const std::string& extra = "", std::vector<std::string> serverArgs = {}) {
    if (!started_ && !StartServer(serverArgs)) return nullptr;
    CorvantisConnection* c = Make();
    const SQLRETURN rc = DriverConnect(c, Address() + ";UID=alice;PWD=secret;SDSN=sales" + extra, SQL_DRIVER_NOPROMPT);
    EXPECT_TRUE(Succeeded(rc)) << Describe(RecordsOf(c->diagnostics));
    return Succeeded(rc) ? c : nullptr;
  }
  // A statement of c with its server cursor open.
  CorvantisStatement* Statement(CorvantisConnection* c) {
    BaseStatement* made = c->createStatement();
    EXPECT_NE(made, nullptr) << Describe(RecordsOf(c->diagnostics));
    if (made == nullptr) return nullptr;
    auto* s = static_cast<CorvantisStatement*>(made);
    if (s->cursorOpen == 0) {
      // The statement's own init opens none yet on this branch: the test opens it.
      EXPECT_EQ(KTOpen(c->logonHandle, nullptr, &s->serverCursor), 0);
      ownCursors_.push_back(s);
    }
    statements_.push_back(s);
    return s;
  }
  void Drop(CorvantisStatement* s) {
    for (CorvantisStatement* o : ownCursors_)
      if (o == s) KTClose(s->serverCursor);
    s->freeStmt(SQL_DROP);
  }
  static SQLRETURN Prepare(BaseStatement* s, const std::u16string& text) {
    std::u16string copy = text;
    return s->prepare(reinterpret_cast<SQLWCHAR*>(copy.data()), SQL_NTS);
  }
  static SQLRETURN ExecDirect(BaseStatement* s, const std::u16string& text) {
    std::u16string copy = text;
    return s->execDirect(reinterpret_cast<SQLWCHAR*>(copy.data()), SQL_NTS);
  }
  // Runs a statement of its own on c and answers whether it succeeded (needs execution).
  bool Run(CorvantisConnection* c, const std::u16string& text) {
    CorvantisStatement* s = Statement(c);
    if (s == nullptr) return false;
    const SQLRETURN rc = ExecDirect(s, text);
    EXPECT_TRUE(Succeeded(rc)) << Narrow(text) << ": " << Describe(RecordsOf(s->diagnostics));
    return Succeeded(rc);
  }

  std::vector<CorvantisStatement*> statements_;
  std::vector<CorvantisStatement*> ownCursors_;
};

}  // namespace drvtest

#endif
