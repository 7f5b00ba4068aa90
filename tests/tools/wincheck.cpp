// Test driver of the Windows layer over its stand-in of the Windows calls, for scenarios run
// from shell scripts:
//
//   wincheck krbcon PORT PRINCIPAL [STATUS...]   connects to 127.0.0.1:PORT and runs the client
//                                                side of the Kerberos handshake; each STATUS (in
//                                                hex) is the provider's result of one step
//   wincheck lock FILE H:CMD:OFFSET:LENGTH...    opens FILE twice through the file server and
//                                                runs each lock command on handle H (0 or 1)
//
// krbcon prints "result R error E text T" and "handles N" (the provider's handles left beside the
// credentials); lock prints the file server's answer to each command, one a line. The exit
// status is 0 after a run, 2 with the usage for bad arguments.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "comm/channel.h"
#include "comm/kerberos.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "server/fsq.h"
#include "server/register.h"
#include "server/security.h"
#include "win/register.h"
#include "win/winapi_fake.h"

namespace {

namespace fake = tvltest::winfake;

int usage() {
    fprintf(stderr,
            "usage: wincheck krbcon PORT PRINCIPAL [STATUS...]\n"
            "       wincheck lock FILE H:CMD:OFFSET:LENGTH...\n");
    return 2;
}

int run_krbcon(int argc, char** argv) {
    if (argc < 4) return usage();
    const int port = atoi(argv[2]);
    if (port <= 0 || port > 65535) return usage();
    for (int i = 4; i < argc; ++i)
        fake::script("InitializeSecurityContextA",
                     {static_cast<int32_t>(strtoul(argv[i], nullptr, 16)), 0,
                      i == 4 ? "AP-REQ" : ""});
    if (ini_malloc(8192) != 0 || inicom("wincheck") != 0) return 1;
    Secmod = 2;
    if (krbini() != 0) return 1;

    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        perror("connect");
        return 1;
    }
    constexpr int IDS = 3;
    const uint32_t group = tvg_get(nullptr, nullptr, tvg::COMMUNICATIONS, "wincheck");
    if (i_tcom(IDS, nullptr, group, COM_PIPE, fd, fd, fd, fd, 8, nullptr) != IDS) return 1;
    const int st = krbcon(IDS, argv[3]);
    libctx(0);
    printf("result %d error %d text %s\n", st, Errtvl, Errmes);
    printf("handles %zu\n", fake::open_handles().size() - 1);
    freecms(IDS);
    close(fd);
    libcrd(0);
    return 0;
}

int run_lock(int argc, char** argv) {
    if (argc < 4) return usage();
    IsWhitelistDisabled = true;
    const std::string canonical = std::string("@") + argv[2];
    const int files[2] = {of_fsq(canonical.c_str(), "r+", 0, NO_LOCK),
                          of_fsq(canonical.c_str(), "r+", 0, NO_LOCK)};
    if (files[0] <= 0 || files[1] <= 0) {
        fprintf(stderr, "wincheck: cannot open %s\n", argv[2]);
        return 1;
    }
    for (int i = 3; i < argc; ++i) {
        int h = 0, command = 0, offset = 0, length = 0;
        if (sscanf(argv[i], "%d:%d:%d:%d", &h, &command, &offset, &length) != 4 || h < 0 || h > 1)
            return usage();
        raz_err();
        printf("%d\n", lk_fsq(files[h], command, offset, length));
    }
    cl_fsq(files[0]);
    cl_fsq(files[1]);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && strcmp(argv[1], "--help") == 0) {
        usage();
        return 0;
    }
    if (argc < 2) return usage();
    register_server_operations();
    fake::reset();
    tvl::win::register_windows_operations(fake::api());
    if (strcmp(argv[1], "krbcon") == 0) return run_krbcon(argc, argv);
    if (strcmp(argv[1], "lock") == 0) return run_lock(argc, argv);
    return usage();
}
