/*
** trepparm: the endpoint's parameter block (address, port and backlog of a connection) and the
** checks of every parameter form.  Values come from connection strings and data sources, so each
** is checked for length and form before it is copied, parsed or resolved.
*/
#include <arpa/inet.h>

#include <cstring>

#include "vobb/memmgr.h"
#include "vonet/treptcp.h"
#include "vonet/trmgrtcp.h"

namespace {

// The highest 16-bit port number. checkPort and TrEndPoint_Param_Check both accept one less than
// this, so the usable range is 1 to 65534.
constexpr uint32_t kPortMax = 65535;
// Room for the longest host:port text plus its terminator; the host and service setters size their
// terminated copies with it.
constexpr size_t kTextCopySize = TREP_HOST_PORT_MAX + 1;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

/* 0, or the code of a blank that the text must not hold. */
uint32_t blankCheck(const char* text, size_t length) {
  // This must come first: the tests below read text[0] and text[length - 1], which do not exist
  // for an empty text.
  if (length == 0) return TREP_ERR_VALUE_EMPTY;
  if (isBlank(text[0])) return TREP_ERR_LEADING_BLANK;
  if (isBlank(text[length - 1])) return TREP_ERR_TRAILING_BLANK;
  // The two ends are already checked, so the loop covers just the characters between them and does
  // not run for texts of one or two characters.
  for (size_t i = 1; i + 1 < length; ++i)
    if (isBlank(text[i])) return TREP_ERR_BLANK;
  return 0;
}

/* A decimal number in text: 0 with the value, or the code of what is wrong.  The value stops
** growing once it passes 2^40, far above any limit a caller checks, so long digit strings
** never wrap round to a small number. */
uint32_t parseNumber(const char* text, size_t length, bool* negative, uint64_t* value) {
  size_t begin = 0;
  size_t end = length;
  while (begin < end && isBlank(text[begin])) ++begin;
  while (end > begin && isBlank(text[end - 1])) --end;
  // Nothing is left after trimming, so the text was empty or all blanks. Both callers run
  // blankCheck first, so for them the trimming changes nothing.
  if (begin == end) return TREP_ERR_BLANK;
  *negative = text[begin] == '-';
  if (*negative) ++begin;
  // A lone "-" ends here, because no digit follows the sign.
  if (begin == end) return TREP_ERR_NOT_A_NUMBER;
  uint64_t result = 0;
  for (size_t i = begin; i < end; ++i) {
    // Digits are still checked after the value has stopped growing, so a long digit string that
    // ends in a letter is refused as not a number, not as too large.
    if (text[i] < '0' || text[i] > '9') return TREP_ERR_NOT_A_NUMBER;
    if (result < (1ull << 40)) result = result * 10 + static_cast<uint64_t>(text[i] - '0');
  }
  *value = result;
  return 0;
}

// Takes the magnitude and the sign separately, and writes the port in network order only when
// every test has passed.
uint32_t checkPort(bool negative, uint64_t value, uint16_t* port) {
  // Zero is tested before the sign, so "-0" is reported as zero and not as negative.
  if (value == 0) return TREP_ERR_ZERO;
  if (negative) return TREP_ERR_NEGATIVE;
  if (value > kPortMax) return TREP_ERR_PORT_RANGE;
  uint32_t low = static_cast<uint32_t>(value & 0xFFFFu);
  // At this point value is between 1 and 65535, so the mask changes nothing and the one value
  // refused here is 65535.
  if (low < 1 || low > kPortMax - 1) return TREP_ERR_PORT_RANGE;
  *port = htons(static_cast<uint16_t>(low));
  return 0;
}

// Same order of tests as checkPort, but the upper limit comes from the caller and is itself
// allowed; the result stays in host byte order.
uint32_t checkBacklog(bool negative, uint64_t value, uint32_t maximum, uint32_t* backlog) {
  if (value == 0) return TREP_ERR_ZERO;
  if (negative) return TREP_ERR_NEGATIVE;
  if (value > maximum) return TREP_ERR_BACKLOG_MAX;
  *backlog = static_cast<uint32_t>(value);
  return 0;
}

// The binary forms of port and backlog are 32-bit integers, so any other size is refused before
// readInt32 copies four bytes.
uint32_t fixedLength(size_t length) {
  if (length < 4) return TREP_ERR_VALUE_SHORT;
  if (length > 4) return TREP_ERR_VALUE_LONG;
  return 0;
}

// Copies the bytes because the caller's value need not be aligned for an int32_t; the number is
// taken in host byte order.
int32_t readInt32(const void* value) {
  int32_t result;
  std::memcpy(&result, value, sizeof result);
  return result;
}

// Writes accepted values into block. TrEndPoint_Param_Set points it at a temporary copy, so a
// setter may stop halfway without harming the caller's block.
struct Setter {
  TrEndPoint_Param* block;
  ERRLIB_ErrorStack* stack;

  /* Every setter answers 0 or the code to record. */
  uint32_t host(const char* text, size_t length) {
    // The length test comes before the copy below, which has a fixed size.
    if (length > TREP_HOST_MAX) return TREP_ERR_VALUE_LONG;
    if (uint32_t code = blankCheck(text, length)) return code;
    // The look-up takes a terminated string, but text is only bounded by length: from hostAndPort
    // it is a slice that ends at the colon.
    char copy[kTextCopySize];
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    uint32_t address = 0;
    if (GNSKT_Addr_Str2In(copy, &address, stack) != 0) return TREP_ERR_HOST_LOOKUP;
    block->address = address;
    return 0;
  }

  uint32_t service(const char* text, size_t length) {
    if (length > TREP_SERVICE_MAX) return TREP_ERR_VALUE_LONG;
    if (uint32_t code = blankCheck(text, length)) return code;
    bool negative = false;
    uint64_t value = 0;
    uint32_t parsed = parseNumber(text, length, &negative, &value);
    // A text that parses as a number is settled here and never looked up by name: "70000" fails
    // with the range code, while "http" or "80a" goes on to the services look-up.
    if (parsed == 0) return checkPort(negative, value, &block->port);
    char copy[kTextCopySize];
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    uint16_t port = 0;
    if (GNSKT_GetServByName(copy, "tcp", &port, stack) != 0) return TREP_ERR_SERVICE_LOOKUP;
    block->port = port;
    return 0;
  }

  // Splits at the single colon and hands each half to its own setter. For "db1:7000" the length is
  // 8, the colon is at 3 and the port part has 8 - 3 - 1 = 4 characters.
  uint32_t hostAndPort(const char* text, size_t length) {
    if (length < TREP_HOST_PORT_MIN) return TREP_ERR_VALUE_SHORT;
    if (length > TREP_HOST_PORT_MAX) return TREP_ERR_VALUE_LONG;
    if (uint32_t code = blankCheck(text, length)) return code;
    // With a colon at neither end, both halves hold at least one character.
    if (text[0] == ':') return TREP_ERR_COLON_FIRST;
    if (text[length - 1] == ':') return TREP_ERR_COLON_LAST;
    const void* first = std::memchr(text, ':', length);
    if (first == nullptr) return TREP_ERR_NO_COLON;
    size_t colon = static_cast<size_t>(static_cast<const char*>(first) - text);
    // Searches only behind the first colon; a second one would make the split ambiguous, so an
    // IPv6 literal cannot be given here.
    if (std::memchr(text + colon + 1, ':', length - colon - 1) != nullptr) return TREP_ERR_COLONS;
    size_t portLength = length - colon - 1;
    if (portLength > TREP_SERVICE_MAX || colon > TREP_HOST_MAX) return TREP_ERR_PART_LONG;
    // On success this has already stored the address, even if the service part then fails; the
    // temporary block in TrEndPoint_Param_Set keeps that half-done state from the caller.
    if (uint32_t code = host(text, colon)) return code;
    return service(text + colon + 1, portLength);
  }

  uint32_t port(const void* value, size_t length) {
    if (uint32_t code = fixedLength(length)) return code;
    int32_t number = readInt32(value);
    // The value is widened to 64 bits before negation because -2147483648 has no positive
    // counterpart in 32 bits.
    return checkPort(number < 0, number < 0 ? static_cast<uint64_t>(-static_cast<int64_t>(number))
                                            : static_cast<uint64_t>(number),
                     &block->port);
  }

  uint32_t backlog(const void* value, size_t length) {
    if (uint32_t code = fixedLength(length)) return code;
    int32_t number = readInt32(value);
    // The limit is read through the block's manager pointer, so the manager must still exist
    // whenever a backlog is set.
    return checkBacklog(number < 0,
                        number < 0 ? static_cast<uint64_t>(-static_cast<int64_t>(number)) : static_cast<uint64_t>(number),
                        block->manager->backlogMax, &block->backlog);
  }

  // Unlike service, a text that is not a number is an error here, as there is no name to fall back
  // on.
  uint32_t backlogText(const char* text, size_t length) {
    if (length > TREP_SERVICE_MAX) return TREP_ERR_VALUE_LONG;
    if (uint32_t code = blankCheck(text, length)) return code;
    bool negative = false;
    uint64_t value = 0;
    if (uint32_t code = parseNumber(text, length, &negative, &value)) return code;
    return checkBacklog(negative, value, block->manager->backlogMax, &block->backlog);
  }
};

bool isTcpManager(const TRMGR_Handle* manager) {
  return manager != nullptr && manager->protocolId == TRMGR_PROTOCOL_TCP;
}

bool isBlockKind(uint32_t kind) { return kind == TREP_KIND_ACTIVE || kind == TREP_KIND_LISTEN; }

}  // namespace

// The new block keeps the manager pointer itself, so the manager must outlive it. *block is
// written only on success, and the caller releases the block with TrEndPoint_Param_Destroy.
int TrEndPoint_Param_Create(TRMGR_Handle* manager, uint32_t kind, TrEndPoint_Param** block,
                            ERRLIB_ErrorStack* stack) {
  static const char* const kOp = "TrEndPoint_Param_Create";
  if (block == nullptr) return TrEp_Push(stack, TREP_ERR_ARGUMENT, kOp, __LINE__);
  if (!isTcpManager(manager)) return TrEp_Push(stack, TREP_ERR_MANAGER, kOp, __LINE__);
  if (!isBlockKind(kind)) return TrEp_Push(stack, TREP_ERR_KIND, kOp, __LINE__);
  auto* created = static_cast<TrEndPoint_Param*>(MMFLAT_CALLOC(sizeof(TrEndPoint_Param), stack));
  if (created == nullptr) return TrEp_Push(stack, TREP_ERR_NO_MEMORY, kOp, __LINE__);
  created->manager = manager;
  created->kind = kind;
  *block = created;
  return 0;
}

// Frees the block alone; the manager it points to is left untouched.
int TrEndPoint_Param_Destroy(TrEndPoint_Param* block, ERRLIB_ErrorStack* stack) {
  if (block == nullptr) return TrEp_Push(stack, TREP_ERR_ARGUMENT, "TrEndPoint_Param_Destroy", __LINE__);
  MMFLAT_FREE(block, stack);
  return 0;
}

// The kind decides how value is read: port and backlog are four-byte integers, the other kinds are
// text of the given length that needs no terminator.
int TrEndPoint_Param_Set(TrEndPoint_Param* block, uint32_t kind, const void* value, size_t length,
                         ERRLIB_ErrorStack* stack) {
  static const char* const kOp = "TrEndPoint_Param_Set";
  if (block == nullptr || value == nullptr) return TrEp_Push(stack, TREP_ERR_ARGUMENT, kOp, __LINE__);
  if (!isTcpManager(block->manager)) return TrEp_Push(stack, TREP_ERR_MANAGER, kOp, __LINE__);
  if (!isBlockKind(block->kind)) return TrEp_Push(stack, TREP_ERR_KIND, kOp, __LINE__);
  if (length == 0) return TrEp_Push(stack, TREP_ERR_VALUE_EMPTY, kOp, __LINE__);
  /* Work on a copy of the block: a value that fails leaves the block as it was. */
  TrEndPoint_Param updated = *block;
  Setter setter{&updated, stack};
  const char* text = static_cast<const char*>(value);
  uint32_t code = 0;
  switch (kind) {
    case TREP_PARAM_HOST: code = setter.host(text, length); break;
    case TREP_PARAM_HOST_PORT: code = setter.hostAndPort(text, length); break;
    case TREP_PARAM_PORT: code = setter.port(value, length); break;
    case TREP_PARAM_SERVICE: code = setter.service(text, length); break;
    case TREP_PARAM_BACKLOG: code = setter.backlog(value, length); break;
    case TREP_PARAM_BACKLOG_TEXT: code = setter.backlogText(text, length); break;
    default: code = TREP_ERR_PARAM_KIND; break;
  }
  // Setters return a code instead of recording it, so the record for a refused value is pushed in
  // this one place, after any that a look-up has put on the stack.
  if (code != 0) return TrEp_Push(stack, code, kOp, __LINE__);
  *block = updated;
  return 0;
}

// Tests the block as a whole, since single values may be set in any order or not at all.
// *offending is written only when the address or the port is refused, not for bad arguments or on
// success.
int TrEndPoint_Param_Check(const TrEndPoint_Param* block, uint32_t* offending, ERRLIB_ErrorStack* stack) {
  static const char* const kOp = "TrEndPoint_Param_Check";
  if (block == nullptr || offending == nullptr) return TrEp_Push(stack, TREP_ERR_ARGUMENT, kOp, __LINE__);
  if (!isTcpManager(block->manager)) return TrEp_Push(stack, TREP_ERR_MANAGER, kOp, __LINE__);
  if (!isBlockKind(block->kind)) return TrEp_Push(stack, TREP_ERR_KIND, kOp, __LINE__);
  if (block->kind == TREP_KIND_ACTIVE && (block->address == 0 || block->address == INADDR_NONE)) {
    *offending = 1;
    return TrEp_Push(stack, TREP_ERR_PARAM_BLOCK, kOp, __LINE__);
  }
  // The block holds the port in network order, so it is converted before the range test; a port
  // that is still 0 fails here.
  uint16_t port = ntohs(block->port);
  if (port < 1 || port > kPortMax - 1) {
    *offending = TREP_PARAM_PORT;
    return TrEp_Push(stack, TREP_ERR_PARAM_BLOCK, kOp, __LINE__);
  }
  return 0;
}
