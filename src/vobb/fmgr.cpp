/*
** fmgr: see fmgr.h.  The mode grammar is checked here, then the runtime gets a mode of the
** same meaning that glibc understands (access letter first, "e" for close-on-exec, since a
** driver must not leak descriptors into programs its host starts) followed by the caller's text
** after the first ",".
*/
#include "vobb/fmgr.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "vobb/memmgr.h"

namespace {

/* errno of a failed runtime call; never 0, so a record always names a failure. */
int savedErrno(int fallback) { return errno != 0 ? errno : fallback; }

void pushRuntime(ERRLIB_ErrorStack* stack, int error, const char* call, const char* operation,
                 const char* params) {
  ERRLIB_PUSH(stack, error, ERRLIB_ORIGIN_CRT, nullptr, call, operation, params);
}

void pushFile(ERRLIB_ErrorStack* stack, int32_t id, const char* operation, const char* params) {
  ERRLIB_PUSH(stack, id, ERRLIB_ORIGIN_FILE, nullptr, nullptr, operation, params);
}

struct ParsedMode {
  char access = 0;
  bool binary = false;
  bool update = false;
  const char* rest = nullptr;  /* from the first "," on, or null */
};

int FMGR_ParseMode(const char* mode, ParsedMode* parsed, ERRLIB_ErrorStack* stack) {
  auto refuse = [&](int32_t id) {
    pushFile(stack, id, "FMGR_ParseMode", mode);
    return 1;
  };
  for (const char* p = mode;; ++p) {
    switch (*p) {
      case '\0':
        return 0;
      case ',':
        parsed->rest = p;
        return 0;
      case ' ':
        break;
      case 'a':
      case 'r':
      case 'w':
        if (parsed->access != 0) return refuse(FMGR_ERR_MODE_TWICE);
        parsed->access = *p;
        break;
      case 'b':
      case '+': {
        bool& given = *p == 'b' ? parsed->binary : parsed->update;
        if (given) return refuse(FMGR_ERR_MODE_TWICE);
        given = true;
        break;
      }
      default:
        return refuse(FMGR_ERR_MODE_LETTER);
    }
  }
}

/* Opens the stream; `exclusive` adds "x" so that an existing file is never emptied. */
FILE* FMGR_File_Open(const char* path, const ParsedMode& parsed, bool exclusive) {
  std::string runtimeMode;
  if (parsed.access != 0) runtimeMode += parsed.access;  // none: the runtime refuses the open
  if (parsed.update) runtimeMode += '+';
  if (exclusive) runtimeMode += 'x';
  runtimeMode += 'e';
  if (parsed.rest != nullptr) runtimeMode += parsed.rest;
  errno = 0;
  return std::fopen(path, runtimeMode.c_str());
}

bool badHandle(const FMGR_File* file) { return file == nullptr || file->stream == nullptr; }

/* Text-mode reading: every CR that stands before an LF is dropped, also when the LF only
** arrives with the next block; a lone CR stays.  Fills the buffer unless the file ends. */
size_t readText(FILE* stream, char* buffer, size_t count) {
  size_t got = 0;
  while (got < count) {
    size_t n = std::fread(buffer + got, 1, count - got, stream);
    if (n == 0) break;
    size_t out = got;
    size_t end = got + n;
    for (size_t i = got; i < end; ++i) {
      if (buffer[i] == '\r' && i + 1 < end && buffer[i + 1] == '\n') continue;
      buffer[out++] = buffer[i];
    }
    if (out > got && buffer[out - 1] == '\r') {
      int next = std::fgetc(stream);
      if (next == '\n')
        buffer[out - 1] = '\n';
      else if (next != EOF)
        std::ungetc(next, stream);
    }
    got = out;
  }
  return got;
}

}  // namespace

int FMOpen(FMGR_File** file, const char* path, const char* mode, ERRLIB_ErrorStack* stack) {
  if (file == nullptr || path == nullptr || mode == nullptr) {
    if (file != nullptr) *file = nullptr;
    pushRuntime(stack, EINVAL, "fopen", "FMGR_File_Open", path);
    return 1;
  }
  *file = nullptr;
  ParsedMode parsed;
  if (FMGR_ParseMode(mode, &parsed, stack) != 0) return 1;
  FMGR_File* handle = static_cast<FMGR_File*>(MMFLAT_CALLOC(sizeof(FMGR_File), stack));
  if (handle == nullptr) return 1;
  handle->textMode = parsed.binary ? 0 : 1;
  handle->stream = FMGR_File_Open(path, parsed, false);
  if (handle->stream == nullptr) {
    pushRuntime(stack, savedErrno(EINVAL), "fopen", "FMGR_File_Open", path);
    MMFLAT_FREE(handle, stack);
    return 1;
  }
  *file = handle;
  return 0;
}

int FMClose(FMGR_File* file, ERRLIB_ErrorStack* stack) {
  if (badHandle(file)) {
    pushFile(stack, FMGR_ERR_NOT_OPEN, "FMClose", nullptr);
    return 1;
  }
  errno = 0;
  int rc = std::fclose(file->stream);
  int error = savedErrno(EIO);
  file->stream = nullptr;
  MMFLAT_FREE(file, stack);
  if (rc != 0) {
    pushRuntime(stack, error, "fclose", "FMClose", nullptr);
    return 1;
  }
  return 0;
}

int FMRead(FMGR_File* file, void* buffer, size_t* count, int* endOfFile, ERRLIB_ErrorStack* stack) {
  if (badHandle(file) || count == nullptr || endOfFile == nullptr || (buffer == nullptr && *count != 0)) {
    if (count != nullptr) *count = 0;
    pushFile(stack, FMGR_ERR_NOT_OPEN, "FMRead", nullptr);
    return 1;
  }
  errno = 0;
  size_t requested = *count;
  size_t n = file->textMode ? readText(file->stream, static_cast<char*>(buffer), requested)
                            : std::fread(buffer, 1, requested, file->stream);
  *count = n;
  *endOfFile = std::feof(file->stream) ? 1 : 0;
  // Nothing read and not at the end is a failure even without an error flag, so that a caller
  // looping until the end of the file always comes to an end.
  if (n > 0 || *endOfFile || requested == 0) return 0;
  pushRuntime(stack, savedErrno(EIO), "fread", "FMGR_Ansi_Read", "");
  return 1;
}

namespace {

int FMGR_Ansi_Write(FMGR_File* file, const void* buffer, size_t* count, ERRLIB_ErrorStack* stack) {
  if (*count == 0) return 0;
  errno = 0;
  size_t n = std::fwrite(buffer, 1, *count, file->stream);
  if (n < *count) {
    *count = n;
    pushRuntime(stack, savedErrno(EIO), "fwrite", "FMGR_Ansi_Write", "");
    return 1;
  }
  return 0;
}

}  // namespace

int FMWrite(FMGR_File* file, const void* buffer, size_t* count, ERRLIB_ErrorStack* stack) {
  if (badHandle(file) || count == nullptr || (buffer == nullptr && *count != 0)) {
    if (count != nullptr) *count = 0;
    pushFile(stack, FMGR_ERR_NOT_OPEN, "FMWrite", nullptr);
    return 1;
  }
  return FMGR_Ansi_Write(file, buffer, count, stack);
}

int FMPutString(FMGR_File* file, const char* text, ERRLIB_ErrorStack* stack) {
  if (badHandle(file)) {
    pushFile(stack, FMGR_ERR_NOT_OPEN, "FMPutString", text);
    return 1;
  }
  if (text == nullptr) return 0;
  size_t count = std::strlen(text);
  return FMGR_Ansi_Write(file, text, &count, stack);
}

int FMExists(const char* path, int* exists, ERRLIB_ErrorStack* stack) {
  if (exists == nullptr || path == nullptr) {
    if (exists != nullptr) *exists = 0;
    pushRuntime(stack, EINVAL, "fopen", "FMExists", path);
    return 1;
  }
  *exists = 0;
  ParsedMode read;
  read.access = 'r';
  FILE* stream = FMGR_File_Open(path, read, false);
  if (stream == nullptr) return 0;
  *exists = 1;
  errno = 0;
  if (std::fclose(stream) != 0) {
    pushRuntime(stack, savedErrno(EIO), "fclose", "FMExists", path);
    return 1;
  }
  return 0;
}

int FMCreate(const char* path, int /*reserved*/, ERRLIB_ErrorStack* stack) {
  int exists = 0;
  if (FMExists(path, &exists, stack) != 0) return 1;
  if (exists) {
    pushFile(stack, FMGR_ERR_EXISTS, "FMCreate", path);
    return 1;
  }
  // Exclusive, so that a file made between the test and the open is not emptied.
  ParsedMode write;
  write.access = 'w';
  FILE* stream = FMGR_File_Open(path, write, true);
  if (stream == nullptr) {
    int error = savedErrno(EINVAL);
    if (error == EEXIST)
      pushFile(stack, FMGR_ERR_EXISTS, "FMCreate", path);
    else
      pushRuntime(stack, error, "fopen", "FMCreate", path);
    return 1;
  }
  errno = 0;
  if (std::fclose(stream) != 0) {
    pushRuntime(stack, savedErrno(EIO), "fclose", "FMCreate", path);
    return 1;
  }
  return 0;
}
