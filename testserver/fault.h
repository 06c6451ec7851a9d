// The fault injections the test server can be told to commit.  Tests select one by name; the
// session layer reads the selection from the configuration and misbehaves exactly once per
// session at the chosen point.  This file only names the faults and says when each may fire.
#ifndef TESTSERVER_FAULT_H
#define TESTSERVER_FAULT_H

#include <optional>
#include <string>
#include <string_view>

namespace crvtestsrv {

enum class Fault {
  None,
  Silent,             // accept the TCP connection and never send a byte
  WrongMagic,         // an answer whose first four bytes are not the framing magic
  WrongKeyReply,      // a reply carrying a session key other than the one assigned
  WrongKeyFragment,   // a later piece of a fragmented reply carrying another session key
  CloseMidMessage,    // close the connection after part of an answer
  ExceptionReport,    // answer a request with an exception report (fault reason)
  ProviderAbort,      // answer a request with a provider abort (fault reason)
  SystemException,    // answer with a GIOP reply of status system exception
  MessageError,       // answer with a GIOP MessageError
  IdleCloseConnection,// send CloseConnection unasked once the session is idle
  Refuse,             // refuse the Connect
  Stall,              // send part of an answer, then nothing more while keeping the connection
  SlowRequest,        // answer a request only after a delay, unless a cancel interrupts it
  Flood,              // after an answer, unasked units one after another until the client goes
};

// The fault's name as options and the configuration file spell it.
std::string_view faultName(Fault fault);

// The fault of that name, or nothing for an unknown name.
std::optional<Fault> faultFromName(std::string_view name);

// All names, comma-separated, for usage and error messages.
std::string faultNameList();

// Faults that only make sense while the session is being set up (the point is always 0, the
// Connect); every other fault may fire at the Connect's answer (point 0) or at the answer to
// the n-th data request.
bool faultOnlyAtConnect(Fault fault);

// Faults whose "fault reason" (an abort or exception-report reason) is sent on the wire.
bool faultUsesReason(Fault fault);

}  // namespace crvtestsrv

#endif
