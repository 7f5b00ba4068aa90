// Cases that the file handle layer's tests run on a local handle and again on a handle of a file
// server (one table each, for both runs).
//
// Sequences of reads, writes, seeks, tells and pushed-back bytes on a seekable file run through
// the handle layer and through C stdio on a scratch copy, so that a test can compare what each
// reports step by step (bytes read, every tell, the outcome of each call) and the file's bytes
// after the close.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tvltest {

struct Step {
    enum Kind { READ, WRITE, SEEK, TELL, UNGETC, FLUSH };
    Kind kind;
    int number = 0;    // READ: bytes asked; SEEK: the offset
    int whence = 0;    // SEEK: 0 start, 1 current, 2 end
    std::string text;  // WRITE: the bytes; UNGETC: the byte pushed back
};

inline Step Read(int count) { return {Step::READ, count, 0, ""}; }
inline Step Write(const std::string& bytes) { return {Step::WRITE, 0, 0, bytes}; }
inline Step Seek(int offset, int whence) { return {Step::SEEK, offset, whence, ""}; }
inline Step Tell() { return {Step::TELL, 0, 0, ""}; }
inline Step Unget(char c) { return {Step::UNGETC, 0, 0, std::string(1, c)}; }
inline Step Flush() { return {Step::FLUSH, 0, 0, ""}; }

struct Sequence {
    const char* name;
    std::string content;  // the file before the sequence
    const char* mode;     // fopen-style
    std::vector<Step> steps;
};

// The table both the local and the remote runs go through.
const std::vector<Sequence>& stdio_sequences();

// One line per step ("read 3 abc", "tell 4", "seek ok", ...), then the close and the file's bytes.
using Record = std::vector<std::string>;

// Opens a handle of the file handle layer on a path in a mode; the handle or an error.
using HandleOpener = std::function<int(const std::filesystem::path&, const char* mode)>;

// Writes the content to `path`, runs the steps on a handle from `open`, closes it and reads the
// file back.
Record run_on_handle(const Sequence& s, const std::filesystem::path& path, const HandleOpener& open);

// The same through C stdio. Where C asks for a positioning call between reading and writing, a
// seek to the current position is made, so that the reference stays within defined behaviour.
Record run_on_stdio(const Sequence& s, const std::filesystem::path& path);

// Writes to /dev/full (ENOSPC, mapped to error 44): one write of `count` bytes on a handle opened
// "w", then the close. A full buffer's send fails in the write (the rest of that write is dropped
// with it); bytes still pending fail in the close.
struct FullDeviceCase {
    const char* name;
    int count;
    int write;  // the write's result
    int close;  // the close's result
};

const std::vector<FullDeviceCase>& full_device_cases();

}  // namespace tvltest
