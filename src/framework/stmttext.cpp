// stmttext: the text operations of statements and connections over the converter caches: which
// cache a conversion uses, code-unit and terminator sizes, and text in the client encoding.
#include <cstring>

#include "framework/baseconn.h"
#include "framework/basestmt.h"
#include "framework/textconv.h"
#include "framework/valuekind.h"
#include "ram/ramalloc.h"

// ---------------------------------------------------------------- BaseStatement

IcuConverterCache* BaseStatement::activeConverterCache() {
  // A thread-safe connection gives each statement its own cache, so that statements on different
  // threads do not share converters; in the other thread models they share the connection's. The
  // error mode is copied again on every call, so a changed setting applies from the next
  // conversion.
  if (connection == nullptr) return &converterCache;
  if (connection->threadModel.load() != BaseConnection::ThreadSafe) return connection->connectionConverterCache();
  converterCache.setMode(static_cast<int32_t>(connection->codePageErrorMode));
  return &converterCache;
}

int32_t BaseStatement::charUnitSize(SQLSMALLINT cType) {
  // Without a connection the sizes are those of single-byte text and UTF-16. For types other than
  // character types the result is 0, meaning no unit size applies.
  if (connection == nullptr) return cType == SQL_C_CHAR ? 1 : cType == SQL_C_WCHAR ? 2 : 0;
  if (cType == SQL_C_CHAR) return connection->minBytesPerChar;
  if (cType == SQL_C_WCHAR) return connection->clientUnitSize;
  return 0;
}

int32_t BaseStatement::terminatorBytes(SQLSMALLINT cType) {
  if (cType == SQL_C_CHAR) return 1;
  if (cType == SQL_C_WCHAR) {
    int32_t wide = connection != nullptr ? connection->clientEncoding : RT_IANA_UTF16LE;
    // A wide encoding other than UTF-16LE is ended by a single zero byte, so SQL_C_WCHAR does not
    // always mean a two-byte terminator.
    return wide == RT_IANA_UTF16LE ? 2 : 1;
  }
  return 0;
}

int32_t BaseStatement::maxCharBytes(int32_t iana) { return cacheMaxCharBytes(activeConverterCache(), iana); }

int BaseStatement::convertText(int32_t sourceCodePage, const void* source, uint32_t sourceLength,
                               int32_t targetCodePage, void* target, uint32_t targetSize, uint32_t* length,
                               int* truncated) {
  return convertCodePage(sourceCodePage, source, sourceLength, targetCodePage, target, targetSize, length, truncated,
                         activeConverterCache());
}

int BaseStatement::convertTextBounded(int32_t sourceCodePage, const void* source, uint32_t sourceLength,
                                      int32_t targetCodePage, void* target, uint32_t targetSize, int wantFullLength,
                                      uint32_t* fullLength, int* truncated, uint32_t* written) {
  // The leading :: is needed: inside the class the plain name would find this member and hide the
  // free function.
  return ::convertTextBounded(sourceCodePage, source, sourceLength, targetCodePage, target, targetSize, wantFullLength,
                              fullLength, truncated, activeConverterCache(), written);
}

int BaseStatement::countCharacters(const void* data, uint32_t length, int32_t iana, uint32_t* count) {
  return countTextCharacters(data, length, iana, count, activeConverterCache());
}

// ---------------------------------------------------------------- BaseConnection

IcuConverterCache* BaseConnection::connectionConverterCache() {
  converterCache.setMode(static_cast<int32_t>(codePageErrorMode));
  return &converterCache;
}

int32_t BaseConnection::clientCodePage() const {
  // The unicode mode overrides the application code page: 2 means UTF-16LE and 3 UTF-8, any other
  // value leaves the code page in force.
  if (unicodeMode == 2) return RT_IANA_UTF16LE;
  if (unicodeMode == 3) return RT_IANA_UTF8;
  return applicationCodePage;
}

// Converts to the client encoding in a new zero-terminated block from ramAlloc, which passes to
// the caller. Null text, or a negative length other than SQL_NTS, gives an empty string and not an
// error. *outLength is in bytes without the terminator, and on failure *out stays null.
int BaseConnection::fromUtf16(const char16_t* text, int32_t length, char** out, uint32_t* outLength) {
  *out = nullptr;
  if (outLength != nullptr) *outLength = 0;
  size_t units = 0;
  if (text != nullptr) {
    if (length == SQL_NTS) {
      while (text[units] != 0) ++units;
    } else if (length > 0) {
      units = static_cast<size_t>(length);
    }
  }
  const int32_t target = clientCodePage();
  IcuConverterCache* cache = connectionConverterCache();
  size_t perUnit = 2, terminator = 2;
  if (target == RT_IANA_UTF8) {
    perUnit = 3;  // a pair of units is one 4-byte sequence
    terminator = 1;
  } else if (target != RT_IANA_UTF16LE) {
    int32_t maximum = cacheMaxCharBytes(cache, target);
    // If the converter cannot tell its maximum, 4 bytes per unit are assumed. For 10 units UTF-8
    // gets 10*3+1 = 31 bytes, UTF-16LE 10*2+2 = 22, and a code page of at most 2 bytes with a
    // one-byte terminator 20+8+1 = 29.
    perUnit = maximum > 0 ? static_cast<size_t>(maximum) : 4;
    terminator = static_cast<size_t>(minCharBytes(target));
  }
  // A stateful code page may end with a shift back to its initial state: room for that too.
  size_t size = units * perUnit + (target == RT_IANA_UTF16LE || target == RT_IANA_UTF8 ? 0 : 8) + terminator;
  // The sizes are narrowed to 32 bits for the converter below, so anything larger must be refused
  // first.
  if (size > 0xFFFFFFF0u) {
    ramReportOutOfMemory();
    return 1;
  }
  auto* block = static_cast<char*>(ramAlloc(size));
  if (block == nullptr) return 1;
  uint32_t written = 0;
  int truncated = 0;
  // The converter is told of a block shorter by the terminator, so the zero bytes written at block
  // + written always have room.
  if (convertCodePage(RT_IANA_UTF16LE, text, static_cast<uint32_t>(units * 2), target, block,
                      static_cast<uint32_t>(size - terminator), &written, &truncated, cache) != 0) {
    ramFree(block);
    return 1;
  }
  std::memset(block + written, 0, terminator);
  *out = block;
  if (outLength != nullptr) *outLength = written;
  return 0;
}

// The reverse of fromUtf16, with different units: length counts bytes of client text, while
// *outLength counts UTF-16 units. The block again comes from ramAlloc and passes to the caller.
int BaseConnection::toUtf16(const char* text, int32_t length, char16_t** out, uint32_t* outLength) {
  *out = nullptr;
  if (outLength != nullptr) *outLength = 0;
  const int32_t source = clientCodePage();
  size_t bytes = 0;
  if (text != nullptr) {
    if (length == SQL_NTS) {
      if (source == RT_IANA_UTF16LE) {
        // UTF-16 text ends at a zero unit, not at its first zero byte.
        while (text[bytes] != 0 || text[bytes + 1] != 0) bytes += 2;
      } else {
        bytes = std::strlen(text);
      }
    } else if (length > 0) {
      bytes = static_cast<size_t>(length);
    }
  }
  // Keeps twice the length plus the terminator within 32 bits.
  if (bytes > 0x7FFFFFF0u) {
    ramReportOutOfMemory();
    return 1;
  }
  // One source byte yields at most one UTF-16 unit, so 5 bytes need 5 units and a terminator, 12
  // bytes in all, of which the converter may fill 10.
  size_t size = 2 * bytes + 2;
  auto* block = static_cast<char16_t*>(ramAlloc(size));
  if (block == nullptr) return 1;
  uint32_t written = 0;
  int truncated = 0;
  if (convertCodePage(source, text, static_cast<uint32_t>(bytes), RT_IANA_UTF16LE, block,
                      static_cast<uint32_t>(size - 2), &written, &truncated, connectionConverterCache()) != 0) {
    ramFree(block);
    return 1;
  }
  uint32_t units = written / 2;
  // Keeps the terminator inside the block, whose last unit has the index bytes.
  if (units > bytes) units = static_cast<uint32_t>(bytes);
  block[units] = 0;
  *out = block;
  if (outLength != nullptr) *outLength = units;
  return 0;
}
