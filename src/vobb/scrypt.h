/*
** scrypt: the string scrambler.  It turns a short text into a fixed-size field whose bytes do
** not show the text, and back; the stream codec uses the pair as the transform of a transformed
** field, so the texts of the logon attribute list (user ids, passwords) never travel as plain
** strings.  This is obfuscation, not encryption: the keys are built in and shared with the
** server.  Never log a field or the text it carries.
**
** Field of size n (n >= text length + 2):
**   byte 0             lead byte, random, in clear; it alone selects the key
**   byte 1             text length, 0..255
**   bytes 2..len+1     the text bytes, no terminator
**   bytes len+2..n-1   random padding
** Bytes 1..n-1 are scrambled in place with a key stream that depends on the position and on the
** key the lead byte selects from SCRYPT_KeyTable, so no other state travels with the field.
**
** Both operations have the shape of the codec's transform functions and return 0, or 1 after
** pushing one record (severity 50, origin 15, the operation's name as FromFunction).
*/
#ifndef VOBB_SCRYPT_H
#define VOBB_SCRYPT_H

#include <cstdint>

#include "vobb/errlib.h"

/* Error ids of origin 15. */
enum : int32_t {
  SCRYPT_ERR_TEXT_TOO_LONG = 2,   /* encrypt: the text is longer than 255 bytes */
  SCRYPT_ERR_OUTPUT_SMALL = 3,    /* decrypt: the text does not fit the output */
  SCRYPT_ERR_FIELD_SMALL = 4      /* the field is smaller than the text length + 2 */
};

/* 32 keys of 8 bytes each.  Client and server must hold the same table; changing a single
** byte makes every field written before unreadable. */
constexpr int SCRYPT_KEY_COUNT = 32;
constexpr int SCRYPT_KEY_SIZE = 8;
extern const uint8_t SCRYPT_KeyTable[SCRYPT_KEY_COUNT * SCRYPT_KEY_SIZE];

/* Fills all fieldSize bytes of field from the first textLength bytes of text. */
int SCRYPT_sCode_Encrypt(const uint8_t* text, int32_t textLength, uint8_t* field, int32_t fieldSize,
                         ERRLIB_ErrorStack* stack);

/* Recovers the text of a field of fieldSize bytes into output (no terminator); outLength is
** set to 0 first and then to the text length.  A length byte that claims more text than the
** field holds is refused with SCRYPT_ERR_FIELD_SMALL. */
int SCRYPT_sCode_Decrypt(const uint8_t* field, int32_t fieldSize, uint8_t* output, int32_t outputCapacity,
                         int32_t* outLength, ERRLIB_ErrorStack* stack);

#endif
