// Environment variables and system commands.
#include "foundation/environment.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/strings.h"

namespace {

// Null until setCommandCheckFunction stores a check; exorsyst reads it again on each call, so a
// check installed later applies from the next command on.
command_check_function Command_check = nullptr;

// Values of these variables are never written to the trace in clear.
bool is_secret_name(std::string_view name) {
    // Compared exactly as written, since this name holds none of the words searched for below.
    if (name == "CONNECTSTR") return true;
    std::string upper(name);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    // A word counts anywhere in the name: db_password becomes DB_PASSWORD and matches PASSWORD.
    for (const char* word : {"PASSWORD", "PASSWD", "SECRET", "TOKEN", "KEY"})
        if (upper.find(word) != std::string::npos) return true;
    return false;
}

}  // namespace

namespace environment {

// The result is a view of the literal or of the caller's value, so that value must outlive it.
std::string_view traced_value(std::string_view name, std::string_view value) {
    return is_secret_name(name) ? std::string_view("***") : value;
}

std::string get_variable(std::string_view name) {
    // getenv needs a zero-terminated name, which a string_view does not promise.
    std::string key(name);
    const char* value = std::getenv(key.c_str());
    std::string result = value != nullptr ? value : "";
    if (tvl::log::enabled(tvl::log::GENERAL)) {
        std::string shown(traced_value(name, result));
        tvl::log::trace(tvl::log::GENERAL, "get_variable(%s) = %s", key.c_str(), shown.c_str());
    }
    return result;
}

int whole_number(std::string_view name, int fallback, int low, int high) {
    const std::string text = get_variable(name);
    // The tests keep std::stoi from throwing: at most six digits fit an int, and a sign or blank
    // gives the fallback. "007" reads as 7, while "1000000" falls back even if high would allow
    // it.
    if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos)
        return fallback;
    const int value = std::stoi(text);
    return value >= low && value <= high ? value : fallback;
}

bool is_variable_enabled(std::string_view name) {
    std::string key(name);
    const char* value = std::getenv(key.c_str());
    // Setting bit 0x20 lowers an ASCII letter ('Y' 0x59 becomes 0x79). The length test comes
    // first, so "YES " with a trailing blank is refused.
    bool yes = value != nullptr && std::strlen(value) == 3 && (value[0] | 0x20) == 'y' &&
               (value[1] | 0x20) == 'e' && (value[2] | 0x20) == 's';
    tvl::log::trace(tvl::log::GENERAL, "is_variable_enabled(%s) = %s", key.c_str(), yes ? "YES" : "NO");
    return yes;
}

}  // namespace environment

void setCommandCheckFunction(command_check_function check) { Command_check = check; }

int exorsyst(const char* command) {
    tvl::log::trace(tvl::log::GENERAL, "exorsyst(%s)", command);
    const command_runner run = [command](const char* text) {
        const int status = std::system(text);
        // system gives a wait status with the exit code in its second byte: exit 3 arrives as
        // 0x0300 and yields 3, while an end by signal 9 arrives as 9 and yields 0.
        if (status >= 0) return (status >> 8) & 0xFF;
        const int e = errno;
        if (e == EINTR) return 0;
        // set_vstat1 answers a negative code and err_tvl wants a positive one, hence the minus
        // sign. The recorded text is the original command, even when the check had another text
        // run.
        return err_tvl(static_cast<int16_t>(-set_vstat1(e)), "%s", command);
    };
    return Command_check != nullptr ? Command_check(command, run) : run(command);
}

int move_file(const char* from, const char* to) {
    int rc = std::rename(from, to);
    if (rc == 0) return rc;
    // errno is saved before any other call can change it. ENOENT gives -20; EXDEV, a rename across
    // file systems, has no row in the table and gives -25.
    int e = errno;
    return err_tvl(static_cast<int16_t>(-set_vstat1(e)), "%s", from);
}

// A result of 1 does not mean found: it also comes with out empty when the PATH search fails, so
// callers must look at out.
int reproche(char* out, const char* name) {
    constexpr size_t out_size = 256;
    auto owner_writable = [](const std::string& path, bool& exists) {
        struct stat st;
        exists = ::stat(path.c_str(), &st) == 0;
        return exists && (st.st_mode & S_IWUSR) != 0;
    };
    out[0] = '\0';
    std::string chosen;
    if (std::strncmp(name, "/", 1) == 0 || std::strncmp(name, "./", 2) == 0 ||
        std::strncmp(name, "../", 3) == 0) {
        chosen = name;
    } else if (const char* path = std::getenv("PATH"); path != nullptr) {
        for (const char* p = path;;) {
            const char* end = std::strchr(p, ':');
            std::string element(p, end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p));
            // With nothing but blanks find_first_not_of gives npos and the whole element is
            // erased; an empty element then stands for the current directory. "
            // /opt/bin::/usr/bin" is searched as /opt/bin, ".", /usr/bin.
            element.erase(0, element.find_first_not_of(' '));
            std::string candidate = (element.empty() ? std::string(".") : element) + "/" + name;
            bool exists;
            if (candidate.size() < out_size && owner_writable(candidate, exists)) {
                chosen = candidate;
                break;
            }
            if (end == nullptr) break;
            p = end + 1;
        }
    }
    if (chosen.empty() || chosen.size() >= out_size) return 1;
    bool exists;
    if (!owner_writable(chosen, exists) && exists) return 0;
    tvlcop(out, chosen.c_str(), out_size);
    return 1;
}

// The words point into line, which must be writable and outlive them. Entries of words beyond the
// returned count are left untouched.
int cutcmd2(char* line, char* words[], int max) {
    if (line == nullptr || *line == '\0' || max <= 0) return 0;
    int count = 0;
    char* p = line;
    while (count < max) {
        while (*p == ' ') ++p;
        if (*p == '\0') {
            if (count == 0) words[count++] = p;  // a line of blanks only: one empty word
            break;
        }
        char stop = ' ';
        // A quote counts only at the start of a word and ends at the same quote character: cp "my
        // file" x gives cp, my file and x. Without a closing quote the word runs to the end of the
        // line.
        if (*p == '"' || *p == '\'') stop = *p++;
        words[count++] = p;
        while (*p != '\0' && *p != stop) ++p;
        if (*p == '\0') break;
        *p++ = '\0';
    }
    return count;
}

void require_installation_root(const char* program) {
    const char* slash = program != nullptr ? std::strrchr(program, '/') : nullptr;
    const char* name = slash != nullptr ? slash + 1 : program != nullptr ? program : "";
    const char* root = std::getenv("TVLDIR");
    if (root == nullptr || root[0] == '\0') {
        std::fprintf(stderr, "%s: TVLDIR is not set\n", name);
        std::exit(1);
    }
    struct stat st {};
    if (stat(root, &st) != 0 || !S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "%s: TVLDIR %s is not a directory\n", name, root);
        std::exit(1);
    }
}
