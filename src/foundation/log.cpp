#include "foundation/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "foundation/context.h"
#include "foundation/designation.h"
#include "foundation/environment.h"
#include "foundation/errors.h"
#include "foundation/strings.h"
#include "foundation/tvf.h"
#include "foundation/watch.h"

namespace tvl::log {

FILE* _file = nullptr;
channel _channel = 0;
long _count = 0;
long _flush = 0;
long _max_lines_per_file = 2000000;
long _lines_without_flush = 10000;
std::string _name;
std::string _user;
std::string _directory;
int _id = 0;

namespace {

constexpr long DEFAULT_MAX_LINES = 2000000;
constexpr long DEFAULT_LINES_WITHOUT_FLUSH = 10000;
constexpr size_t BUFFER_SIZE = 64 * 1024;

int standard_counter = 0;  // n of the standard names, cycling 0..4
int labelled_counter = 0;  // n of the labelled names, cycling 0..4
bool opening = false;      // inside open: its records (variable reads) are not counted
file_maker maker = nullptr;  // how the current file was made, null for a private file

int id_or_pid(int id) { return id != 0 ? id : static_cast<int>(getpid()); }

const std::string& or_unknown(const std::string& s) {
    static const std::string unknown = "unknown";
    return s.empty() ? unknown : s;
}

// One record: the channel tag, the formatted text, the end of line.
void write_record(channel c, const char* fmt, va_list ap) {
    fprintf(_file, "<channel %u>", c);
    vfprintf(_file, fmt, ap);
    fputc('\n', _file);
}

// Writes one record without counting it: the records of the log about itself, written while a
// file is being replaced, must not start another rotation.
void write_uncounted(channel c, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void write_uncounted(channel c, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    write_record(c, fmt, ap);
    va_end(ap);
}

// The counting and rotation steps of a record; false when no file is left to write to.
bool count_record() {
    if (opening) return true;
    if (++_count >= _max_lines_per_file) {
        reopen();
        _count = 0;
        if (_file == nullptr) return false;
    }
    return true;
}

void count_flush() {
    if (++_flush >= _lines_without_flush) {
        fflush(_file);
        _flush = 0;
    }
}

// Leading decimal digits as an unsigned 32-bit value; 0 without a digit or on overflow.
unsigned long leading_u32(const std::string& text) {
    unsigned long value = 0;
    for (char ch : text) {
        if (!isdigit(static_cast<unsigned char>(ch))) break;
        value = value * 10 + static_cast<unsigned long>(ch - '0');
        if (value > 0xFFFFFFFFul) return 0;
    }
    return value;
}

// Where a trace file of this base name lives. Without a directory: the temporary path. With one,
// the designation layer resolves the directory ("!logs" under the installation root, an absolute
// path, a directory of the application folder) and the file is the base name with ".tra" in it;
// the base name is not read as a designation. A folder needs the installation root: TVLDIR is
// taken, as the security set-up takes it, when none is selected yet. Empty (no file) when the
// directory cannot be resolved, when it names a folder and there is no root, or when it lies on
// another host: a trace file is a file of this machine. A failed resolution leaves no error
// behind that was not there before.
std::string trace_path(const std::string& base, const std::string& directory) {
    if (directory.empty()) {
        char path[4096];
        getTempPath((base + ".tra").c_str(), sizeof path, path);
        return path;
    }
    if (const char* root = getenv("TVLDIR"); Vtvldir[0] == '\0' && root != nullptr)
        tvlcop(Vtvldir, root, sizeof Vtvldir);
    if (Vtvldir[0] == '\0' && !is_path_form(directory.c_str())) return {};
    const bool had_error = Errtvl != 0;
    std::string path;
    s_chf chf;
    char physical[256] = "";
    if (getFileCanonicalPath(&chf, directory.c_str(), "", "", "", "", "") >= 0 &&
        (chf.host == nullptr || chf.host[0] == '\0') && tvf_path(&chf, physical) >= 0 &&
        physical[0] != '\0') {
        path = physical;
        if (path.back() != '/') path += '/';
        path += base + ".tra";
    }
    if (path.empty() && !had_error) raz_err();
    return path;
}

// Local time stamp of 17 digits: %Y%m%d%H%M%S and the rounded milliseconds.
std::string time_stamp() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    time_t seconds = now.tv_sec;
    long millis = (now.tv_nsec + 500000) / 1000000;
    if (millis >= 1000) {
        ++seconds;
        millis -= 1000;
    }
    struct tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    size_t len = strftime(text, sizeof text, "%Y%m%d%H%M%S", &local);
    snprintf(text + len, sizeof text - len, "%03ld", millis);
    return text;
}

}  // namespace

FILE* open_private_file(const std::string& path, bool append) {
    int fd = ::open(path.c_str(), private_file_flags(append), PRIVATE_FILE_MODE);
    return fd < 0 ? nullptr : private_stream(fd, append);
}

int private_file_flags(bool append) {
    // No O_TRUNC here: a file that is not ours must be refused before anything is changed.
    // O_NONBLOCK keeps a planted FIFO from blocking the open; it is refused afterwards.
    return O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (append ? O_APPEND : 0);
}

FILE* private_stream(int fd, bool append) {
    struct stat st{};
    // A file owned by another user, or reached through a second hard link, may be someone
    // else's file planted under this name.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
        st.st_nlink != 1) {
        ::close(fd);
        errno = EPERM;
        return nullptr;
    }
    if ((!append && ftruncate(fd, 0) != 0) ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        int saved = errno;
        ::close(fd);
        errno = saved;
        return nullptr;
    }
    FILE* file = fdopen(fd, append ? "a+" : "w+");
    if (file == nullptr) {
        int saved = errno;
        ::close(fd);
        errno = saved;
    }
    return file;
}

int open(const std::string& file_base, channel mask, const std::string& name, int id,
         const std::string& directory, file_maker make) {
    if (mask == 0) return 0;

    // Records written while the directory is resolved go uncounted into the old file: counting
    // them could start a rotation, which would open again.
    opening = true;
    std::string path = trace_path(file_base, directory);
    opening = false;
    // A file that cannot be made there changes nothing: the current trace stays open, named as
    // it was.
    FILE* file = path.empty() ? nullptr
                 : make != nullptr ? make(path)
                                   : open_private_file(path, false);
    if (file == nullptr) return 0;

    if (_file != nullptr) {
        if (_channel & GENERAL) {
            const char* root = getenv("TVLDIR");
            write_uncounted(GENERAL, "log open level:%u Logdir:%s Lognam:%s file:'%s' (TVLDIR:'%s')",
                            mask, directory.c_str(), file_base.c_str(), path.c_str(),
                            root != nullptr ? root : "");
        }
        close();
    }
    _name = file_base;
    _user = name;
    _directory = directory;
    maker = make;
    setvbuf(file, nullptr, _IOFBF, BUFFER_SIZE);
    _file = file;
    _id = id;
    set_mask(mask);
    opening = true;

    _max_lines_per_file = static_cast<long>(
        leading_u32(environment::get_variable("TVL_LOG_MAX_LINES")));
    if (_max_lines_per_file == 0) _max_lines_per_file = DEFAULT_MAX_LINES;
    if (_channel & GENERAL)
        write_uncounted(GENERAL, "Log maximum number of lines:%li", _max_lines_per_file);

    _lines_without_flush = static_cast<long>(
        leading_u32(environment::get_variable("TVL_LOG_LINES_WITHOUT_FLUSH")));
    if (_lines_without_flush == 0) _lines_without_flush = DEFAULT_LINES_WITHOUT_FLUSH;
    if (_channel & GENERAL)
        write_uncounted(GENERAL, "Log number of lines without flush:%li", _lines_without_flush);

    opening = false;
    _flush = 0;
    _count = 0;
    if (_channel & FILE_ACCESS) {
        // The header counts as the first record of the file.
        write_uncounted(FILE_ACCESS, ";path;function;elapse;tick;misc;CLOCKS_PER_SEC:%u;",
                        1000000u);
        _count = 1;
        _flush = 1;
    }
    return 1;
}

int open(channel mask, const std::string& name, int id, const std::string& directory,
         file_maker make) {
    std::string base = "zqdiary_" + or_unknown(name) + "_" + std::to_string(id_or_pid(id)) + "_" +
                       std::to_string(standard_counter);
    standard_counter = (standard_counter + 1) % 5;
    return open(base, mask, name, id, directory, make);
}

int open(channel& mask, const std::string& name, int id, const std::string& directory,
         const std::string& prefix, const std::string& label, const std::string& message) {
    std::string base = time_stamp() + "_" + or_unknown(prefix) + "_" + std::to_string(mask) + "_" +
                       or_unknown(name) + "_" + std::to_string(id_or_pid(id)) + "_" + label + "_" +
                       std::to_string(labelled_counter);
    labelled_counter = (labelled_counter + 1) % 5;
    int result = open(base, mask, name, id, directory);
    mask = _channel;
    if (_file != nullptr) trace(mask, "%s", message.c_str());
    return result;
}

int open(channel mask) {
    close();
    _file = stdout;
    set_mask(mask);
    _count = 0;
    _flush = 0;
    return 1;
}

void set_mask(channel mask) {
    _channel = mask;
    set_watch(watch::EXECUTION_TRACE, (mask & (EXEC_STATEMENT | EXEC_RETURN)) != 0);
}

int close() {
    if (_file == nullptr) return 0;
    FILE* file = _file;
    _file = nullptr;
    set_mask(0);
    if (file == stdout) return fflush(file);  // standard output stays open for the process
    return fclose(file);
}

int reopen() {
    std::string name = _user;
    std::string directory = _directory;
    channel mask = _channel;
    if (_file != nullptr && (mask & GENERAL))
        write_uncounted(GENERAL, "log reopen (%u,%s,%i,%s)", mask, name.c_str(), _id,
                        directory.c_str());
    // The next file is made as the current one was, judged where that one was.
    const int opened = open(mask, name, _id, directory, maker);
    // The current file is full: a trace that cannot go on in a new one ends.
    if (opened == 0) close();
    return opened;
}

void trace(channel c, const char* fmt, ...) {
    if (!enabled(c) || !count_record()) return;
    va_list ap;
    va_start(ap, fmt);
    write_record(c, fmt, ap);
    va_end(ap);
    count_flush();
}

void dump(channel c, std::span<const unsigned char> bytes) {
    if (!enabled(c)) return;
    fprintf(_file, "<channel %u>\n", c);
    for (size_t row = 0; row < bytes.size(); row += 16) {
        auto part = bytes.subspan(row, std::min<size_t>(16, bytes.size() - row));
        char hex[49];
        size_t len = 0;
        for (unsigned char b : part) len += snprintf(hex + len, sizeof hex - len, " %02x", b);
        fprintf(_file, "%08zx%-48s ", row, hex);
        for (unsigned char b : part) fputc(b <= 0x1F ? '.' : b, _file);
        fputc('\n', _file);
    }
    fputc('\n', _file);
    fflush(_file);
}

}  // namespace tvl::log

void config_log_by_environment(const char* program_path) {
    using namespace tvl::log;
    const char* path = program_path != nullptr ? program_path : "";
    trace(GENERAL, "config_log_by_environment process name:%s", path);

    std::string stem = std::filesystem::path(path).stem().string();
    trace(GENERAL, "config_log_by_environment name:'%s'", stem.c_str());

    std::string variable = stem + "_TRACE";
    for (char& ch : variable) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    trace(GENERAL, "config_log_by_environment(%s)", variable.c_str());

    std::string text = environment::get_variable(variable);
    if (text.empty()) return;
    // Like atoi, but a value outside the 32-bit range leaves tracing off instead of being
    // undefined.
    errno = 0;
    long long value = strtoll(text.c_str(), nullptr, 10);
    if (errno == ERANGE || value < INT32_MIN || value > INT32_MAX || value == 0) return;
    trace(GENERAL, "config_log_by_environment(%s):%d", variable.c_str(), static_cast<int>(value));
    open(static_cast<channel>(value) & OUTSIDE_MASK, stem, static_cast<int>(getpid()), "");
    startFlushContext();
}

void log_write_json(int direction, int frame_type, const char* data, int length) {
    using namespace tvl::log;
    if (!enabled(WEB)) return;
    std::string shown;
    if (length > 0 && data != nullptr) {
        if (data[0] == '{' && data[length - 1] == '}')
            shown.assign(data, strnlen(data, static_cast<size_t>(length)));
        else
            shown = "binary data";
    }
    const char* way = direction != 0 ? "Send" : "Received";
    switch (frame_type) {
        case 1: trace(WEB, "%s Header    : [ len : %d, json : %s ]\n", way, length, shown.c_str()); break;
        case 2: trace(WEB, "%s Data part : [ len : %d, json : %s ]\n", way, length, shown.c_str()); break;
        case 3: trace(WEB, "%s Data end  : [ len : %d, json : %s ]\n", way, length, shown.c_str()); break;
        default: trace(WEB, "Illegal code : %d\n", frame_type); break;
    }
}
