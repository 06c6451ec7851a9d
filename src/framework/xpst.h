/*
** xpst: saving a result set as an XML record-set file.  The save (BaseStatement::
** saveResultSetAsXml) fetches every row through the framework, buffers the converted values in an
** XPstTempData and hands columns and values to a writer (XPstPersist, xpstpersist.h) through the
** calls below.  Each call that can fail first empties the calling thread's current diagnostic
** list, so that a failed save reports only the diagnostics of the step that failed; xpstAbort and
** the destroy calls, which run after a failure, leave the list alone.
**
** Errors are framework records (SQLSTATE HY000, native error = the number); the numbers are the
** XPST_ERR_* values below.  Every call answers 0 on success and 1 after posting.
*/
#ifndef FRAMEWORK_XPST_H
#define FRAMEWORK_XPST_H

#include <cstddef>
#include <cstdint>

class RtTmpFile;
class XPstPersist;

enum : uint16_t {
  XPST_ERR_OPEN_WHILE_OPEN = 1000,
  XPST_ERR_SCHEMA_BEFORE_OPEN = 1001,
  XPST_ERR_NO_MEMORY = 1002,
  XPST_ERR_DECLARATION = 1003,
  XPST_ERR_SCHEMA_HEADER = 1004,
  XPST_ERR_COLUMN_ELEMENT = 1005,  // %s1 the column name
  XPST_ERR_SCHEMA_TRAILER = 1006,
  XPST_ERR_DATA_HEADER = 1007,
  XPST_ERR_DATA_TRAILER = 1008,
  XPST_ERR_NOT_READY = 1009,  // data or commit before the schema
  XPST_ERR_RECORD_START = 1010,
  XPST_ERR_VALUE_READ = 1011,
  XPST_ERR_VALUE = 1012,  // %s1 the column name
  XPST_ERR_RECORD_END = 1013,
  XPST_ERR_MOVE_DATA = 1014,
  XPST_ERR_MOVE_SCHEMA = 1015,
  XPST_ERR_CREATE_DATA = 1016,
  XPST_ERR_CREATE_SCHEMA = 1017,
  XPST_ERR_START_TAG = 1018,
  XPST_ERR_END_TAG = 1019,
  XPST_ERR_TEXT = 1020,
  XPST_ERR_UNKNOWN_FORMAT = 1021,
  XPST_ERR_MISSING_ARGUMENT = 1022,
  XPST_ERR_NO_XML_TYPE = 1023,
  XPST_ERR_COLUMN_FAILED = 1024,  // %s1 the column name
  XPST_ERR_NO_FACET_FORM = 1025,
  XPST_ERR_NO_INTEGER_NAME = 1026,
  XPST_ERR_NO_FLOAT_NAME = 1027,
  XPST_ERR_NO_DATE_NAME = 1028,
  XPST_ERR_VALUE_START_TAG = 1029,  // %s1 the column name
  XPST_ERR_VALUE_TEXT = 1030,       // %s1 the column name
  XPST_ERR_VALUE_END_TAG = 1031,    // %s1 the column name
  XPST_ERR_NULL_NOT_NULLABLE = 1032,  // %s1 the column name
  XPST_ERR_FORMAT_REQUESTED = 1034,
  XPST_ERR_NO_TEMP_NAME = 1036,  // %s1 the directory, %d2 the system error
};

/* One result column as the writer needs it; built from the IRD at the start of a save. */
struct XmlColumnInfo {
  char16_t* name = nullptr;  // owned (ramAlloc), terminated; an empty name is "" never null
  uint32_t nameLength = 0;   // UTF-16 units
  int32_t sqlType = 0;
  uint64_t size = 0;         // the IRD length; 0 for NUMERIC and DECIMAL
  uint32_t precision = 0;    // NUMERIC and DECIMAL only
  uint32_t scale = 0;        // NUMERIC and DECIMAL only
  int16_t nullable = 0;      // SQL_NO_NULLS, SQL_NULLABLE or SQL_NULLABLE_UNKNOWN
  uint32_t isUnsigned = 0;
};

/* A copy of count columns with their own names (*out null for count 0); 0, or 1 after out of
** memory with nothing left allocated. */
int copyXmlColumnInfo(const XmlColumnInfo* columns, uint32_t count, XmlColumnInfo** out);
/* Frees the names and the array; null is ignored. */
void freeXmlColumnInfo(XmlColumnInfo* columns, uint32_t count);

/*
** XPstTempData: the values of one save, in three byte streams (temp-file page caches of 32768
** bytes of memory each): the bytes of every non-NULL value one after another, one 32-bit length
** per value (-1 for NULL), and one 64-bit offset per value into the first stream.
** In writer mode it makes and owns the streams; in reader mode it reads streams lent to it.
*/
class XPstTempData {
 public:
  XPstTempData() = default;
  ~XPstTempData();
  XPstTempData(const XPstTempData&) = delete;
  XPstTempData& operator=(const XPstTempData&) = delete;

  /* All three null: writer mode with streams of its own; all three given: reader mode over them,
  ** from the first of valueCount values (the streams' writer's valueCount).  0, or 1 after
  ** posting (a mixed set is a missing argument). */
  int init(RtTmpFile* data, RtTmpFile* lengths, RtTmpFile* offsets, uint64_t valueCount = 0);
  /* One value (length -1: NULL, bytes ignored).  Refused in reader mode, and for null bytes with a
  ** positive length.  0, or 1 after posting. */
  int append(const void* bytes, int32_t length);
  /* The next value as a new block (ramAlloc, terminated by one zero byte the length leaves out),
  ** or null with length -1 for NULL.  Refused in writer mode and past the last value.  0, or 1
  ** after posting. */
  int readNext(unsigned char** bytes, int32_t* length);
  /* Drops the streams it owns; the object can be initialised again. */
  void release();

  RtTmpFile* dataStream() const { return data_; }
  RtTmpFile* lengthsStream() const { return lengths_; }
  RtTmpFile* offsetsStream() const { return offsets_; }
  bool readerMode() const { return reader_; }
  uint64_t dataSize() const { return dataSize_; }
  uint64_t valueCount() const { return valueCount_; }

 private:
  RtTmpFile* data_ = nullptr;
  RtTmpFile* lengths_ = nullptr;
  RtTmpFile* offsets_ = nullptr;
  bool reader_ = false;
  bool ownsStreams_ = false;
  uint64_t dataSize_ = 0;
  uint64_t valueCount_ = 0;  // writer: values appended; reader: values in the streams
  uint64_t readIndex_ = 0;   // reader: the next value
};

/* ---- the calls of the save ---- */
/* A writer with its temporary files made in the final file's directory (format 1 or 2). */
int xpstCreateWriter(const char16_t* fileName, uint32_t format, XPstPersist** writer);
int xpstWriteSchema(XPstPersist* writer, const XmlColumnInfo* columns, uint32_t count);
int xpstCreateTempData(XPstTempData** buffer);
int xpstAppendValue(XPstTempData* buffer, const void* bytes, int32_t length);
/* One record per row from the buffer's values, read in order. */
int xpstWriteData(XPstPersist* writer, XPstTempData* buffer, uint64_t rowCount);
/* Moves the files into place; a failed commit removes the temporary files. */
int xpstCommit(XPstPersist* writer);
/* Removes the temporary files; the final files stay as they were. */
int xpstAbort(XPstPersist* writer);
/* Deletes the writer (aborting it when it is still open); null is ignored. */
void xpstDestroyWriter(XPstPersist* writer);
void xpstDestroyTempData(XPstTempData* buffer);

#endif
