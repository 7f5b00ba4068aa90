// The mail tool's token table: the header names and the MIME words of its input.
#include <cstring>
#include <string>

#include "melgra.h"
#include "melin.h"

namespace tvlpost {

// Sorted by upper-case name for the binary search.
const toktab_row Toktab[15] = {
    {"application", "APPLICATION", K_MIME, 202, CTYTOK},
    {"audio", "AUDIO", K_MIME, 203, CTYTOK},
    {"Bcc", "BCC", K_HEADER, H_BCC, ENTTOK2},
    {"boundary", "BOUNDARY", K_MIME, 401, CTYTOK},
    {"Cc", "CC", K_HEADER, H_CC, ENTTOK2},
    {"charset", "CHARSET", K_MIME, 402, CTYTOK},
    {"From", "FROM", K_HEADER, H_FROM, ENTTOK},
    {"image", "IMAGE", K_MIME, 204, CTYTOK},
    {"mixed", "MIXED", K_MIME, 301, CTYTOK},
    {"multipart", "MULTIPART", K_MIME, 201, CTYTOK},
    {"plain", "PLAIN", K_MIME, 302, CTYTOK},
    {"Subject", "SUBJECT", K_HEADER, H_SUBJECT, ENTTOK},
    {"text", "TEXT", K_MIME, 205, CTYTOK},
    {"To", "TO", K_HEADER, H_TO, ENTTOK2},
    {"video", "VIDEO", K_MIME, 206, CTYTOK},
};

// Letters a to z are raised in a copy, since `uname` is upper case; other bytes stay as they are.
// On a miss `code` and `token` are left untouched, so a caller must test the result first.
int find_tok(const char* word, int* code, int* token) {
    std::string upper(word);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    int low = 0;
    int high = static_cast<int>(sizeof Toktab / sizeof Toktab[0]) - 1;
    while (low <= high) {
        // Halving works only while the rows stay in strcmp order of `uname`, so a new row must go
        // in its sorted place. Looking for "To" tries row 7 (IMAGE), row 11 (SUBJECT), then row 13
        // (TO).
        const int middle = (low + high) / 2;
        const int order = std::strcmp(upper.c_str(), Toktab[middle].uname);
        if (order == 0) {
            *code = Toktab[middle].code;
            *token = Toktab[middle].token;
            return 1;
        }
        if (order < 0)
            high = middle - 1;
        else
            low = middle + 1;
    }
    return 0;
}

// The rows are sorted by name, not code, so they are walked in turn. The result is the table's own
// spelling and must not be freed.
const char* give_tok(int kind, int code) {
    for (const toktab_row& row : Toktab)
        if (row.kind == kind && row.code == code) return row.name;
    return "";
}

}  // namespace tvlpost
