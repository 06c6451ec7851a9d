/*
** spdu: the session body that follows the request or reply header of every message: the
** session key, the code of the session protocol data unit (SPDU) and its parameters; the user
** data (a client-core message, a cancel or abort record) follows them.  The codes of the kinds
** that also exist in the OSI session protocol (ISO 8327) keep that protocol's values; the
** parameter encodings are this protocol's own.
**
** Writers prepend into the room in front of a BUFMGR_Buf payload (parameters, then the code,
** then the key); readers consume from the front, so after SPDU_SessionKey_Get and
** SPDU_Param_Get the payload is the user data.  The in-memory parameter records (SPDU_Params
** with a data block by type) are how the protocol machine and the session manager hand SPDUs
** around.  Every length byte from the wire is checked against the bytes that remain.
**
** Every operation returns 0, or 1 after pushing its record (severity 50, origin 67, InFunction
** the routine) on top of those of the routines below it.
*/
#ifndef VONET_SPDU_H
#define VONET_SPDU_H

#include <cstddef>
#include <cstdint>

#include "vobb/bufmgr.h"
#include "vobb/errlib.h"

enum SPDU_Type : uint32_t {
  SPDU_TYPE_CONNECT = 0,
  SPDU_TYPE_ACCEPT = 1,
  SPDU_TYPE_REFUSE = 2,
  SPDU_TYPE_DATA_FIRST = 4,
  SPDU_TYPE_DATA_MIDDLE = 5,
  SPDU_TYPE_DATA_LAST = 6,
  SPDU_TYPE_TURN_GIVE = 7,       /* protocol machine only: no wire code */
  SPDU_TYPE_DATA_TRANSFER = 8,
  SPDU_TYPE_DATA_WHOLE = 9,
  SPDU_TYPE_USER_ABORT = 11,
  SPDU_TYPE_PROVIDER_ABORT = 12,
  SPDU_TYPE_FINISH = 14,
  SPDU_TYPE_DISCONNECT = 15,
  SPDU_TYPE_NOT_FINISHED = 16,
  SPDU_TYPE_TURN_REQUEST = 17,
  SPDU_TYPE_EXPEDITED = 18,
  SPDU_TYPE_TYPED_DATA = 19,
  SPDU_TYPE_EXCEPTION_DATA = 20,
  SPDU_TYPE_EXCEPTION_REPORT = 21
};

constexpr size_t SPDU_SELECTOR_MAX = 16;
constexpr size_t SPDU_EXPDATA_MAX = 13;
constexpr size_t SPDU_SESSION_KEY_MAX = 255;
constexpr size_t SPDU_CONNECT_PARAMS_MIN = 27;
constexpr size_t SPDU_CONNECT_PARAMS_MAX = 59;
/* code, key length and up to 8 key bytes, added to a type's largest parameter block */
constexpr size_t SPDU_HEADER_EXTRA = 10;

/* Error ids (origin ERRLIB_ORIGIN_SPDU). */
enum : int32_t {
  SPDU_ERR_TYPE = 1,
  SPDU_ERR_ROOM = 2,
  SPDU_ERR_CODE = 3,
  SPDU_ERR_IDENTIFIER = 4,
  SPDU_ERR_LENGTH = 5,
  SPDU_ERR_ABORT_KIND = 6,
  SPDU_ERR_MEMORY = 7,
  SPDU_ERR_KEY_TOO_LONG = 8,
  SPDU_ERR_CONNECT_PARAM = 9,
  SPDU_ERR_CODE_GET = 10,
  SPDU_ERR_CODE_PUT = 11,
  SPDU_ERR_BLOCK = 12,
  /* read failures by kind: Connect 13, Accept 14, Refuse 15, provider abort 16, user abort 17,
  ** exception data 18, exception report 19, expedited data 20; the writes are 8 higher */
  SPDU_ERR_CONNECT_GET = 13,
  SPDU_ERR_ACCEPT_GET = 14,
  SPDU_ERR_REFUSE_GET = 15,
  SPDU_ERR_PABORT_GET = 16,
  SPDU_ERR_UABORT_GET = 17,
  SPDU_ERR_EXCDATA_GET = 18,
  SPDU_ERR_EXCRPT_GET = 19,
  SPDU_ERR_EXPDATA_GET = 20,
  SPDU_ERR_CONNECT_PUT = 21,
  SPDU_ERR_ACCEPT_PUT = 22,
  SPDU_ERR_REFUSE_PUT = 23,
  SPDU_ERR_PABORT_PUT = 24,
  SPDU_ERR_UABORT_PUT = 25,
  SPDU_ERR_EXCDATA_PUT = 26,
  SPDU_ERR_EXCRPT_PUT = 27,
  SPDU_ERR_EXPDATA_PUT = 28
};

struct SPDU_Selector {
  uint8_t length;                /* 0..16 */
  uint8_t bytes[SPDU_SELECTOR_MAX];
};

struct SPDU_ConnectParams {
  uint32_t functionalUnits;      /* 16 bits used */
  uint32_t protocolOptions;      /* 8 bits used */
  SPDU_Selector callingSelector;
  SPDU_Selector calledSelector;
  uint32_t maxTduInitiator;      /* largest unit of data the initiator sends */
  uint32_t maxTduResponder;      /* largest unit of data the responder sends */
};

/* Data block of expedited data. */
struct SPDU_ExpData {
  uint32_t length;               /* at most 13 */
  uint8_t bytes[16];
};

/* An SPDU in memory.  data is the type's block (SPDU_ConnectParams, one uint32_t reason, or
** SPDU_ExpData), or null for types without parameters; it belongs to whoever holds the record. */
struct SPDU_Params {
  uint32_t type;
  void* data;
};

struct SPDU_SessionKey {
  uint8_t* data;                 /* null when the length is 0 */
  uint32_t length;
};

/* ---- body writers and readers ---- */

/* Prepends the parameters of the record's type, then its code.  For Connect and Accept the
** user-data length written is the payload length before the parameters (at most 65535). */
int SPDU_Param_Put(BUFMGR_Buf* buffer, const SPDU_Params* record, ERRLIB_ErrorStack* stack);
/* Reads the code and the parameters of its type into the record (type and a new data block;
** on failure a block may remain, which the caller frees with SPDU_Param_FreeDataBlock). */
int SPDU_Param_Get(BUFMGR_Buf* buffer, SPDU_Params* record, ERRLIB_ErrorStack* stack);
int SPDU_SessionKey_Put(BUFMGR_Buf* buffer, const SPDU_SessionKey* key, ERRLIB_ErrorStack* stack);
/* A new copy of the key (data null when its length is 0); free it with SPDU_SessionKey_Free. */
int SPDU_SessionKey_Get(BUFMGR_Buf* buffer, SPDU_SessionKey* key, ERRLIB_ErrorStack* stack);
int SPDU_Type_Put(BUFMGR_Buf* buffer, uint32_t type, ERRLIB_ErrorStack* stack);
int SPDU_Type_Get(BUFMGR_Buf* buffer, uint32_t* type, ERRLIB_ErrorStack* stack);
/* Largest SPDU header of the type: its largest parameter block + 10. */
int SPDU_GetLen(uint32_t type, size_t* length, ERRLIB_ErrorStack* stack);

/* Type to the smallest and largest parameter block. */
int SPDU_Par_GetLength(uint32_t type, size_t* minimum, size_t* maximum, ERRLIB_ErrorStack* stack);
/* The room in front of the payload is at least the type's largest parameter block. */
int SPDU_Par_HdrLen_Validate(const BUFMGR_Buf* buffer, uint32_t type, ERRLIB_ErrorStack* stack);
/* The payload holds at least the type's smallest parameter block. */
int SPDU_Par_DataLen_Validate(const BUFMGR_Buf* buffer, uint32_t type, ERRLIB_ErrorStack* stack);

/* ---- record builders and accessors ---- */

/* Allocates the data block of record->type (none for types without parameters). */
int SPDU_Param_AllocDataBlock(SPDU_Params* record, ERRLIB_ErrorStack* stack);
/* Frees the record's block; the record stays reusable. */
void SPDU_Param_FreeDataBlock(SPDU_Params* record, ERRLIB_ErrorStack* stack);
void SPDU_SessionKey_Free(SPDU_SessionKey* key, ERRLIB_ErrorStack* stack);

int SPDU_Param_Connect_Put(SPDU_Params* record, uint32_t functionalUnits, const SPDU_Selector* callingSelector,
                           const SPDU_Selector* calledSelector, uint32_t protocolOptions, uint32_t maxTduInitiator,
                           uint32_t maxTduResponder, ERRLIB_ErrorStack* stack);
int SPDU_Param_Accept_Put(SPDU_Params* record, uint32_t functionalUnits, const SPDU_Selector* callingSelector,
                          const SPDU_Selector* calledSelector, uint32_t protocolOptions, uint32_t maxTduInitiator,
                          uint32_t maxTduResponder, ERRLIB_ErrorStack* stack);
/* Reads a Connect or Accept record; any out-pointer may be null. */
int SPDU_Param_Connect_Get(const SPDU_Params* record, uint32_t* functionalUnits, SPDU_Selector* callingSelector,
                           SPDU_Selector* calledSelector, uint32_t* protocolOptions, uint32_t* maxTduInitiator,
                           uint32_t* maxTduResponder, ERRLIB_ErrorStack* stack);
int SPDU_Param_Refuse_Put(SPDU_Params* record, uint32_t reason, ERRLIB_ErrorStack* stack);
int SPDU_Param_PAbort_Put(SPDU_Params* record, uint32_t reason, ERRLIB_ErrorStack* stack);
int SPDU_Param_UAbort_Put(SPDU_Params* record, uint32_t reason, ERRLIB_ErrorStack* stack);
int SPDU_Param_ExcRpt_Put(SPDU_Params* record, uint32_t reason, ERRLIB_ErrorStack* stack);
int SPDU_Param_ExcData_Put(SPDU_Params* record, uint32_t value, ERRLIB_ErrorStack* stack);
/* The u32 of a reason block (Refuse, aborts, exception data and report). */
int SPDU_Param_Reason_Get(const SPDU_Params* record, uint32_t* reason, ERRLIB_ErrorStack* stack);
int SPDU_Param_ExpData_Put(SPDU_Params* record, const uint8_t* bytes, size_t length, ERRLIB_ErrorStack* stack);
/* Copies the bytes; a capacity below the length fails (5) and still reports the length. */
int SPDU_Param_ExpData_Get(const SPDU_Params* record, uint8_t* bytes, size_t capacity, size_t* length,
                           ERRLIB_ErrorStack* stack);

#endif
