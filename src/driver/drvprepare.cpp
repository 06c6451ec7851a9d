// drvprepare: the statement's prepare hook.  The text goes to the server with KTAssociate, or,
// for an SQLExecDirect without parameters that needs no keyset rewrite, is kept for one
// KTExecDirect at execution so that the statement costs a single round trip.
#include "driver/drvconn.h"
#include "driver/drvglue.h"
#include "driver/drvinfo.h"
#include "driver/drvstmt.h"
#include "framework/basesql.h"
#include "ram/ramalloc.h"

// Nothing of an earlier prepare may stay armed when this one could not keep its text.
int CorvantisStatement::prepareOutOfMemory() {
  keysetEmulation = 0;
  paramsDescribable = 0;
  executeDirectly = 0;
  return 1;
}

int CorvantisStatement::prepareSqlW(const SQLWCHAR* text, SQLINTEGER length) {
  CorvantisConnection* c = driverConnection();
  const auto* source = reinterpret_cast<const char16_t*>(text != nullptr ? text : reinterpret_cast<const SQLWCHAR*>(u""));
  if (length < 0) {
    length = 0;
    while (source[length] != 0) ++length;
  }
  // The client core takes a terminated text; the framework's view need not be one.
  RamHolder<char16_t> own(ramDupW(source, static_cast<size_t>(length)));
  if (!own) return prepareOutOfMemory();
  if (c->translationLibrary != nullptr) {
    RamHolder<char16_t> translated(c->toDataSourceTextW(own.get(), characterConverter));
    if (!translated) return prepareOutOfMemory();
    own.reset(translated.release());
  }
  const char16_t* sql = own.get();
  uint32_t units = 0;
  while (sql[units] != 0) ++units;

  keysetEmulation = 0;
  BaseSqlW parsed(sql, static_cast<SQLINTEGER>(units));
  statementKind = static_cast<uint32_t>(parsed.classify());
  bool keepText = false;
  if (statementKind == SqlKindSelect && options.cursorType == SQL_CURSOR_KEYSET_DRIVEN) {
    keysetEmulation = 1;
    keepText = true;
  }

  if (apiId == ApiExecDirect && keysetEmulation == 0 && getTotalParamCount() == 0) {
    executeDirectly = 1;
    paramsDescribable = 0;
    keepText = true;
  } else {
    executeDirectly = 0;
    int32_t rc;
    {
      ConnectionLockGuard guard(c);
      rc = associateW(serverCursor, sql);
    }
    if (checkServerResult(rc, serverCursor, 3) != 0) return 1;
    paramsDescribable = c->serverDescribesParams != 0 ? 1 : 0;
  }

  stateFlags &= ~static_cast<uint32_t>(StResultDescribed);

  if (keepText) {
    ramFree(savedText);
    savedText = own.release();
  }
  return 0;
}
