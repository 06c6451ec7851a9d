// Test helpers for the message manager: builds message-library files (an ELF64 image whose one
// data section holds a message table) in a temporary directory, so tests can give the manager
// sound, cut or hostile libraries.
#ifndef TESTS_SUPPORT_MESSAGE_LIBRARY_H
#define TESTS_SUPPORT_MESSAGE_LIBRARY_H

#include <elf.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "vobb/msgcat.h"

namespace crvtest {

// An ELF64 image with the sections null, .shstrtab and `name` holding `section`.
inline std::vector<uint8_t> ElfWithSection(const std::vector<uint8_t>& section,
                                           const std::string& name = MSGCAT_SECTION_NAME) {
  std::string names = std::string("\0.shstrtab\0", 11) + name + '\0';
  auto aligned = [](size_t n) { return (n + 7) / 8 * 8; };
  size_t namesOffset = sizeof(Elf64_Ehdr);
  size_t sectionOffset = aligned(namesOffset + names.size());
  size_t headersOffset = aligned(sectionOffset + section.size());
  std::vector<uint8_t> image(headersOffset + 3 * sizeof(Elf64_Shdr), 0);
  std::memcpy(image.data() + namesOffset, names.data(), names.size());
  if (!section.empty()) std::memcpy(image.data() + sectionOffset, section.data(), section.size());

  Elf64_Shdr headers[3];
  std::memset(headers, 0, sizeof headers);
  headers[1].sh_name = 1;
  headers[1].sh_type = SHT_STRTAB;
  headers[1].sh_offset = namesOffset;
  headers[1].sh_size = names.size();
  headers[2].sh_name = 11;
  headers[2].sh_type = SHT_PROGBITS;
  headers[2].sh_flags = SHF_ALLOC;
  headers[2].sh_offset = sectionOffset;
  headers[2].sh_size = section.size();
  std::memcpy(image.data() + headersOffset, headers, sizeof headers);

  Elf64_Ehdr header;
  std::memset(&header, 0, sizeof header);
  std::memcpy(header.e_ident, ELFMAG, SELFMAG);
  header.e_ident[EI_CLASS] = ELFCLASS64;
  header.e_ident[EI_DATA] = ELFDATA2LSB;
  header.e_ident[EI_VERSION] = EV_CURRENT;
  header.e_type = ET_DYN;
  header.e_machine = EM_X86_64;
  header.e_version = EV_CURRENT;
  header.e_ehsize = sizeof(Elf64_Ehdr);
  header.e_shoff = headersOffset;
  header.e_shentsize = sizeof(Elf64_Shdr);
  header.e_shnum = 3;
  header.e_shstrndx = 1;
  std::memcpy(image.data(), &header, sizeof header);
  return image;
}

// A temporary directory removed with its files at the end of the test.
class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/crvmsgXXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) != nullptr) path_ = buffer.data();
  }
  ~TempDir() {
    for (const std::string& file : files_) ::unlink(file.c_str());
    if (!path_.empty()) ::rmdir(path_.c_str());
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Path of a file in the directory (removed at the end whether or not it is written).
  std::string File(const std::string& name) {
    files_.push_back(path_ + "/" + name);
    return files_.back();
  }
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string file = File(name);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return file;
  }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

}  // namespace crvtest

#endif
