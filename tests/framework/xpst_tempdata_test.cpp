// The value buffer of an XML save: values come back in order, byte for byte and with NULLs kept
// apart from empty values, whether they stayed in memory or went through the temp files; each
// mode refuses the other's calls; and a failed allocation leaves every value accepted before it
// readable and nothing half-counted.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "framework/rttmpfil.h"
#include "framework/xpst.h"
#include "hxutilw/basediag.h"
#include "ram/ramalloc.h"
#include "support/fail_nth.h"

namespace {

struct Value {
  bool isNull;
  std::string bytes;
};

std::vector<Value> sampleValues() {
  std::vector<Value> values = {{false, "one"}, {true, ""}, {false, ""}, {false, std::string("a\0b", 3)}};
  // Larger than a stream's memory: the data goes through its temp file.
  std::string big(70000, 'x');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + (i * 7) % 26);
  values.push_back({false, big});
  for (int i = 0; i < 3000; ++i) values.push_back(i % 5 == 0 ? Value{true, ""} : Value{false, std::to_string(i)});
  return values;
}

int appendValue(XPstTempData* buffer, const Value& v) {
  if (v.isNull) return xpstAppendValue(buffer, nullptr, -1);
  return xpstAppendValue(buffer, v.bytes.data(), static_cast<int32_t>(v.bytes.size()));
}

class TempDataTest : public ::testing::Test {
 protected:
  TempDataTest() : scope_(&list) {}
  int lastNative() {
    RtError* newest = list.newest();
    return newest != nullptr ? static_cast<int>(newest->messageId) : 0;
  }
  // Reads count values back through a reader laid over the writer's streams.
  static std::vector<Value> readAll(XPstTempData& writer, uint64_t count) {
    XPstTempData reader;
    EXPECT_EQ(reader.init(writer.dataStream(), writer.lengthsStream(), writer.offsetsStream(), count), 0);
    std::vector<Value> out;
    for (uint64_t i = 0; i < count; ++i) {
      unsigned char* bytes = nullptr;
      int32_t length = 0;
      if (reader.readNext(&bytes, &length) != 0) {
        ADD_FAILURE() << "value " << i << " not read";
        break;
      }
      if (length == -1) {
        EXPECT_EQ(bytes, nullptr);
        out.push_back({true, ""});
      } else {
        EXPECT_NE(bytes, nullptr);
        EXPECT_EQ(bytes[length], 0) << "value " << i << " is terminated";
        out.push_back({false, std::string(reinterpret_cast<char*>(bytes), static_cast<size_t>(length))});
      }
      ramFree(bytes);
    }
    return out;
  }
  static void expectSame(const std::vector<Value>& got, const std::vector<Value>& want, size_t count) {
    ASSERT_EQ(got.size(), count);
    for (size_t i = 0; i < count; ++i) {
      EXPECT_EQ(got[i].isNull, want[i].isNull) << "value " << i;
      EXPECT_EQ(got[i].bytes, want[i].bytes) << "value " << i;
    }
  }

  BaseErrorList list{nullptr};

 private:
  RtErrorListScope scope_;
};

TEST_F(TempDataTest, ValuesComeBackInOrderThroughTheTempFiles) {
  XPstTempData* buffer = nullptr;
  ASSERT_EQ(xpstCreateTempData(&buffer), 0);
  const std::vector<Value> values = sampleValues();
  for (const Value& v : values) ASSERT_EQ(appendValue(buffer, v), 0);
  EXPECT_EQ(buffer->valueCount(), values.size());
  uint64_t dataBytes = 0;
  for (const Value& v : values) dataBytes += v.bytes.size();
  EXPECT_EQ(buffer->dataSize(), dataBytes);
  EXPECT_NE(buffer->dataStream()->path(), nullptr) << "the data went past the stream's memory";
  expectSame(readAll(*buffer, values.size()), values, values.size());
  xpstDestroyTempData(buffer);
}

TEST_F(TempDataTest, EachModeRefusesTheOthersCalls) {
  XPstTempData writer;
  ASSERT_EQ(writer.init(nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(writer.append("ab", 2), 0);
  unsigned char* bytes = nullptr;
  int32_t length = 0;
  EXPECT_EQ(writer.readNext(&bytes, &length), 1);
  EXPECT_EQ(lastNative(), XPST_ERR_VALUE_READ);
  EXPECT_EQ(writer.append(nullptr, 3), 1) << "a missing buffer with a length";
  EXPECT_EQ(lastNative(), XPST_ERR_MISSING_ARGUMENT);
  EXPECT_EQ(writer.append(nullptr, -2), 1) << "a length that is no length";
  EXPECT_EQ(writer.append(nullptr, 0), 0) << "an empty value needs no bytes";
  EXPECT_EQ(writer.valueCount(), 2u);

  XPstTempData reader;
  EXPECT_EQ(reader.init(writer.dataStream(), nullptr, writer.offsetsStream()), 1) << "a mixed set of streams";
  EXPECT_EQ(lastNative(), XPST_ERR_MISSING_ARGUMENT);
  ASSERT_EQ(reader.init(writer.dataStream(), writer.lengthsStream(), writer.offsetsStream(), 2), 0);
  EXPECT_EQ(reader.append("x", 1), 1);
  EXPECT_EQ(lastNative(), XPST_ERR_MISSING_ARGUMENT);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(reader.readNext(&bytes, &length), 0);
    ramFree(bytes);
  }
  EXPECT_EQ(reader.readNext(&bytes, &length), 1) << "past the last value";
  EXPECT_EQ(lastNative(), XPST_ERR_VALUE_READ);
  EXPECT_EQ(bytes, nullptr);
  // The reader does not own what it was lent: the writer's streams still read.
  reader.release();
  EXPECT_EQ(readAll(writer, 2).size(), 2u);

  EXPECT_EQ(xpstAppendValue(nullptr, "x", 1), 1);
  EXPECT_EQ(lastNative(), XPST_ERR_MISSING_ARGUMENT);
  EXPECT_EQ(xpstCreateTempData(nullptr), 1);
}

TEST_F(TempDataTest, TheSavesCallsStartFromAnEmptyDiagnosticList) {
  raiseState(RT_STATE_HY000);
  XPstTempData* buffer = nullptr;
  ASSERT_EQ(xpstCreateTempData(&buffer), 0);
  EXPECT_EQ(list.recordCount(), 0u);
  raiseStateWarning(RT_STATE_01004);
  ASSERT_EQ(xpstAppendValue(buffer, "abc", 3), 0);
  EXPECT_EQ(list.recordCount(), 0u) << "a cut reported by the conversion goes with the append";
  xpstDestroyTempData(buffer);
}

// Every allocation of making the buffer and filling it fails once in turn: the buffer is made
// whole or not at all, and an append that fails leaves the values before it as they were.
TEST_F(TempDataTest, AFailedAllocationLosesNoAcceptedValue) {
  const std::vector<Value> values = sampleValues();
  bool reachedEnd = false;
  for (int n = 1; n < 400 && !reachedEnd; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    list.clear();
    XPstTempData* buffer = nullptr;
    size_t accepted = 0;
    {
      crvtest::FailNth fail(n);
      if (xpstCreateTempData(&buffer) != 0) {
        EXPECT_EQ(buffer, nullptr);
        EXPECT_TRUE(crvtest::FailNth::Fired());
        continue;
      }
      for (const Value& v : values) {
        if (appendValue(buffer, v) != 0) break;
        ++accepted;
      }
      reachedEnd = !crvtest::FailNth::Fired();
    }
    EXPECT_EQ(buffer->valueCount(), accepted);
    if (accepted < values.size()) {
      // The failed value can be appended again once memory is back, and nothing is doubled.
      const Value& v = values[accepted];
      ASSERT_EQ(appendValue(buffer, v), 0);
      ++accepted;
    }
    expectSame(readAll(*buffer, accepted), values, accepted);
    xpstDestroyTempData(buffer);
  }
  EXPECT_TRUE(reachedEnd);
}

}  // namespace
