// Admin sub-verb 106 of the test server (see server_attrs.h).
#include "server_attrs.h"

#include <charconv>

#include "VOCV/voattrl.h"

#include "admin_verbs.h"
#include "config.h"
#include "core_dispatch.h"

namespace crvtestsrv {
namespace {

constexpr int32_t kAttrDataSourceDatabase = 36;
constexpr int32_t kAttrDbmsLogonRule = 77;
constexpr uint32_t kPropertyServerDataSource = 2016;

// The data-source options a SQLite server has an opinion on: none of its workarounds apply, the
// fixed-character trim and fetch-next-only modes are off, block fetch for update stays on, and
// every kind of output parameter is returned.  Ids the server does not answer are left to the
// driver's defaults.
struct FixedAttribute {
  int32_t id;
  int32_t value;
};
constexpr FixedAttribute kFixed[] = {{29, 0}, {69, 0}, {142, 0}, {71, 0}, {72, 1}, {195, 7}, {196, 0}};

const ServerAttributeOverride* overrideOf(const ServerConfig& config, int32_t id) {
  for (const ServerAttributeOverride& o : config.serverAttributes)
    if (o.id == id) return &o;
  return nullptr;
}

bool add(VORN_AttrList** answer, const ServerAttributeOverride& o) {
  return (o.isText ? VORN_AttrList_AddString(answer, o.id, o.text.c_str())
                   : VORN_AttrList_AddInt(answer, o.id, o.number)) != nullptr;
}

bool known(int32_t id) {
  if (id == kAttrMechanism || id == kAttrDataSourceDatabase || id == kAttrDbmsLogonRule) return true;
  for (const FixedAttribute& f : kFixed)
    if (f.id == id) return true;
  return false;
}

}  // namespace

std::string addServerAttributeOverride(ServerConfig& config, std::string_view value) {
  const std::string wanted = "server_attribute wants ID:int:NUMBER or ID:text:TEXT";
  if (config.serverAttributes.size() >= kMaxServerAttributeOverrides)
    return "at most " + std::to_string(kMaxServerAttributeOverrides) + " server_attribute settings";
  const size_t first = value.find(':');
  if (first == std::string_view::npos) return wanted;
  const size_t second = value.find(':', first + 1);
  if (second == std::string_view::npos) return wanted;
  ServerAttributeOverride o;
  const std::string_view idText = value.substr(0, first);
  const std::string_view kind = value.substr(first + 1, second - first - 1);
  const std::string_view rest = value.substr(second + 1);
  auto parsed = std::from_chars(idText.data(), idText.data() + idText.size(), o.id);
  if (parsed.ec != std::errc() || parsed.ptr != idText.data() + idText.size() || o.id < 1) return wanted;
  if (kind == "int") {
    parsed = std::from_chars(rest.data(), rest.data() + rest.size(), o.number);
    if (parsed.ec != std::errc() || parsed.ptr != rest.data() + rest.size()) return wanted;
  } else if (kind == "text") {
    if (rest.size() > kMaxServerAttributeText)
      return "server_attribute text is longer than " + std::to_string(kMaxServerAttributeText) + " bytes";
    o.isText = true;
    o.text = std::string(rest);
  } else {
    return wanted;
  }
  config.serverAttributes.push_back(std::move(o));
  return {};
}

bool answerServerAttributes(const ServerConfig& config, const SessionState& session, const VORN_AttrList* request,
                            VORN_AttrList** answer) {
  // The request is a list the verb has read whole and bounded; each of its entries is answered at
  // most once per entry, so the answer is bounded by it.
  for (const VORN_Attr* a = VORN_AttrList_Find(request, 1); a != nullptr; a = VORN_AttrList_FindNext(request, 1, a)) {
    const int32_t id = VORN_Attr_GetInt(a);
    if (const ServerAttributeOverride* o = overrideOf(config, id)) {
      if (!add(answer, *o)) return false;
      continue;
    }
    if (id == kAttrMechanism) {
      if (VORN_AttrList_AddString(answer, kAttrMechanism, config.securityMechanism.c_str()) == nullptr) return false;
    } else if (id == kAttrDataSourceDatabase) {
      // The database of the server data source the session named, when it is a configured one.
      auto named = session.properties.texts.find(kPropertyServerDataSource);
      const DatabaseEntry* database =
          named != session.properties.texts.end() ? config.findDatabase(named->second) : nullptr;
      if (database != nullptr &&
          VORN_AttrList_AddString(answer, kAttrDataSourceDatabase, database->name.c_str()) == nullptr)
        return false;
    } else if (id == kAttrDbmsLogonRule) {
      if (!config.dbmsLogonRule.empty() &&
          VORN_AttrList_AddString(answer, kAttrDbmsLogonRule, config.dbmsLogonRule.c_str()) == nullptr)
        return false;
    } else {
      for (const FixedAttribute& f : kFixed)
        if (f.id == id && VORN_AttrList_AddInt(answer, id, f.value) == nullptr) return false;
    }
  }
  // Settings for ids the server has no value of its own for come with every answer.
  for (const ServerAttributeOverride& o : config.serverAttributes)
    if (!known(o.id) && !add(answer, o)) return false;
  return true;
}

}  // namespace crvtestsrv
