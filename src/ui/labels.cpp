/*
 * Holds ten slots of label sets and answers item texts from them. A set comes from a caller's
 * record or is built by lib_mess from messages; either way tl_ouv copies it into its slot, with a
 * selection of item numbers that lb_fnu consults before it gives a text. charli ties these
 * together for a list option, using slot 0 for sets built from messages. The slots are shared, so
 * loading a number replaces what earlier users of that number saw.
 */
#include "ui/labels.h"

#include <algorithm>
#include <cstring>

#include "foundation/catalogue.h"
#include "foundation/encodings.h"
#include "foundation/errors.h"
#include "tables/appmsg.h"

namespace {

constexpr int SLOTS = LABEL_SET_LAST - LABEL_SET_FIRST + 1;
// Room of a slot's texts: (count + 1) x 64 units.
constexpr int ROOM_PER_TEXT = 64;
// Item numbers of a selection are bytes.
constexpr int SELECTION_ITEMS = 255;

struct label_slot {
    bool used = false;
    int number = 0;
    libel set;
    std::string selection;   // item numbers from 1
};

label_slot Libt[SLOTS];

const label_slot* loaded(int number) {
    if (number < LABEL_SET_FIRST || number > LABEL_SET_LAST) return nullptr;
    const label_slot& slot = Libt[number - LABEL_SET_FIRST];
    return slot.used && slot.number == number ? &slot : nullptr;
}

// When the text has no zero unit, find gives npos and the minimum falls back to 255 units.
std::u16string cut_text(const libel& record, int i) {
    if (i >= static_cast<int>(record.texts.size())) return {};
    const std::u16string& text = record.texts[i];
    return text.substr(0, std::min<size_t>(text.find(u'\0'), LABEL_TEXT - 1));
}

void put(char16_t* out, const std::u16string& text) {
    const size_t n = std::min<size_t>(text.size(), LABEL_TEXT - 1);
    std::copy_n(text.data(), n, out);
    out[n] = 0;
}

}  // namespace

int tl_ouv(int number, const char* selection, const libel* record) {
    if (number < LABEL_SET_FIRST || number > LABEL_SET_LAST || record == nullptr)
        return err_tvl(26, "lib_load");
    label_slot& slot = Libt[number - LABEL_SET_FIRST];
    // Emptied before the record is checked, so a refused set leaves the slot unused rather than
    // holding the old set.
    slot = label_slot{};
    const int count = std::max(record->count, 0);
    label_slot next;
    next.used = true;
    next.number = number;
    next.set.count = count;
    size_t units = 0;
    for (int i = 0; i <= count; ++i) {
        next.set.texts.push_back(cut_text(*record, i));
        units += next.set.texts.back().size() + 1;
        // The limit covers the texts together, not each one: for 2 items it is 192 units, so a
        // long header passes if the items are short.
        if (units > static_cast<size_t>(count + 1) * ROOM_PER_TEXT) return err_tvl(26, "lib_load");
    }
    // Filling in zero codes keeps the code of item n at index n - 1.
    for (int i = 0; i < count; ++i)
        next.set.codes += i < static_cast<int>(record->codes.size()) ? record->codes[i] : u'\0';
    if (selection != nullptr && selection[0] != 0) {
        // Each byte is an item number; bytes past the item count are dropped.
        next.selection.assign(selection, strnlen(selection, static_cast<size_t>(count)));
    } else {
        // A number must fit a byte, so a set of 300 items offers only 1 to 255 by default.
        for (int i = 1; i <= std::min(count, SELECTION_ITEMS); ++i)
            next.selection += static_cast<char>(i);
    }
    slot = std::move(next);
    return 0;
}

int lib_load(int number, const char* selection, const libel* record) {
    return tl_ouv(number, selection, record);
}

int lib_mess(bool application, int chapter, libel* out) {
    char16_t text[LABEL_TEXT] = {};
    if (application) {
        rd_mes(chapter, 0, text);
    } else {
        char line[LABEL_TEXT];
        if (getmes(line, 0, chapter, 0) == nullptr) return -get_last_errtvl();
        strtoptu(text, line, LABEL_TEXT);
    }
    libel set;
    // The header's length sets the item count: a header "YN" makes two items with codes Y and N,
    // and messages 1 and 2 become their texts.
    set.codes = text;
    set.count = static_cast<int>(set.codes.size());
    set.texts.push_back(set.codes);
    for (int i = 1; i <= set.count; ++i) {
        char16_t item[LABEL_TEXT] = {};
        if (application) {
            rd_mes(chapter, i, item);
        } else if (const char* line = next_mess(0); line != nullptr) {
            strtoptu(item, line, LABEL_TEXT);
        }
        set.texts.emplace_back(item);
    }
    *out = std::move(set);
    return 0;
}

int lb_fnu(int number, int item, char16_t* out) {
    // Cleared first, so that each refusal below leaves an empty text.
    out[0] = 0;
    const label_slot* slot = loaded(number);
    if (slot == nullptr || item < -1 || item > slot->set.count) return 0;
    if (item == -1) {
        put(out, slot->set.texts[0]);
        return 0;
    }
    if (item == 0) {
        std::u16string codes;
        // Read as unsigned, or numbers above 127 would turn negative. Selection bytes 3, 1 over
        // codes "ABC" give "CA".
        for (unsigned char n : slot->selection)
            if (n >= 1 && n <= slot->set.count) codes += slot->set.codes[n - 1];
        put(out, codes);
        return 0;
    }
    if (slot->selection.find(static_cast<char>(item)) == std::string::npos) return 0;
    put(out, slot->set.texts[item]);
    return item;
}

int charli(const char* option) {
    const char* p = option != nullptr ? option : "";
    const bool chapter = p[0] == 'S' || p[0] == 'A';
    const char* digits = chapter ? p + 1 : p;
    const bool numeric = std::all_of(digits, digits + std::strlen(digits),
                                     [](char c) { return c >= '0' && c <= '9'; });
    const libel empty;
    // An unusable option still loads an empty set, so slot 0 does not go on offering the previous
    // one.
    if (!numeric || (!chapter && digits[0] == 0)) {
        lib_load(0, "", &empty);
        return 0;
    }
    int n = 0;
    // Stops once n reaches 100000, so a long run of digits cannot overflow.
    for (const char* d = digits; *d != 0 && n < 100000; ++d) n = n * 10 + (*d - '0');
    if (chapter) {
        libel set;
        if (lib_mess(p[0] == 'A', n, &set) == 0 && lib_load(0, "", &set) == 0) return 0;
    }
    // A set named by number is used as it is loaded.
    return n;
}
