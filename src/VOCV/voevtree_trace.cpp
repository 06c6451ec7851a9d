/*
** voevtree (trace writers): a list of events as an XML document or as comma-separated text, one
** event per element or line (see voevtree.h).
**
** Sources, user and host names, text values and the names that namers give all come from outside
** (a server's event log, the caller's account), so none of them is written as it stands: a
** quote, '<' or '&' in a source must not end an attribute or open an element, nor a quote in a
** value end its field.  Numbers and time texts need no escaping.
*/
#include <cstring>
#include <ctime>

#include "VOCV/voevtree.h"
#include "vobb/glib.h"

namespace {

enum class Escape { Xml, Csv };

bool usable(const EventTrace_Writer* writer) {
  return writer != nullptr && writer->out != nullptr && !writer->closed;
}

void put(EventTrace_Writer* w, const char* text) { std::fputs(text, w->out); }

/* Text inside an XML attribute value. */
void putXmlText(EventTrace_Writer* w, const char* text) {
  if (text == nullptr) return;
  for (const char* p = text; *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    switch (c) {
      case '&': put(w, "&amp;"); break;
      case '<': put(w, "&lt;"); break;
      case '>': put(w, "&gt;"); break;
      case '"': put(w, "&quot;"); break;
      case '\'': put(w, "&apos;"); break;
      // A parser turns a literal tab or line end in an attribute value into a blank.
      case '\t': put(w, "&#9;"); break;
      case '\n': put(w, "&#10;"); break;
      case '\r': put(w, "&#13;"); break;
      default:
        // XML 1.0 has no form at all for the other control characters, not even a reference.
        std::fputc(c < 0x20 ? '?' : c, w->out);
    }
  }
}

/* Text inside a double-quoted comma-separated value: quotes doubled. */
void putCsvQuoted(EventTrace_Writer* w, const char* text) {
  if (text == nullptr) return;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '"') std::fputc('"', w->out);
    std::fputc(*p, w->out);
  }
}

/* A name written outside quotes: quoted when it holds what would end or split its field. */
void putCsvName(EventTrace_Writer* w, const char* text) {
  if (std::strpbrk(text, ",\"= \r\n") == nullptr) {
    put(w, text);
    return;
  }
  std::fputc('"', w->out);
  putCsvQuoted(w, text);
  std::fputc('"', w->out);
}

void putText(EventTrace_Writer* w, Escape escape, const char* text) {
  if (escape == Escape::Xml)
    putXmlText(w, text);
  else
    putCsvQuoted(w, text);
}

void putTime(EventTrace_Writer* w, uint32_t time) {
  char text[64];
  put(w, GLIB_TimeToString(static_cast<time_t>(time), text, sizeof text));
}

void putNumber(EventTrace_Writer* w, long value) { std::fprintf(w->out, "%ld", value); }

/* An id as its namer's name, or as the number when there is no namer or it knows no name. */
void putId(EventTrace_Writer* w, const EventTrace_Namer& namer, int32_t id, Escape escape) {
  const char* name = namer.name != nullptr ? namer.name(id, namer.context) : nullptr;
  if (name == nullptr) {
    putNumber(w, id);
  } else if (escape == Escape::Xml) {
    putXmlText(w, name);
  } else {
    putCsvName(w, name);
  }
}

void putValue(EventTrace_Writer* w, const VORN_Attr* entry, Escape escape) {
  switch (VORN_Attr_GetType(entry)) {
    case VORN_ATTR_INT:
      putNumber(w, VORN_Attr_GetInt(entry));
      break;
    case VORN_ATTR_STRING:
      putText(w, escape, VORN_Attr_GetString(entry));
      break;
    case VORN_ATTR_DOUBLE: {
      char text[64];
      if (GLIB_SNPrintf(text, sizeof text, "%e", VORN_Attr_GetDouble(entry)) >= 0) put(w, text);
      break;
    }
    case VORN_ATTR_BOOL:
      putNumber(w, VORN_Attr_GetInt(entry) != 0 ? 1 : 0);
      break;
    case VORN_ATTR_INT2:  // seconds since 1970, as the event times
      putTime(w, static_cast<uint32_t>(VORN_Attr_GetInt(entry)));
      break;
    default:
      break;  // byte strings and unknown kinds have no text form
  }
}

const EventTrace_Event* eventAt(const EventTrace_Event* first, int32_t i, int backwards) {
  return backwards ? first - i : first + i;
}

}  // namespace

int EventTrace_XmlHeader(EventTrace_Writer* writer, const EventTrace_Creator* creator, int multiService,
                         uint32_t timeSaved) {
  if (!usable(writer)) return 0;
  put(writer, "<?xml version=\"1.0\"?>\n\n");
  if (writer->format == EVENTTRACE_FORMAT_DOCTYPE) put(writer, "<!DOCTYPE eventtrace SYSTEM \"EventTrace.dtd\">\n\n");
  put(writer, "<eventtrace>\n<header created_by=\"");
  putXmlText(writer, creator != nullptr ? creator->user : nullptr);
  put(writer, "@");
  putXmlText(writer, creator != nullptr ? creator->host : nullptr);
  put(writer, "\" multi_service=\"");
  put(writer, multiService ? "Yes" : "No");
  put(writer, "\" time_saved=\"");
  putTime(writer, timeSaved);
  put(writer, "\">Corvantis Event Trace</header>\n");
  return 0;
}

int EventTrace_XmlEvents(EventTrace_Writer* writer, const EventTrace_Event* first, int32_t count, int backwards) {
  if (!usable(writer) || first == nullptr) return 0;
  for (int32_t i = 0; i < count; ++i) {
    const EventTrace_Event* e = eventAt(first, i, backwards);
    put(writer, "<event id=\"");
    putId(writer, writer->eventNamer, e->id, Escape::Xml);
    if (e->source != nullptr) {
      put(writer, "\" source=\"");
      putXmlText(writer, e->source);
    }
    put(writer, "\" time=\"");
    putTime(writer, e->time);
    put(writer, "\"");
    const VORN_Attr* a = VORN_AttrList_GetFirst(e->attrs);
    if (a == nullptr) {
      put(writer, "/>\n");
      continue;
    }
    put(writer, ">\n");
    for (bool firstAttr = true; a != nullptr; a = VORN_AttrList_GetNext(e->attrs, a), firstAttr = false) {
      if (!firstAttr) put(writer, " ");
      put(writer, "<attrib id=\"");
      putId(writer, writer->attrNamer, a->id, Escape::Xml);
      put(writer, "\" value=\"");
      putValue(writer, a, Escape::Xml);
      put(writer, "\"/>\n");
    }
    put(writer, "</event>\n");
  }
  return 0;
}

int EventTrace_XmlFooter(EventTrace_Writer* writer) {
  if (!usable(writer)) return 0;
  put(writer, "</eventtrace>\n");
  writer->closed = 1;
  return 0;
}

int EventTrace_CsvHeader(EventTrace_Writer* writer) {
  if (usable(writer)) put(writer, "Event Id,Time,Attributes\n");
  return 0;
}

int EventTrace_CsvEvents(EventTrace_Writer* writer, const EventTrace_Event* first, int32_t count, int backwards) {
  if (!usable(writer) || first == nullptr) return 0;
  for (int32_t i = 0; i < count; ++i) {
    const EventTrace_Event* e = eventAt(first, i, backwards);
    putId(writer, writer->eventNamer, e->id, Escape::Csv);
    put(writer, ", ");
    putTime(writer, e->time);
    put(writer, ", ");
    bool firstAttr = true;
    for (const VORN_Attr* a = VORN_AttrList_GetFirst(e->attrs); a != nullptr;
         a = VORN_AttrList_GetNext(e->attrs, a), firstAttr = false) {
      if (!firstAttr) put(writer, " ");
      putId(writer, writer->attrNamer, a->id, Escape::Csv);
      put(writer, "=\"");
      putValue(writer, a, Escape::Csv);
      put(writer, "\"");
    }
    put(writer, "\n");
  }
  return 0;
}

int EventTrace_CsvFooter(EventTrace_Writer* writer) {
  if (writer != nullptr) writer->closed = 1;
  return 0;
}

namespace {
int csvHeader(EventTrace_Writer* writer, const EventTrace_Creator*, int, uint32_t) {
  return EventTrace_CsvHeader(writer);
}
}  // namespace

const EventTrace_Format EventTrace_Formats[2] = {
    {csvHeader, EventTrace_CsvEvents, EventTrace_CsvFooter},
    {EventTrace_XmlHeader, EventTrace_XmlEvents, EventTrace_XmlFooter},
};
