// The installer-session stand-in as custom actions meet it (property reads that do not fit,
// records, handles of the wrong kind), and the actions' text helpers.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "installer/instactions.h"
#include "support/scripted_msi.h"
#include "support/scripted_ui.h"

namespace {

// Checks the scripted installer session through the same calls a custom action makes, and then the
// two text helpers the actions use. A session object becomes reachable once a handle is opened for
// it, and properties and messages then pass through that handle into the object, where the tests
// read them directly. Records share the handle space with sessions, so the kind of a handle is
// checked as well as its existence. The last test repeats the open, use and close sequence on
// several threads.
TEST(MsiSession, APropertyThatDoesNotFitIsCutTerminatedAndItsLengthTold) {
  msitest::ScriptedMsiSession s;
  s.properties["P"] = "abcdef";
  msitest::ScriptedMsiSession::Open open(&s);
  char buffer[4] = {'x', 'x', 'x', 'x'};
  // On the way in this is the room including the terminator; on the way out it is the full length
  // without it. Here 4 goes in and 6 comes back, with three letters and the terminator in the
  // buffer.
  uint32_t chars = sizeof buffer;
  EXPECT_EQ(PLAT_MSI_MORE_DATA, PLAT_MsiGetProperty(open.handle, "P", buffer, &chars));
  EXPECT_EQ(6u, chars);
  EXPECT_STREQ("abc", buffer);
  chars = 0;
  // Without a buffer the call just asks for the length, so a room of 0 is a success and not a text
  // that did not fit.
  EXPECT_EQ(PLAT_MSI_SUCCESS, PLAT_MsiGetProperty(open.handle, "P", nullptr, &chars));
  EXPECT_EQ(6u, chars);
  // Six letters and the terminator: the smallest buffer that takes the whole value.
  char whole[7];
  chars = sizeof whole;
  EXPECT_EQ(PLAT_MSI_SUCCESS, PLAT_MsiGetProperty(open.handle, "P", whole, &chars));
  EXPECT_STREQ("abcdef", whole);
  EXPECT_EQ(6u, chars);
  chars = sizeof whole;
  // An unset property is not an error; it reads as an empty text of length 0.
  EXPECT_EQ(PLAT_MSI_SUCCESS, PLAT_MsiGetProperty(open.handle, "Unset", whole, &chars));
  EXPECT_STREQ("", whole);
  EXPECT_EQ(0u, chars);
  EXPECT_EQ(PLAT_MSI_SUCCESS, PLAT_MsiSetProperty(open.handle, "Q", "v"));
  EXPECT_EQ("v", s.properties["Q"]);
  // The comma operator sets the property before instReadProperty runs. The helper has to return
  // all 3000 characters, however long the value is.
  EXPECT_EQ(std::string(3000, 'z'), (s.properties["L"] = std::string(3000, 'z'), instReadProperty(open.handle, "L")));
}

TEST(MsiSession, HandlesOfTheWrongKindOrClosedAreRefused) {
  msitest::ScriptedMsiSession s;
  uitest::ScriptedUi ui;
  s.userInterface = &ui;
  PLAT_MSIHANDLE session = PLAT_MsiOpenSession(&s);
  ASSERT_NE(0u, session);
  PLAT_MSIHANDLE record = PLAT_MsiCreateRecord(1);
  ASSERT_NE(0u, record);
  uint32_t chars = 0;
  EXPECT_EQ(PLAT_MSI_INVALID_HANDLE, PLAT_MsiGetProperty(record, "P", nullptr, &chars));
  EXPECT_EQ(PLAT_MSI_INVALID_HANDLE, PLAT_MsiRecordSetString(session, 1, "x"));
  // The record was created with one field, so field 2 is out of range.
  EXPECT_EQ(PLAT_MSI_INVALID_PARAMETER, PLAT_MsiRecordSetString(record, 2, "x"));
  EXPECT_EQ(PLAT_MSI_SUCCESS, PLAT_MsiRecordSetString(record, 1, "logged"));
  // The handles are swapped here. The refused call must log nothing, which the count of one
  // message after the correct call confirms.
  EXPECT_EQ(-1, PLAT_MsiProcessMessage(record, PLAT_INSTALLMESSAGE_INFO, session));
  EXPECT_EQ(0, PLAT_MsiProcessMessage(session, PLAT_INSTALLMESSAGE_INFO, record));
  ASSERT_EQ(1u, s.messages.size());
  EXPECT_EQ("logged", s.messages[0].fields[1]);
  EXPECT_EQ(UI_IDOK, PLAT_MsiMessageBox(session, u"t", u"c", UI_MB_OK));
  // A record handle cannot show a box, so the answer is 0 and no button id, and the interface has
  // still seen a single box.
  EXPECT_EQ(0, PLAT_MsiMessageBox(record, u"t", u"c", UI_MB_OK));
  EXPECT_EQ(1u, ui.messages.size());
  EXPECT_EQ(0u, PLAT_MsiCreateRecord(PLAT_MSI_MAX_RECORD_FIELDS + 1));
  EXPECT_EQ(PLAT_MSI_SUCCESS, PLAT_MsiCloseHandle(record));
  // A closed handle stays invalid: closing it again is refused, as is reading through the closed
  // session below.
  EXPECT_EQ(PLAT_MSI_INVALID_HANDLE, PLAT_MsiCloseHandle(record));
  EXPECT_EQ(PLAT_MSI_SUCCESS, PLAT_MsiCloseHandle(session));
  EXPECT_EQ(PLAT_MSI_INVALID_HANDLE, PLAT_MsiGetProperty(session, "P", nullptr, &chars));
}

TEST(InstallerText, InsertsAreReplacedOnceAndPercentDoubledIsOne) {
  const struct {
    const char* text;
    const char* out;
  } cases[] = {
      {"a %1 b %2 c", "a X b Y c"},
      {"%2%1", "YX"},
      {"100%% %1", "100% X"},
      {"%3 %", "%3 %"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.out, instFormatMessageText(c.text, "X", "Y")) << c.text;
  // Inserted text is not searched again. The first insert itself contains %2, yet the second
  // value, no, does not appear in the result.
  EXPECT_EQ("%2 %1", instFormatMessageText("%1", "%2 %1", "no"));
}

TEST(InstallerText, Utf8BecomesUtf16AndBrokenBytesAReplacement) {
  EXPECT_EQ(u"Dienst \u00fc\u20ac\U0001F600", instUtf16("Dienst \xc3\xbc\xe2\x82\xac\xf0\x9f\x98\x80"));
  // The literal is split because a hex escape would otherwise take the following b as another
  // digit.
  EXPECT_EQ(u"a\uFFFDb", instUtf16("a\xff" "b"));
  // Each byte of a broken sequence gives its own replacement character: two for the overlong pair,
  // three for the encoded surrogate.
  EXPECT_EQ(u"\uFFFD\uFFFD", instUtf16("\xc0\xaf"));   // overlong
  EXPECT_EQ(u"x\uFFFD\uFFFD", instUtf16("x\xe2\x82"));     // cut short at the end
  EXPECT_EQ(u"\uFFFD\uFFFD\uFFFD", instUtf16("\xed\xa0\x80"));  // a surrogate
}

}  // namespace

namespace {

// Installers may run actions on several threads, each with its own session: the one handle
// table must keep them apart.
TEST(MsiSession, SessionsOnSeveralThreadsKeepTheirOwnHandles) {
  constexpr int kThreads = 4, kRounds = 200;
  msitest::ScriptedMsiSession sessions[kThreads];
  std::vector<std::thread> threads;
  int failures[kThreads] = {};
  for (int t = 0; t < kThreads; ++t) {
    sessions[t].properties["Who"] = std::to_string(t);
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        const PLAT_MSIHANDLE session = PLAT_MsiOpenSession(&sessions[t]);
        const PLAT_MSIHANDLE record = PLAT_MsiCreateRecord(1);
        // Each thread uses its own session and its own counter, so no lock is needed in the test.
        // Reading back another thread's number would mean that a handle led to the wrong session.
        if (instReadProperty(session, "Who") != std::to_string(t)) ++failures[t];
        PLAT_MsiRecordSetString(record, 1, "round");
        if (PLAT_MsiProcessMessage(session, PLAT_INSTALLMESSAGE_INFO, record) != 0) ++failures[t];
        PLAT_MsiCloseHandle(record);
        PLAT_MsiCloseHandle(session);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(0, failures[t]) << t;
    // Each session must hold exactly its own 200 messages; one that went astray would leave one
    // count short and another too high.
    EXPECT_EQ(static_cast<size_t>(kRounds), sessions[t].messages.size()) << t;
  }
}

}  // namespace
