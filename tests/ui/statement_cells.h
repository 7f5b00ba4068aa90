// Operand cells of a statement written by hand into a scratch program of their own, as the
// compilers lay them: designations by variable name or by zone numbers, integer and text literals.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/grctx.h"
#include "support/scratch_program.h"
#include "ui/designation_cells.h"

namespace tvltest {

struct statement_cells : scratch_program {
    using scratch_program::scratch_program;

    int name_cell(const char* name) { return designation_cells{program}.name(name); }
    int numbers_cell(int first, int last) { return designation_cells{program}.numbers(first, last); }
    // An Integer literal.
    int integer_cell(int value) {
        const int32_t n = value;
        const s_exp cell{302, 0, st_cel(&program->gr_int, &n, 1), 0, 0, 0};
        return st_cel(&program->gr_exp, &cell, 1);
    }
    // String literals chained by their next links: the first one's cell.
    int text_cells(const std::vector<std::string>& texts) {
        int first = 0, previous = 0;
        for (const std::string& t : texts) {
            const std::u16string units(t.begin(), t.end());
            // A string literal: its units from the next constant on, zero-terminated.
            const int at = static_cast<int>(program->gr_stu.gc_cmx) + 1;
            st_cel(&program->gr_stu, units.c_str(), static_cast<int>(units.size()) + 1);
            const s_exp cell{306, 0, at, 0, 0, 0};
            const int n = st_cel(&program->gr_exp, &cell, 1);
            if (previous != 0) gt_exp(program, previous)->next = n;
            if (first == 0) first = n;
            previous = n;
        }
        return first;
    }
};

}  // namespace tvltest
