#include "ui/winstmt.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "comm/request.h"
#include "comm/sysvar.h"
#include "comm/varaccess.h"
#include "eval/deflist.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "interp/cells.h"
#include "interp/execute.h"
#include "interp/lboxstmt.h"
#include "interp/progctx.h"
#include "interp/target.h"
#include "interp/value.h"
#include "ui/ceputi.h"
#include "ui/inpmsk.h"
#include "ui/inputbox.h"
#include "ui/maskstmt.h"
#include "ui/mkfield.h"
#include "ui/mkges.h"
#include "ui/mkload.h"
#include "ui/mklook.h"
#include "ui/stmtargs.h"
#include "ui/uireq.h"
#include "ui/window.h"

namespace {

using tvl::log::UI;

constexpr int CODE_DBGBOX = 39, CODE_DLGBOX = 67, CODE_INPBOX = 135, CODE_MESBOX = 148,
              CODE_BOXINP = 145, CODE_AFFZO = 23, CODE_EFFZO = 25;
constexpr int WINDOW_FORM = 326;      // a window described by texts instead of a main mask
constexpr int MASK_CELL = 21;         // a further mask: its mask list and its title
constexpr int TITLED_MASK = 32;       // a tab after the main mask
constexpr int UNTITLED_MASK = 171;    // a mask in a window of its own
constexpr int BUTTON_CLAUSE = 142;
constexpr int BUTTON_HEIGHT = 16;     // what a button row adds to the window's height
constexpr int WINDOW_NAME = 9;        // characters of a window name
constexpr int TEXT_UNITS = 256;       // a window text, in UTF-16 units
constexpr int CONTENT_UNITS = 255;
constexpr uint32_t FIRST_BROWSE_LIST = 9476;  // + window * 65536, then one per list
constexpr const char* SOURCE = "src/ui/winstmt";

int malformed(const char* function, int line) {
    return err_tvl(5, "%s:%d.%s", SOURCE, line, function);
}

// The box type of each statement, in the low byte of the window kind (its high byte is 2).
int window_kind(int code) {
    const int type = code == CODE_INPBOX ? 2 : code == CODE_MESBOX ? 5 : 4;
    return 2 << 8 | type;
}

// A further mask of a window: its element's code (titled or not) and its mask cell.
struct further_mask {
    int code;
    const s_exp* mask;
};

// The further masks listed from node, each element's mask cell followed through a cell of code 0
// once more. Error 5 for an element or a mask cell of another code, or for a list that does not
// end; nothing is loaded here.
int further_masks(grctx* program, int node, std::vector<further_mask>* out) {
    const int most = static_cast<int>(program->gr_exp.gc_cmx);
    for (int steps = 0; node != 0; ++steps) {
        const s_exp* element = exp_at(program, node, "dfen_i");
        if (element == nullptr) return recorded();
        if (steps > most) return malformed("dfen_i", __LINE__);
        if (element->code != TITLED_MASK && element->code != UNTITLED_MASK)
            return malformed("dfen_i", __LINE__);
        const s_exp* mask = exp_at(program, element->objectId, "dfen_i");
        if (mask != nullptr && mask->code == 0) mask = exp_at(program, mask->objectId, "dfen_i");
        if (mask == nullptr) return recorded();
        if (mask->code != MASK_CELL) return malformed("dfen_i", __LINE__);
        out->push_back({element->code, mask});
        node = element->next;
    }
    return 0;
}

// A UTF-16 text operand into a 256-unit area (its last unit the terminating zero); an absent
// operand is empty. 0, 1 when the value is no text, or minus the evaluation error.
int text_into(grctx* program, int node, char16_t* area) {
    area[0] = 0;
    if (node == 0) return 0;
    std::u16string text;
    const int st = text16_at(program, node, &text, TEXT_UNITS - 1);
    if (st != 0) return st;
    text.copy(area, text.size());
    area[text.size()] = 0;
    return 0;
}

// The single-button row of a window described by texts: the box's identity with '!' and 257.
int install_window_button(int box, uint32_t group) {
    auto* row = static_cast<s_but*>(tvg_malloc(group, sizeof(s_but)));
    auto* ids = static_cast<s_mis*>(tvg_malloc(group, sizeof(s_mis)));
    auto* texts = static_cast<char16_t*>(tvg_malloc(group, 2 * BUTTON_TEXT * sizeof(char16_t)));
    auto* number = static_cast<uint16_t*>(tvg_malloc(group, sizeof(uint16_t)));
    if (row == nullptr || ids == nullptr || texts == nullptr || number == nullptr)
        return Errtvl != 0 ? -Errtvl : -31;
    *ids = window_identity(box);
    ids->text[1] = '!';
    std::memset(texts, 0, 2 * BUTTON_TEXT * sizeof(char16_t));
    *number = 257;
    *row = s_but{texts, texts + BUTTON_TEXT, ids, 1, 0, number};
    return setboxib(box, row, 1);
}

// Creates the window's browse lists chained from node: list numbers window * 65536 + 9476 on,
// each named by the window's number byte and what tells it apart.
int browse_lists(int box, bool window_form, uint32_t group, grctx* program, int node) {
    uint32_t number = static_cast<uint32_t>(box) * 65536 + FIRST_BROWSE_LIST;
    const int most = static_cast<int>(program->gr_exp.gc_cmx);
    for (int steps = 0; node != 0; ++steps, ++number) {
        const s_exp* list = exp_at(program, node, "dfen_i");
        if (list == nullptr) return recorded();
        if (steps > most) return malformed("dfen_i", __LINE__);
        char name[4] = {static_cast<char>(box), 0, 0, 0};
        if (window_form) {
            name[1] = '"';
            name[2] = static_cast<char>((number - 3) & 0xFF);
        } else {
            const int part = ioFunction.crparbox(static_cast<uint32_t>(box), number, 0, 0, 0);
            if (part < 0) return part;
            name[1] = static_cast<char>(part);
        }
        const int st = crebrw(box, static_cast<int>(number), list->code, name, group, program, node);
        if (st < 0) return st;
        node = list->next;
    }
    return 0;
}

// The memory group of a window being built: freed unless the box took it.
struct window_group {
    uint32_t id;
    ~window_group() {
        if (id != 0) tvg_free(id);
    }
};

int define_window(grctx* program, const s_ins& cell) {
    const s_exp* w = exp_at(program, cell.elt1, "dfen_i");
    if (w == nullptr) return recorded();
    char name[WINDOW_NAME + 1] = "";
    if (const int st = plain_name(program, w->tail, name, WINDOW_NAME); st < 0) return st;
    const s_exp* d = exp_at(program, w->objectId, "dfen_i");
    if (d == nullptr) return recorded();
    const bool window_form = d->code == WINDOW_FORM;
    const bool debugger = cell.code == CODE_DBGBOX;
    const int mask_level = debugger ? 1 : Pror.pr_level + 1;
    const int box_level = cell.flag == KEYWORD_LOCAL ? Pror.pr_level + 1 : debugger ? 0 : 1;

    // The box holds 17 masks: a longer list is refused before anything is loaded.
    std::vector<further_mask> further;
    if (const int st = further_masks(program, w->header, &further); st < 0) return st;
    if (1 + further.size() > static_cast<size_t>(BOX_MASKS)) return malformed("dfen_i", __LINE__);

    uint8_t pages[BOX_MASKS] = {};
    std::vector<char16_t> titles(static_cast<size_t>(BOX_MASKS) * BUTTON_TEXT, 0);
    int geometry[4] = {};
    int window_mask = 0;
    const int main_page = tldwmk(program, d->objectId, &window_mask, geometry, mask_level);
    if (main_page < 0) return main_page;
    if (mk_inf(main_page, MKI_BOX) != 0)
        return err_tvl(37, "%s", reinterpret_cast<const char*>(mk_inf(main_page, MKI_NAME)));
    pages[0] = static_cast<uint8_t>(main_page);
    if (!window_form) {
        if (d->type != 0) {
            const int st = poselt(program, d->type, &geometry[0], &geometry[1]);
            if (st < 0) return st;
        }
        if (d->header != 0) geometry[2] += BUTTON_HEIGHT;
    }
    int titled = 0, untitled = 0;
    for (const further_mask& m : further) {
        const int page = tldwmk(program, m.mask->objectId, &window_mask, nullptr, mask_level);
        if (page < 0) return page;
        if (m.code == TITLED_MASK) {
            ++titled;
            pages[titled] = static_cast<uint8_t>(page);
            const int st = text_into(program, m.mask->tail, &titles[static_cast<size_t>(titled) * BUTTON_TEXT]);
            if (st < 0) return st;
        } else {
            pages[BOX_MASKS - 1 - untitled] = static_cast<uint8_t>(page);
            ++untitled;
        }
    }
    if (!window_form) {
        const int st = text_into(program, d->tail, titles.data());
        if (st < 0) return st;
        if (st > 0) return err_tvl(10, "%s:%d.%s", SOURCE, __LINE__, "dfen_i");
    }

    window_group group{tvg_get(nullptr, nullptr, tvg::MASKS, name)};
    if (group.id == 0) return Errtvl != 0 ? -Errtvl : -31;
    s_but* buttons = nullptr;
    if (!window_form && d->header != 0) {
        const s_exp* clause = exp_at(program, d->header, "dfen_i");
        if (clause == nullptr) return recorded();
        if (clause->code != BUTTON_CLAUSE) return malformed("dfen_i", __LINE__);
        if (getbut(group.id, &buttons, program, d->header) < 0) {
            raz_err();
            buttons = nullptr;
        }
    }
    const int box = confen(name, geometry, group.id, box_level, window_kind(cell.code), 1 + titled,
                           untitled, pages, titles.data(), buttons);
    if (box < 0) {
        // A box registered before the failure holds the group: closing it frees the group.
        for (const box_entry& entry : Inpbox)
            if (entry.number != 0 && entry.group == group.id) {
                cl_box(0, entry.number, 0);
                group.id = 0;
                break;
            }
        return box;
    }
    const uint32_t owned = group.id;
    group.id = 0;  // the box frees it when it closes

    int st = 0;
    if (window_form) {
        if (cell.code != CODE_MESBOX && (st = install_window_button(box, owned)) < 0) return st;
        if ((st = dclfen(box, program, d->header)) < 0) return st;
    }
    if ((st = browse_lists(box, window_form, owned, program, w->type)) < 0) return st;
    st = debugger ? boxaff(1, box, 0, '<') : boxact(box, 0, '<');
    if (st < 0) return st;
    if (Inpbox[box].buttons != nullptr && (st = ioFunction.butcod(Inpbox[box].buttons)) < 0) return st;
    if (!window_form) {
        for (int i = 0; i < BOX_MASKS; ++i) {
            if (pages[i] == 0) continue;
            if ((st = msktbk(pages[i])) < 0 || (st = mskhlp(pages[i])) < 0) return st;
        }
    }
    return 0;
}

// The input mode of a Boxinp statement's instruction code, or -1.
int input_mode(int code) {
    return code == CODE_BOXINP ? 0 : code == CODE_AFFZO ? 1 : code == CODE_EFFZO ? 3 : -1;
}

// Asks the client for the input of a box it drives itself; with a value variable, the answer is
// assigned to it. The acknowledgement code or a negative error.
int client_input(int box, grctx* program, int value_node) {
    s_mis field = window_identity(box);
    char request[64];
    const int length = clientBuildEditFieldRequest(request, sizeof request, &field);
    owned_value value;
    unsigned char answer[BOX_ANSWER_MAX + 2];
    const int status = gt_inp(reinterpret_cast<const unsigned char*>(request), length, value.get(),
                              &field, answer, sizeof answer);
    if (status < 0 || value_node == 0) return status;
    target t;
    int st = resolve_target(program, value_node, value.get()->type, &t);
    if (st >= 0) st = assign(t.var, t.indexes, t.count, value.get());
    return st < 0 ? st : status;
}

int run_window(grctx* program, int node, const s_ins& cell) {
    char name[BOX_NAME_CHARS + 1] = "";
    if (const int st = plain_name(program, cell.elt1, name, BOX_NAME_CHARS); st < 0) return st;
    if (name[0] == 0) return err_tvl(36, "%s", name);
    const int box = finpob(name);
    if (box < 0) return box;
    const int mode = input_mode(cell.code);
    if (mode < 0) return err_tvl(5, "BOXINP");
    int status_node = 0, value_node = 0;
    if (cell.elt3 != 0) {
        const s_exp* first = exp_at(program, cell.elt3, "boxinp_i");
        if (first == nullptr) return recorded();
        status_node = cell.elt3;
        value_node = first->next;
    }
    const int16_t saved = Vstatus;
    if (status_node != 0) {
        int start = 0;
        if (const int st = integer_at(program, status_node, &start); st < 0) return st;
        Vstatus = static_cast<int16_t>(start);
    }
    set_box_nod(program, node);
    int status = 0;
    if (getboxon(box, 0) != 0) {
        tvl::log::trace(UI, "If (A): Boite moteur");
        status = inpobj(box, mode, nullptr, 0);
    } else {
        tvl::log::trace(UI, "Else (A): Boite g r  par le client");
        status = client_input(box, program, value_node);
    }
    raz_box_nod();
    if (status < 0) {
        if (status_node != 0) Vstatus = saved;
        return status;
    }
    if (status_node != 0) {
        Vstatus = saved;
        if (const int st = store_integer(program, status_node, status); st < 0) return st;
        if (tvl::log::enabled(UI)) {
            target t;
            const bool named = resolve_target(program, status_node, TYP_INTEGER, &t) >= 0;
            tvl::log::trace(UI, "If (B): --> Variable de retour - %s=%u - Vstatus: %u",
                            named ? t.var->name : "", static_cast<unsigned>(status),
                            static_cast<unsigned>(Vstatus));
        }
    } else {
        Vstatus = static_cast<int16_t>(status);
        tvl::log::trace(UI, "Else (B): --> Pas de variable de retour - Vstatus: %u",
                        static_cast<unsigned>(Vstatus));
    }
    return 0;
}

}  // namespace

int tldwmk(grctx* program, int node, int* window_mask, int* coordinates, int level) {
    std::vector<mkpg> work(MASK_LIST_MAX);
    const int count = mskarg(program, work.data(), node);
    if (count < 0) return count;
    if (count != 1) return malformed("tldwmk", __LINE__);
    if (const int st = ld_wmk(&work[0], level); st < 0) return st;
    const int page = work[0].slot;
    *window_mask = page;
    if (coordinates != nullptr) {
        if (const int st = gtmkcr(page, coordinates); st < 0) return st;
    }
    return page;
}

int dclfen(int window, grctx* program, int description) {
    const s_exp* texts = exp_at(program, description, "dclfen");
    if (texts == nullptr) return recorded();
    char16_t name[TEXT_UNITS], title1[TEXT_UNITS], title2[TEXT_UNITS];
    char16_t content[CONTENT_UNITS + 1] = {};
    int st = 0;
    if ((st = text_into(program, texts->objectId, name)) < 0 ||
        (st = text_into(program, texts->header, title1)) < 0 ||
        (st = text_into(program, texts->tail, title2)) < 0)
        return st;
    if (texts->type != 0) {
        const s_exp* holder = exp_at(program, texts->type, "dclfen");
        if (holder == nullptr) return recorded();
        std::u16string text;
        if (holder->header != 0 && (st = text16_at(program, holder->header, &text, CONTENT_UNITS)) < 0)
            return st;
        text.copy(content, text.size());
    }
    const s_mis field = window_identity(window);
    return winouv(&field, name, title1, title2, content);
}

int dfen_i(res_u*, grctx* program, int node) {
    const s_ins* at = ins_at(program, node, "dfen_i");
    if (at == nullptr) return recorded();
    const s_ins cell = *at;
    const int st = define_window(program, cell);
    return st < 0 ? st : cell.next;
}

int boxinp_i(res_u*, grctx* program, int node) {
    const s_ins* at = ins_at(program, node, "boxinp_i");
    if (at == nullptr) return recorded();
    const s_ins cell = *at;
    tvl::log::trace(UI, "%s - %s", "libtrt.sapex.boxinp_i", "Saisie d'un Objet");
    const int st = run_window(program, node, cell);
    if (st < 0) {
        tvl::log::trace(UI, "libtrt.sapex.boxinp_i (end)");
        return st;
    }
    return cell.next;
}

void register_window_statements() {
    for (const int code : {CODE_DBGBOX, CODE_DLGBOX, CODE_INPBOX, CODE_MESBOX})
        reg_instr(code, dfen_i);
    reg_instr(CODE_BOXINP, boxinp_i);
}
