// The test mechanism library (see testmech.h).
#include "testmech/testmech.h"

#include <atomic>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "VOCV/voattrl.h"
#include "vobb/strmlib.h"
#include "vosec/tgss.h"

// The C linkage keeps each entry point's name unmangled, so that dlsym finds it by the plain text
// the tests and the mechanism tables use. The default visibility keeps it exported even in a build
// that hides symbols.
#define TESTMECH_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Counts runs of TestMech_Init and is not lowered again, so a test has to compare it with a value
// read beforehand.
std::atomic<int> initCount{0};
// This and the next two counters rise when the library hands something out and fall when it is
// given back, so zero means balanced. They are atomic because they belong to the whole library and
// not to one context.
std::atomic<int> liveContexts{0};
std::atomic<int> liveNames{0};
std::atomic<int> liveOutputs{0};
// The target of the last first step, for the tests of how the client picks it.
std::mutex targetLock;
std::string lastTarget = "(none)";

enum Kind { kUserPw, kNone };

// One security context's state, made by createContext and freed by deleteContext. The kind is
// fixed at creation; the user and password stay empty until setOptions finds them.
struct MechContext {
  Kind kind;
  std::string user, password;
  // The malloc'd first token, or null when none is outstanding. The context keeps ownership after
  // initContext hands the pointer out.
  uint8_t* output = nullptr;
  uint32_t outputLength = 0;
  bool established = false;
};

// A null text becomes an empty name, so the result is a real object that releaseName can delete
// and count in either case.
uint32_t importName(TGSS_MechObject*, void** name, const char* text, const char*, uint32_t, uint32_t*) {
  *name = new std::string(text != nullptr ? text : "");
  ++liveNames;
  return 0;
}
uint32_t releaseName(TGSS_MechObject*, void** name, uint32_t*) {
  delete static_cast<std::string*>(*name);
  *name = nullptr;
  --liveNames;
  return 0;
}
uint32_t release(TGSS_MechObject*, uint32_t*) { return 0; }

// The type alone decides which kind is made. A null or unknown type sets minor 1 and returns
// before anything is allocated, so neither the context pointer nor the live count changes.
uint32_t createContext(TGSS_MechObject*, const char* type, void** context, uint32_t* minor) {
  Kind kind;
  if (type != nullptr && std::strcmp(type, "userpw") == 0) kind = kUserPw;
  else if (type != nullptr && std::strcmp(type, "none") == 0) kind = kNone;
  else {
    *minor = 1;
    return TGSS_S_BAD_MECH;
  }
  auto* c = new MechContext{};
  c->kind = kind;
  *context = c;
  ++liveContexts;
  return 0;
}

uint32_t setOptions(TGSS_MechObject*, void* context, const VORN_AttrList* list, uint32_t*) {
  auto* c = static_cast<MechContext*>(context);
  // A driver hands the mechanism its logon list: the logon id and password (3000, 3001) stand in
  // for the mechanism's own attributes when those are absent.
  const VORN_Attr* u = VORN_AttrList_Find(list, testmech::kUserAttribute);
  const VORN_Attr* p = VORN_AttrList_Find(list, testmech::kPasswordAttribute);
  // User and password fall back separately: a list holding 10001 and 3001 takes the user from the
  // first and the password from the second.
  if (u == nullptr) u = VORN_AttrList_Find(list, testmech::kLogonIdAttribute);
  if (p == nullptr) p = VORN_AttrList_Find(list, testmech::kLogonPasswordAttribute);
  // What the list lacks under both numbers keeps its earlier value, so a second call can replace
  // just one of the two.
  if (u != nullptr) c->user = VORN_Attr_GetString(u);
  if (p != nullptr) c->password = VORN_Attr_GetString(p);
  return 0;
}

// One step of the exchange. An empty input marks the first step, and a later step carries the
// server's answer. Steps that send no token leave the output pointer and length as the caller set
// them.
uint32_t initContext(TGSS_MechObject*, void** context, void*, uint32_t, const char* target, const char*,
                     uint32_t inputLength, const uint8_t* input, uint32_t* outputLength, uint8_t** output,
                     uint32_t* minor) {
  auto* c = static_cast<MechContext*>(*context);
  // This runs before the kind is looked at, so the target is recorded for the "none" mechanism
  // too.
  if (inputLength == 0) {
    std::lock_guard<std::mutex> lock(targetLock);
    lastTarget = target != nullptr ? target : "(none)";
  }
  if (c->kind == kNone) {
    c->established = true;
    return 0;
  }
  if (inputLength == 0) {
    // The zero byte is added as a counted string because a plain "\0" literal would append
    // nothing. For "alice" and "pw" the token is 5 + 1 + 2 = 8 bytes, and even with both empty it
    // is 1 byte.
    std::string token = c->user + std::string(1, '\0') + c->password;
    c->output = static_cast<uint8_t*>(std::malloc(token.size()));
    std::memcpy(c->output, token.data(), token.size());
    c->outputLength = uint32_t(token.size());
    ++liveOutputs;
    *output = c->output;
    *outputLength = c->outputLength;
    return TGSS_S_CONTINUE_NEEDED;
  }
  // kAccepted also holds a terminating zero, so the length is compared with 2 and the terminator
  // stays out of the comparison.
  if (inputLength == 2 && std::memcmp(input, testmech::kAccepted, 2) == 0) {
    c->established = true;
    return 0;
  }
  *minor = testmech::kMinorRefused;
  return TGSS_S_UNAUTHORIZED;
}

uint32_t processToken(TGSS_MechObject*, void**, uint32_t, const uint8_t*, uint32_t*) { return 0; }

// Nulling the pointer makes a repeated call harmless: the second one finds no output and leaves
// the count alone.
uint32_t releaseOutput(TGSS_MechObject*, void** context, uint32_t*) {
  auto* c = static_cast<MechContext*>(*context);
  if (c != nullptr && c->output != nullptr) {
    std::free(c->output);
    c->output = nullptr;
    c->outputLength = 0;
    --liveOutputs;
  }
  return 0;
}

uint32_t deleteContext(TGSS_MechObject* object, void** context, uint32_t* minor) {
  // The context has no destructor that frees its output, so this must come before the delete. It
  // covers a caller that drops the context without releasing the first token.
  releaseOutput(object, context, minor);
  delete static_cast<MechContext*>(*context);
  *context = nullptr;
  --liveContexts;
  return 0;
}

// For "none" this succeeds without touching the list, so a null list stays null. For "userpw" a
// list is created when the caller brings none; otherwise the user name is added to the caller's
// own.
uint32_t getAttributes(TGSS_MechObject*, void* context, VORN_AttrList** list, uint32_t*) {
  auto* c = static_cast<MechContext*>(context);
  if (c->kind == kNone) return 0;
  if (*list == nullptr && VORN_AttrList_Create(list) != 0) return TGSS_S_NO_MEMORY;
  if (VORN_AttrList_AddString(list, testmech::kResultUserAttribute, c->user.c_str()) == nullptr)
    return TGSS_S_NO_MEMORY;
  return 0;
}

uint32_t wrap(TGSS_MechObject*, void*, STRM_Stream* stream, const uint8_t* data, uint32_t length, uint32_t*) {
  // The input is const, so the mask is applied to a copy. XOR is its own inverse, which lets
  // unwrap use the same mask: 1 becomes 0x5B and turns back into 1.
  std::string masked(reinterpret_cast<const char*>(data), length);
  for (char& ch : masked) ch = char(uint8_t(ch) ^ testmech::kWrapMask);
  STRM_PutBytes(stream, masked.data(), int32_t(length));
  return STRM_GetError(stream) == 0 ? 0u : uint32_t(TGSS_S_FAILURE);
}

uint32_t unwrap(TGSS_MechObject*, void*, STRM_Stream* stream, uint8_t** data, uint32_t* length, uint32_t*) {
  // The length is only peeked at, because STRM_GetBytes below reads it again together with the
  // data. With 6 bytes remaining and a length of 3, 3 > 6 - 4 refuses the token before anything is
  // allocated.
  int32_t n = STRM_PeekInt32(stream);
  if (n < 0 || uint32_t(n) > STRM_GetRemaining(stream) - 4 || STRM_GetError(stream) != 0)
    return TGSS_S_DEFECTIVE_TOKEN;
  // The extra byte keeps the request above zero, so an empty token does not depend on what
  // malloc(0) returns.
  auto* buffer = static_cast<uint8_t*>(std::malloc(size_t(n) + 1));
  int32_t size = n;
  STRM_GetBytes(stream, buffer, &size);
  for (int32_t i = 0; i < size; ++i) buffer[i] ^= testmech::kWrapMask;
  *data = buffer;
  *length = uint32_t(size);
  return 0;
}

uint32_t releaseData(TGSS_MechObject*, void*, uint8_t* data, uint32_t*) {
  std::free(data);
  return 0;
}

uint32_t displayStatus(TGSS_MechObject*, void*, uint32_t, uint32_t minor, char* buffer, uint32_t size) {
  // snprintf cuts the text to the buffer's size and terminates it, so a short buffer gives a
  // shortened message.
  std::snprintf(buffer, size, "test mechanism refused (minor %u)", minor);
  return 0;
}

}  // namespace

TESTMECH_EXPORT uint32_t TestMech_Init(TGSS_MechObject* object, ERRLIB_ErrorStack*) {
  ++initCount;
  // Slots not named here keep what the object came with. TestMech_InitWrapped relies on that: it
  // runs this function first, which also counts the load, and then adds its three.
  TGSS_Slots& s = object->slots;
  s.release = release;
  s.importName = importName;
  s.releaseName = releaseName;
  s.createContext = createContext;
  s.initContext = initContext;
  s.processToken = processToken;
  s.deleteContext = deleteContext;
  s.releaseOutput = releaseOutput;
  s.getAttributes = getAttributes;
  s.setOptions = setOptions;
  s.displayStatus = displayStatus;
  return 0;
}

// The same mechanisms with their own token forms on the wire.
TESTMECH_EXPORT uint32_t TestMech_InitWrapped(TGSS_MechObject* object, ERRLIB_ErrorStack* stack) {
  TestMech_Init(object, stack);
  object->slots.wrap = wrap;
  object->slots.unwrap = unwrap;
  object->slots.releaseData = releaseData;
  return 0;
}

TESTMECH_EXPORT uint32_t TestMech_InitFails(TGSS_MechObject*, ERRLIB_ErrorStack*) { return TGSS_S_FAILURE; }

TESTMECH_EXPORT int TestMech_InitCount() { return initCount.load(); }
TESTMECH_EXPORT int TestMech_LiveContexts() { return liveContexts.load(); }
TESTMECH_EXPORT int TestMech_LiveNames() { return liveNames.load(); }
TESTMECH_EXPORT int TestMech_LiveOutputs() { return liveOutputs.load(); }

// The target the last first step was given, "(none)" for none; valid until the next step.
TESTMECH_EXPORT const char* TestMech_LastTarget() {
  // The caller gets a copy of its own thread's, because a pointer into lastTarget could be
  // invalidated by a first step on another thread once the lock is released. The next call on the
  // same thread overwrites it.
  static thread_local std::string copy;
  std::lock_guard<std::mutex> lock(targetLock);
  copy = lastTarget;
  return copy.c_str();
}
