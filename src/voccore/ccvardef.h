/*
** ccvardef: variable definitions.  ExtendedDefine stores a cursor's column and parameter
** definitions as descriptors and, only in chain mode, ships the unsent ones to the server as a
** chain item ahead of the cursor's next request; GetVarDef and PutVarDef read and rebind one
** descriptor; FreeVariabels drops definitions here at once and at the server with the next
** message (or its own request outside chain mode).
*/
#ifndef VOCCORE_CCVARDEF_H
#define VOCCORE_CCVARDEF_H

#include <cstdint>

#include "voccore/cccntxt.h"
#include "voccore/ccreq.h"

struct STRM_Stream;

/* ExtendedDefine's kind that rebinds the buffers of an existing parameter. */
constexpr uint16_t CL_VARDEF_REBIND = 7;

/* Diagnostic numbers of this module. */
enum : uint32_t {
  CCVARDEF_DIAG_NOT_CHAINED = 61,     /* ExtendedDefine outside chain mode */
  CCVARDEF_DIAG_NEGATIVE_COUNT = 270  /* ExtendedDefine with a negative count */
};

/* What GetVarDef fills: the kind selects the array on the way in. */
struct CL_VarDefOut {
  uint16_t kind;
  uint16_t dataType;
  uint32_t length;
  const char* name;           /* the descriptor's own text, valid while the descriptor lives */
  void* data;
  int32_t* lengths;
  int32_t* indicators;
  uint32_t reserved1;         /* set to 0 */
  uint32_t reserved2;         /* set to 0 */
};

/* Handlers.  ExtendedDefine (7): args count, definitions.  GetVarDef (501): small number, args
** record.  PutVarDef (500, no stub: KTDispatchRaw): small number, args kind, name, data,
** lengths, indicators.  FreeVariabels (9): small which (0 both, 1 columns, 2 parameters). */
int CL_ExtendedDefine(LAMBIC_VerbCall* call);
int CL_GetVarDef(LAMBIC_VerbCall* call);
int CL_PutVarDef(LAMBIC_VerbCall* call);
int CL_FreeVariables(LAMBIC_VerbCall* call);

/* The ExtendedDefine chain item: the unsent parameter descriptors, then the unsent columns. */
int CL_PutExtendedDefine(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream);
int CL_RcveExtendedDefine(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream, int status);
/* FreeVariabels as its own request (request small: which) and as a chain item (small set by
** the chain writer from the cursor's pending flags). */
int CL_SendFreeVariables(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream);
int CL_RcveFreeVariables(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream, int status);

/* Installs the handlers and chain items of this module. */
void CCVARDEF_Install();

#endif
