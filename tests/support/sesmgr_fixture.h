// Set-up of the session manager's tests: a context tree with a started buffer manager under its
// root and a session manager under it, client sessions, message buffers built back to front,
// and readable lists of the records on a stack.
#ifndef TESTS_SUPPORT_SESMGR_FIXTURE_H
#define TESTS_SUPPORT_SESMGR_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "support/error_stack.h"
#include "support/golden_records.h"
#include "vobb/bufmgr.h"
#include "vobb/cntxtlib.h"
#include "vonet/sesmgr.h"

namespace crvtest {

// {origin, id} of every record, oldest first.
inline std::vector<std::pair<int32_t, int32_t>> sesmgrRecords(const Stack& stack) { return records(stack); }

// The newest record's id when it has origin 52, else -1.
inline int32_t lastSesmgrId(const Stack& stack) {
  const ERRLIB_Error* r = stack.last();
  return r != nullptr && r->Origin == ERRLIB_ORIGIN_SESMGR ? r->Id : -1;
}

class SesmgrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, CNTXT_CreateRoot(&root_, 1, stack_));
    ASSERT_EQ(0, BUFMGR_Create(root_, &buffers_, stack_));
    ASSERT_EQ(0, BUFMGR_Start(buffers_, stack_));
    ASSERT_EQ(0, SESMGR_Create(root_, &manager_, stack_));
  }
  void TearDown() override {
    for (SESMGR_Session* s : sessions_) {
      if (s->session->state != SESSION_STATE_I_IDLE && s->session->state != SESSION_STATE_CLOSED &&
          s->session->state != SESSION_STATE_ABORTED) {
        Stack d;
        SESMGR_Session_Disconnect(s, scratch_, d);
      }
      if (s->session->state != SESSION_STATE_I_IDLE && s->session->state != SESSION_STATE_CLOSED) {
        SESMGR_Session_Abort(s, SESMGR_DIAG_GENERAL, 0, scratch_);
      }
      EXPECT_EQ(0, SESMGR_Session_Destroy(s, scratch_));
    }
    EXPECT_EQ(0, SESMGR_Destroy(manager_, stack_));
    if (expectAllBuffersBack_) {
      EXPECT_EQ(0, buffers_->bufferCount);  // every buffer handed out came back
    }
    EXPECT_EQ(0, BUFMGR_Stop(buffers_, stack_));
    EXPECT_EQ(0, BUFMGR_Destroy(buffers_, stack_));
    EXPECT_EQ(0, CNTXT_Exit(root_, 1, stack_));
  }

  // A client session destroyed at the end (disconnected or aborted first when needed).
  SESMGR_Session* newSession() {
    SESMGR_Session* s = nullptr;
    EXPECT_EQ(0, SESMGR_Session_Create(manager_, &s, stack_));
    if (s != nullptr) sessions_.push_back(s);
    return s;
  }
  // Forgets a session the test destroyed itself.
  void forget(SESMGR_Session* s) { std::erase(sessions_, s); }

  // A client session on `url` in interrupt mode.
  SESMGR_Session* sessionTo(const std::string& url, bool interrupt = true) {
    SESMGR_Session* s = newSession();
    EXPECT_EQ(0, SESMGR_Session_Attribute_Set(s, SESMGR_ATTR_SERVICE_ADDRESS, url.c_str(), url.size(), stack_));
    uint32_t mode = interrupt ? 1 : 0;
    EXPECT_EQ(0, SESMGR_Session_Attribute_Set(s, SESMGR_ATTR_INTERRUPT_MODE, &mode, sizeof mode, stack_));
    return s;
  }

  // A message buffer holding `data` with the client's header room in front of it.
  BUFMGR_Buf* message(const std::vector<uint8_t>& data) {
    BUFMGR_Buf* b = nullptr;
    const uint32_t room = manager_->sessionDefaults.headerRoom;
    EXPECT_EQ(0, BUFMGR_Buf_Alloc(buffers_, &b, room + static_cast<uint32_t>(data.size()), stack_));
    b->payloadOffset = room;
    b->payloadLength = static_cast<uint32_t>(data.size());
    if (!data.empty()) std::memcpy(b->data + room, data.data(), data.size());
    return b;
  }
  std::vector<uint8_t> payload(const BUFMGR_Buf* b) {
    return std::vector<uint8_t>(b->data + b->payloadOffset, b->data + b->payloadOffset + b->payloadLength);
  }
  void release(BUFMGR_Buf* b) {
    if (b != nullptr) {
      EXPECT_EQ(0, BUFMGR_Buf_Free(b, stack_));
    }
  }

  Stack stack_;
  Stack scratch_;
  CNTXT_Context* root_ = nullptr;
  BUFMGR_Manager* buffers_ = nullptr;
  SESMGR_Handle* manager_ = nullptr;
  std::vector<SESMGR_Session*> sessions_;
  bool expectAllBuffersBack_ = false;
};

}  // namespace crvtest

#endif
