/*
** cccntxt: everything the driver holds in the client core is a 16-bit handle naming a context:
** a connection (type 1), a logon under a connection (type 2), a cursor under a logon (type 3).
** The handle table maps handles (slot index + 1) to entries and owns the parent/child tree; the
** three context records carry what the verbs use; the validators every handler calls first find
** a handle's context and its connection; each context keeps the diagnostics of its last call;
** cursors own their column and parameter descriptors; any context may hold deferred properties.
**
** Everything runs under the core lock.  A connection being torn down carries a closing mark while
** the lock is released around its session disconnect: the validators then answer "busy", so no
** call reaches memory that is about to be freed.
*/
#ifndef VOCCORE_CCCNTXT_H
#define VOCCORE_CCCNTXT_H

#include <cstddef>
#include <cstdint>

#include "vobb/bufmgr.h"
#include "vobb/diagllib.h"
#include "vobb/errlib.h"
#include "vobb/msgmgr.h"
#include "vobb/strlib.h"
#include "voccore/ccreq.h"

struct COLL_Collection;
struct SESMGR_Session;
struct STRM_Stream;
struct TRANSLIT_Handle;
struct DES_Context;
struct ByteSwap_Context;
struct CL_Piece;

enum : uint32_t { CTXT_TYPE_CONNECTION = 1, CTXT_TYPE_LOGON = 2, CTXT_TYPE_CURSOR = 3 };

/* Handle-table codes (class 2 of CCU_MapError). */
enum : int32_t {
  CTXT_OK = 0,
  CTXT_ERR_MEMORY = 2,
  CTXT_ERR_RANGE = 3,         /* descriptor number out of range */
  CTXT_ERR_NOT_FOUND = 4,     /* no descriptor by that name */
  CTXT_ERR_TYPE = 5,
  CTXT_ERR_PARENT = 6,        /* also: bad descriptor kind or "which" */
  CTXT_ERR_SLOT = 7,
  CTXT_ERR_FULL = 8,          /* also: invalid data type */
  CTXT_ERR_COLLECTION = 9,    /* also: size refused */
  CTXT_ERR_LIMIT = 10         /* size above the allocator's limit */
};

constexpr uint32_t CTXT_HANDLE_LIMIT = 32768;
/* Seconds a connect may take unless the connect time-out property says otherwise. */
constexpr int32_t CCCNTXT_DEFAULT_CONNECT_TIMEOUT = 30;

/* Pending flags: operations deferred to ride ahead of a later request. */
enum : uint32_t {
  CCCNTXT_PENDING_OPEN = 1,
  CCCNTXT_PENDING_FREE_PARAMS = 4,
  CCCNTXT_PENDING_FREE_COLUMNS = 8,
  CCCNTXT_PENDING_DEFINE_PARAMS = 16,
  CCCNTXT_PENDING_DEFINE_COLUMNS = 32,
  CCCNTXT_PENDING_EXEC = 64,
  CCCNTXT_PENDING_EXECDIRECT = 128,
  CCCNTXT_PENDING_EXECRSN = 256,
  CCCNTXT_PENDING_PROVIDE = 512,
  CCCNTXT_PENDING_ALL = 1 | 4 | 8 | 16 | 32 | 64 | 128 | 256 | 512
};

struct CTXT_Entry {
  uint32_t type;
  STR_String name;
  uint16_t handle;
  CTXT_Entry* parent;
  void* context;
};

typedef void (*CTXT_Destructor)(void* context);

struct CCCNTXT_PendingProperty {
  uint32_t id;
  uint16_t type;              /* 3 integer, 4 text */
  void* value;                /* owned copy */
};

struct CCCNTXT_Header {
  CTXT_Entry* entry;
  DIAGL_List* diagnostics;
  int32_t diagnosticCount;
  uint32_t pending;
  int32_t pendingPropertyCount;
  CCCNTXT_PendingProperty* pendingProperties;
};

/* A diagnostic as copied out by GetDiagnostic. */
struct CCCNTXT_DiagRecord {
  char text[2049];
  int32_t messageNumber;
  uint16_t sourceKind;        /* 1 client core, 2 from an error stack, or the server's */
  uint16_t severity;
  uint32_t verb;
  int32_t valueA;
  int32_t valueB;
};

constexpr size_t CCCNTXT_DIAG_TEXT_MAX = 2048;

struct CCCNTXT_Connection {
  CCCNTXT_Header header;
  SESMGR_Session* session;
  uint8_t connected;
  uint8_t closing;            /* set before the lock is released to tear the session down */
  BUFMGR_Buf* messageBuffer;
  ERRLIB_ErrorStack* userStack;
  ERRLIB_ErrorStack* internalStack;
  int32_t messageSize;
  STR_String host, port, serverDataSource, ldapEntry, conversation;
  int32_t connectTimeout;
  STRM_Stream* stream;
  uint8_t connectionFailure;
  uint8_t connectionFailureSeen;
  uint8_t busy;
  uint8_t chainMode;
  /* Cancels in flight with the lock released: the connection's session stays until they end,
  ** so a Disconnect meanwhile answers "busy".  Other verbs go on: a cancel exists to run beside
  ** the call it cancels. */
  int32_t cancels;
  /* clientCodePage: the client side of the transliterator (property 2036); otherCodePage: the
  ** client code page whose Japanese kind decides the symbol option (2042); logonCodePage: the
  ** server's code page named by Logon (2037). */
  STR_String clientCodePage, serverCodePage, logonCodePage, otherCodePage;
  int32_t japaneseKind, japaneseOption;
  void* translitCache;
  TRANSLIT_Handle* translit;
  TRANSLIT_Handle* passThrough;
  uint32_t protocolLevel;
  uint32_t capabilities;
  uint32_t encryptionMode;    /* 1 DES, 2 triple DES, 3 substitution; anything else plain */
  int32_t serverValue;        /* server value D (connect reply item 13), -1 when absent */
  /* Connect properties kept on the client (ccprop). */
  int32_t serverVersion;      /* connect reply item 7 */
  int32_t serverValueC;       /* connect reply item 6; bit 0 is the data-access check */
  int32_t clientValueA, clientValueB;  /* sent as negotiation items 4 and 5 */
  uint8_t ldapLookup;
  uint8_t sslEnabled;
  uint8_t sslSessionCache;    /* 1: the shared client session cache */
  STR_String objectKey, operation, cipherSuites, sslVersions, sslSetting30, sslSetting33, applicationName;
  void* securitySwitch;       /* TGSS_Context, made by the first Authenticate */
  void* securityContext;      /* TGSS_SecContext of the last Authenticate */
  uint8_t* token;
  uint32_t tokenLength;
  void* securityOutput;
  char* securityMechanism;    /* the mechanism the last Authenticate chose (MMFLAT) */
  DES_Context* outgoingDes;
  DES_Context* incomingDes;
  ByteSwap_Context* substitution;
  ByteSwap_Context* substitution2;
  int32_t describeParameters;
  void* sslContext;
  void* trustManager;
  /* Connect reply item 12: IV or seed of the encryption contexts; a 2-byte item sets only the
  ** first two bytes. */
  uint8_t sessionValue[8];
};

struct CCCNTXT_DescribeLayout {
  int32_t count;
  void* attributes;
  uint32_t recordSize;
};

struct CCCNTXT_Logon {
  CCCNTXT_Header header;
  uint16_t serverLogonId;
  CCCNTXT_DescribeLayout columnLayout;
  CCCNTXT_DescribeLayout parameterLayout;
};

/* The caller's definition of one column or parameter. */
struct CL_VarDef {
  uint16_t number;            /* out */
  uint16_t callerNumber;
  uint16_t kind;              /* 1 column; 2 input, 5 output, 6 input/output parameter */
  uint16_t dataType;
  uint32_t length;
  const char* name;
  void* data;
  int32_t* lengths;
  int32_t* indicators;
  uint16_t attribute;
  uint32_t value1, value2;
  const char* codePageName;
};

struct CCCNTXT_VarBuffer {
  void* pointer;
  uint32_t capacity;          /* bytes for data, entries for lengths and indicators */
  uint32_t used;
  uint8_t owned;
};

struct CCCNTXT_VarDesc {
  uint8_t unsent;
  STR_String name;
  uint16_t number;
  uint16_t kind;
  uint16_t dataType;
  uint32_t length;
  uint32_t valueSize;
  CCCNTXT_VarBuffer data, lengths, indicators;
  uint16_t attribute;
  uint16_t callerNumber;
  uint32_t value1, value2;
  TRANSLIT_Handle* translit;
};

struct CCCNTXT_DescriptionSet {
  void* bag;
  uint8_t received;
  int32_t count;
  void* records;
};

struct CCCNTXT_Cursor {
  CCCNTXT_Header header;
  uint16_t serverCursorId;
  STR_String deferredText;
  uint16_t deferredRequestNumber;
  uint8_t newResult;
  int32_t parameterCount;
  CCCNTXT_VarDesc** parameters;
  uint8_t outputParameters;
  int32_t columnCount;
  CCCNTXT_VarDesc** columns;
  STR_String deferredCursorName;
  int32_t fetchState;
  STRM_Stream* fetchStream;
  uint8_t moreRows;
  int32_t rowsLeft;
  struct CCFETCH_Partial* partialFetch;  /* PartialFetch's column state (ccfetch), null until used */
  CCCNTXT_DescriptionSet columnDescriptions;
  CCCNTXT_DescriptionSet parameterDescriptions;
  int32_t rowLimit;
  int32_t rowsFetched;
  /* PartialBind: pieces of the value being built or sent, and those the server acknowledged. */
  CL_Piece* pendingPieces;
  CL_Piece* sentPieces;
  /* The cursor's own text converters for PartialBind: a value built over several calls keeps
  ** its conversion state between them, which another cursor must not reset or inherit. */
  void* pieceTranslitCache;
};

/* ---- handle table ---- */
int CTXT_Init();
int CTXT_SetDestructor(int32_t slot, CTXT_Destructor destructor);
int CTXT_Handle_Add(uint32_t type, CTXT_Entry* parent, const char* name, void* context, CTXT_Entry** entry);
int CTXT_Handle_Find(uint16_t handle, CTXT_Entry** entry);
int CTXT_Entry_Destroy(CTXT_Entry* entry);
int CTXT_Handle_Destroy(CTXT_Entry* entry);
int CTXT_DestroyAll();
/* 1 while the table exists. */
int CTXT_IsReady();
/* The number of live entries. */
int CTXT_CountEntries();
/* Test seam: handles must stay below `limit` (CTXT_HANDLE_LIMIT unless a test lowers it). */
void CTXT_SetHandleLimit(uint32_t limit);

/* ---- contexts: handle-table codes come back mapped (CCU_MapHandleResult), ready for
** CCU_MapError class 2 ---- */
int CCCNTXT_RegisterDestructors();
int CCCNTXT_Connection_Create(const char* name, CCCNTXT_Connection** connection);
int CCCNTXT_Logon_Create(CTXT_Entry* connection, const char* name, CCCNTXT_Logon** logon);
int CCCNTXT_Cursor_Create(CTXT_Entry* logon, const char* name, CCCNTXT_Cursor** cursor);
int CCCNTXT_ReleaseHandle(CCCNTXT_Header* context);
void CCCNTXT_Disconnect(CCCNTXT_Connection* connection);
void CCCNTXT_Connection_Destroy(void* context);
void CCCNTXT_Logon_Destroy(void* context);
void CCCNTXT_Cursor_Destroy(void* context);
/* The connection a context belongs to (itself, its parent, or its parent's parent). */
CCCNTXT_Connection* CCCNTXT_ConnectionOf(CCCNTXT_Header* context);

/* ---- validators: 2 to go on, 3 with the result set ---- */
int CCCNTXT_CheckConnection(LAMBIC_VerbCall* call);
int CCCNTXT_CheckLogon(LAMBIC_VerbCall* call);
int CCCNTXT_CheckCursor(LAMBIC_VerbCall* call);
int CCCNTXT_CheckAnyHandle(LAMBIC_VerbCall* call, bool clear, bool busyCheck);
int CCCNTXT_CheckHandleType(LAMBIC_VerbCall* call, uint32_t type, bool clear, bool busyCheck);

/* ---- diagnostics ---- */
void CCCNTXT_PostDiag(LAMBIC_VerbCall* call, uint32_t number, uint32_t verb, const char* text);
void CCCNTXT_PostDiagCode(LAMBIC_VerbCall* call, uint32_t number, uint32_t verb, const MSGMGR_Args* arguments = nullptr);
void CCCNTXT_PostErrorStack(LAMBIC_VerbCall* call, ERRLIB_ErrorStack* stack);
/* Posts a security status with the mechanism's or the message library's text for it. */
void CCCNTXT_PostTgssStatus(LAMBIC_VerbCall* call, void* securityContext, uint32_t major, uint32_t minor);
/* Deletes the security context, the mechanism switch (unloading its libraries), the chosen
** mechanism name and the token of the connection. */
void CCCNTXT_FreeSecurity(CCCNTXT_Connection* connection);
void CCU_ClearDiagnostics(CCCNTXT_Header* context);
int CL_GetDiagnostic(LAMBIC_VerbCall* call);
/* Copies the context's diagnostic record with the request's number (args[0]) into the request's
** record (args[1]), its text cut at CCCNTXT_DIAG_TEXT_MAX bytes.  0 when found; 2 when there is
** no such record or the look-up fails. */
int CL_FindDiagnostic(LAMBIC_VerbCall* call, CCCNTXT_Header* context);

/* ---- descriptors ---- */
int CCCNTXT_DefineVar(CCCNTXT_Cursor* cursor, const CL_VarDef* definition, CCCNTXT_VarDesc** descriptor);
int CCCNTXT_GetVar(CCCNTXT_Cursor* cursor, uint16_t number, uint16_t kind, CCCNTXT_VarDesc** descriptor);
int CCCNTXT_FindVarByName(CCCNTXT_Cursor* cursor, const char* name, uint16_t kind, CCCNTXT_VarDesc** descriptor);
int CCCNTXT_Var_SetBuffers(CCCNTXT_VarDesc* descriptor, void* data, int32_t* lengths, int32_t* indicators);
int CCCNTXT_Var_Grow(CCCNTXT_VarDesc* descriptor, void** data, int32_t** length, int32_t** indicator);
int CCCNTXT_FreeVars(CCCNTXT_Cursor* cursor, int32_t which);
void CCCNTXT_ResetRowBuffers(CCCNTXT_Cursor* cursor);
/* Frees a set of received descriptions; it reads as not received afterwards. */
void CCCNTXT_FreeDescriptions(CCCNTXT_DescriptionSet* set);
void CCCNTXT_FreeRowBuffers(CCCNTXT_Cursor* cursor);

/* ---- deferred properties ---- */
int CCCNTXT_AddPendingProperty(CCCNTXT_Header* context, uint32_t id, uint16_t type, const void* value);
void CCCNTXT_ClearPendingProperties(CCCNTXT_Header* context);

/* The transliterator of a character column or parameter whose server-side data is in the named
** code page.  An empty or missing name, or a pair no converter can be built for, gives the
** connection's own (null before the connect set one up).  Otherwise the pair (client code page,
** name) from the connection's transliterator cache, built on first use. */
TRANSLIT_Handle* CCU_GetColumnTranslit(CCCNTXT_Connection* connection, const char* codePageName);

/* Sets the exiting flag and destroys every handle; the mapped handle-table code. */
int32_t CCU_DestroyAllHandles();
/* 1 while KTExit destroys the handles. */
extern bool CCCNTXT_Exiting;

#endif
