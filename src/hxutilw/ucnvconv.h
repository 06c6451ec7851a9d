/*
** ucnvconv: code pages over ICU converters.  Code pages are named by IANA numbers (106 UTF-8,
** 1014 UTF-16LE, 2252 windows-1252; from 2000000000 on private converter names); three
** generated tables turn an IANA number into an ICU converter name and Windows and application
** code-page numbers into IANA numbers.
**
** CharConverter belongs to one connection or statement and keeps every converter it opened until
** it dies; it does not lock and is used under its owner's API lock.  IcuConverterCache pools up
** to three idle converters for each of eight code pages; a connection's cache serves statements
** that run on several threads at once, so its pools and entries change only under its own lock,
** and a converter it hands out belongs to the caller alone until it is released.  Every converter is reset in both
** directions before each use, because ICU keeps partial state after a conversion that was cut.
**
** IANA 0 and numbers the name table does not know open the converter of the ANSI code page, never
** ICU's process-wide default.  A table name that the installed ICU cannot open is retried with
** the number's IANA name before 2739 "Unknown codepage. " is posted.
**
** Results: 0 success (also after a warning: 2735 truncation with 01004, 2736 substitution with
** 01000), 1 after an error posted with SQLSTATE HY000 (2737, 2738, 2739).
*/
#ifndef HXUTILW_UCNVCONV_H
#define HXUTILW_UCNVCONV_H

#include <unicode/ucnv.h>

#include <cstdint>
#include <mutex>

constexpr int32_t RT_IANA_NONE = static_cast<int32_t>(0x80000000u);
constexpr int32_t RT_IANA_ASCII = 3;
constexpr int32_t RT_IANA_UTF8 = 106;
constexpr int32_t RT_IANA_UTF16BE = 1013;
constexpr int32_t RT_IANA_UTF16LE = 1014;
constexpr int32_t RT_IANA_UTF16 = 1015;
constexpr int32_t RT_IANA_WINDOWS_1252 = 2252;

/* The ICU converter name of an IANA number; null when the table has none. */
const char* ianaToIcuName(int32_t iana);
/* IANA number of a Windows code page, or RT_IANA_NONE. */
int32_t windowsCodePageToIana(int32_t codePage);
/* IANA number of an application code page (the AppCodePage setting), or RT_IANA_NONE. */
int32_t appCodePageToIana(int32_t appCodePage);

/* Table sizes, for the tests. */
uint32_t ianaToIcuNameCount();
uint32_t windowsCodePageCount();
uint32_t appCodePageCount();

/* Conversion status of the pivot routines. */
enum : int {
  RT_CONV_OK = 0,
  RT_CONV_TRUNCATED = 1,
  RT_CONV_LOSSY = 2,
  RT_CONV_FAILED = 4,
  RT_CONV_NO_TABLES = 5,
  RT_CONV_NO_CONVERTER = 6,
};

/* ICU status to conversion status. */
int convStatusOfIcu(UErrorCode status);
/* Posts the diagnostic of an ICU status; 0 for success and warnings, 1 for errors. */
int reportIcuStatus(UErrorCode status);
/* Posts the diagnostic of a conversion status; 0 for success and warnings, 1 for errors. */
int reportConvStatus(int status);

/* Unmappable-character modes (the ReportCodepageConversionErrors option). */
enum : int32_t {
  RT_UNMAPPABLE_SUBSTITUTE = 0,
  RT_UNMAPPABLE_FAIL = 1,
  RT_UNMAPPABLE_WARN = 2,
};

/* What the from-Unicode callback of our converters needs. */
struct RtConvCallbackContext {
  int32_t mode = RT_UNMAPPABLE_SUBSTITUTE;
  int32_t lossy = 0;
  UConverterFromUCallback previous = nullptr;
  const void* previousContext = nullptr;
};

/* Installs the callback on a converter with the context; 0, or the ICU failure. */
UErrorCode rtInstallFromUCallback(UConverter* converter, RtConvCallbackContext* context);

/* Opens the converter of an IANA number as CharConverter and IcuConverterCache do (with the
** ANSI code page for 0 and unknown numbers, and the IANA-name retry); null with the ICU status. */
UConverter* rtOpenIanaConverter(int32_t iana, UErrorCode* status);

/* IANA number -> open converter, with whether it passes ASCII through unchanged. */
class RtIntCache {
 public:
  ~RtIntCache();
  int init(uint32_t initialCapacity);
  UConverter* find(int32_t key, int8_t* ascii) const;
  /* 0, or 1 when the arrays cannot grow (nothing added). */
  int add(int32_t key, UConverter* converter);
  void setAscii(UConverter* converter, int8_t ascii);
  void closeAll();

  uint32_t count = 0;
  uint32_t capacity = 0;
  int32_t* keys = nullptr;
  UConverter** converters = nullptr;
  int8_t* ascii = nullptr;  // -1 not probed, 0 no, 1 yes
};

/* Converter name -> open converter. */
class RtNameCache {
 public:
  ~RtNameCache();
  int init(uint32_t initialCapacity);
  UConverter* find(const char* name, uint32_t length) const;
  /* Copies the name; 0, or 1 when memory is exhausted (nothing added). */
  int add(const char* name, uint32_t length, UConverter* converter);
  void closeAll();

  uint32_t count = 0;
  uint32_t capacity = 0;
  char** names = nullptr;
  uint32_t* lengths = nullptr;
  UConverter** converters = nullptr;
};

/* Code page -> lead-byte table (256 flags). */
class RtByteTableCache {
 public:
  ~RtByteTableCache();
  const uint8_t* find(int32_t key) const;
  /* Takes the table (ramAlloc'd); 0, or 1 when the arrays cannot grow (table released). */
  int add(int32_t key, uint8_t* table);
  void clear();

  uint32_t count = 0;
  uint32_t capacity = 0;
  int32_t* keys = nullptr;
  uint8_t** tables = nullptr;
};

class CharConverter {
 public:
  CharConverter() = default;
  ~CharConverter();
  CharConverter(const CharConverter&) = delete;
  CharConverter& operator=(const CharConverter&) = delete;

  /* Every owner passes 31.  1 on allocation failure. */
  int init(uint32_t capacity);
  void setFallback(int flag);
  void setMode(int32_t mode) { callbackContext.mode = mode; }

  int getConverter(int32_t iana, UConverter** out);
  int getConverterByName(const char* name, uint32_t length, UConverter** out);

  /* sourceLength < 0: NUL-terminated.  written and consumed (bytes) may be null. */
  int convertBetween(char* target, uint32_t targetSize, const char* source, int32_t sourceLength,
                     uint32_t* written, uint32_t* consumed, int32_t fromIana, int32_t toIana);
  int convertFromUtf8(char* target, uint32_t targetSize, const char* source, int32_t sourceLength,
                      uint32_t* written, uint32_t* consumed, int32_t toIana);
  /* consumed counts UTF-16 units.  With swap the source units are byte-swapped in place first. */
  int convertFromUtf16(char* target, uint32_t targetSize, char16_t* source, uint32_t units, uint32_t* written,
                       uint32_t* consumed, int32_t toIana, int swap);
  int convertToUtf8(char* target, uint32_t targetSize, const char* source, int32_t sourceLength,
                    uint32_t* written, uint32_t* consumed, int32_t fromIana);

  /* The length of text without an incomplete trailing character of the code page; 0 or 1. */
  int trimToWholeChars(UConverter* converter, int32_t iana, const char* text, uint32_t length, uint32_t* out);

  RtIntCache* intCache = nullptr;
  int32_t lastIana = static_cast<int32_t>(0xFEDCBA89u);
  UConverter* lastConverter = nullptr;
  RtByteTableCache* byteTableCache = nullptr;
  RtNameCache* nameCache = nullptr;
  const char* lastName = nullptr;
  uint32_t lastNameLength = 0;
  UConverter* lastNameConverter = nullptr;
  UConverter* utf8Converter = nullptr;
  RtConvCallbackContext callbackContext;
  uint32_t fallback = 0;

 private:
  int openCached(int32_t iana, UConverter** out);
  int utf8(UConverter** out);
  bool passesAscii(int32_t iana, UConverter* converter, bool fromUnicode);
};

/* Converters pooled per code page.  acquire hands out a converter (and its callback context,
** null with mode 0); release takes it back or closes it. */
class IcuConverterCache {
 public:
  enum : uint32_t { Entries = 8, Pooled = 3 };

  struct Entry {
    int32_t iana = 0;
    const char* icuName = nullptr;
    int32_t maxBytes = 0;
    int32_t minBytes = 0;
    uint32_t pooled = 0;
    UConverter* converters[Pooled] = {};
  };

  IcuConverterCache() = default;
  ~IcuConverterCache();
  IcuConverterCache(const IcuConverterCache&) = delete;
  IcuConverterCache& operator=(const IcuConverterCache&) = delete;

  /* A new mode drops the pooled converters, whose callbacks were made for the old one. */
  void setMode(int32_t newMode);
  int32_t currentMode() {
    std::lock_guard<std::mutex> hold(lock_);
    return mode;
  }
  /* Null after posting the failure. */
  UConverter* acquire(int32_t iana, RtConvCallbackContext** context);
  void release(int32_t iana, UConverter* converter, RtConvCallbackContext* context);
  void closeAll();
  void getCharSizes(int32_t iana, int32_t* maximum, int32_t* minimum);

  uint32_t count = 0;
  uint32_t capacity = Entries;
  Entry entries[Entries];
  RtConvCallbackContext* contexts[Entries][Pooled + 1] = {};
  int32_t mode = 0;
  RtByteTableCache byteTables;

 private:
  Entry* find(int32_t iana);
  Entry* addEntry(int32_t iana, UConverter* converter);
  void closePooledLocked();
  // Held only around the pool bookkeeping, never while ICU opens a converter or a diagnostic
  // is posted.
  std::mutex lock_;
};

#endif
