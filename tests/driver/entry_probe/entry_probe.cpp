// entry_probe: loads a driver library by path in a process of its own and allocates two
// environments through its SQLAllocHandle, printing both results ("<rc1> <rc2>"), or "load" /
// "symbol" when the library or the entry cannot be had.  The driver tests run it on copies of the
// library whose start-up must fail, which the test process's own copy must not be disturbed by.
#include <dlfcn.h>
#include <sql.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  void* library = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::printf("load\n");
    return 0;
  }
  using AllocHandle = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE, SQLHANDLE*);
  using FreeHandle = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE);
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
  std::printf("%d %d\n", results[0], results[1]);
  std::fflush(stdout);
  ::dlclose(library);
  return 0;
}
