/*
** tcp_segments: the kernel's count of data segments a TCP socket has sent.  In a file of its own
** because the kernel's struct tcp_info (which has the field) and the C library's (which does not)
** cannot share a translation unit.
*/
#include <arpa/inet.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <filesystem>

#include "tcp_segments.h"

namespace bench {

long tcpDataSegmentsOut(int fd) {
  struct tcp_info info {};
  socklen_t length = sizeof info;
  if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
      length < offsetof(tcp_info, tcpi_data_segs_out) + sizeof info.tcpi_data_segs_out)
    return -1;
  return long(info.tcpi_data_segs_out);
}

long segmentsSentTo(uint16_t port) {
  long total = -1;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    char* end = nullptr;
    const long fd = std::strtol(entry.path().filename().c_str(), &end, 10);
    if (end == nullptr || *end != '\0' || fd < 0) continue;
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (getpeername(int(fd), reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sin_family != AF_INET ||
        ntohs(peer.sin_port) != port)
      continue;
    const long sent = tcpDataSegmentsOut(int(fd));
    if (sent >= 0) total = std::max(total, 0L) + sent;
  }
  return total;
}

}  // namespace bench
