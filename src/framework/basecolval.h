/*
** basecolval: the statement's state for column values that are read in pieces.  A character
** value in another code page than the application's buffer is converted once, into the
** column-text buffer, and the pieces SQLGetData hands out are cut from there; the fetch code
** resets the converted length whenever it moves to another column or row.
*/
#ifndef FRAMEWORK_BASECOLVAL_H
#define FRAMEWORK_BASECOLVAL_H

#include <sql.h>

#include <cstdint>

/* An owned byte area with the length of the value converted into it. */
struct ColumnTextBuffer {
  ColumnTextBuffer() = default;
  ~ColumnTextBuffer();
  ColumnTextBuffer(const ColumnTextBuffer&) = delete;
  ColumnTextBuffer& operator=(const ColumnTextBuffer&) = delete;

  /* Room for at least size bytes; 0, or 1 after HY001 with the area released (data null,
  ** capacity 0) and the value forgotten. */
  int reserve(uint32_t size);

  unsigned char* data = nullptr;
  uint32_t capacity = 0;
  // Bytes of the converted value; -1 while the current column has not been converted.
  SQLLEN length = -1;
};

#endif
