/*
 * Runs sequences of file operations through the tvf handle layer and through C stdio, and turns
 * each run into lines of text that can be compared one by one. Both runs rewrite the file first,
 * perform the steps in table order, close, and only then read the file back, so that writes still
 * buffered before the close count in the last line. The same small helpers word the results of
 * both runs, so a difference comes from the calls and not from the formatting. A second table
 * gives the results expected from writing to a full device.
 */
#include "support/handle_cases.h"

#include <cstdint>
#include <cstdio>
#include <fstream>

#include "foundation/tvf.h"
#include "support/tmpdir.h"

namespace tvltest {

namespace {

// Bytes of a file larger than one 4096-byte buffer: letters in a cycle.
std::string letters(int n) {
    // Since 26 does not divide 4096, the same offset in neighbouring buffers holds different
    // letters: byte 0 is 'a', byte 4096 is 'o' (4096 % 26 = 14). Data taken from the wrong buffer
    // therefore shows.
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
    return s;
}

// Bytes as a record shows them: short ones whole, long ones by their start, length and a hash, so
// that a difference anywhere still shows and a failure stays readable.
std::string shown(const std::string& bytes) {
    if (bytes.size() <= 48) return bytes;
    uint64_t hash = 14695981039346656037ULL;
    // Bytes are taken as unsigned so that values from 128 up are not sign-extended into the hash;
    // the product wraps modulo 2 to the 64th.
    for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ULL;
    char tail[64];
    // The longest tail has 55 characters (20 digits of size, 16 of hash, 19 fixed), which fits
    // with its terminator.
    snprintf(tail, sizeof tail, "... (%zu bytes, hash %016llx)", bytes.size(),
             static_cast<unsigned long long>(hash));
    return bytes.substr(0, 16) + tail;
}

std::string outcome(const char* what, bool ok) { return std::string(what) + (ok ? " ok" : " fail"); }

std::string read_line(int got, const char* bytes) {
    if (got < 0) return "read fail";
    // The count bounds the copy, so zero bytes in the data are kept. At the end of the file got is
    // 0 and the line is "read 0 " with nothing after it.
    return "read " + std::to_string(got) + " " + shown(std::string(bytes, static_cast<size_t>(got)));
}

std::string tell_line(long at) { return at < 0 ? "tell fail" : "tell " + std::to_string(at); }

void write_content(const std::filesystem::path& path, const std::string& content) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a run opens it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

}  // namespace

// Two uses stay out because the handle layer answers them otherwise by design: append mode (a
// tell with pending bytes counts them from the position before the write, stdio from the end),
// and a seek inside the read-ahead after a pushed-back byte (the byte is delivered again, stdio
// drops it).
const std::vector<Sequence>& stdio_sequences() {
    // Built on the first call and kept, so the returned reference stays valid. In stdio the first
    // row reads "abc", writes X at offset 3 (tell 4), goes back and writes Y at 0 (tell 1), and
    // leaves "YbcXef".
    static const std::vector<Sequence> table = {
        // Read-ahead fully consumed counts as none: the write is counted by tell and sent before
        // the seek.
        {"write after a read that consumed the read-ahead exactly", "abcdef", "r+",
         {Read(3), Write("X"), Tell(), Seek(0, 0), Write("Y"), Tell()}},
        {"write after a read that reached the end", "abc", "r+",
         {Read(10), Tell(), Write("def"), Tell(), Seek(0, 0), Read(10), Tell()}},
        {"write after a read of exactly one buffer", letters(8192), "r+",
         {Read(4096), Write("X"), Tell(), Seek(0, 0), Read(1), Seek(4095, 0), Read(3), Tell()}},
        {"read after a write, then a write", "abcdef", "r+",
         {Write("XY"), Tell(), Read(2), Tell(), Write("Z"), Tell(), Seek(0, 0), Read(10)}},
        {"write after a seek back inside the read-ahead", "abcdef", "r+",
         {Read(3), Seek(-1, 1), Tell(), Write("XY"), Tell(), Read(1), Tell()}},
        {"seeks inside the read-ahead", "abcdefgh", "r",
         {Read(6), Seek(-4, 1), Tell(), Read(2), Seek(1, 1), Tell(), Read(1), Tell()}},
        {"relative seek beyond the read-ahead", "abcdefghij", "r",
         {Read(2), Seek(5, 1), Tell(), Read(2), Seek(-8, 1), Read(1), Tell()}},
        {"seek from the end", "abcdef", "r",
         {Seek(-2, 2), Tell(), Read(5), Tell(), Seek(0, 2), Read(1), Tell()}},
        {"seek past the end, then a write", "abc", "r+", {Seek(5, 0), Tell(), Write("Z"), Tell()}},
        {"pending writes go before a seek", "", "w+",
         {Write("hello"), Seek(0, 0), Write("J"), Seek(0, 2), Write("!"), Tell(), Seek(0, 0),
          Read(10), Tell()}},
        {"flush, then more writes", "", "w+",
         {Write("abc"), Flush(), Tell(), Write("d"), Tell(), Seek(-2, 1), Read(5)}},
        {"truncating open, then read back", "old content", "w+",
         {Write("new"), Tell(), Seek(0, 0), Read(20), Tell()}},
        {"reads at the end of the file", "ab", "r", {Read(5), Tell(), Read(5), Tell()}},
        {"pushed-back byte is read again", "abcdef", "r",
         {Read(2), Unget('b'), Tell(), Read(3), Tell()}},
        {"pushed-back other byte is delivered", "abcdef", "r",
         {Read(2), Unget('z'), Tell(), Read(2), Tell()}},
        {"pushed-back byte after a read to the end", "ab", "r", {Read(2), Unget('b'), Read(5), Tell()}},
        {"write after a pushed-back byte", "abcdef", "r+",
         {Read(3), Unget('c'), Tell(), Write("X"), Tell(), Seek(0, 0), Read(10)}},
        {"write crossing the buffer in the middle of a file", letters(10000), "r+",
         {Read(5000), Tell(), Write(std::string(100, '#')), Tell(), Read(4000), Tell(),
          Seek(-4200, 1), Read(300), Tell()}},
        {"write longer than a buffer after a short read", letters(10000), "r+",
         {Read(10), Write(std::string(5000, 'x')), Tell(), Read(10), Tell(), Seek(4090, 0),
          Read(20), Tell()}},
        {"read across the buffer after a write", letters(9000), "r+",
         {Write("0123"), Read(4100), Tell(), Seek(-3, 1), Write("!"), Tell(), Read(3)}},
        {"a refused seek keeps the position", "abcdef", "r",
         {Read(3), Seek(-10, 1), Tell(), Read(1), Seek(-1, 0), Tell(), Read(1), Tell()}},
    };
    return table;
}

const std::vector<FullDeviceCase>& full_device_cases() {
    // With 5000 bytes the first 4096 fail to go out and the other 904 are dropped, so the close
    // has nothing to send and gives 0. Ten bytes only wait in the buffer, so their error comes at
    // the close.
    static const std::vector<FullDeviceCase> table = {
        {"a whole buffer", 4096, -44, 0},
        {"more than a buffer", 5000, -44, 0},
        {"less than a buffer", 10, 0, -44},
    };
    return table;
}

Record run_on_handle(const Sequence& s, const std::filesystem::path& path, const HandleOpener& open) {
    write_content(path, s.content);
    Record record;
    const int h = open(path, s.mode);
    record.push_back(outcome("open", h > 0));
    // A failed open ends the record after one line; there is no handle to close.
    if (h <= 0) return record;
    std::string buffer;
    for (const Step& step : s.steps) {
        switch (step.kind) {
        case Step::READ: {
            buffer.assign(static_cast<size_t>(step.number), '\0');
            // The read fills the buffer before read_line's body runs, and nothing resizes the
            // buffer in between, so both pointers name the same bytes.
            record.push_back(read_line(tvf_fread(h, buffer.data(), step.number), buffer.data()));
            break;
        }
        case Step::WRITE:
            record.push_back(outcome(
                "write", tvf_fwrite(h, step.text.data(), static_cast<int>(step.text.size())) == 0));
            break;
        case Step::SEEK:
            record.push_back(outcome("seek", tvf_fseek(h, step.number, step.whence) == 0));
            break;
        case Step::TELL:
            record.push_back(tell_line(tvf_ftell(h)));
            break;
        case Step::UNGETC:
            record.push_back(outcome("ungetc", tvf_ungetc(h, step.text[0]) == 1));
            break;
        case Step::FLUSH:
            record.push_back(outcome("flush", tvf_fflush(h) == 0));
            break;
        }
    }
    // The close must come before read_file: it sends pending writes, and its own failure is a line
    // of the record.
    record.push_back(outcome("close", tvf_close(h) == 0));
    record.push_back("file " + shown(read_file(path)));
    return record;
}

Record run_on_stdio(const Sequence& s, const std::filesystem::path& path) {
    write_content(path, s.content);
    Record record;
    FILE* f = fopen(path.c_str(), s.mode);
    record.push_back(outcome("open", f != nullptr));
    if (f == nullptr) return record;
    // The direction of the last transfer: C asks for a positioning call when it changes.
    enum { NONE, READING, WRITING } last = NONE;
    auto turn = [&](decltype(last) next) {
        // This extra seek adds no line, so the record keeps one line per step like the handle's.
        // For Read(3), Write("X") it is made at offset 3, between the two transfers.
        if (last != NONE && last != next) fseek(f, 0, SEEK_CUR);
        last = next;
    };
    std::string buffer;
    for (const Step& step : s.steps) {
        switch (step.kind) {
        case Step::READ: {
            turn(READING);
            buffer.assign(static_cast<size_t>(step.number), '\0');
            const size_t got = fread(buffer.data(), 1, buffer.size(), f);
            // A short count alone is no failure, since the end of the file gives one too; ferror
            // tells them apart, and -1 becomes "read fail".
            record.push_back(read_line(ferror(f) ? -1 : static_cast<int>(got), buffer.data()));
            break;
        }
        case Step::WRITE:
            turn(WRITING);
            record.push_back(outcome("write", fwrite(step.text.data(), 1, step.text.size(), f) ==
                                                  step.text.size()));
            break;
        case Step::SEEK:
            // The whence values 0, 1 and 2 equal SEEK_SET, SEEK_CUR and SEEK_END on Linux, so they
            // pass through unchanged.
            record.push_back(outcome("seek", fseek(f, step.number, step.whence) == 0));
            // The step was itself a positioning call, so the next transfer may go either way
            // without another.
            last = NONE;
            break;
        case Step::TELL:
            record.push_back(tell_line(ftell(f)));
            break;
        case Step::UNGETC:
            // A push-back belongs to reading, so a write after it gets a seek first. In "abcdef",
            // Read(3), Unget('c') steps back to offset 2 and Write("X") then gives "abXdef".
            turn(READING);
            record.push_back(
                outcome("ungetc", ungetc(static_cast<unsigned char>(step.text[0]), f) != EOF));
            break;
        case Step::FLUSH:
            record.push_back(outcome("flush", fflush(f) == 0));
            last = NONE;
            break;
        }
    }
    record.push_back(outcome("close", fclose(f) == 0));
    record.push_back("file " + shown(read_file(path)));
    return record;
}

}  // namespace tvltest
