/*
** drvstmt: the product's statement class.  For now it is the framework statement as it stands,
** with the functions whose driver side is not built yet (the catalog functions, SQLSetPos and
** SQLBulkOperations) answering HYC00 with a diagnostic; the server hooks come with the driver's
** statement object.
*/
#ifndef DRIVER_DRVSTMT_H
#define DRIVER_DRVSTMT_H

#include "framework/basestmt.h"

class CorvantisConnection;

class CorvantisStatement : public BaseStatement {
 public:
  explicit CorvantisStatement(CorvantisConnection* owner);
  ~CorvantisStatement() override;

  /* ---- entry points and handle dispatch: the functions answered with HYC00 until built ---- */
  /* ---- end of entry points and handle dispatch ---- */
};

#endif
