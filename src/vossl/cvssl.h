/*
** cvssl: the SSL layer over OpenSSL for the session layer.
**
** Tables of the 48 cipher suites and four protocol versions, the one-time library set-up, the
** SSL context (mode, versions, suites, key and trust managers, session caching) that is checked
** and turned into a library context once, SSL connections over one connected socket, and the
** client session cache through which a client resumes an earlier session with the same server,
** host name and settings.
**
** This library is OpenSSL 3: SSL 2.0 and 3.0 are gone, so a context runs TLS 1.0 exactly (pinned
** as minimum and maximum); a context that enables only the two old versions fails to initialise
** (16).  A suite is usable only when the library still knows its cipher name (asked once at
** CVSSL_Init); naming one it lacks is error 6, as for a suite never implemented.  TLS 1.0 and the
** anonymous suites need the library's security level 0, which is set on each context only,
** never for the process.
**
** A client context whose suites need a certificate must have a trust manager; its peer's chain
** must satisfy the library's verification (the trust manager's CA file or directory loaded into
** the verify store, the host name the endpoint connected to checked against the certificate)
** and then the trust manager; such a client never offers the anonymous suites of its list.
** Anonymous suites do not authenticate the server at all.
**
** Every operation returns 0, or 1 after pushing a record of severity 50 and origin 85 with the
** ids below (library failures first convert the library's error queue, sslerr.h).
**
** Threads: CVSSL_Init and CVSSL_DeInit may be called from any thread; a context is configured and
** initialised by one thread and then shared read-only by connections of many; a cache is shared
** under its own lock; a connection is used by one thread at a time.
*/
#ifndef VOSSL_CVSSL_H
#define VOSSL_CVSSL_H

#include <netinet/in.h>
#include <openssl/ssl.h>

#include <cstddef>
#include <cstdint>

#include "vobb/crsecmgr.h"
#include "vobb/errlib.h"
#include "vobb/maplib.h"
#include "vossl/cert.h"
#include "vossl/keymgr.h"

enum : int32_t {
  CVSSL_ERR_NO_MEMORY = 1,
  CVSSL_ERR_INITIALISED = 2,
  CVSSL_ERR_VERSION = 3,
  CVSSL_ERR_NO_VERSION_NAMED = 4,
  CVSSL_ERR_SUITE_ID = 5,
  CVSSL_ERR_NOT_IMPLEMENTED = 6,
  CVSSL_ERR_SUITE_LIST = 7,
  CVSSL_ERR_MODE = 8,
  CVSSL_ERR_ALL_SUITES = 9,
  CVSSL_ERR_NO_CERT_KIND = 11,
  CVSSL_ERR_MIXED_KINDS = 12,
  CVSSL_ERR_MODE1_NEEDS_KEYS = 13,
  CVSSL_ERR_NO_TRUST_MANAGER = 14,
  CVSSL_ERR_NO_KEY_MANAGER = 15,
  CVSSL_ERR_LIBRARY_CONTEXT = 16,
  CVSSL_ERR_KEY_REFUSED = 17,
  CVSSL_ERR_EXTRA_CERT = 18,
  CVSSL_ERR_KEY_MISMATCH = 19,
  CVSSL_ERR_CONNECTION = 20,
  CVSSL_ERR_NO_TRANSFER = 23,
  CVSSL_ERR_HANDSHAKE = 24,
  CVSSL_ERR_HANDSHAKE_SEND = 25,
  CVSSL_ERR_SEND = 26,
  CVSSL_ERR_HANDSHAKE_RECV = 27,
  CVSSL_ERR_RECV = 28,
  CVSSL_ERR_NOT_INITIALISED = 29,
  CVSSL_ERR_CIPHER_LIST = 30,
  CVSSL_ERR_SEEDING = 32,
  CVSSL_ERR_CLOSED = 33,
  CVSSL_ERR_PEER_EOF = 34,
  CVSSL_ERR_SOCKET = 35,
  CVSSL_ERR_SYSTEM = 36,
  CVSSL_ERR_CACHE_LOCK = 37,
  CVSSL_ERR_SESSION = 38,
  CVSSL_ERR_TEMP_RSA = 42,
  CVSSL_ERR_CHAIN = 43,
  CVSSL_ERR_KEY_MANAGER = 44,
  CVSSL_ERR_TRUST_MANAGER = 45,
  CVSSL_ERR_SUITE_DESC = 46,
  CVSSL_ERR_VERSION_TEXT = 47,
  CVSSL_ERR_LIBRARY_INIT = 48
};

constexpr uint32_t CVSSL_SUITE_COUNT = 48;
constexpr uint32_t CVSSL_VERSION_COUNT = 4;
constexpr size_t CVSSL_DESC_MAX = 40;

enum : uint32_t {
  CVSSL_VERSION_UNDEFINED = 0,
  CVSSL_VERSION_SSL2 = 1,
  CVSSL_VERSION_SSL3 = 2,
  CVSSL_VERSION_TLS10 = 3
};

enum : int32_t {
  CVSSL_MODE_UNSET = 0,
  CVSSL_MODE_SERVER = 1,            /* no client certificate */
  CVSSL_MODE_SERVER_REQUEST = 2,    /* client certificate requested */
  CVSSL_MODE_SERVER_REQUIRE = 3,    /* client certificate required */
  CVSSL_MODE_CLIENT = 4
};

enum class CVSSL_CertKind : uint8_t { None, Anonymous, Rsa, Dss };

struct CVSSL_CipherSuite {
  uint32_t id;
  const char* description;
  const char* libraryName;   /* null when not implemented */
  CVSSL_CertKind cert;
  bool implemented;
};

struct CVSSL_Cache {
  MAP_Map* map;              /* 20-byte key to CVSSL_CachedSession */
  CRSEC_CriticalSection lock;
};

struct CVSSL_CachedSession {
  SSL_SESSION* session;      /* one reference */
};

struct CVSSL_Context {
  SSL_CTX* library;          /* made by CVSSL_Context_Init: the context is initialised */
  EVP_PKEY* tempDh;          /* server modes: the Diffie-Hellman group handed to the library */
  int32_t mode;
  uint8_t ssl2, ssl3, tls10;
  uint32_t suiteCount;
  uint32_t* suites;          /* MMFLAT; empty: every usable suite */
  KEYMGR_Handle* keyManager;     /* not owned */
  TRUSTMGR_Handle* trustManager; /* not owned */
  CVSSL_Cache* cache;
  uint8_t cacheOwned;
  uint8_t sessionCaching;
  int32_t cacheSize;
  int32_t sessionTimeout;
  uint8_t* digest;           /* 20 bytes, MMFLAT, made when first needed */
};

enum : int32_t {
  CVSSL_STATE_CREATED = 1,
  CVSSL_STATE_HANDSHAKING = 2,
  CVSSL_STATE_ESTABLISHED = 3,
  CVSSL_STATE_WOULD_BLOCK = 4,
  CVSSL_STATE_CLOSED = 5
};

struct CVSSL_Connection {
  SSL* library;
  uint8_t* cacheKey;         /* 20 bytes, or null */
  CVSSL_CachedSession* held;
  CVSSL_Context* context;
  int32_t state;
  CERT_Chain* peerChain;     /* set by the peer check when the trust manager trusted it */
  int socket;
  int lastErrno;             /* errno of the socket BIO's last failed call */
  uint8_t closeSent;
};

struct CVSSL_ConnectionInfo {
  uint32_t cipherSuiteId;    /* 0 when the negotiated cipher is not in the table */
  char cipherSuiteDesc[CVSSL_DESC_MAX + 1];
  uint32_t versionId;
  char versionDesc[CVSSL_DESC_MAX + 1];
  CERT_Chain* peerChain;     /* a copy owned by the caller (CVSSL_ConnectionInfo_Clear), or null */
};

/* The table row of an id 0..47, or null. */
const CVSSL_CipherSuite* CVSSL_Suite(uint32_t id);
/* True when the suite is implemented and this library knows its cipher (after CVSSL_Init). */
bool CVSSL_SuiteUsable(uint32_t id);

int CVSSL_Init(ERRLIB_ErrorStack* stack);
int CVSSL_DeInit(ERRLIB_ErrorStack* stack);
int CVSSL_GetCipherSuiteID(const char* description, uint32_t* id, ERRLIB_ErrorStack* stack);
int CVSSL_GetCipherSuiteDesc(uint32_t id, const char** text, ERRLIB_ErrorStack* stack);
int CVSSL_GetVersionId(const char* text, uint32_t* id, ERRLIB_ErrorStack* stack);
int CVSSL_GetVersionDesc(uint32_t id, const char** text, ERRLIB_ErrorStack* stack);
/* flags[0..47]; *list an MMFLAT array. */
int CVSSL_BuildCipherSuitesList(const uint8_t* flags, uint32_t* count, uint32_t** list, ERRLIB_ErrorStack* stack);
int CVSSL_CipherSuites_GetCertType(const uint32_t* suites, uint32_t count, uint8_t* rsa, uint8_t* dss,
                                   ERRLIB_ErrorStack* stack);
int CVSSL_CipherSuites_GetFirstRSA(const uint32_t* suites, uint32_t count, uint32_t* id);
int CVSSL_CipherSuites_GetFirstDSA(const uint32_t* suites, uint32_t count, uint32_t* id);

int CVSSL_Context_Create(CVSSL_Context** context, ERRLIB_ErrorStack* stack);
int CVSSL_Context_SetMode(CVSSL_Context* context, int32_t mode, ERRLIB_ErrorStack* stack);
int CVSSL_Context_SetProtocolVersionsByDesc(CVSSL_Context* context, const char* const* texts, uint32_t count,
                                            ERRLIB_ErrorStack* stack);
int CVSSL_Context_SetCipherSuitesByDesc(CVSSL_Context* context, const char* const* descriptions, uint32_t count,
                                        ERRLIB_ErrorStack* stack);
int CVSSL_Context_SetAllCipherSuites(CVSSL_Context* context, ERRLIB_ErrorStack* stack);
int CVSSL_Context_SetSessionCache(CVSSL_Context* context, CVSSL_Cache* cache, ERRLIB_ErrorStack* stack);
int CVSSL_Context_SetKeyManager(CVSSL_Context* context, KEYMGR_Handle* manager, ERRLIB_ErrorStack* stack);
int CVSSL_Context_SetTrustManager(CVSSL_Context* context, TRUSTMGR_Handle* manager, ERRLIB_ErrorStack* stack);
int CVSSL_Context_SetSessionCaching(CVSSL_Context* context, uint8_t on, ERRLIB_ErrorStack* stack);
int CVSSL_Context_CheckSettings(CVSSL_Context* context, ERRLIB_ErrorStack* stack);
int CVSSL_Context_Init(CVSSL_Context* context, ERRLIB_ErrorStack* stack);
int CVSSL_Context_GetHash(CVSSL_Context* context, ERRLIB_ErrorStack* stack);
/* Key and trust managers stay the caller's. */
int CVSSL_Context_Destroy(CVSSL_Context* context, ERRLIB_ErrorStack* stack);
int CVSSL_TrustMgr_Destroy(TRUSTMGR_Handle* manager, ERRLIB_ErrorStack* stack);

/* host: the name or address the socket was connected to (client mode: checked against the
** server's certificate and part of the cache key; may be null or empty only without a trust
** manager).  The socket stays the caller's. */
int CVSSL_Connection_Create(CVSSL_Context* context, int socket, const sockaddr_in* local, const sockaddr_in* peer,
                            const char* host, CVSSL_Connection** connection, ERRLIB_ErrorStack* stack);
int CVSSL_Connection_Handshake(CVSSL_Connection* connection, ERRLIB_ErrorStack* stack);
/* 0 bytes without an error: would block, or the peer closed (CVSSL_Connection_IsClosed). */
int CVSSL_Connection_Send(CVSSL_Connection* connection, const void* data, size_t length, size_t* written,
                          ERRLIB_ErrorStack* stack);
int CVSSL_Connection_Recv(CVSSL_Connection* connection, void* buffer, size_t size, size_t* read,
                          ERRLIB_ErrorStack* stack);
int CVSSL_Connection_IsClosed(const CVSSL_Connection* connection, uint8_t* closed);
/* Sends the close notification once; always succeeds. */
int CVSSL_Connection_Close(CVSSL_Connection* connection);
int CVSSL_Connection_Destroy(CVSSL_Connection* connection, ERRLIB_ErrorStack* stack);
/* In states 3 and 4; in any other the info is cleared (id 0, no chain) and the result is 0. */
int CVSSL_Connection_GetInfo(CVSSL_Connection* connection, CVSSL_ConnectionInfo* info, ERRLIB_ErrorStack* stack);
void CVSSL_ConnectionInfo_Clear(CVSSL_ConnectionInfo* info);
uint32_t CVSSL_Connection_GetVersionId(const CVSSL_Connection* connection);
uint32_t CVSSL_Connection_GetCipherSuiteId(const CVSSL_Connection* connection);
/* Decrypted bytes waiting inside the library. */
bool CVSSL_Connection_HasPending(const CVSSL_Connection* connection);
/* True when the library resumed a cached session in the handshake. */
bool CVSSL_Connection_Resumed(const CVSSL_Connection* connection);
/* True when the last would-block waits for the socket to be writable (else readable). */
bool CVSSL_Connection_WantsWrite(const CVSSL_Connection* connection);

int CVSSL_Cache_Create(CVSSL_Cache** cache, ERRLIB_ErrorStack* stack);
int CVSSL_Cache_Destroy(CVSSL_Cache* cache, ERRLIB_ErrorStack* stack);
int CVSSL_Cache_LookupSession(CVSSL_Cache* cache, CVSSL_Connection* connection, ERRLIB_ErrorStack* stack);
int CVSSL_Cache_AddSession(CVSSL_Cache* cache, CVSSL_Connection* connection, SSL_SESSION* session,
                           ERRLIB_ErrorStack* stack);
int CVSSL_Session_Copy(const CVSSL_CachedSession* session, CVSSL_CachedSession** copy, ERRLIB_ErrorStack* stack);
void CVSSL_Session_Free(CVSSL_CachedSession* session);

/* The endpoint's SSL pair over this layer: registered by CVSSL_Init (treptls.h). */
void CVSSL_RegisterEndpointLayer();

#endif
