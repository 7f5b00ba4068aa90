// uiclient: the UI client stand-in as a command line, for shell checks.
//
//   uiclient [--proto N] [--startup FILE] [--lines N] [--answers FILE] [--expect FILE]
//            [--log FILE] [--timeout MS] [--no-end] [--reads] [--no-startup]
//            [--listener PROGRAM] -- ENGINE ARGS...
//   uiclient --help
//
// starts the engine with its standard input and output on two pipes, runs the client's side of
// the dialogue, writes the log (standard output without --log; --reads adds a line per read of
// the request stream, --no-end expects no session end, --no-startup writes no start-up lines;
// --listener answers 17/10 with the port of PROGRAM -o R:W instead of a listener of its own)
// and ends with status 0 when every expectation was met, 1 when one was not, 2 on a usage error.
// Started under the name "zq" (the front-end program an engine starts itself through the
// launcher) it is the client on its own standard input and output: it reads the options from
// the file UICLIENT_OPTIONS names (one a line) and first reads the eight lines the engine writes.
#include <sys/wait.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/uiclient.h"
#include "support/wait.h"

namespace {

using namespace tvltest::uic;

const char* const USAGE =
    "usage: uiclient [--proto N] [--startup FILE] [--lines N] [--answers FILE] [--expect FILE]\n"
    "                [--log FILE] [--timeout MS] [--no-end] [--reads] [--no-startup]\n"
    "                [--listener PROGRAM] -- ENGINE ARGS...\n";

struct Options {
    Config config;
    std::string expect;  // the golden log, empty for none
    std::string log;
    std::vector<std::string> engine;
    bool help = false;
};

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::invalid_argument("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

Options options_of(const std::vector<std::string>& args) {
    Options o;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--") {
            o.engine.assign(args.begin() + static_cast<long>(i) + 1, args.end());
            break;
        }
        if (a == "--help") {
            o.help = true;
            continue;
        }
        if (a == "--no-end") {
            o.config.expect_end = false;
            continue;
        }
        if (a == "--no-startup") {
            o.config.write_startup = false;
            continue;
        }
        if (a == "--reads") {
            o.config.log_reads = true;
            continue;
        }
        if (i + 1 == args.size()) throw std::invalid_argument("missing value of " + a);
        const std::string& v = args[++i];
        if (a == "--proto") {
            o.config.version = std::stoi(v);
        } else if (a == "--startup") {
            std::istringstream in(file_text(v));
            o.config.startup.clear();
            for (std::string line; std::getline(in, line);) o.config.startup.push_back(line);
        } else if (a == "--lines") {
            o.config.lines_to_write = std::stoi(v);
        } else if (a == "--answers") {
            o.config.rules = parse_answers(file_text(v));
        } else if (a == "--expect") {
            o.expect = file_text(v);
        } else if (a == "--log") {
            o.log = v;
        } else if (a == "--listener") {
            o.config.listener_program = v;
        } else if (a == "--timeout") {
            o.config.timeout_ms = std::stoi(v);
        } else {
            throw std::invalid_argument("unknown option " + a);
        }
    }
    return o;
}

std::string status_text(int status) {
    if (status == -1) return "engine still running";
    if (WIFEXITED(status)) return "engine exit " + std::to_string(WEXITSTATUS(status));
    return "engine signal " + std::to_string(WTERMSIG(status));
}

int run(int argc, char** argv) {
    const std::string self = argv[0];
    const bool as_zq =
        self == "zq" || (self.size() > 3 && self.compare(self.size() - 3, 3, "/zq") == 0);
    std::vector<std::string> args(argv + 1, argv + argc);
    if (as_zq) {
        const char* file = std::getenv("UICLIENT_OPTIONS");
        args.clear();
        if (file != nullptr) {
            std::istringstream in(file_text(file));
            for (std::string line; std::getline(in, line);)
                if (!line.empty()) args.push_back(line);
        }
    }
    Options o = options_of(args);
    if (o.help) {
        std::cout << USAGE;
        return 0;
    }
    Outcome out;
    int status = 0;
    if (as_zq) {
        o.config.read_engine_lines = true;
        out = run_dialogue(o.config, 0, 1);
    } else {
        if (o.engine.empty()) throw std::invalid_argument("no engine after --");
        const Engine e = start_engine(o.engine);
        if (e.pid < 0) throw std::invalid_argument("cannot start " + o.engine[0]);
        out = run_dialogue(o.config, e.from_engine, e.to_engine);
        status = tvltest::wait_child(e.pid, o.config.timeout_ms);
        if (status == -1) {
            kill(e.pid, SIGKILL);
            tvltest::wait_child(e.pid, o.config.timeout_ms);
        }
        out.log.push_back(status_text(status));
    }
    std::string why;
    const bool golden = o.expect.empty() || matches_golden(out.log, o.expect, &why);
    std::ofstream file;
    if (!o.log.empty()) file.open(o.log);
    std::ostream& log = o.log.empty() ? std::cout : file;
    for (const std::string& line : out.log) log << line << '\n';
    log.flush();
    if (!golden) std::cerr << "uiclient: the log differs from the expected one: " << why << '\n';
    for (const std::string& f : out.faults) std::cerr << "uiclient: " << f << '\n';
    if (o.config.expect_end && !out.session_end) std::cerr << "uiclient: no session end was read\n";
    if (o.config.expect_end && !out.end_of_file) std::cerr << "uiclient: the stream did not end\n";
    if (status == -1) std::cerr << "uiclient: the engine did not end\n";
    return golden && out.met(o.config) && status != -1 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "uiclient: " << e.what() << '\n';
        return 2;
    }
}
