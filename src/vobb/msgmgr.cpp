/*
** msgmgr: texts of (origin, id) from the message library or the system, built-in texts when
** there is none, bounded formatting with typed arguments, and the global message numbers.
*/
#include "vobb/msgmgr.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "vobb/memmgr.h"

namespace {

const char* const kNotFoundEnglish = "No message found for message number %d (module = %d, language id = %d).";
const char* const kNotFoundDutch = "Geen boodschap gevonden voor boodschap nummer %d (module = %d, taalnummer = %d).";
const char* const kCannotOpenEnglish = "Cannot open message resource.";
const char* const kCannotOpenDutch = "Kan bestand met boodschappen niet openen.";

/* The range of global numbers of each origin 0..94: {base, max}. */
struct Range {
  uint16_t base;
  uint16_t max;
};

constexpr int kOriginCount = 95;

constexpr Range rangeOf(int origin) {
  if (origin <= 1) return {0, 0};
  if (origin >= 22 && origin <= 25) return {450, 450};
  if (origin >= 27 && origin <= 49) return {999, 999};
  switch (origin) {
    case 2: return {0, 10};
    case 3: return {10, 50};
    case 4: return {50, 70};
    case 5: return {70, 90};
    case 6: return {90, 100};
    case 7: return {100, 110};
    case 8: return {110, 120};
    case 9: return {120, 140};
    case 10: return {140, 160};
    case 11: return {160, 190};
    case 12: return {190, 200};
    case 13: return {200, 220};
    case 14: return {220, 250};
    case 15: return {250, 260};
    case 16: return {260, 300};
    case 17: return {300, 320};
    case 18: return {320, 330};
    case 19: return {330, 340};
    case 20: return {340, 350};
    case 21: return {350, 450};
    case 26: return {450, 470};
    case 50: return {1500, 1550};
    case 51: return {1550, 2000};
    case 52: return {2000, 2500};
    case 53: return {2500, 2600};
    case 54: return {2600, 3000};
    case 55: return {3000, 3100};
    case 56: return {3100, 3200};
    case 57: return {3200, 3300};
    case 58: return {3300, 3400};
    case 59: return {3400, 3500};
    case 60: return {3500, 3600};
    case 61: return {3600, 3700};
    case 62: return {3700, 3800};
    case 63: return {3800, 4300};
    case 64: return {5000, 5500};
    case 65: return {5500, 5700};
    case 66: return {5700, 5800};
    case 67: return {5800, 5900};
    case 68: return {5900, 5999};
    case 69: return {6500, 6700};
    case 70: return {6700, 6750};
    case 71: return {6750, 6800};
    case 72: return {6800, 6850};
    case 73: return {6850, 7150};
    case 74: return {7150, 7300};
    case 75: return {7300, 7350};
    case 76: return {7350, 7360};
    case 77: return {7360, 7390};
    case 78: return {7390, 7490};
    case 79: return {7490, 7520};
    case 80: return {7520, 7620};
    case 81: return {7620, 7720};
    case 82: return {7720, 7820};
    case 83: return {7820, 7830};
    case 84: return {7830, 7880};
    case 85: return {7980, 8080};
    case 86: return {8080, 8280};
    case 87: return {8280, 8380};
    case 88: return {8380, 8410};
    case 89: return {8410, 8425};
    case 90: return {8425, 8450};
    case 91: return {8450, 8475};
    case 92: return {8475, 8485};
    case 93: return {8485, 9500};
    default: return {9500, 10000};  /* 94 */
  }
}

/* Copies as much of the text as fits with its NUL; the size is left as it was. */
void copyCut(char* buffer, size_t size, const char* text) {
  if (size == 0) return;
  size_t length = std::strlen(text);
  if (length > size - 1) length = size - 1;
  std::memcpy(buffer, text, length);
  buffer[length] = '\0';
}

/* A found text without formatting: whole when it fits, else cut with *size set to its length. */
void deliver(char* buffer, size_t* size, const char* text, size_t length) {
  if (length < *size) {
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
    return;
  }
  if (*size > 0) {
    std::memcpy(buffer, text, *size - 1);
    buffer[*size - 1] = '\0';
  }
  *size = length;
}

/* Output of a formatting pass: with a null `out` it only counts. */
struct Writer {
  char* out;
  size_t capacity;  /* bytes of out, the NUL included */
  size_t length;    /* bytes the whole text takes, however many were written */

  size_t room() const { return out == nullptr || length + 1 >= capacity ? 0 : capacity - 1 - length; }

  void append(const char* bytes, size_t count) {
    size_t take = count < room() ? count : room();
    if (take > 0) std::memcpy(out + length, bytes, take);
    length += count;
  }

  /* One conversion: measured first, then formatted into what room is left (cut when short). */
  bool piece(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    va_list measure;
    va_start(measure, format);
    int needed = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (needed < 0) return false;
    size_t free = room();
    if (free > 0) {
      va_list write;
      va_start(write, format);
      std::vsnprintf(out + length, free + 1, format, write);
      va_end(write);
    }
    length += static_cast<size_t>(needed);
    return true;
  }
};

/* Runs one pass over the text.  False when a conversion's argument is of another kind. */
bool formatPass(const char* text, size_t length, const MSGMGR_Args& args, Writer& writer) {
  size_t from = 0;
  size_t next = 0;
  for (;;) {
    MSGCAT_Conversion conversion;
    if (MSGCAT_ConversionNext(text, length, from, &conversion) != 0) return false;
    /* Literal text up to the conversion, with each "%%" as one "%". */
    for (size_t i = from; i < conversion.start; ++i) {
      writer.append(text + i, 1);
      if (text[i] == '%') ++i;
    }
    if (conversion.letter == 0) return true;

    const MSGMGR_Arg* arg = next < args.count ? &args.items[next] : nullptr;
    ++next;
    char letter = conversion.letter;
    char format[32];
    bool ok;
    if (MSGCAT_IsIntegerLetter(letter)) {
      if (arg != nullptr && arg->kind != MSGMGR_ARG_INTEGER) return false;
      int64_t value = arg != nullptr ? arg->integer : 0;
      if (letter == 'd' || letter == 'i') {
        std::snprintf(format, sizeof format, "%slld", conversion.spec);
        ok = writer.piece(format, static_cast<long long>(value));
      } else if (letter == 'c') {
        std::snprintf(format, sizeof format, "%sc", conversion.spec);
        ok = writer.piece(format, static_cast<int>(static_cast<unsigned char>(value)));
      } else {
        /* Values of 32 bits print as 32 bits (so -1 is ffffffff), as the callers' 4-byte values. */
        unsigned long long bits = value >= INT32_MIN && value <= static_cast<int64_t>(UINT32_MAX)
                                      ? static_cast<uint32_t>(value)
                                      : static_cast<unsigned long long>(value);
        std::snprintf(format, sizeof format, "%sll%c", conversion.spec, letter);
        ok = writer.piece(format, bits);
      }
    } else if (MSGCAT_IsDoubleLetter(letter)) {
      if (arg != nullptr && arg->kind != MSGMGR_ARG_DOUBLE) return false;
      std::snprintf(format, sizeof format, "%s%c", conversion.spec, letter);
      ok = writer.piece(format, arg != nullptr ? arg->real : 0.0);
    } else {
      if (arg != nullptr && arg->kind != MSGMGR_ARG_TEXT) return false;
      const char* value = arg != nullptr && arg->text != nullptr ? arg->text : "";
      std::snprintf(format, sizeof format, "%ss", conversion.spec);
      ok = writer.piece(format, value);
    }
    if (!ok) return false;
    from = conversion.end;
  }
}

/* Formats a found text into the buffer: measured whole first, then written, cut when it does not
** fit (then *size is set to the full length).  False when the arguments do not suit the text. */
bool formatText(char* buffer, size_t* size, const char* text, size_t length, const MSGMGR_Args& args) {
  Writer measure{nullptr, 0, 0};
  if (!formatPass(text, length, args, measure)) return false;
  Writer write{buffer, *size, 0};
  formatPass(text, length, args, write);
  if (*size > 0) buffer[write.length < *size ? write.length : *size - 1] = '\0';
  if (measure.length >= *size) *size = measure.length;
  return true;
}

void freeLibrary(MSGMGR_Library* library, ERRLIB_ErrorStack* stack) {
  if (library == nullptr) return;
  MMFLAT_FREE(library->bytes, stack);
  MMFLAT_FREE(library, stack);
}

/* Reads the whole file into a new block (at most MSGCAT_MAX_FILE bytes). */
uint8_t* readFile(const char* path, size_t* size, ERRLIB_ErrorStack* stack) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat info;
  uint8_t* image = nullptr;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
      static_cast<uint64_t>(info.st_size) <= MSGCAT_MAX_FILE) {
    size_t wanted = static_cast<size_t>(info.st_size);
    image = static_cast<uint8_t*>(MMFLAT_MALLOC(wanted, stack));
    size_t have = 0;
    while (image != nullptr && have < wanted) {
      ssize_t got = ::read(fd, image + have, wanted - have);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        MMFLAT_FREE(image, stack);
        image = nullptr;
        break;
      }
      have += static_cast<size_t>(got);
    }
    *size = have;
  }
  ::close(fd);
  return image;
}

/* Reads the library as data: its message section, copied and checked.  Null when the file
** cannot be read or holds no sound message table. */
MSGMGR_Library* loadLibrary(const char* path, ERRLIB_ErrorStack* stack) {
  size_t imageSize = 0;
  uint8_t* image = readFile(path, &imageSize, stack);
  if (image == nullptr) return nullptr;
  size_t offset = 0;
  size_t sectionSize = 0;
  MSGMGR_Library* library = nullptr;
  if (MSGCAT_Elf_FindSection(image, imageSize, MSGCAT_SECTION_NAME, &offset, &sectionSize) == 0 &&
      sectionSize > 0) {
    library = static_cast<MSGMGR_Library*>(MMFLAT_CALLOC(sizeof(MSGMGR_Library), stack));
    if (library != nullptr) library->bytes = static_cast<uint8_t*>(MMFLAT_MALLOC(sectionSize, stack));
    if (library != nullptr && library->bytes != nullptr) {
      std::memcpy(library->bytes, image + offset, sectionSize);
      library->size = sectionSize;
      if (MSGCAT_Table_Check(library->bytes, library->size, &library->table) != 0) {
        freeLibrary(library, stack);
        library = nullptr;
      }
    } else {
      freeLibrary(library, stack);
      library = nullptr;
    }
  }
  MMFLAT_FREE(image, stack);
  return library;
}

/* The system's text of an errno value, or null when the system knows no such number. */
const char* systemText(int32_t code, char* scratch, size_t size, bool mustBeKnown) {
  if (mustBeKnown && strerrorname_np(code) == nullptr) return nullptr;
  return strerror_r(code, scratch, size);
}

}  // namespace

uint16_t MSGMGR_LanguageId(int32_t language) {
  return language == MSGMGR_LANGUAGE_DUTCH ? 1043 : 2057;
}

int MSGMGR_Create(MSGMGR_Handle** handle, const char* libraryPath, ERRLIB_ErrorStack* stack) {
  if (handle == nullptr || libraryPath == nullptr) {
    ERRLIB_PUSH(stack, MSGMGR_ERR_NULL_ARGUMENT, ERRLIB_ORIGIN_MESSAGE, nullptr, nullptr, "MSGMGR_Create", nullptr);
    return 1;
  }
  *handle = nullptr;
  MSGMGR_Handle* made = static_cast<MSGMGR_Handle*>(MMFLAT_CALLOC(sizeof(MSGMGR_Handle), stack));
  if (made == nullptr) return 1;
  made->path = MMFLAT_STRDUP(libraryPath, stack);
  if (made->path == nullptr) {
    MMFLAT_FREE(made, stack);
    return 1;
  }
  *handle = made;
  return 0;
}

int MSGMGR_Destroy(MSGMGR_Handle* handle, ERRLIB_ErrorStack* stack) {
  if (handle == nullptr) return 0;
  freeLibrary(handle->library, stack);
  MMFLAT_FREE(handle->path, stack);
  MMFLAT_FREE(handle, stack);
  return 0;
}

int MSGMGR_GetText(MSGMGR_Handle* handle, int32_t origin, int32_t id, int32_t language, char* buffer,
                   size_t* size, ERRLIB_ErrorStack* stack, const MSGMGR_Args* arguments) {
  if (handle == nullptr || buffer == nullptr || size == nullptr) return 1;
  bool dutch = language == MSGMGR_LANGUAGE_DUTCH;

  char fallback[256];
  std::snprintf(fallback, sizeof fallback, dutch ? kNotFoundDutch : kNotFoundEnglish, id, origin, language);

  char scratch[512];
  if (origin == ERRLIB_ORIGIN_CRT) {
    copyCut(buffer, *size, systemText(id, scratch, sizeof scratch, false));
    return 0;
  }
  uint16_t languageId = MSGMGR_LanguageId(language);

  const char* text = nullptr;
  size_t length = 0;
  if (origin == ERRLIB_ORIGIN_OS || origin == ERRLIB_ORIGIN_WINSOCK) {
    /* Both carry errno values here; the system's texts are language-neutral. */
    text = systemText(id, scratch, sizeof scratch, true);
    if (text != nullptr) {
      deliver(buffer, size, text, std::strlen(text));
      return 0;
    }
  } else {
    if (!handle->loaded) {
      handle->library = loadLibrary(handle->path, stack);
      if (handle->library == nullptr) {
        copyCut(buffer, *size, dutch ? kCannotOpenDutch : kCannotOpenEnglish);
        return 1;
      }
      handle->loaded = 1;
    }
    /* Only (origin, id) pairs that the message id can hold without overlapping another. */
    if (origin >= 0 && origin <= 0x3EFF && id >= 0 && id <= 0xFFFF) {
      uint32_t textLength = 0;
      text = MSGCAT_Table_Find(&handle->library->table, MSGCAT_MessageId(origin, id), languageId, &textLength);
      length = textLength;
    }
    if (text != nullptr) {
      if (arguments == nullptr) {
        deliver(buffer, size, text, length);
        return 0;
      }
      if (formatText(buffer, size, text, length, *arguments)) return 0;
    }
  }
  copyCut(buffer, *size, fallback);
  return 1;
}

int MSGMGR_CVMsgNr_Generate(int32_t origin, int32_t id, uint32_t* number, ERRLIB_ErrorStack* stack) {
  static const char* const kFunction = "MSGMGR_CVMsgNr_Generate";
  if (number == nullptr) {
    ERRLIB_PUSH(stack, MSGMGR_ERR_NULL_ARGUMENT, ERRLIB_ORIGIN_MESSAGE, nullptr, nullptr, kFunction, nullptr);
    return 1;
  }
  if (id < 1) {
    *number = 0;
    ERRLIB_PUSH(stack, MSGMGR_ERR_ID_BELOW_ONE, ERRLIB_ORIGIN_MESSAGE, nullptr, nullptr, kFunction, nullptr);
    return 1;
  }
  if (origin < 0 || origin >= kOriginCount) {
    *number = 0;
    ERRLIB_PUSH(stack, MSGMGR_ERR_OUT_OF_RANGE, ERRLIB_ORIGIN_MESSAGE, nullptr, nullptr, kFunction, nullptr);
    return 1;
  }
  Range range = rangeOf(origin);
  uint64_t global = static_cast<uint64_t>(range.base) + static_cast<uint64_t>(id);
  *number = static_cast<uint32_t>(global);
  if (global > range.max) {
    ERRLIB_PUSH(stack, MSGMGR_ERR_OUT_OF_RANGE, ERRLIB_ORIGIN_MESSAGE, nullptr, nullptr, kFunction, nullptr);
    return 1;
  }
  return 0;
}
