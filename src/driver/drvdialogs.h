/*
** drvdialogs: the driver's connect-prompt dialogs.  Their templates are compiled-in tables (the
** controls, ids, texts and limits of each dialog); their procedures edit the fields of the
** CorvantisConnection given as the dialog's parameter, which rides on the dialog window as its
** "Handle" property.  Cancel sets the connection's promptCancelled.
*/
#ifndef DRIVER_DRVDIALOGS_H
#define DRIVER_DRVDIALOGS_H

#include <cstdint>

/* ---- connect-prompt dialogs (drvdialogs.cpp) ---- */
/* Control ids of the prompts (the setup pages share the address ones). */
enum : int32_t {
  DRV_ID_USER = 323,
  DRV_ID_PASSWORD = 324,
  DRV_ID_DATABASE = 325,
  DRV_ID_DATABASE_LABEL = 331,
  DRV_ID_USER_LABEL = 336,
  DRV_ID_PASSWORD_LABEL = 337,
  DRV_ID_HOST = 340,
  DRV_ID_PORT = 341,
  DRV_ID_HOST_LABEL = 342,
  DRV_ID_PORT_LABEL = 343,
  DRV_ID_SERVER_DATA_SOURCE = 345,
  DRV_ID_DISTINGUISHED_NAME = 348,
  DRV_ID_LIST_DATA_SOURCES = 350,
};
/* The most characters the address and logon fields take. */
constexpr uint32_t DRV_PROMPT_FIELD_UNITS = 512;

/* Registers the prompts' templates with the window system (idempotent, cheap). */
void drvRegisterPromptDialogs();

intptr_t serverConnectDlgProc(void* dialog, uint32_t message, uintptr_t wParam, intptr_t lParam);
intptr_t ldapConnectDlgProc(void* dialog, uint32_t message, uintptr_t wParam, intptr_t lParam);
intptr_t databaseLogonDlgProc(void* dialog, uint32_t message, uintptr_t wParam, intptr_t lParam);

/* The server data sources of the server at host:port in a list to choose from; a chosen name goes
** into field fieldId of dialog (the setup pages' "..." button and the server connect dialog's). */
void listServerDataSources(void* dialog, int32_t fieldId, const char16_t* host, const char16_t* port);
/* The list of dialog 11 (drvsdslist.cpp): its parameter is a DrvServerDataSourceList.  It lists
** the name (attribute 59) of each entity that has one fitting the field; OK or a double-click
** copies the selected name into chosen (DRV_PROMPT_FIELD_UNITS + 1 units), sets taken and ends
** with 1; Cancel ends with 0. */
struct COLL_Collection;
struct DrvServerDataSourceList {
  COLL_Collection* entities;  // a VOADM_EntityList
  char16_t* chosen;
  bool taken;
};
intptr_t serverDataSourcesDlgProc(void* dialog, uint32_t message, uintptr_t wParam, intptr_t lParam);
/* ---- end of connect-prompt dialogs ---- */

#endif
