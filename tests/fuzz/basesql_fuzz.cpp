// Fuzz target for statement classification and the clause finder, which read whatever SQL text
// an application passes.  Byte 0 picks the parse mode (bits 0 and 1, bit 2 the ORDER BY rewrite)
// and, with bit 7, that the rest is UTF-16 units rather than one unit per byte; the text lies in a
// buffer of exactly its size.  Every recorded position must lie inside the text and point at what
// it names, the FOR UPDATE edits must give the text back, and the positions must survive the
// trip through UTF-8 and back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "framework/basesql.h"
#include "framework/basestmt.h"
#include "hxutilw/basediag.h"
#include "hxutilw/ucnvconv.h"

namespace {

void checkView(const BaseSqlW& sql, const RtStringViewW& v) {
  if (v.text == nullptr) return;
  if (v.text < sql.text || v.length > sql.length || static_cast<uint32_t>(v.text - sql.text) > sql.length - v.length)
    std::abort();
}

void checkPositions(const BaseSqlW& sql) {
  checkView(sql, sql.statementKeyword);
  checkView(sql, sql.objectKeyword);
  checkView(sql, sql.cursorName);
  for (uint32_t i = 0; i < sql.markerCount(); ++i) {
    if (sql.markerAt(i) >= sql.length || sql.text[sql.markerAt(i)] != u'?') std::abort();
  }
  if (sql.forUpdateOffset > sql.length) std::abort();
  if (sql.currentOfOffset > sql.length || sql.currentOfLength > sql.length - sql.currentOfOffset) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 16) return 0;
  const uint8_t how = data[0];
  int32_t mode = how & 3;
  if (how & 4) mode |= SqlParseOrderBy;
  ++data;
  --size;
  const uint32_t units = (how & 0x80) ? static_cast<uint32_t>(size / 2) : static_cast<uint32_t>(size);
  std::unique_ptr<char16_t[]> text(new char16_t[units == 0 ? 1 : units]);
  for (uint32_t i = 0; i < units; ++i) {
    if (how & 0x80) std::memcpy(&text[i], data + 2 * i, 2);
    else text[i] = data[i];
  }
  BaseErrorList diags(nullptr);
  pushErrorList(&diags);
  {
    BaseSqlW sql(text.get(), static_cast<SQLINTEGER>(units));
    const int32_t kind = sql.classify();
    if (kind < SqlKindAlter || kind > SqlKindEmpty) std::abort();
    int32_t hidden = -1;
    const int result = sql.parseSelect(mode, &hidden);
    if (result != 0 && result != 1) std::abort();
    if (hidden < 0 || (hidden > 0 && sql.length <= units)) std::abort();
    checkPositions(sql);

    const std::u16string before(sql.text == nullptr ? u"" : std::u16string(sql.text, sql.length));
    if (sql.appendForUpdate() == 0) {
      checkPositions(sql);
      if (sql.removeForUpdate() != 0) std::abort();
      if (std::u16string(sql.text == nullptr ? u"" : sql.text, sql.length) != before) std::abort();
    }

    BaseStatement statement(nullptr);
    BaseSql narrow;
    if (narrow.assignFromUtf16(sql, statement, RT_IANA_UTF8) == 0) {
      BaseSqlW back;
      if (back.assignFromNarrow(narrow, statement, RT_IANA_UTF8) == 0) {
        checkView(back, back.statementKeyword);
        checkView(back, back.objectKeyword);
        checkView(back, back.cursorName);
        for (uint32_t i = 0; i < back.markerCount(); ++i) {
          if (back.markerAt(i) > back.length) std::abort();
        }
      }
    }
  }
  removeErrorList(&diags);
  return 0;
}
