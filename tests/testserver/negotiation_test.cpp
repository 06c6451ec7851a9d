// The test server's side of the connect negotiation: its settings, the reader of the client's
// offer (hostile counts and lengths refused before anything is read), the answer's items and
// each broken answer, and the session cipher against the client core's own.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config.h"
#include "negotiation.h"
#include "options.h"
#include "support/strm_buffers.h"
#include "wire_cipher.h"

namespace crvtestsrv {
namespace {

using Bytes = std::vector<uint8_t>;

// Tests the negotiation settings, readOffer, buildAnswer and WireCipher by direct calls, with no
// connection involved. offer() and items() share one layout: a nine-byte literal, a big-endian
// 32-bit count, then items of id, length and value. The offer tests damage a good offer in one way
// at a time, and the answer tests split the result by id to compare single values. The cipher test
// starts two objects from the same agreement, one to seal and one to open.
void put32(Bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}
// The caller must make sure four bytes exist at the position, as nothing is checked here. Widening
// before the shift keeps a top byte of 0x80 or more out of a signed int's sign bit.
uint32_t get32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// A negative count writes the true number of items, 6; zero or more is written as given, so the
// header can disagree with what follows. The whole offer is 13 + 6 * 12 = 85 bytes.
Bytes offer(uint32_t low = 7, uint32_t high = 9, uint32_t mask = 0x7FF, int32_t count = -1) {
  Bytes b{'C', 'o', 'r', 'v', 'a', 'n', 't', 'i', 's'};
  const std::pair<uint32_t, uint32_t> items[] = {{1, low}, {2, high}, {4, 0}, {5, 0}, {8, mask}, {13, 0xFFFFFFFF}};
  put32(b, count >= 0 ? uint32_t(count) : 6);
  for (auto [id, v] : items) {
    put32(b, id);
    put32(b, 4);
    put32(b, v);
  }
  return b;
}

// The answer's items by id (the last of each id).
std::map<uint32_t, Bytes> items(const Bytes& answer) {
  std::map<uint32_t, Bytes> out;
  // The first item follows nine bytes of literal and four of count.
  size_t at = 13;
  const uint32_t count = get32(answer, 9);
  // The count is not trusted alone: the walk also ends when the bytes do, so an answer that claims
  // too many items still yields those it holds.
  for (uint32_t i = 0; i < count && at + 8 <= answer.size(); ++i) {
    const uint32_t id = get32(answer, at), length = get32(answer, at + 4);
    at += 8;
    if (at + length > answer.size()) break;
    out[id] = Bytes(answer.begin() + long(at), answer.begin() + long(at + length));
    at += length;
  }
  return out;
}

TEST(Negotiation, SettingsHaveTheirDefaultsAndRanges) {
  ServerConfig config;
  EXPECT_EQ(0x05050000u, config.negotiation.serverVersion);
  EXPECT_EQ(0u, config.negotiation.encryptionMode);
  EXPECT_EQ(30000u, config.logonDeadlineMs);
  // An empty string means the setting was accepted; otherwise the text is the error.
  EXPECT_EQ("", setServerKey(config, "server_version", "4.10"));
  // The major number fills the top byte and the minor the next, both read as decimal: 4.10 gives
  // 04 and 0A.
  EXPECT_EQ(0x040A0000u, config.negotiation.serverVersion);
  EXPECT_EQ("", setServerKey(config, "encryption", "3"));
  EXPECT_EQ("", setServerKey(config, "logon_deadline_ms", "250"));
  EXPECT_EQ(250u, config.logonDeadlineMs);
  for (const char* bad : {"5", "5.", ".5", "0.9", "256.0", "5.256", "5.5.5", "a.b", "-1.0", ""})
    EXPECT_NE("", setServerKey(config, "server_version", bad)) << bad;
  EXPECT_NE("", setServerKey(config, "encryption", "4"));
  EXPECT_NE("", setServerKey(config, "logon_deadline_ms", "0"));
  EXPECT_NE("", setServerKey(config, "negotiation_fault", "No-Data"));
  for (const char* name : {"none", "no-data", "no-literal", "short-item", "count-overrun", "code-page-length", "level",
                           "value-c", "version", "mask-outside", "mode", "no-mode"}) {
    EXPECT_EQ("", setServerKey(config, "negotiation_fault", name)) << name;
    // The name must survive the round trip from text to fault and back.
    EXPECT_STREQ(name, negotiationFaultName(config.negotiation.fault));
  }
}

TEST(Negotiation, OffersAreReadOnlyWhenWellFormed) {
  std::string error;
  // The pointer and the size come from two separate but equal offers; both temporaries live until
  // the statement ends, so the pointer holds during the call.
  std::optional<NegotiationOffer> good = readOffer(offer().data(), offer().size(), error);
  ASSERT_TRUE(good.has_value()) << error;
  EXPECT_EQ(9u, good->highLevel);
  EXPECT_EQ(0x7FFu, good->mask);
  struct Case {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"empty", {}},
      {"a count the bytes cannot hold", offer(7, 9, 0x7FF, 0x7FFFFFFF)},
      {"one item too many", offer(7, 9, 0x7FF, 7)},
      {"levels above 9", offer(10, 12)},
      {"levels below 7", offer(1, 6)},
      {"levels reversed", offer(9, 7)},
      {"no items", offer(7, 9, 0x7FF, 0)},
  };
  for (const Case& c : cases) EXPECT_FALSE(readOffer(c.bytes.data(), c.bytes.size(), error).has_value()) << c.what;
  // An item whose length runs past the record, and a level item of the wrong length.
  Bytes longItem = offer();
  // This is the low byte of the first item's length, after 13 bytes of header, 4 of id and 3
  // higher length bytes. The length goes from 4 to 240, while only 64 bytes follow it.
  longItem[13 + 4 + 3] = 0xF0;
  EXPECT_FALSE(readOffer(longItem.data(), longItem.size(), error).has_value());
  Bytes shortLevel = offer();
  // A length of 2 still lies within the record, so only a check of the level item's own size can
  // refuse it.
  shortLevel[13 + 4 + 3] = 2;
  EXPECT_FALSE(readOffer(shortLevel.data(), shortLevel.size(), error).has_value());
  // Every cut of a good offer is refused, never read past (the buffer is exact).
  const Bytes whole = offer();
  for (size_t n = 0; n < whole.size(); ++n) {
    Bytes cut(whole.begin(), whole.begin() + long(n));
    EXPECT_FALSE(readOffer(cut.empty() ? nullptr : cut.data(), cut.size(), error).has_value()) << n;
  }
}

TEST(Negotiation, TheAnswerCarriesTheAgreement) {
  NegotiationSettings settings;
  settings.encryptionMode = 2;
  settings.mask = 0x0F0;
  Bytes answer;
  Negotiated agreed;
  // The offer's upper level, 8, is the one agreed, and the settings' mask 0x0F0 lies wholly inside
  // the offered 0x3FF.
  ASSERT_TRUE(buildAnswer(NegotiationOffer{7, 8, 0x3FF}, settings, answer, agreed));
  ASSERT_EQ(0, std::memcmp(answer.data(), "Corvantis", 9));
  std::map<uint32_t, Bytes> got = items(answer);
  EXPECT_EQ(8u, get32(got[3], 0));
  EXPECT_EQ(1u, get32(got[6], 0) & 1);
  EXPECT_EQ(0x05050000u, get32(got[7], 0));
  EXPECT_EQ(0x0F0u, get32(got[9], 0));
  // The text carries its own four-byte length inside the item, so the item is 9 bytes for 5
  // characters.
  EXPECT_EQ(Bytes({0, 0, 0, 5, 'U', 'T', 'F', '-', '8'}), got[10]);
  EXPECT_EQ(2u, get32(got[11], 0));
  ASSERT_EQ(12u, got[12].size());
  // The eight session bytes follow a four-byte prefix and must equal those kept in the agreement,
  // since the cipher is started from that.
  EXPECT_EQ(0, std::memcmp(got[12].data() + 4, agreed.sessionValue, 8));
  EXPECT_EQ(1536u, get32(got[13], 0));
  EXPECT_EQ(8u, agreed.level);
  EXPECT_EQ(2u, agreed.encryptionMode);
  // Two answers never share their session bytes.
  Negotiated again;
  ASSERT_TRUE(buildAnswer(NegotiationOffer{7, 8, 0x3FF}, settings, answer, again));
  EXPECT_NE(0, std::memcmp(agreed.sessionValue, again.sessionValue, 8));
}

TEST(Negotiation, EachBrokenAnswerBreaksWhatItNames) {
  auto build = [](NegotiationFault fault) {
    NegotiationSettings settings;
    settings.fault = fault;
    Bytes answer;
    Negotiated agreed;
    EXPECT_TRUE(buildAnswer(NegotiationOffer{7, 9, 0x0FF}, settings, answer, agreed));
    return answer;
  };
  EXPECT_TRUE(build(NegotiationFault::NoData).empty());
  EXPECT_NE(0, std::memcmp(build(NegotiationFault::NoLiteral).data(), "Corvantis", 9));
  EXPECT_EQ(2u, items(build(NegotiationFault::ShortItem))[3].size());
  Bytes overrun = build(NegotiationFault::CountOverrun);
  // The count claims three items more than a sound answer has.
  EXPECT_EQ(items(build(NegotiationFault::None)).size() + 3, get32(overrun, 9));
  Bytes page = items(build(NegotiationFault::CodePageLength))[10];
  // The true text length is the item less its four-byte prefix; the fault states one more, so
  // UTF-8 is announced as 6 bytes.
  EXPECT_EQ(page.size() - 4 + 1, get32(page, 0));
  // Level 6 is just below the offered range of 7 to 9.
  EXPECT_EQ(6u, get32(items(build(NegotiationFault::Level))[3], 0));
  EXPECT_EQ(0u, get32(items(build(NegotiationFault::ValueC))[6], 0));
  EXPECT_EQ(0u, get32(items(build(NegotiationFault::Version))[7], 0));
  // Clearing the offered bits 0x0FF must leave something, which proves a bit was set that the
  // client never offered.
  EXPECT_NE(0u, get32(items(build(NegotiationFault::MaskOutside))[9], 0) & ~0x0FFu);
  EXPECT_EQ(4u, get32(items(build(NegotiationFault::Mode))[11], 0));
  // Looks for the id itself, because indexing the map would create an empty item and hide that it
  // is missing.
  EXPECT_EQ(0u, items(build(NegotiationFault::NoMode)).count(11));
}

TEST(Negotiation, TheCipherOpensWhatItSealsInStepAcrossMessages) {
  crvtest::BufferManager buffers;
  for (uint32_t mode : {1u, 2u, 3u}) {
    Negotiated agreed;
    agreed.encryptionMode = mode;
    std::memcpy(agreed.sessionValue, "IVIVIVIV", 8);
    // Each end has its own object, because the state one builds up while sealing must be matched
    // by the other while opening.
    WireCipher sealer, opener;
    ASSERT_TRUE(sealer.start(agreed, buffers.get()));
    ASSERT_TRUE(opener.start(agreed, buffers.get()));
    // Three messages go through the same pair in order, so an end that lost step after the first
    // would fail on a later one.
    for (int i = 0; i < 3; ++i) {
      Bytes plain = {uint8_t(i), 'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'};
      Bytes sealed = plain;
      ASSERT_TRUE(sealer.seal(sealed)) << mode;
      EXPECT_NE(plain, sealed) << mode;
      Bytes opened;
      // The server's incoming direction is the other end's outgoing one: a sealer's output
      // opens with the same settings.
      ASSERT_TRUE(opener.open(sealed.data(), sealed.size(), opened)) << mode;
      EXPECT_EQ(plain, opened) << mode;
    }
    // Mode 3 is left out because the whole-block rule is only expected of modes 1 and 2.
    if (mode != 3) {
      Bytes junk(7, 0x11);  // not a whole number of blocks
      Bytes opened;
      EXPECT_FALSE(opener.open(junk.data(), junk.size(), opened)) << mode;
    }
  }
}

}  // namespace
}  // namespace crvtestsrv
