// The table-server trace switch: while Tvltrs is non-zero the interpreter writes the position of
// the statement being run into Srvtrs as "program(line)", for the table-server traces.
#pragma once

extern int Tvltrs;
extern char Srvtrs[256];
