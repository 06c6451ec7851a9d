// Reads golden byte vectors kept as hex text under tests/fixtures/: pairs of hex digits
// separated by white space; '#' starts a comment that runs to the end of the line.
#ifndef TESTS_SUPPORT_HEX_FIXTURE_H
#define TESTS_SUPPORT_HEX_FIXTURE_H

#include <cctype>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace crvtest {

// Parses hex text; throws on an odd digit count or a stray character.
inline std::vector<uint8_t> ParseHex(const std::string& text) {
  std::vector<uint8_t> bytes;
  int high = -1;
  bool comment = false;
  for (char c : text) {
    if (comment) {
      if (c == '\n') comment = false;
      continue;
    }
    if (c == '#') {
      comment = true;
      continue;
    }
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) throw std::runtime_error("bad hex character");
    int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10);
    if (high < 0) {
      high = digit;
    } else {
      bytes.push_back(static_cast<uint8_t>(high * 16 + digit));
      high = -1;
    }
  }
  if (high >= 0) throw std::runtime_error("odd number of hex digits");
  return bytes;
}

// Loads tests/fixtures/<relative> (e.g. "voattrl/int_entry.hex").
inline std::vector<uint8_t> LoadHexFixture(const std::string& relative) {
  std::ifstream in(std::string(CRV_FIXTURES_DIR) + "/" + relative);
  if (!in) throw std::runtime_error("missing fixture " + relative);
  std::stringstream text;
  text << in.rdbuf();
  return ParseHex(text.str());
}

}  // namespace crvtest

#endif
