// The services-database look-up by port: the system's own answer, nothing pushed for a port it
// does not list, and exhausted memory reported as such.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>

#include <cerrno>
#include <string>

#include "support/error_stack.h"
#include "support/fail_nth.h"
#include "vobb/memmgr.h"
#include "vobb/svcdb.h"

namespace {

// Compares SVCDB_NameByPort with getservbyport_r on the same machine, port by port, so no service
// name is hard-coded. The second test searches for a listed port first, then repeats that look-up
// with an allocation made to fail. A result of 0 comes with a name that the caller frees through
// MMFLAT_FREE, 1 comes with a reason in the code argument, and -1 means memory ran out. Both tests
// skip where no port is listed.
TEST(ServicesDatabase, AnswersAsTheSystemDoes) {
  crvtest::Stack stack;
  int checked = 0;
  for (int port = 1; port < 1024; ++port) {
    servent entry{};
    servent* result = nullptr;
    char buffer[8192];
    bool listed = getservbyport_r(htons(static_cast<uint16_t>(port)), "tcp", &entry, buffer, sizeof buffer, &result) == 0 &&
                  result != nullptr;
    // Both start values are wrong on purpose: a miss passes only if the look-up itself writes null
    // and ENOENT.
    char* name = reinterpret_cast<char*>(1);
    int code = -1;
    int rc = SVCDB_NameByPort(htons(static_cast<uint16_t>(port)), "tcp", &name, &code, stack);
    if (listed) {
      ASSERT_EQ(0, rc) << port;
      EXPECT_EQ(std::string(result->s_name), name);
      MMFLAT_FREE(name, nullptr);
      ++checked;
    } else {
      EXPECT_EQ(1, rc) << port;
      EXPECT_EQ(nullptr, name);
      EXPECT_EQ(ENOENT, code);
    }
  }
  EXPECT_EQ(0, stack.count());
  if (checked == 0) GTEST_SKIP() << "the services database lists no port below 1024";
  char* name = nullptr;
  int code = 0;
  EXPECT_EQ(1, SVCDB_NameByPort(htons(7), nullptr, &name, &code, stack));
  EXPECT_EQ(EINVAL, code);
}

TEST(ServicesDatabase, ExhaustedMemoryIsMinusOne) {
  int port = 0;
  for (int p = 1; p < 1024 && port == 0; ++p) {
    char* name = nullptr;
    int code = 0;
    if (SVCDB_NameByPort(htons(static_cast<uint16_t>(p)), "tcp", &name, &code, nullptr) == 0) {
      port = p;
      MMFLAT_FREE(name, nullptr);
    }
  }
  if (port == 0) GTEST_SKIP() << "the services database lists no port below 1024";
  crvtest::Stack stack;
  char* name = nullptr;
  int code = 0;
  // Armed after the search, so the failure hits this look-up and not an earlier one.
  crvtest::FailNth fail(1);
  EXPECT_EQ(-1, SVCDB_NameByPort(htons(static_cast<uint16_t>(port)), "tcp", &name, &code, stack));
  EXPECT_TRUE(crvtest::FailNth::Fired());
  EXPECT_EQ(nullptr, name);
}

}  // namespace
