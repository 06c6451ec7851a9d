// Request and reply bytes of the client core's protocol, built and read by hand for the test
// server's dispatcher tests: 4-byte big-endian integers, the compact forms (unsigned: one byte
// below 255, else 0xFF and four bytes; signed: one byte for -127..127, else 0x80 and four
// bytes) and strings (compact unsigned length, then the bytes).
#ifndef TESTS_TESTSERVER_WIRE_BYTES_H
#define TESTS_TESTSERVER_WIRE_BYTES_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace wire {

struct Bytes {
  std::vector<uint8_t> b;

  Bytes& be32(uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(uint8_t(v >> shift));
    return *this;
  }
  Bytes& cu(uint32_t v) {
    if (v < 255) {
      b.push_back(uint8_t(v));
      return *this;
    }
    b.push_back(0xFF);
    return be32(v);
  }
  Bytes& ci(int32_t v) {
    if (v >= -127 && v <= 127) {
      b.push_back(uint8_t(int8_t(v)));
      return *this;
    }
    b.push_back(0x80);
    return be32(uint32_t(v));
  }
  Bytes& str(const std::string& s) {
    cu(uint32_t(s.size()));
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  Bytes& raw(const std::vector<uint8_t>& more) {
    b.insert(b.end(), more.begin(), more.end());
    return *this;
  }
  // One chain item: verb, body length, body, trailer 0xCC.
  Bytes& item(uint32_t verb, const std::vector<uint8_t>& body) {
    cu(verb).be32(uint32_t(body.size())).raw(body);
    b.push_back(0xCC);
    return *this;
  }
};

// A chain request at a level with the items given as (verb, body) pairs.
inline std::vector<uint8_t> chain(uint32_t level, const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& items) {
  Bytes r;
  r.be32(level).be32(2).be32(uint32_t(items.size()));
  for (const auto& i : items) r.item(i.first, i.second);
  return r.b;
}

// Reads a reply; throws std::runtime_error on anything short.
struct Reader {
  const std::vector<uint8_t>& b;
  size_t at = 0;
  explicit Reader(const std::vector<uint8_t>& bytes) : b(bytes) {}

  void need(size_t n) const {
    if (b.size() - at < n) throw std::runtime_error("reply too short");
  }
  uint32_t be32() {
    need(4);
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | b[at++];
    return v;
  }
  uint32_t cu() {
    need(1);
    if (b[at] != 0xFF) return b[at++];
    ++at;
    return be32();
  }
  int32_t ci() {
    need(1);
    if (b[at] != 0x80) return int8_t(b[at++]);
    ++at;
    return int32_t(be32());
  }
  std::string str() {
    uint32_t n = cu();
    need(n);
    std::string s(b.begin() + long(at), b.begin() + long(at + n));
    at += n;
    return s;
  }
  uint8_t byte() {
    need(1);
    return b[at++];
  }
  bool done() const { return at == b.size(); }
};

// One item of a chain reply.
struct ReplyItem {
  uint32_t verb = 0;
  std::vector<uint8_t> body;
};

struct ChainReply {
  uint32_t level = 0;
  uint32_t status = 0;
  uint32_t failing = 0;
  std::string text;  // status 3
  std::vector<ReplyItem> items;
};

// Parses a chain reply strictly: every item's trailer must be 0xCC and nothing may follow.
inline ChainReply parseChainReply(const std::vector<uint8_t>& bytes) {
  Reader r(bytes);
  ChainReply out;
  out.level = r.be32();
  out.status = r.be32();
  if (out.status == 3) {
    out.text = r.str();
  } else {
    uint32_t count = r.be32();
    out.failing = r.be32();
    for (uint32_t i = 0; i < count; ++i) {
      ReplyItem item;
      item.verb = r.cu();
      uint32_t length = r.be32();
      r.need(length);
      item.body.assign(bytes.begin() + long(r.at), bytes.begin() + long(r.at + length));
      r.at += length;
      if (r.byte() != 0xCC) throw std::runtime_error("item trailer is not 0xCC");
      out.items.push_back(std::move(item));
    }
  }
  if (!r.done()) throw std::runtime_error("bytes after the reply");
  return out;
}

// The records of a verb-11 item body.
struct Diag {
  std::string text;
  int32_t number;
  uint32_t verb;
};
inline std::vector<Diag> parseDiagnostics(const std::vector<uint8_t>& body) {
  Reader r(body);
  std::vector<Diag> out;
  int32_t count = r.ci();
  for (int32_t i = 0; i < count; ++i) {
    Diag d;
    d.text = r.str();
    d.number = r.ci();
    r.ci();  // severity
    r.ci();  // source
    d.verb = r.cu();
    r.ci();
    r.ci();
    out.push_back(d);
  }
  if (!r.done()) throw std::runtime_error("bytes after the diagnostics");
  return out;
}

}  // namespace wire

#endif
