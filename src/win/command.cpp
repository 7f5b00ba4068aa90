/*
 * Runs a command through a helper process and finds programs on disk. popenw32 is the calling end:
 * it quotes the command, starts tvllaunch on a set of pipes and returns a stream on the output.
 * gocmd is the other end, inside the launcher: it undoes the quoting with the same cmdquote and
 * starts the real program on handles duplicated from its own. whichw32 stands apart from that path
 * and walks directories, leaving the test of each one to tryexe.
 */
#include "win/command.h"

#include "foundation/environment.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "win/entry.h"
#include "win/failures.h"
#include "win/winapi.h"

namespace tvl::win {

namespace {

// The launcher's own order of executable suffixes, and the one of the program search.
constexpr const char* COMMAND_SUFFIXES[] = {".cmd", ".bat", ".exe", ".com"};
// The two orders give different answers: with both run.cmd and run.exe present, gocmd starts
// run.cmd while tryexe reports run.exe.
constexpr const char* SEARCH_SUFFIXES[] = {".exe", ".com", ".bat", ".cmd"};

bool exists(const std::string& path) {
    return api().GetFileAttributesA(path.c_str()) != WIN_INVALID_FILE_ATTRIBUTES;
}

// The launcher's standard handles duplicated as inheritable ones; the duplicates close with it.
class inherited_handles {
public:
    inherited_handles() = default;
    ~inherited_handles() {
        for (win_handle h : handles_)
            if (h != nullptr) api().CloseHandle(h);
    }
    // A copy would close the same handles a second time.
    inherited_handles(const inherited_handles&) = delete;
    inherited_handles& operator=(const inherited_handles&) = delete;

    // Duplicates the three standard handles and closes the ones duplicated; false on failure.
    bool duplicate() {
        const winapi_ops& w = api();
        const win_dword which[3] = {WIN_STD_INPUT_HANDLE, WIN_STD_OUTPUT_HANDLE,
                                    WIN_STD_ERROR_HANDLE};
        for (int i = 0; i < 3; ++i) {
            win_handle source = w.GetStdHandle(which[i]);
            if (w.DuplicateHandle(w.GetCurrentProcess(), source, w.GetCurrentProcess(),
                                  &handles_[i], 0, 1, WIN_DUPLICATE_SAME_ACCESS) == 0) {
                // Null marks the slot as empty for the destructor, which still closes the
                // duplicates made before the failure.
                handles_[i] = nullptr;
                return false;
            }
            // Closed only once its duplicate exists. The three standard handles must be distinct,
            // or a later one would already be closed when its turn comes.
            w.CloseHandle(source);
        }
        return true;
    }
    win_handle operator[](int i) const { return handles_[i]; }

private:
    win_handle handles_[3] = {nullptr, nullptr, nullptr};
};

// Starts the command line with the standard handles; closes the new process's handles at once.
bool start(std::string line, const inherited_handles& standard) {
    start_information info;
    info.flags = WIN_STARTF_USESTDHANDLES;
    info.input = standard[0];
    info.output = standard[1];
    info.error = standard[2];
    process_information started{};
    // With no application name, Windows takes the program from the first word of the line. The 1
    // lets the child inherit the handles.
    if (api().CreateProcessA(nullptr, line.data(), 1, 0, &info, &started) == 0) return false;
    // Closing these handles does not end the process; it only gives up watching it.
    api().CloseHandle(started.process);
    api().CloseHandle(started.thread);
    return true;
}

constexpr win_dword LAUNCHER_WAIT_MS = 60000;  // the launcher ends right after its start

// Records a failed step of the command pipe.
int pipe_failed(const char* call, int line) {
    const win_dword e = api().GetLastError();
    tvl::log::trace(tvl::log::GENERAL, "%s failed : GetLastError = %i", call, static_cast<int>(e));
    return err_tvl(static_cast<int16_t>(-set_vstat1(static_cast<int>(e))), "%s(line %i)",
                   "popenw32", line);
}

// A non-inheritable duplicate of the handle, which is closed.
bool parent_end(owned_handle& inheritable, owned_handle* parent) {
    const winapi_ops& w = api();
    if (w.DuplicateHandle(w.GetCurrentProcess(), inheritable.get(), w.GetCurrentProcess(),
                          parent->out(), 0, 0, WIN_DUPLICATE_SAME_ACCESS) == 0) {
        *parent->out() = nullptr;
        return false;
    }
    w.CloseHandle(inheritable.get());
    *inheritable.out() = nullptr;
    return true;
}

}  // namespace

int popenw32(const char* command, const char* mode, FILE** stream) {
    const winapi_ops& w = api();
    owned_handle output_read, output_write, error_write, input_read, input_write;
    owned_handle parent_read, parent_write;
    if (w.CreatePipe(output_read.out(), output_write.out(), 1, 0) == 0)
        return pipe_failed("CreatePipe", 379);
    // Output and error share one pipe, so both arrive in the stream. Error still needs a handle of
    // its own, because the launcher closes each standard handle after duplicating it.
    if (w.DuplicateHandle(w.GetCurrentProcess(), output_write.get(), w.GetCurrentProcess(),
                          error_write.out(), 0, 1, WIN_DUPLICATE_SAME_ACCESS) == 0)
        return pipe_failed("DuplicateHandle", 385);
    if (w.CreatePipe(input_read.out(), input_write.out(), 1, 0) == 0)
        return pipe_failed("CreatePipe", 392);
    if (!parent_end(output_read, &parent_read)) return pipe_failed("DuplicateHandle", 399);
    if (!parent_end(input_write, &parent_write)) return pipe_failed("DuplicateHandle", 406);
    // From here the descriptor owns the pipe end, and closing the descriptor or its stream closes
    // the handle.
    const int fd = w._open_osfhandle(reinterpret_cast<intptr_t>(parent_read.get()), 0);
    if (fd < 0) return pipe_failed("_open_osfhandle", 417);
    *parent_read.out() = nullptr;  // the descriptor owns it
    FILE* out = w._fdopen(fd, mode);
    if (out == nullptr) {
        // The error is recorded first, since _close could change the last error.
        const int st = pipe_failed("_fdopen", 423);
        w._close(fd);
        return st;
    }
    // The launcher's C runtime reads backslashes before a double quote in pairs: every one of a
    // final run is doubled, so that the run arrives whole and the closing quote ends the argument.
    std::string line = "tvllaunch \"" + cmdquote(command != nullptr ? command : "", false);
    line.append(line.size() - 1 - line.find_last_not_of('\\'), '\\');
    line += '"';
    // The launcher of this installation, never one a current directory could hold.
    const std::string root = environment::get_variable("TVLDIR");
    const std::string application = root.empty() ? "" : root + "\\bin\\tvllaunch.exe";
    start_information info;
    info.flags = WIN_STARTF_USESTDHANDLES | WIN_STARTF_USESHOWWINDOW;
    info.show_window = WIN_SW_SHOWMINNOACTIVE;
    info.input = input_read.get();
    info.output = output_write.get();
    info.error = error_write.get();
    process_information started{};
    // Without TVLDIR the application is null and tvllaunch is looked up from the line itself.
    if (w.CreateProcessA(application.empty() ? nullptr : application.c_str(), line.data(), 1, 0,
                         &info, &started) == 0) {
        const int st = pipe_failed("CreateProcess", 447);
        fclose(out);
        return st;
    }
    // The result is not looked at: after a timeout the stream is handed over all the same.
    w.WaitForSingleObject(started.process, LAUNCHER_WAIT_MS);
    w.CloseHandle(started.process);
    w.CloseHandle(started.thread);
    *stream = out;
    return 0;
}

// For example, it's "a"#1 becomes it#'s 'a'##1, and undoing that gives the first text back.
std::string cmdquote(std::string_view text, bool undo) {
    std::string out;
    // In the worst case every character becomes two.
    out.reserve(text.size() * 2);
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (!undo) {
            if (c == '"')
                out += '\'';
            else if (c == '\'')
                out += "#'";
            else if (c == '#')
                out += "##";
            else
                out += c;
        } else if (c == '#' && i + 1 < text.size() && (text[i + 1] == '\'' || text[i + 1] == '#')) {
            // Takes the second character of the pair and steps over it, so that it is not read
            // again as a quote or as the start of another pair.
            out += text[++i];
        } else {
            // A "#" that opens no pair stays as it is.
            out += c == '\'' ? '"' : c;
        }
    }
    return out;
}

bool program_word(std::string_view command, std::string* word) {
    size_t at = 0;
    return next_word(command, &at, word) && !word->empty();
}

int gocmd(const char* quoted) {
    tvl::log::trace(tvl::log::GENERAL, "tvllaunch gocmd call");
    const std::string command = cmdquote(quoted != nullptr ? quoted : "", true);
    std::string word;
    if (!program_word(command, &word)) return err_tvl(26, "gocmd");
    inherited_handles standard;
    if (!standard.duplicate()) return last_windows_error("gocmd");
    if (word.find('.') != std::string::npos) {
        start(command, standard);
        return 0;
    }
    // Right after the word itself (a first occurrence of its text could lie before it, in the
    // blanks that open a command).
    const size_t first = command.find_first_not_of(' ');
    // The suffix must land inside the closing quote. With two blanks before "my tool" /x, first is
    // 2, the quote adds 1 and the word 7, so at is 10, the index of the closing quote, and the
    // first try runs "my tool.cmd" /x.
    const size_t at = first + (command[first] == '"' || command[first] == '\'' ? 1 : 0) + word.size();
    // Each try is a real start, so the loop must stop at the first success or the command would
    // run twice.
    for (const char* suffix : COMMAND_SUFFIXES)
        if (start(command.substr(0, at) + suffix + command.substr(at), standard)) break;
    return 0;
}

int tryexe(std::string* path, std::string_view directory, std::string_view name,
           bool has_extension) {
    std::string formed;
    formed.reserve(directory.size() + name.size() + 6);
    formed.append(directory).append("\\").append(name);
    if (has_extension) {
        if (!exists(formed)) return 0;
        *path = formed;
        return 1;
    }
    for (const char* suffix : SEARCH_SUFFIXES)
        if (exists(formed + suffix)) {
            *path = formed + suffix;
            return 1;
        }
    return 0;
}

int whichw32(std::string* path, const char* name, search_from from) {
    const std::string_view n = name != nullptr ? name : "";
    // The file is not looked for, so a result of 1 does not prove that it exists.
    if (n.find('\\') != std::string_view::npos) {
        path->assign(n);
        return 1;
    }
    const bool has_extension = n.find('.') != std::string_view::npos;
    char directory[DIRECTORY_SIZE];
    if (from == search_from::current_directory) {
        // The call returns the length without the terminator when the path fits, the size needed
        // when it does not, and 0 on failure. Only 1 to 255 means a filled buffer; otherwise this
        // directory is passed over.
        const win_dword length = api().GetCurrentDirectoryA(sizeof directory, directory);
        if (length > 0 && length < sizeof directory && tryexe(path, directory, n, has_extension))
            return 1;
    }
    const unsigned length = api().GetSystemDirectoryA(directory, sizeof directory);
    if (length > 0 && length < sizeof directory && tryexe(path, directory, n, has_extension))
        return 1;
    const std::string list = environment::get_variable("PATH");
    // For "a;b" the entries start at 0 and 2; the next start, 4, is past the size of 3 and ends
    // the loop.
    for (size_t start = 0; !list.empty() && start <= list.size();) {
        size_t end = list.find(';', start);
        if (end == std::string::npos) end = list.size();
        if (tryexe(path, std::string_view(list).substr(start, end - start), n, has_extension))
            return 1;
        start = end + 1;
    }
    return 0;
}

}  // namespace tvl::win
