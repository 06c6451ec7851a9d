/*
** crvpwstore: stores a data source's password in odbc.ini in the scrambled form the driver
** decodes.  It takes no arguments: every answer, the password included, comes from standard
** input, so the password never shows in the process's arguments.
*/
#include <cstdio>

#include "pwstore/pwconsole.h"
#include "pwstore/pwdialogue.h"
#include "pwstore/pwinstaller.h"

int main() {
  PwConsole console;
  PwInstaller installer;
  if (!installer.load()) {
    std::fprintf(stderr, "crvpwstore: %s\n", installer.why().c_str());
    return 1;
  }
  return runPasswordStore(console, installer);
}
