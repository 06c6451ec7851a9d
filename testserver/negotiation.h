// The server's side of the connect negotiation: the client's offer arrives as the user data of
// the session Connect, the answer goes back as the user data of the Accept.  Both are the
// record "Corvantis", a 4-byte item count, items {u32 id, u32 length, value}, big-endian.
//
// The offer is read like anything else from the network: the count is checked against the
// bytes that can hold it and every length against what remains, before anything is copied.
// The answer carries the agreed level, the server's values (C with the data-access bit, the
// version, the administration version as D), the capability mask (the client's offer narrowed
// by the server's), "UTF-8", the encryption mode and fresh session bytes; a configured broken
// answer replaces it to exercise each of the client's checks.
#ifndef TESTSERVER_NEGOTIATION_H
#define TESTSERVER_NEGOTIATION_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace crvtestsrv {

// The broken answers the server can send, one per check of the client.
enum class NegotiationFault : uint8_t {
  None,
  NoData,           // an Accept without user data
  NoLiteral,        // the answer does not start with the product literal
  ShortItem,        // item 3 with length 2
  CountOverrun,     // the count promises more items than follow
  CodePageLength,   // item 10's inner length disagrees with the item's
  Level,            // agreed level 6
  ValueC,           // server value C 0
  Version,          // server version 0
  MaskOutside,      // a mask bit the client did not offer
  Mode,             // encryption mode 4
  NoMode,           // no item 11
};

std::optional<NegotiationFault> negotiationFaultFromName(std::string_view name);
const char* negotiationFaultName(NegotiationFault fault);
std::string negotiationFaultNameList();

// What a session agreed on.
struct Negotiated {
  uint32_t level = 0;
  uint32_t mask = 0;
  uint32_t encryptionMode = 0;
  uint8_t sessionValue[8] = {};
};

// What the server answers with.
struct NegotiationSettings {
  uint32_t serverVersion = 0x05050000;  // major in the top byte, minor in the next
  uint32_t mask = 0x7FF;                // the capabilities the server grants at most
  uint32_t encryptionMode = 0;          // 0 none, 1 DES, 2 triple DES, 3 substitution
  NegotiationFault fault = NegotiationFault::None;
};

constexpr uint32_t kServerValueDataAccess = 1;  // bit 0 of server value C
constexpr uint32_t kAdminVersion = 1536;        // server value D
constexpr const char kServerCodePage[] = "UTF-8";

// The client's offer: the level range and the capability mask it offers.
struct NegotiationOffer {
  uint32_t lowLevel = 0;
  uint32_t highLevel = 0;
  uint32_t mask = 0;
};

// True when the data start with the product literal: a negotiation record, well formed or not.
bool looksLikeOffer(const uint8_t* data, size_t size);

// Reads an offer; empty with `error` set when it is malformed or names no level in 7..9.
std::optional<NegotiationOffer> readOffer(const uint8_t* data, size_t size, std::string& error);

// Builds the answer to an offer and what it agreed on.  The session bytes come from the
// system's random source; false when it has none.
bool buildAnswer(const NegotiationOffer& offer, const NegotiationSettings& settings, std::vector<uint8_t>& answer,
                 Negotiated& agreed);

// "5.5" (major 1..255, minor 0..255) as the version number; empty when malformed.
std::optional<uint32_t> parseServerVersion(std::string_view text);

}  // namespace crvtestsrv

#endif
