/*
** cvsslconn: SSL connections over one connected socket, and the client session cache (see
** cvssl.h).
**
** The library reads and writes the socket only through a BIO of our own: every call is made
** without blocking (a would-block comes back to the caller as such, and the endpoint waits with
** its own bounds) and every send carries MSG_NOSIGNAL, including the alerts the library sends
** from inside a read or a shutdown, so a peer that has gone never raises SIGPIPE.
*/
#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <strings.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "vobb/memmgr.h"
#include "vossl/cvssl.h"
#include "vossl/sslerr.h"

namespace {

// Always returns 1, the error result of every operation, so a failing path can push its record and
// leave in one statement.
int push(ERRLIB_ErrorStack* stack, int32_t id, const char* fn, int line, const char* params = nullptr) {
  ERRLIB_ErrorStack_Push(stack, ERRLIB_SEVERITY_ERROR, id, ERRLIB_ORIGIN_SSL, nullptr, nullptr, fn, line, params);
  return 1;
}

/* ---- the socket BIO ---- */

int bioWrite(BIO* bio, const char* data, int length) {
  auto* connection = static_cast<CVSSL_Connection*>(BIO_get_data(bio));
  // The library decides between "would block" and "failed" by these flags, so a flag left from an
  // earlier call would turn a hard error into an endless retry.
  BIO_clear_retry_flags(bio);
  for (;;) {
    // MSG_DONTWAIT applies to this call alone, so the caller's socket can be in blocking mode. A
    // short count is passed on as it is, and the library comes back for the rest.
    ssize_t sent = send(connection->socket, data, static_cast<size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) return static_cast<int>(sent);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      BIO_set_retry_write(bio);
      return -1;
    }
    // Kept here because later calls may overwrite errno before classify looks at it. With no retry
    // flag set, the library reports this as a system error.
    connection->lastErrno = errno;
    return -1;
  }
}

int bioRead(BIO* bio, char* buffer, int length) {
  auto* connection = static_cast<CVSSL_Connection*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  for (;;) {
    ssize_t got = recv(connection->socket, buffer, static_cast<size_t>(length), MSG_DONTWAIT);
    // A count of 0 means that the peer has ended its side of the stream. It goes up without a
    // retry flag, so it is not mistaken for a would-block.
    if (got >= 0) return static_cast<int>(got);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      BIO_set_retry_read(bio);
      return -1;
    }
    connection->lastErrno = errno;
    return -1;
  }
}

// Flush has to report success because the library flushes after its handshake messages and takes 0
// for a failure. This BIO holds no data back, so there is nothing to do. Other commands are
// answered with 0.
long bioCtrl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

// The library refuses to read or write through a BIO that is not marked as initialised.
int bioCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

// The method table is built once, under the once flag, and shared by the connections of all
// threads. It is published only after its callbacks are set. If it could not be allocated the
// result is null, which CVSSL_Connection_Create reports as id 20.
BIO_METHOD* socketMethod() {
  static BIO_METHOD* method = nullptr;
  static std::once_flag once;
  std::call_once(once, [] {
    BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "crv socket");
    if (made == nullptr) return;
    BIO_meth_set_write(made, bioWrite);
    BIO_meth_set_read(made, bioRead);
    BIO_meth_set_ctrl(made, bioCtrl);
    BIO_meth_set_create(made, bioCreate);
    method = made;
  });
  return method;
}

/* ---- outcome of a library I/O call ---- */

enum class Outcome { Done, WouldBlock, Closed, SystemError, LibraryError };


// Translates the result of the library call just made, and must follow it directly on the same
// thread, since SSL_get_error also looks at the thread's error queue. Only a would-block or a
// peer's close changes the connection's state. SystemError comes with the id to push in *systemId;
// LibraryError has already moved the library's queue to the stack, so the caller adds just its own
// id.
Outcome classify(CVSSL_Connection* c, int result, int32_t* systemId, ERRLIB_ErrorStack* stack) {
  int error = SSL_get_error(c->library, result);
  switch (error) {
    case SSL_ERROR_NONE:
      return Outcome::Done;
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
      // This state is only a marker for the caller: transfer turns it back into ESTABLISHED on the
      // next call, and the handshake replaces it with HANDSHAKING.
      c->state = CVSSL_STATE_WOULD_BLOCK;
      return Outcome::WouldBlock;
    case SSL_ERROR_ZERO_RETURN:
      c->state = CVSSL_STATE_CLOSED;
      return Outcome::Closed;
    case SSL_ERROR_SYSCALL:
      // A queued library error says more than errno, so it is converted below instead of being
      // reported as a socket failure.
      if (ERR_peek_error() != 0) break;
      *systemId = result == 0 ? CVSSL_ERR_PEER_EOF : result == -1 ? CVSSL_ERR_SOCKET : CVSSL_ERR_SYSTEM;
      // Gives the caller the errno of the failed socket call. For example, when recv fails with
      // ECONNRESET, bioRead stores it, SSL_read returns -1, the id becomes 35 and errno is
      // ECONNRESET again.
      if (*systemId == CVSSL_ERR_SOCKET) errno = c->lastErrno;
      return Outcome::SystemError;
    case SSL_ERROR_SSL:
      /* A peer that closed the socket without closing the session is no failure of the library. */
      if (ERR_GET_REASON(ERR_peek_last_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
        // The entry is dropped rather than converted, because the event is reported through id 34
        // alone.
        ERR_clear_error();
        *systemId = CVSSL_ERR_PEER_EOF;
        return Outcome::SystemError;
      }
      break;
    default:
      break;
  }
  SSL_ConvertOpenSSLErrorStack(stack);
  return Outcome::LibraryError;
}

bool isClient(const CVSSL_Connection* c) { return c->context->mode == CVSSL_MODE_CLIENT; }

// The map owns its values. Removing an entry or destroying the map with this callback gives up the
// cache's reference to the session.
void releaseCached(void*, size_t, void* value) { CVSSL_Session_Free(static_cast<CVSSL_CachedSession*>(value)); }

// Builds the key as SHA-1 over the context's digest, the peer address and the host name. The first
// two have fixed sizes and the name comes last, so no separator is needed: with a 16-byte
// sockaddr_in and host "db1", 20 + 16 + 3 = 39 bytes are hashed. The connection owns the key, and
// cacheKey is set only on success.
int makeCacheKey(CVSSL_Connection* c, const sockaddr_in* peer, const char* host, ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "CVSSL_Connection_Create";
  // Has to come first: it makes sure that the context's digest, hashed below, exists.
  if (CVSSL_Context_GetHash(c->context, stack) != 0) return 1;
  sockaddr_in address;
  // The whole structure is hashed, padding included. Clearing it and copying just the three
  // meaningful fields gives the same server the same key each time; a null peer is hashed as an
  // all-zero address.
  std::memset(&address, 0, sizeof address);
  if (peer != nullptr) {
    address.sin_family = peer->sin_family;
    address.sin_port = peer->sin_port;
    address.sin_addr = peer->sin_addr;
  }
  auto* key = static_cast<uint8_t*>(MMFLAT_MALLOC(CERT_DIGEST_SIZE, stack));
  if (key == nullptr) return push(stack, CVSSL_ERR_NO_MEMORY, kFn, __LINE__);
  EVP_MD_CTX* sha = EVP_MD_CTX_new();
  unsigned int size = 0;
  /* The host name is part of the key: a session is never resumed under a name whose check it
  ** did not pass. */
  bool ok = sha != nullptr && EVP_DigestInit_ex(sha, EVP_sha1(), nullptr) == 1 &&
            EVP_DigestUpdate(sha, c->context->digest, CERT_DIGEST_SIZE) == 1 &&
            EVP_DigestUpdate(sha, &address, sizeof address) == 1 &&
            EVP_DigestUpdate(sha, host != nullptr ? host : "", host != nullptr ? std::strlen(host) : 0) == 1 &&
            EVP_DigestFinal_ex(sha, key, &size) == 1;
  EVP_MD_CTX_free(sha);
  if (!ok) {
    MMFLAT_FREE(key, stack);
    SSL_ConvertOpenSSLErrorStack(stack);
    return push(stack, CVSSL_ERR_NO_MEMORY, kFn, __LINE__);
  }
  c->cacheKey = key;
  return 0;
}

bool isAddressLiteral(const char* host) {
  unsigned char buffer[sizeof(in6_addr)];
  return inet_pton(AF_INET, host, buffer) == 1 || inet_pton(AF_INET6, host, buffer) == 1;
}

}  // namespace

int CVSSL_Connection_Create(CVSSL_Context* context, int socket, const sockaddr_in*, const sockaddr_in* peer,
                            const char* host, CVSSL_Connection** connection, ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "CVSSL_Connection_Create";
  // A context without a library context has not been through CVSSL_Context_Init.
  if (context == nullptr || context->library == nullptr || connection == nullptr)
    return push(stack, CVSSL_ERR_NOT_INITIALISED, kFn, __LINE__);
  const bool client = context->mode == CVSSL_MODE_CLIENT;
  const bool hostGiven = host != nullptr && host[0] != '\0';
  /* A certificate that cannot be matched to a name proves nothing about the server. */
  if (client && context->trustManager != nullptr && !hostGiven)
    return push(stack, CVSSL_ERR_CONNECTION, kFn, __LINE__, "no host name to check the certificate against");
  // Zeroed memory matters: the key, the held session and the peer chain start as null, and
  // closeSent as 0.
  auto* c = static_cast<CVSSL_Connection*>(MMFLAT_CALLOC(sizeof(CVSSL_Connection), stack));
  if (c == nullptr) return push(stack, CVSSL_ERR_NO_MEMORY, kFn, __LINE__);
  c->context = context;
  c->socket = socket;
  c->library = SSL_new(context->library);
  BIO_METHOD* method = socketMethod();
  // Made only when both the SSL object and the method exist, so the one null test below covers all
  // three failures.
  BIO* bio = c->library != nullptr && method != nullptr ? BIO_new(method) : nullptr;
  int failed = 0;
  if (bio == nullptr) {
    failed = 1;
  } else {
    // The BIO and the SSL object both keep this bare pointer, so the connection must stay at its
    // address until SSL_free.
    BIO_set_data(bio, c);
    // With the same BIO for reading and writing, the SSL object takes over the single reference;
    // SSL_free releases the BIO too.
    SSL_set_bio(c->library, bio, bio);
    SSL_set_app_data(c->library, c);
    if (client) {
      SSL_set_connect_state(c->library);
      if (hostGiven) {
        X509_VERIFY_PARAM* param = SSL_get0_param(c->library);
        if (isAddressLiteral(host)) {
          if (X509_VERIFY_PARAM_set1_ip_asc(param, host) != 1) failed = 1;
        } else if (X509_VERIFY_PARAM_set1_host(param, host, 0) != 1 || SSL_set_tlsext_host_name(c->library, host) != 1) {
          failed = 1;
        }
      }
    } else {
      SSL_set_accept_state(c->library);
    }
  }
  if (failed != 0) {
    SSL_ConvertOpenSSLErrorStack(stack);
    // Also right when SSL_new failed, as SSL_free accepts null. An attached BIO goes with it.
    SSL_free(c->library);
    MMFLAT_FREE(c, stack);
    return push(stack, CVSSL_ERR_CONNECTION, kFn, __LINE__);
  }
  // Only a client with a cache gets a key. Elsewhere cacheKey stays null, and the handshake then
  // leaves the cache alone.
  if (client && context->cache != nullptr && makeCacheKey(c, peer, host, stack) != 0) {
    SSL_free(c->library);
    MMFLAT_FREE(c, stack);
    return 1;
  }
  // Nothing has been sent yet: the first handshake, send or receive starts the traffic.
  c->state = CVSSL_STATE_CREATED;
  *connection = c;
  return 0;
}

// Makes one non-blocking step. A result of 0 means finished, still waiting or closed by the peer,
// and the state tells which: 3, 2 or 5. In state 2 the caller waits for the socket and calls
// again.
int CVSSL_Connection_Handshake(CVSSL_Connection* c, ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "CVSSL_Connection_Handshake";
  if (c == nullptr) return push(stack, CVSSL_ERR_NO_TRANSFER, kFn, __LINE__);
  const bool client = isClient(c);
  // Remembered so that the session is stored only when the first handshake completes, not when
  // this is called again on an established connection.
  const int32_t before = c->state;
  int result = 0;
  /* The outcome is read from the thread's error queue: what an earlier call (ours or another
  ** user's of the library) left there must not be taken for this call's failure. */
  ERR_clear_error();
  switch (c->state) {
    case CVSSL_STATE_CREATED:
      if (client && c->context->cache != nullptr && c->cacheKey != nullptr) {
        if (CVSSL_Cache_LookupSession(c->context->cache, c, stack) != 0) return push(stack, CVSSL_ERR_SESSION, kFn, __LINE__);
        // Must precede SSL_connect, which offers the session to the server. The library takes its
        // own reference, so held still belongs to the connection. A server that declines simply
        // gets a full handshake.
        if (c->held != nullptr) SSL_set_session(c->library, c->held->session);
      }
      // Set before the call, so a repeat after a would-block continues the handshake without a
      // second cache lookup.
      c->state = CVSSL_STATE_HANDSHAKING;
      result = client ? SSL_connect(c->library) : SSL_accept(c->library);
      break;
    case CVSSL_STATE_HANDSHAKING:
      result = client ? SSL_connect(c->library) : SSL_accept(c->library);
      break;
    case CVSSL_STATE_ESTABLISHED:
      // Returns 1 at once unless the library itself has a handshake in progress.
      result = SSL_do_handshake(c->library);
      break;
    case CVSSL_STATE_CLOSED:
      return push(stack, CVSSL_ERR_CLOSED, kFn, __LINE__);
    // WOULD_BLOCK lands here as well: it belongs to transfers, which reset it themselves.
    default:
      return push(stack, CVSSL_ERR_NO_TRANSFER, kFn, __LINE__);
  }
  int32_t systemId = 0;
  Outcome outcome = classify(c, result, &systemId, stack);
  if (outcome == Outcome::SystemError) return push(stack, systemId, kFn, __LINE__);
  if (outcome == Outcome::LibraryError) return push(stack, CVSSL_ERR_HANDSHAKE, kFn, __LINE__);
  if (outcome == Outcome::WouldBlock) {
    // Replaces the WOULD_BLOCK set by classify, which transfer would take for an established
    // connection.
    c->state = CVSSL_STATE_HANDSHAKING;
    return 0;
  }
  if (c->state != CVSSL_STATE_CLOSED) c->state = CVSSL_STATE_ESTABLISHED;
  if (c->state == CVSSL_STATE_ESTABLISHED && before != CVSSL_STATE_ESTABLISHED && client &&
      c->context->cache != nullptr && c->cacheKey != nullptr) {
    // This call adds a reference, and CVSSL_Cache_AddSession takes it over whether it succeeds or
    // not, so it must not be freed here. If storing fails the result is id 38, although the state
    // is already ESTABLISHED.
    SSL_SESSION* session = SSL_get1_session(c->library);
    if (session == nullptr || CVSSL_Cache_AddSession(c->context->cache, c, session, stack) != 0)
      return push(stack, CVSSL_ERR_SESSION, kFn, __LINE__);
  }
  return 0;
}

namespace {

/* The transfer loop shared by send and receive. */
template <typename Transfer>
int transfer(CVSSL_Connection* c, size_t* moved, int32_t handshakeId, int32_t libraryId, const char* fn,
             Transfer io, ERRLIB_ErrorStack* stack) {
  *moved = 0;
  // Limits a call to one handshake step, so it never spins on a socket that is not ready. On a new
  // connection the first send goes from state 1 to 2 and returns 0 bytes; a later call finishes
  // the handshake, reaches state 3 and writes in the same pass.
  bool ran = false;
  for (;;) {
    switch (c->state) {
      case CVSSL_STATE_CREATED:
        if (CVSSL_Connection_Handshake(c, stack) != 0) return push(stack, handshakeId, fn, __LINE__);
        ran = true;
        // Looks at the state again, which the handshake may have left as HANDSHAKING, ESTABLISHED
        // or CLOSED.
        continue;
      case CVSSL_STATE_HANDSHAKING:
        if (ran) return 0;
        if (CVSSL_Connection_Handshake(c, stack) != 0) return push(stack, handshakeId, fn, __LINE__);
        ran = true;
        continue;
      case CVSSL_STATE_ESTABLISHED: {
        ERR_clear_error();  /* as for the handshake: only this call's errors count */
        int result = io();
        int32_t systemId = 0;
        Outcome outcome = classify(c, result, &systemId, stack);
        if (outcome == Outcome::SystemError) return push(stack, systemId, fn, __LINE__);
        if (outcome == Outcome::LibraryError) return push(stack, libraryId, fn, __LINE__);
        // A would-block and the peer's close notification both leave *moved at 0 and return 0.
        // After the close the state is CLOSED, so the next call fails with id 33.
        if (outcome == Outcome::Done && result > 0) *moved = static_cast<size_t>(result);
        return 0;
      }
      case CVSSL_STATE_WOULD_BLOCK:
        // The session itself was never interrupted, so the operation is simply tried again.
        // OpenSSL expects a write that would have blocked to be repeated with the same data.
        c->state = CVSSL_STATE_ESTABLISHED;
        continue;
      case CVSSL_STATE_CLOSED:
        return push(stack, CVSSL_ERR_CLOSED, fn, __LINE__);
      default:
        return push(stack, CVSSL_ERR_NO_TRANSFER, fn, __LINE__);
    }
  }
}

// The library takes an int: 3000000000 would not fit, so it becomes 0x40000000 (1073741824). The
// count handed back tells the caller how much is left for further calls.
int clampLength(size_t length) { return length > 0x40000000u ? 0x40000000 : static_cast<int>(length); }

}  // namespace

int CVSSL_Connection_Send(CVSSL_Connection* c, const void* data, size_t length, size_t* written,
                          ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "CVSSL_Connection_Send";
  if (c == nullptr || data == nullptr || written == nullptr) return push(stack, CVSSL_ERR_NO_TRANSFER, kFn, __LINE__);
  // Answered before the state is looked at, so an empty send starts no handshake and succeeds even
  // on a closed connection. SSL_write is not defined for a length of 0.
  if (length == 0) return *written = 0, 0;
  return transfer(c, written, CVSSL_ERR_HANDSHAKE_SEND, CVSSL_ERR_SEND, kFn,
                  [&] { return SSL_write(c->library, data, clampLength(length)); }, stack);
}

int CVSSL_Connection_Recv(CVSSL_Connection* c, void* buffer, size_t size, size_t* read, ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "CVSSL_Connection_Recv";
  if (c == nullptr || buffer == nullptr || read == nullptr) return push(stack, CVSSL_ERR_NO_TRANSFER, kFn, __LINE__);
  // As for an empty send: no handshake, no look at the state.
  if (size == 0) return *read = 0, 0;
  return transfer(c, read, CVSSL_ERR_HANDSHAKE_RECV, CVSSL_ERR_RECV, kFn,
                  [&] { return SSL_read(c->library, buffer, clampLength(size)); }, stack);
}

// Tells the two meanings of a 0-byte transfer apart. Only the peer's close notification or our own
// CVSSL_Connection_Close sets the state; a null connection counts as not closed.
int CVSSL_Connection_IsClosed(const CVSSL_Connection* c, uint8_t* closed) {
  *closed = c != nullptr && c->state == CVSSL_STATE_CLOSED ? 1 : 0;
  return 0;
}

int CVSSL_Connection_Close(CVSSL_Connection* c) {
  if (c == nullptr) return 0;
  // The library rejects a shutdown during a handshake, so the notification is skipped then. A
  // single call sends ours without waiting for the peer's answer.
  if (c->closeSent == 0 && SSL_is_init_finished(c->library)) SSL_shutdown(c->library);
  c->closeSent = 1;
  // The outcome of the shutdown is ignored on purpose, so its errors must not stay in the thread's
  // queue for the next call.
  ERR_clear_error();
  c->state = CVSSL_STATE_CLOSED;
  return 0;
}

// Sends no close notification; that takes a CVSSL_Connection_Close beforehand. The socket is left
// open.
int CVSSL_Connection_Destroy(CVSSL_Connection* c, ERRLIB_ErrorStack* stack) {
  if (c == nullptr) return 0;
  int rc = 0;
  if (CERT_Chain_Destroy(c->peerChain, stack) != 0) rc = 1;
  // Comes before the connection is freed, as the SSL object and its BIO point to it.
  SSL_free(c->library);
  CVSSL_Session_Free(c->held);
  MMFLAT_FREE(c->cacheKey, stack);
  MMFLAT_FREE(c, stack);
  return rc;
}

uint32_t CVSSL_Connection_GetVersionId(const CVSSL_Connection* c) {
  if (c == nullptr) return CVSSL_VERSION_UNDEFINED;
  // Maps the protocol number to the table's id: 0x0301 is TLS 1.0 and gives 3. Versions outside
  // the table give 0.
  switch (SSL_version(c->library)) {
    case 0x0002: return CVSSL_VERSION_SSL2;
    case SSL3_VERSION: return CVSSL_VERSION_SSL3;
    case TLS1_VERSION: return CVSSL_VERSION_TLS10;
    default: return CVSSL_VERSION_UNDEFINED;
  }
}

uint32_t CVSSL_Connection_GetCipherSuiteId(const CVSSL_Connection* c) {
  const SSL_CIPHER* cipher = c != nullptr ? SSL_get_current_cipher(c->library) : nullptr;
  const char* name = cipher != nullptr ? SSL_CIPHER_get_name(cipher) : nullptr;
  if (name == nullptr) return 0;
  // Starts at 1 because 0 is the answer for "not found". The library's name is compared without
  // regard to case, and rows without a library name are passed over.
  for (uint32_t id = 1; id < CVSSL_SUITE_COUNT; ++id) {
    const CVSSL_CipherSuite* suite = CVSSL_Suite(id);
    if (suite->libraryName != nullptr && strcasecmp(suite->libraryName, name) == 0) return id;
  }
  return 0;
}

// The info must have been zeroed or filled by CVSSL_Connection_GetInfo, since its chain pointer is
// used. Zeroing it afterwards prevents a second release of the same chain.
void CVSSL_ConnectionInfo_Clear(CVSSL_ConnectionInfo* info) {
  if (info == nullptr) return;
  CERT_Chain_Destroy(info->peerChain, nullptr);
  std::memset(info, 0, sizeof *info);
}

int CVSSL_Connection_GetInfo(CVSSL_Connection* c, CVSSL_ConnectionInfo* info, ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "CVSSL_Connection_GetInfo";
  if (c == nullptr || info == nullptr) return push(stack, CVSSL_ERR_NO_TRANSFER, kFn, __LINE__);
  // Overwrites without releasing: an info that still holds a chain has to go through
  // CVSSL_ConnectionInfo_Clear first.
  std::memset(info, 0, sizeof *info);
  if (c->state != CVSSL_STATE_ESTABLISHED && c->state != CVSSL_STATE_WOULD_BLOCK) return 0;
  const char* text = nullptr;
  info->cipherSuiteId = CVSSL_Connection_GetCipherSuiteId(c);
  if (CVSSL_GetCipherSuiteDesc(info->cipherSuiteId, &text, stack) != 0) return 1;
  // Copies at most 40 characters into 41 zeroed bytes, so the text always ends in a zero even when
  // it is cut.
  std::strncpy(info->cipherSuiteDesc, text, CVSSL_DESC_MAX);
  info->versionId = CVSSL_Connection_GetVersionId(c);
  if (CVSSL_GetVersionDesc(info->versionId, &text, stack) != 0) return 1;
  std::strncpy(info->versionDesc, text, CVSSL_DESC_MAX);
  // The info gets its own chain, so it can outlive the connection.
  if (c->peerChain != nullptr && CERT_Chain_Copy(c->peerChain, &info->peerChain, stack) != 0) {
    std::memset(info, 0, sizeof *info);
    return push(stack, CVSSL_ERR_CHAIN, kFn, __LINE__);
  }
  return 0;
}

// Worth asking before waiting for the socket to be readable: these bytes have already left it, so
// the wait would not notice them.
bool CVSSL_Connection_HasPending(const CVSSL_Connection* c) { return c != nullptr && SSL_pending(c->library) > 0; }

bool CVSSL_Connection_Resumed(const CVSSL_Connection* c) { return c != nullptr && SSL_session_reused(c->library) == 1; }

// The direction is the library's, not the caller's: a receive may have to wait for writing, and a
// send for reading.
bool CVSSL_Connection_WantsWrite(const CVSSL_Connection* c) { return c != nullptr && SSL_want_write(c->library) != 0; }

/* ---- the client session cache ---- */

int CVSSL_Cache_Create(CVSSL_Cache** cache, ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "CVSSL_Cache_Create";
  if (cache == nullptr) return push(stack, CVSSL_ERR_NO_MEMORY, kFn, __LINE__);
  auto* made = static_cast<CVSSL_Cache*>(MMFLAT_CALLOC(sizeof(CVSSL_Cache), stack));
  if (made == nullptr) return push(stack, CVSSL_ERR_NO_MEMORY, kFn, __LINE__);
  made->map = MAP_Create(0, nullptr, nullptr);
  if (made->map == nullptr) {
    MMFLAT_FREE(made, stack);
    return push(stack, CVSSL_ERR_NO_MEMORY, kFn, __LINE__);
  }
  // The lock is made last, so a failure here has just the map and the structure to undo.
  if (CRSEC_Init(&made->lock, stack) != 0) {
    MAP_Destroy(made->map, nullptr);
    MMFLAT_FREE(made, stack);
    return push(stack, CVSSL_ERR_CACHE_LOCK, kFn, __LINE__);
  }
  *cache = made;
  return 0;
}

// Does not take the lock, so no other thread may still be using the cache. Sessions held by
// connections survive, since each holds its own reference.
int CVSSL_Cache_Destroy(CVSSL_Cache* cache, ERRLIB_ErrorStack* stack) {
  if (cache == nullptr) return 0;
  int rc = 0;
  MAP_Destroy(cache->map, releaseCached);
  if (CRSEC_Delete(&cache->lock, stack) != 0) rc = push(stack, CVSSL_ERR_CACHE_LOCK, "CVSSL_Cache_Destroy", __LINE__);
  MMFLAT_FREE(cache, stack);
  return rc;
}

// Makes a new wrapper around the same SSL_SESSION and adds a reference; the session data is not
// duplicated. Each copy needs its own CVSSL_Session_Free.
int CVSSL_Session_Copy(const CVSSL_CachedSession* session, CVSSL_CachedSession** copy, ERRLIB_ErrorStack* stack) {
  auto* made = static_cast<CVSSL_CachedSession*>(MMFLAT_MALLOC(sizeof(CVSSL_CachedSession), stack));
  if (made == nullptr) return push(stack, CVSSL_ERR_NO_MEMORY, "CVSSL_Session_Copy", __LINE__);
  SSL_SESSION_up_ref(session->session);
  made->session = session->session;
  *copy = made;
  return 0;
}

void CVSSL_Session_Free(CVSSL_CachedSession* session) {
  if (session == nullptr) return;
  SSL_SESSION_free(session->session);
  MMFLAT_FREE(session, nullptr);
}

// Leaves in c->held a reference to the session stored under the connection's key. Finding none is
// no error: the result is 0 with held null, and a full handshake follows.
int CVSSL_Cache_LookupSession(CVSSL_Cache* cache, CVSSL_Connection* c, ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "CVSSL_Cache_LookupSession";
  if (cache == nullptr || c == nullptr || c->cacheKey == nullptr) return push(stack, CVSSL_ERR_SESSION, kFn, __LINE__);
  if (CRSEC_Enter(&cache->lock, stack) != 0) return push(stack, CVSSL_ERR_CACHE_LOCK, kFn, __LINE__);
  int rc = 0;
  CVSSL_Session_Free(c->held);
  c->held = nullptr;
  LST_Node* node = MAP_Find(cache->map, nullptr, nullptr, c->cacheKey, CERT_DIGEST_SIZE);
  // The reference is taken under the lock; otherwise another thread could remove the entry and
  // free its session between the find and the copy.
  if (node != nullptr && CVSSL_Session_Copy(static_cast<CVSSL_CachedSession*>(node->data), &c->held, stack) != 0)
    rc = push(stack, CVSSL_ERR_SESSION, kFn, __LINE__);
  if (CRSEC_Leave(&cache->lock, stack) != 0) rc = push(stack, CVSSL_ERR_CACHE_LOCK, kFn, __LINE__);
  return rc;
}

// Takes over the caller's session reference on every path, including the failing ones. Afterwards
// the connection and the map each hold a reference of their own.
int CVSSL_Cache_AddSession(CVSSL_Cache* cache, CVSSL_Connection* c, SSL_SESSION* session, ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "CVSSL_Cache_AddSession";
  if (cache == nullptr || c == nullptr || c->cacheKey == nullptr || session == nullptr) {
    SSL_SESSION_free(session);
    return push(stack, CVSSL_ERR_SESSION, kFn, __LINE__);
  }
  if (CRSEC_Enter(&cache->lock, stack) != 0) {
    SSL_SESSION_free(session);
    return push(stack, CVSSL_ERR_CACHE_LOCK, kFn, __LINE__);
  }
  int rc = 0;
  LST_Node* node = MAP_Find(cache->map, nullptr, nullptr, c->cacheKey, CERT_DIGEST_SIZE);
  // Comparing pointers is enough: after a resumption the library can still be using the very
  // object it was offered, while a full handshake creates a new one.
  if (c->held != nullptr && c->held->session == session) {
    /* Resumed: the cache keeps (or gets back) the session this connection was offered. */
    SSL_SESSION_free(session);
    // Another connection with the same key may have replaced or removed the entry since the
    // lookup; if it is still there, nothing needs storing.
    if (node == nullptr || static_cast<CVSSL_CachedSession*>(node->data)->session != session) {
      if (node != nullptr) MAP_RemoveEntry(cache->map, node, releaseCached);
      CVSSL_CachedSession* copy = nullptr;
      if (CVSSL_Session_Copy(c->held, &copy, stack) != 0 ||
          MAP_Insert(cache->map, nullptr, nullptr, c->cacheKey, CERT_DIGEST_SIZE, copy) == nullptr) {
        // Covers both failures: copy is null when the copying failed, and still ours when the
        // insertion did.
        CVSSL_Session_Free(copy);
        rc = push(stack, CVSSL_ERR_SESSION, kFn, __LINE__);
      }
    }
  } else {
    // The new session replaces the old one, so a key keeps one entry. Connections that were
    // offered the old session still hold their own references.
    if (node != nullptr) MAP_RemoveEntry(cache->map, node, releaseCached);
    CVSSL_Session_Free(c->held);
    c->held = nullptr;
    auto* held = static_cast<CVSSL_CachedSession*>(MMFLAT_MALLOC(sizeof(CVSSL_CachedSession), stack));
    if (held == nullptr) {
      SSL_SESSION_free(session);
      rc = push(stack, CVSSL_ERR_SESSION, kFn, __LINE__);
    } else {
      // The caller's reference moves into held without being counted again; the copy for the map
      // below adds one.
      held->session = session;
      c->held = held;
      CVSSL_CachedSession* copy = nullptr;
      if (CVSSL_Session_Copy(held, &copy, stack) != 0 ||
          MAP_Insert(cache->map, nullptr, nullptr, c->cacheKey, CERT_DIGEST_SIZE, copy) == nullptr) {
        CVSSL_Session_Free(copy);
        rc = push(stack, CVSSL_ERR_SESSION, kFn, __LINE__);
      }
    }
  }
  // Reached on every path that entered the lock. A failure to leave it overrides the earlier
  // result.
  if (CRSEC_Leave(&cache->lock, stack) != 0) rc = push(stack, CVSSL_ERR_CACHE_LOCK, kFn, __LINE__);
  return rc;
}
