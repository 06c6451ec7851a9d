/*
** basedscr: descriptor records.  Every descriptor (ARD, APD, IRD, IPD and the current-of-cursor
** key descriptor of basedsc.h) holds an array of these, one per column or parameter, record 0
** for the bookmark.  A record knows its SQL_DESC_* fields, its defaults, how it copies itself
** from a record of another kind (SQLCopyDesc), how a parameter's application value is found
** (the IPD getters), and the pointer arithmetic of bind offsets and row or column arrays.
**
** Field widths are those of 64-bit unixODBC: lengths and octet lengths are SQLLEN/SQLULEN,
** indicator and octet-length buffers hold SQLLEN elements, so column-wise arrays of them step by
** sizeof(SQLLEN).  Records are allocated zero-filled through the framework allocator; a record
** that could not be made, or a copy that could not allocate a string, returns 1 after the
** allocator has reported HY001, and every record stays consistent (a string is either its old
** value or its new one, never a length without text).
**
** A record is read and written under its descriptor's record lock (basedsc.h); the records
** themselves take no lock.
*/
#ifndef FRAMEWORK_BASEDSCR_H
#define FRAMEWORK_BASEDSCR_H

#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "hxutilw/rtobject.h"
#include "hxutilw/rtstrw.h"

class BaseConnection;
class BaseDescriptor;
class BaseStatement;
class RtDataSink;

/* The server data type a described column or parameter belongs to.  Blocks of the connection's
** type table are shared by records; a record that changes one works on a private copy. */
struct TypeInfoBlock {
  char16_t* typeName;        // SQL_DESC_TYPE_NAME
  uint16_t localTypeNameId;  // a driver message id for SQL_DESC_LOCAL_TYPE_NAME; 0 = none
  int16_t dataType;
  int32_t columnSize;
  char16_t* literalPrefix;   // SQL_DESC_LITERAL_PREFIX
  char16_t* literalSuffix;   // SQL_DESC_LITERAL_SUFFIX
  int16_t values[6];         // [4] minimum scale, [5] maximum scale
};

/* A zero-filled copy with its own strings, or null after HY001. */
TypeInfoBlock* typeInfoCopy(const TypeInfoBlock* source);
void typeInfoFree(TypeInfoBlock* block);

class BaseDescRecord : public RtObject {
 public:
  enum : uint8_t {
    FlagUnsigned = 0x01,
    FlagNoSignPosition = 0x02,
    FlagCaseSensitive = 0x04,
    FlagFixedPrecScale = 0x08,
    FlagAutoUnique = 0x10,
    FlagNamed = 0x20,
    FlagApplicationOnly = 0x40,  // carried only between application records
    FlagRowVer = 0x80,
  };

  explicit BaseDescRecord(BaseDescriptor* owner) : owner(owner) {}
  ~BaseDescRecord() override;
  BaseDescRecord(const BaseDescRecord&) = delete;
  BaseDescRecord& operator=(const BaseDescRecord&) = delete;

  /* Copies source into this record; 0, or 1 when a string could not be allocated (the fields
  ** copied so far stay). */
  virtual int copyFrom(const BaseDescRecord* source);

  bool hasType() const { return type != 0; }
  /* SQL_DESC_NUM_PREC_RADIX by the SQL type: 10, 2 or 0. */
  SQLINTEGER getNumPrecRadix() const;
  /* SQL_DESC_DISPLAY_SIZE by the SQL type. */
  SQLLEN getDisplaySize() const;
  /* SQL_DESC_LENGTH as the descriptor functions answer it. */
  SQLULEN getReportedLength() const;
  /* A private copy of count units of text becomes the name; 1 after HY001 (old name kept). */
  int setName(const char16_t* text, uint32_t count);
  /* The name points into storage the record does not own: it is never freed. */
  void setNameNotOwned(char16_t* text, uint32_t count) { name.attach(text, count, count); }

  uint8_t attrFlags = 0;
  SQLPOINTER dataPtr = nullptr;
  int16_t intervalCode = 0;
  SQLINTEGER intervalPrecision = 0;
  SQLLEN* indicatorPtr = nullptr;
  SQLULEN length = 0;
  SQLULEN declaredSize = 0;
  RtStringW name;  // name.owns clear: storage the record does not own
  int16_t nullable = 0;
  SQLLEN octetLength = 0;
  SQLLEN* octetLengthPtr = nullptr;
  SQLLEN valueLength = 0;
  int16_t precision = 0;
  int16_t scale = 0;
  int16_t type = 0;
  BaseDescriptor* owner;
  uint8_t bindingChanged = 0;
};

class AppDescRecord : public BaseDescRecord {
 public:
  explicit AppDescRecord(BaseDescriptor* owner);
  int copyFrom(const BaseDescRecord* source) override;

  /* Moves the three pointers to row `row` of a bound array (bindType 0: column-wise, else the
  ** row size in bytes), adding the bind offset read through the owner's SQL_DESC_BIND_OFFSET_PTR.
  ** The data pointer always moves; indicator and octet-length pointers only when set. */
  void applyBindOffset(SQLINTEGER bindType, SQLULEN row);
  /* Takes back exactly what the last applyBindOffset added. */
  void removeBindOffset(SQLINTEGER bindType, SQLULEN row);
  /* Saves the three pointers and adds n bytes to each. */
  void saveAndShiftPointers(SQLLEN n);
  /* Saves the pointers, then advanceRow. */
  void saveAndAdvanceRow(SQLLEN rowSize);
  /* One row on: rowSize bytes when not 0, else the data pointer by the octet length and the
  ** indicator and octet-length pointers by one SQLLEN element. */
  void advanceRow(SQLLEN rowSize);
  void restorePointers();

  int16_t conciseType = SQL_C_DEFAULT;
  SQLLEN bindOffsetInEffect = 0;
  SQLLEN displacementInEffect = 0;
  SQLPOINTER savedDataPtr = nullptr;
  SQLLEN* savedIndicatorPtr = nullptr;
  SQLLEN* savedOctetLengthPtr = nullptr;
  uint32_t statementWord1 = 0;
  uint32_t statementWord2 = 0;
};

class BaseImplRecord : public BaseDescRecord {
 public:
  explicit BaseImplRecord(BaseDescriptor* owner) : BaseDescRecord(owner) {}
  ~BaseImplRecord() override;
  int copyFrom(const BaseDescRecord* source) override;

  /* SQL_DESC_LOCAL_TYPE_NAME: the driver message of the block's id, else the block's type name;
  ** empty without a block.  1 after HY001. */
  int getTypeName(BaseConnection* connection, RtStringW& out) const;
  /* Puts a new type name into the record's own copy of its type information; 1 after HY001
  ** (the record unchanged). */
  int setTypeName(const char16_t* text, uint32_t count);
  /* Shares a block of the connection's type table (not freed by the record). */
  void shareTypeInfo(TypeInfoBlock* block);
  void releaseTypeInfo();
  void freePutData();

  uint32_t driverWord = 0;
  SQLLEN putDataLength = 0;  // -1 once SQL_NULL_DATA was put
  void* putDataBuffer = nullptr;
  SQLLEN putDataCapacity = 0;  // bytes of putDataBuffer; set together with it
  uint8_t putDataCut = 0;      // an ODBC 2 value was cut: later pieces are dropped
  TypeInfoBlock* typeInfo = nullptr;
  uint8_t typeInfoOwned = 0;
};

class BaseIRDRecord : public BaseImplRecord {
 public:
  explicit BaseIRDRecord(BaseDescriptor* owner) : BaseImplRecord(owner) { length = static_cast<SQLULEN>(-11); }
  int copyFrom(const BaseDescRecord* source) override;

  ~BaseIRDRecord() override;
  /* The base column name when not empty, else the name when not empty, else null. */
  const RtStringW* getBaseColumnName() const;
  /* Lets the column's data sink go: back to the statement's pool, unless the statement's current
  ** transfer uses it (the transfer gives it back); deleted when there is no statement. */
  void releaseColumnSink(BaseStatement* statement);

  RtStringW baseColumnName;
  RtStringW catalogName;
  RtStringW label;
  RtStringW schemaName;
  RtStringW tableName;
  int16_t searchable = 0;
  int16_t updatable = 0;
  // The sink that caches this column's long data for the current row; the pool's, not ours.
  RtDataSink* columnSink = nullptr;
  uint8_t keyColumn = 0;
};

class BaseIPDRecord : public BaseImplRecord {
 public:
  BaseIPDRecord(BaseDescriptor* owner, int16_t number);
  int copyFrom(const BaseDescRecord* source) override;

  /* A parameter's application value, from the APD record of the same number of the owning
  ** statement's current APD (read under that APD's record lock, so call them without holding the
  ** IPD's).  A C type of SQL_C_DEFAULT is answered with the default C type of this record's SQL
  ** type.  Without such a record: the default C type, null pointers, 0. */
  virtual int16_t getCType() const;
  virtual SQLPOINTER getDataPtr() const;
  virtual SQLLEN* getIndicatorPtr() const;
  virtual SQLLEN* getOctetLengthPtr() const;
  virtual SQLLEN getBufferLength() const;
  virtual uintptr_t getDriverData() const { return 0; }
  /* Keeps the description the next execution compares with (a changed type is reported). */
  void saveDescription() {
    savedEffectiveType = effectiveParamType;
    savedType = type;
    savedPrecision = precision;
    savedScale = scale;
  }

  int16_t effectiveParamType = SQL_PARAM_INPUT;
  int16_t savedEffectiveType = 0;
  int16_t savedType = 0;
  int16_t savedPrecision = 0;
  int16_t savedScale = 0;
  int16_t recordNumber;
  int16_t paramType = SQL_PARAM_INPUT;
  int16_t paramPrecision = 0;
  int16_t paramScale = 0;
  uint8_t bindingChecked = 0;
  uint8_t takenAsInput = 0;
  uint8_t parameterMarker = 0;

 protected:
  struct ApplicationValue {
    int16_t cType = SQL_C_DEFAULT;
    SQLPOINTER data = nullptr;
    SQLLEN* indicator = nullptr;
    SQLLEN* octetLengthPtr = nullptr;
    SQLLEN octetLength = 0;
  };
  /* What the APD record of this record's number holds; the defaults without one. */
  ApplicationValue applicationValue() const;
};

class BaseCofCRecord : public BaseIPDRecord {
 public:
  explicit BaseCofCRecord(BaseDescriptor* owner) : BaseIPDRecord(owner, -1) {}
  ~BaseCofCRecord() override;
  int copyFrom(const BaseDescRecord* source) override;

  int16_t getCType() const override { return keyCType; }
  SQLPOINTER getDataPtr() const override { return keyValue; }
  SQLLEN* getIndicatorPtr() const override { return nullptr; }
  SQLLEN* getOctetLengthPtr() const override { return const_cast<SQLLEN*>(&keyValueLength); }
  SQLLEN getBufferLength() const override { return keyValueSize; }

  void* keyValue = nullptr;
  SQLLEN keyValueSize = 0;
  int16_t keyCType = 0;
  int16_t productWord16 = 0;
  int32_t productWord32 = 0;
  SQLLEN keyValueLength = 0;
  uint8_t keyFlag1 = 0;
  uint8_t keyFlag2 = 0;
};

/* The verbose type of a concise type: 91-93 give SQL_DATETIME, 101-113 SQL_INTERVAL. */
int16_t descVerboseType(int16_t conciseType);

#endif
