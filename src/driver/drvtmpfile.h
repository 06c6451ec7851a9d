/*
** drvtmpfile: CrvTmpFile, a random-access scratch file for a statement's row and long-data
** caches.  The file is made on the first write (a new uniquely named file in the system temp
** directory, mode 0600, read-write) and deleted with the object; offsets are 64-bit, so a cache
** may outgrow 4 GiB.  Failures are posted by the framework file layer and answered with 1.
*/
#ifndef DRIVER_DRVTMPFILE_H
#define DRIVER_DRVTMPFILE_H

#include <cstdint>

#include "hxutilw/bosfile.h"

class CrvTmpFile {
 public:
  CrvTmpFile();
  ~CrvTmpFile();
  CrvTmpFile(const CrvTmpFile&) = delete;
  CrvTmpFile& operator=(const CrvTmpFile&) = delete;

  /* 0 when length bytes were read at offset; 1 after posting (a short file included). */
  int readAt(uint64_t offset, void* buffer, uint32_t length);
  /* 0 when length bytes were written at offset (the file made first when needed); 1 after
  ** posting. */
  int writeAt(uint64_t offset, const void* buffer, uint32_t length);
  /* Closes and deletes the file, if one was made; the object can be written again. */
  void discard();
  bool exists() const { return handle != 0; }

  BosFileHandle handle = 0;  // 0 = no file yet
  char* fileName = nullptr;  // 261-byte buffer (ramAlloc), null until the file is made
};

#endif
