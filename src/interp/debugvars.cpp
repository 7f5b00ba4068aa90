/*
 * Gives scripts access to memory, file and session figures and to debugging switches through
 * system variables, which ini_dbg() binds to accessors. The accessors defined here share one
 * convention: a null value clears, a null mode reads into value, and otherwise value is assigned.
 * Integer reads try the function table Dbg_lf first and then a switch, while text reads build
 * their answer on the spot. Some assignments act beyond the stored number: they start or end the
 * debugger, open trace files or set function keys. The state is kept in globals that last between
 * calls.
 */
#include "interp/debugvars.h"

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "comm/channel.h"
#include "comm/classes.h"
#include "comm/hostslot.h"
#include "comm/request.h"
#include "comm/sysvar.h"
#include "eval/deflist.h"
#include "eval/evalvar.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "foundation/tvf.h"
#include "interp/progctx.h"
#include "interp/treatment.h"
#include "interp/uiservices.h"
#include "server/fsq.h"
#include "server/registry.h"
#include "server/sandbox.h"
#include "store/toktab.h"
#include "tables/tabsession.h"
#include "values/convert.h"
#include "values/result.h"

int32_t Vdbglong[100] = {};
char Vdbgstr[256] = {};
uint8_t Vdbgmode[3] = {};
int32_t Vdbgexcept = 0;
int16_t Vdbglineoff = 0;
s_dcb Vdbgdurt[2] = {};
char16_t* Vdbglogg[3] = {};
int Volddbg = 0;

namespace {

constexpr int MASK_PAGES = 80;

int integer(res_u* value, int64_t n) {
    value->type = TYP_INTEGER;
    value->int_val = n;
    return 0;
}

// Total size of the kept groups among the first 255 group records of the standard manager.
int logmem(res_u* value, int) {
    int64_t total = 0;
    const auto& groups = tvlcMem().groups;
    // Record 0 is skipped and the scan ends at 255 or at the last record, whichever comes first. A
    // group counts only if its id is set, it still exists and it is marked as kept.
    for (size_t i = 1; i < groups.size() && i <= 255; ++i) {
        const uint32_t id = groups[i].id;
        if (id != 0 && tvg_if(id) != 0 && tvg_ikeep(id) != 0) total += tvg_siz(id);
    }
    return integer(value, total);
}

// File handles 0 to M_file - 1 whose group exists and is kept.
int logseq(res_u* value, int) {
    int count = 0;
    for (int h = 0; h < M_file; ++h) {
        const uint32_t g = tvf_grp(h);
        if (g != 0 && tvg_if(g) != 0 && tvg_ikeep(g) != 0) ++count;
    }
    return integer(value, count);
}

// Index 9: open-table slots whose group is kept; 27: the size of those groups.
int memisa(res_u* value, int index) {
    int64_t count = 0, size = 0;
    // Slots are numbered from 1 to M_isam inclusive, unlike the file handles in logseq(), which
    // start at 0. One pass gathers both figures and index selects the one returned.
    for (int slot = 1; slot <= M_isam; ++slot) {
        const uint32_t g = gr_fil(slot);
        if (g != 0 && tvg_if(g) != 0 && tvg_ikeep(g) != 0) {
            ++count;
            size += tvg_siz(g);
        }
    }
    return integer(value, index == 27 ? size : count);
}

int script_cache(res_u* value, int index) { return integer(value, prg_dl(index)); }
int maxnua(res_u* value, int) { return integer(value, 255); }

}  // namespace

// The position in the table is the index the script uses, so entries must not be shifted: logmem
// answers index 0, logseq 6, memisa 9 and 27, script_cache 19 to 22. A null entry passes the index
// on to dbglong_value().
const dbg_read Dbg_lf[DBG_LF_SIZE] = {
    logmem, nullptr, nullptr, nullptr, nullptr, nullptr, logseq, nullptr, nullptr, memisa,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, script_cache,
    script_cache, script_cache, script_cache, nullptr, nullptr, nullptr, nullptr, memisa,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    maxnua,
};

namespace {

// Mask pages 1 to 80: kind 12 kept groups, 13 groups, 15 their total size.
int64_t mask_pages(int kind) {
    int64_t n = 0;
    for (int page = 1; page <= MASK_PAGES; ++page) {
        const uint32_t g = ui_ops::gr_msk(page);
        // Pages without a live group are left out before any figure is taken. Kind 13 then counts
        // the page, kind 12 only if its group is kept, and kind 15 adds its size whether kept or
        // not.
        if (g == 0 || tvg_if(g) == 0) continue;
        if (kind == 12 && tvg_ikeep(g) != 0) ++n;
        if (kind == 13) ++n;
        if (kind == 15) n += tvg_siz(g);
    }
    return n;
}

// A count that may be negative: the value itself, the error cleared.
int64_t count_of(int n) {
    // A negative answer is delivered as an ordinary number, so the error recorded with it must go;
    // otherwise a successful read would leave an error behind.
    if (n < 0) raz_err();
    return n;
}

// An index without a case reads as 0 and raises no error, so a script cannot tell an unknown index
// from a figure that is zero.
int64_t dbglong_value(int index) {
    switch (index) {
    case 1: return usemem();
    case 2: return maxmem();
    case 3: return getProtocolVersion(Tcomid);
    case 5: return TVF_HANDLES;
    case 7: return U_file;
    case 8: return M_file;
    case 10: return U_isam;
    case 11: return M_isam;
    case 12:
    case 13:
    case 15: return mask_pages(index);
    case 14: return MASK_PAGES;
    case 32: return Vclibm;
    case 33: return Vclbbm;
    case 34: return Vclblm;
    case 35: return Vclits;
    case 36: return Vclbts;
    case 37: return Vclbls;
    case 38: return Volddbg;
    // Reading this index has an effect: it calls the group dump and then answers 1.
    case 88: tvg_dump(); return 1;
    case 94: return 1;
    case 95: return count_of(maxusr(2));
    case 96: return 1023;
    case 97: return 64;
    case 99: return 11;
    case 100: return count_of(maxusr(1));
    case 104: return 2;
    case 107: return count_of(gtnbcom());
    case 108: return count_of(gtnbhost0());
    case 109: return count_of(gtnbhost1());
    default: return 0;
    }
}

}  // namespace

int io_dbgl(varan* v, int16_t* ind, int n, res_u* value, res_u* mode) {
    if (n != 1 || ind == nullptr) return err_tvl(26, "io_dbgl");
    const int index = ind[0];
    if (index < 0) return err_tvl(8, "%.64s", v->name);
    // Clearing is accepted and changes nothing, since most elements are computed when read.
    if (value == nullptr) return 0;
    if (mode != nullptr) {
        if (value->type != TYP_INTEGER) return err_tvl(10, "%.64s", v->name);
        const int given = static_cast<int>(value->int_val);
        switch (index) {
        // Index 20 is an action, not a stored value: the number goes to trttnv() and its status is
        // the result. Reading index 20 goes through script_cache instead.
        case 20: return trttnv(given);
        case 32: Vclibm = given; return 0;
        case 33: Vclbbm = given; return 0;
        case 34: Vclblm = given; return 0;
        case 35: Vclits = given; return 0;
        case 36: Vclbts = given; return 0;
        case 37: Vclbls = given; return 0;
        case 38: Volddbg = given; return 0;
        default: return err_tvl(62, "%.64s", v->name);
        }
    }
    // The table is asked before the switch, so a function entered there hides a case with the same
    // index in dbglong_value().
    if (index <= 130 && Dbg_lf[index] != nullptr) {
        const int rc = Dbg_lf[index](value, index);
        if (rc < 0) return rc;
        if (value->type != TYP_INTEGER) return err_tvl(26, "io_dbgl(1)");
        return 0;
    }
    return integer(value, dbglong_value(index));
}

namespace {

int give_text(res_u* value, const std::string& text) {
    // The allocation and the cut below use the same limit of 256 bytes. A longer text is shortened
    // without an error; the list builders stop earlier so that they end on a whole entry.
    const int rc = resultAllocateVsu(value, 256, "chaine variable, io_dbgs");
    if (rc < 0) return rc;
    value->type = TYP_CLBFILE;
    const int copied = resultCopyStringUtf(value, text.substr(0, 256));
    return copied < 0 ? copied : 0;
}

// The definition list of kind 0, each entry as ",[M]", ",[F]", ",[L]" for the codes of those
// kinds, else "," and the class text; the leading comma becomes a blank.
std::string definition_list() {
    std::string text;
    // The list ends at its first zero entry or after DEF_ENTRIES. Entries 1018 and 1015 build
    // ",[M],[L]", which is returned as " [M],[L]".
    for (int i = 0; i < DEF_ENTRIES && Pror.pr_def[0][i] != 0; ++i) {
        const int d = Pror.pr_def[0][i];
        const char* code = d == 1018 ? ",[M]" : d == 1017 ? ",[F]" : d == 1015 ? ",[L]" : nullptr;
        if (code != nullptr) {
            // A code takes 4 characters and is added only whole. Stopping at 250 here and at 254
            // for names keeps the result below the 256 bytes that give_text() passes on.
            if (text.size() + 4 > 250) break;
            text += code;
            continue;
        }
        char name[260];
        cla_nom(d, name);
        if (text.size() + 1 + std::strlen(name) > 254) break;
        text += ',';
        text += name;
    }
    if (!text.empty()) text[0] = ' ';
    return text;
}

// The classes of the definition list of kind 1 or 2, each mapped through the kind's converter
// (an answer of 0 or less drops it), as ",[name]"; the leading comma becomes a blank.
std::string class_list(int kind) {
    std::string text;
    for (int i = 0; i < DEF_ENTRIES && Pror.pr_def[kind][i] != 0; ++i) {
        const int cls = def_class(kind, Pror.pr_def[kind][i]);
        // A dropped entry does not end the list; the loop goes on to the next. Only a zero entry,
        // DEF_ENTRIES or the length limit ends it.
        if (cls <= 0) continue;
        const std::string entry = std::string(",[") + cla_abv(cls) + "]";
        if (text.size() + entry.size() > 254) break;
        text += entry;
    }
    if (!text.empty()) text[0] = ' ';
    return text;
}

// "%f-%f" of "0.5" and "0,5" read by the locale's number conversion: shows its separator.
std::string decimal_separator_probe() {
    char text[64];
    // With a point as separator the result is "0.500000-0.000000", as the second text stops at its
    // comma. With a comma it is "0,000000-0,500000", because the output follows the locale too.
    std::snprintf(text, sizeof text, "%f-%f", std::strtod("0.5", nullptr),
                  std::strtod("0,5", nullptr));
    return text;
}

// Opens a trace file a script names as a sequential output is opened: the name designates a file
// of this machine, which the sandbox judges as a write; a program in an untrusted context is
// refused unless the user is the administrator. A refusal (error 27) leaves the file as it was.
int open_trace_file(const char* name, FILE** stream) {
    // Checked before the name is resolved or any file is touched. Without a current program there
    // is no context to distrust, and the test is passed.
    if (Prgcur != nullptr && Prgcur->gr_untrusted != 0 && is_admin() == 0)
        return err_tvl(27, "%s", name);
    s_chf chf;
    const int rc = getFileCanonicalPath(&chf, "", name, "", "", "", nullptr);
    if (rc < 0) return rc;
    // A name that resolves to a host is refused, because only local files may be opened here.
    if (chf.host != nullptr && chf.host[0] != '\0') return err_tvl(27, "%s", name);
    return of_stream(chf.canonical, "w", SANDBOX_LEVEL_ALL, stream);
}

int open_trace(const res_u* value, bool treatments) {
    char name[256];
    int rc = resultToUtf8Buffer(value, name, sizeof name);
    if (rc < 0) return rc;
    FILE* stream = nullptr;
    // An empty name opens nothing: the null stream is passed on in place of a file. A file that
    // cannot be opened returns before the trace in use is changed.
    if (name[0] != 0) {
        rc = open_trace_file(name, &stream);
        if (rc < 0) return rc;
    }
    if (treatments) return settrttra(stream);
    // The communication trace opened here is closed here when another one replaces it.
    static FILE* opened = nullptr;
    // The new stream is set before the old one is closed, so that the communication trace is not
    // left with a closed file in between.
    setcomtra(stream);
    if (opened != nullptr) std::fclose(opened);
    opened = stream;
    return 0;
}

}  // namespace

int io_dbgs(varan* v, int16_t* ind, int n, res_u* value, res_u* mode) {
    if (n != 1 || ind == nullptr) return err_tvl(26, "io_dbgs");
    const int index = ind[0];
    if (value == nullptr) return 0;
    if (mode != nullptr) {
        // Only indexes 128 to 133 accept an assignment; the others are read-only. 131 and 133 open
        // traces, 132 is refused, and 128 to 130 share the default case.
        if (index < 128 || index > 133) return err_tvl(62, "%.64s", v->name);
        if (value->type != TYP_CLBFILE) return err_tvl(10, "%.64s", v->name);
        switch (index) {
        case 131: return open_trace(value, true);
        case 133: return open_trace(value, false);
        case 132: return err_tvl(4, "%.64s", v->name);
        default: {
            // The look-up's own error gives way to the variable's.
            const int recorded = Errtvl;
            s_cdf* table = nullptr;
            if (get_cdf(find_dfnum(6), &table) == 0) return 0;
            if (recorded == 0) raz_err();
            return err_tvl(7, "%.64s", v->name);
        }
        }
    }
    switch (index) {
    case 0: return give_text(value, definition_list());
    case 1:
    case 2: return give_text(value, class_list(index));
    case 57: return give_text(value, decimal_separator_probe());
    case 98: return give_text(value, Parmfmt);
    case 99: case 100: case 101: case 102: case 103: case 104: case 105: case 107: case 108:
        return give_text(value, "2.1");
    case 106: return give_text(value, "[ ]3#");
    default: return err_tvl(4, "%.64s", v->name);
    }
}

int ini_pc_an(varan* v, int16_t* ind, int n, res_u* value, res_u* mode) {
    if (n > 1 || (n == 1 && (ind == nullptr || ind[0] < 0 || ind[0] > 2)))
        return err_tvl(8, "%.64s", v->name);
    // Without an index, reading and assigning concern element 0, while clearing covers all three
    // elements.
    const int index = n == 1 ? ind[0] : 0;
    if (value == nullptr) {
        if (n == 0) std::memset(Vdbgmode, 0, sizeof Vdbgmode);
        else Vdbgmode[index] = 0;
        // Element 2 goes together with keys 37 and 38, so clearing it also empties both keys.
        if (n == 0 || index == 2) {
            ui_ops::cr_tsu(37, "", "");
            ui_ops::cr_tsu(38, "", "");
        }
        return 0;
    }
    if (mode == nullptr) return integer(value, Vdbgmode[index]);
    // The conversion changes the caller's value in place. The range check that follows makes the
    // narrowing to one byte lossless: 256 gives error 13 and does not wrap to 0.
    const int rc = convlong(value);
    if (rc < 0) return rc;
    if (value->int_val < 0 || value->int_val > 255) return err_tvl(13, "%.64s", v->name);
    const auto given = static_cast<uint8_t>(value->int_val);
    switch (index) {
    case 0: Vdbgmode[0] = given; return 0;
    case 1: {
        // Element 0 acts as a switch for element 1: while it is 0, the assignment is ignored and
        // reported as a success.
        if (Vdbgmode[0] == 0) return 0;
        // A non-zero value starts the debugger and 0 ends it. The element is changed only after
        // that has worked, so on failure it keeps its former value.
        const int started = inidbg(given);
        if (started < 0) return started;
        Vdbgmode[1] = given;
        return 0;
    }
    default:
        ui_ops::cr_tsu(37, given != 0 ? "X" : "", "");
        ui_ops::cr_tsu(38, given != 0 ? "X" : "", "");
        Vdbgmode[2] = given;
        return 0;
    }
}

namespace {

// Index 1 or 2 of dbgduration, 1 to 3 of dbglog; error 8 with the keyword's text otherwise.
int one_based(const int16_t* ind, int n, int highest, int code) {
    // Scripts count from 1 and the arrays from 0, so index 2 returns 1. Since a good position is
    // at least 0, callers recognise an error by its negative sign.
    if (n != 1 || ind == nullptr || ind[0] < 1 || ind[0] > highest) {
        const char* word = recup_tok(2, code);
        return err_tvl(8, "%s", word != nullptr ? word : "");
    }
    return ind[0] - 1;
}

}  // namespace

int io_dbgdurt(varan* /*v*/, int16_t* ind, int n, res_u* value, res_u* mode) {
    // Clearing is the only operation allowed without an index; it must be handled before
    // one_based(), which would refuse it.
    if (value == nullptr && n == 0) {
        std::memset(Vdbgdurt, 0, sizeof Vdbgdurt);
        return 0;
    }
    const int at = one_based(ind, n, 2, 108);
    if (at < 0) return at;
    if (value == nullptr) {
        std::memset(&Vdbgdurt[at], 0, sizeof Vdbgdurt[at]);
        return 0;
    }
    if (mode == nullptr) {
        value->type = TYP_DECIMAL;
        value->dcb_val = Vdbgdurt[at];
        return 0;
    }
    // Converted in place first, so a value that is not numeric leaves the stored duration
    // unchanged.
    const int rc = convdcb(value);
    if (rc < 0) return rc;
    Vdbgdurt[at] = value->dcb_val;
    return 0;
}

int io_dbglogg(varan* /*v*/, int16_t* ind, int n, res_u* value, res_u* mode) {
    auto release = [](int at) {
        // Deleting a null pointer does nothing, and the pointer is reset at once, so releasing an
        // empty or already released element is harmless.
        delete[] Vdbglogg[at];
        Vdbglogg[at] = nullptr;
    };
    if (value == nullptr && n == 0) {
        for (int at = 0; at < 3; ++at) release(at);
        return 0;
    }
    const int at = one_based(ind, n, 3, 109);
    if (at < 0) return at;
    if (value == nullptr) {
        release(at);
        return 0;
    }
    if (mode == nullptr) {
        const int rc = resultAllocateVsu(value, 255, "chaine variable, io_dbglogg");
        if (rc < 0) return rc;
        value->type = TYP_CLBFILE;
        // An element that was not set, or was cleared, reads as an empty text.
        const char16_t* text = Vdbglogg[at] != nullptr ? Vdbglogg[at] : u"";
        size_t k = 0;
        while (text[k] != 0) ++k;
        const int copied = resultCopyString16(value, text, static_cast<int>(k));
        return copied < 0 ? copied : 0;
    }
    // Anything that is not already a text is converted to one, in the caller's value.
    if (value->type != TYP_CLBFILE) {
        const int rc = nbtostu(value);
        if (rc < 0) return rc;
    }
    const std::u16string units = resultToU16string(value);
    // The copy belongs to Vdbglogg and lives until the element is cleared or replaced. It is
    // complete before the old one is released, so if the allocation throws, the former text is
    // still in place. The extra unit holds the zero that the reading loop above looks for.
    auto* copy = new char16_t[units.size() + 1];
    std::memcpy(copy, units.data(), sizeof(char16_t) * units.size());
    copy[units.size()] = 0;
    release(at);
    Vdbglogg[at] = copy;
    return 0;
}

int ini_dbg() {
    // Rows 108 and 109 give no storage address, because their accessors reach Vdbgdurt and
    // Vdbglogg directly. The order of the rows carries no meaning here, as each names its own
    // number.
    const sysvar_row rows[] = {
        {105, Vdbglong, TYP_INTEGER, 1, 100, io_dbgl},
        {106, Vdbgstr, TYP_CHAR, 255, 1, io_dbgs},
        {49, Vdbgmode, TYP_LIBELLE, 1, 3, ini_pc_an},
        {107, &Vdbgexcept, TYP_INTEGER, 4, 1, io_long},
        {108, nullptr, TYP_DECIMAL, 20, 2, io_dbgdurt},
        {109, nullptr, TYP_CLBFILE, 8, 2, io_dbglogg},
        {110, &Vdbglineoff, TYP_INTEGER, 2, 1, io_short},
    };
    return st_sys_table(rows);
}
