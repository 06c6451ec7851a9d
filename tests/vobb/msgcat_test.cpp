// Message table and its section in the library file: what the builder refuses, and that a
// damaged or hostile library is refused whole (the manager then answers "Cannot open message
// resource.") rather than read out of bounds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/error_stack.h"
#include "support/message_library.h"
#include "vobb/msgmgr.h"

using crvtest::TempDir;

namespace {

// Builds a small message table, damages it or the ELF file around it one field at a time, and
// expects the damage to be refused. The two messages go to the builder in descending id order, so
// finding them also depends on its sort. MSGCAT_Table_Check judges the table bytes and
// MSGCAT_Elf_FindSection the file around them. textFrom takes the same bytes the longer way,
// through a file on disk and a manager, so the damage tests compare both the direct result and the
// text a caller would get.
std::vector<uint8_t> sampleTable() {
  std::string error;
  return MSGCAT_Build({{MSGCAT_MessageId(16, 2), 2057, "two %s"}, {MSGCAT_MessageId(16, 1), 2057, "one"}}, &error);
}

// Does not check `at`: the four bytes from there must lie inside the vector. They are written in
// the byte order of the host.
void putU32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) { std::memcpy(bytes.data() + at, &value, 4); }

// The text the manager gives for origin 16 id 1 from a library file of these bytes.
std::string textFrom(const std::vector<uint8_t>& image) {
  // The manager reads the library when a text is asked for, not in MSGMGR_Create, so Create is
  // expected to return 0 for damaged bytes too. The directory must therefore outlive the
  // MSGMGR_GetText call.
  TempDir dir;
  std::string path = dir.Write("lib.so", image);
  crvtest::Stack stack;
  MSGMGR_Handle* handle = nullptr;
  EXPECT_EQ(0, MSGMGR_Create(&handle, path.c_str(), stack));
  char buffer[128];
  size_t size = sizeof buffer;
  MSGMGR_GetText(handle, 16, 1, 1, buffer, &size, stack, nullptr);
  MSGMGR_Destroy(handle, stack);
  return buffer;
}

}  // namespace

TEST(MessageTable, BuilderSortsAndTheTableFindsEveryText) {
  std::vector<uint8_t> bytes = sampleTable();
  MSGCAT_Table table;
  ASSERT_EQ(0, MSGCAT_Table_Check(bytes.data(), bytes.size(), &table));
  EXPECT_EQ(2u, table.count);
  uint32_t length = 0;
  EXPECT_STREQ("one", MSGCAT_Table_Find(&table, MSGCAT_MessageId(16, 1), 2057, &length));
  EXPECT_EQ(3u, length);
  EXPECT_STREQ("two %s", MSGCAT_Table_Find(&table, MSGCAT_MessageId(16, 2), 2057, nullptr));
  // A look-up needs both id and language to match: id 2 exists in 2057 only, so 1043 gives null
  // and not the other language's text.
  EXPECT_EQ(nullptr, MSGCAT_Table_Find(&table, MSGCAT_MessageId(16, 2), 1043, nullptr));
  EXPECT_EQ(nullptr, MSGCAT_Table_Find(&table, MSGCAT_MessageId(16, 3), 2057, nullptr));
}

TEST(MessageTable, BuilderRefusesWhatTheManagerCannotUseSafely) {
  const char* refused[] = {"count %n", "width %*d", "position %1$s", "pointer %p", "open %", "wide %12345d",
                           "tab\there", "long %ll", "precision %.99999f"};
  for (const char* text : refused) {
    std::string error;
    // The builder signals refusal by an empty vector plus a filled error string; callers have to
    // test for the former before using the bytes.
    EXPECT_TRUE(MSGCAT_Build({{1, 2057, text}}, &error).empty()) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
  std::string error;
  // The pair of id and language must be unique, even when the texts differ.
  EXPECT_TRUE(MSGCAT_Build({{1, 2057, "a"}, {1, 2057, "b"}}, &error).empty());
  EXPECT_TRUE(MSGCAT_Build({{1, 2057, std::string(MSGCAT_MAX_TEXT + 1, 'x')}}, &error).empty());
  EXPECT_FALSE(MSGCAT_Build({{1, 2057, "ok %-+ #05.3lld %hhu %zx %Lg %%"}}, &error).empty()) << error;
}

TEST(MessageTable, DamagedTablesAreRefused) {
  const std::vector<uint8_t> sound = sampleTable();
  // Layout: header 16, entries at 16 and 32 (id, language, zero, offset, length), pool at 48.
  struct Damage {
    const char* what;
    void (*apply)(std::vector<uint8_t>&);
  };
  // Traced on the sample: the pool holds "one" at 0 and "two %s" at 4, each with its terminator. A
  // length of 2 for "one" puts the expected terminator on the 'e'. Byte 48 + 4 + 5 is the 's' of
  // "%s", which becomes "%n". Id 0 in the second entry falls below id 1 in the first and breaks
  // the order. A size of 40 ends inside the second entry, which runs from 32 to 48.
  const Damage damages[] = {
      {"magic", [](std::vector<uint8_t>& b) { b[0] = 'X'; }},
      {"count beyond the bytes", [](std::vector<uint8_t>& b) { putU32(b, 8, 3); }},
      {"huge count", [](std::vector<uint8_t>& b) { putU32(b, 8, 0xFFFFFFFF); }},
      {"pool beyond the bytes", [](std::vector<uint8_t>& b) { putU32(b, 12, 0xFFFFFF00); }},
      {"offset beyond the pool", [](std::vector<uint8_t>& b) { putU32(b, 16 + 8, 0xFFFFFFF0); }},
      {"length beyond the pool", [](std::vector<uint8_t>& b) { putU32(b, 16 + 12, 0x7FFFFFFF); }},
      {"no terminator", [](std::vector<uint8_t>& b) { putU32(b, 16 + 12, 2); }},
      {"unsorted", [](std::vector<uint8_t>& b) { putU32(b, 32, MSGCAT_MessageId(16, 0)); }},
      {"reserved field", [](std::vector<uint8_t>& b) { b[16 + 6] = 1; }},
      {"unsafe conversion", [](std::vector<uint8_t>& b) { b[48 + 4 + 5] = 'n'; }},
      {"truncated", [](std::vector<uint8_t>& b) { b.resize(40); }},
      {"empty", [](std::vector<uint8_t>& b) { b.clear(); }},
  };
  for (const Damage& damage : damages) {
    std::vector<uint8_t> bytes = sound;
    damage.apply(bytes);
    MSGCAT_Table table;
    EXPECT_EQ(1, MSGCAT_Table_Check(bytes.data(), bytes.size(), &table)) << damage.what;
    EXPECT_EQ("Cannot open message resource.", textFrom(crvtest::ElfWithSection(bytes))) << damage.what;
  }
  // The undamaged table through the same path, which shows that the refusals above come from the
  // damage and not from the wrapping.
  EXPECT_EQ("one", textFrom(crvtest::ElfWithSection(sound)));
}

TEST(MessageTable, DamagedLibraryFilesAreRefused) {
  const std::vector<uint8_t> image = crvtest::ElfWithSection(sampleTable());
  Elf64_Ehdr header;
  std::memcpy(&header, image.data(), sizeof header);
  const size_t shoff = header.e_shoff;
  // Header index 2; index 0 is the null section that ELF prescribes. The four sh_ patches below
  // edit this header.
  const size_t second = shoff + 2 * sizeof(Elf64_Shdr);
  struct Damage {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  // Copies the lowest `width` bytes of the value, which relies on a little-endian host: 0xFFF0
  // with width 2 is stored as F0 FF.
  auto patched = [&](size_t at, uint64_t value, size_t width) {
    std::vector<uint8_t> bytes = image;
    std::memcpy(bytes.data() + at, &value, width);
    return bytes;
  };
  // The section offset 0xFFFFFFFFFFFFFFF0 plus the section's size exceeds 64 bits and wraps to a
  // small number, so a plain test of offset + size against the file size would accept it. A header
  // size of 40 is that of the 32-bit format; Elf64_Shdr takes 64.
  const Damage damages[] = {
      {"not ELF", patched(0, 'X', 1)},
      {"32-bit class", patched(EI_CLASS, ELFCLASS32, 1)},
      {"big-endian", patched(EI_DATA, ELFDATA2MSB, 1)},
      {"section headers beyond the file", patched(offsetof(Elf64_Ehdr, e_shoff), 0xFFFFFFFFFFFFFF00ull, 8)},
      {"header count beyond the file", patched(offsetof(Elf64_Ehdr, e_shnum), 0xFFF0, 2)},
      {"name table index out of range", patched(offsetof(Elf64_Ehdr, e_shstrndx), 7, 2)},
      {"odd header size", patched(offsetof(Elf64_Ehdr, e_shentsize), 40, 2)},
      {"section beyond the file", patched(second + offsetof(Elf64_Shdr, sh_offset), 0xFFFFFFFFFFFFFFF0ull, 8)},
      {"section size beyond the file", patched(second + offsetof(Elf64_Shdr, sh_size), 1u << 30, 8)},
      {"section name beyond the names", patched(second + offsetof(Elf64_Shdr, sh_name), 0x7FFFFFFF, 4)},
      {"section without bits", patched(second + offsetof(Elf64_Shdr, sh_type), SHT_NOBITS, 4)},
      {"other section name", crvtest::ElfWithSection(sampleTable(), ".data")},
      {"truncated file", std::vector<uint8_t>(image.begin(), image.begin() + 40)},
  };
  for (const Damage& damage : damages) {
    // Starts at 1 so that the check for 0 below proves a failed search resets the offset.
    size_t offset = 1;
    size_t size = 1;
    EXPECT_EQ(1, MSGCAT_Elf_FindSection(damage.bytes.data(), damage.bytes.size(), MSGCAT_SECTION_NAME, &offset, &size))
        << damage.what;
    EXPECT_EQ(0u, offset);
    EXPECT_EQ("Cannot open message resource.", textFrom(damage.bytes)) << damage.what;
  }
}

// The library the build makes is a data-only object: the manager finds its table in the section.
TEST(MessageTable, BuiltLibraryHoldsTheTableInItsSection) {
  TempDir dir;
  std::ifstream in(CRV_MESSAGE_LIBRARY, std::ios::binary);
  std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t offset = 0;
  size_t size = 0;
  ASSERT_EQ(0, MSGCAT_Elf_FindSection(image.data(), image.size(), MSGCAT_SECTION_NAME, &offset, &size));
  MSGCAT_Table table;
  ASSERT_EQ(0, MSGCAT_Table_Check(image.data() + offset, size, &table));
  EXPECT_GT(table.count, 600u);
}
