#include "foundation/context.h"

#include <cxxabi.h>
#include <elfutils/libdwfl.h>
#include <execinfo.h>
#include <fcntl.h>
#include <libunwind.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/fsqops.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"

unsigned char g_flushContext = 0;
flush_context_fn g_privateFlushContext = nullptr;
int g_flusContextGroup = 0;
char processName[255] = "tovrel";

namespace {

int crash_counter = 0;  // crash context files written by this process

// Physical path of a file "!tmp"/<base>.tra; empty when it cannot be resolved.
std::string temporary_trace_path(const char* base) {
    s_chf chf;
    getFileCanonicalPath(&chf, "!tmp", base, "tra", "", "", nullptr);
    char path[256] = "";
    if (file_server::pt_fsq(chf.canonical, path) < 0) return {};
    return path;
}

// Demangled symbol cut before its first "(", the raw symbol when demangling fails.
std::string function_name(const char* symbol) {
    if (symbol == nullptr) return {};
    int status = 0;
    std::unique_ptr<char, decltype(&free)> demangled(
        abi::__cxa_demangle(symbol, nullptr, nullptr, &status), &free);
    std::string name = status == 0 && demangled ? demangled.get() : symbol;
    return name.substr(0, name.find('('));
}

std::string dwfl_failure() {
    int code = dwfl_errno();
    char text[512];
    snprintf(text, sizeof text, "%s (%i)", dwfl_errmsg(code), code);
    return text;
}

std::string current_stack() {
    void* frames[100];
    int count = CaptureStackTrace(frames);
    return process_linux_call_stack(count, frames);
}

}  // namespace

void startFlushContext() { g_flushContext = 1; }

void stopFlushContext() { g_flushContext = 0; }

int setFlushContextPrivateFunction(flush_context_fn hook) {
    g_flushContext = 1;
    if (g_flusContextGroup != 0) tvg_free(static_cast<uint32_t>(g_flusContextGroup));
    g_flusContextGroup = static_cast<int>(tvg_get(nullptr, nullptr, tvg::SERVER, "flushContext"));
    g_privateFlushContext = hook;
    return g_flusContextGroup;
}

void flushContextLine(FILE* file, const char* fmt, ...) {
    char line[10240];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    if (file != nullptr) {
        fprintf(file, "%s\n", line);
        fflush(file);
    }
    tvl::log::trace(tvl::log::GENERAL, "%s", line);
}

int CaptureStackTrace(void** frames) { return unw_backtrace(frames, 100); }

std::string process_linux_call_stack(int count, void* const* frames) {
    static char* debuginfo_path = nullptr;
    static const Dwfl_Callbacks callbacks = {dwfl_linux_proc_find_elf,
                                             dwfl_standard_find_debuginfo, nullptr,
                                             &debuginfo_path};
    std::unique_ptr<Dwfl, decltype(&dwfl_end)> dwfl(dwfl_begin(&callbacks), &dwfl_end);
    if (!dwfl) return dwfl_failure();
    if (dwfl_linux_proc_report(dwfl.get(), getpid()) != 0 ||
        dwfl_report_end(dwfl.get(), nullptr, nullptr) != 0)
        return dwfl_failure();

    std::string stack;
    for (int i = 0; i < count; ++i) {
        Dwarf_Addr addr = reinterpret_cast<uintptr_t>(frames[i]);
        Dwfl_Module* module = dwfl_addrmodule(dwfl.get(), addr);
        std::string name;
        const char* source = nullptr;
        int line = 0;
        if (module != nullptr) {
            name = function_name(dwfl_module_addrname(module, addr));
            if (Dwfl_Line* src = dwfl_module_getsrc(module, addr))
                source = dwfl_lineinfo(src, nullptr, &line, nullptr, nullptr, nullptr);
        }
        char text[1024];
        unsigned low = static_cast<unsigned>(addr & 0xFFFFFFFFu);
        if (source != nullptr)
            snprintf(text, sizeof text, "%i: 0x%0x: %s at %s.%d\n", count - 1 - i, low,
                     name.c_str(), source, line);
        else
            snprintf(text, sizeof text, "%i: 0x%0x: %s\n", count - 1 - i, low, name.c_str());
        stack += text;
    }
    return stack;
}

int flushContext(int mode, const char* text) {
    // An error met while writing a context reports through err_tvl, which would start another.
    static bool writing = false;
    if (g_flushContext == 0 || writing) return 0;
    writing = true;

    FILE* file = nullptr;
    if (mode & 1) {
        char program[200];
        file_server::getFilename(getProcessName(), program, sizeof program);
        char base[256];
        snprintf(base, sizeof base, "%s_%d_%d", program, static_cast<int>(getpid()),
                 crash_counter++);
        std::string path = temporary_trace_path(base);
        tvl::log::trace(tvl::log::GENERAL, "crash file:%s", path.c_str());
        tvl::log::trace(tvl::log::GENERAL, "fopen(%s)", path.c_str());
        // The temporary directory may be shared: never follow a planted link or reuse a file
        // that belongs to someone else.
        if (!path.empty()) file = tvl::log::open_private_file(path, false);
    }

    void* frames[100];
    int count = CaptureStackTrace(frames);
    flushContextLine(file, "%s", text != nullptr ? text : "");
    flushContextLine(file, "runtime stack:");
    flushContextLine(file, "\n%s", process_linux_call_stack(count, frames).c_str());
    flushContextLine(file, "%s", "");

    if (g_privateFlushContext != nullptr) {
        g_privateFlushContext(mode, g_flusContextGroup, file);
        tvg_free(static_cast<uint32_t>(g_flusContextGroup));
        g_flusContextGroup =
            static_cast<int>(tvg_get(nullptr, nullptr, tvg::SERVER, "flushContext"));
    }

    flushContextLine(file, "*** end of flush ***");
    if (file != nullptr) fclose(file);
    writing = false;
    return 0;
}

void debugWhereAmI() { tvl::log::trace(tvl::log::GENERAL, "\n%s", current_stack().c_str()); }

int debugDumpStack(const char* name) {
    // "stack_" + name + "_" + pid must stay within 255 characters.
    char pid[32];
    snprintf(pid, sizeof pid, "_%d", static_cast<int>(getpid()));
    int room = 255 - 6 - static_cast<int>(strlen(pid));
    char base[256];
    snprintf(base, sizeof base, "stack_%.*s%s", room, name != nullptr ? name : "", pid);

    std::string path = temporary_trace_path(base);
    FILE* file = path.empty() ? nullptr : tvl::log::open_private_file(path, true);
    if (file == nullptr) {
        tvl::log::trace(tvl::log::GENERAL, "debugDumpStack failed to open %s", path.c_str());
        return 0;
    }
    fprintf(file, "Back Trace Stack:\n");
    fprintf(file, "\n%s", current_stack().c_str());
    fflush(file);
    return fclose(file);
}

__attribute__((noinline)) const char* debugCalledFrom() {
    static char text[255];
    text[0] = '\0';
    // unw_backtrace rather than backtrace: a sanitizer's interceptor of backtrace would add a
    // frame of its own and shift the levels.
    void* frames[3];
    int count = unw_backtrace(frames, 3);
    if (count < 3) return text;
    std::unique_ptr<char*, decltype(&free)> symbols(backtrace_symbols(frames, count), &free);
    if (symbols) snprintf(text, sizeof text, "%s", symbols.get()[2]);
    return text;
}

const char* getProcessName() {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/cmdline", static_cast<int>(getpid()));
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    ssize_t n = fd >= 0 ? ::read(fd, processName, 254) : -1;
    if (fd >= 0) ::close(fd);
    if (n <= 0) {
        snprintf(processName, sizeof processName, "tovrel");
        return processName;
    }
    processName[n] = '\0';  // the first argument ends at its own terminator, if read whole
    size_t len = strlen(processName);
    if (len > 0 && processName[len - 1] == '\n') processName[len - 1] = '\0';
    return processName;
}
