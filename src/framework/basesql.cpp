// basesql: statement classification, the SELECT clause finder with its ORDER BY rewrite, the
// in-place edits, and positions carried between UTF-16 and the connection's code page.
#include "framework/basesql.h"

#include <cstring>
#include <vector>

#include "framework/baseconn.h"
#include "framework/basestmt.h"
#include "framework/fwmsg.h"
#include "hxutilw/basediag.h"
#include "hxutilw/rtscan.h"
#include "hxutilw/ucnvconv.h"
#include "ram/ramalloc.h"

namespace {

// Reads SQL text with a token scanner and records what the rest of the driver needs to know about
// it as offsets and views into that text. Classification looks at the first two words; parseSelect
// builds on it in a single pass that tracks parenthesis depth, and may then rewrite the statement.
// Edits that change the content build a new string, note the view offsets while the old buffer is
// still there, swap buffers and set the views again, because a view is a raw pointer into the
// text. The conversions between wide and narrow text use a table of byte starts per UTF-16 unit to
// translate each recorded position. Offset 0 in the clause fields means "no such clause".
struct KeywordKind {
  const char16_t* word;
  int32_t kind;
};

const KeywordKind kStatementWords[] = {
    {u"SELECT", SqlKindSelect}, {u"INSERT", SqlKindInsert}, {u"UPDATE", SqlKindUpdate},
    {u"DELETE", SqlKindDelete}, {u"CREATE", SqlKindCreate}, {u"ALTER", SqlKindAlter},
    {u"DROP", SqlKindDrop},     {u"GRANT", SqlKindGrant},   {u"REVOKE", SqlKindRevoke},
    {u"WITH", SqlKindSelect},
};

const KeywordKind kObjectWords[] = {
    {u"TABLE", SqlObjectTable}, {u"INDEX", SqlObjectIndex}, {u"VIEW", SqlObjectView}, {u"SYNONYM", SqlObjectSynonym}};

// Quoted tokens have a type of their own, so a quoted name spelled like a keyword is not taken for
// one, and isChar refuses a one-character quoted token for the same reason.
bool isWord(const RtTokenW& t) { return t.type == RtTokenIdentifier; }
bool isWordZ(const RtTokenW& t, const char16_t* z) { return isWord(t) && t.equalsNoCaseZ(z); }
bool isChar(const RtTokenW& t, char16_t c) { return t.length == 1 && t.text[0] == c && t.type != RtTokenQuoted; }

void prepareScanner(RtScannerW& s, const char16_t* quotes) {
  s.setQuoteChars(quotes[0], quotes[1], quotes[2]);
  s.flags |= RtScanSkipComments;
}

// A view's offset in text, or UINT32_MAX for a view that is not set.
uint32_t viewOffset(const RtStringViewW& v, const char16_t* text) {
  // UINT32_MAX is the "not set" mark because 0 is a valid offset, that of a keyword which opens
  // the text. A view that is set must still point into text when this runs, so call it before the
  // buffer is exchanged.
  return v.text == nullptr ? UINT32_MAX : static_cast<uint32_t>(v.text - text);
}

// One ORDER BY item: its expression range in the text and its marks.
struct OrderItem {
  // UINT32_MAX until the item's first token is seen; a later token only moves end, so the range
  // covers everything between the first and the last token.
  uint32_t start = UINT32_MAX;
  uint32_t end = 0;
  uint32_t tokens = 0;
  bool descending = false;
  bool ordinal = false;  // a single number: a select-list position already
};

}  // namespace

// ---------------------------------------------------------------- BaseSqlW

BaseSqlW::BaseSqlW(const char16_t* text, SQLINTEGER length) : BaseInputStringW(text, length) {}
BaseSqlW::BaseSqlW() : BaseInputStringW(static_cast<const char16_t*>(nullptr), 0) {}
BaseSqlW::~BaseSqlW() = default;

// First half of a pair with placeViews: take the offsets before the buffer changes, put the views
// back after. The pair fits only edits that leave the text under the views where it was, since
// offsets and lengths are reused unchanged.
void BaseSqlW::viewOffsets(uint32_t offsets[3]) const {
  offsets[0] = viewOffset(statementKeyword, text);
  offsets[1] = viewOffset(objectKeyword, text);
  offsets[2] = viewOffset(cursorName, text);
}

void BaseSqlW::placeViews(const uint32_t offsets[3]) {
  RtStringViewW* views[3] = {&statementKeyword, &objectKeyword, &cursorName};
  for (int i = 0; i < 3; ++i) {
    if (offsets[i] != UINT32_MAX) views[i]->set(text + offsets[i], views[i]->length);
  }
}

// Every edit builds its new text aside and then takes it over here: the string layer drops its
// buffer when a growth fails, and a statement must stay whole when an allocation fails.
void BaseSqlW::takeOver(RtStringW& rebuilt) {
  // The buffer changes owner here; rebuilt is emptied afterwards so that two strings never hold
  // the same one. The three views still point into the former text on return, so the caller has to
  // place them again.
  adopt(rebuilt.text, rebuilt.capacity, rebuilt.length);
  rebuilt.text = nullptr;
  rebuilt.length = 0;
  rebuilt.capacity = 0;
}

// The text may be a buffer this object does not own, which must not be written to. The copy has
// the same content, so offsets, markers and clause fields stay valid and only the views need new
// pointers.
int BaseSqlW::makeOwnCopy() {
  if (owns) return 0;
  uint32_t offsets[3];
  viewOffsets(offsets);
  RtStringW copy;
  if (copy.assign(text, length) != 0) return 1;
  takeOver(copy);
  placeViews(offsets);
  return 0;
}

int BaseSqlW::assign(const BaseSqlW& source) {
  // The source may be this very object's application text: copy first, then take the fields.
  if (RtStringW::assign(source.text, source.length) != 0) return 1;
  // The markers go through a temporary array because source may be this object: emptying markers
  // first would then empty the source as well.
  RtValueArray copied;
  for (uint32_t i = 0; i < source.markers.count; ++i) {
    if (copied.appendValue(source.markers.valueAt(i)) != 0) return 1;
  }
  markers.setSize(0);
  for (uint32_t i = 0; i < copied.count; ++i) {
    if (markers.appendValue(copied.valueAt(i)) != 0) {
      markers.setSize(0);
      return 1;
    }
  }
  // The kinds are copied too, so a later classify() on the copy returns at once and does not fill
  // the keyword views that are cleared below. They are cleared because they would point into
  // another object's text.
  static_cast<BaseSqlClauses&>(*this) = source;
  std::memcpy(quoteChars, source.quoteChars, sizeof quoteChars);
  statementKeyword = RtStringViewW();
  objectKeyword = RtStringViewW();
  cursorName = RtStringViewW();
  return 0;
}

// The result is cached in statementKind, and edits do not reset it. Only the word straight after
// the first one decides the object kind: "CREATE TABLE T" gives SqlObjectTable, but "CREATE UNIQUE
// INDEX I" gives SqlObjectOtherWord, because UNIQUE is the word looked at.
int32_t BaseSqlW::classify() {
  if (statementKind != SqlKindUnclassified) return statementKind;
  RtScannerW s(text, length);
  prepareScanner(s, quoteChars);
  RtTokenW t;
  int32_t type;
  // Leading parentheses are skipped, so "((SELECT" classifies as a SELECT.
  do type = s.nextToken(t);
  while (type != RtTokenEnd && isChar(t, u'('));
  objectKind = SqlObjectNoWord;
  // SqlKindEmpty covers more than blank text: a statement whose first token is not a plain word,
  // such as a number or a quoted name, gets it too.
  if (type == RtTokenEnd || !isWord(t)) {
    statementKind = SqlKindEmpty;
    return statementKind;
  }
  statementKind = SqlKindOther;
  for (const auto& k : kStatementWords) {
    if (t.equalsNoCaseZ(k.word)) statementKind = k.kind;
  }
  statementKeyword.set(t.text, t.length);
  if (s.nextToken(t) != RtTokenEnd && isWord(t)) {
    objectKind = SqlObjectOtherWord;
    for (const auto& k : kObjectWords) {
      if (t.equalsNoCaseZ(k.word)) objectKind = k.kind;
    }
    objectKeyword.set(t.text, t.length);
  }
  return statementKind;
}

// One pass fills the clause fields; a negative mode then adds each ORDER BY expression to the
// select list as a hidden column and orders by its position. Text that cannot be rewritten is left
// alone and still returns 0, so the caller learns of a rewrite only from a hidden column count
// above 0.
int BaseSqlW::parseSelect(int32_t mode, int32_t* hiddenColumns) {
  if (hiddenColumns != nullptr) *hiddenColumns = 0;
  // Without the marker bit the list from an earlier parse is kept, and the rewrite below still
  // moves its entries.
  if (mode & SqlParseMarkers) markers.setSize(0);
  classify();
  if (length == 0) return 0;
  const bool select = statementKind == SqlKindSelect;
  const bool positioned = (mode & SqlParseCurrentOf) && (statementKind == SqlKindUpdate || statementKind == SqlKindDelete);
  // SqlParseOrderBy is the sign bit, so the mode stays negative when the other bits are combined
  // with it.
  const bool rewrite = mode < 0 && select;

  RtScannerW s(text, length);
  prepareScanner(s, quoteChars);
  RtTokenW t;
  uint32_t depth = 0;
  bool afterStart = false, inFrom = false, inOrder = false;
  // The ORDER BY rewrite's state, all at parenthesis depth 0 of the outer query.
  uint32_t selectListCommas = 0, fromOffset = UINT32_MAX, orderOffset = UINT32_MAX, orderEnd = UINT32_MAX;
  bool rewriteBlocked = false;  // DISTINCT, a set operation, a '*' column, a marker in an item
  bool lastWasListStart = false;
  std::vector<OrderItem> items;

  // Each token consumes at least one unit, so length + 1 steps are enough for any text.
  for (uint32_t steps = 0; steps <= length + 1; ++steps) {
    const uint32_t before = s.cursor;
    if (s.nextToken(t) == RtTokenEnd) break;
    if (s.cursor <= before) break;  // no progress: never loop on hostile text
    // Taken before the depth changes: an opening parenthesis at the outer level still counts as
    // top level, while its closing one does not. Commas and keywords between them are not at top
    // level, so "F(A, B)" adds no select-list comma and splits no ORDER BY item.
    const bool atTop = depth == 0;
    if (isChar(t, u'(')) {
      ++depth;
    } else if (isChar(t, u')')) {
      if (depth > 0) --depth;
    }

    if (isChar(t, u'?') && (mode & SqlParseMarkers)) {
      if (markers.appendValue(t.start) != 0) {
        markers.setSize(0);  // never a partial list
        return 1;
      }
    }

    if (select) {
      // START is remembered for one token so that the WITH of "START WITH" is not recorded as a
      // WITH clause.
      if (isWordZ(t, u"START")) {
        afterStart = true;
        continue;
      }
      if (isWordZ(t, u"WITH")) {
        if (!afterStart) hasWith = 1;
        afterStart = false;
        continue;
      }
      afterStart = false;
      // The queries inside a WITH clause stand in parentheses, so the first SELECT at depth 0 is
      // the outer one. Starting again here discards the commas between the WITH clause's own
      // queries.
      if (atTop && isWordZ(t, u"SELECT") && orderOffset == UINT32_MAX) {
        // The select list of the outer query starts here (after any WITH clause).
        selectListCommas = 0;
        fromOffset = UINT32_MAX;
        lastWasListStart = true;
        continue;
      }
      if (atTop && fromOffset == UINT32_MAX && orderOffset == UINT32_MAX) {
        if (lastWasListStart && (isWordZ(t, u"DISTINCT") || isWordZ(t, u"UNIQUE"))) rewriteBlocked = true;
        if (isChar(t, u'*') && lastWasListStart) rewriteBlocked = true;  // columns the list cannot count
        // A '*' stands for columns only at the start of a list entry, after a dot or after ALL. In
        // "SELECT A * B" it follows A and is a multiplication, which does not block the rewrite.
        lastWasListStart = isChar(t, u',') || isChar(t, u'.') || isWordZ(t, u"ALL");
        if (isChar(t, u',')) ++selectListCommas;
      }
      if (atTop && isWordZ(t, u"FROM")) {
        inFrom = true;
        // The first FROM at the outer level ends the select list; this is where the hidden columns
        // are inserted.
        if (fromOffset == UINT32_MAX && orderOffset == UINT32_MAX) fromOffset = t.start;
        continue;
      }
      if (atTop && isWordZ(t, u"FOR")) {
        const uint32_t at = t.start;
        // The scan stops at FOR UPDATE, and the recorded offset is that of the F. The ORDER BY
        // list must end here as well, or the rewrite would replace the clause along with the list.
        if (s.matchWords(t, u"FOR UPDATE")) {
          forUpdateOffset = at;
          if (inOrder && orderEnd == UINT32_MAX) orderEnd = at;
          break;
        }
      }
      if (atTop && (isWordZ(t, u"WHERE") || isWordZ(t, u"MINUS") || isWordZ(t, u"EXCEPT"))) {
        inFrom = false;
        if (!isWordZ(t, u"WHERE")) rewriteBlocked = true;
      }
      if (atTop && isWordZ(t, u"UNION")) hasUnion = 1, inFrom = false, rewriteBlocked = true;
      if (atTop && isWordZ(t, u"INTERSECT")) hasIntersect = 1, inFrom = false, rewriteBlocked = true;
      if (atTop && isWordZ(t, u"HAVING")) hasHaving = 1, inFrom = false;
      if (atTop && isWordZ(t, u"GROUP") && s.matchWords(t, u"GROUP BY")) {
        hasGroupBy = 1;
        inFrom = false;
        continue;
      }
      if (atTop && isWordZ(t, u"ORDER")) {
        const uint32_t at = t.start;
        if (s.matchWords(t, u"ORDER BY")) {
          inFrom = false;
          // Only the first ORDER BY at the outer level counts, and its first item is opened at
          // once so that items.back() is valid for the tokens that follow.
          if (orderOffset == UINT32_MAX) {
            inOrder = true;
            orderOffset = at + t.length;
            items.emplace_back();
          }
          continue;
        }
      }
      // Only a comma sets this: "FROM A, B" does, while "FROM A JOIN B" leaves it at 0.
      if (inFrom && atTop && isChar(t, u',')) severalTables = 1;

      if (rewrite && inOrder && orderEnd == UINT32_MAX) {
        // These words end the list, and everything from them on is carried over unchanged.
        if (atTop && (isWordZ(t, u"LIMIT") || isWordZ(t, u"OFFSET") || isWordZ(t, u"FETCH"))) {
          orderEnd = t.start;
        } else if (atTop && isChar(t, u',')) {
          items.emplace_back();
        } else if (atTop && isWordZ(t, u"DESC")) {
          items.back().descending = true;
        } else if (atTop && isWordZ(t, u"ASC")) {
          // dropped: ascending is the default
        } else {
          OrderItem& item = items.back();
          if (isChar(t, u'?')) rewriteBlocked = true;  // moving it would reorder the parameters
          if (item.start == UINT32_MAX) item.start = t.start;
          item.end = t.start + t.length;
          ++item.tokens;
          // Evaluated again for each token, so "2" is an ordinal but "2 + A" stops being one at
          // its second token.
          item.ordinal = item.tokens == 1 && t.type == RtTokenNumber;
        }
      }
      continue;
    }

    if (positioned && isWordZ(t, u"WHERE")) {
      const uint32_t at = t.start;
      if (s.matchWords(t, u"WHERE CURRENT OF")) {
        // For "UPDATE T SET A=1 WHERE CURRENT OF C1" WHERE starts at 17, so the offset is 23; the
        // name ends at 36, which makes the length 13, the size of "CURRENT OF C1". The scan ends
        // with the cursor name, so markers are collected only up to the clause.
        currentOfOffset = at + 6;
        if (s.nextToken(t) == RtTokenEnd) {
          raiseStateMsg(FW_STATE_42000, FW_MSG_CURSOR_NAME_MISSING);
          return 1;
        }
        cursorName.set(t.text, t.length);
        currentOfLength = t.start + t.length - currentOfOffset;
        return 0;
      }
    }
  }

  if (!rewrite || rewriteBlocked || fromOffset == UINT32_MAX || orderOffset == UINT32_MAX) return 0;
  if (orderEnd == UINT32_MAX) orderEnd = forUpdateOffset != 0 ? forUpdateOffset : length;
  for (const OrderItem& item : items) {
    if (item.tokens == 0) return 0;  // an empty item: leave the text to the server's judgement
  }

  // New ORDER BY list and the expressions it now refers to, appended to the select list.
  RtStringW orderList, expressions;
  // Commas plus one gives the visible columns: "SELECT A, B" has one comma and two columns, so the
  // first hidden column gets position 3.
  const int32_t columns = static_cast<int32_t>(selectListCommas) + 1;
  int32_t hidden = 0;
  if (orderList.appendChar(u' ') != 0) return 1;
  for (size_t i = 0; i < items.size(); ++i) {
    const OrderItem& item = items[i];
    if (i > 0 && orderList.appendChar(u',') != 0) return 1;
    // A position the application wrote stays correct, because the hidden columns go after the
    // existing ones.
    if (item.ordinal) {
      if (orderList.append(text + item.start, item.end - item.start) != 0) return 1;
    } else {
      if (orderList.appendInt(columns + 1 + hidden) != 0) return 1;
      if (expressions.appendChar(u',') != 0 || expressions.append(text + item.start, item.end - item.start) != 0) return 1;
      ++hidden;
    }
    if (item.descending && orderList.appendZ(u" DESC") != 0) return 1;
  }
  if (hidden == 0) return 0;  // only positions: nothing to add
  if (orderList.appendChar(u' ') != 0 || expressions.appendChar(u' ') != 0) return 1;
  // The whole new text is built aside and then taken over, so that a failed allocation leaves
  // the statement as it was and never half rewritten.
  RtStringW rebuilt;
  // "SELECT A FROM T ORDER BY B DESC" has fromOffset 9, orderOffset 24 and orderEnd 31. With
  // expressions ",B " and the new list " 2 DESC " it becomes "SELECT A ,B FROM T ORDER BY 2 DESC
  // ", 35 units long.
  if (rebuilt.reserve(length + expressions.length + orderList.length) != 0 || rebuilt.append(text, fromOffset) != 0 ||
      rebuilt.append(expressions.text, expressions.length) != 0 ||
      rebuilt.append(text + fromOffset, orderOffset - fromOffset) != 0 ||
      rebuilt.append(orderList.text, orderList.length) != 0 || rebuilt.append(text + orderEnd, length - orderEnd) != 0)
    return 1;
  const uint32_t added = expressions.length;
  // Signed, because the list of positions is often shorter than the expressions it replaces. In
  // the example above it is 8 - 7 = 1.
  const int64_t listDelta = static_cast<int64_t>(orderList.length) - (orderEnd - orderOffset);
  // Maps an old offset to the new text: unchanged before the insertion, shifted by the inserted
  // columns up to the list, and shifted by both changes after the list. A marker in the WHERE
  // clause moves by added alone.
  auto moved = [&](uint32_t offset) -> uint32_t {
    if (offset < fromOffset) return offset;
    if (offset < orderOffset) return offset + added;
    if (offset < orderEnd) return orderOffset + added;  // inside the replaced list
    return static_cast<uint32_t>(offset + added + listDelta);
  };
  RtStringViewW* views[3] = {&statementKeyword, &objectKeyword, &cursorName};
  uint32_t offsets[3];
  // These offsets have to be taken before takeOver, while the views and text still refer to the
  // same buffer.
  for (int i = 0; i < 3; ++i) offsets[i] = viewOffset(*views[i], text);
  for (uint32_t i = 0; i < markers.count; ++i) {
    // Written straight into the existing slots: this needs no allocation, so nothing can fail
    // between here and the exchange of the text.
    markers.items[i] = reinterpret_cast<void*>(static_cast<uintptr_t>(moved(markers.valueAt(i))));
  }
  if (forUpdateOffset != 0) forUpdateOffset = moved(forUpdateOffset);
  takeOver(rebuilt);
  for (int i = 0; i < 3; ++i) {
    if (offsets[i] != UINT32_MAX) views[i]->set(text + moved(offsets[i]), views[i]->length);
  }
  if (hiddenColumns != nullptr) *hiddenColumns = hidden;
  return 0;
}

int BaseSqlW::appendForUpdate() {
  // Offset 0 means "no clause": on an empty text the clause could never be removed again, and
  // there is nothing to lock anyway.
  if (length == 0) return 0;
  if (length > 0x7FFFFFF0u) {
    ramReportOutOfMemory();
    return 1;
  }
  RtStringW rebuilt;
  if (rebuilt.reserve(length + 12) != 0 || rebuilt.append(text, length) != 0 || rebuilt.append(u" FOR UPDATE", 11) != 0)
    return 1;
  uint32_t offsets[3];
  viewOffsets(offsets);
  // The recorded offset is that of the blank before FOR, so removeForUpdate restores the former
  // text exactly: "SELECT A FROM T" records 15 and grows to 26 units. No check is made for a
  // clause that is already there.
  const uint32_t at = length;
  takeOver(rebuilt);
  placeViews(offsets);
  forUpdateOffset = at;
  return 0;
}

// Cuts everything from the recorded offset to the end of the text. A second call does nothing,
// since the offset is back to 0.
int BaseSqlW::removeForUpdate() {
  if (forUpdateOffset == 0 || forUpdateOffset > length) return 0;
  // The terminator written below must not land in a buffer that belongs to the caller.
  if (makeOwnCopy() != 0) return 1;
  length = forUpdateOffset;  // a cut needs no allocation
  if (capacity > length) text[length] = 0;
  forUpdateOffset = 0;
  RtStringViewW* views[3] = {&statementKeyword, &objectKeyword, &cursorName};
  // A view that starts beyond the cut becomes empty at the new end, and one that crosses it is
  // shortened, so no view reaches past length.
  for (RtStringViewW* v : views) {
    if (v->text == nullptr) continue;
    const uint32_t start = static_cast<uint32_t>(v->text - text);
    if (start > length) v->set(text + length, 0);
    else if (v->length > length - start) v->length = length - start;
  }
  return 0;
}

// The range must start inside this text or at its end; otherwise the result is 1 and nothing
// changes. A range running past the end is cut to it, and an empty range inserts. newText may
// itself point into this text, because the old buffer stays in place until the new one is
// complete.
int BaseSqlW::replaceRange(const RtStringViewW& range, const char16_t* newText, uint32_t newLength) {
  if (range.text < text || range.text > text + length) return 1;
  const uint32_t position = static_cast<uint32_t>(range.text - text);
  const uint32_t count = range.length <= length - position ? range.length : length - position;
  // Computed in 64 bits so that the sum cannot wrap before it is compared.
  if (static_cast<uint64_t>(length) - count + newLength > 0x7FFFFFF0u) {
    ramReportOutOfMemory();
    return 1;
  }
  RtStringW rebuilt;
  if (rebuilt.reserve(length - count + newLength + 1) != 0 || rebuilt.append(text, position) != 0 ||
      (newLength != 0 && rebuilt.append(newText, newLength) != 0) ||
      rebuilt.append(text + position + count, length - position - count) != 0)
    return 1;
  uint32_t offsets[3];
  viewOffsets(offsets);
  takeOver(rebuilt);
  const int64_t delta = static_cast<int64_t>(newLength) - count;
  // Clause offsets at or before the range stay, those inside it go to the end of the new text, and
  // later ones shift by delta.
  auto moved = [&](uint32_t offset) -> uint32_t {
    if (offset <= position) return offset;
    if (offset < position + count) return position + newLength;  // inside the replaced range
    return static_cast<uint32_t>(offset + delta);
  };
  RtStringViewW* views[3] = {&statementKeyword, &objectKeyword, &cursorName};
  for (int i = 0; i < 3; ++i) {
    RtStringViewW& v = *views[i];
    if (offsets[i] == UINT32_MAX) continue;
    uint32_t start = offsets[i], len = v.length;
    // A view that starts where the range starts takes the whole new text. With a cursor name "C1"
    // at 34 replaced by "CUR10", the view becomes 34 with length 5 and a marker at 40 moves to 43.
    // For a pure insertion count is 0, so such a view is shifted behind the inserted text instead.
    if (start == position && count > 0) {
      len = newLength;
    } else if (start < position) {
      // A view that began earlier and ran into the range keeps only its part before it.
      if (start + len > position) len = position - start;
    } else if (start < position + count) {
      start = position + newLength, len = 0;
    } else {
      start = static_cast<uint32_t>(start + delta);
    }
    v.set(text + start, len);
  }
  if (forUpdateOffset != 0) forUpdateOffset = moved(forUpdateOffset);
  if (currentOfOffset != 0) currentOfOffset = moved(currentOfOffset);
  for (uint32_t i = 0; i < markers.count; ++i) {
    const uint32_t m = markers.valueAt(i);
    if (m >= position + count) markers.items[i] = reinterpret_cast<void*>(static_cast<uintptr_t>(m + delta));
  }
  return 0;
}

// ---------------------------------------------------------------- carrying positions

namespace {

// A negative code page asks for the connection's own. UTF-16 cannot be the encoding of a byte
// string, so UTF-8 takes its place, as it does when there is no connection.
int32_t narrowCodePage(BaseStatement& statement, int32_t codePage) {
  if (codePage >= 0) return codePage;
  if (statement.connection == nullptr) return RT_IANA_UTF8;
  int32_t cp = statement.connection->clientCodePage();
  return cp == RT_IANA_UTF16LE ? RT_IANA_UTF8 : cp;
}

// The narrow text of wide, built character by character so that starts[i] is the byte offset at
// which unit i's character begins (starts[length] the total).  Whole-text conversion of a
// stateful code page could differ; per-character pieces keep every position exact.
int narrowByCharacter(const char16_t* wide, uint32_t units, int32_t codePage, BaseStatement& statement,
                      RtString& out, std::vector<uint32_t>& starts) {
  // One entry more than there are units, so the end of the text can be looked up like any other
  // position. In UTF-8 "aéb" gives 0, 1, 3, 4.
  starts.assign(static_cast<size_t>(units) + 1, 0);
  out.length = 0;
  char piece[32];
  for (uint32_t i = 0; i < units;) {
    uint32_t step = 1;
    // A surrogate pair is converted as one character, and both of its units get the same byte
    // start. An unpaired surrogate is passed on alone.
    if (wide[i] >= 0xD800 && wide[i] < 0xDC00 && i + 1 < units && wide[i + 1] >= 0xDC00 && wide[i + 1] < 0xE000) step = 2;
    uint32_t written = 0;
    int truncated = 0;
    if (statement.convertText(RT_IANA_UTF16LE, wide + i, 2 * step, codePage, piece, sizeof piece, &written,
                              &truncated) != 0)
      return 1;
    for (uint32_t k = 0; k < step; ++k) starts[i + k] = out.length;
    if (out.append(piece, written) != 0) return 1;
    i += step;
  }
  starts[units] = out.length;
  return 0;
}

// The unit whose character begins at or before byte offset (the table is non-decreasing).
uint32_t unitAtByte(const std::vector<uint32_t>& starts, uint32_t offset) {
  // Binary search for the last entry not above offset; starts[0] is 0, so there is always one.
  // With 0, 1, 3, 4 the byte offset 2, in the middle of a character, gives unit 1.
  uint32_t low = 0, high = static_cast<uint32_t>(starts.size() - 1);
  while (low < high) {
    // Rounded up, because low = mid would not advance when only two candidates are left.
    uint32_t mid = low + (high - low + 1) / 2;
    if (starts[mid] <= offset) low = mid;
    else high = mid - 1;
  }
  return low;
}

}  // namespace

// The text and the translated markers are built in locals first, so a failure in the conversion
// leaves this object as it was. The views are carried last, since they must point into the text
// assigned here.
int BaseSql::assignFromUtf16(const BaseSqlW& wide, BaseStatement& statement, int32_t codePage) {
  const int32_t cp = narrowCodePage(statement, codePage);
  std::vector<uint32_t> starts;
  RtString built(cp == RT_IANA_UTF8 ? RtEncodingUtf8 : RtEncodingAnsi);
  if (narrowByCharacter(wide.text, wide.length, cp, statement, built, starts) != 0) return 1;
  RtValueArray moved;
  for (uint32_t i = 0; i < wide.markers.count; ++i) {
    const uint32_t m = wide.markers.valueAt(i);
    // A marker beyond the text is mapped to its end, which keeps the table lookup in range.
    if (moved.appendValue(starts[m <= wide.length ? m : wide.length]) != 0) return 1;
  }
  if (RtString::assign(built.text, built.length) != 0) return 1;
  kind = built.kind;  // the encoding of the narrow text
  markers.setSize(0);
  for (uint32_t i = 0; i < moved.count; ++i) {
    if (markers.appendValue(moved.valueAt(i)) != 0) {
      markers.setSize(0);
      return 1;
    }
  }
  auto at = [&](uint32_t unit) { return starts[unit <= wide.length ? unit : wide.length]; };
  auto carry = [&](const RtStringViewW& from, RtStringView& to) {
    if (from.text == nullptr) {
      to = RtStringView(built.kind);
      return;
    }
    const uint32_t s = static_cast<uint32_t>(from.text - wide.text);
    const uint32_t b = at(s);
    to = RtStringView(text + b, at(s + from.length) - b, built.kind);
  };
  // This copies the offsets as UTF-16 units; the lines below replace those that are set with byte
  // offsets, and 0 stays 0 as the mark for "none".
  static_cast<BaseSqlClauses&>(*this) = wide;
  if (wide.forUpdateOffset != 0) forUpdateOffset = at(wide.forUpdateOffset);
  if (wide.currentOfOffset != 0) {
    currentOfOffset = at(wide.currentOfOffset);
    // Computed from the two translated ends, because a length in units cannot be scaled to bytes
    // when characters differ in size.
    currentOfLength = at(wide.currentOfOffset + wide.currentOfLength) - currentOfOffset;
  }
  carry(wide.statementKeyword, statementKeyword);
  carry(wide.objectKeyword, objectKeyword);
  carry(wide.cursorName, cursorName);
  std::memcpy(quoteChars, wide.quoteChars, sizeof quoteChars);
  return 0;
}

// The reverse of assignFromUtf16: the text is widened, converted back character by character to
// get the byte starts, and each byte position is then searched in that table.
int BaseSqlW::assignFromNarrow(const BaseSql& narrow, BaseStatement& statement, int32_t codePage) {
  const int32_t cp = narrowCodePage(statement, codePage);
  // Into UTF-16 first; the byte start of each character then comes from the way back.
  // Two units a byte is room for any code page (a byte never makes more than a pair).
  if (narrow.length > 0x1FFFFFF0u) {
    ramReportOutOfMemory();
    return 1;
  }
  // The extra unit keeps the vector from being empty when the text is.
  std::vector<char16_t> wide(2 * static_cast<size_t>(narrow.length) + 1);
  uint32_t written = 0;
  int truncated = 0;
  if (statement.convertText(cp, narrow.text, narrow.length, RT_IANA_UTF16LE, wide.data(),
                            static_cast<uint32_t>(4 * narrow.length), &written, &truncated) != 0)
    return 1;
  // The converter counts bytes; a UTF-16 unit has two.
  const uint32_t units = written / 2;
  std::vector<uint32_t> starts;
  RtString back(cp == RT_IANA_UTF8 ? RtEncodingUtf8 : RtEncodingAnsi);
  // The table describes back, not narrow.text, so the positions rely on each character returning
  // to the byte count it had.
  if (narrowByCharacter(wide.data(), units, cp, statement, back, starts) != 0) return 1;
  RtValueArray moved;
  for (uint32_t i = 0; i < narrow.markers.count; ++i) {
    if (moved.appendValue(unitAtByte(starts, narrow.markers.valueAt(i))) != 0) return 1;
  }
  if (RtStringW::assign(wide.data(), units) != 0) return 1;
  markers.setSize(0);
  for (uint32_t i = 0; i < moved.count; ++i) {
    if (markers.appendValue(moved.valueAt(i)) != 0) {
      markers.setSize(0);
      return 1;
    }
  }
  auto carry = [&](const RtStringView& from, RtStringViewW& to) {
    if (from.text == nullptr) {
      to = RtStringViewW();
      return;
    }
    const uint32_t b = static_cast<uint32_t>(from.text - narrow.text);
    const uint32_t s = unitAtByte(starts, b);
    // Start and end are looked up separately and subtracted, as a length in bytes says nothing
    // about the number of units.
    to.set(text + s, unitAtByte(starts, b + from.length) - s);
  };
  static_cast<BaseSqlClauses&>(*this) = narrow;
  if (narrow.forUpdateOffset != 0) forUpdateOffset = unitAtByte(starts, narrow.forUpdateOffset);
  if (narrow.currentOfOffset != 0) {
    currentOfOffset = unitAtByte(starts, narrow.currentOfOffset);
    currentOfLength = unitAtByte(starts, narrow.currentOfOffset + narrow.currentOfLength) - currentOfOffset;
  }
  carry(narrow.statementKeyword, statementKeyword);
  carry(narrow.objectKeyword, objectKeyword);
  carry(narrow.cursorName, cursorName);
  std::memcpy(quoteChars, narrow.quoteChars, sizeof quoteChars);
  return 0;
}

// ---------------------------------------------------------------- BaseSql

BaseSql::BaseSql(const char* text, SQLINTEGER length) : BaseInputString(text, length) {}
BaseSql::BaseSql() : BaseInputString(static_cast<const char*>(nullptr), 0) {}
BaseSql::~BaseSql() = default;
