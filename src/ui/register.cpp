#include "ui/register.h"

#include "foundation/errors.h"
#include "interp/uiservices.h"
#include "ui/uiclient.h"

namespace {

// The dialogue with the user is not part of this build: asking the client fails with error 4
// naming the operation, so that nothing looks answered when it was not.
int ridint_absent() { return err_tvl(4, "ridint"); }

int im_boi_absent(int, const char16_t*, const char16_t*, int) { return err_tvl(4, "im_boi"); }

// Grids live on the client's masks, which this build does not hold.
int clientGridTransClass_absent(int, uint64_t, int, int, int, int) {
    return err_tvl(4, "clientGridTransClass");
}

const ui_services_ops Ui_services = {
    closePrinters, cloter,   rebter, imp_err, imp_errm, amen,          mensel,
    napter,        editmode, fnxget, fnxpur,  c_noma,   appitm,        gr_msk,
    cr_tsu,        gt_tsu,   ridint_absent, im_boi_absent, clientGridTransClass_absent, cl_box,
};

}  // namespace

void register_ui_services() { set_ui_services(&Ui_services); }
