// Message boxes, box activation and titles, help references and the enabling of numbered
// client objects.
#include <string>

#include "comm/sysvar.h"
#include "foundation/errors.h"
#include "interp/cells.h"
#include "interp/execute.h"
#include "interp/session_end.h"
#include "interp/value.h"
#include "store/grctx.h"
#include "store/toktab.h"
#include "ui/dlgstmt.h"
#include "ui/inputbox.h"
#include "ui/mkgrlin.h"
#include "ui/stmtargs.h"
#include "ui/window.h"
#include "values/convert.h"
#include "values/result.h"

namespace {

// reg_dialogue_statements binds these codes to their handlers, and boite_i, boxact_i and grise_i
// read the same codes back from the instruction to choose their variant.
constexpr int ERRBOX = 137, WRNBOX = 138, QSTBOX = 139, SELBOX = 140, INFBOX = 141,
              ENDBOX = 194, BOXCLR = 143, BOXACT = 144, HLPBOX = 136, TITLED = 146,
              ENABLE = 64, DISABLE = 65, INFTXT = 160, INFIMG = 161, FORMULA = 117, FIELD = 118,
              CHGSTL = 199, CHGTBK = 184, CHGTFD = 198, CHGTZN = 185, CHGFMT = 183, DISCOMBO = 155;
// The message box's text, in UTF-16 units.
constexpr size_t MESSAGE_UNITS = 255;
// Grey switches number the client's objects from 1,024 on.
constexpr uint32_t OBJECT_BASE = 1024;
// The main window the client start-up creates.
constexpr char MAIN_WINDOW[] = "_ad1";

// Gives 0 for a code that is no message box, which boite_i turns into error 26. SELBOX is left out
// because selb_i handles it.
int message_kind(int code) {
    switch (code) {
        case ERRBOX: return BOX_ERROR;
        case WRNBOX: return BOX_WARNING;
        case QSTBOX: return BOX_QUESTION;
        case INFBOX: return BOX_INFORMATION;
        case ENDBOX: return BOX_END;
        default: return 0;
    }
}

// Answers 1 and 3 are kept as 2, 4 and 5 as 1.
int mapped_answer(int answer) {
    // An answer of 2 falls to the default, so 1, 2 and 3 all end up as 2, while 0 or 6 is stored
    // unchanged.
    switch (answer) {
        case 1:
        case 3: return 2;
        case 4:
        case 5: return 1;
        default: return answer;
    }
}

// The text parts joined, each value in its text form, cut to the box's room.
int joined_text(grctx* program, int list, std::u16string* out) {
    out->clear();
    return for_each_value(program, list, "boite_i", [&](res_u* value) {
        // Text values are taken as they are. Others are converted in place first, and a failed
        // conversion hands its status back to the walk.
        if (value->type != TYP_CHAR && value->type != TYP_CLBFILE) {
            const int st = nbtostu(value);
            if (st < 0) return st;
        }
        // Parts past the limit are still converted but add nothing: with 250 units held, a part of
        // 10 is appended and cut back to 255, and the next part is skipped.
        if (out->size() < MESSAGE_UNITS) {
            out->append(resultToU16string(value));
            if (out->size() > MESSAGE_UNITS) out->resize(MESSAGE_UNITS);
        }
        return 0;
    });
}

}  // namespace

// Reads two chained expressions, the column being the one that follows the line. Both outputs are
// zeroed first, so a missing second expression leaves the column at 0.
int excoor(int* line, int* column, grctx* program, int node) {
    *line = *column = 0;
    const s_exp* first = exp_at(program, node, "excoor");
    if (first == nullptr) return recorded();
    const int second = first->next;
    int rc = integer_at(program, node, line);
    if (rc >= 0 && second != 0) rc = integer_at(program, second, column);
    return rc < 0 ? rc : 0;
}

// Gathers the box's title, text, option and proposed answer, shows it, and returns the next
// instruction or a negative status. The operand elt3 serves twice: its value is the proposal, and
// the answer is written back to it.
int boite_i(res_u*, grctx* program, int node) {
    const s_ins* ins = ins_at(program, node, "boite_i");
    if (ins == nullptr) return recorded();
    // With Velquist set the statement is skipped before its operands are evaluated, so the answer
    // variable keeps its value.
    if (Velquist != 0) return ins->next;
    const int kind = message_kind(ins->code);
    if (kind == 0) return err_tvl(26, "boite_i");
    const s_exp* box = exp_at(program, ins->elt1, "boite_i");
    if (box == nullptr) return recorded();
    int rc = 0;
    if (box->header != 0) {
        int line = 0, column = 0;
        if ((rc = excoor(&line, &column, program, box->header)) < 0) return rc;
    }
    std::u16string title;
    if (box->tail != 0) {
        rc = text16_at(program, box->tail, &title, MESSAGE_UNITS);
        if (rc == 1) return operand_error("boite_i", __LINE__);
        if (rc < 0) return rc;
    }
    std::u16string text;
    if (box->objectId != 0) {
        const s_exp* parts = exp_at(program, box->objectId, "boite_i");
        if (parts == nullptr) return recorded();
        if ((rc = joined_text(program, parts->header, &text)) < 0) return rc;
    }
    int option = 0;
    // A flag of 0 or 1 is not read as an expression, and the option stays 0. A failed read is
    // reset and reported as an operand error instead.
    if (ins->flag > 1 && integer_at(program, ins->flag, &option) < 0) {
        raz_err();
        return operand_error("boite_i", __LINE__);
    }
    int proposed = 1;
    // Only the low byte of the variable is proposed, so 258 is proposed as 2. Without a variable
    // the proposal is 1.
    if (ins->elt3 != 0) {
        if ((rc = integer_at(program, ins->elt3, &proposed)) < 0) return rc;
        proposed &= 0xFF;
    }
    const int answer = im_boi(kind, title.c_str(), text.c_str(), proposed, option & 0xFF);
    // Leaving here on a negative answer keeps the status of a failed box out of the program's
    // variable.
    if (answer < 0) return answer;
    if (ins->elt3 != 0 && (rc = store_integer(program, ins->elt3, mapped_answer(answer))) < 0)
        return rc;
    return ins->next;
}

// Resolves the box name to a number, then calls boxact with '<' and 0 for BOXCLR, or with '=' and
// a value for BOXACT.
int boxact_i(res_u*, grctx* program, int node) {
    const s_ins* ins = ins_at(program, node, "boxact_i");
    if (ins == nullptr) return recorded();
    if (ins->code != BOXCLR && ins->code != BOXACT) return err_tvl(26, "boxact_i");
    char name[BOX_NAME_CHARS + 1];
    int rc = plain_name(program, ins->elt1, name, BOX_NAME_CHARS);
    if (rc < 0) return rc;
    const int box = finpob(name);
    if (box < 0) return box;
    if (ins->code == BOXCLR) {
        boxact(box, 0, '<');
        return ins->next;
    }
    int value = 1;
    // Without a value operand the box is activated with 1.
    if (ins->elt2 != 0 && integer_at(program, ins->elt2, &value) < 0) {
        raz_err();
        return operand_error("boxact_i", __LINE__);
    }
    boxact(box, value, '=');
    return ins->next;
}

int hlpbox_i(res_u*, grctx* program, int node) {
    const s_ins* ins = ins_at(program, node, "hlpbox_i");
    if (ins == nullptr) return recorded();
    std::u16string text;
    // Without an operand the text stays empty, and hlpobj is still called with it.
    if (ins->elt1 != 0) {
        const int rc = text16_at(program, ins->elt1, &text, MESSAGE_UNITS);
        if (rc == 1) return err_tvl(10, "%s", recup_tok(3, ins->code));
        if (rc < 0) return rc;
    }
    hlpobj(text.c_str());
    return ins->next;
}

int boxmod_i(res_u*, grctx* program, int node) {
    const s_ins* ins = ins_at(program, node, "boxmod_i");
    if (ins == nullptr) return recorded();
    char name[BOX_NAME_CHARS + 1] = {};
    // The comma expression yields 0 after copying the main window's name, so both ways of getting
    // a name share the check below.
    int rc = ins->elt1 != 0 ? plain_name(program, ins->elt1, name, BOX_NAME_CHARS)
                            : (std::snprintf(name, sizeof name, "%s", MAIN_WINDOW), 0);
    if (rc < 0) return rc;
    const int box = finpob(name);
    if (box < 0) return box;
    std::u16string title;
    if (ins->elt3 != 0) {
        rc = text16_at(program, ins->elt3, &title, MESSAGE_UNITS);
        if (rc == 1) return err_tvl(10, "%s", name);
        if (rc < 0) return rc;
    }
    // Without a title operand the box receives an empty title.
    boxtit(box, title.c_str());
    return ins->next;
}

int grise_i(res_u*, grctx* program, int node) {
    const s_ins* ins = ins_at(program, node, "grise_i");
    if (ins == nullptr) return recorded();
    const int on = ins->code == ENABLE ? 1 : 0;
    const int rc = for_each_value(program, ins->elt1, "grise_i", [&](res_u* value) {
        int number = 0;
        // An element that is no integer names no object: nothing is sent for it.
        if (exintg(value, &number) < 0) {
            raz_err();
            return 0;
        }
        // Both statements share this path and differ only in the switch value: object 5 is sent as
        // 1,029, with 1 for ENABLE and 0 for DISABLE.
        const int st = grise(static_cast<uint32_t>(number) + OBJECT_BASE, on);
        return st < 0 ? st : 0;
    });
    return rc < 0 ? rc : ins->next;
}

// BOXCLR and BOXACT share one handler, as do ENABLE and DISABLE, so these handlers must go on
// testing the instruction's code.
void reg_dialogue_statements() {
    for (const int code : {ERRBOX, WRNBOX, QSTBOX, INFBOX, ENDBOX}) reg_instr(code, boite_i);
    reg_instr(SELBOX, selb_i);
    reg_instr(BOXCLR, boxact_i);
    reg_instr(BOXACT, boxact_i);
    reg_instr(HLPBOX, hlpbox_i);
    reg_instr(TITLED, boxmod_i);
    reg_instr(ENABLE, grise_i);
    reg_instr(DISABLE, grise_i);
    reg_instr(INFTXT, inftxt_i);
    reg_instr(INFIMG, infimg_i);
    reg_instr(FORMULA, formule_i);
    reg_instr(FIELD, field_i);
    reg_instr(CHGSTL, chgstl_i);
    reg_instr(CHGTBK, chgtbk_i);
    reg_instr(CHGTFD, chgtbk_i);
    reg_instr(CHGTZN, chgtzn_i);
    reg_instr(CHGFMT, chgfmt_i);
    reg_instr(DISCOMBO, discmb_i);
}
