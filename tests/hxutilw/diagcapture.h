// Test helper: makes a fresh diagnostic list the thread's current list for the lifetime of the
// object and reads back what the code under test posted on it.
#ifndef TESTS_HXUTILW_DIAGCAPTURE_H
#define TESTS_HXUTILW_DIAGCAPTURE_H

#include <cstdint>
#include <string>
#include <vector>

namespace hxtest {

class DiagCapture {
 public:
  DiagCapture();
  ~DiagCapture();
  DiagCapture(const DiagCapture&) = delete;
  DiagCapture& operator=(const DiagCapture&) = delete;

  // Message ids of the records, oldest first.
  std::vector<uint16_t> ids() const;
  // Text of the newest record (empty when there is none).
  std::u16string newestText() const;
  // SQLSTATE id of the newest record (0 when there is none or it has no state id).
  uint16_t newestStateId() const;
  size_t size() const { return ids().size(); }

 private:
  void* state_;
};

}  // namespace hxtest

#endif
