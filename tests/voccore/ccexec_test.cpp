// The execution verbs against the scripted peer: request bodies decoded field by field,
// replies scripted (server diagnostics, failing items, hostile counts and lengths), deferral in
// chained messages, output parameters bounded by their buffers, and the allocation-failure walk
// over ExecDirect with parameters.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <string>
#include <thread>
#include <vector>

#include "exec_fixture.h"
#include "voccore/ccexec.h"
#include "voccore/ccpbind.h"

namespace {

using namespace crvtest;

class ExecTest : public ExecFixture {};

// An Exec reply body: row count, two status words, then the output presence word.
Bytes ExecBody(int32_t rows, int16_t s1, int16_t s2, const Bytes& outputs = Be32(0)) {
  return Cat({Ci(rows), Ci(s1), Ci(s2), outputs});
}

TEST_F(ExecTest, AssociateSendsTheTextAndDropsTheDescriptions) {
  k_->columnDescriptions.received = 1;
  k_->parameterDescriptions.received = 1;
  EXPECT_EQ(KTAssociate(cursor_, "SELECT a FROM t"), 0);
  auto items = SentItems();
  ASSERT_EQ(Verbs(items), std::vector<uint32_t>{1});
  EXPECT_EQ(items[0].body, Cat({Cu(5), Str("SELECT a FROM t")}));
  EXPECT_EQ(k_->columnDescriptions.received, 0);
  EXPECT_EQ(k_->parameterDescriptions.received, 0);
}

TEST_F(ExecTest, AssociateWithoutTextIsRefusedBeforeAnyTraffic) {
  ASSERT_EQ(STR_Set(&k_->deferredText, "old", nullptr), 0);
  EXPECT_EQ(KTAssociate(cursor_, nullptr), 2);
  EXPECT_EQ(Numbers(cursor_, 3), std::vector<int32_t>{108});
  EXPECT_EQ(SentSinceSetUp(), 0u);
  EXPECT_EQ(STR_GetLength(&k_->deferredText), 0u);
}

TEST_F(ExecTest, ExecSendsTheParametersOfSetZeroAndReadsTheCounts) {
  int32_t number = 42;
  char text[8] = "abc";
  int32_t lengths[2] = {0, 3};
  int32_t nullIndicator = -1;
  std::vector<CL_VarDef> defs = {Param(1, 2, 3, 4, &number, &lengths[0], nullptr),
                                 Param(2, 6, 4, 8, text, &lengths[1], nullptr),
                                 Param(3, 2, 3, 4, nullptr, nullptr, &nullIndicator)};
  ASSERT_EQ(Define(defs), 0);
  TakeDefinitionsAsSent();
  Script(ChainReply(9, 0, 0, {{14, ExecBody(3, 0, 1)}, {10, {}}}));
  int32_t rows = 0;
  int16_t s1 = 0, s2 = 0;
  ASSERT_EQ(KTExec(cursor_, "C1", &rows, &s1, &s2, 0), 0);
  auto items = SentItems();
  ASSERT_EQ(Verbs(items), (std::vector<uint32_t>{14, 10}));
  // Indicator 0 and the int; indicator 0 and the text; the null sends only 0xFF.
  EXPECT_EQ(items[0].body, Cat({Cu(5), Str("C1"), Ci(0), Be32(42), Ci(0), Str("abc"), Bytes{0xFF}}));
  EXPECT_EQ(rows, 3);
  EXPECT_EQ(s1, 0);
  EXPECT_EQ(s2, 1);
}

// The caller's length must stay inside the element its data buffer holds for the set: the
// element is the descriptor's value size (the declared length times the character size).
TEST_F(ExecTest, InputLengthsOutsideTheElementAreRefused) {
  struct Case {
    const char* name;
    int32_t beyond;  // added to the value size; INT32_MIN: a negative length
    uint32_t result;
  } cases[] = {{"the whole element", 0, 0}, {"one beyond", 1, 2}, {"negative", INT32_MIN, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<char> text(64, 'w');
    int32_t length = 0;
    CCCNTXT_FreeVars(k_, 2);
    std::vector<CL_VarDef> defs = {Param(1, 2, 4, 4, text.data(), &length, nullptr)};
    ASSERT_EQ(Define(defs), 0);
    ASSERT_LE(k_->parameters[0]->valueSize, 32u);
    length = c.beyond == INT32_MIN ? -3 : int32_t(k_->parameters[0]->valueSize) + c.beyond;
    TakeDefinitionsAsSent();
    size_t before = Sent().size();
    if (c.result == 0) Script(ChainReply(9, 0, 0, {{14, ExecBody(1, 0, 0)}, {10, {}}}));
    EXPECT_EQ(uint32_t(KTExec(cursor_, "", nullptr, nullptr, nullptr, 0)), c.result);
    if (c.result != 0) {
      EXPECT_EQ(Numbers(cursor_, 3), std::vector<int32_t>{108});
      EXPECT_EQ(Sent().size(), before);
    }
  }
}

TEST_F(ExecTest, NonNullInputWithoutBuffersIsDiagnostic108) {
  int32_t indicator = 0;
  std::vector<CL_VarDef> defs = {Param(1, 2, 3, 4, nullptr, nullptr, &indicator)};
  ASSERT_EQ(Define(defs), 0);
  TakeDefinitionsAsSent();
  EXPECT_EQ(KTExec(cursor_, "", nullptr, nullptr, nullptr, 0), 2);
  EXPECT_EQ(Numbers(cursor_, 3), std::vector<int32_t>{108});
  EXPECT_EQ(SentSinceSetUp(), 0u);
}

TEST_F(ExecTest, ExecDirectSendsTextNameAndParameters) {
  int32_t v = -5;
  int32_t length = 4;
  std::vector<CL_VarDef> defs = {Param(1, 2, 3, 4, &v, &length, nullptr)};
  ASSERT_EQ(Define(defs), 0);
  TakeDefinitionsAsSent();
  k_->parameterDescriptions.received = 1;
  Script(ChainReply(9, 0, 0, {{34, ExecBody(1, 0, 0)}, {10, {}}}));
  int32_t rows = 0;
  ASSERT_EQ(KTExecDirect(cursor_, "INSERT INTO t VALUES (?)", nullptr, &rows, nullptr, nullptr, 0), 0);
  auto items = SentItems();
  ASSERT_EQ(Verbs(items), (std::vector<uint32_t>{34, 10}));
  EXPECT_EQ(items[0].body, Cat({Cu(5), Str("INSERT INTO t VALUES (?)"), Bytes{0}, Ci(0), Be32(-5)}));
  EXPECT_EQ(rows, 1);
  EXPECT_EQ(k_->parameterDescriptions.received, 0);
}

// Without its columns described, an Exec asks for them in the same message; once they are,
// it does not.
TEST_F(ExecTest, AutomaticDescribeOnlyWhileTheColumnsAreNotDescribed) {
  k_->columnDescriptions.received = 1;
  Script(ChainReply(9, 0, 0, {{14, ExecBody(0, 0, 0)}}));
  ASSERT_EQ(KTExec(cursor_, "", nullptr, nullptr, nullptr, 0), 0);
  EXPECT_EQ(Verbs(SentItems()), std::vector<uint32_t>{14});
}

TEST_F(ExecTest, DeferredExecRidesAheadOfTheCursorsNextRequest) {
  int32_t rows = 77;
  int16_t s1 = 0, s2 = 0;
  ASSERT_EQ(KTExec(cursor_, "CN", &rows, &s1, &s2, 1), 0);
  EXPECT_EQ(rows, -1);
  EXPECT_EQ(s1, 2);
  EXPECT_EQ(s2, 2);
  EXPECT_EQ(SentSinceSetUp(), 0u);
  EXPECT_NE(k_->header.pending & CCCNTXT_PENDING_EXEC, 0u);
  // The next request of the cursor carries it; the automatic describe follows only a real Exec
  // or ExecDirect, as the chain writer's table has it.
  Script(ChainReply(9, 0, 0, {{14, ExecBody(9, 0, 0)}, {4, {}}}));
  ASSERT_EQ(KTCloseCursor(cursor_), 0);
  auto items = SentItems();
  ASSERT_EQ(Verbs(items), (std::vector<uint32_t>{14, 4}));
  EXPECT_EQ(items[0].body, Cat({Cu(5), Str("CN")}));
  EXPECT_EQ(k_->header.pending & CCCNTXT_PENDING_EXEC, 0u);
  EXPECT_EQ(STR_GetLength(&k_->deferredCursorName), 0u);
  // The caller's cells went back to it long ago.
  EXPECT_EQ(rows, -1);
}

TEST_F(ExecTest, ServerErrorOnADeferredItemIsReportedOnTheCarrier) {
  ASSERT_EQ(KTExecDirect(cursor_, "SELEKT", "", nullptr, nullptr, nullptr, 1), 0);
  Script(ChainReply(9, 2, 1, {{34, ExecBody(-1, 2, 2)}, {11, ServerDiag("[42000] syntax error", 77)}, {4, {}}}));
  EXPECT_EQ(KTCloseCursor(cursor_), 2);
  auto records = Diagnostics(cursor_, 3);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_STREQ(records[0].text, "[42000] syntax error");
  EXPECT_EQ(k_->header.pending & CCCNTXT_PENDING_EXECDIRECT, 0u);
  EXPECT_EQ(STR_GetLength(&k_->deferredText), 0u);
}

// A later deferred execution replaces an earlier one; each item carries what was stored.
TEST_F(ExecTest, DeferredExecutionsReplaceEachOther) {
  struct Case {
    const char* name;
    std::function<int32_t()> defer;
    uint32_t verb;
    Bytes body;
  } cases[] = {
      {"Exec after ExecRSN", [&] { KTExecRSN(cursor_, 11, 1); return KTExec(cursor_, "X", nullptr, nullptr, nullptr, 1); },
       14, Cat({Cu(5), Str("X")})},
      {"ExecDirect after Exec",
       [&] {
         KTExec(cursor_, "X", nullptr, nullptr, nullptr, 1);
         return KTExecDirect(cursor_, "SELECT 1", "Y", nullptr, nullptr, nullptr, 1);
       },
       34, Cat({Cu(5), Str("SELECT 1"), Str("Y")})},
      {"ExecRSN after ExecDirect",
       [&] {
         KTExecDirect(cursor_, "SELECT 1", "Y", nullptr, nullptr, nullptr, 1);
         return KTExecRSN(cursor_, 11, 1);
       },
       35, Bytes{0x0B, 0x05}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.defer(), 0);
    Bytes reply = c.verb == 35 ? Be32(0) : ExecBody(0, 0, 0);
    Script(ChainReply(9, 0, 0, {{c.verb, reply}, {4, {}}}));
    ASSERT_EQ(KTCloseCursor(cursor_), 0);
    auto items = SentItems();
    ASSERT_EQ(Verbs(items), (std::vector<uint32_t>{c.verb, 4}));
    EXPECT_EQ(items[0].body, c.body);
    EXPECT_EQ(k_->header.pending & (CCCNTXT_PENDING_EXEC | CCCNTXT_PENDING_EXECDIRECT | CCCNTXT_PENDING_EXECRSN), 0u);
  }
}

TEST_F(ExecTest, OutsideChainModeADeferredExecGoesAtOnce) {
  c_->chainMode = 0;
  Script(PlainReply(9, 0, ExecBody(2, 0, 0)));
  int32_t rows = 0;
  ASSERT_EQ(KTExec(cursor_, "", &rows, nullptr, nullptr, 1), 0);
  EXPECT_EQ(rows, 2);
  EXPECT_EQ(k_->header.pending & CCCNTXT_PENDING_EXEC, 0u);
  uint32_t verb = 0;
  Bytes body;
  ASSERT_TRUE(ParsePlain(Sent().back(), &verb, &body));
  EXPECT_EQ(verb, 14u);
}

TEST_F(ExecTest, ExecRsnBodyStartsWithTheNumberAndTheCursor) {
  Script(ChainReply(9, 0, 0, {{35, Be32(0)}}));
  ASSERT_EQ(KTExecRSN(cursor_, 11, 0), 0);
  auto items = SentItems();
  ASSERT_EQ(Verbs(items), std::vector<uint32_t>{35});
  EXPECT_EQ(items[0].body, (Bytes{0x0B, 0x05}));
}

// Status 2 still carries the counts, which are read; the output values are not.
TEST_F(ExecTest, ErrorReplyReadsTheCountsButNotTheOutputs) {
  int32_t out = 1234, outLength = 0, outIndicator = 0;
  std::vector<CL_VarDef> defs = {Param(1, 5, 3, 4, &out, &outLength, &outIndicator)};
  ASSERT_EQ(Define(defs), 0);
  TakeDefinitionsAsSent();
  k_->columnDescriptions.received = 1;
  Script(ChainReply(9, 2, 1, {{14, ExecBody(0, 1, 1, Cat({Be32(1), Ci(0), Be32(99)}))},
                              {11, ServerDiag("[23000] constraint", 5)}}));
  int32_t rows = 0;
  int16_t s1 = 0, s2 = 0;
  EXPECT_EQ(KTExec(cursor_, "", &rows, &s1, &s2, 0), 2);
  EXPECT_EQ(rows, 0);
  EXPECT_EQ(s1, 1);
  EXPECT_EQ(out, 1234);
  ASSERT_EQ(Diagnostics(cursor_, 3).size(), 1u);
}

TEST_F(ExecTest, OutputParametersLandInElementZeroClippedToTheirElement) {
  int32_t number = 0, numberLength = -9, numberIndicator = -9;
  // The element is the value size: four characters of up to its largest size each.
  char text[65];
  std::memset(text, '?', sizeof text);
  int32_t textLength = -9, textIndicator = -9;
  int32_t nul = 5, nulLength = -9, nulIndicator = -9;
  std::vector<CL_VarDef> defs = {Param(1, 5, 3, 4, &number, &numberLength, &numberIndicator),
                                 Param(2, 6, 4, 4, text, &textLength, &textIndicator),
                                 Param(3, 5, 3, 4, &nul, &nulLength, &nulIndicator)};
  ASSERT_EQ(Define(defs), 0);
  TakeDefinitionsAsSent();
  k_->columnDescriptions.received = 1;
  const uint32_t element = k_->parameters[1]->valueSize;
  ASSERT_LT(element, 60u);
  const std::string sent(element + 5, 't');
  // The input/output text goes out as its own value first.
  textIndicator = -1;
  Script(ChainReply(9, 0, 0, {{14, ExecBody(1, 0, 0, Cat({Be32(1), Ci(0), Be32(99), Ci(0), Str(sent), Ci(-1)}))}}));
  ASSERT_EQ(KTExec(cursor_, "", nullptr, nullptr, nullptr, 0), 0);
  EXPECT_EQ(number, 99);
  EXPECT_EQ(numberLength, 4);
  EXPECT_EQ(numberIndicator, 0);
  EXPECT_EQ(std::string(text, element), sent.substr(0, element));
  EXPECT_EQ(text[element], '?');
  EXPECT_EQ(textLength, int32_t(element));
  EXPECT_EQ(textIndicator, 0);
  EXPECT_EQ(nulIndicator, -1);
  EXPECT_EQ(nul, 5);
}

// Hostile or broken output sections: the call fails with a diagnostic and nothing is written
// beyond the buffers.  Outside chain mode, so that the reply ends where the body does.
TEST_F(ExecTest, BrokenOutputSectionsFail) {
  struct Case {
    const char* name;
    Bytes outputs;
    uint32_t result;
  } cases[] = {
      {"no presence word at all", {}, 0},
      {"presence other than 1", Be32(7), 0},
      {"value cut short", Cat({Be32(1), Ci(0), Bytes{5, 'a'}}), 2},
      {"text announcing a gigabyte", Cat({Be32(1), Ci(0), Bytes{0xFF, 0x40, 0, 0, 0}}), 2},
      {"presence cut short", Bytes{0, 0}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CCCNTXT_FreeVars(k_, 2);
    char text[64] = {};
    int32_t length = 0, indicator = 0;
    std::vector<CL_VarDef> defs = {Param(1, 5, 4, 4, text, &length, &indicator)};
    ASSERT_EQ(Define(defs), 0);
    TakeDefinitionsAsSent();
    k_->columnDescriptions.received = 1;
    c_->chainMode = 0;
    Script(PlainReply(9, 0, ExecBody(1, 0, 0, c.outputs)));
    EXPECT_EQ(uint32_t(KTExec(cursor_, "", nullptr, nullptr, nullptr, 0)), c.result);
    c_->chainMode = 1;
    if (c.result != 0) {
      EXPECT_FALSE(Diagnostics(cursor_, 3).empty());
    }
  }
}

TEST_F(ExecTest, OutputWithoutBuffersIsDiagnostic108) {
  int32_t number = 0;
  std::vector<CL_VarDef> defs = {Param(1, 5, 3, 4, &number, nullptr, nullptr)};
  ASSERT_EQ(Define(defs), 0);
  TakeDefinitionsAsSent();
  k_->columnDescriptions.received = 1;
  Script(ChainReply(9, 0, 0, {{14, ExecBody(1, 0, 0, Cat({Be32(1), Ci(0), Be32(99)}))}}));
  EXPECT_EQ(KTExec(cursor_, "", nullptr, nullptr, nullptr, 0), 2);
  EXPECT_EQ(Numbers(cursor_, 3), std::vector<int32_t>{108});
}

TEST_F(ExecTest, ExecArraySendsEverySetAndFillsThePerSetCounts) {
  int32_t values[3] = {10, 20, 30};
  int32_t lengths[3] = {4, 4, 4};
  int32_t indicators[3] = {0, -1, 0};
  std::vector<CL_VarDef> defs = {Param(1, 2, 3, 4, values, lengths, indicators)};
  ASSERT_EQ(Define(defs), 0);
  TakeDefinitionsAsSent();
  Script(ChainReply(9, 0, 0, {{47, Cat({Ci(2), Ci(3), Ci(1), Ci(0), Ci(1)})}}));
  int32_t rows = 0, counts[4] = {-7, -7, -7, -7}, k = 0;
  ASSERT_EQ(KTExecArray(cursor_, 3, &rows, counts, &k), 0);
  auto items = SentItems();
  ASSERT_EQ(Verbs(items), std::vector<uint32_t>{47});
  EXPECT_EQ(items[0].body, Cat({Cu(5), Ci(3), Ci(0), Be32(10), Ci(-1), Ci(0), Be32(30)}));
  EXPECT_EQ(rows, 2);
  EXPECT_EQ(k, 3);
  EXPECT_EQ(counts[0], 1);
  EXPECT_EQ(counts[1], 0);
  EXPECT_EQ(counts[2], 1);
  EXPECT_EQ(counts[3], -7);
}

// The per-set counts a reply announces are clamped to the caller's sets; the excess is read and
// dropped so what follows stays in step.  Counts the rest of the reply cannot hold fail.
TEST_F(ExecTest, ExecArrayCountsAreClampedToTheSets) {
  struct Case {
    const char* name;
    Bytes body;
    uint32_t result;
    int32_t kept;
  } cases[] = {
      {"five for two sets", Cat({Ci(9), Ci(5), Ci(1), Ci(2), Ci(3), Ci(4), Ci(5)}), 0, 2},
      {"fewer than the sets", Cat({Ci(9), Ci(1), Ci(1)}), 0, 1},
      {"a million announced", Cat({Ci(9), Bytes{0x80, 0x00, 0x0F, 0x42, 0x40}, Ci(1)}), 2, 0},
      {"negative", Cat({Ci(9), Ci(-1)}), 2, 0},
      {"cut short", Cat({Ci(9), Ci(2), Ci(1)}), 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script(ChainReply(9, 0, 0, {{47, c.body}}));
    int32_t counts[3] = {-7, -7, -7}, k = -7;
    EXPECT_EQ(uint32_t(KTExecArray(cursor_, 2, nullptr, counts, &k)), c.result);
    if (c.result == 0) {
      EXPECT_EQ(k, c.kept);
      EXPECT_EQ(counts[0], 1);
      if (c.kept > 1) {
        EXPECT_EQ(counts[1], 2);
      }
    }
    EXPECT_EQ(counts[2], -7);
  }
}

TEST_F(ExecTest, ExecArrayWithoutACountArrayDropsTheCounts) {
  Script(ChainReply(9, 0, 0, {{47, Cat({Ci(2), Ci(2), Ci(1), Ci(1)})}}));
  int32_t k = 0, rows = 0;
  ASSERT_EQ(KTExecArray(cursor_, 2, &rows, nullptr, &k), 0);
  EXPECT_EQ(rows, 2);
  EXPECT_EQ(k, 2);
  EXPECT_EQ(KTExecArray(cursor_, -1, &rows, nullptr, &k), 2);
  EXPECT_EQ(Numbers(cursor_, 3), std::vector<int32_t>{108});
}

TEST_F(ExecTest, NextResultReadsCountAndKindAndMarksTheCursor) {
  k_->columnDescriptions.received = 1;
  Script(ChainReply(9, 0, 0, {{15, Cat({Ci(4), Ci(1), Be32(0)})}}));
  int32_t rows = 0;
  int16_t kind = 0;
  ASSERT_EQ(KTNextResult(cursor_, &rows, &kind), 0);
  auto items = SentItems();
  ASSERT_EQ(Verbs(items), std::vector<uint32_t>{15});
  EXPECT_EQ(items[0].body, Cu(5));
  EXPECT_EQ(rows, 4);
  EXPECT_EQ(kind, CL_RESULT_SET);
  EXPECT_EQ(k_->newResult, 1);
  EXPECT_EQ(k_->columnDescriptions.received, 0);
  // A result kind the reply never got to stays "none returned" (outside chain mode the reply
  // ends where the body does).
  c_->chainMode = 0;
  Script(PlainReply(9, 0, Ci(4)));
  EXPECT_EQ(KTNextResult(cursor_, &rows, &kind), 2);
  EXPECT_EQ(kind, CL_RESULT_NONE_RETURNED);
  EXPECT_EQ(rows, -1);
}

TEST_F(ExecTest, ImmediateSendsEveryStatementAndReadsTheCounts) {
  const char* statements[] = {"CREATE TABLE t (a INT)", "INSERT INTO t VALUES (1)"};
  Script(ChainReply(9, 0, 0, {{30, Cat({Ci(0), Ci(0), Ci(1), Ci(0)})}}));
  int32_t counts[2] = {7, 7}, failing = 9;
  int16_t word = 9;
  ASSERT_EQ(KTImmediate(logon_, 2, statements, counts, &failing, &word), 0);
  auto items = SentItems();
  ASSERT_EQ(Verbs(items), std::vector<uint32_t>{30});
  EXPECT_EQ(items[0].body, Cat({Cu(3), Ci(2), Str(statements[0]), Str(statements[1])}));
  EXPECT_EQ(counts[0], 0);
  EXPECT_EQ(counts[1], 1);
  EXPECT_EQ(failing, 0);
  EXPECT_EQ(word, 0);
}

TEST_F(ExecTest, ImmediateRefusalsComeBeforeAnyTraffic) {
  const char* statements[] = {"A", nullptr};
  int32_t counts[2] = {7, 7}, failing = 9;
  int16_t word = 9;
  EXPECT_EQ(KTImmediate(logon_, 2, statements, counts, &failing, &word), 2);
  EXPECT_EQ(Numbers(logon_, 2), std::vector<int32_t>{108});
  EXPECT_EQ(failing, 2);
  EXPECT_EQ(counts[0], -1);
  EXPECT_EQ(counts[1], -1);
  EXPECT_EQ(word, 2);
  EXPECT_EQ(KTImmediate(logon_, -1, statements, nullptr, &failing, &word), 2);
  EXPECT_EQ(Numbers(logon_, 2), std::vector<int32_t>{241});
  EXPECT_EQ(KTImmediate(logon_, 1, nullptr, nullptr, &failing, &word), 2);
  EXPECT_EQ(Numbers(logon_, 2), std::vector<int32_t>{108});
  EXPECT_EQ(SentSinceSetUp(), 0u);
}

TEST_F(ExecTest, ImmediateRepliesAreCheckedAgainstTheStatementsSent) {
  const char* statements[] = {"A", "B"};
  struct Case {
    const char* name;
    int32_t status;
    Bytes body;
    uint32_t result;
    int32_t failing;
  } cases[] = {
      {"failing statement 2 with status 2", 2, Cat({Ci(2), Ci(1), Ci(-1), Ci(1)}), 2, 2},
      {"counts cut short", 0, Cat({Ci(0), Ci(1)}), 2, 0},
      {"failing number beyond the list", 0, Cat({Ci(40), Ci(1), Ci(1), Ci(0)}), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script(ChainReply(9, c.status, c.status == 0 ? 0 : 1, {{30, c.body}}));
    int32_t counts[2] = {7, 7}, failing = 9;
    EXPECT_EQ(uint32_t(KTImmediate(logon_, 2, statements, counts, &failing, nullptr)), c.result);
    EXPECT_EQ(failing, c.failing);
  }
}

// Every allocation of an ExecDirect with parameters fails once in turn: the call either
// succeeds with the server's counts or fails with a diagnostic, and the cursor keeps nothing
// half-done (no pending execution, no stored text).
TEST_F(ExecTest, ExecDirectWithParametersUnderAllocationFailure) {
  char text[16] = "hello";
  int32_t number = 8, lengths[2] = {5, 4};
  std::vector<CL_VarDef> defs = {Param(1, 2, 4, 16, text, &lengths[0], nullptr),
                                 Param(2, 2, 3, 4, &number, &lengths[1], nullptr)};
  ASSERT_EQ(Define(defs), 0);
  bool reachedEnd = false;
  int failures = 0;
  for (int n = 1; n <= 200 && !reachedEnd; ++n) {
    SCOPED_TRACE(n);
    // The definitions travel with every attempt until one is answered.
    Script(ChainReply(9, 0, 0, {{7, {}}, {34, ExecBody(1, 0, 0)}, {10, {}}}));
    if ((k_->header.pending & CCCNTXT_PENDING_DEFINE_PARAMS) == 0) {
      ScriptedPeer::Get().Reset();
      ScriptedPeer::Get().Install();
      Script(ChainReply(9, 0, 0, {{34, ExecBody(1, 0, 0)}, {10, {}}}));
    }
    int32_t rows = 0;
    int32_t rc = 0;
    {
      FailNth fail(n);
      rc = KTExecDirect(cursor_, "INSERT INTO t VALUES (?, ?)", "", &rows, nullptr, nullptr, 0);
      reachedEnd = !FailNth::Fired();
    }
    if (!reachedEnd) ++failures;
    if (rc == 0) {
      EXPECT_EQ(rows, 1);
    } else {
      EXPECT_EQ(rc, 2);
      EXPECT_EQ(rows, -1);
    }
    EXPECT_EQ(k_->header.pending & CCCNTXT_PENDING_EXECDIRECT, 0u);
    EXPECT_EQ(STR_GetLength(&k_->deferredText), 0u);
    ScriptedPeer::Get().Reset();
    ScriptedPeer::Get().Install();
  }
  EXPECT_TRUE(reachedEnd);
  EXPECT_GE(failures, 1);
}

// ExecArray under every allocation failure: the caller's counts are either the server's or
// untouched, and the cursor keeps no pending execution.
TEST_F(ExecTest, ExecArrayUnderAllocationFailure) {
  int32_t values[2] = {10, 20};
  int32_t lengths[2] = {4, 4};
  std::vector<CL_VarDef> defs = {Param(1, 2, 3, 4, values, lengths, nullptr)};
  ASSERT_EQ(Define(defs), 0);
  TakeDefinitionsAsSent();
  bool reachedEnd = false;
  int failures = 0;
  for (int n = 1; n <= 200 && !reachedEnd; ++n) {
    SCOPED_TRACE(n);
    Script(ChainReply(9, 0, 0, {{47, Cat({Ci(2), Ci(2), Ci(1), Ci(1)})}}));
    int32_t rows = 0, counts[2] = {-7, -7}, k = 5;
    int32_t rc = 0;
    {
      FailNth fail(n);
      rc = KTExecArray(cursor_, 2, &rows, counts, &k);
      reachedEnd = !FailNth::Fired();
    }
    if (!reachedEnd) ++failures;
    if (rc == 0) {
      EXPECT_EQ(rows, 2);
      EXPECT_EQ(k, 2);
      EXPECT_EQ(counts[0], 1);
      EXPECT_EQ(counts[1], 1);
    } else {
      EXPECT_EQ(rc, 2);
      EXPECT_EQ(rows, -1);
      EXPECT_EQ(k, 0);
      EXPECT_EQ(counts[0], -7);
    }
    EXPECT_EQ(k_->header.pending & uint32_t(CCCNTXT_PENDING_EXEC | CCCNTXT_PENDING_EXECDIRECT |
                                            CCCNTXT_PENDING_EXECRSN), 0u);
    ScriptedPeer::Get().Reset();
    ScriptedPeer::Get().Install();
  }
  EXPECT_TRUE(reachedEnd);
  EXPECT_GE(failures, 1);
}

// A deferred ExecDirect keeps its text and name whole or not at all.
TEST_F(ExecTest, DeferredExecDirectUnderAllocationFailure) {
  bool reachedEnd = false;
  for (int n = 1; n <= 50 && !reachedEnd; ++n) {
    SCOPED_TRACE(n);
    int32_t rc = 0;
    {
      FailNth fail(n);
      rc = KTExecDirect(cursor_, "SELECT 1", "NAME", nullptr, nullptr, nullptr, 1);
      reachedEnd = !FailNth::Fired();
    }
    if (rc == 0) {
      EXPECT_NE(k_->header.pending & CCCNTXT_PENDING_EXECDIRECT, 0u);
      EXPECT_STREQ(STR_Get(&k_->deferredText), "SELECT 1");
      EXPECT_STREQ(STR_Get(&k_->deferredCursorName), "NAME");
    } else {
      EXPECT_EQ(Numbers(cursor_, 3), std::vector<int32_t>{105});
      EXPECT_EQ(k_->header.pending & CCCNTXT_PENDING_EXECDIRECT, 0u);
    }
    k_->header.pending &= ~uint32_t(CCCNTXT_PENDING_EXECDIRECT);
    STR_Free(&k_->deferredText, nullptr);
    STR_Free(&k_->deferredCursorName, nullptr);
  }
  EXPECT_TRUE(reachedEnd);
  EXPECT_EQ(SentSinceSetUp(), 0u);
}

// One raw chain reply item whose declared body length is the caller's, not the body's size.
Bytes RawItem(uint32_t verb, int32_t declared, const Bytes& body, int16_t trailer = -52) {
  Bytes b;
  PutCompact(b, verb);
  Put32(b, declared);
  b.insert(b.end(), body.begin(), body.end());
  PutCompactSigned(b, trailer);
  return b;
}
Bytes RawChain(int32_t status, int32_t failing, std::initializer_list<Bytes> items) {
  Bytes b;
  Put32(b, 9);
  Put32(b, status);
  Put32(b, int32_t(items.size()));
  Put32(b, failing);
  for (const Bytes& i : items) b.insert(b.end(), i.begin(), i.end());
  return b;
}

// A deferred execution's reply may end before the output presence word; the item behind it is
// not read as one.
TEST_F(ExecTest, DeferredExecWithoutOutputsAheadOfAnotherItem) {
  ASSERT_EQ(KTExec(cursor_, "CN", nullptr, nullptr, nullptr, 1), 0);
  Script(ChainReply(9, 0, 0, {{14, Cat({Ci(3), Ci(0), Ci(0)})}, {4, {}}}));
  EXPECT_EQ(KTCloseCursor(cursor_), 0);
  EXPECT_TRUE(Diagnostics(cursor_, 3).empty());
}

// Item bodies shorter than their readers need: the reader meets the end of its own item, the
// call fails with a diagnostic and nothing of the trailer or the next item lands anywhere.
TEST_F(ExecTest, ShortItemBodiesDoNotReachIntoTheNextItem) {
  int32_t out = 1234, outLength = 55, outIndicator = 77;
  std::vector<CL_VarDef> defs = {Param(1, 5, 3, 4, &out, &outLength, &outIndicator)};
  ASSERT_EQ(Define(defs), 0);
  TakeDefinitionsAsSent();
  k_->columnDescriptions.received = 1;
  // The presence word says values follow; the indicator would be the trailer's byte.
  Script(RawChain(0, 0, {RawItem(14, 7, Cat({Ci(1), Ci(0), Ci(0), Be32(1)})),
                         RawItem(11, 2, Bytes{0, 0})}));
  EXPECT_EQ(KTExec(cursor_, "", nullptr, nullptr, nullptr, 0), 2);
  EXPECT_EQ(outIndicator, 77);
  EXPECT_EQ(outLength, 55);
  EXPECT_EQ(out, 1234);
  EXPECT_FALSE(Diagnostics(cursor_, 3).empty());
}

// A deferred Open whose item is empty: the cursor id is not taken from the trailer.
TEST_F(ExecTest, EmptyDeferredOpenItemLeavesTheCursorIdAlone) {
  k_->header.pending |= CCCNTXT_PENDING_OPEN;
  k_->columnDescriptions.received = 1;
  Script(RawChain(0, 0, {RawItem(16, 0, {}), RawItem(14, 4, Cat({Ci(1), Ci(0), Ci(0), Bytes{0}}))}));
  EXPECT_EQ(KTExec(cursor_, "", nullptr, nullptr, nullptr, 0), 2);
  EXPECT_EQ(k_->serverCursorId, 5);
  EXPECT_FALSE(Diagnostics(cursor_, 3).empty());
}

// A reader that stops before the end of its item read something other than the server meant:
// the item fails with the framing diagnostic.
TEST_F(ExecTest, ItemBodiesLongerThanTheirReadersFail) {
  struct Case {
    const char* name;
    bool deferred;
  } cases[] = {{"real Exec", false}, {"deferred Exec", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    k_->columnDescriptions.received = 1;
    Bytes body = Cat({Ci(1), Ci(0), Ci(0), Be32(0), Bytes{1, 2}});
    if (c.deferred) {
      ASSERT_EQ(KTExec(cursor_, "", nullptr, nullptr, nullptr, 1), 0);
      Script(ChainReply(9, 0, 0, {{14, body}, {4, {}}}));
      EXPECT_EQ(KTCloseCursor(cursor_), 2);
    } else {
      Script(ChainReply(9, 0, 0, {{14, body}}));
      EXPECT_EQ(KTExec(cursor_, "", nullptr, nullptr, nullptr, 0), 2);
    }
    EXPECT_EQ(Numbers(cursor_, 3), std::vector<int32_t>{45});
  }
}

// Two connections on two threads execute at the same time; the core lock is released around
// each network wait, so their exchanges interleave.  Run under ThreadSanitizer.
TEST_F(ExecTest, TwoConnectionsExecuteOnTwoThreads) {
  struct Side {
    uint16_t connection = 0, logon = 0, cursor = 0;
  } sides[2];
  for (Side& s : sides) {
    ASSERT_EQ(KTAllocConnect(&s.connection), 0);
    CCCNTXT_Connection* c = ConnectionOf(s.connection);
    c->protocolLevel = 9;
    c->connected = 1;
    VORN_AttrList* attrs = nullptr;
    ASSERT_EQ(VORN_AttrList_Create(&attrs), 0);
    ScriptedPeer::Get().Script(c->session, ChainReply(9, 0, 0, {{12, Cat({Cu(3), Str("UTF-8")})}}));
    ASSERT_EQ(STR_Set(&c->clientCodePage, "UTF-8", nullptr), 0);
    ASSERT_EQ(KTLogon(s.connection, attrs, &s.logon), 0);
    VORN_AttrList_Destroy(attrs);
    ASSERT_EQ(KTOpen(s.logon, "K", &s.cursor), 0);
    ContextOf<CCCNTXT_Cursor>(s.cursor)->header.pending &= ~uint32_t(CCCNTXT_PENDING_OPEN);
  }
  // Every reply is alike, so whichever thread takes one, it answers that thread's request.
  for (Side& s : sides)
    for (int i = 0; i < 20; ++i)
      ScriptedPeer::Get().Script(ConnectionOf(s.connection)->session, ChainReply(9, 0, 0, {{35, Be32(0)}}));
  std::atomic<int> failures{0};
  auto run = [&](const Side& s) {
    char text[8] = "abc";
    int32_t length = 3;
    std::vector<CL_VarDef> defs = {Param(1, 2, 4, 8, text, &length, nullptr)};
    if (KTExtendedDefine(s.cursor, 1, defs.data()) != 0) ++failures;
    auto* k = ContextOf<CCCNTXT_Cursor>(s.cursor);
    k->parameters[0]->unsent = 0;
    k->header.pending &= ~uint32_t(CCCNTXT_PENDING_DEFINE_PARAMS);
    for (int i = 0; i < 20; ++i)
      if (KTExecRSN(s.cursor, 11, 0) != 0) ++failures;
  };
  std::thread a(run, sides[0]), b(run, sides[1]);
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
  for (Side& s : sides) {
    ConnectionOf(s.connection)->connected = 0;
    EXPECT_EQ(KTDisconnect(s.connection), 0);
  }
}

}  // namespace
