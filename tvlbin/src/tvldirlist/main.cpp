// tvldirlist: lists the entries of one directory of the installation's folders that pass its
// filters, sorted by name or by modification time, one name per line.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "codegen/class_generator.h"
#include "foundation/designation.h"
#include "foundation/environment.h"
#include "foundation/errors.h"
#include "foundation/fileops.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "foundation/strings.h"
#include "foundation/tvf.h"
#include "interchange/register.h"
#include "server/progframe.h"
#include "interp/progctx.h"
#include "server/sandbox.h"
#include "server/sandbox_open.h"
#include "server/security.h"
#include "tables/zqsm.h"

namespace tvl {

// Turns the command line into filters, gathers matching directory entries from one or more folders
// and prints them as a single list. The constructor only parses; run() resolves the directory in
// each folder, has the sandbox judge it and hands it to walkDirectory, which passes every entry it
// reads to walkDirectoryEntry. Accepted entries collect in selection_, and sorting, reversing,
// cutting and printing wait until the last folder is done, so a walk that fails prints no partial
// list. main must register the engine layers before it builds the object.
class tvldirlist : public application {
public:
    struct selection_item {
        std::string name;
        std::string directory;
        int64_t mtime;  // seconds; 0 unless sorting by time
    };

    tvldirlist(int argc, const char* const* argv);

    // The exit status: 0, 1 after the usage, or minus an engine error code.
    int run();
    // Selects the entries of one directory, read through the descriptor fd when one is given.
    // 0 or a negative error.
    int walkDirectory(const std::string& path, int fd = -1);
    // Records one entry when it passes the filters.
    void walkDirectoryEntry(const std::string& path, const std::filesystem::directory_entry& entry);

private:
    bool usage_ = false;
    bool omit_extension_ = false;  // patterns were given
    bool sort_time_ = false;
    bool reverse_ = false;
    bool only_directories_ = false;
    bool extended_ = false;
    bool only_files_ = false;
    int max_count_ = 0;  // 0: no limit
    std::vector<std::string> folders_;
    std::string directory_;
    std::vector<std::string> patterns_;
    // Highest byte accepted before the last dot without -x. Every byte of a non-ASCII UTF-8
    // character is above 127, so one accented letter there is enough to reject a name.
    int max_char_ = 127;
    // Filled across all folders without removing duplicates: a name found in two folders is listed
    // twice.
    std::deque<selection_item> selection_;
};

namespace {

constexpr log::channel TRACE = log::GENERAL;
// Characters refused before the last "." of a name, in the order the trace prints them.
constexpr const char FORBIDDEN[] = "\\/:*?\"<>|@%$!#";

const char* yes_no(bool b) { return b ? "true" : "false"; }

// The separator depends on whether out is still empty, so empty strings at the front leave no
// trace: "" and "a" give "a".
std::string join(const std::vector<std::string>& list, const char* separator) {
    std::string out;
    for (const std::string& s : list) {
        if (!out.empty()) out += separator;
        out += s;
    }
    return out;
}

// Leading decimal digits, an optional "-" first; 0 without a digit or outside 32 bits.
int parse_count(const std::string& text) {
    size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (negative) ++i;
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return 0;
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Tested after each digit, so value stays small enough for the next multiplication by 10
        // to fit 64 bits. The bound is one above INT_MAX to let -2147483648 through; the range
        // test after the sign refuses the positive 2147483648.
        if (value > int64_t(INT_MAX) + 1) return 0;
    }
    if (negative) value = -value;
    if (value < INT_MIN || value > INT_MAX) return 0;
    return static_cast<int>(value);
}

void print_usage() {
    std::fputs("Usage: tvldirlist -a 'folders,...'\n"
               "\t-v verbose\n"
               "\t-n maximum number of files displayed\n"
               "\t-t (sort in date order)\n"
               "\t-r (reversed sort)\n"
               "\t-d (only directories)\n"
               "\t-f (only files)\n"
               "\tdirectory [extensions|pattern]...\n",
               stdout);
}

}  // namespace

tvldirlist::tvldirlist(int argc, const char* const* argv)
    : application(argc, argv, "a:dfn:rtvx?") {
    usage_ = given("-?");
    only_directories_ = given("-d");
    only_files_ = given("-f");
    reverse_ = given("-r");
    sort_time_ = given("-t");
    extended_ = given("-x");
    if (given("-n")) max_count_ = parse_count(value("-n"));
    // Opened here so that the traces at the start of run() are already recorded.
    if (given("-v")) log::open(TRACE, "tvldirlist", 0, "");

    const std::string folders = value("-a");
    // Empty parts are dropped: "a,,b," gives a and b. The last part moves start to size() + 1,
    // which ends the loop, also when -a is absent and the text is empty.
    for (size_t start = 0; start <= folders.size();) {
        size_t comma = folders.find(',', start);
        if (comma == std::string::npos) comma = folders.size();
        if (comma > start) folders_.push_back(folders.substr(start, comma - start));
        start = comma + 1;
    }

    const std::vector<std::string>& args = positional();
    if (args.empty()) {
        usage_ = true;
    } else {
        directory_ = args[0];
        for (size_t i = 1; i < args.size(); ++i) {
            const std::string& a = args[i];
            // A word without a wildcard is taken as an extension: "txt" becomes "*.txt", while
            // "a*" stays as it is.
            patterns_.push_back(a.find_first_of("*?#!") != std::string::npos ? a : "*." + a);
        }
    }
    omit_extension_ = !patterns_.empty();
}

int tvldirlist::run() {
    std::vector<std::string> words;
    for (std::string_view a : arguments()) words.emplace_back(a);
    log::trace(TRACE, "%s %s", program().c_str(), join(words, " ").c_str());
    log::trace(TRACE, "tvldirlist arguments:");
    log::trace(TRACE, "\tprint usage = %s", yes_no(usage_));
    log::trace(TRACE, "\tomit extension = %s", yes_no(omit_extension_));
    log::trace(TRACE, "\tsort time = %s", yes_no(sort_time_));
    log::trace(TRACE, "\tsort reverse = %s", yes_no(reverse_));
    log::trace(TRACE, "\tonly directories = %s", yes_no(only_directories_));
    log::trace(TRACE, "\tonly files = %s", yes_no(only_files_));
    log::trace(TRACE, "\tmax files = %d", max_count_);
    log::trace(TRACE, "\tapplications: [%s]", join(folders_, ",").c_str());
    log::trace(TRACE, "\textensions: [%s]", join(patterns_, ",").c_str());
    log::trace(TRACE, "\tdirectory = [%s]", directory_.c_str());

    if (usage_ || (only_directories_ && only_files_)) {
        print_usage();
        return 1;
    }

    // Folders and the sandbox configuration are found under the installation root.
    require_installation_root(program().c_str());
    int rc = ini_malloc(32768);
    if (rc < 0) return -rc;
    std::memset(Vlvol, 0, sizeof Vlvol);
    std::memset(Vvolume, 0, sizeof Vvolume);
    rc = load_system_security();
    log::trace(TRACE, "load_system_security()=%d", rc);
    // Without a configuration the sandbox refuses what it must; the reading error is not the
    // error of the listing.
    if (rc < 0) raz_err();
    secured_selad(nullptr);

    if (!folders_.empty()) {
        // Only the first folder is selected; the loop below passes each folder by name when it
        // resolves the directory.
        rc = selvol(folders_[0].c_str(), nullptr);
        if (rc < 0) {
            char text[256];
            gt_erm(text);
            std::printf("\n%s Error %d\n", text, -rc);
            return -rc;
        }
    }

    const std::vector<std::string> folders = folders_.empty() ? std::vector<std::string>{"!"} : folders_;
    for (const std::string& folder : folders) {
        s_chf chf;
        char path[256] = "";
        rc = getFileCanonicalPath(&chf, directory_.c_str(), "", "", folder.c_str(), "", "");
        if (rc >= 0) rc = tvf_path(&chf, path);
        // A path the sandbox refuses is refused here too, not skipped as if it were not there.
        if (rc == -27) return rc;
        // Any other failure skips this folder and clears the error, so a run in which no folder
        // resolves prints nothing and still returns 0.
        if (rc < 0) {
            raz_err();
            continue;
        }
        // A local directory is walked through the descriptor of the directory the sandbox
        // judged, so that what is listed is what was allowed; a remote one is checked by its
        // server.
        std::string checked = path;
        // Stays -1 for a remote directory, which makes walkDirectory read by path.
        int fd = -1;
        const bool local = chf.host == nullptr || chf.host[0] == '\0';
        // 1 or more lets the walk start, 0 is a refusal and becomes error 27, and a negative value
        // means that the local open failed. The open uses checked, the string handed to
        // check_secured_path, and not path.
        const int opened =
            !local ? (tvf_checkpath(&chf, "r") == 1 ? 1 : 0)
            : check_secured_path(path, "r", 1, checked) == 1
                ? sandbox_open(checked.c_str(), O_RDONLY | O_DIRECTORY, 0, "r", 1, &fd)
                : 0;
        if (opened == 0) return err_tvl(27, "%s", path);
        // errno still belongs to sandbox_open here; a call placed in between could change the
        // reported reason.
        if (opened < 0 && local)
            return err_tvl(20, "walk directory failed with %s", std::strerror(errno));
        rc = walkDirectory(checked, fd);
        // Closed before rc is tested, so a failed walk does not leak the descriptor. The iterator
        // opened the directory anew through /proc and never owned this one.
        if (fd >= 0) close(fd);
        if (rc < 0) return rc;
    }

    // Names compare byte by byte, so "Z" comes before "a". This sort runs even with -t: the stable
    // sort by time that follows keeps name order among entries of the same second.
    std::stable_sort(selection_.begin(), selection_.end(),
                     [](const selection_item& a, const selection_item& b) { return a.name < b.name; });
    if (sort_time_)
        std::stable_sort(selection_.begin(), selection_.end(),
                         [](const selection_item& a, const selection_item& b) { return a.mtime < b.mtime; });
    // Reversing comes before the cut, so -t -r -n 5 prints the five newest. Entries with equal
    // times then appear in descending name order.
    if (reverse_) std::reverse(selection_.begin(), selection_.end());

    int64_t count = static_cast<int64_t>(selection_.size());
    // With three entries, a limit of 5 prints all three, 2 prints two, and a negative limit prints
    // none.
    if (max_count_ != 0 && max_count_ < count) count = std::max(max_count_, 0);
    for (int64_t i = 0; i < count; ++i) {
        std::string name = selection_[static_cast<size_t>(i)].name;
        if (omit_extension_) {
            // Only the last extension goes: "a.tar.gz" prints as "a.tar". The order was settled on
            // the full names.
            const size_t dot = name.rfind('.');
            if (dot != std::string::npos) name.erase(dot);
        }
        std::printf("%s\n", name.c_str());
    }
    return 0;
}

int tvldirlist::walkDirectory(const std::string& path, int fd) {
    log::trace(TRACE, "tvldirlist(%s) (extended charachers mode %d=%d)", path.c_str(), max_char_,
               extended_ ? 1 : 0);
    std::error_code ec;
    const std::string read = fd >= 0 ? "/proc/self/fd/" + std::to_string(fd) : path;
    std::filesystem::directory_iterator it(read, ec);
    // A failing increment sets ec and ends the loop, so the one test below covers both opening and
    // reading. The iterator itself leaves out "." and "..".
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        walkDirectoryEntry(path, *it);
    if (ec) return err_tvl(20, "walk directory failed with %s", ec.message().c_str());
    return 0;
}

void tvldirlist::walkDirectoryEntry(const std::string& path,
                                    const std::filesystem::directory_entry& entry) {
    const std::string name = entry.path().filename().string();
    log::trace(TRACE, "walkDirectoryEntry(%s) ", name.c_str());

    std::error_code ec;
    // Each option excludes one kind and does not require the other: a socket or a dangling link
    // passes both -d and -f. Links count as what they point to, and a failed query keeps the
    // entry.
    if (only_directories_ && entry.is_regular_file(ec)) return;
    if (only_files_ && entry.is_directory(ec)) return;

    const size_t dot = name.rfind('.');
    const size_t checked = dot == std::string::npos ? name.size() : dot;
    for (size_t i = 0; i < checked; ++i) {
        // Without the cast, bytes above 127 could be negative where char is signed and would slip
        // under max_char_.
        const auto c = static_cast<unsigned char>(name[i]);
        // strchr also finds the terminating null, so a zero byte is excluded first.
        if (c != 0 && std::strchr(FORBIDDEN, c) != nullptr) {
            log::trace(TRACE, "file rejected (forbidden character %d from [%s] found) in file name: %s",
                       c, FORBIDDEN, name.c_str());
            return;
        }
        if (!extended_ && c > max_char_) {
            log::trace(TRACE, "file rejected (forbidden extended character %d) in file: %s", c,
                       name.c_str());
            return;
        }
    }
    for (const std::string& pattern : patterns_) {
        if (fnpat(name.c_str(), pattern.c_str()) != 1) {
            log::trace(TRACE, "file rejected (forbidden extension %s) in file: %s", pattern.c_str(),
                       name.c_str());
            return;
        }
    }

    log::trace(TRACE, "file accepted: %s", name.c_str());
    int64_t mtime = 0;
    if (sort_time_) {
        struct stat st;
        // With a descriptor, the entry's path runs through /proc/self/fd and holds only while
        // run() keeps it open, so the time must be read now. If stat fails, the time stays 0 and
        // the entry sorts as the oldest.
        if (stat(entry.path().c_str(), &st) == 0) mtime = st.st_mtime;
    }
    // Stores the directory as run() named it, not the /proc path it was read through.
    selection_.push_back({name, path, mtime});
}

}  // namespace tvl

int main(int argc, char** argv) {
    register_engine_layers();
    config_log_by_environment(argv[0]);
    tvl::tvldirlist program(argc, argv);
    const int status = program.run();
    // A failure is an engine error: what failed goes to standard error, its code is the status.
    if (status < 0 && Errtvl > 0 && Errtvl < static_cast<int>(std::size(errorMessages)))
        std::fprintf(stderr, "tvldirlist: %s: %s\n", errorMessages[Errtvl], Errmes);
    // The shell sees only the low eight bits: -27 arrives as 229.
    return status;
}
