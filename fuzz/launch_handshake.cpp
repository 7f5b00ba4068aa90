// The launcher's side of a service request, as a client sends it on the socket: the service byte
// (or the four-byte web front-end form), then for the classic check the user list, split into
// user, account and password, and a password in the "CRYPT:" form unscrambled.
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "comm/socket.h"
#include "server/unscramble.h"
#include "server/userlist.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tvlfuzz::start();
    // A socket pair holds this much without a reader.
    if (size > 64 * 1024) return 0;
    tvlfuzz::next_input();
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 0;
    if (size > 0 && write(sv[1], data, size) != static_cast<ssize_t>(size)) __builtin_trap();
    close(sv[1]);

    int service = 0;
    int mode = 0;
    int flag = 0;
    unsigned char list[USER_LIST_TEXT_SIZE] = {};
    user_list u{};
    if (r_serv(sv[0], &service, &mode, &flag) == 0) {
        const int length = read_user_list(sv[0], list);
        if (length >= 0 && split_user_list(list, length, &u) &&
            std::strncmp(u.password, ZQ_CRYPT_MARK, ZQ_CRYPT_MARK_LENGTH) == 0) {
            char plain[USER_LIST_TEXT_SIZE];
            ZQDecrypt(u.password + ZQ_CRYPT_MARK_LENGTH, ZQ_LAUNCHER_KEY, plain, sizeof plain);
        }
    }
    close(sv[0]);
    return 0;
}
