// The mail tool: reads the description of one message on standard input and sends it to an
// SMTP server.
//
//   tvlpost [-s server] [-r sender] [-v] < file
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "codegen/class_generator.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "foundation/strings.h"
#include "input/melin.h"
#include "interchange/register.h"
#include "interp/progctx.h"
#include "smtp.h"
#include "store/grctx.h"
#include "tables/zqsm.h"

namespace {

constexpr uint32_t MEMORY_KIB = 256;

[[noreturn]] void usage(const char* program) {
    std::printf("Usage :\r\n");
    std::printf("%s\t [-s server] [-r sender] [-v] [< file]\n", program);
    std::exit(2);
}

[[noreturn]] void failed(int status) {
    std::printf("%s : Erreur No %d\n", Errmes, -status);
    std::exit(-status);
}

}  // namespace

int main(int argc, char** argv) {
    register_engine_layers();
    config_log_by_environment(argv[0]);
    // A server that goes away makes a write fail with EPIPE instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);

    char server[256] = "";
    char sender[256] = "";
    opterr = 0;  // a wrong option gets the usage alone
    for (int option; (option = getopt(argc, argv, "r:s:v")) != -1;) {
        switch (option) {
            case 's': tvlcop(server, optarg, sizeof server); break;
            case 'r': tvlcop(sender, optarg, sizeof sender); break;
            case 'v': tvlpost::dbgmtp(true); break;
            default: usage(argv[0]);
        }
    }
    if (optind < argc) usage(argv[0]);  // the message comes on standard input, never as an argument

    int st = ini_malloc(MEMORY_KIB);
    if (st >= 0) st = Grammar_new(&tvlpost::Melgct, nullptr, tvl_group());
    if (st >= 0) st = tvlpost::ini_lex(stdin);
    if (st < 0) failed(st);
    if (melgraparse() != 0) {
        err_tvl(5, "%s:%d.%s", "tvlbin/src/tvlpost", __LINE__, "main");
        return 251;
    }
    st = tvlpost::meline(server, sender, tvlpost::Melgct->gr_entry);
    if (st < 0) failed(st);
    return 0;
}
