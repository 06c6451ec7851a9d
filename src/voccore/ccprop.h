/*
** ccprop: the connection properties kept on the client.  The driver sets and reads them through
** Provide; connect consumes them.  Every other property id goes to the server.
**
** Code pages set here (2036, 2039, 2042) are stored and the Japanese kind recomputed; connect
** builds the connection's transliterator from them, and once it has (the connection knows the
** server's code page) a change rebuilds it: 2036 always, 2042 when the Japanese kind changed
** and the symbol option is on, 2039 when the kind is not 0.
*/
#ifndef VOCCORE_CCPROP_H
#define VOCCORE_CCPROP_H

#include <cstdint>
#include <string>
#include <vector>

struct CCCNTXT_Header;
struct LAMBIC_VerbCall;

/* A typed property record of the Provide exchange. */
struct CL_Property {
  uint32_t id;
  uint32_t length;            /* bytes of the value's buffer (strings read back) */
  uint16_t type;              /* CL_PROPERTY_INT or CL_PROPERTY_TEXT */
  void* value;                /* an int32_t, or a NUL-terminated text */
};

enum : uint16_t { CL_PROPERTY_INT = 3, CL_PROPERTY_TEXT = 4 };
enum : int { CL_PROPERTY_SET = 1, CL_PROPERTY_GET = 2 };

/* Diagnostic numbers of the property handlers (besides 105 and 108 of ccutil). */
enum : uint32_t {
  CL_DIAG_NO_SUITES = 167,
  CL_DIAG_PROPERTY_TYPE = 200,
  CL_DIAG_PROPERTY_HANDLE = 205,
  CL_DIAG_PROPERTY_MODE = 223
};

/* The list of 2043 set to 1: the anonymous suites the SSL layer offers with this OpenSSL.  They
** encrypt but do not authenticate the server. */
constexpr char CL_DEFAULT_ANONYMOUS_SUITES[] = "TLS_DH_anon_WITH_AES_128_CBC_SHA,TLS_DH_anon_WITH_AES_256_CBC_SHA";

/* True for 2001-2004, 2010, 2011, 2015-2020, 2024-2034, 2036-2043 and 4000. */
bool CL_IsLocalProperty(uint32_t id);

/* Sets (mode 1) or gets (mode 2) one local property on the handle's context (a connection; a
** cursor for 4000).  0, or the client-core diagnostic the caller posts: 108 no value pointer (or
** a negative row limit); 223 mode not 1 or 2, or no handler for this id and mode; 205 wrong
** handle type; 200 the record's type is not the id's; 105 a string could not be stored.  A
** refused record changes nothing.  A code-page set whose rebuild fails keeps the new value and
** answers the transliteration's code (300, 301, 305, 306 or 105), which is already posted with
** the two code-page names on the call's handle: the caller must not post it again.  call may be
** null. */
uint32_t CL_ConnectionProperty(CL_Property* record, CCCNTXT_Header* context, uint32_t handleType,
                               LAMBIC_VerbCall* call, int mode);

/* The items of a list property (2028, 2029): split at ',', each trimmed of blanks, tabs,
** carriage returns and line feeds at both ends, empty items dropped.  Null text has none. */
std::vector<std::string> CL_SplitList(const char* text);

/* Copies the values a field list names from one described record to another.  Each field's
** value pointer is an offset into the records: an integer field (type 3) is copied as its 4
** bytes; a text field (type 4) holds at that offset a pointer to the text, which is copied with
** its terminator into the buffer the target's pointer at the same offset names.  A field with a
** nonzero length bounds that buffer (the text is cut to fit, terminator kept); a null source text
** copies as empty and a null target buffer is skipped.  Other types are skipped. */
void CL_CopyDescribedValues(const CL_Property* fields, int32_t count, const void* source, void* target);

#endif
