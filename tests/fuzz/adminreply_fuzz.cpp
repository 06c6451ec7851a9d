// Fuzz target for the administration client's reply readers.  The first input byte picks the
// reader (bits 0-1: Admin, Management, Monitor, QueryEventLog; bit 2: make one allocation fail,
// the one the second byte counts); the rest is the reply body, in a buffer of exactly its size.
// Whatever happens every output must stay consistent: an event array with its count, lists and
// trees the caller can free.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_stream.h"
#include "vobb/listlib.h"
#include "vobb/memmgr.h"
#include "voccore/voadmclt.h"

namespace {

using crvfuzz::ReaderOf;

// Counts down to the allocation that is to fail; at 0 no injector is installed.
int failAt = 0;
// Returns true exactly when the count reaches 0, then goes negative so later calls return false: a
// start value of 3 refuses the third allocation and lets the fourth through.
bool failOnce(size_t) { return --failAt == 0; }

// Aborts so that the fuzzer records the input as a crash; unlike assert, it still works when
// NDEBUG is defined.
void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Both control bytes must be present, or size - 2 below would wrap around.
  if (size < 2) return 0;
  uint8_t mode = data[0];
  // The + 1 keeps a requested failure apart from 0, which means none: a second byte of 0 fails the
  // first allocation, 255 the 256th.
  failAt = (mode & 4) != 0 ? data[1] + 1 : 0;
  STRM_Stream* stream = ReaderOf(data + 2, size - 2);
  uint32_t result = 0;
  LAMBIC_Request request{};
  request.result = &result;
  LAMBIC_VerbCall call{};
  call.request = &request;
  int32_t overall = 0;
  // Matches the two entries that each case passes through args[1].
  request.args[0] = 2;
  request.args[2] = reinterpret_cast<uintptr_t>(&overall);
  // Installed only after the stream exists, so nothing ReaderOf does uses up the count.
  if (failAt != 0) MMFLAT_SetFailureInjector(failOnce);
  switch (mode & 3) {
    case 0: {
      // The verb list must be built without failures, since the checks below demand success. The
      // injector goes back in just before the reader runs, with failAt still untouched.
      MMFLAT_SetFailureInjector(nullptr);
      VOADMCLT_SubVerbList* list = nullptr;
      check(VOADMCLT_SubVerbList_Create(nullptr, &list) == 0);
      VORN_AttrList* attrs[2] = {nullptr, nullptr};
      VOADM_EntityList* entities[2] = {nullptr, nullptr};
      for (int i = 0; i < 2; ++i) check(VOADMCLT_SubVerbList_Add(list, 100, 6, nullptr, nullptr, &entities[i], &attrs[i]) == 0);
      if (failAt != 0) MMFLAT_SetFailureInjector(failOnce);
      request.args[1] = reinterpret_cast<uintptr_t>(list);
      CL_RcveAdmin(&call, nullptr, stream, 0);
      MMFLAT_SetFailureInjector(nullptr);
      for (int i = 0; i < 2; ++i) {
        VORN_AttrList_Destroy(attrs[i]);
        VOADM_EntityList_Destroy(entities[i]);
      }
      VOADMCLT_SubVerbList_Destroy(nullptr, list);
      break;
    }
    case 1: {
      uint8_t done[2] = {0, 0};
      CL_ManagementEntry entries[2] = {{nullptr, nullptr, nullptr, 1, 0, &done[0]}, {nullptr, nullptr, nullptr, 2, 0, &done[1]}};
      request.args[1] = reinterpret_cast<uintptr_t>(entries);
      CL_RcveManagement(&call, nullptr, stream, 0);
      // The flags start at 0, and whatever the reply holds they may only end as 0 or 1.
      check(done[0] <= 1 && done[1] <= 1);
      break;
    }
    case 2: {
      EventTree* tree = nullptr;
      VORN_AttrList* attrs = nullptr;
      CL_MonitorEntry entries[2] = {{1, nullptr, 0, nullptr, &tree}, {102, nullptr, 0, &attrs, nullptr}};
      request.args[1] = reinterpret_cast<uintptr_t>(entries);
      CL_RcveMonitoring(&call, nullptr, stream, 0);
      MMFLAT_SetFailureInjector(nullptr);
      // No tree at all is an acceptable result, but one that was handed out must have a node count
      // in range before it is destroyed.
      if (tree != nullptr) check(tree->nodeCount >= 1 && tree->nodeCount <= EVENTTREE_MAX_NODES);
      EventTree_Destroy(tree);
      VORN_AttrList_Destroy(attrs);
      break;
    }
    default: {
      VOADM_Event* events = nullptr;
      uint32_t count = 0;
      char* first = nullptr;
      char* second = nullptr;
      CL_EvlogEntry entries[2] = {{2, nullptr, nullptr, 0, &events, &count, nullptr, nullptr},
                                  {12, nullptr, nullptr, 0, nullptr, nullptr, &first, &second}};
      request.args[1] = reinterpret_cast<uintptr_t>(entries);
      CL_RcveQueryEvlog(&call, nullptr, stream, 0);
      MMFLAT_SetFailureInjector(nullptr);
      // Array and count must agree before CL_FreeEvents relies on them; a null array with a count
      // of 3 would abort here.
      check((events == nullptr) == (count == 0));
      check(count <= VOADMCLT_MAX_EVENTS);
      CL_FreeEvents(events, count);
      MMFLAT_FREE(first, nullptr);
      MMFLAT_FREE(second, nullptr);
      break;
    }
  }
  // The Management case leaves the injector installed, so it is removed here before the stream is
  // destroyed and the next input starts.
  MMFLAT_SetFailureInjector(nullptr);
  STRM_Destroy(stream);
  return 0;
}
