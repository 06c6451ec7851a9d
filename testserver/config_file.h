// The test server's configuration file: an ini-style text of sections and "key = value" lines.
//
//   [server]            listener, limits and fault (keys as in config.h, e.g. max_connections)
//   [database NAME]     path = /abs/file.db | :memory: ; readonly = yes|no
//   [user NAME]         password = ... ; databases = a, b | *
//
// Lines starting with '#' or ';' are comments.  Unknown sections and keys, a key given twice in
// one section, a section given twice and malformed lines are errors that name the line.
#ifndef TESTSERVER_CONFIG_FILE_H
#define TESTSERVER_CONFIG_FILE_H

#include <string>
#include <string_view>

#include "config.h"

namespace crvtestsrv {

// Applies the file's settings over what the configuration holds.  Empty string on success,
// else "FILE:LINE: message" (or "FILE: message" when the file cannot be read).
std::string loadConfigFile(const std::string& path, ServerConfig& config);

// The same for a text already in memory; `origin` names it in messages.
std::string loadConfigText(std::string_view text, const std::string& origin, ServerConfig& config);

}  // namespace crvtestsrv

#endif
