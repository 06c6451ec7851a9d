// Fuzz target for the keyword=value parser.  The first input byte picks the list's form (UTF-16
// or narrow text, ';' or NUL separator, quoting on or off, duplicates allowed, extra keyword
// characters); the rest is the text, in a buffer of exactly its size so that any read past it is
// caught by the sanitizers.  A parsed list must hold only views inside the text with a used mark
// per pair, and its parse must have cost work linear in the text; a UTF-16 list is then rebuilt
// through setValue, written with toString and parsed again, and must come back as the same pairs
// (values compared without their braces).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hxutilw/rterror.h"
#include "hxutilw/rtpairs.h"

namespace {

struct Form {
  explicit Form(uint8_t b)
      : wide((b & 1) != 0), nulSeparator((b & 2) != 0), quotingOff((b & 4) != 0), duplicates((b & 8) != 0),
        keywordChars((b & 16) != 0), listName((b & 32) != 0) {}
  bool wide, nulSeparator, quotingOff, duplicates, keywordChars, listName;
};

void configure(RtValuePairsW& list, const Form& form) {
  if (form.quotingOff) list.setQuoteChars(0, 0, 0);
  if (form.keywordChars && list.addKeywordChars(u"_.()")) std::abort();
}

template <typename View, typename U>
void checkInside(const View* view, const U* text, uint32_t length) {
  if (view == nullptr || (view->length != 0 && (view->text < text || view->text + view->length > text + length)))
    std::abort();
}

using Pairs = std::vector<std::pair<std::u16string, std::u16string>>;

std::u16string unbraced(const RtStringViewW* value) {
  RtStringW plain;
  if (RtValuePairsW::unbraceValue(*value, plain)) std::abort();
  return std::u16string(plain.text ? plain.text : u"", plain.length);
}

Pairs pairsOf(RtValuePairsW& list) {
  Pairs out;
  for (uint32_t i = 0; i < list.pairCount(); ++i) {
    const RtStringViewW* key = list.keyAt(i);
    out.emplace_back(std::u16string(key->text, key->length), unbraced(list.getValue(*key)));
  }
  return out;
}

void fuzzWide(const Form& form, const uint8_t* data, size_t size) {
  const uint32_t units = static_cast<uint32_t>(size / 2);
  std::unique_ptr<char16_t[]> text(new char16_t[units == 0 ? 1 : units]);
  if (units != 0) std::memcpy(text.get(), data, units * 2);
  const char16_t separator = form.nulSeparator ? u'\0' : u';';
  RtValuePairsW list(RtStringViewW(text.get(), units), separator, form.listName ? u"attribute list" : nullptr,
                     form.duplicates ? 1 : 0);
  configure(list, form);
  int failed = list.parse();
  if (list.used.count != list.pairCount()) std::abort();
  if (list.parseCost > 4 * static_cast<uint64_t>(units) + 16) std::abort();  // linear, whatever the text
  for (uint32_t i = 0; i < list.pairCount(); ++i) {
    checkInside(list.keyAt(i), text.get(), units);
    checkInside(static_cast<const RtStringViewW*>(list.pairs.valueAt(i)), text.get(), units);
  }
  if (failed) return;
  const Pairs parsed = pairsOf(list);
  if (list.countUnused() != 0) std::abort();

  RtValuePairsW rebuilt(RtStringViewW(), separator, nullptr, 0);
  for (const auto& [key, value] : parsed) {
    if (rebuilt.setValue(key.data(), static_cast<uint32_t>(key.size()), value.data(), static_cast<uint32_t>(value.size())))
      std::abort();
  }
  RtStringW written;
  if (rebuilt.toString(written)) std::abort();
  const std::u16string again(written.text, written.length);
  RtValuePairsW reread(RtStringViewW(again.data(), static_cast<uint32_t>(again.size())), separator, nullptr, 0);
  configure(reread, form);
  if (reread.parse() != 0 || pairsOf(reread) != parsed) std::abort();
}

void fuzzNarrow(const Form& form, const uint8_t* data, size_t size) {
  std::unique_ptr<char[]> text(new char[size == 0 ? 1 : size]);
  if (size != 0) std::memcpy(text.get(), data, size);
  const RtEncodingKind kind = form.duplicates ? RtEncodingUtf8 : RtEncodingAnsi;
  RtValuePairs list(RtStringView(text.get(), static_cast<uint32_t>(size)), kind, form.nulSeparator ? '\0' : ';',
                    form.listName ? "attribute list" : nullptr, 0);
  if (form.quotingOff) list.setQuoteChars(0, 0, 0);
  if (form.keywordChars && list.addKeywordChars("_.()")) std::abort();
  int failed = list.parse();
  if (list.used.count != list.pairCount()) std::abort();
  if (list.parseCost > 4 * static_cast<uint64_t>(size) + 16) std::abort();
  for (uint32_t i = 0; i < list.pairCount(); ++i) {
    checkInside(list.keyAt(i), text.get(), static_cast<uint32_t>(size));
    RtStringView* value = list.getValue(*list.keyAt(i));
    checkInside(value, text.get(), static_cast<uint32_t>(size));
    RtString plain;
    if (RtValuePairs::unbraceValue(*value, plain)) std::abort();
  }
  (void)failed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  RtErrorList diagnostics(nullptr, 1);
  RtErrorListScope scope(&diagnostics);
  const Form form(data[0]);
  if (form.wide) fuzzWide(form, data + 1, size - 1);
  else fuzzNarrow(form, data + 1, size - 1);
  return 0;
}
