/*
** xpstpersist: the format-independent half of the record-set writer.  It owns the files and the
** order of writing: open makes the temporary files in the final file's directory, writeSchema
** writes the declaration, the schema and the data header, writeData one record per row from the
** buffered values, and commit the data trailer before it moves the files to their final names.
** Nothing but commit ever touches a final file, so a save that fails anywhere leaves what was
** there before.  The texts come from a format class (xpstxml.h) through the eight abstract
** operations.
**
** Operations answer 0 on success, 1 after posting (the failure also aborts: the temporary files
** are gone and the writer is closed), 2 when called in the wrong state (posted, nothing else
** changes).  The format operations answer 0 or 1 and post only what they alone know (an unknown
** SQL type, a NULL that may not be written, a value XML cannot carry); the step's own number is
** posted here.
*/
#ifndef FRAMEWORK_XPSTPERSIST_H
#define FRAMEWORK_XPSTPERSIST_H

#include <cstdint>

#include "framework/xpst.h"
#include "framework/xpstvalue.h"
#include "hxutilw/bosfile.h"
#include "hxutilw/rtobject.h"
#include "hxutilw/rtstra.h"
#include "hxutilw/rtstrw.h"

class XPstPersist : public RtObject {
 public:
  enum State : uint32_t { Closed = 0, Open = 1, SchemaWritten = 2 };

  XPstPersist();
  ~XPstPersist() override;
  XPstPersist(const XPstPersist&) = delete;
  XPstPersist& operator=(const XPstPersist&) = delete;

  /* finalPath: length units (no terminator needed); format 1 or 2. */
  virtual int open(const char16_t* finalPath, uint32_t length, uint32_t format);
  virtual int writeSchema(const XmlColumnInfo* columns, uint32_t count);
  /* The three streams of a value buffer holding valueCount values, rowCount x columns of them. */
  virtual int writeData(RtTmpFile* data, RtTmpFile* lengths, RtTmpFile* offsets, uint64_t valueCount,
                        uint64_t rowCount);
  virtual int commit();
  virtual int abort();
  virtual int createFiles();
  virtual int closeFiles();
  virtual int deleteTempFiles();
  virtual int writeXmlDeclaration();

  /* ---- the format's texts ---- */
  virtual int writeSchemaHeader() = 0;
  virtual int writeSchemaTrailer() = 0;
  /* Column index from 0. */
  virtual int writeColumnSchema(uint32_t index) = 0;
  virtual int writeDataHeader() = 0;
  virtual int writeDataTrailer() = 0;
  virtual int writeRecordStart() = 0;
  virtual int writeRecordEnd() = 0;
  /* length -1: NULL (bytes null). */
  virtual int writeValue(uint32_t index, const unsigned char* bytes, int32_t length) = 0;

  State state() const { return state_; }
  uint32_t format() const { return format_; }
  uint32_t columnCount() const { return columnCount_; }
  const XmlColumnInfo* columns() const { return columns_; }
  /* UTF-8 paths of the files while they exist under temporary names (empty otherwise). */
  const char* tempDataPath() const { return tempDataPath_.z(); }
  const char* tempSchemaPath() const { return tempSchemaPath_.z(); }
  /* The final file's base name (no directory, no extension), UTF-8. */
  const RtString& baseName() const { return baseName_; }

 protected:
  /* Posts a writer error with the column's name as its argument. */
  void postForColumn(uint16_t number, uint32_t index);

  RtStringW finalPath_;
  uint32_t format_ = 0;
  RtString finalDataPath_;    // UTF-8
  RtString finalSchemaPath_;  // UTF-8, format 2 only
  RtString directory_;        // UTF-8, with its '/' (empty: the current directory)
  RtString baseName_;
  RtString tempDataPath_;
  RtString tempSchemaPath_;
  BosFileHandle dataFile_ = 0;
  BosFileHandle schemaFile_ = 0;  // the data file in format 1
  State state_ = Closed;
  XmlColumnInfo* columns_ = nullptr;
  uint32_t columnCount_ = 0;
  XPstOutput dataOut_;
  XPstOutput schemaOut_;  // unused in format 1: the schema goes to dataOut_
  XPstOutput* schemaOutput() { return format_ == 2 ? &schemaOut_ : &dataOut_; }

 private:
  int failStep(uint16_t number);
  int replaceFinalFiles();
  void clearPaths();
};

#endif
