// altsrv: the failover keywords, the server table, the parse of ALTERNATESERVERS and the
// load-balancing seed.
#include "framework/altsrv.h"

#include <atomic>
#include <cstring>

#include "framework/fwmsg.h"
#include "hxutilw/perthread.h"
#include "hxutilw/rtstrw.h"
#include "ram/ramalloc.h"

namespace {

// Reads the ALTERNATESERVERS text into a table of servers, each a list of keyword and value items,
// and steps the seed for load balancing. FailoverKeywords is built first and gives the parser its
// names, defaults and optional marks; the parser then adds one server per comma-separated group to
// a FailoverTable. Parsed values and keywords are pointers into the source text and the keyword
// lists, so both must outlive the table. The seed is separate: one atomic shared by the process.
uint32_t unitLength(const char16_t* z) {
  uint32_t n = 0;
  while (z[n] != 0) ++n;
  return n;
}

// Sets the flag but never clears it, so a caller can pass one flag through two names and learn
// whether either had a star. The result points into the given text.
const char16_t* withoutStar(const char16_t* keyword, bool* starred) {
  if (keyword != nullptr && keyword[0] == u'*') {
    if (starred != nullptr) *starred = true;
    return keyword + 1;
  }
  return keyword;
}

// A blank at that place of the counted text.  The last unit is tested alone: as the lead of a
// pair it would have the unit after the text looked at.
bool isBlank(const char16_t* text, uint32_t at, uint32_t length) {
  if (at + 1 < length) return charIsSpaceW(text + at) != 0;
  const char16_t last[2] = {text[at], 0};
  return charIsSpaceW(last) != 0;
}

}  // namespace

FailoverKeywords::FailoverKeywords(const char16_t* const* longs, const char16_t* const* shorts,
                                   const char16_t* const* defaults) {
  if (longs == nullptr) return;
  bool shortsEnded = shorts == nullptr;
  for (uint32_t i = 0; i < MaxKeywords && longs[i] != nullptr && longs[i][0] != 0; ++i) {
    bool star = false;
    longKeyword[i] = withoutStar(longs[i], &star);
    // The first null or empty entry ends the short list for good. Later entries are not read, as
    // the array may stop there while the long list goes on.
    if (!shortsEnded && (shorts[i] == nullptr || shorts[i][0] == 0)) shortsEnded = true;
    if (!shortsEnded) {
      const char16_t* s = withoutStar(shorts[i], &star);
      // An entry of just "*" makes the keyword optional without giving it a short name.
      shortKeyword[i] = s[0] != 0 ? s : nullptr;
    }
    // The defaults list has no end marker of its own: one entry per long keyword.
    defaultValue[i] = defaults != nullptr && defaults[i] != nullptr && defaults[i][0] != 0 ? defaults[i] : nullptr;
    optional[i] = star;
    count = i + 1;
  }
}

// Long names are tried across the whole list before any short one, so a short name that equals
// another keyword's long name loses to it.
int32_t FailoverKeywords::find(const char16_t* text, uint32_t length) const {
  for (uint32_t i = 0; i < count; ++i) {
    if (strEqualNoCaseZNW(longKeyword[i], text, length)) return static_cast<int32_t>(i);
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (shortKeyword[i] != nullptr && strEqualNoCaseZNW(shortKeyword[i], text, length)) return static_cast<int32_t>(i);
  }
  return -1;
}

FailoverTable::~FailoverTable() {
  for (uint32_t i = 0; i < count; ++i) {
    // One flag covers the whole server: its values must be either all copies or all borrowed,
    // since a borrowed one would be freed here too.
    if (ownsValues[i]) {
      for (uint32_t k = 0; k < servers[i].count; ++k) ramFree(const_cast<char16_t*>(servers[i].items[k].value));
    }
    ramFree(servers[i].items);
  }
  ramFree(servers);
  ramFree(ownsValues);
}

// Room grows 4, 8, 16 and so on. Growth moves the array, so a FailoverServer pointer is good only
// until the next addServer. itemRoom is final: addItem does not check it.
FailoverServer* FailoverTable::addServer(uint32_t itemRoom) {
  if (count == capacity) {
    const uint32_t grown = capacity == 0 ? 4 : capacity * 2;
    void* block = servers;
    void* flags = ownsValues;
    // Both arrays grow before either is used; a failure leaves the old ones as they were.
    void* newServers = ramAlloc(grown * sizeof(FailoverServer));
    void* newFlags = newServers != nullptr ? ramAlloc(grown) : nullptr;
    if (newFlags == nullptr) {
      ramFree(newServers);
      return nullptr;
    }
    if (count > 0) {
      std::memcpy(newServers, block, count * sizeof(FailoverServer));
      std::memcpy(newFlags, flags, count);
    }
    ramFree(block);
    ramFree(flags);
    servers = static_cast<FailoverServer*>(newServers);
    ownsValues = static_cast<uint8_t*>(newFlags);
    capacity = grown;
  }
  auto* items = static_cast<FailoverItem*>(ramAllocZeroed((itemRoom == 0 ? 1 : itemRoom) * sizeof(FailoverItem)));
  if (items == nullptr) return nullptr;
  servers[count].items = items;
  servers[count].count = 0;
  ownsValues[count] = 0;
  // The count rises last, so after a failure the destructor sees only complete servers.
  return &servers[count++];
}

int FailoverTable::addItem(FailoverServer* server, const char16_t* keyword, const char16_t* value,
                           uint32_t valueLength, int ownValue) {
  const char16_t* stored = value;
  if (ownValue) {
    char16_t* copy = ramDupW(value, valueLength);
    if (copy == nullptr) return 1;
    stored = copy;
    ownsValues[server - servers] = 1;
  }
  FailoverItem& item = server->items[server->count++];
  item.keyword = keyword;
  item.keywordLength = unitLength(keyword);
  item.value = stored;
  item.valueLength = valueLength;
  return 0;
}

const FailoverItem* FailoverTable::findItem(const FailoverServer& server, const char16_t* keyword) {
  for (uint32_t i = 0; i < server.count; ++i) {
    // Compares addresses, not text: pass the longKeyword pointer that the item was added with.
    if (server.items[i].keyword == keyword) return &server.items[i];
  }
  return nullptr;
}

// Returns 0, 1 when out of memory, or a message id with the offending text in error. With B
// optional and without a default, "(A=1:B=2,A=3)" gives two servers, of two items and one.
int fwParseAlternateServers(const char16_t* text, uint32_t length, const FailoverKeywords& keywords,
                            FailoverTable& table, AltServerError& error) {
  error = AltServerError();
  uint32_t at = 0;
  auto syntax = [&](uint32_t where) {
    error.messageId = FW_MSG_ALTSRV_SYNTAX;
    error.text = text + where;
    error.length = length - where;
    return static_cast<int>(error.messageId);
  };
  auto blanks = [&] {
    while (at < length && isBlank(text, at, length)) ++at;
  };
  if (length == 0 || text[0] != u'(') return syntax(0);
  ++at;
  for (;;) {
    // Room for one item per keyword is enough: seen refuses repeats, and defaults go only to
    // keywords not given.
    FailoverServer* server = table.addServer(keywords.count);
    if (server == nullptr) return 1;
    bool seen[FailoverKeywords::MaxKeywords] = {};
    for (;;) {
      // attribute := blanks keyword blanks "=" blanks value blanks
      blanks();
      const uint32_t keywordStart = at;
      while (at < length && text[at] != u'=' && text[at] != u',' && text[at] != u')' && text[at] != u':' &&
             !isBlank(text, at, length))
        ++at;
      const uint32_t keywordLength = at - keywordStart;
      if (keywordLength == 0) return syntax(keywordStart);
      const int32_t k = keywords.find(text + keywordStart, keywordLength);
      if (k < 0) {
        error.messageId = FW_MSG_ALTSRV_INVALID;
        error.text = text + keywordStart;
        error.length = keywordLength;
        return error.messageId;
      }
      // Long and short names lead to the same index, so giving both counts as a repeat.
      if (seen[k]) {
        error.messageId = FW_MSG_ALTSRV_REPEATED;
        error.text = keywords.longKeyword[k];
        error.length = unitLength(keywords.longKeyword[k]);
        return error.messageId;
      }
      seen[k] = true;
      blanks();
      if (at >= length || text[at] != u'=') return syntax(at);
      ++at;
      blanks();
      uint32_t valueStart = at;
      uint32_t valueEnd = at;
      // Quotes let a value hold blanks and the delimiters: " a:b " in quotes becomes a:b. There is
      // no escape for a quote inside.
      if (at < length && text[at] == u'"') {
        ++at;
        blanks();
        valueStart = at;
        while (at < length && text[at] != u'"') ++at;
        if (at >= length) return syntax(valueStart);
        valueEnd = at;
        while (valueEnd > valueStart && isBlank(text, valueEnd - 1, length)) --valueEnd;
        ++at;
      } else {
        while (at < length && text[at] != u':' && text[at] != u',' && text[at] != u')' &&
               !isBlank(text, at, length))
          ++at;
        valueEnd = at;
      }
      if (table.addItem(server, keywords.longKeyword[k], text + valueStart, valueEnd - valueStart, 0) != 0) return 1;
      blanks();
      if (at >= length) return syntax(at);
      if (text[at] == u':') {
        ++at;
        continue;
      }
      if (text[at] == u',' || text[at] == u')') break;
      return syntax(at);
    }
    // The server ends: every required keyword given, the optional ones with a default filled in.
    for (uint32_t k = 0; k < keywords.count; ++k) {
      if (seen[k]) continue;
      if (!keywords.optional[k]) {
        error.messageId = FW_MSG_ALTSRV_MISSING;
        error.text = keywords.longKeyword[k];
        error.length = unitLength(keywords.longKeyword[k]);
        return error.messageId;
      }
      if (keywords.defaultValue[k] != nullptr &&
          table.addItem(server, keywords.longKeyword[k], keywords.defaultValue[k],
                        unitLength(keywords.defaultValue[k]), 0) != 0)
        return 1;
    }
    if (text[at++] == u')') return 0;
  }
}

/* ---- the load-balancing seed ---- */

namespace {

constexpr uint32_t kUnseeded = 0xFFFFFFFFu;
std::atomic<uint32_t> gSeed{kUnseeded};

uint32_t nextSeed(uint32_t seed) {
  // A thread id is below 2^31 and so never the unseeded mark.
  if (seed == kUnseeded) return rtCurrentThreadId() & 0x7FFFFFFFu;
  // The seed climbs in steps of 9901 and is folded back once past the limit: 1000000000 gives
  // 1000009901, and that gives 7218. No result can equal the unseeded mark.
  if (seed <= 1000000000u) return seed + 9901u;
  return seed % 9973u;
}

}  // namespace

// A failed exchange reloads seed, so next is worked out again and concurrent callers each take
// their own step. Relaxed order is enough, as the seed guards no other data.
uint32_t fwAdvanceLoadBalancingSeed() {
  uint32_t seed = gSeed.load(std::memory_order_relaxed);
  uint32_t next = nextSeed(seed);
  while (!gSeed.compare_exchange_weak(seed, next, std::memory_order_relaxed)) next = nextSeed(seed);
  return next;
}

void fwResetLoadBalancingSeed() { gSeed.store(kUnseeded); }
