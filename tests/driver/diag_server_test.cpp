// Server diagnostics as ODBC records: the client/server marks, the server's own SQLSTATE, 08S01
// for a lost link, errors as warnings where a failure must not stop the caller, a failed call
// never reported as success; the prefix inside its buffer; the prompt's message boxes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "driver/drvconn.h"
#include "driver/drvdiag.h"
#include "driver/drvglue.h"
#include "driver/drvmsg.h"
#include "framework/baseenv.h"
#include "hxutilw/allocstep.h"
#include "platform/uiwindow.h"

namespace {

// Text beyond 2048 units is cut, so the terminator lands at index 2048 at the latest. In these
// tests type 2 is an error and type 1 a warning, while components 1 and 2 get the client mark and
// 3, 4 and 5 the server mark.
DrvDiagRecordW makeRecord(const std::u16string& text, int32_t code, uint16_t component, uint16_t type) {
  DrvDiagRecordW r{};
  const size_t n = text.size() < 2048 ? text.size() : 2048;
  for (size_t i = 0; i < n; ++i) r.text[i] = text[i];
  r.text[n] = 0;
  r.errorCode = code;
  r.component = component;
  r.type = type;
  return r;
}

// The records a client-core handle holds, and what reading them answers.
struct FakeCore {
  std::vector<DrvDiagRecordW> records;
  // What read returns for the count query; a value other than 0 makes the count itself unreadable
  // although the records are there.
  int32_t countResult = 0;
  int32_t failingNumber = 0;  // this record cannot be read
  // Number 0 asks for the count and leaves the record untouched; real records are numbered from 1,
  // hence the minus one on the index. The answer 2 means that the record could not be read.
  static int32_t read(void* context, int32_t number, DrvDiagRecordW* record, int32_t* count) {
    auto* core = static_cast<FakeCore*>(context);
    if (number == 0) {
      if (count != nullptr) *count = static_cast<int32_t>(core->records.size());
      return core->countResult;
    }
    // The default failingNumber of 0 matches no record, because number 0 has already returned
    // above.
    if (number == core->failingNumber || number > static_cast<int32_t>(core->records.size())) return 2;
    *record = core->records[static_cast<size_t>(number - 1)];
    return 0;
  }
  // No connection is passed along: the records land on the list of the Conn that is inside an API
  // call, so a Conn has to exist before post is called.
  int post(int errorsAreErrors) { return postDiagnosticsFrom(&FakeCore::read, this, errorsAreErrors); }
};

// A connection held inside an API call for the whole test, so that posted diagnostics have a list
// to go to. The constructor enters the call; leave or the destructor ends it.
struct Conn {
  Conn() : env(22) {
    EXPECT_EQ(env.init(), 0);
    c = new CorvantisConnection(&env);
    EXPECT_EQ(c->enterApi(SQL_API_SQLEXECDIRECT), 0);
  }
  ~Conn() {
    // A call that leave has already ended must not be ended a second time.
    if (inside) c->leaveApi(SQL_SUCCESS);
    // The connection goes first: env is a member and is destroyed after this body, so the
    // environment outlives the connection made over it.
    BaseConnection::freeHandle(c);
  }
  SQLRETURN leave(SQLRETURN rc) {
    // Cleared before leaving, so that the destructor skips its own leaveApi.
    inside = false;
    return c->leaveApi(rc);
  }
  int32_t count() { return c->diagnostics.diagCount(); }
  BaseError* at(int32_t n) { return c->diagnostics.recordAt(n); }
  // Six units hold the five characters of a SQLSTATE and its terminator. The record must exist,
  // since recordAt's answer is used unchecked; the tests therefore assert the count first.
  std::u16string state(int32_t n) {
    char16_t s[6];
    at(n)->sqlState(s);
    return s;
  }
  std::u16string text(int32_t n) { return at(n)->text(); }
  // The message as the application reads it.
  std::u16string formatted(int32_t n) {
    SQLWCHAR state[6];
    SQLINTEGER native = 0;
    SQLWCHAR buffer[3000];
    SQLSMALLINT length = 0;
    // SQL_SUCCESS also shows that the 3000 units were enough, since a cut message would answer
    // SQL_SUCCESS_WITH_INFO. The length returned is then the length of the whole text.
    EXPECT_EQ(c->diagnostics.getDiagRec(static_cast<SQLSMALLINT>(n), state, &native, buffer, 3000, &length),
              SQL_SUCCESS);
    return std::u16string(reinterpret_cast<char16_t*>(buffer), static_cast<size_t>(length));
  }
  BaseEnv env;
  CorvantisConnection* c = nullptr;
  bool inside = true;
};

bool endsWith(const std::u16string& s, const std::u16string& tail) {
  // The size check comes first because the subtraction is unsigned and would wrap for a tail
  // longer than s.
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

TEST(ServerDiagnostics, ServerStateTakenFromTheText) {
  Conn k;
  FakeCore core;
  core.records.push_back(makeRecord(u"[42S02] no such table: t", 17, 3, 2));
  EXPECT_EQ(core.post(1), 2);
  ASSERT_EQ(k.count(), 1);
  EXPECT_EQ(k.state(1), u"42S02");
  EXPECT_EQ(k.at(1)->nativeError, 17);
  EXPECT_FALSE(k.at(1)->isWarning());
  // The bracketed state has left the text and the mark stands in its place; the blank that
  // followed the bracket stays.
  EXPECT_EQ(k.text(1), u"[Corvantis Server] no such table: t");
  EXPECT_NE(k.at(1)->flags & RtError::NoServerPart, 0u);
  // With NoServerPart set, the mark follows the driver's own prefix directly, with no further
  // bracket between them.
  EXPECT_TRUE(endsWith(k.formatted(1), u"driver][Corvantis Server] no such table: t"));
}

TEST(ServerDiagnostics, RecordsByComponentAndCode) {
  struct Case {
    std::u16string text;
    int32_t code;
    uint16_t component;
    std::u16string state;
    std::u16string message;
  };
  // The rows show the order of the choice. A server record with a bracketed state keeps it even
  // when its code means a lost link: code 2401 with [23000] gives 23000. Without such a state, a
  // lost-link code gives 08S01 and other codes give HY000. A bracket that is not taken as a state
  // stays at the head, and the mark goes after it, as with [ab].
  const Case cases[] = {
      // A lost link, whatever the side, is 08S01.
      {u"connection lost", 2401, 1, u"08S01", u"[Corvantis Client]connection lost"},
      {u"reset", 5158, 2, u"08S01", u"[Corvantis Client]reset"},
      {u"timeout", 2300, 4, u"08S01", u"[Corvantis Server]timeout"},
      // The client side never carries a SQLSTATE of its own.
      {u"[08001] refused", 9, 1, u"HY000", u"[08001][Corvantis Client] refused"},
      {u"[23000] duplicate key", 2401, 5, u"23000", u"[Corvantis Server] duplicate key"},
      {u"plain", 100, 3, u"HY000", u"[Corvantis Server]plain"},
      // A component of neither side: no mark, a state still read.
      {u"[HY008] cancelled", 1, 0, u"HY008", u" cancelled"},
      {u"[ab] short", 1, 3, u"HY000", u"[ab][Corvantis Server] short"},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(std::string(t.text.begin(), t.text.end()));
    Conn k;
    FakeCore core;
    core.records.push_back(makeRecord(t.text, t.code, t.component, 2));
    // Each row is of type 2, an error, so the answer is 2 whatever state was chosen.
    EXPECT_EQ(core.post(1), 2);
    ASSERT_EQ(k.count(), 1);
    EXPECT_EQ(k.state(1), t.state);
    EXPECT_EQ(k.text(1), t.message);
    EXPECT_EQ(k.at(1)->nativeError, t.code);
  }
}

// Five characters in brackets are a SQLSTATE only when they are letters and digits: anything
// else a server puts there (blanks, control characters, a broken surrogate, accented letters)
// would reach the application as a SQLSTATE no standard class has.
TEST(ServerDiagnostics, BracketedTextThatIsNoStateStaysInTheMessage) {
  struct Case {
    std::u16string text;
    int32_t code;
    std::u16string state;
    std::u16string message;
  };
  const Case cases[] = {
      {u"[ab de] blank", 1, u"HY000", u"[ab de][Corvantis Server] blank"},
      {std::u16string(u"[\x01\x02\x03\x04\x05] control"), 1, u"HY000",
       std::u16string(u"[\x01\x02\x03\x04\x05][Corvantis Server] control")},
      {std::u16string(u"[4200") + char16_t(0xD800) + u"] cut", 1, u"HY000",
       std::u16string(u"[4200") + char16_t(0xD800) + u"][Corvantis Server] cut"},
      {u"[\u00e91234] accent", 1, u"HY000", u"[\u00e91234][Corvantis Server] accent"},
      {u"[-----] dashes", 2401, u"08S01", u"[-----][Corvantis Server] dashes"},
      // Letters and digits of either case are taken.
      {u"[42s02] lower", 1, u"42s02", u"[Corvantis Server] lower"},
      {u"[HYT00] upper", 1, u"HYT00", u"[Corvantis Server] upper"},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.code);
    // Skips the first seven units, a bracket pair around five characters, because they may hold
    // control characters or units that do not fit a char.
    SCOPED_TRACE(std::string(t.message.begin() + 7, t.message.end()));
    Conn k;
    FakeCore core;
    core.records.push_back(makeRecord(t.text, t.code, 3, 2));
    EXPECT_EQ(core.post(1), 2);
    ASSERT_EQ(k.count(), 1);
    EXPECT_EQ(k.state(1), t.state);
    EXPECT_EQ(k.text(1), t.message);
  }
}

TEST(ServerDiagnostics, LostLinkCodesAreTheFailoversStates) {
  const int32_t lost[] = {2200, 2201, 2208, 2251, 2300, 2305, 2311, 2400, 2406, 5158};
  // Neighbours of the lost codes, so that a bound off by one shows: 2299 and 2312 stand just
  // outside 2300 to 2311, 5157 just below 5158. The value -2401 checks that the sign is not
  // dropped.
  const int32_t kept[] = {0, 2199, 2202, 2207, 2250, 2299, 2312, 2399, 2407, 5157, -2401};
  for (int32_t code : lost) EXPECT_TRUE(isCommunicationError(code)) << code;
  for (int32_t code : kept) EXPECT_FALSE(isCommunicationError(code)) << code;
  // A server that names a state the framework knows is seen as that state.
  Conn k;
  FakeCore core;
  // Code 1 is no lost-link code, so 08S01 can come from the text alone.
  core.records.push_back(makeRecord(u"[08S01] gone", 1, 3, 2));
  core.post(1);
  ASSERT_EQ(k.count(), 1);
  // Not just the five characters: the record carries the framework's own id for the state.
  EXPECT_EQ(k.at(1)->stateId, RT_STATE_08S01);
  EXPECT_EQ(k.state(1), u"08S01");
}

TEST(ServerDiagnostics, ErrorsBecomeWarningsWhenTheCallMustGoOn) {
  Conn k;
  FakeCore core;
  core.records.push_back(makeRecord(u"[42000] logoff trouble", 55, 3, 2));
  core.records.push_back(makeRecord(u"note", 56, 3, 1));
  // With the flag at 0 the record of type 2 is posted as a warning, and the answer 0 lets the
  // caller go on.
  EXPECT_EQ(core.post(0), 0);
  ASSERT_EQ(k.count(), 2);
  EXPECT_TRUE(k.at(1)->isWarning());
  EXPECT_TRUE(k.at(2)->isWarning());
  // The caller leaves with plain success; the warnings on the list raise it to
  // SQL_SUCCESS_WITH_INFO.
  EXPECT_EQ(k.leave(SQL_SUCCESS), SQL_SUCCESS_WITH_INFO);
  char16_t s[6];
  k.c->diagnostics.recordAt(2)->sqlState(s);
  // A warning without a bracketed state reads as 01000, the general warning, where an error would
  // read as HY000.
  EXPECT_EQ(std::u16string(s), u"01000");
}

TEST(ServerDiagnostics, AFailedCallIsNeverReportedAsSuccess) {
  struct Case {
    const char* name;
    std::vector<DrvDiagRecordW> records;
    int32_t countResult;
    int32_t failingNumber;
    int32_t expectedCount;  // records posted, 1221 included
  };
  // A general error is added whenever no error could be posted. The lone warning stays and gets it
  // as company, which makes 2; the record of unknown type is dropped and the general error alone
  // remains, which makes 1. An unreadable count or record ends the same way as an empty list.
  const Case cases[] = {
      {"only warnings", {makeRecord(u"careful", 1, 3, 1)}, 0, 0, 2},
      {"unknown type", {makeRecord(u"odd", 1, 3, 7)}, 0, 0, 1},
      {"no records", {}, 0, 0, 1},
      {"count unreadable", {makeRecord(u"x", 1, 3, 2)}, 2, 0, 1},
      {"record unreadable", {makeRecord(u"x", 1, 3, 2)}, 0, 1, 1},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    Conn k;
    FakeCore core;
    core.records = t.records;
    core.countResult = t.countResult;
    core.failingNumber = t.failingNumber;
    EXPECT_EQ(core.post(1), 2);
    ASSERT_EQ(k.count(), t.expectedCount);
    // The general error is looked for at every position, so the test does not depend on where the
    // list puts it beside the warning.
    bool found = false;
    for (int32_t n = 1; n <= k.count(); ++n) {
      if (k.text(n) == u"An error occurred, but no diagnostics are available.") {
        found = true;
        EXPECT_FALSE(k.at(n)->isWarning());
        EXPECT_EQ(k.state(n), u"HY000");
      }
    }
    EXPECT_TRUE(found);
  }
  // Without the failure flag, nothing readable is still a failure; unknown types are dropped.
  {
    Conn k;
    FakeCore core;
    EXPECT_EQ(core.post(0), 2);
    EXPECT_EQ(k.count(), 1);
  }
  {
    Conn k;
    FakeCore core;
    // The record was read, so this is not the case of nothing readable: type 0 is dropped, nothing
    // is posted and the answer is 0. With the flag at 1 a dropped record still leads to the
    // general error, as above.
    core.records.push_back(makeRecord(u"odd", 1, 3, 0));
    EXPECT_EQ(core.post(0), 0);
    EXPECT_EQ(k.count(), 0);
  }
}

TEST(ServerDiagnostics, SkipsARecordThatCannotBeRead) {
  Conn k;
  FakeCore core;
  core.records = {makeRecord(u"one", 1, 3, 2), makeRecord(u"two", 2, 3, 2), makeRecord(u"three", 3, 3, 2)};
  core.failingNumber = 2;
  EXPECT_EQ(core.post(1), 2);
  // Records 1 and 3 and no general error: reading goes on past the gap, and an error that was
  // posted is enough.
  ASSERT_EQ(k.count(), 2);
  std::vector<int32_t> natives{k.at(1)->nativeError, k.at(2)->nativeError};
  // Sorted, because the test is about which records arrive and not about their order on the list.
  std::sort(natives.begin(), natives.end());
  EXPECT_EQ(natives, (std::vector<int32_t>{1, 3}));
}

TEST(ServerDiagnostics, ALongestTextKeepsItsEndAfterTheMark) {
  Conn k;
  FakeCore core;
  // 2047 units and the Z make 2048, the most that makeRecord carries. The mark adds 18, so the
  // posted text has 2066 units; a buffer of the record's size would lose the Z.
  std::u16string longText(2047, u'x');
  longText += u'Z';
  core.records.push_back(makeRecord(longText, 1, 3, 2));
  core.post(1);
  ASSERT_EQ(k.count(), 1);
  EXPECT_EQ(k.text(1), u"[Corvantis Server]" + longText);
}

TEST(ServerDiagnostics, ThroughTheClientCoreWithoutRecords) {
  // No session: the client core has nothing for the handle, and the failure stands.
  Conn k;
  EXPECT_EQ(postServerDiagnostics(k.c, 0, DRV_LEVEL_CONNECTION, 1), 2);
  ASSERT_GE(k.count(), 1);
  // Other records may come before it, hence the lower bound on the count and the look at the last
  // one.
  EXPECT_EQ(k.text(k.count()), u"An error occurred, but no diagnostics are available.");
}

TEST(ServerDiagnostics, AllocationFailureAtEveryStep) {
  Conn k;
  FakeCore core;
  core.records = {makeRecord(u"[42S02] a", 1, 3, 2), makeRecord(u"b", 2401, 1, 1)};
  int rc = 0;
  // The first callback empties the list, so that a count of 2 belongs to one run; the second
  // posts; the third checks, told whether an allocation failed in that run.
  const int steps = hxtest::AllocationStep::throughEvery([&] { k.c->diagnostics.clear(); }, [&] { rc = core.post(1); },
                                       [&](bool failed) {
                                         // The first record is an error, so the answer stays 2
                                         // with or without a failed allocation.
                                         EXPECT_EQ(rc, 2);
                                         if (failed) {
                                           EXPECT_TRUE(k.c->diagnostics.allocationFailed());
                                         } else {
                                           EXPECT_EQ(k.count(), 2);
                                         }
                                         // A run cut short may leave fewer records, but each one
                                         // on the list must have a text that can be read.
                                         for (int32_t n = 1; n <= k.count(); ++n) ASSERT_NE(k.at(n)->text(), nullptr);
                                       });
  // Without an allocation to fail, the checks above would prove nothing.
  EXPECT_GT(steps, 0);
}

TEST(DiagnosticPrefix, InsertedInPlaceWithinTheBuffer) {
  struct Case {
    std::u16string text;
    // Counted in units with the terminator, so a capacity of 25 leaves 24 for text.
    uint32_t capacity;
    std::u16string expected;
  };
  const std::u16string p = u"[Corvantis Server]";
  // The prefix has 18 units. In 25 units, [a] and the prefix take 21 of the 24 usable, which
  // leaves room for 012. In 12 units, the head of 8 leaves 3, so the prefix is cut to its first
  // three units. In 22 units, the prefix and ab take 20 of 21; the single unit left cannot hold a
  // surrogate pair, and half of one must not be written.
  const Case cases[] = {
      {u"abc", 64, p + u"abc"},
      {u"[x]abc", 64, u"[x]" + p + u"abc"},
      {u"[x]", 64, u"[x]" + p},
      {u"", 64, p},
      // A full buffer: the end of the text gives way.
      {u"0123456789", 11, (p + u"0123456789").substr(0, 10)},
      {u"[a]0123456789", 25, u"[a]" + p + u"012"},
      // Not even the prefix fits after the head.
      {u"[abcdef]", 12, u"[abcdef][Co"},
      // A surrogate pair at the cut is dropped whole.
      {u"ab\U0001F600", 22, p + u"ab"},
      {u"x", 1, u""},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(std::string(t.text.begin(), t.text.end()) + " in " + std::to_string(t.capacity));
    // Exactly the capacity, so that a write past it is caught.
    std::vector<char16_t> buffer(t.capacity);
    // Leaves room for the terminator: x in a capacity of 1 starts out as an empty string.
    const size_t n = t.text.size() < t.capacity ? t.text.size() : t.capacity - 1;
    std::copy(t.text.begin(), t.text.begin() + static_cast<std::ptrdiff_t>(n), buffer.begin());
    buffer[n] = 0;
    insertDiagnosticPrefix(buffer.data(), t.capacity, p.c_str());
    EXPECT_EQ(std::u16string(buffer.data()), t.expected);
  }
}

TEST(DiagnosticCaption, ByNativeErrorAndOrigin) {
  struct Case {
    const char16_t* text;
    int32_t native;
    std::u16string caption;
  };
  // The mark in the text decides between the driver's caption and the database's, and a null text
  // counts as unmarked. A native error of 0 carries no information, so the caption then leaves out
  // the number.
  const Case cases[] = {
      {u"[Corvantis Server] no such table", 7, u"Corvantis Error: 7"},
      {u"[Corvantis Client]lost", -5, u"Corvantis Error: -5"},
      {u"[SQLite] busy", 7, u"Database Error: 7"},
      {u"[Corvantis Server] x", 0, u"Corvantis ODBC Driver Error"},
      {nullptr, 3, u"Database Error: 3"},
  };
  for (const Case& t : cases) {
    char16_t caption[512];
    buildErrorCaption(caption, 512, t.text, t.native);
    EXPECT_EQ(std::u16string(caption), t.caption);
  }
  char16_t small[8] = {};
  // Eight units hold seven characters and the terminator; the caption is cut and still ends
  // properly.
  buildErrorCaption(small, 8, u"[Corvantis Server]", 12345);
  EXPECT_EQ(std::u16string(small), u"Corvant");
}

namespace {

// Records what each message box was given and answers from a script. The calls and the answers are
// matched by position.
class ScriptedUi : public PlatformUi {
 public:
  intptr_t dialogBox(void*, uint32_t, PlatformDialogProc, intptr_t) override { return -1; }
  int32_t messageBox(void* owner, const char16_t* text, const char16_t* caption, uint32_t style) override {
    owners.push_back(owner);
    texts.emplace_back(text);
    captions.emplace_back(caption);
    styles.push_back(style);
    // Taken after the text was added, so the first box has index 0. Boxes beyond the script are
    // answered with OK.
    const size_t i = texts.size() - 1;
    return i < answers.size() ? answers[i] : UI_IDOK;
  }
  std::vector<int32_t> answers;
  std::vector<void*> owners;
  std::vector<std::u16string> texts, captions;
  std::vector<uint32_t> styles;
};

// Puts the previous UI back at the end of the scope. Declare it after the UI it installs, so that
// the UI is uninstalled before it is destroyed.
struct UiScope {
  explicit UiScope(PlatformUi* ui) { previous = platformSetUi(ui); }
  ~UiScope() { platformSetUi(previous); }
  PlatformUi* previous;
};

// An error of the server with native error 7, then a warning of the client with native error 0.
// They go to the connection whose call is open, so the test makes its Conn first.
void postTwo() {
  FakeCore core;
  core.records = {makeRecord(u"[28000] bad password", 7, 3, 2), makeRecord(u"later", 0, 1, 1)};
  core.post(1);
}

}  // namespace

TEST(PromptErrors, HeadlessLeavesTheListForTheCaller) {
  Conn k;
  postTwo();
  ASSERT_EQ(k.count(), 2);
  // No UI is installed here. The answer 2 tells the caller that nothing was shown, and the records
  // stay for it to report.
  EXPECT_EQ(showErrorsForPrompt(nullptr, 1), 2);
  EXPECT_EQ(k.count(), 2);
  EXPECT_EQ(k.state(1), u"28000");
}

TEST(PromptErrors, EachRecordInItsOwnBoxThenTheListIsEmpty) {
  Conn k;
  ScriptedUi ui;
  UiScope scope(&ui);
  postTwo();
  int window = 0;
  EXPECT_EQ(showErrorsForPrompt(&window, 0), 0);
  EXPECT_EQ(k.count(), 0);
  ASSERT_EQ(ui.texts.size(), 2u);
  EXPECT_EQ(ui.owners[0], &window);
  EXPECT_EQ(ui.captions[0], u"Corvantis Error: 7");
  EXPECT_EQ(ui.texts[0], u"[Halvorsund][ODBC Corvantis driver][Corvantis Server] bad password");
  EXPECT_EQ(ui.captions[1], u"Corvantis ODBC Driver Error");
  // The second argument of 0 gives boxes with an OK button alone; with 1 they offer Cancel as
  // well, as the next test shows.
  EXPECT_EQ(ui.styles[0], UI_MB_OK | UI_MB_ICONEXCLAMATION | UI_MB_TASKMODAL);
}

TEST(PromptErrors, CancelEndsTheLoopAndEmptiesTheList) {
  Conn k;
  ScriptedUi ui;
  ui.answers = {UI_IDCANCEL};
  UiScope scope(&ui);
  postTwo();
  // The answer 1 stands for Cancel. The second record is not shown, yet it is dropped from the
  // list with the first.
  EXPECT_EQ(showErrorsForPrompt(nullptr, 1), 1);
  EXPECT_EQ(ui.texts.size(), 1u);
  EXPECT_EQ(ui.styles[0], UI_MB_OKCANCEL | UI_MB_ICONEXCLAMATION | UI_MB_TASKMODAL);
  EXPECT_EQ(k.count(), 0);
}

TEST(AdminErrors, AnyCodeButThirtyIsAnInternalError) {
  Conn k;
  // No connection is passed; the record still arrives on the list of the connection whose call is
  // open.
  postAdminError(nullptr, 77);
  ASSERT_EQ(k.count(), 1);
  EXPECT_EQ(k.state(1), u"HY000");
  EXPECT_EQ(k.text(1), u"Internal Corvantis admin error: 77.");
}
