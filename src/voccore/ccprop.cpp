/*
 * Serves the properties the client keeps itself by reading and writing fields of the connection,
 * or the row limit of a cursor, with nothing sent to the server. CL_ConnectionProperty is the one
 * way in: it checks a record against the handler table, then passes it to a reader or a setter
 * chosen by kind and mode. Setters that change a code page or the Japanese option finish in
 * rebuildTranslit, which replaces the converter in both the connection and its stream. The list
 * splitter and the described-record copier stand apart and share no state with the rest.
 */
#include "voccore/ccprop.h"

#include <cstring>

#include "vobb/strlib.h"
#include "vobb/translit.h"
#include "voccore/cccntxt.h"
#include "voccore/ccldxlit.h"
#include "vobb/strmlib.h"
#include "voccore/ccutil.h"

namespace {

enum class Kind { Int, Text };

// One row of the table. A flag set here needs a matching case in getInt, setInt or textField, or a
// branch of its own in CL_ConnectionProperty (2037, 4000); without one the call answers
// CL_DIAG_PROPERTY_MODE.
struct Handler {
  uint32_t id;
  Kind kind;
  bool settable;
  bool gettable;
};

/* The local properties, with what each mode can do. */
const Handler kHandlers[] = {
    {2001, Kind::Int, false, true},  {2002, Kind::Int, false, true},  {2003, Kind::Int, true, true},
    {2004, Kind::Int, true, true},   {2010, Kind::Int, false, true},  {2011, Kind::Int, false, true},
    {2015, Kind::Int, true, true},   {2016, Kind::Text, true, false}, {2017, Kind::Text, true, false},
    {2018, Kind::Text, true, false}, {2019, Kind::Int, true, false},  {2020, Kind::Text, true, false},
    {2024, Kind::Text, true, false}, {2025, Kind::Text, true, false}, {2026, Kind::Int, true, false},
    {2027, Kind::Int, true, false},  {2028, Kind::Text, true, false}, {2029, Kind::Text, true, false},
    {2030, Kind::Text, true, false}, {2032, Kind::Int, true, false},  {2033, Kind::Text, true, false},
    {2034, Kind::Text, true, false}, {2036, Kind::Text, true, false}, {2037, Kind::Text, false, true},
    {2038, Kind::Int, false, true},  {2039, Kind::Int, true, false},  {2040, Kind::Text, true, false},
    {2041, Kind::Int, false, true},  {2042, Kind::Text, true, false}, {2043, Kind::Int, true, false},
    {4000, Kind::Int, true, false},
};

const Handler* handlerOf(uint32_t id) {
  for (const Handler& h : kHandlers)
    if (h.id == id) return &h;
  return nullptr;
}

/* The text field a string property is stored in. */
STR_String* textField(CCCNTXT_Connection* c, uint32_t id) {
  // 2037 has no case: its text is only read, and CL_ConnectionProperty copies it out itself. A
  // null answer makes setText refuse the id.
  switch (id) {
    case 2016: return &c->serverDataSource;
    case 2017: return &c->host;
    case 2018: return &c->port;
    case 2020: return &c->ldapEntry;
    case 2024: return &c->objectKey;
    case 2025: return &c->operation;
    case 2028: return &c->cipherSuites;
    case 2029: return &c->sslVersions;
    case 2030: return &c->sslSetting30;
    case 2033: return &c->sslSetting33;
    case 2034: return &c->applicationName;
    case 2036: return &c->clientCodePage;
    case 2040: return &c->conversation;
    case 2042: return &c->otherCodePage;
    default: return nullptr;
  }
}

// The answer is at least 1: without a converter a character counts as one byte, and a reported
// size of 0 or less is raised to 1.
int32_t largestClientCharacter(CCCNTXT_Connection* c) {
  if (c->translit == nullptr) return 1;
  int32_t sizes[4] = {1, 1, 1, 1};
  TRANSLIT_GetSizes(c->translit, sizes);
  return sizes[TRANSLIT_A_LARGEST] > 0 ? sizes[TRANSLIT_A_LARGEST] : 1;
}

uint32_t getInt(CCCNTXT_Connection* c, uint32_t id, int32_t* out) {
  switch (id) {
    case 2001: *out = c->serverVersion; break;
    case 2002: *out = c->serverValueC; break;
    case 2003: *out = c->clientValueA; break;
    case 2004: *out = c->clientValueB; break;
    // The same 100 bytes as CL_PIECE_HEADROOM: a message size of 32768 reads back as 32668, the
    // most data one piece can carry.
    case 2010: *out = c->messageSize - 100; break;
    case 2011: *out = c->connectionFailure ? 1 : 0; break;
    case 2015: *out = int32_t(c->capabilities); break;
    case 2038: *out = largestClientCharacter(c); break;
    case 2041: *out = c->serverValue; break;
    default: return CL_DIAG_PROPERTY_MODE;
  }
  return 0;
}

/* Copies text and its terminator into a buffer of room bytes, cut to fit. */
void copyOut(const char* text, uint32_t room, char* buffer) {
  // Needed before the subtraction below: room is unsigned, so room - 1 would wrap to a huge bound.
  if (room == 0) return;
  size_t n = text != nullptr ? std::strlen(text) : 0;
  // A room of 5 and the text "UTF-8" give n = 4: "UTF-" is copied and the terminator takes the
  // fifth byte.
  if (n > room - 1) n = room - 1;
  if (n > 0) std::memcpy(buffer, text, n);
  buffer[n] = '\0';
}

/* Rebuilds the connection's transliterator from its code pages after a code-page property
** changed.  Only a connection that has connected once has a server code page to pair with;
** before that, connect builds it.  0, or the transliteration's failure code (posted with the two
** names when there is a call). */
uint32_t rebuildTranslit(CCCNTXT_Connection* c, LAMBIC_VerbCall* call) {
  const char* server = STR_Get(&c->serverCodePage);
  if (server == nullptr || server[0] == '\0' || c->stream == nullptr) return 0;
  const char* clientSide = STR_Get(&c->clientCodePage);
  if (clientSide == nullptr) clientSide = "";
  // An EBCDIC server is paired with ASCII whatever client page was set; the stored clientCodePage
  // keeps its own value.
  if (std::strcmp(server, "EBCDIC") == 0) clientSide = "ASCII";
  TRANSLIT_Handle* translit = nullptr;
  uint32_t rc = CCLDXLIT_GetTranslit(clientSide, server, c->japaneseKind, c->japaneseOption, &c->translitCache,
                                     &translit);
  // A zero code without a handle counts as a failure too. Returning here leaves the old converter
  // in use.
  if (rc != 0 || translit == nullptr) {
    if (rc == 0) rc = CCLDXLIT_DIAG_CONVERTER;
    CCLDXLIT_PostCodePages(call, rc, clientSide, server);
    return rc;
  }
  // The old converter is closed only when it is not the one just obtained and the cache does not
  // own it; closing a cached one would leave the cache holding a dead handle.
  if (c->translit != nullptr && c->translit != translit && !CCLDXLIT_CacheOwns(c->translitCache, c->translit))
    TRANSLIT_Close(c->translit);
  c->translit = translit;
  // The stream has to be switched along with the connection, or it would go on converting with the
  // handle just closed.
  STRM_SetTranslit(c->stream, translit);
  return 0;
}

// Only 1 turns the switch on, with the default suites and both flags set. Any other value leaves
// an empty suite list and both flags 0. The other three TLS texts are emptied either way.
uint32_t setSslSwitch(CCCNTXT_Connection* c, int32_t value) {
  /* Build the new list first, so that a failure changes nothing. */
  STR_String suites;
  STR_Init(&suites);
  if (value == 1 && STR_Set(&suites, CL_DEFAULT_ANONYMOUS_SUITES, nullptr) != 0) return CCU_DIAG_NO_MEMORY;
  STR_Free(&c->cipherSuites, nullptr);
  // The assignment hands the text over: the field owns it from here, so suites is not freed.
  c->cipherSuites = suites;
  STR_Free(&c->sslVersions, nullptr);
  STR_Free(&c->sslSetting30, nullptr);
  STR_Free(&c->sslSetting33, nullptr);
  c->sslEnabled = c->sslSessionCache = value == 1 ? 1 : 0;
  return 0;
}

// The on/off ids (2019, 2027, 2032) take only 1 as on; 0, 2 and -1 are all stored as 0.
uint32_t setInt(CCCNTXT_Connection* c, uint32_t id, int32_t value, LAMBIC_VerbCall* call) {
  switch (id) {
    case 2003: c->clientValueA = value; break;
    case 2004: c->clientValueB = value; break;
    // A set can only take capabilities away: 0x0F held and 0x3A given leaves 0x0A.
    case 2015: c->capabilities &= uint32_t(value); break;
    case 2019: c->ldapLookup = value == 1 ? 1 : 0; break;
    case 2026: c->connectTimeout = value; break;
    case 2027: c->sslEnabled = value == 1 ? 1 : 0; break;
    case 2032: c->sslSessionCache = value == 1 ? 1 : 0; break;
    case 2039:
      if (value == c->japaneseOption) break;
      c->japaneseOption = value;
      if (c->japaneseKind != 0) return rebuildTranslit(c, call);
      break;
    case 2043: return setSslSwitch(c, value);
    default: return CL_DIAG_PROPERTY_MODE;
  }
  return 0;
}

uint32_t setText(CCCNTXT_Connection* c, uint32_t id, const char* text, LAMBIC_VerbCall* call) {
  STR_String* field = textField(c, id);
  if (field == nullptr) return CL_DIAG_PROPERTY_MODE;
  if (id == 2042) {
    /* The same name again changes nothing (exact comparison). */
    const char* current = STR_Get(field);
    if (std::strcmp(current != nullptr ? current : "", text) == 0) return 0;
  }
  /* STR_Set keeps the old text when it fails. */
  if (STR_Set(field, text[0] != '\0' ? text : nullptr, nullptr) != 0) return CCU_DIAG_NO_MEMORY;
  // The rebuild must follow the store, because it reads the client code page from the connection
  // and not from text.
  if (id == 2036) return rebuildTranslit(c, call);
  if (id == 2042) {
    // Two names of the same Japanese kind differ in the stored text only, so the converter is
    // rebuilt only when the kind itself moves.
    const int32_t before = c->japaneseKind;
    c->japaneseKind = CCLDXLIT_GetJapaneseKind(text);
    if (c->japaneseKind != before && c->japaneseOption != 0) return rebuildTranslit(c, call);
  }
  return 0;
}

}  // namespace

// Chooses the route in CL_Provide: false sends the property to the server. The ranges take in ids
// without a handler, such as 2031, which are then refused by CL_ConnectionProperty instead of
// travelling.
bool CL_IsLocalProperty(uint32_t id) {
  return (id >= 2001 && id <= 2004) || id == 2010 || id == 2011 || (id >= 2015 && id <= 2020) ||
         (id >= 2024 && id <= 2034) || (id >= 2036 && id <= 2043) || id == 4000;
}

uint32_t CL_ConnectionProperty(CL_Property* record, CCCNTXT_Header* context, uint32_t handleType,
                               LAMBIC_VerbCall* call, int mode) {
  if (record == nullptr || record->value == nullptr || context == nullptr) return CCU_DIAG_ARGUMENT;
  if (mode != CL_PROPERTY_SET && mode != CL_PROPERTY_GET) return CL_DIAG_PROPERTY_MODE;
  const uint32_t wantedHandle = record->id == 4000 ? CTXT_TYPE_CURSOR : CTXT_TYPE_CONNECTION;
  // The casts of context below rest on this check: 4000 is taken as a cursor and every other id as
  // a connection.
  if (handleType != wantedHandle) return CL_DIAG_PROPERTY_HANDLE;
  const Handler* h = handlerOf(record->id);
  if (h == nullptr || (mode == CL_PROPERTY_SET ? !h->settable : !h->gettable)) return CL_DIAG_PROPERTY_MODE;
  if (record->type != (h->kind == Kind::Int ? CL_PROPERTY_INT : CL_PROPERTY_TEXT)) return CL_DIAG_PROPERTY_TYPE;

  if (record->id == 4000) {
    int32_t limit = 0;
    std::memcpy(&limit, record->value, sizeof limit);
    if (limit < 0) return CCU_DIAG_ARGUMENT;
    reinterpret_cast<CCCNTXT_Cursor*>(context)->rowLimit = limit;
    return 0;
  }
  auto* c = reinterpret_cast<CCCNTXT_Connection*>(context);
  if (mode == CL_PROPERTY_GET) {
    // The one text that can be read back. The record's length bounds the copy here, while the
    // integer path below writes four bytes whatever length says.
    if (record->id == 2037) {
      copyOut(STR_Get(&c->logonCodePage), record->length, static_cast<char*>(record->value));
      return 0;
    }
    int32_t value = 0;
    uint32_t rc = getInt(c, record->id, &value);
    if (rc == 0) std::memcpy(record->value, &value, sizeof value);
    return rc;
  }
  if (h->kind == Kind::Int) {
    int32_t value = 0;
    // Copied bytewise, since the caller's untyped pointer need not be aligned for an int32_t.
    std::memcpy(&value, record->value, sizeof value);
    return setInt(c, record->id, value, call);
  }
  return setText(c, record->id, static_cast<const char*>(record->value), call);
}

std::vector<std::string> CL_SplitList(const char* text) {
  std::vector<std::string> items;
  if (text == nullptr) return items;
  auto blank = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; };
  const char* p = text;
  for (;;) {
    const char* end = std::strchr(p, ',');
    const char* stop = end != nullptr ? end : p + std::strlen(p);
    const char* a = p;
    const char* b = stop;
    while (a < b && blank(*a)) ++a;
    while (b > a && blank(b[-1])) --b;
    // For " A , ,B" the first piece trims to "A", the second trims to nothing and is dropped, and
    // the last, ended by the terminator, gives "B".
    if (b > a) items.emplace_back(a, size_t(b - a));
    if (end == nullptr) break;
    p = end + 1;
  }
  return items;
}

void CL_CopyDescribedValues(const CL_Property* fields, int32_t count, const void* source, void* target) {
  if (fields == nullptr || source == nullptr || target == nullptr) return;
  const auto* from = static_cast<const uint8_t*>(source);
  auto* to = static_cast<uint8_t*>(target);
  for (int32_t i = 0; i < count; ++i) {
    const CL_Property& field = fields[i];
    // A field whose value is 8 therefore lies at from + 8 in the source and at to + 8 in the
    // target.
    const auto offset = reinterpret_cast<uintptr_t>(field.value);
    if (field.type == CL_PROPERTY_INT) {
      std::memcpy(to + offset, from + offset, sizeof(int32_t));
    } else if (field.type == CL_PROPERTY_TEXT) {
      // The records hold pointers at these offsets, not necessarily aligned for them.
      const char* text = nullptr;
      char* buffer = nullptr;
      std::memcpy(&text, from + offset, sizeof text);
      std::memcpy(&buffer, to + offset, sizeof buffer);
      if (buffer == nullptr) continue;
      size_t length = text != nullptr ? std::strlen(text) : 0;
      // With a field length of 8, a text of 10 characters is cut to 7 and the terminator fills the
      // eighth byte. Length 0 sets no bound, so the target's buffer must then have room for the
      // whole text.
      if (field.length != 0 && length >= field.length) length = field.length - 1;
      if (length > 0) std::memcpy(buffer, text, length);
      buffer[length] = '\0';
    }
  }
}
