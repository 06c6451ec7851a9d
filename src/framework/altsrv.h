/*
** altsrv: the servers of a connect with failover.  The driver names its failover keywords
** (long and short, a leading "*" marking one optional, a default per keyword); the primary
** server's values come from the connection options, the alternate servers from the
** ALTERNATESERVERS text:
**
**   list      := "(" server { "," server } ")"    (the text must begin with "("; what follows
**                                                  the closing ")" is ignored)
**   server    := attribute { ":" attribute }
**   attribute := blanks keyword blanks "=" blanks value blanks
**   value     := '"' blanks text-up-to-the-next-'"' (its trailing blanks dropped)
**              | the characters up to the end, ":", ",", ")" or a blank (possibly none)
**
** The text is hostile until parsed: every server costs at least two of its characters, so the
** table never grows beyond what the text's length allows, and nothing is read past its end.
*/
#ifndef FRAMEWORK_ALTSRV_H
#define FRAMEWORK_ALTSRV_H

#include <cstdint>

#include "framework/baseconn.h"

/* The driver's failover keywords, the stars taken off. */
class FailoverKeywords {
 public:
  enum : uint32_t { MaxKeywords = 32 };
  /* From the three hook lists (long and short ended by an empty string, one default per long
  ** keyword); a list longer than MaxKeywords is cut there.  No long list: count 0. */
  FailoverKeywords(const char16_t* const* longs, const char16_t* const* shorts, const char16_t* const* defaults);

  /* The keyword's index (long keywords tested first, then short ones, each in list order,
  ** ignoring case), or -1. */
  int32_t find(const char16_t* text, uint32_t length) const;

  uint32_t count = 0;
  const char16_t* longKeyword[MaxKeywords] = {};
  const char16_t* shortKeyword[MaxKeywords] = {};  // null when the keyword has none
  const char16_t* defaultValue[MaxKeywords] = {};  // null when it has none
  bool optional[MaxKeywords] = {};
};

/* The servers of one connect: entry 0 the primary, then the alternate servers in the order
** written.  Each entry has room for one item per keyword; the primary's values are owned copies,
** the alternate servers' values point into the text or at the keywords' defaults. */
class FailoverTable {
 public:
  FailoverTable() = default;
  ~FailoverTable();
  FailoverTable(const FailoverTable&) = delete;
  FailoverTable& operator=(const FailoverTable&) = delete;

  /* A new empty entry with room for itemRoom items; null on allocation failure. */
  FailoverServer* addServer(uint32_t itemRoom);
  /* Adds an item to the entry; ownValue copies the value (the primary's).  0, or 1 when memory
  ** ran out (the entry unchanged). */
  int addItem(FailoverServer* server, const char16_t* keyword, const char16_t* value, uint32_t valueLength,
              int ownValue);
  /* The item of that keyword in the entry, or null. */
  static const FailoverItem* findItem(const FailoverServer& server, const char16_t* keyword);

  FailoverServer* servers = nullptr;
  uint32_t count = 0;
  uint32_t capacity = 0;
  // Per entry: whether its values are owned (kept apart so that FailoverServer stays the plain
  // record the driver layer sees).
  uint8_t* ownsValues = nullptr;
};

/* Where the parse of the alternate servers stopped. */
struct AltServerError {
  uint16_t messageId = 0;        // 0, or 6099-6102
  const char16_t* text = nullptr;  // 6099: the rest of the text; else the keyword
  uint32_t length = 0;
};

/* Parses the text into entries appended to the table.  0; or the message id with the error
** filled in; or 1 when memory ran out (error.messageId stays 0). */
int fwParseAlternateServers(const char16_t* text, uint32_t length, const FailoverKeywords& keywords,
                            FailoverTable& table, AltServerError& error);

/* The process-wide load-balancing seed: advanced once per connect that balances over alternate
** servers, in one atomic step; returns the new value.  Unseeded it takes the calling thread's id;
** up to 1,000,000,000 it grows by 9,901; beyond, it becomes its remainder modulo 9,973. */
uint32_t fwAdvanceLoadBalancingSeed();
/* Test seam: back to unseeded. */
void fwResetLoadBalancingSeed();

#endif
