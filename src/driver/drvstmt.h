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
  SQLRETURN columnPrivileges(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema, SQLSMALLINT schemaLength,
                             SQLWCHAR* table, SQLSMALLINT tableLength, SQLWCHAR* column,
                             SQLSMALLINT columnLength) override;
  SQLRETURN columns(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema, SQLSMALLINT schemaLength,
                    SQLWCHAR* table, SQLSMALLINT tableLength, SQLWCHAR* column, SQLSMALLINT columnLength) override;
  SQLRETURN foreignKeys(SQLWCHAR* pkCatalog, SQLSMALLINT pkCatalogLength, SQLWCHAR* pkSchema,
                        SQLSMALLINT pkSchemaLength, SQLWCHAR* pkTable, SQLSMALLINT pkTableLength, SQLWCHAR* fkCatalog,
                        SQLSMALLINT fkCatalogLength, SQLWCHAR* fkSchema, SQLSMALLINT fkSchemaLength,
                        SQLWCHAR* fkTable, SQLSMALLINT fkTableLength) override;
  SQLRETURN getTypeInfo(SQLSMALLINT dataType) override;
  SQLRETURN primaryKeys(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema, SQLSMALLINT schemaLength,
                        SQLWCHAR* table, SQLSMALLINT tableLength) override;
  SQLRETURN procedureColumns(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema, SQLSMALLINT schemaLength,
                             SQLWCHAR* procedure, SQLSMALLINT procedureLength, SQLWCHAR* column,
                             SQLSMALLINT columnLength) override;
  SQLRETURN procedures(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema, SQLSMALLINT schemaLength,
                       SQLWCHAR* procedure, SQLSMALLINT procedureLength) override;
  SQLRETURN specialColumns(SQLUSMALLINT identifierType, SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema,
                           SQLSMALLINT schemaLength, SQLWCHAR* table, SQLSMALLINT tableLength, SQLUSMALLINT scope,
                           SQLUSMALLINT nullable) override;
  SQLRETURN statistics(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema, SQLSMALLINT schemaLength,
                       SQLWCHAR* table, SQLSMALLINT tableLength, SQLUSMALLINT unique, SQLUSMALLINT reserved) override;
  SQLRETURN tablePrivileges(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema, SQLSMALLINT schemaLength,
                            SQLWCHAR* table, SQLSMALLINT tableLength) override;
  SQLRETURN tables(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema, SQLSMALLINT schemaLength,
                   SQLWCHAR* table, SQLSMALLINT tableLength, SQLWCHAR* tableType,
                   SQLSMALLINT tableTypeLength) override;
  SQLRETURN setPos(SQLSETPOSIROW row, SQLUSMALLINT operation, SQLUSMALLINT lockType) override;
  SQLRETURN bulkOperations(SQLUSMALLINT operation) override;

 private:
  /* The API bracket around HYC00 ("Optional feature not implemented."). */
  SQLRETURN notImplementedApi(uint16_t apiId);

 public:
  /* ---- end of entry points and handle dispatch ---- */
};

#endif
