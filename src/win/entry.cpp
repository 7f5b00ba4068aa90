/*
 * Turns the raw Windows command line into argc and argv, makes sure standard input and output lead
 * somewhere, and runs the program's main. windows_entry splits the line first, because
 * standard_streams chooses between a new console and the null device by the words. A negative
 * result from the stream set-up ends the run before main.
 */
#include "win/entry.h"

#include <algorithm>
#include <cstdint>

#include "foundation/errors.h"
#include "win/winapi.h"

namespace tvl::win {

// For the line "a b" c, with the quotes, the first call finds the closing quote at 4, gives a b
// and leaves *at on 5; the second skips the blank and gives c. A quote inside a word that began
// without one is an ordinary character.
bool next_word(std::string_view line, size_t* at, std::string* word) {
    size_t i = *at;
    while (i < line.size() && line[i] == ' ') ++i;
    if (i >= line.size()) {
        *at = i;
        return false;
    }
    size_t end;
    if (line[i] == '"' || line[i] == '\'') {
        const char quote = line[i++];
        end = line.find(quote, i);
    } else {
        end = line.find(' ', i);
    }
    // An unclosed quote, or the last word, runs to the end of the line. The min below then keeps
    // *at from passing the line's size.
    if (end == std::string_view::npos) end = line.size();
    word->assign(line.substr(i, end - i));
    *at = std::min(end + 1, line.size());
    return true;
}

std::vector<std::string> split_command_line(std::string_view line) {
    const std::string_view kept = line.substr(0, std::min(line.size(), COMMAND_LINE_SIZE - 1));
    std::vector<std::string> words;
    size_t at = 0;
    std::string word;
    while (words.size() < COMMAND_WORDS_MAX && next_word(kept, &at, &word)) words.push_back(word);
    return words;
}

bool wants_console(const std::vector<std::string>& words) {
    return words.size() >= 2 && words[0] == "tovrel" && words[1] == "-c";
}

namespace {

void reopen_unbuffered(const winapi_ops& w, const char* device, const char* mode, FILE* stream) {
    if (w.freopen(device, mode, stream) != nullptr) w.setvbuf(stream, nullptr, WIN__IONBF, 0);
}

// The null device on the descriptors that are missing (`missing[0]` input, `[1]` output), the
// spare descriptor closed; 0 or the engine error.
int null_descriptors(const winapi_ops& w, const bool missing[2]) {
    const win_handle nul = w.CreateFileA("NUL", WIN_GENERIC_WRITE, WIN_FILE_SHARE_WRITE,
                                         WIN_OPEN_EXISTING, WIN_FILE_ATTRIBUTE_NORMAL);
    if (nul == WIN_INVALID_HANDLE_VALUE || nul == nullptr) return err_tvl(26, "CreateFile");
    // On success the descriptor owns the handle, and closing the descriptor closes both; only on
    // failure must the handle be closed by itself.
    const int fd = w._open_osfhandle(reinterpret_cast<intptr_t>(nul), 0);
    if (fd < 0) {
        w.CloseHandle(nul);
        return err_tvl(26, "_open_osfhandle");
    }
    bool kept = false;  // the descriptor is itself one of the missing ones
    for (int target = 0; target < 2; ++target) {
        if (!missing[target]) continue;
        // With both missing and fd 0, target 0 is already served, fd is copied onto 1 and must
        // stay open. With fd 3, it is copied onto each missing target and then closed as spare.
        if (fd == target)
            kept = true;
        else
            w._dup2(fd, target);
    }
    if (!kept) w._close(fd);
    return 0;
}

}  // namespace

int standard_streams(const std::vector<std::string>& words) {
    const winapi_ops& w = api();
    if (wants_console(words)) {
        // When no console can be allocated, for instance because the process already has one, the
        // streams stay as they are and the result is still 0.
        if (w.AllocConsole()) {
            reopen_unbuffered(w, "CONIN$", "r", stdin);
            reopen_unbuffered(w, "CONOUT$", "w", stdout);
            reopen_unbuffered(w, "CONOUT$", "w", stderr);
        }
        return 0;
    }
    FILE* const streams[2] = {stdin, stdout};
    // A stream with no file behind it gives a negative number, so it counts as missing.
    const bool missing[2] = {w._fileno(stdin) != 0, w._fileno(stdout) != 1};
    if (!missing[0] && !missing[1]) return 0;
    if (const int st = null_descriptors(w, missing); st < 0) return st;
    for (int target = 0; target < 2; ++target) {
        if (!missing[target]) continue;
        FILE* opened = w._fdopen(target, "r+");
        if (opened == nullptr) return err_tvl(26, "_fdopen");
        w.take_over_stream(streams[target], opened);
    }
    return 0;
}

int windows_entry(int (*program_main)(int argc, char** argv)) {
    const char* line = api().GetCommandLineA();
    std::vector<std::string> words = split_command_line(line != nullptr ? line : "");
    if (const int st = standard_streams(words); st < 0) return st;
    std::vector<char*> argv;
    // argv points into the strings of words, which must stay unchanged and alive until main
    // returns.
    for (std::string& word : words) argv.push_back(word.data());
    // C programs expect argv[argc] to be null; the count passed on leaves this entry out.
    argv.push_back(nullptr);
    return program_main(static_cast<int>(words.size()), argv.data());
}

}  // namespace tvl::win
