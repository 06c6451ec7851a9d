// Command-line options of crvtestsrv.  Defaults, then the file named by --config, then the
// other options in the order given (the last of a repeated option wins): options always win
// over the file.  Every [server] key of the file is also an option, with '-' for '_'
// ("--max-connections 4" or "--max-connections=4"); databases and users are added with
// --database NAME=PATH, --user NAME=PASSWORD and --grant NAME=DB,DB|*.
#ifndef TESTSERVER_OPTIONS_H
#define TESTSERVER_OPTIONS_H

#include <string>

#include "config.h"

namespace crvtestsrv {

enum class CommandLine { Run, Help, Error };

// Fills the configuration; on Error the message says which option or line is wrong.
CommandLine parseCommandLine(int argc, const char* const* argv, ServerConfig& config, std::string& error);

std::string usageText();

}  // namespace crvtestsrv

#endif
