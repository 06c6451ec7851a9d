// xpstapi: the writer's calls of an XML save, and the column info copies they hand around.
//
// The calls that can fail empty the thread's current diagnostic list first, so that a failed
// save reports the diagnostics of its failing step only; abort and destroy run after such a
// failure and leave the list alone.
#include <cstring>

#include "framework/xpst.h"
#include "framework/xpstxml.h"
#include "hxutilw/rterror.h"
#include "ram/ramalloc.h"

namespace {

int postError(uint16_t number) {
  raiseError(number);
  return 1;
}

void clearCurrentDiagnostics() {
  if (RtErrorList* list = currentErrorList()) list->clear();
}

// The writer's own results: 2 (wrong state) is a failure like any other to the save.
int asResult(int rc) { return rc == 0 ? 0 : 1; }

}  // namespace

int copyXmlColumnInfo(const XmlColumnInfo* columns, uint32_t count, XmlColumnInfo** out) {
  if (out == nullptr || (columns == nullptr && count > 0)) return postError(XPST_ERR_MISSING_ARGUMENT);
  *out = nullptr;
  if (count == 0) return 0;
  if (count > SIZE_MAX / sizeof(XmlColumnInfo)) return postError(XPST_ERR_NO_MEMORY);
  auto* copy = static_cast<XmlColumnInfo*>(ramAllocZeroed(sizeof(XmlColumnInfo) * count));
  if (copy == nullptr) return postError(XPST_ERR_NO_MEMORY);
  for (uint32_t i = 0; i < count; ++i) {
    const XmlColumnInfo& from = columns[i];
    const uint32_t length = from.name != nullptr ? from.nameLength : 0;
    // Every unit of the name is kept (an embedded NUL included), so that the length always
    // describes the copy.
    auto* name = static_cast<char16_t*>(ramAlloc((static_cast<size_t>(length) + 1) * sizeof(char16_t)));
    if (name == nullptr) {
      freeXmlColumnInfo(copy, i);
      return postError(XPST_ERR_NO_MEMORY);
    }
    if (length > 0) std::memcpy(name, from.name, length * sizeof(char16_t));
    name[length] = 0;
    copy[i] = from;
    copy[i].name = name;
    copy[i].nameLength = length;
  }
  *out = copy;
  return 0;
}

void freeXmlColumnInfo(XmlColumnInfo* columns, uint32_t count) {
  if (columns == nullptr) return;
  for (uint32_t i = 0; i < count; ++i) ramFree(columns[i].name);
  ramFree(columns);
}

int xpstCreateWriter(const char16_t* fileName, uint32_t format, XPstPersist** writer) {
  clearCurrentDiagnostics();
  if (writer == nullptr) return postError(XPST_ERR_MISSING_ARGUMENT);
  *writer = nullptr;
  if (fileName == nullptr || fileName[0] == 0) return postError(XPST_ERR_MISSING_ARGUMENT);
  if (format != 1 && format != 2) return postError(XPST_ERR_FORMAT_REQUESTED);
  uint32_t length = 0;
  while (fileName[length] != 0) ++length;
  auto* made = new XPstXmlPersist();
  if (made == nullptr) return postError(XPST_ERR_NO_MEMORY);
  if (made->open(fileName, length, format) != 0) {
    delete made;
    return 1;
  }
  *writer = made;
  return 0;
}

int xpstWriteSchema(XPstPersist* writer, const XmlColumnInfo* columns, uint32_t count) {
  clearCurrentDiagnostics();
  if (writer == nullptr || (columns == nullptr && count > 0)) return postError(XPST_ERR_MISSING_ARGUMENT);
  return asResult(writer->writeSchema(columns, count));
}

int xpstWriteData(XPstPersist* writer, XPstTempData* buffer, uint64_t rowCount) {
  clearCurrentDiagnostics();
  if (writer == nullptr || buffer == nullptr) return postError(XPST_ERR_MISSING_ARGUMENT);
  return asResult(writer->writeData(buffer->dataStream(), buffer->lengthsStream(), buffer->offsetsStream(),
                                    buffer->valueCount(), rowCount));
}

int xpstCommit(XPstPersist* writer) {
  clearCurrentDiagnostics();
  if (writer == nullptr) return postError(XPST_ERR_MISSING_ARGUMENT);
  return asResult(writer->commit());
}

int xpstAbort(XPstPersist* writer) {
  if (writer == nullptr) return postError(XPST_ERR_MISSING_ARGUMENT);
  return asResult(writer->abort());
}

void xpstDestroyWriter(XPstPersist* writer) {
  if (writer == nullptr) return;
  // After a commit or an abort the writer is closed and this touches no file.
  if (writer->state() != XPstPersist::Closed) writer->abort();
  delete writer;
}
