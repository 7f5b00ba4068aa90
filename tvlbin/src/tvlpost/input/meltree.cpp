// Builders of the message tree, called by the grammar's actions.
#include <cstdio>

#include "foundation/errors.h"
#include "melin.h"
#include "store/build.h"

namespace tvlpost {

grctx* Melgct = nullptr;

namespace {

// Hands `status` back so that a builder can report and return in one expression; Errmes must still
// hold the text of the store call that failed.
int failed(int status) {
    std::fprintf(stderr, "tvlpost: cannot build the message: %s\n", Errmes);
    return status;
}

int string_position(const char* text) {
    const int position = stfstr(Melgct, text);
    return position < 0 ? failed(position) : position;
}

// The content type `type`/`subtype` with one parameter whose value is a quoted string.
int content_type(int type, int subtype, int attribute, const char* value) {
    // Each step passes on the first negative status, so later cells are not made and the failure
    // is printed once, by the builder that met it.
    const int t = known(type);
    const int s = t < 0 ? t : known(subtype);
    const int a = s < 0 ? s : known(attribute);
    const int v = a < 0 ? a : string_position(value);
    const int parameter = v < 0 ? v : node(N_PARAMETER, a, v, 0, V_STRING);
    return parameter < 0 ? parameter : node(N_CONTENT_TYPE, t, s, parameter, 0);
}

}  // namespace

int node(int code, int elt1, int elt2, int elt3, int flag) {
    const int index = stfins(Melgct, code, elt1, elt2, elt3, flag, 0);
    return index < 0 ? failed(index) : index;
}

int known(int code) { return node(N_KNOWN, code, 0, 0, 0); }

// The head comes back, not the added node, so the caller keeps hold of the whole list.
int chain(int first, int added) {
    const int st = upinxt(Melgct, first, added);
    return st < 0 ? failed(st) : first;
}

int address(int position) {
    const int index = stfexp(Melgct, 0, position, 0, 0, 0, 0);
    return index < 0 ? failed(index) : index;
}

int chain_address(int first, int added) {
    const int st = upepnx(Melgct, first, added);
    return st < 0 ? failed(st) : first;
}

int file_name_of_word(int position) { return string_position(gt_cide(Melgct, position)); }

// The name takes the table's spelling: TEXT in the input becomes "text".
int file_name_of_known(int code) { return string_position(give_tok(K_MIME, code)); }

int text_part(int first_line) {
    // One 8-bit line makes the whole part 8-bit: its first line says so.
    bool eight_bit = false;
    // No chain can be longer than the number of cells, so the count stops the walk on a chain that
    // loops.
    const auto count = static_cast<int>(Melgct->gr_ins.gc_cmx);
    for (int n = first_line, steps = 0; n != 0 && steps <= count; n = gt_ins(Melgct, n)->next, ++steps)
        if (gt_ins(Melgct, n)->code == N_TEXT8) eight_bit = true;
    if (eight_bit) {
        // The SMTP writer looks only at the code of a part's first line to choose
        // quoted-printable, so a mark on a later line must be carried up to the first.
        const int st = upicod(Melgct, first_line, N_TEXT8);
        if (st < 0) return failed(st);
    }
    const int type =
        content_type(M_TEXT, M_PLAIN, M_CHARSET, eight_bit ? "utf-8" : "us-ascii");
    return type < 0 ? type : node(N_MESSAGE, 0, first_line, type, 0);
}

int message(int first_field, int first_body) {
    const int type = content_type(M_MULTIPART, M_MIXED, M_BOUNDARY, BOUNDARY);
    return type < 0 ? type : node(N_MESSAGE, first_field, first_body, type, 0);
}

}  // namespace tvlpost
