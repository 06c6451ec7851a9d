// Variable definitions and PartialBind against the scripted peer: the ExtendedDefine chain item
// decoded field by field, rebinding, look-ups, FreeVariabels in and out of chain mode, the
// pieces of a long value with their sizes and totals, and the allocation-failure walk over
// PartialBind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exec_fixture.h"
#include "voccore/ccexec.h"
#include "voccore/ccpbind.h"
#include "voccore/ccvardef.h"

namespace {

using namespace crvtest;

// In chain mode a definition is only stored on the cursor's context k_ and flagged as pending; it
// travels ahead of the next request. The tests therefore check the flags and counts first, and
// close the cursor where they want to see the bytes.
class VarDefTest : public ExecFixture {};

// One definition as the peer receives it. The fields stand in wire order, which is also the order
// in which the test below must read them.
struct DecodedDefinition {
  int16_t caller, type, attribute, kind;
  int32_t length;
  std::string name;
  int32_t value1, value2;
};

TEST_F(VarDefTest, TwoColumnsAndOneParameterTravelAsOneItemParameterFirst) {
  int32_t p = 0, pl = 0;
  // The first argument is the caller's own number, the second the kind: 1 for a column, 2 for a
  // parameter. The parameter comes last here, so finding it first in the request proves that the
  // order was changed.
  std::vector<CL_VarDef> defs = {Param(1, 1, 3, 4, nullptr, nullptr, nullptr, "A"),
                                 Param(2, 1, 4, 30, nullptr, nullptr, nullptr, "B"),
                                 Param(9, 2, 3, 4, &p, &pl, nullptr)};
  defs[1].attribute = 3;
  // 70000 does not fit into 16 bits, so a value1 cut to a short on its way would be noticed.
  defs[1].value1 = 70000;
  defs[1].value2 = 2;
  ASSERT_EQ(Define(defs), 0);
  EXPECT_EQ(SentSinceSetUp(), 0u);
  // The library hands out numbers separately for columns and parameters: the columns become 1 and
  // 2, and the parameter starts again at 1 although the caller called it 9.
  EXPECT_EQ(defs[0].number, 1);
  EXPECT_EQ(defs[1].number, 2);
  EXPECT_EQ(defs[2].number, 1);
  EXPECT_EQ(k_->header.pending & (CCCNTXT_PENDING_DEFINE_PARAMS | CCCNTXT_PENDING_DEFINE_COLUMNS),
            uint32_t(CCCNTXT_PENDING_DEFINE_PARAMS | CCCNTXT_PENDING_DEFINE_COLUMNS));
  // The reply has to be scripted before the call that reads it. It answers two items, the
  // definitions (7) and the close (4), because both go in one request.
  Script(ChainReply(9, 0, 0, {{7, {}}, {4, {}}}));
  ASSERT_EQ(KTCloseCursor(cursor_), 0);
  auto items = SentItems();
  ASSERT_EQ(Verbs(items), (std::vector<uint32_t>{7, 4}));
  BodyReader r(items[0].body);
  // The body opens with the server's id for the cursor, 5, and the number of definitions, 3 for
  // both kinds together.
  EXPECT_EQ(r.U16(), 5);
  EXPECT_EQ(r.Fixed32(), 3);
  std::vector<DecodedDefinition> got;
  for (int i = 0; i < 3; ++i) {
    DecodedDefinition d{};
    d.caller = r.I16();
    d.type = r.I16();
    d.attribute = r.I16();
    d.kind = r.I16();
    d.length = r.I32();
    d.name = r.Text();
    d.value1 = r.I32();
    d.value2 = r.I32();
    got.push_back(d);
  }
  EXPECT_EQ(r.Error(), 0);
  EXPECT_EQ(r.Remaining(), 0u);
  // The number on the wire is the caller's 9, not the 1 the library assigned.
  EXPECT_EQ(got[0].caller, 9);
  EXPECT_EQ(got[0].kind, 2);
  EXPECT_EQ(got[0].name, "");
  EXPECT_EQ(got[1].caller, 1);
  EXPECT_EQ(got[1].name, "A");
  EXPECT_EQ(got[2].caller, 2);
  EXPECT_EQ(got[2].type, 4);
  EXPECT_EQ(got[2].attribute, 3);
  EXPECT_EQ(got[2].length, 30);
  EXPECT_EQ(got[2].value1, 70000);
  EXPECT_EQ(got[2].value2, 2);
  // Answered: nothing travels again.
  EXPECT_EQ(k_->header.pending & (CCCNTXT_PENDING_DEFINE_PARAMS | CCCNTXT_PENDING_DEFINE_COLUMNS), 0u);
  // The marks are cleared by the answered request. If one stayed set, the definition would go out
  // again with the next request.
  EXPECT_EQ(k_->columns[0]->unsent, 0);
  EXPECT_EQ(k_->parameters[0]->unsent, 0);
}

TEST_F(VarDefTest, RefusedDefinitions) {
  std::vector<CL_VarDef> one = {Param(1, 1, 3, 4, nullptr, nullptr, nullptr)};
  struct Case {
    const char* name;
    std::function<int32_t()> call;
    int32_t number;
  } cases[] = {
      {"count -1", [&] { return KTExtendedDefine(cursor_, -1, one.data()); }, 270},
      {"no array", [&] { return KTExtendedDefine(cursor_, 1, nullptr); }, 108},
      {"outside chain mode",
       [&] {
         // The mode is put back inside the lambda, before anything is checked, so the cases after
         // this one still run in chain mode.
         c_->chainMode = 0;
         int32_t rc = KTExtendedDefine(cursor_, 1, one.data());
         c_->chainMode = 1;
         return rc;
       },
       61},
      {"bad kind",
       [&] {
         std::vector<CL_VarDef> d = {Param(1, 3, 3, 4, nullptr, nullptr, nullptr)};
         return KTExtendedDefine(cursor_, 1, d.data());
       },
       204},
      {"bad type",
       [&] {
         std::vector<CL_VarDef> d = {Param(1, 1, 12, 4, nullptr, nullptr, nullptr)};
         return KTExtendedDefine(cursor_, 1, d.data());
       },
       200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), 2);
    // The list must hold exactly this one number, so a diagnostic left over from the case before
    // would fail the comparison too.
    EXPECT_EQ(Numbers(cursor_, 3), std::vector<int32_t>{c.number});
    EXPECT_EQ(k_->columnCount + k_->parameterCount, 0);
    EXPECT_EQ(k_->header.pending, 0u);
  }
  // A count of zero is a success that does nothing, unlike -1 above.
  EXPECT_EQ(KTExtendedDefine(cursor_, 0, one.data()), 0);
  EXPECT_EQ(SentSinceSetUp(), 0u);
}

// A failure part way keeps the definitions before it, which still must travel.
TEST_F(VarDefTest, DefinitionsBeforeAFailureStayAndAreMarkedToTravel) {
  // The second definition has type 99 and fails the call, but the first has been stored by then
  // and keeps its pending flag.
  std::vector<CL_VarDef> defs = {Param(1, 1, 3, 4, nullptr, nullptr, nullptr),
                                 Param(2, 1, 99, 4, nullptr, nullptr, nullptr)};
  EXPECT_EQ(Define(defs), 2);
  EXPECT_EQ(k_->columnCount, 1);
  EXPECT_NE(k_->header.pending & CCCNTXT_PENDING_DEFINE_COLUMNS, 0u);
}

TEST_F(VarDefTest, KindSevenRebindsAParameterAndSendsNothing) {
  int32_t a = 1, b = 2, la = 4, lb = 4;
  std::vector<CL_VarDef> defs = {Param(4, 2, 3, 4, &a, &la, nullptr)};
  ASSERT_EQ(Define(defs), 0);
  // Without this the flag raised by the first Define would still be set, and the check for pending
  // == 0 below could not show that rebinding raises none.
  TakeDefinitionsAsSent();
  // Rebinding finds the parameter by the caller's number, 4, although the library numbered it 1.
  // No parameter is called 8; that entry is passed over without an error and without adding one.
  std::vector<CL_VarDef> rebind = {Param(4, CL_VARDEF_REBIND, 3, 4, &b, &lb, nullptr),
                                   Param(8, CL_VARDEF_REBIND, 3, 4, &a, &la, nullptr)};
  ASSERT_EQ(Define(rebind), 0);
  EXPECT_EQ(k_->parameterCount, 1);
  EXPECT_EQ(k_->parameters[0]->data.pointer, &b);
  EXPECT_EQ(k_->parameters[0]->lengths.pointer, &lb);
  EXPECT_EQ(k_->header.pending, 0u);
  EXPECT_EQ(SentSinceSetUp(), 0u);
}

TEST_F(VarDefTest, GetVarDefAndPutVarDef) {
  int32_t a = 0, la = 0, ia = 0, b = 0, lb = 0, ib = 0;
  // Kind 6 is kept among the parameters, so the column and this entry both get number 1, each in
  // its own list.
  std::vector<CL_VarDef> defs = {Param(1, 1, 4, 20, nullptr, nullptr, nullptr, "NAME"),
                                 Param(2, 6, 3, 4, &a, &la, &ia, "P")};
  ASSERT_EQ(Define(defs), 0);
  CL_VarDefOut out{};
  out.kind = 1;
  ASSERT_EQ(KTGetVarDef(cursor_, &out, 1), 0);
  EXPECT_EQ(out.dataType, 4);
  EXPECT_EQ(out.length, 20u);
  EXPECT_STREQ(out.name, "NAME");
  CL_VarDefOut byName{};
  byName.kind = 6;
  byName.name = "P";
  // Number 0 means look up by name; any other number picks the entry directly, as in the call
  // above.
  ASSERT_EQ(KTGetVarDef(cursor_, &byName, 0), 0);
  EXPECT_EQ(byName.data, &a);
  EXPECT_EQ(byName.indicators, &ia);
  // PutVarDef has no stub: number 1 of the parameters gets new buffers.
  uintptr_t args[] = {6, 0, reinterpret_cast<uintptr_t>(&b), reinterpret_cast<uintptr_t>(&lb),
                      reinterpret_cast<uintptr_t>(&ib)};
  ASSERT_EQ(KTDispatchRaw(500, LAMBIC_MODE_SYNC, cursor_, 1, args, 5), 0);
  // The name is still "P", but with number 1 the entry is taken by position and shows the buffers
  // just put in.
  ASSERT_EQ(KTGetVarDef(cursor_, &byName, 1), 0);
  EXPECT_EQ(byName.data, &b);
  EXPECT_EQ(byName.lengths, &lb);
  struct Case {
    const char* name;
    // There is one column, so 3 is beyond the list (202). Kind 9 is refused as such (204), and
    // number 0 with the name "none" finds nothing (203).
    uint16_t kind, number;
    int32_t diagnostic;
  } cases[] = {{"number out of range", 1, 3, 202}, {"bad kind", 9, 1, 204}, {"no such name", 1, 0, 203}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CL_VarDefOut r{};
    r.kind = c.kind;
    r.name = "none";
    EXPECT_EQ(KTGetVarDef(cursor_, &r, c.number), 2);
    EXPECT_EQ(Numbers(cursor_, 3), std::vector<int32_t>{c.diagnostic});
  }
  EXPECT_EQ(SentSinceSetUp(), 0u);
}

TEST_F(VarDefTest, FreeVariablesInChainModeTravelsWithTheNextRequest) {
  // which selects what is freed: 0 both kinds, 1 the columns, 2 the parameters. The flags are the
  // pending frees expected for it.
  struct Case {
    uint16_t which;
    uint32_t flags;
    int32_t columnsLeft, parametersLeft;
  } cases[] = {{0, CCCNTXT_PENDING_FREE_PARAMS | CCCNTXT_PENDING_FREE_COLUMNS, 0, 0},
               {1, CCCNTXT_PENDING_FREE_COLUMNS, 0, 1},
               {2, CCCNTXT_PENDING_FREE_PARAMS, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.which);
    // The cases with which 1 and 2 leave one definition behind. Without emptying the cursor first,
    // the next round would add to it and the counts would be off by one.
    CCCNTXT_FreeVars(k_, 0);
    int32_t p = 0, pl = 0;
    std::vector<CL_VarDef> defs = {Param(1, 1, 3, 4, nullptr, nullptr, nullptr), Param(1, 2, 3, 4, &p, &pl, nullptr)};
    ASSERT_EQ(Define(defs), 0);
    ASSERT_EQ(KTFreeVariables(cursor_, c.which), 0);
    EXPECT_EQ(k_->columnCount, c.columnsLeft);
    EXPECT_EQ(k_->parameterCount, c.parametersLeft);
    EXPECT_EQ(k_->header.pending & (CCCNTXT_PENDING_FREE_PARAMS | CCCNTXT_PENDING_FREE_COLUMNS), c.flags);
    // The definitions of what was freed never travel.
    EXPECT_EQ((k_->header.pending & CCCNTXT_PENDING_DEFINE_COLUMNS) != 0, c.columnsLeft == 1);
    EXPECT_EQ((k_->header.pending & CCCNTXT_PENDING_DEFINE_PARAMS) != 0, c.parametersLeft == 1);
    // What was not freed still has to be defined at the server, so its item 7 needs an answer
    // between those for the free (9) and the close (4).
    bool define = c.columnsLeft + c.parametersLeft > 0;
    std::vector<ReplyItem> reply = {{9, {}}};
    if (define) reply.push_back({7, {}});
    reply.push_back({4, {}});
    Script(ChainReply(9, 0, 0, reply));
    ASSERT_EQ(KTCloseCursor(cursor_), 0);
    auto items = SentItems();
    ASSERT_GE(items.size(), 2u);
    EXPECT_EQ(items[0].verb, 9u);
    // One free item covers both kinds: the cursor's server id, then which as the caller gave it.
    EXPECT_EQ(items[0].body, Cat({Cu(5), Ci(c.which)}));
    EXPECT_EQ(k_->header.pending, 0u);
  }
}

TEST_F(VarDefTest, FreeVariablesOnACursorWhoseOpenIsDeferredSetsNoFlag) {
  // The open itself has not travelled yet, so the server holds nothing for this cursor that could
  // be freed.
  k_->header.pending |= CCCNTXT_PENDING_OPEN;
  std::vector<CL_VarDef> defs = {Param(1, 1, 3, 4, nullptr, nullptr, nullptr)};
  ASSERT_EQ(Define(defs), 0);
  ASSERT_EQ(KTFreeVariables(cursor_, 0), 0);
  // Equality, not a bit test: the define flag raised two lines above must be gone as well, and no
  // free flag may have taken its place.
  EXPECT_EQ(k_->header.pending, uint32_t(CCCNTXT_PENDING_OPEN));
  EXPECT_EQ(KTFreeVariables(cursor_, 3), 2);
  EXPECT_EQ(Numbers(cursor_, 3), std::vector<int32_t>{204});
  EXPECT_EQ(SentSinceSetUp(), 0u);
}

TEST_F(VarDefTest, FreeVariablesOutsideChainModeIsItsOwnRequest) {
  // With the mode off the free cannot wait for another request. It goes at once and in the plain
  // form, which is why both the reply and the parsing differ from the chain tests.
  c_->chainMode = 0;
  Script(PlainReply(9, 0, {}));
  ASSERT_EQ(KTFreeVariables(cursor_, 2), 0);
  uint32_t verb = 0;
  Bytes body;
  ASSERT_TRUE(ParsePlain(Sent().back(), &verb, &body));
  EXPECT_EQ(verb, 9u);
  EXPECT_EQ(body, Cat({Cu(5), Ci(2)}));
}

// ---- PartialBind ----

struct DecodedPiece {
  uint16_t cursor;
  int32_t parameter;
  int16_t type, attribute;
  int32_t total;
  std::string name;
  int32_t indicator;
  std::string value;
};

class PartialBindTest : public ExecFixture {
 protected:
  // The PartialBind pieces of every request sent since set-up, decoded.
  std::vector<DecodedPiece> Pieces() {
    std::vector<DecodedPiece> out;
    auto sent = Sent();
    // Starting at sentBefore_ leaves out the requests made while the fixture was being set up.
    for (size_t i = sentBefore_; i < sent.size(); ++i) {
      for (const SentItem& item : SentItems(i)) {
        if (item.verb != 17) continue;
        BodyReader r(item.body);
        DecodedPiece p{};
        p.cursor = r.U16();
        p.parameter = r.I32();
        p.type = r.I16();
        p.attribute = r.I16();
        p.total = r.I32();
        p.name = r.Text();
        p.indicator = r.I32();
        // A null value ends at its indicator. Reading a text here regardless would run past the
        // end of the item.
        if (p.indicator != -1) p.value = r.Text();
        EXPECT_EQ(r.Error(), 0);
        EXPECT_EQ(r.Remaining(), 0u);
        out.push_back(p);
      }
    }
    return out;
  }
  // Binds to parameter 2 as text (type 4), without naming code pages. kind says which part of the
  // value this is; the length is passed on its own, so the data may hold any bytes.
  int32_t Bind(uint32_t kind, const std::string& value, int32_t indicator = 0) {
    return KTPartialBind(cursor_, 2, 4, 1, kind, "P", value.data(), uint32_t(value.size()), indicator, nullptr,
                         nullptr);
  }
};

TEST_F(PartialBindTest, SeventyThousandBytesGoInThreePiecesEachCarryingTheTotal) {
  // The piece sizes expected below follow from this setting: each full piece carries 31900 bytes,
  // 100 less than the message size.
  ASSERT_EQ(c_->messageSize, 32000);
  std::string value(70000, 'x');
  // The pattern repeats every 26 bytes and 31900 is not a multiple of 26, so pieces that are
  // swapped or cut at the wrong place do not join to the same string.
  for (size_t i = 0; i < value.size(); ++i) value[i] = char('a' + i % 26);
  ASSERT_EQ(Bind(CL_PIECE_WHOLE, value), 0);
  auto pieces = Pieces();
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(SentSinceSetUp(), 3u);
  std::vector<size_t> sizes;
  std::string joined;
  for (const DecodedPiece& p : pieces) {
    sizes.push_back(p.value.size());
    joined += p.value;
    EXPECT_EQ(p.total, 70000);
    EXPECT_EQ(p.cursor, 5);
    EXPECT_EQ(p.parameter, 2);
    EXPECT_EQ(p.type, 4);
    EXPECT_EQ(p.attribute, 1);
    EXPECT_EQ(p.name, "P");
  }
  // 31900 + 31900 + 6200 = 70000: only the last piece is shorter.
  EXPECT_EQ(sizes, (std::vector<size_t>{31900, 31900, 6200}));
  EXPECT_EQ(joined, value);
  EXPECT_EQ(CCPBIND_PendingCount(k_), 0);
}

// Two cursors of one connection building text values in turn: a character the first has half
// converted must neither be reset by the second's value nor leak into it.
TEST_F(PartialBindTest, TwoCursorsOfOneConnectionBuildTheirValuesInTurn) {
  uint16_t other = 0;
  ASSERT_EQ(KTOpen(logon_, "L", &other), 0);
  auto* o = ContextOf<CCCNTXT_Cursor>(other);
  ASSERT_NE(o, nullptr);
  // The second cursor is made to look opened by hand: the deferred open is dropped and it gets
  // server id 6, which tells its pieces from those of cursor_, whose id is 5.
  o->header.pending &= ~uint32_t(CCCNTXT_PENDING_OPEN);
  o->serverCursorId = 6;
  auto bind = [](uint16_t cursor, uint32_t kind, const std::string& value) {
    return KTPartialBind(cursor, 2, 4, 1, kind, "P", value.data(), uint32_t(value.size()), 0, "UTF-8",
                         "ISO-8859-1");
  };
  // The bytes C3 A9 are one character in UTF-8 and become E9 in ISO-8859-1. Split between two
  // calls, the C3 must be remembered for this value until its last part arrives.
  ASSERT_EQ(bind(cursor_, CL_PIECE_FIRST, "a\xc3"), 0);
  ASSERT_EQ(bind(other, CL_PIECE_WHOLE, "xyz"), 0);
  ASSERT_EQ(bind(cursor_, CL_PIECE_LAST, "\xa9"), 0);
  std::string mine, theirs;
  for (const DecodedPiece& p : Pieces()) (p.cursor == 5 ? mine : theirs) += p.value;
  EXPECT_EQ(theirs, "xyz");
  EXPECT_EQ(mine, "a\xe9");
}

// First, middle and last parts fill the pieces in order; only the last sends.
TEST_F(PartialBindTest, PartsCollectUntilTheLast) {
  std::string a(20000, 'a'), b(20000, 'b'), c(30000, 'c');
  ASSERT_EQ(Bind(CL_PIECE_FIRST, a), 0);
  ASSERT_EQ(Bind(CL_PIECE_MIDDLE, b), 0);
  EXPECT_EQ(SentSinceSetUp(), 0u);
  // Of the 40000 bytes so far, 31900 fill the first piece and 8100 start the second.
  EXPECT_EQ(CCPBIND_PendingCount(k_), 2);
  ASSERT_EQ(Bind(CL_PIECE_LAST, c), 0);
  auto pieces = Pieces();
  ASSERT_EQ(pieces.size(), 3u);
  // Pieces are filled without regard to the parts: after the 20000 bytes of a there is room for
  // 11900 of b. Its other 8100 leave room for 23800 of c, and the last 6200 make the third piece.
  EXPECT_EQ(pieces[0].value, a + b.substr(0, 11900));
  EXPECT_EQ(pieces[1].value, b.substr(11900) + c.substr(0, 23800));
  EXPECT_EQ(pieces[2].value, c.substr(23800));
  // The total is known only when the last part arrives, yet the first piece carries it too. That
  // is why no piece, even a full one, can be sent earlier.
  for (const DecodedPiece& p : pieces) EXPECT_EQ(p.total, 70000);
}

TEST_F(PartialBindTest, CancelAfterAFirstPartDropsThePiecesAndSendsNothing) {
  // 40000 bytes are more than one piece holds, so the cancel has a full and a started piece to
  // drop.
  ASSERT_EQ(Bind(CL_PIECE_FIRST, std::string(40000, 'z')), 0);
  EXPECT_EQ(CCPBIND_PendingCount(k_), 2);
  ASSERT_EQ(Bind(CL_PIECE_CANCEL, ""), 0);
  EXPECT_EQ(CCPBIND_PendingCount(k_), 0);
  EXPECT_EQ(SentSinceSetUp(), 0u);
}

TEST_F(PartialBindTest, EmptyAndNullValuesTravelAsOnePiece) {
  ASSERT_EQ(Bind(CL_PIECE_WHOLE, ""), 0);
  // With indicator -1 the data is neither sent nor counted: the total is 0 although seven bytes
  // were passed. The empty value also has total 0, so the indicator alone tells them apart.
  ASSERT_EQ(Bind(CL_PIECE_WHOLE, "ignored", -1), 0);
  auto pieces = Pieces();
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].indicator, 0);
  EXPECT_EQ(pieces[0].value, "");
  EXPECT_EQ(pieces[0].total, 0);
  EXPECT_EQ(pieces[1].indicator, -1);
  EXPECT_EQ(pieces[1].total, 0);
}

TEST_F(PartialBindTest, ServerErrorOnAPieceDropsTheRest) {
  // The first piece is accepted and the second refused. The value needs three, so two requests
  // show that the third was dropped.
  Script(ChainReply(9, 0, 0, {{17, {}}}));
  Script(ChainReply(9, 2, 2, {{11, ServerDiag("[HY000] piece refused", 1)}, {17, {}}}));
  EXPECT_EQ(Bind(CL_PIECE_WHOLE, std::string(70000, 'q')), 2);
  EXPECT_EQ(SentSinceSetUp(), 2u);
  EXPECT_EQ(CCPBIND_PendingCount(k_), 0);
  auto records = Diagnostics(cursor_, 3);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_STREQ(records[0].text, "[HY000] piece refused");
  // The next value starts clean.
  ASSERT_EQ(Bind(CL_PIECE_WHOLE, "next"), 0);
  EXPECT_EQ(Pieces().back().value, "next");
}

TEST_F(PartialBindTest, RefusedCalls) {
  struct Case {
    const char* name;
    std::function<int32_t()> call;
    int32_t number;
  } cases[] = {
      {"type 0", [&] { return KTPartialBind(cursor_, 1, 0, 0, 0, nullptr, "a", 1, 0, nullptr, nullptr); }, 200},
      {"type 12", [&] { return KTPartialBind(cursor_, 1, 12, 0, 0, nullptr, "a", 1, 0, nullptr, nullptr); }, 200},
      {"length without data", [&] { return KTPartialBind(cursor_, 1, 4, 0, 0, nullptr, nullptr, 5, 0, nullptr, nullptr); },
       108},
      {"piece kind 5", [&] { return KTPartialBind(cursor_, 1, 4, 0, 5, nullptr, "a", 1, 0, nullptr, nullptr); }, 108},
      {"message too small for a piece",
       [&] {
         // With 100 bytes kept back per message, as 32000 against 31900 shows, a message of 100
         // has no room left for data. The normal size returns before the checks.
         c_->messageSize = 100;
         int32_t rc = KTPartialBind(cursor_, 1, 5, 0, 0, nullptr, "a", 1, 0, nullptr, nullptr);
         c_->messageSize = 32000;
         return rc;
       },
       109},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), 2);
    EXPECT_EQ(Numbers(cursor_, 3), std::vector<int32_t>{c.number});
    EXPECT_EQ(CCPBIND_PendingCount(k_), 0);
  }
  EXPECT_EQ(SentSinceSetUp(), 0u);
}

TEST_F(PartialBindTest, BinaryGoesAsItsBytes) {
  // The explicit length is needed because the first byte is zero; as a plain C string this would
  // be empty.
  std::string value = std::string("\x00\xff\x80", 3);
  ASSERT_EQ(KTPartialBind(cursor_, 1, 5, 0, 0, nullptr, value.data(), 3, 0, nullptr, nullptr), 0);
  auto items = SentItems();
  ASSERT_EQ(Verbs(items), std::vector<uint32_t>{17});
  // Cursor, parameter, type, attribute, total, name and indicator come as for text; then the data
  // follows a four-byte length, unconverted.
  EXPECT_EQ(items[0].body, Cat({Cu(5), Ci(1), Ci(5), Ci(0), Ci(3), Str(""), Ci(0), Be32(3), Bytes{0x00, 0xFF, 0x80}}));
}

// Every allocation of a PartialBind of three pieces fails once in turn (the scripted peer's own
// reply buffers among them, which fail the exchange without a word): either all three go, or the
// call fails and the cursor keeps no piece, and the next value goes whole.
TEST_F(PartialBindTest, UnderAllocationFailure) {
  std::string value(70000, 'm');
  bool reachedEnd = false;
  int failures = 0;
  for (int n = 1; n <= 200 && !reachedEnd; ++n) {
    SCOPED_TRACE(n);
    size_t before = Sent().size();
    int32_t rc = 0;
    {
      // The injected failure lasts until the closing brace, so whether it fired is asked inside
      // the block, and the "after" call runs with a working allocator.
      FailNth fail(n);
      rc = Bind(CL_PIECE_WHOLE, value);
      // If failure n never fired, the call makes fewer than n allocations and each of them has had
      // its turn.
      reachedEnd = !FailNth::Fired();
    }
    if (!reachedEnd) ++failures;
    // A success is allowed even when an allocation failed, but then nothing may be missing: all
    // three requests must have gone.
    if (rc == 0) {
      EXPECT_EQ(Sent().size() - before, 3u);
    } else {
      EXPECT_EQ(rc, 2);
    }
    EXPECT_EQ(CCPBIND_PendingCount(k_), 0);
    before = Sent().size();
    ASSERT_EQ(Bind(CL_PIECE_WHOLE, "after"), 0);
    EXPECT_EQ(Sent().size() - before, 1u);
  }
  EXPECT_TRUE(reachedEnd);
  // Guards the walk itself: if the failures stopped reaching the code under test, the loop would
  // end in the first round and everything above would pass.
  EXPECT_GE(failures, 5);
}

}  // namespace
