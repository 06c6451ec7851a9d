/*
** connlist: a connection string parsed the way every connect parses it: ";" separated, quoting
** off, "_.()" as keyword characters.  A connect keeps duplicate keywords (the first one wins
** where it is read); the browse connect's accumulated list keeps one of each.  The text is
** owned: the list views it.
*/
#ifndef FRAMEWORK_CONNLIST_H
#define FRAMEWORK_CONNLIST_H

#include <cstdint>

#include "hxutilw/rtpairs.h"
#include "hxutilw/rtstrw.h"

class ConnectList {
 public:
  explicit ConnectList(uint32_t keepDuplicates = 1) : duplicates(keepDuplicates) {}
  ~ConnectList() { delete list; }
  ConnectList(const ConnectList&) = delete;
  ConnectList& operator=(const ConnectList&) = delete;

  int parse(const char16_t* z, uint32_t n) {
    delete list;
    list = nullptr;
    if (text.assign(z != nullptr ? z : u"", z != nullptr ? n : 0) != 0) return 1;
    list = new RtValuePairsW(RtStringViewW(text.z(), text.length), u';', nullptr, duplicates);
    if (list == nullptr) return 1;
    list->setQuoteChars(0, 0, 0);
    if (list->addKeywordChars(u"_.()") != 0) return 1;
    return list->parse();
  }

  RtStringW text;
  RtValuePairsW* list = nullptr;

 private:
  uint32_t duplicates;
};

#endif
