/*
** basestmt: the statement handle as the connection layer sees it.  The statement core fills the
** operations declared here (close with the server statement kept or dropped, close cursor, the
** mark for a new prepare); the descriptors use the members below (the state, the current and
** implicit application descriptors, the bindings-changed flag, the internal status array, the
** release of the data transfer in use).
**
** A statement is a node of its connection's statement list: it links itself at construction
** and unlinks itself at destruction, both under its connection's API bracket.
*/
#ifndef FRAMEWORK_BASESTMT_H
#define FRAMEWORK_BASESTMT_H

#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "framework/dataobjpool.h"
#include "hxutilw/basediag.h"
#include "hxutilw/rtlist.h"

class BaseConnection;
class BaseDescriptor;

class BaseStatement : public RtListNode {
 public:
  enum : uint32_t {
    StateAllocated = 0,
    StatePrepared = 1,
    StateNeedData = 2,
    StateParamNamed = 3,
    StateDataPut = 4,
    StateExecuted = 5,
    StateExecutedWithResult = 6,
  };

  explicit BaseStatement(BaseConnection* owner);
  ~BaseStatement() override;
  BaseStatement(const BaseStatement&) = delete;
  BaseStatement& operator=(const BaseStatement&) = delete;

  /* Closes the statement: the cursor, and the server statement too when dropServerStatement is
  ** set, else it stays prepared on the server.  0, or 1 after posting. */
  virtual int closeStatement(int dropServerStatement);
  /* Closes the cursor; the statement stays prepared.  0 or 1. */
  virtual int closeCursor();
  /* Marks the statement for a new prepare before its next execute and puts it back into the
  ** prepared state (commit behaviour SQL_CB_DELETE with the workaround that keeps statements). */
  virtual void markForReprepare();
  /* Gives the data transfer in use back to its pool. */
  virtual void releaseDataTransfer();
  /* Applies one statement attribute set at connection level (the value as the connection stored
  ** it).  0, or 1 after posting; the statement core fills it. */
  virtual int setStmtAttrCore(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER stringLength);

  DataObjectPool pool;
  BaseConnection* connection;
  BaseErrorList diagnostics;
  uint32_t state = StateAllocated;
  uint32_t needsReprepare = 0;
  BaseDescriptor* implicitApd = nullptr;
  BaseDescriptor* implicitArd = nullptr;
  BaseDescriptor* currentApd = nullptr;
  BaseDescriptor* currentArd = nullptr;
  uint32_t bindingsChanged = 0;
  SQLUSMALLINT* internalRowStatus = nullptr;
  RtDataTransfer* dataTransfer = nullptr;
  uint32_t dataTransferKind = 0;
};

#endif
