// tvlstat: lists the live processes of the installation's process registry: two title lines,
// one line per live record with the columns the options select, and the count. A record is live
// while its process holds the lock on it, so no server is needed.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "codegen/class_generator.h"
#include "comm/channel.h"
#include "comm/socket.h"
#include "foundation/catalogue.h"
#include "foundation/designation.h"
#include "foundation/environment.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "foundation/strings.h"
#include "foundation/tvf.h"
#include "interchange/register.h"
#include "server/fsq.h"
#include "interp/progctx.h"
#include "server/registry.h"
#include "server/security.h"
#include "tables/zqsm.h"

namespace {

char Language[255] = "ENG";

[[noreturn]] void usage(const char* program, int status) {
    puts("Usage :\r");
    printf("%s [-afghimopx?]", program);
    puts("[ -l fichier langue]\r");
    puts("[-u User_ZQ ] [-b Dossier]\r");
    puts("a -> Adresse du client. \r");
    puts("f -> Dossier utilise.\r");
    puts("g -> User ZQ (GUSER).\r");
    puts("h -> Jour et heure de connexion.\r");
    puts("i -> Id tovrel.\r");
    puts("m -> Numero de module.\r");
    puts("n -> Login utilise.\r");
    puts("o -> Fonction en cours d'execution.\r");
    puts("t -> Type de session.\r");
    puts("p -> No de port utilise.\r");
    puts("x -> Processus.\r");
    puts("z -> Temp cpu du processus tovrel\r");
    puts("? -> Affiche l'Usage.\r");
    exit(status);
}

// A negative status ends the program with the catalogue text of its error.
void check(int status) {
    if (status >= 0) return;
    char text[256];
    final_error(ch_err(text, -status, Language, Vtvldir));
}

// Column bit of each column option.
uint32_t column_bit(int option) {
    switch (option) {
        case 'p': return 2;
        case 'a': return 8;
        case 'f': return 16;
        case 'o': return 32;
        case 'h': return 64;
        case 'n': return 128;
        case 'g': return 256;
        case 'm': return 512;
        case 'x': return 1024;
        case 'i': return 2048;
        case 't': return 4096;
        case 'z': return 8192;
        case 'e': return 16384;
        default: return 0;
    }
}

}  // namespace

int main(int argc, char** argv) {
    register_engine_layers();
    config_log_by_environment(argv[0]);
    const int memory = ini_malloc(128);
    if (memory < 0) {
        printf("Error : %i\n", memory);
        return memory;
    }

    uint32_t mask = 5;  // the id column and bit 4 are always shown
    int option;
    // optopt names the letter of a mistake; it stays 0 for "-?" itself.
    for (optopt = 0; (option = getopt(argc, argv, "aefghimnoptxz?b:u:s:l:")) != -1; optopt = 0) {
        switch (option) {
            case 'b':
                usrftr(16, optarg, static_cast<int>(strlen(optarg)) + 1);
                mask |= 16;
                break;
            case 'u':
                usrftr(256, optarg, static_cast<int>(strlen(optarg)) + 1);
                mask |= 256;
                break;
            case 's':
                setasr(optarg);
                break;
            case 'l':
                tvlcop(Language, optarg, sizeof Language);
                break;
            case '?':
                // "-?" asks for the usage; an unknown option or a missing value is a mistake.
                usage(argv[0], optopt == 0 ? 0 : 1);
            default:
                mask |= column_bit(option);
                break;
        }
    }
    if (optind < argc) usage(argv[0], 255);
    // The registry lives under the installation root: without one it would be made under "/".
    require_installation_root(argv[0]);

    for (int i = 0; i < 16; ++i) {
        Vlvol[i] = '\0';
        Vvolume[i][0] = '\0';
    }
    // Without a runtime configuration the defaults hold; the listing needs none of it.
    if (load_system_security() < 0) raz_err();
    check(secured_selad(nullptr));
    insdrv();
    check(ini_nul());
    check(ini_tvf(5));
    check(ini_mess(Language));
    check(inicom(""));

    // A bad map is recorded and the registry is read with the layout loaded so far.
    const int map = SemaphoreMap::Read("");
    if (map == 0) usr_load_map();
    // A map that names no registry file leaves nothing to list: opening the empty name would
    // create a file beside the registry directory.
    if (Vpsafnm[0] == '\0') check(map < 0 ? map : err_tvl(19, "semaphore.map (no file name)"));
    char designation[256];
    registry_designation(designation);
    check(usrini(designation, 1));

    std::string line;
    for (int title = 0; title <= 1; ++title) {
        check(usrtit(mask, title, line));
        fputs(line.c_str(), stdout);
    }
    int count = 0;
    for (int slot = 0; slot < REGISTRY_SLOTS; ++slot) {
        const int id = usrisc(1, slot);
        if (id == 0) continue;
        for (;;) {
            const int st = usrreg(1, id, mask, line);
            check(st);
            if (st == 2) continue;
            puts(line.c_str());
            if (st == 1) continue;
            ++count;
            break;
        }
    }
    freeftr();
    printf("%d %s\n", count, "user(s)");
    return 0;
}
