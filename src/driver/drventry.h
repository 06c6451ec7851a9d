/*
** drventry: what the driver library's exported entry points do beyond forwarding to a handle
** object, and the library's start-up and shut-down.
**
** The exported names themselves live in src/driver/exports/, which only the shared library
** crvdrv22.so compiles: a program that links the driver layer statically (the tests) gets these
** bodies under their own names, with no exported ODBC symbol and no start-up of its own.
**
** Start-up runs once, on the first SQLAllocHandle (or ConfigDSN/GetXaSwitch) of the process: it
** derives the companion files' paths from the library's own path, registers the string tables
** and starts the client core.  A failure is remembered; every later SQLAllocHandle of an
** environment then fails (there is no handle yet to carry a diagnostic: the reason goes to the
** system log, and to the client core's log when its settings could be read).  Shut-down runs at
** library unload or process exit, after everything start-up made.
*/
#ifndef DRIVER_DRVENTRY_H
#define DRIVER_DRVENTRY_H

#include <sql.h>
#include <sqlext.h>

#include <string>

/* The paths the library derives from its own file name. */
struct DrvLibraryPaths {
  std::string directory;       // ends in '/'
  std::string messageLibrary;  // "<directory><stem>m.so"
  std::string iniFile;         // "<directory><stem>.ini"
};

/* The longest library path accepted: longer ones give empty paths (the start-up then fails). */
constexpr size_t DRV_MODULE_PATH_MAX = 4096;

/* Derives the paths from the library's full path: the directory is everything up to and with the
** last '/' (a path without one lies in the current directory, "./"); the stem is the file name
** without a trailing ".so" (a name without it is the stem as it stands).  /opt/x/lib/foo.so gives
** /opt/x/lib/, /opt/x/lib/foom.so and /opt/x/lib/foo.ini.  0; 1 with every path empty for a null
** or empty path, one that ends in '/', or one longer than DRV_MODULE_PATH_MAX. */
int drvDeriveLibraryPaths(const char* modulePath, DrvLibraryPaths* out);

/* drvLibraryStartResult after the shut-down: environments are refused from then on. */
constexpr int DRV_START_STOPPED = 3;

/* The process's start-up, once (later calls return the first result): modulePath is the
** library's full path (null or unusable: the start-up fails).  0, or nonzero when the paths, the
** string tables or the client core failed. */
int drvLibraryStart(const char* modulePath);
/* The remembered result: -1 before any start-up, DRV_START_STOPPED after the shut-down, else what
** drvLibraryStart returned. */
int drvLibraryStartResult();
/* The paths start-up derived (empty before it, or when it failed on the path). */
const DrvLibraryPaths& drvLibraryPaths();
/* The library's full path as start-up got it ("" before it). */
const std::string& drvLibraryModulePath();
/* Shut-down: the client core (when it started), the installer library, the static diagnostic
** records' texts, the per-thread records.  Runs once; nothing happens without a start-up. */
void drvLibraryStop();

/* ---- the entry points with logic of their own (handles as the ODBC types) ----
** A null handle of a known type gives SQL_INVALID_HANDLE (freeing a null environment stays a
** no-op); a null place for a new handle gives SQL_ERROR, with HY009 on the environment or
** connection asked; a failed allocation leaves the null handle in the caller's variable. */
SQLRETURN drvAllocHandle(SQLSMALLINT handleType, SQLHANDLE input, SQLHANDLE* output);
SQLRETURN drvFreeHandle(SQLSMALLINT handleType, SQLHANDLE handle);
SQLRETURN drvEndTran(SQLSMALLINT handleType, SQLHANDLE handle, SQLSMALLINT completionType);
SQLRETURN drvGetDiagField(SQLSMALLINT handleType, SQLHANDLE handle, SQLSMALLINT recNumber,
                          SQLSMALLINT diagIdentifier, SQLPOINTER value, SQLSMALLINT bufferLength,
                          SQLSMALLINT* stringLength);
SQLRETURN drvGetDiagRec(SQLSMALLINT handleType, SQLHANDLE handle, SQLSMALLINT recNumber, SQLWCHAR* sqlState,
                        SQLINTEGER* nativeError, SQLWCHAR* messageText, SQLSMALLINT bufferLength,
                        SQLSMALLINT* textLength);

#endif
