// stmtprep: SQLPrepare and the prepare core that every statement text goes through (SQLPrepare,
// SQLExecDirect and the re-prepare of SQLExecute).  The core keeps the application's text, rewrites
// quotes as the data source wants them, runs the connection's escape processor, classifies the
// text and counts its markers, takes FOR UPDATE out or puts it in, resolves WHERE CURRENT OF
// (stmtcurof.cpp) and lets the product prepare the result.
//
// The core either completes or leaves the statement reset: every edit of the text is built aside
// and taken over whole, so a failed allocation anywhere ends in the reset with the allocator's
// HY001 and never in a half-rewritten text or a saved text that disagrees with its length.
//
// String literals are data: the quote rewrites leave everything between apostrophes as written
// ('say "hi"' keeps its double quotes, a back quote inside a literal stays).
#include "framework/stmtprep.h"

#include "framework/apiguard.h"
#include "framework/basedsc.h"
#include "framework/basedscr.h"
#include "framework/basesql.h"
#include "framework/basestmt.h"
#include "framework/coltyperules.h"
#include "hxutilw/rtscan.h"
#include "ram/ramalloc.h"

namespace {

constexpr char16_t kLiteralQuote = u'\'';

// The connection's settings one prepare reads, taken together under the connection lock.
struct PrepareSettings {
  uint32_t flags = 0;
  bool autoCommit = true;
  char16_t identifierQuote = u'"';
};

PrepareSettings readSettings(BaseConnection* connection) {
  PrepareSettings s;
  if (connection == nullptr) return s;
  RtCritSecGuard guard(connection->connectionLock);
  s.flags = connection->prepareFlags;
  s.autoCommit = connection->autoCommit == SQL_AUTOCOMMIT_ON;
  s.identifierQuote = connection->identifierQuote[0];
  return s;
}

bool forUpdateAllowed(const PrepareSettings& s) {
  if ((s.flags & BaseConnection::PrepNativeForUpdate) == 0) return false;
  return !(s.autoCommit && (s.flags & BaseConnection::PrepNoForUpdateUnderAutocommit) != 0);
}

// Calls outside(position, count) for each run of the text that lies outside string literals.
// Comments are read as tokens of their own, so an apostrophe inside one opens no literal.
template <typename F>
void forEachRunOutsideLiterals(const char16_t* text, uint32_t length, F outside) {
  if (text == nullptr || length == 0) return;
  RtScannerW scanner(text, length);
  scanner.setQuoteChars(kLiteralQuote, 0, 0);
  scanner.flags |= RtScanReturnComments;
  RtTokenW token;
  uint32_t done = 0;
  for (uint32_t steps = 0; steps <= length + 1; ++steps) {
    const uint32_t before = scanner.cursor;
    if (scanner.nextToken(token) == RtTokenEnd) break;
    if (scanner.cursor <= before) break;  // no progress: never loop on hostile text
    const bool literal = (token.type == RtTokenQuoted || token.type == RtTokenUnterminated) && token.length > 0 &&
                         token.text[0] == kLiteralQuote;
    if (!literal) continue;
    if (token.start > done) outside(done, token.start - done);
    done = token.start + token.length;
  }
  if (done < length) outside(done, length - done);
}

uint32_t countOutsideLiterals(const BaseSqlW& sql, char16_t unit) {
  uint32_t count = 0;
  forEachRunOutsideLiterals(sql.text, sql.length, [&](uint32_t at, uint32_t n) {
    for (uint32_t i = at; i < at + n; ++i) count += sql.text[i] == unit ? 1 : 0;
  });
  return count;
}

// Every double quote outside literals becomes a back quote: same length, so no position moves.
int doubleQuotesToBackQuotes(BaseSqlW* sql) {
  if (countOutsideLiterals(*sql, u'"') == 0) return 0;
  if (sql->makeOwnCopy() != 0) return 1;
  forEachRunOutsideLiterals(sql->text, sql->length, [&](uint32_t at, uint32_t n) {
    for (uint32_t i = at; i < at + n; ++i) {
      if (sql->text[i] == u'"') sql->text[i] = u'`';
    }
  });
  return 0;
}

// Every back quote outside literals goes.  The text has been parsed already, so each recorded
// position (markers, FOR UPDATE, CURRENT OF, the three views) moves left by the back quotes
// removed in front of it.
int removeBackQuotes(BaseSqlW* sql) {
  const uint32_t removedTotal = countOutsideLiterals(*sql, u'`');
  if (removedTotal == 0) return 0;
  const uint32_t length = sql->length;
  // before[i]: back quotes removed in front of unit i, for i up to the length.
  auto* before = static_cast<uint32_t*>(ramAlloc((static_cast<size_t>(length) + 1) * sizeof(uint32_t)));
  if (before == nullptr) return 1;
  for (uint32_t i = 0; i <= length; ++i) before[i] = 0;
  forEachRunOutsideLiterals(sql->text, length, [&](uint32_t at, uint32_t n) {
    for (uint32_t i = at; i < at + n; ++i) before[i] = sql->text[i] == u'`' ? 1 : 0;
  });
  uint32_t removed = 0;
  for (uint32_t i = 0; i <= length; ++i) {
    const uint32_t mark = i < length ? before[i] : 0;
    before[i] = removed;
    removed += mark;
  }
  RtStringW rebuilt;
  int failed = rebuilt.reserve(length - removedTotal + 1);
  for (uint32_t i = 0; i < length && failed == 0;) {
    if (before[i + 1] != before[i]) {  // unit i is a removed back quote
      ++i;
      continue;
    }
    uint32_t end = i + 1;
    while (end < length && before[end + 1] == before[end]) ++end;
    failed = rebuilt.append(sql->text + i, end - i);
    i = end;
  }
  if (failed != 0) {
    ramFree(before);
    return 1;
  }
  auto moved = [&](uint32_t offset) { return offset <= length ? offset - before[offset] : offset - removedTotal; };
  RtStringViewW* views[3] = {&sql->statementKeyword, &sql->objectKeyword, &sql->cursorName};
  uint32_t starts[3] = {}, lengths[3] = {};
  for (int v = 0; v < 3; ++v) {
    if (views[v]->text == nullptr) continue;
    const uint32_t start = static_cast<uint32_t>(views[v]->text - sql->text);
    starts[v] = moved(start);
    lengths[v] = moved(start + views[v]->length) - starts[v];
  }
  for (uint32_t i = 0; i < sql->markers.count; ++i) {
    sql->markers.items[i] = reinterpret_cast<void*>(static_cast<uintptr_t>(moved(sql->markerAt(i))));
  }
  if (sql->forUpdateOffset != 0) sql->forUpdateOffset = moved(sql->forUpdateOffset);
  if (sql->currentOfOffset != 0) {
    const uint32_t end = moved(sql->currentOfOffset + sql->currentOfLength);
    sql->currentOfOffset = moved(sql->currentOfOffset);
    sql->currentOfLength = end - sql->currentOfOffset;
  }
  sql->adopt(rebuilt.text, rebuilt.capacity, rebuilt.length);
  rebuilt.text = nullptr;
  rebuilt.length = 0;
  rebuilt.capacity = 0;
  for (int v = 0; v < 3; ++v) {
    if (views[v]->text != nullptr) views[v]->set(sql->text + starts[v], lengths[v]);
  }
  ramFree(before);
  return 0;
}

// The escape processor's answer replaces the text when it changed anything; the text has not
// been parsed yet, so only the classification is dropped.
int runEscapeProcessor(BaseConnection* connection, BaseSqlW* sql) {
  int unchanged = 1;
  RtStringW* result = nullptr;
  const int rc = connection->processEscapes(sql->text, sql->length, 0, &unchanged, &result);
  int failed = rc != 0 ? 1 : 0;
  if (failed == 0 && unchanged == 0 && result != nullptr) {
    failed = sql->assign(result->text, result->length);
    if (failed == 0) {
      sql->statementKind = SqlKindUnclassified;
      sql->statementKeyword = RtStringViewW();
      sql->objectKeyword = RtStringViewW();
    }
  }
  delete result;
  return failed;
}

bool sameText(const SQLWCHAR* saved, SQLINTEGER savedLength, const char16_t* text, uint32_t length) {
  if (saved == nullptr || savedLength < 0 || static_cast<uint32_t>(savedLength) != length) return false;
  const auto* a = reinterpret_cast<const char16_t*>(saved);
  for (uint32_t i = 0; i < length; ++i) {
    if (a[i] != text[i]) return false;
  }
  return true;
}

}  // namespace

/* ---- SQLPrepare ---- */

SQLRETURN BaseStatement::prepare(SQLWCHAR* text, SQLINTEGER length) {
  if (enterApi(SQL_API_SQLPREPARE) != 0) return leaveApi(SQL_ERROR);
  const SQLRETURN rc = fwGuarded([&]() -> SQLRETURN { return prepareBody(text, length); });
  return leaveApi(rc);
}

SQLRETURN BaseStatement::prepareBody(SQLWCHAR* text, SQLINTEGER length) {
  // A prepare that went asynchronous goes on with the text it kept.
  if ((operationFlags & OpResume) != 0 && pendingPrepareText != nullptr) {
    std::unique_ptr<BaseSqlW> pending = std::move(pendingPrepareText);
    if (doPrepare(pending.get()) != 0) return SQL_ERROR;
    if ((operationFlags & OpResume) != 0) {
      pendingPrepareText = std::move(pending);
      return SQL_STILL_EXECUTING;
    }
    return SQL_SUCCESS;
  }
  if (text == nullptr) {
    raiseState(RT_STATE_HY009);
    return SQL_ERROR;
  }
  if (length != SQL_NTS && length <= 0) {
    raiseState(RT_STATE_HY090);
    return SQL_ERROR;
  }
  const PrepareSettings settings = readSettings(connection);
  if (state == StateExecutedWithResult) {
    if ((settings.flags & BaseConnection::PrepOverOpenCursor) == 0) {
      raiseState(RT_STATE_24000);
      return SQL_ERROR;
    }
    if (closeCursorInternal() != 0) return SQL_ERROR;
  }
  if ((settings.flags & BaseConnection::PrepNeverReuseText) != 0) {
    ramFree(savedText);
    savedText = nullptr;
    savedTextLength = 0;
  }
  BaseSqlW parsed(rtW(text), length);

  // The text SQLPrepare prepared last, still prepared and unchanged: nothing goes to the source,
  // unless a commit deletes prepared statements there.
  const bool stillPrepared = resultOrigin == OriginPrepared && (state == StatePrepared || state == StateExecuted) &&
                             needsReprepare == 0 && (operationFlags & OpReprepareBeforeExecute) == 0;
  if (stillPrepared && sameText(savedText, savedTextLength, parsed.text, parsed.length)) {
    uint16_t behaviour = SQL_CB_DELETE;
    if (connection != nullptr && connection->getInfoU16(SQL_CURSOR_COMMIT_BEHAVIOR, &behaviour) != 0) return SQL_ERROR;
    if (behaviour != SQL_CB_DELETE) {
      resultOrigin = OriginPrepared;
      state = StatePrepared;
      return SQL_SUCCESS;
    }
  }

  if (state != StateAllocated && resetStatement(0, 0) != 0) return SQL_ERROR;
  resultOrigin = OriginPrepared;
  if (doPrepare(&parsed) != 0) return SQL_ERROR;
  if ((operationFlags & OpResume) != 0) {
    // The application's buffer is its own again once this call returns: keep a copy.
    auto* copy = new BaseSqlW();  // the framework allocator reports a failure
    if (copy == nullptr || copy->assign(parsed) != 0) {
      delete copy;
      resetStatement(0, 0);
      return SQL_ERROR;
    }
    pendingPrepareText.reset(copy);
    return SQL_STILL_EXECUTING;
  }
  return SQL_SUCCESS;
}

/* ---- the prepare core ---- */

int BaseStatement::doPrepare(BaseSqlW* parsed) {
  if (parsed == nullptr) {
    raiseState(RT_STATE_HY009);
    return 1;
  }
  if (fwGuardedInt([&] { return prepareSteps(parsed); }) == 0) return 0;
  // A prepare that failed leaves nothing prepared behind it.
  cursorStatement = nullptr;
  prepareAddedForUpdate = 0;
  pendingPrepareText.reset();
  resetStatement(0, 0);
  return 1;
}

int BaseStatement::prepareSteps(BaseSqlW* parsed) {
  enum Step { FromStart, AtResolution, AtSourcePrepare };
  Step step = FromStart;
  if ((operationFlags & OpResume) != 0) {
    uint32_t point = 2;
    if (popResumeState(&point) == 0 && point <= 1) step = point == 0 ? AtResolution : AtSourcePrepare;
    // The resolution clears the flag itself when it goes on; the driver's prepare sets it again
    // if it is still not done.
    if (step != AtResolution) operationFlags &= ~static_cast<uint32_t>(OpResume);
  }
  const PrepareSettings settings = readSettings(connection);

  if (step == FromStart) {
    // Until it is prepared again, this statement is no cursor a positioned statement may name.
    cursorTraits.store(0, std::memory_order_release);
    prepareAddedForUpdate = 0;
    operationFlags &= ~static_cast<uint32_t>(OpPositionedEmulation);
    stateFlags &= ~static_cast<uint32_t>(StEmulationPrepared | StForUpdate);

    // The application's text as it was given, for the re-prepare of SQLExecute.
    if (parsed->length == 0) {
      ramFree(savedText);
      savedText = nullptr;
      savedTextLength = 0;
    } else if (!sameText(savedText, savedTextLength, parsed->text, parsed->length)) {
      SQLINTEGER units = static_cast<SQLINTEGER>(parsed->length);
      if (saveStatementText(reinterpret_cast<const SQLWCHAR*>(parsed->text), &units) != 0) return 1;
    }

    if (hiddenColumnCount == 0 && describedParamIpd != nullptr) {
      RtCritSecGuard guard(describedParamIpd->recordLock);
      describedParamIpd->setRecordCount(0);
    }

    if ((settings.flags & BaseConnection::PrepDoubleQuoteToBackQuote) != 0 && doubleQuotesToBackQuotes(parsed) != 0)
      return 1;

    // The escape processor.  The one this connection layer has reports neither a return-value
    // marker nor a procedure call, and every text is parsed.
    isProcedureCall = 0;
    operationFlags &= ~static_cast<uint32_t>(OpShiftedParamNumbers);
    const bool noScan = options.getOption(SQL_ATTR_NOSCAN) == SQL_NOSCAN_ON;
    if (!noScan && connection != nullptr && runEscapeProcessor(connection, parsed) != 0) return 1;

    // Clauses, markers and, where the connection wants them, the hidden ORDER BY columns.
    parsed->quoteChars[0] = kLiteralQuote;
    parsed->quoteChars[1] =
        settings.identifierQuote != 0 && settings.identifierQuote != u' ' ? settings.identifierQuote : u'"';
    parsed->quoteChars[2] = u'`';
    parsed->classify();
    int32_t mode = SqlParseMarkers | SqlParseCurrentOf;
    if ((settings.flags & BaseConnection::PrepSelectListKeyColumns) != 0 && parsed->statementKind == SqlKindSelect &&
        resultOrigin != OriginCatalog)
      mode |= SqlParseOrderBy;
    int32_t hidden = 0;
    if (parsed->parseSelect(mode, &hidden) != 0) return 1;
    // Parameter numbers are SQLUSMALLINTs: a text with more markers cannot be bound.
    if (parsed->markerCount() > 0xFFFF || hidden < 0 || hidden > 0xFFFF) {
      raiseState(RT_STATE_HY000);
      return 1;
    }
    paramMarkerCount = static_cast<uint16_t>(parsed->markerCount());
    hiddenColumnCount = static_cast<uint16_t>(hidden);

    statementKind = static_cast<uint32_t>(parsed->statementKind);
    objectKind = static_cast<uint32_t>(parsed->objectKind);
    auto mark = [](bool set, uint32_t bit) -> uint32_t { return set ? bit : 0u; };
    clauseFlags = mark(parsed->currentOfOffset != 0, ClauseCurrentOf) | mark(parsed->hasGroupBy != 0, ClauseGroupBy) |
                  mark(parsed->hasUnion != 0, ClauseUnion) | mark(parsed->hasIntersect != 0, ClauseIntersect) |
                  mark(parsed->hasHaving != 0, ClauseHaving) | mark(parsed->severalTables != 0, ClauseSeveralTables);

    if (connection != nullptr) {
      RtCritSecGuard guard(connection->connectionLock);
      if (connection->ensureTransactionStarted() != 0) return 1;
    }

    // FOR UPDATE out where the source cannot keep it (the cursor stays one for update), or in
    // where the connection asks for it on a plain SELECT of an updatable cursor.
    const bool select = parsed->statementKind == SqlKindSelect;
    if (select && parsed->forUpdateOffset != 0) {
      stateFlags |= StForUpdate;
      if (!forUpdateAllowed(settings) && parsed->removeForUpdate() != 0) return 1;
    } else if (select && (settings.flags & BaseConnection::PrepAddForUpdate) != 0 &&
               (clauseFlags & (ClauseGroupBy | ClauseUnion | ClauseIntersect | ClauseHaving)) == 0 &&
               forUpdateAllowed(settings) && options.concurrency != SQL_CONCUR_READ_ONLY && parsed->length != 0) {
      if (parsed->appendForUpdate() != 0) return 1;
      stateFlags |= StForUpdate;
      prepareAddedForUpdate = 1;
    }

    if ((settings.flags & BaseConnection::PrepRemoveBackQuotes) != 0 && removeBackQuotes(parsed) != 0) return 1;
  }

  bool emulated = false;
  if (step != AtSourcePrepare && (clauseFlags & ClauseCurrentOf) != 0) {
    if (resolveCurrentOfCursor(parsed) != 0) return 1;
    if ((operationFlags & OpResume) != 0) return pushResumeState(0);
    emulated = (operationFlags & OpPositionedEmulation) != 0;
    // An emulated statement is prepared by its first execution, which knows the row's nulls.
    if (emulated && (settings.flags & BaseConnection::PrepEmulationAtOnce) != 0 && prepareSqlText(parsed) != 0)
      return 1;
  }
  if (!emulated) {
    if (prepareAtSource(parsed) != 0) return 1;
    if ((operationFlags & OpResume) != 0) return pushResumeState(1);
  }

  if ((stateFlags & StEmulationPrepared) != 0 ||
      (paramMarkerCount > 0 && (settings.flags & BaseConnection::PrepNoStatementCopy) == 0)) {
    if (keepStatementCopy(*parsed) != 0) return 1;
  } else {
    BaseSqlW* stale = parsedStatement;
    parsedStatement = nullptr;
    delete stale;
  }

  stateFlags |= StParamHandling;
  state = StatePrepared;
  needsReprepare = 0;  // prepared now: a commit that lost the old one asks nothing more
  if (options.getOption(SQL_ATTR_USE_BOOKMARKS) != SQL_UB_OFF) prepareBookmarkRecord();
  uint32_t traits = (stateFlags & StForUpdate) != 0 ? static_cast<uint32_t>(CursorForUpdate) : 0u;
  if (connection != nullptr && options.cursorType == SQL_CURSOR_STATIC &&
      (connection->getCursorAttributes(SQL_CURSOR_STATIC) & 0x800000) != 0)
    traits |= CursorInRowCache;
  cursorTraits.store(traits, std::memory_order_release);
  return 0;
}

int BaseStatement::prepareAtSource(BaseSqlW* parsed) {
  int rc = prepareSqlText(parsed);
  if (rc != 0 && prepareAddedForUpdate != 0) {
    // The source refused the FOR UPDATE added for it: once more as the application wrote it.
    prepareAddedForUpdate = 0;
    diagnostics.clear();
    if (closeStatement(0) != 0 || parsed->removeForUpdate() != 0) return 1;
    stateFlags &= ~static_cast<uint32_t>(StForUpdate);
    rc = prepareSqlText(parsed);
  }
  if (rc != 0) return 1;
  if ((operationFlags & OpResume) != 0) return 0;
  if ((stateFlags & StResultDescribed) != 0 && fixupResultDescription() != 0) return 1;
  return 0;
}

int BaseStatement::keepStatementCopy(const BaseSqlW& parsed) {
  auto* copy = new BaseSqlW();  // the framework allocator reports a failure
  if (copy == nullptr) return 1;
  if (copy->assign(parsed) != 0) {
    delete copy;
    return 1;
  }
  BaseSqlW* old = parsedStatement;
  parsedStatement = copy;
  delete old;
  return 0;
}

/* ---- the product's prepare ---- */

int BaseStatement::prepareSqlText(BaseSqlW* parsed) {
  if (parsed == nullptr) {
    raiseState(RT_STATE_HY009);
    return 1;
  }
  if (connection == nullptr || (connection->flagsB & BaseConnection::WideHooks) != 0) {
    const char16_t* text = parsed->text != nullptr ? parsed->text : u"";
    return prepareSqlW(reinterpret_cast<const SQLWCHAR*>(text), static_cast<SQLINTEGER>(parsed->length));
  }
  return prepareNarrow(parsed);
}

int BaseStatement::prepareNarrow(BaseSqlW* parsed) {
  BaseSql narrow;
  if (narrow.assignFromUtf16(*parsed, *this) != 0) return 1;
  if (prepareSql(narrow.text != nullptr ? narrow.text : "", static_cast<SQLINTEGER>(narrow.length)) != 0) return 1;
  // What the source prepared, in the statement's own form: a character the code page could not
  // carry reads back as the source received it, and the positions follow.
  return parsed->assignFromNarrow(narrow, *this);
}

/* ---- the bookmark column ---- */

void BaseStatement::prepareBookmarkRecord() {
  if (ird == nullptr) return;
  RtCritSecGuard guard(ird->recordLock);
  if (ird->recordCount() == 0 && ird->setHighestRecord(0) != 0) return;
  describeBookmarkColumn(ird->recordAt(0), options.getOption(SQL_ATTR_USE_BOOKMARKS));
}
