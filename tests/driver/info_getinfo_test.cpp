// SQLGetInfo and SQLGetFunctions answers of the driver from server information records that the
// tests fill as a server would, and the answers that depend on the connection's options.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <string>

#include "framework/baseinfo.h"
#include "info_support.h"

using crvtest::InfoConnection;

namespace {

// Checks what a connection answers when asked for information items, supported functions and
// connection attributes. Ask makes one getDriverInfo call and turns it into an Answer, with
// strings copied into text and other values kept in number. Records must exist before a test can
// fill them: allocateServerInfo comes first, then setText and setInt write by the server's item
// number, then the queries read. Option fields of the connection may change between queries, and
// the next answer follows them.
struct Answer {
  int rc = -1;
  uint32_t kind = FW_INFO_NOT_FOUND;
  uintptr_t number = 0;
  std::u16string text;
};

// The value is a pointer or a plain number depending on the kind, so the return code and the kind
// are tested before it is used as a pointer. A string answer belongs to the caller, even a fixed
// one such as "Y", and is released once it has been copied.
Answer Ask(CorvantisConnection* c, uint16_t type) {
  Answer a;
  uintptr_t value = 0;
  a.rc = c->getDriverInfo(type, &value, &a.kind);
  if (a.rc == 0 && a.kind == FW_INFO_STRING) {
    a.text = reinterpret_cast<const char16_t*>(value);
    ramFree(reinterpret_cast<void*>(value));
  } else {
    a.number = value;
  }
  return a;
}

class GetInfoTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the bodies can rely on the records
  // being there.
  void SetUp() override { ASSERT_EQ(c_->allocateServerInfo(), 0); }
  InfoConnection c_;
};

TEST_F(GetInfoTest, NothingLoadedAnswersNothing) {
  // Without records even SQL_DRIVER_VER goes unanswered, although its text does not come from
  // anything a test fills in.
  c_->releaseServerInfo();
  EXPECT_EQ(Ask(c_.get(), SQL_DBMS_NAME).rc, 1);
  EXPECT_EQ(Ask(c_.get(), SQL_DRIVER_VER).rc, 1);
}

TEST_F(GetInfoTest, AnUnknownTypeIsNotAnswered) { EXPECT_EQ(Ask(c_.get(), 4242).rc, 1); }

TEST_F(GetInfoTest, ItemsAnswerByTheirKind) {
  // The five-digit numbers are the server's items, while the table below asks by ODBC type. Two
  // values are chosen to show narrowing: 0x12345 loses its upper bits and answers 0x2345, and 0xFF
  // & 11 answers 0xB.
  c_.setText(11129, u"SQLite");
  c_.setText(11130, u"3.40.1");
  c_.setText(11133, u"\"");
  c_.setText(11228, u"ABORT,AFTER");
  c_.setInt(11101, 1);   // 19 accessible tables: Y
  c_.setInt(11100, 2);   // 20 accessible procedures: only 1 is Y
  c_.setInt(11102, 0x12345);  // 1 max concurrent activities: 16 bits
  c_.setInt(11168, 8);   // 72 isolation options: 32 bits
  c_.setInt(11236, 0x55);  // 102: mask
  c_.setInt(11270, 0xFF);  // 81 getdata extensions: masked with 11
  c_.setInt(11201, 0xFF);  // 86 alter table: all bits for ODBC 3
  // Only the field that matches the kind is compared; the other is a filler.
  // SQL_MAX_CATALOG_NAME_LEN expects 0 because its record is left as allocated.
  struct Case {
    uint16_t type;
    uint32_t kind;
    uintptr_t number;
    std::u16string text;
  } cases[] = {
      {SQL_DBMS_NAME, FW_INFO_STRING, 0, u"SQLite"},
      {SQL_DBMS_VER, FW_INFO_STRING, 0, u"3.40.1"},
      {SQL_IDENTIFIER_QUOTE_CHAR, FW_INFO_STRING, 0, u"\""},
      {SQL_KEYWORDS, FW_INFO_STRING, 0, u"ABORT,AFTER"},
      {SQL_COLLATION_SEQ, FW_INFO_STRING, 0, u""},
      {SQL_ACCESSIBLE_TABLES, FW_INFO_STRING, 0, u"Y"},
      {SQL_ACCESSIBLE_PROCEDURES, FW_INFO_STRING, 0, u"N"},
      {SQL_MAX_CONCURRENT_ACTIVITIES, FW_INFO_U16, 0x2345, u""},
      {SQL_TXN_ISOLATION_OPTION, FW_INFO_U32, 8, u""},
      {102, FW_INFO_MASK, 0x55, u""},
      {SQL_GETDATA_EXTENSIONS, FW_INFO_U32, 0xB, u""},
      {SQL_ALTER_TABLE, FW_INFO_U32, 0xFF, u""},
      {SQL_DRIVER_VER, FW_INFO_STRING, 0, u"00.12.0000"},
      {SQL_FETCH_DIRECTION, FW_INFO_U32, 63, u""},
      {SQL_SCROLL_OPTIONS, FW_INFO_U32, 17, u""},
      {SQL_KEYSET_CURSOR_ATTRIBUTES1, FW_INFO_U32, 0, u""},
      {SQL_KEYSET_CURSOR_ATTRIBUTES2, FW_INFO_U32, 0, u""},
      {SQL_STATIC_CURSOR_ATTRIBUTES1, FW_INFO_U32, 57351, u""},
      {SQL_STATIC_CURSOR_ATTRIBUTES2, FW_INFO_U32, 20617, u""},
      {SQL_DESCRIBE_PARAMETER, FW_INFO_STRING, 0, u"N"},
      {SQL_MAX_CATALOG_NAME_LEN, FW_INFO_U16, 0, u""},
  };
  for (const Case& k : cases) {
    Answer a = Ask(c_.get(), k.type);
    ASSERT_EQ(a.rc, 0) << k.type;
    EXPECT_EQ(a.kind, k.kind) << k.type;
    if (k.kind == FW_INFO_STRING) {
      EXPECT_EQ(a.text, k.text) << k.type;
    } else {
      EXPECT_EQ(a.number, k.number) << k.type;
    }
  }
}

TEST_F(GetInfoTest, AnOdbc2EnvironmentSeesOnlyTheOldAlterTableBits) {
  // The record holds the same 0xFF as in the test above, where all bits come back. Here the
  // environment's flag cuts it to 0xFF & 3 = 3.
  c_.setInt(11201, 0xFF);
  c_.env().flags.fetch_or(BaseEnv::Odbc2Behaviour);
  EXPECT_EQ(Ask(c_.get(), SQL_ALTER_TABLE).number, 3u);
}

TEST_F(GetInfoTest, OptionsAndRowIdsChangeTheFixedAnswers) {
  // These fields are set after the records were made and still count, so the answers are worked
  // out at each query. The scroll options go from 17 to 19, and the keyset attributes go from 0 to
  // the values that static cursors have.
  c_->fetchNextOnly = 1;
  c_->rowIdSupported = 1;
  c_->enableDescribeParam = 1;
  EXPECT_EQ(Ask(c_.get(), SQL_FETCH_DIRECTION).number, uintptr_t(SQL_FD_FETCH_NEXT));
  EXPECT_EQ(Ask(c_.get(), SQL_SCROLL_OPTIONS).number, 19u);
  EXPECT_EQ(Ask(c_.get(), SQL_KEYSET_CURSOR_ATTRIBUTES1).number, 57351u);
  EXPECT_EQ(Ask(c_.get(), SQL_KEYSET_CURSOR_ATTRIBUTES2).number, 20617u);
  EXPECT_EQ(Ask(c_.get(), SQL_DESCRIBE_PARAMETER).text, u"Y");
  // With EnableDescribeParam a zero from the server becomes 128; another value stands.
  EXPECT_EQ(Ask(c_.get(), SQL_MAX_CATALOG_NAME_LEN).number, 128u);
  c_.setInt(11148, 30);
  EXPECT_EQ(Ask(c_.get(), SQL_MAX_CATALOG_NAME_LEN).number, 30u);
  // Either field alone is enough for "Y"; with both at zero the answer is "N".
  c_->enableDescribeParam = 0;
  c_->serverDescribesParams = 1;
  EXPECT_EQ(Ask(c_.get(), SQL_DESCRIBE_PARAMETER).text, u"Y");
}

TEST(GetInfoOldServers, BeforeFiveFourTheMissingItemsHaveFixedAnswers) {
  for (uint32_t minor : {2u, 3u}) {
    InfoConnection c(5, minor);
    ASSERT_EQ(c->allocateServerInfo(), 0);
    EXPECT_EQ(Ask(c.get(), SQL_MULTIPLE_ACTIVE_TXN).text, u"Y");
    EXPECT_EQ(Ask(c.get(), SQL_MAX_ROW_SIZE_INCLUDES_LONG).text, u"N");
    // The masks are answered with 0 and a success code, so a caller sees no bits set instead of an
    // unanswered type.
    for (uint16_t type : {uint16_t(104), uint16_t(108), uint16_t(112)}) {
      Answer a = Ask(c.get(), type);
      EXPECT_EQ(a.rc, 0) << type;
      EXPECT_EQ(a.kind, FW_INFO_MASK) << type;
      EXPECT_EQ(a.number, 0u) << type;
    }
  }
  InfoConnection c(5, 4);
  ASSERT_EQ(c->allocateServerInfo(), 0);
  // The values are the opposite of the fixed answers for older servers, Y, N and 0. A fixed answer
  // wrongly given to a 5.4 server would therefore show.
  c.setInt(11280, 0);
  c.setInt(11276, 1);
  c.setInt(11275, 0x3);
  EXPECT_EQ(Ask(c.get(), SQL_MULTIPLE_ACTIVE_TXN).text, u"N");
  EXPECT_EQ(Ask(c.get(), SQL_MAX_ROW_SIZE_INCLUDES_LONG).text, u"Y");
  EXPECT_EQ(Ask(c.get(), 104).number, 3u);
}

TEST(GetFunctions, FollowTheServersCatalogBitsAndOptions) {
  InfoConnection c;
  ASSERT_EQ(c->allocateServerInfo(), 0);
  auto supported = [&](uint16_t id) {
    // 77 is neither SQL_TRUE nor SQL_FALSE, so an answer that is never written fails either
    // comparison.
    SQLUSMALLINT answer = 77;
    EXPECT_EQ(c->isFunctionSupported(id, &answer), 0);
    return answer;
  };
  const struct {
    uint16_t id;
    uint32_t bit;
  } catalog[] = {{SQL_API_SQLCOLUMNPRIVILEGES, 0x1}, {SQL_API_SQLCOLUMNS, 0x2},         {SQL_API_SQLFOREIGNKEYS, 0x4},
                 {SQL_API_SQLPRIMARYKEYS, 0x8},      {SQL_API_SQLPROCEDURECOLUMNS, 0x10}, {SQL_API_SQLPROCEDURES, 0x20},
                 {SQL_API_SQLSPECIALCOLUMNS, 0x40},  {SQL_API_SQLSTATISTICS, 0x80},     {SQL_API_SQLTABLEPRIVILEGES, 0x100},
                 {SQL_API_SQLTABLES, 0x200}};
  for (const auto& k : catalog) {
    // Each function is asked twice, with every catalog bit but its own and then with its own
    // alone. For SQLTables that is 0x3FF & ~0x200 = 0x1FF, answered false, then 0x200, answered
    // true. So none of the other nine bits can decide the answer.
    c.setInt(11025, 0x3FF & ~int32_t(k.bit));
    EXPECT_EQ(supported(k.id), SQL_FALSE) << k.id;
    c.setInt(11025, int32_t(k.bit));
    EXPECT_EQ(supported(k.id), SQL_TRUE) << k.id;
  }
  for (uint16_t never : {uint16_t(42), uint16_t(46), uint16_t(50), uint16_t(51), uint16_t(55)})
    EXPECT_EQ(supported(never), SQL_FALSE) << never;
  // Item 11025 still holds only the SQLTables bit from the loop's last round, so these functions
  // do not depend on the other catalog bits.
  for (uint16_t always : {uint16_t(SQL_API_SQLEXECDIRECT), uint16_t(SQL_API_SQLGETINFO), uint16_t(SQL_API_SQLFETCHSCROLL)})
    EXPECT_EQ(supported(always), SQL_TRUE) << always;
  EXPECT_EQ(supported(SQL_API_SQLDESCRIBEPARAM), SQL_FALSE);
  c->enableDescribeParam = 1;
  EXPECT_EQ(supported(SQL_API_SQLDESCRIBEPARAM), SQL_TRUE);
  c->enableDescribeParam = 0;
  c->serverDescribesParams = 1;
  EXPECT_EQ(supported(SQL_API_SQLDESCRIBEPARAM), SQL_TRUE);
}

TEST(ConnectAttributes, TheUnsupportedOnesAnswerHYC00) {
  InfoConnection c;
  ASSERT_EQ(c->allocateServerInfo(), 0);
  SQLUINTEGER value = 0;
  for (SQLINTEGER attribute : {SQL_ATTR_PACKET_SIZE, SQLINTEGER(1053), SQLINTEGER(1054)})
    EXPECT_EQ(c->getConnectAttrCore(attribute, &value, sizeof value, nullptr), 1) << attribute;
  // Integer attributes travel in the pointer argument itself, so the cast passes the value 1 and
  // not an address. The read and write lists differ; only the packet size is refused both ways
  // here.
  for (SQLINTEGER attribute : {SQL_ATTR_PACKET_SIZE, SQLINTEGER(1047), SQLINTEGER(1048), SQLINTEGER(1049)})
    EXPECT_EQ(c->setConnectAttrCore(attribute, reinterpret_cast<SQLPOINTER>(1), 0), 1) << attribute;
  // Without a logon the server's attributes are not there to read.
  EXPECT_EQ(c->getConnectAttrCore(SQL_ATTR_AUTOCOMMIT, &value, sizeof value, nullptr), 1);
}

}  // namespace
