// The start-up lines of a UI session as the client side writes them on standard input, read by
// servin from a pipe: cut lines, missing lines, long lines, dates and numbers that do not read,
// with a SIZREQ text. The first byte chooses the mode (0, 4 or the batch flag from the lines),
// the bytes up to the next zero byte are SIZREQ (none when the zero byte comes first), the rest is
// standard input. Properties: servin ends with the mode or a negative status, the texts stay
// terminated in their buffers, and the buffering size stays within what setbrq keeps.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "comm/channel.h"
#include "foundation/log.h"
#include "interp/uiservices.h"
#include "support.h"
#include "ui/session.h"

namespace {

// Larger inputs would not fit the pipe in one write.
constexpr size_t INPUT_MAX = 60000;

[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "ui_startup: %s\n", what);
    std::abort();
}

void check_text(const char* text, size_t size, const char* what) {
    if (std::memchr(text, 0, size) == nullptr) broken(what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tvlfuzz::start();
    tvlfuzz::next_input();
    if (size < 1 || size > INPUT_MAX) return 0;
    const int mode = data[0] % 3 == 1 ? 4 : 0;
    const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(data + 1, 0, size - 1));
    const uint8_t* lines = data + 1;
    if (zero != nullptr) {
        const std::string sizreq(reinterpret_cast<const char*>(data + 1), zero - (data + 1));
        if (sizreq.empty()) unsetenv("SIZREQ");
        else setenv("SIZREQ", sizreq.c_str(), 1);
        lines = zero + 1;
    } else {
        unsetenv("SIZREQ");
    }
    int p[2];
    if (pipe(p) != 0) broken("no pipe");
    const size_t n = static_cast<size_t>(data + size - lines);
    if (n > 0 && write(p[1], lines, n) != static_cast<ssize_t>(n)) broken("pipe write");
    close(p[1]);
    const int saved = dup(STDIN_FILENO);
    dup2(p[0], STDIN_FILENO);
    close(p[0]);

    char title[256] = "", host[256] = "", text5[256] = "";
    char16_t text6[256] = {}, text7[256] = {};
    unsigned char date[3] = {};
    char text9[256] = "", text10[256] = "", text11[256] = "", text12[256] = "", text13[256] = "";
    int port = 0, session = 0;
    const tvl::log::channel traced = tvl::log::_channel;
    const int st = servin(title, mode, host, text5, text6, text7, date, text9, text10, text11,
                          text12, text13, &port, &session);
    dup2(saved, STDIN_FILENO);
    close(saved);
    // A trace line 13 opened goes back to the null device, so that inputs do not fill files.
    if (tvl::log::_file != stdout) tvl::log::open(traced);
    if (st >= 0 && (st & ~7) != 0) broken("a mode out of the flags");
    for (const char* t : {title, host, text5, text9, text10, text11, text12, text13})
        check_text(t, 256, "an 8-bit text without its end");
    if (std::char_traits<char16_t>::find(text6, 256, 0) == nullptr ||
        std::char_traits<char16_t>::find(text7, 256, 0) == nullptr)
        broken("a UTF-16 text without its end");
    if (st >= 0 && Tcomid != 0) {
        const int buffering = getbrq(Tcomid);
        if (buffering < 0 || buffering > BUFREQ_SIZE) broken("a buffering size setbrq refuses");
        if ((st & 4) == 0) freecms(Tcomid);
    }
    return 0;
}
