// Message manager: texts through the real message library and through hand-made ones, the
// built-in texts, system texts, cutting, argument substitution and the global message numbers.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/error_stack.h"
#include "support/message_library.h"
#include "vobb/msgmgr.h"

using crvtest::Stack;
using crvtest::TempDir;

namespace {

// Asks the message manager for texts and compares the text, the result and the size it hands back.
// The Manager fixture owns a handle and an error stack and keeps the last result and size;
// library() builds a table, wraps it in an ELF file and returns the path to give to a Manager.
// Texts come from that library, from the system for origins such as 1, 22 and 53, or from built-in
// fallbacks when nothing is found. The last test leaves the texts aside and checks how an origin
// and id become one global message number.
static_assert(MSGCAT_MessageId(16, 4) == 0xC1100004u);

// Holds one handle for the length of a test. Copying is deleted because two owners would both
// destroy the same handle. The stack is declared before the handle and so is still alive when the
// destructor passes it to MSGMGR_Destroy.
class Manager {
 public:
  // Creation is expected to succeed for a path that does not exist or is no library; such a path
  // shows up only in the result of a later Text call.
  explicit Manager(const std::string& path) { EXPECT_EQ(0, MSGMGR_Create(&handle_, path.c_str(), stack_)); }
  ~Manager() { MSGMGR_Destroy(handle_, stack_); }
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // The text of a request into a buffer of `size` bytes; result and the size afterwards kept.
  std::string Text(int32_t origin, int32_t id, int32_t language = 1, size_t size = 1024,
                   const std::vector<MSGMGR_Arg>* args = nullptr) {
    // One byte more than the manager is told about, filled with '#'. If the last byte has changed
    // after the call, the manager wrote beyond the size it was given.
    std::vector<char> buffer(size + 1, '#');
    // Points into the caller's vector without copying, so the arguments must stay alive until
    // MSGMGR_GetText returns.
    MSGMGR_Args list{args != nullptr ? args->data() : nullptr, args != nullptr ? args->size() : 0};
    // The size goes in as the room in the buffer and may come back as the full text length, which
    // the tests read through size().
    size_ = size;
    result_ = MSGMGR_GetText(handle_, origin, id, language, buffer.data(), &size_, stack_,
                             args != nullptr ? &list : nullptr);
    EXPECT_EQ('#', buffer[size]) << "written past the buffer";
    // With size 0 the buffer holds just the '#' guard and no terminator, so it must not be read as
    // a C string.
    return size == 0 ? std::string() : std::string(buffer.data());
  }
  std::string Format(int32_t origin, int32_t id, std::vector<MSGMGR_Arg> args, size_t size = 1024) {
    return Text(origin, id, 1, size, &args);
  }
  int result() const { return result_; }
  size_t size() const { return size_; }
  MSGMGR_Handle* handle() const { return handle_; }
  Stack& stack() { return stack_; }

 private:
  Stack stack_;
  MSGMGR_Handle* handle_ = nullptr;
  int result_ = -1;
  size_t size_ = 0;
};

// An empty vector means the builder refused the messages; the expectation then prints its reason,
// so a faulty test table is not mistaken for a manager failure.
std::vector<uint8_t> table(std::vector<MSGCAT_Message> messages) {
  std::string error;
  std::vector<uint8_t> bytes = MSGCAT_Build(std::move(messages), &error);
  EXPECT_FALSE(bytes.empty()) << error;
  return bytes;
}

// Returns the path of the written file. The directory has to live at least until the first text
// request, because that is when the manager reads the file.
std::string library(TempDir& dir, std::vector<MSGCAT_Message> messages, const std::string& name = "lib.so") {
  return dir.Write(name, crvtest::ElfWithSection(table(std::move(messages))));
}

}  // namespace

// One id of every origin that has library texts, through the library the build makes.
TEST(MessageLibrary, EveryOriginsSampleIdHasItsText) {
  struct Case {
    int32_t origin;
    int32_t id;
    const char* text;
  };
  const Case cases[] = {
      {2, 2, "A null text was passed to be copied."},
      {4, 3, "The context still has live child contexts."},
      {6, 4, "No entry at that collection index."},
      {7, 2, "The list is empty or its end has been reached."},
      {8, 1, "The string object is missing."},
      {9, 13, "Time-out while waiting for a state change."},
      {12, 2, "The shared library was not found."},
      {15, 2, "The text to be scrambled is longer than 255 bytes."},
      {16, 4, "Configuration key not found."},
      {17, 8, "Buffers are still allocated."},
      {19, 2, "Message number beyond the range of its module."},
      {21, 29, "Another entity has the same key values."},
      {50, 3, "Host or service name look-up failed."},
      {51, 37, "Read time-out."},
      {52, 24, "The exchange timed out."},
      {52, 251, "The peer aborted the session."},
      {54, 46, "The connection was refused."},
      {56, 49, "The data-model file changed since it was loaded."},
      {64, 105, "Out of memory in the client core."},
      {66, 5, "Unknown message magic."},
      {67, 8, "Session key longer than 255 bytes."},
      {69, 11, "No security context."},
      {71, 2, "Unsupported cipher mode."},
      {74, 13, "No such user."},
      {75, 2221, "The user name could not be found."},
      {83, 3, "Byte substitution failed."},
      {85, 32, "The random generator could not be seeded."},
      {86, 41, "The issuer's subject differs from the certificate's issuer."},
      {87, 12, "DER decoding of the private key failed."},
      {90, 2, "Copying the certificate chain failed."},
      {91, 5, "The certificate chain is empty."},
      {92, 1, "No memory for an OpenSSL error record."},
      // The context tree's memory and lock failures read as themselves, not as the fallback.
      {4, 1, "No memory for a context or its child slots."},
      {4, 5, "The context's critical section cannot be used."},
  };
  Manager manager(CRV_MESSAGE_LIBRARY);
  for (const Case& c : cases) {
    EXPECT_EQ(c.text, manager.Text(c.origin, c.id)) << c.origin << "/" << c.id;
    // The text alone would not tell a library hit from a fallback; result 0 does, since a fallback
    // comes with 1.
    EXPECT_EQ(0, manager.result()) << c.origin << "/" << c.id;
  }
  // Successful requests must leave no error records behind.
  EXPECT_EQ(0, manager.stack().count());
}

// Every line of the catalog source reaches the library unchanged.
TEST(MessageLibrary, HoldsEveryMessageOfTheCatalogSource) {
  std::ifstream source(CRV_MESSAGE_CATALOG);
  ASSERT_TRUE(source.good());
  Manager manager(CRV_MESSAGE_LIBRARY);
  std::string line;
  int checked = 0;
  while (std::getline(source, line)) {
    // Comment lines, blank lines and language lines carry no message and are skipped.
    if (line.empty() || line[0] == '#' || line.rfind("language", 0) == 0) continue;
    std::istringstream words(line);
    int32_t origin = 0;
    int32_t id = 0;
    words >> origin >> id;
    std::string text;
    // Drops the blanks between id and text and takes the rest of the line whole, inner blanks
    // included. The request below passes no arguments, so conversions such as %s must come back
    // unchanged.
    std::getline(words >> std::ws, text);
    EXPECT_EQ(text, manager.Text(origin, id)) << line;
    ++checked;
  }
  // Without this the test would also pass if the loop had skipped every line.
  EXPECT_GT(checked, 600);
}

TEST(MessageLibrary, ArgumentsAreSubstituted) {
  Manager manager(CRV_MESSAGE_LIBRARY);
  EXPECT_EQ("The LDAP library cannot be loaded or lacks an entry point: /opt/ldap/libldap.so",
            manager.Format(64, 161, {MSGMGR_TextArg("/opt/ldap/libldap.so")}));
  // The value exceeds a signed 32-bit int but is passed as a wider integer; it must print as its
  // eight hex digits without sign extension.
  EXPECT_EQ("Security mechanism failure (minor status 0x96c73a8d).", manager.Format(69, 16, {MSGMGR_IntArg(0x96c73a8d)}));
  EXPECT_EQ("A chained reply is missing the reply to verb 34.", manager.Format(64, 46, {MSGMGR_IntArg(34)}));
  EXPECT_EQ(0, manager.result());
  // Without an argument list the text comes as it is.
  EXPECT_EQ("LDAP error: %s", manager.Text(64, 158));
}

TEST(MessageManager, LanguageIndexSelectsTheLanguage) {
  TempDir dir;
  Manager manager(library(dir, {{MSGCAT_MessageId(16, 4), 2057, "key missing"},
                                {MSGCAT_MessageId(16, 4), 1043, "sleutel ontbreekt"}}));
  EXPECT_EQ("key missing", manager.Text(16, 4, 1));
  EXPECT_EQ("sleutel ontbreekt", manager.Text(16, 4, 2));
  // Index 1 selects language 2057 and index 2 selects 1043; an index outside these two falls back
  // to 2057 instead of failing.
  for (int32_t other : {0, 3, -1}) EXPECT_EQ("key missing", manager.Text(16, 4, other)) << other;
  EXPECT_EQ(2057, MSGMGR_LanguageId(3));
  EXPECT_EQ(1043, MSGMGR_LanguageId(2));
}

TEST(MessageManager, MissingMessageGivesTheFallbackText) {
  Manager manager(CRV_MESSAGE_LIBRARY);
  EXPECT_EQ("No message found for message number 40 (module = 16, language id = 1).", manager.Text(16, 40, 1));
  EXPECT_EQ(1, manager.result());
  // The fallback repeats the language index as it was asked for, here 3, although its wording is
  // the English one.
  EXPECT_EQ("No message found for message number 40 (module = 16, language id = 3).", manager.Text(16, 40, 3));
  // The library holds English only, so a Dutch request ends in the Dutch built-in text.
  EXPECT_EQ("Geen boodschap gevonden voor boodschap nummer 4 (module = 16, taalnummer = 2).", manager.Text(16, 4, 2));
  EXPECT_EQ(1, manager.result());
  // Ids that the library's message id cannot hold never reach into another origin's texts.
  EXPECT_EQ(1, (manager.Text(15, 65536 + 4), manager.result()));
  // Origin and id share one 32-bit message id, the id in the low 16 bits. Simply adding 65540 to
  // the base of origin 15 would give 0xC1100004, which is origin 16 id 4 and has a text. The
  // request before this one must therefore fail, as must a negative origin.
  EXPECT_EQ(1, (manager.Text(-1, 4), manager.result()));
  // A fallback is cut like any other text.
  EXPECT_EQ("No message", manager.Text(16, 40, 1, 11));
  // Ten characters and the terminator fill the 11 bytes. Unlike a cut library text, a cut fallback
  // does not report its full length: the size stays at 11.
  EXPECT_EQ(11u, manager.size());
}

TEST(MessageManager, LibraryThatCannotBeReadGivesCannotOpenAndIsTriedAgain) {
  TempDir dir;
  std::string path = dir.File("later.so");
  // The file does not exist yet. Each request below tries to read it, fails and answers with the
  // built-in text in the requested language.
  Manager manager(path);
  EXPECT_EQ("Cannot open message resource.", manager.Text(16, 4, 1));
  EXPECT_EQ(1, manager.result());
  EXPECT_EQ("Kan bestand met boodschappen niet openen.", manager.Text(16, 4, 2));
  EXPECT_EQ("Cannot op", manager.Text(16, 4, 1, 10));
  // The flag stays 0 after a failed read, and that is what lets the next request try again once
  // the file is there.
  EXPECT_EQ(0, manager.handle()->loaded);

  dir.Write("later.so", crvtest::ElfWithSection(table({{MSGCAT_MessageId(16, 4), 2057, "now here"}})));
  EXPECT_EQ("now here", manager.Text(16, 4, 1));
  EXPECT_EQ(0, manager.result());
  EXPECT_EQ(1, manager.handle()->loaded);
  // Once read, the library stays: removing the file changes nothing.
  ::unlink(path.c_str());
  EXPECT_EQ("now here", manager.Text(16, 4, 1));

  // A directory, an empty file and a file that is not a library are no message library either.
  for (const std::string& other : {dir.File(""), dir.Write("empty.so", {}), dir.Write("text.so", {'h', 'i'})}) {
    Manager refused(other);
    EXPECT_EQ("Cannot open message resource.", refused.Text(16, 4, 1)) << other;
    EXPECT_EQ(1, refused.result());
  }
}

TEST(MessageManager, RuntimeAndSystemTextsComeFromTheSystem) {
  // The library path leads nowhere, so a text with result 0 in this test cannot have come from a
  // library.
  Manager manager("/nonexistent/crvdrv22m.so");
  EXPECT_EQ("No such file or directory", manager.Text(22, 2));
  EXPECT_EQ(0, manager.result());
  EXPECT_EQ("No such", manager.Text(22, 2, 1, 8));
  // For origin 22 a cut text leaves the size as passed in, 8, and still counts as success. Origin
  // 1, further down, does report the full length.
  EXPECT_EQ(8u, manager.size());
  EXPECT_EQ(0, manager.result());

  EXPECT_EQ(std::strerror(EACCES), manager.Text(1, EACCES, 1));
  EXPECT_EQ(0, manager.result());
  // Origin 53 takes its text from strerror as origin 1 does, and language index 2 does not change
  // it.
  EXPECT_EQ(std::strerror(ECONNREFUSED), manager.Text(53, ECONNREFUSED, 2));
  EXPECT_EQ(0, manager.result());
  // A number the system does not know has no text.
  EXPECT_EQ("No message found for message number 99999 (module = 1, language id = 1).", manager.Text(1, 99999));
  EXPECT_EQ(1, manager.result());
  // A system text that is cut reports its length, as library texts do.
  EXPECT_EQ(std::string(std::strerror(EPERM)).substr(0, 4), manager.Text(1, EPERM, 1, 5));
  // Five bytes hold four characters and the terminator; the size then grows from 5 to the length
  // of the whole system text.
  EXPECT_EQ(std::strlen(std::strerror(EPERM)), manager.size());
}

TEST(MessageManager, LongTextIsCutAndReportsItsLength) {
  TempDir dir;
  std::string long300(300, 'x');
  Manager manager(library(dir, {{MSGCAT_MessageId(16, 1), 2057, long300},
                                {MSGCAT_MessageId(16, 2), 2057, "exactly9!"}}));
  // 100 bytes hold 99 characters and the terminator, and the size becomes 300, the length without
  // terminator. Being cut is not an error, so the result stays 0.
  EXPECT_EQ(std::string(99, 'x'), manager.Text(16, 1, 1, 100));
  EXPECT_EQ(300u, manager.size());
  EXPECT_EQ(0, manager.result());
  // A text shorter than the buffer leaves the size alone; one as long as the buffer is cut.
  EXPECT_EQ("exactly9!", manager.Text(16, 2, 1, 10));
  EXPECT_EQ(10u, manager.size());
  // Nine characters need ten bytes. With nine, the "!" is lost, and the reported length of 9
  // happens to equal the size passed in.
  EXPECT_EQ("exactly9", manager.Text(16, 2, 1, 9));
  EXPECT_EQ(9u, manager.size());
  // Size 0 serves as a pure length query: nothing is written, not even a terminator, and the size
  // comes back as 9.
  EXPECT_EQ("", manager.Text(16, 2, 1, 0));
  EXPECT_EQ(9u, manager.size());
}

TEST(MessageManager, FormattingMeasuresExactlyAndNeverOverruns) {
  TempDir dir;
  Manager manager(library(dir, {
      {MSGCAT_MessageId(16, 1), 2057, "[%5d|%-4s|%x|%c|%.2f|%%|%ld|%u]"},
      {MSGCAT_MessageId(16, 2), 2057, "big %f end"},
      {MSGCAT_MessageId(16, 3), 2057, "%s and %d"},
      {MSGCAT_MessageId(16, 4), 2057, "100%% %s"},
  }));
  // Seven arguments serve eight conversions because %% takes none, so -7 goes to %ld. The width 5
  // puts three blanks before 42, %-4s adds two after "ab", and -1 under %x prints as 32 bits,
  // ffffffff.
  EXPECT_EQ("[   42|ab  |ffffffff|Z|3.14|%|-7|4294967295]",
            manager.Format(16, 1, {MSGMGR_IntArg(42), MSGMGR_TextArg("ab"), MSGMGR_IntArg(-1), MSGMGR_IntArg('Z'),
                                   MSGMGR_DoubleArg(3.14159), MSGMGR_IntArg(-7), MSGMGR_IntArg(4294967295LL)}));
  // The text fits, so the size is still the one passed in.
  EXPECT_EQ(1024u, manager.size());

  // A double of 1e300 prints 301 digits before the point: far beyond any fixed guess per letter.
  std::vector<MSGMGR_Arg> big = {MSGMGR_DoubleArg(1e300)};
  std::string whole = manager.Format(16, 2, big, 1024);
  // "big " is 4 characters, then 301 digits, then the point with six decimals makes 7, and " end"
  // is 4: 316 in all.
  ASSERT_EQ(4u + 301 + 7 + 4, whole.size());
  std::string cut = manager.Format(16, 2, big, 50);
  EXPECT_EQ(whole.substr(0, 49), cut);
  // The measured length must be that of the complete text, 316, although only 49 characters were
  // delivered.
  EXPECT_EQ(whole.size(), manager.size());
  EXPECT_EQ(0, manager.result());

  std::string longArg(5000, 'a');
  EXPECT_EQ(std::string(63, 'a'), manager.Format(16, 3, {MSGMGR_TextArg(longArg.c_str()), MSGMGR_IntArg(1)}, 64));
  // 5000 letters plus the six characters of " and 1".
  EXPECT_EQ(5000u + 6, manager.size());
  // Missing arguments print as an empty text and 0; a null text prints as empty.
  EXPECT_EQ(" and 0", manager.Format(16, 3, {}));
  EXPECT_EQ(" and 5", manager.Format(16, 3, {MSGMGR_TextArg(nullptr), MSGMGR_IntArg(5)}));
  EXPECT_EQ("100% done", manager.Format(16, 4, {MSGMGR_TextArg("done")}));
}

// Printing an integer through %s would read it as an address. A mismatch in kind therefore rejects
// the whole text and gives the fallback with result 1, whereas a missing argument prints as empty
// or 0.
TEST(MessageManager, ArgumentOfAnotherKindMakesTheTextUnusable) {
  TempDir dir;
  Manager manager(library(dir, {{MSGCAT_MessageId(16, 3), 2057, "%s and %d"}}));
  EXPECT_EQ("No message found for message number 3 (module = 16, language id = 1).",
            manager.Format(16, 3, {MSGMGR_IntArg(1), MSGMGR_IntArg(2)}));
  EXPECT_EQ(1, manager.result());
  // The check goes by position: the first argument suits %s here, but a double for %d is enough to
  // refuse the text.
  EXPECT_EQ(1, (manager.Format(16, 3, {MSGMGR_TextArg("x"), MSGMGR_DoubleArg(2.0)}), manager.result()));
}

TEST(MessageManager, NullArgumentsAreRefused) {
  Stack stack;
  MSGMGR_Handle* handle = nullptr;
  EXPECT_EQ(1, MSGMGR_Create(&handle, nullptr, stack));
  ASSERT_NE(nullptr, stack.last());
  EXPECT_EQ(ERRLIB_ORIGIN_MESSAGE, stack.last()->Origin);
  EXPECT_EQ(MSGMGR_ERR_NULL_ARGUMENT, stack.last()->Id);
  // A path that leads nowhere is accepted; a null path is not.
  ASSERT_EQ(0, MSGMGR_Create(&handle, "/nonexistent", stack));
  char buffer[8];
  size_t size = sizeof buffer;
  // Origin 22 id 2 has a text that needs no library, so in these three calls the null pointer is
  // what causes the failure.
  EXPECT_EQ(1, MSGMGR_GetText(handle, 22, 2, 1, nullptr, &size, stack, nullptr));
  EXPECT_EQ(1, MSGMGR_GetText(handle, 22, 2, 1, buffer, nullptr, stack, nullptr));
  EXPECT_EQ(1, MSGMGR_GetText(nullptr, 22, 2, 1, buffer, &size, stack, nullptr));
  EXPECT_EQ(0, MSGMGR_Destroy(handle, stack));
}

TEST(MessageManager, CreateReportsExhaustedMemory) {
  // MSGMGR_Create allocates at least twice; the loop lets the first and then the second allocation
  // fail, so the second round also covers giving up after a partial success.
  for (int nth = 1; nth <= 2; ++nth) {
    Stack stack;
    // Some non-null address that is never used as a handle. It makes visible that a failed Create
    // sets the caller's pointer to null.
    MSGMGR_Handle* handle = reinterpret_cast<MSGMGR_Handle*>(&stack);
    {
      crvtest::FailAllocation fail(nth);
      EXPECT_EQ(1, MSGMGR_Create(&handle, "/x", stack));
    }
    EXPECT_EQ(nullptr, handle);
    ASSERT_NE(nullptr, stack.last());
    EXPECT_EQ(ERRLIB_ORIGIN_MEMORY, stack.last()->Origin);
  }
}

TEST(MessageNumbers, GlobalNumberIsBasePlusIdWithinTheRange) {
  struct Case {
    int32_t origin;
    int32_t id;
    int result;
    uint32_t number;
    int32_t error;
  };
  // The expected numbers give base and range per origin. Origin 16 has base 260 and 40 ids: 40
  // gives 300, while 41 still yields 301 but with error 2. Ids below 1 give 0 and error 1. Origin
  // 22 has base 450 and no ids, so id 1 already fails. Origins 95 and -1 have no base and give 0.
  // Origin 75 id 2221 has a library text, yet lies beyond its range here.
  const Case cases[] = {
      {16, 4, 0, 264, 0},       {16, 40, 0, 300, 0},      {16, 41, 1, 301, 2},
      {16, 0, 1, 0, 1},         {16, -3, 1, 0, 1},        {22, 1, 1, 451, 2},
      {22, 2, 1, 452, 2},       {1, 1, 1, 1, 2},          {0, 5, 1, 5, 2},
      {2, 10, 0, 10, 0},        {30, 1, 1, 1000, 2},      {64, 161, 0, 5161, 0},
      {85, 100, 0, 8080, 0},    {85, 101, 1, 8081, 2},    {94, 500, 0, 10000, 0},
      {95, 1, 1, 0, 2},         {-1, 1, 1, 0, 2},         {52, 470, 0, 2470, 0},
      {75, 2221, 1, 9521, 2},
  };
  for (const Case& c : cases) {
    Stack stack;
    // A value that none of the cases expects, so the comparison shows that the number is written
    // on failure as well.
    uint32_t number = 12345;
    EXPECT_EQ(c.result, MSGMGR_CVMsgNr_Generate(c.origin, c.id, &number, stack)) << c.origin << "/" << c.id;
    EXPECT_EQ(c.number, number) << c.origin << "/" << c.id;
    if (c.error == 0) {
      EXPECT_EQ(0, stack.count());
      continue;
    }
    ASSERT_EQ(1, stack.count());
    EXPECT_EQ(c.error, stack.last()->Id);
    EXPECT_EQ(ERRLIB_ORIGIN_MESSAGE, stack.last()->Origin);
    EXPECT_EQ(ERRLIB_SEVERITY_ERROR, stack.last()->Severity);
    EXPECT_STREQ("MSGMGR_CVMsgNr_Generate", stack.last()->InFunction);
  }
}
