// The driver passes escape clauses to the server as the application wrote them: a view made
// from a text full of clauses (in a comment, so that SQLite takes it) is stored by the server
// with exactly that text, and prepared and direct execution alike send it unchanged.
#include <gtest/gtest.h>

#include <string>

#include "params_support.h"

namespace {

using drvtest::Describe;
using drvtest::ParamsTest;
using drvtest::RecordsOf;

class EscapePassThroughTest : public ParamsTest {
 protected:
  // The text SQLite keeps for the view: what the server was sent.
  std::string StoredText(CorvantisConnection* c, const char16_t* view) {
    CorvantisStatement* s = Statement(c);
    if (s == nullptr) return "(no statement)";
    std::u16string query = std::u16string(u"SELECT sql FROM sqlite_master WHERE name = '") + view + u"'";
    if (ExecDirect(s, query) != SQL_SUCCESS || s->fetch() != SQL_SUCCESS) return Describe(RecordsOf(s->diagnostics));
    char text[512] = {};
    SQLLEN length = 0;
    if (s->getData(1, SQL_C_CHAR, text, sizeof text, &length) != SQL_SUCCESS) return Describe(RecordsOf(s->diagnostics));
    return std::string(text);
  }
};

// Clauses the framework's own processor would rewrite or refuse ({d 'bad'} is no date).
const char kClauses[] = " /* {fn UCASE(name)} {d 'bad'} {oj a LEFT OUTER JOIN b ON 1=1} {?= call p(?)} "
                        "--(*vendor(Microsoft),product(ODBC) fn pi *)-- {fn ucase( */";

TEST_F(EscapePassThroughTest, TheServerGetsTheTextAsWritten) {
  CorvantisConnection* c = Connect();
  ASSERT_NE(c, nullptr);
  const std::string direct = std::string("CREATE VIEW v1 AS SELECT 1 AS a") + kClauses;
  ASSERT_TRUE(Run(c, std::u16string(direct.begin(), direct.end())));
  EXPECT_EQ(StoredText(c, u"v1"), direct);

  const std::string prepared = std::string("CREATE VIEW v2 AS SELECT 2 AS a") + kClauses;
  CorvantisStatement* s = Statement(c);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(Prepare(s, std::u16string(prepared.begin(), prepared.end())), SQL_SUCCESS)
      << Describe(RecordsOf(s->diagnostics));
  ASSERT_TRUE(SQL_SUCCEEDED(s->execute())) << Describe(RecordsOf(s->diagnostics));
  EXPECT_EQ(StoredText(c, u"v2"), prepared);
}

}  // namespace
