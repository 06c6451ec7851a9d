// Test helpers for the session protocol machine: sessions of either role without a context tree,
// and the ids of the origin-51 records a failure left.
#ifndef TESTS_SUPPORT_SESSION_FIXTURE_H
#define TESTS_SUPPORT_SESSION_FIXTURE_H

#include <gtest/gtest.h>

#include <vector>

#include "support/error_stack.h"
#include "vonet/session.h"

namespace crvtest {

// The session manager's per-session defaults: header room 211, options 0x0E, unlimited sizes.
inline SESSION_Defaults sessionDefaults() {
  return SESSION_Defaults{211, 0, 0, SESSION_TRANSPORT_TCP, SESSION_OPT_ALL, 0xFFFFFFFFu, 0xFFFFFFFFu};
}

// Owns one session; destroys it at the end whatever its state (a test may leave it connected).
class Session {
 public:
  explicit Session(uint8_t role) {
    SESSION_Defaults d = sessionDefaults();
    EXPECT_EQ(0, SESSION_Create(nullptr, nullptr, &d, &session_, role, nullptr));
  }
  ~Session() {
    if (session_ == nullptr) return;
    session_->firstChannel->open = 0;
    session_->secondChannel->open = 0;
    session_->state = SESSION_STATE_CLOSED;
    SESSION_Destroy(session_, nullptr);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  SESSION_Handle* get() const { return session_; }
  SESSION_Handle* operator->() const { return session_; }
  operator SESSION_Handle*() const { return session_; }

 private:
  SESSION_Handle* session_ = nullptr;
};

// Ids of the records on the stack, oldest first, for one origin (others are skipped).
inline std::vector<int32_t> recordIds(const Stack& s, int32_t origin = ERRLIB_ORIGIN_SESSION) {
  std::vector<int32_t> out;
  ERRLIB_ErrorStack* st = s.get();
  for (int32_t i = 0; i < st->count; ++i) {
    if (st->list[i]->Origin == origin) out.push_back(st->list[i]->Id);
  }
  return out;
}

}  // namespace crvtest

#endif
