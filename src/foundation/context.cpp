/*
 * Turns an error or a request into a readable native call stack, sent to a file, to the trace or
 * to both. An unwinder callback gathers the addresses, and process_linux_call_stack resolves them
 * through libdw, which is opened at first use. flushContext does nothing until startFlushContext
 * or setFlushContextPrivateFunction has switched writing on; it then emits the text, the stack and
 * finally calls the registered hook with a scratch memory group. The other dump functions ignore
 * that switch. The switch, the hook, its group and the process name are plain globals.
 */
#include "foundation/context.h"

#include <cxxabi.h>
#include <elfutils/libdwfl.h>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>
#include <unwind.h>

#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/fsqops.h"
#include "foundation/loadlib.h"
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
    // The "!" is stripped from the directory and becomes the folder, so the canonical form ends in
    // "!.tmp/<base>$tra"; pt_fsq then turns it into a physical path.
    getFileCanonicalPath(&chf, "!tmp", base, "tra", "", "", nullptr);
    char path[256] = "";
    if (file_server::pt_fsq(chf.canonical, path) < 0) return {};
    return path;
}

// Demangled symbol cut before its first "(", the raw symbol when demangling fails.
std::string function_name(const char* symbol) {
    if (symbol == nullptr) return {};
    int status = 0;
    // __cxa_demangle returns memory from malloc, hence free as the deleter.
    std::unique_ptr<char, decltype(&free)> demangled(
        abi::__cxa_demangle(symbol, nullptr, nullptr, &status), &free);
    std::string name = status == 0 && demangled ? demangled.get() : symbol;
    // "ns::run(int)" becomes "ns::run"; without a parenthesis find gives npos and substr keeps the
    // whole name.
    return name.substr(0, name.find('('));
}

// The debug-information library, loaded when a stack is first written rather than at every
// program start: the programs start without it and the libraries it brings.
struct debug_info {
    // decltype takes the exact libdw signature without referring to the symbol itself, so these
    // members create no link dependency on the library.
    decltype(&dwfl_begin) begin = nullptr;
    decltype(&dwfl_end) end = nullptr;
    decltype(&dwfl_errno) error = nullptr;
    decltype(&dwfl_errmsg) message = nullptr;
    decltype(&dwfl_linux_proc_report) report = nullptr;
    decltype(&dwfl_report_end) report_end = nullptr;
    decltype(&dwfl_addrmodule) module = nullptr;
    decltype(&dwfl_module_addrname) name = nullptr;
    decltype(&dwfl_module_getsrc) source = nullptr;
    decltype(&dwfl_lineinfo) line = nullptr;
    decltype(&dwfl_linux_proc_find_elf) find_elf = nullptr;
    decltype(&dwfl_standard_find_debuginfo) find_debuginfo = nullptr;
    std::string failure;  // why it could not be loaded
};

const debug_info& debug_library() {
    // A function-local static is initialised once, so a failed load is remembered too and not
    // tried again.
    static const debug_info library = [] {
        debug_info d;
        void* h = tvl::loadlib::open("libdw.so.1", &d.failure);
        // The pointers are all null on this path, so failure must be tested before any of them is
        // called.
        if (h == nullptr) return d;
        std::string* f = &d.failure;
        tvl::loadlib::bind(h, "dwfl_begin", &d.begin, f);
        tvl::loadlib::bind(h, "dwfl_end", &d.end, f);
        tvl::loadlib::bind(h, "dwfl_errno", &d.error, f);
        tvl::loadlib::bind(h, "dwfl_errmsg", &d.message, f);
        tvl::loadlib::bind(h, "dwfl_linux_proc_report", &d.report, f);
        tvl::loadlib::bind(h, "dwfl_report_end", &d.report_end, f);
        tvl::loadlib::bind(h, "dwfl_addrmodule", &d.module, f);
        tvl::loadlib::bind(h, "dwfl_module_addrname", &d.name, f);
        tvl::loadlib::bind(h, "dwfl_module_getsrc", &d.source, f);
        tvl::loadlib::bind(h, "dwfl_lineinfo", &d.line, f);
        tvl::loadlib::bind(h, "dwfl_linux_proc_find_elf", &d.find_elf, f);
        tvl::loadlib::bind(h, "dwfl_standard_find_debuginfo", &d.find_debuginfo, f);
        return d;
    }();
    return library;
}

std::string dwfl_failure(const debug_info& d) {
    // dwfl_errno resets the pending error when it is read, so the code is kept for both the
    // message and the number.
    int code = d.error();
    char text[512];
    snprintf(text, sizeof text, "%s (%i)", d.message(code), code);
    return text;
}

// State handed to add_frame through the unwinder's void pointer. The frames array belongs to the
// caller, and count never exceeds room.
struct capture {
    void** frames;
    int count;
    int room;
};

_Unwind_Reason_Code add_frame(_Unwind_Context* context, void* argument) {
    auto* c = static_cast<capture*>(argument);
    // The room is tested before the write; any result other than _URC_NO_REASON ends the walk.
    if (c->count >= c->room) return _URC_END_OF_STACK;
    const uintptr_t ip = _Unwind_GetIP(context);
    if (ip == 0) return _URC_END_OF_STACK;
    c->frames[c->count++] = reinterpret_cast<void*>(ip);
    return _URC_NO_REASON;
}

std::string current_stack() {
    // The size must match the 100 entries that CaptureStackTrace assumes, since it is given no
    // length.
    void* frames[100];
    int count = CaptureStackTrace(frames);
    return process_linux_call_stack(count, frames);
}

}  // namespace

void startFlushContext() { g_flushContext = 1; }

void stopFlushContext() { g_flushContext = 0; }

int setFlushContextPrivateFunction(flush_context_fn hook) {
    g_flushContext = 1;
    // The group of an earlier registration is released before a new one is created, so one group
    // at a time is held.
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
        // Flushed line by line, so what has been written survives if the process dies before the
        // context is complete.
        fflush(file);
    }
    // The finished line goes through "%s" because it may itself contain percent signs.
    tvl::log::trace(tvl::log::GENERAL, "%s", line);
}

int CaptureStackTrace(void** frames) {
    capture c{frames, 0, 100};
    _Unwind_Backtrace(add_frame, &c);
    return c.count;
}

std::string process_linux_call_stack(int count, void* const* frames) {
    const debug_info& d = debug_library();
    if (!d.failure.empty()) return d.failure;
    // libdwfl keeps the address of this pointer and of the callbacks, so both are static and
    // outlive each session.
    static char* debuginfo_path = nullptr;
    static const Dwfl_Callbacks callbacks = {d.find_elf, d.find_debuginfo, nullptr,
                                             &debuginfo_path};
    // The deleter is the loaded dwfl_end, which closes the session on every return path.
    std::unique_ptr<Dwfl, decltype(&dwfl_end)> dwfl(d.begin(&callbacks), d.end);
    if (!dwfl) return dwfl_failure(d);
    // The modules mapped into this very process are reported first; addresses can be looked up
    // only after report_end has closed the report.
    if (d.report(dwfl.get(), getpid()) != 0 || d.report_end(dwfl.get(), nullptr, nullptr) != 0)
        return dwfl_failure(d);

    std::string stack;
    for (int i = 0; i < count; ++i) {
        Dwarf_Addr addr = reinterpret_cast<uintptr_t>(frames[i]);
        Dwfl_Module* module = d.module(dwfl.get(), addr);
        std::string name;
        const char* source = nullptr;
        int line = 0;
        if (module != nullptr) {
            name = function_name(d.name(module, addr));
            if (Dwfl_Line* src = d.source(module, addr))
                source = d.line(src, nullptr, &line, nullptr, nullptr, nullptr);
        }
        char text[1024];
        // Only the low 32 bits are printed: 0x7f1234567890 appears as 0x34567890.
        unsigned low = static_cast<unsigned>(addr & 0xFFFFFFFFu);
        // Numbers run downwards: three frames are printed as 2, 1 and 0, with the outermost
        // captured frame as 0.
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
        // The counter separates several contexts of one process: the third file of program "srv"
        // with pid 812 is named srv_812_2. It advances only when a file is asked for.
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
        // The hook runs while writing is still set, so a flushContext reached from inside it
        // returns at once.
        g_privateFlushContext(mode, g_flusContextGroup, file);
        // The group is dropped and created anew after each use, so the next context does not find
        // the hook's earlier allocations.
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
    // With the pid text "_4711" (5 characters) room is 255 - 6 - 5 = 244, so the longest name
    // gives 6 + 244 + 5 = 255 characters and the terminator still fits.
    int room = 255 - 6 - static_cast<int>(strlen(pid));
    char base[256];
    snprintf(base, sizeof base, "stack_%.*s%s", room, name != nullptr ? name : "", pid);

    std::string path = temporary_trace_path(base);
    // Passes true where flushContext passes false: dumps under one name collect in the same file.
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

// Inlining would remove a frame and shift the levels: frame 0 is this function, frame 1 its caller
// and frame 2 the function that called the caller.
__attribute__((noinline)) const char* debugCalledFrom() {
    static char text[255];
    text[0] = '\0';
    // The unwinder rather than backtrace: a sanitizer's interceptor of backtrace would add a
    // frame of its own and shift the levels.
    void* frames[3];
    capture c{frames, 0, 3};
    _Unwind_Backtrace(add_frame, &c);
    const int count = c.count;
    if (count < 3) return text;
    // backtrace_symbols returns a single block holding the pointers and the texts, so one free
    // releases it, and the wanted text is copied out first.
    std::unique_ptr<char*, decltype(&free)> symbols(backtrace_symbols(frames, count), &free);
    if (symbols) snprintf(text, sizeof text, "%s", symbols.get()[2]);
    return text;
}

const char* getProcessName() {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/cmdline", static_cast<int>(getpid()));
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    // Reads at most 254 bytes so that the terminator written at processName[n] stays inside the
    // 255-byte buffer.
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
