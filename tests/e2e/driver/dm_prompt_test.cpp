// Connect prompts through the unixODBC Driver Manager: the driver as installed has no user
// interface, so a connect that needs a dialog fails at once with IM008 and the driver's message,
// with or without a window handle; one that needs none is not held up.
#include <gtest/gtest.h>

#include "driver_dm_fixture.h"

namespace e2e {
namespace {

class DmPromptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CRV_REQUIRE_LOGON();
    ASSERT_TRUE(connection_.allocated());
  }
  DmConnection connection_;
};

TEST_F(DmPromptTest, APromptThatIsNeededFailsWithIM008AndNeverWaits) {
  int fakeWindow = 0;
  struct Case {
    std::string text;
    SQLUSMALLINT completion;
    SQLHWND window;
  } cases[] = {
      // No port: the server address dialog.
      {std::string("DRIVER={") + kDriverName + "};Host=127.0.0.1;UID=alice;PWD=secret", SQL_DRIVER_COMPLETE, nullptr},
      {std::string("DRIVER={") + kDriverName + "};Host=127.0.0.1;UID=alice;PWD=secret", SQL_DRIVER_COMPLETE,
       &fakeWindow},
      {std::string("DRIVER={") + kDriverName + "};Host=127.0.0.1;UID=alice;PWD=secret",
       SQL_DRIVER_COMPLETE_REQUIRED, &fakeWindow},
      // PROMPT always asks.
      {std::string("DSN=") + kDsn + ";UID=alice;PWD=secret", SQL_DRIVER_PROMPT, &fakeWindow},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text + " completion " + std::to_string(k.completion));
    EXPECT_EQ(SQL_ERROR, connection_.driverConnect(k.text, k.completion, k.window));
    const std::vector<DiagRecord> d = connection_.diagnostics();
    const DiagRecord* record = FindState(d, "IM008");
    ASSERT_NE(nullptr, record) << Describe(d);
    EXPECT_NE(std::string::npos, record->message.find("The dialog box could not be created.")) << record->message;
  }
}

TEST_F(DmPromptTest, NoPromptWithTheSameGapsFailsWithoutADialog) {
  SQLRETURN rc = connection_.driverConnect(std::string("DRIVER={") + kDriverName + "};Host=127.0.0.1;UID=alice;PWD=secret",
                                           SQL_DRIVER_NOPROMPT);
  EXPECT_EQ(SQL_ERROR, rc);
  const std::vector<DiagRecord> d = connection_.diagnostics();
  EXPECT_EQ(nullptr, FindState(d, "IM008")) << Describe(d);
  EXPECT_FALSE(d.empty());
}

}  // namespace
}  // namespace e2e
