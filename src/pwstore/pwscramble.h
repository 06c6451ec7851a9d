/*
** pwscramble: builds the stored form of a data-source password, the text the driver recognises
** by its marker and decodes before it logs on.
**
** The form is OBFUSCATION, not encryption: the key is the same 7 letters in every copy of the
** driver and of this utility, so anyone holding either recovers the password.  It only keeps a
** password from being read at a glance in odbc.ini; the file's permissions are what protect it.
*/
#ifndef PWSTORE_PWSCRAMBLE_H
#define PWSTORE_PWSCRAMBLE_H

#include <cstddef>
#include <string>

/* The longest password the stored form carries: its letters (2 + 2n + up to 15) must fit the
** 255 characters that readers of the form have always allowed for it. */
constexpr size_t PWSTORE_MAX_PASSWORD_BYTES = 119;

/* "@01#$" followed by the letters for the n bytes of password, scrambled with key (7 upper-case
** letters; the driver's key when null).  n is not checked against the limit here. */
std::string scramblePassword(const char* password, size_t n, const char* key = nullptr);

/* Overwrites a string's bytes before it is released, so no copy of a password lingers in freed
** memory. */
void wipeString(std::string& text);

#endif
