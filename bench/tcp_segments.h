/* tcp_segments.h: data segments a TCP socket has sent (TCP_INFO), -1 when the kernel does not say. */
#ifndef BENCH_TCP_SEGMENTS_H
#define BENCH_TCP_SEGMENTS_H

namespace bench {
long tcpDataSegmentsOut(int fd);
}

#endif
