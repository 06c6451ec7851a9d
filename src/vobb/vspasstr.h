/*
** vspasstr: the names of the protocol verbs as the client core prints them in traces and
** diagnostics.  The names are part of those texts and are kept exactly, misspellings included.
*/
#ifndef VOBB_VSPASSTR_H
#define VOBB_VSPASSTR_H

#include <cstdint>

typedef int32_t VSP_Verb;

/* The verb's name, or defaultText for a number without one (1-49 and 500, 501, 504, 505,
** 509-511 have names). */
const char* VSP_VerbAsString(VSP_Verb verb, const char* defaultText);

#endif
