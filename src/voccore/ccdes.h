/*
** ccdes: whole-message encryption of the request/reply traffic once the connect chose it: DES or
** triple DES in CBC mode with block padding (OpenSSL's DES routines), and a byte substitution
** from a 16-bit seed.  Both work in place on a buffer-manager buffer, from its payload offset for
** its payload length.  A DES context carries its chaining value from message to message, so each
** direction of a connection has a context of its own.
**
** This is obfuscation against a passive reader, not protection: the keys are built in (cckeys.h).
**
** Every function returns 0, or 1 after pushing one record (origin 71 for DES, 83 for the
** substitution; severity 50; the function's name as InFunction).
*/
#ifndef VOCCORE_CCDES_H
#define VOCCORE_CCDES_H

#include <cstdint>

#include "vobb/bufmgr.h"
#include "vobb/errlib.h"
#include "voccore/cckeys.h"

enum : uint32_t {
  DES_TYPE_SINGLE = 1,      /* 8-byte key */
  DES_TYPE_TRIPLE3 = 2,     /* 24-byte key, three parts */
  DES_TYPE_TRIPLE2 = 3,     /* 16-byte key; the third part is the first */
  DES_MODE_CBC = 1,
  DES_PADDING_BLOCK = 1
};

/* Error ids of origin 71. */
enum : int32_t {
  DES_ERR_TYPE = 1,
  DES_ERR_MODE = 2,
  DES_ERR_PADDING = 3,      /* creation: padding not 1; encryption: padding failed; decryption: bad pad */
  DES_ERR_MEMORY = 4,
  DES_ERR_KEY1_PARITY = 10,
  DES_ERR_KEY1_WEAK = 11,
  DES_ERR_KEY2_PARITY = 12,
  DES_ERR_KEY2_WEAK = 13,
  DES_ERR_KEY3_PARITY = 14,
  DES_ERR_KEY3_WEAK = 15,
  DES_ERR_CIPHER = 16       /* also: a received length of 0 or not a multiple of 8 */
};

/* Error ids of origin 83. */
enum : int32_t {
  BSWAP_ERR_MEMORY = 1,
  BSWAP_ERR_TABLES = 2,
  BSWAP_ERR_ENCRYPT = 3,
  BSWAP_ERR_DECRYPT = 4
};

struct DES_Context;

struct ByteSwap_Context {
  uint32_t table[256];
  uint32_t inverse[256];
};

int DES_CreateContext(uint32_t type, uint32_t mode, uint32_t padding, const uint8_t* key, const uint8_t* iv,
                      DES_Context** context, ERRLIB_ErrorStack* stack);
void DES_DestroyContext(DES_Context* context);
/* The current chaining value (8 bytes): the IV, then the last cipher block of each message. */
const uint8_t* DES_GetChainingValue(const DES_Context* context);
/* Pads and encrypts source into destination (the client core passes one buffer twice). */
int DES_EncryptData(DES_Context* context, BUFMGR_Buf* source, BUFMGR_Buf* destination, ERRLIB_ErrorStack* stack);
/* Decrypts and strips the padding.  A length of 0 or not a multiple of 8 is refused before the
** cipher runs (it writes whole blocks); a last plain byte of 0, above 8 or above the length is a
** failure, never a shorter length. */
int DES_DecryptData(DES_Context* context, BUFMGR_Buf* source, BUFMGR_Buf* destination, ERRLIB_ErrorStack* stack);
/* Appends p bytes of value p, p = 8 - length mod 8 (1..8), growing the buffer when needed. */
int DES_AddPading(DES_Context* context, BUFMGR_Buf* buffer, ERRLIB_ErrorStack* stack);
/* Runs the context's cipher in encrypt direction over length bytes (a multiple of 8) in place. */
void DES_Cbc(DES_Context* context, uint8_t* data, uint32_t length);
/* 0 when the 8-byte key has odd parity and is not weak, else 1 (parity) or 2 (weak). */
int DES_CheckKey(const uint8_t* key);

/* The seed is seed[0] + 256 * seed[1]; a null generator means the built-in one. */
int ByteSwap_CreateContext(const uint8_t* seed, const CCENC_Generator* generator, ByteSwap_Context** context,
                           ERRLIB_ErrorStack* stack);
void ByteSwap_DestroyContext(ByteSwap_Context* context);
int ByteSwap_BuildTables(ByteSwap_Context* context, uint16_t seed, const CCENC_Generator* generator);
int ByteSwap_EncryptData(ByteSwap_Context* context, BUFMGR_Buf* source, BUFMGR_Buf* destination,
                         ERRLIB_ErrorStack* stack);
int ByteSwap_DecryptData(ByteSwap_Context* context, BUFMGR_Buf* source, BUFMGR_Buf* destination,
                         ERRLIB_ErrorStack* stack);
int DoTheMapping(const uint32_t* table, BUFMGR_Buf* source, BUFMGR_Buf* destination, ERRLIB_ErrorStack* stack);

#endif
