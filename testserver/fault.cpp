// Names of the fault injections: one table, so option parsing, the configuration file, the
// usage text and the README cannot disagree.
#include "fault.h"

#include <array>

namespace crvtestsrv {
namespace {

struct FaultRow {
  Fault fault;
  // Views string literals, so a name handed out by faultName stays valid for the whole run.
  std::string_view name;
};

// The size must grow with the enum: an extra row fails to compile, while a missing one is filled
// as Fault::None with an empty name.
constexpr std::array<FaultRow, 15> kFaults{{
    {Fault::None, "none"},
    {Fault::Silent, "silent"},
    {Fault::WrongMagic, "wrong-magic"},
    {Fault::WrongKeyReply, "wrong-key-reply"},
    {Fault::WrongKeyFragment, "wrong-key-fragment"},
    {Fault::CloseMidMessage, "close-mid-message"},
    {Fault::ExceptionReport, "exception-report"},
    {Fault::ProviderAbort, "provider-abort"},
    {Fault::SystemException, "system-exception"},
    {Fault::MessageError, "message-error"},
    {Fault::IdleCloseConnection, "idle-close"},
    {Fault::Refuse, "refuse"},
    {Fault::Stall, "stall"},
    {Fault::SlowRequest, "slow-request"},
    {Fault::Flood, "flood"},
}};

}  // namespace

std::string_view faultName(Fault fault) {
  for (const FaultRow& row : kFaults) {
    if (row.fault == fault) return row.name;
  }
  // Reached only for a value without a row; no row is spelled "?", so faultFromName does not turn
  // it back into a fault.
  return "?";
}

std::optional<Fault> faultFromName(std::string_view name) {
  for (const FaultRow& row : kFaults) {
    // The match is exact and case-sensitive: "none" gives Fault::None, while "None" gives nothing.
    if (row.name == name) return row.fault;
  }
  return std::nullopt;
}

std::string faultNameList() {
  std::string list;
  for (const FaultRow& row : kFaults) {
    if (!list.empty()) list += ", ";
    list += row.name;
  }
  return list;
}

bool faultOnlyAtConnect(Fault fault) { return fault == Fault::Silent || fault == Fault::Refuse; }

// Not derived from the table: a new fault yields false until added here.
bool faultUsesReason(Fault fault) {
  return fault == Fault::ExceptionReport || fault == Fault::ProviderAbort;
}

}  // namespace crvtestsrv
