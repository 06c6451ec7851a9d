// Allocation failure stepped through every allocation of the converter paths (init, opens that
// grow the caches, opens by name, conversions that copy) and of the converter pool and the
// application code page: each failure is reported, and leaves objects that are consistent, keep
// working, and release everything they hold.
#include <gtest/gtest.h>
#include <unicode/ucnv.h>

#include <cstring>
#include <string>

#include "hxutilw/allocstep.h"
#include "hxutilw/appcp.h"
#include "hxutilw/odbcenv.h"
#include "hxutilw/statecapture.h"
#include "hxutilw/ucnvconv.h"

namespace {

using hxtest::AllocationStep;
using hxtest::StateCapture;

// Checks the rules the caches keep after any outcome, also after an open that was cut short: each
// slot below count holds a converter, and a named slot also its text and matching length. A null
// cache passes, because a failure may come before one exists.
void expectConsistent(const CharConverter& c) {
  if (const RtIntCache* ints = c.intCache) {
    EXPECT_LE(ints->count, ints->capacity);
    for (uint32_t i = 0; i < ints->count; ++i) EXPECT_NE(ints->converters[i], nullptr);
  }
  if (const RtNameCache* names = c.nameCache) {
    EXPECT_LE(names->count, names->capacity);
    for (uint32_t i = 0; i < names->count; ++i) {
      // An assertion, because strlen below would read a null name. It leaves only this helper; the
      // calling test goes on.
      ASSERT_NE(names->names[i], nullptr);
      EXPECT_EQ(std::strlen(names->names[i]), names->lengths[i]);
      EXPECT_NE(names->converters[i], nullptr);
    }
  }
  // The short-cuts point at cached converters only.
  if (c.lastConverter != nullptr) {
    ASSERT_NE(c.intCache, nullptr);
    // Looking up the remembered number must give the same pointer, so a short-cut to a converter
    // that never got into the cache fails here.
    EXPECT_EQ(c.intCache->find(c.lastIana, nullptr), c.lastConverter);
  }
  if (c.lastNameConverter != nullptr) {
    ASSERT_NE(c.nameCache, nullptr);
    EXPECT_EQ(c.nameCache->find(c.lastName, c.lastNameLength), c.lastNameConverter);
  }
}

// The three lambdas work on the captured pointers: the first builds fresh objects, the second does
// the work, the third checks and frees them. The capture is made before the converter and deleted
// after it, so it covers the converter's whole life.
TEST(ConverterAllocationFailure, EveryAllocationOfOpensAndConversions) {
  const int32_t pages[] = {2252, 2251, 2250, 17, 106, 114};  // more than the first capacity
  StateCapture* diags = nullptr;
  CharConverter* converter = nullptr;
  int result = 0;
  int allocations = AllocationStep::throughEvery(
      [&] {
        diags = new StateCapture();
        converter = new CharConverter();
      },
      [&] {
        result = converter->init(1);
        UConverter* opened = nullptr;
        // Each later step runs only while result is 0; otherwise a following success would
        // overwrite the 1 that the failed call returned.
        for (int32_t page : pages)
          if (result == 0) result = converter->getConverter(page, &opened);
        for (const char* name : {"UTF-8", "windows-1250", "ISO-8859-2", "Shift_JIS", "UTF-16LE"})
          if (result == 0)
            result = converter->getConverterByName(name, static_cast<uint32_t>(std::strlen(name)), &opened);
        char out[32];
        // UTF-16LE bytes of "a" and U+00E9, so the length passed is 4 bytes, not 2 units.
        const char utf16[] = {'a', '\0', '\xE9', '\0'};
        if (result == 0) result = converter->convertToUtf8(out, sizeof out, utf16, 4, nullptr, nullptr, 1014);
        if (result == 0) result = converter->convertFromUtf8(out, sizeof out, "x\xC3\xA9", 3, nullptr, nullptr, 2250);
      },
      [&](bool failed) {
        if (failed) {
          EXPECT_EQ(result, 1);
          EXPECT_TRUE(diags->outOfMemory());
        } else {
          EXPECT_EQ(result, 0);
        }
        expectConsistent(*converter);
        // Still usable: every page opens and converts.
        UConverter* opened = nullptr;
        // Nothing calls init again, so an object whose own init failed must also open these pages.
        for (int32_t page : pages) EXPECT_EQ(converter->getConverter(page, &opened), 0);
        EXPECT_EQ(converter->getConverterByName("UTF-8", 5, &opened), 0);
        char out[8];
        uint32_t written = 0;
        EXPECT_EQ(converter->convertFromUtf8(out, sizeof out, "\xC3\xA9", 2, &written, nullptr, 2252), 0);
        // The two UTF-8 bytes C3 A9 become the single byte E9 in windows-1252.
        EXPECT_EQ(written, 1u);
        expectConsistent(*converter);
        delete converter;  // LeakSanitizer sees any converter or block left behind
        delete diags;
      });
  // Guards against an empty run: with few allocations stepped through, the checks above would
  // prove little.
  EXPECT_GT(allocations, 8);
}

TEST(ConverterAllocationFailure, EveryAllocationOfThePoolWithCallbacks) {
  const int32_t pages[] = {2250, 2251, 2252, 2253, 2254, 2255, 2256, 2257, 2258, 17};  // more than eight
  StateCapture* diags = nullptr;
  IcuConverterCache* pool = nullptr;
  int failures = 0;
  int allocations = AllocationStep::throughEvery(
      [&] {
        diags = new StateCapture();
        pool = new IcuConverterCache();
        pool->setMode(RT_UNMAPPABLE_WARN);
        failures = 0;
      },
      [&] {
        // Both rounds are held before anything is released, so the second round cannot reuse the
        // first round's converters and has to open its own: twenty are out at once.
        UConverter* held[2][10] = {};
        RtConvCallbackContext* contexts[2][10] = {};
        for (int round = 0; round < 2; ++round)
          for (int i = 0; i < 10; ++i)
            if ((held[round][i] = pool->acquire(pages[i], &contexts[round][i])) == nullptr) ++failures;
        for (int round = 0; round < 2; ++round)
          for (int i = 0; i < 10; ++i) pool->release(pages[i], held[round][i], contexts[round][i]);
      },
      [&](bool failed) {
        EXPECT_EQ(failures > 0, failed);
        if (failed) {
          EXPECT_TRUE(diags->outOfMemory());
        }
        EXPECT_LE(pool->count, 8u);
        for (uint32_t i = 0; i < pool->count; ++i) {
          EXPECT_LE(pool->entries[i].pooled, 3u);
          EXPECT_GT(pool->entries[i].maxBytes, 0);
          for (uint32_t j = 0; j < pool->entries[i].pooled; ++j) {
            EXPECT_NE(pool->entries[i].converters[j], nullptr);
            // Converters and contexts are parallel arrays: index j in one belongs to index j in
            // the other.
            ASSERT_NE(pool->contexts[i][j], nullptr);
            EXPECT_EQ(pool->contexts[i][j]->mode, RT_UNMAPPABLE_WARN);
          }
        }
        RtConvCallbackContext* context = nullptr;
        UConverter* again = pool->acquire(2252, &context);
        EXPECT_NE(again, nullptr);
        EXPECT_NE(context, nullptr);
        pool->release(2252, again, context);
        delete pool;
        delete diags;
      });
  EXPECT_GT(allocations, 8);
}

// The semicolon inside the braces of PWD does not end the value, so IACP=106 is part of the
// password; read as a keyword it would give 106 instead of 2252.
TEST(ConverterAllocationFailure, EveryAllocationOfTheApplicationCodePage) {
  hxtest::OdbcEnv env("plain", 1251);
  const std::u16string text = u"UID=u;DSN={x};PWD={p;IACP=106}";
  char* name = nullptr;
  int32_t iana = 0;
  int allocations = AllocationStep::throughEvery(
      [] {},
      [&] {
        // An address that is neither null nor valid: the call has to overwrite it on each path, or
        // the comparison and the release below would use it.
        name = reinterpret_cast<char*>(1);
        iana = resolveConnectAppCodePage(text.data(), static_cast<uint32_t>(text.size()), &name);
      },
      [&](bool failed) {
        if (!failed) {
          ASSERT_NE(name, nullptr);
          EXPECT_STREQ(name, "x");
        }
        // After a failed allocation the name may be missing or present, but a name that is handed
        // out must be whole and come with the right code page.
        if (name != nullptr) {
          EXPECT_STREQ(name, "x");
          EXPECT_EQ(iana, 2252);  // the data source's own section
        }
        releaseDsnName(name);
      });
  EXPECT_GE(allocations, 2);
}

}  // namespace
