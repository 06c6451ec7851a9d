// Connection options: where one option's value comes from, and what the framework's own options
// do to the connection.
#include <cstring>
#include <new>

#include "framework/baseconn.h"
#include "framework/baseenv.h"
#include "hxutilw/appcp.h"
#include "hxutilw/convert.h"
#include "hxutilw/dsnscram.h"
#include "hxutilw/profile.h"
#include "hxutilw/rterror.h"
#include "hxutilw/rtpairs.h"
#include "ram/ramalloc.h"

namespace {

constexpr uint32_t kDsnValueUnits = 2047;

// A view's text, without braces when braced, into a new terminated allocation.
int copyUnbraced(const RtStringViewW& view, char16_t** out) {
  RtStringW text;
  if (RtValuePairsW::unbraceValue(view, text) != 0) return 1;
  auto* copy = static_cast<char16_t*>(ramAlloc((text.length + 1) * sizeof(char16_t)));
  if (copy == nullptr) return 1;
  if (text.length > 0) std::memcpy(copy, text.text, text.length * sizeof(char16_t));
  copy[text.length] = 0;
  *out = copy;
  return 0;
}

int copyCounted(const char16_t* text, uint32_t length, char16_t** out) {
  auto* copy = static_cast<char16_t*>(ramAlloc((length + 1) * sizeof(char16_t)));
  if (copy == nullptr) return 1;
  if (length > 0) std::memcpy(copy, text, length * sizeof(char16_t));
  copy[length] = 0;
  *out = copy;
  return 0;
}

uint32_t unitLength(const char16_t* z) {
  uint32_t n = 0;
  while (z[n] != 0) ++n;
  return n;
}

// Values read from odbc.ini may be secrets: the stack copy is cleared before it goes.
void wipe(void* block, size_t bytes) {
  volatile unsigned char* p = static_cast<volatile unsigned char*>(block);
  while (bytes-- > 0) *p++ = 0;
}

int lookUp(RtValuePairsW* list, const char16_t* shortKeyword, const char16_t* longKeyword, RtStringViewW** found) {
  if (shortKeyword == nullptr) {
    *found = list->getValueZ(longKeyword);
    return 0;
  }
  return list->getValueAlias(longKeyword, shortKeyword, found);
}

bool equalsNoCase(const char16_t* a, const char16_t* b) {
  RtStringViewW view(a);
  return view.equalsNoCaseZ(b) != 0;
}

}  // namespace

int BaseConnection::getConnectOption(RtValuePairsW* list, const char16_t* shortKeyword, const char16_t* longKeyword,
                                     const char16_t* defaultText, char16_t** value, uint16_t* source, int unscramble) {
  *value = nullptr;
  uint16_t ignored = 0;
  uint16_t& from = source != nullptr ? *source : ignored;
  from = FromNowhere;
  bool consultDataSource = true;
  if (list != nullptr) {
    // A connection by driver name has no data-source section to fall back on.
    if (list->getValueZ(u"DRIVER") != nullptr) consultDataSource = false;
    RtStringViewW* found = nullptr;
    if (lookUp(list, shortKeyword, longKeyword, &found) != 0) return 1;
    if (found != nullptr) {
      if (copyUnbraced(*found, value) != 0) return 1;
      from = FromConnectionString;
      return 0;
    }
  }
  if (consultDataSource && dataSourceName.length > 0) {
    char16_t stored[kDsnValueUnits];
    const uint32_t n =
        profileGetStringW(dataSourceName.z(), longKeyword, u"", stored, kDsnValueUnits, u"ODBC.INI", 0);
    if (n > 0) {
      int failed = 0;
      if (unscramble) {
        RtStringW plain;
        failed = dsnValueFromStored(stored, n, plain, nullptr) != 0 || copyCounted(plain.z(), plain.length, value) != 0;
        if (plain.length > 0) wipe(plain.text, plain.length * sizeof(char16_t));
      } else {
        failed = copyCounted(stored, n, value);
      }
      wipe(stored, sizeof stored);
      if (failed) return 1;
      from = FromDataSource;
      return 0;
    }
  }
  if ((flagsB & WideHooks) != 0) {
    void* driverList = nullptr;
    if (getDriverAttributesW(&driverList) != 0) return 1;
    if (driverList != nullptr) {
      RtStringViewW* found = nullptr;
      if (lookUp(static_cast<RtValuePairsW*>(driverList), shortKeyword, longKeyword, &found) != 0) return 1;
      if (found != nullptr) {
        if (copyUnbraced(*found, value) != 0) return 1;
        from = FromDriverList;
        return 0;
      }
    }
  } else {
    // A narrow driver list is looked up with the keywords in the client encoding, and the value
    // found comes back as UTF-16.
    void* driverList = nullptr;
    if (getDriverAttributes(&driverList) != 0) return 1;
    if (driverList != nullptr) {
      auto* narrow = static_cast<RtValuePairs*>(driverList);
      RtStringW longW, shortW;
      if (longW.assignZ(longKeyword) != 0) return 1;
      const char* longA = longW.toMultiByte(narrow->kind);
      if (longA == nullptr) return 1;
      RtStringView* found = nullptr;
      if (shortKeyword == nullptr) {
        found = narrow->getValueZ(longA);
      } else {
        if (shortW.assignZ(shortKeyword) != 0) return 1;
        const char* shortA = shortW.toMultiByte(narrow->kind);
        if (shortA == nullptr || narrow->getValueAlias(longA, shortA, &found) != 0) return 1;
      }
      if (found != nullptr) {
        RtString plain(narrow->kind);
        RtStringW wide;
        if (RtValuePairs::unbraceValue(*found, plain) != 0 ||
            wide.assignMultiByte(plain.text, plain.length, narrow->kind) != 0 ||
            copyCounted(wide.z(), wide.length, value) != 0)
          return 1;
        from = FromDriverList;
        return 0;
      }
    }
  }
  if (defaultText != nullptr) {
    if (copyCounted(defaultText, unitLength(defaultText), value) != 0) return 1;
    from = FromDefault;
  }
  return 0;
}

namespace {

// One option read for its effect; the value is freed on every path.
class Option {
 public:
  explicit Option(BaseConnection* connection) : connection_(connection) {}
  ~Option() { release(); }
  Option(const Option&) = delete;
  Option& operator=(const Option&) = delete;

  int read(RtValuePairsW* list, const char16_t* shortKeyword, const char16_t* longKeyword, const char16_t* defaultText,
           int unscramble = 0) {
    release();
    return connection_->getConnectOption(list, shortKeyword, longKeyword, defaultText, &value, &source, unscramble);
  }
  bool present() const { return value != nullptr; }
  bool flag() const { return value != nullptr && value[0] != u'0'; }
  int u32(uint32_t* out) const { return textToU32W(value != nullptr ? value : u"", out); }
  int u16(uint16_t* out) const { return textToU16W(value != nullptr ? value : u"", out); }

  char16_t* value = nullptr;
  uint16_t source = BaseConnection::FromNowhere;

 private:
  void release() {
    if (value != nullptr) {
      wipe(value, unitLength(value) * sizeof(char16_t));
      ramFree(value);
    }
    value = nullptr;
  }
  BaseConnection* connection_;
};

void setFlag(uint32_t& word, uint32_t bit, bool on) { word = on ? (word | bit) : (word & ~bit); }

}  // namespace

int BaseConnection::loadConnectOptions(const char16_t* text, int32_t length, RtValuePairsW* list, int readUser) {
  Option o(this);
  uint32_t n32 = 0;
  uint16_t n16 = 0;

  // Read so that they count as known keywords; their values do nothing here.
  if (o.read(list, u"DESC", u"DESCRIPTION", nullptr) != 0) return 1;
  if (o.read(list, nullptr, u"FILEDSN", nullptr) != 0) return 1;
  if (readUser) {
    if (o.read(list, u"UID", u"LOGONID", nullptr) != 0) return 1;
    if (o.present()) {
      if (userId.assignZ(o.value) != 0) return 1;
      setFlag(flagsA, UserFromDsn, o.source == FromDataSource);
    }
    // The setup stores the password obfuscated; the connection needs it plain.
    if (o.read(list, u"PWD", u"PASSWORD", nullptr, 1) != 0) return 1;
    if (o.present()) {
      if (password.assignZ(o.value) != 0) return 1;
      setFlag(flagsA, PasswordFromDsn, o.source == FromDataSource);
    }
  }
  if (o.read(list, u"MS", u"MODIFYSQL", u"1") != 0) return 1;
  setFlag(flagsA, ModifySql, o.flag());
  if (o.read(list, u"WA", u"WORKAROUNDS", u"0") != 0 || o.u32(&n32) != 0) return 1;
  setWorkarounds(n32);
  if (o.read(list, u"WA2", u"WORKAROUNDS2", u"0") != 0 || o.u32(&workarounds2) != 0) return 1;
  if (o.read(list, u"WA3", u"WORKAROUNDS3", u"0") != 0 || o.u32(&workarounds3) != 0) return 1;
  if (o.read(list, u"DLDBL", u"DEFAULTLONGDATABUFFLEN", u"1024") != 0 || o.u32(&n32) != 0) return 1;
  // Kilobytes; a count that would not fit in bytes is refused like a number too large.
  if (n32 > UINT32_MAX / 1024) {
    raiseError(RT_MSG_NUMBER_TOO_LARGE)->addArg(o.value);
    return 1;
  }
  defaultLongDataBuffer = n32 * 1024;
  if (o.read(list, u"ERT", u"ENLISTRETRYTIMEOUT", u"30") != 0) return 1;
  // A bad time-out stays on the list as a diagnostic, and the default serves.
  if (o.u32(&n32) != 0 || n32 > UINT32_MAX / 1000) n32 = 30;
  enlistRetryTimeout = n32 * 1000;
  if (o.read(list, u"CO", u"CATALOGOPTIONS", u"0") != 0 || o.u32(&catalogOptions) != 0) return 1;
  if (o.read(list, u"MRS", u"MAXROWSETSIZE", u"0") != 0 || o.u32(&n32) != 0) return 1;
  maxRowsetSize = n32 == 0 ? 10000 : n32;
  // Read and checked, but there is no per-process handle count to raise on this system.
  if (o.read(list, u"FH", u"FILEHANDLES", u"0") != 0 || o.u16(&n16) != 0) return 1;
  if (o.read(list, nullptr, u"TRANSLATIONDLL", nullptr) != 0) return 1;
  if (o.present() && o.value[0] != 0) {
    RtStringW library;
    if (library.assignZ(o.value) != 0) return 1;
    if (o.read(list, nullptr, u"TRANSLATIONOPTION", u"0") != 0 || o.u32(&translationOption) != 0) return 1;
    if (loadTranslationLibrary(library.z()) != 0) return 1;
  }
  if (o.read(list, u"STK", u"STATICTOKEYSET", u"0") != 0 || o.u16(&n16) != 0) return 1;
  setFlag(flagsB, StaticToKeyset, n16 != 0);
  if (o.read(list, u"DCOMP", u"DRIVERCOMPATIBILITY", u"0") != 0 || o.u16(&driverCompatibility) != 0) return 1;
  if (o.read(list, u"ULQ", u"USELONGQUALIFIERS", u"0") != 0 || o.u16(&n16) != 0) return 1;
  setFlag(flagsA, UseLongQualifiers, n16 != 0);
  if (o.read(list, u"UPS", u"USEPOSITIVESCALE", u"1") != 0 || o.u16(&n16) != 0) return 1;
  usePositiveScale = n16 != 0 ? 1 : 0;
  if (o.read(list, u"AUT", u"APPLICATIONUSINGTHREADS", u"1") != 0 || o.u16(&n16) != 0) return 1;
  const bool usingThreads = n16 != 0;
  setFlag(flagsA, ApplicationUsingThreads, usingThreads);
  if (o.read(list, u"SUW", u"SETUNICODEWORKAROUNDS", (flagsB & UnicodeAttributes) != 0 ? u"1" : u"0") != 0) return 1;
  setFlag(flagsA, SetUnicodeWorkarounds, o.present() && RtStringViewW(o.value).equalsZ(u"1"));
  if (o.read(list, u"TCA", u"THREADCAPABILITY", nullptr) != 0) return 1;
  if (o.present()) {
    if (equalsNoCase(o.value, u"THREADSAFE")) threadModel = ThreadSafe;
    else if (equalsNoCase(o.value, u"THREADPERDRIVER")) threadModel = ThreadPerDriver;
    else if (equalsNoCase(o.value, u"THREADPERCONNECTION")) threadModel = ThreadPerConnection;
  }
  if (!usingThreads) {
    // Only this connection's own locking goes; the process-wide locks serve other connections.
    // The current call's entry still holds what it took, and its leaveApi releases it, once.
    if (threadModel == ThreadPerConnection) connectionLock.switchOff();
    else if (threadModel == ThreadPerDriver) driverLockOff = true;
  }
  if (o.read(list, u"SCLCBL", u"STATICCURSORLONGCOLBUFFLEN", u"4096") != 0 || o.u32(&n32) != 0) return 1;
  staticCursorLongColBuffer = n32 < 80 ? 80 : n32;
  if (o.read(list, u"RCCE", u"REPORTCODEPAGECONVERSIONERRORS", u"0") != 0 || o.u16(&n16) != 0) return 1;
  codePageErrorMode = n16;
  if (codePageErrorMode != 0) {
    // Converters opened from now on report or warn; the pooled ones were opened substituting.
    converterCache.closeAll();
    converterCache.setMode(static_cast<int32_t>(codePageErrorMode));
  }
  // The application code page.  The resolver falls back on its own when an allocation fails;
  // the list's allocation-failed flag tells, and the load must fail then.
  RtErrorList* current = currentErrorList();
  const bool failedBefore = current != nullptr && current->allocationFailed();
  if (text != nullptr) {
    const uint32_t units = length == SQL_NTS ? unitLength(text) : static_cast<uint32_t>(length < 0 ? 0 : length);
    applicationCodePage = resolveConnectAppCodePage(text, units, nullptr);
  } else {
    applicationCodePage = resolveAppCodePage(dataSourceName.length > 0 ? getDataSourceNameA() : nullptr);
  }
  if (!failedBefore && current != nullptr && current->allocationFailed()) return 1;
  maxBytesPerChar = getCharMaxBytes(applicationCodePage);
  minBytesPerChar = getCharMinBytes(applicationCodePage);
  if (characterConverter == nullptr) {
    auto* made = new (std::nothrow) CharConverter();
    if (made == nullptr) {
      ramReportOutOfMemory();
      return 1;
    }
    if (made->init(31) != 0) {
      delete made;
      return 1;
    }
    characterConverter = made;
  }
  characterConverter->setMode(static_cast<int32_t>(codePageErrorMode));
  if (list != nullptr) {
    // Looked up so that they count as known, and so that both members of a pair give 2707.
    RtStringViewW* found = nullptr;
    if (list->getValueAlias(u"APPCODEPAGE", u"ACP", &found) != 0) return 1;
    if (list->getValueAlias(u"IANAAPPCODEPAGE", u"IACP", &found) != 0) return 1;
  }
  if (o.read(list, u"CSAC", u"COLUMNSIZEASCHARACTER", u"0") != 0) return 1;
  columnSizeAsCharacter = (columnSizeAsCharacter & ~1u) | (o.flag() ? 1u : 0u);
  if (o.read(list, u"EPL", u"ENABLEPACKETLOGGING", u"0") != 0) return 1;
  packetLogging = o.flag() ? 1 : 0;
  if (o.read(list, u"GDAL", u"GETDATAACTUALLENGTH", u"0") != 0) return 1;
  setFlag(flagsA, GetDataActualLength, o.flag());
  if (o.read(list, u"EFM", u"EnableFallbackMapping", u"0") != 0) return 1;
  setFlag(flagsB, FallbackMapping, o.flag());
  characterConverter->setFallback(o.flag() ? 1 : 0);

  if (o.read(list, u"DRVR", u"DRIVER", nullptr) != 0) return 1;
  driverName.clear();
  if (o.source == FromConnectionString) {
    // getConnectOption already took the braces off; a name given without braces is not taken.
    RtStringViewW* raw = list->getValueZ(u"DRIVER");
    if (raw == nullptr) raw = list->getValueZ(u"DRVR");
    if (raw != nullptr && raw->length > 0 && raw->text[0] == u'{' && driverName.assignZ(o.value) != 0) return 1;
  } else if (dataSourceName.length > 0) {
    char16_t name[260];
    uint32_t n = profileGetStringW(u"ODBC Data Sources", dataSourceName.z(), u"", name, 260, u"ODBC.INI", 0);
    // unixODBC's odbc.ini seldom lists its data sources; the section's own Driver key names it.
    if (n == 0) n = profileGetStringW(dataSourceName.z(), u"Driver", u"", name, 260, u"ODBC.INI", 0);
    if (n > 0 && driverName.assign(name, n) != 0) return 1;
  }
  return 0;
}

int BaseConnection::readOptionsAndOpenW(RtValuePairsW* list) {
  if (readDriverOptionsW(list) != 0) return 1;
  (void)openConnection();
  return 0;
}

int BaseConnection::readOptionsAndOpen(RtValuePairs* list) {
  if (readDriverOptions(list) != 0) return 1;
  (void)openConnection();
  return 0;
}

int32_t BaseConnection::getCharMaxBytes(int32_t iana) {
  int32_t maximum = 4, minimum = 1;
  converterCache.getCharSizes(iana, &maximum, &minimum);
  return maximum;
}

int32_t BaseConnection::getCharMinBytes(int32_t iana) {
  int32_t maximum = 4, minimum = 1;
  converterCache.getCharSizes(iana, &maximum, &minimum);
  return minimum;
}

namespace {

// The narrow form of the connection's client text: UTF-8 when the application speaks it, else
// the ANSI code page.
RtEncodingKind narrowKindOf(const BaseConnection& connection) {
  return connection.unicodeMode == 3 || connection.applicationCodePage == 106 ? RtEncodingUtf8 : RtEncodingAnsi;
}

}  // namespace

RtValuePairs* BaseConnection::toNarrowPairs(RtValuePairsW* list, char** narrowText) {
  *narrowText = nullptr;
  RtStringW wide;
  if (list->toString(wide) != 0) return nullptr;
  const RtEncodingKind kind = narrowKindOf(*this);
  const char* converted = wide.toMultiByte(kind);
  if (converted == nullptr) return nullptr;
  char* text = ramStrDupA(converted);
  if (wide.length > 0) wipe(wide.text, wide.length * sizeof(char16_t));
  if (text == nullptr) return nullptr;
  const uint32_t bytes = static_cast<uint32_t>(std::strlen(text));
  auto* narrow = new RtValuePairs(RtStringView(text, bytes), kind, ';', nullptr, 1);
  if (narrow == nullptr) {
    ramFree(text);
    return nullptr;
  }
  narrow->setQuoteChars(0, 0, 0);
  if (narrow->addKeywordChars("_.()") != 0 || narrow->parse() != 0) {
    delete narrow;
    ramFree(text);
    return nullptr;
  }
  *narrowText = text;
  return narrow;
}

int BaseConnection::copyNarrowPairsBack(RtValuePairs* narrow, RtValuePairsW* list) {
  for (uint32_t i = 0; i < narrow->pairCount(); ++i) {
    const RtStringView* key = narrow->keyAt(i);
    const auto* value = static_cast<const RtStringView*>(narrow->pairs.valueAt(i));
    RtStringW keyW, rawW;
    if (keyW.assignMultiByte(key->text, key->length, narrow->kind) != 0) return 1;
    if (value != nullptr && rawW.assignMultiByte(value->text, value->length, narrow->kind) != 0) return 1;
    // A pair the hook left as it was stays as written (braces and all); a new or changed one is
    // stored from its plain value.
    // Looked at without marking it used: only the hook's own lookups count.
    const uint32_t at = list->pairs.indexOf(RtStringViewW(keyW.z(), keyW.length));
    const auto* current = at < list->pairs.count ? static_cast<const RtStringViewW*>(list->pairs.valueAt(at)) : nullptr;
    const bool unchanged = current != nullptr && current->equals(rawW);
    if (!unchanged) {
      RtString plain(narrow->kind);
      RtStringW valueW;
      if (value != nullptr && RtValuePairs::unbraceValue(*value, plain) != 0) return 1;
      if (valueW.assignMultiByte(plain.text != nullptr ? plain.text : "", plain.length, narrow->kind) != 0) return 1;
      if (list->setValue(keyW.z(), keyW.length, valueW.z(), valueW.length) != 0) return 1;
    }
    // What the hook looked up counts as used in the wide list too.
    if (narrow->used.test(i)) list->getValue(RtStringViewW(keyW.z(), keyW.length));
  }
  return 0;
}
