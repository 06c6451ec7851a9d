// Fuzz target: a reply as the request queue receives it.  The first byte chooses chain mode,
// the deferred items of the cursor, whether its descriptions are in and whether the connection
// decrypts (DES with fresh contexts, or byte substitution) before reading; the rest is the reply
// (header, status, chain body or error text) answering an Exec, read by the header reader and
// the chain splitter.  The core runs for real on a temporary ini file; the session layer is
// replaced by a peer that swallows requests and hands back the input.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vobb/bufmgr.h"
#include "vobb/strmlib.h"
#include "voccore/ccdes.h"
#include "voccore/cccntxt.h"
#include "voccore/ccqueue.h"
#include "voccore/ccutil.h"
#include "voccore/ktapi.h"
#include "voccore/lambic.h"

namespace {

std::vector<uint8_t> reply;
std::string directory;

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

int sendNothing(LAMBIC_VerbCall*, void*, STRM_Stream*) { return CL_QUEUED; }
/* Reads like a verb that takes a few fields of its body. */
int rcveSome(LAMBIC_VerbCall*, void*, STRM_Stream* stream, int status) {
  if (status != 0) return CL_FAILED;
  uint16_t id = 0;
  char text[64];
  STRM_GetCompactUInt16(stream, &id);
  STRM_GetString(stream, text, sizeof text);
  return CL_DONE;
}
int rcveDescribe(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream, int status) {
  if (status == 0) reinterpret_cast<CCCNTXT_Cursor*>(data)->columnDescriptions.received = 1;
  return rcveSome(call, data, stream, status);
}
int exec(LAMBIC_VerbCall* call) {
  if (CCCNTXT_CheckCursor(call) != CL_QUEUED) return CL_FAILED;
  return CCQUEUE_Append(call, call->handleContext, sendNothing, rcveSome) == 0 ? CL_QUEUED : CL_FAILED;
}

void removeDirectory() {
  KTExit();
  ::unlink((directory + "/crvdrv22.ini").c_str());
  ::rmdir(directory.c_str());
}

uint16_t cursorHandle = 0;
CCCNTXT_Connection* connection = nullptr;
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
  LAMBIC_SetHandler(14, exec);
  for (uint32_t verb : {16u, 14u, 9u, 7u, 1u}) CCCHAIN_SetItemFunctions(verb, sendNothing, rcveSome);
  CCCHAIN_SetItemFunctions(10, sendNothing, rcveDescribe);
  CCCHAIN_SetItemFunctions(42, sendNothing, rcveDescribe);
  uint16_t c = 0;
  if (KTAllocConnect(&c) != 0) return false;
  CTXT_Entry* entry = nullptr;
  CCCNTXT_Logon* logon = nullptr;
  if (CTXT_Handle_Find(c, &entry) != 0 || CCCNTXT_Logon_Create(entry, "", &logon) != 0 ||
      CCCNTXT_Cursor_Create(logon->header.entry, "", &cursor) != 0)
    return false;
  connection = static_cast<CCCNTXT_Connection*>(entry->context);
  connection->protocolLevel = 9;
  cursorHandle = cursor->header.entry->handle;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = start();
  if (!ready || size < 1) return 0;
  uint8_t choice = data[0];
  reply.assign(data + 1, data + size);
  connection->chainMode = (choice & 1) != 0 ? 0 : 1;
  cursor->columnDescriptions.received = (choice & 2) != 0 ? 1 : 0;
  cursor->header.pending = 0;
  if (choice & 4) cursor->header.pending |= CCCNTXT_PENDING_OPEN;
  if (choice & 8) cursor->header.pending |= CCCNTXT_PENDING_EXEC;
  if (choice & 16) cursor->header.pending |= CCCNTXT_PENDING_FREE_COLUMNS;
  if (choice & 32) {
    int32_t value = 1;
    CCCNTXT_AddPendingProperty(&connection->header, 1, 3, &value);
  }
  /* Fresh cipher contexts for every input, so that a replayed input always reads the same. */
  DES_DestroyContext(connection->outgoingDes);
  DES_DestroyContext(connection->incomingDes);
  ByteSwap_DestroyContext(connection->substitution);
  connection->outgoingDes = connection->incomingDes = nullptr;
  connection->substitution = nullptr;
  connection->encryptionMode = 11;
  static const uint8_t iv[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  static const uint8_t seed[2] = {0x12, 0x34};
  if ((choice & 64) != 0 &&
      DES_CreateContext(DES_TYPE_SINGLE, DES_MODE_CBC, DES_PADDING_BLOCK, CCENC_DefaultKeys.desKey, iv,
                        &connection->outgoingDes, nullptr) == 0 &&
      DES_CreateContext(DES_TYPE_SINGLE, DES_MODE_CBC, DES_PADDING_BLOCK, CCENC_DefaultKeys.desKey, iv,
                        &connection->incomingDes, nullptr) == 0)
    connection->encryptionMode = 1;
  else if ((choice & 128) != 0 && ByteSwap_CreateContext(seed, nullptr, &connection->substitution, nullptr) == 0)
    connection->encryptionMode = 3;
  KTExec(cursorHandle, nullptr, nullptr, nullptr, nullptr, 0);
  /* Read every diagnostic the reply left, as the driver will. */
  int32_t count = 0;
  KTGetDiagnostic(cursorHandle, 3, 0, nullptr, &count);
  for (int32_t i = 1; i <= count; ++i) {
    CCCNTXT_DiagRecord record;
    KTGetDiagnostic(cursorHandle, 3, i, &record, nullptr);
  }
  CCCNTXT_ClearPendingProperties(&connection->header);
  return 0;
}
