// A started core with a connection, a logon (server id 3) and a cursor (server id 5) that the
// server already opened, for the execution, variable-definition and PartialBind tests; builders
// for request bodies and a reader that decodes one with the stream codec.
#ifndef TESTS_VOCCORE_EXEC_FIXTURE_H
#define TESTS_VOCCORE_EXEC_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "VOCV/voattrl.h"
#include "core_fixture.h"
#include "voccore/ccqueue.h"

namespace crvtest {

inline Bytes Cu(uint32_t v) {
  Bytes b;
  PutCompact(b, v);
  return b;
}
inline Bytes Ci(int32_t v) {
  Bytes b;
  PutCompactSigned(b, v);
  return b;
}
inline Bytes Be32(int32_t v) {
  Bytes b;
  Put32(b, v);
  return b;
}
inline Bytes Str(const std::string& s) {
  Bytes b;
  PutText(b, s);
  return b;
}
inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// A verb-11 body with one record.
inline Bytes ServerDiag(const std::string& text, int32_t number) {
  return Cat({Ci(1), Str(text), Ci(number), Bytes(5, 0)});
}

// Decodes a request body with the codec itself (compact forms of any width).
class BodyReader {
 public:
  explicit BodyReader(const Bytes& body) {
    BUFMGR_Buf_Alloc(CCU_State().buffers, &buffer_, uint32_t(body.size() + 1), nullptr);
    if (!body.empty()) std::memcpy(buffer_->data, body.data(), body.size());
    buffer_->payloadLength = uint32_t(body.size());
    STRM_Create(&stream_);
    STRM_AttachReadBuffer(stream_, buffer_);
  }
  ~BodyReader() { STRM_Destroy(stream_); }
  BodyReader(const BodyReader&) = delete;
  BodyReader& operator=(const BodyReader&) = delete;
  uint16_t U16() {
    uint16_t v = 0;
    STRM_GetCompactUInt16(stream_, &v);
    return v;
  }
  int16_t I16() {
    int16_t v = 0;
    STRM_GetCompactInt16(stream_, &v);
    return v;
  }
  int32_t I32() {
    int32_t v = 0;
    STRM_GetCompactInt32(stream_, &v);
    return v;
  }
  int32_t Fixed32() {
    int32_t v = 0;
    STRM_GetInt32Checked(stream_, &v);
    return v;
  }
  std::string Text() {
    int32_t size = STRM_PeekStringSize(stream_);
    std::string s(size_t(size > 0 ? size : 0) + 1, '\0');
    STRM_GetString(stream_, s.data(), int32_t(s.size()));
    s.resize(std::strlen(s.c_str()));
    return s;
  }
  uint32_t Remaining() const { return STRM_GetRemaining(stream_); }
  uint16_t Error() const { return STRM_GetError(stream_); }

 private:
  BUFMGR_Buf* buffer_ = nullptr;
  STRM_Stream* stream_ = nullptr;
};

// Splits a request that is not chained: level, verb and body.
inline bool ParsePlain(const Bytes& m, uint32_t* verb, Bytes* body) {
  if (m.size() < 8) return false;
  *verb = uint32_t(m[4]) << 24 | uint32_t(m[5]) << 16 | uint32_t(m[6]) << 8 | m[7];
  body->assign(m.begin() + 8, m.end());
  return true;
}
inline Bytes PlainReply(uint32_t level, int32_t status, const Bytes& body) {
  Bytes b;
  Put32(b, int32_t(level));
  Put32(b, status);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

class ExecFixture : public ConnectedCoreTest {
 protected:
  void SetUp() override {
    ConnectedCoreTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(STR_Set(&c_->clientCodePage, "UTF-8", nullptr), 0);
    VORN_AttrList* attrs = nullptr;
    ASSERT_EQ(VORN_AttrList_Create(&attrs), 0);
    Script(ChainReply(9, 0, 0, {{12, Cat({Cu(3), Str("UTF-8")})}}));
    ASSERT_EQ(KTLogon(connection_, attrs, &logon_), 0);
    VORN_AttrList_Destroy(attrs);
    // In chain mode the Open waits for the next request: take it for answered.
    ASSERT_EQ(KTOpen(logon_, "K", &cursor_), 0);
    k_ = ContextOf<CCCNTXT_Cursor>(cursor_);
    ASSERT_NE(k_, nullptr);
    k_->header.pending &= ~uint32_t(CCCNTXT_PENDING_OPEN);
    k_->serverCursorId = 5;
    // The automatic column describe belongs to the describe verbs: a stand-in item here.
    CCCHAIN_SetItemFunctions(10, DescribeSend, DescribeRcve);
    sentBefore_ = Sent().size();
  }
  static int DescribeSend(LAMBIC_VerbCall*, void*, STRM_Stream* stream) {
    STRM_PutCompactInt16(stream, 1);
    return CL_QUEUED;
  }
  static int DescribeRcve(LAMBIC_VerbCall*, void*, STRM_Stream*, int status) {
    return status == 0 ? CL_DONE : CL_FAILED;
  }
  std::vector<Bytes> Sent() { return ScriptedPeer::Get().Sent(c_->session); }
  size_t SentSinceSetUp() { return Sent().size() - sentBefore_; }
  void Script(const Bytes& reply) { ScriptedPeer::Get().Script(c_->session, reply); }
  std::vector<int32_t> Numbers(uint16_t handle, uint16_t type) {
    std::vector<int32_t> out;
    for (auto& r : Diagnostics(handle, type)) out.push_back(LocalNumber(r));
    return out;
  }
  std::vector<uint32_t> Verbs(const std::vector<SentItem>& items) {
    std::vector<uint32_t> v;
    for (auto& i : items) v.push_back(i.verb);
    return v;
  }
  template <typename T>
  static T* ContextOf(uint16_t handle) {
    CTXT_Entry* e = nullptr;
    if (CTXT_Handle_Find(handle, &e) != 0) return nullptr;
    return static_cast<T*>(e->context);
  }
  // Defines the given records on the cursor; the result of KTExtendedDefine.
  int32_t Define(std::vector<CL_VarDef>& defs) {
    return KTExtendedDefine(cursor_, int32_t(defs.size()), defs.data());
  }
  // Marks every definition as known to the server, as an answered chain would.
  void TakeDefinitionsAsSent() {
    for (int32_t i = 0; i < k_->parameterCount; ++i) k_->parameters[i]->unsent = 0;
    for (int32_t i = 0; i < k_->columnCount; ++i) k_->columns[i]->unsent = 0;
    k_->header.pending &= ~uint32_t(CCCNTXT_PENDING_DEFINE_PARAMS | CCCNTXT_PENDING_DEFINE_COLUMNS);
  }

  uint16_t logon_ = 0;
  uint16_t cursor_ = 0;
  CCCNTXT_Cursor* k_ = nullptr;
  size_t sentBefore_ = 0;
};

inline CL_VarDef Param(uint16_t caller, uint16_t kind, uint16_t type, uint32_t length, void* data, int32_t* lengths,
                       int32_t* indicators, const char* name = nullptr) {
  CL_VarDef d{};
  d.callerNumber = caller;
  d.kind = kind;
  d.dataType = type;
  d.length = length;
  d.name = name;
  d.data = data;
  d.lengths = lengths;
  d.indicators = indicators;
  return d;
}

}  // namespace crvtest

#endif
