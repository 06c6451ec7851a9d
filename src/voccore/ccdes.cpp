/*
** ccdes: DES and triple-DES CBC with block padding over OpenSSL's DES routines.  OpenSSL 3 marks
** those routines deprecated in favour of EVP, whose DES ciphers live in the legacy provider that
** a host may not load; this is the one file that calls them.
*/
#define OPENSSL_SUPPRESS_DEPRECATED 1
#include <openssl/crypto.h>
#include <openssl/des.h>

#include <cstring>

#include "vobb/memmgr.h"
#include "voccore/ccdes.h"

// Encrypts and decrypts message payloads in place in buffer-manager buffers, by DES in CBC mode or
// by a seeded byte substitution. A DES context is created from a key and IV, then encryption runs
// copy, pad, cipher, while decryption runs length check, copy, cipher, pad removal. Each DES call
// moves the context's chaining value on, so both peers must process the same messages in the same
// order, whereas the substitution tables stay fixed once built. Failures push a record and return
// 1, and an inner failure often gains a second record from its caller.
struct DES_Context {
  uint32_t type;
  uint32_t mode;
  uint32_t padding;
  // Starts as the IV; OpenSSL overwrites it on each cipher call with the last cipher block, which
  // links one message to the next.
  DES_cblock chaining;
  // One schedule per 8-byte key part; parts the type doesn't use stay zero from the allocation.
  DES_key_schedule schedules[3];
};

namespace {

// Returns 1 so that a caller can record the error and fail in a single return statement.
int push(ERRLIB_ErrorStack* stack, int32_t id, const char* function) {
  ERRLIB_PUSH(stack, id, ERRLIB_ORIGIN_DES, nullptr, nullptr, function, nullptr);
  return 1;
}

/* Makes room for `length` bytes from the payload offset. */
int ensureRoom(BUFMGR_Buf* buffer, uint64_t length, ERRLIB_ErrorStack* stack) {
  // Summed in 64 bits, so an offset plus length beyond 32 bits is refused below instead of
  // wrapping to a small size.
  uint64_t needed = uint64_t(buffer->payloadOffset) + length;
  if (needed > 0xFFFFFFFFu) return 1;
  if (needed <= buffer->capacity) return 0;
  return BUFMGR_Buf_Resize(buffer, uint32_t(needed), stack);
}

/* Gives destination a copy of source's payload (with room for padding) unless they are one. */
int copyInto(BUFMGR_Buf* source, BUFMGR_Buf* destination, ERRLIB_ErrorStack* stack) {
  if (source == destination) return 0;
  // Padding adds at most 8 bytes, so reserving 8 here means DES_AddPading needn't grow a separate
  // destination again.
  if (ensureRoom(destination, uint64_t(source->payloadLength) + 8, stack) != 0) return 1;
  std::memmove(destination->data + destination->payloadOffset, source->data + source->payloadOffset,
               source->payloadLength);
  destination->payloadLength = source->payloadLength;
  return 0;
}

// The length must be a multiple of 8, because OpenSSL's CBC routines process whole blocks. A
// length of 0 leaves the chaining value as it was.
void cbc(DES_Context* c, uint8_t* data, uint32_t length, int direction) {
  if (length == 0) return;
  if (c->type == DES_TYPE_SINGLE) {
    DES_ncbc_encrypt(data, data, long(length), &c->schedules[0], &c->chaining, direction);
  } else {
    // With a two-part key the first schedule serves again as the third, so schedules[2] is read
    // only for three-part keys.
    DES_key_schedule* third = c->type == DES_TYPE_TRIPLE3 ? &c->schedules[2] : &c->schedules[0];
    DES_ede3_cbc_encrypt(data, data, long(length), &c->schedules[0], &c->schedules[1], third, &c->chaining,
                         direction);
  }
}

}  // namespace

int DES_CheckKey(const uint8_t* key) {
  DES_cblock block;
  DES_key_schedule schedule;
  std::memcpy(block, key, 8);
  int rc = DES_set_key_checked(&block, &schedule);
  OPENSSL_cleanse(&schedule, sizeof schedule);
  // OpenSSL answers -1 for wrong parity and -2 for a weak key; these become 1 and 2.
  return rc == 0 ? 0 : rc == -1 ? 1 : 2;
}

int DES_CreateContext(uint32_t type, uint32_t mode, uint32_t padding, const uint8_t* key, const uint8_t* iv,
                      DES_Context** context, ERRLIB_ErrorStack* stack) {
  static const char kFunction[] = "DES_CreateContext";
  // Checked by itself first, because the next statement writes through the pointer; from then on,
  // every failure leaves the caller's context null.
  if (context == nullptr) return push(stack, DES_ERR_TYPE, kFunction);
  *context = nullptr;
  if (OpenSSL_version_num() == 0 || type < DES_TYPE_SINGLE || type > DES_TYPE_TRIPLE2 || key == nullptr ||
      iv == nullptr)
    return push(stack, DES_ERR_TYPE, kFunction);
  if (mode != DES_MODE_CBC) return push(stack, DES_ERR_MODE, kFunction);
  if (padding != DES_PADDING_BLOCK) return push(stack, DES_ERR_PADDING, kFunction);
  auto* c = static_cast<DES_Context*>(MMFLAT_CALLOC(sizeof(DES_Context), stack));
  if (c == nullptr) return push(stack, DES_ERR_MEMORY, kFunction);
  c->type = type;
  c->mode = mode;
  c->padding = padding;
  std::memcpy(c->chaining, iv, 8);
  // Also sets how much of the key is read: 8, 24 or 16 bytes.
  int parts = type == DES_TYPE_SINGLE ? 1 : type == DES_TYPE_TRIPLE3 ? 3 : 2;
  for (int i = 0; i < parts; ++i) {
    DES_cblock part;
    std::memcpy(part, key + 8 * i, 8);
    int rc = DES_set_key_checked(&part, &c->schedules[i]);
    OPENSSL_cleanse(part, sizeof part);
    if (rc != 0) {
      // Destroying the half-built context wipes the schedules of the parts already accepted.
      DES_DestroyContext(c);
      // The ids come in parity/weak pairs per key part: a weak second part (i = 1) gives 10 + 2 +
      // 1 = 13, DES_ERR_KEY2_WEAK.
      return push(stack, DES_ERR_KEY1_PARITY + 2 * i + (rc == -1 ? 0 : 1), kFunction);
    }
  }
  *context = c;
  return 0;
}

void DES_DestroyContext(DES_Context* context) {
  if (context == nullptr) return;
  // Wiped before the free so no key schedules remain in released memory; OPENSSL_cleanse, unlike a
  // plain memset, isn't optimised away.
  OPENSSL_cleanse(context, sizeof *context);
  MMFLAT_FREE(context, nullptr);
}

// Points into the context itself, so the bytes change with the next cipher call and the pointer
// dies with the context.
const uint8_t* DES_GetChainingValue(const DES_Context* context) { return context->chaining; }

void DES_Cbc(DES_Context* context, uint8_t* data, uint32_t length) { cbc(context, data, length, DES_ENCRYPT); }

int DES_AddPading(DES_Context* context, BUFMGR_Buf* buffer, ERRLIB_ErrorStack* stack) {
  static const char kFunction[] = "DES_AddPading";
  if (context == nullptr || buffer == nullptr) return push(stack, DES_ERR_PADDING, kFunction);
  if (context->padding != DES_PADDING_BLOCK) return 0;
  // A payload of 13 bytes gets 3 more, and one of 16 gets a full block of 8, so there is always a
  // pad byte for decryption to read.
  uint32_t pad = 8 - buffer->payloadLength % 8;
  if (ensureRoom(buffer, uint64_t(buffer->payloadLength) + pad, stack) != 0)
    return push(stack, DES_ERR_MEMORY, kFunction);
  std::memset(buffer->data + buffer->payloadOffset + buffer->payloadLength, int(pad), pad);
  buffer->payloadLength += pad;
  return 0;
}

// When the two buffers differ, the source keeps its plain text; when they are one, it is
// overwritten and grows by the padding.
int DES_EncryptData(DES_Context* context, BUFMGR_Buf* source, BUFMGR_Buf* destination, ERRLIB_ErrorStack* stack) {
  static const char kFunction[] = "DES_EncryptData";
  if (context == nullptr || source == nullptr || destination == nullptr)
    return push(stack, DES_ERR_CIPHER, kFunction);
  if (copyInto(source, destination, stack) != 0) return push(stack, DES_ERR_MEMORY, kFunction);
  if (DES_AddPading(context, destination, stack) != 0) return push(stack, DES_ERR_PADDING, kFunction);
  cbc(context, destination->data + destination->payloadOffset, destination->payloadLength, DES_ENCRYPT);
  return 0;
}

int DES_DecryptData(DES_Context* context, BUFMGR_Buf* source, BUFMGR_Buf* destination, ERRLIB_ErrorStack* stack) {
  static const char kFunction[] = "DES_DecryptData";
  if (context == nullptr || source == nullptr || destination == nullptr)
    return push(stack, DES_ERR_CIPHER, kFunction);
  // Refused before the copy and the cipher, so the destination and the chaining value are still
  // untouched.
  if (source->payloadLength == 0 || source->payloadLength % 8 != 0) return push(stack, DES_ERR_CIPHER, kFunction);
  if (copyInto(source, destination, stack) != 0) return push(stack, DES_ERR_MEMORY, kFunction);
  uint8_t* data = destination->data + destination->payloadOffset;
  uint32_t length = destination->payloadLength;
  cbc(context, data, length, DES_DECRYPT);
  // The check above guarantees at least 8 bytes, so this index can't underflow.
  uint32_t pad = data[length - 1];
  if (context->padding == DES_PADDING_BLOCK) {
    // By now the chaining value has moved on and the destination holds the deciphered bytes at
    // their full length.
    if (pad == 0 || pad > 8 || pad > length) return push(stack, DES_ERR_PADDING, kFunction);
    // A 16-byte message ending in 3 leaves 13 bytes; an 8-byte one ending in 8 leaves an empty
    // payload.
    destination->payloadLength = length - pad;
  }
  return 0;
}

/* ---- byte substitution ---- */

namespace {

int pushSwap(ERRLIB_ErrorStack* stack, int32_t id, const char* function) {
  ERRLIB_PUSH(stack, id, ERRLIB_ORIGIN_BSWAP, nullptr, nullptr, function, nullptr);
  return 1;
}

}  // namespace

// Pushes no record itself; ByteSwap_CreateContext does that when this returns 1. The same seed and
// generator give the same tables, which is what lets two peers agree.
int ByteSwap_BuildTables(ByteSwap_Context* context, uint16_t seed, const CCENC_Generator* generator) {
  if (context == nullptr) return 1;
  const CCENC_Generator& g = generator != nullptr ? *generator : CCENC_DefaultKeys.generator;
  // A modulus of 0 stands for 2^32, which the 64-bit arithmetic can hold.
  uint64_t modulus = g.modulus == 0 ? (uint64_t(1) << 32) : g.modulus;
  uint64_t state = seed % modulus;
  uint32_t draw[256];
  for (uint32_t i = 0; i < 256; ++i) {
    context->table[i] = i;
    state = (uint64_t(g.multiplier) * state + g.increment) % modulus;
    draw[i] = uint32_t(state);
  }
  // Swapping entries keeps the table a permutation of 0..255, whatever the draws, so each byte
  // value has exactly one inverse.
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t j = draw[i] % 256;
    uint32_t t = context->table[i];
    context->table[i] = context->table[j];
    context->table[j] = t;
  }
  for (uint32_t i = 0; i < 256; ++i) context->inverse[context->table[i]] = i;
  return 0;
}

int ByteSwap_CreateContext(const uint8_t* seed, const CCENC_Generator* generator, ByteSwap_Context** context,
                           ERRLIB_ErrorStack* stack) {
  static const char kFunction[] = "ByteSwap_CreateContext";
  if (context == nullptr || seed == nullptr) return pushSwap(stack, BSWAP_ERR_TABLES, kFunction);
  *context = nullptr;
  auto* c = static_cast<ByteSwap_Context*>(MMFLAT_CALLOC(sizeof(ByteSwap_Context), stack));
  if (c == nullptr) return pushSwap(stack, BSWAP_ERR_MEMORY, kFunction);
  // The low byte comes first: seed bytes 0x34, 0x12 give 0x1234.
  if (ByteSwap_BuildTables(c, uint16_t(seed[0] + 256 * seed[1]), generator) != 0) {
    MMFLAT_FREE(c, nullptr);
    return pushSwap(stack, BSWAP_ERR_TABLES, kFunction);
  }
  *context = c;
  return 0;
}

void ByteSwap_DestroyContext(ByteSwap_Context* context) { MMFLAT_FREE(context, nullptr); }

// Serves both directions; the caller's choice of table decides which. Null arguments fail without
// a record here, leaving the caller to push one.
int DoTheMapping(const uint32_t* table, BUFMGR_Buf* source, BUFMGR_Buf* destination, ERRLIB_ErrorStack* stack) {
  if (table == nullptr || source == nullptr || destination == nullptr) return 1;
  if (source != destination) {
    uint64_t needed = uint64_t(destination->payloadOffset) + source->payloadLength;
    if (needed > destination->capacity &&
        (needed > 0xFFFFFFFFu || BUFMGR_Buf_Resize(destination, uint32_t(needed), stack) != 0))
      return pushSwap(stack, BSWAP_ERR_MEMORY, "DoTheMapping");
    destination->payloadLength = source->payloadLength;
  }
  // Taken only after the possible resize, which may move the destination's data.
  const uint8_t* in = source->data + source->payloadOffset;
  uint8_t* out = destination->data + destination->payloadOffset;
  // Each byte is read before the same position is written, so source and destination may be one
  // buffer.
  for (uint32_t i = 0; i < source->payloadLength; ++i) out[i] = uint8_t(table[in[i]]);
  return 0;
}

int ByteSwap_EncryptData(ByteSwap_Context* context, BUFMGR_Buf* source, BUFMGR_Buf* destination,
                         ERRLIB_ErrorStack* stack) {
  if (context == nullptr || DoTheMapping(context->table, source, destination, stack) != 0)
    return pushSwap(stack, BSWAP_ERR_ENCRYPT, "ByteSwap_EncryptData");
  return 0;
}

int ByteSwap_DecryptData(ByteSwap_Context* context, BUFMGR_Buf* source, BUFMGR_Buf* destination,
                         ERRLIB_ErrorStack* stack) {
  if (context == nullptr || DoTheMapping(context->inverse, source, destination, stack) != 0)
    return pushSwap(stack, BSWAP_ERR_DECRYPT, "ByteSwap_DecryptData");
  return 0;
}
