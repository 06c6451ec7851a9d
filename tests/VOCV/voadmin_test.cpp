// Attribute lists and entity lists on the wire: the golden vectors byte for byte, scrambled texts
// (and plain ones in their place), the stop at an unknown type, and hostile input: every
// truncation, counts and lengths larger than the data, exhausted memory while reading.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstring>
#include <string>
#include <vector>

#include "VOCV/voadmin.h"
#include "support/attr_list.h"
#include "support/error_stack.h"
#include "support/hex_fixture.h"
#include "support/strm_buffers.h"
#include "vobb/translit.h"

#if defined(__SANITIZE_ADDRESS__)
#define CRVTEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CRVTEST_ASAN 1
#endif
#endif
#ifdef CRVTEST_ASAN
// The sanitizer runtime's own count (declared here: not every compiler ships its header).
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

using crvtest::BufferManager;
using List = crvtest::AttrList;
using crvtest::FailAllocation;
using crvtest::LoadHexFixture;
using crvtest::ParseHex;

namespace {

// One line per entry: "id:type=value", so whole lists compare in one assertion.
std::string describe(const VORN_AttrList* list) {
  std::string out;
  for (VORN_Attr* e = VORN_AttrList_GetFirst(list); e != nullptr; e = VORN_AttrList_GetNext(list, e)) {
    out.append(std::to_string(e->id)).append(":").append(std::to_string(e->type)).append("=");
    switch (e->type) {
      case VORN_ATTR_STRING:
        out.append("'").append(VORN_Attr_GetString(e)).append("'");
        break;
      case VORN_ATTR_BINARY: {
        int32_t n = 0;
        const uint8_t* b = VORN_Attr_GetBinary(e, &n);
        for (int32_t i = 0; i < n; ++i) out.append(i ? "," : "").append(std::to_string(b[i]));
        break;
      }
      case VORN_ATTR_DOUBLE:
        out.append(std::to_string(VORN_Attr_GetDouble(e)));
        break;
      default:
        out.append(std::to_string(VORN_Attr_GetInt(e)));
    }
    out.append("\n");
  }
  return out;
}

// Heap bytes in use by the whole process; the sanitizer's allocator keeps its own count.
size_t liveHeapBytes() {
#ifdef CRVTEST_ASAN
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

size_t& largestAllocation() {
  static size_t value = 0;
  return value;
}
bool recordSize(size_t size) {
  if (size > largestAllocation()) largestAllocation() = size;
  return false;
}

const char* const kMixed =
    "200:4='abc'\n-1:5=1,2\n3:7=1.000000\n4:13=-2\n5:12=0\n6:4=''\n";

void buildMixed(VORN_AttrList** l) {
  const uint8_t two[] = {1, 2};
  VORN_AttrList_AddString(l, 200, "abc");
  VORN_AttrList_AddBinary(l, -1, two, 2);
  VORN_AttrList_AddDouble(l, 3, 1.0);
  VORN_AttrList_AddIntOfType(l, 4, VORN_ATTR_INT2, -2);
  VORN_AttrList_AddBool(l, 5, 0);
  VORN_AttrList_AddString(l, 6, "");
}

class AttrListWire : public ::testing::Test {
 protected:
  BufferManager buffers;

  std::vector<uint8_t> write(const VORN_AttrList* list, int scramble = 0) {
    STRM_Stream* s = buffers.writer(8, 8);
    VOADM_AttrList_Write(s, list, scramble);
    EXPECT_EQ(STRM_OK, STRM_GetError(s));
    std::vector<uint8_t> out = BufferManager::written(s);
    STRM_Destroy(s);
    return out;
  }

  // Reads one list from the bytes; returns its description, the error code and what was used.
  struct ReadResult {
    std::string entries;
    uint16_t error;
    size_t consumed;
  };
  ReadResult read(const std::vector<uint8_t>& bytes, int unscramble = 0) {
    List l;
    STRM_Stream* s = buffers.reader(bytes);
    VOADM_AttrList_Read(s, &l.p, unscramble);
    ReadResult r{describe(l.p), STRM_GetError(s), BufferManager::consumed(s)};
    STRM_Destroy(s);
    return r;
  }
};

}  // namespace

TEST_F(AttrListWire, GoldenVectorsWriteAndReadByteForByte) {
  struct Case {
    const char* fixture;
    void (*build)(VORN_AttrList**);
    const char* entries;
  } cases[] = {
      {"voattrl/int_5.hex", [](VORN_AttrList** l) { VORN_AttrList_AddInt(l, 1, 5); }, "1:3=5\n"},
      {"voattrl/bool_true.hex", [](VORN_AttrList** l) { VORN_AttrList_AddBool(l, 2, 1); }, "2:12=1\n"},
      {"voattrl/null_list.hex", [](VORN_AttrList**) {}, ""},
      {"voattrl/mixed.hex", buildMixed, kMixed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    std::vector<uint8_t> golden = LoadHexFixture(c.fixture);
    List l;
    c.build(&l.p);
    EXPECT_EQ(golden, write(l.p));
    ReadResult r = read(golden);
    EXPECT_EQ(c.entries, r.entries);
    EXPECT_EQ(STRM_OK, r.error);
    EXPECT_EQ(golden.size(), r.consumed);
  }
  // A null list is written as the empty one, through both entry points.
  EXPECT_EQ(LoadHexFixture("voattrl/null_list.hex"), write(nullptr));
  STRM_Stream* s = buffers.writer();
  VOADM_AttrList_WritePlain(s, nullptr);
  EXPECT_EQ(LoadHexFixture("voattrl/null_list.hex"), BufferManager::written(s));
  STRM_Destroy(s);
}

TEST_F(AttrListWire, UnknownTypeEndsTheListRightAfterItsIdAndType) {
  // count 3: {1, int 5}, {2, type 6 ...}, {3, int 7}: the reader keeps the first only and stops
  // after the id and type of the second, where the writer stops too.
  ReadResult r = read(ParseHex("00000003 01 03 00000005 02 06 03 03 00000007"));
  EXPECT_EQ("1:3=5\n", r.entries);
  EXPECT_EQ(STRM_OK, r.error);
  EXPECT_EQ(4u + 6 + 2, r.consumed);

  List l;
  VORN_AttrList_AddInt(&l.p, 1, 5);
  VORN_Attr* odd = VORN_Attr_NewInt(2, 9);
  odd->type = 6;
  VORN_AttrList_AppendEntry(&l.p, odd);
  VORN_Attr_Free(odd);
  VORN_AttrList_AddInt(&l.p, 3, 7);
  EXPECT_EQ(ParseHex("00000003 01 03 00000005 02 06"), write(l.p));
}

TEST_F(AttrListWire, EveryTruncationStopsWithPastEndAndKeepsWhatCameWhole) {
  std::vector<uint8_t> golden = LoadHexFixture("voattrl/mixed.hex");
  for (size_t n = 0; n < golden.size(); ++n) {
    SCOPED_TRACE(n);
    ReadResult r = read(std::vector<uint8_t>(golden.begin(), golden.begin() + static_cast<long>(n)));
    EXPECT_EQ(STRM_ERR_PAST_END, r.error);
    EXPECT_LE(r.consumed, n);
    EXPECT_EQ(0u, std::string(kMixed).find(r.entries)) << "not a prefix: " << r.entries;
    EXPECT_NE(kMixed, r.entries);
  }
}

TEST_F(AttrListWire, CountsAndLengthsBeyondTheDataAreRefused) {
  struct Case {
    const char* name;
    const char* hex;
    const char* entries;
  } cases[] = {
      {"count far above the entries", "7FFFFFFF 01 03 00000005", "1:3=5\n"},
      {"string length 2^31", "00000001 01 04 FF 7FFFFFFF 41 42", ""},
      {"string length 4 of 3", "00000001 01 04 04 41 42 43", ""},
      {"byte length 2^31 - 1", "00000001 01 05 7FFFFFFF 01 02", ""},
      {"negative byte length", "00000001 01 05 FFFFFFFF 01 02", ""},
      {"byte length 3 of 2", "00000001 01 05 00000003 01 02", ""},
      {"scrambled field cut short", "00000001 01 04 65 00 0102030405", ""},
  };
  for (const Case& c : cases) {
    for (int unscramble : {0, 1}) {
      SCOPED_TRACE(std::string(c.name) + (unscramble ? " (unscramble)" : ""));
      std::vector<uint8_t> bytes = ParseHex(c.hex);
      STRM_Stream* s = buffers.reader(bytes);
      List l;
      // Nothing may be allocated on the strength of a length before it is checked.
      largestAllocation() = 0;
      MMFLAT_SetFailureInjector(&recordSize);
      VOADM_AttrList_Read(s, &l.p, unscramble);
      MMFLAT_SetFailureInjector(nullptr);
      EXPECT_LT(largestAllocation(), 4096u);
      EXPECT_EQ(c.entries, describe(l.p));
      EXPECT_EQ(STRM_ERR_PAST_END, STRM_GetError(s));
      STRM_Destroy(s);
    }
  }
}

TEST_F(AttrListWire, ScrambledTextsRoundTripAndDoNotShow) {
  List l;
  VORN_AttrList_AddString(&l.p, 1, "scott");
  VORN_AttrList_AddInt(&l.p, 2, 42);
  VORN_AttrList_AddString(&l.p, 3, "tiger-tiger");
  VORN_AttrList_AddString(&l.p, 4, "");
  std::vector<uint8_t> wire = write(l.p, 1);
  // count, then per text: id, type, compact 101, 0x00 and the 100-byte field.
  ASSERT_EQ(4u + 3 * (2 + 2 + 100) + (2 + 4), wire.size());
  EXPECT_EQ(ParseHex("00000004 01 04 65 00"), std::vector<uint8_t>(wire.begin(), wire.begin() + 8));
  std::string raw(wire.begin(), wire.end());
  EXPECT_EQ(std::string::npos, raw.find("scott"));
  EXPECT_EQ(std::string::npos, raw.find("tiger"));
  ReadResult r = read(wire, 1);
  EXPECT_EQ("1:4='scott'\n2:3=42\n3:4='tiger-tiger'\n4:4=''\n", r.entries);
  EXPECT_EQ(STRM_OK, r.error);
  EXPECT_EQ(wire.size(), r.consumed);
  // Two writes of the same list differ.
  EXPECT_NE(wire, write(l.p, 1));
}

TEST_F(AttrListWire, PlainTextsAreAcceptedWhereScrambledOnesMayCome) {
  std::vector<uint8_t> golden = LoadHexFixture("voattrl/mixed.hex");
  ReadResult r = read(golden, 1);
  EXPECT_EQ(kMixed, r.entries);
  EXPECT_EQ(STRM_OK, r.error);
  // A plain and a scrambled text side by side.
  List one;
  VORN_AttrList_AddString(&one.p, 9, "hidden");
  std::vector<uint8_t> wire = ParseHex("00000002 01 04 05 706C61696E");  // id 1, "plain"
  std::vector<uint8_t> scrambled = write(one.p, 1);
  wire.insert(wire.end(), scrambled.begin() + 4, scrambled.end());
  EXPECT_EQ("1:4='plain'\n9:4='hidden'\n", read(wire, 1).entries);
}

TEST_F(AttrListWire, TextsTravelInTheWireCodePage) {
  // A table converter whose wire side is upper case: the wire carries "SCOTT", the list "scott",
  // plain and scrambled alike.
  uint8_t up[256], down[256];
  for (int i = 0; i < 256; ++i) {
    up[i] = static_cast<uint8_t>(i >= 'a' && i <= 'z' ? i - 32 : i);
    down[i] = static_cast<uint8_t>(i >= 'A' && i <= 'Z' ? i + 32 : i);
  }
  TRANSLIT_Tables tables{up, down};
  TRANSLIT_Handle* upper = TRANSLIT_CreateTable(&tables, nullptr);
  ASSERT_NE(nullptr, upper);
  List l;
  VORN_AttrList_AddString(&l.p, 1, "scott");
  for (int scramble : {0, 1}) {
    SCOPED_TRACE(scramble);
    STRM_Stream* w = buffers.writer();
    STRM_SetTranslit(w, upper);
    VOADM_AttrList_Write(w, l.p, scramble);
    ASSERT_EQ(STRM_OK, STRM_GetError(w));
    std::vector<uint8_t> wire = BufferManager::written(w);
    STRM_Destroy(w);
    if (!scramble) {
      EXPECT_EQ(ParseHex("00000001 01 04 05 53434F5454"), wire);
    }
    STRM_Stream* r = buffers.reader(wire);
    STRM_SetTranslit(r, upper);
    List back;
    VOADM_AttrList_Read(r, &back.p, scramble);
    EXPECT_EQ(STRM_OK, STRM_GetError(r));
    EXPECT_EQ("1:4='scott'\n", describe(back.p));
    STRM_Destroy(r);
    // Read without the converter, the wire form shows.
    r = buffers.reader(wire);
    List raw;
    VOADM_AttrList_Read(r, &raw.p, scramble);
    EXPECT_EQ("1:4='SCOTT'\n", describe(raw.p));
    STRM_Destroy(r);
  }
  TRANSLIT_Close(upper);
}

TEST_F(AttrListWire, ScrambledTextLongerThanTheFieldFailsTheWrite) {
  List l;
  VORN_AttrList_AddString(&l.p, 1, std::string(99, 'p').c_str());
  STRM_Stream* s = buffers.writer(512, 0);
  VOADM_AttrList_Write(s, l.p, 1);
  EXPECT_EQ(STRM_ERR_LENGTH, STRM_GetError(s));
  STRM_Destroy(s);
}

TEST_F(AttrListWire, WithoutAListTheEntriesAreReadAndDropped) {
  std::vector<uint8_t> bytes = LoadHexFixture("voattrl/mixed.hex");
  bytes.push_back(0x5A);
  for (int unscramble : {0, 1}) {
    STRM_Stream* s = buffers.reader(bytes);
    VOADM_AttrList_Read(s, nullptr, unscramble);
    uint8_t next = 0;
    STRM_GetByte(s, &next);
    EXPECT_EQ(0x5A, next) << unscramble;
    EXPECT_EQ(STRM_OK, STRM_GetError(s));
    STRM_Destroy(s);
  }
}

TEST_F(AttrListWire, ValuesThatCannotBeBufferedAreSkippedInStep) {
  std::vector<uint8_t> bytes = LoadHexFixture("voattrl/mixed.hex");
  List l;
  STRM_Stream* s = buffers.reader(bytes);
  {
    FailAllocation fail(1, true);
    VOADM_AttrList_ReadPlain(s, &l.p);
  }
  EXPECT_EQ(STRM_OK, STRM_GetError(s));
  EXPECT_EQ(bytes.size(), BufferManager::consumed(s));
  EXPECT_EQ("3:7=1.000000\n4:13=-2\n5:12=0\n", describe(l.p));
  STRM_Destroy(s);
}

TEST_F(AttrListWire, EntityListReadsRecordsOrDropsThem) {
  std::vector<uint8_t> golden = LoadHexFixture("voadmin/entity_list.hex");
  VOADM_EntityList* list = nullptr;
  ASSERT_EQ(0, VOADM_EntityList_Create(&list));
  STRM_Stream* s = buffers.reader(golden);
  VOADM_EntityList_Read(s, list);
  EXPECT_EQ(STRM_OK, STRM_GetError(s));
  EXPECT_EQ(golden.size(), BufferManager::consumed(s));
  STRM_Destroy(s);
  int32_t cursor = -1;
  VOADM_Entity* e = VOADM_EntityList_GetFirst(list, &cursor);
  ASSERT_NE(nullptr, e);
  EXPECT_EQ(7u, e->type);
  EXPECT_EQ("1:3=5\n", describe(e->attrs));
  e = VOADM_EntityList_GetNext(list, &cursor);
  ASSERT_NE(nullptr, e);
  EXPECT_EQ(300u, e->type);
  EXPECT_EQ("", describe(e->attrs));
  EXPECT_EQ(nullptr, VOADM_EntityList_GetNext(list, &cursor));

  // Without a list: read whole and dropped.
  s = buffers.reader(golden);
  VOADM_EntityList_Read(s, nullptr);
  EXPECT_EQ(STRM_OK, STRM_GetError(s));
  EXPECT_EQ(golden.size(), BufferManager::consumed(s));
  STRM_Destroy(s);
  VOADM_EntityList_Destroy(list);
}

TEST_F(AttrListWire, EntityListCountsAndTruncations) {
  for (const char* hex : {"00000000 07", "FFFFFFFF 07", "80000000 07"}) {
    STRM_Stream* s = buffers.reader(ParseHex(hex));
    VOADM_EntityList_Read(s, nullptr);
    EXPECT_EQ(4u, BufferManager::consumed(s)) << hex;
    EXPECT_EQ(STRM_OK, STRM_GetError(s));
    STRM_Destroy(s);
  }
  std::vector<uint8_t> golden = LoadHexFixture("voadmin/entity_list.hex");
  golden[3] = 0x7F;  // a count far above the data as well
  for (size_t n = 0; n <= golden.size(); ++n) {
    SCOPED_TRACE(n);
    VOADM_EntityList* list = nullptr;
    ASSERT_EQ(0, VOADM_EntityList_Create(&list));
    STRM_Stream* s = buffers.reader(std::vector<uint8_t>(golden.begin(), golden.begin() + static_cast<long>(n)));
    VOADM_EntityList_Read(s, list);
    EXPECT_EQ(STRM_ERR_PAST_END, STRM_GetError(s));
    int32_t cursor = -1, records = 0;
    for (VOADM_Entity* e = VOADM_EntityList_GetFirst(list, &cursor); e != nullptr;
         e = VOADM_EntityList_GetNext(list, &cursor))
      ++records;
    EXPECT_EQ(n < 15 ? 0 : (n < 24 ? 1 : 2), records);  // only entities that came whole
    STRM_Destroy(s);
    VOADM_EntityList_Destroy(list);
  }
}

// What a reply costs in memory must stay a small multiple of its size, whatever its shape: the
// cheapest entities on the wire (5 bytes with no attributes, 8 bytes with one boolean) are the
// ones a hostile peer would send by the million.
TEST_F(AttrListWire, EntityListMemoryStaysProportionalToTheWire) {
  struct Case {
    const char* entityHex;
    size_t describedAttrs;
  } cases[] = {
      {"07 00000000", 0},
      {"07 00000001 01 0C 01", 1},
      {"07 00000002 01 0C 01 02 03 00000009", 2},
  };
  constexpr int kEntities = 20000;
  constexpr size_t kBytesPerWireByte = 16;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entityHex);
    std::vector<uint8_t> entity = ParseHex(c.entityHex);
    std::vector<uint8_t> wire = {0x00, 0x00, 0x4E, 0x20};  // 20000
    for (int i = 0; i < kEntities; ++i) wire.insert(wire.end(), entity.begin(), entity.end());
    STRM_Stream* s = buffers.reader(wire);
    VOADM_EntityList* list = nullptr;
    ASSERT_EQ(0, VOADM_EntityList_Create(&list));
    size_t before = liveHeapBytes();
    VOADM_EntityList_Read(s, list);
    size_t after = liveHeapBytes();
    EXPECT_EQ(STRM_OK, STRM_GetError(s));
    EXPECT_EQ(wire.size(), BufferManager::consumed(s));
    int records = 0;
    int32_t cursor = -1;
    for (VOADM_Entity* e = VOADM_EntityList_GetFirst(list, &cursor); e != nullptr;
         e = VOADM_EntityList_GetNext(list, &cursor), ++records) {
      EXPECT_EQ(7u, e->type);
      VORN_AttrList* attrs = VOADM_Entity_GetAttrList(e);
      ASSERT_EQ(c.describedAttrs, static_cast<size_t>(attrs != nullptr ? attrs->count : 0));
      if (c.describedAttrs > 0) {
        EXPECT_EQ(1, VORN_Attr_GetBool(VORN_AttrList_Find(attrs, 1)));
      }
    }
    EXPECT_EQ(kEntities, records);
    size_t spent = after > before ? after - before : 0;
    EXPECT_LE(spent, kBytesPerWireByte * wire.size()) << spent / wire.size() << " heap bytes per wire byte";
    STRM_Destroy(s);
    VOADM_EntityList_Destroy(list);
  }
}

// Every allocation of a read, failed in turn: the entity in hand is dropped whole, reading goes on
// in step, and what was kept is exactly what came off the wire (ASan checks that nothing leaks).
TEST_F(AttrListWire, EntityListReadSurvivesEachFailedAllocation) {
  std::vector<uint8_t> golden = LoadHexFixture("voadmin/entity_list.hex");
  for (int n = 1; n <= 12; ++n) {
    SCOPED_TRACE(n);
    VOADM_EntityList* list = nullptr;
    ASSERT_EQ(0, VOADM_EntityList_Create(&list));
    STRM_Stream* s = buffers.reader(golden);
    {
      FailAllocation fail(n);
      VOADM_EntityList_Read(s, list);
    }
    EXPECT_EQ(STRM_OK, STRM_GetError(s));
    EXPECT_EQ(golden.size(), BufferManager::consumed(s));
    int32_t cursor = -1;
    for (VOADM_Entity* e = VOADM_EntityList_GetFirst(list, &cursor); e != nullptr;
         e = VOADM_EntityList_GetNext(list, &cursor)) {
      if (e->type == 7) {
        EXPECT_EQ("1:3=5\n", describe(VOADM_Entity_GetAttrList(e)));
      } else {
        EXPECT_EQ(300u, e->type);
        EXPECT_EQ("", describe(VOADM_Entity_GetAttrList(e)));
      }
    }
    STRM_Destroy(s);
    VOADM_EntityList_Destroy(list);
  }
}
