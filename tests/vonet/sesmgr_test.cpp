// The session manager without a peer: the manager's life, the transport-manager load list,
// client sessions, the attribute table between the manager's ids (1-18) and the session's ids
// (1-26), and the two-stack convention of the exchanges.
#include <gtest/gtest.h>

#include <cstring>

#include "support/sesmgr_fixture.h"
#include "vonet/sesabort.h"
#include "vonet/trmgrtcp.h"

namespace {

using crvtest::lastSesmgrId;
using crvtest::SesmgrTest;
using crvtest::Stack;

TEST(SesmgrCreate, NeedsAParentWithABufferManagerInTheTree) {
  Stack stack;
  SESMGR_Handle* m = nullptr;
  EXPECT_EQ(1, SESMGR_Create(nullptr, &m, stack));
  EXPECT_EQ(SESMGR_ERR_ARGUMENT, lastSesmgrId(stack));

  CNTXT_Context* root = nullptr;
  ASSERT_EQ(0, CNTXT_CreateRoot(&root, 1, stack));
  EXPECT_EQ(1, SESMGR_Create(root, &m, stack));  // no buffer manager (node type 27) under the root
  EXPECT_EQ(SESMGR_ERR_CONTEXT, lastSesmgrId(stack));
  EXPECT_EQ(nullptr, m);
  int32_t live = -1;
  EXPECT_EQ(0, CNTXT_CountAllInstances(root, &live, stack));
  EXPECT_EQ(0, live);  // the manager's node was undone
  EXPECT_EQ(0, CNTXT_Exit(root, 1, stack));
  EXPECT_EQ(1, SESMGR_Create(root, &m, nullptr));  // no stack: no record anywhere, just failure
}

// Every allocation of the manager's and a session's creation may fail: the failure is reported
// by the creation's record and whatever was made is undone (leaks fail the sanitizer build).
TEST(SesmgrCreate, AllocationFailuresAreUndone) {
  Stack stack;
  CNTXT_Context* root = nullptr;
  BUFMGR_Manager* buffers = nullptr;
  ASSERT_EQ(0, CNTXT_CreateRoot(&root, 1, stack));
  ASSERT_EQ(0, BUFMGR_Create(root, &buffers, stack));
  ASSERT_EQ(0, BUFMGR_Start(buffers, stack));
  int managerFailures = 0;
  int sessionFailures = 0;
  // One number serves both creations. Small values make the manager's fail and the round ends
  // there; once nth lies beyond the manager's allocations, the session's are hit. When neither
  // fails, both are destroyed in the normal way.
  for (int nth = 1; nth < 40; ++nth) {
    SCOPED_TRACE(nth);
    SESMGR_Handle* m = nullptr;
    Stack errors;
    int rc = 0;
    {
      // Held only around the call under test, so that the checks and the clean-up afterwards have
      // memory.
      crvtest::FailAllocation fail(nth);
      rc = SESMGR_Create(root, &m, errors);
    }
    if (rc != 0) {
      ++managerFailures;
      EXPECT_EQ(nullptr, m);
      ASSERT_GT(errors.get()->count, 0);
      EXPECT_EQ(ERRLIB_ORIGIN_SESMGR, errors.get()->list[errors.get()->count - 1]->Origin);
      continue;
    }
    SESMGR_Session* s = nullptr;
    {
      crvtest::FailAllocation fail(nth);
      rc = SESMGR_Session_Create(m, &s, errors);
    }
    if (rc != 0) {
      ++sessionFailures;
      ASSERT_GT(errors.get()->count, 0);
      EXPECT_EQ(SESMGR_ERR_SESSION_CREATE, errors.get()->list[errors.get()->count - 1]->Id);
      // The message buffer a half-made session may already have had must be back with the buffer
      // manager.
      EXPECT_EQ(0, buffers->bufferCount);
    } else {
      EXPECT_EQ(0, SESMGR_Session_Destroy(s, errors));
    }
    // A failed session must leave its manager whole enough to be destroyed. A session that was
    // made has to go before its manager.
    EXPECT_EQ(0, SESMGR_Destroy(m, errors));
  }
  // Guards the loop itself: if allocations stopped failing, every round would succeed and prove
  // nothing.
  EXPECT_GT(managerFailures, 3);
  EXPECT_GT(sessionFailures, 3);
  EXPECT_EQ(0, BUFMGR_Stop(buffers, stack));
  EXPECT_EQ(0, BUFMGR_Destroy(buffers, stack));
  EXPECT_EQ(0, CNTXT_Exit(root, 1, stack));
}

TEST_F(SesmgrTest, DefaultsOfTheManagerAndItsSessions) {
  EXPECT_EQ(SESMGR_MODE_DEFAULT, manager_->mode);
  EXPECT_EQ(static_cast<int32_t>(SESMGR_STATE_CREATED), manager_->state);
  EXPECT_EQ(buffers_, manager_->buffers);
  EXPECT_EQ(211u, manager_->sessionDefaults.headerRoom);
  // The manager's own room is the session default plus 512 more, 723 bytes; a session's message
  // buffer gets the 211.
  EXPECT_EQ(211u + 512u, manager_->headerRoom);
  EXPECT_EQ(30u, manager_->replyReadSeconds);
  EXPECT_STREQ("IIOP:cvx::", manager_->objectKey);
  EXPECT_STREQ("VSP", manager_->operation);

  SESMGR_Session* s = newSession();
  ASSERT_NE(nullptr, s);
  EXPECT_EQ(SESSION_ROLE_INITIATOR, s->session->role);
  EXPECT_EQ(SESSION_STATE_I_IDLE, s->session->state);
  ASSERT_NE(nullptr, s->messageBuffer);
  EXPECT_EQ(211u, s->messageBuffer->capacity);
  // One buffer seen from two sides: the manager's session and the inner session point to the same
  // one, so code that replaces it has to set both.
  EXPECT_EQ(s->messageBuffer, s->session->messageBuffer);
  // What a client session sends is fixed until the peer says otherwise.
  EXPECT_EQ(SESMGR_PROTOCOL_OPTIONS, s->session->protocolOptions);
  EXPECT_EQ(SESMGR_SESSION_UNITS, s->session->functionalUnits);
}

TEST_F(SesmgrTest, LoadListCountsUsersOfOneTransportManager) {
  TRMGR_Handle* first = nullptr;
  TRMGR_Handle* second = nullptr;
  // Loading id 2 (TCP) again hands out the same manager and adds a user, not an entry: count stays
  // 1 with two users. Each Load needs its own Unload; the entry goes with the second, and a third
  // finds nothing to unload.
  ASSERT_EQ(0, SESMGR_TrMgrLoadList_Load(manager_, 2, &first, stack_));
  ASSERT_EQ(0, SESMGR_TrMgrLoadList_Load(manager_, 2, &second, stack_));
  EXPECT_EQ(first, second);
  EXPECT_EQ(first, manager_->currentTransport);
  EXPECT_EQ(1u, manager_->loadList->count);
  EXPECT_EQ(0, SESMGR_TrMgrLoadList_Unload(manager_, 2, stack_));
  EXPECT_EQ(1u, manager_->loadList->count);  // one user left
  EXPECT_EQ(0, SESMGR_TrMgrLoadList_Unload(manager_, 2, stack_));
  EXPECT_EQ(0u, manager_->loadList->count);
  EXPECT_EQ(1, SESMGR_TrMgrLoadList_Unload(manager_, 2, stack_));
  EXPECT_EQ(SESMGR_ERR_NOT_LOADED, lastSesmgrId(stack_));
  TRMGR_Handle* other = nullptr;
  EXPECT_EQ(1, SESMGR_TrMgrLoadList_Load(manager_, 1, &other, stack_));
  EXPECT_EQ(SESMGR_ERR_PROTOCOL_ID, lastSesmgrId(stack_));
  // A manager still loaded is destroyed with the session manager (TearDown).
  ASSERT_EQ(0, SESMGR_TrMgrLoadList_Load(manager_, 2, &first, stack_));
}

// The manager's ids and the session's ids they stand for, and who may set them, as the client
// core relies on them.
struct AttrCase {
  uint32_t managerId;
  uint32_t sessionId;  // 0: the manager's own
  // False means that Session_Attribute_Set refuses the id. It says nothing about reading:
  // HEADER_ROOM cannot be set but is read back below.
  bool clientSettable;
};
// Ids 2 and 15 have no counterpart in the session. The others differ in number and partly in
// order: 1 stands for 2, 3 for 1, 4 for 6 and 5 for 8, so a manager id must not be passed to the
// session unmapped.
const AttrCase kAttrCases[] = {
    {1, 2, true},   {2, 0, true},   {3, 1, true},   {4, 6, false},  {5, 8, false},  {6, 7, false},
    {7, 9, false},  {8, 10, false}, {9, 11, false}, {10, 12, false}, {11, 14, false}, {12, 16, true},
    {13, 20, true}, {14, 21, true}, {15, 0, false}, {16, 23, false}, {17, 24, true}, {18, 26, true},
};

TEST_F(SesmgrTest, AttributeTableMapsTheTwoNumberings) {
  SESMGR_Session* s = newSession();
  for (const AttrCase& c : kAttrCases) {
    SCOPED_TRACE(c.managerId);
    // The table is indexed by manager id, so row n must hold id n. Code that reads
    // SESMGR_AttrMap[id] directly, as the next test does, depends on it.
    EXPECT_EQ(c.managerId, SESMGR_AttrMap[c.managerId].managerId);
    EXPECT_EQ(c.sessionId, SESMGR_AttrMap[c.managerId].sessionId);
    if (!c.clientSettable) {
      uint32_t value = 0;
      EXPECT_EQ(1, SESMGR_Session_Attribute_Set(s, c.managerId, &value, sizeof value, stack_));
      EXPECT_EQ(SESMGR_ERR_NOT_SETTABLE, lastSesmgrId(stack_));
    }
  }
}

TEST_F(SesmgrTest, SettableAttributesReachTheSessionAndReadBack) {
  SESMGR_Session* s = newSession();
  const char url[] = "127.0.0.1:4711";
  ASSERT_EQ(0, SESMGR_Session_Attribute_Set(s, SESMGR_ATTR_SERVICE_ADDRESS, url, std::strlen(url), stack_));
  EXPECT_STREQ(url, s->session->serviceUrl);
  const char key[] = "IIOP:other::";
  ASSERT_EQ(0, SESMGR_Session_Attribute_Set(s, SESMGR_ATTR_OBJECT_KEY, key, std::strlen(key), stack_));
  EXPECT_STREQ(key, s->session->objectKey);
  const char op[] = "XSP";
  ASSERT_EQ(0, SESMGR_Session_Attribute_Set(s, SESMGR_ATTR_OPERATION, op, std::strlen(op), stack_));
  EXPECT_STREQ(op, s->session->operation);
  const char conv[] = "VORN";
  ASSERT_EQ(0, SESMGR_Session_Attribute_Set(s, SESMGR_ATTR_CONVERSATION_STRING, conv, std::strlen(conv), stack_));
  // The text has been turned into a protocol number in the session's conversation. The
  // conversation can also be set as a structure, as the next call does.
  EXPECT_EQ(SESSION_CONV_VORN, s->session->conversation.protocol);
  SESSION_Conversation giop{SESSION_CONV_GIOP, 1, 0};
  ASSERT_EQ(0, SESMGR_Session_Attribute_Set(s, SESMGR_ATTR_CONVERSATION, &giop, sizeof giop, stack_));
  uint32_t tcp = 2;
  ASSERT_EQ(0, SESMGR_Session_Attribute_Set(s, SESMGR_ATTR_TRANSPORT_PROTOCOL, &tcp, sizeof tcp, stack_));

  // Reading through the manager's id gives what the session holds under its own id.
  const uint32_t readable[] = {SESMGR_ATTR_TRANSPORT_PROTOCOL, SESMGR_ATTR_SERVICE_ADDRESS, SESMGR_ATTR_HEADER_ROOM,
                               SESMGR_ATTR_VALUE12,            SESMGR_ATTR_CONVERSATION,    SESMGR_ATTR_OBJECT_KEY,
                               SESMGR_ATTR_OPERATION};
  for (uint32_t id : readable) {
    SCOPED_TRACE(id);
    char viaManager[64] = {};
    char viaSession[64] = {};
    size_t a = 0;
    size_t b = 0;
    // 12 for the conversation structure, the whole array for the strings and 4 for the integers.
    const size_t size = id == SESMGR_ATTR_CONVERSATION ? 12 : (id == SESMGR_ATTR_SERVICE_ADDRESS ||
                                                                 id == SESMGR_ATTR_OBJECT_KEY ||
                                                                 id == SESMGR_ATTR_OPERATION)
                                                                    ? sizeof viaManager
                                                                    : 4;
    ASSERT_EQ(0, SESMGR_Session_Attribute_Get(s, id, viaManager, size, &a, stack_));
    // This read goes past the manager, straight to the session with the mapped id. The lengths are
    // compared first because memcmp looks at only the first a bytes.
    ASSERT_EQ(0, SESSION_Attribute_Get(s->session, SESMGR_AttrMap[id].sessionId, viaSession, size, &b, stack_));
    EXPECT_EQ(a, b);
    EXPECT_EQ(0, std::memcmp(viaManager, viaSession, a));
  }
  uint32_t room = 0;
  size_t length = 0;
  ASSERT_EQ(0, SESMGR_Session_Attribute_Get(s, SESMGR_ATTR_HEADER_ROOM, &room, sizeof room, &length, stack_));
  EXPECT_EQ(211u, room);  // what the client core keeps free in front of every request
}

TEST_F(SesmgrTest, AttributeRefusals) {
  SESMGR_Session* s = newSession();
  uint32_t value = 1;
  size_t length = 0;
  // The elements of a braced list are evaluated from left to right, so lastSesmgrId reads the
  // record of the call just before it, and rc and id belong together. Ordinary function arguments
  // would not guarantee that order.
  struct {
    int rc;
    int32_t id;
  } got[] = {
      {SESMGR_Session_Attribute_Set(s, 0, &value, 4, stack_), lastSesmgrId(stack_)},
      {SESMGR_Session_Attribute_Set(s, 19, &value, 4, stack_), lastSesmgrId(stack_)},
      {SESMGR_Session_Attribute_Get(s, 0, &value, 4, &length, stack_), lastSesmgrId(stack_)},
      {SESMGR_Session_Attribute_Get(s, 19, &value, 4, &length, stack_), lastSesmgrId(stack_)},
      {SESMGR_Session_Attribute_Set(s, SESMGR_ATTR_HEADER_ROOM, &value, 4, stack_), lastSesmgrId(stack_)},
      {SESMGR_Session_Attribute_Set(s, SESMGR_ATTR_INTERRUPT_MODE, &value, 2, stack_), lastSesmgrId(stack_)},
      {SESMGR_Session_Attribute_Get(s, SESMGR_ATTR_HEADER_ROOM, &value, 0, &length, stack_), lastSesmgrId(stack_)},
      {SESMGR_Session_Attribute_Get(s, SESMGR_ATTR_SESSION_ID, &value, 4, &length, stack_), lastSesmgrId(stack_)},
      {SESMGR_Session_Attribute_Set(s, SESMGR_ATTR_INTERRUPT_MODE, nullptr, 4, stack_), lastSesmgrId(stack_)},
  };
  // In the order of the calls: 7 for ids outside 1 to 18, 96 for an attribute that cannot be set,
  // 80 for a size of 2 where 4 is needed, 4 for no room to read into, 13 for the session id of
  // this unconnected session, 1 for a null value.
  const int32_t expected[] = {7, 7, 7, 7, 96, 80, 4, 13, 1};
  for (size_t i = 0; i < sizeof expected / sizeof expected[0]; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(1, got[i].rc);
    EXPECT_EQ(expected[i], got[i].id);
  }
  // Without a stack the call still fails; the unchanged count shows that its record does not end
  // up on the stack used before.
  const int32_t before = stack_.count();
  EXPECT_EQ(1, SESMGR_Session_Attribute_Set(s, 0, &value, 4, nullptr));  // no stack: no record
  EXPECT_EQ(before, stack_.count());
}

TEST_F(SesmgrTest, InterruptModeIsTheSecondChannelAndLockBits) {
  SESMGR_Session* s = newSession();
  uint32_t mode = 0;
  size_t length = 0;
  ASSERT_EQ(0, SESMGR_Session_Attribute_Set(s, SESMGR_ATTR_INTERRUPT_MODE, &mode, sizeof mode, stack_));
  // Mode 0 leaves only 0x08 of the options. Mode 1 adds 0x02 and 0x04, which makes 0x0E; the two
  // bits are switched together.
  EXPECT_EQ(0x08u, s->session->protocolOptions);
  ASSERT_EQ(0, SESMGR_Session_Attribute_Get(s, SESMGR_ATTR_INTERRUPT_MODE, &mode, sizeof mode, &length, stack_));
  EXPECT_EQ(0u, mode);
  mode = 1;
  ASSERT_EQ(0, SESMGR_Session_Attribute_Set(s, SESMGR_ATTR_INTERRUPT_MODE, &mode, sizeof mode, stack_));
  EXPECT_EQ(0x0Eu, s->session->protocolOptions);
  mode = 0;
  ASSERT_EQ(0, SESMGR_Session_Attribute_Get(s, SESMGR_ATTR_INTERRUPT_MODE, &mode, sizeof mode, &length, stack_));
  EXPECT_EQ(1u, mode);
  EXPECT_EQ(4u, length);

  mode = 2;
  EXPECT_EQ(1, SESMGR_Session_Attribute_Set(s, SESMGR_ATTR_INTERRUPT_MODE, &mode, sizeof mode, stack_));
  EXPECT_EQ(SESMGR_ERR_INTERRUPT_VALUE, lastSesmgrId(stack_));
  // The manager's mode overrules the session: the value 1 that was accepted above is now refused.
  manager_->mode = SESMGR_MODE_NO_INTERRUPT;
  mode = 1;
  EXPECT_EQ(1, SESMGR_Session_Attribute_Set(s, SESMGR_ATTR_INTERRUPT_MODE, &mode, sizeof mode, stack_));
  EXPECT_EQ(SESMGR_ERR_INTERRUPT_UNCHANGED, lastSesmgrId(stack_));
  // One refusal leaves two records, the refusal first and the unchanged mode on top, hence count -
  // 2.
  EXPECT_EQ(SESMGR_ERR_INTERRUPT_REFUSED, stack_.get()->list[stack_.count() - 2]->Id);
  manager_->mode = SESMGR_MODE_DEFAULT;
}

// The diagnostics the session manager sets itself: those the abort table has a row for abort
// the session with that pair; the others (206, 209, 309, 468) never abort it.
TEST(SesmgrDiagnostics, WhichOwnDiagnosticsCarryAbortParameters) {
  // source and reason are what DiagToAbort must give; without a row they are 0, the value the
  // variables start with. The general diagnostic expects 2/22, the pair that 208 goes back to.
  struct {
    uint32_t diagnostic;
    bool hasRow;
    uint32_t source;
    uint32_t reason;
  } const cases[] = {
      {SESMGR_DIAG_TIMEOUT, true, 2, 17},       {SESMGR_DIAG_BUFFER, true, 2, 3},
      {SESMGR_DIAG_EXCEPTION, true, 1, 3},      {SESMGR_DIAG_PROTOCOL_STEP, true, 2, 2},
      {SESMGR_DIAG_GENERAL, true, 2, 22},       {SESMGR_DIAG_PEER_ABORTED, true, 4, 4},
      {SESMGR_DIAG_NO_INTERRUPT_MODE, false, 0, 0}, {SESMGR_DIAG_CANCEL_NOT_NOW, false, 0, 0},
      {SESMGR_DIAG_NO_TRANSPORT, false, 0, 0},  {SESMGR_DIAG_NO_SERVICE_ADDRESS, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.diagnostic);
    Stack stack;
    uint32_t source = 0;
    uint32_t reason = 0;
    EXPECT_EQ(c.hasRow ? 0 : 1, SESMGR_DiagToAbort(c.diagnostic, &source, &reason, stack));
    EXPECT_EQ(c.source, source);
    EXPECT_EQ(c.reason, reason);
  }
}

TEST_F(SesmgrTest, ExchangesWithoutADiagnosticStackLeaveTheSessionAlone) {
  SESMGR_Session* s = newSession();
  BUFMGR_Buf* b = message({1, 2, 3});
  BUFMGR_Buf* out = b;
  // The exchanges take two stacks, the first for error records and the second for the diagnostic.
  // If either is missing the call is refused with no record on the other, so the return code is
  // the only sign.
  EXPECT_EQ(1, SESMGR_Session_Connect(s, &out, 1, stack_, nullptr));
  EXPECT_EQ(b, out);  // not taken over
  EXPECT_EQ(1, SESMGR_Session_Send(s, b, 1, stack_, nullptr));
  EXPECT_EQ(1, SESMGR_Session_Recv(s, &out, stack_, nullptr));
  EXPECT_EQ(1, SESMGR_Session_Cancel(s, 1, stack_, nullptr));
  EXPECT_EQ(1, SESMGR_Session_Disconnect(s, stack_, nullptr));
  Stack diagnostics;
  EXPECT_EQ(1, SESMGR_Session_Disconnect(s, nullptr, diagnostics));
  EXPECT_EQ(0, stack_.count());
  EXPECT_EQ(0, diagnostics.count());
  EXPECT_EQ(SESSION_STATE_I_IDLE, s->session->state);
  // Connect and Send took nothing over, so the buffer is still the test's to release.
  release(b);
}

TEST_F(SesmgrTest, ConnectWithoutServiceAddressIsNotAnAbort) {
  SESMGR_Session* s = newSession();
  Stack diagnostics;
  BUFMGR_Buf* b = nullptr;
  EXPECT_EQ(1, SESMGR_Session_Connect(s, &b, 5, stack_, diagnostics));
  ASSERT_NE(nullptr, diagnostics.last());
  // One failure, two records: the diagnostic goes to the second stack, the error with its own id
  // to the first. There it is searched by severity, id and origin, so the check does not depend on
  // its position.
  EXPECT_EQ(static_cast<int32_t>(SESMGR_DIAG_NO_SERVICE_ADDRESS), diagnostics.last()->Id);
  EXPECT_EQ(ERRLIB_ORIGIN_SESMGR, diagnostics.last()->Origin);
  int32_t index = -1;
  ERRLIB_Error* found = nullptr;
  ERRLIB_ErrorStack_Find(stack_, ERRLIB_SEVERITY_ERROR, SESMGR_ERR_NO_SERVICE_ADDRESS, ERRLIB_ORIGIN_SESMGR, nullptr,
                         nullptr, &index, &found);
  EXPECT_GE(index, 0);
  EXPECT_EQ(SESSION_STATE_I_IDLE, s->session->state);  // still usable: set the address and connect
  EXPECT_EQ(0u, manager_->loadList->count);            // no transport user left behind
}

}  // namespace
