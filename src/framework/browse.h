/*
** browse: the keywords SQLBrowseConnect asks for, and the browse state of a connection.  The
** product class sets the connection's table (browseKeywords, browseKeywordCount) and, when the
** browse asks for a password, the three password fields; a call whose answers complete a step
** reads the driver's options and opens (readOptionsAndOpenW), and the browse ends connected
** once no step asks for more.
*/
#ifndef FRAMEWORK_BROWSE_H
#define FRAMEWORK_BROWSE_H

#include <cstdint>

class RtValuePairsW;

/* One keyword of the browse.  Step 1 is asked for by the answer to the first call. */
struct BrowseKeyword {
  enum : uint32_t { KindListed = 4 };  // the choices text is shown in braces
  const char16_t* keyword;       // the long keyword (and data source setting)
  const char16_t* shortKeyword;  // null or empty when none; the accumulated list keeps this one
  uint32_t kind;
  const char16_t* choices;       // KindListed: the comma-separated choices
  uint16_t step;
  uint32_t optional;
};

/* What a browse in progress has gathered: the step its answers completed and the keywords
** taken so far. */
struct BrowseState {
  uint16_t step = 0;
  RtValuePairsW* list = nullptr;
};

/* A new, empty state (";" separated, no duplicates); null after posting HY001. */
BrowseState* browseNewState();
/* Frees a state and its list (null does nothing). */
void browseFreeState(BrowseState* state);

#endif
