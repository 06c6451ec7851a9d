/*
** rterror: diagnostic records and lists, and the calling thread's current list.
**
** Every handle owns a list.  While an ODBC function runs, the handle's list is the calling
** thread's current list (slot 0 of its per-thread record), and any framework code reports a
** problem by creating a record there without being handed the list: raiseError and friends
** here, raiseState and friends in basediag.  Each returns the record so that argument calls can
** be chained; a record that is not kept, or whose arguments could not be substituted, is the
** static frozen record, on which every call does nothing.
**
** Message texts carry numbered placeholders, counted across text and number arguments in the
** order they are supplied: %s1 (text), %d2 or %n2 (number); from the tenth on with an x: %sx10.
**
** Out of memory: the allocator calls recordOutOfMemory, which sets the current list's
** allocation-failed flag; the static out-of-memory record (HY001, "Out Of Memory", native error
** 30190) then counts as the newest record and reads back first.
*/
#ifndef HXUTILW_RTERROR_H
#define HXUTILW_RTERROR_H

#include <atomic>
#include <cstdint>
#include <new>

#include "hxutilw/rtarray.h"
#include "hxutilw/rtencoding.h"
#include "hxutilw/rtlist.h"
#include "hxutilw/rtstra.h"
#include "hxutilw/rtstrw.h"

constexpr uint16_t RT_MSG_OUT_OF_MEMORY = 30190;

/* What the diagnostics need of the connection that owns a list (the connection layer implements
** it).  Texts are owned by the connection and stay valid while it lives. */
class RtDiagOwner {
 public:
  /* The connection's message id into a 512-unit buffer (empty when it has none); the length. */
  virtual uint32_t loadDriverString(uint16_t id, char16_t* buffer) = 0;
  /* SQL_DBMS_NAME as read at connect; null or empty when not known. */
  virtual const char16_t* diagDbmsName() = 0;
  /* The data source name; null when there is none. */
  virtual const char* diagDataSourceNameA() = 0;
  /* 1 when records from narrow text are also written to the system log. */
  virtual int diagEventLogEnabled() = 0;
  /* 1 when the connection's environment runs with ODBC 2 behaviour. */
  virtual int diagOdbc2Behaviour() = 0;

 protected:
  ~RtDiagOwner() = default;
};

/* A message text with the count of arguments substituted so far. */
class RtParamStringW : public RtStringW {
 public:
  enum : uint32_t { Failed = 1 };
  uint16_t argCount = 0;
  uint32_t paramFlags = 0;
};

class RtParamString : public RtString {
 public:
  explicit RtParamString(RtEncodingKind kind = RtEncodingUtf8) : RtString(kind) {}
  uint16_t argCount = 0;
  uint32_t paramFlags = 0;
};

class RtErrorList;

class RtError : public RtListNode {
 public:
  enum : uint32_t {
    Warning = 1,
    Static = 2,        // never inserted, never deleted
    OutOfMemory = 4,
    Frozen = 8,        // argument and text calls do nothing
    NoServerPart = 32, // the message prefix gets no [DBMS name] part
  };

  RtError(uint16_t messageId, uint16_t stateId, int32_t nativeError, int warning, RtEncodingKind argKind);
  ~RtError() override;

  /* Terminated UTF-16 message; "Out Of Memory" for the out-of-memory record. */
  const char16_t* text();
  /* The message as narrow text in argKind (cached by the record); null when it cannot be made. */
  const char* textA();
  uint32_t textLength();

  RtError* appendText(const char16_t* z);
  RtError* appendTextA(const char* z);
  RtError* addArg(const char16_t* z);
  RtError* addArgView(const char16_t* text, uint32_t length);
  RtError* addArgView(const RtStringViewW& view) { return addArgView(view.text, view.length); }
  RtError* addArgUInt(uint32_t value);
  RtError* addArgInt(int32_t value);
  RtError* addArgA(const char* z);
  RtError* addArgViewA(const RtStringView& view);
  /* Sets the explicit five-character SQLSTATE (anything but 5 characters clears it). */
  RtError* setExplicitState(const char16_t* state);
  RtError* setFlag(uint32_t flag);

  bool isWarning() const { return (flags & Warning) != 0; }
  bool isFrozen() const { return (flags & Frozen) != 0; }
  bool isStatic() const { return (flags & Static) != 0; }

  int32_t nativeError = 0;
  uint16_t messageId = 0;
  uint16_t stateId = 0;
  RtParamStringW message;
  RtEncodingKind argKind = RtEncodingUtf8;
  char16_t explicitState[6] = {};
  uint32_t flags = 0;

 protected:
  /* Replaces every placeholder of the next argument (letters: s for text, d and n for numbers). */
  RtError* substitute(const char* letters, const char16_t* value, uint32_t valueLength);
  /* Narrow text converted by kind into UTF-16; 0 on success. */
  int widenArg(const char* text, uint32_t length, RtEncodingKind kind, RtStringW& out);
  RtError* addArgNarrow(const char* text, uint32_t length, RtEncodingKind kind);
};

/* The static record of class R and kind Frozen or OutOfMemory, built on first use in storage of
** its own and never destroyed: static records are handed out on any thread up to the very end of
** the process, also from exit handlers. */
template <typename R, uint32_t Kind>
R* rtStaticRecord() {
  static_assert(Kind == RtError::Frozen || Kind == RtError::OutOfMemory, "a static record is frozen or out of memory");
  alignas(R) static unsigned char storage[sizeof(R)];
  static R* record = [] {
    R* made = new (static_cast<void*>(storage)) R(Kind == RtError::OutOfMemory ? RT_MSG_OUT_OF_MEMORY : 0, 0, 0, 0,
                                                   RtEncodingUtf8);
    made->flags = RtError::Static | Kind;
    return made;
  }();
  return record;
}

/* A new record of class R holding the UTF-16 text (null: none), argKind UTF-8; null when memory
** is exhausted.  The record factories of the list classes build on these. */
template <typename R>
R* rtNewRecord(uint16_t messageId, const char16_t* text, int warning, uint16_t stateId, int32_t nativeError) {
  R* record = new R(messageId, stateId, nativeError, warning, RtEncodingUtf8);
  if (record != nullptr && text != nullptr && record->message.assignZ(text) != 0) {
    delete record;
    return nullptr;
  }
  return record;
}

/* The same from narrow text converted by kind, which becomes the record's argKind; null also
** when the text cannot be converted. */
template <typename R>
R* rtNewRecordA(uint16_t messageId, const char* text, RtEncodingKind kind, int warning, uint16_t stateId,
                int32_t nativeError) {
  R* record = new R(messageId, stateId, nativeError, warning, kind);
  if (record == nullptr || text == nullptr) return record;
  uint32_t length = 0;
  while (text[length] != 0) ++length;
  if (record->message.assignMultiByte(text, length, kind) != 0) {
    delete record;
    return nullptr;
  }
  return record;
}

class RtErrorList : public RtSortedArray {
 public:
  enum : uint32_t {
    KeepAll = 1,          // every record is kept; else only the first error
    AllocationFailed = 2, // an allocation failed while the list was current
  };

  RtErrorList(RtDiagOwner* owner, int keepAll);
  ~RtErrorList() override;

  virtual RtError* outOfMemoryRecord();
  virtual RtError* discardRecord();
  /* A new record, or null when memory is exhausted. */
  virtual RtError* createRecord(uint16_t messageId, const char16_t* text, int warning, uint16_t stateId,
                                int32_t nativeError);
  virtual RtError* createRecordA(uint16_t messageId, const char* text, RtEncodingKind kind, int warning,
                                 uint16_t stateId, int32_t nativeError);

  /* Stored records (the out-of-memory state not included). */
  uint32_t recordCount() const { return count; }
  RtError* recordAtIndex(uint32_t index) const { return static_cast<RtError*>(RtArray::at(index)); }
  RtError* first();
  RtError* next();
  RtError* at(uint32_t index);
  RtError* newest();
  /* Removes the newest record (the caller deletes it unless it is static). */
  RtError* takeNewest();
  void moveNewestTo(uint32_t index);
  /* 0 empty; 1 errors and warnings; 2 errors only; 3 warnings only. */
  int classify() const;
  void demoteAfter(uint32_t index);
  /* Deletes every record and clears the allocation-failed flag. */
  void clear();
  /* The container's deleteAll, for lists: the same as clear. */
  void deleteAll() { clear(); }
  /* Appends a record (0), or 1 when the array cannot grow (the record is not taken). */
  int appendRecord(RtError* record);
  bool allocationFailed() const { return (listFlags & AllocationFailed) != 0; }

  RtDiagOwner* owner = nullptr;
  uint32_t listFlags = 0;
  RtErrorList* previous = nullptr;
  /* The per-thread slot whose stack holds the list; null while it is current nowhere.  A push
  ** claims it (it is set only from null), so the list sits on one thread's stack at a time and
  ** only that thread touches it until its last removal sets it back to null. */
  std::atomic<void**> slotAddress{nullptr};
  uint16_t cursor = 0;
  /* Pushes of a list that was already on the thread's stack: each is undone by one removal. */
  uint32_t nestedPushes = 0;

 protected:
  void releaseElement(void* element) override;
};

class PerThreadRecord;

/* ---- the calling thread's current list ---- */
/* Makes the list current on the calling thread (on the given record, which the caller holds).
** A list already on this thread's stack nests.  0 when the list is current; 1 when it is current
** on another thread: then nothing changes, the list is not this thread's to touch, and the
** caller must not go on with the handle (a handle's calls are serialised by its lock; this is
** what remains when that lock is off).  1 also when the list or the record is null. */
int pushErrorList(RtErrorList* list);
int pushErrorListOn(RtErrorList* list, PerThreadRecord* record);
/* Restores the previous list; returns the removed one (null when none). */
RtErrorList* popErrorList();
/* Takes a given list off the calling thread's stack, wherever it sits (undoes one push of it);
** a list that is not on this thread's stack is left alone. */
void removeErrorList(RtErrorList* list);
/* True when the list is on the calling thread's stack. */
bool errorListIsOnThisThread(const RtErrorList* list);
/* Takes a list off whichever stack holds it, every push of it at once: for its destructor, so
** that a list never stays reachable from a slot after it is gone. */
void unlinkErrorList(RtErrorList* list);
/* Thread end: every list still on the thread's stack is detached from it. */
void detachErrorLists(void** slot);
RtErrorList* currentErrorList();
RtDiagOwner* currentErrorListOwner();
/* Adds a new record to the current list by the keeping rule; returns the record to use. */
RtError* addError(RtError* record);
RtError* raiseError(uint16_t messageId);
RtError* raiseWarning(uint16_t messageId);
void appendMsgToNewest(uint16_t messageId);
void appendMsgAt(uint16_t messageId, uint32_t index);
void appendToNewestError(const char16_t* z);
void appendToNewestErrorA(const char* z);
RtError* currentNewestError();
uint16_t currentNewestMsgId();
void dropNewestError();
/* The allocator's failure hook. */
void recordOutOfMemory();
/* The frozen record of the framework's list class (for callers with no list at hand). */
RtError* rtFrozenRecord();
/* The current list's frozen record, or rtFrozenRecord when the thread has no list. */
RtError* rtDiscardRecordOfCurrentList();

/* Makes a list current for a scope and restores the previous list afterwards. */
class RtErrorListScope {
 public:
  explicit RtErrorListScope(RtErrorList* list) : list_(list) { pushErrorList(list); }
  ~RtErrorListScope() { removeErrorList(list_); }
  RtErrorListScope(const RtErrorListScope&) = delete;
  RtErrorListScope& operator=(const RtErrorListScope&) = delete;

 private:
  RtErrorList* list_;
};

#endif
