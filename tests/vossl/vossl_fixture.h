// Shared pieces of the SSL layer's tests: one set of test certificates for the whole program
// (key generation is the slow part), the ids of a stack's records, and small owners.
#ifndef TESTS_VOSSL_VOSSL_FIXTURE_H
#define TESTS_VOSSL_VOSSL_FIXTURE_H

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "support/error_stack.h"
#include "support/test_pki.h"
#include "vossl/cvssl.h"

namespace crvtest {

inline const TestPki& pki() {
  static TestPki* made = new TestPki();  // lives for the program: its files outlast every test
  return *made;
}

// {origin, id} of every record, oldest first.
inline std::vector<std::pair<int32_t, int32_t>> records(ERRLIB_ErrorStack* stack) {
  std::vector<std::pair<int32_t, int32_t>> out;
  if (stack == nullptr) return out;
  for (int32_t i = 0; i < stack->count; ++i) out.emplace_back(stack->list[i]->Origin, stack->list[i]->Id);
  return out;
}

inline bool holds(ERRLIB_ErrorStack* stack, int32_t origin, int32_t id) {
  for (const auto& r : records(stack))
    if (r.first == origin && r.second == id) return true;
  return false;
}

class SslLayer : public ::testing::Environment {
 public:
  void SetUp() override {
    Stack stack;
    ASSERT_EQ(CVSSL_Init(stack), 0);
    ASSERT_TRUE(pki().ok());
  }
};

}  // namespace crvtest

#endif
