// Helpers of the server-information tests: a driver connection over an environment, its records
// made for a server version and filled by the test as a server would answer them.
#ifndef TESTS_DRIVER_INFO_SUPPORT_H
#define TESTS_DRIVER_INFO_SUPPORT_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "driver/drvconn.h"
#include "driver/drvglue.h"
#include "framework/baseenv.h"
#include "ram/ramalloc.h"

namespace crvtest {

class InfoConnection {
 public:
  explicit InfoConnection(uint32_t major = 5, uint32_t minor = 5) : env_(22) {
    EXPECT_EQ(env_.init(), 0);
    c_ = new CorvantisConnection(&env_);
    c_->serverVersion = drvServerVersion(major, minor);
  }
  ~InfoConnection() {
    c_->releaseServerInfo();
    BaseConnection::freeHandle(c_);
  }
  CorvantisConnection* operator->() { return c_; }
  CorvantisConnection* get() { return c_; }
  BaseEnv& env() { return env_; }

  CL_Property* record(uint32_t id) {
    for (uint32_t i = 0; i < c_->serverInfoCount; ++i)
      if (c_->serverInfo[i].id == id) return &c_->serverInfo[i];
    return nullptr;
  }
  void setInt(uint32_t id, int32_t value) {
    CL_Property* r = record(id);
    ASSERT_NE(r, nullptr) << id;
    ASSERT_EQ(r->type, CL_PROPERTY_INT) << id;
    std::memcpy(r->value, &value, sizeof value);
  }
  void setText(uint32_t id, const std::u16string& text) {
    CL_Property* r = record(id);
    ASSERT_NE(r, nullptr) << id;
    ASSERT_EQ(r->type, DRV_PROPERTY_WTEXT) << id;
    ASSERT_LE(text.size(), r->length);
    std::memcpy(r->value, text.c_str(), (text.size() + 1) * sizeof(char16_t));
  }

 private:
  BaseEnv env_;
  CorvantisConnection* c_ = nullptr;
};

}  // namespace crvtest

#endif
