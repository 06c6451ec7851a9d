// The wire codec: every wire form against hand-written golden bytes, read back, and refused at
// every truncation without consuming anything; the edge cases of growing, fixed, marked and
// patched streams; hostile lengths; text sizes that must never overrun the caller's buffer.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/error_stack.h"
#include "support/strm_buffers.h"
#include "vobb/bufmgr.h"
#include "vobb/icusuppt.h"
#include "vobb/strmlib.h"
#include "vobb/translit.h"

using crvtest::BufferManager;
using Bytes = std::vector<uint8_t>;

namespace {

// Drives a stream's put and get calls over in-memory buffers and compares bytes, values, the error
// and the position. cases() pairs a writer with a reader for each wire form, and its names are the
// keys of the vectors that loadGolden() parses; the three StreamGolden tests walk that one table
// to write, read back and truncate. The later tests build single situations by hand, often
// detaching a written buffer and attaching it again for reading. Streams are destroyed before the
// converter they use is closed, and each test's BufferManager outlives its streams.
uint8_t* payloadOf(const STRM_Stream* s) { return s->buffer->data + s->buffer->payloadOffset; }

// Parses one vector per line: a name, then its bytes as hex words, so "x 01 FF" gives {1, 255}. A
// name alone gives an empty vector, and a repeated name keeps the last line. A word that is not
// hex makes std::stoul throw.
std::map<std::string, Bytes> loadGolden() {
  std::map<std::string, Bytes> vectors;
  std::ifstream in(std::string(CRV_FIXTURES_DIR) + "/strmlib/golden.txt");
  // Not fatal: the map just stays empty, and the golden writing test then reports each form as
  // having no vector.
  EXPECT_TRUE(in.good()) << "missing fixture strmlib/golden.txt";
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string name, hex;
    words >> name;
    Bytes bytes;
    while (words >> hex) bytes.push_back(static_cast<uint8_t>(std::stoul(hex, nullptr, 16)));
    vectors[name] = bytes;
  }
  return vectors;
}

// The static is filled on first use and kept for the whole run, so the references that tests take
// from it with at() stay valid.
const std::map<std::string, Bytes>& golden() {
  static const std::map<std::string, Bytes> vectors = loadGolden();
  return vectors;
}

// Test transform of a transformed field: a length byte, the text, zero padding.
int encodeWithLength(const uint8_t* source, int32_t length, uint8_t* destination, int32_t size, ERRLIB_ErrorStack*) {
  // The length byte counts towards the fixed size. With size 4, "ab" becomes 02 'a' 'b' 00, while
  // "abcd" would need 5 bytes and is refused.
  if (length + 1 > size) return 1;
  // The whole field is cleared first, so whatever the text does not cover is the padding.
  std::memset(destination, 0, static_cast<size_t>(size));
  destination[0] = static_cast<uint8_t>(length);
  std::memcpy(destination + 1, source, static_cast<size_t>(length));
  return 0;
}

int decodeWithLength(const uint8_t* source, int32_t length, uint8_t* destination, int32_t capacity,
                     int32_t* produced, ERRLIB_ErrorStack*) {
  *produced = 0;
  // The order matters: source[0] may be read only once the source is known not to be empty. The
  // other two tests keep the copy inside the source and the destination; {9, 2, 3, 4} fails
  // because 9 + 1 exceeds 4.
  if (length < 1 || source[0] + 1 > length || source[0] > capacity) return 1;
  std::memcpy(destination, source + 1, source[0]);
  *produced = source[0];
  return 0;
}

// A decoder that claims to have produced 255 bytes.
int decodeTooLong(const uint8_t*, int32_t, uint8_t* destination, int32_t capacity, int32_t* produced,
                  ERRLIB_ErrorStack*) {
  // Refuses a smaller destination, so the memset never writes past the capacity it was given.
  if (capacity < 255) return 1;
  std::memset(destination, 'x', 255);
  *produced = 255;
  return 0;
}

// One wire form. The name must match a line of golden.txt, and write and read must each handle a
// single field, because the truncation test expects nothing to be consumed when the read fails.
struct Case {
  const char* name;
  std::function<void(STRM_Stream*)> write;
  // Reads the form and checks the values.
  std::function<void(STRM_Stream*)> read;
};

// Runs a reader on input it cannot read whole: its value checks are expected to fail and are
// swallowed; what counts is the stream's error and position.
void attempt(const Case& c, STRM_Stream* s) {
  testing::TestPartResultArray ignored;
  // Takes effect until the function returns, so the caller's own checks after attempt() are
  // reported normally again.
  testing::ScopedFakeTestPartResultReporter reporter(
      testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &ignored);
  c.read(s);
}

// T has to be named by the caller, since it cannot be deduced from the getter alone. The returned
// lambda holds copies of both arguments because it runs long after this call has ended.
template <typename T, typename Get>
std::function<void(STRM_Stream*)> expectValue(Get get, T expected) {
  return [get, expected](STRM_Stream* s) {
    T value{};
    get(s, &value);
    EXPECT_EQ(expected, value);
  };
}

std::vector<Case> cases() {
  // These values are static because the lambdas below read them after cases() has returned; plain
  // locals would be gone by then.
  static const STRM_Time time{23, 59, 58};
  static const STRM_Date date{2006, 3, 1};
  static const STRM_Timestamp stamp{2006, 3, 1, 12, 34, 56, 1};
  // STRM_PutDecimal gets only this pointer, so the size of 8 has to follow from the bytes
  // themselves, not from the caller.
  static const uint8_t decimal[] = {0x0A, 1, 2, 3, 4, 5, 6, 7};
  std::vector<Case> list;
  // Captures the list by reference, which is fine only because it is called nowhere but inside
  // this function.
  auto simple = [&](const char* name, std::function<void(STRM_Stream*)> write, std::function<void(STRM_Stream*)> read) {
    list.push_back({name, write, read});
  };
  simple("byte_ab", [](STRM_Stream* s) { STRM_PutByte(s, 0xAB); }, expectValue<uint8_t>(STRM_GetByte, 0xAB));
  simple("int16_1234", [](STRM_Stream* s) { STRM_PutInt16(s, 0x1234); },
         expectValue<uint16_t>(STRM_GetInt16, 0x1234));
  simple("int32_minus2", [](STRM_Stream* s) { STRM_PutInt32(s, -2); }, expectValue<int32_t>(STRM_GetInt32, -2));
  // Written unsigned and read signed: the 32 bits must survive unchanged, so 0xDEADBEEF comes back
  // as -559038737.
  simple("uint32_deadbeef", [](STRM_Stream* s) { STRM_PutUInt32(s, 0xDEADBEEF); },
         expectValue<int32_t>(STRM_GetInt32Checked, static_cast<int32_t>(0xDEADBEEF)));
  simple("int64_0102030405060708", [](STRM_Stream* s) { STRM_PutInt64(s, 0x0102030405060708ull); },
         expectValue<uint64_t>(STRM_GetInt64, 0x0102030405060708ull));
  simple("double_1", [](STRM_Stream* s) { STRM_PutDouble(s, 1.0); }, expectValue<double>(STRM_GetDouble, 1.0));
  simple("compact_u32_0", [](STRM_Stream* s) { STRM_PutCompactUInt32(s, 0); },
         expectValue<uint32_t>(STRM_GetCompactUInt32, 0));
  // 254 is the largest value a single byte can carry: 0xFF announces that a four-byte value
  // follows. 255 therefore needs the long form already, and the next two cases stand on the far
  // side of that limit.
  simple("compact_u32_254", [](STRM_Stream* s) { STRM_PutCompactUInt32(s, 254); },
         expectValue<uint32_t>(STRM_GetCompactUInt32, 254));
  simple("compact_u32_255", [](STRM_Stream* s) { STRM_PutCompactUInt32(s, 255); },
         expectValue<uint32_t>(STRM_GetCompactUInt32, 255));
  simple("compact_u32_256", [](STRM_Stream* s) { STRM_PutCompactUInt32(s, 256); },
         expectValue<uint32_t>(STRM_GetCompactUInt32, 256));
  simple("compact_u16_65535", [](STRM_Stream* s) { STRM_PutCompactUInt16(s, 65535); },
         expectValue<uint16_t>(STRM_GetCompactUInt16, 65535));
  // The signed form uses 0x80 as its prefix, so -128 cannot be a lone byte. The short range is
  // -127 to 127, and the four cases test both ends from either side.
  simple("compact_s32_127", [](STRM_Stream* s) { STRM_PutCompactInt32(s, 127); },
         expectValue<int32_t>(STRM_GetCompactInt32, 127));
  simple("compact_s32_m127", [](STRM_Stream* s) { STRM_PutCompactInt32(s, -127); },
         expectValue<int32_t>(STRM_GetCompactInt32, -127));
  simple("compact_s32_128", [](STRM_Stream* s) { STRM_PutCompactInt32(s, 128); },
         expectValue<int32_t>(STRM_GetCompactInt32, 128));
  simple("compact_s32_m128", [](STRM_Stream* s) { STRM_PutCompactInt32(s, -128); },
         expectValue<int32_t>(STRM_GetCompactInt32, -128));
  simple("compact_s16_m200", [](STRM_Stream* s) { STRM_PutCompactInt16(s, -200); },
         expectValue<int16_t>(STRM_GetCompactInt16, -200));
  simple("zero_byte", [](STRM_Stream* s) { STRM_PutZeroByte(s); }, expectValue<uint8_t>(STRM_GetByte, 0));
  simple(
      "bytes_abc", [](STRM_Stream* s) { STRM_PutBytes(s, "abc", 3); },
      [](STRM_Stream* s) {
        char out[8] = {};
        // Capacity going in, number of bytes read coming out.
        int32_t size = sizeof out;
        STRM_GetBytesChecked(s, out, &size);
        EXPECT_EQ(3, size);
        EXPECT_EQ(0, std::memcmp(out, "abc", 3));
      });
  // A null source is accepted when the length is 0; with length 3 the same call gives
  // STRM_ERR_LENGTH in LongStringAndWrongLengths.
  simple(
      "bytes_empty", [](STRM_Stream* s) { STRM_PutBytes(s, nullptr, 0); },
      [](STRM_Stream* s) {
        char out[4];
        int32_t size = sizeof out;
        STRM_GetBytes(s, out, &size);
        EXPECT_EQ(0, size);
      });
  simple(
      "string_empty", [](STRM_Stream* s) { STRM_PutString(s, ""); },
      [](STRM_Stream* s) {
        // Filled with 'x' so that an empty result proves the terminator was really written.
        char out[4] = {'x', 'x', 'x', 'x'};
        STRM_GetString(s, out, sizeof out);
        EXPECT_STREQ("", out);
      });
  simple(
      "string_abc", [](STRM_Stream* s) { STRM_PutStringN(s, "abcdef", 3); },
      [](STRM_Stream* s) {
        char out[8];
        STRM_GetString(s, out, sizeof out);
        EXPECT_STREQ("abc", out);
      });
  simple(
      "time_23_59_58", [](STRM_Stream* s) { STRM_PutTime(s, &time); },
      [](STRM_Stream* s) {
        STRM_Time out{};
        STRM_GetTime(s, &out);
        EXPECT_EQ(23, out.hour);
        EXPECT_EQ(59, out.minute);
        EXPECT_EQ(58, out.second);
      });
  simple(
      "date_2006_03_01", [](STRM_Stream* s) { STRM_PutDate(s, &date); },
      [](STRM_Stream* s) {
        STRM_Date out{};
        STRM_GetDate(s, &out);
        EXPECT_EQ(2006, out.year);
        EXPECT_EQ(3, out.month);
        EXPECT_EQ(1, out.day);
      });
  simple(
      "timestamp_2006_03_01_frac1", [](STRM_Stream* s) { STRM_PutTimestamp(s, &stamp); },
      [](STRM_Stream* s) {
        STRM_Timestamp out{};
        STRM_GetTimestamp(s, &out);
        EXPECT_EQ(2006, out.year);
        EXPECT_EQ(56, out.second);
        EXPECT_EQ(1u, out.fraction);
      });
  simple(
      "decimal_first_byte_10", [](STRM_Stream* s) { STRM_PutDecimal(s, decimal); },
      [](STRM_Stream* s) {
        uint8_t out[16] = {};
        // With -1 there is no capacity to compare against, and the call must replace it with the
        // true size. A capacity of 7 for the same bytes is refused in the hostile-length table.
        int32_t size = -1;
        STRM_GetDecimal(s, out, &size);
        EXPECT_EQ(8, size);
        EXPECT_EQ(0, std::memcmp(out, decimal, 8));
      });
  simple(
      "xid_format1_ab_c",
      [](STRM_Stream* s) {
        STRM_Xid xid{};
        xid.formatID = 1;
        xid.gtrid_length = 2;
        xid.bqual_length = 1;
        // The two parts lie back to back in data: "ab" for gtrid, then "c" for bqual, 2 + 1 = 3
        // bytes.
        std::memcpy(xid.data, "abc", 3);
        STRM_PutXid(s, &xid);
      },
      [](STRM_Stream* s) {
        STRM_Xid xid{};
        STRM_GetXid(s, &xid);
        EXPECT_EQ(1, xid.formatID);
        EXPECT_EQ(2, xid.gtrid_length);
        EXPECT_EQ(1, xid.bqual_length);
        EXPECT_EQ(0, std::memcmp(xid.data, "abc", 3));
      });
  // The check hands out no value, so this form is judged by the error and the position alone.
  simple("magic", [](STRM_Stream* s) { STRM_PutMagic(s); }, [](STRM_Stream* s) { STRM_CheckMagic(s); });
  // Six bytes on the wire: the compact length 5, a zero byte, then the four transformed bytes 02
  // 'a' 'b' 00. The length counts the zero byte as well as the field.
  simple(
      "transformed_ab_size4", [](STRM_Stream* s) { STRM_PutStringTransformed(s, "ab", encodeWithLength, 4); },
      [](STRM_Stream* s) {
        char out[8] = {'x'};
        STRM_GetStringTransformed(s, out, sizeof out, decodeWithLength, 4);
        EXPECT_STREQ("ab", out);
      });
  return list;
}

}  // namespace

TEST(StreamGolden, EveryFormIsWrittenByteForByte) {
  BufferManager buffers;
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    // Has to be fatal and come first, since golden().at() below throws for a missing name.
    ASSERT_EQ(1u, golden().count(c.name)) << "no golden vector";
    STRM_Stream* s = buffers.writer(4, 4);  // small, so most forms grow the buffer
    c.write(s);
    EXPECT_EQ(STRM_OK, s->error);
    EXPECT_EQ(golden().at(c.name), BufferManager::written(s));
    STRM_Destroy(s);
  }
}

TEST(StreamGolden, EveryFormReadsBackAndConsumesItsBytes) {
  BufferManager buffers;
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const Bytes& bytes = golden().at(c.name);
    STRM_Stream* s = buffers.reader(bytes);
    c.read(s);
    EXPECT_EQ(STRM_OK, s->error);
    // Consuming too few or too many bytes would leave the next field of a real message misaligned,
    // even when the value itself is right.
    EXPECT_EQ(bytes.size(), BufferManager::consumed(s));
    STRM_Destroy(s);
  }
}

TEST(StreamGolden, EveryTruncationIsRefusedWithoutConsuming) {
  BufferManager buffers;
  for (const Case& c : cases()) {
    const Bytes& bytes = golden().at(c.name);
    // Tries each proper prefix, from no bytes up to one byte short; a four-byte integer gives cuts
    // 0 to 3.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
      SCOPED_TRACE(std::string(c.name) + " cut at " + std::to_string(cut));
      STRM_Stream* s = buffers.reader(Bytes(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(cut)));
      attempt(c, s);
      EXPECT_EQ(STRM_ERR_PAST_END, s->error);
      // A form of several parts must go back to its start. With 03 'a' 'b' the length can be read
      // but the text cannot, and the length byte still has to count as unread.
      EXPECT_EQ(0u, BufferManager::consumed(s));
      STRM_Destroy(s);
    }
  }
}

TEST(StreamWrite, FixedBufferFullIsStickyUntilResetToMark) {
  BufferManager buffers;
  // A growth step of 0 makes the buffer fixed, so the integer fills all four bytes and the next
  // byte has no room.
  STRM_Stream* s = buffers.writer(4, 0);
  STRM_SetMark(s);
  STRM_PutInt32(s, 7);
  EXPECT_EQ(STRM_OK, s->error);
  STRM_PutByte(s, 1);
  EXPECT_EQ(STRM_ERR_FULL, s->error);
  STRM_SetMark(s);  // ignored while the error is set
  EXPECT_EQ(payloadOf(s), s->mark);
  // Does two things: it clears the error and moves the position back to the mark, so the four
  // bytes can be written again.
  STRM_ResetToMark(s);
  EXPECT_EQ(STRM_OK, s->error);
  EXPECT_EQ(0u, BufferManager::consumed(s));
  STRM_PutInt32(s, 9);
  STRM_PutInt32(s, 10);  // full again: nothing written, first error kept
  // A negative length is wrong in its own right, but the error already set must not be replaced by
  // another.
  STRM_PutStringN(s, "x", -1);
  EXPECT_EQ(STRM_ERR_FULL, s->error);
  EXPECT_EQ((Bytes{0, 0, 0, 9}), BufferManager::written(s));
  STRM_Destroy(s);
}

TEST(StreamWrite, GrowingBufferGrowsInWholeSteps) {
  BufferManager buffers;
  STRM_Stream* s = buffers.writer(10, 100);
  STRM_SetMark(s);
  std::vector<uint8_t> payload(250, 0x5A);
  STRM_PutBytes(s, payload.data(), 250);
  EXPECT_EQ(STRM_OK, s->error);
  // The field needs 4 + 250 = 254 bytes. Steps of 100 from 10 give 110, 210 and 310, and 310 is
  // the first that holds it.
  EXPECT_EQ(310u, s->buffer->capacity);
  EXPECT_EQ(254u, BufferManager::consumed(s));
  EXPECT_EQ(payloadOf(s), s->mark);  // the mark moved with the block
  BUFMGR_Buf* buffer = nullptr;
  STRM_DetachBuffer(s, &buffer);
  // Detaching stores the written length in the buffer, which is how a later reader knows where the
  // data ends.
  EXPECT_EQ(254u, buffer->payloadLength);
  EXPECT_EQ(STRM_MODE_DETACHED, s->mode);
  STRM_PutByte(s, 1);  // no buffer: nothing to write into
  EXPECT_EQ(STRM_ERR_FULL, s->error);
  // Attaching a buffer starts afresh: the error from the write without a buffer is gone, and the
  // first four bytes read as the length 250.
  STRM_AttachReadBuffer(s, buffer);
  EXPECT_EQ(STRM_OK, s->error);
  EXPECT_EQ(250, STRM_PeekInt32(s));
  STRM_Destroy(s);
}

TEST(StreamWrite, FailedGrowthIsMemoryError) {
  BufferManager buffers;
  STRM_Stream* s = buffers.writer(4, 4);
  {
    // Set up only after the stream and its buffer exist, so the allocation that fails is the one
    // for growing from 4 bytes to hold 8.
    crvtest::FailAllocation fail(1);
    STRM_PutInt64(s, 1);
  }
  EXPECT_EQ(STRM_ERR_MEMORY, s->error);
  EXPECT_EQ(0u, BufferManager::consumed(s));
  STRM_Destroy(s);
}

TEST(StreamWrite, LongStringAndWrongLengths) {
  BufferManager buffers;
  STRM_Stream* s = buffers.writer(8, 64);
  std::string text(300, 'q');
  STRM_PutString(s, text.c_str());
  Bytes bytes = BufferManager::written(s);
  // 1 prefix byte, 4 length bytes and 300 characters. The length 300 is 0x0000012C, the bytes
  // after 0xFF below.
  ASSERT_EQ(305u, bytes.size());
  EXPECT_EQ((Bytes{0xFF, 0x00, 0x00, 0x01, 0x2C, 'q'}), Bytes(bytes.begin(), bytes.begin() + 6));
  STRM_PutBytes(s, nullptr, 3);
  EXPECT_EQ(STRM_ERR_LENGTH, s->error);
  STRM_Destroy(s);

  // A new stream, because the length error left on the first would hide the result of the next
  // put.
  s = buffers.writer();
  STRM_Xid xid{};
  // Only this length is out of range; bqual_length is valid, so the refusal must come from the 65.
  xid.gtrid_length = 65;
  xid.bqual_length = 1;
  STRM_PutXid(s, &xid);
  EXPECT_EQ(STRM_ERR_VALUE, s->error);
  // The format number precedes the lengths on the wire, so a position of 0 shows that it was not
  // left behind as half a field.
  EXPECT_EQ(0u, BufferManager::consumed(s));
  STRM_Destroy(s);
}

TEST(StreamWrite, PutInt32AtPatchesFromThePayloadStart) {
  BufferManager buffers;
  STRM_Stream* s = nullptr;
  ASSERT_EQ(0, STRM_Create(&s));
  BUFMGR_Buf* buffer = nullptr;
  ASSERT_EQ(0, BUFMGR_Buf_Alloc(buffers.get(), &buffer, 16, nullptr));
  buffer->payloadOffset = 8;  // header room in front of the message
  STRM_AttachWriteBuffer(s, buffer);
  // A placeholder that is filled in once the rest of the message is known; the patch must leave
  // the writing position at 5.
  STRM_PutInt32(s, 0);
  STRM_PutByte(s, 0xEE);
  STRM_PutInt32At(s, 0, 0x01020304);
  EXPECT_EQ((Bytes{1, 2, 3, 4, 0xEE}), BufferManager::written(s));
  EXPECT_EQ(5u, BufferManager::consumed(s));
  STRM_PutInt32At(s, 4, -1);  // 8 + 4 + 4 = 16: the last four bytes of the block
  EXPECT_EQ(STRM_OK, s->error);
  // 8 + 5 + 4 = 17, one byte past the block of 16.
  STRM_PutInt32At(s, 5, 0);
  EXPECT_EQ(STRM_ERR_FULL, s->error);
  // Clears the error, so that the next refusal is caused by the negative offset and not left over
  // from the last one.
  STRM_ResetToMark(s);
  // Offset -1 would start at byte 7, inside the block but in the header room, so staying within
  // the block is not enough.
  STRM_PutInt32At(s, -1, 0);
  EXPECT_EQ(STRM_ERR_FULL, s->error);
  STRM_Destroy(s);
}

TEST(StreamWrite, TransformedFieldFailures) {
  BufferManager buffers;
  STRM_Stream* s = buffers.writer(4, 0);
  STRM_PutStringTransformed(s, "ab", encodeWithLength, 4);  // 6 bytes into a fixed 4
  EXPECT_EQ(STRM_ERR_FULL, s->error);
  EXPECT_EQ(0u, BufferManager::consumed(s));  // no half field
  STRM_Destroy(s);
  s = buffers.writer();
  // Needs 4 + 1 bytes in a field of 4. A refusing transform is reported as STRM_ERR_LENGTH, unlike
  // the lack of room above.
  STRM_PutStringTransformed(s, "abcd", encodeWithLength, 4);  // the transform refuses
  EXPECT_EQ(STRM_ERR_LENGTH, s->error);
  STRM_Destroy(s);
}

// The field makes room like every other writer: a growing stream grows wherever in the message
// the field falls, and the bytes are those of a stream that had the room from the start.  (A
// logon list whose scrambled texts come after long plain ones must not fail for that alone.)
TEST(StreamWrite, TransformedFieldGrowsAGrowingStreamLikeEveryWriter) {
  BufferManager buffers;
  // 4 bytes, then the field of 1 + 1 + 100 = 102 bytes, then 1 byte: 107 in all, with the field at
  // 4 to 105.
  auto writeMessage = [](STRM_Stream* s) {
    STRM_PutInt32(s, 0x01020304);
    STRM_PutStringTransformed(s, "secret", encodeWithLength, 100);
    STRM_PutByte(s, 0x42);
  };
  // Large enough never to grow, so its bytes serve as the reference for the capacities below.
  STRM_Stream* roomy = buffers.writer(256, 0);
  writeMessage(roomy);
  ASSERT_EQ(STRM_OK, roomy->error);
  // Chosen around the field's edges: at 4 it starts in a full buffer, at 5 only its length byte
  // fits, at 105 its last byte is missing, and at 106 it fits exactly and the final byte makes the
  // buffer grow.
  for (uint32_t capacity : {4u, 5u, 8u, 100u, 105u, 106u}) {
    SCOPED_TRACE(capacity);
    STRM_Stream* s = buffers.writer(capacity, 16);
    writeMessage(s);
    EXPECT_EQ(STRM_OK, s->error);
    EXPECT_EQ(BufferManager::written(roomy), BufferManager::written(s));
    STRM_Destroy(s);
  }
  STRM_Destroy(roomy);
}

TEST(StreamRead, StickyErrorStopsEveryFurtherGet) {
  BufferManager buffers;
  STRM_Stream* s = buffers.reader({0x00, 0x00, 0x00, 0x05, 0x01});
  int32_t value = 99;
  STRM_GetInt32(s, &value);
  EXPECT_EQ(5, value);
  // Starts at 7, as the byte and text below start with other non-zero values, to show that a
  // failing get clears its output instead of leaving the old content.
  uint64_t wide = 7;
  STRM_GetInt64(s, &wide);
  EXPECT_EQ(STRM_ERR_PAST_END, s->error);
  EXPECT_EQ(0u, wide);
  uint8_t byte = 0xAA;
  STRM_GetByte(s, &byte);  // one byte remains, but the error is set
  EXPECT_EQ(0, byte);
  char text[4] = {'x', 'x', 'x', 'x'};
  STRM_GetString(s, text, sizeof text);
  EXPECT_STREQ("", text);
  EXPECT_EQ(0, STRM_PeekStringSize(s));
  // Only the first integer counts: neither the failed get nor the ones skipped after it moved the
  // position.
  EXPECT_EQ(4u, BufferManager::consumed(s));
  STRM_Destroy(s);
}

TEST(StreamRead, HostileLengthsAreRefusedBeforeUse) {
  BufferManager buffers;
  // One input and the error it must give; get also checks whatever output the call leaves.
  struct Hostile {
    const char* name;
    Bytes bytes;
    std::function<void(STRM_Stream*)> get;
    uint16_t error;
  };
  // Some rows fix which check wins. A bqual length of 65 (0x41) gives STRM_ERR_VALUE although its
  // data is missing too, so the range is tested before the data is looked for. For the transformed
  // fields, length 5 does not match the asked size of 100 and gives STRM_ERR_LENGTH, while 0x65 =
  // 101 does match (zero byte plus 100) and fails only because the data ends early.
  const std::vector<Hostile> table = {
      {"negative byte-string length", {0xFF, 0xFF, 0xFF, 0xFE, 1, 2},
       [](STRM_Stream* s) { char b[8]; int32_t n = 8; STRM_GetBytes(s, b, &n); EXPECT_EQ(0, n); }, STRM_ERR_PAST_END},
      {"byte string longer than the data", {0x00, 0x00, 0x00, 0x09, 1, 2},
       [](STRM_Stream* s) { char b[8]; STRM_GetBytesAsString(s, b, 8); EXPECT_STREQ("", b); }, STRM_ERR_PAST_END},
      {"string length past the data", {0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 'a'},
       [](STRM_Stream* s) { char b[8]; STRM_GetString(s, b, 8); }, STRM_ERR_PAST_END},
      {"peeked string size past the data", {0x05, 'a', 'b'},
       [](STRM_Stream* s) { EXPECT_EQ(0, STRM_PeekStringSize(s)); }, STRM_ERR_PAST_END},
      {"skipped string past the data", {0x05, 'a', 'b'}, [](STRM_Stream* s) { STRM_SkipString(s); },
       STRM_ERR_PAST_END},
      {"skip past the data", {1, 2, 3}, [](STRM_Stream* s) { STRM_Skip(s, 4); }, STRM_ERR_PAST_END},
      {"negative skip", {1, 2, 3}, [](STRM_Stream* s) { STRM_Skip(s, -1); }, STRM_ERR_PAST_END},
      {"gtrid length 0", {0, 0, 0, 1, 0x00, 0x01, 'a'}, [](STRM_Stream* s) { STRM_Xid x; STRM_GetXid(s, &x); },
       STRM_ERR_VALUE},
      {"bqual length 65", {0, 0, 0, 1, 0x01, 0x41, 'a'}, [](STRM_Stream* s) { STRM_Xid x; STRM_GetXid(s, &x); },
       STRM_ERR_VALUE},
      {"xid length in 4-byte form", {0, 0, 0, 1, 0x80, 0, 0, 0, 1, 0x01, 'a', 'b'},
       [](STRM_Stream* s) { STRM_Xid x; STRM_GetXid(s, &x); EXPECT_EQ(1, x.gtrid_length); }, STRM_OK},
      {"other literal", {'C', 'o', 'r', 'v', 'a', 'n', 't', 'i', 'z'}, [](STRM_Stream* s) { STRM_CheckMagic(s); },
       STRM_ERR_VALUE},
      {"decimal larger than the buffer", {0x0A, 1, 2, 3, 4, 5, 6, 7},
       [](STRM_Stream* s) { uint8_t b[8]; int32_t n = 7; STRM_GetDecimal(s, b, &n); EXPECT_EQ(0, n); },
       STRM_ERR_LENGTH},
      {"transformed field of another size", {0x05, 0x00, 1, 2, 3, 4},
       [](STRM_Stream* s) { char b[8]; STRM_GetStringTransformed(s, b, 8, decodeWithLength, 100); },
       STRM_ERR_LENGTH},
      {"transformed field that does not decode", {0x05, 0x00, 9, 2, 3, 4},
       [](STRM_Stream* s) { char b[8]; STRM_GetStringTransformed(s, b, 8, decodeWithLength, 4); },
       STRM_ERR_LENGTH},
      {"transformed field past the data", {0x65, 0x00, 1, 'a'},
       [](STRM_Stream* s) { char b[8]; STRM_GetStringTransformed(s, b, 8, decodeWithLength, 100); },
       STRM_ERR_PAST_END},
  };
  for (const Hostile& h : table) {
    SCOPED_TRACE(h.name);
    STRM_Stream* s = buffers.reader(h.bytes);
    h.get(s);
    EXPECT_EQ(h.error, s->error);
    // The one row expected to succeed is the xid whose length 1 comes in the long form 80 00 00 00
    // 01; it does consume its bytes.
    if (h.error != STRM_OK) {
      EXPECT_EQ(0u, BufferManager::consumed(s));
    }
    STRM_Destroy(s);
  }
}

TEST(StreamRead, DecodedTransformedTextMustFitItsLengthByte) {
  BufferManager buffers;
  Bytes field = {0xFF, 0x00, 0x00, 0x01, 0x2D, 0x00};  // compact 301, then the zero byte
  // Supplies all 300 announced bytes, so the refusal cannot come from missing data.
  field.resize(field.size() + 300, 0x11);
  STRM_Stream* s = buffers.reader(field);
  // Larger than the 255 bytes the decoder deals in, so the caller's buffer is not the limit
  // either. A single length byte ends at 254, as 0xFF opens the long form.
  std::vector<char> out(400);
  STRM_GetStringTransformed(s, out.data(), static_cast<int32_t>(out.size()), decodeTooLong, 300);
  EXPECT_EQ(STRM_ERR_LENGTH, s->error);
  EXPECT_EQ(0u, BufferManager::consumed(s));
  STRM_Destroy(s);
}

// A caller that sized its buffer from STRM_PeekStringSize (size -1) gets no more than the peek
// announced, even from a decoder that makes more bytes than the field holds.
TEST(StreamRead, PeekSizedTransformedTextStaysWithinThePeek) {
  BufferManager buffers;
  // Turns each byte into two, so the four bytes of the field become eight: "aabbccdd".
  auto doubling = [](const uint8_t* source, int32_t length, uint8_t* destination, int32_t capacity,
                     int32_t* produced, ERRLIB_ErrorStack*) {
    *produced = 0;
    if (2 * length > capacity) return 1;
    for (int32_t i = 0; i < length; ++i) destination[2 * i] = destination[2 * i + 1] = source[i];
    *produced = 2 * length;
    return 0;
  };
  STRM_Stream* s = buffers.reader(Bytes{0x05, 0x00, 'a', 'b', 'c', 'd'});
  int32_t peeked = STRM_PeekStringSize(s);
  // The peek reports the length on the wire, 5, which includes the zero byte, not the decoded size
  // of 8.
  ASSERT_EQ(5, peeked);
  std::vector<char> out(static_cast<size_t>(peeked) + 1 + 4, '#');  // then four canary bytes
  STRM_GetStringTransformed(s, out.data(), -1, doubling, 4);
  EXPECT_EQ(STRM_OK, s->error);
  // Eight decoded bytes cut to the announced five, with the terminator in the sixth place that the
  // caller added.
  EXPECT_STREQ("aabbc", out.data());
  EXPECT_EQ("####", std::string(out.end() - 4, out.end()));
  // The field is consumed whole even though its text was cut.
  EXPECT_EQ(6u, BufferManager::consumed(s));
  STRM_Destroy(s);
}

TEST(StreamRead, PlainStringInPlaceOfTransformedField) {
  BufferManager buffers;
  // What tells the forms apart is the byte after the length: a transformed field has a zero there,
  // these strings have 'a' or nothing at all. The asked size of 100 therefore does not count
  // against them.
  for (const Bytes& bytes : {Bytes{0x03, 'a', 'b', 'c'}, Bytes{0x00}}) {
    STRM_Stream* s = buffers.reader(bytes);
    char out[8] = {'x'};
    STRM_GetStringTransformed(s, out, sizeof out, decodeWithLength, 100);
    EXPECT_EQ(STRM_OK, s->error);
    // The expected text is the input without its length byte: "abc" for four bytes, empty for one.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()) + 1, bytes.size() - 1), out);
    EXPECT_EQ(bytes.size(), BufferManager::consumed(s));
    STRM_Destroy(s);
  }
}

TEST(StreamRead, TransformedFieldOfAnySize) {
  BufferManager buffers;
  STRM_Stream* w = buffers.writer();
  STRM_PutStringTransformed(w, "secret", encodeWithLength, 100);
  STRM_PutByte(w, 0x42);
  BUFMGR_Buf* buffer = nullptr;
  STRM_DetachBuffer(w, &buffer);
  STRM_AttachReadBuffer(w, buffer);
  char out[4];
  // Size -1 accepts the field's own length, here 100. Four bytes of room leave three for text and
  // one for the terminator.
  STRM_GetStringTransformed(w, out, sizeof out, decodeWithLength, -1);  // cut to the buffer
  EXPECT_EQ(STRM_OK, w->error);
  EXPECT_STREQ("sec", out);
  uint8_t after = 0;
  STRM_GetByte(w, &after);
  // Reading the following byte correctly proves that all 102 bytes of the field were passed over,
  // not just the part that was copied.
  EXPECT_EQ(0x42, after);
  STRM_Destroy(w);
}

TEST(StreamRead, TextNeverRunsPastTheCapacity) {
  BufferManager buffers;
  // Each buffer is followed by canary bytes that must survive.
  struct Sized {
    const char* name;
    std::function<void(STRM_Stream*, char*)> get;
    std::string expected;
  };
  // The same kind of content with both length forms: a fixed four-byte 10 here, a single compact
  // byte 6 in the next.
  const Bytes field = {0x00, 0x00, 0x00, 0x0A, '0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
  const Bytes text = {0x06, 'a', 'b', 'c', 'd', 'e', 'f'};
  const std::vector<std::pair<Bytes, Sized>> table = {
      {field, {"bytes as string, size 4", [](STRM_Stream* s, char* b) { STRM_GetBytesAsString(s, b, 4); }, "012"}},
      {field, {"bytes as string, size 1", [](STRM_Stream* s, char* b) { STRM_GetBytesAsString(s, b, 1); }, ""}},
      {text, {"string, size 4", [](STRM_Stream* s, char* b) { STRM_GetString(s, b, 4); }, "abc"}},
      {text, {"string, size 1", [](STRM_Stream* s, char* b) { STRM_GetString(s, b, 1); }, ""}},
      {text, {"string, peeked size", [](STRM_Stream* s, char* b) { STRM_GetString(s, b, -1); }, "abcdef"}},
      {text,
       {"string data, size 4",
        [](STRM_Stream* s, char* b) {
          // Raw text without a terminator, so all four bytes go to text, where STRM_GetString with
          // size 4 gives only three.
          int32_t n = 4;
          STRM_GetStringData(s, b, &n);
          EXPECT_EQ(4, n);
          b[n] = '\0';  // the test's own terminator, inside the test buffer
        },
        "abcd"}},
  };
  for (const auto& [bytes, sized] : table) {
    SCOPED_TRACE(sized.name);
    STRM_Stream* s = buffers.reader(bytes);
    char area[16];
    std::memset(area, '#', sizeof area);
    sized.get(s, area);
    EXPECT_EQ(STRM_OK, s->error);
    EXPECT_EQ(sized.expected, std::string(area));
    // Everything after the terminator must still be '#'. For "012" that is 16 - 3 - 1 = 12 bytes,
    // so padding the rest with zeros would be noticed as well.
    EXPECT_EQ(std::string(sizeof area - sized.expected.size() - 1, '#'),
              std::string(area + sized.expected.size() + 1, sizeof area - sized.expected.size() - 1));
    EXPECT_EQ(bytes.size(), BufferManager::consumed(s));  // the whole field is consumed
    STRM_Destroy(s);
  }
}

TEST(StreamText, ConverterOfWideLocalCharactersTerminatesWithItsWidth) {
  BufferManager buffers;
  const int32_t sizes[2] = {2, 2};
  TRANSLIT_Handle* wide = TRANSLIT_CreateIdentity(sizes, nullptr);
  ASSERT_NE(nullptr, wide);
  STRM_Stream* s = buffers.reader({0x06, 'a', 0, 'b', 0, 'c', 0});
  STRM_SetTranslit(s, wide);
  EXPECT_EQ(2, STRM_GetTerminatorSize(s));
  EXPECT_EQ(6, STRM_PeekStringSize(s));
  char area[8];
  std::memset(area, '#', sizeof area);
  // A terminator of one byte would leave room for five bytes of text and split the third
  // character.
  STRM_GetString(s, area, 6);  // 4 bytes of text and a 2-byte terminator
  // Compared with memcmp because the text itself contains zero bytes; the two '#' show that
  // nothing was written past size 6.
  EXPECT_EQ(0, std::memcmp(area, "a\0b\0\0\0##", 8));
  STRM_Destroy(s);
  TRANSLIT_Close(wide);
}

TEST(StreamText, TableConverterBothWays) {
  BufferManager buffers;
  uint8_t upper[256], lower[256];
  // Letters differ by 32 between the cases ('a' 97, 'A' 65) and other bytes map to themselves. The
  // index is an int because a uint8_t would wrap at 255 and never end the loop.
  for (int i = 0; i < 256; ++i) {
    upper[i] = static_cast<uint8_t>(i >= 'a' && i <= 'z' ? i - 32 : i);
    lower[i] = static_cast<uint8_t>(i >= 'A' && i <= 'Z' ? i + 32 : i);
  }
  // The first table applies when writing, the second when reading: "wire" is sent as "WIRE" and
  // comes back as "wire".
  const TRANSLIT_Tables tables{upper, lower};
  TRANSLIT_Handle* table = TRANSLIT_CreateTable(&tables, nullptr);
  ASSERT_NE(nullptr, table);
  STRM_Stream* s = buffers.writer(2, 2);
  STRM_SetTranslit(s, table);
  STRM_PutString(s, "wire");
  EXPECT_EQ((Bytes{4, 'W', 'I', 'R', 'E'}), BufferManager::written(s));
  BUFMGR_Buf* buffer = nullptr;
  STRM_DetachBuffer(s, &buffer);
  STRM_AttachReadBuffer(s, buffer);
  char out[8];
  STRM_GetString(s, out, sizeof out);
  EXPECT_STREQ("wire", out);
  STRM_Destroy(s);
  TRANSLIT_Close(table);
}

TEST(StreamText, CodePageConversionBothWays) {
  BufferManager buffers;
  crvtest::Stack stack;
  // Local code page first, wire code page second.
  const char* names[2] = {"Shift_JIS", "UTF-8"};
  TRANSLIT_Handle* sjis = ICUSUPPT_Translit_Create(names, stack);
  ASSERT_NE(nullptr, sjis);
  STRM_Stream* s = buffers.writer(4, 4);
  STRM_SetTranslit(s, sjis);
  STRM_PutString(s, "\x93\xFA\x96\x7B");  // two characters, through the scratch area
  // The length byte counts wire bytes: 4 local bytes become 6, three for each character.
  EXPECT_EQ((Bytes{0x06, 0xE6, 0x97, 0xA5, 0xE6, 0x9C, 0xAC}), BufferManager::written(s));
  BUFMGR_Buf* buffer = nullptr;
  STRM_DetachBuffer(s, &buffer);
  STRM_AttachReadBuffer(s, buffer);
  EXPECT_EQ(12, STRM_PeekStringSize(s));  // 6 wire bytes, at most 2 local bytes each
  EXPECT_EQ(2, STRM_GetTerminatorSize(s));
  // 12 + 2 = 14 bytes: the peek leaves out the terminator, so a caller has to add its size.
  std::vector<char> text(static_cast<size_t>(STRM_PeekStringSize(s) + STRM_GetTerminatorSize(s)), '#');
  STRM_GetString(s, text.data(), static_cast<int32_t>(text.size()));
  EXPECT_EQ(0, std::memcmp(text.data(), "\x93\xFA\x96\x7B\0\0", 6));
  STRM_Destroy(s);
  TRANSLIT_Close(sjis);

  // Both sides of fixed width: the converter writes straight into the buffer, and a length that
  // comes out shorter than announced (a surrogate pair is one UTF-32 character) stays honest.
  const char* wide[2] = {"UTF-16BE", "UTF-32BE"};
  TRANSLIT_Handle* utf32 = ICUSUPPT_Translit_Create(wide, stack);
  ASSERT_NE(nullptr, utf32);
  s = buffers.writer(2, 2);
  STRM_SetTranslit(s, utf32);
  // The explicit length is needed, since UTF-16BE text holds zero bytes and a terminated string
  // would end at the first one.
  STRM_PutStringN(s, "\0a\0b", 4);
  // D83D DE00 is one character: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. Two units could announce
  // 2 * 4 = 8 bytes, but only 4 are written, and the length byte must say 4.
  STRM_PutStringN(s, "\xD8\x3D\xDE\x00", 4);
  EXPECT_EQ((Bytes{0x08, 0, 0, 0, 'a', 0, 0, 0, 'b', 0x04, 0x00, 0x01, 0xF6, 0x00}), BufferManager::written(s));
  STRM_Destroy(s);
  TRANSLIT_Close(utf32);
}

TEST(StreamLifecycle, CloneCopiesBufferAndPositions) {
  BufferManager buffers;
  STRM_Stream* s = buffers.reader({1, 2, 3, 4, 5});
  uint8_t b = 0;
  STRM_GetByte(s, &b);
  // Sets the mark at 1 while the position goes on to 2, so the clone has two different offsets to
  // carry over.
  STRM_SetMark(s);
  STRM_GetByte(s, &b);
  STRM_Stream* copy = nullptr;
  ASSERT_EQ(0, STRM_Clone(s, &copy));
  // The copy has its own buffer, so its mark and position must point into that one and not into
  // the original's.
  EXPECT_NE(s->buffer, copy->buffer);
  EXPECT_EQ(2u, BufferManager::consumed(copy));
  EXPECT_EQ(STRM_MODE_READ, copy->mode);
  STRM_GetByte(copy, &b);
  EXPECT_EQ(3, b);
  STRM_ResetToMark(copy);
  STRM_GetByte(copy, &b);
  EXPECT_EQ(2, b);
  uint8_t* position = nullptr;
  STRM_GetReadPosition(copy, &position);
  EXPECT_EQ(copy->position, position);
  STRM_Destroy(copy);
  STRM_Stream* detached = nullptr;
  ASSERT_EQ(0, STRM_Create(&detached));
  EXPECT_EQ(1, STRM_Clone(detached, &copy));  // nothing to copy
  // The variable still held the address of the destroyed copy, so a failed clone must overwrite it
  // with null.
  EXPECT_EQ(nullptr, copy);
  STRM_GetReadPosition(detached, &position);
  EXPECT_EQ(nullptr, position);
  STRM_Destroy(detached);
  STRM_Destroy(s);
}

TEST(StreamRead, OneByteDateAndTimeFieldsAreSignExtended) {
  BufferManager buffers;
  // The bytes FF, 80 and 7F are widened to 16 bits with their sign: 0x80 becomes 0xFF80, while
  // 0x7F stays 0x007F. The year takes two bytes, and F8 30 is 63536 - 65536 = -2000.
  STRM_Stream* s = buffers.reader({0xFF, 0x80, 0x7F, 0xF8, 0x30, 0xFE, 0x01});
  STRM_Time time{};
  STRM_GetTime(s, &time);
  EXPECT_EQ(0xFFFF, time.hour);
  EXPECT_EQ(0xFF80, time.minute);
  EXPECT_EQ(0x007F, time.second);
  STRM_Date date{};
  STRM_GetDate(s, &date);
  EXPECT_EQ(-2000, date.year);  // the year is a full 16-bit field
  EXPECT_EQ(0xFFFE, date.month);
  EXPECT_EQ(1, date.day);
  EXPECT_EQ(STRM_OK, s->error);
  STRM_Destroy(s);
}

TEST(StreamWrite, SkipReservesZeroBytes) {
  BufferManager buffers;
  STRM_Stream* s = buffers.writer(2, 2);
  // A leftover value in the block, to show that skipping while writing really stores zeros.
  s->buffer->data[0] = 0x77;
  // Three bytes do not fit the capacity of 2, so skipping has to grow the buffer as a put does.
  STRM_Skip(s, 3);
  STRM_PutByte(s, 9);
  EXPECT_EQ((Bytes{0, 0, 0, 9}), BufferManager::written(s));
  STRM_Skip(s, -1);
  // The same negative skip gives STRM_ERR_PAST_END on a stream that is reading; the error follows
  // the mode.
  EXPECT_EQ(STRM_ERR_FULL, s->error);
  // Starts out non-null, so the null below must have been written by the call.
  uint8_t* position = s->position;
  STRM_GetReadPosition(s, &position);
  EXPECT_EQ(nullptr, position);  // not reading
  STRM_Destroy(s);
}
