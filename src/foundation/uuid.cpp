// UUID generation, text form and parsing.
#include "foundation/uuid.h"

#include <uuid/uuid.h>

#include <cstdio>
#include <cstring>

#include "foundation/errors.h"

void tvl_uuid_bin(unsigned char out[16]) {
    // libuuid gives a random UUID when it can open its random source, else a time-based one.
    uuid_generate(out);
}

int tvluuid2str(const unsigned char u[16], char* out) {
    std::snprintf(out, UUID_TEXT_SIZE,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", u[0],
                  u[1], u[2], u[3], u[4], u[5], u[6], u[7], u[8], u[9], u[10], u[11], u[12],
                  u[13], u[14], u[15]);
    return 0;
}

int tvl_uuid(char* out, int size) {
    // The text needs 37 bytes; a smaller buffer is refused rather than overrun.
    if (size < UUID_TEXT_SIZE) {
        if (size > 0) out[0] = '\0';
        return err_tvl(26, "tvl_uuid size:%d < %d", size, UUID_TEXT_SIZE);
    }
    unsigned char u[16];
    tvl_uuid_bin(u);
    tvluuid2str(u, out);
    return 36;
}

namespace {

int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool separator_position(int i) { return i == 8 || i == 13 || i == 18 || i == 23; }

}  // namespace

int tvlstr2uuid(unsigned char out[16], const char* text) {
    if (text == nullptr) return 0;
    for (int i = 0; i < 36; ++i) {
        char c = text[i];
        if (hexval(c) < 0 && !(separator_position(i) && c == '-')) return 0;
    }
    if (text[36] != '\0') return 0;
    unsigned char bytes[16];
    int b = 0;
    for (int i = 0; i < 36; i += 2) {
        if (separator_position(i)) ++i;  // skipped, whatever it holds
        bytes[b++] = static_cast<unsigned char>(hexval(text[i]) << 4 | hexval(text[i + 1]));
    }
    std::memcpy(out, bytes, 16);
    return 1;
}
