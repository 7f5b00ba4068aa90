#include "interp/progerr.h"

#include <string>

#include "interp/progctx.h"
#include "interp/uiservices.h"

int imp_erpr(int code, const char* extra, int length) {
    ui_ops::imp_err(code);
    if (Errprg[0] != 0) {
        std::string text = Errprg;
        if (extra != nullptr && length > 0) {
            text += '\n';
            text.append(extra, static_cast<size_t>(length));
        }
        ui_ops::imp_errm(text.c_str());
        Errprg[0] = 0;
    }
    return 0;
}
