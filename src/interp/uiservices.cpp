#include "interp/uiservices.h"

#include "foundation/errors.h"

int Pipcom = 0;
int Tcomid = 0;
int Vmkstat = 0;

namespace {

const ui_services_ops* Ui = nullptr;

// Calls the installed operation, or records that none is installed.
template <auto Member, typename... A>
int forward(const char* operation, A... args) {
    if (Ui == nullptr || Ui->*Member == nullptr)
        return err_tvl(26, "%s: the operation is not registered", operation);
    return (Ui->*Member)(args...);
}

}  // namespace

void set_ui_services(const ui_services_ops* ops) { Ui = ops; }
const ui_services_ops* get_ui_services() { return Ui; }

namespace ui_ops {

int closePrinters(int which) {
    return forward<&ui_services_ops::closePrinters>("closePrinters", which);
}
int cloter(int code) { return forward<&ui_services_ops::cloter>("cloter", code); }
int rebter(const char* text) { return forward<&ui_services_ops::rebter>("rebter", text); }
int imp_err(int code) { return forward<&ui_services_ops::imp_err>("imp_err", code); }
int imp_errm(const char* text) { return forward<&ui_services_ops::imp_errm>("imp_errm", text); }
int amen(const char* title) { return forward<&ui_services_ops::amen>("amen", title); }
int mensel(res_u* parameter) { return forward<&ui_services_ops::mensel>("mensel", parameter); }
int napter(const char* text) { return forward<&ui_services_ops::napter>("napter", text); }
int editmode(int mode, char* name) {
    return forward<&ui_services_ops::editmode>("editmode", mode, name);
}
int fnxget() { return forward<&ui_services_ops::fnxget>("fnxget"); }
int fnxpur(int kept) { return forward<&ui_services_ops::fnxpur>("fnxpur", kept); }
int c_noma(int a, int b, int c) { return forward<&ui_services_ops::c_noma>("c_noma", a, b, c); }
int appitm(int menu, int entry, int kind, int n4, int n1, int n2, const char16_t* label,
           const char16_t* text1, const char16_t* text2) {
    return forward<&ui_services_ops::appitm>("appitm", menu, entry, kind, n4, n1, n2, label,
                                             text1, text2);
}
uint32_t gr_msk(int page) {
    if (Ui == nullptr || Ui->gr_msk == nullptr) {
        err_tvl(26, "gr_msk: the operation is not registered");
        return 0;
    }
    return Ui->gr_msk(page);
}
int cr_tsu(int number, const char* text) {
    return forward<&ui_services_ops::cr_tsu>("cr_tsu", number, text);
}
const char* gt_tsu(int number) {
    if (Ui == nullptr || Ui->gt_tsu == nullptr) {
        err_tvl(26, "gt_tsu: the operation is not registered");
        return "";
    }
    return Ui->gt_tsu(number);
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
int blkedt(int count, int16_t* values) {
    return forward<&ui_services_ops::blkedt>("blkedt", count, values);
}
int rcl_mk(int cls) { return forward<&ui_services_ops::rcl_mk>("rcl_mk", cls); }
varan* clientGridGetBottomPageVariable(int row, varan* column) {
    if (Ui == nullptr || Ui->clientGridGetBottomPageVariable == nullptr) {
        err_tvl(26, "clientGridGetBottomPageVariable: the operation is not registered");
        return nullptr;
    }
    return Ui->clientGridGetBottomPageVariable(row, column);
}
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
}  // namespace ui_ops
