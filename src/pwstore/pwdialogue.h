/*
** pwdialogue: the questions crvpwstore asks and what it stores: system or user data source, its
** name (which must exist with a Driver entry), which of the four passwords, the password without
** echo, and for all but NewPassword the matching logon id in clear.
**
** Every write is checked: a refused one is reported with the installer's error and ends the
** program with a non-zero status.  Nothing the program prints holds the password.  A user's
** odbc.ini is made readable by its owner only; a system one is left to the administrator, with
** a note when every user can read it.
*/
#ifndef PWSTORE_PWDIALOGUE_H
#define PWSTORE_PWDIALOGUE_H

class PwConsole;
class PwInstaller;

/* The exit status: 0 when everything asked for was stored, 1 otherwise. */
int runPasswordStore(PwConsole& console, PwInstaller& installer);

#endif
