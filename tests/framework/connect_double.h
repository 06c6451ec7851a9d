// A connection whose open is scripted per host: the failover keywords of the product (Host,
// Port, optional ServerDataSource with the default "Default"), the driver's options read from
// the keyword list, an open that fails with the SQLSTATE scripted for the host it was given, the
// answers the capability cache and the attribute checks read, and a recorded retry wait.
#ifndef TESTS_FRAMEWORK_CONNECT_DOUBLE_H
#define TESTS_FRAMEWORK_CONNECT_DOUBLE_H

#include <map>
#include <string>
#include <vector>

#include "fwtest.h"
#include "hxutilw/rtpairs.h"

namespace fwtest {

// Lets connect tests run without a driver: ScriptedConnection overrides the steps of a connect, so
// a test fills failHost and the switches first, connects, and then reads the recorded vectors.
// readDriverOptionsW sets host, port and serverDataSource from the keyword list, and both open
// overrides go through open(), which looks up host in failHost; the options therefore have to be
// read before the open. ScriptedHandles owns the environment and the connection, and recordsOf
// turns diagnostics into comparable strings. narrowOf keeps the low byte of each unit and gives an
// empty string for null.
inline std::string narrowOf(const char16_t* z) {
  std::string out;
  for (; z != nullptr && *z != 0; ++z) out.push_back(static_cast<char>(*z));
  return out;
}

class ScriptedConnection : public TestConnection {
 public:
  explicit ScriptedConnection(BaseEnv* env) : TestConnection(env) {
    flagsA |= DriverAnswersAllInfo;
    flagsB |= SupportsLoginTimeout | SupportsConnectionTimeout | UnicodeAttributes;
    // An answer is a kind, a number and a text. The string kind carries its answer in the text and
    // leaves the number 0; the mask and 16-bit kinds do the reverse.
    auto& a = driverAnswers;
    a[SQL_DEFAULT_TXN_ISOLATION] = {FW_INFO_MASK, SQL_TXN_READ_COMMITTED, u""};
    a[SQL_DBMS_NAME] = {FW_INFO_STRING, 0, u"ServerDB"};
    a[SQL_DYNAMIC_CURSOR_ATTRIBUTES1] = {FW_INFO_MASK, 0, u""};
    a[SQL_DYNAMIC_CURSOR_ATTRIBUTES2] = {FW_INFO_MASK, 0, u""};
    a[SQL_STATIC_CURSOR_ATTRIBUTES1] = {FW_INFO_MASK, SQL_CA1_NEXT | SQL_CA1_BOOKMARK, u""};
    a[SQL_STATIC_CURSOR_ATTRIBUTES2] = {FW_INFO_MASK, 0, u""};
    a[SQL_KEYSET_CURSOR_ATTRIBUTES1] = {FW_INFO_MASK, 0, u""};
    a[SQL_KEYSET_CURSOR_ATTRIBUTES2] = {FW_INFO_MASK, 0, u""};
    a[SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1] = {FW_INFO_MASK, SQL_CA1_NEXT, u""};
    a[SQL_DATA_SOURCE_READ_ONLY] = {FW_INFO_STRING, 0, u"N"};
    a[SQL_NEED_LONG_DATA_LEN] = {FW_INFO_STRING, 0, u"N"};
    a[SQL_TXN_CAPABLE] = {FW_INFO_U16, SQL_TC_ALL, u""};
    a[SQL_TXN_ISOLATION_OPTION] = {FW_INFO_MASK, SQL_TXN_READ_COMMITTED | SQL_TXN_SERIALIZABLE, u""};
    a[SQL_SCROLL_CONCURRENCY] = {FW_INFO_MASK, SQL_SCCO_READ_ONLY | SQL_SCCO_OPT_VALUES, u""};
    a[SQL_SCROLL_OPTIONS] = {FW_INFO_MASK, SQL_SO_FORWARD_ONLY | SQL_SO_KEYSET_DRIVEN, u""};
    a[SQL_MAX_CATALOG_NAME_LEN] = {FW_INFO_U16, 128, u""};
  }

  const char16_t* const* getFailoverKeywords() override {
    // The star is not part of the name: readDriverOptionsW asks for plain ServerDataSource. Long
    // names, short names and defaults correspond by index, so a new keyword needs an entry at the
    // same place in each array.
    static const char16_t* const kLong[] = {u"Host", u"Port", u"*ServerDataSource", u""};
    return noFailover ? BaseConnection::getFailoverKeywords() : kLong;
  }
  const char16_t* const* getFailoverShortKeywords() override {
    static const char16_t* const kShort[] = {u"HST", u"PRT", u"*SDSN", u""};
    return kShort;
  }
  const char16_t* const* getFailoverDefaults() override {
    // Unlike the two name arrays, this one has no closing empty entry; an empty string here
    // belongs to Host or Port.
    static const char16_t* const kDefaults[] = {u"", u"", u"Default"};
    return kDefaults;
  }

  int readDriverOptionsW(RtValuePairsW* list) override {
    auto read = [&](const char16_t* s, const char16_t* l, const char16_t* d, std::string* out) -> int {
      char16_t* value = nullptr;
      if (getConnectOption(list, s, l, d, &value, nullptr, 0) != 0) return 1;
      *out = narrowOf(value);
      // narrowOf has already copied the text, so the buffer can go.
      ramFree(value);
      return 0;
    };
    // The first failing read ends the call, with earlier fields already overwritten and nothing
    // recorded. A successful call replaces the three fields, so the next open is looked up under
    // the new host.
    if (read(u"HST", u"Host", nullptr, &host) != 0) return 1;
    if (read(u"PRT", u"Port", nullptr, &port) != 0) return 1;
    if (read(u"SDSN", u"ServerDataSource", u"Default", &serverDataSource) != 0) return 1;
    record("readDriverOptions(" + host + ")");
    return 0;
  }
  int openConnection() override { return open("open"); }
  int openConnectionWithOutputW(void*, uint16_t completion, RtValuePairsW*) override {
    completions.push_back(completion);
    if (open("openWithOutput") != 0) return 1;
    // A cancelled open returns 0 just like a finished one, but leaves before the capabilities are
    // read.
    if (cancelInOpen) return 0;
    return cacheDriverCapabilities();
  }
  int promptForConnectInfoW(void*, uint16_t completion, int* cancelled, RtValuePairsW*) override {
    // Prompts and opens with output share this vector, so it shows their completion values in call
    // order.
    completions.push_back(completion);
    if (cancelled != nullptr) *cancelled = cancelPrompt;
    return 0;
  }
  int commitOrRollback(int completion) override {
    record(completion == 0 ? "commit" : "rollback");
    return 0;
  }
  // The wait is noted and not slept, so retry tests take no time.
  void waitBeforeRetry(uint32_t milliseconds) override { waits.push_back(milliseconds); }

  int open(const char* what) {
    // Noted before the lookup, so failed opens count too. Host p, port 1 and data source Default
    // give "p:1/Default".
    attempts.push_back(host + ":" + port + "/" + serverDataSource);
    record(std::string(what) + "(" + host + ")");
    auto it = failHost.find(host);
    if (it == failHost.end()) return 0;
    // The entry stays in failHost, so the host goes on failing until the test removes it.
    raiseState(it->second);
    return 1;
  }

  std::map<std::string, uint16_t> failHost;  // host -> SQLSTATE id its open fails with
  std::vector<std::string> attempts;          // host:port/serverDataSource of each open
  std::vector<uint32_t> waits;
  std::vector<uint16_t> completions;
  std::string host, port, serverDataSource;
  int noFailover = 0;
  int cancelPrompt = 0;
  int cancelInOpen = 0;
};

// An environment and a scripted connection over it.
struct ScriptedHandles {
  ScriptedHandles() {
    EXPECT_EQ(BaseEnv::allocate(&env), SQL_SUCCESS);
    conn = new ScriptedConnection(env);
  }
  ~ScriptedHandles() {
    // The connection was built over env, so it goes first.
    delete conn;
    delete env;
  }
  BaseEnv* env = nullptr;
  ScriptedConnection* conn = nullptr;
};

// Every record of a list as "SQLSTATE text".
inline std::vector<std::string> recordsOf(BaseErrorList& list) {
  std::vector<std::string> out;
  // Diagnostic records are numbered from 1, hence the inclusive upper bound.
  for (int n = 1; n <= list.diagCount(); ++n) {
    const std::u16string text = textOf(list, n);
    out.push_back(stateOf(list, n) + " " + std::string(text.begin(), text.end()));
  }
  return out;
}

}  // namespace fwtest

#endif
