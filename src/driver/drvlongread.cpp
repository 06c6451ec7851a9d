// drvlongread: a long column read piecewise with KTPartialFetch straight into the
// application's buffer, converted on the way by the client core; binary asked for as text
// becomes upper-case hexadecimal.  Each SQLGetData call continues where the last one stopped
// (the bytes already handed out, columnReadOffset, tell the core it is a continuation).
#include <strings.h>

#include <cstring>

#include "driver/drvconn.h"
#include "driver/drvmsg.h"
#include "driver/drvstmt.h"
#include "hxutilw/ucnvconv.h"
#include "hxutilw/basestr.h"
#include "framework/stmtfetch.h"
#include "ram/ramalloc.h"
#include "voccore/ccfetch.h"
#include "voccore/ccvalue.h"
#include "vobb/errlib.h"
#include "vobb/icusuppt.h"
#include "vobb/translit.h"
#include "voccore/ktapi.h"

namespace {

constexpr uint32_t kLocalRoom = 80;  // a long value converted to a number, date and the like

// Hexadecimal of count bytes into out (2 bytes a source byte, or 4 as UTF-16LE).
void toHex(const uint8_t* in, uint32_t count, uint8_t* out, bool wide) {
  static const char digits[] = "0123456789ABCDEF";
  for (uint32_t i = 0; i < count; ++i) {
    const char high = digits[in[i] >> 4];
    const char low = digits[in[i] & 0xF];
    if (wide) {
      out[4 * i] = static_cast<uint8_t>(high);
      out[4 * i + 1] = 0;
      out[4 * i + 2] = static_cast<uint8_t>(low);
      out[4 * i + 3] = 0;
    } else {
      out[2 * i] = static_cast<uint8_t>(high);
      out[2 * i + 1] = static_cast<uint8_t>(low);
    }
  }
}

// The stored bytes of a static cursor's long value in the encoding a read asks for (a new
// buffer, ramFree); null after posting HY001 (or HY000 when no converter exists for the pair).
uint8_t* convertStored(const uint8_t* source, int32_t length, const char* from, const char* to, int32_t* produced) {
  *produced = 0;
  ERRLIB_ErrorStack* stack = nullptr;
  if (ERRLIB_ErrorStack_Create(&stack) != 0) {
    raiseState(RT_STATE_HY001);
    return nullptr;
  }
  const char* names[2] = {to, from};
  TRANSLIT_Handle* converter = ICUSUPPT_Translit_Create(names, stack);
  ERRLIB_ErrorStack_Destroy(stack);
  if (converter == nullptr) {
    raiseState(RT_STATE_HY000);
    return nullptr;
  }
  int32_t sizes[4] = {1, 1, 1, 1};
  TRANSLIT_GetSizes(converter, sizes);
  const uint64_t smallest = sizes[TRANSLIT_B_SMALLEST] > 0 ? static_cast<uint64_t>(sizes[TRANSLIT_B_SMALLEST]) : 1;
  const uint64_t largest = sizes[TRANSLIT_A_LARGEST] > 0 ? static_cast<uint64_t>(sizes[TRANSLIT_A_LARGEST]) : 4;
  const uint64_t room = (static_cast<uint64_t>(length) / smallest + 1) * largest;
  uint8_t* out = room <= 0x7fffffff ? static_cast<uint8_t*>(ramAlloc(static_cast<size_t>(room))) : nullptr;
  if (out == nullptr) {
    TRANSLIT_Close(converter);
    raiseState(RT_STATE_HY001);
    return nullptr;
  }
  *produced = TRANSLIT_ConvertBToA(converter, source, length, out, static_cast<int32_t>(room));
  TRANSLIT_Close(converter);
  if (*produced < 0) *produced = 0;
  return out;
}

}  // namespace

int CorvantisStatement::readLongColumn(SQLUSMALLINT column, SQLSMALLINT cType, BaseOutputBuffer* buffer) {
  CorvantisIRDRecord* record = resultColumn(column);
  if (record == nullptr) {
    raiseState(RT_STATE_07009);
    return 1;
  }
  const bool binary = record->wireType == CL_WIRE_BINARY;
  const SQLLEN k = buffer->data != nullptr && buffer->capacity > 0 ? buffer->capacity : 0;
  const char* encoding = nullptr;
  uint32_t terminator = 0;
  SQLLEN room = 0;
  uint32_t perByte = 1;  // application bytes per byte read (hexadecimal text)
  enum { Direct, Hex, Local } target = Direct;
  if (!binary) {
    const char* client = driverConnection()->clientCodePageName();
    if (client == nullptr) {
      raiseState(RT_STATE_HY001);
      return 1;
    }
    if (cType == SQL_C_WCHAR && driverConnection()->clientEncoding != RT_IANA_UTF16LE) {
      // The application chose UTF-8 for its wide buffers, as the framework's conversions do.
      encoding = "UTF-8";
      terminator = 1;
      room = k - 1;
    } else if (cType == SQL_C_WCHAR) {
      encoding = "UTF-16LE";
      terminator = 2;
      room = (k - 2) & ~static_cast<SQLLEN>(1);  // whole UTF-16 units
    } else if (cType == SQL_C_BINARY) {
      encoding = record->type == SQL_WLONGVARCHAR ? "UTF-16LE" : client;
      room = k;
    } else if (cType == SQL_C_CHAR) {
      encoding = client;
      terminator = 1;
      room = k - 1;
    } else {
      encoding = client;
      target = Local;
      room = kLocalRoom;
    }
  } else if (cType == SQL_C_WCHAR && driverConnection()->clientEncoding == RT_IANA_UTF16LE) {
    terminator = 2;
    room = (k - 2) / 4;
    perByte = 4;
    target = Hex;
  } else if (cType == SQL_C_WCHAR) {
    terminator = 1;
    room = (k - 1) / 2;
    perByte = 2;
    target = Hex;
  } else if (cType == SQL_C_BINARY) {
    room = k;
  } else if (cType == SQL_C_CHAR) {
    terminator = 1;
    room = (k - 1) / 2;
    perByte = 2;
    target = Hex;
  } else {
    target = Local;
    room = kLocalRoom;
  }
  if (room < 0 || (target != Local && static_cast<SQLLEN>(terminator) > k)) {
    room = 0;
    terminator = 0;
  }
  if (room > 0x7fffffff) room = 0x7fffffff;

  // Where the bytes go: the application's buffer, or a scratch sized to exactly the room.
  uint8_t local[kLocalRoom];
  uint8_t none = 0;
  RamHolder<uint8_t> scratch;
  uint8_t* into = buffer->data;
  if (target == Local) {
    into = local;
  } else if (target == Hex && room > 0) {
    scratch.reset(static_cast<uint8_t*>(ramAlloc(static_cast<size_t>(room))));
    if (!scratch) {
      raiseState(RT_STATE_HY001);
      return 1;
    }
    into = scratch.get();
  }
  if (room == 0 || into == nullptr) into = &none;  // the core wants a buffer even for no bytes

  const SQLLEN offset = columnReadOffset > 0 ? columnReadOffset : 0;
  SQLLEN read = 0;
  int32_t left = 0;
  if (options.cursorType == SQL_CURSOR_STATIC && keysetEmulation == 0 && currentCachedRow != 0) {
    // A static cursor's value lies in the long-data cache, kept in one encoding and converted
    // here to the one asked for; each call hands out the part after what earlier calls did.
    uint8_t* raw = nullptr;
    int32_t stored = -1;
    if (readCachedLongValue(column, &raw, &stored) != 0) return 1;
    RamHolder<uint8_t> value(raw);
    if (stored < 0) return buffer->setNull(terminator);
    const uint8_t* source = value.get();
    int32_t total = stored;
    RamHolder<uint8_t> converted;
    if (!binary) {
      CorvantisConnection* c = driverConnection();
      const char* kept = c->unicodeMode == 1 ? c->clientCodePageName() : "UTF-16LE";
      if (kept == nullptr) {
        raiseState(RT_STATE_HY001);
        return 1;
      }
      if (strcasecmp(kept, encoding) != 0) {
        converted.reset(convertStored(source, stored, kept, encoding, &total));
        if (!converted) return 1;
        source = converted.get();
      }
    }
    const SQLLEN from0 = target == Local ? 0 : offset / static_cast<SQLLEN>(perByte);
    const SQLLEN from = from0 > total ? total : from0;
    SQLLEN n = total - from;
    if (n > room) n = room;
    if (n > 0) std::memcpy(into, source + from, static_cast<size_t>(n));
    read = n;
    left = static_cast<int32_t>(total - from - n);
  } else {
  for (int pieces = 0;; ++pieces) {
    int32_t got = 0;
    left = 0;
    const auto ask = static_cast<uint32_t>(room - read);
    int32_t rc;
    {
      ConnectionLockGuard guard(driverConnection());
      // The position only tells the core whether this continues the value it is reading.
      const auto position = static_cast<uint32_t>(offset + read > 0 ? 1 : 0);
      rc = KTPartialFetch(serverCursor, column, record->wireType, ask, nullptr, into + read, &got, &left, position,
                          encoding, record->codePageName);
    }
    if (checkServerResult(rc, serverCursor, 3) != 0) return 1;
    // More than was asked for, a negative count, or a NULL in the middle of a value: a peer
    // that does not keep to the protocol, whose counts are not trusted.
    if (got < 0 || static_cast<uint32_t>(got) > ask || left < CL_PARTIAL_UNKNOWN ||
        (left == CL_PARTIAL_NULL && (got != 0 || read != 0 || offset != 0))) {
      if (RtError* e = raiseStateMsg(RT_STATE_HY000, DRV_MSG_BAD_LONG_PIECE)) e->addArgUInt(column);
      return 1;
    }
    read += got;
    if (left == CL_PARTIAL_NULL) return buffer->setNull(terminator);
    if (left == 0 || read >= room || got == 0) break;
    (void)pieces;
  }
  }
  if (options.maxLength != 0) left = 0;

  if (target == Local) return convertColumnToC(column, cType, *buffer, local, read, static_cast<int32_t>(record->conversionKind));

  SQLLEN handed = read;
  SQLLEN rest = left > 0 ? static_cast<SQLLEN>(left) : 0;
  if (target == Hex) {
    if (read > 0) toHex(scratch.get(), static_cast<uint32_t>(read), buffer->data, perByte == 4);
    handed = read * perByte;
    rest *= perByte;
  }
  if (buffer->data != nullptr) {
    if (buffer->putBytes(buffer->data, handed, terminator != 0 ? 1 : 0, terminator) != 0) return 1;
  } else {
    buffer->putBytes(nullptr, 0, 0, 0);
  }
  buffer->setLength(left == CL_PARTIAL_UNKNOWN ? SQL_NO_TOTAL : handed + rest);
  if (left != 0) {
    driverPieceLength = handed;
    if (RtError* e = raiseStateMsgWarning(RT_STATE_01004, fetchdiag::kMsgDataTruncated)) e->addArgUInt(column);
  }
  return 0;
}
