/*
 * Serves message texts by chapter and number from a ring of fixed-size slots, falling back to a
 * table read. rd_mes asks from_buffer first, then from_table, and hands the resulting text to
 * to_buffer, which overwrites slots from Mbfpos on. Slots, tags and write position live in the Mbf
 * globals; while Mbfnbb is 0 or Mbfchp is null, both buffer steps do nothing and the table is read
 * on each call.
 */
#include "tables/appmsg.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "comm/sysvar.h"
#include "foundation/catalogue.h"
#include "foundation/errors.h"
#include "tables/fildesc.h"
#include "tables/filouv.h"
#include "tables/keeperr.h"
#include "tables/keyval.h"
#include "tables/rowcols.h"
#include "tables/tblcli.h"
#include "values/result.h"

int32_t Mbfnbb = 0;
int32_t Mbfszb = MBF_SLOT_UNITS;
uint16_t* Mbfchp = nullptr;
uint16_t* Mbfnms = nullptr;
char16_t* Mbfmes = nullptr;
int32_t Mbfpos = 0;
uint32_t Mbfgrp = 0;

namespace {

constexpr int TEXT_MAX = 255;  // characters of a message, the terminator not counted
constexpr int SLOT_TEXT = MBF_SLOT_UNITS - 1;

// Stops at TEXT_MAX, so at most 255 units are read even when no terminator comes.
size_t length_of(const char16_t* text) {
    size_t n = 0;
    while (n < TEXT_MAX && text[n] != 0) ++n;
    return n;
}

bool buffered(int chapter, int number, int slot) {
    return Mbfchp[slot] == static_cast<uint16_t>(chapter + 1) &&
           Mbfnms[slot] == static_cast<uint16_t>(number);
}

// The buffered text of chapter and number into text: true on a hit.
bool from_buffer(int chapter, int number, char16_t* text) {
    if (Mbfnbb <= 0 || Mbfchp == nullptr) return false;
    int first = 0;
    while (first < Mbfnbb && !buffered(chapter, number, first)) ++first;
    if (first == Mbfnbb) return false;
    size_t at = 0;
    int slot = first;
    // Consecutive slots with the same tags are joined into one text. The comparison with first
    // ends the loop when a single message fills the whole ring.
    do {
        const char16_t* s = Mbfmes + static_cast<size_t>(slot) * MBF_SLOT_UNITS;
        for (int i = 0; i < SLOT_TEXT && s[i] != 0 && at < TEXT_MAX; ++i) text[at++] = s[i];
        slot = (slot + 1) % Mbfnbb;
    } while (slot != first && buffered(chapter, number, slot));
    text[at] = 0;
    return true;
}

// Stores text from slot Mbfpos on, 31 characters a slot (an empty text takes one).
void to_buffer(int chapter, int number, const char16_t* text) {
    if (Mbfnbb <= 0 || Mbfchp == nullptr) return;
    const size_t length = length_of(text);
    size_t at = 0;
    // A text of 70 characters takes three slots holding 31, 31 and 8; one of exactly 31 takes a
    // single slot, since at then equals length. The test comes last so that an empty text still
    // gets its tagged slot.
    do {
        char16_t* s = Mbfmes + static_cast<size_t>(Mbfpos) * MBF_SLOT_UNITS;
        const size_t n = std::min<size_t>(SLOT_TEXT, length - at);
        std::copy(text + at, text + at + n, s);
        s[n] = 0;
        Mbfchp[Mbfpos] = static_cast<uint16_t>(chapter + 1);
        Mbfnms[Mbfpos] = static_cast<uint16_t>(number);
        Mbfpos = (Mbfpos + 1) % Mbfnbb;
        at += n;
    } while (at < length);
}

// The message of the table into text; text stays as it was when there is none. False when the
// table cannot be opened.
bool from_table(int chapter, int number, char16_t* text) {
    int slot = fil_abv("lan_");
    if (slot <= 0) slot = ficouv(Vtvltms, "lan_", FOLDER_TABLE_LEVEL);
    if (slot <= 0) return false;
    tvl::result chapter_value{};
    tvl::result number_value{};
    tvl::result language{};
    reinterpret_cast<res_u*>(&chapter_value)->type = TYP_INTEGER;
    reinterpret_cast<res_u*>(&chapter_value)->int_val = chapter;
    reinterpret_cast<res_u*>(&number_value)->type = TYP_INTEGER;
    reinterpret_cast<res_u*>(&number_value)->int_val = number;
    if (text_value(&language, std::string(Vmessname, strnlen(Vmessname, sizeof Vmessname))) < 0) {
        language.releaseGroup();
        return true;
    }
    res_u* const values[] = {reinterpret_cast<res_u*>(&chapter_value),
                             reinterpret_cast<res_u*>(&number_value),
                             reinterpret_cast<res_u*>(&language), nullptr};
    unsigned char key[KEY_VALUE_MAX] = {};
    int st = per(slot, 1, 0, key, values);
    language.releaseGroup();
    if (st >= 0) st = rd_enr(slot, 1, 0, 0, 0, MODE_EQUAL, key, 0, 0, 0);
    // Without a record the result is still true: rd_mes then buffers the caller's own text, and
    // the next request for it needs no table read.
    if (st < 0 || st > 2) return true;
    tvl::result message{};
    if (row_get(slot, "LANMES", reinterpret_cast<res_u*>(&message)) >= 0)
        resultToBuffer16(reinterpret_cast<res_u*>(&message), text, TEXT_MAX + 1);
    message.releaseGroup();
    return true;
}

}  // namespace

void rd_mes(int chapter, int number, char16_t* text) {
    if (text == nullptr || Vtvltms[0] == '\0') return;
    if (from_buffer(chapter, number, text)) return;
    bool reached = false;
    {
        // The table's errors are never reported; an error recorded before stays.
        const kept_error before;
        reached = from_table(chapter, number, text);
        // Has to run inside the block, while before still holds the earlier error; placed after
        // it, this would wipe that error too.
        raz_err();
    }
    if (reached) to_buffer(chapter, number, text);
}
