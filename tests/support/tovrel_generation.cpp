// The listing of a compiled program and the builder of the test generator.
#include "support/tovrel_generation.h"

#include <cstdio>
#include <cstring>

#include "foundation/encodings.h"
#include "store/codenames.h"
#include "values/dcb.h"

namespace tvltest {

namespace {

// Name positions below this hold the class letters every program starts with.
constexpr uint32_t FIRST_NAME = 21;
// Class cells below this are the predefined classes every program starts with.
constexpr uint32_t FIRST_CLASS = 11;

// A code's name, "-" for a code the tables do not name.
const char* code_name(const char* name) { return name != nullptr ? name : "-"; }

// Formats through a fixed buffer: one call adds at most 511 characters, and anything longer is
// cut, its newline included.
void line(std::string& out, const char* format, auto... values) {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, format, values...);
    out += buffer;
}

}  // namespace

// Creates and opens a builder on first use only; later calls return the same one, so its state
// carries over between them.
grammar::Grammar& TovrelTestGenerator::builder() {
    if (!grammar) {
        grammar = std::make_unique<grammar::Grammar>(nullptr);
        grammar->open();
    }
    return *grammar;
}

// The status is printed as the caller gives it, not derived from the program. In every container
// gc_cmx is the last index in use, hence the inclusive bounds, and cell 0 is not listed.
std::string program_listing(const grctx* p, int status) {
    std::string out;
    line(out, "STATUS %d\n", status);
    for (uint32_t i = 1; i <= p->gr_exp.gc_cmx; ++i) out += expression_listing(p, i);
    for (uint32_t i = 1; i <= p->gr_ins.gc_cmx; ++i) out += instruction_listing(p, i);
    for (uint32_t i = 1; i <= p->gr_int.gc_cmx; ++i)
        line(out, "INT %u %d\n", i, gt_int(p, static_cast<int>(i)));
    for (uint32_t i = 1; i <= p->gr_dcb.gc_cmx; ++i) {
        const auto* d = reinterpret_cast<const s_dcb*>(p->gr_dcb.gc_data) + i;
        char text[DCB_MAX_TEXT + 1] = "";
        // A constant that cannot be converted is listed as "?", so its line and index still
        // appear. Leading spaces are skipped below, which keeps padding out of the comparison.
        if (dcbstr(d, text, 40) < 0) std::strcpy(text, "?");
        const char* start = text;
        while (*start == ' ') ++start;
        line(out, "DCB %u %s\n", i, start);
    }
    const auto* units = reinterpret_cast<const char16_t*>(p->gr_stu.gc_data);
    // Strings lie end to end, each closed by a zero unit, and are listed by start position: "ab"
    // at 1 has its zero at 3, so the next starts at 4. The bound on end stops the scan at the last
    // unit in use.
    for (uint32_t pos = 1; pos <= p->gr_stu.gc_cmx;) {
        const std::string text = char16tostring(units + pos);
        uint32_t end = pos;
        while (end <= p->gr_stu.gc_cmx && units[end] != 0) ++end;
        line(out, "STR %u %s\n", pos, text.c_str());
        pos = end + 1;
    }
    for (uint32_t pos = FIRST_NAME; pos <= p->gr_ide.gc_cmx;) {
        const char* name = gt_cide(p, static_cast<int>(pos));
        line(out, "NAME %u %s\n", pos, name);
        // Steps over the name and its zero byte: a two-letter name at 21 puts the next one at 24.
        pos += static_cast<uint32_t>(std::strlen(name)) + 1;
    }
    for (uint32_t i = FIRST_CLASS; i <= p->gr_cla.gc_cmx; ++i) {
        const s_cla* c = gt_cla(p, static_cast<int>(i));
        line(out, "CLA %u %d %d\n", i, c->ca_class, c->ca_sclas);
    }
    for (uint32_t i = 1; i <= p->gr_cid.gc_cmx; ++i) {
        const s_cid* c = gt_cid(p, static_cast<int>(i));
        line(out, "CID %u %d %d\n", i, c->ci_class, c->ci_iden);
    }
    for (uint32_t i = 1; i <= p->gr_la.gc_cmx; ++i) {
        const auto* l = reinterpret_cast<const s_lab*>(p->gr_la.gc_data) + i;
        line(out, "LAB %u %d %d %d\n", i, l->l_id, l->l_no, l->l_mid);
    }
    line(out, "ENTRY %d\n", p->gr_entry);
    return out;
}

std::string expression_listing(const grctx* p, uint32_t i) {
    const s_exp* e = gt_exp(p, static_cast<int>(i));
    std::string out;
    // The "-" for an unnamed code keeps the number of columns constant.
    line(out, "E %u %d %d %d %d %d %d %s\n", i, e->code, e->type, e->objectId, e->header, e->tail,
         e->next, code_name(expression_code_name(e->code)));
    return out;
}

std::string instruction_listing(const grctx* p, uint32_t i) {
    const s_ins* c = gt_ins(p, static_cast<int>(i));
    // The line table may be absent or shorter than the instruction table, so both are checked
    // before gt_ist is read; otherwise the line is given as 0.
    const bool placed = p->gr_ist.gc_data != nullptr && i <= p->gr_ist.gc_cmx;
    std::string out;
    line(out, "I %u %d %d %d %d %d %d %s line %d\n", i, c->code, c->flag, c->next, c->elt1,
         c->elt2, c->elt3, code_name(statement_code_name(c->code)),
         placed ? gt_ist(p, static_cast<int>(i))->t_line : 0);
    return out;
}

}  // namespace tvltest
