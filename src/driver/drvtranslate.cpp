/*
** drvtranslate: SQL text through the application's translation library.  The library works on
** text in the application's code page, the driver on UTF-8: in Unicode mode 3 the text goes to
** the application code page for the library and comes back to UTF-8; otherwise (mode 1, where
** the application's text already is what the library expects) a copy is translated as it is.
** The library translates in place and must keep the length (the framework checks it).
*/
#include <sql.h>

#include <cstring>

#include "driver/drvconn.h"
#include "driver/drvglue.h"
#include "hxutilw/basediag.h"
#include "hxutilw/ucnvconv.h"
#include "ram/ramalloc.h"

namespace {

enum class Direction { ToDataSource, FromDataSource };

}  // namespace

static char* translateText(CorvantisConnection* c, const char* text, CharConverter* converter, Direction direction) {
  if (text == nullptr) return nullptr;
  const size_t length = std::strlen(text);
  auto translate = [&](char* buffer, size_t bytes) {
    const auto n = static_cast<SQLINTEGER>(bytes);
    return direction == Direction::ToDataSource ? c->translateDriverToDataSource(SQL_CHAR, buffer, n)
                                                : c->translateDataSourceToDriver(SQL_CHAR, buffer, n);
  };
  if (c->unicodeMode != 3) {
    char* copy = ramDupA(text, length);
    if (copy == nullptr) return nullptr;
    if (translate(copy, length) != 0) {
      ramFree(copy);
      return nullptr;
    }
    return copy;
  }
  CharConverter* conv = converter != nullptr ? converter : c->characterConverter;
  if (conv == nullptr || length > 0x3FFFFFFF) {
    raiseState(RT_STATE_HY000);
    return nullptr;
  }
  const size_t perChar = c->maxBytesPerChar > 0 ? static_cast<size_t>(c->maxBytesPerChar) : 1;
  const size_t localSize = perChar * length + 1;
  RamHolder<char> local(static_cast<char*>(ramAllocZeroed(localSize)));
  if (!local) return nullptr;
  uint32_t localLength = 0;
  if (conv->convertFromUtf8(local.get(), static_cast<uint32_t>(localSize - 1), text, static_cast<int32_t>(length),
                            &localLength, nullptr, c->applicationCodePage) != 0)
    return nullptr;
  if (translate(local.get(), localLength) != 0) return nullptr;
  // Back to UTF-8: a character of a code page is at most 4 bytes of UTF-8.
  const size_t outSize = static_cast<size_t>(localLength) * 4 + 1;
  auto* out = static_cast<char*>(ramAllocZeroed(outSize));
  if (out == nullptr) return nullptr;
  uint32_t written = 0;
  if (conv->convertToUtf8(out, static_cast<uint32_t>(outSize - 1), local.get(), static_cast<int32_t>(localLength),
                          &written, nullptr, c->applicationCodePage) != 0) {
    ramFree(out);
    return nullptr;
  }
  out[written < outSize ? written : outSize - 1] = 0;
  return out;
}

static char16_t* translateTextW(CorvantisConnection* c, const char16_t* text, CharConverter* converter,
                                Direction direction) {
  if (text == nullptr) return nullptr;
  RamHolder<char> narrow(utf16ToUtf8Dup(text));
  if (!narrow) return nullptr;
  RamHolder<char> translated(translateText(c, narrow.get(), converter, direction));
  if (!translated) return nullptr;
  return utf8ToUtf16Dup(translated.get());
}

char* CorvantisConnection::toDataSourceText(const char* text, CharConverter* converter) {
  return translateText(this, text, converter, Direction::ToDataSource);
}

char* CorvantisConnection::fromDataSourceText(const char* text, CharConverter* converter) {
  return translateText(this, text, converter, Direction::FromDataSource);
}

char16_t* CorvantisConnection::toDataSourceTextW(const char16_t* text, CharConverter* converter) {
  return translateTextW(this, text, converter, Direction::ToDataSource);
}

char16_t* CorvantisConnection::fromDataSourceTextW(const char16_t* text, CharConverter* converter) {
  return translateTextW(this, text, converter, Direction::FromDataSource);
}
