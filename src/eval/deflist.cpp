#include "eval/deflist.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <vector>

#include "comm/classes.h"
#include "foundation/errors.h"
#include "values/varan.h"

pror Pror{};

namespace def_state {
uint64_t Changes[DEF_KINDS] = {};
missing_entry Missing;
}  // namespace def_state

namespace {

using def_state::Changes;
using def_state::Missing;
using def_state::storage_of;

def_resolver Cfmabf[DEF_KINDS] = {};
def_converter Cfmclf[DEF_KINDS] = {};

// Letters of the predefined kinds 1 to 10 (kind 4 has none).
const char KIND_LETTERS[DEF_KINDS] = {0, 'V', 'S', 'C', 0, 'M', 'F', 'G', 'L', 'R', 'X'};

// The list a kind works on; null for a kind outside 0 to 10.
uint16_t* list_of(int kind) {
    if (kind < 0 || kind >= DEF_KINDS) return nullptr;
    return Pror.pr_def[storage_of(kind)];
}

// The open holds, the latest last. The holds lacking a list are always the latest ones: a change
// gives the list to every open hold, and a new hold starts with none.
struct list_hold {
    def_lists* lists;
    uint16_t held;  // bit k: lists[k] has list k as it was when the hold opened
};
std::vector<list_hold> Holds;

// Lists are short: an entry-by-entry copy or comparison up to the terminating 0 beats a length
// count followed by a library call.
void copy_list(uint16_t* to, const uint16_t* from) {
    for (int i = 0; i <= DEF_ENTRIES; ++i)
        if ((to[i] = from[i]) == 0) return;
}

bool same_list(const uint16_t* a, const uint16_t* b) {
    for (int i = 0; i <= DEF_ENTRIES; ++i) {
        if (a[i] != b[i]) return false;
        if (a[i] == 0) return true;
    }
    return true;
}

// Gives list `storage` to the holds that lack it, before it changes.
void before_change(int storage) {
    const auto bit = static_cast<uint16_t>(1u << storage);
    for (auto h = Holds.rbegin(); h != Holds.rend() && (h->held & bit) == 0; ++h) {
        copy_list((*h->lists)[storage], Pror.pr_def[storage]);
        h->held |= bit;
    }
}

// The list a kind works on, about to be changed; null for a kind outside 0 to 10.
uint16_t* list_to_change(int kind) {
    uint16_t* list = list_of(kind);
    if (list == nullptr) return nullptr;
    ++Changes[storage_of(kind)];
    if (!Holds.empty()) before_change(storage_of(kind));
    return list;
}

int convert(int kind, int d) {
    if (kind < 0 || kind >= DEF_KINDS || Cfmclf[kind] == nullptr) return d;
    return Cfmclf[kind](d);
}

int bad_kind(int kind) { return err_tvl(26, "definition kind %d", kind); }

}  // namespace

void ini_fcl(int kind, def_resolver resolver, def_converter converter) {
    if (kind < 0 || kind >= DEF_KINDS) return;
    Cfmabf[kind] = resolver;
    Cfmclf[kind] = converter;
}

void clanid(int kind, const char* abbreviation, char* out) {
    const bool letter = kind > 0 && kind < DEF_KINDS && KIND_LETTERS[kind] != 0;
    const bool abbr = abbreviation != nullptr && abbreviation[0] != 0;
    if (letter && abbr)
        std::snprintf(out, 260, "[%c:%.255s]", KIND_LETTERS[kind], abbreviation);
    else if (letter)
        std::snprintf(out, 260, "[%c]", KIND_LETTERS[kind]);
    else
        std::snprintf(out, 260, "[%.255s]", abbr ? abbreviation : "");
}

int find_dfnum(int kind) {
    const uint16_t* list = list_of(kind);
    if (list == nullptr) return bad_kind(kind);
    if (list[0] != 0 || kind == 9) return list[0];
    char text[260];
    clanid(kind, nullptr, text);
    return err_tvl(7, "%s", text);
}

int get_def(int kind, int32_t* values, int n) {
    const uint16_t* list = list_of(kind);
    if (list == nullptr) return bad_kind(kind);
    if (list[0] == 0 || n <= 0) return 0;
    int i = 0;
    while (i < n && i <= DEF_ENTRIES) {
        values[i] = list[i];
        if (list[i++] == 0) break;
    }
    return i;
}

namespace {

// A hold added when the storage is full: out of line, so that every other hold costs a store.
[[gnu::noinline]] void add_hold_growing(def_lists* lists) { Holds.push_back({lists, 0}); }

}  // namespace

void hold_lists(def_lists* lists) {
    if (Holds.size() == Holds.capacity()) return add_hold_growing(lists);
    Holds.push_back({lists, 0});
}

namespace {

// The open hold on `lists`, searched from the latest: holds are released in the reverse order of
// their opening, so it is nearly always the last one. Null when `lists` is not held.
list_hold* find_hold(const def_lists* lists) {
    for (size_t i = Holds.size(); i > 0; --i)
        if (Holds[i - 1].lists == lists) return &Holds[i - 1];
    return nullptr;
}

// Puts back the lists of `wanted` (bit k: list k) from `lists` that differ, after giving them to
// the holds lacking them; 1 when one did.
int put_back(unsigned wanted, const def_lists* lists) {
    int changed = 0;
    for (; wanted != 0; wanted &= wanted - 1) {
        const int kind = std::countr_zero(wanted);
        const uint16_t* from = (*lists)[kind];
        if (same_list(Pror.pr_def[kind], from)) continue;
        ++Changes[kind];
        before_change(kind);
        copy_list(Pror.pr_def[kind], from);
        changed = 1;
    }
    return changed;
}

// Puts back the lists of `wanted` from the latest hold, which every hold holding them already
// has: each is copied over in one pass that also tells whether it differed. 1 when one did.
// Inline in the restore, which every Call's return runs.
[[gnu::always_inline]] inline int put_back_latest(unsigned wanted, const def_lists* lists) {
    bool changed = false;
    for (; wanted != 0; wanted &= wanted - 1) {
        const int kind = std::countr_zero(wanted);
        const uint16_t* from = (*lists)[kind];
        uint16_t* to = Pror.pr_def[kind];
        bool differed = false;
        for (int i = 0; i <= DEF_ENTRIES; ++i) {
            const uint16_t entry = from[i];
            differed |= to[i] != entry;
            to[i] = entry;
            if (entry == 0) break;
        }
        if (differed) ++Changes[kind];
        changed |= differed;
    }
    return changed ? 1 : 0;
}

}  // namespace

void copy_lists(def_lists* into) {
    for (int kind = 0; kind < DEF_KINDS; ++kind) copy_list((*into)[kind], Pror.pr_def[kind]);
}

namespace {

// restore_lists, the hold on `lists` given back on the way when `release`.
inline int restore_held(const def_lists* lists, bool release) {
    // A latest hold holding a list means every hold holds it (the ones lacking a list are the
    // latest): nothing to give them before the list changes back.
    if (!Holds.empty() && Holds.back().lists == lists) {
        const unsigned held = Holds.back().held;
        if (release) Holds.pop_back();
        return held == 0 ? 0 : put_back_latest(held, lists);
    }
    const list_hold* hold = find_hold(lists);
    const int changed = put_back(hold != nullptr ? hold->held : (1u << DEF_KINDS) - 1, lists);
    if (release) release_lists(lists);
    return changed;
}

}  // namespace

int restore_lists(const def_lists* lists) { return restore_held(lists, false); }

int restore_release_lists(const def_lists* lists) { return restore_held(lists, true); }

void release_lists(const def_lists* lists) {
    if (!Holds.empty() && Holds.back().lists == lists)
        Holds.pop_back();
    else if (const list_hold* hold = find_hold(lists); hold != nullptr)
        Holds.erase(Holds.begin() + (hold - Holds.data()));
}

int def_length(const uint16_t* list) {
    int n = 0;
    while (n < DEF_ENTRIES && list[n] != 0) ++n;
    return n;
}

int set_def(int kind, const int32_t* values) {
    uint16_t* list = list_to_change(kind);
    if (list == nullptr) return bad_kind(kind);
    int i = 0;
    for (; i < DEF_ENTRIES; ++i) {
        list[i] = static_cast<uint16_t>(values[i] & 0xFFFF);
        if (list[i] == 0) break;
    }
    if (i == DEF_ENTRIES) list[DEF_ENTRIES] = 0;
    move_list_optim();
    return 0;
}

// The changes themselves, reached only through add_def, rep_def and rem_def, which have asked
// first whether the call would leave the list as it is.
int add_def_changing(int kind, int d) {
    uint16_t* list = list_to_change(kind);
    if (list == nullptr) return bad_kind(kind);
    move_list_optim();
    const int n = def_length(list);
    int former = static_cast<int>(std::find(list, list + n, static_cast<uint16_t>(d)) - list);
    // Without a former place every entry moves down; the last one drops off a full list.
    const int last = former < n ? former : std::min(n, DEF_ENTRIES - 1);
    std::memmove(list + 1, list, static_cast<size_t>(last) * sizeof *list);
    list[0] = static_cast<uint16_t>(d);
    if (former >= n) list[std::min(n + 1, DEF_ENTRIES)] = 0;
    return 0;
}

int rep_def_changing(int kind, int d) {
    uint16_t* list = list_to_change(kind);
    if (list == nullptr) return bad_kind(kind);
    // A new current definition changes what names resolve to: cached look-ups must go.
    move_list_optim();
    list[0] = static_cast<uint16_t>(d);
    return 0;
}

int rem_def_changing(int kind, int d) {
    if (list_of(kind) == nullptr) return bad_kind(kind);
    const int storage = storage_of(kind);
    if (cin_def(kind, d) == 0) {
        Missing = {storage, static_cast<uint16_t>(d), Changes[storage]};
        return 0;
    }
    uint16_t* list = list_to_change(kind);
    move_list_optim();
    const int n = def_length(list);
    const int at = static_cast<int>(std::find(list, list + n, static_cast<uint16_t>(d)) - list);
    std::memmove(list + at, list + at + 1, static_cast<size_t>(n - at) * sizeof *list);
    return 0;
}

int cin_def(int kind, int d) {
    const uint16_t* list = list_of(kind);
    if (list == nullptr) return 0;
    const auto wanted = static_cast<uint16_t>(d);
    for (int i = 0; i < DEF_ENTRIES && list[i] != 0; ++i)
        if (list[i] == wanted) return 1;
    return 0;
}

int swp_def(int kind, int old, int replacement) {
    uint16_t* list = list_to_change(kind);
    if (list == nullptr) return bad_kind(kind);
    move_list_optim();
    const int n = def_length(list);
    std::replace(list, list + n, static_cast<uint16_t>(old), static_cast<uint16_t>(replacement));
    return 0;
}

// expected != 0 and a different kind: 0. A kind without abbreviation: the kind's current
// definition. A kind with abbreviation: the kind's resolver. An abbreviation alone: the default
// search list (class numbers by abbreviation, references through their kind's resolver).
// Without an expected kind the answer goes through the converter of the kind that answered.
int give_rnum(int kind, const char* abbreviation, int expected) {
    if (expected != 0 && kind != 0 && kind != expected) return 0;
    const int k = kind != 0 ? kind : expected;
    const bool abbr = abbreviation != nullptr && abbreviation[0] != 0;
    if (k < 0 || k >= DEF_KINDS) return bad_kind(k);
    int answer = 0;
    // The kind whose converter applies: a reference entry of the default list answers for its
    // own kind.
    int answering = k;
    if (k != 0 && !abbr) {
        answer = find_dfnum(k);
    } else if (k != 0) {
        answer = Cfmabf[k] != nullptr ? Cfmabf[k](abbreviation) : 0;
    } else if (abbr) {
        const uint16_t* list = list_of(0);
        const int n = def_length(list);
        for (int i = 0; i < n && answer <= 0; ++i) {
            const int entry = list[i];
            if (entry >= 1 && entry <= 1012) {
                const char* name = cla_abv(entry);
                if (name != nullptr && std::strcmp(name, abbreviation) == 0) answer = entry;
            } else if (entry > 1012 && entry <= 1023) {
                const int ref = 1023 - entry;
                if (ref >= 1 && ref < DEF_KINDS && Cfmabf[ref] != nullptr) {
                    answer = Cfmabf[ref](abbreviation);
                    if (answer < 0) {
                        raz_err();
                        answer = 0;
                    }
                    if (answer > 0) answering = ref;
                }
            }
        }
    }
    if (answer <= 0 || expected != 0) return answer;
    return convert(answering, answer);
}

int def_class(int kind, int definition) { return convert(kind, definition); }

int give_rcla(int kind, const char* abbreviation, int expected) {
    const int answer = give_rnum(kind, abbreviation, expected);
    return answer > 0 ? convert(expected, answer) : answer;
}
