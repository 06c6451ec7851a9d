/*
** ktapi: the stubs (see ktapi.h).  Each packs its parameters into a request block on its own
** stack, in parameter order, and reads the result the dispatcher left in its cell.
*/
#include "voccore/ktapi.h"

#include <type_traits>

#include "voccore/lambic.h"

namespace {

// Widens one argument to a request slot so that the handler can narrow it back without loss.
// Signed values are sign-extended: an int32_t of -1 fills the whole slot with ones and is -1 again
// after a cast through intptr_t. Unsigned values are zero-extended, so a uint16_t of 65535 stays
// 65535.
template <typename T>
uintptr_t slot(T value) {
  // The branch has to be chosen at compile time, since the pointer cast would not compile for
  // every integer type that reaches this template.
  if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<uintptr_t>(value);
  } else if constexpr (std::is_signed_v<T>) {
    return uintptr_t(intptr_t(value));
  } else {
    return uintptr_t(value);
  }
}

// The common path of the stubs: it builds the request on the stack, dispatches it in synchronous
// mode and returns the result cell. Arguments land in the slots in the order given, so a stub's
// argument order must match the indexes its handler reads.
template <typename... A>
int32_t run(uint32_t verb, uint16_t handle, uint16_t small, A... args) {
  // Starts as an error, so a dispatch that never writes the cell is not reported as a success.
  uint32_t result = LAMBIC_ERROR;
  LAMBIC_Request r{LAMBIC_VERSION1, LAMBIC_VERSION2, verb, LAMBIC_MODE_SYNC, &result, handle, small, {}};
  // The extra 0 keeps the array from being empty when a verb has no arguments, and the loop bound
  // leaves it out. KTFetch passes one argument: the array has two elements and only index 0 is
  // copied. Slots that are not filled stay 0 from the request's initializer.
  uintptr_t values[] = {slot(args)..., 0};
  for (size_t i = 0; i + 1 < sizeof values / sizeof values[0] && i < size_t(LAMBIC_MAX_ARGS); ++i) r.args[i] = values[i];
  LAMBIC_Dispatch(&r);
  return int32_t(result);
}

// Lets a caller pass null for an output it doesn't want: the handler gets the stub's own local to
// write to, and that value is dropped. The local must belong to the stub, so that it outlives the
// call to run.
template <typename T>
T* orScratch(T* pointer, T* scratch) {
  return pointer != nullptr ? pointer : scratch;
}

}  // namespace

// Any non-zero result of the initialization is reduced to 2.
int32_t KTInit(const LAMBIC_InitBlock* block) { return LAMBIC_Init(block) == 0 ? 0 : 2; }

int32_t KTExit() {
  LAMBIC_Exit();
  return 0;
}

// Reaches verbs that have no stub of their own, such as 500, and lets the caller choose the mode.
// Pointers go through exactly as given, with no scratch for null outputs. Slots past argCount stay
// 0, arguments past LAMBIC_MAX_ARGS are ignored, and a zero or negative argCount never reads args.
int32_t KTDispatchRaw(uint32_t verb, uint32_t mode, uint16_t handle, uint16_t small, const uintptr_t* args,
                      int argCount) {
  uint32_t result = LAMBIC_ERROR;
  LAMBIC_Request r{LAMBIC_VERSION1, LAMBIC_VERSION2, verb, mode, &result, handle, small, {}};
  for (int i = 0; i < argCount && i < LAMBIC_MAX_ARGS; ++i) r.args[i] = args[i];
  LAMBIC_Dispatch(&r);
  return int32_t(result);
}

int32_t KTAllocConnect(uint16_t* connection) {
  uint16_t scratch = 0;
  // There is no connection to name yet, so the handle is 0 and the new one comes back through the
  // first slot.
  return run(504, 0, 0, orScratch(connection, &scratch));
}
int32_t KTDoConnect(uint16_t connection) { return run(505, connection, 0); }
int32_t KTDisconnect(uint16_t connection) { return run(509, connection, 0); }
int32_t KTCancel(uint16_t connection) { return run(510, connection, 0); }
int32_t KTAuthenticate(uint16_t connection, uint16_t mode, VORN_AttrList** attributes) {
  VORN_AttrList* scratch = nullptr;
  // The mode travels in the request's small number, not in a slot, so the attribute list pointer
  // is argument 0.
  return run(37, connection, mode, orScratch(attributes, &scratch));
}
int32_t KTLogon(uint16_t connection, VORN_AttrList* attributes, uint16_t* logon) {
  uint16_t scratch = 0;
  return run(12, connection, 0, attributes, orScratch(logon, &scratch));
}
int32_t KTLogoff(uint16_t logon) { return run(13, logon, 0); }
int32_t KTOpen(uint16_t logon, const char* cursorName, uint16_t* cursor) {
  uint16_t scratch = 0;
  return run(16, logon, 0, cursorName, orScratch(cursor, &scratch));
}
int32_t KTClose(uint16_t cursor) { return run(3, cursor, 0); }
int32_t KTCloseCursor(uint16_t cursor) { return run(4, cursor, 0); }
int32_t KTCommit(uint16_t logon) { return run(5, logon, 0); }
int32_t KTRollback(uint16_t logon) { return run(20, logon, 0); }
int32_t KTAssociate(uint16_t cursor, const char* statement) { return run(1, cursor, 0, statement); }
int32_t KTExtendedDefine(uint16_t cursor, int32_t count, CL_VarDef* definitions) {
  // A negative count survives the widening in slot, which is how CL_ExtendedDefine can recognize
  // and refuse it.
  return run(7, cursor, 0, count, definitions);
}
// The number goes into the small field, where 0 makes the handler search by the record's name. The
// record gets no scratch: a null one reaches the handler, which refuses it.
int32_t KTGetVarDef(uint16_t cursor, CL_VarDefOut* record, uint16_t number) { return run(501, cursor, number, record); }
int32_t KTFreeVariables(uint16_t cursor, uint16_t which) { return run(9, cursor, which); }
int32_t KTPartialBind(uint16_t cursor, uint16_t parameter, uint16_t dataType, uint16_t attribute, uint32_t piece,
                      const char* name, const void* data, uint32_t length, int32_t indicator,
                      const char* clientCodePage, const char* serverCodePage) {
  // Nine slots, as many as KTPartialFetch uses and more than any other stub. LAMBIC_MAX_ARGS must
  // be at least 9, because run drops the surplus without an error.
  return run(17, cursor, parameter, dataType, attribute, piece, name, data, length, indicator, clientCodePage,
             serverCodePage);
}
int32_t KTExec(uint16_t cursor, const char* cursorName, int32_t* rowCount, int16_t* status1, int16_t* status2,
               uint8_t defer) {
  int32_t rows = 0;
  int16_t s1 = 0, s2 = 0;
  // The three outputs may each be null independently, as each has its own scratch. The defer flag
  // follows them as a plain value.
  return run(14, cursor, 0, cursorName, orScratch(rowCount, &rows), orScratch(status1, &s1), orScratch(status2, &s2),
             defer);
}
int32_t KTExecDirect(uint16_t cursor, const char* statement, const char* cursorName, int32_t* rowCount,
                     int16_t* status1, int16_t* status2, uint8_t defer) {
  int32_t rows = 0;
  int16_t s1 = 0, s2 = 0;
  return run(34, cursor, 0, statement, cursorName, orScratch(rowCount, &rows), orScratch(status1, &s1),
             orScratch(status2, &s2), defer);
}
int32_t KTExecRSN(uint16_t cursor, uint16_t requestNumber, uint8_t defer) {
  // The request number takes the small field, which leaves defer as the only slot.
  return run(35, cursor, requestNumber, defer);
}
int32_t KTExecArray(uint16_t cursor, int32_t setCount, int32_t* rowCount, int32_t* perSetCounts,
                    int32_t* countOfCounts) {
  int32_t rows = 0, counts = 0;
  // perSetCounts is passed on as it is, since a single scratch variable could not stand in for an
  // array. The two single counts do get one.
  return run(47, cursor, 0, setCount, orScratch(rowCount, &rows), perSetCounts, orScratch(countOfCounts, &counts));
}
int32_t KTFetch(uint16_t cursor, uint16_t kind, int32_t* rows) {
  int32_t scratch = 0;
  return run(8, cursor, kind, orScratch(rows, &scratch));
}
int32_t KTPartialFetch(uint16_t cursor, uint16_t column, uint16_t dataType, uint32_t bufferSize, const char* text,
                       void* buffer, int32_t* returned, int32_t* remaining, uint32_t continueFlag,
                       const char* clientCodePage, const char* serverCodePage) {
  int32_t r1 = 0, r2 = 0;
  // The two output counts are replaced separately when null, while the text, the buffer and the
  // code page names go through unchanged.
  return run(18, cursor, column, dataType, bufferSize, text, buffer, orScratch(returned, &r1),
             orScratch(remaining, &r2), continueFlag, clientCodePage, serverCodePage);
}
int32_t KTImmediate(uint16_t logon, int32_t count, const char* const* statements, int32_t* counts, int32_t* failing,
                    int16_t* status) {
  int32_t f = 0;
  int16_t s = 0;
  // The counts array may reach the handler as null; only the failing index and the status are
  // given scratch variables.
  return run(30, logon, 0, count, statements, counts, orScratch(failing, &f), orScratch(status, &s));
}
int32_t KTNextResult(uint16_t cursor, int32_t* rowCount, int16_t* status) {
  int32_t rows = 0;
  int16_t s = 0;
  return run(15, cursor, 0, orScratch(rowCount, &rows), orScratch(status, &s));
}
int32_t KTDefineDescribe(uint16_t logon, uint16_t kind, int32_t count, const CL_DescribeAttr* layout,
                         uint32_t recordSize) {
  // The kind picks the verb and is also sent in the small field: 2 goes to verb 41, any other
  // value to verb 6. KTGetDescribe splits in the same way between 42 and 10.
  return run(kind == 2 ? 41 : 6, logon, kind, count, layout, recordSize);
}
int32_t KTGetDescribe(uint16_t cursor, uint16_t kind, int32_t index, void* record, int32_t* count) {
  int32_t scratch = 0;
  return run(kind == 2 ? 42 : 10, cursor, kind, index, record, orScratch(count, &scratch));
}
int32_t KTProvide(uint16_t handle, uint16_t handleType, uint16_t operation, int32_t count, CL_Property* properties,
                  uint8_t defer) {
  // The handle's type is in the small field, so the operation is argument 0.
  return run(19, handle, handleType, operation, count, properties, defer);
}
int32_t KTGetDiagnostic(uint16_t handle, uint16_t handleType, int32_t number, CCCNTXT_DiagRecord* record,
                        int32_t* count) {
  /* The count stays null when null: the handler tells "nothing asked" from "a record asked". */
  return run(11, handle, handleType, number, record, count);
}
int32_t KTXAOpen(uint16_t logon, const char* openString, int32_t rmid, int32_t flags, int32_t* rc) {
  int32_t scratch = 0;
  // The slots are text, resource-manager id, flags and return code, 0 to 3, which is where the XA
  // handlers look for them. The scratch is required here: CL_AfterXa writes through the
  // return-code pointer without testing it for null.
  return run(21, logon, 0, openString, rmid, flags, orScratch(rc, &scratch));
}
int32_t KTXAClose(uint16_t logon, const char* closeString, int32_t rmid, int32_t flags, int32_t* rc) {
  int32_t scratch = 0;
  return run(22, logon, 0, closeString, rmid, flags, orScratch(rc, &scratch));
}
// The branch verbs differ only in their number, so one macro writes them all. The transaction id
// takes the slot that the open string has in KTXAOpen, and the others keep their places.
#define CRV_XA_STUB(name, verb)                                                                \
  int32_t name(uint16_t logon, const STRM_Xid* xid, int32_t rmid, int32_t flags, int32_t* rc) { \
    int32_t scratch = 0;                                                                       \
    return run(verb, logon, 0, xid, rmid, flags, orScratch(rc, &scratch));                     \
  }
CRV_XA_STUB(KTXAStart, 23)
CRV_XA_STUB(KTXAPrepare, 24)
CRV_XA_STUB(KTXACommit, 25)
CRV_XA_STUB(KTXARollback, 26)
CRV_XA_STUB(KTXAEnd, 27)
CRV_XA_STUB(KTXAForget, 29)
#undef CRV_XA_STUB
int32_t KTXARecover(uint16_t logon, STRM_Xid* xids, int32_t count, int32_t rmid, int32_t flags, int32_t* rc) {
  int32_t scratch = 0;
  // The count sits in slot 1 and moves the flags to slot 3 and the return code to slot 4, which
  // the handlers allow for by testing for verb 28. A null array is passed on and is refused only
  // when the count is above 0.
  return run(28, logon, 0, xids, count, rmid, flags, orScratch(rc, &scratch));
}
int32_t KTAdmin(uint16_t connection, int32_t count, void* list, int32_t* overall) {
  int32_t scratch = 0;
  return run(31, connection, 0, count, list, orScratch(overall, &scratch));
}
int32_t KTLogMessage(const char* origin, const char* text) {
  // The result of the dispatch is dropped, so the caller gets 0 even when the message could not be
  // handled. The handle is 0 because the verb belongs to no connection.
  run(511, 0, 0, origin, text);
  return 0;
}
