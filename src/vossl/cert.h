/*
** cert and key: the library's X.509 certificates and private keys for the SSL layer.
**
** Names as text ("C=US, O=Example, CN=host") and as 20-byte SHA-1 digests of their DER form,
** comparison and validation of a certificate against its issuer, certificate chains kept as
** cursor lists of certificate copies, and private keys copied through their DER form.
**
** Every operation returns 0, or 1 after pushing one record (origin 86 for cert, 87 for key);
** a failed library call first moves the library's errors onto the stack.  A certificate or
** key handed out is a copy that the receiver frees (CERT_Free, KEY_PrivateKey_Free); texts
** and digests are MMFLAT blocks.
*/
#ifndef VOSSL_CERT_H
#define VOSSL_CERT_H

#include <cstddef>
#include <cstdint>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "vobb/errlib.h"
#include "vobb/listlib.h"

/* A chain: the checked certificate first, each next one the issuer of the one before. */
typedef LIST_List CERT_Chain;

constexpr size_t CERT_DIGEST_SIZE = 20;

enum : int32_t {
  CERT_ERR_NO_MEMORY = 1,
  CERT_ERR_DIGEST = 12,
  CERT_ERR_EXPIRED = 36,
  CERT_ERR_NOT_YET_VALID = 37,
  CERT_ERR_SIGNATURE = 38,
  CERT_ERR_ISSUER_MISSING = 39,
  CERT_ERR_ISSUER_GIVEN = 40,
  CERT_ERR_ISSUER_MISMATCH = 41,
  CERT_ERR_START_UNREADABLE = 42,
  CERT_ERR_END_UNREADABLE = 43,
  CERT_ERR_PUBLIC_KEY = 44,
  CERT_ERR_SUBJECT = 45,
  CERT_ERR_ISSUER = 46,
  CERT_ERR_NAME_TEXT = 49,
  CERT_ERR_CHAIN = 57
};

enum : int32_t {
  KEY_ERR_NO_MEMORY = 1,
  KEY_ERR_ENCODE = 11,
  KEY_ERR_DECODE = 12
};

/* The one-line name with ", " between its components; *text is an MMFLAT block. */
int CERT_PrintOpenSSLDN(const X509_NAME* name, char** text, ERRLIB_ErrorStack* stack);
/* The step of CERT_PrintOpenSSLDN on a one-line form ("/C=US/O=A"), for names already printed. */
int CERT_PrintOneLine(const char* oneLine, char** text, ERRLIB_ErrorStack* stack);
int CERT_GetHashDN(const X509_NAME* name, uint8_t** digest, ERRLIB_ErrorStack* stack);
int CERT_GetSubjectDN(const X509* cert, char** text, ERRLIB_ErrorStack* stack);
int CERT_GetHashSubjectDN(const X509* cert, uint8_t** digest, size_t* length, ERRLIB_ErrorStack* stack);
int CERT_GetHashIssuerDN(const X509* cert, uint8_t** digest, size_t* length, ERRLIB_ErrorStack* stack);
int CERT_IsSelfSigned(const X509* cert, uint8_t* selfSigned, ERRLIB_ErrorStack* stack);
int CERT_IsEqual(const X509* a, const X509* b, uint8_t* equal, ERRLIB_ErrorStack* stack);
/* 0 when cert is within its validity period and its signature verifies with the issuer's key
** (its own when self-signed; a self-signed one takes no issuer). */
int CERT_IsValid(const X509* cert, const X509* issuer, ERRLIB_ErrorStack* stack);
int CERT_Dup(const X509* cert, X509** copy, ERRLIB_ErrorStack* stack);
void CERT_Free(X509* cert);

int CERT_Chain_Copy(CERT_Chain* chain, CERT_Chain** copy, ERRLIB_ErrorStack* stack);
/* An empty or missing stack fails (57). */
int CERT_Chain_CopyFromStack(const STACK_OF(X509)* certs, CERT_Chain** copy, ERRLIB_ErrorStack* stack);
int CERT_Chain_Destroy(CERT_Chain* chain, ERRLIB_ErrorStack* stack);
/* The certificates stay the chain's. */
int CERT_Chain_GetTopLevel(CERT_Chain* chain, X509** cert, ERRLIB_ErrorStack* stack);
/* Null past the last certificate, without an error. */
int CERT_Chain_GetNext(CERT_Chain* chain, X509** cert, ERRLIB_ErrorStack* stack);
int CERT_Chain_GetLast(CERT_Chain* chain, X509** cert, ERRLIB_ErrorStack* stack);
int CERT_Chain_Size(CERT_Chain* chain, int32_t* count, ERRLIB_ErrorStack* stack);
/* Appends a certificate the chain then owns (a failure leaves it the caller's). */
int CERT_Chain_Append(CERT_Chain* chain, X509* cert, ERRLIB_ErrorStack* stack);

int KEY_PrivateKey_Create(const uint8_t* der, size_t length, EVP_PKEY** key, ERRLIB_ErrorStack* stack);
int KEY_PrivateKey_GetDer(const EVP_PKEY* key, uint8_t** der, size_t* length, ERRLIB_ErrorStack* stack);
int KEY_PrivateKey_Copy(const EVP_PKEY* key, EVP_PKEY** copy, ERRLIB_ErrorStack* stack);
void KEY_PrivateKey_Free(EVP_PKEY* key);

#endif
