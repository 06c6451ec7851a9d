/*
** pwconsole: key-by-key reads on a terminal and line reads otherwise.
**
** The saved settings live in one process-wide record, because the signal handlers and the exit
** handler must reach them; the program is single-threaded.  While keys are read the terminal
** runs without echo, without line editing and without its own signal keys, so Ctrl+C arrives as
** code 3 and ends the program through the same restore.  A signal from elsewhere (termination,
** hang-up) restores the terminal too, then takes its ordinary course.  A stop (Ctrl+Z is no
** signal key while keys are read) is left alone: put back to cooked mode by a handler, the
** terminal would echo the rest of the password after the program is resumed.
*/
#include "pwstore/pwconsole.h"

#include "pwstore/pwscramble.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct termios savedSettings;
volatile sig_atomic_t settingsChanged = 0;

constexpr unsigned char kCtrlC = 3;
constexpr unsigned char kBackspace = 8;
constexpr unsigned char kDelete = 127;

void onSignal(int signalNumber) {
  pwRestoreTerminal();
  if (signalNumber == SIGINT) {
    // Ctrl+C while a line is typed: the same way out as Ctrl+C at a key read.
    static const char kLineEnd[] = "\n";
    ssize_t ignored = write(STDOUT_FILENO, kLineEnd, 1);
    (void)ignored;
    _exit(0);
  }
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

void installHandlers() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(s, &action, nullptr);
}

void exitOnInterrupt() {
  pwRestoreTerminal();
  std::fputs("\n", stdout);
  std::fflush(stdout);
  std::exit(0);
}

/* Echo, line editing and signal keys off for the reads that follow; false when the terminal
** refuses (the read then fails rather than showing a password). */
bool enterKeyMode() {
  if (settingsChanged) return true;
  struct termios raw = savedSettings;
  raw.c_lflag &= tcflag_t(~(ECHO | ECHONL | ICANON | ISIG | IEXTEN));
  raw.c_iflag &= tcflag_t(~(ICRNL | INLCR | IGNCR));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  settingsChanged = 1;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
    settingsChanged = 0;
    return false;
  }
  return true;
}

void leaveKeyMode() { pwRestoreTerminal(); }

}  // namespace

void pwRestoreTerminal() {
  if (settingsChanged) {
    tcsetattr(STDIN_FILENO, TCSANOW, &savedSettings);
    settingsChanged = 0;
  }
}

PwConsole::PwConsole() : terminal_(isatty(STDIN_FILENO) == 1 && tcgetattr(STDIN_FILENO, &savedSettings) == 0) {
  // Without a terminal there is nothing to restore, and an interrupted script must not read as
  // a success: signals keep their ordinary effect.
  if (!terminal_) return;
  installHandlers();
  std::atexit(pwRestoreTerminal);
}

PwConsole::~PwConsole() { pwRestoreTerminal(); }

void PwConsole::print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

bool PwConsole::readByte(unsigned char& byte) {
  for (;;) {
    ssize_t n = read(STDIN_FILENO, &byte, 1);
    if (n == 1) return true;
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

bool PwConsole::readLine(std::string& line) {
  line.clear();
  unsigned char byte = 0;
  bool any = false;
  while (readByte(byte)) {
    any = true;
    if (byte == '\n') break;
    line.push_back(char(byte));
  }
  if (!any) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

bool PwConsole::readPassword(const std::string& prompt, std::string& password) {
  wipeString(password);
  if (!terminal_) {
    print(prompt);
    // One line of the input, as it stands; the copy the line was read into is the result.
    password.reserve(256);
    return readLine(password);
  }
  if (!enterKeyMode()) return false;
  print(prompt);
  password.reserve(256);
  unsigned char byte = 0;
  bool ended = false;
  while (!ended) {
    if (!readByte(byte)) {
      leaveKeyMode();
      return false;
    }
    switch (byte) {
      case '\r':
      case '\n':
        ended = true;
        break;
      case kCtrlC:
        wipeString(password);
        exitOnInterrupt();
        break;
      case kBackspace:
      case kDelete:
        // A whole character: the continuation bytes of a UTF-8 sequence and its lead byte.
        while (!password.empty() && (uint8_t(password.back()) & 0xC0) == 0x80) password.pop_back();
        if (!password.empty()) password.pop_back();
        break;
      default:
        password.push_back(char(byte));
        break;
    }
  }
  leaveKeyMode();
  return true;
}

char PwConsole::readChoice(const std::string& prompt, const char* allowed, char defaultChoice) {
  if (!terminal_) {
    print(prompt);
    std::string line;
    while (readLine(line)) {
      size_t at = line.find_first_not_of(" \t");
      if (at == std::string::npos) {
        if (defaultChoice != 0) return defaultChoice;
        continue;
      }
      if (line[at] != '\0' && std::strchr(allowed, line[at]) != nullptr) return line[at];
    }
    return 0;
  }
  if (!enterKeyMode()) return 0;
  print(prompt);
  unsigned char byte = 0;
  char choice = 0;
  while (choice == 0) {
    if (!readByte(byte)) break;
    if (byte == kCtrlC) exitOnInterrupt();
    if ((byte == '\r' || byte == '\n') && defaultChoice != 0) choice = defaultChoice;
    else if (byte != 0 && std::strchr(allowed, byte) != nullptr) choice = char(byte);
  }
  leaveKeyMode();
  return choice;
}
