#include "foundation/context.h"

#include <cxxabi.h>
#include <elfutils/libdwfl.h>
#include <libunwind.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/log.h"

unsigned char g_flushContext = 0;

void startFlushContext() { g_flushContext = 1; }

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

namespace {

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

}  // namespace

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
    if (g_flushContext == 0) return 0;
    if (mode & 1)  // crash context files need the file designation layer, not built yet
        return err_tvl(26, "%s:%d.%s", "src/context", __LINE__, "flushContext");

    void* frames[100];
    int count = CaptureStackTrace(frames);
    flushContextLine(nullptr, "%s", text != nullptr ? text : "");
    flushContextLine(nullptr, "runtime stack:");
    flushContextLine(nullptr, "\n%s", process_linux_call_stack(count, frames).c_str());
    flushContextLine(nullptr, "%s", "");
    flushContextLine(nullptr, "*** end of flush ***");
    return 0;
}

int debugDumpStack(const char* name) {
    char base[256];
    snprintf(base, sizeof base, "stack_%.*s_%d", 200, name != nullptr ? name : "",
             static_cast<int>(getpid()));
    char path[1024];
    getTempPath((std::string(base) + ".tra").c_str(), sizeof path, path);
    FILE* file = tvl::log::open_private_file(path, true);
    if (file == nullptr) {
        tvl::log::trace(tvl::log::GENERAL, "debugDumpStack failed to open %s", path);
        return 0;
    }
    void* frames[100];
    int count = CaptureStackTrace(frames);
    fprintf(file, "Back Trace Stack:\n");
    fprintf(file, "\n%s", process_linux_call_stack(count, frames).c_str());
    fflush(file);
    return fclose(file);
}
