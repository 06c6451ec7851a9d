/*
 * Finds or builds the converter between a client and a server code page and keeps it in a linked
 * list whose head the caller owns. A lookup walks that list first; on a miss a new entry is built
 * from a 512-byte table file or, when none can be opened, from an ICU converter pair, and is
 * linked in only once it works. Handles given out stay owned by the list, so they must not be used
 * after the cache is freed. Failures come back as diagnostic numbers, which a separate function
 * posts on a call.
 */
#include "voccore/ccldxlit.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "vobb/errlib.h"
#include "vobb/icusuppt.h"
#include "vobb/memmgr.h"
#include "vobb/msgmgr.h"
#include "vobb/rscmgr.h"
#include "vobb/translit.h"
#include "voccore/cccntxt.h"
#include "voccore/ccreq.h"
#include "voccore/ccutil.h"

namespace {

// One cached converter. The two names, compared without case, and the option form the key; the
// entry owns both strings and the transliterator.
struct Entry {
  char* clientName;
  char* serverName;
  int32_t option;
  TRANSLIT_Handle* translit;
  Entry* next;
};

// Also takes entries whose construction stopped halfway: the zeroed allocation leaves the members
// not yet reached null.
void freeEntry(Entry* e) {
  if (e == nullptr) return;
  TRANSLIT_Close(e->translit);
  MMFLAT_FREE(e->clientName, nullptr);
  MMFLAT_FREE(e->serverName, nullptr);
  MMFLAT_FREE(e, nullptr);
}

bool sameName(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

/* The base name configured for key, or the key itself when the section or key is missing.
** 0, or 1 when the configuration cannot be read. */
int tableBaseName(const std::string& key, std::string* base, ERRLIB_ErrorStack* stack) {
  RSC_Handle* configuration = CCU_State().configuration;
  if (configuration == nullptr) return 1;
  std::vector<char> buffer(CCU_SETTING_MAX + 1, '\0');
  if (RSC_Key_GetValue(configuration, "translit", key.c_str(), RSC_TYPE_STRING, buffer.data(), buffer.size(),
                       key.c_str(), stack) != 0) {
    // Only the newest error on the stack tells a missing section or key, which is normal, from a
    // real configuration failure.
    ERRLIB_Error* last = nullptr;
    bool missing = ERRLIB_ErrorStack_PeekLast(stack, &last) == 0 && last != nullptr &&
                   last->Origin == ERRLIB_ORIGIN_CONFIG &&
                   (last->Id == RSC_ERR_NO_SECTION || last->Id == RSC_ERR_NO_KEY);
    if (!missing) return 1;
    // A missing key is no failure, so its error must not linger on the shared stack.
    ERRLIB_ErrorStack_Clear(stack);
    *base = key;
    return 0;
  }
  *base = buffer.data();
  return 0;
}

enum class TableRead { kMissing, kRead, kError, kSize };

/* Reads at most one byte more than a table so that a longer file is told apart. */
TableRead readTable(const std::string& path, uint8_t table[CCLDXLIT_TABLE_FILE_SIZE]) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  // Any failure to open counts as missing, so the caller falls back to ICU; only a failure after
  // opening is an error.
  if (fd < 0) return TableRead::kMissing;
  uint8_t buffer[CCLDXLIT_TABLE_FILE_SIZE + 1];
  size_t got = 0;
  bool failed = false;
  // A read may return fewer bytes than asked for, so the loop runs until end of file, an error or
  // a full buffer.
  while (got < sizeof buffer) {
    ssize_t n = ::read(fd, buffer + got, sizeof buffer - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failed = true;
      break;
    }
    if (n == 0) break;
    got += size_t(n);
  }
  ::close(fd);
  if (failed) return TableRead::kError;
  // A 511-byte file gives 511 and a 600-byte file stops at 513; both are refused, and the caller's
  // table is written only for exactly 512.
  if (got != size_t(CCLDXLIT_TABLE_FILE_SIZE)) return TableRead::kSize;
  std::memcpy(table, buffer, CCLDXLIT_TABLE_FILE_SIZE);
  return TableRead::kRead;
}

/* The ICU pair; the Japanese symbol fix-ups for an EUC-JP client with option 1 (JIS mapping on
** the client side) and a Shift_JIS client with option 2 (Microsoft mapping on the client side). */
TRANSLIT_Handle* buildConverterPair(const char* clientName, const char* serverName, int32_t kind, int32_t option,
                                    ERRLIB_ErrorStack* stack) {
  const char* names[2] = {clientName, serverName};
  // Other combinations, such as kind 2 with option 2, get the plain pair without fix-ups.
  if (kind == 2 && option == 1)
    return ICUSUPPT_Translit_CreateWithFixups(names, ICUSUPPT_SIDE_JIS, ICUSUPPT_SIDE_MICROSOFT, stack);
  if (kind == 1 && option == 2)
    return ICUSUPPT_Translit_CreateWithFixups(names, ICUSUPPT_SIDE_MICROSOFT, ICUSUPPT_SIDE_JIS, stack);
  return ICUSUPPT_Translit_Create(names, stack);
}

/* Builds the entry's transliterator; 0 or a diagnostic number. */
uint32_t buildTranslit(Entry* e, int32_t kind, ERRLIB_ErrorStack* stack) {
  // Equal names skip the table lookup and go straight to ICU, as do names unfit for a path.
  bool tableAllowed = !sameName(e->clientName, e->serverName) && CCLDXLIT_IsSafeName(e->clientName) &&
                      CCLDXLIT_IsSafeName(e->serverName);
  if (tableAllowed) {
    std::string key = std::string(e->clientName) + "%" + e->serverName;
    std::string base;
    if (tableBaseName(key, &base, stack) != 0) return CCU_DIAG_NO_MEMORY;
    uint8_t table[CCLDXLIT_TABLE_FILE_SIZE];
    switch (readTable(CCU_State().installDirectory + base + ".t", table)) {
      case TableRead::kError:
        return CCLDXLIT_DIAG_READ;
      case TableRead::kSize:
        return CCLDXLIT_DIAG_SIZE;
      case TableRead::kRead: {
        TRANSLIT_Tables halves{table, table + 256};
        e->translit = TRANSLIT_CreateTable(&halves, stack);
        return e->translit != nullptr ? 0u : uint32_t(CCLDXLIT_DIAG_TABLE);
      }
      case TableRead::kMissing:
        break;
    }
  }
  // Drops whatever is on the stack so that errors found there afterwards come from the ICU
  // attempt.
  ERRLIB_ErrorStack_Clear(stack);
  e->translit = buildConverterPair(e->clientName, e->serverName, kind, e->option, stack);
  return e->translit != nullptr ? 0u : uint32_t(CCLDXLIT_DIAG_CONVERTER);
}

}  // namespace

bool CCLDXLIT_IsSafeName(const char* name) {
  // Single dots pass but a double one does not: "a.b" is accepted, "a..b" refused. A slash fails
  // the character test below.
  if (name == nullptr || *name == '\0' || std::strstr(name, "..") != nullptr) return false;
  for (const char* p = name; *p != '\0'; ++p) {
    char c = *p;
    bool letterOrDigit = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!letterOrDigit && c != '.' && c != '_' && c != ':' && c != '-') return false;
  }
  return true;
}

uint32_t CCLDXLIT_GetTranslit(const char* clientName, const char* serverName, int32_t japaneseKind,
                              int32_t japaneseOption, void** cache, TRANSLIT_Handle** out) {
  // Cleared before any check, so every failing return leaves the caller with null.
  if (out != nullptr) *out = nullptr;
  if (cache == nullptr || out == nullptr) return CCU_DIAG_ARGUMENT;
  /* An empty name would open ICU's default converter, which is not a code page anyone named. */
  if (clientName == nullptr || serverName == nullptr || *clientName == '\0' || *serverName == '\0')
    return CCLDXLIT_DIAG_CONVERTER;
  for (Entry* e = static_cast<Entry*>(*cache); e != nullptr; e = e->next) {
    // "UTF-8" and "utf-8" find the same entry, while a different option gets an entry of its own.
    if (e->option == japaneseOption && sameName(e->clientName, clientName) && sameName(e->serverName, serverName)) {
      *out = e->translit;
      return 0;
    }
  }
  ERRLIB_ErrorStack* stack = CCU_State().stack;
  auto* e = static_cast<Entry*>(MMFLAT_CALLOC(sizeof(Entry), stack));
  if (e == nullptr) return CCU_DIAG_NO_MEMORY;
  e->option = japaneseOption;
  e->clientName = MMFLAT_STRDUP(clientName, stack);
  e->serverName = MMFLAT_STRDUP(serverName, stack);
  // Building needs both name copies; if either is null, the build is skipped and the entry is
  // freed below.
  uint32_t code = e->clientName != nullptr && e->serverName != nullptr ? buildTranslit(e, japaneseKind, stack)
                                                                        : CCU_DIAG_NO_MEMORY;
  if (code != 0) {
    freeEntry(e);
    return code;
  }
  // Linked at the head only after success, so a failed build leaves nothing in the list and is
  // tried again on the next request.
  e->next = static_cast<Entry*>(*cache);
  *cache = e;
  *out = e->translit;
  return 0;
}

// A null handle is never owned, even by a cache with entries.
bool CCLDXLIT_CacheOwns(const void* cache, const TRANSLIT_Handle* handle) {
  for (auto* e = static_cast<const Entry*>(cache); e != nullptr; e = e->next)
    if (handle != nullptr && e->translit == handle) return true;
  return false;
}

int32_t CCLDXLIT_CacheCount(const void* cache) {
  int32_t n = 0;
  for (auto* e = static_cast<const Entry*>(cache); e != nullptr; e = e->next) ++n;
  return n;
}

void CCLDXLIT_FreeCache(void** cache) {
  if (cache == nullptr) return;
  auto* e = static_cast<Entry*>(*cache);
  while (e != nullptr) {
    // The link is read first because freeing the entry takes it away.
    Entry* next = e->next;
    freeEntry(e);
    e = next;
  }
  *cache = nullptr;
}

void CCLDXLIT_PostCodePages(LAMBIC_VerbCall* call, uint32_t code, const char* clientName, const char* serverName) {
  if (call == nullptr) return;
  // Codes outside this set are posted without a text argument. The set is wider than what the
  // lookup itself returns: 302 and 304 come from elsewhere.
  bool namesThePages = code == 300 || code == 301 || code == 302 || code == 304 || code == 305 || code == 306;
  if (!namesThePages) {
    CCCNTXT_PostDiagCode(call, code, call->request->verb);
    return;
  }
  // A null name is shown as empty text, since appending a null pointer to a string is undefined.
  std::string text = std::string("client codepage=") + (clientName != nullptr ? clientName : "") +
                     ", server codepage=" + (serverName != nullptr ? serverName : "");
  MSGMGR_Arg argument = MSGMGR_TextArg(text.c_str());
  MSGMGR_Args arguments{&argument, 1};
  CCCNTXT_PostDiagCode(call, code, call->request->verb, &arguments);
}
