/*
** ccdescr: the describe verbs.  DefineDescribe (6 columns, 41 parameters) declares once per logon
** and kind which attributes of a column or parameter description the driver wants, with which
** wire type and where each goes in its description record.  GetDescribe (10 / 42) fetches a
** cursor's descriptions once, stores them in the cursor (texts in a string bag) and afterwards
** copies single records out without traffic.  In chain mode the queue adds GetDescribe items by
** itself after Exec and ExecDirect (and GetDescribeParam after Associate); their replies only
** fill the cursor's set.
**
** A layout entry's slot must lie inside the record: an integer (wire type 3) takes 4 bytes at its
** offset, every other type a pointer to the caller's text buffer, which must sit pointer-aligned.
** A layout with a bad entry is not kept: the logon stays without a layout of that kind.  A record
** copy writes at most the entry's size into the buffer a text slot points at.
**
** Every record count and text length of a reply is checked against what remains of the message
** and against the allocator's limit before memory is taken for it.
*/
#ifndef VOCCORE_CCDESCR_H
#define VOCCORE_CCDESCR_H

#include <cstdint>

#include "voccore/cccntxt.h"
#include "voccore/ccreq.h"

struct STRM_Stream;
struct TRANSLIT_Handle;

/* One entry of a describe layout, as the driver passes it and the logon keeps it. */
struct CL_DescribeAttr {
  uint32_t attributeId;       /* the server's attribute number */
  uint32_t size;              /* room for the value: fixed for fixed-size types, the maximum for text */
  uint16_t wireType;          /* 1..11; 3 is kept as an i32 in the record, the others as a text pointer */
  uint32_t offset;            /* byte offset of the field in the driver's description record */
};

enum : uint16_t { CL_DESCRIBE_COLUMNS = 1, CL_DESCRIBE_PARAMETERS = 2 };

/* The attribute whose values are read as the server's bytes stand (no code-page conversion). */
constexpr uint32_t CL_DESCRIBE_RAW_ATTRIBUTE = 19;

/* Diagnostic numbers of this module (besides 105, 106, 108, 200, 201, 204 of ccutil). */
enum : uint32_t {
  CCDESCR_DIAG_NO_ENTRIES = 320,      /* DefineDescribe with a count below 1 */
  CCDESCR_DIAG_DEFINED = 321,         /* the layout of that kind is already defined */
  CCDESCR_DIAG_SLOT = 322,            /* an entry's slot does not lie inside the record, or is misaligned */
  CCDESCR_DIAG_RECORD = 330,          /* record number out of range */
  CCDESCR_DIAG_NO_LAYOUT = 331        /* no describe layout of that kind */
};

/* Handlers.  DefineDescribe (6/41): small kind; args count, layout entries, record size.
** GetDescribe (10/42): small kind; args record number, record pointer or null, out i32 count. */
int CL_DefineDescribe(LAMBIC_VerbCall* call);
int CL_GetDescribe(LAMBIC_VerbCall* call);

/* Send and receive halves; the data word is the logon (DefineDescribe) or the cursor. */
int CL_SendDefineDescribe(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream);
int CL_SendGetDescribe(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream);
int CL_RcveGetDescribe(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream, int status);

/* The layout of a kind of the cursor's logon, null when that kind is not defined. */
const CCCNTXT_DescribeLayout* CCDESCR_Layout(const CCCNTXT_Logon* logon, uint16_t kind);

/* Reads a GetDescribe reply body (after its status) into an empty set: the count, then every
** record, texts into the set's bag (through translit; attribute 19 raw).  0, or the client-core
** diagnostic number that the caller posts; on failure the set is freed (not received). */
uint32_t CCDESCR_ReadSet(STRM_Stream* stream, const CCCNTXT_DescribeLayout* layout, TRANSLIT_Handle* translit,
                         CCCNTXT_DescriptionSet* set);

/* Copies stored record `number` (1-based, within the set) to the driver's record. */
void CCDESCR_CopyRecord(const CCCNTXT_DescribeLayout* layout, const CCCNTXT_DescriptionSet* set, int32_t number,
                        void* record);

/* Installs the handlers of this module and its chain items (10, 42). */
void CCDESCR_Install();

#endif
