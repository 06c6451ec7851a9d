// Peeking and checking the front of a connection's first unit (see first_unit.h).
#include "first_unit.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace crvtestsrv {
namespace {

constexpr uint8_t kGiopRequest = 0;
constexpr uint8_t kGiopFlagLittleEndian = 0x01;
constexpr uint8_t kGiopFlagMoreFragments = 0x02;
constexpr uint8_t kVornRequest = 0;
constexpr uint8_t kVornWhole = 0;
constexpr uint8_t kVornFirstPiece = 1;

// While only part of a front has arrived the socket stays readable for a plain poll; with the
// receive low-water mark at a whole front the poll waits for the rest (a close, reset or error
// still ends it at once).  The mark is put back before the socket goes on, so that later reads
// wake for every byte.
class FrontLowWater {
 public:
  explicit FrontLowWater(int fd) : fd_(fd) {}
  ~FrontLowWater() {
    if (!raised_) return;
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVLOWAT, &one, sizeof one);
  }
  FrontLowWater(const FrontLowWater&) = delete;
  FrontLowWater& operator=(const FrontLowWater&) = delete;
  // False when the mark cannot be set: the caller then waits in short pauses.
  bool raise() {
    if (raised_) return true;
    int whole = static_cast<int>(kUnitFrontBytes);
    raised_ = ::setsockopt(fd_, SOL_SOCKET, SO_RCVLOWAT, &whole, sizeof whole) == 0;
    return raised_;
  }

 private:
  int fd_;
  bool raised_ = false;
};

// The wait between two looks at a partial front when the low-water mark is not available.
constexpr int kPartialFrontPauseMs = 5;

FrontCheck bad(std::string& why, const std::string& text) {
  why = text;
  return FrontCheck::Bad;
}

uint32_t readSize(const uint8_t* p, bool littleEndian) {
  if (littleEndian)
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         static_cast<uint32_t>(p[3]);
}

}  // namespace

FrontCheck checkUnitFront(const uint8_t* bytes, size_t count, uint32_t maxSize, UnitFront& front,
                          std::string& why) {
  static const uint8_t kGiop[4] = {'G', 'I', 'O', 'P'};
  static const uint8_t kVorn[4] = {'V', 'O', 'R', 'N'};
  size_t magicBytes = count < 4 ? count : 4;
  bool giop = std::memcmp(bytes, kGiop, magicBytes) == 0;
  bool vorn = std::memcmp(bytes, kVorn, magicBytes) == 0;
  if (!giop && !vorn) return bad(why, "wrong magic");
  if (count < 8) {
    // Check what the header bytes so far allow, so garbage is refused without waiting.
    if (giop && count > 4 && bytes[4] != 1) return bad(why, "GIOP major version not 1");
    if (giop && count > 5 && bytes[5] > 1) return bad(why, "GIOP minor version not 0 or 1");
    return FrontCheck::NeedMore;
  }
  UnitFront parsed;
  if (giop) {
    parsed.framing = Framing::Giop;
    parsed.major = bytes[4];
    parsed.minor = bytes[5];
    uint8_t flags = bytes[6];
    if (parsed.major != 1) return bad(why, "GIOP major version not 1");
    if (parsed.minor > 1) return bad(why, "GIOP minor version not 0 or 1");
    if ((flags & ~(kGiopFlagLittleEndian | kGiopFlagMoreFragments)) != 0) return bad(why, "unknown GIOP flags");
    if ((flags & kGiopFlagMoreFragments) != 0 && parsed.minor == 0) return bad(why, "fragment flag with GIOP 1.0");
    // A Connect and a cancel are never fragmented: a first piece here is a stranger's way to
    // make the server join pieces before it knows what the unit is.
    if ((flags & kGiopFlagMoreFragments) != 0) return bad(why, "first unit is the first piece of a fragmented message");
    parsed.littleEndian = (flags & kGiopFlagLittleEndian) != 0;
    parsed.typeCode = bytes[7];
    if (parsed.typeCode != kGiopRequest)
      return bad(why, "first unit of GIOP type " + std::to_string(parsed.typeCode) + ", not a Request");
  } else {
    parsed.framing = Framing::Vorn;
    parsed.major = 1;
    parsed.minor = 0;
    uint8_t fragmentState = bytes[6];
    if (fragmentState == kVornFirstPiece) return bad(why, "first unit is the first piece of a fragmented message");
    if (fragmentState != kVornWhole)
      return bad(why, "first unit with VORN fragment state " + std::to_string(fragmentState));
    parsed.typeCode = bytes[7];
    if (parsed.typeCode != kVornRequest)
      return bad(why, "first unit of VORN type " + std::to_string(parsed.typeCode) + ", not a Request");
  }
  if (count < kUnitFrontBytes) return FrontCheck::NeedMore;
  parsed.size = readSize(bytes + 8, parsed.littleEndian);
  if (parsed.size == 0) return bad(why, "Request of size 0");
  if (parsed.size > maxSize)
    return bad(why, "first unit of " + std::to_string(parsed.size) + " bytes, above " + std::to_string(maxSize));
  front = parsed;
  return FrontCheck::Complete;
}

FirstBytesResult awaitFirstUnit(int fd, int stopFd, uint32_t timeoutMs, uint32_t maxSize) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  FirstBytesResult result;
  size_t seen = 0;
  FrontLowWater lowWater(fd);
  for (;;) {
    // Rounded up, so that the wait lasts the whole time-out rather than end a little early.
    const Clock::time_point now = Clock::now();
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    if (now >= deadline) {
      result.kind = seen == 0 ? FirstBytes::Silent : FirstBytes::Truncated;
      result.detail = std::to_string(seen) + " bytes within " + std::to_string(timeoutMs) + " ms";
      return result;
    }
    pollfd entries[2] = {{fd, POLLIN | POLLRDHUP, 0}, {stopFd, POLLIN, 0}};
    int ready = ::poll(entries, 2, static_cast<int>(left));
    if (ready < 0) {
      if (errno == EINTR) continue;
      result.kind = FirstBytes::Failed;
      result.detail = std::string("poll: ") + std::strerror(errno);
      return result;
    }
    if ((entries[1].revents & POLLIN) != 0) {
      result.kind = FirstBytes::Stopped;
      return result;
    }
    if (entries[0].revents == 0) continue;

    uint8_t bytes[kUnitFrontBytes];
    ssize_t got = ::recv(fd, bytes, sizeof bytes, MSG_PEEK | MSG_DONTWAIT);
    if (got < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      // A client releases an unneeded second connection without linger, which arrives as a
      // reset: before any byte that is the same as an orderly close.
      if (errno == ECONNRESET && seen == 0) {
        result.kind = FirstBytes::ClosedWithoutUnit;
        result.detail = "reset";
        return result;
      }
      result.kind = seen == 0 ? FirstBytes::Failed : FirstBytes::Truncated;
      result.detail = std::string("recv: ") + std::strerror(errno);
      return result;
    }
    if (got == 0) {
      result.kind = FirstBytes::ClosedWithoutUnit;
      result.detail = "closed";
      return result;
    }
    seen = static_cast<size_t>(got);
    std::string why;
    switch (checkUnitFront(bytes, seen, maxSize, result.front, why)) {
      case FrontCheck::Complete:
        result.kind = FirstBytes::Unit;
        return result;
      case FrontCheck::Bad:
        result.kind = FirstBytes::NotFramed;
        result.detail = why;
        return result;
      case FrontCheck::NeedMore:
        break;
    }
    if ((entries[0].revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
      result.kind = FirstBytes::Truncated;
      result.detail = std::to_string(seen) + " bytes, then close";
      return result;
    }
    if (!lowWater.raise()) {
      pollfd stopEntry{stopFd, POLLIN, 0};
      ::poll(&stopEntry, 1, kPartialFrontPauseMs);
    }
  }
}

const char* firstBytesName(FirstBytes kind) {
  switch (kind) {
    case FirstBytes::Unit: return "unit";
    case FirstBytes::ClosedWithoutUnit: return "closed without a unit";
    case FirstBytes::Silent: return "silent";
    case FirstBytes::Truncated: return "truncated front";
    case FirstBytes::NotFramed: return "not framed";
    case FirstBytes::Stopped: return "stopped";
    case FirstBytes::Failed: return "failed";
  }
  return "?";
}

}  // namespace crvtestsrv
