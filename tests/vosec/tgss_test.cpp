// The security-mechanism switch over the test mechanism library: table copies, loading by
// provider, the context steps and their states, the token forms and their length checks,
// status texts, and every allocation of creating a switch and acquiring a context.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VOCV/voattrl.h"
#include "support/attr_list.h"
#include "support/fail_nth.h"
#include "support/strm_buffers.h"
#include "testmech/testmech.h"
#include "vobb/msgmgr.h"
#include "vosec/tgss.h"

namespace {

using crvtest::FailNth;

// The test holds the library open for the whole run, so its counters outlive each switch's load.
int Counter(const char* name) {
  // Opening a path that is already loaded yields the same library image, so these are the very
  // counters that the switch's calls move. The static makes the open happen once.
  static void* handle = dlopen(CRVTEST_MECH_LIBRARY, RTLD_NOW);
  // A missing library or symbol gives -1, which no balanced counter reads, so a check for zero
  // fails instead of passing by accident.
  if (handle == nullptr) return -1;
  auto fn = reinterpret_cast<TestMech_CounterFn>(dlsym(handle, name));
  return fn != nullptr ? fn() : -1;
}

struct Entry {
  std::string mechanism, provider, type, path, entry;
};

// A table in the form the client core hands over (non-owning pointers into the strings).
class Table {
 public:
  // The strings are moved into entries_ before any row is built, since the rows point into them.
  // entries_ must not change afterwards: a reallocation would move short strings, whose text lies
  // inside the string object, and leave the rows dangling. Copying a Table would likewise leave
  // the copy's rows pointing at the source's strings.
  explicit Table(std::vector<Entry> entries) : entries_(std::move(entries)) {
    for (Entry& e : entries_)
      rows_.push_back({e.mechanism.data(), e.provider.data(), e.type.data(), 1, nullptr, e.path.data(), e.entry.data()});
  }
  const TGSS_Mechanism* rows() const { return rows_.data(); }
  uint32_t count() const { return uint32_t(rows_.size()); }

 private:
  std::vector<Entry> entries_;
  std::vector<TGSS_Mechanism> rows_;
};

// The rows tests pick from by name. Three share the provider "Test" and so can share one load; the
// others each have their own provider, so that a refused load or a wrapped form does not mix with
// them. Row order matters where a test indexes the table, as with "Wrapped" at 2.
Table Standard() {
  return Table({{"UserPw", "Test", "userpw", CRVTEST_MECH_LIBRARY, "TestMech_Init"},
                {"Silent", "Test", "none", CRVTEST_MECH_LIBRARY, "TestMech_Init"},
                {"Wrapped", "TestWrap", "userpw", CRVTEST_MECH_LIBRARY, "TestMech_InitWrapped"},
                {"Broken", "TestFails", "userpw", CRVTEST_MECH_LIBRARY, "TestMech_InitFails"},
                {"Relative", "Rel", "userpw", "libcrvtest_mech.so", "TestMech_Init"},
                {"NoEntry", "NoEntry", "userpw", CRVTEST_MECH_LIBRARY, "NoSuchEntry"},
                {"BadType", "Test", "unknown", CRVTEST_MECH_LIBRARY, "TestMech_Init"}});
}

// Gives each test a fresh switch over the standard table. Contexts got through Acquire are
// remembered and deleted in TearDown, which then demands that the library's live counters are back
// at zero, so every test here is also a leak check.
class Switch : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(0u, TGSS_Context_Create(table_.rows(), table_.count(), &switch_, nullptr)); }
  void TearDown() override {
    // Contexts go before the switch, because each one refers to a loaded object that hangs on the
    // switch's list.
    for (TGSS_SecContext* c : contexts_) TGSS_DeleteSecContext(c, nullptr);
    TGSS_Context_Destroy(switch_, nullptr);
    EXPECT_EQ(0, Counter("TestMech_LiveContexts"));
    EXPECT_EQ(0, Counter("TestMech_LiveNames"));
    EXPECT_EQ(0, Counter("TestMech_LiveOutputs"));
  }
  uint32_t Acquire(const char* name, TGSS_SecContext** out) {
    uint32_t minor = 0;
    uint32_t major = TGSS_Mechanism_Acquire(switch_, name, out, &minor);
    // Registering the context here means it is deleted even when a later ASSERT leaves the test
    // early. A refused acquire gives null and adds nothing.
    if (*out != nullptr) contexts_.push_back(*out);
    return major;
  }
  // Counts the objects on the switch's list, one for each provider loaded so far.
  int Loaded() const {
    int n = 0;
    for (TGSS_MechObject* o = switch_->loaded; o != nullptr; o = o->next) ++n;
    return n;
  }

  Table table_ = Standard();
  TGSS_Context* switch_ = nullptr;
  std::vector<TGSS_SecContext*> contexts_;
};

TEST_F(Switch, KeepsItsOwnCopyOfTheTable) {
  ASSERT_EQ(switch_->count, table_.count());
  // The names must be equal in text but different in address: the switch has to outlive the
  // caller's table, so sharing its pointers would not do.
  EXPECT_NE(switch_->mechanisms[0].mechanismName, table_.rows()[0].mechanismName);
  EXPECT_STREQ(switch_->mechanisms[0].mechanismName, "UserPw");
  EXPECT_STREQ(switch_->mechanisms[2].initializationEntry, "TestMech_InitWrapped");
}

TEST_F(Switch, FindsMechanismsWithoutRegardToCase) {
  const TGSS_Mechanism* d = nullptr;
  EXPECT_EQ(0u, TGSS_Mechanism_Find(switch_, "userPW", &d));
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d->providerMechanismName, "userpw");
  // d still holds the hit from the search above, so the null afterwards shows that a miss clears
  // the result.
  EXPECT_EQ(1u, TGSS_Mechanism_Find(switch_, "Kerberos", &d));
  EXPECT_EQ(d, nullptr);
}

TEST_F(Switch, MechanismsOfOneProviderShareOneLoad) {
  // The count runs on across all tests in the process, so the test looks at the difference: two
  // acquires, one initialization.
  int before = Counter("TestMech_InitCount");
  TGSS_SecContext* a = nullptr;
  TGSS_SecContext* b = nullptr;
  ASSERT_EQ(0u, Acquire("UserPw", &a));
  ASSERT_EQ(0u, Acquire("SILENT", &b));
  EXPECT_EQ(Counter("TestMech_InitCount"), before + 1);
  EXPECT_EQ(Loaded(), 1);
  EXPECT_EQ(a->object, b->object);
  // The object is shared but the mechanism type belongs to the context, so "SILENT" keeps "none"
  // beside the other's "userpw".
  EXPECT_STREQ(b->mechanismType, "none");
}

// A provider's name may be longer than the object keeps of it: the load is still shared, also
// across a second acquire of one mechanism, and a provider that differs only past the kept part
// is a provider of its own.
TEST_F(Switch, ProvidersWithLongNamesShareOneLoadToo) {
  // Both names have 40 characters and agree in the first 39, so a comparison that stops at a
  // shortened copy would take them for one provider.
  const std::string provider(40, 'P');
  std::string other = provider;
  other.back() = 'Q';
  Table table({{"First", provider, "userpw", CRVTEST_MECH_LIBRARY, "TestMech_Init"},
               {"Second", provider, "none", CRVTEST_MECH_LIBRARY, "TestMech_Init"},
               {"Other", other, "userpw", CRVTEST_MECH_LIBRARY, "TestMech_InitWrapped"}});
  // The fixture's switch is replaced by one over this test's table, and TearDown then destroys the
  // replacement. The table itself is gone by that time, which works because the switch keeps its
  // own copy.
  TGSS_Context_Destroy(switch_, nullptr);
  switch_ = nullptr;
  ASSERT_EQ(0u, TGSS_Context_Create(table.rows(), table.count(), &switch_, nullptr));
  int before = Counter("TestMech_InitCount");
  TGSS_SecContext* a = nullptr;
  TGSS_SecContext* b = nullptr;
  TGSS_SecContext* again = nullptr;
  TGSS_SecContext* c = nullptr;
  ASSERT_EQ(0u, Acquire("First", &a));
  ASSERT_EQ(0u, Acquire("Second", &b));
  ASSERT_EQ(0u, Acquire("First", &again));
  EXPECT_EQ(Counter("TestMech_InitCount"), before + 1);
  EXPECT_EQ(Loaded(), 1);
  EXPECT_EQ(a->object, b->object);
  EXPECT_EQ(a->object, again->object);
  ASSERT_EQ(0u, Acquire("Other", &c));
  EXPECT_EQ(Loaded(), 2);
  EXPECT_NE(c->object, a->object);
  // A filled wrap slot proves that TestMech_InitWrapped ran for this object, and that it is not
  // the first provider's object under another address.
  EXPECT_NE(c->object->slots.wrap, nullptr);
}

struct AcquireFailure {
  const char* name;
  uint32_t major;
};

// All cases run on one switch, so anything a refused load left on the list would also show up in
// the cases after it.
TEST_F(Switch, RefusedLoadsLeaveTheSwitchAsItWas) {
  const AcquireFailure cases[] = {
      {"Unknown", TGSS_S_BAD_MECH},
      {"Relative", TGSS_S_LOAD_FAILED},  // never a search of the loader's path
      {"NoEntry", TGSS_S_LOAD_FAILED},
      {"Broken", TGSS_S_FAILURE},        // the entry point's own answer
  };
  for (const AcquireFailure& c : cases) {
    TGSS_SecContext* sec = nullptr;
    EXPECT_EQ(Acquire(c.name, &sec), c.major) << c.name;
    EXPECT_EQ(sec, nullptr) << c.name;
    EXPECT_EQ(Loaded(), 0) << c.name;
  }
}

// The name is in the table and the library loads; it is the library's createContext that refuses
// the type "unknown". The status equals that of a name missing from the table, but it comes from a
// later stage.
TEST_F(Switch, AMechanismTheLibraryDoesNotKnowFailsItsContext) {
  TGSS_SecContext* sec = nullptr;
  EXPECT_EQ(Acquire("BadType", &sec), uint32_t(TGSS_S_BAD_MECH));
}

TEST_F(Switch, SilentMechanismCompletesAtOnce) {
  TGSS_SecContext* sec = nullptr;
  ASSERT_EQ(0u, Acquire("Silent", &sec));
  // Starts at a value other than zero, because the mechanism does not write the length when it
  // completes at once. The zero expected below must therefore come from the switch.
  uint32_t length = 9;
  uint8_t* output = nullptr;
  EXPECT_EQ(0u, TGSS_InitSecContext(sec, "", nullptr, 0, 0, nullptr, &length, &output, nullptr));
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(sec->state, uint32_t(TGSS_STATE_ESTABLISHED));
  VORN_AttrList* result = nullptr;
  EXPECT_EQ(0u, TGSS_GetAttributes(sec, &result, nullptr));
  EXPECT_EQ(result, nullptr);
}

TEST_F(Switch, UserPasswordExchangeAndItsStates) {
  TGSS_SecContext* sec = nullptr;
  ASSERT_EQ(0u, Acquire("UserPw", &sec));
  crvtest::AttrList options;
  VORN_AttrList_AddString(&options.p, testmech::kUserAttribute, "alice");
  VORN_AttrList_AddString(&options.p, testmech::kPasswordAttribute, "pw");
  ASSERT_EQ(0u, TGSS_SetOptions(sec, options.p, nullptr));

  VORN_AttrList* result = nullptr;
  // The result attributes can be asked for only once the context is established, and the refusal
  // must not disturb the exchange that follows.
  EXPECT_EQ(TGSS_GetAttributes(sec, &result, nullptr), uint32_t(TGSS_S_BAD_STATUS));
  uint32_t length = 0;
  uint8_t* output = nullptr;
  ASSERT_EQ(uint32_t(TGSS_S_CONTINUE_NEEDED), TGSS_InitSecContext(sec, "", nullptr, 0, 0, nullptr, &length, &output, nullptr));
  ASSERT_EQ(length, 8u);
  // The length 8 is given explicitly because the token has a zero byte in the middle, where a
  // plain C string would end after "alice".
  EXPECT_EQ(std::string(reinterpret_cast<char*>(output), length), std::string("alice\0pw", 8));
  EXPECT_EQ(Counter("TestMech_LiveNames"), 1);  // the default principal was imported
  TGSS_ReleaseOutput(sec, nullptr);
  EXPECT_EQ(sec->state, uint32_t(TGSS_STATE_INITIATING));

  // Two single characters and no terminator, since the mechanism accepts a reply of exactly 2
  // bytes.
  const uint8_t ok[] = {'O', 'K'};
  EXPECT_EQ(0u, TGSS_InitSecContext(sec, "", nullptr, 0, 2, ok, &length, &output, nullptr));
  EXPECT_EQ(sec->state, uint32_t(TGSS_STATE_ESTABLISHED));
  ASSERT_EQ(0u, TGSS_GetAttributes(sec, &result, nullptr));
  ASSERT_NE(result, nullptr);
  EXPECT_STREQ(VORN_Attr_GetString(VORN_AttrList_Find(result, testmech::kResultUserAttribute)), "alice");
  // The list was created for the caller, who has to destroy it.
  VORN_AttrList_Destroy(result);
}

TEST_F(Switch, AFailedStepFailsEveryLaterStep) {
  TGSS_SecContext* sec = nullptr;
  ASSERT_EQ(0u, Acquire("UserPw", &sec));
  uint32_t length = 0, minor = 0;
  uint8_t* output = nullptr;
  // This first token is not released by the test. Deleting the context in TearDown has to free it,
  // or the live output count would not return to zero.
  ASSERT_EQ(uint32_t(TGSS_S_CONTINUE_NEEDED), TGSS_InitSecContext(sec, "", nullptr, 0, 0, nullptr, &length, &output, &minor));
  const uint8_t no[] = {'N', 'O'};
  EXPECT_EQ(uint32_t(TGSS_S_UNAUTHORIZED), TGSS_InitSecContext(sec, "", nullptr, 0, 2, no, &length, &output, &minor));
  EXPECT_EQ(minor, testmech::kMinorRefused);
  EXPECT_EQ(sec->state, uint32_t(TGSS_STATE_FAILED));
  // The mechanism itself would accept this reply, so the refusal shows that the switch stops at
  // its failed state. The empty input after it shows that starting over is refused as well.
  const uint8_t ok[] = {'O', 'K'};
  EXPECT_EQ(uint32_t(TGSS_S_NO_CONTEXT), TGSS_InitSecContext(sec, "", nullptr, 0, 2, ok, &length, &output, &minor));
  EXPECT_EQ(uint32_t(TGSS_S_NO_CONTEXT), TGSS_InitSecContext(sec, "", nullptr, 0, 0, nullptr, &length, &output, &minor));
}

TEST_F(Switch, TokensRoundTripInBothForms) {
  crvtest::BufferManager buffers;
  for (const char* name : {"UserPw", "Wrapped"}) {
    TGSS_SecContext* sec = nullptr;
    ASSERT_EQ(0u, Acquire(name, &sec)) << name;
    STRM_Stream* w = buffers.writer();
    // The zero and the 0xFF show up code that would stop at a terminator or treat the bytes as
    // text.
    const uint8_t token[] = {1, 2, 3, 0, 0xFF};
    ASSERT_EQ(0u, TGSS_Wrap(sec, w, token, sizeof token, nullptr));
    std::vector<uint8_t> bytes = crvtest::BufferManager::written(w);
    STRM_Destroy(w);
    // Four bytes of length and five of token, in both forms, so the first token byte is at index
    // 4. The mask turns that 1 into 0x5B for "Wrapped" and leaves the length readable.
    ASSERT_EQ(bytes.size(), 9u);
    bool wrapped = std::string(name) == "Wrapped";
    EXPECT_EQ(bytes[4], wrapped ? uint8_t(1 ^ testmech::kWrapMask) : uint8_t(1)) << name;
    STRM_Stream* r = buffers.reader(bytes);
    uint8_t* data = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(0u, TGSS_Unwrap(sec, r, &data, &length, nullptr)) << name;
    ASSERT_EQ(length, sizeof token);
    EXPECT_EQ(std::vector<uint8_t>(data, data + length), std::vector<uint8_t>(token, token + sizeof token));
    // The unwrapped data belongs to the caller and is freed through the memory manager, also for
    // the mechanism that has its own unwrap slot.
    MMFLAT_FREE(data, nullptr);
    STRM_Destroy(r);
  }
}

struct UnwrapCase {
  const char* what;
  std::vector<uint8_t> bytes;
  uint32_t major;
  uint32_t length;
};

TEST_F(Switch, UnwrapChecksThePeersLengthBeforeItAllocates) {
  crvtest::BufferManager buffers;
  TGSS_SecContext* sec = nullptr;
  ASSERT_EQ(0u, Acquire("UserPw", &sec));
  // The length is a signed 32-bit number, high byte first. "huge" is the largest positive value,
  // 0x7FFFFFFF; "negative" is -2, which would look enormous if read as unsigned; "no length" has 3
  // bytes where the length alone needs 4.
  const UnwrapCase cases[] = {
      {"empty token", {0, 0, 0, 0}, 0, 0},
      {"exact", {0, 0, 0, 2, 'a', 'b'}, 0, 2},
      {"one byte short", {0, 0, 0, 3, 'a', 'b'}, TGSS_S_DEFECTIVE_TOKEN, 0},
      {"huge", {0x7F, 0xFF, 0xFF, 0xFF, 'a'}, TGSS_S_DEFECTIVE_TOKEN, 0},
      {"negative", {0xFF, 0xFF, 0xFF, 0xFE, 'a', 'b'}, TGSS_S_DEFECTIVE_TOKEN, 0},
      {"no length", {0, 0, 1}, TGSS_S_DEFECTIVE_TOKEN, 0},
  };
  for (const UnwrapCase& c : cases) {
    STRM_Stream* r = buffers.reader(c.bytes);
    // Both results start with values that no case expects, so each case also shows that they are
    // overwritten, on refusal as well as on success.
    uint8_t* data = reinterpret_cast<uint8_t*>(1);
    uint32_t length = 77;
    EXPECT_EQ(TGSS_Unwrap(sec, r, &data, &length, nullptr), c.major) << c.what;
    EXPECT_EQ(length, c.length) << c.what;
    // An empty token succeeds with a null pointer, so callers must go by the status and not by the
    // pointer.
    if (c.length == 0) {
      EXPECT_EQ(data, nullptr) << c.what;
    }
    MMFLAT_FREE(data, nullptr);
    STRM_Destroy(r);
  }
  // No memory for the token: nothing comes back.
  STRM_Stream* r = buffers.reader({0, 0, 0, 2, 'a', 'b'});
  uint8_t* data = nullptr;
  uint32_t length = 0;
  {
    // The reader is made before this scope, so its allocations are not counted and the first one
    // to fail is within the unwrap.
    FailNth fail(1);
    EXPECT_EQ(TGSS_Unwrap(sec, r, &data, &length, nullptr), uint32_t(TGSS_S_NO_MEMORY));
  }
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(length, 0u);
  STRM_Destroy(r);
}

// Fails the first allocation, then the second, and so on, until a run gets by without reaching the
// one chosen to fail. That run must succeed; every run before it must return 1 and reset the
// result to null.
TEST(TgssCreate, EveryAllocationFailureMakesNothing) {
  Table table = Standard();
  int n = 1;
  for (; n < 200; ++n) {
    // A pointer that is not null at the start shows whether a failure really clears it.
    TGSS_Context* made = reinterpret_cast<TGSS_Context*>(1);
    uint32_t rc;
    {
      FailNth fail(n);
      rc = TGSS_Context_Create(table.rows(), table.count(), &made, nullptr);
      // Asked while the injector is still in scope. If it has not fired, n lies past the last
      // allocation and every one of them has had its turn.
      if (!FailNth::Fired()) {
        ASSERT_EQ(rc, 0u);
        TGSS_Context_Destroy(made, nullptr);
        break;
      }
    }
    EXPECT_EQ(rc, 1u) << n;
    EXPECT_EQ(made, nullptr) << n;
  }
  // The lower bound proves that at least one allocation was made to fail, the upper one that the
  // loop ended through its break.
  EXPECT_GT(n, 1);
  EXPECT_LT(n, 200);
}

TEST_F(Switch, EveryAllocationFailureOfAcquireLeavesTheSwitchUnchanged) {
  int n = 1;
  for (; n < 100; ++n) {
    TGSS_SecContext* sec = nullptr;
    uint32_t major;
    {
      FailNth fail(n);
      // A failed attempt must leave nothing loaded, which also keeps the runs comparable: each
      // starts from the same empty list, so n goes on meaning the same step of the load.
      major = TGSS_Mechanism_Acquire(switch_, "UserPw", &sec, nullptr);
      if (!FailNth::Fired()) {
        ASSERT_EQ(major, 0u);
        contexts_.push_back(sec);
        break;
      }
    }
    EXPECT_TRUE(TGSS_IsError(major)) << n;
    EXPECT_EQ(sec, nullptr) << n;
    EXPECT_EQ(Loaded(), 0) << n;
  }
  EXPECT_GT(n, 1);
  // One loaded object shows that the loop reached its successful run; had all 99 attempts failed,
  // the list would still be empty.
  EXPECT_EQ(Loaded(), 1);
}

TEST(TgssStatus, MajorStatusesHaveTheirMessages) {
  const struct {
    uint32_t major, message;
  } cases[] = {{0x1000000, 1}, {0x2000000, 2}, {0x3000000, 3}, {0x10000, 4},  {0x50000, 8},   {0x90000, 12},
               {0xD0000, 16},  {0x120000, 21}, {0x650000, 22}, {0x660000, 23}, {0x670000, 24}, {0x680000, 25},
               {0x690000, 26}, {0x130000, 27}, {0x10001, 27},  {0, 27}};
  // 27 is the answer for any status without a message of its own. The lookup takes the whole
  // value: 0x10000 gives 4, while 0x10001, with one low bit more, gives 27.
  for (const auto& c : cases) EXPECT_EQ(TGSS_MajorToMsgNo(c.major), c.message) << std::hex << c.major;
  uint32_t number = 0, base = 0;
  // The 4 is the number the table above expects for 0x10000, so the global number must be the one
  // generated from it.
  ASSERT_EQ(0, MSGMGR_CVMsgNr_Generate(69, 4, &base, nullptr));
  EXPECT_EQ(0u, TGSS_MajorToGlobalMsgNo(0x10000, &number));
  EXPECT_EQ(number, base);
}

TEST_F(Switch, StatusTextsComeFromTheMechanismOrTheMessageLibrary) {
  MSGMGR_Handle* messages = nullptr;
  ASSERT_EQ(0, MSGMGR_Create(&messages, CRV_MESSAGE_LIBRARY, nullptr));
  TGSS_SecContext* sec = nullptr;
  ASSERT_EQ(0u, Acquire("UserPw", &sec));
  char text[200];
  // A major status of zero is no error, so the text is empty and the mechanism is not asked.
  EXPECT_EQ(0u, TGSS_DisplayStatus(sec, messages, 0, 0, 0, text, sizeof text));
  EXPECT_STREQ(text, "");
  EXPECT_EQ(0u, TGSS_DisplayStatus(sec, messages, 0, TGSS_S_FAILURE, 7, text, sizeof text));
  EXPECT_STREQ(text, "test mechanism refused (minor 7)");
  // The same status without a context has no mechanism to ask, so the message library's text is
  // used, with the minor status in hexadecimal.
  EXPECT_EQ(0u, TGSS_DisplayStatus(nullptr, messages, 0, TGSS_S_FAILURE, 0x2a, text, sizeof text));
  EXPECT_STREQ(text, "Security mechanism failure (minor status 0x2a).");
  // Even with a context, this status is described by the message library and the minor status is
  // left out.
  EXPECT_EQ(0u, TGSS_DisplayStatus(sec, messages, 0, TGSS_S_BAD_MECH, 3, text, sizeof text));
  EXPECT_STREQ(text, "The security mechanism is not supported.");
  MSGMGR_Destroy(messages, nullptr);
}

}  // namespace
