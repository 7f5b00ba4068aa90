#include "server/userlist.h"

#include <cstddef>
#include <cstdint>

#include "comm/socket.h"
#include "comm/wire.h"

int read_user_list(int sock, unsigned char* list) {
    unsigned char length = 0;
    int st = r_sock(sock, reinterpret_cast<char*>(&length), 1);
    if (st < 0) return st;
    st = r_sock(sock, reinterpret_cast<char*>(list), length);
    return st < 0 ? st : length;
}

bool split_user_list(const unsigned char* list, int length, user_list* out) {
    wire_in in = wire_reader(list, static_cast<size_t>(length));
    char* strings[] = {out->user, out->account, out->password};
    for (char* s : strings) {
        uint8_t n = 0;
        if (!wire_get_u8(in, &n) || !wire_get(in, s, n)) return false;
        s[n] = '\0';
    }
    return true;
}
