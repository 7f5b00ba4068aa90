// A row of a statement table run as a treatment in a UI session: the statements of label MAIN,
// the client stand-in's log it must give, the engine's exit status and the answers the client
// gives, at a protocol version, through one compiler or both.
#pragma once

#include <ostream>

namespace tvltest {

// Which compilers a row runs through: the legacy grammar (release R), the treatment-script
// compiler (release S), or both.
enum class Through { Both, Legacy, Script };

struct StatementRow {
    const char* name;
    const char* source;   // the statements of label MAIN
    const char* golden;   // the log between window 1's title and the session end
    int status = 0;       // the engine's exit status: 0, or the code of the error shown
    const char* answers = "";
    const char* line2 = "150005";  // start-up line 2: protocol version 2
    Through through = Through::Both;
};

inline void PrintTo(const StatementRow& row, std::ostream* os) { *os << row.name; }

}  // namespace tvltest
