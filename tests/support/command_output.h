// Tests that look at a built file from outside: a command's standard output, and the dynamic
// symbols a shared library defines (as `nm -D` lists them).
#ifndef TESTS_SUPPORT_COMMAND_OUTPUT_H
#define TESTS_SUPPORT_COMMAND_OUTPUT_H

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>

namespace crvtest {

/* Runs a command; its standard output, and its exit status in *status (-1 when it could not run
** or did not exit). */
inline std::string commandOutput(const std::string& command, int* status) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    *status = -1;
    return out;
  }
  std::array<char, 4096> chunk{};
  size_t got = 0;
  // Bounded: symbol tables and probes' answers are small.
  for (int i = 0; i < 4096 && (got = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0; ++i)
    out.append(chunk.data(), got);
  const int raw = ::pclose(pipe);
  *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return out;
}

/* The names of the dynamic symbols the library defines, versions cut off; *output holds what
** `nm` said (for a failure message). */
inline std::set<std::string> definedDynamicSymbols(const std::string& library, int* status, std::string* output) {
  *output = commandOutput("nm -D --defined-only '" + library + "'", status);
  std::set<std::string> names;
  std::istringstream lines(*output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string address, kind, name;
    if (!(fields >> address >> kind >> name)) continue;
    names.insert(name.substr(0, name.find('@')));
  }
  return names;
}

}  // namespace crvtest

#endif
