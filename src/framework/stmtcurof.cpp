// stmtcurof: the cursor an UPDATE or DELETE ... WHERE CURRENT OF names.  The statement that owns
// the cursor is found on the connection's statement list by its name (compared ignoring case, as
// every cursor-name look-up is) and must be a SELECT ... FOR UPDATE.  When the data source runs
// the positioned statement itself, the name in the text is replaced by the cursor's real name,
// enclosed in the identifier quote when it is no plain identifier; otherwise the statement is
// emulated by a search condition on the cursor row (buildCurrentOfCondition).
//
// The cursor statement is another statement of the application, perhaps busy on another thread:
// what is read of it (the traits its prepare published and its name, both base fields) is read
// under the connection lock, which a statement takes to leave the list when it is destroyed, and
// nothing read there is used after the lock is left except copies.

#include "framework/basesql.h"
#include "framework/basestmt.h"
#include "framework/fwmsg.h"
#include "framework/stmtprep.h"
#include "hxutilw/drvstr.h"

namespace {

constexpr uint16_t kState34000 = 47;  // "Invalid cursor name."

// Letters, digits and underscores, not starting with a digit: a name every source reads unquoted.
bool isPlainIdentifier(const char16_t* text, uint32_t length) {
  if (text == nullptr || length == 0) return false;
  for (uint32_t i = 0; i < length; ++i) {
    const char16_t c = text[i];
    const bool letter = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_';
    if (!letter && !(i > 0 && c >= u'0' && c <= u'9')) return false;
  }
  return true;
}

}  // namespace

int BaseStatement::resolveCurrentOfCursor(BaseSqlW* parsed) {
  fwRegisterMessages();
  if (parsed == nullptr) {
    raiseState(RT_STATE_HY009);
    return 1;
  }
  // The name as the application wrote it, without its quotes when it is quoted.
  const RtStringViewW written = parsed->cursorName;
  RtStringW wanted;
  if (written.text != nullptr && written.length >= 2 && written.text[0] != parsed->quoteChars[0] &&
      (written.text[0] == parsed->quoteChars[1] || written.text[0] == parsed->quoteChars[2])) {
    if (written.appendUnquotedTo(wanted) != 0) return 1;
  } else if (wanted.assign(written.text, written.text != nullptr ? written.length : 0) != 0) {
    return 1;
  }

  BaseStatement* found = nullptr;
  uint32_t traits = 0;
  uint32_t flags = 0;
  bool autoCommit = true;
  RtStringW realName;
  int nameFailed = 0;
  if (connection != nullptr) {
    RtCritSecGuard guard(connection->connectionLock);
    flags = connection->prepareFlags;
    autoCommit = connection->autoCommit == SQL_AUTOCOMMIT_ON;
    if (wanted.length > 0 && wanted.length <= 32767)
      found = connection->findStatementByCursorName(reinterpret_cast<const SQLWCHAR*>(wanted.text),
                                                    static_cast<SQLSMALLINT>(wanted.length));
    // This statement's own cursor went when its new text came.
    if (found == this) found = nullptr;
    if (found != nullptr) {
      traits = found->cursorTraits.load(std::memory_order_acquire);
      if ((traits & CursorForUpdate) != 0) {
        const SQLWCHAR* name = nullptr;
        SQLSMALLINT nameLength = 0;
        // Called without virtual dispatch: the statement may be in its destructor on another
        // thread (its derived part gone already) and leaves the list only once it holds this lock.
        if (found->BaseStatement::getCursorNameText(&name, &nameLength) != 0) {
          nameFailed = 1;
        } else if (name != nullptr && nameLength > 0) {
          nameFailed = realName.assign(rtW(name), static_cast<uint32_t>(nameLength));
        } else {
          nameFailed = realName.assign(wanted.text, wanted.length);
        }
      }
    }
  }
  if (found == nullptr) {
    raiseStateMsg(kState34000, FW_MSG_COFC_NOT_FOUND);
    return 1;
  }
  if ((traits & CursorForUpdate) == 0) {
    raiseStateMsg(kState34000, FW_MSG_COFC_NOT_FOR_UPDATE);
    return 1;
  }
  if (nameFailed != 0) return 1;

  auto emulate = [&]() -> int {
    cursorStatement = found;
    if (buildCurrentOfCondition(parsed) == 0) return 0;
    cursorStatement = nullptr;
    return 1;
  };
  // A resumed resolution goes on with the emulation it started.
  if ((operationFlags & OpResume) != 0) {
    operationFlags &= ~static_cast<uint32_t>(OpResume);
    return emulate();
  }
  if (parsed->makeOwnCopy() != 0) return 1;

  const bool transactionKept = !(autoCommit && (flags & BaseConnection::PrepNoForUpdateUnderAutocommit) != 0);
  const bool sourceDoesIt =
      transactionKept &&
      ((parsed->statementKind == SqlKindUpdate && (flags & BaseConnection::PrepPositionedUpdate) != 0) ||
       (parsed->statementKind == SqlKindDelete && (flags & BaseConnection::PrepPositionedDelete) != 0)) &&
      (traits & CursorInRowCache) == 0;
  if (!sourceDoesIt) return emulate();

  // The source runs it: the cursor's real name goes into the text.
  RtStringW replacement;
  uint16_t quote = 0;
  if (!isPlainIdentifier(realName.text, realName.length) &&
      connection->getInfoU16(SQL_IDENTIFIER_QUOTE_CHAR, &quote) != 0)
    return 1;
  if (quote == 0 || quote == u' ') {
    if (replacement.assign(realName.text, realName.length) != 0) return 1;
  } else {
    {
      RtStringRewriterW writer(&replacement);
      if (writer.appendQuoted(realName.text, realName.length, static_cast<char16_t>(quote)) != 0) return 1;
    }
    // Closing the writer shrinks the buffer; when that fails the text is gone (out of memory is
    // reported) and only its length says so.  A quoted name has its two quotes at least.
    if (replacement.text == nullptr || replacement.length < 2) return 1;
  }
  if (parsed->replaceRange(parsed->cursorName, replacement.text, replacement.length) != 0) return 1;
  // The clause now ends where the new name does.
  if (parsed->cursorName.text != nullptr) {
    const uint32_t end = static_cast<uint32_t>(parsed->cursorName.text - parsed->text) + parsed->cursorName.length;
    if (end >= parsed->currentOfOffset) parsed->currentOfLength = end - parsed->currentOfOffset;
  }
  cursorStatement = nullptr;
  return 0;
}
