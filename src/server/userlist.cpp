/*
 * Unpacks length-prefixed login strings read from a socket, and builds and sends the binary error
 * record. A non-negative result of read_user_list is the length that split_user_list needs.
 */
#include "server/userlist.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "comm/channel.h"
#include "comm/connect.h"
#include "comm/socket.h"
#include "comm/wire.h"
#include "foundation/errors.h"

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
        // n comes from one byte, so the terminator lands at index 255 at most. The bytes 02 'a'
        // 'b' 00 01 'c' give "ab", "" and "c".
        if (!wire_get_u8(in, &n) || !wire_get(in, s, n)) return false;
        s[n] = '\0';
    }
    return true;
}

size_t error_record(unsigned char (&record)[ERROR_RECORD_SIZE], int code, const char* text) {
    // The 5 covers four code bytes and the terminator: "no" gives length 7 and a record of 12
    // bytes. A text of 300 characters gives 255, with 251 bytes of text and no terminator.
    const size_t length = std::min(std::strlen(text) + 5, ERROR_RECORD_MAX);
    wire_out out = wire_writer(record, sizeof record);
    wire_put_u32(out, 0xFFFFFFFF);
    wire_put_u8(out, static_cast<uint8_t>(length));
    wire_put_u32(out, static_cast<uint32_t>(code));
    wire_put(out, text, length - 4);  // the text and its terminator, or the first length - 4 bytes
    return 5 + length;
}

int sndError(int fd, int code, const char* text, int socket_flag) {
    unsigned char record[ERROR_RECORD_SIZE];
    const int n = static_cast<int>(error_record(record, code, text));
    const char* data = reinterpret_cast<const char*>(record);
    const int st = socket_flag != 0 ? w_sock(fd, data, n) : w_pipe(fd, data, n);
    return st < 0 ? err_tvl(static_cast<int16_t>(-st), "sndError") : 0;
}

const char* web_front_end_option(int service, int flag) {
    // The flag is tested first, so the engine too gets "-q" when it is set.
    if (flag != 0) return "-q";
    return service == SERVICE_ENGINE ? "-f" : nullptr;
}
