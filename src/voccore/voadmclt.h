/*
** voadmclt: the administration client.  An admin handle is opened on a client-core connection;
** requests are lists of numbered sub-verbs that travel as one Admin verb (31) and come back with
** one result, one entity list and one attribute list per sub-verb.  Here also the version check
** (property 2041, else sub-verbs 2 and 9), the server attributes (106) and entity lists
** (100/101), and the handlers with their request and reply layouts of the Admin, Management (32),
** Monitor (33) and QueryEventLog (36) verbs.  Only the remote mode exists: the local and
** in-memory modes are never created by this program.
**
** Replies are hostile until checked: every count read from the wire is weighed against what
** remains of the reply (each entry or record has a fewest number of bytes) and against a fixed cap
** before anything is read or allocated for it, and event trees are bounded in depth and size by
** the tree itself.  A count that cannot be honest fails the reply with diagnostic 3 of origin 56
** ("list failure, or the server replied with an error"), never a partial success.
**
** Everything runs under the client core's lock, one caller per admin handle.
*/
#ifndef VOCCORE_VOADMCLT_H
#define VOCCORE_VOADMCLT_H

#include <cstdint>

#include "VOCV/voadmin.h"
#include "voccore/ccreq.h"

struct LIST_List;

/* Result codes of the administration client. */
enum : int32_t {
  VOADMCLT_OK = 0,
  VOADMCLT_FAILED = 1,
  VOADMCLT_BAD_ARGUMENT = 2,
  VOADMCLT_LIST_FAILED = 3,
  VOADMCLT_NOT_SUPPORTED = 4,
  VOADMCLT_NO_MEMORY = 5,
  VOADMCLT_INSERT_FAILED = 6,
  VOADMCLT_NOT_OPEN = 20,
  VOADMCLT_VERSION_FAILED = 22,
  VOADMCLT_VERB_FAILED = 30
};

enum : uint32_t { VOADMCLT_MODE_LOCAL = 0, VOADMCLT_MODE_REMOTE = 1, VOADMCLT_MODE_MEMORY = 2 };

constexpr int32_t VOADMCLT_MAX_SUBVERBS = 32767;
constexpr uint32_t VOADMCLT_PROTOCOL_VERSION = 1536;
/* The fewest bytes of one reply entry: Admin (result, empty entity list, empty attribute list),
** Management (result), Monitor (result and an empty form), QueryEventLog (result and count). */
constexpr uint32_t VOADMCLT_ADMIN_ENTRY_MIN_WIRE = 1 + 4 + 4;
constexpr uint32_t VOADMCLT_RESULT_MIN_WIRE = 1;
constexpr uint32_t VOADMCLT_MONITOR_ENTRY_MIN_WIRE = 1 + 4;
constexpr uint32_t VOADMCLT_EVLOG_ENTRY_MIN_WIRE = 1 + 1;
/* The most event records one QueryEventLog entry may bring. */
constexpr uint32_t VOADMCLT_MAX_EVENTS = 65536;
/* The most bytes of each header text of a QueryEventLog reply. */
constexpr int32_t VOADMCLT_MAX_EVLOG_TEXT = 65536;

struct VOADMCLT_Admin {
  uint32_t mode;
  void* owned[3];           /* used by the local and in-memory modes only */
  uint8_t open;
  uint8_t borrowed;
  uint16_t connection;
};

struct VOADMCLT_SubVerb {
  int32_t sequence;         /* 1 for the first entry */
  int32_t id;
  uint32_t argument;
  VORN_AttrList* first;     /* owned copies, or null */
  VORN_AttrList* second;
  VOADM_EntityList** entities;  /* the reply's entity list is appended here (created when null) */
  VORN_AttrList** attributes;   /* the reply's attribute list is appended here */
  int32_t result;
};

typedef LIST_List VOADMCLT_SubVerbList;

int32_t VOADMCLT_Admin_Create(VOADMCLT_Admin** handle);
int32_t VOADMCLT_Admin_Open(VOADMCLT_Admin* handle, uint16_t connection, int32_t kind);
int32_t VOADMCLT_Admin_Destroy(VOADMCLT_Admin* handle);
int32_t VOADMCLT_Admin_GetConnection(VOADMCLT_Admin* handle, uint16_t* connection);

int32_t VOADMCLT_SubVerbList_Create(VOADMCLT_Admin* handle, VOADMCLT_SubVerbList** list);
int32_t VOADMCLT_SubVerbList_Destroy(VOADMCLT_Admin* handle, VOADMCLT_SubVerbList* list);
void VOADMCLT_SubVerbList_Clear(VOADMCLT_SubVerbList* list);
int32_t VOADMCLT_SubVerbList_Add(VOADMCLT_SubVerbList* list, int32_t id, uint32_t argument, const VORN_AttrList* first,
                                 const VORN_AttrList* second, VOADM_EntityList** entities, VORN_AttrList** attributes);
int32_t VOADMCLT_SubVerbList_Execute(VOADMCLT_Admin* handle, VOADMCLT_SubVerbList* list);
int32_t VOADMCLT_AdminSubVerb_Do(VOADMCLT_Admin* handle, VOADMCLT_SubVerbList* list, int32_t id, uint32_t argument,
                                 const VORN_AttrList* first, const VORN_AttrList* second, VOADM_EntityList** entities,
                                 VORN_AttrList** attributes);
int32_t VOADMCLT_Admin_GetServerAttrs(VOADMCLT_Admin* handle, VOADMCLT_SubVerbList* list, const VORN_AttrList* request,
                                      VORN_AttrList** reply);
int32_t VOADMCLT_Admin_FindEntities(VOADMCLT_Admin* handle, VOADMCLT_SubVerbList* list, int32_t reserved,
                                    uint32_t type, VOADM_EntityList** entities, int alternative);
int32_t VOADMCLT_Admin_GetServerVersion(VOADMCLT_Admin* handle, int32_t* version);
int32_t VOADMCLT_Admin_CheckVersion(VOADMCLT_Admin* handle, int32_t kind);
int32_t VOADMCLT_Admin_MapError(ERRLIB_ErrorStack* stack);

/* ---- the administration verbs ---- */

/* Management request entry; *done is set to 1 when the entry's result is 0. */
struct CL_ManagementEntry {
  const char* first;
  const char* second;
  const VOADM_Event* event;
  int32_t id;
  int32_t result;
  uint8_t* done;
};

/* Monitor request entry.  Sub-verbs 102 and 103 answer with an attribute list (read as it
** stands, never unscrambled) into *attributes; every other sub-verb answers with an event tree,
** which is built into a new tree in *tree (or read and dropped when tree is null). */
struct CL_MonitorEntry {
  int32_t id;
  const char* text;
  int32_t result;
  VORN_AttrList** attributes;
  EventTree** tree;
};

/* QueryEventLog request entry.  Sub-verbs 1-4 answer with event records, stored in a new array
** in *events with their number in *eventCount when events is set (else read and dropped); sub-verb
** 12 receives the reply's two header texts (new MMFLAT texts, null when absent). */
struct CL_EvlogEntry {
  int32_t id;
  const uint32_t* value;
  const char* text;
  int32_t result;
  VOADM_Event** events;
  uint32_t* eventCount;
  char** firstText;
  char** secondText;
};

/* Frees an event array a QueryEventLog reply made. */
void CL_FreeEvents(VOADM_Event* events, uint32_t count);

/* The verbs' request blocks: handle = connection, args[0] = count announced, args[1] = the sub-verb
** list (Admin) or the entry array, args[2] = int32_t* overall result; QueryEventLog also args[3] =
** the flag byte and args[4] = the source name. */
int CL_Admin(LAMBIC_VerbCall* call);
int CL_Management(LAMBIC_VerbCall* call);
int CL_Monitor(LAMBIC_VerbCall* call);
int CL_QueryEventLog(LAMBIC_VerbCall* call);

int CL_SendAdmin(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream);
int CL_RcveAdmin(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream, int status);
int CL_SendManagement(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream);
int CL_RcveManagement(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream, int status);
int CL_SendMonitoring(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream);
int CL_RcveMonitoring(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream, int status);
int CL_SendQueryEvlog(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream);
int CL_RcveQueryEvlog(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream, int status);

#endif
