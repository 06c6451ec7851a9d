/*
** ccqueue: the request queue and the framing of verb messages.  A handler appends a send/receive
** pair; the dispatcher then runs CCQUEUE_Send and CCQUEUE_Receive for the connection until the
** exchange ends.  Send frames {protocol level, verb} and the body, encrypts the message when the
** connection negotiated it and hands it to the session layer with the core lock released;
** Receive waits for the reply (lock released), decrypts it, checks level and status and calls
** the receive half.  A receive half always runs once for a request whose send half ran, with
** status 1 when no usable reply came, so it can release what its handler made.  When any step
** before the session send fails, nothing goes on the wire: never a half-built or clear message.
**
** In chain mode every request travels as a Chain message (verb 2): the operations the contexts
** deferred ride ahead of the real verb in a fixed order, automatic describes behind it, and the
** reply is split here item by item.  Every count and length of a reply is checked against what
** remains of the message before it is used.
**
** A queue entry's data word is the context the verb works on (a context header) or null.
*/
#ifndef VOCCORE_CCQUEUE_H
#define VOCCORE_CCQUEUE_H

#include <cstdint>

#include "vobb/bufmgr.h"
#include "vobb/errlib.h"
#include "voccore/cccntxt.h"
#include "voccore/ccreq.h"

struct SESMGR_Session;
struct STRM_Stream;

enum : int32_t { CCQUEUE_HEAD = 1, CCQUEUE_TAIL = 2 };

/* Reply status. */
enum : int32_t {
  CCQUEUE_STATUS_OK = 0,
  CCQUEUE_STATUS_INFO = 1,
  CCQUEUE_STATUS_ERROR = 2,
  CCQUEUE_STATUS_TEXT = 3
};

constexpr uint32_t CL_VERB_CHAIN = 2;
constexpr int16_t CL_CHAIN_TRAILER = -52;
constexpr int32_t CCQUEUE_SERVER_TEXT_SIZE = 2048;

struct CCQUEUE_Entry {
  LAMBIC_VerbCall* call;
  void* data;
  CL_SendFn send;
  CL_RcveFn rcve;
  uint8_t sent;          /* the send half ran */
  uint8_t transmitted;   /* the session layer took the message: its reply must be read */
};

/* How the queue reaches the session layer.  The default is the session manager; tests script a
** peer by installing their own (null restores the default). */
struct CCQUEUE_Transport {
  int (*headerRoom)(SESMGR_Session* session, uint32_t* room, ERRLIB_ErrorStack* stack);
  int (*send)(SESMGR_Session* session, BUFMGR_Buf* buffer, uint32_t flag, ERRLIB_ErrorStack* stack,
              ERRLIB_ErrorStack* diagnostics);
  int (*recv)(SESMGR_Session* session, BUFMGR_Buf** buffer, ERRLIB_ErrorStack* stack,
              ERRLIB_ErrorStack* diagnostics);
};
void CCQUEUE_SetTransport(const CCQUEUE_Transport* transport);

int CCQUEUE_Create();
void CCQUEUE_Destroy();
int CCQUEUE_Add(int32_t position, LAMBIC_VerbCall* call, void* data, CL_SendFn send, CL_RcveFn rcve);
int CCQUEUE_Append(LAMBIC_VerbCall* call, void* data, CL_SendFn send, CL_RcveFn rcve);
int CCQUEUE_Send(CCCNTXT_Connection* connection);
int CCQUEUE_Receive(CCCNTXT_Connection* connection);

/* The send and receive halves of the verbs that can ride in a chain as deferred or automatic
** items (Provide 19, Open 16, FreeVariabels 9, ExtendedDefine 7, Exec 14, ExecDirect 34,
** ExecRSN 35, GetDescribe 10, GetDescribeParam 42, Associate 1).  Each verb's module registers
** its pair; an item whose verb has none fails the chain with diagnostic 3. */
void CCCHAIN_SetItemFunctions(uint32_t verb, CL_SendFn send, CL_RcveFn rcve);

int CL_SendChain(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream);
int CL_RcveChain(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream, int status);
/* Reads a verb-11 item body into the context's diagnostics; 0, or 1 after a diagnostic. */
int CL_RcveServerDiags(LAMBIC_VerbCall* call, CCCNTXT_Header* context, STRM_Stream* stream);
/* True when a diagnostic text starts "[08xxx]": the SQLSTATE class of a failed connection. */
bool CL_IsConnectionFailureText(const char* text, size_t length);

#endif
