/*
** pwconsole: the utility's questions and answers.  On a terminal, choices and the password are
** read key by key with echo off (the terminal's settings saved and put back on every way out,
** Ctrl+C and termination signals included); lines with echo are read as the terminal cooks them.
** When standard input is no terminal (a script, a test), every answer is one line of it, and
** the password is that line as it stands.
*/
#ifndef PWSTORE_PWCONSOLE_H
#define PWSTORE_PWCONSOLE_H

#include <string>

class PwConsole {
 public:
  PwConsole();
  ~PwConsole();
  PwConsole(const PwConsole&) = delete;
  PwConsole& operator=(const PwConsole&) = delete;

  bool isTerminal() const { return terminal_; }

  /* Prints text and flushes it before the next read. */
  void print(const std::string& text);

  /* A line with echo, without its line end.  False at the end of input. */
  bool readLine(std::string& line);
  /* The prompt is shown once echo is off, so no key typed as it appears is echoed either.
  ** The password, never echoed.  Erase (backspace 8 or DEL 127) removes the last character typed;
  ** Ctrl+C ends the program.  False at the end of input. */
  bool readPassword(const std::string& prompt, std::string& password);
  /* One of the allowed letters; Enter gives defaultChoice when it is not 0.  0 at the end of
  ** input. */
  char readChoice(const std::string& prompt, const char* allowed, char defaultChoice);

 private:
  bool readByte(unsigned char& byte);
  bool terminal_;
};

/* Puts the terminal back as it was found, when it was changed.  Safe in a signal handler. */
void pwRestoreTerminal();

#endif
