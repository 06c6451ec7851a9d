// Verb names as the traces print them, misspellings included, and the unnamed numbers.
#include <gtest/gtest.h>

#include "vobb/vspasstr.h"

// Looks up verb numbers in VSP_VerbAsString, first those with a name, then those without, which
// must give back the caller's fallback.
TEST(VerbNames, NamedAndUnnamedNumbers) {
  struct Case {
    VSP_Verb verb;
    const char* name;
  } cases[] = {
      {1, "Associate"},     {9, "FreeVariabels"}, {30, "nImmediate"},  {34, "ExecDirect"},
      {39, "RollbackToSavepoint"}, {49, "LobTruncate"}, {500, "PutVarDef"}, {501, "GetVarDef"},
      {504, "AllocConnect"}, {505, "DoConnect"},  {509, "Disconnect"},  {510, "Cancel"},
      {511, "LogMessage"},
  };
  for (const Case& c : cases) EXPECT_STREQ(c.name, VSP_VerbAsString(c.verb, "?")) << c.verb;
  const char* fallback = "unknown";
  // The comparison is by address, so the fallback pointer itself must return, not a copy. The
  // numbers sit at the edges of gaps, such as 502 and 503 between 501 and 504.
  for (VSP_Verb verb : {0, -1, 50, 499, 502, 503, 506, 507, 508, 512}) {
    EXPECT_EQ(fallback, VSP_VerbAsString(verb, fallback)) << verb;
  }
  EXPECT_EQ(nullptr, VSP_VerbAsString(503, nullptr));
}
