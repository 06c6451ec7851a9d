// textconv: code-page conversion of value text.  One engine serves convertCodePage and
// convertTextBounded: the source becomes UTF-16 in pieces (copied, byte-swapped or decoded by
// ICU), and each piece becomes target bytes that are copied into the target one whole character
// at a time, so a cut never falls inside a character.  The converters come from, and always go
// back to, the caller's cache.
#include "framework/textconv.h"

#include <unicode/ucnv.h>

#include <cstring>

#include "hxutilw/basediag.h"
#include "hxutilw/utilmsg.h"

namespace {

constexpr uint32_t kPivotUnits = 512;
constexpr uint32_t kScratchBytes = 4096;

bool isUtf16(int32_t cp) { return cp == RT_IANA_UTF16LE || cp == RT_IANA_UTF16BE; }
bool isHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Code pages whose bytes below 128 are ASCII and never part of another character, so that such
// runs can skip ICU (EBCDIC, UTF-7 and the ISO-2022 family are not among them).
bool passesAscii(int32_t cp) {
  return cp == 3 || (cp >= 4 && cp <= 13) || cp == RT_IANA_UTF8 || (cp >= 109 && cp <= 112) ||
         (cp >= 2250 && cp <= 2258) || cp == 2009 || cp == 2011;
}

// A unit of UTF-16 source of either byte order, read without alignment assumptions.
char16_t unitAt(const unsigned char* bytes, uint32_t index, bool bigEndian) {
  unsigned char a = bytes[2 * index], b = bytes[2 * index + 1];
  return bigEndian ? static_cast<char16_t>((a << 8) | b) : static_cast<char16_t>((b << 8) | a);
}

int failIcu(UErrorCode status) {
  if (status == U_FILE_ACCESS_ERROR || status == U_INVALID_TABLE_FORMAT || status == U_INVALID_TABLE_FILE)
    return reportIcuStatus(status) != 0 ? 1 : (utilRaiseHY000(RT_MSG_CP_FAILED), 1);
  utilRaiseHY000(RT_MSG_CP_FAILED);
  return 1;
}

// Where converted characters go: the target while they fit, then (when the full length is
// wanted) only counted.
struct Sink {
  unsigned char* target;
  uint32_t room;
  uint32_t written = 0;
  uint64_t needed = 0;
  bool full = false;
  bool measure = false;

  // One whole character of n bytes.  False when nothing more needs to be produced.
  bool put(const unsigned char* bytes, uint32_t n) {
    needed += n;
    if (!full) {
      if (written + n <= room) {
        std::memcpy(target + written, bytes, n);
        written += n;
        return true;
      }
      full = true;
    }
    return measure;
  }
  bool more() const { return !full || measure; }
};

// Pairs of UTF-16 units stay together when they go to a UTF-16 target.
struct Utf16Emitter {
  bool bigEndian;
  bool havePending = false;
  char16_t pending = 0;

  bool emitUnit(Sink& sink, char16_t u) {
    unsigned char bytes[4];
    auto store = [&](unsigned char* at, char16_t v) {
      at[0] = static_cast<unsigned char>(bigEndian ? v >> 8 : v);
      at[1] = static_cast<unsigned char>(bigEndian ? v : v >> 8);
    };
    if (havePending) {
      havePending = false;
      if (isLowSurrogate(u)) {
        store(bytes, pending);
        store(bytes + 2, u);
        return sink.put(bytes, 4);
      }
      store(bytes, pending);
      if (!sink.put(bytes, 2)) return false;
    }
    if (isHighSurrogate(u)) {
      havePending = true;
      pending = u;
      return true;
    }
    store(bytes, u);
    return sink.put(bytes, 2);
  }
  bool finish(Sink& sink) {
    if (!havePending) return true;
    havePending = false;
    unsigned char bytes[2];
    bytes[0] = static_cast<unsigned char>(bigEndian ? pending >> 8 : pending);
    bytes[1] = static_cast<unsigned char>(bigEndian ? pending : pending >> 8);
    return sink.put(bytes, 2);
  }
};

// Encodes UTF-16 pieces with an ICU converter, characters kept whole through ICU's offsets.
struct IcuEmitter {
  UConverter* converter;
  int failed = 0;

  bool emit(Sink& sink, const UChar* units, uint32_t count, bool flush) {
    const UChar* source = units;
    const UChar* limit = units + count;
    char scratch[kScratchBytes];
    int32_t offsets[kScratchBytes];
    for (uint32_t guard = 0; guard < count + 2; ++guard) {
      char* out = scratch;
      UErrorCode status = U_ZERO_ERROR;
      const UChar* before = source;
      ucnv_fromUnicode(converter, &out, scratch + sizeof scratch, &source, limit, offsets, flush, &status);
      uint32_t produced = static_cast<uint32_t>(out - scratch);
      if (U_FAILURE(status) && status != U_BUFFER_OVERFLOW_ERROR) {
        failed = failIcu(status);
        return false;
      }
      // Group the bytes by the source unit they came from.  Offsets are -1 for bytes a
      // converter carried over from the previous call; they belong to the first character.
      uint32_t start = 0;
      while (start < produced) {
        uint32_t end = start + 1;
        while (end < produced && (offsets[end] == offsets[start] || offsets[end] < 0)) ++end;
        if (!sink.put(reinterpret_cast<unsigned char*>(scratch + start), end - start)) return false;
        start = end;
      }
      if (status != U_BUFFER_OVERFLOW_ERROR) return true;
      if (source == before && produced == 0) return true;  // no progress: never loop
    }
    return true;
  }
};

struct Conversion {
  int32_t sourceCp;
  const unsigned char* source;
  uint32_t sourceLength;
  int32_t targetCp;
  IcuConverterCache* cache;
};

int lossyWarning(RtConvCallbackContext* context) {
  if (context != nullptr && context->lossy) {
    context->lossy = 0;
    utilRaiseWarning(RT_STATE_01000, u"01000", RT_MSG_CP_LOSSY);
  }
  return 0;
}

// Feeds the source as UTF-16 pieces to emit(units, count, last).  1 after posting.
template <typename Emit>
int decodeSource(const Conversion& c, Emit emit, bool* stopped) {
  UChar pivot[kPivotUnits];
  *stopped = false;
  if (isUtf16(c.sourceCp)) {
    bool big = c.sourceCp == RT_IANA_UTF16BE;
    uint32_t units = c.sourceLength / 2;
    for (uint32_t at = 0; at < units;) {
      uint32_t n = units - at < kPivotUnits ? units - at : kPivotUnits;
      for (uint32_t i = 0; i < n; ++i) pivot[i] = unitAt(c.source, at + i, big);
      at += n;
      if (!emit(pivot, n, at >= units)) {
        *stopped = true;
        return 0;
      }
    }
    if (units == 0) emit(pivot, 0, true);
    return 0;
  }
  RtConvCallbackContext* context = nullptr;
  UConverter* decoder = c.cache->acquire(c.sourceCp, &context);
  if (decoder == nullptr) return 1;
  const char* in = reinterpret_cast<const char*>(c.source);
  const char* inEnd = in + c.sourceLength;
  int result = 0;
  for (uint32_t guard = 0; guard <= c.sourceLength + 1; ++guard) {
    UChar* out = pivot;
    UErrorCode status = U_ZERO_ERROR;
    // No flush: an incomplete trailing character of the source is not converted.
    ucnv_toUnicode(decoder, &out, pivot + kPivotUnits, &in, inEnd, nullptr, false, &status);
    if (U_FAILURE(status) && status != U_BUFFER_OVERFLOW_ERROR) {
      result = failIcu(status);
      break;
    }
    bool last = status != U_BUFFER_OVERFLOW_ERROR && in >= inEnd;
    if (!emit(pivot, static_cast<uint32_t>(out - pivot), last)) {
      *stopped = true;
      break;
    }
    if (last || (status != U_BUFFER_OVERFLOW_ERROR)) break;
  }
  c.cache->release(c.sourceCp, decoder, context);
  return result;
}

// The general path: the source through UTF-16 into the sink.  1 after posting.
int convertThroughUtf16(const Conversion& c, Sink& sink) {
  bool stopped = false;
  if (isUtf16(c.targetCp)) {
    Utf16Emitter emitter{c.targetCp == RT_IANA_UTF16BE};
    int rc = decodeSource(c, [&](const UChar* units, uint32_t n, bool last) {
      for (uint32_t i = 0; i < n; ++i)
        if (!emitter.emitUnit(sink, units[i])) return false;
      return !last || emitter.finish(sink);
    }, &stopped);
    return rc;
  }
  RtConvCallbackContext* context = nullptr;
  UConverter* encoder = c.cache->acquire(c.targetCp, &context);
  if (encoder == nullptr) return 1;
  IcuEmitter emitter{encoder};
  int rc = decodeSource(c, [&](const UChar* units, uint32_t n, bool last) { return emitter.emit(sink, units, n, last); },
                        &stopped);
  if (emitter.failed) rc = 1;
  if (rc == 0) lossyWarning(context);
  c.cache->release(c.targetCp, encoder, context);
  return rc;
}

// Moves the end of copied same-code-page bytes back to a character boundary.
uint32_t boundaryOfCopy(const unsigned char* bytes, uint32_t n, int32_t cp, IcuConverterCache* cache, int* failed) {
  *failed = 0;
  if (isUtf16(cp) || cp == RT_IANA_UTF16) {
    n &= ~1u;
    if (n >= 2) {
      char16_t last = unitAt(bytes, n / 2 - 1, cp == RT_IANA_UTF16BE);
      if (isHighSurrogate(last)) n -= 2;
    }
    return n;
  }
  if (cp == RT_IANA_UTF8) {
    // Back to the lead byte of the last sequence; drop the sequence when it is incomplete.
    if (n == 0) return 0;
    uint32_t lead = n - 1, back = 0;
    while (lead > 0 && back < 3 && (bytes[lead] & 0xC0) == 0x80) {
      --lead;
      ++back;
    }
    unsigned char b = bytes[lead];
    if (b < 0x80 || b < 0xC0) return n;  // ASCII, or a stray continuation byte: nothing to complete
    uint32_t size = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    return n - lead < size ? lead : n;
  }
  int32_t maximum = 1, minimum = 1;
  cache->getCharSizes(cp, &maximum, &minimum);
  if (maximum == minimum && maximum > 0) return n - n % static_cast<uint32_t>(maximum);
  // Another multibyte code page: decode the bytes and drop those of an incomplete last one.
  RtConvCallbackContext* context = nullptr;
  UConverter* decoder = cache->acquire(cp, &context);
  if (decoder == nullptr) {
    *failed = 1;
    return 0;
  }
  const char* in = reinterpret_cast<const char*>(bytes);
  const char* end = in + n;
  UChar pivot[kPivotUnits];
  for (uint32_t guard = 0; guard <= n + 1 && in < end; ++guard) {
    UChar* out = pivot;
    UErrorCode status = U_ZERO_ERROR;
    ucnv_toUnicode(decoder, &out, pivot + kPivotUnits, &in, end, nullptr, false, &status);
    if (U_FAILURE(status) && status != U_BUFFER_OVERFLOW_ERROR && status != U_INVALID_CHAR_FOUND &&
        status != U_TRUNCATED_CHAR_FOUND && status != U_ILLEGAL_CHAR_FOUND) {
      cache->release(cp, decoder, context);
      *failed = failIcu(status);
      return 0;
    }
    if (status != U_BUFFER_OVERFLOW_ERROR) break;
  }
  // The bytes the converter still holds are an incomplete last character.
  UErrorCode pendingStatus = U_ZERO_ERROR;
  int32_t held = ucnv_toUCountPending(decoder, &pendingStatus);
  uint32_t consumed = static_cast<uint32_t>(in - reinterpret_cast<const char*>(bytes));
  uint32_t whole = U_SUCCESS(pendingStatus) && held > 0 && static_cast<uint32_t>(held) <= consumed
                       ? consumed - static_cast<uint32_t>(held)
                       : consumed;
  cache->release(cp, decoder, context);
  return whole;
}

// ASCII runs without ICU: how many source bytes were handled (whole text or up to the first
// byte or unit of 128 and above); the target bytes in *produced.
uint32_t asciiPrefix(const Conversion& c, unsigned char* target, uint32_t room, uint32_t* produced) {
  *produced = 0;
  if (isUtf16(c.sourceCp) && passesAscii(c.targetCp)) {
    bool big = c.sourceCp == RT_IANA_UTF16BE;
    uint32_t units = c.sourceLength / 2, i = 0;
    for (; i < units && i < room; ++i) {
      char16_t u = unitAt(c.source, i, big);
      if (u >= 128) break;
      target[i] = static_cast<unsigned char>(u);
    }
    *produced = i;
    return 2 * i;
  }
  if (passesAscii(c.sourceCp) && isUtf16(c.targetCp)) {
    bool big = c.targetCp == RT_IANA_UTF16BE;
    uint32_t i = 0;
    for (; i < c.sourceLength && 2 * i + 2 <= room; ++i) {
      unsigned char b = c.source[i];
      if (b >= 128) break;
      target[2 * i] = big ? 0 : b;
      target[2 * i + 1] = big ? b : 0;
    }
    *produced = 2 * i;
    return i;
  }
  if (passesAscii(c.sourceCp) && passesAscii(c.targetCp)) {
    uint32_t limit = c.sourceLength < room ? c.sourceLength : room, i = 0;
    for (; i + 4 <= limit; i += 4) {
      uint32_t word;
      std::memcpy(&word, c.source + i, 4);
      if (word & 0x80808080u) break;
      std::memcpy(target + i, &word, 4);
    }
    for (; i < limit && c.source[i] < 128; ++i) target[i] = c.source[i];
    *produced = i;
    return i;
  }
  return 0;
}

// The target bytes the rest of a converted text needs, counted and thrown away.
int measureRest(const Conversion& c, uint64_t* needed) {
  Sink counter{nullptr, 0};
  counter.full = true;
  counter.measure = true;
  int rc = convertThroughUtf16(c, counter);
  *needed = counter.needed;
  return rc;
}

uint32_t clamp32(uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v); }

}  // namespace

int convertCodePage(int32_t sourceCodePage, const void* source, uint32_t sourceLength, int32_t targetCodePage,
                    void* target, uint32_t targetSize, uint32_t* length, int* truncated, IcuConverterCache* cache) {
  *length = 0;
  *truncated = 0;
  auto* out = static_cast<unsigned char*>(target);
  auto* in = static_cast<const unsigned char*>(source);
  if (sourceCodePage == targetCodePage) {
    uint32_t n = sourceLength < targetSize ? sourceLength : targetSize;
    if (n > 0) std::memcpy(out, in, n);
    *length = n;
    *truncated = n < sourceLength;
    return 0;
  }
  if (isUtf16(sourceCodePage) && isUtf16(targetCodePage)) {
    uint32_t units = sourceLength / 2, room = targetSize / 2;
    uint32_t n = units < room ? units : room;
    for (uint32_t i = 0; i < n; ++i) {
      out[2 * i] = in[2 * i + 1];
      out[2 * i + 1] = in[2 * i];
    }
    *length = 2 * n;
    *truncated = n < units;
    return 0;
  }
  Conversion c{sourceCodePage, in, sourceLength, targetCodePage, cache};
  Sink sink{out, targetSize};
  int rc = convertThroughUtf16(c, sink);
  *length = sink.written;
  *truncated = sink.full;
  return rc;
}

int convertTextBounded(int32_t sourceCodePage, const void* source, uint32_t sourceLength, int32_t targetCodePage,
                       void* target, uint32_t targetSize, int wantFullLength, uint32_t* fullLength, int* truncated,
                       IcuConverterCache* cache, uint32_t* written) {
  auto* out = static_cast<unsigned char*>(target);
  auto* in = static_cast<const unsigned char*>(source);
  *truncated = 0;
  *fullLength = 0;
  if (written != nullptr) *written = 0;
  uint32_t terminator = 2;
  if (!isUtf16(targetCodePage) && targetCodePage != RT_IANA_UTF16) {
    int32_t maximum = 1, minimum = 1;
    cache->getCharSizes(targetCodePage, &maximum, &minimum);
    terminator = minimum >= 1 && minimum <= 4 ? static_cast<uint32_t>(minimum) : 1;
  }
  Conversion c{sourceCodePage, in, sourceLength, targetCodePage, cache};
  if (targetSize < terminator) {
    // Not even the terminator fits: as many zero bytes as there is room for, and the measure.
    *truncated = 1;
    for (uint32_t i = 0; i < targetSize && i < 2; ++i) out[i] = 0;
    if (!wantFullLength) return 0;
    if (sourceCodePage == targetCodePage) {
      *fullLength = sourceLength;
      return 0;
    }
    uint64_t needed = 0;
    int rc = isUtf16(sourceCodePage) && isUtf16(targetCodePage) ? (needed = sourceLength & ~1u, 0) : measureRest(c, &needed);
    *fullLength = clamp32(needed);
    return rc;
  }
  const uint32_t room = targetSize - terminator;
  uint32_t n = 0;
  if (sourceCodePage == targetCodePage) {
    n = sourceLength < room ? sourceLength : room;
    int failed = 0;
    uint32_t cut = boundaryOfCopy(in, n, targetCodePage, cache, &failed);
    if (failed) return 1;
    if (cut > 0) std::memcpy(out, in, cut);
    n = cut;
    *truncated = n < sourceLength;
    *fullLength = wantFullLength ? sourceLength : n;
  } else if (isUtf16(sourceCodePage) && isUtf16(targetCodePage)) {
    uint32_t units = sourceLength / 2;
    uint32_t take = units < room / 2 ? units : room / 2;
    bool big = targetCodePage == RT_IANA_UTF16BE;
    // A pair stays whole: a high surrogate at the cut goes with the cut.
    if (take < units && take > 0 && isHighSurrogate(unitAt(in, take - 1, !big))) --take;
    for (uint32_t i = 0; i < take; ++i) {
      out[2 * i] = in[2 * i + 1];
      out[2 * i + 1] = in[2 * i];
    }
    n = 2 * take;
    *truncated = take < units;
    *fullLength = wantFullLength ? 2 * units : n;
  } else {
    uint32_t produced = 0;
    uint32_t handled = asciiPrefix(c, out, room, &produced);
    n = produced;
    uint64_t needed = produced;
    if (handled < sourceLength) {
      Conversion rest{sourceCodePage, in + handled, sourceLength - handled, targetCodePage, cache};
      // An ASCII run cut by the room: the rest only needs measuring.
      Sink sink{out + n, room - n};
      sink.measure = wantFullLength != 0;
      int rc = convertThroughUtf16(rest, sink);
      if (rc != 0) return 1;
      n += sink.written;
      needed += sink.needed;
      *truncated = sink.full;
    }
    *fullLength = wantFullLength ? clamp32(needed) : n;
  }
  for (uint32_t i = 0; i < terminator; ++i) out[n + i] = 0;
  if (written != nullptr) *written = n;
  return 0;
}

int countTextCharacters(const void* data, uint32_t length, int32_t codePage, uint32_t* count,
                        IcuConverterCache* cache) {
  *count = 0;
  Conversion c{codePage, static_cast<const unsigned char*>(data), length, RT_IANA_UTF16LE, cache};
  uint64_t characters = 0;
  bool stopped = false;
  bool pendingHigh = false;
  int rc = decodeSource(c, [&](const UChar* units, uint32_t n, bool) {
    for (uint32_t i = 0; i < n; ++i) {
      // A pair counts once, also when a piece ends between its two units.
      if (pendingHigh && isLowSurrogate(units[i])) {
        pendingHigh = false;
        continue;
      }
      pendingHigh = isHighSurrogate(units[i]);
      ++characters;
    }
    return true;
  }, &stopped);
  if (rc != 0) {
    RtErrorList* list = currentErrorList();
    RtError* newest = list != nullptr ? list->newest() : nullptr;
    if (newest != nullptr) newest->appendText(u" Unable to count the number of characters.");
    return 1;
  }
  *count = clamp32(characters);
  return 0;
}

int32_t cacheMaxCharBytes(IcuConverterCache* cache, int32_t iana) {
  int32_t maximum = 1, minimum = 1;
  cache->getCharSizes(iana, &maximum, &minimum);
  return maximum;
}
