// The test server's log: whole lines on stderr, one writer at a time, so lines of concurrent
// connection threads never interleave.  Errors always appear; per-connection lines only when
// the configuration asks for them (verbose).  Standard output is kept for the "PORT n" line.
#ifndef TESTSERVER_LOG_H
#define TESTSERVER_LOG_H

#include <mutex>
#include <string>

namespace crvtestsrv {

class Log {
 public:
  explicit Log(bool verbose) : verbose_(verbose) {}
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  void info(const std::string& line);
  void error(const std::string& line);
  bool verbose() const { return verbose_; }

 private:
  void write(const char* level, const std::string& line);

  bool verbose_;
  std::mutex mutex_;
};

}  // namespace crvtestsrv

#endif
