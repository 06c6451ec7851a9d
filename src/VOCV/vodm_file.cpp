/*
** vodm (file): opening, stamp check and saving of the data-model file (see vodm.h).
**
** Exclusive opening is an flock(2) on the file: it conflicts between any two opens, also two of
** one process.  A save never rewrites the live file: the whole text is built and checked in
** memory first, then written to a temporary file in the same directory that takes the old
** file's mode and owner, is synced, locked and renamed over the old one.  The open handle then
** moves to the new file, so the lock stays with the caller; an opener that was waiting on the
** old file sees that the path names another file now and opens again.
*/
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <thread>

#include "VOCV/vodm.h"
#include "vobb/memmgr.h"

namespace {

// Atomic because the setter may run while another thread is waiting in VORNDM_OpenHandle; the
// value is loaded anew before each pause.
std::atomic<uint32_t> gRetryDelayMs{1000};
// Null selects rename(2). A save loads the pointer once, so a change made during that save cannot
// split its null test from its call.
std::atomic<int (*)(const char*, const char*)> gRename{nullptr};

// Counts attempts, not pauses: the last one fails without sleeping, so a lock that stays held is
// reported after four pauses, about four seconds at the default delay.
constexpr int kOpenAttempts = 5;

void push(ERRLIB_ErrorStack* stack, int32_t id, const char* inFunction, const char* params = nullptr) {
  ERRLIB_PUSH(stack, id, ERRLIB_ORIGIN_DATAMODEL, nullptr, nullptr, inFunction, params);
}

// The code is a parameter so that callers can hand over an errno they kept before a clean-up call
// such as close could change it.
void pushSystem(ERRLIB_ErrorStack* stack, int code, const char* call, const char* inFunction) {
  ERRLIB_PUSH(stack, code, ERRLIB_ORIGIN_OS, nullptr, call, inFunction, nullptr);
}

/* ---- the writer ------------------------------------------------------------------------ */

struct Writer {
  // Collects the complete text in memory. A refusal halfway leaves a partial text here, which is
  // dropped with the Writer.
  std::string out;
  ERRLIB_ErrorStack* stack;
  static constexpr const char* kFn = "VORNDM_INI_SaveFromHandle";

  // Appends CR LF without looking at the text, so whoever builds a line must have checked any
  // model string in it with writableText or writableName first.
  void line(const std::string& text) {
    out += text;
    out += "\r\n";
  }
  // Returns false after pushing, so a check can end its function with a single return statement
  // and the failure travels up to buildText's caller.
  bool refuse(int32_t id, const std::string& what) {
    push(stack, id, kFn, what.c_str());
    return false;
  }
};

// An empty string passes and gives a line that ends at the '='; a null one is refused.
bool writableText(const char* text) { return text != nullptr && std::strpbrk(text, "\r\n") == nullptr; }

/* A key name must come back as the same key: not empty, no '=', no line break, and not taken for
** a section or separator line. */
bool writableName(const char* name) {
  // '=' is refused anywhere in the name, because the key would then end too early, but '[' and ';'
  // only as the first character, where they would change the kind of line.
  return name != nullptr && name[0] != '\0' && name[0] != '[' && name[0] != ';' && std::strpbrk(name, "=\r\n") == nullptr;
}

// Only the exact text "*" makes an attribute multi-valued; every other cardinality is written as a
// single value.
bool isMany(const VORN_AttrList* def) {
  const char* c = VORN_Attr_GetString(VORN_AttrList_Find(def, VORNDM_ATTR_DEF_CARDINALITY));
  return c != nullptr && std::strcmp(c, "*") == 0;
}

// Null means the file has no word for the combination, and writeDefinition turns that into a
// refusal. A multi-valued boolean is such a case.
const char* typeLine(int32_t type, bool many) {
  if (many) return type == VORN_ATTR_STRING ? "stringarray" : type == VORN_ATTR_INT ? "integerarray" : nullptr;
  return type == VORN_ATTR_INT ? "integer" : type == VORN_ATTR_STRING ? "string" : type == VORN_ATTR_BOOL ? "boolean" : nullptr;
}

// Indexed by the validation number of the definition, so the order is part of the file format. A
// new entry also needs the upper bound of 5 in writeDefinition raised.
const char* const kValidation[] = {"none", "range", "listofvalues", "bitmask", "uppercase", "internal"};

// Any type other than integer or boolean is held to the string rule, so true for such an entry
// also means its text has no line break.
bool valueMatchesType(const VORN_Attr* e, int32_t type) {
  if (type == VORN_ATTR_INT) return e->type == VORN_ATTR_INT;
  if (type == VORN_ATTR_BOOL) return e->type == VORN_ATTR_BOOL;
  return e->type == VORN_ATTR_STRING && writableText(VORN_Attr_GetString(e));
}

// Writes one definition section. The number n only makes the section name unique; the attribute's
// identity is in the AttributeId line. On false the output may already hold part of the section.
bool writeDefinition(Writer& w, const VORN_AttrList* def, int n) {
  // Checked before anything is read, so the lookups of these six attributes below find an entry.
  for (int32_t id : {VORNDM_ATTR_DEF_ID, VORNDM_ATTR_DEF_NAME, VORNDM_ATTR_DEF_TYPE, VORNDM_ATTR_DEF_SIZE,
                     VORNDM_ATTR_DEF_VALIDATION, VORNDM_ATTR_DEF_CARDINALITY})
    if (VORN_AttrList_Find(def, id) == nullptr)
      return w.refuse(VORNDM_ERR_MISSING, "attribute definition " + std::to_string(n) + " lacks attribute " + std::to_string(id));
  const char* name = VORN_Attr_GetString(VORN_AttrList_Find(def, VORNDM_ATTR_DEF_NAME));
  int32_t type = VORN_Attr_GetInt(VORN_AttrList_Find(def, VORNDM_ATTR_DEF_TYPE));
  int32_t validation = VORN_Attr_GetInt(VORN_AttrList_Find(def, VORNDM_ATTR_DEF_VALIDATION));
  const char* typeText = typeLine(type, isMany(def));
  // The range test on validation must stay ahead of the kValidation lookup, which has no bounds
  // check of its own.
  if (!writableName(name) || typeText == nullptr || validation < 0 || validation > 5)
    return w.refuse(VORNDM_ERR_NOT_WRITABLE, "attribute definition " + std::to_string(n));
  w.line(";");
  w.line("[Attribute_" + std::to_string(n) + "]");
  w.line("Type=0");
  w.line("AttributeId=" + std::to_string(VORN_Attr_GetInt(VORN_AttrList_Find(def, VORNDM_ATTR_DEF_ID))));
  w.line(std::string("AttributeName=") + name);
  w.line(std::string("AttributeType=") + typeText);
  w.line("AttributeSize=" + std::to_string(VORN_Attr_GetInt(VORN_AttrList_Find(def, VORNDM_ATTR_DEF_SIZE))));
  w.line(std::string("AttributeValidationType=") + kValidation[validation]);
  struct Run {
    int32_t id;
    const char* key;
    bool text;
  };
  // Each run is a count line followed by numbered lines from 0. Two texts "red" and "blue" give
  // AttributeValidationStringParam_=2, then AttributeValidationStringParam_0=red and
  // AttributeValidationStringParam_1=blue. A run without entries still gets its count line, with
  // 0.
  for (const Run& run : {Run{VORNDM_ATTR_DEF_VALID_TEXT, "AttributeValidationStringParam_", true},
                         Run{VORNDM_ATTR_DEF_VALID_INT, "AttributeValidationIntegerParam_", false}}) {
    int count = 0;
    // The count stands before the values in the file, so the entries are walked once to count them
    // and once more to write them.
    for (const VORN_Attr* e = VORN_AttrList_Find(def, run.id); e != nullptr; e = VORN_AttrList_FindNext(def, run.id, e)) ++count;
    w.line(std::string(run.key) + "=" + std::to_string(count));
    int i = 0;
    for (const VORN_Attr* e = VORN_AttrList_Find(def, run.id); e != nullptr; e = VORN_AttrList_FindNext(def, run.id, e), ++i) {
      if (!valueMatchesType(e, run.text ? VORN_ATTR_STRING : VORN_ATTR_INT))
        return w.refuse(VORNDM_ERR_NOT_WRITABLE, std::string(name) + ": validation parameter");
      w.line(std::string(run.key) + std::to_string(i) + "=" +
             (run.text ? std::string(VORN_Attr_GetString(e)) : std::to_string(VORN_Attr_GetInt(e))));
    }
  }
  // The group is optional: without one the line is left out altogether, not written empty.
  if (const VORN_Attr* group = VORN_AttrList_Find(def, VORNDM_ATTR_DEF_GROUP)) {
    if (!valueMatchesType(group, VORN_ATTR_STRING)) return w.refuse(VORNDM_ERR_NOT_WRITABLE, std::string(name) + ": display group");
    w.line(std::string("AttributeDisplayGroup=") + VORN_Attr_GetString(group));
  }
  int scopes = 0;
  for (const VORN_Attr* e = VORN_AttrList_Find(def, VORNDM_ATTR_DEF_SCOPE); e != nullptr;
       e = VORN_AttrList_FindNext(def, VORNDM_ATTR_DEF_SCOPE, e))
    ++scopes;
  // Unlike the validation runs, no count line is written when there are no scopes. Scopes 3 and 7
  // give AttributeServiceTypeScope=2, AttributeServiceTypeScope0=3 and
  // AttributeServiceTypeScope1=7.
  if (scopes > 0) {
    w.line("AttributeServiceTypeScope=" + std::to_string(scopes));
    int i = 0;
    for (const VORN_Attr* e = VORN_AttrList_Find(def, VORNDM_ATTR_DEF_SCOPE); e != nullptr;
         e = VORN_AttrList_FindNext(def, VORNDM_ATTR_DEF_SCOPE, e), ++i)
      w.line("AttributeServiceTypeScope" + std::to_string(i) + "=" + std::to_string(VORN_Attr_GetInt(e)));
  }
  return true;
}

// Expects an entry that passed valueMatchesType. Booleans take the integer path and so appear as
// numbers.
std::string valueText(const VORN_Attr* e) {
  return e->type == VORN_ATTR_STRING ? std::string(VORN_Attr_GetString(e)) : std::to_string(VORN_Attr_GetInt(e));
}

// Writes the lines of one entity section in list order, taking each key name from the attribute's
// definition. An id without a definition is refused, since the file would have no name for it. The
// loop header does not advance e: the single-value and multi-value branches each do so themselves.
bool writeValues(Writer& w, VORNDM_Handle* model, const VORN_AttrList* list, const std::string& section) {
  for (const VORN_Attr* e = VORN_AttrList_GetFirst(list); e != nullptr;) {
    int32_t key = e->id;
    LST_Node* node = MAP_Find(model->attributeDefs, nullptr, nullptr, &key, sizeof key);
    if (node == nullptr)
      return w.refuse(VORNDM_ERR_MISSING, section + ": no definition of attribute " + std::to_string(key));
    const VORN_AttrList* def = static_cast<VORNDM_Entity*>(node->data)->attrs;
    const char* name = VORN_Attr_GetString(VORN_AttrList_Find(def, VORNDM_ATTR_DEF_NAME));
    int32_t type = VORN_Attr_GetInt(VORN_AttrList_Find(def, VORNDM_ATTR_DEF_TYPE));
    if (isMany(def)) {
      // Held apart from w.out because the count line has to come first and is known only after the
      // run. Values 80 and 443 of an attribute Port become Port=2, Port0=80, Port1=443.
      std::string lines;
      int count = 0;
      const VORN_Attr* run = e;
      // The run ends at the first entry with another id, so the values of one attribute have to be
      // neighbours in the list.
      for (; run != nullptr && run->id == key; run = VORN_AttrList_GetNext(list, run), ++count) {
        if (!valueMatchesType(run, type)) return w.refuse(VORNDM_ERR_NOT_WRITABLE, section + ": " + name);
        lines += std::string(name) + std::to_string(count) + "=" + valueText(run) + "\r\n";
      }
      w.line(std::string(name) + "=" + std::to_string(count));
      w.out += lines;
      // Continues behind the whole run; stepping by one entry would write its remaining values
      // again.
      e = run;
      continue;
    }
    if (!valueMatchesType(e, type)) return w.refuse(VORNDM_ERR_NOT_WRITABLE, section + ": " + name);
    w.line(std::string(name) + "=" + valueText(e));
    e = VORN_AttrList_GetNext(list, e);
  }
  return true;
}

/* The whole file text, or false (records pushed, nothing written) for a model the file cannot
** carry whole. */
bool buildText(VORNDM_Handle* model, uint32_t stamp, std::string& text, ERRLIB_ErrorStack* stack) {
  Writer w{std::string(), stack};
  w.line("[VornDM]");
  w.line("DmVersion=" + std::to_string(model->version));
  w.line("NrOfBackups=" + std::to_string(model->nrOfBackups));
  w.line("LastModified=" + std::to_string(stamp));
  int n = 0;
  // A set of names kept as one string with a line break on both sides of each, so only whole names
  // match: after PortRange the string holds "\nPortRange\n", in which "\nPort\n" is not found. It
  // relies on names having no line break.
  std::string names = "\n";
  for (LST_Node* node = model->attributeDefs->entries->head; node != nullptr; node = node->next, ++n) {
    const VORN_AttrList* def = static_cast<VORNDM_Entity*>(node->data)->attrs;
    // Has to come before the marker is built: it refuses a null name and one with a line break.
    if (!writeDefinition(w, def, n)) return false;
    // Two definitions of one name could not be told apart when read.
    std::string marker = std::string(VORN_Attr_GetString(VORN_AttrList_Find(def, VORNDM_ATTR_DEF_NAME))) + "\n";
    if (names.find("\n" + marker) != std::string::npos)
      return w.refuse(VORNDM_ERR_NOT_WRITABLE, "two attribute definitions named " + marker.substr(0, marker.size() - 1));
    names += marker;
  }
  n = 0;
  for (LST_Node* node = model->entityTypes->entries->head; node != nullptr; node = node->next, ++n) {
    std::string section = "Entity_" + std::to_string(n);
    w.line(";");
    w.line("[" + section + "]");
    if (!writeValues(w, model, static_cast<VORNDM_Entity*>(node->data)->attrs, section)) return false;
  }
  // Instances are numbered per type: a small linear table of (type, next number).
  std::basic_string<int32_t> types;
  // Runs parallel to types: numbers[i] is the next section number for types[i], so both grow
  // together.
  std::basic_string<int32_t> numbers;
  for (uint32_t i = 0; i < model->count; ++i) {
    VORNDM_Entity* entity = model->instances[i];
    if (entity == nullptr) return w.refuse(VORNDM_ERR_SEARCH, "empty instance slot");
    int32_t key = entity->type;
    LST_Node* node = MAP_Find(model->entityTypes, nullptr, nullptr, &key, sizeof key);
    const char* typeName =
        node != nullptr ? VORN_Attr_GetString(VORN_AttrList_Find(static_cast<VORNDM_Entity*>(node->data)->attrs, VORNDM_ATTR_TYPE_NAME))
                        : nullptr;
    if (typeName == nullptr) return w.refuse(VORNDM_ERR_MISSING, "no name of entity type " + std::to_string(key));
    // The definition sections' names would make the reader take the instance for a definition.
    if (typeName[0] == '\0' || std::strpbrk(typeName, "[]\r\n") != nullptr || std::strcmp(typeName, "Entity") == 0 ||
        std::strcmp(typeName, "Attribute") == 0)
      return w.refuse(VORNDM_ERR_NOT_WRITABLE, "entity type name " + std::to_string(key));
    // Instances of types 5, 9, 5 get the numbers 0, 0 and 1, each behind its own type name, so
    // sections of different types may alternate in the file.
    size_t slot = types.find(key);
    if (slot == std::basic_string<int32_t>::npos) {
      types.push_back(key);
      numbers.push_back(0);
      slot = types.size() - 1;
    }
    std::string section = std::string(typeName) + "_" + std::to_string(numbers[slot]++);
    w.line(";");
    w.line("[" + section + "]");
    if (!writeValues(w, model, entity->attrs, section)) return false;
  }
  w.line(";");
  // Reached only when every section was accepted, so a refused model leaves the caller's string as
  // it was.
  text.swap(w.out);
  return true;
}

// write(2) may take only part of the buffer, so the loop goes on from the bytes already accepted
// and repeats a call that a signal interrupted.
bool writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of zero bytes sets no errno, but the caller reports errno, so it gets a meaningful
      // value here.
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Gives "a" for "a/b.ini", "." for "b.ini" and "/" for "/b.ini". The temporary file goes there
// because rename(2) cannot move a file to another file system.
std::string directoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

void VORNDM_SetOpenRetryDelayMs(uint32_t milliseconds) { gRetryDelayMs.store(milliseconds); }
void VORNDM_SetRenameForTest(int (*renameFn)(const char*, const char*)) { gRename.store(renameFn); }

int VORNDM_OpenHandle(const char* path, int forWriting, VORNDM_File** file, ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "VORNDM_OpenHandle";
  if (path == nullptr || file == nullptr) {
    push(stack, VORNDM_ERR_MISSING, kFn);
    return 1;
  }
  *file = nullptr;
  // The lock belongs to the open file description, so without O_CLOEXEC a program started by this
  // process could inherit the descriptor and keep the file locked after VORNDM_CloseHandle.
  int flags = (forWriting ? O_RDWR | O_CREAT : O_RDONLY) | O_CLOEXEC;
  int fd = -1;
  for (int attempt = 1;; ++attempt) {
    // The path is opened again on each attempt, because a save may have renamed another file onto
    // it. The mode 0600 matters only when this call creates the file.
    fd = ::open(path, flags, 0600);
    if (fd < 0) {
      pushSystem(stack, errno, "open", kFn);
      return 1;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      int code = errno;
      ::close(fd);
      // Only a lock held elsewhere is worth waiting for; any other flock error ends the open at
      // once.
      if (code != EWOULDBLOCK || attempt == kOpenAttempts) {
        pushSystem(stack, code, "flock", kFn);
        return 1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(gRetryDelayMs.load()));
      continue;
    }
    // A save of another holder may have put a new file in place while we waited.
    struct stat held {}, named {};
    // Inode numbers are unique only within one device, so both fields are compared. A path that no
    // longer exists counts as a mismatch too, and the next attempt opens or creates it without a
    // pause.
    if (::fstat(fd, &held) == 0 && ::stat(path, &named) == 0 && held.st_ino == named.st_ino &&
        held.st_dev == named.st_dev)
      break;
    ::close(fd);
    if (attempt == kOpenAttempts) {
      pushSystem(stack, EWOULDBLOCK, "flock", kFn);
      return 1;
    }
  }
  // From here the stream owns the descriptor: fclose closes it and drops the lock, so the later
  // error paths must not close fd as well.
  FILE* stream = ::fdopen(fd, forWriting ? "r+" : "r");
  if (stream == nullptr) {
    pushSystem(stack, errno, "fdopen", kFn);
    ::close(fd);
    return 1;
  }
  auto* handle = new (std::nothrow) VORNDM_File{fd, stream, forWriting, std::string()};
  if (handle == nullptr) {
    std::fclose(stream);
    push(stack, VORNDM_ERR_MEMORY, kFn);
    return 1;
  }
  try {
    handle->path = path;
  } catch (...) {
    std::fclose(stream);
    delete handle;
    push(stack, VORNDM_ERR_MEMORY, kFn);
    return 1;
  }
  *file = handle;
  return 0;
}

// Null counts as already closed. The handle is freed even when fclose reports an error, so the
// caller must not use it or close it again after a result of 1.
int VORNDM_CloseHandle(VORNDM_File* file, ERRLIB_ErrorStack* stack) {
  if (file == nullptr) return 0;
  int rc = 0;
  if (file->stream != nullptr && std::fclose(file->stream) != 0) {
    pushSystem(stack, errno, "fclose", "VORNDM_CloseHandle");
    ERRLIB_PUSH(stack, 1, ERRLIB_ORIGIN_ADMIN, nullptr, nullptr, "VORNDM_CloseHandle", nullptr);
    rc = 1;
  }
  delete file;
  return rc;
}

// VORNDM_INI_SaveFromHandle does not make this check itself. Calling it first on the same open
// handle keeps the lock over both steps, so no other opener that respects the lock can save in
// between.
int VORNDM_VerifyTimeStamp(VORNDM_Handle* model, VORNDM_File* file, ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "VORNDM_VerifyTimeStamp";
  if (model == nullptr || file == nullptr || file->stream == nullptr) {
    push(stack, VORNDM_ERR_MISSING, kFn);
    return 1;
  }
  std::rewind(file->stream);
  char line[999];
  uint32_t stamp = 0;
  bool seen = false;
  while (std::fgets(line, sizeof line, file->stream) != nullptr) {
    if (std::strstr(line, "LastModified=") == nullptr) continue;
    seen = true;
    const char* p = line;
    if (std::strncmp(p, "LastModified=", 13) == 0) {
      uint64_t value = 0;
      // Stopping once value passes UINT32_MAX keeps the 64-bit sum from overflowing however many
      // digits follow. 4294967296 is such a value; it becomes 0 and is treated like a missing
      // stamp.
      for (p += 13; *p >= '0' && *p <= '9' && value <= UINT32_MAX; ++p) value = value * 10 + static_cast<uint64_t>(*p - '0');
      stamp = value <= UINT32_MAX ? static_cast<uint32_t>(value) : 0;
    }
    break;
  }
  // Leaves the stream at the start, so the next reader sees the whole file.
  std::rewind(file->stream);
  if (!seen || stamp == 0 || stamp == model->lastModified) return 0;
  push(stack, VORNDM_ERR_CHANGED, kFn);
  return 1;
}

int VORNDM_INI_SaveToText(VORNDM_Handle* model, std::string* text, ERRLIB_ErrorStack* stack) {
  if (model == nullptr || text == nullptr) {
    push(stack, VORNDM_ERR_MISSING, "VORNDM_INI_SaveToText");
    return 1;
  }
  try {
    return buildText(model, model->lastModified, *text, stack) ? 0 : 1;
  } catch (const std::bad_alloc&) {
    push(stack, VORNDM_ERR_MEMORY, "VORNDM_INI_SaveToText");
    return 1;
  }
}

int VORNDM_INI_SaveFromHandle(VORNDM_Handle* model, VORNDM_File* file, ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "VORNDM_INI_SaveFromHandle";
  if (model == nullptr || file == nullptr || file->stream == nullptr || !file->forWriting) {
    push(stack, VORNDM_ERR_MISSING, kFn);
    return 1;
  }
  // The stamp must move even when this second already wrote the file (or the clock went back):
  // a reader holding the old stamp would otherwise pass the check and overwrite this save.
  uint32_t stamp = static_cast<uint32_t>(std::time(nullptr));
  // With a model stamp of 1000 and a clock at 990 or 1000 the new stamp is 1001. At UINT32_MAX
  // adding one would wrap to 0, which the check takes for no stamp, so the clock value stays.
  if (stamp <= model->lastModified && model->lastModified != UINT32_MAX) stamp = model->lastModified + 1;
  std::string text, temp;
  try {
    if (!buildText(model, stamp, text, stack)) return 1;
    // mkstemp needs the six trailing X characters and overwrites them in place, so temp holds the
    // real name afterwards.
    temp = directoryOf(file->path) + "/.vodm.XXXXXX";
  } catch (const std::bad_alloc&) {
    push(stack, VORNDM_ERR_MEMORY, kFn);
    return 1;
  }
  int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    pushSystem(stack, errno, "mkstemp", kFn);
    push(stack, VORNDM_ERR_FILE, kFn);
    return 1;
  }
  struct stat old {};
  // Names the first call that failed. Every later step is skipped once it is set, so errno still
  // belongs to that call when it is reported below.
  const char* failed = nullptr;
  if (::fstat(file->fd, &old) == 0) {
    // mkstemp creates the file with mode 0600, so without this step a save would take away access
    // that the old file granted.
    if (::fchmod(fd, old.st_mode & 07777) != 0) failed = "fchmod";
    // A file others own keeps its owner, or is not replaced.
    if (failed == nullptr && (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) &&
        ::fchown(fd, old.st_uid, old.st_gid) != 0)
      failed = "fchown";
  }
  if (failed == nullptr && !writeAll(fd, text)) failed = "write";
  // The data must be on disk before the rename; otherwise a crash could leave the new name
  // pointing at an incomplete file.
  if (failed == nullptr && ::fsync(fd) != 0) failed = "fsync";
  // Locked while the file still has its temporary name, so an opener that finds it under the real
  // path right after the rename already meets the lock.
  if (failed == nullptr && ::flock(fd, LOCK_EX | LOCK_NB) != 0) failed = "flock";
  FILE* stream = nullptr;
  if (failed == nullptr) {
    auto renameFn = gRename.load();
    if ((renameFn != nullptr ? renameFn(temp.c_str(), file->path.c_str()) : ::rename(temp.c_str(), file->path.c_str())) != 0)
      failed = "rename";
  }
  if (failed != nullptr) {
    // Reported before the clean-up, since close and unlink may change errno.
    pushSystem(stack, errno, failed, kFn);
    ::close(fd);
    ::unlink(temp.c_str());
    push(stack, VORNDM_ERR_FILE, kFn);
    return 1;
  }
  // Syncing the directory makes the rename itself last through a crash. A failure here is not
  // reported, because the new file is already in place.
  int dir = ::open(directoryOf(file->path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  // Set only after the rename, so a save that failed earlier leaves the model's stamp matching the
  // file on disk.
  model->lastModified = stamp;
  // The handle moves to the new file, whose lock it already holds.
  stream = ::fdopen(fd, "r+");
  if (stream == nullptr) {
    pushSystem(stack, errno, "fdopen", kFn);
    ::close(fd);
    push(stack, VORNDM_ERR_FILE, kFn);
    return 1;
  }
  // Closing the old stream releases the lock on the replaced file, which lets a waiting opener get
  // it, notice the mismatch and open the path again. The new stream stands at the end of the text
  // just written, so a reader has to rewind first.
  std::fclose(file->stream);
  file->stream = stream;
  file->fd = fd;
  return 0;
}
