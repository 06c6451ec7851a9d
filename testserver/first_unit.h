// What a new connection starts with.  Every unit a client sends begins with a 12-byte front:
// the 4-byte magic ("GIOP" or "VORN") and the 8-byte message header with the message type and
// the size of what follows.  Before the session layer takes a connection, the server looks at
// that front only: it waits a bounded time for it, PEEKS it (nothing is consumed, so the
// session layer reads the unit from its first byte through its own endpoint), and sorts the
// connection into one of the outcomes below.  Telling a main channel (first unit a Connect)
// from a cancel channel (first unit expedited data with a known session key) needs the
// session body and is the session layer's work.
#ifndef TESTSERVER_FIRST_UNIT_H
#define TESTSERVER_FIRST_UNIT_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace crvtestsrv {

constexpr size_t kUnitFrontBytes = 12;

enum class Framing : uint8_t { Giop = 0, Vorn = 1 };

// The checked front of a client's first unit.
struct UnitFront {
  Framing framing = Framing::Giop;
  uint8_t major = 1;
  uint8_t minor = 1;
  bool littleEndian = false;   // GIOP byte-order flag; VORN is always big-endian
  uint8_t typeCode = 0;        // GIOP message type code, or the VORN internal type
  uint32_t size = 0;           // bytes after the front, in the unit's byte order
};

enum class FrontCheck {
  NeedMore,  // the bytes so far are a valid beginning
  Bad,       // not a client's first unit: wrong magic, version, flags, type or size
  Complete,  // the 12 bytes form a valid first-unit front
};

// Checks `count` bytes (any number; only the first 12 are looked at).  A client's first unit
// is a whole Request (a Connect or a cancel's expedited data) of size 1 to maxSize: only data
// is ever sent in pieces, so a first piece cannot begin a connection.  On Bad, `why` says what
// is wrong.
FrontCheck checkUnitFront(const uint8_t* bytes, size_t count, uint32_t maxSize, UnitFront& front,
                          std::string& why);

enum class FirstBytes {
  Unit,               // a valid front is waiting, unread
  ClosedWithoutUnit,  // the peer closed (or reset) before sending a byte
  Silent,             // nothing arrived within the time-out
  Truncated,          // part of a front, then close or time-out
  NotFramed,          // bytes that are not a valid first-unit front
  Stopped,            // the server stopped while waiting
  Failed,             // the socket failed
};

struct FirstBytesResult {
  FirstBytes kind = FirstBytes::Failed;
  UnitFront front;
  std::string detail;  // for the log
};

// Waits up to timeoutMs for the front of the first unit on `fd` without consuming anything;
// `stopFd` readable ends the wait (outcome Stopped).
FirstBytesResult awaitFirstUnit(int fd, int stopFd, uint32_t timeoutMs, uint32_t maxSize);

const char* firstBytesName(FirstBytes kind);

}  // namespace crvtestsrv

#endif
