// diagread: the cores of SQLGetDiagRec and SQLGetDiagField over one handle's list, the ODBC 2
// SQLSTATE forms and the SQL_DIAG_DYNAMIC_FUNCTION bookkeeping.  Reading never posts anything.
#include <cstring>
#include <string>

#include "hxutilw/basediag.h"
#include "hxutilw/drvstr.h"

namespace {

// Answers diagnostic queries by finding a record or header value and copying it into the caller's
// buffer through the put helpers, which accept a null buffer and still report the full length.
// getDiagRec counts the message buffer in UTF-16 units, while getDiagField counts bytes and halves
// them before formatting. toOdbc2State rewrites a state in place and depends on the list's
// functionId for one of its cases. setDynamicFunction stores the statement name and code that
// getDiagField later returns as header fields.
static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "SQLWCHAR must be a UTF-16 code unit");

// A text of 20000 units is 40000 bytes, which a bare cast would turn into -25536; the caller gets
// 32767 instead.
SQLSMALLINT clampSmall(int64_t value) { return static_cast<SQLSMALLINT>(value > 32767 ? 32767 : value); }

// A text field: the whole text when it fits in half the byte length, else as many units as fit
// with the terminator (never half a pair).  The full length in bytes goes to stringLength.
SQLRETURN putTextField(const char16_t* text, SQLPOINTER value, SQLSMALLINT bufferLength, SQLSMALLINT* stringLength) {
  uint32_t length = 0;
  while (text[length] != 0) ++length;
  // Stored before the buffer is looked at, so a call with a null value serves to ask for the size.
  // The product is taken in 64 bits so that doubling cannot wrap.
  if (stringLength != nullptr) *stringLength = clampSmall(static_cast<int64_t>(length) * 2);
  if (value == nullptr) return SQL_SUCCESS;
  if (bufferLength < 0) return SQL_ERROR;
  // An odd last byte cannot hold a unit and is ignored: 7 bytes give room for 3 units.
  uint32_t half = static_cast<uint32_t>(bufferLength) / 2;
  auto* out = static_cast<char16_t*>(value);
  // Strictly less, because the terminator needs a unit too: a five-character SQLSTATE fits in 12
  // bytes, but 10 bytes cut it to four characters.
  if (length < half) {
    std::memcpy(out, text, (length + 1) * sizeof(char16_t));
    return SQL_SUCCESS;
  }
  // Not even the terminator fits, so nothing is written; going on would also wrap half - 1 to a
  // huge unsigned count.
  if (half == 0) return SQL_SUCCESS_WITH_INFO;
  uint32_t copied = half - 1;
  // Reading text[copied] stays inside the text, since length is at least half here. When the cut
  // falls between a lead and its trail, the lead is dropped as well.
  if (copied != 0 && rtIsLead(text[copied - 1]) && rtIsTrail(text[copied])) --copied;
  std::memcpy(out, text, copied * sizeof(char16_t));
  out[copied] = 0;
  // ODBC reports a text cut to the caller's buffer, so that applications ask again.
  return SQL_SUCCESS_WITH_INFO;
}

SQLRETURN putInteger(SQLINTEGER v, SQLPOINTER value, SQLSMALLINT* stringLength) {
  // The copy by bytes works for any alignment of the caller's pointer. Fixed-size fields take no
  // buffer length, so the caller must provide room for a whole SQLINTEGER.
  if (value != nullptr) std::memcpy(value, &v, sizeof v);
  if (stringLength != nullptr) *stringLength = sizeof v;
  return SQL_SUCCESS;
}

// Row counts and row numbers are SQLLEN on 64-bit ODBC.
SQLRETURN putLength(SQLLEN v, SQLPOINTER value, SQLSMALLINT* stringLength) {
  if (value != nullptr) std::memcpy(value, &v, sizeof v);
  if (stringLength != nullptr) *stringLength = sizeof v;
  return SQL_SUCCESS;
}

// A terminated s shorter than the prefix fails at its own terminator, so the loop does not read
// past it.
bool startsWith(const SQLWCHAR* s, const char16_t* prefix) {
  for (uint32_t i = 0; prefix[i] != 0; ++i) {
    if (s[i] != prefix[i]) return false;
  }
  return true;
}

// Replaces the five state characters only; a terminator in s[5] stays where it is.
void setState(SQLWCHAR* s, const char16_t* state) {
  for (int i = 0; i < 5; ++i) s[i] = state[i];
}

}  // namespace

SQLRETURN BaseErrorList::getDiagRec(SQLSMALLINT recNumber, SQLWCHAR* sqlState, SQLINTEGER* nativeErrorOut,
                                    SQLWCHAR* messageText, SQLSMALLINT bufferLength, SQLSMALLINT* textLength) {
  if (recNumber < 1) return SQL_ERROR;
  if (messageText != nullptr && bufferLength < 0) return SQL_ERROR;
  BaseError* record = recordAt(recNumber);
  // Running past the last record is no error: callers can count up from 1 until they see
  // SQL_NO_DATA.
  if (record == nullptr) return SQL_NO_DATA;
  if (sqlState != nullptr) {
    // Five characters and the terminator; all six units are copied, so the caller's sqlState must
    // have room for six.
    char16_t state[6];
    record->sqlState(state);
    std::memcpy(sqlState, state, sizeof state);
  }
  if (nativeErrorOut != nullptr) {
    SQLINTEGER native = record->nativeError;
    // A record with neither a native code nor a stateId reports its message id: messageId 2701
    // comes back as native error 2701. With a stateId set, the 0 is kept.
    if (native == 0 && record->stateId == 0) native = record->messageId;
    *nativeErrorOut = native;
  }
  int32_t total = 0;
  int truncated = 0;
  if (messageText != nullptr) {
    record->formatText(this, reinterpret_cast<char16_t*>(messageText), bufferLength, &total, &truncated);
    if (textLength != nullptr) *textLength = clampSmall(total);
    return truncated ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
  }
  // Without a message buffer the text is formatted into one unit just to learn its total length.
  // The cut this causes is expected, so it does not change the return code.
  char16_t scratch[1];
  record->formatText(this, scratch, 1, &total, &truncated);
  if (textLength != nullptr) *textLength = clampSmall(total);
  return SQL_SUCCESS;
}

SQLRETURN BaseErrorList::getDiagField(SQLSMALLINT recNumber, SQLSMALLINT diagIdentifier, SQLPOINTER value,
                                      SQLSMALLINT bufferLength, SQLSMALLINT* stringLength) {
  if (recNumber < 0) return SQL_NO_DATA;
  // Header fields are answered here without looking up a record, so they work on an empty list and
  // for any recNumber from 0 up. Unknown identifiers are refused before the lookup too.
  switch (diagIdentifier) {
    case SQL_DIAG_NUMBER:
      return putInteger(diagCount(), value, stringLength);
    case SQL_DIAG_ROW_COUNT:
      return putLength(rowCount, value, stringLength);
    case SQL_DIAG_CURSOR_ROW_COUNT:
      return putLength(cursorRowCount, value, stringLength);
    case SQL_DIAG_DYNAMIC_FUNCTION:
      return putTextField(dynamicFunction != nullptr ? dynamicFunction : u"", value, bufferLength, stringLength);
    case SQL_DIAG_DYNAMIC_FUNCTION_CODE:
      return putInteger(dynamicFunctionCode, value, stringLength);
    case SQL_DIAG_SQLSTATE:
    case SQL_DIAG_NATIVE:
    case SQL_DIAG_MESSAGE_TEXT:
    case SQL_DIAG_CLASS_ORIGIN:
    case SQL_DIAG_SUBCLASS_ORIGIN:
    case SQL_DIAG_CONNECTION_NAME:
    case SQL_DIAG_SERVER_NAME:
    case SQL_DIAG_ROW_NUMBER:
    case SQL_DIAG_COLUMN_NUMBER:
      break;
    default:
      return SQL_ERROR;
  }
  // A record field: record 0 is the header, which has none of them.
  if (recNumber == 0) return SQL_ERROR;
  BaseError* record = recordAt(recNumber);
  if (record == nullptr) return SQL_NO_DATA;
  char16_t state[6];
  record->sqlState(state);
  switch (diagIdentifier) {
    case SQL_DIAG_SQLSTATE:
      return putTextField(state, value, bufferLength, stringLength);
    case SQL_DIAG_NATIVE:
      return putInteger(record->nativeError, value, stringLength);
    case SQL_DIAG_MESSAGE_TEXT: {
      // Must come before the halving below: -1 / 2 is 0 and would pass for an empty buffer.
      if (value != nullptr && bufferLength < 0) return SQL_ERROR;
      int32_t total = 0;
      int truncated = 0;
      char16_t scratch[1];
      if (value != nullptr)
        record->formatText(this, static_cast<char16_t*>(value), bufferLength / 2, &total, &truncated);
      else
        record->formatText(this, scratch, 1, &total, &truncated);
      if (stringLength != nullptr) *stringLength = clampSmall(static_cast<int64_t>(total) * 2);
      return value != nullptr && truncated ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
    }
    case SQL_DIAG_CLASS_ORIGIN: {
      const char16_t* origin = u"ISO 9075";
      // Class IM belongs to ODBC, not to the ISO standard. A list without an owner reports ODBC
      // 3.0.
      if (state[0] == u'I' && state[1] == u'M')
        origin = (owner != nullptr && owner->diagOdbc2Behaviour()) ? u"ODBC 2.0" : u"ODBC 3.0";
      return putTextField(origin, value, bufferLength, stringLength);
    }
    case SQL_DIAG_SUBCLASS_ORIGIN:
      return putTextField(u"ISO 9075", value, bufferLength, stringLength);
    case SQL_DIAG_CONNECTION_NAME: {
      if (owner == nullptr) return putTextField(u"", value, bufferLength, stringLength);
      char16_t name[RT_RESOURCE_STRING_UNITS];
      diagProductName(owner, name);
      std::u16string text = u"Halvorsund ODBC ";
      text += name;
      text += u" driver";
      return putTextField(text.c_str(), value, bufferLength, stringLength);
    }
    case SQL_DIAG_SERVER_NAME: {
      if (owner == nullptr) return putTextField(u"", value, bufferLength, stringLength);
      const char* dsn = owner->diagDataSourceNameA();
      if (dsn == nullptr || dsn[0] == 0) dsn = "Default";
      std::u16string text;
      // Through unsigned char, because a signed char would be sign-extended: byte 0xE9 must become
      // 0x00E9, not 0xFFE9.
      for (const char* p = dsn; *p != 0; ++p) text += static_cast<char16_t>(static_cast<unsigned char>(*p));
      return putTextField(text.c_str(), value, bufferLength, stringLength);
    }
    case SQL_DIAG_ROW_NUMBER:
      return putLength(record->rowNumber, value, stringLength);
    case SQL_DIAG_COLUMN_NUMBER:
      return putInteger(record->columnNumber, value, stringLength);
    default:
      return SQL_ERROR;
  }
}

void BaseErrorList::toOdbc2State(SQLWCHAR* s) const {
  struct Exact {
    const char16_t* from;
    const char16_t* to;
  };
  // Exceptions to the class rules below, so they must be tried first: HY024 becomes S1009 here,
  // where the HY rule would give S1024.
  static const Exact kExact[] = {
      {u"01S07", u"01004"}, {u"42000", u"37000"}, {u"07002", u"S1002"}, {u"07005", u"24000"},
      {u"07008", u"S1000"}, {u"22007", u"22008"}, {u"22018", u"22005"}, {u"HY007", u"S1010"},
      {u"HY020", u"S1011"}, {u"HY018", u"70100"}, {u"HY024", u"S1009"},
  };
  if (s == nullptr) return;
  // Stops at the first zero, so a short text is left unchanged and not read beyond its end.
  for (int i = 0; i < 5; ++i) {
    if (s[i] == 0) return;  // not a five-character SQLSTATE
  }
  for (const Exact& rule : kExact) {
    if (startsWith(s, rule.from)) {
      setState(s, rule.to);
      return;
    }
  }
  if (startsWith(s, u"07009")) {
    // The ODBC 2 form of 07009 depends on the function that failed: S1093 for parameters, S1002
    // for columns. For other functions it stays 07009.
    switch (functionId) {
      case SQL_API_SQLBINDPARAMETER:
      case SQL_API_SQLDESCRIBEPARAM:
        setState(s, u"S1093");
        break;
      case SQL_API_SQLBINDCOL:
      case SQL_API_SQLCOLATTRIBUTES:
      case SQL_API_SQLFETCH:
      case SQL_API_SQLGETDATA:
      case SQL_API_SQLFETCHSCROLL:
        setState(s, u"S1002");
        break;
      default:
        break;
    }
    return;
  }
  if (startsWith(s, u"07") || startsWith(s, u"22")) return;
  // Only the class changes: HY001 becomes S1001.
  if (startsWith(s, u"HY")) {
    s[0] = u'S';
    s[1] = u'1';
    return;
  }
  // The third character goes as well: 42S02 becomes S0002.
  if (startsWith(s, u"42S")) {
    s[0] = u'S';
    s[1] = u'0';
    s[2] = u'0';
  }
}

void BaseErrorList::clearDynamicFunction() {
  dynamicFunction = u"";
  dynamicFunctionCode = 0;
}

void BaseErrorList::setDynamicFunction(int statementKind, int objectKind, int positioned, int call) {
  // Combinations that match nothing below then read as an empty name and code 0, not as the
  // previous statement's.
  clearDynamicFunction();
  // Keeps the pointer without copying, so the text must outlive the list; string literals do.
  auto set = [this](const char16_t* text, int32_t code) {
    dynamicFunction = text;
    dynamicFunctionCode = code;
  };
  // A call takes precedence, whatever statementKind says.
  if (call) {
    set(u"CALL", 7);
    return;
  }
  switch (statementKind) {
    case 1:  // ALTER
      if (objectKind == 1) set(u"ALTER TABLE", 4);
      break;
    case 2:  // CREATE
      if (objectKind == 1) set(u"CREATE TABLE", 77);
      else if (objectKind == 2) set(u"CREATE INDEX", -1);
      else if (objectKind == 3) set(u"CREATE VIEW", 84);
      break;
    case 3:  // DELETE
      // A positioned statement acts on a cursor's current row and has its own name and code;
      // UPDATE below makes the same distinction.
      if (positioned) set(u"DYNAMIC DELETE CURSOR", 38);
      else set(u"DELETE WHERE", 19);
      break;
    case 4:  // DROP
      if (objectKind == 1) set(u"DROP TABLE", 32);
      else if (objectKind == 2) set(u"DROP INDEX", -2);
      else if (objectKind == 3) set(u"DROP VIEW", 36);
      break;
    case 5: set(u"GRANT", 48); break;
    case 6: set(u"INSERT", 50); break;
    case 7: set(u"REVOKE", 59); break;
    case 8: set(u"SELECT CURSOR", 85); break;
    case 9:  // UPDATE
      if (positioned) set(u"DYNAMIC UPDATE CURSOR", 81);
      else set(u"UPDATE WHERE", 82);
      break;
    default:
      break;
  }
}
