// Fuzz target for the lexical scanner.  The first input byte picks the scanner's flags and the
// second its mode, quoting, bracket pair and character sets and whether values or tokens are
// read; the rest is the text (UTF-16 units or narrow bytes of a kind), in a buffer of exactly
// its size.  Every token must lie inside the text and every step must move on, so the scan ends;
// a bound UTF-16 scanner also replaces some tokens and must keep following its string.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "hxutilw/rterror.h"
#include "hxutilw/rtscan.h"

namespace {

template <typename S, typename Tok>
void checkToken(const S& s, const Tok& t) {
  if (t.start > s.length || t.length > s.length - t.start || s.cursor > s.length) std::abort();
  if (t.length != 0 && t.text != s.text + t.start) std::abort();
}

template <typename S, typename Tok, typename U>
void scanAll(S& s, Tok& t, uint8_t how, U separator, const U* words) {
  const int mode = how % 3;
  const bool values = (how & 0x40) != 0;
  for (uint32_t steps = 0;; ++steps) {
    if (steps > 4 * s.length + 8) std::abort();  // no progress
    const uint32_t before = s.cursor;
    int32_t type = values ? s.nextValue(t, separator) : s.nextToken(t, mode);
    checkToken(s, t);
    if (type == RtTokenEnd) break;
    if (type == RtTokenEmpty) {
      if (s.nextChar() == nullptr) std::abort();  // the separator is left unread
      continue;
    }
    if (s.cursor <= before) std::abort();
    if (!values && (steps & 3) == 0) {
      const uint32_t cursor = s.cursor;
      if (s.matchWords(t, words) == 0 && s.cursor != cursor) std::abort();
      checkToken(s, t);
    }
  }
}

void configureWide(RtScannerW& s, uint8_t how) {
  if (how & 0x08) s.setQuoteChars(0, u'"', 0);
  if (how & 0x10) s.setBrackets(u'[', u']');
  if ((how & 0x20) && (s.addStartChars(u"#@") || s.addContinuationChars(u".$"))) std::abort();
  if ((how & 0x80) && s.setDelimiters(u" ,;()")) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  RtErrorList diagnostics(nullptr, 1);
  RtErrorListScope scope(&diagnostics);
  const uint32_t flags = data[0] & 0x1F;
  const bool narrow = (data[0] & 0x20) != 0;
  const uint8_t how = data[1];
  data += 2;
  size -= 2;
  if (!narrow) {
    const uint32_t units = static_cast<uint32_t>(size / 2);
    std::unique_ptr<char16_t[]> text(new char16_t[units == 0 ? 1 : units]);
    if (units != 0) std::memcpy(text.get(), data, units * 2);
    RtScannerW s(text.get(), units);
    s.flags = flags;
    configureWide(s, how);
    RtTokenW t;
    scanAll(s, t, how, u';', u"LEFT OUTER JOIN");

    // The same text bound to a string: every identifier becomes a longer text, numbers vanish.
    RtStringW bound;
    if (bound.assign(text.get(), units)) std::abort();
    RtScannerW b(&bound);
    b.flags = flags;
    configureWide(b, how);
    for (uint32_t steps = 0; b.nextToken(t, how % 3) != RtTokenEnd; ++steps) {
      if (steps > 4 * units + 8) std::abort();
      checkToken(b, t);
      int replaced = 0;
      if (t.type == RtTokenIdentifier) replaced = b.replaceToken(t, RtStringViewW(u"identifier", 10));
      else if (t.type == RtTokenNumber) replaced = b.replaceToken(t, RtStringViewW());
      if (replaced || b.text != bound.text || b.length != bound.length) std::abort();
      checkToken(b, t);
    }
  } else {
    std::unique_ptr<char[]> text(new char[size == 0 ? 1 : size]);
    if (size != 0) std::memcpy(text.get(), data, size);
    RtScanner s(text.get(), static_cast<uint32_t>(size), (how & 0x08) ? RtEncodingUtf8 : RtEncodingAnsi);
    s.flags = flags;
    if (how & 0x10) s.setBrackets('[', ']');
    if ((how & 0x80) && s.setDelimiters(" ,;()")) std::abort();
    RtToken t;
    scanAll(s, t, how, ';', "left outer join");
  }
  return 0;
}
