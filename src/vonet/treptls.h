/*
** treptls: the SSL pair of transfer functions of the endpoint and the endpoint's other calls
** into the SSL layer (close, destroy, connection information).
**
** The SSL layer sits above this one and is not part of the build yet: the pair answers "not
** available" (code 63) and, since no SSL connection is ever made, close and destroy have
** nothing to do.  The endpoint reaches the SSL layer through these functions only.
*/
#ifndef VONET_TREPTLS_H
#define VONET_TREPTLS_H

#include "vonet/treptcp.h"

int TrEpSslSend(TrEndPoint* endpoint, const void* bytes, size_t length, uint32_t* status, size_t* count,
                int32_t* platformError, uint32_t* errorCode, ERRLIB_ErrorStack* stack);
int TrEpSslRecv(TrEndPoint* endpoint, void* buffer, size_t length, uint32_t* status, size_t* count,
                int32_t* platformError, uint32_t* errorCode, ERRLIB_ErrorStack* stack);
/* Closes the endpoint's SSL connection, when it has one; *code receives the endpoint code of a
** failure. */
int TrEpSslClose(TrEndPoint* endpoint, uint32_t* code, ERRLIB_ErrorStack* stack);
/* Frees the endpoint's SSL connection, when it has one. */
int TrEpSslDestroy(TrEndPoint* endpoint, ERRLIB_ErrorStack* stack);
int TrEpSslGetInfo(TrEndPoint* endpoint, CVSSL_ConnectionInfo* info, ERRLIB_ErrorStack* stack);

#endif
