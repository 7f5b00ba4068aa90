// Runs a command line in the shell and collects its exit status, standard output and standard
// error (through a file).
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/tmpdir.h"

namespace tvltest {

struct Output {
    int status;  // -1 when the command could not run or did not exit normally
    std::string out;
    std::string err;
};

// The text as one single-quoted shell word.
inline std::string shell_quoted(const std::string& text) {
    std::string q = "'";
    for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The standard error goes to err_file, which is read back once the command has ended.
inline Output run_shell(const std::string& command, const std::filesystem::path& err_file) {
    FILE* pipe = popen((command + " 2>" + err_file.string()).c_str(), "r");
    Output r{-1, "", ""};
    if (pipe == nullptr) return r;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) r.out.append(buffer, n);
    const int status = pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.err = read_file(err_file);
    return r;
}

// The exit status of a test driver (compile_probe, exprcheck) that printed `out`: 1 when it
// reported a refused compilation (a line starting "STATUS -" or "status -"), else 0.
inline int driver_status(const std::string& out) {
    const std::string lines = "\n" + out;
    return lines.find("\nSTATUS -") != std::string::npos || lines.find("\nstatus -") != std::string::npos ? 1 : 0;
}

}  // namespace tvltest
