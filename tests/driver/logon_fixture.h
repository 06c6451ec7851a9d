// The driver's connection against a real crvtestsrv: the client core started from a test ini that
// names the test mechanism, a framework environment, connections made over it and driven through
// the framework's own connect functions, and their diagnostics read back.
#ifndef TESTS_DRIVER_LOGON_FIXTURE_H
#define TESTS_DRIVER_LOGON_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/drvconn.h"
#include "framework/baseenv.h"
#include "hxutilw/basediag.h"
#include "support/testserver_process.h"
#include "voccore/core_fixture.h"

namespace drvtest {

struct Record {
  std::u16string state;
  bool warning;
  int32_t native;
  std::u16string text;
};

inline std::vector<Record> RecordsOf(const BaseErrorList& list) {
  std::vector<Record> out;
  for (uint32_t i = 0; i < list.recordCount(); ++i) {
    auto* r = static_cast<BaseError*>(list.recordAtIndex(i));
    char16_t state[6] = {};
    r->sqlState(state);
    out.push_back({state, r->isWarning(), r->nativeError, r->text()});
  }
  return out;
}

inline std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }
inline std::string Narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out.push_back(c < 128 ? char(c) : '?');
  return out;
}
inline std::string Describe(const std::vector<Record>& records) {
  std::string out;
  for (const Record& r : records) out += Narrow(r.state) + (r.warning ? " (w) " : " ") + Narrow(r.text) + "\n";
  return out;
}
inline bool HasState(const std::vector<Record>& records, const std::u16string& state) {
  for (const Record& r : records)
    if (r.state == state) return true;
  return false;
}
inline bool HasText(const std::vector<Record>& records, const std::u16string& part) {
  for (const Record& r : records)
    if (r.text.find(part) != std::u16string::npos) return true;
  return false;
}

// A diagnostic list current on this thread for the object's lifetime (the API bracket's part, for
// tests that call the connection's operations directly).
// The connection's own list, as inside its API bracket: the driver's texts are the connection's.
class CurrentList {
 public:
  explicit CurrentList(BaseConnection* connection) : list_(&connection->diagnostics) {
    list_->clear();
    pushErrorList(list_);
  }
  ~CurrentList() { removeErrorList(list_); }
  CurrentList(const CurrentList&) = delete;
  CurrentList& operator=(const CurrentList&) = delete;
  std::vector<Record> records() const { return RecordsOf(*list_); }
  // Something was posted: a record, or the allocator's out-of-memory report.
  bool posted() const { return list_->recordCount() > 0 || list_->allocationFailed(); }

 private:
  BaseErrorList* list_;
};

// A connect keyword list as the framework parses a connection string.
class Keywords {
 public:
  explicit Keywords(const std::string& text) : text_(U16(text)) {
    list = new RtValuePairsW(RtStringViewW(text_.data(), uint32_t(text_.size())), u';', nullptr, 0);
    parsed = list != nullptr && list->parse() == 0;
  }
  ~Keywords() { delete list; }
  Keywords(const Keywords&) = delete;
  Keywords& operator=(const Keywords&) = delete;
  RtValuePairsW* list = nullptr;
  bool parsed = false;

 private:
  std::u16string text_;
};

class LogonTest : public crvtest::CoreTest {
 protected:
  static std::string ClientIni() {
    return std::string(crvtest::kTestIni) + "[TGSS]\nPwMech=1\n[PwMech]\nTGSSMechanismName=UserPw\n" +
           "TGSSProvider=Test\nproviderMechanismName=userpw\nsharedObject=" + CRVTEST_MECH_LIBRARY +
           "\nsharedObjectInitialization=TestMech_Init\n";
  }
  void SetUp() override {
    ASSERT_EQ(Start(ClientIni()), 0);
    CCQUEUE_SetTransport(nullptr);
    ASSERT_EQ(env_.init(), 0);
  }
  void TearDown() override {
    for (CorvantisConnection* c : connections_) BaseConnection::freeHandle(c);
    connections_.clear();
    CoreTest::TearDown();
    if (started_) server_.stop();
  }
  bool StartServer(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--database", "sales=" + dir_.file("sales.db"), "--user", "alice=secret"};
    args.insert(args.end(), extra.begin(), extra.end());
    started_ = server_.start(args);
    EXPECT_TRUE(started_) << server_.error();
    return started_;
  }
  CorvantisConnection* Make() {
    auto* c = new CorvantisConnection(&env_);
    if (c != nullptr) connections_.push_back(c);
    return c;
  }
  // The connection string to the test server with the given extra items.
  std::string Address() const { return "DRIVER={Corvantis};HST=127.0.0.1;PRT=" + std::to_string(server_.port()); }
  // SQLDriverConnect with a UTF-16 text; the output string in *out.
  static SQLRETURN DriverConnect(CorvantisConnection* c, const std::string& text, SQLUSMALLINT completion,
                                 std::u16string* out = nullptr) {
    std::u16string in = U16(text);
    SQLWCHAR buffer[2048] = {};
    SQLSMALLINT length = 0;
    SQLRETURN rc = c->driverConnect(nullptr, reinterpret_cast<SQLWCHAR*>(in.data()), SQL_NTS, buffer, 2048, &length,
                                    completion);
    if (out != nullptr) *out = reinterpret_cast<char16_t*>(buffer);
    return rc;
  }
  static bool Succeeded(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

  BaseEnv env_{22};
  crvtest::TestServerProcess server_;
  bool started_ = false;
  std::vector<CorvantisConnection*> connections_;
};

}  // namespace drvtest

#endif
