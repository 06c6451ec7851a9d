// Shared pieces of the XML writer's tests: columns and cells as the save hands them over, a
// whole save through the writer's calls, directory listings and a real XML parser's view of a
// written file.
#ifndef TESTS_FRAMEWORK_XPST_WRITER_SUPPORT_H
#define TESTS_FRAMEWORK_XPST_WRITER_SUPPORT_H

#include <dirent.h>
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "framework/xpst.h"
#include "framework/xpstpersist.h"
#include "hxutilw/basediag.h"
#include "support/scratch_dir.h"

namespace xpsttest {

struct Column {
  std::u16string name;
  int32_t sqlType;
  uint64_t size = 0;
  int16_t nullable = SQL_NULLABLE;
  uint32_t isUnsigned = 0;
  uint32_t precision = 0;
  uint32_t scale = 0;
};

struct Cell {
  bool isNull;
  std::string bytes;
};

inline Cell null() { return {true, ""}; }
inline Cell text(const std::string& s) { return {false, s}; }
template <typename T>
Cell raw(T value) {
  std::string bytes(sizeof(T), '\0');
  std::memcpy(bytes.data(), &value, sizeof(T));
  return {false, bytes};
}

inline std::vector<XmlColumnInfo> infos(const std::vector<Column>& columns) {
  std::vector<XmlColumnInfo> out;
  for (const Column& c : columns) {
    XmlColumnInfo info;
    info.name = const_cast<char16_t*>(c.name.c_str());
    info.nameLength = static_cast<uint32_t>(c.name.size());
    info.sqlType = c.sqlType;
    info.size = c.size;
    info.precision = c.precision;
    info.scale = c.scale;
    info.nullable = c.nullable;
    info.isUnsigned = c.isUnsigned;
    out.push_back(info);
  }
  return out;
}

// ASCII paths only (the scratch directories are).
inline std::u16string widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Which call of a save failed: 0 none.
enum Step { kNone = 0, kCreate, kSchema, kBuffer, kData, kCommit };

// One whole save as BaseStatement::saveResultSetAsXml drives it.
inline Step save(const std::string& path, uint32_t format, const std::vector<Column>& columns,
                 const std::vector<std::vector<Cell>>& rows) {
  XPstPersist* writer = nullptr;
  if (xpstCreateWriter(widen(path).c_str(), format, &writer) != 0) return kCreate;
  std::vector<XmlColumnInfo> info = infos(columns);
  Step failed = kNone;
  XPstTempData* buffer = nullptr;
  if (xpstWriteSchema(writer, info.data(), static_cast<uint32_t>(info.size())) != 0) {
    failed = kSchema;
  } else if (xpstCreateTempData(&buffer) != 0) {
    failed = kBuffer;
  } else {
    for (size_t r = 0; r < rows.size() && failed == kNone; ++r) {
      for (size_t c = 0; c < rows[r].size() && failed == kNone; ++c) {
        const Cell& cell = rows[r][c];
        int rc = cell.isNull ? xpstAppendValue(buffer, nullptr, -1)
                             : xpstAppendValue(buffer, cell.bytes.data(), static_cast<int32_t>(cell.bytes.size()));
        if (rc != 0) failed = kBuffer;
      }
    }
    if (failed == kNone && xpstWriteData(writer, buffer, rows.size()) != 0) failed = kData;
    if (failed == kNone && xpstCommit(writer) != 0) failed = kCommit;
  }
  if (failed != kNone && failed != kCommit) xpstAbort(writer);
  xpstDestroyTempData(buffer);
  xpstDestroyWriter(writer);
  return failed;
}

inline std::set<std::string> filesIn(const std::string& dir) {
  std::set<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.insert(n);
    }
    closedir(d);
  }
  return names;
}

inline std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// Python's xml.etree over a written data file: one line per record, "tag:text" per child with
// both in hexadecimal UTF-8 (local names only), or a line starting "ERROR" when it does not parse.
inline std::string parseRecords(const crvtest::ScratchDir& dir, const std::string& file) {
  const std::string script = dir.write("records.py",
                                       "import sys, xml.etree.ElementTree as ET\n"
                                       "try:\n"
                                       "    root = ET.parse(sys.argv[1]).getroot()\n"
                                       "except Exception as e:\n"
                                       "    print('ERROR', e); sys.exit(0)\n"
                                       "h = lambda s: s.encode('utf-8').hex().upper()\n"
                                       "for rec in root.iter():\n"
                                       "    if rec.tag.split('}')[-1] != 'record': continue\n"
                                       "    print(' '.join(h(c.tag.split('}')[-1]) + ':' + h(c.text or '') for c in rec))\n");
  const std::string out = dir.file("records.out");
  const std::string command = "timeout 60 python3 '" + script + "' '" + file + "' > '" + out + "' 2>&1";
  if (std::system(command.c_str()) != 0) return "ERROR running python3";
  std::string text = crvtest::ScratchDir::read(out);
  std::remove(out.c_str());
  std::remove(script.c_str());
  return text;
}

// The line parseRecords prints for one record of (tag, text) pairs.
inline std::string recordLine(const std::vector<std::pair<std::string, std::string>>& children) {
  std::string line;
  for (const auto& child : children) {
    if (!line.empty()) line += ' ';
    line += hex(child.first) + ':' + hex(child.second);
  }
  return line + "\n";
}

}  // namespace xpsttest

#endif
