// Fuzz target: the reply to an execution verb as its receive half reads it, outside chain mode so
// that the reply ends where the body does.  The first byte chooses the verb (Exec, ExecDirect,
// NextResult, ExecArray with up to seven sets, nImmediate with three statements, ExecRSN) and
// whether the reply reports an error; the rest is the reply body: counts, status words and the
// output parameters of a cursor with output parameters of several types.  Every buffer the core
// writes into is a heap block of exactly the element's size, so any write beyond it is caught.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vobb/bufmgr.h"
#include "voccore/cccntxt.h"
#include "voccore/ccqueue.h"
#include "voccore/ccutil.h"
#include "voccore/ktapi.h"
#include "voccore/lambic.h"

namespace {

std::vector<uint8_t> reply;
std::string directory;
std::vector<void*> buffers;  /* ours, not the core's: freed after it stopped */

int headerRoom(SESMGR_Session*, uint32_t* room, ERRLIB_ErrorStack*) {
  *room = 211;
  return 0;
}
int send(SESMGR_Session*, BUFMGR_Buf* buffer, uint32_t, ERRLIB_ErrorStack*, ERRLIB_ErrorStack*) {
  BUFMGR_Buf_Free(buffer, nullptr);
  return 0;
}
int recv(SESMGR_Session*, BUFMGR_Buf** buffer, ERRLIB_ErrorStack*, ERRLIB_ErrorStack*) {
  if (BUFMGR_Buf_Alloc(CCU_State().buffers, buffer, uint32_t(reply.size() + 1), nullptr) != 0) return 1;
  (*buffer)->payloadLength = uint32_t(reply.size());
  if (!reply.empty()) std::memcpy((*buffer)->data, reply.data(), reply.size());
  return 0;
}
const CCQUEUE_Transport transport = {headerRoom, send, recv};

void removeDirectory() {
  KTExit();
  for (void* b : buffers) std::free(b);
  ::unlink((directory + "/crvdrv22.ini").c_str());
  ::rmdir(directory.c_str());
}

constexpr int kSets = 8;
uint16_t logonHandle = 0;
uint16_t cursorHandle = 0;
CCCNTXT_Cursor* cursor = nullptr;

bool start() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/crvfuzz-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return false;
  directory = pattern;
  std::string ini = directory + "/crvdrv22.ini";
  FILE* f = std::fopen(ini.c_str(), "w");
  if (f == nullptr) return false;
  std::fputs("[LDAP]\nSharedObject=libldap-2.5.so.0\n", f);
  std::fclose(f);
  LAMBIC_InitBlock block{"/nonexistent/crvdrv22m.so", directory.c_str(), ini.c_str()};
  if (KTInit(&block) != 0) return false;
  std::atexit(removeDirectory);
  CCQUEUE_SetTransport(&transport);
  uint16_t c = 0;
  if (KTAllocConnect(&c) != 0) return false;
  CTXT_Entry* entry = nullptr;
  CCCNTXT_Logon* logon = nullptr;
  if (CTXT_Handle_Find(c, &entry) != 0 || CCCNTXT_Logon_Create(entry, "", &logon) != 0 ||
      CCCNTXT_Cursor_Create(logon->header.entry, "", &cursor) != 0)
    return false;
  auto* connection = static_cast<CCCNTXT_Connection*>(entry->context);
  connection->protocolLevel = 9;
  connection->chainMode = 0;
  logonHandle = logon->header.entry->handle;
  cursorHandle = cursor->header.entry->handle;
  /* Output parameters of several types; the input/output one goes out null in every set. */
  struct Def {
    uint16_t kind, type;
    uint32_t length;
  } defs[] = {{5, 3, 4}, {6, 4, 8}, {5, 11, 10}, {5, 5, 6}, {5, 10, 16}, {5, 7, 8}, {5, 1, 1}};
  for (const Def& d : defs) {
    CL_VarDef v{};
    v.kind = d.kind;
    v.dataType = d.type;
    v.length = d.length;
    CCCNTXT_VarDesc* made = nullptr;
    if (CCCNTXT_DefineVar(cursor, &v, &made) != 0) return false;
    /* The core writes element 0 only; the heap block is exactly that big. */
    void* data = std::malloc(made->valueSize == 0 ? 1 : made->valueSize);
    auto* lengths = static_cast<int32_t*>(std::calloc(kSets, sizeof(int32_t)));
    auto* indicators = static_cast<int32_t*>(std::malloc(kSets * sizeof(int32_t)));
    for (int i = 0; i < kSets; ++i) indicators[i] = -1;
    buffers.insert(buffers.end(), {data, lengths, indicators});
    made->data.pointer = data;
    made->lengths.pointer = lengths;
    made->indicators.pointer = indicators;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = start();
  if (!ready || size < 1) return 0;
  uint8_t choice = data[0];
  reply.clear();
  const uint8_t level[4] = {0, 0, 0, 9};
  const uint8_t status[4] = {0, 0, 0, uint8_t((choice & 0x80) != 0 ? 2 : 0)};
  reply.insert(reply.end(), level, level + 4);
  reply.insert(reply.end(), status, status + 4);
  reply.insert(reply.end(), data + 1, data + size);
  /* Inputs go out null: the indicators are reset after the outputs may have changed them. */
  for (int32_t i = 0; i < cursor->parameterCount; ++i)
    for (int s = 0; s < kSets; ++s) static_cast<int32_t*>(cursor->parameters[i]->indicators.pointer)[s] = -1;
  int32_t rows = 0, k = 0, failing = 0;
  int16_t s1 = 0, s2 = 0;
  switch (choice & 7) {
    case 0: KTExec(cursorHandle, "C", &rows, &s1, &s2, 0); break;
    case 1: KTExecDirect(cursorHandle, "SELECT 1", "C", &rows, &s1, &s2, 0); break;
    case 2: KTNextResult(cursorHandle, &rows, &s1); break;
    case 3: {
      int32_t sets = (choice >> 3) & 7;
      auto* counts = static_cast<int32_t*>(std::malloc(sets == 0 ? 1 : size_t(sets) * sizeof(int32_t)));
      KTExecArray(cursorHandle, sets, &rows, sets == 0 ? nullptr : counts, &k);
      std::free(counts);
      break;
    }
    case 4: {
      const char* statements[] = {"A", "B", "C"};
      auto* counts = static_cast<int32_t*>(std::malloc(3 * sizeof(int32_t)));
      KTImmediate(logonHandle, 3, statements, counts, &failing, &s1);
      std::free(counts);
      break;
    }
    default: KTExecRSN(cursorHandle, 11, 0); break;
  }
  int32_t count = 0;
  KTGetDiagnostic(cursorHandle, 3, 0, nullptr, &count);
  for (int32_t i = 1; i <= count; ++i) {
    CCCNTXT_DiagRecord record;
    KTGetDiagnostic(cursorHandle, 3, i, &record, nullptr);
  }
  return 0;
}
