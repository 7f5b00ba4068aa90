/*
 * Carries the interpreter's UI requests to functions the layer above supplies, so that the
 * interpreter needs no link-time dependency on the screens code. A host installs one table of
 * function pointers; from then on a call to a ui_ops function looks up its own entry, checks it
 * and passes the arguments through. Nearly all go through one template, while those returning a
 * pointer or an unsigned number make the same check by hand, as an error status would not fit
 * their result. The table pointer is shared by all of them and is read afresh on each call, so
 * installing, replacing or removing a table takes effect at once.
 */
#include "interp/uiservices.h"

#include "foundation/errors.h"

int Pipcom = 0;
int Tcomid = 0;
int16_t Vmkstat = 0;
int16_t Vnolign = 0;
// The extra element is for the terminator, so a name of the full 64 characters still fits.
// Zero-initialised, it reads as an empty name until one is stored.
char Vzoncou[ZONCOU_LENGTH + 1] = {};

namespace {

// Borrowed, not owned: the table must outlive its installation. An entry changed inside an
// installed table is seen by the next call.
const ui_services_ops* Ui = nullptr;

// Calls the installed operation, or records that none is installed.
template <auto Member, typename... A>
int forward(const char* operation, A... args) {
    // The table is tested first, as reading a member through a null Ui would be undefined. The
    // entry needs its own test because a host may fill in only some operations, and aggregate
    // initialisation leaves the others null. Member picks the entry at compile time; the text in
    // operation serves the error message alone, so the two must be kept in step by hand.
    if (Ui == nullptr || Ui->*Member == nullptr)
        return err_tvl(26, "%s: the operation is not registered", operation);
    // The outer parentheses are required, since a call binds tighter than ->*. Arguments are not
    // checked here, so a null pointer reaches the operation as it is, and the operation's result
    // comes back unchanged.
    return (Ui->*Member)(args...);
}

}  // namespace

// Both levels start at 0, so cloloc with a positive level skips c_noma and cl_box until something
// raises them. With masks at 3, cloloc(2) calls c_noma and cloloc(4) does not; a level of 0 or
// less calls both regardless.
ui_held_levels Ui_held{};

// A wrapper reads Ui more than once per call, so switch tables only while no other thread is
// inside one.
void set_ui_services(const ui_services_ops* ops) { Ui = ops; }
const ui_services_ops* get_ui_services() { return Ui; }

namespace ui_ops {

int closePrinters(int which) {
    return forward<&ui_services_ops::closePrinters>("closePrinters", which);
}
int cloter(int code) { return forward<&ui_services_ops::cloter>("cloter", code); }
int rebter(const char* text) { return forward<&ui_services_ops::rebter>("rebter", text); }
int imp_err(int code) { return forward<&ui_services_ops::imp_err>("imp_err", code); }
// The default for caller, declared in the header, is evaluated where imp_errm is called and so
// names the calling function. A helper placed around this one has to hand caller on, or its own
// name is reported instead.
int imp_errm(const char* text, const char* caller) {
    return forward<&ui_services_ops::imp_errm>("imp_errm", text, caller);
}
int amen(const char* title) { return forward<&ui_services_ops::amen>("amen", title); }
int mensel(res_u* parameter) { return forward<&ui_services_ops::mensel>("mensel", parameter); }
int majvarsap(int action, const char* abbreviation, const char* zone, int index, const char* com,
              int rng, int cod, int rac) {
    return forward<&ui_services_ops::majvarsap>("majvarsap", action, abbreviation, zone, index,
                                                 com, rng, cod, rac);
}
int napter(const char* text) { return forward<&ui_services_ops::napter>("napter", text); }
int editmode(int mode, char* name) {
    return forward<&ui_services_ops::editmode>("editmode", mode, name);
}
int fnxget() { return forward<&ui_services_ops::fnxget>("fnxget"); }
int fnxpur(int kept) { return forward<&ui_services_ops::fnxpur>("fnxpur", kept); }
// cloloc calls this first: a negative result ends it before the tables and input boxes of the
// level are closed.
int c_noma(int a, int b, int c) { return forward<&ui_services_ops::c_noma>("c_noma", a, b, c); }
int appitm(int menu, int entry, int kind, int n4, int n1, int n2, const char16_t* label,
           const char16_t* text1, const char16_t* text2) {
    return forward<&ui_services_ops::appitm>("appitm", menu, entry, kind, n4, n1, n2, label,
                                             text1, text2);
}
// Not sent through forward, whose int status would turn into a meaningless group number here. The
// 0 returned for a missing operation equals that of a page without a group; only the recorded
// error tells them apart.
uint32_t gr_msk(int page) {
    if (Ui == nullptr || Ui->gr_msk == nullptr) {
        err_tvl(26, "gr_msk: the operation is not registered");
        return 0;
    }
    return Ui->gr_msk(page);
}
int cr_tsu(int letter, const char* types, const char* chars) {
    return forward<&ui_services_ops::cr_tsu>("cr_tsu", letter, types, chars);
}
int ridint() { return forward<&ui_services_ops::ridint>("ridint"); }
int cl_box(int keyword, int box, int level) {
    return forward<&ui_services_ops::cl_box>("cl_box", keyword, box, level);
}

int im_boi(int kind, const char16_t* title, const char16_t* text, int buttons) {
    return forward<&ui_services_ops::im_boi>("im_boi", kind, title, text, buttons);
}
int clientGridTransClass(int cls, uint64_t instance, int page, int line, int direction,
                         int skip_system) {
    return forward<&ui_services_ops::clientGridTransClass>("clientGridTransClass", cls, instance,
                                                           page, line, direction, skip_system);
}

int openPrinter(const char* destination, int code) {
    return forward<&ui_services_ops::openPrinter>("openPrinter", destination, code);
}
int sendToPrinter(const res_u* value) {
    return forward<&ui_services_ops::sendToPrinter>("sendToPrinter", value);
}
int imp_flush() { return forward<&ui_services_ops::imp_flush>("imp_flush"); }
int rep_imp(res_u* value) { return forward<&ui_services_ops::rep_imp>("rep_imp", value); }
int imp_rdval(res_u* value) { return forward<&ui_services_ops::imp_rdval>("imp_rdval", value); }
int imp_uget(char* buffer, int size) {
    return forward<&ui_services_ops::imp_uget>("imp_uget", buffer, size);
}
int imp_repstat(int code, int* status, res_u* content) {
    return forward<&ui_services_ops::imp_repstat>("imp_repstat", code, status, content);
}
int blkedt(int count, int16_t* values, int capacity) {
    // Each group takes four values. Dividing the capacity avoids the overflow that count * 4 could
    // cause: a capacity of 10 gives 2, so 2 groups pass and 3, needing 12 values, are refused. The
    // capacity needs its own sign test, because -3 / 4 is 0 and would let a count of 0 through.
    if (count < 0 || capacity < 0 || count > capacity / 4) return err_tvl(26, "blkedt");
    return forward<&ui_services_ops::blkedt>("blkedt", count, values, capacity);
}
int rcl_mk(int cls) { return forward<&ui_services_ops::rcl_mk>("rcl_mk", cls); }
varan* clientGridGetBottomPageVariable(int row, varan* column) {
    // Null is returned for a missing operation as well as for a column without such a variable, so
    // a caller that must distinguish them looks at the error state.
    if (Ui == nullptr || Ui->clientGridGetBottomPageVariable == nullptr) {
        err_tvl(26, "clientGridGetBottomPageVariable: the operation is not registered");
        return nullptr;
    }
    return Ui->clientGridGetBottomPageVariable(row, column);
}
// append is a plain function pointer, so it carries no context: a lambda with captures does not
// convert to it.
int clientGridSetVaran(int row, varan* column, int (*append)(varan* var)) {
    return forward<&ui_services_ops::clientGridSetVaran>("clientGridSetVaran", row, column,
                                                         append);
}
int flmvmk(varan* var, int index) {
    return forward<&ui_services_ops::flmvmk>("flmvmk", var, index);
}
int init_optvllistentfn() {
    return forward<&ui_services_ops::init_optvllistentfn>("init_optvllistentfn");
}
int optvllisten_trap(int on) {
    return forward<&ui_services_ops::optvllisten_trap>("optvllisten_trap", on);
}
int rqloop(int cid, int end_node) {
    return forward<&ui_services_ops::rqloop>("rqloop", cid, end_node);
}

// When the operation is not registered, row and column are left untouched, so test the result
// before using them. The same holds for the other wrappers that answer through pointers, such as
// gtbtlb and imp_repstat.
int poselt(grctx* program, int node, int* row, int* column) {
    return forward<&ui_services_ops::poselt>("poselt", program, node, row, column);
}
int obifnot(const char* name, int level) {
    return forward<&ui_services_ops::obifnot>("obifnot", name, level);
}
int finpob(const char* name) { return forward<&ui_services_ops::finpob>("finpob", name); }
int setboxlb(int box, s_wsl* list) {
    return forward<&ui_services_ops::setboxlb>("setboxlb", box, list);
}
s_wsl* getboxlb(int box) {
    if (Ui == nullptr || Ui->getboxlb == nullptr) {
        err_tvl(26, "getboxlb: the operation is not registered");
        return nullptr;
    }
    return Ui->getboxlb(box);
}
int gtbtlb(int box, const char* name, s_wsl** list) {
    return forward<&ui_services_ops::gtbtlb>("gtbtlb", box, name, list);
}
int crebox(int box, int kind, int style, int row, int column) {
    return forward<&ui_services_ops::crebox>("crebox", box, kind, style, row, column);
}
int crelis(int list, int row, int column, int flag) {
    return forward<&ui_services_ops::crelis>("crelis", list, row, column, flag);
}
int crecls(int list, int column, const char16_t* title, int type, int width) {
    return forward<&ui_services_ops::crecls>("crecls", list, column, title, type, width);
}
int crearb(int list, int row, int column, int flag) {
    return forward<&ui_services_ops::crearb>("crearb", list, row, column, flag);
}
// No length is passed, unlike ouclar: the block states its own in its first two bytes, high byte
// first, so 1 and 4 mean 260 bytes.
int crecar(int list, int which, const unsigned char* block) {
    return forward<&ui_services_ops::crecar>("crecar", list, which, block);
}
int boxtit(int box, const char16_t* title) {
    return forward<&ui_services_ops::boxtit>("boxtit", box, title);
}
int boxact(int box, int zero, int code) {
    return forward<&ui_services_ops::boxact>("boxact", box, zero, code);
}
int winouv(const s_mis* field, const char* type, const char16_t* text1, const char16_t* text2,
           const char16_t* text) {
    return forward<&ui_services_ops::winouv>("winouv", field, type, text1, text2, text);
}
int ouclar(const s_mis* field, int which, const unsigned char* block, int length) {
    return forward<&ui_services_ops::ouclar>("ouclar", field, which, block, length);
}
int setlbtit(const s_mis* field, const char16_t* title) {
    return forward<&ui_services_ops::setlbtit>("setlbtit", field, title);
}
int rd_ans() { return forward<&ui_services_ops::rd_ans>("rd_ans"); }
int ldwsel(s_wsl* list, int hint_slot, int hint, grctx* program, int option, unsigned char* line,
           int* room) {
    return forward<&ui_services_ops::ldwsel>("ldwsel", list, hint_slot, hint, program, option,
                                             line, room);
}
int winsel(s_wsl* list) { return forward<&ui_services_ops::winsel>("winsel", list); }
int gt_lls(const s_mis* field, const unsigned char* data, int length, int flags, int select) {
    return forward<&ui_services_ops::gt_lls>("gt_lls", field, data, length, flags, select);
}
int rzwsel(s_wsl* list) { return forward<&ui_services_ops::rzwsel>("rzwsel", list); }
// The size of out is not passed, as it is for gt_llb, so the caller must provide room for the
// whole key value.
int gt_ltb(s_wsl* list, int key_parts, unsigned char* out) {
    return forward<&ui_services_ops::gt_ltb>("gt_ltb", list, key_parts, out);
}
int gt_llb(s_wsl* list, int skip, unsigned char* out, int capacity) {
    return forward<&ui_services_ops::gt_llb>("gt_llb", list, skip, out, capacity);
}
int gt_inp(const unsigned char* request, int length, res_u* value, const s_mis* field,
           unsigned char* line, int room) {
    return forward<&ui_services_ops::gt_inp>("gt_inp", request, length, value, field, line,
                                             room);
}
int ld_lab(s_wsl* list, const unsigned char* data, int length) {
    return forward<&ui_services_ops::ld_lab>("ld_lab", list, data, length);
}
// Works in the opposite direction to gt_llb, from a line block into the record. Unlike ld_lab it
// receives no length, so line must hold a complete block.
int ld_llb(s_wsl* list, int skip, const unsigned char* line) {
    return forward<&ui_services_ops::ld_llb>("ld_llb", list, skip, line);
}
}  // namespace ui_ops
