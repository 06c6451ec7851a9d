// The server information items a driver reads with one Provide get on its logon after Logon:
// what this server's data sources can do.  Items the driver gives a meaning of its own have the
// values that fit SQLite behind this server (no catalog functions served, no row id, explicit
// transactions, serializable isolation); every other item of the driver's table answers 0 or
// an empty text.  A value a client set on the object through Provide wins.
#ifndef TESTSERVER_SERVER_INFO_H
#define TESTSERVER_SERVER_INFO_H

#include <cstdint>
#include <string>

namespace crvtestsrv {

// True when `id` is a server information item; its integer answer in `number`, its text in
// `text` (a client may ask for either form).
bool serverInformation(uint32_t id, int32_t& number, std::string& text);

}  // namespace crvtestsrv

#endif
