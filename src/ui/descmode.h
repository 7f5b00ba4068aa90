// Object-description mode: Setmode switches screen statements to handlers that, instead of
// talking to the client, append one row per statement to program variables describing what the
// statement would have shown; Setmode without operand switches them back. The variables are
// found by name in the current class of the letter V: a row counter (element 0) and eight arrays
// indexed by the row number.
#pragma once

#include "store/grctx.h"
#include "values/result.h"

// The names of the counter and of the eight row arrays, 64 characters each at most.
inline constexpr int DESCRIPTION_NAMES = 9;
inline constexpr int DESCRIPTION_NAME_SIZE = 65;
extern char Itdvnm[DESCRIPTION_NAMES][DESCRIPTION_NAME_SIZE];

// Appends a row at the counter's value n: the abbreviation, zone and com texts (UTF-8), then the
// index, action, rng, cod and rac integers, each at index n, and then n + 1 into the counter. A
// counter that cannot be read writes nothing; the first write that fails ends the row; every
// error is cleared. 0.
int majvarsap(int action, const char* abbreviation, const char* zone, int index, const char* com,
              int rng, int cod, int rac);

// Setmode (132): with a list of names, switches the described statements to their description
// handlers and renames the variables from the counter on (up to nine plain names); without, puts
// back the installed handlers of those statements. The next node.
int intradon_i(res_u* result, grctx* program, int node);

// Description handlers: Inftxt (160; the text, then the integer), Infimg (161; the image number,
// then its name), Boxact (144) and Boxclr (143), Enable (64) and Disable (65), Additm (53) and
// Addmen (156). Each returns the next node or minus an error.
int intradtxt_i(res_u* result, grctx* program, int node);
int intradimg_i(res_u* result, grctx* program, int node);
int intradbxa_i(res_u* result, grctx* program, int node);
int intradgrs_i(res_u* result, grctx* program, int node);
int intraditm_i(res_u* result, grctx* program, int node);
// Zone statements (Affzo 23, Effzo 25, Dspzo 105, Grizo 34, Actzo 40, Diszo 131) on the page of
// p1 or the current mask: a row per designated zone (without a list one row for all), and the
// page's state changed as the statement would: Grizo, Actzo and Diszo set the entry and
// visibility maps, Effzo resets the values.
int intradsap_i(res_u* result, grctx* program, int node);
// Titcol (165): a row per title, for the shown columns of the designated grid from the start
// column on (the column named by the flag, else the first): the column's variable name, its
// number and the title.
int intradtcl_i(res_u* result, grctx* program, int node);
// Message boxes (Errbox 137, Wrnbox 138, Qstbox 139, Infbox 141): the title, the answer (the
// answer variable's value, 1 without one; the variable is given the same value) and the text
// parts each after a line feed, at most 512 characters in 8 bits, without the first line feed.
// Without text parts nothing is written.
int intradbox_i(res_u* result, grctx* program, int node);

// Registers Setmode in the statement table.
int register_description_mode();
