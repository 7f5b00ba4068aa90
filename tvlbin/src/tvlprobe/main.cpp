// The service query tool: tells whether the listener of this host answers on a service and shows
// one environment variable (by default TVLDIR) of the processes it starts. Run with one or two
// arguments it is the querying client; started by the launcher as service 9, with the listener's
// four (or five) arguments, it is the answering server.
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "codegen/class_generator.h"
#include "comm/connect.h"
#include "comm/socket.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/strings.h"
#include "interchange/register.h"
#include "interp/progctx.h"
#include "tables/zqsm.h"

namespace {

constexpr int AREA_SIZE = 256;  // the client's first receiving area
// Longest value accepted from the service: a bound for the peer-announced length, far above any
// single environment variable.
constexpr int32_t ANSWER_MAX = 1 << 20;

// Ends with status 1. A second line says what failed: the cause given, else the system error's
// text, else the detail of the recorded error.
[[noreturn]] void sortie(int code, int system_error, const std::string& cause = "") {
    fprintf(stderr, "\n%s : Tovrel error %d, System Error %d\n", "tvlprobe", code, system_error);
    if (!cause.empty())
        fprintf(stderr, "tvlprobe: %s\n", cause.c_str());
    else if (system_error != 0)
        fprintf(stderr, "tvlprobe: %s\n", strerror(system_error));
    else if (Errmes[0] != '\0')
        fprintf(stderr, "tvlprobe: %s\n", Errmes);
    exit(1);
}

void put(int sock, const char* data, int length) {
    const int st = w_sock(sock, data, length);
    if (st < 0) sortie(st, Tvlerrno);
}

void get(int sock, char* area, int length) {
    const int st = r_sock(sock, area, length);
    if (st < 0) sortie(st, Tvlerrno);
}

// Asks the listener of this host on `service` for the variable `name` (null: TVLDIR) and prints
// it.
[[noreturn]] void query(const char* name, const char* service) {
    char variable[255] = "";
    if (name != nullptr) tvlcop(variable, name, sizeof variable);
    setasr(service);

    const int port = getasr();
    if (port < 0)
        sortie(port, Tvlerrno,
               Errtvl == 26 ? std::string(Errmes) : "unknown service: " + std::string(service));
    utsname node{};
    if (uname(&node) != 0) sortie(25, errno);
    int pair[2] = {-1, -1};
    const int st = connectRemoteService(node.nodename, 0, pair, nullptr);
    if (st < 0)
        sortie(st, Tvlerrno,
               "cannot reach the listener of " + std::string(node.nodename) + " on port " +
                   std::to_string(port) + ": " + strerror(Tvlerrno));
    const int sock = pair[0];

    // Service 9 in user-and-password mode, and the program's own name as user, account and
    // password.
    const std::string& program = Qor.at(SERVICE_PROBE);
    const char service_byte = static_cast<char>(SERVICE_PROBE + 100);
    std::string users;
    for (int i = 0; i < 3; ++i) users += static_cast<char>(program.size()) + program;
    const char users_length = static_cast<char>(users.size());
    const int n = name != nullptr ? static_cast<int>(strlen(variable)) + 1 : 0;
    const char name_length = static_cast<char>(n);
    put(sock, &service_byte, 1);
    put(sock, &users_length, 1);
    put(sock, users.data(), static_cast<int>(users.size()));
    put(sock, &name_length, 1);
    if (n > 0) put(sock, variable, n);

    unsigned char word[4];
    get(sock, reinterpret_cast<char*>(word), 4);  // the server's process id
    get(sock, reinterpret_cast<char*>(word), 4);
    const int32_t length = static_cast<int32_t>(static_cast<uint32_t>(word[0]) << 24 |
                                                static_cast<uint32_t>(word[1]) << 16 |
                                                static_cast<uint32_t>(word[2]) << 8 | word[3]);
    if (length > ANSWER_MAX) {
        fprintf(stderr, "tvlprobe: an answer of %d bytes is refused (at most %d)\n", length,
                ANSWER_MAX);
        closeSocket(sock);
        exit(1);
    }
    char* area = static_cast<char*>(malloc(AREA_SIZE));
    if (area != nullptr && length >= AREA_SIZE) {
        char* larger = static_cast<char*>(realloc(area, static_cast<size_t>(length)));
        if (larger == nullptr) free(area);
        area = larger;
    }
    if (area == nullptr) {
        fprintf(stderr, "tvlprobe: no memory for an answer of %d bytes\n", length);
        closeSocket(sock);
        exit(1);
    }
    if (length > 0) get(sock, area, length);

    if (name != nullptr)
        printf("%s : ", variable);
    else
        printf("TVLDIR : ");
    if (length > 0) fwrite(area, 1, static_cast<size_t>(length - 1), stdout);
    printf("\n");
    free(area);
    closeSocket(sock);
    exit(0);
}

// Serves one query: reads the variable name and answers its value in this process's environment.
[[noreturn]] void answer(char** argv) {
    const int request = atoi(argv[1]);
    const int reply = atoi(argv[2]);
    closeSocket(atoi(argv[3]));  // the listening socket inherited from the listener

    unsigned char n = 0;
    get(request, reinterpret_cast<char*>(&n), 1);
    std::string name = "TVLDIR";
    if (n > 0) {
        char area[256];
        get(request, area, n);
        name.assign(area, strnlen(area, n));
    }

    const char* value = getenv(name.c_str());
    const uint32_t length = value != nullptr ? static_cast<uint32_t>(strlen(value)) + 1 : 0;
    const char word[4] = {static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                          static_cast<char>(length >> 8), static_cast<char>(length)};
    put(reply, word, 4);
    if (value != nullptr) put(reply, value, static_cast<int>(length));

    sleep(1);
    closeSocket(reply);
    if (request != reply) closeSocket(request);
    exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    register_engine_layers();
    config_log_by_environment(argv[0]);
    // No variable or service begins with "-": an option (--help, -h, -V) gets the usage.
    const bool option = (argc == 2 || argc == 3) && (argv[1][0] == '-' || argv[argc - 1][0] == '-');
    if (!option && (argc == 2 || argc == 3)) query(argc == 3 ? argv[1] : nullptr, argv[argc - 1]);
    if (argc == 5 || argc == 6) answer(argv);
    printf("\nUsage : tvlprobe [VAR] Service\n");
    return 1;
}
