/*
** vodm (reader): a data model from the file text the writer produces (see vodm.h).
**
** The text is hostile until checked: its size and every line's length are capped, numbers are
** read strictly (digits only, within int32), a count line may announce no more lines than
** remain, and every entity goes in through VORNDM_AddEntity, so the key and definition rules of
** the store hold for what was read as for what was built.  Lines end in LF or CR LF.
**
** The order of sections is the writer's: the header, the attribute definitions (each value line
** of later sections is named by one of them), the entity-type definitions, then instances.  A
** definition's attributes are rebuilt in the writer's line order (0, 1, 2, 3 with 63, 4, 5, 6s,
** 57s, 64, 262s); a single-valued attribute's cardinality comes back as "1".
*/
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "VOCV/vodm.h"
#include "vobb/memmgr.h"

namespace {

// Turns the text of a data model into a VORNDM_Handle, in a single forward pass over a table of
// lines. The two loader functions at the end are the way in: the file variant gathers the stream
// into memory and hands it to the text variant, which runs one Reader. The Reader fills one
// reusable attribute list per section and gives it to VORNDM_AddEntity before going on to the
// next. Attribute definitions must be stored first, because the name table built from them decides
// how later value lines are parsed. The caller gets a model only when the whole text was accepted;
// a failure returns 1 with the reason on the error stack.
constexpr const char* kFn = "VORNDM_INI_LoadFromText";

// The view points into the caller's text and owns nothing, so that text must outlive the Reader.
struct Line {
  std::string_view text;
  size_t number;  // 1-based
};

// Eleven characters are enough for "-2147483648", and a number that short cannot overflow the
// int64 accumulator, so the range test can wait until the end. "99999999999" passes the length
// test and fails the range test. A lone "-" and a leading "+" are refused, leading zeros are
// accepted, and *value is untouched on failure.
bool parseInt(std::string_view text, int32_t* value) {
  if (text.empty() || text.size() > 11) return false;
  bool negative = text[0] == '-';
  size_t i = negative ? 1 : 0;
  if (i == text.size()) return false;
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
  }
  if (negative) v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return false;
  *value = static_cast<int32_t>(v);
  return true;
}

// Ten digits hold the largest value, 4294967295; "4294967296" has the right length but fails the
// range test. No sign is accepted.
bool parseUnsigned(std::string_view text, uint32_t* value) {
  if (text.empty() || text.size() > 10) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > UINT32_MAX) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

// What a value line needs to know about the attribute it names: the id to store under, the
// VORN_ATTR_ type that selects the parsing, and whether the line holds a count followed by a run
// of values.
struct Definition {
  int32_t id;
  int32_t type;
  bool many;
};

// Serves one text only: lines_, names_ and instancesSeen_ are filled along the way and not
// cleared. Its int methods return 0, or 1 once the error has been pushed, so callers pass a
// failure on without pushing another.
class Reader {
 public:
  Reader(ERRLIB_ErrorStack* stack) : stack_(stack) {}
  // Covers every early return and a thrown bad_alloc: a partly built model is destroyed here.
  // After a successful run model_ is null, because the caller owns the model by then.
  ~Reader() {
    VORN_AttrList_Destroy(list_);
    VORNDM_Destroy(model_, nullptr);
  }

  int run(const char* text, size_t length, VORNDM_Handle** out) {
    if (length > VORNDM_MAX_FILE_BYTES) return malformed(0, "file too large");
    // Values reach the attribute list as C strings, which would be cut short at an embedded NUL.
    if (std::memchr(text, '\0', length) != nullptr) return malformed(0, "NUL byte");
    if (!split(std::string_view(text, length))) return 1;
    // The model must exist before the header is read, since readHeader writes straight into its
    // fields.
    if (VORNDM_Create(&model_, 0, 0, stack_) != 0 || VORN_AttrList_Create(&list_) != 0) return memory();
    size_t i = 0;
    i = skipSeparators(i);
    if (i >= lines_.size() || lines_[i].text != "[VornDM]") return malformed(i, "no [VornDM] header");
    if (readHeader(++i, &i) != 0) return 1;
    while ((i = skipSeparators(i)) < lines_.size()) {
      std::string_view header = lines_[i].text;
      if (header.size() < 4 || header.front() != '[' || header.back() != ']') return malformed(i, "section expected");
      std::string_view name = header.substr(1, header.size() - 2);
      // The last underscore separates the kind from the number: "[Attribute_12]" gives kind
      // "Attribute" and number 12. The number is checked for form but not used afterwards.
      size_t underscore = name.rfind('_');
      int32_t number = 0;
      if (underscore == std::string_view::npos || underscore == 0 || !parseInt(name.substr(underscore + 1), &number) ||
          number < 0)
        return malformed(i, "section name");
      std::string_view kind = name.substr(0, underscore);
      // Keeps the index of the section's header line, so that errors found after the body was read
      // still point at the section.
      size_t start = i++;
      int rc;
      if (kind == "Attribute") {
        // names_ is built once, at the first section of another kind; a definition arriving later
        // would be missing from it.
        if (!names_.empty() || instancesSeen_) return malformed(start, "attribute definition after entities");
        rc = readAttribute(i, &i);
      } else {
        if (names_.empty() && collectNames() != 0) return 1;
        rc = readValues(i, &i);
        // Can run only after readValues, because the entity type is itself one of the section's
        // values.
        if (rc == 0) rc = checkKind(start, kind == "Entity");
      }
      if (rc != 0) return 1;
      if (VORNDM_AddEntity(model_, list_, nullptr, stack_) != 0) return malformed(start, "entity refused");
    }
    *out = model_;
    model_ = nullptr;
    return 0;
  }

 private:
  int malformed(size_t index, const char* what) {
    std::string params;
    try {
      params = "line " + std::to_string(index < lines_.size() ? lines_[index].number : lines_.size() + 1) + ": " + what;
    } catch (...) {
    }
    ERRLIB_PUSH(stack_, VORNDM_ERR_MALFORMED, ERRLIB_ORIGIN_DATAMODEL, nullptr, nullptr, kFn,
                params.empty() ? nullptr : params.c_str());
    return 1;
  }
  int memory() {
    ERRLIB_PUSH(stack_, VORNDM_ERR_MEMORY, ERRLIB_ORIGIN_DATAMODEL, nullptr, nullptr, kFn, nullptr);
    return 1;
  }

  // A final LF does not produce an extra empty line: "a\r\nb\n" gives "a" and "b". The length cap
  // applies after the CR is dropped.
  bool split(std::string_view text) {
    size_t number = 0;
    while (!text.empty()) {
      size_t end = text.find('\n');
      std::string_view line = text.substr(0, end);
      text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      ++number;
      if (line.size() > VORNDM_MAX_LINE_BYTES) {
        // The oversized line is stored as well, so that malformed can look up its number.
        lines_.push_back({line, number});
        malformed(lines_.size() - 1, "line too long");
        return false;
      }
      lines_.push_back({line, number});
    }
    return true;
  }

  size_t skipSeparators(size_t i) const {
    while (i < lines_.size() && (lines_[i].text.empty() || lines_[i].text == ";")) ++i;
    return i;
  }
  bool atSectionEnd(size_t i) const { return i >= lines_.size() || lines_[i].text == ";" || lines_[i].text.front() == '['; }

  /* Splits "key=value"; false for a line without '='. */
  static bool keyValue(std::string_view line, std::string_view* key, std::string_view* value) {
    // Splits at the first '=', so a value may itself contain one: "a=b=c" gives key "a" and value
    // "b=c". Key and value may both be empty here.
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return false;
    *key = line.substr(0, eq);
    *value = line.substr(eq + 1);
    return true;
  }

  int readHeader(size_t i, size_t* next) {
    for (; !atSectionEnd(i); ++i) {
      std::string_view key, value;
      if (!keyValue(lines_[i].text, &key, &value)) return malformed(i, "key=value expected");
      // An unknown key and an unreadable number take the same path to the error below. No key is
      // required, and a repeated one overwrites the earlier value.
      bool ok = key == "DmVersion"      ? parseInt(value, &model_->version)
                : key == "NrOfBackups"  ? parseInt(value, &model_->nrOfBackups)
                : key == "LastModified" ? parseUnsigned(value, &model_->lastModified)
                                        : false;
      if (!ok) return malformed(i, "header line");
    }
    *next = i;
    return 0;
  }

  bool addInt(int32_t id, int32_t value) { return VORN_AttrList_AddInt(&list_, id, value) != nullptr; }
  bool addText(int32_t id, std::string_view value) {
    // A view into the text has no terminator of its own; the copy supplies one for the C
    // interface.
    std::string copy(value);
    return VORN_AttrList_AddString(&list_, id, copy.c_str()) != nullptr;
  }

  /* Reads a count line's run "<key>i=value" for i from 0; each value through `add`. */
  template <typename Add>
  int readRun(size_t* i, std::string_view key, int32_t count, Add add) {
    // *i is the count line, a valid index, so the subtraction cannot wrap. With 10 lines and *i at
    // 6, three lines remain and a count of 4 is refused. On success *i ends on the last line of
    // the run, and the calling loop's ++i steps past it.
    if (count < 0 || static_cast<size_t>(count) > lines_.size() - *i - 1) return malformed(*i, "count");
    for (int32_t n = 0; n < count; ++n) {
      size_t at = *i + 1 + static_cast<size_t>(n);
      std::string_view k, v;
      if (!keyValue(lines_[at].text, &k, &v) || k.size() <= key.size() || k.substr(0, key.size()) != key)
        return malformed(at, "run line");
      // Comparing as text demands the exact index in order: for n = 1 only "1" matches, not "01".
      if (k.substr(key.size()) != std::to_string(n)) return malformed(at, "run index");
      int rc = add(at, v);
      if (rc != 0) return rc;
    }
    *i += static_cast<size_t>(count);
    return 0;
  }

  // Rebuilds one attribute definition in list_, which run then stores. Keys may come in any order,
  // but each at most once; the lines of a run are consumed by readRun and do not enter that check.
  int readAttribute(size_t i, size_t* next) {
    VORN_AttrList_Reset(list_);
    static const char* const kTypes[] = {"integer", "string", "boolean", "integerarray", "stringarray"};
    // Runs parallel to kTypes. Entries from index 3 on are the arrays, which share the base type
    // and differ by cardinality: "stringarray" is index 4 and becomes VORN_ATTR_STRING with "*".
    static const int32_t kTypeIds[] = {VORN_ATTR_INT, VORN_ATTR_STRING, VORN_ATTR_BOOL, VORN_ATTR_INT, VORN_ATTR_STRING};
    // The position is the stored value, so "bitmask" is saved as 3; reordering the table would
    // change what is read.
    static const char* const kValidation[] = {"none", "range", "listofvalues", "bitmask", "uppercase", "internal"};
    // Each line of a definition once: a repeated AttributeId would move the definition off the
    // id it is stored under.
    std::vector<std::string_view> seen;
    for (; !atSectionEnd(i); ++i) {
      std::string_view key, value;
      if (!keyValue(lines_[i].text, &key, &value)) return malformed(i, "key=value expected");
      for (std::string_view k : seen)
        if (k == key) return malformed(i, "repeated line");
      seen.push_back(key);
      int32_t number = 0;
      bool ok = true;
      if (key == "Type") {
        ok = parseInt(value, &number) && number == 0 && addInt(VORNDM_ATTR_ENTITY_TYPE, 0);
      } else if (key == "AttributeId" || key == "AttributeSize") {
        ok = parseInt(value, &number) && addInt(key == "AttributeId" ? VORNDM_ATTR_DEF_ID : VORNDM_ATTR_DEF_SIZE, number);
      } else if (key == "AttributeName" || key == "AttributeDisplayGroup") {
        ok = addText(key == "AttributeName" ? VORNDM_ATTR_DEF_NAME : VORNDM_ATTR_DEF_GROUP, value);
      } else if (key == "AttributeType") {
        ok = false;
        for (size_t t = 0; t < 5; ++t)
          if (value == kTypes[t]) ok = addInt(VORNDM_ATTR_DEF_TYPE, kTypeIds[t]) && addText(VORNDM_ATTR_DEF_CARDINALITY, t >= 3 ? "*" : "1");
      } else if (key == "AttributeValidationType") {
        ok = false;
        for (int32_t t = 0; t < 6; ++t)
          if (value == kValidation[t]) ok = addInt(VORNDM_ATTR_DEF_VALIDATION, t);
      } else if (key == "AttributeValidationStringParam_" || key == "AttributeValidationIntegerParam_" ||
                 key == "AttributeServiceTypeScope") {
        bool text = key == "AttributeValidationStringParam_";
        int32_t id = text ? VORNDM_ATTR_DEF_VALID_TEXT
                          : key == "AttributeServiceTypeScope" ? VORNDM_ATTR_DEF_SCOPE : VORNDM_ATTR_DEF_VALID_INT;
        if (!parseInt(value, &number)) return malformed(i, "count");
        int rc = readRun(&i, key, number, [&](size_t at, std::string_view v) {
          int32_t n = 0;
          if (text) return addText(id, v) ? 0 : memory();
          if (!parseInt(v, &n)) return malformed(at, "number");
          return addInt(id, n) ? 0 : memory();
        });
        if (rc != 0) return 1;
        // readRun has already moved i and reported any error, so the shared value check below is
        // skipped.
        continue;
      } else {
        return malformed(i, "unknown key");
      }
      if (!ok) return malformed(i, "value");
    }
    if (VORN_AttrList_Find(list_, VORNDM_ATTR_ENTITY_TYPE) == nullptr) return malformed(i, "no Type=0");
    // The writer gives each id one section; a second one would be merged into the first.
    if (const VORN_Attr* id = VORN_AttrList_Find(list_, VORNDM_ATTR_DEF_ID)) {
      int32_t key = VORN_Attr_GetInt(id);
      if (MAP_Find(model_->attributeDefs, nullptr, nullptr, &key, sizeof key) != nullptr)
        return malformed(i, "attribute defined twice");
    }
    *next = i;
    return 0;
  }

  // Indexes the stored definitions by name. A definition without a name, type or id is left out,
  // so a value line naming it is refused as unknown; when two share a name, emplace keeps the
  // first.
  int collectNames() {
    for (LST_Node* n = model_->attributeDefs->entries->head; n != nullptr; n = n->next) {
      const VORN_AttrList* def = static_cast<VORNDM_Entity*>(n->data)->attrs;
      const char* name = VORN_Attr_GetString(VORN_AttrList_Find(def, VORNDM_ATTR_DEF_NAME));
      const VORN_Attr* type = VORN_AttrList_Find(def, VORNDM_ATTR_DEF_TYPE);
      const VORN_Attr* id = VORN_AttrList_Find(def, VORNDM_ATTR_DEF_ID);
      const char* card = VORN_Attr_GetString(VORN_AttrList_Find(def, VORNDM_ATTR_DEF_CARDINALITY));
      if (name == nullptr || type == nullptr || id == nullptr) continue;
      names_.emplace(name, Definition{VORN_Attr_GetInt(id), VORN_Attr_GetInt(type), card != nullptr && std::strcmp(card, "*") == 0});
    }
    // An empty table would be rebuilt at every section: one placeholder keeps it built.
    if (names_.empty()) names_.emplace(std::string(), Definition{0, 0, false});
    return 0;
  }

  // Strings are stored as they stand, even when empty; booleans, like integers, are written as
  // numbers.
  int addValue(size_t at, const Definition& def, std::string_view value) {
    int32_t n = 0;
    if (def.type == VORN_ATTR_STRING) return addText(def.id, value) ? 0 : memory();
    if (!parseInt(value, &n)) return malformed(at, "number");
    if (def.type == VORN_ATTR_BOOL) return VORN_AttrList_AddBool(&list_, def.id, n) != nullptr ? 0 : memory();
    if (def.type == VORN_ATTR_INT) return addInt(def.id, n) ? 0 : memory();
    return malformed(at, "value type");
  }

  // Collects a type's or an instance's values in list_. For a many-valued attribute X the line
  // "X=2" must be followed by "X0=..." and "X1=..."; for a single-valued one the line carries the
  // value itself.
  int readValues(size_t i, size_t* next) {
    VORN_AttrList_Reset(list_);
    for (; !atSectionEnd(i); ++i) {
      std::string_view key, value;
      if (!keyValue(lines_[i].text, &key, &value) || key.empty()) return malformed(i, "key=value expected");
      auto found = names_.find(std::string(key));
      if (found == names_.end()) return malformed(i, "unknown attribute");
      const Definition def = found->second;
      if (def.many) {
        int32_t count = 0;
        if (!parseInt(value, &count)) return malformed(i, "count");
        if (readRun(&i, key, count, [&](size_t at, std::string_view v) { return addValue(at, def, v); }) != 0) return 1;
        continue;
      }
      if (addValue(i, def, value) != 0) return 1;
    }
    *next = i;
    return 0;
  }

  int checkKind(size_t start, bool typeSection) {
    const VORN_Attr* type = VORN_AttrList_Find(list_, VORNDM_ATTR_ENTITY_TYPE);
    if (type == nullptr) return malformed(start, "no entity type");
    int32_t t = VORN_Attr_GetInt(type);
    // An "Entity" section must carry exactly the entity-type type; a section of any other kind
    // needs a type number above it, so it cannot bring in a definition.
    if (typeSection ? t != VORNDM_TYPE_ENTITY_TYPE : t <= VORNDM_TYPE_ENTITY_TYPE) return malformed(start, "entity type");
    // A type (re)defined after instances would change keys they were already checked against.
    if (typeSection && instancesSeen_) return malformed(start, "entity type definition after instances");
    if (!typeSection) instancesSeen_ = true;
    return 0;
  }

  ERRLIB_ErrorStack* stack_;
  std::vector<Line> lines_;
  // Empty while attribute definitions may still arrive; once filled, it closes that phase.
  std::unordered_map<std::string, Definition> names_;
  VORNDM_Handle* model_ = nullptr;
  // Working list, reset at the start of each section.
  VORN_AttrList* list_ = nullptr;
  bool instancesSeen_ = false;
};

}  // namespace

// *model is null after any failure that gets past the argument check. The Reader lives inside the
// try block, so its destructor has released the partial model before the handler pushes the memory
// error.
int VORNDM_INI_LoadFromText(const char* text, size_t length, VORNDM_Handle** model, ERRLIB_ErrorStack* stack) {
  if (model == nullptr || (text == nullptr && length != 0)) {
    ERRLIB_PUSH(stack, VORNDM_ERR_MISSING, ERRLIB_ORIGIN_DATAMODEL, nullptr, nullptr, kFn, nullptr);
    return 1;
  }
  *model = nullptr;
  try {
    Reader reader(stack);
    // Null text of length 0 becomes an empty string, which then fails for want of a header.
    return reader.run(text != nullptr ? text : "", length, model);
  } catch (const std::bad_alloc&) {
    ERRLIB_PUSH(stack, VORNDM_ERR_MEMORY, ERRLIB_ORIGIN_DATAMODEL, nullptr, nullptr, kFn, nullptr);
    return 1;
  }
}

// Reads from the start of the stream wherever it stood. The size is checked before each append, so
// the buffer never holds more than the cap.
int VORNDM_INI_LoadFromFile(VORNDM_File* file, VORNDM_Handle** model, ERRLIB_ErrorStack* stack) {
  static const char* const kFileFn = "VORNDM_INI_LoadFromFile";
  if (file == nullptr || file->stream == nullptr || model == nullptr) {
    ERRLIB_PUSH(stack, VORNDM_ERR_MISSING, ERRLIB_ORIGIN_DATAMODEL, nullptr, nullptr, kFileFn, nullptr);
    return 1;
  }
  *model = nullptr;
  std::string text;
  try {
    std::rewind(file->stream);
    char chunk[8192];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file->stream)) > 0) {
      if (text.size() + n > VORNDM_MAX_FILE_BYTES) {
        ERRLIB_PUSH(stack, VORNDM_ERR_MALFORMED, ERRLIB_ORIGIN_DATAMODEL, nullptr, nullptr, kFileFn, "file too large");
        return 1;
      }
      text.append(chunk, n);
    }
  } catch (const std::bad_alloc&) {
    ERRLIB_PUSH(stack, VORNDM_ERR_MEMORY, ERRLIB_ORIGIN_DATAMODEL, nullptr, nullptr, kFileFn, nullptr);
    return 1;
  }
  // Must be read before the rewind, which clears the stream's error indicator.
  bool readError = std::ferror(file->stream) != 0;
  std::rewind(file->stream);
  if (readError) {
    // The system cause goes on the stack first, then the data model's own error.
    ERRLIB_PUSH(stack, EIO, ERRLIB_ORIGIN_OS, nullptr, "fread", kFileFn, nullptr);
    ERRLIB_PUSH(stack, VORNDM_ERR_FILE, ERRLIB_ORIGIN_DATAMODEL, nullptr, nullptr, kFileFn, nullptr);
    return 1;
  }
  return VORNDM_INI_LoadFromText(text.data(), text.size(), model, stack);
}
