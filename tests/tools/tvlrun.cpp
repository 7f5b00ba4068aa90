// Test engine host: starts the runtime as an engine does (the registrations, the evaluator's
// start-up, the statement handler table, the interpreter's built-in functions), compiles
// treatment scripts of a folder, runs one and prints variables after the run.
//
//   tvlrun [--tvldir D] --folder F [--compile NAME]... --run NAME [--label L] [--print VAR]...
//          [--parent P]... [--system-server] [--user NAME] [--account NAME] [--untrusted]
//          [--web] [--alive-fd N] [--front-end-fd N] [--local-host H] [--refuse-guarded]
//          [--folder-registry DESIGNATION] [--tvltct NAME]
//   tvlrun --tvldir D --apl-ref FOLDER
//   tvlrun --tvldir D --folder F [--parent P]... [--describe NAME]... [--dumpfde]
//   tvlrun --tvldir D --folder F --serve-tables
//   tvlrun --tvldir D --folder F --server-start TYPE [--db-host H]
//
// Without --tvldir the installation root is TVLDIR. --help prints the usage on standard output; a
// bad command line prints it on standard error, then a line "tvlrun: <cause>".
// --compile compiles F/TRT/NAME.src under the default release (TVL_VERSION, 'R' when unset);
// F is the first folder of the folder list, each --parent P the next (at most nine in all);
// --local-host sets the name of this machine's host slot. --run runs the treatment script NAME as the engine
// does (x_trt: through the script cache, from its entry node, in a saved program context);
// with --label, the label L of NAME in a local class of its own (prg_run); --print prints
// "VAR=value" after the run ("VAR=(error 6)" for a variable the run killed or never left, with
// status 0: the tests check so that a variable is gone); --user sets the engine user and the origin user; --account sets the
// account this process runs under (host slot 0's user), which the service handshake gives a
// launcher, as an engine logged on under that account does; --untrusted runs
// NAME as an untrusted program (its security byte set); --refuse-guarded installs an access
// hook that refuses every read and write its variable's protection byte submits to it (error
// 169 and 62); --web runs as a
// session of the web front-end; --alive-fd N checks the front-end link on descriptor N (the
// socket test flag is off without it; a dead link ends the run through the signal entry point,
// with exit status 1 and a line on standard error); --front-end-fd N makes descriptor N the web
// front-end link (Scomid) that Vlqsend writes replies to and Vlqrecv reads requests from.
// --system-server leaves command output out of the in-process table servers: such tables are
// served by the system server, started through the launcher as for any other host service.
// --folder-registry registers this process in registry file 2 (the folder's process registry,
// the file DESIGNATION of the "!sem" volume), as an engine does at its start; its slot id there
// is the holder id of its symbolic locks.
// --tvltct NAME names the table of the folder's common variables and declares them (ini_com),
// as an engine does at its start.
// --describe loads the description of table NAME (through the description cache) and prints
// "record_size=N", "updtick=0|1" and one line "name type offset" per field; --dumpfde then dumps
// the description cache and prints "dumpfde=<path>". Without --run nothing is run.
//
// --apl-ref starts the engine's system variables and prints the reference folder that
// get_apl_ref gives for FOLDER on this host (an empty host), then ends.
//
// Error display: "ERROR <code> <text>" and "MESSAGE <text>" on standard error; the web
// front-end's error reply as "<code> <stack text>" on standard output. TVLRUN_RIDINT and
// TVLRUN_BOXANSWER give the answers of the interruption poll and of message boxes (0 by
// default). TVLRUN_PRINTER names a file where a stand-in of the client's printer channel records
// each request as a line ("open <destination> <code>", "send <text>", "flush", "close <flag>");
// it answers the lines of TVLRUN_PRINTER_LINES ("|" between them), the status
// TVLRUN_PRINTER_STATUS, and the first of those lines as Askui's value and as the report of
// Rptstat and Rptfile (recorded "repstat <code>", the status theirs too); Blk's exchange is
// recorded as "blk <count> of <capacity> <values>" and answered with TVLRUN_BLK_GROUPS groups
// (the count sent when unset), each value one more, as many as the caller's array holds. TVLRUN_CLIENT_PROTOCOL gives the protocol version of the
// front-end link of --alive-fd. The ZQ_CODE_COVERAGE_* settings start a code-coverage session
// before the run and end it after, as an engine does. TVLRUN_ENGINE_LINK names the file where a
// stand-in of the remote engine reached through host "#" records the bytes of its link (in place
// once the link closed); the dialogue it drives ends at once, or fails after trapping the remote
// error TVLRUN_DIALOG_ERROR ("message|location"). TVLRUN_MARKS names the file where the elements
// marked modified for the screen masks are recorded, a line "<name> <index>" each.
//
// The in-process table servers are set up at start-up as the engine sets them up. --serve-tables
// instead serves the internal tables (driver rows 0, 1 and 3) to a client on standard input and
// output, as the dispatch channel, until the client ends; --server-start starts or reuses the
// table server of TYPE for the folder (the database host H: none without the option, "" this
// machine) and prints "channel=<id> version=<protocol version>".
//
// Exit status: 0, or the run's error code; 2 for a usage, start-up or compile failure (a compile
// failure prints "NAME:LINE:COL: message" after its status line); 1 when
// the front-end link was lost.
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codegen/class_generator.h"
#include "comm/channel.h"
#include "comm/velquist.h"
#include "comm/connect.h"
#include "comm/hostslot.h"
#include "comm/request.h"
#include "comm/sysvar.h"
#include "comm/varaccess.h"
#include "eval/calc.h"
#include "eval/deflist.h"
#include "eval/evalvar.h"
#include "eval/register.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "foundation/signal.h"
#include "foundation/strings.h"
#include "foundation/tvf.h"
#include "foundation/utf.h"
#include "foundation/version.h"
#include "interchange/register.h"
#include "interp/builtins.h"
#include "interp/coverage.h"
#include "interp/debugvars.h"
#include "interp/execute.h"
#include "interp/progctx.h"
#include "interp/session_end.h"
#include "interp/subprog.h"
#include "interp/sysvar_start.h"
#include "interp/treatment.h"
#include "interp/uiservices.h"
#include "interp/xchservices.h"
#include "server/fsq.h"
#include "server/register.h"
#include "server/registry.h"
#include "server/sandbox.h"
#include "ui/peerui.h"
#include "server/security.h"
#include "server/sigtvl.h"
#include "store/driver.h"
#include "store/grctx.h"
#include "store/image.h"
#include "support/cells.h"
#include "support/engine_host.h"
#include "tables/fsrdisp.h"
#include "tables/intserv.h"
#include "tables/srvstart.h"
#include "tables/tabtypes.h"
#include "tables/fde.h"
#include "eval/deflist.h"
#include "tables/fildesc.h"
#include "tables/filini.h"
#include "tables/filouv.h"
#include "tables/seqio.h"
#include "tables/sfio.h"
#include "tables/tblcli.h"
#include "tables/commonvar.h"
#include "tables/zqsm.h"
#include "ui/register.h"
#include "values/layout.h"
#include "values/result.h"
#include "values/varan.h"

namespace {

// Channel id of the front-end link that --alive-fd names.
constexpr int FRONT_END_LINK = 1;
// Channel id of the web front-end link that --front-end-fd names.
constexpr int WEB_LINK = 2;

const char* const USAGE =
    "usage: tvlrun [--tvldir D] --folder F [--compile NAME]... --run NAME [--label L] [--print VAR]...\n"
    "                [--parent P]... [--system-server] [--user NAME] [--account NAME] [--untrusted]\n"
    "                [--web] [--alive-fd N] [--front-end-fd N] [--local-host H] [--refuse-guarded]\n"
    "                [--folder-registry DESIGNATION] [--tvltct NAME]\n"
    "       tvlrun [--tvldir D] --apl-ref FOLDER\n"
    "       tvlrun [--tvldir D] --folder F [--parent P]... [--describe NAME]... [--dumpfde]\n"
    "                [--open NAME[:ABBREV] | --open-sys COMMAND --columns C1,C2...]\n"
    "                [--read-all] [--system-server] [--print VAR]...\n"
    "       tvlrun [--tvldir D] --folder F --serve-tables\n"
    "       tvlrun [--tvldir D] --folder F --server-start TYPE [--db-host H]\n"
    "--compile compiles F/TRT/NAME.src into F/TRT/NAME.tvl, --run runs it; --print prints VAR=value\n"
    "after the run (VAR=(error 6) for a variable the run does not leave); --system-server has\n"
    "command-output tables served by the system server. Without --tvldir the installation root is\n"
    "TVLDIR.\n";

// The usage, then the cause of the refusal, on standard error; status 2.
[[noreturn]] void usage(const std::string& cause) {
    std::fputs(USAGE, stderr);
    std::fprintf(stderr, "tvlrun: %s\n", cause.c_str());
    std::exit(2);
}

[[noreturn]] void fail(const char* step, int status) {
    std::fprintf(stderr, "tvlrun: %s failed: error %d %s\n", step, status < 0 ? -status : status,
                 Errmes);
    std::exit(2);
}

int env_answer(const char* name) {
    const char* text = std::getenv(name);
    return text != nullptr ? std::atoi(text) : 0;
}

// Set once an error has been shown to the user or sent to the web front-end.
bool Shown = false;

int show_error(int code) {
    Shown = true;
    char pending[256];
    gt_erm(pending);
    std::fprintf(stderr, "ERROR %d %s\n", code, pending);
    raz_err();
    return 0;
}

int show_message(const char* text, const char*) {
    std::fprintf(stderr, "MESSAGE %s\n", text != nullptr ? text : "");
    return 0;
}

int ridint_answer() { return env_answer("TVLRUN_RIDINT"); }

int box_answer(int, const char16_t*, const char16_t*, int) {
    return env_answer("TVLRUN_BOXANSWER");
}

int web_error(int code, const char* stack, int length) {
    Shown = true;
    std::printf("%d %.*s\n", code, length, stack);
    std::fflush(stdout);
    return 0;
}

// The printer channel's stand-in.
std::FILE* Printer_record = nullptr;
std::vector<std::string> Printer_lines;
size_t Printer_next = 0;

void record(const std::string& line) {
    std::fprintf(Printer_record, "%s\n", line.c_str());
    std::fflush(Printer_record);
}
int printer_open(const char* destination, int code) {
    record("open " + std::string(destination != nullptr ? destination : "(none)") + " " +
           std::to_string(code));
    return 0;
}
int printer_send(const res_u* value) {
    record("send " + tvltest::value_text(const_cast<res_u*>(value)));
    return 0;
}
int printer_flush() {
    record("flush");
    return 0;
}
int printer_close(int which) {
    record("close " + std::to_string(which));
    return 0;
}
int printer_status(res_u* value) {
    value->type = TYP_INTEGER;
    value->int_val = env_answer("TVLRUN_PRINTER_STATUS");
    return 0;
}
int printer_value(res_u* value) {
    const std::string text = Printer_lines.empty() ? "" : Printer_lines[0];
    auto* out = reinterpret_cast<tvl::result*>(value);
    if (out->allocateClob(static_cast<int>(text.size()) + 1, "printer_value") < 0) return -Errtvl;
    value->type = TYP_CLBFILE;
    return resultCopyString(value, text) < 0 ? -Errtvl : 0;
}
int printer_line(char* buffer, int size) {
    if (Printer_next >= Printer_lines.size()) return 0;
    std::snprintf(buffer, static_cast<size_t>(size), "%s", Printer_lines[Printer_next++].c_str());
    return 1;
}

int printer_blk(int count, int16_t* values, int capacity) {
    std::string line = "blk " + std::to_string(count) + " of " + std::to_string(capacity);
    for (int i = 0; i < count * 4; ++i) line += " " + std::to_string(values[i]);
    record(line);
    const int groups =
        std::getenv("TVLRUN_BLK_GROUPS") != nullptr ? env_answer("TVLRUN_BLK_GROUPS") : count;
    for (int i = 0; i < groups * 4 && i < capacity; ++i) ++values[i];
    return groups;
}

// Rptstat and Rptfile: the status TVLRUN_PRINTER_STATUS and the first line as the report.
int printer_report(int code, int* status, res_u* content) {
    record("repstat " + std::to_string(code));
    *status = env_answer("TVLRUN_PRINTER_STATUS");
    return printer_value(content);
}

// The record file an environment variable names, opened for writing; null when it is unset. A
// file that cannot be written ends the run.
std::FILE* record_file(const char* variable) {
    const char* file = std::getenv(variable);
    if (file == nullptr) return nullptr;
    std::FILE* out = std::fopen(file, "w");
    if (out == nullptr) {
        std::fprintf(stderr, "tvlrun: cannot write %s\n", file);
        std::exit(2);
    }
    return out;
}

void install_printer(ui_services_ops& ui) {
    Printer_record = record_file("TVLRUN_PRINTER");
    if (Printer_record == nullptr) return;
    if (const char* lines = std::getenv("TVLRUN_PRINTER_LINES"); lines != nullptr) {
        std::string all = lines;
        for (size_t from = 0;;) {
            const size_t bar = all.find('|', from);
            Printer_lines.push_back(all.substr(from, bar == std::string::npos ? bar : bar - from));
            if (bar == std::string::npos) break;
            from = bar + 1;
        }
    }
    ui.openPrinter = printer_open;
    ui.sendToPrinter = printer_send;
    ui.imp_flush = printer_flush;
    ui.closePrinters = printer_close;
    ui.rep_imp = printer_status;
    ui.imp_rdval = printer_value;
    ui.imp_uget = printer_line;
    ui.blkedt = printer_blk;
    ui.imp_repstat = printer_report;
}

// The remote engine of Optvllisten's links to host "#": a child process on one end of a socket
// pair answers the service handshake (type byte, user list, then a process id) and records every
// byte it reads after it into TVLRUN_ENGINE_LINK, which it puts in place when the link closes.
const char* Engine_link = nullptr;

bool read_exactly(int fd, unsigned char* buffer, size_t n) {
    for (size_t got = 0; got < n;) {
        const ssize_t r = read(fd, buffer + got, n - got);
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

// The record is opened before the stand-in starts, so that once this process has ended its
// ".part" file (or the record) shows whether a link was made.
[[noreturn]] void serve_engine_link(int fd, std::FILE* out, const std::string& partial) {
    unsigned char head[2];
    unsigned char users[256];
    if (read_exactly(fd, head, 2) && read_exactly(fd, users, head[1])) {
        const unsigned char pid[4] = {0, 0, 0x10, 0x92};
        if (write(fd, pid, sizeof pid) == static_cast<ssize_t>(sizeof pid)) {
            unsigned char buffer[4096];
            for (ssize_t r; (r = read(fd, buffer, sizeof buffer)) > 0;)
                std::fwrite(buffer, 1, static_cast<size_t>(r), out);
        }
    }
    std::fclose(out);
    std::rename(partial.c_str(), Engine_link);
    _exit(0);
}

int connect_engine_link(int descriptors[2], int* mode) {
    const std::string partial = std::string(Engine_link) + ".part";
    std::FILE* out = std::fopen(partial.c_str(), "wbe");
    if (out == nullptr) return err_tvl(24, "%s", partial.c_str());
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        std::fclose(out);
        return err_tvl(24, "socketpair");
    }
    const pid_t child = fork();
    if (child < 0) {
        std::fclose(out);
        close(pair[0]);
        close(pair[1]);
        return err_tvl(24, "fork");
    }
    if (child == 0) {
        close(pair[0]);
        serve_engine_link(pair[1], out, partial);
    }
    std::fclose(out);
    close(pair[1]);
    descriptors[0] = pair[0];
    descriptors[1] = pair[0];
    *mode = COM_PIPE;
    return 0;
}

// The dialogue the remote engine drives: ended at once, or, with TVLRUN_DIALOG_ERROR
// ("message|location"), failed after that remote error was trapped.
int dialogue_answer(const char*, int) {
    const char* error = std::getenv("TVLRUN_DIALOG_ERROR");
    if (error == nullptr) return 0;
    const std::string text = error;
    const size_t bar = text.find('|');
    const std::u16string message = convert::utf8::utf16(text.substr(0, bar));
    const std::u16string location =
        convert::utf8::utf16(bar == std::string::npos ? "" : text.substr(bar + 1));
    register_error(0, message.c_str(), location.c_str());
    return err_tvl(26, "remote dialogue");
}
// The conversation that ends a link: nothing more to serve.
int close_answer(int, int) { return 0; }

void install_engine_link(ui_services_ops& ui, interchange_services_ops& interchange) {
    Engine_link = std::getenv("TVLRUN_ENGINE_LINK");
    if (Engine_link == nullptr) return;
    interchange.do_remote_dialog = dialogue_answer;
    ui.rqloop = close_answer;
}

// The screen masks' marks: each variable element a statement marks modified, recorded as a line
// "<name> <index>" in TVLRUN_MARKS.
std::FILE* Marks = nullptr;
int mark_modified(varan* var, int index) {
    std::fprintf(Marks, "%s %d\n", var->name, index);
    std::fflush(Marks);
    return 0;
}
void install_marks(ui_services_ops& ui) {
    Marks = record_file("TVLRUN_MARKS");
    if (Marks != nullptr) ui.flmvmk = mark_modified;
}

ui_services_ops Ui{};
interchange_services_ops Interchange{};

// Replaces five entries of the two tables the layers registered by the host's own.
void register_host_services() {
    if (get_ui_services() != nullptr) Ui = *get_ui_services();
    Ui.imp_err = show_error;
    Ui.imp_errm = show_message;
    Ui.ridint = ridint_answer;
    Ui.im_boi = box_answer;
    install_printer(Ui);
    install_marks(Ui);
    set_ui_services(&Ui);
    if (get_interchange_services() != nullptr) Interchange = *get_interchange_services();
    Interchange.wr_stdtrt_err = web_error;
    install_engine_link(Ui, Interchange);
    set_interchange_services(&Interchange);
}

struct options {
    std::string tvldir, folder, run, label, user, account;
    std::string local_host, apl_ref;
    std::vector<std::string> compile, print, parents, describe;
    std::string open, open_sys, columns;  // --open NAME[:ABBREV], --open-sys COMMAND --columns
    bool read_all = false;
    bool dumpfde = false;
    bool web = false;
    bool untrusted = false;
    bool refuse_guarded = false;
    bool system_server = false;  // --system-server
    int alive_fd = -1;
    int front_end_fd = -1;
    bool serve_tables = false;
    int server_start = -1;  // the table type, -1 none
    std::string db_host;
    bool has_db_host = false;
    std::string folder_registry;
    std::string tvltct;
};

options parse(int argc, char** argv) {
    options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // The value of an option that takes one.
        const auto value = [&]() -> const char* {
            if (i + 1 >= argc) usage(a + " needs a value");
            return argv[++i];
        };
        if (a == "--help") {
            std::fputs(USAGE, stdout);
            std::exit(0);
        } else if (a == "--web") {
            o.web = true;
        } else if (a == "--untrusted") {
            o.untrusted = true;
        } else if (a == "--refuse-guarded") {
            o.refuse_guarded = true;
        } else if (a == "--system-server") {
            o.system_server = true;
        } else if (a == "--serve-tables") {
            o.serve_tables = true;
        } else if (a == "--dumpfde") {
            o.dumpfde = true;
        } else if (a == "--read-all") {
            o.read_all = true;
        } else if (a == "--tvldir") {
            o.tvldir = value();
        } else if (a == "--folder") {
            o.folder = value();
        } else if (a == "--compile") {
            o.compile.push_back(value());
        } else if (a == "--run") {
            o.run = value();
        } else if (a == "--label") {
            o.label = value();
        } else if (a == "--print") {
            o.print.push_back(value());
        } else if (a == "--open") {
            o.open = value();
        } else if (a == "--open-sys") {
            o.open_sys = value();
        } else if (a == "--columns") {
            o.columns = value();
        } else if (a == "--describe") {
            o.describe.push_back(value());
        } else if (a == "--parent") {
            o.parents.push_back(value());
        } else if (a == "--apl-ref") {
            o.apl_ref = value();
        } else if (a == "--local-host") {
            o.local_host = value();
        } else if (a == "--user") {
            o.user = value();
        } else if (a == "--account") {
            o.account = value();
        } else if (a == "--tvltct") {
            o.tvltct = value();
        } else if (a == "--folder-registry") {
            o.folder_registry = value();
        } else if (a == "--server-start") {
            char* end = nullptr;
            const char* text = value();
            const long type = std::strtol(text, &end, 10);
            if (end == text || *end != 0 || type < 0 || type > 255)
                usage("--server-start takes a table type from 0 to 255");
            o.server_start = static_cast<int>(type);
        } else if (a == "--db-host") {
            o.db_host = value();
            o.has_db_host = true;
        } else if (a == "--alive-fd" || a == "--front-end-fd") {
            char* end = nullptr;
            const char* text = value();
            const long fd = std::strtol(text, &end, 10);
            if (end == text || *end != 0 || fd < 0 || fd > 65535)
                usage(a + " takes a descriptor from 0 to 65535");
            (a == "--alive-fd" ? o.alive_fd : o.front_end_fd) = static_cast<int>(fd);
        } else {
            usage("unknown option " + a);
        }
    }
    if (o.tvldir.empty()) {
        const char* root = std::getenv("TVLDIR");
        if (root == nullptr || *root == 0) {
            std::fprintf(stderr, "tvlrun: TVLDIR is not set: set it or give --tvldir DIR\n");
            std::exit(2);
        }
        o.tvldir = root;
    }
    if (!o.apl_ref.empty()) return o;
    const bool opens = !o.open.empty() || !o.open_sys.empty();
    if (!o.open.empty() && !o.open_sys.empty()) usage("--open and --open-sys exclude each other");
    if (o.open_sys.empty() != o.columns.empty()) usage("--open-sys and --columns go together");
    if (o.read_all && !opens) usage("--read-all needs --open or --open-sys");
    const bool tables_only = !o.describe.empty() || o.dumpfde || opens;
    const int modes = (o.run.empty() && !tables_only ? 0 : 1) + (o.serve_tables ? 1 : 0) +
                      (o.server_start >= 0 ? 1 : 0);
    if (o.folder.empty()) usage("--folder F is missing: name the application folder");
    if (modes == 0)
        usage("nothing to do: give --run NAME, a table command, --serve-tables or --server-start");
    if (modes > 1) usage("--run, the table commands, --serve-tables and --server-start exclude each other");
    if (o.parents.size() > 8) usage("at most eight --parent folders");
    if (o.has_db_host && o.server_start < 0) usage("--db-host needs --server-start");
    return o;
}

// The value of a variable of the run, as the evaluator's result lines print it.
std::string print_variable(const std::string& name) {
    grctx program;
    if (init_pt_exp(&program, 0) < 0 || valpin(&program) < 0)
        return "(error " + std::to_string(Errtvl) + ")";
    const int root = an_expr(&program, ("@" + name).c_str());
    tvl::result value{};
    res_u* v = reinterpret_cast<res_u*>(&value);
    const int st = root > 0 ? evalue(v, &program, root) : root;
    const std::string text = st < 0 ? "(error " + std::to_string(-st) + ")" : tvltest::value_text(v);
    value.releaseGroup();
    Grammar_free(&program);
    raz_err();
    return text;
}

// The table the --open or --open-sys command opened: its slot, 0 when none.
int Opened = 0;

// The value of the opened table's own variable of that name (tairec, nbzon, ...), through its
// accessor; false when the table has none.
bool print_table_variable(const std::string& name) {
    s_cdf* d = nullptr;
    varan* v = nullptr;
    if (Opened == 0 || get_cdf(Opened, &d) < 0 || test_var(d->table_class, name.c_str(), &v) == 0) {
        raz_err();
        return false;
    }
    tvl::result value{};
    res_u* r = reinterpret_cast<res_u*>(&value);
    const int st = v->accessor(v, nullptr, 0, r, nullptr);
    std::printf("%s=%s\n", name.c_str(),
                st < 0 ? ("(error " + std::to_string(-st) + ")").c_str() : tvltest::value_text(r).c_str());
    value.releaseGroup();
    raz_err();
    return true;
}

// One record of the slot as its fields' values joined by "|".
std::string record_line(const s_cdf* d) {
    std::string line;
    for (int i = 0; i < d->field_count; ++i) {
        varan* v = cher_var(d->record_class, d->fields[i].name);
        const int16_t index = v != nullptr ? v->low : 0;
        const unsigned char* at = v != nullptr ? recup_var(v, &index, 1, 'r') : nullptr;
        tvl::result value{};
        res_u* r = reinterpret_cast<res_u*>(&value);
        if (i > 0) line += "|";
        line += at != nullptr && vad2rs(r, at, 0, v->type, v->length, 0) >= 0 ? tvltest::value_text(r)
                                                                              : "(error)";
        value.releaseGroup();
    }
    return line;
}

// The --open, --open-sys and --read-all commands; 0 or the failing status.
int open_table(const options& o) {
    int st = 0;
    if (!o.open.empty()) {
        const size_t colon = o.open.find(':');
        const std::string name = o.open.substr(0, colon);
        const std::string abbrev = colon == std::string::npos ? "" : o.open.substr(colon + 1);
        st = ficouv(name.c_str(), abbrev.c_str(), 1);
    } else {
        struct column {
            char name[SFIO_COLUMN];
        };
        std::vector<column> columns;
        for (size_t at = 0; at <= o.columns.size();) {
            size_t comma = o.columns.find(',', at);
            if (comma == std::string::npos) comma = o.columns.size();
            columns.emplace_back();
            std::snprintf(columns.back().name, SFIO_COLUMN, "%.14s",
                          o.columns.substr(at, comma - at).c_str());
            at = comma + 1;
        }
        sfio entry{};
        std::snprintf(entry.fio_pa, sizeof entry.fio_pa, "%s", o.open_sys.c_str());
        std::snprintf(entry.fio_ab, sizeof entry.fio_ab, "SYS");
        entry.fio_typ = TABLE_SYS;
        entry.columns = reinterpret_cast<char (*)[SFIO_COLUMN]>(columns.data());
        entry.column_count = static_cast<uint16_t>(columns.size());
        st = opifnot(&entry, 1, 1);
        if (st >= 0) st = entry.slot;
    }
    if (st < 0) return st;
    Opened = st;
    s_cdf* d = nullptr;
    if ((st = get_cdf(Opened, &d)) < 0) return st;
    std::printf("slot=%d\n", Opened);
    for (int mode = 0; o.read_all; mode = 2) {
        st = rd_enr(Opened, 0, 0, 0, 0, mode, nullptr, 0, 0, 0);
        if (st < 0) return st;
        if (st > 2) break;
        std::printf("%s\n", record_line(d).c_str());
    }
    return 0;
}

// Serves the internal tables on standard input and output until the conversation ends (the
// client's end request, or the end of its input).
void serve_tables() {
    static const int types[] = {TABLE_INTERNAL, TABLE_CISAM, TABLE_SYS};
    register_internal_drivers(types, 3);
    const uint32_t group = tvg_get(nullptr, nullptr, tvg::COMMUNICATIONS, "tables client");
    if (group == 0) fail("making the client channel's group", -Errtvl);
    const int st = i_tcom(1, nullptr, group, COM_PIPE, 1, 0, 1, 0, 0, nullptr);
    if (st < 0) fail("opening the client channel", st);
    Icomfs = 1;
    while (rf_exe() >= 0) {
    }
}

// Starts or reuses the server of a table type and prints its channel and version.
int server_start(const options& o) {
    const int id = serverStart(o.server_start, "", o.has_db_host ? o.db_host.c_str() : nullptr,
                               o.folder.c_str());
    if (id < 0) {
        show_error(-id);
        return id;
    }
    std::printf("channel=%d version=%d\n", id, getProtocolVersion(id));
    closer(id, o.server_start);
    return 0;
}

// The --describe and --dumpfde commands; 0 or the failing status.
int table_descriptions(const options& o) {
    const uint32_t group = tvg_get(nullptr, nullptr, tvg::TABLES, "tvlrun descriptions");
    if (group == 0) return -Errtvl;
    for (const std::string& name : o.describe) {
        s_cdf d{};
        const int st = loadFDE(&d, name.c_str(), group, nullptr, "", 0);
        if (st < 0) {
            show_error(-st);
            return st;
        }
        std::printf("record_size=%d\nupdtick=%d\n", d.record_size, d.has_updtick);
        for (int i = 0; i < d.field_count; ++i)
            std::printf("%s %u %d\n", d.fields[i].name, d.fields[i].type, d.fields[i].offset);
    }
    if (o.dumpfde) {
        char path[256] = "";
        const int st = dumpfde(path);
        if (st < 0) {
            show_error(-st);
            return st;
        }
        std::printf("dumpfde=%s\n", path);
    }
    tvg_free(group);
    return 0;
}

// True when no folder of the run's list holds a compiled image of the script --run names.
bool never_compiled(const options& o) {
    std::vector<std::string> folders = o.parents;
    folders.insert(folders.begin(), o.folder);
    for (const std::string& folder : folders)
        if (access((o.tvldir + "/" + folder + "/TRT/" + o.run + ".tvl").c_str(), F_OK) == 0)
            return false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    tvltest::engine_host_register();
    register_host_services();
    const options o = parse(argc, argv);
    setenv("TVLDIR", o.tvldir.c_str(), 1);
    config_log_by_environment(argv[0]);
    log_version();
    const char* step = "";
    int st = tvltest::engine_host_start(&step);
    if (st != 0) fail(step, st);
    if (!o.account.empty()) {
        st = setConnectionParameters("#", o.account.c_str(), "");
        if (st < 0) fail("setting the account", st);
    }
    // The stand-in's transport for the links to host "#".
    if (Engine_link != nullptr) setConnectClientFunction(connect_engine_link);
    if (!o.apl_ref.empty()) {
        char reference[13] = "";
        st = get_apl_ref("", o.apl_ref.c_str(), reference);
        if (st < 0) fail("get_apl_ref", st);
        std::printf("%s\n", reference);
        return 0;
    }
    if (!o.user.empty()) {
        const std::u16string user = convert::utf8::utf16(o.user);
        const size_t n = std::min(user.size(), sizeof Vtvlusr / sizeof Vtvlusr[0] - 1);
        std::memcpy(Vtvlusr, user.data(), n * sizeof(char16_t));
        Vtvlusr[n] = 0;
        setOriginUser(Vtvlusr);
    }
    if (!o.folder_registry.empty()) {
        st = usrini(o.folder_registry.c_str(), 2);
        if (st >= 0) st = usrmap(2);
        if (st >= 0) st = usradd(2);
        if (st <= 0) fail("registering in the folder's registry", st < 0 ? st : -26);
    }
    if (o.web) Velquist = 1;
    // A lost front-end link ends the process as the servers' signal handler ends it.
    Asg[SIGHUP] = a_signal;
    Csg[SIGHUP] = 0;
    if (o.alive_fd >= 0) {
        const uint32_t link = tvg_get(nullptr, nullptr, tvg::STACK_BUFFERS, "front-end link");
        if (link == 0) fail("making the front-end link's group", -Errtvl);
        st = i_tcom(FRONT_END_LINK, nullptr, link, COM_PIPE, o.alive_fd, o.alive_fd, o.alive_fd,
                    o.alive_fd, 0, nullptr);
        if (st < 0) fail("opening the front-end link", st);
        Tcomid = FRONT_END_LINK;
        if (std::getenv("TVLRUN_CLIENT_PROTOCOL") != nullptr)
            Com[FRONT_END_LINK]->com_vproto = env_answer("TVLRUN_CLIENT_PROTOCOL");
    } else {
        test_socket_off();
    }
    if (o.front_end_fd >= 0) {
        const uint32_t link = tvg_get(nullptr, nullptr, tvg::COMMUNICATIONS, "web front-end link");
        if (link == 0) fail("making the web front-end link's group", -Errtvl);
        st = i_tcom(WEB_LINK, nullptr, link, COM_PIPE, o.front_end_fd, o.front_end_fd,
                    o.front_end_fd, o.front_end_fd, 6, nullptr);
        if (st < 0) fail("opening the web front-end link", st);
        Scomid = WEB_LINK;
    }
    for (const std::string& name : o.compile) {
        st = Script_validation(nullptr, o.folder.c_str(), name.c_str(), TS_TREATMENT, 0,
                               getTvlDefaultVersion(), false);
        if (st < 0) {
            // As the compile drivers report it: the status, then where and why.
            std::fprintf(stderr, "tvlrun: compiling %s failed: error %d\n%s\n", name.c_str(), -st,
                         compile_error_text().c_str());
            std::exit(2);
        }
    }
    // The folder list: the application folder, then its parents, on this host.
    std::snprintf(Vnomap[0], sizeof Vnomap[0], "%s", o.folder.c_str());
    Hstapl[0][0] = 0;
    for (size_t i = 0; i < o.parents.size(); ++i) {
        std::snprintf(Vnomap[i + 1], sizeof Vnomap[i + 1], "%s", o.parents[i].c_str());
        Hstapl[i + 1][0] = 0;
    }
    Vnomap[o.parents.size() + 1][0] = 0;
    if (!o.local_host.empty()) tvlcop(Cmhost[1], o.local_host.c_str(), HOST_NAME_SIZE);
    if (o.refuse_guarded) get_gmr_context_sec = [](varan*, const int16_t*, int, res_u*) { return 1; };
    if (o.serve_tables) {
        serve_tables();
        return 0;
    }
    // The engine's in-process table servers.
    if (o.system_server) {
        static const int types[] = {TABLE_INTERNAL, TABLE_VAR, TABLE_CISAM};
        st = initializeInternalServices(types, 3);
    } else {
        st = initializeAllInternalServices();
    }
    if (st < 0) fail("setting up the internal table servers", st);
    if (!o.tvltct.empty()) {
        std::snprintf(Vtvltct, sizeof Vtvltct, "%s", o.tvltct.c_str());
        st = ini_com();
        if (st < 0) fail("declaring the common variables", st);
    }
    if (o.server_start >= 0) {
        const int started = server_start(o);
        std::fflush(stdout);
        return started < 0 ? -started : 0;
    }
    int rc = table_descriptions(o);
    if (rc >= 0 && (!o.open.empty() || !o.open_sys.empty())) {
        rc = open_table(o);
        if (rc < 0) show_error(-rc);
    }
    if (rc >= 0 && o.run.empty())
        for (const std::string& name : o.print)
            if (!print_table_variable(name))
                std::printf("%s=%s\n", name.c_str(), print_variable(name).c_str());
    if (rc < 0 || o.run.empty()) {
        std::fflush(stdout);
        return rc < 0 ? -rc : 0;
    }
    // The entry program, held in the script cache while it runs, is marked untrusted there.
    grctx* entry = nullptr;
    if (o.untrusted) {
        rc = prg_load(o.run.c_str(), 0, &entry);
        if (rc < 0) fail(("loading " + o.run).c_str(), rc);
        entry->gr_untrusted = 1;
    }
    if (o.label.empty()) {
        rc = x_trt(o.run.c_str(), 0);
    } else {
        grctx* program = nullptr;
        rc = prg_load(o.run.c_str(), 0, &program);
        if (rc >= 0) {
            tvl::result result{};
            rc = prg_run(reinterpret_cast<res_u*>(&result), program, o.label.c_str(),
                         RUN_NEW_CLASS, 0, nullptr, 1);
            result.releaseGroup();
            prunus(program);
        }
    }
    if (entry != nullptr) prunus(entry);
    // An error the run did not show (loading the script, starting the label) is shown here; a
    // web session's errors are the front-end's reply alone.
    if (rc < 0 && Errtvl != 0 && !o.web) show_error(-rc);
    // A run that ended without showing its error (a damaged program) still says why.
    if (rc < 0 && !Shown)
        std::fprintf(stderr, "tvlrun: the run failed: error %d %s\n", -rc, Errmes);
    if (rc == -20 && never_compiled(o))
        std::fprintf(stderr, "tvlrun: %s was never compiled (%s/TRT/%s.tvl is missing): add --compile %s\n",
                     o.run.c_str(), o.folder.c_str(), o.run.c_str(), o.run.c_str());
    for (const std::string& name : o.print)
        if (!print_table_variable(name))
            std::printf("%s=%s\n", name.c_str(), print_variable(name).c_str());
    // The channels the script left open give their buffered output to their files.
    cl_io_all();
    std::fflush(stdout);
    xCovTerminateSession();
    // As an engine's close-down does: the tables close, then every table server is asked to end
    // and waited for, once (a second end request would meet a closed channel), so that a system
    // server ends on the request instead of on a lost channel.
    c_file(0, 1, 0, -1);
    closeServers();
    return rc < 0 ? -rc : 0;
}
