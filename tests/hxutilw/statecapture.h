// Test helper: a BaseErrorList made current for the object's lifetime, read back as records of
// message id, SQLSTATE, warning flag and text (without the message prefix).
#ifndef TESTS_HXUTILW_STATECAPTURE_H
#define TESTS_HXUTILW_STATECAPTURE_H

#include <cstdint>
#include <string>
#include <vector>

#include "hxutilw/basediag.h"

namespace hxtest {

struct Posted {
  uint16_t id;
  std::u16string state;
  bool warning;
  std::u16string text;
};

class StateCapture {
 public:
  StateCapture() { pushErrorList(&list_); }
  ~StateCapture() { removeErrorList(&list_); }
  StateCapture(const StateCapture&) = delete;
  StateCapture& operator=(const StateCapture&) = delete;

  std::vector<Posted> records() const {
    std::vector<Posted> out;
    for (uint32_t i = 0; i < list_.recordCount(); ++i) {
      auto* record = static_cast<BaseError*>(list_.recordAtIndex(i));
      char16_t state[6];
      record->sqlState(state);
      out.push_back({record->messageId, state, record->isWarning(), record->text()});
    }
    return out;
  }
  size_t size() const { return list_.recordCount(); }
  bool outOfMemory() const { return list_.allocationFailed(); }
  void clear() { list_.clear(); }

 private:
  BaseErrorList list_{nullptr};
};

}  // namespace hxtest

#endif
