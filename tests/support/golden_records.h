// Test helpers shared by the wire-form tests: one golden vector by file and name (each fixture
// file read once), and readable lists of the records a refusal left on a stack.
#ifndef TESTS_SUPPORT_GOLDEN_RECORDS_H
#define TESTS_SUPPORT_GOLDEN_RECORDS_H

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/error_stack.h"
#include "support/wire_vectors.h"

namespace crvtest {

// The vector `name` of the fixture file `relativePath`; a name the file lacks fails the test.
inline const Bytes& wireVector(const std::string& relativePath, const std::string& name) {
  static std::mutex lock;
  static std::map<std::string, std::map<std::string, Bytes>> files;
  std::lock_guard<std::mutex> hold(lock);
  auto file = files.find(relativePath);
  if (file == files.end()) file = files.emplace(relativePath, loadWireVectors(relativePath)).first;
  EXPECT_EQ(1u, file->second.count(name)) << name;
  return file->second.at(name);
}

// {origin, id} of every record, oldest first (the stack is left as it was).
inline std::vector<std::pair<int32_t, int32_t>> records(const Stack& stack) {
  std::vector<std::pair<int32_t, int32_t>> out;
  for (int32_t i = 0; i < stack.get()->count; ++i)
    out.emplace_back(stack.get()->list[i]->Origin, stack.get()->list[i]->Id);
  return out;
}

// The ids of the records on the stack, oldest first; each record must be of the given origin.
inline std::vector<int32_t> recordIds(const Stack& s, int32_t origin) {
  std::vector<int32_t> out;
  ERRLIB_ErrorStack* st = s.get();
  for (int32_t i = 0; i < st->count; ++i) {
    EXPECT_EQ(origin, st->list[i]->Origin);
    out.push_back(st->list[i]->Id);
  }
  return out;
}

}  // namespace crvtest

#endif
