// drvoutparams: the OUTPUT and INPUT_OUTPUT values the server left in row 0 of the parameters'
// arrays, into the application's buffers, once per execution.  Lengths in the arrays come from
// the server: each is checked against the element before a byte of it is read.
#include "driver/drvconn.h"
#include "driver/drvglue.h"
#include "driver/drvparam.h"
#include "driver/drvstmt.h"
#include "framework/valuekind.h"
#include "hxutilw/basediag.h"
#include "ram/ramalloc.h"

namespace {

constexpr uint32_t kPackedFieldBytes = 48;

}  // namespace

int CorvantisStatement::returnOutputParams() {
  if (outputsReturned != 0) return 0;
  CorvantisConnection* c = driverConnection();
  const uint32_t total = getTotalParamCount();
  for (uint32_t n = 1; n <= total && n <= 0xFFFF; ++n) {
    const auto number = static_cast<SQLUSMALLINT>(n);
    BaseIPDRecord* record = getParamRecord(number);
    ParamServerBuffer* b = record != nullptr ? paramServerBufferOf(record) : nullptr;
    if (b == nullptr) continue;
    SQLSMALLINT sqlType;
    int16_t ioType, precision, scale;
    SQLSMALLINT cType = record->getCType();
    {
      RtCritSecGuard guard(record->owner->recordLock);
      sqlType = record->type;
      ioType = record->effectiveParamType;
      precision = record->precision;
      scale = record->scale;
    }
    if (ioType != SQL_PARAM_OUTPUT && ioType != SQL_PARAM_INPUT_OUTPUT) continue;
    if (b->data == nullptr || b->capacity == 0) continue;
    const auto kind = static_cast<int32_t>(b->conversionKind);
    if (b->indicators[0] == -1) {
      if (returnOutputParam(number, nullptr, SQL_NULL_DATA, kind) != 0) return 1;
      continue;
    }
    const void* source = b->data;
    SQLLEN length = b->elementSize;
    uint8_t field[kPackedFieldBytes] = {};
    RamHolder<char> translated;
    switch (b->wireType) {
      case 1: case 2: case 3: case 6: case 7: case 8: case 9: case 10:
        break;
      case 4:
      case 5: {
        const int32_t got = b->lengths[0];
        if (got < 0 || static_cast<uint32_t>(got) > b->elementSize) {
          raiseState(RT_STATE_HY000);
          return 1;
        }
        length = got;
        if (b->wireType == 4 && cType == SQL_C_CHAR && c->translationLibrary != nullptr && got > 0) {
          // The value as the application's translation library gives it, on a copy.
          translated.reset(ramDupA(reinterpret_cast<const char*>(b->data), static_cast<size_t>(got)));
          if (!translated) return 1;
          if (c->translateDataSourceToDriver(SQL_C_CHAR, translated.get(), got) != 0) return 1;
          source = translated.get();
        }
        break;
      }
      case 11: {
        // The normalized form is fitted to the parameter's own precision and scale, the field
        // the framework's packed-decimal conversion reads.
        const uint32_t digits = sqlType == SQL_BIGINT ? 20u : precision > 0 ? static_cast<uint32_t>(precision) : 0u;
        const int32_t fieldScale = sqlType == SQL_BIGINT ? 0 : scale;
        const uint8_t count = b->data[0];
        if (digits == 0 || digits / 2 + 1 > sizeof field || b->elementSize < 3u ||
            static_cast<uint32_t>(count / 2 + 3) > b->elementSize ||
            packedDecimalToField(field, digits, fieldScale, b->data) != 0) {
          raiseState(34);  // 22003: the value does not fit the parameter
          return 1;
        }
        source = field;
        length = digits / 2 + 1;
        break;
      }
      default:
        raiseState(RT_STATE_HY000);
        return 1;
    }
    if (returnOutputParam(number, source, length, kind) != 0) return 1;
  }
  outputsReturned = 1;
  return 0;
}
