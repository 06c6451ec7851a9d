/*
** drvsetup: the driver's data-source setup: ConfigDSN (the driver is its own Setup= library, so
** unixODBC's SQLConfigDataSource reaches it) and the three-page setup sheet (General, Failover,
** About) over the framework's setup engine and the driver's keyword table.
**
** With no window the data source is written from the attributes alone; with a window the sheet
** is shown through the installed user interface.  A sheet that cannot be shown (the headless
** default) ends the request with FALSE and message 9999 as IM008, on the installer's error list
** as well, since the request's own diagnostics die with it.
*/
#ifndef DRIVER_DRVSETUP_H
#define DRIVER_DRVSETUP_H

#include <cstdint>

#include "framework/setup.h"
#include "framework/testconn.h"

/* The narrow installer entry: driver description and attribute list (double-NUL-terminated)
** converted whole from the ANSI code page, then configDsnW.  TRUE (1) or FALSE (0). */
int drvConfigDsn(void* window, uint16_t request, const char* driverDescription, const char* attributes);
int configDsnW(void* window, uint16_t request, const char16_t* driverDescription, const char16_t* attributes);

/* The three-page setup sheet over setup (drvsetuppages.cpp): TRUE when it was closed with its
** changes written, FALSE when cancelled or when it could not be shown. */
int drvShowSetupSheet(BaseSetup* setup);
/* Registers the setup dialogs' templates with the window system (idempotent). */
void drvRegisterSetupDialogs();

/* The driver's own entry points as the connection test calls them. */
const TestConnectApi* drvTestConnectApi();

#endif
