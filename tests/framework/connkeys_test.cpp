// The warnings about connect-string keywords that nobody read: the routine on a parsed list, and
// a connect with an unknown keyword.
#include <gtest/gtest.h>

#include <string>

#include "connect_double.h"
#include "framework/connkeys.h"
#include "fwtest.h"
#include "hxutilw/odbcenv.h"
#include "hxutilw/rtpairs.h"

namespace {

using fwtest::stateOf;
using fwtest::textOf;

// Checks that connect-string keywords count as unread until something looks them up. The first
// test parses a list, looks up two of its four keywords and calls warnInvalidConnectAttributes
// directly, between pushing and popping the error list that receives the warnings. The second lets
// driverConnect of a scripted connection do the reading. wide() hands out the string's own buffer,
// so the string has to outlive the call.
SQLWCHAR* wide(std::u16string& text) { return reinterpret_cast<SQLWCHAR*>(&text[0]); }

TEST(UnreadKeywords, EachKeywordNobodyReadIsReportedOnce) {
  fwtest::Handles h;
  const std::u16string text = u"DSN=x;FOO=1;uid=u;Bar=2";
  RtValuePairsW list(RtStringViewW(text.data(), static_cast<uint32_t>(text.size())), u';', nullptr, 1);
  ASSERT_EQ(list.parse(), 0);
  // The lookup itself marks a keyword as read. UID finds the lower-case uid, so case does not
  // matter.
  ASSERT_NE(list.getValueZ(u"DSN"), nullptr);
  ASSERT_NE(list.getValueZ(u"UID"), nullptr);
  pushErrorList(&h.conn->diagnostics);
  warnInvalidConnectAttributes(&list);
  // Called again it names them again: the cursor starts over.
  warnInvalidConnectAttributes(&list);
  // A null list adds nothing: two unread keywords over two calls make the 4 records expected
  // below.
  warnInvalidConnectAttributes(nullptr);
  popErrorList();
  ASSERT_EQ(h.conn->diagnostics.diagCount(), 4);
  const char16_t* expected[] = {u"FOO", u"Bar", u"FOO", u"Bar"};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(stateOf(h.conn->diagnostics, i + 1), "01S00");
    const std::u16string message = textOf(h.conn->diagnostics, i + 1);
    EXPECT_NE(message.find(u"Invalid attribute in connection string: " + std::u16string(expected[i]) + u"."),
              std::u16string::npos)
        << std::string(message.begin(), message.end());
  }
}

TEST(UnreadKeywords, AConnectWithAnUnknownKeywordSucceedsWithOneWarning) {
  hxtest::OdbcEnv odbc("", 1252);
  fwtest::ScriptedHandles h;
  // The connect itself reads DRIVER, HST and PRT, which leaves FOO as the one unread keyword.
  std::u16string in = u"DRIVER={d};HST=p;PRT=1;FOO=1";
  SQLWCHAR out[256];
  SQLSMALLINT length = 0;
  // failHost is empty, so the open succeeds and the warning alone turns the result into
  // SQL_SUCCESS_WITH_INFO.
  EXPECT_EQ(h.conn->driverConnect(nullptr, wide(in), SQL_NTS, out, 256, &length, SQL_DRIVER_NOPROMPT),
            SQL_SUCCESS_WITH_INFO);
  ASSERT_EQ(h.conn->diagnostics.diagCount(), 1);
  EXPECT_EQ(stateOf(h.conn->diagnostics, 1), "01S00");
  EXPECT_NE(textOf(h.conn->diagnostics, 1).find(u"Invalid attribute in connection string: FOO."),
            std::u16string::npos);
  EXPECT_TRUE((h.conn->flagsA & BaseConnection::Connected) != 0);
}

}  // namespace
