// Socket helpers: address and service conversions and the records of failed calls.  Look-ups
// use "localhost" and the "http" service; where the host's data bases lack those entries the
// checks that need them are skipped with a message (support/host_entries.h).
#include "vonet/gnsktlib.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <cstring>
#include <string>

#include "support/host_entries.h"
#include "transport_fixture.h"

namespace {

using crvtest::records;
using Records = std::vector<std::pair<int32_t, int32_t>>;

TEST(SocketFunctions, TextToAddress) {
  crvtest::Stack stack;
  uint32_t address = 0;
  ASSERT_EQ(GNSKT_Addr_Str2In("127.0.0.1", &address, stack), 0);
  // The address is in network byte order, hence htonl around the host-order constant.
  EXPECT_EQ(address, htonl(INADDR_LOOPBACK));
  if (crvtest::hostMapsLocalhost()) {
    address = 0;
    ASSERT_EQ(GNSKT_Addr_Str2In("localhost", &address, stack), 0);
    EXPECT_EQ(address, htonl(INADDR_LOOPBACK));
  } else {
    crvtest::noteLeftOut("localhost as 127.0.0.1 (/etc/hosts)");
  }
  EXPECT_EQ(stack.count(), 0);

  // The all-ones text converts to the "no address" value and then resolves to no host.
  address = 7;
  EXPECT_EQ(GNSKT_Addr_Str2In("255.255.255.255", &address, stack), 1);
  // A failed conversion leaves the caller's value alone, which the 7 set beforehand makes visible.
  EXPECT_EQ(address, 7u);
  ASSERT_EQ(stack.count(), 2);
  // The failed look-up leaves two records, oldest first: the platform call's with origin 53, then
  // the library's own with origin 50.
  EXPECT_EQ(stack.get()->list[0]->Origin, 53);
  EXPECT_STREQ(stack.get()->list[0]->InFunction, "GnSktGetHostByName");
  EXPECT_EQ(stack.last()->Origin, 50);
  EXPECT_EQ(stack.last()->Id, 2);
  EXPECT_EQ(GNSKT_Addr_Str2In(nullptr, &address, stack), 1);
  EXPECT_EQ(stack.last()->Id, 1);
}

TEST(SocketFunctions, AddressToText) {
  crvtest::Stack stack;
  char buffer[256];
  ASSERT_EQ(GNSKT_Addr_In2Str(htonl(INADDR_LOOPBACK), buffer, sizeof buffer, stack), 0);
  EXPECT_EQ(stack.count(), 0);  // a reverse look-up that fails would leave nothing either
  // The text may be a host name or the dotted address, depending on the host, so the sizes below
  // are derived from it.
  const std::string text = buffer;
  ASSERT_FALSE(text.empty());
  // Exactly as long as the text leaves no room for its terminator.
  char exact[256];
  // If the text is "localhost", a size of 9 fails and 10, used further down, succeeds.
  EXPECT_EQ(GNSKT_Addr_In2Str(htonl(INADDR_LOOPBACK), exact, text.size(), stack), 1);
  EXPECT_EQ(GNSKT_Addr_In2Str(htonl(INADDR_LOOPBACK), exact, 0, stack), 1);
  EXPECT_EQ(GNSKT_Addr_In2Str(htonl(INADDR_LOOPBACK), nullptr, 8, stack), 1);
  // Both sizes that are too small give id 5 and the null buffer gives id 1. None of them leaves an
  // origin 53 record.
  EXPECT_EQ(records(stack), (Records{{50, 5}, {50, 5}, {50, 1}}));
  ASSERT_EQ(GNSKT_Addr_In2Str(htonl(INADDR_LOOPBACK), exact, text.size() + 1, stack), 0);
  EXPECT_EQ(text, exact);
}

TEST(SocketFunctions, ServicesBothWays) {
  if (!crvtest::hostKnowsService("http", 80) || !crvtest::hostHasNoServiceAt(60001))
    GTEST_SKIP() << "needs the service http as TCP port 80 and no service at 60001 (/etc/services)";
  crvtest::Stack stack;
  uint16_t port = 0;
  ASSERT_EQ(GNSKT_GetServByName("http", "tcp", &port, stack), 0);
  // Ports are in network byte order both as output here and as input to GNSKT_ServiceName_Get.
  EXPECT_EQ(port, htons(80));
  char* name = nullptr;
  ASSERT_EQ(GNSKT_ServiceName_Get(htons(80), "tcp", &name, stack), 0);
  EXPECT_STREQ(name, "http");
  // The name is allocated for the caller, who frees it.
  MMFLAT_FREE(name, stack);
  EXPECT_EQ(stack.count(), 0);

  port = 1;
  EXPECT_EQ(GNSKT_GetServByName("no-such-service-here", "tcp", &port, stack), 1);
  EXPECT_EQ(port, 1);
  name = nullptr;
  EXPECT_EQ(GNSKT_ServiceName_Get(htons(60001), "tcp", &name, stack), 1);
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(records(stack), (Records{{53, GNSKT_NOT_FOUND_ERRNO}, {50, 3}, {53, GNSKT_NOT_FOUND_ERRNO}, {50, 3}}));
  // Each failed look-up adds a pair, so index 2 is the platform record of the second one.
  EXPECT_STREQ(stack.get()->list[2]->FromFunction, "getservbyport");
  EXPECT_EQ(GNSKT_ServiceName_Get(htons(80), nullptr, &name, stack), 1);
  EXPECT_EQ(GNSKT_ServiceName_Get(htons(80), "tcp", nullptr, stack), 1);
  EXPECT_EQ(GNSKT_GetServByName("http", nullptr, &port, stack), 1);
  // Four records from the two look-ups plus one for each of the three null arguments.
  EXPECT_EQ(stack.count(), 7);
  EXPECT_EQ(stack.last()->Id, 1);
}

TEST(SocketFunctions, FailedOptionLeavesThePlatformRecordThenItsOwn) {
  crvtest::Stack stack;
  // Descriptor -1 is never open, so the system call fails with EBADF on every host.
  EXPECT_EQ(GNSKT_KeepAlive_Set(1, -1, stack), 1);
  ASSERT_EQ(records(stack), (Records{{53, EBADF}, {50, 2}}));
  EXPECT_STREQ(stack.get()->list[0]->FromFunction, "setsockopt");
  EXPECT_STREQ(stack.get()->list[0]->InFunction, "GNSKT_KeepAliveSet");
  EXPECT_STREQ(stack.get()->list[1]->InFunction, "GNSKT_KeepAlive_Set");
  // Cleared so that the list compared below starts with the next call.
  ERRLIB_ErrorStack_Clear(stack);
  EXPECT_EQ(GNSKT_TCPNoDelay_Enable(-1, stack), 1);
  EXPECT_EQ(GNSKT_NonBlocking(-1, stack), 1);
  int error = 0;
  EXPECT_EQ(GNSKT_IntError_Get(-1, &error, stack), 1);
  EXPECT_EQ(GNSKT_IntError_Get(0, nullptr, stack), 1);
  // The descriptor is bad here too, but the single record with id 1 shows that the null pointer is
  // what gets reported.
  EXPECT_EQ(GNSKT_LocAddr_Get(-1, nullptr, stack), 1);
  // Three failed system calls give a pair each and the two null arguments one record each, eight
  // in all.
  EXPECT_EQ(records(stack),
            (Records{{53, EBADF}, {50, 2}, {53, EBADF}, {50, 2}, {53, EBADF}, {50, 2}, {50, 1}, {50, 1}}));
  EXPECT_EQ(GNSKT_DeInit(stack), 0);
}

}  // namespace
