// connect: SQLConnect and SQLDriverConnect over the connect engine, which tries the primary
// server and the alternate servers (in order, or spread by load balancing) for a number of
// rounds, and the output connection string of SQLDriverConnect.
#include <chrono>
#include <climits>
#include <cstring>
#include <thread>

#include "framework/altsrv.h"
#include "framework/apiguard.h"
#include "framework/baseconn.h"
#include "framework/connkeys.h"
#include "framework/connlist.h"
#include "framework/fwmsg.h"
#include "hxutilw/basestr.h"
#include "hxutilw/convert.h"
#include "hxutilw/profile.h"
#include "hxutilw/rtpairs.h"
#include "ram/ramalloc.h"

namespace {

// readFailoverOptions passes this as the default and compares the answer with it: getting the same
// text back means that no alternate servers were given, and the list is dropped.
constexpr char16_t kAlternateServersDefault[] = u"abcdefghijklmnopqrstuvwxyz";

// Counts UTF-16 code units up to the terminator, so a surrogate pair counts as 2. The text must
// not be null.
uint32_t unitLength(const char16_t* z) {
  uint32_t n = 0;
  while (z[n] != 0) ++n;
  return n;
}

// True when one record has one of the three states. A null list gives false, which
// connectWithFailover takes as a failure not worth another attempt.
bool hasStateOf(RtErrorList* list, uint16_t a, uint16_t b, uint16_t c) {
  if (list == nullptr) return false;
  for (uint32_t i = 0; i < list->recordCount(); ++i) {
    const uint16_t id = list->recordAtIndex(i)->stateId;
    if (id == a || id == b || id == c) return true;
  }
  return false;
}

// Removes every failover keyword, long and short, from a keyword list.
void removeFailoverKeywords(RtValuePairsW* list, const FailoverKeywords& keywords) {
  // Each loop ends when the keyword is gone. The guard is a second bound, so a remove that takes
  // nothing away cannot loop for ever: a list of 4 pairs allows at most 5 removals.
  for (uint32_t k = 0; k < keywords.count; ++k) {
    // Duplicates are allowed in a connection string: each removal takes one pair.
    for (uint32_t guard = list->pairCount() + 1; guard > 0 && list->hasKey(keywords.longKeyword[k]); --guard)
      list->remove(keywords.longKeyword[k]);
    // The short form is optional; a null entry only ends the work for this keyword, and the next
    // one follows.
    if (keywords.shortKeyword[k] == nullptr) continue;
    for (uint32_t guard = list->pairCount() + 1; guard > 0 && list->hasKey(keywords.shortKeyword[k]); --guard)
      list->remove(keywords.shortKeyword[k]);
  }
}

// Sets one server's keyword values in the list and stops at the first failure, leaving the earlier
// items stored. prepareFailoverAttempt gives up on a 1, while the output string keeps whatever was
// stored.
int storeItems(RtValuePairsW* list, const FailoverServer& server) {
  for (uint32_t i = 0; i < server.count; ++i) {
    const FailoverItem& item = server.items[i];
    if (list->setValue(item.keyword, item.keywordLength, item.value, item.valueLength) != 0) return 1;
  }
  return 0;
}

}  // namespace

// Blocks the calling thread for the whole wait. connectWithFailover limits the value to 65535
// before it calls.
void BaseConnection::waitBeforeRetry(uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// Looks for a Driver entry under the given name in ODBC.INI. An empty name, or one without such an
// entry, falls back to "Default", so an unknown name is no error here. Only the length of the
// entry counts; its text is not used.
int BaseConnection::selectDataSourceName(const char16_t* name, uint32_t length) {
  RtStringW candidate;
  if (name != nullptr && length > 0 && candidate.assign(name, length) != 0) return 1;
  if (candidate.length > 0) {
    char16_t driver[259];
    if (profileGetStringW(candidate.z(), u"Driver", u"", driver, 259, u"ODBC.INI", 0) > 0)
      return setDataSourceName(candidate.z());
  }
  return setDataSourceName(u"Default");
}

/* ---- the hooks in their wide or narrow form ---- */

int BaseConnection::readDriverOptionsFor(RtValuePairsW* list) {
  // WideHooks tells which form of the hooks the driver implements. For the narrow form the list is
  // converted, handed to the hook and copied back, so that what the hook changes reaches the wide
  // list. Without a list, as on the SQLConnect path, there is nothing to convert and the hook gets
  // null.
  if ((flagsB & WideHooks) || list == nullptr) {
    if (flagsB & WideHooks) return readDriverOptionsW(list);
    return readDriverOptions(nullptr);
  }
  char* narrowText = nullptr;
  RtValuePairs* narrow = toNarrowPairs(list, &narrowText);
  // Starts as a failure, so a conversion that yields no narrow list returns 1 without the hook
  // being called.
  int rc = 1;
  if (narrow != nullptr) {
    rc = readDriverOptions(narrow);
    // Copied back whatever the hook returned. A failed copy turns a success into a failure,
    // because the wide list would lack values the hook had set.
    if (copyNarrowPairsBack(narrow, list) != 0) rc = 1;
  }
  delete narrow;
  ramFree(narrowText);
  return rc;
}

// Same conversion as in readDriverOptionsFor. The SQLConnect path and the retries pass no window,
// completion 0 (SQL_DRIVER_NOPROMPT) and a null cancelled, so a hook has to cope with a null
// cancelled pointer.
int BaseConnection::promptFor(void* window, uint16_t completion, int* cancelled, RtValuePairsW* list) {
  if (flagsB & WideHooks) return promptForConnectInfoW(window, completion, cancelled, list);
  if (list == nullptr) return promptForConnectInfo(window, completion, cancelled, nullptr);
  char* narrowText = nullptr;
  RtValuePairs* narrow = toNarrowPairs(list, &narrowText);
  int rc = 1;
  if (narrow != nullptr) {
    rc = promptForConnectInfo(window, completion, cancelled, narrow);
    if (copyNarrowPairsBack(narrow, list) != 0) rc = 1;
  }
  delete narrow;
  ramFree(narrowText);
  return rc;
}

// Needs a list, as it has no branch for null; connectWithFailover calls it only when the caller
// gave one. Values the driver adds while it connects are copied back and so can appear in the
// output string.
int BaseConnection::openWithOutputFor(void* window, uint16_t completion, RtValuePairsW* list) {
  if (flagsB & WideHooks) return openConnectionWithOutputW(window, completion, list);
  char* narrowText = nullptr;
  RtValuePairs* narrow = toNarrowPairs(list, &narrowText);
  int rc = 1;
  if (narrow != nullptr) {
    rc = openConnectionWithOutput(window, completion, narrow);
    if (copyNarrowPairsBack(narrow, list) != 0) rc = 1;
  }
  delete narrow;
  ramFree(narrowText);
  return rc;
}

/* ---- the failover options ---- */

int BaseConnection::readFailoverOptions(char16_t** alternateServers, uint32_t* retryCount, uint32_t* retryDelay,
                                        int* loadBalancing, RtValuePairsW* list) {
  // The results get their defaults before the first read, so they are set even when that read
  // fails. A caller that does not want the server list may pass null for it.
  if (alternateServers != nullptr) *alternateServers = nullptr;
  *retryCount = 0;
  *retryDelay = 3;
  *loadBalancing = 0;
  char16_t* value = nullptr;
  if (getConnectOption(list, u"ASRV", u"ALTERNATESERVERS", kAlternateServersDefault, &value, nullptr, 0) != 0)
    return 1;
  // The holder owns the text from here on, so the error returns below free it. Only the release at
  // the end hands it to the caller, who must then free it.
  RamHolder<char16_t> servers(value);
  if (value != nullptr && (value[0] == 0 || RtStringViewW(value).equalsZ(kAlternateServersDefault))) servers.reset(nullptr);
  // A count or delay that does not parse counts as its default.  The connect goes on, so its
  // parse error is told as the warning 01S02 (option value changed) with the parser's text.
  RtErrorList* current = currentErrorList();
  // Reads one numeric option. It returns 1 only when the option cannot be read or memory ran out;
  // a text that is no number, such as "abc" for the delay, gives the fallback 3 and a warning.
  auto number = [&](const char16_t* shortKeyword, const char16_t* longKeyword, const char16_t* defaultText,
                    uint32_t fallback, uint32_t* out) -> int {
    char16_t* text = nullptr;
    if (getConnectOption(list, shortKeyword, longKeyword, defaultText, &text, nullptr, 0) != 0) return 1;
    RamHolder<char16_t> held(text);
    // Counted before the parse, so that the check below takes away only a record the parser added,
    // never one that was in the list already.
    const uint32_t before = current != nullptr ? current->recordCount() : 0;
    if (textToU32W(text != nullptr ? text : u"", out) != 0) {
      *out = fallback;
      if (current != nullptr && current->allocationFailed()) return 1;
      if (current != nullptr && current->recordCount() > before) {
        // The record is out of the list now, but its text is still needed for the warning, so it
        // is deleted only afterwards. A static record is not from the heap and must not be
        // deleted.
        RtError* parseError = current->takeNewest();
        raiseStateTextWarning(RT_STATE_01S02, 0, parseError->text());
        if (!parseError->isStatic()) delete parseError;
      }
    }
    return 0;
  };
  if (number(u"CRC", u"CONNECTIONRETRYCOUNT", u"0", 0, retryCount) != 0) return 1;
  if (number(u"CRD", u"CONNECTIONRETRYDELAY", u"3", 3, retryDelay) != 0) return 1;
  // The variable can be used again because the holder keeps the server list. Only the first
  // character decides: "1" turns balancing on, "0" leaves it off.
  if (getConnectOption(list, u"LB", u"LOADBALANCING", u"0", &value, nullptr, 0) != 0) return 1;
  *loadBalancing = value != nullptr && value[0] != u'0' ? 1 : 0;
  ramFree(value);
  if (alternateServers != nullptr) *alternateServers = servers.release();
  return 0;
}

/* ---- the connect engine ---- */

int BaseConnection::prepareFailoverAttempt(const FailoverServer& server, const char16_t* text, uint32_t textLength,
                                           RtValuePairsW* callerList, RtValuePairsW** freshList,
                                           RtStringW* freshText) {
  // The connection starts over for this server, keeping who connects to which data source.
  RtStringW keptDsn, keptUser, keptPassword;
  // resetConnection drops the connection's settings, so the three names are copied first and put
  // back after it.
  if (keptDsn.assign(dataSourceName.z(), dataSourceName.length) != 0 ||
      keptUser.assign(userId.z(), userId.length) != 0 || keptPassword.assign(password.z(), password.length) != 0)
    return 1;
  const int reset = resetConnection();
  // The single | makes all three run even if one fails, and the result is nonzero when one of them
  // failed.
  const int restored = (keptDsn.length > 0 ? setDataSourceName(keptDsn.z()) : 0) |
                       userId.assign(keptUser.z(), keptUser.length) | password.assign(keptPassword.z(), keptPassword.length);
  // The copy holds the password in clear. It is zeroed before the failure check below, so this
  // happens after a failed reset too.
  if (keptPassword.length > 0) std::memset(keptPassword.text, 0, keptPassword.length * sizeof(char16_t));
  if (reset != 0 || restored != 0) return 1;

  // The old list goes first because it was built over a view of freshText, which is overwritten
  // next. The new list is built over the same buffer, so freshText has to outlive it.
  delete *freshList;
  *freshList = nullptr;
  if (freshText->assign(text, textLength) != 0) return 1;
  auto* list = new RtValuePairsW(RtStringViewW(freshText->z(), freshText->length), u';', nullptr, 1);
  if (list == nullptr) return 1;
  *freshList = list;
  list->setQuoteChars(0, 0, 0);
  if (list->addKeywordChars(u"_.()") != 0 || list->parse() != 0) return 1;
  if (loadConnectOptions(text, static_cast<int32_t>(textLength), list, 0) != 0) return 1;
  // The text of SQLDriverConnect can itself name the primary through these keywords. They are
  // taken out before this server's values go in, or a short form could remain beside the long one.
  // The SQLConnect text holds just a DSN and needs no removal.
  if (callerList != nullptr) {
    const FailoverKeywords keywords(getFailoverKeywords(), getFailoverShortKeywords(), getFailoverDefaults());
    removeFailoverKeywords(list, keywords);
  }
  if (storeItems(list, server) != 0) return 1;
  // The hooks run again because the reset also undid what the driver had taken from them before.
  // They come after storeItems, so the driver reads the address of this server and not the
  // primary's.
  if (promptFor(nullptr, 0, nullptr, list) != 0) return 1;
  return readDriverOptionsFor(list);
}

// Makes the attempts. A null callerList means SQLConnect, which opens without output; otherwise
// the list goes to the driver and is changed into the output string's contents. It returns 0 once
// connected, and 1 with the last attempt's errors still in the list.
int BaseConnection::connectWithFailover(const char16_t* alternateServers, uint32_t retryCount, uint32_t retryDelay,
                                        int loadBalancing, const char16_t* text, uint32_t textLength, void* window,
                                        uint16_t completion, RtValuePairsW* callerList) {
  const FailoverKeywords keywords(getFailoverKeywords(), getFailoverShortKeywords(), getFailoverDefaults());
  const bool alternates = alternateServers != nullptr && alternateServers[0] != 0;
  // Alternates are described by the driver's failover keywords, so a driver that names none cannot
  // have them.
  if (alternates && keywords.count == 0) {
    raiseStateMsg(RT_STATE_HY000, FW_MSG_FAILOVER_UNSUPPORTED);
    return 1;
  }
  // Later attempts run without a dialog, so failover and retry are accepted only with
  // SQL_DRIVER_NOPROMPT. A plain connect with no alternates and a retry count of 0 may still
  // prompt.
  if (completion != SQL_DRIVER_NOPROMPT && (alternates || retryCount != 0)) {
    raiseStateMsg(RT_STATE_HY000, FW_MSG_FAILOVER_NEEDS_NOPROMPT);
    return 1;
  }

  FailoverTable table;
  uint32_t counter = 0;
  if (alternates) {
    // The primary must be added first: index 0 stands for it in the attempt order and in the
    // output string. The parser then adds the alternates behind it.
    FailoverServer* primary = table.addServer(keywords.count);
    if (primary == nullptr) return 1;
    for (uint32_t k = 0; k < keywords.count; ++k) {
      char16_t* value = nullptr;
      // The primary has no entry in the alternate list, so its values come from the connect
      // options, with the driver's default where none is set.
      if (getConnectOption(callerList, keywords.shortKeyword[k], keywords.longKeyword[k], keywords.defaultValue[k],
                           &value, nullptr, 0) != 0)
        return 1;
      RamHolder<char16_t> held(value);
      if (value != nullptr && table.addItem(&table.servers[0], keywords.longKeyword[k], value, unitLength(value), 1) != 0)
        return 1;
    }
    AltServerError error;
    const int parsed = fwParseAlternateServers(alternateServers, unitLength(alternateServers), keywords, table, error);
    if (parsed != 0) {
      if (error.messageId != 0)
        raiseStateMsg(RT_STATE_HY000, error.messageId)->addArgView(error.text, error.length);
      return 1;
    }
    if (loadBalancing) counter = fwAdvanceLoadBalancingSeed();
  }
  // Nothing to balance over without alternate servers.
  const bool balancing = loadBalancing != 0 && alternates;
  // Without alternates nothing was added to the table, so each round ends after a single attempt.
  const uint32_t serverCount = table.count;

  RtValuePairsW* freshList = nullptr;
  RtStringW freshText;
  // Holds a reference to the pointer, since each prepared attempt replaces the list, and so
  // deletes the last one on whichever return is taken. Declared after freshText, it runs before
  // that buffer goes.
  struct FreshGuard {
    RtValuePairsW*& list;
    ~FreshGuard() { delete list; }
  } freshGuard{freshList};

  RtErrorList* diagnosticsNow = currentErrorList();
  for (uint32_t round = 0;; ++round) {
    for (uint32_t attempt = 0;; ++attempt) {
      uint32_t serverIndex = attempt;
      // Without balancing the index follows the attempt number. With it the counter steps by 9973
      // and runs on through later rounds: 3 servers and a counter of 5 give 5 % 3 = 2, then 9978 %
      // 3 = 0, then 19951 % 3 = 1.
      if (balancing) {
        serverIndex = counter % serverCount;
        counter += 9973u;
      }
      bool prepared = false;
      int failed = 0;
      // The very first attempt on the primary uses the state the caller has already prepared.
      // Balancing may begin at another server, so there even the first attempt has to be set up
      // afresh.
      if (alternates && (balancing || attempt > 0 || round > 0)) {
        prepared = true;
        failed = prepareFailoverAttempt(table.servers[serverIndex], text, textLength, callerList, &freshList, &freshText);
      }
      if (!failed) {
        if (callerList == nullptr) {
          failed = applyDeferredConnectAttrs();
          if (!failed) failed = openConnection();
          if (!failed) failed = cacheDriverCapabilities();
        } else {
          // A plain retry without alternates keeps the connection as it is and only runs the hooks
          // again over the caller's list. A prepared attempt has already run them over its own
          // list.
          if (!prepared && (attempt > 0 || round > 0)) {
            failed = promptFor(nullptr, 0, nullptr, callerList);
            if (!failed) failed = readDriverOptionsFor(callerList);
          }
          if (!failed) failed = openWithOutputFor(window, completion, callerList);
        }
      }
      if (!failed) {
        if (attempt > 0 || round > 0) {
          // The warning is moved to the front, so the application reads it before the records the
          // driver left.
          raiseStateMsgWarning(RT_STATE_01000, FW_MSG_SUBSTITUTE_SERVER);
          if (diagnosticsNow != nullptr) diagnosticsNow->moveNewestTo(0);
        }
        if (alternates && callerList != nullptr) {
          removeFailoverKeywords(callerList, keywords);
          // The output string names the primary.
          (void)storeItems(callerList, table.servers[0]);
        }
        // What ran short of memory once the connection was made (the 6097 warning, an item of the
        // output string) does not undo it: the out-of-memory report becomes a warning, so that the
        // call reads as the success it is.
        if (diagnosticsNow != nullptr && diagnosticsNow->allocationFailed()) {
          diagnosticsNow->listFlags &= ~static_cast<uint32_t>(RtErrorList::AllocationFailed);
          raiseStateWarning(RT_STATE_HY001);
        }
        return 0;
      }
      // Only a server that could not be reached is worth another attempt.
      if (!hasStateOf(diagnosticsNow, RT_STATE_08001, RT_STATE_08S01, RT_STATE_HYT00)) return 1;
      // The list is cleared only when another attempt follows. Otherwise an old 08001 would make
      // an unrelated new failure look worth retrying, and after the last attempt the application
      // would find no error.
      if (attempt + 1 >= serverCount) break;
      if (diagnosticsNow != nullptr) diagnosticsNow->clear();
    }
    // The first round is not a retry: a count of 2 allows 3 rounds, with 3 servers up to 9
    // attempts. The test stands before the wait, so the last failure returns at once.
    if (round >= retryCount) return 1;
    // The delay is in seconds and the wait in milliseconds, limited to 65535: 65 gives 65000, and
    // 66 or more gives 65535. A delay of 0 starts the next round directly.
    if (retryDelay != 0) waitBeforeRetry(retryDelay <= 65 ? retryDelay * 1000u : 65535u);
    if (diagnosticsNow != nullptr) diagnosticsNow->clear();
  }
}

/* ---- SQLConnect ---- */

SQLRETURN BaseConnection::connect(SQLWCHAR* serverName, SQLSMALLINT serverLength, SQLWCHAR* userName,
                                  SQLSMALLINT userLength, SQLWCHAR* authentication, SQLSMALLINT authenticationLength) {
  if (enterApi(SQL_API_SQLCONNECT) != 0) return leaveApi(SQL_ERROR);
  SQLRETURN rc = fwGuarded([&]() -> SQLRETURN {
    // A shared connection is connected already, so the arguments are ignored and nothing is opened
    // or reset.
    if (shareCount != 0) return SQL_SUCCESS;
    if (connectBody(serverName, serverLength, userName, userLength, authentication, authenticationLength) == 0)
      return SQL_SUCCESS;
    resetConnection();
    return SQL_ERROR;
  });
  return leaveApi(rc);
}

// Stores the data source, user and password before the hooks run, since those get no list here and
// have to find the values in the connection.
int BaseConnection::connectBody(SQLWCHAR* serverName, SQLSMALLINT serverLength, SQLWCHAR* userName,
                                SQLSMALLINT userLength, SQLWCHAR* authentication, SQLSMALLINT authenticationLength) {
  BaseInputStringW server(serverName, serverLength);
  BaseInputStringW user(userName, userLength);
  BaseInputStringW secret(authentication, authenticationLength);
  if (server.checkLength() != 0 || user.checkLength() != 0 || secret.checkLength() != 0) return 1;
  if (selectDataSourceName(server.text, server.length) != 0) return 1;
  if (userId.assign(user.text != nullptr ? user.text : u"", user.length) != 0) return 1;
  if (password.assign(secret.text != nullptr ? secret.text : u"", secret.length) != 0) return 1;
  if (promptFor(nullptr, 0, nullptr, nullptr) != 0) return 1;
  RtStringW text;
  // The engine parses a connection string again for each alternate, so one is built from the
  // server name: "Sales" gives "DSN=Sales".
  if (text.assignZ(u"DSN=") != 0 || text.append(server.text != nullptr ? server.text : u"", server.length) != 0)
    return 1;
  if (loadConnectOptions(text.z(), static_cast<int32_t>(text.length), nullptr, 0) != 0) return 1;
  if (readDriverOptionsFor(nullptr) != 0) return 1;
  char16_t* alternateServers = nullptr;
  uint32_t retryCount = 0, retryDelay = 0;
  int loadBalancing = 0;
  if (readFailoverOptions(&alternateServers, &retryCount, &retryDelay, &loadBalancing, nullptr) != 0) return 1;
  RamHolder<char16_t> held(alternateServers);
  return connectWithFailover(alternateServers, retryCount, retryDelay, loadBalancing, text.z(), text.length, nullptr,
                             SQL_DRIVER_NOPROMPT, nullptr);
}

/* ---- SQLDriverConnect ---- */

SQLRETURN BaseConnection::driverConnect(void* window, SQLWCHAR* inText, SQLSMALLINT inLength, SQLWCHAR* outText,
                                        SQLSMALLINT bufferLength, SQLSMALLINT* outLength, SQLUSMALLINT completion) {
  if (enterApi(SQL_API_SQLDRIVERCONNECT) != 0) return leaveApi(SQL_ERROR);
  SQLRETURN rc = fwGuarded([&]() -> SQLRETURN {
    const SQLRETURN result = driverConnectBody(window, inText, inLength, outText, bufferLength, outLength, completion);
    // SQL_NO_DATA, a cancelled dialog or a connection not made, undoes the half-built state just
    // as an error does. A shared connection is left alone, because others still use it.
    if (result == SQL_ERROR || result == SQL_NO_DATA) {
      if (shareCount == 0) resetConnection();
    }
    return result;
  });
  return leaveApi(rc);
}

SQLRETURN BaseConnection::driverConnectBody(void* window, SQLWCHAR* inText, SQLSMALLINT inLength, SQLWCHAR* outText,
                                            SQLSMALLINT bufferLength, SQLSMALLINT* outLength, SQLUSMALLINT completion) {
  BaseInputStringW input(inText, inLength);
  if (input.checkLength() != 0) return SQL_ERROR;
  if (bufferLength < 0) {
    raiseState(RT_STATE_HY090);
    return SQL_ERROR;
  }
  // Room for bufferLength characters, its length in characters.
  auto putOutput = [&](const char16_t* text, uint32_t units) -> int {
    SQLLEN written = 0;
    BaseOutputBuffer output(outText, static_cast<SQLLEN>(bufferLength) * 2, &written);
    const int failed = output.putStringW(text, units);
    // The length is collected in a wider type and limited for the 16-bit result: 40000 is reported
    // as 32767.
    if (outLength != nullptr) *outLength = written > SHRT_MAX ? SHRT_MAX : static_cast<SQLSMALLINT>(written);
    return failed;
  };
  if (shareCount != 0) {
    // A shared connection is connected already: the input is the answer, cut to fit.
    uint32_t units = input.length;
    // One place is kept for the terminator: a buffer of 10 takes 9 units of a longer text. If the
    // ninth is the first half of a surrogate pair, it is dropped too and 8 remain.
    if (bufferLength == 0) units = 0;
    else if (units > static_cast<uint32_t>(bufferLength - 1)) units = static_cast<uint32_t>(bufferLength - 1);
    if (units > 0 && units < input.length && rtIsLead(input.text[units - 1])) --units;
    if (outText != nullptr && bufferLength > 0) {
      if (units > 0) std::memcpy(outText, input.text, units * sizeof(char16_t));
      outText[units] = 0;
    }
    if (outLength != nullptr) *outLength = static_cast<SQLSMALLINT>(units);
    return SQL_SUCCESS;
  }
  ConnectList parsed;
  if (parsed.parse(input.text, input.length) != 0) return SQL_ERROR;
  RtValuePairsW* list = parsed.list;
  const RtStringW& text = parsed.text;

  RtStringViewW* dsn = list->getValueZ(u"DSN");
  // A string with DRIVER and no DSN connects without a data source, so none is selected. With
  // neither keyword the empty name leads to "Default".
  if (dsn != nullptr || !list->hasKey(u"DRIVER")) {
    RtStringW name;
    if (dsn != nullptr && RtValuePairsW::unbraceValue(*dsn, name) != 0) return SQL_ERROR;
    if (selectDataSourceName(name.z(), name.length) != 0) return SQL_ERROR;
  }
  uint16_t compatibility = 0;
  {
    char16_t* value = nullptr;
    // Read before the prompt, because a value of 1 replaces the application's completion with
    // SQL_DRIVER_NOPROMPT. Unlike the retry numbers, a text that does not parse fails the call.
    if (getConnectOption(list, u"DCOMP", u"DRIVERCOMPATIBILITY", u"0", &value, nullptr, 0) != 0) return SQL_ERROR;
    RamHolder<char16_t> held(value);
    if (textToU16W(value != nullptr ? value : u"", &compatibility) != 0) return SQL_ERROR;
  }
  const uint16_t effective = compatibility == 1 ? static_cast<uint16_t>(SQL_DRIVER_NOPROMPT) : completion;
  int cancelled = 0;
  // The prompt comes before the options are loaded, so what the user enters is in the list when
  // they are read.
  if (promptFor(window, effective, &cancelled, list) != 0) return SQL_ERROR;
  if (cancelled) return SQL_NO_DATA;
  if (loadConnectOptions(text.z(), static_cast<int32_t>(text.length), list, 1) != 0) return SQL_ERROR;
  if (readDriverOptionsFor(list) != 0) return SQL_ERROR;
  char16_t* alternateServers = nullptr;
  uint32_t retryCount = 0, retryDelay = 0;
  int loadBalancing = 0;
  if (readFailoverOptions(&alternateServers, &retryCount, &retryDelay, &loadBalancing, list) != 0) return SQL_ERROR;
  RamHolder<char16_t> held(alternateServers);
  warnInvalidConnectAttributes(list);
  if (connectWithFailover(alternateServers, retryCount, retryDelay, loadBalancing, text.z(), text.length, window,
                          effective, list) != 0)
    return SQL_ERROR;
  // The open hook can return success without having connected. That is reported like a cancelled
  // dialog, and driverConnect then resets.
  if (!(flagsA & Connected)) return SQL_NO_DATA;

  // The list becomes the output string. Name, user and password are taken from the connection,
  // which may have got them from a dialog or the profile; empty ones leave the list as it is.
  if (dataSourceName.length > 0 && list->setValueZ(u"DSN", dataSourceName.z()) != 0) return SQL_ERROR;
  if (userId.length > 0 && list->setValueZ(u"UID", userId.z(), u"LOGONID") != 0) return SQL_ERROR;
  if (password.length > 0 && list->setValueZ(u"PWD", password.z(), u"PASSWORD") != 0) return SQL_ERROR;
  if ((workarounds2 & 0x20) && !list->hasKey(u"DSN") && password.length > 0 &&
      list->setValueZ(u"DSN", u"DEFAULT") != 0)
    return SQL_ERROR;
  RtStringW output;
  if (list->toString(output) != 0) return SQL_ERROR;
  const int failed = putOutput(output.z(), output.length);
  // The string can contain the password, so it is zeroed once the application has its copy, and
  // also when that copy failed.
  if (output.length > 0) std::memset(output.text, 0, output.length * sizeof(char16_t));
  return failed ? SQL_ERROR : SQL_SUCCESS;
}
