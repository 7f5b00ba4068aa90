// The source reader of the compilers.
#include "store/source.h"

#include <cstring>

#include "foundation/designation.h"
#include "foundation/encodings.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/tvf.h"
#include "store/image.h"
#include "store/scanner.h"

int Lec_mode = LEC_TEXT;
const char* Src_txt = nullptr;
const char16_t* Src_txt16 = nullptr;
int Pfic = 0;
int Cur_car = 0;
int nb_car = 0;
int Start_line = 0;
int level_deep = 0;
int num_deep = 0;
int level_loop = 0;

namespace {

// UTF-8 bytes of the UTF-16 unit being delivered.
char Pending[3];
// Bytes wait for delivery while Pending_next is below Pending_count. Equal counts, as here at the
// start, mean the next call must convert another unit.
int Pending_count = 0;
int Pending_next = 0;

void reset_counters() {
    level_deep = 0;
    num_deep = 0;
    level_loop = 0;
}

}  // namespace

int file_open(uint32_t group, const s_chf* source, int /*ignored*/, char header_type, int check) {
    const int handle = tvf_open(group, source, "r", check, READ_LOCK);
    if (handle < 0) return handle;
    tvl_header h{};
    const int lines = get_header(handle, &h);
    // st carries the number of header lines or a negative error, until a wrong header type
    // replaces it with the status of error 19.
    int st = lines;
    if (lines >= 0 && h.type != '?' && h.type != header_type) {
        tvl::log::trace(tvl::log::GENERAL, "file_open header type:%c expected:%c", h.type,
                        header_type);
        st = err_tvl(19, "%s", source->canonical);
    }
    // The new handle is closed here before any reader global has been set, which is how a refused
    // file leaves the previous source in place.
    if (st < 0) {
        tvf_close(handle);
        return st;
    }
    Lec_mode = LEC_FILE;
    Pfic = handle;
    Start_line = lines;
    Debinst_flag = 1;
    reset_counters();
    return 0;
}

int file_close() {
    if (Pfic == 0) return 0;
    const int st = tvf_close(Pfic);
    Pfic = 0;
    return st;
}

int inter_open() {
    Lec_mode = LEC_TEXT;
    Cur_car = 0;
    nb_car = Src_txt != nullptr ? static_cast<int>(std::strlen(Src_txt)) : 0;
    Start_line = 1;
    reset_counters();
    return nb_car;
}

void clbini(const char16_t* text) {
    Src_txt16 = text;
    Lec_mode = LEC_TEXT16;
    Cur_car = 0;
    Start_line = 0;
    Debinst_flag = 1;
    reset_counters();
    Pending_count = 0;
    Pending_next = 0;
}

int getNewCar() {
    switch (Lec_mode) {
        case LEC_TEXT:
            // The end is tested against nb_car, so a text put in Src_txt without a new inter_open
            // would be read with the old length.
            if (Src_txt == nullptr || Cur_car >= nb_car) return -1;
            return static_cast<unsigned char>(Src_txt[Cur_car++]);
        case LEC_FILE: {
            char c = 0;
            if (Pfic == 0 || tvf_getc(Pfic, &c) <= 0) return -1;
            // Going through unsigned char keeps byte 0xFF as 255; sign-extended it would be -1 and
            // look like the end of the source.
            return static_cast<unsigned char>(c);
        }
        case LEC_TEXT16:
            if (Pending_next >= Pending_count) {
                if (Src_txt16 == nullptr || Src_txt16[Cur_car] == 0) return -1;
                // A unit such as 0x20AC becomes the bytes E2 82 AC. This call converts it and
                // returns E2; the next two calls return the others without moving Cur_car.
                Pending_count = ucs2utf(Pending, sizeof Pending, Src_txt16[Cur_car++]);
                Pending_next = 0;
            }
            return static_cast<unsigned char>(Pending[Pending_next++]);
        default:
            return -1;
    }
}

// The two memory modes return the whole text whatever Cur_car says and leave Cur_car alone. File
// mode reads on from the file's current position and uses it up.
std::string loadSource() {
    switch (Lec_mode) {
        case LEC_TEXT16:
            return Src_txt16 != nullptr ? char16tostring(Src_txt16) : std::string();
        case LEC_TEXT:
            return Src_txt != nullptr ? std::string(Src_txt) : std::string();
        case LEC_FILE: {
            std::string text;
            char block[4096];
            int n;
            while (Pfic != 0 && (n = tvf_fread(Pfic, block, sizeof block)) > 0)
                text.append(block, static_cast<size_t>(n));
            return text;
        }
        default:
            return std::string();
    }
}

int get_line_clbscript(int n, char* buffer, int size) {
    if (size <= 0) return 0;
    int written = 0;
    const char16_t* p = Src_txt16;
    // Line n starts after n - 1 line feeds (10), so n = 3 skips two of them. A text that ends
    // earlier leaves p on the terminator, and the copy below writes nothing.
    for (int line = 1; p != nullptr && line < n && *p != 0; ++p)
        if (*p == 10) ++line;
    if (p != nullptr && n >= 1) {
        // p is at the start of line n unless the text ended first.
        for (; *p != 0 && *p != 10 && written < size - 1; ++p)
            buffer[written++] = static_cast<char>(*p & 0xFF);
    }
    buffer[written] = 0;
    return 0;
}
