// The administration client over the scripted peer: sub-verb lists, the Admin request and reply
// with its entity and attribute lists, the version check, Management, Monitor with its event
// trees, QueryEventLog with its records; hostile replies as tables, and every allocation of the
// reply readers.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "VOCV/voadmin.h"
#include "core_fixture.h"
#include "support/strm_buffers.h"
#include "voccore/ccprop.h"
#include "voccore/voadmclt.h"

namespace {

using crvtest::Bytes;
using crvtest::ScriptedPeer;

// Bytes written by the codec itself, for the attribute-list and event forms inside a body.
Bytes Written(const std::function<void(STRM_Stream*)>& write) {
  // The bytes are copied out with written() before the stream is destroyed, since they are read
  // through it. The check is an EXPECT because gtest's ASSERT macros return without a value and so
  // only work in void functions.
  crvtest::BufferManager buffers;
  STRM_Stream* w = buffers.writer();
  write(w);
  EXPECT_EQ(STRM_GetError(w), 0);
  Bytes out = crvtest::BufferManager::written(w);
  STRM_Destroy(w);
  return out;
}

// A null list is accepted here; the tests pass nullptr wherever a body needs the plain form of an
// absent list.
Bytes PlainList(const VORN_AttrList* list) {
  return Written([&](STRM_Stream* s) { VOADM_AttrList_WritePlain(s, list); });
}

VORN_AttrList* NewList() {
  VORN_AttrList* list = nullptr;
  EXPECT_EQ(VORN_AttrList_Create(&list), 0);
  return list;
}

void Append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

// One event-tree entry: name, plain list, then its children's count and entries.
Bytes TreeEntry(const std::string& name, const VORN_AttrList* list, const std::vector<Bytes>& children) {
  // The children arrive already encoded, so a tree is put together from the leaves upwards, and
  // the count always matches the entries that follow it.
  Bytes b;
  crvtest::PutText(b, name);
  Append(b, PlainList(list));
  crvtest::Put32(b, int32_t(children.size()));
  for (const Bytes& c : children) Append(b, c);
  return b;
}

// A chain of depth levels, each with one child.
Bytes Nested(int depth) {
  // Built from the inside out: the innermost part is a child count of 0, and each turn wraps it in
  // a count of 1, a name and an empty attribute list. Nested(2) gives 1, "n1", 0, 1, "n2", 0, 0.
  // The loop keeps the helper itself free of recursion, however deep the chain.
  Bytes inner;
  crvtest::Put32(inner, 0);
  for (int i = depth; i >= 1; --i) {
    Bytes b;
    crvtest::Put32(b, 1);
    char name[16];
    std::snprintf(name, sizeof name, "n%d", i);
    crvtest::PutText(b, name);
    crvtest::Put32(b, 0);
    Append(b, inner);
    inner = b;
  }
  return inner;
}

// Fixture for the tests that need a connection. A test usually scripts the peer's reply first,
// then makes the call, then compares what the peer received through SentItems.
class AdminTest : public crvtest::ConnectedCoreTest {
 protected:
  void SetUp() override {
    ConnectedCoreTest::SetUp();
    if (HasFatalFailure()) return;
  }
  void TearDown() override {
    // VersionCheck installs its own handler for verb 19. Putting CL_NotBuilt back here, even after
    // a failed assertion, keeps that handler from answering in later tests.
    LAMBIC_SetHandler(19, CL_NotBuilt);
    crvtest::ConnectedCoreTest::TearDown();
  }
  // Must run before the call that is to receive the reply. The body is the part after the verb's
  // framing, which ChainReply adds around it as a single item.
  void Script(uint32_t verb, const Bytes& body) {
    ScriptedPeer::Get().Script(c_->session, crvtest::ChainReply(9, 0, 0, {{verb, body}}));
  }
  std::vector<int32_t> Numbers() {
    std::vector<int32_t> out;
    for (auto& r : Diagnostics(connection_, CTXT_TYPE_CONNECTION)) out.push_back(LocalNumber(r));
    return out;
  }
  // An admin handle opened without any exchange (the version check is tested on its own).
  VOADMCLT_Admin* OpenHandle() {
    // Setting open and connection by hand stands in for VOADMCLT_Admin_Open, so the first message
    // a test finds at the peer is its own. The caller destroys the handle.
    VOADMCLT_Admin* h = nullptr;
    EXPECT_EQ(VOADMCLT_Admin_Create(&h), 0);
    h->open = 1;
    h->connection = connection_;
    return h;
  }
  // Body layout: overall result, entry count, then for each entry its own signed result followed
  // by its entity list and attribute list. With count left at -1 the number of entries is written;
  // a value of 0 or more is written as given, whether or not it matches.
  static Bytes AdminReply(uint32_t overall, const std::vector<std::pair<int32_t, Bytes>>& entries, int32_t count = -1) {
    Bytes b;
    crvtest::PutCompact(b, overall);
    crvtest::PutCompact(b, count >= 0 ? uint32_t(count) : uint32_t(entries.size()));
    for (auto& e : entries) {
      crvtest::PutCompactSigned(b, e.first);
      Append(b, e.second);
    }
    return b;
  }

};

TEST_F(AdminTest, ServerAttributesTravelAsSubVerb106) {
  VOADMCLT_Admin* h = OpenHandle();
  VORN_AttrList* request = NewList();
  VORN_AttrList_AddInt(&request, 1, 76);
  VORN_AttrList* answer = NewList();
  VORN_AttrList_AddString(&answer, 76, "UserPw");
  Bytes entry;
  crvtest::Put32(entry, 0);  // no entities
  Append(entry, PlainList(answer));
  Script(31, AdminReply(0, {{0, entry}}));

  VORN_AttrList* reply = nullptr;
  ASSERT_EQ(VOADMCLT_Admin_GetServerAttrs(h, nullptr, request, &reply), 0);
  auto items = SentItems(0);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].verb, 31u);
  // The whole request is compared: one sub-verb, its number 106, a type of 0, an empty plain list
  // for the absent first list, then the request list. A change in the order or in the encoding of
  // an absent list shows up here.
  Bytes expected;
  crvtest::PutCompact(expected, 1);
  crvtest::PutCompactSigned(expected, 106);
  crvtest::PutCompact(expected, 0);
  Append(expected, PlainList(nullptr));
  Append(expected, PlainList(request));
  EXPECT_EQ(items[0].body, expected);
  // Find returns null for an absent attribute, so this has to stop the test before the next line
  // reads the string.
  ASSERT_NE(VORN_AttrList_Find(reply, 76), nullptr);
  EXPECT_STREQ(VORN_Attr_GetString(VORN_AttrList_Find(reply, 76)), "UserPw");
  VORN_AttrList_Destroy(reply);
  VORN_AttrList_Destroy(request);
  VORN_AttrList_Destroy(answer);
  VOADMCLT_Admin_Destroy(h);
}

TEST_F(AdminTest, EntityListsAndSurplusEntries) {
  VOADMCLT_Admin* h = OpenHandle();
  VORN_AttrList* attrs = NewList();
  VORN_AttrList_AddString(&attrs, 5, "sales");
  Bytes entities;
  // An entity list is a 32-bit count and then a type and a plain list for each entity. The second
  // entity has no attributes, and the last empty list is the entry's own attribute list, which
  // follows the entities.
  crvtest::Put32(entities, 2);
  crvtest::PutCompactSigned(entities, 6);
  Append(entities, PlainList(attrs));
  crvtest::PutCompactSigned(entities, 6);
  Append(entities, PlainList(nullptr));
  Append(entities, PlainList(nullptr));
  // The surplus entry carries the result 9 and a list of its own. The call must still return 0, so
  // neither its result nor its contents may reach the caller.
  Bytes dropped;
  crvtest::Put32(dropped, 0);
  Append(dropped, PlainList(attrs));
  // The reply announces one entry more than was asked for: it is read and dropped.
  Script(31, AdminReply(0, {{0, entities}, {9, dropped}}));
  VOADM_EntityList* list = nullptr;
  ASSERT_EQ(VOADMCLT_Admin_FindEntities(h, nullptr, 0, 6, &list, 0), 0);
  ASSERT_NE(list, nullptr);
  int32_t cursor = 0;
  // The cursor holds the position between GetFirst and GetNext; the third step returns null
  // because the list has two entities.
  VOADM_Entity* first = VOADM_EntityList_GetFirst(list, &cursor);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->type, 6u);
  EXPECT_STREQ(VORN_Attr_GetString(VORN_AttrList_Find(VOADM_Entity_GetAttrList(first), 5)), "sales");
  ASSERT_NE(VOADM_EntityList_GetNext(list, &cursor), nullptr);
  EXPECT_EQ(VOADM_EntityList_GetNext(list, &cursor), nullptr);
  EXPECT_EQ(SentItems(0)[0].body[1], 100);  // sub-verb 100 unless the alternative form is asked
  VOADM_EntityList_Destroy(list);
  // The alternative form is turned down with VOADMCLT_NOT_SUPPORTED; no reply is scripted for it.
  EXPECT_EQ(VOADMCLT_Admin_FindEntities(h, nullptr, 1, 6, &list, 0), VOADMCLT_NOT_SUPPORTED);
  VORN_AttrList_Destroy(attrs);
  VOADMCLT_Admin_Destroy(h);
}

// One row of the table: the raw body of a verb 31 reply, and the text that names the row when a
// check fails.
struct HostileAdmin {
  const char* what;
  Bytes body;
};

// Each body promises more than it holds. The reader has to find that out from the bytes that
// remain, report VOADMCLT_VERB_FAILED and leave a diagnostic on the connection.
TEST_F(AdminTest, HostileAdminRepliesFailTheVerb) {
  VOADMCLT_Admin* h = OpenHandle();
  Bytes huge;
  // Overall result 0, then the largest 32-bit entry count with no entry behind it.
  crvtest::PutCompact(huge, 0);
  crvtest::PutCompact(huge, 0xFFFFFFFFu);
  Bytes entityFlood = AdminReply(0, {}, 0);
  // Overall result 0, one entry, entry result 0. The entity count added next claims 0x7FFFFFFF
  // entities, and the body ends there.
  entityFlood = {0, 1, 0};
  crvtest::Put32(entityFlood, 0x7FFFFFFF);
  const HostileAdmin cases[] = {
      {"entry count beyond the reply", huge},
      {"cut after the counts", {0, 1}},
      {"entity count beyond the reply", entityFlood},
      {"empty body", {}},
  };
  for (const HostileAdmin& c : cases) {
    VORN_AttrList* reply = nullptr;
    Script(31, c.body);
    EXPECT_EQ(VOADMCLT_Admin_GetServerAttrs(h, nullptr, nullptr, &reply), VOADMCLT_VERB_FAILED) << c.what;
    EXPECT_FALSE(Numbers().empty()) << c.what;
    VORN_AttrList_Destroy(reply);
  }
  VOADMCLT_Admin_Destroy(h);
}

// Covers the limits of a sub-verb list and the argument and state checks that answer before
// anything is sent.
TEST_F(AdminTest, SubVerbListsAreBounded) {
  VOADMCLT_Admin* h = OpenHandle();
  VOADMCLT_SubVerbList* list = nullptr;
  ASSERT_EQ(VOADMCLT_SubVerbList_Create(h, &list), 0);
  EXPECT_EQ(VOADMCLT_SubVerbList_Execute(h, list), 0);  // empty: nothing travels
  EXPECT_EQ(ScriptedPeer::Get().SentCount(), 0u);
  // Fills the list to exactly VOADMCLT_MAX_SUBVERBS, every Add succeeding, so that the next one is
  // the first beyond the limit.
  for (int i = 0; i < VOADMCLT_MAX_SUBVERBS; ++i) ASSERT_EQ(VOADMCLT_SubVerbList_Add(list, 2, 0, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(VOADMCLT_SubVerbList_Add(list, 2, 0, nullptr, nullptr, nullptr, nullptr), VOADMCLT_BAD_ARGUMENT);
  EXPECT_EQ(VOADMCLT_SubVerbList_Destroy(h, list), 0);
  EXPECT_EQ(VOADMCLT_SubVerbList_Destroy(h, nullptr), VOADMCLT_BAD_ARGUMENT);
  // Created but never opened, so a sub-verb on it must fail with VOADMCLT_NOT_OPEN. Destroying a
  // null handle gives the same code, whereas destroying a null list gives VOADMCLT_BAD_ARGUMENT.
  VOADMCLT_Admin* closed = nullptr;
  ASSERT_EQ(VOADMCLT_Admin_Create(&closed), 0);
  EXPECT_EQ(VOADMCLT_AdminSubVerb_Do(closed, nullptr, 2, 0, nullptr, nullptr, nullptr, nullptr), VOADMCLT_NOT_OPEN);
  EXPECT_EQ(VOADMCLT_Admin_Destroy(nullptr), VOADMCLT_NOT_OPEN);
  VOADMCLT_Admin_Destroy(closed);
  VOADMCLT_Admin_Destroy(h);
}

// A Provide handler that answers property 2041 with a fixed version.
int32_t providedVersion = 0;
// The property is the third argument of the call, and the answer is written through its value
// pointer as a 32-bit integer. The handler does not look at which property was asked for, so every
// verb 19 call gets providedVersion while it is installed.
int ProvideVersion(LAMBIC_VerbCall* call) {
  auto* p = reinterpret_cast<CL_Property*>(call->request->args[2]);
  *static_cast<int32_t*>(p->value) = providedVersion;
  return CL_DONE;
}

// Goes through the ways Open can settle the version, in order: asking the server, taking the
// provided property, and the hand-shake with its failures. The order matters, because the handler
// installed for the second step stays in place for the third.
TEST_F(AdminTest, VersionCheck) {
  VORN_AttrList* version = NewList();
  VORN_AttrList_AddInt(&version, 10000, 1536);
  Bytes entry;
  crvtest::Put32(entry, 0);
  Append(entry, PlainList(version));
  // Without property 2041 the version comes from sub-verb 2.
  Script(31, AdminReply(0, {{0, entry}}));
  VOADMCLT_Admin* h = nullptr;
  ASSERT_EQ(VOADMCLT_Admin_Create(&h), 0);
  EXPECT_EQ(VOADMCLT_Admin_Open(h, connection_, 1), 0);
  ASSERT_EQ(SentItems(0).size(), 1u);
  // Byte 0 of the body is the number of sub-verbs and byte 1 the sub-verb itself, as small numbers
  // take one byte in the compact form.
  EXPECT_EQ(SentItems(0)[0].body[1], 2);
  VOADMCLT_Admin_Destroy(h);

  // 2041 answering 1536 needs no exchange at all.
  LAMBIC_SetHandler(19, ProvideVersion);
  providedVersion = 1536;
  // The count is compared with its earlier value, not with zero, because the first step has
  // already sent a message.
  size_t before = ScriptedPeer::Get().SentCount();
  ASSERT_EQ(VOADMCLT_Admin_Create(&h), 0);
  EXPECT_EQ(VOADMCLT_Admin_Open(h, connection_, 1), 0);
  EXPECT_EQ(ScriptedPeer::Get().SentCount(), before);
  VOADMCLT_Admin_Destroy(h);

  // A newer server gets the hand-shake, sub-verb 9 with 10000 = 1536; its failure is 22.
  providedVersion = 1600;
  // No entities and no attributes: the hand-shake needs only a well-formed entry with result 0.
  Bytes empty;
  crvtest::Put32(empty, 0);
  Append(empty, PlainList(nullptr));
  Script(31, AdminReply(0, {{0, empty}}));
  ASSERT_EQ(VOADMCLT_Admin_Create(&h), 0);
  EXPECT_EQ(VOADMCLT_Admin_Open(h, connection_, 1), 0);
  // The hand-shake is the newest message at the peer, hence the last index; index 0 is still the
  // sub-verb 2 request from the first step.
  auto items = SentItems(ScriptedPeer::Get().Sent(c_->session).size() - 1);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].body[1], 9);
  // Overall result 0 and one entry announced, but the body ends before it. Open reports this as
  // VOADMCLT_VERSION_FAILED, not as the general verb failure.
  Script(31, {0, 1});
  EXPECT_EQ(VOADMCLT_Admin_Open(h, connection_, 1), VOADMCLT_VERSION_FAILED);
  // A server that answers the hand-shake with a failing result fails it too.
  Script(31, AdminReply(0, {{22, empty}}));
  // Here the reply is complete and its overall result is 0; the entry's own result of 22 is enough
  // to make Open fail.
  EXPECT_EQ(VOADMCLT_Admin_Open(h, connection_, 1), VOADMCLT_VERSION_FAILED);
  VOADMCLT_Admin_Destroy(h);
  VORN_AttrList_Destroy(version);
}

TEST(AdminMapError, NewestRecordDecides) {
  // The same id maps differently by origin: 21/3 gives 5 and 16/3 gives 1. The row 21/99 also
  // gives 1, although other ids of origin 21 have results of their own.
  const struct {
    int32_t origin, id, result;
  } cases[] = {{2, 1, 5}, {56, 22, 22}, {21, 2, 3}, {21, 3, 5}, {21, 4, 2}, {21, 25, 31}, {21, 21, 32},
               {21, 26, 7}, {21, 24, 33}, {21, 27, 10}, {21, 28, 12}, {21, 29, 34}, {21, 30, 43}, {21, 33, 49},
               {21, 44, 18}, {21, 41, 19}, {21, 85, 73}, {21, 99, 1}, {16, 3, 1}};
  for (const auto& c : cases) {
    ERRLIB_ErrorStack* stack = nullptr;
    ASSERT_EQ(ERRLIB_ErrorStack_Create(&stack), 0);
    // This older record, origin 16 with id 1, lies under the one being tested in every case. For
    // the row {21, 4, 2} the stack holds 16/1 and then 21/4, and the result must be 2, taken from
    // the newer record.
    ERRLIB_ErrorStack_Push(stack, ERRLIB_SEVERITY_ERROR, 1, 16, nullptr, nullptr, nullptr, 0, nullptr);
    ERRLIB_ErrorStack_Push(stack, ERRLIB_SEVERITY_ERROR, c.id, c.origin, nullptr, nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(VOADMCLT_Admin_MapError(stack), c.result) << c.origin << "/" << c.id;
    ERRLIB_ErrorStack_Destroy(stack);
  }
}

TEST_F(AdminTest, ManagementSetsTheDoneFlags) {
  uint8_t done[2] = {0, 0};
  // The results start at -1 and the flags at 0, so a value the reply reader writes can be told
  // from one it never touched.
  CL_ManagementEntry entries[2] = {{"a", nullptr, nullptr, 3, -1, &done[0]}, {nullptr, "b", nullptr, 4, -1, &done[1]}};
  // Overall result 0, two entries, results 0 and 7. Only the entry with result 0 gets its done
  // flag; the 7 is stored in its entry, and the call as a whole still succeeds.
  Bytes reply;
  crvtest::PutCompact(reply, 0);
  crvtest::PutCompact(reply, 2);
  crvtest::PutCompactSigned(reply, 0);
  crvtest::PutCompactSigned(reply, 7);
  Script(32, reply);
  int32_t overall = -1;
  uintptr_t args[] = {2, reinterpret_cast<uintptr_t>(entries), reinterpret_cast<uintptr_t>(&overall)};
  ASSERT_EQ(KTDispatchRaw(32, 1, connection_, 0, args, 3), 0);
  EXPECT_EQ(done[0], 1);
  EXPECT_EQ(done[1], 0);
  EXPECT_EQ(entries[1].result, 7);
  EXPECT_EQ(overall, 0);
  // Only the count and the first entry are spelled out. Its null second name travels as an empty
  // text and its null event in the form VOADM_Event_Write gives to a null pointer.
  Bytes expected;
  crvtest::PutCompact(expected, 2);
  crvtest::PutText(expected, "a");
  crvtest::PutText(expected, "");
  Append(expected, Written([](STRM_Stream* s) { VOADM_Event_Write(s, nullptr, 1); }));
  crvtest::PutCompactSigned(expected, 3);
  auto items = SentItems(0);
  ASSERT_EQ(items.size(), 1u);
  // The prefix below is cut out with iterators, so the body must be known to be long enough first.
  ASSERT_GE(items[0].body.size(), expected.size());
  EXPECT_EQ(Bytes(items[0].body.begin(), items[0].body.begin() + long(expected.size())), expected);
}

TEST_F(AdminTest, MonitorBuildsTheTreeTheServerSent) {
  VORN_AttrList* top = NewList();
  VORN_AttrList_AddInt(&top, 1, 11);
  VORN_AttrList* leaf = NewList();
  VORN_AttrList_AddString(&leaf, 2, "up");
  Bytes tree;
  crvtest::Put32(tree, 1);
  // The top entry describes the root itself. Its name is not used: the path looked up below starts
  // with "root", the name from the caller's entry, while its attributes do end up on the root
  // node.
  Append(tree, TreeEntry("ignored", top, {TreeEntry("server", nullptr, {TreeEntry("sessions", leaf, {})})}));
  Bytes reply;
  crvtest::PutCompact(reply, 0);
  crvtest::PutCompact(reply, 1);
  crvtest::PutCompactSigned(reply, 0);
  Append(reply, tree);
  Script(33, reply);
  EventTree* built = nullptr;
  CL_MonitorEntry entry{1, "root", -1, nullptr, &built};
  int32_t overall = -1;
  uintptr_t args[] = {1, reinterpret_cast<uintptr_t>(&entry), reinterpret_cast<uintptr_t>(&overall)};
  ASSERT_EQ(KTDispatchRaw(33, 1, connection_, 0, args, 3), 0);
  ASSERT_NE(built, nullptr);
  EventTree_Node* node = nullptr;
  ASSERT_EQ(EventTree_FindNode(built, "root.server.sessions", &node), EVENTTREE_OK);
  EventTree_NodeData* data = nullptr;
  ASSERT_EQ(EventTree_Node_GetData(built, node, &data), EVENTTREE_OK);
  EXPECT_STREQ(VORN_Attr_GetString(VORN_AttrList_Find(data->attrs, 2)), "up");
  ASSERT_EQ(EventTree_Node_GetData(built, built->root, &data), EVENTTREE_OK);
  EXPECT_EQ(VORN_Attr_GetInt(VORN_AttrList_Find(data->attrs, 1)), 11);
  EventTree_Destroy(built);
  // The two lists only served to write the reply bytes; the tree is destroyed separately with what
  // it holds.
  VORN_AttrList_Destroy(top);
  VORN_AttrList_Destroy(leaf);
}

TEST_F(AdminTest, AMonitorReplyNestedTooDeepIsRefused) {
  // The top entry is the root itself, so a chain of MAX_DEPTH + 1 entries is the deepest tree.
  for (int depth : {EVENTTREE_MAX_DEPTH + 1, EVENTTREE_MAX_DEPTH + 2, 5000}) {
    Bytes reply;
    crvtest::PutCompact(reply, 0);
    crvtest::PutCompact(reply, 1);
    crvtest::PutCompactSigned(reply, 0);
    Append(reply, Nested(depth));
    Script(33, reply);
    EventTree* built = nullptr;
    CL_MonitorEntry entry{1, "", -1, nullptr, &built};
    uintptr_t args[] = {1, reinterpret_cast<uintptr_t>(&entry), 0};
    int32_t rc = KTDispatchRaw(33, 1, connection_, 0, args, 3);
    // MAX_DEPTH + 1 entries must be accepted and MAX_DEPTH + 2 is the first length refused, with a
    // return value of 2.
    EXPECT_EQ(rc, depth <= EVENTTREE_MAX_DEPTH + 1 ? 0 : 2) << depth;
    // A refused reply still leaves a tree behind, holding no more nodes than the deepest accepted
    // chain. The caller owns it in both cases and has to destroy it.
    ASSERT_NE(built, nullptr);
    EXPECT_LE(built->nodeCount, EVENTTREE_MAX_DEPTH + 1) << depth;
    EventTree_Destroy(built);
  }
}

// Layout: overall result, two strings with 32-bit lengths ("one" and an empty one), the entry
// count, then a result, a record count and the records for each entry. A claimed value other than
// 0 replaces every record count without changing the records, so 0 itself cannot be claimed.
Bytes EvlogReply(const std::vector<std::pair<int32_t, std::vector<Bytes>>>& entries, uint32_t claimed = 0) {
  Bytes b;
  crvtest::PutCompact(b, 0);
  crvtest::Put32(b, 3);
  b.insert(b.end(), {'o', 'n', 'e'});
  crvtest::Put32(b, 0);
  crvtest::PutCompact(b, uint32_t(entries.size()));
  for (auto& e : entries) {
    crvtest::PutCompactSigned(b, e.first);
    crvtest::PutCompact(b, claimed != 0 ? claimed : uint32_t(e.second.size()));
    for (const Bytes& ev : e.second) Append(b, ev);
  }
  return b;
}

Bytes EventBytes(int32_t id, const char* source) {
  // The event only lives for this one write, and the cast is there because its source field is not
  // a pointer to const.
  VOADM_Event event{id, const_cast<char*>(source), 100, nullptr};
  return Written([&](STRM_Stream* s) { VOADM_Event_Write(s, &event, 1); });
}

TEST_F(AdminTest, QueryEventLogStoresTheRecords) {
  VOADM_Event* events = nullptr;
  uint32_t eventCount = 0;
  char* first = nullptr;
  char* second = nullptr;
  // The first entry has room for records and their count, the second for two strings. The strings
  // come from the head of the reply, not from the second entry, whose record list is empty.
  CL_EvlogEntry entries[2] = {{1, nullptr, "", -1, &events, &eventCount, nullptr, nullptr},
                              {12, nullptr, "", -1, nullptr, nullptr, &first, &second}};
  Script(36, EvlogReply({{0, {EventBytes(5, "srv"), EventBytes(6, "db")}}, {0, {}}}));
  uintptr_t args[] = {2, reinterpret_cast<uintptr_t>(entries), 0, 1, reinterpret_cast<uintptr_t>("source")};
  ASSERT_EQ(KTDispatchRaw(36, 1, connection_, 0, args, 5), 0);
  ASSERT_EQ(eventCount, 2u);
  EXPECT_EQ(events[1].id, 6);
  EXPECT_STREQ(events[1].source, "db");
  EXPECT_STREQ(first, "one");
  // The zero-length string comes back as null, so only the first string needs freeing.
  EXPECT_EQ(second, nullptr);
  CL_FreeEvents(events, eventCount);
  MMFLAT_FREE(first, nullptr);
  Bytes start = SentItems(0)[0].body;
  ASSERT_GE(start.size(), 5u);
  EXPECT_EQ(Bytes(start.begin(), start.begin() + 5), (Bytes{0, 0, 0, 1, 1}));  // the flag as a byte string
}

struct HostileEvlog {
  const char* what;
  uint32_t claimed;
};

TEST_F(AdminTest, QueryEventLogChecksTheRecordCountBeforeItAllocates) {
  // Each reply really holds two records. The claim of 3 is only one too high, so the third read,
  // at the latest, finds the body at its end.
  const HostileEvlog cases[] = {{"more records than bytes", 1000}, {"beyond the cap", 0xFFFFFFF0u}, {"just too many", 3}};
  for (const HostileEvlog& c : cases) {
    VOADM_Event* events = nullptr;
    uint32_t eventCount = 0;
    CL_EvlogEntry entry{2, nullptr, "", -1, &events, &eventCount, nullptr, nullptr};
    Script(36, EvlogReply({{0, {EventBytes(5, "srv"), EventBytes(6, "db")}}}, c.claimed));
    uintptr_t args[] = {1, reinterpret_cast<uintptr_t>(&entry), 0, 0, 0};
    EXPECT_EQ(KTDispatchRaw(36, 1, connection_, 0, args, 5), 2) << c.what;
    // After a failure the outputs must be null and 0, even if some records could be read, so the
    // caller has nothing to free.
    EXPECT_EQ(events, nullptr) << c.what;
    EXPECT_EQ(eventCount, 0u) << c.what;
  }
}

TEST_F(AdminTest, EveryAllocationOfTheReplyReadersLeavesConsistentOutputs) {
  VORN_AttrList* answer = NewList();
  VORN_AttrList_AddString(&answer, 76, "UserPw");
  Bytes entry;
  // One entity with a list, followed by the entry's own list, so that the pass goes through the
  // allocations for entities as well as for attributes.
  crvtest::Put32(entry, 1);
  crvtest::PutCompactSigned(entry, 6);
  Append(entry, PlainList(answer));
  Append(entry, PlainList(answer));
  Bytes adminReply = AdminReply(0, {{0, entry}});
  Bytes evlogReply = EvlogReply({{0, {EventBytes(5, "srv"), EventBytes(6, "db")}}});
  // Pass n makes the n-th allocation fail. If the two calls need k allocations, passes 1 to k fire
  // and pass k + 1 runs through undisturbed and ends the loop.
  int n = 1;
  for (; n < 300; ++n) {
    // A call that failed early in the last pass may not have used its reply; without the reset it
    // could be handed to this pass.
    ScriptedPeer::Get().Reset();
    Script(31, adminReply);
    Script(36, evlogReply);
    VOADMCLT_Admin* h = OpenHandle();
    VORN_AttrList* reply = nullptr;
    VOADM_EntityList* entities = nullptr;
    VOADM_Event* events = nullptr;
    uint32_t eventCount = 0;
    CL_EvlogEntry evlog{1, nullptr, "", -1, &events, &eventCount, nullptr, nullptr};
    bool fired;
    {
      // The handle is created before this scope, so its allocation is not counted. Both return
      // values are ignored because either call may fail; what counts is the state of the outputs.
      crvtest::FailNth fail(n);
      VOADMCLT_AdminSubVerb_Do(h, nullptr, 100, 6, nullptr, nullptr, &entities, &reply);
      uintptr_t args[] = {1, reinterpret_cast<uintptr_t>(&evlog), 0, 0, 0};
      KTDispatchRaw(36, 1, connection_, 0, args, 5);
      fired = crvtest::FailNth::Fired();
    }
    // The array and its count must agree whichever allocation failed, since CL_FreeEvents below
    // relies on both.
    EXPECT_EQ(events == nullptr, eventCount == 0) << n;
    if (!fired) {
      EXPECT_EQ(eventCount, 2u);
      EXPECT_NE(VORN_AttrList_Find(reply, 76), nullptr);
    }
    CL_FreeEvents(events, eventCount);
    VORN_AttrList_Destroy(reply);
    VOADM_EntityList_Destroy(entities);
    VOADMCLT_Admin_Destroy(h);
    if (!fired) break;
  }
  // Reaching 300 would mean that no pass ran without a failure, so the complete result was never
  // checked.
  EXPECT_LT(n, 300);
  VORN_AttrList_Destroy(answer);
}

}  // namespace
