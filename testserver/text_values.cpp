// Strict value readers of the configuration (see text_values.h).
#include "text_values.h"

namespace crvtestsrv {
namespace {

// Refused input comes back from the two parsers as nullopt, never as a default. Word matching
// folds both sides through this helper, which changes only A to Z, so the locale plays no part.
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::optional<uint32_t> parseUnsigned(std::string_view text, uint32_t min, uint32_t max) {
  // Ten digits are enough for 4294967295, and the cap keeps the 64-bit sum from wrapping:
  // 9999999999 still fits and fails the range check. Leading zeros count towards the ten.
  if (text.empty() || text.size() > 10) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value < min || value > max) return std::nullopt;
  return static_cast<uint32_t>(value);
}

bool equalsIgnoreAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

// Blanks are not trimmed here, so " yes" gives nullopt.
std::optional<bool> parseBool(std::string_view text) {
  for (std::string_view yes : {"yes", "true", "on", "1"}) {
    if (equalsIgnoreAsciiCase(text, yes)) return true;
  }
  for (std::string_view no : {"no", "false", "off", "0"}) {
    if (equalsIgnoreAsciiCase(text, no)) return false;
  }
  return std::nullopt;
}

// The result views the caller's characters.
std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace crvtestsrv
