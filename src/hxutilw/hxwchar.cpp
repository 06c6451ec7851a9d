// hxwchar: the pivot conversions.  The source goes into a UTF-16 pivot until the pivot is full;
// the pivot goes out through a scratch buffer with ICU's offsets, from which only whole
// characters are copied to the target.  So a target that fills up never receives half a
// character, and the offsets tell exactly which source bytes were converted.
//
// The source is never cut by us: ICU stops filling a full pivot between two characters, so each
// round starts with no bytes pending inside the converter.  A round that began inside a
// character would get offsets counted from different places by different converters (UTF-8,
// UTF-16 with a byte-order mark, UTF-32, CESU-8 and SCSU from the bytes held over, the others
// from the round's own source), and consumed would be off by the bytes held over.
#include "hxutilw/hxwchar.h"

#include <unicode/utf16.h>

#include <cstring>

#include "hxutilw/ucnvconv.h"

namespace {

constexpr int32_t kScratchBytes = 2048;

// Converts units of the pivot into target[*out..targetSize), whole characters only.  *done
// receives the pivot units whose characters went into the target.
int fromUnicodeWhole(UConverter* to, const UChar* pivot, int32_t units, char* target, uint32_t* out,
                     uint32_t targetSize, int32_t* done, bool flush) {
  char scratch[kScratchBytes];
  int32_t offsets[kScratchBytes];
  int32_t maxChar = ucnv_getMaxCharSize(to);
  if (maxChar < 1) maxChar = 1;
  int32_t sliceMax = kScratchBytes / maxChar / 2;
  if (sliceMax < 2) sliceMax = 2;
  *done = 0;
  while (*done < units) {
    int32_t n = units - *done;
    if (n > sliceMax) n = sliceMax;
    // A piece never ends in a lead surrogate (a pair's, or a lone one) before the end: ICU would
    // hold it back unconverted, and it would count as done without its output in the target.
    if (*done + n < units) {
      int32_t m = n;
      while (m > 0 && U16_IS_LEAD(pivot[*done + m - 1])) --m;
      if (m == 0) {
        // Nothing but leads: take the whole run and the unit after it.
        while (*done + n < units && U16_IS_LEAD(pivot[*done + n - 1])) ++n;
      } else {
        n = m;
      }
    }
    const UChar* start = pivot + *done;
    const UChar* ps = start;
    char* t = scratch;
    UErrorCode error = U_ZERO_ERROR;
    ucnv_fromUnicode(to, &t, scratch + kScratchBytes, &ps, start + n, offsets, flush && *done + n == units, &error);
    int32_t bytes = static_cast<int32_t>(t - scratch);
    bool scratchFull = error == U_BUFFER_OVERFLOW_ERROR;
    int32_t i = 0;
    while (i < bytes) {
      int32_t o = offsets[i] < 0 ? 0 : offsets[i];
      int32_t j = i + 1;
      while (j < bytes && (offsets[j] == offsets[i] || offsets[j] < 0)) ++j;
      if (scratchFull && j == bytes) {
        // The last character may lie half in ICU's overflow: convert it again next round.
        if (o == 0) return RT_CONV_FAILED;  // a single character beyond the scratch: no progress
        ucnv_resetFromUnicode(to);
        *done += o;
        goto nextSlice;
      }
      if (*out + static_cast<uint32_t>(j - i) > targetSize) {
        *done += o;
        return RT_CONV_TRUNCATED;
      }
      std::memcpy(target + *out, scratch + i, static_cast<size_t>(j - i));
      *out += static_cast<uint32_t>(j - i);
      i = j;
    }
    if (scratchFull) {
      ucnv_resetFromUnicode(to);
      *done += static_cast<int32_t>(ps - start);
      continue;
    }
    if (U_FAILURE(error)) {
      int32_t taken = static_cast<int32_t>(ps - start);
      int32_t bad = (taken >= 2 && U16_IS_TRAIL(ps[-1]) && U16_IS_LEAD(ps[-2])) ? 2 : 1;
      *done += taken >= bad ? taken - bad : 0;
      return convStatusOfIcu(error);
    }
    *done += n;
  nextSlice:;
  }
  return RT_CONV_OK;
}

void terminate(char* target, uint32_t out, uint32_t targetSize) {
  if (out < targetSize) target[out] = 0;
}

}  // namespace

int convertViaPivot(char* target, uint32_t targetSize, const char* source, uint32_t sourceLength,
                    uint32_t* written, uint32_t* consumed, UConverter* from, UConverter* to, bool asciiCopy) {
  if (written) *written = 0;
  if (consumed) *consumed = 0;
  if (target == nullptr || targetSize == 0 || source == nullptr || from == nullptr || to == nullptr)
    return RT_CONV_FAILED;
  ucnv_reset(from);
  ucnv_reset(to);
  uint32_t out = 0, fed = 0;
  if (asciiCopy) {
    while (fed < sourceLength && out < targetSize && static_cast<unsigned char>(source[fed]) < 0x80)
      target[out++] = source[fed++];
  }
  uint32_t converted = fed;  // source bytes whose characters are in the target
  int status = RT_CONV_OK;
  UChar pivot[RT_PIVOT_UNITS];
  int32_t offsets[RT_PIVOT_UNITS];  // per unit: where its character starts, counted from the round's base
  uint32_t lastStart = fed;         // where the last character put into the pivot starts
  UChar carried = 0;                // a lead surrogate held back from a full pivot (its trail is still in ICU)
  bool more = fed < sourceLength;
  while (more) {
    if (out >= targetSize) {
      status = RT_CONV_TRUNCATED;
      break;
    }
    uint32_t base = fed;
    UChar* p = pivot;
    if (carried != 0) {
      pivot[0] = carried;
      offsets[0] = static_cast<int32_t>(static_cast<int64_t>(lastStart) - base);
      ++p;
    }
    int32_t first = static_cast<int32_t>(p - pivot);
    const char* s = source + fed;
    UErrorCode error = U_ZERO_ERROR;
    ucnv_toUnicode(from, &p, pivot + RT_PIVOT_UNITS, &s, source + sourceLength, offsets + first, 1, &error);
    bool full = error == U_BUFFER_OVERFLOW_ERROR;  // ICU stopped between characters: go on from s
    if (full) error = U_ZERO_ERROR;
    fed = static_cast<uint32_t>(s - source);
    int32_t units = static_cast<int32_t>(p - pivot);
    for (int32_t u = first; u < units; ++u) {
      if (offsets[u] < 0)  // the rest of the character the last round ended with
        offsets[u] = static_cast<int32_t>(static_cast<int64_t>(lastStart) - base);
      else
        lastStart = base + static_cast<uint32_t>(offsets[u]);
    }
    if (units == 0 && fed == base && (full || (fed < sourceLength && U_SUCCESS(error)))) {
      status = RT_CONV_FAILED;  // ICU took nothing: never loop on it
      break;
    }
    carried = 0;
    if (full && units > 1 && U16_IS_LEAD(pivot[units - 1])) carried = pivot[--units];
    int32_t done = 0;
    int outStatus = fromUnicodeWhole(to, pivot, units, target, &out, targetSize, &done, !full);
    if (done < units)
      converted = static_cast<uint32_t>(static_cast<int64_t>(base) + offsets[done]);
    else
      converted = carried != 0 ? lastStart : fed;
    if (outStatus != RT_CONV_OK) {
      status = outStatus;
      break;
    }
    if (U_FAILURE(error)) {
      status = convStatusOfIcu(error);
      break;
    }
    more = full || fed < sourceLength;
  }
  terminate(target, out, targetSize);
  if (written) *written = out;
  if (consumed) *consumed = converted;
  return status;
}

int convertToUtf8ViaPivot(char* target, uint32_t targetSize, const char* source, uint32_t sourceLength,
                          uint32_t* written, uint32_t* consumed, UConverter* from, UConverter* utf8) {
  return convertViaPivot(target, targetSize, source, sourceLength, written, consumed, from, utf8, true);
}

int convertFromUtf8ViaPivot(char* target, uint32_t targetSize, const char* source, uint32_t sourceLength,
                            uint32_t* written, uint32_t* consumed, UConverter* utf8, UConverter* to) {
  return convertViaPivot(target, targetSize, source, sourceLength, written, consumed, utf8, to, true);
}

int convertCodePageViaPivot(char* target, uint32_t targetSize, const char* source, uint32_t sourceLength,
                            uint32_t* written, uint32_t* consumed, UConverter* from, UConverter* to) {
  return convertViaPivot(target, targetSize, source, sourceLength, written, consumed, from, to, false);
}

int convertFromUtf16ViaIcu(char* target, uint32_t targetSize, char16_t* source, uint32_t units, uint32_t* written,
                           uint32_t* consumed, UConverter* to, int swap) {
  if (written) *written = 0;
  if (consumed) *consumed = 0;
  if (target == nullptr || targetSize == 0 || source == nullptr || to == nullptr) return RT_CONV_FAILED;
  if (swap) wcharSwapBytes(source, source, units);
  ucnv_reset(to);
  uint32_t out = 0;
  int32_t done = 0;
  int status = fromUnicodeWhole(to, source, static_cast<int32_t>(units), target, &out, targetSize, &done, true);
  terminate(target, out, targetSize);
  if (written) *written = out;
  if (consumed) *consumed = static_cast<uint32_t>(done);
  return status;
}

uint32_t utf8EncodeCodePoint(uint32_t cp, char out[4]) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

int utf16ToUtf8(char* target, uint32_t targetSize, char16_t* source, int32_t units, uint32_t* length, int swap,
                uint32_t* consumedUnits) {
  if (length) *length = 0;
  if (consumedUnits) *consumedUnits = 0;
  if (target == nullptr || targetSize == 0 || source == nullptr) return RT_CONV_FAILED;
  uint32_t count;
  if (units == -3) {
    count = wcharStrLen(source);
  } else if (units < 0) {
    return RT_CONV_FAILED;
  } else {
    count = static_cast<uint32_t>(units);
  }
  if (swap) wcharSwapBytes(source, source, count);
  uint32_t out = 0, i = 0;
  int status = RT_CONV_OK;
  while (i < count) {
    uint32_t cp = source[i];
    uint32_t size = 1;
    if (U16_IS_LEAD(cp) && i + 1 < count && U16_IS_TRAIL(source[i + 1])) {
      cp = U16_GET_SUPPLEMENTARY(cp, source[i + 1]);
      size = 2;
    } else if (U16_IS_SURROGATE(cp)) {
      status = RT_CONV_FAILED;
      break;
    }
    char bytes[4];
    const uint32_t n = utf8EncodeCodePoint(cp, bytes);
    if (out + n > targetSize) {
      status = RT_CONV_TRUNCATED;
      break;
    }
    std::memcpy(target + out, bytes, n);
    out += n;
    i += size;
  }
  terminate(target, out, targetSize);
  if (length) *length = out;
  if (consumedUnits) *consumedUnits = i;
  return status;
}

void wcharSwapBytes(char16_t* target, const char16_t* source, uint32_t units) {
  for (uint32_t i = 0; i < units; ++i) {
    char16_t unit = source[i];
    target[i] = static_cast<char16_t>((unit >> 8) | (unit << 8));
  }
}

uint32_t wcharStrLen(const char16_t* text) {
  uint32_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

// Looks back over the last (at most four) bytes for the start of the final character and checks
// that all its continuation bytes are there.
uint32_t utf8CompleteLength(const char* text, uint32_t length) {
  if (text == nullptr || length == 0) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  uint32_t back = 0;
  while (back < 4 && back < length && (p[length - 1 - back] & 0xC0) == 0x80) ++back;
  if (back == length || back == 4) return back == 0 ? length : 0;
  unsigned char lead = p[length - 1 - back];
  uint32_t need = lead < 0x80 ? 0 : (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2 : (lead & 0xF8) == 0xF0 ? 3 : 99;
  return need == back ? length : 0;
}
