/*
** instactions: the custom actions of the server's installation package, over the installer
** session (platform/msisession.h) and the service control manager (platform/svcmgr.h).  The
** exported names with the installer's signature are in exports/; these are their bodies, kept in
** the layer so tests can reach the helpers.
*/
#ifndef INSTALLER_INSTACTIONS_H
#define INSTALLER_INSTACTIONS_H

#include <cstdint>
#include <string>

#include "platform/msisession.h"

/* The caption of every box the actions show. */
#define INST_CAPTION "Corvantis Server Installer"

/* Properties and components the actions read and set. */
#define INST_PROP_SERVICE "CustomActionData"
#define INST_PROP_COPYDRIVERS "COPYDRIVERS"
#define INST_COMPONENT_SYSTEM32 "WriteToSystem32"
#define INST_COMPONENT_REGISTRY "RegistryForINSTALLDIR"

/* Box styles beyond the UI interface's own. */
constexpr uint32_t INST_MB_ICONINFORMATION = 0x40;

uint32_t instPauseInstall(PLAT_MSIHANDLE install);
/* Checks the service named by "CustomActionData": its current state, or 0 when it could not be
** read (the user and the installer log are told why). */
uint32_t instCheckServiceStatus(PLAT_MSIHANDLE install);
uint32_t instCheckService(PLAT_MSIHANDLE install, const std::string& service);
/* Chooses between the system-directory copy and the install-directory registration by
** "COPYDRIVERS"; 0. */
uint32_t instWriteToSystem32(PLAT_MSIHANDLE install);

/* A property's whole value (empty when unset or unreadable). */
std::string instReadProperty(PLAT_MSIHANDLE install, const char* name);
/* text with %1 and %2 replaced by the arguments in one pass (an inserted argument is not scanned
** again) and %% by %. */
std::string instFormatMessageText(const std::string& text, const std::string& first, const std::string& second);
/* The system's text for a service-manager or installer code. */
std::string instSystemMessage(int32_t code);
/* UTF-8 to UTF-16; a byte that starts no valid sequence becomes U+FFFD. */
std::u16string instUtf16(const std::string& text);

#endif
