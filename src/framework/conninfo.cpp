// conninfo: the information resolver (computed answers, the table chain, the driver's answers,
// the workarounds) and SQLGetInfo's formatting for the application.
#include <climits>
#include <cstring>

#include "framework/apiguard.h"
#include "framework/baseconn.h"
#include "framework/baseinfo.h"
#include "hxutilw/ansicp.h"
#include "hxutilw/basestr.h"
#include "hxutilw/drvstr.h"
#include "ram/ramalloc.h"

namespace {

// Answers are handed out as bare pointers with no ownership, so these texts must live as long as
// the program.
const char16_t kEmptyText[] = u"";
const char16_t kNoText[] = u"N";
const char16_t kYesText[] = u"Y";

// Stores the pointer, not a copy, and leaves the caller's mustFree as it was. The text has to stay
// valid while the answer is in use.
void setString(uintptr_t* value, uint32_t* kind, const char16_t* text) {
  *value = reinterpret_cast<uintptr_t>(text);
  *kind = FW_INFO_STRING;
}

void setNumber(uintptr_t* value, uint32_t* kind, uint32_t number, uint32_t numberKind) {
  *value = number;
  *kind = numberKind;
}

// A number answer's value, whatever its width.
uint32_t numberOf(uintptr_t value, uint32_t kind) {
  // Only the low 16 bits of a U16 answer count: 0x12345 reads as 0x2345.
  return kind == FW_INFO_U16 ? static_cast<uint32_t>(value & 0xFFFF) : static_cast<uint32_t>(value);
}

}  // namespace

// Gives a text answer as its first character, so a Y/N answer can be compared with u'Y'. The
// character is read before the text is freed.
int BaseConnection::getInfoU16(uint16_t infoType, uint16_t* out) {
  uintptr_t value = 0;
  uint32_t kind = 0;
  int mustFree = 0;
  if (getInfoValue(infoType, &value, &kind, &mustFree) != 0) return 1;
  if (kind == FW_INFO_STRING) {
    const auto* text = reinterpret_cast<const char16_t*>(value);
    *out = text != nullptr ? text[0] : 0;
    if (mustFree) ramFree(const_cast<char16_t*>(text));
  } else {
    *out = static_cast<uint16_t>(value & 0xFFFF);
  }
  return 0;
}

// Unlike getInfoU16, a text answer gives 0 here, and its memory is freed if it was handed over.
int BaseConnection::getInfoU32(uint16_t infoType, uint32_t* out) {
  uintptr_t value = 0;
  uint32_t kind = 0;
  int mustFree = 0;
  if (getInfoValue(infoType, &value, &kind, &mustFree) != 0) return 1;
  if (kind == FW_INFO_STRING) {
    if (mustFree) ramFree(reinterpret_cast<void*>(value));
    *out = 0;
  } else {
    *out = kind == FW_INFO_U16 ? static_cast<uint32_t>(value & 0xFFFF) : static_cast<uint32_t>(value);
  }
  return 0;
}

// Resolves an answer and settles who owns it: when mustFree comes back nonzero, the value is a
// string the caller must give to ramFree. With a null mustFree such a string is freed here and the
// value becomes 0, though the kind still says string.
int BaseConnection::getInfoValue(uint16_t infoType, uintptr_t* value, uint32_t* kind, int* mustFree) {
  int localFree = 0;
  int* freeFlag = mustFree != nullptr ? mustFree : &localFree;
  *freeFlag = 0;
  int rc = getInfoValueCore(infoType, value, kind, freeFlag);
  if (mustFree == nullptr && localFree && rc == 0) {
    // A caller that cannot take ownership gets no string it would leak.
    ramFree(reinterpret_cast<void*>(*value));
    *value = 0;
  }
  return rc;
}

// Works through the numbered steps, where an answer found early can still be changed by a later
// one. Some types ask getInfoValue for another type first. Those others have no case in step 1,
// which is what ends the recursion; a new case there must not ask back.
int BaseConnection::getInfoValueCore(uint16_t infoType, uintptr_t* value, uint32_t* kind, int* mustFree) {
  // Asks for another type as a number. A text answer counts as 0, which the cases below read as
  // "not supported".
  auto numberAnswer = [&](uint16_t type, uint32_t* out) -> int {
    uintptr_t v = 0;
    uint32_t k = 0;
    int f = 0;
    if (getInfoValue(type, &v, &k, &f) != 0) return 1;
    if (k == FW_INFO_STRING) {
      if (f) ramFree(reinterpret_cast<void*>(v));
      *out = 0;
    } else {
      *out = numberOf(v, k);
    }
    return 0;
  };
  uint32_t n = 0;
  // 1. Answers computed from the connection's state.
  switch (infoType) {
    case SQL_DATA_SOURCE_NAME:
      setString(value, kind, dataSourceName.z());
      return 0;
    case SQL_DATABASE_NAME:
      if (workarounds & 0x800000) {
        if (numberAnswer(SQL_MAX_CATALOG_NAME_LEN, &n) != 0) return 1;
        if (n == 0) {
          setString(value, kind, kEmptyText);
          return 0;
        }
      }
      break;
    // A maximum procedure name length of 0 means no procedures, so the two yes/no types answer "N"
    // and the term is empty. Otherwise the table chain decides.
    case SQL_ACCESSIBLE_PROCEDURES:
    case SQL_PROCEDURES:
    case SQL_PROCEDURE_TERM:
      if (numberAnswer(SQL_MAX_PROCEDURE_NAME_LEN, &n) != 0) return 1;
      if (n == 0) {
        setString(value, kind, infoType == SQL_PROCEDURE_TERM ? kEmptyText : kNoText);
        return 0;
      }
      break;
    case SQL_SCHEMA_TERM:
    case SQL_SCHEMA_USAGE:
      if (numberAnswer(SQL_MAX_SCHEMA_NAME_LEN, &n) != 0) return 1;
      if (n == 0) {
        if (infoType == SQL_SCHEMA_TERM) setString(value, kind, kEmptyText);
        else setNumber(value, kind, 0, FW_INFO_MASK);
        return 0;
      }
      break;
    case SQL_CATALOG_NAME_SEPARATOR:
    case SQL_CATALOG_TERM:
    case SQL_CATALOG_USAGE:
    case SQL_CATALOG_LOCATION:
      if (numberAnswer(SQL_MAX_CATALOG_NAME_LEN, &n) != 0) return 1;
      if (n == 0) {
        // The empty answer must have the kind the type normally has, because getInfo writes 2 or 4
        // bytes according to it: the usage is a mask, the location a U16, and the other two are
        // texts.
        if (infoType == SQL_CATALOG_USAGE) setNumber(value, kind, 0, FW_INFO_MASK);
        else if (infoType == SQL_CATALOG_LOCATION) setNumber(value, kind, 0, FW_INFO_U16);
        else setString(value, kind, kEmptyText);
        return 0;
      }
      break;
    case SQL_QUOTED_IDENTIFIER_CASE:
      // In ODBC a blank quote character means that quoted identifiers are not supported, so there
      // is no case rule to report.
      if (identifierQuote[0] == u' ') {
        setNumber(value, kind, 0, FW_INFO_U16);
        return 0;
      }
      break;
    case SQL_OJ_CAPABILITIES: {
      uintptr_t v = 0;
      uint32_t k = 0;
      int f = 0;
      if (getInfoValue(SQL_OUTER_JOINS, &v, &k, &f) != 0) return 1;
      // The answer is tested before the text is freed. A driver without outer joins reports no
      // capabilities, whatever its table says.
      const bool no = k == FW_INFO_STRING && fwInfoStartsWith(v, u'N');
      if (f) ramFree(reinterpret_cast<void*>(v));
      if (no) {
        setNumber(value, kind, 0, FW_INFO_MASK);
        return 0;
      }
      break;
    }
    case SQL_CATALOG_NAME:
      // Derived from the name length on both paths, so a table entry for this type has no effect.
      if (numberAnswer(SQL_MAX_CATALOG_NAME_LEN, &n) != 0) return 1;
      setString(value, kind, n != 0 ? kYesText : kNoText);
      return 0;
    case SQL_LOCK_TYPES: {
      uint32_t answer = 0;
      // Joins the masks of the three scrollable cursor types. Each operation has a low bit and a
      // second one 16 places higher, as 0x20 and 0x200000, and either is enough. The same holds
      // for the positioned operations in the next case.
      for (uint32_t m : {cursorMasks[MaskDynamic], cursorMasks[MaskKeyset], cursorMasks[MaskStatic]}) {
        if (m & (0x20 | 0x200000)) answer |= SQL_LCK_NO_CHANGE;
        if (m & 0x80) answer |= SQL_LCK_EXCLUSIVE;
        if (m & 0x100) answer |= SQL_LCK_UNLOCK;
      }
      setNumber(value, kind, answer, FW_INFO_MASK);
      return 0;
    }
    case SQL_POS_OPERATIONS: {
      uint32_t answer = 0;
      for (uint32_t m : {cursorMasks[MaskDynamic], cursorMasks[MaskKeyset], cursorMasks[MaskStatic]}) {
        if (m & (0x8 | 0x80000)) answer |= SQL_POS_POSITION;
        if (m & (0x4 | 0x40000)) answer |= SQL_POS_REFRESH;
        if (m & (0x1 | 0x10000)) answer |= SQL_POS_UPDATE;
        if (m & (0x2 | 0x20000)) answer |= SQL_POS_DELETE;
        if (m & (0x10 | 0x100000)) answer |= SQL_POS_ADD;
      }
      // A forward-only cursor adds only the insert operation to the answer; its other bits are not
      // counted.
      if (cursorMasks[MaskForwardOnly] & (0x10 | 0x100000)) answer |= SQL_POS_ADD;
      setNumber(value, kind, answer, FW_INFO_MASK);
      return 0;
    }
    case 1028:
      setNumber(value, kind, threadModel.load(), FW_INFO_U16);
      return 0;
    case 1029:
      setNumber(value, kind, 7, FW_INFO_MASK);
      return 0;
    default:
      break;
  }

  // 2. The table chain (or the driver for everything).
  if (flagsA & DriverAnswersAllInfo) {
    *value = 0;
    *kind = FW_INFO_DRIVER;
  } else if (infoType == SQL_MAX_CATALOG_NAME_LEN && (flagsA & UseLongQualifiers)) {
    // Replaces the table's answer, but step 5 can still turn it into 0. When the driver answers
    // everything, the branch above wins and this value is not used.
    setNumber(value, kind, 254, FW_INFO_U16);
  } else if (infoType == SQL_SCROLL_CONCURRENCY) {
    const InfoTable own = driverInfoTable != nullptr ? InfoTable{driverInfoTable->count, nullptr, driverInfoTable->entries}
                                                     : InfoTable{0, nullptr, nullptr};
    // Only the driver's own table counts here; without an answer there, the default follows
    // whether the driver can lock.
    *kind = FW_INFO_NOT_FOUND;
    if (own.count != 0) {
      uintptr_t v = 0;
      uint32_t k = FW_INFO_NOT_FOUND;
      // The first entry of the type wins. Its kind may also send the search on to the driver or to
      // a message text in the next steps.
      for (uint32_t i = 0; i < own.count; ++i) {
        if (own.entries[i].infoType == infoType) {
          v = own.entries[i].value;
          k = own.entries[i].kind;
          break;
        }
      }
      *value = v;
      *kind = k;
    }
    if (*kind == FW_INFO_NOT_FOUND) {
      const bool locks = (flagsA & (LockConcurrency1 | LockConcurrency2)) != 0;
      setNumber(value, kind, locks ? SQL_SCCO_READ_ONLY | SQL_SCCO_LOCK : SQL_SCCO_READ_ONLY | SQL_SCCO_OPT_VALUES,
                FW_INFO_MASK);
    }
  } else {
    lookupInfoTable(driverInfoTable, infoType, value, kind);
  }

  // 3. The driver's answer.
  if (*kind == FW_INFO_DRIVER) {
    uintptr_t v = 0;
    // Set to not found beforehand, so a driver that returns success without an answer ends in step
    // 6.
    uint32_t k = FW_INFO_NOT_FOUND;
    if (getDriverInfo(infoType, &v, &k) != 0) return 1;
    *value = v;
    *kind = k;
    // A string from the driver now belongs to the caller, while a string from a table does not.
    if (k == FW_INFO_STRING) *mustFree = 1;
  }
  // 4. A driver string by message id.
  if (*kind == FW_INFO_MESSAGE) {
    char16_t text[RT_RESOURCE_STRING_UNITS];
    // The value is a message id here, not a pointer. The text is loaded on the stack, so a heap
    // copy is returned and marked to be freed. As this step follows the driver's, a driver may
    // answer with an id too.
    const uint32_t length = loadDriverString(static_cast<uint16_t>(*value), text);
    char16_t* copy = ramDupW(text, length);
    if (copy == nullptr) return 1;
    *value = reinterpret_cast<uintptr_t>(copy);
    *kind = FW_INFO_STRING;
    *mustFree = 1;
  }
  // 5. Adjustments of a found answer.
  switch (infoType) {
    case SQL_MAX_CATALOG_NAME_LEN:
      if (workarounds & 0x2) setNumber(value, kind, 0, FW_INFO_U16);
      break;
    case SQL_MAX_DRIVER_CONNECTIONS:
      // Callers inside the framework see 1 instead of 0 here. getInfo turns that 1 back into 0 for
      // the application under the same workaround bit.
      if ((workarounds & 0x100) && *kind != FW_INFO_STRING && *kind != FW_INFO_NOT_FOUND && numberOf(*value, *kind) == 0)
        setNumber(value, kind, 1, FW_INFO_U16);
      break;
    case SQL_SCROLL_OPTIONS:
      if ((flagsB & EmulatedStaticCursors) && *kind != FW_INFO_STRING && *kind != FW_INFO_NOT_FOUND)
        *value = numberOf(*value, *kind) | SQL_SO_STATIC;
      break;
    case SQL_CURSOR_COMMIT_BEHAVIOR:
    case SQL_CURSOR_ROLLBACK_BEHAVIOR:
      // In these two enlistment states the end of a transaction is reported as deleting the
      // cursors, in place of the answer found. getInfo can still soften it to SQL_CB_CLOSE.
      if (enlistmentState == 1 || enlistmentState == 2) setNumber(value, kind, SQL_CB_DELETE, FW_INFO_U16);
      break;
    default:
      break;
  }
  // 6. Not found anywhere.
  if (*kind == FW_INFO_NOT_FOUND) {
    // The last fallback: the names come from the connection, still owned by it, and the user name
    // length from the schema name length. Another type fails with HYC00.
    switch (infoType) {
      case SQL_DATABASE_NAME:
        setString(value, kind, databaseName.z());
        return 0;
      case SQL_USER_NAME:
        setString(value, kind, userId.z());
        return 0;
      case SQL_MAX_USER_NAME_LEN:
        return getInfoValue(SQL_MAX_SCHEMA_NAME_LEN, value, kind, mustFree);
      default:
        raiseState(RT_STATE_HYC00);
        return 1;
    }
  }
  return 0;
}

SQLRETURN BaseConnection::getInfo(SQLUSMALLINT infoType, SQLPOINTER buffer, SQLSMALLINT bufferLength,
                                  SQLSMALLINT* stringLength) {
  if (enterApi(SQL_API_SQLGETINFO) != 0) return leaveApi(SQL_ERROR);
  SQLRETURN rc = fwGuarded([&]() -> SQLRETURN {
    BaseOutputBuffer output(buffer, bufferLength, stringLength);
    // A negative length matters only with a buffer; without one the application is just asking for
    // the length.
    if (buffer != nullptr && bufferLength < 0) {
      raiseState(RT_STATE_HY090);
      return SQL_ERROR;
    }
    auto putText = [&](const char16_t* text) -> int {
      // The length is counted in bytes, two for each unit: 5 characters make 10.
      const uint32_t units = strLenW(text);
      return output.putBytesSwapped(text, static_cast<SQLLEN>(units) * 2, 1, 2, 0);
    };
    if (infoType == SQL_DRIVER_NAME) {
      char16_t name[RT_RESOURCE_STRING_UNITS];
      // Ended at the front and again at the last place, so the text is terminated both when the
      // hook writes nothing and when it fills the buffer.
      name[0] = 0;
      if (getDriverFileName(name, RT_RESOURCE_STRING_UNITS) != 0) return SQL_ERROR;
      name[RT_RESOURCE_STRING_UNITS - 1] = 0;
      return putText(name) != 0 ? SQL_ERROR : SQL_SUCCESS;
    }
    if (infoType == SQL_IDENTIFIER_QUOTE_CHAR && (workarounds2 & 0x1)) {
      return putText(u"`") != 0 ? SQL_ERROR : SQL_SUCCESS;
    }
    uint16_t type = infoType;
    // Two types are looked up under another number. The original infoType stays in use further
    // down, where it decides the width of the output: 1011 can go out narrow, while SQL_KEYWORDS
    // itself cannot.
    if (type == 1011) type = SQL_KEYWORDS;
    else if (type == 65002) type = SQL_FILE_USAGE;

    uintptr_t value = 0;
    uint32_t kind = 0;
    int mustFree = 0;
    if (getInfoValue(type, &value, &kind, &mustFree) != 0) return SQL_ERROR;
    // Frees a handed-over string on every return below, after the output has been written. It
    // keeps its own copy of the pointer, so text may later point to a literal.
    struct Owned {
      uintptr_t value;
      int owned;
      ~Owned() {
        if (owned) ramFree(reinterpret_cast<void*>(value));
      }
    } owned{value, mustFree};

    if (kind != FW_INFO_STRING) {
      // The changes below reach only the application. Framework code that calls getInfoValue gets
      // the number without them.
      uint32_t n = numberOf(value, kind);
      auto anyEmulatedBookmark = [&] {
        return ((cursorMasks[0] | cursorMasks[1] | cursorMasks[2] | cursorMasks[3]) & 0x400000) != 0;
      };
      switch (type) {
        case SQL_MAX_DRIVER_CONNECTIONS:
          if (n == 1 && (workarounds & (0x4 | 0x100))) n = 0;
          break;
        case SQL_MAX_CONCURRENT_ACTIVITIES:
          if (workarounds2 & 0x80) n = 0;
          break;
        case SQL_FETCH_DIRECTION:
          // One cursor type with emulated bookmarks is enough, as this older type has a single
          // answer for all of them.
          if (anyEmulatedBookmark()) n |= SQL_FD_FETCH_BOOKMARK;
          if (flagsB & EmulatedStaticCursors)
            n |= SQL_FD_FETCH_PRIOR | SQL_FD_FETCH_FIRST | SQL_FD_FETCH_LAST | SQL_FD_FETCH_ABSOLUTE | SQL_FD_FETCH_RELATIVE;
          break;
        case SQL_CURSOR_COMMIT_BEHAVIOR:
        case SQL_CURSOR_ROLLBACK_BEHAVIOR:
          if (n == SQL_CB_DELETE && (workarounds & 0x1)) n = SQL_CB_CLOSE;
          break;
        case SQL_SCROLL_OPTIONS:
          if (flagsB & EmulatedStaticCursors) n |= SQL_SO_STATIC;
          break;
        case SQL_BOOKMARK_PERSISTENCE:
          if (anyEmulatedBookmark()) n |= SQL_BP_UPDATE | SQL_BP_SCROLL;
          break;
        case SQL_DYNAMIC_CURSOR_ATTRIBUTES1:
        case SQL_KEYSET_CURSOR_ATTRIBUTES1:
        case SQL_STATIC_CURSOR_ATTRIBUTES1: {
          // Adds what is emulated to what the driver reports for this cursor type, using only the
          // high bits of the mask: 0x30000 adds positioned update and delete, while the low 0x3
          // adds nothing here.
          const uint32_t m = cursorMasks[type == SQL_DYNAMIC_CURSOR_ATTRIBUTES1 ? MaskDynamic
                                         : type == SQL_KEYSET_CURSOR_ATTRIBUTES1 ? MaskKeyset
                                                                                 : MaskStatic];
          if (m & 0x10000) n |= SQL_CA1_POS_UPDATE;
          if (m & 0x20000) n |= SQL_CA1_POS_DELETE;
          if (m & 0x40000) n |= SQL_CA1_POS_REFRESH;
          if (m & 0x80000) n |= SQL_CA1_POS_POSITION;
          if (m & 0x100000) n |= SQL_CA1_BULK_ADD;
          if (m & 0x200000) n |= SQL_CA1_LOCK_NO_CHANGE;
          if (m & 0x400000) n |= SQL_CA1_BOOKMARK;
          if (type == SQL_STATIC_CURSOR_ATTRIBUTES1 && (m & 0x800000)) n |= 0xE007;
          break;
        }
        case SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1:
          if (cursorMasks[MaskForwardOnly] & 0x100000) n |= SQL_CA1_BULK_ADD;
          break;
        case SQL_STATIC_CURSOR_ATTRIBUTES2:
          if (cursorMasks[MaskStatic] & 0x800000) n |= 0x9009;
          break;
        default:
          break;
      }
      // Numbers are written only where the application gave a place; the length says their size.
      if (kind == FW_INFO_U16) {
        // The kind decides how many bytes are written, and bufferLength is not looked at for
        // numbers. The application must give room for 2 bytes or 4.
        if (buffer != nullptr) *static_cast<SQLUSMALLINT*>(buffer) = static_cast<SQLUSMALLINT>(n);
        if (stringLength != nullptr) *stringLength = sizeof(SQLUSMALLINT);
      } else {
        if (buffer != nullptr) *static_cast<SQLUINTEGER*>(buffer) = n;
        if (stringLength != nullptr) *stringLength = sizeof(SQLUINTEGER);
      }
      return SQL_SUCCESS;
    }

    const char16_t* text = reinterpret_cast<const char16_t*>(value);
    if (text == nullptr) text = u"";
    // Only the exact answer "Y" is changed to "N".
    if (type == SQL_MULT_RESULT_SETS && (workarounds2 & 0x400) && text[0] == u'Y' && text[1] == 0) text = u"N";
    // For an ANSI application just the types from 1011 up, apart from the four named, are
    // converted here. Lower types go out as wide text even then.
    const bool narrowOut = (flagsA & AnsiApplication) && infoType >= 1011 && infoType != SQL_XOPEN_CLI_YEAR &&
                           infoType != SQL_DESCRIBE_PARAMETER && infoType != SQL_CATALOG_NAME &&
                           infoType != SQL_COLLATION_SEQ;
    if (narrowOut) {
      // Into the application code page; UTF-8 or the ANSI code page stand in for the
      // connection's converters until the code-page layer provides them.
      RtStringW wide;
      if (wide.assignZ(text) != 0) return SQL_ERROR;
      // 106 is the registered number of UTF-8 among character sets; other values use the ANSI code
      // page.
      const char* bytes = wide.toMultiByte(applicationCodePage == 106 ? RtEncodingUtf8 : RtEncodingAnsi);
      if (bytes == nullptr) return SQL_ERROR;
      return output.putBytes(bytes, static_cast<SQLLEN>(std::strlen(bytes)), 1, 1) != 0 ? SQL_ERROR : SQL_SUCCESS;
    }
    return putText(text) != 0 ? SQL_ERROR : SQL_SUCCESS;
  });
  return leaveApi(rc);
}
