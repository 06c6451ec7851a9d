/*
** xa: the X/Open XA interface between a transaction manager and a resource manager: the
** transaction id, the switch of ten entry points a resource manager hands out, the flags and the
** return codes, as the X/Open XA standard lays them out (C, long fields in the platform's width).
** The driver's resource manager fills a switch; the framework's enlistment and any transaction
** manager call through it.  A plain C header, so that C programs can include it as well.
*/
#ifndef PLATFORM_XA_H
#define PLATFORM_XA_H

#ifdef __cplusplus
extern "C" {
#endif

#define XIDDATASIZE 128 /* size in bytes of the data of an XID */
#define MAXGTRIDSIZE 64 /* largest global transaction id */
#define MAXBQUALSIZE 64 /* largest branch qualifier */

struct xid_t {
  long formatID; /* -1 means the null XID */
  long gtrid_length;
  long bqual_length;
  char data[XIDDATASIZE];
};
typedef struct xid_t XID;

#define RMNAMESZ 32     /* length of a resource manager's name, terminator included */
#define MAXINFOSIZE 256 /* the standard's limit of an xa_info text, terminator included */

struct xa_switch_t {
  char name[RMNAMESZ];
  long flags;   /* resource manager options (TMREGISTER, TMNOMIGRATE, TMUSEASYNC) */
  long version; /* must be 0 */
  int (*xa_open_entry)(char* xa_info, int rmid, long flags);
  int (*xa_close_entry)(char* xa_info, int rmid, long flags);
  int (*xa_start_entry)(XID* xid, int rmid, long flags);
  int (*xa_end_entry)(XID* xid, int rmid, long flags);
  int (*xa_rollback_entry)(XID* xid, int rmid, long flags);
  int (*xa_prepare_entry)(XID* xid, int rmid, long flags);
  int (*xa_commit_entry)(XID* xid, int rmid, long flags);
  int (*xa_recover_entry)(XID* xids, long count, int rmid, long flags);
  int (*xa_forget_entry)(XID* xid, int rmid, long flags);
  int (*xa_complete_entry)(int* handle, int* retval, int rmid, long flags);
};

/* Flags of the switch and of the entry points. */
#define TMNOFLAGS 0x00000000L
#define TMREGISTER 0x00000001L
#define TMNOMIGRATE 0x00000002L
#define TMUSEASYNC 0x00000004L
#define TMASYNC 0x80000000L
#define TMONEPHASE 0x40000000L
#define TMFAIL 0x20000000L
#define TMNOWAIT 0x10000000L
#define TMRESUME 0x08000000L
#define TMSUCCESS 0x04000000L
#define TMSUSPEND 0x02000000L
#define TMSTARTRSCAN 0x01000000L
#define TMENDRSCAN 0x00800000L
#define TMMULTIPLE 0x00400000L
#define TMJOIN 0x00200000L
#define TMMIGRATE 0x00100000L

/* Return codes. */
#define XA_RBBASE 100
#define XA_RBROLLBACK XA_RBBASE
#define XA_RBCOMMFAIL (XA_RBBASE + 1)
#define XA_RBDEADLOCK (XA_RBBASE + 2)
#define XA_RBINTEGRITY (XA_RBBASE + 3)
#define XA_RBOTHER (XA_RBBASE + 4)
#define XA_RBPROTO (XA_RBBASE + 5)
#define XA_RBTIMEOUT (XA_RBBASE + 6)
#define XA_RBTRANSIENT (XA_RBBASE + 7)
#define XA_RBEND XA_RBTRANSIENT
#define XA_NOMIGRATE 9
#define XA_HEURHAZ 8
#define XA_HEURCOM 7
#define XA_HEURRB 6
#define XA_HEURMIX 5
#define XA_RETRY 4
#define XA_RDONLY 3
#define XA_OK 0
#define XAER_ASYNC (-2)
#define XAER_RMERR (-3)
#define XAER_NOTA (-4)
#define XAER_INVAL (-5)
#define XAER_PROTO (-6)
#define XAER_RMFAIL (-7)
#define XAER_DUPID (-8)
#define XAER_OUTSIDE (-9)

/* The export of a library that serves XA: fills *xaSwitch with its switch; 0 on success. */
typedef int (*GetXaSwitchFunction)(long flags, struct xa_switch_t** xaSwitch);

#ifdef __cplusplus
}
#endif

#endif
