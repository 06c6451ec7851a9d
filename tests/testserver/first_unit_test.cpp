// The check of a connection's first bytes: which fronts pass, which are refused before the
// whole front is there, and the peek-based wait, whose outcome must leave every byte unread.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "first_unit.h"
#include "stop_signal.h"
#include "support/loopback_socket.h"

namespace crvtestsrv {
namespace {

// Checks checkUnitFront on hand-built byte strings, and awaitFirstUnit on real loopback TCP
// connections. A front here is twelve bytes: four of magic, four single bytes, then a 32-bit size
// in either byte order. The string tests go through check(), which sets a size limit of 4096
// unless told otherwise. The socket tests build a TcpPair, send from its client end and pass the
// accepted descriptor, along with a StopSignal's descriptor, to awaitFirstUnit. They then compare
// the outcome and, in some tests, what the socket still holds or how it is set.
std::string front(const char* magic, uint8_t b4, uint8_t b5, uint8_t b6, uint8_t b7, uint32_t size, bool little = false) {
  std::string bytes(magic, 4);
  bytes += static_cast<char>(b4);
  bytes += static_cast<char>(b5);
  bytes += static_cast<char>(b6);
  bytes += static_cast<char>(b7);
  for (int i = 0; i < 4; ++i) {
    // Size 300 (0x0000012C) becomes 00 00 01 2C, or 2C 01 00 00 when little. This does not touch
    // the flag in b6, so a caller wanting a consistent little-endian GIOP front must pass both
    // 0x01 and true.
    int shift = little ? 8 * i : 24 - 8 * i;
    bytes += static_cast<char>((size >> shift) & 0xff);
  }
  return bytes;
}

// The string's length is passed as the number of bytes received, so a short string plays the part
// of a front that has only partly arrived.
FrontCheck check(const std::string& bytes, UnitFront& parsed, std::string& why, uint32_t maxSize = 4096) {
  return checkUnitFront(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), maxSize, parsed, why);
}

TEST(TestServerFirstUnit, ValidFrontsOfBothFramings) {
  UnitFront parsed;
  std::string why;
  ASSERT_EQ(check(front("GIOP", 1, 1, 0, 0, 300), parsed, why), FrontCheck::Complete) << why;
  EXPECT_EQ(parsed.framing, Framing::Giop);
  EXPECT_EQ(parsed.size, 300u);
  EXPECT_FALSE(parsed.littleEndian);

  // Flag 0x01 makes the size bytes 02 01 00 00 mean 0x0102, which is 258. Read big-endian they
  // would be 0x02010000, far above the limit.
  ASSERT_EQ(check(front("GIOP", 1, 1, 0x01, 0, 0x0102, true), parsed, why), FrontCheck::Complete) << why;
  EXPECT_TRUE(parsed.littleEndian);
  EXPECT_EQ(parsed.size, 0x0102u);

  // The limit is inclusive: 4096 passes here, while 4097 is refused in RefusedFronts.
  ASSERT_EQ(check(front("GIOP", 1, 0, 0, 0, 4096), parsed, why), FrontCheck::Complete) << why;
  EXPECT_EQ(parsed.minor, 0);

  // VORN leaves bytes 4 and 5 unexamined.
  ASSERT_EQ(check(front("VORN", 7, 9, 0, 0, 12), parsed, why), FrontCheck::Complete) << why;
  EXPECT_EQ(parsed.framing, Framing::Vorn);
  // The version reported for VORN is a fixed 1.0, not the 7 and 9 placed in bytes 4 and 5.
  EXPECT_EQ(parsed.major, 1);
  EXPECT_EQ(parsed.minor, 0);
}

TEST(TestServerFirstUnit, RefusedFronts) {
  struct Case {
    std::string bytes;
    // Only a part of the expected reason; the loop below searches for it inside the full text.
    const char* why;
  };
  // Each reason must name the fault the row is about. The rows for GIOP type 5 and VORN type 3
  // also have size 0, yet must be reported by their type.
  const Case cases[] = {
      {front("GIOQ", 1, 1, 0, 0, 10), "wrong magic"},
      {front("giop", 1, 1, 0, 0, 10), "wrong magic"},
      {front("GIOP", 2, 1, 0, 0, 10), "major"},
      {front("GIOP", 1, 2, 0, 0, 10), "minor"},
      {front("GIOP", 1, 1, 0x04, 0, 10), "flags"},
      {front("GIOP", 1, 0, 0x02, 0, 10), "fragment flag with GIOP 1.0"},
      {front("GIOP", 1, 1, 0, 1, 10), "GIOP type 1"},    // a Reply
      {front("GIOP", 1, 1, 0, 5, 0), "GIOP type 5"},     // CloseConnection
      {front("GIOP", 1, 1, 0, 7, 10), "GIOP type 7"},    // a Fragment cannot come first
      // Only data is ever fragmented, and no session begins with data: a first piece cannot
      // start a connection, whichever framing marks it.
      {front("GIOP", 1, 1, 0x02, 0, 10), "first piece"},
      {front("GIOP", 1, 1, 0x03, 0, 10, true), "first piece"},
      {front("VORN", 0, 0, 1, 0, 10), "first piece"},
      {front("VORN", 0, 0, 2, 0, 10), "fragment state 2"},
      {front("VORN", 0, 0, 0, 3, 0), "VORN type 3"},
      {front("GIOP", 1, 1, 0, 0, 0), "size 0"},
      {front("GIOP", 1, 1, 0, 0, 4097), "above 4096"},
      {front("GIOP", 1, 1, 0, 0, 0xffffffffu), "above 4096"},
      {front("GIOP", 1, 1, 0x01, 0, 0x01000000u, true), "above 4096"},  // bytes 00 00 00 01: 1 only if misread big-endian
  };
  for (const Case& c : cases) {
    // Declared afresh for each row, so that text left by an earlier refusal cannot satisfy the
    // search.
    UnitFront parsed;
    std::string why;
    EXPECT_EQ(check(c.bytes, parsed, why), FrontCheck::Bad) << c.why;
    EXPECT_NE(why.find(c.why), std::string::npos) << c.why << " -> " << why;
  }
}

TEST(TestServerFirstUnit, PartialFrontsWaitUnlessAlreadyWrong) {
  std::string good = front("GIOP", 1, 1, 0, 0, 300);
  // Runs from no bytes at all to one short of a whole front; none of these prefixes contains an
  // error, so each must ask for more.
  for (size_t n = 0; n < kUnitFrontBytes; ++n) {
    UnitFront parsed;
    std::string why;
    EXPECT_EQ(check(good.substr(0, n), parsed, why), FrontCheck::NeedMore) << n;
  }
  UnitFront parsed;
  std::string why;
  EXPECT_EQ(check("H", parsed, why), FrontCheck::Bad);
  EXPECT_EQ(check("GIOP\x02", parsed, why), FrontCheck::Bad);
  // The explicit length 8 matters: without it the string would end at the zero byte, leaving six
  // bytes that are a good prefix. With all eight, type 1 is refused before any size byte has come.
  EXPECT_EQ(check(std::string("GIOP\x01\x01\x00\x01", 8), parsed, why), FrontCheck::Bad);
}

// A connected loopback TCP pair: the test's client end and the server's accepted end.
struct TcpPair {
  crvtest::LoopbackSocket client;
  // Stays -1 if any step of the constructor fails, which is why each test asserts on it before
  // going further.
  int server = -1;
  TcpPair() {
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port was left at zero, so bind picks a free one and getsockname reads it back for the
    // client. Connecting before accepting works on a single thread because the listening socket's
    // backlog completes the handshake.
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(listener, 1) == 0 &&
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
        client.connect(ntohs(address.sin_port)))
      server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
  }
  ~TcpPair() {
    if (server >= 0) ::close(server);
  }
};

constexpr uint32_t kLongWaitMs = 10000;

// Returns -1 on failure, which can never pass for the value 1 the tests expect.
int receiveLowWater(int fd) {
  int value = -1;
  socklen_t length = sizeof value;
  if (::getsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &value, &length) != 0) return -1;
  return value;
}

TEST(TestServerFirstUnit, AValidFrontIsLeftUnread) {
  TcpPair pair;
  ASSERT_GE(pair.server, 0);
  StopSignal stop;
  std::string unit = front("GIOP", 1, 1, 0, 0, 5) + "hello";
  ASSERT_TRUE(pair.client.sendAll(unit));
  FirstBytesResult result = awaitFirstUnit(pair.server, stop.fd(), kLongWaitMs, 4096);
  ASSERT_EQ(result.kind, FirstBytes::Unit) << result.detail;
  EXPECT_EQ(result.front.size, 5u);
  std::string read(unit.size(), '\0');
  // Asks for all 17 bytes, the 12 of the front and the 5 of the body. Had the wait consumed any,
  // the full unit could not be read here.
  ASSERT_EQ(::recv(pair.server, read.data(), read.size(), MSG_WAITALL), static_cast<ssize_t>(unit.size()));
  EXPECT_EQ(read, unit);
}

TEST(TestServerFirstUnit, FrontSentInPiecesIsAwaited) {
  TcpPair pair;
  ASSERT_GE(pair.server, 0);
  StopSignal stop;
  std::string unit = front("VORN", 0, 0, 0, 0, 9);
  // Six bytes cover the magic but stop before the type and size, so the wait has to continue until
  // the thread sends the other six.
  ASSERT_TRUE(pair.client.sendAll(unit.substr(0, 6)));
  std::thread rest([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    pair.client.sendAll(unit.substr(6));
  });
  FirstBytesResult result = awaitFirstUnit(pair.server, stop.fd(), kLongWaitMs, 4096);
  // The thread uses pair and unit by reference, so it must end before they go out of scope.
  rest.join();
  EXPECT_EQ(result.kind, FirstBytes::Unit) << result.detail;
  // The session layer's reads must not wait for a front's worth of bytes.
  EXPECT_EQ(1, receiveLowWater(pair.server));
}

TEST(TestServerFirstUnit, APartialFrontIsAwaitedOnTheSocketWithoutPolling) {
  TcpPair pair;
  ASSERT_GE(pair.server, 0);
  StopSignal stop;
  ASSERT_TRUE(pair.client.sendAll("GIOP\x01"));
  // A wait in 5 ms steps wakes this thread some 200 times in a second; a wait on the socket
  // for the rest of the front wakes it about once.
  rusage before{};
  // RUSAGE_THREAD counts the calling thread alone, which is the one that runs the wait.
  ASSERT_EQ(0, ::getrusage(RUSAGE_THREAD, &before));
  const auto started = std::chrono::steady_clock::now();
  FirstBytesResult result = awaitFirstUnit(pair.server, stop.fd(), 1000, 4096);
  const auto waited = std::chrono::steady_clock::now() - started;
  rusage after{};
  ASSERT_EQ(0, ::getrusage(RUSAGE_THREAD, &after));
  // Running out of time after some bytes is Truncated; with none it is Silent, as OtherOutcomes
  // shows.
  EXPECT_EQ(result.kind, FirstBytes::Truncated) << result.detail;
  EXPECT_GE(waited, std::chrono::milliseconds(1000));
  EXPECT_LT(after.ru_nvcsw - before.ru_nvcsw, 20) << "voluntary context switches while waiting";
  // The socket reads as before for whoever takes the connection next.
  EXPECT_EQ(1, receiveLowWater(pair.server));
}

TEST(TestServerFirstUnit, CloseOrResetBeforeAnyByteIsACloseWithoutUnit) {
  StopSignal stop;
  {
    TcpPair pair;
    ASSERT_GE(pair.server, 0);
    pair.client.close();
    EXPECT_EQ(awaitFirstUnit(pair.server, stop.fd(), kLongWaitMs, 4096).kind, FirstBytes::ClosedWithoutUnit);
  }
  {
    TcpPair pair;
    ASSERT_GE(pair.server, 0);
    // A reset reaches the server as a socket error, not as an end of stream, yet must give the
    // same outcome as the orderly close above.
    pair.client.reset();
    EXPECT_EQ(awaitFirstUnit(pair.server, stop.fd(), kLongWaitMs, 4096).kind, FirstBytes::ClosedWithoutUnit);
  }
}

TEST(TestServerFirstUnit, OtherOutcomes) {
  StopSignal stop;
  {
    TcpPair pair;
    ASSERT_GE(pair.server, 0);
    ASSERT_TRUE(pair.client.sendAll("GIO"));
    pair.client.close();
    // Three bytes came before the close, so this is no longer ClosedWithoutUnit.
    EXPECT_EQ(awaitFirstUnit(pair.server, stop.fd(), kLongWaitMs, 4096).kind, FirstBytes::Truncated);
  }
  {
    TcpPair pair;
    ASSERT_GE(pair.server, 0);
    ASSERT_TRUE(pair.client.sendAll("GET / HTTP/1.0\r\n\r\n"));
    FirstBytesResult result = awaitFirstUnit(pair.server, stop.fd(), kLongWaitMs, 4096);
    EXPECT_EQ(result.kind, FirstBytes::NotFramed);
    EXPECT_EQ(result.detail, "wrong magic");
  }
  {
    TcpPair pair;
    ASSERT_GE(pair.server, 0);
    EXPECT_EQ(awaitFirstUnit(pair.server, stop.fd(), 20, 4096).kind, FirstBytes::Silent);
  }
  {
    TcpPair pair;
    ASSERT_GE(pair.server, 0);
    ASSERT_TRUE(pair.client.sendAll("GIOP\x01"));
    EXPECT_EQ(awaitFirstUnit(pair.server, stop.fd(), 20, 4096).kind, FirstBytes::Truncated);
  }
}

TEST(TestServerFirstUnit, AStopEndsTheWait) {
  TcpPair pair;
  ASSERT_GE(pair.server, 0);
  StopSignal stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop.request();
  });
  // Without the stop this would wait the whole (long) time-out.
  EXPECT_EQ(awaitFirstUnit(pair.server, stop.fd(), 600000, 4096).kind, FirstBytes::Stopped);
  stopper.join();
  // The request must still be visible after it has ended a wait, so that one stop can serve
  // several waiters.
  EXPECT_TRUE(stop.waitFor(600000));
}

}  // namespace
}  // namespace crvtestsrv
