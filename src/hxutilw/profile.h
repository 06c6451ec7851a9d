/*
** profile: ini-file reads over where the settings really live.  An ini name maps to a registry
** key (the registry stand-in), a real ini file, or the ODBC installer library: ODBC.INI and
** ODBCINST.INI both go to unixODBC's libodbcinst.so.2 (on Linux the driver sections live in its
** odbcinst.ini), loaded at run time, with the registry key as the fallback when it cannot be
** loaded.  Only the library's narrow profile functions are used: its wide forms drop the high
** byte of every unit, so UTF-16 text is converted here, to and from UTF-8.
**
** Narrow text of this module is UTF-8.  Results are cut only between whole characters.  A name
** matches a listed ini name as a whole (its last '/'-separated component, case-sensitive), never
** by prefix.
**
** The installer library is loaded once under a process-wide lock; the resolved entry points are
** read without it afterwards.  Unloading is for process exit only.
*/
#ifndef HXUTILW_PROFILE_H
#define HXUTILW_PROFILE_H

#include <cstdint>
#include <string>

#include "platform/registry.h"

enum ProfileTarget : int {
  ProfileRegistry = 0,
  ProfileIniFile = 1,
  ProfileInstaller = 2,
};

/* The library loaded for the installer's profile functions. */
#define RT_ODBC_INSTALLER_LIBRARY "libodbcinst.so.2"

/* Maps an ini name; root and keyPath receive the registry key (also for the installer target,
** as its fallback).  Explicit "HKEY_LOCAL_MACHINE\..." and "HKEY_CURRENT_USER\..." names are
** taken only with allowExplicitPath. */
ProfileTarget profileMapIniFileA(const char* iniName, int allowExplicitPath, PLAT_HKEY* root, std::string* keyPath);
ProfileTarget profileMapIniFileW(const char16_t* iniName, int allowExplicitPath, PLAT_HKEY* root, std::string* keyPath);

/* GetPrivateProfileString over the mapping: a value (cut to size - 1, terminated) or, with a null
** or empty key, the section's keys, or with a null or empty section the sections, each
** terminated and the list ended by a second NUL (a list that does not fit: size - 2 and two
** NULs).  Returns the characters placed, as GetPrivateProfileString counts them. */
uint32_t profileGetStringA(const char* section, const char* key, const char* defaultValue, char* buffer,
                           uint32_t size, const char* iniName, int allowExplicitPath);
/* The same in UTF-16; size and result count units, a surrogate pair is never split. */
uint32_t profileGetStringW(const char16_t* section, const char16_t* key, const char16_t* defaultValue,
                           char16_t* buffer, uint32_t size, const char16_t* iniName, int allowExplicitPath);

/* 0 when the installer's profile functions are available. */
int profileLoadInstallerApi();
void profileUnloadInstallerApi();

/* The installer's SQLGetPrivateProfileString on "ODBC.INI" / "ODBCINST.INI"; without installer
** the default is copied.  Returns the length placed. */
uint32_t readOdbcIniString(const char* section, const char* key, const char* defaultValue, char* buffer, uint32_t size);
uint32_t readOdbcInstIniString(const char* section, const char* key, const char* defaultValue, char* buffer,
                               uint32_t size);
/* An integer setting: blanks, an optional '-', digits up to the first other character (an empty
** rest is 0).  A missing value, or one that does not fit 32 bits, gives defaultValue. */
int32_t readOdbcIniInt(const char* section, const char* key, int32_t defaultValue);
int32_t readOdbcInstIniInt(const char* section, const char* key, int32_t defaultValue);
/* The integer rules over a text already read ("&..." is the missing marker). */
int32_t profileParseInt(const char* text, int32_t defaultValue);

int loadInstallerProfileReader();
void unloadInstallerProfileReader();

// ---- data-source setup: installer writes ----
/* The installer's data-source calls for the setup, over UTF-16 texts converted to UTF-8 (the
** library's wide forms are not used).  Each answers 1 (TRUE) or 0 (FALSE, also without the
** installer library, or for a null text).  The installer posts its own reasons. */
int profileValidDsnW(const char16_t* name);
int profileWriteDsnToIniW(const char16_t* dsn, const char16_t* driverDescription);
int profileRemoveDsnFromIniW(const char16_t* dsn);
/* SQLWritePrivateProfileString of section/key/value on "ODBC.INI". */
int profileWriteOdbcIniW(const char16_t* section, const char16_t* key, const char16_t* value);
/* A value of the data source's section of "ODBC.INI" read whole (the installer keeps at most
** 1000 bytes of a value), or the default when the key is missing.  0, or 1 on allocation
** failure. */
int profileReadOdbcIniW(const char16_t* section, const char16_t* key, const char16_t* defaultValue,
                        std::u16string* value);
/* The user's odbc.ini as the installer finds it ($ODBCINI, else ~/.odbc.ini): made mode 0600 when
** it is a regular file of this user and the installer writes user data sources now.  0 when it
** was made so (or there is nothing of this user to protect), 1 when chmod failed. */
int profileProtectUserOdbcIni();
/* Puts a message on the installer's error list (SQLPostInstallerError; nothing without it). */
void profilePostInstallerError(uint32_t errorCode, const char16_t* message);
// ---- end of data-source setup: installer writes ----

#endif
