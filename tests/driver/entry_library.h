// The built driver library crvdrv22.so, loaded once per test process and called through its
// exported entry points, as the Driver Manager calls them.  It stays loaded to the end of the
// process, as a Driver Manager's driver does.
#ifndef TESTS_DRIVER_ENTRY_LIBRARY_H
#define TESTS_DRIVER_ENTRY_LIBRARY_H

#include <dlfcn.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <string>

namespace crvtest {

// Loads the driver library once and holds typed pointers to the entry points that the tests use
// most. The first call of get() opens the library and binds the slots, and later calls return the
// same object. A failure is kept as text in error instead of being thrown, so a caller has to
// check ready() before calling through a slot. Other exports can be reached with symbol() and a
// cast, and the free functions turn the driver's wide diagnostics into narrow strings for
// comparison.
struct DriverLibrary {
  void* handle = nullptr;
  std::string error;
  SQLRETURN (*allocHandle)(SQLSMALLINT, SQLHANDLE, SQLHANDLE*) = nullptr;
  SQLRETURN (*freeHandle)(SQLSMALLINT, SQLHANDLE) = nullptr;
  SQLRETURN (*endTran)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT) = nullptr;
  SQLRETURN (*setEnvAttr)(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER) = nullptr;
  SQLRETURN (*getDiagRecW)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLWCHAR*, SQLINTEGER*, SQLWCHAR*, SQLSMALLINT,
                           SQLSMALLINT*) = nullptr;
  SQLRETURN (*getDiagFieldW)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLSMALLINT,
                             SQLSMALLINT*) = nullptr;
  SQLRETURN (*copyDesc)(SQLHDESC, SQLHDESC) = nullptr;
  SQLRETURN (*getDescFieldW)(SQLHDESC, SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLINTEGER, SQLINTEGER*) = nullptr;
  SQLRETURN (*setDescFieldW)(SQLHDESC, SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLINTEGER) = nullptr;
  SQLRETURN (*getStmtAttrW)(SQLHSTMT, SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER*) = nullptr;
  SQLRETURN (*getConnectAttrW)(SQLHDBC, SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER*) = nullptr;
  SQLRETURN (*tablesW)(SQLHSTMT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*,
                       SQLSMALLINT) = nullptr;
  SQLRETURN (*setPos)(SQLHSTMT, SQLSETPOSIROW, SQLUSMALLINT, SQLUSMALLINT) = nullptr;
  SQLRETURN (*disconnect)(SQLHDBC) = nullptr;
  SQLRETURN (*cancel)(SQLHSTMT) = nullptr;

  // F is deduced from the slot, so the address is cast to that slot's own signature. Missing names
  // add up in error, so one load reports them all, as in " missing SQLCancel".
  template <typename F>
  bool bind(F** slot, const char* name) {
    *slot = reinterpret_cast<F*>(::dlsym(handle, name));
    if (*slot == nullptr) error += std::string(" missing ") + name;
    return *slot != nullptr;
  }

  // Gives null both when the library is not loaded and when the name is not exported. Unlike bind,
  // it leaves error alone, so a lookup cannot change ready().
  void* symbol(const char* name) const { return handle != nullptr ? ::dlsym(handle, name) : nullptr; }

  static DriverLibrary& get() {
    // A static local is initialised once, even with several threads. The object is never deleted,
    // so no destructor runs at exit.
    static DriverLibrary* library = [] {
      auto* l = new DriverLibrary();
      // RTLD_NOW makes unresolved functions fail here rather than at a later call; RTLD_LOCAL
      // keeps the driver's SQL names from being used to resolve symbols of libraries loaded later.
      l->handle = ::dlopen(CRVDRV22_PATH, RTLD_NOW | RTLD_LOCAL);
      if (l->handle == nullptr) {
        // dlerror may return null, which a std::string must not be given.
        const char* why = ::dlerror();
        l->error = why != nullptr ? why : "dlopen failed";
        // The slots all stay null in this case.
        return l;
      }
      l->bind(&l->allocHandle, "SQLAllocHandle");
      l->bind(&l->freeHandle, "SQLFreeHandle");
      l->bind(&l->endTran, "SQLEndTran");
      l->bind(&l->setEnvAttr, "SQLSetEnvAttr");
      l->bind(&l->getDiagRecW, "SQLGetDiagRecW");
      l->bind(&l->getDiagFieldW, "SQLGetDiagFieldW");
      l->bind(&l->copyDesc, "SQLCopyDesc");
      l->bind(&l->getDescFieldW, "SQLGetDescFieldW");
      l->bind(&l->setDescFieldW, "SQLSetDescFieldW");
      l->bind(&l->getStmtAttrW, "SQLGetStmtAttrW");
      l->bind(&l->getConnectAttrW, "SQLGetConnectAttrW");
      l->bind(&l->tablesW, "SQLTablesW");
      l->bind(&l->setPos, "SQLSetPos");
      l->bind(&l->disconnect, "SQLDisconnect");
      l->bind(&l->cancel, "SQLCancel");
      return l;
    }();
    return *library;
  }
  // A library that opened but lacks a bound entry is not ready either.
  bool ready() const { return handle != nullptr && error.empty(); }
};

/* SQLSTATE of record 1 of a handle as narrow text ("" when none). */
inline std::string firstState(DriverLibrary& d, SQLSMALLINT type, SQLHANDLE h) {
  SQLWCHAR state[6] = {};
  SQLINTEGER native = 0;
  SQLWCHAR text[512];
  SQLSMALLINT length = 0;
  // Any result other than SQL_SUCCESS gives the empty string, a bad handle as well as an empty
  // list.
  if (d.getDiagRecW(type, h, 1, state, &native, text, 512, &length) != SQL_SUCCESS) return "";
  std::string out;
  for (int i = 0; i < 5 && state[i] != 0; ++i) out += static_cast<char>(state[i]);
  return out;
}

// Stops at length or at the first zero, whichever comes first. A character outside ASCII becomes a
// question mark, so each one still takes one place.
inline std::string narrow(const SQLWCHAR* text, int length) {
  std::string out;
  for (int i = 0; i < length && text[i] != 0; ++i) out += text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
  return out;
}

}  // namespace crvtest

#endif
