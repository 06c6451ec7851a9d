/*
** ktapi: the client API, one stub per operation.  The driver layer calls only these: 16-bit
** handles, values and pointers to its own output variables go in, one LAMBIC_Result comes out
** (0 success, 1 success with information, 2 error with diagnostics on the handle or core not
** started, 4 invalid handle, 5 handle busy; AllocConnect and Disconnect, which have no handle
** for diagnostics, answer a client-core diagnostic number instead).  An output pointer given as
** null is replaced by a scratch slot, so the value is simply lost.
*/
#ifndef VOCCORE_KTAPI_H
#define VOCCORE_KTAPI_H

#include <cstdint>

#include "voccore/cccntxt.h"
#include "voccore/ccutil.h"

struct VORN_AttrList;
struct STRM_Xid;
struct CL_DescribeAttr;
struct CL_Property;
struct CL_VarDefOut;

int32_t KTInit(const LAMBIC_InitBlock* block);
int32_t KTExit();

int32_t KTAllocConnect(uint16_t* connection);
int32_t KTDoConnect(uint16_t connection);
int32_t KTDisconnect(uint16_t connection);
int32_t KTCancel(uint16_t connection);
int32_t KTAuthenticate(uint16_t connection, uint16_t mode, VORN_AttrList** attributes);
int32_t KTLogon(uint16_t connection, VORN_AttrList* attributes, uint16_t* logon);
int32_t KTLogoff(uint16_t logon);
int32_t KTOpen(uint16_t logon, const char* cursorName, uint16_t* cursor);
int32_t KTClose(uint16_t cursor);
int32_t KTCloseCursor(uint16_t cursor);
int32_t KTCommit(uint16_t logon);
int32_t KTRollback(uint16_t logon);
int32_t KTAssociate(uint16_t cursor, const char* statement);
int32_t KTExtendedDefine(uint16_t cursor, int32_t count, CL_VarDef* definitions);
int32_t KTGetVarDef(uint16_t cursor, CL_VarDefOut* record, uint16_t number);
int32_t KTFreeVariables(uint16_t cursor, uint16_t which);
int32_t KTPartialBind(uint16_t cursor, uint16_t parameter, uint16_t dataType, uint16_t attribute, uint32_t piece,
                      const char* name, const void* data, uint32_t length, int32_t indicator,
                      const char* clientCodePage, const char* serverCodePage);
int32_t KTExec(uint16_t cursor, const char* cursorName, int32_t* rowCount, int16_t* status1, int16_t* status2,
               uint8_t defer);
int32_t KTExecDirect(uint16_t cursor, const char* statement, const char* cursorName, int32_t* rowCount,
                     int16_t* status1, int16_t* status2, uint8_t defer);
int32_t KTExecRSN(uint16_t cursor, uint16_t requestNumber, uint8_t defer);
int32_t KTExecArray(uint16_t cursor, int32_t setCount, int32_t* rowCount, int32_t* perSetCounts, int32_t* countOfCounts);
int32_t KTFetch(uint16_t cursor, uint16_t kind, int32_t* rows);
int32_t KTPartialFetch(uint16_t cursor, uint16_t column, uint16_t dataType, uint32_t bufferSize, const char* text,
                       void* buffer, int32_t* returned, int32_t* remaining, uint32_t continueFlag,
                       const char* clientCodePage, const char* serverCodePage);
int32_t KTImmediate(uint16_t logon, int32_t count, const char* const* statements, int32_t* counts, int32_t* failing,
                    int16_t* status);
int32_t KTNextResult(uint16_t cursor, int32_t* rowCount, int16_t* status);
int32_t KTDefineDescribe(uint16_t logon, uint16_t kind, int32_t count, const CL_DescribeAttr* layout,
                         uint32_t recordSize);
int32_t KTGetDescribe(uint16_t cursor, uint16_t kind, int32_t index, void* record, int32_t* count);
int32_t KTProvide(uint16_t handle, uint16_t handleType, uint16_t operation, int32_t count, CL_Property* properties,
                  uint8_t defer);
/* The count may be null: then only a record (or nothing) is asked for. */
int32_t KTGetDiagnostic(uint16_t handle, uint16_t handleType, int32_t number, CCCNTXT_DiagRecord* record,
                        int32_t* count);
int32_t KTXAOpen(uint16_t logon, const char* openString, int32_t rmid, int32_t flags, int32_t* rc);
int32_t KTXAClose(uint16_t logon, const char* closeString, int32_t rmid, int32_t flags, int32_t* rc);
int32_t KTXAStart(uint16_t logon, const STRM_Xid* xid, int32_t rmid, int32_t flags, int32_t* rc);
int32_t KTXAPrepare(uint16_t logon, const STRM_Xid* xid, int32_t rmid, int32_t flags, int32_t* rc);
int32_t KTXACommit(uint16_t logon, const STRM_Xid* xid, int32_t rmid, int32_t flags, int32_t* rc);
int32_t KTXARollback(uint16_t logon, const STRM_Xid* xid, int32_t rmid, int32_t flags, int32_t* rc);
int32_t KTXAEnd(uint16_t logon, const STRM_Xid* xid, int32_t rmid, int32_t flags, int32_t* rc);
int32_t KTXAForget(uint16_t logon, const STRM_Xid* xid, int32_t rmid, int32_t flags, int32_t* rc);
int32_t KTXARecover(uint16_t logon, STRM_Xid* xids, int32_t count, int32_t rmid, int32_t flags, int32_t* rc);
int32_t KTAdmin(uint16_t connection, int32_t count, void* list, int32_t* overall);
int32_t KTLogMessage(const char* origin, const char* text);

/* Runs one request block as a stub would (also for verbs no stub issues). */
int32_t KTDispatchRaw(uint32_t verb, uint32_t mode, uint16_t handle, uint16_t small, const uintptr_t* args,
                      int argCount);

#endif
