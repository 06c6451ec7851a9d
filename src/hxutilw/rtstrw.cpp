// rtstrw: the UTF-16 view, owning string, in-place rewriter and upper-case cache.
#include "hxutilw/rtstrw.h"

#include <unicode/ustring.h>

#include <cstring>

#include "hxutilw/ansicp.h"
#include "hxutilw/convert.h"
#include "hxutilw/rtdbcs.h"
#include "hxutilw/rtstrbuf.h"
#include "hxutilw/strpost.h"
#include "ram/ramalloc.h"

namespace {

// Because the cap sits just under 2^31, capped lengths still convert to the int32_t counts that
// ICU takes, and adding a terminator cannot wrap a uint32_t.
constexpr uint32_t kMaxUnits = 0x7FFFFFF0u;  // a computed size beyond this is refused

// The ranges may overlap, hence memmove. The zero test keeps a null pointer that comes with an
// empty text away from it.
inline void moveUnits(char16_t* target, const char16_t* source, uint32_t count) {
  if (count != 0) std::memmove(target, source, count * sizeof(char16_t));
}

}  // namespace

// ---------------------------------------------------------------- RtStringViewW

RtStringViewW::RtStringViewW(const char16_t* z) : length(z ? strLenW(z) : 0), text(const_cast<char16_t*>(z)) {}

// Stepping by whole characters keeps the trail unit of a pair from matching on its own. A start at
// or past the end gives length, so callers test the result against length.
uint32_t RtStringViewW::findChar(char16_t unit, uint32_t start) const {
  if (text == nullptr) return length;
  for (uint32_t i = start; i < length; i += rtCharSizeAt(text, length, i)) {
    if (text[i] == unit) return i;
  }
  return length;
}

uint32_t RtStringViewW::find(const char16_t* pattern, uint32_t start) const {
  if (text == nullptr || pattern == nullptr || start >= length) return length;
  const char16_t* hit = strFindSubNW(text + start, length - start, pattern, strLenW(pattern));
  return hit ? static_cast<uint32_t>(hit - text) : length;
}

// Texts that differ only in case hash alike, and units after the sixth do not count. For "ab" the
// sum is 65 + (66 << 3) = 593. Six units of 0xFFFF still sum to less than 2^32, so nothing wraps.
uint32_t RtStringViewW::hash() const {
  char16_t units[6];
  uint32_t n = length < 6 ? length : 6;
  for (uint32_t i = 0; i < n; ++i) units[i] = text[i];
  strUpperNW(units, n);
  uint32_t sum = 0;
  for (uint32_t i = 0; i < n; ++i) sum += static_cast<uint32_t>(units[i]) << (3 * i);
  return sum;
}

// The cast is unchecked: other must really be an RtStringViewW or a class derived from it.
int16_t RtStringViewW::compare(const RtObject* other) const {
  const auto* view = static_cast<const RtStringViewW*>(other);
  return strCompareNoCaseNW(text, length, view->text, view->length);
}

uint16_t RtStringViewW::countChar(char16_t unit) const {
  uint16_t n = 0;
  for (uint32_t i = 0; i < length && text[i] != 0; i += rtCharSizeAt(text, length, i)) {
    if (text[i] == unit) ++n;
  }
  return n;
}

int RtStringViewW::equals(const RtStringViewW& other) const {
  return strEqualCountedW(text, length, other.text, other.length);
}
int RtStringViewW::equalsZ(const char16_t* z) const { return strEqualNZW(text, length, z); }
int RtStringViewW::equalsNoCaseZ(const char16_t* z) const { return strEqualNoCaseNZW(text, length, z); }
int RtStringViewW::equalsNoCaseN(const char16_t* other, uint32_t otherLength) const {
  return strEqualNoCaseNW(text, length, other, otherLength);
}
int RtStringViewW::contains(char16_t unit) const { return length != 0 && findChar(unit, 0) < length ? 1 : 0; }

// Whatever unit comes first is taken as the quote. Text after the closing quote is ignored, and a
// missing closing quote means the text runs to the end: 'it''s' x appends it's. After a failure
// the target may already hold part of the text, and no terminator is written.
int RtStringViewW::appendUnquotedTo(RtStringW& target) const {
  if (length == 0) return 0;
  char16_t quoteChar = text[0];
  uint32_t i = 1;
  while (i < length) {
    char16_t unit = text[i];
    if (unit == quoteChar) {
      if (i + 1 < length && text[i + 1] == quoteChar) {
        if (target.appendChar(quoteChar)) return 1;
        i += 2;
        continue;
      }
      break;  // the closing quote
    }
    uint32_t size = rtCharSizeAt(text, length, i);
    if (target.append(text + i, size)) return 1;
    i += size;
  }
  return 0;
}

int strEqualCountedW(const char16_t* a, uint32_t aLength, const char16_t* b, uint32_t bLength) {
  if (aLength != bLength) return 0;
  for (uint32_t i = 0; i < aLength; ++i) {
    if (a[i] != b[i]) return 0;
  }
  return 1;
}

// ---------------------------------------------------------------- RtStringW

RtStringW::~RtStringW() {
  // An attached buffer belongs to the caller and stays; the narrow copy is the string's own in
  // either case.
  if (owns) ramFree(text);
  ramFree(multiByte);
}

// A new buffer holding count units copied from source, terminated; source need not be aligned
// and may lie in the string's own buffer, which is released only after the copy.
static int assignCopy(RtStringW& s, const void* source, uint32_t count) {
  if (count > kMaxUnits) return rtstrbuf::refuseSize();
  auto* buffer = static_cast<char16_t*>(ramAlloc((count + 1) * sizeof(char16_t)));
  if (buffer == nullptr) return 1;
  if (count != 0) std::memcpy(buffer, source, count * sizeof(char16_t));
  buffer[count] = 0;
  // The old text is given up here, after the last step that can fail, so a failed assignment
  // leaves the string as it was.
  s.adopt(buffer, count + 1, count);
  return 0;
}

int RtStringW::assign(const char16_t* source, uint32_t count) { return assignCopy(*this, source, count); }

// Null gives an empty but allocated string: one unit that holds the terminator.
int RtStringW::assignZ(const char16_t* z) { return assign(z, z ? strLenW(z) : 0); }

// The conversion goes into a fresh buffer that is adopted at the end, so a failure leaves the
// previous text in place.
int RtStringW::assignMultiByte(const char* bytes, uint32_t count, RtEncodingKind kind) {
  if (kind == RtEncodingUtf16) return assignCopy(*this, bytes, count);
  if (count > kMaxUnits / 2) return rtstrbuf::refuseSize();
  // UTF-8 never yields more units than it has bytes: a four-byte sequence becomes a pair, two
  // units. The ANSI branch allows two units per byte. The extra unit is for the terminator, and
  // the limit of half the cap keeps 2 * count + 1 from wrapping.
  uint32_t room = kind == RtEncodingAnsi ? 2 * count + 1 : count + 1;
  auto* buffer = static_cast<char16_t*>(ramAlloc(room * sizeof(char16_t)));
  if (buffer == nullptr) return 1;
  int32_t produced;
  if (kind == RtEncodingAnsi) {
    // A character whose bytes run past the end of the text is not converted.
    uint32_t whole = 0;
    // With three bytes left to convert and a double-byte character starting at the third, size is
    // 2 but one byte remains, so whole stops at 2.
    while (whole < count) {
      uint32_t size = charSizeA(bytes + whole, RtEncodingAnsi);
      if (size > count - whole) break;
      whole += size;
    }
    produced = ansiToUtf16(bytes, whole, buffer, room - 1);
  } else {
    UErrorCode status = U_ZERO_ERROR;
    // The capacity passed leaves out the terminator's unit. A text that fills it exactly gives an
    // ICU warning, not a failure, and the terminator is written below. Malformed UTF-8 sets a
    // failure status.
    u_strFromUTF8(buffer, static_cast<int32_t>(room - 1), &produced, bytes, static_cast<int32_t>(count), &status);
    if (U_FAILURE(status)) produced = -1;
  }
  if (produced < 0) {
    ramFree(buffer);
    strPostConversionFailed();
    return 1;
  }
  buffer[produced] = 0;
  adopt(buffer, room, static_cast<uint32_t>(produced));
  return 0;
}

// Unlike ensureCapacity this drops the current text: the string ends up empty and terminated, with
// room for units units besides the terminator.
int RtStringW::reserve(uint32_t units) {
  if (units > kMaxUnits) return rtstrbuf::refuseSize();
  auto* buffer = static_cast<char16_t*>(ramAlloc((units + 1) * sizeof(char16_t)));
  if (buffer == nullptr) return 1;
  buffer[0] = 0;
  adopt(buffer, units + 1, 0);
  return 0;
}

void RtStringW::adopt(char16_t* buffer, uint32_t bufferCapacity, uint32_t bufferLength) {
  // The pointer test lets a string adopt the buffer it already owns, to set new sizes, without
  // releasing it first.
  if (owns && text != buffer) ramFree(text);
  text = buffer;
  capacity = bufferCapacity;
  length = bufferLength;
  owns = 1;
}

void RtStringW::attach(char16_t* buffer, uint32_t bufferCapacity, uint32_t bufferLength) {
  // Going through adopt releases a buffer the string owned before. Ownership is cleared
  // afterwards, which makes growBuffer refuse any later resize.
  adopt(buffer, bufferCapacity, bufferLength);
  owns = 0;
}

void RtStringW::clear() {
  if (owns) ramFree(text);
  text = nullptr;
  length = 0;
  capacity = 0;
  // Owning nothing still counts as owning, so that the next growth may allocate; with owns left at
  // 0 after an attach, growBuffer would refuse.
  owns = 1;
}

// The buffer is resized to exactly units, which can also shrink it, and an attached buffer is
// refused even when it is large enough. Callers therefore compare capacity first.
int RtStringW::ensureCapacity(uint32_t units) { return rtstrbuf::growBuffer<char16_t>(*this, units, kMaxUnits); }

int RtStringW::append(const char16_t* source, uint32_t count) {
  return rtstrbuf::append(*this, source, count, kMaxUnits);
}

int RtStringW::appendChar(char16_t unit) { return append(&unit, 1); }

int RtStringW::appendZ(const char16_t* z) { return append(z, z ? strLenW(z) : 0); }

int RtStringW::appendWiden(const char* bytes, uint32_t count) {
  if (count == 0) return 0;
  if (count > kMaxUnits - length) return rtstrbuf::refuseSize();
  uint32_t need = length + count + 1;
  if ((text == nullptr || capacity < need) && ensureCapacity(need)) return 1;
  // The cast through unsigned char keeps bytes from 0x80 up from being sign-extended: 0xE9 becomes
  // 0x00E9, not 0xFFE9. No code page is applied.
  for (uint32_t i = 0; i < count; ++i) text[length + i] = static_cast<unsigned char>(bytes[i]);
  length += count;
  return 0;
}

int RtStringW::appendWidenZ(const char* z) {
  uint32_t n = 0;
  while (z != nullptr && z[n] != 0) ++n;
  return appendWiden(z, n);
}

int RtStringW::appendInt(int32_t value) {
  if (length > kMaxUnits - 16) return rtstrbuf::refuseSize();
  // The longest value, -2147483648, takes 11 units, so 16 leave room for the terminator as well.
  if ((text == nullptr || capacity < length + 16) && ensureCapacity(length + 16)) return 1;
  uint32_t written = i32ToTextW(text + length, 16, value);
  length += written;
  text[length] = 0;
  return 0;
}

// Out-of-range positions and counts are clamped, so a position past the end appends. In "abcdef",
// replacing 3 units at 2 by "XY" moves the tail from 5 to 4 and gives "abXYf".
int RtStringW::replace(uint32_t position, uint32_t count, const char16_t* newText, uint32_t textLength) {
  if (newText == nullptr) textLength = 0;
  else if (textLength == 0) textLength = strLenW(newText);
  // The position is clamped first; otherwise length - position on the next line could wrap.
  if (position > length) position = length;
  if (count > length - position) count = length - position;
  if (textLength > kMaxUnits - (length - count)) return rtstrbuf::refuseSize();
  uint32_t newLength = length - count + textLength;
  if (text == nullptr && newLength == 0) return 0;

  // Replacement text taken from this string's own buffer is copied aside first.
  RtStringW copy;
  // The whole capacity is tested, not just the length. Without the copy, growing the buffer or
  // moving the tail could destroy newText before it is read.
  if (rtstrbuf::pointsInto<char16_t>(newText, text, capacity)) {
    if (copy.assign(newText, textLength)) return 1;
    newText = copy.text;
  }
  if ((text == nullptr || capacity < newLength + 1) && ensureCapacity(newLength + 1)) return 1;
  // The tail has to move before the new text is written, since a longer replacement would
  // overwrite its start.
  moveUnits(text + position + textLength, text + position + count, length - position - count);
  moveUnits(text + position, newText, textLength);
  length = newLength;
  text[length] = 0;
  return 0;
}

int RtStringW::replaceAllN(const char16_t* pattern, uint32_t patternLength, const char16_t* newText,
                           uint32_t textLength) {
  if (length == 0 || text == nullptr || pattern == nullptr || patternLength == 0) return 0;
  if (newText == nullptr) textLength = 0;
  else if (textLength == 0) textLength = strLenW(newText);
  uint32_t position = 0;
  while (position < length) {
    const char16_t* hit = strFindSubNW(text + position, length - position, pattern, patternLength);
    if (hit == nullptr) break;
    // The hit is kept as an index because replace may move the buffer.
    uint32_t at = static_cast<uint32_t>(hit - text);
    if (newText == nullptr) {
      if (replace(at, patternLength, nullptr, 0)) return 1;
    } else if (replace(at, patternLength, newText, textLength)) {
      return 1;
    }
    // The search resumes after the inserted text, so a replacement that contains the pattern is
    // not matched again: "a" to "aa" turns "aba" into "aabaa" and ends.
    position = at + textLength;
  }
  return 0;
}

int RtStringW::replaceAll(const char16_t* pattern, const char16_t* newText) {
  if (pattern == nullptr) return 0;
  return replaceAllN(pattern, strLenW(pattern), newText, newText ? strLenW(newText) : 0);
}

int RtStringW::replaceView(const RtStringViewW& view, const char16_t* newText, uint32_t textLength) {
  // The bounds are checked before the offset is computed. An empty view at the very end passes and
  // makes this an insertion. The view is not adjusted after the replacement, which may have moved
  // the buffer.
  if (text == nullptr || view.text < text || view.text > text + length ||
      view.length > length - static_cast<uint32_t>(view.text - text))
    return 1;  // not a view of this string
  return replace(static_cast<uint32_t>(view.text - text), view.length, newText, textLength);
}

int RtStringW::quote(char16_t quoteChar) {
  uint32_t quotes = 0;
  for (uint32_t i = 0; i < length; ++i) quotes += text[i] == quoteChar;
  if (quotes + 3 > kMaxUnits - length) return rtstrbuf::refuseSize();
  // The 3 covers the opening quote, the closing quote and the terminator. For a'b the need is 3 +
  // 1 + 3 = 7 units, and the result 'a''b' has length 6.
  uint32_t need = length + quotes + 3;
  if ((text == nullptr || capacity < need) && ensureCapacity(need)) return 1;
  // Fill from the back so that every unit is read before its place is written.
  uint32_t out = length + quotes + 2;
  text[out--] = 0;
  text[out--] = quoteChar;
  for (uint32_t i = length; i-- > 0;) {
    text[out--] = text[i];
    // text[i] is still intact here, because out stays above i until the opening quote's place is
    // all that remains.
    if (text[i] == quoteChar) text[out--] = quoteChar;
  }
  text[0] = quoteChar;
  length += quotes + 2;
  return 0;
}

void RtStringW::unquote() {
  if (text == nullptr || length < 2) return;
  // The undoubling works in place and returns the end of its output, from which the new length
  // follows. No terminator is written here.
  length = static_cast<uint32_t>(strUndoubleQuotesW(text, text, length) - text);
}

const char* RtStringW::toMultiByte(RtEncodingKind kind) {
  // The pointer returned by an earlier call becomes invalid here, even if this call then fails.
  ramFree(multiByte);
  multiByte = nullptr;
  const char16_t* source = text ? text : u"";
  // Bytes per unit at the most: 3 in UTF-8 (a pair's two units take 4), 4 in any code page.
  const uint32_t perUnit = kind == RtEncodingUtf8 ? 3 : 4;
  if (length > kMaxUnits / perUnit) {
    rtstrbuf::refuseSize();
    return nullptr;
  }
  const uint32_t room = perUnit * length + 1;
  auto* buffer = static_cast<char*>(ramAlloc(room));
  if (buffer == nullptr) return nullptr;
  int32_t produced = -1;
  if (kind == RtEncodingUtf8) {
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8(buffer, static_cast<int32_t>(room - 1), &produced, source, static_cast<int32_t>(length), &status);
    if (U_FAILURE(status)) produced = -1;
  } else {
    produced = utf16ToAnsi(source, length, buffer, room - 1);
  }
  if (produced < 0) {
    ramFree(buffer);
    strPostConversionFailed();
    return nullptr;
  }
  buffer[produced] = 0;
  multiByte = buffer;
  return multiByte;
}

// ---------------------------------------------------------------- RtStringRewriterW

RtStringRewriterW::RtStringRewriterW(RtStringW* target) : RtStringViewW(target->text, target->length), target(target) {}

// Closing unbinds the target, so this does nothing after an explicit close. A target that is still
// bound must outlive the rewriter.
RtStringRewriterW::~RtStringRewriterW() { close(); }

// A count of 1 in front of a surrogate pair becomes 2. The clamp comes first so that text[count]
// is read only inside the tail.
void RtStringRewriterW::keep(uint32_t count) {
  if (count > length) count = length;
  // Never leave half a pair behind in the tail.
  if (count > 0 && count < length && rtIsLead(text[count - 1]) && rtIsTrail(text[count])) ++count;
  moveToOutput(count);
}

// The buffer holds the output up to outputPosition, then the gap up to gapEnd, then the tail at
// text. Both positions advance by count, so the gap keeps its width: with output 2 and gapEnd 5,
// moving 3 units gives 5 and 8. With an empty gap the units are already in place.
void RtStringRewriterW::moveToOutput(uint32_t count) {
  if (count > length) count = length;
  if (count == 0 || target == nullptr) return;
  if (outputPosition < gapEnd) moveUnits(target->text + outputPosition, text, count);
  outputPosition += count;
  gapEnd += count;
  text += count;
  length -= count;
}

int RtStringRewriterW::append(const char16_t* source, uint32_t count) {
  return rtstrbuf::rewriterAppend(*this, source, count, kMaxUnits);
}

// With output 8, gapEnd 10 and position 5, units 5 to 7 move to 7 to 9, and the output then ends
// at 5 with the gap ending at 7. A position at or past the output's end is ignored.
void RtStringRewriterW::rewindTo(uint32_t position) {
  if (target == nullptr || position >= outputPosition) return;
  uint32_t amount = outputPosition - position;
  moveUnits(target->text + gapEnd - amount, target->text + position, amount);
  gapEnd -= amount;
  text -= amount;
  length += amount;
  outputPosition = position;
}

// The source is first copied whole to the output and then rewound into the tail. From there it is
// moved out character by character, each quote being written twice. Later widenings carry the copy
// along with the tail, so source is not needed again. A count of 0 gives just the two quotes.
int RtStringRewriterW::appendQuoted(const char16_t* source, uint32_t count, char16_t quoteChar) {
  if (target == nullptr) return 1;
  // The opening quote may move the buffer under a source that lies inside it.
  bool inOutput = rtstrbuf::pointsInto<char16_t>(source, target->text, outputPosition);
  bool inTail = rtstrbuf::pointsInto<char16_t>(source, text, length);
  uint32_t offset = inOutput ? static_cast<uint32_t>(source - target->text) : inTail ? static_cast<uint32_t>(source - text) : 0;
  if (append(&quoteChar, 1)) return 1;
  if (inOutput) source = target->text + offset;
  if (inTail) source = text + offset;
  uint32_t start = outputPosition;
  if (append(source, count)) return 1;
  rewindTo(start);
  // The copy is moved out by exact units: a source that ends in a lone lead unit must not take the
  // first unit of what follows it in the tail along into the quotes.
  uint32_t left = count;
  while (left > 0) {
    uint32_t size = (left >= 2 && rtIsLead(text[0]) && rtIsTrail(text[1])) ? 2 : 1;
    // This is read before the move, which advances text past the character.
    bool isQuote = text[0] == quoteChar;
    moveToOutput(size);
    left -= size;
    if (isQuote && append(&quoteChar, 1)) return 1;
  }
  return append(&quoteChar, 1);
}

// With output 3, gapEnd 515 and a tail of 4, the tail moves down to 3 and the buffer shrinks to 8
// units for a length of 7.
void RtStringRewriterW::close() { rtstrbuf::rewriterClose<char16_t>(*this); }

// ---------------------------------------------------------------- RtUpperCache

RtUpperCache::RtUpperCache(const RtStringViewW* view) : view_(view), length_(view->length) {}

// Callers have to rule out lengths above 24, the size of buffer_. The length was taken at
// construction but the units are read at first use, so the view must stay alive and unchanged.
void RtUpperCache::make() {
  if (made_) return;
  for (uint32_t i = 0; i < length_; ++i) buffer_[i] = view_->text[i];
  strUpperNW(buffer_, length_);
  made_ = 1;
}

char16_t RtUpperCache::firstChar() {
  if (length_ == 0) return 0;
  if (length_ > 24) {
    uint32_t upper = charUpperCodePoint(view_->text[0]);
    // A result that needs a pair cannot be returned in one unit, so the original unit is returned
    // instead.
    return upper < 0x10000 ? static_cast<char16_t>(upper) : view_->text[0];
  }
  make();
  return buffer_[0];
}

int RtUpperCache::equals(const char16_t* keyword, uint32_t keywordLength) {
  if (keywordLength != length_) return 0;
  // Text already in upper case matches here without filling the cache. Otherwise lengths up to 24
  // use the cache, and longer ones are compared directly without case.
  if (strEqualCountedW(view_->text, length_, keyword, keywordLength)) return 1;
  if (length_ > 24) return view_->equalsNoCaseN(keyword, keywordLength);
  make();
  return strEqualCountedW(buffer_, length_, keyword, keywordLength);
}

int16_t RtUpperCache::compare(const char16_t* keyword, uint32_t keywordLength) {
  if (length_ > 24) return strCompareNoCaseNW(view_->text, length_, keyword, keywordLength);
  make();
  return strCompareNW(buffer_, length_, keyword, keywordLength);
}
