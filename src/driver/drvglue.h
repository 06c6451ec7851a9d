/*
** drvglue: the small routines between the driver, which works in UTF-16, and the client core,
** which takes and returns UTF-8: the driver's own text converters, the wrappers of the client-core
** calls that carry text, the packed-decimal conversions of NUMERIC and DECIMAL values, and the
** preparation of passwords (with the decoding of stored passwords).
**
** Allocations go through the framework allocator (ramAlloc/ramFree), which posts HY001 on the
** calling thread's current diagnostic list when memory runs out.
*/
#ifndef DRIVER_DRVGLUE_H
#define DRIVER_DRVGLUE_H

#include <cstdint>

#include "hxutilw/rtstrw.h"
#include "voccore/ccprop.h"

struct VORN_Attr;
struct VORN_AttrList;
struct RSC_Handle;

/* A CL_Property type of the driver's own: UTF-16 text, which provideRecordsW turns into a UTF-8
** record (CL_PROPERTY_TEXT) before the client core sees it.  Its length counts characters. */
enum : uint16_t { DRV_PROPERTY_WTEXT = 14 };

/* One server diagnostic record as the driver reads it (getDiagnosticW). */
struct DrvDiagRecordW {
  char16_t text[2049];   // terminated
  int32_t errorCode;     // the native error of the ODBC record
  uint16_t component;    // 1, 2 client side; 3, 4, 5 server side
  uint16_t type;         // 1 warning, 2 error
  uint32_t function;
  int32_t valueA;
  int32_t valueB;
};

/* ---- client-API glue (drvutf.cpp, drvcoreglue.cpp, drvpacked.cpp, drvpasswd.cpp) ---- */
/* Text conversion.  Both directions are bounded by the destination (outSize bytes / outUnits
** units; conversion stops before a character that does not fit whole) and return what was
** written, with no terminator.  A surrogate pair is one 4-byte UTF-8 sequence and back.  What
** has no character behind it (a lone surrogate; a byte that starts no well-formed, shortest
** sequence of a scalar value) becomes one '?' per unit or byte. */
uint32_t utf16ToUtf8(char* out, uint32_t outSize, const char16_t* units, uint32_t count);
uint32_t utf8ToUtf16(char16_t* out, uint32_t outUnits, const char* bytes, uint32_t count);
/* New terminated copies (ramFree); null when out of memory (HY001 posted) or text is null. */
char* utf16ToUtf8Dup(const char16_t* text);
char16_t* utf8ToUtf16Dup(const char* text);
/* Adds a UTF-16 text as a UTF-8 string attribute; what VORN_AttrList_AddString returns. */
VORN_Attr* attrListAddStringW(VORN_AttrList** list, int32_t id, const char16_t* text);
/* The attribute's text as a new UTF-16 string (ramFree), null when out of memory. */
char16_t* attrGetStringW(const VORN_Attr* attribute);

/* Client-core wrappers: each returns the client core's result, 2 when out of memory before the
** call.  Levels: 1 connection, 2 logon, 3 cursor.  Operation 1 set, 2 get, 3 both. */
int32_t provideRecordsW(uint16_t handle, uint16_t level, uint16_t operation, int32_t count, CL_Property* records,
                        uint8_t flag);
/* With a record and number >= 1 one record; otherwise passed through (number 0 with count asks
** for the number of records). */
int32_t getDiagnosticW(uint16_t handle, uint16_t level, int32_t number, DrvDiagRecordW* record, int32_t* count);

/* Statement texts for the client core: each converts its UTF-16 texts (a null text stays null)
** and returns the client core's result, 2 when out of memory before the call. */
int32_t associateW(uint16_t cursor, const char16_t* statement);
int32_t execW(uint16_t cursor, const char16_t* cursorName, int32_t* rowCount, int16_t* status1, int16_t* status2,
              uint8_t defer);
int32_t execDirectW(uint16_t cursor, const char16_t* statement, const char16_t* cursorName, int32_t* rowCount,
                    int16_t* status1, int16_t* status2, uint8_t defer);

/* The record the client core fills for one description: one slot per layout position, in
** layout order.  An integer item keeps its value in the slot, a text item a pointer to the
** buffer the core copies the text into.  Position k (from 0) of a describe layout therefore
** has the offset k * DRV_DESCRIBE_SLOT_SIZE and the record size is the item count times it. */
union DrvDescribeSlot {
  int32_t integer;
  char* text;
};
constexpr uint32_t DRV_DESCRIBE_SLOT_SIZE = sizeof(DrvDescribeSlot);
constexpr uint32_t DRV_DESCRIBE_SLOTS = 22;
/* Room getDescribeW gives a text item, terminator included: 512 characters of up to 3 bytes,
** and 512 bytes for the code-page name.  The client core copies up to a layout entry's size into
** these buffers, so a describe layout must keep its text sizes within them (within
** DRV_DESCRIBE_NARROW_BYTES for the code-page name); within them the glue never cuts a text. */
constexpr uint32_t DRV_DESCRIBE_TEXT_BYTES = 1537;
constexpr uint32_t DRV_DESCRIBE_NARROW_BYTES = 513;
constexpr uint32_t DRV_DESCRIBE_TEXT_UNITS = 513;

/* One column or parameter description as the driver reads it (getDescribeW).  Fields in the
** order of the column layout; texts are terminated (empty when the layout has no such item).
** A parameter description (kind 2) fills sqlType, unsignedFlag, nullable, length, scale and
** codePageName, the items of the parameter layout. */
struct DrvDescribeRecordW {
  int32_t autoUnique;
  int32_t caseSensitive;
  char16_t catalogName[DRV_DESCRIBE_TEXT_UNITS];
  int32_t fixedPrecScale;
  char16_t label[DRV_DESCRIBE_TEXT_UNITS];
  int32_t length;
  char16_t columnName[DRV_DESCRIBE_TEXT_UNITS];
  int32_t nullable;
  int32_t scale;
  char16_t schemaName[DRV_DESCRIBE_TEXT_UNITS];
  int32_t searchable;
  char16_t tableName[DRV_DESCRIBE_TEXT_UNITS];
  int32_t sqlType;
  char16_t typeName[DRV_DESCRIBE_TEXT_UNITS];
  int32_t unsignedFlag;
  int32_t updatable;
  int32_t flags;
  char codePageName[DRV_DESCRIBE_NARROW_BYTES];  // narrow: the server's character-set name
  char16_t literalPrefix[DRV_DESCRIBE_TEXT_UNITS];
  char16_t literalSuffix[DRV_DESCRIBE_TEXT_UNITS];
  int32_t minimumScale;
  int32_t maximumScale;
};
/* kind 1 columns, 2 parameters.  Item 0 (or no record) is passed through: count receives the
** number of descriptions.  Otherwise description `item` (from 1) is read into record, which is
** cleared first; items the logon's layout does not have stay empty.  The client core's result,
** 2 when out of memory before the call. */
int32_t getDescribeW(uint16_t cursor, uint16_t kind, int32_t item, DrvDescribeRecordW* record, int32_t* count);

/* Packed decimals (byte 0 digits, byte 1 signed scale, digits two a byte, sign nibble last).
** normalizePackedDecimal: out holds 2 + (precision | 1) / 2 + 1 bytes; 0, or 1 (out then zero)
** for a precision of 0 or above 255, or a value whose scale does not fit a signed byte. */
int normalizePackedDecimal(uint8_t* out, const uint8_t* field, uint32_t precision, int32_t scale);
/* 1 when the value does not fit the field (a larger scale, more digits, or more integer digits
** than the precision leaves beside the scale), the field then untouched; else 0. */
int packedDecimalToField(uint8_t* field, uint32_t precision, int32_t scale, const uint8_t* value);

/* Passwords.  decodeStoredPassword: a value in the stored form decoded into out (255 bytes,
** terminated), any other text copied as it is; the decoded length, or -1 for a malformed stored
** value (one that decodes to a NUL byte included) or a plain text longer than 254 bytes (out then
** empty).  preparePassword: the password
** to send, as a UTF-16 string: a value with the stored form's marker decoded, any other exactly
** as given; 0, or 1 with a diagnostic posted (28000 "Password too long" for a password above
** 254 characters or a stored value longer than the stored form of 254 bytes, 28000 for a
** malformed stored value, HY001 out of memory). */
int32_t decodeStoredPassword(const char* text, uint32_t length, char* out);
int preparePassword(const char16_t* password, uint32_t length, RtStringW* out);
/* The stored form's key: 7 upper-case letters shared with the password-store utility.  It is an
** obfuscation key, not a secret that protects anything; the default is the value every stored
** password so far was written with, and a setting may replace it (setStoredPasswordKey: 0, or 1
** leaving the key as it was for anything but 7 upper-case letters). */
#define DRV_STORED_PASSWORD_DEFAULT_KEY "HLVRSND"
int setStoredPasswordKey(const char* key);
/* Takes the key from the "Key" of section "StoredPassword" of the driver's ini file, as the client
** core read it at start-up (call after KTInit, before the first connect).  0 when it is set or
** absent (the key then stays); 1 when it is present but not 7 upper-case letters, or unreadable
** (the key stays as it was, and start-up should fail rather than decode with the wrong key). */
int readStoredPasswordKey();
int readStoredPasswordKey(RSC_Handle* configuration);
int32_t decodeStoredPasswordKeyed(const char* text, uint32_t length, char* out, const char* key);
/* ---- end of client-API glue ---- */

#endif
