/*
** rtencoding: how the bytes of a narrow text form characters.  Every narrow text of the framework
** carries one of these tags, and every routine that steps through narrow text steps by character
** of its kind.  Any value other than RtEncodingUtf8 steps as the ANSI code page.
*/
#ifndef HXUTILW_RTENCODING_H
#define HXUTILW_RTENCODING_H

#include <cstdint>

enum RtEncodingKind : uint32_t {
  RtEncodingAnsi = 1,   // the process's ANSI code page
  RtEncodingUtf16 = 2,  // UTF-16 carried in a byte buffer
  RtEncodingUtf8 = 3,
};

#endif
