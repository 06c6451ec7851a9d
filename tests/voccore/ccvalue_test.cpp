// The wire forms of the typed values: golden bytes for every type, the read sizes, and the
// bounds every read keeps against the destination's room.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/hex_fixture.h"
#include "support/strm_buffers.h"
#include "vobb/translit.h"
#include "voccore/ccvalue.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Each test gets its own transliterator and buffer manager. The tests make their streams through
// buffers_ and destroy them themselves, so TearDown only has to close the transliterator.
class TypedValue : public ::testing::Test {
 protected:
  void SetUp() override {
    const int32_t sizes[2] = {1, 1};
    translit_ = TRANSLIT_CreateIdentity(sizes, nullptr);
    // A fatal failure in SetUp keeps gtest from running the test body, so no test goes on with a
    // null translit_ it did not ask for.
    ASSERT_NE(nullptr, translit_);
  }
  void TearDown() override { TRANSLIT_Close(translit_); }
  crvtest::BufferManager buffers_;
  TRANSLIT_Handle* translit_ = nullptr;
};

const uint8_t kByte = 0xA5;
const uint16_t kShort = 0x1234;
// The top bit is set, so this value is negative, and its four bytes all differ: a lost sign or a
// swapped byte changes the result.
const int32_t kInt = int32_t(0x89ABCDEFu);
const char kText[] = "Hi";
const uint8_t kBinary[] = {1, 2, 3};
const float kFloat = 1.0f;
const double kDouble = 1.0;
const STRM_Time kTime = {13, 45, 59};
const STRM_Date kDate = {2024, 2, 29};
const STRM_Timestamp kStamp = {1999, 12, 31, 23, 59, 58, 0x01020304};
// The first byte gives the length of the whole decimal: (0x04 >> 1) + 3 = 5, which is the size of
// this array and the length given in kValues.
const uint8_t kDecimal[] = {0x04, 0x12, 0x34, 0x56, 0x7C};

struct Value {
  int32_t type;
  const void* value;
  int32_t length;
  // The size in memory after a read, not the size on the wire. A timestamp reads back as 16 bytes
  // although its wire form, spelled out in FixedSizeTypeLargerThanTheRoomIsRefused, is 11.
  int32_t readSize;
};
const Value kValues[] = {
    {1, &kByte, 0, 1},    {2, &kShort, 0, 2},   {3, &kInt, 0, 4},  {4, kText, 2, 2},
    {5, kBinary, 3, 3},   {6, &kFloat, 0, 4},   {7, &kDouble, 0, 8}, {8, &kTime, 0, 6},
    {9, &kDate, 0, 6},    {10, &kStamp, 0, 16}, {11, kDecimal, 5, 5},
};

TEST_F(TypedValue, WritesEveryTypeInItsWireForm) {
  STRM_Stream* out = buffers_.writer(8, 8);
  for (const Value& v : kValues) CL_PutValue(out, v.type, v.value, v.length, translit_);
  EXPECT_EQ(STRM_OK, STRM_GetError(out));
  EXPECT_EQ(crvtest::LoadHexFixture("voccore/typed_values.hex"), crvtest::BufferManager::written(out));
  STRM_Destroy(out);
}

TEST_F(TypedValue, ReadsEveryTypeBackWithItsSize) {
  // Reading starts from the same golden file the write test compares with, so a matching mistake
  // in writer and reader cannot cancel out.
  STRM_Stream* in = buffers_.reader(crvtest::LoadHexFixture("voccore/typed_values.hex"));
  for (const Value& v : kValues) {
    SCOPED_TRACE(v.type);
    uint8_t buffer[32];
    // The fill makes sure the comparison below passes only on bytes this read has stored, not on
    // what the previous round left on the stack.
    std::memset(buffer, 0xEE, sizeof buffer);
    int32_t size = -7;
    CL_GetValue(in, v.type, buffer, int32_t(sizeof buffer), &size, translit_);
    ASSERT_EQ(STRM_OK, STRM_GetError(in));
    EXPECT_EQ(v.readSize, size);
    EXPECT_EQ(0, std::memcmp(buffer, v.value, size_t(v.readSize)));
  }
  // Values lie back to back without separators, so ending at exactly zero shows that each read
  // took its own wire length and no more.
  EXPECT_EQ(0u, STRM_GetRemaining(in));
  STRM_Destroy(in);
}

TEST_F(TypedValue, TypesOutsideTheRangeWriteAndReadNothing) {
  // 0 and 12 are the nearest neighbours of the valid range 1 to 11; -1 and 14 lie further out.
  for (int32_t type : {0, 12, -1, 14}) {
    SCOPED_TRACE(type);
    STRM_Stream* out = buffers_.writer();
    CL_PutValue(out, type, &kInt, 4, translit_);
    EXPECT_EQ(STRM_OK, STRM_GetError(out));
    EXPECT_TRUE(crvtest::BufferManager::written(out).empty());
    STRM_Destroy(out);
    STRM_Stream* in = buffers_.reader({1, 2, 3, 4});
    // size starts at 9 to show that it is set to 0 even when the type is unknown and nothing is
    // read.
    int32_t got = 0, size = 9;
    CL_GetValue(in, type, &got, 4, &size, translit_);
    EXPECT_EQ(STRM_OK, STRM_GetError(in));
    EXPECT_EQ(0, size);
    EXPECT_EQ(4u, STRM_GetRemaining(in));
    STRM_Destroy(in);
  }
}

// A packed decimal announcing 130 bytes must not be copied into a smaller buffer: the room is
// the value's own size, never "whatever the wire says".
TEST_F(TypedValue, DecimalLongerThanTheRoomIsRefusedAndNothingConsumed) {
  Bytes wire(130, 0x11);
  wire[0] = 0xFF;  // (255 >> 1) + 3 = 130 bytes
  struct Case {
    int32_t room;
    uint16_t error;
    int32_t size;
  };
  // 129 is one byte short and 130 fits exactly, which pins the comparison at its edge. A room of
  // -1 must count as no room; taken as unsigned it would look huge and let the copy through.
  for (const Case& c : {Case{16, STRM_ERR_LENGTH, 0}, Case{129, STRM_ERR_LENGTH, 0}, Case{0, STRM_ERR_LENGTH, 0},
                        Case{-1, STRM_ERR_LENGTH, 0}, Case{130, STRM_OK, 130}}) {
    SCOPED_TRACE(c.room);
    // At least one byte is allocated, so that buffer[0] can be checked in the cases with room 0
    // and -1.
    std::vector<uint8_t> buffer(c.room > 0 ? size_t(c.room) : 1u, 0xEE);
    STRM_Stream* in = buffers_.reader(wire);
    int32_t size = 5;
    CL_GetValue(in, CL_WIRE_DECIMAL, buffer.data(), c.room, &size, translit_);
    EXPECT_EQ(c.error, STRM_GetError(in));
    EXPECT_EQ(c.size, size);
    // The length is known only from the first byte of the value, yet a refusal leaves all 130
    // bytes, that one included.
    EXPECT_EQ(c.error == STRM_OK ? 0u : 130u, STRM_GetRemaining(in));
    if (c.error != STRM_OK) {
      EXPECT_EQ(0xEE, buffer[0]);
    }
    STRM_Destroy(in);
  }
}

TEST_F(TypedValue, FixedSizeTypeLargerThanTheRoomIsRefused) {
  const Bytes stamp = {0x07, 0xCF, 0x0C, 0x1F, 0x17, 0x3B, 0x3A, 1, 2, 3, 4};
  struct Case {
    int32_t type;
    Bytes wire;
    int32_t room;
  };
  // The room is measured against the size in memory. The time has only 3 wire bytes, which would
  // fit into 5, but it is refused because it needs 6; the timestamp needs 16 and gets 15.
  for (const Case& c : {Case{2, {1, 2}, 1}, Case{3, {1, 2, 3, 4}, 3}, Case{7, Bytes(8, 1), 4},
                        Case{10, stamp, 15}, Case{8, {1, 2, 3}, 5}, Case{1, {1}, 0}}) {
    SCOPED_TRACE(c.type);
    uint8_t buffer[16];
    std::memset(buffer, 0xEE, sizeof buffer);
    STRM_Stream* in = buffers_.reader(c.wire);
    int32_t size = 3;
    CL_GetValue(in, c.type, buffer, c.room, &size, translit_);
    EXPECT_EQ(STRM_ERR_LENGTH, STRM_GetError(in));
    EXPECT_EQ(0, size);
    EXPECT_EQ(c.wire.size(), STRM_GetRemaining(in));
    EXPECT_EQ(0xEE, buffer[0]);
    STRM_Destroy(in);
  }
}

TEST_F(TypedValue, TextAndBinaryAreClippedToTheRoomAndConsumedWhole) {
  // The text has a one-byte length here and the binary a four-byte one, high byte first. 0x33
  // belongs to neither and must be what remains at the end.
  const Bytes wire = {5, 'a', 'b', 'c', 'd', 'e', 0, 0, 0, 4, 9, 8, 7, 6, 0x33};
  STRM_Stream* in = buffers_.reader(wire);
  char text[8];
  // Zeroed so that the string comparison finds a terminator at text[3] whatever the read does
  // beyond its three bytes.
  std::memset(text, 0, sizeof text);
  int32_t size = 0;
  CL_GetValue(in, CL_WIRE_TEXT, text, 3, &size, translit_);
  EXPECT_EQ(3, size);
  EXPECT_STREQ("abc", text);
  uint8_t binary[4] = {};
  // This read works only if the clipped "de" was skipped as well; otherwise its length would be
  // taken from those letters.
  CL_GetValue(in, CL_WIRE_BINARY, binary, 2, &size, translit_);
  EXPECT_EQ(2, size);
  EXPECT_EQ(9, binary[0]);
  EXPECT_EQ(8, binary[1]);
  EXPECT_EQ(0, binary[2]);
  EXPECT_EQ(STRM_OK, STRM_GetError(in));
  EXPECT_EQ(1u, STRM_GetRemaining(in));
  STRM_Destroy(in);
}

TEST_F(TypedValue, TruncatedValuesArePastTheEndWithSizeZero) {
  struct Case {
    int32_t type;
    Bytes wire;
  };
  // The binary length 0xFFFFFFFF would be -1 as a signed number and must still count as past the
  // end. The decimal announces 5 bytes and has 3.
  for (const Case& c : {Case{2, {1}}, Case{3, {1, 2, 3}}, Case{4, {5, 'a'}}, Case{5, {0, 0, 0, 9, 1}},
                        Case{5, {0xFF, 0xFF, 0xFF, 0xFF}}, Case{7, {1, 2, 3}}, Case{9, {7, 0xE8, 2}},
                        Case{11, {0x04, 1, 2}}, Case{1, {}}}) {
    SCOPED_TRACE(c.type);
    uint8_t buffer[32];
    STRM_Stream* in = buffers_.reader(c.wire);
    int32_t size = 3;
    CL_GetValue(in, c.type, buffer, int32_t(sizeof buffer), &size, translit_);
    EXPECT_EQ(STRM_ERR_PAST_END, STRM_GetError(in));
    EXPECT_EQ(0, size);
    // The length prefix is given back too: for {5, 'a'} both bytes remain.
    EXPECT_EQ(c.wire.size(), STRM_GetRemaining(in));
    STRM_Destroy(in);
  }
}

TEST_F(TypedValue, TextNeedsATransliterator) {
  STRM_Stream* out = buffers_.writer();
  CL_PutValue(out, CL_WIRE_TEXT, "x", 1, nullptr);
  EXPECT_EQ(STRM_ERR_VALUE, STRM_GetError(out));
  EXPECT_TRUE(crvtest::BufferManager::written(out).empty());
  STRM_Destroy(out);
  STRM_Stream* in = buffers_.reader({1, 'x'});
  char text[4] = {};
  int32_t size = 1;
  CL_GetValue(in, CL_WIRE_TEXT, text, 4, &size, nullptr);
  EXPECT_EQ(STRM_ERR_VALUE, STRM_GetError(in));
  EXPECT_EQ(0, size);
  EXPECT_EQ(2u, STRM_GetRemaining(in));
  STRM_Destroy(in);
}

TEST_F(TypedValue, DecimalWhoseFirstByteOverrunsItsBufferIsNotWritten) {
  const uint8_t decimal[] = {0x10, 1, 2};  // announces 11 bytes, holds 3
  STRM_Stream* out = buffers_.writer();
  // The length argument bounds what may be read from the caller's memory. Here (0x10 >> 1) + 3 =
  // 11 is more than 3, so writing would read 8 bytes beyond the array.
  CL_PutValue(out, CL_WIRE_DECIMAL, decimal, 3, translit_);
  EXPECT_EQ(STRM_ERR_LENGTH, STRM_GetError(out));
  EXPECT_TRUE(crvtest::BufferManager::written(out).empty());
  STRM_Destroy(out);
}

TEST_F(TypedValue, AStreamInErrorIsLeftAlone) {
  STRM_Stream* in = buffers_.reader({1, 2, 3, 4});
  STRM_SetError(in, STRM_ERR_MEMORY);
  int32_t got = 7, size = 7;
  // A read on a failed stream keeps the first error and takes no bytes, but still sets size to 0,
  // so the caller never sees a stale size.
  CL_GetValue(in, CL_WIRE_INT32, &got, 4, &size, translit_);
  EXPECT_EQ(STRM_ERR_MEMORY, STRM_GetError(in));
  EXPECT_EQ(0, size);
  EXPECT_EQ(4u, STRM_GetRemaining(in));
  STRM_Destroy(in);
}

}  // namespace
