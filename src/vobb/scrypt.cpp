/*
** scrypt: scrambling of short texts into fixed-size fields (see scrypt.h for the layout).
**
** The key stream for position i (1..n-1) of a field with lead byte L:
**   key  = SCRYPT_KeyTable[(L % 32) * 8 ...]
**   k    = key[(i + L / 32) % 8] rotated left by i % 8, xor (i * 0x6D + L) mod 256
**   c[i] = p[i] xor k xor c[i-1]          (c[0] = L)
** Each byte also depends on the scrambled byte before it, so equal texts under the same lead
** differ as soon as the padding does.  Undoing a position needs only the field itself.
*/
#include "vobb/scrypt.h"

#include <random>

namespace {

const char* const kEncrypt = "SCRYPT_sCode_Encrypt";
const char* const kDecrypt = "SCRYPT_sCode_Decrypt";

int fail(ERRLIB_ErrorStack* stack, int32_t id, const char* function) {
  ERRLIB_PUSH(stack, id, ERRLIB_ORIGIN_SCRAMBLER, nullptr, function, nullptr, nullptr);
  return 1;
}

uint8_t keyStream(uint8_t lead, int32_t position) {
  const uint8_t* key = SCRYPT_KeyTable + (lead % SCRYPT_KEY_COUNT) * SCRYPT_KEY_SIZE;
  unsigned k = key[(position + lead / SCRYPT_KEY_COUNT) % SCRYPT_KEY_SIZE];
  unsigned r = static_cast<unsigned>(position) % 8;
  k = ((k << r) | (k >> ((8 - r) % 8))) & 0xFF;
  return static_cast<uint8_t>(k ^ ((static_cast<unsigned>(position) * 0x6D + lead) & 0xFF));
}

/* Lead and padding only have to vary; the host's rand() sequence is the application's, so the
** scrambler keeps a generator of its own per thread. */
uint8_t randomByte() {
  thread_local std::minstd_rand generator{std::random_device{}()};
  return static_cast<uint8_t>(generator() >> 7);
}

}  // namespace

int SCRYPT_sCode_Encrypt(const uint8_t* text, int32_t textLength, uint8_t* field, int32_t fieldSize,
                         ERRLIB_ErrorStack* stack) {
  if (textLength < 0 || textLength > 255 || (textLength > 0 && text == nullptr))
    return fail(stack, SCRYPT_ERR_TEXT_TOO_LONG, kEncrypt);
  if (field == nullptr || fieldSize < textLength + 2) return fail(stack, SCRYPT_ERR_FIELD_SMALL, kEncrypt);

  field[0] = randomByte();
  field[1] = static_cast<uint8_t>(textLength);
  for (int32_t i = 0; i < textLength; ++i) field[2 + i] = text[i];
  for (int32_t i = textLength + 2; i < fieldSize; ++i) field[i] = randomByte();

  for (int32_t i = 1; i < fieldSize; ++i)
    field[i] = static_cast<uint8_t>(field[i] ^ keyStream(field[0], i) ^ field[i - 1]);
  return 0;
}

int SCRYPT_sCode_Decrypt(const uint8_t* field, int32_t fieldSize, uint8_t* output, int32_t outputCapacity,
                         int32_t* outLength, ERRLIB_ErrorStack* stack) {
  if (outLength != nullptr) *outLength = 0;
  if (field == nullptr || fieldSize < 2) return fail(stack, SCRYPT_ERR_FIELD_SMALL, kDecrypt);

  const uint8_t lead = field[0];
  const int32_t length = field[1] ^ keyStream(lead, 1) ^ lead;
  /* The field comes off the wire: its length byte is checked against the field before any
  ** byte of text is looked at. */
  if (length + 2 > fieldSize) return fail(stack, SCRYPT_ERR_FIELD_SMALL, kDecrypt);
  if (outLength != nullptr) *outLength = length;
  if (length > outputCapacity || (length > 0 && output == nullptr))
    return fail(stack, SCRYPT_ERR_OUTPUT_SMALL, kDecrypt);
  for (int32_t i = 0; i < length; ++i)
    output[i] = static_cast<uint8_t>(field[2 + i] ^ keyStream(lead, 2 + i) ^ field[1 + i]);
  return 0;
}
