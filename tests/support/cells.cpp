#include "support/cells.h"

#include <cstdio>
#include <memory>
#include <sstream>

#include "eval/calc.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "foundation/uuid.h"
#include "store/build.h"
#include "store/grctx.h"
#include "values/convert.h"
#include "values/date.h"
#include "values/dcb.h"

namespace tvltest {

int eval_engine_start() {
    static const int st = [] {
        int r = ini_malloc(1 << 16);
        if (r == 0) r = cstdcb();
        Calculator = general_calculator();
        return r;
    }();
    return st;
}

namespace {

std::string escaped(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 32 || c == 127) {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02X", c);
            out += b;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string value_text(res_u* v) {
    char b[64] = {};
    switch (v->type) {
    case TYP_BOOLEAN: return std::to_string(v->bool_val);
    case TYP_INTEGER:
    case TYP_HANDLE: return std::to_string(v->int_val);
    case TYP_DOUBLE: std::snprintf(b, sizeof b, "%.15g", v->dbl_val); return b;
    case TYP_DECIMAL: {
        tvl::result copy{};
        copy.type = TYP_DECIMAL;
        copy.dcb_val = v->dcb_val;
        nbtostu(reinterpret_cast<res_u*>(&copy));
        std::string s = copy.toString();
        copy.releaseGroup();
        return s;
    }
    case TYP_DATE: {
        char16_t d[256] = {};
        toolddate(v->date_val, d);
        std::string s;
        for (int i = 0; d[i] != 0; ++i) s += static_cast<char>(d[i]);
        return s;
    }
    case TYP_DATETIME: return std::to_string(v->dtm_val);
    case TYP_UUIDENT: {
        char text[UUID_TEXT_SIZE];
        tvluuid2str(v->uuid_val, text);
        return text;
    }
    case TYP_CHARU:
    case TYP_CLBFILE: return escaped(reinterpret_cast<tvl::result*>(v)->toString());
    default: return "?";
    }
}

// A program in its own group, freed with it.
struct program {
    uint32_t group = 0;
    grctx* p = nullptr;
    program() {
        group = tvg_get(nullptr, nullptr, tvg::SCRIPTS, "cells program");
        if (group == 0) return;
        p = static_cast<grctx*>(tvg_malloc(group, sizeof(grctx)));
        if (p != nullptr && init_pt_exp(p, group) != 0) p = nullptr;
    }
    ~program() {
        if (group == 0) return;
        tvg_unlock(group);
        tvg_free(group);
    }
    program(const program&) = delete;
    program& operator=(const program&) = delete;
};

bool store_line(grctx* p, const std::string& verb, const std::string& rest) {
    std::istringstream in(rest);
    if (verb == "int") {
        long long v;
        if (!(in >> v)) return false;
        const int32_t cell = static_cast<int32_t>(v);
        return st_cel(&p->gr_int, &cell, 1) > 0;
    }
    if (verb == "dcb") {
        s_dcb d{};
        if (strdcb(&d, rest.c_str()) < 0) return false;
        return st_cel(&p->gr_dcb, &d, 1) > 0;
    }
    if (verb == "str") {
        std::u16string units;
        for (unsigned char c : rest) units += static_cast<char16_t>(c);
        units += u'\0';
        return st_cel(&p->gr_stu, units.data(), static_cast<int>(units.size())) > 0;
    }
    if (verb == "exp") {
        s_exp e{};
        if (!(in >> e.code >> e.type >> e.objectId >> e.header >> e.tail >> e.next)) return false;
        return st_cel(&p->gr_exp, &e, 1) > 0;
    }
    return false;
}

}  // namespace

std::string eval_line(grctx* program, int node) {
    raz_err();
    tvl::result value{};
    res_u* v = reinterpret_cast<res_u*>(&value);
    const int st = evalue(v, program, node);
    std::string line;
    if (st < 0) {
        line = "E=" + std::to_string(-st) + " M=" + escaped(Errmes);
    } else {
        line = "T=" + std::to_string(st) + " V=" + value_text(v);
        if (Errtvl != 0) line += " R=" + std::to_string(Errtvl);
    }
    value.releaseGroup();
    raz_err();
    return line;
}

std::vector<cells_row> run_cells(std::istream& in) {
    std::vector<cells_row> rows;
    std::string name = "(none)";
    auto prog = std::make_unique<program>();
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty() || line.rfind("# ", 0) == 0 || line == "#") continue;
        const std::string where = "case " + name + ", line " + std::to_string(number);
        const size_t space = line.find(' ');
        const std::string verb = line.substr(0, space);
        const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
        if (verb == "case") {
            name = rest;
            prog = std::make_unique<program>();
            continue;
        }
        if (verb == "=>") {
            if (!rows.empty() && rows.back().expected.empty()) rows.back().expected = rest;
            else rows.push_back({where, "BAD " + line, ""});
            continue;
        }
        if (prog->p == nullptr) {
            rows.push_back({where, "BAD no program", ""});
            continue;
        }
        if (verb == "eval") {
            int node = 0;
            std::istringstream n(rest);
            if (!(n >> node)) {
                rows.push_back({where, "BAD " + line, ""});
                continue;
            }
            rows.push_back({where, eval_line(prog->p, node), ""});
            continue;
        }
        if (!store_line(prog->p, verb, rest)) rows.push_back({where, "BAD " + line, ""});
    }
    return rows;
}

}  // namespace tvltest
