/*
** ccutil: start-up and shut-down of the client core's shared services, the log file, code
** mapping and data-type sizes (see ccutil.h).
*/
#include "voccore/ccutil.h"
#include "voccore/ccssl.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "VOCV/vonls.h"
#include "vobb/glib.h"
#include "vobb/ianacs.h"
#include "vobb/memmgr.h"
#include "vobb/rsciro.h"
#include "vonet/sesmgr.h"
#include "voccore/ccdes.h"

namespace {

// Brings the client core's process-wide services up and down and offers helpers its modules share.
// CCU_Init reads the ini file into the one CCU_Globals object, then creates the message, context,
// buffer and session managers; when a step fails it runs CCU_Exit, which copes with a half-built
// state. Errors gather on a stack that CCU_ErrorStack_Dump turns into log text and empties, or
// just empties when error tracing is off. The rest is lookups for codes and sizes, and a lock
// whose per-thread flag lets code open it around a wait.
constexpr char kBuiltInMessage[] =
    "Client Core is not yet fully initialized. Unable to retrieve the error message.";

/* Appends the whole text to the log file; nothing is reported when it cannot be written. */
void appendToLog(const std::string& text) {
  const CCU_Globals& g = CCU_State();
  if (g.logPath.empty()) return;
  // O_APPEND puts each write at the current end of the file, O_NOFOLLOW refuses a symbolic link as
  // the last path component, and 0600 matters only when the file is created here.
  int fd = ::open(g.logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    // A write may take only part of the text, so the loop continues from where it stopped. An
    // interrupted call is repeated; another error, or a count of zero, gives up the rest.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    left -= size_t(n);
  }
  ::close(fd);
}

/* A text setting; a missing key or section gives the default when there is one.  0 or 1. */
int readSetting(RSC_Handle* handle, const char* section, const char* key, const char* defaultValue,
                std::string* value, ERRLIB_ErrorStack* stack) {
  std::vector<char> buffer(CCU_SETTING_MAX + 1, '\0');
  if (RSC_Key_GetValue(handle, section, key, RSC_TYPE_STRING, buffer.data(), buffer.size(), defaultValue, stack) !=
      0) {
    ERRLIB_Error* last = nullptr;
    bool missing = ERRLIB_ErrorStack_PeekLast(stack, &last) == 0 && last != nullptr &&
                   last->Origin == ERRLIB_ORIGIN_CONFIG &&
                   (last->Id == RSC_ERR_NO_SECTION || last->Id == RSC_ERR_NO_KEY);
    // Only a missing section or key falls back to the default. Other errors are returned with
    // their record still on the stack and `value` untouched.
    if (defaultValue == nullptr || !missing) return 1;
    // A defaulted setting is no error, so its record must go, or a later dump would show it.
    ERRLIB_ErrorStack_Clear(stack);
    *value = defaultValue;
    return 0;
  }
  *value = buffer.data();
  return 0;
}

void traceFailure(const char* text) { CCU_Trace(CCU_TRACE_ERRORS, nullptr, text); }

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Wants exactly two digits per byte, high digit first: "1F" gives 1 * 16 + 15 = 31. A bad digit
// part way leaves the earlier bytes of `out` already overwritten.
bool parseHex(const std::string& text, uint8_t* out, size_t size) {
  if (text.size() != 2 * size) return false;
  for (size_t i = 0; i < size; ++i) {
    int hi = hexDigit(text[2 * i]);
    int lo = hexDigit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = uint8_t(hi * 16 + lo);
  }
  return true;
}

// Ten digits hold the largest 32-bit value, 4294967295, and cannot overflow the 64-bit sum.
// 4294967296 passes the length test but fails the range test. Signs and blanks are refused.
bool parseUnsigned(const std::string& text, uint32_t* out) {
  if (text.empty() || text.size() > 10) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + uint64_t(c - '0');
  }
  if (v > 0xFFFFFFFFu) return false;
  *out = uint32_t(v);
  return true;
}

// Null when the allocation fails. The copy belongs to the mechanism table, and
// CCU_MechanismTable_Free releases it.
char* dupSetting(const std::string& text, ERRLIB_ErrorStack* stack) {
  char* copy = static_cast<char*>(MMFLAT_MALLOC(text.size() + 1, stack));
  if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

}  // namespace

CCU_Globals& CCU_State() {
  // Constructed on first use, so it is ready whichever caller comes first, and the language makes
  // that construction thread-safe.
  static CCU_Globals globals;
  return globals;
}

namespace {
// Tells a thread whether it holds the lock itself, which a std::mutex cannot be asked.
thread_local bool lockHeld = false;
}

// The mutex is not recursive, so a thread that already holds the lock must not enter again.
void CCU_CoreLock_Enter() {
  CCU_State().coreLock.lock();
  lockHeld = true;
}

void CCU_CoreLock_Leave() {
  lockHeld = false;
  CCU_State().coreLock.unlock();
}

// The result says whether the lock was really opened and must be handed to CCU_CoreLock_Retake;
// otherwise a thread that never held the lock would end up holding it. Other threads may change
// the globals in between.
bool CCU_CoreLock_Release() {
  if (!lockHeld) return false;
  CCU_CoreLock_Leave();
  return true;
}

void CCU_CoreLock_Retake(bool released) {
  if (released) CCU_CoreLock_Enter();
}

// Process 70000 gives 70000 % 65536 = 4464, hence "cvx04464.log".
std::string CCU_LogFileName(long processId) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%05ld", processId % 65536);
  return std::string("cvx") + digits + ".log";
}

// Only a final backslash is changed; those further inside stay. An empty directory becomes "/".
std::string CCU_NormaliseDirectory(const std::string& directory) {
  std::string d = directory;
  if (!d.empty() && d.back() == '\\') d.back() = '/';
  if (d.empty() || d.back() != '/') d += '/';
  return d;
}

// "libx.so" and "/usr/lib/libx.so" stay as they are, while "lib/libx.so" gets the directory in
// front, which must already end in '/'. Searching for '/' first also keeps front() off an empty
// string.
std::string CCU_ResolveSharedObject(const std::string& installDirectory, const std::string& value) {
  if (value.find('/') == std::string::npos || value.front() == '/') return value;
  return installDirectory + value;
}

// Unlike CCU_ResolveSharedObject, this puts the directory in front of a bare "libx.so" too.
std::string CCU_ResolveMechanismLibrary(const std::string& installDirectory, const std::string& value) {
  if (value.empty() || value.front() == '/') return value;
  return installDirectory + value;
}

// The defaults are copied in first, so an absent or empty entry keeps its built-in value. A
// failure can leave `keys` partly replaced; CCU_Init then runs CCU_Exit, which restores the
// defaults.
int CCU_LoadEncryptionKeys(RSC_Handle* configuration, CCENC_Keys* keys, ERRLIB_ErrorStack* stack) {
  static const char kSection[] = "WireEncryption";
  *keys = CCENC_DefaultKeys;
  std::string text;
  if (readSetting(configuration, kSection, "DESKey", "", &text, stack) != 0) return 2;
  if (!text.empty() && (!parseHex(text, keys->desKey, 8) || DES_CheckKey(keys->desKey) != 0)) return 2;
  if (readSetting(configuration, kSection, "TripleDESKey", "", &text, stack) != 0) return 2;
  if (!text.empty()) {
    if (!parseHex(text, keys->tripleDesKey, 24)) return 2;
    // The 24 bytes, written as 48 hex digits, are three 8-byte keys at offsets 0, 8 and 16, and
    // each must pass the check on its own.
    for (int i = 0; i < 3; ++i)
      if (DES_CheckKey(keys->tripleDesKey + 8 * i) != 0) return 2;
  }
  struct {
    const char* key;
    uint32_t* field;
  } numbers[] = {{"SubstitutionMultiplier", &keys->generator.multiplier},
                 {"SubstitutionIncrement", &keys->generator.increment},
                 {"SubstitutionModulus", &keys->generator.modulus}};
  for (auto& n : numbers) {
    if (readSetting(configuration, kSection, n.key, "", &text, stack) != 0) return 2;
    if (!text.empty() && !parseUnsigned(text, n.field)) return 2;
  }
  return 0;
}

// Works in two levels: each key listed in [TGSS] names a further section, which holds that
// mechanism's five settings. A failure leaves the table partly filled; CCU_Init then has it freed
// through CCU_Exit.
int CCU_MechanismTable_Load() {
  CCU_Globals& g = CCU_State();
  uint32_t count = 0;
  size_t longest = 0;
  if (RSC_Section_GetInfo(g.configuration, "TGSS", &count, &longest, g.stack) != 0) {
    ERRLIB_Error* last = nullptr;
    if (ERRLIB_ErrorStack_PeekLast(g.stack, &last) == 0 && last != nullptr && last->Id == RSC_ERR_NO_SECTION) {
      /* No [TGSS] at all: no security mechanisms are configured. */
      ERRLIB_ErrorStack_Clear(g.stack);
      return 0;
    }
    CCU_ErrorStack_Dump(g.stack);
    return 2;
  }
  if (count == 0) return 0;
  g.mechanisms = static_cast<TGSS_Mechanism*>(MMFLAT_CALLOC(sizeof(TGSS_Mechanism) * count, g.stack));
  if (g.mechanisms == nullptr) {
    CCU_ErrorStack_Dump(g.stack);
    return 2;
  }
  // Set as soon as the zeroed table exists, so that after a later failure the free pass covers
  // each entry.
  g.mechanismCount = count;
  for (uint32_t i = 0; i < count; ++i) g.mechanisms[i].kind = 1;
  // One flat array of equal slots, each with room for the longest name and its terminator: with
  // longest = 7, the third name starts at 2 * 8 = 16.
  std::vector<char> names(size_t(count) * (longest + 1), '\0');
  uint32_t listed = count;
  if (RSC_Section_ListKeys(g.configuration, "TGSS", names.data(), &listed, longest + 1, g.stack) != 0) {
    CCU_ErrorStack_Dump(g.stack);
    return 2;
  }
  // The second bound keeps the index inside the table and the name buffer, whatever number the
  // listing hands back.
  for (uint32_t i = 0; i < listed && i < count; ++i) {
    std::string section(&names[size_t(i) * (longest + 1)]);
    TGSS_Mechanism& m = g.mechanisms[i];
    struct {
      const char* key;
      char** field;
    } keys[] = {{"TGSSMechanismName", &m.mechanismName},
                {"TGSSProvider", &m.providerName},
                {"providerMechanismName", &m.providerMechanismName},
                {"sharedObject", &m.sharedObjectPath},
                {"sharedObjectInitialization", &m.initializationEntry}};
    for (auto& k : keys) {
      std::string value;
      // There is no default here, so a single missing entry fails the whole load.
      if (readSetting(g.configuration, section.c_str(), k.key, nullptr, &value, g.stack) != 0) {
        CCU_ErrorStack_Dump(g.stack);
        return 2;
      }
      if (k.field == &m.sharedObjectPath) value = CCU_ResolveMechanismLibrary(g.installDirectory, value);
      *k.field = dupSetting(value, g.stack);
      if (*k.field == nullptr) {
        CCU_ErrorStack_Dump(g.stack);
        return 2;
      }
    }
  }
  return 0;
}

void CCU_MechanismTable_Free() {
  CCU_Globals& g = CCU_State();
  for (uint32_t i = 0; i < g.mechanismCount && g.mechanisms != nullptr; ++i) {
    TGSS_Mechanism& m = g.mechanisms[i];
    for (char* p : {m.mechanismName, m.providerName, m.providerMechanismName, m.sharedObjectPath,
                    m.initializationEntry})
      MMFLAT_FREE(p, nullptr);
  }
  MMFLAT_FREE(g.mechanisms, nullptr);
  // Pointer and count are reset together, so that a later CCU_Init starts from an empty table.
  g.mechanisms = nullptr;
  g.mechanismCount = 0;
}

// The order matters: the error stack comes first because the later calls report to it, and the
// root context comes before the buffer and session managers made from it.
int CCU_Init(const LAMBIC_InitBlock* block) {
  CCU_Globals& g = CCU_State();
  if (block == nullptr || block->installDirectory == nullptr || block->configurationPath == nullptr ||
      block->messageLibraryPath == nullptr)
    return 2;
  std::string directory = block->installDirectory;
  // No global has been touched yet, so these early returns need no CCU_Exit.
  if (directory.size() > CCU_INSTALL_DIR_MAX) return 2;
  g.installDirectory = CCU_NormaliseDirectory(directory);
  g.logPath = g.installDirectory + CCU_LogFileName(long(::getpid()));
  g.configurationPath = block->configurationPath;
  // Until the Logging setting has been read, dumps only empty the stack and trace lines are
  // dropped.
  g.traceWord = 0;

  // The line must be traced before CCU_Exit, which clears the trace word.
  auto fail = [&](const char* line) {
    if (line != nullptr) traceFailure(line);
    CCU_Exit();
    return 2;
  };
  if (ERRLIB_ErrorStack_Create(&g.stack) != 0) return fail("CCU_Init - ERRLIB_ErrorStack_Create() Failed");
  if (RSC_IRO_AllocHandle(&g.configuration, g.configurationPath.c_str(), g.stack) != 0) {
    CCU_ErrorStack_Dump(g.stack);
    return fail("CCU_Init - RSC_IRO_AllocHandle() Failed");
  }
  if (RSC_Handle_Open(g.configuration, 1, g.stack) != 0) {
    CCU_ErrorStack_Dump(g.stack);
    return fail("CCU_Init - RSC_Handle_Open() Failed");
  }
  // Tells CCU_Exit to close the handle as well as free it; buffersStarted does the same for
  // stopping the buffer manager.
  g.configurationOpen = 1;
  std::string trace;
  uint32_t word = 0;
  if (readSetting(g.configuration, "Logging", "Logging", "0", &trace, g.stack) != 0 ||
      trace.size() > CCU_TRACE_WORD_MAX) {
    CCU_ErrorStack_Dump(g.stack);
    return fail("CCU_Init - RSC_Key_GetValue(Logging) Failed");
  }
  /* Like the C library's decimal reading: leading digits count, anything else ends the number. */
  for (char c : trace) {
    // "6abc" gives 6; text that does not start with a digit gives 0, which means no tracing.
    if (c < '0' || c > '9') break;
    word = word * 10 + uint32_t(c - '0');
  }
  g.traceWord = word;

  struct {
    const char* key;
    const char* defaultValue;
    std::string* field;
    const char* line;
  } ldap[] = {
      {"SharedObject", nullptr, &g.ldapSharedObject, "CCU_Init - RSC_Key_GetValue(LDAP-SharedObject) Failed"},
      {"CorvantisHost", "CorvantisHost", &g.ldapHostAttribute, "CCU_Init - RSC_Key_GetValue(LDAP-CorvantisHost) Failed"},
      {"CorvantisPort", "CorvantisPort", &g.ldapPortAttribute, "CCU_Init - RSC_Key_GetValue(LDAP-CorvantisPort) Failed"},
      {"ServerDataSource", "ServerDataSource", &g.ldapDataSourceAttribute,
       "CCU_Init - RSC_Key_GetValue(LDAP-ServerDataSource) Failed"},
      {"CorvantisEncrypted", "CorvantisEncrypted", &g.ldapEncryptedAttribute,
       "CCU_Init - RSC_Key_GetValue(LDAP-Encrypted) Failed"},
  };
  for (auto& k : ldap) {
    // SharedObject is the one entry without a default, so start-up fails when it is absent or
    // empty. The others fall back to their own key name.
    if (readSetting(g.configuration, "LDAP", k.key, k.defaultValue, k.field, g.stack) != 0 ||
        (k.defaultValue == nullptr && k.field->empty())) {
      CCU_ErrorStack_Dump(g.stack);
      return fail(k.line);
    }
  }
  g.ldapSharedObject = CCU_ResolveSharedObject(g.installDirectory, g.ldapSharedObject);
  /* Where the server's certificate is checked against when the suites need one. */
  if (readSetting(g.configuration, "SSL", "CAFile", "", &g.caFile, g.stack) != 0) {
    CCU_ErrorStack_Dump(g.stack);
    return fail("CCU_Init - RSC_Key_GetValue(SSL-CAFile) Failed");
  }
  if (CCU_MechanismTable_Load() != 0) return fail("CCU_Init - CCU_MechanismTable_Load() Failed");
  if (CCU_LoadEncryptionKeys(g.configuration, &g.keys, g.stack) != 0) {
    CCU_ErrorStack_Dump(g.stack);
    return fail("CCU_Init - [WireEncryption] holds a malformed or unusable value");
  }
  // Until this succeeds, CCU_GetMessage can only return its built-in text.
  if (MSGMGR_Create(&g.messages, block->messageLibraryPath, g.stack) != 0) {
    CCU_ErrorStack_Dump(g.stack);
    return fail("CCU_Init - MSGMGR_Create() Failed");
  }
  if (CNTXT_CreateRoot(&g.root, 0, g.stack) != 0) {
    CCU_ErrorStack_Dump(g.stack);
    return fail("CCU_Init - CNTXT_CreateRoot() Failed");
  }
  if (BUFMGR_Create(g.root, &g.buffers, g.stack) != 0) {
    CCU_ErrorStack_Dump(g.stack);
    return fail("CCU_Init - BUFMGR_Create() Failed");
  }
  if (BUFMGR_Start(g.buffers, g.stack) != 0) {
    CCU_ErrorStack_Dump(g.stack);
    return fail("CCU_Init - BUFMGR_Start() Failed");
  }
  g.buffersStarted = 1;
  if (SESMGR_Create(g.root, &g.sessions, g.stack) != 0) {
    CCU_ErrorStack_Dump(g.stack);
    return fail("CCU_Init - SESMGR_Create() Failed");
  }
  g.sslContext = nullptr;
  char codePage[257] = {0};
  if (VORNNLS_GetOsCodePageIanaName(codePage, sizeof codePage, g.stack) != 0) {
    CCU_Trace(CCU_TRACE_ANY, nullptr, "CCU_Init: VORNNLS_GetOsCodePageIanaName() failed.");
    CCU_Exit();
    return 3;
  }
  g.osCodePage = codePage;
  return 0;
}

// Sessions and buffers go before the root context they were made from, and the error stack goes
// after the steps that report to it. The manager handles are tested and then nulled, so this
// serves after a partial CCU_Init as well as a full one, and a failing step does not stop the
// rest.
void CCU_Exit() {
  CCU_Globals& g = CCU_State();
  CCU_MechanismTable_Free();
  if (g.sessions != nullptr && SESMGR_Destroy(g.sessions, g.stack) != 0) CCU_ErrorStack_Dump(g.stack);
  g.sessions = nullptr;
  if (g.buffers != nullptr) {
    if (g.buffersStarted && BUFMGR_Stop(g.buffers, g.stack) != 0) CCU_ErrorStack_Dump(g.stack);
    if (BUFMGR_Destroy(g.buffers, g.stack) != 0) CCU_ErrorStack_Dump(g.stack);
  }
  g.buffers = nullptr;
  g.buffersStarted = 0;
  if (g.root != nullptr && CNTXT_Exit(g.root, 1, g.stack) != 0) CCU_ErrorStack_Dump(g.stack);
  g.root = nullptr;
  if (g.messages != nullptr) MSGMGR_Destroy(g.messages, g.stack);
  g.messages = nullptr;
  if (g.configuration != nullptr) {
    if (g.configurationOpen && RSC_Handle_Close(g.configuration, g.stack) != 0) CCU_ErrorStack_Dump(g.stack);
    if (RSC_Handle_Free(g.configuration, g.stack) != 0) CCU_ErrorStack_Dump(g.stack);
  }
  g.configuration = nullptr;
  g.configurationOpen = 0;
  g.sslContext = nullptr;
  // Nothing here checks for users of the cache, so connections must be finished with it by now.
  CL_SSL_FreeSessionCache();
  g.caFile.clear();
  if (g.stack != nullptr) ERRLIB_ErrorStack_Destroy(g.stack);
  g.stack = nullptr;
  g.keys = CCENC_DefaultKeys;
  // Cleared this late so that the dumps above can still reach the log.
  g.traceWord = 0;
  g.osCodePage.clear();
}

void CCU_Trace(uint32_t level, const char* origin, const char* text) {
  const CCU_Globals& g = CCU_State();
  // Both values are bit masks and one common bit is enough: a trace word of 6 lets levels 2 and 4
  // through, but not 1.
  if ((level & g.traceWord) == 0) return;
  if (origin == nullptr && level == CCU_TRACE_VERBS) origin = "CORE";
  std::string line;
  if (origin != nullptr) {
    line += origin;
    line += ": ";
  }
  line += text != nullptr ? text : "";
  line += '\n';
  appendToLog(line);
}

// The stack ends up empty whether tracing is on or off, so a caller must first copy any record it
// still needs, as CL_SSL_Setup does.
void CCU_ErrorStack_Dump(ERRLIB_ErrorStack* stack) {
  if (stack == nullptr) return;
  const CCU_Globals& g = CCU_State();
  if ((g.traceWord & CCU_TRACE_ERRORS) == 0) {
    ERRLIB_ErrorStack_Clear(stack);
    return;
  }
  std::string out = "CORE: Dump ErrorStack...\n";
  char line[CCU_MESSAGE_SIZE + 64];
  int32_t count = -1;
  // A count of -1 in the log means the number could not be read.
  if (ERRLIB_ErrorStack_GetCount(stack, &count) != 0) count = -1;
  GLIB_SNPrintf(line, sizeof line, "CORE: # Errors:\t%ld\n", long(count));
  out += line;
  ERRLIB_Error* record = nullptr;
  while (ERRLIB_ErrorStack_PopFirst(stack, &record) == 0 && record != nullptr) {
    char time[64];
    GLIB_TimeToString(time_t(record->Time), time, sizeof time);
    char text[CCU_MESSAGE_SIZE];
    // A record's own description wins; only without one is the text looked up by id and origin,
    // with Params as its single argument.
    if (record->Description != nullptr) {
      GLIB_SNPrintf(text, sizeof text, "%s", record->Description);
    } else {
      MSGMGR_Arg argument = MSGMGR_TextArg(record->Params);
      MSGMGR_Args arguments{&argument, record->Params != nullptr ? 1u : 0u};
      CCU_GetMessage(uint32_t(record->Id), record->Origin, text, &arguments);
    }
    auto field = [](const char* s) { return s != nullptr ? s : "<NULL>"; };
    GLIB_SNPrintf(line, sizeof line, "CORE: Severity:\t%ld\nCORE: Time:\t%s\nCORE: Id:\t%ld\nCORE: Origin:\t%ld\n",
                  long(record->Severity), time, long(record->Id), long(record->Origin));
    out += line;
    out += "CORE: Description:\t";
    out += text;
    out += "\nCORE: FromFunction:\t";
    out += field(record->FromFunction);
    out += "\nCORE: InFunction:\t";
    out += field(record->InFunction);
    GLIB_SNPrintf(line, sizeof line, "\nCORE: Line:\t%ld\nCORE: Params:\t", long(record->Line));
    out += line;
    out += field(record->Params);
    out += "\nCORE: ----------------\n";
    // Popping took the record off the stack, so this loop has to destroy it.
    ERRLIB_Error_Destroy(record, nullptr);
    record = nullptr;
  }
  out += "CORE: ----------------\n";
  // Removes what is left if a pop failed part way.
  ERRLIB_ErrorStack_Clear(stack);
  appendToLog(out);
}

// Each class has its own table indexed by `code`, and a code outside it gets the class's general
// number: class 3 with code 1 gives 23, with code 9 it gives 21. A table and its bound must change
// together.
uint32_t CCU_MapError(int32_t errorClass, int32_t code) {
  switch (errorClass) {
    case 2: {
      static const uint32_t map[] = {12, 13, 105, 202, 203, 11, 204, 14, 200, 201, 106, 15, 104};
      if (code >= 0 && code <= 12 && code != 5) return map[code];
      return 11;
    }
    case 3: {
      static const uint32_t map[] = {22, 23, 105, 24};
      return code >= 0 && code <= 3 ? map[code] : 21;
    }
    case 4: {
      static const uint32_t map[] = {32, 105, 33, 109, 34};
      return code >= 0 && code <= 4 ? map[code] : 31;
    }
    case 5: {
      static const uint32_t map[] = {59, 105, 106};
      return code >= 0 && code <= 2 ? map[code] : 58;
    }
    default:
      return 1;
  }
}

// Not a plain copy: 8 becomes 7, and an unlisted code such as 4 becomes 5.
int32_t CCU_MapHandleResult(int32_t code) {
  switch (code) {
    case 0: return 0;
    case 1: case 5: case 6: case 7: case 9: return 1;
    case 2: return 2;
    case 3: return 3;
    case 8: return 7;
    default: return 5;
  }
}

// Gathers the outcome of several steps: 1 replaces only 0, 2 replaces only 0 or 1, and 4 or 5
// replace whatever is there. So 2 followed by 1 stays 2. Other codes, 0 included, change nothing.
void CCU_Result_Set(uint32_t* result, uint32_t code) {
  if (result == nullptr) return;
  switch (code) {
    case 1:
      if (*result == 0) *result = 1;
      break;
    case 2:
      if (*result == 0 || *result == 1) *result = 2;
      break;
    case 4:
    case 5:
      *result = code;
      break;
    default:
      break;
  }
}

void CCU_GetMessage(uint32_t number, int32_t origin, char* buffer, const MSGMGR_Args* arguments) {
  CCU_Globals& g = CCU_State();
  if (g.messages == nullptr) {
    GLIB_SNPrintf(buffer, CCU_MESSAGE_SIZE, "%s", kBuiltInMessage);
    return;
  }
  size_t size = CCU_MESSAGE_SIZE;
  if (MSGMGR_GetText(g.messages, origin, int32_t(number), 1, buffer, &size, g.stack, arguments) != 0)
    CCU_ErrorStack_Dump(g.stack);
}

bool CCU_DataType_IsValid(int32_t type) { return type >= 1 && type <= 11; }

bool CCU_DataType_CheckSize(int32_t type, int32_t* size) {
  // Indexed by type, with slot 0 as filler because types start at 1; -1 marks a varying length.
  // Type 7 sets the size to 8 whatever was passed, while types 4, 5 and 11 keep the caller's size,
  // which must not be negative.
  static const int32_t fixed[] = {0, 1, 2, 4, -1, -1, 4, 8, 6, 6, 16, -1};
  if (!CCU_DataType_IsValid(type) || size == nullptr) return false;
  if (fixed[type] >= 0) {
    *size = fixed[type];
    return true;
  }
  return *size >= 0;
}

// The fixed sizes must agree with the table in CCU_DataType_CheckSize. Type 4 counts characters,
// so 20 of them at 2 bytes take 40, while type 5 counts bytes. For type 11 the division drops the
// remainder: a length of 7 gives 3 + 3 = 6.
uint32_t CCU_DataType_GetSize(int32_t type, uint32_t declaredLength, uint32_t characterSize) {
  switch (type) {
    case 1: return 1;
    case 2: return 2;
    case 3: return 4;
    case 4: return declaredLength * characterSize;
    case 5: return declaredLength;
    case 6: return 4;
    case 7: return 8;
    case 8: case 9: return 6;
    case 10: return 16;
    case 11: return declaredLength / 2 + 3;
    default: return 0;
  }
}

// A null name, or one the lookup does not know, gives 0 like any non-Japanese page, so callers
// cannot tell an error from an ordinary page.
int CCLDXLIT_GetJapaneseKind(const char* codePageName) {
  int32_t number = 0;
  if (codePageName == nullptr || IANACS_NameToNumber(codePageName, &number) != 0) return 0;
  if (number == 17 || number == 2024) return 1;
  if (number == 18) return 2;
  return 0;
}
