// The CPython side of the benchmarks that run a peer program: bench/cpython_peer.py (its path in
// TVL_CPYTHON_PEER_SCRIPT) started with python3 once per run of the work. The script times the
// work alone, so the process's and the interpreter's start stay outside the figure.
#pragma once

#include <benchmark/benchmark.h>

#include <sstream>
#include <string>

#include "command.h"

namespace bench {

struct python_run {
    bool ok = false;
    double wall_ns = 0, cpu_ns = 0;
    long long result = 0;
};

// The peer the script named ("CPython 3.11.7"), once it has run.
inline std::string& python_peer() {
    static std::string name = "CPython";
    return name;
}

// One run of the script's work (see the script for the works and their argument).
inline python_run run_python(const std::string& work, const std::string& argument) {
    python_run run;
    const std::string command = "python3 '" TVL_CPYTHON_PEER_SCRIPT "' " + work + " '" +
                                argument + "'";
    for (const std::string& line : command_lines(command)) {
        if (line.rfind("peer ", 0) == 0) python_peer() = line.substr(5);
        std::istringstream words(line);
        std::string kind;
        if (words >> kind && kind == "ns" && words >> run.wall_ns >> run.cpu_ns >> run.result)
            run.ok = true;
    }
    return run;
}

// A benchmark of manual time: each iteration one run of the work, timed by the script in wall
// time or in the CPU time of its thread; the work must end with expected.
inline void run_python_work(benchmark::State& state, const std::string& work,
                            const std::string& argument, long long expected, bool cpu_time) {
    for (auto _ : state) {
        const python_run run = run_python(work, argument);
        if (!run.ok || run.result != expected) {
            state.SkipWithError(("python3 " + work + " failed or gave another result").c_str());
            break;
        }
        state.SetIterationTime((cpu_time ? run.cpu_ns : run.wall_ns) / 1e9);
    }
}

}  // namespace bench
