/*
** pwkey: the key a data source's driver decodes stored passwords with.  The driver takes it from
** the "Key" of section "StoredPassword" in the ini file beside its library (the library's name
** with ".ini" for ".so"), and uses its built-in default when the file, the section or the key
** is absent; the utility must scramble with the same key or the driver cannot read what it
** stored.
*/
#ifndef PWSTORE_PWKEY_H
#define PWSTORE_PWKEY_H

#include <string>

/* The driver's ini file for a driver library path ("" for an empty path). */
std::string pwDriverIniFor(const std::string& driverLibrary);

/* key receives the 7 letters for the ini file (the default when there is no setting).  False
** with why set when the file exists but cannot be read, or its setting is not 7 upper-case
** letters (the driver then refuses to start, and nothing should be stored for it). */
bool pwStoredPasswordKey(const std::string& driverIni, std::string& key, std::string& why);

#endif
