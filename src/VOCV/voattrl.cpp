/*
** voattrl: the attribute-list block and its entries (see voattrl.h).
**
** Sizes are computed in 64 bits and refused when the block would pass INT32_MAX, so a long
** text or byte string can never wrap an int32 size field.  Values are read and written with
** memcpy: an entry starts 4 bytes off an 8-byte boundary, so a double inside it is unaligned.
*/
#include "VOCV/voattrl.h"

#include <cstring>
#include <limits>

#include "vobb/memmgr.h"

namespace {

// The value starts behind the entry's size, id and type. An entry smaller than this is treated as
// invalid throughout.
constexpr int32_t kValueOffset = 12;
// Held in 64 bits so that sums of sizes can be compared with it before they are narrowed to int32.
constexpr int64_t kMaxBlock = std::numeric_limits<int32_t>::max();

uint8_t* bytes(VORN_AttrList* list) { return reinterpret_cast<uint8_t*>(list); }
const uint8_t* bytes(const VORN_AttrList* list) { return reinterpret_cast<const uint8_t*>(list); }
uint8_t* valueOf(VORN_Attr* entry) { return reinterpret_cast<uint8_t*>(entry) + kValueOffset; }
const uint8_t* valueOf(const VORN_Attr* entry) { return reinterpret_cast<const uint8_t*>(entry) + kValueOffset; }

int32_t readInt(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
void writeInt(uint8_t* p, int32_t v) { std::memcpy(p, &v, sizeof v); }

/* True when entry is a whole entry inside the used part of the list. */
bool ownsEntry(const VORN_AttrList* list, const VORN_Attr* entry) {
  // The pointer is checked against the used range before entry->size is read. The entry must then
  // also end inside that range, which stops a walk at a damaged size.
  if (list == nullptr || entry == nullptr) return false;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(entry);
  if (p < bytes(list) + VORN_ATTRLIST_HEADER || p >= bytes(list) + list->usedSize) return false;
  int64_t offset = p - bytes(list);
  return entry->size >= kValueOffset && offset + entry->size <= list->usedSize;
}

/* Capacity after growing to hold `needed` bytes: whole steps of 128 past the old capacity. */
int64_t grownCapacity(int64_t capacity, int64_t needed) {
  // With capacity 128, a need of 129 gives 256, and a need of exactly 256 gives 384, since one
  // step is added even when the division leaves no remainder.
  if (needed <= capacity) return capacity;
  return capacity + ((needed - capacity) / VORN_ATTRLIST_STEP + 1) * VORN_ATTRLIST_STEP;
}

/* Makes room for `extra` more bytes; false (list unchanged) when it cannot. */
bool reserve(VORN_AttrList** list, int64_t extra) {
  VORN_AttrList* l = *list;
  // extra may be negative when an entry is replaced by a smaller one; the capacity then stays as
  // it is, for the block does not shrink.
  int64_t needed = static_cast<int64_t>(l->usedSize) + extra;
  int64_t capacity = grownCapacity(l->capacity, needed);
  if (capacity == l->capacity) return true;
  if (capacity > kMaxBlock) return false;
  // Growing may move the block, so entry pointers and value pointers obtained earlier must not be
  // used afterwards. *list is changed only once the new block is there.
  void* moved = MMFLAT_REALLOC(l, static_cast<size_t>(capacity), nullptr);
  if (moved == nullptr) return false;
  *list = static_cast<VORN_AttrList*>(moved);
  (*list)->capacity = static_cast<int32_t>(capacity);
  return true;
}

/* Replaces `removeSize` bytes at `offset` with a copy of the `size`-byte entry `source` (which
** must not lie in the list).  Returns the placed entry, or null with the list unchanged. */
VORN_Attr* splice(VORN_AttrList** list, int64_t offset, int64_t removeSize, const uint8_t* source, int64_t size,
                  int32_t countChange) {
  // Everything that can fail happens here, before a byte is moved.
  if (!reserve(list, size - removeSize)) return nullptr;
  VORN_AttrList* l = *list;
  // Computed from the offset after reserve(), because the block may have a new address.
  uint8_t* at = bytes(l) + offset;
  // With 60 bytes used, offset 12, 16 bytes removed and 24 put in, the tail is 32 bytes, moves up
  // by 8, and 68 bytes are in use afterwards.
  int64_t tail = l->usedSize - offset - removeSize;
  // The old and new places of the tail can overlap, so this has to be memmove, and it must run
  // before the new entry is copied over the gap.
  std::memmove(at + size, at + removeSize, static_cast<size_t>(tail));
  std::memcpy(at, source, static_cast<size_t>(size));
  l->usedSize = static_cast<int32_t>(l->usedSize + size - removeSize);
  l->count += countChange;
  return reinterpret_cast<VORN_Attr*>(at);
}

/* Appends a new entry with room for `valueSize` bytes (zero-filled) and returns it. */
VORN_Attr* appendBlank(VORN_AttrList** list, int32_t id, int32_t type, int64_t entrySize) {
  // Refusing an oversized entry here also keeps the sum in reserve() small enough for 64 bits.
  if (list == nullptr || *list == nullptr || entrySize > kMaxBlock) return nullptr;
  if (!reserve(list, entrySize)) return nullptr;
  VORN_AttrList* l = *list;
  uint8_t* at = bytes(l) + l->usedSize;
  // The space may hold bytes of deleted or reset entries. Clearing it supplies the terminator of a
  // string and defined padding behind each value.
  std::memset(at, 0, static_cast<size_t>(entrySize));
  VORN_Attr* entry = reinterpret_cast<VORN_Attr*>(at);
  entry->size = static_cast<int32_t>(entrySize);
  entry->id = id;
  entry->type = type;
  l->usedSize = static_cast<int32_t>(l->usedSize + entrySize);
  l->count += 1;
  return entry;
}

/* A private copy of an entry when it lives inside the list that is about to change. */
class EntrySource {
 public:
  EntrySource(const VORN_AttrList* list, const VORN_Attr* entry) : entry_(entry) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(entry);
    // The test runs up to the capacity, not just the used size. Such an entry would be moved or
    // overwritten while the list changes, so its bytes are copied out first.
    if (list != nullptr && p >= bytes(list) && p < bytes(list) + list->capacity) {
      copy_ = static_cast<uint8_t*>(MMFLAT_MALLOC(static_cast<size_t>(entry->size), nullptr));
      if (copy_ != nullptr) std::memcpy(copy_, entry, static_cast<size_t>(entry->size));
      failed_ = copy_ == nullptr;
    }
  }
  // The copy lives as long as this object, so the object must outlast the splice() that reads from
  // data().
  ~EntrySource() { MMFLAT_FREE(copy_, nullptr); }
  // Copying is disabled because two objects would free the same buffer.
  EntrySource(const EntrySource&) = delete;
  EntrySource& operator=(const EntrySource&) = delete;
  // To be asked before data(): after a failed allocation data() would still point into the list.
  bool failed() const { return failed_; }
  const uint8_t* data() const { return copy_ != nullptr ? copy_ : reinterpret_cast<const uint8_t*>(entry_); }

 private:
  const VORN_Attr* entry_;
  uint8_t* copy_ = nullptr;
  bool failed_ = false;
};

bool validEntry(const VORN_Attr* entry) { return entry != nullptr && entry->size >= kValueOffset; }

int sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

}  // namespace

// The new list holds just its header; usedSize counts that header, so an empty list never has
// usedSize 0.
int VORN_AttrList_Create(VORN_AttrList** list) {
  if (list == nullptr) return -1;
  *list = static_cast<VORN_AttrList*>(MMFLAT_MALLOC(VORN_ATTRLIST_INITIAL, nullptr));
  if (*list == nullptr) return -1;
  (*list)->usedSize = VORN_ATTRLIST_HEADER;
  (*list)->capacity = VORN_ATTRLIST_INITIAL;
  (*list)->count = 0;
  return 0;
}

void VORN_AttrList_Destroy(VORN_AttrList* list) { MMFLAT_FREE(list, nullptr); }

// Keeps the block and its capacity for reuse. The old bytes remain but lie beyond usedSize, and
// pointers to former entries no longer count as owned.
void VORN_AttrList_Reset(VORN_AttrList* list) {
  if (list == nullptr) return;
  list->usedSize = VORN_ATTRLIST_HEADER;
  list->count = 0;
}

VORN_Attr* VORN_AttrList_AddIntOfType(VORN_AttrList** list, int32_t id, int32_t type, int32_t value) {
  if (type != VORN_ATTR_INT && type != VORN_ATTR_INT2) return nullptr;
  // 12 bytes before the value and 4 for the int.
  VORN_Attr* entry = appendBlank(list, id, type, 16);
  if (entry != nullptr) writeInt(valueOf(entry), value);
  return entry;
}

VORN_Attr* VORN_AttrList_AddInt(VORN_AttrList** list, int32_t id, int32_t value) {
  return VORN_AttrList_AddIntOfType(list, id, VORN_ATTR_INT, value);
}

VORN_Attr* VORN_AttrList_AddBool(VORN_AttrList** list, int32_t id, int flag) {
  VORN_Attr* entry = appendBlank(list, id, VORN_ATTR_BOOL, 16);
  // Stored as 0 or 1, because GetBool returns just the low byte: a flag of 256 kept as it is would
  // read back as 0.
  if (entry != nullptr) writeInt(valueOf(entry), flag != 0 ? 1 : 0);
  return entry;
}

VORN_Attr* VORN_AttrList_AddString(VORN_AttrList** list, int32_t id, const char* text) {
  if (text == nullptr) text = "";
  int64_t length = static_cast<int64_t>(std::strlen(text));
  // 12 bytes before the value, the text and its terminator, rounded up to a multiple of 8. Three
  // characters give 16 bytes, four give 24.
  VORN_Attr* entry = appendBlank(list, id, VORN_ATTR_STRING, (length + 20) & ~int64_t{7});
  if (entry != nullptr) std::memcpy(valueOf(entry), text, static_cast<size_t>(length));  // terminator: zero fill
  return entry;
}

VORN_Attr* VORN_AttrList_AddBinary(VORN_AttrList** list, int32_t id, const void* data, int32_t length) {
  if (length < 0) return nullptr;
  // 12 bytes before the value, 4 for the length and the data, rounded up to a multiple of 8. No
  // data gives 16 bytes, 1 to 8 bytes of data give 24.
  VORN_Attr* entry = appendBlank(list, id, VORN_ATTR_BINARY, (static_cast<int64_t>(length) + 23) & ~int64_t{7});
  if (entry == nullptr) return nullptr;
  writeInt(valueOf(entry), length);
  // With null data and a positive length the entry keeps that length and its bytes stay zero.
  if (data != nullptr && length > 0) std::memcpy(valueOf(entry) + 4, data, static_cast<size_t>(length));
  return entry;
}

VORN_Attr* VORN_AttrList_AddDouble(VORN_AttrList** list, int32_t id, double value) {
  // 12 and 8 make 20 bytes, rounded up to 24.
  VORN_Attr* entry = appendBlank(list, id, VORN_ATTR_DOUBLE, 24);
  if (entry != nullptr) std::memcpy(valueOf(entry), &value, sizeof value);
  return entry;
}

VORN_Attr* VORN_AttrList_AppendEntry(VORN_AttrList** list, const VORN_Attr* entry) {
  return VORN_AttrList_InsertAfter(list, nullptr, entry);
}

// A null position means the end of the list, which is how AppendEntry uses it. The returned
// pointer is the new entry's place in the block, which may have moved.
VORN_Attr* VORN_AttrList_InsertAfter(VORN_AttrList** list, const VORN_Attr* position, const VORN_Attr* entry) {
  if (list == nullptr || *list == nullptr || !validEntry(entry)) return nullptr;
  if (position != nullptr && !ownsEntry(*list, position)) return nullptr;
  // Kept as an offset rather than a pointer, so it stays right when the block moves.
  int64_t offset = position != nullptr
                       ? reinterpret_cast<const uint8_t*>(position) - bytes(*list) + position->size
                       : (*list)->usedSize;
  EntrySource source(*list, entry);
  if (source.failed()) return nullptr;
  // entry->size is read as an argument, before splice() can move a block that holds the entry.
  return splice(list, offset, 0, source.data(), entry->size, 1);
}

VORN_Attr* VORN_AttrList_Replace(VORN_AttrList** list, const VORN_Attr* oldEntry, const VORN_Attr* newEntry) {
  if (list == nullptr || !ownsEntry(*list, oldEntry) || !validEntry(newEntry)) return nullptr;
  int64_t offset = reinterpret_cast<const uint8_t*>(oldEntry) - bytes(*list);
  // Replacing an entry by itself changes nothing and needs no private copy.
  if (oldEntry == newEntry) return const_cast<VORN_Attr*>(oldEntry);
  EntrySource source(*list, newEntry);
  if (source.failed()) return nullptr;
  // Both sizes are read before the call changes the list. The count stays the same since one entry
  // takes the place of another.
  return splice(list, offset, oldEntry->size, source.data(), newEntry->size, 0);
}

// Takes the list by value of its pointer, since deleting does not reallocate. Afterwards the same
// address holds the following entry, or the end of the used part, so a loop that deletes must not
// step on from it with GetNext.
int VORN_AttrList_Delete(VORN_AttrList* list, VORN_Attr* entry) {
  if (list == nullptr || list->count == 0 || !ownsEntry(list, entry)) return -1;
  uint8_t* at = reinterpret_cast<uint8_t*>(entry);
  // Saved first, because the memmove overwrites the entry and its size.
  int32_t size = entry->size;
  int64_t tail = bytes(list) + list->usedSize - (at + size);
  std::memmove(at, at + size, static_cast<size_t>(tail));
  list->usedSize -= size;
  list->count -= 1;
  return 0;
}

int VORN_AttrList_Copy(VORN_AttrList** list, const VORN_AttrList* source) {
  if (list == nullptr || *list == nullptr || source == nullptr) return -1;
  if (*list == source) return 0;
  int64_t needed = source->usedSize;
  // An existing block that is large enough is reused. Otherwise it grows by the same steps as
  // reserve(), and a failure leaves the target as it was.
  if (needed > (*list)->capacity) {
    int64_t capacity = grownCapacity((*list)->capacity, needed);
    if (capacity > kMaxBlock) return -1;
    void* moved = MMFLAT_REALLOC(*list, static_cast<size_t>(capacity), nullptr);
    if (moved == nullptr) return -1;
    *list = static_cast<VORN_AttrList*>(moved);
    (*list)->capacity = static_cast<int32_t>(capacity);
  }
  // The header is left out and its fields are set one by one, so the target keeps its own
  // capacity.
  std::memcpy(bytes(*list) + VORN_ATTRLIST_HEADER, bytes(source) + VORN_ATTRLIST_HEADER,
              static_cast<size_t>(needed - VORN_ATTRLIST_HEADER));
  (*list)->usedSize = source->usedSize;
  (*list)->count = source->count;
  return 0;
}

int VORN_AttrList_CreateFitted(VORN_AttrList** list, const VORN_AttrList* source) {
  if (list == nullptr) return -1;
  *list = nullptr;
  if (source == nullptr || source->usedSize < VORN_ATTRLIST_HEADER) return -1;
  auto* copy = static_cast<VORN_AttrList*>(MMFLAT_MALLOC(static_cast<size_t>(source->usedSize), nullptr));
  if (copy == nullptr) return -1;
  std::memcpy(copy, source, static_cast<size_t>(source->usedSize));
  // The header came along with the copy, so the capacity must be corrected to the size really
  // allocated. The first entry added to such a list makes it grow.
  copy->capacity = source->usedSize;
  *list = copy;
  return 0;
}

VORN_Attr* VORN_AttrList_GetFirst(const VORN_AttrList* list) {
  // An empty list gives null, and ownsEntry() below does the same for a first entry whose size
  // does not fit.
  if (list == nullptr || list->count == 0 || list->usedSize <= VORN_ATTRLIST_HEADER) return nullptr;
  auto* entry = reinterpret_cast<const VORN_Attr*>(bytes(list) + VORN_ATTRLIST_HEADER);
  return ownsEntry(list, entry) ? const_cast<VORN_Attr*>(entry) : nullptr;
}

VORN_Attr* VORN_AttrList_GetNext(const VORN_AttrList* list, const VORN_Attr* entry) {
  if (!ownsEntry(list, entry) || entry->size < 1) return nullptr;
  // Behind the last entry this is the end of the used part, which ownsEntry() refuses, so the walk
  // ends with null.
  auto* next = reinterpret_cast<const VORN_Attr*>(reinterpret_cast<const uint8_t*>(entry) + entry->size);
  return ownsEntry(list, next) ? const_cast<VORN_Attr*>(next) : nullptr;
}

VORN_Attr* VORN_AttrList_FindNext(const VORN_AttrList* list, int32_t id, const VORN_Attr* entry) {
  // Starts behind the given entry, so that entry is not returned again even if its id matches.
  for (VORN_Attr* e = VORN_AttrList_GetNext(list, entry); e != nullptr; e = VORN_AttrList_GetNext(list, e))
    if (e->id == id) return e;
  return nullptr;
}

VORN_Attr* VORN_AttrList_Find(const VORN_AttrList* list, int32_t id) {
  VORN_Attr* e = VORN_AttrList_GetFirst(list);
  // Either the list is empty and e is null, or the first entry already matches; both are the
  // answer.
  if (e == nullptr || e->id == id) return e;
  return VORN_AttrList_FindNext(list, id, e);
}

VORN_Attr* VORN_AttrList_FindNth(const VORN_AttrList* list, int32_t id, int32_t n) {
  // n counts from 0 among the entries with this id: 0 is the first, 2 the third. Too few matches
  // give null.
  if (n < 0) return nullptr;
  VORN_Attr* e = VORN_AttrList_Find(list, id);
  while (e != nullptr && n-- > 0) e = VORN_AttrList_FindNext(list, id, e);
  return e;
}

int32_t VORN_Attr_GetType(const VORN_Attr* entry) { return entry != nullptr ? entry->type : -1; }

int32_t VORN_Attr_GetInt(const VORN_Attr* entry) {
  // Looks at the size, not the type. A missing or short entry reads as 0, so a caller who must
  // tell that from a stored 0 has to test the entry itself.
  return validEntry(entry) && entry->size >= 16 ? readInt(valueOf(entry)) : 0;
}

uint8_t VORN_Attr_GetBool(const VORN_Attr* entry) { return static_cast<uint8_t>(VORN_Attr_GetInt(entry) & 0xFF); }

// Points into the entry, without a copy, so it is lost when the list grows or the entry is
// removed.
const char* VORN_Attr_GetString(const VORN_Attr* entry) {
  if (!validEntry(entry) || entry->type != VORN_ATTR_STRING) return nullptr;
  return reinterpret_cast<const char*>(valueOf(entry));
}

const uint8_t* VORN_Attr_GetBinary(const VORN_Attr* entry, int32_t* length) {
  // Set first, so that a failed call also leaves a defined length.
  if (length != nullptr) *length = 0;
  if (!validEntry(entry) || entry->type != VORN_ATTR_BINARY || entry->size < 16) return nullptr;
  if (length != nullptr) *length = readInt(valueOf(entry));
  return valueOf(entry) + 4;
}

double VORN_Attr_GetDouble(const VORN_Attr* entry) {
  double v = 0;
  // 20 bytes are what the value needs. It is copied out because its address need not be aligned
  // for a double.
  if (validEntry(entry) && entry->size >= 20) std::memcpy(&v, valueOf(entry), sizeof v);
  return v;
}

VORN_Attr* VORN_Attr_NewInt(int32_t id, int32_t value) {
  // A block of its own outside any list, to be released with VORN_Attr_Free. Adding it to a list
  // copies it, so the caller still has to free it.
  auto* entry = static_cast<VORN_Attr*>(MMFLAT_CALLOC(16, nullptr));
  if (entry == nullptr) return nullptr;
  entry->size = 16;
  entry->id = id;
  entry->type = VORN_ATTR_INT;
  writeInt(valueOf(entry), value);
  return entry;
}

void VORN_Attr_Free(VORN_Attr* entry) { MMFLAT_FREE(entry, nullptr); }

// 0 means equal. Only strings, byte strings and unknown types can give -1; for the others, and for
// invalid or unlike entries, any difference is 1, so the result is no general sort order.
int VORN_Attr_Compare(const VORN_Attr* a, const VORN_Attr* b) {
  if (!validEntry(a) || !validEntry(b)) return 1;
  if (a->size != b->size || a->id != b->id) return 1;
  switch (a->type) {
    case VORN_ATTR_INT:
    case VORN_ATTR_INT2:
    case VORN_ATTR_BOOL:
      return VORN_Attr_GetInt(a) == VORN_Attr_GetInt(b) ? 0 : 1;
    case VORN_ATTR_STRING: {
      // Same entry size, so both texts lie within size - 12 bytes; stop there at the latest.
      size_t room = static_cast<size_t>(a->size - kValueOffset);
      const uint8_t* x = valueOf(a);
      const uint8_t* y = valueOf(b);
      for (size_t i = 0; i < room; ++i) {
        if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
        // Both bytes are equal here, so both texts end together; padding behind the terminator is
        // not compared.
        if (x[i] == 0) break;
      }
      return 0;
    }
    case VORN_ATTR_DOUBLE:
      // Compared as numbers, not as bytes: 0.0 equals -0.0, and a NaN differs even from itself.
      return VORN_Attr_GetDouble(a) == VORN_Attr_GetDouble(b) ? 0 : 1;
    case VORN_ATTR_BINARY: {
      int32_t la = 0, lb = 0;
      const uint8_t* x = VORN_Attr_GetBinary(a, &la);
      const uint8_t* y = VORN_Attr_GetBinary(b, &lb);
      if (la != lb || x == nullptr || y == nullptr) return 1;
      // The stored length is checked against the entry before memcmp uses it: an entry of 24 bytes
      // has room for at most 8 bytes of data. The sizes are equal, so one check covers both.
      if (la < 0 || la > a->size - 16) return 1;
      return sign(std::memcmp(x, y, static_cast<size_t>(la)));
    }
    default:
      // With no known layout for the type, the whole value area is compared, padding included.
      return sign(std::memcmp(valueOf(a), valueOf(b), static_cast<size_t>(a->size - kValueOffset)));
  }
}
