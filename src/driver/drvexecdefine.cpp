// drvexecdefine: what the client core must know of a statement's parameters and result columns
// before it can send values or fill the row image.  Everything not yet defined goes in one
// KTExtendedDefine, so a statement costs one definition request however many items it has.
#include <cstring>

#include "driver/drvconn.h"
#include "driver/drvstmt.h"
#include "ram/ramalloc.h"
#include "voccore/ktapi.h"

namespace {

// Covers the narrow and wide types alike. defineVariables asks for a code page for exactly these
// types.
bool isTextType(int16_t type) {
  switch (type) {
    case SQL_CHAR: case SQL_VARCHAR: case SQL_LONGVARCHAR:
    case SQL_WCHAR: case SQL_WVARCHAR: case SQL_WLONGVARCHAR:
      return true;
    default:
      return false;
  }
}

// Types whose size on the server is a length (characters or bytes) rather than a precision.
bool sizedByLength(int16_t type) {
  // Binary types have a length but no code page, so they are added here and not in isTextType.
  return isTextType(type) || type == SQL_BINARY || type == SQL_VARBINARY || type == SQL_LONGVARBINARY;
}

// Accepts the ODBC 3 and ODBC 2 codes and the verbose form, where SQL_DATETIME needs intervalCode
// to tell a timestamp from a date or time.
bool isTimestampType(const BaseDescRecord* r) {
  return r->type == SQL_TYPE_TIMESTAMP || r->type == SQL_TIMESTAMP ||
         (r->type == SQL_DATETIME && r->intervalCode == SQL_CODE_TIMESTAMP);
}

// Any type other than input/output or output is defined as input. Result columns use kind 1 in the
// same field.
uint16_t paramKind(int16_t paramType) {
  if (paramType == SQL_PARAM_INPUT_OUTPUT) return 6;
  if (paramType == SQL_PARAM_OUTPUT) return 5;
  return 2;
}

}  // namespace

// Returns 0 on success or when nothing is left to define, 1 on failure. A side whose flag is set
// is skipped, so executeSql can call this again after its keyset fallback. Both flags are set only
// after the core accepts the request, so a failed call leaves them unset.
int CorvantisStatement::defineVariables(int mode) {
  const bool takeParams = (mode == DefineParams || mode == DefineBoth) && paramsDefined == 0;
  const bool takeColumns = (mode == DefineColumns || mode == DefineBoth) && columnsDefined == 0;
  const uint32_t paramCount = takeParams ? getTotalParamCount() : 0;
  uint32_t columnCount = 0;
  if (takeColumns && ird != nullptr) {
    RtCritSecGuard guard(ird->recordLock);
    // Record 0 is not a result column: 4 records mean 3 columns. The test keeps the unsigned
    // subtraction from wrapping on an empty descriptor.
    columnCount = ird->recordCount() > 1 ? ird->recordCount() - 1 : 0;
  }
  if (paramCount + columnCount == 0) {
    if (takeParams) paramsDefined = 1;
    if (takeColumns) columnsDefined = 1;
    return 0;
  }

  // Sized for the worst case; skipped items leave the tail unused. With 3 parameters, one of them
  // data-at-execution, and 2 ordinary columns, there is room for 5 and 4 are sent.
  RamHolder<CL_VarDef> holder(static_cast<CL_VarDef*>(ramAlloc(sizeof(CL_VarDef) * (paramCount + columnCount))));
  if (!holder) {
    raiseState(RT_STATE_HY001);
    return 1;
  }
  CL_VarDef* defs = holder.get();
  // Column entries never set attribute, value1 or value2 and rely on this zeroing.
  std::memset(defs, 0, sizeof(CL_VarDef) * (paramCount + columnCount));
  uint32_t used = 0;
  // The buffers that this definition makes known; marked only once the core accepted it.
  RamHolder<ParamServerBuffer*> definedBuffers(
      static_cast<ParamServerBuffer**>(ramAlloc(sizeof(ParamServerBuffer*) * (paramCount + 1))));
  if (!definedBuffers) {
    raiseState(RT_STATE_HY001);
    return 1;
  }
  uint32_t definedCount = 0;

  for (uint32_t n = 1; n <= paramCount; ++n) {
    int16_t sqlType = 0;
    bool wantsCodePage = false;
    ParamServerBuffer* buffer = nullptr;
    // ---- positioned emulation: the current-of-cursor keys are the parameters after the
    // markers, held by the key descriptor rather than the IPD ----
    BaseIPDRecord* found = getParamRecordDirect(static_cast<uint16_t>(n));
    // Skipping leaves no gap in defs, since callerNumber carries the real parameter number.
    if (found == nullptr) continue;
    RtCritSec& recordLock = found->owner->recordLock;
    // ---- end of positioned emulation ----
    {
      RtCritSecGuard guard(recordLock);
      BaseDescRecord* record = found;
      buffer = paramServerBufferOf(record);
      if (buffer == nullptr || buffer->defined != 0 || buffer->dataAtExecution != 0) continue;
      sqlType = record->type;
      // Only noted here; getParamCodePage runs after this guard is released.
      wantsCodePage = isTextType(sqlType) && buffer->codePage == nullptr;
    }
    if (wantsCodePage) {
      const char* name = nullptr;
      if (getParamCodePage(static_cast<SQLUSMALLINT>(n), &name) != 0) return 1;
      const char* source = name != nullptr ? name : "";
      char* copy = ramDupA(source, std::strlen(source));
      if (copy == nullptr) {
        raiseState(RT_STATE_HY001);
        return 1;
      }
      RtCritSecGuard guard(recordLock);
      // Tested again because the lock was released during the lookup. The buffer takes over the
      // copy, or the copy is freed if a name is already there.
      if (buffer->codePage == nullptr) {
        buffer->codePage = copy;
      } else {
        ramFree(copy);
      }
    }
    RtCritSecGuard guard(recordLock);
    BaseIPDRecord* record = found;
    CL_VarDef& d = defs[used++];
    d.callerNumber = static_cast<uint16_t>(n);
    d.kind = paramKind(record->paramType);
    d.dataType = buffer->wireType;
    d.length = buffer->valueSize;
    // The core gets pointers into the buffer, not values, so this storage must stay in place while
    // the definition stands.
    d.data = buffer->data;
    d.lengths = buffer->lengths;
    d.indicators = buffer->indicators;
    d.attribute = static_cast<uint16_t>(record->type);
    // VARCHAR(40) gives value1 40 from length; DECIMAL(10,2) gives value1 10 and value2 2. A
    // timestamp with precision 6 gives 6 in both, as its fractional digits are kept in precision.
    d.value1 = static_cast<uint32_t>(sizedByLength(record->type) ? record->length
                                                                 : static_cast<SQLULEN>(record->precision));
    d.value2 = static_cast<uint32_t>(isTimestampType(record) ? record->precision : record->scale);
    d.codePageName = buffer->codePage;
    definedBuffers.get()[definedCount++] = buffer;
  }

  for (uint32_t n = 1; n <= columnCount; ++n) {
    CorvantisIRDRecord* column = resultColumn(static_cast<uint16_t>(n));
    if (column == nullptr || column->longColumn != 0) continue;
    CL_VarDef& d = defs[used++];
    d.callerNumber = static_cast<uint16_t>(n);
    d.kind = 1;
    d.dataType = column->wireType;
    d.length = column->bufferSize;
    d.data = column->dataSlot;
    d.lengths = column->lengthSlot;
    d.indicators = column->indicatorSlot;
    d.codePageName = column->codePageName;
  }

  // Every item may have been skipped; the flags below are then set without a request.
  if (used > 0) {
    int32_t rc;
    {
      ConnectionLockGuard guard(driverConnection());
      rc = KTExtendedDefine(serverCursor, static_cast<int32_t>(used), defs);
    }
    if (checkServerResult(rc, serverCursor, 3) != 0) return 1;
  }
  if (takeColumns) columnsDefined = 1;
  if (takeParams) {
    paramsDefined = 1;
    RtCritSecGuard guard(ipd->recordLock);
    // The mark on each buffer makes a later pass skip it even if paramsDefined was reset, which is
    // why executeSql clears both together.
    for (uint32_t i = 0; i < definedCount; ++i) definedBuffers.get()[i]->defined = 1;
  }
  return 0;
}
