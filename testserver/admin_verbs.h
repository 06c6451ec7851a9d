// The test server's side of authentication and administration: Authenticate (37) checks the
// test mechanism's user/password token against the users of the configuration and marks the
// session authenticated; Admin (31) answers sub-verbs 2 and 9 (the administration version 1536),
// 106 (server attributes: the offered security mechanism, 76) and 100/101 (entity lists: type 6
// lists the configured databases); Monitor (33) answers a small fixed event tree, and
// QueryEventLog (36) a small fixed log.  Every count in a request is weighed against what remains
// of its body and against a fixed cap before it costs anything.
#ifndef TESTSERVER_ADMIN_VERBS_H
#define TESTSERVER_ADMIN_VERBS_H

#include <cstdint>

#include "core_dispatch.h"
#include "negotiation.h"  // kAdminVersion: the connect answer names the same version

namespace crvtestsrv {

// Most sub-verbs or entries one administration request may carry.
constexpr uint32_t kMaxAdminEntries = 256;
// Longest token an Authenticate may bring.
constexpr uint32_t kMaxTokenBytes = 65536;

// Attribute ids of the replies.
enum : int32_t {
  kAttrMechanism = 76,
  kAttrEntityName = 1,
  kAttrDataSourceName = 59,  // what a driver lists as the server data source's name
  kAttrAdminVersion = 10000
};
constexpr uint32_t kEntityDatabase = 6;

enum : int32_t {
  kDiagAuthFailed = 9101,     // user unknown or password wrong
  kDiagBadMechanism = 9102,   // a mechanism the server does not offer
  kDiagBadToken = 9103        // the token is not what the mechanism sends
};

// The fixed log QueryEventLog answers from.
constexpr uint32_t kFixedLogEvents = 3;

void registerAdminVerbs(VerbRegistry& registry);

}  // namespace crvtestsrv

#endif
