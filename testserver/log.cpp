// Line-at-a-time logging to stderr (see log.h).
#include "log.h"

#include <cstdio>

namespace crvtestsrv {

// Formats each message as one prefixed line and flushes it under the mutex; info drops its line
// unless verbose is set, error never does.
void Log::info(const std::string& line) {
  if (verbose_) write("info", line);
}

void Log::error(const std::string& line) { write("error", line); }

void Log::write(const char* level, const std::string& line) {
  std::lock_guard<std::mutex> hold(mutex_);
  std::fprintf(stderr, "crvtestsrv: %s: %s\n", level, line.c_str());
  std::fflush(stderr);
}

}  // namespace crvtestsrv
