/*
** ccnegot: the connect negotiation record.  The client's offer travels as the user data of the
** session-protocol Connect, the server's answer as that of its Accept: the product literal
** "Corvantis", a 4-byte item count, then items {u32 id, u32 length, length bytes}, all integers
** big-endian.  The client always offers the same six items (85 bytes); the answer is read
** through one bounds-checked reader that checks every item's form (151) and then the values
** (152), so a hostile server can neither make the client copy past a field nor leave the
** connection half-negotiated.
*/
#ifndef VOCCORE_CCNEGOT_H
#define VOCCORE_CCNEGOT_H

#include <cstddef>
#include <cstdint>

struct STRM_Stream;

enum : uint32_t {
  CL_DIAG_CONNECT_NO_REPLY = 150,  /* no reply, or it does not start with the literal */
  CL_DIAG_CONNECT_MALFORMED = 151, /* an item's form is wrong */
  CL_DIAG_CONNECT_RANGE = 152      /* a value out of range */
};

enum : uint32_t {
  CL_NEG_LEVEL_LOW = 1,
  CL_NEG_LEVEL_HIGH = 2,
  CL_NEG_LEVEL = 3,
  CL_NEG_VALUE_A = 4,
  CL_NEG_VALUE_B = 5,
  CL_NEG_VALUE_C = 6,
  CL_NEG_VERSION = 7,
  CL_NEG_MASK_OFFERED = 8,
  CL_NEG_MASK = 9,
  CL_NEG_CODE_PAGE = 10,
  CL_NEG_ENCRYPTION = 11,
  CL_NEG_SESSION_VALUE = 12,
  CL_NEG_VALUE_D = 13
};

constexpr uint32_t CL_NEG_LOWEST_LEVEL = 7;
constexpr uint32_t CL_NEG_HIGHEST_LEVEL = 9;
constexpr size_t CL_NEG_OFFER_SIZE = 85;
constexpr size_t CL_NEG_CODE_PAGE_MAX = 1023;

/* What the client offers. */
struct CL_NegotiationOffer {
  int32_t clientValueA;
  int32_t clientValueB;
  uint32_t mask;
};

/* What the server answered.  The caller fills encryptionMode and sessionValue with the
** connection's current values before reading: a reply without item 11 keeps the mode (11 on a
** first connect, which the range check then refuses), and an item 12 of 2 bytes sets only the
** first two bytes. */
struct CL_NegotiationReply {
  uint32_t level;
  int32_t valueC;
  int32_t version;
  uint32_t mask;
  uint32_t encryptionMode;
  int32_t valueD;
  uint8_t sessionValue[8];
  char codePage[CL_NEG_CODE_PAGE_MAX + 2];
};

/* Writes the offer; errors stay in the stream. */
void CL_Negotiation_Write(STRM_Stream* stream, const CL_NegotiationOffer* offer);

/* Reads and checks the answer from the stream's read position: 0, or 150 (the literal is
** missing), 151 (an item malformed: read failure, wrong length, inconsistent inner length, a
** count the remaining bytes cannot hold) or 152 (level not 7..9, value C 0, version not above 0,
** mask 0 or with a bit outside `offeredMask`, encryption mode not 0..3).  On 151 and 152 the
** reply's fields hold what was read so far. */
uint32_t CL_Negotiation_Read(STRM_Stream* stream, uint32_t offeredMask, CL_NegotiationReply* reply);

#endif
