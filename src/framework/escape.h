/*
** escape: the ODBC escape clauses of SQL text ({d '...'}, {fn ...}, {oj ...}, {call ...}, the
** long form "--(*vendor(Microsoft),product(ODBC) ... *)--" and the rest).  The connection's
** default processEscapes finds every clause, checks and classifies it, and hands it to the
** connection's translateEscapeW (or translateEscape) hook, whose output takes the clause's place
** behind one blank.  A connection class that keeps this default must translate; the product's
** own class passes text through unchanged instead.
**
** The text is read once from start to end: a clause opened inside a clause travels inside the
** outer one (its hook sees it as written), and the search goes on after each clause, so nesting
** never makes a second pass over the text.  Quotes (apostrophe, double quote, back quote) hide
** openers, closers and markers; nothing else does (a brace inside a comment opens a clause).
*/
#ifndef FRAMEWORK_ESCAPE_H
#define FRAMEWORK_ESCAPE_H

#include <cstdint>

#include "hxutilw/rtstrw.h"

/* What a clause is, as the translation hooks receive it. */
enum EscapeKind : uint32_t {
  EscTime = 0,
  EscDate = 1,
  EscTimestamp = 2,
  EscFunction = 3,
  EscOuterJoin = 4,
  EscLikeEscape = 5,
  EscCall = 6,
  EscCallWithReturn = 7,
  EscIntervalYear = 8,  // 8-20: the interval qualifiers, YEAR ... MINUTE TO SECOND in order
  EscIntervalMinuteToSecond = 20,
  EscBinary = 21,
  EscLong = 22,
};

/* One clause handed to translateEscapeW.  body: the clause between its opener (the vendor and
** product tokens of the long form included in the opener) and its closer, blanks at both ends
** cut, the keyword first.  argument: what follows the keyword, blanks cut; for the literal kinds
** (D, T, TS, B) the value with its enclosing apostrophes removed; for a call with a return value
** what follows CALL. */
struct EscapeClauseW {
  uint32_t kind;
  uint16_t functionId;  // EscFunction: the scalar function's id, 0 for a name the table lacks
  uint32_t longForm;    // 1 for a "--(*" clause
  RtStringViewW body;
  RtStringViewW argument;
};

/* The same in the client encoding, for translateEscape. */
struct EscapeClauseA {
  uint32_t kind;
  uint16_t functionId;
  uint32_t longForm;
  const char* body;
  uint32_t bodyBytes;
  const char* argument;
  uint32_t argumentBytes;
};

/* The search of findNextEscape. */
enum : int { EscSearchNone = 0, EscSearchLong = 1, EscSearchBrace = 2 };

/* From *position on: with *state 0 finds the next clause opener and sets *state to EscSearchLong
** or EscSearchBrace with *position on the opener, or *state 0 when the text holds none.  With
** *state 1 or 2 finds the closer of the clause opened before *position ("*)--" or "}") and sets
** *position on it, a clause opened on the way being skipped whole; *state becomes 0 when the
** text ends first.  Text in quotes is skipped; each "?" outside quotes adds one to *markers
** (when given).  1 only when memory for the nesting ran out (HY001 reported). */
int escFindNext(const char16_t* text, uint32_t length, uint32_t* markers, uint32_t* position, int* state);

/* The scalar function's id for a name (case ignored): 0 when the name is longer than 22 units,
** does not start with a letter A-Z or a-y, or is not one of ODBC's scalar functions.  LOCATE
** gives 10 (the caller makes a two-argument LOCATE 67). */
uint16_t escLookupScalarFunction(const char16_t* name, uint32_t length);

#endif
