// DiagCapture over a keep-all framework list made current for the test's scope.
#include "hxutilw/diagcapture.h"

#include "hxutilw/rterror.h"

namespace hxtest {

namespace {
// The header keeps the list as void*, so it needs no framework type.
RtErrorList* listOf(void* state) { return static_cast<RtErrorList*>(state); }
}  // namespace

// The list is current as soon as construction ends. The destructor pops it before deleting it, so
// the thread is not left with a deleted list as its current one. Nested captures must therefore
// end in reverse order.
DiagCapture::DiagCapture() : state_(new RtErrorList(nullptr, 1)) { pushErrorList(listOf(state_)); }

DiagCapture::~DiagCapture() {
  popErrorList();
  delete listOf(state_);
}

std::vector<uint16_t> DiagCapture::ids() const {
  std::vector<uint16_t> ids;
  RtErrorList* list = listOf(state_);
  for (uint32_t i = 0; i < list->recordCount(); ++i) ids.push_back(list->recordAtIndex(i)->messageId);
  return ids;
}

std::u16string DiagCapture::newestText() const {
  // An empty list has no newest record.
  RtError* newest = listOf(state_)->newest();
  return newest ? std::u16string(newest->text()) : std::u16string();
}

uint16_t DiagCapture::newestStateId() const {
  RtError* newest = listOf(state_)->newest();
  return newest ? newest->stateId : 0;
}

}  // namespace hxtest
