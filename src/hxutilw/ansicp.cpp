// ansicp: the ANSI code page over ICU.  Per code page a table of lead bytes, single-byte upper
// case and letters is built once; conversions use a converter per thread (ICU converters are not
// shareable between threads).
#include "hxutilw/ansicp.h"

#include <unicode/uchar.h>
#include <unicode/ucnv.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

#include "platform/ansi_codepage.h"

namespace {

// GetACP is fixed for the life of a process: the setting is read once (and again after a test
// changes it through ansiSetCodePageOverride).
std::atomic<uint32_t> g_codePage{0};

struct CodePageTable {
  uint32_t codePage = 0;
  bool lead[256] = {};
  unsigned char upper[256] = {};
  bool alpha[256] = {};
};

UConverter* tryOpen(const char* name) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(name, &status);
  if (U_SUCCESS(status)) return converter;
  if (converter) ucnv_close(converter);
  return nullptr;
}

// ICU knows the Windows code pages as "windows-N", the others by their IANA names.
UConverter* openConverter(uint32_t codePage) {
  if (codePage == 65001) return tryOpen("UTF-8");
  char name[32];
  std::snprintf(name, sizeof name, "windows-%u", codePage);
  UConverter* converter = tryOpen(name);
  if (converter == nullptr) {
    PLAT_AnsiCodePage described = PLAT_DescribeCodePage(codePage);
    if (described.name != nullptr) converter = tryOpen(described.name);
  }
  if (converter == nullptr) {
    std::snprintf(name, sizeof name, "cp%u", codePage);
    converter = tryOpen(name);
  }
  // A code page ICU does not know behaves as Western European, the Windows fallback.
  return converter ? converter : tryOpen("windows-1252");
}

// A converter for the calling thread, reopened when the code page changes.
class ThreadConverter {
 public:
  ~ThreadConverter() {
    if (converter_) ucnv_close(converter_);
  }
  UConverter* get(uint32_t codePage) {
    if (converter_ == nullptr || codePage_ != codePage) {
      if (converter_) ucnv_close(converter_);
      converter_ = openConverter(codePage);
      codePage_ = codePage;
    }
    if (converter_) ucnv_reset(converter_);
    return converter_;
  }

 private:
  UConverter* converter_ = nullptr;
  uint32_t codePage_ = 0;
};

thread_local ThreadConverter t_converter;

std::unique_ptr<CodePageTable> buildTable(uint32_t codePage) {
  auto table = std::make_unique<CodePageTable>();
  table->codePage = codePage;
  UConverter* converter = openConverter(codePage);
  if (converter != nullptr && codePage != 65001 && ucnv_getType(converter) != UCNV_UTF8) {
    UBool starters[256];
    UErrorCode status = U_ZERO_ERROR;
    ucnv_getStarters(converter, starters, &status);
    if (U_SUCCESS(status)) {
      for (int b = 0; b < 256; ++b) table->lead[b] = starters[b] != 0;
    }
  }
  for (int b = 0; b < 256; ++b) {
    auto byte = static_cast<unsigned char>(b);
    table->upper[b] = byte;
    if (b < 0x80) {
      table->alpha[b] = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
      if (b >= 'a' && b <= 'z') table->upper[b] = static_cast<unsigned char>(b - 'a' + 'A');
      continue;
    }
    if (converter == nullptr || table->lead[b]) continue;
    UChar unit[2];
    UErrorCode status = U_ZERO_ERROR;
    ucnv_reset(converter);
    char source = static_cast<char>(byte);
    int32_t units = ucnv_toUChars(converter, unit, 2, &source, 1, &status);
    if (U_FAILURE(status) || units != 1 || unit[0] == 0xFFFD || unit[0] == 0x1A) continue;
    table->alpha[b] = u_isalpha(unit[0]) != 0;
    UChar32 upper = u_toupper(unit[0]);
    if (upper == unit[0] || upper > 0xFFFF) continue;
    UChar upperUnit = static_cast<UChar>(upper);
    char encoded[8];
    status = U_ZERO_ERROR;
    ucnv_reset(converter);
    int32_t bytes = ucnv_fromUChars(converter, encoded, sizeof encoded, &upperUnit, 1, &status);
    if (U_SUCCESS(status) && bytes == 1) {
      // Only a true round trip counts, not a substitution character.
      UChar back[2];
      status = U_ZERO_ERROR;
      ucnv_reset(converter);
      if (ucnv_toUChars(converter, back, 2, encoded, 1, &status) == 1 && back[0] == upperUnit)
        table->upper[b] = static_cast<unsigned char>(encoded[0]);
    }
  }
  if (converter) ucnv_close(converter);
  return table;
}

const CodePageTable& tableFor(uint32_t codePage) {
  thread_local const CodePageTable* last = nullptr;
  if (last != nullptr && last->codePage == codePage) return *last;
  static std::mutex lock;
  static std::map<uint32_t, std::unique_ptr<CodePageTable>> tables;  // kept until exit
  std::lock_guard<std::mutex> guard(lock);
  auto& slot = tables[codePage];
  if (!slot) slot = buildTable(codePage);
  last = slot.get();
  return *last;
}

}  // namespace

uint32_t ansiCodePage() {
  uint32_t codePage = g_codePage.load(std::memory_order_relaxed);
  if (codePage == 0) {
    codePage = PLAT_GetACP();
    g_codePage.store(codePage, std::memory_order_relaxed);
  }
  return codePage;
}

void ansiSetCodePageOverride(uint32_t codePage) {
  PLAT_SetAnsiCodePage(codePage);
  g_codePage.store(0, std::memory_order_relaxed);
}

bool ansiIsLeadByte(unsigned char byte) { return tableFor(ansiCodePage()).lead[byte]; }
unsigned char ansiUpperByte(unsigned char byte) { return tableFor(ansiCodePage()).upper[byte]; }
bool ansiIsAlphaByte(unsigned char byte) { return tableFor(ansiCodePage()).alpha[byte]; }

int32_t ansiToUtf16(const char* source, uint32_t count, char16_t* target, uint32_t capacity) {
  if (count == 0) return 0;
  UConverter* converter = t_converter.get(ansiCodePage());
  if (converter == nullptr) return -1;
  UErrorCode status = U_ZERO_ERROR;
  int32_t units = ucnv_toUChars(converter, target, static_cast<int32_t>(capacity), source,
                                static_cast<int32_t>(count), &status);
  if (U_FAILURE(status) || static_cast<uint32_t>(units) > capacity) return -1;
  return units;
}

int32_t utf16ToAnsi(const char16_t* source, uint32_t count, char* target, uint32_t capacity) {
  if (count == 0) return 0;
  UConverter* converter = t_converter.get(ansiCodePage());
  if (converter == nullptr) return -1;
  UErrorCode status = U_ZERO_ERROR;
  int32_t bytes = ucnv_fromUChars(converter, target, static_cast<int32_t>(capacity), source,
                                  static_cast<int32_t>(count), &status);
  if (U_FAILURE(status) || static_cast<uint32_t>(bytes) > capacity) return -1;
  return bytes;
}
