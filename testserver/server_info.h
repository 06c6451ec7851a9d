// The server information items a driver reads with one Provide get on its logon after Logon:
// what this server's data sources can do.  The answers say what SQLite behind this server really
// does (row ids through "rowid", explicit transactions, serializable isolation only, identifiers
// in double quotes and matched without regard to case, no catalogs, schemas or procedures);
// every other item of the driver's table answers 0 or an empty text.  A value a client set on the
// object through Provide wins.
#ifndef TESTSERVER_SERVER_INFO_H
#define TESTSERVER_SERVER_INFO_H

#include <cstdint>
#include <string>

namespace crvtestsrv {

struct ServerConfig;

// True when `id` is a server information item; its integer answer in `number`, its text in
// `text` (a client may ask for either form).  The catalog-function mask (11025) is the
// configuration's.
bool serverInformation(uint32_t id, const ServerConfig& config, int32_t& number, std::string& text);

// Why a client may not set an item on a logon to this value (empty: it may): the isolation can
// only be serializable and the current catalog only "main", as SQLite has no others.
std::string serverInformationRefusal(uint32_t id, int16_t type, int32_t number, const std::string& text);

}  // namespace crvtestsrv

#endif
