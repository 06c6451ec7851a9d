// The setup's connection test over a scripted set of driver entries: the connection string it
// builds, the order of its calls, and the message boxes of a failure.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/setup.h"
#include "framework/testconn.h"
#include "platform/uiwindow.h"

namespace {

// Runs TestConnect against six fake driver entries instead of a real ODBC driver manager. A test
// stores values through setup_, scripts return codes and diagnostics in script_, then calls run().
// The fakes in kApi reach that script through one global pointer, log each call in order except
// reads of diagnostics, and keep the connection string. Message boxes go to ui_, which the fixture
// installs as the platform's UI during a test and then swaps back.
const SetupAttribute kTable[] = {
    {u"Description", 402, SetupAttribute::KindEdit, nullptr, u"", 80, u"", 0, 1},
    {u"Host", 340, SetupAttribute::KindEdit, nullptr, u"", 512, u"HST", 0, 0},
    {u"Port", 341, SetupAttribute::KindEdit, nullptr, u"", 512, u"PRT", 0, 0},
    {u"LoadBalancing", 360, SetupAttribute::KindCheckBox, u"1", u"0", 0, u"LB", 1, 1},
    {u"ConnectionRetryCount", 361, SetupAttribute::KindEdit, nullptr, u"0", 10, u"CRC", 1, 1},
    {u"ConnectionRetryDelay", 362, SetupAttribute::KindEdit, nullptr, u"3", 10, u"CRD", 1, 1},
    {u"AlternateServers", 363, SetupAttribute::KindEdit, nullptr, u"", 1000, u"ASRV", 1, 1},
    {u"Password", 373, SetupAttribute::KindSecret, nullptr, u"", 64, u"PWD", 0, 0},
};
constexpr uint32_t kRows = sizeof kTable / sizeof kTable[0];

struct MessageBoxes : PlatformUi {
  intptr_t dialogBox(void*, uint32_t, PlatformDialogProc, intptr_t) override { return -1; }
  int32_t messageBox(void* owner, const char16_t* text, const char16_t* caption, uint32_t style) override {
    shown.push_back({owner, text, caption, style});
    return UI_IDCANCEL;  // the answer does not stop the list
  }
  struct Box {
    void* owner;
    // Held as copies, so a test can check them after run() has returned, whatever became of the
    // caller's buffers.
    std::u16string text, caption;
    uint32_t style;
  };
  std::vector<Box> shown;
};

// What the fake driver does and what it saw.
struct Script {
  SQLRETURN connectRc = SQL_SUCCESS;
  SQLRETURN disconnectRc = SQL_SUCCESS;
  SQLRETURN envAllocRc = SQL_SUCCESS;
  std::vector<std::u16string> diagnostics;
  std::vector<std::string> calls;
  std::u16string connectString;
  SQLUSMALLINT completion = 0;
  void* window = nullptr;
};
// The driver entries are plain functions with no context argument, so they find the running test's
// script here. It is set only between SetUp and TearDown, and the entries use it without a null
// check.
Script* script = nullptr;
// Only the addresses matter: they serve as two distinct non-null handles.
int envObject, dbcObject;

SQLRETURN AllocHandle(SQLSMALLINT type, SQLHANDLE, SQLHANDLE* out) {
  script->calls.push_back(type == SQL_HANDLE_ENV ? "alloc env" : "alloc dbc");
  // The call is logged before it fails, so a refused allocation still shows as "alloc env", and
  // *out stays unwritten.
  if (type == SQL_HANDLE_ENV && script->envAllocRc == SQL_ERROR) return SQL_ERROR;
  *out = type == SQL_HANDLE_ENV ? static_cast<SQLHANDLE>(&envObject) : static_cast<SQLHANDLE>(&dbcObject);
  return SQL_SUCCESS;
}
SQLRETURN SetEnvAttr(SQLHENV, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER) {
  script->calls.push_back("env attr " + std::to_string(attribute) + "=" +
                          std::to_string(reinterpret_cast<intptr_t>(value)));
  return SQL_SUCCESS;
}
SQLRETURN DriverConnect(SQLHDBC, SQLHWND window, SQLWCHAR* in, SQLSMALLINT inLength, SQLWCHAR*, SQLSMALLINT outMax,
                        SQLSMALLINT*, SQLUSMALLINT completion) {
  script->calls.push_back("connect " + std::to_string(outMax));
  // The length is taken as a count of characters; SQL_NTS would turn into a huge size here, so the
  // caller must pass the real length.
  script->connectString.assign(reinterpret_cast<char16_t*>(in), static_cast<size_t>(inLength));
  script->completion = completion;
  script->window = window;
  return script->connectRc;
}
SQLRETURN GetDiagRec(SQLSMALLINT, SQLHANDLE, SQLSMALLINT record, SQLWCHAR*, SQLINTEGER*, SQLWCHAR* message,
                     SQLSMALLINT messageMax, SQLSMALLINT*) {
  EXPECT_EQ(messageMax, 256);
  // Records count from 1: with two diagnostics, record 3 answers SQL_NO_DATA.
  if (record < 1 || static_cast<size_t>(record) > script->diagnostics.size()) return SQL_NO_DATA;
  const std::u16string& text = script->diagnostics[static_cast<size_t>(record) - 1];
  text.copy(reinterpret_cast<char16_t*>(message), 255);
  // copy() adds no terminator. "first" gets its zero at index 5; a text of 300 characters is cut
  // to 255 with the zero at index 255, the last slot of the 256.
  message[text.size() < 255 ? text.size() : 255] = 0;
  return SQL_SUCCESS;
}
SQLRETURN Disconnect(SQLHDBC) {
  script->calls.push_back("disconnect");
  return script->disconnectRc;
}
SQLRETURN FreeHandle(SQLSMALLINT type, SQLHANDLE) {
  script->calls.push_back(type == SQL_HANDLE_ENV ? "free env" : "free dbc");
  return SQL_SUCCESS;
}
// The entries are matched by position, so their order must follow the members of TestConnectApi.
const TestConnectApi kApi = {&AllocHandle, &SetEnvAttr, &DriverConnect, &GetDiagRec, &Disconnect, &FreeHandle};

class SetupTestConnect : public ::testing::Test {
 protected:
  void SetUp() override {
    script = &script_;
    previous_ = platformSetUi(&ui_);
    setup_.values = values_;
  }
  void TearDown() override {
    platformSetUi(previous_);
    // setup_ is a fixture member and outlives TearDown, so it is detached before the strings it
    // points to are deleted.
    setup_.values = nullptr;
    for (RtStringW*& v : values_) {
      delete v;
      v = nullptr;
    }
    script = nullptr;
  }
  // A failed ASSERT leaves only this helper; the calling test carries on.
  void Set(uint32_t index, const char16_t* text) { ASSERT_EQ(setup_.setValue(index, text, strLenW(text)), 0); }

  Script script_;
  MessageBoxes ui_;
  PlatformUi* previous_ = nullptr;
  RtStringW* values_[kRows] = {};
  BaseSetup setup_{reinterpret_cast<void*>(0x77), BaseSetup::RequestConfigure, u"Corvantis Test", nullptr, kTable,
                   kRows};
};

TEST_F(SetupTestConnect, ConnectsWithTheEditedValuesAndClosesAgain) {
  Set(0, u"");  // empty: left out
  Set(1, u"db.example");
  Set(2, u"4551");
  Set(3, u"1");
  Set(4, u"5");
  Set(5, u"7");
  Set(6, u"(Host=other)");
  Set(7, u"~obfuscated~0041~");  // held as stored: passed on so
  TestConnect test(&setup_, &kApi);
  EXPECT_EQ(test.run(), 1);
  // Rows 3 to 6 have values too but must not appear; they are the kTable rows ending in 1, 1.
  EXPECT_EQ(script_.connectString, u"DRIVER={Corvantis Test};Host=db.example;Port=4551;Password=~obfuscated~0041~;");
  EXPECT_EQ(script_.completion, SQL_DRIVER_COMPLETE);
  EXPECT_EQ(script_.window, reinterpret_cast<void*>(0x77));
  const std::vector<std::string> calls = {"alloc env", "env attr 200=3", "alloc dbc", "connect 1024",
                                          "disconnect", "free dbc", "free env"};
  EXPECT_EQ(script_.calls, calls);
  EXPECT_TRUE(ui_.shown.empty());
}

TEST_F(SetupTestConnect, AfailureShowsEveryRecordInOrderAndFreesTheHandles) {
  Set(1, u"h");
  script_.connectRc = SQL_ERROR;
  script_.diagnostics = {u"first", u"second"};
  TestConnect test(&setup_, &kApi);
  EXPECT_EQ(test.run(), 0);
  ASSERT_EQ(ui_.shown.size(), 2u);
  EXPECT_EQ(ui_.shown[0].text, u"first");
  EXPECT_EQ(ui_.shown[1].text, u"second");
  EXPECT_EQ(ui_.shown[0].caption, u"Test Connect Error");
  EXPECT_EQ(ui_.shown[0].style, UI_MB_OKCANCEL | UI_MB_ICONEXCLAMATION);
  EXPECT_EQ(ui_.shown[0].owner, reinterpret_cast<void*>(0x77));
  EXPECT_EQ(script_.calls.back(), "free env");
  // The flag stays clear because the failure did show error boxes.
  EXPECT_EQ(test.flags & TestConnect::FlagFailedWithoutError, 0u);
}

TEST_F(SetupTestConnect, AcancelledPromptGivesNoErrorBox) {
  script_.connectRc = SQL_NO_DATA;
  script_.diagnostics = {u"should not be shown"};
  TestConnect test(&setup_, &kApi);
  EXPECT_EQ(test.run(), 0);
  EXPECT_TRUE(ui_.shown.empty());
  EXPECT_NE(test.flags & TestConnect::FlagFailedWithoutError, 0u);
  EXPECT_EQ(script_.calls.back(), "free env");
}

TEST_F(SetupTestConnect, AfailedDisconnectOrAllocationEndsTheTest) {
  script_.disconnectRc = SQL_ERROR;
  script_.diagnostics = {u"gone"};
  {
    TestConnect test(&setup_, &kApi);
    EXPECT_EQ(test.run(), 0);
    EXPECT_EQ(ui_.shown.size(), 1u);
  }
  // Assigns in place, so the global pointer still refers to this script while its log and return
  // codes start afresh.
  script_ = Script{};
  script_.envAllocRc = SQL_ERROR;
  TestConnect test(&setup_, &kApi);
  EXPECT_EQ(test.run(), 0);
  // The exact list proves that nothing is connected or freed once the first allocation fails.
  EXPECT_EQ(script_.calls, std::vector<std::string>{"alloc env"});
}

}  // namespace
