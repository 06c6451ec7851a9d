// drvparamchunk: a long input value, whole or one data-at-execution chunk at a time, to the
// server through KTPartialBind.  Text and bytes that need no conversion go as the application
// gave them; everything else is converted by the framework into a scratch buffer sized to the
// chunk, so a large chunk is never cut to a fixed buffer.
#include <unicode/ucnv.h>

#include <cstring>

#include "driver/drvconn.h"
#include "driver/drvparam.h"
#include "driver/drvstmt.h"
#include "framework/valuekind.h"
#include "hxutilw/basediag.h"
#include "hxutilw/ucnvconv.h"
#include "ram/ramalloc.h"
#include "voccore/ktapi.h"

namespace {

constexpr uint16_t kState22001 = 32;

// Whether the client core can open a converter for the name: a server that gives something
// else as a parameter's character set (a descriptive text, say) leaves the choice to the
// session's server code page, which an empty name selects.
bool isKnownCharset(const char* name) {
  if (name == nullptr || *name == '\0') return false;
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(name, &status);
  if (converter != nullptr) ucnv_close(converter);
  return U_SUCCESS(status);
}

bool isCharacterParam(SQLSMALLINT t) {
  return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_LONGVARCHAR || t == SQL_WLONGVARCHAR;
}

}  // namespace

int CorvantisStatement::sendParamChunk(SQLUSMALLINT number, BaseIPDRecord* record, ParamServerBuffer* b,
                                       SQLSMALLINT cType, const void* data, SQLLEN length, int piece) {
  CorvantisConnection* c = driverConnection();
  SQLSMALLINT sqlType;
  SQLULEN ipdLength;
  {
    RtCritSecGuard guard(record->owner->recordLock);
    sqlType = record->type;
    ipdLength = record->length;
  }
  // Whatever follows, the value is the server's piecewise one: the parameter stays out of the
  // definitions (which would otherwise carry it, without arrays, inside the execution).  Marked
  // first, so that no way out of here leaves it unmarked: a NULL put at execution time ends with
  // a last call that sends nothing.
  b->dataAtExecution = 1;
  const void* out = data;
  uint32_t outLength = 0;
  int32_t indicator = 0;
  const char* encoding = nullptr;
  RamHolder<uint8_t> scratch;

  if (length == SQL_NULL_DATA) {
    out = nullptr;
    indicator = -1;
    piece = 0;
  } else if (piece == 3) {
    // A NULL went whole when it was put: an end after it would start a second, empty value.
    SQLLEN put;
    {
      RtCritSecGuard guard(record->owner->recordLock);
      put = record->putDataLength;
    }
    if (put == SQL_NULL_DATA) return 0;
    out = nullptr;  // the end of a streamed value carries no data
  } else {
    if (length < 0 || static_cast<uint64_t>(length) > DRV_PARAM_MAX_BYTES || (data == nullptr && length > 0)) {
      raiseState(RT_STATE_HY090);
      return 1;
    }
    outLength = static_cast<uint32_t>(length);
    const bool characterParam = isCharacterParam(sqlType);
    const bool translating = c->translationLibrary != nullptr;
    bool asIs = false;
    if (cType == SQL_C_BINARY && drvIsBinaryType(sqlType)) {
      asIs = true;
    } else if (characterParam && cType == SQL_C_CHAR && !translating) {
      asIs = true;
      encoding = c->clientCodePageName();
      if (encoding == nullptr) return 1;
    } else if (characterParam && cType == SQL_C_WCHAR) {
      asIs = true;
      encoding = "UTF-16LE";
    }
    // A value longer than the IPD says goes through the conversion, which reports it.  Long
    // values are not held to the declared length chunk by chunk, and a length in characters is
    // compared with characters: a wide character is two bytes.
    if (asIs && !drvIsLongType(sqlType)) {
      const uint64_t characters = cType == SQL_C_WCHAR ? outLength / 2u : outLength;
      if (characters > ipdLength) asIs = false;
    }
    if (!asIs && characterParam && cType == SQL_C_CHAR && translating) {
      scratch.reset(static_cast<uint8_t*>(ramAlloc(outLength > 0 ? outLength : 1)));
      if (!scratch) return 1;
      if (outLength > 0) std::memcpy(scratch.get(), data, outLength);
      if (c->translateDriverToDataSource(SQL_C_CHAR, scratch.get(), static_cast<SQLINTEGER>(outLength)) != 0) return 1;
      encoding = c->clientCodePageName();
      if (encoding == nullptr) return 1;
      out = scratch.get();
    } else if (!asIs) {
      // Room for the largest result of one chunk: hexadecimal text of bytes is twice as long,
      // and a fixed-size value needs no more than the small scratch.
      const uint64_t room64 = 2 * static_cast<uint64_t>(outLength) + 2;
      const uint64_t room = room64 > DRV_PARAM_SCRATCH_BYTES ? room64 : DRV_PARAM_SCRATCH_BYTES;
      if (room > DRV_PARAM_MAX_BYTES) {
        raiseState(RT_STATE_HY001);
        return 1;
      }
      scratch.reset(static_cast<uint8_t*>(ramAlloc(static_cast<size_t>(room))));
      if (!scratch) return 1;
      const ValueKind kind = b->wireType == 4 ? KIND_CHAR : KIND_BINARY;
      // A chunk of a long value is one part of it: the declared length does not bound it.
      SQLULEN columnSize = drvIsLongType(sqlType) ? static_cast<SQLULEN>(room) : ipdLength;
      if (cType == SQL_C_WCHAR && (sqlType == SQL_WCHAR || sqlType == SQL_WVARCHAR)) {
        // A wide column's size counts UTF-16 units and the value's length is in bytes: the units
        // are held to the size here, the conversion only to its scratch.
        if (outLength / 2u > ipdLength) {
          raiseState(kState22001);
          return 1;
        }
        columnSize = static_cast<SQLULEN>(room);
      }
      SQLSMALLINT scale;
      int isUnsigned;
      {
        RtCritSecGuard guard(record->owner->recordLock);
        scale = record->scale;
        isUnsigned = (record->attrFlags & BaseDescRecord::FlagUnsigned) != 0 ? 1 : 0;
      }
      uint32_t written = 0;
      if (convertCToSql(cType, columnSize, scale, isUnsigned, data, length, sqlType, kind, transferCodePageOf(sqlType),
                        scratch.get(), &written, static_cast<uint32_t>(room), number) != 0)
        return 1;
      out = scratch.get();
      outLength = written;
      encoding = kind == KIND_CHAR ? (transferCodePageOf(sqlType) == RT_IANA_UTF16LE ? "UTF-16LE" : "UTF-8") : nullptr;
    }
  }

  if (b->codePage == nullptr) {
    const char* name = nullptr;
    if (getParamCodePage(number, &name) != 0) return 1;
    char* copy = ramStrDupA(isKnownCharset(name) ? name : "");
    if (copy == nullptr) return 1;
    ramFree(b->codePage);  // the description's copy, which name may point into: copied above
    b->codePage = copy;
  }

  int32_t rc;
  {
    ConnectionLockGuard guard(connection);
    rc = KTPartialBind(serverCursor, number, b->wireType, static_cast<uint16_t>(drvNarrowTwin(sqlType)),
                       static_cast<uint32_t>(piece), nullptr, out, outLength, indicator, encoding,
                       *b->codePage != '\0' ? b->codePage : nullptr);
  }
  return checkServerResult(rc, serverCursor, 3);
}
