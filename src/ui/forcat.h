// Formatting a value for a field of a given format, and checking on the way that it fits: a date
// typed as digits becomes a date, a number typed as text a number, a text is checked position by
// position against its template, a list index becomes its label.
#pragma once

#include "ui/inpfmt.h"

struct res_u;

// Statuses besides 0 and the recorded internal errors: the value does not fit the format, and
// a number does not fit its template. Neither is recorded as an error.
inline constexpr int FORCAT_MISFIT = -70;
inline constexpr int FORCAT_OVERFLOW = -13;
// The raw marker: a UTF-16 Char value that starts with it is taken as typed.
inline constexpr char16_t Crbrut = 7;

// Formats the value under the format text into out, which holds `capacity` units with the
// terminator (what does not fit is cut); *mode 1 only converts and checks. The value may be
// converted in place. An empty out when a character is refused.
int for_cat(char16_t* out, int capacity, res_u* value, const char* text, const int* mode,
            const s_fpa* set);
// Writes a date's characters for the record's expanded template into its value text; a template
// letter it does not know leaves the value text empty.
void fmdate(s_inp* record, int year, int month, int day, int hour, int minute, int second,
            const s_fpa* set);
