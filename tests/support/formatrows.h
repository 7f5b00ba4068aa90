// Tables of input-format cases written as tab-separated rows (tests/ui/rows/*.tsv), run in the
// test programs and by `uihost forcat --table`. A row is NAME <TAB> OPERATION <TAB> inputs...
// <TAB> expected outputs...; blank lines and lines starting with '#' are skipped. Texts take the
// escapes of tvltest::unescape. The operations and their fields:
//   sep_tf   TEXT TYPE LENGTH            -> OPTIONS TEMPLATE KIND
//   forgeant OPTIONS TEMPLATE            -> EXPANDED(* not compared) POSITIONS TOTAL DECIMAL ALL_F
//   ver_in   TEMPLATE_CHAR TYPED         -> STORED STORED_UNDER_A   (a character, 0xHHHH or 0)
//   for_cat  KIND VALUE FORMAT           -> SHOWN STATUS ERROR
// KIND is integer, number, text, char, date, no_date or datetime (a date value as yyyymmdd).
#pragma once

#include <istream>
#include <string>
#include <vector>

#include "values/result.h"

namespace tvltest {

struct format_row {
    int line = 0;
    std::string name;
    std::vector<std::string> fields;  // the operation, then its inputs and expected outputs
};

// The rows of a table; a line with a wrong number of fields for its operation is kept, and
// running it reports the fault.
std::vector<format_row> read_format_rows(std::istream& in);
// The rows of a file of tests/ui/rows (its name only); none when it cannot be read.
std::vector<format_row> format_rows_of(const std::string& path);

// Makes the value of a for_cat row of the kind from its text (the runtime started); false when
// the text is no value of that kind.
bool make_format_value(tvl::result& r, const std::string& kind, const std::string& text);

// Runs one row in this process (the runtime started): empty when it gives what it expects, else
// what it gave and what it wanted.
std::string run_format_row(const format_row& row);

}  // namespace tvltest
