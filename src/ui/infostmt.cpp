// Information texts and images of the current window, formulas and free fields of named boxes.
#include <array>
#include <string>

#include "eval/deflist.h"
#include "foundation/errors.h"
#include "interp/cells.h"
#include "interp/value.h"
#include "store/grctx.h"
#include "store/toktab.h"
#include "ui/dlgstmt.h"
#include "ui/inputbox.h"
#include "ui/stmtargs.h"
#include "ui/terminal.h"
#include "ui/uireq.h"
#include "values/result.h"

namespace {

// Box names of formulas and fields, in characters.
constexpr int FIELD_BOX_NAME = 8;
// Texts of the information and field requests: UTF-16 units, and 8-bit or UTF-8 bytes.
constexpr size_t TEXT_UNITS = 256;
constexpr size_t TEXT_BYTES = 256;

// The operand at node, required: error 5 when absent.
int required(int node, const char* function, int line) {
    return node != 0 ? 0 : err_tvl(5, "%s:%d.%s", "src/ui/dlgstmt", line, function);
}

// The text at node for a request, at most TEXT_UNITS units; a value that is no text is error 10
// naming the statement.
int statement_text(grctx* program, int node, int code, std::u16string* out) {
    const int rc = text16_at(program, node, out, TEXT_UNITS);
    if (rc == 1) return err_tvl(10, "%s", recup_tok(3, code));
    return rc < 0 ? rc : 0;
}

// 8-bit text of UTF-16 units: each unit's low byte, at most `most` bytes.
std::string eight_bit(const std::u16string& text, size_t most) {
    std::string out;
    for (const char16_t unit : text) {
        if (out.size() == most) break;
        out.push_back(static_cast<char>(unit & 0xFF));
    }
    return out;
}

// A required text (at most 256 units) and a required integer: error 5 for a missing one, 10
// for a text operand that gives no text.
int text_and_number(grctx* program, int text_node, int number_node, const char* function,
                    std::u16string* text, int* number) {
    int rc = required(text_node, function, __LINE__);
    if (rc < 0) return rc;
    rc = text16_at(program, text_node, text, TEXT_UNITS);
    if (rc == 1) return operand_error(function, __LINE__);
    if (rc < 0) return rc;
    if ((rc = required(number_node, function, __LINE__)) < 0) return rc;
    return integer_at(program, number_node, number);
}

}  // namespace

int inftxt_i(res_u*, grctx* program, int node) {
    const s_ins* ins = ins_at(program, node, "inftxt_i");
    if (ins == nullptr) return recorded();
    std::u16string text;
    int number = 0;
    if (const int rc = text_and_number(program, ins->elt1, ins->elt2, "inftxt_i", &text, &number);
        rc < 0)
        return rc;
    infinf(0, number, text.c_str(), 0, u"");
    return ins->next;
}

int infimg_i(res_u*, grctx* program, int node) {
    const s_ins* ins = ins_at(program, node, "infimg_i");
    if (ins == nullptr) return recorded();
    std::u16string name;
    int image = 0;
    if (const int rc = text_and_number(program, ins->elt2, ins->elt1, "infimg_i", &name, &image);
        rc < 0)
        return rc;
    int value = 0;
    if (ins->elt3 != 0 && integer_at(program, ins->elt3, &value) < 0) {
        raz_err();
        value = 0;
    }
    infinf(0, value, u"", image, name.c_str());
    return ins->next;
}

int formul(const char* box_name, const char* formula) {
    const int box = obifnot(box_name, 0, 0, 0, Pror.pr_level);
    if (box < 0) return box;
    const int st = ou_frm(box, formula);
    return st < 0 ? st : 0;
}

int champs(const char* box_name, const char* text, const char* data, const char16_t* text16,
           int value, const char16_t* help1, const char16_t* help2) {
    const int box = finpob(box_name);
    if (box < 0) return box;
    const int st = ou_fld(box, text, data, text16, value, help1, help2);
    return st < 0 ? st : 0;
}

int formule_i(res_u*, grctx* program, int node) {
    const s_ins* ins = ins_at(program, node, "formule_i");
    if (ins == nullptr) return recorded();
    char name[FIELD_BOX_NAME + 1];
    int rc = plain_name(program, ins->elt1, name, FIELD_BOX_NAME);
    if (rc < 0) return rc;
    std::string formula;
    if (ins->elt2 == 0) return err_tvl(10, "%s", recup_tok(3, ins->code));
    {
        owned_value value;
        if ((rc = evalue(value.get(), program, ins->elt2)) < 0) return rc;
        if (value.v.type != TYP_CHAR && value.v.type != TYP_CLBFILE)
            return err_tvl(10, "%s", recup_tok(3, ins->code));
        if ((rc = resultToUtf8(value.get(), &formula)) < 0) return rc;
    }
    cut_utf8(&formula, TEXT_BYTES);
    // The box entry is found or made again; a box layer that refuses it leaves its error kept.
    formul(name, formula.c_str());
    return ins->next;
}

int field_i(res_u*, grctx* program, int node) {
    const s_ins* ins = ins_at(program, node, "field_i");
    if (ins == nullptr) return recorded();
    char name[FIELD_BOX_NAME + 1];
    int rc = plain_name(program, ins->elt1, name, FIELD_BOX_NAME);
    if (rc < 0) return rc;
    int number = 0;
    std::array<std::u16string, 5> texts;
    const int most = static_cast<int>(program->gr_exp.gc_cmx);
    int at = ins->elt2;
    for (int k = 0; at != 0 && k < 6 && k < most; ++k) {
        const s_exp* cell = exp_at(program, at, "field_i");
        if (cell == nullptr) return recorded();
        const int next = cell->next;
        if (k == 0) rc = integer_at(program, at, &number);
        else rc = statement_text(program, at, ins->code, &texts[k - 1]);
        if (rc < 0) return rc;
        at = next;
    }
    const std::string text = eight_bit(texts[0], TEXT_BYTES), data = eight_bit(texts[1], TEXT_BYTES);
    // An unknown box keeps its error 36 recorded; the program goes on.
    champs(name, text.c_str(), data.c_str(), texts[2].c_str(), number, texts[3].c_str(),
           texts[4].c_str());
    return ins->next;
}
