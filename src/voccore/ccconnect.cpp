/*
** ccconnect: DoConnect and the LDAP look-up (see ccconnect.h).
*/
#include "voccore/ccconnect.h"

#include <dlfcn.h>
#include <strings.h>
#include <sys/time.h>

#include <atomic>
#include <cstring>
#include <string>

#include "vobb/memmgr.h"
#include "vobb/strlib.h"
#include "vobb/strmlib.h"
#include "vobb/translit.h"
#include "vonet/sesmgr.h"
#include "voccore/cccntxt.h"
#include "voccore/ccdes.h"
#include "voccore/ccldxlit.h"
#include "voccore/ccnegot.h"
#include "voccore/ccprop.h"
#include "voccore/ccssl.h"
#include "voccore/ccutil.h"

namespace {

std::atomic<CL_SessionConnectFn> sessionConnect{nullptr};

constexpr uint32_t kConnectBufferSize = 512;
constexpr size_t kServiceUrlMax = 1024;
constexpr int32_t kNoTimeLimit = 0x7FFFFFFF;

const char* textOf(const STR_String* s) {
  const char* t = STR_Get(s);
  return t != nullptr ? t : "";
}

void post(LAMBIC_VerbCall* call, uint32_t number) { CCCNTXT_PostDiagCode(call, number, call->request->verb); }

void postText(LAMBIC_VerbCall* call, uint32_t number, const char* text) {
  MSGMGR_Arg argument = MSGMGR_TextArg(text != nullptr ? text : "");
  MSGMGR_Args arguments{&argument, 1};
  CCCNTXT_PostDiagCode(call, number, call->request->verb, &arguments);
}

/* ---- the LDAP client library, loaded for one look-up ---- */

/* Values of the OpenLDAP client API this look-up relies on. */
constexpr int kOptDeref = 0x02;
constexpr int kOptTimeLimit = 0x04;
constexpr int kOptReferrals = 0x08;
constexpr int kOptProtocolVersion = 0x11;
constexpr int kOptNetworkTimeout = 0x5005;
constexpr int kDerefAlways = 3;
constexpr int kVersion3 = 3;
constexpr int kScopeBase = 0;

struct LdapApi {
  void* (*init)(const char*, int);
  int (*setOption)(void*, int, const void*);
  int (*searchExtS)(void*, const char*, int, const char*, char**, int, void**, void**, struct timeval*, int, void**);
  int (*countEntries)(void*, void*);
  void* (*firstEntry)(void*, void*);
  int (*msgType)(void*);
  char* (*firstAttribute)(void*, void*, void**);
  char* (*nextAttribute)(void*, void*, void*);
  char** (*getValues)(void*, void*, const char*);
  int (*countValues)(char**);
  void (*valueFree)(char**);
  void (*memFree)(void*);
  void (*berFree)(void*, int);
  int (*msgFree)(void*);
  int (*unbindS)(void*);
  char* (*err2string)(int);
};

/* All sixteen must resolve, although three are never called.  ber_free lives in liblber, which
** libldap pulls in: dlsym on the libldap handle finds it there. */
bool resolve(void* library, LdapApi* api) {
  struct Entry {
    const char* name;
    void** slot;
  } entries[] = {
      {"ldap_init", reinterpret_cast<void**>(&api->init)},
      {"ldap_set_option", reinterpret_cast<void**>(&api->setOption)},
      {"ldap_search_ext_s", reinterpret_cast<void**>(&api->searchExtS)},
      {"ldap_count_entries", reinterpret_cast<void**>(&api->countEntries)},
      {"ldap_first_entry", reinterpret_cast<void**>(&api->firstEntry)},
      {"ldap_msgtype", reinterpret_cast<void**>(&api->msgType)},
      {"ldap_first_attribute", reinterpret_cast<void**>(&api->firstAttribute)},
      {"ldap_next_attribute", reinterpret_cast<void**>(&api->nextAttribute)},
      {"ldap_get_values", reinterpret_cast<void**>(&api->getValues)},
      {"ldap_count_values", reinterpret_cast<void**>(&api->countValues)},
      {"ldap_value_free", reinterpret_cast<void**>(&api->valueFree)},
      {"ldap_memfree", reinterpret_cast<void**>(&api->memFree)},
      {"ber_free", reinterpret_cast<void**>(&api->berFree)},
      {"ldap_msgfree", reinterpret_cast<void**>(&api->msgFree)},
      {"ldap_unbind_s", reinterpret_cast<void**>(&api->unbindS)},
      {"ldap_err2string", reinterpret_cast<void**>(&api->err2string)},
  };
  for (Entry& e : entries) {
    *e.slot = dlsym(library, e.name);
    if (*e.slot == nullptr) return false;
  }
  return true;
}

/* What a look-up holds; released in the order the library wants whatever step failed. */
struct LdapSession {
  void* library = nullptr;
  LdapApi api{};
  void* ld = nullptr;
  void* result = nullptr;
  void* ber = nullptr;
  char* attribute = nullptr;
  char** values = nullptr;

  void releaseObjects() {
    if (values != nullptr) api.valueFree(values);
    values = nullptr;
    if (attribute != nullptr) api.memFree(attribute);
    attribute = nullptr;
    if (ber != nullptr) api.berFree(ber, 0);
    ber = nullptr;
    if (result != nullptr) api.msgFree(result);
    result = nullptr;
    if (ld != nullptr) api.unbindS(ld);
    ld = nullptr;
  }
  /* false when the library would not unload. */
  bool unload() {
    if (library == nullptr) return true;
    int rc = dlclose(library);
    library = nullptr;
    return rc == 0;
  }
};

/* Leading decimal digits, as the C library reads a number; anything else ends it. */
long leadingNumber(const char* text) {
  long value = 0;
  bool negative = false;
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    if (value > 0x7FFFFFFFL) return negative ? -0x7FFFFFFFL : 0x7FFFFFFFL;
  }
  return negative ? -value : value;
}

/* Looks the server's address up: host and port name the directory server and are replaced by
** the entry's values; the entry may also name the server data source and switch SSL on. */
int ldapLookup(LAMBIC_VerbCall* call, std::string* encrypted, bool* encryptedGiven) {
  CCCNTXT_Connection* c = call->connection;
  const CCU_Globals& g = CCU_State();
  if (textOf(&c->host)[0] == '\0') {
    post(call, CL_DIAG_LDAP);
    post(call, CL_DIAG_NO_HOST);
    return 2;
  }
  if (textOf(&c->ldapEntry)[0] == '\0') {
    post(call, CL_DIAG_LDAP);
    post(call, CL_DIAG_NO_LDAP_ENTRY);
    return 2;
  }
  const char* portText = textOf(&c->port);
  const int port = portText[0] == '\0' ? CL_LDAP_DEFAULT_PORT : int(leadingNumber(portText));

  LdapSession s;
  auto fail = [&]() {
    s.releaseObjects();
    if (!s.unload()) CCU_Trace(CCU_TRACE_ERRORS, nullptr, "CL_Connect: unloading the LDAP library failed");
    return 2;
  };
  /* Unloaded after the look-up as far as this code goes, yet kept mapped: libldap sets up
  ** process-wide state on first use that nothing frees, so a real unload would lose that state
  ** on every look-up, and a driver that connects often would leak it each time. */
  s.library = dlopen(g.ldapSharedObject.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (s.library == nullptr || !resolve(s.library, &s.api)) {
    postText(call, CL_DIAG_LDAP_LOAD, g.ldapSharedObject.c_str());
    return fail();
  }
  s.ld = s.api.init(textOf(&c->host), port);
  if (s.ld == nullptr) {
    post(call, CL_DIAG_LDAP);
    post(call, CL_DIAG_LDAP_OPEN);
    return fail();
  }
  auto ldapError = [&](int rc) {
    post(call, CL_DIAG_LDAP);
    const char* text = s.api.err2string(rc);
    postText(call, CL_DIAG_LDAP_ERROR, text);
    return fail();
  };
  /* The search is bounded by the connect time-out (0x7FFFFFFF: no limit): a directory that
  ** accepts the connection and stays silent must not hold the connect for ever. */
  const bool bounded = c->connectTimeout > 0 && c->connectTimeout != kNoTimeLimit;
  struct timeval limit {};
  limit.tv_sec = bounded ? c->connectTimeout : 0;
  int version = kVersion3;
  int deref = kDerefAlways;
  int seconds = bounded ? c->connectTimeout : 0;
  int rc = s.api.setOption(s.ld, kOptProtocolVersion, &version);
  if (rc == 0) rc = s.api.setOption(s.ld, kOptDeref, &deref);
  if (rc == 0) rc = s.api.setOption(s.ld, kOptReferrals, reinterpret_cast<const void*>(1));
  if (rc == 0 && bounded) rc = s.api.setOption(s.ld, kOptNetworkTimeout, &limit);
  if (rc == 0 && bounded) rc = s.api.setOption(s.ld, kOptTimeLimit, &seconds);
  if (rc != 0) return ldapError(rc);

  const std::string* names[] = {&g.ldapHostAttribute, &g.ldapPortAttribute, &g.ldapDataSourceAttribute,
                                &g.ldapEncryptedAttribute};
  char* attributes[] = {const_cast<char*>(names[0]->c_str()), const_cast<char*>(names[1]->c_str()),
                        const_cast<char*>(names[2]->c_str()), const_cast<char*>(names[3]->c_str()), nullptr};
  std::string entryDn = textOf(&c->ldapEntry);
  bool released = CCU_CoreLock_Release();
  rc = s.api.searchExtS(s.ld, entryDn.c_str(), kScopeBase, "objectClass=*", attributes, 0, nullptr, nullptr,
                        bounded ? &limit : nullptr, 0, &s.result);
  CCU_CoreLock_Retake(released);
  if (rc != 0) return ldapError(rc);

  void* entry = s.api.firstEntry(s.ld, s.result);
  STR_Free(&c->host, nullptr);
  STR_Free(&c->port, nullptr);
  STR_String* targets[] = {&c->host, &c->port, &c->serverDataSource, nullptr};
  if (entry != nullptr) {
    for (s.attribute = s.api.firstAttribute(s.ld, entry, &s.ber); s.attribute != nullptr;
         s.attribute = s.api.nextAttribute(s.ld, entry, s.ber)) {
      s.values = s.api.getValues(s.ld, entry, s.attribute);
      if (s.values != nullptr && s.values[0] != nullptr) {
        for (int i = 0; i < 4; ++i) {
          if (strcasecmp(s.attribute, names[i]->c_str()) != 0) continue;
          bool copied = true;
          if (targets[i] != nullptr) {
            copied = STR_Set(targets[i], s.values[0], nullptr) == 0;
          } else {
            encrypted->assign(s.values[0]);
            *encryptedGiven = true;
          }
          if (!copied) {
            post(call, CCU_DIAG_NO_MEMORY);
            return fail();
          }
          break;
        }
      }
      if (s.values != nullptr) s.api.valueFree(s.values);
      s.values = nullptr;
      s.api.memFree(s.attribute);
      s.attribute = nullptr;
    }
  }
  s.releaseObjects();
  if (!s.unload()) {
    post(call, CL_DIAG_LDAP_UNLOAD);
    return 2;
  }
  return 0;
}

/* ---- encryption and transliteration ---- */

void destroyEncryption(CCCNTXT_Connection* c) {
  DES_DestroyContext(c->outgoingDes);
  DES_DestroyContext(c->incomingDes);
  ByteSwap_DestroyContext(c->substitution);
  ByteSwap_DestroyContext(c->substitution2);
  c->outgoingDes = c->incomingDes = nullptr;
  c->substitution = c->substitution2 = nullptr;
}

int buildEncryption(CCCNTXT_Connection* c) {
  const CCENC_Keys& keys = CCU_State().keys;
  ERRLIB_ErrorStack* stack = c->internalStack;
  destroyEncryption(c);
  switch (c->encryptionMode) {
    case 1:
    case 2: {
      const uint32_t type = c->encryptionMode == 1 ? DES_TYPE_SINGLE : DES_TYPE_TRIPLE3;
      const uint8_t* key = c->encryptionMode == 1 ? keys.desKey : keys.tripleDesKey;
      if (DES_CreateContext(type, DES_MODE_CBC, DES_PADDING_BLOCK, key, c->sessionValue, &c->outgoingDes, stack) != 0 ||
          DES_CreateContext(type, DES_MODE_CBC, DES_PADDING_BLOCK, key, c->sessionValue, &c->incomingDes, stack) != 0)
        return 1;
      return 0;
    }
    case 3:
      if (ByteSwap_CreateContext(c->sessionValue, &keys.generator, &c->substitution, stack) != 0 ||
          ByteSwap_CreateContext(c->sessionValue, &keys.generator, &c->substitution2, stack) != 0)
        return 1;
      return 0;
    default:
      return 0;
  }
}

/* Step by step, with the clean-up of every failure in one place. */
class Connect {
 public:
  explicit Connect(LAMBIC_VerbCall* call) : call_(call), c_(call->connection) {}
  ~Connect() {
    if (request_ != nullptr) BUFMGR_Buf_Free(request_, nullptr);
    if (reply_ != nullptr) BUFMGR_Buf_Free(reply_, nullptr);
  }
  int run();

 private:
  int fail();
  int codePages();
  int address();
  int freshSession();
  int sessionAttributes(const std::string& url);
  int negotiate();
  int transliteration(const char* serverName);

  LAMBIC_VerbCall* call_;
  CCCNTXT_Connection* c_;
  BUFMGR_Buf* request_ = nullptr;
  BUFMGR_Buf* reply_ = nullptr;
};

int Connect::fail() {
  if (c_->connected) {
    CCCNTXT_Disconnect(c_);
    /* The disconnect marks the connection as going away; this one stays. */
    c_->closing = 0;
    c_->connected = 0;
  }
  return 2;
}

int Connect::codePages() {
  const CCU_Globals& g = CCU_State();
  if (textOf(&c_->otherCodePage)[0] == '\0') {
    if (STR_Set(&c_->otherCodePage, g.osCodePage.c_str(), nullptr) != 0) return 1;
    c_->japaneseKind = CCLDXLIT_GetJapaneseKind(g.osCodePage.c_str());
  }
  if (textOf(&c_->clientCodePage)[0] == '\0' && STR_Set(&c_->clientCodePage, g.osCodePage.c_str(), nullptr) != 0)
    return 1;
  return 0;
}

int Connect::address() {
  std::string encrypted;
  bool encryptedGiven = false;
  if (c_->ldapLookup == 1 && ldapLookup(call_, &encrypted, &encryptedGiven) != 0) return 2;
  if (textOf(&c_->host)[0] == '\0') {
    if (c_->ldapLookup == 1) post(call_, CL_DIAG_LDAP_NO_ADDRESS);
    post(call_, CL_DIAG_NO_HOST);
    return 2;
  }
  if (textOf(&c_->port)[0] == '\0') {
    if (c_->ldapLookup == 1) post(call_, CL_DIAG_LDAP_NO_ADDRESS);
    post(call_, CL_DIAG_NO_PORT);
    return 2;
  }
  /* The entry may switch SSL on, never off when the data source asked for it: a directory entry
  ** must not be able to turn an encrypted connect into a clear one. */
  if (encryptedGiven && c_->sslEnabled == 0 && leadingNumber(encrypted.c_str()) == 1) {
    int32_t on = 1;
    CL_Property record{2043, 4, CL_PROPERTY_INT, &on};
    uint32_t rc = CL_ConnectionProperty(&record, &c_->header, CTXT_TYPE_CONNECTION, call_, CL_PROPERTY_SET);
    if (rc != 0) {
      post(call_, rc);
      return 2;
    }
  }
  return 0;
}

/* A session takes its attributes, and its SSL context once, only before its first connect: a
** connect that follows a failed one (or a disconnect) starts on a fresh session.  So does one
** that follows an attempt which stopped before the network: that attempt set its service
** address, object key, operation and conversation, and a name this attempt leaves unset would
** otherwise still be the earlier attempt's. */
int Connect::freshSession() {
  SESMGR_Session* s = c_->session;
  if (s != nullptr && s->session != nullptr && s->session->state == SESSION_STATE_I_IDLE &&
      s->session->sslContext == nullptr && s->session->serviceUrl == nullptr)
    return 0;
  ERRLIB_ErrorStack* stack = c_->internalStack;
  SESMGR_Session* made = nullptr;
  if (SESMGR_Session_Create(CCU_State().sessions, &made, stack) != 0) {
    CCU_ErrorStack_Dump(stack);
    post(call_, CCU_DIAG_NO_MEMORY);
    return 2;
  }
  if (s != nullptr && SESMGR_Session_Destroy(s, stack) != 0) CCU_ErrorStack_Dump(stack);
  c_->session = made;
  return 0;
}

int Connect::sessionAttributes(const std::string& url) {
  if (freshSession() != 0) return 2;
  SESMGR_Session* s = c_->session;
  ERRLIB_ErrorStack* stack = c_->internalStack;
  const uint32_t tcp = 2;
  bool ok = SESMGR_Session_Attribute_Set(s, SESMGR_ATTR_TRANSPORT_PROTOCOL, &tcp, sizeof tcp, stack) == 0 &&
            SESMGR_Session_Attribute_Set(s, SESMGR_ATTR_SERVICE_ADDRESS, url.data(), url.size(), stack) == 0;
  const struct {
    uint32_t id;
    const STR_String* value;
  } texts[] = {{SESMGR_ATTR_OBJECT_KEY, &c_->objectKey},
               {SESMGR_ATTR_OPERATION, &c_->operation},
               {SESMGR_ATTR_CONVERSATION_STRING, &c_->conversation}};
  for (const auto& t : texts) {
    const char* v = STR_Get(t.value);
    if (ok && v != nullptr && v[0] != '\0') ok = SESMGR_Session_Attribute_Set(s, t.id, v, std::strlen(v), stack) == 0;
  }
  if (!ok) {
    CCU_ErrorStack_Dump(stack);
    post(call_, CCU_DIAG_NO_MEMORY);
    return 2;
  }
  if (c_->sslEnabled != 1) {
    /* The session is fresh and has none; a context of an earlier SSL connect goes. */
    CL_SSL_Release(c_);
    return 0;
  }
  if (CL_SSL_Setup(call_) != 0) return 2;
  void* ssl = c_->sslContext;
  if (SESMGR_Session_Attribute_Set(s, SESMGR_ATTR_SSL_CONTEXT, &ssl, sizeof ssl, stack) != 0) {
    CCU_ErrorStack_Dump(stack);
    post(call_, CCU_DIAG_NO_MEMORY);
    return 2;
  }
  return 0;
}

int Connect::negotiate() {
  ERRLIB_ErrorStack* stack = c_->internalStack;
  STRM_Stream* stream = nullptr;
  if (STRM_Create(&stream) != 0) {
    post(call_, CCU_MapError(4, STRM_ERR_MEMORY));
    return 2;
  }
  STRM_Destroy(c_->stream);
  c_->stream = stream;
  STRM_SetGrowth(stream, uint32_t(c_->messageSize));

  uint32_t room = 0;
  size_t got = 0;
  if (SESMGR_Session_Attribute_Get(c_->session, SESMGR_ATTR_HEADER_ROOM, &room, sizeof room, &got, stack) != 0 ||
      room >= kConnectBufferSize) {
    CCU_ErrorStack_Dump(stack);
    post(call_, CCU_DIAG_HEADER_ROOM);
    return 2;
  }
  if (BUFMGR_Buf_Alloc(CCU_State().buffers, &request_, kConnectBufferSize, stack) != 0) {
    request_ = nullptr;
    CCU_ErrorStack_Dump(stack);
    post(call_, CCU_DIAG_NO_MEMORY);
    return 2;
  }
  request_->payloadOffset = room;
  request_->payloadLength = kConnectBufferSize - room;
  STRM_AttachWriteBuffer(stream, request_);
  STRM_SetGrowth(stream, 0);
  const CL_NegotiationOffer offer{c_->clientValueA, c_->clientValueB, c_->capabilities};
  CL_Negotiation_Write(stream, &offer);
  STRM_SetGrowth(stream, uint32_t(c_->messageSize));
  BUFMGR_Buf* detached = nullptr;
  STRM_DetachBuffer(stream, &detached);
  if (STRM_GetError(stream) != STRM_OK) {
    post(call_, CCU_MapError(4, STRM_GetError(stream)));
    return 2;
  }

  /* The session layer owns the request from here and hands back the Accept's user data. */
  BUFMGR_Buf* buffer = request_;
  request_ = nullptr;
  CL_SessionConnectFn connect = sessionConnect.load();
  if (connect == nullptr) connect = SESMGR_Session_Connect;
  bool released = CCU_CoreLock_Release();
  int rc = connect(c_->session, &buffer, c_->connectTimeout, stack, c_->userStack);
  CCU_CoreLock_Retake(released);
  if (rc != 0) {
    if (buffer != nullptr) BUFMGR_Buf_Free(buffer, nullptr);
    CCU_ErrorStack_Dump(stack);
    CCCNTXT_PostErrorStack(call_, c_->userStack);
    return 2;
  }
  reply_ = buffer;
  c_->connected = 1;
  if (reply_ == nullptr) {
    post(call_, CL_DIAG_CONNECT_NO_REPLY);
    return 2;
  }
  STRM_AttachReadBuffer(stream, reply_);
  reply_ = nullptr;  /* the stream holds it until it is detached */
  CL_NegotiationReply answer;
  answer.encryptionMode = c_->encryptionMode;
  std::memcpy(answer.sessionValue, c_->sessionValue, sizeof answer.sessionValue);
  uint32_t checked = CL_Negotiation_Read(stream, c_->capabilities, &answer);
  STRM_DetachBuffer(stream, &reply_);
  if (checked != 0) {
    post(call_, checked);
    return 2;
  }
  c_->protocolLevel = answer.level;
  c_->serverValueC = answer.valueC;
  c_->serverVersion = answer.version;
  c_->capabilities = answer.mask;
  c_->encryptionMode = answer.encryptionMode;
  c_->serverValue = answer.valueD;
  std::memcpy(c_->sessionValue, answer.sessionValue, sizeof c_->sessionValue);
  if (BUFMGR_Buf_Free(reply_, stack) != 0) {
    reply_ = nullptr;
    CCU_ErrorStack_Dump(stack);
    post(call_, CCU_DIAG_NO_MEMORY);
    return 2;
  }
  reply_ = nullptr;
  if (buildEncryption(c_) != 0) {
    CCU_ErrorStack_Dump(stack);
    destroyEncryption(c_);
    post(call_, CL_DIAG_ENCRYPTION_CONTEXT);
    return 2;
  }
  return transliteration(answer.codePage);
}

int Connect::transliteration(const char* serverName) {
  /* Built aside and stored only once all are made, so a failure leaves the names as they were. */
  std::string clientSide = textOf(&c_->clientCodePage);
  std::string server;
  if (std::strcmp(serverName, "ASCII") == 0) {
    server = textOf(&c_->otherCodePage);
  } else if (std::strcmp(serverName, "EBCDIC") == 0) {
    clientSide = "ASCII";
    server = "EBCDIC";
  } else {
    server = serverName;
  }
  if (STR_Set(&c_->clientCodePage, clientSide.c_str(), nullptr) != 0 ||
      STR_Set(&c_->serverCodePage, server.c_str(), nullptr) != 0) {
    post(call_, CCU_DIAG_NO_MEMORY);
    return 2;
  }
  TRANSLIT_Handle* translit = nullptr;
  uint32_t rc = CCLDXLIT_GetTranslit(clientSide.c_str(), server.c_str(), c_->japaneseKind, c_->japaneseOption,
                                     &c_->translitCache, &translit);
  if (rc != 0 || translit == nullptr) {
    CCLDXLIT_PostCodePages(call_, rc != 0 ? rc : CCLDXLIT_DIAG_CONVERTER, clientSide.c_str(), server.c_str());
    return 2;
  }
  if (c_->translit != nullptr && c_->translit != translit && !CCLDXLIT_CacheOwns(c_->translitCache, c_->translit))
    TRANSLIT_Close(c_->translit);
  c_->translit = translit;
  STRM_SetTranslit(c_->stream, translit);
  return 0;
}

int Connect::run() {
  if (codePages() != 0) {
    CCU_ErrorStack_Dump(CCU_State().stack);
    post(call_, CCU_DIAG_NO_MEMORY);
    return fail();
  }
  if (address() != 0) return fail();
  const std::string host = textOf(&c_->host);
  const std::string port = textOf(&c_->port);
  if (host.size() + port.size() + 1 > kServiceUrlMax) {
    post(call_, CL_DIAG_URL_LENGTH);
    return fail();
  }
  if (sessionAttributes(host + ":" + port) != 0) return fail();
  if (negotiate() != 0) return fail();
  return 0;
}

}  // namespace

void CL_SetSessionConnect(CL_SessionConnectFn connect) { sessionConnect.store(connect); }

int CL_Connect(LAMBIC_VerbCall* call) {
  Connect connect(call);
  return connect.run();
}

int CL_DoConnect(LAMBIC_VerbCall* call) {
  if (CCCNTXT_CheckConnection(call) != CL_QUEUED) return CL_FAILED;
  CCCNTXT_Connection* c = call->connection;
  if (c->connected) {
    post(call, CL_DIAG_CONNECTED);
    return CL_FAILED;
  }
  /* Busy before the lock is first released: a Disconnect from another thread answers 5 until
  ** this connect is over, instead of freeing the session under it. */
  c->busy = 1;
  int rc = CL_Connect(call);
  c->busy = 0;
  return rc == 0 ? CL_DONE : CL_FAILED;
}
