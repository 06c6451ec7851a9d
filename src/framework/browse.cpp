// browse: SQLBrowseConnect.  Each call adds the application's answers to the keywords the browse
// has gathered; a call that completes a step opens through the driver, and the answer is either
// the keywords of the next step (SQL_NEED_DATA) or, once nothing more is asked for, the
// connection's keyword list (SQL_SUCCESS, connected).  The driver's export table has no
// SQLBrowseConnect; the framework's tests reach it on their own connection classes.
#include "framework/browse.h"

#include <climits>
#include <cstring>
#include <new>

#include "framework/apiguard.h"
#include "framework/baseconn.h"
#include "framework/connlist.h"
#include "hxutilw/basediag.h"
#include "hxutilw/basestr.h"
#include "hxutilw/rtpairs.h"
#include "ram/ramalloc.h"

namespace {

// An empty list of the browse's kind (";", no duplicates); pairs added later own their texts.
RtValuePairsW* newPairs() {
  auto* list = new RtValuePairsW(RtStringViewW(u"", 0), u';', nullptr, 0);
  if (list == nullptr) return nullptr;
  list->setQuoteChars(0, 0, 0);
  if (list->parse() != 0) {
    delete list;
    return nullptr;
  }
  return list;
}

// A new list holding the pairs of source, each stored as an owned copy.
RtValuePairsW* copyPairs(RtValuePairsW* source) {
  // A null source gives an empty list, so a null result means only that the copy failed. The
  // half-filled list is deleted on that path, and the caller owns what is returned.
  RtValuePairsW* list = newPairs();
  if (list == nullptr) return nullptr;
  for (uint32_t i = 0; source != nullptr && i < source->pairCount(); ++i) {
    RtStringViewW* key = source->keyAt(i);
    RtStringViewW* value = source->getValue(*key);
    RtStringW plain;
    // The value is unbraced before it is stored, so the copy holds the plain text just as
    // storePair leaves it. A key without a value is stored with an empty one.
    if (value != nullptr && RtValuePairsW::unbraceValue(*value, plain) != 0) {
      delete list;
      return nullptr;
    }
    if (list->setValue(key->text, key->length, plain.z(), plain.length) != 0) {
      delete list;
      return nullptr;
    }
  }
  return list;
}

bool hasText(const char16_t* z) { return z != nullptr && z[0] != 0; }

// The keyword the accumulated list keeps an entry under.
const char16_t* keptKeyword(const BrowseKeyword& entry) {
  // storePair files an answer under this name and entryValue looks there first. An answer given by
  // the long keyword is therefore found again after it has been filed under the short one.
  return hasText(entry.shortKeyword) ? entry.shortKeyword : entry.keyword;
}

// The table entry a keyword names, long or short, ignoring case; null when none.
const BrowseKeyword* findEntry(const BrowseKeyword* table, uint16_t count, const RtStringViewW& key) {
  for (uint16_t i = 0; i < count; ++i) {
    if (key.equalsNoCaseZ(table[i].keyword)) return &table[i];
    if (hasText(table[i].shortKeyword) && key.equalsNoCaseZ(table[i].shortKeyword)) return &table[i];
  }
  return nullptr;
}

// The value a list holds for the entry, under either keyword; null when none.
RtStringViewW* entryValue(RtValuePairsW* list, const BrowseKeyword& entry) {
  if (list->hasKey(keptKeyword(entry))) return list->getValueZ(keptKeyword(entry));
  if (list->hasKey(entry.keyword)) return list->getValueZ(entry.keyword);
  if (hasText(entry.shortKeyword) && list->hasKey(entry.shortKeyword)) return list->getValueZ(entry.shortKeyword);
  return nullptr;
}

bool isReservedKeyword(const RtStringViewW& key) {
  return key.equalsNoCaseZ(u"DSN") || key.equalsNoCaseZ(u"PWD") || key.equalsNoCaseZ(u"DRV") ||
         key.equalsNoCaseZ(u"PASSWORD");
}

// Stores the value without its braces, because the list is given plain text. Nonzero means the
// value could not be unbraced or stored.
int storePair(RtValuePairsW* target, const char16_t* key, uint32_t keyLength, const RtStringViewW& value) {
  RtStringW plain;
  if (RtValuePairsW::unbraceValue(value, plain) != 0) return 1;
  return target->setValue(key, keyLength, plain.z(), plain.length);
}

}  // namespace

// The state lives in ramAllocZeroed memory and is constructed in place, so it must be released
// with browseFreeState and not with delete. That function also handles a state whose list could
// not be made.
BrowseState* browseNewState() {
  auto* state = static_cast<BrowseState*>(ramAllocZeroed(sizeof(BrowseState)));
  if (state == nullptr) return nullptr;
  new (state) BrowseState();
  state->list = newPairs();
  if (state->list == nullptr) {
    browseFreeState(state);
    return nullptr;
  }
  return state;
}

// Accepts null. The state owns its list, which goes first; the destructor call and ramFree undo
// the placement construction in browseNewState.
void browseFreeState(BrowseState* state) {
  if (state == nullptr) return;
  delete state->list;
  state->~BrowseState();
  ramFree(state);
}

// The base answer is an empty string, which browseConnectBody takes as no choices: it then falls
// back to the entry's own list or to a question mark.
int BaseConnection::getBrowseChoices(const char16_t*, RtStringW& choices) {
  choices.clear();
  return 0;
}

int BaseConnection::buildBrowseResult(RtStringW& output, RtValuePairsW* list) {
  if (output.reserve(512) != 0) return 1;
  RtStringW text;
  if (list != nullptr && list->toString(text) != 0) return 1;
  if (output.assign(text.z(), text.length) != 0) return 1;
  // The list can hold PWD in plain text, so this intermediate copy is wiped before its memory is
  // released. The caller does the same with the finished output.
  if (text.length > 0) std::memset(text.text, 0, text.length * sizeof(char16_t));
  return output.appendZ(u";DSN=") | output.append(dataSourceName.z(), dataSourceName.length) | output.appendChar(u';');
}

// With WideHooks set the list goes to the wide hook as it is. Otherwise a narrow copy is made for
// the call, and both the copy and its text buffer are released here whatever the outcome. A failed
// conversion returns 1 without opening.
int BaseConnection::readOptionsAndOpenFor(RtValuePairsW* list) {
  if (flagsB & WideHooks) return readOptionsAndOpenW(list);
  char* narrowText = nullptr;
  RtValuePairs* narrow = toNarrowPairs(list, &narrowText);
  int rc = 1;
  if (narrow != nullptr) rc = readOptionsAndOpen(narrow);
  delete narrow;
  ramFree(narrowText);
  return rc;
}

void BaseConnection::discardBrowseState() {
  browseFreeState(static_cast<BrowseState*>(browseState));
  browseState = nullptr;
}

// Only SQL_ERROR resets the connection and with it the browse. SQL_NEED_DATA leaves the gathered
// state in place, which the next call continues from.
SQLRETURN BaseConnection::browseConnect(SQLWCHAR* inText, SQLSMALLINT inLength, SQLWCHAR* outText,
                                        SQLSMALLINT bufferLength, SQLSMALLINT* outLength) {
  if (enterApi(SQL_API_SQLBROWSECONNECT) != 0) return leaveApi(SQL_ERROR);
  SQLRETURN rc = fwGuarded([&]() -> SQLRETURN {
    const SQLRETURN result = browseConnectBody(inText, inLength, outText, bufferLength, outLength);
    if (result == SQL_ERROR) resetConnection();
    return result;
  });
  return leaveApi(rc);
}

// Works in four stages: refuse answers that contradict completed steps, merge the rest into the
// state's list, open if the next step is complete, then write either the next requests or the
// final connection text. SQL_ERROR may be returned from any point, since browseConnect does the
// cleanup.
SQLRETURN BaseConnection::browseConnectBody(SQLWCHAR* inText, SQLSMALLINT inLength, SQLWCHAR* outText,
                                            SQLSMALLINT bufferLength, SQLSMALLINT* outLength) {
  BaseInputStringW input(inText, inLength);
  if (input.checkLength() != 0) return SQL_ERROR;
  if (bufferLength < 0) {
    raiseState(RT_STATE_HY090);
    return SQL_ERROR;
  }
  // Must be read before the flag is cleared below; the data source selection and the decision to
  // open both still need to know whether this is the first call.
  const bool fresh = (flagsA & NoBrowseInProgress) != 0;
  if (fresh || browseState == nullptr) {
    discardBrowseState();
    browseState = browseNewState();
    if (browseState == nullptr) return SQL_ERROR;
  }
  auto* state = static_cast<BrowseState*>(browseState);
  // From here on the browse is in progress: a failure ends it (resetConnection).
  flagsA &= ~static_cast<uint32_t>(NoBrowseInProgress);

  ConnectList parsed(0);  // one of each keyword
  if (parsed.parse(input.text, input.length) != 0) return SQL_ERROR;
  RtValuePairsW* in = parsed.list;
  const bool hasDsn = in->hasKey(u"DSN") != 0;
  // The first call selects a data source even when it names none, passing an empty name. Later
  // calls select again only if they carry DSN.
  if (fresh || hasDsn) {
    RtStringW name;
    RtStringViewW* dsn = in->getValueZ(u"DSN");
    if (dsn != nullptr && RtValuePairsW::unbraceValue(*dsn, name) != 0) return SQL_ERROR;
    if (selectDataSourceName(name.z(), name.length) != 0) return SQL_ERROR;
  }

  // step counts the steps already completed, so at 0 the answers are measured against the entries
  // of step 1.
  const uint16_t next = static_cast<uint16_t>(state->step + 1);
  bool openFailed = false;
  bool conflict = false;
  // An answer that changes a value an earlier step settled is refused whole.
  if (state->step >= 1) {
    for (uint32_t i = 0; i < in->pairCount() && !conflict; ++i) {
      const BrowseKeyword* entry = findEntry(browseKeywords, browseKeywordCount, *in->keyAt(i));
      // Keywords outside the table and entries of steps not yet completed may still change freely.
      // An entry of a completed step that was left unanswered cannot conflict either, as nothing
      // is held for it.
      if (entry == nullptr || entry->step > state->step) continue;
      RtStringViewW* held = entryValue(state->list, *entry);
      if (held == nullptr) continue;
      RtStringW was, now;
      RtStringViewW* given = in->getValue(*in->keyAt(i));
      if (RtValuePairsW::unbraceValue(*held, was) != 0 ||
          (given != nullptr && RtValuePairsW::unbraceValue(*given, now) != 0))
        return SQL_ERROR;
      if (!strEqualCountedW(was.z(), was.length, now.z(), now.length)) conflict = true;
    }
    if (conflict) raiseStateWarning(RT_STATE_01S00);
  }

  if (!conflict) {
    bool complete = true;
    for (uint16_t i = 0; i < browseKeywordCount; ++i) {
      const BrowseKeyword& entry = browseKeywords[i];
      if (entry.step != next || entry.optional) continue;
      // An answer may come from this call or from an earlier one. If step 1 requires two keywords,
      // one given in the first call and the other in the second, the second call completes the
      // step.
      if (entryValue(in, entry) == nullptr && entryValue(state->list, entry) == nullptr) complete = false;
    }

    // Taken before any answer is merged, so that a failed open can put the list back as it was
    // when the call began.
    RtValuePairsW* before = copyPairs(state->list);
    if (before == nullptr) return SQL_ERROR;
    struct BeforeHolder {
      // A reference to the pointer, not a copy: setting before to null after the list has been
      // handed to the state is what keeps the destructor from deleting it.
      RtValuePairsW*& list;
      ~BeforeHolder() { delete list; }
    } beforeHolder{before};

    bool onlyDataSource = true;
    const bool passwordNow = browsePasswordRequested != 0 && browsePasswordStep == next;
    for (uint32_t i = 0; i < in->pairCount(); ++i) {
      RtStringViewW* key = in->keyAt(i);
      RtStringViewW* value = in->getValue(*key);
      if (value == nullptr) continue;
      if (!key->equalsNoCaseZ(u"DSN") && !key->equalsNoCaseZ(u"DRV")) onlyDataSource = false;
      const BrowseKeyword* entry = findEntry(browseKeywords, browseKeywordCount, *key);
      if (entry != nullptr) {
        // Answers to later steps are kept early. A step 2 keyword given in the first call is
        // stored now, is not requested when step 2 comes up, and counts towards completing it.
        if (entry->step > state->step) {
          const char16_t* kept = keptKeyword(*entry);
          if (storePair(state->list, kept, strLenW(kept), *value) != 0) return SQL_ERROR;
        }
      } else if (key->equalsNoCaseZ(u"PWD") || key->equalsNoCaseZ(u"PASSWORD")) {
        // Either password keyword is stored as PWD, and only while the password's step is the one
        // being answered; at other times it is not added to the list.
        if (passwordNow && storePair(state->list, u"PWD", 3, *value) != 0) return SQL_ERROR;
      } else if (!isReservedKeyword(*key)) {
        // Keywords the table does not know are kept under their own names. DSN and DRV stay out;
        // buildBrowseResult adds the data source name itself.
        if (storePair(state->list, key->text, key->length, *value) != 0) return SQL_ERROR;
      }
    }

    userId.clear();
    password.clear();
    if (loadConnectOptions(input.text != nullptr ? input.text : u"", static_cast<int32_t>(input.length), state->list,
                           1) != 0)
      return SQL_ERROR;

    if (complete) {
      // A first call that names no more than the data source only learns what to ask for, unless
      // nothing is left to ask: then it opens, as a browse never reports a connection it did not
      // make.
      bool asksMore = browsePasswordRequested != 0 && browsePasswordStep == next;
      for (uint16_t i = 0; i < browseKeywordCount && !asksMore; ++i) {
        if (browseKeywords[i].step == next) asksMore = true;
      }
      // Say the only step 1 entry is optional and the first call gives just DSN: the step counts
      // as complete, yet the keyword is requested instead of opening. A second call with the same
      // text does open, because fresh is then false.
      if (!(onlyDataSource && fresh && asksMore)) {
        state->step = next;
        RtErrorList* current = currentErrorList();
        // Only records added by the open decide whether it failed. With 2 records beforehand and 3
        // afterwards, just index 2 is examined.
        const uint32_t recordsBefore = current != nullptr ? current->recordCount() : 0;
        // A nonzero return ends the browse, whereas a zero return that left an error record behind
        // lets the application answer the step again.
        if (readOptionsAndOpenFor(state->list) != 0) return SQL_ERROR;
        if (current != nullptr && current->allocationFailed()) return SQL_ERROR;
        bool errors = false;
        for (uint32_t r = recordsBefore; current != nullptr && r < current->recordCount(); ++r)
          errors = errors || !current->recordAtIndex(r)->isWarning();
        if (errors) {
          // The open failed: the step is asked for again, with what it was given dropped.
          openFailed = true;
          --state->step;
          // The call goes on to return SQL_NEED_DATA, so the errors stay readable as warnings.
          for (uint32_t r = 0; r < current->recordCount(); ++r) current->recordAtIndex(r)->flags |= RtError::Warning;
          delete state->list;
          state->list = before;
          before = nullptr;
        }
      }
    }
  }

  // The requests of the step after the one the answers completed.
  const uint16_t asked = static_cast<uint16_t>(state->step + 1);
  RtStringW requests;
  for (uint16_t i = 0; i < browseKeywordCount; ++i) {
    const BrowseKeyword& entry = browseKeywords[i];
    if (entry.step != asked || entryValue(state->list, entry) != nullptr) continue;
    if (entry.optional && requests.appendChar(u'*') != 0) return SQL_ERROR;
    // An optional entry with short keyword A, long keyword Alpha and no choices is written as
    // *A:Alpha=?; and the star marks it as optional.
    if (hasText(entry.shortKeyword) && (requests.appendZ(entry.shortKeyword) != 0 || requests.appendChar(u':') != 0))
      return SQL_ERROR;
    if (requests.appendZ(entry.keyword) != 0 || requests.appendChar(u'=') != 0) return SQL_ERROR;
    RtStringW choices;
    if (getBrowseChoices(keptKeyword(entry), choices) != 0) return SQL_ERROR;
    int failed;
    if (choices.length > 0) failed = requests.append(choices.text, choices.length);
    else if (entry.kind == BrowseKeyword::KindListed)
      failed = requests.appendChar(u'{') | requests.appendZ(entry.choices != nullptr ? entry.choices : u"") |
               requests.appendChar(u'}');
    else failed = requests.appendChar(u'?');
    if (failed != 0 || requests.appendChar(u';') != 0) return SQL_ERROR;
  }
  if (browsePasswordRequested != 0 && browsePasswordStep == asked && !state->list->hasKey(u"PWD") &&
      !state->list->hasKey(u"PASSWORD")) {
    if (!browsePasswordRequired && requests.appendChar(u'*') != 0) return SQL_ERROR;
    if (requests.appendZ(u"PWD:Password=?;") != 0) return SQL_ERROR;
  }

  auto putOutput = [&](const RtStringW& text) -> int {
    SQLLEN written = 0;
    // The buffer length is given in characters and doubled for the two bytes of each, so 100
    // becomes 200.
    BaseOutputBuffer output(outText, static_cast<SQLLEN>(bufferLength) * 2, &written);
    const int failed = output.putStringW(text.text != nullptr ? text.text : u"", text.length);
    // The length is capped at what SQLSMALLINT can hold: 40000 would be reported as 32767.
    if (outLength != nullptr) *outLength = written > SHRT_MAX ? SHRT_MAX : static_cast<SQLSMALLINT>(written);
    return failed;
  };
  // Empty requests alone do not mean connected. After a conflict or failed open there may be
  // nothing left to ask, and the call must still answer SQL_NEED_DATA.
  if (requests.length == 0 && !openFailed && !conflict) {
    RtStringW result;
    if (buildBrowseResult(result, state->list) != 0) return SQL_ERROR;
    if (cacheDriverCapabilities() != 0) return SQL_ERROR;
    const int failed = putOutput(result);
    if (result.length > 0) std::memset(result.text, 0, result.length * sizeof(char16_t));
    if (failed) return SQL_ERROR;
    // Set only once the output has been written, so no earlier failure leaves the connection
    // marked as connected. Restoring NoBrowseInProgress makes a later browse start afresh.
    flagsA |= Connected | NoBrowseInProgress;
    discardBrowseState();
    return SQL_SUCCESS;
  }
  return putOutput(requests) != 0 ? SQL_ERROR : SQL_NEED_DATA;
}
