// Strict readers for the values of configuration keys and options: decimal numbers without
// sign, blanks or overflow, and the usual yes/no spellings.  Anything else is refused, so a
// typo in a test's options is an error, never a silently different server.
#ifndef TESTSERVER_TEXT_VALUES_H
#define TESTSERVER_TEXT_VALUES_H

#include <cstdint>
#include <optional>
#include <string_view>

namespace crvtestsrv {

// A decimal number within [min, max], or nothing.
std::optional<uint32_t> parseUnsigned(std::string_view text, uint32_t min, uint32_t max);

// "yes"/"no", "true"/"false", "on"/"off", "1"/"0" (ASCII case ignored), or nothing.
std::optional<bool> parseBool(std::string_view text);

// The text without leading and trailing blanks and tabs.
std::string_view trimBlanks(std::string_view text);

bool equalsIgnoreAsciiCase(std::string_view a, std::string_view b);

}  // namespace crvtestsrv

#endif
