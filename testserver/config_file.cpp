// Reader of the test server's configuration file (format in config_file.h).  The file is
// bounded before it is read and every line before it is interpreted.
#include "config_file.h"

#include <fstream>
#include <set>
#include <sstream>
#include <utility>

#include "text_values.h"

namespace crvtestsrv {
namespace {

// Turns ini-style text into setter calls on a configuration, one line at a time. The file loader
// reads the whole file into memory and passes it to the text loader, which tracks the current
// section and hands each key and value to the server, database or user setter. Two sets that live
// for one load catch repeated sections and keys. The first error ends the load, and settings
// applied from earlier lines stay in the configuration.
constexpr std::streamoff kMaxFileBytes = 1 << 20;
constexpr size_t kMaxLineBytes = 4096;

enum class SectionKind { None, Server, Database, User };

// Kind None holds until the first header is accepted, so a setting above every header can be told
// apart and refused.
struct Section {
  SectionKind kind = SectionKind::None;
  std::string name;  // database or user name
};

// "[server]", "[database NAME]" or "[user NAME]".
std::string parseSectionHeader(std::string_view line, Section& section) {
  // The caller passes only lines that start with '[', so back() has a character to read. A lone
  // "[" fails here, which keeps size() - 2 below from wrapping around.
  if (line.back() != ']') return "a section header must end with ']'";
  std::string_view inner = trimBlanks(line.substr(1, line.size() - 2));
  size_t blank = inner.find_first_of(" \t");
  std::string_view word = inner.substr(0, blank);
  // The first blank ends the keyword and the rest is the name: "[database my db]" gives the word
  // "database" and the name "my db", which then has to pass the name check.
  std::string_view name = blank == std::string_view::npos ? std::string_view{} : trimBlanks(inner.substr(blank));
  if (word == "server") {
    if (!name.empty()) return "[server] takes no name";
    section = {SectionKind::Server, {}};
    return {};
  }
  if (word == "database" || word == "user") {
    if (name.empty()) {
      std::string error(word);
      error += " section needs a name: [";
      error += word;
      error += " NAME]";
      return error;
    }
    bool database = word == "database";
    if (database ? !validDatabaseName(name) : !validUserName(name))
    {
      std::string error(name);
      error += " is not a valid ";
      error += word;
      error += " name";
      return error;
    }
    section = {database ? SectionKind::Database : SectionKind::User, std::string(name)};
    return {};
  }
  return "unknown section [" + std::string(inner) + "]; known: [server], [database NAME], [user NAME]";
}

// The keyword in front keeps a database and a user of the same name apart in the duplicate checks.
std::string sectionId(const Section& section) {
  switch (section.kind) {
    case SectionKind::Server: return "server";
    case SectionKind::Database: return "database " + section.name;
    case SectionKind::User: return "user " + section.name;
    case SectionKind::None: break;
  }
  return {};
}

}  // namespace

std::string loadConfigText(std::string_view text, const std::string& origin, ServerConfig& config) {
  if (text.find('\0') != std::string_view::npos) return origin + ": the file holds a NUL byte";
  Section section;
  std::set<std::string> sectionsSeen;
  std::set<std::pair<std::string, std::string>> keysSeen;
  size_t lineNumber = 0;
  while (!text.empty()) {
    ++lineNumber;
    size_t end = text.find('\n');
    std::string_view raw = text.substr(0, end);
    // A last line without a newline leaves the text empty, which ends the loop.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    std::string where = origin + ":" + std::to_string(lineNumber) + ": ";
    // Measured before the carriage return and blanks are removed, so both count toward the limit.
    if (raw.size() > kMaxLineBytes) return where + "line longer than " + std::to_string(kMaxLineBytes) + " bytes";
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    std::string_view line = trimBlanks(raw);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;

    if (line.front() == '[') {
      std::string error = parseSectionHeader(line, section);
      if (!error.empty()) return where + error;
      if (!sectionsSeen.insert(sectionId(section)).second) return where + "section [" + sectionId(section) + "] given twice";
      continue;
    }
    // Only the first '=' splits the line, so "password = a=b" sets the value "a=b".
    size_t equals = line.find('=');
    if (equals == std::string_view::npos) return where + "expected \"key = value\"";
    std::string_view key = trimBlanks(line.substr(0, equals));
    std::string_view value = trimBlanks(line.substr(equals + 1));
    if (key.empty()) return where + "a setting needs a key before '='";
    if (section.kind == SectionKind::None) return where + "setting outside a section; start with [server]";
    // Keys are compared as spelled and per section, so "password" may appear once under each user.
    if (!keysSeen.insert({sectionId(section), std::string(key)}).second)
      return where + "\"" + std::string(key) + "\" given twice in [" + sectionId(section) + "]";

    std::string error;
    switch (section.kind) {
      case SectionKind::Server: error = setServerKey(config, key, value); break;
      case SectionKind::Database: error = setDatabaseKey(config, section.name, key, value); break;
      case SectionKind::User: error = setUserKey(config, section.name, key, value); break;
      case SectionKind::None: break;
    }
    if (!error.empty()) return where + error;
  }
  return {};
}

std::string loadConfigFile(const std::string& path, ServerConfig& config) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return path + ": cannot be read";
  in.seekg(0, std::ios::end);
  // tellg gives -1 on failure, so the sign is tested before the size is used for the allocation.
  std::streamoff size = in.tellg();
  if (size < 0) return path + ": cannot be read";
  if (size > kMaxFileBytes) return path + ": larger than " + std::to_string(kMaxFileBytes) + " bytes";
  in.seekg(0, std::ios::beg);
  std::string text(static_cast<size_t>(size), '\0');
  // An empty file skips the read and loads as a text without settings. A file that yields fewer
  // bytes than measured fails the read.
  if (size > 0 && !in.read(text.data(), size)) return path + ": cannot be read";
  return loadConfigText(text, path, config);
}

}  // namespace crvtestsrv
