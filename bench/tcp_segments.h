/* tcp_segments.h: data segments a TCP socket has sent (TCP_INFO), -1 when the kernel does not say. */
#ifndef BENCH_TCP_SEGMENTS_H
#define BENCH_TCP_SEGMENTS_H

#include <cstdint>

namespace bench {
long tcpDataSegmentsOut(int fd);

/* Data segments this process has sent so far on its TCP connections to `port`, -1 when none is
** found.  With TCP_NODELAY every request of a small exchange is one segment, so the difference
** over a counted number of steps is the requests (round trips) a step costs. */
long segmentsSentTo(uint16_t port);
}

#endif
