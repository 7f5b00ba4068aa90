/*
 * Carries out four kinds of small process statement: sleeping, storing a code in Vtvlcod, and
 * publishing the function, module or login of the session. Each evaluates its single operand and
 * returns the next node or a negative error. stinfops_i writes to the session row when the session
 * manager is active, and otherwise to the registry.
 */
#include "interp/procinfo.h"

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "eval/calc.h"
#include "foundation/errors.h"
#include "interp/cells.h"
#include "interp/value.h"
#include "server/registry.h"
#include "tables/zqsm.h"
#include "values/convert.h"

int32_t Vtvlcod = 0;

namespace {

constexpr int SETFCT = 62;
constexpr int SETMDU = 157;
constexpr int SETGUS = 200;

// Registry field kinds written by the statements.
constexpr uint32_t FIELD_FUNCTION = 32;
constexpr uint32_t FIELD_LOGIN = 256;
constexpr uint32_t FIELD_MODULE = 512;

// Evaluates the statement's operand (elt1) as a 32-bit Integer.
int integer_operand(grctx* program, const s_ins* cell, int* out) {
    *out = 0;
    // out is already 0 here, so a failed evaluation leaves a defined number.
    owned_value value;
    const int rc = evalue(value.get(), program, cell->elt1);
    return rc < 0 ? rc : exintg(value.get(), out);
}

// The operand's text (at most 255 bytes of UTF-8): a number is formatted first.
int text_operand(res_u* value, char (&text)[256]) {
    // Makes the buffer a valid empty text even when the formatting below fails.
    text[0] = 0;
    if (value->type != TYP_CLBFILE) {
        const int rc = nbtostu(value);
        if (rc < 0) return rc;
    }
    const int copied = resultToUtf8Buffer(value, text, sizeof text);
    return copied < 0 ? copied : 0;
}

}  // namespace

int sleep_i(res_u*, grctx* program, int node) {
    const s_ins* cell = ins_at(program, node, "sleep_i");
    if (cell == nullptr) return recorded();
    int seconds = 0;
    const int rc = integer_operand(program, cell, &seconds);
    if (rc < 0) return rc;
    // Zero and negative values do not sleep and are no error.
    if (seconds > 0) {
        timespec left{seconds, 0};
        // A signal cuts the sleep short; the rest is slept after it.
        while (nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
    }
    return cell->next;
}

int tvlcod_i(res_u*, grctx* program, int node) {
    const s_ins* cell = ins_at(program, node, "tvlcod_i");
    if (cell == nullptr) return recorded();
    int code = 0;
    const int rc = integer_operand(program, cell, &code);
    if (rc < 0) return rc;
    // Stored only after the operand converted, so a failure keeps the previous code.
    Vtvlcod = code;
    return cell->next;
}

int stinfops_i(res_u*, grctx* program, int node) {
    const s_ins* cell = ins_at(program, node, "stinfops_i");
    if (cell == nullptr) return recorded();
    if (cell->code != SETFCT && cell->code != SETMDU && cell->code != SETGUS)
        return err_tvl(26, "stinfops_i");
    owned_value value;
    int rc = evalue(value.get(), program, cell->elt1);
    if (rc < 0) return rc;
    if (zqsm_get_mode(1) != 0) {
        // The operand was evaluated all the same, so its errors and side effects occur, but
        // function and module are not stored in this mode.
        if (cell->code != SETGUS) return cell->next;
        // Under the session manager the login is the session row's.
        char login[256];
        if ((rc = text_operand(value.get(), login)) < 0) return rc;
        rc = zqsm_upd_str_data("LOGIN", login);
        return rc < 0 ? rc : cell->next;
    }
    // Without an id from tvluid the statement does nothing and still succeeds.
    if (tvluid(1) == 0) return cell->next;
    char text[256];
    // The module passes through an integer and is written in plain decimal, so an operand that
    // does not convert is an error, not stored text.
    if (cell->code == SETMDU) {
        int number = 0;
        rc = exintg(value.get(), &number);
        if (rc < 0) return rc;
        std::snprintf(text, sizeof text, "%d", number);
    } else {
        rc = text_operand(value.get(), text);
        if (rc < 0) return rc;
    }
    rc = usrsti(1, cell->code == SETFCT ? FIELD_FUNCTION
                   : cell->code == SETGUS ? FIELD_LOGIN
                                          : FIELD_MODULE,
                text);
    return rc < 0 ? rc : cell->next;
}
