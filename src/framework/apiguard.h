/*
** apiguard: the boundary between the ODBC calls and C++.  No exception may leave an ODBC call:
** the Driver Manager is C.  Every API body runs inside fwGuarded, which turns an escaping
** std::bad_alloc into the allocation failure of the current diagnostic list (HY001 reads back
** first) and any other exception into HY000 carrying its text, and returns SQL_ERROR.
*/
#ifndef FRAMEWORK_APIGUARD_H
#define FRAMEWORK_APIGUARD_H

#include <sql.h>

#include <exception>
#include <new>

/* Posts what an escaping exception means on the current list. */
void fwReportException(const std::exception* error);

template <typename F>
SQLRETURN fwGuarded(F&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    fwReportException(nullptr);
  } catch (const std::exception& error) {
    fwReportException(&error);
  } catch (...) {
    fwReportException(nullptr);
  }
  return SQL_ERROR;
}

/* The same for framework operations that answer 0 or 1. */
template <typename F>
int fwGuardedInt(F&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    fwReportException(nullptr);
  } catch (const std::exception& error) {
    fwReportException(&error);
  } catch (...) {
    fwReportException(nullptr);
  }
  return 1;
}

#endif
