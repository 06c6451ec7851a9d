// Address texts: every form in numeric mode, names mode, and the refusals.
#include <arpa/inet.h>
#include <netdb.h>

#include <cstring>
#include <string>

#include "support/host_entries.h"
#include "transport_fixture.h"

namespace {

using crvtest::records;
using Records = std::vector<std::pair<int32_t, int32_t>>;

// Packs the six bytes the address calls read: four of address, then two of port. Both halves are
// in network order before the copy, since inet_addr returns that order and htons makes it. Copying
// bytes asks no alignment of out.
void addressOf(uint8_t* out, const char* dotted, uint16_t port) {
  uint32_t address = inet_addr(dotted);
  uint16_t networkPort = htons(port);
  std::memcpy(out, &address, 4);
  std::memcpy(out + 4, &networkPort, 2);
}

TEST(AddressText, NumericFormsJoinHostAndPort) {
  crvtest::Stack stack;
  uint8_t address[6];
  addressOf(address, "127.0.0.1", 8080);
  const struct {
    uint32_t form;
    const char* text;
  } cases[] = {{2, "127.0.0.1"}, {3, "127.0.0.1:8080"}, {4, "127.0.0.1..8080"}, {5, "127.0.0.1.8080"}};
  // The four forms differ in nothing but the joint: none with the port left out, then a colon, two
  // dots or one dot. The returned length leaves out the terminator, so form 2 gives 9.
  for (const auto& c : cases) {
    char buffer[64];
    size_t length = 0;
    ASSERT_EQ(TrEndPoint_AddrStr_Get(address, c.form, 0, buffer, sizeof buffer, &length, stack), 0);
    EXPECT_STREQ(buffer, c.text);
    EXPECT_EQ(length, std::strlen(c.text));
  }
  // Exactly the text's length leaves no room for the terminator; the length is still given.
  char small[14];
  size_t length = 0;
  EXPECT_EQ(TrEndPoint_AddrStr_Get(address, 3, 0, small, sizeof small, &length, stack), 1);
  EXPECT_EQ(length, 14u);
  // From here one argument at a time is wrong. Forms 1 and 6 lie just outside 2 to 5, and mode 2
  // is neither 0 nor 1; a size of zero and a null address follow.
  EXPECT_EQ(TrEndPoint_AddrStr_Get(address, 1, 0, small, sizeof small, &length, stack), 1);
  EXPECT_EQ(TrEndPoint_AddrStr_Get(address, 6, 0, small, sizeof small, &length, stack), 1);
  EXPECT_EQ(TrEndPoint_AddrStr_Get(address, 3, 2, small, sizeof small, &length, stack), 1);
  EXPECT_EQ(TrEndPoint_AddrStr_Get(address, 3, 0, small, 0, &length, stack), 1);
  EXPECT_EQ(TrEndPoint_AddrStr_Get(nullptr, 3, 0, small, sizeof small, &length, stack), 1);
  // One record per refusal, in call order: 23 for the short buffer, 29 for both bad forms, 30 for
  // the mode, 77 for the size and 1 for the null pointer.
  EXPECT_EQ(records(stack), (Records{{54, 23}, {54, 29}, {54, 29}, {54, 30}, {54, 77}, {54, 1}}));
}

TEST(AddressText, NamesModeUsesHostAndServiceNames) {
  if (!crvtest::hostKnowsService("http", 80)) GTEST_SKIP() << "needs the service http as TCP port 80 (/etc/services)";
  crvtest::Stack stack;
  uint8_t address[6];
  addressOf(address, "127.0.0.1", 80);
  char host[NI_MAXHOST];
  ASSERT_EQ(GNSKT_Addr_In2Str(inet_addr("127.0.0.1"), host, sizeof host, stack), 0);
  char buffer[300];
  size_t length = 0;
  ASSERT_EQ(TrEndPoint_AddrStr_Get(address, 3, 1, buffer, sizeof buffer, &length, stack), 0);
  EXPECT_EQ(std::string(buffer), std::string(host) + ":http");
  EXPECT_EQ(stack.count(), 0);
}

TEST(AddressText, UnregisteredPortIsPrintedAndOnlyTheLookUpsRecordsGo) {
  if (!crvtest::hostHasNoServiceAt(60001)) GTEST_SKIP() << "needs no service at TCP port 60001 (/etc/services)";
  crvtest::Stack stack;
  // A record of the caller's own, which must survive.
  ERRLIB_PUSH(stack, 4711, ERRLIB_ORIGIN_SESSION, nullptr, nullptr, "caller", nullptr);
  uint8_t address[6];
  addressOf(address, "127.0.0.1", 60001);
  char buffer[300];
  size_t length = 0;
  ASSERT_EQ(TrEndPoint_AddrStr_Get(address, 5, 1, buffer, sizeof buffer, &length, stack), 0);
  // The host part varies by machine, so the check looks for the joint and the port digits alone: a
  // dot for form 5, a colon for form 3 further down.
  EXPECT_NE(std::strstr(buffer, ".60001"), nullptr) << buffer;
  EXPECT_EQ(records(stack), (Records{{51, 4711}}));
  // Also when the caller's stack holds an out-of-memory record, which is peeked and popped first.
  ERRLIB_PUSH(stack, 1, ERRLIB_ORIGIN_MEMORY, nullptr, "malloc", "caller.cpp", nullptr);
  ASSERT_EQ(TrEndPoint_AddrStr_Get(address, 3, 1, buffer, sizeof buffer, &length, stack), 0);
  EXPECT_NE(std::strstr(buffer, ":60001"), nullptr) << buffer;
  EXPECT_EQ(records(stack), (Records{{51, 4711}}));
  // emergencySet is checked apart from the record list: the list is back to the caller's one
  // entry, while this field must read 1 after the call.
  EXPECT_EQ(stack.get()->emergencySet, 1);
}

}  // namespace
