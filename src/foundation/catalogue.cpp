#include "foundation/catalogue.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/fsqops.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "foundation/strings.h"
#include "foundation/tvf.h"

int Fmess[2] = {0, 0};
int32_t* Smess[2] = {nullptr, nullptr};
int16_t Nbchap[2] = {0, 0};
char Bmess[256];
uint32_t Gmess = 0;
char Omessname[254];
char Vmessname[256];

namespace {

using tvl::log::GENERAL;

constexpr int CHAPTER_STEP = 64;  // the chapter table grows by this many entries
int Smess_capacity[2] = {0, 0};

// Reads one line of at most 255 bytes without its line feed and the carriage return before it.
// Returns 1 with a line, 0 at the end of the file, or the read error.
int read_line(int handle, char* line /* 256 bytes */) {
    line[0] = '\0';
    int status = tvf_fgets(handle, line, 256);
    if (status < 0) return status;
    size_t n = strlen(line);
    if (status == 0 && n == 0) return 0;
    if (n > 0 && line[n - 1] == '\n') line[--n] = '\0';
    if (n > 0 && line[n - 1] == '\r') line[--n] = '\0';
    return 1;
}

// Language names come from sessions and command lines: only a plain name (letters, digits, "_",
// "-") may name a catalogue file, so that no name reaches outside the catalogue directory.
bool plain_language_name(const char* name) {
    if (strlen(name) > 253) return false;
    for (const char* p = name; *p != '\0'; ++p)
        if (!isalnum(static_cast<unsigned char>(*p)) && *p != '_' && *p != '-') return false;
    return true;
}

bool is_separator(const char* line) { return line[0] == '\f' && line[1] == '\0'; }

// An entry "<width><TAB>text" gives the text cut to width characters (width 0 or no digits: up
// to 255); any other line is taken whole. Writes at most 255 characters into out (256 bytes).
void apply_width(const char* line, char* out) {
    const char* p = line;
    long width = 0;
    while (isdigit(static_cast<unsigned char>(*p))) {
        if (width < 256) width = width * 10 + (*p - '0');
        ++p;
    }
    const char* text = line;
    size_t limit = 255;
    if (*p == '\t') {
        text = p + 1;
        if (width > 0 && width < 255) limit = static_cast<size_t>(width);
    }
    size_t n = strnlen(text, limit);
    memcpy(out, text, n);
    out[n] = '\0';
}

enum lookup_status { FOUND = 0, BAD_ARGUMENTS = -1, NO_CHAPTER = -2, UNREACHABLE = -3 };

lookup_status lookup_entry(int slot, int chapter, int number, char* out);

// The look-up shared by message and getmes; out (256 bytes) is empty unless an entry is found.
lookup_status lookup(int slot, int chapter, int number, char* out) {
    out[0] = '\0';
    if (slot < 0 || slot > 1 || number < 0 || Fmess[slot] == 0) return BAD_ARGUMENTS;
    int handle = Fmess[slot];
    // A file operation that fails reports through err_tvl, which looks its text up here again:
    // the inner look-up, and a handle that no longer belongs to the catalogue, give no text.
    static bool busy = false;
    if (busy || tvf_grp(handle) != Gmess) return BAD_ARGUMENTS;
    busy = true;
    lookup_status status = lookup_entry(slot, chapter, number, out);
    busy = false;
    return status;
}

lookup_status lookup_entry(int slot, int chapter, int number, char* out) {
    int handle = Fmess[slot];
    if (chapter < 0 || chapter >= Nbchap[slot]) {
        tvf_fseek(handle, 0, 2);
        return NO_CHAPTER;
    }
    if (tvf_fseek(handle, Smess[slot][chapter], 0) < 0) return UNREACHABLE;

    char line[256];
    for (int i = 0; i <= number; ++i) {
        int start = tvf_ftell(handle);
        int status = read_line(handle, line);
        if (status < 0 || (status > 0 && is_separator(line))) {
            // Leave the file on that line, so that next_mess returns it.
            tvf_fseek(handle, start, 0);
            return FOUND;
        }
        // Past the end of the file every further line read is empty.
        if (status == 0) break;
    }
    apply_width(line, out);
    return FOUND;
}

// Forgets the catalogue of slot 0 (its file and table went with the group).
void forget_slot0() {
    Fmess[0] = 0;
    Smess[0] = nullptr;
    Smess_capacity[0] = 0;
    Nbchap[0] = 0;
}

// Records the chapter starts of slot 0's open file.
int scan_chapters(const s_chf& chf) {
    int handle = Fmess[0];
    Smess[0][0] = tvf_ftell(handle);
    int chapter = 0;
    char line[256];
    for (;;) {
        int status = read_line(handle, line);
        if (status < 0) return err_tvl(58, "%s", chf.canonical);
        if (status == 0) break;
        if (!is_separator(line)) continue;
        if (++chapter >= INT16_MAX) return err_tvl(58, "%s", chf.canonical);
        if (chapter >= Smess_capacity[0]) {
            size_t bytes = sizeof(int32_t) * static_cast<size_t>(Smess_capacity[0] + CHAPTER_STEP);
            auto* grown = static_cast<int32_t*>(tvg_realloc(Gmess, Smess[0], bytes));
            if (grown == nullptr) return -Vstat1;
            Smess[0] = grown;
            Smess_capacity[0] += CHAPTER_STEP;
        }
        Smess[0][chapter] = tvf_ftell(handle);
    }
    Nbchap[0] = static_cast<int16_t>(chapter + 1);
    return 0;
}

}  // namespace

int ini_mess(const char* language) {
    const char* chosen = language != nullptr && language[0] != '\0' ? language : "ENG";
    s_chf chf;
    int exists = 0;
    if (plain_language_name(chosen)) {
        getFileCanonicalPath(&chf, "!lan", chosen, "", "", "", nullptr);
        char path[256];
        exists = file_server::pt_fsq(chf.canonical, path);
        if (exists < 0) return exists;
    }
    if (exists == 0) {
        tvl::log::trace(GENERAL,
                        "ini_mess(%s) unsupported language: use the default language instead (%s)",
                        language != nullptr ? language : "", "ENG");
        return 0;
    }

    if (Gmess != 0 && tvg_if(Gmess) != 0) {
        if (strncmp(Omessname, chosen, 254) == 0) return 0;
        int status = tvg_free(Gmess);
        if (status < 0) return status;
    }
    Gmess = 0;
    forget_slot0();

    Gmess = tvg_get(nullptr, nullptr, tvg::SEQUENTIAL_FILES, chosen);
    if (Gmess == 0) return -Vstat1;
    snprintf(Vmessname, sizeof Vmessname, "%s", chosen);
    snprintf(Omessname, sizeof Omessname, "%s", chosen);
    if (tvg_if(Gmess) == 0) return err_tvl(26, "open_mess");

    int handle = tvf_open(Gmess, &chf, "r", 0, NO_LOCK);
    if (handle < 0) return -Vstat1;
    Fmess[0] = handle;
    Smess[0] = static_cast<int32_t*>(tvg_malloc(Gmess, sizeof(int32_t) * CHAPTER_STEP));
    if (Smess[0] == nullptr) return -Vstat1;
    Smess_capacity[0] = CHAPTER_STEP;
    return scan_chapters(chf);
}

const char* message(int slot, int chapter, int number) {
    lookup_status status = lookup(slot, chapter, number, Bmess);
    if (status == FOUND)
        tvl::log::trace(GENERAL, "message(%i,%i,%i)=%s", slot, chapter, number, Bmess);
    return Bmess;
}

const char* next_mess(int slot) {
    Bmess[0] = '\0';
    if (slot < 0 || slot > 1 || Fmess[slot] == 0 || tvf_grp(Fmess[slot]) != Gmess) return Bmess;
    char line[256];
    if (read_line(Fmess[slot], line) <= 0) return nullptr;
    memcpy(Bmess, line, sizeof Bmess);
    return Bmess;
}

char* getmes(char* out, int slot, int chapter, int number) {
    switch (lookup(slot, chapter, number, out)) {
        case FOUND: return out;
        case UNREACHABLE: return nullptr;
        default: err_tvl(26, "getmes"); return nullptr;
    }
}

char* ch_err(char* out, int number, const char* language, const char* root) {
    const char* chosen = language != nullptr && language[0] != '\0' ? language : "ENG";
    std::string path = std::string(root != nullptr ? root : "") + "/" + "lan" + "/" + chosen;
    auto not_found = [out](int shown) {
        char* end = tvlcop(out, "Err. No ", 256) - 1;
        numc(end, shown);
        return out;
    };
    FILE* file = plain_language_name(chosen) ? fopen(path.c_str(), "re") : nullptr;
    if (file == nullptr) return not_found(number);

    int wanted = number > 0 ? 13 : 14;
    int entry = std::abs(number);
    // Each line loses its last character, taken to be the line feed, and a carriage return before.
    char line[256];
    auto read = [&] {
        if (fgets(line, 255, file) == nullptr) return false;
        size_t n = strlen(line);
        if (n > 0) line[--n] = '\0';
        if (n > 0 && line[n - 1] == '\r') line[--n] = '\0';
        return true;
    };

    bool found = false;
    bool at_head = true;
    for (int chapter = 0; read();) {
        if (at_head && chapter == wanted) {
            found = true;
            break;
        }
        at_head = is_separator(line);
        if (at_head) ++chapter;
    }
    for (int i = 0; found && i < entry; ++i) found = read();
    fclose(file);
    if (!found) return not_found(entry);
    size_t n = strlen(line);  // at most 253 characters
    memcpy(out, line, n);
    if (entry != 0) out[n++] = '!';
    out[n] = '\0';
    return out;
}

int ini_isolan(const char* code, char* out) {
    out[0] = '\0';
    uint32_t group = tvg_get(nullptr, nullptr, tvg::SEQUENTIAL_FILES, "ISO");
    if (group == 0) return -Vstat1;
    s_chf chf;
    getFileCanonicalPath(&chf, "!lan", "ISO", "", "", "", nullptr);
    int handle = tvf_open(group, &chf, "r", 0, NO_LOCK);
    if (handle < 0) return handle;  // the failed open freed the group

    const char* wanted = code != nullptr ? code : "";
    int result = 0;
    char line[12];
    for (;;) {
        int status = tvf_fgets(handle, line, sizeof line);
        if (status < 0) {
            result = status;
            break;
        }
        size_t n = strlen(line);
        if (status == 0 && n == 0) break;
        if (n > 0 && line[n - 1] == '\n') line[--n] = '\0';
        if (n > 0 && line[n - 1] == '\r') line[--n] = '\0';
        if (strncmp(line, wanted, 2) == 0 && line[2] == ':') {
            snprintf(out, 4, "%.3s", line + 3);
            break;
        }
    }
    if (out[0] == '\0') snprintf(out, 4, "ENG");
    tvf_close(handle);
    tvg_free(group);
    return result;
}
