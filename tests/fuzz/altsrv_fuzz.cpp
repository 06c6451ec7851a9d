// Fuzz target for the parse of ALTERNATESERVERS.  The input bytes are widened one per UTF-16 unit,
// and then read two per unit, each into a buffer of exactly its count, so that any read past the
// text is caught by the sanitizers.  A parsed table must hold at most one server per two
// characters (plus the first), no server more items than there are keywords, and every value
// inside the text or at a keyword's default; an error must name a place inside the text or a
// keyword.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "framework/altsrv.h"
#include "framework/fwmsg.h"

namespace {

const char16_t* const kLong[] = {u"Host", u"Port", u"*ServerDataSource", u""};
const char16_t* const kShort[] = {u"HST", u"PRT", u"*SDSN", u""};
const char16_t* const kDefaults[] = {u"", u"", u"Default"};

bool inside(const char16_t* p, uint32_t n, const char16_t* text, uint32_t length) {
  return n == 0 || (p >= text && p + n <= text + length);
}

void check(const std::vector<char16_t>& text) {
  const uint32_t length = static_cast<uint32_t>(text.size());
  const FailoverKeywords keywords(kLong, kShort, kDefaults);
  FailoverTable table;
  AltServerError error;
  const int rc = fwParseAlternateServers(text.data(), length, keywords, table, error);
  if (table.count > length / 2 + 1) std::abort();
  for (uint32_t s = 0; s < table.count; ++s) {
    if (table.servers[s].count > keywords.count) std::abort();
    for (uint32_t i = 0; i < table.servers[s].count; ++i) {
      const FailoverItem& item = table.servers[s].items[i];
      if (!inside(item.value, item.valueLength, text.data(), length) && item.value != kDefaults[2]) std::abort();
      if (keywords.find(item.keyword, item.keywordLength) < 0) std::abort();
    }
  }
  if (rc == 0) {
    if (error.messageId != 0 || table.count == 0) std::abort();
  } else if (rc == FW_MSG_ALTSRV_SYNTAX || rc == FW_MSG_ALTSRV_INVALID) {
    if (!inside(error.text, error.length, text.data(), length)) std::abort();
  } else if (rc == FW_MSG_ALTSRV_REPEATED || rc == FW_MSG_ALTSRV_MISSING) {
    if (keywords.find(error.text, error.length) < 0) std::abort();
  } else if (rc != 1) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  check(std::vector<char16_t>(data, data + size));
  // The same bytes taken two at a time (low byte first), so that the text can hold any unit,
  // surrogates among them.
  std::vector<char16_t> units(size / 2);
  for (size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(data[2 * i] | (static_cast<unsigned>(data[2 * i + 1]) << 8));
  check(units);
  return 0;
}
