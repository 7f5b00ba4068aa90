/*
 * Looks up, tests and ends processes by id through the table of Windows calls. gtpown walks the
 * process list inside a registry record and asks getown about the matching entries, relying on its
 * three-way result: negative, zero or positive. killbyname enumerates the running processes and
 * hands each module name to killmatch, which compares it with the service map before ending the
 * process.
 */
#include "win/process.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "comm/connect.h"
#include "foundation/catalogue.h"
#include "foundation/errors.h"
#include "server/registry.h"
#include "win/failures.h"

namespace tvl::win {

namespace {

constexpr int NAME_SIZE = 256;                 // a module's base name and its terminator
constexpr win_dword TOKEN_USER_MAX = 4096;     // the TokenUser record, at most
constexpr win_dword TICKS_PER_SECOND = 10000000;  // 100-nanosecond units
constexpr int ERROR_CHAPTER = 13;              // the catalogue's engine error texts

// The owner candidates of a record, in the order tried: the engine, then its file server.
constexpr const char* CANDIDATES[] = {"tovrel", "tvlfilesrv"};

int getown_failed() { return last_windows_error("getown"); }

// The process list column of the loaded registry map, null when it has none.
const s_psafmt* process_column() {
    // A zero length is passed over here because gtpown divides by the length of the column it
    // gets.
    for (const s_psafmt& c : Vpsafmt)
        if (c.mask == COLUMN_PROCESSES && c.length != 0) return &c;
    return nullptr;
}

// Turns "tovrel.exe" into "tovrel"; a null name gives an empty string, which killmatch rejects.
std::string base_before_dot(const char* name) {
    std::string n = name != nullptr ? name : "";
    const size_t dot = n.find('.');
    if (dot != std::string::npos) n.resize(dot);
    return n;
}

}  // namespace

std::string fmtsyserr(win_dword number) {
    char text[255] = "";
    const win_dword n = api().FormatMessageA(number, text, sizeof text);
    // A returned count that does not fit the buffer is treated as no text.
    return std::string(text, n < sizeof text ? n : 0);
}

// The outputs are written only at the end, after each step has succeeded, so a failure leaves the
// caller's strings as they were.
int getown(win_dword pid, std::string* owner, std::string* time) {
    const winapi_ops& w = api();
    owned_handle process(w.OpenProcess(WIN_PROCESS_QUERY_LIMITED_INFORMATION, 0, pid));
    // Windows gives the invalid parameter error for an id that no process has. Returning the
    // positive id lets gtpown tell an ended process from a real failure, which is negative.
    if (process.get() == nullptr)
        return w.GetLastError() == WIN_ERROR_INVALID_PARAMETER ? static_cast<int>(pid)
                                                               : getown_failed();
    char name[ACCOUNT_NAME_SIZE] = "";
    char domain[ACCOUNT_NAME_SIZE] = "";
    {
        owned_handle token;
        if (w.OpenProcessToken(process.get(), WIN_TOKEN_QUERY, token.out()) == 0) {
            *token.out() = nullptr;
            return getown_failed();
        }
        win_dword needed = 0;
        // This first call has no buffer and is expected to fail with the insufficient buffer
        // error; its purpose is to learn the size.
        if (w.GetTokenInformation(token.get(), WIN_TOKEN_USER, nullptr, 0, &needed) == 0 &&
            w.GetLastError() != WIN_ERROR_INSUFFICIENT_BUFFER)
            return getown_failed();
        // The record must at least hold the SID pointer copied out below, and the upper bound
        // limits the allocation.
        if (needed < sizeof(void*) || needed > TOKEN_USER_MAX) return err_tvl(26, "getown");
        std::vector<unsigned char> user(needed);
        if (w.GetTokenInformation(token.get(), WIN_TOKEN_USER, user.data(), needed, &needed) == 0)
            return getown_failed();
        void* sid = nullptr;
        // The record begins with a pointer to a SID stored further on in the same buffer, so user
        // must stay alive until the account lookup is done.
        memcpy(&sid, user.data(), sizeof sid);
        win_dword name_size = sizeof name;
        win_dword domain_size = sizeof domain;
        int use = 0;
        if (w.LookupAccountSidA(nullptr, sid, name, &name_size, domain, &domain_size, &use) == 0)
            return getown_failed();
        name[sizeof name - 1] = '\0';
        domain[sizeof domain - 1] = '\0';
    }
    process_times times{};
    if (w.GetProcessTimes(process.get(), &times) == 0) return getown_failed();
    // Kernel and user time are added: 1250000000 units make 125 seconds, shown as "2:05". Minutes
    // are not carried into hours, so three hours read "180:00".
    const uint64_t seconds = (times.kernel + times.user) / TICKS_PER_SECOND;
    char clock[32];
    snprintf(clock, sizeof clock, "%d:%02d", static_cast<int>(seconds / 60),
             static_cast<int>(seconds % 60));
    *owner = std::string(domain) + "\\" + name;
    *time = clock;
    return 0;
}

// Without a usable column or a matching entry the result is 0 with empty strings. owner may be
// null, time may not.
int gtpown(const unsigned char* record, int size, std::string* owner, std::string* time) {
    std::string found_owner;
    std::string found_time;
    const s_psafmt* c = process_column();
    int candidate = 0;
    if (c != nullptr && c->offset >= 0 && c->offset < size) {
        const unsigned char* list = record + c->offset;
        // The byte taken off is the count byte ahead of the entries. With size 100, offset 10 and
        // length 20, 89 / 20 leaves room for 4 entries, and a larger stored count is cut to 4.
        const int room = (size - c->offset - 1) / c->length;  // whole entries in the record
        const int count = list[0] < room ? list[0] : room;
        for (int i = 0; i < count; ++i) {
            const unsigned char* entry = list + 1 + i * c->length;
            // An entry starts with a four-byte process id, so a column this narrow has no room for
            // a name, and the length passed to strnlen below relies on this check.
            if (c->length <= 4) break;
            // The id is stored high byte first: 0, 0, 4, 210 gives 1234.
            const win_dword pid = (win_dword{entry[0]} << 24) | (win_dword{entry[1]} << 16) |
                                  (win_dword{entry[2]} << 8) | entry[3];
            std::string name(reinterpret_cast<const char*>(entry + 4),
                             strnlen(reinterpret_cast<const char*>(entry + 4), c->length - 4));
            // Drops a suffix in parentheses, so "tovrel(2)" compares as "tovrel"; without a
            // parenthesis the whole name is kept.
            name = name.substr(0, name.find('('));
            if (name != CANDIDATES[candidate]) continue;
            const int st = getown(pid, &found_owner, &found_time);
            if (st < 0) return st;
            // A positive result falls through: the listed process has ended. The first time, the
            // search switches to the file server and continues with the next entry, without going
            // back to earlier ones.
            if (st == 0) break;
            found_owner.clear();
            found_time.clear();
            if (candidate == 1) return err_tvl(26, "gtpown");
            candidate = 1;
        }
    }
    if (owner != nullptr) *owner = found_owner;
    *time = found_time;
    return 0;
}

int isalive(win_dword pid) {
    const winapi_ops& w = api();
    owned_handle process(w.OpenProcess(WIN_PROCESS_QUERY_INFORMATION, 0, pid));
    if (process.get() == nullptr) {
        const win_dword e = w.GetLastError();
        // A refused open still proves that the process exists.
        if (e == WIN_ERROR_ACCESS_DENIED) return 1;
        if (e == WIN_ERROR_INVALID_PARAMETER) return 0;
        return -static_cast<int>(e);
    }
    win_dword code = 0;
    // An ended process can still be opened while another handle to it exists, so a successful open
    // is not enough and the exit code decides.
    if (w.GetExitCodeProcess(process.get(), &code) == 0) {
        const win_dword e = w.GetLastError();
        return e == WIN_STILL_ACTIVE ? 1 : -static_cast<int>(e);
    }
    return code == WIN_STILL_ACTIVE ? 1 : 0;
}

int killmatch(win_dword pid, const char* name) {
    const std::string program = base_before_dot(name);
    // The map's unused service types have empty names, which name no program.
    if (program.empty()) return 0;
    for (const auto& [type, service] : Qor)
        if (service == program) {
            // A failed kill is not passed on, so killbyname carries on with the next process.
            if (usrkpr(static_cast<int>(pid), 0) < 0) raz_err();
            break;
        }
    return 0;
}

int killbyname(bool quiet) {
    const winapi_ops& w = api();
    std::vector<win_dword> ids(ENUM_PROCESS_IDS);
    win_dword bytes = 0;
    if (w.EnumProcesses(ids.data(), ENUM_PROCESS_IDS * sizeof(win_dword), &bytes) == 0)
        return last_windows_error("EnumProcesses");
    // Windows reports bytes, not ids: 400 bytes are 100 ids.
    const size_t count = std::min<size_t>(bytes / sizeof(win_dword), ENUM_PROCESS_IDS);
    for (size_t i = 0; i < count; ++i) {
        const win_dword pid = ids[i];
        // Id 0 is the system idle process, which cannot be opened.
        if (pid == 0) continue;
        owned_handle process(
            w.OpenProcess(WIN_PROCESS_QUERY_INFORMATION | WIN_PROCESS_VM_READ, 0, pid));
        win_handle module = nullptr;
        win_dword needed = 0;
        // There is room for one module handle only, which is enough because the first module is
        // the program itself.
        if (process.get() == nullptr ||
            w.EnumProcessModules(process.get(), &module, sizeof module, &needed) == 0) {
            if (!quiet) {
                const win_dword e = w.GetLastError();
                const int code = -set_vstat1(static_cast<int>(e));
                printf("%u : %s (%i) %s\n", static_cast<unsigned>(pid),
                       message(0, ERROR_CHAPTER, code), static_cast<int>(e),
                       fmtsyserr(e).c_str());
            }
            continue;
        }
        char name[NAME_SIZE] = "";
        const win_dword n = w.GetModuleBaseNameA(process.get(), module, name, sizeof name);
        // Unlike a process that cannot be opened, a name that cannot be read ends the whole sweep,
        // leaving the remaining ids unexamined.
        if (n == 0) return last_windows_error("GetModuleBaseName");
        name[n < sizeof name ? n : sizeof name - 1] = '\0';
        killmatch(pid, name);
    }
    fflush(stdout);
    return 0;
}

int usrkpr_windows(int pid, int signal) {
    (void)signal;  // Windows ends a process one way only
    const winapi_ops& w = api();
    owned_handle process(w.OpenProcess(WIN_PROCESS_TERMINATE, 0, static_cast<win_dword>(pid)));
    if (process.get() == nullptr || w.TerminateProcess(process.get(), 0) == 0) {
        // Sixteen bytes hold the longest int, eleven characters with its sign, and the terminator.
        char text[16];
        snprintf(text, sizeof text, "%d", pid);
        return last_windows_error(text);
    }
    return 0;
}

}  // namespace tvl::win
