// xpstpersist: files, states and the order of writing of the record-set writer.
#include "framework/xpstpersist.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hxutilw/rterror.h"
#include "hxutilw/utilmsg.h"
#include "ram/ramalloc.h"

namespace {

const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
constexpr int kSuffixLength = 4;  // ".xml", ".xsd", ".bak"

// The mode a file created now would get: 0666 less the umask.  umask(2) can only be read by
// setting it, which would race with every other thread that creates a file; the kernel shows
// it in /proc instead.
mode_t newFileMode() {
  mode_t mask = 022;
  if (FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[128];
    while (std::fgets(line, sizeof line, status) != nullptr) {
      if (std::strncmp(line, "Umask:", 6) == 0) {
        mask = static_cast<mode_t>(std::strtoul(line + 6, nullptr, 8)) & 0777;
        break;
      }
    }
    std::fclose(status);
  }
  return 0666 & ~mask;
}

// A new file of a unique name "<directory>.xpsXXXXXX<suffix>" (mode 0600, never an existing
// name); the name is left in path.  The descriptor plus 1, or 0 with errno set.
BosFileHandle makeTempFile(const RtString& directory, const char* suffix, RtString* path) {
  path->clear();
  if (path->append(directory.text, directory.length) != 0 || path->appendZ(".xpsXXXXXX") != 0 ||
      path->appendZ(suffix) != 0) {
    errno = ENOMEM;
    return 0;
  }
  xpstTerminate(path);
  int fd = ::mkostemps(path->text, kSuffixLength, O_CLOEXEC);
  if (fd < 0) {
    int error = errno;
    path->clear();
    errno = error;
    return 0;
  }
  return static_cast<BosFileHandle>(fd + 1);
}

// Whether the final file may be replaced: a directory, or a file this process may not write,
// stays as it is (rename(2) would replace a read-only file all the same).  mode receives the
// mode the new file takes: the old file's, or that of a new file.
bool targetWritable(const char* path, mode_t* mode) {
  struct stat st;
  if (::stat(path, &st) == 0) {
    // The effective ids decide, as they do for the open of any file.
    if (S_ISDIR(st.st_mode) || ::faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) != 0) return false;
    *mode = st.st_mode & 07777;
    return true;
  }
  if (errno != ENOENT) {
    // A dangling link or an unreadable path: what lstat sees decides.
    if (::lstat(path, &st) != 0 || S_ISDIR(st.st_mode)) return false;
  }
  *mode = newFileMode();
  return true;
}

}  // namespace

XPstPersist::XPstPersist() = default;

XPstPersist::~XPstPersist() {
  // A writer dropped while open leaves no temporary file behind.
  if (state_ != Closed) XPstPersist::abort();
}

void XPstPersist::postForColumn(uint16_t number, uint32_t index) {
  RtError* record = raiseError(number);
  if (columns_ != nullptr && index < columnCount_) record->addArgView(columns_[index].name, columns_[index].nameLength);
}

int XPstPersist::failStep(uint16_t number) {
  raiseError(number);
  abort();
  return 1;
}

void XPstPersist::clearPaths() {
  finalPath_.clear();
  finalDataPath_.clear();
  finalSchemaPath_.clear();
  directory_.clear();
  baseName_.clear();
  tempDataPath_.clear();
  tempSchemaPath_.clear();
}

int XPstPersist::open(const char16_t* finalPath, uint32_t length, uint32_t format) {
  if (state_ != Closed) {
    raiseError(XPST_ERR_OPEN_WHILE_OPEN);
    return 2;
  }
  if (finalPath == nullptr || length == 0) {
    raiseError(XPST_ERR_MISSING_ARGUMENT);
    return 1;
  }
  if (format != 1 && format != 2) {
    raiseError(XPST_ERR_FORMAT_REQUESTED);
    return 1;
  }
  if (finalPath_.assign(finalPath, length) != 0) {
    raiseError(XPST_ERR_NO_MEMORY);
    return 1;
  }
  format_ = format;
  if (createFiles() != 0) {
    abort();
    return 1;
  }
  state_ = Open;
  return 0;
}

int XPstPersist::createFiles() {
  if (xpstToUtf8(finalPath_.text, finalPath_.length, &finalDataPath_) != 0) return 1;
  std::string directory(finalDataPath_.z(), finalDataPath_.length);
  std::string base, extension;
  // A base name too long for the split is refused (1524 posted), never cut: the schema's name
  // would no longer follow from the data file's.
  if (bosSplitPathA(&directory, &base, &extension, 1) != 0) {
    raiseError(XPST_ERR_CREATE_DATA);
    return 1;
  }
  if (directory_.assign(directory.data(), static_cast<uint32_t>(directory.size())) != 0 ||
      baseName_.assign(base.data(), static_cast<uint32_t>(base.size())) != 0) {
    raiseError(XPST_ERR_NO_MEMORY);
    return 1;
  }
  xpstTerminate(&directory_);
  xpstTerminate(&baseName_);
  if (format_ == 2) {
    finalSchemaPath_.clear();
    if (finalSchemaPath_.append(directory_.text, directory_.length) != 0 ||
        finalSchemaPath_.append(baseName_.text, baseName_.length) != 0 || finalSchemaPath_.appendZ(".xsd") != 0) {
      raiseError(XPST_ERR_NO_MEMORY);
      return 1;
    }
    xpstTerminate(&finalSchemaPath_);
    // A data file named like its own schema would be overwritten by it.
    if (finalSchemaPath_.length == finalDataPath_.length &&
        std::memcmp(finalSchemaPath_.text, finalDataPath_.text, finalDataPath_.length) == 0) {
      raiseError(XPST_ERR_MOVE_SCHEMA);
      return 1;
    }
  }
  dataFile_ = makeTempFile(directory_, ".xml", &tempDataPath_);
  if (dataFile_ == 0) {
    int error = errno;
    if (error == ENOMEM) {
      raiseError(XPST_ERR_NO_MEMORY);
      return 1;
    }
    raiseError(XPST_ERR_NO_TEMP_NAME)->addArgA(directory_.length > 0 ? directory_.z() : ".")->addArgInt(error);
    return 1;
  }
  dataOut_.attachFile(dataFile_);
  if (format_ == 2) {
    schemaFile_ = makeTempFile(directory_, ".xsd", &tempSchemaPath_);
    if (schemaFile_ == 0) {
      int error = errno;
      if (error == ENOMEM) {
        raiseError(XPST_ERR_NO_MEMORY);
      } else {
        bosMapErrno(error, nullptr);
        raiseError(XPST_ERR_CREATE_SCHEMA);
      }
      return 1;
    }
    schemaOut_.attachFile(schemaFile_);
  } else {
    schemaFile_ = dataFile_;
  }
  return 0;
}

int XPstPersist::writeXmlDeclaration() { return dataOut_.put(kDeclaration, sizeof kDeclaration - 1); }

int XPstPersist::writeSchema(const XmlColumnInfo* columns, uint32_t count) {
  if (state_ != Open) {
    raiseError(XPST_ERR_SCHEMA_BEFORE_OPEN);
    return 2;
  }
  if (columns == nullptr && count > 0) return failStep(XPST_ERR_MISSING_ARGUMENT);
  if (copyXmlColumnInfo(columns, count, &columns_) != 0) {
    abort();
    return 1;
  }
  columnCount_ = count;
  if (writeXmlDeclaration() != 0) return failStep(XPST_ERR_DECLARATION);
  if (writeSchemaHeader() != 0) return failStep(XPST_ERR_SCHEMA_HEADER);
  for (uint32_t i = 0; i < count; ++i) {
    if (writeColumnSchema(i) != 0) {
      postForColumn(XPST_ERR_COLUMN_ELEMENT, i);
      abort();
      return 1;
    }
  }
  // The schema file of format 2 is complete here; it goes out now so that its failure is told
  // by its own number.
  if (writeSchemaTrailer() != 0 || (format_ == 2 && schemaOut_.flush() != 0)) return failStep(XPST_ERR_SCHEMA_TRAILER);
  if (writeDataHeader() != 0) return failStep(XPST_ERR_DATA_HEADER);
  state_ = SchemaWritten;
  return 0;
}

int XPstPersist::writeData(RtTmpFile* data, RtTmpFile* lengths, RtTmpFile* offsets, uint64_t valueCount,
                           uint64_t rowCount) {
  if (state_ != SchemaWritten) {
    raiseError(XPST_ERR_NOT_READY);
    return 2;
  }
  uint64_t expected = 0;
  if (__builtin_mul_overflow(rowCount, static_cast<uint64_t>(columnCount_), &expected) || expected != valueCount)
    return failStep(XPST_ERR_VALUE_READ);
  if (rowCount == 0) return 0;
  if (columnCount_ > 0 && (data == nullptr || lengths == nullptr || offsets == nullptr))
    return failStep(XPST_ERR_VALUE_READ);
  XPstTempData reader;
  if (columnCount_ > 0 && reader.init(data, lengths, offsets, valueCount) != 0) return failStep(XPST_ERR_VALUE_READ);
  for (uint64_t row = 0; row < rowCount; ++row) {
    if (writeRecordStart() != 0) return failStep(XPST_ERR_RECORD_START);
    for (uint32_t c = 0; c < columnCount_; ++c) {
      unsigned char* bytes = nullptr;
      int32_t length = -1;
      if (reader.readNext(&bytes, &length) != 0) {
        // The buffer has posted why (1011, or 1002 when the copy found no memory).
        ramFree(bytes);
        abort();
        return 1;
      }
      int rc = writeValue(c, bytes, length);
      ramFree(bytes);
      if (rc != 0) {
        postForColumn(XPST_ERR_VALUE, c);
        abort();
        return 1;
      }
    }
    if (writeRecordEnd() != 0) return failStep(XPST_ERR_RECORD_END);
  }
  return 0;
}

int XPstPersist::commit() {
  if (state_ != SchemaWritten) {
    raiseError(XPST_ERR_NOT_READY);
    return 2;
  }
  if (writeDataTrailer() != 0 || dataOut_.flush() != 0) return failStep(XPST_ERR_DATA_TRAILER);
  // On the disk before the names change: a crash right after the rename must not leave an
  // empty file where the old one was.
  if (::fsync(static_cast<int>(dataFile_) - 1) != 0) {
    bosMapErrno(errno, tempDataPath_.z());
    return failStep(XPST_ERR_MOVE_DATA);
  }
  if (format_ == 2 && ::fsync(static_cast<int>(schemaFile_) - 1) != 0) {
    bosMapErrno(errno, tempSchemaPath_.z());
    return failStep(XPST_ERR_MOVE_SCHEMA);
  }
  if (closeFiles() != 0) return failStep(XPST_ERR_MOVE_DATA);
  if (replaceFinalFiles() != 0) {
    abort();
    return 1;
  }
  freeXmlColumnInfo(columns_, columnCount_);
  columns_ = nullptr;
  columnCount_ = 0;
  clearPaths();
  format_ = 0;
  state_ = Closed;
  return 0;
}

/*
** The temporary files replace the final ones by rename(2), which swaps a name atomically: a
** reader sees the old file or the new one, never none, and a failure leaves the old file.
** Format 2 has two names to swap, and no call swaps two at once, so the order keeps the pair
** consistent: both targets are checked first; the old schema is kept under a second link; the
** new schema goes into place, then the data; should the data's rename fail, the old schema is
** put back (or the new one removed when there was none), and the old pair stands as it was.
** The schema goes first because the data file is the one the application named: it must never
** point to a schema that is not yet there.
*/
int XPstPersist::replaceFinalFiles() {
  mode_t dataMode = 0, schemaMode = 0;
  if (!targetWritable(finalDataPath_.z(), &dataMode)) {
    raiseError(XPST_ERR_MOVE_DATA);
    return 1;
  }
  if (format_ == 2 && !targetWritable(finalSchemaPath_.z(), &schemaMode)) {
    raiseError(XPST_ERR_MOVE_SCHEMA);
    return 1;
  }
  const char* directory = directory_.length > 0 ? directory_.z() : ".";
  if (::faccessat(AT_FDCWD, directory, W_OK | X_OK, AT_EACCESS) != 0) {
    raiseError(XPST_ERR_MOVE_DATA);
    return 1;
  }
  if (::chmod(tempDataPath_.z(), dataMode) != 0) {
    bosMapErrno(errno, tempDataPath_.z());
    raiseError(XPST_ERR_MOVE_DATA);
    return 1;
  }
  RtString backup;
  bool backedUp = false;
  if (format_ == 2) {
    if (::chmod(tempSchemaPath_.z(), schemaMode) != 0) {
      bosMapErrno(errno, tempSchemaPath_.z());
      raiseError(XPST_ERR_MOVE_SCHEMA);
      return 1;
    }
    struct stat st;
    if (::lstat(finalSchemaPath_.z(), &st) == 0) {
      // A fresh unique name for the second link: made as a file, then freed for link(2).
      BosFileHandle held = makeTempFile(directory_, ".bak", &backup);
      if (held != 0) {
        bosCloseFile(held);
        ::unlink(backup.z());
        backedUp = ::link(finalSchemaPath_.z(), backup.z()) == 0;
      }
      // A file system without hard links still gets its save, only without the way back.
    }
    if (::rename(tempSchemaPath_.z(), finalSchemaPath_.z()) != 0) {
      bosMapErrno(errno, finalSchemaPath_.z());
      if (backedUp) ::unlink(backup.z());
      raiseError(XPST_ERR_MOVE_SCHEMA);
      return 1;
    }
    tempSchemaPath_.clear();
  }
  if (::rename(tempDataPath_.z(), finalDataPath_.z()) != 0) {
    bosMapErrno(errno, finalDataPath_.z());
    if (format_ == 2) {
      if (backedUp)
        ::rename(backup.z(), finalSchemaPath_.z());
      else
        ::unlink(finalSchemaPath_.z());
    }
    raiseError(XPST_ERR_MOVE_DATA);
    return 1;
  }
  tempDataPath_.clear();
  if (backedUp) ::unlink(backup.z());
  return 0;
}

int XPstPersist::closeFiles() {
  dataOut_.detach();
  schemaOut_.detach();
  int rc = 0;
  if (schemaFile_ != 0 && schemaFile_ != dataFile_ && bosCloseFile(schemaFile_) != 0) rc = 1;
  if (dataFile_ != 0 && bosCloseFile(dataFile_) != 0) rc = 1;
  schemaFile_ = 0;
  dataFile_ = 0;
  return rc;
}

int XPstPersist::deleteTempFiles() {
  int rc = 0;
  if (tempDataPath_.length > 0 && ::unlink(tempDataPath_.z()) != 0 && errno != ENOENT) rc = 1;
  if (tempSchemaPath_.length > 0 && ::unlink(tempSchemaPath_.z()) != 0 && errno != ENOENT) rc = 1;
  tempDataPath_.clear();
  tempSchemaPath_.clear();
  return rc;
}

int XPstPersist::abort() {
  freeXmlColumnInfo(columns_, columnCount_);
  columns_ = nullptr;
  columnCount_ = 0;
  closeFiles();
  deleteTempFiles();
  clearPaths();
  format_ = 0;
  state_ = Closed;
  return 0;
}
