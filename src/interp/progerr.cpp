// Program errors and interruptions.
#include "interp/progerr.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "comm/sysvar.h"
#include "eval/calc.h"
#include "eval/deflist.h"
#include "foundation/catalogue.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "foundation/strings.h"
#include "foundation/tvf.h"
#include "foundation/utf.h"
#include "interp/cells.h"
#include "interp/execute.h"
#include "interp/gosub.h"
#include "interp/handlers.h"
#include "interp/progctx.h"
#include "interp/session_end.h"
#include "interp/transaction.h"
#include "interp/treatment.h"
#include "interp/uiservices.h"
#include "interp/value.h"
#include "interp/xchservices.h"
#include "store/source.h"
#include "store/toktab.h"
#include "tables/tabsession.h"

namespace {

constexpr tvl::log::channel TRACE = tvl::log::GENERAL;
constexpr int CODE_FOR = 1;
constexpr int CODE_WHILE = 5;
constexpr int CODE_IF = 7;
constexpr int CODE_RETURN = 14;
constexpr int CODE_ONERRGO = 51;
constexpr int CODE_ELSIF = 56;
constexpr int CODE_ONINTGO = 80;
constexpr int CODE_CASE = 84;
constexpr int CODE_WHEN = 92;
constexpr const char* JIT_SCRIPT = "Just In Time Script";

int internal(int code, int line, const char* function) {
    return err_tvl(static_cast<int16_t>(code), "%s:%d.%s", "src/interp/progerr", line, function);
}

// Sets the error or interruption label and script of the program context.
int set_label(grctx* program, int node, char* label, char* script, int script_size, int code,
              const char* function) {
    const s_ins* cell = ins_at(program, node, function);
    if (cell == nullptr) return recorded();
    if (cell->elt1 < 0 || cell->elt1 >= static_cast<int>(program->gr_ide.gc_cmx))
        return err_tvl(26, "%s: label %d out of range", function, cell->elt1);
    std::snprintf(label, 256, "%.255s", gt_cide(program, cell->elt1));
    if (cell->elt2 == 0) {
        std::snprintf(script, static_cast<size_t>(script_size), "%s", program->gr_name);
        return cell->next;
    }
    const int rc = text_of(program, cell->elt2, recup_tok(3, code), script, script_size);
    return rc < 0 ? rc : cell->next;
}

// The source file of a treatment or class script, opened for reading; a negative handle when
// it cannot be. A failed open records an error whose report asks for the program's lines again
// (with every file handle in use, say): such a nested call answers at once instead of looping.
int open_source(const grctx* program) {
    static bool opening = false;
    if (opening) return -1;
    struct reset {
        ~reset() { opening = false; }
    } on_return;
    opening = true;
    s_chf compiled;
    dcpcan(&compiled, program->gr_name);
    s_chf source;
    const char* name = compiled.name != nullptr ? compiled.name : "";
    const bool classes = program->gr_kind == 's';
    const int found = getFileCanonicalPath(&source, classes ? "STC" : "TRT", name,
                                           classes ? "stc" : "src",
                                           compiled.folder != nullptr ? compiled.folder : "",
                                           "", compiled.host);
    if (found < 0) return found;
    return tvf_open(tvl_group(), &source, "r", 1, READ_LOCK);
}

// Whether the source of the program starts with a header line ("#<TvlT"; the compilers take
// any first line starting with '#' as one). The last answer is kept: the errors recorded in a
// row mostly come from one program.
bool source_has_header(const grctx* program) {
    static const grctx* last_program = nullptr;
    static uint32_t last_group = 0;
    static std::string last_name;
    static bool last_answer = false;
    if (program == last_program && program->gr_group == last_group &&
        last_name == program->gr_name)
        return last_answer;
    const int handle = open_source(program);
    // A source that cannot be read now is asked again next time.
    if (handle < 0) return false;
    char c = 0;
    const bool header = tvf_getc(handle, &c) == 1 && c == '#';
    tvf_close(handle);
    last_program = program;
    last_group = program->gr_group;
    last_name = program->gr_name;
    last_answer = header;
    return header;
}

// Source line `number` of the program, read through the file layer; "" when the file cannot be
// opened or is shorter. At most 255 bytes are kept of it. A header line is line 0 and the lines
// after it count from 1; without one the first line is line 1.
std::string source_text_line(const grctx* program, int number) {
    const int handle = open_source(program);
    if (handle < 0) return {};
    std::string line;
    int current = 0;
    bool found = false;
    for (;;) {
        line.clear();
        char c = 0;
        int got = 0;
        while ((got = tvf_getc(handle, &c)) == 1 && c != '\n')
            if (line.size() < 255) line += c;
        if (got != 1 && line.empty()) break;
        if (current == 0 && (line.empty() || line[0] != '#')) ++current;
        if (current == number) {
            found = true;
            break;
        }
        if (got != 1) break;
        ++current;
    }
    tvf_close(handle);
    if (!found) return {};
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace

int onerrgo_i(res_u*, grctx* program, int node) {
    return set_label(program, node, Pror.pr_errlab, Pror.pr_errscr, sizeof Pror.pr_errscr,
                     CODE_ONERRGO, "onerrgo_i");
}

int onintgo_i(res_u*, grctx* program, int node) {
    return set_label(program, node, Pror.pr_intlab, Pror.pr_intscr, sizeof Pror.pr_intscr,
                     CODE_ONINTGO, "onintgo_i");
}

int resume_i(res_u*, grctx* program, int) {
    gosub_frame* frame = nullptr;
    const int rc = gt_gosub(&frame);
    if (rc < 0) return rc;
    grctx* caller = frame->caller;
    char label[CURRENT_LABEL_SIZE];
    tvlcopn(label, gosub_caller_label(frame), sizeof label);
    if (frame->ret >= 0) {
        // A Gosub's frame stays as it was: the failure is one inside that label, and the
        // frame's use of the label's program is released once, by its Return or the unwinding.
        unget_gosub();
        return internal(32, __LINE__, "resume_i");
    }
    if (Dbgdbg == 0) {
        set_box_nod(frame->box_program, frame->box_node);
        gt_subpro(frame->level);
    }
    Newgmr = caller;
    if (caller != program && Trtpfn != nullptr) Trtpfn(nullptr);
    if (program->gr_untrusted >= 1 && program->gr_untrusted <= 254) --program->gr_untrusted;
    prunus(program);
    std::snprintf(CurrentLabel, sizeof CurrentLabel, "%s", label);
    const s_ins* failing = ins_at(caller, -frame->ret, "resume_i");
    if (failing == nullptr) return recorded();
    int next = failing->next;
    switch (failing->code) {
    case CODE_FOR:
    case CODE_WHILE: next = failing->elt2; break;
    case CODE_IF:
        next = failing->next;
        for (int guard = 0; next > 0 && guard <= static_cast<int>(caller->gr_ins.gc_cmx); ++guard) {
            const s_ins* c = ins_at(caller, next, "resume_i");
            if (c == nullptr) return recorded();
            if (c->code != CODE_ELSIF) break;
            next = c->next;
        }
        break;
    case CODE_CASE:
        next = failing->next;
        for (int guard = 0; next > 0 && guard <= static_cast<int>(caller->gr_ins.gc_cmx); ++guard) {
            const s_ins* c = ins_at(caller, next, "resume_i");
            if (c == nullptr) return recorded();
            if (c->code != CODE_WHEN || c->elt1 == 0) break;
            next = c->next;
        }
        break;
    case CODE_RETURN: next = 0; break;
    default: break;
    }
    // The error is handled: its call-stack text must not stand for a later one.
    raz_err();
    Stkstr[0] = 0;
    return next > 0 ? next : 0;
}

int source_line(const grctx* program, int line) {
    // A loaded image's position base is its own header line: posnod then counts the source's
    // lines from 0 at its first line, a header line included. A text compiled at run time has
    // no base and counts its lines from 1.
    if (program == nullptr || (program->gr_kind != 's' && program->gr_kind != 't') ||
        program->gr_ist.gc_data == nullptr || gt_ist(program, 0)->t_line <= 0)
        return line;
    return source_has_header(program) ? line : line + 1;
}

int error_line(const grctx* program, int node) {
    int line = 0, column = 0;
    posnod(program, node, &line, &column);
    return node > 0 ? source_line(program, line) : line;
}

int setepg(const char* name) {
    // The name is cut before the line number is: "(-2147483648) : " takes at most 16 bytes.
    constexpr int name_room = static_cast<int>(sizeof Errprg) - 17;
    std::snprintf(Errprg, sizeof Errprg, "%.*s(%d) : ", name_room, name, Verrl);
    return 0;
}

int err_prg(grctx* program) {
    tvl::log::trace(TRACE, "err_prg");
    if (Errprg[0] != 0) return 0;
    setepg(program->gr_name);
    std::string line;
    if (program->gr_kind == 's' || program->gr_kind == 't') {
        if (std::strcmp(program->gr_name, JIT_SCRIPT) == 0) {
            char text[256];
            get_line_clbscript(Verrl, text, sizeof text);
            line = text;
        } else {
            line = source_text_line(program, Verrl);
        }
    }
    const size_t start = line.find_first_not_of(" \t");
    if (start != std::string::npos) {
        const size_t used = std::strlen(Errprg);
        std::snprintf(Errprg + used, sizeof Errprg - used, "%s", line.c_str() + start);
    }
    if (Dbgdbg == 0) inidbg(0);
    return 0;
}

int stderprg(grctx* program, int, int code, int top) {
    tvl::log::trace(TRACE, "stderprg(%i)", code);
    // A Trbegin whose begin failed still holds its level: the rollback ends it there too.
    if (Tralck > 0 || any_trans() != 0) rlb_trans_final(top);
    err_prg(program);
    if (Stkstr[0] == 0) {
        const std::string stack = gen_stack(Velquist);
        std::snprintf(Stkstr, sizeof Stkstr, "%s",
                      stack.empty() ? "Stack generation error" : stack.c_str());
    }
    if (Hgpprg[2][0] != 0 && Hgup3 == 0) {
        char hook[256];
        std::snprintf(hook, sizeof hook, "%.254s", Hgpprg[2]);
        // The hook is marked running before it runs: an error inside it is reported without
        // running it again. Its run is an outermost one that reports its own error, so this
        // error's texts are kept aside meanwhile.
        Hgup3 = 1;
        const std::string program_text = Errprg;
        const std::string stack_text = Stkstr;
        Errprg[0] = 0;
        Stkstr[0] = 0;
        x_trt(hook, 0);
        std::snprintf(Errprg, sizeof Errprg, "%s", program_text.c_str());
        std::snprintf(Stkstr, sizeof Stkstr, "%s", stack_text.c_str());
        Hgup3 = 1;
    }
    if (top == 0) return -code;
    if (Velquist == 0) {
        imp_erpr(code, Stkstr, static_cast<int>(std::strlen(Stkstr)));
    } else {
        interchange_ops::wr_stdtrt_err(code, Stkstr, static_cast<int>(std::strlen(Stkstr)));
        // Reported: a long-lived process must not keep this error's text for the next ones.
        Errprg[0] = 0;
    }
    Stkstr[0] = 0;
    Hgup3 = 0;
    return -code;
}

int execerprg(grctx* program, int node, int code, int top) {
    tvl::log::trace(TRACE, "execerprg(node:%i,error:%i)", node, code);
    if (Errprg[0] == 0) {
        Verrl = error_line(program, node);
        std::snprintf(Verrp, sizeof Verrp, "%s", program->gr_name);
        tvl::log::trace(TRACE, "program error at %s(%d)", Verrp, Verrl);
    }
    // A failure inside the error label itself is not sent to the label again, which would
    // run it without end: it takes the standard treatment.
    if (Pror.pr_errlab[0] == 0 || in_error_label() != 0)
        return stderprg(program, node, code, top);
    if (Errnode != 0) return 0;
    Errnode = static_cast<uint16_t>(node);
    tvl::log::trace(TRACE, "execerprg => go_sub %s.%s", Pror.pr_errscr, Pror.pr_errlab);
    const bool same = std::strcmp(Pror.pr_errscr, program->gr_name) == 0;
    const int first = go_sub(program, same ? "" : Pror.pr_errscr, Pror.pr_errlab, 0, -node, node,
                             1);
    Errprg[0] = 0;
    Errnode = 0;
    return first;
}

namespace {

// The interruption question, with the source line of node when program is given.
int ask_interruption(grctx* program, int node, bool with_line) {
    with_line = with_line && program != nullptr;
    std::string question = message(0, 21, with_line ? 3 : 52);
    if (with_line) question += std::to_string(error_line(program, node));
    question += message(0, 21, 4);
    std::u16string text = convert::utf8::utf16(question);
    if (text.size() > 256) text.resize(256);
    const int answer = ui_ops::im_boi(4, u"", text.c_str(), 0);
    if (answer < 0) return answer;
    if (answer == 4 || answer == 5) {
        rlb_trans(0, 0);
        return 0;
    }
    return 1;
}

}  // namespace

int stdinter(grctx* program, int with_line) {
    return ask_interruption(program, Nodcur, with_line != 0);
}

int stdinter(int node) { return ask_interruption(Prgcur, node, true); }

int run_interruption(grctx* program, int node, int value, int* status) {
    Verrl = error_line(program, node);
    if (Pror.pr_intlab[0] != 0) {
        const bool same =
            std::strcmp(Pror.pr_intscr, program->gr_name) == 0 || Pror.pr_intscr[0] == 0;
        *status = go_sub(program, same ? "" : Pror.pr_intscr, Pror.pr_intlab, 0, -node, node, 1);
        return *status;
    }
    *status = stdinter(program, 1);
    return *status > 0 ? value : *status;
}

int execinter(grctx* program, int node, int value) {
    if (Pror.pr_inter == 0) return value;
    int status = 0;
    return run_interruption(program, node, value, &status);
}

int errp_f(res_u* value, grctx*, s_exp*) {
    return clob_result(value, std::string(Verrp, strnlen(Verrp, 255)), "errp_f");
}

int errprgp(res_u* value, grctx*, s_exp*) {
    const std::u16string units = convert::utf8::utf16(std::string(Verrp, strnlen(Verrp, 255)));
    auto* out = reinterpret_cast<tvl::result*>(value);
    int rc = out->allocateClob(static_cast<int>(units.size()) + 1, "errprgp");
    if (rc < 0) return Errtvl != 0 ? -Errtvl : rc;
    value->type = TYP_CLBFILE;
    rc = resultCopyString16(value, units.data(), static_cast<int>(units.size()));
    return rc < 0 ? rc : 0;
}

int errprgm(res_u* value, grctx*, s_exp*) {
    char text[256];
    gt_erm(text);
    std::u16string units = convert::utf8::utf16(text);
    if (units.size() > 256) units.resize(256);
    auto* out = reinterpret_cast<tvl::result*>(value);
    int rc = out->allocateClob(static_cast<int>(units.size()) + 1, "errprgm");
    if (rc < 0) return Errtvl != 0 ? -Errtvl : rc;
    value->type = TYP_CLBFILE;
    rc = resultCopyString16(value, units.data(), static_cast<int>(units.size()));
    return rc < 0 ? rc : 0;
}

int imp_erpr(int code, const char* extra, int length) {
    ui_ops::imp_err(code);
    if (Errprg[0] != 0) {
        std::string text = Errprg;
        if (extra != nullptr && length > 0) {
            text += '\n';
            text.append(extra, static_cast<size_t>(length));
        }
        ui_ops::imp_errm(text.c_str());
        Errprg[0] = 0;
    }
    return 0;
}
