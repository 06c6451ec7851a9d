/*
** ccxa: the XA verbs of a logon.  XaOpen and XaClose (21, 22), the branch verbs XaStart,
** XaPrepare, XaCommit, XaRollback, XaEnd and XaForget (23-27, 29) and XaRecover (28) carry the
** calls of the driver's XA switch to the server and hand back the server's XA return code.
**
** The transaction id lives in memory as xa.h lays it out here (STRM_Xid, whose `long` fields are
** 8 bytes on this platform); on the wire it is the codec's form, written field by field: a 4-byte
** format id, the two lengths (1..64 each) and the data bytes.  A format id that does not fit the
** 4 wire bytes is refused like a bad length, so an id never travels as a different one.
**
** XaRecover never stores more ids than the caller's array holds: ids a server sends beyond the
** count the request named are read and dropped, so the reply stays in step, and the return code
** the caller gets is the number of ids actually stored.
*/
#ifndef VOCCORE_CCXA_H
#define VOCCORE_CCXA_H

#include <cstdint>

#include "voccore/ccreq.h"

struct STRM_Stream;
struct STRM_Xid;

/* X/Open XA return codes and flags the core and the test server use. */
enum : int32_t {
  CL_XA_OK = 0,
  CL_XA_RDONLY = 3,
  CL_XA_RETRY = 4,
  CL_XA_RBROLLBACK = 100,
  CL_XAER_ASYNC = -2,
  CL_XAER_RMERR = -3,
  CL_XAER_NOTA = -4,
  CL_XAER_INVAL = -5,
  CL_XAER_PROTO = -6,
  CL_XAER_RMFAIL = -7,
  CL_XAER_DUPID = -8,
  CL_XAER_OUTSIDE = -9
};
enum : uint32_t {
  CL_TMNOFLAGS = 0,
  CL_TMJOIN = 0x00200000u,
  CL_TMENDRSCAN = 0x00800000u,
  CL_TMSTARTRSCAN = 0x01000000u,
  CL_TMSUSPEND = 0x02000000u,
  CL_TMSUCCESS = 0x04000000u,
  CL_TMRESUME = 0x08000000u,
  CL_TMFAIL = 0x20000000u,
  CL_TMONEPHASE = 0x40000000u,
  CL_TMASYNC = 0x80000000u
};

/* The smallest wire form of one transaction id: format id, two lengths, one byte of each part. */
constexpr uint32_t CL_XID_MIN_WIRE = 8;

int CL_XaOpen(LAMBIC_VerbCall* call);
int CL_XaTransaction(LAMBIC_VerbCall* call);
int CL_XaRecover(LAMBIC_VerbCall* call);

int CL_SendXaOpen(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream);
int CL_SendXaTransaction(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream);
int CL_SendXaRecover(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream);
int CL_RcveXaResult(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream, int status);
int CL_RcveXaRecover(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream, int status);

/* After the exchange of an XA verb: hands the staged return code (and XaRecover's ids) to the
** caller, or takes them back when the reply turned out broken. */
void CL_AfterXa(LAMBIC_VerbCall* call);

/* Between the in-memory id and the wire form.  A length outside 1..64 (or a format id outside
** 32 bits) is a stream error on the stream; reading leaves a zeroed id behind on error. */
void CL_PutXid(STRM_Stream* stream, const STRM_Xid* xid);
void CL_GetXid(STRM_Stream* stream, STRM_Xid* xid);

/* Installs the XA handlers in the verb table. */
void CCXA_Install();

#endif
