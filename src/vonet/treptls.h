/*
** treptls: the SSL pair of transfer functions of the endpoint and the endpoint's other calls
** into the SSL layer (close, destroy, connection information).
**
** The SSL layer is built above this one, so it cannot be called by name: it registers its
** operations here once (TrEp_SetSslLayer), and the endpoint reaches it only through these
** functions.  Until a layer is registered the pair answers that SSL is not available (code 63)
** and, since no SSL connection is ever made, close and destroy have nothing to do.
*/
#ifndef VONET_TREPTLS_H
#define VONET_TREPTLS_H

#include "vonet/treptcp.h"

/* The operations an SSL layer provides.  send and recv have the pair's signature and contract
** (treptcp.h): status, count, and on failure the system error and the endpoint code; they make
** the endpoint's SSL connection on first use (endpoint->tlsConnection).  close and destroy act
** on an endpoint that has an SSL connection; close gives the endpoint code of a failure.
** pending tells whether the connection holds bytes it already decrypted, which a wait for
** readability must count as ready (the socket may have nothing more to say).  infoSize is the
** size of the layer's CVSSL_ConnectionInfo, the only buffer size getInfo may be given. */
struct TREP_SslLayer {
  TrEndPoint_SendFn send;
  TrEndPoint_RecvFn recv;
  int (*close)(TrEndPoint* endpoint, uint32_t* code, ERRLIB_ErrorStack* stack);
  int (*destroy)(TrEndPoint* endpoint, ERRLIB_ErrorStack* stack);
  int (*getInfo)(TrEndPoint* endpoint, CVSSL_ConnectionInfo* info, ERRLIB_ErrorStack* stack);
  bool (*pending)(const TrEndPoint* endpoint);
  size_t infoSize;
};

/* Registers the SSL layer for the process (null: none).  The table must outlive its use. */
void TrEp_SetSslLayer(const TREP_SslLayer* layer);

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
/* True when the endpoint's SSL connection holds decrypted bytes not yet received. */
bool TrEpSslPending(const TrEndPoint* endpoint);
/* The registered layer's size of CVSSL_ConnectionInfo; 0 without a layer. */
size_t TrEpSslInfoSize();

/* What the SSL layer needs to know of the connection besides its socket: the host name the
** endpoint was connected to (the server's certificate is checked against it, and it is part of
** the session-cache key), and the seconds the handshake may take in all (the connect's
** time-out; TREP_NO_TIMEOUT or 0 gives the send time-out, since a handshake is never waited for
** without a bound).  length counts the host's bytes, at most TREP_HOST_MAX (else 75). */
int TrEndPoint_SetTlsPeer(TrEndPoint* endpoint, const char* host, size_t length, int32_t handshakeSeconds,
                          ERRLIB_ErrorStack* stack);

#endif
