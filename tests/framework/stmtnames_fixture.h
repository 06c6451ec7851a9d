// The fixture of the cursor-name and statement-end tests: a connection whose
// SQL_MAX_CURSOR_NAME_LEN a test picks, a scripted statement with a data-at-execution engine and
// hooks, and helpers to set and read names.
#ifndef TESTS_FRAMEWORK_STMTNAMES_FIXTURE_H
#define TESTS_FRAMEWORK_STMTNAMES_FIXTURE_H

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "framework/basesql.h"
#include "framework/basestmt.h"
#include "fwtest.h"
#include "stmt_double.h"

namespace stmtnames {

using fwtest::stateOf;
using fwtest::textOf;

class NamesConnection : public fwtest::TestConnection {
 public:
  explicit NamesConnection(BaseEnv* env) : TestConnection(env) {}
  int getDriverInfo(uint16_t infoType, uintptr_t* value, uint32_t* kind) override {
    if (infoType == SQL_MAX_CURSOR_NAME_LEN && failMaxNameLength) return fail();
    return TestConnection::getDriverInfo(infoType, value, kind);
  }
  // The driver answers SQL_MAX_CURSOR_NAME_LEN with longest.
  void setMaxNameLength(uint16_t longest) {
    flagsA |= DriverAnswersAllInfo;
    driverAnswers[SQL_MAX_CURSOR_NAME_LEN] = fwtest::DriverAnswer{FW_INFO_U16, longest, u""};
  }
  bool failMaxNameLength = false;
};

// The scripted statement with an execution engine that names data-at-execution parameters from
// a queue (as the execution core does), and hooks for what the tests watch.
class NamesStatement : public stmtdouble::ScriptedStatement {
 public:
  explicit NamesStatement(BaseConnection* owner) : ScriptedStatement(owner) {
    executeCoreScript = [this](SQLUSMALLINT, SQLUSMALLINT* more, int) {
      if (nextNumbers.empty()) {
        *more = 0;
        state = StateExecuted;
        return 0;
      }
      dataAtExecNumber = nextNumbers.front();
      nextNumbers.pop_front();
      state = StateNeedData;
      *more = 1;
      return 0;
    };
  }
  ~NamesStatement() override {
    if (onDestroy) onDestroy(this);
  }
  int cancelDataAtExecution() override {
    if (whileCancelling) whileCancelling();
    return ScriptedStatement::cancelDataAtExecution();
  }
  int onUnbindColumns() override {
    record("onUnbindColumns");
    return fails("onUnbindColumns") ? fail() : 0;
  }
  int cancelAsyncOperation() override {
    record("cancelAsyncOperation");
    return asyncCancelResult;
  }
  std::deque<uint16_t> nextNumbers;
  std::function<void()> whileCancelling;
  std::function<void(NamesStatement*)> onDestroy;
  int asyncCancelResult = 1;
};

inline std::u16string nameOf(BaseStatement* s) {
  return s->cursorName.text != nullptr ? std::u16string(s->cursorName.text, s->cursorName.length) : std::u16string();
}

inline SQLWCHAR* wide(std::u16string& text) { return reinterpret_cast<SQLWCHAR*>(&text[0]); }

inline bool isOnList(BaseConnection* conn, BaseStatement* s) {
  RtCritSecGuard guard(conn->connectionLock);
  RtListNode* node = conn->statements.tail != nullptr ? conn->statements.tail->next : nullptr;
  for (uint32_t i = 0; node != nullptr && i < conn->statements.count; ++i, node = node->next)
    if (node == s) return true;
  return false;
}

// Waits (bounded) until done() holds; the caller asserts the result.
inline bool waitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 20000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return done();
}

struct NamesFixture : ::testing::Test {
  NamesFixture() {
    EXPECT_EQ(BaseEnv::allocate(&env), SQL_SUCCESS);
    conn = new NamesConnection(env);
    conn->applicationCodePage = RT_IANA_UTF8;
    stmt = make();
  }
  ~NamesFixture() override {
    for (NamesStatement* s : extra) delete s;
    delete stmt;
    delete conn;
    delete env;
  }
  NamesStatement* make(BaseConnection* on = nullptr) {
    auto* made = new NamesStatement(on != nullptr ? on : conn);
    EXPECT_EQ(made->init(), 0);
    return made;
  }
  NamesStatement* another() {
    extra.push_back(make());
    return extra.back();
  }
  // Locking on for the statement locks (they are made with it).
  void remakeWithThreads() {
    delete stmt;
    conn->flagsA |= BaseConnection::ApplicationUsingThreads;
    stmt = make();
  }
  void odbc2(bool on) {
    if (on) env->flags |= BaseEnv::Odbc2Behaviour;
    else env->flags &= ~static_cast<uint32_t>(BaseEnv::Odbc2Behaviour);
  }
  SQLRETURN setName(BaseStatement* s, std::u16string name, SQLSMALLINT length = SQL_NTS) {
    return s->setCursorName(wide(name), length);
  }
  std::string firstState(BaseStatement* s) { return s->diagnostics.diagCount() > 0 ? stateOf(s->diagnostics, 1) : ""; }
  // A result that is open: executed, described, with columns.
  void openResult(NamesStatement* s, uint32_t origin) {
    s->resultOrigin = origin;
    s->state = BaseStatement::StateExecutedWithResult;
    s->resultColumns = 2;
    s->stateFlags &= ~BaseStatement::StResultDescribed;
    s->parsedStatement = new BaseSqlW();
  }

  BaseEnv* env = nullptr;
  NamesConnection* conn = nullptr;
  NamesStatement* stmt = nullptr;
  std::vector<NamesStatement*> extra;
};

}  // namespace stmtnames

#endif
