// The server attributes of Admin sub-verb 106: what a SQLite server says of itself and of the
// data source a session named.  A request lists the ids it wants (integer attributes of id 1);
// the answer carries one attribute per id the server has a value for, in the request's order.
// Tests add or replace answers with `server_attribute` settings (README.md).
#ifndef TESTSERVER_SERVER_ATTRS_H
#define TESTSERVER_SERVER_ATTRS_H

#include <cstdint>
#include <string>
#include <string_view>

struct VORN_AttrList;

namespace crvtestsrv {

struct ServerConfig;
struct SessionState;

// Most `server_attribute` settings one configuration may hold.
constexpr size_t kMaxServerAttributeOverrides = 16;
// Longest text value of one.
constexpr size_t kMaxServerAttributeText = 256;

// One `server_attribute` setting: answered in place of the server's own value of that id, or, for
// an id the server does not know, added to every answer.
struct ServerAttributeOverride {
  int32_t id = 0;
  bool isText = false;
  int32_t number = 0;
  std::string text;
};

// Parses "ID:int:N" or "ID:text:VALUE" into the configuration; an empty string, or what is wrong.
std::string addServerAttributeOverride(ServerConfig& config, std::string_view value);

// Appends the answer to request to *answer.  False when memory ran out (the answer is then not
// whole and must not be sent).
bool answerServerAttributes(const ServerConfig& config, const SessionState& session, const VORN_AttrList* request,
                            VORN_AttrList** answer);

}  // namespace crvtestsrv

#endif
