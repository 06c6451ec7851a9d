// A scripted X/Open XA switch for the framework's enlistment tests.  The test program exports
// GetXaSwitch (dtc_enlist_test.cpp defines it), so the enlistment loads this switch from the
// program itself.  Each entry point records its call ("xa_end rmid=1 flags=0x4000000") and
// answers the code scripted for it (XA_OK unless set); one entry can be held until released, to
// keep a request's thread inside its XA call.
#ifndef TESTS_FRAMEWORK_DTC_FAKEXA_H
#define TESTS_FRAMEWORK_DTC_FAKEXA_H

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/xa.h"

namespace fakexa {

struct State {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> calls;
  std::map<std::string, int> codes;  // entry name -> code
  std::string holdAt;                // entry that waits until released
  bool held = false;                 // a call is waiting there
  bool released = false;
  std::vector<XID> startedXids;
  std::string lastOpenInfo;

  void reset() {
    std::lock_guard<std::mutex> lock(mutex);
    calls.clear();
    codes.clear();
    holdAt.clear();
    held = false;
    released = false;
    startedXids.clear();
    lastOpenInfo.clear();
  }
  // Waits (bounded) until a call is held; true when one is.
  bool awaitHeld() {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return held; });
  }
  void release() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      released = true;
    }
    changed.notify_all();
  }
  std::vector<std::string> snapshot() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }
};

inline State& state() {
  static State s;
  return s;
}

inline int answer(const char* name, int rmid, long flags) {
  State& s = state();
  std::unique_lock<std::mutex> lock(s.mutex);
  char line[96];
  std::snprintf(line, sizeof line, "%s rmid=%d flags=0x%lx", name, rmid, static_cast<unsigned long>(flags));
  s.calls.push_back(line);
  if (s.holdAt == name) {
    s.held = true;
    s.changed.notify_all();
    s.changed.wait_for(lock, std::chrono::seconds(20), [&] { return s.released; });
  }
  auto it = s.codes.find(name);
  return it == s.codes.end() ? XA_OK : it->second;
}

inline int open(char* info, int rmid, long flags) {
  {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().lastOpenInfo = info != nullptr ? info : "";
  }
  return answer("xa_open", rmid, flags);
}
inline int close(char*, int rmid, long flags) { return answer("xa_close", rmid, flags); }
inline int start(XID* xid, int rmid, long flags) {
  {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().startedXids.push_back(*xid);
  }
  return answer("xa_start", rmid, flags);
}
inline int end(XID*, int rmid, long flags) { return answer("xa_end", rmid, flags); }
inline int rollback(XID*, int rmid, long flags) { return answer("xa_rollback", rmid, flags); }
inline int prepare(XID*, int rmid, long flags) { return answer("xa_prepare", rmid, flags); }
inline int commit(XID*, int rmid, long flags) { return answer("xa_commit", rmid, flags); }
inline int recover(XID*, long, int rmid, long flags) { return answer("xa_recover", rmid, flags); }
inline int forget(XID*, int rmid, long flags) { return answer("xa_forget", rmid, flags); }
inline int complete(int*, int*, int rmid, long flags) { return answer("xa_complete", rmid, flags); }

inline xa_switch_t* theSwitch() {
  static xa_switch_t table = {"fake XA switch", TMNOFLAGS, 0,      &open,   &close,  &start,    &end,
                              &rollback,        &prepare,  &commit, &recover, &forget, &complete};
  return &table;
}

}  // namespace fakexa

#endif  // TESTS_FRAMEWORK_DTC_FAKEXA_H
