// Provide against the scripted peer: local properties served without traffic, deferred
// properties riding ahead of the next request of their handle, answers checked whole before any
// value reaches the caller, and the allocation-failure walk over a deferred Provide.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core_fixture.h"
#include "voccore/ccprovide.h"

namespace {

using crvtest::Bytes;
using crvtest::ChainReply;
using crvtest::CoreTest;
using crvtest::FailNth;
using crvtest::ScriptedPeer;
using crvtest::SentItem;

// Four bytes, high byte first, used both in expected requests and in scripted answers.
Bytes Be(int32_t v) {
  Bytes b;
  crvtest::Put32(b, v);
  return b;
}
// Takes brace lists too, so a request's leading bytes can stand beside encoded values, as in
// Cat({{7, 2, 1, 2}, Be(5001), ...}).
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes Text(const std::string& s) {
  Bytes b;
  crvtest::PutText(b, s);
  return b;
}

class ProvideTest : public crvtest::ConnectedCoreTest {
 protected:
  void SetUp() override {
    ConnectedCoreTest::SetUp();
    // A failed ASSERT in the base SetUp returns only from that function, so without this check the
    // code below would go on with a connection that was never made.
    if (HasFatalFailure()) return;
    CTXT_Entry* entry = nullptr;
    ASSERT_EQ(CTXT_Handle_Find(connection_, &entry), 0);
    ASSERT_EQ(CCCNTXT_Logon_Create(entry, "", &logon_), 0);
    // The server's id of the object is the first byte of its requests. Using 7 for the logon and 3
    // for the cursor, against 0 for the connection, makes the sender visible in the bytes.
    logon_->serverLogonId = 7;
    ASSERT_EQ(CCCNTXT_Cursor_Create(logon_->header.entry, "", &cursor_), 0);
    cursor_->serverCursorId = 3;
    logonHandle_ = logon_->header.entry->handle;
    cursorHandle_ = cursor_->header.entry->handle;
  }
  void Script(const Bytes& reply) { ScriptedPeer::Get().Script(c_->session, reply); }
  // Reduces the diagnostics of a handle to their local numbers, in the order they are returned.
  std::vector<int32_t> Numbers(uint16_t handle, uint16_t type) {
    std::vector<int32_t> out;
    for (auto& r : Diagnostics(handle, type)) out.push_back(LocalNumber(r));
    return out;
  }

  uint16_t logonHandle_ = 0, cursorHandle_ = 0;
  CCCNTXT_Logon* logon_ = nullptr;
  CCCNTXT_Cursor* cursor_ = nullptr;
};

TEST_F(ProvideTest, OnlyLocalPropertiesSendNothing) {
  int32_t valueA = 12;
  char host[64] = "db.example";
  // The text has a length of 0 and is still stored whole, so here the terminator ends it.
  CL_Property set[] = {{2003, 4, CL_PROPERTY_INT, &valueA}, {2017, 0, CL_PROPERTY_TEXT, host}};
  // The arguments after the handle are its type (1 connection, 2 logon, 3 cursor), the operation
  // (1 set, 2 get, 3 set with answer), the count, the properties and the defer flag.
  EXPECT_EQ(KTProvide(connection_, 1, 1, 2, set, 0), 0);
  EXPECT_EQ(c_->clientValueA, 12);
  EXPECT_STREQ(STR_Get(&c_->host), "db.example");
  int32_t readA = 0;
  CL_Property get{2003, 4, CL_PROPERTY_INT, &readA};
  EXPECT_EQ(KTProvide(connection_, 1, 2, 1, &get, 0), 0);
  EXPECT_EQ(readA, 12);
  EXPECT_EQ(ScriptedPeer::Get().SentCount(), 0u);
}

TEST_F(ProvideTest, SetAndGetOfServerPropertiesOnTheWire) {
  int32_t number = 300;
  char text[] = "abc";
  // Here the length is 3, without the terminator, and the request carries just "abc".
  CL_Property set[] = {{5001, 4, CL_PROPERTY_INT, &number}, {5002, 3, CL_PROPERTY_TEXT, text}};
  Script(ChainReply(9, 0, 0, {{19, {}}}));
  EXPECT_EQ(KTProvide(logonHandle_, 2, 1, 2, set, 0), 0);
  auto items = SentItems();
  ASSERT_EQ(items.size(), 1u);
  // Object 7, logon, operation 1, two properties.
  EXPECT_EQ(items[0].body, Cat({{7, 2, 1, 2}, Be(5001), {3}, Be(300), Be(5002), {4}, Text("abc")}));

  // On a connection a local property is served at once and stays home.
  CL_Property mixed[] = {{2003, 4, CL_PROPERTY_INT, &number}, {5001, 4, CL_PROPERTY_INT, &number}};
  Script(ChainReply(9, 0, 0, {{19, {}}}));
  EXPECT_EQ(KTProvide(connection_, 1, 1, 2, mixed, 0), 0);
  EXPECT_EQ(c_->clientValueA, 300);
  items = SentItems();
  ASSERT_EQ(items.size(), 1u);
  // The count is 1 although two properties were passed, because the local one is taken out before
  // the request is written.
  EXPECT_EQ(items[0].body, Cat({{0, 1, 1, 1}, Be(5001), {3}, Be(300)}));

  int32_t answer = 0;
  char buffer[8] = "zzzzzzz";
  CL_Property get[] = {{5001, 4, CL_PROPERTY_INT, &answer}, {5002, sizeof buffer, CL_PROPERTY_TEXT, buffer},
                       {11216, 4, CL_PROPERTY_INT, &number}};
  // The answer is a count followed by the values in the order asked, without ids. The reader
  // therefore has to match them by position and take their types from the caller's list.
  Script(ChainReply(9, 0, 0, {{19, Cat({Be(3), Be(-5), Text("a long answer"), Be(1)})}}));
  EXPECT_EQ(KTProvide(cursorHandle_, 3, 2, 3, get, 0), 0);
  items = SentItems();
  ASSERT_EQ(items.size(), 1u);
  // A get sends only the id and a type byte, 3 for an integer and 4 for text, and no value.
  EXPECT_EQ(items[0].body, Cat({{3, 3, 2, 3}, Be(5001), {3}, Be(5002), {4}, Be(11216), {3}}));
  EXPECT_EQ(answer, -5);
  EXPECT_STREQ(buffer, "a long ");  // cut to the caller's buffer, terminated
  EXPECT_EQ(number, 1);
  // The answer for 11216 goes to the caller and is also kept on the connection, even though it was
  // asked through the cursor.
  EXPECT_EQ(c_->describeParameters, 1);
}

// Set with an answer: written like a set, answered like a get (the server's value may differ
// from the one sent).
TEST_F(ProvideTest, SetWithAnswerWritesValuesAndReadsTheServers) {
  int32_t number = 10;
  CL_Property p{5001, 4, CL_PROPERTY_INT, &number};
  // The server answers 8 where 10 was sent, so the final check can tell its value from the
  // caller's own.
  Script(ChainReply(9, 0, 0, {{19, Cat({Be(1), Be(8)})}}));
  EXPECT_EQ(KTProvide(logonHandle_, 2, 3, 1, &p, 0), 0);
  auto items = SentItems();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].body, Cat({{7, 2, 3, 1}, Be(5001), {3}, Be(10)}));
  EXPECT_EQ(number, 8);
}

TEST_F(ProvideTest, BrokenAnswersLeaveTheCallersValues) {
  struct Case {
    const char* name;
    Bytes body;
    // Zero means that no particular number is expected, only that some diagnostic is there.
    int32_t diagnostic;
  } cases[] = {
      {"three announced for two", Cat({Be(3), Be(1), Be(2), Be(3)}), 52},
      {"one announced for two", Cat({Be(1), Be(1)}), 52},
      {"second value missing", Cat({Be(2), Be(1)}), 0},
      {"no count", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t a = 11, b = 22;
    CL_Property get[] = {{5001, 4, CL_PROPERTY_INT, &a}, {5003, 4, CL_PROPERTY_INT, &b}};
    Script(ChainReply(9, 0, 0, {{19, c.body}}));
    EXPECT_EQ(KTProvide(connection_, 1, 2, 2, get, 0), 2);
    // In the third case the first value arrives intact and only the second is missing. `a` must
    // still be 11, so nothing may be stored until the whole answer has been read.
    EXPECT_EQ(a, 11);
    EXPECT_EQ(b, 22);
    auto numbers = Numbers(connection_, 1);
    ASSERT_FALSE(numbers.empty());
    if (c.diagnostic != 0) {
      EXPECT_EQ(numbers[0], c.diagnostic);
    }
  }
}

TEST_F(ProvideTest, RefusedCallsChangeNothing) {
  int32_t v = 1;
  char odd[] = "x";
  struct Case {
    const char* name;
    uint16_t handle_type;
    uint16_t operation;
    CL_Property property;
    // The unknown type is tried with the flag set, which shows that a property is checked when it
    // is handed over and not only when it is sent.
    uint8_t defer;
    int32_t diagnostic;
  } cases[] = {
      {"get deferred", 1, 2, {5001, 4, CL_PROPERTY_INT, &v}, 1, 223},
      {"operation 4", 1, 4, {5001, 4, CL_PROPERTY_INT, &v}, 0, 223},
      {"unknown type", 1, 1, {5001, 4, 9, &v}, 1, 200},
      {"no value", 1, 1, {5001, 4, CL_PROPERTY_INT, nullptr}, 0, 108},
      {"text type on an integer local", 1, 1, {2026, 2, CL_PROPERTY_TEXT, odd}, 0, 200},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(KTProvide(connection_, c.handle_type, c.operation, 1, &c.property, c.defer), 2);
    // The list must hold exactly this one number, so diagnostics of the earlier rows may not
    // remain.
    EXPECT_EQ(Numbers(connection_, 1), std::vector<int32_t>{c.diagnostic});
    // A refused property must not be left waiting, or it would go out with the next request.
    EXPECT_EQ(c_->header.pendingPropertyCount, 0);
  }
  EXPECT_EQ(KTProvide(connection_, 1, 1, 1, nullptr, 0), 2);
  EXPECT_EQ(Numbers(connection_, 1), std::vector<int32_t>{108});
  // Without a connection a server property is refused with 110. Nothing has been sent up to this
  // point, by this call or by the rows above.
  c_->connected = 0;
  CL_Property p{5001, 4, CL_PROPERTY_INT, &v};
  EXPECT_EQ(KTProvide(connection_, 1, 1, 1, &p, 0), 2);
  EXPECT_EQ(Numbers(connection_, 1), std::vector<int32_t>{110});
  EXPECT_EQ(ScriptedPeer::Get().SentCount(), 0u);
  // The flag is put back before the fixture's teardown runs.
  c_->connected = 1;
}

TEST_F(ProvideTest, DeferredPropertiesRideAheadOfTheNextRequestInLevelOrder) {
  int32_t v = 77;
  char t[] = "hi";
  CL_Property onConnection{6001, 4, CL_PROPERTY_INT, &v};
  CL_Property onCursor{6002, 2, CL_PROPERTY_TEXT, t};
  // The cursor's property is deferred first and the connection's second, so the order checked
  // below comes from the level of the handle and not from the order of the calls.
  EXPECT_EQ(KTProvide(cursorHandle_, 3, 1, 1, &onCursor, 1), 0);
  EXPECT_EQ(KTProvide(connection_, 1, 1, 1, &onConnection, 1), 0);
  EXPECT_EQ(ScriptedPeer::Get().SentCount(), 0u);
  // CloseCursor of the cursor carries both, the connection's first.
  Script(ChainReply(9, 0, 0, {{19, {}}, {19, {}}, {4, {}}}));
  EXPECT_EQ(KTCloseCursor(cursorHandle_), 0);
  auto items = SentItems();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].verb, 19u);
  EXPECT_EQ(items[0].body, Cat({{0, 1, 1, 1}, Be(6001), {3}, Be(77)}));
  EXPECT_EQ(items[1].verb, 19u);
  EXPECT_EQ(items[1].body, Cat({{3, 3, 1, 1}, Be(6002), {4}, Text("hi")}));
  EXPECT_EQ(items[2].verb, 4u);
  // Once sent, both queues are empty and the cursor's pending flag is down, so the properties are
  // not sent a second time.
  EXPECT_EQ(c_->header.pendingPropertyCount, 0);
  EXPECT_EQ(cursor_->header.pendingPropertyCount, 0);
  EXPECT_EQ(cursor_->header.pending & CCCNTXT_PENDING_PROVIDE, 0u);
}

// Every allocation of a deferred Provide of three properties fails once in turn: the context
// holds all three afterwards, or none, never some.
TEST_F(ProvideTest, DeferredProvideIsAllOrNothingUnderAllocationFailure) {
  int32_t a = 1, b = 2;
  char t[] = "text";
  CL_Property props[] = {{7001, 4, CL_PROPERTY_INT, &a}, {7002, 4, CL_PROPERTY_TEXT, t}, {7003, 4, CL_PROPERTY_INT, &b}};
  bool reachedEnd = false;
  int failures = 0;
  // The limit of 100 keeps the test finite. If it were reached, `reachedEnd` would still be false
  // and the check after the loop would fail.
  for (int n = 1; n <= 100 && !reachedEnd; ++n) {
    int32_t rc = 0;
    {
      FailNth fail(n);
      rc = KTProvide(logonHandle_, 2, 1, 3, props, 1);
      // Read while the injected failure is still in place. If it never fired, the call made fewer
      // than n allocations and the walk is complete.
      reachedEnd = !FailNth::Fired();
    }
    if (!reachedEnd) ++failures;
    if (rc == 0) {
      ASSERT_EQ(logon_->header.pendingPropertyCount, 3) << "allocation " << n;
      // Reads the text in the middle entry of the queue, so the value is checked as well as the
      // count.
      EXPECT_STREQ(static_cast<const char*>(logon_->header.pendingProperties[1].value), "text");
    } else {
      EXPECT_EQ(logon_->header.pendingPropertyCount, 0) << "allocation " << n;
      EXPECT_EQ(logon_->header.pending & CCCNTXT_PENDING_PROVIDE, 0u) << "allocation " << n;
    }
    // The queue must be empty before the next round; three properties left over would add to the
    // next three and break the count.
    CCCNTXT_ClearPendingProperties(&logon_->header);
  }
  EXPECT_TRUE(reachedEnd);
  // Guards against a walk that proves nothing because hardly any allocation was made to fail.
  EXPECT_GE(failures, 4);
}

}  // namespace

namespace {

// Every allocation of a Provide that reads two values from the server fails once in turn: the
// caller's values are both the server's afterwards, or both as they were.
TEST_F(ProvideTest, AnsweredProvideUnderAllocationFailure) {
  bool reachedEnd = false;
  int failures = 0;
  for (int n = 1; n <= 200 && !reachedEnd; ++n) {
    int32_t number = -1;
    char text[16] = "unchanged";
    CL_Property get[] = {{5001, 4, CL_PROPERTY_INT, &number}, {5002, sizeof text, CL_PROPERTY_TEXT, text}};
    // The number answered is n itself, so a value left from an earlier round cannot pass for the
    // current one.
    Script(ChainReply(9, 0, 0, {{19, Cat({Be(2), Be(n), Text("fresh")})}}));
    int32_t rc = 0;
    {
      FailNth fail(n);
      rc = KTProvide(connection_, 1, 2, 2, get, 0);
      reachedEnd = !FailNth::Fired();
    }
    if (!reachedEnd) ++failures;
    // A number already stored when the text then fails would break the rule, so both variables are
    // checked together in either branch.
    if (rc == 0) {
      EXPECT_EQ(number, n);
      EXPECT_STREQ(text, "fresh");
    } else {
      EXPECT_EQ(number, -1) << "allocation " << n;
      EXPECT_STREQ(text, "unchanged") << "allocation " << n;
    }
    // A round can fail before the scripted reply is used, so the peer is reset and the next round
    // scripts its own.
    ScriptedPeer::Get().Reset();
  }
  EXPECT_TRUE(reachedEnd);
  EXPECT_GE(failures, 2);
}

}  // namespace
