// The lists of active class definitions, one per class kind (0 to 10), in the program context:
// the first entry of a kind's list is its current definition; the list of kind 0 is the
// default search list, whose entries are class numbers or references to another kind's list
// (1023 - kind). Kind 7 works on the list of kind 6. Every change of a list that can change
// what a name resolves to moves Var_optim on. The current lists are changed only through the
// functions below: a removal remembers an entry it found missing until its list next changes.
#pragma once

#include <cstdint>

inline constexpr int DEF_KINDS = 11;
inline constexpr int DEF_ENTRIES = 1012;  // entries of a list, the terminating 0 not counted

// The definition lists of a context, one per kind.
using def_lists = uint16_t[DEF_KINDS][DEF_ENTRIES + 1];

// The current program context: saved and restored around calls and transactions. The evaluator
// reads its definition lists (kind 7 has no storage of its own); the interpreter keeps the rest.
struct pror {
    uint8_t pr_flags;         // kept with the context, read by no one
    uint8_t pr_inter;         // 1 while user interruptions are honoured (Inter), 0 (Nointer)
    int16_t pr_level;         // nesting level of subprogram calls
    char pr_intlab[256];      // label run as a gosub on a user interruption ("" none: Onintgo)
    char pr_intscr[255];      // program holding it ("" the current one)
    char pr_errlab[256];      // label run as a gosub when a statement fails ("" none: Onerrgo)
    char pr_errscr[255];      // program holding it
    def_lists pr_def;
};
extern pror Pror;

// A hold of the current definition lists: once opened on `lists`, each list is copied there just
// before its first change, so that a restore has only the changed ones to put back. Holds nest;
// each is released before the storage of its lists goes.
void hold_lists(def_lists* lists);
// Puts back the lists changed since hold `lists` opened, which stays open; every list when
// `lists` is not an open hold but a copy (copy_lists). 1 when one came back different, else 0.
int restore_lists(const def_lists* lists);
// Copies every current list into `lists`, each up to its terminating 0.
void copy_lists(def_lists* into);
void release_lists(const def_lists* lists);
// restore_lists, then release_lists, in one.
int restore_release_lists(const def_lists* lists);

// Per kind: an abbreviation resolver (text -> definition number, positive when found) and a
// converter (definition number -> class number); either may be null.
using def_resolver = int (*)(const char* abbreviation);
using def_converter = int (*)(int definition);
void ini_fcl(int kind, def_resolver resolver, def_converter converter);

// Entries of a list before its terminating 0, at most DEF_ENTRIES.
int def_length(const uint16_t* list);
// Current definition of the kind; an empty list is error 7 "[letter]", except kind 9 (0).
int find_dfnum(int kind);
// Copies up to n entries into values, the terminating 0 included when reached; the count
// copied, 0 for an empty list or n <= 0.
int get_def(int kind, int32_t* values, int n);
// Copies values (low 16 bits) until a 0, which is copied, or DEF_ENTRIES entries.
int set_def(int kind, const int32_t* values);
// What the inline functions below read; written only by the functions of deflist.cpp.
namespace def_state {
// Changes of each stored list, counted before each change.
extern uint64_t Changes[DEF_KINDS];
// The last entry rem_def found missing from a stored list, and that list's change count then.
struct missing_entry {
    int storage = -1;
    uint16_t entry = 0;
    uint64_t changes = 0;
};
extern missing_entry Missing;

inline int storage_of(int kind) { return kind == 7 ? 6 : kind; }
}  // namespace def_state

// The list a kind works on, to read; null for a kind outside 0 to 10.
inline const uint16_t* def_list(int kind) {
    if (kind < 0 || kind >= DEF_KINDS) return nullptr;
    return Pror.pr_def[def_state::storage_of(kind)];
}

// The changes below first ask, in line, whether they would leave the list as it is: most calls
// would (every Call adds the local mark its caller's run already put first, and removes the
// method mark from a list that lacks it); such a call changes nothing, copies nothing into the
// holds and drops no cached look-up. The rest goes to these out-of-line parts, which are the
// whole changes.
int add_def_changing(int kind, int d);
int rep_def_changing(int kind, int d);
int rem_def_changing(int kind, int d);

// Makes d the first entry; the entries before its former place (or all) move down one.
inline int add_def(int kind, int d) {
    const uint16_t* now = def_list(kind);
    return now != nullptr && now[0] == d && d != 0 ? 0 : add_def_changing(kind, d);
}
// Replaces the first entry.
inline int rep_def(int kind, int d) {
    const uint16_t* now = def_list(kind);
    return now != nullptr && now[0] == d ? 0 : rep_def_changing(kind, d);
}
// Removes the first occurrence of d. An entry found missing is not looked for again until its
// list changes.
inline int rem_def(int kind, int d) {
    using namespace def_state;
    if (kind >= 0 && kind < DEF_KINDS && Missing.entry == static_cast<uint16_t>(d) &&
        Missing.storage == storage_of(kind) && Missing.changes == Changes[storage_of(kind)])
        return 0;
    return rem_def_changing(kind, d);
}
// 1 when d is listed, else 0.
int cin_def(int kind, int d);
// Replaces every occurrence of old by replacement.
int swp_def(int kind, int old, int replacement);

// Definition number of a kind and abbreviation (see the resolution rules in deflist.cpp); 0 when
// none, negative on error.
int give_rnum(int kind, const char* abbreviation, int expected);
// give_rnum, then the expected kind's converter applied to a positive answer.
int give_rcla(int kind, const char* abbreviation, int expected);
// The class number of a definition of the kind: its converter's answer, or the number itself.
int def_class(int kind, int definition);
// The bracketed class text of a kind and abbreviation into out (at least 260 bytes).
void clanid(int kind, const char* abbreviation, char* out);
