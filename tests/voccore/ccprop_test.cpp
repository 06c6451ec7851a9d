// The connection properties kept on the client: which ids are local, their defaults, what each
// mode does, and the refusals that change nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "core_fixture.h"
#include "vobb/strlib.h"
#include "voccore/ccprop.h"

namespace {

using crvtest::CoreTest;

// Each test gets a newly allocated connection that has not been connected, and calls
// CL_ConnectionProperty directly on its header. Results are checked both through a get and in the
// connection's own fields.
class PropertyTest : public CoreTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(Start(), 0);
    uint16_t h = 0;
    ASSERT_EQ(KTAllocConnect(&h), 0);
    c_ = ConnectionOf(h);
    ASSERT_NE(nullptr, c_);
  }
  // The property points at the parameter itself, which lives only until this helper returns.
  uint32_t SetInt(uint32_t id, int32_t value) {
    CL_Property p{id, 4, CL_PROPERTY_INT, &value};
    return CL_ConnectionProperty(&p, &c_->header, CTXT_TYPE_CONNECTION, nullptr, CL_PROPERTY_SET);
  }
  // The pattern is written first so that a get which reports success without storing a value shows
  // up as 0x5A5A5A5A.
  uint32_t GetInt(uint32_t id, int32_t* value) {
    *value = 0x5A5A5A5A;
    CL_Property p{id, 4, CL_PROPERTY_INT, value};
    return CL_ConnectionProperty(&p, &c_->header, CTXT_TYPE_CONNECTION, nullptr, CL_PROPERTY_GET);
  }
  // A failed get is reported with its id, and the test goes on.
  int32_t Int(uint32_t id) {
    int32_t v = 0;
    EXPECT_EQ(0u, GetInt(id, &v)) << id;
    return v;
  }
  // The length counts the terminator, so "v2017" is passed as 6. The buffer is gone when the
  // helper returns, so the texts that tests read back afterwards must be the connection's own
  // copies.
  uint32_t SetText(uint32_t id, const char* text) {
    std::string copy(text);
    CL_Property p{id, uint32_t(copy.size() + 1), CL_PROPERTY_TEXT, copy.data()};
    return CL_ConnectionProperty(&p, &c_->header, CTXT_TYPE_CONNECTION, nullptr, CL_PROPERTY_SET);
  }
  // A string that was never set and one set to empty both read as "".
  static std::string Text(const STR_String& s) { return STR_Get(&s) != nullptr ? STR_Get(&s) : ""; }
  CCCNTXT_Connection* c_ = nullptr;
};

TEST(LocalProperty, NamesExactlyTheLocalIds) {
  const uint32_t local[] = {2001, 2002, 2003, 2004, 2010, 2011, 2015, 2016, 2017, 2018, 2019, 2020, 2024,
                            2025, 2026, 2027, 2028, 2029, 2030, 2031, 2032, 2033, 2034, 2036, 2037, 2038,
                            2039, 2040, 2041, 2042, 2043, 4000};
  // The range runs past both ends of the 20xx block and through its gaps, such as 2005, 2012 and
  // 2035, so an id wrongly added or dropped there is noticed.
  for (uint32_t id = 1990; id <= 2050; ++id) {
    bool expected = std::find(std::begin(local), std::end(local), id) != std::end(local);
    EXPECT_EQ(expected, CL_IsLocalProperty(id)) << id;
  }
  // Away from that block only 4000 is local; its direct neighbours are not.
  for (uint32_t id : {0u, 1000u, 3999u, 4000u, 4001u, 11216u, 0xFFFFFFFFu})
    EXPECT_EQ(id == 4000u, CL_IsLocalProperty(id)) << id;
}

TEST_F(PropertyTest, DefaultsBeforeAnyConnect) {
  EXPECT_EQ(0, Int(2003));
  EXPECT_EQ(0, Int(2004));
  // The get answers the message size less 100. The test of read-only values shows the same
  // subtraction with 4096, which gives 3996.
  EXPECT_EQ(32000 - 100, Int(2010));
  EXPECT_EQ(0, Int(2011));
  EXPECT_EQ(0x7FF, Int(2015));
  EXPECT_EQ(1, Int(2038));
  EXPECT_EQ(-1, Int(2041));
  EXPECT_EQ(30, c_->connectTimeout);
  char name[8];
  // With the buffer full of x, an empty result proves that the get wrote a terminator.
  std::memset(name, 'x', sizeof name);
  CL_Property p{2037, sizeof name, CL_PROPERTY_TEXT, name};
  EXPECT_EQ(0u, CL_ConnectionProperty(&p, &c_->header, CTXT_TYPE_CONNECTION, nullptr, CL_PROPERTY_GET));
  EXPECT_STREQ("", name);
}

TEST_F(PropertyTest, ConnectTimeOutCanBeSetToNoLimitExplicitly) {
  EXPECT_EQ(0u, SetInt(2026, 5));
  EXPECT_EQ(5, c_->connectTimeout);
  // The largest 32-bit value is accepted and stored unchanged, neither capped nor converted.
  EXPECT_EQ(0u, SetInt(2026, 0x7FFFFFFF));
  EXPECT_EQ(0x7FFFFFFF, c_->connectTimeout);
}

TEST_F(PropertyTest, CapabilityMaskIsAndedEachTime) {
  EXPECT_EQ(0u, SetInt(2015, 0x7FF));
  EXPECT_EQ(0x7FF, Int(2015));
  // Each set can only take bits away: 0x7FF & 0x0F0 leaves 0x0F0, and & 0x00F then leaves 0. A bit
  // once cleared does not come back through another set.
  EXPECT_EQ(0u, SetInt(2015, 0x0F0));
  EXPECT_EQ(0x0F0, Int(2015));
  EXPECT_EQ(0u, SetInt(2015, 0x00F));
  EXPECT_EQ(0, Int(2015));
}

TEST_F(PropertyTest, ReadOnlyValuesComeFromTheConnection) {
  // The fields are filled by hand here, since no server has answered. The gets must read them at
  // the time of the call and not hold earlier values.
  c_->serverVersion = 0x0500;
  c_->serverValueC = 1;
  c_->serverValue = 77;
  c_->connectionFailure = 1;
  c_->messageSize = 4096;
  EXPECT_EQ(0x0500, Int(2001));
  EXPECT_EQ(1, Int(2002));
  EXPECT_EQ(77, Int(2041));
  EXPECT_EQ(1, Int(2011));
  EXPECT_EQ(3996, Int(2010));
  // 2003 and 2004 can be set as well as read, unlike 2001, whose set is refused further down.
  EXPECT_EQ(0u, SetInt(2003, 11));
  EXPECT_EQ(0u, SetInt(2004, -12));
  EXPECT_EQ(11, Int(2003));
  EXPECT_EQ(-12, Int(2004));
}

TEST_F(PropertyTest, StringsAreStoredInTheirFields) {
  struct Case {
    uint32_t id;
    // A pointer to member ties each id to the field it must fill, so one loop can check the whole
    // table.
    STR_String CCCNTXT_Connection::*field;
  };
  const Case cases[] = {{2016, &CCCNTXT_Connection::serverDataSource}, {2017, &CCCNTXT_Connection::host},
                        {2018, &CCCNTXT_Connection::port},             {2020, &CCCNTXT_Connection::ldapEntry},
                        {2024, &CCCNTXT_Connection::objectKey},        {2025, &CCCNTXT_Connection::operation},
                        {2028, &CCCNTXT_Connection::cipherSuites},     {2029, &CCCNTXT_Connection::sslVersions},
                        {2030, &CCCNTXT_Connection::sslSetting30},     {2033, &CCCNTXT_Connection::sslSetting33},
                        {2034, &CCCNTXT_Connection::applicationName},  {2036, &CCCNTXT_Connection::clientCodePage},
                        {2040, &CCCNTXT_Connection::conversation},     {2042, &CCCNTXT_Connection::otherCodePage}};
  for (const Case& k : cases) {
    char value[16];
    // The value contains the id, so two ids stored in each other's fields cannot pass.
    std::snprintf(value, sizeof value, "v%u", k.id);
    ASSERT_EQ(0u, SetText(k.id, value)) << k.id;
    EXPECT_EQ(std::string(value), Text(c_->*k.field)) << k.id;
  }
}

TEST_F(PropertyTest, SslSwitchSetsTheAnonymousDefaultsAndClearsTheRest) {
  // These three texts are set first so that there is something for the switch to clear.
  ASSERT_EQ(0u, SetText(2029, "TLSv1.2"));
  ASSERT_EQ(0u, SetText(2030, "a"));
  ASSERT_EQ(0u, SetText(2033, "b"));
  ASSERT_EQ(0u, SetInt(2043, 1));
  EXPECT_EQ(1, c_->sslEnabled);
  EXPECT_EQ(1, c_->sslSessionCache);
  EXPECT_EQ("TLS_DH_anon_WITH_AES_128_CBC_SHA,TLS_DH_anon_WITH_AES_256_CBC_SHA", Text(c_->cipherSuites));
  EXPECT_EQ("", Text(c_->sslVersions));
  EXPECT_EQ("", Text(c_->sslSetting30));
  EXPECT_EQ("", Text(c_->sslSetting33));
  // A list set afterwards replaces the default; the switch again restores it.
  ASSERT_EQ(0u, SetText(2028, "TLS_RSA_WITH_AES_128_CBC_SHA"));
  EXPECT_EQ("TLS_RSA_WITH_AES_128_CBC_SHA", Text(c_->cipherSuites));
  ASSERT_EQ(0u, SetInt(2043, 1));
  EXPECT_EQ(CL_DEFAULT_ANONYMOUS_SUITES, Text(c_->cipherSuites));
  // Of the values tried, only 1 turns the switch on; 2 and -1 turn it off just as 0 does.
  for (int32_t off : {0, 2, -1}) {
    // Switched on again in each round, so that the off value has a flag, a cache setting and a
    // suite list to undo.
    ASSERT_EQ(0u, SetInt(2043, 1));
    ASSERT_EQ(0u, SetInt(2043, off));
    EXPECT_EQ(0, c_->sslEnabled) << off;
    EXPECT_EQ(0, c_->sslSessionCache) << off;
    EXPECT_EQ("", Text(c_->cipherSuites)) << off;
  }
}

TEST_F(PropertyTest, JapaneseKindFollowsTheClientCodePage) {
  // Setting 2042 also works out the Japanese kind from the new name. A later name that is not
  // Japanese puts the kind back to 0, so no old kind outlives its code page.
  ASSERT_EQ(0u, SetText(2042, "Shift_JIS"));
  EXPECT_EQ(CCLDXLIT_GetJapaneseKind("Shift_JIS"), c_->japaneseKind);
  EXPECT_NE(0, c_->japaneseKind);
  ASSERT_EQ(0u, SetText(2042, "ISO-8859-1"));
  EXPECT_EQ(0, c_->japaneseKind);
  // The option has its own field and is stored as given; it is not derived from a code page.
  ASSERT_EQ(0u, SetInt(2039, 3));
  EXPECT_EQ(3, c_->japaneseOption);
}

TEST_F(PropertyTest, RefusalsGiveTheirNumberAndChangeNothing) {
  // Chosen so that a set of 2015 that slipped through would be seen: 0x7FF & 0x0F is 0x0F, which
  // fails the capability check below.
  int32_t value = 0x0F;
  char text[] = "h";
  // One row for each way to be refused: wrong handle type, wrong value type, unsupported mode or
  // missing value. Id 2035 is not in the local list above and is still refused by mode, not by
  // handle.
  struct Case {
    uint32_t id;
    uint16_t type;
    void* value;
    uint32_t handleType;
    int mode;
    uint32_t expected;
  };
  const Case cases[] = {
      {4000, CL_PROPERTY_INT, &value, CTXT_TYPE_CONNECTION, CL_PROPERTY_SET, CL_DIAG_PROPERTY_HANDLE},
      {2017, CL_PROPERTY_INT, &value, CTXT_TYPE_CONNECTION, CL_PROPERTY_SET, CL_DIAG_PROPERTY_TYPE},
      {2017, CL_PROPERTY_TEXT, text, CTXT_TYPE_CONNECTION, CL_PROPERTY_GET, CL_DIAG_PROPERTY_MODE},
      {2001, CL_PROPERTY_INT, &value, CTXT_TYPE_CONNECTION, CL_PROPERTY_SET, CL_DIAG_PROPERTY_MODE},
      {2015, CL_PROPERTY_INT, &value, CTXT_TYPE_CONNECTION, 0, CL_DIAG_PROPERTY_MODE},
      {2015, CL_PROPERTY_INT, &value, CTXT_TYPE_CONNECTION, 3, CL_DIAG_PROPERTY_MODE},
      {2015, CL_PROPERTY_INT, nullptr, CTXT_TYPE_CONNECTION, CL_PROPERTY_SET, CCU_DIAG_ARGUMENT},
      {2015, CL_PROPERTY_INT, &value, CTXT_TYPE_LOGON, CL_PROPERTY_SET, CL_DIAG_PROPERTY_HANDLE},
      {2015, CL_PROPERTY_TEXT, text, CTXT_TYPE_CONNECTION, CL_PROPERTY_SET, CL_DIAG_PROPERTY_TYPE},
      {2031, CL_PROPERTY_INT, &value, CTXT_TYPE_CONNECTION, CL_PROPERTY_SET, CL_DIAG_PROPERTY_MODE},
      {2035, CL_PROPERTY_INT, &value, CTXT_TYPE_CONNECTION, CL_PROPERTY_SET, CL_DIAG_PROPERTY_MODE},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.id);
    CL_Property p{k.id, 4, k.type, k.value};
    EXPECT_EQ(k.expected, CL_ConnectionProperty(&p, &c_->header, k.handleType, nullptr, k.mode));
    // The capabilities, the host and the caller's own variable are checked after each row, so a
    // refusal may neither store nor hand out anything.
    EXPECT_EQ(0x7FFu, c_->capabilities);
    EXPECT_EQ("", Text(c_->host));
    EXPECT_EQ(0x0F, value);
  }
}

TEST_F(PropertyTest, RowLimitIsACursorProperty) {
  uint16_t h = c_->header.entry->handle;
  CTXT_Entry* entry = nullptr;
  // A cursor is created under a logon and a logon under the connection's handle entry, so the
  // chain is built from the top down.
  ASSERT_EQ(0, CTXT_Handle_Find(h, &entry));
  CCCNTXT_Logon* logon = nullptr;
  CCCNTXT_Cursor* cursor = nullptr;
  ASSERT_EQ(0, CCCNTXT_Logon_Create(entry, "", &logon));
  ASSERT_EQ(0, CCCNTXT_Cursor_Create(logon->header.entry, "C1", &cursor));
  int32_t limit = 250;
  CL_Property p{4000, 4, CL_PROPERTY_INT, &limit};
  EXPECT_EQ(0u, CL_ConnectionProperty(&p, &cursor->header, CTXT_TYPE_CURSOR, nullptr, CL_PROPERTY_SET));
  EXPECT_EQ(250, cursor->rowLimit);
  // `p` points at `limit`, so this assignment changes what the next call passes. The negative
  // limit is refused and 250 stays.
  limit = -1;
  EXPECT_EQ(CCU_DIAG_ARGUMENT, CL_ConnectionProperty(&p, &cursor->header, CTXT_TYPE_CURSOR, nullptr, CL_PROPERTY_SET));
  EXPECT_EQ(250, cursor->rowLimit);
  // The row limit can be set but not read back through this call.
  EXPECT_EQ(CL_DIAG_PROPERTY_MODE, CL_ConnectionProperty(&p, &cursor->header, CTXT_TYPE_CURSOR, nullptr, CL_PROPERTY_GET));
}

TEST_F(PropertyTest, LogonCodePageIsCutToTheRecordsLength) {
  ASSERT_EQ(0, STR_Set(&c_->logonCodePage, "ISO-8859-15", nullptr));
  struct Case {
    uint32_t length;
    const char* expected;
  };
  // The name has 11 characters, so 12 is the smallest length that holds it with its terminator. A
  // length of 4 leaves room for "ISO", and a length of 1 for the terminator alone.
  for (const Case& k : {Case{64, "ISO-8859-15"}, Case{12, "ISO-8859-15"}, Case{4, "ISO"}, Case{1, ""}}) {
    char buffer[80];
    std::memset(buffer, 'x', sizeof buffer);
    CL_Property p{2037, k.length, CL_PROPERTY_TEXT, buffer};
    EXPECT_EQ(0u, CL_ConnectionProperty(&p, &c_->header, CTXT_TYPE_CONNECTION, nullptr, CL_PROPERTY_GET));
    EXPECT_STREQ(k.expected, buffer) << k.length;
    // This is the first byte past the record's length. It must still be x, which shows that the
    // terminator was placed inside the length.
    EXPECT_EQ('x', buffer[k.length]) << k.length;
  }
}

// Every allocation of a string set and of the SSL switch failed in turn: the set answers 105
// and the fields hold what they held before.
TEST_F(PropertyTest, FailedAllocationsLeaveEveryFieldAsItWas) {
  ASSERT_EQ(0u, SetText(2017, "old-host"));
  ASSERT_EQ(0u, SetText(2028, "OLD_LIST"));
  ASSERT_EQ(0u, SetText(2029, "TLSv1.2"));
  // Round n makes the nth allocation fail. The loop has no fixed end and stops at the first n for
  // which nothing failed, when every allocation has had its turn.
  for (int n = 1;; ++n) {
    uint32_t rcHost = 0, rcSwitch = 0;
    bool fired = false;
    {
      // The failure is confined to this block, because the sets that restore the old state below
      // have to succeed.
      crvtest::FailNth fail(n);
      rcHost = SetText(2017, "new-host");
      rcSwitch = SetInt(2043, 1);
      fired = crvtest::FailNth::Fired();
    }
    if (!fired) break;
    // One failure hits one of the two calls and the other may succeed, so the old values are
    // expected only for the call that reported an error.
    if (rcHost != 0) {
      EXPECT_EQ(CCU_DIAG_NO_MEMORY, rcHost);
      EXPECT_EQ("old-host", Text(c_->host));
    }
    if (rcSwitch != 0) {
      EXPECT_EQ(CCU_DIAG_NO_MEMORY, rcSwitch);
      EXPECT_EQ("OLD_LIST", Text(c_->cipherSuites));
      EXPECT_EQ("TLSv1.2", Text(c_->sslVersions));
      EXPECT_EQ(0, c_->sslEnabled);
    }
    // An allocation that failed must be reported by one of the calls; a failure passed over in
    // silence is an error here.
    EXPECT_TRUE(rcHost != 0 || rcSwitch != 0) << n;
    ASSERT_EQ(0u, SetText(2017, "old-host"));
    ASSERT_EQ(0u, SetText(2028, "OLD_LIST"));
    ASSERT_EQ(0u, SetText(2029, "TLSv1.2"));
    // Switching off empties the suite list, so the texts are set once more afterwards. Without
    // that the next round would not start from OLD_LIST.
    ASSERT_EQ(0u, SetInt(2043, 0));
    ASSERT_EQ(0u, SetText(2028, "OLD_LIST"));
    ASSERT_EQ(0u, SetText(2029, "TLSv1.2"));
  }
}

TEST(ListProperty, ItemsAreSplitTrimmedAndEmptiesDropped) {
  using List = std::vector<std::string>;
  struct Case {
    const char* text;
    List items;
  };
  // Blanks, tabs and line ends are trimmed only at the ends of an item, so "a b" keeps its inner
  // blank. A null text gives an empty list like an empty one.
  const Case cases[] = {
      {nullptr, {}},
      {"", {}},
      {" , ,\t,\r\n, ", {}},
      {"A", {"A"}},
      {" TLSv1.2 ,\tTLSv1.3\r\n", {"TLSv1.2", "TLSv1.3"}},
      {",,a b,,c,", {"a b", "c"}},
  };
  for (const Case& k : cases) EXPECT_EQ(k.items, CL_SplitList(k.text)) << (k.text ? k.text : "(null)");
}

// Described records as the describe verbs keep them: integers in place, texts behind pointers.
struct DescribedRecord {
  int32_t type;
  char* name;
  int32_t size;
  char* label;
};

// The value carries a byte offset into the record, not an address. One list can then describe the
// source and the target alike. A length of 0 sets no bound, as the first test below shows.
CL_Property Field(uint16_t type, size_t offset, uint32_t length = 0) {
  return CL_Property{0, length, type, reinterpret_cast<void*>(offset)};
}

TEST(DescribedValues, CopiesIntegersAndTextsTheFieldListNames) {
  char sourceName[] = "customer_name";
  DescribedRecord source{12, sourceName, 40, nullptr};
  char name[64];
  char label[8];
  std::memset(name, 'x', sizeof name);
  std::memset(label, 'x', sizeof label);
  // The size starts at -1 and is left out of the list, so any change to it would mean that more
  // than the named fields were copied.
  DescribedRecord target{0, name, -1, label};
  const CL_Property fields[] = {Field(CL_PROPERTY_INT, offsetof(DescribedRecord, type)),
                                Field(CL_PROPERTY_TEXT, offsetof(DescribedRecord, name)),
                                Field(CL_PROPERTY_TEXT, offsetof(DescribedRecord, label))};
  CL_CopyDescribedValues(fields, 3, &source, &target);
  EXPECT_EQ(12, target.type);
  EXPECT_EQ(-1, target.size) << "a field the list does not name stays as it was";
  EXPECT_STREQ("customer_name", name);
  EXPECT_STREQ("", label) << "a null source text copies as empty";
  EXPECT_EQ(name, target.name) << "the target keeps its own buffers";
}

TEST(DescribedValues, ALengthBoundsTheTargetBufferAndANullBufferIsSkipped) {
  char sourceName[] = "a_rather_long_column_name";
  DescribedRecord source{0, sourceName, 0, sourceName};
  // Eight bytes hold seven characters and the terminator, so the name is cut to "a_rathe".
  char name[8];
  std::memset(name, 'x', sizeof name);
  DescribedRecord target{0, name, 0, nullptr};
  const CL_Property fields[] = {Field(CL_PROPERTY_TEXT, offsetof(DescribedRecord, name), sizeof name),
                                Field(CL_PROPERTY_TEXT, offsetof(DescribedRecord, label), 4)};
  CL_CopyDescribedValues(fields, 2, &source, &target);
  // strnlen keeps this check inside the buffer even if the terminator were missing.
  EXPECT_EQ(std::string("a_rathe"), std::string(name, strnlen(name, sizeof name)));
  EXPECT_EQ('\0', name[sizeof name - 1]);
  // The source has a label here but the target offers no buffer for it, so the field must be
  // passed over and the source's pointer not handed across.
  EXPECT_EQ(nullptr, target.label);
}

}  // namespace
