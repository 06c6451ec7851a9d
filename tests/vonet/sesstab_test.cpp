// The session protocol machine's state table, driven for both roles: every row's transition,
// every combination without a row (refused, and the turn given to this side when something
// arrived), the unit masks, the two aborts that bypass the table, and the normal life of an
// initiator and of a responder.
#include <gtest/gtest.h>

#include <array>

#include "support/error_stack.h"
#include "support/session_fixture.h"
#include "vonet/session.h"

namespace {

// Holds one hand-written copy of the expected transitions and uses it in three ways: compared
// entry by entry with the machine's own table, played through SESSION_Protocol, and searched by
// findRow to decide which combinations must be refused. place forces a session into a row's
// starting point, so those tests do not depend on how a state is reached. walk does the opposite
// and chains events on one session, so each step starts from what the previous one left. The last
// tests cover the conversions between events, SPDU types, request types and reply kinds. Role 0 is
// the initiator, and direction 0 means that something arrived.
struct Row {
  uint8_t role, state, turn, event, dir, newState, newTurn;
  uint32_t units;
};

// role, state, turn, event, direction -> new state, new turn; unit mask.
constexpr std::array<Row, 62> kRows = {{
    {1, 11, 1, 17, 1, 11, 0, 0x01},
    {1, 11, 0, 17, 0, 11, 1, 0x01},
    {0, 11, 1, 17, 1, 11, 0, 0x01},
    {0, 11, 0, 17, 0, 11, 1, 0x01},
    {0, 2, 1, 1, 0, 3, 1, 0x01},
    {0, 3, 1, 6, 1, 5, 0, 0x01},
    {0, 5, 0, 7, 0, 11, 1, 0x01},
    {0, 5, 0, 8, 0, 12, 1, 0x01},
    {0, 5, 0, 20, 0, 12, 1, 0x01},
    {0, 11, 1, 14, 1, 6, 0, 0x01},
    {0, 6, 0, 15, 0, 12, 1, 0x01},
    {0, 12, 1, 2, 1, 13, 0, 0x01},
    {1, 1, 0, 1, 0, 4, 0, 0x01},
    {1, 4, 0, 6, 0, 7, 1, 0x01},
    {1, 7, 1, 7, 1, 11, 0, 0x01},
    {1, 7, 1, 8, 1, 12, 0, 0x01},
    {1, 7, 1, 2, 0, 13, 0, 0x01},
    {1, 11, 0, 14, 0, 8, 1, 0x01},
    {1, 8, 1, 15, 1, 12, 0, 0x01},
    {1, 4, 0, 2, 0, 13, 0, 0x01},
    {1, 12, 0, 2, 0, 13, 0, 0x01},
    {0, 11, 1, 3, 0, 12, 1, 0x01},
    {0, 11, 0, 3, 0, 12, 1, 0x01},
    {0, 6, 0, 3, 0, 12, 1, 0x01},
    {1, 11, 1, 3, 1, 12, 0, 0x01},
    {1, 11, 0, 3, 1, 12, 0, 0x01},
    {1, 8, 1, 3, 1, 12, 0, 0x01},
    {0, 11, 0, 10, 1, 11, 0, 0x20},
    {0, 11, 1, 10, 1, 11, 1, 0x20},
    {0, 11, 0, 10, 0, 11, 0, 0x20},
    {0, 11, 1, 10, 0, 11, 1, 0x20},
    {0, 6, 0, 10, 0, 6, 0, 0x20},
    {1, 11, 0, 10, 1, 11, 0, 0x20},
    {1, 11, 1, 10, 1, 11, 1, 0x20},
    {1, 11, 0, 10, 0, 11, 0, 0x20},
    {1, 11, 1, 10, 0, 11, 1, 0x20},
    {1, 8, 1, 10, 1, 8, 1, 0x20},
    {0, 11, 0, 11, 1, 11, 0, 0x04},
    {0, 11, 1, 11, 1, 11, 1, 0x04},
    {0, 11, 0, 11, 0, 11, 0, 0x04},
    {0, 11, 1, 11, 0, 11, 1, 0x04},
    {1, 11, 0, 11, 1, 11, 0, 0x04},
    {1, 11, 1, 11, 1, 11, 1, 0x04},
    {1, 11, 0, 11, 0, 11, 0, 0x04},
    {1, 11, 1, 11, 0, 11, 1, 0x04},
    {0, 11, 0, 19, 0, 11, 1, 0x10},
    {1, 11, 1, 19, 1, 11, 0, 0x10},
    {0, 11, 0, 18, 1, 9, 0, 0x10},
    {0, 9, 0, 17, 0, 11, 1, 0x10},
    {0, 9, 0, 9, 0, 9, 0, 0x10},
    {0, 9, 0, 13, 0, 9, 0, 0x10},
    {1, 11, 1, 18, 0, 10, 1, 0x10},
    {1, 11, 0, 18, 0, 11, 0, 0x10},
    {1, 10, 1, 17, 1, 11, 0, 0x10},
    {1, 10, 1, 9, 1, 10, 1, 0x10},
    {1, 10, 1, 12, 1, 11, 0, 0x10},
    {0, 11, 1, 12, 1, 11, 0, 0x10},
    {0, 11, 0, 12, 0, 11, 1, 0x10},
    {1, 11, 1, 12, 1, 11, 0, 0x10},
    {1, 11, 0, 12, 0, 11, 1, 0x10},
    {0, 11, 0, 13, 1, 11, 0, 0x10},
    {1, 11, 0, 13, 1, 11, 0, 0x10},
}};

// Returns the first row whose five key fields are equal and whose mask shares at least one bit
// with units, or nullptr when the machine is expected to refuse. With units 0 nothing can match.
const Row* findRow(uint8_t role, uint32_t state, uint8_t turn, uint32_t event, uint8_t dir, uint32_t units) {
  for (const Row& r : kRows) {
    if (r.role == role && r.state == state && r.turn == turn && r.event == event && r.dir == dir &&
        (r.units & units) != 0) {
      return &r;
    }
  }
  return nullptr;
}

// Overwrites the three fields that, with the session's role, select a row. The role stays as the
// session was constructed, and whatever else the handle holds is left alone.
void place(SESSION_Handle* s, uint32_t state, uint8_t turn, uint32_t units = SESSION_FU_OFFERED) {
  s->state = state;
  s->turn = turn;
  s->functionalUnits = units;
}

TEST(SessionStateTable, TheMachinesTableIsTheProtocolsTable) {
  // Must stop the test on a mismatch: the loop indexes the machine's table with this array's size
  // and could otherwise read past its end.
  ASSERT_EQ(kRows.size(), SESSION_STATE_ROWS);
  for (size_t i = 0; i < kRows.size(); ++i) {
    const Row& r = kRows[i];
    const SESSION_StateRow& m = SESSION_StateTable[i];
    // Compares by position, so the same rows in another order fail too. A new row has to go at the
    // same index in both tables.
    EXPECT_TRUE(m.role == r.role && m.state == r.state && m.turn == r.turn && m.event == r.event &&
                m.direction == r.dir && m.newState == r.newState && m.newTurn == r.newTurn && m.units == r.units)
        << "row " << i;
  }
}

TEST(SessionStateTable, EveryRowStepsToItsStateAndTurn) {
  for (size_t i = 0; i < kRows.size(); ++i) {
    const Row& r = kRows[i];
    // A new session and stack for each row keep one transition's result or error record from
    // reaching the next. For example, row 4 puts role 0 in state 2 with the turn, and event 1
    // arriving must give state 3 with the turn kept.
    crvtest::Session s(r.role);
    crvtest::Stack stack;
    // The default units are the offered ones, so a row whose unit is not among them would be
    // refused here.
    place(s, r.state, r.turn);
    ASSERT_EQ(0, SESSION_Protocol(s, r.event, r.dir, stack)) << "row " << i;
    EXPECT_EQ(r.newState, s->state) << "row " << i;
    EXPECT_EQ(r.newTurn, s->turn) << "row " << i;
    EXPECT_EQ(0, stack.count());
  }
}

// Everything the table does not name is a protocol error; something that arrived gives this side
// the turn (so that it can abort), something it tried to send changes nothing.
TEST(SessionStateTable, CombinationsWithoutARowAreRefused) {
  int refused = 0;
  for (uint8_t role = 0; role <= 1; ++role) {
    crvtest::Session s(role);
    // No row starts in state 13 or 14, so everything tried there must be refused.
    for (uint32_t state = 1; state <= 14; ++state) {
      for (uint8_t turn = 0; turn <= 1; ++turn) {
        for (uint32_t event = 1; event <= 20; ++event) {
          // These two succeed without a row, so they would fail the refusal check. Skipping them
          // leaves 18 of the 20 events.
          if (event == SESSION_EV_PROVIDER_ABORT || event == SESSION_EV_LOCAL_ABORT) continue;
          for (uint8_t dir = 0; dir <= 1; ++dir) {
            if (findRow(role, state, turn, event, dir, SESSION_FU_OFFERED) != nullptr) continue;
            crvtest::Stack stack;
            // The session is shared by all combinations of a role, and a refused arrival changes
            // its turn, so the starting point is set again before each call.
            place(s, state, turn);
            ASSERT_EQ(1, SESSION_Protocol(s, event, dir, stack));
            EXPECT_EQ(std::vector<int32_t>{SESSION_ERR_STATE}, crvtest::recordIds(stack));
            EXPECT_EQ(state, s->state);
            // An arrival refused at turn 0 must leave turn 1, while a refused send at turn 0 must
            // leave 0.
            EXPECT_EQ(dir == SESSION_DIR_IN ? 1 : turn, s->turn)
                << "role " << int(role) << " state " << state << " turn " << int(turn) << " event " << event;
            ++refused;
          }
        }
      }
    }
  }
  // Guards the loops themselves: 2 roles, 14 states, 2 turns, 18 events and 2 directions make 2016
  // combinations, less 62 rows gives 1954. Two rows with the same key, or a row outside the looped
  // ranges, would make the count too high.
  EXPECT_EQ(2 * 14 * 2 * 18 * 2 - 62, refused);
}

TEST(SessionStateTable, ARowNeedsAUnitOfTheSession) {
  for (size_t i = 0; i < kRows.size(); ++i) {
    const Row& r = kRows[i];
    crvtest::Session s(r.role);
    crvtest::Stack stack;
    // Removes just the row's own unit and keeps the other offered ones. A row with mask 0x20 is
    // tried with 0x01, 0x04 and 0x10 still set, so the refusal can come from nothing but the
    // missing unit.
    place(s, r.state, r.turn, SESSION_FU_OFFERED & ~r.units);
    EXPECT_EQ(1, SESSION_Protocol(s, r.event, r.dir, stack)) << "row " << i;
    EXPECT_EQ(r.state, s->state);
  }
}

TEST(SessionStateTable, AbortsLeaveAnyStateWithoutTheTable) {
  for (uint8_t role = 0; role <= 1; ++role) {
    for (uint32_t state = 1; state <= 14; ++state) {
      crvtest::Session s(role);
      crvtest::Stack stack;
      // Starting with the turn makes the later check for turn 0 meaningful, since the abort itself
      // has to take it away.
      place(s, state, 1, 0);  // no units at all: the table could not match anything
      EXPECT_EQ(0, SESSION_Protocol(s, SESSION_EV_PROVIDER_ABORT, SESSION_DIR_IN, stack));
      EXPECT_EQ(SESSION_STATE_RELEASED, s->state);
      EXPECT_EQ(0, s->turn);
      // The first abort has already changed state and turn, so the second needs the starting point
      // restored.
      place(s, state, 1, 0);
      EXPECT_EQ(0, SESSION_Protocol(s, SESSION_EV_LOCAL_ABORT, SESSION_DIR_OUT, stack));
      EXPECT_EQ(SESSION_STATE_ABORTED, s->state);
      EXPECT_EQ(0, s->turn);
    }
  }
}

// State and turn are what the session must show after the event, not what it needs before it.
struct Step {
  uint32_t event;
  uint8_t dir;
  uint32_t state;
  uint8_t turn;
};

// Never calls place, so a wrong transition also upsets the steps after it. The ASSERT leaves this
// function but not the calling test, which goes on with the failure recorded.
void walk(uint8_t role, const std::vector<Step>& steps) {
  crvtest::Session s(role);
  crvtest::Stack stack;
  for (const Step& step : steps) {
    ASSERT_EQ(0, SESSION_Protocol(s, step.event, step.dir, stack)) << "event " << step.event;
    EXPECT_EQ(step.state, s->state) << "event " << step.event;
    EXPECT_EQ(step.turn, s->turn) << "event " << step.event;
  }
}

TEST(SessionStateTable, InitiatorLife) {
  // This session is for checking the starting values; walk creates its own of the same role.
  crvtest::Session s(SESSION_ROLE_INITIATOR);
  EXPECT_EQ(SESSION_STATE_I_IDLE, s->state);
  EXPECT_EQ(1, s->turn);
  // The turn decides what may follow: the request gives it away, the cancel leaves it at 0, and
  // the reply brings it back, without which the Finish row (state 11, turn 1) would not match.
  walk(SESSION_ROLE_INITIATOR, {{1, 0, 3, 1},     // transport up
                                {6, 1, 5, 0},     // Connect sent
                                {7, 0, 11, 1},    // Accept received
                                {17, 1, 11, 0},   // request
                                {11, 1, 11, 0},   // cancel while waiting
                                {17, 0, 11, 1},   // reply
                                {14, 1, 6, 0},    // Finish
                                {15, 0, 12, 1},   // Disconnect
                                {2, 1, 13, 0}});  // transport closed
}

TEST(SessionStateTable, ResponderLife) {
  crvtest::Session s(SESSION_ROLE_RESPONDER);
  EXPECT_EQ(SESSION_STATE_R_IDLE, s->state);
  EXPECT_EQ(0, s->turn);
  EXPECT_EQ(SESSION_RUN_RESPONDER, s->runState);
  // Mirrors the initiator's walk with directions reversed. Sending the reply leaves turn 0, which
  // is what the row for an arriving Finish requires.
  walk(SESSION_ROLE_RESPONDER, {{1, 0, 4, 0},     // transport up
                                {6, 0, 7, 1},     // Connect received
                                {7, 1, 11, 0},    // Accept sent
                                {17, 0, 11, 1},   // request
                                {17, 1, 11, 0},   // reply
                                {14, 0, 8, 1},    // Finish
                                {15, 1, 12, 0},   // Disconnect
                                {2, 0, 13, 0}});  // transport closed
}

TEST(SessionStateTable, RefusalAndTimeOutWhileWaitingForTheAcceptRelease) {
  walk(SESSION_ROLE_INITIATOR, {{1, 0, 3, 1}, {6, 1, 5, 0}, {8, 0, 12, 1}});
  crvtest::Session s(SESSION_ROLE_INITIATOR);
  crvtest::Stack stack;
  // Every row that leaves state 5 needs turn 0, so a turn of 1 here would match nothing.
  place(s, SESSION_STATE_I_CONNECT_SENT, 0);
  EXPECT_EQ(0, SESSION_TimeOut(s, stack));
  EXPECT_EQ(SESSION_STATE_RELEASED, s->state);
  // Outside the connect wait a time-out has no row.
  place(s, SESSION_STATE_DATA, 0);
  EXPECT_EQ(1, SESSION_TimeOut(s, stack));
}

TEST(SessionStateTable, EventMappings) {
  crvtest::Stack stack;
  const std::pair<uint32_t, uint32_t> events[] = {{3, 11}, {4, 12}, {6, 0},   {7, 1},   {8, 2},   {9, 8},
                                                  {10, 19}, {11, 18}, {12, 7},  {13, 17}, {14, 14}, {15, 15},
                                                  {16, 16}, {17, 9},  {18, 20}, {19, 21}};
  for (auto [event, type] : events) {
    // 99 is neither a type nor an event in the list, so a conversion that reports success without
    // writing its result is caught.
    uint32_t out = 99;
    EXPECT_EQ(0, SESSION_IndicationToSpduType(event, &out, stack));
    EXPECT_EQ(type, out);
    // Feeding the type back proves that the pair holds both ways: event 6 gives type 0, and type 0
    // gives event 6.
    EXPECT_EQ(0, SESSION_SpduTypeToIndication(type, &out, stack));
    EXPECT_EQ(event, out);
  }
  uint32_t out = 0;
  EXPECT_EQ(1, SESSION_IndicationToSpduType(SESSION_EV_LOCAL_ABORT, &out, stack));
  EXPECT_EQ(1, SESSION_SpduTypeToIndication(4, &out, stack));  // a first piece is joined before it gets here
  // The list must hold exactly these two refusals, which also shows that the successful
  // conversions above left no record.
  EXPECT_EQ((std::vector<int32_t>{13, 12}), crvtest::recordIds(stack));

  const std::pair<uint32_t, uint32_t> requests[] = {{1, 6}, {2, 14}, {3, 17}, {4, 3}, {5, 4}, {6, 19}, {7, 11}, {8, 10}};
  for (auto [request, event] : requests) {
    EXPECT_EQ(0, SESSION_ReqTypeToIndication(request, &out, stack));
    EXPECT_EQ(event, out);
    EXPECT_EQ(0, SESSION_IndicationToReqType(event, &out, stack));
    EXPECT_EQ(request, out);
  }
  // The first stack already holds two records, so these refusals need their own for an exact
  // comparison.
  crvtest::Stack refused;
  // Requests run from 1 to 8, so 9 is the first value past the end.
  EXPECT_EQ(1, SESSION_ReqTypeToIndication(9, &out, refused));
  EXPECT_EQ(1, SESSION_IndicationToReqType(SESSION_EV_ACCEPT, &out, refused));
  EXPECT_EQ((std::vector<int32_t>{14, 13}), crvtest::recordIds(refused));
}

TEST(SessionStateTable, ReplyKindsAndStatus) {
  struct Case {
    uint32_t kind, status, event;
  };
  // The same kind can lead to different events: kind 1 gives 7 with status 1 and 8 with status 0,
  // while status 4 gives event 4 for both kinds tried with it.
  const Case cases[] = {{1, 1, 7}, {1, 0, 8}, {2, 1, 15}, {3, 1, 17}, {3, 0, 4},  {6, 1, 19},
                        {7, 1, 11}, {8, 1, 10}, {9, 1, 8},  {1, 4, 4},  {3, 4, 4}};
  for (const Case& c : cases) {
    crvtest::Session s(SESSION_ROLE_RESPONDER);
    crvtest::Stack stack;
    uint32_t event = 0;
    EXPECT_EQ(0, SESSION_ReplyStatusToIndication(c.status, s, c.kind, &event, stack));
    EXPECT_EQ(c.event, event) << "kind " << c.kind << " status " << c.status;
    // In this case the call must also store an abort source and reason in the session, besides
    // returning the event.
    if (c.kind == 3 && c.status == 0) {
      EXPECT_EQ(2u, s->abortSource);
      EXPECT_EQ(58u, s->abortReason);
    }
  }
  for (uint32_t kind : {4u, 5u, 10u}) {
    crvtest::Stack stack;
    uint32_t event = 0;
    // With no session passed, the kind has to be refused without touching one.
    EXPECT_EQ(1, SESSION_ReplyStatusToIndication(1, nullptr, kind, &event, stack));
    EXPECT_EQ(std::vector<int32_t>{SESSION_ERR_MAP_TYPE}, crvtest::recordIds(stack));
  }
}

}  // namespace
