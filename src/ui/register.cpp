#include "ui/register.h"

#include <algorithm>
#include <string>

#include "eval/calc.h"
#include "foundation/errors.h"
#include "foundation/utf.h"
#include "interp/uiservices.h"
#include "ui/cepage.h"
#include "ui/descmode.h"
#include "ui/inputbox.h"
#include "ui/listwin.h"
#include "ui/ceputi.h"
#include "ui/dlgstmt.h"
#include "ui/mkges.h"
#include "ui/mklook.h"
#include "ui/mkgrlin.h"
#include "ui/mkgrops.h"
#include "values/varan.h"
#include "ui/mkgrtrans.h"
#include "ui/maskstmt.h"
#include "ui/zonestmt.h"
#include "ui/gridstmt.h"
#include "ui/winstmt.h"
#include "ui/peerui.h"
#include "ui/printer.h"
#include "ui/session.h"
#include "ui/tercom.h"
#include "ui/terminal.h"
#include "ui/uiclient.h"
#include "ui/uireq.h"
#include "ui/window.h"

namespace {

// The interpreter's message box gives the default answer as its fourth argument and no option.
int im_boi_entry(int kind, const char16_t* title, const char16_t* text, int default_answer) {
    return im_boi(kind, title, text, default_answer, 0);
}

// The statements name the window kind in 8-bit text.
int winouv_entry(const s_mis* field, const char* type, const char16_t* text1,
                 const char16_t* text2, const char16_t* text) {
    const std::u16string name = convert::ascii::utf16(type != nullptr ? type : "");
    return winouv(field, name.c_str(), text1, text2, text);
}

// A box is created through the builder slot, which sends nothing from protocol version 2; the
// statements give its position, not its size.
int crebox_entry(int box, int kind, int style, int row, int column) {
    return ioFunction.crebox(box, kind, style, row, column, 0, 0);
}

// The entries name the grid by its table variable: that variable when the page has such a
// grid, and each of that grid's column variables.
varan* grid_of_table_variable(int page, varan* var) {
    return clientGridGetBottomPageVariable(page, var->name) > 0 ? var : nullptr;
}
int grid_columns(int page, varan* var, int (*append)(varan* var)) {
    return clientGridSetVaran(page, clientGridGetBottomPageVariable(page, var->name), append);
}

// The error slot of the dialogue table of links: the trap while a start-up dialogue runs.
constexpr int ERROR_SLOT = 65;
afd_fn Saved_error_slot{};
int optvllisten_trap(int on) {
    if (on != 0) {
        Saved_error_slot = Optvllistentfn[ERROR_SLOT];
        Optvllistentfn[ERROR_SLOT] = afd_handler(optvllisten_trap_errors);
    } else {
        Optvllistentfn[ERROR_SLOT] = Saved_error_slot;
    }
    return 0;
}

// The statements name the field of their request and keep none of where input stopped: the
// exchange fills a copy.
int gt_inp_entry(const unsigned char* request, int length, res_u* value, const s_mis* field,
                 unsigned char* answer, int size) {
    s_mis at = field != nullptr ? *field : s_mis{};
    return gt_inp(request, length, value, &at, answer, size);
}

// The interpreter's loop over a link to another engine server runs the peer-relay table.
int rqloop_relay(int cid, int end_node) { return rqloop(cid, end_node, Optvllistentfn.data()); }

// The list statements register a box with no group, no mask and the entry's own number, and
// take its first list window.
int obifnot_entry(const char* name, int level) { return obifnot(name, 0, 0, 0, level); }
s_wsl* getboxlb_first(int box) { return getboxlb(box, 1); }
// Pick hands over the client's whole answer: a u16 length, then the line block, in a buffer of
// 1,501 bytes.
int ld_llb_answer(s_wsl* list, int skip, const unsigned char* answer) {
    if (answer == nullptr) return ld_llb(list, skip, nullptr, 0);
    constexpr int ANSWER_DATA = 1499;
    return ld_llb(list, skip, answer + 2, std::min(answer[0] << 8 | answer[1], ANSWER_DATA));
}

const ui_services_ops Ui_services = {
    closePrinters, cloter,   rebter, imp_err, imp_errm,       amen,          mensel,
    napter,        editmode, fnxget, fnxpur,  c_noma_from_level, appitm,        gr_msk,
    cr_tsu,        ridint, im_boi_entry, clientGridTransClass, cl_box_from_level,
    openPrinter, sendToPrinter, imp_flush, rep_imp, imp_rask,
    imp_uget, imp_repstat, blkedt, rcl_mk,
    grid_of_table_variable, grid_columns, flmvmk,
    init_optvllistentfn, optvllisten_trap, rqloop_relay,
    poselt, obifnot_entry, finpob, setboxlb, getboxlb_first,
    gtbtlb, crebox_entry,
    crelis, crecls, crearb, crecar,
    boxtit, boxact, winouv_entry,
    ouclar,
    setlbtit, rd_ans,
    ldwsel, winsel, gt_lls, rzwsel, gt_ltb, gt_llb,
    gt_inp_entry,
    ld_lab, ld_llb_answer,
    majvarsap,
};

constexpr int FN_MASKCOU = 116;

}  // namespace

void register_ui_services() {
    set_ui_services(&Ui_services);
    // The name of the mask page whose input runs.
    bind_calculator(FN_MASKCOU, maskcou_f);
    register_mask_statements();
    register_zone_statements();
    register_grid_statements();
    reg_dialogue_statements();
    register_description_mode();
    register_window_statements();
}
