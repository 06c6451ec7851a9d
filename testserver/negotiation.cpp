// The connect negotiation of the test server (see negotiation.h).
#include "negotiation.h"

#include <sys/random.h>

#include <algorithm>
#include <cstring>

namespace crvtestsrv {
namespace {

// Reads the client's negotiation offer and builds the server's answer, both as counted, big-endian
// items behind a literal. readOffer checks the record and yields the level range and mask;
// buildAnswer relies on that range being valid, settles the agreed values and then writes the
// items. A configured fault changes only the bytes written, not the agreed values. One name table
// serves the fault lookups in both directions and the list in the usage text.
constexpr char kLiteral[] = "Corvantis";
// Leaves out the terminating zero, which sizeof kLiteral would count.
constexpr size_t kLiteralSize = 9;
constexpr size_t kItemHeader = 8;
constexpr uint32_t kLowestLevel = 7;
constexpr uint32_t kHighestLevel = 9;

struct FaultName {
  NegotiationFault fault;
  const char* name;
};
// A new fault needs a row here: without one its name cannot be parsed, is missing from the list
// and prints as "?".
constexpr FaultName kFaultNames[] = {
    {NegotiationFault::None, "none"},
    {NegotiationFault::NoData, "no-data"},
    {NegotiationFault::NoLiteral, "no-literal"},
    {NegotiationFault::ShortItem, "short-item"},
    {NegotiationFault::CountOverrun, "count-overrun"},
    {NegotiationFault::CodePageLength, "code-page-length"},
    {NegotiationFault::Level, "level"},
    {NegotiationFault::ValueC, "value-c"},
    {NegotiationFault::Version, "version"},
    {NegotiationFault::MaskOutside, "mask-outside"},
    {NegotiationFault::Mode, "mode"},
    {NegotiationFault::NoMode, "no-mode"},
};

// The caller must have checked that four bytes are readable at p.
uint32_t get32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// Writes twelve bytes: the id, the length 4 and the value.
void putItem(std::vector<uint8_t>& out, uint32_t id, uint32_t value) {
  put32(out, id);
  put32(out, 4);
  put32(out, value);
}

}  // namespace

std::optional<NegotiationFault> negotiationFaultFromName(std::string_view name) {
  for (const FaultName& f : kFaultNames) {
    if (name == f.name) return f.fault;
  }
  return std::nullopt;
}

const char* negotiationFaultName(NegotiationFault fault) {
  for (const FaultName& f : kFaultNames) {
    if (f.fault == fault) return f.name;
  }
  return "?";
}

std::string negotiationFaultNameList() {
  std::string out;
  for (const FaultName& f : kFaultNames) {
    if (!out.empty()) out += ", ";
    out += f.name;
  }
  return out;
}

bool looksLikeOffer(const uint8_t* data, size_t size) {
  return data != nullptr && size >= kLiteralSize && std::memcmp(data, kLiteral, kLiteralSize) == 0;
}

// Items with other ids are skipped by their length, a repeated item overwrites the earlier one,
// and bytes after the last counted item are ignored.
std::optional<NegotiationOffer> readOffer(const uint8_t* data, size_t size, std::string& error) {
  if (data == nullptr || size < kLiteralSize + 4 || std::memcmp(data, kLiteral, kLiteralSize) != 0) {
    error = "the Connect carries no negotiation record";
    return std::nullopt;
  }
  // From here on `at` stays at or below size, so size - at cannot wrap around.
  size_t at = kLiteralSize;
  const uint32_t count = get32(data + at);
  // The product below is taken in 64 bits: a count of 0x20000000 times 8 would wrap to 0 in 32
  // bits and pass.
  at += 4;
  // Each item takes at least its header: a count the rest cannot hold is refused before any
  // item is looked at.
  if (uint64_t{count} * kItemHeader > size - at) {
    error = "the negotiation record counts " + std::to_string(count) + " items in " + std::to_string(size - at) +
            " bytes";
    return std::nullopt;
  }
  NegotiationOffer offer;
  bool low = false, high = false, mask = false;
  for (uint32_t i = 0; i < count; ++i) {
    // The count check covered headers only, and values use up room too. Two items in 19 bytes pass
    // it (16 <= 19), but a first item with a 4-byte value takes 12 and leaves 7, too few for the
    // second header.
    if (size - at < kItemHeader) {
      error = "negotiation item " + std::to_string(i + 1) + " is cut short";
      return std::nullopt;
    }
    const uint32_t id = get32(data + at);
    const uint32_t length = get32(data + at + 4);
    at += kItemHeader;
    // Comparing with the remainder avoids computing at + length, which could overflow where size_t
    // has 32 bits.
    if (length > size - at) {
      error = "negotiation item " + std::to_string(id) + " is longer than the record";
      return std::nullopt;
    }
    if (id == 1 || id == 2 || id == 8) {
      if (length != 4) {
        error = "negotiation item " + std::to_string(id) + " has length " + std::to_string(length);
        return std::nullopt;
      }
      const uint32_t v = get32(data + at);
      // The flags record that an item was present, so an offered value of 0 is told apart from a
      // missing item.
      if (id == 1) offer.lowLevel = v, low = true;
      if (id == 2) offer.highLevel = v, high = true;
      if (id == 8) offer.mask = v, mask = true;
    }
    at += length;
  }
  if (!low || !high || !mask) {
    error = "the negotiation record lacks the level range or the mask";
    return std::nullopt;
  }
  // Refuses ranges that miss 7..9 or run backwards: 5..8 passes, while 10..12, 3..6 and 9..8 fail.
  if (offer.highLevel < kLowestLevel || offer.lowLevel > kHighestLevel || offer.lowLevel > offer.highLevel) {
    error = "the client speaks levels " + std::to_string(offer.lowLevel) + ".." + std::to_string(offer.highLevel) +
            ", none of 7..9";
    return std::nullopt;
  }
  return offer;
}

bool buildAnswer(const NegotiationOffer& offer, const NegotiationSettings& settings, std::vector<uint8_t>& answer,
                 Negotiated& agreed) {
  // The highest level both sides know: an offer of 7..8 gives 8, one of 7..12 gives 9. After
  // readOffer's checks the result lies in both ranges.
  agreed.level = std::min(offer.highLevel, kHighestLevel);
  agreed.mask = offer.mask & settings.mask;
  agreed.encryptionMode = settings.encryptionMode;
  // A short read counts as failure too. On false, answer is untouched but agreed is already partly
  // filled.
  if (getrandom(agreed.sessionValue, sizeof agreed.sessionValue, 0) != ssize_t(sizeof agreed.sessionValue))
    return false;
  answer.clear();
  const NegotiationFault fault = settings.fault;
  if (fault == NegotiationFault::NoData) return true;
  answer.insert(answer.end(), kLiteral, kLiteral + kLiteralSize);
  if (fault == NegotiationFault::NoLiteral) answer[0] = 'X';
  // The count is known only at the end, since faults add to it or leave an item out; four zero
  // bytes hold its place.
  const size_t countAt = answer.size();
  put32(answer, 0);
  uint32_t count = 0;
  if (fault == NegotiationFault::ShortItem) {
    put32(answer, 3);
    put32(answer, 2);
    // Two value bytes, high byte first; the level is at most 9, so it fits the second.
    answer.push_back(0);
    answer.push_back(agreed.level);
    ++count;
  } else {
    putItem(answer, 3, fault == NegotiationFault::Level ? 6 : agreed.level);
    ++count;
  }
  putItem(answer, 6, fault == NegotiationFault::ValueC ? 0 : kServerValueDataAccess);
  putItem(answer, 7, fault == NegotiationFault::Version ? 0 : settings.serverVersion);
  uint32_t mask = agreed.mask;
  // Sets every bit the client left out: an offer of 0x7 adds 0xFFFFFFF8.
  if (fault == NegotiationFault::MaskOutside) mask |= ~offer.mask;
  putItem(answer, 9, mask);
  const size_t nameLength = std::strlen(kServerCodePage);
  put32(answer, 10);
  // The item's length covers the inner length field and the text: 4 + 5 = 9 for "UTF-8". The
  // CodePageLength fault writes 6 as the inner length and leaves the 9 as it is.
  put32(answer, uint32_t(4 + nameLength));
  put32(answer, uint32_t(fault == NegotiationFault::CodePageLength ? nameLength + 1 : nameLength));
  answer.insert(answer.end(), kServerCodePage, kServerCodePage + nameLength);
  // Items 6, 7, 9 and 10.
  count += 4;
  if (fault != NegotiationFault::NoMode) {
    putItem(answer, 11, fault == NegotiationFault::Mode ? 4 : agreed.encryptionMode);
    ++count;
  }
  put32(answer, 12);
  // Again an inner length field plus data: 4 + 8 = 12.
  put32(answer, 12);
  put32(answer, 8);
  answer.insert(answer.end(), agreed.sessionValue, agreed.sessionValue + 8);
  putItem(answer, 13, kAdminVersion);
  count += 2;
  // Only the number grows: a full answer has 8 items and then claims 11.
  if (fault == NegotiationFault::CountOverrun) count += 3;
  for (int i = 0; i < 4; ++i) answer[countAt + i] = static_cast<uint8_t>(count >> (24 - 8 * i));
  return true;
}

// "5.5" becomes 0x05050000. ".5" and "5." fail on the dot's position, and "1.2.3" fails because
// the second part, "2.3", is not all digits.
std::optional<uint32_t> parseServerVersion(std::string_view text) {
  const size_t dot = text.find('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 >= text.size()) return std::nullopt;
  auto number = [](std::string_view digits, uint32_t max) -> std::optional<uint32_t> {
    // At most three digits keep v at 999 or below, so the sum cannot overflow before it is
    // compared with max.
    if (digits.empty() || digits.size() > 3) return std::nullopt;
    uint32_t v = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + uint32_t(c - '0');
    }
    if (v > max) return std::nullopt;
    return v;
  };
  std::optional<uint32_t> major = number(text.substr(0, dot), 255);
  std::optional<uint32_t> minor = number(text.substr(dot + 1), 255);
  if (!major || !minor || *major == 0) return std::nullopt;
  return *major << 24 | *minor << 16;
}

}  // namespace crvtestsrv
