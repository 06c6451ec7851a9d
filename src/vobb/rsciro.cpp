/*
** rsciro: see rsciro.h.  The whole file is read into memory (8 KiB blocks), parsed into section
** and key records, and the text dropped again; look-ups walk the records.  Lists are walked
** through their nodes, so a look-up never leaves "end of list" records on the caller's stack.
*/
#include "vobb/rsciro.h"

#include <cstring>

#include "vobb/convlib.h"
#include "vobb/memmgr.h"

namespace {

// Turns an ini file into section records spread over hash buckets, each with a list of keys, and
// answers the configuration manager's queries from them. The manager reaches this code through an
// operation table, handed over with the back-end handle when that is allocated. An open loads,
// parses and cleans up in that order; later queries only read the records. The handle owns the
// path, the records and, during an open, the text and the file. Names found by the parser point
// into that text, so they are copied before it is dropped.
constexpr size_t kReadBlock = 8192;

void pushConfig(ERRLIB_ErrorStack* stack, int32_t id, const char* operation) {
  ERRLIB_PUSH(stack, id, ERRLIB_ORIGIN_CONFIG, nullptr, nullptr, operation, nullptr);
}

// A handle carries its own address from allocation until RSC_IRO_Handle_Free clears it; anything
// else in that field is refused before the other fields are used. The operation name tells the
// reader of the record which entry point was called.
int checkSelf(RSC_IRO_Handle* h, const char* operation, ERRLIB_ErrorStack* stack) {
  if (h == nullptr || h->self != h) {
    pushConfig(stack, RSC_ERR_BAD_HANDLE, operation);
    return 1;
  }
  return 0;
}

char foldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameName(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b)
    if (foldAscii(*a) != foldAscii(*b)) return false;
  // Names are equal only when both end together: "abc" against "ab" leaves the loop at "c" and NUL
  // and compares unequal.
  return *a == *b;
}

/* Copies n bytes of text into a new NUL-terminated block. */
char* copyRange(const char* text, size_t n, ERRLIB_ErrorStack* stack) {
  // The extra byte is for the NUL, so n = 0, as for the header "[]", gives a valid empty string.
  // The source range need not end in a NUL, as it usually lies inside a longer text.
  char* copy = static_cast<char*>(MMFLAT_MALLOC(n + 1, stack));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, n);
  copy[n] = '\0';
  return copy;
}

/* Appends a payload at the end of a list, whatever its cursor. */
int append(LIST_List* list, void* payload, ERRLIB_ErrorStack* stack) {
  // Insertion goes after the cursor, so the cursor moves to the last node first. File order
  // depends on this, and with it the rule that the first of several equal names wins.
  list->cursor = list->last;
  return LIST_InsertAfter(list, payload, stack);
}

void freeSection(RSC_IRO_Section* section, ERRLIB_ErrorStack* stack) {
  // addSection also passes sections that were only partly built, so the key list may not exist
  // yet.
  if (section->keys != nullptr) {
    // The records are freed while the nodes still stand: the step to the next node reads the node,
    // not the freed payload. The list itself goes last.
    for (LIST_Node* n = section->keys->first; n != nullptr; n = n->next) {
      RSC_IRO_Key* key = static_cast<RSC_IRO_Key*>(n->payload);
      MMFLAT_FREE(key->name, stack);
      MMFLAT_FREE(key->value, stack);
      MMFLAT_FREE(key, stack);
    }
    LIST_Destroy(section->keys, stack);
  }
  MMFLAT_FREE(section->name, stack);
  MMFLAT_FREE(section, stack);
}

void freeSections(RSC_IRO_Handle* h, ERRLIB_ErrorStack* stack) {
  // The bucket is taken by reference so that the null below lands in the handle; addSection
  // creates a list only where it finds null.
  for (LIST_List*& bucket : h->buckets) {
    if (bucket == nullptr) continue;
    for (LIST_Node* n = bucket->first; n != nullptr; n = n->next)
      freeSection(static_cast<RSC_IRO_Section*>(n->payload), stack);
    LIST_Destroy(bucket, stack);
    bucket = nullptr;
  }
  h->sectionCount = 0;
  h->longestSection = 0;
}

/* The section record of that name, or null (a record of id 3 is pushed when `report`). */
RSC_IRO_Section* RSC_IRO_Handle_GetSection(RSC_IRO_Handle* h, const char* name, bool report,
                                           ERRLIB_ErrorStack* stack) {
  LIST_List* bucket = h->buckets[RSC_IRO_SectionBucket(name)];
  if (bucket != nullptr) {
    // Different names can share a bucket, so the hash alone decides nothing and each record is
    // compared. A section that repeats in the file has several records here; the walk stops at the
    // first, so keys that stand only under a later one are not found by name.
    for (LIST_Node* n = bucket->first; n != nullptr; n = n->next) {
      RSC_IRO_Section* section = static_cast<RSC_IRO_Section*>(n->payload);
      if (sameName(section->name, name)) return section;
    }
  }
  if (report) pushConfig(stack, RSC_ERR_NO_SECTION, "RSC_IRO_Handle_GetSection");
  return nullptr;
}

// With report set, a missing section leaves two records, one for the section and then one for the
// key; a missing key in a known section leaves only the second. Without it a miss pushes nothing.
RSC_IRO_Key* RSC_IRO_Handle_GetKey(RSC_IRO_Handle* h, const char* sectionName, const char* name, bool report,
                                   ERRLIB_ErrorStack* stack) {
  RSC_IRO_Section* section = RSC_IRO_Handle_GetSection(h, sectionName, report, stack);
  if (section != nullptr) {
    for (LIST_Node* n = section->keys->first; n != nullptr; n = n->next) {
      RSC_IRO_Key* key = static_cast<RSC_IRO_Key*>(n->payload);
      if (sameName(key->name, name)) return key;
    }
  }
  if (report) pushConfig(stack, RSC_ERR_NO_KEY, "RSC_IRO_Handle_GetKey");
  return nullptr;
}

// The section is completed before it is linked, so a failure at any step can free it without
// unlinking anything. A bucket list created just before a failed append stays in the handle,
// empty, until freeSections takes it.
int addSection(RSC_IRO_Handle* h, const char* name, size_t length, RSC_IRO_Section** current,
               ERRLIB_ErrorStack* stack) {
  RSC_IRO_Section* section = static_cast<RSC_IRO_Section*>(MMFLAT_CALLOC(sizeof(RSC_IRO_Section), stack));
  if (section == nullptr) return 1;
  section->name = copyRange(name, length, stack);
  if (section->name == nullptr || LIST_Create(&section->keys, stack) != 0) {
    freeSection(section, stack);
    return 1;
  }
  LIST_List*& bucket = h->buckets[RSC_IRO_SectionBucket(section->name)];
  if ((bucket == nullptr && LIST_Create(&bucket, stack) != 0) || append(bucket, section, stack) != 0) {
    freeSection(section, stack);
    return 1;
  }
  // Records are counted, not distinct names: a section that appears twice in the file counts as
  // two.
  h->sectionCount++;
  if (length > h->longestSection) h->longestSection = length;
  *current = section;
  return 0;
}

// Splits the line at the offset of its "=". For "port = 7" equals is 5 and length 8: the name copy
// takes 5 characters, the value copy 8 - 5 - 1 = 2, and trimming leaves "port" and "7".
int addKey(RSC_IRO_Section* section, const char* line, size_t equals, size_t length, ERRLIB_ErrorStack* stack) {
  RSC_IRO_Key* key = static_cast<RSC_IRO_Key*>(MMFLAT_CALLOC(sizeof(RSC_IRO_Key), stack));
  if (key == nullptr) return 1;
  key->name = copyRange(line, equals, stack);
  // The value is copied only if the name was, so a null value stands for the failure of either
  // copy and one test covers both.
  key->value = key->name == nullptr ? nullptr : copyRange(line + equals + 1, length - equals - 1, stack);
  if (key->value == nullptr || append(section->keys, key, stack) != 0) {
    MMFLAT_FREE(key->name, stack);
    MMFLAT_FREE(key->value, stack);
    MMFLAT_FREE(key, stack);
    return 1;
  }
  const int trim = CONVLIB_TRIM_LEADING | CONVLIB_TRIM_TRAILING | CONVLIB_TRIM_TABS;
  CONVLIB_Trim(key->name, trim);
  CONVLIB_Trim(key->value, trim);
  section->keyCount++;
  // Measured after the trim, which shortens the copy in place; the length before it would count
  // blanks that the listed name no longer has.
  size_t nameLength = std::strlen(key->name);
  if (nameLength > section->longestKey) section->longestKey = nameLength;
  return 0;
}

// Key lines go to the section opened last, held in current, which is null until the first header.
// On an error the sections parsed so far stay in the handle; the caller drops them.
int RSC_IRO_Handle_FileParse(RSC_IRO_Handle* h, ERRLIB_ErrorStack* stack) {
  RSC_IRO_Section* current = nullptr;
  const char* p = h->text;
  // The end is the NUL that the load appends, so a NUL byte within the file ends the parse there
  // as well.
  while (*p != '\0') {
    size_t length = 0;
    while (length < RSC_IRO_LINE_MAX && p[length] != '\0' && p[length] != '\n') ++length;
    const char* line = p;
    p += length;
    // After a line cut at RSC_IRO_LINE_MAX, p stands on an ordinary character and nothing is
    // skipped. A line of exactly 4096 characters still has its LF taken here, so no empty line
    // follows it.
    if (*p == '\n') ++p;

    // Only the very first character is tested, here and for "[": a line with a blank before ";" or
    // "[" is treated as a possible key line.
    if (length == 0 || line[0] == ';') continue;
    if (line[0] == '[') {
      // The length is at least 1 here, so length - 1 cannot wrap. In "[db] x" the bracket is found
      // at offset 3, which makes the name 3 - 1 = 2 characters long.
      const void* close = std::memchr(line + 1, ']', length - 1);
      if (close == nullptr) {
        pushConfig(stack, RSC_ERR_SYNTAX, "RSC_IRO_Handle_FileParse");
        return 1;
      }
      size_t nameLength = static_cast<size_t>(static_cast<const char*>(close) - (line + 1));
      if (addSection(h, line + 1, nameLength, &current, stack) != 0) return 1;
      continue;
    }
    // The first "=" splits the line, so "a=b=c" is key "a" with value "b=c".
    const void* equals = std::memchr(line, '=', length);
    if (equals == nullptr) continue;
    if (current == nullptr) {
      pushConfig(stack, RSC_ERR_SYNTAX, "RSC_IRO_Handle_FileParse");
      return 1;
    }
    if (addKey(current, line, static_cast<size_t>(static_cast<const char*>(equals) - line), length, stack) != 0)
      return 1;
  }
  return 0;
}

int RSC_IRO_Handle_FileLoad(RSC_IRO_Handle* h, ERRLIB_ErrorStack* stack) {
  // At the top of each pass the buffer has room for one whole block and a NUL beyond the bytes
  // used. The capacity grows by a full block per pass even after a short read, which keeps this
  // true: 8193, 16385, 24577 and so on.
  size_t capacity = kReadBlock + 1;
  h->text = static_cast<char*>(MMFLAT_MALLOC(capacity, stack));
  if (h->text == nullptr) return 1;
  size_t used = 0;
  for (;;) {
    // Going in, count is the room offered; coming back, it is the number of bytes read, so it must
    // be set again for each pass.
    size_t count = kReadBlock;
    int endOfFile = 0;
    if (FMRead(h->file, h->text + used, &count, &endOfFile, stack) != 0) {
      MMFLAT_FREE(h->text, stack);
      h->text = nullptr;
      pushConfig(stack, RSC_ERR_STORE, "RSC_IRO_Handle_FileLoad");
      return 1;
    }
    used += count;
    if (endOfFile) break;
    if (!MMFLAT_CheckSize(capacity + kReadBlock, stack, __FILE__, __LINE__)) {
      MMFLAT_FREE(h->text, stack);
      h->text = nullptr;
      pushConfig(stack, RSC_ERR_STORE, "RSC_IRO_Handle_FileLoad");
      return 1;
    }
    // The result goes to a separate pointer because on failure the old block is still held in
    // h->text and has to be freed from there.
    char* larger = static_cast<char*>(MMFLAT_REALLOC(h->text, capacity + kReadBlock, stack));
    if (larger == nullptr) {
      MMFLAT_FREE(h->text, stack);
      h->text = nullptr;
      return 1;
    }
    h->text = larger;
    capacity += kReadBlock;
  }
  h->text[used] = '\0';
  return 0;
}

/* Drops the text and the file of a load, whatever its outcome. */
void endLoad(RSC_IRO_Handle* h, ERRLIB_ErrorStack* stack) {
  MMFLAT_FREE(h->text, stack);
  h->text = nullptr;
  if (h->file != nullptr) {
    FMClose(h->file, stack);
    h->file = nullptr;
  }
}

// The open mode is ignored, as there is only reading. The flag is cleared first and set only after
// a complete parse, so the manager never sees a failed open as open.
int RSC_IRO_Handle_Open(void* backEnd, uint8_t* openFlag, uint32_t /*mode*/, ERRLIB_ErrorStack* stack) {
  RSC_IRO_Handle* h = static_cast<RSC_IRO_Handle*>(backEnd);
  if (checkSelf(h, "RSC_IRO_Handle_Open", stack) != 0) return 1;
  *openFlag = 0;
  // A handle opened again after a close reads the file afresh instead of adding to what it holds.
  freeSections(h, stack);
  if (FMOpen(&h->file, h->path, "r", stack) != 0) {
    pushConfig(stack, RSC_ERR_STORE, "RSC_IRO_Handle_Open");
    return 1;
  }
  int rc = RSC_IRO_Handle_FileLoad(h, stack) != 0 || RSC_IRO_Handle_FileParse(h, stack) != 0 ? 1 : 0;
  if (rc != 0) freeSections(h, stack);  // a half-parsed file is not served
  // Needed after success too: the records hold copies, so neither the text nor the file has a use
  // once the parse is over.
  endLoad(h, stack);
  *openFlag = rc == 0 ? 1 : 0;
  return rc;
}

// The path and the records hang from the handle, so they are released before the block itself. The
// manager calls this through the table when its own handle is freed.
int RSC_IRO_Handle_Free(void* backEnd, ERRLIB_ErrorStack* stack) {
  RSC_IRO_Handle* h = static_cast<RSC_IRO_Handle*>(backEnd);
  if (checkSelf(h, "RSC_IRO_Handle_Free", stack) != 0) return 1;
  endLoad(h, stack);
  freeSections(h, stack);
  MMFLAT_FREE(h->path, stack);
  h->self = nullptr;
  MMFLAT_FREE(h, stack);
  return 0;
}

// The longest name is counted without its NUL; a caller who wants whole names in a list needs
// entries one byte larger.
int RSC_IRO_Handle_GetInfo(void* backEnd, uint32_t* sectionCount, size_t* longestSection, ERRLIB_ErrorStack* stack) {
  RSC_IRO_Handle* h = static_cast<RSC_IRO_Handle*>(backEnd);
  if (checkSelf(h, "RSC_IRO_Handle_GetInfo", stack) != 0) return 1;
  *sectionCount = h->sectionCount;
  *longestSection = h->longestSection;
  return 0;
}

/* Writes a name into an entry: at most entrySize - 1 characters, the rest NUL. */
void writeEntry(char* entry, const char* name, size_t entrySize) {
  std::memset(entry, 0, entrySize);
  size_t length = std::strlen(name);
  // With entries of 5 bytes "Settings" becomes "Sett" and a NUL. The entry size must be at least
  // 1, or entrySize - 1 would wrap; the manager lets a size of 0 through only with a count of 0,
  // when no entry is written.
  std::memcpy(entry, name, length < entrySize ? length : entrySize - 1);
}

int RSC_IRO_Handle_ListSections(void* backEnd, char* buffer, uint32_t* count, size_t entrySize,
                                ERRLIB_ErrorStack* stack) {
  RSC_IRO_Handle* h = static_cast<RSC_IRO_Handle*>(backEnd);
  if (checkSelf(h, "RSC_IRO_Handle_ListSections", stack) != 0) return 1;
  uint32_t written = 0;
  // Sections come out in bucket order, not file order; within a bucket they keep file order. On
  // entry *count is the number of entries the buffer holds, on return the number written, and
  // surplus sections are left out without an error.
  for (LIST_List* bucket : h->buckets) {
    if (bucket == nullptr) continue;
    for (LIST_Node* n = bucket->first; n != nullptr && written < *count; n = n->next)
      writeEntry(buffer + written++ * entrySize, static_cast<RSC_IRO_Section*>(n->payload)->name, entrySize);
  }
  *count = written;
  return 0;
}

int RSC_IRO_Section_GetInfo(void* backEnd, const char* sectionName, uint32_t* keyCount, size_t* longestKey,
                            ERRLIB_ErrorStack* stack) {
  RSC_IRO_Handle* h = static_cast<RSC_IRO_Handle*>(backEnd);
  if (checkSelf(h, "RSC_IRO_Section_GetInfo", stack) != 0) return 1;
  RSC_IRO_Section* section = RSC_IRO_Handle_GetSection(h, sectionName, true, stack);
  if (section == nullptr) return 1;
  *keyCount = section->keyCount;
  *longestKey = section->longestKey;
  return 0;
}

int RSC_IRO_Section_ListKeys(void* backEnd, const char* sectionName, char* buffer, uint32_t* count, size_t entrySize,
                             ERRLIB_ErrorStack* stack) {
  RSC_IRO_Handle* h = static_cast<RSC_IRO_Handle*>(backEnd);
  if (checkSelf(h, "RSC_IRO_Section_ListKeys", stack) != 0) return 1;
  RSC_IRO_Section* section = RSC_IRO_Handle_GetSection(h, sectionName, true, stack);
  if (section == nullptr) return 1;
  uint32_t written = 0;
  // Unlike sections, keys come out in file order, including repeated names. The limit works as in
  // the section list.
  for (LIST_Node* n = section->keys->first; n != nullptr && written < *count; n = n->next)
    writeEntry(buffer + written++ * entrySize, static_cast<RSC_IRO_Key*>(n->payload)->name, entrySize);
  *count = written;
  return 0;
}

// An ini value has no type of its own, so each is reported as a string. The length leaves out the
// NUL: reading the value as text takes one byte more.
int RSC_IRO_Key_GetInfo(void* backEnd, const char* sectionName, const char* keyName, uint32_t* type, size_t* length,
                        ERRLIB_ErrorStack* stack) {
  RSC_IRO_Handle* h = static_cast<RSC_IRO_Handle*>(backEnd);
  if (checkSelf(h, "RSC_IRO_Key_GetInfo", stack) != 0) return 1;
  RSC_IRO_Key* key = RSC_IRO_Handle_GetKey(h, sectionName, keyName, true, stack);
  if (key == nullptr) return 1;
  *type = RSC_TYPE_STRING;
  *length = std::strlen(key->value);
  return 0;
}

int RSC_IRO_Key_GetValue(void* backEnd, const char* sectionName, const char* keyName, uint32_t type, void* buffer,
                         size_t size, uint8_t* found, ERRLIB_ErrorStack* stack) {
  RSC_IRO_Handle* h = static_cast<RSC_IRO_Handle*>(backEnd);
  *found = 0;
  if (checkSelf(h, "RSC_IRO_Key_GetValue", stack) != 0) return 1;
  // A miss is no error here: nothing is pushed and found stays 0, which leaves it to
  // RSC_Key_GetValue to fall back on the default or report the key.
  RSC_IRO_Key* key = RSC_IRO_Handle_GetKey(h, sectionName, keyName, false, stack);
  if (key == nullptr) return 0;
  if (RSC_Util_Str2Value(key->value, type, buffer, size, stack) != 0) return 1;
  *found = 1;
  return 0;
}

// The entries are matched by position, so they must keep the order of the members of
// RSC_Operations. The manager treats a null close as a mere change of its open flag and refuses
// calls to null writing slots.
const RSC_Operations kIniOperations = {
    RSC_IRO_Handle_Free,
    RSC_IRO_Handle_Open,
    nullptr,  // close: nothing is held open
    RSC_IRO_Handle_GetInfo,
    RSC_IRO_Handle_ListSections,
    nullptr,  // add section
    nullptr,  // delete section
    RSC_IRO_Section_GetInfo,
    RSC_IRO_Section_ListKeys,
    nullptr,  // add key
    nullptr,  // delete key
    RSC_IRO_Key_GetInfo,
    RSC_IRO_Key_GetValue,
    nullptr,  // set value
};

}  // namespace

// Example: "Ab" folds to "ab", giving 97 * 33 + 98 = 3299 and bucket 3299 % 64 = 35. The fold must
// stay the same as in sameName, or a record could sit in a bucket where its look-up does not
// search.
uint32_t RSC_IRO_SectionBucket(const char* name) {
  uint32_t h = 0;
  for (const char* p = name; *p != '\0'; ++p)
    h = h * 33u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(foldAscii(*p))));
  return h % RSC_IRO_BUCKETS;
}

int RSC_IRO_AllocHandle(RSC_Handle** handle, const char* path, ERRLIB_ErrorStack* stack) {
  if (handle == nullptr || path == nullptr) {
    if (handle != nullptr) *handle = nullptr;
    pushConfig(stack, RSC_ERR_NULL_ARGUMENT, "RSC_IRO_AllocHandle");
    return 1;
  }
  *handle = nullptr;
  RSC_IRO_Handle* h = static_cast<RSC_IRO_Handle*>(MMFLAT_CALLOC(sizeof(RSC_IRO_Handle), stack));
  if (h == nullptr) return 1;
  h->self = h;
  h->path = MMFLAT_STRDUP(path, stack);
  // Once this succeeds the manager's handle owns h and frees it through the table. Until then h
  // belongs to this function, which is why the failure path releases it here.
  if (h->path == nullptr || RSC_Handle_AllocCustom(handle, &kIniOperations, h, stack) != 0) {
    MMFLAT_FREE(h->path, stack);
    MMFLAT_FREE(h, stack);
    return 1;
  }
  return 0;
}
