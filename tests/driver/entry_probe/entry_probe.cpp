// entry_probe: loads a driver library by path in a process of its own and allocates two
// environments through its SQLAllocHandle, printing both results ("<rc1> <rc2>"), or "load" /
// "symbol" when the library or the entry cannot be had.  The driver tests run it on copies of the
// library whose start-up must fail, which the test process's own copy must not be disturbed by.
// With "connect" after the path it then attempts one connection to a data source that does not
// exist, frees its handles and ends without unloading the library ("<rc1> <rc2> <connect rc>"),
// so that the library's shut-down runs from the exit handlers after what the attempt set up.
// With "late" it allocates an environment, a connection and a statement and frees them from an
// exit handler that runs after the library's shut-down ("<rc1> <rc2> <env> <dbc> <stmt>", then
// "late <stmt> <dbc> <env> <new env>" with the results of the frees and of one more environment
// allocation).
#include <dlfcn.h>
#include <sql.h>
#include <sqlucode.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using AllocHandle = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE, SQLHANDLE*);
using FreeHandle = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE);

// "late": handles the application frees from an exit handler of its own, registered before the
// library was loaded, so that it runs after the library's shut-down.
FreeHandle g_release = nullptr;
AllocHandle g_alloc = nullptr;
SQLHANDLE g_env = SQL_NULL_HANDLE;
SQLHANDLE g_dbc = SQL_NULL_HANDLE;
SQLHANDLE g_stmt = SQL_NULL_HANDLE;

void freeLate() {
  if (g_release == nullptr) return;
  const int stmt = g_release(SQL_HANDLE_STMT, g_stmt);
  const int dbc = g_release(SQL_HANDLE_DBC, g_dbc);
  const int env = g_release(SQL_HANDLE_ENV, g_env);
  // A new environment after the shut-down is refused.
  SQLHANDLE again = SQL_NULL_HANDLE;
  const int fresh = g_alloc(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &again);
  if (again != SQL_NULL_HANDLE) g_release(SQL_HANDLE_ENV, again);
  std::printf("late %d %d %d %d\n", stmt, dbc, env, fresh);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) return 2;
  const bool connect = argc == 3 && std::strcmp(argv[2], "connect") == 0;
  const bool late = argc == 3 && std::strcmp(argv[2], "late") == 0;
  if (late) std::atexit(&freeLate);
  // A Driver Manager links the installer library, so it stays mapped after the driver lets go of
  // it; without it, its cached settings would look leaked once the driver's shut-down unloads it.
  if (connect) ::dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_GLOBAL);
  void* library = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::printf("load\n");
    return 0;
  }
  auto alloc = reinterpret_cast<AllocHandle>(::dlsym(library, "SQLAllocHandle"));
  auto release = reinterpret_cast<FreeHandle>(::dlsym(library, "SQLFreeHandle"));
  if (alloc == nullptr || release == nullptr) {
    std::printf("symbol\n");
    return 0;
  }
  int results[2];
  for (int& rc : results) {
    SQLHANDLE env = SQL_NULL_HANDLE;
    rc = alloc(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    if (env != SQL_NULL_HANDLE) release(SQL_HANDLE_ENV, env);
  }
  if (late) {
    const int env = alloc(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &g_env);
    const int dbc = env == SQL_SUCCESS ? alloc(SQL_HANDLE_DBC, g_env, &g_dbc) : -100;
    const int stmt = dbc == SQL_SUCCESS ? alloc(SQL_HANDLE_STMT, g_dbc, &g_stmt) : -100;
    std::printf("%d %d %d %d %d\n", results[0], results[1], env, dbc, stmt);
    std::fflush(stdout);
    if (stmt == SQL_SUCCESS) {
      g_alloc = alloc;
      g_release = release;
    }
    return 0;
  }
  if (!connect) {
    std::printf("%d %d\n", results[0], results[1]);
    std::fflush(stdout);
    ::dlclose(library);
    return 0;
  }
  using SetEnvAttr = SQLRETURN (*)(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER);
  using ConnectW = SQLRETURN (*)(SQLHDBC, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT);
  auto setEnvAttr = reinterpret_cast<SetEnvAttr>(::dlsym(library, "SQLSetEnvAttr"));
  auto connectW = reinterpret_cast<ConnectW>(::dlsym(library, "SQLConnectW"));
  if (setEnvAttr == nullptr || connectW == nullptr) {
    std::printf("symbol\n");
    return 0;
  }
  SQLHANDLE env = SQL_NULL_HANDLE;
  SQLHANDLE dbc = SQL_NULL_HANDLE;
  int connected = -100;
  if (alloc(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env) == SQL_SUCCESS &&
      setEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0) == SQL_SUCCESS &&
      alloc(SQL_HANDLE_DBC, env, &dbc) == SQL_SUCCESS) {
    SQLWCHAR dsn[] = {u'c', u'r', u'v', u'n', u'o', u'n', u'e', 0};
    connected = connectW(dbc, dsn, SQL_NTS, nullptr, 0, nullptr, 0);
  }
  if (dbc != SQL_NULL_HANDLE) release(SQL_HANDLE_DBC, dbc);
  if (env != SQL_NULL_HANDLE) release(SQL_HANDLE_ENV, env);
  std::printf("%d %d %d\n", results[0], results[1], connected);
  std::fflush(stdout);
  return 0;
}
