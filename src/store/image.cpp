// Compiled image files: header, section framing, save and load.
#include "store/image.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "foundation/strings.h"
#include "foundation/tvf.h"
#include "store/image_cells.h"

namespace {

// Saves a compiled program as a text header followed by counted binary sections, and loads it back
// into a program structure. On saving, encoders fill a temporary buffer that goes out behind a
// size and count frame; on loading, the frame is read first, the bytes land in one buffer reused
// from section to section, and a decoder unpacks them. Sections carry no tag, so reader and writer
// must keep the same order, which a shared table fixes for the first seven. The header's release
// letter sets the field widths, so it must be read first.
constexpr const char* SOURCE = "src/tvlload";
// Bytes a section buffer grows by while its data arrives.
constexpr int SECTION_CHUNK = 1 << 20;

// An empty string replaces a null name, because passing a null pointer for %s is undefined.
int invalid_format(int handle) {
    const char* name = tvf_nom(handle);
    return err_tvl(19, "%s", name != nullptr ? name : "");
}

// The cast to unsigned char keeps bytes from 0x80 up from giving a negative index where char is
// signed.
bool is_blank(char c) { return (Caractyp[static_cast<unsigned char>(c)] & CT_BLANK) != 0; }
bool is_lower(char c) { return (Caractyp[static_cast<unsigned char>(c)] & CT_LOWER) != 0; }
bool is_upper(char c) { return (Caractyp[static_cast<unsigned char>(c)] & CT_UPPER) != 0; }
bool is_digit(char c) { return (Caractyp[static_cast<unsigned char>(c)] & CT_DIGIT) != 0; }

const char* skip_blanks(const char* p) {
    while (*p != 0 && is_blank(*p)) ++p;
    return p;
}

// Moves past up to n characters, never past the terminator.
const char* skip_chars(const char* p, int n) {
    while (n-- > 0 && *p != 0) ++p;
    return p;
}

// Reads exactly n bytes: n, 0 when the file ends first, or the read error.
int read_exact(int handle, void* buffer, int n) {
    auto* out = static_cast<char*>(buffer);
    int got = 0;
    while (got < n) {
        // A read may deliver fewer bytes than asked, so the loop goes on at out + got until n
        // bytes are in.
        const int r = tvf_fread(handle, out + got, n - got);
        if (r < 0) return r;
        if (r == 0) return 0;
        got += r;
    }
    // A request for 0 bytes also returns 0 and looks like the end of the file, so callers must not
    // ask for an empty read.
    return n;
}

// One line of at most 255 bytes into a 257-byte buffer, zero-terminated.
int read_line(int handle, char* line) {
    std::memset(line, 0, 257);
    int count = 0;
    const int st = tvf_uget(handle, line, '\n', 255, &count);
    return st < 0 ? st : count;
}

// Most significant byte first: 0x0102 with width 2 gives 01 02. Bits above the width are dropped,
// so the range has to be checked beforehand.
int put_be(unsigned char* p, uint32_t v, int width) {
    for (int k = 0; k < width; ++k)
        p[k] = static_cast<unsigned char>(v >> (8 * (width - 1 - k)));
    return width;
}

uint32_t get_be(const unsigned char* p, int width) {
    uint32_t v = 0;
    for (int k = 0; k < width; ++k) v = (v << 8) | p[k];
    return v;
}

int write_all(int handle, const void* data, int n) {
    const int st = tvf_fwrite(handle, data, n);
    return st < 0 ? st : 0;
}

}  // namespace

// --- Header ----------------------------------------------------------------------------------

int write_header(int handle, const tvl_header* h) {
    // Twelve characters and the terminator: 5 for "#<Tvl", 2 for the letters, 5 for ">@(#)".
    char magic[13];
    std::snprintf(magic, sizeof magic, "#<Tvl%c%c>@(#)", h->type, h->release);
    int st = write_all(handle, magic, 12);
    if (st < 0) return st;
    char version[64];
    if (h->version[0] == -1) {
        std::snprintf(version, sizeof version, "%%I%% ");
    } else {
        std::snprintf(version, sizeof version, "%d.%d.%d.%d ", h->version[0], h->version[1],
                      h->version[2], h->version[3]);
    }
    st = write_all(handle, version, static_cast<int>(std::strlen(version)));
    if (st < 0) return st;
    // Room for 255 head characters, the line end and the terminator, so n is the length really
    // stored.
    char head[sizeof h->head + 1];
    const int n = std::snprintf(head, sizeof head, "%.*s\n", static_cast<int>(sizeof h->head - 1),
                                h->head);
    st = write_all(handle, head, n);
    if (st < 0) return st;
    if (h->type == 's') {
        st = write_all(handle, h->md5, sizeof h->md5);
        if (st < 0) return st;
    }
    // get_header uses the same lower-case test to expect the trailer, so the two must change
    // together.
    if (is_upper(h->type) || !is_lower(h->type)) return 0;
    unsigned char trailer[12] = {};
    // The trailer is 4 + 4 = 8 bytes below release 'O' and 8 + 4 = 12 from there, the size of the
    // array. Shorter text keeps the zero padding; longer text is cut.
    const int text_bytes = h->release < 'O' ? 4 : 8;
    std::memcpy(trailer, h->text, std::min<size_t>(std::strlen(h->text), text_bytes));
    put_be(trailer + text_bytes, static_cast<uint16_t>(h->level), 2);
    put_be(trailer + text_bytes + 2, static_cast<uint16_t>(h->entry), 2);
    return write_all(handle, trailer, text_bytes + 4);
}

// Reads one byte to see whether there is a header, then the rest of the line, then the binary
// parts the type calls for. On success the handle stands at the first byte after the header, where
// the section reader goes on.
int get_header(int handle, tvl_header* h) {
    std::memset(h, 0, sizeof *h);
    char c = 0;
    int st = tvf_getc(handle, &c);
    if (st < 0) return st;
    if (st == 0) return invalid_format(handle);
    if (c != '#') {
        h->type = '?';
        h->release = 'S';
        h->version[0] = -1;
        h->level = 1;
        tvf_ungetc(handle, c);
        return 0;
    }
    char line[257];
    st = read_line(handle, line);
    if (st < 0) return st;
    const char* p = skip_blanks(line);
    // The length test comes first because it makes p[4] to p[6] part of the line. The '#' is
    // already consumed, so the match starts at '<'.
    if (std::strlen(p) < 7 || std::strncmp(p, "<Tvl", 4) != 0 || p[6] != '>')
        return invalid_format(handle);
    h->type = p[4];
    h->release = p[5];
    p = skip_blanks(p + 7);
    if (*p == '@') {
        p = skip_chars(p, 4);
    } else if (*p == '%') {
        p = skip_chars(p, 3);
    }
    p = skip_blanks(p);
    // A percent sign in the version's place is what write_header emits for a version[0] of -1.
    if (*p == '%') {
        h->version[0] = -1;
        p = skip_chars(p, 3);
    } else {
        for (int k = 0; k < 4; ++k) {
            int value = 0;
            const char* q = p;
            while (is_digit(*q)) {
                // Once value reaches 100000 further digits are passed over, so a long run of
                // digits cannot overflow the int.
                if (value < 100000) value = value * 10 + (*q - '0');
                ++q;
            }
            h->version[k] = static_cast<int16_t>(value);
            if (k == 3) {
                p = q;
            } else {
                // Without a later dot the pointer stays behind the digits, so a line that ends in
                // 7 gives 7, 0, 0, 0.
                const char* dot = std::strchr(q, '.');
                p = dot != nullptr ? dot + 1 : q;
            }
        }
    }
    p = skip_blanks(p);
    std::snprintf(h->head, sizeof h->head, "%s", p);
    if (h->type == 's') {
        st = read_exact(handle, h->md5, sizeof h->md5);
        // A result of 0 is a file cut short and becomes error 19; a real read error is handed on
        // unchanged.
        if (st <= 0) return st < 0 ? st : invalid_format(handle);
    }
    if (is_lower(h->type)) {
        unsigned char trailer[12];
        const int text_bytes = h->release < 'O' ? 4 : 8;
        st = read_exact(handle, trailer, text_bytes + 4);
        if (st <= 0) return st < 0 ? st : invalid_format(handle);
        h->level = static_cast<int16_t>(get_be(trailer + text_bytes, 2));
        // The cast restores the sign: the bytes FF FF read as 65535 and become -1.
        h->entry = static_cast<int16_t>(get_be(trailer + text_bytes + 2, 2));
        // The ninth byte stays zero and terminates a text that fills all 8 bytes.
        char text[9] = {};
        std::memcpy(text, trailer, static_cast<size_t>(text_bytes));
        std::snprintf(h->text, sizeof h->text, "%s", skip_blanks(text));
        return 1;
    }
    h->level = 1;
    // One byte is read ahead to look for the second line of a 'V' header; any other byte goes
    // back, so the caller loses no content.
    st = tvf_getc(handle, &c);
    if (st < 0) return st;
    if (st == 0) return 1;
    if (h->type == 'V' && c == '#') {
        st = read_line(handle, line);
        if (st < 0) return st;
        std::snprintf(h->text, sizeof h->text, "%.8s", skip_blanks(line));
        return 2;
    }
    tvf_ungetc(handle, c);
    return 1;
}

// --- Sections --------------------------------------------------------------------------------

int write_section(int handle, const void* data, int size, int count, char release) {
    // Below release 'R' both frame numbers have 16 bits, and a size of 65536 would be stored as 0.
    // The limits are therefore tested before anything is written.
    const bool narrow = release < 'R';
    if (narrow && size > 0xFFFF)
        return err_tvl(128, "%s:%d.%s", SOURCE, __LINE__, "write_section");
    if (narrow && count > 0xFFFF) return err_tvl(85, "%s:%d.%s", SOURCE, __LINE__, "write_section");
    const int width = narrow ? 2 : 4;
    unsigned char frame[8];
    put_be(frame, static_cast<uint32_t>(size), width);
    put_be(frame + width, static_cast<uint32_t>(count), width);
    int st = write_all(handle, frame, 2 * width);
    if (st < 0) return st;
    // An encoder may produce 0 bytes, as transformEst does for an empty container; the frame then
    // goes out alone.
    if (count != 0 && size > 0) {
        st = write_all(handle, data, size);
        if (st < 0) return st;
    }
    return count;
}

// Reads the frame, then the data in steps that enlarge the buffer by up to SECTION_CHUNK and fill
// the new part. An announced 2.5 MiB gives blocks of 1, 2 and 2.5 MiB, while a file that ends
// after 10 bytes costs a single chunk. *size is set on success alone.
int read_section(int handle, unsigned char** buffer, int* size, uint32_t group, char release) {
    const int width = release < 'R' ? 2 : 4;
    unsigned char frame[8];
    int st = read_exact(handle, frame, 2 * width);
    if (st <= 0) return st < 0 ? st : invalid_format(handle);
    const uint32_t announced = get_be(frame, width);
    const uint32_t count = get_be(frame + width, width);
    // Both numbers become int below, so larger ones are refused. A size of 0 passes, since a
    // section without data still announces cells.
    if (count == 0 || count > INT32_MAX || announced > INT32_MAX) return invalid_format(handle);
    // The buffer grows with the data actually read, a chunk at a time.
    const int want = static_cast<int>(announced);
    int have = 0;
    // Starts at 0 even for a buffer handed over from the previous section, whose capacity is not
    // known here, so the first pass resizes it.
    int room = 0;
    unsigned char* data = *buffer;
    // The null test forces one pass for an empty section that has no buffer yet: it allocates 1
    // byte, because the decoders reject a null pointer.
    while (have < want || data == nullptr) {
        const int next = std::max(1, std::min(want, have + SECTION_CHUNK));
        if (next > room || data == nullptr) {
            void* grown = data == nullptr ? tvg_malloc(group, static_cast<size_t>(next))
                                          : tvg_realloc(group, data, static_cast<size_t>(next));
            if (grown == nullptr) return Vstat1 != 0 ? -Vstat1 : err_tvl(31, "read_section");
            // The caller's pointer follows each reallocation at once, so that after a later
            // failure it frees the current block and not a stale one.
            data = static_cast<unsigned char*>(grown);
            *buffer = data;
            room = next;
        }
        // Taken for an empty section; asking read_exact for 0 bytes would look like the end of the
        // file.
        if (have == want) break;
        st = read_exact(handle, data + have, next - have);
        if (st <= 0) return st < 0 ? st : invalid_format(handle);
        have = next;
    }
    *size = want;
    return static_cast<int>(count);
}

int readCells(int handle, unsigned char** buffer, int* size, image_decoder decode, grctx* ctx,
              char release) {
    const int count = read_section(handle, buffer, size, ctx->gr_group, release);
    if (count < 0) return count;
    const int st = decode(ctx, *buffer, *size, count, release);
    // Decoders get no handle, so they report IMG_MALFORMED and the file is named here. Their other
    // results pass through.
    if (st == IMG_MALFORMED) return invalid_format(handle);
    return st;
}

int writeCells(int handle, const grctx* ctx, char release, int largest, uint32_t last,
               image_encoder encode) {
    // Taken in 64 bits so that last + 1 cannot wrap: last 100 and largest 17 give 101 * 18 = 1818
    // bytes. The limit below also makes last + 1 fit the int count.
    const uint64_t bytes = (uint64_t{last} + 1) * static_cast<uint64_t>(largest + 1);
    if (bytes > INT32_MAX) return err_tvl(128, "%s:%d.%s", SOURCE, __LINE__, "writeCells");
    auto* buffer = static_cast<unsigned char*>(tvl_malloc(static_cast<size_t>(bytes)));
    if (buffer == nullptr) return Vstat1 != 0 ? -Vstat1 : err_tvl(31, "writeCells");
    int st = encode(release, buffer, ctx);
    // On success st is the encoder's byte count and becomes the section size; the buffer itself is
    // an upper bound and is freed on both paths.
    if (st >= 0) st = write_section(handle, buffer, st, static_cast<int>(last + 1), release);
    tvl_free(buffer);
    return st < 0 ? st : 0;
}

namespace {

// Ties an encoder to the decoder of the same section, so that saving and loading walk one table
// and agree on the order.
struct section {
    image_encoder encode;
    image_decoder decode;
    int largest;
    // Its gc_cmx gives the last cell to write. Loading does not use it, because a decoder picks
    // its own container.
    s_gcl grctx::*cells;
};

// Sections 1 to 7, then 8 to 11, in file order.
const section CALCULATOR[7] = {
    {transformExp, readExp, IMG_EXP, &grctx::gr_exp},
    {transformInt, readIntegers, IMG_INT, &grctx::gr_int},
    {transformDcb, readDcb, IMG_DCB, &grctx::gr_dcb},
    {transformStu, readStu, IMG_STU, &grctx::gr_stu},
    {transformIde, readIdentifiers, IMG_IDE, &grctx::gr_ide},
    {transformClass, readClasses, IMG_CLA, &grctx::gr_cla},
    {transformCid, readClassesIdentifiers, IMG_CID, &grctx::gr_cid},
};

}  // namespace

int writeCalculator(int handle, const grctx* ctx, char release) {
    for (const section& s : CALCULATOR) {
        const int st = writeCells(handle, ctx, release, s.largest, (ctx->*s.cells).gc_cmx, s.encode);
        if (st < 0) return err_tvl(static_cast<int16_t>(-st), "%s:%d.%s", SOURCE, __LINE__,
                                   "writeCalculator");
    }
    return 0;
}

// All seven reads pass the same buffer pointer along and may reallocate it; the caller owns the
// block and frees it after success and failure alike.
int readCalculator(grctx* ctx, int handle, unsigned char** buffer, int* size, char release) {
    for (const section& s : CALCULATOR) {
        const int st = readCells(handle, buffer, size, s.decode, ctx, release);
        if (st < 0) return err_tvl(static_cast<int16_t>(-st), "%s:%d.%s", SOURCE, __LINE__,
                                   "readCalculator");
    }
    return 0;
}

int Grammar_write(int handle, const grctx* ctx, int level, char release) {
    tvl::log::trace(tvl::log::GENERAL, "Grammar_write");
    int st = writeCalculator(handle, ctx, release);
    if (st < 0 || level <= 7) return st;
    // The instruction and position sections share this last cell and so get equal counts;
    // Grammar_load refuses an image where they differ.
    const uint32_t instructions = ctx->gr_ins.gc_cmx;
    st = writeCells(handle, ctx, release, IMG_INS, instructions, transformIns);
    if (st == 0) st = writeCells(handle, ctx, release, IMG_LAB, ctx->gr_la.gc_cmx, transformLabels);
    if (st == 0) st = writeCells(handle, ctx, release, IMG_POS, instructions, transformIst);
    if (st == 0) st = writeCells(handle, ctx, release, IMG_POS, ctx->gr_est.gc_cmx, transformEst);
    return st;
}

int Grammar_save(const s_chf* chf, const grctx* ctx, char type, char release, const char* head,
                 const unsigned char* md5, const char* text, bool untrusted) {
    // Refused before the file is touched: letters whose images cannot be read back, and an entry
    // node that the 16-bit header field would cut.
    if (release < 'N')
        return err_tvl(26, "%s:%d.%s release '%c'", SOURCE, __LINE__, "Grammar_save", release);
    if (ctx->gr_entry < INT16_MIN || ctx->gr_entry > INT16_MAX)
        return err_tvl(128, "%s:%d.%s entry %d", SOURCE, __LINE__, "Grammar_save", ctx->gr_entry);
    // The handle lives in the default group: a failed open frees the group it was asked in.
    const int handle = tvf_open(tvl_group(), chf, "w", 1, WRITE_LOCK);
    if (handle < 0) return handle;
    tvl::log::trace(tvl::log::GENERAL, "Grammar_save(release:'%c')", release);
    tvl_header h{};
    h.version[0] = -1;
    h.level = IMAGE_LEVEL;
    h.entry = ctx->gr_entry;
    h.type = type;
    h.release = release;
    // The limit of 239 lets get_header read the line back whole: 11 characters after '#', 4 of
    // version text, 239 of head and the line end make 255, the limit of read_line.
    std::snprintf(h.head, sizeof h.head, "%.*s", IMAGE_HEAD_MAX, head != nullptr ? head : "");
    // write_header stores the digest for type 's' alone; a null one leaves zeros.
    if (md5 != nullptr) std::memcpy(h.md5, md5, sizeof h.md5);
    // For an untrusted program the mark takes the place of the given text, and Grammar_load
    // compares against it to set gr_untrusted.
    std::snprintf(h.text, sizeof h.text, "%.8s", untrusted ? "xxx" : text != nullptr ? text : "");
    int st = write_header(handle, &h);
    if (st < 0) {
        tvf_close(handle);
        return st;
    }
    st = Grammar_write(handle, ctx, IMAGE_LEVEL, release);
    // Closed before st is examined, so a failed write does not leave the handle open. The write
    // error wins, but a failed close alone still makes the save fail.
    const int closed = tvf_close(handle);
    if (st < 0) return st;
    return closed < 0 ? closed : 0;
}

namespace {

// Opens the image and reads its header: the lines read, or the failure with the file closed
// (*opened tells whether the open itself succeeded).
int open_image(const s_chf* chf, int check, tvl_header* h, int* handle, bool* opened) {
    *handle = tvf_open(tvl_group(), chf, "r", check, READ_LOCK);
    *opened = *handle >= 0;
    if (*handle < 0) return *handle;
    const int lines = get_header(*handle, h);
    // A header failure closes the file here, so the caller has nothing to close and may open the
    // image again.
    if (lines < 0) {
        const int closed = tvf_close(*handle);
        if (closed < 0)
            tvl::log::trace(tvl::log::GENERAL,
                            "Grammar_load closing file for revalidation failed with:%i "
                            "(ignoring...)",
                            closed);
    }
    return lines;
}

}  // namespace

// Opens the image, copies header values into the program, then decodes the sections. Once the
// header is accepted, errors collect in st and fall through to the common end, where the buffer
// and the handle are released.
int Grammar_load(grctx* ctx, const s_chf* chf, int lowest_level, char expected_type,
                 image_recompile recompile, int check) {
    tvl_header h{};
    int handle = -1;
    bool opened = false;
    int lines = open_image(chf, check, &h, &handle, &opened);
    // Recompiles once, and just for a file that opened but whose header could not be read. A
    // failed open, or a wrong type or level, is reported as it is.
    if (lines < 0 && opened && recompile != nullptr) {
        const int st = recompile(chf->folder != nullptr ? chf->folder : "",
                                 chf->name != nullptr ? chf->name : "");
        if (st < 0) return st;
        lines = open_image(chf, check, &h, &handle, &opened);
    }
    if (lines < 0) return lines;

    ctx->gr_entry = h.entry;
    ctx->gr_kind = h.type;
    if (expected_type == 's') std::memcpy(ctx->gr_md5, h.md5, sizeof ctx->gr_md5);
    int st = 0;
    // No early return, since the handle must still be closed below. The level test also means that
    // sections 8 and up are read from images that declare a level above 7.
    if (h.level < lowest_level || h.type != expected_type) st = invalid_format(handle);
    ctx->gr_untrusted = std::strcmp(h.text, "xxx") == 0 ? 255 : 0;

    // One buffer for every section of this load, in the program's group.
    unsigned char* buffer = nullptr;
    int size = 0;
    if (st == 0) st = readCalculator(ctx, handle, &buffer, &size, h.release);
    // Reads sections 8 to 10 in the order Grammar_write uses; the eleventh, from transformEst,
    // stays unread here.
    if (st == 0 && lowest_level > 7) {
        st = readCells(handle, &buffer, &size, readIns, ctx, h.release);
        if (st == 0) st = readCells(handle, &buffer, &size, readLabels, ctx, h.release);
        if (st == 0) st = readCells(handle, &buffer, &size, readIst, ctx, h.release);
        // One position per instruction: the interpreter reads them by instruction index.
        if (st == 0 && ctx->gr_ist.gc_cmx != ctx->gr_ins.gc_cmx) st = invalid_format(handle);
        // Cell 0 belongs to no position from the file any more: it takes the number of header
        // lines, 1 for a lower-case type.
        if (st == 0) gt_ist(ctx, 0)->t_line = lines;
    }
    if (buffer != nullptr) tvg_memfree(ctx->gr_group, buffer);
    const int closed = tvf_close(handle);
    // A close error counts if nothing failed before it; an earlier error is kept.
    if (st == 0 && closed < 0) st = closed;
    if (st < 0) {
        tvl::log::trace(tvl::log::GENERAL, "Grammar_load return:%i", st);
        return st;
    }
    tvl::log::trace(tvl::log::GENERAL, "Grammar_load(%s) group:(%u,%i)", chf->canonical,
                    ctx->gr_group, tvg_if(ctx->gr_group));
    return 0;
}
