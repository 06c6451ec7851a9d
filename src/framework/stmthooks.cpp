// stmthooks: what a statement gets for each hook its driver leaves alone.  A hook answers 0 for
// success and nonzero after recording its diagnostic.  The operations only the product can do
// (run the statement, fetch, read a column, count rows, send a parameter) post IM001 and fail
// here: a driver that does not supply them reports it instead of a success with no data.
#include "framework/basedsc.h"
#include "framework/basestmt.h"
#include "framework/fwmsg.h"

namespace {

// Records HY000 and supplies the 1 that tells the caller a diagnostic is already on the list, so a
// hook can do both in one return statement.
int postGeneral() {
  raiseState(RT_STATE_HY000);
  return 1;
}

// Same shape for HYC00, optional feature not implemented: the request is valid, but this driver
// has no such operation.
int postNotImplemented() {
  raiseState(RT_STATE_HYC00);
  return 1;
}

// Same shape for IM001, driver does not support this function, used by the hooks without which no
// statement can run or return data.
int postNotSupplied() {
  raiseState(FW_STATE_IM001);
  return 1;
}

}  // namespace

/* ---- success with nothing to do ---- */
int BaseStatement::afterTypeInfoBuilt() { return 0; }
int BaseStatement::onUnbindColumns() { return 0; }
int BaseStatement::closeCursorCore() { return 0; }
int BaseStatement::abortSetPosNative() { return 0; }
int BaseStatement::canBatchParamArray() { return 0; }
int BaseStatement::onEnterApiInTransaction() { return 0; }
int BaseStatement::onLeaveApiInTransaction() { return 0; }
int BaseStatement::onEnterApi() { return 0; }
int BaseStatement::onLeaveApi() { return 0; }
int BaseStatement::loadTypeInfo() { return 0; }
int BaseStatement::prepareColumnBinding(SQLUSMALLINT) { return 0; }
int BaseStatement::reservedHook() { return 0; }
int BaseStatement::resetParams(int) { return 0; }
int BaseStatement::closeStatement(int) { return 0; }
int BaseStatement::finishPendingRowAction() { return 0; }
int BaseStatement::beforeFetchScroll(SQLSMALLINT, SQLLEN) { return 0; }
// No argument is looked at, so no combination of types, size and digits is refused here; a driver
// with narrower limits has to override this and post its own state.
int BaseStatement::validateParamBinding(SQLUSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLULEN, SQLSMALLINT,
                                        SQLLEN) {
  return 0;
}
int BaseStatement::setStmtAttrCore(SQLINTEGER, SQLPOINTER, SQLINTEGER) { return 0; }

/* ---- not supported: 1, and the caller decides what the application is told ---- */
int BaseStatement::queryTypeInfo(SQLSMALLINT) { return 1; }
// Unlike the HY000 group below, these catalog hooks put nothing on the error list. A caller that
// turned the 1 straight into SQL_ERROR would leave the application without a diagnostic record.
int BaseStatement::queryStatistics(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLUSMALLINT,
                                   SQLUSMALLINT, int) {
  return 1;
}
int BaseStatement::queryColumns(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*,
                                SQLSMALLINT) {
  return 1;
}
int BaseStatement::queryColumnPrivileges(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT,
                                         SQLWCHAR*, SQLSMALLINT) {
  return 1;
}
int BaseStatement::queryForeignKeys(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*,
                                    SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT) {
  return 1;
}
int BaseStatement::queryPrimaryKeys(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT) { return 1; }
int BaseStatement::queryProcedureColumns(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT,
                                         SQLWCHAR*, SQLSMALLINT) {
  return 1;
}
int BaseStatement::queryProcedures(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT) { return 1; }
int BaseStatement::queryTablePrivileges(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT) {
  return 1;
}
int BaseStatement::cancelAsyncOperation() { return 1; }

// With no return value, this cannot report that nothing was cancelled.
void BaseStatement::cancelRunningFunction() {}

/* ---- HY000 ---- */
int BaseStatement::prepareSql(const char*, SQLINTEGER) { return postGeneral(); }
// Does not forward to the narrow prepareSql, nor the other way round: a driver that overrides one
// of the two still answers HY000 through the other.
int BaseStatement::prepareSqlW(const SQLWCHAR*, SQLINTEGER) { return postGeneral(); }
int BaseStatement::queryTables(const char*, SQLSMALLINT, const char*, SQLSMALLINT, const char*, SQLSMALLINT, const char*,
                               SQLSMALLINT) {
  return postGeneral();
}
// Independent of the narrow queryTables in the same way, so both need an override if both can be
// called.
int BaseStatement::queryTablesW(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*,
                                SQLSMALLINT) {
  return postGeneral();
}

/* ---- HYC00: the driver has no positioned operations of its own ---- */
int BaseStatement::deleteRowNative(SQLSETPOSIROW) { return postNotImplemented(); }
// Begin and end fail separately. A driver that overrides beginAddRowNative or beginUpdateRowNative
// needs the matching end as well, or a row that was begun successfully finishes with HYC00.
int BaseStatement::endAddRowNative() { return postNotImplemented(); }
int BaseStatement::beginUpdateRowNative(SQLSETPOSIROW) { return postNotImplemented(); }
int BaseStatement::beginAddRowNative() { return postNotImplemented(); }
int BaseStatement::endUpdateRowNative() { return postNotImplemented(); }
int BaseStatement::putRowColumnNative(SQLUSMALLINT, const void*, SQLLEN) { return postNotImplemented(); }

// Clears the null indicator before failing, so it never holds a stale value. The sink and the
// transfer out-pointer are left untouched; a caller that reads the transfer pointer after a
// failure must have set it beforehand.
int BaseStatement::getLongDataIntoSink(SQLUSMALLINT, SQLSMALLINT, RtDataSink*, int* isNull, void*, BaseDescRecord*,
                                       RtDataTransfer**) {
  if (isNull != nullptr) *isNull = 0;
  return postNotImplemented();
}

/* ---- answers without a server ---- */
int BaseStatement::moreResultsCore(int* noMore) {
  // Success together with the flag means an orderly end of results, not an error. The flag is
  // optional, so null is accepted.
  if (noMore != nullptr) *noMore = 1;
  return 0;
}

// The 0 does not mean that a result exists: computeLocally set to 1 is the sole sign that the
// caller has to work out the special columns itself.
int BaseStatement::querySpecialColumns(SQLUSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*,
                                       SQLSMALLINT, SQLUSMALLINT, SQLUSMALLINT, int* computeLocally) {
  if (computeLocally != nullptr) *computeLocally = 1;
  return 0;
}

// Fails without a record and without writing to the row status array it is given.
int BaseStatement::fetchAbsoluteRow(SQLLEN, SQLUSMALLINT*, int) { return 1; }
// Answers 2 where the other failing hooks answer 1, and posts nothing. Keep the values apart when
// changing this, since callers can tell the two results from each other.
int BaseStatement::setPosNative(SQLSETPOSIROW, SQLUSMALLINT, SQLUSMALLINT) { return 2; }

// Each field identifier that gets as far as this default is reported as invalid with HY091; none
// of the output arguments is written.
int BaseStatement::getDriverColAttribute(SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLINTEGER, SQLINTEGER*, SQLLEN*) {
  raiseState(FW_STATE_HY091);
  return 1;
}

/* ---- the product's alone ---- */
int BaseStatement::executeSql() { return postNotSupplied(); }
int BaseStatement::fetchNextRow(int* atEnd) {
  // Cleared so that the failure cannot be read as the end of the data, which would look like an
  // empty result instead of IM001.
  if (atEnd != nullptr) *atEnd = 0;
  return postNotSupplied();
}
// The output buffer is not touched, neither its data nor its length.
int BaseStatement::readColumnValue(SQLUSMALLINT, SQLSMALLINT, BaseOutputBuffer*) { return postNotSupplied(); }
int BaseStatement::getAffectedRowCount(SQLLEN* count) {
  // Gives the count a defined value even though the call fails, so a caller never reads an
  // uninitialised number.
  if (count != nullptr) *count = 0;
  return postNotSupplied();
}
int BaseStatement::sendParamValue(SQLUSMALLINT, const void*, SQLLEN, int) { return postNotSupplied(); }
