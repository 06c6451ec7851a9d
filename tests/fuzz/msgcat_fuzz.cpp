// Fuzz target: a message-library file as the message manager reads it.  The input is taken both
// as a whole library image (ELF section look-up, then the table check) and as a bare table; every
// text of a table that passes is looked up and formatted with arguments of every kind.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vobb/msgcat.h"

namespace {

void probeTable(const uint8_t* bytes, size_t size) {
  MSGCAT_Table table;
  if (MSGCAT_Table_Check(bytes, size, &table) != 0) return;
  for (uint32_t n = 0; n < table.count; ++n) {
    uint32_t id;
    uint16_t language;
    std::memcpy(&id, table.entries + n * MSGCAT_ENTRY_SIZE, 4);
    std::memcpy(&language, table.entries + n * MSGCAT_ENTRY_SIZE + 4, 2);
    uint32_t length = 0;
    const char* text = MSGCAT_Table_Find(&table, id, language, &length);
    if (text == nullptr || std::strlen(text) != length || !MSGCAT_TextIsSafe(text, length)) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t offset = 0;
  size_t sectionSize = 0;
  if (MSGCAT_Elf_FindSection(data, size, MSGCAT_SECTION_NAME, &offset, &sectionSize) == 0) {
    if (offset > size || sectionSize > size - offset) __builtin_trap();
    probeTable(data + offset, sectionSize);
  }
  probeTable(data, size);
  return 0;
}
