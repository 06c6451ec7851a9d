// Stand-in until the setup pages bring the server data-source list: the "..." button lists
// nothing and leaves the field as it is.
#include "driver/drvdialogs.h"

void listServerDataSources(void*, int32_t, const char16_t*, const char16_t*) {}
