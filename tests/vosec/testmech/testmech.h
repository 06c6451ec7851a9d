// The test mechanism library's contract with its tests and the test server: a loadable library
// of our own that fills the switch's slot table.  Its mechanism types (the provider's mechanism
// names) are:
//   "userpw"       the first step sends "user\0password" (the options' attributes below) and asks
//                  for a reply; the server's token "OK" completes the context, anything else is
//                  GSS_S_UNAUTHORIZED; the result attributes hold the user name.
//   "none"         completes at once without a token.
// Entry points: TestMech_Init (fills the slots, leaving wrap and unwrap empty, so tokens travel
// in the switch's own form), TestMech_InitWrapped (adds wrap and unwrap slots that XOR every
// byte with 0x5A), TestMech_InitFails (fails with GSS_S_FAILURE).
#ifndef TESTS_VOSEC_TESTMECH_TESTMECH_H
#define TESTS_VOSEC_TESTMECH_TESTMECH_H

#include <cstdint>

namespace testmech {
constexpr int32_t kUserAttribute = 10001;
constexpr int32_t kPasswordAttribute = 10002;
constexpr int32_t kResultUserAttribute = 10003;
constexpr int32_t kLogonIdAttribute = 3000;        // used when kUserAttribute is absent
constexpr int32_t kLogonPasswordAttribute = 3001;  // used when kPasswordAttribute is absent
constexpr uint8_t kWrapMask = 0x5A;
constexpr char kAccepted[] = "OK";
constexpr uint32_t kMinorRefused = 7;
}  // namespace testmech

// Counters of the loaded library, for the tests (dlsym on the same path).
extern "C" {
typedef int (*TestMech_CounterFn)();
typedef const char* (*TestMech_TextFn)();
}

#endif
