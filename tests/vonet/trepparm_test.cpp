// The endpoint's parameter table: every kind with its accepted values and the id of each
// refusal, and the block check that the active open relies on.
#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "support/host_entries.h"
#include "transport_fixture.h"

namespace {

using crvtest::records;
using Records = std::vector<std::pair<int32_t, int32_t>>;

// Gives each test a fresh active block in block_. The two helpers reduce a Param_Set call to one
// number, so that the tables below can pair a value with the id it must produce. TearDown of the
// base class destroys the block.
class ParamTest : public crvtest::TransportTest {
 protected:
  void SetUp() override {
    // The base class has to go first: it creates the manager that Param_Create is given.
    crvtest::TransportTest::SetUp();
    ASSERT_EQ(TrEndPoint_Param_Create(manager_, TREP_KIND_ACTIVE, &block_, stack_), 0);
  }
  // 0, or the id of the record that Param_Set pushed last.
  int32_t setText(uint32_t kind, const std::string& text) {
    // A stack of its own for each call, so the last record can only come from this value. A
    // success that still left a record returns -1, which matches no id in the tables.
    crvtest::Stack stack;
    if (TrEndPoint_Param_Set(block_, kind, text.data(), text.size(), stack) == 0) return stack.count() == 0 ? 0 : -1;
    EXPECT_EQ(stack.last()->Origin, 54);
    return stack.last()->Id;
  }
  // The length is passed apart from the value so that a test can claim too few or too many bytes.
  // The buffer has 8 bytes, so a claimed length of 5 still lies inside it.
  int32_t setInt(uint32_t kind, int32_t value, size_t length = 4) {
    crvtest::Stack stack;
    char bytes[8] = {};
    std::memcpy(bytes, &value, sizeof value);
    if (TrEndPoint_Param_Set(block_, kind, bytes, length, stack) == 0) return stack.count() == 0 ? 0 : -1;
    EXPECT_EQ(stack.last()->Origin, 54);
    return stack.last()->Id;
  }
};

TEST_F(ParamTest, TextKindsFollowTheirRules) {
  const std::string longHost(256, 'h');
  const struct {
    uint32_t kind;
    std::string value;
    int32_t id;
  } cases[] = {
      {TREP_PARAM_HOST, "127.0.0.1", 0},
      {TREP_PARAM_HOST, "localhost", 0},
      {TREP_PARAM_HOST, " 127.0.0.1", 68},
      {TREP_PARAM_HOST, "127.0.0.1 ", 69},
      {TREP_PARAM_HOST, "127. 0.0.1", 70},
      {TREP_PARAM_HOST, " ", 68},
      {TREP_PARAM_HOST, longHost, 75},
      {TREP_PARAM_HOST, "255.255.255.255", 84},  // the all-ones text is no address
      {TREP_PARAM_HOST_PORT, "127.0.0.1:5000", 0},
      {TREP_PARAM_HOST_PORT, "localhost:http", 0},
      {TREP_PARAM_HOST_PORT, ":5000", 81},
      {TREP_PARAM_HOST_PORT, "127.0.0.1:", 82},
      {TREP_PARAM_HOST_PORT, "a::1", 80},
      {TREP_PARAM_HOST_PORT, "a:b:1", 80},
      {TREP_PARAM_HOST_PORT, "localhost", 79},
      {TREP_PARAM_HOST_PORT, "a:", 76},
      {TREP_PARAM_HOST_PORT, "127.0.0.1 :5000", 70},
      {TREP_PARAM_HOST_PORT, std::string(289, 'x'), 75},
      {TREP_PARAM_HOST_PORT, longHost + ":1", 78},
      {TREP_PARAM_HOST_PORT, "h:" + std::string(33, '1'), 78},
      {TREP_PARAM_HOST_PORT, "127.0.0.1:0", 74},
      {TREP_PARAM_HOST_PORT, "255.255.255.255:80", 84},
      {TREP_PARAM_SERVICE, "5000", 0},
      {TREP_PARAM_SERVICE, "65534", 0},
      {TREP_PARAM_SERVICE, "65535", 71},
      {TREP_PARAM_SERVICE, "99999999999999999999", 71},
      {TREP_PARAM_SERVICE, "0", 74},
      {TREP_PARAM_SERVICE, "-5", 73},
      {TREP_PARAM_SERVICE, "http", 0},
      {TREP_PARAM_SERVICE, "no-such-service-here", 85},
      {TREP_PARAM_SERVICE, " 80", 68},
      {TREP_PARAM_SERVICE, std::string(33, '1'), 75},
      {TREP_PARAM_BACKLOG_TEXT, "5", 0},
      {TREP_PARAM_BACKLOG_TEXT, "6", 83},
      {TREP_PARAM_BACKLOG_TEXT, "0", 74},
      {TREP_PARAM_BACKLOG_TEXT, "-3", 73},
      {TREP_PARAM_BACKLOG_TEXT, "-", 72},
      {TREP_PARAM_BACKLOG_TEXT, "x5", 72},
      {TREP_PARAM_BACKLOG_TEXT, std::string(33, '1'), 75},
  };
  const bool localhost = crvtest::hostMapsLocalhost();
  const bool http = crvtest::hostKnowsService("http", 80);
  for (const auto& c : cases) {
    // Rows that expect a refusal run on any machine; a row that expects success may need the
    // host's tables. rfind with position 0 tests for a prefix, so "localhost:http" needs both
    // entries.
    const bool needsLocalhost = c.id == 0 && c.value.rfind("localhost", 0) == 0;
    // The size is tested first because size() - 4 would wrap round for a short value such as "5",
    // and compare would throw.
    const bool needsHttp = c.id == 0 && c.value.size() >= 4 && c.value.compare(c.value.size() - 4, 4, "http") == 0;
    if ((needsLocalhost && !localhost) || (needsHttp && !http)) {
      crvtest::noteLeftOut("\"" + c.value + "\" (/etc/hosts, /etc/services)");
      continue;
    }
    EXPECT_EQ(setText(c.kind, c.value), c.id) << c.kind << " \"" << c.value << "\"";
  }
}

TEST_F(ParamTest, StoresAddressAndPortInNetworkOrder) {
  ASSERT_EQ(setText(TREP_PARAM_HOST_PORT, "127.0.0.1:5000"), 0);
  EXPECT_EQ(block_->address, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(block_->port, htons(5000));
  if (crvtest::hostKnowsService("http", 80)) {
    ASSERT_EQ(setText(TREP_PARAM_SERVICE, "http"), 0);
    EXPECT_EQ(block_->port, htons(80));
  } else {
    crvtest::noteLeftOut("the service http as port 80 (/etc/services)");
  }
  // 65534 is the highest port taken; the tables expect 71 for 65535.
  ASSERT_EQ(setInt(TREP_PARAM_PORT, 65534), 0);
  EXPECT_EQ(block_->port, htons(65534));
  ASSERT_EQ(setInt(TREP_PARAM_BACKLOG, 5), 0);
  EXPECT_EQ(block_->backlog, 5u);
  // A refused value leaves the block as it was, also when its host part was good.
  EXPECT_EQ(setText(TREP_PARAM_HOST_PORT, "127.0.0.1:0"), 74);
  EXPECT_EQ(setText(TREP_PARAM_HOST, "255.255.255.255"), 84);
  // The address is still the one from the first call, and the port is the 65534 set as an integer,
  // not the refused 0.
  EXPECT_EQ(block_->address, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(block_->port, htons(65534));
}

TEST_F(ParamTest, IntegerKindsFollowTheirRules) {
  // The length is judged as well as the value: a backlog of 5 is allowed, yet with 2 bytes it
  // gives 76. Port 65536 must give 71; cut to 16 bits it would be 0 and give 74.
  const struct {
    uint32_t kind;
    int32_t value;
    size_t length;
    int32_t id;
  } cases[] = {
      {TREP_PARAM_PORT, 5000, 4, 0},    {TREP_PARAM_PORT, 0, 4, 74},      {TREP_PARAM_PORT, -1, 4, 73},
      {TREP_PARAM_PORT, 65535, 4, 71},  {TREP_PARAM_PORT, 65536, 4, 71},  {TREP_PARAM_PORT, 5000, 3, 76},
      {TREP_PARAM_PORT, 5000, 5, 75},   {TREP_PARAM_BACKLOG, 1, 4, 0},    {TREP_PARAM_BACKLOG, 6, 4, 83},
      {TREP_PARAM_BACKLOG, 0, 4, 74},   {TREP_PARAM_BACKLOG, -2, 4, 73},  {TREP_PARAM_BACKLOG, 5, 2, 76},
  };
  for (const auto& c : cases) EXPECT_EQ(setInt(c.kind, c.value, c.length), c.id) << c.kind << " " << c.value;
}

TEST_F(ParamTest, RefusesMissingValuesAndUnknownKinds) {
  // The text "x" is not empty, so 67 comes from the kind and cannot be confused with the 77 for an
  // empty value.
  for (uint32_t kind : {0u, 1u, 4u, 5u, 10u, 0xFFFFFFFFu}) EXPECT_EQ(setText(kind, "x"), 67) << kind;
  EXPECT_EQ(setText(TREP_PARAM_HOST, ""), 77);
  EXPECT_EQ(setText(TREP_PARAM_SERVICE, ""), 77);
  crvtest::Stack stack;
  EXPECT_EQ(TrEndPoint_Param_Set(block_, TREP_PARAM_HOST, nullptr, 4, stack), 1);
  EXPECT_EQ(TrEndPoint_Param_Set(nullptr, TREP_PARAM_HOST, "x", 1, stack), 1);
  TrEndPoint_Param* other = nullptr;
  EXPECT_EQ(TrEndPoint_Param_Create(manager_, 2, &other, stack), 1);
  EXPECT_EQ(TrEndPoint_Param_Destroy(nullptr, stack), 1);
  // In call order: null value, null block, a block kind of 2 (the one with id 12) and a null block
  // to destroy.
  EXPECT_EQ(records(stack), (Records{{54, 1}, {54, 1}, {54, 12}, {54, 1}}));
  // A block that does not belong to a TCP manager.
  manager_->protocolId = 1;
  EXPECT_EQ(setText(TREP_PARAM_HOST, "127.0.0.1"), 3);
  // Put back before TearDown, which destroys the block and the manager and should see the TCP id
  // again.
  manager_->protocolId = TRMGR_PROTOCOL_TCP;
}

TEST_F(ParamTest, CheckNamesTheOffendingParameter) {
  uint32_t offending = 0;
  crvtest::Stack stack;
  EXPECT_EQ(TrEndPoint_Param_Check(block_, &offending, stack), 1);  // zero-filled: no address
  // The 1 stands for the address here but is no kind that Param_Set takes: the test above expects
  // 67 for it.
  EXPECT_EQ(offending, 1u);
  // INADDR_NONE has all bits set and reads the same in either byte order, so it needs no htonl.
  block_->address = INADDR_NONE;
  EXPECT_EQ(TrEndPoint_Param_Check(block_, &offending, stack), 1);
  EXPECT_EQ(offending, 1u);
  block_->address = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(TrEndPoint_Param_Check(block_, &offending, stack), 1);  // no port yet
  EXPECT_EQ(offending, 6u);
  block_->port = htons(65535);
  // Cleared so that the 6 has to come from this call and not from the one before.
  offending = 0;
  EXPECT_EQ(TrEndPoint_Param_Check(block_, &offending, stack), 1);
  EXPECT_EQ(offending, 6u);
  // The four refusals share id 22, so offending is what tells a bad address from a bad port.
  EXPECT_EQ(records(stack), (Records{{54, 22}, {54, 22}, {54, 22}, {54, 22}}));
  block_->port = htons(65534);
  EXPECT_EQ(TrEndPoint_Param_Check(block_, &offending, stack), 0);
  // A listen block needs no address.
  TrEndPoint_Param* listen = nullptr;
  ASSERT_EQ(TrEndPoint_Param_Create(manager_, TREP_KIND_LISTEN, &listen, stack), 0);
  listen->port = htons(1);
  EXPECT_EQ(TrEndPoint_Param_Check(listen, &offending, stack), 0);
  // TearDown knows about block_ and no other block, so this one is destroyed here.
  TrEndPoint_Param_Destroy(listen, stack);
}

}  // namespace
