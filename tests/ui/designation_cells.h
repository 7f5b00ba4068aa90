// Zone designation cells of a compiled program as the compilers write them: a variable name
// (with a line), a variable reference, a range of names, zone numbers first..last, a computed text, and lists of them.
#pragma once

#include <cstring>
#include <initializer_list>
#include <string>

#include "store/grctx.h"

namespace tvltest {

struct designation_cells {
    grctx* program;

    int ide(const char* name) const {
        return st_cel(&program->gr_ide, name, static_cast<int>(std::strlen(name)) + 1);
    }
    // A name; a line of 0 or more is its index, an integer literal in the type field.
    int name(const char* variable, int line = -1) const {
        int type = 0;
        if (line >= 0) {
            const int n = st_cel(&program->gr_int, &line, 1);
            const s_exp literal{302, 0, n, 0, 0, 0};
            type = st_cel(&program->gr_exp, &literal, 1);
        }
        const s_exp cell{313, type, ide(variable), 0, 0, 0};
        return st_cel(&program->gr_exp, &cell, 1);
    }
    // A variable reference without class or index.
    int variable(const char* name) const {
        const s_cid identifier{0, ide(name), {0, 0}};
        const s_exp cell{309, 0, st_cel(&program->gr_cid, &identifier, 1), 0, 0, 0};
        return st_cel(&program->gr_exp, &cell, 1);
    }
    int range(const char* header, const char* tail) const {
        const s_exp cell{313, 0, 0, ide(header), ide(tail), 0};
        return st_cel(&program->gr_exp, &cell, 1);
    }
    int numbers(int first, int last) const {
        const int32_t values[] = {first, last};
        const int n = st_cel(&program->gr_int, values, 2);
        const s_exp cell{302, 0, 0, n, n + 1, 0};
        return st_cel(&program->gr_exp, &cell, 1);
    }
    // "=" and a string literal of the text.
    int computed(const std::string& text) const {
        const std::u16string units(text.begin(), text.end());
        const int at = static_cast<int>(program->gr_stu.gc_cmx) + 1;
        st_cel(&program->gr_stu, units.c_str(), static_cast<int>(units.size()) + 1);
        const s_exp literal{306, 0, at, 0, 0, 0};
        const s_exp cell{312, 0, st_cel(&program->gr_exp, &literal, 1), 0, 0, 0};
        return st_cel(&program->gr_exp, &cell, 1);
    }
    // Chains the cells through their next field; the first one.
    int list(std::initializer_list<int> cells) const {
        int previous = 0;
        for (const int c : cells) {
            if (previous != 0) gt_exp(program, previous)->next = c;
            previous = c;
        }
        return cells.size() != 0 ? *cells.begin() : 0;
    }
};

}  // namespace tvltest
