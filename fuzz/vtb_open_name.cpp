// The open name of a variable-backed table: the input, as a text up to its first zero byte, is
// converted to an address and checked against the argument lists this process registered, with
// the property that only the name of the one registered list gives a list, and that list.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "comm/classes.h"
#include "foundation/errors.h"
#include "support.h"
#include "tables/vtbisf.h"

namespace {

param Registered[2] = {};

void broken(const char* what, const std::string& text) {
    std::fprintf(stderr, "open name property: %s\n  text: %s\n", what, text.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tvlfuzz::start();
    tvlfuzz::next_input();
    static char own[32] = {};
    static const bool once = (vtb_register_params(Registered),
                              vtb_open_name(Registered, own, sizeof own), true);
    (void)once;
    const std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    raz_err();
    param* list = nullptr;
    const int st = vtb_params_of_name(text.c_str(), &list);
    if (st >= 0 && list != Registered) broken("a list this process did not hand out", text);
    if (st < 0 && list != nullptr) broken("a list made on a refusal", text);
    if (text == own && st < 0) broken("the registered list refused", text);
    return 0;
}
