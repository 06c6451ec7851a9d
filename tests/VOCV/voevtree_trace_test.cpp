// The event-trace writers: the XML and comma-separated fragments byte for byte, each value kind,
// namers, stepping backwards, the footer written once, and escaping of everything that comes
// from outside (sources, creator names, text values, namers' names).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "VOCV/voevtree.h"
#include "support/attr_list.h"
#include "vobb/glib.h"

using List = crvtest::AttrList;

namespace {

// A writer over a memory stream; text() flushes and gives everything written so far.
class Capture {
 public:
  // open_memstream grows its buffer as text arrives and stores the address and size in data_ and
  // size_. The members' own initialisers, including out_ = nullptr, have run before this body
  // starts, so what is assigned here stays.
  explicit Capture(int32_t format = 0) {
    out_ = open_memstream(&data_, &size_);
    writer.format = format;
    writer.out = out_;
  }
  // The stream is closed before the buffer is freed, because closing flushes and may still move or
  // grow the buffer. The memory of open_memstream belongs to the caller, hence the free.
  ~Capture() {
    std::fclose(out_);
    std::free(data_);
  }
  // A copy would close the same stream and free the same buffer a second time.
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  std::string text() {
    // data_ and size_ are brought up to date at a flush or close; without this the string would be
    // built from an old address and length.
    std::fflush(out_);
    return std::string(data_, size_);
  }

  EventTrace_Writer writer{};

 private:
  FILE* out_ = nullptr;
  char* data_ = nullptr;
  size_t size_ = 0;
};

// The time text the writers use, made the way they make it.
std::string timeText(uint32_t t) {
  // Writers and expected texts share GLIB_TimeToString, so the tests hold in whatever time zone
  // they run.
  char text[64];
  return GLIB_TimeToString(static_cast<time_t>(t), text, sizeof text);
}

const char* nameSeven(int32_t id, void* context) {
  // Any id but 7 gets a null name, for which the writers fall back to the number. The context is
  // the name itself, so one function can serve events and attributes with different names.
  if (id != 7) return nullptr;
  return static_cast<const char*>(context);
}

}  // namespace

TEST(EventTrace, XmlHeaderWithAndWithoutDocumentType) {
  const uint32_t saved = 315626635;  // Jan 1980
  // Guards the comparisons below: an empty or cut time text would appear on both sides and still
  // compare equal.
  ASSERT_EQ(24u, timeText(saved).size());
  EventTrace_Creator creator{"scott", "db1"};
  const std::string tail = "<eventtrace>\n<header created_by=\"scott@db1\" multi_service=\"Yes\" time_saved=\"" +
                           timeText(saved) + "\">Corvantis Event Trace</header>\n";
  {
    Capture c(EVENTTRACE_FORMAT_DOCTYPE);
    EXPECT_EQ(0, EventTrace_XmlHeader(&c.writer, &creator, 1, saved));
    EXPECT_EQ("<?xml version=\"1.0\"?>\n\n<!DOCTYPE eventtrace SYSTEM \"EventTrace.dtd\">\n\n" + tail, c.text());
  }
  {
    // Format 1 is not zero and still gives no document type, so the writer must not take every
    // nonzero format as a request for one.
    Capture c(1);
    EXPECT_EQ(0, EventTrace_XmlHeader(&c.writer, &creator, 0, saved));
    std::string noDoctype = "<?xml version=\"1.0\"?>\n\n" + tail;
    // The five characters replaced are Yes with its two quotes; the rest of the header is the same
    // for both settings of the multi-service argument.
    noDoctype.replace(noDoctype.find("\"Yes\""), 5, "\"No\"");
    EXPECT_EQ(noDoctype, c.text());
  }
}

TEST(EventTrace, XmlEventsWithoutAndWithAttributes) {
  List two;
  VORN_AttrList_AddInt(&two.p, 1, -5);
  VORN_AttrList_AddString(&two.p, 2, "on");
  // A list to which nothing was added must give the same self-closing element as a null list, as
  // event 8 shows.
  List empty;
  EventTrace_Event events[] = {
      {7, nullptr, 1000, nullptr},
      {8, "svc", 2000, empty.p},
      {9, nullptr, 3000, two.p},
  };
  Capture c;
  EXPECT_EQ(0, EventTrace_XmlEvents(&c.writer, events, 3, 0));
  // The attribute after the first is preceded by a space as separator, which is why the second
  // attrib line starts with one.
  EXPECT_EQ("<event id=\"7\" time=\"" + timeText(1000) + "\"/>\n" +
                "<event id=\"8\" source=\"svc\" time=\"" + timeText(2000) + "\"/>\n" +
                "<event id=\"9\" time=\"" + timeText(3000) + "\">\n" +
                "<attrib id=\"1\" value=\"-5\"/>\n"
                " <attrib id=\"2\" value=\"on\"/>\n"
                "</event>\n",
            c.text());
}

TEST(EventTrace, EachValueKindHasItsText) {
  List l;
  VORN_AttrList_AddInt(&l.p, 3, 2147483647);
  VORN_AttrList_AddBool(&l.p, 12, 1);
  VORN_AttrList_AddDouble(&l.p, 7, 1.5);
  // Attribute 13, of type VORN_ATTR_INT2, holds 1000 and is expected as the time text of 1000, not
  // as the digits.
  VORN_AttrList_AddIntOfType(&l.p, 13, VORN_ATTR_INT2, 1000);
  // The bytes of a binary value are not written: it comes out as an empty text, just like the
  // empty string added after it.
  const uint8_t bytes[] = {1, 2};
  VORN_AttrList_AddBinary(&l.p, 5, bytes, 2);
  VORN_AttrList_AddString(&l.p, 4, "");
  // A boolean stored as 5 (by hand: the list's adders store 1) is written as 1.
  VORN_Attr* flag = VORN_AttrList_AddBool(&l.p, 120, 1);
  ASSERT_NE(nullptr, flag);
  int32_t five = 5;
  // This writes at byte 12 of the attribute and so depends on the layout of VORN_Attr: if the
  // value moves, the offset must follow. memcpy avoids an unaligned or wrongly typed store.
  std::memcpy(reinterpret_cast<uint8_t*>(flag) + 12, &five, sizeof five);
  EventTrace_Event e{1, nullptr, 0, l.p};
  Capture c;
  EventTrace_CsvEvents(&c.writer, &e, 1, 0);
  EXPECT_EQ("1, " + timeText(0) + ", 3=\"2147483647\" 12=\"1\" 7=\"1.500000e+00\" 13=\"" + timeText(1000) +
                "\" 5=\"\" 4=\"\" 120=\"1\"\n",
            c.text());
}

TEST(EventTrace, CsvHeaderAndEvents) {
  List l;
  VORN_AttrList_AddInt(&l.p, 1, 2);
  VORN_AttrList_AddString(&l.p, 3, "x");
  // The first event has a source, which the comma-separated form leaves out: its header has no
  // column for it.
  EventTrace_Event events[] = {{5, "ignored", 10, nullptr}, {6, nullptr, 20, l.p}};
  Capture c;
  EXPECT_EQ(0, EventTrace_CsvHeader(&c.writer));
  EXPECT_EQ(0, EventTrace_CsvEvents(&c.writer, events, 2, 0));
  // The footer adds no text in this format but still marks the writer closed.
  EXPECT_EQ(0, EventTrace_CsvFooter(&c.writer));
  EXPECT_EQ(1, c.writer.closed);
  // An event without attributes keeps the comma and space after its time, so the third field is
  // there and empty.
  EXPECT_EQ("Event Id,Time,Attributes\n5, " + timeText(10) + ", \n6, " + timeText(20) + ", 1=\"2\" 3=\"x\"\n",
            c.text());
}

TEST(EventTrace, BackwardsStepsDownFromTheFirstAndCountZeroWritesNothing) {
  EventTrace_Event events[] = {{1, nullptr, 0, nullptr}, {2, nullptr, 0, nullptr}, {3, nullptr, 0, nullptr}};
  Capture c;
  // Stepping back starts at the address given, so the caller passes the last element: events[2],
  // events[1], events[0] give 3, 2, 1. Passing the start of the array here would read in front of
  // it.
  EventTrace_CsvEvents(&c.writer, &events[2], 3, 1);
  EventTrace_CsvEvents(&c.writer, events, 0, 0);
  EventTrace_XmlEvents(&c.writer, events, 0, 0);
  EventTrace_XmlEvents(&c.writer, events, -1, 0);
  // The zero count, the negative count and the null array all leave the text as the first call
  // wrote it.
  EventTrace_XmlEvents(&c.writer, nullptr, 3, 0);
  const std::string t = ", " + timeText(0) + ", \n";
  EXPECT_EQ("3" + t + "2" + t + "1" + t, c.text());
}

TEST(EventTrace, NamersNameIdsTheyKnow) {
  List l;
  VORN_AttrList_AddInt(&l.p, 7, 1);
  VORN_AttrList_AddInt(&l.p, 8, 2);
  EventTrace_Event events[] = {{7, nullptr, 0, l.p}, {8, nullptr, 0, nullptr}};
  char eventName[] = "Logon";
  char attrName[] = "User";
  Capture c;
  // Each namer has its own context, so id 7 is Logon as an event and User as an attribute, while 8
  // is unknown to both and stays a number.
  c.writer.eventNamer = {eventName, nameSeven};
  c.writer.attrNamer = {attrName, nameSeven};
  EventTrace_XmlEvents(&c.writer, events, 2, 0);
  EventTrace_CsvEvents(&c.writer, events, 2, 0);
  const std::string t = timeText(0);
  EXPECT_EQ("<event id=\"Logon\" time=\"" + t + "\">\n<attrib id=\"User\" value=\"1\"/>\n <attrib id=\"8\" value=\"2\"/>\n" +
                "</event>\n<event id=\"8\" time=\"" + t + "\"/>\n" + "Logon, " + t + ", User=\"1\" 8=\"2\"\n" + "8, " +
                t + ", \n",
            c.text());
}

TEST(EventTrace, XmlFooterOnceAndNothingAfterIt) {
  EventTrace_Event e{1, nullptr, 0, nullptr};
  Capture c;
  EXPECT_EQ(0, EventTrace_XmlFooter(&c.writer));
  EXPECT_EQ(0, EventTrace_XmlFooter(&c.writer));
  // Once the footer has set closed, later events and headers are dropped, also those of the other
  // format. The null creator below is passed to a closed writer, so it shows nothing about an open
  // one.
  EventTrace_XmlEvents(&c.writer, &e, 1, 0);
  EventTrace_XmlHeader(&c.writer, nullptr, 0, 0);
  EventTrace_CsvHeader(&c.writer);
  EXPECT_EQ("</eventtrace>\n", c.text());
  // Null writers and writers without output are accepted.
  EXPECT_EQ(0, EventTrace_XmlFooter(nullptr));
  EXPECT_EQ(0, EventTrace_CsvFooter(nullptr));
  EventTrace_Writer none{};
  EXPECT_EQ(0, EventTrace_XmlEvents(&none, &e, 1, 0));
  EXPECT_EQ(0, EventTrace_XmlFooter(&none));
}

TEST(EventTrace, XmlEscapesEverythingFromOutside) {
  // The last case shows that input is not taken as already escaped. Tab and line ends become
  // character references because an XML parser would turn them into spaces inside an attribute;
  // control characters that XML 1.0 cannot carry become a question mark. The bell literal is split
  // because \x07 would otherwise swallow the e of esc as a hex digit.
  struct Case {
    const char* raw;
    const char* written;
  } cases[] = {
      {"a&b", "a&amp;b"},
      {"<x>", "&lt;x&gt;"},
      {"say \"hi\"", "say &quot;hi&quot;"},
      {"it's", "it&apos;s"},
      {"t\tn\nr\r", "t&#9;n&#10;r&#13;"},
      {"bell\x07" "esc\x1B", "bell?esc?"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},  // bytes above ASCII pass
      {"&amp;", "&amp;amp;"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.raw);
    List l;
    VORN_AttrList_AddString(&l.p, 1, k.raw);
    EventTrace_Event e{2, k.raw, 0, l.p};
    char name[64];
    // The context is a plain void pointer, so the constant text is copied into a writable array,
    // which must live as long as the writer uses it.
    std::snprintf(name, sizeof name, "%s", k.raw);
    Capture c;
    c.writer.eventNamer = {name, [](int32_t, void* context) -> const char* { return static_cast<const char*>(context); }};
    c.writer.attrNamer = c.writer.eventNamer;
    EventTrace_Creator creator{k.raw, k.raw};
    EventTrace_XmlHeader(&c.writer, &creator, 0, 0);
    // Header and event together put the same raw text in six places: user, database, event name,
    // source, attribute name and attribute value.
    EventTrace_XmlEvents(&c.writer, &e, 1, 0);
    const std::string w = k.written;
    const std::string t = timeText(0);
    EXPECT_EQ("<?xml version=\"1.0\"?>\n\n<eventtrace>\n<header created_by=\"" + w + "@" + w +
                  "\" multi_service=\"No\" time_saved=\"" + t + "\">Corvantis Event Trace</header>\n" +
                  "<event id=\"" + w + "\" source=\"" + w + "\" time=\"" + t + "\">\n<attrib id=\"" + w +
                  "\" value=\"" + w + "\"/>\n</event>\n",
              c.text());
  }
}

TEST(EventTrace, CsvDoublesQuotesAndQuotesNamesThatWouldSplitTheirField) {
  // Values are always quoted and their quotes doubled: two quotes become four, within two more. A
  // name is quoted when it holds a space, comma, quote or equals sign, since these separate
  // fields, attributes and names from values. A line end in a value stays as it is.
  struct Case {
    const char* name;
    const char* value;
    const char* nameWritten;
    const char* valueWritten;
  } cases[] = {
      {"plain", "a\"b", "plain", "a\"\"b"},
      {"two words", "\"\"", "\"two words\"", "\"\"\"\""},
      {"a,b", "x", "\"a,b\"", "x"},
      {"say \"x\"", "y", "\"say \"\"x\"\"\"", "y"},
      {"k=v", "line\nend", "\"k=v\"", "line\nend"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    List l;
    VORN_AttrList_AddString(&l.p, 1, k.value);
    EventTrace_Event e{2, nullptr, 0, l.p};
    char name[64];
    std::snprintf(name, sizeof name, "%s", k.name);
    Capture c;
    c.writer.eventNamer = {name, [](int32_t, void* context) -> const char* { return static_cast<const char*>(context); }};
    c.writer.attrNamer = c.writer.eventNamer;
    EventTrace_CsvEvents(&c.writer, &e, 1, 0);
    EXPECT_EQ(std::string(k.nameWritten) + ", " + timeText(0) + ", " + k.nameWritten + "=\"" + k.valueWritten + "\"\n",
              c.text());
  }
}

TEST(EventTrace, OperationsTableHoldsBothFormatsInOrder) {
  EXPECT_EQ(&EventTrace_CsvEvents, EventTrace_Formats[EVENTTRACE_CSV].events);
  EXPECT_EQ(&EventTrace_CsvFooter, EventTrace_Formats[EVENTTRACE_CSV].footer);
  EXPECT_EQ(&EventTrace_XmlHeader, EventTrace_Formats[EVENTTRACE_XML].header);
  EXPECT_EQ(&EventTrace_XmlEvents, EventTrace_Formats[EVENTTRACE_XML].events);
  EXPECT_EQ(&EventTrace_XmlFooter, EventTrace_Formats[EVENTTRACE_XML].footer);
  Capture c;
  // The comma-separated header is checked by its output, not its address: the table's slot takes
  // four arguments while EventTrace_CsvHeader takes the writer alone.
  EventTrace_Formats[EVENTTRACE_CSV].header(&c.writer, nullptr, 1, 0);
  EventTrace_Formats[EVENTTRACE_CSV].footer(&c.writer);
  EXPECT_EQ("Event Id,Time,Attributes\n", c.text());
  EXPECT_EQ(1, c.writer.closed);
}
