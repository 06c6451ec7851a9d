/*
** ccpbind: PartialBind (see ccpbind.h).
**
** A piece is never freed while an exchange may still use it: the queue and the chain reader go
** on using a piece's verb call after its receive half returned.  Pieces the server acknowledged,
** and those of a value that was dropped, wait in the cursor's sent list until the next
** PartialBind of the cursor (no exchange runs then) or the cursor's end.
*/
#include "voccore/ccpbind.h"

#include <cstring>

#include "vobb/memmgr.h"
#include "vobb/strmlib.h"
#include "vobb/translit.h"
#include "voccore/ccexec.h"
#include "voccore/ccldxlit.h"
#include "voccore/ccqueue.h"
#include "voccore/ccutil.h"
#include "voccore/ccvalue.h"
#include "voccore/lambic.h"

namespace {

ERRLIB_ErrorStack* coreStack() { return CCU_State().stack; }

void freePiece(CL_Piece* piece) {
  MMFLAT_FREE(piece->buffer, nullptr);
  MMFLAT_FREE(piece->name, nullptr);
  MMFLAT_FREE(piece, nullptr);
}

void freeList(CL_Piece** list) {
  CL_Piece* p = *list;
  *list = nullptr;
  while (p != nullptr) {
    CL_Piece* next = p->next;
    freePiece(p);
    p = next;
  }
}

CL_Piece* lastOf(CL_Piece* list) {
  while (list != nullptr && list->next != nullptr) list = list->next;
  return list;
}

/* Moves the whole pending list behind the sent list. */
void retirePending(CCCNTXT_Cursor* cursor) {
  if (cursor->pendingPieces == nullptr) return;
  CL_Piece* tail = lastOf(cursor->sentPieces);
  if (tail == nullptr) cursor->sentPieces = cursor->pendingPieces;
  else tail->next = cursor->pendingPieces;
  cursor->pendingPieces = nullptr;
}

/* A new, empty piece at the end of the pending list; null after diagnostic 105. */
CL_Piece* newPiece(LAMBIC_VerbCall* call, CCCNTXT_Cursor* cursor, uint32_t capacity) {
  auto* piece = static_cast<CL_Piece*>(MMFLAT_CALLOC(sizeof(CL_Piece), coreStack()));
  if (piece != nullptr) piece->buffer = static_cast<uint8_t*>(MMFLAT_MALLOC(capacity, coreStack()));
  const char* name = reinterpret_cast<const char*>(call->request->args[3]);
  if (piece != nullptr && piece->buffer != nullptr && name != nullptr) {
    size_t size = std::strlen(name) + 1;
    piece->name = static_cast<char*>(MMFLAT_MALLOC(size, coreStack()));
    if (piece->name != nullptr) std::memcpy(piece->name, name, size);
  }
  if (piece == nullptr || piece->buffer == nullptr || (name != nullptr && piece->name == nullptr)) {
    CCU_ErrorStack_Dump(coreStack());
    if (piece != nullptr) freePiece(piece);
    CCCNTXT_PostDiagCode(call, CCU_DIAG_NO_MEMORY, 17);
    return nullptr;
  }
  piece->request = *call->request;
  piece->call = *call;
  piece->call.request = &piece->request;
  piece->cursor = cursor;
  piece->capacity = capacity;
  CL_Piece* tail = lastOf(cursor->pendingPieces);
  if (tail == nullptr) cursor->pendingPieces = piece;
  else tail->next = piece;
  return piece;
}

/* Drops a piece at the end of the pending list that stayed empty, unless it is the only one. */
void dropEmptyTail(CCCNTXT_Cursor* cursor) {
  CL_Piece* p = cursor->pendingPieces;
  if (p == nullptr || p->next == nullptr) return;
  while (p->next->next != nullptr) p = p->next;
  if (p->next->length == 0) {
    freePiece(p->next);
    p->next = nullptr;
  }
}

/* The largest output one step of conversion may need: a character of side B. */
uint32_t largestB(TRANSLIT_Handle* translit) {
  int32_t largest = translit->ops.bLargest != nullptr ? translit->ops.bLargest(translit) : 1;
  return largest > 0 ? uint32_t(largest) : 1;
}

/* Converts source into the pending pieces (CL_PartialBind_BuildPieces), then, when flush is set,
** drains what the transliterator still holds.  0, or 1 after a diagnostic. */
int buildPieces(LAMBIC_VerbCall* call, CCCNTXT_Cursor* cursor, TRANSLIT_Handle* translit, const uint8_t* source,
                uint32_t length, uint32_t capacity, bool flush) {
  const uint8_t* at = source;
  const uint8_t* end = source != nullptr ? source + length : nullptr;
  CL_Piece* piece = lastOf(cursor->pendingPieces);
  if (piece == nullptr) {
    /* An empty value still travels as one piece. */
    piece = newPiece(call, cursor, capacity);
    if (piece == nullptr) return 1;
  }
  /* Each round fills a piece, moves on to a new one, or ends the conversion; a fresh piece that
  ** takes nothing means no character fits a piece at all.  The output is at most the largest
  ** side-B character per input byte, which bounds the rounds. */
  uint64_t grain = capacity > largestB(translit) ? capacity - largestB(translit) : 1;
  uint64_t rounds = 2 * (uint64_t(length) * largestB(translit) / grain + 1) + 16;
  bool sourceLeft = at != end && length > 0;
  bool flushLeft = flush;
  for (uint64_t round = 0; (sourceLeft || flushLeft) && round < rounds; ++round) {
    if (piece->length >= piece->capacity) {
      piece = newPiece(call, cursor, capacity);
      if (piece == nullptr) return 1;
    }
    uint8_t* out = piece->buffer + piece->length;
    uint8_t* outEnd = piece->buffer + piece->capacity;
    uint8_t* outStart = out;
    const uint8_t* before = at;
    int more = 0;
    if (sourceLeft) {
      more = translit->ops.streamAToB(translit, &at, end, &out, outEnd, coreStack());
      sourceLeft = at != end;
    } else {
      more = translit->ops.flushAToB != nullptr ? translit->ops.flushAToB(translit, &out, outEnd) : 0;
      flushLeft = more != 0;
    }
    piece->length += uint32_t(out - outStart);
    if (out == outStart && at == before && (sourceLeft || flushLeft)) {
      if (piece->length == 0) {
        /* Nothing fits even an empty piece. */
        CCCNTXT_PostDiagCode(call, CCU_DIAG_BUFFER_FULL, 17);
        return 1;
      }
      /* The piece's last bytes cannot take the next character: go on in a new one. */
      piece = newPiece(call, cursor, capacity);
      if (piece == nullptr) return 1;
      continue;
    }
  }
  if (sourceLeft || flushLeft) {
    CCCNTXT_PostDiagCode(call, CCU_DIAG_INTERNAL, 17);
    return 1;
  }
  dropEmptyTail(cursor);
  return 0;
}

/* The transliterator of the value: type 4 between the client's and the server's code page (the
** cursor's own converter, so that a value built over several calls keeps its state),
** every other type passed through.  Null after a diagnostic. */
TRANSLIT_Handle* valueTranslit(LAMBIC_VerbCall* call, CCCNTXT_Cursor* cursor, uint16_t type) {
  CCCNTXT_Connection* c = call->connection;
  if (type != CL_WIRE_TEXT) {
    TRANSLIT_Handle* t = CL_PassThrough(c);
    if (t == nullptr) CCCNTXT_PostDiagCode(call, CCU_DIAG_NO_MEMORY, 17);
    return t;
  }
  const char* client = reinterpret_cast<const char*>(call->request->args[7]);
  const char* server = reinterpret_cast<const char*>(call->request->args[8]);
  if (client == nullptr || *client == '\0') client = STR_Get(&c->clientCodePage);
  if (server == nullptr || *server == '\0') server = STR_Get(&c->serverCodePage);
  if (client == nullptr) client = "";
  if (server == nullptr) server = "";
  if (std::strcmp(server, "EBCDIC") == 0) client = "ASCII";
  TRANSLIT_Handle* translit = nullptr;
  uint32_t code = CCLDXLIT_GetTranslit(client, server, CCLDXLIT_GetJapaneseKind(client), c->japaneseOption,
                                       &cursor->pieceTranslitCache, &translit);
  if (code != 0 || translit == nullptr) {
    CCLDXLIT_PostCodePages(call, code != 0 ? code : uint32_t(CCU_DIAG_NO_MEMORY), client, server);
    return nullptr;
  }
  return translit;
}

}  // namespace

void CCPBIND_FreePieces(CCCNTXT_Cursor* cursor) {
  freeList(&cursor->pendingPieces);
  freeList(&cursor->sentPieces);
}

int32_t CCPBIND_PendingCount(const CCCNTXT_Cursor* cursor) {
  int32_t n = 0;
  for (const CL_Piece* p = cursor->pendingPieces; p != nullptr; p = p->next) ++n;
  return n;
}

int CL_PartialBind(LAMBIC_VerbCall* call) {
  if (CCCNTXT_CheckCursor(call) != CL_QUEUED) return CL_FAILED;
  auto* cursor = reinterpret_cast<CCCNTXT_Cursor*>(call->handleContext);
  LAMBIC_Request* r = call->request;
  auto type = uint16_t(r->args[0]);
  auto kind = uint32_t(r->args[2]);
  const auto* data = reinterpret_cast<const uint8_t*>(r->args[4]);
  auto length = uint32_t(r->args[5]);
  auto indicator = int32_t(intptr_t(r->args[6]));
  /* No exchange runs now: what earlier values left behind can go. */
  freeList(&cursor->sentPieces);
  if (!CCU_DataType_IsValid(type)) {
    CCCNTXT_PostDiagCode(call, CCU_MapError(2, CTXT_ERR_FULL), 17);
    return CL_FAILED;
  }
  if (kind > CL_PIECE_CANCEL) {
    CCCNTXT_PostDiagCode(call, CCU_DIAG_ARGUMENT, 17);
    return CL_FAILED;
  }
  if (indicator == -1) {
    data = nullptr;
    length = 0;
  } else if (length != 0 && data == nullptr) {
    CCCNTXT_PostDiagCode(call, CCU_DIAG_ARGUMENT, 17);
    return CL_FAILED;
  }
  if (kind == CL_PIECE_WHOLE || kind == CL_PIECE_FIRST || kind == CL_PIECE_CANCEL) freeList(&cursor->pendingPieces);
  if (kind == CL_PIECE_CANCEL) return CL_DONE;
  int32_t messageSize = call->connection->messageSize;
  if (messageSize <= CL_PIECE_HEADROOM) {
    CCCNTXT_PostDiagCode(call, CCU_DIAG_BUFFER_FULL, 17);
    freeList(&cursor->pendingPieces);
    return CL_FAILED;
  }
  auto capacity = uint32_t(messageSize - CL_PIECE_HEADROOM);
  TRANSLIT_Handle* translit = valueTranslit(call, cursor, type);
  if (translit == nullptr) {
    freeList(&cursor->pendingPieces);
    return CL_FAILED;
  }
  /* A new value starts the conversion afresh. */
  if ((kind == CL_PIECE_WHOLE || kind == CL_PIECE_FIRST) && translit->ops.resetAToB != nullptr)
    translit->ops.resetAToB(translit);
  bool last = kind == CL_PIECE_WHOLE || kind == CL_PIECE_LAST;
  if (buildPieces(call, cursor, translit, data, length, capacity, last) != 0) {
    /* A half-built value is no value: it goes whole. */
    freeList(&cursor->pendingPieces);
    return CL_FAILED;
  }
  if (!last) return CL_DONE;
  uint64_t total = 0;
  for (CL_Piece* p = cursor->pendingPieces; p != nullptr; p = p->next) total += p->length;
  if (total > 0x7FFFFFFFu) {
    CCCNTXT_PostDiagCode(call, CCU_DIAG_ARGUMENT, 17);
    freeList(&cursor->pendingPieces);
    return CL_FAILED;
  }
  for (CL_Piece* p = cursor->pendingPieces; p != nullptr; p = p->next) {
    /* Every piece answers to this call: its result cell, connection and diagnostics. */
    LAMBIC_Request own = p->request;
    p->call = *call;
    p->request = own;
    p->request.result = call->request->result;
    p->call.request = &p->request;
    p->total = uint32_t(total);
  }
  CL_Piece* first = cursor->pendingPieces;
  if (CCQUEUE_Append(&first->call, &cursor->header, CL_SendPartialBind, CL_RcvePartialBind) != 0) {
    freeList(&cursor->pendingPieces);
    return CL_FAILED;
  }
  return CL_QUEUED;
}

int CL_SendPartialBind(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream) {
  /* The queue's data word is the cursor; the piece on the way is the head of its pending list. */
  auto* cursor = static_cast<CCCNTXT_Cursor*>(data);
  CL_Piece* piece = cursor->pendingPieces;
  if (piece == nullptr) {
    CCCNTXT_PostDiagCode(call, CCU_DIAG_INTERNAL, 17);
    return CL_FAILED;
  }
  CCCNTXT_Connection* c = call->connection;
  LAMBIC_Request* r = &piece->request;
  auto type = int32_t(uint16_t(r->args[0]));
  auto indicator = int32_t(intptr_t(r->args[6]));
  STRM_SetTranslit(stream, c != nullptr ? c->translit : nullptr);
  STRM_PutCompactUInt16(stream, piece->cursor->serverCursorId);
  STRM_PutCompactInt32(stream, int32_t(r->small));
  STRM_PutCompactInt16(stream, int16_t(type));
  STRM_PutCompactInt16(stream, int16_t(uint16_t(r->args[1])));
  STRM_PutCompactInt32(stream, int32_t(piece->total));
  STRM_PutString(stream, piece->name != nullptr ? piece->name : "");
  STRM_PutCompactInt32(stream, indicator);
  if (indicator != -1) {
    /* Converted already: the piece goes as its bytes stand. */
    TRANSLIT_Handle* saved = stream->translit;
    CL_PutValue(stream, type, piece->buffer, int32_t(piece->length), CL_PassThrough(c));
    STRM_SetTranslit(stream, saved);
  }
  return CL_QUEUED;
}

int CL_RcvePartialBind(LAMBIC_VerbCall* call, void* data, STRM_Stream*, int status) {
  auto* cursor = static_cast<CCCNTXT_Cursor*>(data);
  CL_Piece* piece = cursor->pendingPieces;
  if (status != 0 || piece == nullptr || call != &piece->call) {
    retirePending(cursor);
    return CL_FAILED;
  }
  cursor->pendingPieces = piece->next;
  piece->next = cursor->sentPieces;
  cursor->sentPieces = piece;
  CL_Piece* next = cursor->pendingPieces;
  if (next == nullptr) return CL_DONE;
  if (CCQUEUE_Append(&next->call, &cursor->header, CL_SendPartialBind, CL_RcvePartialBind) != 0) {
    retirePending(cursor);
    return CL_FAILED;
  }
  return CL_QUEUED;
}

void CCPBIND_Install() {
  LAMBIC_SetHandler(17, CL_PartialBind);
}
