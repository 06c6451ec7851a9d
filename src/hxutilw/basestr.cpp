// basestr: application input text and output buffers.
#include "hxutilw/basestr.h"

#include <climits>
#include <cstring>

#include "hxutilw/basediag.h"
#include "hxutilw/rterror.h"
#include "hxutilw/unalignedval.h"
#include "ram/fastut.h"

// The pointer-width choice below (length16, length32, length64) depends on these sizes, so a build
// with other ODBC type widths stops here instead of storing lengths of the wrong size.
static_assert(sizeof(SQLLEN) == 8 && sizeof(SQLINTEGER) == 4 && sizeof(SQLSMALLINT) == 2,
              "lengths and indicators keep the widths of 64-bit unixODBC");
static_assert(SQL_NTS == -3 && SQL_NULL_DATA == -1, "the ODBC length markers");

namespace {

// Posts HY090 and yields the 1 that callers hand straight back as their own failure result.
int postInvalidLength() {
  raiseState(RT_STATE_HY090);
  return 1;
}

void postTruncated() { raiseStateWarning(RT_STATE_01004); }

// Narrows a length without wrapping: 70000 stored as an SQLSMALLINT becomes 32767, while -1
// (SQL_NULL_DATA) is in range and passes unchanged.
template <typename T>
T clampTo(SQLLEN value, T low, T high) {
  return value < low ? low : value > high ? high : static_cast<T>(value);
}

// Reads through memcpy because the byte pointer may be unaligned. With swap set the halves are
// exchanged first, so a unit read as 0x3DD8 is tested as the lead surrogate 0xD83D.
inline uint16_t unitOf(const unsigned char* p, int swap) {
  uint16_t unit;
  std::memcpy(&unit, p, sizeof unit);
  return swap ? static_cast<uint16_t>((unit << 8) | (unit >> 8)) : unit;
}

}  // namespace

// ---------------------------------------------------------------- BaseInputStringW

BaseInputStringW::BaseInputStringW(const char16_t* source, SQLINTEGER sourceLength) : appText(source), appLength(sourceLength) {
  owns = 0;  // the application's memory is never released or resized
  // Null returns before the length is looked at, so null text with a length of -5 still passes
  // checkLength.
  if (source == nullptr) return;
  if (sourceLength == SQL_NTS) {
    set(source, strLenW(source));
  } else if (sourceLength < 0) {
    // The constructor posts nothing; the flag waits until checkLength turns it into HY090.
    invalidLength = 1;  // never a size
    set(source, 0);
  } else {
    set(source, static_cast<uint32_t>(sourceLength));
  }
}

int BaseInputStringW::checkLength() const { return invalidLength ? postInvalidLength() : 0; }

// The offset is clamped to length, so for 4 units of text offset 9 gives the terminator at unit 4.
// Once the copy exists, owns keeps later calls from copying again, and text then points at the
// copy rather than at appText.
const char16_t* BaseInputStringW::terminatedAt(uint32_t offset) {
  if (appText == nullptr || invalidLength) return u"";
  // A copy is made once, for text given with a length; SQL_NTS text is terminated already.
  if (appLength != SQL_NTS && !owns && assign(appText, length)) return nullptr;
  return text + (offset < length ? offset : length);
}

// ---------------------------------------------------------------- BaseInputString

BaseInputString::BaseInputString(const char* source, SQLINTEGER sourceLength)
    : RtString(RtEncodingAnsi), appText(source), appLength(sourceLength) {
  owns = 0;
  if (source == nullptr) return;
  if (sourceLength == SQL_NTS) {
    // SQL_NTS is measured once here; the terminator found is what lets terminatedAt return the
    // application's own pointer without copying.
    setWithKind(source, static_cast<uint32_t>(fastStrLen(source)), RtEncodingAnsi);
  } else if (sourceLength < 0) {
    invalidLength = 1;
    setWithKind(source, 0, RtEncodingAnsi);
  } else {
    setWithKind(source, static_cast<uint32_t>(sourceLength), RtEncodingAnsi);
  }
}

BaseInputString::~BaseInputString() {
  // Only a copy of our own is the string's to release.
  if (!owns) text = nullptr;
}

int BaseInputString::checkLength() const { return invalidLength ? postInvalidLength() : 0; }

// Works as the wide version does, counting bytes. Null or invalid input gives an empty string, so
// a null result means only that the copy failed.
const char* BaseInputString::terminatedAt(uint32_t offset) {
  if (appText == nullptr || invalidLength) return "";
  if (appLength != SQL_NTS && !owns) {
    if (assign(appText, length)) return nullptr;
    kind = RtEncodingAnsi;
  }
  return text + (offset < length ? offset : length);
}

// ---------------------------------------------------------------- BaseOutputBuffer

BaseOutputBuffer::BaseOutputBuffer(void* buffer, SQLSMALLINT bufferLength, SQLSMALLINT* length, int32_t bufferFlag)
    : data(static_cast<unsigned char*>(buffer)), capacity(bufferLength), length16(length), flag(bufferFlag) {}

// Each constructor sets one length pointer and leaves the other two null; setLength and lengthAt
// pick the width by finding the one that is set.
BaseOutputBuffer::BaseOutputBuffer(void* buffer, SQLINTEGER bufferLength, SQLINTEGER* length, int32_t bufferFlag)
    : data(static_cast<unsigned char*>(buffer)), capacity(bufferLength), length32(length), flag(bufferFlag) {}

BaseOutputBuffer::BaseOutputBuffer(void* buffer, SQLLEN bufferLength, SQLLEN* length, SQLLEN* indicatorPtr,
                                   int32_t bufferFlag)
    : data(static_cast<unsigned char*>(buffer)),
      capacity(bufferLength),
      length64(length),
      // One variable for both: it is the length, and NULL data still reaches it.
      indicator(indicatorPtr != length ? indicatorPtr : nullptr),
      flag(bufferFlag) {}

void BaseOutputBuffer::setLength(SQLLEN value) {
  // A row-wise binding of an odd row size puts these anywhere: stored as bytes.
  if (length32 != nullptr) storeUnaligned(length32, clampTo<SQLINTEGER>(value, INT32_MIN, INT32_MAX));
  else if (length16 != nullptr) storeUnaligned(length16, clampTo<SQLSMALLINT>(value, INT16_MIN, INT16_MAX));
  else if (length64 != nullptr) storeUnaligned(length64, value);
}

// The row step is the width of the pointer in use: row 3 starts 6 bytes in for SQLSMALLINT and 24
// bytes in for SQLLEN.
SQLLEN BaseOutputBuffer::lengthAt(SQLULEN row) const {
  if (length16 != nullptr) return loadUnaligned(length16 + row);
  if (length32 != nullptr) return loadUnaligned(length32 + row);
  if (length64 != nullptr) return loadUnaligned(length64 + row);
  return -1;
}

void BaseOutputBuffer::setIndicator(SQLLEN value) {
  if (indicator != nullptr) storeUnaligned(indicator, value);
  else if (secondIndicator != nullptr) storeUnaligned(secondIndicator, value);
}

// Tests the capacity even when there is no buffer, whereas the put methods reject a negative one
// only when data is set.
int BaseOutputBuffer::checkCapacity() const { return capacity < 0 ? postInvalidLength() : 0; }

SQLLEN BaseOutputBuffer::usableCapacity(SQLSMALLINT cType, int32_t charSize) const {
  if (capacity < 1) return 0;
  if (cType == SQL_C_CHAR) return capacity - 1;
  if (cType == SQL_C_WCHAR) {
    // Example: 10 bytes leave 8 for text when a unit takes 2 bytes; 2 bytes hold the terminator
    // alone, so nothing is left.
    if (charSize == 2) return capacity <= 2 ? 0 : capacity - 2;
    return capacity - 1;
  }
  return capacity;
}

void BaseOutputBuffer::putTerminatorAt(SQLLEN position, uint32_t size) {
  if (data == nullptr || capacity <= 0 || size == 0) return;
  if (size > 3) size = 3;
  SQLLEN at = position;
  // With capacity 10 and size 2, position 9 would end at 11, so the terminator moves back to 8. A
  // negative position also goes to the end of the buffer.
  if (at < 0 || at + static_cast<SQLLEN>(size) > capacity) at = capacity - static_cast<SQLLEN>(size);
  // A buffer smaller than the terminator starts at 0, and the loop's own capacity test then stops
  // the write early.
  if (at < 0) at = 0;
  for (uint32_t i = 0; i < size && at + static_cast<SQLLEN>(i) < capacity; ++i) data[at + i] = 0;
}

int BaseOutputBuffer::setNull(uint32_t terminatorSize) {
  // Checked before anything is stored, so a call that fails with 22002 leaves the buffer as it
  // was.
  if (!hasLength() && indicator == nullptr && secondIndicator == nullptr) {
    raiseState(RT_STATE_22002);
    return 1;
  }
  setLength(SQL_NULL_DATA);
  setIndicator(SQL_NULL_DATA);
  if (data != nullptr && capacity > 0)
    std::memset(data, 0, static_cast<SQLLEN>(terminatorSize) < capacity ? terminatorSize : static_cast<size_t>(capacity));
  return 0;
}

// Shared copy step of the put methods, which have already stored the full length and refused a
// negative capacity for a real buffer. Truncation is a warning only, so the result here is 0 on
// every path.
int BaseOutputBuffer::put(const unsigned char* bytes, SQLLEN count, uint32_t terminator, bool wide, int swap,
                          bool warnWhenEmpty) {
  // Without a buffer the caller only learns the length; that is not truncation, so no 01004 is
  // posted.
  if (data == nullptr) return 0;
  if (capacity <= 0) {
    // Empty text still needs a terminator that a zero-byte buffer can't hold, so putStringW asks
    // for the warning; empty byte data loses nothing.
    if (count > 0 || warnWhenEmpty) postTruncated();
    return 0;
  }
  if (static_cast<SQLLEN>(terminator) > capacity) {
    // Not even the terminator fits: the bytes the buffer has are zeroed, nothing else is written.
    std::memset(data, 0, static_cast<size_t>(capacity));
    postTruncated();
    return 0;
  }
  // Example for wide data: capacity 7 and terminator 2 give room 5. Ten bytes are cut to 5, then
  // to 4 for whole units, and to 2 if bytes 2 to 5 form a surrogate pair. The terminator follows
  // the last byte kept, not the end of the buffer.
  const SQLLEN room = capacity - static_cast<SQLLEN>(terminator);
  const bool cut = count > room;
  SQLLEN copy = cut ? room : count;
  if (wide && cut) {
    copy &= ~static_cast<SQLLEN>(1);  // whole units only
    // Never the lead unit of a pair without its trail.
    if (copy >= 2 && unitOf(bytes + copy - 2, swap) >= 0xD800 && unitOf(bytes + copy - 2, swap) <= 0xDBFF &&
        copy + 2 <= count && unitOf(bytes + copy, swap) >= 0xDC00 && unitOf(bytes + copy, swap) <= 0xDFFF)
      copy -= 2;
  }
  if (copy > 0) {
    if (swap) {
      SQLLEN i = 0;
      for (; i + 1 < copy; i += 2) {
        data[i] = bytes[i + 1];
        data[i + 1] = bytes[i];
      }
      if (i < copy) data[i] = bytes[i];  // an odd last byte
    } else {
      std::memmove(data, bytes, static_cast<size_t>(copy));
    }
  }
  // A terminator of 0 writes nothing here, so unterminated data may fill the whole capacity.
  std::memset(data + copy, 0, terminator);
  if (cut) postTruncated();
  return 0;
}

// Null text counts as zero units, so an empty, terminated string and length 0 are stored rather
// than NULL data.
int BaseOutputBuffer::putStringW(const char16_t* text, SQLLEN units) {
  if (data != nullptr && capacity < 0) return postInvalidLength();
  if (units < 0 || text == nullptr) units = 0;
  setLength(units);
  setIndicator(0);
  // Bytes to copy; a count no buffer could hold is cut by the capacity anyway.
  SQLLEN count = units > (LLONG_MAX - 4) / 2 ? LLONG_MAX - 4 : units * 2;
  return put(reinterpret_cast<const unsigned char*>(text), count, 2, true, 0, true);
}

int BaseOutputBuffer::putBytes(const void* bytes, SQLLEN count, int terminate, uint32_t terminatorSize) {
  if (data != nullptr && capacity < 0) return postInvalidLength();
  if (count < 0 || bytes == nullptr) count = 0;
  setLength(count);
  // Zero marks the value as not NULL and overwrites an SQL_NULL_DATA left in the indicator by an
  // earlier row.
  setIndicator(0);
  return put(static_cast<const unsigned char*>(bytes), count, terminate ? terminatorSize : 0, false, 0, false);
}

// Passing wide as true keeps the whole-unit cut even when swap is 0, which is the difference from
// putBytes.
int BaseOutputBuffer::putBytesSwapped(const void* bytes, SQLLEN count, int terminate, uint32_t terminatorSize, int swap) {
  if (data != nullptr && capacity < 0) return postInvalidLength();
  if (count < 0 || bytes == nullptr) count = 0;
  setLength(count);
  setIndicator(0);
  return put(static_cast<const unsigned char*>(bytes), count, terminate ? terminatorSize : 0, true, swap, false);
}
