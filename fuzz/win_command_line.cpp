// Command texts of any kind through the command pipe's quoting, its launcher line as the
// launcher's C runtime reads it and the command mode's undoing, and command lines of any kind
// through the entry point's word splitting. Properties: the launcher gets the quoted command as
// its one argument, and the command mode starts exactly the original text (with a suffix right
// after a program word without a dot), so no quote or backslash changes which program runs or
// where an argument ends; the splitting keeps at most 256 words and 255 characters.
#include <cstring>
#include <string>

#include "comm/kerberos.h"
#include "foundation/errors.h"
#include "support.h"
#include "win/command.h"
#include "win/entry.h"
#include "win/program_arguments.h"
#include "win/register.h"
#include "win/winapi_fake.h"

namespace fake = tvltest::winfake;
using namespace tvl::win;

namespace {

[[noreturn]] void fail(const char* what) { tvlfuzz::property_failed("win_command_line", what); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tvlfuzz::start();
    tvlfuzz::next_input();
    fake::reset();
    register_windows_operations(fake::api());
    // A command text holds no zero byte.
    const std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));

    const std::string quoted = cmdquote(text, false);
    if (quoted.find('"') != std::string::npos) fail("a double quote on the launcher's line");
    if (cmdquote(quoted, true) != text) fail("the quoting is not undone exactly");

    // The command pipe's line, read back as the launcher's C runtime reads it.
    FILE* stream = nullptr;
    if (popenw32(text.c_str(), "r", &stream) != 0) fail("the command pipe failed");
    fclose(stream);
    const std::vector<std::string> args =
        tvltest::program_arguments(fake::fake().processes.at(0).command_line);
    if (args.size() != 2 || args[0] != "tvllaunch" || args[1] != quoted)
        fail("the launcher gets another argument than the quoted command");
    fake::reset();
    register_windows_operations(fake::api());

    std::string word;
    const bool has_word = program_word(text, &word);
    const int st = gocmd(args[1].c_str());
    if (st != (has_word ? 0 : -26)) fail("unexpected result");
    raz_err();
    const std::vector<fake::started_process>& started = fake::fake().processes;
    if (has_word) {
        if (started.size() != 1) fail("not one start");
        std::string expected = text;
        const size_t first = text.find_first_not_of(' ');
        const size_t start = first + (text[first] == '"' || text[first] == '\'' ? 1 : 0);
        if (text.compare(start, word.size(), word) != 0) fail("the word is not where it starts");
        if (word.find('.') == std::string::npos) expected.insert(start + word.size(), ".cmd");
        if (started[0].command_line != expected) fail("another command started");
        std::string started_word;
        if (!program_word(started[0].command_line, &started_word) ||
            started_word.compare(0, word.size(), word) != 0)
            fail("another program started");
    } else if (!started.empty()) {
        fail("a start without a program word");
    }
    if (!fake::fake().double_closes.empty()) fail("a handle closed twice");
    for (const std::string& kind : fake::open_handles())
        if (kind != "std") fail("a handle left open");

    const std::vector<std::string> words = split_command_line(text);
    if (words.size() > COMMAND_WORDS_MAX) fail("too many words");
    size_t characters = 0;
    for (const std::string& w : words) characters += w.size();
    if (characters > COMMAND_LINE_SIZE - 1) fail("too many characters");
    set_kerberos_ops(nullptr);
    return 0;
}
