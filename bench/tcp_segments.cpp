/*
** tcp_segments: the kernel's count of data segments a TCP socket has sent.  In a file of its own
** because the kernel's struct tcp_info (which has the field) and the C library's (which does not)
** cannot share a translation unit.
*/
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>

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

}  // namespace bench
