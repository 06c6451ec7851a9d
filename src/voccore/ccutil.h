/*
** ccutil: the client core's shared services.  CCU_Init brings up, in order, the driver's ini file
** and the settings the core reads from it, the log, the core lock, the message manager, the
** context root with its buffer manager and the session manager; CCU_Exit takes them down.  Here
** also: the trace lines and error-stack dumps of the log file, the mapping of internal codes to
** client-core diagnostic numbers, the result precedence rule, message texts and the sizes of the
** wire data types.
**
** Everything but CCU_Init and CCU_Exit runs with the core lock held.  The log file is opened and
** closed for every line (O_APPEND, O_NOFOLLOW, O_CLOEXEC, mode 0600), so it can be removed or
** copied while the driver runs.  Nothing here ever writes a password, a scrambled field or a key.
*/
#ifndef VOCCORE_CCUTIL_H
#define VOCCORE_CCUTIL_H

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "vobb/bufmgr.h"
#include "vobb/cntxtlib.h"
#include "vobb/errlib.h"
#include "vobb/msgmgr.h"
#include "vobb/rscmgr.h"
#include "voccore/cckeys.h"
#include "vosec/tgss.h"

struct SESMGR_Handle;

/* What the driver hands the core at start-up (paths in the driver's own form). */
struct LAMBIC_InitBlock {
  const char* messageLibraryPath;
  const char* installDirectory;
  const char* configurationPath;
};

enum : uint32_t {
  CCU_TRACE_LOGMESSAGE = 1,
  CCU_TRACE_ERRORS = 2,
  CCU_TRACE_VERBS = 4,
  CCU_TRACE_ANY = 7
};

constexpr size_t CCU_INSTALL_DIR_MAX = 1011;
constexpr size_t CCU_SETTING_MAX = 1024;
constexpr size_t CCU_MESSAGE_SIZE = 2048;
constexpr size_t CCU_TRACE_WORD_MAX = 20;

/* Diagnostic numbers of the client core used across its modules. */
enum : uint32_t {
  CCU_DIAG_NOT_SENT = 2,
  CCU_DIAG_INTERNAL = 3,
  CCU_DIAG_TOKEN = 4,
  CCU_DIAG_UNKNOWN_STATUS = 44,
  CCU_DIAG_BAD_TRAILER = 45,
  CCU_DIAG_UNEXPECTED_ITEM = 46,
  CCU_DIAG_EMPTY_CHAIN = 47,
  CCU_DIAG_SERVER_TEXT = 53,
  CCU_DIAG_HEADER_ROOM = 65,
  CCU_DIAG_CALL_MODE = 101,
  CCU_DIAG_UNSUPPORTED = 103,
  CCU_DIAG_NO_MEMORY = 105,
  CCU_DIAG_LEVEL = 107,
  CCU_DIAG_ARGUMENT = 108,
  CCU_DIAG_BUFFER_FULL = 109,
  CCU_DIAG_NOT_CONNECTED = 110,
  CCU_DIAG_ENCRYPT = 112,
  CCU_DIAG_DECRYPT = 113
};

struct CCU_Globals {
  std::string installDirectory;        /* ends in '/' */
  std::string logPath;
  std::string configurationPath;
  ERRLIB_ErrorStack* stack = nullptr;  /* the core error stack */
  RSC_Handle* configuration = nullptr;
  uint8_t configurationOpen = 0;
  uint32_t traceWord = 0;
  std::string ldapSharedObject;        /* a soname, or a path */
  std::string ldapHostAttribute;
  std::string ldapPortAttribute;
  std::string ldapDataSourceAttribute;
  std::string ldapEncryptedAttribute;
  TGSS_Mechanism* mechanisms = nullptr;
  uint32_t mechanismCount = 0;
  CCENC_Keys keys = CCENC_DefaultKeys;
  std::mutex coreLock;
  MSGMGR_Handle* messages = nullptr;
  CNTXT_Context* root = nullptr;
  BUFMGR_Manager* buffers = nullptr;
  uint8_t buffersStarted = 0;
  SESMGR_Handle* sessions = nullptr;
  void* sslContext = nullptr;          /* made by the first SSL connect */
  void* sslSessionCache = nullptr;     /* the shared client session cache (CVSSL_Cache), made by
                                       ** the first SSL set-up; freed by CCU_Exit */
  std::string caFile;                  /* [SSL] CAFile: CA file or directory; empty: system store */
  std::string osCodePage;              /* IANA name of the ANSI code page */
};

/* The core's process-wide state.  Fields are written by CCU_Init and CCU_Exit only. */
CCU_Globals& CCU_State();

/* The core lock.  Enter and Leave bracket every dispatch; Release and Retake open it around a
** network wait, and only when the calling thread holds it (the contexts' own tests run without). */
void CCU_CoreLock_Enter();
void CCU_CoreLock_Leave();
bool CCU_CoreLock_Release();
void CCU_CoreLock_Retake(bool released);

/* 0 success, 2 failure, 3 the system code page could not be named. */
int CCU_Init(const LAMBIC_InitBlock* block);
void CCU_Exit();

/* "cvx" + the process id modulo 65536 in five digits + ".log". */
std::string CCU_LogFileName(long processId);
/* A [LDAP] SharedObject value: without '/' a soname for the dynamic loader (kept as it is), with
** a leading '/' an absolute path, otherwise a path below the install directory. */
std::string CCU_ResolveSharedObject(const std::string& installDirectory, const std::string& value);
/* A mechanism's sharedObject value: an absolute path as it stands, anything else a path below the
** install directory.  A mechanism library is never searched for on the loader's path. */
std::string CCU_ResolveMechanismLibrary(const std::string& installDirectory, const std::string& value);
/* The install directory in our form: a trailing '\' becomes '/', a missing separator is added. */
std::string CCU_NormaliseDirectory(const std::string& directory);

int CCU_MechanismTable_Load();
void CCU_MechanismTable_Free();

void CCU_Trace(uint32_t level, const char* origin, const char* text);
void CCU_ErrorStack_Dump(ERRLIB_ErrorStack* stack);

uint32_t CCU_MapError(int32_t errorClass, int32_t code);
int32_t CCU_MapHandleResult(int32_t code);
void CCU_Result_Set(uint32_t* result, uint32_t code);

/* The text of client-core message `number` (origin 64 unless another is given) into buffer
** (CCU_MESSAGE_SIZE bytes). */
void CCU_GetMessage(uint32_t number, int32_t origin, char* buffer, const MSGMGR_Args* arguments);

bool CCU_DataType_IsValid(int32_t type);
bool CCU_DataType_CheckSize(int32_t type, int32_t* size);
uint32_t CCU_DataType_GetSize(int32_t type, uint32_t declaredLength, uint32_t characterSize);

/* 1 Shift_JIS family, 2 EUC-JP, 0 otherwise. */
int CCLDXLIT_GetJapaneseKind(const char* codePageName);

/* Reads [WireEncryption] into keys, starting from the built-in values; 0, or 2 when a value is
** malformed or a key would be refused by the key setup. */
int CCU_LoadEncryptionKeys(RSC_Handle* configuration, CCENC_Keys* keys, ERRLIB_ErrorStack* stack);

#endif
