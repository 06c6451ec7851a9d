/*
** tgss: the security-mechanism switch (see tgss.h).
*/
#include "vosec/tgss.h"

#include <strings.h>

#include <cstring>

#include "vobb/memmgr.h"
#include "vobb/msgmgr.h"
#include "vobb/shlbmgr.h"
#include "vobb/strmlib.h"

namespace {

// Routes authentication steps to mechanism providers through a table of function pointers, with
// built-in behaviour for some empty slots. A switch is created from a mechanism table; an acquire
// finds a mechanism by name, reuses or loads its provider's object and returns a security context.
// That context then goes through repeated InitSecContext calls, which move it from initiating to
// established or failed, and is finally deleted. Security contexts point into the switch's
// objects, and those objects point into its table, so contexts must be deleted before the switch
// is destroyed.
const char kDefaultPrincipal[] = "TGSS_DEFAULT_PRINCIPAL";

// Frees the five texts only: initialize is a function address, not an allocated block. The
// clearing leaves no stale pointers in the entry.
void freeEntry(TGSS_Mechanism& m) {
  for (char* p : {m.mechanismName, m.providerName, m.providerMechanismName, m.sharedObjectPath, m.initializationEntry})
    MMFLAT_FREE(p, nullptr);
  std::memset(&m, 0, sizeof m);
}

// Also serves a table that was filled only in part, because entries not yet reached are still zero
// from their allocation.
void freeTable(TGSS_Mechanism* table, uint32_t count) {
  if (table == nullptr) return;
  for (uint32_t i = 0; i < count; ++i) freeEntry(table[i]);
  MMFLAT_FREE(table, nullptr);
}

/* A copy of a text that may be null; false only when memory runs out. */
bool copyText(const char* text, char** out, ERRLIB_ErrorStack* stack) {
  *out = nullptr;
  // A missing text is a success with a null copy, so callers can tell it from a failed allocation.
  if (text == nullptr) return true;
  *out = MMFLAT_STRDUP(text, stack);
  return *out != nullptr;
}

// Two null texts do not count as equal.
bool sameText(const char* a, const char* b) { return a != nullptr && b != nullptr && strcasecmp(a, b) == 0; }

// Cuts the text to capacity - 1 characters and terminates it: with a 32-byte field, a 40-character
// name keeps its first 31. The capacity must be at least 1, or the subtraction wraps.
void copyCut(char* destination, size_t capacity, const char* text) {
  size_t n = text != nullptr ? strnlen(text, capacity - 1) : 0;
  if (n > 0) std::memcpy(destination, text, n);
  destination[n] = '\0';
}

void releaseObject(TGSS_MechObject* object) {
  if (object == nullptr) return;
  uint32_t minor = 0;
  // Runs before the unload, since the slot's code may lie inside the library.
  if (object->slots.release != nullptr) object->slots.release(object, &minor);
  if (object->library != nullptr) {
    SHLB_Handle handle = object->library;
    // Unload errors go to a temporary stack and are dropped, because this function has no way to
    // report them.
    ERRLIB_ErrorStack* scratch = nullptr;
    if (ERRLIB_ErrorStack_Create(&scratch) == 0) {
      SHLBUnload(&handle, scratch);
      ERRLIB_ErrorStack_Destroy(scratch);
    }
  }
  MMFLAT_FREE(object, nullptr);
}

/* Loads the descriptor's provider into a new object; a major status. */
uint32_t loadObject(const TGSS_Mechanism* d, ERRLIB_ErrorStack* stack, TGSS_MechObject** out) {
  *out = nullptr;
  // Zeroed memory makes each slot the provider does not fill a null pointer, which is what the
  // later slot tests rely on.
  auto* object = static_cast<TGSS_MechObject*>(MMFLAT_CALLOC(sizeof(TGSS_MechObject), stack));
  if (object == nullptr) return TGSS_S_NO_MEMORY;
  copyCut(object->provider, sizeof object->provider, d->providerName);
  // Borrowed from the descriptor, not copied, so the object must not outlive the mechanism table.
  // A missing name becomes an empty text, matching the lookup in TGSS_Mechanism_Acquire.
  object->providerKey = d->providerName != nullptr ? d->providerName : "";
  TGSS_InitFn initialize = nullptr;
  if (d->kind == 1) {
    /* Never a search of the loader's path: only a library the configuration names by its place. */
    if (d->sharedObjectPath == nullptr || d->sharedObjectPath[0] != '/' || d->initializationEntry == nullptr ||
        d->initializationEntry[0] == '\0') {
      MMFLAT_FREE(object, nullptr);
      return TGSS_S_LOAD_FAILED;
    }
    SHLB_Handle handle = nullptr;
    if (SHLBLoad(d->sharedObjectPath, &handle, stack) != 0) {
      MMFLAT_FREE(object, nullptr);
      return TGSS_S_LOAD_FAILED;
    }
    // Recorded before initialisation so that the failure path below and releaseObject know there
    // is a library to unload. For kind 2 it stays null and nothing is unloaded.
    object->library = handle;
    void* entry = nullptr;
    if (SHLBGetEntryPoint(&handle, d->initializationEntry, &entry, stack) != 0 || entry == nullptr) {
      SHLBUnload(&handle, stack);
      MMFLAT_FREE(object, nullptr);
      return TGSS_S_LOAD_FAILED;
    }
    initialize = reinterpret_cast<TGSS_InitFn>(entry);
  } else if (d->kind == 2) {
    initialize = reinterpret_cast<TGSS_InitFn>(d->initialize);
    if (initialize == nullptr) {
      MMFLAT_FREE(object, nullptr);
      return TGSS_S_BAD_MECH;
    }
  } else {
    MMFLAT_FREE(object, nullptr);
    return TGSS_S_BAD_MECH;
  }
  object->slots.initialize = initialize;
  uint32_t major = initialize(object, stack);
  // Any nonzero status fails the load, even a supplementary one such as 1 that TGSS_IsError would
  // let pass. The release slot is not called for an object whose initialisation failed.
  if (major != 0) {
    if (object->library != nullptr) {
      SHLB_Handle handle = object->library;
      SHLBUnload(&handle, stack);
    }
    MMFLAT_FREE(object, nullptr);
    return major;
  }
  /* Slot 1 is ours: whatever the library wrote there, the switch keeps the entry it called. */
  object->slots.initialize = initialize;
  *out = object;
  return 0;
}

}  // namespace

// Deep-copies the texts, so the caller may free its table afterwards. The order of entries is
// kept, which matters because TGSS_Mechanism_Find returns the first match.
uint32_t TGSS_Context_Create(const TGSS_Mechanism* table, uint32_t count, TGSS_Context** out,
                             ERRLIB_ErrorStack* stack) {
  if (out == nullptr) return 1;
  *out = nullptr;
  if (count > 0 && table == nullptr) return 1;
  auto* context = static_cast<TGSS_Context*>(MMFLAT_CALLOC(sizeof(TGSS_Context), stack));
  if (context == nullptr) return 1;
  if (count > 0) {
    context->mechanisms = static_cast<TGSS_Mechanism*>(MMFLAT_CALLOC(sizeof(TGSS_Mechanism) * count, stack));
    if (context->mechanisms == nullptr) {
      MMFLAT_FREE(context, nullptr);
      return 1;
    }
  }
  for (uint32_t i = 0; i < count; ++i) {
    const TGSS_Mechanism& s = table[i];
    TGSS_Mechanism& d = context->mechanisms[i];
    d.kind = s.kind;
    // Only the fields that belong to the entry's kind are taken over; the others stay null.
    d.initialize = s.kind == 2 ? s.initialize : nullptr;
    bool ok = copyText(s.mechanismName, &d.mechanismName, stack) && copyText(s.providerName, &d.providerName, stack) &&
              copyText(s.providerMechanismName, &d.providerMechanismName, stack);
    if (ok && s.kind == 1)
      ok = copyText(s.sharedObjectPath, &d.sharedObjectPath, stack) &&
           copyText(s.initializationEntry, &d.initializationEntry, stack);
    if (!ok) {
      // Uses the full count although the loop stopped early; the untouched entries are zero.
      freeTable(context->mechanisms, count);
      MMFLAT_FREE(context, nullptr);
      return 1;
    }
  }
  context->count = count;
  *out = context;
  return 0;
}

// The objects go before the table because each providerKey points to a text in it.
void TGSS_Context_Destroy(TGSS_Context* context, ERRLIB_ErrorStack*) {
  if (context == nullptr) return;
  TGSS_MechObject* object = context->loaded;
  while (object != nullptr) {
    // Read before releaseObject frees the node that holds it.
    TGSS_MechObject* next = object->next;
    releaseObject(object);
    object = next;
  }
  freeTable(context->mechanisms, context->count);
  MMFLAT_FREE(context, nullptr);
}

// The descriptor is optional, so a caller can merely ask whether a name is known. The pointer
// returned belongs to the switch and is valid until the switch is destroyed.
uint32_t TGSS_Mechanism_Find(TGSS_Context* context, const char* name, const TGSS_Mechanism** descriptor) {
  if (descriptor != nullptr) *descriptor = nullptr;
  if (context == nullptr || name == nullptr) return 1;
  for (uint32_t i = 0; i < context->count; ++i) {
    if (sameText(context->mechanisms[i].mechanismName, name)) {
      if (descriptor != nullptr) *descriptor = &context->mechanisms[i];
      return 0;
    }
  }
  return 1;
}

// Once the security context is stored in out, a failing createContext slot does not take it back:
// the caller then gets an error status together with a context that it still has to delete.
uint32_t TGSS_Mechanism_Acquire(TGSS_Context* context, const char* name, TGSS_SecContext** out, uint32_t* minor) {
  uint32_t scratchMinor = 0;
  if (minor == nullptr) minor = &scratchMinor;
  *minor = 0;
  if (out == nullptr) return TGSS_S_FAILURE;
  *out = nullptr;
  // Collects errors from loading too; on success it passes to the security context, and each
  // earlier failure destroys it here.
  ERRLIB_ErrorStack* stack = nullptr;
  if (ERRLIB_ErrorStack_Create(&stack) != 0 || stack == nullptr) return TGSS_S_NO_MEMORY;
  const TGSS_Mechanism* d = nullptr;
  if (TGSS_Mechanism_Find(context, name, &d) != 0) {
    ERRLIB_ErrorStack_Destroy(stack);
    return TGSS_S_BAD_MECH;
  }
  TGSS_MechObject* object = context->loaded;
  // Matched by provider, not by mechanism: when two mechanisms name the same provider, the second
  // acquire finds the object loaded by the first. Case is ignored.
  while (object != nullptr && !sameText(object->providerKey, d->providerName != nullptr ? d->providerName : ""))
    object = object->next;
  bool created = false;
  if (object == nullptr) {
    uint32_t major = loadObject(d, stack, &object);
    if (major != 0) {
      ERRLIB_ErrorStack_Destroy(stack);
      return major;
    }
    created = true;
  }
  auto* sec = static_cast<TGSS_SecContext*>(MMFLAT_CALLOC(sizeof(TGSS_SecContext), stack));
  if (sec == nullptr) {
    // An object that was already in the list stays, since other security contexts may be using it.
    if (created) releaseObject(object);
    ERRLIB_ErrorStack_Destroy(stack);
    return TGSS_S_NO_MEMORY;
  }
  if (created) {
    /* Linked only once nothing more can fail, so a failed acquire leaves the switch as it was. */
    object->next = context->loaded;
    context->loaded = object;
  }
  sec->object = object;
  sec->stack = stack;
  sec->state = TGSS_STATE_INITIATING;
  copyCut(sec->mechanismType, sizeof sec->mechanismType, d->providerMechanismName);
  *out = sec;
  if (object->slots.createContext == nullptr) return 0;
  return object->slots.createContext(object, sec->mechanismType, &sec->mechanismContext, minor);
}

// Call it once per round, passing the peer's latest token as input. The outputs are cleared before
// any check, so they are defined even when an error is returned.
uint32_t TGSS_InitSecContext(TGSS_SecContext* context, const char* name, const char* target, uint32_t flags,
                             uint32_t inputLength, const uint8_t* input, uint32_t* outputLength, uint8_t** output,
                             uint32_t* minor) {
  uint32_t scratchMinor = 0, scratchLength = 0;
  uint8_t* scratchOutput = nullptr;
  if (minor == nullptr) minor = &scratchMinor;
  if (outputLength == nullptr) outputLength = &scratchLength;
  if (output == nullptr) output = &scratchOutput;
  *minor = 0;
  *outputLength = 0;
  *output = nullptr;
  if (context == nullptr) return TGSS_S_NO_CONTEXT;
  // Failure is final: a failed context refuses further steps and can only be deleted.
  if (context->state == TGSS_STATE_FAILED) return TGSS_S_NO_CONTEXT;
  TGSS_MechObject* object = context->object;
  // The name is imported once and kept, so the name argument of later calls has no effect after
  // that. Without the slot the mechanism receives a null name.
  if (context->name == nullptr && object->slots.importName != nullptr) {
    const char* text = name != nullptr && name[0] != '\0' ? name : kDefaultPrincipal;
    uint32_t major = object->slots.importName(object, &context->name, text, context->mechanismType, 1, minor);
    // An import error leaves the state at initiating, unlike an error from initContext.
    if (TGSS_IsError(major)) return major;
  }
  if (context->state == TGSS_STATE_INITIATING) {
    if (object->slots.initContext == nullptr) {
      context->state = TGSS_STATE_FAILED;
      return TGSS_S_FAILURE;
    }
    uint32_t major = object->slots.initContext(object, &context->mechanismContext, context->name, flags, target,
                                               context->mechanismType, inputLength, input, outputLength, output,
                                               minor);
    // 0xD0000 has bits in the upper half and fails the context; 0 establishes it; 1 (continue
    // needed) does neither, so the state stays initiating and the next call comes here again.
    if (TGSS_IsError(major)) {
      context->state = TGSS_STATE_FAILED;
    } else if (major == TGSS_S_COMPLETE) {
      context->state = TGSS_STATE_ESTABLISHED;
    }
    return major;
  }
  // Reached once established: a further token goes to the mechanism without name, target or flags,
  // yields no output and does not change the state.
  if (object->slots.processToken == nullptr) return TGSS_S_FAILURE;
  return object->slots.processToken(object, &context->mechanismContext, inputLength, input, minor);
}

// The slot gets no output pointer, so the mechanism itself must know which buffer it handed out.
// Finish using the output of TGSS_InitSecContext before this call.
uint32_t TGSS_ReleaseOutput(TGSS_SecContext* context, uint32_t* minor) {
  uint32_t scratch = 0;
  if (minor == nullptr) minor = &scratch;
  *minor = 0;
  if (context == nullptr || context->object->slots.releaseOutput == nullptr) return 0;
  return context->object->slots.releaseOutput(context->object, &context->mechanismContext, minor);
}

// An empty slot also answers 0, so 0 does not prove that the options were taken.
uint32_t TGSS_SetOptions(TGSS_SecContext* context, const VORN_AttrList* attributes, uint32_t* minor) {
  uint32_t scratch = 0;
  if (minor == nullptr) minor = &scratch;
  *minor = 0;
  if (context == nullptr || context->object->slots.setOptions == nullptr) return 0;
  return context->object->slots.setOptions(context->object, context->mechanismContext, attributes, minor);
}

uint32_t TGSS_GetAttributes(TGSS_SecContext* context, VORN_AttrList** attributes, uint32_t* minor) {
  uint32_t scratch = 0;
  if (minor == nullptr) minor = &scratch;
  *minor = 0;
  if (attributes != nullptr) *attributes = nullptr;
  if (context == nullptr || context->state != TGSS_STATE_ESTABLISHED) return TGSS_S_BAD_STATUS;
  // Success with a null list is possible when the slot is empty, so callers must test the list as
  // well as the status.
  if (context->object->slots.getAttributes == nullptr || attributes == nullptr) return 0;
  return context->object->slots.getAttributes(context->object, context->mechanismContext, attributes, minor);
}

uint32_t TGSS_Wrap(TGSS_SecContext* context, STRM_Stream* stream, const uint8_t* data, uint32_t length,
                   uint32_t* minor) {
  uint32_t scratch = 0;
  if (minor == nullptr) minor = &scratch;
  *minor = 0;
  // A mechanism with its own slot defines its own format; the length limits below apply only to
  // the plain form.
  if (context != nullptr && context->object->slots.wrap != nullptr)
    return context->object->slots.wrap(context->object, context->mechanismContext, stream, data, length, minor);
  if (length > 0 && data == nullptr) return TGSS_S_FAILURE;
  // The same limit that TGSS_Unwrap applies on reading; it also keeps the cast to int32_t in
  // range.
  if (length > TGSS_TOKEN_MAX) return TGSS_S_FAILURE;
  STRM_PutBytes(stream, data, int32_t(length));
  return STRM_GetError(stream) == 0 ? 0u : uint32_t(TGSS_S_FAILURE);
}

// Both data and length must be non-null, as they are written before any check.
uint32_t TGSS_Unwrap(TGSS_SecContext* context, STRM_Stream* stream, uint8_t** data, uint32_t* length,
                     uint32_t* minor) {
  uint32_t scratch = 0;
  if (minor == nullptr) minor = &scratch;
  *minor = 0;
  *data = nullptr;
  *length = 0;
  if (context != nullptr && context->object->slots.unwrap != nullptr) {
    uint8_t* theirs = nullptr;
    uint32_t n = 0;
    uint32_t major = context->object->slots.unwrap(context->object, context->mechanismContext, stream, &theirs, &n,
                                                   minor);
    if (TGSS_IsError(major)) return major;
    // Copied so that the caller frees an MMFLAT block in either branch, whatever allocator the
    // mechanism uses.
    uint8_t* mine = nullptr;
    if (n > 0 && theirs != nullptr) {
      mine = static_cast<uint8_t*>(MMFLAT_MALLOC(n, nullptr));
      if (mine != nullptr) std::memcpy(mine, theirs, n);
    }
    // Comes before the out-of-memory return so that the mechanism's block is given back on that
    // path too. The slot shares minor and may overwrite the value unwrap set.
    if (context->object->slots.releaseData != nullptr && theirs != nullptr)
      context->object->slots.releaseData(context->object, context->mechanismContext, theirs, minor);
    if (n > 0 && theirs != nullptr && mine == nullptr) return TGSS_S_NO_MEMORY;
    *data = mine;
    *length = mine != nullptr ? n : 0;
    // Passes on the mechanism's status, which may carry supplementary bits and so need not be 0.
    return major;
  }
  if (STRM_GetRemaining(stream) < 4) return TGSS_S_DEFECTIVE_TOKEN;
  // Only peeked, because STRM_GetBytes reads the length again. With 10 bytes remaining, a length
  // up to 6 is accepted; a negative value turns into a huge unsigned one and is refused.
  auto n = uint32_t(STRM_PeekInt32(stream));
  /* The peer's length is checked against what arrived before it may cost any memory. */
  if (n > TGSS_TOKEN_MAX || n > STRM_GetRemaining(stream) - 4) return uint32_t(TGSS_S_DEFECTIVE_TOKEN);
  uint8_t* buffer = nullptr;
  // An empty token needs no buffer, but the read below still runs to consume its length field.
  if (n > 0) {
    buffer = static_cast<uint8_t*>(MMFLAT_MALLOC(n, nullptr));
    if (buffer == nullptr) return TGSS_S_NO_MEMORY;
  }
  int32_t size = int32_t(n);
  STRM_GetBytes(stream, buffer, &size);
  if (STRM_GetError(stream) != 0 || uint32_t(size) != n) {
    MMFLAT_FREE(buffer, nullptr);
    return TGSS_S_DEFECTIVE_TOKEN;
  }
  *data = buffer;
  *length = n;
  return 0;
}

// The provider's object stays loaded in the switch for the next acquire. When both slots run, the
// status of deleteContext replaces that of releaseName.
uint32_t TGSS_DeleteSecContext(TGSS_SecContext* context, uint32_t* minor) {
  uint32_t scratch = 0;
  if (minor == nullptr) minor = &scratch;
  *minor = 0;
  if (context == nullptr) return 0;
  uint32_t major = 0;
  TGSS_MechObject* object = context->object;
  if (context->name != nullptr && object->slots.releaseName != nullptr)
    major = object->slots.releaseName(object, &context->name, minor);
  if (context->mechanismContext != nullptr && object->slots.deleteContext != nullptr)
    major = object->slots.deleteContext(object, &context->mechanismContext, minor);
  if (context->stack != nullptr) ERRLIB_ErrorStack_Destroy(context->stack);
  MMFLAT_FREE(context, nullptr);
  return major;
}

uint32_t TGSS_MajorToMsgNo(uint32_t major) {
  switch (major) {
    case 0x1000000: return 1;
    case 0x2000000: return 2;
    case 0x3000000: return 3;
    case 0x650000: return 22;
    case 0x660000: return 23;
    case 0x670000: return 24;
    case 0x680000: return 25;
    case 0x690000: return 26;
    default: break;
  }
  /* The routine errors 1..0x12 follow each other: message 4 onwards. */
  if ((major & 0xFF00FFFFu) == 0) {
    // For example 0xD0000 gives 13 and so message 16; the last one, 0x12, gives 21, just below the
    // 22 used for 0x650000. A status with supplementary or calling-error bits fails the mask test,
    // and 0 fails the range test; both end at 27.
    uint32_t routine = major >> 16;
    if (routine >= 1 && routine <= 0x12) return routine + 3;
  }
  return 27;
}

// On failure the number is reset to 0, in case the generator had already written to it.
uint32_t TGSS_MajorToGlobalMsgNo(uint32_t major, uint32_t* number) {
  *number = 0;
  if (MSGMGR_CVMsgNr_Generate(69, int32_t(TGSS_MajorToMsgNo(major)), number, nullptr) != 0) {
    *number = 0;
    return TGSS_S_FAILURE;
  }
  return 0;
}

uint32_t TGSS_DisplayStatus(TGSS_SecContext* context, MSGMGR_Handle* messages, int32_t language, uint32_t major,
                            uint32_t minor, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return 1;
  buffer[0] = '\0';
  if (major == 0) return 0;
  size_t room = size;
  if (major == TGSS_S_FAILURE) {
    // The slot takes a 32-bit size, so a larger buffer skips it rather than have its size cut.
    if (context != nullptr && context->object->slots.displayStatus != nullptr && size <= 0xFFFFFFFFu &&
        context->object->slots.displayStatus(context->object, context->mechanismContext, major, minor, buffer,
                                             uint32_t(size)) == 0) {
      // Terminates the text even if the mechanism filled the whole buffer.
      buffer[size - 1] = '\0';
      return 0;
    }
    // Removes whatever a failing slot may have left behind.
    buffer[0] = '\0';
    /* The text names the minor status, so it gets it also without a context: never a made-up 0. */
    MSGMGR_Arg argument = MSGMGR_IntArg(int64_t(minor));
    MSGMGR_Args arguments{&argument, 1};
    return MSGMGR_GetText(messages, 69, 16, language, buffer, &room, nullptr, &arguments) == 0 ? 0 : 1;
  }
  MSGMGR_Args none{nullptr, 0};
  return MSGMGR_GetText(messages, 69, int32_t(TGSS_MajorToMsgNo(major)), language, buffer, &room, nullptr, &none) == 0
             ? 0
             : 1;
}
