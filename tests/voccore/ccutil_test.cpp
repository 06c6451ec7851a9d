// Client-core utilities: start-up from the driver's ini file, the log file and its trace
// levels, code mapping, result precedence and data-type sizes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <fstream>
#include <string>

#include "core_fixture.h"
#include "platform/ansi_codepage.h"
#include "vobb/ianacs.h"
#include "voccore/ccdes.h"

namespace {

using crvtest::CoreTest;

// 70000 - 65536 = 4464, padded with a zero to 04464. The name therefore has a fixed length of 12
// characters, on which the install directory limit test relies.
TEST(CcuNames, LogFileNameIsFiveDigitsOfThePidModulo65536) {
  EXPECT_EQ(CCU_LogFileName(70000), "cvx04464.log");
  EXPECT_EQ(CCU_LogFileName(7), "cvx00007.log");
  EXPECT_EQ(CCU_LogFileName(65535), "cvx65535.log");
}

// A separator already there is not doubled, and a trailing backslash is replaced by a slash
// instead of being followed by one.
TEST(CcuNames, InstallDirectoryEndsInASeparator) {
  EXPECT_EQ(CCU_NormaliseDirectory("/opt/crv"), "/opt/crv/");
  EXPECT_EQ(CCU_NormaliseDirectory("/opt/crv/"), "/opt/crv/");
  EXPECT_EQ(CCU_NormaliseDirectory("/opt/crv\\"), "/opt/crv/");
}

// A bare name is left alone by the first function, so the dynamic loader searches for it, while
// the mechanism variant places it in the install directory. Both keep absolute paths and put
// relative paths with a slash under the install directory. An empty mechanism name stays empty, so
// it cannot turn into the directory itself.
TEST(CcuNames, SharedObjectIsASonameOrAPath) {
  EXPECT_EQ(CCU_ResolveSharedObject("/opt/crv/", "libldap-2.5.so.0"), "libldap-2.5.so.0");
  EXPECT_EQ(CCU_ResolveSharedObject("/opt/crv/", "/usr/lib/libldap.so"), "/usr/lib/libldap.so");
  EXPECT_EQ(CCU_ResolveSharedObject("/opt/crv/", "lib/ldap.so"), "/opt/crv/lib/ldap.so");
  EXPECT_EQ(CCU_ResolveMechanismLibrary("/opt/crv/", "libmech.so.1"), "/opt/crv/libmech.so.1");
  EXPECT_EQ(CCU_ResolveMechanismLibrary("/opt/crv/", "/usr/lib/libmech.so"), "/usr/lib/libmech.so");
  EXPECT_EQ(CCU_ResolveMechanismLibrary("/opt/crv/", "lib/mech.so"), "/opt/crv/lib/mech.so");
  EXPECT_EQ(CCU_ResolveMechanismLibrary("/opt/crv/", ""), "");
}

// Pairs outside the listed codes fall back to a number for their class: 2 with 13 or -1 gives 11,
// and 4 with 13 gives 31. Classes 1 and 6 give 1. Number 105, out of memory, is reached from
// classes 2 to 5 under differing codes.
TEST(CcuMapping, ErrorClassesByTheTable) {
  struct {
    int32_t cls, code;
    uint32_t number;
  } cases[] = {{2, 0, 12},  {2, 1, 13},  {2, 2, 105}, {2, 3, 202}, {2, 4, 203}, {2, 5, 11},  {2, 6, 204},
               {2, 7, 14},  {2, 8, 200}, {2, 9, 201}, {2, 10, 106}, {2, 11, 15}, {2, 12, 104}, {2, 13, 11},
               {2, -1, 11}, {3, 0, 22},  {3, 1, 23},  {3, 2, 105}, {3, 3, 24},  {3, 4, 21},  {4, 0, 32},
               {4, 1, 105}, {4, 2, 33},  {4, 3, 109}, {4, 4, 34},  {4, 13, 31}, {5, 0, 59},  {5, 1, 105},
               {5, 2, 106}, {5, 3, 58},  {1, 0, 1},   {6, 0, 1}};
  for (auto& c : cases) EXPECT_EQ(CCU_MapError(c.cls, c.code), c.number) << c.cls << "," << c.code;
}

// The array index is the incoming code. Codes 0 to 3 pass through unchanged, 8 becomes 7, 4, 10
// and 11 become 5, and the rest become 1.
TEST(CcuMapping, HandleResults) {
  int32_t expected[] = {0, 1, 2, 3, 5, 1, 1, 1, 7, 1, 5, 5};
  for (int32_t code = 0; code < 12; ++code) EXPECT_EQ(CCU_MapHandleResult(code), expected[code]) << code;
}

// A 1 replaces only 0, and a 2 replaces 0 or 1 but not 4 or 5. Of 4 and 5 the later one wins, as 5
// followed by 4 gives 4. Codes 0, 3 and 9 leave the cell as it was, so a later success cannot hide
// an earlier error.
TEST(CcuMapping, ResultPrecedence) {
  struct {
    uint32_t before, code, after;
  } cases[] = {{0, 1, 1}, {2, 1, 2}, {4, 1, 4}, {0, 2, 2}, {1, 2, 2}, {4, 2, 4}, {5, 2, 5},
               {0, 4, 4}, {2, 5, 5}, {5, 4, 4}, {0, 3, 0}, {1, 0, 1}, {2, 0, 2}, {0, 9, 0}};
  for (auto& c : cases) {
    uint32_t cell = c.before;
    CCU_Result_Set(&cell, c.code);
    EXPECT_EQ(cell, c.after) << c.before << " <- " << c.code;
  }
}

// Types 10 and 11 have fixed sizes, 16 and 8, whatever length is passed. Type 4 multiplies length
// by character size, 10 * 2 = 20, while type 5 counts bytes and stays at 10. An invalid type such
// as 12 has size 0.
TEST(CcuDataTypes, SizesAndChecks) {
  EXPECT_EQ(CCU_DataType_GetSize(11, 10, 1), 8u);
  EXPECT_EQ(CCU_DataType_GetSize(4, 10, 2), 20u);
  EXPECT_EQ(CCU_DataType_GetSize(5, 10, 2), 10u);
  EXPECT_EQ(CCU_DataType_GetSize(10, 0, 1), 16u);
  EXPECT_EQ(CCU_DataType_GetSize(12, 10, 1), 0u);
  EXPECT_FALSE(CCU_DataType_IsValid(0));
  EXPECT_FALSE(CCU_DataType_IsValid(12));
  int32_t size = 99;
  // For a fixed-size type the caller's 99 is not refused but overwritten with the true size, 8.
  // For types 4 and 5 the given size matters: -1 is refused, 0 is accepted.
  EXPECT_TRUE(CCU_DataType_CheckSize(7, &size));
  EXPECT_EQ(size, 8);
  size = -1;
  EXPECT_FALSE(CCU_DataType_CheckSize(4, &size));
  size = 0;
  EXPECT_TRUE(CCU_DataType_CheckSize(5, &size));
  EXPECT_FALSE(CCU_DataType_CheckSize(0, &size));
}

// Zero covers both a known character set that is not Japanese and a name that is not known at all.
TEST(CcuCodePages, JapaneseKinds) {
  EXPECT_EQ(CCLDXLIT_GetJapaneseKind("Shift_JIS"), 1);
  EXPECT_EQ(CCLDXLIT_GetJapaneseKind("EUC-JP"), 2);
  EXPECT_EQ(CCLDXLIT_GetJapaneseKind("UTF-8"), 0);
  EXPECT_EQ(CCLDXLIT_GetJapaneseKind("no-such-charset"), 0);
}

// The C locale names its codeset "ANSI_X3.4-1968": it must be a name the core knows.
TEST(CcuCodePages, TheCLocalesCodesetIsKnown) {
  int32_t number = 0;
  EXPECT_EQ(IANACS_NameToNumber("ANSI_X3.4-1968", &number), 0);
  // In the IANA character set registry 3 is US-ASCII, of which this codeset name is an alias.
  EXPECT_EQ(number, 3);
  EXPECT_NE(PLAT_CodesetToCodePage("ANSI_X3.4-1968"), 0u);
}

TEST_F(CoreTest, StartsWithTheIniFileThatShipsWithTheDriver) {
  std::ifstream in(CRV_DEFAULT_INI);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A stream on a wrong path reads as empty without an error, so this separates a missing file
  // from a start-up failure.
  ASSERT_FALSE(text.empty());
  ASSERT_EQ(Start(text), 0);
  EXPECT_EQ(CCU_State().ldapSharedObject, "libldap-2.5.so.0");
  EXPECT_EQ(CCU_State().traceWord, 0u);
  // The shipped settings must lead to the same keys as the built-in ones.
  EXPECT_EQ(std::memcmp(CCU_State().keys.desKey, CCENC_DefaultKeys.desKey, 8), 0);
  EXPECT_EQ(std::memcmp(CCU_State().keys.tripleDesKey, CCENC_DefaultKeys.tripleDesKey, 24), 0);
  EXPECT_EQ(CCU_State().keys.generator.multiplier, CCENC_DefaultKeys.generator.multiplier);
}

TEST_F(CoreTest, MissingSharedObjectFailsStartUp) {
  // Logging is enabled in this ini so that the failure leaves a line to look for, which also shows
  // that the log settings take effect before the LDAP section is read.
  EXPECT_EQ(Start("[Logging]\nLogging=2\n[LDAP]\nCorvantisHost=H\n"), 2);
  EXPECT_NE(LogText().find("CCU_Init - RSC_Key_GetValue(LDAP-SharedObject) Failed\n"), std::string::npos);
  uint16_t handle = 0xBEEF;
  EXPECT_EQ(KTAllocConnect(&handle), 2);
  // A refused call must not write to its output; the odd starting value makes a stray write
  // visible.
  EXPECT_EQ(handle, 0xBEEF);
}

// An absent configuration file is an error and does not lead to a start with default values.
TEST_F(CoreTest, MissingFileFailsStartUp) {
  LAMBIC_InitBlock block{CRV_MESSAGE_LIBRARY, dir_.path().c_str(), dir_.file("absent.ini").c_str()};
  std::string path = dir_.file("absent.ini");
  block.configurationPath = path.c_str();
  EXPECT_EQ(KTInit(&block), 2);
}

// Only the port attribute is given, so it alone takes the configured name; each of the others
// checked here falls back to the name of its own key. Without a TGSS section the mechanism count
// is 0.
TEST_F(CoreTest, LdapAttributeNamesDefaultToTheirKeys) {
  ASSERT_EQ(Start("[LDAP]\nSharedObject=/x/libldap.so\nCorvantisPort=port\n"), 0);
  EXPECT_EQ(CCU_State().ldapHostAttribute, "CorvantisHost");
  EXPECT_EQ(CCU_State().ldapPortAttribute, "port");
  EXPECT_EQ(CCU_State().ldapDataSourceAttribute, "ServerDataSource");
  EXPECT_EQ(CCU_State().ldapEncryptedAttribute, "CorvantisEncrypted");
  EXPECT_EQ(CCU_State().ldapSharedObject, "/x/libldap.so");
  EXPECT_EQ(CCU_State().mechanismCount, 0u);
}

TEST_F(CoreTest, InstallDirectoryLengthLimit) {
  std::string ini = dir_.write("crvdrv22.ini", crvtest::kTestIni);
  std::string exact(CCU_INSTALL_DIR_MAX, 'd');
  exact[0] = '/';
  LAMBIC_InitBlock block{CRV_MESSAGE_LIBRARY, exact.c_str(), ini.c_str()};
  EXPECT_EQ(KTInit(&block), 0);
  // The longest allowed directory, plus one separator, plus the 12 characters of the log file
  // name: nothing may be cut off at the limit. One character more is refused below.
  EXPECT_EQ(CCU_State().logPath.size(), CCU_INSTALL_DIR_MAX + 1 + 12);
  KTExit();
  std::string longer = exact + "d";
  block.installDirectory = longer.c_str();
  EXPECT_EQ(KTInit(&block), 2);
}

TEST_F(CoreTest, MechanismTableFromTgss) {
  // A key in the TGSS section names a further section that holds the mechanism's five settings, so
  // krb leads to [krb].
  ASSERT_EQ(Start("[LDAP]\nSharedObject=libldap-2.5.so.0\n[TGSS]\nkrb=x\n[krb]\nTGSSMechanismName=KRB\n"
                  "TGSSProvider=P\nproviderMechanismName=PM\nsharedObject=libmech.so.1\n"
                  "sharedObjectInitialization=Init\n"),
            0);
  ASSERT_EQ(CCU_State().mechanismCount, 1u);
  const TGSS_Mechanism& m = CCU_State().mechanisms[0];
  EXPECT_STREQ(m.mechanismName, "KRB");
  EXPECT_STREQ(m.providerName, "P");
  EXPECT_STREQ(m.providerMechanismName, "PM");
  // A mechanism library is never searched for: a bare name lies in the install directory.
  EXPECT_EQ(std::string(m.sharedObjectPath), CCU_State().installDirectory + "libmech.so.1");
  EXPECT_STREQ(m.initializationEntry, "Init");
  EXPECT_EQ(m.kind, 1u);
}

TEST_F(CoreTest, MechanismWithoutAllFiveKeysFailsStartUp) {
  // Only one of the five settings is present. An incomplete mechanism stops the start instead of
  // being skipped.
  EXPECT_EQ(Start("[LDAP]\nSharedObject=libldap-2.5.so.0\n[TGSS]\nkrb=x\n[krb]\nTGSSMechanismName=KRB\n"), 2);
}

// The key is read as hexadecimal pairs, so the first byte is 01 and the last EF. Settings replace
// the built-in values one by one: the increment is not named and keeps its own.
TEST_F(CoreTest, EncryptionSettingsReplaceTheBuiltInValues) {
  ASSERT_EQ(Start(std::string(crvtest::kTestIni) +
                  "[WireEncryption]\nDESKey=0123456789ABCDEF\nSubstitutionMultiplier=5\nSubstitutionModulus=65536\n"),
            0);
  EXPECT_EQ(CCU_State().keys.desKey[0], 0x01);
  EXPECT_EQ(CCU_State().keys.desKey[7], 0xEF);
  EXPECT_EQ(CCU_State().keys.generator.multiplier, 5u);
  EXPECT_EQ(CCU_State().keys.generator.increment, CCENC_DefaultKeys.generator.increment);
  EXPECT_EQ(CCU_State().keys.generator.modulus, 65536u);
}

TEST_F(CoreTest, UnusableEncryptionSettingsFailStartUp) {
  // In order: a key from which DES derives identical subkeys, a key whose first byte 00 lacks odd
  // parity, a key that is too short, text that is not hexadecimal, a negative number, and a number
  // beyond 32 bits.
  for (const char* bad : {"DESKey=0101010101010101", "DESKey=0023456789ABCDEF", "DESKey=12", "TripleDESKey=zz",
                          "SubstitutionIncrement=-1", "SubstitutionModulus=99999999999"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(Start(std::string(crvtest::kTestIni) + "[WireEncryption]\n" + bad + "\n"), 2);
    KTExit();
  }
}

// The code page depends on the locale of the machine running the test, so no fixed name is
// expected, only one the character set table can resolve.
TEST_F(CoreTest, TheOsCodePageIsNamed) {
  ASSERT_EQ(Start(), 0);
  int32_t number = 0;
  EXPECT_EQ(IANACS_NameToNumber(CCU_State().osCodePage.c_str(), &number), 0) << CCU_State().osCodePage;
}

TEST_F(CoreTest, TraceLevelsSelectTheLines) {
  // Level 6 leaves out the lowest bit, the level under which the second half of this test gets its
  // KTLogMessage line written. A suppressed line still returns 0.
  ASSERT_EQ(Start("[Logging]\nLogging=6\n[LDAP]\nSharedObject=libldap-2.5.so.0\n"), 0);
  EXPECT_EQ(KTLogMessage("DRV", "not written"), 0);
  uint16_t h = 0;
  ASSERT_EQ(KTAllocConnect(&h), 0);
  std::string log = LogText();
  EXPECT_EQ(log.find("not written"), std::string::npos);
  EXPECT_NE(log.find("CORE: >> Enter:504 AllocConnect\n"), std::string::npos) << log;
  // The level is read at start-up, so changing it takes a full exit and a new start.
  KTExit();
  ASSERT_EQ(Start("[Logging]\nLogging=1\n[LDAP]\nSharedObject=libldap-2.5.so.0\n"), 0);
  EXPECT_EQ(KTLogMessage("DRV", "written once"), 0);
  EXPECT_NE(LogText().find("DRV: written once\n"), std::string::npos);
}

// The mask keeps the permission bits alone; 0600 means that just the owner may read or write. The
// second half swaps the log file for a symbolic link and expects the link's target to stay empty.
TEST_F(CoreTest, LogFileIsPrivateAndNeverFollowsALink) {
  ASSERT_EQ(Start("[Logging]\nLogging=1\n[LDAP]\nSharedObject=libldap-2.5.so.0\n"), 0);
  KTLogMessage("T", "line");
  struct stat st {};
  ASSERT_EQ(::stat(CCU_State().logPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string target = dir_.write("target", "");
  ::unlink(CCU_State().logPath.c_str());
  ASSERT_EQ(::symlink(target.c_str(), CCU_State().logPath.c_str()), 0);
  KTLogMessage("T", "through a link");
  EXPECT_EQ(crvtest::ScratchDir::read(target), "");
}

TEST_F(CoreTest, ErrorStackDumpWritesEveryRecordAndEmptiesTheStack) {
  ASSERT_EQ(Start("[Logging]\nLogging=2\n[LDAP]\nSharedObject=libldap-2.5.so.0\n"), 0);
  ERRLIB_ErrorStack* s = nullptr;
  ASSERT_EQ(ERRLIB_ErrorStack_Create(&s), 0);
  // Pushed without a text, so the dump has to look up the message for number 16. The second record
  // brings its own text, which is printed as it is.
  ERRLIB_PUSH(s, 16, ERRLIB_ORIGIN_DES, nullptr, "From", nullptr, nullptr);
  ERRLIB_PUSH(s, 3, ERRLIB_ORIGIN_DES, "own text", nullptr, "In", "p=1");
  CCU_ErrorStack_Dump(s);
  // Starts at -1 so that a call that sets nothing cannot pass for an empty stack.
  int32_t count = -1;
  ERRLIB_ErrorStack_GetCount(s, &count);
  EXPECT_EQ(count, 0);
  ERRLIB_ErrorStack_Destroy(s);
  std::string log = LogText();
  EXPECT_NE(log.find("CORE: Dump ErrorStack...\nCORE: # Errors:\t2\n"), std::string::npos) << log;
  // Missing names are printed as <NULL>. The search stops after the Line label because the number
  // moves with any edit above the push.
  EXPECT_NE(log.find("CORE: Description:\tThe cipher call failed.\nCORE: FromFunction:\tFrom\n"
                     "CORE: InFunction:\t<NULL>\nCORE: Line:\t"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("CORE: Description:\town text\n"), std::string::npos);
  // Each record ends in a dashed line and the dump adds one more. The double line after p=1 shows
  // that the record pushed last is also printed last.
  EXPECT_NE(log.find("CORE: Params:\tp=1\nCORE: ----------------\nCORE: ----------------\n"), std::string::npos);
}

// The same number is asked for twice. Before start-up a fixed sentence takes the place of the
// message, so the caller's buffer holds a readable text in both cases.
TEST_F(CoreTest, MessagesBeforeAndAfterStartUp) {
  char text[CCU_MESSAGE_SIZE];
  CCU_GetMessage(105, ERRLIB_ORIGIN_KTCLIENT, text, nullptr);
  EXPECT_STREQ(text, "Client Core is not yet fully initialized. Unable to retrieve the error message.");
  ASSERT_EQ(Start(), 0);
  CCU_GetMessage(105, ERRLIB_ORIGIN_KTCLIENT, text, nullptr);
  EXPECT_STREQ(text, "Out of memory in the client core.");
}

}  // namespace
