// A connected core with a logon and a cursor made directly (no deferred Open), for the verbs that
// work on a cursor; reply builders for their bodies.
#ifndef TESTS_VOCCORE_CURSOR_FIXTURE_H
#define TESTS_VOCCORE_CURSOR_FIXTURE_H

#include <string>
#include <vector>

#include "core_fixture.h"

namespace crvtest {

inline Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
inline Bytes Be32(int32_t v) {
  Bytes b;
  Put32(b, v);
  return b;
}
inline Bytes Ci32(int32_t v) {
  Bytes b;
  PutCompactSigned(b, v);
  return b;
}
inline Bytes Str(const std::string& s) {
  Bytes b;
  PutText(b, s);
  return b;
}

class CursorTest : public ConnectedCoreTest {
 protected:
  void SetUp() override {
    ConnectedCoreTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(CCCNTXT_Logon_Create(c_->header.entry, "", &logon_), CTXT_OK);
    logon_->serverLogonId = 7;
    ASSERT_EQ(CCCNTXT_Cursor_Create(logon_->header.entry, "", &cursor_), CTXT_OK);
    cursor_->serverCursorId = 9;
    cursor_->moreRows = 1;
  }
  uint16_t Cursor() const { return cursor_->header.entry->handle; }
  uint16_t Logon() const { return logon_->header.entry->handle; }
  void Script(const Bytes& reply) { ScriptedPeer::Get().Script(c_->session, reply); }
  // One reply of a single item of the verb with status 0.
  void ScriptItem(uint32_t verb, const Bytes& body) { Script(ChainReply(9, 0, 0, {{verb, body}})); }
  size_t SentCount() { return ScriptedPeer::Get().Sent(c_->session).size(); }
  std::vector<int32_t> Numbers(uint16_t handle, uint16_t type) {
    std::vector<int32_t> out;
    for (auto& r : Diagnostics(handle, type)) out.push_back(LocalNumber(r));
    return out;
  }
  std::vector<int32_t> CursorNumbers() { return Numbers(Cursor(), CTXT_TYPE_CURSOR); }
  // Defines a column (owned buffers unless given).
  CCCNTXT_VarDesc* Column(uint16_t type, uint32_t length, void* data = nullptr, int32_t* lengths = nullptr,
                          int32_t* indicators = nullptr) {
    CL_VarDef d{};
    d.callerNumber = uint16_t(cursor_->columnCount + 1);
    d.kind = 1;
    d.dataType = type;
    d.length = length;
    d.data = data;
    d.lengths = lengths;
    d.indicators = indicators;
    CCCNTXT_VarDesc* out = nullptr;
    EXPECT_EQ(CCCNTXT_DefineVar(cursor_, &d, &out), CTXT_OK);
    return out;
  }

  CCCNTXT_Logon* logon_ = nullptr;
  CCCNTXT_Cursor* cursor_ = nullptr;
};

}  // namespace crvtest

#endif
