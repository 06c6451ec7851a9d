// Shared set-up of the transport tests: a manager without a context node, a connect block for
// 127.0.0.1 and a port, and a readable list of the records on a stack.
#ifndef TESTS_VONET_TRANSPORT_FIXTURE_H
#define TESTS_VONET_TRANSPORT_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/error_stack.h"
#include "support/golden_records.h"
#include "support/loopback_listener.h"
#include "vonet/treptcp.h"
#include "vonet/trmgrtcp.h"

namespace crvtest {

class TransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(TRMGR_Create(nullptr, TRMGR_PROTOCOL_TCP, &manager_, stack_), 0);
  }
  void TearDown() override {
    if (block_ != nullptr) TrEndPoint_Param_Destroy(block_, stack_);
    EXPECT_EQ(TRMGR_Destroy(manager_, stack_), 0);
  }

  // A connect block for 127.0.0.1 and a port in network order.
  TrEndPoint_Param* connectBlock(uint16_t portNetwork) {
    if (block_ == nullptr) {
      EXPECT_EQ(TrEndPoint_Param_Create(manager_, TREP_KIND_ACTIVE, &block_, stack_), 0);
    }
    block_->address = loopbackAddress();
    block_->port = portNetwork;
    return block_;
  }

  TrEndPoint* newEndpoint() {
    TrEndPoint* endpoint = nullptr;
    EXPECT_EQ(TrEndPoint_Create(manager_, &endpoint, stack_), 0);
    return endpoint;
  }

  // Destroys an endpoint whatever its state.
  void discard(TrEndPoint* endpoint) {
    if (endpoint->state != TREP_STATE_NEW && endpoint->state != TREP_STATE_RELEASED &&
        endpoint->state != TREP_STATE_FAILED)
      TrEndPoint_OrdRel_Default(endpoint, stack_);
    TrEndPoint_Destroy(endpoint, stack_);
  }

  Stack stack_;
  TRMGR_Handle* manager_ = nullptr;
  TrEndPoint_Param* block_ = nullptr;
};

}  // namespace crvtest

#endif
