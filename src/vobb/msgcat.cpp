/*
** msgcat: checking, searching and building the message table of the message library, and
** finding its section in the library file without loading the file as code.
*/
#include "vobb/msgcat.h"

#include <elf.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

// The helpers below copy integers to and from table bytes without swapping, so a big-endian build
// would misread every field; it is stopped here instead.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the message table is read in host order");

namespace {

uint32_t readU32(const uint8_t* at) {
  uint32_t value;
  // Copied rather than read through a cast pointer, since the bytes may have no 4-byte alignment.
  std::memcpy(&value, at, sizeof value);
  return value;
}

uint16_t readU16(const uint8_t* at) {
  uint16_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

void putU32(std::vector<uint8_t>& out, uint32_t value) {
  uint8_t bytes[4];
  std::memcpy(bytes, &value, sizeof bytes);
  out.insert(out.end(), bytes, bytes + 4);
}

void putU16(std::vector<uint8_t>& out, uint16_t value) {
  uint8_t bytes[2];
  std::memcpy(bytes, &value, sizeof bytes);
  out.insert(out.end(), bytes, bytes + 2);
}

/* offset + length lies within [0, limit): written so that it cannot overflow. */
bool fits(size_t offset, size_t length, size_t limit) {
  // With offset 10, limit 16 and the largest size_t as length, a plain sum would wrap to 9 and
  // pass; here the length is compared with the 6 bytes left and refused.
  return offset <= limit && length <= limit - offset;
}

}  // namespace

int MSGCAT_ConversionNext(const char* text, size_t length, size_t from, MSGCAT_Conversion* conversion) {
  // Clearing sets letter to 0, which callers read as "no further conversion" when the scan reaches
  // the end.
  std::memset(conversion, 0, sizeof *conversion);
  size_t i = from;
  while (i < length) {
    if (text[i] != '%') {
      ++i;
      continue;
    }
    // The pair stays in the literal stretch before start, so whoever copies that stretch must fold
    // it: "100%% of %d" gives start 9.
    if (i + 1 < length && text[i + 1] == '%') {
      i += 2;
      continue;
    }
    conversion->start = i;
    size_t out = 0;
    conversion->spec[out++] = '%';
    ++i;
    int flags = 0;
    // strchr also matches its string's terminator, so a NUL byte in the text has to be excluded
    // separately.
    while (i < length && std::strchr("-+ #0", text[i]) != nullptr && text[i] != '\0') {
      // The caps on flags and digits bound spec: "%", 5 flags, 4 digits, a point, 4 digits and the
      // NUL take 16 of its 24 bytes.
      if (++flags > 5) return 1;
      conversion->spec[out++] = text[i++];
    }
    int digits = 0;
    uint32_t width = 0;
    // A leading 0 was already taken as a flag, so "%08d" arrives here with "8" and gets width 8.
    while (i < length && text[i] >= '0' && text[i] <= '9') {
      if (++digits > 4) return 1;
      width = width * 10 + static_cast<uint32_t>(text[i] - '0');
      conversion->spec[out++] = text[i++];
    }
    conversion->width = width;
    if (i < length && text[i] == '.') {
      conversion->spec[out++] = text[i++];
      digits = 0;
      while (i < length && text[i] >= '0' && text[i] <= '9') {
        if (++digits > 4) return 1;
        conversion->spec[out++] = text[i++];
      }
    }
    /* Length modifiers are read and dropped: the argument's kind fixes the width of the value. */
    if (i < length && (text[i] == 'h' || text[i] == 'l')) {
      char modifier = text[i++];
      // Only a doubled modifier is taken as a pair; in "%hld" the "l" is left over and refused as
      // a letter.
      if (i < length && text[i] == modifier) ++i;
    } else if (i < length && std::strchr("zjtL", text[i]) != nullptr && text[i] != '\0') {
      ++i;
    }
    // The text stopped inside a conversion, as in "50%".
    if (i >= length) return 1;
    char letter = text[i];
    if (!(MSGCAT_IsIntegerLetter(letter) || MSGCAT_IsDoubleLetter(letter) || letter == 's')) return 1;
    conversion->letter = letter;
    conversion->end = i + 1;
    // The letter stays out of spec so that the formatter can add its own length modifier: "%-8ld"
    // leaves "%-8".
    conversion->spec[out] = '\0';
    return 0;
  }
  conversion->start = length;
  conversion->end = length;
  return 0;
}

bool MSGCAT_IsIntegerLetter(char letter) { return letter != '\0' && std::strchr("diuxXoc", letter) != nullptr; }
bool MSGCAT_IsDoubleLetter(char letter) { return letter != '\0' && std::strchr("eEfgG", letter) != nullptr; }

int MSGCAT_TextIsSafe(const char* text, size_t length) {
  size_t from = 0;
  for (;;) {
    MSGCAT_Conversion conversion;
    if (MSGCAT_ConversionNext(text, length, from, &conversion) != 0) return 0;
    if (conversion.letter == 0) return 1;
    // The end of a conversion lies past its "%", so each round advances and the loop finishes.
    from = conversion.end;
  }
}

int MSGCAT_Table_Check(const uint8_t* bytes, size_t size, MSGCAT_Table* table) {
  // The view is filled only after the last check, so a refused table leaves it empty.
  std::memset(table, 0, sizeof *table);
  if (bytes == nullptr || size < MSGCAT_HEADER_SIZE) return 1;
  if (std::memcmp(bytes, MSGCAT_MAGIC, sizeof MSGCAT_MAGIC) != 0) return 1;
  uint32_t count = readU32(bytes + 8);
  uint32_t poolSize = readU32(bytes + 12);
  if (count > MSGCAT_MAX_ENTRIES) return 1;
  size_t entriesSize = static_cast<size_t>(count) * MSGCAT_ENTRY_SIZE;
  if (!fits(MSGCAT_HEADER_SIZE, entriesSize, size)) return 1;
  size_t poolStart = MSGCAT_HEADER_SIZE + entriesSize;
  /* The section may carry alignment padding behind the pool. */
  if (!fits(poolStart, poolSize, size)) return 1;
  const uint8_t* entries = bytes + MSGCAT_HEADER_SIZE;
  const char* pool = reinterpret_cast<const char*>(bytes + poolStart);

  uint64_t previousKey = 0;
  for (uint32_t n = 0; n < count; ++n) {
    const uint8_t* entry = entries + static_cast<size_t>(n) * MSGCAT_ENTRY_SIZE;
    uint32_t messageId = readU32(entry);
    uint16_t languageId = readU16(entry + 4);
    uint32_t offset = readU32(entry + 8);
    uint32_t length = readU32(entry + 12);
    if (readU16(entry + 6) != 0) return 1;
    // The id sits above the 16 language bits, so one comparison orders by id, then language: id
    // 0xC1020001 with language 1043 gives 0xC10200010413.
    uint64_t key = (static_cast<uint64_t>(messageId) << 16) | languageId;
    // Strictly rising keys rule out duplicates as well as disorder; the binary search in
    // MSGCAT_Table_Find depends on this order.
    if (n > 0 && key <= previousKey) return 1;
    previousKey = key;
    /* The text and its terminator lie inside the pool, with no NUL inside the text. */
    if (length > MSGCAT_MAX_TEXT || !fits(offset, static_cast<size_t>(length) + 1, poolSize)) return 1;
    // The check above keeps offset + length below poolSize, so this 32-bit sum cannot wrap.
    if (pool[offset + length] != '\0' || std::memchr(pool + offset, '\0', length) != nullptr) return 1;
    if (!MSGCAT_TextIsSafe(pool + offset, length)) return 1;
  }
  table->entries = entries;
  table->count = count;
  table->pool = pool;
  table->poolSize = poolSize;
  return 0;
}

const char* MSGCAT_Table_Find(const MSGCAT_Table* table, uint32_t messageId, uint16_t languageId,
                              uint32_t* length) {
  // The table must have passed MSGCAT_Table_Check, as no offset is checked again here. The result
  // points into the table's bytes and lives only as long as they do.
  uint64_t wanted = (static_cast<uint64_t>(messageId) << 16) | languageId;
  uint32_t low = 0;
  uint32_t high = table->count;
  // The wanted key can only be in [low, high); an empty table skips the loop, and a miss leaves
  // *length untouched.
  while (low < high) {
    uint32_t middle = low + (high - low) / 2;
    const uint8_t* entry = table->entries + static_cast<size_t>(middle) * MSGCAT_ENTRY_SIZE;
    uint64_t key = (static_cast<uint64_t>(readU32(entry)) << 16) | readU16(entry + 4);
    if (key == wanted) {
      if (length != nullptr) *length = readU32(entry + 12);
      return table->pool + readU32(entry + 8);
    }
    if (key < wanted)
      low = middle + 1;
    else
      high = middle;
  }
  return nullptr;
}

int MSGCAT_Elf_FindSection(const uint8_t* image, size_t imageSize, const char* name, size_t* offset,
                           size_t* size) {
  *offset = 0;
  *size = 0;
  Elf64_Ehdr header;
  if (image == nullptr || imageSize < sizeof header) return 1;
  std::memcpy(&header, image, sizeof header);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_ident[EI_DATA] != ELFDATA2LSB)
    return 1;
  // sectionAt steps by sizeof(Elf64_Shdr), so the file's entry size must equal it, and the name
  // table's index must name an existing header.
  if (header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shnum == 0 || header.e_shstrndx >= header.e_shnum)
    return 1;
  // From here on, sectionAt may read any index below e_shnum.
  if (!fits(header.e_shoff, static_cast<size_t>(header.e_shnum) * sizeof(Elf64_Shdr), imageSize)) return 1;

  auto sectionAt = [&](size_t index) {
    Elf64_Shdr section;
    std::memcpy(&section, image + header.e_shoff + index * sizeof(Elf64_Shdr), sizeof section);
    return section;
  };
  Elf64_Shdr names = sectionAt(header.e_shstrndx);
  if (names.sh_type != SHT_STRTAB || !fits(names.sh_offset, names.sh_size, imageSize)) return 1;
  const char* nameTable = reinterpret_cast<const char*>(image + names.sh_offset);
  size_t nameLength = std::strlen(name);

  for (size_t index = 0; index < header.e_shnum; ++index) {
    Elf64_Shdr section = sectionAt(index);
    /* The name and its terminator must lie inside the name table. */
    if (!fits(section.sh_name, nameLength + 1, names.sh_size)) continue;
    // Comparing the terminator too keeps ".crvmsg" from matching a longer name such as ".crvmsg2".
    if (std::memcmp(nameTable + section.sh_name, name, nameLength + 1) != 0) continue;
    // The first section with the name decides: if it is unsuitable, the search fails with offset
    // and size still 0.
    if (section.sh_type != SHT_PROGBITS || !fits(section.sh_offset, section.sh_size, imageSize)) return 1;
    *offset = section.sh_offset;
    *size = section.sh_size;
    return 0;
  }
  return 1;
}

std::vector<uint8_t> MSGCAT_Build(std::vector<MSGCAT_Message> messages, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error != nullptr) *error = why;
    return std::vector<uint8_t>();
  };
  // This is the key order that MSGCAT_Table_Check demands. It also puts equal pairs side by side,
  // so the duplicate test below need only look at the previous message.
  std::sort(messages.begin(), messages.end(), [](const MSGCAT_Message& a, const MSGCAT_Message& b) {
    return a.messageId != b.messageId ? a.messageId < b.messageId : a.languageId < b.languageId;
  });
  // An empty vector signals failure; an empty set of messages still yields a 16-byte header.
  if (messages.size() > MSGCAT_MAX_ENTRIES) return fail("too many messages");
  for (size_t n = 0; n < messages.size(); ++n) {
    const MSGCAT_Message& message = messages[n];
    char where[64];
    std::snprintf(where, sizeof where, "message 0x%08X language %u: ", message.messageId, message.languageId);
    if (n > 0 && messages[n - 1].messageId == message.messageId && messages[n - 1].languageId == message.languageId)
      return fail(std::string(where) + "given twice");
    if (message.text.size() > MSGCAT_MAX_TEXT) return fail(std::string(where) + "text too long");
    // Taken as unsigned char so that bytes from 0x80 up, as in UTF-8, do not turn negative and
    // count as control characters.
    for (unsigned char c : message.text)
      if (c < 0x20 || c == 0x7F) return fail(std::string(where) + "control character in the text");
    if (!MSGCAT_TextIsSafe(message.text.data(), message.text.size()))
      return fail(std::string(where) + "conversion outside the accepted forms");
  }

  std::vector<uint8_t> out(MSGCAT_MAGIC, MSGCAT_MAGIC + sizeof MSGCAT_MAGIC);
  std::string pool;
  // Texts enter the pool in entry order, so the loop below can derive each offset as a running
  // sum.
  for (const MSGCAT_Message& message : messages) pool += message.text + '\0';
  putU32(out, static_cast<uint32_t>(messages.size()));
  // The caps keep this within 32 bits: at most 65536 texts of 4097 bytes, 268500992 in all.
  putU32(out, static_cast<uint32_t>(pool.size()));
  uint32_t offset = 0;
  for (const MSGCAT_Message& message : messages) {
    putU32(out, message.messageId);
    putU16(out, message.languageId);
    putU16(out, 0);
    putU32(out, offset);
    putU32(out, static_cast<uint32_t>(message.text.size()));
    // The extra 1 is the NUL: for "Hi" and "Bye" the offsets are 0 and 3, and the pool holds 7
    // bytes.
    offset += static_cast<uint32_t>(message.text.size()) + 1;
  }
  out.insert(out.end(), pool.begin(), pool.end());
  return out;
}
