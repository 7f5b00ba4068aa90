// Building a compiled program from a text list of cells, one cell per line, through the
// building operations, and saving it as an image file. Shared by the test drivers that write
// images (compile_probe build, maskgen).
//
// Lines (blank lines and lines starting with '#' are skipped):
//   entry N                            the entry node
//   exp CODE TYPE OBJECTID HEADER TAIL NEXT
//   ins CODE FLAG NEXT ELT1 ELT2 ELT3 LINE COLUMN   an instruction and its position
//   base LINE                          t_line of instruction position 0
//   int V | i64 V | dcb TEXT | str TEXT | ide NAME
//   cla CLASS SCLASS | cid CLASS IDEN | lab NAME INSTRUCTION MEMBER | est LINE COLUMN
#pragma once

#include <string>

struct grctx;
struct s_chf;

namespace cellspec {

// Stores the cell of one line. 0, minus the building operation's error, or 1 with *why set for
// a line it cannot read.
int store_line(grctx* program, const std::string& line, std::string* why);

struct save_options {
    char type = 't';
    char release = 'S';
    std::string head;
    bool untrusted = false;
    std::string text;  // the header's short text (at most 8 characters kept)
};
// Saves the program as an image file (a class script gets a zero digest).
int save(const s_chf* file, const grctx* program, const save_options& options);

}  // namespace cellspec
