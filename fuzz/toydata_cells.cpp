// Fuzz target: the bytes as the expression cells of a compiled condition (24 bytes each, operand
// fields folded so that most name cells of the program), beside references to two listed fields
// and constants of each kind, among them texts and patterns holding quotes and line ends; every
// cell is translated by toydata into a YData filter text. Cycles, cells outside the program and
// codes without handlers must end in an error. Property: a text that comes out holds no line end,
// the YData filter parser reads "@" and the text up to its last character, and every name it finds
// is one of the listed properties (the words of a constant that left its quotes would be names or
// stop the parser); and the temporary groups are all freed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "comm/classes.h"
#include "comm/varaccess.h"
#include "eval/calc.h"
#include "foundation/cbu.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "foundation/utf.h"
#include "interp/toydata.h"
#include "parser/grammar_exception.h"
#include "parser/node.h"
#include "parser/ydata_parser.h"
#include "store/build.h"
#include "store/grctx.h"
#include "tables/filsel.h"
#include "values/dcb.h"
#include "values/result.h"

#include "support.h"

namespace {

varan* Lists[2] = {nullptr, nullptr};

void put_text(varan* list, int16_t index, const char* text) {
    tvl::result v{};
    auto* r = reinterpret_cast<res_u*>(&v);
    if (resultAllocateVsu(r, static_cast<int>(std::strlen(text)) + 1, "fuzz") < 0 ||
        resultCopyString(r, text, static_cast<int>(std::strlen(text))) < 0)
        std::abort();
    v.type = TYP_CLBFILE;
    if (assign(list, &index, 1, r) < 0) std::abort();
    v.releaseGroup();
}

bool start() {
    tvlfuzz::start_compiler();
    if (obj_ini_malloc(1 << 16) < 0 || cbu_ini(512) < 0) std::abort();
    Calculator = general_calculator();
    Calc_max_steps = 100000;
    wh_ini();
    toydata_ini();
    const uint32_t group = tvg_get(nullptr, nullptr, tvg::VARIABLES, "fuzz lists");
    const int cls = gen_class(group, "L", 0, 4096, 4, 1, 0);
    if (cls <= 0) std::abort();
    const int16_t size = 2, low = 1;
    for (const char* name : {"D", "P"})
        if (cre_var(cls, name, TYP_CHAR, 40, &size, &low, 1, nullptr, 0, 0) < 0) std::abort();
    Lists[0] = cher_var(cls, "D");
    Lists[1] = cher_var(cls, "P");
    if (Lists[0] == nullptr || Lists[1] == nullptr) std::abort();
    put_text(Lists[0], 1, "[F:ITM]ITMREF");
    put_text(Lists[0], 2, "[F:ITM]QTY");
    put_text(Lists[1], 1, "itemRef");
    put_text(Lists[1], 2, "qty");
    return true;
}

// The texts of the program's constants.
const char16_t* const TEXTS[] = {u"AB*", u"a\"b", u"it's", u"x\"y'z", u"\"A?\"", u"\"A", u"l\nf",
                                 u"0123abcd-0000-4000-8000-00000000cafe"};

// A name of the tree that is none of the listed properties, or empty. The words of a text that
// left its quotes would be read as such names.
std::string foreign_name(const grammar::Node* node) {
    if (node == nullptr) return {};
    if (node->getTag() == "IDENT" && node->value.toString() != "ITEMREF" && node->value.toString() != "QTY")
        return "name " + node->value.toString();
    for (const auto& slot : grammar::Node::childSlots())
        if (std::string why = foreign_name(node->child(slot.id)); !why.empty()) return why;
    for (const auto& slot : grammar::Node::listSlots())
        if (const grammar::NodeList* list = node->list(slot.id))
            for (const grammar::Node* item : *list)
                if (std::string why = foreign_name(item); !why.empty()) return why;
    return {};
}

// Why the filter text is not one the YData parser reads whole with only the listed properties
// as names, or empty.
std::string filter_fault(const std::u16string& text) {
    if (text.find_first_of(u"\r\n") != std::u16string::npos) return "a line end";
    // The filters name the length function "length", which this parser's keyword table knows
    // as "len": it reads the filter with that one name put back to its own.
    std::string filter = convert::utf16::utf8(text);
    for (size_t at = 0; (at = filter.find("length(", at)) != std::string::npos; at += 4)
        filter.replace(at, 7, "len(");
    grammar::YDataParser parser;
    try {
        const grammar::Node* root = parser.parseGrammar("@" + filter);
        parser.eatSpaces();
        if (!parser.atEnd()) return "the parser stops at offset " + std::to_string(parser.pos);
        if (root->statements == nullptr || root->statements->size() != 1) return "no single expression";
        return foreign_name(root->statements->front()->exp);
    } catch (const grammar::grammar_exception& e) {
        return std::string("the parser refuses it: ") + e.what();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = start();
    (void)started;
    const size_t cells = size / sizeof(s_exp);
    if (cells == 0 || cells > 128) return 0;
    const uint32_t group = tvg_get(nullptr, nullptr, tvg::SCRIPTS, "fuzz");
    if (group == 0) std::abort();
    auto* p = static_cast<grctx*>(tvg_malloc(group, sizeof(grctx)));
    if (p == nullptr || init_pt_exp(p, group) != 0) std::abort();
    // [F:ITM]ITMREF (class cell of kind 6) and [F:ITM]QTY (class named by its letter).
    const int itm = stfide(p, "ITM");
    const s_cla kind{11, itm};
    const s_cla letter{stfide(p, "F"), itm};
    s_cid first{stfcla(p, &kind), stfide(p, "ITMREF"), {0, 0}};
    s_cid second{stfcla(p, &letter), stfide(p, "QTY"), {0, 0}};
    stfcid(p, &first);
    stfcid(p, &second);
    for (int32_t v : {0, 1, -1, 2147483647, 3068037}) stfint(p, v);
    for (const char* text : {"0", "2.5", "-2", "9.9E79", "1E-80", "4294967296"}) {
        s_dcb d{};
        strdcb(&d, text);
        st_cel(&p->gr_dcb, &d, 1);
    }
    for (const char16_t* text : TEXTS) stfstu(p, text);
    const int fold = static_cast<int>(cells) + 3;
    for (size_t i = 0; i < cells; ++i) {
        s_exp e;
        std::memcpy(&e, data + i * sizeof e, sizeof e);
        e.code = static_cast<int32_t>(static_cast<uint32_t>(e.code) % 400);
        e.objectId %= fold + 40;
        e.header %= fold;
        e.tail %= fold;
        e.type %= fold;
        e.next %= fold;
        if (st_cel(&p->gr_exp, &e, 1) < 0) std::abort();
    }
    const auto before = usemem();
    for (size_t n = 1; n <= cells; ++n) {
        std::u16string text;
        const int st = toydata_translate(p, static_cast<int>(n), Lists[0], Lists[1], &text);
        raz_err();
        if (st >= 0) {
            if (const std::string why = filter_fault(text); !why.empty()) {
                std::fprintf(stderr, "cell %zu: %s in %s\n", n, why.c_str(), convert::utf16::utf8(text).c_str());
                std::abort();
            }
        }
        if (usemem() != before) {
            std::fprintf(stderr, "cell %zu: memory is left behind\n", n);
            std::abort();
        }
    }
    tvg_unlock(group);
    tvg_free(group);
    return 0;
}
