// tvlstop: sends a signal to one process or, after confirmation, to every process of this host
// that runs a program of the service map; also tells whether a process is alive and shows the
// processor time it has used.
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "codegen/class_generator.h"
#include "comm/channel.h"
#include "foundation/catalogue.h"
#include "foundation/designation.h"
#include "foundation/environment.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "foundation/strings.h"
#include "foundation/tvf.h"
#include "interchange/register.h"
#include "interp/progctx.h"
#include "server/registry.h"
#include "tables/zqsm.h"

namespace {

char Language[255] = "ENG";

// Status 0 when the usage was asked for ("-?"), 1 after a mistake on the command line.
[[noreturn]] void usage(const char* program, int status = 1) {
    puts("Usage :\r");
    printf("%s ", program);
    puts("[-as](NT) [-l language] [[-e][-1][-9] pid]\r");
    exit(status);
}

// A negative status ends the program with the catalogue text of its error.
void check(int status) {
    if (status >= 0) return;
    char text[256];
    final_error(ch_err(text, -status, Language, Vtvldir));
}

// A process number: decimal digits only, above 0; 0 otherwise.
int process_number(std::string_view text) {
    if (text.empty() || text.size() > 10) return 0;
    long long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        v = v * 10 + (c - '0');
    }
    return v <= INT32_MAX ? static_cast<int>(v) : 0;
}

}  // namespace

int main(int argc, char** argv) {
    register_engine_layers();
    config_log_by_environment(argv[0]);
    int mode = 0;  // 'a', 'e', 'u' or none
    bool no_question = false;
    bool language_given = false;
    int signal_number = SIGHUP;
    int option;
    // optopt names the letter of a mistake; it stays 0 for "-?" itself.
    for (optopt = 0; (option = getopt(argc, argv, "aseul:19?")) != -1; optopt = 0) {
        switch (option) {
            case 'a':
            case 'e':
            case 'u':
                if (mode != 0) usage(argv[0]);
                mode = option;
                break;
            case 's':
                if (no_question) usage(argv[0]);
                no_question = true;
                break;
            case 'l':
                if (language_given) usage(argv[0]);
                language_given = true;
                tvlcop(Language, optarg, sizeof Language);
                break;
            case '1':
                signal_number = SIGHUP;
                break;
            case '9':
                signal_number = SIGKILL;
                break;
            default:  // '?': "-?", an unknown option or a missing value
                usage(argv[0], optopt == 0 ? 0 : 1);
        }
    }
    int pid = 0;
    if (mode == 'a') {
        if (optind < argc) usage(argv[0]);
    } else {
        if (argc - optind != 1) usage(argv[0]);
        pid = process_number(argv[optind]);
        if (pid <= 0) usage(argv[0]);
    }

    // The catalogue of the prompts and error texts lives under the installation root.
    require_installation_root(argv[0]);
    selad(nullptr);
    check(ini_malloc(128));
    check(ini_nul());
    check(ini_tvf(2));
    check(ini_mess(Language));
    check(inicom(""));

    switch (mode) {
        case 'a': {
            if (!no_question) {
                printf("%s :", message(0, 6, 14));
                fflush(stdout);
                const int answer = getchar();
                const char yes = message(0, 30, 1)[0];
                if (answer == EOF || yes == '\0' ||
                    (answer != yes && toupper(answer) != static_cast<unsigned char>(yes)))
                    return 0;
            }
            check(usract(usrkdx, nullptr, signal_number));
            break;
        }
        case 'e':
            if (isvpro(pid) != 0) puts("STILL ALIVE");
            break;
        case 'u': {
            char text[64];
            check(getptime(pid, text, sizeof text));
            if (text[0] != '\0') printf("%s\n", text);
            break;
        }
        default:
            check(usrkpr(pid, signal_number));
            break;
    }
    return 0;
}
