/*
** basedsc: descriptors.  A descriptor holds the record array of basedscr.h (index = record
** number, 0 = bookmark) and the header fields, and answers SQLGetDescField, SQLSetDescField,
** SQLGetDescRec, SQLSetDescRec and SQLCopyDesc (called on the target) as virtual operations.
** Every statement owns an implicit ARD and APD, an IRD and an IPD; an application may allocate
** descriptors on a connection and put them in place of a statement's ARD or APD, and one such
** descriptor may serve several statements of the connection on several threads.
**
** Locking.  A descriptor function called by the application runs inside the API lock of its
** connection's thread model, with the descriptor's own diagnostic list current on the thread.
** Under it every function also holds the descriptor's record lock, which guards the records and
** header fields: it is the innermost lock and nothing is called while it is held that could take
** another, so the statement layer can use a descriptor (DescInternalCall) from inside its own
** API call, holding only the record lock.  SQLCopyDesc takes the record locks of target and
** source in address order; from the IRD of another connection's statement it also holds that
** connection's API lock for the describe step, the two connection locks taken in address order.
**
** Header field types are those of 64-bit unixODBC: SQL_DESC_ARRAY_SIZE is SQLULEN, the *_PTR
** fields are pointers, SQL_DESC_BIND_TYPE is SQLINTEGER, SQL_DESC_COUNT and SQL_DESC_ALLOC_TYPE
** SQLSMALLINT.  Text fields are UTF-16; a text cut to the caller's buffer is SQL_SUCCESS_WITH_INFO
** with 01004 and the full length.
*/
#ifndef FRAMEWORK_BASEDSC_H
#define FRAMEWORK_BASEDSC_H

#include <sql.h>
#include <sqlext.h>

#include <atomic>
#include <cstdint>

#include "framework/basedscr.h"
#include "hxutilw/basediag.h"
#include "hxutilw/rtarray.h"
#include "hxutilw/rtcritsec.h"
#include "hxutilw/rtlist.h"

class BaseConnection;
class BaseStatement;

/* API ids of the descriptor functions. */
enum : uint16_t {
  FW_API_COPYDESC = 1004,
  FW_API_FREEHANDLE_DESC = 1006,
  FW_API_GETDESCFIELD = 1008,
  FW_API_GETDESCREC = 1009,
  FW_API_SETDESCFIELD = 1017,
  FW_API_SETDESCREC = 1018,
};

/* The driver-defined IRD field that reports a key column. */
constexpr SQLSMALLINT FW_DESC_KEY_COLUMN = 1770;

class BaseDescriptor : public RtListNode {
 public:
  /* A descriptor that is not implicit joins the connection's descriptor list. */
  BaseDescriptor(BaseConnection* connection, bool implicit, bool implementation);
  /* Deletes every record; an explicit descriptor gives each statement that uses it its implicit
  ** ARD or APD back, then leaves the connection's list. */
  ~BaseDescriptor() override;
  BaseDescriptor(const BaseDescriptor&) = delete;
  BaseDescriptor& operator=(const BaseDescriptor&) = delete;

  /* ---- the ODBC descriptor functions ---- */
  virtual SQLRETURN copyDesc(BaseDescriptor* source);
  /* SQL_ERROR (no diagnostic) for an implicit descriptor, which stays; SQL_SUCCESS for an
  ** explicit one, which the caller then deletes. */
  virtual SQLRETURN freeHandle();
  virtual SQLRETURN getDescField(SQLSMALLINT recNumber, SQLSMALLINT fieldId, SQLPOINTER value, SQLINTEGER bufferLength,
                                 SQLINTEGER* stringLength);
  virtual SQLRETURN getDescRec(SQLSMALLINT recNumber, SQLWCHAR* name, SQLSMALLINT bufferLength,
                               SQLSMALLINT* stringLength, SQLSMALLINT* type, SQLSMALLINT* subType, SQLLEN* length,
                               SQLSMALLINT* precision, SQLSMALLINT* scale, SQLSMALLINT* nullable);
  virtual SQLRETURN setDescField(SQLSMALLINT recNumber, SQLSMALLINT fieldId, SQLPOINTER value,
                                 SQLINTEGER stringLength);
  virtual SQLRETURN setDescRec(SQLSMALLINT recNumber, SQLSMALLINT type, SQLSMALLINT subType, SQLLEN length,
                               SQLSMALLINT precision, SQLSMALLINT scale, SQLPOINTER data, SQLLEN* stringLength,
                               SQLLEN* indicator);
  /* A new record of this descriptor's kind; 0, or 1 after HY001. */
  virtual int createRecord(BaseDescriptor* owner, int16_t number, BaseDescRecord** out);
  /* Copies the records and the header fields of this kind from source; 0, or 1. */
  virtual int copyRecordsFrom(BaseDescriptor* source);

  /* ---- the record array (record lock held by the caller) ---- */
  /* Makes records 0..n exist: deletes those above n, makes the missing ones.  0, or 1 when a
  ** record could not be made (the records made so far stay). */
  int setHighestRecord(int32_t n);
  /* n > 0: setHighestRecord(n - 1); 0: every record goes (an inline record 0 stays). */
  int setRecordCount(int32_t n);
  BaseDescRecord* recordAt(int32_t n) const {
    return n >= 0 && static_cast<uint32_t>(n) < records.count ? static_cast<BaseDescRecord*>(records.items[n]) : nullptr;
  }
  uint32_t recordCount() const { return records.count; }
  /* The statement's internal row status array when it emulates one, else the header's. */
  SQLUSMALLINT* getArrayStatusPtr(BaseStatement* statement) const;

  bool isApplication() const { return !implementation; }
  bool isIrd() const { return ird != 0; }
  bool isIpd() const { return implementation != 0 && ird == 0; }

  BaseConnection* connection;
  BaseErrorList diagnostics;
  uint16_t apiInProgress = 0;
  uint16_t apiId = 0;
  SQLUSMALLINT* arrayStatusPtr = nullptr;
  RtArray records;
  uint8_t implicit;
  uint8_t implementation;
  uint8_t ird = 0;
  uint8_t implicitApd = 0;
  // Set once an application descriptor's own members exist: it joins the connection's list in
  // this base's constructor, and a statement that walks the list must not read them before.
  std::atomic<uint8_t> appMembersReady{0};
  // Guards the records and the header fields; the innermost lock.
  mutable RtCritSec recordLock;

 protected:
  /* Sets record 0 to a record inside the descriptor object, never deleted through the array. */
  void setInlineRecord(BaseDescRecord* record);
  /* The destructor's work, run by the most derived class while its inline record still lives:
  ** detach, then every record deleted and the inline one dropped.  Runs once. */
  void releaseInlineRecord();
  /* An explicit descriptor gives the statements that use it their implicit ones back and leaves
  ** the connection's list; runs once. */
  void detach();
  /* Frees what the checked-statement list of an application descriptor holds; nothing else. */
  virtual void bindingsChanged() {}

 private:
  friend class DescInternalCall;
  friend class DescApiScope;
  friend class BaseImplDescriptor;
  /* Deletes one record of the array, after giving back what it borrowed. */
  void deleteRecord(BaseDescRecord* record);
  void deleteRecordsFrom(uint32_t first);
  SQLRETURN getDescFieldBody(SQLSMALLINT recNumber, SQLSMALLINT fieldId, SQLPOINTER value, SQLINTEGER bufferLength,
                             SQLINTEGER* stringLength);
  SQLRETURN setDescFieldBody(SQLSMALLINT recNumber, SQLSMALLINT fieldId, SQLPOINTER value, SQLINTEGER stringLength);
  SQLRETURN getDescRecBody(SQLSMALLINT recNumber, SQLWCHAR* name, SQLSMALLINT bufferLength, SQLSMALLINT* stringLength,
                           SQLSMALLINT* type, SQLSMALLINT* subType, SQLLEN* length, SQLSMALLINT* precision,
                           SQLSMALLINT* scale, SQLSMALLINT* nullable);
  SQLRETURN setDescRecBody(SQLSMALLINT recNumber, SQLSMALLINT type, SQLSMALLINT subType, SQLLEN length,
                           SQLSMALLINT precision, SQLSMALLINT scale, SQLPOINTER data, SQLLEN* stringLength,
                           SQLLEN* indicator);
  /* HY007 unless the owning statement was prepared or executed, then its describe step. */
  int prepareIrd();

  BaseDescRecord* inlineRecord_ = nullptr;
  // The owning statement of an implementation descriptor, for what its records give back.
  BaseStatement* recordStatement_ = nullptr;
  bool detached_ = false;
  void* inlineSlots_[4] = {};
};

class BaseAppDescriptor : public BaseDescriptor {
 public:
  BaseAppDescriptor(BaseConnection* connection, bool implicit);
  ~BaseAppDescriptor() override;
  int createRecord(BaseDescriptor* owner, int16_t number, BaseDescRecord** out) override;
  int copyRecordsFrom(BaseDescriptor* source) override;

  /* The checked-statement list: statements that checked this descriptor's bindings since its
  ** last change. */
  bool isBoundToStatement(const BaseStatement* statement) const;
  /* 0, or 1 after HY001 (the list unchanged). */
  int addBoundStatement(BaseStatement* statement);
  /* Takes a statement off the list (a statement that goes away); nothing when it is not on it. */
  void removeBoundStatement(const BaseStatement* statement);
  void freeBoundStatements();

  uint32_t reserved = 0;
  SQLULEN arraySize = 1;
  SQLLEN* bindOffsetPtr = nullptr;
  SQLINTEGER bindType = SQL_BIND_BY_COLUMN;
  BaseStatement** boundStatements = nullptr;  // null-terminated
  uint32_t boundCount = 0;

 protected:
  void bindingsChanged() override { freeBoundStatements(); }
};

/* The ARD and APD of a statement, and the descriptors an application allocates. */
class AppDescriptor : public BaseAppDescriptor {
 public:
  AppDescriptor(BaseConnection* connection, bool implicit);
  ~AppDescriptor() override;

 private:
  AppDescRecord bookmark_;
};

class BaseImplDescriptor : public BaseDescriptor {
 public:
  BaseImplDescriptor(BaseStatement* statement, bool irdFlag);
  int copyRecordsFrom(BaseDescriptor* source) override;

  SQLULEN* rowsProcessedPtr = nullptr;
  BaseStatement* statement;
};

class BaseIRDDescriptor : public BaseImplDescriptor {
 public:
  explicit BaseIRDDescriptor(BaseStatement* statement) : BaseImplDescriptor(statement, true) {}
  ~BaseIRDDescriptor() override;
  int createRecord(BaseDescriptor* owner, int16_t number, BaseDescRecord** out) override;

  void* productData = nullptr;  // freed with ramFree by the destructor
};

class DefaultIRDDescriptor : public BaseIRDDescriptor {
 public:
  explicit DefaultIRDDescriptor(BaseStatement* statement);
  ~DefaultIRDDescriptor() override;

 private:
  BaseIRDRecord bookmark_;
};

class DefaultIPDDescriptor : public BaseImplDescriptor {
 public:
  explicit DefaultIPDDescriptor(BaseStatement* statement);
  ~DefaultIPDDescriptor() override;
  int createRecord(BaseDescriptor* owner, int16_t number, BaseDescRecord** out) override;

 private:
  BaseIPDRecord bookmark_;
};

class BaseCofCDescriptor : public BaseDescriptor {
 public:
  BaseCofCDescriptor(BaseConnection* connection) : BaseDescriptor(connection, true, true) {}
  int createRecord(BaseDescriptor* owner, int16_t number, BaseDescRecord** out) override;
  int copyRecordsFrom(BaseDescriptor* source) override;
};

/* The statement layer's use of a descriptor inside its own API call: while one lives on a thread,
** the descriptor functions called on that thread for that descriptor skip the API entry and exit
** (no connection lock, no change of the current diagnostic list, diagnostics go to the caller's
** current list) and answer 0 for success, -1 for an error, SQL_NO_DATA as it is.  Other threads
** are not affected. */
class DescInternalCall {
 public:
  explicit DescInternalCall(BaseDescriptor* descriptor);
  ~DescInternalCall();
  DescInternalCall(const DescInternalCall&) = delete;
  DescInternalCall& operator=(const DescInternalCall&) = delete;

 private:
  BaseDescriptor* previous_;
};

#endif
