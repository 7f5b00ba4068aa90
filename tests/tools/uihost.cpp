// Test engine host of the UI session: starts the runtime as the interactive engine program does
// (the shared start-up of the test engine hosts, on the real UI bodies) and runs one step of the
// UI dialogue with the client on standard input and output.
//
//   uihost [--tvldir D] [--mode N] [--title T] session [TEXT]
//   uihost [--tvldir D] [--mode N] [--title T] --version V [--folder F] vlq [SCRIPT LABEL]
//   uihost [--tvldir D] [--mode N] [--title T] --folder F run SCRIPT LABEL [SCRIPT...]
//   uihost [--tvldir D] --version V [--folder F] dataentry FIELD [LENGTH]
//   uihost [--tvldir D] --version V printer DESTINATION CODE [LINE...]
//   uihost [--tvldir D] [--version V] decode [--window W] --hex HEX
//   uihost [--tvldir D] --version V terminal ridint
//   uihost [--tvldir D] --version V terminal blkedt COUNT
//   uihost [--tvldir D] --version V terminal editmode MODE TEXT
//   uihost [--tvldir D] --version V terminal infinf A B TEXT1 TEXT2 [WINDOW]
//   uihost [--tvldir D] forcat --table FILE...
//   uihost [--tvldir D] --version V --folder F loadmask NAME [LINES]
//   uihost [--tvldir D] --version V enterpage FOLDER MASK [--mode M] [--print V,...]
//   uihost [--tvldir D] --version V enterbox FOLDER MASK... [--buttons N] [--zonsui T]
//                                            [--print V,...]
//
// session starts the session (ini_ioc with mode N, 0 by default, and the title T), then closes it
// as the engine's session end does (closeTovrel with TEXT, without one when absent). vlq opens the
// web front-end session's channel on standard input and output and starts the session on it
// (send_vlq_ioc with protocol version V and mode N); with SCRIPT and LABEL it then runs them as
// run does, as a session of the web front-end. run starts the session, compiles F/TRT/
// SCRIPT.src (and each further SCRIPT, which the run may call), runs its label LABEL in a class of
// its own and closes the session.
//
// dataentry and printer open the client channel on standard input and output at protocol version
// V (as taken by the channel, with the identity encoder of that version) and run one exchange.
// dataentry sends the edit request 14/30 of the field FIELD (its first LENGTH bytes when given; 0
// sends nothing) and reads the value and the acknowledgement (clientDataEntry); it writes on
// standard error "dataentry: code C identity T line L column K result HEX ctxinfo0 N"; the
// web-service calls the client asks for meanwhile run the compiled scripts of folder F. printer
// opens the printer conversation with DESTINATION ("-" for none) for statement code CODE, sends
// each LINE, flushes and closes it; it writes "printer: status S" on standard error.
//
// decode opens the client channel the same way (version 2 without --version) and decodes the
// request body HEX of window W (0 by default) with the no-op handler table of a session without
// client, its answers on standard output (rq_ana); it writes "decode: result R" on standard error.
//
// terminal opens the client channel the same way and runs one terminal request: the interruption
// poll; the block exchange of COUNT blocks over an array of 4 × COUNT values 1, 2, 3, …; the line
// edit in MODE of TEXT; the service text or picture (A, B, the texts) of window WINDOW (0 by
// default). It writes "terminal: ridint R", "terminal: blkedt R values V…" (the first 4 × R
// values of the array, as many as it holds), "terminal: editmode R text T" or "terminal: infinf"
// on standard error and exits 0 whatever the result.
//
// loadmask opens the client channel the same way and loads the mask NAME of the folder F as a
// window mask (ld_wmk, level 1), with LINES as the lines per page of its tables (tvllig) when
// given. It writes on standard error "loadmask: page P result R", then what the page records:
// "zone N kind K ident HEX" per zone in order, and "table T ident HEX lines-per-page L" with
// "column C kind K ordinal O code HEX" per column.
//
// enterpage opens the client channel the same way, loads the mask MASK of the folder FOLDER as
// loadmask does (from version 2 the page is then attached with the prefix P, as a box attaches
// it, so that its fields are named by P and their zone codes) and enters its page in the input
// mode M (--mode before the command or after MASK; 0 by default): the page input's start,
// the mask input loop and its end. It writes on standard error "enterpage: V=VALUE ... status S
// entered E result R", each V of --print being a zone variable of the page (element 0, its
// padding cut).
//
// enterbox loads each MASK as enterpage does, defines a box of them (confen: the first its main
// page, the others its tabs, with N buttons "B1"...) and runs the box input with zonsui T. It
// writes on standard error "enterbox: V=VALUE ... status S tab T", each V of --print a zone
// variable of one of the pages.
//
// forcat runs the input-format rows of each FILE (support/formatrows.h: splitting, expanding,
// checking and formatting) in the started engine and writes one line per row on standard output,
// "ok line N NAME" or what the row gave and wanted; its status is 1 when a row failed.
//
// --account names the account this process runs under (host slot 0's user), which the service
// handshake of a link gives the launcher.
//
// Without --tvldir the installation root is TVLDIR. UIHOST_TRACE gives the trace channels.
// Exit status: 0, the failed step's error code, or 2 for a usage or start-up failure (a line
// "uihost: <cause>" on standard error).
//
// Started under the name "tovrel" (the way the launcher starts an engine: options, the link
// socket, the reply descriptor, the listening socket, the client's information) it stands in for a
// remote engine: it reads the link until the last start-up record (or the link's end, or 10 s),
// writes the bytes read to $TVLSTUB_RECORDS/link.<pid> and its user id to link.<pid>.uid. Without
// UIHOST_TOVREL_RUN it then ends, which closes the link. With UIHOST_TOVREL_RUN="FOLDER SCRIPT
// LABEL" it starts the runtime, takes the link as its client channel at the protocol the start-up
// records named, runs LABEL of FOLDER/TRT/SCRIPT.src as run does (a treatment waiting in Execws
// serves the linked engine's calls) and ends with the run's status.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "comm/channel.h"
#include "comm/hostslot.h"
#include "comm/request.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "foundation/signal.h"
#include "foundation/utf.h"
#include "foundation/version.h"
#include "interp/session_end.h"
#include "interp/subprog.h"
#include "interp/treatment.h"
#include "interp/uiservices.h"
#include "server/sigtvl.h"
#include "store/driver.h"
#include "store/grctx.h"
#include "support/engine_host.h"
#include "support/formatrows.h"
#include "tables/intserv.h"
#include "comm/varaccess.h"
#include "ui/cepage.h"
#include "ui/dataentry.h"
#include "ui/identity.h"
#include "ui/inpmsk.h"
#include "ui/inputbox.h"
#include "ui/mkges.h"
#include "ui/mkload.h"
#include "ui/mkmaps.h"
#include "ui/printer.h"
#include "ui/sapvars.h"
#include "ui/pageinput.h"
#include "ui/peerui.h"
#include "ui/session.h"
#include "ui/tercom.h"
#include "ui/terminal.h"
#include "ui/window.h"
#include "ui/uireq.h"
#include "values/result.h"

namespace {

const char* const USAGE =
    "usage: uihost [--tvldir D] [--mode N] [--title T] session [TEXT]\n"
    "       uihost [--tvldir D] [--mode N] [--title T] --version V [--folder F] vlq [SCRIPT LABEL]\n"
    "       uihost [--tvldir D] [--mode N] [--title T] --folder F run SCRIPT LABEL [SCRIPT...]\n"
    "       uihost [--tvldir D] --version V [--folder F] dataentry FIELD [LENGTH]\n"
    "       uihost [--tvldir D] --version V printer DESTINATION CODE [LINE...]\n"
    "       uihost [--tvldir D] [--version V] decode [--window W] --hex HEX\n"
    "       uihost [--tvldir D] --version V terminal ridint | blkedt COUNT | editmode MODE TEXT\n"
    "                                                  | infinf A B TEXT1 TEXT2 [WINDOW]\n"
    "       uihost [--tvldir D] forcat --table FILE...\n"
    "       uihost [--tvldir D] --version V --folder F loadmask NAME [LINES]\n"
    "       uihost [--tvldir D] --version V enterpage FOLDER MASK [--mode M] [--print V,...]\n"
    "       uihost [--tvldir D] --version V enterbox FOLDER MASK... [--buttons N] [--zonsui T]\n"
    "                                                [--print V,...]\n";

[[noreturn]] void usage(const std::string& cause) {
    std::fputs(USAGE, stderr);
    std::fprintf(stderr, "uihost: %s\n", cause.c_str());
    std::exit(2);
}

[[noreturn]] void fail(const char* step, int status) {
    std::fprintf(stderr, "uihost: %s failed: error %d %s\n", step, status < 0 ? -status : status,
                 Errmes);
    std::exit(2);
}

struct options {
    std::string tvldir, title, folder, account;
    int mode = 0;
    int version = -1;
    std::string command;
    std::vector<std::string> operands;
};

int number(const std::string& text, const char* what) {
    char* end = nullptr;
    const long n = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || n < INT32_MIN || n > INT32_MAX)
        usage(std::string(what) + " is not a number: " + text);
    return static_cast<int>(n);
}

options parse(int argc, char** argv) {
    options o;
    const char* env = std::getenv("TVLDIR");
    if (env != nullptr) o.tvldir = env;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        const std::string a = argv[i];
        if (a == "--help") {
            std::fputs(USAGE, stdout);
            std::exit(0);
        }
        if (i + 1 >= argc) usage(a + " needs a value");
        const std::string value = argv[++i];
        if (a == "--tvldir") o.tvldir = value;
        else if (a == "--mode") o.mode = number(value, "--mode");
        else if (a == "--title") o.title = value;
        else if (a == "--version") o.version = number(value, "--version");
        else if (a == "--folder") o.folder = value;
        else if (a == "--account") o.account = value;
        else usage("unknown option " + a);
    }
    if (i >= argc) usage("no command");
    o.command = argv[i++];
    static const char* const commands[] = {"session",  "vlq",      "run",      "dataentry",
                                           "printer",  "decode",   "terminal", "forcat",
                                           "loadmask", "enterpage", "enterbox"};
    if (std::find(std::begin(commands), std::end(commands), o.command) == std::end(commands))
        usage("unknown command " + o.command);
    o.operands.assign(argv + i, argv + argc);
    if (o.tvldir.empty()) usage("no installation root (--tvldir or TVLDIR)");
    return o;
}

// The texts ini_ioc moves between the start-up lines and the engine program.
struct session_texts {
    char title[256] = "";
    char host[256] = "";
    char text5[256] = "";
    char16_t text6[256] = {};
    char16_t text7[256] = {};
    unsigned char date[3] = {};
    char text9[256] = "", text10[256] = "", text11[256] = "", text12[256] = "", text13[256] = "";
};

int start_session(const options& o, session_texts& t) {
    std::snprintf(t.title, sizeof t.title, "%s", o.title.c_str());
    int mode = o.mode;
    const int st = ini_ioc(t.title, &mode, t.host, nullptr, t.text5, t.text6, t.text7, t.date,
                           t.text9, t.text10, t.text11, t.text12, t.text13);
    return st < 0 ? st : 0;
}

// Ends as the engine's session end does; the client's channel is closed by then.
int end_session(const char* text, int status) {
    closeTovrel(text, 0);
    return status < 0 ? -status : 0;
}

int session(const options& o) {
    if (o.operands.size() > 1) usage("session takes at most one text");
    session_texts t;
    const int st = start_session(o, t);
    if (st < 0) {
        std::fprintf(stderr, "uihost: the session start failed: error %d %s\n", -st, Errmes);
        return -st;
    }
    return end_session(o.operands.empty() ? nullptr : o.operands[0].c_str(), 0);
}

int run_script(const options& o, const std::vector<std::string>& scripts,
               const std::string& label);

// The web front-end's channel on standard input and output, as the engine program makes it
// before it starts the session on it.
int vlq(const options& o) {
    if (o.version < 0) usage("vlq needs --version");
    if (!o.operands.empty() && (o.operands.size() != 2 || o.folder.empty()))
        usage("vlq takes SCRIPT and LABEL with --folder");
    const uint32_t group = tvg_get(nullptr, nullptr, tvg::COMMUNICATIONS, "front-end link");
    if (group == 0) fail("making the front-end link's group", -Errtvl);
    constexpr int FRONT_END_LINK = 1;
    const int st = i_tcom(FRONT_END_LINK, nullptr, group, COM_PIPE, STDOUT_FILENO, STDIN_FILENO,
                          STDOUT_FILENO, STDIN_FILENO, 0, nullptr);
    if (st < 0) fail("opening the front-end link", st);
    Tcomid = FRONT_END_LINK;
    const int started = send_vlq_ioc(nullptr, o.version, o.mode, o.title.c_str());
    flushreq(Tcomid);
    if (started < 0) {
        std::fprintf(stderr, "uihost: the session start failed: error %d %s\n", -started, Errmes);
        return -started;
    }
    if (o.operands.empty()) return 0;
    Velquist = 1;
    const int rc = run_script(o, {o.operands[0]}, o.operands[1]);
    flushreq(Tcomid);
    return rc < 0 ? -rc : 0;
}

// The compiled scripts that run are those of folder f.
void use_folder(const std::string& f) {
    std::snprintf(Vnomap[0], sizeof Vnomap[0], "%s", f.c_str());
    Hstapl[0][0] = 0;
    Vnomap[1][0] = 0;
}

// Compiles F/TRT/SCRIPT.src for each of the scripts and runs the first one's label LABEL in a
// class of its own: the run's status.
int run_script(const options& o, const std::vector<std::string>& scripts,
               const std::string& label) {
    int rc = 0;
    for (const std::string& compiled : scripts) {
        rc = Script_validation(nullptr, o.folder.c_str(), compiled.c_str(), TS_TREATMENT, 0,
                               getTvlDefaultVersion(), false);
        if (rc < 0) {
            std::fprintf(stderr, "uihost: compiling %s failed: error %d %s\n", compiled.c_str(),
                         -rc, Errmes);
            return rc;
        }
    }
    use_folder(o.folder);
    grctx* program = nullptr;
    rc = prg_load(scripts[0].c_str(), 0, &program);
    if (rc >= 0) {
        tvl::result result{};
        rc = prg_run(reinterpret_cast<res_u*>(&result), program, label.c_str(), RUN_NEW_CLASS, 0,
                     nullptr, 1);
        result.releaseGroup();
        prunus(program);
    }
    if (rc < 0) std::fprintf(stderr, "uihost: the run failed: error %d %s\n", -rc, Errmes);
    return rc;
}

int run(const options& o) {
    if (o.operands.size() < 2) usage("run needs SCRIPT and LABEL");
    if (o.folder.empty()) usage("run needs --folder");
    std::vector<std::string> scripts{o.operands[0]};
    scripts.insert(scripts.end(), o.operands.begin() + 2, o.operands.end());
    session_texts t;
    int rc = start_session(o, t);
    if (rc < 0) return end_session(nullptr, rc);
    return end_session(nullptr, run_script(o, scripts, o.operands[1]));
}

// The client channel on standard input and output at protocol version V, as the channel takes it.
void open_client_channel(const options& o) {
    if (o.version < 0) usage(o.command + " needs --version");
    const int st = ini_com0(o.version);
    if (st < 0) fail("opening the client channel", st);
    Reqist = o.version <= 1 ? reqais : reqnis;
}

int dataentry(const options& o) {
    if (o.operands.empty() || o.operands.size() > 2) usage("dataentry needs FIELD [LENGTH]");
    open_client_channel(o);
    // The calls the client asks for run the compiled scripts of that folder.
    if (!o.folder.empty()) use_folder(o.folder);
    s_mis field{};
    std::snprintf(field.text, sizeof field.text, "%s", o.operands[0].c_str());
    char request[64] = {14, 30};
    int n = 2;
    // Up to version 1 the edit request carries an object kind before the identity.
    if (o.version <= 1) request[n++] = 0;
    n += Reqist(request + n, sizeof request - n, &field);
    if (o.operands.size() == 2) n = std::min(n, number(o.operands[1], "LENGTH"));
    tvl::result value{};
    unsigned char result[256] = {};
    const int code = clientDataEntry(reinterpret_cast<unsigned char*>(request), n,
                                     reinterpret_cast<res_u*>(&value), &field, result,
                                     sizeof result);
    value.releaseGroup();
    flushreq(Tcomid);
    if (code < 0) {
        std::fprintf(stderr, "uihost: the data entry failed: error %d %s\n", -code, Errmes);
        return -code;
    }
    std::string hex;
    const int length = (result[0] << 8) | result[1];
    for (int i = 0; i < 2 + length && i < static_cast<int>(sizeof result); ++i) {
        char byte[4];
        std::snprintf(byte, sizeof byte, "%s%02X", i == 0 ? "" : " ", result[i]);
        hex += byte;
    }
    std::fprintf(stderr, "dataentry: code %d identity %.14s line %u column %u result %s ctxinfo0 %d\n",
                 code, field.text, field.line, field.column, hex.c_str(), ctxinfo[0]);
    return 0;
}

int printer(const options& o) {
    if (o.operands.size() < 2) usage("printer needs DESTINATION and CODE");
    open_client_channel(o);
    const std::string& destination = o.operands[0];
    int st = openPrinter(destination == "-" ? nullptr : destination.c_str(),
                         number(o.operands[1], "CODE"));
    for (size_t i = 2; st >= 0 && i < o.operands.size(); ++i)
        st = sendBufferToPrinter(o.operands[i].c_str());
    if (st >= 0) st = imp_flush();
    closePrinters(0);
    flushreq(Tcomid);
    std::fprintf(stderr, "printer: status %d\n", st);
    return st < 0 ? -st : 0;
}

int decode(options o) {
    int window = 0;
    std::string hex;
    if (o.operands.size() % 2 != 0) usage("decode takes [--window W] --hex HEX");
    for (size_t i = 0; i < o.operands.size(); i += 2) {
        if (o.operands[i] == "--window") window = number(o.operands[i + 1], "--window");
        else if (o.operands[i] == "--hex") hex = o.operands[i + 1];
        else usage("decode takes [--window W] --hex HEX");
    }
    if (hex.empty() || hex.size() % 2 != 0 || hex.size() > 2 * REQ_BODY_MAX ||
        hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        usage("--hex needs pairs of hexadecimal digits");
    std::vector<unsigned char> body;
    for (size_t i = 0; i < hex.size(); i += 2)
        body.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    if (o.version < 0) o.version = 2;
    open_client_channel(o);
    dumist();
    const int r = rq_ana(window, body.data(), static_cast<int>(body.size()));
    flushreq(Tcomid);
    std::fprintf(stderr, "decode: result %d\n", r);
    return 0;
}

int terminal(const options& o) {
    const std::vector<std::string>& a = o.operands;
    const std::string request = a.empty() ? "" : a[0];
    const size_t n = a.size();
    if (!((request == "ridint" && n == 1) || (request == "blkedt" && n == 2) ||
          (request == "editmode" && n == 3) || (request == "infinf" && (n == 5 || n == 6))))
        usage("terminal takes ridint, blkedt COUNT, editmode MODE TEXT or infinf A B TEXT1 TEXT2 "
              "[WINDOW]");
    open_client_channel(o);
    std::string line = "terminal: " + request;
    if (request == "ridint") {
        line += " " + std::to_string(ridint());
    } else if (request == "blkedt") {
        const int count = number(a[1], "COUNT");
        if (count < 0 || count > 1000) usage("COUNT is 0 to 1000");
        std::vector<int16_t> values(static_cast<size_t>(count) * 4);
        for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int16_t>(i + 1);
        const int r = blkedt(count, values.data(), static_cast<int>(values.size()));
        line += " " + std::to_string(r) + " values";
        for (size_t i = 0; r > 0 && i < values.size() && i < static_cast<size_t>(r) * 4; ++i)
            line += " " + std::to_string(values[i]);
    } else if (request == "editmode") {
        char text[EDIT_TEXT_SIZE];
        std::snprintf(text, sizeof text, "%s", a[2].c_str());
        const int r = editmode(number(a[1], "MODE"), text);
        line += " " + std::to_string(r) + " text " + text;
    } else {
        if (n == 6) fenact(number(a[5], "WINDOW"));
        const std::u16string text1 = convert::utf8::utf16_or_8bit(a[3]);
        const std::u16string text2 = convert::utf8::utf16_or_8bit(a[4]);
        infinf(0, number(a[1], "A"), text1.c_str(), number(a[2], "B"), text2.c_str());
    }
    flushreq(Tcomid);
    std::fprintf(stderr, "%s\n", line.c_str());
    return 0;
}

std::string hex_of(const char* text) {
    std::string out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        char byte[4];
        std::snprintf(byte, sizeof byte, "%s%02X", out.empty() ? "" : " ", *p);
        out += byte;
    }
    return out.empty() ? "-" : out;
}

// What loading recorded in the page: its zones, tables and columns.
void report_page(int page) {
    const mkpg& pg = Pg[page];
    for (int z = 0; z < pg.zone_count; ++z)
        std::fprintf(stderr, "zone %d kind %u ident %s\n", z + 1, pg.zones[z].kind,
                     hex_of(pg.zones[z].ident).c_str());
    for (int t = 0; t < pg.table_count; ++t) {
        const mktbl& table = pg.tables[t];
        std::fprintf(stderr, "table %d ident %s lines-per-page %d\n", t + 1,
                     hex_of(table.ident).c_str(), table.t_lpp);
        for (int c = 0; c < table.t_ncol; ++c) {
            const s_ctb& column = table.columns[c];
            char code[3] = {column.code[0], column.code[1], 0};
            std::fprintf(stderr, "column %d kind %u ordinal %u code %s\n", c + 1, column.kind,
                         column.ordinal, hex_of(code).c_str());
        }
    }
}

int loadmask(const options& o) {
    if (o.operands.empty() || o.operands.size() > 2) usage("loadmask needs NAME [LINES]");
    if (o.folder.empty()) usage("loadmask needs --folder");
    open_client_channel(o);
    iniCreateTable();
    if (o.operands.size() == 2) Tbnlpa = static_cast<int16_t>(number(o.operands[1], "LINES"));
    std::snprintf(Vnomap[0], sizeof Vnomap[0], "%s", o.folder.c_str());
    mkpg request{};
    std::snprintf(request.name, sizeof request.name, "%s", o.operands[0].c_str());
    const int st = ld_wmk(&request, 1);
    flushreq(Tcomid);
    std::fprintf(stderr, "loadmask: page %u result %d\n", request.slot, st);
    if (st < 0) {
        std::fprintf(stderr, "uihost: loading the mask failed: error %d %s\n", -st, Errmes);
        return -st;
    }
    if (request.slot >= 1 && request.slot <= MASK_PAGES) report_page(request.slot);
    return 0;
}

// The text of the page's zone variable of that name (element 0, trailing blanks cut); "?" when
// the page has none or it cannot be read.
std::string zone_text(int page, const std::string& name) {
    const mkpg& pg = Pg[page];
    for (int z = 0; z < pg.zone_count; ++z) {
        const mkzn& zone = pg.zones[z];
        if (zone.var == nullptr || zone.var->var == nullptr || name != zone.var->var->name)
            continue;
        tvl::result v{};
        int16_t index[] = {0};
        if (get_value(zone.var->var, index, 1, reinterpret_cast<res_u*>(&v)) < 0) return "?";
        std::string text = v.toString();
        v.releaseGroup();
        while (!text.empty() && (text.back() == ' ' || text.back() == 0)) text.pop_back();
        return text;
    }
    return "?";
}

// Loads mask page NAME of the folder in use for input, as the box statement that shows a page
// leaves it: every field takes input (map 0) and none passes over (map 2). Its slot, or minus
// the status to end with.
int load_input_page(const std::string& name) {
    mkpg request{};
    std::snprintf(request.name, sizeof request.name, "%s", name.c_str());
    const int st = ld_wmk(&request, 1);
    if (st < 0 || request.slot < 1 || request.slot > MASK_PAGES) {
        std::fprintf(stderr, "uihost: loading the mask failed: error %d %s\n", -st, Errmes);
        return st < 0 ? st : -2;
    }
    mam(0, request.slot, 1);
    mam(2, request.slot, 1);
    return request.slot;
}

// " V=text" for each name of the comma-separated list, from the first of the pages that has a
// field of that name ("?" when none has).
std::string printed_values(const std::string& names, const std::vector<int>& pages) {
    std::string line;
    for (size_t from = 0; from < names.size();) {
        const size_t comma = std::min(names.find(',', from), names.size());
        const std::string name = names.substr(from, comma - from);
        if (!name.empty()) {
            std::string text = "?";
            for (size_t m = 0; m < pages.size() && text == "?"; ++m)
                text = zone_text(pages[m], name);
            line += " " + name + "=" + text;
        }
        from = comma + 1;
    }
    return line;
}

int enterpage(const options& o) {
    const std::vector<std::string>& a = o.operands;
    if (a.size() < 2 || a.size() % 2 != 0)
        usage("enterpage needs FOLDER MASK [--mode M] [--print V,...]");
    int mode = o.mode;
    std::string names;
    for (size_t i = 2; i < a.size(); i += 2) {
        if (a[i] == "--mode") mode = number(a[i + 1], "--mode");
        else if (a[i] == "--print") names = a[i + 1];
        else usage("enterpage takes --mode M and --print V,...");
    }
    open_client_channel(o);
    iniCreateTable();
    std::snprintf(Vnomap[0], sizeof Vnomap[0], "%s", a[0].c_str());
    const int slot = load_input_page(a[1]);
    if (slot < 0) return -slot;
    // From version 2 the client shows the page from its own mask image and knows its fields by
    // their zone codes: attached as a box attaches it (nothing is sent), with the prefix P, every
    // field's identity is P and its code.
    if (o.version >= 2) mskrat(0, 0, "P", slot);
    mkpg* page = &Pg[slot];
    stpg state{};
    picine(&state, page, mode);
    state.p_amp = page->maps;
    Cpg = page;
    const int st = inpmsk(&state);
    fisa(&state);
    Cpg = nullptr;
    flushreq(Tcomid);
    const std::string line = "enterpage:" + printed_values(names, {slot});
    std::fprintf(stderr, "%s status=%u entered=%u result=%d\n", line.c_str(), state.p_cst,
                 page->entered, st);
    return st < 0 ? -st : 0;
}

int enterbox(const options& o) {
    const std::vector<std::string>& a = o.operands;
    if (a.size() < 2) usage("enterbox needs FOLDER MASK...");
    std::vector<std::string> masks;
    std::string names, zonsui;
    int buttons = 0;
    size_t i = 1;
    for (; i < a.size() && a[i].rfind("--", 0) != 0; ++i) masks.push_back(a[i]);
    for (; i + 1 < a.size(); i += 2) {
        if (a[i] == "--buttons") buttons = number(a[i + 1], "--buttons");
        else if (a[i] == "--zonsui") zonsui = a[i + 1];
        else if (a[i] == "--print") names = a[i + 1];
        else usage("enterbox takes --buttons N, --zonsui T and --print V,...");
    }
    if (i != a.size() || masks.empty() || masks.size() > BOX_MASKS || buttons < 0 || buttons > 9)
        usage("enterbox needs 1 to 17 masks and 0 to 9 buttons");
    open_client_channel(o);
    iniCreateTable();
    std::snprintf(Vnomap[0], sizeof Vnomap[0], "%s", a[0].c_str());
    uint8_t pages[BOX_MASKS] = {};
    std::vector<int> slots;
    for (size_t m = 0; m < masks.size(); ++m) {
        const int slot = load_input_page(masks[m]);
        if (slot < 0) return -slot;
        pages[m] = static_cast<uint8_t>(slot);
        slots.push_back(slot);
    }
    std::vector<char16_t> labels(static_cast<size_t>(std::max(buttons, 1)) * BUTTON_TEXT, 0);
    std::vector<char16_t> helps(labels.size(), 0);
    std::vector<s_mis> ids(static_cast<size_t>(std::max(buttons, 1)));
    for (int k = 0; k < buttons; ++k) {
        labels[static_cast<size_t>(k) * BUTTON_TEXT] = u'B';
        labels[static_cast<size_t>(k) * BUTTON_TEXT + 1] = static_cast<char16_t>(u'1' + k);
    }
    s_but row{labels.data(), helps.data(), ids.data(), buttons, 2, nullptr};
    const int geometry[] = {0, 0, 20, 60};
    const int box = confen("BOX", geometry, 0, 1, 13, static_cast<int>(masks.size()), 0, pages,
                           nullptr, buttons > 0 ? &row : nullptr);
    if (box < 0) {
        std::fprintf(stderr, "uihost: defining the box failed: error %d %s\n", -box, Errmes);
        return -box;
    }
    std::snprintf(Vzonsui, sizeof Vzonsui, "%s", zonsui.c_str());
    const int status = inpobj(box, o.mode, nullptr, 0);
    flushreq(Tcomid);
    const std::string line = "enterbox:" + printed_values(names, slots);
    std::fprintf(stderr, "%s status %d tab %u\n", line.c_str(), status, Inpbox[box].tab);
    return 0;
}

int forcat(const options& o) {
    if (o.operands.size() < 2 || o.operands[0] != "--table") usage("forcat takes --table FILE...");
    bool failed = false;
    for (size_t i = 1; i < o.operands.size(); ++i) {
        std::ifstream in(o.operands[i]);
        if (!in) usage("cannot read " + o.operands[i]);
        for (const tvltest::format_row& row : tvltest::read_format_rows(in)) {
            const std::string fault = tvltest::run_format_row(row);
            if (fault.empty()) {
                std::printf("ok line %d %s\n", row.line, row.name.c_str());
            } else {
                std::printf("%s\n", fault.c_str());
                failed = true;
            }
        }
    }
    return failed ? 1 : 0;
}

// The remote engine's stand-in under the name "tovrel".
constexpr int STARTUP_RECORDS = 17;
constexpr auto LINK_WAIT = std::chrono::seconds(10);

// Reads and records the start-up records of the link; the link's socket.
int record_link(int argc, char** argv, int* protocol) {
    int i = 1;
    while (i < argc && argv[i][0] == '-') ++i;
    if (i + 2 >= argc) _exit(2);
    const int sock = std::atoi(argv[i]);
    close(std::atoi(argv[i + 2]));
    std::string link;
    const auto until = std::chrono::steady_clock::now() + LINK_WAIT;
    while (std::count(link.begin(), link.end(), '\n') < STARTUP_RECORDS &&
           std::chrono::steady_clock::now() < until) {
        pollfd p{sock, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(sock, buffer, sizeof buffer);
        if (n <= 0) break;
        link.append(buffer, static_cast<size_t>(n));
    }
    const char* dir = std::getenv("TVLSTUB_RECORDS");
    if (dir != nullptr) {
        const std::string base = std::string(dir) + "/link." + std::to_string(getpid());
        std::ofstream(base + ".tmp", std::ios::binary) << link;
        std::ofstream(base + ".uid") << getuid();
        std::rename((base + ".tmp").c_str(), base.c_str());
    }
    // The second record is "150" and the three digits of the protocol version.
    const size_t first = link.find('\n');
    const size_t second = first == std::string::npos ? first : link.find('\n', first + 1);
    *protocol = second != std::string::npos && second - first == 7
                    ? std::atoi(link.substr(first + 4, 3).c_str())
                    : 0;
    return sock;
}

void start_engine(const char* program);

// Serves the link as an engine's client channel with the treatment run names.
[[noreturn]] void serve_link(char* program, int sock, int protocol, const char* run) {
    options o;
    std::istringstream words(run);
    std::string script, label, extra;
    if (!(words >> o.folder >> script >> label) || (words >> extra)) {
        std::fprintf(stderr, "uihost: UIHOST_TOVREL_RUN needs FOLDER SCRIPT LABEL\n");
        _exit(2);
    }
    start_engine(program);
    const uint32_t group = tvg_get(nullptr, nullptr, tvg::COMMUNICATIONS, "engine link");
    if (group == 0) fail("making the engine link's group", -Errtvl);
    constexpr int ENGINE_LINK = 1;
    const int st = i_tcom(ENGINE_LINK, nullptr, group, COM_PIPE, sock, sock, sock, sock, protocol, nullptr);
    if (st < 0) fail("opening the engine link", st);
    Tcomid = ENGINE_LINK;
    const int rc = run_script(o, {script}, label);
    flushreq(Tcomid);
    std::exit(rc < 0 ? -rc : 0);
}

// The runtime started as the interactive engine program starts it.
void start_engine(const char* program) {
    config_log_by_environment(program);
    log_version();
    const char* step = "";
    const int st = tvltest::engine_host_start(&step);
    if (st != 0) fail(step, st);
    // The system variables of the client's listener, as the engine program declares them.
    ini_vioc();
    // The engine's in-process table servers.
    const int served = initializeAllInternalServices();
    if (served < 0) fail("setting up the internal table servers", served);
    // A lost client ends the process as the servers' signal handler ends it.
    Asg[SIGHUP] = a_signal;
    Csg[SIGHUP] = 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (std::filesystem::path(argv[0]).filename() == "tovrel") {
        int protocol = 0;
        const int sock = record_link(argc, argv, &protocol);
        const char* run = std::getenv("UIHOST_TOVREL_RUN");
        if (run == nullptr) {
            close(sock);
            _exit(0);
        }
        tvltest::engine_host_register();
        serve_link(argv[0], sock, protocol, run);
    }
    tvltest::engine_host_register();
    const options o = parse(argc, argv);
    setenv("TVLDIR", o.tvldir.c_str(), 1);
    start_engine(argv[0]);
    // The account this process runs under, which the service handshake gives a launcher.
    if (!o.account.empty()) {
        const int set = setConnectionParameters("#", o.account.c_str(), "");
        if (set < 0) fail("setting the account", set);
    }
    if (o.command == "session") return session(o);
    if (o.command == "vlq") return vlq(o);
    if (o.command == "run") return run(o);
    if (o.command == "dataentry") return dataentry(o);
    if (o.command == "printer") return printer(o);
    if (o.command == "decode") return decode(o);
    if (o.command == "terminal") return terminal(o);
    if (o.command == "forcat") return forcat(o);
    if (o.command == "loadmask") return loadmask(o);
    if (o.command == "enterpage") return enterpage(o);
    if (o.command == "enterbox") return enterbox(o);
    usage("unknown command " + o.command);
}
