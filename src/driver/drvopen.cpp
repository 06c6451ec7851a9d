/*
** drvopen: the second connect step.  The session opened by the first step logs on to the server
** data source (which logs on to its DBMS), the server information is loaded, and the output
** connection string of SQLDriverConnect is completed.  drvclose.cpp undoes both steps.
*/
#include <strings.h>

#include <cstring>

#include "VOCV/voattrl.h"
#include "driver/drvconn.h"
#include "driver/drvdiag.h"
#include "driver/drvglue.h"
#include "driver/drvlogon.h"
#include "driver/drvmsg.h"
#include "hxutilw/basediag.h"
#include "ram/ramalloc.h"
#include "voccore/ccreq.h"
#include "voccore/ktapi.h"

namespace {

constexpr int32_t kAttrLogonId = 3000, kAttrPassword = 3001, kAttrDbLogonId = 3005, kAttrDbPassword = 3006,
                  kAttrDatabase = 36;

bool failedCall(int32_t rc) { return rc >= int32_t(LAMBIC_ERROR); }
bool present(const RtStringW& s) { return s.length > 0; }

struct AttrListOwner {
  VORN_AttrList* p = nullptr;
  AttrListOwner() = default;
  AttrListOwner(const AttrListOwner&) = delete;
  AttrListOwner& operator=(const AttrListOwner&) = delete;
  ~AttrListOwner() { VORN_AttrList_Destroy(p); }
};

// A server information item as a number; false when absent or not a number.
bool infoNumber(CorvantisConnection* c, uint32_t id, int32_t* out) {
  const CL_Property* p = c->findServerInfo(id);
  if (p == nullptr || p->value == nullptr || p->type != CL_PROPERTY_INT) return false;
  std::memcpy(out, p->value, sizeof *out);
  return true;
}

// A server information item as UTF-16 text; false when absent, not a text or out of memory.
bool infoText(CorvantisConnection* c, uint32_t id, RtStringW* out) {
  const CL_Property* p = c->findServerInfo(id);
  if (p == nullptr || p->value == nullptr) return false;
  if (p->type == DRV_PROPERTY_WTEXT) return out->assignZ(static_cast<const char16_t*>(p->value)) == 0;
  if (p->type == CL_PROPERTY_TEXT) {
    const char* text = static_cast<const char*>(p->value);
    return out->assignMultiByte(text, static_cast<uint32_t>(std::strlen(text)), RtEncodingUtf8) == 0;
  }
  return false;
}

// Adds a text to the logon list; a password is prepared as it is sent.  0, or 1 posted.
int addLogonText(VORN_AttrList** list, int32_t id, const RtStringW& value, bool secret) {
  if (!present(value)) return 0;
  RtStringW sent;
  if (secret) {
    if (preparePassword(value.text, value.length, &sent) != 0) return 1;
  } else if (sent.assign(value.text, value.length) != 0) {
    return 1;
  }
  const bool added = drvAddTextAttr(list, id, sent);
  if (sent.length > 0) std::memset(sent.text, 0, sent.length * sizeof(char16_t));
  if (!added) {
    drvPostAdminMemoryError(1);
    return 1;
  }
  return 0;
}

}  // namespace

int CorvantisConnection::initAfterLogon(void* window, uint16_t completion) {
  drvRegisterMessages();
  // 1.
  if (present(databaseName)) databaseLogonFlags |= DbLogonDatabase;
  // 2. The database logon dialog, when the completion wants the values that are missing.
  bool prompt = false;
  if (completion == SQL_DRIVER_PROMPT) {
    prompt = databaseLogonFlags != 0;
  } else if (completion == SQL_DRIVER_COMPLETE || completion == SQL_DRIVER_COMPLETE_REQUIRED) {
    prompt = ((databaseLogonFlags & DbLogonUidPwd) && (!present(userId) || !present(password))) ||
             ((databaseLogonFlags & DbLogonDbUidPwd) && (!present(dbLogonId) || !present(dbPassword))) ||
             ((databaseLogonFlags & DbLogonDatabase) && !present(databaseName));
  }
  if (prompt && drvPromptDatabaseLogon(window, this) != 0) return 1;
  // 3.
  if (promptCancelled) return 0;

  // 4. The logon to the server data source.
  int failed = 0;
  {
    AttrListOwner list;
    if (VORN_AttrList_Create(&list.p) != 0) {
      drvPostAdminMemoryError(1);
      return 1;
    }
    if (databaseLogonFlags & DbLogonUidPwd) {
      if (addLogonText(&list.p, kAttrLogonId, userId, false) != 0 ||
          addLogonText(&list.p, kAttrPassword, password, true) != 0)
        return 1;
    } else if (databaseLogonFlags & DbLogonDbUidPwd) {
      if (addLogonText(&list.p, kAttrDbLogonId, dbLogonId, false) != 0 ||
          addLogonText(&list.p, kAttrDbPassword, dbPassword, true) != 0)
        return 1;
    }
    if (addLogonText(&list.p, kAttrDatabase, databaseName, false) != 0) return 1;
    uint16_t logon = 0;
    const int32_t rc = KTLogon(sessionHandle, list.p, &logon);
    if (rc != LAMBIC_SUCCESS && postServerDiagnostics(this, sessionHandle, DRV_LEVEL_CONNECTION, 1) != 0) return 1;
    if (failedCall(rc) || logon == 0) return 1;
    logonHandle = logon;
  }
  flagsA |= Connected;

  // A client-core call that did not succeed: its diagnostics are posted, and only an error fails.
  auto coreFailed = [&](int32_t rc) {
    return rc != LAMBIC_SUCCESS && postServerDiagnostics(this, sessionHandle, DRV_LEVEL_CONNECTION, 1) != 0;
  };
  // 5.
  if (transliterationWorkaroundServer != 0 &&
      coreFailed(drvSetSessionInt(sessionHandle, 2039, transliterationWorkaroundServer)))
    failed = 1;
  if (!failed) {
    int32_t largest = 0;
    if (coreFailed(drvGetSessionInt(sessionHandle, 2038, &largest))) failed = 1;
    else if (largest > 0) maxBytesPerChar = largest;
  }
  // 6. The server information.
  if (!failed && loadServerInfo() != 0) failed = 1;
  // 7.
  if (!failed) {
    RtStringW quote;
    if (infoText(this, 11133, &quote) && quote.length > 0 && quote.text[0] != u' ') {
      identifierQuote[0] = quote.text[0];
      identifierQuote[1] = quote.text[0];
    }
    int32_t value = 0;
    if (infoNumber(this, 11148, &value)) catalogSupport11148 = static_cast<uint32_t>(value);
    if (infoNumber(this, 11028, &value) && value != 0) {
      rowIdSupported = 1;
      rowIdItem11028 = static_cast<uint32_t>(value);
      RtStringW expression;
      ramFree(rowIdExpression);
      rowIdExpression = nullptr;
      if (infoText(this, 11027, &expression)) {
        rowIdExpression = ramStrDupW(expression.z());
        if (rowIdExpression == nullptr) failed = 1;
      }
      int32_t item = 0;
      if (infoNumber(this, 11029, &item)) rowIdItem11029 = static_cast<uint32_t>(item);
    }
    serverDescribesParams = 0;
    if (serverVersion >= drvServerVersion(5, 3) && infoNumber(this, 11216, &value))
      serverDescribesParams = value != 0 ? 1 : 0;
    if (!failed && serverDescribesParams && defineParamDescribeLayout() != 0) failed = 1;
  }
  // 8. Parameters are described by the driver only for a server whose DBMS is Oracle; there the
  // session's date format is set to the one the driver's conversions read.
  if (!failed && enableDescribeParam) {
    RtStringW dbms;
    if (infoText(this, 11129, &dbms) && dbms.equalsNoCaseZ(u"ORACLE")) {
      static const char* const kStatements[] = {"ALTER SESSION SET NLS_DATE_FORMAT = 'YYYY-MM-DD HH24:MI:SS'"};
      int32_t counts[1] = {0};
      int32_t failing = 0;
      int16_t status = 0;
      const int32_t rc = KTImmediate(logonHandle, 1, kStatements, counts, &failing, &status);
      if (rc != LAMBIC_SUCCESS) {
        postServerDiagnostics(this, logonHandle, DRV_LEVEL_LOGON, 1);
        if (failedCall(rc)) failed = 1;
      }
    } else {
      enableDescribeParam = 0;
    }
  }
  // 9.
  if (!failed) {
    RtStringW text;
    const char* utf8 = "";
    if (serverVersion >= drvServerVersion(5, 4) && infoText(this, 11277, &text) && text.length > 0) {
      utf8 = text.toMultiByte(RtEncodingUtf8);
      if (utf8 == nullptr) failed = 1;
    }
    if (!failed) {
      char* copy = ramStrDupA(utf8);
      if (copy == nullptr) {
        failed = 1;
      } else {
        ramFree(serverText11277);
        serverText11277 = copy;
      }
    }
    int32_t mask = 0;
    if (!failed && serverVersion >= drvServerVersion(5, 5) && infoNumber(this, 11281, &mask))
      unsignedTypesMask = static_cast<uint32_t>(mask);
  }
  // Autocommit as ODBC starts it, agreed with the server before any statement runs.
  if (!failed && applyInitialAutoCommit() != 0) failed = 1;
  // 10.
  if (failed) {
    KTLogoff(logonHandle);
    logonHandle = 0;
    flagsA &= ~static_cast<uint32_t>(Connected);
    return 1;
  }
  return 0;
}

int CorvantisConnection::openConnection() {
  // A first step that could not open the session has posted why.
  if (sessionHandle == 0) return 1;
  return initAfterLogon(nullptr, SQL_DRIVER_NOPROMPT);
}

int CorvantisConnection::openConnectionWithOutputW(void* window, uint16_t completion, RtValuePairsW* list) {
  // 1.
  if (sessionHandle == 0) return 1;
  // 2. A failed logon is retried with the database logon dialog while the user wants to;
  // without a user interface the loop ends at once with the failure's diagnostics.
  promptCancelled = 0;
  int rc = initAfterLogon(window, completion);
  constexpr int kMaxPrompts = 64;
  for (int round = 0; rc != 0 && completion != SQL_DRIVER_NOPROMPT && !promptCancelled && round < kMaxPrompts;
       ++round) {
    const int shown = showErrorsForPrompt(window, 1);
    if (shown == 1) {
      promptCancelled = 1;
      break;
    }
    if (shown != 0 || databaseLogonFlags == 0) break;
    disconnectFromServer(0);
    rc = initAfterLogon(window, SQL_DRIVER_PROMPT);
  }
  const bool cancelled = promptCancelled != 0;
  if (cancelled) {
    // The connect ends as cancelled: the framework sees no connection.
    promptCancelled = 0;
    disconnectFromServer(0);
    return 0;
  }
  // 3.
  if (rc == 0 && logonHandle != 0 && cacheDriverCapabilities() != 0) rc = 1;
  // 4. The output connection string.
  if (rc == 0 && list != nullptr) {
    struct Output {
      const char16_t* shortKeyword;
      const char16_t* longKeyword;
      const RtStringW* value;
    } outputs[] = {
        {u"DN", u"DistinguishedName", &distinguishedName}, {u"SDSN", u"ServerDataSource", &serverDataSource},
        {u"HST", u"Host", &host},                         {u"PRT", u"Port", &port},
        {u"HUID", u"HLogonID", &hostLogonId},             {u"HPWD", u"HPassword", &hostPassword},
        {u"DBUID", u"DBLogonID", &dbLogonId},             {u"DBPWD", u"DBPassword", &dbPassword},
        {u"DB", u"Database", &databaseName},
    };
    for (const Output& o : outputs)
      if (present(*o.value) && list->setValueZ(o.shortKeyword, o.value->z(), o.longKeyword) != 0) rc = 1;
    // A new password is used once: it never goes back to the application, under either name.
    list->remove(u"NPWD");
    list->remove(u"NewPassword");
  }
  return rc;
}
