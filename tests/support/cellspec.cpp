/*
 * Turns a text list of cells into a compiled program and saves it as an image. Once
 * start_compiling_process has set up memory, decimal constants and token tables, each line goes to
 * store_line, which wraps it in a reader and lets store pick the building operation by the first
 * word. The reader's bad flag carries a parse failure back to store_line, while negative statuses
 * from the building operations pass through unchanged.
 */
#include "support/cellspec.h"

#include <sstream>

#include "codegen/class_generator.h"
#include "foundation/catalogue.h"
#include "foundation/designation.h"
#include "foundation/memgroup.h"
#include "foundation/tvf.h"
#include "interchange/register.h"
#include "interp/progctx.h"
#include "server/security.h"
#include "store/build.h"
#include "store/grctx.h"
#include "store/image.h"
#include "store/toktab.h"
#include "store/ydata_scanner.h"
#include "tables/zqsm.h"
#include "values/dcb.h"

namespace cellspec {

namespace {

struct reader {
    std::istringstream in;
    bool bad = false;

    // After a failed read the stream stays failed, so later calls give 0 and bad stays set; a
    // caller can read a whole row of fields and test once.
    int32_t field() {
        long long v = 0;
        if (!(in >> v)) bad = true;
        return static_cast<int32_t>(v);
    }
    std::string rest() {
        std::string text;
        std::getline(in >> std::ws, text);
        return text;
    }
};

int store(grctx* p, reader& r, const std::string& kind) {
    if (kind == "entry") {
        p->gr_entry = r.field();
        return 0;
    }
    if (kind == "exp") {
        // Separate declarators are initialised left to right, an order function arguments would
        // not guarantee. The line's order differs from that of stfexp: "exp 7 1 0 2 3 4" arrives
        // as code 7, object 0, header 2, tail 3, type 1, next 4.
        const int32_t code = r.field(), type = r.field(), object = r.field(), header = r.field(),
                      tail = r.field(), next = r.field();
        return r.bad ? 0 : stfexp(p, code, object, header, tail, type, next);
    }
    if (kind == "ins") {
        const int32_t code = r.field(), flag = r.field(), next = r.field(), e1 = r.field(),
                      e2 = r.field(), e3 = r.field();
        const s_pos pos{r.field(), r.field()};
        if (r.bad) return 0;
        const int st = stfins(p, code, e1, e2, e3, flag, next);
        return st < 0 ? st : st_cel(&p->gr_ist, &pos, 1);
    }
    if (kind == "base") {
        // With no instruction stored yet there is no position 0 to write to, so room for one is
        // made first.
        if (p->gr_ist.gc_data == nullptr) {
            const int st = gc_ext(&p->gr_ist, 1);
            if (st < 0) return st;
        }
        gt_ist(p, 0)->t_line = r.field();
        return 0;
    }
    if (kind == "int") return stfint(p, r.field());
    if (kind == "i64") {
        // The reader's field would cut the value to 32 bits, so the number is read here in full.
        long long v = 0;
        if (!(r.in >> v)) r.bad = true;
        return stflargeint(p, v);
    }
    if (kind == "dcb") {
        s_dcb d;
        const int st = strdcb(&d, r.rest().c_str());
        return st < 0 ? st : stfdcb(p, &d);
    }
    if (kind == "str") return stfstr(p, r.rest().c_str());
    if (kind == "ide") return stfide(p, r.rest().c_str());
    if (kind == "cla") {
        const s_cla c{r.field(), r.field()};
        return stfcla(p, &c);
    }
    if (kind == "cid") {
        s_cid c{r.field(), r.field(), {0, 0}};
        return stfcid(p, &c);
    }
    if (kind == "lab") {
        const int32_t name = r.field(), instruction = r.field(), member = r.field();
        return r.bad ? 0 : stfelb(p, name, instruction, member);
    }
    if (kind == "est") {
        const s_pos pos{r.field(), r.field()};
        return r.bad ? 0 : st_cel(&p->gr_est, &pos, 1);
    }
    // An unknown word counts as unreadable; returning 0 lets store_line reach its test of bad.
    r.bad = true;
    return 0;
}

}  // namespace

int start_compiling_process() {
    register_engine_layers();
    int st = ini_malloc(1 << 20);
    if (st >= 0) st = ini_nul();
    if (st >= 0) st = ini_tvf(8);
    if (st < 0) return st;
    selad(nullptr);
    IsWhitelistDisabled = true;
    ini_mess("ENG");
    st = cstdcb();
    if (st >= 0) st = iniTokTab();
    if (st >= 0) st = iniTokTabYdata();
    return st;
}

int store_line(grctx* program, const std::string& line, std::string* why) {
    reader r{std::istringstream(line)};
    std::string kind;
    r.in >> kind;
    if (kind.empty() || kind[0] == '#') return 0;
    const int st = store(program, r, kind);
    // A failed building operation is reported ahead of a bad line, and *why is then left
    // untouched.
    if (st < 0) return st;
    if (r.bad) {
        *why = "cannot read the cell line: " + line;
        return 1;
    }
    return 0;
}

int save(const s_chf* file, const grctx* program, const save_options& o) {
    const unsigned char zero[16] = {};
    return Grammar_save(file, program, o.type, o.release, o.head.c_str(),
                        o.type == 's' ? zero : nullptr, o.text.c_str(), o.untrusted);
}

}  // namespace cellspec
