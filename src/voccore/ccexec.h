/*
** ccexec: the verbs that run statements.  Associate gives a cursor its statement text; Exec runs
** it; ExecDirect sends text and execution at once; ExecRSN runs a server-side request by number
** (the catalog requests); ExecArray runs once per parameter set; NextResult moves to the next
** result of a cursor; nImmediate runs a list of statements on a logon.
**
** Exec, ExecDirect and ExecRSN can be deferred: the handler only marks the cursor, and the
** execution rides ahead of the cursor's next request in a chained message.  The row count and
** status words of a deferred execution have no caller cell left to go to and are dropped; its
** output parameters still land in the parameter buffers, which the descriptors own or the caller
** bound for the cursor's life.
**
** Parameter values go out in descriptor order, one group per parameter set; output parameters
** come back at the end of an execution reply.  Every count and length in a reply is checked
** against what remains of the message before it is used; per-set counts beyond the caller's
** array are read and dropped so the stream stays in step.
*/
#ifndef VOCCORE_CCEXEC_H
#define VOCCORE_CCEXEC_H

#include <cstdint>

#include "voccore/cccntxt.h"
#include "voccore/ccreq.h"

struct STRM_Stream;
struct TRANSLIT_Handle;

/* Diagnostic numbers of this module. */
enum : uint32_t {
  CCEXEC_DIAG_NEGATIVE_COUNT = 241   /* nImmediate with a negative statement count */
};

/* NextResult's result kinds. */
enum : int16_t {
  CL_RESULT_ROW_COUNT = 0,
  CL_RESULT_SET = 1,
  CL_RESULT_NONE_RETURNED = 2,
  CL_RESULT_NO_MORE = 3
};

/* Handlers (request slots as the stubs fill them, see ktapi.h). */
int CL_Associate(LAMBIC_VerbCall* call);    /* 1: args statement */
int CL_Exec(LAMBIC_VerbCall* call);         /* 14: args cursor name, rows, status 1, status 2, defer */
int CL_ExecDirect(LAMBIC_VerbCall* call);   /* 34: args text, cursor name, rows, status 1, status 2, defer */
int CL_ExecRSN(LAMBIC_VerbCall* call);      /* 35: small request number; args defer */
int CL_ExecArray(LAMBIC_VerbCall* call);    /* 47: args set count, rows, per-set counts, count */
int CL_NextResult(LAMBIC_VerbCall* call);   /* 15: args rows, result kind */
int CL_Immediate(LAMBIC_VerbCall* call);    /* 30: args count, statements, counts, failing, status */

/* Send and receive halves; the data word is the cursor (the logon for nImmediate). */
int CL_SendAssociate(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream);
int CL_RcveAssociate(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream, int status);
int CL_SendExec(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream);
int CL_RcveExec(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream, int status);
int CL_SendExecDirect(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream);
int CL_RcveExecDirect(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream, int status);
int CL_SendExecRSN(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream);
int CL_RcveExecRSN(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream, int status);
int CL_SendExecArray(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream);
int CL_RcveExecArray(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream, int status);
int CL_RcveNextResult(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream, int status);
int CL_SendImmediate(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream);
int CL_RcveImmediate(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream, int status);

/* The chain items of deferred executions: the stored text, cursor name or request number of the
** cursor; the outputs go to scratch (see above). */
int CL_SendDeferredExec(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream);
int CL_RcveDeferredExec(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream, int status);
int CL_SendDeferredExecDirect(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream);
int CL_RcveDeferredExecDirect(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream, int status);
int CL_SendDeferredExecRSN(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream);
int CL_RcveDeferredExecRSN(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream, int status);

/* The input values of parameter set `set`: for every input (2) and input/output (6) parameter,
** CI32 indicator and, unless it is negative, the value.  0, or 2 after diagnostic 108 when a
** non-null input has no data or no length buffer. */
int CL_PutParams(STRM_Stream* stream, LAMBIC_VerbCall* call, CCCNTXT_Cursor* cursor, int32_t set);
/* The output values at the end of an execution reply, into element 0 of each output (5) and
** input/output (6) parameter's buffers.  0, or 2 after a diagnostic (108 for a missing buffer,
** the stream's mapped error for a value that does not fit what remains or its buffer). */
int CL_GetOutParams(STRM_Stream* stream, LAMBIC_VerbCall* call, CCCNTXT_Cursor* cursor);
/* The same values where the presence word must be there (the end of a fetched block): 0, or the
** diagnostic number the caller posts. */
uint32_t CL_ReadOutParams(STRM_Stream* stream, CCCNTXT_Connection* connection, CCCNTXT_Cursor* cursor);

/* The connection's pass-through transliterator, made on first use; null when there is no
** memory for it (the reason is traced). */
TRANSLIT_Handle* CL_PassThrough(CCCNTXT_Connection* connection);

/* Installs the handlers and chain items of this module. */
void CCEXEC_Install();

#endif
