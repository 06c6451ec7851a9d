// Test helpers for the session layer's wire forms: golden vectors read from a fixture file
// ("name  hex bytes...", where "XX*N" stands for N bytes XX and '#' starts a comment line),
// message buffers with header room in front of a payload, and the payload as bytes.
#ifndef TESTS_SUPPORT_WIRE_VECTORS_H
#define TESTS_SUPPORT_WIRE_VECTORS_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "vobb/bufmgr.h"

namespace crvtest {

using Bytes = std::vector<uint8_t>;

inline std::map<std::string, Bytes> loadWireVectors(const std::string& relativePath) {
  std::map<std::string, Bytes> vectors;
  std::ifstream in(std::string(CRV_FIXTURES_DIR) + "/" + relativePath);
  EXPECT_TRUE(in.good()) << "missing fixture " << relativePath;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string name, word;
    words >> name;
    Bytes bytes;
    while (words >> word) {
      size_t star = word.find('*');
      auto value = static_cast<uint8_t>(std::stoul(word.substr(0, star), nullptr, 16));
      size_t times = star == std::string::npos ? 1 : std::stoul(word.substr(star + 1));
      bytes.insert(bytes.end(), times, value);
    }
    EXPECT_EQ(0u, vectors.count(name)) << "duplicate vector " << name;
    vectors[name] = bytes;
  }
  return vectors;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A buffer of room + payload bytes whose payload (the given bytes) starts after the room.
inline BUFMGR_Buf* bufferWithRoom(BUFMGR_Manager* manager, size_t room, const Bytes& payload) {
  BUFMGR_Buf* buffer = nullptr;
  size_t size = room + payload.size();
  EXPECT_EQ(0, BUFMGR_Buf_Alloc(manager, &buffer, size == 0 ? 1u : static_cast<uint32_t>(size), nullptr));
  std::memset(buffer->data, 0xEE, buffer->capacity);
  if (!payload.empty()) std::memcpy(buffer->data + room, payload.data(), payload.size());
  buffer->payloadOffset = static_cast<uint32_t>(room);
  buffer->payloadLength = static_cast<uint32_t>(payload.size());
  return buffer;
}

inline Bytes payloadOf(const BUFMGR_Buf* buffer) {
  const uint8_t* p = buffer->data + buffer->payloadOffset;
  return Bytes(p, p + buffer->payloadLength);
}

}  // namespace crvtest

#endif
