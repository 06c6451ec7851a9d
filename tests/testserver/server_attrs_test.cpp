// Admin sub-verb 106's server data-source attributes in-process: the answers a SQLite server
// gives, the data source the session named, the logon rule, and the settings a test uses to send
// an unlisted id or a wrong value type.
#include "server_attrs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VOCV/voattrl.h"
#include "config.h"
#include "core_dispatch.h"

namespace crvtestsrv {
namespace {

// One answered attribute, copied out of the list. `type` says which of the two values counts:
// `text` stays empty unless it is a string, and `number` stays 0 unless it is an integer.
struct Answer {
  int32_t id;
  int32_t type;
  std::string text;
  int32_t number;
};

class ServerAttrs : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(setDatabaseKey(config, "sales", "path", ":memory:").empty());
    ASSERT_EQ(VORN_AttrList_Create(&request), 0);
    ASSERT_EQ(VORN_AttrList_Create(&answer), 0);
  }
  void TearDown() override {
    VORN_AttrList_Destroy(request);
    VORN_AttrList_Destroy(answer);
  }
  // Both lists are reset first, so a test can ask several times. Each wanted id travels as the
  // integer value of an attribute whose own id is 1. The results are copies and stay valid after
  // the next call resets the lists.
  std::vector<Answer> Ask(std::vector<int32_t> ids) {
    VORN_AttrList_Reset(request);
    VORN_AttrList_Reset(answer);
    for (int32_t id : ids) EXPECT_NE(VORN_AttrList_AddInt(&request, 1, id), nullptr);
    EXPECT_TRUE(answerServerAttributes(config, session, request, &answer));
    std::vector<Answer> out;
    for (const VORN_Attr* a = VORN_AttrList_GetFirst(answer); a != nullptr; a = VORN_AttrList_GetNext(answer, a)) {
      const int32_t type = VORN_Attr_GetType(a);
      out.push_back({a->id, type, type == VORN_ATTR_STRING ? VORN_Attr_GetString(a) : "",
                     type == VORN_ATTR_INT ? VORN_Attr_GetInt(a) : 0});
    }
    return out;
  }

  ServerConfig config;
  // Lasts through a whole test, so a data source name set in its properties applies to each later
  // Ask().
  SessionState session;
  VORN_AttrList* request = nullptr;
  VORN_AttrList* answer = nullptr;
};

TEST_F(ServerAttrs, TheDriversRequestInItsOrder) {
  const auto got = Ask({36, 29, 69, 142, 70, 71, 72, 195, 196, 237, 238, 239, 175, 271, 77});
  // No data source named: no 36.  The server answers what it has an opinion on, in order.
  const std::vector<std::pair<int32_t, int32_t>> expected = {{29, 0}, {69, 0}, {142, 0}, {71, 0},
                                                             {72, 1}, {195, 7}, {196, 0}};
  // Fifteen ids are asked and eight answered: the seven integers above, and 77, which is a string
  // and is checked on its own below.
  ASSERT_EQ(got.size(), expected.size() + 1);
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(got[i].id, expected[i].first);
    EXPECT_EQ(got[i].type, VORN_ATTR_INT);
    EXPECT_EQ(got[i].number, expected[i].second) << got[i].id;
  }
  EXPECT_EQ(got.back().id, 77);
  EXPECT_EQ(got.back().text, "DBMSLogon(UID,PWD)");
}

TEST_F(ServerAttrs, DatabaseOfTheNamedDataSource) {
  // A null `answered` means that the reply must leave the attribute out, not send it empty.
  struct Case {
    const char* named;
    const char* answered;
  } cases[] = {{"sales", "sales"}, {"SALES", "sales"}, {"other", nullptr}, {"", nullptr}};
  for (const Case& k : cases) {
    // The name is matched without regard to case, and the answer has the configured spelling:
    // "SALES" gives "sales".
    session.properties.texts[2016] = k.named;
    const auto got = Ask({36});
    if (k.answered == nullptr) {
      EXPECT_TRUE(got.empty()) << k.named;
    } else {
      ASSERT_EQ(got.size(), 1u) << k.named;
      EXPECT_EQ(got[0].id, 36);
      EXPECT_EQ(got[0].type, VORN_ATTR_STRING);
      EXPECT_EQ(got[0].text, k.answered);
    }
  }
}

TEST_F(ServerAttrs, MechanismStillAnswered) {
  const auto got = Ask({76});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].text, "UserPw");
}

TEST_F(ServerAttrs, SettingsReplaceAndAdd) {
  // A setting reads id:type:value. This one adds an id that nobody asks for; the next turns the
  // integer answer for 29 into a string.
  ASSERT_TRUE(setServerKey(config, "server_attribute", "500:int:1").empty());
  ASSERT_TRUE(setServerKey(config, "server_attribute", "29:text:x").empty());
  ASSERT_TRUE(setServerKey(config, "dbms_logon_rule", "dbmslogon(dbuid,dbpwd)").empty());
  const auto got = Ask({29, 77});
  // Two ids asked, three answers: 29 replaced in its place, 77 with the configured rule, and 500
  // added at the end.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].id, 29);
  EXPECT_EQ(got[0].type, VORN_ATTR_STRING);
  EXPECT_EQ(got[0].text, "x");
  EXPECT_EQ(got[1].text, "dbmslogon(dbuid,dbpwd)");
  EXPECT_EQ(got[2].id, 500);
  EXPECT_EQ(got[2].number, 1);
  // An empty rule is not answered.
  ASSERT_TRUE(setServerKey(config, "dbms_logon_rule", "").empty());
  EXPECT_EQ(Ask({77}).size(), 1u);  // only the unlisted 500
}

TEST_F(ServerAttrs, MalformedSettingsAreRefused) {
  // Covers missing parts, an id that is no number or not above zero, an unknown type, and an
  // integer that is empty or has trailing characters.
  for (const char* bad : {"", "500", "500:int", "x:int:1", "0:int:1", "500:float:1", "500:int:1x", "500:int:",
                          "-3:text:a"}) {
    EXPECT_FALSE(setServerKey(config, "server_attribute", bad).empty()) << bad;
  }
  EXPECT_FALSE(setServerKey(config, "server_attribute", "500:text:" + std::string(257, 'a')).empty());
  // A refused setting must leave nothing behind, and the loop below counts on starting from an
  // empty list.
  EXPECT_TRUE(config.serverAttributes.empty());
  for (size_t i = 0; i < kMaxServerAttributeOverrides; ++i)
    ASSERT_TRUE(setServerKey(config, "server_attribute", std::to_string(600 + i) + ":int:1").empty());
  // Well formed, so it is refused only because the list is full.
  EXPECT_FALSE(setServerKey(config, "server_attribute", "999:int:1").empty());
}

}  // namespace
}  // namespace crvtestsrv
