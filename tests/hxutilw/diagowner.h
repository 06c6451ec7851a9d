// Test helper: a connection stand-in for the diagnostics (its messages, DBMS name, data source,
// event-log and ODBC 2 switches), and a string table of messages with placeholders.
#ifndef TESTS_HXUTILW_DIAGOWNER_H
#define TESTS_HXUTILW_DIAGOWNER_H

#include <cstring>
#include <map>
#include <string>

#include "hxutilw/drvstr.h"
#include "hxutilw/rterror.h"

namespace hxtest {

class FakeConnection : public RtDiagOwner {
 public:
  FakeConnection() { messages[20101] = u"Corvantis"; }
  uint32_t loadDriverString(uint16_t id, char16_t* buffer) override {
    auto it = messages.find(id);
    std::u16string text = it == messages.end() ? std::u16string() : it->second;
    std::memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(char16_t));
    return static_cast<uint32_t>(text.size());
  }
  const char16_t* diagDbmsName() override { return dbms.empty() ? nullptr : dbms.c_str(); }
  const char* diagDataSourceNameA() override { return dsn.empty() ? nullptr : dsn.c_str(); }
  int diagEventLogEnabled() override { return eventLog; }
  int diagOdbc2Behaviour() override { return odbc2; }

  std::map<uint16_t, std::u16string> messages;
  std::u16string dbms;
  std::string dsn;
  int eventLog = 0;
  int odbc2 = 0;
};

// Messages of the tests, registered once.
enum : uint16_t {
  kMsgTextThenNumber = 9101,  // "Table %s1 has %d2 rows"
  kMsgTwice = 9102,           // "%s1 and %s1"
  kMsgTen = 9103,             // "%s1%s2%s3%s4%s5%s6%s7%s8%s9 [%sx10] [%sx11]"
  kMsgSecond = 9104,          // " then %s1"
  kMsgNumberKinds = 9105,     // "%n1/%d1"
  kMsgPlain = 9106,           // "Plain message."
};

inline void registerTestMessages() {
  static const RtStringTableEntry kTexts[] = {
      {kMsgTextThenNumber, "Table %s1 has %d2 rows"},
      {kMsgTwice, "%s1 and %s1"},
      {kMsgTen, "%s1%s2%s3%s4%s5%s6%s7%s8%s9 [%sx10] [%sx11]"},
      {kMsgSecond, " then %s1"},
      {kMsgNumberKinds, "%n1/%d1"},
      {kMsgPlain, "Plain message."},
  };
  rtRegisterStringTable(kTexts, sizeof kTexts / sizeof kTexts[0]);
}

}  // namespace hxtest

#endif
