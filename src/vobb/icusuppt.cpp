/*
** icusuppt: the ICU pair transliterator (two ICU converters, UTF-16 in between) and the factory
** over code-page names.
**
** Whole conversions use the pair's own converters (ICU resets them for every whole conversion);
** streaming conversions use clones made at the first streaming call, so that a whole conversion in
** between never disturbs the state a stream keeps between its calls.
*/
#include "vobb/icusuppt.h"

#include <unicode/ucnv.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "vobb/memmgr.h"

namespace {

// Builds transliterators between two named code pages as one of three kinds: an identity for equal
// names, two 256-byte tables for single-byte pages, otherwise a pair of ICU converters driven
// through the function table in its base. A whole conversion decodes into one growing UTF-16
// buffer, replaces single units and encodes the result. A streaming one does the same through a
// ring of units per direction, so it can stop at a full destination and go on at the next call.
// Resetting a stream clears one direction and leaves the other alone.
constexpr ICUSUPPT_Fixup kMsToJis[] = {
    {0x2225, 0x2016}, {0xFF5E, 0x301C}, {0xFF0D, 0x2212}, {0x2015, 0x2014}};
// Holds the reverse of all four pairs above and three more that work in this direction only:
// 0x00AC becomes 0xFFE2, but the other table does not turn 0xFFE2 back.
constexpr ICUSUPPT_Fixup kJisToMs[] = {
    {0x00AC, 0xFFE2}, {0x2016, 0x2225}, {0x301C, 0xFF5E}, {0x2212, 0xFF0D},
    {0x00A2, 0xFFE0}, {0x00A3, 0xFFE1}, {0x2014, 0x2015}};

constexpr int32_t kQueueUnits = 1024;
constexpr int32_t kInitialPivot = 256;

// The values index the queue, fixups and fixupCount arrays of a pair.
enum Direction { kAToB = 0, kBToA = 1 };

// A ring of decoded units not yet encoded. read equals write both when it is empty and when it is
// full, so only count tells the two apart.
struct Queue {
  UChar units[kQueueUnits];
  int32_t count;
  int32_t read;
  int32_t write;
};

// base must stay the first member, because handles are cast to this type and back. The block is
// allocated zeroed, and closePair relies on null for whatever was not made yet.
struct IcuPair {
  TRANSLIT_Handle base;
  UConverter* a;
  UConverter* b;
  // Scratch space of whole conversions in both directions; it only grows, and each conversion
  // overwrites it.
  UChar* pivot;
  int32_t pivotCapacity;
  int32_t sizes[4];
  Queue* queue[2];
  ICUSUPPT_Fixup* fixups[2];
  int32_t fixupCount[2];
  UConverter* streamA;  /* clones for streaming, made at first use */
  UConverter* streamB;
};

IcuPair* pairOf(TRANSLIT_Handle* handle) { return reinterpret_cast<IcuPair*>(handle); }

/* Bytes per character of a converter.  ICU counts the largest per UTF-16 unit, which for UTF-8 is
** 3; a UTF-8 character (a supplementary one) takes 4, and callers size terminators and buffers per
** character. */
int32_t smallestSize(UConverter* converter) { return ucnv_getMinCharSize(converter); }
int32_t largestSize(UConverter* converter) {
  return ucnv_getType(converter) == UCNV_UTF8 ? 4 : ucnv_getMaxCharSize(converter);
}

void applyFixups(const IcuPair* pair, Direction direction, UChar* units, int32_t count) {
  const ICUSUPPT_Fixup* fixups = pair->fixups[direction];
  int32_t pairs = pair->fixupCount[direction];
  if (fixups == nullptr) return;
  for (int32_t i = 0; i < count; ++i) {
    for (int32_t k = 0; k < pairs; ++k) {
      if (units[i] == fixups[k].from) {
        units[i] = fixups[k].to;
        // One replacement per unit: going on would let a later pair match the value just stored
        // and chain two replacements.
        break;
      }
    }
  }
}

// Takes 64 bits so that callers can pass estimates beyond the int32_t range; these are refused
// here. The pair's pointer and capacity change only after the allocation succeeded, so they always
// describe the same block.
bool ensurePivot(IcuPair* pair, int64_t units) {
  if (units <= pair->pivotCapacity) return true;
  if (units > std::numeric_limits<int32_t>::max() / 2) return false;
  auto* grown = static_cast<UChar*>(MMFLAT_REALLOC(pair->pivot, static_cast<size_t>(units) * sizeof(UChar), nullptr));
  if (grown == nullptr) return false;
  pair->pivot = grown;
  pair->pivotCapacity = static_cast<int32_t>(units);
  return true;
}

/* Encodes units into at most `size` bytes, cutting at a character boundary when they do not all
** fit.  Returns the bytes stored. */
int32_t encodeCut(UConverter* encoder, const UChar* units, int32_t count, uint8_t* destination, int32_t size) {
  UErrorCode err = U_ZERO_ERROR;
  // With no destination ICU only counts the bytes. It reports that as a buffer overflow, which is
  // therefore the expected outcome here and not a failure.
  int32_t needed = ucnv_fromUChars(encoder, nullptr, 0, units, count, &err);
  if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return 0;
  if (needed <= 0) return 0;
  // A size of -1 means no limit: the caller vouches that the destination holds the whole result.
  if (size == -1) size = needed;
  if (needed <= size) {
    err = U_ZERO_ERROR;
    // The capacity is exactly the byte count, so ICU adds no terminator. It reports that as a
    // warning, which U_FAILURE does not count.
    int32_t made = ucnv_fromUChars(encoder, reinterpret_cast<char*>(destination), needed, units, count, &err);
    return U_FAILURE(err) ? 0 : made;
  }
  if (size <= 0) return 0;
  /* Convert whole into a scratch area with source offsets; bytes of one character share an
  ** offset, so the cut goes where the offset changes. */
  auto* bytes = static_cast<char*>(MMFLAT_MALLOC(static_cast<size_t>(needed), nullptr));
  auto* offsets = static_cast<int32_t*>(MMFLAT_MALLOC(static_cast<size_t>(needed) * sizeof(int32_t), nullptr));
  int32_t cut = 0;
  if (bytes != nullptr && offsets != nullptr) {
    // Unlike ucnv_fromUChars, ucnv_fromUnicode goes on from the converter's current state, so the
    // state is cleared before the call, and again afterwards for the next user.
    ucnv_resetFromUnicode(encoder);
    char* target = bytes;
    const UChar* source = units;
    err = U_ZERO_ERROR;
    ucnv_fromUnicode(encoder, &target, bytes + needed, &source, units + count, offsets, true, &err);
    int32_t made = static_cast<int32_t>(target - bytes);
    if (U_SUCCESS(err) || err == U_BUFFER_OVERFLOW_ERROR) {
      // Example: "a" and the euro sign in UTF-8 are 4 bytes with offsets 0, 1, 1, 1. With size 3
      // the cut starts at 3, steps back to 2 and then 1, where the offset changes, and only the
      // "a" is stored. When everything fits, cut equals made and nothing is trimmed.
      cut = made < size ? made : size;
      while (cut > 0 && cut < made && offsets[cut] == offsets[cut - 1]) --cut;
      std::memcpy(destination, bytes, static_cast<size_t>(cut));
    }
    ucnv_resetFromUnicode(encoder);
  }
  MMFLAT_FREE(bytes, nullptr);
  MMFLAT_FREE(offsets, nullptr);
  return cut;
}

// Returns the bytes stored; 0 stands for empty input, refused arguments and failure alike. A null
// destination gets past the check only with size 0.
int32_t convertWhole(IcuPair* pair, Direction direction, const uint8_t* source, int32_t length, uint8_t* destination,
                     int32_t size) {
  if (source == nullptr || length <= 0 || (destination == nullptr && size != 0)) return 0;
  UConverter* decoder = direction == kAToB ? pair->a : pair->b;
  UConverter* encoder = direction == kAToB ? pair->b : pair->a;
  int32_t smallest = pair->sizes[direction == kAToB ? TRANSLIT_A_SMALLEST : TRANSLIT_B_SMALLEST];
  // An estimate that spares most inputs a second decoding: 300 bytes at smallest size 1 ask for
  // 301 units, which outgrows the initial 256. The extra unit leaves room for ICU's terminator.
  int64_t want = static_cast<int64_t>(length) * (smallest > 1 ? smallest : 1) + 1;
  if (!ensurePivot(pair, want)) return 0;
  UErrorCode err = U_ZERO_ERROR;
  int32_t units = ucnv_toUChars(decoder, pair->pivot, pair->pivotCapacity, reinterpret_cast<const char*>(source),
                                length, &err);
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    /* A code page whose bytes decode to more units than the estimate. */
    if (!ensurePivot(pair, static_cast<int64_t>(units) + 1)) return 0;
    // ICU functions return at once when handed an error code that already holds a failure, so it
    // must be cleared. The overflow left the full length in units, and ucnv_toUChars resets the
    // decoder, so the second call starts afresh with enough room.
    err = U_ZERO_ERROR;
    units = ucnv_toUChars(decoder, pair->pivot, pair->pivotCapacity, reinterpret_cast<const char*>(source), length,
                          &err);
  }
  if (U_FAILURE(err) || units <= 0) return 0;
  // The replacements are defined on UTF-16 units, so they belong between decoding and encoding.
  applyFixups(pair, direction, pair->pivot, units);
  return encodeCut(encoder, pair->pivot, units, destination, size);
}

int32_t pairAToB(TRANSLIT_Handle* handle, const uint8_t* source, int32_t length, uint8_t* destination, int32_t size) {
  return convertWhole(pairOf(handle), kAToB, source, length, destination, size);
}

int32_t pairBToA(TRANSLIT_Handle* handle, const uint8_t* source, int32_t length, uint8_t* destination, int32_t size) {
  return convertWhole(pairOf(handle), kBToA, source, length, destination, size);
}

void pairSizes(TRANSLIT_Handle* handle, int32_t sizes[4]) {
  // The size is taken from the member, because the parameter sizes is really a pointer and sizeof
  // would give the pointer's size.
  std::memcpy(sizes, pairOf(handle)->sizes, sizeof pairOf(handle)->sizes);
}
int32_t pairASmallest(TRANSLIT_Handle* handle) { return pairOf(handle)->sizes[TRANSLIT_A_SMALLEST]; }
int32_t pairALargest(TRANSLIT_Handle* handle) { return pairOf(handle)->sizes[TRANSLIT_A_LARGEST]; }
int32_t pairBSmallest(TRANSLIT_Handle* handle) { return pairOf(handle)->sizes[TRANSLIT_B_SMALLEST]; }
int32_t pairBLargest(TRANSLIT_Handle* handle) { return pairOf(handle)->sizes[TRANSLIT_B_LARGEST]; }

// Makes what streaming in one direction needs, and does nothing once it exists. Both clones are
// needed at once, since one decodes while the other encodes. The two directions can share them, as
// an ICU converter keeps its decoding and encoding states apart.
bool ensureStreaming(IcuPair* pair, Direction direction, ERRLIB_ErrorStack* stack) {
  if (pair->streamA == nullptr || pair->streamB == nullptr) {
    UErrorCode err = U_ZERO_ERROR;
    if (pair->streamA == nullptr) pair->streamA = ucnv_clone(pair->a, &err);
    if (U_SUCCESS(err) && pair->streamB == nullptr) pair->streamB = ucnv_clone(pair->b, &err);
    if (U_FAILURE(err) || pair->streamA == nullptr || pair->streamB == nullptr) {
      ERRLIB_ErrorStack_Push(stack, ERRLIB_SEVERITY_ERROR, 1, ERRLIB_ORIGIN_MEMORY, nullptr, "ucnv_clone", __FILE__,
                             __LINE__, nullptr);
      return false;
    }
  }
  // Made after the clones, so a queue that exists implies that both clones do; flush relies on
  // this.
  if (pair->queue[direction] == nullptr) {
    pair->queue[direction] = static_cast<Queue*>(MMFLAT_CALLOC(sizeof(Queue), stack));
    if (pair->queue[direction] == nullptr) return false;
  }
  return true;
}

/* Encodes queued units (in up to two pieces around the ring); true when the encoder reported a
** full destination.  An empty queue still gets one call, which writes out bytes the encoder
** held back from an earlier full destination. */
bool encodeQueued(Queue* q, UConverter* encoder, uint8_t** destination, uint8_t* end, bool* progress) {
  // With read at 1000 and 100 units queued, the first piece takes the 24 units up to the end of
  // the array, and the second takes the other 76 from its start.
  for (int piece = 0; piece < 2; ++piece) {
    if (*destination >= end) return q->count > 0;
    int32_t contiguous = q->count < kQueueUnits - q->read ? q->count : kQueueUnits - q->read;
    const UChar* start = q->units + q->read;
    const UChar* source = start;
    char* target = reinterpret_cast<char*>(*destination);
    UErrorCode err = U_ZERO_ERROR;
    // No flush is requested, so a high surrogate at the end of a piece waits inside the encoder
    // for its other half, which may come with the next piece or call.
    ucnv_fromUnicode(encoder, &target, reinterpret_cast<char*>(end), &source, start + contiguous, nullptr, false, &err);
    auto used = static_cast<int32_t>(source - start);
    // Bytes that come out without a unit going in count as well: they are what the encoder held
    // back earlier.
    if (used > 0 || target != reinterpret_cast<char*>(*destination)) *progress = true;
    *destination = reinterpret_cast<uint8_t*>(target);
    q->read = (q->read + used) % kQueueUnits;
    q->count -= used;
    // The encoder may have taken every unit and still hold bytes that did not fit, so this must be
    // reported even when count is 0.
    if (err == U_BUFFER_OVERFLOW_ERROR) return true;
    if (q->count == 0) return false;
  }
  return false;
}

// Alternates between filling the ring from the source and emptying it into the destination, moving
// the caller's two pointers along. Result 1 means that text is still held inside the pair and
// wants another call with fresh room; source bytes not yet taken show only in *source.
int streamConvert(IcuPair* pair, Direction direction, const uint8_t** source, const uint8_t* sourceEnd,
                  uint8_t** destination, uint8_t* destinationEnd, ERRLIB_ErrorStack* stack) {
  if (source == nullptr || destination == nullptr || *source == nullptr || *destination == nullptr) return 0;
  if (!ensureStreaming(pair, direction, stack)) return 0;
  Queue* q = pair->queue[direction];
  UConverter* decoder = direction == kAToB ? pair->streamA : pair->streamB;
  UConverter* encoder = direction == kAToB ? pair->streamB : pair->streamA;
  bool full = false;
  /* Queued units are written out even when the source is used up, so a caller that keeps
  ** calling with fresh destinations drains the queue without a flush. */
  while (*destination < destinationEnd && (*source < sourceEnd || q->count > 0)) {
    bool progress = false;
    for (int piece = 0; piece < 2 && *source < sourceEnd && q->count < kQueueUnits; ++piece) {
      int32_t start = q->write;
      // The free space in one run: up to read when write is behind it, else up to the end of the
      // array. With write at 1000 and read at 500 that is 24 units, then 500 in the second piece.
      // The loop condition has already ruled out a full ring, where write equals read as well.
      int32_t contiguous = q->write < q->read ? q->read - q->write : kQueueUnits - q->write;
      UChar* target = q->units + start;
      const char* from = reinterpret_cast<const char*>(*source);
      UErrorCode err = U_ZERO_ERROR;
      // No flush is requested, so a character split at sourceEnd stays in the decoder and is
      // completed by the next call's bytes.
      ucnv_toUnicode(decoder, &target, target + contiguous, &from, reinterpret_cast<const char*>(sourceEnd), nullptr,
                     false, &err);
      auto made = static_cast<int32_t>(target - (q->units + start));
      // Only the units just made are passed, so units already waiting in the ring are not replaced
      // a second time.
      applyFixups(pair, direction, q->units + start, made);
      q->write = (start + made) % kQueueUnits;
      q->count += made;
      // Bytes taken without producing a unit, such as the first half of a character, are progress
      // too.
      if (made > 0 || from != reinterpret_cast<const char*>(*source)) progress = true;
      *source = reinterpret_cast<const uint8_t*>(from);
      // Only a full target makes a second piece worthwhile, namely the free part at the start of
      // the array.
      if (err != U_BUFFER_OVERFLOW_ERROR) break;
    }
    full = encodeQueued(q, encoder, destination, destinationEnd, &progress);
    // Ends the loop when neither converter moved anything; the same calls would otherwise repeat
    // for ever.
    if (!progress) break;
  }
  if (*destination >= destinationEnd) return q->count > 0 || full ? 1 : 0;
  return *source >= sourceEnd ? 0 : (q->count > 0 ? 1 : 0);
}

int pairStreamAToB(TRANSLIT_Handle* handle, const uint8_t** source, const uint8_t* sourceEnd, uint8_t** destination,
                   uint8_t* destinationEnd, ERRLIB_ErrorStack* stack) {
  return streamConvert(pairOf(handle), kAToB, source, sourceEnd, destination, destinationEnd, stack);
}

int pairStreamBToA(TRANSLIT_Handle* handle, const uint8_t** source, const uint8_t* sourceEnd, uint8_t** destination,
                   uint8_t* destinationEnd, ERRLIB_ErrorStack* stack) {
  return streamConvert(pairOf(handle), kBToA, source, sourceEnd, destination, destinationEnd, stack);
}

// Writes out queued units without reading any source; 1 asks for another call with more room.
int flush(IcuPair* pair, Direction direction, uint8_t** destination, uint8_t* end) {
  Queue* q = pair->queue[direction];
  // A direction that has never streamed has no queue and nothing to write. The test also covers
  // the encoder below, which exists whenever a queue does.
  if (q == nullptr || destination == nullptr || *destination == nullptr) return 0;
  bool progress = false;
  bool full = encodeQueued(q, direction == kAToB ? pair->streamB : pair->streamA, destination, end, &progress);
  return q->count > 0 || full ? 1 : 0;
}

int pairFlushAToB(TRANSLIT_Handle* handle, uint8_t** destination, uint8_t* end) {
  return flush(pairOf(handle), kAToB, destination, end);
}

int pairFlushBToA(TRANSLIT_Handle* handle, uint8_t** destination, uint8_t* end) {
  return flush(pairOf(handle), kBToA, destination, end);
}

// Drops what the stream holds but keeps its queue and clones for reuse.
void reset(IcuPair* pair, Direction direction) {
  if (Queue* q = pair->queue[direction]) q->count = q->read = q->write = 0;
  UConverter* decoder = direction == kAToB ? pair->streamA : pair->streamB;
  UConverter* encoder = direction == kAToB ? pair->streamB : pair->streamA;
  // Only the half of each clone that this direction uses is reset. A full ucnv_reset would also
  // wipe the state of a stream running the other way.
  if (decoder != nullptr) ucnv_resetToUnicode(decoder);
  if (encoder != nullptr) ucnv_resetFromUnicode(encoder);
}

void pairResetAToB(TRANSLIT_Handle* handle) { reset(pairOf(handle), kAToB); }
void pairResetBToA(TRANSLIT_Handle* handle) { reset(pairOf(handle), kBToA); }

// Also takes down a pair that createPair could not finish, so members may be null here; ucnv_close
// ignores null. The pair itself goes last, as its members are read until then.
void closePair(TRANSLIT_Handle* handle) {
  IcuPair* pair = pairOf(handle);
  ucnv_close(pair->a);
  ucnv_close(pair->b);
  ucnv_close(pair->streamA);
  ucnv_close(pair->streamB);
  MMFLAT_FREE(pair->pivot, nullptr);
  for (int d = 0; d < 2; ++d) {
    MMFLAT_FREE(pair->queue[d], nullptr);
    MMFLAT_FREE(pair->fixups[d], nullptr);
  }
  MMFLAT_FREE(pair, nullptr);
}

// The entries are matched by position, so they must follow the field order of TRANSLIT_Ops. The A
// and B functions have equal signatures, and the compiler would not notice a swap.
constexpr TRANSLIT_Ops kPairOps = {closePair,     pairSizes,      pairAToB,       pairBToA,      pairASmallest,
                                   pairALargest,  pairBSmallest,  pairBLargest,   1,             pairStreamAToB,
                                   pairStreamBToA, pairFlushAToB, pairFlushBToA,  pairResetAToB, pairResetBToA};

// The pair keeps its own copy, so the caller's table need not outlive the call. An absent or empty
// table is a success and leaves null, which applyFixups takes as nothing to replace.
bool copyFixups(IcuPair* pair, Direction direction, const ICUSUPPT_FixupTable* table, ERRLIB_ErrorStack* stack) {
  if (table == nullptr || table->pairs == nullptr || table->count <= 0) return true;
  size_t bytes = sizeof(ICUSUPPT_Fixup) * static_cast<size_t>(table->count);
  pair->fixups[direction] = static_cast<ICUSUPPT_Fixup*>(MMFLAT_MALLOC(bytes, stack));
  if (pair->fixups[direction] == nullptr) return false;
  std::memcpy(pair->fixups[direction], table->pairs, bytes);
  pair->fixupCount[direction] = table->count;
  return true;
}

/* Owns both converters from the call on: closes them when it fails. */
TRANSLIT_Handle* createPair(UConverter* a, UConverter* b, const ICUSUPPT_FixupTable* aToB,
                            const ICUSUPPT_FixupTable* bToA, ERRLIB_ErrorStack* stack) {
  auto* pair = static_cast<IcuPair*>(MMFLAT_CALLOC(sizeof(IcuPair), stack));
  if (pair == nullptr) {
    ucnv_close(a);
    ucnv_close(b);
    return nullptr;
  }
  pair->base.ops = kPairOps;
  // Stored before the first step that can fail, so that closePair closes them on the error path.
  pair->a = a;
  pair->b = b;
  pair->sizes[TRANSLIT_A_SMALLEST] = smallestSize(a);
  pair->sizes[TRANSLIT_A_LARGEST] = largestSize(a);
  pair->sizes[TRANSLIT_B_SMALLEST] = smallestSize(b);
  pair->sizes[TRANSLIT_B_LARGEST] = largestSize(b);
  pair->pivot = static_cast<UChar*>(MMFLAT_MALLOC(kInitialPivot * sizeof(UChar), stack));
  pair->pivotCapacity = kInitialPivot;
  if (pair->pivot == nullptr || !copyFixups(pair, kAToB, aToB, stack) || !copyFixups(pair, kBToA, bToA, stack)) {
    closePair(&pair->base);
    return nullptr;
  }
  return &pair->base;
}

/* The byte a converter writes for "?". */
uint8_t substitutionByte(UConverter* converter) {
  // For an ASCII-based page this is 0x3F, for an EBCDIC page such as 037 it is 0x6F. Only the
  // first byte counts, which is enough for the single-byte pages it is used on.
  const UChar question = u'?';
  char out[8];
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = ucnv_fromUChars(converter, out, sizeof out, &question, 1, &err);
  return U_SUCCESS(err) && n >= 1 ? static_cast<uint8_t>(out[0]) : static_cast<uint8_t>('?');
}

// Records the unit each byte stands for on its own, with "?" for a byte that ICU refuses or that
// gives no unit.
void decodeEveryByte(UConverter* converter, UChar units[256]) {
  for (int i = 0; i < 256; ++i) {
    const char byte = static_cast<char>(i);
    UChar out[4];
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = ucnv_toUChars(converter, out, 4, &byte, 1, &err);
    units[i] = U_SUCCESS(err) && n >= 1 ? out[0] : u'?';
  }
}

// Inverts the target's decoding by search: byte 0xE9 of Latin-1 is U+00E9, which code page 850
// decodes from 0x82, so entry 0xE9 becomes 0x82. If several target bytes decode to the same unit,
// the lowest wins.
void buildTable(const UChar from[256], const UChar to[256], uint8_t substitution, uint8_t table[256]) {
  for (int i = 0; i < 256; ++i) {
    table[i] = substitution;
    // A "?" may be a real one or the mark of an undecodable byte. Both can keep the substitution,
    // because that is the target's own byte for "?".
    if (from[i] == u'?') continue;
    for (int j = 0; j < 256; ++j) {
      if (to[j] == from[i]) {
        table[i] = static_cast<uint8_t>(j);
        break;
      }
    }
  }
}

TRANSLIT_Handle* createTableFrom(UConverter* a, UConverter* b, ERRLIB_ErrorStack* stack) {
  UChar unitsA[256], unitsB[256];
  uint8_t aToB[256], bToA[256];
  decodeEveryByte(a, unitsA);
  decodeEveryByte(b, unitsB);
  // The substitution comes from the target side of each direction: b for A to B, a for B to A.
  buildTable(unitsA, unitsB, substitutionByte(b), aToB);
  buildTable(unitsB, unitsA, substitutionByte(a), bToA);
  // The struct only points at arrays of this stack frame, so its pointers hold no longer than this
  // function runs.
  const TRANSLIT_Tables tables{aToB, bToA};
  return TRANSLIT_CreateTable(&tables, stack);
}

bool hasFixups(const ICUSUPPT_FixupTable* table) { return table != nullptr && table->count > 0; }

}  // namespace

const ICUSUPPT_FixupTable ICUSUPPT_FixupsMsToJis = {kMsToJis, static_cast<int32_t>(std::size(kMsToJis))};
const ICUSUPPT_FixupTable ICUSUPPT_FixupsJisToMs = {kJisToMs, static_cast<int32_t>(std::size(kJisToMs))};

UConverter* ICUSUPPT_OpenConverter(const char* name) {
  // ICU would open its default converter for a null name, and a missing name would then pass as a
  // valid one.
  if (name == nullptr || name[0] == '\0') return nullptr;
  UErrorCode err = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(name, &err);
  if (U_SUCCESS(err) && converter != nullptr) return converter;
  // A second try is made only for names that begin with a nonzero number: "1252" is retried as
  // "Cp1252", while "latin-x" gives 0 and fails.
  if (std::atoi(name) == 0) return nullptr;
  std::string retry = std::string("Cp") + name;
  err = U_ZERO_ERROR;
  converter = ucnv_open(retry.c_str(), &err);
  return U_SUCCESS(err) ? converter : nullptr;
}

TRANSLIT_Handle* ICUSUPPT_Translit_CreateFromNames(const char* const names[2], const ICUSUPPT_FixupTable* aToB,
                                                   const ICUSUPPT_FixupTable* bToA, ERRLIB_ErrorStack* stack) {
  if (names == nullptr || names[0] == nullptr || names[1] == nullptr) return nullptr;
  // Replacements happen on the UTF-16 units in between, a step that the identity and the tables do
  // not have, so either table forces a converter pair even for equal names.
  bool fixups = hasFixups(aToB) || hasFixups(bToA);
  UConverter* a = ICUSUPPT_OpenConverter(names[0]);
  if (a == nullptr) return nullptr;
  // The names are compared as written; two aliases of one charset go on to the general ways below.
  // The converter was opened first, so an unknown name fails here too and the sizes come from ICU.
  if (!fixups && std::strcmp(names[0], names[1]) == 0) {
    const int32_t sizes[2] = {smallestSize(a), largestSize(a)};
    ucnv_close(a);
    return TRANSLIT_CreateIdentity(sizes, stack);
  }
  UConverter* b = ICUSUPPT_OpenConverter(names[1]);
  if (b == nullptr) {
    ucnv_close(a);
    return nullptr;
  }
  // One byte at most on both sides means that 256 entries per direction describe the whole
  // conversion.
  if (!fixups && largestSize(a) == 1 && largestSize(b) == 1) {
    TRANSLIT_Handle* table = createTableFrom(a, b, stack);
    // The tables are complete by now, so both converters are closed whether or not the handle was
    // made.
    ucnv_close(a);
    ucnv_close(b);
    return table;
  }
  return createPair(a, b, aToB, bToA, stack);
}

TRANSLIT_Handle* ICUSUPPT_Translit_Create(const char* const names[2], ERRLIB_ErrorStack* stack) {
  return ICUSUPPT_Translit_CreateFromNames(names, nullptr, nullptr, stack);
}

TRANSLIT_Handle* ICUSUPPT_Translit_CreateWithFixups(const char* const names[2], int32_t sideA, int32_t sideB,
                                                    ERRLIB_ErrorStack* stack) {
  // Only opposite sides need replacements. The first table passed serves A to B, so the two calls
  // differ just in the order of the tables; other combinations pass none and can still get an
  // identity or tables.
  if (sideA == ICUSUPPT_SIDE_MICROSOFT && sideB == ICUSUPPT_SIDE_JIS)
    return ICUSUPPT_Translit_CreateFromNames(names, &ICUSUPPT_FixupsMsToJis, &ICUSUPPT_FixupsJisToMs, stack);
  if (sideA == ICUSUPPT_SIDE_JIS && sideB == ICUSUPPT_SIDE_MICROSOFT)
    return ICUSUPPT_Translit_CreateFromNames(names, &ICUSUPPT_FixupsJisToMs, &ICUSUPPT_FixupsMsToJis, stack);
  return ICUSUPPT_Translit_CreateFromNames(names, nullptr, nullptr, stack);
}
