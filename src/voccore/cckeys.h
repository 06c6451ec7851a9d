/*
** cckeys: the built-in values of whole-message encryption, which client and server must hold
** alike: the single-DES key, the triple-DES key and the three constants of the generator that
** builds the byte-substitution table.  They are obfuscation against a passive reader, not
** protection.  The driver's ini file may replace each of them ([WireEncryption]); these are the
** defaults.  cckeys.cpp holds nothing else, so the test server can build the very same bytes.
*/
#ifndef VOCCORE_CCKEYS_H
#define VOCCORE_CCKEYS_H

#include <cstdint>

/* The generator of the substitution table: state = (multiplier * state + increment) mod
** modulus, computed in 64 bits; a modulus of 0 stands for 2^32. */
struct CCENC_Generator {
  uint32_t multiplier;
  uint32_t increment;
  uint32_t modulus;
};

struct CCENC_Keys {
  uint8_t desKey[8];
  uint8_t tripleDesKey[24];
  CCENC_Generator generator;
};

extern const CCENC_Keys CCENC_DefaultKeys;

#endif
