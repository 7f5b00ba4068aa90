#include "ui/identity.h"

#include <cstring>

#include "comm/request.h"
#include "comm/wire.h"
#include "foundation/errors.h"

identity_encoder Reqist = reqnis;

int reqais(char* buffer, int size, const s_mis* id) {
    // The identity text is at most 13 characters and NUL-terminated; never read past its field.
    char text[sizeof id->text];
    std::memcpy(text, id->text, sizeof text);
    text[sizeof text - 1] = '\0';
    int n = reqstr(buffer, size, text);
    if (n < 0 || (id->line == 0 && id->column == 0)) return n;
    // Without its line and column the identity would name another field.
    if (size - n < 4) return err_tvl(26, "%s:%d.%s", "src/iocom", __LINE__, "reqais");
    wire_out out = wire_writer(reinterpret_cast<unsigned char*>(buffer) + n, 4);
    wire_put_u16(out, id->line);
    wire_put_u16(out, id->column);
    return n + 4;
}

int reqnis(char* buffer, int size, const s_mis* id) {
    if (size <= 5) return 0;
    const size_t len = strnlen(id->text, 4);
    std::memset(buffer, 0, 4);
    std::memcpy(buffer, id->text, len);
    wire_out out = wire_writer(reinterpret_cast<unsigned char*>(buffer) + 4, 2);
    wire_put_u16(out, id->line);
    return 6;
}
