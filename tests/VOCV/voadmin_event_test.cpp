// Events and event trees on the wire: the golden vectors, the empty event, records with and
// without their own lists, every truncation; trees read with and without names, refused entries
// dropped with their subtrees, and hostile replies: counts beyond the data, nesting past the
// limit, more nodes than a tree takes, exhausted memory at every allocation of a read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VOCV/voadmin.h"
#include "support/attr_list.h"
#include "support/error_stack.h"
#include "support/event_tree_check.h"
#include "support/hex_fixture.h"
#include "support/strm_buffers.h"
#include "vobb/strmlib.h"

using crvtest::BufferManager;
using crvtest::FailAllocation;
using crvtest::Inconsistency;
using crvtest::LoadHexFixture;
using crvtest::Outline;
using crvtest::ParseHex;
using Bytes = std::vector<uint8_t>;
using List = crvtest::AttrList;

namespace {

std::string describe(const VORN_AttrList* list) {
  std::string out;
  for (VORN_Attr* e = VORN_AttrList_GetFirst(list); e != nullptr; e = VORN_AttrList_GetNext(list, e)) {
    out.append(std::to_string(e->id)).append(":").append(std::to_string(e->type)).append("=");
    if (e->type == VORN_ATTR_STRING)
      out.append("'").append(VORN_Attr_GetString(e)).append("'");
    else
      out.append(std::to_string(VORN_Attr_GetInt(e)));
    out.append(";");
  }
  return out;
}

struct Event {
  VOADM_Event e{};
  ~Event() { VOADM_Event_Clear(&e); }
};

struct Tree {
  EventTree* p = nullptr;
  Tree() { EXPECT_EQ(EVENTTREE_OK, EventTree_Create(&p)); }
  ~Tree() {
    EXPECT_EQ("", Inconsistency(p));
    EventTree_Destroy(p);
  }
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;
  EventTree_Node* find(const char* path) {
    EventTree_Node* node = nullptr;
    EventTree_FindNode(p, path, &node);
    return node;
  }
  std::string attrs(const char* path) {
    EventTree_Node* node = find(path);
    if (node == nullptr) return "<no node>";
    return node->data->attrs == nullptr ? "<no list>" : describe(node->data->attrs);
  }
};

// Wire pieces of an event tree.
std::string count(uint32_t n) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X ", n);
  return text;
}
std::string name(const std::string& n) {
  std::string out;
  char text[8];
  std::snprintf(text, sizeof text, "%02X ", static_cast<unsigned>(n.size()));
  out += text;
  for (char c : n) {
    std::snprintf(text, sizeof text, "%02X", static_cast<unsigned char>(c));
    out += text;
  }
  return out + " ";
}
const std::string kNoAttrs = "00000000 ";
// One entry: name, no attributes, then the given children text (a level: count and entries).
std::string entry(const std::string& n, const std::string& children = "00000000 ") {
  return name(n) + kNoAttrs + children;
}
// A chain of `levels` single entries named "n", each the only child of the one before.
std::string chain(int levels) {
  std::string text = "00000000 ";
  for (int i = 0; i < levels; ++i) text = count(1) + entry("n", text);
  return text;
}

class EventWire : public ::testing::Test {
 protected:
  BufferManager buffers;

  Bytes write(const VOADM_Event* e, int withText) {
    STRM_Stream* s = buffers.writer(8, 8);
    VOADM_Event_Write(s, e, withText);
    EXPECT_EQ(STRM_OK, STRM_GetError(s));
    Bytes out = BufferManager::written(s);
    STRM_Destroy(s);
    return out;
  }
  // Reads the bytes into the tree below node; returns the error and checks what was consumed
  // when the read succeeded.
  uint16_t readTree(const Bytes& bytes, EventTree* tree, EventTree_Node* node, int named) {
    STRM_Stream* s = buffers.reader(bytes);
    VOADM_EventTree_Read(s, tree, node, named);
    uint16_t error = STRM_GetError(s);
    if (error == STRM_OK) {
      EXPECT_EQ(bytes.size(), BufferManager::consumed(s));
    }
    STRM_Destroy(s);
    return error;
  }
};

}  // namespace

TEST_F(EventWire, GoldenEventWritesAndReadsByteForByte) {
  Bytes golden = LoadHexFixture("voadmin/event.hex");
  List attrs;
  VORN_AttrList_AddInt(&attrs.p, 1, 5);
  char source[] = "src";
  VOADM_Event e{5, source, 300, attrs.p};
  EXPECT_EQ(golden, write(&e, 1));

  Event back;
  ASSERT_EQ(0, VORN_AttrList_Create(&back.e.attrs));
  STRM_Stream* s = buffers.reader(golden);
  VOADM_Event_Read(s, &back.e);
  EXPECT_EQ(STRM_OK, STRM_GetError(s));
  EXPECT_EQ(golden.size(), BufferManager::consumed(s));
  STRM_Destroy(s);
  EXPECT_EQ(5, back.e.id);
  ASSERT_NE(nullptr, back.e.source);
  EXPECT_STREQ("src", back.e.source);
  EXPECT_EQ(300, back.e.time);
  EXPECT_EQ("1:3=5;", describe(back.e.attrs));
}

TEST_F(EventWire, NoEventIsTheEmptyEventAndWithoutTextTheSourceIsEmpty) {
  Bytes empty = LoadHexFixture("voadmin/empty_event.hex");
  EXPECT_EQ(empty, write(nullptr, 1));
  EXPECT_EQ(empty, write(nullptr, 0));
  char source[] = "secret";
  VOADM_Event noAttrs{0, source, 0, nullptr};
  EXPECT_EQ(empty, write(&noAttrs, 0));
  VOADM_Event e{-1, source, 1000, nullptr};
  EXPECT_EQ(ParseHex("FF 00 80000003E8 00000000"), write(&e, 0));
  VOADM_Event noSource{1, nullptr, 2, nullptr};
  EXPECT_EQ(ParseHex("01 00 02 00000000"), write(&noSource, 1));

  // Read back: id 0, an empty text, time 0, no attributes; the old text is replaced.
  Event back;
  back.e.id = 9;
  back.e.time = 9;
  back.e.source = MMFLAT_STRDUP("old", nullptr);
  STRM_Stream* s = buffers.reader(empty);
  VOADM_Event_Read(s, &back.e);
  EXPECT_EQ(STRM_OK, STRM_GetError(s));
  STRM_Destroy(s);
  EXPECT_EQ(0, back.e.id);
  ASSERT_NE(nullptr, back.e.source);
  EXPECT_STREQ("", back.e.source);
  EXPECT_EQ(0, back.e.time);
  EXPECT_EQ(nullptr, back.e.attrs);
}

TEST_F(EventWire, AttributesAreKeptOnlyInTheRecordsOwnListAndTheStreamStaysInStep) {
  Bytes golden = LoadHexFixture("voadmin/event.hex");
  Bytes twice = golden;
  twice.insert(twice.end(), golden.begin(), golden.end());
  twice.push_back(0x5A);
  // Without a list: the attributes are dropped; with one: appended to what it holds.
  Event none, own;
  ASSERT_EQ(0, VORN_AttrList_Create(&own.e.attrs));
  VORN_AttrList_AddInt(&own.e.attrs, 9, 9);
  STRM_Stream* s = buffers.reader(twice);
  VOADM_Event_Read(s, &none.e);
  VOADM_Event_Read(s, &own.e);
  uint8_t next = 0;
  STRM_GetByte(s, &next);
  EXPECT_EQ(0x5A, next);
  EXPECT_EQ(STRM_OK, STRM_GetError(s));
  STRM_Destroy(s);
  EXPECT_EQ(nullptr, none.e.attrs);
  EXPECT_STREQ("src", none.e.source);
  EXPECT_EQ(300, none.e.time);
  EXPECT_EQ("9:3=9;1:3=5;", describe(own.e.attrs));
  // Without a record the whole event is read and dropped.
  s = buffers.reader(twice);
  VOADM_Event_Read(s, nullptr);
  EXPECT_EQ(golden.size(), BufferManager::consumed(s));
  EXPECT_EQ(STRM_OK, STRM_GetError(s));
  STRM_Destroy(s);
}

TEST_F(EventWire, EveryTruncatedEventFailsPastTheEnd) {
  Bytes golden = LoadHexFixture("voadmin/event.hex");
  for (size_t n = 0; n < golden.size(); ++n) {
    for (bool record : {false, true}) {
      SCOPED_TRACE(std::to_string(n) + (record ? " into a record" : " dropped"));
      Event back;
      if (record) {
        ASSERT_EQ(0, VORN_AttrList_Create(&back.e.attrs));
      }
      STRM_Stream* s = buffers.reader(Bytes(golden.begin(), golden.begin() + static_cast<long>(n)));
      VOADM_Event_Read(s, record ? &back.e : nullptr);
      EXPECT_EQ(STRM_ERR_PAST_END, STRM_GetError(s));
      EXPECT_LE(BufferManager::consumed(s), n);
      STRM_Destroy(s);
      if (record && back.e.source != nullptr) {
        EXPECT_STREQ("src", back.e.source);  // a text is kept only whole
      }
    }
  }
  // A source length far past the data allocates nothing for it.
  Event back;
  STRM_Stream* s = buffers.reader(ParseHex("01 FF 7FFFFFFF 41"));
  VOADM_Event_Read(s, &back.e);
  EXPECT_EQ(STRM_ERR_PAST_END, STRM_GetError(s));
  EXPECT_EQ(nullptr, back.e.source);
  STRM_Destroy(s);
}

TEST_F(EventWire, ATextWithoutRoomIsSkippedAndTheEventReadOn) {
  Bytes golden = LoadHexFixture("voadmin/event.hex");
  Event back;
  ASSERT_EQ(0, VORN_AttrList_Create(&back.e.attrs));
  STRM_Stream* s = buffers.reader(golden);
  {
    FailAllocation fail(1);  // the text's buffer
    VOADM_Event_Read(s, &back.e);
  }
  EXPECT_EQ(STRM_OK, STRM_GetError(s));
  EXPECT_EQ(golden.size(), BufferManager::consumed(s));
  STRM_Destroy(s);
  EXPECT_EQ(nullptr, back.e.source);
  EXPECT_EQ(300, back.e.time);
  EXPECT_EQ("1:3=5;", describe(back.e.attrs));
}

TEST_F(EventWire, TreeReadWithoutNamesMapsTheTopEntryOntoTheNode) {
  Bytes golden = LoadHexFixture("voadmin/event_tree.hex");
  Tree t;
  EXPECT_EQ(STRM_OK, readTree(golden, t.p, nullptr, 0));
  EXPECT_EQ("root(a(c),b)", Outline(t.p->root));
  EXPECT_EQ("1:3=7;", t.attrs("root"));
  EXPECT_EQ("2:4='x';", t.attrs("root.a"));
  EXPECT_EQ("<no list>", t.attrs("root.a.c"));
  EXPECT_EQ("<no list>", t.attrs("root.b"));
  EXPECT_EQ(4, t.p->nodeCount);
}

TEST_F(EventWire, TreeReadWithNamesAddsTheTopEntryAsAChild) {
  Bytes golden = LoadHexFixture("voadmin/event_tree.hex");
  Tree t;
  EventTree_Node* below = nullptr;
  ASSERT_EQ(EVENTTREE_OK, EventTree_AddNode(t.p, nullptr, nullptr, "mon", &below));
  EXPECT_EQ(STRM_OK, readTree(golden, t.p, below, 1));
  EXPECT_EQ("root(mon(srv(a(c),b)))", Outline(t.p->root));
  EXPECT_EQ("1:3=7;", t.attrs("root.mon.srv"));
  EXPECT_EQ("2:4='x';", t.attrs("root.mon.srv.a"));
  EXPECT_EQ("<no list>", t.attrs("root.mon"));
}

TEST_F(EventWire, TwoTopEntriesWithoutNamesLeaveTheSecondsAttributesAndBothChildren) {
  // {p, attrs {1: 1}, children {a}}, {q, attrs {2: 2}, children {b}} onto a root that had a list.
  Bytes bytes = ParseHex(count(2) + name("p") + "00000001 01 03 00000001 " + count(1) + entry("a") + name("q") +
                         "00000001 02 03 00000002 " + count(1) + entry("b"));
  Tree t;
  ASSERT_EQ(0, VORN_AttrList_Create(&t.p->root->data->attrs));
  VORN_AttrList_AddInt(&t.p->root->data->attrs, 9, 9);
  EXPECT_EQ(STRM_OK, readTree(bytes, t.p, t.p->root, 0));
  EXPECT_EQ("root(a,b)", Outline(t.p->root));
  EXPECT_EQ("2:3=2;", t.attrs("root"));
  // A top entry without attributes empties the node's list.
  EXPECT_EQ(STRM_OK, readTree(ParseHex(count(1) + entry("r")), t.p, t.p->root, 0));
  EXPECT_EQ("", t.attrs("root"));
}

TEST_F(EventWire, ARefusedEntryIsDroppedWithItsWholeSubtree) {
  // Under the top entry: "a", then "A" (refused: a child of that name exists) with attributes and
  // a subtree {z {y}}, then "b".  The refused entry's subtree must hang nowhere.
  std::string refused = name("A") + "00000001 05 03 00000005 " + count(1) + entry("z", count(1) + entry("y"));
  Bytes bytes = ParseHex(count(1) + name("top") + kNoAttrs + count(3) + entry("a") + refused + entry("b"));
  Tree t;
  EXPECT_EQ(STRM_OK, readTree(bytes, t.p, nullptr, 0));
  EXPECT_EQ("root(a,b)", Outline(t.p->root));
  EXPECT_EQ("<no list>", t.attrs("root.a"));
  EXPECT_EQ(nullptr, t.find("root.z"));
  EXPECT_EQ(nullptr, t.find("root.a.z"));
  EXPECT_EQ(3, t.p->nodeCount);
  // With no tree at all everything is read and dropped.
  EXPECT_EQ(STRM_OK, readTree(bytes, nullptr, nullptr, 1));
}

TEST_F(EventWire, CountsTheDataCannotHoldAreRefusedBeforeAnythingIsRead) {
  struct Case {
    const char* what;
    std::string hex;
    uint16_t error;
    const char* outline;
  } cases[] = {
      {"top count 2^31 - 1", count(0x7FFFFFFF) + entry("a"), STRM_ERR_PAST_END, "root"},
      {"top count 2 with one entry", count(2) + entry("a"), STRM_ERR_PAST_END, "root"},
      {"children count past the data", count(1) + entry("a", count(1000)), STRM_ERR_PAST_END, "root(a)"},
      {"negative top count", count(0x80000000) + entry("a"), STRM_OK, "root"},
      {"negative children count", count(1) + entry("a", count(0xFFFFFFFF)), STRM_OK, "root(a)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tree t;
    STRM_Stream* s = buffers.reader(ParseHex(c.hex));
    VOADM_EventTree_Read(s, t.p, nullptr, 1);
    EXPECT_EQ(c.error, STRM_GetError(s));
    STRM_Destroy(s);
    EXPECT_EQ(c.outline, Outline(t.p->root));
  }
}

TEST_F(EventWire, NestingDeeperThanTheLimitIsRefusedCleanly) {
  // Read without names onto the root, level k lands at depth k: the limit's depth fits exactly.
  {
    Tree t;
    EXPECT_EQ(STRM_OK, readTree(ParseHex(count(1) + entry("top", chain(EVENTTREE_MAX_DEPTH))), t.p, nullptr, 0));
    EXPECT_EQ(EVENTTREE_MAX_DEPTH + 1, t.p->nodeCount);
  }
  // One level more is refused, with the tree consistent (checked as it goes), in every mode.
  const Bytes deeper = ParseHex(count(1) + entry("top", chain(EVENTTREE_MAX_DEPTH + 1)));
  for (int named : {0, 1}) {
    Tree t;
    EXPECT_EQ(STRM_ERR_LIMIT, readTree(deeper, t.p, nullptr, named)) << named;
  }
  EXPECT_EQ(STRM_ERR_LIMIT, readTree(deeper, nullptr, nullptr, 1));
  // Far deeper than any stack would take by recursion: refused at the limit all the same.
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += count(1) + name("n") + kNoAttrs;
  EXPECT_EQ(STRM_ERR_LIMIT, readTree(ParseHex(deep), nullptr, nullptr, 1));
  Tree t;
  EXPECT_EQ(STRM_ERR_LIMIT, readTree(ParseHex(deep), t.p, nullptr, 1));
  EXPECT_EQ(EVENTTREE_MAX_DEPTH + 1, t.p->nodeCount);
  // Below a node that lies deep already, the tree's own depth limit refuses.
  Tree low;
  EventTree_Node* node = low.p->root;
  for (int i = 0; i < EVENTTREE_MAX_DEPTH - 1; ++i) EventTree_AddNode(low.p, node, nullptr, "d", &node);
  EXPECT_EQ(STRM_ERR_LIMIT, readTree(ParseHex(count(1) + entry("x", count(1) + entry("y"))), low.p, node, 1));
  EXPECT_EQ(EVENTTREE_MAX_DEPTH + 1, low.p->nodeCount);
}

TEST_F(EventWire, MoreNodesThanTheTreeTakesAreRefused) {
  std::string wide = count(1) + name("top") + kNoAttrs + count(EVENTTREE_MAX_NODES);
  for (int32_t i = 0; i < EVENTTREE_MAX_NODES; ++i) wide += entry(std::to_string(i).insert(0, 1, 'n'));
  Tree t;
  EXPECT_EQ(STRM_ERR_LIMIT, readTree(ParseHex(wide), t.p, nullptr, 0));
  EXPECT_EQ(EVENTTREE_MAX_NODES, t.p->nodeCount);
}

TEST_F(EventWire, EveryTruncatedTreeFailsWithTheTreeConsistent) {
  Bytes golden = LoadHexFixture("voadmin/event_tree.hex");
  for (size_t n = 0; n < golden.size(); ++n) {
    SCOPED_TRACE(n);
    Tree t;
    EXPECT_EQ(STRM_ERR_PAST_END, readTree(Bytes(golden.begin(), golden.begin() + static_cast<long>(n)), t.p, nullptr, 0));
    EXPECT_EQ("", Inconsistency(t.p));
  }
}

TEST_F(EventWire, EveryFailedAllocationOfATreeReadLeavesItConsistent) {
  Bytes golden = LoadHexFixture("voadmin/event_tree.hex");
  int failures = 0;
  for (int nth = 1;; ++nth) {
    SCOPED_TRACE(nth);
    Tree t;
    STRM_Stream* s = buffers.reader(golden);
    {
      FailAllocation fail(nth);
      VOADM_EventTree_Read(s, t.p, nullptr, 0);
    }
    uint16_t error = STRM_GetError(s);
    STRM_Destroy(s);
    EXPECT_EQ("", Inconsistency(t.p));
    ASSERT_LT(nth, 100);
    if (error == STRM_OK) {
      // The whole tree; only a value that found no buffer may be missing, as the attribute
      // reader skips such values and reads on.
      EXPECT_EQ("root(a(c),b)", Outline(t.p->root));
      if (t.attrs("root.a") == "2:4='x';" && t.attrs("root") == "1:3=7;") break;
      EXPECT_EQ("<no list>", t.attrs("root.a"));
      continue;
    }
    ++failures;
    EXPECT_EQ(STRM_ERR_MEMORY, error);
  }
  EXPECT_GT(failures, 10);
}
