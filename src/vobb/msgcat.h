/*
** msgcat: the message table of the message library and how it is found in the library file.
**
** The message library (crvdrv22m.so beside the driver) is an ELF shared object whose only
** content that matters is one data section, MSGCAT_SECTION_NAME, holding the table below.  The
** message manager never loads the library as code: it reads the file, finds that section through
** the ELF section headers and checks the table before it uses it.  Everything in the file is
** treated as hostile (a user may replace it): every offset, count and length is checked against
** what remains before it is used, and texts whose conversions are not of the plain printf kind
** that the manager can feed safely are refused.
**
** Table layout (little-endian, as the library is built for this machine):
**   header   8 bytes magic "CRVMSGT1", u32 entry count, u32 text pool size
**   entries  count x {u32 message id, u16 language id, u16 zero, u32 text offset, u32 length}
**            sorted by (message id, language id), no two alike
**   pool     the texts, each followed by a NUL that its length does not count
**
** The builder (MSGCAT_Build) is shared by the catalog compiler that makes the library and by the
** tests, so the writer and the reader cannot drift apart.
*/
#ifndef VOBB_MSGCAT_H
#define VOBB_MSGCAT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#define MSGCAT_SECTION_NAME ".crvmsg"

constexpr char MSGCAT_MAGIC[8] = {'C', 'R', 'V', 'M', 'S', 'G', 'T', '1'};
constexpr size_t MSGCAT_HEADER_SIZE = 16;
constexpr size_t MSGCAT_ENTRY_SIZE = 16;
/* Caps that keep a hostile table from making us read or scan without end. */
constexpr uint32_t MSGCAT_MAX_ENTRIES = 65536;
constexpr uint32_t MSGCAT_MAX_TEXT = 4096;
constexpr size_t MSGCAT_MAX_FILE = 64u * 1024u * 1024u;

/* Message id of (origin, id) in the library: the high word is 0xC100 + origin. */
constexpr uint32_t MSGCAT_MessageId(int32_t origin, int32_t id) {
  return ((0xC100u + static_cast<uint32_t>(origin)) << 16) + static_cast<uint32_t>(id);
}

/* A checked table: views into bytes owned by whoever built it. */
struct MSGCAT_Table {
  const uint8_t* entries;
  uint32_t count;
  const char* pool;
  uint32_t poolSize;
};

/* Checks a table held in bytes[0, size) and fills the view.  0 when it is sound, else 1. */
int MSGCAT_Table_Check(const uint8_t* bytes, size_t size, MSGCAT_Table* table);

/* The text of (message id, language id), or null when the table holds none. */
const char* MSGCAT_Table_Find(const MSGCAT_Table* table, uint32_t messageId, uint16_t languageId,
                              uint32_t* length);

/* Finds the named section in an ELF64 little-endian image held in memory.  0 with the section's
** offset and size inside the image (both checked against the image), else 1. */
int MSGCAT_Elf_FindSection(const uint8_t* image, size_t imageSize, const char* name, size_t* offset,
                           size_t* size);

/* One message of a catalog source. */
struct MSGCAT_Message {
  uint32_t messageId;
  uint16_t languageId;
  std::string text;
};

/* Builds the table bytes of a set of messages (any order).  Empty result and a reason in `error`
** when two messages share id and language, or a text is too long, holds a control character or a
** conversion that the manager refuses. */
std::vector<uint8_t> MSGCAT_Build(std::vector<MSGCAT_Message> messages, std::string* error);

/* Conversions of a message text.  A text may use %% and conversions of the form
** %[flags][width][.precision][length]letter with flags from "-+ #0", at most four digits of width
** and of precision, the length modifiers h, hh, l, ll, z, j, t and L (read, then ignored: the
** argument's own kind decides) and the letters d i u x X o c (integer), e E f g G (double) and s
** (text).  No *, no $ and no n.  MSGCAT_ConversionNext scans from offset `from`, passing over
** "%%", and fills the next conversion (letter 0 when the text ends first): 0, or 1 when the
** text holds a form outside that grammar. */
struct MSGCAT_Conversion {
  size_t start;        /* offset of the "%" */
  size_t end;          /* offset just past the letter */
  char letter;         /* 0: no further conversion */
  char spec[24];       /* "%" flags width precision, without length modifier or letter */
  uint32_t width;
};
int MSGCAT_ConversionNext(const char* text, size_t length, size_t from, MSGCAT_Conversion* conversion);

/* The argument kinds of the accepted conversion letters: integer (d i u x X o c) and double
** (e E f g G); "s" takes text.  The terminator is no letter. */
bool MSGCAT_IsIntegerLetter(char letter);
bool MSGCAT_IsDoubleLetter(char letter);

/* 1 when every conversion of the text is acceptable, else 0. */
int MSGCAT_TextIsSafe(const char* text, size_t length);

#endif
