/*
** dsnscram: the reversible transform that keeps some data-source values (passwords and the like)
** from being readable at a glance in odbc.ini, and the printable form they are stored in.
**
** This is OBFUSCATION, not encryption: the key is built into the program, so anyone with the
** driver, or with this file, can recover every stored value.  Files that hold such values must
** still be protected by their file permissions.
**
** The transform works in place on UTF-16 units.  Mode 1 inverts every unit; mode 2 does the same
** but leaves line breaks readable; mode 3 is a keyed 16-bit mixing of the TEA family, the only
** mode the driver uses.  Any other mode leaves the units unchanged.
**
** The stored form is the marker RT_DSN_SCRAMBLED_MARKER, the mode-3 units as four upper-case hex
** digits each (high digit first), and the closing RT_DSN_SCRAMBLED_END.  The closing unit is
** there because readers cut long values (libodbcinst cuts its lines): a cut stored form loses it
** and is then taken as plain text, never unscrambled into garbage.  Printable ASCII, because odbc.ini is a text file
** and a transformed unit may be 0, a line break, or half a surrogate pair; a marker that is not a
** blank, because the installer library strips leading blanks when it writes and when it reads.
** The writer always produces this form, even for a value that itself begins with the marker, so a
** value passed to it never comes back unchanged; the reader takes exactly this form and returns
** any other text as it is.
*/
#ifndef HXUTILW_DSNSCRAM_H
#define HXUTILW_DSNSCRAM_H

#include <cstdint>

#include "hxutilw/rtstrw.h"

enum DsnScrambleMode : int {
  DsnScrambleInvert = 1,
  DsnScrambleInvertKeepBreaks = 2,
  DsnScrambleKeyed = 3,
};

/* Says what the value is to whoever opens the file. */
#define RT_DSN_SCRAMBLED_MARKER u"~obfuscated~"
constexpr uint32_t RT_DSN_SCRAMBLED_MARKER_LENGTH = 12;
constexpr char16_t RT_DSN_SCRAMBLED_END = u'~';

/* callerKey: null for the built-in key, or a terminated text whose first 14 units (and a
** terminator) are copied over the beginning of the built-in key. */
void scrambleDsnValue(char16_t* units, uint32_t count, int mode, const char16_t* callerKey);
void unscrambleDsnValue(char16_t* units, uint32_t count, int mode, const char16_t* callerKey);

/* stored = marker + hex of the value scrambled in mode 3 with the built-in key + closing unit.  0, or 1 after an
** allocation failure (stored then holds nothing of the value). */
int dsnValueToStored(const char16_t* plain, uint32_t count, RtStringW& stored);
/* 1 when text is exactly a stored form: the marker, a multiple of four hex digits, the closing
** unit. */
int dsnValueIsStored(const char16_t* text, uint32_t count);
/* plain = the value behind a stored form, or text as it is when it is no stored form; scrambled
** (may be null) receives which.  0, or 1 after an allocation failure. */
int dsnValueFromStored(const char16_t* text, uint32_t count, RtStringW& plain, int* scrambled);

#endif
