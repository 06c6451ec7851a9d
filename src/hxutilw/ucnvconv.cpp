// ucnvconv: the code-page tables, the converter caches, CharConverter and the converter pool.
#include "hxutilw/ucnvconv.h"

#include <unicode/ucnv_cb.h>

#include <cstring>
#include <new>
#include <type_traits>

#include "hxutilw/ansicp.h"
#include "hxutilw/convert.h"
#include "hxutilw/hxwchar.h"
#include "hxutilw/utilmsg.h"
#include "platform/ansi_codepage.h"
#include "ram/ramalloc.h"
#include "vobb/ianacs.h"

namespace {

// Rows of the first table must stay in ascending order of iana, because ianaToIcuName finds them
// by binary search on that field.
struct IcuNameRow {
  int32_t iana;
  const char* name;
};

// Shared by the application and the Windows table. Both are searched on codePage, so that is the
// field they must be sorted by; iana is only the answer and may repeat.
struct CodePageRow {
  int32_t codePage;
  int32_t iana;
};

const IcuNameRow kIcuNames[] = {
#include "ucnvconv_icu_rows.inc"
};

const CodePageRow kAppCodePages[] = {
#include "ucnvconv_app_rows.inc"
};

const CodePageRow kWindowsCodePages[] = {
#include "ucnvconv_win_rows.inc"
};

// The row counts are pinned so that a row lost from or added to an included table stops the build.
// Adding a row on purpose means changing the number here too.
static_assert(sizeof kIcuNames / sizeof kIcuNames[0] == 310, "IANA to ICU name table");
static_assert(sizeof kAppCodePages / sizeof kAppCodePages[0] == 78, "application code-page table");
static_assert(sizeof kWindowsCodePages / sizeof kWindowsCodePages[0] == 73, "Windows code-page table");

// Binary search over the half-open range [low, high), on whichever field the caller names. The
// rows must ascend by that field, or existing keys are missed. With 73 rows the first probe is row
// 36; if its key is too small, low becomes 37 and the next probe is 37 + 36 / 2 = 55. An absent
// key ends with low equal to high and gives null.
template <typename Row, size_t N>
const Row* search(const Row (&rows)[N], int32_t key, int32_t Row::*field) {
  size_t low = 0, high = N;
  while (low < high) {
    size_t mid = low + (high - low) / 2;
    int32_t k = rows[mid].*field;
    if (k == key) return &rows[mid];
    if (k < key)
      low = mid + 1;
    else
      high = mid;
  }
  return nullptr;
}

// The source code pages of convertToUtf8 in which no byte may be taken as ASCII.
bool isPrivateEbcdic(int32_t iana) {
  // convertToUtf8 sends these numbers to convertBetween before any ASCII probe. A number not
  // listed here goes through passesAscii, which decides by trying the converter.
  switch (iana) {
    case 2000005039: case 2000005040: case 2000005041: case 2000005042: case 2000005043:
    case 2000005045: case 2000005046: case 2000005049: case 2000005053: case 2000005056:
      return true;
    default:
      return false;
  }
}

// ICU calls this while converting from Unicode, and also when the converter is reset or closed.
// Those notices skip the mode test and go straight to the previous callback. For an unmappable
// character the mode decides: fail returns with the error still set, warn records the loss, and
// both warn and substitute let the previous callback deal with the character.
void U_CALLCONV fromUCallback(const void* context, UConverterFromUnicodeArgs* args, const UChar* codeUnits,
                              int32_t length, UChar32 codePoint, UConverterCallbackReason reason,
                              UErrorCode* error) {
  auto* ctx = static_cast<RtConvCallbackContext*>(const_cast<void*>(context));
  if (ctx == nullptr) return;
  if (reason == UCNV_UNASSIGNED || reason == UCNV_ILLEGAL || reason == UCNV_IRREGULAR || reason == UCNV_CLONE) {
    if (ctx->mode == RT_UNMAPPABLE_FAIL) return;  // the error stays set: the conversion stops here
    // Only noted here. The flag lives in the context, which the owner reads after the conversion
    // and clears before the next one.
    if (ctx->mode == RT_UNMAPPABLE_WARN) ctx->lossy = 1;
  }
  if (ctx->previous != nullptr) ctx->previous(ctx->previousContext, args, codeUnits, length, codePoint, reason, error);
}

// Opens by name and leaves exactly one of two results: a converter with U_ZERO_ERROR, or null with
// the failure. ICU warnings on a successful open are dropped, so callers may judge by the pointer
// alone. The name must not be null, since ucnv_open would then open ICU's default converter.
UConverter* tryOpen(const char* name, UErrorCode* status) {
  UErrorCode local = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(name, &local);
  if (U_FAILURE(local)) {
    if (converter) ucnv_close(converter);
    *status = local;
    return nullptr;
  }
  *status = U_ZERO_ERROR;
  return converter;
}

// The table's name, then the IANA name of the number: Debian's ICU lacks many table names that
// it knows under their IANA names (Shift_JIS for ibm-942_P120-2000, IBM01140 for cpibm1140).
UConverter* openTableName(int32_t iana, const char* name, UErrorCode* status) {
  UConverter* converter = tryOpen(name, status);
  // Only a missing converter is worth a second name; other failures, such as a bad table format,
  // are returned as they are.
  if (converter != nullptr || *status != U_FILE_ACCESS_ERROR) return converter;
  IANACS_CharsetInfo info;
  if (IANACS_GetCharsetInfo(iana, &info) == 0 && info.name != nullptr && std::strcmp(info.name, name) != 0) {
    // The second attempt has its own status, so when it fails too the caller still sees the
    // U_FILE_ACCESS_ERROR of the table name and postOpenFailure can name the number.
    UErrorCode retry;
    converter = tryOpen(info.name, &retry);
    if (converter != nullptr) *status = U_ZERO_ERROR;
  }
  return converter;
}

// Tries three sources in turn: the IANA number of the ANSI code page, the name the platform layer
// gives for the page, and a fixed name. Each attempt overwrites status, so a null result carries
// the status of the last one.
UConverter* openAnsi(UErrorCode* status) {
  uint32_t codePage = ansiCodePage();
  int32_t iana = windowsCodePageToIana(static_cast<int32_t>(codePage));
  const char* name = iana != RT_IANA_NONE ? ianaToIcuName(iana) : nullptr;
  UConverter* converter = name != nullptr ? openTableName(iana, name, status) : nullptr;
  if (converter == nullptr) {
    PLAT_AnsiCodePage described = PLAT_DescribeCodePage(codePage);
    if (described.name != nullptr) converter = tryOpen(described.name, status);
  }
  // A code page ICU does not know behaves as Western European, the Windows fallback.
  if (converter == nullptr) converter = tryOpen("windows-1252", status);
  return converter;
}

void postUnknownNumber(int32_t iana) {
  char16_t number[32];
  i32ToTextZW(number, iana);
  utilRaiseHY000(RT_MSG_CP_UNKNOWN)->appendText(number);
}

// Makes sure a failed open leaves an error behind. reportIcuStatus returns 0 when it posted
// nothing or only a warning, and then the general failure is posted in addition. A missing
// converter is handled first so that the message can carry the number.
void postOpenFailure(UErrorCode status, int32_t iana) {
  if (status == U_FILE_ACCESS_ERROR)
    postUnknownNumber(iana);
  else if (reportIcuStatus(status) == 0)
    utilRaiseHY000(RT_MSG_CP_FAILED);
}

void postCallbackFailure() { utilRaiseHY000(RT_MSG_CP_CALLBACK)->appendText(u" Unable to set callback"); }

// Gives the parallel arrays of a cache room for capacity entries, keeping their first count:
// every array is replaced by a larger copy, or, when one of them cannot be allocated, none is
// and the cache stays as it was.
template <typename... T>
bool growArrays(uint32_t count, uint32_t capacity, T**... arrays) {
  // All blocks are requested before any array is touched, which is what makes the all-or-nothing
  // result possible. The capacity field is not changed here; each caller stores the new value
  // after success.
  void* grown[] = {ramAlloc(sizeof(T) * capacity)...};
  for (void* block : grown) {
    if (block == nullptr) {
      for (void* made : grown) ramFree(made);
      return false;
    }
  }
  // The index pairs each array with its block. The comma fold below runs left to right, the same
  // order in which the initialiser of grown was filled.
  size_t i = 0;
  auto replace = [&](auto** array) {
    // An empty cache may still have null arrays, and memcpy must not be given a null source even
    // for zero bytes.
    if (count > 0) std::memcpy(grown[i], static_cast<const void*>(*array), sizeof **array * count);
    ramFree(*array);
    *array = static_cast<std::remove_reference_t<decltype(*array)>>(grown[i++]);
  };
  (replace(arrays), ...);
  return true;
}

// A cache of the caller's, allocated from the framework's heap and initialised.
template <typename Cache>
int makeCache(Cache** slot, uint32_t capacity) {
  // An existing cache is kept with its converters and its capacity, so init may be called again
  // without losing anything that is open. The slot is set only after the cache's own init
  // succeeded; a half-made cache is never visible.
  if (*slot != nullptr) return 0;
  void* block = ramAllocZeroed(sizeof(Cache));
  if (block == nullptr) return 1;
  auto* cache = new (block) Cache();
  if (cache->init(capacity) != 0) {
    cache->~Cache();
    ramFree(block);
    return 1;
  }
  *slot = cache;
  return 0;
}

// Bits of the ASCII probe, per converter.
enum : int8_t { kFromProbed = 1, kFromAscii = 2, kToProbed = 4, kToAscii = 8 };

}  // namespace

/* ---- tables ---- */

const char* ianaToIcuName(int32_t iana) {
  // The name returned belongs to the static table: callers keep the pointer, as the pool entries
  // do, and never free it.
  const IcuNameRow* row = search(kIcuNames, iana, &IcuNameRow::iana);
  return row ? row->name : nullptr;
}

int32_t windowsCodePageToIana(int32_t codePage) {
  const CodePageRow* row = search(kWindowsCodePages, codePage, &CodePageRow::codePage);
  return row ? row->iana : RT_IANA_NONE;
}

int32_t appCodePageToIana(int32_t appCodePage) {
  const CodePageRow* row = search(kAppCodePages, appCodePage, &CodePageRow::codePage);
  return row ? row->iana : RT_IANA_NONE;
}

uint32_t ianaToIcuNameCount() { return sizeof kIcuNames / sizeof kIcuNames[0]; }
uint32_t windowsCodePageCount() { return sizeof kWindowsCodePages / sizeof kWindowsCodePages[0]; }
uint32_t appCodePageCount() { return sizeof kAppCodePages / sizeof kAppCodePages[0]; }

/* ---- statuses ---- */

int convStatusOfIcu(UErrorCode status) {
  // The not-terminated warning counts as truncation although ICU treats it as success: the text
  // fitted but its NUL did not. Other warnings fall to the default and become RT_CONV_OK.
  switch (status) {
    case U_ZERO_ERROR: return RT_CONV_OK;
    case U_STRING_NOT_TERMINATED_WARNING: return RT_CONV_TRUNCATED;
    case U_BUFFER_OVERFLOW_ERROR: return RT_CONV_TRUNCATED;
    case U_FILE_ACCESS_ERROR: return RT_CONV_NO_CONVERTER;
    case U_ILLEGAL_CHAR_FOUND: return RT_CONV_LOSSY;
    case U_INVALID_TABLE_FORMAT:
    case U_INVALID_TABLE_FILE: return RT_CONV_NO_TABLES;
    default: return U_FAILURE(status) ? RT_CONV_FAILED : RT_CONV_OK;
  }
}

int reportIcuStatus(UErrorCode status) {
  switch (status) {
    case U_BUFFER_OVERFLOW_ERROR:
      utilRaiseWarning(4, u"01004", RT_MSG_CP_TRUNCATED);
      return 0;
    case U_ILLEGAL_CHAR_FOUND:
      utilRaiseWarning(2, u"01000", RT_MSG_CP_LOSSY);
      return 0;
    case U_INVALID_TABLE_FORMAT:
    case U_INVALID_TABLE_FILE:
      utilRaiseHY000(RT_MSG_CP_TABLES);
      return 1;
    case U_FILE_ACCESS_ERROR:
      utilRaiseHY000(RT_MSG_CP_UNKNOWN);
      return 1;
    default:
      // Warnings and success end here without a diagnostic. That includes
      // U_STRING_NOT_TERMINATED_WARNING, which convStatusOfIcu does turn into a truncation.
      if (!U_FAILURE(status)) return 0;
      utilRaiseHY000(RT_MSG_CP_FAILED);
      return 1;
  }
}

int reportConvStatus(int status) {
  switch (status) {
    case RT_CONV_OK: return 0;
    case RT_CONV_TRUNCATED:
      utilRaiseWarning(4, u"01004", RT_MSG_CP_TRUNCATED);
      return 0;
    case RT_CONV_LOSSY:
      utilRaiseWarning(2, u"01000", RT_MSG_CP_LOSSY);
      return 0;
    case RT_CONV_NO_TABLES:
      utilRaiseHY000(RT_MSG_CP_TABLES);
      return 1;
    case RT_CONV_NO_CONVERTER:
      utilRaiseHY000(RT_MSG_CP_UNKNOWN);
      return 1;
    // Takes RT_CONV_FAILED and also any value outside the enum, so an unexpected status is
    // reported as an error and not passed over.
    default:
      utilRaiseHY000(RT_MSG_CP_FAILED);
      return 1;
  }
}

// ICU hands back the callback it replaces, and the context keeps it for chaining. Install only
// once per converter: a second time, previous would be fromUCallback itself and the chain would
// call itself without end. The context must outlive the converter, because ucnv_close still calls
// the callback with it.
UErrorCode rtInstallFromUCallback(UConverter* converter, RtConvCallbackContext* context) {
  UErrorCode status = U_ZERO_ERROR;
  ucnv_setFromUCallBack(converter, &fromUCallback, context, &context->previous, &context->previousContext, &status);
  return status;
}

UConverter* rtOpenIanaConverter(int32_t iana, UErrorCode* status) {
  // Number 0 skips the table lookup and shares the path of numbers without a row.
  const char* name = iana == 0 ? nullptr : ianaToIcuName(iana);
  if (name == nullptr) return openAnsi(status);
  return openTableName(iana, name, status);
}

/* ---- caches ---- */

RtIntCache::~RtIntCache() {
  closeAll();
  ramFree(keys);
  ramFree(converters);
  ramFree(ascii);
}

int RtIntCache::init(uint32_t initialCapacity) {
  // The request is raised to what the entries need: with 40 entries a request for 31 becomes 40,
  // and 0 on an empty cache becomes 1. Calling init on a filled cache therefore keeps its entries.
  if (initialCapacity < count || initialCapacity == 0) initialCapacity = count > 0 ? count : 1;
  if (!growArrays(count, initialCapacity, &keys, &converters, &ascii)) return 1;
  capacity = initialCapacity;
  return 0;
}

UConverter* RtIntCache::find(int32_t key, int8_t* asciiOut) const {
  for (uint32_t i = 0; i < count; ++i) {
    if (keys[i] == key) {
      if (asciiOut) *asciiOut = ascii[i];
      return converters[i];
    }
  }
  return nullptr;
}

// Takes over the converter on success only; after a failure the caller still owns it and must
// close it. Duplicate keys are not checked, and find would return the older entry, so callers look
// before they add.
int RtIntCache::add(int32_t key, UConverter* converter) {
  if (count == capacity) {
    // Doubling: a cache made for 31 entries goes to 62, one without arrays starts at 4. Growth
    // moves the array of pointers, not the converters, so converters already handed out stay
    // valid.
    uint32_t grown = capacity == 0 ? 4 : capacity * 2;
    if (!growArrays(count, grown, &keys, &converters, &ascii)) return 1;
    capacity = grown;
  }
  keys[count] = key;
  converters[count] = converter;
  ascii[count] = 0;
  ++count;
  return 0;
}

void RtIntCache::setAscii(UConverter* converter, int8_t value) {
  for (uint32_t i = 0; i < count; ++i)
    if (converters[i] == converter) ascii[i] = value;
}

// Empties the cache but keeps the arrays for later entries. Converters handed out earlier are
// closed with it, so nobody may use one after this call.
void RtIntCache::closeAll() {
  for (uint32_t i = 0; i < count; ++i) ucnv_close(converters[i]);
  count = 0;
}

RtNameCache::~RtNameCache() {
  closeAll();
  ramFree(names);
  ramFree(lengths);
  ramFree(converters);
}

int RtNameCache::init(uint32_t initialCapacity) {
  if (initialCapacity < count || initialCapacity == 0) initialCapacity = count > 0 ? count : 1;
  if (!growArrays(count, initialCapacity, &names, &lengths, &converters)) return 1;
  capacity = initialCapacity;
  return 0;
}

// Lengths are compared first, so memcmp never reads past a shorter stored name. The match is
// exact: spellings that differ only in case get an entry and a converter each, even where ICU
// regards them as one name.
UConverter* RtNameCache::find(const char* name, uint32_t length) const {
  for (uint32_t i = 0; i < count; ++i)
    if (lengths[i] == length && std::memcmp(names[i], name, length) == 0) return converters[i];
  return nullptr;
}

int RtNameCache::add(const char* name, uint32_t length, UConverter* converter) {
  // The copy is made before the arrays grow, so running out of memory at either step leaves the
  // cache unchanged. The converter stays with the caller on failure.
  char* copy = ramDupA(name, length);
  if (copy == nullptr) return 1;
  if (count == capacity) {
    uint32_t grown = capacity == 0 ? 4 : capacity * 2;
    if (!growArrays(count, grown, &names, &lengths, &converters)) {
      ramFree(copy);
      return 1;
    }
    capacity = grown;
  }
  names[count] = copy;
  lengths[count] = length;
  converters[count] = converter;
  ++count;
  return 0;
}

void RtNameCache::closeAll() {
  for (uint32_t i = 0; i < count; ++i) {
    ucnv_close(converters[i]);
    ramFree(names[i]);
  }
  count = 0;
}

RtByteTableCache::~RtByteTableCache() { clear(); }

const uint8_t* RtByteTableCache::find(int32_t key) const {
  for (uint32_t i = 0; i < count; ++i)
    if (keys[i] == key) return tables[i];
  return nullptr;
}

// Unlike the converter caches, this one owns its argument from the moment of the call: on failure
// the table is already freed, and the caller must not free it again.
int RtByteTableCache::add(int32_t key, uint8_t* table) {
  if (count == capacity) {
    uint32_t grown = capacity == 0 ? 4 : capacity * 2;
    if (!growArrays(count, grown, &keys, &tables)) {
      ramFree(table);
      return 1;
    }
    capacity = grown;
  }
  keys[count] = key;
  tables[count] = table;
  ++count;
  return 0;
}

// Frees the arrays as well and sets everything back to null and zero, so the cache can be filled
// again; the next add starts with room for 4.
void RtByteTableCache::clear() {
  for (uint32_t i = 0; i < count; ++i) ramFree(tables[i]);
  ramFree(keys);
  ramFree(tables);
  keys = nullptr;
  tables = nullptr;
  count = capacity = 0;
}

/* ---- CharConverter ---- */

CharConverter::~CharConverter() {
  if (intCache) {
    intCache->~RtIntCache();
    ramFree(intCache);
  }
  if (nameCache) {
    nameCache->~RtNameCache();
    ramFree(nameCache);
  }
  if (byteTableCache) {
    byteTableCache->~RtByteTableCache();
    ramFree(byteTableCache);
  }
  if (utf8Converter) ucnv_close(utf8Converter);
}

// Also serves as a partial restart: the UTF-8 converter is dropped and utf8() opens it again on
// demand, while existing caches stay. After a failure the caches already made remain in place, and
// a later call or the destructor deals with them.
int CharConverter::init(uint32_t capacity) {
  if (utf8Converter) {
    ucnv_close(utf8Converter);
    utf8Converter = nullptr;
  }
  if (makeCache(&intCache, capacity) != 0 || makeCache(&nameCache, capacity) != 0) return 1;
  if (byteTableCache == nullptr) {
    void* block = ramAllocZeroed(sizeof(RtByteTableCache));
    if (block == nullptr) return 1;
    byteTableCache = new (block) RtByteTableCache();
  }
  return 0;
}

void CharConverter::setFallback(int flag) {
  // Stored as well as applied, since openCached, getConverterByName and utf8() give the stored
  // value to converters opened later.
  fallback = flag ? 1 : 0;
  UBool value = fallback ? 1 : 0;
  if (intCache)
    for (uint32_t i = 0; i < intCache->count; ++i) ucnv_setFallback(intCache->converters[i], value);
  if (nameCache)
    for (uint32_t i = 0; i < nameCache->count; ++i) ucnv_setFallback(nameCache->converters[i], value);
  if (utf8Converter) ucnv_setFallback(utf8Converter, value);
}

// The key is the number asked for, not the converter found. Number 0 and the ANSI page's own
// number therefore hold two separate converters.
int CharConverter::openCached(int32_t iana, UConverter** out) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = rtOpenIanaConverter(iana, &status);
  if (converter == nullptr) {
    postOpenFailure(status, iana);
    return 1;
  }
  // All converters of this object share one context, so each installation overwrites previous.
  // That works because each converter is freshly opened and so gives back ICU's same default
  // callback.
  if (U_FAILURE(rtInstallFromUCallback(converter, &callbackContext))) {
    ucnv_close(converter);
    postCallbackFailure();
    return 1;
  }
  ucnv_setFallback(converter, fallback ? 1 : 0);
  if (intCache->add(iana, converter) != 0) {
    ucnv_close(converter);
    return 1;
  }
  *out = converter;
  return 0;
}

int CharConverter::getConverter(int32_t iana, UConverter** out) {
  *out = nullptr;
  // Repeated requests for one code page skip the search. The null test makes the starting value of
  // lastIana harmless, and a failed request leaves the last good pair untouched.
  if (lastConverter != nullptr && iana == lastIana) {
    *out = lastConverter;
    return 0;
  }
  if (intCache == nullptr && init(31) != 0) return 1;
  UConverter* converter = intCache->find(iana, nullptr);
  if (converter == nullptr && openCached(iana, &converter) != 0) return 1;
  lastIana = iana;
  lastConverter = converter;
  *out = converter;
  return 0;
}

int CharConverter::getConverterByName(const char* name, uint32_t length, UConverter** out) {
  *out = nullptr;
  if (name == nullptr) return 1;
  // A counted name ends at a NUL inside it: the cache keeps and compares only the text before.
  length = static_cast<uint32_t>(strnlen(name, length));
  // The null test also protects lastName, which stays null until the first success.
  if (lastNameConverter != nullptr && lastNameLength == length && std::memcmp(lastName, name, length) == 0) {
    *out = lastNameConverter;
    return 0;
  }
  if (nameCache == nullptr && init(31) != 0) return 1;
  UConverter* converter = nameCache->find(name, length);
  if (converter == nullptr) {
    // ICU needs a terminated name, and the caller's counted text need not have a NUL after it.
    RamHolder<char> terminated(ramDupA(name, length));
    if (!terminated) return 1;
    UErrorCode status = U_ZERO_ERROR;
    converter = tryOpen(terminated.get(), &status);
    if (converter == nullptr) {
      if (status == U_FILE_ACCESS_ERROR)
        utilRaiseHY000(RT_MSG_CP_UNKNOWN)->appendTextA(terminated.get());
      else if (reportIcuStatus(status) == 0)
        utilRaiseHY000(RT_MSG_CP_FAILED);
      return 1;
    }
    if (U_FAILURE(rtInstallFromUCallback(converter, &callbackContext))) {
      ucnv_close(converter);
      postCallbackFailure();
      return 1;
    }
    ucnv_setFallback(converter, fallback ? 1 : 0);
    if (nameCache->add(name, length, converter) != 0) {
      ucnv_close(converter);
      return 1;
    }
  }
  // The cache's own copy of the name stays valid as long as the converter.
  for (uint32_t i = 0; i < nameCache->count; ++i) {
    // add returns no pointer to its copy, so the entry is found again by its converter. Pointing
    // lastName at the caller's text would leave it dangling once that text is gone.
    if (nameCache->converters[i] == converter) lastName = nameCache->names[i];
  }
  lastNameLength = length;
  lastNameConverter = converter;
  *out = converter;
  return 0;
}

// This converter is separate from the one that getConverter keeps for number 106. It has no
// callback of ours, so it never sets the lossy flag, and only the destructor and init close it.
int CharConverter::utf8(UConverter** out) {
  if (utf8Converter == nullptr) {
    UErrorCode status = U_ZERO_ERROR;
    utf8Converter = tryOpen("UTF8", &status);
    if (utf8Converter == nullptr) {
      postOpenFailure(status, RT_IANA_UTF8);
      return 1;
    }
    ucnv_setFallback(utf8Converter, fallback ? 1 : 0);
  }
  *out = utf8Converter;
  return 0;
}

// Whether the converter maps U+0001..U+007F to and from the same single bytes; only then may the
// ASCII head of a text be copied without it (not so for EBCDIC, UTF-7, HZ or ISO 646 variants).
bool CharConverter::passesAscii(int32_t iana, UConverter* converter, bool fromUnicode) {
  int8_t bits = 0;
  // Remembered bits count only if the cache holds this very converter under the number; otherwise
  // the probe runs and its answer is not stored.
  bool cached = intCache != nullptr && intCache->find(iana, &bits) == converter;
  if (!cached) bits = 0;
  int8_t probed = fromUnicode ? kFromProbed : kToProbed;
  int8_t yes = fromUnicode ? kFromAscii : kToAscii;
  if (bits & probed) return (bits & yes) != 0;
  // NUL is left out; position i holds the value i + 1, so the arrays run from 1 to 127.
  UChar units[127];
  char bytes[127];
  for (int i = 0; i < 127; ++i) {
    units[i] = static_cast<UChar>(i + 1);
    bytes[i] = static_cast<char>(i + 1);
  }
  bool ok;
  UErrorCode status = U_ZERO_ERROR;
  // The probe may itself run into unmappable characters and set the flag through the callback,
  // which must not look like a loss in the caller's text.
  int32_t keepLossy = callbackContext.lossy;
  if (fromUnicode) {
    // Larger than the 127 bytes hoped for, so a code page with wider output, such as 254 bytes of
    // UTF-16, shows up as a wrong count.
    char out[512];
    ucnv_resetFromUnicode(converter);
    int32_t n = ucnv_fromUChars(converter, out, sizeof out, units, 127, &status);
    ok = U_SUCCESS(status) && n == 127 && std::memcmp(out, bytes, 127) == 0;
    ucnv_resetFromUnicode(converter);
  } else {
    UChar out[256];
    ucnv_resetToUnicode(converter);
    int32_t n = ucnv_toUChars(converter, out, 256, bytes, 127, &status);
    ok = U_SUCCESS(status) && n == 127 && std::memcmp(out, units, sizeof units) == 0;
    ucnv_resetToUnicode(converter);
  }
  callbackContext.lossy = keepLossy;
  // The bits of the other direction are kept. With 3 stored, a failed probe to Unicode gives 3 | 4
  // = 7; the next call finds bit 4 set and bit 8 clear and answers false without probing.
  if (cached) intCache->setAscii(converter, static_cast<int8_t>(bits | probed | (ok ? yes : 0)));
  return ok;
}

namespace {

// Reads and clears the flag. A recorded loss replaces success and also truncation, so one warning
// is posted, the one for substitution; real errors keep their status.
int lossyStatus(RtConvCallbackContext& context, int status) {
  if (context.lossy) {
    context.lossy = 0;
    if (status == RT_CONV_OK || status == RT_CONV_TRUNCATED) return RT_CONV_LOSSY;
  }
  return status;
}

uint32_t measure(const char* source, int32_t sourceLength) {
  return sourceLength < 0 ? static_cast<uint32_t>(std::strlen(source)) : static_cast<uint32_t>(sourceLength);
}

}  // namespace

int CharConverter::convertBetween(char* target, uint32_t targetSize, const char* source, int32_t sourceLength,
                                  uint32_t* written, uint32_t* consumed, int32_t fromIana, int32_t toIana) {
  UConverter* from;
  UConverter* to;
  // The first converter stays valid through the second call: the cache may grow its arrays then,
  // but it closes nothing.
  if (getConverter(fromIana, &from) != 0 || getConverter(toIana, &to) != 0) return 1;
  uint32_t length = source ? measure(source, sourceLength) : 0;
  callbackContext.lossy = 0;
  int status = convertCodePageViaPivot(target, targetSize, source, length, written, consumed, from, to);
  return reportConvStatus(lossyStatus(callbackContext, status));
}

int CharConverter::convertFromUtf8(char* target, uint32_t targetSize, const char* source, int32_t sourceLength,
                                   uint32_t* written, uint32_t* consumed, int32_t toIana) {
  UConverter* to;
  UConverter* from;
  if (getConverter(toIana, &to) != 0 || utf8(&from) != 0) return 1;
  uint32_t length = source ? measure(source, sourceLength) : 0;
  // The probe comes before the flag is cleared, and its result tells the pivot routine whether the
  // ASCII head may bypass the converters.
  bool ascii = passesAscii(toIana, to, true);
  callbackContext.lossy = 0;
  int status = convertViaPivot(target, targetSize, source, length, written, consumed, from, to, ascii);
  return reportConvStatus(lossyStatus(callbackContext, status));
}

int CharConverter::convertFromUtf16(char* target, uint32_t targetSize, char16_t* source, uint32_t units,
                                    uint32_t* written, uint32_t* consumed, int32_t toIana, int swap) {
  UConverter* to;
  if (getConverter(toIana, &to) != 0) return 1;
  callbackContext.lossy = 0;
  int status = convertFromUtf16ViaIcu(target, targetSize, source, units, written, consumed, to, swap);
  return reportConvStatus(lossyStatus(callbackContext, status));
}

int CharConverter::convertToUtf8(char* target, uint32_t targetSize, const char* source, int32_t sourceLength,
                                 uint32_t* written, uint32_t* consumed, int32_t fromIana) {
  // Nothing is converted or checked here: the bytes are copied as they are, and only the cut needs
  // care.
  if (fromIana == RT_IANA_UTF8) {
    if (written) *written = 0;
    if (consumed) *consumed = 0;
    if (target == nullptr || source == nullptr) return reportConvStatus(RT_CONV_FAILED);
    uint32_t length = measure(source, sourceLength);
    uint32_t n = length;
    // For the bytes 61 C3 A9 and a targetSize of 2, n starts at 2; source[2] is A9, a continuation
    // byte, so n drops to 1, where C3 starts a character. One byte is written and truncation
    // reported. Reading source[n] is within bounds because a cut means n is below length.
    bool cut = length > targetSize;
    if (cut) {
      n = targetSize;
      // Never leave half a character behind.
      while (n > 0 && (static_cast<unsigned char>(source[n]) & 0xC0) == 0x80) --n;
    }
    std::memcpy(target, source, n);
    // The NUL is written only if there is room: a text that fills the target exactly is left
    // unterminated, and callers must rely on written.
    if (n < targetSize) target[n] = 0;
    if (written) *written = n;
    if (consumed) *consumed = n;
    return cut ? reportConvStatus(RT_CONV_TRUNCATED) : 0;
  }
  if (fromIana == RT_IANA_UTF16LE) {
    if (written) *written = 0;
    if (consumed) *consumed = 0;
    if (target == nullptr || targetSize == 0 || source == nullptr) return reportConvStatus(RT_CONV_FAILED);
    // The value -3 marks a terminated source, whose units are counted below up to a pair of zero
    // bytes. For a given length an odd last byte is dropped: 5 bytes make 2 units.
    int32_t units = sourceLength < 0 ? -3 : sourceLength / 2;
    // The bytes may sit at any address: work on an aligned copy.
    uint32_t count = 0;
    if (units == -3) {
      while (source[2 * count] != 0 || source[2 * count + 1] != 0) ++count;
    } else {
      count = static_cast<uint32_t>(units);
    }
    // The extra unit keeps the allocation from being zero bytes when the text is empty.
    RamHolder<char16_t> copy(static_cast<char16_t*>(ramAlloc(sizeof(char16_t) * (count + 1))));
    if (!copy) return 1;
    std::memcpy(copy.get(), source, sizeof(char16_t) * count);
    uint32_t length = 0, done = 0;
    int status = utf16ToUtf8(target, targetSize, copy.get(), static_cast<int32_t>(count), &length, 0, &done);
    if (written) *written = length;
    // done counts UTF-16 units, while consumed is promised in bytes.
    if (consumed) *consumed = 2 * done;
    return reportConvStatus(status);
  }
  if (isPrivateEbcdic(fromIana))
    return convertBetween(target, targetSize, source, sourceLength, written, consumed, fromIana, RT_IANA_UTF8);
  UConverter* from;
  UConverter* to;
  if (getConverter(fromIana, &from) != 0 || utf8(&to) != 0) return 1;
  uint32_t length = source ? measure(source, sourceLength) : 0;
  bool ascii = passesAscii(fromIana, from, false);
  callbackContext.lossy = 0;
  int status = convertViaPivot(target, targetSize, source, length, written, consumed, from, to, ascii);
  return reportConvStatus(lossyStatus(callbackContext, status));
}

// Steps through the text character by character with ICU, so the answer holds for every code
// page (a trail byte that could also lead is never taken for a lead); no lead-byte table needed.
int CharConverter::trimToWholeChars(UConverter* converter, int32_t iana, const char* text, uint32_t length,
                                    uint32_t* out) {
  (void)iana;
  *out = 0;
  // Empty text is answered before the converter is looked at, so a null converter is an error only
  // when there is something to walk.
  if (length == 0 || text == nullptr) return 0;
  if (converter == nullptr) return 1;
  if (ucnv_getMaxCharSize(converter) == 1) {
    *out = length;
    return 0;
  }
  // Stop at a cut character instead of substituting it, for this walk only.
  UConverterToUCallback previous = nullptr;
  const void* previousContext = nullptr;
  UErrorCode callbackStatus = U_ZERO_ERROR;
  // The old callback and its context are saved here and put back after the walk, because the
  // converter is shared with ordinary conversions.
  ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, nullptr, &previous, &previousContext, &callbackStatus);
  ucnv_resetToUnicode(converter);
  const char* p = text;
  const char* end = text + length;
  const char* whole = text;
  while (p < end) {
    UErrorCode status = U_ZERO_ERROR;
    const char* before = p;
    // For the Shift_JIS bytes 82 A0 82 the first step moves p by 2 and whole becomes 2; the second
    // finds only a lead byte, reports a truncated character and ends the loop, so the result is 2.
    // An invalid sequence in the middle also returns an error, but it has moved p, so the walk
    // goes on behind it.
    ucnv_getNextUChar(converter, &p, end, &status);
    // The test against before guards against an endless loop if a step consumes nothing.
    if (status == U_TRUNCATED_CHAR_FOUND || status == U_INDEX_OUTOFBOUNDS_ERROR || p == before) break;
    whole = p;  // a complete (possibly substituted) character ends here
  }
  // Drops the partial character that the walk may have left in the converter.
  ucnv_resetToUnicode(converter);
  callbackStatus = U_ZERO_ERROR;
  ucnv_setToUCallBack(converter, previous, previousContext, nullptr, nullptr, &callbackStatus);
  *out = static_cast<uint32_t>(whole - text);
  return 0;
}

/* ---- IcuConverterCache ---- */

IcuConverterCache::~IcuConverterCache() { closeAll(); }

// Call with lock_ held. The pointer stays good after the lock is released, since entries is a
// fixed array and entries are never removed, but its fields may be read or changed only under the
// lock.
IcuConverterCache::Entry* IcuConverterCache::find(int32_t iana) {
  for (uint32_t i = 0; i < count; ++i)
    if (entries[i].iana == iana) return &entries[i];
  return nullptr;
}

// Call with lock_ held and after find returned null. Entries go to the first eight code pages and
// are never given back; a later page still gets converters, but they are closed on release. The
// sizes are recorded so that getCharSizes can answer without opening anything.
IcuConverterCache::Entry* IcuConverterCache::addEntry(int32_t iana, UConverter* converter) {
  if (count >= capacity) return nullptr;
  Entry& e = entries[count++];
  e.iana = iana;
  e.icuName = ianaToIcuName(iana);
  e.maxBytes = ucnv_getMaxCharSize(converter);
  e.minBytes = ucnv_getMinCharSize(converter);
  e.pooled = 0;
  return &e;
}

// Works in two locked stages with the slow open between them. First an idle converter is taken if
// there is one; otherwise the mode is copied, a converter is opened without the lock, and the
// entry is registered afterwards. The caller must give back converter and context together, under
// the same number.
UConverter* IcuConverterCache::acquire(int32_t iana, RtConvCallbackContext** context) {
  *context = nullptr;
  int32_t useMode = 0;
  {
    std::lock_guard<std::mutex> hold(lock_);
    Entry* entry = find(iana);
    if (entry != nullptr && entry->pooled > 0) {
      uint32_t index = static_cast<uint32_t>(entry - entries);
      // The pool is a stack: with pooled at 2, slot 1 is taken and pooled becomes 1. The converter
      // and its context sit at the same slot of two arrays and must move together.
      uint32_t slot = --entry->pooled;
      UConverter* converter = entry->converters[slot];
      entry->converters[slot] = nullptr;
      *context = contexts[index][slot];
      contexts[index][slot] = nullptr;
      if (*context) (*context)->lossy = 0;
      ucnv_reset(converter);
      return converter;
    }
    useMode = mode;
  }
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = rtOpenIanaConverter(iana, &status);
  if (converter == nullptr) {
    postOpenFailure(status, iana);
    return nullptr;
  }
  // In mode 0 ICU's own default callback already substitutes, so neither a context nor our
  // callback is needed.
  if (useMode != 0) {
    void* block = ramAllocZeroed(sizeof(RtConvCallbackContext));
    if (block == nullptr) {
      ucnv_close(converter);
      return nullptr;
    }
    auto* made = new (block) RtConvCallbackContext();
    made->mode = useMode;
    if (U_FAILURE(rtInstallFromUCallback(converter, made))) {
      ramFree(block);
      ucnv_close(converter);
      postCallbackFailure();
      return nullptr;
    }
    *context = made;
  }
  // Another thread may have registered the page while the lock was free, so find is asked again.
  // Only the entry is added here; the converter itself joins the pool when it is released.
  std::lock_guard<std::mutex> hold(lock_);
  if (find(iana) == nullptr) addEntry(iana, converter);  // when all entries are taken: unpooled
  return converter;
}

void IcuConverterCache::release(int32_t iana, UConverter* converter, RtConvCallbackContext* context) {
  if (converter == nullptr) {
    ramFree(context);
    return;
  }
  // Done before locking, since the converter still belongs to the caller alone.
  ucnv_reset(converter);
  {
    std::lock_guard<std::mutex> hold(lock_);
    Entry* entry = find(iana);
    // A converter with no callback never joins a pool whose converters need one, nor the reverse;
    // nor one made under another mode.
    bool fits = context == nullptr ? mode == 0 : (mode != 0 && context->mode == mode);
    // A fourth idle converter, a page without an entry, or a mode changed while the converter was
    // out all lead to the close below.
    if (entry != nullptr && entry->pooled < Pooled && fits) {
      uint32_t index = static_cast<uint32_t>(entry - entries);
      entry->converters[entry->pooled] = converter;
      contexts[index][entry->pooled] = context;
      ++entry->pooled;
      return;
    }
  }
  // The converter goes first: ucnv_close calls the callback once more with this context, which
  // must not be freed yet.
  ucnv_close(converter);
  ramFree(context);
}

void IcuConverterCache::setMode(int32_t newMode) {
  std::lock_guard<std::mutex> hold(lock_);
  // Setting the same mode again keeps the idle converters. Those out with callers are not touched
  // by a change; release sorts them out by comparing modes.
  if (newMode == mode) return;
  closePooledLocked();
  mode = newMode;
}

// Closes idle converters only. Those handed out remain the caller's and can still be released
// afterwards, since the entries and their recorded sizes stay.
void IcuConverterCache::closeAll() {
  std::lock_guard<std::mutex> hold(lock_);
  closePooledLocked();
}

// The caller must hold lock_, which is not recursive, so this function must not take it again.
// Each converter is closed before its context is freed.
void IcuConverterCache::closePooledLocked() {
  for (uint32_t i = 0; i < count; ++i) {
    for (uint32_t j = 0; j < entries[i].pooled; ++j) {
      ucnv_close(entries[i].converters[j]);
      entries[i].converters[j] = nullptr;
      ramFree(contexts[i][j]);
      contexts[i][j] = nullptr;
    }
    entries[i].pooled = 0;
  }
}

void IcuConverterCache::getCharSizes(int32_t iana, int32_t* maximum, int32_t* minimum) {
  // Answered without opening a converter: for these three a unit of 2 bytes is given as both
  // sizes.
  if (iana == RT_IANA_UTF16BE || iana == RT_IANA_UTF16LE || iana == RT_IANA_UTF16) {
    *maximum = 2;
    *minimum = 2;
    return;
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (Entry* entry = find(iana)) {
      *maximum = entry->maxBytes;
      *minimum = entry->minBytes;
      return;
    }
  }
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = rtOpenIanaConverter(iana, &status);
  // The caller gets usable sizes even for a page that cannot be opened, and no diagnostic is
  // posted.
  if (converter == nullptr) {
    *maximum = 2;
    *minimum = 1;
    return;
  }
  *maximum = ucnv_getMaxCharSize(converter);
  *minimum = ucnv_getMinCharSize(converter);
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (find(iana) == nullptr) {
      Entry* entry = addEntry(iana, converter);
      // The converter opened for measuring is kept as the page's first idle one, but only in mode
      // 0, because in other modes a pooled converter needs a callback context. Slot 0 is free, as
      // addEntry has just set pooled to 0.
      if (entry != nullptr && mode == 0) {
        entry->converters[0] = converter;
        entry->pooled = 1;
        return;
      }
    }
  }
  // Reached when the page was registered meanwhile, when no entry is left, or when the mode is not
  // 0; the sizes were already read.
  ucnv_close(converter);
}
