/*
 * Answers built-in functions that report engine state, message texts, memory room, the current
 * directory and environment variables. bind_error_functions enters each handler in the evaluation
 * table under its code, and the evaluator then calls it with the value to fill, the program and
 * the call cell. Handlers with numeric arguments read them through conv_frm_long, which refuses
 * negatives. Text results pass through a 255-character buffer before the value is made a Clob,
 * decoded from UTF-8 or widened byte by byte according to their source.
 */
#include "interp/errbuiltins.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "eval/calc.h"
#include "eval/calcarg.h"
#include "eval/strfn.h"
#include "foundation/catalogue.h"
#include "foundation/encodings.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "foundation/strings.h"
#include "interp/fnresult.h"
#include "interp/value.h"
#include "server/registry.h"
#include "server/sandbox.h"
#include "tables/appmsg.h"
#include "values/convert.h"

// Only read here, by errnremote_f; it stays 0 until a remote error is stored in it.
int Verrnremote = 0;

namespace {

// These codes key the binding table, and some also select the keyword quoted in error messages.
constexpr int ERRN = 4;
constexpr int ERRL = 5;
constexpr int DIRD = 8;
constexpr int TVLPID = 51;
constexpr int TVLTYP = 52;
constexpr int MESS = 68;
constexpr int ERRMESD = 91;
constexpr int FREEMEM = 92;
constexpr int GETENVD = 93;
constexpr int ERRM = 137;
constexpr int FREEHEAP = 150;
constexpr int ERRNREMOTE = 173;
constexpr int CURRENTLOGMASK = 224;
// The message catalogue's chapter of the engine error texts.
constexpr int ERROR_CHAPTER = 13;
// Longest text these functions give, in characters, and the bytes read for it.
constexpr int TEXT_MAX = 255;
// Includes the terminating zero, so at most 255 bytes are decoded: a text made of two-byte UTF-8
// characters ends after 127 of them.
constexpr int BYTES_MAX = 256;

// The catalogue's entry as a text: decoded from UTF-8, at most 255 characters.
int catalogue_text(res_u* value, int chapter, int number) {
    char text[BYTES_MAX] = "";
    // A number without an entry is not an error; the buffer stays empty and so does the result.
    const char* found = message(0, chapter, number);
    if (found != nullptr) tvlcop(text, found, sizeof text);
    return text_from_utf8(value, text);
}

}  // namespace

// The text is decoded before the value changes type. A failed copy is reported as minus the
// recorded Errtvl, not as the copy's own return code.
int text_from_utf8(res_u* value, const char* text) {
    char16_t units[TEXT_MAX + 1] = {};
    const int n = utftoptu(units, text, TEXT_MAX + 1);
    const int st = changeResuType2Clob(value, TEXT_MAX);
    if (st < 0) return st;
    return resultCopyString16(value, units, n) < 0 ? -Errtvl : 0;
}

// Does the same for 8-bit text: a UTF-8 "é" (bytes C3 A9) becomes two characters here, where
// text_from_utf8 gives one.
int text_from_bytes(res_u* value, const char* text) {
    char16_t units[TEXT_MAX + 1] = {};
    const int n = strtoptu(units, text, TEXT_MAX + 1);
    const int st = changeResuType2Clob(value, TEXT_MAX);
    if (st < 0) return st;
    return resultCopyString16(value, units, n) < 0 ? -Errtvl : 0;
}

int conv_frm_long(grctx* program, int node, int code, int* out) {
    *out = 0;
    // Holds the evaluated argument for the length of this call, whichever return is taken.
    owned_value argument;
    int st = evalue(argument.get(), program, node);
    if (st < 0) return st;
    // A text is read as a number, a date gives its day number.
    st = rsconv(argument.get(), TYP_INTEGER);
    if (st < 0) return st;
    // Callers can therefore treat the result as zero or more; code only selects the keyword shown
    // in the error.
    if (argument.get()->int_val < 0) return err_tvl(50, "%s", fn_keyword(code));
    *out = static_cast<int>(argument.get()->int_val);
    return 0;
}

// These take no argument and read their variable at the time of the call; reading Errtvl does not
// reset it.
int errn_f(res_u* value, grctx*, s_exp*) { return integer_result(value, Errtvl); }
int errl_f(res_u* value, grctx*, s_exp*) { return integer_result(value, Verrl); }
int errnremote_f(res_u* value, grctx*, s_exp*) { return integer_result(value, Verrnremote); }
int tvlpid_f(res_u* value, grctx*, s_exp*) { return integer_result(value, getpid()); }
int tvltyp_f(res_u* value, grctx*, s_exp*) { return integer_result(value, Vtvltyp); }
int curr_log_mask_f(res_u* value, grctx*, s_exp*) {
    return integer_result(value, static_cast<int64_t>(tvl::log::_channel));
}

int errm_f(res_u* value, grctx*, s_exp*) {
    char text[BYTES_MAX] = "";
    get_UtfErrorMessage(text);
    return text_from_utf8(value, text);
}

int errmesd_f(res_u* value, grctx* program, s_exp* cell) {
    int number = 0;
    const int st = conv_frm_long(program, cell->header, cell->code, &number);
    if (st < 0) return st;
    return catalogue_text(value, ERROR_CHAPTER, number);
}

// The message number comes first and the chapter second, the reverse of the order in which
// catalogue_text and rd_mes take them. MESS(5, 2) reads entry 5 of chapter 2 in the engine
// catalogue; MESS(5, 2, 1) reads the same numbers from the application messages.
int mess_f(res_u* value, grctx* program, s_exp* cell) {
    int number = 0;
    int st = conv_frm_long(program, cell->header, MESS, &number);
    if (st < 0) return st;
    const int chapter_node = arg_cell(program, cell, 1);
    // The chapter is required, and leaving it out gives error 5; the third argument may be absent
    // and then counts as 0.
    if (chapter_node == 0) return err_tvl(5, "%s", fn_keyword(MESS));
    int chapter = 0;
    st = conv_frm_long(program, chapter_node, MESS, &chapter);
    if (st < 0) return st;
    int source = 0;
    if (const int source_node = arg_cell(program, cell, 2); source_node != 0) {
        st = conv_frm_long(program, source_node, MESS, &source);
        if (st < 0) return st;
    }
    if (source > 0) {
        // The folder's application message, empty when it has none.
        char16_t units[TEXT_MAX + 1] = {};
        rd_mes(chapter, number, units);
        // Stops at the first zero or after 255 characters, so the scan stays inside units even
        // when the text fills it.
        size_t n = 0;
        while (n < TEXT_MAX && units[n] != 0) ++n;
        st = changeResuType2Clob(value, TEXT_MAX);
        if (st < 0) return st;
        return resultCopyString16(value, units, static_cast<int>(n)) < 0 ? -Errtvl : 0;
    }
    return catalogue_text(value, chapter, number);
}

int freemem_f(res_u* value, grctx*, s_exp* cell) {
    // Both figures are widened to 64 bits before subtracting, so a use above the limit gives a
    // negative number and not a wrapped one.
    if (cell->code == FREEMEM) return integer_result(value, int64_t{maxmem()} - int64_t{usemem()});
    if (cell->code == FREEHEAP)
        return integer_result(value, int64_t{obj_maxmem()} - int64_t{obj_usemem()});
    return err_tvl(26, "illegal freemem code");
}

int dird_f(res_u* value, grctx*, s_exp*) {
    char directory[BYTES_MAX] = "";
    // Cleared first so that the value reported after a failure does not come from an earlier call.
    // An empty buffer is the failure signal.
    errno = 0;
    if (findCurrentDir(directory, sizeof directory)[0] == '\0') {
        const int st = set_vstat1(errno);
        return err_tvl(static_cast<int16_t>(-st), "%s:%d.%s", "interp/errbuiltins", __LINE__,
                       "dird_f");
    }
    return text_from_bytes(value, directory);
}

int getenvd_f(res_u* value, grctx* program, s_exp* cell) {
    owned_value name;
    int st = evalue(name.get(), program, cell->header);
    if (st < 0) return st;
    // Only a Clob is accepted as a name; a number is refused with error 10 and not converted.
    if (name.get()->type != TYP_CLBFILE) return err_tvl(10, "compute_node_name_and_type");
    char text[BYTES_MAX] = "";
    st = resultToUtf8Buffer(name.get(), text, sizeof text);
    if (st < 0) return st;
    const char* found = std::getenv(text);
    // An unset variable and one set to nothing both give an empty text, so a program cannot tell
    // them apart.
    return text_from_bytes(value, found != nullptr ? found : "");
}

// A new function needs a code above and a row here. The two memory codes share one handler, which
// tells them apart by the cell's code. Binding stops at the first failure, and the rows before it
// stay bound.
int bind_error_functions() {
    const struct {
        int code;
        calc_fn handler;
    } table[] = {{ERRN, errn_f},       {ERRL, errl_f},           {ERRM, errm_f},
                 {ERRNREMOTE, errnremote_f}, {ERRMESD, errmesd_f}, {MESS, mess_f},
                 {FREEMEM, freemem_f}, {FREEHEAP, freemem_f},    {DIRD, dird_f},
                 {GETENVD, getenvd_f}, {TVLPID, tvlpid_f},       {TVLTYP, tvltyp_f},
                 {CURRENTLOGMASK, curr_log_mask_f}};
    for (const auto& entry : table) {
        const int st = bind_calculator(entry.code, entry.handler);
        if (st < 0) return st;
    }
    return 0;
}
