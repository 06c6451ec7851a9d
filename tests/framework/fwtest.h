// Test doubles of the framework handles: a connection that overrides the pure hooks and records
// every hook call, a statement that records its closes, and helpers to read diagnostics.
#ifndef TESTS_FRAMEWORK_FWTEST_H
#define TESTS_FRAMEWORK_FWTEST_H

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/baseconn.h"
#include "framework/baseenv.h"
#include "framework/basestmt.h"
#include "hxutilw/drvstr.h"
#include "ram/ramalloc.h"

namespace fwtest {

// Both close hooks and the reprepare hook log first and then hand over to BaseStatement, so the
// log shows the order of calls even where one of them fails.
class TestStatement : public BaseStatement {
 public:
  explicit TestStatement(BaseConnection* owner) : BaseStatement(owner) {}
  int closeStatement(int drop) override {
    calls.push_back(drop ? "close(drop)" : "close(keep)");
    // The injected failure returns before the base class runs, so the base does none of its
    // closing work on this path; the attempt is in calls all the same.
    if (failClose) {
      raiseState(RT_STATE_HY000);
      return 1;
    }
    return BaseStatement::closeStatement(drop);
  }
  int closeCursor() override {
    calls.push_back("closeCursor");
    return BaseStatement::closeCursor();
  }
  void markForReprepare() override {
    calls.push_back("reprepare");
    BaseStatement::markForReprepare();
  }
  // Records the attribute without forwarding it to BaseStatement. The value is logged as the
  // decimal form of the pointer, so attribute 7 with 5 passed in the pointer reads
  // "setStmtAttr(7=5)", while a real pointer would show its address.
  int setStmtAttrCore(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER) override {
    calls.push_back("setStmtAttr(" + std::to_string(attribute) + "=" +
                    std::to_string(reinterpret_cast<uintptr_t>(value)) + ")");
    if (failSetAttr) {
      raiseState(RT_STATE_HY000);
      return 1;
    }
    return 0;
  }
  std::vector<std::string> calls;
  int failClose = 0;
  int failSetAttr = 0;
};

// What a driver info answer is: a number of a kind, or a string.
struct DriverAnswer {
  // Selects the field that counts: text for FW_INFO_STRING, number for other kinds.
  uint32_t kind;
  uint32_t number;
  std::u16string text;
};

// Behaviour is steered through public fields: tests fill the maps and set the fail and throw
// switches, then read calls and the counters. With the switches at their defaults the hooks
// succeed.
class TestConnection : public BaseConnection {
 public:
  explicit TestConnection(BaseEnv* env) : BaseConnection(env) { flagsB |= WideHooks; }

  BaseStatement* createStatement() override {
    record("createStatement");
    return new TestStatement(this);
  }
  int getDriverFileName(char16_t* buffer, uint32_t units) override {
    record("getDriverFileName");
    static const char16_t kName[] = u"libcrvdrv22.so";
    uint32_t n = 0;
    // Stops one unit early to leave room for the terminator: with units 4 it copies "lib" and ends
    // it.
    for (; kName[n] != 0 && n + 1 < units; ++n) buffer[n] = kName[n];
    buffer[n] = 0;
    return 0;
  }
  int openConnection() override {
    record("openConnection");
    return 0;
  }
  int closeConnection() override {
    record("closeConnection");
    return failCloseConnection ? fail() : 0;
  }
  // A text set in messages wins over the string table. An id found in neither gives an empty
  // string and still returns 0.
  int getDriverResourceStrW(uint16_t id, char16_t* buffer, uint32_t units) override {
    auto it = messages.find(id);
    std::u16string text;
    if (it != messages.end()) {
      text = it->second;
    } else if (const char* utf8 = rtStringTableText(id)) {
      // The cast to unsigned char keeps a byte above 0x7F from being sign-extended into a wrong
      // 16-bit unit.
      for (const char* p = utf8; *p; ++p) text.push_back(static_cast<unsigned char>(*p));
    }
    uint32_t n = 0;
    for (; n < text.size() && n + 1 < units; ++n) buffer[n] = text[n];
    buffer[n] = 0;
    return 0;
  }
  int getDriverResourceStr(uint16_t id, char* buffer, uint32_t size) override {
    auto it = narrowMessages.find(id);
    if (it == narrowMessages.end()) return BaseConnection::getDriverResourceStr(id, buffer, size);
    std::snprintf(buffer, size, "%s", it->second.c_str());
    return 0;
  }
  int beginTransaction() override {
    record("beginTransaction");
    return failBegin ? fail() : 0;
  }
  int commitOrRollback(int completion) override {
    record(completion == 0 ? "commit" : "rollback");
    return failCommit ? fail() : 0;
  }
  // Looks the type up in driverAnswers. An absent row is an answer of its own, FW_INFO_NOT_FOUND
  // with return 0, and not a failure.
  int getDriverInfo(uint16_t infoType, uintptr_t* value, uint32_t* kind) override {
    record("getDriverInfo(" + std::to_string(infoType) + ")");
    auto it = driverAnswers.find(infoType);
    if (it == driverAnswers.end()) {
      *kind = FW_INFO_NOT_FOUND;
      return 0;
    }
    *kind = it->second.kind;
    if (*kind == FW_INFO_STRING) {
      // Hands out a fresh copy, not a pointer into the map. If the copy fails, kind already says
      // string but value is unset, so the return code has to be checked first.
      char16_t* copy = ramDupW(it->second.text.c_str(), static_cast<size_t>(it->second.text.size()));
      if (copy == nullptr) return 1;
      *value = reinterpret_cast<uintptr_t>(copy);
    } else {
      *value = it->second.number;
    }
    return 0;
  }
  int getConnectAttrCore(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length, SQLINTEGER* out) override {
    if (attribute == SQL_ATTR_CONNECTION_DEAD) {
      record("askDead");
      *static_cast<SQLUINTEGER*>(value) = dead ? SQL_CD_TRUE : SQL_CD_FALSE;
      return 0;
    }
    return BaseConnection::getConnectAttrCore(attribute, value, length, out);
  }
  // Counts with atomics instead of record(), because calls is a plain vector without a lock. With
  // two threads inside at once, inside reaches 2 and maxInside keeps that peak.
  int isFunctionSupported(uint16_t functionId, SQLUSMALLINT* answer) override {
    asked.fetch_add(1);
    if (inside.fetch_add(1) + 1 > maxInside.load()) maxInside.store(inside.load());
    // Give another thread every chance to come in while this one is inside.
    for (int i = 0; i < spin; ++i) std::atomic_signal_fence(std::memory_order_seq_cst);
    // Leaves the count before the throws and the early return below, so a failing call does not
    // stay counted as inside.
    inside.fetch_sub(1);
    if (throwBadAlloc && functionId == throwAt) throw std::bad_alloc();
    if (throwRuntime && functionId == throwAt) throw std::runtime_error("hook broke");
    if (failAt != 0 && functionId == failAt) return fail();
    *answer = unsupported.count(functionId) ? SQL_FALSE : SQL_TRUE;
    return 0;
  }

  int fail() {
    raiseState(RT_STATE_HY000);
    return 1;
  }
  void record(const std::string& call) { calls.push_back(call); }

  std::vector<std::string> calls;
  std::map<uint16_t, std::u16string> messages;
  std::map<uint16_t, std::string> narrowMessages;
  std::map<uint16_t, DriverAnswer> driverAnswers;
  // A key marks the function as unsupported; the mapped number is not read.
  std::map<uint16_t, int> unsupported;
  std::atomic<int> asked{0};
  std::atomic<int> inside{0};
  std::atomic<int> maxInside{0};
  // Loop rounds spent inside isFunctionSupported; 0 means no delay.
  int spin = 0;
  int dead = 0;
  int failCloseConnection = 0;
  int failBegin = 0;
  int failCommit = 0;
  // 0 switches this failure off. throwAt has no such value of its own and takes effect through the
  // two throw flags.
  uint16_t failAt = 0;
  uint16_t throwAt = 0;
  int throwBadAlloc = 0;
  int throwRuntime = 0;
};

// SQLSTATE and text of diagnostic record n (from 1) of a list.
inline std::string stateOf(BaseErrorList& list, int n) {
  SQLWCHAR state[6] = {};
  SQLINTEGER native = 0;
  SQLWCHAR text[600];
  SQLSMALLINT length = 0;
  // A missing record gives an empty string, so a test comparing with a real SQLSTATE fails at its
  // own line.
  if (!SQL_SUCCEEDED(list.getDiagRec(static_cast<SQLSMALLINT>(n), state, &native, text, 600, &length))) return "";
  std::string out;
  for (int i = 0; i < 5; ++i) out.push_back(static_cast<char>(state[i]));
  return out;
}

inline std::u16string textOf(BaseErrorList& list, int n) {
  SQLWCHAR state[6] = {};
  SQLINTEGER native = 0;
  SQLWCHAR text[600];
  SQLSMALLINT length = 0;
  if (!SQL_SUCCEEDED(list.getDiagRec(static_cast<SQLSMALLINT>(n), state, &native, text, 600, &length))) return u"";
  return std::u16string(reinterpret_cast<const char16_t*>(text));
}

// An environment and a test connection over it, freed in order.
struct Handles {
  // EXPECT and not ASSERT, because a gtest ASSERT returns from the function and cannot be used in
  // a constructor.
  Handles() {
    EXPECT_EQ(BaseEnv::allocate(&env), SQL_SUCCESS);
    conn = new TestConnection(env);
  }
  ~Handles() {
    // The connection was built on the environment, so it has to go first.
    delete conn;
    delete env;
  }
  BaseEnv* env = nullptr;
  TestConnection* conn = nullptr;
};

}  // namespace fwtest

#endif
