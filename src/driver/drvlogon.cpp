/*
** drvlogon: the first connect step.  The session is opened to the server process (its attributes
** set, connected, version and kind checked), the server is asked which security mechanisms it
** offers, the session authenticates, and the server data source's attributes are fetched into the
** driver's own option list.  The framework calls promptForConnectInfoW for this step; the second
** step, the logon to the data source, is in drvopen.cpp.
*/
#include <strings.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "VOCV/voattrl.h"
#include "VOCV/vonls.h"
#include "driver/drvconn.h"
#include "driver/drvdiag.h"
#include "driver/drvglue.h"
#include "driver/drvlogon.h"
#include "driver/drvmsg.h"
#include "hxutilw/basediag.h"
#include "hxutilw/ucnvconv.h"
#include "ram/ramalloc.h"
#include "voccore/ccauth.h"
#include "voccore/ccprop.h"
#include "voccore/ccreq.h"
#include "voccore/ktapi.h"
#include "voccore/voadmclt.h"

namespace {

// ALTERNATESERVERS' default: the keyword given without a value reads as no alternate servers.
constexpr char16_t kNoAlternateServers[] = u"abcdefghijklmnopqrstuvwxyz";
constexpr char16_t kDefaultApplicationName[] = u"Corvantis ODBC Application";
constexpr uint32_t kMaxApplicationName = 1000;
constexpr uint32_t kVersion50 = drvServerVersion(5, 0);
constexpr int32_t kServerKindDataAccess = 0x1;

bool failed(int32_t rc) { return rc >= int32_t(LAMBIC_ERROR); }

struct AttrListOwner {
  VORN_AttrList* p = nullptr;
  AttrListOwner() = default;
  AttrListOwner(const AttrListOwner&) = delete;
  AttrListOwner& operator=(const AttrListOwner&) = delete;
  ~AttrListOwner() { VORN_AttrList_Destroy(p); }
};

// An administration handle opened on the session with one sub-verb list.
struct AdminRequest {
  VOADMCLT_Admin* admin = nullptr;
  VOADMCLT_SubVerbList* list = nullptr;
  AdminRequest() = default;
  AdminRequest(const AdminRequest&) = delete;
  AdminRequest& operator=(const AdminRequest&) = delete;
  ~AdminRequest() {
    if (list != nullptr) VOADMCLT_SubVerbList_Destroy(admin, list);
    if (admin != nullptr) VOADMCLT_Admin_Destroy(admin);
  }
};

// Server attributes (sub-verb 106) for the ids of request, appended to *reply.  0, or 1 posted.
int askServerAttributes(uint16_t session, const VORN_AttrList* request, VORN_AttrList** reply) {
  AdminRequest a;
  if (VOADMCLT_Admin_Create(&a.admin) != 0 || a.admin == nullptr) {
    a.admin = nullptr;
    raiseStateMsg(RT_STATE_HY000, DRV_MSG_ADMIN_FAILED);
    return 1;
  }
  int32_t rc = VOADMCLT_Admin_Open(a.admin, session, 1);
  if (rc != VOADMCLT_OK) {
    postAdminError(a.admin, rc);
    return 1;
  }
  if (VOADMCLT_SubVerbList_Create(a.admin, &a.list) != VOADMCLT_OK) {
    a.list = nullptr;
    drvPostAdminMemoryError(1);
    return 1;
  }
  rc = VOADMCLT_Admin_GetServerAttrs(a.admin, a.list, request, reply);
  if (rc == VOADMCLT_NO_MEMORY || rc == VOADMCLT_INSERT_FAILED) {
    drvPostAdminMemoryError(1);
    return 1;
  }
  if (rc == VOADMCLT_OK) rc = VOADMCLT_SubVerbList_Execute(a.admin, a.list);
  if (rc != VOADMCLT_OK) {
    postAdminError(a.admin, rc);
    return 1;
  }
  return 0;
}

// The calling program's file name, at most kMaxApplicationName units; false when unreadable.
bool programName(RtStringW* out) {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return false;
  path[n] = 0;
  const char* name = std::strrchr(path, '/');
  name = name != nullptr ? name + 1 : path;
  if (*name == 0) return false;
  RtStringW wide;
  if (wide.assignMultiByte(name, static_cast<uint32_t>(std::strlen(name)), RtEncodingUtf8) != 0) return false;
  uint32_t units = wide.length < kMaxApplicationName ? wide.length : kMaxApplicationName;
  // Never end on half a surrogate pair.
  if (units > 0 && units < wide.length && wide.text[units - 1] >= 0xD800 && wide.text[units - 1] <= 0xDBFF) --units;
  return out->assign(wide.text, units) == 0;
}

bool present(const RtStringW& s) { return s.length > 0; }

// The keywords of the server address, read into the connection.
struct AddressKeyword {
  const char16_t* shortKeyword;
  const char16_t* longKeyword;
  const char16_t* defaultText;
};

int readNumber(const RtStringW& text, uint32_t* out) {
  uint64_t value = 0;
  *out = 0;
  if (text.length == 0) return 0;
  for (uint32_t i = 0; i < text.length; ++i) {
    const char16_t c = text.text[i];
    if (c < u'0' || c > u'9') return 0;  // unparsable: 0
    value = value * 10 + (c - u'0');
    if (value > 0xFFFFFFFFu) return 0;
  }
  *out = static_cast<uint32_t>(value);
  return 0;
}

bool isTrue(const RtStringW& text) { return text.length > 0 && text.text[0] == u'1'; }

// The ids of the server data-source attributes the driver asks for, with the value type it
// expects and the key it keeps the value under.
struct ServerAttribute {
  int32_t id;
  int32_t type;
  const char16_t* key;
};
constexpr ServerAttribute kServerAttributes[] = {
    {36, VORN_ATTR_STRING, u"DB"},    {29, VORN_ATTR_INT, u"WA"},       {69, VORN_ATTR_INT, u"WA2"},
    {142, VORN_ATTR_INT, u"FCT"},     {70, VORN_ATTR_INT, u"SSCLCBL"},  {71, VORN_ATTR_INT, u"FNO"},
    {72, VORN_ATTR_INT, u"BFFU"},     {195, VORN_ATTR_INT, u"GOP"},     {196, VORN_ATTR_INT, u"EDP"},
    {237, VORN_ATTR_INT, u"TWAS"},    {238, VORN_ATTR_INT, u"LPBS"},    {239, VORN_ATTR_INT, u"WABPD54"},
    {175, VORN_ATTR_INT, u"LCCS"},    {271, VORN_ATTR_INT, u"MAWCP"},
};
constexpr int32_t kDbmsLogonRule = 77;

}  // namespace

/* ---- helpers shared with drvopen.cpp ---- */

void drvPostAdminMemoryError(int withHY001) {
  if (withHY001) raiseState(RT_STATE_HY001);
  raiseStateMsg(RT_STATE_HY000, DRV_MSG_ADMIN_FAILED);
}

bool drvAddTextAttr(VORN_AttrList** list, int32_t id, const RtStringW& value) {
  // A terminated copy: the value may come from appends, which leave the text open.
  RtStringW terminated;
  if (terminated.assign(value.text, value.length) != 0) return false;
  const bool added = attrListAddStringW(list, id, terminated.z()) != nullptr;
  if (terminated.length > 0) std::memset(terminated.text, 0, terminated.length * sizeof(char16_t));
  return added;
}

int drvReadKeyword(CorvantisConnection* connection, RtValuePairsW* list, const char16_t* shortKeyword,
                   const char16_t* longKeyword, const char16_t* defaultText, RtStringW* out, int unscramble) {
  char16_t* value = nullptr;
  if (connection->getConnectOption(list, shortKeyword, longKeyword, defaultText, &value, nullptr, unscramble) != 0)
    return 1;
  RamHolder<char16_t> held(value);
  if (value == nullptr) {
    out->clear();
    return 0;
  }
  return out->assignZ(value);
}

int32_t drvSetSessionInt(uint16_t session, uint32_t id, int32_t value) {
  CL_Property p{id, sizeof value, CL_PROPERTY_INT, &value};
  return KTProvide(session, DRV_LEVEL_CONNECTION, CL_PROPERTY_SET, 1, &p, 0);
}

int32_t drvSetSessionText(uint16_t session, uint32_t id, const char16_t* text) {
  RtStringW copy;
  if (copy.assignZ(text != nullptr ? text : u"") != 0) return LAMBIC_ERROR;
  const char* utf8 = copy.length > 0 ? copy.toMultiByte(RtEncodingUtf8) : "";
  if (utf8 == nullptr) return LAMBIC_ERROR;
  CL_Property p{id, static_cast<uint32_t>(std::strlen(utf8) + 1), CL_PROPERTY_TEXT, const_cast<char*>(utf8)};
  return KTProvide(session, DRV_LEVEL_CONNECTION, CL_PROPERTY_SET, 1, &p, 0);
}

int32_t drvGetSessionInt(uint16_t session, uint32_t id, int32_t* value) {
  *value = 0;
  CL_Property p{id, sizeof *value, CL_PROPERTY_INT, value};
  return KTProvide(session, DRV_LEVEL_CONNECTION, CL_PROPERTY_GET, 1, &p, 0);
}

/* ---- the session ---- */

int MakeCorvantisConnection(uint16_t* session, uint16_t completion, VORN_AttrList** logonList, const char16_t* host,
                            const char16_t* port, const char16_t* serverDataSource, uint32_t useLdap,
                            const char16_t* distinguishedName, const char16_t* objectKey,
                            const char16_t* operationTarget, uint32_t sessionConnectTimeout,
                            const char16_t* applicationName, uint32_t encrypted, uint32_t codePageMode, int report) {
  drvRegisterMessages();
  *session = 0;
  if (KTAllocConnect(session) != 0 || *session == 0) {
    if (report) raiseState(RT_STATE_HY001);
    *session = 0;
    return 1;
  }
  const uint16_t h = *session;
  // A client-core result: with reporting every diagnostic is posted and only an error stops the
  // open; without it anything but success (with or without information) stops it.
  auto check = [&](int32_t rc) -> bool {
    if (rc == LAMBIC_SUCCESS) return true;
    if (report) return postServerDiagnostics(nullptr, h, DRV_LEVEL_CONNECTION, 1) == 0 && !failed(rc);
    return rc == LAMBIC_SUCCESS_WITH_INFO;
  };
  auto given = [](const char16_t* text) { return text != nullptr && text[0] != 0; };

  if (!check(drvSetSessionText(h, 2036, u"UTF-8"))) return 1;
  if (!check(drvSetSessionInt(h, 2004, 1))) return 1;
  if (!check(drvSetSessionInt(h, 2003, 1))) return 1;
  if (!check(drvSetSessionInt(h, 2015, 2047))) return 1;
  if (host != nullptr && !check(drvSetSessionText(h, 2017, host))) return 1;
  if (port != nullptr && !check(drvSetSessionText(h, 2018, port))) return 1;
  if (given(serverDataSource) && !check(drvSetSessionText(h, 2016, serverDataSource))) return 1;
  {
    RtStringW name;
    if (given(applicationName)) {
      if (name.assignZ(applicationName) != 0) return 1;
    } else if (!programName(&name)) {
      if (name.assignZ(kDefaultApplicationName) != 0) return 1;
    }
    if (!check(drvSetSessionText(h, 2034, name.z()))) return 1;
  }
  if (distinguishedName != nullptr && !check(drvSetSessionText(h, 2020, distinguishedName))) return 1;
  if (!check(drvSetSessionInt(h, 2019, useLdap ? 1 : 0))) return 1;
  if (objectKey != nullptr && !check(drvSetSessionText(h, 2024, objectKey))) return 1;
  if (operationTarget != nullptr && !check(drvSetSessionText(h, 2025, operationTarget))) return 1;
  if (sessionConnectTimeout != 0 && !check(drvSetSessionInt(h, 2026, static_cast<int32_t>(sessionConnectTimeout))))
    return 1;
  if (encrypted && !check(drvSetSessionInt(h, 2043, 1))) return 1;
  if (codePageMode == 1) {
    char name[64] = {};
    if (VORNNLS_GetOsCodePageIanaName(name, sizeof name, nullptr) != 0 || name[0] == 0)
      std::strcpy(name, "UTF-8");
    RtStringW wide;
    if (wide.assignMultiByte(name, static_cast<uint32_t>(std::strlen(name)), RtEncodingUtf8) != 0) return 1;
    if (!check(drvSetSessionText(h, 2036, wide.z()))) return 1;
  } else if (!check(drvSetSessionText(h, 2036, u"UTF-8"))) {
    return 1;
  }

  if (!check(KTDoConnect(h))) return 1;
  int32_t version = 0, kind = 0;
  if (!check(drvGetSessionInt(h, 2001, &version))) return 1;
  if (static_cast<uint32_t>(version) < kVersion50) {
    if (report) raiseStateMsg(RT_STATE_HY000, DRV_MSG_SERVER_TOO_OLD);
    return 1;
  }
  if (!check(drvGetSessionInt(h, 2002, &kind))) return 1;
  if (!(kind & kServerKindDataAccess)) {
    if (report) raiseStateMsg(RT_STATE_HY000, DRV_MSG_NOT_DATA_ACCESS);
    return 1;
  }

  // The mechanisms the server offers go into the logon list, in the server's order.
  {
    AttrListOwner request, offer;
    if (VORN_AttrList_Create(&request.p) != 0 ||
        VORN_AttrList_AddInt(&request.p, 1, CL_ATTR_OFFERED_MECHANISM) == nullptr) {
      if (report) drvPostAdminMemoryError(1);
      return 1;
    }
    if (askServerAttributes(h, request.p, &offer.p) != 0) return 1;
    for (const VORN_Attr* a = VORN_AttrList_Find(offer.p, CL_ATTR_OFFERED_MECHANISM); a != nullptr;
         a = VORN_AttrList_FindNext(offer.p, CL_ATTR_OFFERED_MECHANISM, a)) {
      bool added = VORN_AttrList_AppendEntry(logonList, a) != nullptr;
      const char* name = VORN_Attr_GetString(a);
      if (added && name != nullptr && strcasecmp(name, "kerberos") == 0) {
        const VORN_Attr* target = VORN_AttrList_Find(offer.p, CL_ATTR_TARGET);
        if (target != nullptr) added = VORN_AttrList_AppendEntry(logonList, target) != nullptr;
      }
      if (!added) {
        if (report) drvPostAdminMemoryError(1);
        return 1;
      }
    }
  }

  uint16_t mode = 0;
  if (completion == SQL_DRIVER_COMPLETE || completion == SQL_DRIVER_COMPLETE_REQUIRED) mode = 1;
  else if (completion == SQL_DRIVER_PROMPT) mode = 2;
  if (!check(KTAuthenticate(h, mode, logonList))) return 1;
  return 0;
}

/* ---- the first connect step ---- */

namespace {

// The text of a logon-list entry as a new UTF-16 string; false when absent (out untouched), or
// when out of memory (*oom set).
// Texts the authentication hands back may be passwords: cleared before their memory goes back.
void wipeAndFree(char16_t* text) {
  if (text == nullptr) return;
  std::memset(text, 0, std::char_traits<char16_t>::length(text) * sizeof(char16_t));
  ramFree(text);
}

bool entryText(const VORN_AttrList* list, int32_t id, RtStringW* out, bool* oom) {
  const VORN_Attr* a = VORN_AttrList_Find(list, id);
  if (a == nullptr || VORN_Attr_GetType(a) != VORN_ATTR_STRING) return false;
  char16_t* text = attrGetStringW(a);
  if (text == nullptr) {
    *oom = true;
    return false;
  }
  const bool copied = out->assignZ(text) == 0;
  wipeAndFree(text);
  if (!copied) {
    *oom = true;
    return false;
  }
  return true;
}

int replacePending(char16_t** slot, const RtStringW& value) {
  char16_t* copy = ramStrDupW(value.z());
  if (copy == nullptr) return 1;
  wipeAndFree(*slot);
  *slot = copy;
  return 0;
}

}  // namespace

int CorvantisConnection::logonToServer(void* window, uint16_t completion, RtValuePairsW* list) {
  int keywordFailed = 0;
  return logonSteps(window, completion, list, &keywordFailed);
}

int CorvantisConnection::logonSteps(void* window, uint16_t completion, RtValuePairsW* list, int* keywordFailed) {
  drvRegisterMessages();
  *keywordFailed = 0;
  // 1. The server address, asked for when the completion wants it.
  bool prompt = completion == SQL_DRIVER_PROMPT;
  if (completion == SQL_DRIVER_COMPLETE || completion == SQL_DRIVER_COMPLETE_REQUIRED)
    prompt = !present(host) || (useLdap ? !present(distinguishedName) : !present(port));
  if (prompt) {
    const int rc = useLdap ? drvPromptLdapConnect(window, this) : drvPromptServerConnect(window, this);
    if (rc != 0) return 1;
  }
  // 2.
  if (promptCancelled) return 0;

  // 3. The logon list: the connection's values, else the keywords; passwords as they are sent.
  AttrListOwner logon;
  if (VORN_AttrList_Create(&logon.p) != 0) {
    drvPostAdminMemoryError(1);
    return 1;
  }
  struct LogonValue {
    int32_t id;
    const char16_t* shortKeyword;
    const char16_t* longKeyword;
    RtStringW* field;
    bool secret;
  } values[] = {
      {3000, u"UID", u"LogonID", &userId, false},        {3001, u"PWD", u"Password", &password, true},
      {3002, u"HUID", u"HLogonID", &hostLogonId, false}, {3003, u"HPWD", u"HPassword", &hostPassword, true},
      {3009, u"NPWD", u"NewPassword", &newPassword, true},
  };
  for (LogonValue& v : values) {
    if (!present(*v.field) &&
        drvReadKeyword(this, list, v.shortKeyword, v.longKeyword, nullptr, v.field, v.secret ? 1 : 0) != 0) {
      *keywordFailed = 1;
      return 1;
    }
    if (!present(*v.field)) continue;
    RtStringW sent;
    if (v.secret) {
      if (preparePassword(v.field->text, v.field->length, &sent) != 0) return 1;
    } else if (sent.assign(v.field->text, v.field->length) != 0) {
      return 1;
    }
    const bool added = drvAddTextAttr(&logon.p, v.id, sent);
    if (sent.length > 0) std::memset(sent.text, 0, sent.length * sizeof(char16_t));
    if (!added) {
      drvPostAdminMemoryError(1);
      return 1;
    }
  }
  {
    // The dialog parent travels as the 4 bytes the server side knows a window handle by.
    const uint32_t handle = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(window));
    if (VORN_AttrList_AddBinary(&logon.p, 3008, &handle, sizeof handle) == nullptr) {
      drvPostAdminMemoryError(1);
      return 1;
    }
  }

  // A session still held (a retry round of the connect, a second connect on the handle) is let go
  // first: the new one takes its place in sessionHandle and the old one would be left in the core.
  if (sessionHandle != 0) {
    disconnectFromServer(0);
    KTDisconnect(sessionHandle);
    sessionHandle = 0;
  }

  // 4. The session speaks UTF-8 with the client core.  The framework's clientEncoding is the
  // encoding of the application's SQL_C_WCHAR buffers, which stay UTF-16 whatever the session
  // speaks: setting it to UTF-8 would put UTF-8 bytes into (and read them out of) SQLWCHAR
  // buffers.  The glue converts between UTF-16 and the session's UTF-8.
  maxBytesPerChar = 4;
  minBytesPerChar = 1;
  clientEncoding = RT_IANA_UTF16LE;
  unicodeMode = 3;
  unicodeModeAttr = 2;
  auto text = [](const RtStringW& s) -> const char16_t* { return s.length > 0 ? s.z() : nullptr; };
  int failedStep = MakeCorvantisConnection(&sessionHandle, completion, &logon.p, text(host), text(port),
                                           text(serverDataSource), useLdap, text(distinguishedName),
                                           text(iiopObjectKey), text(iiopOperationTarget), sessionConnectTimeout,
                                           text(applicationName), encrypted, 3, 1);

  // 5. What authentication changed in the list.
  if (!failedStep) {
    bool oom = false;
    RtStringW value;
    if (entryText(logon.p, 3000, &value, &oom) && !value.equals(userId)) {
      if (userId.assign(value.text, value.length) != 0 || replacePending(&pendingLogonId, value) != 0) oom = true;
    }
    const bool passwordBack = entryText(logon.p, 3001, &value, &oom);
    if (passwordBack && !value.equals(password)) {
      if (password.assign(value.text, value.length) != 0 || replacePending(&pendingPassword, value) != 0) oom = true;
    }
    if (entryText(logon.p, 3002, &value, &oom) && hostLogonId.assign(value.text, value.length) != 0) oom = true;
    const bool hostPasswordBack = entryText(logon.p, 3003, &value, &oom);
    if (hostPasswordBack && hostPassword.assign(value.text, value.length) != 0) oom = true;
    if (entryText(logon.p, 3009, &value, &oom)) {
      if (passwordBack && password.assign(value.text, value.length) != 0) oom = true;
      if (hostPasswordBack && hostPassword.assign(value.text, value.length) != 0) oom = true;
    }
    if (value.length > 0) std::memset(value.text, 0, value.length * sizeof(char16_t));
    if (oom) failedStep = 1;
  }

  // 6. The version the authenticated session reports.
  if (!failedStep) {
    int32_t version = 0, a2015 = 0, a2010 = 0;
    if (failed(drvGetSessionInt(sessionHandle, 2001, &version))) {
      if (postServerDiagnostics(this, sessionHandle, DRV_LEVEL_CONNECTION, 1) != 0) failedStep = 1;
    }
    if (!failedStep && static_cast<uint32_t>(version) < kVersion50) {
      raiseStateMsg(RT_STATE_HY000, DRV_MSG_SERVER_TOO_OLD);
      failedStep = 1;
    }
    if (!failedStep) {
      serverVersion = static_cast<uint32_t>(version);
      if ((failed(drvGetSessionInt(sessionHandle, 2015, &a2015)) ||
           failed(drvGetSessionInt(sessionHandle, 2010, &a2010))) &&
          postServerDiagnostics(this, sessionHandle, DRV_LEVEL_CONNECTION, 1) != 0)
        failedStep = 1;
      sessionAttr2015 = static_cast<uint32_t>(a2015);
      sessionAttr2010 = static_cast<uint32_t>(a2010);
    }
  }

  // 7-9. The server data source's attributes become the driver's own option list.
  if (!failedStep) {
    delete driverAttributes;
    driverAttributes = nullptr;
    driverAttributesText.clear();
    // The logon rule is the answer's: a rule of an earlier server does not carry over.
    databaseLogonFlags = 0;
    AttrListOwner request, reply;
    bool built = VORN_AttrList_Create(&request.p) == 0;
    for (const ServerAttribute& a : kServerAttributes)
      built = built && VORN_AttrList_AddInt(&request.p, 1, a.id) != nullptr;
    built = built && VORN_AttrList_AddInt(&request.p, 1, kDbmsLogonRule) != nullptr;
    if (!built) {
      drvPostAdminMemoryError(1);
      failedStep = 1;
    } else if (askServerAttributes(sessionHandle, request.p, &reply.p) != 0) {
      failedStep = 1;
    }
    RtStringW attributes;
    for (const VORN_Attr* a = failedStep ? nullptr : VORN_AttrList_GetFirst(reply.p); a != nullptr && !failedStep;
         a = VORN_AttrList_GetNext(reply.p, a)) {
      const int32_t id = a->id;
      const int32_t type = VORN_Attr_GetType(a);
      if (id == kDbmsLogonRule) {
        const char* rule = type == VORN_ATTR_STRING ? VORN_Attr_GetString(a) : nullptr;
        if (rule == nullptr) {
          raiseStateMsgWarning(RT_STATE_01000, DRV_MSG_ATTR_UNEXPECTED_TYPE)->addArgInt(id);
        } else if (strcasecmp(rule, "DBMSLogon(DBUID,DBPWD)") == 0) {
          databaseLogonFlags |= DbLogonDbUidPwd;
        } else if (strcasecmp(rule, "DBMSLogon(UID,PWD)") == 0) {
          databaseLogonFlags |= DbLogonUidPwd;
        }
        continue;
      }
      const ServerAttribute* known = nullptr;
      for (const ServerAttribute& s : kServerAttributes)
        if (s.id == id) known = &s;
      if (known == nullptr) {
        raiseStateMsgWarning(RT_STATE_01000, DRV_MSG_ATTR_IGNORED)->addArgInt(id);
        continue;
      }
      if (type != known->type) {
        raiseStateMsgWarning(RT_STATE_01000, DRV_MSG_ATTR_UNEXPECTED_TYPE)->addArgInt(id);
        continue;
      }
      RtStringW value;
      if (type == VORN_ATTR_INT) {
        if (value.appendInt(VORN_Attr_GetInt(a)) != 0) failedStep = 1;
      } else {
        char16_t* wide = attrGetStringW(a);
        RamHolder<char16_t> held(wide);
        if (wide == nullptr || value.assignZ(wide) != 0) failedStep = 1;
        // A separator inside a value would add items of the server's choosing to the list.
        if (!failedStep && value.contains(u';')) {
          raiseStateMsgWarning(RT_STATE_01000, DRV_MSG_ATTR_UNEXPECTED_TYPE)->addArgInt(id);
          continue;
        }
      }
      const bool ok = !failedStep && attributes.appendZ(known->key) == 0 && attributes.appendChar(u'=') == 0 &&
                      attributes.append(value.text, value.length) == 0;
      if (!ok || attributes.appendChar(u';') != 0) failedStep = 1;
    }
    if (!failedStep && attributes.appendChar(u';') != 0) failedStep = 1;
    if (!failedStep) {
      if (driverAttributesText.assign(attributes.text, attributes.length) != 0) {
        failedStep = 1;
      } else {
        driverAttributes = new RtValuePairsW(RtStringViewW(driverAttributesText.text, driverAttributesText.length),
                                             u';', u"server data source attributes", 0);
        if (driverAttributes == nullptr || driverAttributes->parse() != 0) failedStep = 1;
      }
    }
  }

  // 10.
  if (failedStep) {
    delete driverAttributes;
    driverAttributes = nullptr;
    driverAttributesText.clear();
    if (sessionHandle != 0) KTDisconnect(sessionHandle);
    sessionHandle = 0;
    return 1;
  }
  return 0;
}

int CorvantisConnection::promptForConnectInfoW(void* window, uint16_t completion, int* cancelled,
                                               RtValuePairsW* list) {
  drvRegisterMessages();
  int ignored = 0;
  int& cancelledOut = cancelled != nullptr ? *cancelled : ignored;
  cancelledOut = 0;
  // 1. With alternate servers and load balancing the failover connect picks the server and
  // calls again for each attempt: no session is opened for the first reading.
  if (completion == SQL_DRIVER_NOPROMPT && !optionsRead) {
    RtStringW alternates, balancing;
    if (drvReadKeyword(this, list, u"ASRV", u"ALTERNATESERVERS", kNoAlternateServers, &alternates) != 0 ||
        drvReadKeyword(this, list, u"LB", u"LOADBALANCING", u"0", &balancing) != 0)
      return 1;
    if (!alternates.equalsZ(kNoAlternateServers) && balancing.length > 0 && balancing.text[0] != u'0') {
      optionsRead = 1;
      return 0;
    }
  }
  // 2.
  optionsRead = 1;
  promptCancelled = 0;
  const AddressKeyword keywords[] = {
      {u"HST", u"Host", nullptr},           {u"PRT", u"Port", nullptr},
      {u"SDSN", u"ServerDataSource", nullptr}, {u"APPNAME", u"ApplicationName", nullptr},
      {u"DN", u"DistinguishedName", nullptr},  {u"LDAP", u"useLDAP", u"0"},
      {u"IIOPOK", u"IIOPObjectKey", nullptr},  {u"IIOPOT", u"IIOPOperationTarget", nullptr},
      {u"SCTO", u"SessionConnectTimeout", u"0"}, {u"ENC", u"Encrypted", u"0"},
  };
  RtStringW ldap, timeout, encryptedText;
  RtStringW* targets[] = {&host,          &port,          &serverDataSource,    &applicationName, &distinguishedName,
                          &ldap,          &iiopObjectKey, &iiopOperationTarget, &timeout,         &encryptedText};
  for (size_t i = 0; i < sizeof keywords / sizeof keywords[0]; ++i)
    if (drvReadKeyword(this, list, keywords[i].shortKeyword, keywords[i].longKeyword, keywords[i].defaultText,
                       targets[i]) != 0)
      return 1;
  useLdap = isTrue(ldap) ? 1 : 0;
  encrypted = isTrue(encryptedText) ? 1 : 0;
  readNumber(timeout, &sessionConnectTimeout);

  // 3. A failed open is retried with a prompt while the user wants to; without a user interface
  // the loop ends at once and the failure's diagnostics stay.
  int keywordFailed = 0;
  int rc = logonSteps(window, completion, list, &keywordFailed);
  constexpr int kMaxPrompts = 64;  // a user who keeps pressing OK on a dead server
  for (int round = 0; rc != 0 && completion != SQL_DRIVER_NOPROMPT && !promptCancelled && round < kMaxPrompts;
       ++round) {
    const int shown = showErrorsForPrompt(window, 1);
    if (shown == 1) {
      promptCancelled = 1;
      break;
    }
    if (shown != 0) break;
    disconnectFromServer(0);
    rc = logonSteps(window, SQL_DRIVER_PROMPT, list, &keywordFailed);
  }
  // 4.
  if (promptCancelled) {
    promptCancelled = 0;
    cancelledOut = 1;
    return 0;
  }
  // A session that could not be opened leaves its diagnostics: the open step fails on the missing
  // session, which lets the failover connect try the next server.  A keyword that could not be
  // read fails the step itself.
  return keywordFailed ? rc : 0;
}
