// The client core started on a temporary directory, and a scripted peer in place of the
// session layer: it keeps every message the queue sends and answers from a script, or, by
// default, answers every item of a chained request with an empty body and status 0.
#ifndef TESTS_VOCCORE_CORE_FIXTURE_H
#define TESTS_VOCCORE_CORE_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/fail_nth.h"
#include "support/scratch_dir.h"
#include "vobb/bufmgr.h"
#include "vobb/memmgr.h"
#include "vobb/strmlib.h"
#include "voccore/cccntxt.h"
#include "voccore/ccqueue.h"
#include "voccore/ccutil.h"
#include "voccore/ktapi.h"
#include "voccore/lambic.h"

namespace crvtest {

inline const char kTestIni[] =
    "[Logging]\nLogging=0\n"
    "[LDAP]\nSharedObject=libldap-2.5.so.0\n";

using Bytes = std::vector<uint8_t>;

// Big-endian builders for reply bytes.
inline void Put32(Bytes& b, int32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(uint32_t(v) >> s));
}
inline void PutCompact(Bytes& b, uint32_t v) {
  if (v < 255) {
    b.push_back(uint8_t(v));
  } else {
    b.push_back(0xFF);
    Put32(b, int32_t(v));
  }
}
inline void PutCompactSigned(Bytes& b, int32_t v) {
  if (v >= -127 && v <= 127) {
    b.push_back(uint8_t(int8_t(v)));
  } else {
    b.push_back(0x80);
    Put32(b, v);
  }
}
inline void PutText(Bytes& b, const std::string& text) {
  PutCompact(b, uint32_t(text.size()));
  b.insert(b.end(), text.begin(), text.end());
}
struct ReplyItem {
  uint32_t verb;
  Bytes body;
  int16_t trailer = -52;
};
inline Bytes ChainReply(uint32_t level, int32_t status, int32_t failing, const std::vector<ReplyItem>& items,
                        int32_t count = -1) {
  Bytes b;
  Put32(b, int32_t(level));
  Put32(b, status);
  Put32(b, count >= 0 ? count : int32_t(items.size()));
  Put32(b, failing);
  for (const ReplyItem& i : items) {
    PutCompact(b, i.verb);
    Put32(b, int32_t(i.body.size()));
    b.insert(b.end(), i.body.begin(), i.body.end());
    PutCompactSigned(b, i.trailer);
  }
  return b;
}

// One parsed item of a chained request.
struct SentItem {
  uint32_t verb;
  Bytes body;
};
// Splits a chained request (header included); false when it is malformed.
inline bool ParseChain(const Bytes& m, uint32_t* level, std::vector<SentItem>* items) {
  size_t p = 0;
  auto get32 = [&](uint32_t* v) {
    if (p + 4 > m.size()) return false;
    *v = uint32_t(m[p]) << 24 | uint32_t(m[p + 1]) << 16 | uint32_t(m[p + 2]) << 8 | m[p + 3];
    p += 4;
    return true;
  };
  uint32_t verb = 0, count = 0;
  if (!get32(level) || !get32(&verb) || verb != 2 || !get32(&count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    if (p >= m.size()) return false;
    uint32_t itemVerb = m[p++];
    if (itemVerb == 0xFF && !get32(&itemVerb)) return false;
    uint32_t length = 0;
    if (!get32(&length) || p + length + 1 > m.size()) return false;
    items->push_back({itemVerb, Bytes(m.begin() + long(p), m.begin() + long(p + length))});
    p += length;
    if (m[p++] != 0xCC) return false;
  }
  return p == m.size();
}

// The scripted peer.  Shared by the threads of a test: every field is under its lock.
class ScriptedPeer {
 public:
  static ScriptedPeer& Get() {
    static ScriptedPeer peer;
    return peer;
  }
  void Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    sent_.clear();
    replies_.clear();
    transform_ = nullptr;
    failSend_ = false;
    headerRoom_ = 211;
  }
  void Install() {
    static const CCQUEUE_Transport transport = {HeaderRoom, Send, Recv};
    CCQUEUE_SetTransport(&transport);
  }
  void Script(SESMGR_Session* session, Bytes reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    replies_[session].push_back(std::move(reply));
  }
  std::vector<Bytes> Sent(SESMGR_Session* session) {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_[session];
  }
  size_t SentCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (auto& s : sent_) n += s.second.size();
    return n;
  }
  void FailSends(bool fail) {
    std::lock_guard<std::mutex> lock(mutex_);
    failSend_ = fail;
  }
  // Applied to every message as it arrives and to every reply as it leaves (e.g. a cipher).
  void SetTransform(std::function<void(Bytes&, bool incoming)> transform) {
    std::lock_guard<std::mutex> lock(mutex_);
    transform_ = std::move(transform);
  }

 private:
  static int HeaderRoom(SESMGR_Session*, uint32_t* room, ERRLIB_ErrorStack*) {
    std::lock_guard<std::mutex> lock(Get().mutex_);
    *room = Get().headerRoom_;
    return 0;
  }
  static int Send(SESMGR_Session* session, BUFMGR_Buf* buffer, uint32_t, ERRLIB_ErrorStack*,
                  ERRLIB_ErrorStack* diagnostics) {
    ScriptedPeer& p = Get();
    Bytes message(buffer->data + buffer->payloadOffset, buffer->data + buffer->payloadOffset + buffer->payloadLength);
    BUFMGR_Buf_Free(buffer, nullptr);
    std::lock_guard<std::mutex> lock(p.mutex_);
    if (p.failSend_) {
      ERRLIB_PUSH(diagnostics, 251, ERRLIB_ORIGIN_SESMGR, nullptr, nullptr, "Send", nullptr);
      return 1;
    }
    if (p.transform_) p.transform_(message, true);
    p.sent_[session].push_back(message);
    return 0;
  }
  static int Recv(SESMGR_Session* session, BUFMGR_Buf** buffer, ERRLIB_ErrorStack*, ERRLIB_ErrorStack* diagnostics) {
    ScriptedPeer& p = Get();
    Bytes reply;
    {
      std::lock_guard<std::mutex> lock(p.mutex_);
      auto& queue = p.replies_[session];
      if (!queue.empty()) {
        reply = queue.front();
        queue.pop_front();
      } else {
        uint32_t level = 0;
        std::vector<SentItem> items;
        if (p.sent_[session].empty() || !ParseChain(p.sent_[session].back(), &level, &items)) {
          ERRLIB_PUSH(diagnostics, 251, ERRLIB_ORIGIN_SESMGR, nullptr, nullptr, "Recv", nullptr);
          return 1;
        }
        std::vector<ReplyItem> answers;
        for (auto& i : items) answers.push_back({i.verb, {}});
        reply = ChainReply(level, 0, 0, answers);
      }
      if (p.transform_) p.transform_(reply, false);
    }
    if (BUFMGR_Buf_Alloc(CCU_State().buffers, buffer, uint32_t(reply.size() + 16), nullptr) != 0) return 1;
    (*buffer)->payloadOffset = 16;
    (*buffer)->payloadLength = uint32_t(reply.size());
    if (!reply.empty()) std::memcpy((*buffer)->data + 16, reply.data(), reply.size());
    return 0;
  }

  std::mutex mutex_;
  std::map<SESMGR_Session*, std::vector<Bytes>> sent_;
  std::map<SESMGR_Session*, std::deque<Bytes>> replies_;
  std::function<void(Bytes&, bool)> transform_;
  bool failSend_ = false;
  uint32_t headerRoom_ = 211;
};

class CoreTest : public ::testing::Test {
 protected:
  void TearDown() override {
    KTExit();
    CCQUEUE_SetTransport(nullptr);
    ScriptedPeer::Get().Reset();
  }
  // Starts the core on an ini file of the given text; the result of KTInit.
  int32_t Start(const std::string& ini = kTestIni) {
    iniPath_ = dir_.write("crvdrv22.ini", ini);
    installDir_ = dir_.path();
    LAMBIC_InitBlock block{CRV_MESSAGE_LIBRARY, installDir_.c_str(), iniPath_.c_str()};
    int32_t rc = KTInit(&block);
    ScriptedPeer::Get().Reset();
    ScriptedPeer::Get().Install();
    return rc;
  }
  std::string LogText() const { return ScratchDir::read(CCU_State().logPath); }
  static CCCNTXT_Connection* ConnectionOf(uint16_t handle) {
    CTXT_Entry* e = nullptr;
    if (CTXT_Handle_Find(handle, &e) != 0 || e->type != CTXT_TYPE_CONNECTION) return nullptr;
    return static_cast<CCCNTXT_Connection*>(e->context);
  }
  static std::vector<CCCNTXT_DiagRecord> Diagnostics(uint16_t handle, uint16_t type) {
    std::vector<CCCNTXT_DiagRecord> out;
    int32_t count = 0;
    KTGetDiagnostic(handle, type, 0, nullptr, &count);
    for (int32_t i = 1; i <= count; ++i) {
      CCCNTXT_DiagRecord r{};
      if (KTGetDiagnostic(handle, type, i, &r, nullptr) == 0) out.push_back(r);
    }
    return out;
  }
  // The client-core message number a diagnostic was posted with (global number minus the base).
  static int32_t LocalNumber(const CCCNTXT_DiagRecord& r) {
    uint32_t base = 0;
    MSGMGR_CVMsgNr_Generate(ERRLIB_ORIGIN_KTCLIENT, 1, &base, nullptr);
    return r.messageNumber - int32_t(base) + 1;
  }

  ScratchDir dir_;
  std::string iniPath_;
  std::string installDir_;
};

// A connection the verbs take for connected at protocol level 9, with the scripted peer behind
// its session.  Derived fixtures call this SetUp first and add their own objects.
class ConnectedCoreTest : public CoreTest {
 protected:
  // The ini file the core starts on.
  virtual std::string IniText() const { return kTestIni; }
  void SetUp() override {
    ASSERT_EQ(Start(IniText()), 0);
    ASSERT_EQ(KTAllocConnect(&connection_), 0);
    c_ = ConnectionOf(connection_);
    c_->protocolLevel = 9;
    c_->connected = 1;
  }
  void TearDown() override {
    // Nothing listens behind the session: the connection must not try to disconnect it.
    if (ConnectionOf(connection_) != nullptr) c_->connected = 0;
    CoreTest::TearDown();
  }
  // The items of the index-th request the connection sent (the last one by default), which must
  // be a well-formed chain at the connection's level; empty when there is no such request.
  std::vector<SentItem> SentItems(size_t index = SIZE_MAX) {
    std::vector<SentItem> items;
    auto sent = ScriptedPeer::Get().Sent(c_->session);
    if (index == SIZE_MAX) {
      EXPECT_FALSE(sent.empty());
      if (sent.empty()) return items;
      index = sent.size() - 1;
    }
    if (index >= sent.size()) return items;
    uint32_t level = 0;
    EXPECT_TRUE(ParseChain(sent[index], &level, &items));
    EXPECT_EQ(level, c_->protocolLevel);
    return items;
  }

  uint16_t connection_ = 0;
  CCCNTXT_Connection* c_ = nullptr;
};

}  // namespace crvtest

#endif
