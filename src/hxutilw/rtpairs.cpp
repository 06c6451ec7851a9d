// rtpairs: the keyword=value lists.  Parsing and lookup are written once over the list type;
// the few steps that differ between UTF-16 and narrow text are the overloads of the first
// section.
#include "hxutilw/rtpairs.h"

#include <unicode/uchar.h>

#include <cstring>

#include "hxutilw/ansicp.h"
#include "hxutilw/rterror.h"
#include "hxutilw/rttextunits.h"
#include "ram/ramalloc.h"

namespace {

using rttextunits::unitValue;
using rttextunits::zLength;

// Text equals an ASCII word, ignoring the case of its ASCII letters.
template <typename U>
bool isWord(const U* text, uint32_t length, const char* word) {
  uint32_t n = static_cast<uint32_t>(std::strlen(word));
  if (length != n) return false;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t u = unitValue(text[i]);
    if (u >= 'a' && u <= 'z') u -= 32;
    if (u != static_cast<unsigned char>(word[i])) return false;
  }
  return true;
}

RtStringViewW* newView(const RtValuePairsW&, const char16_t* text, uint32_t length) {
  return new RtStringViewW(text, length);
}
RtStringView* newView(const RtValuePairs& p, const char* text, uint32_t length) {
  return new RtStringView(text, length, p.kind);
}

RtStringViewW stackView(const RtValuePairsW&, const char16_t* text, uint32_t length) {
  return RtStringViewW(text, length);
}
RtStringView stackView(const RtValuePairs& p, const char* text, uint32_t length) {
  return RtStringView(text, length, p.kind);
}

void setTokenView(const RtValuePairsW&, RtTokenW& token, const char16_t* text, uint32_t length) {
  token.set(text, length);
}
void setTokenView(const RtValuePairs& p, RtToken& token, const char* text, uint32_t length) {
  token.setWithKind(text, length, p.kind);
}

RtStringViewW keyView(const RtValuePairsW&, const char16_t* z) { return RtStringViewW(z, zLength(z)); }
RtStringView keyView(const RtValuePairs& p, const char* z) { return RtStringView(z, zLength(z), p.kind); }

void addListName(RtError* record, const char16_t* name) { record->addArg(name); }
void addListName(RtError* record, const char* name) { record->addArgA(name); }
void addKeyArg(RtError* record, const RtStringViewW& key) { record->addArgView(key); }
void addKeyArg(RtError* record, const RtStringView& key) { record->addArgViewA(key); }

template <typename P>
void postParseError(const P& p, uint32_t offset) {
  RtError* record = raiseError(p.listName ? RT_MSG_PARSE_LIST : RT_MSG_PARSE_CONNECT_STRING)->addArgUInt(offset);
  if (p.listName) addListName(record, p.listName);
}

// Appends a message to the newest record and fills its arguments from the first on.
template <typename View>
void appendWithArgs(uint16_t messageId, const View& first, const View* second) {
  appendMsgToNewest(messageId);
  RtError* record = currentNewestError();
  if (record == nullptr) return;
  addKeyArg(record, first);
  if (second != nullptr) addKeyArg(record, *second);
}

template <typename P>
bool isSeparator(const P& p) {
  const auto& t = p.token;
  return t.type != RtTokenEnd && t.type != RtTokenQuoted && t.type != RtTokenUnterminated && t.length == 1 &&
         unitValue(t.text[0]) == unitValue(p.separator);
}

template <typename P>
void readToken(P& p) {
  const uint32_t before = p.scanner.cursor;
  p.scanner.nextToken(p.token, RtScanPlain);
  p.parseCost += p.scanner.cursor - before;
}

// The value after "=": braced, or up to the separator.  The token then covers the value as
// written.  1 after a parse error (an unterminated brace).
template <typename P>
int readValue(P& p) {
  auto& s = p.scanner;
  auto& t = p.token;
  const uint32_t before = s.cursor;
  s.skipBlanks();
  const uint32_t start = s.cursor;
  if (start >= s.length || unitValue(s.text[start]) != '{') {
    s.nextValue(t, p.separator);
    p.parseCost += s.cursor - before;
    return 0;
  }
  // Braced: inside only "}" means anything.  The brace alone decides, before any value scan,
  // which could run over quote characters inside the braces to the end of the text.
  s.cursor = start + 1;
  for (;;) {
    auto c = s.nextChar();
    if (c == nullptr) {
      postParseError(p, start);
      return 1;
    }
    if (s.lastCharSize == 1 && unitValue(*c) == '}') {
      if (s.peekChar(1) != '}') break;
      s.cursor += 1;
    }
  }
  p.parseCost += s.cursor - before;
  setTokenView(p, t, s.text + start, s.cursor - start);
  t.start = start;
  t.type = RtTokenValue;
  return 0;
}

// A hash of a keyword's characters as the dictionary compares them (UTF-16: code points
// upper-cased; narrow: each byte upper-cased in the ANSI code page, which the exact comparison of
// double-byte characters also satisfies), so that keywords equal ignoring case hash alike.
uint64_t mixKeyHash(uint64_t h, uint32_t value) { return (h ^ value) * 0x100000001B3ull; }

uint64_t keyHash(const RtStringViewW& key, uint64_t seed) {
  uint64_t h = mixKeyHash(seed, key.length);
  for (uint32_t i = 0, size = 0; i < key.length; i += size)
    h = mixKeyHash(h, charUpperCodePoint(rtCodePointAt(key.text, key.length, i, &size)));
  return h;
}

uint64_t keyHash(const RtStringView& key, uint64_t seed) {
  uint64_t h = mixKeyHash(seed, key.length);
  for (uint32_t i = 0; i < key.length; ++i) h = mixKeyHash(h, ansiUpperByte(static_cast<unsigned char>(key.text[i])));
  return h;
}

// The keywords one parse has stored, by hash, so that finding a repeated keyword costs a
// comparison or so instead of one per stored pair (a text of many keywords would otherwise cost
// their square).  The seed comes from where the index lives, so a text cannot be built to make
// its keywords collide.
class KeyIndex {
 public:
  KeyIndex() : seed_(0xCBF29CE484222325ull ^ reinterpret_cast<uintptr_t>(this)) {}
  ~KeyIndex() { ramFree(slots_); }
  KeyIndex(const KeyIndex&) = delete;
  KeyIndex& operator=(const KeyIndex&) = delete;

  template <typename View>
  uint64_t hashOf(const View& key) const {
    uint64_t h = keyHash(key, seed_);
    h ^= h >> 33;  // every bit of the hash reaches the slot bits
    h *= 0xFF51AFD7ED558CCDull;
    return h ^ (h >> 33);
  }
  // The index of the stored pair whose keyword equals key ignoring case, or the pair count;
  // each keyword comparison is added to cost.
  template <typename P, typename View>
  uint32_t find(const P& p, const View& key, uint64_t hash, uint64_t& cost) const {
    if (slots_ == nullptr) return p.pairs.count;
    for (uint32_t at = static_cast<uint32_t>(hash) & mask_;; at = (at + 1) & mask_) {
      const Slot& slot = slots_[at];
      if (slot.pairPlusOne == 0) return p.pairs.count;
      if (slot.hash != hash) continue;
      ++cost;
      uint32_t index = slot.pairPlusOne - 1;
      if (p.pairs.itemAt(index)->keyEqualsNoCase(key)) return index;
    }
  }
  // Room for one more keyword; 1 on allocation failure (the index unchanged).
  int reserveOne() {
    if (slots_ != nullptr && (used_ + 1) * 2 <= mask_ + 1) return 0;
    const uint32_t slots = slots_ == nullptr ? 16 : (mask_ + 1) * 2;
    auto* grown = static_cast<Slot*>(ramAllocZeroed(static_cast<size_t>(slots) * sizeof(Slot)));
    if (grown == nullptr) return 1;
    for (uint32_t i = 0; slots_ != nullptr && i <= mask_; ++i) {
      if (slots_[i].pairPlusOne != 0) place(grown, slots - 1, slots_[i]);
    }
    ramFree(slots_);
    slots_ = grown;
    mask_ = slots - 1;
    return 0;
  }
  // Records a stored pair; reserveOne made the room.
  void add(uint64_t hash, uint32_t index) {
    place(slots_, mask_, Slot{hash, index + 1});
    ++used_;
  }

 private:
  struct Slot {
    uint64_t hash;
    uint32_t pairPlusOne;  // 0: empty
  };
  static void place(Slot* slots, uint32_t mask, const Slot& slot) {
    uint32_t at = static_cast<uint32_t>(slot.hash) & mask;
    while (slots[at].pairPlusOne != 0) at = (at + 1) & mask;
    slots[at] = slot;
  }

  uint64_t seed_;
  Slot* slots_ = nullptr;
  uint32_t mask_ = 0;
  uint32_t used_ = 0;
};

// Stores a parsed pair by the keyword rules; 1 after a parse error or on allocation failure.
template <typename P, typename View>
int storePair(P& p, KeyIndex& index, const View& key, const View& value, uint32_t keywordEnd) {
  const bool isDsn = isWord(key.text, key.length, "DSN");
  const bool isDriver = isWord(key.text, key.length, "DRIVER");
  if (isDsn || isDriver) {
    if (p.firstOfDsnDriver == 1) p.firstOfDsnDriver = isDsn ? 2 : 3;
    else if ((p.firstOfDsnDriver == 2 && isDriver) || (p.firstOfDsnDriver == 3 && isDsn)) return 0;  // dropped
  }
  const uint64_t hash = index.hashOf(key);
  if (index.find(p, key, hash, p.parseCost) < p.pairs.count) {
    if (p.allowDuplicates || isDriver) return 0;  // the first occurrence keeps its value
    postParseError(p, keywordEnd);
    appendWithArgs<View>(RT_MSG_ATTRIBUTE_REPEATED, key, nullptr);
    return 1;
  }
  if (index.reserveOne()) return 1;
  auto* keyObject = newView(p, key.text, key.length);
  auto* valueObject = newView(p, value.text, value.length);
  if (keyObject == nullptr || valueObject == nullptr || p.pairs.add(keyObject, valueObject)) {
    delete keyObject;
    delete valueObject;
    return 1;
  }
  // The used bits follow the pairs at every step, so no lookup can pass their end.
  if (p.used.append()) {
    p.pairs.removeAt(p.pairs.count - 1);
    return 1;
  }
  index.add(hash, p.pairs.count - 1);
  return 0;
}

// One pair from the current token on; afterwards the token is the one that follows it.
template <typename P>
int parsePair(P& p, KeyIndex& index) {
  auto& t = p.token;
  if (t.type != RtTokenIdentifier) {
    postParseError(p, t.start);
    return 1;
  }
  const uint32_t keyStart = t.start;
  uint32_t keyEnd = t.start + t.length;
  for (readToken(p); t.type == RtTokenIdentifier; readToken(p)) keyEnd = t.start + t.length;
  auto key = stackView(p, p.scanner.text + keyStart, keyEnd - keyStart);
  if (isWord(key.text, key.length, "ODBC")) return 0;  // stands alone
  if (t.type == '=') {
    // the plain "="
  } else if (t.type > 0xFF && (t.type >> 8) == '=') {
    p.scanner.cursor = t.start + 1;  // only the "=" belongs to the pair
  } else {
    postParseError(p, t.start);
    return 1;
  }
  const uint32_t equalsAt = t.start;
  if (readValue(p)) return 1;
  auto value = stackView(p, t.text, t.type == RtTokenValue ? t.length : 0);
  if (storePair(p, index, key, value, equalsAt)) return 1;
  readToken(p);
  return 0;
}

}  // namespace

namespace {

template <typename P>
int parseOf(P& p) {
  p.pairs.destroyAll();
  p.used.count = 0;
  p.unusedCursor = 0;
  p.firstOfDsnDriver = 1;
  p.parseCost = 0;
  p.scanner.cursor = 0;
  p.scanner.flags &= ~RtScanAtEnd;
  KeyIndex index;
  readToken(p);
  while (p.token.type != RtTokenEnd) {
    if (isSeparator(p)) {
      readToken(p);
      continue;
    }
    if (parsePair(p, index)) return 1;
    if (p.token.type != RtTokenEnd && !isSeparator(p)) {
      postParseError(p, p.token.start);
      return 1;
    }
  }
  return p.resetUsage();
}

template <typename P, typename View>
auto getValueOf(P& p, const View& key) -> decltype(p.pairs.keyAt(0)) {
  uint32_t index = p.pairs.indexOf(key);
  if (index >= p.pairs.count) return nullptr;
  p.used.set(index);
  return static_cast<decltype(p.pairs.keyAt(0))>(p.pairs.valueAt(index));
}

template <typename P, typename U, typename View>
int getValueAliasOf(P& p, const U* key, const U* alias, View** value) {
  *value = nullptr;
  const View keyText = keyView(p, key);
  const View aliasText = keyView(p, alias);
  uint32_t ki = key ? p.pairs.indexOf(keyText) : p.pairs.count;
  uint32_t ai = alias ? p.pairs.indexOf(aliasText) : p.pairs.count;
  auto* kv = ki < p.pairs.count ? static_cast<View*>(p.pairs.valueAt(ki)) : nullptr;
  auto* av = ai < p.pairs.count ? static_cast<View*>(p.pairs.valueAt(ai)) : nullptr;
  if (kv != nullptr && kv->length != 0 && av != nullptr && av->length != 0 && ki != ai) {
    postParseError(p, p.token.start);
    appendWithArgs<View>(RT_MSG_ATTRIBUTE_TWICE, keyText, &aliasText);
    return 1;
  }
  if (kv != nullptr) p.used.set(ki);
  if (av != nullptr) p.used.set(ai);
  if (kv != nullptr && kv->length != 0) *value = kv;
  else if (av != nullptr && av->length != 0) *value = av;
  else *value = kv != nullptr ? kv : av;
  return 0;
}

template <typename P>
int resetUsageOf(P& p) {
  if (p.used.resize(p.pairs.count)) return 1;
  p.unusedCursor = 0;
  return 0;
}

template <typename Str, typename View>
int unbraceOf(const View& value, Str& out) {
  out.clear();
  if (value.length < 2 || unitValue(value.text[0]) != '{' || unitValue(value.text[value.length - 1]) != '}')
    return out.assign(value.text, value.length);
  if (out.assign(value.text + 1, value.length - 2)) return 1;
  // "}}" back to "}"; the copy only shrinks, in place.
  uint32_t w = 0;
  for (uint32_t r = 0; r < out.length; ++r, ++w) {
    out.text[w] = out.text[r];
    if (unitValue(out.text[r]) == '}' && r + 1 < out.length && unitValue(out.text[r + 1]) == '}') ++r;
  }
  out.length = w;
  out.text[w] = 0;
  return 0;
}

// A value that would not read back as itself unless braced.
bool needsBraces(const char16_t* value, uint32_t length, char16_t separator) {
  if (length == 0) return false;
  if (u_isWhitespace(value[0]) || strTrimmedLengthW(value, length) != length) return true;
  for (uint32_t i = 0; i < length; ++i) {
    char16_t u = value[i];
    if (u == separator || u == u';' || u == u'{' || u == u'}' || u == u'\'' || u == u'"' || u == u'`' || u == 0)
      return true;
  }
  return false;
}

int makeStoredValue(RtStringW& out, const char16_t* value, uint32_t length, char16_t separator) {
  if (!needsBraces(value, length, separator)) return out.assign(value, length);
  uint32_t closing = 0;
  for (uint32_t i = 0; i < length; ++i) closing += value[i] == u'}';
  if (length > 0x7FFFFFF0u - closing - 3) return 1;
  if (out.reserve(length + closing + 2)) return 1;
  out.text[out.length++] = u'{';
  for (uint32_t i = 0; i < length; ++i) {
    out.text[out.length++] = value[i];
    if (value[i] == u'}') out.text[out.length++] = u'}';
  }
  out.text[out.length++] = u'}';
  out.text[out.length] = 0;
  return 0;
}

}  // namespace

// ---------------------------------------------------------------- narrow view operations

int RtStringView::equalsNoCaseN(const char* other, uint32_t otherLength) const {
  return strEqualNoCaseNA(text, length, other, otherLength);
}

int16_t RtStringView::compareNoCaseZ(const char* z) const {
  return strCompareNoCaseNA(text, length, z ? z : "", z ? static_cast<uint32_t>(std::strlen(z)) : 0);
}

// ---------------------------------------------------------------- RtBitArray

RtBitArray::~RtBitArray() { ramFree(bits); }

int RtBitArray::resize(uint32_t newCount) {
  uint32_t need = newCount / 8 + 1;
  auto* block = static_cast<uint8_t*>(ramAllocZeroed(need));
  if (block == nullptr) return 1;
  ramFree(bits);
  bits = block;
  bytes = need;
  count = newCount;
  return 0;
}

int RtBitArray::append() {
  uint32_t need = (count + 1) / 8 + 1;
  if (need > bytes) {
    // Twice the room each time, so appending n bits copies O(n) bytes in all.
    if (bytes <= UINT32_MAX / 2 && need < 2 * bytes) need = 2 * bytes;
    auto* block = static_cast<uint8_t*>(ramAllocZeroed(need));
    if (block == nullptr) return 1;
    if (bits != nullptr) std::memcpy(block, bits, bytes);
    ramFree(bits);
    bits = block;
    bytes = need;
  }
  bits[count / 8] &= static_cast<uint8_t>(~(1u << (count % 8)));
  ++count;
  return 0;
}

void RtBitArray::removeAt(uint32_t index) {
  if (index >= count) return;
  for (uint32_t i = index; i + 1 < count; ++i) {
    if (test(i + 1)) bits[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
    else bits[i / 8] &= static_cast<uint8_t>(~(1u << (i % 8)));
  }
  --count;
  bits[count / 8] &= static_cast<uint8_t>(~(1u << (count % 8)));
}

void RtBitArray::set(uint32_t index) {
  if (index < count) bits[index / 8] |= static_cast<uint8_t>(1u << (index % 8));
}

int RtBitArray::test(uint32_t index) const { return index < count && (bits[index / 8] >> (index % 8)) & 1 ? 1 : 0; }

// ---------------------------------------------------------------- RtValuePairsW

RtValuePairsW::RtValuePairsW(const RtStringViewW& text, char16_t separatorUnit, const char16_t* name, uint32_t duplicates)
    : separator(separatorUnit), listName(name), scanner(text), allowDuplicates(duplicates) {
  pairs.noCase = 1;
  pairs.growth = 0;  // doubles when full: a text of many pairs never costs the square of their number
}

RtValuePairsW::~RtValuePairsW() { pairs.destroyAll(); }

void RtValuePairsW::setQuoteChars(char16_t first, char16_t second, char16_t third) {
  scanner.setQuoteChars(first, second, third);
}

int RtValuePairsW::addKeywordChars(const char16_t* z) { return scanner.addStartChars(z); }

int RtValuePairsW::parse() { return parseOf(*this); }

RtStringViewW* RtValuePairsW::getValue(const RtStringViewW& key) { return getValueOf(*this, key); }

RtStringViewW* RtValuePairsW::getValueZ(const char16_t* key) { return getValueOf(*this, keyView(*this, key)); }

int RtValuePairsW::getValueAlias(const char16_t* key, const char16_t* alias, RtStringViewW** value) {
  return getValueAliasOf(*this, key, alias, value);
}

int RtValuePairsW::hasKey(const char16_t* key) const { return pairs.indexOf(keyView(*this, key)) < pairs.count ? 1 : 0; }

uint32_t RtValuePairsW::countUnused() const {
  uint32_t n = 0;
  for (uint32_t i = 0; i < pairs.count; ++i) n += used.test(i) ? 0 : 1;
  return n;
}

RtStringViewW* RtValuePairsW::nextUnusedKey() {
  while (unusedCursor < pairs.count) {
    uint32_t i = unusedCursor++;
    if (!used.test(i)) return pairs.keyAt(i);
  }
  return nullptr;
}

RtStringViewW* RtValuePairsW::keyAt(uint32_t index) const { return pairs.keyAt(index); }

int RtValuePairsW::resetUsage() { return resetUsageOf(*this); }

int RtValuePairsW::setValue(const char16_t* key, uint32_t keyLength, const char16_t* value, uint32_t valueLength,
                            const char16_t* alias, uint32_t aliasLength) {
  if (key == nullptr) return 1;
  if (value == nullptr) valueLength = 0;
  uint32_t index = pairs.indexOf(RtStringViewW(key, keyLength));
  if (index >= pairs.count && alias != nullptr) index = pairs.indexOf(RtStringViewW(alias, aliasLength));

  auto* stored = new RtStringW;
  if (stored == nullptr) return 1;
  if (makeStoredValue(*stored, value, valueLength, separator)) {
    delete stored;
    return 1;
  }
  if (index < pairs.count) {
    RtStringAssociationW* item = pairs.itemAt(index);
    RtObject* old = item->value();
    item->setValue(stored);
    delete old;
    return 0;
  }
  auto* keyCopy = new RtStringW;
  if (keyCopy == nullptr || keyCopy->assign(key, keyLength) || used.append()) {
    delete keyCopy;
    delete stored;
    return 1;
  }
  if (pairs.add(keyCopy, stored)) {
    used.removeAt(used.count - 1);
    delete keyCopy;
    delete stored;
    return 1;
  }
  return 0;
}

int RtValuePairsW::setValueZ(const char16_t* key, const char16_t* value, const char16_t* alias) {
  return setValue(key, zLength(key), value, zLength(value), alias, zLength(alias));
}

void RtValuePairsW::remove(const char16_t* key) {
  uint32_t index = pairs.indexOf(keyView(*this, key));
  if (index >= pairs.count) return;
  pairs.removeAt(index);
  used.removeAt(index);
  if (unusedCursor > index) --unusedCursor;
}

int RtValuePairsW::toString(RtStringW& target) const {
  RtStringW out;
  for (uint32_t i = 0; i < pairs.count; ++i) {
    const RtStringViewW* k = pairs.keyAt(i);
    const auto* v = static_cast<const RtStringViewW*>(pairs.valueAt(i));
    if ((i != 0 && out.appendChar(separator)) || out.append(k->text, k->length) || out.appendChar(u'=') ||
        (v != nullptr && out.append(v->text, v->length)))
      return 1;
  }
  if (out.text == nullptr && out.reserve(0)) return 1;
  out.text[out.length] = 0;
  target.clear();
  target.adopt(out.text, out.capacity, out.length);
  out.text = nullptr;
  out.length = out.capacity = 0;
  return 0;
}

int RtValuePairsW::unbraceValue(const RtStringViewW& value, RtStringW& out) { return unbraceOf(value, out); }

// ---------------------------------------------------------------- RtValuePairs

RtValuePairs::RtValuePairs(const RtStringView& text, RtEncodingKind textKind, char separatorByte, const char* name,
                           uint32_t duplicates)
    : separator(separatorByte), listName(name), scanner(text, textKind), allowDuplicates(duplicates), kind(textKind) {
  pairs.noCase = 1;
  pairs.growth = 0;
}

RtValuePairs::~RtValuePairs() { pairs.destroyAll(); }

void RtValuePairs::setQuoteChars(char first, char second, char third) { scanner.setQuoteChars(first, second, third); }

int RtValuePairs::addKeywordChars(const char* z) { return scanner.addStartChars(z); }

int RtValuePairs::parse() { return parseOf(*this); }

RtStringView* RtValuePairs::getValue(const RtStringView& key) { return getValueOf(*this, key); }

RtStringView* RtValuePairs::getValueZ(const char* key) { return getValueOf(*this, keyView(*this, key)); }

int RtValuePairs::getValueAlias(const char* key, const char* alias, RtStringView** value) {
  return getValueAliasOf(*this, key, alias, value);
}

RtStringView* RtValuePairs::keyAt(uint32_t index) const { return pairs.keyAt(index); }

int RtValuePairs::resetUsage() { return resetUsageOf(*this); }

int RtValuePairs::unbraceValue(const RtStringView& value, RtString& out) {
  RtEncodingKind valueKind = value.kind;
  int failed = unbraceOf(value, out);
  out.kind = valueKind;
  return failed;
}
