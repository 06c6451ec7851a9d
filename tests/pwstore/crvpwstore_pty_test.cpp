// crvpwstore on a terminal (a pseudo-terminal): nothing of the password is echoed, backspace (8)
// and DEL (127) erase the last character typed (a whole UTF-8 one), the terminal is back to
// echoing lines once the password is in, and Ctrl+C at the password ends the program with the
// terminal restored and nothing stored; so does a termination signal, with its own status.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "pwstore_files.h"

namespace {

using pwtest::PwFiles;

class PtyRun {
 public:
  explicit PtyRun(const PwFiles& files) {
    pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      for (const auto& [k, v] : files.environment()) setenv(k.c_str(), v.c_str(), 1);
      execl(CRVPWSTORE_PATH, CRVPWSTORE_PATH, static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~PtyRun() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }
  bool started() const { return pid_ > 0 && master_ >= 0; }
  void signal(int number) const { kill(pid_, number); }

  // Reads until the output holds text (true) or 20 seconds pass or the terminal closes.
  bool expect(const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (output_.find(text, mark_) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !readSome(int(left.count()))) return false;
    }
    mark_ = output_.find(text, mark_) + text.size();
    return true;
  }
  void send(const std::string& bytes) { ASSERT_EQ(write(master_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }

  // The exit status once the program ends (reading what is left), or -1 after 20 seconds.
  int finish() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline && readSome(100)) {
    }
    for (int i = 0; i < 2000; ++i) {
      int status = 0;
      pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

  // The terminal's settings as the program left them (the master shares the slave's).
  bool echoingLines() const {
    struct termios now;
    return tcgetattr(master_, &now) == 0 && (now.c_lflag & ECHO) != 0 && (now.c_lflag & ICANON) != 0 &&
           (now.c_lflag & ISIG) != 0;
  }
  const std::string& output() const { return output_; }
  // What came since the last expectation matched up to the next text.
  std::string between(const std::string& from, const std::string& to) const {
    size_t a = output_.find(from);
    if (a == std::string::npos) return "<missing>";
    a += from.size();
    size_t b = output_.find(to, a);
    return b == std::string::npos ? "<missing>" : output_.substr(a, b - a);
  }

 private:
  bool readSome(int milliseconds) {
    pollfd entry{master_, POLLIN, 0};
    int ready = poll(&entry, 1, milliseconds);
    if (ready <= 0) return ready == 0;
    char chunk[1024];
    ssize_t got = read(master_, chunk, sizeof chunk);
    if (got <= 0) return false;  // EIO: the program closed its terminal
    output_.append(chunk, size_t(got));
    return true;
  }

  int master_ = -1;
  pid_t pid_ = -1;
  bool reaped_ = false;
  std::string output_;
  size_t mark_ = 0;
};

TEST(CrvPwStorePty, NothingOfThePasswordIsEchoedAndErasingWorks) {
  PwFiles files;
  PtyRun run(files);
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.expect("Choice: [U]")) << run.output();
  run.send("u");
  ASSERT_TRUE(run.expect("Enter Data Source Name: ")) << run.output();
  run.send("userdsn\r");
  ASSERT_TRUE(run.expect("Choice: [1]")) << run.output();
  run.send("x9\r");  // keys that are no choice are ignored; Enter takes the default
  ASSERT_TRUE(run.expect("(keystrokes are not shown):")) << run.output();
  // "sq" DEL -> "s"; "ec" ; "x" backspace -> ""; "\xC3\xA9" (é) DEL -> "" ; "ret" = "secret".
  run.send("sq\x7f" "ec" "x\x08" "\xC3\xA9\x7f" "ret\r");
  ASSERT_TRUE(run.expect("Would you like to store a LogonID (UID) as well? [Y] [N]")) << run.output();
  run.send("y");
  ASSERT_TRUE(run.expect("Enter LogonID (UID):")) << run.output();
  EXPECT_TRUE(run.echoingLines());
  run.send("alice\r");
  EXPECT_EQ(run.finish(), 0) << run.output();
  EXPECT_EQ(run.between("(keystrokes are not shown):", "DSN="), "\r\n") << run.output();
  EXPECT_EQ(run.output().find("secret"), std::string::npos);
  EXPECT_TRUE(run.echoingLines());
  EXPECT_EQ(pwtest::Decode(PwFiles::value(files.userIni(), "userdsn", "Password")), "secret");
  EXPECT_EQ(PwFiles::value(files.userIni(), "userdsn", "LogonID"), "alice");
}

TEST(CrvPwStorePty, BackspaceAtTheStartChangesNothing) {
  PwFiles files;
  PtyRun run(files);
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.expect("Choice: [U]")) << run.output();
  run.send("\r");
  ASSERT_TRUE(run.expect("Enter Data Source Name: ")) << run.output();
  run.send("userdsn\r");
  ASSERT_TRUE(run.expect("Choice: [1]")) << run.output();
  run.send("4");
  ASSERT_TRUE(run.expect("(keystrokes are not shown):")) << run.output();
  run.send("\x08\x7fnew\r");
  EXPECT_EQ(run.finish(), 0) << run.output();
  EXPECT_EQ(pwtest::Decode(PwFiles::value(files.userIni(), "userdsn", "NewPassword")), "new");
  EXPECT_EQ(run.output().find("Would you like"), std::string::npos) << run.output();
}

TEST(CrvPwStorePty, CtrlCAtThePasswordEndsWithTheTerminalRestored) {
  PwFiles files;
  PtyRun run(files);
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.expect("Choice: [U]")) << run.output();
  run.send("u");
  ASSERT_TRUE(run.expect("Enter Data Source Name: ")) << run.output();
  run.send("userdsn\r");
  ASSERT_TRUE(run.expect("Choice: [1]")) << run.output();
  run.send("1");
  ASSERT_TRUE(run.expect("(keystrokes are not shown):")) << run.output();
  EXPECT_FALSE(run.echoingLines());  // the prompt shows once keys are read one by one, unechoed
  run.send("half\x03");
  EXPECT_EQ(run.finish(), 0) << run.output();
  EXPECT_TRUE(run.echoingLines());
  EXPECT_EQ(PwFiles::value(files.userIni(), "userdsn", "Password"), "");
  EXPECT_EQ(run.output().find("half"), std::string::npos);
}

}  // namespace

namespace {

TEST(CrvPwStorePty, ATerminationSignalRestoresTheTerminalToo) {
  PwFiles files;
  PtyRun run(files);
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.expect("Choice: [U]")) << run.output();
  EXPECT_FALSE(run.echoingLines());
  run.signal(SIGTERM);
  EXPECT_EQ(run.finish(), 128 + SIGTERM) << run.output();
  EXPECT_TRUE(run.echoingLines());
}

}  // namespace
