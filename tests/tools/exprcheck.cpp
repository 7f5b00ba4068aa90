// Test driver of the compiled-code builder and the generator base:
//
//   exprcheck flow < LINES     one builder call per input line
//   exprcheck gen < TEXT       the text through the generator base, which has no handlers
//   exprcheck cells < CELLS   evaluates hand-built expression cells (support/cells.h): one
//                              result line per eval
//   exprcheck eval [--fixed-date] [--legacy] < ROWS   compiles each expression (a line, or the
//                              text before the first tab of a row of support/evalrows.h) through
//                              an_expr under the default release ('R' with --legacy) and
//                              evaluates it:
//                              one result line each ("T=CODE NAME V=VALUE", NAME the type's name,
//                              or "E=CODE M=MESSAGE"); "#let" and the other setup lines apply, rows
//                              of the other path are skipped; --fixed-date freezes the clock
//   exprcheck walk < TEXT      the text through a small generator: each assignment's value is
//                              walked (literals, names, operators) and becomes the first operand
//                              of an instruction 107; the end-of-file statement emits nothing
//   exprcheck gen -e < LINES   each line compiled as the expression "@" + line through the
//                              compile driver (the release letter of TVL_VERSION), each into a
//                              program of its own: "LINE n", "STATUS s", the expression cells
//                              ("E n code type object header tail next NAME"), "ENTRY e", then
//                              "ERR code text" for a refused line
//   exprcheck gen -s < TEXT    the text as one script through the Tovrel generator with every
//                              statement row; prints the program's listing (STATUS, the cells of
//                              each kind, ENTRY), then "ERR code text" for a negative status
//                              with a recorded error
//   exprcheck gen -t < TEXT    the same through the treatment-script generator
//   exprcheck compile SRC IMG [t|s]   compiles the source file into the image file through the
//                              compile driver at the default release (a treatment script, or
//                              with s a class script); prints "STATUS s", then "ERR code text"
//                              when s < 0
//
// Each prints the instruction cells of the program built, one line each (gen and walk also the
// expression cells, "E n code type object header tail next NAME"). NAME is the code's name ("-"
// for a code without one).
//
// Lines (blank lines and lines starting with '#' are skipped); every node is absent, so each
// statement counts as following a separator, and every condition and value is 0:
//   stmt CODE [P1 P2 P3 FLAG]   an instruction
//   while | wend | repeat | until | next | break
//   for [O1 O2 O3 O4]           a loop of kind O1 (default 1) with its operands
//   if | elsif | else | endif | case | when | endcase
//   label NAME | goto NAME      a label statement, a jump to a label
//   prog NAME | use NAME        a declared program, a used one (line 0)
//   onevent EVENT GOSUB CALL [LABEL]   an event handler; onkey   a key handler
//   capture NAME                the name of the class member being built
//   members | member | endmember | endmembers   a class's member list
//   classend                    ends the class after the close and prints "CLASSEND r"
//   end                         closes the current block with an end instruction
//   read CODE | endread | link | endlink | update | endupdate   table blocks
//   boxwith                     a READ kept outside the flow; dbgaff   a loop-tagged instruction
// After the input the program is closed (gen and walk: the generator's status is printed, -5
// for a refused text, traced as the generation entry does). Output: "I n code flag next p1 p2 p3
// NAME line L" per instruction (L its source line, 0 for a builder call without a node),
// "ENTRY e", "STATUS s", then "ERR code text" and "VERRL line" for the error of a negative status,
// "EXC message" when the builder refused a call (status -5). EXPRCHECK_TRACE holds a trace
// channel mask; the trace goes to $TVLDIR/tmp.
//
// A refused compilation also prints the error's place and cause, "NAME:LINE:COL: message", and
// the driver then exits 1 (as eval does for a row whose result is not the expected one, or a
// plain line that fails). The default release is the compile driver's (TVL_VERSION: S when it
// is "S", else R). --help prints the usage and exits 0; a bad call prints it and exits 2. File
// arguments are paths of this machine, relative ones from the working directory.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "codegen/class_generator.h"
#include "codegen/generator.h"
#include "codegen/script_generator.h"
#include "codegen/grammar.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "interchange/register.h"
#include "interp/progctx.h"
#include "parser/grammar_exception.h"
#include "parser/tovrel_parser.h"
#include "server/security.h"
#include "store/driver.h"
#include "store/grctx.h"
#include "store/ydata_scanner.h"
#include "support/catalogue_file.h"
#include "support/cells.h"
#include "support/evalrows.h"
#include "support/tovrel_generation.h"
#include "tables/zqsm.h"

namespace {

[[noreturn]] void usage(bool asked = false) {
    std::fprintf(asked ? stdout : stderr,
                 "usage: exprcheck flow < LINES\n"
                 "       exprcheck gen [-s|-t|-e] < TEXT\n"
                 "       exprcheck walk < TEXT\n"
                 "       exprcheck cells < CELLS\n"
                 "       exprcheck eval [--fixed-date] [--legacy] < ROWS\n"
                 "       exprcheck compile SRC IMG [t|s]\n"
                 "default release: %c (TVL_VERSION)\n",
                 getTvlDefaultVersion());
    std::exit(asked ? 0 : 2);
}

// The place and cause of a refused compilation, when one is recorded.
void print_place() {
    if (const std::string where = compile_error_text(); !where.empty()) std::printf("%s\n", where.c_str());
}

int number(std::istringstream& words) {
    long long v = 0;
    if (!(words >> v)) return 0;
    return static_cast<int>(v);
}

// One builder call for one input line; false for a line it does not know.
bool call(grammar::Grammar& g, const std::string& line, bool& classEnd) {
    std::istringstream words(line);
    std::string verb;
    words >> verb;
    if (verb.empty() || verb[0] == '#') return true;
    std::string name;
    if (verb == "stmt") {
        const int code = number(words);
        const int p1 = number(words), p2 = number(words), p3 = number(words);
        g.addInstruction(code, nullptr, p1, p2, p3, number(words), 0);
    } else if (verb == "while") g.startWhile(nullptr, 0);
    else if (verb == "wend") g.endWhile(nullptr);
    else if (verb == "repeat") g.startRepeat(nullptr);
    else if (verb == "until") g.endRepeat(nullptr, 0);
    else if (verb == "if") g.startBranch(nullptr, 7, 0, true);
    else if (verb == "elsif") g.chainBranch(nullptr, 56, 0);
    else if (verb == "else") g.chainBranch(nullptr, 9, 0);
    else if (verb == "endif") g.endBranch(nullptr, 7);
    else if (verb == "case") g.startBranch(nullptr, 84, 0, false);
    else if (verb == "when") g.chainBranch(nullptr, 92, 0);
    else if (verb == "endcase") g.endBranch(nullptr, 92);
    else if (verb == "for") {
        int o[4] = {1, 0, 0, 0};
        for (int& x : o) {
            long long v;
            if (words >> v) x = static_cast<int>(v);
        }
        g.startFor(nullptr, 0, o[0], o[1], o[2], o[3]);
    }
    else if (verb == "next") g.endFor(nullptr, 0);
    else if (verb == "break") g.addBreak(nullptr, 0);
    else if (verb == "label" && words >> name) g.startLabel(nullptr, name);
    else if (verb == "goto" && words >> name) g.addGo(nullptr, 11, name, g.addIdentifier(name), 0);
    else if (verb == "prog" && words >> name) g.registerDeclProg(name);
    else if (verb == "use" && words >> name) g.registerUsedProg(name, nullptr);
    else if (verb == "onevent") {
        const int event = number(words), gosub = number(words), target = number(words);
        words >> name;
        g.addOnEvent(nullptr, event, gosub, target, 0, name, 0, 0);
    } else if (verb == "onkey") g.addOnKey(nullptr, 0, 0, 0, 0, 0, 0);
    else if (verb == "capture" && words >> name) g.captureIdentifier(name);
    else if (verb == "members") g.startMembers();
    else if (verb == "member") g.startMember(nullptr);
    else if (verb == "endmember") g.endMember(false);
    else if (verb == "endmembers") g.endMembers();
    else if (verb == "classend") classEnd = true;
    else if (verb == "end") g.closeBlock(true);
    else if (verb == "read") g.startRead(nullptr, number(words));
    else if (verb == "endread") g.endRead(nullptr, 0, 0, 0, 0);
    else if (verb == "link") g.startLink(nullptr);
    else if (verb == "endlink") g.endLink(nullptr, 0, 0, 0);
    else if (verb == "update") g.startUpdate(nullptr);
    else if (verb == "endupdate") g.endUpdate(nullptr, 0, 0, 0);
    else if (verb == "boxwith") g.addBoxWith(nullptr, 0, 0);
    else if (verb == "dbgaff") g.addDbgaff(nullptr, 0);
    else return false;
    return true;
}

void list_instructions(const grctx* p) {
    for (uint32_t i = 1; i <= p->gr_ins.gc_cmx; ++i)
        std::fputs(tvltest::instruction_listing(p, i).c_str(), stdout);
}

// The generator base over the language's parser, with the handlers of `walk` when asked.
class Walker : public grammar::Generator {
public:
    explicit Walker(bool handlers) {
        parser = &tovrel;
        if (!handlers) return;
        statementHandlers["STATEMENT"] = [this](grammar::Node* n) {
            return grammar->addInstruction(107, n, walkNode(n->right), 0, 0, 0, 0);
        };
        statementHandlers["ENDOFFILE"] = [](grammar::Node*) { return 0; };
        for (const char* tag : {"INTEGER", "STRING", "DECIMAL", "DATE", "BOOLEAN"})
            expressionHandlers[tag] = [this](grammar::Node* n) {
                return grammar->addExpressionLiteral(n);
            };
        expressionHandlers["IDENT"] = [this](grammar::Node* n) {
            return grammar->addSymbol(n, n->value.toString());
        };
        expressionHandlers["OP"] = [this](grammar::Node* n) { return manageOperator(n); };
    }

private:
    grammar::TovrelParser tovrel;
};

int generate(bool handlers) {
    std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    Walker w(handlers);
    const int status = w.generate(text, nullptr);
    const grctx* p = w.getGrammar()->getProgram();
    list_instructions(p);
    for (uint32_t i = 1; i <= p->gr_exp.gc_cmx; ++i)
        std::fputs(tvltest::expression_listing(p, i).c_str(), stdout);
    std::printf("ENTRY %d\nSTATUS %d\n", p->gr_entry, status);
    if (status < 0 && Errtvl == -status) std::printf("ERR %d %s\nVERRL %d\n", Errtvl, Errmes, Verrl);
    if (status < 0) print_place();
    return status < 0 ? 1 : 0;
}

// The listing of the program a generator builds from standard input.
template <class G>
int generateScript() {
    std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    G g;
    // Whatever a handler throws ends as a status, as it does for the compiler's callers.
    const int status =
        grammar::guardedCompilation("-", [&] { return g.generate(text, nullptr); });
    if (g.getGrammar() != nullptr)
        std::fputs(tvltest::program_listing(g.getGrammar()->getProgram(), status).c_str(), stdout);
    else
        std::printf("STATUS %d\n", status);
    if (status < 0 && Errtvl == -status) std::printf("ERR %d %s\n", Errtvl, Errmes);
    if (status < 0) print_place();
    return status < 0 ? 1 : 0;
}

// A file argument as a path of this machine: a relative one from the working directory.
std::string local_path(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    return ec ? path : absolute.string();
}

// Compiles a source file into an image through the compile driver at the default release.
int compile(const std::string& source, const std::string& image, const std::string& kind) {
    if (kind != "t" && kind != "s") usage();
    selad(nullptr);
    IsWhitelistDisabled = true;
    s_chf src;
    s_chf img;
    int st = getFileCanonicalPath(&src, "", local_path(source).c_str(), "", "", "", "");
    if (st >= 0) st = getFileCanonicalPath(&img, "", local_path(image).c_str(), "", "", "", "");
    if (st >= 0)
        st = Script_validationEx(&src, &img, kind == "s" ? TS_CLASS : TS_TREATMENT, 0,
                                 getTvlDefaultVersion(), false);
    std::printf("STATUS %d\n", st);
    if (st < 0 && Errtvl == -st) std::printf("ERR %d %s\n", Errtvl, Errmes);
    if (st < 0) print_place();
    return st < 0 ? 1 : 0;
}

int generateExpressions() {
    int number = 0;
    int refused = 0;
    for (std::string line; std::getline(std::cin, line);) {
        ++number;
        if (line.empty() || line[0] == '#') continue;
        grctx program;
        if (init_pt_exp(&program, 0) < 0 || valpin(&program) < 0) {
            std::fprintf(stderr, "exprcheck: no program for line %d\n", number);
            return 2;
        }
        raz_err();
        const int status = an_expr(&program, ("@" + line).c_str());
        std::printf("LINE %d\nSTATUS %d\n", number, status);
        for (uint32_t i = 1; status >= 0 && i <= program.gr_exp.gc_cmx; ++i)
            std::fputs(tvltest::expression_listing(&program, i).c_str(), stdout);
        if (status >= 0) std::printf("ENTRY %d\n", program.gr_entry);
        if (status < 0) {
            std::printf("ERR %d %s\n", Errtvl, Errmes);
            print_place();
            refused = 1;
        }
        Grammar_free(&program);
    }
    return refused;
}

int flow() {
    grammar::Grammar g(nullptr);
    g.open();
    int status = 0;
    int classResult = 0;
    bool classEnd = false;
    std::string refused;
    std::string line;
    try {
        while (std::getline(std::cin, line)) {
            if (!call(g, line, classEnd)) {
                std::fprintf(stderr, "exprcheck: unknown line: %s\n", line.c_str());
                return 2;
            }
        }
        status = g.close(false);
        if (status >= 0 && classEnd) classResult = g.classEnd();
        if (status >= 0) g.setFirstNode(classEnd ? classResult : std::max(g.getFirstStatement(), 0));
    } catch (const grammar::grammar_exception& e) {
        refused = e.what();
        status = -5;
    }
    const grctx* p = g.getProgram();
    list_instructions(p);
    if (classEnd && refused.empty() && status >= 0) std::printf("CLASSEND %d\n", classResult);
    std::printf("ENTRY %d\nSTATUS %d\n", p->gr_entry, status);
    if (status < 0 && Errtvl == -status) std::printf("ERR %d %s\nVERRL %d\n", Errtvl, Errmes, Verrl);
    if (!refused.empty()) std::printf("EXC %s\n", refused.c_str());
    return status < 0 ? 1 : 0;
}

// Evaluates the cells text of stdin: one result line per eval, 1 when a line was unreadable.
int cells() {
    if (tvltest::eval_engine_start() != 0) {
        std::fprintf(stderr, "exprcheck: the runtime cannot start\n");
        return 2;
    }
    int st = 0;
    for (const tvltest::cells_row& row : tvltest::run_cells(std::cin)) {
        std::printf("%s\n", row.result.c_str());
        if (row.result.rfind("BAD", 0) == 0) st = 1;
    }
    return st;
}

// Compiles and evaluates the expressions of stdin: one result line each; 1 when a line was
// unreadable, a row's result is not its expected one, or a plain line failed.
int eval(int argc, char** argv) {
    std::string releases(1, getTvlDefaultVersion());
    std::string setup;
    for (int i = 2; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--legacy") releases = "R";
        else if (option == "--fixed-date") setup = "#fixed-date\n";
        else usage();
    }
    if (tvltest::eval_text_start() != 0) {
        std::fprintf(stderr, "exprcheck: the runtime cannot start\n");
        return 2;
    }
    config_log_by_environment(argv[0]);
    // A plain line is a row without an expected result.
    std::string rows = setup;
    for (std::string line; std::getline(std::cin, line);)
        rows += line.empty() || line[0] == '#' || line.find('\t') != std::string::npos
                    ? line + "\n"
                    : line + "\t-\n";
    std::istringstream in(rows);
    int st = 0;
    for (const tvltest::cells_row& row : tvltest::run_eval_rows(in, releases)) {
        std::printf("%s\n", tvltest::named_result(row.result).c_str());
        if (row.result.rfind("BAD", 0) == 0) st = 1;
        else if (row.expected == "-" ? row.result.rfind("E=", 0) == 0
                                     : !tvltest::eval_matches(row.result, row.expected))
            st = 1;
    }
    tvl::log::close();
    return st;
}

}  // namespace

int main(int argc, char** argv) {
    register_engine_layers();
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) usage(true);
    const std::string option = argc == 3 ? argv[2] : "";
    const bool script =
        argc == 3 && std::string(argv[1]) == "gen" && (option == "-s" || option == "-t");
    const bool compiling = (argc == 4 || argc == 5) && std::string(argv[1]) == "compile";
    if (argc >= 2 && std::string(argv[1]) == "eval") return eval(argc, argv);
    const bool expressions = argc == 3 && std::string(argv[1]) == "gen" && option == "-e";
    if (argc != 2 && !script && !compiling && !expressions) usage();
    if (!script && std::string(argv[1]) == "cells") return cells();
    if (tvltest::start_compiler_runtime(1 << 20) != 0 || iniTokTabYdata() < 0) {
        std::fprintf(stderr, "exprcheck: the runtime cannot start\n");
        return 2;
    }
    config_log_by_environment(argv[0]);
    const std::string mode = argv[1];
    int st = 2;
    if (mode == "flow") st = flow();
    else if (compiling) st = compile(argv[2], argv[3], argc == 5 ? argv[4] : "t");
    else if (script && option == "-t") st = generateScript<grammar::ScriptGenerator>();
    else if (script) st = generateScript<tvltest::TovrelTestGenerator>();
    else if (expressions) st = generateExpressions();
    else if (mode == "gen") st = generate(false);
    else if (mode == "walk") st = generate(true);
    else usage();
    tvl::log::close();
    return st;
}
