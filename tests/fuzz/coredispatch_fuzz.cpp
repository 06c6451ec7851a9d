// Fuzz target: a request message as the test server's dispatcher receives it, served by the
// lifecycle verbs, Provide and the statement verbs over in-memory databases, on a session that
// keeps its logons, cursors and properties from one input to the next (so later inputs meet
// earlier state).  Every reply must parse as the client core reads it.  SQL the fuzzer writes
// may run long (a recursive query): the fuzzer's time-out reports those, they are not faults.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "config.h"
#include "core_dispatch.h"
#include "sql_verbs.h"
#include "vobb/bufmgr.h"
#include "vobb/cntxtlib.h"

namespace {

struct World {
  CNTXT_Context* root = nullptr;
  BUFMGR_Manager* buffers = nullptr;
  crvtestsrv::ServerConfig config;
  crvtestsrv::VerbRegistry registry;
  std::unique_ptr<crvtestsrv::SessionState> session;
  int inputs = 0;

  World() {
    if (CNTXT_CreateRoot(&root, 1, nullptr) != 0 || BUFMGR_Create(root, &buffers, nullptr) != 0 ||
        BUFMGR_Start(buffers, nullptr) != 0)
      std::abort();
    crvtestsrv::setDatabaseKey(config, "sales", "path", ":memory:");
    crvtestsrv::registerCoreVerbs(registry);
    crvtestsrv::registerSqlVerbs(registry);
    fresh();
  }
  void fresh() {
    session = std::make_unique<crvtestsrv::SessionState>();
    session->config = &config;
  }
};

// The reply's framing: level, status, then a text or a counted list of framed items.
bool wellFormed(const std::vector<uint8_t>& b) {
  size_t p = 0;
  auto be32 = [&](uint32_t& v) {
    if (b.size() - p < 4) return false;
    v = uint32_t(b[p]) << 24 | uint32_t(b[p + 1]) << 16 | uint32_t(b[p + 2]) << 8 | b[p + 3];
    p += 4;
    return true;
  };
  auto cu = [&](uint32_t& v) {
    if (p >= b.size()) return false;
    if (b[p] != 0xFF) {
      v = b[p++];
      return true;
    }
    ++p;
    return be32(v);
  };
  uint32_t level = 0, status = 0, count = 0, failing = 0;
  if (!be32(level) || !be32(status)) return false;
  if (status == 3) {
    uint32_t n = 0;
    return cu(n) && b.size() - p == n;
  }
  if (!be32(count) || !be32(failing)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t verb = 0, length = 0;
    if (!cu(verb) || !be32(length) || b.size() - p < size_t(length) + 1) return false;
    p += length;
    if (b[p++] != 0xCC) return false;
  }
  return p == b.size() && failing <= count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  // A fresh session now and then, so state cannot pile up without bound.
  if (++world.inputs % 64 == 0) world.fresh();
  crvtestsrv::RequestDispatcher dispatcher(world.registry, world.buffers);
  std::vector<uint8_t> reply;
  if (dispatcher.dispatch(*world.session, data, size, reply)) {
    // A single verb's reply body is the verb's own; only chains (and status-3 texts) are framed.
    bool chain = size >= 8 && data[4] == 0 && data[5] == 0 && data[6] == 0 && data[7] == 2;
    if ((chain || (reply.size() >= 8 && reply[7] == 3)) && !wellFormed(reply)) std::abort();
  }
  return 0;
}
