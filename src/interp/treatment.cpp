#include "interp/treatment.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <iterator>

#include "comm/sysvar.h"
#include "eval/deflist.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "interp/calls.h"
#include "interp/uiservices.h"
#include "store/grctx.h"
#include "tables/tabsession.h"
#include "values/varan.h"

int set_defdef() {
    // Kinds 1 and 2 head the globals' and system classes' lists; 1015, 1018 and 1017 refer to
    // the current local class (kind 8) and to the lists of kinds 5 and 6. A kind without a
    // current definition is left out rather than ending the list early.
    const int32_t wanted[] = {current_definition(2), 1015, current_definition(1), 1018, 1017};
    int32_t list[std::size(wanted) + 1] = {};
    size_t count = 0;
    for (const int32_t d : wanted)
        if (d != 0) list[count++] = d;
    const int rc = set_def(0, list);
    move_var_optim();
    if (wanted[2] != 0) Clacr = wanted[2];
    return rc;
}

int32_t Prgmax = 0;

int io_mpr(varan* v, int16_t* ind, int n, res_u* value, res_u* mode) {
    return io_GetSet(v, ind, n, value, mode, setTvlmpr, nullptr);
}

int Trttnv = 0;
char Parmfmt[256] = {};
FILE* Trttra = nullptr;

int trttnv(int level) {
    Trttnv = level;
    return 0;
}

int settrttra(FILE* stream) {
    if (Trttra != nullptr && Trttra != stream) std::fclose(Trttra);
    Trttra = stream;
    return 0;
}

namespace {

// The save area holds only the used part of each field: a text up to its terminator (the whole
// width when it has none), a definition list up to and including its terminating 0.
template <size_t N>
[[gnu::noinline]] void copy_set_text(char (&to)[N], const char (&from)[N]) {
    const size_t n = strnlen(from, N);
    std::memcpy(to, from, n < N ? n + 1 : N);
}

// Inline, as every Call saves and loads the header: mostly the texts are empty (no handler set).
template <size_t N>
inline void copy_text(char (&to)[N], const char (&from)[N]) {
    if (from[0] == 0)
        to[0] = 0;
    else
        copy_set_text(to, from);
}

inline void copy_header(pror_pt& to, const pror_pt& from) {
    // The flags, the interruption switch and the level, in one copy.
    constexpr size_t FIELDS = offsetof(pror_pt, pr_intlab);
    static_assert(FIELDS == 4);
    std::memcpy(&to, &from, FIELDS);
    copy_text(to.pr_intlab, from.pr_intlab);
    copy_text(to.pr_intscr, from.pr_intscr);
    copy_text(to.pr_errlab, from.pr_errlab);
    copy_text(to.pr_errscr, from.pr_errscr);
}

}  // namespace

int progSaveEnvironment(pror_pt* saved) {
    if (saved == nullptr) return 0;
    copy_header(*saved, Pror);
    copy_lists(&saved->pr_def);
    return 0;
}

namespace {

// Blocks given back, the last one first.
std::array<std::unique_ptr<pror_pt>, 8> Spare_contexts;
size_t Spare_count = 0;

// Keeps a block whose lists are no longer held for the next save, or frees it.
void give_back(pror_pt* saved) {
    if (Spare_count < Spare_contexts.size())
        Spare_contexts[Spare_count++].reset(saved);
    else
        delete saved;
}

}  // namespace

void saved_context_release::operator()(pror_pt* saved) const {
    release_lists(&saved->pr_def);
    give_back(saved);
}

saved_context progSaveEnvironment() {
    saved_context saved{Spare_count > 0 ? Spare_contexts[--Spare_count].release() : new pror_pt};
    copy_header(*saved, Pror);
    hold_lists(&saved->pr_def);
    return saved;
}

namespace {

// Puts the saved header back and its lists through `restore`; 1 when a list came back different.
template <int (*restore)(const def_lists*)>
int load_environment(const pror_pt& saved) {
    copy_header(Pror, saved);
    return restore(&saved.pr_def);
}

}  // namespace

int progLoadEnvironment(const pror_pt* saved) {
    // Cached look-ups stay valid unless a list comes back different.
    if (saved != nullptr && load_environment<restore_lists>(*saved) != 0) move_list_optim();
    return 0;
}

int progRestoreEnvironment(saved_context& saved, const optim_mark& before) {
    int changed = 0;
    if (saved != nullptr) {
        pror_pt* area = saved.release();
        changed = load_environment<restore_release_lists>(*area);
        give_back(area);
    }
    optim_restore(before, changed != 0);
    return 0;
}

int trttec(const char* program, const char* label, int code) {
    if (!trttec_wanted()) return 0;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // Milliseconds since the epoch, kept in 32 bits as the trace lines have always shown them.
    const uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000 +
                        static_cast<uint64_t>(now.tv_nsec / 1000000);
    const int32_t stamp = static_cast<int32_t>(static_cast<uint32_t>(ms));
    std::fprintf(Trttra, "%s, %s(%d) : %d\n", program != nullptr ? program : "",
                 label != nullptr ? label : "", code, stamp);
    std::fflush(Trttra);
    return 0;
}

int cloloc(int level) {
    // Every Call's return comes here: with the channel off the guard skips the trace call itself.
    if (tvl::log::enabled(tvl::log::GENERAL)) tvl::log::trace(tvl::log::GENERAL, "cloloc(%d)", level);
    // Pages and boxes are closed from the level on; no level is deeper than the deepest held.
    int rc = level <= 0 || level <= Ui_held.masks ? ui_ops::c_noma(0, 0, level) : 0;
    if (rc >= 0) rc = c_file(0, 0, level, -1);
    if (rc >= 0 && (level <= 0 || level <= Ui_held.boxes)) rc = ui_ops::cl_box(0, 0, level);
    return rc < 0 ? rc : 0;
}

