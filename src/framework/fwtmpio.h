/*
** fwtmpio: the few temp-file operations the spilling data sinks need, over the framework's file
** layer (bosfile).  A temp file is made by mkstemp in $TMPDIR (mode 0600, O_EXCL, prefix "rt"),
** kept open by its descriptor for its whole life and never opened again by name, so nobody can
** swap the file under us between uses.  Offsets are 64-bit.
**
** Failures are posted on the thread's current diagnostic list; the operation returns 1.
*/
#ifndef FRAMEWORK_FWTMPIO_H
#define FRAMEWORK_FWTMPIO_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

/* A new temp file: its descriptor and absolute path. */
int fwTmpCreate(int* fd, std::string* path);
/* Writes all count bytes at offset. */
int fwTmpWriteAt(int fd, uint64_t offset, const void* data, size_t count);
/* Reads up to count bytes at offset; got receives what was read. */
int fwTmpReadAt(int fd, uint64_t offset, void* buffer, size_t count, size_t* got);
/* Cuts the file to 0 bytes. */
int fwTmpTruncate(int fd);
/* Closes the descriptor (a negative one is ignored). */
int fwTmpClose(int fd);
/* Removes the file by its path (a missing file is no error; an empty path is ignored). */
int fwTmpRemove(const std::string& path);

/* Test seam: the ftruncate every fwTmpTruncate goes through (null restores ftruncate). */
typedef int (*FwTruncateFn)(int fd, off_t length);
void fwTmpSetTruncateFunction(FwTruncateFn fn);
/* Test seam: replaces every fwTmpReadAt (null restores the file layer's read). */
typedef int (*FwReadAtFn)(int fd, uint64_t offset, void* buffer, size_t count, size_t* got);
void fwTmpSetReadFunction(FwReadAtFn fn);

#endif
