// Services and ports: a service entity's service made and removed through the service control
// manager stand-in (over a registry in a temporary directory), and its port registered in a
// temporary services file: whole-line matching, the file's mode kept, the caller's records kept,
// and a concurrent second writer that loses nothing.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "VOCV/dm_fixture.h"
#include "VOCV/voadmin_service.h"
#include "platform/registry.h"
#include "platform/svcmgr.h"
#include "support/error_stack.h"
#include "support/scratch_dir.h"
#include "vobb/svcdb.h"

using crvtest::DmLastIs;
using crvtest::DmList;
using crvtest::Stack;

namespace {

// The tests compare the whole file against this text plus new lines, so it ends in a newline and
// an added entry starts on a line of its own. The sales2 line holds port 5002 under a name without
// the CV6_ prefix, which lets a test show that a port counts as taken whatever the entry is
// called.
const std::string kHead = "# services of this machine\necho\t\t7/tcp\nsales2\t5002/tcp\t# Corvantis 6 service Sales2\n";

// Fixture that points the registry and the services file at a fresh directory for each test
// through two environment variables. These belong to the whole process, so the tests must not run
// side by side in one process.
class Services : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv(PLAT_REGISTRY_DIR_ENV, dir.file("registry").c_str(), 1);
    servicesFile = dir.write("services", kHead);
    ::chmod(servicesFile.c_str(), 0644);
    ::setenv(VOADM_SERVICES_FILE_ENV, servicesFile.c_str(), 1);
    model = crvtest::DmMakeModel(stack);
    // The file is empty because the tests use only its path, which Create stores as the
    // "DataModel" parameter.
    dataModelPath = dir.write("dm.ini", "");
  }
  void TearDown() override {
    // The fixture owns the model through a raw pointer. A test that replaces it must destroy the
    // old one first, as this frees only the last.
    VORNDM_Destroy(model, nullptr);
    ::unsetenv(VOADM_SERVICES_FILE_ENV);
    ::unsetenv(PLAT_REGISTRY_DIR_ENV);
  }
  // Adds one service entity. Id 20 is the name that the keys look up, 24 the address ending in the
  // port, 40 the program that goes into ImagePath and 41 the LoggingPath. ASSERT_EQ leaves this
  // helper only, so after a failure the calling test goes on without the entity.
  void addService(const char* name, int32_t agent, const char* address, bool flag) {
    DmList l;
    l.i(0, 2).s(20, name).i(22, agent).s(24, address).s(40, "/opt/crv/bin/crvsrv").s(41, "/var/log/crv").b(194, flag);
    ASSERT_EQ(0, VORNDM_AddEntity(model, l.p, nullptr, stack));
  }
  // Turns a registry value into text, so that a missing key, a missing value and an empty string
  // ("<no key>", "<no value>", "") stay distinct in one comparison.
  std::string registryText(const std::string& key, const char* value) {
    PLAT_HKEY k = nullptr;
    if (PLAT_RegOpenKeyEx(PLAT_HKEY_LOCAL_MACHINE, key.c_str(), 0, PLAT_KEY_READ, &k) != 0) return "<no key>";
    char data[1024];
    // size goes in as the room in data and comes back as the number of bytes stored.
    uint32_t type = 0, size = sizeof data;
    int32_t rc = PLAT_RegQueryValueEx(k, value, &type, reinterpret_cast<uint8_t*>(data), &size);
    PLAT_RegCloseKey(k);
    if (rc != 0) return "<no value>";
    if (type == PLAT_REG_DWORD) return std::to_string(*reinterpret_cast<uint32_t*>(data));
    // The stored size counts the closing NUL, so "Sales" comes back as 6 bytes and gives 5
    // characters. The test for 0 keeps an empty value from wrapping the unsigned subtraction.
    return std::string(data, size > 0 ? size - 1 : 0);
  }
  // Any failure to open the service counts as unknown, not just a missing one. s stays null in
  // that case and only the manager handle is closed.
  bool serviceKnown(const char* name) {
    PLAT_SC_HANDLE m = nullptr, s = nullptr;
    EXPECT_EQ(0, PLAT_OpenSCManager(PLAT_SC_MANAGER_CREATE_SERVICE, &m));
    int32_t rc = PLAT_OpenService(m, name, PLAT_SERVICE_QUERY_STATUS, &s);
    if (s != nullptr) PLAT_CloseServiceHandle(s);
    PLAT_CloseServiceHandle(m);
    return rc == 0;
  }
  // Reads by path on each call, so it also sees a file that was replaced by a rename.
  std::string file() const { return crvtest::ScratchDir::read(servicesFile); }

  crvtest::ScratchDir dir;
  Stack stack;
  VORNDM_Handle* model = nullptr;
  std::string servicesFile;
  std::string dataModelPath;
};

TEST_F(Services, RegisterAppendsTheLineAndKeepsTheFilesMode) {
  // The port is what follows the last dot: splitting at the first would leave "example.5001",
  // which is no number.
  ASSERT_EQ(0, VOADM_Admin_OSService_RegisterTCPPort("dbhost.example.5001", "Sales", stack));
  EXPECT_EQ(kHead + "CV6_5001\t\t\t5001/tcp\t\t# Corvantis 6 service Sales\n", file());
  struct stat st {};
  ASSERT_EQ(0, ::stat(servicesFile.c_str(), &st));
  // The mask drops the file-type bits (a regular file reads 0100644) but keeps set-id and sticky
  // bits, so a stray one would fail the test.
  EXPECT_EQ(0644u, st.st_mode & 07777);
  // A bare number is the whole text.
  ASSERT_EQ(0, VOADM_Admin_OSService_RegisterTCPPort("5003", "Stock", stack));
  EXPECT_NE(std::string::npos, file().find("CV6_5003\t\t\t5003/tcp\t\t# Corvantis 6 service Stock\n"));
  EXPECT_EQ(0, stack.count());
}

TEST_F(Services, RewriteKeepsTheFilesOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "only a privileged writer can keep another owner";
  // Ids of 1 differ from the writer's own user id 0, so a replacement file left with the writer's
  // ownership would show.
  ASSERT_EQ(0, ::chown(servicesFile.c_str(), 1, 1));
  ASSERT_EQ(0, VOADM_Admin_OSService_RegisterTCPPort("h.5001", "Sales", stack));
  struct stat st {};
  ASSERT_EQ(0, ::stat(servicesFile.c_str(), &st));
  EXPECT_EQ(1u, st.st_uid);
  EXPECT_EQ(1u, st.st_gid);
  EXPECT_EQ(0644u, st.st_mode & 07777);
}

TEST_F(Services, PortsOutsideOneTo65535OrNotPlainDigitsAreRefused) {
  // The last value is 2^32 + 5001, which would pass as port 5001 if it were cut to 32 bits. "+5"
  // and " 5" are forms that strtol takes, so the digits need a check of their own.
  for (const char* address : {"host.0", "host.65536", "host.-5", "host.+5", "host. 5", "host.5x", "host.", "",
                              "host.99999999999", "host.4294972297"}) {
    SCOPED_TRACE(address);
    EXPECT_EQ(1, VOADM_Admin_OSService_RegisterTCPPort(address, "Sales", stack));
    EXPECT_TRUE(DmLastIs(stack, 56, 2));
  }
  // The upper bound itself is accepted, and the exact file text proves that none of the refused
  // addresses left a line behind.
  EXPECT_EQ(0, VOADM_Admin_OSService_RegisterTCPPort("host.65535", "Sales", stack));
  EXPECT_EQ(kHead + "CV6_65535\t\t\t65535/tcp\t\t# Corvantis 6 service Sales\n", file());
}

TEST_F(Services, PortTakenInTheFileOrTheSystemDatabaseIs45AndChangesNothing) {
  EXPECT_EQ(1, VOADM_Admin_OSService_RegisterTCPPort("h.5002", "Sales", stack));  // listed for Sales2
  EXPECT_TRUE(DmLastIs(stack, 56, 45));
  EXPECT_EQ(kHead, file());
  // A port the system's own database lists, whatever the test's file says.
  int systemPort = 0;
  for (int p = 1; p < 1024 && systemPort == 0; ++p) {
    char* name = nullptr;
    int code = 0;
    // The lookup takes the port in network byte order, hence htons. On success it hands over an
    // allocated name that must be freed.
    if (SVCDB_NameByPort(htons(static_cast<uint16_t>(p)), "tcp", &name, &code, nullptr) == 0) {
      systemPort = p;
      MMFLAT_FREE(name, nullptr);
    }
  }
  if (systemPort == 0) GTEST_SKIP() << "the system's services database lists no port below 1024";
  EXPECT_EQ(1, VOADM_Admin_OSService_RegisterTCPPort(("h." + std::to_string(systemPort)).c_str(), "Sales", stack));
  EXPECT_TRUE(DmLastIs(stack, 56, 45));
  EXPECT_EQ(kHead, file());
}

TEST_F(Services, AHeldLockIsASharingViolation) {
  int fd = ::open((servicesFile + ".lock").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  // An open-file-description lock conflicts even with another descriptor in the same process. A
  // plain F_SETLK lock belongs to the process and would not hold off the calls below. Zero start
  // and length cover the whole file.
  ASSERT_EQ(0, ::fcntl(fd, F_OFD_SETLK, &lock));
  // Two attempts keep the wait short. The call takes no handle, so the setting outlives the test
  // and is set to 0 again before an ASSERT can leave it.
  VOADM_SetServicesLockAttemptsForTest(2);
  EXPECT_EQ(1, VOADM_Admin_OSService_RegisterTCPPort("h.5001", "Sales", stack));
  EXPECT_EQ(1, VOADM_Admin_OSService_UnregisterTCPPort("h.5002", "Sales2", stack));
  VOADM_SetServicesLockAttemptsForTest(0);
  EXPECT_TRUE(DmLastIs(stack, 56, 46));
  ERRLIB_Error* first = nullptr;
  // The oldest record is the cause, code 32 of origin 1, while 56/46 lies on top as the
  // administration's own error. The popped record belongs to the caller, who destroys it.
  ASSERT_EQ(0, ERRLIB_ErrorStack_PopFirst(stack, &first));
  EXPECT_EQ(1, first->Origin);
  EXPECT_EQ(32, first->Id);
  ERRLIB_Error_Destroy(first, stack);
  ::close(fd);
  EXPECT_EQ(kHead, file());
  // Closing the descriptor dropped the lock but left the .lock file in place, so its mere
  // existence must not block a writer.
  EXPECT_EQ(0, VOADM_Admin_OSService_RegisterTCPPort("h.5001", "Sales", stack));
}

TEST_F(Services, RegisterKeepsTheCallersRecords) {
  ERRLIB_PUSH(stack, 7, ERRLIB_ORIGIN_ADMIN, nullptr, nullptr, "earlier", nullptr);
  ASSERT_EQ(0, VOADM_Admin_OSService_RegisterTCPPort("h.5010", "Sales", stack));
  // Exactly one record means the call neither cleared the caller's stack nor left records of its
  // own on it.
  ASSERT_EQ(1, stack.count());
  EXPECT_STREQ("earlier", stack.last()->InFunction);
}

TEST_F(Services, UnregisterMatchesWholeLinesOnly) {
  // "Sales" must not take the line of "Sales2", nor a line that merely contains its text.
  std::string text = kHead + "xCV6_5002\t\t\t5002/tcp\t\t# Corvantis 6 service Sales\r\n" +
                     "CV6_5002\t\t\t5002/tcp\t\t# Corvantis 6 service Sales2\r\n";
  dir.write("services", text);
  struct stat before {};
  // Equal text alone would not reveal a rewrite with the same bytes. A file replaced by a new one
  // gets another inode, so the number is kept for comparison.
  ASSERT_EQ(0, ::stat(servicesFile.c_str(), &before));
  ASSERT_EQ(0, VOADM_Admin_OSService_UnregisterTCPPort("h.5002", "Sales", stack));
  EXPECT_EQ(text, file());
  struct stat after {};
  ASSERT_EQ(0, ::stat(servicesFile.c_str(), &after));
  EXPECT_EQ(before.st_ino, after.st_ino);  // not rewritten
  // The exact line goes with its CR LF, every other byte stays.
  std::string line = "CV6_5002\t\t\t5002/tcp\t\t# Corvantis 6 service Sales\r\n";
  // The line stands in the file twice, and one call takes out the first copy only.
  dir.write("services", "a\n" + line + "b\n" + line);
  ASSERT_EQ(0, VOADM_Admin_OSService_UnregisterTCPPort("h.5002", "Sales", stack));
  EXPECT_EQ("a\nb\n" + line, file());
}

// Ports the system's services database does not list, counting up from `from`.
std::vector<int> freePorts(int from, int count) {
  // May hold fewer than count ports when the range runs out at 65535, so callers check the size
  // before they index.
  std::vector<int> ports;
  for (int p = from; p < 65536 && static_cast<int>(ports.size()) < count; ++p) {
    char* name = nullptr;
    int code = 0;
    if (SVCDB_NameByPort(htons(static_cast<uint16_t>(p)), "tcp", &name, &code, nullptr) == 0)
      MMFLAT_FREE(name, nullptr);
    else
      ports.push_back(p);
  }
  return ports;
}

// Must match the written line byte for byte, since the concurrency test adds up the lengths as
// well as searching for the text.
std::string lineFor(int port, const char* name) {
  return "CV6_" + std::to_string(port) + "\t\t\t" + std::to_string(port) + "/tcp\t\t# Corvantis 6 service " + name + "\n";
}

TEST_F(Services, ConcurrentWritersLoseNothing) {
  constexpr int kPerWriter = 12;
  // Starting 1000 apart keeps the two sets of twelve from meeting. A shared port would be refused
  // with 45 and count as a failure that has nothing to do with locking.
  const std::vector<int> portsA = freePorts(40100, kPerWriter), portsB = freePorts(41100, kPerWriter);
  ASSERT_EQ(static_cast<size_t>(kPerWriter), portsA.size());
  ASSERT_EQ(static_cast<size_t>(kPerWriter), portsB.size());
  // Each thread has its own error stack and its own failure counter, so the services file is what
  // the two contend for. The counters are plain ints and may be read only after the joins.
  auto writer = [](const std::vector<int>* ports, const char* name, int* failures) {
    Stack s;
    for (int p : *ports)
      if (VOADM_Admin_OSService_RegisterTCPPort(("h." + std::to_string(p)).c_str(), name, s) != 0) ++*failures;
  };
  int failuresA = 0, failuresB = 0;
  std::thread a(writer, &portsA, "Alpha", &failuresA);
  std::thread b(writer, &portsB, "Beta", &failuresB);
  a.join();
  b.join();
  EXPECT_EQ(0, failuresA);
  EXPECT_EQ(0, failuresB);
  std::string text = file();
  EXPECT_EQ(0u, text.find(kHead));
  size_t expected = kHead.size();
  for (int i = 0; i < kPerWriter; ++i) {
    EXPECT_NE(std::string::npos, text.find(lineFor(portsA[i], "Alpha")));
    EXPECT_NE(std::string::npos, text.find(lineFor(portsB[i], "Beta")));
    expected += lineFor(portsA[i], "Alpha").size() + lineFor(portsB[i], "Beta").size();
  }
  EXPECT_EQ(expected, text.size());
}

TEST_F(Services, CreateWritesServiceParametersEventSourceAndPort) {
  addService("Agent", 0, "h.5100", true);
  addService("Sales", 3, "h.5101", false);  // the agent's flag decides
  DmList key;
  key.s(20, "Sales");
  ASSERT_EQ(0, VOADM_Admin_OSService_Create(model, dataModelPath.c_str(), key.p, stack));
  const std::string svc = "SYSTEM\\CurrentControlSet\\Services\\Sales";
  // Program and name are quoted separately, so a space in either does not split the argument.
  EXPECT_EQ("\"/opt/crv/bin/crvsrv\" \"Sales\"", registryText(svc, "ImagePath"));
  EXPECT_EQ("16", registryText(svc, "Type"));
  EXPECT_EQ("2", registryText(svc, "Start"));
  EXPECT_EQ("Sales", registryText(svc + "\\Parameters", "ServiceName"));
  EXPECT_EQ("/var/log/crv", registryText(svc + "\\Parameters", "LoggingPath"));
  EXPECT_EQ(dataModelPath, registryText(svc + "\\Parameters", "DataModel"));
  EXPECT_EQ("<no value>", registryText(svc + "\\Parameters", "Agent"));
  const std::string events = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Sales";
  // The message library is looked for beside the program: the last part of /opt/crv/bin/crvsrv is
  // replaced by the library's name.
  EXPECT_EQ("/opt/crv/bin/" VOADM_EVENT_MESSAGE_LIBRARY, registryText(events, "EventMessageFile"));
  EXPECT_EQ("7", registryText(events, "TypesSupported"));
  // The line is written although Sales carries a false flag, because the flag of its agent is
  // true.
  EXPECT_NE(std::string::npos, file().find("CV6_5101\t\t\t5101/tcp\t\t# Corvantis 6 service Sales\n"));
  // The agent's own parameters carry "Agent".
  DmList agentKey;
  agentKey.s(20, "Agent");
  ASSERT_EQ(0, VOADM_Admin_OSService_Create(model, nullptr, agentKey.p, stack));
  // The value exists but is empty, which registryText tells apart from a missing one. The null
  // path given to Create leaves "DataModel" out.
  EXPECT_EQ("", registryText("SYSTEM\\CurrentControlSet\\Services\\Agent\\Parameters", "Agent"));
  EXPECT_EQ("<no value>", registryText("SYSTEM\\CurrentControlSet\\Services\\Agent\\Parameters", "DataModel"));

  // Removing: stopped, administered, and the line goes.
  ASSERT_EQ(0, VOADM_Admin_OSService_Remove(model, key.p, stack));
  EXPECT_FALSE(serviceKnown("Sales"));
  EXPECT_EQ("<no key>", registryText(events, "TypesSupported"));
  EXPECT_EQ(std::string::npos, file().find("5101"));
}

TEST_F(Services, CreateOfAnExistingServiceIs42AndWritesNothing) {
  addService("Sales", 0, "h.5101", false);
  PLAT_SC_HANDLE m = nullptr, s = nullptr;
  ASSERT_EQ(0, PLAT_OpenSCManager(PLAT_SC_MANAGER_CREATE_SERVICE, &m));
  // The foreign ImagePath "other" serves as a marker: if Create touched the existing service, the
  // last check would find a different text.
  ASSERT_EQ(0, PLAT_CreateService(m, "Sales", "Sales", PLAT_SERVICE_ALL_ACCESS, 16, 2, 1, "other", &s));
  PLAT_CloseServiceHandle(s);
  PLAT_CloseServiceHandle(m);
  DmList key;
  key.s(20, "Sales");
  EXPECT_EQ(1, VOADM_Admin_OSService_Create(model, dataModelPath.c_str(), key.p, stack));
  EXPECT_TRUE(DmLastIs(stack, 56, 42));
  EXPECT_EQ("<no key>", registryText("SYSTEM\\CurrentControlSet\\Services\\Sales\\Parameters", "ServiceName"));
  EXPECT_EQ("other", registryText("SYSTEM\\CurrentControlSet\\Services\\Sales", "ImagePath"));
}

TEST_F(Services, RemoveRefusesServicesThisAdministrationDidNotMakeOrThatRun) {
  addService("Sales", 0, "h.5101", false);
  DmList key;
  key.s(20, "Sales");
  // Made without a data-model path: no "DataModel" parameter.
  ASSERT_EQ(0, VOADM_Admin_OSService_Create(model, nullptr, key.p, stack));
  EXPECT_EQ(1, VOADM_Admin_OSService_Remove(model, key.p, stack));
  EXPECT_TRUE(DmLastIs(stack, 56, 48));
  EXPECT_TRUE(serviceKnown("Sales"));
  // The service still lacks "DataModel", so both grounds for refusal now apply. Getting 41 instead
  // of 48 shows that the running state is tested first.
  ASSERT_EQ(0, PLAT_Svc_SetState("Sales", PLAT_SERVICE_RUNNING));
  EXPECT_EQ(1, VOADM_Admin_OSService_Remove(model, key.p, stack));
  EXPECT_TRUE(DmLastIs(stack, 56, 41));
  EXPECT_TRUE(serviceKnown("Sales"));
}

TEST_F(Services, RemoveOfAnUnknownServiceStillUnregistersThePort) {
  addService("Sales", 0, "h.5101", true);
  ASSERT_EQ(0, VOADM_Admin_OSService_RegisterTCPPort("h.5101", "Sales", stack));
  DmList key;
  key.s(20, "Sales");
  // No service was ever created, yet the call succeeds and takes the leftover line away, so a
  // half-finished removal can be completed by repeating it.
  ASSERT_EQ(0, VOADM_Admin_OSService_Remove(model, key.p, stack));
  EXPECT_EQ(kHead, file());
}

TEST_F(Services, CreateWithATakenPortDeletesTheNewService) {
  addService("Sales", 0, "h.5002", true);  // 5002 is listed for Sales2
  DmList key;
  key.s(20, "Sales");
  EXPECT_EQ(1, VOADM_Admin_OSService_Create(model, dataModelPath.c_str(), key.p, stack));
  EXPECT_TRUE(DmLastIs(stack, 56, 45));
  // The refused port undoes the creation: neither the service nor its event source key remains.
  EXPECT_FALSE(serviceKnown("Sales"));
  EXPECT_EQ("<no key>", registryText("SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Sales", "TypesSupported"));
}

TEST_F(Services, NamesAndPathsThatCannotBeCarriedAreRefusedFirst) {
  // Each case breaks a format the text ends up in. A quote would close the quoted ImagePath early,
  // a backslash would split a registry key, and a newline would start a second line in the
  // services file. The two long texts test the length limits.
  struct Case {
    std::string name;
    std::string program;
  } cases[] = {
      {"a/b", "/opt/p"},           {"x;rm -rf", "/opt/p"},  {"quote\"d", "/opt/p"}, {"new\nline", "/opt/p"},
      {"back\\slash", "/opt/p"},   {std::string(480, 'n'), "/opt/p"},
      {"Fine", "/opt/\"p\" --evil"}, {"Fine", "/opt/" + std::string(520, 'p')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 20) + " " + c.program.substr(0, 20));
    // A fresh model per case leaves just one entity in it; otherwise the two named "Fine" would
    // meet.
    VORNDM_Destroy(model, nullptr);
    model = crvtest::DmMakeModel(stack);
    DmList l;
    // The other attributes are filled in and the port is valid, so error 2 can only come from the
    // name or the program.
    l.i(0, 2).s(20, c.name.c_str()).i(22, 0).s(24, "h.5101").s(40, c.program.c_str()).s(41, "/l").b(194, true);
    ASSERT_EQ(0, VORNDM_AddEntity(model, l.p, nullptr, stack));
    DmList key;
    key.s(20, c.name.c_str());
    EXPECT_EQ(1, VOADM_Admin_OSService_Create(model, dataModelPath.c_str(), key.p, stack));
    EXPECT_TRUE(DmLastIs(stack, 56, 2));
    EXPECT_EQ(kHead, file());
  }
  EXPECT_EQ("<no key>", registryText("SYSTEM\\CurrentControlSet\\Services", "Type"));
  PLAT_HKEY services = nullptr;
  if (PLAT_RegOpenKeyEx(PLAT_HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services", 0, PLAT_KEY_READ, &services) == 0) {
    // Starts at a value the check rejects, so a query that sets nothing cannot pass for zero
    // subkeys.
    uint32_t subKeys = 99;
    PLAT_RegQueryInfoKey(services, &subKeys, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(0u, subKeys);
    PLAT_RegCloseKey(services);
  }
}

TEST_F(Services, MissingRequiredAttributeIs32) {
  DmList l;
  // Ids 40, 41 and 194 are left out. The model accepts such an entity, and the gap is reported
  // only when Create needs the values.
  l.i(0, 2).s(20, "Sales").i(22, 0).s(24, "h.1");
  ASSERT_EQ(0, VORNDM_AddEntity(model, l.p, nullptr, stack));
  DmList key;
  key.s(20, "Sales");
  EXPECT_EQ(1, VOADM_Admin_OSService_Create(model, nullptr, key.p, stack));
  EXPECT_TRUE(DmLastIs(stack, 56, 32));
}

}  // namespace
