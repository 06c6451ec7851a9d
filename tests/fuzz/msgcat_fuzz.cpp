// Fuzz target: a message-library file as the message manager reads it.  The input is taken both
// as a whole library image (ELF section look-up, then the table check) and as a bare table; every
// text of a table that passes is looked up, then formatted through the message manager with
// arguments of every kind: of the kinds its conversions take (with extreme values), none at all,
// of the wrong kinds, and more than it takes, into buffers from 1 byte up.  A swapped message
// library reaches the formatter exactly this way, so whatever texts it holds, every request must
// end in a terminated buffer that was never overrun, whose length agrees with the size reported.
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vobb/msgcat.h"
#include "vobb/msgmgr.h"

// Names the broken expectation before stopping, so a crash input explains itself.
#define REQUIRE(condition)                                                                 \
  do {                                                                                     \
    if (!(condition)) {                                                                    \
      std::fprintf(stderr, "msgcat_fuzz:%d: %s does not hold\n", __LINE__, #condition);    \
      std::abort();                                                                        \
    }                                                                                      \
  } while (0)

namespace {

constexpr size_t kLargeBuffer = 1 << 16;
constexpr size_t kGuard = 16;

const std::string& longText() {
  static const std::string text(300, 'w');
  return text;
}

// The argument kinds that the conversions of a text take, in order.
std::vector<MSGMGR_ArgKind> kindsOf(const char* text, size_t length) {
  std::vector<MSGMGR_ArgKind> kinds;
  size_t from = 0;
  MSGCAT_Conversion conversion;
  while (MSGCAT_ConversionNext(text, length, from, &conversion) == 0 && conversion.letter != 0) {
    kinds.push_back(MSGCAT_IsIntegerLetter(conversion.letter)  ? MSGMGR_ARG_INTEGER
                    : MSGCAT_IsDoubleLetter(conversion.letter) ? MSGMGR_ARG_DOUBLE
                                                               : MSGMGR_ARG_TEXT);
    from = conversion.end;
  }
  return kinds;
}

// One argument of a kind; `variant` picks among the values that stress a conversion most.
MSGMGR_Arg argumentOf(MSGMGR_ArgKind kind, int variant) {
  switch (kind) {
    case MSGMGR_ARG_INTEGER: {
      static const int64_t kValues[] = {INT64_MIN, -1, int64_t{UINT32_MAX} + 1, 0};
      return MSGMGR_IntArg(kValues[variant % 4]);
    }
    case MSGMGR_ARG_DOUBLE: {
      static const double kValues[] = {-DBL_MAX, NAN, -0.0, DBL_MIN};
      return MSGMGR_DoubleArg(kValues[variant % 4]);
    }
    default: {
      const char* values[] = {longText().c_str(), nullptr, "", "%s%d"};
      return MSGMGR_TextArg(values[variant % 4]);
    }
  }
}

MSGMGR_ArgKind otherKind(MSGMGR_ArgKind kind) {
  return kind == MSGMGR_ARG_INTEGER ? MSGMGR_ARG_DOUBLE : kind == MSGMGR_ARG_DOUBLE ? MSGMGR_ARG_TEXT
                                                                                    : MSGMGR_ARG_INTEGER;
}

// Requests the text into a buffer of `size` bytes filled with `fill` past a guard; checks that
// nothing was written past the size and that the buffer is terminated within it.
std::vector<char> request(MSGMGR_Handle* handle, int32_t origin, int32_t id, int32_t language, const MSGMGR_Args& list,
                          size_t size, char fill, size_t* inOut, int* result) {
  std::vector<char> buffer(size + kGuard, fill);
  *inOut = size;
  *result = MSGMGR_GetText(handle, origin, id, language, buffer.data(), inOut, nullptr, &list);
  REQUIRE(*result == 0 || *result == 1);
  for (size_t i = size; i < buffer.size(); ++i) REQUIRE(buffer[i] == fill);
  REQUIRE(std::memchr(buffer.data(), '\0', size) != nullptr);
  return buffer;
}

// Requests the text into buffers of several sizes and checks each against the whole text.  A
// formatted text may hold NUL bytes of its own ("%c" of 0), so its length is where two requests
// into buffers of different fillings first differ: just after the terminator.
void formatEverywhere(MSGMGR_Handle* handle, int32_t origin, int32_t id, int32_t language,
                      const std::vector<MSGMGR_Arg>& args, bool mustRefuse) {
  MSGMGR_Args list{args.data(), args.size()};
  size_t sizeA = 0, sizeB = 0;
  int result = 0, resultB = 0;
  std::vector<char> a = request(handle, origin, id, language, list, kLargeBuffer, '#', &sizeA, &result);
  std::vector<char> b = request(handle, origin, id, language, list, kLargeBuffer, '$', &sizeB, &resultB);
  REQUIRE(result == resultB && sizeA == sizeB);
  REQUIRE(!mustRefuse || result == 1);  // wrong kinds: the text is treated as missing
  if (sizeA != kLargeBuffer) {
    // Cut even here: the size tells the whole length, the buffer holds its front.
    REQUIRE(result == 0 && sizeA >= kLargeBuffer && a[kLargeBuffer - 1] == '\0');
    return;
  }
  size_t whole = 0;
  while (a[whole] == b[whole]) ++whole;
  REQUIRE(whole >= 1 && a[whole - 1] == '\0');
  --whole;  // bytes of the text, its terminator not counted

  for (size_t size : {size_t{1}, size_t{2}, size_t{7}, size_t{64}, size_t{300}}) {
    size_t inOut = 0;
    int again = 0;
    std::vector<char> small = request(handle, origin, id, language, list, size, '#', &inOut, &again);
    REQUIRE(again == result);
    if (whole < size) {
      // It fits: written whole with its terminator, and the size is left as it was.
      REQUIRE(inOut == size && std::memcmp(small.data(), a.data(), whole + 1) == 0);
    } else {
      // Cut: the front of the text and a terminator; a found text reports its whole length.
      REQUIRE(std::memcmp(small.data(), a.data(), size - 1) == 0 && small[size - 1] == '\0');
      REQUIRE(inOut == (result == 0 ? whole : size));
    }
  }
}

void formatWithEveryKind(MSGMGR_Handle* handle, int32_t origin, int32_t id, int32_t language, const char* text,
                         size_t length) {
  std::vector<MSGMGR_ArgKind> kinds = kindsOf(text, length);
  for (int variant = 0; variant < 4; ++variant) {
    std::vector<MSGMGR_Arg> args;
    for (size_t i = 0; i < kinds.size(); ++i) args.push_back(argumentOf(kinds[i], variant + static_cast<int>(i)));
    formatEverywhere(handle, origin, id, language, args, false);
    // More arguments than conversions: the rest are never taken.
    args.push_back(argumentOf(MSGMGR_ARG_TEXT, variant));
    args.push_back(argumentOf(MSGMGR_ARG_DOUBLE, variant));
    formatEverywhere(handle, origin, id, language, args, false);
  }
  formatEverywhere(handle, origin, id, language, {}, false);  // every argument missing
  if (!kinds.empty()) {
    std::vector<MSGMGR_Arg> wrong;
    for (MSGMGR_ArgKind kind : kinds) wrong.push_back(argumentOf(otherKind(kind), 0));
    formatEverywhere(handle, origin, id, language, wrong, true);
  }
}

void probeTable(const uint8_t* bytes, size_t size) {
  MSGCAT_Table table;
  if (MSGCAT_Table_Check(bytes, size, &table) != 0) return;
  // A manager that has read this table as its library.
  MSGMGR_Library library{nullptr, size, table};
  MSGMGR_Handle handle{nullptr, &library, 1};
  for (uint32_t n = 0; n < table.count; ++n) {
    uint32_t id;
    uint16_t language;
    std::memcpy(&id, table.entries + n * MSGCAT_ENTRY_SIZE, 4);
    std::memcpy(&language, table.entries + n * MSGCAT_ENTRY_SIZE + 4, 2);
    uint32_t length = 0;
    const char* text = MSGCAT_Table_Find(&table, id, language, &length);
    REQUIRE(text != nullptr && std::strlen(text) == length && MSGCAT_TextIsSafe(text, length));
    // Only message ids of an (origin, id) pair in a language the manager asks for are reachable.
    uint32_t high = id >> 16;
    if (high < 0xC100 || (language != 2057 && language != 1043)) continue;
    int32_t origin = static_cast<int32_t>(high - 0xC100);
    if (origin == ERRLIB_ORIGIN_OS || origin == ERRLIB_ORIGIN_CRT || origin == ERRLIB_ORIGIN_WINSOCK) continue;
    int32_t index = language == 1043 ? MSGMGR_LANGUAGE_DUTCH : MSGMGR_LANGUAGE_ENGLISH;
    formatWithEveryKind(&handle, origin, static_cast<int32_t>(id & 0xFFFF), index, text, length);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t offset = 0;
  size_t sectionSize = 0;
  if (MSGCAT_Elf_FindSection(data, size, MSGCAT_SECTION_NAME, &offset, &sectionSize) == 0) {
    REQUIRE(offset <= size && sectionSize <= size - offset);
    probeTable(data + offset, sectionSize);
  }
  probeTable(data, size);
  return 0;
}
