// The table-server trace switch: while Tvltrs is non-zero the interpreter writes the position of
// the statement being run into Srvtrs as "program(line)", for the table-server traces.
#pragma once

extern int Tvltrs;
extern char Srvtrs[256];

// Switches the table-server trace on when a text is given (null: off) and empties the position
// text. The new switch: 1 or 0.
int settrs(const char* text);
