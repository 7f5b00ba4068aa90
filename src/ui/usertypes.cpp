/*
 * Each input type slot is spread over three parallel tables: a letter, a types text and a
 * characters text. The single-field setters and the variable accessor io_tsu both change one part
 * in place and then pass the whole slot to send_slot, so the client gets all three parts whichever
 * one changed. ini_inp ties the tables to their system variables, which is how a store to one of
 * them arrives at io_tsu.
 */
#include "ui/usertypes.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "comm/accessor.h"
#include "comm/sysvar.h"
#include "foundation/errors.h"
#include "ui/inpfmt.h"
#include "ui/uiclient.h"
#include "values/date.h"
#include "values/result.h"

int16_t Pcolor = 0;

namespace {

constexpr int TUL = 32, TUT = 33, TUC = 34;

// The cast keeps a letter above 127 from turning negative where char is signed.
void send_slot(int index) { cr_tsu(static_cast<unsigned char>(Tyredl[index]), Tyredt[index], Tyredc[index]); }

void set_text(char* field, int room, const char* text) {
    // Clearing the whole field first leaves nothing of a longer old text, and copying at most room
    // - 1 bytes keeps the last byte zero. A null text just empties the field.
    std::memset(field, 0, static_cast<size_t>(room));
    if (text != nullptr) std::memcpy(field, text, strnlen(text, static_cast<size_t>(room - 1)));
}

bool in_range(int index) { return index >= 0 && index < USER_TYPES; }

// Which of the three variables v is: 32, 33, 34, or 0.
int code_of(const varan* v) {
    // The names are not spelled out here: sysvar_name supplies one for each code, and at most
    // three characters are compared.
    for (int code : {TUL, TUT, TUC}) {
        char name[3];
        sysvar_name(code, name);
        if (std::strncmp(v->name, name, sizeof name) == 0) return code;
    }
    return 0;
}

bool is_string(const res_u* value) {
    return value->type == TYP_CLBFILE || value->type == TYP_CHAR || value->type == TYP_CHARZ ||
           value->type == TYP_CHARU;
}

}  // namespace

int cl_tsu(int index, int letter) {
    if (!in_range(index)) return err_tvl(8, "cl_tsu(%d)", index);
    Tyredl[index] = static_cast<char>(letter);
    send_slot(index);
    return 1;
}

int ct_tsu(int index, const char* types) {
    if (!in_range(index)) return err_tvl(8, "ct_tsu(%d)", index);
    set_text(Tyredt[index], USER_TYPE_LETTERS, types);
    send_slot(index);
    return 1;
}

int cc_tsu(int index, const char* chars) {
    if (!in_range(index)) return err_tvl(8, "cc_tsu(%d)", index);
    set_text(Tyredc[index], USER_TYPE_CHARS, chars);
    send_slot(index);
    return 1;
}

int io_tsu(varan* v, int16_t* ind, int n, res_u* value, res_u* mode) {
    const int code = code_of(v);
    if (code == 0) return err_tvl(26, "io_tsu");
    if (n > 1 || (n == 1 && (ind == nullptr || !in_range(ind[0])))) return err_tvl(8, "%.64s", v->name);
    // Without an index the access goes to slot 0.
    const int index = n == 1 ? ind[0] : 0;
    const char m = get_io_mode(value, mode);
    if (m == 'z') return 0;
    if (m == 'r') {
        std::string text;
        // A zero letter reads as an empty string, not as a one-character string holding a zero
        // byte.
        if (code == TUL) text.assign(Tyredl[index] != 0 ? 1 : 0, Tyredl[index]);
        else if (code == TUT) text = Tyredt[index];
        else text = Tyredc[index];
        const int rc = resultAllocateVsu(value, 256, "io_tsu");
        if (rc < 0) return rc;
        value->type = TYP_CLBFILE;
        const int copied = resultCopyString(value, text);
        return copied < 0 ? copied : 0;
    }
    if (!is_string(value)) return err_tvl(10, "%.64s", v->name);
    char text[256];
    // The conversion goes to a local buffer, so when it fails the slot is unchanged and nothing is
    // sent.
    const int rc = resultToBuffer(value, text, sizeof text);
    if (rc < 0) return rc;
    // Only the first character counts, and an empty text clears the letter.
    if (code == TUL) Tyredl[index] = text[0];
    else if (code == TUT) set_text(Tyredt[index], USER_TYPE_LETTERS, text);
    else set_text(Tyredc[index], USER_TYPE_CHARS, text);
    send_slot(index);
    return 0;
}

int ini_inp() {
    // The three slot tables need io_tsu as accessor, since it sends the slot after a store.
    const sysvar_row rows[] = {
        {116, &Pcolor, TYP_SHORTINT, 1, 1, io_short},
        {TUL, Tyredl, TYP_CHAR, 1, USER_TYPES, io_tsu},
        {TUT, Tyredt, TYP_CHAR, USER_TYPE_LETTERS, USER_TYPES, io_tsu},
        {TUC, Tyredc, TYP_CHAR, USER_TYPE_CHARS, USER_TYPES, io_tsu},
        {12, Inpstc, TYP_CHARU, SPECIAL_CHARS, 1, io_stuc},
        {62, Format, TYP_CHAR, DEFAULT_FORMAT_LENGTH, DEFAULT_FORMATS, io_castu},
        {61, Format2, TYP_CHAR, static_cast<int>(sizeof Format2[0]), 8, io_castu},
    };
    return st_sys_table(rows);
}
