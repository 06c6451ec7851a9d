// drvcolumnvalue: one column of the current row, from the row image the client core filled,
// converted by the framework into the application's C type.  Long columns are not in the row
// image: they are read from the server piecewise (drvlongread.cpp).
#include <cstring>

#include "driver/drvconn.h"
#include "driver/drvglue.h"
#include "driver/drvinfo.h"
#include "driver/drvstmt.h"
#include "hxutilw/basestr.h"
#include "framework/valuekind.h"
#include "ram/ramalloc.h"
#include "voccore/ccvalue.h"

namespace {

uint32_t terminatorOf(SQLSMALLINT cType) {
  if (cType == SQL_C_CHAR) return 1;
  if (cType == SQL_C_WCHAR) return 2;
  return 0;
}

// Characters of a narrow text: UTF-8 counts its lead bytes, any other code page its bytes.
uint64_t characterCount(const uint8_t* text, uint64_t bytes, bool utf8) {
  if (!utf8) return bytes;
  uint64_t n = 0;
  for (uint64_t i = 0; i < bytes; ++i)
    if ((text[i] & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace

int CorvantisStatement::readColumnValue(SQLUSMALLINT column, SQLSMALLINT cType, BaseOutputBuffer* buffer) {
  CorvantisConnection* c = driverConnection();
  if (apiId == SQL_API_SQLFOREIGNKEYS && column == 14 && c->serverVersion < drvServerVersion(5, 5)) return buffer->setNull(terminatorOf(cType));
  CorvantisIRDRecord* record = resultColumn(column);
  if (record == nullptr) {
    raiseState(RT_STATE_07009);
    return 1;
  }
  if (record->longColumn != 0) return readLongColumn(column, cType, buffer);
  if (record->dataSlot == nullptr || (record->indicatorSlot != nullptr && *record->indicatorSlot == -1))
    return buffer->setNull(terminatorOf(cType));

  const void* source = record->dataSlot;
  SQLLEN length = 0;
  int32_t kind = static_cast<int32_t>(record->conversionKind);
  uint8_t packed[2 + 256 / 2 + 1];
  RamHolder<uint8_t> padded;
  switch (record->wireType) {
    case CL_WIRE_TEXT:
    case CL_WIRE_BINARY: {
      const int32_t stored = record->lengthSlot != nullptr ? *record->lengthSlot : 0;
      // The length word counts bytes, and the slot holds the transfer size of them (a text's
      // declared length in characters times the bytes of the largest one): a length beyond
      // the slot is not believed, one within it is the value whole.
      length = stored < 0 ? 0 : stored;
      if (static_cast<uint64_t>(length) > record->transferSize) length = record->transferSize;
      break;
    }
    case CL_WIRE_DECIMAL: {
      // The core leaves the value as it travels (digit count, scale, packed digits); the
      // framework's packed form is a field of the column's precision at the column's scale.
      const auto precision = static_cast<uint32_t>(record->precision > 0 ? record->precision : 0);
      const uint32_t fieldBytes = (precision | 1) / 2 + 1;
      const uint32_t valueBytes = 2u + record->dataSlot[0] / 2u + 1u;
      if (precision == 0 || precision > 255 || valueBytes > record->transferSize ||
          packedDecimalToField(packed, precision, record->scale, record->dataSlot) != 0) {
        raiseState(RT_STATE_HY000);
        return 1;
      }
      source = packed;
      length = static_cast<SQLLEN>(fieldBytes);
      kind = KIND_PACKED;
      break;
    }
    default:
      length = record->transferSize;
      break;
  }

  // Fixed-width character columns come back at their full width unless FixCharTrim is set.
  if (c->fixCharTrim == 0 && (record->type == SQL_CHAR || record->type == SQL_WCHAR) &&
      record->wireType == CL_WIRE_TEXT) {
    const bool utf8 = unicodeMode == 3;
    const uint64_t chars = characterCount(static_cast<const uint8_t*>(source), static_cast<uint64_t>(length), utf8);
    const uint64_t width = record->length;
    // The pad never makes the value longer than the room the row image gave it.
    if (chars < width && static_cast<uint64_t>(length) + (width - chars) <= record->transferSize) {
      const uint64_t total = static_cast<uint64_t>(length) + (width - chars);
      padded.reset(static_cast<uint8_t*>(ramAlloc(static_cast<size_t>(total))));
      if (!padded) {
        raiseState(RT_STATE_HY001);
        return 1;
      }
      std::memcpy(padded.get(), source, static_cast<size_t>(length));
      std::memset(padded.get() + length, ' ', static_cast<size_t>(total - static_cast<uint64_t>(length)));
      source = padded.get();
      length = static_cast<SQLLEN>(total);
    }
  }

  SQLSMALLINT asType = cType;
  if (cType == SQL_C_BINARY) {
    if (record->type == SQL_CHAR || record->type == SQL_VARCHAR) asType = SQL_C_CHAR;
    if (record->type == SQL_WCHAR || record->type == SQL_WVARCHAR) asType = SQL_C_WCHAR;
  }
  if (convertColumnToC(column, asType, *buffer, source, length, kind) != 0) return 1;

  if (c->translationLibrary != nullptr && buffer->data != nullptr && buffer->capacity > 0) {
    const bool narrowSource = record->type == SQL_CHAR || record->type == SQL_VARCHAR;
    const bool wideSource = narrowSource || record->type == SQL_WCHAR || record->type == SQL_WVARCHAR;
    if (asType == SQL_C_CHAR && narrowSource) {
      std::memset(buffer->data + buffer->capacity - 1, 0, 1);
      RamHolder<char> translated(c->fromDataSourceText(reinterpret_cast<const char*>(buffer->data), characterConverter));
      if (!translated) {
        raiseState(RT_STATE_HY001);
        return 1;
      }
      const size_t n = std::strlen(translated.get());
      const size_t room = static_cast<size_t>(buffer->capacity) - 1;
      std::memcpy(buffer->data, translated.get(), n < room ? n : room);
      buffer->data[n < room ? n : room] = 0;
    } else if (asType == SQL_C_WCHAR && wideSource && buffer->capacity >= 2) {
      auto* units = reinterpret_cast<char16_t*>(buffer->data);
      const size_t capacityUnits = static_cast<size_t>(buffer->capacity) / 2;
      units[capacityUnits - 1] = 0;
      RamHolder<char16_t> translated(c->fromDataSourceTextW(units, characterConverter));
      if (!translated) {
        raiseState(RT_STATE_HY001);
        return 1;
      }
      size_t n = 0;
      while (translated.get()[n] != 0) ++n;
      const size_t room = capacityUnits - 1;
      std::memcpy(units, translated.get(), (n < room ? n : room) * 2);
      units[n < room ? n : room] = 0;
    }
  }
  return 0;
}
