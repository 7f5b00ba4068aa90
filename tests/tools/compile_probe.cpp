// Test driver of the compiled-program store and the compile driver: builds a program from a
// small text list of cells and saves it, prints a loaded image in a canonical text form, loads
// and saves an image again, looks keywords up, scans a text, and compiles scripts and
// expressions through the compile driver.
//
//   compile_probe build SPEC OUT [--type t|s] [--release L] [--head TEXT] [--untrusted]
//   compile_probe dump IMAGE --type t|s   the image's header and cells; an expression cell's
//                                       line ends with "name NAME", an instruction's with
//                                       "name NAME line LINE" (NAME the code's name, "-" for
//                                       none; LINE from the image's line table)
//   compile_probe resave IMAGE --type t|s OUT
//   compile_probe token WORD            "kind K code C token T", or "absent"
//   compile_probe rcptok TEXT           the text with its keywords in canonical form
//   compile_probe release [LETTER]      the default release letter ("previous P release L"
//                                       after setting LETTER)
//   compile_probe lex TEXT              one line per token: "TOKEN VALUE LINE COLUMN [TEXT]"
//   compile_probe list FOLDER t|s PATTERN    the matching script names, one per line
//   compile_probe validate FOLDER NAME t|s [--release L] [--failover]
//   compile_probe expr [--cells] [--ydata] [--field NAME=MAPPING]... TEXT
//                                       the status, with --cells every expression cell
//                                       ("exp N CODE TYPE OBJECTID HEADER TAIL NEXT NAME", NAME
//                                       the code's name or "-"), then
//                                       "tree " and the rendering of the tree from the entry;
//                                       --ydata compiles TEXT as a YData filter over the fields
//                                       given (MAPPING: "[F:CLASS]COLUMN", "[CLASS]COLUMN" or
//                                       "COLUMN")
//   compile_probe parse --dialect tovrel FILE|-   the parse tree of the file (or of standard
//                                       input) on one line (tests/support/parse_tree.h); a
//                                       refused text prints the parser's message on standard
//                                       error and exits with status 3
//   compile_probe script [--no-pass2] FOLDER NAME t|s
//                                       compiles FOLDER/TRT/NAME.src (t) or FOLDER/STC/NAME.stc
//                                       (s) through the legacy grammars, then (unless
//                                       --no-pass2) the second pass; prints the status, then
//                                       "entry E", every instruction
//                                       "ins N CODE FLAG NEXT ELT1 ELT2 ELT3 LINE COLUMN", every
//                                       label "label NAME INSTRUCTION MEMBER" (MEMBER by name, 0
//                                       for none), every loop slot "loop SLOT INSTRUCTION", every
//                                       class "class N [CLASS]", every expression cell as its fields
//                                       "cell N CODE TYPE OBJECTID HEADER TAIL NEXT" and as
//                                       "exp N " with its rendering
// TEXT arguments take the escapes \n, \t, \\ and \xHH. The keyword table is initialised at
// start, as a compiling process must do.
//
// SPEC lines: the cell list of tests/support/cellspec.h, stored into a program prepared for
// compilation (preset names and classes).
//
// COMPILE_PROBE_PARSER_TRACE=1 turns the legacy parsers' debug switch on (their trace goes to
// standard error).
// Tracing: COMPILE_PROBE_TRACE holds a channel mask (16896 = general and image records); the
// records go to standard error. Failures print "compile_probe: error CODE TEXT" on standard
// error and exit with status 2; a compilation that fails (validate, script, expr) prints
// "status -CODE TEXT", then the error's place and cause "NAME:LINE:COL: message", and exits 1;
// list, script and validate read FOLDER under TVLDIR, and end with status 2 without it.
// The default release of validate and expr is the compile driver's (TVL_VERSION: S when it is
// "S", else R); --help prints the usage and exits 0, a bad call prints it and exits 2. File
// arguments are paths of this machine, relative ones from the working directory.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "codegen/class_generator.h"
#include "foundation/catalogue.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "foundation/tvf.h"
#include "eval/register.h"
#include "interchange/register.h"
#include "interp/progctx.h"
#include "server/register.h"
#include "server/security.h"
#include "foundation/encodings.h"
#include "parser/grammar_exception.h"
#include "parser/node.h"
#include "parser/tovrel_parser.h"
#include "store/build.h"
#include "store/codenames.h"
#include "store/driver.h"
#include "store/grctx.h"
#include "store/gramact.h"
#include "store/image.h"
#include "store/insact.h"
#include "store/scanner.h"
#include "store/source.h"
#include "store/toktab.h"
#include "store/ydata_scanner.h"
#include "tables/zqsm.h"
#include "ui/register.h"
#include "values/dcb.h"
#include "support/cellspec.h"
#include "support/escapes.h"
#include "support/expr_tree.h"
#include "support/parse_tree.h"

namespace {

[[noreturn]] void fail(int status) {
    std::fprintf(stderr, "compile_probe: error %d %s\n", status < 0 ? -status : status, Errmes);
    std::exit(2);
}

[[noreturn]] void usage(bool asked = false) {
    std::fprintf(asked ? stdout : stderr,
                 "usage: compile_probe build SPEC OUT [--type t|s] [--release L] [--head TEXT] "
                 "[--untrusted]\n"
                 "       compile_probe dump IMAGE --type t|s\n"
                 "       compile_probe resave IMAGE --type t|s OUT\n"
                 "       compile_probe token WORD | rcptok TEXT | release [LETTER] | lex TEXT\n"
                 "       compile_probe list FOLDER t|s PATTERN\n"
                 "       compile_probe validate FOLDER NAME t|s [--release L] [--failover]\n"
                 "       compile_probe expr [--cells] [--ydata] [--field NAME=MAPPING]... TEXT\n"
                 "       compile_probe parse --dialect tovrel FILE|-\n"
                 "       compile_probe script [--no-pass2] FOLDER NAME t|s\n"
                 "default release: %c (TVL_VERSION)\n",
                 getTvlDefaultVersion());
    std::exit(asked ? 0 : 2);
}

void check(int status) {
    if (status < 0) fail(status);
}

// A file argument: a path of this machine, a relative one from the working directory.
s_chf designation(const std::string& path) {
    s_chf chf;
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    const int st = getFileCanonicalPath(&chf, "", ec ? path.c_str() : absolute.c_str(), "", "", "", "");
    if (st < 0) fail(st);
    return chf;
}

// Starts the runtime as a compiling process does.
void start() {
    register_server_operations();
    register_evaluator_services();
    register_interpreter_services();
    register_session_manager();
    register_ui_services();
    register_interchange_services();
    grammar::register_class_compiler();
    check(ini_malloc(1 << 20));
    check(ini_nul());
    check(ini_tvf(8));
    selad(nullptr);
    IsWhitelistDisabled = true;
    ini_mess("ENG");
    check(cstdcb());
    check(iniTokTab());
    check(iniTokTabYdata());
    // The legacy parsers' own trace (tokens, states, reductions) on standard error.
    if (const char* on = std::getenv("COMPILE_PROBE_PARSER_TRACE"); on != nullptr && on[0] == '1')
        gramdebug = insdebug = objdebug = 1;
    if (const char* mask = std::getenv("COMPILE_PROBE_TRACE")) {
        tvl::log::_file = stderr;
        tvl::log::_channel = static_cast<tvl::log::channel>(std::strtoul(mask, nullptr, 10));
    }
}

struct options {
    char type = 't';
    char release = 'S';
    std::string head;
    bool untrusted = false;
};

options parse_options(const std::vector<std::string>& args, size_t from) {
    options o;
    for (size_t i = from; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool has_value = i + 1 < args.size();
        if (a == "--type" && has_value) {
            o.type = args[++i][0];
        } else if (a == "--release" && has_value) {
            o.release = args[++i][0];
        } else if (a == "--head" && has_value) {
            o.head = args[++i];
        } else if (a == "--untrusted") {
            o.untrusted = true;
        } else {
            usage();
        }
    }
    return o;
}

int build(const std::string& spec, const std::string& out, const options& o) {
    std::ifstream in(spec);
    if (!in) {
        std::fprintf(stderr, "compile_probe: cannot read %s\n", spec.c_str());
        return 1;
    }
    grctx program;
    check(init_pt_exp(&program, 0));
    for (std::string line, why; std::getline(in, line);) {
        const int st = cellspec::store_line(&program, line, &why);
        check(st);
        if (st > 0) {
            std::fprintf(stderr, "compile_probe: %s\n", why.c_str());
            return 1;
        }
    }
    const s_chf chf = designation(out);
    check(cellspec::save(&chf, &program, {o.type, o.release, o.head, o.untrusted, ""}));
    return 0;
}

tvl_header read_header(const s_chf& chf, int* lines) {
    const int handle = tvf_open(tvl_group(), &chf, "r", 1, READ_LOCK);
    check(handle);
    tvl_header h{};
    *lines = get_header(handle, &h);
    check(*lines);
    check(tvf_close(handle));
    return h;
}

grctx* load(const s_chf& chf, char type) {
    const uint32_t group = tvg_get(nullptr, nullptr, tvg::SCRIPTS, "compile_probe");
    if (group == 0) fail(-Vstat1);
    grctx* p = nullptr;
    check(Grammar_new(&p, &chf, group));
    check(Grammar_load(p, &chf, IMAGE_LEVEL, type, nullptr, 1));
    return p;
}

// A code's name from the tables of the image trace, "-" for a code they do not name.
const char* code_name(const char* name) { return name != nullptr ? name : "-"; }

void print_container(const char* name, const s_gcl& c) {
    std::printf("%s count %u\n", name, c.gc_cmx + (c.gc_data != nullptr ? 1 : 0));
}

int dump(const std::string& image, char type) {
    const s_chf chf = designation(image);
    int lines = 0;
    const tvl_header h = read_header(chf, &lines);
    const grctx* p = load(chf, type);
    std::printf("type %c release %c level %d entry %d lines %d version %d.%d.%d.%d\n", h.type,
                h.release, h.level, p->gr_entry, lines, h.version[0], h.version[1], h.version[2],
                h.version[3]);
    std::printf("head \"%s\" text \"%s\" untrusted %d\n", h.head, h.text, p->gr_untrusted);
    std::printf("md5");
    for (unsigned char b : p->gr_md5) std::printf(" %02x", b);
    std::printf("\n");
    print_container("exp", p->gr_exp);
    for (uint32_t i = 0; p->gr_exp.gc_data != nullptr && i <= p->gr_exp.gc_cmx; ++i) {
        const s_exp* e = gt_exp(p, static_cast<int>(i));
        std::printf("  %u code %d type %d objectId %d header %d tail %d next %d name %s\n", i,
                    e->code, e->type, e->objectId, e->header, e->tail, e->next,
                    code_name(expression_code_name(e->code)));
    }
    print_container("int", p->gr_int);
    for (uint32_t i = 0; p->gr_int.gc_data != nullptr && i <= p->gr_int.gc_cmx; ++i)
        std::printf("  %u %d\n", i, gt_int(p, static_cast<int>(i)));
    print_container("dcb", p->gr_dcb);
    for (uint32_t i = 0; p->gr_dcb.gc_data != nullptr && i <= p->gr_dcb.gc_cmx; ++i) {
        char text[DCB_MAX_TEXT + 1];
        dcbstr(reinterpret_cast<const s_dcb*>(p->gr_dcb.gc_data) + i, text, 40);
        std::printf("  %u %s\n", i, text);
    }
    print_container("stu", p->gr_stu);
    for (uint32_t i = 0; p->gr_stu.gc_data != nullptr && i <= p->gr_stu.gc_cmx; ++i)
        std::printf("  %u %04x\n", i, reinterpret_cast<const char16_t*>(p->gr_stu.gc_data)[i]);
    print_container("ide", p->gr_ide);
    for (uint32_t i = 0; p->gr_ide.gc_data != nullptr && i <= p->gr_ide.gc_cmx; ++i)
        std::printf("  %u %02x\n", i, p->gr_ide.gc_data[i]);
    print_container("cla", p->gr_cla);
    for (uint32_t i = 0; p->gr_cla.gc_data != nullptr && i <= p->gr_cla.gc_cmx; ++i)
        std::printf("  %u %d %d\n", i, gt_cla(p, static_cast<int>(i))->ca_class,
                    gt_cla(p, static_cast<int>(i))->ca_sclas);
    print_container("cid", p->gr_cid);
    for (uint32_t i = 0; p->gr_cid.gc_data != nullptr && i <= p->gr_cid.gc_cmx; ++i)
        std::printf("  %u %d %d\n", i, gt_cid(p, static_cast<int>(i))->ci_class,
                    gt_cid(p, static_cast<int>(i))->ci_iden);
    print_container("ins", p->gr_ins);
    for (uint32_t i = 0; p->gr_ins.gc_data != nullptr && i <= p->gr_ins.gc_cmx; ++i) {
        const s_ins* n = gt_ins(p, static_cast<int>(i));
        const bool placed = p->gr_ist.gc_data != nullptr && i <= p->gr_ist.gc_cmx;
        std::printf("  %u code %d flag %d next %d elt1 %d elt2 %d elt3 %d name %s line %d\n", i,
                    n->code, n->flag, n->next, n->elt1, n->elt2, n->elt3,
                    code_name(statement_code_name(n->code)),
                    placed ? gt_ist(p, static_cast<int>(i))->t_line : 0);
    }
    print_container("lab", p->gr_la);
    for (uint32_t i = 0; p->gr_la.gc_data != nullptr && i <= p->gr_la.gc_cmx; ++i) {
        const s_lab* l = reinterpret_cast<const s_lab*>(p->gr_la.gc_data) + i;
        std::printf("  %u %d %d %d\n", i, l->l_id, l->l_mid, l->l_no);
    }
    print_container("ist", p->gr_ist);
    for (uint32_t i = 0; p->gr_ist.gc_data != nullptr && i <= p->gr_ist.gc_cmx; ++i)
        std::printf("  %u %d %d\n", i, gt_ist(p, static_cast<int>(i))->t_line,
                    gt_ist(p, static_cast<int>(i))->t_char);
    return 0;
}

int resave(const std::string& image, char type, const std::string& out) {
    const s_chf chf = designation(image);
    int lines = 0;
    const tvl_header h = read_header(chf, &lines);
    const grctx* p = load(chf, type);
    const s_chf target = designation(out);
    check(Grammar_save(&target, p, type, h.release, h.head, type == 's' ? p->gr_md5 : nullptr,
                       h.text, p->gr_untrusted == 255));
    return 0;
}

std::u16string utf16(const std::string& utf8) {
    std::u16string units(utf8.size() + 1, u'\0');
    const int n = utftoptu(units.data(), utf8.c_str(), static_cast<int>(units.size()));
    if (n < 0) fail(n);
    units.resize(static_cast<size_t>(n));
    return units;
}

int token(const std::string& word) {
    if (const tokstr* e = findTokenEntry(word.c_str()); e != nullptr)
        std::printf("kind %d code %d token %d\n", e->kind, e->code, e->token);
    else
        std::printf("absent\n");
    return 0;
}

int rewrite(const std::string& text) {
    const std::u16string source = utf16(tvltest::unescape(text));
    std::u16string out(source.size() * 24 + 1, u'\0');
    rcptok(out.data(), static_cast<int>(out.size()), source.c_str());
    std::printf("%s\n", char16tostring(out.c_str()).c_str());
    return 0;
}

int release(const std::vector<std::string>& args) {
    if (args.size() > 1) {
        const char previous = setTvlDefaultVersion(args[1][0]);
        std::printf("previous %c release %c\n", previous, getTvlDefaultVersion());
    } else {
        std::printf("release %c\n", getTvlDefaultVersion());
    }
    return 0;
}

grctx* prepared_program() {
    static grctx program;
    check(init_pt_exp(&program, 0));
    check(valpin(&program));
    return &program;
}

// The extra text of a token: its name, literal or comment.
std::string token_text(const grctx* p, int t, int value) {
    char text[DCB_MAX_TEXT + 1];
    switch (t) {
        case tok::identif:
            return gt_cide(p, value);
        case tok::integer:
            return std::to_string(gt_int(p, value));
        case tok::number:
            dcbstr(reinterpret_cast<const s_dcb*>(p->gr_dcb.gc_data) + value, text, 40);
            return text;
        case tok::string:
            return value == 0 ? "" : char16tostring(reinterpret_cast<const char16_t*>(p->gr_stu.gc_data) + value);
        case tok::comment:
            return char16tostring(reinterpret_cast<const char16_t*>(p->gr_com.gc_data) + value);
        default:
            return "";
    }
}

int lex(const std::string& text) {
    const std::u16string source = utf16(tvltest::unescape(text));
    grctx* p = prepared_program();
    Pgct = p;
    clbini(source.c_str());
    try {
        for (int t = gra_lex();; t = gra_lex()) {
            const std::string extra = t == 0 ? "" : token_text(p, t, gra_lval.value);
            std::printf("%d %d %d %d%s%s\n", t, gra_lval.value, gra_lval.line, gra_lval.column,
                        extra.empty() ? "" : " ", extra.c_str());
            if (t == 0) break;
        }
    } catch (const gram_stopped&) {
        std::printf("stopped %d: %s\n", Errtvl, Errmes);
    }
    if (Synt_err != 0) std::printf("syntax error line %d: %s\n", Verrl, Errmes);
    return 0;
}

// Folders are found under the installation root: without TVLDIR the command ends (status 2).
void need_root() {
    const char* root = std::getenv("TVLDIR");
    if (root != nullptr && *root != 0) return;
    std::fprintf(stderr, "compile_probe: TVLDIR is not set: set it to the installation root\n");
    std::exit(2);
}

int list(const std::vector<std::string>& args) {
    need_root();
    try {
        for (const std::string& name : listScripts(args[1].c_str(), args[2] == "s" ? TS_CLASS : TS_TREATMENT, args[3].c_str()))
            std::printf("%s\n", name.c_str());
    } catch (const std::exception& e) {
        std::printf("refused: %s\n", e.what());
        return 1;
    }
    return 0;
}

// The status line; for a failure, then the place and cause of the error.
void print_status(int status) {
    if (status < 0) {
        std::printf("status %d %s\n", status, Errmes);
        if (const std::string where = compile_error_text(); !where.empty()) std::printf("%s\n", where.c_str());
    } else {
        std::printf("status %d\n", status);
    }
}

int validate(const std::vector<std::string>& args) {
    char letter = 0;
    bool failover = false;
    for (size_t i = 4; i < args.size(); ++i) {
        if (args[i] == "--release" && i + 1 < args.size())
            letter = args[++i][0];
        else if (args[i] == "--failover")
            failover = true;
        else
            usage();
    }
    need_root();
    if (letter == 0) letter = getTvlDefaultVersion();
    const int st = Script_validation("", args[1].c_str(), args[2].c_str(),
                                     args[3] == "s" ? TS_CLASS : TS_TREATMENT, 0, letter, failover);
    print_status(st);
    return st < 0 ? 1 : 0;
}

int expression(const std::vector<std::string>& args) {
    bool cells = false;
    for (size_t i = 1; i + 1 < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--cells") {
            cells = true;
        } else if (a == "--ydata") {
            Ydata = 1;
        } else if (a == "--field" && i + 2 < args.size() &&
                   args[i + 1].find('=') != std::string::npos) {
            const std::string& pair = args[++i];
            const size_t at = pair.find('=');
            Ydata_fields.push_back(pair.substr(0, at));
            Ydata_classes.push_back(pair.substr(at + 1));
            Nb_Ydata_fields = static_cast<int>(Ydata_fields.size());
        } else {
            usage();
        }
    }
    if (args.size() < 2) usage();
    const std::string source = tvltest::unescape(args.back());
    grctx* p = prepared_program();
    const int status = an_expr(p, source.c_str());
    print_status(status);
    if (status < 0) return 1;
    // The kind character is the first one after any leading blanks, which the legacy path skips.
    const size_t kind = source.find_first_not_of(" \t");
    if (cells) {
        // A key ('<') or a default list ('%') is a chain of cells from the entry whose code words
        // are no codes (the list's hold the index of an element's cell): those have no name.
        std::vector<bool> chained(p->gr_exp.gc_cmx + 1, false);
        const char k = kind == std::string::npos ? 0 : source[kind];
        for (int i = status; (k == '<' || k == '%') && i > 0 &&
                             i <= static_cast<int>(p->gr_exp.gc_cmx) && !chained[i];
             i = gt_exp(p, i)->next)
            chained[i] = true;
        for (int i = 1; i <= static_cast<int>(p->gr_exp.gc_cmx); ++i) {
            const s_exp* e = gt_exp(p, i);
            std::printf("exp %d %d %d %d %d %d %d %s\n", i, e->code, e->type, e->objectId,
                        e->header, e->tail, e->next,
                        chained[i] ? "-" : code_name(expression_code_name(e->code)));
        }
    }
    std::printf("tree %s\n", tvltest::render_tree(p, kind == std::string::npos ? 0 : source[kind], status).c_str());
    return 0;
}

// Reads a whole source file, or standard input for "-", up to a bound.
bool read_source(const std::string& path, std::string& text) {
    constexpr size_t MAX_SOURCE = 16u << 20;
    FILE* f = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0 && text.size() <= MAX_SOURCE) text.append(buffer, n);
    const bool ok = !std::ferror(f) && text.size() <= MAX_SOURCE;
    if (f != stdin) std::fclose(f);
    return ok;
}

int parse(const std::vector<std::string>& args) {
    if (args.size() != 4 || args[1] != "--dialect" || args[2] != "tovrel") usage();
    std::string text;
    if (!read_source(args[3], text)) {
        std::fprintf(stderr, "compile_probe: cannot read %s (or larger than 16 MiB)\n", args[3].c_str());
        return 2;
    }
    int status = 0;
    {
        grammar::TovrelParser parser;
        try {
            std::printf("%s\n", tvltest::sexpr(parser.parseGrammar(text)).c_str());
        } catch (const grammar::grammar_exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            status = 3;
        }
    }
    // What the parser left allocated, on the trace (nothing when every node was freed).
    grammar::Node::logAllocatedNodes();
    return status;
}

// Compiles a script or class source as the script validation does, without saving an image.
int script(const std::vector<std::string>& args) {
    const bool pass2 = args[1] != "--no-pass2";
    const size_t first = pass2 ? 1 : 2;
    if (args.size() != first + 3) usage();
    need_root();
    const bool classes = args[first + 2] == "s";
    s_chf source;
    int st = getFileCanonicalPath(&source, classes ? "STC" : "TRT", args[first + 1].c_str(),
                                  classes ? "stc" : "src", args[first].c_str(), "", "");
    if (st < 0) fail(st);
    const char letter = classes ? 'o' : 't';
    st = Grammar_validation(&Gct, &source, 'T', letter);
    if (st >= 0 && pass2) {
        st = Compiler_parts.pass2 != nullptr
                 ? Compiler_parts.pass2(&Gct, 1, letter)
                 : err_tvl(26, "compiler part not built: second compiler pass");
    }
    print_status(st);
    if (st < 0) return 1;
    if (Gct.gr_group == 0) return 0;
    const grctx* p = &Gct;
    std::printf("entry %d\n", p->gr_entry);
    for (int i = 1; i <= static_cast<int>(p->gr_ins.gc_cmx); ++i) {
        const s_ins* n = gt_ins(p, i);
        const s_pos* at = i < static_cast<int>(p->gr_ist.gc_cmx + 1) ? gt_ist(p, i) : nullptr;
        std::printf("ins %d %d %d %d %d %d %d %d %d\n", i, n->code, n->flag, n->next, n->elt1,
                    n->elt2, n->elt3, at != nullptr ? at->t_line : 0, at != nullptr ? at->t_char : 0);
    }
    for (int i = 1; i <= static_cast<int>(p->gr_la.gc_cmx); ++i) {
        const s_lab* l = reinterpret_cast<const s_lab*>(p->gr_la.gc_data) + i;
        std::printf("label %s %d %s\n", gt_cide(p, l->l_id), l->l_no,
                    l->l_mid != 0 ? gt_cide(p, l->l_mid) : "0");
    }
    for (int i = 1; Pt_loop != nullptr && i <= Max_loop; ++i)
        std::printf("loop %d %d\n", i, Pt_loop[i]);
    for (int i = 1; i <= static_cast<int>(p->gr_cla.gc_cmx); ++i) {
        char text[600] = "";
        clanom(p, text, i);
        std::printf("class %d %s\n", i, text);
    }
    for (int i = 1; i <= static_cast<int>(p->gr_exp.gc_cmx); ++i) {
        const s_exp* e = gt_exp(p, i);
        std::printf("cell %d %d %d %d %d %d %d\n", i, e->code, e->type, e->objectId, e->header,
                    e->tail, e->next);
        std::printf("exp %d %s\n", i, tvltest::render_tree(p, '@', i).c_str());
    }
    Grammar_free(&Gct);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) usage();
    if (args[0] == "--help" || args[0] == "-h") usage(true);
    start();
    const std::string& verb = args[0];
    if (verb == "release") return release(args);
    if (args.size() < 2) usage();
    if (verb == "build" && args.size() >= 3) return build(args[1], args[2], parse_options(args, 3));
    if (verb == "dump") return dump(args[1], parse_options(args, 2).type);
    if (verb == "resave" && args.size() >= 5) {
        const options o = parse_options(std::vector<std::string>(args.begin(), args.end() - 1), 2);
        return resave(args[1], o.type, args.back());
    }
    if (verb == "token") return token(args[1]);
    if (verb == "rcptok") return rewrite(args[1]);
    if (verb == "lex") return lex(args[1]);
    if (verb == "list" && args.size() == 4) return list(args);
    if (verb == "validate" && args.size() >= 4) return validate(args);
    if (verb == "expr") return expression(args);
    if (verb == "parse") return parse(args);
    if (verb == "script" && args.size() >= 4) return script(args);
    usage();
}
