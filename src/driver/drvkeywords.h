/*
** drvkeywords: the data source keywords of the driver's setup: one row per setting the DSN setup
** pages show and store, with the control that edits it, its default, its limit and the short
** keyword a connection string or an attribute string may use instead of the long one.
*/
#ifndef DRIVER_DRVKEYWORDS_H
#define DRIVER_DRVKEYWORDS_H

#include <cstdint>

#include "framework/setup.h"
#include "hxutilw/rtstrw.h"

constexpr uint32_t kDsnKeywordCount = 12;
extern const SetupAttribute DsnKeywordTable[kDsnKeywordCount];

/* The row whose long or short key equals key (length units) ignoring case; null when none (an
** empty key matches no row). */
const SetupAttribute* dsnKeywordFind(const char16_t* key, uint32_t length);
/* Applies a setup attribute string (entries "key=value", each NUL-terminated, an empty entry
** ends the list) to values, one per table row: every entry whose key names a row by its long
** or short key sets that row's value; other entries are left alone.  0, or 1 when out of memory
** (rows set before keep their new values). */
int dsnApplyAttributes(const char16_t* attributes, RtStringW values[kDsnKeywordCount]);

#endif
