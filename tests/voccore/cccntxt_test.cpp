// Handles and contexts: handle reuse, validation results 4 and 5, GetDiagnostic, descriptor
// arrays, deferred properties, destruction of children, and every allocation failing in turn.
#include <gtest/gtest.h>

#include <string>

#include "core_fixture.h"
#include "support/error_stack.h"
#include "vobb/translit.h"
#include "vonet/sesmgr.h"

namespace {

using crvtest::CoreTest;

// Exercises the handle table and the connection, logon and cursor contexts without a server to
// connect to. Tree builds one context of each kind directly through the creation functions, and
// Post puts a diagnostic on a handle the way a verb would. The tests then call the KT entry points
// and compare their results with the context fields and with the number of table entries. Some
// tests set flags or a handle limit by hand, and these have to be put back before the contexts are
// released.
class HandleTest : public CoreTest {
 protected:
  void SetUp() override { ASSERT_EQ(Start(), 0); }
  void TearDown() override {
    // The full-table test sets a limit of 3, which admits two connections, while Tree needs three
    // entries. A limit left in force could therefore make later tests fail while building their
    // tree.
    CTXT_SetHandleLimit(0);
    CoreTest::TearDown();
  }
  // A logon and a cursor under a new connection, made as their verbs will make them.
  void Tree(uint16_t* connection, CCCNTXT_Logon** logon, CCCNTXT_Cursor** cursor) {
    ASSERT_EQ(KTAllocConnect(connection), 0);
    CTXT_Entry* entry = nullptr;
    ASSERT_EQ(CTXT_Handle_Find(*connection, &entry), 0);
    ASSERT_EQ(CCCNTXT_Logon_Create(entry, "", logon), 0);
    // The parent is the logon's entry, not the connection's: a cursor asked for directly under a
    // connection is refused with the parent error.
    ASSERT_EQ(CCCNTXT_Cursor_Create((*logon)->header.entry, "C1", cursor), 0);
  }
  // Posts a diagnostic on a handle as a handler would.
  static void Post(uint16_t handle, uint32_t number, const char* text) {
    uint32_t result = 0;
    LAMBIC_Request r{LAMBIC_VERSION1, LAMBIC_VERSION2, 5, 1, &result, handle, 0, {}};
    LAMBIC_VerbCall call{};
    call.request = &r;
    // The check has to pass before anything is posted, and CL_QUEUED is its answer for a handle
    // that passed. Made with these two false arguments, it leaves earlier diagnostics in place, so
    // two posts in a row give two records.
    ASSERT_EQ(CCCNTXT_CheckAnyHandle(&call, false, false), CL_QUEUED);
    CCCNTXT_PostDiag(&call, number, 5, text);
    // Posting also writes the verb's result through the request's pointer: 2, the value a failing
    // verb returns with its diagnostics.
    EXPECT_EQ(result, 2u);
  }
};

TEST_F(HandleTest, FirstHandleIsOneAndIsReusedAfterDisconnect) {
  uint16_t a = 0, b = 0;
  ASSERT_EQ(KTAllocConnect(&a), 0);
  EXPECT_EQ(a, 1);
  ASSERT_EQ(KTAllocConnect(&b), 0);
  EXPECT_EQ(b, 2);
  // With 1 and 2 taken, giving back 1 makes the next allocation return 1 again rather than 3, so
  // freed numbers are used before new ones.
  EXPECT_EQ(KTDisconnect(a), 0);
  uint16_t c = 0;
  ASSERT_EQ(KTAllocConnect(&c), 0);
  EXPECT_EQ(c, 1);
  CCCNTXT_Connection* connection = ConnectionOf(c);
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(connection->messageSize, 32000);
  EXPECT_EQ(connection->chainMode, 1);
  EXPECT_EQ(connection->encryptionMode, 11u);
  EXPECT_EQ(connection->serverValue, -1);
  // Finite, so that a silent server cannot hold a connect forever.
  EXPECT_EQ(connection->connectTimeout, 30);
}

TEST_F(HandleTest, ValidationGivesFourForUnknownOrWrongTypeAndNoDiagnostic) {
  uint16_t connection = 0;
  CCCNTXT_Logon* logon = nullptr;
  CCCNTXT_Cursor* cursor = nullptr;
  Tree(&connection, &logon, &cursor);
  uint16_t cursorHandle = cursor->header.entry->handle;
  uint16_t logonHandle = logon->header.entry->handle;
  EXPECT_EQ(KTLogoff(cursorHandle), 4);
  // The cursor's handle exists, so the refused Logoff did reach a real context. It still must not
  // leave a record there, because the call was never valid for that kind of handle.
  EXPECT_EQ(cursor->header.diagnosticCount, 0);
  EXPECT_EQ(KTClose(logonHandle), 4);
  EXPECT_EQ(KTDisconnect(logonHandle), 4);
  EXPECT_EQ(KTDisconnect(0), 4);
  // 0 is what a failed allocation hands back and 999 was never allocated; both count as unknown,
  // just like a handle of the wrong type.
  EXPECT_EQ(KTDisconnect(999), 4);
  EXPECT_EQ(KTCommit(cursorHandle), 4);
}

TEST_F(HandleTest, BusyAndClosingConnectionsGiveFive) {
  uint16_t connection = 0;
  CCCNTXT_Logon* logon = nullptr;
  CCCNTXT_Cursor* cursor = nullptr;
  Tree(&connection, &logon, &cursor);
  CCCNTXT_Connection* c = ConnectionOf(connection);
  // The flag is set on the connection alone, yet the logon and cursor calls below answer 5 too:
  // validation looks at the connection above the handle it was given.
  c->busy = 1;
  EXPECT_EQ(KTCommit(logon->header.entry->handle), 5);
  EXPECT_EQ(KTClose(cursor->header.entry->handle), 5);
  EXPECT_EQ(KTDisconnect(connection), 5);
  // Cleared before closing is set, so that the next group of fives can come from closing alone.
  c->busy = 0;
  // A connection being torn down refuses every call on its tree, Cancel included.
  c->closing = 1;
  EXPECT_EQ(KTCancel(connection), 5);
  EXPECT_EQ(KTCommit(logon->header.entry->handle), 5);
  EXPECT_EQ(KTGetDiagnostic(connection, 1, 1, nullptr, nullptr), 5);
  c->closing = 0;
  // While merely busy, Cancel still passes its handle check (and, not connected, has nothing to
  // cancel: 0, where the busy check would have answered 5).
  c->busy = 1;
  EXPECT_EQ(KTCancel(connection), 0);
  // While busy stays set, Disconnect keeps answering 5 and the connection cannot be released.
  c->busy = 0;
}

TEST_F(HandleTest, DisconnectDestroysLogonsAndCursors) {
  uint16_t connection = 0;
  CCCNTXT_Logon* logon = nullptr;
  CCCNTXT_Cursor* cursor = nullptr;
  Tree(&connection, &logon, &cursor);
  uint16_t logonHandle = logon->header.entry->handle;
  uint16_t cursorHandle = cursor->header.entry->handle;
  CL_VarDef column{};
  column.kind = 1;
  column.dataType = 4;
  column.length = 10;
  // The column and the property give the cursor and the logon memory of their own, so the
  // disconnect has nested data to release as well as the contexts.
  ASSERT_EQ(CCCNTXT_DefineVar(cursor, &column, nullptr), 0);
  ASSERT_EQ(CCCNTXT_AddPendingProperty(&logon->header, 7, 4, "value"), 0);
  // Connection, logon and cursor make three; columns and properties take no entry in the handle
  // table.
  EXPECT_EQ(CTXT_CountEntries(), 3);
  EXPECT_EQ(KTDisconnect(connection), 0);
  EXPECT_EQ(CTXT_CountEntries(), 0);
  // After the disconnect the child handles are unknown, so the answer is 4 and not the 5 of a
  // connection that is closing.
  EXPECT_EQ(KTCommit(logonHandle), 4);
  EXPECT_EQ(KTClose(cursorHandle), 4);
}

TEST_F(HandleTest, ChildrenNeedTheRightParent) {
  uint16_t connection = 0;
  CCCNTXT_Logon* logon = nullptr;
  CCCNTXT_Cursor* cursor = nullptr;
  Tree(&connection, &logon, &cursor);
  CCCNTXT_Cursor* orphan = nullptr;
  CTXT_Entry* connectionEntry = nullptr;
  ASSERT_EQ(CTXT_Handle_Find(connection, &connectionEntry), 0);
  EXPECT_EQ(CCCNTXT_Cursor_Create(connectionEntry, "", &orphan), CCU_MapHandleResult(CTXT_ERR_PARENT));
  EXPECT_EQ(orphan, nullptr);
  CCCNTXT_Logon* badLogon = nullptr;
  EXPECT_EQ(CCCNTXT_Logon_Create(cursor->header.entry, "", &badLogon), CCU_MapHandleResult(CTXT_ERR_PARENT));
  // Still the three from Tree: a creation refused for its parent leaves no entry behind.
  EXPECT_EQ(CTXT_CountEntries(), 3);
}

TEST_F(HandleTest, FullTableAnswersFourteenAndHandleZero) {
  // A limit of 3 leaves room for two connections; the third allocation is the one that fails.
  CTXT_SetHandleLimit(3);
  // The odd starting value of c shows that a failed allocation really writes 0 into the caller's
  // handle instead of leaving it alone.
  uint16_t a = 0, b = 0, c = 0xBEEF;
  ASSERT_EQ(KTAllocConnect(&a), 0);
  ASSERT_EQ(KTAllocConnect(&b), 0);
  EXPECT_EQ(KTAllocConnect(&c), 14);
  EXPECT_EQ(c, 0);
  EXPECT_EQ(CTXT_CountEntries(), 2);
}

TEST_F(HandleTest, GetDiagnosticEdgeCases) {
  uint16_t h = 0;
  ASSERT_EQ(KTAllocConnect(&h), 0);
  CCCNTXT_DiagRecord record{};
  int32_t count = -1;
  // No records: count 0; asking for a record is an error.
  EXPECT_EQ(KTGetDiagnostic(h, 1, 1, nullptr, &count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(KTGetDiagnostic(h, 1, 1, &record, &count), 2);
  EXPECT_EQ(KTGetDiagnostic(h, 1, 1, nullptr, nullptr), 0);
  Post(h, 105, "first");
  Post(h, 110, "second");
  std::strcpy(record.text, "untouched");
  count = -1;
  // Records are numbered from 1, so 0 is out of range here and 3 is one past the end. The count is
  // still filled in on such a failure, while the record stays as the caller left it.
  EXPECT_EQ(KTGetDiagnostic(h, 1, 0, &record, &count), 2);
  EXPECT_EQ(count, 2);
  EXPECT_STREQ(record.text, "untouched");
  EXPECT_EQ(KTGetDiagnostic(h, 1, 3, &record, &count), 2);
  EXPECT_STREQ(record.text, "untouched");
  // Records keep the order in which they were posted: number 2 is the later one.
  EXPECT_EQ(KTGetDiagnostic(h, 1, 2, &record, &count), 0);
  EXPECT_STREQ(record.text, "second");
  EXPECT_EQ(LocalNumber(record), 110);
  EXPECT_EQ(record.sourceKind, 1);
  EXPECT_EQ(record.severity, 2);
  EXPECT_EQ(record.verb, 5u);
  EXPECT_EQ(record.valueA, 0);
  // Reading never adds or clears diagnostics; the handle type must match.
  EXPECT_EQ(KTGetDiagnostic(h, 1, 1, &record, &count), 0);
  EXPECT_STREQ(record.text, "first");
  EXPECT_EQ(count, 2);
  // The second argument is the expected handle type. Asking for type 2 on a connection handle
  // fails validation with 4 before the record number matters.
  EXPECT_EQ(KTGetDiagnostic(h, 2, 1, &record, &count), 4);
}

TEST_F(HandleTest, LongDiagnosticTextIsCutTo2048Bytes) {
  uint16_t h = 0;
  ASSERT_EQ(KTAllocConnect(&h), 0);
  std::string text(3000, 'x');
  Post(h, 53, text.c_str());
  CCCNTXT_DiagRecord record{};
  ASSERT_EQ(KTGetDiagnostic(h, 1, 1, &record, nullptr), 0);
  // The 2048 bytes are text without the terminating zero, so the record's field needs at least one
  // byte more.
  EXPECT_EQ(std::strlen(record.text), 2048u);
}

TEST_F(HandleTest, ANewCallClearsTheHandlesDiagnostics) {
  uint16_t h = 0;
  ASSERT_EQ(KTAllocConnect(&h), 0);
  Post(h, 105, "old");
  // A connect without a host answers its own diagnostic; the old one is gone.
  EXPECT_EQ(KTDoConnect(h), 2);
  auto records = Diagnostics(h, 1);
  // Had the old record survived there would be two, with 105 in front.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(LocalNumber(records[0]), 154);
}

TEST_F(HandleTest, DescriptorsGrowInStepsOfTenAndAreNumbered) {
  uint16_t connection = 0;
  CCCNTXT_Logon* logon = nullptr;
  CCCNTXT_Cursor* cursor = nullptr;
  Tree(&connection, &logon, &cursor);
  CL_VarDef column{};
  column.kind = 1;
  column.dataType = 4;
  column.length = 10;
  column.name = "NAME";
  CCCNTXT_VarDesc* d = nullptr;
  ASSERT_EQ(CCCNTXT_DefineVar(cursor, &column, &d), 0);
  EXPECT_EQ(d->number, 1);
  EXPECT_EQ(d->valueSize, 10u);
  EXPECT_EQ(d->data.owned, 1);
  // Defining a column allocates no value buffer; the first Var_Grow does that.
  EXPECT_EQ(d->data.capacity, 0u);
  void* data = nullptr;
  int32_t *length = nullptr, *indicator = nullptr;
  ASSERT_EQ(CCCNTXT_Var_Grow(d, &data, &length, &indicator), 0);
  // Room for ten values of 10 bytes each is 100 bytes. The lengths and indicators count elements,
  // not bytes, so their capacity is 10.
  EXPECT_EQ(d->data.capacity, 100u);
  EXPECT_EQ(d->lengths.capacity, 10u);
  EXPECT_EQ(d->indicators.capacity, 10u);
  EXPECT_EQ(data, d->data.pointer);
  // Marking the buffers full forces the next call to extend them: 100 + 10 * 10 = 200 bytes and 10
  // + 10 = 20 elements.
  d->data.used = 100;
  d->lengths.used = 10;
  d->indicators.used = 10;
  ASSERT_EQ(CCCNTXT_Var_Grow(d, &data, &length, &indicator), 0);
  EXPECT_EQ(d->data.capacity, 200u);
  EXPECT_EQ(d->lengths.capacity, 20u);
  // The pointers handed back lead to the first free element, not to the start of the array. They
  // are compared with the descriptor's current base, which may have moved while growing.
  EXPECT_EQ(length, static_cast<int32_t*>(d->lengths.pointer) + 10);
  // A parameter with the caller's buffers owns none of them; number 1 of its own array.
  int32_t value = 0;
  CL_VarDef parameter{};
  parameter.kind = 5;
  parameter.dataType = 3;
  parameter.data = &value;
  CCCNTXT_VarDesc* p = nullptr;
  ASSERT_EQ(CCCNTXT_DefineVar(cursor, &parameter, &p), 0);
  // Columns and parameters live in separate arrays, each counted from 1, so this descriptor shares
  // its number with the column above.
  EXPECT_EQ(p->number, 1);
  EXPECT_EQ(p->data.owned, 0);
  EXPECT_EQ(p->lengths.owned, 0);
  EXPECT_EQ(cursor->outputParameters, 1);
  CCCNTXT_VarDesc* found = nullptr;
  EXPECT_EQ(CCCNTXT_GetVar(cursor, 1, 1, &found), 0);
  EXPECT_EQ(found, d);
  // The second argument is the number and the third chooses the array, 1 for columns and 2 for
  // parameters. Number 2 is past the single column, and 3 names no array.
  EXPECT_EQ(CCCNTXT_GetVar(cursor, 2, 1, &found), CTXT_ERR_RANGE);
  EXPECT_EQ(CCCNTXT_GetVar(cursor, 1, 3, &found), CTXT_ERR_PARENT);
  EXPECT_EQ(CCCNTXT_FindVarByName(cursor, "NAME", 1, &found), 0);
  EXPECT_EQ(CCCNTXT_FindVarByName(cursor, "OTHER", 1, &found), CTXT_ERR_NOT_FOUND);
  EXPECT_EQ(CCCNTXT_FreeVars(cursor, 3), CTXT_ERR_PARENT);
  // Freeing the parameters also takes back the output parameter count, and the column stays.
  EXPECT_EQ(CCCNTXT_FreeVars(cursor, 2), 0);
  EXPECT_EQ(cursor->parameterCount, 0);
  EXPECT_EQ(cursor->outputParameters, 0);
  EXPECT_EQ(cursor->columnCount, 1);
}

TEST_F(HandleTest, DefinitionRefusals) {
  uint16_t connection = 0;
  CCCNTXT_Logon* logon = nullptr;
  CCCNTXT_Cursor* cursor = nullptr;
  Tree(&connection, &logon, &cursor);
  // The error names are reused with other meanings here: CTXT_ERR_FULL answers a data type outside
  // the accepted ones, CTXT_ERR_COLLECTION a length of 2^31, one more than a signed 32-bit value
  // holds, and CTXT_ERR_PARENT an unusable kind.
  struct {
    uint16_t kind, type;
    uint32_t length;
    int code;
  } cases[] = {{1, 0, 1, CTXT_ERR_FULL}, {1, 12, 1, CTXT_ERR_FULL}, {1, 4, 0x80000000u, CTXT_ERR_COLLECTION},
               {3, 3, 4, CTXT_ERR_PARENT}, {7, 3, 4, CTXT_ERR_PARENT}};
  for (auto& c : cases) {
    CL_VarDef d{};
    d.kind = c.kind;
    d.dataType = c.type;
    d.length = c.length;
    EXPECT_EQ(CCCNTXT_DefineVar(cursor, &d, nullptr), c.code) << c.kind << "/" << c.type;
  }
  EXPECT_EQ(cursor->columnCount, 0);
  EXPECT_EQ(cursor->parameterCount, 0);
}

TEST_F(HandleTest, PendingPropertiesCopyTheirValues) {
  uint16_t h = 0;
  ASSERT_EQ(KTAllocConnect(&h), 0);
  CCCNTXT_Connection* c = ConnectionOf(h);
  int32_t number = 42;
  char text[] = "abc";
  ASSERT_EQ(CCCNTXT_AddPendingProperty(&c->header, 1, 3, &number), 0);
  ASSERT_EQ(CCCNTXT_AddPendingProperty(&c->header, 2, 4, text), 0);
  // Type 5 is refused for a property although a column may have it; the count of 2 below shows
  // that nothing was stored.
  EXPECT_EQ(CCCNTXT_AddPendingProperty(&c->header, 3, 5, text), CTXT_ERR_FULL);
  // Both originals are overwritten after the calls, so 42 and "abc" can only come from copies.
  number = 0;
  text[0] = 'z';
  EXPECT_EQ(c->header.pending & CCCNTXT_PENDING_PROVIDE, CCCNTXT_PENDING_PROVIDE);
  ASSERT_EQ(c->header.pendingPropertyCount, 2);
  EXPECT_EQ(*static_cast<int32_t*>(c->header.pendingProperties[0].value), 42);
  EXPECT_STREQ(static_cast<char*>(c->header.pendingProperties[1].value), "abc");
  CCCNTXT_ClearPendingProperties(&c->header);
  EXPECT_EQ(c->header.pendingPropertyCount, 0);
  // Clearing the list must drop the flag too, or the context would still announce properties it no
  // longer has.
  EXPECT_EQ(c->header.pending & CCCNTXT_PENDING_PROVIDE, 0u);
}

// Every allocation of AllocConnect failing in turn: either a handle, or 0 with a diagnostic
// number as the result, and nothing left half-made in the table.
TEST_F(HandleTest, AllocConnectSurvivesEveryAllocationFailing) {
  bool succeeded = false;
  bool reachedEnd = false;
  // Round n makes the nth allocation fail. Once n is larger than the number of allocations in the
  // call, nothing fires and the loop ends. The bound of 400 stops a loop that never gets there,
  // and reachedEnd then fails the test.
  for (int n = 1; n < 400 && !reachedEnd; ++n) {
    uint16_t h = 0xBEEF;
    int32_t rc;
    {
      // The inner block limits the failure to the call under test: the disconnect and the test's
      // own checks run after the object is gone, and Fired is asked while it still exists.
      crvtest::FailNth fail(n);
      rc = KTAllocConnect(&h);
      reachedEnd = !crvtest::FailNth::Fired();
    }
    // Success is accepted even in a round where an allocation failed, since the call may get by
    // without that one.
    if (rc == 0) {
      succeeded = true;
      EXPECT_NE(h, 0);
      EXPECT_EQ(CTXT_CountEntries(), 1);
      EXPECT_EQ(KTDisconnect(h), 0);
    } else {
      EXPECT_EQ(h, 0) << n;
      EXPECT_GE(rc, 11) << n;
      EXPECT_EQ(CTXT_CountEntries(), 0) << n;
    }
  }
  EXPECT_TRUE(reachedEnd);
  EXPECT_TRUE(succeeded);
}

TEST_F(HandleTest, DefinitionsAndPropertiesSurviveEveryAllocationFailing) {
  uint16_t connection = 0;
  CCCNTXT_Logon* logon = nullptr;
  CCCNTXT_Cursor* cursor = nullptr;
  Tree(&connection, &logon, &cursor);
  // Columns and properties are not freed between rounds, so later rounds also meet lists that
  // already hold entries. The same n is used for each of the three calls in a round.
  for (int n = 1; n < 20; ++n) {
    CL_VarDef d{};
    d.kind = 1;
    d.dataType = 5;
    d.length = 8;
    d.name = "COL";
    int32_t before = cursor->columnCount;
    int rc;
    {
      crvtest::FailAllocation fail(n);
      rc = CCCNTXT_DefineVar(cursor, &d, nullptr);
    }
    if (rc == 0) {
      EXPECT_EQ(cursor->columnCount, before + 1);
    } else {
      EXPECT_EQ(rc, CTXT_ERR_MEMORY);
      // A definition that ran out of memory must not be counted, or the cursor would list a column
      // that was never completed.
      EXPECT_EQ(cursor->columnCount, before);
    }
    int32_t props = cursor->header.pendingPropertyCount;
    {
      crvtest::FailAllocation fail(n);
      rc = CCCNTXT_AddPendingProperty(&cursor->header, 9, 4, "text");
    }
    // The count moves exactly with the result, and the loop below checks that no counted property
    // lacks its value.
    EXPECT_EQ(cursor->header.pendingPropertyCount, props + (rc == 0 ? 1 : 0));
    for (int32_t i = 0; i < cursor->header.pendingPropertyCount; ++i)
      EXPECT_NE(cursor->header.pendingProperties[i].value, nullptr);
    CCCNTXT_VarDesc* last = cursor->columns != nullptr ? cursor->columns[cursor->columnCount - 1] : nullptr;
    if (last != nullptr) {
      uint32_t capacity = last->data.capacity;
      {
        crvtest::FailAllocation fail(n);
        rc = CCCNTXT_Var_Grow(last, nullptr, nullptr, nullptr);
      }
      if (rc != 0) {
        EXPECT_EQ(rc, CTXT_ERR_MEMORY);
        // A failed growth leaves the capacity as it was, so the descriptor never claims room it
        // did not get.
        EXPECT_EQ(last->data.capacity, capacity);
      }
      // A buffer with room always has its block.
      EXPECT_TRUE(last->data.capacity == 0 || last->data.pointer != nullptr);
    }
  }
}

// Takes the place of a transliterator's size operation and reports two bytes for the largest
// character.
int32_t twoBytes(TRANSLIT_Handle*) { return 2; }

// A character column is sized by the largest local character of its transliterator.
TEST_F(HandleTest, CharacterColumnsAreSizedByTheirTransliterator) {
  uint16_t connection = 0;
  CCCNTXT_Logon* logon = nullptr;
  CCCNTXT_Cursor* cursor = nullptr;
  Tree(&connection, &logon, &cursor);
  TRANSLIT_Handle wide{};
  // The handle is otherwise zeroed, so sizing a column has to manage with this one operation.
  wide.ops.aLargest = twoBytes;
  CCCNTXT_Connection* c = ConnectionOf(connection);
  c->translit = &wide;
  CL_VarDef d{};
  d.kind = 1;
  d.dataType = 4;
  d.length = 10;
  d.codePageName = "UTF-16";
  CCCNTXT_VarDesc* text = nullptr;
  ASSERT_EQ(CCCNTXT_DefineVar(cursor, &d, &text), 0);
  d.dataType = 5;
  CCCNTXT_VarDesc* binary = nullptr;
  ASSERT_EQ(CCCNTXT_DefineVar(cursor, &d, &binary), 0);
  // The transliterator is a local of this test, so it is unhooked before the connection is
  // released and could reach for it.
  c->translit = nullptr;
  // Ten characters of at most two bytes give 20. Type 5 is binary: its length is already in bytes,
  // so it stays 10 and gets no transliterator.
  EXPECT_EQ(text->valueSize, 20u);
  EXPECT_EQ(text->translit, &wide);
  EXPECT_EQ(binary->valueSize, 10u);
  EXPECT_EQ(binary->translit, nullptr);
}

// The queue leaves the session layer's header room free in front of every request; a new
// connection's client session reports it.
TEST_F(HandleTest, AConnectionsSessionReportsItsHeaderRoom) {
  uint16_t h = 0;
  ASSERT_EQ(KTAllocConnect(&h), 0);
  CCCNTXT_Connection* c = ConnectionOf(h);
  ASSERT_NE(c->session, nullptr);
  uint32_t room = 0;
  size_t length = 0;
  crvtest::Stack stack;
  ASSERT_EQ(SESMGR_Session_Attribute_Get(c->session, SESMGR_ATTR_HEADER_ROOM, &room, sizeof room, &length, stack), 0);
  // The attribute call reports the number of bytes it wrote, here those of one 32-bit value.
  EXPECT_EQ(length, sizeof room);
  EXPECT_GE(room, 211u);
}

}  // namespace
