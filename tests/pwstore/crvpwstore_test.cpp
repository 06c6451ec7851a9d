// crvpwstore driven through standard input over a scratch user odbc.ini (ODBCINI) and system one
// (ODBCSYSINI): each of the four passwords is stored in the form the driver decodes, the logon id
// in clear when asked for; the defaults, a name that is not a data source, a refused write, an
// overlong password and an input that ends early; what the program prints never holds the
// password, and the user's file ends up readable by its owner only.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>

#include "driver/drvglue.h"
#include "e2e/driver/child_process.h"
#include "pwstore/pwscramble.h"
#include "pwstore_files.h"

namespace {

using e2e::ChildResult;
using pwtest::PwFiles;

// The input lines answer the program's questions in order: kind of source, source name, which
// password, the password, then whether to store a logon id and the id itself. Changing the order
// of the prompts breaks every script in these tests.
TEST(CrvPwStore, StoresEachPasswordInAUserAndASystemSource) {
  struct Case {
    const char* where;
    const char* choice;
    const char* key;
    // Null for the fourth choice. Its input stops after the password and the run must still exit
    // with 0, so no logon id question may follow there.
    const char* logonKey;
  };
  // The system source is chosen with both 's' and 'S', so the answer has to be accepted in either
  // case.
  const Case cases[] = {
      {"U", "1", "Password", "LogonID"},      {"U", "2", "DBPassword", "DBLogonID"},
      {"U", "3", "HPassword", "HLogonID"},    {"U", "4", "NewPassword", nullptr},
      {"s", "1", "Password", "LogonID"},      {"S", "2", "DBPassword", "DBLogonID"},
      {"s", "3", "HPassword", "HLogonID"},    {"S", "4", "NewPassword", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.where) + c.choice);
    PwFiles files;
    const bool system = c.where[0] == 's' || c.where[0] == 'S';
    const std::string dsn = system ? "sysdsn" : "userdsn";
    // Holds the key name inside a longer text, such as pw-DBPassword-x9, so the search of the
    // output below is not set off by a message that merely names the key.
    const std::string password = std::string("pw-") + c.key + "-x9";
    std::string input = std::string(c.where) + "\n" + dsn + "\n" + c.choice + "\n" + password + "\n";
    if (c.logonKey != nullptr) input += "y\nuser-" + std::string(c.choice) + "\n";
    ChildResult run = files.run(input);
    // A run that did not exit ends the test here, before its exit code is compared.
    ASSERT_TRUE(run.exited) << run.output;
    EXPECT_EQ(run.code, 0) << run.output;
    EXPECT_EQ(run.output.find(password), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("stored scrambled (obfuscated, not encrypted)"), std::string::npos) << run.output;
    const std::string file = system ? files.systemIni() : files.userIni();
    std::string stored = PwFiles::value(file, dsn, c.key);
    // Comparing from position 0 is fine on a short or empty value: it gives a mismatch, not an
    // exception.
    EXPECT_EQ(stored.compare(0, 5, "@01#$"), 0) << stored;
    // Decode gives "<malformed>" when the driver's decoder rejects the text, so a damaged value
    // shows up as a plain mismatch.
    EXPECT_EQ(pwtest::Decode(stored), password);
    if (c.logonKey != nullptr) {
      EXPECT_EQ(PwFiles::value(file, dsn, c.logonKey), std::string("user-") + c.choice);
    }
    // The other file is untouched.
    EXPECT_EQ(PwFiles::value(system ? files.userIni() : files.systemIni(), system ? "userdsn" : "sysdsn", c.key), "");
    struct stat info;
    // The user's file is examined in both kinds of run. The fixture creates it with mode 0644, so
    // 0600 after a user run proves that the program narrowed it, and 0644 after a system run that
    // it was left alone.
    ASSERT_EQ(stat(files.userIni().c_str(), &info), 0);
    if (!system) {
      EXPECT_EQ(info.st_mode & 0777, 0600u);
    } else {
      EXPECT_EQ(info.st_mode & 0777, 0644u);  // the user's file is not the system run's business
      EXPECT_NE(run.output.find("is readable by every user"), std::string::npos) << run.output;
    }
  }
}

TEST(CrvPwStore, EnterTakesTheDefaultsAndAnUnknownNameIsAskedAgain) {
  PwFiles files;
  // Seven answers: Enter for the default U, an unknown name, an empty name, the real name, Enter
  // for the default 1, the password, and N. The name question must therefore come back twice
  // before userdsn is taken.
  ChildResult run = files.run("\nnosuchdsn\n\nuserdsn\n\nhunter2\nN\n");
  ASSERT_TRUE(run.exited) << run.output;
  EXPECT_EQ(run.code, 0) << run.output;
  EXPECT_NE(run.output.find("Choice: [U] ==> U\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Data Source not found, or invalid driver\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Choice: [1] ==> 1\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("DSN=userdsn : Password (PWD) stored scrambled"), std::string::npos) << run.output;
  EXPECT_EQ(pwtest::Decode(PwFiles::value(files.userIni(), "userdsn", "Password")), "hunter2");
  // 'N': no logon id.
  EXPECT_EQ(PwFiles::value(files.userIni(), "userdsn", "LogonID"), "");
  // After N the program must not go on to prompt for the id.
  EXPECT_EQ(run.output.find("Enter LogonID"), std::string::npos) << run.output;
}

// An empty line is a valid password here, unlike input that ends at the same question, which has
// to fail with nothing stored.
TEST(CrvPwStore, TheEmptyPasswordIsStoredAsTheMarkerAndTwoLettersA) {
  PwFiles files;
  ChildResult run = files.run("u\nuserdsn\n1\n\nn\n");
  ASSERT_TRUE(run.exited) << run.output;
  EXPECT_EQ(run.code, 0) << run.output;
  EXPECT_EQ(PwFiles::value(files.userIni(), "userdsn", "Password"), "@01#$aa");
}

TEST(CrvPwStore, APasswordLongerThanTheStoredFormCarriesIsRefused) {
  // 120 is the first length over the limit of 119. The larger ones check that a very long line is
  // refused too, not cut down to something that fits.
  for (size_t length : {size_t(120), size_t(300), size_t(5000)}) {
    SCOPED_TRACE(length);
    PwFiles files;
    // The answers for the logon id are supplied all the same, so the empty LogonID below shows
    // that the refusal keeps the id from being stored as well.
    ChildResult run = files.run("u\nuserdsn\n1\n" + std::string(length, 'q') + "\ny\nalice\n");
    ASSERT_TRUE(run.exited) << run.output;
    EXPECT_NE(run.code, 0) << run.output;
    EXPECT_NE(run.output.find("a stored password holds at most 119"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Nothing was stored"), std::string::npos) << run.output;
    // Four letters are enough to catch an echo of just part of the password, which a search for
    // the whole text would miss.
    EXPECT_EQ(run.output.find("qqqq"), std::string::npos);
    EXPECT_EQ(PwFiles::value(files.userIni(), "userdsn", "Password"), "");
    EXPECT_EQ(PwFiles::value(files.userIni(), "userdsn", "LogonID"), "");
  }
  // The longest that fits is stored whole.
  PwFiles files;
  const std::string longest(PWSTORE_MAX_PASSWORD_BYTES, 'q');
  ChildResult run = files.run("u\nuserdsn\n1\n" + longest + "\nn\n");
  EXPECT_EQ(run.code, 0) << run.output;
  EXPECT_EQ(pwtest::Decode(PwFiles::value(files.userIni(), "userdsn", "Password")), longest);
}

TEST(CrvPwStore, ARefusedWriteIsReportedWithTheInstallersErrorAndFails) {
  for (bool system : {false, true}) {
    SCOPED_TRACE(system);
    PwFiles files;
    const std::string file = system ? files.systemIni() : files.userIni();
    // Mode 0444 stops an ordinary user but not root, which is why the run below asks for
    // unprivileged: under root it goes through setpriv to another user id.
    ASSERT_EQ(chmod(file.c_str(), 0444), 0);
    const std::string before = crvtest::ScratchDir::read(file);
    ChildResult run =
        files.run(std::string(system ? "s\nsysdsn\n" : "u\nuserdsn\n") + "2\nsecret-pw\ny\nbob\n", /*unprivileged=*/true);
    ASSERT_TRUE(run.exited) << run.output;
    EXPECT_NE(run.code, 0) << run.output;
    // The expected text stops at "DSN=", so one check serves both the user and the system source.
    EXPECT_NE(run.output.find("Could not store DBPassword (DBPWD) for DSN="), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("installer error"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("stored scrambled"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("secret-pw"), std::string::npos) << run.output;
    // The whole file is compared, so a partial write or a stray logon id would also be noticed.
    EXPECT_EQ(crvtest::ScratchDir::read(file), before);
  }
}

TEST(CrvPwStore, InputThatEndsEarlyStoresNothingAndFails) {
  // The first four inputs end one question later each time: at the kind, the name, the choice and
  // the password. The last ends when the name is asked again, where a retry loop that ignored end
  // of input would never finish.
  const char* inputs[] = {"", "u\n", "u\nuserdsn\n", "u\nuserdsn\n1\n", "u\nnosuchdsn\n"};
  for (const char* input : inputs) {
    SCOPED_TRACE(input);
    PwFiles files;
    ChildResult run = files.run(input);
    ASSERT_TRUE(run.exited) << run.output;
    EXPECT_EQ(run.code, 1) << run.output;
    EXPECT_NE(run.output.find("nothing more was stored"), std::string::npos) << run.output;
    EXPECT_EQ(PwFiles::value(files.userIni(), "userdsn", "Password"), "");
  }
  // Ending at the logon-id question keeps the password that was stored, and says so.
  PwFiles files;
  // Choice 3 is stored before the logon id question is reached, so the exit code is 1 although
  // HPassword is already in the file.
  ChildResult run = files.run("u\nuserdsn\n3\nsecret\n");
  EXPECT_EQ(run.code, 1) << run.output;
  EXPECT_EQ(pwtest::Decode(PwFiles::value(files.userIni(), "userdsn", "HPassword")), "secret");
}

}  // namespace

namespace {

using e2e::ChildResult;
using pwtest::PwFiles;

// The key is the one the data source's driver decodes with: its [StoredPassword] Key beside the
// driver library, found by path or through the installed driver's name.
TEST(CrvPwStore, ScramblesWithTheKeyTheDriverOfTheSourceIsSetTo) {
  struct Case {
    const char* driverIni;  // null: no ini beside the library
    bool byName;
    const char* key;        // null: refused
  };
  // The accepted keys are seven capital letters, with or without spaces around the equals sign. A
  // missing section or a missing ini gives the default key, but a lower-case key, an eight-letter
  // key or an unclosed section header must be refused, not replaced by the default.
  const Case cases[] = {
      {"[StoredPassword]\nKey=QWERTYU\n", false, "QWERTYU"},
      {"[StoredPassword]\nKey = ZXCVBNM\n", true, "ZXCVBNM"},
      {"[Logging]\nLevel=0\n", false, DRV_STORED_PASSWORD_DEFAULT_KEY},
      {nullptr, true, DRV_STORED_PASSWORD_DEFAULT_KEY},
      {"[StoredPassword]\nKey=qwertyu\n", false, nullptr},
      {"[StoredPassword]\nKey=QWERTYUI\n", true, nullptr},
      {"[StoredPassword\nKey=QWERTYU\n", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.driverIni != nullptr ? c.driverIni : "(no ini)");
    PwFiles files;
    // The test writes no such library; its path alone has to lead to the fakedrv.ini in the same
    // directory.
    const std::string library = files.dir() + "/fakedrv.so";
    if (c.driverIni != nullptr) files.write("fakedrv.ini", c.driverIni);
    files.write("odbcinst.ini", "[Fake Driver]\nDriver=" + library + "\n");
    // The source names its driver by library path or as "Fake Driver", which odbcinst.ini maps to
    // the same path, so both ways must reach the same key.
    files.write("user.ini", "[userdsn]\nDriver=" + (c.byName ? std::string("Fake Driver") : library) + "\n");
    ChildResult run = files.run("u\nuserdsn\n1\nsecret\nn\n");
    ASSERT_TRUE(run.exited) << run.output;
    const std::string stored = PwFiles::value(files.userIni(), "userdsn", "Password");
    if (c.key == nullptr) {
      EXPECT_EQ(run.code, 1) << run.output;
      EXPECT_NE(run.output.find("Cannot store a password for DSN=userdsn"), std::string::npos) << run.output;
      EXPECT_EQ(stored, "");
    } else {
      EXPECT_EQ(run.code, 0) << run.output;
      // Decoded with the key of the case, since a text scrambled with one key does not give the
      // password back under another.
      EXPECT_EQ(pwtest::Decode(stored, c.key), "secret") << stored;
    }
  }
}

}  // namespace
