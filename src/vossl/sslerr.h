/*
** sslerr: the library's error queue moved onto the error stack, and the seeding of the
** library's random generator.
**
** Every module of the SSL layer calls SSL_ConvertOpenSSLErrorStack right after a failed library
** call, so that the library's own reasons reach the driver's diagnostics (origin 92, id 2).  The
** queue is per thread; only the caller's is read.
**
** No entropy library is used: EGADS_GetEntropy always answers -1, and seeding relies on the
** library's own generator, whose seeded state RSEED_SeedRNG still checks.
*/
#ifndef VOSSL_SSLERR_H
#define VOSSL_SSLERR_H

#include <cstddef>
#include <cstdint>

#include "vobb/errlib.h"

/* Pushes one record per queued library error, newest first, and empties the queue. */
int SSL_ConvertOpenSSLErrorStack(ERRLIB_ErrorStack* stack);
/* The entropy library's status; -1: no such library. */
int EGADS_GetEntropy(uint8_t* buffer, size_t count);
/* 0 when the library's generator is seeded; else 1 after error 32 of origin 85. */
int RSEED_SeedRNG(ERRLIB_ErrorStack* stack);

#endif
