/*
** unalignedval.h: loads and stores through pointers into application buffers.
**
** A row-wise binding places a row's length and indicator wherever the application's structure
** puts them, and with a row size of an odd number of bytes every other row's SQLLEN sits off its
** natural boundary.  Dereferencing such a pointer is undefined behaviour (and a trap on some
** processors), so every length or indicator the driver reads from or writes into an application
** buffer goes through these, which copy bytes instead.
*/
#ifndef HXUTILW_UNALIGNEDVAL_H
#define HXUTILW_UNALIGNEDVAL_H

#include <cstring>

template <typename T>
inline T loadUnaligned(const T* pointer) {
  T value;
  std::memcpy(&value, static_cast<const void*>(pointer), sizeof value);
  return value;
}

template <typename T>
inline void storeUnaligned(T* pointer, T value) {
  std::memcpy(static_cast<void*>(pointer), &value, sizeof value);
}

#endif
