// The error recorded before an operation of the folder tables, put back after it: opening a
// table clears the error state, and these operations often run after an error whose text is
// still to be shown (the end of a transaction, a message read for an error display).
#pragma once

#include <cstring>

#include "foundation/errors.h"

struct kept_error {
    int code = Errtvl;
    char text[sizeof Errmes] = {};
    char16_t text16[sizeof StuErrmes / sizeof StuErrmes[0]] = {};
    kept_error() {
        std::memcpy(text, Errmes, sizeof text);
        std::memcpy(text16, StuErrmes, sizeof text16);
    }
    ~kept_error() {
        if (code == 0) return;
        Errtvl = code;
        std::memcpy(Errmes, text, sizeof text);
        std::memcpy(StuErrmes, text16, sizeof text16);
    }
    kept_error(const kept_error&) = delete;
    kept_error& operator=(const kept_error&) = delete;
};
